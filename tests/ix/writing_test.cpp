/*
 * Checks what the dataset writer puts into its buffer, mostly by comparing whole texts. A request
 * is built from fields and values, each row is closed with AddEOL and SetEOR finishes the text; an
 * answer is finished by one of the SetReturn calls instead, which also places the return line
 * ahead of the rows. Further tests drive the limits, where a fatal error blocks more rows or turns
 * an answer into an error answer. Several texts are given to a reader afterwards, so both
 * directions have to agree.
 */
#include "ix/IxDatasetFixtures.h"
#include "ix/IxDictFixtures.h"
#include "ix/TraceCapture.h"
#include "tests/support/IconvOracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(IxWrite, DemoRequestByteForByte)
{
    struct {
        unsigned int extra;
        std::string text;
    } cases[] = {
        {0, "IX,SPEC=2834,STRUCT=Demo\r\n1,GroupName|2,Version|\r\nab|3|\r\n"},
        {IXPKGOPT_EOL_LF, "IX,SPEC=6930,STRUCT=Demo\n1,GroupName|2,Version|\nab|3|\n"},
    };
    for (const auto& c : cases) {
        IxRequestWriter w(4096, IXPKGOPT_FIELDNAMES | c.extra);
        ASSERT_TRUE(w.ok);
        ASSERT_TRUE(w.ds.AddField("GroupName"));
        ASSERT_TRUE(w.ds.AddField("Version"));
        ASSERT_TRUE(w.ds.SetItemValue("GroupName", "ab"));
        ASSERT_TRUE(w.ds.SetItemValue("Version", "3"));
        ASSERT_TRUE(w.ds.AddEOL());
        ASSERT_TRUE(w.ds.SetEOR());
        EXPECT_EQ(TextOf(w.ds), c.text);
        // The used length counts the terminating zero, and the variant without it does not: 58
        // against 57 for the first text.
        EXPECT_EQ(w.ds.GetUsedBufferLen(), c.text.size() + 1);
        EXPECT_EQ(w.ds.GetBuffer()[c.text.size()], 0);
        if (c.extra == 0) {
            EXPECT_EQ(w.ds.GetUsedBufferLenNoNil(), 57u);
        }

        // The reader takes back what the writer wrote.
        IxReader r(c.text);
        ASSERT_TRUE(r.Open());
        char value[16];
        // The key was written as GroupName, so this also shows that lookup ignores case.
        EXPECT_STREQ(r.ds.GetItemValueFromKey("groupname", value, sizeof(value)), "ab");
        EXPECT_EQ(r.ds.GetItemLongValueFromID(2), 3);
    }
}

