/*
 * Checks how a CXML tree is written out: the exact text, the character references, the output
 * encodings, encrypted files and the digest made by GenerateWaterMark. The save calls take the
 * code page of the strings in memory first and that of the output second. Most results are
 * compared as bytes, and the round trips load them again and compare the dumped trees.
 */
#include "XmlTestText.h"
#include "rorezavo/TempDir.h"
#include "litexml/xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(XmlSave, GoldenTexts)
{
    CXML one("a");
    one.SetValue(one.GetRoot(), "x");
    EXPECT_EQ(SaveToString(one, 936, 936), "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<a>x</a>\r\n");

    CXML two("a");
    two.CreateXmlNode(two.GetRoot(), "b", XMLNODE_ELEMENT, 0);
    __HXMLNODE c = two.CreateXmlNode(two.GetRoot(), "c", XMLNODE_EMPTY, 0);
    two.SetXmlAttribValue(c, "k", "it's <\"&\"> \t");
    // Made last but written first: this overload puts the new node ahead of the existing children.
    // The 4 is the length of the text.
    two.CreateXmlNode(two.GetRoot(), nullptr, "note", 4, XMLNODE_COMMENT);
    EXPECT_EQ(SaveToString(two, 936, 65001),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<a>\r\n"
              "\t<!--note-->\r\n"
              "\t<b/>\r\n"
              "\t<c k=\"it's &#60;&#34;&#38;&#34;&#62; &#9;\"/>\r\n"
              "</a>\r\n");
    // A node with following siblings writes them too; no declaration then.
    EXPECT_EQ(SaveToString(two, 936, 936, two.FindXmlWithPath("//b")), "<b/>\r\n<c k=\"it's &#60;&#34;&#38;&#34;&#62; &#9;\"/>\r\n");

    // A value read between apostrophes is written between double quotes.
    CXML quoted;
    const char text[] = "<a k='it \"is\"'/>";
    // The size leaves out the terminating zero, which is not part of the document.
    ASSERT_TRUE(quoted.LoadXmlMem(text, sizeof(text) - 1, 936));
    // The root given explicitly still gets a declaration, unlike the inner node b above. Output
    // code page 0 leaves the encoding name empty.
    EXPECT_EQ(SaveToString(quoted, 936, 0, quoted.GetRoot()), "<?xml version=\"1.0\" encoding=\"\"?>\r\n<a k=\"it &#34;is&#34;\"/>\r\n");

    // An empty text child is written as an empty-element tag.
    CXML empty("a");
    empty.SetValue(empty.GetRoot(), "");
    EXPECT_EQ(SaveToString(empty, 936, 0), "<?xml version=\"1.0\" encoding=\"\"?>\r\n<a/>\r\n");
}

TEST(XmlSave, EncodingTable)
{
    char out[64];
    CXML::XMLEncoding(out, sizeof(out), "a<&\t'\x1F\x80");
    EXPECT_STREQ(out, "a&#60;&#38;&#9;'&#31;\x80");
    // A reference is written whole or not at all, and nothing after it follows, so "cd" is lost as
    // well.
    CXML::XMLEncoding(out, 8, "ab<cd"); // a reference that does not fit ends the text
    EXPECT_STREQ(out, "ab");
}

TEST(XmlSave, UnicodeOutputs)
{
    CXML doc("a");
    doc.SetValue(doc.GetRoot(), "\xD6\xD0");
    std::string be = SaveToString(doc, 936, 1201);
    ASSERT_GE(be.size(), 4u);
    // The length is given because the expected text contains a zero byte, at which a plain literal
    // would end. The first two bytes are the byte order mark; UTF-8 output below starts without
    // one.
    EXPECT_EQ(be.substr(0, 4), std::string("\xFE\xFF\0<", 4));
    std::string le = SaveToString(doc, 936, 1200);
    EXPECT_EQ(le.substr(0, 4), std::string("\xFF\xFE<\0", 4));
    std::string u8 = SaveToString(doc, 936, 65001);
    EXPECT_EQ(u8.substr(0, 5), "<?xml");
    EXPECT_NE(u8.find("<a>\xE4\xB8\xAD</a>"), std::string::npos);

    // Each form loads back to the same tree.
    for (const std::string& bytes : {be, le, u8}) {
        CXML back;
        // The load call is not told which form it gets, so it has to find the encoding from the
        // bytes.
        ASSERT_TRUE(back.LoadXmlMem(bytes.data(), static_cast<int>(bytes.size()), 936));
        EXPECT_STREQ(back.GetValue(back.GetRoot()), "\xD6\xD0");
    }

    int nLength = 0;
    char tiny[8];
    EXPECT_FALSE(doc.SaveXmlMem(tiny, sizeof(tiny), nLength, 936, 1200)); // does not fit
    EXPECT_FALSE(doc.SaveXmlMem(tiny, sizeof(tiny), nLength, 936, 65000)); // no UTF-7 converter
    // Plain text is cut at the buffer and the length still tells the whole.
    EXPECT_TRUE(doc.SaveXmlMem(tiny, sizeof(tiny), nLength, 936, 936));
    EXPECT_EQ(nLength, static_cast<int>(SaveToString(doc, 936, 936).size()));
    // All 8 bytes are text with no terminator, so the string is built with an explicit length.
    EXPECT_EQ(std::string(tiny, 8), "<?xml ve");
}

