// Replacing a file through a side file: the new bytes or the old ones, never a part, and every failure reported;
// a file set aside under a name of its own.

#include "rorezavo/sidefile.h"
#include "rorezavo/userfile.h"

#include "TempDir.h"
#include "support/FullDisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

TEST(SideFile, ReplacesTheWholeFileWithItsMode)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.path("blocknew.cfg");
    dir.write("blocknew.cfg", "the old, longer contents");
    ASSERT_TRUE(clibReplaceFile(path.c_str(), "new", 3, 0600));
    EXPECT_EQ(dir.read("blocknew.cfg"), "new");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Names(dir.dir()), std::set<std::string>{"blocknew.cfg"});

    // Written in pieces.
    CSideFile file;
    ASSERT_TRUE(file.Open(path.c_str()));
    EXPECT_EQ(dir.read("blocknew.cfg"), "new") << "the target is untouched until the commit";
    ASSERT_TRUE(file.Write("ab", 2) && file.Write("cd", 2));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(dir.read("blocknew.cfg"), "abcd");
    EXPECT_EQ(Names(dir.dir()), std::set<std::string>{"blocknew.cfg"});
}

TEST(SideFile, AnAbandonedWriteLeavesTheTargetAndNoSideFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    dir.write("vov.blk", "old");
    {
        CSideFile file;
        ASSERT_TRUE(file.Open(dir.path("vov.blk").c_str()));
        ASSERT_TRUE(file.Write("half", 4));
    }
    EXPECT_EQ(dir.read("vov.blk"), "old");
    EXPECT_EQ(Names(dir.dir()), std::set<std::string>{"vov.blk"});
    // A folder that does not exist takes no side file.
    EXPECT_FALSE(clibReplaceFile(dir.path("none/x").c_str(), "x", 1));
}

TEST(SideFile, FullDiskFailsAndKeepsTheOldFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    dir.write("datacache.json", "{\"old\":1}");
    const std::string big(64 * 1024, 'n');
    {
        FullDisk disk(4096);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        errno = 0;
        EXPECT_FALSE(clibReplaceFile(dir.path("datacache.json").c_str(), big.data(), big.size()));
        EXPECT_EQ(errno, EFBIG) << "the cause outlives the side file's removal";
        CSideFile file;
        ASSERT_TRUE(file.Open(dir.path("datacache.json").c_str()));
        EXPECT_FALSE(file.Write(big.data(), big.size()));
        EXPECT_FALSE(file.Write("x", 1)) << "a failed write stays failed";
        errno = 0;
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(errno, EFBIG) << "the first failure is the one reported";
    }
    EXPECT_EQ(dir.read("datacache.json"), "{\"old\":1}");
    EXPECT_EQ(Names(dir.dir()), std::set<std::string>{"datacache.json"});
}

TEST(SideFile, FullFileSystemFailsAndKeepsTheOldFile)
{
    SmallDisk disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here";
    const std::string path = disk.path("syscfg.json");
    ASSERT_TRUE(clibReplaceFile(path.c_str(), "{}", 2));
    disk.fill();
    errno = 0;
    EXPECT_FALSE(clibReplaceFile(path.c_str(), "{\"a\":1}", 7));
    EXPECT_EQ(errno, ENOSPC);
    disk.release();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(file);
    char buffer[16] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 2u);
    std::fclose(file);
    EXPECT_STREQ(buffer, "{}");
}

TEST(SideFile, SetAsideKeepsEveryEarlierCopy)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    dir.write("CacheData.db", "first");
    const std::string first = clibSetFileAside(dir.path("CacheData.db").c_str());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.rfind(dir.path("CacheData.db.unreadable-"), 0), 0u) << first;
    dir.write("CacheData.db", "second");
    const std::string second = clibSetFileAside(dir.path("CacheData.db").c_str());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(dir.read(first.substr(dir.dir().size())), "first");
    EXPECT_EQ(dir.read(second.substr(dir.dir().size())), "second");
    EXPECT_FALSE(std::filesystem::exists(dir.path("CacheData.db")));
    EXPECT_TRUE(clibSetFileAside(dir.path("CacheData.db").c_str()).empty()) << "nothing there to move";
}

