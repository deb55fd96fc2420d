/*
 * Opens datasets over text buffers, reads them back, and checks how write buffers grow, overflow
 * and roll back. A self-describing text has a header line with options and name, an optional
 * return line, a line of field definitions and then the rows; a dictionary-form text has neither
 * header nor field line and takes its fields from a dictionary. Opening parses the lines above the
 * rows and leaves the dataset on the first row, from where MoveToLine and MoveNext change the
 * current row that the value readers use. Failures are checked through return values and through
 * the messages TraceCapture collects.
 */
#include "ix/CIXCommon.h"
#include "ix/IxDictFixtures.h"
#include "ix/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The second line is the return line: return number, message, total rows, cookies and next page
// id, each closed by '|'. The third defines field 1 with the key "Unused", and the fourth is a row
// with one empty value.
const std::string kAnswer = "IX,SPEC=3874,STRUCT=ZiziVO.Subscribe\r\n0||1|||\r\n1,Unused|\r\n|\r\n";

// A dataset over its own copy of a text.
struct Opened {
    // Opening is a separate step, so a test can construct the dataset first and then choose Node,
    // Host or another open call. The dataset works on bytes, which therefore has to keep its
    // storage while ds is in use.
    explicit Opened(const std::string& text, CIXDict* dict = nullptr) : bytes(text.begin(), text.end()), ds(dict, static_cast<CWtCache*>(nullptr)) {}
    bool Node() { return ds.CreateStructToNodeRead("x", bytes.data(), static_cast<unsigned>(bytes.size())); }
    bool Host() { return ds.CreateStructToHostRead("x", bytes.data(), static_cast<unsigned>(bytes.size())); }
    std::string Value(unsigned short phy)
    {
        unsigned int start = 0, end = 0;
        if (!ds.FindFieldByPhyIndex(phy, &start, &end, IX_NOLINE))
            return "<none>";
        return std::string(reinterpret_cast<char*>(bytes.data()) + start, end - start);
    }
    std::vector<unsigned char> bytes;
    CIXCommon ds;
};

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, because an empty match is
    // found at every position.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(IxDatasetOpen, SelfDescribingAnswer)
{
    Opened o(kAnswer);
    ASSERT_TRUE(o.Node());
    EXPECT_EQ(o.ds.GetPkgOpt(), 3874u);
    EXPECT_STREQ(o.ds.GetStructName(), "ZiziVO.Subscribe");
    ASSERT_EQ(o.ds.GetFieldNum(), 1);
    EXPECT_EQ(o.ds.GetFieldIDAt(0), 1);
    EXPECT_STREQ(o.ds.GetFieldKeyAt(0), "Unused");
    ASSERT_EQ(o.ds.m_aFieldInfos.m_nCount, 1);
    // The name in the definition line is kept as the field's key; without a dictionary the field
    // name stays empty.
    EXPECT_STREQ(o.ds.m_aFieldInfos[0].FieldName, "");
    // The unary plus turns a character-sized member into an int, so a failure prints a number.
    EXPECT_EQ(+o.ds.m_aFieldInfos[0].DataType, 10);
    EXPECT_EQ(+o.ds.m_aFieldInfos[0].DispFlag, 2);
    // The row "|" and its line end take the last 3 bytes.
    EXPECT_EQ(o.ds.m_dwLineOffset, kAnswer.size() - 3); // on the row "|"

    // Readers of the same text.
    char text[64];
    EXPECT_EQ(o.ds.GetReturnNo(), 0);
    ASSERT_NE(o.ds.GetErrmsg(text, sizeof(text)), nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(o.ds.GetTotalReturn(), 1);
    ASSERT_NE(o.ds.GetCookies(text, sizeof(text)), nullptr);
    EXPECT_STREQ(text, "");
    ASSERT_NE(o.ds.GetNextPageId(text, sizeof(text)), nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(o.ds.GetContentLineNum(), 1u);
    EXPECT_TRUE(o.ds.MoveToLine(1));
    EXPECT_EQ(o.Value(0), "");
    EXPECT_EQ(o.Value(1), "<none>");
    EXPECT_FALSE(o.ds.MoveNext());
    EXPECT_FALSE(o.ds.More());
    EXPECT_TRUE(o.ds.MoveToLine(0));
    EXPECT_EQ(o.ds.m_dwLineOffset, 0u);
    EXPECT_EQ(o.ds.HardLineOffset(5), IX_NOLINE);
    EXPECT_EQ(o.ds.HardLineLength(1), 7u);
}

TEST(IxDatasetOpen, HeaderVariants)
{
    // Each case changes one thing in the sample. A bare LF or CR adds its line-end option. 7970 is
    // 0x1F22 and opens as 0xF22, which is 3874, so bit 0x1000 is dropped. Header names match in
    // either case, and an empty STRUCT falls back to the name given to the open call.
    struct {
        std::string text;
        unsigned options;
        const char* name;
    } cases[] = {
        {Replace(kAnswer, "\r\n", "\n"), 3874 | IXPKGOPT_EOL_LF, "ZiziVO.Subscribe"},
        {Replace(kAnswer, "\r\n", "\r"), 3874 | IXPKGOPT_EOL_CR, "ZiziVO.Subscribe"},
        {Replace(kAnswer, "3874", "7970"), 3874, "ZiziVO.Subscribe"},
        {Replace(kAnswer, "SPEC", "spec"), 3874, "ZiziVO.Subscribe"},
        {Replace(kAnswer, "STRUCT=ZiziVO.Subscribe", "STRUCT="), 3874, "x"},
        {kAnswer + std::string(1, '\0'), 3874, "ZiziVO.Subscribe"},
    };
    for (const auto& c : cases) {
        Opened o(c.text);
        ASSERT_TRUE(o.Node()) << c.text;
        EXPECT_EQ(o.ds.GetPkgOpt(), c.options) << c.text;
        EXPECT_STREQ(o.ds.GetStructName(), c.name);
        EXPECT_EQ(o.ds.GetFieldIDAt(0), 1);
        // The expected length is the smaller of the two sizes: a shortened text counts in full,
        // while the appended zero byte is not counted.
        EXPECT_EQ(o.ds.GetUsedBufferLenNoNil(), kAnswer.size() - (c.text.size() > kAnswer.size() ? 0 : kAnswer.size() - c.text.size()));
    }
}

TEST(IxDatasetOpen, MalformedTextsFailWithTheirMessage)
{
    std::string manyFields = "IX,SPEC=3874,STRUCT=M\r\n0||1|||\r\n";
    for (int i = 1; i <= 129; ++i)
        manyFields += std::to_string(i) + "|";
    manyFields += "\r\n";
    // 30 fields are far below the 129 used above, but their keys of 80 characters need 2400 bytes,
    // so it is the space for keys that runs out and not the field count.
    std::string longKeys = "IX,SPEC=3874,STRUCT=M\r\n0||1|||\r\n";
    for (int i = 1; i <= 30; ++i)
        longKeys += std::to_string(i) + "," + std::string(80, 'k') + "|";
    longKeys += "\r\n";
    // The cases fail at different stages: field definitions, header items, options, a missing
    // field line, an escape that does not decode, and a text without header that needs a
    // dictionary. 3875 is 0xF23, so its lowest hex digit is 3 instead of the 2 in 3874.
    struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"IX,SPEC=3874,STRUCT=B\r\n0||1|||\r\n0,Bad|\r\n", "CIXCommon::CreateStructAs:字段定义错误,ID为空"},
        {manyFields, "CIXCommon::CreateStructAs:字段太多,不支持"},
        {longKeys, "CIXCommon::CreateStructAs:字段太多,缓冲不足"},
        {"IX,SPEC=3874,STRUCT=B", "CIXCommon::CreateStructAs:版本标记不存在"},
        {"IX,SPEC,STRUCT=B\r\n0||1|||\r\n1|\r\n", "CIXCommon::CreateStructAs:头信息定义(SPEC)错误"},
        {"IX,SPEC=3874,STRUCT\r\n0||1|||\r\n1|\r\n", "CIXCommon::CreateStructAs:头信息定义(STRUCT)错误"},
        {"IX,SPEC=3875,STRUCT=B\r\n0||1|||\r\n1|\r\n", "CIXCommon::CreateStructAs:数据版本不支持"},
        {"IX,SPEC=3874,STRUCT=B\r\n0||1|||", "CIXCommon::CreateStructAs:字段定义信息错误"},
        {"IX,SPEC=3874,STRUCT=B\r\n0||1|||\r\n1\\q|\r\n", "CIXCommon::GetItemRawBinaryValueByPhyIndex:编码失败"},
        {"0||1|||\r\nrow|\r\n", "CIXCommon::CreateStructAs:当前正在使用2X数据集,但字典未定义"},
    };
    for (const auto& c : cases) {
        // The capture has to exist before the open call to collect its messages, and a new one per
        // case keeps a message from counting for the next case.
        TraceCapture trace;
        Opened o(c.text);
        const bool opened = o.Node();
        EXPECT_TRUE(trace.Contains(c.message)) << c.message << "\n" << trace.Text();
        // A decoding failure is the exception: the message is traced, but the open result is left
        // unchecked and the field count is tested instead.
        if (std::string(c.message).find("编码失败") == std::string::npos) {
            EXPECT_FALSE(opened) << c.message;
            EXPECT_TRUE(trace.Contains("CIXCommon::CreateStructToNodeRead:创建结构失败"));
        } else {
            EXPECT_EQ(o.ds.GetFieldNum(), 0); // the list ends at the entry that does not decode
        }
    }
    // A dictionary-form text opens without fields in naked mode.
    Opened naked("0||1|||\r\nrow|\r\n");
    EXPECT_TRUE(naked.ds.CreateStructNaked(naked.bytes.data(), static_cast<unsigned>(naked.bytes.size())));
    // The lowest hex digit of the options tells the forms apart: 1 for dictionary form, 2 for
    // self-describing texts such as 0xF22.
    EXPECT_EQ(naked.ds.GetPkgOpt() & 0x0F, 1u);
    EXPECT_EQ(naked.ds.GetReturnNo(), 0);
}

