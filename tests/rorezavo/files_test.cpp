/*
 * Checks the file calls of gnu2win.h against real files in a temporary folder: copying, making and
 * removing folders, deleting, and measuring length. Each test builds its own TempDir, makes its
 * calls there, and then looks at the result with plain system calls, so that a wrong return value
 * and a wrong effect on disk are both seen. The copy tests share one rule: a CopyFile that returns
 * false must leave the target, or the absence of one, as it was.
 */
#include "rorezavo/gnu2win.h"

#include "rorezavo/TempDir.h"
#include "support/FullDisk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

TEST(CopyFile, CopiesWholeFilesAndHonoursFailIfExists)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    std::string contents;
    for (int i = 0; i < 70000; ++i) // several chunks, the last one partial
        contents += static_cast<char>('a' + i % 26);
    tmp.write("from", contents);
    tmp.write("existing", "old");

    // TRUE as the third argument refuses a target that exists; here there is none yet, so the copy
    // goes ahead.
    EXPECT_TRUE(CopyFile(tmp.path("from").c_str(), tmp.path("to").c_str(), TRUE));
    EXPECT_EQ(tmp.read("to"), contents);
    struct stat st{};
    ASSERT_EQ(stat(tmp.path("to").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new copy is the user's alone";

    EXPECT_FALSE(CopyFile(tmp.path("from").c_str(), tmp.path("existing").c_str(), TRUE));
    EXPECT_EQ(tmp.read("existing"), "old");
    EXPECT_TRUE(CopyFile(tmp.path("from").c_str(), tmp.path("existing").c_str(), FALSE));
    EXPECT_EQ(tmp.read("existing"), contents);

    tmp.write("empty", "");
    // The target holds 70000 bytes at this point, so any left over from the longer file would show
    // in the read below.
    EXPECT_TRUE(CopyFile(tmp.path("empty").c_str(), tmp.path("existing").c_str(), FALSE));
    EXPECT_EQ(tmp.read("existing"), "");
}

TEST(CopyFile, ALargeFileIsCopiedToItsEnd)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    // Past a hundred chunks of 256 KiB, with a marker at the very end (the rest is a hole, cheap to make).
    const off_t size = 100 * 262144 + 4096;
    const int fd = open(tmp.path("big").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The length is set 3 bytes short and the marker then extends it: 26218493 + 3 = 26218496,
    // which is 100 * 262144 + 4096. A copy that stops at a chunk boundary therefore loses the
    // marker.
    ASSERT_EQ(ftruncate(fd, size - 3), 0);
    ASSERT_EQ(pwrite(fd, "END", 3, size - 3), 3);
    close(fd);

    ASSERT_TRUE(CopyFile(tmp.path("big").c_str(), tmp.path("copy").c_str(), FALSE));
    struct stat st{};
    ASSERT_EQ(stat(tmp.path("copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    char end[4] = {};
    const int copy = open(tmp.path("copy").c_str(), O_RDONLY);
    ASSERT_GE(copy, 0);
    // Three bytes are read into a zeroed array of four, so the string comparison below finds its
    // terminator.
    EXPECT_EQ(pread(copy, end, 3, size - 3), 3);
    close(copy);
    EXPECT_STREQ(end, "END");
}

TEST(CopyFile, FailuresReportFalse)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    tmp.write("from", std::string(1000, 'x'));

    // A missing source must be noticed before the target is created, or an empty file would be
    // left under the new name.
    EXPECT_FALSE(CopyFile(tmp.path("missing").c_str(), tmp.path("to").c_str(), FALSE));
    EXPECT_EQ(access(tmp.path("to").c_str(), F_OK), -1);
    EXPECT_FALSE(CopyFile(tmp.path("from").c_str(), tmp.path("no/folder").c_str(), FALSE));

    // A target that takes nothing: the copy fails instead of reporting a partial copy as done.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(CopyFile(tmp.path("from").c_str(), "/dev/full", FALSE));
    }

    // Copying a file onto itself, by its name or through another link, must not empty it.
    ASSERT_EQ(link(tmp.path("from").c_str(), tmp.path("alias").c_str()), 0);
    EXPECT_FALSE(CopyFile(tmp.path("from").c_str(), tmp.path("from").c_str(), FALSE));
    // The two paths differ as text but lead to the same file, so comparing names is not enough to
    // catch this case.
    EXPECT_FALSE(CopyFile(tmp.path("from").c_str(), tmp.path("alias").c_str(), FALSE));
    EXPECT_EQ(tmp.read("from"), std::string(1000, 'x'));
}

// A copy that finds the disk full fails and leaves the target as it was, never cut.
TEST(CopyFile, AFullDiskLeavesTheTargetAsItWas)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    tmp.write("from", std::string(64 * 1024, 'x'));
    tmp.write("existing", "old");
    {
        FullDisk disk(4096);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        // The source is 65536 bytes against the 4096 given to FullDisk, so the copy can begin but
        // not finish. Both forms are tried: replacing an existing file and creating a new one.
        EXPECT_FALSE(CopyFile(tmp.path("from").c_str(), tmp.path("existing").c_str(), FALSE));
        EXPECT_FALSE(CopyFile(tmp.path("from").c_str(), tmp.path("new").c_str(), TRUE));
    }
    EXPECT_EQ(tmp.read("existing"), "old");
    EXPECT_EQ(access(tmp.path("new").c_str(), F_OK), -1) << "no partial copy is left under the new name";
    // The iterator leaves out "." and "..", so the two entries are "from" and "existing"; a
    // temporary file left behind by a failed copy would make it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.dir()), {}), 2);
}

TEST(Files, DirectoriesFilesAndLength)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    const std::string dir = tmp.path("d");
    EXPECT_TRUE(CreateDirectory(dir.c_str(), nullptr));
    struct stat info{};
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the core's folders are the user's alone";
    EXPECT_FALSE(CreateDirectory(dir.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectory(tmp.path("x/y").c_str(), nullptr)); // one level only

    tmp.write("d/f", "0123456789");
    EXPECT_FALSE(RemoveDirectory(dir.c_str())); // not empty

    const int fd = open(tmp.path("d/f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The offset is moved to 3 first, because filelength must give the whole size (10, not the
    // remaining 7) and put the offset back where the caller had it.
    ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
    EXPECT_EQ(filelength(fd), 10);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
    close(fd);
    EXPECT_EQ(filelength(-1), -1);

    EXPECT_TRUE(DeleteFile(tmp.path("d/f").c_str()));
    EXPECT_FALSE(DeleteFile(tmp.path("d/f").c_str()));
    EXPECT_TRUE(RemoveDirectory(dir.c_str()));
    // 0 is the answer for a path that does not exist, so this confirms that the folder is really
    // gone.
    EXPECT_EQ(GetFileAttributes(dir.c_str()), 0u);
}
