#pragma once
// Text results of the engine objects' Get (the property-bag interface's convention).

#include <cstdarg>

namespace kiv {

// A text result of Get: copies at most *pnLength bytes of the text without a terminator and stores the count
// copied. Null pointers are skipped.
void CopyTextResult(const char* lpszText, char* lpBuffer, unsigned* pnLength);
// Reads the (char*, unsigned*) pair of a text result from the list and fills it.
void GetTextResult(va_list args, const char* lpszText);

} // namespace kiv
