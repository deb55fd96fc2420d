// The INI registry on real files in a private swap folder.

#include "clibmiscadv/registry.h"
#include "rorezavo/TempDir.h"
#include "rorezavo/clibdebug.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Gives each test a registry whose file lies in a folder of its own. The swap folder is a global
// setting, so it is saved first and put back afterwards; otherwise later tests in the same process
// would keep using this folder.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strSaved = clibGetSwapDir();
        clibSetSwapDir(m_dir.dir().c_str());
        m_registry.SetRegistryKey("Brisolen/Test");
    }
    // This also runs after a failed ASSERT, and before m_dir is destroyed, so the global setting
    // does not outlast the folder it names.
    void TearDown() override { clibSetSwapDir(m_strSaved.c_str()); }

    // The name follows from the key "Brisolen/Test" in SetUp with m_bMachineWide left alone;
    // change the two together.
    std::string File() const { return m_dir.read("Brisolen-Test.cu.ini"); }

    TempDir m_dir;
    std::string m_strSaved;
    CRegistry m_registry;
};

} // namespace

// The first slash or backslash ends the company, and later ones become '-' in the product: "A\B/C"
// gives "A" and "B-C". An empty side takes its "Unknown" text, and a key without a separator is
// all company. m_bMachineWide picks between the .lm.ini and .cu.ini endings.
TEST(Registry, KeysSplitIntoCompanyAndProductAndNameTheFile)
{
    struct Case {
        const char* lpszKey;
        bool bMachineWide;
        const char* lpszCompany;
        const char* lpszProduct;
        const char* lpszFile;
    } cases[] = {
        {"A\\B/C", false, "A", "B-C", "A-B-C.cu.ini"},
        {"A/", false, "A", "Unknown Product", "A-Unknown Product.cu.ini"},
        {"/B", false, "Unknown Company", "B", "Unknown Company-B.cu.ini"},
        {"Solo", true, "Solo", "Unknown Product", "Solo-Unknown Product.lm.ini"},
        {"", false, "Unknown Company", "Unknown Product", "Unknown Company-Unknown Product.cu.ini"},
        {"Brisolen\\DeDiz\\1.50", true, "Brisolen", "DeDiz-1.50", "Brisolen-DeDiz-1.50.lm.ini"},
        {"Brisolen/RUDiv-1", false, "Brisolen", "RUDiv-1", "Brisolen-RUDiv-1.cu.ini"},
    };
    for (const Case& test : cases) {
        CRegistry registry;
        registry.m_bMachineWide = test.bMachineWide;
        EXPECT_STREQ(registry.SetRegistryKey(test.lpszKey), test.lpszProduct);
        EXPECT_STREQ(registry.m_strCompany, test.lpszCompany);
        // The key itself is kept as given, with its separators.
        EXPECT_STREQ(registry.m_strRegistryKey, test.lpszKey);
        // Folder and name are joined with nothing between them, so a separator has to come from
        // clibGetSwapDir.
        EXPECT_EQ(std::string(registry.GetRegistryFile()), std::string(clibGetSwapDir()) + test.lpszFile);
    }
}

TEST_F(RegistryTest, TextsAndIntegersRoundTrip)
{
    EXPECT_STREQ(m_registry.clibGetProfileString("S", "missing", "dflt"), "dflt");
    EXPECT_EQ(m_registry.clibGetProfileInt("S", "missing", -4), -4);
    EXPECT_TRUE(m_registry.clibWriteProfileString("S", "name", "value"));
    EXPECT_TRUE(m_registry.WriteProfileInt("S", "number", -17));
    EXPECT_STREQ(m_registry.clibGetProfileString("S", "name", "dflt"), "value");
    EXPECT_EQ(m_registry.clibGetProfileInt("S", "number", 0), -17);
    // Looks at the file itself, since a round trip alone would not show how the number is stored.
    EXPECT_NE(File().find("number=-17"), std::string::npos);
    // An empty value reads as missing.
    EXPECT_TRUE(m_registry.clibWriteProfileString("S", "name", ""));
    EXPECT_STREQ(m_registry.clibGetProfileString("S", "name", "dflt"), "dflt");
    // Long values are cut by the read buffer.
    const std::string longValue(20000, 'v');
    EXPECT_TRUE(m_registry.clibWriteProfileString("S", "long", longValue.c_str()));
    // The write keeps all 20000 characters and succeeds; only the read is cut, to 16384 less one
    // for the terminating zero.
    EXPECT_EQ(m_registry.clibGetProfileString("S", "long", "").GetLength(), 16383);
}

