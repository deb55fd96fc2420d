/*
 * Exercises CXMLProfile, which keeps typed settings as attribute texts in an XML tree and works in
 * one of two modes: loading looks values up, storing writes them. The tests take a
 * CXMLProfileSection for one element, read or write through it, then check the raw attribute or
 * the dumped tree. Option bits decide how a value equal to its default is stored and how the mark
 * "[default]" is read. The EPX_ functions and the containers' DoDataEPX serve both directions with
 * one call, so several tests store, switch the mode or reload from a file, and repeat the same
 * call.
 */
#include "XmlTestText.h"
#include "rorezavo/TempDir.h"
#include "litexml/xmlprofile.h"
#include "rorezavo/collection/coll_array.h"
#include "rorezavo/collection/coll_hashlist.h"
#include "rorezavo/collection/coll_list.h"
#include "rorezavo/collection/coll_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A profile over a document built from text.
struct Fixture {
    // Both documents are declared before the profile because it works on them by pointer: members
    // are built in this order and destroyed in reverse, so the documents outlive it.
    CXML doc;
    CXML defaults;
    CXMLProfile profile;
    Fixture(const std::string& text, bool bLoading, int nOptions) : profile(&doc, bLoading, nOptions)
    {
        profile.LoadFromMem(text.data(), static_cast<int>(text.size()), 936);
    }
    // The name picks the child of the default document's root that stands in for the profile's own
    // root, so "item" is then looked up below that child.
    void Defaults(const std::string& text, const char* name)
    {
        defaults.LoadXmlMem(text.data(), static_cast<int>(text.size()), 936);
        profile.SetDefaultXML(&defaults, name);
    }
    // With flags 0 the profile's mode decides: a storing profile creates a missing item, a loading
    // one hands back an invalid section.
    CXMLProfileSection Item() { return profile.GetSection("item", 0); }
    // Reads the document directly, so marks and options have no influence on the text seen here; a
    // missing attribute gives null.
    const char* Attr(const char* name) { return doc.GetXmlAttribValue(doc.FindXmlWithPath("//item"), name); }
};

} // namespace

TEST(XmlProfile, DefaultMarkAndDefaultDocument)
{
    // The possible sources give different numbers, so the result shows which one answered: 12 is
    // the default document, 5 the caller's default, 7 the attribute itself. The found flag is
    // false only in the row that falls back to the caller's default.
    struct Case {
        int options;
        const char* value;
        bool withDefault;
        bool found;
        int result;
    } cases[] = {
        {0, "[default]", true, true, 0},   // no option: an ordinary text, converted
        {1, "[DEFAULT]", true, true, 12},  // the mark defers to the default document
        {2, "[default]", true, true, 12},
        {1, "[default]", false, false, 5}, // nothing there: the caller's default
        {1, "7", true, true, 7},
    };
    for (const auto& c : cases) {
        Fixture f(std::string("<r><item n=\"") + c.value + "\"/></r>", true, c.options);
        if (c.withDefault) {
            f.Defaults("<d><profile><item n=\"12\"/></profile></d>", "profile");
        }
        // Starts at a value no row expects, so a read that leaves the variable untouched fails the
        // check.
        int n = -1;
        CXMLProfileSection item = f.Item();
        EXPECT_EQ(item.ReadInt("n", n, 5), c.found) << c.options << c.value;
        EXPECT_EQ(n, c.result) << c.options << c.value;
    }

    Fixture f("<r><item s=\"abcdef\"/></r>", true, 0);
    CXMLProfileSection item = f.Item();
    char buffer[4];
    // Four bytes hold three characters and the terminator. Cutting the text does not count as
    // failure, so the answer is still true.
    EXPECT_TRUE(item.ReadNChar("s", buffer, sizeof(buffer), "xy"));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_FALSE(item.ReadNChar("none", buffer, sizeof(buffer), "xy"));
    EXPECT_STREQ(buffer, "xy");
    const char* lpszDefault = "dflt";
    // Compares addresses, not texts: without a value the caller's own pointer comes back rather
    // than the buffer.
    EXPECT_EQ(item.GetNChar("none", buffer, sizeof(buffer), lpszDefault), lpszDefault);
    // SetDefaultXML answers true even when the named child is missing.
    CXML other;
    EXPECT_TRUE(f.profile.SetDefaultXML(&other, "absent"));
    EXPECT_EQ(f.profile.GetRootNodeDefault(), nullptr);
}

