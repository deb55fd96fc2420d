// Debug output, identity, interlocked counters, critical sections, shared libraries, time, text and COM stubs.

#include "rorezavo/gnu2win.h"

#include "rorezavo/clibdebug.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Atomic, so one thread may install a routine while another prints; the printing side loads it
// once and calls that copy, which cannot turn null between the test and the call.
std::atomic<PFN_DEBUGOUTPUT> g_pfnDebugOutput{nullptr};

// Copies at most nSize-1 characters of the text and terminates; returns the number copied.
size_t CopyCut(char* lpBuffer, size_t nSize, const char* lpszText)
{
    // nSize must be at least 1, since nSize - 1 would wrap at zero; the callers rule that out
    // first. With a size of 4, "abcdef" becomes "abc" and 3 is returned.
    const size_t length = std::min(strlen(lpszText), nSize - 1);
    memcpy(lpBuffer, lpszText, length);
    lpBuffer[length] = '\0';
    return length;
}

} // namespace

void OutputDebugString(LPCSTR lpszText)
{
    // Silent by default: the debug output goes only where a routine was set for it.
    if (const PFN_DEBUGOUTPUT routine = g_pfnDebugOutput.load(); routine && lpszText)
        routine(lpszText);
}

PFN_DEBUGOUTPUT SetDebugOutputRoutine(PFN_DEBUGOUTPUT pfnRoutine)
{
    // The swap and the return of the old routine are one step, so a caller can put back exactly
    // what it replaced.
    return g_pfnDebugOutput.exchange(pfnRoutine);
}

BOOL IsBadReadPtr(const void* lp, size_t)
{
    return lp == nullptr;
}

BOOL IsBadWritePtr(void* lp, size_t)
{
    return lp == nullptr;
}

DWORD GetLastError()
{
    // Later library calls may overwrite errno, so read it directly after the call that failed.
    return static_cast<DWORD>(errno);
}

DWORD __GetTickCount()
{
    // POSIX fixes clock() at a million units a second: 2500000 units give 2. Time spent sleeping
    // does not count.
    return static_cast<DWORD>(clock() / 1000000);
}

BOOL GetComputerName(LPSTR lpBuffer, LPDWORD lpnSize)
{
    // The size is required but the buffer is not: a null buffer or a size of 0 still gets the
    // length of the name.
    if (!lpnSize)
        return FALSE;
    char host[MAX_PATH] = {};
    // The last byte stays out of the call and is already zero, because a name that was cut may
    // come back without a terminator.
    gethostname(host, sizeof host - 1);
    if (lpBuffer && *lpnSize > 0)
        CopyCut(lpBuffer, *lpnSize, host);
    *lpnSize = static_cast<DWORD>(strlen(host));
    // The size now holds the length of the whole name without its terminator, even when the copy
    // was cut: "workstation" into 5 bytes gives "work" and 11.
    return TRUE;
}

// The password database first: the login name needs a terminal, which a desktop session does not have, and
// "root" would then stand for an ordinary user.
BOOL GetUserName(LPSTR lpBuffer, LPDWORD lpnSize)
{
    if (!lpBuffer || !lpnSize)
        return FALSE;
    std::string name;
    // sysconf gives -1 when the system sets no limit; the buffer then falls back to 16384 bytes.
    long bufSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(bufSize > 0 ? static_cast<size_t>(bufSize) : 16384);
    passwd pw{};
    // getpwuid_r also returns 0 when the user has no entry, and only a null result pointer shows
    // that. The entry's strings lie in buf, so the name is copied out while buf lives.
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        name = found->pw_name;
    char login[MAX_PATH] = {};
    if (name.empty() && getlogin_r(login, sizeof login) == 0)
        name = login;
    // Reached only when both the password entry and the login name gave nothing. Unlike
    // GetComputerName, the size returned below is the number of characters actually copied.
    if (name.empty())
        name = "root";
    *lpnSize = *lpnSize > 0 ? static_cast<DWORD>(CopyCut(lpBuffer, *lpnSize, name.c_str())) : 0;
    return TRUE;
}

