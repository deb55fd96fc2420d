/*
 * Checks the packed binary form of a dictionary, together with the mapper and extension rules that
 * travel in it. A shared filler builds a source dictionary, which is exported to a byte buffer,
 * imported into an empty second one and compared; damaged input is put together value by value
 * instead. Successful calls are judged by their byte counts and content, failed ones by the traced
 * message, so changing a message text breaks tests here. The last two tests need no buffer and
 * work on a dictionary directly, where mapping must be switched on before mapped entries count.
 */
#include "ix/CIXDict.h"
#include "ix/IxDictFixtures.h"
#include "ix/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds packed bytes little-endian.
struct Bytes {
    std::vector<uint8_t> data;
    // The low byte goes first, so 0x0102 becomes 02 01; the explicit shifts keep this independent
    // of the host's byte order.
    Bytes& u16(uint16_t v)
    {
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    // The low half goes first, so 0xCAFEBABE is stored as BE BA FE CA.
    Bytes& u32(uint32_t v)
    {
        u16(static_cast<uint16_t>(v));
        return u16(static_cast<uint16_t>(v >> 16));
    }
    // Copies the record as it lies in memory, so these buffers are right only while the packed
    // form uses the same layout as the struct.
    Bytes& field(const tagFIELDINFO& f)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&f);
        data.insert(data.end(), p, p + sizeof(f));
        return *this;
    }
};

// Compares raw bytes, so whatever stands behind the end of a name counts as well; two records with
// equal text but different leftovers are not the same.
bool SameRecord(const tagFIELDINFO& a, const tagFIELDINFO& b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

// A dictionary with common and structure fields, structures, a stamp, a mapper and an extension block.
void Fill(CIXDict& dict, int extraFields)
{
    dict.m_wVersion = 0x1234;
    dict.m_wBuildNo = 0x5678;
    dict.m_dwReserved = 0xCAFEBABE;
    for (int i = 0; i < 32; ++i)
        dict.m_abExtension[i] = static_cast<uint8_t>(i + 1);
    // In ascending key order, the order an import of more than 100 records gives back.
    std::vector<tagFIELDINFO> fields = {MakeField(1, "one"), MakeField(2, "two")};
    // These ids start at 2000, above the common fields 1 and 2 and before the structure-owned
    // ones, which keeps the whole list ascending by structure and field id.
    std::vector<tagFIELDINFO> more = MakeFields(2000, extraFields);
    fields.insert(fields.end(), more.begin(), more.end());
    // Field id 2 now exists twice, as a common field and as one owned by structure 10. The pair
    // shows whether code looks at the structure id or at the field id alone.
    fields.push_back(MakeField(2, "own two", 10));
    fields.push_back(MakeField(3, "only own", 11));
    // Fields must be registered before the structures, whose references are checked against them.
    // A failed assertion leaves just this helper, and the calling test runs on with a partly
    // filled dictionary.
    ASSERT_TRUE(dict.RegisterFieldInfos(fields.data(), static_cast<int>(fields.size()), false));
    tagFIELDREF ten[] = {{0, 1, 0}, {10, 2, 5}};
    tagFIELDREF eleven[] = {{11, 3, 0}};
    ASSERT_TRUE(dict.RegisterStructAndFields(10, ten, 2, false));
    ASSERT_TRUE(dict.RegisterStructAndFields(11, eleven, 1, false));
    // Shares structure 10 and field 2 with "own two" above, so a mapped lookup must give "renamed"
    // where a built-in one gives "own two".
    tagFIELDINFO mapped = MakeField(2, "renamed", 10);
    dict.AppendMappedFieldInfo(&mapped);
    // The two arrays run in parallel: field 2 comes from position 1 of structure 10 and field 1
    // from position 0, which swaps its two columns.
    unsigned short ids[] = {2, 1};
    unsigned short idx[] = {1, 0};
    dict.AppendMappedStructInfo(10, ids, idx, 2);
    // The 2 and the 1 agree with the two field ids and the one override record appended next;
    // these counts must follow any change to those lists.
    dict.m_aExtStructs.Append(tagEXTSTRUCT{10, 0, 2, 0, 1, 0});
    dict.m_aExtFieldIDs.Append(2);
    dict.m_aExtFieldIDs.Append(1);
    dict.m_aExtFieldInfos.Append(MakeField(1, "override"));
}

} // namespace

