/*
 * Tests the engine's log by writing through CRudivLog into a temporary folder and reading the
 * lines back. SetLogOn opens the file and writes a version line first, so the expected counts
 * start at one. A line is a 12-character time, a 4-character level tag and the text, which is why
 * the checks cut at 12 or 16. Most tests own a separate log object; the last uses the process-wide
 * functions and therefore runs in a fresh process.
 */
#include "rudiv/src/RudivLog.h"

#include "rorezavo/TempDir.h"
#include "rorezavo/clibdebug.h"
#include "tests/rudiv/engine/FreshProcess.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Splits at line feeds and drops them; the feed that ends the text yields no extra empty line. NUL
// bytes within a line are kept.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Matches a time such as 12:34:56.789, which takes 12 characters; the tag therefore begins at
// offset 12 and the text at 16.
const std::regex kTime("^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}");

} // namespace

TEST(RudivLogTest, OffUntilSwitchedOnAndTheFirstLineNamesTheVersion)
{
    TempDir dir;
    CRudivLog log;
    // While the log is off, calls succeed and drop their text, so callers need not ask IsOn first.
    EXPECT_TRUE(log.Log(LOG_LV_ERROR, "before %d", 1));
    EXPECT_TRUE(log.LogStr(LOG_LV_ERROR, "x", 1));
    EXPECT_FALSE(log.IsOn());

    ASSERT_TRUE(log.SetLogOn(dir.path("engine.log").c_str(), LOG_LV_DEBUG, false, CRudivLog::kDefaultMaxSize));
    const std::vector<std::string> lines = Lines(dir.read("engine.log"));
    ASSERT_EQ(lines.size(), 1u) << "nothing from before the log was on";
    EXPECT_TRUE(std::regex_search(lines[0], kTime)) << lines[0];
    // The day of the month may be padded with a space, hence the blank in its character class.
    EXPECT_TRUE(std::regex_match(lines[0].substr(12),
                                 std::regex(" \\[I\\]rudiv version v1\\.1\\.0\\.10c [A-Z][a-z]{2} [ 0-9]{2} [0-9]{4},"
                                            "[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << lines[0];

    struct stat st{};
    ASSERT_EQ(stat(dir.path("engine.log").c_str(), &st), 0);
    // The mask keeps the permission bits: the owner may read and write, nobody else has access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RudivLogTest, LevelsHaveTheirTagsAndTheThresholdDecides)
{
    TempDir dir;
    CRudivLog log;
    ASSERT_TRUE(log.SetLogOn(dir.path("levels.log").c_str(), LOG_LV_DEBUG, true, CRudivLog::kDefaultMaxSize));
    struct Case
    {
        int nLevel;
        std::string tag;
    };
    // Level 0 has no letter; its tag is four NUL bytes. The string is built from a count because a
    // literal would end at the first NUL.
    const std::vector<Case> cases = {{0, std::string(4, '\0')}, {1, " [E]"}, {2, " [W]"}, {3, " [I]"}, {4, " [D]"}};
    for (const Case& c : cases)
        EXPECT_TRUE(log.Log(c.nLevel, "level %d", c.nLevel));
    std::vector<std::string> lines = Lines(dir.read("levels.log"));
    ASSERT_EQ(lines.size(), 1 + cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i + 1].substr(12), cases[i].tag + "level " + std::to_string(cases[i].nLevel)) << i;

    // Threshold 1: only errors (and level 0) still appear; a second switch-on changes only the settings.
    ASSERT_TRUE(log.SetLogOn(dir.path("other.log").c_str(), LOG_LV_ERROR, false, CRudivLog::kDefaultMaxSize));
    for (int nLevel = 0; nLevel <= 4; ++nLevel)
        EXPECT_TRUE(log.Log(nLevel, "after %d", nLevel));
    // The log was on already, so the second path is not opened and lines keep going to levels.log.
    EXPECT_FALSE(std::filesystem::exists(dir.path("other.log")));
    lines = Lines(dir.read("levels.log"));
    // One version line, five from the first round and two from the second, levels 0 and 1, which
    // stand at indexes 6 and 7.
    ASSERT_EQ(lines.size(), 1 + cases.size() + 2);
    EXPECT_EQ(lines[6].substr(16), "after 0");
    EXPECT_EQ(lines[7].substr(12), " [E]after 1");
}

TEST(RudivLogTest, WrapsToTheStartAtTheMaximumSizeWithoutCuttingTheFile)
{
    TempDir dir;
    CRudivLog log;
    ASSERT_TRUE(log.SetLogOn(dir.path("wrap.log").c_str(), LOG_LV_DEBUG, false, 100));
    const size_t nVersion = dir.read("wrap.log").size();
    ASSERT_LT(nVersion, 100u);
    const std::string filler(100 - nVersion, 'f'); // this line takes the position past 100
    EXPECT_TRUE(log.Log(LOG_LV_INFO, "%s", filler.c_str()));
    const std::string full = dir.read("wrap.log");
    // The line adds 12 for the time, 4 for the tag, the filler and a line feed. With a filler of
    // 100 - nVersion the file comes to 117 bytes: a line that crosses the maximum is still written
    // whole.
    ASSERT_EQ(full.size(), nVersion + 17 + filler.size());

    // The position is now past 100, so this line goes to offset 0. It takes 12 + 4 + 3 + 1 = 20
    // bytes, and what stood from byte 20 on remains.
    EXPECT_TRUE(log.Log(LOG_LV_WARNING, "new"));
    const std::string wrapped = dir.read("wrap.log");
    EXPECT_EQ(wrapped.size(), full.size()) << "the file keeps its old length";
    EXPECT_EQ(wrapped.substr(12, 8), " [W]new\n");
    EXPECT_EQ(wrapped.substr(20), full.substr(20)) << "the rest of the old lines stays";
}

TEST(RudivLogTest, AppendsToAnExistingFile)
{
    TempDir dir;
    dir.write("old.log", "earlier line\n");
    CRudivLog log;
    ASSERT_TRUE(log.SetLogOn(dir.path("old.log").c_str(), LOG_LV_DEBUG, false, CRudivLog::kDefaultMaxSize));
    EXPECT_TRUE(log.Log(LOG_LV_ERROR, "later"));
    const std::vector<std::string> lines = Lines(dir.read("old.log"));
    // The earlier line, the version line and the new one: switching on keeps the old content and
    // writes after it.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_NE(lines[1].find("rudiv version"), std::string::npos);
    EXPECT_EQ(lines[2].substr(12), " [E]later");
}

TEST(RudivLogTest, BytesAndHexAndOverlongMessagesAreCut)
{
    TempDir dir;
    CRudivLog log;
    ASSERT_TRUE(log.SetLogOn(dir.path("body.log").c_str(), LOG_LV_DEBUG, false, CRudivLog::kDefaultMaxSize));
    const unsigned char bin[] = {0x00, 0xAB};
    EXPECT_TRUE(log.LogBin(LOG_LV_DEBUG, bin, 2));
    // LogStr takes a length and no format, so the NUL and the "%d" must arrive unchanged.
    const char raw[] = {'a', '\0', 'b', '%', 'd'};
    EXPECT_TRUE(log.LogStr(LOG_LV_DEBUG, raw, sizeof raw));
    EXPECT_TRUE(log.LogStr(LOG_LV_DEBUG, raw, 0)) << "nothing to write";
    // A null format is accepted and adds no line, as the zero length above; that is why six lines
    // are expected, the version line included.
    EXPECT_TRUE(log.Log(LOG_LV_DEBUG, nullptr));

    // Twice the line buffer, so both text calls have to cut; each has its own limit, checked below
    // after the 16 characters of time and tag.
    const std::string huge(2 * CRudivLog::kLineBufferSize, 'h');
    EXPECT_TRUE(log.Log(LOG_LV_DEBUG, "%s", huge.c_str()));
    EXPECT_TRUE(log.LogStr(LOG_LV_DEBUG, huge.data(), static_cast<int>(huge.size())));
    const std::string hugeBin(CRudivLog::kMaxBinLength + 10, '\x5C');
    EXPECT_TRUE(log.LogBin(LOG_LV_DEBUG, hugeBin.data(), static_cast<int>(hugeBin.size())));

    const std::vector<std::string> lines = Lines(dir.read("body.log"));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].substr(16), "00AB");
    EXPECT_EQ(lines[2].substr(16), std::string(raw, sizeof raw));
    EXPECT_EQ(lines[3].size(), 16u + CRudivLog::kMaxTextLength);
    EXPECT_EQ(lines[4].size(), 16u + CRudivLog::kMaxStrLength);
    // The limit for binary data counts input bytes, and each becomes two digits, so the text is 2
    // * kMaxBinLength long.
    std::string hex;
    for (int i = 0; i < CRudivLog::kMaxBinLength; ++i)
        hex += "5C";
    EXPECT_EQ(lines[5].substr(16), hex);
}

TEST(RudivLogTest, RefusesALinkOrAnUnreachableFolderAndStaysOff)
{
    TempDir dir;
    dir.write("target", "keep");
    ASSERT_EQ(symlink(dir.path("target").c_str(), dir.path("link.log").c_str()), 0);
    // The first path is a symbolic link to an existing file, the second lies in a folder that does
    // not exist.
    for (const std::string& path : {dir.path("link.log"), dir.path("missing/folder/x.log")}) {
        CRudivLog log;
        EXPECT_FALSE(log.SetLogOn(path.c_str(), LOG_LV_DEBUG, false, CRudivLog::kDefaultMaxSize)) << path;
        EXPECT_FALSE(log.IsOn());
        EXPECT_TRUE(log.Log(LOG_LV_ERROR, "dropped"));
    }
    // Had the link been followed, the version line would have been added here.
    EXPECT_EQ(dir.read("target"), "keep");
}

TEST(RudivLogTest, LinesFromManyThreadsStayWhole)
{
    TempDir dir;
    CRudivLog log;
    ASSERT_TRUE(log.SetLogOn(dir.path("threads.log").c_str(), LOG_LV_DEBUG, false, CRudivLog::kDefaultMaxSize));
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) {
                // Odd threads use the formatting call and even ones the raw call, so both ways of
                // writing compete for the file.
                if (t % 2)
                    log.Log(LOG_LV_INFO, "thread %d line %d", t, i);
                else
                    log.LogStr(LOG_LV_INFO, "raw-line", 8);
                // Sets the level already in force: the setting is changed while others write, yet
                // no line may be lost by it.
                if (i == kLines / 2)
                    log.SetLogLv(LOG_LV_DEBUG);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> lines = Lines(dir.read("threads.log"));
    ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
    // Anchored at both ends, so two lines run together or a torn one fails. Index 0, the version
    // line, has another form and is left out.
    const std::regex whole("^[0-9:.]{12} \\[I\\](thread [0-9] line [0-9]+|raw-line)$");
    for (size_t i = 1; i < lines.size(); ++i)
        ASSERT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
}

// The process's own log (in a fresh process): off at first, then on in the user's private folder when no path is
// given.
TEST(RudivProcessLogTest, FreeFunctionsWriteTheDefaultFileOnceSwitchedOn)
{
    RunInFreshProcess([] {
        TempDir dir;
        EXPECT_TRUE(Log(LOG_LV_ERROR, "nobody sees this"));
        // Must come before the log is switched on: with a null path the file rudiv.log is created
        // in this folder.
        clibSetSwapDir(dir.dir().c_str());
        ASSERT_TRUE(SetLogOn(nullptr, LOG_LV_WARNING, false, CRudivLog::kDefaultMaxSize));
        EXPECT_TRUE(Log(LOG_LV_INFO, "above the threshold"));
        SetLogLv(LOG_LV_INFO);
        EXPECT_TRUE(Log(LOG_LV_INFO, "now %s", "shown"));
        const unsigned char bytes[] = {0x1F};
        EXPECT_TRUE(LogBin(LOG_LV_ERROR, bytes, 1));
        EXPECT_TRUE(LogStr(LOG_LV_ERROR, "s", 1));
        const std::vector<std::string> lines = Lines(dir.read("rudiv.log"));
        // The line written at switch-on and three more; the information line sent under the
        // warning threshold is missing.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1].substr(12), " [I]now shown");
        EXPECT_EQ(lines[2].substr(12), " [E]1F");
        EXPECT_EQ(lines[3].substr(12), " [E]s");

        // The flag belongs to the whole process, so its initial false can be relied on only in a
        // fresh one.
        EXPECT_FALSE(GReadBIOSGet());
        GReadBIOSSet(true);
        EXPECT_TRUE(GReadBIOSGet());
    });
}
