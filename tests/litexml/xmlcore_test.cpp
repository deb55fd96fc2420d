#include "litexml/xml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <string>
#include <vector>

namespace {

std::vector<std::string> ChildNames(CXMLCore& doc, __HXMLNODE hParent)
{
    std::vector<std::string> names;
    for (__HXMLNODE c = doc.GetFirstChildXmlNode(hParent); c; c = doc.GetNextXmlNode(c))
        names.push_back(doc.GetXmlNodeKey(c));
    return names;
}

using Names = std::vector<std::string>;

} // namespace

TEST(XmlTree, RootElementIsAlwaysThere)
{
    CXMLCore unnamed(nullptr);
    __HXMLNODE hRoot = unnamed.GetFirstChildXmlNode(nullptr);
    ASSERT_NE(hRoot, nullptr);
    EXPECT_STREQ(unnamed.GetXmlNodeKey(hRoot), "ROOT");
    EXPECT_EQ(unnamed.GetXmlNodeType(hRoot), XMLNODE_ELEMENT);
    EXPECT_EQ(unnamed.GetNextXmlNode(hRoot), nullptr);

    std::string longName(300, 'n');
    CXMLCore named(longName.c_str());
    EXPECT_EQ(std::string(named.GetRootName()), longName.substr(0, 255));

    // Without parent the call goes to the root element, which takes the name.
    __HXMLNODE hConfig = unnamed.CreateXmlNode(nullptr, "Config", XMLNODE_ELEMENT, 0);
    EXPECT_EQ(hConfig, hRoot);
    EXPECT_STREQ(unnamed.GetXmlNodeKey(hRoot), "Config");
    EXPECT_EQ(ChildNames(unnamed, nullptr), Names{"Config"});

    // Deleting the last top-level node brings a fresh root back; the reserved handle leaves nothing.
    EXPECT_TRUE(unnamed.DeleteChildXmlNode(hRoot));
    EXPECT_EQ(ChildNames(unnamed, nullptr), Names{"Config"});
    EXPECT_TRUE(unnamed.DeleteChildXmlNode(HXMLNODE_ALL));
    EXPECT_EQ(unnamed.GetFirstChildXmlNode(nullptr), nullptr);
    EXPECT_FALSE(unnamed.DeleteChildXmlNode(static_cast<__HXMLNODE>(nullptr)));
}

TEST(XmlTree, CreateAndFindChildren)
{
    CXMLCore doc("root");
    __HXMLNODE hRoot = doc.FindXmlNode(nullptr, "ROOT"); // names compare ignoring case
    ASSERT_NE(hRoot, nullptr);

    __HXMLNODE a1 = doc.CreateXmlNode(hRoot, "a", XMLNODE_ELEMENT, XMLCREATE_ALWAYS);
    __HXMLNODE a2 = doc.CreateXmlNode(hRoot, "a", XMLNODE_ELEMENT, XMLCREATE_ALWAYS);
    EXPECT_NE(a1, a2);
    EXPECT_EQ(doc.CreateXmlNode(hRoot, "A", XMLNODE_ELEMENT, 0), a1);
    __HXMLNODE hHead = doc.CreateXmlNode(hRoot, "first", XMLNODE_EMPTY, XMLCREATE_HEAD);
    EXPECT_EQ(ChildNames(doc, hRoot), (Names{"first", "a", "a"}));

    // A child added below an empty element turns it into an element with content; text nodes take none.
    EXPECT_NE(doc.CreateXmlNode(hHead, "x", XMLNODE_ELEMENT, 0), nullptr);
    EXPECT_EQ(doc.GetXmlNodeType(hHead), XMLNODE_ELEMENT);
    EXPECT_TRUE(doc.SetXmlNodeValue(a2, "abc"));
    __HXMLNODE hText = doc.GetFirstChildXmlNode(a2);
    EXPECT_EQ(doc.CreateXmlNode(hText, "y", XMLNODE_ELEMENT, 0), nullptr);

    // An empty name finds the first child that is no comment or CDATA, text nodes included; a name matches text.
    EXPECT_TRUE(doc.SetXmlNodeValue(a1, "value"));
    doc.CreateXmlNode(a1, nullptr, "note", 4, XMLNODE_COMMENT); // at the head
    EXPECT_EQ(doc.FindXmlNode(a1, ""), doc.GetNextXmlNode(doc.GetFirstChildXmlNode(a1)));
    EXPECT_EQ(doc.GetXmlNodeType(doc.FindXmlNode(a1, "")), XMLNODE_TEXT);
    EXPECT_EQ(doc.FindXmlNode(a2, "abc"), hText);

    // Flag 0x10 empties what it finds.
    doc.SetXmlAttribValue(a1, "k", "v");
    EXPECT_EQ(doc.CreateXmlNode(hRoot, "a", XMLNODE_ELEMENT, XMLCREATE_CLEAR), a1);
    EXPECT_EQ(doc.GetFirstChildXmlNode(a1), nullptr);
    EXPECT_EQ(doc.GetFirstXmlAttrib(a1), nullptr);
}

