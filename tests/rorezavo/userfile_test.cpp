// The one open of the user's files: never waiting, regular files only, links to the user's own files followed; and
// the readers, copies and set-asides built on it. Side files a killed write left behind go at start, and nothing else.

#include "rorezavo/sidefile.h"
#include "rorezavo/userfile.h"

#include "TempDir.h"
#include "support/PipeInPlace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::set<std::string> NamesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

} // namespace

// A pipe with no writer, a device that never ends and a folder: every way in refuses them at once and leaves them
// where they are.
TEST(UserFiles, WhatIsNotARegularFileIsRefusedWithoutWaiting)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    PipeInPlace pipe(dir.path("VOV.rtf"));
    ASSERT_TRUE(pipe.made());
    std::filesystem::create_directory(dir.path("folder"));

    const struct {
        const char* name;
        std::function<bool()> call; // true when it refused
    } roads[] = {
        {"read whole", [&] { std::string bytes; return !clibReadUserFile(dir.path("VOV.rtf").c_str(), bytes); }},
        {"open to read", [&] { return clibOpenUserFile(dir.path("VOV.rtf").c_str(), O_RDONLY) < 0 && errno == CLIB_ENOTREGULAR; }},
        {"open to append", [&] { return clibOpenUserFile(dir.path("VOV.rtf").c_str(), O_WRONLY | O_APPEND | O_CREAT) < 0; }},
        {"fopen-like", [&] { FILE* f = clibOpenPrivateFile(dir.path("VOV.rtf").c_str(), "rb"); if (f) fclose(f); return !f; }},
        {"copied aside", [&] { return clibCopyFileAside(dir.path("VOV.rtf").c_str()).empty() && errno == CLIB_ENOTREGULAR; }},
        {"moved aside", [&] { return clibSetFileAside(dir.path("VOV.rtf").c_str()).empty(); }},
        {"replaced", [&] { return !clibReplaceFile(dir.path("VOV.rtf").c_str(), "x", 1); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        bool refused = false;
        EXPECT_FALSE(pipe.blocked([&] { refused = road.call(); }));
        EXPECT_TRUE(refused);
        EXPECT_TRUE(pipe.inPlace());
    }
    EXPECT_EQ(NamesIn(dir.dir()), (std::set<std::string>{"VOV.rtf", "folder"}));

    std::string bytes = "kept";
    EXPECT_FALSE(clibReadUserFile("/dev/zero", bytes));
    EXPECT_EQ(errno, CLIB_ENOTREGULAR);
    EXPECT_FALSE(clibReadUserFile(dir.path("folder").c_str(), bytes));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(clibReadUserFile(dir.path("missing").c_str(), bytes));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(bytes, "kept");
}

// A regular file is read whole through a descriptor that blocks again, as a file read expects; a link the user made
// to a file of theirs is read, copied aside and written through, and stays a link.
TEST(UserFiles, RegularFilesAndLinksToTheUsersFiles)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    dir.write("kept.blk", "1600000\r\n");
    const int fd = clibOpenUserFile(dir.path("kept.blk").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);

    std::filesystem::create_symlink(dir.path("kept.blk"), dir.path("zxg.blk"));
    std::string bytes;
    ASSERT_TRUE(clibReadUserFile(dir.path("zxg.blk").c_str(), bytes));
    EXPECT_EQ(bytes, "1600000\r\n");
    const std::string aside = clibCopyFileAside(dir.path("zxg.blk").c_str());
    ASSERT_FALSE(aside.empty()) << std::strerror(errno);
    EXPECT_EQ(dir.read(aside.substr(dir.dir().size())), "1600000\r\n");
    // A save puts its file in the link's place, never into what the link leads to.
    ASSERT_TRUE(clibReplaceFile(dir.path("zxg.blk").c_str(), "0000001\r\n", 9));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path("zxg.blk")));
    EXPECT_EQ(dir.read("zxg.blk"), "0000001\r\n");
    EXPECT_EQ(dir.read("kept.blk"), "1600000\r\n");

    // A link to a file of someone else's is not the user's file.
    if (geteuid() != 0)
        GTEST_SKIP() << "a file of another user needs root to make";
    dir.write("theirs", "theirs");
    ASSERT_EQ(chown(dir.path("theirs").c_str(), 4242, 4242), 0);
    std::filesystem::create_symlink(dir.path("theirs"), dir.path("vov.blk"));
    EXPECT_FALSE(clibReadUserFile(dir.path("vov.blk").c_str(), bytes));
    EXPECT_EQ(errno, EACCES);
    // Opened to be written over, it is refused before anything of it is lost.
    ASSERT_EQ(chmod(dir.path("theirs").c_str(), 0666), 0);
    EXPECT_LT(clibOpenUserFile(dir.path("vov.blk").c_str(), O_WRONLY | O_CREAT | O_TRUNC), 0);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(clibOpenPrivateFile(dir.path("vov.blk").c_str(), "wb"), nullptr);
    EXPECT_EQ(dir.read("theirs"), "theirs");
    ASSERT_TRUE(clibReplaceFile(dir.path("vov.blk").c_str(), "x", 1));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path("vov.blk"))) << "the link is replaced, not written through";
    EXPECT_EQ(dir.read("theirs"), "theirs");
}

// Only the side files a write names (".", six lower-case hex digits, "~"), regular files of the user's, go; other
// names that look alike, links and folders stay.
TEST(UserFiles, StaleSideFilesAreRemovedAndNothingElse)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    std::filesystem::create_directories(dir.path("home/user/12345678"));
    for (const char* name : {"VOV.rtf", "VOV.rtf.ef78cd~", "home/user/12345678/zxg.blk.0a1b2c~", "blocknew.cfg.123456~",
                             "VOV.rtf.EF78CD~", "VOV.rtf.ef78c~", "VOV.rtf.ef78cdd~", "VOV.rtf.ef78cg~", "notes~",
                             ".ef78cd~x", "VOV.rtf.ef78cd"})
        dir.write(name, "x");
    std::filesystem::create_symlink(dir.path("VOV.rtf"), dir.path("link.abcdef~"));
    std::filesystem::create_directory(dir.path("folder.abcdef~"));
    EXPECT_EQ(clibRemoveStaleSideFiles(dir.dir().c_str()), 3u);
    EXPECT_EQ(NamesIn(dir.dir()),
              (std::set<std::string>{"VOV.rtf", "home", "home/user", "home/user/12345678", "VOV.rtf.EF78CD~",
                                     "VOV.rtf.ef78c~", "VOV.rtf.ef78cdd~", "VOV.rtf.ef78cg~", "notes~", ".ef78cd~x",
                                     "VOV.rtf.ef78cd", "link.abcdef~", "folder.abcdef~"}));
    // The depth is kept to: a side file below it stays.
    dir.write("home/user/12345678/vov.blk.abcdef~", "x");
    EXPECT_EQ(clibRemoveStaleSideFiles(dir.dir().c_str(), 1), 0u);
    EXPECT_EQ(clibRemoveStaleSideFiles(dir.dir().c_str(), 3), 1u);
}