namespace {

int RefuseFlag(const char*, const char*)
{
    errno = EINVAL;
    return -1;
}

int RefuseNotImplemented(const char*, const char*)
{
    errno = ENOSYS;
    return -1;
}

int RefuseLinks(const char*, const char*)
{
    errno = EPERM;
    return -1;
}

int RefuseLinksUnsupported(const char*, const char*)
{
    errno = ENOTSUP;
    return -1;
}

// Puts the calls of a file system that refuses the rename flag (and maybe links) in place while it lives.
class RefusingFileSystem {
public:
    RefusingFileSystem(int (*rename)(const char*, const char*), int (*link)(const char*, const char*))
        : m_saved(g_clibSetAsideCalls)
    {
        g_clibSetAsideCalls.RenameNoReplace = rename;
        if (link)
            g_clibSetAsideCalls.Link = link;
    }
    ~RefusingFileSystem() { g_clibSetAsideCalls = m_saved; }
    RefusingFileSystem(const RefusingFileSystem&) = delete;
    RefusingFileSystem& operator=(const RefusingFileSystem&) = delete;

private:
    tagSetAsideCalls m_saved;
};

// The ways a set-aside can come and go: the rename flag, a second link where the flag is refused, a copy where links
// are refused too.
struct FileSystemKind {
    const char* name;
    int (*rename)(const char*, const char*);
    int (*link)(const char*, const char*);
};
const FileSystemKind kFileSystems[] = {
    {"rename flag and links", nullptr, nullptr},
    {"flag refused, links made", RefuseFlag, nullptr},
    {"flag refused, no links", RefuseFlag, RefuseLinks},
};

} // namespace

