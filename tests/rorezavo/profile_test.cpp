/*
 * Checks the INI profile functions from two sides: what a read returns, which may come from a
 * cache, and the bytes a save leaves on disk. The fixture points the home folder at a private
 * folder, a test puts a file there with m_home.write, calls the clib functions with a bare name
 * and compares both sides. Calling the string write with null section, key and value drops a file
 * from the cache, which several tests use to force a fresh load. The last tests aim at finding
 * sections and keys by name, first with scripted changes, then with random ones compared against a
 * plain list.
 */
#include "rorezavo/profile.h"

#include "rorezavo/pathfile.h"
#include "rorezavo/valuestr.h"

#include "rorezavo/ChildProcess.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A private home folder per test; INI names without a folder resolve against it.
class ProfileTest : public ::testing::Test {
protected:
    // A failed assertion here ends SetUp before the home folder is set; GoogleTest then skips the
    // test body but still runs TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(m_home.valid());
        clibSetHomeDir(m_home.dir().c_str());
    }
    // The loop lists the top level of the home folder and does not descend, so a test that caches
    // files in subfolders or in another folder drops those itself. The paths passed are full ones,
    // and the home folder is unset last.
    void TearDown() override
    {
        // Drops what the cache holds for the files of this test.
        for (const auto& entry : fs::directory_iterator(m_home.dir()))
            clibWritePrivateProfileString(nullptr, nullptr, nullptr, entry.path().c_str());
        clibSetHomeDir(nullptr);
    }

    // Reads one value and checks on the way that the returned length is that of the text without
    // its NUL. The size handed on may be smaller than the buffer, to test cutting, but must not
    // exceed 256. A null file name selects the default file.
    std::string Get(const char* section, const char* key, const char* fallback = "", const char* file = "app.ini",
                    DWORD size = 256)
    {
        char buffer[256] = {};
        const DWORD length = clibGetPrivateProfileString(section, key, fallback, buffer, size, file);
        EXPECT_EQ(length, strlen(buffer));
        return buffer;
    }

    // The identity of the file on disk: a save replaces the file, so its inode changes.
    ino_t Inode(const std::string& name)
    {
        struct stat st{};
        // A file that cannot be examined gives 0, so a comparison with an earlier inode then fails
        // instead of stopping the test.
        return stat(m_home.path(name).c_str(), &st) == 0 ? st.st_ino : 0;
    }

    TempDir m_home;
};

// Holds one of each awkward shape: a key above the first header, blanks around a name and value, a
// quoted value, a lone quote, a key without '=', doubled blank lines, text behind a header, two
// nameless keys, and a header without its closing bracket. Reading and saving are both tested on
// it, so a change here shifts the expected lists, counts and saved text of two tests.
const char kFixture[] = "top=1\r\n"
                        "[Main]\r\n"
                        "Timeout = 30 \r\n"
                        ";comment\r\n"
                        "q1='abc'\r\n"
                        "q2='\r\n"
                        "word=abc\r\n"
                        "bare\r\n"
                        "\r\n"
                        "\r\n"
                        "[Names] ; note\r\n"
                        "=x\r\n"
                        "=y\r\n"
                        "[Broken\r\n"
                        "hidden=1\r\n"
                        "[Later]\r\n"
                        "k=v\r\n";

} // namespace

TEST_F(ProfileTest, ReadsValuesNamesAndNumbers)
{
    m_home.write("app.ini", kFixture);
    EXPECT_EQ(Get("Main", "Timeout"), "30");
    // Section and key names match without regard to case or to blanks around them.
    EXPECT_EQ(Get(" main ", " timeout "), "30");
    EXPECT_EQ(Get("Main", "q1"), "abc");
    // A single quote has no partner, so it is not stripped and remains the value.
    EXPECT_EQ(Get("Main", "q2"), "'");
    // The quotes go before the cut: 'abc' becomes abc, and a size of 3 leaves room for two
    // characters and the NUL.
    EXPECT_EQ(Get("Main", "q1", "", "app.ini", 3), "ab");
    EXPECT_EQ(Get("Main", "bare", "dflt  "), "dflt"); // a key without '=' has no value
    EXPECT_EQ(Get("Main", "", "dflt"), "dflt");
    // The default passes through the same clean-up as a stored value: its quotes are removed here,
    // its trailing blanks two lines above.
    EXPECT_EQ(Get("Main", "missing", "'quoted'"), "quoted");
    EXPECT_EQ(Get("Later", "k", "unseen"), "unseen"); // behind the broken header
    EXPECT_EQ(Get("Main", "Timeout", "none", "missing.ini"), "none");

    EXPECT_EQ(clibGetPrivateProfileInt("Main", "Timeout", 7, "app.ini"), 30);
    // The number's default covers a key that is not there. A key whose text has no digits counts
    // as found and reads as 0.
    EXPECT_EQ(clibGetPrivateProfileInt("Main", "word", 7, "app.ini"), 0);
    EXPECT_EQ(clibGetPrivateProfileInt("Main", "missing", 7, "app.ini"), 7);

    char list[64];
    // With a null section the section names are listed. The result counts each name with its NUL
    // but not the closing one: "Main" and "Names" take 5 + 6 = 11, so names + 1 covers 12 bytes.
    // The keys above the first header and everything from the broken header on add no name.
    const DWORD names = clibGetPrivateProfileString(nullptr, nullptr, nullptr, list, sizeof list, "app.ini");
    EXPECT_EQ(std::string(list, names + 1), std::string("Main\0Names\0", 12));
    // With a null key the key names are listed. "bare" is left out because it has no '=', giving 8
    // + 3 + 3 + 5 = 19 and the closing NUL.
    const DWORD keys = clibGetPrivateProfileString("Main", nullptr, nullptr, list, sizeof list, "app.ini");
    EXPECT_EQ(std::string(list, keys + 1), std::string("Timeout\0q1\0q2\0word\0", 20));
    // The section listing differs from the key listing: "bare" is included, quotes are kept,
    // blanks around '=' are gone and the comment line is skipped. The entries take 11 + 9 + 5 + 9
    // + 5 = 39 bytes, and the closing NUL makes 40.
    const DWORD entries = clibGetPrivateProfileSection("Main", list, sizeof list, "app.ini");
    EXPECT_EQ(std::string(list, entries + 1), std::string("Timeout=30\0q1='abc'\0q2='\0word=abc\0bare\0", 40));
    // An unknown section still has to leave a well-formed empty list, two NULs, over what the
    // previous call wrote.
    EXPECT_EQ(clibGetPrivateProfileSection("Nowhere", list, sizeof list, "app.ini"), 0u);
    EXPECT_EQ(std::string(list, 2), std::string("\0\0", 2));
}

