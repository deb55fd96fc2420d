/*
 * Checks writing and reading of single values in a dataset. Writers fill the columns of the
 * current row, close it with AddEOL and finish the text, which a reader then opens to compare the
 * values. Columns may appear on demand during the first row but are fixed afterwards. The tests
 * also cover error codes, length limits, conversion between character sets and buffers that must
 * grow.
 */
#include "ix/IxDatasetFixtures.h"
#include "ix/IxDictFixtures.h"
#include "ix/TraceCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

TEST(IxItems, SettersPlaceValuesInTheirColumns)
{
    IxRequestWriter w;
    ASSERT_TRUE(w.ok);
    ASSERT_TRUE(w.ds.AddField("first"));
    ASSERT_TRUE(w.ds.AddField("second"));
    ASSERT_TRUE(w.ds.SetItemValue("second", "old"));
    // Keys ignore case, so this replaces "old" in the same column. The flag goes to column 0
    // afterwards, which shows that values may be set out of order.
    ASSERT_TRUE(w.ds.SetItemValue("SECOND", "new"));
    ASSERT_TRUE(w.ds.SetItemFlagValue(static_cast<unsigned short>(1), 200));
    ASSERT_TRUE(w.ds.AddEOL());
    ASSERT_TRUE(w.ds.SetItemLongValue("first", -5));
    ASSERT_TRUE(w.ds.AddEOL());
    ASSERT_TRUE(w.ds.SetEOR());
    // The second row never sets its second column, yet the place is kept as an empty value, giving
    // -5 followed by two bars.
    EXPECT_EQ(TextOf(w.ds), "IX,SPEC=2834,STRUCT=Demo\r\n1,first|2,second|\r\n200|new|\r\n-5||\r\n");

    TraceCapture trace;
    EXPECT_FALSE(w.ds.SetItemValue(static_cast<unsigned short>(2), nullptr));
    EXPECT_EQ(w.ds.GetCommonError(), 603u);
    // The cast makes the literal a field id; a bare 0 would also convert to a null key pointer.
    // Ids start at 1, so 0 is refused.
    EXPECT_FALSE(w.ds.SetItemValue(static_cast<unsigned short>(0), "x"));
    EXPECT_EQ(w.ds.GetCommonError(), 604u);
    EXPECT_FALSE(w.ds.AddItemValue("x")); // not an answer
    EXPECT_EQ(w.ds.GetCommonError(), 604u);
    char out[8];
    EXPECT_EQ(w.ds.GetItemValue(0, out, sizeof(out)), nullptr); // not opened for reading
    EXPECT_EQ(w.ds.GetCommonError(), 604u);
}

TEST(IxItems, ColumnsOnDemand)
{
    // No fields yet: the key becomes column 0 with id 1.
    IxRequestWriter w;
    ASSERT_TRUE(w.ds.SetItemValue("Name", "v"));
    EXPECT_EQ(w.ds.GetFieldIDAt(0), 1);
    EXPECT_EQ(w.ds.FindExtIndexByKey("name"), 0);
    EXPECT_EQ(TextOf(w.ds), "v|");
    // A column added to a row not yet opened lays down the other columns' places first.
    ASSERT_TRUE(w.ds.AddEOL());
    ASSERT_TRUE(w.ds.InitBuffer()); // node datasets drop their fields here
    ASSERT_TRUE(w.ds.AddField("a"));
    // Id 40 is new and becomes column 1. Column 0 has no value yet, so its empty place is written
    // first and the text starts with a bar.
    ASSERT_TRUE(w.ds.SetItemBinaryValue(static_cast<unsigned short>(40), reinterpret_cast<const unsigned char*>("b"), 1,
                                        false, false));
    EXPECT_EQ(TextOf(w.ds), "|b|");

    // The 129th column is refused; so is a column after the first row.
    IxRequestWriter many;
    // Uses up all 128 columns within the first row, so the next refusal comes from the limit and
    // not from the row being closed.
    for (int i = 1; i <= 128; ++i)
        ASSERT_TRUE(many.ds.SetItemLongValue(static_cast<unsigned short>(i), i));
    TraceCapture trace;
    EXPECT_FALSE(many.ds.SetItemLongValue(static_cast<unsigned short>(129), 1));
    EXPECT_EQ(many.ds.GetCommonError(), 600u);
    ASSERT_TRUE(many.ds.AddEOL());
    EXPECT_FALSE(many.ds.SetItemValue("late", "x"));
    EXPECT_EQ(many.ds.GetCommonError(), 600u);
}

