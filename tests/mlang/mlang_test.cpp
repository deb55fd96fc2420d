/*
 * Checks text lookup by id in language packs, and the language-id and code-page helpers, on small
 * inputs built in the tests. A CMLangMngr is initialized with a section and a capacity, and then
 * reads either a pack file set on it or a default one. The _mlang entry points, given a null
 * manager, use the one _mlangInitializeStatic last set; that state outlives a call, so the test
 * that sets it also clears it. The conversion tests move bytes through Set and Bytes.
 */
#include "mlang/mlang.h"
#include "rorezavo/TempDir.h"
#include "rorezavo/gnu2win.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Built from pointer and size, so zero bytes inside UTF-16 data stay in the comparison instead of
// ending it.
std::string Bytes(const TArrayByte& a)
{
    return std::string(reinterpret_cast<const char*>(a.GetData()), static_cast<size_t>(a.GetSize()));
}

void Set(TArrayByte& a, const std::string& bytes)
{
    a.Copy(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
}

} // namespace

TEST(LangPack, TextsByIdFromTheModuleSection)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    dir.write("a.lng", "[rudiv]\n1=abc\n2=de\n3=third\n7=seven\n[other]\n1=wrong\n");
    dir.write("b.lng", "[rudiv]\n7=changed\n");

    // A pool of 10: "abc" takes 5 bytes, "de" 4, the third text is refused.
    CMLangMngr small;
    small.Initialize(nullptr, "rudiv", 10);
    small.SetLangPackFile(dir.path("a.lng").c_str());
    EXPECT_STREQ(small.LoadString(1), "abc");
    EXPECT_STREQ(small.LoadString(2), "de");
    EXPECT_STREQ(small.LoadString(3), "");
    EXPECT_STREQ(small.LoadString(1), "abc"); // cached texts still come

    CMLangMngr mngr;
    mngr.Initialize(nullptr, "rudiv", 10240);
    mngr.SetLangPackFile(dir.path("a.lng").c_str());
    // The second lookup must return this same pointer, not merely equal text.
    const char* first = mngr.LoadString(7);
    EXPECT_STREQ(first, "seven");
    EXPECT_EQ(mngr.LoadString(7), first);
    EXPECT_STREQ(mngr.LoadString(99), ""); // a missing key
    // Switching packs must drop the cached text: id 7 was already read as "seven" and now has to
    // come from the new file.
    mngr.SetLangPackFile(dir.path("b.lng").c_str());
    EXPECT_STREQ(mngr.LoadString(7), "changed");
    // Room for three characters and the terminator, so "changed" is cut to "cha".
    char buffer[4];
    EXPECT_STREQ(mngr.LoadText(7, buffer, sizeof(buffer)), "cha");

    CMLangMngr none;
    none.Initialize(nullptr, "rudiv", 0); // no capacity at all
    none.SetLangPackFile(dir.path("a.lng").c_str());
    EXPECT_STREQ(none.LoadString(1), "");
    CMLangMngr missing;
    missing.Initialize(nullptr, "rudiv", 100);
    missing.SetLangPackFile(dir.path("absent.lng").c_str());
    EXPECT_STREQ(missing.LoadString(1), "");
}

TEST(LangPack, DefaultPackFileAndEntryPoints)
{
    // Without a pack file the program's own path with ".res" is read.
    char szProgram[MAX_PATH];
    GetModuleFileName(nullptr, szProgram, sizeof(szProgram));
    std::string resPath = std::string(szProgram) + ".res";
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // lookup reads it.
    std::ofstream(resPath) << "[dediz]\n5=from res\n";
    CMLangMngr mngr;
    EXPECT_STREQ(_mlangSTR(nullptr, 5), ""); // no current manager
    // Filled beforehand so that an empty result cannot be mistaken for a buffer nobody wrote.
    char buffer[16] = "stale";
    EXPECT_STREQ(_mlangTXT(nullptr, 5, buffer, sizeof(buffer)), "");
    _mlangInitializeStatic(&mngr, nullptr, "dediz", 10240);
    EXPECT_STREQ(_mlangSTR(nullptr, 5), "from res");
    EXPECT_STREQ(_mlangTXT(nullptr, 5, buffer, sizeof(buffer)), "from res");
    _mlangSetLangPackInst(nullptr, reinterpret_cast<HMODULE>(0x10));
    EXPECT_EQ(_mlangGetLangPackInst(nullptr), reinterpret_cast<HMODULE>(0x10));
    // A null manager detaches mngr, which is local to this test; lookups then give "" and the
    // instance reads null again.
    _mlangInitializeStatic(nullptr, nullptr, nullptr, 0);
    EXPECT_STREQ(_mlangSTR(nullptr, 5), "");
    EXPECT_EQ(_mlangGetLangPackInst(nullptr), nullptr);
    std::remove(resPath.c_str());
}