TEST_F(ProfileTest, ListsAreCutWithTwoTerminators)
{
    m_home.write("names.ini", "[abc]\n[defghij]\n");
    char list[16];
    memset(list, 'x', sizeof list);
    // Of 10 bytes two are kept for the terminators. "abc" and its NUL take 4, which leaves 4 for
    // "defghij", cut to "defg"; the result is 4 + 4 = 8.
    EXPECT_EQ(clibGetPrivateProfileSectionNames(list, 10, "names.ini"), 8u);
    EXPECT_EQ(std::string(list, 10), std::string("abc\0defg\0\0", 10));
    // The 'x' filling shows that the byte just past the given size is untouched.
    EXPECT_EQ(list[10], 'x');
    // One byte has room for a single NUL and no name. With size 0, tested last, the result is 0
    // too.
    EXPECT_EQ(clibGetPrivateProfileSectionNames(list, 1, "names.ini"), 0u);
    EXPECT_EQ(list[0], '\0');
    EXPECT_EQ(clibGetPrivateProfileSectionNames(list, 0, "names.ini"), 0u);
}

TEST_F(ProfileTest, SavingKeepsWhatWasNotUnderstood)
{
    m_home.write("app.ini", kFixture);
    EXPECT_TRUE(clibWritePrivateProfileString("Main", "Timeout", "45", "app.ini"));
    EXPECT_TRUE(clibWritePrivateProfileString("Added", "key", "  value", "app.ini"));
    // A save writes changed entries in their plain form, so "Timeout = 30 " becomes "Timeout=45",
    // but it keeps the comment, the note behind [Names] and the text from the broken header on.
    // The doubled blank lines and the second nameless key are gone. [Added] has to go in front of
    // [Broken: behind it a section is not found by reads, as [Later] is not.
    EXPECT_EQ(m_home.read("app.ini"), "top=1\r\n"
                                      "[Main]\r\n"
                                      "Timeout=45\r\n"
                                      ";comment\r\n"
                                      "q1='abc'\r\n"
                                      "q2='\r\n"
                                      "word=abc\r\n"
                                      "bare\r\n"
                                      "[Names] ; note\r\n"
                                      "=x\r\n"
                                      "[Added]\r\n"
                                      "key=value\r\n"
                                      "[Broken\r\n"
                                      "hidden=1\r\n"
                                      "[Later]\r\n"
                                      "k=v\r\n");
    EXPECT_EQ(Get("Added", "key"), "value");
    EXPECT_EQ(Get("Main", "Timeout"), "45");
}

