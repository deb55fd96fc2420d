#pragma once
// The engine's own diagnostic log: one text file of bounded size that wraps to its start, written from any thread
// through Log, LogStr and LogBin. It is off until SetLogOn opens its file; until then every call returns at once.
// Each line is "hh:mm:ss.mmm", a four-byte level tag, the text and a line feed, assembled in one preallocated
// 1 MiB buffer and written with one call.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>

enum log_lv_e
{
    LOG_LV_ALWAYS = 0, // tag of four zero bytes
    LOG_LV_ERROR = 1,
    LOG_LV_WARNING = 2,
    LOG_LV_INFO = 3,
    LOG_LV_DEBUG = 4,
};

// One log file. The process has one (behind the free functions); tests make their own.
class CRudivLog
{
public:
    static constexpr int kLineBufferSize = 1048576;
    static constexpr int kMaxTextLength = 1048557;   // of a formatted message
    static constexpr int kMaxStrLength = 1048558;    // of raw bytes
    static constexpr int kMaxBinLength = 524279;     // of bytes written as hexadecimal
    static constexpr int kDefaultMaxSize = 1073741824;

    CRudivLog() = default;
    ~CRudivLog();
    CRudivLog(const CRudivLog&) = delete;
    CRudivLog& operator=(const CRudivLog&) = delete;

    // Opens the file once (null or empty path: "rudiv.log" in the user's private folder): an existing file is
    // appended to, a new one is created for this user alone; a link in the final place is never followed. Then
    // takes the level, flush flag and maximum size (also when the file was already open). False when no file could
    // be opened; the log stays off.
    bool SetLogOn(const char* lpszPath, int nLevel, bool bFlush, int nMaxSize);
    void SetLogLv(int nLevel) { m_nLevel.store(nLevel, std::memory_order_relaxed); }
    bool IsOn() const { return m_bOn.load(std::memory_order_acquire); }
    // Whether a line of the level would be written now.
    bool Wanted(int nLevel) const { return nLevel <= m_nLevel.load(std::memory_order_relaxed) && IsOn(); }

    // True when a line was written or nothing had to be; false when the file refused the line.
    bool Log(int nLevel, const char* lpszFormat, ...) __attribute__((format(printf, 3, 4)));
    bool LogV(int nLevel, const char* lpszFormat, va_list args);
    bool LogStr(int nLevel, const void* lpData, int nLength);
    bool LogBin(int nLevel, const void* lpData, int nLength);

private:
    enum class Body
    {
        Format,
        Bytes,
        Hex
    };
    bool Write(int nLevel, Body body, const void* lpData, int nLength, const char* lpszFormat, va_list* pArgs);

    std::recursive_mutex m_lock; // recursive: opening writes the version line while holding it
    int m_fd = -1;
    char* m_pLine = nullptr;
    std::atomic<int> m_nLevel{LOG_LV_DEBUG};
    bool m_bFlush = false;
    int m_nMaxSize = kDefaultMaxSize;
    int m_nWritePos = 0;
    std::atomic<bool> m_bOn{false};
};

// The process's engine log.
bool Log(int nLevel, const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));
bool LogStr(int nLevel, const void* lpData, int nLength);
bool LogBin(int nLevel, const void* lpData, int nLength);
bool SetLogOn(const char* lpszPath, int nLevel, bool bFlush, int nMaxSize);
void SetLogLv(int nLevel);
// Whether the process's log would write a line of the level: lets a caller skip work done only for the log.
bool LogWanted(int nLevel);

// Writes 2 * nCount upper-case hexadecimal characters, no terminator; converts from the last byte to the first so
// that the output may be the input buffer.
void ToBase16_WT(char* lpOutput, const void* lpInput, int nCount);

// The machine-information collector's flag; kept for the configuration, read by nothing else.
void GReadBIOSSet(bool bRead);
bool GReadBIOSGet();