TEST(IxDatasetRead, ReturnLineAndRowCounts)
{
    // A host answer saying 2 rows while it carries 3 row lines.
    Opened three("IX,SPEC=802,STRUCT=T\r\n0|bad \\s news|2|5=x|P17|\r\n1|\r\na|\r\nb|\r\nc|\r\n");
    ASSERT_TRUE(three.Node());
    // The total comes from the return line, the content line count from the rows really present,
    // so the two may differ.
    EXPECT_EQ(three.ds.GetTotalReturn(), 2);
    EXPECT_EQ(three.ds.GetContentLineNum(), 3u);
    char text[32];
    // In a stored value '|' separates fields, so it is written as the escape \s and decoded on
    // reading.
    EXPECT_STREQ(three.ds.GetErrmsg(text, sizeof(text)), "bad | news");
    EXPECT_STREQ(three.ds.GetNextPageId(text, sizeof(text)), "P17");
    EXPECT_STREQ(three.ds.GetCookies(text, sizeof(text)), "5=x");
    // A room of 4 gives three characters and the terminator: the message is cut, not refused.
    EXPECT_STREQ(three.ds.GetErrmsg(text, 4), "bad");
    std::vector<std::string> rows;
    ASSERT_TRUE(three.ds.MoveToLine(1));
    // MoveToLine(1) already stands on a row, so that row is read before the first MoveNext.
    do
        rows.push_back(three.Value(0));
    while (three.ds.MoveNext());
    EXPECT_EQ(rows, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(three.ds.MoveToLine(4));

    // Node form: no return line.
    Opened node("IX,SPEC=786,STRUCT=N\r\n1|\r\nv|\r\n");
    ASSERT_TRUE(node.Node());
    EXPECT_EQ(node.ds.GetReturnNo(), -1);
    EXPECT_EQ(node.ds.GetTotalReturn(), 0);
    EXPECT_EQ(node.ds.GetErrmsg(text, sizeof(text)), nullptr);
    // This capture lives to the end of the test and also collects the message of the short return
    // line below.
    TraceCapture trace;
    EXPECT_EQ(node.ds.GetCookies(text, sizeof(text)), nullptr);
    EXPECT_TRUE(trace.Contains("CIXCommon::GetCookies:摘要信息不存在"));
    EXPECT_EQ(node.Value(0), "v");

    // A return line missing its fields.
    Opened shortLine("IX,SPEC=802,STRUCT=T\r\n0|\r\n1|\r\n");
    ASSERT_TRUE(shortLine.Node());
    EXPECT_EQ(shortLine.ds.GetTotalReturn(), 0);
    EXPECT_EQ(shortLine.ds.GetErrmsg(text, sizeof(text)), nullptr);
    EXPECT_TRUE(trace.Contains("CIXCommon::GetTotalReturn:总行数字段不存在"));
}

TEST(IxDatasetRead, DictionaryFormTakesFieldsFromTheDictionary)
{
    CIXDict dict;
    const tagFIELDINFO fields[] = {MakeField(1, "one"), MakeField(2, "two")};
    ASSERT_TRUE(dict.RegisterFieldInfos(fields, 2, false));
    // The order in the structure decides the columns, not the order of registration: column 0 is
    // field 2 and column 1 is field 1, so "b|a|" gives "a" for column 1.
    const unsigned short ids[] = {2, 1};
    ASSERT_TRUE(dict.RegisterStruct(11, ids, 2, false));
    // Both texts state a total of 0. The first carries a row and reports 1, so a stated 0 gives
    // way to the rows present; the second has none and stays at 0.
    for (const auto& [text, total] : std::vector<std::pair<std::string, int>>{{"0||0|||\r\nb|a|\r\n", 1}, {"0||0|||\r\n", 0}}) {
        Opened o(text, &dict);
        ASSERT_TRUE(o.ds.CreateStructToNodeRead(static_cast<unsigned short>(11), o.bytes.data(),
                                                static_cast<unsigned>(o.bytes.size())));
        EXPECT_EQ(o.ds.GetPkgOpt() & 0xFF, 0x21u);
        EXPECT_EQ(o.ds.GetTotalReturn(), total);
        ASSERT_EQ(o.ds.GetFieldNum(), 2);
        EXPECT_EQ(o.ds.GetFieldIDAt(0), 2);
        EXPECT_STREQ(o.ds.m_aFieldInfos[1].FieldName, "one");
        if (total) {
            EXPECT_EQ(o.Value(1), "a");
        }
    }
    // Structure 12 was not registered, so there are no fields to map and the open fails.
    TraceCapture trace;
    Opened missing("0||0|||\r\n", &dict);
    EXPECT_FALSE(missing.ds.CreateStructToNodeRead(static_cast<unsigned short>(12), missing.bytes.data(),
                                                   static_cast<unsigned>(missing.bytes.size())));
    EXPECT_TRUE(trace.Contains("CIXCommon::CreateStructAs:映射字典结构失败"));
}

TEST(IxDatasetRead, AttachmentTrailer)
{
    const std::string rows = "IX,SPEC=802,STRUCT=T\r\n0||1|||\r\n1|\r\nv|\r\n";
    // The trailer is a lead byte, the data, its length as 4 bytes in the machine's byte order, and
    // a closing 0x0C. It is recognised from the end of the text, so claimed and lead can be set
    // wrong independently of the data.
    auto withTrailer = [&](const std::string& data, uint32_t claimed, char lead) {
        std::string text = rows + lead + data;
        text.append(reinterpret_cast<const char*>(&claimed), 4);
        text += '\x0C';
        return text;
    };
    Opened good(withTrailer("a\r\nbc", 5, '\0'));
    ASSERT_TRUE(good.Node());
    EXPECT_EQ(good.ds.GetAttachLen(), 5u);
    // 1 lead byte + 5 data bytes + 4 length bytes + 1 closing byte = 11. The data starts 5 + 4 + 1
    // = 10 bytes before the end.
    EXPECT_EQ(good.ds.AttachAreaLen(), 11u);
    EXPECT_EQ(good.ds.GetAttachPtr(), good.bytes.data() + good.bytes.size() - 10);
    // Content stops where the trailer begins, leaving "v|" and its line end, 4 bytes.
    EXPECT_EQ(good.ds.OffsetOfEndOfContent(), rows.size());
    EXPECT_EQ(good.ds.GetContentLineNum(), 2u); // the line end inside the attachment counts
    EXPECT_EQ(good.ds.GetContentLen(), 4u);
    EXPECT_TRUE(good.ds.MoveToLine(1));
    EXPECT_EQ(good.Value(0), "v");
    // Although two lines are counted, moving on stops at the end of the content and does not enter
    // the attachment.
    EXPECT_FALSE(good.ds.MoveNext());
    EXPECT_FALSE(good.ds.More());

    // A length that passes the text, or a trailer without its zero byte, is no trailer.
    for (const std::string& text : {withTrailer("abcde", 500, '\0'), withTrailer("abcde", 5, 'x')}) {
        Opened bad(text);
        ASSERT_TRUE(bad.Node());
        EXPECT_EQ(bad.ds.GetAttachLen(), 0u);
        EXPECT_EQ(bad.ds.GetAttachPtr(), nullptr);
        // With the trailer rejected, its bytes count as content up to the end of the text.
        EXPECT_EQ(bad.ds.OffsetOfEndOfContent(), bad.bytes.size());
    }
    Opened empty(withTrailer("", 0, '\0'));
    ASSERT_TRUE(empty.Node());
    // The 6 bytes are the trailer without data. A zero length gives no data pointer, and the
    // content end is not moved back.
    EXPECT_EQ(empty.ds.AttachAreaLen(), 6u);
    EXPECT_EQ(empty.ds.GetAttachPtr(), nullptr);
    EXPECT_EQ(empty.ds.OffsetOfEndOfContent(), empty.bytes.size());
}

TEST(IxDatasetBuffer, GrowthStopsAtOneMebibyte)
{
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    TraceCapture trace;
    // A null buffer is accepted only together with IXTODO_AUTOBUFFER, which lets the dataset
    // allocate and grow its own.
    EXPECT_FALSE(ds.CreateStructAs("A", nullptr, 0, 0, IXTODO_WRITE, 0x912));
    EXPECT_TRUE(trace.Contains("CIXCommon::CreateStructAs:缓冲区太小"));
    ASSERT_TRUE(ds.CreateStructAs("A", nullptr, 0, 0, IXTODO_WRITE | IXTODO_AUTOBUFFER, 0x912));
    ASSERT_TRUE(ds.InitBuffer());
    const std::string chunk(1000, 'x');
    ASSERT_TRUE(ds.InsertToBuffer(0, reinterpret_cast<const unsigned char*>(chunk.data()), 1000));
    // Growth allocates the needed length, here 1000 bytes plus the terminator, and 66560 spare
    // bytes, so following small inserts need no new allocation.
    EXPECT_EQ(ds.GetMaxBufferLen(), 1001u + 66560);
    ASSERT_TRUE(ds.EnsureBuffer(1000000));
    EXPECT_EQ(ds.GetMaxBufferLen(), 1000000u + 66560);
    // Growing must carry the written content over to the larger buffer.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ds.GetBuffer()), ds.GetUsedBufferLenNoNil()), chunk);
    EXPECT_TRUE(ds.EnsureBuffer(1000000));
    // One mebibyte is 1048576. Asking for 1000000 passes although the buffer then has 1066560
    // bytes, while 1066000 is refused although it is below that size.
    EXPECT_FALSE(ds.EnsureBuffer(1066000));
    EXPECT_TRUE(trace.Contains("CIXCommon::EnsureBuffer:数据太大"));
    const std::string big(1066000, 'z');
    EXPECT_FALSE(ds.InsertToBuffer(0, reinterpret_cast<const unsigned char*>(big.data()), 1066000));
    EXPECT_EQ(ds.GetFatalError(), 1u);
    EXPECT_EQ(ds.GetUsedBufferLenNoNil(), 1000u); // what was written stays
}

TEST(IxDatasetBuffer, FixedBufferRestorePointsAndModes)
{
    std::vector<unsigned char> buffer(2000);
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(ds.CreateStructToNodeWrite("F", buffer.data(), 2000));
    EXPECT_EQ(ds.GetPkgOpt(), 0x912u);
    ASSERT_TRUE(ds.InitBuffer());
    const std::string chunk(500, 'y');
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
    ASSERT_TRUE(ds.InsertToBuffer(0, bytes, 500));
    // Without an error the call commits and keeps the content. After an error it cuts back to the
    // given point, so a caller takes a point before each unit it may have to drop.
    EXPECT_TRUE(ds.CommitOrRestore(ds.GetRestorePoint()));
    const unsigned int point = ds.GetRestorePoint();
    ASSERT_TRUE(ds.InsertToBuffer(500, bytes, 500));
    ASSERT_TRUE(ds.InsertToBuffer(1000, bytes, 500));
    // The overflow warning comes early: 1500 of 2000 bytes are used and no insert has failed yet.
    EXPECT_TRUE(ds.IsDueToOverflow());
    // 1500 + 500 would fill all 2000 bytes and leave none for the terminator.
    EXPECT_FALSE(ds.InsertToBuffer(1500, bytes, 500));
    EXPECT_EQ(ds.GetFatalError(), 1u);
    // While an error stands no restore point is given out, so an earlier point, here 500, has to
    // be used for the rollback.
    EXPECT_EQ(ds.GetRestorePoint(), IX_NOLINE);
    EXPECT_FALSE(ds.CommitOrRestore(point)); // drops what followed the point
    EXPECT_EQ(ds.GetFatalError(), 0u);
    EXPECT_EQ(ds.GetUsedBufferLenNoNil(), 500u);
    // The replacement is shorter than the range, so the content shrinks to 2 bytes and is
    // terminated again there.
    EXPECT_TRUE(ds.ReplaceToBuffer(0, 500, reinterpret_cast<const unsigned char*>("ab"), 2));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ds.GetBuffer())), "ab");
    EXPECT_FALSE(ds.InsertToBuffer(0, nullptr, 1));
    // A null source has its own error number, 603, apart from the 1 of an overflow.
    EXPECT_EQ(ds.GetFatalError(), 603u);
    ds.TruncateOnError();
    EXPECT_EQ(ds.GetFatalError(), 0u);

    ds.ModifyPkgOpt(0x902, 1);
    // 0x912 already contains 0x900, so the options stay 0x912.
    EXPECT_EQ(ds.GetPkgOpt(), 0x912u | 0x900u);
    CIXCommon modes(nullptr, static_cast<CWtCache*>(nullptr));
    modes.ModifyToDo(0x52, 0);
    EXPECT_EQ(modes.GetOpenMode(), 0x12u);

    // Node-write options follow the dictionary's format version.
    CIXDict v4;
    const tagFIELDINFO field = MakeField(1, "a");
    ASSERT_TRUE(v4.RegisterFieldInfos(&field, 1, false));
    const unsigned short ids[] = {1};
    ASSERT_TRUE(v4.RegisterStruct(20, ids, 1, false));
    CIXCommon withDict(&v4, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(withDict.CreateStructToNodeWrite(static_cast<unsigned short>(20), buffer.data(), 2000));
    EXPECT_EQ(withDict.GetPkgOpt(), 0x11u);
    EXPECT_EQ(withDict.GetFieldNum(), 1);
    // The format is looked up at each open, so the same dataset object changes from dictionary
    // form, 0x11, to self-describing form, 0x912.
    v4.m_wFormat = 2;
    ASSERT_TRUE(withDict.CreateStructToNodeWrite(static_cast<unsigned short>(20), buffer.data(), 2000));
    EXPECT_EQ(withDict.GetPkgOpt(), 0x912u);
}