TEST_F(ProfileTest, SavesOnlyChangesAndReplacesTheFileWhole)
{
    m_home.write("app.ini", "[s]\nk=v\n");
    const ino_t original = Inode("app.ini");
    // Setting the value already held succeeds without a save; the inode stays and the LF line ends
    // survive. The next write does change the value, so the whole file comes out with CRLF.
    EXPECT_TRUE(clibWritePrivateProfileString("s", "k", "v", "app.ini"));
    EXPECT_EQ(Inode("app.ini"), original); // unchanged value: no rewrite
    EXPECT_EQ(m_home.read("app.ini"), "[s]\nk=v\n");

    EXPECT_TRUE(clibWritePrivateProfileString("s", "k", "w", "app.ini"));
    // The comparison is reliable because the new file exists beside the old one before the rename,
    // so the two cannot share an inode number.
    EXPECT_NE(Inode("app.ini"), original); // written beside and renamed over
    EXPECT_EQ(m_home.read("app.ini"), "[s]\r\nk=w\r\n");
    // Counts before the test adds new.ini, the folder and the link, while app.ini should still be
    // the sole entry.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_home.dir()))
        ++files;
    EXPECT_EQ(files, 1); // no temporary file left behind

    EXPECT_TRUE(clibWritePrivateProfileString("s", "k", "v", "new.ini"));
    struct stat st{};
    ASSERT_EQ(stat(m_home.path("new.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new settings file is the user's alone";

    // Through a link the target is rewritten and the link stays.
    fs::create_directory(m_home.path("real"));
    m_home.write("real/target.ini", "[s]\nk=1\n");
    fs::create_symlink(m_home.path("real/target.ini"), m_home.path("link.ini"));
    // Renaming over link.ini itself would replace the link with a plain file and leave the target
    // at k=1.
    EXPECT_TRUE(clibWritePrivateProfileString("s", "k", "2", "link.ini"));
    EXPECT_TRUE(fs::is_symlink(m_home.path("link.ini")));
    EXPECT_EQ(m_home.read("real/target.ini"), "[s]\r\nk=2\r\n");
}

// A line of a bare '=' (a key with an empty name) right after another in the same section is dropped on reading,
// and so does not come back with the next save.
TEST_F(ProfileTest, RepeatedKeysWithoutANameAreDropped)
{
    // A comparison with the previous kept key decides. In the first case "=b" goes because "=a"
    // precedes it, and "=c" goes too, since "=a" is still the last one kept. A named key in
    // between, as in the third case, or a new section, as in the fourth, starts afresh. "name ="
    // has a name and merely an empty value, and ";=a" is a comment, so neither causes the next
    // "=b" to be dropped.
    const struct {
        const char* file;
        const char* saved; // after k=2 is written into [s]
    } cases[] = {
        {"[s]\n=a\n=b\n=c\nk=1\n", "[s]\r\n=a\r\nk=2\r\n"},
        {"[s]\n=a\n  = b\nk=1\n", "[s]\r\n=a\r\nk=2\r\n"},
        {"[s]\n=a\nx=1\n=b\n", "[s]\r\n=a\r\nx=1\r\n=b\r\nk=2\r\n"},
        {"=a\n[s]\n=b\n[t]\n=c\n", "=a\r\n[s]\r\n=b\r\nk=2\r\n[t]\r\n=c\r\n"},
        {"[s]\nname =\n=b\n", "[s]\r\nname=\r\n=b\r\nk=2\r\n"},
        {"[s]\n;=a\n=b\n=c\n", "[s]\r\n;=a\r\n=b\r\nk=2\r\n"},
    };
    for (const auto& c : cases) {
        m_home.write("app.ini", c.file);
        // The write has to change something, as an unchanged file would not be saved and its
        // dropped lines would still be on disk.
        EXPECT_TRUE(clibWritePrivateProfileString("s", "k", "2", "app.ini"));
        EXPECT_EQ(m_home.read("app.ini"), c.saved) << c.file;
        // Forgets the file so the next case is loaded from disk, whatever its size and time stamp.
        // The result is not checked because this form of the call returns false.
        clibWritePrivateProfileString(nullptr, nullptr, nullptr, "app.ini");
    }
}

// Root may write into any folder, so the folder's refusal is met as an ordinary user.
TEST_F(ProfileTest, AWritableFileInAReadOnlyFolderIsWrittenInPlace)
{
    const uid_t user = OrdinaryUser();
    // When run as root, the files get the ordinary user's number as their group too; otherwise the
    // caller's own group is kept.
    const gid_t group = geteuid() == 0 ? user : getegid();
    const std::string folder = m_home.path("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string writable = folder + "/app.ini";
    const std::string readOnly = folder + "/fixed.ini";
    // The 100-character value makes the text shrink once it is removed, so a write in place that
    // did not cut the file would leave old bytes at the end.
    m_home.write("locked/app.ini", "[s]\nk=1\nlong=" + std::string(100, 'x') + "\n");
    m_home.write("locked/fixed.ini", "[s]\nk=1\n");
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    // The ordinary user needs to pass through the home folder to reach the paths inside it.
    ASSERT_EQ(chmod(m_home.dir().c_str(), 0755), 0);
    for (const std::string& path : {folder, writable, readOnly})
        ASSERT_EQ(lchown(path.c_str(), user, group), 0);
    // The folder is closed last, since nothing could be created in it by an ordinary user
    // afterwards. Its new owner is bound by mode 0555 as well, so no file can be added or renamed
    // there.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const ino_t inode = Inode("locked/app.ini");

    // Absolute paths are used, and the outcome comes back as a number: 0 when both changes to
    // app.ini are saved and the change to fixed.ini is refused, otherwise the number of the first
    // step that went wrong.
    const int status = RunInChild(user, [&] {
        if (!clibWritePrivateProfileString("s", "k", "2", writable.c_str()))
            return 1;
        if (!clibWritePrivateProfileString("s", "long", nullptr, writable.c_str()))
            return 2;
        if (clibWritePrivateProfileString("s", "k", "2", readOnly.c_str()))
            return 3;
        return 0;
    });
    // Comes before the assertion, which would leave the test: in a folder of mode 0555 an ordinary
    // user could not delete the files.
    chmod(folder.c_str(), 0755);
    ASSERT_EQ(status, 0) << "1, 2: the writable file was not saved; 3: the read-only one was; 100: no such user";
    EXPECT_EQ(m_home.read("locked/app.ini"), "[s]\r\nk=2\r\n"); // the shorter text leaves nothing behind it
    // The same inode shows that the file was written in place, not replaced as in a writable
    // folder.
    EXPECT_EQ(Inode("locked/app.ini"), inode);
    EXPECT_EQ(m_home.read("locked/fixed.ini"), "[s]\nk=1\n");
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++files;
    EXPECT_EQ(files, 2);
}

TEST_F(ProfileTest, ReloadsAFileChangedByOthers)
{
    m_home.write("app.ini", "[s]\nk=1\n");
    EXPECT_EQ(Get("s", "k"), "1");
    // Same size, and a time stamp that differs only in its nanoseconds.
    struct stat st{};
    ASSERT_EQ(stat(m_home.path("app.ini").c_str(), &st), 0);
    m_home.write("app.ini", "[s]\nk=2\n");
    // The old times are put back with one nanosecond added to the modification time. The remainder
    // keeps the field below one second's worth, as utimensat requires: 999999999 wraps to 0.
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(utimensat(AT_FDCWD, m_home.path("app.ini").c_str(), times, 0), 0);
    EXPECT_EQ(Get("s", "k"), "2");

    // A change of size alone is noticed as well.
    ASSERT_EQ(stat(m_home.path("app.ini").c_str(), &st), 0);
    // "33" makes the text 9 bytes instead of 8, and the modification time is then restored
    // exactly, so size is what differs.
    m_home.write("app.ini", "[s]\nk=33\n");
    timespec same[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, m_home.path("app.ini").c_str(), same, 0), 0);
    EXPECT_EQ(Get("s", "k"), "33");
}

TEST_F(ProfileTest, RemovesKeysAndSectionsAndReplacesSections)
{
    m_home.write("app.ini", "[a]\nx=1\ny=2\n[b]\nz=3\n");
    // A null value removes the key; a null key, as in the next call, removes the section with
    // everything in it.
    EXPECT_TRUE(clibWritePrivateProfileString("a", "x", nullptr, "app.ini"));
    EXPECT_TRUE(clibWritePrivateProfileString("b", nullptr, nullptr, "app.ini"));
    EXPECT_EQ(m_home.read("app.ini"), "[a]\r\ny=2\r\n");

    // The list is a run of NUL-ended entries closed by an empty one, the last NUL coming from the
    // literal itself. It replaces the old content: y=2 is gone, "bad" is left out for want of an
    // '=', blanks around '=' are trimmed, a repeated p is kept and "q=" stays as an empty value.
    EXPECT_TRUE(clibWritePrivateProfileSection("a", "p=1\0bad\0p = 2\0q=\0", "app.ini"));
    EXPECT_EQ(m_home.read("app.ini"), "[a]\r\np=1\r\np=2\r\nq=\r\n");
    // An empty list for a section that does not exist leaves no [c] header, and a null list
    // removes [a], so the saved text ends up empty.
    EXPECT_TRUE(clibWritePrivateProfileSection("c", "", "app.ini"));
    EXPECT_TRUE(clibWritePrivateProfileSection("a", nullptr, "app.ini"));
    EXPECT_EQ(m_home.read("app.ini"), "");

    EXPECT_FALSE(clibWritePrivateProfileString(nullptr, "k", "v", "app.ini"));
    // With three nulls the call is the request to drop the file from the cache, and false is its
    // normal result, not a sign of failure.
    EXPECT_FALSE(clibWritePrivateProfileString(nullptr, nullptr, nullptr, "app.ini"));
    EXPECT_FALSE(clibWritePrivateProfileSection(nullptr, nullptr, "app.ini"));
}

TEST_F(ProfileTest, RefusesWhatWouldNotReadBack)
{
    m_home.write("app.ini", "[s]\nk=v\n");
    // Each text here would be parsed differently on the next load: a line break in the value would
    // start a section [x], "a=b" would split at its first '=', " [k" would look like a header once
    // trimmed, and a break in a section name would tear the header apart.
    EXPECT_FALSE(clibWritePrivateProfileString("s", "k", "a\r\n[x]", "app.ini"));
    EXPECT_FALSE(clibWritePrivateProfileString("s", "a=b", "v", "app.ini"));
    EXPECT_FALSE(clibWritePrivateProfileString("s", " [k", "v", "app.ini"));
    EXPECT_FALSE(clibWritePrivateProfileString("s\n", "k", "v", "app.ini"));
    // The second entry holds a line break, so the call returns false. The entry before it has been
    // taken over all the same, as the next read shows; a false result does not mean that nothing
    // changed.
    EXPECT_FALSE(clibWritePrivateProfileSection("s", "ok=1\0x=a\nb\0", "app.ini"));
    EXPECT_EQ(Get("s", "ok"), "1");
    EXPECT_EQ(Get("s", "x", "none"), "none");
}

// A load trims every line, so a name or value written with white space at its end would read one way from the
// cache and another once the file is read again: both are kept as the load gives them.
TEST_F(ProfileTest, WrittenNamesAndValuesReadTheSameFromTheCacheAndFromTheFile)
{
    // Besides blanks and tabs, \x1A and \v are trimmed at the ends, while the blank inside "a b"
    // stays. In the second case the blanks outside the quotes go, the quotes are saved and listed,
    // and they are removed when the value is read.
    const struct {
        const char* key;
        const char* value;
        const char* entry; // as listed and as saved
        const char* read;  // as the value reads
    } cases[] = {
        {"k", "v ", "k=v", "v"},
        {"k ", " 'v' \t", "k='v'", "v"},
        {"\tk\x1A", "a b\x1A\v", "k=a b", "a b"},
        {"k", "  ", "k=", ""},
    };
    for (const auto& c : cases) {
        m_home.write("app.ini", "");
        ASSERT_TRUE(clibWritePrivateProfileString("s", c.key, c.value, "app.ini"));
        // The first pass reads what the write left in the cache; the drop at the end of the pass
        // makes the second one load the saved file. Both must give the same entry and value.
        for (int loaded = 0; loaded < 2; ++loaded) {
            char entries[64] = {};
            clibGetPrivateProfileSection("s", entries, sizeof entries, "app.ini");
            EXPECT_EQ(std::string(entries), c.entry) << c.key << "|" << c.value << ", loaded " << loaded;
            EXPECT_EQ(Get("s", "k"), c.read) << c.key << "|" << c.value << ", loaded " << loaded;
            clibWritePrivateProfileString(nullptr, nullptr, nullptr, "app.ini");
        }
        EXPECT_EQ(m_home.read("app.ini"), std::string("[s]\r\n") + c.entry + "\r\n");
    }

    m_home.write("app.ini", "");
    // A whole section written at once gets the same trimming, on both sides of the '='.
    ASSERT_TRUE(clibWritePrivateProfileSection("s", " n = v \t\0m=w \0", "app.ini"));
    EXPECT_EQ(m_home.read("app.ini"), "[s]\r\nn=v\r\nm=w\r\n");
    EXPECT_EQ(Get("s", "n"), "v");
}

TEST_F(ProfileTest, StructValuesCarryAChecksum)
{
    const unsigned char bytes[] = {0x01, 0xAB};
    EXPECT_TRUE(clibWritePrivateProfileStruct("s", "blob", bytes, sizeof bytes, "app.ini"));
    // The bytes are stored as hex digits followed by their sum in one byte: 0x01 + 0xAB = 0xAC,
    // hence 01ABAC.
    EXPECT_EQ(m_home.read("app.ini"), "[s]\r\nblob=01ABAC\r\n");

    unsigned char back[3] = {};
    EXPECT_TRUE(clibGetPrivateProfileStruct("s", "blob", back, 2, "app.ini"));
    EXPECT_EQ(back[0], 0x01);
    EXPECT_EQ(back[1], 0xAB);
    // The size asked for has to match the size stored; three bytes are refused although the buffer
    // could hold them.
    EXPECT_FALSE(clibGetPrivateProfileStruct("s", "blob", back, 3, "app.ini"));

    // All are read as two bytes and a checksum. Lower-case digits pass, and so does a checksum
    // written as 0AC. Refused are a wrong sum (AD), a shortened one (A), a digit that is not hex
    // (G) and an empty value.
    const struct {
        const char* value;
        bool ok;
    } cases[] = {
        {"01abac", true}, {"01AB0AC", true}, {"01ABAD", false}, {"01ABA", false}, {"01AGAC", false}, {"", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(clibWritePrivateProfileString("s", "v", c.value, "app.ini"));
        EXPECT_EQ(clibGetPrivateProfileStruct("s", "v", back, 2, "app.ini"), c.ok) << c.value;
    }
    // A key without '=' has no value, so even a request for zero bytes fails.
    m_home.write("bare.ini", "[s]\nblob\n");
    EXPECT_FALSE(clibGetPrivateProfileStruct("s", "blob", back, 0, "bare.ini"));

    EXPECT_TRUE(WritePrivateProfileInt("s", "n", -12, "app.ini"));
    EXPECT_EQ(clibGetPrivateProfileInt("s", "n", 0, "app.ini"), -12);
}

TEST_F(ProfileTest, ManyFilesAndTheDefaultFile)
{
    // All twelve files are written before the first is read back, so a value has to survive the
    // work on the other files, whether it is then found in the cache or on disk.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i) + ".ini";
        EXPECT_TRUE(clibWritePrivateProfileString("s", "i", std::to_string(i).c_str(), name.c_str()));
    }
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i) + ".ini";
        EXPECT_EQ(Get("s", "i", "", name.c_str()), std::to_string(i));
    }

    // The functions without a file name work on win.ini in the home folder.
    EXPECT_TRUE(clibWriteProfileString("w", "k", "v"));
    EXPECT_EQ(m_home.read("win.ini"), "[w]\r\nk=v\r\n");
    char buffer[16];
    EXPECT_EQ(clibGetProfileString("w", "k", "", buffer, sizeof buffer), 1u);
    // "v" is present but has no digits, so 0 comes back and not the default 5. Replacing the
    // section afterwards removes k and leaves n alone in it.
    EXPECT_EQ(clibGetProfileInt("w", "k", 5), 0);
    EXPECT_TRUE(clibWriteProfileSection("w", "n=3\0"));
    EXPECT_EQ(clibGetProfileInt("w", "n", 5), 3);
    EXPECT_EQ(clibGetProfileSection("w", buffer, sizeof buffer), 4u); // "n=3" and its NUL

    // An absolute name is used as it is.
    TempDir other;
    const std::string path = other.path("abs.ini");
    EXPECT_TRUE(clibWritePrivateProfileString("s", "k", "v", path.c_str()));
    EXPECT_EQ(other.read("abs.ini"), "[s]\r\nk=v\r\n");
    // This file is outside the home folder, where TearDown does not look.
    clibWritePrivateProfileString(nullptr, nullptr, nullptr, path.c_str());
}

// Resolved names are remembered per home folder: the same name given after the home folder changed is the other
// folder's file, for reads and writes alike, and the first folder's file again once the home folder is back.
TEST_F(ProfileTest, TheSameNameFollowsTheHomeFolder)
{
    struct NameCase {
        const char* name; // null: the default file
        const char* onDisk;
    };
    // The third name shows that blanks and quotes around a file name are stripped, and the null
    // one stands for win.ini.
    const NameCase cases[] = {{"app.ini", "app.ini"}, {"sub/app.ini", "sub/app.ini"}, {" \"q.ini\" ", "q.ini"},
                              {nullptr, "win.ini"}};
    TempDir other;
    ASSERT_TRUE(other.valid());
    fs::create_directory(m_home.path("sub"));
    fs::create_directory(other.path("sub"));
    const auto read = [this](const char* name) { return Get("s", "k", "-", name); };
    // Each home folder as it is set, with or without its trailing separator.
    const auto goHome = [](const TempDir& folder, bool separator) {
        // The folder text ends in a separator, so removing the last character gives a second
        // spelling of the same folder, which must lead to the same files.
        std::string dir = folder.dir();
        if (!separator)
            dir.pop_back();
        clibSetHomeDir(dir.c_str());
    };
    struct Visit {
        const TempDir* folder;
        bool separator;
        const char* value;
    };
    // The last visit has to be to m_home: the write after the loop is meant for it, and the next
    // case starts by reading from it.
    const Visit visits[] = {{&m_home, false, "first"}, {&other, false, "third"}, {&m_home, true, "first"}};
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.onDisk);
        m_home.write(c.onDisk, "[s]\nk=first\n");
        other.write(c.onDisk, "[s]\nk=second\n");

        EXPECT_EQ(read(c.name), "first");
        // From here the name means the other folder's file, although the first folder's file has
        // just been read under it. The write that follows must reach the other file alone.
        goHome(other, true);
        EXPECT_EQ(read(c.name), "second");
        EXPECT_TRUE(clibWritePrivateProfileString("s", "k", "third", c.name));
        EXPECT_EQ(other.read(c.onDisk), "[s]\r\nk=third\r\n");
        EXPECT_EQ(m_home.read(c.onDisk), "[s]\nk=first\n");
        for (const Visit& visit : visits) {
            goHome(*visit.folder, visit.separator);
            EXPECT_EQ(read(c.name), visit.value);
        }
        EXPECT_TRUE(clibWritePrivateProfileString("s", "k2", "v", c.name));
        EXPECT_EQ(m_home.read(c.onDisk), "[s]\r\nk=first\r\nk2=v\r\n");
        EXPECT_EQ(other.read(c.onDisk), "[s]\r\nk=third\r\n");
    }
    // An absolute name is the same file whatever the home folder.
    const std::string absolute = other.path("app.ini");
    // Read once with the home folder at m_home and once at the other folder, with the same result.
    EXPECT_EQ(read(absolute.c_str()), "third");
    goHome(other, true);
    EXPECT_EQ(read(absolute.c_str()), "third");
    goHome(m_home, true);

    // TearDown reaches neither the other folder nor the subfolder sub, so their files are dropped
    // here.
    for (const NameCase& c : cases)
        clibWritePrivateProfileString(nullptr, nullptr, nullptr, other.path(c.onDisk).c_str());
    clibWritePrivateProfileString(nullptr, nullptr, nullptr, m_home.path("sub/app.ini").c_str());
}

