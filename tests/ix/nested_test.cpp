/*
 * Exercises datasets that hold, cut up or join other datasets. The nesting tests write an inner
 * text, open it through a reader, store that reader's dataset in an outer request or answer, then
 * reopen the copy and compare it with the inner text. The matrix test cuts rows into a table of
 * strings, and the merge test joins pages in one target buffer whose used length is carried from
 * call to call. Refusals are checked through a TraceCapture created before the call it observes.
 */
#include "ix/IxDatasetFixtures.h"
#include "ix/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A nested request text with two keyed columns and two rows.
std::string InnerText()
{
    IxRequestWriter inner;
    // The writer's buffer is laid out again for structure 77. The names option is settled before
    // InitBuffer because the tests later search the reopened copy by key, so the text has to carry
    // the keys.
    EXPECT_TRUE(inner.ds.CreateStructToNodeWrite(static_cast<unsigned short>(77), inner.buffer.data(), 4096) &&
                inner.ds.ModifyPkgOpt(IXPKGOPT_FIELDNAMES, 0) && inner.ds.InitBuffer());
    // Setting a value under a new key also adds its column, so the first pass creates both columns
    // and the second reuses them. The bar in k|1 sends the key itself through escaping.
    for (const char* value : {"r1", "r2"}) {
        EXPECT_TRUE(inner.ds.SetItemValue("k|1", value));
        EXPECT_TRUE(inner.ds.SetItemLongValue("k2", 5));
        EXPECT_TRUE(inner.ds.AddEOL());
    }
    EXPECT_TRUE(inner.ds.SetEOR());
    return TextOf(inner.ds);
}

} // namespace

TEST(IxNested, StoredByTripleAndOpenedAgain)
{
    const std::string innerText = InnerText();
    IxReader source(innerText);
    ASSERT_TRUE(source.Open(77));

    // The same round trip runs once untouched and once with a field list that contradicts the
    // stored text.
    for (bool spoilIds : {false, true}) {
        IxRequestWriter outer;
        // One call fills three columns: 1240 gets the structure number, 1241 the field IDs and
        // 1242 the text.
        ASSERT_TRUE(outer.ds.SetItemIXCommonValue(static_cast<unsigned short>(1242), &source.ds));
        if (spoilIds) {
            // Taken as 16-bit numbers with the low byte first, these are 1 and 3, while the inner
            // columns are numbered 1 and 2. Setting 1241 before AddEOL replaces the list in the
            // same row.
            const unsigned char ids[] = {1, 0, 3, 0};
            ASSERT_TRUE(outer.ds.SetItemBinaryValue(static_cast<unsigned short>(1241), ids, 4, false, true));
        }
        ASSERT_TRUE(outer.ds.AddEOL());
        ASSERT_TRUE(outer.ds.SetEOR());

        IxReader reader(TextOf(outer.ds));
        ASSERT_TRUE(reader.Open());
        EXPECT_EQ(reader.ds.GetItemLongValueFromID(1240), 77);
        CIXCommon nested(nullptr, static_cast<CWtCache*>(nullptr));
        TraceCapture trace;
        // ID 0 and structure 0 name no column, so the three parts are taken from 1240 to 1242.
        const bool opened = reader.ds.GetItemIXCommonValueFromID(0, 0, false, &nested);
        if (spoilIds) {
            EXPECT_FALSE(opened);
            EXPECT_TRUE(trace.Contains("CIXCommon::GetItemIXCommonValue:子数据集字段序列冲突"));
            // A refused open leaves no buffer behind, so this pass has nothing to free.
            EXPECT_EQ(nested.GetBuffer(), nullptr);
            continue;
        }
        ASSERT_TRUE(opened) << trace.Text();
        EXPECT_STREQ(nested.GetStructName(), "77");
        ASSERT_EQ(nested.GetFieldNum(), 2);
        EXPECT_STREQ(nested.GetFieldKeyAt(0), "k|1");
        EXPECT_EQ(TextOf(nested), innerText);
        char value[8];
        EXPECT_STREQ(nested.GetItemValueFromKey("k|1", value, sizeof(value)), "r1");
        ASSERT_TRUE(nested.MoveNext());
        EXPECT_STREQ(nested.GetItemValueFromKey("k|1", value, sizeof(value)), "r2");
        // Freeing puts the dataset back to an empty state: no buffer and an empty structure name.
        CIXCommon::FreeIXCommonValue(&nested);
        EXPECT_EQ(nested.GetBuffer(), nullptr);
        EXPECT_STREQ(nested.GetStructName(), "");
    }
}

