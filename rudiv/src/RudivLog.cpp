#include "rudiv/src/RudivLog.h"

#include "rorezavo/userfile.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/pathfile.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kHeaderSize = 16;
constexpr const char* kDefaultLogName = "rudiv.log";

// The time and level tag in front of every line, formatted before the lock is taken.
void FormatHeader(char (&header)[kHeaderSize + 1], int nLevel)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    snprintf(header, sizeof header, "%02d:%02d:%02d.%03d", local.tm_hour % 100, local.tm_min % 100,
             local.tm_sec % 100, static_cast<int>(now.tv_nsec / 1000000) % 1000);
    static const char kTags[5][5] = {{0, 0, 0, 0}, " [E]", " [W]", " [I]", " [D]"};
    const char* lpTag = nLevel >= 1 && nLevel <= 4 ? kTags[nLevel] : kTags[0];
    memcpy(header + 12, lpTag, 4);
}

// An existing file is taken for update at its end; otherwise a new one, private to this user. The final name is
// never followed as a link, so another user cannot redirect the log.
int OpenLogFile(const char* lpszPath, int& nLength)
{
    int fd = clibOpenUserFile(lpszPath, O_RDWR | O_NOFOLLOW);
    if (fd >= 0) {
        const off_t end = lseek(fd, 0, SEEK_END);
        if (end >= 0) {
            nLength = end > INT32_MAX ? INT32_MAX : static_cast<int>(end);
            return fd;
        }
        close(fd);
        return -1;
    }
    fd = clibOpenUserFile(lpszPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    nLength = 0;
    return fd;
}

std::atomic<bool> g_bReadBIOS{false};

CRudivLog& ProcessLog()
{
    static CRudivLog s_log;
    return s_log;
}

} // namespace

CRudivLog::~CRudivLog()
{
    if (m_fd >= 0)
        close(m_fd);
    delete[] m_pLine;
}

bool CRudivLog::SetLogOn(const char* lpszPath, int nLevel, bool bFlush, int nMaxSize)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_fd < 0) {
        // Without a path the file is "rudiv.log" in the user's private folder, not a fixed name in the shared,
        // world-writable /tmp, where another user could put a file or a link of his own first.
        const std::string path = lpszPath && *lpszPath ? std::string(lpszPath)
                                                       : std::string(clibGetSwapDir()) + kDefaultLogName;
        int nLength = 0;
        const int fd = OpenLogFile(path.c_str(), nLength);
        if (fd >= 0) {
            m_fd = fd;
            m_nWritePos = nLength;
            // Not cleared: every line is written before it is sent, so only the pages long lines reach are used.
            m_pLine = new char[kLineBufferSize];
            m_bOn.store(true, std::memory_order_release);
            Log(LOG_LV_INFO, "rudiv version v%u.%u.%u.%u%s %s,%s", 1u, 1u, 0u, 10u, "c", __DATE__, __TIME__);
        }
    }
    m_nLevel.store(nLevel, std::memory_order_relaxed);
    m_bFlush = bFlush;
    m_nMaxSize = nMaxSize;
    return m_fd >= 0;
}

bool CRudivLog::Log(int nLevel, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    const bool bResult = LogV(nLevel, lpszFormat, args);
    va_end(args);
    return bResult;
}

bool CRudivLog::LogV(int nLevel, const char* lpszFormat, va_list args)
{
    if (!lpszFormat || !Wanted(nLevel))
        return true;
    va_list copy;
    va_copy(copy, args);
    const bool bResult = Write(nLevel, Body::Format, nullptr, 0, lpszFormat, &copy);
    va_end(copy);
    return bResult;
}

bool CRudivLog::LogStr(int nLevel, const void* lpData, int nLength)
{
    if (!lpData || nLength <= 0 || !Wanted(nLevel))
        return true;
    return Write(nLevel, Body::Bytes, lpData, nLength, nullptr, nullptr);
}

bool CRudivLog::LogBin(int nLevel, const void* lpData, int nLength)
{
    if (!lpData || nLength <= 0 || !Wanted(nLevel))
        return true;
    return Write(nLevel, Body::Hex, lpData, nLength, nullptr, nullptr);
}

bool CRudivLog::Write(int nLevel, Body body, const void* lpData, int nLength, const char* lpszFormat, va_list* pArgs)
{
    char header[kHeaderSize + 1];
    FormatHeader(header, nLevel);

    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_fd < 0 || !m_pLine)
        return true;
    memcpy(m_pLine, header, kHeaderSize);
    char* lpText = m_pLine + kHeaderSize;
    int nText = 0;
    switch (body) {
    case Body::Format:
        nText = vsnprintf(lpText, kMaxStrLength, lpszFormat, *pArgs);
        if (nText < 0 || nText >= kMaxStrLength)
            nText = nText < 0 ? 0 : kMaxTextLength;
        break;
    case Body::Bytes:
        nText = nLength > kMaxStrLength ? kMaxStrLength : nLength;
        memcpy(lpText, lpData, static_cast<size_t>(nText));
        break;
    case Body::Hex: {
        const int nBytes = nLength > kMaxBinLength ? kMaxBinLength : nLength;
        memcpy(lpText, lpData, static_cast<size_t>(nBytes));
        ToBase16_WT(lpText, lpText, nBytes);
        nText = nBytes * 2;
        break;
    }
    }
    lpText[nText] = '\n';
    const int nLine = nText + kHeaderSize + 1;
    if (!clibWriteAll(m_fd, m_pLine, static_cast<size_t>(nLine)))
        return false;
    // The file is not cut when it wraps: later lines overwrite the oldest from its start.
    if (static_cast<int64_t>(m_nWritePos) + nLine >= m_nMaxSize) {
        lseek(m_fd, 0, SEEK_SET);
        m_nWritePos = 0;
    } else {
        m_nWritePos += nLine;
    }
    if (m_bFlush)
        fdatasync(m_fd);
    return true;
}

void ToBase16_WT(char* lpOutput, const void* lpInput, int nCount)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* pInput = static_cast<const unsigned char*>(lpInput);
    for (int i = nCount - 1; i >= 0; --i) {
        const unsigned char byte = pInput[i];
        lpOutput[2 * i + 1] = kDigits[byte & 0x0F];
        lpOutput[2 * i] = kDigits[byte >> 4];
    }
}

bool Log(int nLevel, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    const bool bResult = ProcessLog().LogV(nLevel, lpszFormat, args);
    va_end(args);
    return bResult;
}

bool LogStr(int nLevel, const void* lpData, int nLength)
{
    return ProcessLog().LogStr(nLevel, lpData, nLength);
}

bool LogWanted(int nLevel)
{
    return ProcessLog().Wanted(nLevel);
}

bool LogBin(int nLevel, const void* lpData, int nLength)
{
    return ProcessLog().LogBin(nLevel, lpData, nLength);
}

bool SetLogOn(const char* lpszPath, int nLevel, bool bFlush, int nMaxSize)
{
    return ProcessLog().SetLogOn(lpszPath, nLevel, bFlush, nMaxSize);
}

void SetLogLv(int nLevel)
{
    ProcessLog().SetLogLv(nLevel);
}

void GReadBIOSSet(bool bRead)
{
    g_bReadBIOS.store(bRead, std::memory_order_relaxed);
}

bool GReadBIOSGet()
{
    return g_bReadBIOS.load(std::memory_order_relaxed);
}
