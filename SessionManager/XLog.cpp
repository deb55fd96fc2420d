/*
 * Turns messages into text lines and appends them to a file. Init fixes the level and path and
 * opens the stream; a caller then has GetPreMsg build a prefix and hands it to LogCore, which
 * passes its arguments to LogCoreX for the level check, formatting and writing. The stream pointer
 * is shared by the writing threads and changed by atomic operations, while the stored path lets a
 * writer open the file when no stream is there.
 */
#include "SessionManager/XLog.h"

#include "rorezavo/userfile.h"

#include "rorezavo/clibthread.h"
#include "rorezavo/safeformat.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

XLog g_globallog;

namespace {

constexpr int kMessageSize = 3072;
// A prefix with a full date, NOTICE, a 3-character code, a 63-character source name and a 4-digit
// line number takes 119 characters, so it fits with its terminator.
constexpr int kPrefixSize = 128;
constexpr size_t kPathMax = 255;
constexpr size_t kSourceNameMax = 63;
// Indexed by emLogLevel, so the order must follow the enum's values 0 to 4.
const char* const kLevelNames[] = {"ERR ", "WARN", "NOTICE", "INFO", "DEBUG"};

// The log, opened for appending; a new one is the user's alone (it may hold account names and server texts).
FILE* OpenLogFile(const char* lpszPath)
{
    const int fd = clibOpenUserFile(lpszPath, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        return nullptr;
    FILE* fp = fdopen(fd, "a");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; after a failure it
    // must be closed here or it leaks.
    if (!fp)
        close(fd);
    return fp;
}

// The source path without its directory and without its last extension, at most 63 characters.
void SourceFileName(const char* lpszPath, char* lpszName)
{
    const char* lpszBase = lpszPath ? lpszPath : "";
    for (const char* p = lpszBase; *p; ++p) {
        if (*p == '/' || *p == '\\')
            lpszBase = p + 1;
    }
    size_t nLength = strlen(lpszBase);
    // The dot is searched for in the base name, so one in a directory does not count:
    // "/a.b/XLog.cpp" gives "XLog". The buffer needs 64 bytes.
    if (const char* lpszDot = strrchr(lpszBase, '.'))
        nLength = static_cast<size_t>(lpszDot - lpszBase);
    if (nLength > kSourceNameMax)
        nLength = kSourceNameMax;
    memcpy(lpszName, lpszBase, nLength);
    lpszName[nLength] = '\0';
}

// Seconds and milliseconds come from one clock reading, so they belong together; localtime_r keeps
// threads from sharing a static result.
void LocalNow(tm* pTime, int* pMilliseconds)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t tNow = ts.tv_sec;
    localtime_r(&tNow, pTime);
    *pMilliseconds = static_cast<int>(ts.tv_nsec / 1000000);
}

} // namespace

XLog::XLog() : m_nLevel(XLOG_ERR), m_pFile(nullptr), m_szPath{}, m_bDateInName(false)
{
}

// Delegating first sets m_pFile to null, which Init relies on when it closes the previous stream.
XLog::XLog(emLogLevel nLevel, const char* lpszDir, const char* lpszName) : XLog()
{
    Init(nLevel, lpszDir, lpszName, false);
}

XLog::~XLog()
{
    CloseFile();
}

void XLog::CloseFile()
{
    // The exchange gives the stream to one caller, so a repeated close finds null and does
    // nothing. It does not wait for a writer that has already loaded the pointer.
    if (FILE* fp = __atomic_exchange_n(&m_pFile, nullptr, __ATOMIC_ACQ_REL))
        fclose(fp);
}