// Network, stacked and some user-space file systems refuse the rename flag that keeps a set-aside name from being
// replaced: the file is still set aside, by a second link or a copy, and still never over an earlier one.
TEST(SideFile, SetAsideWorksWhereTheRenameFlagIsRefused)
{
    const struct {
        const char* name;
        int (*rename)(const char*, const char*);
        int (*link)(const char*, const char*);
    } cases[] = {
        {"flag refused, links made", RefuseFlag, nullptr},
        {"flag not implemented, links made", RefuseNotImplemented, nullptr},
        {"flag refused, no links", RefuseFlag, RefuseLinks},
        {"flag refused, links unsupported", RefuseFlag, RefuseLinksUnsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(dir.valid());
        RefusingFileSystem refusing(c.rename, c.link);
        dir.write("system.uid", "first");
        const std::string first = clibSetFileAside(dir.path("system.uid").c_str());
        ASSERT_FALSE(first.empty()) << std::strerror(errno);
        EXPECT_FALSE(std::filesystem::exists(dir.path("system.uid")));
        dir.write("system.uid", "second");
        const std::string second = clibSetFileAside(dir.path("system.uid").c_str());
        ASSERT_FALSE(second.empty()) << std::strerror(errno);
        EXPECT_NE(first, second);
        EXPECT_EQ(dir.read(first.substr(dir.dir().size())), "first");
        EXPECT_EQ(dir.read(second.substr(dir.dir().size())), "second");
        EXPECT_EQ(Names(dir.dir()).size(), 2u);
        struct stat st{};
        ASSERT_EQ(stat(first.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << "moved, not left with a second name";
    }
}

// A copy set aside leaves the file where it was, for a write that may still fail to replace.
TEST(SideFile, ACopySetAsideLeavesTheFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    dir.write("vov.blk", "1600");
    const std::string first = clibCopyFileAside(dir.path("vov.blk").c_str());
    ASSERT_FALSE(first.empty());
    const std::string second = clibCopyFileAside(dir.path("vov.blk").c_str());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(dir.read("vov.blk"), "1600");
    EXPECT_EQ(dir.read(first.substr(dir.dir().size())), "1600");
    EXPECT_EQ(dir.read(second.substr(dir.dir().size())), "1600");
    struct stat st{};
    ASSERT_EQ(stat(dir.path("vov.blk").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "a copy, not a second name of the same file";
    EXPECT_TRUE(clibCopyFileAside(dir.path("missing").c_str()).empty());
}

// An unreadable file replaced with its bytes kept aside: the new bytes take its place only once the old ones have a
// name of their own (a second link, or a copy without links); a write that fails (a full disk) leaves the file as
// it was and nothing aside, and anything but a file is left alone.
TEST(SideFile, AReplacedFileKeepsItsBytesAsideAndAFailedOneStaysAsItWas)
{
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "links made" : "no links");
        TempDir dir;
        ASSERT_TRUE(dir.valid());
        RefusingFileSystem refusing(g_clibSetAsideCalls.RenameNoReplace, links ? nullptr : RefuseLinks);
        dir.write("VOV.rtf", "damaged");
        const std::string aside = clibReplaceKeepingAside(dir.path("VOV.rtf").c_str(), "whole", 5);
        ASSERT_FALSE(aside.empty()) << std::strerror(errno);
        EXPECT_EQ(aside.rfind(dir.path("VOV.rtf.unreadable-"), 0), 0u) << aside;
        EXPECT_EQ(dir.read("VOV.rtf"), "whole");
        EXPECT_EQ(clibKeptAsideTold(aside.c_str()), aside);
        EXPECT_EQ(dir.read(aside.substr(dir.dir().size())), "damaged");
        EXPECT_EQ(Names(dir.dir()).size(), 2u) << "no side file left";
    }
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    dir.write("VOV.rtf", "damaged");
    const std::string big(64 * 1024, 'n');
    {
        FullDisk disk(4096);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        errno = 0;
        EXPECT_TRUE(clibReplaceKeepingAside(dir.path("VOV.rtf").c_str(), big.data(), big.size()).empty());
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(dir.read("VOV.rtf"), "damaged");
    EXPECT_EQ(Names(dir.dir()), std::set<std::string>{"VOV.rtf"});
    ASSERT_EQ(mkfifo(dir.path("pipe").c_str(), 0600), 0);
    EXPECT_TRUE(clibReplaceKeepingAside(dir.path("pipe").c_str(), "x", 1).empty());
    EXPECT_EQ(errno, CLIB_ENOTREGULAR);
    EXPECT_TRUE(clibReplaceKeepingAside(dir.path("missing").c_str(), "x", 1).empty());
    EXPECT_EQ(Names(dir.dir()), (std::set<std::string>{"VOV.rtf", "pipe"}));
}

// The bytes a replacement kept aside carry their untold mark until the user was told of the name answered: a kill
// before leaves them to be told by the next start, which answers them until told. Told, they take the name answered
// the way they came aside, also where the file system refuses the rename flag or links, and nothing is left marked.
TEST(SideFile, KeptBytesAreMarkedUntilTheirNameWasTold)
{
    const auto& cases = kFileSystems;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(dir.valid());
        RefusingFileSystem refusing(c.rename ? c.rename : g_clibSetAsideCalls.RenameNoReplace, c.link);
        dir.write("VOV.rtf", "damaged");
        const std::string path = dir.path("VOV.rtf");
        const std::string aside = clibReplaceKeepingAside(path.c_str(), "whole", 5);
        ASSERT_FALSE(aside.empty()) << std::strerror(errno);
        EXPECT_EQ(aside.rfind(dir.path("VOV.rtf.unreadable-"), 0), 0u) << aside;
        EXPECT_EQ(aside.find(".untold"), std::string::npos) << "the name to tell is the one the bytes will have";
        const std::string name = aside.substr(dir.dir().size());
        EXPECT_EQ(Names(dir.dir()), (std::set<std::string>{"VOV.rtf", name + ".untold"})) << "marked until told";
        // A kill now: every start answers them until they were told.
        EXPECT_EQ(clibSettleKeptAside(path.c_str()), std::vector<std::string>{aside});
        EXPECT_EQ(clibSettleKeptAside(path.c_str()), std::vector<std::string>{aside});
        EXPECT_EQ(clibKeptAsideTold(aside.c_str()), aside);
        EXPECT_EQ(Names(dir.dir()), (std::set<std::string>{"VOV.rtf", name}));
        EXPECT_EQ(dir.read(name), "damaged");
        EXPECT_EQ(dir.read("VOV.rtf"), "whole");
        EXPECT_TRUE(clibSettleKeptAside(path.c_str()).empty()) << "told once";
        EXPECT_EQ(clibKeptAsideTold(aside.c_str()), aside) << "told twice changes nothing";
        EXPECT_EQ(dir.read(name), "damaged");
    }
}

// What a kill leaves of a replacement keeping aside, found by the next start: a second name or a copy of the file as
// it still is goes without a word (it was never replaced); old bytes found only under the marked name are answered
// under the name to tell, and take it only once told; a mark's removal cut short (the bytes under both names, linked
// or copied) was told already and goes. Under every file system the set-aside code falls back for.
TEST(SideFile, WhatAKillLeftIsToldOnlyWhenTheFileWasReplaced)
{
    const std::string marked = "VOV.rtf.unreadable-20261217101500.untold";
    const std::string unmarked = "VOV.rtf.unreadable-20261217101500";
    const auto linked = [](const std::string& from, const std::string& to) {
        ASSERT_EQ(link(from.c_str(), to.c_str()), 0) << std::strerror(errno);
    };
    const auto copied = [](const std::string& from, const std::string& to) {
        std::filesystem::copy_file(from, to);
    };
    const struct {
        const char* what;
        std::function<void(const TempDir&)> left;
        bool answered;      // the unmarked name answered, to be told
        std::string after;  // the bytes under the unmarked name once all is settled and told; none when empty
    } cases[] = {
        {"killed before the replacement, a second link",
         [&](const TempDir& dir) {
             dir.write("VOV.rtf", "damaged");
             linked(dir.path("VOV.rtf"), dir.path(marked));
         },
         false, ""},
        {"killed before the replacement, a copy (no links)",
         [&](const TempDir& dir) {
             dir.write("VOV.rtf", "damaged");
             copied(dir.path("VOV.rtf"), dir.path(marked));
         },
         false, ""},
        {"killed after the replacement, before the alert",
         [&](const TempDir& dir) {
             dir.write("VOV.rtf", "whole");
             dir.write(marked, "damaged");
         },
         true, "damaged"},
        {"killed after the replacement, the list removed since",
         [&](const TempDir& dir) { dir.write(marked, "damaged"); }, true, "damaged"},
        {"killed as the mark went by a link",
         [&](const TempDir& dir) {
             dir.write("VOV.rtf", "whole");
             dir.write(marked, "damaged");
             linked(dir.path(marked), dir.path(unmarked));
         },
         false, "damaged"},
        {"killed as the mark went by a copy",
         [&](const TempDir& dir) {
             dir.write("VOV.rtf", "whole");
             dir.write(marked, "damaged");
             copied(dir.path(marked), dir.path(unmarked));
         },
         false, "damaged"},
    };
    const auto& systems = kFileSystems;
    for (const auto& system : systems) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(system.name) + ": " + c.what);
            TempDir dir;
            ASSERT_TRUE(dir.valid());
            RefusingFileSystem refusing(system.rename ? system.rename : g_clibSetAsideCalls.RenameNoReplace,
                                        system.link);
            c.left(dir);
            const std::string file = std::filesystem::exists(dir.path("VOV.rtf")) ? dir.read("VOV.rtf") : "";
            const std::vector<std::string> told = clibSettleKeptAside(dir.path("VOV.rtf").c_str());
            EXPECT_EQ(told, c.answered ? std::vector<std::string>{dir.path(unmarked)} : std::vector<std::string>{});
            if (c.answered && told.size() == 1) {
                EXPECT_EQ(dir.read(marked), "damaged") << "marked until told";
                EXPECT_EQ(clibKeptAsideTold(told[0].c_str()), told[0]);
            }
            std::set<std::string> names;
            if (!file.empty())
                names.insert("VOV.rtf");
            if (!c.after.empty())
                names.insert(unmarked);
            EXPECT_EQ(Names(dir.dir()), names);
            if (!c.after.empty()) {
                EXPECT_EQ(dir.read(unmarked), c.after);
            }
            if (!file.empty()) {
                EXPECT_EQ(dir.read("VOV.rtf"), file) << "the list is left as it is";
            }
            EXPECT_TRUE(clibSettleKeptAside(dir.path("VOV.rtf").c_str()).empty()) << "nothing told twice";
        }
    }
}

