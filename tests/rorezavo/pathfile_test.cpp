/*
 * Checks how paths are joined, normalised and split, and how files are found, copied and deleted.
 * The path functions are driven by tables of input and expected text, where slashes and
 * backslashes both separate and a small buffer either shortens the result or makes the call fail.
 * The file functions work on temporary folders that each test fills for itself. Recursive deletion
 * depends on a home folder held as shared state, so the test that sets it also clears it at the
 * end.
 */
#include "rorezavo/pathfile.h"

#include "rorezavo/gnu2win.h"

#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const char kBase[] = "/Applications/X.app/Contents/MacOS/";

std::string Absolute(const char* base, const char* path, int size = MAX_PATH)
{
    // Filled beforehand, so an output that was not written shows up as "junk" in the comparison.
    char out[MAX_PATH] = "junk";
    return ConvertAbsolutePathAt(base, path, out, size);
}

std::string ExecutableFolder()
{
    // The link names the running program itself. The slash is added because the folders compared
    // with this one end in a separator.
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

} // namespace

TEST(PathFile, AbsolutePathsAreNormalised)
{
    const std::string base = kBase;
    // A ".." or "." is resolved only when a separator follows it, so "a/b/.." stays as it is.
    // Three dots climb two levels: "...\x" leaves MacOS and Contents and lands in X.app. Spaces
    // beside a separator and around the whole text go, but those inside a name stay. A rooted path
    // replaces the base except for its server or drive, so "/x" on "//srv/share/dir/" gives
    // "//srv/x".
    const struct {
        const char* base;
        const char* path;
        std::string expected;
    } cases[] = {
        {kBase, "win.ini", base + "win.ini"},
        {kBase, "./a/../b.ini", base + "b.ini"},
        {kBase, "../x", "/Applications/X.app/Contents/x"},
        {kBase, "a//b\\c", base + "a/b/c"},
        {kBase, "  \" my file.ini \"  ", base + "my file.ini"},
        {kBase, "my file.ini", base + "my file.ini"},
        {kBase, "sub / file", base + "sub/file"},
        {kBase, "a/b/..", base + "a/b/.."},
        {kBase, "a/./.", base + "a/."},
        {kBase, "/etc/hosts", "/etc/hosts"},
        {kBase, "/etc//x/../hosts", "/etc/hosts"},
        {kBase, "C:\\a\\..\\b", "C:/b"},
        {kBase, "", base},
        {kBase, "...\\x", "/Applications/X.app/x"},
        {"//srv/share/dir/", "/x", "//srv/x"},
        {"//srv/share/dir/", "y", "//srv/share/dir/y"},
        {"//srv/share/", "../../z", "//srv/../z"}, // never above the server
        {"", "../../x", "../../x"}, // climbing above a relative base keeps climbing
        {"", "a/../../x", "../x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Absolute(c.base, c.path), c.expected) << c.base << " + " << c.path;

    const std::string longBase = "/" + std::string(200, 'd') + "/";
    EXPECT_EQ(Absolute(longBase.c_str(), "a\\b"), longBase + "a/b");
    // Ten bytes hold nine characters and the terminator, so the path is cut without any sign of
    // failure.
    EXPECT_EQ(Absolute(kBase, "win.ini", 10), "/Applicat");

    char out[MAX_PATH];
    // Without an explicit base the program's own folder is used, not the current directory.
    EXPECT_EQ(std::string(ConvertAbsolutePath("", out, sizeof out)), ExecutableFolder());
    EXPECT_EQ(std::string(ConvertAbsolutePath("x/../y.ini", out, sizeof out)), ExecutableFolder() + "y.ini");
    // No buffer is passed, yet the folder is returned, so the text does not live in memory of the
    // caller.
    EXPECT_EQ(std::string(GetModulePath(nullptr, nullptr, 0)), ExecutableFolder());
}

TEST(PathFile, TrimsPathsInPlace)
{
    // Two slashes at the very start survive as a server prefix, so three become two, while doubled
    // ones further in become one. Repeated colons also shrink to one. TrimDir differs only in
    // adding a closing slash where there is none and some text to close.
    const struct {
        const char* input;
        const char* trimmed;
        const char* dir;
    } cases[] = {
        {"a / b ", "a/b", "a/b/"},
        {" \\\\srv\\\\x ", "//srv/x", "//srv/x/"},
        {"///a//b", "//a/b", "//a/b/"},
        {"c:: / d", "c:/d", "c:/d/"},
        {"a/", "a/", "a/"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        char path[32];
        strcpy(path, c.input);
        EXPECT_STREQ(TrimPath(path, sizeof path), c.trimmed) << c.input;
        // TrimPath has already changed the buffer, so TrimDir gets a fresh copy of the input.
        strcpy(path, c.input);
        EXPECT_STREQ(TrimDir(path, sizeof path), c.dir) << c.input;
    }
    char full[4] = "abc";
    EXPECT_STREQ(TrimDir(full, sizeof full), "abc"); // no room for the slash

    // Everything after the last separator is cut. A name without a separator is taken as a folder
    // and gets a slash instead.
    char file[32] = "a/b/c.txt";
    EXPECT_STREQ(ConvertToDir(file, sizeof file), "a/b/");
    char bare[32] = "name";
    EXPECT_STREQ(ConvertToDir(bare, sizeof bare), "name/");
}

TEST(PathFile, TakesPathsApart)
{
    // The extension starts after the last dot of the last component. The dot in "a.b/c" therefore
    // does not count, "x.tar.gz" keeps "x.tar" as its name, and ".bashrc" has an empty name and
    // the extension "bashrc".
    const struct {
        const char* path;
        const char* dir;
        const char* withExt;
        const char* name;
        const char* ext;
    } cases[] = {
        {"/a/b/x.tar.gz", "/a/b/", "x.tar.gz", "x.tar", "gz"},
        {"a.b/c", "a.b/", "c", "c", ""},
        {"dir.d\\file", "dir.d\\", "file", "file", ""},
        {"d/.bashrc", "d/", ".bashrc", "", "bashrc"},
        {"plain", "", "plain", "plain", ""},
    };
    for (const auto& c : cases) {
        char out[MAX_PATH];
        EXPECT_STREQ(GetFileDir(c.path, out, sizeof out), c.dir) << c.path;
        EXPECT_STREQ(GetFilePathName(c.path, out, sizeof out), c.withExt) << c.path;
        EXPECT_STREQ(GetFileName(c.path, out, sizeof out), c.name) << c.path;
        EXPECT_STREQ(GetFileExt(c.path, out, sizeof out), c.ext) << c.path;
    }
    char small[3];
    // Three bytes hold two characters and the terminator.
    EXPECT_STREQ(GetFileDir("/abc/d", small, sizeof small), "/a");
}

TEST(PathFile, NormalisesInPosixAndWindowsStyle)
{
    // The path must be absolute in the chosen style, so "a/b" and "x\y" are refused. Climbing back
    // to the root itself is refused too: "/a/../b" fails, while "/a/b/../c" gives "/a/c". Three
    // dots again climb two levels, but "...x" is an ordinary name. In the POSIX style a leading
    // "//" is written as two backslashes.
    const struct {
        const char* path;
        bool windows;
        bool ok;
        const char* expected;
    } cases[] = {
        {"/a/b/../c", false, true, "/a/c"},
        {"/a/../b", false, false, ""},
        {"/a/./b/", false, true, "/a/b/"},
        {"/", false, true, "/"},
        {"//srv/x/../y", false, true, "\\\\srv/y"},
        {"/a/ b /...x/c", false, true, "/a/b/...x/c"},
        {"/a/b/c/.../d", false, true, "/a/d"},
        {"/a/b/..", false, true, "/a/b/.."},
        {"a/b", false, false, ""},
        {"C:\\x\\a\\..\\b", true, true, "C:\\x\\b"},
        {"C:\\a\\..\\b", true, false, ""},
        {"x\\y", true, false, ""},
    };
    for (const auto& c : cases) {
        char out[MAX_PATH] = "";
        EXPECT_EQ(TrimPathEx(c.path, out, sizeof out, c.windows), c.ok) << c.path;
        // The output is compared only on success; what a refused call leaves in the buffer is not
        // fixed by this test.
        if (c.ok) {
            EXPECT_STREQ(out, c.expected) << c.path;
        }
    }

    // A relative path needs a base that is absolute and ends in a separator, so "/base/dir" is
    // refused where "/base/dir/" works. An absolute path needs no base. In the Windows style a
    // rooted path takes only the drive from the base: "\x" at "C:\dir\" is "C:\x".
    const struct {
        const char* path;
        const char* base;
        bool windows;
        bool ok;
        const char* expected;
    } at[] = {
        {"x/../y", "/base/dir/", false, true, "/base/dir/y"},
        {"x/../y", "/base/dir", false, false, ""},
        {"x", "", false, false, ""},
        {"/abs/./p", "", false, true, "/abs/p"},
        {"sub\\f", "\\base\\", false, true, "/base/sub/f"},
        {"\\x", "C:\\dir\\", true, true, "C:\\x"},
        {"y/z", "C:\\dir\\", true, true, "C:\\dir\\y\\z"},
        {"y", "ab\\", true, false, ""},
    };
    for (const auto& c : at) {
        char buffer[MAX_PATH];
        // The buffer is both input and output, so each row needs a writable copy.
        strcpy(buffer, c.path);
        EXPECT_EQ(TrimPathAtEx(buffer, sizeof buffer, c.base, c.windows), c.ok) << c.path << " at " << c.base;
        if (c.ok) {
            EXPECT_STREQ(buffer, c.expected) << c.path << " at " << c.base;
        }
    }
}

TEST(PathFile, ConfinedJoinRefusesEscapes)
{
    // A component that is exactly ".." refuses the name, even in "a\..\x", which would end up
    // inside again. Dots within a name, as in "..a", are allowed. Names that are rooted, hold a
    // drive, or have nothing left after "." is dropped are refused as well.
    const struct {
        const char* name;
        const char* expected; // null: refused
    } cases[] = {
        {"a/b.txt", "/home/x/a/b.txt"},
        {"a\\.\\b\\", "/home/x/a/b/"},
        {".//c", "/home/x/c"},
        {"../x", nullptr},
        {"a/../../x", nullptr},
        {"a\\..\\x", nullptr},
        {"/etc/passwd", nullptr},
        {"\\etc", nullptr},
        {"C:x", nullptr},
        {"", nullptr},
        {"./", nullptr},
        {"..a/b..", "/home/x/..a/b.."},
    };
    for (const auto& c : cases) {
        char out[MAX_PATH] = "junk";
        EXPECT_EQ(JoinPathConfined("/home/x", c.name, out, sizeof out), c.expected != nullptr) << c.name;
        // A refusal must also empty the output, so the "junk" put there before may not remain.
        EXPECT_STREQ(out, c.expected ? c.expected : "") << c.name;
    }
    char small[8];
    // A result that does not fit is refused and not cut, since a shortened path would name a
    // different file.
    EXPECT_FALSE(JoinPathConfined("/home/x/", "long-name", small, sizeof small));
}

TEST(PathFile, FileQueries)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    tmp.write("f", "0123456789");
    EXPECT_TRUE(IsPathExist(tmp.path("f").c_str()));
    EXPECT_TRUE(IsPathExist(tmp.dir().c_str()));
    EXPECT_FALSE(IsPathExist(tmp.path("missing").c_str()));
    EXPECT_TRUE(IsPathExistEx(tmp.path("f").c_str()));
    EXPECT_FALSE(IsPathExistEx(tmp.path("missing").c_str()));

    struct stat st{};
    ASSERT_EQ(stat(tmp.path("f").c_str(), &st), 0);
    EXPECT_EQ(GetFileModifyTime(tmp.path("f").c_str()), st.st_mtime);
    // A missing file gives 0, so callers cannot tell it from a file dated at the epoch.
    EXPECT_EQ(GetFileModifyTime(tmp.path("missing").c_str()), 0);

    const int fd = open(tmp.path("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The position is neither the start nor the end, so the check after the length query shows
    // whether it was put back.
    lseek(fd, 3, SEEK_SET);
    EXPECT_EQ(filelength2(fd), 10);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
    close(fd);
}

TEST(PathFile, CreatesFoldersAndDeletesByPattern)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    CreateDirs((tmp.dir() + "x\\y\\z").c_str());
    EXPECT_TRUE(fs::is_directory(tmp.path("x/y/z")));

    // Matching heeds case, so "b.ZIP" stays, and the folder "d.zip" stays although its name fits
    // the pattern.
    tmp.write("a.zip", "a");
    tmp.write("b.ZIP", "b");
    tmp.write("c.txt", "c");
    fs::create_directory(tmp.path("d.zip"));
    DeleteMatchFile(tmp.dir().c_str(), "*.zip");
    EXPECT_FALSE(fs::exists(tmp.path("a.zip")));
    EXPECT_TRUE(fs::exists(tmp.path("b.ZIP")));
    EXPECT_TRUE(fs::exists(tmp.path("c.txt")));
    EXPECT_TRUE(fs::is_directory(tmp.path("d.zip")));
}

TEST(PathFile, RecursiveDeleteStaysInsideTheHomeFolder)
{
    TempDir home;
    TempDir outside;
    ASSERT_TRUE(home.valid() && outside.valid());
    // The home folder has to be set before the deletes below, because they accept only what lies
    // inside it.
    clibSetHomeDir(home.dir().c_str());
    EXPECT_EQ(std::string(clibGetHomeDir()), home.dir());

    outside.write("keep", "x");
    fs::create_directories(home.path("cache/sub/deeper"));
    home.write("cache/f1", "1");
    home.write("cache/.hidden", "h");
    home.write("cache/sub/f2", "2");
    home.write("cache/sub/deeper/f3", "3");
    fs::create_directory_symlink(outside.dir(), home.path("cache/link"));
    fs::create_directory_symlink(outside.dir(), home.path("escape"));
    home.write("top", "t");

    // The folder is emptied but stays itself, and so does a file whose name starts with a dot.
    DeleteDirs((home.dir() + "cache/").c_str(), true);
    EXPECT_TRUE(fs::is_directory(home.path("cache")));
    EXPECT_FALSE(fs::exists(home.path("cache/f1")));
    EXPECT_FALSE(fs::exists(home.path("cache/sub")));
    // symlink_status looks at the link itself. A plain exists would follow it to the outside
    // folder, which is still there, and report true.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.path("cache/link"))));
    EXPECT_TRUE(fs::exists(home.path("cache/.hidden")));
    EXPECT_TRUE(fs::exists(outside.path("keep"))); // the link was removed, not followed

    // Refused: the home folder itself, the root, a folder outside, and one that only a link puts inside.
    DeleteDirInfo(home.dir().c_str(), false);
    DeleteDirInfo("/", false);
    DeleteDirInfo(outside.dir().c_str(), false);
    DeleteDirInfo((home.dir() + "escape/").c_str(), false);
    // The text begins with the home folder but resolves to its parent, so comparing the beginning
    // of the text is not enough.
    DeleteDirInfo((home.dir() + "cache/../../").c_str(), false);
    EXPECT_TRUE(fs::exists(home.path("top")));
    EXPECT_TRUE(fs::exists(outside.path("keep")));

    // A drive-root-like text is refused only under the guard.
    fs::create_directory(home.path("C:"));
    home.write("C:/f", "f");
    DeleteDirInfo((home.dir() + "C:/").c_str(), true);
    EXPECT_TRUE(fs::exists(home.path("C:/f")));
    DeleteDirInfo((home.dir() + "C:/").c_str(), false);
    EXPECT_FALSE(fs::exists(home.path("C:/f")));
    // Cleared so that tests running later in the same process do not inherit a home folder that is
    // about to vanish.
    clibSetHomeDir(nullptr);
}

TEST(PathFile, CopiesMatchingFilesIntoSubfolders)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    // The folder "sub.txt" fits "*.txt" and "other" does not. The pattern also chooses the folders
    // to enter, so c.txt is copied and d.txt is left out.
    fs::create_directories(tmp.path("src/sub.txt"));
    fs::create_directories(tmp.path("src/other"));
    tmp.write("src/a.txt", "A");
    tmp.write("src/b.log", "B");
    tmp.write("src/sub.txt/c.txt", "C");
    tmp.write("src/other/d.txt", "D");

    CopyMatchFile((tmp.dir() + "src/*.txt").c_str(), (tmp.dir() + "dst/").c_str(), false, true);
    EXPECT_EQ(tmp.read("dst/a.txt"), "A");
    EXPECT_EQ(tmp.read("dst/sub.txt/c.txt"), "C");
    EXPECT_FALSE(fs::exists(tmp.path("dst/b.log")));
    EXPECT_FALSE(fs::exists(tmp.path("dst/other")));

    tmp.write("dst/a.txt", "old");
    // With the third argument true a file that already exists is kept, so "old" stays; the next
    // call passes false and overwrites it.
    CopyMatchFile((tmp.dir() + "src/*.txt").c_str(), (tmp.dir() + "dst/").c_str(), true, false);
    EXPECT_EQ(tmp.read("dst/a.txt"), "old");
    CopyMatchFile((tmp.dir() + "src/a.txt").c_str(), (tmp.dir() + "dst/a.txt").c_str(), false, false);
    EXPECT_EQ(tmp.read("dst/a.txt"), "A");

    // The target names a file, so the copy gets a new name, and the missing folders "new/dir" are
    // made on the way.
    CopyMatchFile((tmp.dir() + "src/b.log").c_str(), (tmp.dir() + "new\\dir/b.copy").c_str(), true, false);
    EXPECT_EQ(tmp.read("new/dir/b.copy"), "B");
}

TEST(PathFile, LoadsALibraryByPath)
{
    HMODULE module = LoadLibraryWithPath(RZ_TEST_MODULE);
    // Stops the test here, so a null module is not passed to FreeLibrary.
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    AddEnvironmentSearchPath("/opt/x"); // the variables of this platform are never stored
}