TEST(XmlTree, Paths)
{
    CXMLCore doc("root");
    __HXMLNODE b = doc.CreateXmlWithPath("//a/b", XMLNODE_ELEMENT, 2);
    ASSERT_NE(b, nullptr);
    __HXMLNODE a = doc.GetParentXmlNode(b);
    EXPECT_STREQ(doc.GetXmlNodeKey(a), "a");
    EXPECT_EQ(doc.GetXmlNodeType(a), XMLNODE_ELEMENT);
    EXPECT_EQ(doc.GetXmlNodeType(b), XMLNODE_ELEMENT);
    EXPECT_EQ(doc.GetParentXmlNode(a), doc.FindXmlWithPath("//"));

    struct Case {
        const char* path;
        __HXMLNODE expected;
    } cases[] = {
        {"//a/b", b},         {" // a / b\t", b}, {"root/a//b", b}, {"//A/B", b}, {"//a/c", nullptr},
        {" / ", nullptr},     {"", nullptr},      {"//", doc.GetParentXmlNode(a)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc.FindXmlWithPath(c.path), c.expected) << c.path;
    EXPECT_EQ(doc.FindXmlWithPath(nullptr), nullptr);

    // An existing step that is not an element with content gets no children this way.
    CXMLCore flat("root");
    __HXMLNODE hEmpty = flat.CreateXmlWithPath("//a", XMLNODE_EMPTY, 0);
    EXPECT_EQ(flat.GetXmlNodeType(hEmpty), XMLNODE_EMPTY);
    EXPECT_EQ(flat.CreateXmlWithPath("//a/b", XMLNODE_ELEMENT, 2), nullptr);
    EXPECT_EQ(flat.GetFirstChildXmlNode(hEmpty), nullptr);

    // Declarations go behind the leading run of declarations, ahead of the root element.
    flat.CreateXmlWithPath("xml", XMLNODE_SYS, 0);
    flat.CreateXmlWithPath("style", XMLNODE_SYS, 0);
    EXPECT_EQ(ChildNames(flat, nullptr), (Names{"xml", "style", "root"}));
}

TEST(XmlTree, DeletionAndUpgrade)
{
    CXMLCore doc("root");
    __HXMLNODE hRoot = doc.FindXmlWithPath("//");
    const char* names[] = {"a", "b", "a", "c"};
    std::vector<__HXMLNODE> nodes;
    for (const char* n : names)
        nodes.push_back(doc.CreateXmlNode(hRoot, n, XMLNODE_EMPTY, XMLCREATE_ALWAYS));
    doc.SetXmlAttribValue(nodes[1], "id", "X");
    doc.SetXmlAttribValue(nodes[3], "id", "x");

    EXPECT_TRUE(doc.DeleteChildXmlNode(hRoot, nullptr, "id", "x")); // values compare ignoring case too
    EXPECT_EQ(ChildNames(doc, hRoot), (Names{"a", "a"}));
    EXPECT_TRUE(doc.DeleteChildXmlNode(hRoot, "A"));
    EXPECT_EQ(ChildNames(doc, hRoot), Names{});

    // Upgrade: children take the node's place, in order, before its former following siblings.
    __HXMLNODE hMid = doc.CreateXmlNode(hRoot, "mid", XMLNODE_ELEMENT, 0);
    doc.CreateXmlNode(hRoot, "after", XMLNODE_EMPTY, 0);
    doc.CreateXmlNode(hMid, "c1", XMLNODE_EMPTY, 0);
    __HXMLNODE c2 = doc.CreateXmlNode(hMid, "c2", XMLNODE_EMPTY, 0);
    EXPECT_TRUE(doc.UpgradeXmlNode(hMid));
    EXPECT_EQ(ChildNames(doc, hRoot), (Names{"c1", "c2", "after"}));
    EXPECT_EQ(doc.GetParentXmlNode(c2), hRoot);
    EXPECT_TRUE(doc.UpgradeXmlNode(c2)); // childless: simply removed
    EXPECT_EQ(ChildNames(doc, hRoot), (Names{"c1", "after"}));
    EXPECT_FALSE(doc.UpgradeXmlNode(hRoot));
}

TEST(XmlTree, ValuesAndAttributes)
{
    CXMLCore doc("root");
    __HXMLNODE hRoot = doc.FindXmlWithPath("//");
    __HXMLNODE e = doc.CreateXmlNode(hRoot, "e", XMLNODE_ELEMENT, 0);
    doc.CreateXmlNode(e, "child", XMLNODE_EMPTY, 0);
    EXPECT_FALSE(doc.SetXmlNodeValue(e, "text")); // the first child is an element
    EXPECT_EQ(doc.GetXmlNodeValue(e), nullptr);
    EXPECT_FALSE(doc.SetXmlNodeValue(nullptr, "x"));

    // Texts of 15 and 16 characters sit on both sides of the pooled size; either reads back whole.
    for (const std::string& text : {std::string(15, 'p'), std::string(16, 'h'), std::string(5000, 'l'), std::string()}) {
        __HXMLNODE v = doc.CreateXmlNode(hRoot, "v", XMLNODE_EMPTY, 0);
        EXPECT_TRUE(doc.SetXmlNodeValue(v, text.c_str()));
        EXPECT_EQ(doc.GetXmlNodeValue(v), text);
        EXPECT_TRUE(doc.SetXmlAttribValue(v, "k", text.c_str()));
        EXPECT_EQ(doc.GetXmlAttribValue(v, "K"), text);
    }

    __HXMLATTRIB k = doc.FindXmlAttrib(doc.FindXmlNode(hRoot, "v"), "k");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(doc.CreateXmlAttrib(doc.FindXmlNode(hRoot, "v"), "k"), k); // found again, value emptied
    EXPECT_STREQ(doc.GetXmlAttribValue(k), "");
    // A text replaced by a part of itself.
    EXPECT_TRUE(doc.UpdateXmlNodeKey(e, doc.GetXmlNodeKey(e) + 0));
    doc.SetXmlAttribValue(e, "long", std::string(40, 'z').c_str());
    __HXMLATTRIB hLong = doc.FindXmlAttrib(e, "long");
    EXPECT_TRUE(doc.UpdateXmlAttribValue(hLong, doc.GetXmlAttribValue(hLong) + 20));
    EXPECT_EQ(std::string(doc.GetXmlAttribValue(hLong)), std::string(20, 'z'));

    doc.SetXmlAttribValue(e, "k2", "2");
    doc.SetXmlAttribValue(e, "K2", "3"); // same attribute
    EXPECT_STREQ(doc.GetXmlAttribValue(e, "k2"), "3");
    EXPECT_TRUE(doc.DeleteXmlAttrib(e, "K2"));
    EXPECT_EQ(doc.FindXmlAttrib(e, "k2"), nullptr);
    EXPECT_FALSE(doc.SetXmlAttribValue(e, "k3", nullptr));
    EXPECT_EQ(doc.CreateXmlAttrib(e, nullptr), nullptr);
}

TEST(XmlTree, DocumentsOnSeveralThreadsShareThePools)
{
    // One document per thread; the node, attribute and text pools behind them are shared.
    std::vector<std::thread> threads;
    std::atomic<int> nGood{0};
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, &nGood] {
            for (int i = 0; i < 200; i++) {
                CXML doc("root");
                __HXMLNODE hNode = doc.CreateXmlWithPath("//a/b", XMLNODE_ELEMENT, 0);
                std::string value = "thread " + std::to_string(t) + " round " + std::to_string(i);
                doc.SetXmlAttribValue(hNode, "v", value.c_str());
                doc.SetValue(hNode, std::string(40, 'x').c_str());
                if (doc.GetXmlAttribValue(doc.FindXmlWithPath("//a/b"), "v") == value)
                    nGood++;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(nGood.load(), 800);
}
