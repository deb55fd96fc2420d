#pragma once
// printf-style output with the truncation contract of the Windows runtime: a bounded write that does not fit
// (its terminator included) gives -1, and the buffer holds what fit, not necessarily terminated. Buffer output
// goes through the family's own engine: strings and characters are written by it, other conversions are handed
// to the platform one at a time. "%n" is refused (-1) everywhere in the family.

#include <cstdarg>
#include <cstddef>

int t_printf(const char* lpszFormat, ...);
int t_vprintf(const char* lpszFormat, va_list args);
int t_sprintf(char* lpszBuffer, const char* lpszFormat, ...);
int t_vsprintf(char* lpszBuffer, const char* lpszFormat, va_list args);
int t_snprintf(char* lpszBuffer, size_t nSize, const char* lpszFormat, ...);
int t_vsnprintf(char* lpszBuffer, size_t nSize, const char* lpszFormat, va_list args);

// The engine: the number of characters written without the terminator, or -1.
int t_vformat(char* lpszOutput, int nCapacity, const char* lpszFormat, va_list args);
