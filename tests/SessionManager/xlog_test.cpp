/*
 * Pins down the text and the files that XLog produces. GetPreMsg builds a line's prefix and
 * LogCore writes that prefix and the formatted message, so the helpers call them in this order,
 * and the tests then compare the file read back from a temporary folder. Most tests use a log of
 * their own, but the last works on the process-wide g_globallog and has to put it back.
 */
#include "SessionManager/XLog.h"

#include "rorezavo/TempDir.h"
#include "rorezavo/clibthread.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The newline that ends the text adds no empty entry: "a\nb\n" gives two lines and "" gives none.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The result is copied into a string before the local buffer goes away.
std::string Prefix(XLog& log, int nLevel, int nCode, int nLine, const char* lpszSource)
{
    char szBuffer[128] = {};
    return log.GetPreMsg(nLevel, nCode, nLine, lpszSource, szBuffer, sizeof szBuffer);
}

std::string Today()
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char szDate[16];
    strftime(szDate, sizeof szDate, "%Y-%m-%d", &local);
    return szDate;
}

// The message goes in as an argument to "%s", so a percent sign in it would not be taken as a
// format.
void Write(XLog& log, int nLevel, const char* lpszMessage)
{
    const std::string prefix = Prefix(log, nLevel, 0, 1, "w.cpp");
    log.LogCore(nLevel, prefix.c_str(), "%s", lpszMessage);
}

} // namespace

TEST(XLog, PrefixCarriesDateTimeThreadLevelCodeAndSource)
{
    XLog log;
    char szThread[16];
    // The id is narrowed to 32 bits to fit the eight hex digits of the prefix.
    snprintf(szThread, sizeof szThread, "%08X", static_cast<uint32_t>(clibGetThreadId()));
    const std::regex shape(R"(^\[(\d{4}-\d{2}-\d{2})/\d{2}:\d{2}:\d{2}\.\d{3}\]\[([0-9A-F]{8})\]\[INFO\]\[  0\])"
                           R"(\[AppCore: 748\]:$)");
    const std::string prefix = Prefix(log, XLOG_INFO, 0, 748, "/src/x/AppCore.mm");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(prefix, match, shape)) << prefix;
    EXPECT_EQ(match[2].str(), szThread);

    struct Case {
        int nLevel;
        int nCode;
        int nLine;
        const char* lpszSource;
        const char* lpszTail; // what follows the time and thread
    };
    // The code is padded to three places and the line number to four, and longer numbers run over:
    // 12345 stays whole. The source loses its folders, with either slash, and only its last
    // extension, so "x.tar.gz" leaves "x.tar". A null source leaves the field empty.
    const Case cases[] = {
        {XLOG_ERR, -1, 12345, "a\\b\\Sess.cpp", "[ERR ][ -1][Sess:12345]:"},
        {XLOG_WARN, 1000, 7, "a/b/Session.Manager.mm", "[WARN][1000][Session.Manager:   7]:"},
        {XLOG_NOTICE, 0, 0, "x.tar.gz", "[NOTICE][  0][x.tar:   0]:"},
        {XLOG_DEBUG, 5, 42, "noext", "[DEBUG][  5][noext:  42]:"},
        {XLOG_DEBUG, 5, 42, nullptr, "[DEBUG][  5][:  42]:"},
    };
    for (const Case& c : cases) {
        const std::string text = Prefix(log, c.nLevel, c.nCode, c.nLine, c.lpszSource);
        // The 35 are 25 for "[date/time]" (10 + 1 + 12 and two brackets) and 10 for the bracketed
        // thread. The check comes first because substr throws when it starts past the end.
        ASSERT_GT(text.size(), 35u) << c.lpszTail; // "[date/time][thread]" is 35 characters
        EXPECT_EQ(text.substr(35), c.lpszTail);
    }
    // A source name of 80 characters is cut to 63, and the line number still follows it.
    const std::string longSource = "dir/" + std::string(80, 's') + ".cpp";
    EXPECT_NE(Prefix(log, XLOG_INFO, 0, 1, longSource.c_str()).find("[" + std::string(63, 's') + ":   1]"),
              std::string::npos);

    // The levels run from 0 to 4; a number just outside on either side gives an empty prefix.
    EXPECT_EQ(Prefix(log, 5, 0, 1, "a.cpp"), "");
    EXPECT_EQ(Prefix(log, -1, 0, 1, "a.cpp"), "");
    char szSmall[12];
    log.GetPreMsg(XLOG_INFO, 0, 1, "a.cpp", szSmall, sizeof szSmall);
    // Twelve bytes hold 11 characters and the terminator, so the cut prefix is still a proper
    // string.
    EXPECT_EQ(strlen(szSmall), 11u);
}

