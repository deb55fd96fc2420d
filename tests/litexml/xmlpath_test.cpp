#include "XmlTestText.h"
#include "litexml/xmlpro.h"

#include <gtest/gtest.h>

#include <string>

TEST(XmlPath, ItemReferences)
{
    CXMLPro doc("root");
    __HXMLNODE hRoot = doc.GetRoot();
    doc.CreateXmlNode(hRoot, "other", XMLNODE_EMPTY, 0);

    // Index 2 with creation: three new children, the first at the head.
    CXMLItemRef third = doc[XMLPATH("x", 2, true)];
    ASSERT_NE(third.GetNode(), nullptr);
    EXPECT_EQ(DumpTree(doc), "2:root\n  2:x\n  2:x\n  2:x\n  1:other\n");
    EXPECT_EQ(doc.GetNextXmlNode(doc.GetNextXmlNode(doc.GetFirstChildXmlNode(hRoot))), third.GetNode());
    EXPECT_EQ(doc[XMLPATH("X", 1, false)].GetNode(), doc.GetNextXmlNode(doc.GetFirstChildXmlNode(hRoot)));
    EXPECT_EQ(doc[XMLPATH("x", 5, false)].GetNode(), nullptr);

    // An empty name with index 1: the second child that is no comment or CDATA, whatever its name.
    doc.CreateXmlNode(hRoot, nullptr, "c", 1, XMLNODE_COMMENT);
    EXPECT_EQ(doc[XMLPATH("", 1, false)].GetNode(), doc.GetNextXmlNode(doc.GetNextXmlNode(doc.GetFirstChildXmlNode(hRoot))));

    // A path step, "//" as the root itself, and chains.
    CXMLItemRef created = doc["a/b"];
    EXPECT_EQ(created.GetNode(), doc.FindXmlWithPath("//a/b"));
    EXPECT_EQ(doc[XMLPATH("//", false)].GetNode(), hRoot);
    EXPECT_EQ(doc[XMLPATH("a", false)][XMLPATH("b", false)].GetNode(), created.GetNode());
    EXPECT_EQ(doc[XMLPATH("a/missing", false)].GetNode(), nullptr);

    // MatchedCount: a null name counts every child but comments and CDATA, text included.
    doc.SetValue(hRoot, "text");
    CXMLItemRef root = doc.GetRootItem();
    EXPECT_EQ(root.MatchedCount("X"), 3);
    EXPECT_EQ(root.MatchedCount(nullptr), 6); // text, three x, other, a
    EXPECT_TRUE(root.HasChild());
    EXPECT_FALSE(doc["a/b"].HasChild());
    EXPECT_EQ(CXMLItemRef(nullptr, hRoot).MatchedCount(nullptr), 0);
}

