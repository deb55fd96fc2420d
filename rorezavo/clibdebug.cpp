/*
 * Formats failed checks and trace calls into text for the debug output, and appends messages and
 * hex dumps to a log file. The report functions build one line and pass it to clibTrace;
 * clibDumpMemory sends its title and each of its lines through clibDump, which opens and closes
 * the file on every call. The log lies in the swap directory, settled once at first use unless
 * clibSetSwapDir came earlier, or at a path given with "open:". A shared switch governs memory
 * dumps but not plain clibDump messages.
 */
#include "rorezavo/clibdebug.h"

#include "rorezavo/userfile.h"

#include "rorezavo/gnu2win.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/safeformat.h"
#include "rorezavo/sidefile.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kReportSize = 1024;
// Room for a dump line: 7 characters of line number, 48 of hex, 4 of gaps, 16 of text and 2 of
// line end make 77.
constexpr int kDumpLineSize = 256;
const char kDumpFileName[] = "RoreZAVO.log";

// Set at start-up, read without a lock afterwards.
char g_szSwapDir[MAX_PATH];
// Empty until clibDump gets an "open:" path; while it is empty the default name in the swap
// directory is used.
char g_szDumpFile[MAX_PATH];
std::once_flag g_swapDirOnce;

volatile LONG g_nDebugBreak = 0;
std::atomic<bool> g_bMemoryDump{false};