TEST(XmlProfile, TypedTexts)
{
    Fixture f("<r><item/></r>", false, 0);
    CXMLProfileSection item = f.Item();
    // Unsigned values are stored through their signed form, so 4294967295 becomes "-1"; ReadUint
    // below turns it back into the same bits.
    item.WriteUint("u", 4294967295u);
    // The lowest byte is written first: 0x00FF8040 gives 40, 80, FF. A non-zero top byte is put in
    // front of these, so 0x80FF8040 gives "804080FF"; a zero one is left out.
    item.WriteColor("c1", 0x00FF8040);
    item.WriteColor("c2", 0x80FF8040);
    item.WriteBool("b", true);
    item.WriteLongInt("l", -5);
    item.WriteDouble("d", 0.25);
    tagMD5BIN md5{};
    md5.m_cbDigest[0] = 0xAB;
    item.WriteMd5("m", md5);
    item.WriteRect("rect", tagRECT{1, -2, 3, 4});
    item.WritePointer("p", reinterpret_cast<void*>(0x1234));
    EXPECT_STREQ(f.Attr("u"), "-1");
    EXPECT_STREQ(f.Attr("c1"), "4080FF");
    EXPECT_STREQ(f.Attr("c2"), "804080FF");
    EXPECT_STREQ(f.Attr("b"), "YES");
    EXPECT_STREQ(f.Attr("l"), "-5");
    EXPECT_STREQ(f.Attr("d"), "0.250000");
    EXPECT_STREQ(f.Attr("m"), "AB000000000000000000000000000000");
    EXPECT_STREQ(f.Attr("rect"), "1,-2,3,4");
    EXPECT_STREQ(f.Attr("p"), "0x1234");

    UINT u = 0;
    EXPECT_TRUE(item.ReadUint("u", u, 0));
    EXPECT_EQ(u, 4294967295u);
    long l = 0;
    EXPECT_TRUE(item.ReadLongInt("l", l, 0));
    EXPECT_EQ(l, -5);
    EXPECT_EQ(item.GetColor("c2", 0), 0x80FF8040u);
    EXPECT_EQ(item.GetPointer("p", nullptr), reinterpret_cast<void*>(0x1234));
    // The inner parentheses are needed: the preprocessor would otherwise split the macro argument
    // at the commas between the braces.
    EXPECT_TRUE(item.GetRect("rect", tagRECT{}) == (tagRECT{1, -2, 3, 4}));
    EXPECT_EQ(item.GetMd5("m", tagMD5BIN{}).m_cbDigest[0], 0xAB);

    struct Bool {
        const char* text;
        bool value;
    } bools[] = {{"yes", true}, {"True", true}, {"1", true}, {"2", false}, {"on", false}};
    for (const auto& b : bools) {
        item.WriteAttrib("flag", b.text);
        // The default passed is the opposite of the expected value, so a read that merely fell
        // back to it would fail. Texts such as "2" and "on" count as a found false, not as
        // missing.
        EXPECT_EQ(item.GetBool("flag", !b.value), b.value) << b.text;
    }
    // Only the first 259 characters of a value take part; a number that does not parse reads as 0.
    item.WriteAttrib("long", (std::string(259, '0') + "77").c_str());
    // The text has 261 characters, and the 259 that count are all zeros. The next one has 257
    // zeros, so both sevens still fall inside the limit.
    EXPECT_EQ(item.GetInt("long", -1), 0);
    item.WriteAttrib("long", (std::string(257, '0') + "77").c_str());
    EXPECT_EQ(item.GetInt("long", -1), 77);
    item.WriteAttrib("junk", "x12");
    EXPECT_EQ(item.GetInt("junk", -1), 0);
    // A numeric field id becomes an attribute name by putting F before it, so 7 is stored as "F7".
    EXPECT_TRUE(item.WriteFieldLong(7, 70));
    LONG field = 0;
    EXPECT_TRUE(item.ReadFieldLong(7, field, 0));
    EXPECT_EQ(field, 70);
    EXPECT_STREQ(f.Attr("F7"), "70");
}