TEST(IxItems, TooLongTextBlocksEveryLaterWrite)
{
    IxRequestWriter w;
    // A growing buffer rules out lack of room, so the failure must come from the length of the
    // value itself.
    ASSERT_TRUE(w.ds.ModifyToDo(IXTODO_AUTOBUFFER, 0));
    ASSERT_TRUE(w.ds.AddField("a"));
    TraceCapture trace;
    EXPECT_FALSE(w.ds.SetItemValue("a", std::string(65535, 'x').c_str()));
    EXPECT_EQ(w.ds.GetFatalError(), 6u);
    EXPECT_TRUE(trace.Contains("CIXCommon::SetItemValue:字段太长"));
    // A fatal error stays with the dataset: even a short value and the end of the row are now
    // refused.
    EXPECT_FALSE(w.ds.SetItemValue("a", "short"));
    EXPECT_FALSE(w.ds.AddEOL());
    EXPECT_TRUE(trace.Contains("CIXCommon::SetItemValue:数据集对象已经存在一个致命错误"));
    // One byte less fits.
    IxRequestWriter fits;
    ASSERT_TRUE(fits.ds.ModifyToDo(IXTODO_AUTOBUFFER, 0));
    ASSERT_TRUE(fits.ds.SetItemValue("a", std::string(65534, 'x').c_str()));
}

TEST(IxItems, TypedGetters)
{
    IxReader r("IX,SPEC=2834,STRUCT=T\r\n1,num|2,flag|3,text|\r\nabc|300|hello|\r\n");
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.ds.GetItemLongValue(0), 0);
    EXPECT_EQ(r.ds.GetItemLongValue(9), -1);
    // The value is cut to one byte: 300 - 256 = 44. A missing field gives 255, which a caller
    // cannot tell from a stored 255.
    EXPECT_EQ(r.ds.GetItemFlagValue(1), 44);
    EXPECT_EQ(r.ds.GetItemFlagValueFromKey("missing"), 255);
    EXPECT_EQ(r.ds.GetItemFlagValueFromID(2), 44);
    char out[16] = "zz";
    TraceCapture trace;
    // Room for 1 holds just the terminator, which counts as an error and still empties the buffer.
    // Room for 4 gives a shortened "hel" without complaint.
    EXPECT_EQ(r.ds.GetItemValue(2, out, 1), nullptr);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(r.ds.GetCommonError(), 603u);
    EXPECT_EQ(r.ds.GetItemValueFromID(77, out, sizeof(out)), nullptr);
    // The 603 is left from the call before, so after a missing id the null result is the sign to
    // look at, not the error code.
    EXPECT_EQ(r.ds.GetCommonError(), 603u); // unchanged by a missing id
    EXPECT_STREQ(r.ds.GetItemValue(2, out, 4), "hel");
    EXPECT_STREQ(r.ds.GetItemRawTextValueByPhyIndex(2, out, sizeof(out), false, IX_NOLINE, false), "hello");
    unsigned char bytes[8];
    unsigned short length = 0;
    EXPECT_FALSE(r.ds.GetItemRawBinaryValueFromKey("nope", sizeof(bytes), bytes, length, false, false, IX_NOLINE, false));
    EXPECT_TRUE(trace.Contains("CIXCommon::GetItemRawBinaryValueFromKey:字段不存在"));
    ASSERT_TRUE(r.ds.GetItemBinaryValueFromID(3, sizeof(bytes), bytes, length, false, false));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), "hello");
    EXPECT_STREQ(r.ds.GetFieldInfoByID(3) ? "record" : "none", "none"); // keys only, no records
}

TEST(IxItems, Utf8TextsTravelConvertedUnlessEnciphered)
{
    const std::string gbk = "\xD6\xD0\xCE\xC4"; // two Chinese characters in GBK
    IxRequestWriter w(4096, IXPKGOPT_FIELDNAMES | IXPKGOPT_UTF8);
    ASSERT_TRUE(w.ds.SetItemValue("plain", gbk.c_str()));
    ASSERT_TRUE(w.ds.SetItemValue("secret", gbk.c_str(), true));
    ASSERT_TRUE(w.ds.AddEOL());
    ASSERT_TRUE(w.ds.SetEOR());
    const std::string text = TextOf(w.ds);
    // Each two-byte GBK character becomes three bytes: D6 D0 turns into E4 B8 AD and CE C4 into E6
    // 96 87.
    EXPECT_NE(text.find("\xE4\xB8\xAD\xE6\x96\x87|"), std::string::npos); // UTF-8 on the wire

    IxReader r(text);
    ASSERT_TRUE(r.Open());
    char out[32];
    ASSERT_NE(r.ds.GetItemValueFromKey("plain", out, sizeof(out)), nullptr);
    EXPECT_EQ(std::string(out), gbk);
    ASSERT_NE(r.ds.GetItemValueFromKey("secret", out, sizeof(out), true), nullptr);
    EXPECT_EQ(std::string(out), gbk);
    // A room of 4 reads three UTF-8 bytes: the first character.
    ASSERT_NE(r.ds.GetItemValueFromKey("plain", out, 4), nullptr);
    // The three bytes E4 B8 AD and a terminator fill the room of 4 and convert back to the two
    // bytes D6 D0.
    EXPECT_EQ(std::string(out), gbk.substr(0, 2));
}

