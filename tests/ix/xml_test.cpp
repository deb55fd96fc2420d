/*
 * Covers the small XML parser and the two dictionary loaders built on it. The parser tests load
 * texts from memory and walk the node tree by sibling, attribute and path. The dictionary tests
 * import fields and paired request and response structures from files, then check version words
 * and the message traced for each refusal. The mapper test registers fields and structures first,
 * because a loaded mapper derives its fields from them and changes the order in which a
 * structure's columns are listed.
 */
#include "ix/CIXMiniXml.h"
#include "ix/IxDictFixtures.h"
#include "ix/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Data(const char* name)
{
    return std::string(IX_TEST_DATA) + "/" + name;
}

bool Parses(const std::string& text)
{
    // Each text gets its own parser, so no result depends on an earlier load.
    CIXMiniXml xml;
    return xml.LoadXml(text.data(), static_cast<int>(text.size()));
}

} // namespace

TEST(IxMiniXml, ParsesDeclarationAttributesAndChildren)
{
    const std::string text =
        "<?xml version=\"1.0\"?>\n<Root a='x y' b=\"2\"><empty/>  some text  </ROOT>";
    CIXMiniXml xml;
    ASSERT_TRUE(xml.LoadXml(text.data(), static_cast<int>(text.size())));
    // A null parent asks for the first node at the top level, which is the declaration and not the
    // root element.
    tagTXMLNODE* declaration = xml.GetFirstChildXmlNode(nullptr);
    ASSERT_NE(declaration, nullptr);
    EXPECT_EQ(declaration->m_nKind, TXML_DECLARATION);
    EXPECT_STREQ(xml.GetXmlAttribValue(declaration, "VERSION"), "1.0");
    tagTXMLNODE* root = xml.FindXmlWithPath("root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_nKind, TXML_ELEMENT);
    EXPECT_STREQ(xml.GetXmlAttribValue(root, "a"), "x y");
    EXPECT_STREQ(xml.GetXmlAttribValue(root, "B"), "2");
    // Two attributes were given, so stepping twice from the first runs off the end and yields
    // null.
    EXPECT_EQ(xml.GetNextXmlAttrib(xml.GetNextXmlAttrib(xml.GetFirstXmlAttrib(root))), nullptr);
    tagTXMLNODE* empty = xml.GetFirstChildXmlNode(root);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->m_nKind, TXML_EMPTY);
    tagTXMLNODE* text2 = xml.GetNextXmlNode(empty);
    ASSERT_NE(text2, nullptr);
    EXPECT_EQ(text2->m_nKind, TXML_TEXT);
    // The text of a text node is kept in its name member, with the spaces on both sides removed.
    EXPECT_STREQ(text2->m_lpszName, "some text");
    EXPECT_EQ(xml.GetNextXmlNode(text2), nullptr);
    EXPECT_EQ(xml.GetXmlValueWithPath("root"), nullptr); // its first child is not text

    const std::string nested = "<a><b>value</b></a>";
    // The same parser is loaded again, so node pointers from the first text are not used from here
    // on.
    ASSERT_TRUE(xml.LoadXml(nested.data(), static_cast<int>(nested.size())));
    // Leading and doubled slashes and spaces around a name make no difference to a path. A path of
    // slashes alone names nothing and finds nothing.
    for (const char* path : {"/a/b", "a/b ", "a//b", " /a/ b"})
        EXPECT_STREQ(xml.GetXmlValueWithPath(path), "value") << path;
    EXPECT_EQ(xml.FindXmlWithPath("a/c"), nullptr);
    EXPECT_EQ(xml.FindXmlWithPath("//"), nullptr);
    // An empty text is accepted and leaves a tree without nodes, so success alone does not mean
    // that there is a root.
    EXPECT_TRUE(xml.LoadXml("", 0));
    EXPECT_EQ(xml.GetFirstChildXmlNode(nullptr), nullptr);
}

TEST(IxMiniXml, RefusesMalformedTexts)
{
    const std::vector<std::string> bad = {
        "<a b=c/>",          // value without quotes
        "<a b \"c\"/>",      // attribute without '='
        "text<a/>",          // text at the top level
        "<a></b>",           // mismatched end tag
        "<a>",               // still open
        "<a>text",           // text running to the end
        "</a>",              // end tag without an open element
        "<a b='c/>",         // unclosed quote
        "<?x/>",             // a declaration ends with "?>"
        "<a?>",              // an element does not
        "< >",               // no name
        "<a\nb='1'/>",       // a name may not end at a line feed
        "<!-- comment -->",  // not recognised
    };
    for (const std::string& text : bad)
        EXPECT_FALSE(Parses(text)) << text;
    // Counterparts to the refusals: a space before the closing bracket, spaces around the equals
    // sign and blank space at the top level are all accepted.
    EXPECT_TRUE(Parses("<a></A >"));
    EXPECT_TRUE(Parses(" \r\n<a x = 'v' />\n"));
}

