#pragma once
// Threads, signal handlers and the process end, beside the Windows-style functions.

#include <pthread.h>

typedef void* (*CLIB_THREAD_ROUTINE)(void* lpArgument);
typedef void (*CLIB_SIGNAL_ROUTINE)(int nSignal);

// Start a thread with default attributes; store it in *lpThread and return it, or return 0 on failure.
pthread_t clibCreateThread(CLIB_THREAD_ROUTINE lpEntry, void* lpArgument, pthread_t* lpThread);
pthread_t clibCreateThreadUseAPI(CLIB_THREAD_ROUTINE lpEntry, void* lpArgument, pthread_t* lpThread);
pthread_t clibGetThreadId();
bool clibJoinThread(pthread_t hThread, void** lpResult);
[[noreturn]] void clibExitThread(void* lpResult);
// A thread cannot be joined without waiting or killed from outside here: both do nothing.
int clibTryJoinThread(pthread_t hThread, void* lpArgument);
int clibTerminateThread(pthread_t hThread, void* lpArgument);

// Installs the handler (empty mask; interrupted calls restart except for SIGALRM). Returns the previous handler,
// SIG_ERR when refused, and null without installing anything for signal 0.
CLIB_SIGNAL_ROUTINE SetSignalRoutine(int nSignal, CLIB_SIGNAL_ROUTINE pfnHandler);

[[noreturn]] void clibExitProcess(); // exit status 0