// Runs below and above the limit of 100 records, because import treats larger lists differently. A
// second export of the copy must then give the same bytes as the first.
TEST(IxDictPacked, Version4RoundTripKeepsEverything)
{
    for (int extra : {0, 146}) { // 4 and 150 fields
        CIXDict source;
        Fill(source, extra);
        std::vector<uint8_t> buffer(64 * 1024);
        unsigned int written = 0;
        ASSERT_TRUE(source.ExportToBuf(buffer.data(), static_cast<unsigned>(buffer.size()), 4, 0, written));

        CIXDict copy;
        unsigned int taken = 0;
        // Passes the written length and not the buffer's size, so the import must manage with
        // exactly the bytes that export reported.
        ASSERT_TRUE(copy.ImportFromBuf(buffer.data(), written, false, 0, taken));
        EXPECT_EQ(taken, written);
        ASSERT_EQ(copy.m_aFieldInfos.m_nCount, source.m_aFieldInfos.m_nCount);
        for (int i = 0; i < source.m_aFieldInfos.m_nCount; ++i)
            EXPECT_TRUE(SameRecord(copy.m_aFieldInfos[i], source.m_aFieldInfos[i])) << i;
        ASSERT_EQ(copy.m_aStructInfos.m_nCount, 2);
        // The unary plus passes a promoted copy, since the macro binds its arguments by reference
        // and would otherwise bind to the member itself.
        EXPECT_EQ(+copy.FindBuildinStructInfo(10)->m_pFieldRefs[1].AliasID, 5);
        EXPECT_EQ(copy.m_wFormat, 4);
        EXPECT_EQ(copy.m_wVersion, 0x1234);
        EXPECT_EQ(copy.m_wBuildNo, 0x5678);
        EXPECT_EQ(copy.m_dwReserved, 0xCAFEBABEu);
        EXPECT_EQ(memcmp(copy.m_abExtension, source.m_abExtension, 32), 0);
        // The source never had mapping switched on, so it is the import of mapper content that
        // sets this flag.
        EXPECT_TRUE(copy.m_bMapping);
        ASSERT_NE(copy.GetMappedFieldInfo(10, 2), nullptr);
        EXPECT_STREQ(copy.GetMappedFieldInfo(10, 2)->FieldName, "renamed");
        ASSERT_EQ(copy.m_aExtStructs.m_nCount, 1);
        EXPECT_EQ(copy.m_aExtFieldIDs.m_nCount, 2);
        EXPECT_STREQ(copy.m_aExtFieldInfos[0].FieldName, "override");

        // Equal bytes also cover parts not compared one by one above, such as the mapped structure
        // list.
        std::vector<uint8_t> again(buffer.size());
        unsigned int againWritten = 0;
        ASSERT_TRUE(copy.ExportToBuf(again.data(), static_cast<unsigned>(again.size()), 4, 0, againWritten));
        EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.begin() + againWritten),
                  std::vector<uint8_t>(buffer.begin(), buffer.begin() + written));
    }
}

