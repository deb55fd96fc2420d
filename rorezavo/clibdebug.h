#pragma once
// Reports of failed checks, the debug trace, the dump file, the debug-break flag and the swap directory.
// None of them stops or fails the caller: callers test a condition themselves, report it when it is false and go on.

#include <pthread.h>

#define CLIB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// "FILE:%s LINE:%d EXCEPTION: %s", traced with the calling thread; returns.
void clibReportVerify(const char* lpszFile, int nLine, const char* lpszCondition);
void clibReportAssert(const char* lpszFile, int nLine, const char* lpszCondition);
void clibReportFixMe(const char* lpszFile, int nLine, const char* lpszNote);

bool clibIsValidAddress(const void* lp, unsigned int nSize, bool bWritable = true); // true exactly when not null

void clibTrace(const char* lpszFormat, ...) CLIB_PRINTF(1, 2);
void clibTraceMemory(const void* lpData, int nSize, const char* lpszFormat, ...) CLIB_PRINTF(3, 4);

// A format beginning with "open:" (any case) selects the dump file; any other format appends its text to the dump
// file, or to "RoreZAVO.log" in the swap directory when none was selected; a null format appends the first
// argument, a text, as it is. The file is opened for each call, never through a link and never truncated.
void clibDump(const char* lpszFormat, ...);
// Appends a title line and a hexadecimal dump of the bytes; does nothing unless memory dumps were switched on.
void clibDumpMemory(const void* lpData, int nSize, const char* lpszFormat, ...) CLIB_PRINTF(3, 4);
// The explicit debug switch of memory dumps (off at start), so that memory contents reach a file only on purpose.
void clibSetMemoryDump(bool bEnable);
bool clibIsMemoryDumpEnabled();
// Opens a file for a dump of raw memory, truncated, for writing: -1 unless memory dumps are switched on or when it
// cannot be opened. A relative name is taken in the swap directory; a link in the final place is not followed; a
// new file, or one of ours, is readable by this user alone. The caller closes the descriptor.
int clibCreateMemoryDump(const char* lpszPath);

void SetDebugBreak(bool bBreak);
int CatchDebugBreak(); // 0 when the flag was clear; otherwise ends the process with status 0

// The swap directory is used as a prefix and carries its own trailing '/'. Set it once at start-up, before other
// threads read it. Until then it is a private folder of the user (created with mode 0700 when first asked for).
void clibSetSwapDir(const char* lpszDir);
const char* clibGetSwapDir();
