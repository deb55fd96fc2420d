#include "ix/IXCodec.h"
#include "ix/IxDatasetFixtures.h"
#include "ix/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Zedir(CIXCommon& ds, bool request)
{
    std::vector<char> out(8192);
    // The length returned here leaves out the terminating zero, so the string is exactly the text.
    unsigned int capacity = static_cast<unsigned>(out.size());
    if (!ds.SaveToZEDIR(request, nullptr, out.data(), capacity))
        return "<fail>";
    return std::string(out.data(), capacity);
}

struct Loaded {
    // Callers may pass a temporary text and read values after it is gone, as the round trips below
    // do, so the loaded dataset cannot depend on the caller's string.
    Loaded(const std::string& text, bool request) : ds(nullptr, static_cast<CWtCache*>(nullptr))
    {
        ok = ds.LoadFromZEDIR(request, "Z", text.data(), static_cast<unsigned>(text.size()));
    }
    std::string Value(unsigned short id)
    {
        char value[512];
        // A null result means that there is no such value; the marker keeps that case apart from
        // an empty string.
        return ds.GetItemValueFromID(id, value, sizeof(value)) ? value : "<none>";
    }
    CIXCommon ds;
    bool ok = false;
};

} // namespace

TEST(IxZedir, RequestLinesBothWays)
{
    IxReader r("IX,SPEC=786,STRUCT=R\r\n1|2|\r\na|b|\r\nc&|\\s|\r\n");
    ASSERT_TRUE(r.Open());
    // The \s in the row is turned back into a plain bar, which needs no encoding here, while the
    // ampersand would start a new pair and becomes %26.
    EXPECT_EQ(Zedir(r.ds, true), "F1=a&F2=b\r\nF1=c%26&F2=|\r\n");

    // The empty pair, the pair without a name and the blank line are skipped. Names and values
    // lose their outer spaces, but the encoded space inside the first value stays.
    Loaded pairs("F1=a%20b&&F2=&=x\r\n\r\n F3 = 7 &F1=again", true);
    ASSERT_TRUE(pairs.ok);
    // Columns are collected over all lines, so F3 counts although it appears only on the second.
    ASSERT_EQ(pairs.ds.GetFieldNum(), 3);
    EXPECT_EQ(pairs.ds.GetContentLineNum(), 2u);
    EXPECT_EQ(pairs.Value(1), "a b");
    EXPECT_EQ(pairs.Value(2), "");
    ASSERT_TRUE(pairs.ds.MoveToLine(2));
    EXPECT_EQ(pairs.Value(3), "7");
    EXPECT_EQ(pairs.Value(1), "again");

    // Values that would change the text are percent-encoded and read back as they were.
    const std::vector<std::string> values = {"x&y", "100%", "two\r\nlines", "  padded  ", "a=b", "%41"};
    IxRequestWriter w;
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_TRUE(w.ds.SetItemValue(static_cast<unsigned short>(i + 1), values[i].c_str()));
    ASSERT_TRUE(w.ds.AddEOL());
    ASSERT_TRUE(w.ds.SetEOR());
    IxReader written(TextOf(w.ds));
    ASSERT_TRUE(written.Open());
    Loaded back(Zedir(written.ds, true), true);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.ds.GetFieldNum(), values.size());
    EXPECT_EQ(back.ds.GetContentLineNum(), 1u);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(back.Value(static_cast<unsigned short>(i + 1)), values[i]);

    TraceCapture trace;
    std::string many;
    // 129 different names give 129 columns, which is more than a dataset accepts from such a text.
    for (int i = 1; i <= 129; ++i)
        many += "F" + std::to_string(i) + "=v&";
    EXPECT_FALSE(Loaded(many, true).ok);
    EXPECT_TRUE(trace.Contains("CIXCommon::LoadFromZEDIR:字段数太多"));
}

TEST(IxZedir, AnswerShapes)
{
    struct {
        std::string text;
        int returnNo;
        std::string error;
    } cases[] = {{"E|-5|none", -5, "none"}, {"E|5|none|7", -5, "none|7"}, {"I|0|fine|", 0, "fine|"}, {"E", 0, ""}};
    for (const auto& c : cases) {
        Loaded l(c.text, false);
        ASSERT_TRUE(l.ok) << c.text;
        EXPECT_EQ(l.ds.GetReturnNo(), c.returnNo) << c.text;
        char error[64];
        ASSERT_NE(l.ds.GetErrmsg(error, sizeof(error)), nullptr);
        EXPECT_EQ(std::string(error), c.error);
        EXPECT_EQ(l.ds.GetContentLineNum(), 0u);
    }
    // A negative return number is written without its sign and read back with it.
    Loaded minusThree("E|3|bad", false);
    ASSERT_TRUE(minusThree.ok);
    EXPECT_EQ(minusThree.ds.GetReturnNo(), -3);
    EXPECT_EQ(Zedir(minusThree.ds, false), "E|3|bad|");
    // Without a return line the number reads -1.
    IxReader node("IX,SPEC=786,STRUCT=N\r\n1|\r\nv|\r\n");
    ASSERT_TRUE(node.Open());
    EXPECT_EQ(Zedir(node.ds, false), "E|1||");
}

