/*
 * Replaces a pattern or a single byte, either in place or in a new heap text. Both pattern forms
 * turn a null replacement into an empty one before they ask NothingToReplace, which compares it
 * with strcmp. They then walk the text with strstr and resume right behind the occurrence just
 * handled. The single-byte forms keep the length, so they need no room check.
 */
#include "rorezavo/textreplace.h"

#include "rorezavo/clibdebug.h"

#include <cstdlib>
#include <cstring>

namespace {

// Nothing to replace: no text, no pattern (an empty pattern would match everywhere, without end), a pattern that
// cannot fit, or a replacement that changes nothing.
bool NothingToReplace(const char* lpszText, const char* lpszPattern, const char* lpszReplacement)
{
    if (!lpszText || !*lpszText || !lpszPattern || !*lpszPattern)
        return true;
    return strlen(lpszPattern) > strlen(lpszText) || strcmp(lpszPattern, lpszReplacement) == 0;
}

} // namespace

bool ReplaceString(char* lpszText, unsigned int nSize, const char* lpszPattern, const char* lpszReplacement)
{
    if (!lpszReplacement)
        lpszReplacement = "";
    if (NothingToReplace(lpszText, lpszPattern, lpszReplacement))
        return true;
    const size_t patternLength = strlen(lpszPattern);
    const size_t replacementLength = strlen(lpszReplacement);
    size_t length = strlen(lpszText);
    char* found = lpszText;
    while ((found = strstr(found, lpszPattern)) != nullptr) {
        const size_t newLength = length - patternLength + replacementLength;
        // The terminator needs a place too: replacing "X" by "123" in "aXb" gives 3 - 1 + 3 = 5
        // characters, which a buffer of 5 bytes refuses and one of 6 takes.
        if (newLength >= nSize)
            return false;
        char* tail = found + patternLength;
        // The tail moves first, with its terminator, because a longer replacement would overwrite
        // its beginning.
        memmove(found + replacementLength, tail, strlen(tail) + 1);
        memcpy(found, lpszReplacement, replacementLength);
        found += replacementLength;
        length = newLength;
    }
    return true;
}

void ReplaceString(char* lpBuffer, unsigned int nLength, char chFrom, char chTo)
{
    for (unsigned int i = 0; lpBuffer && i < nLength; ++i)
        if (lpBuffer[i] == chFrom)
            lpBuffer[i] = chTo;
}

char* ReplaceStringEx(const char* lpszText, const char* lpszPattern, const char* lpszReplacement)
{
    if (!lpszReplacement)
        lpszReplacement = "";
    // An unchanged text is still copied, so the caller frees the result in either case.
    if (NothingToReplace(lpszText, lpszPattern, lpszReplacement))
        return strdup(lpszText ? lpszText : "");
    const size_t patternLength = strlen(lpszPattern);
    const size_t replacementLength = strlen(lpszReplacement);
    // Room for ten replacements at a time. The 1 keeps the step above zero for an empty
    // replacement.
    const size_t growth = 10 * replacementLength + 1;
    const size_t textLength = strlen(lpszText);
    size_t room = textLength + growth;
    char* result = static_cast<char*>(malloc(room));
    if (!result) {
        clibReportVerify(__FILE__, __LINE__, "lpszTempBuffer!=NULL");
        return nullptr;
    }
    size_t used = 0;
    const char* rest = lpszText;
    for (const char* found; (found = strstr(rest, lpszPattern)) != nullptr; rest = found + patternLength) {
        const size_t before = static_cast<size_t>(found - rest);
        // Room for the text before, the replacement, and whatever may still follow.
        const size_t after = textLength - static_cast<size_t>(found + patternLength - lpszText);
        // Equality is too little, since the terminator comes on top. Counting the whole remaining
        // text here is what lets the final copy go without a check.
        while (used + before + replacementLength + after >= room) {
            room += growth;
            char* larger = static_cast<char*>(realloc(result, room));
            if (!larger) {
                // A failed realloc leaves the old block allocated, so it is released here.
                free(result);
                clibReportVerify(__FILE__, __LINE__, "lpszTempBuffer!=NULL");
                return nullptr;
            }
            result = larger;
        }
        memcpy(result + used, rest, before);
        memcpy(result + used + before, lpszReplacement, replacementLength);
        used += before + replacementLength;
    }
    memcpy(result + used, rest, strlen(rest) + 1);
    return result;
}

char* ReplaceStringEx(char* lpszText, char chFrom, char chTo)
{
    for (char* p = lpszText; p && *p; ++p)
        if (*p == chFrom)
            *p = chTo;
    return lpszText;
}