// Format 3 keeps the common fields alone. Formats 1 and 0 turn structure-owned fields into common
// ones: field 3 of structure 11 appears as a common field, while "own two" gives way because
// common field 2 already exists. Of these three formats, only 0 brings the structures back.
TEST(IxDictPacked, OlderVersionsFlattenOrDropStructureFields)
{
    CIXDict source;
    Fill(source, 0);
    struct Case {
        uint16_t format;
        std::vector<std::pair<uint16_t, std::string>> fields; // read back as common fields
        int structs;
    } cases[] = {
        {3, {{1, "one"}, {2, "two"}}, 0},
        {1, {{1, "one"}, {2, "two"}, {3, "only own"}}, 0},
        {0, {{1, "one"}, {2, "two"}, {3, "only own"}}, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(4096);
        unsigned int written = 0;
        ASSERT_TRUE(source.ExportToBuf(buffer.data(), 4096, c.format, 0, written));
        CIXDict copy;
        unsigned int taken = 0;
        // Format 0 is written without a header, so the reader has to be told; the format cannot be
        // found from the bytes.
        ASSERT_TRUE(copy.ImportFromBuf(buffer.data(), written, c.format == 0, 0, taken)) << c.format;
        ASSERT_EQ(copy.m_aFieldInfos.m_nCount, static_cast<int>(c.fields.size())) << c.format;
        for (size_t i = 0; i < c.fields.size(); ++i) {
            EXPECT_EQ(+copy.m_aFieldInfos[static_cast<int>(i)].StructID, 0);
            EXPECT_EQ(+copy.m_aFieldInfos[static_cast<int>(i)].FieldID, c.fields[i].first);
            EXPECT_EQ(std::string(copy.m_aFieldInfos[static_cast<int>(i)].FieldName), c.fields[i].second);
        }
        EXPECT_EQ(copy.m_aStructInfos.m_nCount, c.structs);
        if (c.format < 3) {
            EXPECT_EQ(written - taken, 32u) << c.format; // the extension block is left untaken
            EXPECT_EQ(copy.m_aExtStructs.m_nCount, 0);
        } else {
            EXPECT_EQ(taken, written);
        }
    }
    // A version-0 structure carries field ids only.
    std::vector<uint8_t> buffer(4096);
    unsigned int written = 0;
    ASSERT_TRUE(source.ExportToBuf(buffer.data(), 4096, 0, 0, written));
    CIXDict copy;
    ASSERT_TRUE(copy.ImportFromBuf(buffer.data(), written, true, 0));
    // The reference {10, 2, 5} comes back pointing to common field 2, so the structure now means
    // "two" and no longer its own "own two".
    EXPECT_EQ(+copy.FindBuildinStructInfo(10)->m_pFieldRefs[1].StructID, 0);
    EXPECT_EQ(+copy.FindBuildinStructInfo(10)->m_pFieldRefs[1].FieldID, 2);
}

// Each row cuts or bends the layout at another point. With a header the order is format, field
// count, records, structure count, structures; without one it starts at the field count. Four zero
// bytes are thus a complete headless dictionary, and two lack the structure count. A single byte
// with a header is accepted with nothing taken.
TEST(IxDictPacked, ShortAndDamagedBuffers)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool headless;
        bool ok;
        unsigned taken;
        const char* message;
    } cases[] = {
        {"headless four zeros", {0, 0, 0, 0}, true, true, 4, ""},
        {"headless two zeros", {0, 0}, true, false, 0, "CIXDict::ImportFromBuf:缓冲区不足"},
        {"header one byte", {4}, false, true, 0, ""},
        {"headless one byte", {0}, true, false, 0, "CIXDict::ImportFromBuf:缓冲区不足"},
        {"version 2: stamp after fields", Bytes().u16(2).u16(0).u16(0x0102).u16(0x0304).data, false, true, 8, ""},
        {"ends after reserved", Bytes().u16(4).u16(0).u16(0).u16(1).u16(2).u32(3).data, false, false, 0,
         "CIXDict::ImportFromBuf:数据映射表导入失败"},
        {"field count beyond the buffer", Bytes().u16(4).u16(2).field(MakeField(1, "a")).data, false, false, 0,
         "CIXDict::ImportFromBuf:缓冲区不足"},
        {"structure beyond the buffer", Bytes().u16(4).u16(0).u16(1).u16(50).u16(4).data, false, false, 0,
         "CIXDict::ImportFromBuf:缓冲区不足"},
        {"mapper count beyond the buffer", Bytes().u16(4).u16(0).u16(0).u16(1).u16(2).u32(3).u16(9).data, false,
         false, 0, "CIXDict::ImportMapperAndGetUsed:缓冲区不足"},
        {"duplicate records with header",
         Bytes().u16(4).u16(2).field(MakeField(1, "a")).field(MakeField(1, "b")).data, false, false, 0,
         "CIXDict::ImportFromBuf:导入字段表失败"},
        {"empty", {}, false, false, 0, "CIXDict::ImportFromBuf:缓冲区参数无效"},
    };
    for (const Case& c : cases) {
        CIXDict dict;
        TraceCapture trace;
        // Starts at a value no row expects, so a successful import that forgets to set the count
        // is noticed.
        unsigned int taken = 99;
        std::vector<uint8_t> bytes = c.bytes;
        // The empty row passes a null pointer with length 0, which gives the invalid-parameter
        // message and not the one for too little data.
        EXPECT_EQ(dict.ImportFromBuf(bytes.empty() ? nullptr : bytes.data(), static_cast<unsigned>(bytes.size()),
                                     c.headless, 0, taken),
                  c.ok)
            << c.name;
        if (c.ok) {
            EXPECT_EQ(taken, c.taken) << c.name;
        } else {
            EXPECT_TRUE(trace.Contains(c.message)) << c.name << ": " << trace.Text();
        }
    }
    CIXDict stamped;
    std::vector<uint8_t> v2 = Bytes().u16(2).u16(0).u16(0x0102).u16(0x0304).data;
    ASSERT_TRUE(stamped.ImportFromBuf(v2.data(), static_cast<unsigned>(v2.size()), false, 0));
    EXPECT_EQ(stamped.m_wVersion, 0x0102);
    EXPECT_EQ(stamped.m_wBuildNo, 0x0304);

    // Duplicates in a headerless buffer: the later record wins.
    std::vector<uint8_t> dup = Bytes().u16(2).field(MakeField(1, "a")).field(MakeField(1, "b")).u16(0).data;
    CIXDict headless;
    // The same two records are refused above when a header precedes them; just the headless form
    // accepts duplicates.
    ASSERT_TRUE(headless.ImportFromBuf(dup.data(), static_cast<unsigned>(dup.size()), true, 0));
    ASSERT_EQ(headless.m_aFieldInfos.m_nCount, 1);
    EXPECT_STREQ(headless.m_aFieldInfos[0].FieldName, "b");
}

