#pragma once
// Lines of the session core's services in the process-wide log, and their failed checks ("<condition> Must be True"
// at the error level with code -1; the caller goes on).

#include "SessionManager/XLog.h"

void CoreLogLine(int nLevel, int nCode, int nLine, const char* lpszSource, const char* lpszFormat, ...)
    __attribute__((format(printf, 5, 6)));

#define CORE_LOG(level, ...) CoreLogLine((level), 0, __LINE__, __FILE__, __VA_ARGS__)
#define CORE_VERIFY(cond)                                                              \
    do {                                                                               \
        if (!(cond))                                                                   \
            CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "%s %s", #cond, "Must be True"); \
    } while (0)
