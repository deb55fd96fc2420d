#include "rorezavo/safeformat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Formats into nSize bytes and gives the number of characters the buffer holds.
int SafeFormat(char* lpszBuffer, int nSize, const char* lpszFormat, va_list args)
{
    const int written = vsnprintf(lpszBuffer, static_cast<size_t>(nSize), lpszFormat, args);
    if (written >= 0 && written < nSize)
        return written;
    lpszBuffer[nSize - 1] = '\0';
    // A cut text fills the buffer; a failed one holds whatever the library left before the terminator.
    return written < 0 ? static_cast<int>(strlen(lpszBuffer)) : nSize - 1;
}

} // namespace

int clibSafeSnprintf(char* lpszBuffer, int nSize, const char* lpszFormat, ...)
{
    if (nSize < 1)
        return 0;
    va_list args;
    va_start(args, lpszFormat);
    const int result = SafeFormat(lpszBuffer, nSize, lpszFormat, args);
    va_end(args);
    return result;
}

int clibSafeStrCatf(char* lpszBuffer, int nSize, const char* lpszFormat, ...)
{
    if (nSize < 1)
        return 0;
    const int length = static_cast<int>(strnlen(lpszBuffer, static_cast<size_t>(nSize)));
    if (length >= nSize - 1)
        return 0;
    va_list args;
    va_start(args, lpszFormat);
    const int result = SafeFormat(lpszBuffer + length, nSize - length, lpszFormat, args);
    va_end(args);
    return result;
}