// Kept bytes whose name to be told was taken meanwhile by something else take a marked name whose own is free and
// are told once, under it; a kill as they move (a second link or a copy of them made, the old name not yet gone, or
// the copy cut short) leaves them told once all the same. The other file is left as it is.
TEST(SideFile, KeptBytesWhoseNameIsTakenAreToldOnceUnderAFreeOne)
{
    const std::string marked = "VOV.rtf.unreadable-20261217101500.untold";
    const std::string taken = "VOV.rtf.unreadable-20261217101500";
    const std::string damaged(100000, 'd');
    const struct {
        const char* what;
        std::function<void(const TempDir&)> left;
    } kills[] = {
        {"nothing more", [](const TempDir&) {}},
        {"a link made as they moved",
         [&](const TempDir& dir) {
             ASSERT_EQ(link(dir.path(marked).c_str(), dir.path(taken + ".1.untold").c_str()), 0);
         }},
        {"a copy made as they moved",
         [&](const TempDir& dir) { dir.write(taken + ".1.untold", damaged); }},
        {"a copy cut short as they moved",
         [&](const TempDir& dir) { dir.write(taken + ".1.untold", damaged.substr(0, 4096)); }},
    };
    const auto& systems = kFileSystems;
    for (const auto& system : systems) {
        for (const auto& kill : kills) {
            SCOPED_TRACE(std::string(system.name) + ": " + kill.what);
            TempDir dir;
            ASSERT_TRUE(dir.valid());
            RefusingFileSystem refusing(system.rename ? system.rename : g_clibSetAsideCalls.RenameNoReplace,
                                        system.link);
            dir.write("VOV.rtf", "whole");
            dir.write(marked, damaged);
            dir.write(taken, "something else");
            kill.left(dir);
            const std::string path = dir.path("VOV.rtf");
            std::vector<std::string> told = clibSettleKeptAside(path.c_str());
            ASSERT_EQ(told.size(), 1u);
            // Asked again before they were told (a kill while the alert is up): the same name.
            EXPECT_EQ(clibSettleKeptAside(path.c_str()), told);
            const std::string name = told[0].substr(dir.dir().size());
            EXPECT_EQ(name.find(".untold"), std::string::npos) << name;
            EXPECT_NE(name, taken);
            EXPECT_EQ(clibKeptAsideTold(told[0].c_str()), told[0]);
            EXPECT_EQ(Names(dir.dir()), (std::set<std::string>{"VOV.rtf", taken, name}));
            EXPECT_EQ(dir.read(name), damaged);
            EXPECT_EQ(dir.read(taken), "something else");
            EXPECT_TRUE(clibSettleKeptAside(path.c_str()).empty()) << "told once";
        }
    }
}

