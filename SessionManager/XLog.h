#pragma once
// The text logs of the session core: one line per message behind the prefix
// "[date/time][thread][level][code][file:line]:". Files are only ever appended to.
//
// Writers take no lock of their own: a line goes to the stream in three writes (prefix, message, line feed) and a
// flush, all under the stream's own lock, so lines from several threads never mix. Init, Exit and the level are set
// while no writer runs (start-up and shutdown).

#include <cstdarg>
#include <cstdint>
#include <cstdio>

enum emLogLevel {
    XLOG_ERR = 0,
    XLOG_WARN = 1,
    XLOG_NOTICE = 2,
    XLOG_INFO = 3,
    XLOG_DEBUG = 4,
};

class XLog {
public:
    XLog();
    XLog(emLogLevel nLevel, const char* lpszDir, const char* lpszName);
    virtual ~XLog();
    XLog(const XLog&) = delete;
    XLog& operator=(const XLog&) = delete;

    // The path is the directory, '/', today's date as YYYY-MM-DD when bDateInName is set, and the name. A file
    // that cannot be opened now is tried again by each line written.
    void Init(emLogLevel nLevel, const char* lpszDir, const char* lpszName, bool bDateInName);
    void Exit();

    emLogLevel GetLogLevel() const { return m_nLevel; }
    void SetLogLevel(emLogLevel nLevel) { m_nLevel = nLevel; }
    const char* GetLogPath() const { return m_szPath; }

    // Writes the line prefix into the buffer (at most nSize - 1 characters); the empty text for a level above
    // DEBUG. Callers pass a 128-byte buffer.
    char* GetPreMsg(int nLevel, int nCode, int nLine, const char* lpszSourcePath, char* lpszBuffer, uint16_t nSize);
    // Writes prefix and message (cut at 3,071 characters) as one line when the level is admitted.
    void LogCore(int nLevel, const char* lpszPrefix, const char* lpszFormat, ...)
        __attribute__((format(printf, 4, 5)));
    void LogCoreX(int nLevel, const char* lpszPrefix, const char* lpszFormat, va_list args)
        __attribute__((format(printf, 4, 0)));

    static void GlobalLogInit(emLogLevel nLevel, const char* lpszDir, const char* lpszName, bool bDateInName);
    static void GlobalSetLogLevel(emLogLevel nLevel);
    // Two test lines at WARN when the global level admits them.
    static void GlobalLogTest();

private:
    void CloseFile();

    emLogLevel m_nLevel;
    FILE* m_pFile;
    char m_szPath[256];
    bool m_bDateInName;
};

// The process-wide log: level ERR and no file until the application core opens it.
extern XLog g_globallog;