TEST(IxDictXml, ImportsFieldsAndPairedStructures)
{
    CIXDict dict;
    ASSERT_TRUE(dict.ImportFromXML(Data("dictionary.xml").c_str()));
    // The high byte is the whole part and the low byte the hundredths: 0x32 is 50, so this word
    // stands for 2.50.
    EXPECT_EQ(dict.m_wVersion, 0x0232);
    EXPECT_EQ(dict.m_wBuildNo, 77);
    ASSERT_EQ(dict.m_aFieldInfos.m_nCount, 4);
    // Structure 0 asks for the field as declared for no particular structure.
    const tagFIELDINFO* account = dict.FindBuildinFieldInfo(0, 120);
    ASSERT_NE(account, nullptr);
    EXPECT_STREQ(account->FieldName, "Account");
    // The unary plus passes gtest a promoted copy instead of a reference to the member, and a
    // small type prints as a number.
    EXPECT_EQ(+account->DataType, 10);
    EXPECT_EQ(+account->DispFlag, 2);
    EXPECT_EQ(+account->ExpType, 12);
    EXPECT_EQ(+account->Cacheflag, 1);
    EXPECT_EQ(+dict.FindBuildinFieldInfo(0, 7)->DataType, 3);
    EXPECT_EQ(+dict.FindBuildinFieldInfo(0, 8)->DataType, 0); // "blob" is not declared
    EXPECT_EQ(+dict.FindBuildinFieldInfo(0, 134)->Showflag, 1);
    ASSERT_EQ(dict.m_aStructInfos.m_nCount, 4);
    // The request and the response of one session are stored as two structures with neighbouring
    // numbers, 4 and 5.
    const tagSTRUCTINFO* request = dict.FindBuildinStructInfo(4);
    const tagSTRUCTINFO* response = dict.FindBuildinStructInfo(5);
    ASSERT_NE(request, nullptr);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(+request->m_pFieldRefs[1].FieldID, 134);
    EXPECT_EQ(+response->m_pFieldRefs[1].FieldID, 8); // keys compare without regard to case
    ASSERT_NE(dict.FindBuildinStructInfo(7), nullptr);
    // Defragment must not lose entries: both counts are the same as before it. The pointers found
    // above are read only before this call.
    dict.Defragment();
    EXPECT_EQ(dict.m_aStructInfos.m_nCount, 4);
    EXPECT_EQ(dict.m_aFieldInfos.m_nCount, 4);
}

TEST(IxDictXml, VersionWordsAndRefusedDictionaries)
{
    struct {
        const char* version;
        // The hundredths are pinned exactly as they come out: 2.5 gives 50 (0x32), 1.05 gives 4
        // and 3.1 gives 9, as when an inexact binary fraction is cut off and not rounded.
        uint16_t word;
    } versions[] = {{"2.5", 0x0232}, {"1.05", 0x0104}, {"3.1", 0x0309}};
    for (const auto& v : versions) {
        const std::string text = std::string("<root><version>") + v.version + "</version></root>";
        const std::string path = ::testing::TempDir() + "ix_version.xml";
        // Each pass overwrites the same file. It is closed before the import so that the buffered
        // bytes have reached it.
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
        CIXDict dict;
        ASSERT_TRUE(dict.ImportFromXML(path.c_str()));
        EXPECT_EQ(dict.m_wVersion, v.word) << v.version;
    }
    // In order: a request that uses an undeclared field, a session without a response, two fields
    // with the same ID, and a text whose root is never closed.
    struct {
        std::string text;
        const char* message;
    } bad[] = {
        {"<root><fields><field name='a' id='1'/></fields><sessions><session><request><b/></request>"
         "<response><a/></response></session></sessions></root>",
         "CIXDict::ImportFromXML:至少有一个功能引用了不存在的字段ID"},
        {"<root><fields><field name='a' id='1'/></fields><sessions><session><request><a/></request>"
         "</session></sessions></root>",
         "CIXDict::ImportFromXML:注册请求的字段集异常"},
        {"<root><fields><field id='1'/><field id='1'/></fields></root>", "CIXDict::ImportFromXML:登记字段结构发生异常"},
        {"<root>", "CIXDict::ImportFromXML:装载XML文件失败"},
    };
    for (const auto& b : bad) {
        const std::string path = ::testing::TempDir() + "ix_bad.xml";
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(b.text.data(), 1, b.text.size(), file);
        fclose(file);
        CIXDict dict;
        TraceCapture trace;
        EXPECT_FALSE(dict.ImportFromXML(path.c_str())) << b.message;
        EXPECT_TRUE(trace.Contains(b.message)) << trace.Text();
    }
    CIXDict dict;
    TraceCapture trace;
    // A file that does not exist is reported with the same message as one that cannot be parsed.
    EXPECT_FALSE(dict.ImportFromXML(Data("missing.xml").c_str()));
    EXPECT_TRUE(trace.Contains("CIXDict::ImportFromXML:装载XML文件失败"));
}