// Bytes set aside at different times, each still to be told, are each told and kept whatever they hold: the same
// bytes, or the one's the first bytes of the other's, as a copy cut short would be. Only a name a move gives marks a
// copy: not a second one of the same second, nor a name an earlier client gave either (its moves took "-<n>" too),
// also where the first one's own name is taken, as it is for a move.
TEST(SideFile, KeptBytesOfDifferentTimesAreAllTold)
{
    const std::string damaged(100000, 'd');
    const struct {
        const char* what;
        std::string firstBytes, secondBytes;
    } contents[] = {
        {"the later ones the first part of the earlier", damaged, damaged.substr(0, 4096)},
        {"the earlier ones the first part of the later", damaged.substr(0, 4096), damaged},
        {"the same bytes", damaged, damaged},
    };
    const struct {
        const char* what;
        std::string first, second;
        bool firstNameTaken;
    } names[] = {
        {"different seconds", "VOV.rtf.unreadable-20261217101500", "VOV.rtf.unreadable-20261218090000", false},
        {"one second", "VOV.rtf.unreadable-20261217101500", "VOV.rtf.unreadable-20261217101500-1", false},
        {"one second, the first name taken since", "VOV.rtf.unreadable-20261217101500",
         "VOV.rtf.unreadable-20261217101500-1", true},
    };
    for (const auto& n : names) {
        for (const auto& c : contents) {
            SCOPED_TRACE(std::string(n.what) + ": " + c.what);
            TempDir dir;
            ASSERT_TRUE(dir.valid());
            dir.write("VOV.rtf", "whole");
            dir.write(n.first + ".untold", c.firstBytes);
            dir.write(n.second + ".untold", c.secondBytes);
            std::set<std::string> names{"VOV.rtf", n.second};
            if (n.firstNameTaken) {
                dir.write(n.first, "something else");
                names.insert(n.first);
            }
            const std::string path = dir.path("VOV.rtf");
            const std::vector<std::string> told = clibSettleKeptAside(path.c_str());
            ASSERT_EQ(told.size(), 2u);
            if (n.firstNameTaken)
                EXPECT_EQ(told.end(), std::find(told.begin(), told.end(), dir.path(n.first))) << "not over another";
            for (const std::string& name : told) {
                EXPECT_EQ(clibKeptAsideTold(name.c_str()), name);
                names.insert(name.substr(dir.dir().size()));
            }
            EXPECT_TRUE(told[0] == dir.path(n.second) || told[1] == dir.path(n.second));
            EXPECT_EQ(Names(dir.dir()), names);
            EXPECT_EQ(dir.read(n.second), c.secondBytes);
            const std::string firstTold = (told[0] == dir.path(n.second) ? told[1] : told[0]).substr(dir.dir().size());
            EXPECT_EQ(dir.read(firstTold), c.firstBytes);
            EXPECT_TRUE(clibSettleKeptAside(path.c_str()).empty()) << "told once";
        }
    }
}

