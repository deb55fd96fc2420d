/*
 * Checks the short text form in which a dataset travels without header or field names, so a
 * dictionary structure has to supply the meaning of each column. The fixture defines structure 30
 * for requests and 31 for answers; tests load text through them, look at the values and save
 * again. Requests match columns by field id, answers by position, and field 134 is held enciphered
 * while in the dataset.
 */
#include "ix/IxDatasetFixtures.h"
#include "ix/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DictForm : ::testing::Test {
    // A failed assertion here keeps the test body from running on a half-built dictionary.
    void SetUp() override
    {
        const tagFIELDINFO fields[] = {MakeField(134, "pwd"), MakeField(7, "seven"), MakeField(8, "eight")};
        ASSERT_TRUE(dict.RegisterFieldInfos(fields, 3, false));
        const unsigned short request[] = {134, 7};
        const unsigned short answer[] = {7, 8};
        ASSERT_TRUE(dict.RegisterStruct(30, request, 2, false));
        ASSERT_TRUE(dict.RegisterStruct(31, answer, 2, false));
    }
    std::string Save(CIXCommon& ds, bool request, unsigned short structID, CIXDict* target)
    {
        std::vector<char> out(1024);
        // Works both ways: the capacity goes in and the length of the text comes out.
        unsigned int size = static_cast<unsigned>(out.size());
        if (!ds.SaveToIX(request, target, structID, out.data(), size))
            return "<fail>";
        return std::string(out.data(), size);
    }
    CIXDict dict;
};

} // namespace

TEST_F(DictForm, RequestsEncipherProtectedFieldsOnTheWayIn)
{
    const std::string text = "secret|x|\r\n";
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(ds.LoadFromIX(true, &dict, 30, text.data(), static_cast<unsigned>(text.size())));
    char value[64];
    EXPECT_STREQ(ds.GetItemValueFromID(134, value, sizeof(value), true), "secret");
    // Reading without deciphering shows what the dataset really holds. Saving deciphers it again,
    // so the text below equals the input.
    EXPECT_STRNE(ds.GetItemValueFromID(134, value, sizeof(value), false), "secret");
    EXPECT_STREQ(ds.GetFieldKeyAt(0), "");
    EXPECT_EQ(Save(ds, true, 30, &dict), text);

    // A field the structure lacks is dropped; a structure field the dataset lacks stays empty.
    IxReader other("IX,SPEC=786,STRUCT=O\r\n8|7|\r\nlost|v7|\r\n");
    ASSERT_TRUE(other.Open());
    EXPECT_EQ(Save(other.ds, true, 30, &dict), "|v7|\r\n");
}

// The first line holds the return code, message, row count, an empty place and the page id; the
// rows follow.
TEST_F(DictForm, AnswersKeepValuesAndMapColumnsByPosition)
{
    const std::string text = "0|ok|2||P5|\r\na|b|\r\nc|d|\r\n";
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(ds.LoadFromIX(false, &dict, 31, text.data(), static_cast<unsigned>(text.size())));
    char value[64];
    EXPECT_STREQ(ds.GetItemValueFromID(8, value, sizeof(value)), "b");
    EXPECT_STREQ(ds.GetNextPageId(value, sizeof(value)), "P5");
    EXPECT_STREQ(ds.GetFieldInfoAt(1)->FieldName, "eight");
    EXPECT_EQ(Save(ds, false, 31, &dict), text);

    // Positions, not ids, decide the target column; the page id loses its first character whatever it is.
    IxReader swapped("IX,SPEC=802,STRUCT=S\r\n0||1||X9|\r\n8|7|\r\nfirst|second|\r\n");
    ASSERT_TRUE(swapped.Open());
    // The source columns are 8 and 7 and the target's are 7 and 8, yet the values are not
    // exchanged. Page id X9 leaves as P9.
    EXPECT_EQ(Save(swapped.ds, false, 31, &dict), "0||1||P9|\r\nfirst|second|\r\n");
    IxReader failed("IX,SPEC=802,STRUCT=S\r\n-4|bad|1|||\r\n7|\r\nrow|\r\n");
    ASSERT_TRUE(failed.Open());
    // With the negative return code -4 the row is left out, although the count in the first line
    // still says 1.
    EXPECT_EQ(Save(failed.ds, false, 31, &dict), "-4|bad|1|||\r\n");
}

TEST_F(DictForm, RefusalsOfDictionaryAndBuffer)
{
    IxReader r("IX,SPEC=786,STRUCT=O\r\n7|\r\nv|\r\n");
    ASSERT_TRUE(r.Open());
    TraceCapture trace;
    EXPECT_EQ(Save(r.ds, true, 30, nullptr), "<fail>");
    CIXDict flat;
    flat.m_wFormat = 2;
    EXPECT_EQ(Save(r.ds, true, 30, &flat), "<fail>");
    EXPECT_TRUE(trace.Contains("CIXCommon::SaveToIX:创建结构失败"));

    const std::string written = Save(r.ds, true, 30, &dict);
    ASSERT_EQ(written, "|v|\r\n");
    std::vector<char> out(written.size());
    // Room for exactly the text's 5 bytes is refused, so a caller must offer more than the final
    // length. The size stays as it was on failure.
    unsigned int size = static_cast<unsigned>(written.size());
    EXPECT_FALSE(r.ds.SaveToIX(true, &dict, 30, out.data(), size));
    EXPECT_TRUE(trace.Contains("CIXCommon::SaveToIX:缓冲区不足"));
    EXPECT_EQ(size, written.size());

    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    EXPECT_FALSE(ds.LoadFromIX(true, nullptr, 30, "x|", 2));
    EXPECT_TRUE(trace.Contains("CIXCommon::LoadFromIX:字典参数为空"));
}