TEST(XLog, InitBuildsThePathFromFolderDateAndName)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    XLog log;
    log.Init(XLOG_INFO, dir.dir().c_str(), "DataModule.log", false); // the folder ends in '/'
    EXPECT_EQ(std::string(log.GetLogPath()), dir.path("DataModule.log"));
    Write(log, XLOG_INFO, "plain");
    EXPECT_EQ(Lines(dir.read("DataModule.log")).size(), 1u);

    XLog dated;
    std::string folder = dir.dir();
    folder.back() = '\\'; // either separator ends a folder
    dated.Init(XLOG_INFO, folder.c_str(), "DataModule.log", true);
    const std::string datedName = Today() + "DataModule.log";
    EXPECT_EQ(std::string(dated.GetLogPath()), dir.path(datedName));
    const std::string prefix = Prefix(dated, XLOG_INFO, 0, 1, "a.cpp");
    EXPECT_EQ(prefix.substr(0, 2), "[/"); // the file name carries the date
    dated.LogCore(XLOG_INFO, prefix.c_str(), "dated");
    EXPECT_EQ(Lines(dir.read(datedName)), std::vector<std::string>{prefix + "dated"});

    XLog constructed(XLOG_WARN, dir.path("").c_str(), "Other.log");
    EXPECT_EQ(constructed.GetLogLevel(), XLOG_WARN);
    EXPECT_EQ(std::string(constructed.GetLogPath()), dir.path("Other.log"));

    // The folder alone has 301 characters; the path stops at 255. Nothing is logged here, so the
    // folder need not exist.
    const std::string longDir = "/" + std::string(300, 'd');
    XLog cut;
    cut.Init(XLOG_INFO, longDir.c_str(), "x.log", false);
    EXPECT_EQ(strlen(cut.GetLogPath()), 255u);
}

TEST(XLog, WritesOnlyTheLevelsItAdmits)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    // Indexed by level, so the order must follow the levels from error to debug. One character
    // each, because the check below takes only the last character of a line.
    const char* const messages[] = {"e", "w", "n", "i", "d"};
    struct Case {
        emLogLevel nLevel;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {XLOG_ERR, {"e"}},
        {XLOG_WARN, {"e", "w"}},
        {XLOG_DEBUG, {"e", "w", "n", "i", "d"}},
    };
    for (const Case& c : cases) {
        // A file for each case keeps the lines of one level out of the next one's result.
        const std::string name = "level" + std::to_string(c.nLevel) + ".log";
        XLog log;
        log.Init(c.nLevel, dir.path("").c_str(), name.c_str(), false);
        for (int nLevel = XLOG_ERR; nLevel <= XLOG_DEBUG; ++nLevel)
            Write(log, nLevel, messages[nLevel]);
        std::vector<std::string> written;
        for (const std::string& line : Lines(dir.read(name)))
            written.push_back(line.substr(line.size() - 1));
        EXPECT_EQ(written, c.written) << c.nLevel;
    }
}

TEST(XLog, LongMessagesAreCutAt3071Characters)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    XLog log(XLOG_DEBUG, dir.path("").c_str(), "long.log");
    // Longer than the limit, so the cut shows. The line that follows proves that a cut message
    // still gets its newline, and that an empty prefix and a null one both add nothing.
    const std::string message(5000, 'm');
    log.LogCore(XLOG_ERR, "", "%s", message.c_str());
    log.LogCore(XLOG_ERR, nullptr, "%s", "after");
    EXPECT_EQ(dir.read("long.log"), std::string(3071, 'm') + "\nafter\n");
}