// Two replacements of one second, the later one's old bytes the first part of the earlier's (or the same): each
// is told under a name of its own and keeps its bytes.
TEST(SideFile, KeptBytesOfOneSecondAreAllTold)
{
    const std::string damaged(100000, 'd');
    const struct {
        const char* what;
        std::string firstBytes, secondBytes;
    } cases[] = {
        {"the later ones the first part of the earlier", damaged, damaged.substr(0, 4096)},
        {"the same bytes", damaged, damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both within one second: tried again where a second ended between them.
        bool oneSecond = false;
        for (int attempt = 0; attempt < 20 && !oneSecond; ++attempt) {
            TempDir dir;
            ASSERT_TRUE(dir.valid());
            const std::string path = dir.path("VOV.rtf");
            dir.write("VOV.rtf", c.firstBytes);
            const std::string first = clibReplaceKeepingAside(path.c_str(), c.secondBytes.data(), c.secondBytes.size());
            ASSERT_FALSE(first.empty()) << std::strerror(errno);
            const std::string second = clibReplaceKeepingAside(path.c_str(), "whole", 5);
            ASSERT_FALSE(second.empty()) << std::strerror(errno);
            oneSecond = second.compare(0, first.size(), first) == 0;
            if (!oneSecond)
                continue;
            // A kill before the user was told of either.
            const std::vector<std::string> told = clibSettleKeptAside(path.c_str());
            EXPECT_EQ(std::set<std::string>(told.begin(), told.end()), (std::set<std::string>{first, second}));
            for (const std::string& name : told)
                EXPECT_EQ(clibKeptAsideTold(name.c_str()), name);
            EXPECT_EQ(Names(dir.dir()), (std::set<std::string>{"VOV.rtf", first.substr(dir.dir().size()),
                                                                second.substr(dir.dir().size())}));
            EXPECT_EQ(dir.read(first.substr(dir.dir().size())), c.firstBytes);
            EXPECT_EQ(dir.read(second.substr(dir.dir().size())), c.secondBytes);
            EXPECT_TRUE(clibSettleKeptAside(path.c_str()).empty()) << "told once";
        }
        EXPECT_TRUE(oneSecond) << "no two replacements within one second";
    }
}

// A copy the mark's removal made and a kill cut short leaves part of the bytes under the name told: the next start
// tells the name again and it then holds them whole.
TEST(SideFile, AMarkRemovalCopyCutShortLeavesTheBytesWholeUnderTheirName)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    RefusingFileSystem refusing(RefuseFlag, RefuseLinks);
    const std::string damaged(100000, 'd');
    dir.write("VOV.rtf", "whole");
    dir.write("VOV.rtf.unreadable-20261217101500.untold", damaged);
    dir.write("VOV.rtf.unreadable-20261217101500", damaged.substr(0, 65536));
    const std::string path = dir.path("VOV.rtf");
    const std::vector<std::string> told = clibSettleKeptAside(path.c_str());
    ASSERT_EQ(told, std::vector<std::string>{dir.path("VOV.rtf.unreadable-20261217101500")});
    EXPECT_EQ(clibKeptAsideTold(told[0].c_str()), told[0]);
    EXPECT_EQ(Names(dir.dir()), (std::set<std::string>{"VOV.rtf", "VOV.rtf.unreadable-20261217101500"}));
    EXPECT_EQ(dir.read("VOV.rtf.unreadable-20261217101500"), damaged);
    EXPECT_TRUE(clibSettleKeptAside(path.c_str()).empty());
}

namespace {

std::function<void(const char*)> s_atFlush;
std::function<void(const char*)> s_atRename;

void AtFlush(const char* lpszPath)
{
    if (s_atFlush)
        std::exchange(s_atFlush, {})(lpszPath);
}

void AtRename(const char* lpszPath)
{
    if (s_atRename)
        std::exchange(s_atRename, {})(lpszPath);
}

} // namespace

