/*
 * Checks the folder searches of gnu2win.h, both the _findfirst family and the FindFirstFile
 * family, together with GetFileAttributes. The fixture fills a temporary folder with a known set
 * of names, and FindAll runs a whole search over it, comparing each record with lstat before it
 * returns the names. The two families report differently: a plain file has attribute 0 in
 * _finddata_t but 128 in WIN32_FIND_DATAA, and a failed start is -1 in one and a null handle in
 * the other.
 */
#include "rorezavo/gnu2win.h"

#include "rorezavo/ChildProcess.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <string>

namespace {

// Every name that `_findfirst`/`_findnext` return for the pattern, with their attributes checked against lstat.
std::set<std::string> FindAll(const std::string& pattern)
{
    // An empty set stands for both a pattern without matches and a search that could not start, so
    // callers that care about the difference call _findfirst themselves.
    std::set<std::string> names;
    _finddata_t data;
    const intptr_t handle = _findfirst(pattern.c_str(), &data);
    if (handle == -1)
        return names;
    const std::string dir = pattern.substr(0, pattern.rfind('/') + 1);
    do {
        struct stat st{};
        EXPECT_EQ(lstat((dir + data.name).c_str(), &st), 0) << data.name;
        // lstat does not follow links, so a link to a folder is expected to have 0 here, not 16.
        EXPECT_EQ(data.attrib, S_ISDIR(st.st_mode) ? 16u : 0u) << data.name;
        EXPECT_EQ(data.size, st.st_size) << data.name;
        EXPECT_EQ(data.time_write, st.st_mtime) << data.name;
        EXPECT_EQ(data.time_create, st.st_ctime) << data.name;
        EXPECT_TRUE(names.insert(data.name).second) << "returned twice: " << data.name;
    } while (_findnext(handle, &data) == 0);
    // Asked again after the end but before _findclose, while the handle is still valid.
    EXPECT_EQ(_findnext(handle, &data), -1); // stays exhausted
    EXPECT_EQ(_findclose(handle), 0);
    return names;
}

// With "." and ".." the folder has seven entries. The contents differ in length (5, 6, 0 and 12
// bytes), so a size reported for the wrong file is noticed.
class FindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.valid());
        tmp.write("a.txt", "alpha");
        tmp.write("b.txt", "bravo!");
        tmp.write("c.log", "");
        tmp.write("readme", "no extension");
        ASSERT_EQ(mkdir(tmp.path("sub").c_str(), 0755), 0);
    }
    TempDir tmp;
};

} // namespace

TEST_F(FindTest, PatternsSelectTheMatchingEntries)
{
    using Names = std::set<std::string>;
    // The patterns follow the Windows habit in which "*.*" and "readme.*" also match a name
    // without a dot, while "?" must stand for one character: "*.log?" does not match "c.log".
    const struct {
        const char* pattern;
        Names expected;
    } cases[] = {
        {"*", {".", "..", "a.txt", "b.txt", "c.log", "readme", "sub"}},
        {"*.*", {".", "..", "a.txt", "b.txt", "c.log", "readme", "sub"}}, // names without a dot match too
        {"*.txt", {"a.txt", "b.txt"}},
        {"?.txt", {"a.txt", "b.txt"}},
        {"b.txt", {"b.txt"}},
        {"readme", {"readme"}},
        {"readme.*", {"readme"}},
        {"sub", {"sub"}},
        {"*.log?", {}},
        {"README", {}}, // with case
        {"none*", {}},
    };
    // The pattern is added without a separator, so this relies on dir() ending with a slash.
    for (const auto& c : cases)
        EXPECT_EQ(FindAll(tmp.dir() + c.pattern), c.expected) << c.pattern;
}