TEST(XLog, FilesAreOnlyAppendedToAndReopenedWhenNeeded)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    dir.write("app.log", "kept\n");
    XLog log(XLOG_INFO, dir.path("").c_str(), "app.log");
    log.LogCore(XLOG_INFO, "[p]", "one");
    log.Exit();
    log.LogCore(XLOG_INFO, "[p]", "two"); // opens the file again
    // A second Init on the same path must also keep what the file holds.
    log.Init(XLOG_INFO, dir.path("").c_str(), "app.log", false);
    log.LogCore(XLOG_INFO, "[p]", "three");
    EXPECT_EQ(dir.read("app.log"), "kept\n[p]one\n[p]two\n[p]three\n");

    // A file that cannot be opened drops lines until it can.
    const std::string later = dir.path("later");
    // The folder does not exist yet, so the first line has nowhere to go; it is not kept for
    // later, and only the line after mkdir appears.
    XLog waiting(XLOG_INFO, later.c_str(), "w.log");
    waiting.LogCore(XLOG_INFO, "", "dropped");
    ASSERT_EQ(mkdir(later.c_str(), 0700), 0);
    waiting.LogCore(XLOG_INFO, "", "kept");
    EXPECT_EQ(dir.read("later/w.log"), "kept\n");
    // A log the core starts is the user's alone: it holds account names and the servers' texts.
    struct stat info{};
    ASSERT_EQ(stat(dir.path("later/w.log").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(XLog, LinesFromManyThreadsStayWhole)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    XLog log;
    log.Init(XLOG_DEBUG, dir.path("").c_str(), "threads.log", false);
    log.Exit(); // the writers race to open the file again
    // The pattern below takes one digit for the code and the letters a to h, so more than eight
    // threads would need a wider pattern.
    const int kThreads = 8;
    const int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop goes on changing it while the threads run.
        threads.emplace_back([&log, t] {
            // Length and letter both depend on the thread: thread 2 writes 202 times 'c'. Its
            // number is also the code in the prefix, so a prefix joined to another thread's body
            // is noticed.
            const std::string body(200 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                char szPrefix[128] = {};
                log.GetPreMsg(XLOG_INFO, t, i, "thread.cpp", szPrefix, sizeof szPrefix);
                log.LogCore(XLOG_INFO, szPrefix, "%s", body.c_str());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::regex shape(R"(^\[[-0-9]{10}/[:.0-9]{12}\]\[[0-9A-F]{8}\]\[INFO\]\[ *(\d)\]\[thread: *\d+\]:([a-h]+)$)");
    const std::vector<std::string> lines = Lines(dir.read("threads.log"));
    // 8 times 300 makes 2400 lines; a lost line or a stray newline changes the count.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        const int t = std::stoi(match[1].str());
        EXPECT_EQ(match[2].str(), std::string(200 + t, static_cast<char>('a' + t)));
    }
}

TEST(XLog, TheGlobalLogWritesItsTestLinesFromWarnOn)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    // At error level both test lines are held back, so the file reads empty.
    XLog::GlobalLogInit(XLOG_ERR, dir.path("").c_str(), "global.log", false);
    XLog::GlobalLogTest();
    EXPECT_EQ(dir.read("global.log"), "");

    XLog::GlobalSetLogLevel(XLOG_WARN);
    EXPECT_EQ(g_globallog.GetLogLevel(), XLOG_WARN);
    XLog::GlobalLogTest();
    const std::vector<std::string> lines = Lines(dir.read("global.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[WARN][ -1][XLog:"), std::string::npos);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 6), "]:Fmt0");
    // The first "]:" closes the source field, as the brackets before it are followed by another
    // "[". What comes after is the message.
    EXPECT_EQ(lines[1].substr(lines[1].find("]:") + 2), "Fmt 1 2 3 4 5 6 7 8 9 10");

    // The global log outlives this test and its folder, so its file is closed and the level set
    // back to error for whatever runs next.
    g_globallog.Exit();
    XLog::GlobalSetLogLevel(XLOG_ERR);
}