// A file replaced with its bytes kept aside is the one its caller read: one another program rewrote or replaced
// since, before the call or while the new bytes were flushed, is left as that program made it, with nothing set
// aside and no side file (EAGAIN). One rewritten just as the new bytes took its place, while the folder is flushed,
// has another stamp than the one the write gives, so that its caller takes it for another program's.
TEST(SideFile, AFileReplacedKeepingAsideIsTheOneRead)
{
    const auto inPlace = [](const char* lpszPath) { std::ofstream(lpszPath, std::ios::binary) << "theirs, longer"; };
    const auto renamedOver = [](const char* lpszPath) {
        const std::string side = std::string(lpszPath) + ".theirs";
        std::ofstream(side, std::ios::binary) << "theirs, longer";
        ASSERT_EQ(rename(side.c_str(), lpszPath), 0);
    };
    const struct {
        const char* what;
        std::function<void(const char*)> beforeCall, atFlush, atRename;
        bool replaced;
    } cases[] = {
        {"unchanged", {}, {}, {}, true},
        {"rewritten in place before the call", inPlace, {}, {}, false},
        {"rewritten in place while the bytes are flushed", {}, inPlace, {}, false},
        {"replaced while the bytes are flushed", {}, renamedOver, {}, false},
        {"rewritten in place as the bytes took its place", {}, {}, inPlace, true},
    };
    const tagSideFileHooks saved = g_clibSideFileHooks;
    g_clibSideFileHooks = {AtFlush, AtRename};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(dir.valid());
        dir.write("VOV.rtf", "damaged");
        const std::string path = dir.path("VOV.rtf");
        const tagFileStamp read = clibFileStamp(path.c_str());
        if (c.beforeCall)
            c.beforeCall(path.c_str());
        s_atFlush = c.atFlush;
        s_atRename = c.atRename;
        tagFileStamp written;
        errno = 0;
        const std::string aside = clibReplaceKeepingAside(path.c_str(), "whole", 5, CLIB_FILE_MODE, &read, &written);
        const int nError = errno;
        s_atFlush = {};
        s_atRename = {};
        if (!c.replaced) {
            EXPECT_TRUE(aside.empty()) << aside;
            EXPECT_EQ(nError, EAGAIN);
            EXPECT_EQ(dir.read("VOV.rtf"), "theirs, longer");
            EXPECT_EQ(Names(dir.dir()), std::set<std::string>{"VOV.rtf"});
            continue;
        }
        ASSERT_FALSE(aside.empty()) << std::strerror(nError);
        EXPECT_EQ(clibKeptAsideTold(aside.c_str()), aside);
        EXPECT_EQ(dir.read(aside.substr(dir.dir().size())), "damaged");
        EXPECT_EQ(Names(dir.dir()).size(), 2u) << "no side file left";
        if (c.atRename) {
            EXPECT_EQ(dir.read("VOV.rtf"), "theirs, longer");
            EXPECT_NE(written, clibFileStamp(path.c_str())) << "the other program's change taken for the write";
        } else {
            EXPECT_EQ(dir.read("VOV.rtf"), "whole");
            EXPECT_EQ(written, clibFileStamp(path.c_str())) << "the write taken for another program's";
        }
    }
    g_clibSideFileHooks = saved;
}

TEST(SideFile, OnlyFilesAndLinksAreReplaced)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    ASSERT_EQ(mkfifo(dir.path("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path("folder"));
    for (const char* name : {"pipe", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(clibReplaceFile(dir.path(name).c_str(), "x", 1));
    }
    EXPECT_EQ(Names(dir.dir()), (std::set<std::string>{"folder", "pipe"}));
    EXPECT_FALSE(clibReplaceFile("/dev/null", "x", 1));
    struct stat st{};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a device is never replaced";
    // A link in the target's place is replaced by the file, and what it pointed to stays as it was.
    dir.write("pointed", "pointed");
    std::filesystem::create_symlink(dir.path("pointed"), dir.path("link"));
    ASSERT_TRUE(clibReplaceFile(dir.path("link").c_str(), "new", 3));
    EXPECT_EQ(dir.read("link"), "new");
    EXPECT_EQ(dir.read("pointed"), "pointed");
    std::filesystem::create_symlink(dir.path("nowhere"), dir.path("dangling"));
    ASSERT_TRUE(clibReplaceFile(dir.path("dangling").c_str(), "new", 3));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path("dangling")));
    EXPECT_EQ(dir.read("dangling"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir.path("nowhere")));
}

TEST(SideFile, ANewFileNeverTakesANameThatExists)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    dir.write("taken", "first");
    CSideFile file;
    ASSERT_TRUE(file.Open(dir.path("taken").c_str()));
    ASSERT_TRUE(file.Write("second", 6));
    EXPECT_FALSE(file.CommitNew());
    EXPECT_EQ(dir.read("taken"), "first");
    ASSERT_TRUE(file.Open(dir.path("free").c_str()));
    ASSERT_TRUE(file.Write("new", 3));
    EXPECT_TRUE(file.CommitNew());
    EXPECT_EQ(dir.read("free"), "new");
    EXPECT_EQ(Names(dir.dir()), (std::set<std::string>{"free", "taken"}));
}

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

} // namespace

