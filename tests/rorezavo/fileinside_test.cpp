// Opening a file inside a folder by a name someone else gave: reached from the folder without following a link, and
// judged by what was opened (a regular file with one name); replacing, renaming and removing there the same way.

#include "rorezavo/fileinside.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder "inside" holds a file, a second name of a file outside, links out and a pipe; "outside" holds the file
// that must never be read or written through "inside".
class FileInside : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.valid());
        std::filesystem::create_directories(dir.path("inside/sub"));
        std::filesystem::create_directories(dir.path("outside"));
        dir.write("outside/secret.cfg", "secret");
        dir.write("inside/sub/page.txt", "page");
        ASSERT_EQ(link(dir.path("outside/secret.cfg").c_str(), dir.path("inside/hard.txt").c_str()), 0);
        ASSERT_EQ(symlink(dir.path("outside/secret.cfg").c_str(), dir.path("inside/soft.txt").c_str()), 0);
        ASSERT_EQ(symlink(dir.path("outside").c_str(), dir.path("inside/out").c_str()), 0);
        ASSERT_EQ(mkfifo(dir.path("inside/pipe").c_str(), 0600), 0);
    }
    std::string folder() const { return dir.path("inside"); }
    int open(const char* name, int flags = O_RDONLY, bool makeFolders = false)
    {
        errno = 0;
        const int fd = clibOpenInside(folder().c_str(), name, flags, 0600, makeFolders);
        lastError = errno;
        if (fd >= 0)
            close(fd);
        return fd;
    }

    TempDir dir;
    int lastError = 0;
};

TEST_F(FileInside, OpensOnlyARegularFileWithOneNameReachedWithoutALink)
{
    struct Case {
        const char* name;
        int flags;
        int error; // 0: opened
    };
    const Case cases[] = {
        {"sub/page.txt", O_RDONLY, 0},
        {"sub/page.txt", O_RDWR, 0},
        {"hard.txt", O_RDONLY, EMLINK},
        {"hard.txt", O_RDWR | O_TRUNC, EMLINK},
        {"soft.txt", O_RDONLY, ELOOP},
        {"soft.txt", O_RDWR | O_CREAT | O_TRUNC, ELOOP},
        {"out/secret.cfg", O_RDONLY, ENOTDIR},
        {"out/new.cfg", O_RDWR | O_CREAT, ENOTDIR},
        {"pipe", O_RDONLY, CLIB_ENOTREGULAR},
        {"sub", O_RDONLY, EISDIR},
        {"missing.txt", O_RDONLY, ENOENT},
        {"../outside/secret.cfg", O_RDONLY, EINVAL},
        {"sub/../hard.txt", O_RDONLY, EINVAL},
        {"./sub/page.txt", O_RDONLY, EINVAL},
        {"sub//page.txt", O_RDONLY, EINVAL},
        {"", O_RDONLY, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = open(c.name, c.flags);
        if (c.error == 0) {
            EXPECT_GE(fd, 0) << strerror(lastError);
        } else {
            EXPECT_LT(fd, 0);
            // A link on the way is refused as one (ELOOP) or as what is not a folder (ENOTDIR), as the system says.
            if (c.error == ENOTDIR)
                EXPECT_TRUE(lastError == ENOTDIR || lastError == ELOOP) << strerror(lastError);
            else
                EXPECT_EQ(lastError, c.error) << strerror(lastError);
        }
    }
    EXPECT_EQ(clibOpenInside(folder().c_str(), "/etc/passwd", O_RDONLY), -1);
    // Nothing refused was emptied or written through.
    EXPECT_EQ(dir.read("outside/secret.cfg"), "secret");
}

TEST_F(FileInside, CreatesFilesAndFoldersInsideAndTruncatesOnlyWhatPassed)
{
    EXPECT_GE(open("new/deeper/file.txt", O_RDWR | O_CREAT, true), 0) << strerror(lastError);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path("inside/new/deeper/file.txt")));
    EXPECT_LT(open("other/file.txt", O_RDWR | O_CREAT, false), 0);
    const int fd = clibOpenInside(folder().c_str(), "sub/page.txt", O_RDWR | O_TRUNC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(dir.read("inside/sub/page.txt"), "");
}