TEST(LangPack, LanguageIds)
{
    // An id without a short name yields its decimal digits but still has a code page and a
    // compatible id: 3076 gives "3076", 950 and 1028.
    struct Case {
        WORD id;
        const char* name;
        UINT page;
        WORD compatible;
    } cases[] = {
        {2052, "chs", 936, 2052}, {1028, "cht", 950, 1028}, {1033, "enu", 1252, 1033}, {3076, "3076", 950, 1028},
        {4100, "4100", 950, 1028}, {1041, "1041", 936, 2052}, {2057, "2057", 1252, 1033},
    };
    for (const auto& c : cases) {
        char name[16];
        EXPECT_STREQ(LangId2ShortName(c.id, name, sizeof(name)), c.name) << c.id;
        EXPECT_EQ(LangId2CodePage(c.id), c.page) << c.id;
        EXPECT_EQ(LangId2CompatibleLangId(c.id), c.compatible) << c.id;
    }
    char two[2];
    EXPECT_STREQ(LangId2ShortName(2052, two, sizeof(two)), "c");
}

TEST(LangPack, Conversions)
{
    TArrayByte a, b;
    // The explicit length is needed because the literal starts with a zero byte and would
    // otherwise make an empty string.
    Set(a, std::string("\x00\x41\x00\x42", 4));
    UTF16BEToUTF16LE(a, b);
    EXPECT_EQ(Bytes(b), std::string("\x41\x00\x42\x00", 4));
    Set(a, std::string("\x00\x41\x7F", 3)); // in place: the odd byte stays
    UTF16BEToUTF16LE(a, a);
    EXPECT_EQ(Bytes(a), std::string("\x41\x00\x7F", 3));

    // The literal is split because A is a hex digit and would be read into the \xD0 escape.
    Set(a, "\xD6\xD0" "A");
    MBCSToUTF16LE(936, a, b);
    EXPECT_EQ(Bytes(b), std::string("\x2D\x4E\x41\x00", 4));
    UTF16LEToMBCS(65001, b, b);
    EXPECT_EQ(Bytes(b), "\xE4\xB8\xAD" "A");
    // b still holds four bytes from the previous step, so size 0 shows that a failed conversion
    // empties its output.
    MBCSToUTF16LE(950, a, b); // a code page the runtime cannot convert
    EXPECT_EQ(b.GetSize(), 0);
    CHSToCHT(a, b); // the runtime maps nothing
    EXPECT_EQ(b.GetSize(), 0);

    // ok is the return value and converted the flag, and they vary separately. Equal kind and page
    // succeed with the flag false and leave out alone; an unsupported kind or page fails with the
    // flag true and the input copied to out.
    struct Case {
        WORD from;
        UINT fromPage;
        WORD to;
        UINT toPage;
        std::string in;
        bool ok;
        bool converted;
        std::string out;
    } cases[] = {
        {0, 936, 0, 936, "\xD6\xD0", true, false, "untouched"},
        {3, 65001, 3, 1201, "\xE4\xB8\xAD" "A", true, true, std::string("\x4E\x2D\x00\x41", 4)},
        {3, 936, 3, 65001, "\xD6\xD0" "A", true, true, "\xE4\xB8\xAD" "A"},
        {3, 1200, 3, 65001, std::string("\x2D\x4E", 2), true, true, "\xE4\xB8\xAD"},
        {0, 65001, 0, 1200, "A", true, true, std::string("A\x00", 2)},
        {5, 65001, 0, 936, "abc", false, true, "abc"},   // a kind off the chains
        {0, 936, 1, 950, "\xD6\xD0", true, true, ""},    // simplified to traditional: the runtime maps nothing
        {0, 1200, 0, 437, "A", false, true, "A"},        // a code page off the chains
    };
    for (const auto& c : cases) {
        bool bConverted = false;
        TArrayByte out;
        Set(out, "untouched");
        EXPECT_EQ(ConvertLanguageCodePage(c.from, c.fromPage, c.to, c.toPage, c.in.data(),
                                          static_cast<int>(c.in.size()), bConverted, out),
                  c.ok)
            << c.from << "/" << c.fromPage << " -> " << c.to << "/" << c.toPage;
        EXPECT_EQ(bConverted, c.converted) << c.from << "/" << c.fromPage;
        EXPECT_EQ(Bytes(out), c.out) << c.from << "/" << c.fromPage << " -> " << c.to << "/" << c.toPage;
    }
}
