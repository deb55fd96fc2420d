/*
 * Checks the calls that fill an existing tree from somewhere else: another document, XML in memory
 * or a file, included files, INI text and JSON text. Each test builds its input in place or in a
 * temporary directory, runs one import and compares the whole resulting tree as text through Body,
 * so a leftover or misplaced node shows up as well as a missing one. Number prefixes in the
 * expected texts are node kinds: 1 an empty element, 2 an element with content, 3 text. Refused
 * inputs are checked by return value and, where the call takes a buffer, by the message in it.
 */
#include "XmlTestText.h"
#include "rorezavo/TempDir.h"
#include "litexml/xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

bool Load(CXML& doc, const std::string& text)
{
    return doc.LoadXmlMem(text.data(), static_cast<int>(text.size()), 936);
}

// The dump without the declaration line.
std::string Body(CXML& doc)
{
    std::string out;
    // A null parent starts the dump at the top-level nodes, so the root's own line, with its name
    // and attributes, is part of every expected text.
    DumpTree(doc, nullptr, 0, out);
    return out;
}

} // namespace

TEST(XmlImport, Documents)
{
    CXML source;
    ASSERT_TRUE(Load(source, "<src s=\"1\"><x a=\"b\"><y/></x>text</src>"));

    CXML target;
    ASSERT_TRUE(Load(target, "<t old=\"1\"><gone/></t>"));
    // With both flags false the target root keeps its name t but takes over the source's
    // attributes and children, so old="1" and gone disappear. With the last flag true, as in the
    // next call, it takes the name too and becomes x.
    ASSERT_TRUE(target.LoadFeatureFromXml(nullptr, &source, nullptr, false, false));
    EXPECT_EQ(Body(target), "2:t s=1\n  2:x a=b\n    1:y\n  3:text\n");
    ASSERT_TRUE(target.LoadFeatureFromXml(nullptr, &source, "//x", false, true));
    EXPECT_EQ(Body(target), "2:x a=b\n  1:y\n");

    // Append: the child named like the source is found again and its content replaced.
    CXML appended;
    ASSERT_TRUE(Load(appended, "<t><keep/></t>"));
    ASSERT_TRUE(appended.LoadFeatureFromXml(nullptr, &source, nullptr, true, false));
    ASSERT_TRUE(Load(source, "<src s=\"2\"><z/></src>"));
    // The first append added src beside keep. This one finds that src again, so s goes from 1 to 2
    // and z replaces x and the text, without a second src.
    ASSERT_TRUE(appended.LoadFeatureFromXml(nullptr, &source, nullptr, true, false));
    EXPECT_EQ(Body(appended), "2:t\n  1:keep\n  2:src s=2\n    1:z\n");

    char error[64];
    EXPECT_FALSE(appended.LoadFeatureFromXmlEx(nullptr, &source, error, sizeof(error), "a/b", false, false));
    EXPECT_STREQ(error, "xmlnode <a/b> not exist");
    // With no node left in the source, a null path has no root to resolve to, and the message then
    // names <root> in place of a path.
    source.DeleteChildXmlNode(HXMLNODE_ALL);
    EXPECT_FALSE(appended.LoadFeatureFromXmlEx(nullptr, &source, error, sizeof(error), nullptr, false, false));
    EXPECT_STREQ(error, "xmlnode <root> not exist");
    EXPECT_FALSE(appended.LoadFeatureFromXmlFileEx(nullptr, "/no/such.xml", error, sizeof(error), nullptr, 936,
                                                   nullptr, false));
    EXPECT_STREQ(error, "/no/such.xml load failed");

    const char text[] = "<m><n/></m>";
    // The size leaves out the terminating zero of the array, so the parser sees only the markup.
    ASSERT_TRUE(appended.LoadFeatureFromXmlMemEx(appended.GetRoot(), text, sizeof(text) - 1, 936, nullptr, false, true));
    EXPECT_EQ(Body(appended), "2:m\n  1:n\n");
}