// Folders are made for the user alone, and the folder asked for loses others' rights when something else made it
// first; a folder above it that existed already (a shared cache folder) is not the program's and stays as it is.
TEST(PrivateFiles, FoldersAreTheUsersAlone)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const mode_t old = umask(022);
    EXPECT_TRUE(clibMakePrivateFolder(dir.path("a/b/c").c_str()));
    for (const char* folder : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(ModeOf(dir.path(folder)), mode_t(0700)) << folder;

    ASSERT_EQ(mkdir(dir.path("shared").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.path("shared/home").c_str(), 0775), 0);
    EXPECT_TRUE(clibMakePrivateFolder(dir.path("shared/home/").c_str()));
    EXPECT_EQ(ModeOf(dir.path("shared/home")), mode_t(0700));
    EXPECT_EQ(ModeOf(dir.path("shared")), mode_t(0755));

    // A file in the folder's place is not taken for it or changed, and says so rather than a reason left over.
    dir.write("plain", "x");
    chmod(dir.path("plain").c_str(), 0644);
    errno = 0;
    EXPECT_FALSE(clibMakePrivateFolder(dir.path("plain").c_str()));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(ModeOf(dir.path("plain")), mode_t(0644));
    errno = 0;
    EXPECT_FALSE(clibMakePrivateFolder(dir.path("plain/below/folder").c_str()));
    EXPECT_EQ(errno, ENOTDIR);
    umask(old);
}

// The user may keep a folder elsewhere and link it in: a link to a folder of the user's is used, and left as the user
// made it; a link to something else is not, and says why.
TEST(PrivateFiles, ALinkToAFolderOfTheUsersIsUsed)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    ASSERT_EQ(mkdir(dir.path("kept").c_str(), 0750), 0);
    ASSERT_EQ(symlink(dir.path("kept").c_str(), dir.path("mwpd_macosx").c_str()), 0);
    EXPECT_TRUE(clibMakePrivateFolder(dir.path("mwpd_macosx").c_str()));
    EXPECT_TRUE(clibMakePrivateFolder(dir.path("mwpd_macosx/").c_str()));
    EXPECT_EQ(ModeOf(dir.path("kept")), mode_t(0750));
    ASSERT_TRUE(clibReplaceFile(dir.path("mwpd_macosx/VOV.rtf").c_str(), "list", 4));
    EXPECT_EQ(dir.read("kept/VOV.rtf"), "list");

    dir.write("file", "x");
    ASSERT_EQ(symlink(dir.path("file").c_str(), dir.path("to-file").c_str()), 0);
    ASSERT_EQ(symlink(dir.path("none").c_str(), dir.path("dangling").c_str()), 0);
    errno = 0;
    EXPECT_FALSE(clibMakePrivateFolder(dir.path("to-file").c_str()));
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    EXPECT_FALSE(clibMakePrivateFolder(dir.path("dangling").c_str()));
    EXPECT_EQ(errno, ENOENT);
    if (geteuid() == 0) {
        // A folder of someone else's, such as one another user planted, is never taken.
        ASSERT_EQ(mkdir(dir.path("theirs").c_str(), 0777), 0);
        ASSERT_EQ(chown(dir.path("theirs").c_str(), 65534, 65534), 0);
        ASSERT_EQ(symlink(dir.path("theirs").c_str(), dir.path("to-theirs").c_str()), 0);
        errno = 0;
        EXPECT_FALSE(clibMakePrivateFolder(dir.path("to-theirs").c_str()));
        EXPECT_EQ(errno, EACCES);
    }
}

// Files opened for writing are the user's alone, new or not; a file only read keeps its mode.
TEST(PrivateFiles, FilesOpenedForWritingAreTheUsersAlone)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const mode_t old = umask(022);
    const struct {
        const char* mode;
        bool existing;
        mode_t expected;
    } cases[] = {
        {"wb+", false, 0600}, {"wb", false, 0600}, {"ab", false, 0600},
        {"wb+", true, 0600},  {"rb+", true, 0600}, {"ab", true, 0600},
        {"rb", true, 0644},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "file" + std::to_string(n++);
        SCOPED_TRACE(std::string(c.mode) + (c.existing ? " existing" : " new"));
        if (c.existing) {
            dir.write(name, "old");
            ASSERT_EQ(chmod(dir.path(name).c_str(), 0644), 0);
        }
        FILE* pFile = clibOpenPrivateFile(dir.path(name).c_str(), c.mode);
        ASSERT_TRUE(pFile);
        if (c.mode[0] != 'r' || c.mode[2] == '+') {
            EXPECT_EQ(std::fwrite("new", 1, 3, pFile), 3u);
        }
        EXPECT_EQ(std::fclose(pFile), 0);
        EXPECT_EQ(ModeOf(dir.path(name)), c.expected);
    }
    EXPECT_EQ(dir.read("file0"), "new");
    EXPECT_EQ(dir.read("file3"), "new"); // "w" empties the file it opens
    EXPECT_EQ(dir.read("file5"), "oldnew");
    EXPECT_FALSE(clibOpenPrivateFile(dir.path("missing").c_str(), "rb"));
    EXPECT_FALSE(clibOpenPrivateFile(dir.path("x").c_str(), "q"));
    umask(old);
}