TEST(IxDatasetBuffer, WriteOpenForgetsTheTrailerOfAnEarlierAnswer)
{
    std::string text = "IX,SPEC=802,STRUCT=T\r\n0||1|||\r\n1|\r\n";
    Opened o(text);
    ASSERT_TRUE(o.Node());
    EXPECT_EQ(o.ds.m_bAttachTrailer, 1);
    std::vector<unsigned char> buffer(256);
    ASSERT_TRUE(o.ds.CreateStructToNodeWrite("W", buffer.data(), 256));
    // The dataset object is reused with another buffer, so what was noted about the end of the
    // read text must not carry over to the text being written.
    EXPECT_EQ(o.ds.m_bAttachTrailer, 0);
}

TEST(IxDatasetOpen, ColumnsReadInAnyOrder)
{
    // Values come out the same whatever order the columns of a row are read in, with rows named by offset between
    // them, and a short row still ends where its line ends.
    const std::string text = kAnswer.substr(0, kAnswer.find("\r\n") + 2) + // the same header line
                             "0||3|||\r\n1,A|2,B|3,C|\r\na1|b1|c1|\r\na2|b2|\r\na3|b3|c3|\r\n";
    Opened o(text);
    ASSERT_TRUE(o.Node());
    ASSERT_EQ(o.ds.GetFieldNum(), 3);
    ASSERT_TRUE(o.ds.MoveToLine(1));
    const unsigned int first = o.ds.m_dwLineOffset;
    // Starting with the last column forces the next read to go backwards, and reading column 1
    // twice and then column 3 covers a repeat and a column past the end.
    EXPECT_EQ(o.Value(2), "c1");
    EXPECT_EQ(o.Value(0), "a1");
    EXPECT_EQ(o.Value(1), "b1");
    EXPECT_EQ(o.Value(1), "b1");
    EXPECT_EQ(o.Value(3), "<none>");
    EXPECT_EQ(o.Value(2), "c1");
    ASSERT_TRUE(o.ds.MoveNext());
    EXPECT_EQ(o.Value(0), "a2");
    EXPECT_EQ(o.Value(2), "<none>");
    EXPECT_EQ(o.Value(1), "b2");
    char value[8];
    // The offset selects the first row for this call alone: the next reads again answer from the
    // second row.
    ASSERT_NE(o.ds.GetItemValue(1, value, sizeof(value), false, first), nullptr); // another row by offset
    EXPECT_STREQ(value, "b1");
    EXPECT_EQ(o.ds.GetItemValue(2, value, sizeof(value)), nullptr);
    // A missing value returns null and also empties the output, so the "b1" of the previous call
    // does not linger.
    EXPECT_STREQ(value, "");
    ASSERT_NE(o.ds.GetItemValue(0, value, sizeof(value)), nullptr);
    EXPECT_STREQ(value, "a2");
    ASSERT_TRUE(o.ds.MoveNext());
    for (unsigned short c = 0; c < 3; ++c) {
        ASSERT_NE(o.ds.GetItemValue(c, value, sizeof(value)), nullptr);
        EXPECT_EQ(std::string(value), std::string(1, static_cast<char>('a' + c)) + "3");
    }

    // The same buffer opened again with other rows of the same length is read afresh.
    const std::string swapped = Replace(Replace(text, "a1|b1|c1|", "x1|y1|z1|"), "a3", "q3");
    // The new text goes into the same storage with the same length, so neither address nor size
    // reveals the change; opening again has to discard what was remembered about the old rows.
    std::copy(swapped.begin(), swapped.end(), o.bytes.begin());
    ASSERT_TRUE(o.Node());
    ASSERT_TRUE(o.ds.MoveToLine(1));
    EXPECT_EQ(o.Value(1), "y1");
    EXPECT_EQ(o.Value(2), "z1");
}