TEST(XmlImport, IncludedFiles)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    dir.write("part.xml", "<p><i1 v=\"1\"/><i2/></p>");
    dir.write("part2.xml", "<p2><sub><deep/></sub></p2>");
    dir.write("nested.xml", "<n><Include File=\"part2.xml\" Root=\"//sub\"/></n>");
    dir.write("hollow.xml", "<h/>");
    dir.write("main.xml", "<main><a/><INCLUDE File=\"part.xml\"/><b/><Include File=\"hollow.xml\"/><c/>"
                          "<Include File=\"nested.xml\"/><Include File=\"absent.xml\"/>"
                          "<Include File=\"absent.xml\" MustExist=\"yes\"/></main>");
    CXML doc;
    char error[512] = "";
    // The includes work out as follows: part.xml yields i1 and i2, hollow.xml yields nothing
    // because its root is childless, and nested.xml yields only deep, since its own include
    // selects //sub of part2.xml.
    ASSERT_TRUE(doc.LoadXmlFileExNesting(dir.path("main.xml").c_str(), error, sizeof(error), nullptr, 936)) << error;
    // Included roots give their children in place; names inside included files are relative to the first file; a
    // missing file without "MustExist", or with it "YES" in any case, leaves its element.
    EXPECT_EQ(Body(doc), "2:main\n  1:a\n  1:i1 v=1\n  1:i2\n  1:b\n  1:c\n  1:deep\n"
                         "  1:Include File=absent.xml\n  1:Include File=absent.xml MustExist=yes\n");

    struct Case {
        const char* include;
        const char* error;
    } cases[] = {
        {"<Include File=\"absent.xml\" MustExist=\"NO\"/>", "absent.xml load failed"},
        {"<Include File=\"absent.xml\" MustExist=\"\"/>", "absent.xml load failed"},
        {"<Include File=\"../escape.xml\"/>", "../escape.xml load failed"},
        {"<Include File=\"/etc/hosts\"/>", "/etc/hosts load failed"},
        {"<Include MustExist=\"NO\"/>", ""},
        {"<Include File=\"self.xml\"/>", "self.xml load failed"}, // includes itself without end
    };
    for (const auto& c : cases) {
        // The same file is rewritten for each row, which is what makes the last row include
        // itself.
        dir.write("self.xml", std::string("<s>") + c.include + "</s>");
        CXML d;
        error[0] = '\0';
        EXPECT_FALSE(d.LoadXmlFileExNesting(dir.path("self.xml").c_str(), error, sizeof(error), nullptr, 936))
            << c.include;
        // The message need only contain the expected text. The row without a File attribute
        // expects an empty string, which is found in any message, so that row really checks only
        // the failed load.
        EXPECT_NE(std::string(error).find(c.error), std::string::npos) << c.include << ": " << error;
    }
    EXPECT_FALSE(doc.LoadIncludedXmlFileIfNeed(doc.GetRoot(), nullptr, nullptr, 936));
}

TEST(XmlImport, IniText)
{
    CXML doc;
    const std::string ini = "k0=before any section\r\n[A]\nk = v \n; comment=1\n/x=1\n\\y=1\n"
                            "[ B ]\r\nq=\"quoted\"\nnoequals\n[A]\nk2=\t2\n[]\nz=1\n[C";
    ASSERT_TRUE(doc.LoadFeatureFromIniMem(doc.GetRoot(), ini.data(), static_cast<int>(ini.size()), 936));
    EXPECT_EQ(Body(doc), "2:ROOT\n  2:A\n    1:k Val=v \n    1:k2 Val=2\n    1:z Val=1\n  2:B\n    1:q Val='quoted'\n");
    EXPECT_FALSE(doc.LoadFeatureFromIniMem(nullptr, "x", 1, 936));

    TempDir dir;
    dir.write("a.ini", "[S]\nkey=value\n");
    CXML fromFile;
    ASSERT_TRUE(fromFile.LoadFeatureFromIniFile(fromFile.GetRoot(), dir.path("a.ini").c_str(), 936));
    EXPECT_STREQ(fromFile.GetXmlAttribValue(fromFile.FindXmlWithPath("//S/key"), "Val"), "value");
    EXPECT_FALSE(fromFile.LoadFeatureFromIniFile(fromFile.GetRoot(), dir.path("none.ini").c_str(), 936));
}

