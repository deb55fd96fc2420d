/*
 * Checks the debugging helpers: reports and traces, the dump file, hex dumps, the swap directory
 * and the debug break. Reports are read through a DebugCapture held by the test, while dumps are
 * read back from files in a temporary directory. The selected dump file, the swap directory and
 * the memory dump switch are process-wide, so tests set and reset them. Checks that need an
 * untouched process, or that end it, run as gtest death tests and report through the exit code.
 */
#include "rorezavo/clibdebug.h"

#include "rorezavo/DebugCapture.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The prefix holds the calling thread's id, so it must be built on the same thread that makes the
// report.
std::string ThreadPrefix(const char* kind)
{
    char prefix[64];
    snprintf(prefix, sizeof prefix, "THREAD[%p]%s: \t", reinterpret_cast<void*>(pthread_self()), kind);
    return prefix;
}

// Points the dump file at a fresh swap directory for one test and restores the defaults afterwards.
class DumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.valid());
        clibDump("open:"); // no selected dump file: the swap directory's
        clibSetSwapDir(tmp.dir().c_str());
    }
    // The selected file and the memory dump switch outlive a test, so a later test would otherwise
    // inherit them.
    void TearDown() override
    {
        clibDump("open:");
        clibSetMemoryDump(false);
    }
    std::string dumpFile() const { return tmp.read("RoreZAVO.log"); }
    TempDir tmp;
};

} // namespace

TEST(Diagnostics, ReportsAreTracedAndTheCallerGoesOn)
{
    DebugCapture capture;
    clibReportVerify("a", 7, "x!=NULL");
    clibReportAssert("src/b.cpp", 12, "n>0");
    clibReportFixMe("c.cpp", 3, "later");
    ASSERT_EQ(capture.lines().size(), 3u);
    EXPECT_EQ(capture.lines()[0], ThreadPrefix("CLIBVERIFY") + "FILE:a LINE:7 EXCEPTION: x!=NULL\n");
    EXPECT_EQ(capture.lines()[1], ThreadPrefix("ASSERT") + "FILE:src/b.cpp LINE:12 EXCEPTION: n>0\n");
    EXPECT_EQ(capture.lines()[2], "FIXME\tFILE:c.cpp LINE:3 FIX_ME: later\n");

    // Reports and traces are cut at 1023 characters.
    const std::string longCondition(3000, 'c');
    clibReportVerify("a", 1, longCondition.c_str());
    ASSERT_EQ(capture.lines().size(), 4u);
    // The limit covers the whole line, thread prefix included, so the condition keeps less than
    // 1023 characters.
    EXPECT_EQ(capture.lines()[3].size(), 1023u);
    EXPECT_TRUE(capture.lines()[3].starts_with(ThreadPrefix("CLIBVERIFY") + "FILE:a LINE:1 EXCEPTION: ccc"));

    EXPECT_TRUE(clibIsValidAddress(&capture, 0, true));
    EXPECT_FALSE(clibIsValidAddress(nullptr, 16, false));
}

TEST(Diagnostics, TheDebugOutputIsSilentByDefault)
{
    // Nothing is installed: reports cost their formatting and reach no stream.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    clibReportVerify("a", 1, "silent");
    clibTrace("%s", "trace");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DumpTest, OpenSelectsTheDumpFileAndTextIsAppendedAsItIs)
{
    const std::string selected = tmp.path("chosen.log");
    // The command word is matched without regard to case; SetUp uses it in lower case.
    clibDump(("OPEN:" + selected).c_str());
    EXPECT_NE(access(selected.c_str(), F_OK), 0); // selecting writes nothing

    clibDump("x=%d", 5);
    clibDump("%s|", "y");
    clibDump(nullptr, "100%s"); // written whole, not formatted
    // Nothing is added between dumps: "x=5", "y|" and "100%s" join without line ends.
    EXPECT_EQ(tmp.read("chosen.log"), "x=5y|100%s");
    EXPECT_EQ(dumpFile(), "");

    // A path longer than the buffer is refused rather than cut to another name.
    clibDump(("open:" + tmp.dir() + std::string(300, 'p')).c_str());
    // The earlier selection stays in force after the refusal, so z lands at the end of chosen.log.
    clibDump("z");
    EXPECT_EQ(tmp.read("chosen.log"), "x=5y|100%sz");
}