TEST(IxItems, RandomValuesRoundTripThroughWriterAndReader)
{
    // The fixed seed gives the same values in each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (unsigned int utf8 : {0u, static_cast<unsigned>(IXPKGOPT_UTF8)}) {
        // Starts with just 64 bytes, so the rows fit only if the buffer grows.
        IxRequestWriter w(64, IXPKGOPT_FIELDNAMES | utf8);
        ASSERT_TRUE(w.ds.ModifyToDo(IXTODO_AUTOBUFFER, 0));
        struct Row {
            std::vector<unsigned char> binary, secret, base64;
            std::string text4x, text;
        };
        std::vector<Row> rows(20);
        // Text bytes lie between 0x20 and 0x20 + 94 = 0x7E. That leaves out zero, which would end
        // the string early, but includes the bar that separates values. Being plain ASCII, they
        // are the same in UTF-8.
        auto randomBytes = [&](size_t n, bool text) {
            std::vector<unsigned char> v(n);
            for (auto& b : v)
                b = static_cast<unsigned char>(text ? 0x20 + random() % 0x5F : random());
            return v;
        };
        for (size_t i = 0; i < rows.size(); ++i) {
            Row& row = rows[i];
            // Lengths run from 0 to 199, so empty values can occur, and the 400-byte buffers below
            // hold the longest.
            row.binary = randomBytes(random() % 200, false);
            row.secret = randomBytes(random() % 200, false);
            row.base64 = randomBytes(random() % 200, false);
            const auto t4 = randomBytes(random() % 100, true);
            row.text4x.assign(t4.begin(), t4.end());
            const auto t = randomBytes(random() % 100, true);
            row.text.assign(t.begin(), t.end());
            ASSERT_TRUE(w.ds.SetItemBinaryValue("binary", row.binary.data(), static_cast<unsigned short>(row.binary.size()), false, false));
            // The last two flags must be the same in the matching getter, or the bytes are decoded
            // in another way than they were stored.
            ASSERT_TRUE(w.ds.SetItemBinaryValue("secret", row.secret.data(), static_cast<unsigned short>(row.secret.size()), true, true));
            ASSERT_TRUE(w.ds.SetItemBinaryValue("base64", row.base64.data(), static_cast<unsigned short>(row.base64.size()), false, true));
            ASSERT_TRUE(w.ds.SetItemValue4X("text4x", row.text4x.c_str(), true));
            ASSERT_TRUE(w.ds.SetItemValue("text", row.text.c_str()));
            ASSERT_TRUE(w.ds.AddEOL());
        }
        ASSERT_TRUE(w.ds.SetEOR());

        IxReader r(TextOf(w.ds));
        ASSERT_TRUE(r.Open());
        ASSERT_EQ(r.ds.GetContentLineNum(), rows.size());
        // Lines are counted from 1, and MoveNext at the end of the loop keeps the reader in step
        // with the stored rows.
        ASSERT_TRUE(r.ds.MoveToLine(1));
        for (const Row& row : rows) {
            unsigned char bytes[400];
            unsigned short length = 0;
            ASSERT_TRUE(r.ds.GetItemBinaryValueFromKey("binary", sizeof(bytes), bytes, length, false, false));
            EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + length), row.binary);
            ASSERT_TRUE(r.ds.GetItemBinaryValueFromKey("secret", sizeof(bytes), bytes, length, true, true));
            EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + length), row.secret);
            ASSERT_TRUE(r.ds.GetItemBinaryValueFromKey("base64", sizeof(bytes), bytes, length, false, true));
            EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + length), row.base64);
            char text[400];
            EXPECT_EQ(std::string(r.ds.GetItemValueFromKey4X("text4x", text, sizeof(text), true)), row.text4x);
            EXPECT_EQ(std::string(r.ds.GetItemValueFromKey("text", text, sizeof(text))), row.text);
            r.ds.MoveNext();
        }
    }
}

// Each of the 1500 bars is escaped to two bytes, so the value needs 3000 bytes where the buffer
// starts with 64. Growing by the unescaped length would not be enough.
TEST(IxItems, AdderRetriesWhenEscapesNeedMoreRoom)
{
    std::vector<unsigned char> buffer(64);
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(ds.CreateStructAs("R", buffer.data(), 0, 64, IXTODO_WRITE | IXTODO_AUTOBUFFER, 0xA22));
    ASSERT_TRUE(ds.InitBuffer());
    ASSERT_TRUE(ds.AddField(static_cast<unsigned short>(3), "k", 0));
    const std::string bars(1500, '|'); // every byte doubles
    ASSERT_TRUE(ds.AddItemValue(bars.c_str()));
    ASSERT_TRUE(ds.AddItemLongValue(12));
    ASSERT_TRUE(ds.AddEOL());
    ASSERT_TRUE(ds.SetReturn(0, nullptr, 1));
    IxReader r(TextOf(ds));
    ASSERT_TRUE(r.Open());
    // Reading removes the escapes, so 2000 bytes are plenty for 1500 characters and the
    // terminator.
    std::vector<char> out(2000);
    EXPECT_EQ(std::string(r.ds.GetItemValue(0, out.data(), static_cast<unsigned short>(out.size()))), bars);
}