TEST(IxWrite, FieldsByKeyIdAndRecord)
{
    IxRequestWriter w;
    ASSERT_TRUE(w.ok);
    for (const char* key : {"a", "b", "c"})
        ASSERT_TRUE(w.ds.AddField(key));
    // A key made of digits is taken as the field ID, so this column becomes 12. Other keys get
    // their position plus one, which is why the next column, at index 4, gets ID 5.
    ASSERT_TRUE(w.ds.AddField("12"));
    ASSERT_TRUE(w.ds.AddField("name|with bar"));
    EXPECT_EQ(w.ds.GetFieldIDAt(3), 12);
    EXPECT_EQ(w.ds.GetFieldIDAt(4), 5);
    ASSERT_TRUE(w.ds.AddField(static_cast<unsigned short>(12), "renamed", 77)); // updates, adds nothing
    EXPECT_EQ(w.ds.GetFieldNum(), 5);
    EXPECT_STREQ(w.ds.GetFieldKeyAt(3), "renamed");
    // The alias wins where one was given, otherwise the field ID is returned, and 0 stands for an
    // index outside the columns.
    EXPECT_EQ(w.ds.GetAliasIDOrFieldID(3), 77);
    EXPECT_EQ(w.ds.GetAliasIDOrFieldID(0), 1);
    EXPECT_EQ(w.ds.GetAliasIDOrFieldID(9), 0);
    // Unlike AddField with the key 12 above, this keeps the digits as a name and numbers the
    // column by position, 5 + 1 = 6.
    ASSERT_TRUE(w.ds.AddFieldAsKey(500));
    EXPECT_EQ(w.ds.GetFieldIDAt(5), 6);
    EXPECT_STREQ(w.ds.GetFieldKeyAt(5), "500");
    TraceCapture trace;
    tagFIELDINFO record = MakeField(9, "nine");
    // Full field records belong to answers; a request refuses them and keeps its columns.
    EXPECT_FALSE(w.ds.AddField(&record, "k", 0));
    EXPECT_EQ(w.ds.GetCommonError(), 604u);
    ASSERT_TRUE(w.ds.AddEOL()); // an empty row
    ASSERT_TRUE(w.ds.SetEOR());
    const std::string text = TextOf(w.ds);
    // The tag line shows ID 12 with its new name but not the alias 77, and the bar inside a name
    // is written as \s so that it cannot end the column.
    EXPECT_NE(text.find("\r\n1,a|2,b|3,c|12,renamed|5,name\\swith bar|6,500|\r\n\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.size(), text.find("\r\n\r\n") + 4); // the row is its line end alone
}

TEST(IxWrite, AnswersWithReturnLines)
{
    struct {
        const char* page;
        std::string line;
    } cases[] = {{nullptr, "0||1|||"}, {"2", "0||1||P2|"}};
    for (const auto& c : cases) {
        IxAnswerWriter w(1024);
        ASSERT_TRUE(w.ok);
        CIXCommon& ds = w.ds;
        // 0xD22 is 3362 in decimal, the SPEC number in the expected header.
        EXPECT_EQ(ds.GetPkgOpt(), 0xD22u);
        ASSERT_TRUE(ds.AddItemValue("x"));
        ASSERT_TRUE(ds.AddEOL());
        // The return line is set after the row but appears before the field records. A page given
        // as 2 is written as P2, and a null page leaves that place empty.
        ASSERT_TRUE(ds.SetReturn3(0, nullptr, 1, nullptr, 0, c.page));
        EXPECT_EQ(TextOf(ds), "IX,SPEC=3362,STRUCT=Ans\r\n" + c.line + "\r\n7,,Seven,10,2,8,0,0|\r\nx|\r\n");
        // SetReturn3 has already finished the answer, so it cannot be closed as a request.
        EXPECT_FALSE(ds.SetEOR());
        EXPECT_EQ(ds.GetCommonError(), 604u);

        IxReader r(TextOf(ds));
        ASSERT_TRUE(r.Open());
        char page[8];
        EXPECT_STREQ(r.ds.GetNextPageId(page, sizeof(page)), c.page ? "P2" : "");
        EXPECT_EQ(r.ds.GetFieldInfoAt(0)->ExpType, 8);
    }

    // A dictionary-form answer starts with its return line; the error text is escaped.
    CIXDict dict;
    const tagFIELDINFO field = MakeField(1, "a");
    ASSERT_TRUE(dict.RegisterFieldInfos(&field, 1, false));
    const unsigned short ids[] = {1};
    ASSERT_TRUE(dict.RegisterStruct(30, ids, 1, false));
    std::vector<unsigned char> buffer(256);
    CIXCommon v1(&dict, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(v1.CreateStructToHostWrite(static_cast<unsigned short>(30), buffer.data(), 256, 0x01, true));
    ASSERT_TRUE(v1.InitBuffer());
    ASSERT_TRUE(v1.SetReturn(-1, "no|way", 0));
    EXPECT_EQ(TextOf(v1), "-1|no\\sway|0|||\r\n");
}

TEST(IxWrite, ErrorAnswerReplacesRowsAfterAnOverflow)
{
    IxAnswerWriter w(300);
    ASSERT_TRUE(w.ok);
    CIXCommon& ds = w.ds;
    TraceCapture trace;
    // 400 characters cannot fit into 300 bytes. The fatal error raised here stays set and makes
    // AddEOL fail too.
    EXPECT_FALSE(ds.AddItemValue(std::string(400, 'v').c_str()));
    EXPECT_EQ(ds.GetFatalError(), 1u);
    EXPECT_FALSE(ds.AddEOL());
    // The caller asks for return number 0, but with a fatal error pending the rows are dropped and
    // -2 is written with the dataset's own text. The call succeeds and clears the error.
    EXPECT_TRUE(ds.SetReturn3(0, nullptr, 1, nullptr, 0, nullptr));
    EXPECT_EQ(ds.GetFatalError(), 0u);
    // The error text is the dataset's own, in code page 936.
    const std::string text = Iconv("GBK", "UTF-8", "数据字典缓冲区溢出!") + "(1)";
    EXPECT_EQ(TextOf(ds), IXHeaderText(3362, "Ans") + "\r\n-2|" + text + "|0|||\r\n7,,Seven,10,2,8,0,0|\r\n");

    IxReader r(TextOf(ds));
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.ds.GetReturnNo(), -2);
    char message[64] = {};
    r.ds.GetErrmsg(message, sizeof(message));
    EXPECT_EQ(message, text);
    EXPECT_EQ(r.ds.GetContentLineNum(), 0u);
}

TEST(IxWrite, RefusalsOfTagLinesAndAttachments)
{
    TraceCapture trace;
    IxRequestWriter longKey;
    ASSERT_TRUE(longKey.ds.AddField(std::string(258, 'k').c_str())); // "1," and 258 characters
    ASSERT_TRUE(longKey.ds.AddEOL());
    // The long name is accepted at first; the refusal comes only when SetEOR writes the tag line.
    // The inner function traces before its caller.
    EXPECT_FALSE(longKey.ds.SetEOR());
    EXPECT_TRUE(trace.Contains("CIXCommon::AddFieldTag:标记异常\nCIXCommon::SetEOR:调用AddFieldTag失败"));

    for (unsigned int mode : {0u, static_cast<unsigned>(IXTODO_AUTOBUFFER)}) {
        std::vector<unsigned char> buffer(64);
        CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
        ASSERT_TRUE(ds.CreateStructAs("A", buffer.data(), 0, 64, IXTODO_WRITE | mode, 0x912));
        ASSERT_TRUE(ds.InitBuffer());
        const std::vector<unsigned char> data(58, 'd');
        // The 6 bytes are the zero before the attachment, its four-byte length and the closing
        // 0x0C.
        EXPECT_FALSE(ds.AddAttach(data.data(), 58)) << mode; // 58 + 6 reaches the capacity
        EXPECT_EQ(ds.GetFatalError(), 8u);
        EXPECT_EQ(ds.GetMaxBufferLen(), 64u); // never grown for an attachment
    }
    std::vector<unsigned char> buffer(64);
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(ds.CreateStructAs("A", buffer.data(), 0, 64, IXTODO_WRITE, 0x912));
    ASSERT_TRUE(ds.InitBuffer());
    ASSERT_TRUE(ds.AddEOL());
    const unsigned char data[] = {'a', 'b', 'c'};
    ASSERT_TRUE(ds.SetAttachAndEOR(data, 3));
    // No column was added, so the tag line is empty. The three line ends close the header, the tag
    // line and the empty row.
    EXPECT_EQ(TextOf(ds), "IX,SPEC=2322,STRUCT=A\r\n\r\n\r\n" + std::string("\0abc\x03\0\0\0\x0C", 9));

    // Writing outside write mode.
    IxReader reader("IX,SPEC=786,STRUCT=N\r\n1|\r\nv|\r\n");
    ASSERT_TRUE(reader.Open());
    EXPECT_FALSE(reader.ds.AddEOL());
    EXPECT_EQ(reader.ds.GetCommonError(), 604u);
    EXPECT_TRUE(trace.Contains("CIXCommon::AddEOL:数据集禁止写入"));
}

TEST(IxWrite, AttachedAnswerAndItsOverflow)
{
    IxAnswerWriter w(200);
    ASSERT_TRUE(w.ok);
    CIXCommon& ds = w.ds;
    unsigned char data[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(ds.SetAttachAndReturn(0, nullptr, 0, nullptr, 0, nullptr, data, 5));
    IxReader r(TextOf(ds));
    ASSERT_TRUE(r.Open());
    ASSERT_EQ(r.ds.GetAttachLen(), 5u);
    EXPECT_EQ(memcmp(r.ds.GetAttachPtr(), data, 5), 0);

    std::vector<unsigned char> big(150, 'b');
    // InitBuffer starts the finished answer afresh, so the same dataset and buffer serve the
    // second case.
    ASSERT_TRUE(ds.InitBuffer());
    // The attachment with its 6 extra bytes takes 156 of 200, and the remaining 44 are too few for
    // the rest of the answer. The call still returns true, since it has written an error answer
    // that carries error number 8.
    EXPECT_TRUE(ds.SetAttachAndReturn(0, nullptr, 0, nullptr, 0, nullptr, big.data(), 150));
    EXPECT_NE(TextOf(ds).find("-2|" + Iconv("GBK", "UTF-8", "数据字典返回附件溢出!") + "(8)|0|||"), std::string::npos);
}

TEST(IxWrite, ReadingBackTheTextOfAGrownBuffer)
{
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    // With no buffer given and the automatic mode on, the dataset allocates and owns its memory.
    ASSERT_TRUE(ds.CreateStructAs("G", nullptr, 0, 0, IXTODO_WRITE | IXTODO_AUTOBUFFER, 0x912 | IXPKGOPT_FIELDNAMES));
    ASSERT_TRUE(ds.InitBuffer());
    ASSERT_TRUE(ds.SetItemValue("k", "grown"));
    ASSERT_TRUE(ds.AddEOL());
    ASSERT_TRUE(ds.SetEOR());
    // The dataset reopens the buffer it owns: it keeps it instead of freeing it under the reader.
    ASSERT_TRUE(ds.CreateStructToNodeRead("G", ds.GetBuffer(), ds.GetUsedBufferLen()));
    char value[16];
    EXPECT_STREQ(ds.GetItemValueFromKey("k", value, sizeof(value)), "grown");
    EXPECT_EQ(ds.m_bOwnBuffer, 1);
}