TEST_F(RegistryTest, BytesAreHexadecimalPairsReadInEitherCase)
{
    const BYTE bytes[] = {0x01, 0xAB};
    EXPECT_TRUE(m_registry.WriteProfileStruct("K", "s", bytes, 2));
    // Digits are written in upper case, two per byte, with nothing between the pairs.
    EXPECT_NE(File().find("s=01AB"), std::string::npos);
    BYTE out[2] = {};
    EXPECT_TRUE(m_registry.GetProfileStruct("K", "s", out, 2, nullptr));
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0xAB);
    m_registry.clibWriteProfileString("K", "s", "01ab");
    TArrayByte array;
    EXPECT_TRUE(m_registry.GetProfileBinary("K", "s", array));
    // An ASSERT, because the next line indexes the second element.
    ASSERT_EQ(array.GetSize(), 2);
    EXPECT_EQ(array[1], 0xAB);

    TArrayByte eight;
    eight.SetSize(8);
    for (int i = 0; i < 8; ++i)
        eight[i] = BYTE(i + 1);
    EXPECT_TRUE(m_registry.WriteProfileBinary("K", "b", eight));
    // Wanted length other than the stored one: the default, or zeros.
    std::vector<BYTE> dflt(16, 0x5A), buffer(16, 0xEE);
    // Eight bytes are stored and 16 wanted. The whole buffer must become the default, with none of
    // the stored bytes in it; the 0xEE it starts with differs from both the default and the zeros
    // checked next.
    EXPECT_FALSE(m_registry.GetProfileStruct("K", "b", buffer.data(), 16, dflt.data()));
    EXPECT_EQ(buffer, dflt);
    EXPECT_FALSE(m_registry.GetProfileStruct("K", "b", buffer.data(), 16, nullptr));
    EXPECT_EQ(buffer, std::vector<BYTE>(16, 0));
    BYTE small[4] = {9, 9, 9, 9};
    // Unlike GetProfileStruct, a buffer that is too small is left untouched, and the result is 0
    // instead of a partial copy.
    EXPECT_EQ(m_registry.GetProfileBinary("K", "b", small, 4), 0u);
    EXPECT_EQ(small[0], 9);
    BYTE big[9] = {};
    // A larger buffer is fine here: the result is the number of bytes stored, not the buffer size.
    EXPECT_EQ(m_registry.GetProfileBinary("K", "b", big, 9), 8u);
    EXPECT_EQ(big[7], 8);

    // Values that are no byte text read as missing.
    for (const char* lpszBad : {"ABC", "0G", "zz", ""}) {
        // In turn: an odd number of digits, a bad second digit, no hexadecimal digit at all, and
        // an empty value.
        m_registry.clibWriteProfileString("K", "bad", lpszBad);
        TArrayByte none;
        EXPECT_FALSE(m_registry.GetProfileBinary("K", "bad", none)) << lpszBad;
        EXPECT_EQ(m_registry.GetProfileBinary("K", "bad", big, 9), 0u) << lpszBad;
        BYTE one = 7;
        // The output is cleared on failure too, so the 7 must not survive.
        EXPECT_FALSE(m_registry.GetProfileStruct("K", "bad", &one, 1, nullptr)) << lpszBad;
        EXPECT_EQ(one, 0);
    }
}

TEST_F(RegistryTest, TextArraysKeepTheirEmptyPieces)
{
    m_registry.clibWriteProfileString("A", "list", "a;;b");
    TArrayStr texts;
    // Reading appends to what the array already holds: one old text and the three pieces of "a;;b"
    // make four.
    texts.SetAtGrow(0, "kept");
    EXPECT_TRUE(m_registry.GetProfileStringArray("A", "list", texts));
    ASSERT_EQ(texts.GetSize(), 4);
    EXPECT_STREQ(texts[0], "kept");
    EXPECT_STREQ(texts[1], "a");
    EXPECT_STREQ(texts[2], "");
    EXPECT_STREQ(texts[3], "b");

    TArrayStr none;
    // True with nothing added, so the result does not tell a missing key from a stored list.
    EXPECT_TRUE(m_registry.GetProfileStringArray("A", "missing", none));
    EXPECT_EQ(none.GetSize(), 0);

    TArrayStr written;
    written.SetAtGrow(0, "x");
    written.SetAtGrow(1, "");
    written.SetAtGrow(2, "y");
    EXPECT_TRUE(m_registry.WriteProfileStringArray("A", "out", written));
    EXPECT_STREQ(m_registry.clibGetProfileString("A", "out", ""), "x;;y");
    TArrayStr empty;
    // An empty array replaces the earlier "x;;y" with something that reads as missing.
    EXPECT_TRUE(m_registry.WriteProfileStringArray("A", "out", empty));
    EXPECT_STREQ(m_registry.clibGetProfileString("A", "out", "dflt"), "dflt");
}

TEST_F(RegistryTest, FilesArePrivateAndLinksAreRefused)
{
    EXPECT_TRUE(m_registry.WriteProfileInt("S", "n", 1));
    struct stat info{};
    ASSERT_EQ(stat(m_registry.GetRegistryFile(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    CRegistry linked;
    linked.SetRegistryKey("Linked/Key");
    // The target is a valid file with a value of its own, so following the link would show up
    // either as a read of 5 or as changed text.
    m_dir.write("elsewhere", "[S]\nn=5\n");
    // The link has to exist before the first write, so that the registry finds it in place of its
    // own file.
    ASSERT_EQ(symlink(m_dir.path("elsewhere").c_str(), linked.GetRegistryFile()), 0);
    EXPECT_FALSE(linked.WriteProfileInt("S", "n", 6));
    EXPECT_EQ(linked.clibGetProfileInt("S", "n", -1), -1);
    EXPECT_EQ(m_dir.read("elsewhere"), "[S]\nn=5\n");
}