// Tries XDG_CACHE_HOME, then HOME, then the password entry of the effective user. Only absolute
// paths count, as a relative one would depend on the current directory. The first is used as it
// is, the other two get "/.cache" added.
std::string UserCacheFolder()
{
    const char* xdg = getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    std::string home;
    const char* env = getenv("HOME");
    if (env && env[0] == '/') {
        home = env;
    } else {
        long bufSize = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buf(bufSize > 0 ? static_cast<size_t>(bufSize) : 16384);
        passwd pw{};
        passwd* found = nullptr;
        // getpwuid_r also returns 0 when there is no entry for the user, so found must be tested
        // as well. The entry's strings lie in buf, which is why the folder is copied into home
        // while buf exists.
        if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    return home.empty() ? std::string() : home + "/.cache";
}

// The default lives in the user's own cache folder rather than in a world-writable one, where another user could
// plant the dump file or a link in its place. Without a home folder it stays empty (the current directory).
void ResolveDefaultSwapDir()
{
    const std::string cache = UserCacheFolder();
    if (cache.empty())
        return;
    const std::string dir = cache + "/rorezavo/";
    // The terminating zero needs the last place. A longer folder is not cut but dropped, and the
    // directory stays empty.
    if (dir.size() > MAX_PATH - 1)
        return;
    // The folder is made without its closing slash, but the stored text keeps it because file
    // names are appended to it directly.
    clibMakePrivateFolder(dir.substr(0, dir.size() - 1).c_str());
    memcpy(g_szSwapDir, dir.c_str(), dir.size() + 1);
}

void DumpTarget(char (&szPath)[MAX_PATH])
{
    if (g_szDumpFile[0])
        clibSafeSnprintf(szPath, MAX_PATH, "%s", g_szDumpFile);
    else
        clibSafeSnprintf(szPath, MAX_PATH, "%s%s", clibGetSwapDir(), kDumpFileName);
}

// Appends without following a link in the final place and without truncating anything; a new file is private.
void AppendToFile(const char* lpszPath, const char* lpData, size_t nLength)
{
    const int fd = clibOpenUserFile(lpszPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    clibWriteAll(fd, lpData, nLength);
    close(fd);
}

void FormatTitle(char (&szTitle)[kReportSize], const char* lpszFormat, va_list args)
{
    memset(szTitle, 0, sizeof szTitle);
    vsnprintf(szTitle, sizeof szTitle, lpszFormat, args);
    szTitle[kReportSize - 1] = '\0';
}

void FormatReport(char (&szReport)[kReportSize], const char* lpszFile, int nLine, const char* lpszKind,
                  const char* lpszText)
{
    memset(szReport, 0, sizeof szReport);
    clibSafeSnprintf(szReport, sizeof szReport, "FILE:%s LINE:%d %s: %s", lpszFile, nLine, lpszKind, lpszText);
}

void* ThreadIdentity()
{
    return reinterpret_cast<void*>(pthread_self());
}

} // namespace

// Only reports: nothing is thrown or stopped despite the word EXCEPTION in the text, and control
// returns to the caller.
void clibReportVerify(const char* lpszFile, int nLine, const char* lpszCondition)
{
    char szReport[kReportSize];
    FormatReport(szReport, lpszFile, nLine, "EXCEPTION", lpszCondition);
    clibTrace("THREAD[%p]CLIBVERIFY: \t%s\n", ThreadIdentity(), szReport);
}

void clibReportAssert(const char* lpszFile, int nLine, const char* lpszCondition)
{
    char szReport[kReportSize];
    FormatReport(szReport, lpszFile, nLine, "EXCEPTION", lpszCondition);
    clibTrace("THREAD[%p]ASSERT: \t%s\n", ThreadIdentity(), szReport);
}

void clibReportFixMe(const char* lpszFile, int nLine, const char* lpszNote)
{
    char szReport[kReportSize];
    FormatReport(szReport, lpszFile, nLine, "FIX_ME", lpszNote);
    clibTrace("FIXME\t%s\n", szReport);
}

// Tests for null and nothing else; the size and the flag are ignored, so a true result does not
// prove that the memory can be read.
bool clibIsValidAddress(const void* lp, unsigned int, bool)
{
    return lp != nullptr;
}

void clibTrace(const char* lpszFormat, ...)
{
    char szText[kReportSize];
    va_list args;
    va_start(args, lpszFormat);
    FormatTitle(szText, lpszFormat, args);
    va_end(args);
    OutputDebugString(szText);
}

void clibTraceMemory(const void* lpData, int nSize, const char* lpszFormat, ...)
{
    char szTitle[kReportSize];
    va_list args;
    va_start(args, lpszFormat);
    FormatTitle(szTitle, lpszFormat, args);
    va_end(args);
    if (nSize < 1)
        return;
    // The lines are built and not handed on: the debug output discards them on this platform anyway.
    const auto* bytes = static_cast<const unsigned char*>(lpData);
    for (int line = 0; line * 16 < nSize; ++line) {
        char szLine[kDumpLineSize] = {};
        clibSafeSnprintf(szLine, sizeof szLine, "%04X   ", line);
        for (int index = line * 16; index < nSize && index < (line + 1) * 16; ++index) {
            clibSafeStrCatf(szLine, sizeof szLine, "%02X ", bytes[index]);
            if (index % 8 == 7)
                clibSafeStrCatf(szLine, sizeof szLine, "  ");
        }
        clibSafeStrCatf(szLine, sizeof szLine, "\r\n");
        // Every line of 16 bytes costs a pause of 10 ms, so a block of 1600 bytes holds the caller
        // for at least a second.
        usleep(10000);
    }
}

// Works in three ways. A format starting with "open:", in any case, sets the log file and writes
// nothing. A null format expects one const char* argument and appends it whole, whatever its
// length. Any other format is expanded and cut to 1023 characters.
void clibDump(const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    if (lpszFormat && strncasecmp(lpszFormat, "open:", 5) == 0) {
        // A path that does not fit is refused rather than cut: a cut path names another file.
        const char* path = lpszFormat + 5;
        const size_t length = strlen(path);
        if (length < MAX_PATH)
            memcpy(g_szDumpFile, path, length + 1);
        va_end(args);
        return;
    }
    char szPath[MAX_PATH];
    DumpTarget(szPath);
    if (lpszFormat) {
        char szMessage[kReportSize] = {};
        vsnprintf(szMessage, sizeof szMessage, lpszFormat, args);
        szMessage[kReportSize - 1] = '\0';
        AppendToFile(szPath, szMessage, strlen(szMessage));
    } else {
        const char* text = va_arg(args, const char*);
        if (text)
            AppendToFile(szPath, text, strlen(text));
    }
    va_end(args);
}

void clibSetMemoryDump(bool bEnable)
{
    g_bMemoryDump.store(bEnable);
}

bool clibIsMemoryDumpEnabled()
{
    return g_bMemoryDump.load();
}

// Gives back an open descriptor that the caller must close, or -1 when dumps are switched off, the
// path is empty or the file is refused. A relative path is placed under the swap directory.
int clibCreateMemoryDump(const char* lpszPath)
{
    if (!g_bMemoryDump.load() || !lpszPath || !lpszPath[0])
        return -1;
    std::string path = lpszPath;
    if (path[0] != '/')
        path = clibGetSwapDir() + path;
    // Not blocking: a FIFO put in the place of the file would otherwise hold the caller until someone reads.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // A file that was there already keeps its mode through O_TRUNC: take the rights of others away from it too.
    struct stat st{};
    // Checks the opened descriptor rather than the path, so the file examined is the one that will
    // be written. Devices and FIFOs are turned away.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    // Only the owner's rights survive: a mode of 0640 & 0700 becomes 0600. Files of another user
    // are left as they are.
    if (st.st_uid == geteuid() && (st.st_mode & 077))
        fchmod(fd, st.st_mode & 0700);
    return fd;
}

void clibDumpMemory(const void* lpData, int nSize, const char* lpszFormat, ...)
{
    if (!g_bMemoryDump.load())
        return;
    char szTitle[kReportSize];
    va_list args;
    va_start(args, lpszFormat);
    FormatTitle(szTitle, lpszFormat, args);
    va_end(args);
    clibDump("%s,SIZE=%d\r\n", szTitle, nSize);
    if (nSize <= 0)
        return;
    const auto* bytes = static_cast<const unsigned char*>(lpData);
    for (int line = 0; line * 16 < nSize; ++line) {
        char szLine[kDumpLineSize] = {};
        char szSide[17] = {};
        clibSafeSnprintf(szLine, sizeof szLine, "%04X   ", line);
        // Runs over all 16 positions even past the end of the data, so the text column stays
        // aligned. With 20 bytes the second line has 4 hex values and 12 blanks.
        for (int position = 0; position < 16; ++position) {
            const int index = line * 16 + position;
            if (index < nSize) {
                clibSafeStrCatf(szLine, sizeof szLine, "%02X ", bytes[index]);
                szSide[position] = isprint(bytes[index]) ? static_cast<char>(bytes[index]) : '.';
            } else {
                clibSafeStrCatf(szLine, sizeof szLine, "   ");
                szSide[position] = ' ';
            }
            if (index % 8 == 7)
                clibSafeStrCatf(szLine, sizeof szLine, "  ");
        }
        clibSafeStrCatf(szLine, sizeof szLine, "%s\r\n", szSide);
        // The line goes in as an argument, not as the format, because its text column may hold a
        // '%' from the dumped data.
        clibDump("%s", szLine);
    }
}

// Only the call that changes the flag from 0 to 1 writes a trace; further calls before it is
// caught change nothing.
void SetDebugBreak(bool bBreak)
{
    if (InterlockedExchange(&g_nDebugBreak, bBreak ? 1 : 0) == 0)
        clibTrace("-----------------SetDebugBreak------------------\r\n");
}

// Takes the flag and clears it in one step, so a single request is acted on by one thread only. If
// it was set the process ends here with exit code 0; the function returns only when nothing was
// pending.
int CatchDebugBreak()
{
    if (InterlockedExchange(&g_nDebugBreak, 0) == 0)
        return 0;
    clibTrace("-----------------CatchDebugBreak------------------\r\n");
    exit(0);
}

void clibSetSwapDir(const char* lpszDir)
{
    // An explicit directory wins: the default folder is then never made.
    std::call_once(g_swapDirOnce, [] {});
    if (!lpszDir) {
        g_szSwapDir[0] = '\0';
        return;
    }
    // Too long a directory is cut to MAX_PATH - 1 characters. No slash is added, so the caller has
    // to supply the closing one: "/var/x" would lead to "/var/xRoreZAVO.log".
    const size_t length = strnlen(lpszDir, MAX_PATH - 1);
    memcpy(g_szSwapDir, lpszDir, length);
    g_szSwapDir[length] = '\0';
}

// Threads that arrive during the first call wait until the directory is settled. The pointer leads
// to the shared buffer, so a later clibSetSwapDir changes the text behind it.
const char* clibGetSwapDir()
{
    std::call_once(g_swapDirOnce, ResolveDefaultSwapDir);
    return g_szSwapDir;
}