TEST(XmlProfile, SectionsAndIniValues)
{
    // Loading only looks up, flags bit 0 creates; storing creates and finds the same element again.
    Fixture loading("<r/>", true, 0);
    EXPECT_FALSE(loading.profile.GetSection("A", 0).IsValid());
    CXMLProfileSection created = loading.profile.GetSection("A", 1);
    EXPECT_TRUE(created.IsValid());
    Fixture storing("<r/>", false, 0);
    CXMLProfileSection first = storing.profile.GetSection("A", 0);
    EXPECT_TRUE(first.IsValid());
    // Names match without regard to letter case; otherwise a storing profile would add a second
    // element here.
    EXPECT_EQ(storing.profile.GetSection("a", 0).GetNode(), first.GetNode());
    // Blanks around the path's parts are dropped, and both missing levels are created in one call.
    __HXMLNODE hC = storing.profile.GetSectionEx("//B / C", 0).GetNode();
    EXPECT_EQ(hC, storing.doc.FindXmlWithPath("//B/C"));

    // GetIniInt in storing mode leaves the elements behind; SetIniInt in loading mode writes nothing.
    int port = 0;
    CXMLProfileSection root = storing.profile.GetSection();
    EXPECT_FALSE(root.GetIniInt("Net", "Port", port, 7));
    EXPECT_EQ(port, 7);
    // Port is there but has no attribute: the failed read created the path without storing the
    // default 7.
    EXPECT_EQ(DumpTree(storing.doc), "2:r\n  2:A\n  2:B\n    2:C\n  2:Net\n    2:Port\n");
    CXMLProfileSection loadRoot = loading.profile.GetSection();
    EXPECT_FALSE(loadRoot.SetIniInt("Net", "Port", 80));
    EXPECT_EQ(loading.doc.FindXmlWithPath("//Net"), nullptr);
    EXPECT_TRUE(root.SetIniInt("Net", "Port", 80));
    // The section name and key become nested elements, and the value sits in the attribute "Val"
    // of the inner one.
    EXPECT_STREQ(storing.doc.GetXmlAttribValue(storing.doc.FindXmlWithPath("//Net/Port"), "Val"), "80");
    EXPECT_TRUE(root.SetIniExString("Net", "Host", "h"));
    char host[8];
    EXPECT_TRUE(root.GetIniExString("Net", "Host", host, sizeof(host), ""));
    EXPECT_STREQ(host, "h");
    storing.profile.SetLoading(true);
    EXPECT_TRUE(root.GetIniInt("Net", "Port", port, 7));
    EXPECT_EQ(port, 80);

    // A section without a profile reads defaults and changes nothing.
    CXMLProfileSection orphan(nullptr, first.GetNode(), nullptr);
    int n = 0;
    EXPECT_FALSE(orphan.ReadInt("x", n, 3));
    EXPECT_EQ(n, 3);
    EXPECT_FALSE(orphan.WriteInt("x", 1));
    EXPECT_FALSE(EPX_Int(&orphan, "x", n, 3));
    EXPECT_EQ(storing.doc.GetFirstXmlAttrib(first.GetNode()), nullptr);
}

TEST(XmlProfile, Enumerators)
{
    Fixture f("<r><list><ITEM a=\"1\"/><OTHER/><ITEM/><!--ITEM--></list></r>", false, 0);
    CXMLProfileSection list = f.profile.GetSection("list", 0);
    // In storing mode the enumerator prepares a fresh list: the elements named ITEM are removed
    // and three empty ones are added at the end. OTHER and the comment, dumped as 5:ITEM, stay.
    CXMLProfileEnumerator items = list.GetEnumerator("ITEM", 3);
    EXPECT_EQ(items.GetNodeCount(), 3);
    EXPECT_EQ(DumpTree(f.doc), "2:r\n  2:list\n    1:OTHER\n    5:ITEM\n    2:ITEM\n    2:ITEM\n    2:ITEM\n");
    int nVisited = 0;
    for (POSITION pos = items.GetPosition(); pos;) {
        CXMLProfileSection item = items.GetNext(pos);
        // The old first ITEM had an attribute, so finding none shows that it was replaced and not
        // reused.
        EXPECT_EQ(f.doc.GetFirstXmlAttrib(item.GetNode()), nullptr);
        nVisited++;
    }
    EXPECT_EQ(nVisited, 3);

    Fixture l("<r><ITEM/><ITEMS/><X/><!--IT--><![CDATA[ITX]]></r>", true, 0);
    // In loading mode the count argument of 0 does not limit the result. The comment and the CDATA
    // begin with IT too, but a name pattern looks at elements.
    CXMLProfileEnumerator pattern = l.profile.GetEnumerator("IT*", 0);
    EXPECT_EQ(pattern.GetNodeCount(), 2);
    POSITION pos = pattern.GetPosition();
    EXPECT_STREQ(pattern.GetNext(pos).GetNodeKey(), "ITEM");
    EXPECT_STREQ(pattern.GetNext(pos).GetNodeKey(), "ITEMS");
    EXPECT_EQ(pos, nullptr);
    // The position is null after the last match, and asking again gives an invalid section instead
    // of going wrong.
    EXPECT_FALSE(pattern.GetNext(pos).IsValid());
    EXPECT_EQ(l.profile.GetEnumerator("", 0).GetNodeCount(), 5); // every child, comments included
}