TEST(XmlSave, RoundTrips)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    CXML doc("config");
    std::string longValue;
    for (int i = 0; i < 10000; i++)
        longValue += static_cast<char>('a' + i % 26);
    __HXMLNODE hItem = doc.CreateXmlWithPath("//items/item", XMLNODE_ELEMENT, 0);
    doc.SetValue(hItem, longValue.c_str());
    // The line break and both kinds of quote must survive, although the value is written between
    // double quotes.
    doc.SetXmlAttribValue(hItem, "attr", (longValue + "<&>\"'\r\n").c_str());
    doc.SetCDATA(doc.CreateXmlWithPath("//raw", XMLNODE_ELEMENT, 0), "a < b");
    doc.SetValue(doc.CreateXmlWithPath("//cn", XMLNODE_ELEMENT, 0), "\xD6\xD0\xCE\xC4 & text");

    struct Case {
        const char* password;
        UINT conv;
    } cases[] = {{nullptr, 936}, {"pass phrase", 936}, {nullptr, 65001}, {"k", 1201}, {nullptr, 1200}};
    for (const auto& c : cases) {
        std::string path = dir.path("doc.xml");
        ASSERT_TRUE(doc.SaveXmlFile(path.c_str(), c.password, 936, c.conv)) << c.conv;
        CXML back;
        // Only the password is repeated; the output code page is not passed and must be recognised
        // from the file.
        ASSERT_TRUE(back.LoadXmlFile(path.c_str(), c.password, 936)) << c.conv;
        EXPECT_EQ(DumpTree(back), DumpTree(doc)) << c.conv;
        if (c.password) {
            std::string bytes = dir.read("doc.xml");
            // The encrypted size is a multiple of 24 bytes plus 4.
            EXPECT_EQ(bytes.size() % 24, 4u);
            EXPECT_EQ(bytes.find("config"), std::string::npos);
            CXML plain;
            EXPECT_FALSE(plain.LoadXmlFile(path.c_str(), nullptr, 936));
        }
    }
    EXPECT_FALSE(doc.SaveXmlFile(dir.path("no/such/dir.xml").c_str(), nullptr, 936, 936));
}

TEST(XmlSave, WaterMark)
{
    CXML doc("a");
    doc.SetXmlAttribValue(doc.CreateXmlWithPath("//b", XMLNODE_ELEMENT, 0), "k", "v");
    // Room for 32 characters and the terminator.
    char first[33], second[33], attrs[33];
    ASSERT_TRUE(doc.GenerateWaterMark("//", first, sizeof(first), false));
    // The same tree must give the same mark, or it could not be used for comparison. The last
    // argument makes attributes count, which is why changing k from "v" to "w" changes that mark.
    ASSERT_TRUE(doc.GenerateWaterMark("//", second, sizeof(second), false));
    ASSERT_TRUE(doc.GenerateWaterMark("//", attrs, sizeof(attrs), true));
    EXPECT_EQ(strlen(first), 32u);
    EXPECT_STREQ(first, second);
    EXPECT_STRNE(first, attrs);
    doc.SetXmlAttribValue(doc.FindXmlWithPath("//b"), "k", "w");
    ASSERT_TRUE(doc.GenerateWaterMark("//", second, sizeof(second), true));
    EXPECT_STRNE(second, attrs);
    // Filled beforehand to show that a failed call empties the buffer.
    char cut[5] = "xxxx";
    EXPECT_FALSE(doc.GenerateWaterMark("//missing", cut, sizeof(cut), false));
    EXPECT_STREQ(cut, "");
}
