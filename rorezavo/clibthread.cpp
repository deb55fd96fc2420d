/*
 * Thin wrappers that give POSIX threads, signal installation and process exit a Windows-style
 * calling form. Errors from the system calls are folded into the return value, so nothing is
 * reported or kept here.
 */
#include "rorezavo/clibthread.h"

#include <csignal>
#include <cstdlib>

pthread_t clibCreateThread(CLIB_THREAD_ROUTINE lpEntry, void* lpArgument, pthread_t* lpThread)
{
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, lpEntry, lpArgument) != 0)
        return 0;
    // The out parameter is optional, and it stays untouched when creation fails.
    if (lpThread)
        *lpThread = thread;
    return thread;
}

pthread_t clibCreateThreadUseAPI(CLIB_THREAD_ROUTINE lpEntry, void* lpArgument, pthread_t* lpThread)
{
    return clibCreateThread(lpEntry, lpArgument, lpThread);
}

pthread_t clibGetThreadId()
{
    return pthread_self();
}

bool clibJoinThread(pthread_t hThread, void** lpResult)
{
    return pthread_join(hThread, lpResult) == 0;
}

void clibExitThread(void* lpResult)
{
    pthread_exit(lpResult);
}

int clibTryJoinThread(pthread_t, void*)
{
    return 0;
}

int clibTerminateThread(pthread_t, void*)
{
    return 0;
}

CLIB_SIGNAL_ROUTINE SetSignalRoutine(int nSignal, CLIB_SIGNAL_ROUTINE pfnHandler)
{
    if (nSignal == 0)
        return nullptr;
    struct sigaction action{};
    struct sigaction previous{};
    action.sa_handler = pfnHandler;
    sigemptyset(&action.sa_mask);
    // An alarm is meant to interrupt a blocking call.
    action.sa_flags = nSignal == SIGALRM ? 0 : SA_RESTART;
    if (sigaction(nSignal, &action, &previous) != 0)
        return SIG_ERR;
    // SIG_DFL is itself a null pointer, so null here can also mean that the default action was in
    // force.
    return previous.sa_handler;
}

void clibExitProcess()
{
    // exit runs the exit handlers and static destructors while other threads may still be running.
    exit(0);
}