TEST_F(FindTest, ABareNameIsNeverSearchedAndAMissingFolderFails)
{
    _finddata_t data;
    // The pattern has no folder part, and the search fails whatever the current directory holds.
    EXPECT_EQ(_findfirst("*", &data), -1);
    EXPECT_EQ(_findfirst(tmp.path("missing/*").c_str(), &data), -1);
    EXPECT_EQ(_findfirst(tmp.path("a.txt/*").c_str(), &data), -1); // not a folder

    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(tmp.dir().c_str()), 0);
    // The current directory belongs to the whole process, so the answers are stored and the old
    // directory is restored before they are checked; a failed check then cannot leave later tests
    // in the wrong place.
    const DWORD bare = GetFileAttributes("a.txt");
    const DWORD dotted = GetFileAttributes("./a.txt");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(bare, 0u);
    // The same existing file is asked for both times; the slash in "./a.txt" is what makes it
    // found.
    EXPECT_EQ(dotted, 128u);

    EXPECT_EQ(_findclose(-1), 0);
    EXPECT_EQ(_findnext(-1, &data), -1);
}

TEST_F(FindTest, PipesAreSkippedAndOnlyFoldersAreFolders)
{
    ASSERT_EQ(mkfifo(tmp.path("pipe").c_str(), 0600), 0);
    // Binding creates the socket's name in the folder; the descriptor is kept until the checks are
    // over.
    const int fd = tmp.bindSocket("sock");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(symlink(tmp.path("sub").c_str(), tmp.path("link").c_str()), 0);

    // FindAll checks that the socket is not reported as a folder and that the link is not followed.
    EXPECT_EQ(FindAll(tmp.dir() + "*"),
              (std::set<std::string>{".", "..", "a.txt", "b.txt", "c.log", "readme", "sub", "sock", "link"}));
    // The pipe exists but gets 0, the same answer as a missing path, which agrees with the search
    // leaving it out.
    EXPECT_EQ(GetFileAttributes(tmp.path("pipe").c_str()), 0u);
    EXPECT_EQ(GetFileAttributes(tmp.path("sock").c_str()), 128u);
    close(fd);
}

TEST_F(FindTest, FileAttributes)
{
    EXPECT_EQ(GetFileAttributes(tmp.path("missing").c_str()), 0u);
    EXPECT_EQ(GetFileAttributes(tmp.path("sub").c_str()), 16u);
    EXPECT_EQ(GetFileAttributes(tmp.path("readme").c_str()), 128u);
    EXPECT_EQ(GetFileAttributes(tmp.path(".").c_str()), 16u);

    // A file the process may not write is read-only. Root may write anything, so check as an ordinary user.
    ASSERT_EQ(chmod(tmp.path("a.txt").c_str(), 0444), 0);
    // The other user must be able to pass through the temporary folder, or the lookup would fail
    // before the file's own permissions counted.
    ASSERT_EQ(chmod(tmp.dir().c_str(), 0755), 0);
    const std::string path = tmp.path("a.txt");
    // 129 is 128 for a plain file plus 1 for read-only. The child hands its verdict back as an
    // exit status, which the parent then checks.
    EXPECT_EQ(RunInChild(OrdinaryUser(), [&] { return GetFileAttributes(path.c_str()) == 129u ? 0 : 1; }), 0)
        << "1: wrong attributes, 100: could not drop privileges";
}

TEST_F(FindTest, FindFirstFileConvertsTheRecords)
{
    WIN32_FIND_DATAA data;
    // A search without matches gives a null handle rather than INVALID_HANDLE_VALUE, and FindClose
    // treats the two differently: false for null, true for the other.
    EXPECT_EQ(FindFirstFile(tmp.path("*.none").c_str(), &data), nullptr);
    EXPECT_FALSE(FindClose(nullptr));
    EXPECT_TRUE(FindClose(INVALID_HANDLE_VALUE));

    std::set<std::string> names;
    HANDLE handle = FindFirstFile(tmp.path("*").c_str(), &data);
    ASSERT_NE(handle, nullptr);
    do {
        const std::string name = data.cFileName;
        names.insert(name);
        const bool folder = name == "." || name == ".." || name == "sub";
        EXPECT_EQ(data.dwFileAttributes, folder ? 16u : 128u) << name;
        EXPECT_EQ(data.nFileSizeHigh, 0u);
        // "bravo!" is 6 bytes, which fit in the low half of the size; the high half stays 0.
        if (name == "b.txt") {
            EXPECT_EQ(data.nFileSizeLow, 6u);
        }
    } while (FindNextFile(handle, &data));
    EXPECT_TRUE(FindClose(handle));
    // Five entries made by the fixture plus "." and "..".
    EXPECT_EQ(names.size(), 7u);
}
