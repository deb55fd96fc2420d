#pragma once
// The Windows-style functions of the session core over POSIX. They keep the Windows names and calling shape
// (success flags, caller buffers whose size counts the terminator, -1 or null for no handle); several are fixed
// stubs on this platform.

#include "rorezavo/wintypes.h"

#include <cstdint>

// Debug output. Silent unless a routine is installed; the previous routine is returned.
typedef void (*PFN_DEBUGOUTPUT)(const char* lpszText);
void OutputDebugString(LPCSTR lpszText);
PFN_DEBUGOUTPUT SetDebugOutputRoutine(PFN_DEBUGOUTPUT pfnRoutine);

// Pointer checks: true exactly when the pointer is null; the size is not looked at.
BOOL IsBadReadPtr(const void* lp, size_t nSize);
BOOL IsBadWritePtr(void* lp, size_t nSize);

DWORD GetLastError(); // the calling thread's errno
DWORD __GetTickCount(); // whole seconds of processor time; only used to seed the pseudo-random generator

BOOL GetComputerName(LPSTR lpBuffer, LPDWORD lpnSize);
BOOL GetUserName(LPSTR lpBuffer, LPDWORD lpnSize);
BOOL SetEnvironmentVariable(LPCSTR lpName, LPCSTR lpValue); // does nothing
DWORD GetEnvironmentVariable(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize); // never finds anything

// Interlocked counters: one sequentially consistent read-modify-write each; 32-bit wrap-around.
LONG InterlockedCompareExchange(volatile LONG* lpTarget, LONG nExchange, LONG nComparand);
LONG InterlockedExchange(volatile LONG* lpTarget, LONG nValue);
LONG InterlockedExchangeAdd(volatile LONG* lpTarget, LONG nValue);
LONG InterlockedIncrement(volatile LONG* lpTarget);
LONG InterlockedDecrement(volatile LONG* lpTarget);

// Critical sections: recursive mutexes unless created otherwise; every enter needs a matching leave.
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void InitializeCriticalSectionEx(BOOL bRecursive, LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
int DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Shared libraries and the module file name.
HMODULE LoadLibrary(LPCSTR lpszPath);
BOOL FreeLibrary(HMODULE hModule);
void* GetProcAddress(HMODULE hModule, LPCSTR lpszName);
// With a null module: the running executable's full path. With a library: the text of its "_getsoname" export.
// Returns the length of the text in the buffer, 0 on failure.
DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// Wildcard search. The pattern needs a directory part ending in '/'; '*' and '?' match as file names do.
// A handle belongs to one thread at a time.
intptr_t _findfirst(const char* lpszPath, _finddata_t* lpData);
int _findnext(intptr_t hFind, _finddata_t* lpData);
int _findclose(intptr_t hFind);
HANDLE FindFirstFile(LPCSTR lpszPath, LPWIN32_FIND_DATAA lpData); // null (not -1) when nothing matches
BOOL FindNextFile(HANDLE hFind, LPWIN32_FIND_DATAA lpData);
BOOL FindClose(HANDLE hFind);

// Time.
void __GetLocalTime(LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);

// Files and directories.
DWORD GetFileAttributes(LPCSTR lpszPath); // 0 when not found
DWORD SetFileAttributes(LPCSTR lpszPath, DWORD dwAttributes); // does nothing
BOOL CreateDirectory(LPCSTR lpszPath, void* lpSecurityAttributes);
BOOL RemoveDirectory(LPCSTR lpszPath);
BOOL DeleteFile(LPCSTR lpszPath);
// Copies the whole file; true only when every byte reached the target.
BOOL CopyFile(LPCSTR lpszFrom, LPCSTR lpszTo, BOOL bFailIfExists);
long filelength(int fd);

// Text.
int LCMapString(LCID nLocale, DWORD dwFlags, LPCSTR lpSrc, int nSrc, LPSTR lpDest, int nDest); // does nothing
char* strupr(char* s);
char* strlwr(char* s);
char* strrev(char* s); // swaps the case of ASCII letters; it does not reverse the order
char* strinc(const char* p); // next character, stepping over a double-byte character

// COM start-up: no-ops.
HRESULT CoInitializeEx(void* lpReserved, DWORD dwCoInit);
HRESULT CoInitialize(void* lpReserved);
void CoUninitialize();