TEST(IxDictXml, MapperDerivesReordersAndExtends)
{
    CIXDict dict;
    // Field 3 belongs to no structure and is shared, while 7 and 8 are registered once for
    // structure 20 and once for 21 under other names.
    const tagFIELDINFO fields[] = {MakeField(3, "three"), MakeField(7, "seven", 20), MakeField(8, "eight", 20),
                                   MakeField(7, "seven21", 21), MakeField(8, "eight21", 21)};
    ASSERT_TRUE(dict.RegisterFieldInfos(fields, 5, false));
    // The first number of a reference names the structure whose version of the field is meant; 0
    // picks the shared one.
    tagFIELDREF twenty[] = {{0, 3, 0}, {20, 7, 0}, {20, 8, 0}};
    tagFIELDREF twentyOne[] = {{0, 3, 0}, {21, 7, 0}, {21, 8, 0}};
    ASSERT_TRUE(dict.RegisterStructAndFields(20, twenty, 3, false));
    ASSERT_TRUE(dict.RegisterStructAndFields(21, twentyOne, 3, false));
    // The mapper is loaded after the registrations because its fields take their properties from
    // these base fields.
    ASSERT_TRUE(dict.LoadMapperFromFile(Data("mapper.xml").c_str(), true));
    EXPECT_TRUE(dict.m_bMapping);

    const tagFIELDINFO* derived = dict.GetMappedFieldInfo(20, 9001);
    ASSERT_NE(derived, nullptr);
    // Field 9001 keeps the name of its base, field 7 of structure 20, whereas 9002 brings a name
    // of its own.
    EXPECT_STREQ(derived->FieldName, "seven");
    const tagFIELDINFO* renamed = dict.GetMappedFieldInfo(20, 9002);
    ASSERT_NE(renamed, nullptr);
    EXPECT_STREQ(renamed->FieldName, "Renamed");
    EXPECT_EQ(+renamed->Showflag, 1);
    EXPECT_EQ(dict.GetMappedFieldInfo(20, 9003), nullptr); // no base field

    tagFIELDREF refs[128];
    unsigned short idxs[128];
    unsigned short count = 0;
    // The second array gives, for each listed column, its position in the registered structure. So
    // 9001 with 1 stands in the place of field 7, moved to the front, and the unmapped fields 3
    // and 8 follow with positions 0 and 2.
    ASSERT_TRUE(dict.MapMappedStructInfo(20, 128, refs, idxs, count));
    std::vector<std::pair<int, int>> list;
    for (int i = 0; i < count; ++i)
        list.emplace_back(refs[i].FieldID, idxs[i]);
    EXPECT_EQ(list, (std::vector<std::pair<int, int>>{{9001, 1}, {3, 0}, {8, 2}}));
    // HideOther keeps only the remaining fields that are flagged shown (8 is not).
    ASSERT_TRUE(dict.MapMappedStructInfo(21, 128, refs, idxs, count));
    list.clear();
    for (int i = 0; i < count; ++i)
        list.emplace_back(refs[i].FieldID, idxs[i]);
    EXPECT_EQ(list, (std::vector<std::pair<int, int>>{{9001, 1}, {3, 0}}));

    ASSERT_EQ(dict.m_aExtStructs.m_nCount, 2);
    EXPECT_EQ(+dict.m_aExtStructs[0].m_dwSeqNum, 2u);
    EXPECT_EQ(+dict.m_aExtStructs[0].m_bHideOther, 1);
    EXPECT_STREQ(dict.m_aExtFieldInfos[0].FieldName, "Override");
    EXPECT_EQ(+dict.m_aExtFieldInfos[0].ExpType, 32);
    // The extended structures share one field list. The first owns two entries, 0 and 1, so the
    // second starts at 2.
    EXPECT_EQ(+dict.m_aExtStructs[1].m_dwSeqStart, 2u);

    TraceCapture trace;
    EXPECT_FALSE(dict.LoadMapperFromFile(Data("mapper_empty_seq.xml").c_str(), true));
    EXPECT_TRUE(trace.Contains("CIXDict::LoadMapperFromFile:字段数为0"));
    EXPECT_FALSE(dict.LoadMapperFromFile(Data("missing.xml").c_str(), true));
    EXPECT_TRUE(trace.Contains("CIXDict::LoadMapperFromFile:装载XML文件失败"));
    // Having no mapper to load counts as success, unlike a file that is missing.
    EXPECT_TRUE(dict.LoadMapper(nullptr, false));
}
