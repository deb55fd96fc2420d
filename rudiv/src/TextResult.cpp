/*
 * Copies a text result into a caller's buffer, the va_list entry reading its two pointers and
 * delegating to the plain one.
 */
#include "rudiv/src/TextResult.h"

#include <cstring>

namespace kiv {

void CopyTextResult(const char* lpszText, char* lpBuffer, unsigned* pnLength)
{
    if (!pnLength)
        return;
    if (!lpBuffer || !lpszText) {
        *pnLength = 0;
        return;
    }
    const size_t nText = strlen(lpszText);
    // The length is capacity going in and count coming out: 10 bytes into 4 give 4.
    const unsigned nCopy = nText < *pnLength ? static_cast<unsigned>(nText) : *pnLength;
    memcpy(lpBuffer, lpszText, nCopy);
    *pnLength = nCopy;
}

void GetTextResult(va_list args, const char* lpszText)
{
    char* lpBuffer = va_arg(args, char*);
    unsigned* pnLength = va_arg(args, unsigned*);
    CopyTextResult(lpszText, lpBuffer, pnLength);
}

} // namespace kiv