TEST(IxDictPacked, ExportRefusesSmallBuffers)
{
    CIXDict source;
    Fill(source, 0);
    std::vector<uint8_t> buffer(4096);
    unsigned int written = 0;
    ASSERT_TRUE(source.ExportToBuf(buffer.data(), 4096, 4, 0, written));
    // The capacities run out at different depths of the output, from the first value to the very
    // last byte. The count must drop from 7 to 0 on failure, so a caller cannot mistake it for a
    // partial result.
    for (unsigned capacity : {1u, 40u, written - 33, written - 1}) {
        TraceCapture trace;
        unsigned int used = 7;
        EXPECT_FALSE(source.ExportToBuf(buffer.data(), capacity, 4, 0, used)) << capacity;
        EXPECT_EQ(used, 0u);
        EXPECT_TRUE(trace.Contains("CIXDict::ExportToBuf:")) << capacity;
    }
    TraceCapture trace;
    EXPECT_FALSE(source.ExportToBuf(nullptr, 10, 4, 0, written));
    EXPECT_TRUE(trace.Contains("CIXDict::ExportToBuf:缓冲区参数无效"));
}

// Covers the mapping switch, a mapped structure with no fields, the capacity check, and the
// reordering done by extension entries.
TEST(IxDictMapper, StructureListsAndExtensibleRules)
{
    CIXDict dict;
    const tagFIELDINFO fields[] = {MakeField(1, "a"), MakeField(3, "c"), MakeField(5, "e"), MakeField(7, "g")};
    ASSERT_TRUE(dict.RegisterFieldInfos(fields, 4, false));
    const unsigned short ids[] = {1, 3, 5, 7};
    ASSERT_TRUE(dict.RegisterStruct(20, ids, 4, false));
    unsigned short none[1] = {};
    dict.AppendMappedStructInfo(22, none, none, 0);

    tagFIELDREF refs[128];
    unsigned short idxs[128];
    unsigned short count = 0;
    TraceCapture trace;
    EXPECT_FALSE(dict.MapMappedStructInfo(22, 128, refs, idxs, count));
    EXPECT_TRUE(trace.Contains("CIXDict::MapMappedStructInfo:当前字典禁止映射"));
    dict.m_bMapping = 1;
    EXPECT_TRUE(dict.MapMappedStructInfo(22, 128, refs, idxs, count));
    EXPECT_EQ(count, 0);
    // With mapping asked for, the mapped list is tried first and the built-in one next, so an
    // unknown structure leaves both messages.
    EXPECT_FALSE(dict.GetStructInfoWithMap(99, 128, refs, idxs, count, true));
    EXPECT_TRUE(trace.Contains("CIXDict::MapMappedStructInfo:结构未定义映射"));
    EXPECT_TRUE(trace.Contains("CIXDict::GetStructInfoWithMap:结构定义不存在"));
    // Structure 20 has four fields and there is room for three, so the call fails and does not
    // shorten the list.
    EXPECT_FALSE(dict.GetStructInfoWithMap(20, 3, refs, idxs, count, false));
    EXPECT_TRUE(trace.Contains("CIXDict::GetStructInfoWithMap:字段数太多"));

    dict.m_aExtStructs.Append(tagEXTSTRUCT{20, 0, 2, 0, 1, 0});
    dict.m_aExtFieldIDs.Append(5);
    dict.m_aExtFieldIDs.Append(3);
    dict.m_aExtFieldInfos.Append(MakeField(3, "override"));
    for (uint8_t hide : {0, 1}) {
        dict.m_aExtStructs[0].m_bHideOther = hide;
        // Fetched anew in each pass, because the remap below rewrites the references, positions
        // and count in place.
        ASSERT_TRUE(dict.GetStructInfoWithMap(20, 128, refs, idxs, count, false));
        tagFIELDINFO infos[128];
        for (int i = 0; i < 4; ++i)
            infos[i] = fields[i];
        ASSERT_TRUE(dict.RemapStructInfo(20, 128, refs, idxs, infos, count));
        std::vector<uint16_t> order;
        for (int i = 0; i < count; ++i)
            order.push_back(static_cast<uint16_t>(refs[i].FieldID));
        // The listed ids 5 and 3 come first; the others follow in their old order unless hidden.
        // Position 2 is where field 5 stood in 1, 3, 5, 7, and its record moves along with it.
        EXPECT_EQ(order, hide ? std::vector<uint16_t>({5, 3}) : std::vector<uint16_t>({5, 3, 1, 7}));
        EXPECT_EQ(idxs[0], 2);
        EXPECT_STREQ(infos[0].FieldName, "e");
        EXPECT_STREQ(infos[1].FieldName, "override");
    }
    struct Bad {
        uint32_t seqStart, seqNum;
        // The limits are 128 fields and the length of the id list: start 1 with 2 ids would end at
        // 3, but the list holds 2.
        const char* message;
    } bad[] = {{0, 0, "字段数为0"}, {0, 129, "字段数过多"}, {1, 2, "字段总数过多"}};
    for (const Bad& b : bad) {
        dict.m_aExtStructs[0].m_dwSeqStart = b.seqStart;
        dict.m_aExtStructs[0].m_dwSeqNum = b.seqNum;
        ASSERT_TRUE(dict.GetStructInfoWithMap(20, 128, refs, idxs, count, false));
        TraceCapture inner;
        EXPECT_FALSE(dict.RemapMappedStructInfo(20, 128, refs, idxs, nullptr, count));
        EXPECT_TRUE(inner.Contains(std::string("CIXDict::RemapMappedStructInfo:") + b.message)) << b.message;
    }
}

