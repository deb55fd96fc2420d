#pragma once
// Windows-style type names and constants that the session core is written against, given their POSIX meaning.

#include <pthread.h>

#include <cstddef>
#include <cstdint>

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef unsigned long long DWORD_PTR; // an unsigned integer as wide as a pointer
// A UTF-16 unit in the machine's byte order (the platform's wchar_t is 32 bits wide).
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef int32_t LONG; // a signed 32-bit integer, as on Windows (not the platform's 64-bit long)
typedef LONG HRESULT;
typedef DWORD LCID;
typedef DWORD* LPDWORD;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;

typedef void* HANDLE;
typedef void* HMODULE;
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#ifndef MAX_PATH
#define MAX_PATH 260 // path buffers hold 260 bytes, at most 259 characters
#endif

// A file time: signed seconds since 1970-01-01 00:00 UTC (not 100-nanosecond intervals). Local and universal
// file times are the same value.
typedef int64_t FILETIME;
typedef FILETIME* LPFILETIME;

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080

// The critical-section object is the platform mutex itself.
typedef pthread_mutex_t CRITICAL_SECTION;
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

struct _SYSTEMTIME {
    WORD wYear;         // four digits
    WORD wMonth;        // 1 to 12
    WORD wDayOfWeek;    // 0 = Sunday
    WORD wDay;          // 1 to 31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef _SYSTEMTIME SYSTEMTIME;
typedef _SYSTEMTIME* LPSYSTEMTIME;

// One result of the wildcard search `_findfirst`/`_findnext`.
struct _finddata_t {
    uint32_t attrib;     // 16 for a directory, else 0
    int64_t time_create; // status-change time
    int64_t time_access;
    int64_t time_write;  // modification time
    int64_t size;
    char name[MAX_PATH];
};

// One result of `FindFirstFile`/`FindNextFile`.
struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes; // 16 for a directory, 128 for anything else
    char cFileName[MAX_PATH];
    DWORD nFileSizeHigh;    // always 0
    DWORD nFileSizeLow;     // the low 32 bits of the size
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
};
typedef _WIN32_FIND_DATAA WIN32_FIND_DATAA;
typedef _WIN32_FIND_DATAA WIN32_FIND_DATA;
typedef _WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;
typedef _WIN32_FIND_DATAA* LPWIN32_FIND_DATA;
