/*
 * Drops lines above the log's level before formatting anything, then passes the prefix and the
 * caller's arguments to the global log.
 */
#include "SessionManager/Base/CoreLog.h"

void CoreLogLine(int nLevel, int nCode, int nLine, const char* lpszSource, const char* lpszFormat, ...)
{
    if (nLevel > g_globallog.GetLogLevel())
        return;
    char szPrefix[128];
    g_globallog.GetPreMsg(nLevel, nCode, nLine, lpszSource, szPrefix, sizeof szPrefix);
    va_list args;
    va_start(args, lpszFormat);
    g_globallog.LogCoreX(nLevel, szPrefix, lpszFormat, args);
    va_end(args);
}
