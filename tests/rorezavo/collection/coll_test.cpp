/*
 * Checks the storage blocks and per-type element helpers that containers build on, and then how
 * elements travel to and from an XML profile. The profile tests store through a section, switch
 * the same profile with SetStoring(false) and read back through that section, so the stored state
 * must exist before the switch. Targets of a load are often filled with other values first, to
 * show that loading overwrites them even when the attribute is absent.
 */
#include "rorezavo/collection/coll.h"

#include "RealProfile.h"
#include "rorezavo/collection/coll_array.h"

#include <gtest/gtest.h>

#include <string>

TEST(CollBlocks, BucketChainAndBuffer)
{
    TBucket* pHead = nullptr;
    // Create puts the new block in front and updates pHead, so pNext leads from newer to older
    // blocks.
    TBucket* first = TBucket::Create(pHead, 4, 16);
    EXPECT_EQ(pHead, first);
    EXPECT_EQ(first->pNext, nullptr);
    // Four units of 16 bytes make the 64 bytes written here.
    memset(first->data(), 0xAB, 64); // the whole data area is there
    TBucket* second = TBucket::Create(pHead, 1, 8);
    EXPECT_EQ(pHead, second);
    EXPECT_EQ(second->pNext, first);
    // Must start at the newest block, because the older one is reachable only through its pNext.
    pHead->FreeDataChain();

    TBuffer buffer{};
    // A request for zero bytes succeeds with a null pointer, so failure shows in the return value
    // and not in m_pData.
    EXPECT_TRUE(buffer.__Alloc(0));
    EXPECT_EQ(buffer.m_pData, nullptr);
    EXPECT_EQ(buffer.m_nSize, 0u);
    buffer.__Free();
    ASSERT_TRUE(buffer.__Alloc(3));
    memcpy(buffer.m_pData, "abc", 3);
    // Growing keeps the first three bytes; nothing is checked about the contents of the added
    // ones.
    ASSERT_TRUE(buffer.__Realloc(6));
    EXPECT_EQ(buffer.m_nSize, 6u);
    EXPECT_EQ(memcmp(buffer.m_pData, "abc", 3), 0);
    buffer.__Free();
    EXPECT_EQ(buffer.m_pData, nullptr);
    EXPECT_EQ(buffer.m_nSize, 0u);
}

TEST(CollElements, HashAndStringHelpers)
{
    const struct {
        const char* text;
        UINT shift;
        // Each step multiplies by 33 and adds the character as a signed value: "ab" gives 97 * 33
        // + 98 = 3299, and "\xB0" adds -80. The shift comes last and uses only the low five bits
        // of its count, so 32 leaves 3299 and 33 halves it to 1649.
        UINT hash;
    } cases[] = {
        {"", 0, 0},        {"", 7, 0},           {"a", 0, 97},         {"ab", 0, 97 * 33 + 98},
        {"ab", 32, 97 * 33 + 98}, {"ab", 33, (97 * 33 + 98) >> 1}, {"\xB0", 0, static_cast<UINT>(-80)},
        {"a\xB0", 0, 97 * 33 - 80},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GenHashKey(TClibStr(c.text), c.shift), c.hash) << c.text << " " << c.shift;
        // Both overloads must agree, or a key stored as TClibStr could be looked up in the wrong
        // bucket when given as plain text.
        EXPECT_EQ(GenHashKey(c.text, c.shift), c.hash);
    }

    // Raw bytes, so no string exists until CollConstructElements runs, and nothing destroys the
    // strings at the end of the scope but CollDestructElements.
    alignas(TClibStr) unsigned char storage[3 * sizeof(TClibStr)];
    auto* strings = reinterpret_cast<TClibStr*>(storage);
    CollConstructElements(strings, 3);
    EXPECT_EQ(strings[0].GetData(), s_clibDataNil);
    const TClibStr source[3] = {"x", "y", "z"};
    CollCopyElements(strings, source, 3);
    EXPECT_EQ(strings[1].c_str(), source[1].c_str()); // shared, not copied
    // A null text becomes an empty string and replaces the "y" that element 1 held until then.
    const char* texts[3] = {"p", nullptr, "r"};
    CollCopyElements(strings, texts, 3);
    EXPECT_TRUE(strings[1].IsEmpty());
    EXPECT_TRUE(CollCompareElements(&strings[0], &texts[0]));
    const TClibStr upper("P");
    EXPECT_FALSE(CollCompareElements(&strings[0], &upper));
    const TClibStr same("p");
    EXPECT_TRUE(CollCompareElements(&strings[0], &same));
    CollDestructElements(strings, 3);
}