TEST_F(DumpTest, TheDefaultDumpFileIsPrivateAppendedAndNeverFollowedThroughALink)
{
    clibDump("first ");
    clibDump("second");
    EXPECT_EQ(dumpFile(), "first second");
    struct stat st{};
    ASSERT_EQ(stat(tmp.path("RoreZAVO.log").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The log has to go first, because symlink fails if the name already exists.
    ASSERT_EQ(unlink(tmp.path("RoreZAVO.log").c_str()), 0);
    tmp.write("victim", "keep");
    ASSERT_EQ(symlink(tmp.path("victim").c_str(), tmp.path("RoreZAVO.log").c_str()), 0);
    clibDump("planted");
    EXPECT_EQ(tmp.read("victim"), "keep");
}

TEST_F(DumpTest, MemoryDumpsNeedTheDebugSwitch)
{
    const char data[] = "ABCDEFGH\x01IJKLMNOPQRST";
    clibDumpMemory(data, 21, "title %d", 1);
    // With the switch off the file is not even created.
    EXPECT_EQ(access(tmp.path("RoreZAVO.log").c_str(), F_OK), -1);

    clibSetMemoryDump(true);
    clibDumpMemory(data, 21, "title %d", 1);
    // 21 bytes make a row of 16 and a row of 5. The first column counts rows, not bytes, byte 01
    // prints as a dot, and the short row is padded so that the text columns line up.
    const std::string expected = "title 1,SIZE=21\r\n"
                                 "0000   41 42 43 44 45 46 47 48   01 49 4A 4B 4C 4D 4E 4F   ABCDEFGH.IJKLMNO\r\n"
                                 "0001   50 51 52 53 54                                      PQRST           \r\n";
    EXPECT_EQ(dumpFile(), expected);
    // Measures one full row from its number through the line end: 75 characters plus CR and LF.
    const size_t firstLine = expected.find("\r\n", expected.find("0000")) + 2 - expected.find("0000");
    EXPECT_EQ(firstLine, 77u);

    clibDumpMemory(data, 0, "%s", "empty");
    EXPECT_EQ(dumpFile(), expected + "empty,SIZE=0\r\n");
}

TEST(Diagnostics, SwapDirectoryIsCutAndMayBeEmptied)
{
    // Copied into a string before the setters below change the directory, so the last line can put
    // it back.
    const std::string saved = clibGetSwapDir();
    clibSetSwapDir(nullptr);
    EXPECT_STREQ(clibGetSwapDir(), "");
    clibSetSwapDir("/x/");
    clibSetSwapDir("");
    EXPECT_STREQ(clibGetSwapDir(), "");
    const std::string longDir(300, 'd');
    clibSetSwapDir(longDir.c_str());
    // 300 characters are cut to 259.
    EXPECT_EQ(clibGetSwapDir(), longDir.substr(0, 259));
    clibSetSwapDir(saved.c_str());
}

namespace {

// Run in a fresh process, where the swap directory still has its default.
int CheckDefaultSwapDirIn(const std::string& cache, bool folderExists)
{
    // An existing folder starts at 0755 here and must have been narrowed to 0700 by the check
    // below.
    if (folderExists && (mkdir(cache.c_str(), 0755) != 0 || mkdir((cache + "/rorezavo").c_str(), 0755) != 0))
        return 11;
    // Set before the directory is first asked for, since the expected default is built from it.
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    if (clibGetSwapDir() != cache + "/rorezavo/")
        return 1;
    struct stat st{};
    // lstat does not follow links, so a link in place of the folder would fail the directory test.
    if (lstat((cache + "/rorezavo").c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0777) != 0700)
        return 2;
    clibDump("dumped");
    if (stat((cache + "/rorezavo/RoreZAVO.log").c_str(), &st) != 0 || (st.st_mode & 0777) != 0600 ||
        st.st_size != 6)
        return 3;
    return 0;
}

int CheckDefaultSwapDir(bool folderExists)
{
    // The directory object lives in this function so that its destructor runs before the caller's
    // _exit, which would skip it.
    TempDir base;
    return base.valid() ? CheckDefaultSwapDirIn(base.path("cache"), folderExists) : 10;
}

} // namespace

TEST(Diagnostics, TheDefaultSwapDirectoryIsAPrivateFolderOfTheUser)
{
    // This style runs the test binary again for the child, so settings changed by earlier tests do
    // not reach it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(CheckDefaultSwapDir(false)), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(_exit(CheckDefaultSwapDir(true)), testing::ExitedWithCode(0), ""); // an open one is closed
}

TEST(Diagnostics, DebugBreak)
{
    DebugCapture capture;
    SetDebugBreak(false);
    EXPECT_EQ(CatchDebugBreak(), 0);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"-----------------SetDebugBreak------------------\r\n"});

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // CatchDebugBreak must end the process with code 0; if it returned, _exit(3) would run and the
    // expected code would not match.
    EXPECT_EXIT((SetDebugBreak(true), CatchDebugBreak(), _exit(3)), testing::ExitedWithCode(0), "");
}