void XLog::Init(emLogLevel nLevel, const char* lpszDir, const char* lpszName, bool bDateInName)
{
    m_bDateInName = bDateInName;
    m_nLevel = nLevel;

    char szDir[kPathMax + 1] = {};
    strncpy(szDir, lpszDir ? lpszDir : "", kPathMax);
    const size_t nDir = strlen(szDir);
    // One trailing separator goes because the path format adds its own: "logs/" and "a.log" give
    // "logs/a.log".
    if (nDir > 0 && (szDir[nDir - 1] == '/' || szDir[nDir - 1] == '\\'))
        szDir[nDir - 1] = '\0';
    char szDate[16] = {};
    // The date is taken once, here; a process running past midnight goes on with the same file
    // name.
    if (bDateInName) {
        tm now{};
        int nMilliseconds = 0;
        LocalNow(&now, &nMilliseconds);
        clibSafeSnprintf(szDate, sizeof szDate, "%04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    }
    clibSafeSnprintf(m_szPath, sizeof m_szPath, "%s/%s%s", szDir, szDate, lpszName ? lpszName : "");

    CloseFile();
    __atomic_store_n(&m_pFile, OpenLogFile(m_szPath), __ATOMIC_RELEASE);
}

void XLog::Exit()
{
    // Path and level stay set, so an admitted line written after this opens the file again.
    CloseFile();
}

char* XLog::GetPreMsg(int nLevel, int nCode, int nLine, const char* lpszSourcePath, char* lpszBuffer,
                      uint16_t nSize)
{
    if (!lpszBuffer || nSize == 0)
        return lpszBuffer;
    lpszBuffer[0] = '\0';
    // Also guards the index into kLevelNames; a rejected level leaves the empty text set above.
    if (nLevel < XLOG_ERR || nLevel > XLOG_DEBUG)
        return lpszBuffer;

    tm now{};
    int nMilliseconds = 0;
    LocalNow(&now, &nMilliseconds);
    char szDate[16] = {};
    // With the date in the file name this part stays empty and the prefix starts like
    // "[/09:05:07.042]".
    if (!m_bDateInName)
        clibSafeSnprintf(szDate, sizeof szDate, "%04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    char szTime[16];
    clibSafeSnprintf(szTime, sizeof szTime, "%02d:%02d:%02d.%03d", now.tm_hour, now.tm_min, now.tm_sec,
                     nMilliseconds);
    char szSource[kSourceNameMax + 1];
    SourceFileName(lpszSourcePath, szSource);
    const auto nThread = static_cast<uint32_t>(clibGetThreadId());
    clibSafeSnprintf(lpszBuffer, nSize, "[%s/%s][%08X][%4s][%3d][%s:%4d]:", szDate, szTime, nThread,
                     kLevelNames[nLevel], nCode, szSource, nLine);
    return lpszBuffer;
}

void XLog::LogCore(int nLevel, const char* lpszPrefix, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    LogCoreX(nLevel, lpszPrefix, lpszFormat, args);
    va_end(args);
}

void XLog::LogCoreX(int nLevel, const char* lpszPrefix, const char* lpszFormat, va_list args)
{
    // Larger numbers are less severe: at NOTICE (2), INFO (3) is dropped and WARN (1) is written.
    if (nLevel > m_nLevel)
        return;
    char szMessage[kMessageSize] = {};
    if (lpszFormat)
        vsnprintf(szMessage, sizeof szMessage, lpszFormat, args);

    FILE* fp = __atomic_load_n(&m_pFile, __ATOMIC_ACQUIRE);
    if (!fp) {
        FILE* fpOpened = OpenLogFile(m_szPath);
        if (!fpOpened)
            return;
        // Two first lines may race to open the file: one stream is kept, the other closed.
        FILE* fpExpected = nullptr;
        // The strong form fails only if another thread has stored a stream, which it then puts in
        // fpExpected; a weak one could fail with fpExpected still null.
        if (__atomic_compare_exchange_n(&m_pFile, &fpExpected, fpOpened, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            fp = fpOpened;
        } else {
            fclose(fpOpened);
            fp = fpExpected;
        }
    }
    // The stream's own lock keeps the three parts of the line together.
    flockfile(fp);
    fputs(lpszPrefix ? lpszPrefix : "", fp);
    fputs(szMessage, fp);
    fputc('\n', fp);
    // Flushing while the lock is held hands the whole line to the system before another thread's
    // line can start.
    fflush(fp);
    funlockfile(fp);
}

void XLog::GlobalLogInit(emLogLevel nLevel, const char* lpszDir, const char* lpszName, bool bDateInName)
{
    g_globallog.Init(nLevel, lpszDir, lpszName, bDateInName);
}

void XLog::GlobalSetLogLevel(emLogLevel nLevel)
{
    g_globallog.SetLogLevel(nLevel);
}

void XLog::GlobalLogTest()
{
    if (g_globallog.GetLogLevel() < XLOG_WARN)
        return;
    char szPrefix[kPrefixSize] = {};
    g_globallog.GetPreMsg(XLOG_WARN, -1, __LINE__, __FILE__, szPrefix, sizeof szPrefix);
    g_globallog.LogCore(XLOG_WARN, szPrefix, "Fmt0");
    memset(szPrefix, 0, sizeof szPrefix);
    g_globallog.GetPreMsg(XLOG_WARN, -1, __LINE__, __FILE__, szPrefix, sizeof szPrefix);
    g_globallog.LogCore(XLOG_WARN, szPrefix, "Fmt %s %s %s %s %s %s %s %s %s %s", "1", "2", "3", "4", "5", "6", "7",
                        "8", "9", "10");
}
