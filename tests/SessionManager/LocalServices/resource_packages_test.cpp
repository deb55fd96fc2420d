// Resource packages over a temporary home tree with zip packages written by minizip, ciphered by OpenSSL.

#include "SessionManager/Base/CfgKey.h"
#include "SessionManager/Base/Oracles.h"
#include "SessionManager/LocalServices/CFileSecurityMag.h"
#include "ZipWriter.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace {

// The file as the package stores it: its whole 8-byte blocks enciphered with the key, the tail as it is.
std::string Cipher(const std::string& plain, const std::string& key = GetCfgFileKey())
{
    const size_t whole = plain.size() / 8 * 8;
    return OpenSslBlowfish(key, plain.substr(0, whole), true) + plain.substr(whole);
}

class ResourcePackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.valid());
        m_home = m_dir.path("h");
        std::filesystem::create_directories(m_home + "/res/skin");
        std::filesystem::create_directories(m_home + "/res/theme");
        std::filesystem::create_directories(m_home + "/res/bad");
        std::filesystem::create_directories(m_home + "/web/img");
        std::filesystem::create_directories(m_home + "/resources");
        std::filesystem::create_directories(m_home + "/etc");
        std::filesystem::create_directories(m_home + "/other");
        const std::string manifest = R"({"Public":{"DecryptRule":"img/*.png,*.js,conf/*"}})";
        ASSERT_TRUE(WriteZip(m_home + "/res/skin/skin.zip", {{"a.png", "skin a", 0, ""}}));
        ASSERT_TRUE(WriteZip(m_home + "/res/res.zip",
                             {{"manifest.json", manifest, Z_DEFLATED, ""},
                              {"skin/a.png", "res a", Z_DEFLATED, ""},
                              {"other/c.png", "res c", 0, ""},
                              {"img/A.PNG", Cipher(m_secret), Z_DEFLATED, ""},
                              {"img/a.jpg", m_secret, 0, ""},
                              {"icons/a.png", m_secret, 0, ""},
                              {"code/x.JS", Cipher(m_secret), 0, ""},
                              {"conf/deep/y.txt", Cipher(m_secret), 0, ""},
                              {"big.bin", std::string(5000, 'B'), Z_DEFLATED, ""}}));
        ASSERT_TRUE(WriteZip(m_home + "/res/theme/theme.zip", {{"t.txt", "theme", 0, ""}}));
        ASSERT_TRUE(WriteZip(m_home + "/res/theme/skin2.zip", {{"t.txt", "skin2", 0, ""}}));
        m_dir.write("h/res/theme/loadsetting.json", R"({"CurUseName":"skin2.zip"})");
        ASSERT_TRUE(WriteZip(m_home + "/res/bad/bad.zip", {{"z.txt", "bad", 0, ""}}));
        ASSERT_TRUE(WriteZip(m_home + "/res/x.zip", {{"z.txt", "outside", 0, ""}}));
        m_dir.write("h/res/bad/loadsetting.json", R"({"CurUseName":"../x.zip"})");
        m_dir.write("h/web/manifest.json", R"({"Public":{"DecryptRule":"*.png"}})");
        m_dir.write("h/web/img/a.png", Cipher(m_secret));
        m_dir.write("h/web/page.html", m_secret);
        m_dir.write("h/resources/x.txt", "resources x");
        m_dir.write("h/etc/passwd", "inside home");
        m_dir.write("h/other/o.txt", "unlisted");
        m_mag.Init(m_home.c_str(), "/web,/resources,/etc", "/res", "", nullptr);
    }

    // The served file, or "<n>" for a result n that serves no bytes.
    std::string Get(const std::string& path, int32_t size = 4096)
    {
        std::string buffer(static_cast<size_t>(size), '\0');
        const int32_t n = m_mag.GetFile(path.c_str(), buffer.data(), size);
        if (n < 0 || n > size)
            return "<" + std::to_string(n) + ">";
        return buffer.substr(0, static_cast<size_t>(n));
    }

    TempDir m_dir;
    std::string m_home;
    const std::string m_secret = "thirteen byte"; // 13 bytes: one whole block and a tail of 5
    CFileSecurityMag m_mag;
};

} // namespace

TEST_F(ResourcePackageTest, FindsThePackageFromTheInnermostFolderOut)
{
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"/res/skin/a.png", "skin a"},            // the folder's own package
        {"/res/other/c.png", "res c"},            // no package there: the outer one, member other/c.png
        {"/res/theme/t.txt", "skin2"},            // loadsetting.json names the package
        {"/res/bad/z.txt", "<-1>"},               // a package name that leaves its folder is not used
        {"/res/skin/../other/c.png", "res c"},    // ".." resolved
        {"/res/../../../etc/passwd", "inside home"}, // surplus ".." stays inside home
        {"/res/skin/missing.png", "<-1>"},
        {"/resources/x.txt", "resources x"},      // list entries are text prefixes
        {"/other/o.txt", "<-1>"},                 // under no entry
        {"/web/missing.txt", ""},                 // a missing plain file counts as empty
        {"/web/page.html", m_secret},             // no rule for html
        {"/res/a/b/c/d/e/f/g/h/i/j/k/l/m/o.png", "<-1>"}, // 16 components: refused
    };
    for (const Case& c : cases)
        EXPECT_EQ(Get(m_home + c.path), c.expected) << c.path;

    std::string backslashed = m_home + "/res/skin/a.png#fragment";
    for (char& ch : backslashed)
        if (ch == '/')
            ch = '\\';
    EXPECT_EQ(Get(backslashed), "skin a");
    EXPECT_EQ(Get(m_home + "//res/./skin//a.png"), "skin a");
    EXPECT_EQ(Get(m_home + "/../h/res/skin/a.png"), "<-1>") << "never above home: read as home/h/res/...";
    EXPECT_EQ(Get(m_home + "/res/a/b/c/d/e/f/g/h/i/j/k/l/o.png"), "<-1>") << "15 components: looked up, missing";
    EXPECT_EQ(Get(m_dir.path("h2/res/skin/a.png")), "<-1>") << "a sibling of home that shares its prefix";
    EXPECT_EQ(Get("/etc/passwd"), "<-1>");
    EXPECT_EQ(Get(m_home), "<-1>");
}

TEST_F(ResourcePackageTest, ManifestRulesDecipherWholeBlocks)
{
    struct Case {
        std::string path;
        bool deciphered;
    } cases[] = {
        {"/res/img/A.PNG", true},           // extension compared without regard to case
        {"/res/img/a.jpg", false},
        {"/res/icons/a.png", false},        // prefix img/ not met
        {"/res/code/x.JS", true},           // *.js: any prefix
        {"/res/conf/deep/y.txt", true},     // conf/*: everything under conf/
        {"/web/img/a.png", true},           // a protected plain folder and its manifest
    };
    for (const Case& c : cases) {
        const std::string got = Get(m_home + c.path);
        ASSERT_EQ(got.size(), m_secret.size()) << c.path;
        if (c.deciphered)
            EXPECT_EQ(got, m_secret) << c.path << ": first block deciphered, last 5 bytes as stored";
        else
            EXPECT_EQ(got, m_secret) << c.path << ": served as stored";
    }
    // The stored bytes of the ciphered members differ from the plain text in the first block only.
    EXPECT_EQ(Cipher(m_secret).substr(8), m_secret.substr(8));
    EXPECT_NE(Cipher(m_secret).substr(0, 8), m_secret.substr(0, 8));

    CFileSecurityMag keyed;
    keyed.Init(m_home.c_str(), "", "/res", "another key", nullptr);
    std::string buffer(64, '\0');
    ASSERT_EQ(keyed.GetFile((m_home + "/res/img/A.PNG").c_str(), buffer.data(), 64), 13);
    EXPECT_EQ(buffer.substr(0, 13), OpenSslBlowfish("another key", Cipher(m_secret).substr(0, 8), false) +
                                        m_secret.substr(8));
}

TEST_F(ResourcePackageTest, SmallBuffersGetTheLengthAndStoredBytes)
{
    const std::string path = m_home + "/res/img/A.PNG";
    std::string untouched(8, 'u');
    EXPECT_EQ(m_mag.GetFile(path.c_str(), untouched.data(), 0), 13);
    EXPECT_EQ(untouched, "uuuuuuuu");
    char small[4];
    EXPECT_EQ(m_mag.GetFile(path.c_str(), small, 4), 13);
    EXPECT_EQ(std::string(small, 4), Cipher(m_secret).substr(0, 4)) << "first bytes as stored, not deciphered";
    EXPECT_EQ(Get(path, 13), m_secret);
    char plain[4];
    EXPECT_EQ(m_mag.GetFile((m_home + "/web/img/a.png").c_str(), plain, 4), 13);
    EXPECT_EQ(std::string(plain, 4), Cipher(m_secret).substr(0, 4));
    EXPECT_EQ(Get(m_home + "/res/big.bin", 100), "<5000>");
    EXPECT_EQ(Get(m_home + "/res/big.bin", 5000), std::string(5000, 'B'));
}

// Packages come from servers: a 128-byte package once declared a 4 GiB manifest and had it allocated whole, and a
// member's declared length went back to the caller to size its next buffer.
TEST_F(ResourcePackageTest, DeclaredLengthsAreHeldToTheArchiveAndTheCap)
{
    std::string noise(70000, '\0');
    std::mt19937 random(7);
    for (char& ch : noise)
        ch = static_cast<char>(random());
    const std::string package = m_home + "/res/res.zip";
    const std::string manifest = R"({"Public":{"DecryptRule":"*.png"}})";
    // Member n's uncompressed length in its local and central headers.
    const auto declare = [&](int n, uint32_t nLength) {
        std::string bytes = ReadBytes(package);
        PutLe32(bytes, FindSignature(bytes, "PK\3\4", n) + 22, nLength);
        PutLe32(bytes, FindSignature(bytes, "PK\1\2", n) + 24, nLength);
        WriteBytes(package, bytes);
        m_mag.FreeAllCache();
    };
    struct Case {
        const char* name;
        int member; // 0 the manifest, 1 a.png (stored), 2 b.txt (deflated), 3 noise.bin (deflated)
        uint32_t declared;
        const char* path;
        std::string expected;
        int32_t size = 4096;
    };
    const Case cases[] = {
        {"manifest declaring 4 GiB: read as it comes", 0, 0xffffffffu, "/res/img/a.png", m_secret},
        {"stored member declaring 2 GiB", 1, 0x7fffffffu, "/res/img/a.png", "<-1>", 4},
        {"stored member declaring one byte more", 1, 14, "/res/img/a.png", "<-1>"},
        {"deflated member declaring more than deflate can give", 2, 1u << 20, "/res/b.txt", "<-1>", 4},
        {"deflated member declaring more than it holds", 2, 100, "/res/b.txt", "<-1>"},
        {"member past the cap", 3, CFileSecurityMag::kMaxMemberLength + 1, "/res/noise.bin", "<-1>", 4},
        {"member at the cap", 3, CFileSecurityMag::kMaxMemberLength, "/res/noise.bin",
         "<" + std::to_string(CFileSecurityMag::kMaxMemberLength) + ">", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteZip(package, {{"manifest.json", manifest, 0, ""},
                                       {"img/a.png", Cipher(m_secret), 0, ""},
                                       {"b.txt", "deflated text", Z_DEFLATED, ""},
                                       {"noise.bin", noise, Z_DEFLATED, ""}}));
        declare(c.member, c.declared);
        EXPECT_EQ(Get(m_home + c.path, c.size), c.expected);
    }

    // A manifest longer than a manifest can be gives no rules.
    ASSERT_TRUE(WriteZip(package, {{"manifest.json", std::string(CFileSecurityMag::kMaxManifestLength, ' ') + manifest,
                                    Z_DEFLATED, ""},
                                   {"img/a.png", Cipher(m_secret), 0, ""}}));
    m_mag.FreeAllCache();
    EXPECT_EQ(Get(m_home + "/res/img/a.png"), Cipher(m_secret));
}

TEST_F(ResourcePackageTest, OpenPackagesAreKeptUntilFreed)
{
    EXPECT_EQ(Get(m_home + "/res/img/A.PNG"), m_secret);
    // A package replaced on disk is not noticed: the reader opened first serves on.
    const std::string replacement = m_dir.path("new.zip");
    ASSERT_TRUE(WriteZip(replacement, {{"img/A.PNG", "replaced", 0, ""}}));
    ASSERT_EQ(rename(replacement.c_str(), (m_home + "/res/res.zip").c_str()), 0);
    EXPECT_EQ(Get(m_home + "/res/img/A.PNG"), m_secret);
    m_mag.FreeAllCache();
    EXPECT_EQ(Get(m_home + "/res/img/A.PNG"), "replaced") << "no manifest in the new package: as stored";
}

TEST_F(ResourcePackageTest, BrokenManifestsAndPackages)
{
    struct Case {
        const char* manifest;
    } cases[] = {
        {"not json"},
        {R"({"Public":{"DecryptRule":"a*,b*,c*,d*,e*,f*,g*,h*,i*,j*,k*,l*,m*,n*,o*,*.png"}})"}, // 16 rules
        {R"({"Public":"x"})"},
        {R"([1,2])"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteZip(m_home + "/res/res.zip",
                             {{"manifest.json", c.manifest, 0, ""}, {"img/A.PNG", Cipher(m_secret), 0, ""}}));
        m_mag.FreeAllCache();
        EXPECT_EQ(Get(m_home + "/res/img/A.PNG"), Cipher(m_secret)) << c.manifest;
    }
    WriteBytes(m_home + "/res/res.zip", "not a zip at all");
    m_mag.FreeAllCache();
    EXPECT_EQ(Get(m_home + "/res/img/A.PNG"), "<-1>");

    EXPECT_EQ(CFileSecurityMag::NeatPath("a\\/b\\\\c\\d/./e//f#g"), "a/b/c/d/e/f");
    EXPECT_EQ(m_mag.RemovePathPP((m_home + "/a/b/../../../c").c_str()), m_home + "/c");
}