TEST(XmlPath, ReferenceTexts)
{
    CXMLPro doc("root");
    doc.CreateXmlWithPath("//a", XMLNODE_EMPTY, 0);
    doc.CreateXmlWithPath("//b", XMLNODE_EMPTY, 0);
    CXMLItemRef a = doc["a"];
    // The node and its following siblings, rendered once and kept.
    EXPECT_STREQ(static_cast<const char*>(a), "<a/>\r\n<b/>\r\n");
    doc.SetXmlAttribValue(a.GetNode(), "k", "v");
    EXPECT_STREQ(static_cast<const char*>(a), "<a/>\r\n<b/>\r\n");
    EXPECT_STREQ(static_cast<const char*>(CXMLItemRef(a)), "<a k=\"v\"/>\r\n<b/>\r\n"); // a copy renders afresh

    TClibStr text;
    EXPECT_TRUE(doc["b"].SerializeToValue(text, 936));
    EXPECT_STREQ(text, "<b/>\r\n");
    CXMLItemRef root = doc.GetRootItem();
    EXPECT_EQ(std::string(static_cast<const char*>(root)).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_STREQ(static_cast<const char*>(CXMLItemRef(&doc, nullptr)), "");

    // Assignment from XML text replaces the node by the text's root element; bad text changes nothing.
    CXMLItemRef b = doc["b"];
    b = "<n x=\"1\"><c/></n>";
    EXPECT_EQ(DumpTree(doc), "0:xml version=1.0 encoding=UTF-8\n2:root\n  1:a k=v\n  2:n x=1\n    1:c\n");
    b = "<broken";
    EXPECT_STREQ(doc.GetXmlNodeKey(b.GetNode()), "n");
}

TEST(XmlPath, AttributeReferences)
{
    CXMLPro doc("root");
    CXMLItemRef item = doc["item"];
    struct Case {
        const char* value;
        bool boolean;
        long integer;
        double number;
    } cases[] = {
        {"true", false, 0, 0}, {"2", true, 2, 2}, {"1", true, 1, 1}, {"0", false, 0, 0}, {"12abc", true, 12, 12},
        {"-3.5", true, -3, -3.5},
    };
    for (const auto& c : cases) {
        item["v"] = c.value;
        EXPECT_EQ(item["v"].AsBoolean(), c.boolean) << c.value;
        EXPECT_EQ(item["v"].AsInteger(), c.integer) << c.value;
        EXPECT_DOUBLE_EQ(item["v"].AsFloat(), c.number) << c.value;
        EXPECT_STREQ(item["v"].AsString(), c.value);
    }
    item["f"] = 1.5;
    item["b"] = true;
    item["i"] = -7;
    EXPECT_STREQ(doc.GetXmlAttribValue(item.GetNode(), "f"), "1.500000");
    EXPECT_STREQ(doc.GetXmlAttribValue(item.GetNode(), "b"), "1");
    EXPECT_STREQ(doc.GetXmlAttribValue(item.GetNode(), "i"), "-7");
    item["f"] = static_cast<const char*>(nullptr); // leaves the value
    EXPECT_STREQ(doc.GetXmlAttribValue(item.GetNode(), "f"), "1.500000");

    CXMLAttrRef missing = item["none"];
    EXPECT_EQ(missing.GetAttrib(), nullptr);
    EXPECT_STREQ(missing.AsString(), "");
    EXPECT_FALSE(missing.AsBoolean());
    CXMLAttrRef nowhere(&doc, nullptr, "x");
    nowhere = "v"; // no node: nothing happens
    EXPECT_EQ(nowhere.GetAttrib(), nullptr);
}

TEST(XmlPath, ProfileStyleFunctions)
{
    CXML doc("root");
    EXPECT_TRUE(doc.SetProfileInt("//net/port", 80));
    EXPECT_EQ(doc.clibGetProfileInt("//net/port", 1), 80);
    EXPECT_EQ(doc.clibGetProfileInt("//net/none", 1), 1);
    EXPECT_STREQ(doc.clibGetProfileString("//net", "dflt"), "dflt"); // only child elements: no text
    char buffer[4];
    EXPECT_TRUE(doc.SetProfileString("//net/host", "example"));
    EXPECT_EQ(doc.clibGetProfileString("//net/host", "x", buffer, sizeof(buffer)), 3);
    EXPECT_STREQ(buffer, "exa");
    EXPECT_EQ(doc.clibGetProfileString("//net/none", nullptr, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(doc.clibGetProfileString("//net/none", "x", nullptr, 4), 0);

    // The attribute "DATA" stands for a null attribute name.
    EXPECT_TRUE(doc.SetProfileStringEx("//net/host", nullptr, "d"));
    EXPECT_STREQ(doc.GetXmlAttribValue(doc.FindXmlWithPath("//net/host"), "DATA"), "d");
    EXPECT_STREQ(doc.GetProfileStringEx("//net/host", nullptr, "x"), "d");
    EXPECT_EQ(doc.GetProfileIntEx("//net/host", "missing", 9), 9);
    EXPECT_TRUE(doc.SetProfileIntEx("//net/host", "n", 42));
    EXPECT_EQ(doc.GetProfileIntEx("//net/host", "n", 9), 42);
    EXPECT_TRUE(doc.SetProfileDateTime("//when", 1700000000));
    EXPECT_EQ(doc.GetProfileDateTime("//when"), 1700000000);

    // Below an existing empty element nothing can be made; at an empty element the value makes it an element.
    doc.CreateXmlWithPath("//flat", XMLNODE_EMPTY, 0);
    std::string before = DumpTree(doc);
    EXPECT_FALSE(doc.SetProfileString("//flat/below", "v"));
    EXPECT_EQ(DumpTree(doc), before);
    EXPECT_TRUE(doc.SetProfileString("//flat", "v"));
    EXPECT_EQ(doc.GetXmlNodeType(doc.FindXmlWithPath("//flat")), XMLNODE_ELEMENT);

    __HXMLNODE hRoot = doc.GetRoot();
    __HXMLNODE hUser = doc.CreateXmlNode(hRoot, "user", XMLNODE_EMPTY, XMLCREATE_ALWAYS);
    doc.SetXmlAttribValue(hUser, "id", "B");
    EXPECT_EQ(doc.FindXmlNodeWithAttrib(hRoot, "USER", "ID", "b"), hUser);
    EXPECT_EQ(doc.FindXmlNodeWithAttrib(hRoot, "user", "id", "c"), nullptr);
    EXPECT_EQ(doc.CreateXmlNodeEx(hRoot, " net / port ", XMLNODE_ELEMENT, 2), doc.FindXmlWithPath("//net/port"));
    EXPECT_EQ(doc.FindXmlNodeEx(hRoot, ""), hRoot);
}