TEST(CollElements, ElementExchange)
{
    TestProfile storing(true);
    CXMLProfileSection section = storing.Section();
    unsigned int big = 0x80000000u;
    void* pointer = reinterpret_cast<void*>(0x1234);
    TClibStr text(std::string(5000, 'x').c_str());
    const char* constant = "unused";
    // Without a name the element goes to the attribute VALUE, which the checks below read.
    EXPECT_TRUE(CollDoDataEPXElements(&big, &section, nullptr));
    EXPECT_TRUE(CollDoDataEPXElements(&pointer, &section, "P"));
    EXPECT_TRUE(CollDoDataEPXElements(&text, &section, "T"));
    // Plain text pointers cannot be exchanged: the call returns false and writes no attribute.
    EXPECT_FALSE(CollDoDataEPXElements(&constant, &section, "C"));
    EXPECT_EQ(*storing.Root().Get("VALUE"), "-2147483648"); // unsigned 32-bit values are written signed
    // The 5000 characters are cut to 4095 on storing, so that is also the length that loads back.
    EXPECT_EQ(storing.Root().Get("T")->size(), 4095u);
    EXPECT_EQ(storing.Root().Get("C"), nullptr);

    storing.SetStoring(false);
    unsigned int bigBack = 0;
    void* pointerBack = nullptr;
    TClibStr textBack("old");
    // Not zero beforehand, to show that a missing attribute sets the value to 0 instead of leaving
    // it.
    short missing = 5;
    CollDoDataEPXElements(&bigBack, &section, "VALUE");
    CollDoDataEPXElements(&pointerBack, &section, "P");
    CollDoDataEPXElements(&textBack, &section, "T");
    CollDoDataEPXElements(&missing, &section, "none");
    EXPECT_EQ(bigBack, 0x80000000u);
    EXPECT_EQ(pointerBack, pointer);
    EXPECT_EQ(textBack.GetLength(), 4095);
    EXPECT_EQ(missing, 0);
    CollDoDataEPXElements(&textBack, &section, "none");
    EXPECT_TRUE(textBack.IsEmpty());
}

// The ITEM children of a container: storing leaves exactly as many as there are elements; other children stay.
TEST(CollElements, StoringReplacesTheItemChildren)
{
    TestProfile profile(true);
    XmlNode& root = profile.Root();
    // More old items than new elements, and in lower case, so surplus items must go and names must
    // match regardless of case.
    for (int i = 0; i < 5; ++i)
        root.Add("item").Set("VALUE", "9");
    root.Add("OTHER");
    XmlNode& comment = root.Add("ITEM");
    // A comment node is no item even when it bears the name ITEM, so it survives both stores.
    comment.comment = true;

    TArrayDword array;
    for (DWORD v : {1u, 2u, 3u})
        array.SetAtGrow(array.GetSize(), v);
    CXMLProfileSection section = profile.Section();
    EXPECT_TRUE(array.DoDataEPX(&section));
    EXPECT_EQ(root.Render(),
              "<root><OTHER/><!----><ITEM VALUE=\"1\"/><ITEM VALUE=\"2\"/><ITEM VALUE=\"3\"/></root>");
    array.RemoveAll();
    array.DoDataEPX(&section);
    EXPECT_EQ(root.Render(), "<root><OTHER/><!----></root>");
}

TEST(CollElements, DefaultOptionsRoundTrip)
{
    // The option decides how an empty value is stored: 1 writes the text [default], 2 leaves the
    // attribute out. Both must load back as an empty string.
    for (int options : {1, 2}) {
        TestProfile profile(true, options);
        CXMLProfileSection section = profile.Section();
        TArrayStr array;
        array.SetAtGrow(0, "");
        array.SetAtGrow(1, "b");
        array.DoDataEPX(&section);
        EXPECT_EQ(profile.Root().Render(), options == 1
                                               ? "<root><ITEM VALUE=\"[default]\"/><ITEM VALUE=\"b\"/></root>"
                                               : "<root><ITEM/><ITEM VALUE=\"b\"/></root>");
        profile.SetStoring(false);
        array.SetAtGrow(0, "stale");
        array.DoDataEPX(&section);
        ASSERT_EQ(array.GetSize(), 2);
        EXPECT_TRUE(array[0].IsEmpty());
        EXPECT_EQ(array[1], "b");
    }
}
