/*
 * Finds patterns and characters in terminated texts and in data of a given length. The searches
 * with a start position get their pointer from From, where null stands for a bad start. IndexOf
 * then turns the match into a position counted from the beginning of the text, not from the start,
 * and null into -1. The length-limited searches return pointers instead.
 */
#include "rorezavo/textsearch.h"

#include <strings.h>

#include <cstring>

namespace {

// The text from nStart on, or null when the start lies outside the text.
const char* From(const char* lpszText, int nStart)
{
    // A start equal to the length is allowed and leaves an empty rest, in which an empty pattern
    // is still found.
    if (!lpszText || nStart < 0 || static_cast<size_t>(nStart) > strlen(lpszText))
        return nullptr;
    return lpszText + nStart;
}

int IndexOf(const char* lpszText, const char* lpFound)
{
    return lpFound ? static_cast<int>(lpFound - lpszText) : -1;
}

} // namespace

int FindString(const char* lpszText, const char* lpszPattern, int nStart)
{
    const char* start = From(lpszText, nStart);
    return start && lpszPattern ? IndexOf(lpszText, strstr(start, lpszPattern)) : -1;
}

int ReverseFindString(const char* lpszText, const char* lpszPattern)
{
    if (!lpszText || !lpszPattern)
        return -1;
    const char* last = nullptr;
    // Moving on by one byte is what admits overlaps: "aa" in "aaa" is last found at 1. An empty
    // pattern also matches at the terminator, where the search has to stop.
    for (const char* found = strstr(lpszText, lpszPattern); found; found = *found ? strstr(found + 1, lpszPattern) : nullptr)
        last = found;
    return IndexOf(lpszText, last);
}

int FindChar(const char* lpszText, char ch, int nStart)
{
    const char* start = From(lpszText, nStart);
    // A 0 character is refused because strchr would find the terminator.
    return start && ch ? IndexOf(lpszText, strchr(start, ch)) : -1;
}

int ReverseFindChar(const char* lpszText, char ch)
{
    return lpszText && ch ? IndexOf(lpszText, strrchr(lpszText, ch)) : -1;
}

int FindCharOneOf(const char* lpszText, const char* lpszSet, int nStart)
{
    const char* start = From(lpszText, nStart);
    if (!start || !lpszSet)
        return -1;
    // Without a match strcspn gives the full length, so found points at the terminator.
    const char* found = start + strcspn(start, lpszSet);
    return *found ? IndexOf(lpszText, found) : -1;
}

char* strnstr(const char* lpData, unsigned long nLength, const char* lpszPattern)
{
    if (!lpData || !lpszPattern)
        return nullptr;
    const size_t patternLength = strlen(lpszPattern);
    if (patternLength > nLength)
        return nullptr;
    if (patternLength == 0)
        return const_cast<char*>(lpData);
    return static_cast<char*>(memmem(lpData, nLength, lpszPattern, patternLength));
}

char* strnistr(const char* lpData, unsigned long nLength, const char* lpszPattern)
{
    if (!lpData || !lpszPattern)
        return nullptr;
    const size_t patternLength = strlen(lpszPattern);
    if (patternLength > nLength)
        return nullptr;
    for (size_t at = 0; at + patternLength <= nLength; ++at)
        if (strncasecmp(lpData + at, lpszPattern, patternLength) == 0)
            return const_cast<char*>(lpData + at);
    return nullptr;
}

char* strnchr(const char* lpData, unsigned long nLength, char ch)
{
    return lpData ? static_cast<char*>(const_cast<void*>(memchr(lpData, ch, nLength))) : nullptr;
}