TEST(IxZedir, AnswerRowsRoundTrip)
{
    // The first line holds the return number, the total, the message and the page. Each column
    // then takes three tokens, so F9, which has only two, is dropped. In the last row the leading
    // tab is removed and the space after A2 is kept.
    const std::string text = "0|2|ok|P9\r\nsKHH|Acct|1|F8|Name|0|F9|half|\r\nA1|x\\sy|\r\n\tA2 |z|\r\n";
    Loaded l(text, false);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.ds.GetFieldNum(), 2); // the five tokens give one whole column beside the first
    EXPECT_EQ(l.ds.GetFieldIDAt(0), 120);
    EXPECT_EQ(l.ds.GetTotalReturn(), 2);
    EXPECT_EQ(l.Value(120), "A1");
    EXPECT_EQ(l.Value(8), "x|y"); // escaped in the row, read back plain
    ASSERT_TRUE(l.ds.MoveNext());
    EXPECT_EQ(l.Value(120), "A2 ");

    // sKHH travels as 120, and the dataset's record of it says 120 from then on.
    std::vector<unsigned char> buffer(512);
    CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(answer.CreateStructToHostWrite("A", buffer.data(), 512, 0x802, false));
    ASSERT_TRUE(answer.InitBuffer());
    // The record starts out with ID 121 on purpose: it is the name sKHH that makes the column
    // travel as 120.
    tagFIELDINFO account = MakeField(121, "sKHH");
    ASSERT_TRUE(answer.AddField(&account, nullptr, 0));
    ASSERT_TRUE(answer.AddItemValue("acc|1"));
    ASSERT_TRUE(answer.AddEOL());
    ASSERT_TRUE(answer.SetReturn3(0, "ok", 1, nullptr, 0, "4"));
    IxReader r(TextOf(answer));
    ASSERT_TRUE(r.Open());
    const std::string zedir = Zedir(r.ds, false);
    EXPECT_EQ(zedir, "0|1|ok|P4\r\nF120|sKHH|0|\r\nacc\\s1|\r\n");
    EXPECT_EQ(r.ds.GetFieldInfoAt(0)->FieldID, 120);
    Loaded back(zedir, false);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.Value(120), "acc|1");

    // The output must hold the text and its terminating zero.
    std::vector<char> out(zedir.size() + 1);
    // One byte less than needed is offered although the buffer could take the zero, so the stated
    // capacity decides and not the real size. A refusal leaves the capacity unchanged.
    unsigned int capacity = static_cast<unsigned>(zedir.size());
    TraceCapture trace;
    EXPECT_FALSE(r.ds.SaveToZEDIR(false, nullptr, out.data(), capacity));
    EXPECT_EQ(capacity, zedir.size());
    EXPECT_TRUE(trace.Contains("CIXCommon::SaveToMIX:缓冲区不足"));
    capacity = static_cast<unsigned>(zedir.size() + 1);
    EXPECT_TRUE(r.ds.SaveToZEDIR(false, nullptr, out.data(), capacity));
}

TEST(IxMix, RequestsEncipherProtectedFields)
{
    const std::string text = "IX,SPEC=2834,STRUCT=M\r\n134,134|7,7|\r\nsecret|plain|\r\n";
    // Field 134 is protected and 7 is not, so one row shows both treatments.
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(ds.LoadFromMIX(true, "M", text.data(), static_cast<unsigned>(text.size())));
    std::vector<char> out(1024);
    unsigned int capacity = static_cast<unsigned>(out.size());
    ASSERT_TRUE(ds.SaveToMIX(false, nullptr, out.data(), capacity));
    const std::string mix(out.data(), capacity);
    // The protected value must not appear in readable form in the saved text, while its neighbour
    // passes through unchanged.
    EXPECT_EQ(mix.find("secret"), std::string::npos);
    EXPECT_NE(mix.find("|plain|"), std::string::npos);
    char value[64];
    // The last argument asks for the deciphered value, which has to be the original again.
    EXPECT_STREQ(ds.GetItemValueFromID(134, value, sizeof(value), true), "secret");
    EXPECT_STREQ(ds.GetItemValueFromID(7, value, sizeof(value)), "plain");

    // An answer is read in place.
    const std::string answer = "IX,SPEC=802,STRUCT=T\r\n0||1|||\r\n1|\r\nv|\r\n";
    CIXCommon reader(nullptr, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(reader.LoadFromMIX(false, "T", answer.data(), static_cast<unsigned>(answer.size())));
    EXPECT_STREQ(reader.GetItemValue(0, value, sizeof(value)), "v");
    // The capacity equals the length of the answer and leaves no room for the zero, so saving is
    // refused although the array itself is larger.
    capacity = static_cast<unsigned>(answer.size());
    TraceCapture trace;
    EXPECT_FALSE(reader.SaveToMIX(false, nullptr, out.data(), capacity));
}