TEST_F(FileInside, ReplacesRenamesAndRemovesNamesNotWhatTheyLeadTo)
{
    // A second name and a link are replaced as names: the file outside keeps its bytes.
    ASSERT_TRUE(clibReplaceFileInside(folder().c_str(), "hard.txt", "new", 3));
    ASSERT_TRUE(clibReplaceFileInside(folder().c_str(), "soft.txt", "new", 3));
    EXPECT_EQ(dir.read("inside/hard.txt"), "new");
    EXPECT_EQ(dir.read("inside/soft.txt"), "new");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path("inside/soft.txt")));
    EXPECT_EQ(dir.read("outside/secret.cfg"), "secret");
    // Not through a link to a folder elsewhere, nor onto a folder.
    EXPECT_FALSE(clibReplaceFileInside(folder().c_str(), "out/secret.cfg", "new", 3));
    EXPECT_FALSE(clibReplaceFileInside(folder().c_str(), "sub", "new", 3));
    EXPECT_FALSE(clibReplaceFileInside(folder().c_str(), "../outside/secret.cfg", "new", 3));
    EXPECT_EQ(dir.read("outside/secret.cfg"), "secret");
    EXPECT_TRUE(clibReplaceFileInside(folder().c_str(), "made/file.txt", "x", 1, true));
    EXPECT_EQ(dir.read("inside/made/file.txt"), "x");

    EXPECT_TRUE(clibRenameInside(folder().c_str(), "made/file.txt", "sub/moved.txt"));
    EXPECT_EQ(dir.read("inside/sub/moved.txt"), "x");
    EXPECT_FALSE(clibRenameInside(folder().c_str(), "sub/moved.txt", "out/moved.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path("outside/moved.txt")));
    EXPECT_FALSE(clibRemoveInside(folder().c_str(), "out/secret.cfg"));
    EXPECT_TRUE(clibRemoveInside(folder().c_str(), "sub/moved.txt"));
    EXPECT_EQ(dir.read("outside/secret.cfg"), "secret");
}

// Opened to be written (as a transfer's part file or record is): a pipe, a socket or a folder in the file's place is
// refused and left as it is, and a link that leads nowhere yet makes nothing where it leads; replaced or renamed onto,
// they are either replaced as names or refused, never written through.
TEST_F(FileInside, WritesNothingThroughWhatIsNoFileOfTheFolder)
{
    ASSERT_EQ(symlink(dir.path("outside/made.cfg").c_str(), dir.path("inside/dangling").c_str()), 0);
    ASSERT_EQ(symlink(dir.path("outside/made").c_str(), dir.path("inside/nowhere").c_str()), 0);
    const int listener = dir.bindSocket("inside/socket");
    ASSERT_GE(listener, 0);
    const struct {
        const char* name;
        int flags;
    } cases[] = {
        {"pipe", O_WRONLY | O_CREAT | O_TRUNC},
        {"pipe", O_RDWR | O_CREAT | O_TRUNC},
        {"socket", O_RDWR | O_CREAT},
        {"socket", O_RDONLY},
        {"sub", O_RDWR | O_CREAT},
        {"dangling", O_RDWR | O_CREAT | O_TRUNC},
        {"dangling", O_WRONLY | O_CREAT | O_EXCL},
        {"nowhere/file", O_RDWR | O_CREAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
        EXPECT_LT(open(c.name, c.flags, true), 0);
    }
    for (const char* name : {"pipe", "socket", "sub"})
        EXPECT_FALSE(clibReplaceFileInside(folder().c_str(), name, "new", 3)) << name;
    struct stat st{};
    ASSERT_EQ(lstat(dir.path("inside/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(dir.path("inside/socket").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(dir.read("inside/sub/page.txt"), "page");
    EXPECT_FALSE(std::filesystem::exists(dir.path("outside/made.cfg")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("outside/made")));
    // A finished part file renamed onto a link: the link is what goes.
    ASSERT_TRUE(clibReplaceFileInside(folder().c_str(), "done.part", "done", 4));
    EXPECT_TRUE(clibRenameInside(folder().c_str(), "done.part", "dangling"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path("inside/dangling")));
    EXPECT_EQ(dir.read("inside/dangling"), "done");
    EXPECT_FALSE(std::filesystem::exists(dir.path("outside/made.cfg")));
    close(listener);
}

} // namespace