TEST(XmlProfile, LoadAndSaveFiles)
{
    TempDir dir;
    CXMLProfile profile("cfg", 936, false, 0);
    profile.GetSection("s", 0).WriteInt("n", 3);
    ASSERT_TRUE(profile.SaveToFile(dir.path("p.xml").c_str(), 936, 65001));
    CXMLProfile back("other", 936, true, 0);
    // Loading replaces the whole tree, including the root "other" given to the constructor.
    ASSERT_TRUE(back.LoadFromFile(dir.path("p.xml").c_str(), 936));
    EXPECT_EQ(back.GetSection("s", 0).GetInt("n", 0), 3);
    dir.write("bad.xml", "<cfg><s></cfg>");
    EXPECT_FALSE(back.LoadFromFile(dir.path("bad.xml").c_str(), 936));
    // A failed load does not keep the earlier tree: the section read successfully above is gone.
    EXPECT_FALSE(back.GetSection("s", 0).IsValid());
    EXPECT_FALSE(back.LoadFromMem("<x", 2, 936));
    EXPECT_EQ(back.GetXML()->GetFirstChildXmlNode(back.GetRootNode()), nullptr);
}

TEST(XmlExchange, BothModes)
{
    // The caller's default is 1. When the value equals the default, bit 0 stores the mark and bit
    // 1 removes the attribute; with both set the mark wins. A default document replaces the
    // caller's default in that comparison, so 9 becomes the mark and 1 is written out.
    struct Case {
        int options;
        bool withDefaultDoc; // the default document holds n="9"
        int value;
        const char* stored;  // null: removed
    } cases[] = {
        {0, false, 1, "1"},        {1, false, 1, "[default]"}, {2, false, 1, nullptr},
        {3, false, 1, "[default]"}, {1, false, 5, "5"},         {1, true, 9, "[default]"},
        {1, true, 1, "1"},
    };
    for (const auto& c : cases) {
        // The attribute starts as "old" so that overwriting and removal can both be seen.
        Fixture f("<r><item n=\"old\"/></r>", false, c.options);
        if (c.withDefaultDoc) {
            f.Defaults("<d><p><item n=\"9\"/></p></d>", "p");
        }
        CXMLProfileSection item = f.Item();
        int value = c.value;
        EXPECT_TRUE(EPX_Int(&item, "n", value, 1));
        EXPECT_EQ(value, c.value);
        if (c.stored) {
            EXPECT_STREQ(f.Attr("n"), c.stored) << c.options << " " << c.value;
        } else {
            EXPECT_EQ(f.Attr("n"), nullptr) << c.options;
        }

        // Loading back with the same options.
        f.profile.SetLoading(true);
        int loaded = -1;
        bool bFound = EPX_Int(&item, "n", loaded, 1);
        // A stored number comes back as itself. A mark or a removed attribute gives 9 with the
        // default document and otherwise 1, and in that last case the call answers false although
        // the variable is set.
        int expected = c.stored && std::string(c.stored) != "[default]" ? c.value : (c.withDefaultDoc ? 9 : 1);
        EXPECT_EQ(loaded, expected) << c.options << " " << c.value;
        EXPECT_EQ(bFound, c.withDefaultDoc || (c.stored && std::string(c.stored) != "[default]"));
    }

    // The mark read with options 0 is an ordinary text: 0 for a number, found.
    Fixture plain("<r><item n=\"[default]\"/></r>", true, 0);
    CXMLProfileSection item = plain.Item();
    int n = -1;
    EXPECT_TRUE(EPX_Int(&item, "n", n, 1));
    EXPECT_EQ(n, 0);

    Fixture kinds("<r><item/></r>", false, 1);
    CXMLProfileSection k = kinds.Item();
    UINT u = 3000000000u;
    long li = -7;
    float fl = 0.5f;
    void* ptr = &n;
    char text[8] = "abc";
    EXPECT_TRUE(EPX_Uint(&k, "u", u, 0));
    EXPECT_TRUE(EPX_LongInt(&k, "l", li, 0));
    EXPECT_TRUE(EPX_Float(&k, "f", fl, 0.5f));
    EXPECT_TRUE(EPX_Pointer(&k, "p", ptr, nullptr));
    EXPECT_TRUE(EPX_NChar(&k, "t", text, sizeof(text), "ABC")); // letter case counts
    // 3000000000 - 4294967296 = -1294967296, the signed form of the same 32 bits.
    EXPECT_STREQ(kinds.Attr("u"), "-1294967296");
    EXPECT_STREQ(kinds.Attr("l"), "-7");
    EXPECT_STREQ(kinds.Attr("f"), "[default]");
    EXPECT_STREQ(kinds.Attr("t"), "abc");
    // Without options the same value is written as a number, although it still equals its default.
    kinds.profile.SetOptions(0);
    EXPECT_TRUE(EPX_Float(&k, "f", fl, 0.5f));
    EXPECT_STREQ(kinds.Attr("f"), "0.500000");
    kinds.profile.SetLoading(true);
    u = 0;
    li = 0;
    ptr = nullptr;
    EXPECT_TRUE(EPX_Uint(&k, "u", u, 0));
    EXPECT_TRUE(EPX_LongInt(&k, "l", li, 0));
    EXPECT_TRUE(EPX_Pointer(&k, "p", ptr, nullptr));
    EXPECT_EQ(u, 3000000000u);
    EXPECT_EQ(li, -7);
    EXPECT_EQ(ptr, &n);
    kinds.doc.SetXmlAttribValue(kinds.doc.FindXmlWithPath("//item"), "t", "[DEFAULT]");
    kinds.profile.SetOptions(2);
    EXPECT_FALSE(EPX_NChar(&k, "t", text, sizeof(text), "dflt"));
    EXPECT_STREQ(text, "dflt");
}

