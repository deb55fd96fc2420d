/*
 * Checks the translation of JSON requests into fixed-size binary records, of binary answers into
 * JSON, and the rules for stock types and daily price limits. The function number picks the record
 * layout in both directions. PrepareRedirectRequest starts from raw text and settles the function
 * first, while Json2Struct takes parsed JSON; both give back the length of the record or -1.
 * Answers are put together by hand at byte offsets and compared as whole JSON texts, so a moved
 * field, a changed key or a different key order shows up as a failure.
 */
#include "SessionManager/ProtocolTrans/CProtocolTrans.h"
#include "SessionManager/ProtocolTrans/PriceLimit.h"
#include "ix/IXJsonMix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

using namespace JsonApi;

namespace {

IXJsonRef Parse(const char* text)
{
    return IXJsonRef(JsonVariantFromBuffer(text, 936, 936));
}

std::string Text(const IXJsonRef& json)
{
    TClibStr out;
    JsonVariantToBuffer(json.Get(), out);
    // The writer's spacing and escaped solidus are its own; the tests compare content.
    std::string text = out.c_str();
    for (auto [from, to] : {std::pair<std::string, std::string>{"\": ", "\":"}, {"\\/", "/"}})
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

// Struct2Json fills an object that the caller has made. The text for a failure is not JSON, so it
// cannot be mistaken for the empty object that a record cut too short gives.
std::string ToJson(short func, const std::string& record)
{
    IXJsonRef obj(JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    CProtocolTrans trans;
    if (trans.Struct2Json(func, record.data(), static_cast<unsigned>(record.size()), CJsonItemRef{obj.Get()}) != 0)
        return "<failed>";
    return Text(obj);
}

// Grows the record when needed and fills any gap with zeros, so a test can write just the fields
// it cares about. It does not shorten the record.
template <typename T>
void Put(std::string& bytes, size_t at, T value)
{
    if (bytes.size() < at + sizeof(T))
        bytes.resize(at + sizeof(T));
    std::memcpy(&bytes[at], &value, sizeof(T));
}

// Makes room for the terminator but does not write it; the zero comes from the growth or from
// bytes that were zero before.
void PutText(std::string& bytes, size_t at, const char* text)
{
    if (bytes.size() < at + std::strlen(text) + 1)
        bytes.resize(at + std::strlen(text) + 1);
    std::memcpy(&bytes[at], text, std::strlen(text));
}

} // namespace

TEST(RequestRecords, BuiltFromJsonKeys)
{
    CProtocolTrans trans;
    unsigned char out[256];
    // The filler tells bytes that were set to zero apart from bytes that were not touched, which
    // the check on byte 49 relies on.
    std::memset(out, 0xEE, sizeof(out));
    IXJsonRef req = Parse(R"({"req":4632,"setcode":1,"code":"600000","blocktype":1,"blockstyle":2,"blockid":"ABCDEF"})");
    ASSERT_EQ(trans.Json2Struct(CJsonItemRef{req.Get()}, 4632, out, sizeof(out)), 49);
    // 4632 is 0x1218, stored low byte first as 18 12, followed by setcode 1 in two bytes.
    const unsigned char head[] = {0x18, 0x12, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(out, head, 4), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(out + 4), "600000");
    EXPECT_EQ(out[26], 1);
    EXPECT_EQ(out[27], 2);
    EXPECT_STREQ(reinterpret_cast<char*>(out + 28), "ABCDEF");
    EXPECT_EQ(out[48], 0);
    EXPECT_EQ(out[49], 0xEE) << "nothing past the record";

    IXJsonRef longCode = Parse(R"({"code":"123456789012345678901234567890"})");
    ASSERT_EQ(trans.Json2Struct(CJsonItemRef{longCode.Get()}, 4632, out, sizeof(out)), 49);
    // The code field runs from byte 4 to byte 25. Of its 22 bytes the last is kept for the
    // terminator, so 21 of the 30 characters remain.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 4)), "123456789012345678901");

    struct Case {
        short func;
        int size;
    } sizes[] = {{4611, 14}, {4612, 104}, {4630, 74}, {4631, 114}, {4632, 49}, {4650, -1}};
    // Missing keys are no error: an empty object still gives a record of full length. 4650 fails
    // because it has no request record.
    IXJsonRef empty = Parse("{}");
    for (auto c : sizes)
        EXPECT_EQ(trans.Json2Struct(CJsonItemRef{empty.Get()}, c.func, out, sizeof(out)), c.size) << c.func;
    // One byte less than the 114 that this record needs.
    EXPECT_EQ(trans.Json2Struct(CJsonItemRef{empty.Get()}, 4631, out, 113), -1) << "an output too small";

    IXJsonRef file = Parse(R"({"flag":"7","pos":30000,"wantlen":30000,"filename":{"x":1}})"); // wrong types
    ASSERT_EQ(trans.Json2Struct(CJsonItemRef{file.Get()}, 4631, out, sizeof(out)), 114);
    int32_t v;
    std::memcpy(&v, out + 2, 4);
    // The text "7" is read as the number 7, and the object given as filename does not fail the
    // request.
    EXPECT_EQ(v, 7);
    std::memcpy(&v, out + 6, 4);
    EXPECT_EQ(v, 30000);

    IXJsonRef titles = Parse(R"({"search_type":3,"from_order":-2,"wantnum":20,"setcode":0,"code":"000001","fl_str":"abc","type_id":9})");
    ASSERT_EQ(trans.Json2Struct(CJsonItemRef{titles.Get()}, 4630, out, sizeof(out)), 74);
    EXPECT_EQ(out[2], 3);
    std::memcpy(&v, out + 3, 4);
    // from_order is signed and starts at the odd offset 3, hence the copy before it is compared.
    EXPECT_EQ(v, -2);
    EXPECT_STREQ(reinterpret_cast<char*>(out + 11), "000001");
    EXPECT_STREQ(reinterpret_cast<char*>(out + 33), "abc");
    EXPECT_EQ(out[44], 9);
}

TEST(RequestRecords, RedirectDataTakesItsFunctionFromTheText)
{
    unsigned char buffer[256] = {};
    // Starts at a value that no request uses, so the checks show that the call has filled it in.
    int func = -1;
    EXPECT_EQ(PrepareRedirectRequest(0, R"({"req":4632,"setcode":1,"code":"600000"})", buffer, sizeof(buffer), func), 49);
    EXPECT_EQ(func, 4632);
    EXPECT_EQ(buffer[0], 0x18);
    // A function passed in by the caller wins over the one in the text: the record has the 14
    // bytes of 4611, not the 49 of 4632.
    EXPECT_EQ(PrepareRedirectRequest(4611, R"({"req":4632,"code":"600000"})", buffer, sizeof(buffer), func), 14);
    EXPECT_EQ(func, 4611);
    EXPECT_EQ(PrepareRedirectRequest(0, "not json at all {", buffer, sizeof(buffer), func), -1);
    EXPECT_EQ(PrepareRedirectRequest(4611, "null", buffer, sizeof(buffer), func), -1);
    EXPECT_EQ(PrepareRedirectRequest(0, R"({"req":4650})", buffer, sizeof(buffer), func), -1);
    EXPECT_EQ(PrepareRedirectRequest(0, nullptr, buffer, sizeof(buffer), func), -1);
}

TEST(AnswerRecords, TranslatedToJson)
{
    // After a two-byte count come entries of 100 bytes: title at 0, path at 12, offset at 92 and
    // length at 96. The second entry therefore starts at 102, and its length lies at 198.
    std::string f10;
    Put<int16_t>(f10, 0, 2);
    PutText(f10, 2, "Title1");
    PutText(f10, 14, "a/b.txt");
    Put<int32_t>(f10, 94, 10);
    Put<int32_t>(f10, 98, 20);
    PutText(f10, 102, "Title2");
    Put<int32_t>(f10, 198, -1);
    f10.resize(202);
    EXPECT_EQ(ToJson(4611, f10),
              R"({"titlenum":2,"list":[{"sTitle":"Title1","sFilePath":"a/b.txt","nOffset":10,"nLength":20},)"
              R"({"sTitle":"Title2","sFilePath":"","nOffset":0,"nLength":-1}]})");
    // A count that passes the record lists only what is there.
    EXPECT_EQ(ToJson(4611, f10.substr(0, 201)),
              R"({"titlenum":1,"list":[{"sTitle":"Title1","sFilePath":"a/b.txt","nOffset":10,"nLength":20}]})");
    // A negative count is treated as zero and does not reach the output.
    std::string negative;
    Put<int16_t>(negative, 0, -3);
    EXPECT_EQ(ToJson(4611, negative), R"({"titlenum":0,"list":[]})");

    std::string txt;
    Put<int16_t>(txt, 0, 1);
    PutText(txt, 2, "600000");
    // The text follows the 12-byte head directly, and this number says how long it is.
    Put<int16_t>(txt, 10, 5);
    txt += "hello";
    EXPECT_EQ(ToJson(4612, txt), R"({"setcode":1,"code":"600000","num":5,"buf":"hello"})");

    std::string block;
    block += '\x01';
    // The byte FE is read as signed and gives -2.
    block += '\xFE';
    PutText(block, 2, "BLK");
    Put<int32_t>(block, 23, 3);
    block += "abc";
    EXPECT_EQ(ToJson(4632, block), R"({"blocktype":1,"blockstyle":-2,"blockid":"BLK","num":3,"buf":"abc"})");

    std::string piece;
    Put<int32_t>(piece, 0, 1);
    Put<int32_t>(piece, 4, 2);
    piece += "xy";
    EXPECT_EQ(ToJson(4631, piece), R"({"flag":1,"num":2,"buf":"xy"})");
    // Three bytes do not hold the 8-byte head. The call still succeeds but adds no keys.
    EXPECT_EQ(ToJson(4631, std::string(3, '\0')), R"({})");

    std::string news;
    Put<int32_t>(news, 0, 100);
    Put<int32_t>(news, 4, 0);
    Put<int16_t>(news, 8, 1);
    Put<int32_t>(news, 10, 7);
    Put<int32_t>(news, 14, 20261214);
    Put<int32_t>(news, 18, 93000);
    PutText(news, 22, "News");
    // One title takes 372 bytes after the 10-byte head. The zeros added here become the empty
    // strings and zero numbers expected below.
    news.resize(10 + 372);
    news[10 + 133] = 1;
    PutText(news, 10 + 171, "http://x");
    EXPECT_EQ(ToJson(4630, news),
              R"({"totalnum":100,"from_order":0,"titlenum":1,"list":[{"rec_id":7,"time_ymd":20261214,)"
              R"("time_hms":93000,"title":"News","delflag":1,"unused":"","show_id":0,"proc_id":0,"info_src":"",)"
              R"("info_format":0,"info_url":"http://x"}]})");
    // An unsupported function is reported as a failure, unlike a short record.
    EXPECT_EQ(ToJson(4650, news), "<failed>");
}

// The setcode is looked at before the code: 110000 is type 15 under 1 and 3 under 0, and under 2
// even a text that is no code gives 10. An empty code under 1 falls to 19, as do codes that fit no
// other range there.
TEST(PriceLimits, StockTypes)
{
    struct Case {
        short setcode;
        const char* code;
        int type;
    } cases[] = {
        {0, "300750", 9}, {1, "000001", 19}, {1, "001000", 13}, {2, "anything", 10}, {1, "600000", 11},
        {1, "688001", 11}, {1, "123456", 14}, {1, "110000", 15}, {1, "204001", 16}, {1, "580000", 12},
        {1, "510050", 17}, {1, "751000", 13}, {1, "700000", 19}, {1, "900901", 18}, {1, "910000", 19},
        {1, "", 19}, {0, "000001", 0}, {0, "002594", 8}, {0, "030000", 1}, {0, "080000", 1},
        {0, "100000", 2}, {0, "110000", 3}, {0, "120000", 4}, {0, "130000", 5}, {0, "140000", 10},
        {0, "150000", 6}, {0, "180000", 6}, {0, "190000", 10}, {0, "200000", 7}, {0, "310000", 10},
        {0, "430000", 21}, {0, "830000", 21}, {0, "900000", 10}, {0, "010000", 10},
    };
    for (auto c : cases)
        EXPECT_EQ(GetStockTypeEx(c.setcode, c.code), c.type) << c.setcode << " " << c.code;
}

// The usual limit is 10 percent of the price. It is 5 percent for the names *ST BANK and SBANK and
// for 430000, and 0 stands for no limit, as for NBANK and 204001. Results are rounded to xs
// decimals: 7.77 * 1.1 = 8.547 gives 8.55, and 2.345 * 0.9 = 2.1105 gives 2.111.
TEST(PriceLimits, UpAndDown)
{
    struct Case {
        const char* code;
        const char* name;
        float price;
        short setcode;
        int xs;
        float up, down;
    } cases[] = {
        {"600000", "BANK", 10.00f, 1, 2, 11.00f, 9.00f},
        {"600000", "*ST BANK", 10.00f, 1, 2, 10.50f, 9.50f},
        {"600000", "SBANK", 10.00f, 1, 2, 10.50f, 9.50f},
        {"204001", "GC001", 10.00f, 1, 2, 0, 0},
        {"600000", "NBANK", 10.00f, 1, 2, 0, 0},
        {"430000", "BJ", 10.00f, 0, 2, 10.50f, 9.50f},
        {"510050", "ETF", 2.345f, 1, 3, 2.580f, 2.111f},
        {"600000", "BANK", 7.77f, 1, 2, 8.55f, 6.99f},
    };
    for (auto c : cases) {
        // The fifth argument picks the side, 1 for the upper limit and 0 for the lower.
        EXPECT_FLOAT_EQ(CalcDZT(c.code, c.name, c.price, c.setcode, 1, c.xs), c.up) << c.code << c.name;
        EXPECT_FLOAT_EQ(CalcDZT(c.code, c.name, c.price, c.setcode, 0, c.xs), c.down) << c.code << c.name;
    }
}