// Members become elements with the value in Val. Repeated keys stay separate, object items of an
// array each get an ITEM, and plain items share one ITEM in which the value serves as the element
// name.
TEST(XmlImport, JsonText)
{
    struct Case {
        const char* json;
        bool ok;
        const char* tree; // the children of the root
    } cases[] = {
        {R"({"s": "text", "n": 12, "o": {"x": true}})", true,
         "  2:s Val=text\n  2:n Val=12\n  2:o\n    2:x Val=true\n"},
        {R"({"a": 1, "a": 2})", true, "  2:a Val=1\n  2:a Val=2\n"},
        {R"({"list": [{"x": 1}, {"y": "2"}]})", true,
         "  2:list\n    2:ITEM\n      2:x Val=1\n    2:ITEM\n      2:y Val=2\n"},
        {R"({"plain": [1, 2]})", true, "  2:plain\n    2:ITEM\n      2:1 Val=\n      2:2 Val=\n"},
        {R"([{"a": "b"}])", true, "  2:Array\n    2:ITEM\n      2:a Val=b\n"},
        {R"({"esc": "a\"b\u4e2d", unquoted: value, "empty":, "null": null})", true,
         "  2:esc Val=a\"b\xD6\xD0\n  2:unquoted Val=value\n  2:empty Val=\n  2:null Val=null\n"},
        {R"({{"in": 1}})", true, "  2:NONAME\n    2:in Val=1\n"},
        {"42", true, ""},
        {R"({"a": 1)", false, nullptr},
        {R"({"a" 1})", false, nullptr},
        {R"({"a": [1, 2})", false, nullptr},
        {R"({"a": {"b": 1})", false, nullptr},
    };
    for (const auto& c : cases) {
        CXML doc("r");
        // This child must be gone after a successful load, even for the bare 42, which adds
        // nothing itself.
        doc.CreateXmlNode(doc.GetRoot(), "old", XMLNODE_EMPTY, 0);
        EXPECT_EQ(doc.LoadFeatureFromJsonMem(doc.GetRoot(), c.json, static_cast<int>(strlen(c.json))), c.ok) << c.json;
        // Rows that must fail carry no tree, so what remains in the document after a refusal is
        // left unchecked.
        if (c.tree) {
            EXPECT_EQ(Body(doc), std::string("2:r\n") + c.tree) << c.json;
        }
    }

    // Builds n objects inside an outer one, so nested(2) is {"a": {"a": {}}}. The two calls below
    // sit exactly on either side of the accepted depth.
    auto nested = [](int n) {
        std::string s = "{";
        for (int i = 0; i < n; i++)
            s += "\"a\": {";
        for (int i = 0; i < n; i++)
            s += "}";
        return s + "}";
    };
    CXML doc;
    std::string ok = nested(XML_MAX_DEPTH), deep = nested(XML_MAX_DEPTH + 1);
    EXPECT_TRUE(doc.LoadFeatureFromJsonMem(doc.GetRoot(), ok.data(), static_cast<int>(ok.size())));
    EXPECT_FALSE(doc.LoadFeatureFromJsonMem(doc.GetRoot(), deep.data(), static_cast<int>(deep.size())));
    // The brackets balance, so the refusal comes from the nesting itself and not from a missing
    // end.
    std::string arrays = "{\"a\": " + std::string(2000, '[') + std::string(2000, ']') + "}";
    EXPECT_FALSE(doc.LoadFeatureFromJsonMem(doc.GetRoot(), arrays.data(), static_cast<int>(arrays.size())));
}
