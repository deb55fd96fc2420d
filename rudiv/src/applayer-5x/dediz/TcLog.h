#pragma once
// One line of the trading model into the process log, at the level given, when that level is on.

#include "SessionManager/XLog.h"

#define TCLOG(nLevel, ...)                                                                                         \
    do {                                                                                                           \
        if (g_globallog.GetLogLevel() >= (nLevel)) {                                                               \
            char szTcLogPrefix[128];                                                                               \
            g_globallog.GetPreMsg((nLevel), -1, __LINE__, __FILE__, szTcLogPrefix, sizeof szTcLogPrefix);          \
            g_globallog.LogCore((nLevel), szTcLogPrefix, __VA_ARGS__);                                             \
        }                                                                                                          \
    } while (0)