namespace {

// One scenario of the look-up index: a file, the changes made to it one after the other, and after each change
// what a set of look-ups must find then. "-" stands for a value that is not there (the default comes back).
struct IndexLookup {
    const char* section;
    const char* key;
    const char* value;
};

struct IndexStep {
    // Left empty to check the file as first loaded. It receives the home folder so that a step can
    // also overwrite the file directly, as another program would.
    std::function<void(TempDir&)> change;
    std::vector<IndexLookup> lookups;
};

struct IndexScenario {
    const char* name;
    const char* file;
    std::vector<IndexStep> steps;
};

// A null value removes the key and a null key the section. Returns nothing because ASSERT_TRUE
// needs a void function.
void WriteKey(const char* section, const char* key, const char* value)
{
    ASSERT_TRUE(clibWritePrivateProfileString(section, key, value, "idx.ini"));
}

// Steps within a scenario build on one another. Repeated names show whether the index is renewed:
// with b=2 and b=4 in one section the first hides the second, so b reads 2, then 4 once the first
// is removed, then "-" after another removal. Sections act likewise: removing the first [a] brings
// the k=3 of the second into view.
const IndexScenario kIndexScenarios[] = {
    {"the first of repeated names wins, whatever the case and white space",
     "[Main]\nk=1\nK=2\n[ main ]\nk=3\nother=4\n",
     {{nullptr, {{"main", " K ", "1"}, {"MAIN", "other", "-"}, {"Main", "k\t", "1"}}}}},
    {"removing a key moves the keys after it up",
     "[s]\na=1\nb=2\nc=3\nb=4\n",
     {{[](TempDir&) { WriteKey("s", "a", nullptr); }, {{"s", "a", "-"}, {"s", "b", "2"}, {"s", "c", "3"}}},
      {[](TempDir&) { WriteKey("s", "B", nullptr); }, {{"s", "b", "4"}, {"s", "c", "3"}}},
      {[](TempDir&) { WriteKey("s", "b", nullptr); }, {{"s", "b", "-"}, {"s", "c", "3"}}}}},
    {"removing a section moves the sections after it up",
     "[a]\nk=1\n[b]\nk=2\n[a]\nk=3\n[c]\nk=4\n",
     {{[](TempDir&) { WriteKey("a", nullptr, nullptr); }, {{"a", "k", "3"}, {"b", "k", "2"}, {"c", "k", "4"}}},
      {[](TempDir&) { WriteKey("B", nullptr, nullptr); }, {{"a", "k", "3"}, {"b", "k", "-"}, {"c", "k", "4"}}}}},
    {"added sections and keys are found at once, and an added name never hides an earlier one",
     "[a]\nk=1\n",
     {{[](TempDir&) { WriteKey("new", "x", "5"); }, {{"new", "x", "5"}, {"a", "k", "1"}}},
      {[](TempDir&) { WriteKey("A", " y", "6"); }, {{"a", "y", "6"}, {"a", "k", "1"}, {"NEW", "X", "5"}}},
      {[](TempDir&) { WriteKey(" a", "K", "7"); }, {{"a", "k", "7"}, {"new", "x", "5"}}}}},
    {"a replaced section holds its new entries only, the first of a repeated name found",
     "[s]\nold=1\n[t]\nk=2\n[s]\nold2=3\n",
     {{[](TempDir&) { ASSERT_TRUE(clibWritePrivateProfileSection("S", "n=1\0n=2\0m=3\0", "idx.ini")); },
       {{"s", "old", "-"}, {"s", "old2", "-"}, {"s", "n", "1"}, {"s", "m", "3"}, {"t", "k", "2"}}},
      {[](TempDir&) { ASSERT_TRUE(clibWritePrivateProfileSection("u", "p=9\0", "idx.ini")); },
       {{"u", "p", "9"}, {"s", "n", "1"}}}}},
    {"a file changed by another writer is read anew",
     "[s]\nk=1\n[t]\nk=2\n",
     {{[](TempDir& home) { home.write("idx.ini", "[t]\nk=20\n[s]\nk=10\nz=30\n"); },
       {{"s", "k", "10"}, {"t", "k", "20"}, {"s", "z", "30"}}},
      {[](TempDir& home) { home.write("idx.ini", "[u]\nk=5\n"); }, {{"s", "k", "-"}, {"u", "k", "5"}}}}},
    {"a file dropped from the cache and read again",
     "[s]\nk=1\n",
     {{[](TempDir&) {
           // The key is saved before the drop, so it must be found again in what is loaded from
           // disk.
           WriteKey("s", "k2", "2");
           EXPECT_FALSE(clibWritePrivateProfileString(nullptr, nullptr, nullptr, "idx.ini"));
       },
       {{"s", "k", "1"}, {"s", "k2", "2"}}}}},
    {"names of white space only: a section is never found, a key is the nameless one",
     "[ ]\nk=1\n[s]\n=x\n=y\nk=2\n",
     {{nullptr, {{" ", "k", "-"}, {"s", " ", "x"}, {"s", "k", "2"}}},
      {[](TempDir&) { WriteKey("s", " ", "z"); }, {{"s", " ", "z"}, {"s", "k", "2"}}}}},
};

// Joins the private home folder and Get with a scenario as the parameter.
class ProfileIndexTest : public ProfileTest, public ::testing::WithParamInterface<IndexScenario> {};

} // namespace