TEST(XmlExchange, ContainersThroughAFile)
{
    TempDir dir;
    for (int options : {0, 1}) {
        TArrayDword array;
        TListStr list;
        TMapStringToString map;
        THashListDword set;
        // Zero and the empty strings below are included because such values must come back as real
        // entries, also when marks are in use.
        for (DWORD v : {7u, 0u, 4000000000u}) {
            array.SetAtGrow(array.GetSize(), v);
            set.InsertKey(v);
        }
        list.AddTail("first");
        list.AddTail("");
        map.SetAt("k1", "v1");
        map.SetAt("k2", "");

        CXMLProfile store("containers", 936, false, options);
        CXMLProfileSection a = store.GetSection("array", 0), l = store.GetSection("list", 0),
                           m = store.GetSection("map", 0), h = store.GetSection("set", 0);
        ASSERT_TRUE(set.DoDataEPX(&h));
        ASSERT_TRUE(array.DoDataEPX(&a));
        ASSERT_TRUE(list.DoDataEPX(&l));
        ASSERT_TRUE(map.DoDataEPX(&m));
        std::string path = dir.path("c" + std::to_string(options) + ".xml");
        ASSERT_TRUE(store.SaveToFile(path.c_str(), 936, 65001));
        if (options == 1) {
            EXPECT_NE(dir.read("c1.xml").find("[default]"), std::string::npos);
        }

        // The options must match those used for storing: with options 0 a mark would be read as an
        // ordinary text.
        CXMLProfile load("x", 936, true, options);
        ASSERT_TRUE(load.LoadFromFile(path.c_str(), 936));
        TArrayDword array2;
        TListStr list2;
        TMapStringToString map2;
        THashListDword set2;
        CXMLProfileSection a2 = load.GetSection("array", 0), l2 = load.GetSection("list", 0),
                           m2 = load.GetSection("map", 0), h2 = load.GetSection("set", 0);
        ASSERT_TRUE(set2.DoDataEPX(&h2));
        // The set is checked by count and membership, while the array and the list must also keep
        // their order.
        EXPECT_EQ(set2.GetCount(), 3);
        for (DWORD v : {7u, 0u, 4000000000u})
            EXPECT_TRUE(set2.Lookup(v)) << v;
        ASSERT_TRUE(array2.DoDataEPX(&a2));
        ASSERT_TRUE(list2.DoDataEPX(&l2));
        ASSERT_TRUE(map2.DoDataEPX(&m2));
        ASSERT_EQ(array2.GetSize(), 3);
        EXPECT_EQ(array2[0], 7u);
        EXPECT_EQ(array2[1], 0u);
        EXPECT_EQ(array2[2], 4000000000u);
        ASSERT_EQ(list2.GetCount(), 2);
        POSITION pos = list2.GetHeadPosition();
        EXPECT_STREQ(list2.GetNext(pos), "first");
        EXPECT_STREQ(list2.GetNext(pos), "");
        TClibStr value;
        EXPECT_TRUE(map2.Lookup("k1", value));
        EXPECT_STREQ(value, "v1");
        EXPECT_TRUE(map2.Lookup("k2", value));
        EXPECT_STREQ(value, "");
        EXPECT_EQ(map2.GetCount(), 2);
    }
}