// Both records have the same key, so the name tells which list answered. The mapped one wins only
// if the switch is on and the caller also asks for mapping.
TEST(IxDictMapper, MappedRecordsStandBeforeBuiltInOnes)
{
    CIXDict dict;
    const tagFIELDINFO field = MakeField(1, "built in", 20);
    ASSERT_TRUE(dict.RegisterFieldInfos(&field, 1, false));
    tagFIELDINFO mapped = MakeField(1, "mapped", 20);
    dict.AppendMappedFieldInfo(&mapped);
    EXPECT_STREQ(dict.GetFieldInfoWithMap(20, 1, true)->FieldName, "built in"); // mapping off
    dict.m_bMapping = 1;
    EXPECT_STREQ(dict.GetFieldInfoWithMap(20, 1, true)->FieldName, "mapped");
    EXPECT_STREQ(dict.GetFieldInfoWithMap(20, 1, false)->FieldName, "built in");
    EXPECT_EQ(dict.GetFieldInfoWithMap(21, 1, true), nullptr);
    dict.ResetMapperContent();
    EXPECT_EQ(dict.GetMappedFieldInfo(20, 1), nullptr);
    // Reset empties the mapper lists but leaves the switch on; lookups then find no mapped record.
    EXPECT_TRUE(dict.m_bMapping);
}