BOOL SetEnvironmentVariable(LPCSTR, LPCSTR)
{
    // Claims success although nothing is stored; GetEnvironmentVariable will not find the value
    // afterwards.
    return TRUE;
}

DWORD GetEnvironmentVariable(LPCSTR, LPSTR lpBuffer, DWORD nSize)
{
    // A caller that ignores the result then reads an empty string instead of old buffer contents.
    if (lpBuffer && nSize != 0)
        lpBuffer[0] = '\0';
    return 0;
}

LONG InterlockedCompareExchange(volatile LONG* lpTarget, LONG nExchange, LONG nComparand)
{
    // On a mismatch the builtin writes the value it found into nComparand; on a match nComparand
    // already equals the old value. Target 5 with comparand 3 stays 5 and returns 5.
    __atomic_compare_exchange_n(lpTarget, &nComparand, nExchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return nComparand; // the old value, whether or not it was replaced
}

LONG InterlockedExchange(volatile LONG* lpTarget, LONG nValue)
{
    return __atomic_exchange_n(lpTarget, nValue, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchangeAdd(volatile LONG* lpTarget, LONG nValue)
{
    // Returns the value before the addition, whereas the increment and decrement below return the
    // value after it.
    return __atomic_fetch_add(lpTarget, nValue, __ATOMIC_SEQ_CST);
}

LONG InterlockedIncrement(volatile LONG* lpTarget)
{
    return __atomic_add_fetch(lpTarget, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(volatile LONG* lpTarget)
{
    // As the new value comes from the same atomic step, exactly one of several threads counting
    // down sees it reach 0.
    return __atomic_sub_fetch(lpTarget, 1, __ATOMIC_SEQ_CST);
}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    InitializeCriticalSectionEx(TRUE, lpCriticalSection);
}

void InitializeCriticalSectionEx(BOOL bRecursive, LPCRITICAL_SECTION lpCriticalSection)
{
    // The attributes matter only while the mutex is being initialised, so they can be destroyed
    // straight afterwards. Without bRecursive the mutex has the default type, and a thread must
    // not enter it again while holding it.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    if (bRecursive && 0 != pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE))
        clibReportVerify(__FILE__, __LINE__, "0==pthread_mutexattr_settype(&attr,PTHREAD_MUTEX_RECURSIVE)");
    pthread_mutex_init(lpCriticalSection, &attr);
    pthread_mutexattr_destroy(&attr);
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    // There is no result to return, so a failure shows only through clibReportVerify.
    if (0 != pthread_mutex_lock(lpCriticalSection))
        clibReportVerify(__FILE__, __LINE__, "0==pthread_mutex_lock(lpCriticalSection)");
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (0 != pthread_mutex_unlock(lpCriticalSection))
        clibReportVerify(__FILE__, __LINE__, "0==pthread_mutex_unlock(lpCriticalSection)");
}

int DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    // Returns the pthread code, so 0 is success, unlike the BOOL functions here. Nobody may hold
    // the mutex at this point.
    return pthread_mutex_destroy(lpCriticalSection);
}

HMODULE LoadLibrary(LPCSTR lpszPath)
{
    // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here and
    // not at its first call.
    void* handle = dlopen(lpszPath, RTLD_NOW);
    if (!handle) {
        // dlerror forgets its message once read, so it is fetched a single time and kept for the
        // print.
        const char* error = dlerror();
        printf("\r\ndlopen failed: %s %s\r\n", lpszPath ? lpszPath : "", error ? error : "");
        fflush(stdout);
    }
    return handle;
}

BOOL FreeLibrary(HMODULE hModule)
{
    // dlclose returns 0 on success, which the comparison turns into TRUE.
    return hModule && dlclose(hModule) == 0;
}

void* GetProcAddress(HMODULE hModule, LPCSTR lpszName)
{
    // On Linux a null handle makes dlsym search the whole program, so a failed LoadLibrary must be
    // stopped here.
    return hModule ? dlsym(hModule, lpszName) : nullptr;
}

DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    if (!lpFilename || nSize == 0)
        return 0;
    // Leaves an empty string for the failure returns below.
    lpFilename[0] = '\0';
    if (!hModule) {
        // readlink writes no terminator; one is added below, where the length is known to be less
        // than nSize.
        const ssize_t length = readlink("/proc/self/exe", lpFilename, nSize);
        // A result that fills the whole buffer may have been cut: no room is left to tell.
        if (length < 0 || static_cast<DWORD>(length) >= nSize) {
            clibReportVerify(__FILE__, __LINE__, "_NSGetExecutablePath(lpFilename,&nSize)==0");
            lpFilename[0] = '\0';
            return 0;
        }
        lpFilename[length] = '\0';
        return static_cast<DWORD>(length);
    }
    using GetSoName = const char* (*)();
    // Looks up a function taking no arguments and returning text. A module without that export, or
    // one returning null, gives 0 and an empty string.
    const auto getSoName = reinterpret_cast<GetSoName>(dlsym(hModule, "_getsoname"));
    const char* text = getSoName ? getSoName() : nullptr;
    if (!text)
        return 0;
    return static_cast<DWORD>(CopyCut(lpFilename, nSize, text));
}

void __GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    tm local{};
    // The _r form fills the local structure, so threads do not share a static result.
    localtime_r(&seconds, &local);
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    lpSystemTime->wYear = static_cast<WORD>(local.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(local.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(local.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(local.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(local.tm_sec);
    // Whole milliseconds, rounded down: 123456 microseconds give 123.
    lpSystemTime->wMilliseconds = static_cast<WORD>(now.tv_usec / 1000);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime)
{
    tm local{};
    // Reverses the offsets of __GetLocalTime. The weekday and the milliseconds are not carried
    // over, as the result is mktime's count of whole seconds.
    local.tm_year = lpSystemTime->wYear - 1900;
    local.tm_mon = lpSystemTime->wMonth - 1;
    local.tm_mday = lpSystemTime->wDay;
    local.tm_hour = lpSystemTime->wHour;
    local.tm_min = lpSystemTime->wMinute;
    local.tm_sec = lpSystemTime->wSecond;
    local.tm_isdst = 0;
    *lpFileTime = static_cast<FILETIME>(mktime(&local));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime)
{
    *lpFileTime = *lpLocalFileTime;
    return TRUE;
}

int LCMapString(LCID, DWORD, LPCSTR, int, LPSTR, int)
{
    // 0 is the failure result of the Windows function, and the destination is left untouched.
    return 0;
}

char* strupr(char* s)
{
    // Works in place and changes only ASCII letters, whatever the locale; a null pointer is simply
    // returned.
    for (char* p = s; p && *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    return s;
}

char* strlwr(char* s)
{
    for (char* p = s; p && *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    return s;
}

char* strrev(char* s)
{
    // "aB1" becomes "Ab1", and a second call restores the text.
    for (char* p = s; p && *p; ++p) {
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
        else if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    }
    return s;
}

char* strinc(const char* p)
{
    if (!p)
        return nullptr;
    // The test of p[1] keeps a lead byte at the very end of the text from carrying the pointer
    // over the terminator. The caller must stop at the terminator itself, since from there the
    // step is still 1.
    const bool doubleByte = static_cast<unsigned char>(p[0]) >= 0xA0 && p[1] != '\0';
    return const_cast<char*>(p + (doubleByte ? 2 : 1));
}

HRESULT CoInitializeEx(void*, DWORD)
{
    return 0;
}

HRESULT CoInitialize(void*)
{
    return 0;
}

void CoUninitialize()
{
}