TEST_P(ProfileIndexTest, LookUpsFollowEveryChange)
{
    const IndexScenario& scenario = GetParam();
    m_home.write("idx.ini", scenario.file);
    // The file is written once, before the loop; later steps find it as the earlier ones left it,
    // with no reload forced in between.
    for (size_t step = 0; step < scenario.steps.size(); ++step) {
        if (scenario.steps[step].change)
            scenario.steps[step].change(m_home);
        for (const IndexLookup& lookup : scenario.steps[step].lookups)
            EXPECT_EQ(Get(lookup.section, lookup.key, "-", "idx.ini"), lookup.value)
                << scenario.name << ", step " << step << ": [" << lookup.section << "] " << lookup.key;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ProfileIndexTest, ::testing::ValuesIn(kIndexScenarios),
                         [](const ::testing::TestParamInfo<IndexScenario>& info) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so the index is used and the scenario's sentence appears in the
                             // failure message.
                             return "Scenario" + std::to_string(info.index);
                         });

// Many sections and keys, changed at random and checked against a plain list after every change.
TEST_F(ProfileTest, IndexAgreesWithAPlainListThroughManyChanges)
{
    // Sections in file order, each with its keys in order; searching from the front gives the same
    // "first one wins" rule as the file.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> model;
    std::string text;
    for (int s = 0; s < 20; ++s) {
        model.push_back({"Sec" + std::to_string(s), {}});
        text += "[Sec" + std::to_string(s) + "]\n";
        for (int k = 0; k < 20; ++k) {
            model.back().second.push_back({"Key" + std::to_string(k), std::to_string(s * 100 + k)});
            text += "Key" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\n";
        }
    }
    m_home.write("idx.ini", text);
    // Stops at the first section of that name even if the key is not in it, and compares without
    // regard to case.
    const auto expected = [&model](const std::string& section, const std::string& key) -> std::string {
        for (const auto& [name, keys] : model)
            if (strcasecmp(name.c_str(), section.c_str()) == 0) {
                for (const auto& [k, v] : keys)
                    if (strcasecmp(k.c_str(), key.c_str()) == 0)
                        return v;
                return "-";
            }
        return "-";
    };
    unsigned int seed = 24;
    // A fixed starting seed makes the run repeatable. The upper 16 bits are used because the low
    // bits of such a generator repeat after few steps.
    const auto next = [&seed](unsigned int range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (int round = 0; round < 200; ++round) {
        // The file starts with numbers 0 to 19 but 0 to 23 are drawn, so some names are not there
        // yet. The spelling differs in case from the file's Sec and Key.
        const std::string section = "sec" + std::to_string(next(24));
        const std::string key = "KEY" + std::to_string(next(24));
        switch (next(4)) {
        case 0: { // set a value, adding the section or key when missing
            // The value carries the round number, so an outdated one cannot pass for the current
            // one.
            const std::string value = "v" + std::to_string(round);
            ASSERT_TRUE(clibWritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), "idx.ini"));
            auto found = std::find_if(model.begin(), model.end(),
                                      [&](const auto& s) { return strcasecmp(s.first.c_str(), section.c_str()) == 0; });
            if (found == model.end()) {
                model.push_back({section, {}});
                // Taken again from the vector, since push_back may have moved its elements.
                found = model.end() - 1;
            }
            auto k = std::find_if(found->second.begin(), found->second.end(),
                                  [&](const auto& e) { return strcasecmp(e.first.c_str(), key.c_str()) == 0; });
            if (k == found->second.end())
                found->second.push_back({key, value});
            else
                k->second = value;
            break;
        }
        case 1: { // remove a key
            // Must succeed for a section or key that is not there as well; the model then stays as
            // it is.
            ASSERT_TRUE(clibWritePrivateProfileString(section.c_str(), key.c_str(), nullptr, "idx.ini"));
            for (auto& [name, keys] : model) {
                if (strcasecmp(name.c_str(), section.c_str()) != 0)
                    continue;
                auto k = std::find_if(keys.begin(), keys.end(),
                                      [&](const auto& e) { return strcasecmp(e.first.c_str(), key.c_str()) == 0; });
                if (k != keys.end()) {
                    keys.erase(k);
                    break;
                }
            }
            break;
        }
        case 2: { // remove a section, now and then
            // Goes on in one of four draws, about one round in sixteen, so that sections are not
            // removed faster than they are refilled.
            if (next(4) != 0)
                break;
            ASSERT_TRUE(clibWritePrivateProfileString(section.c_str(), nullptr, nullptr, "idx.ini"));
            auto found = std::find_if(model.begin(), model.end(),
                                      [&](const auto& s) { return strcasecmp(s.first.c_str(), section.c_str()) == 0; });
            if (found != model.end())
                model.erase(found);
            break;
        }
        default: // read only
            break;
        }
        // Ten look-ups follow each round, read-only ones included, so a wrong index shows up in
        // the round that caused it or soon after.
        for (int probe = 0; probe < 10; ++probe) {
            const std::string s = "SEC" + std::to_string(next(24));
            const std::string k = "key" + std::to_string(next(24));
            ASSERT_EQ(Get(s.c_str(), k.c_str(), "-", "idx.ini"), expected(s, k)) << "round " << round;
        }
    }
}