TEST(IxNested, AnswersCarryTriplesAndTooLongTextsAreRefused)
{
    const std::string innerText = InnerText();
    IxReader source(innerText);
    ASSERT_TRUE(source.Open(77));
    std::vector<unsigned char> buffer(4096);
    CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(answer.CreateStructToHostWrite("A", buffer.data(), 4096, 0xA02, false));
    ASSERT_TRUE(answer.InitBuffer());
    // Columns of an answer are filled in the order they are added, so the three parts must stand
    // together and in this order, with 9 behind them.
    for (unsigned short id : {1240, 1241, 1242, 9}) {
        tagFIELDINFO info = MakeField(id, "n");
        ASSERT_TRUE(answer.AddField(&info, nullptr, 0));
    }
    // The flag picks the form: false fills the three columns 1240 to 1242, true fills the single
    // column 9 with the text.
    ASSERT_TRUE(answer.AddItemIXCommonValue(&source.ds, false));
    ASSERT_TRUE(answer.AddItemIXCommonValue(&source.ds, true));
    ASSERT_TRUE(answer.AddEOL());
    ASSERT_TRUE(answer.SetReturn(0, nullptr, 1));

    IxReader reader(TextOf(answer));
    ASSERT_TRUE(reader.Open());
    CIXCommon byTriple(nullptr, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(reader.ds.GetItemIXCommonValue(0xFFFF, 0, false, &byTriple));
    EXPECT_EQ(TextOf(byTriple), innerText);
    CIXCommon byColumn(nullptr, static_cast<CWtCache*>(nullptr));
    // A single column is opened with a structure number from the caller, here 77, since it is read
    // without the help of 1240.
    ASSERT_TRUE(reader.ds.GetItemIXCommonValueFromID(9, 77, false, &byColumn));
    EXPECT_EQ(byColumn.GetFieldNum(), 2);
    // Reopening the nested dataset replaces its copy without leaking it.
    ASSERT_TRUE(reader.ds.GetItemIXCommonValueFromID(9, 77, false, &byColumn));

    // 65535 is the largest 16-bit length. CreateStructNaked accepts the bytes although they hold
    // no header, so the refusal below comes from storing them.
    std::vector<unsigned char> huge(65535, 'h');
    CIXCommon big(nullptr, static_cast<CWtCache*>(nullptr));
    ASSERT_TRUE(big.CreateStructNaked(huge.data(), 65535));
    TraceCapture trace;
    IxRequestWriter outer;
    EXPECT_FALSE(outer.ds.SetItemIXCommonValue(static_cast<unsigned short>(1242), &big));
    EXPECT_EQ(outer.ds.GetFatalError(), 6u);
    EXPECT_TRUE(trace.Contains("CIXCommon::SetItemIXCommonValue:数据太大"));
}

TEST(IxMatrix, RowsAreCutIntoATable)
{
    IxReader r("IX,SPEC=786,STRUCT=M\r\n1|2|\r\na|b|\r\nc|d|\r\n");
    ASSERT_TRUE(r.Open());
    ASSERT_TRUE(r.ds.ConvertMatrix());
    ASSERT_EQ(r.ds.m_dwMatrixRows, 2u);
    ASSERT_EQ(r.ds.m_dwMatrixCols, 2u);
    std::vector<std::string> values;
    // The table is flat and runs row by row: row 1, column 0 is at 1 * 2 + 0 = 2 and holds c.
    for (int i = 0; i < 4; ++i)
        values.push_back(r.ds.m_pMatrix[i] ? r.ds.m_pMatrix[i] : "<null>");
    EXPECT_EQ(values, (std::vector<std::string>{"a", "b", "c", "d"}));
    char** first = r.ds.m_pMatrix;
    TraceCapture trace;
    EXPECT_FALSE(r.ds.ConvertMatrix()); // the rows are cut already
    // The refused second call must keep the existing table, since callers may still hold pointers
    // into it.
    EXPECT_EQ(r.ds.m_pMatrix, first);

    IxReader noRows("IX,SPEC=786,STRUCT=M\r\n1|\r\n");
    ASSERT_TRUE(noRows.Open());
    EXPECT_FALSE(noRows.ds.ConvertMatrix());
    EXPECT_TRUE(trace.Contains("CIXCommon::ConvertMatrix:数据行数为0"));
}

TEST(IxMerge, PagesAppendTheirBodiesAndAttachments)
{
    // The reader is returned on the heap because its dataset works on the reader's own bytes,
    // which must stay put for as long as the page is used.
    auto page = [](const std::string& text) {
        auto reader = std::make_unique<IxReader>(text);
        EXPECT_TRUE(reader->ds.CreateStructNaked(reader->bytes.data(), static_cast<unsigned>(reader->bytes.size())));
        return reader;
    };
    std::vector<unsigned char> target(256, 0xEE);
    unsigned int length = 0;
    auto first = page("0||1||P2|\r\nrow1|\r\n");
    // The page has 18 characters; 2 for a line end that may have to be added and 1 for the zero
    // make 21.
    ASSERT_EQ(first->ds.CalcLengthToMerge(0), 21u);
    ASSERT_TRUE(first->ds.MergeTo(target.data(), 256, length));
    // The page already ends in a line end, so only the zero is added: 18 + 1 = 19.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target.data()), length), std::string("0||1||P2|\r\nrow1|\r\n\0", 19));
    auto second = page("0||1|||\r\nrow2|");
    // The new page's return line replaces the old one, which is two characters longer, so row1
    // moves forward. The line end missing after row2 is added: 9 + 7 + 7 + 1 = 24.
    ASSERT_TRUE(second->ds.MergeTo(target.data(), 256, length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target.data()), length),
              std::string("0||1|||\r\nrow1|\r\nrow2|\r\n\0", 24));

    // Attachments are joined behind the bodies with their summed length.
    std::vector<unsigned char> joined(256);
    unsigned int joinedLength = 0;
    // Builds the trailer by hand: a zero, the attachment, its length in four bytes and the closing
    // 0x0C.
    auto withAttach = [&](const std::string& rows, const std::string& attach) {
        std::string text = rows + '\0' + attach;
        const uint32_t n = static_cast<uint32_t>(attach.size());
        text.append(reinterpret_cast<const char*>(&n), 4);
        return page(text + '\x0C');
    };
    // The temporary page lives until the end of the full expression, long enough for MergeTo to
    // copy from it.
    ASSERT_TRUE(withAttach("0||1|||\r\na|\r\n", "xy")->ds.MergeTo(joined.data(), 256, joinedLength));
    ASSERT_TRUE(withAttach("0||1|||\r\nb|\r\n", "z")->ds.MergeTo(joined.data(), 256, joinedLength));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(joined.data()), joinedLength),
              std::string("0||1|||\r\na|\r\nb|\r\n\0xyz\x03\0\0\0\x0C\0", 27));

    // A trailer whose length lies is no trailer: its bytes stay in the body.
    std::vector<unsigned char> plain(256);
    unsigned int plainLength = 0;
    // The length bytes F4 01 00 00 say 500, but only the single byte q stands before them.
    std::string lying = std::string("0||1|||\r\nc|\r\n") + '\0' + "q" + std::string("\xF4\x01\0\0\x0C", 5);
    ASSERT_TRUE(page(lying)->ds.MergeTo(plain.data(), 256, plainLength));
    EXPECT_EQ(plainLength, lying.size() + 2 + 1); // the added line end and the zero

    TraceCapture trace;
    unsigned int small = 0;
    EXPECT_FALSE(page("0||1|||\r\nrow|\r\n")->ds.MergeTo(target.data(), 5, small));
    EXPECT_TRUE(trace.Contains("CIXCommon::MergeTo:合并的数据集太大"));
    // The four bytes already in the target are abc and a zero. Without a line end there is no
    // return line to replace, so the merge is refused.
    unsigned int broken = 4;
    unsigned char noLineEnd[] = "abc";
    EXPECT_FALSE(first->ds.MergeTo(noLineEnd, 4, broken));
    EXPECT_TRUE(trace.Contains("CIXCommon::MergeTo:原数据集存在问题"));
}
