/*
 * Cleans and converts texts, nearly always in place. The trimming functions hand small character
 * tests to TrimEnds or KeepOnly, which do the moving; their results cannot grow, so they ask for
 * no buffer size. Unix2Dos can lengthen its text and therefore needs one. FormatStrToWidth is the
 * one that writes to a separate output.
 */
#include "rorezavo/texttrim.h"

#include <cctype>
#include <cstring>

namespace {

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

bool IsSpace(char ch)
{
    return ch == ' ';
}

bool IsBlankOrZero(char ch)
{
    return IsBlank(ch) || ch == '0';
}

// Drops leading characters that satisfy `lead` and trailing ones that satisfy `trail`.
template <typename Lead, typename Trail>
char* TrimEnds(char* lpszText, Lead lead, Trail trail)
{
    if (!lpszText)
        return nullptr;
    const char* start = lpszText;
    while (*start && lead(*start))
        ++start;
    // The length is measured after the leading part is skipped, so a text of nothing but dropped
    // characters has length 0 here and ends up empty.
    size_t length = strlen(start);
    while (length > 0 && trail(start[length - 1]))
        --length;
    memmove(lpszText, start, length);
    lpszText[length] = '\0';
    return lpszText;
}

// Keeps only the characters that satisfy `keep`.
template <typename Keep>
char* KeepOnly(char* lpszText, Keep keep)
{
    if (!lpszText)
        return nullptr;
    char* out = lpszText;
    // The write position never passes the read position, so no unread character is overwritten.
    for (const char* in = lpszText; *in; ++in)
        if (keep(*in))
            *out++ = *in;
    *out = '\0';
    return lpszText;
}

} // namespace

char* AllTrimBlank(char* lpszText)
{
    return TrimEnds(lpszText, IsBlank, IsBlank);
}

char* AllTrimStr(char* lpszText)
{
    return TrimEnds(lpszText, IsSpace, IsSpace);
}

char* AllTrimSpace(char* lpszText)
{
    return AllTrimStr(lpszText);
}

char* AllTrimBlankAndZero(char* lpszText)
{
    // Zeros go at the front only, as trailing ones belong to the value: " 00120 " becomes "120". A
    // text of zeros alone becomes empty.
    return TrimEnds(lpszText, IsBlankOrZero, IsBlank);
}

char* TrimSpace(char* lpszText)
{
    return KeepOnly(lpszText, [](char ch) { return !IsSpace(ch); });
}

char* TrimBlank(char* lpszText)
{
    return KeepOnly(lpszText, [](char ch) { return !IsBlank(ch); });
}

char* TrimNonAlpla(char* lpszText)
{
    return KeepOnly(lpszText, [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    });
}

char* TrimNonEnglish(char* lpszText)
{
    return KeepOnly(lpszText, [](char ch) {
        const auto code = static_cast<unsigned char>(ch);
        return code >= 32 && code <= 126;
    });
}

char* TrimExclude(char* lpszText, const char* lpszSet)
{
    if (!lpszSet || !*lpszSet)
        return lpszText;
    return KeepOnly(lpszText, [lpszSet](char ch) { return strchr(lpszSet, ch) == nullptr; });
}

char* TrimComment(char* lpszText, const char* lpszMarker)
{
    if (!lpszText || !lpszMarker || !*lpszMarker)
        return lpszText;
    const size_t markerLength = strlen(lpszMarker);
    char* found = lpszText;
    while ((found = strstr(found, lpszMarker)) != nullptr) {
        // A marker counts only at the start of the text or right after "\r\n"; the distance is
        // tested first so that found[-2] stays inside the text.
        const bool lineStart = found == lpszText || (found - lpszText >= 2 && found[-2] == '\r' && found[-1] == '\n');
        if (!lineStart) {
            found += markerLength;
            continue;
        }
        char* lineEnd = strstr(found, "\r\n");
        char* rest = lineEnd ? lineEnd + 2 : found + strlen(found);
        // The next line slides to found, which stays put so that this line is tested too:
        // "#a\r\n#b\r\nc" with the marker "#" shrinks to "c" in two rounds.
        memmove(found, rest, strlen(rest) + 1);
    }
    return lpszText;
}

// Returns the terminator's position, not the start of the text as StrUpperCase does. The
// conversion follows the C locale, and toupper needs the unsigned value for bytes from 0x80 up.
char* strtoupr(char* lpszText)
{
    if (!lpszText)
        return nullptr;
    char* p = lpszText;
    for (; *p; ++p)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return p;
}

char* StrLowerCase(char* lpszText)
{
    for (char* p = lpszText; p && *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    return lpszText;
}

char* StrUpperCase(char* lpszText)
{
    for (char* p = lpszText; p && *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    return lpszText;
}

char* Unix2Dos(char* lpszBuffer, int nSize)
{
    if (!lpszBuffer || nSize < 1)
        return lpszBuffer;
    const int length = static_cast<int>(strnlen(lpszBuffer, static_cast<size_t>(nSize)));
    // No terminator was found within the buffer, so the content is left alone.
    if (length >= nSize)
        return lpszBuffer;
    // Rebuild from the end of the text towards the end of the buffer, then move the result to the front.
    int write = nSize - 1; // the terminator's place
    lpszBuffer[write] = '\0';
    int read = length - 1;
    for (; read >= 0; --read) {
        const char ch = lpszBuffer[read];
        const bool bareLineFeed = ch == '\n' && (read == 0 || lpszBuffer[read - 1] != '\r');
        const int needed = bareLineFeed ? 2 : 1;
        // The converted tail must stay clear of the part not yet read.
        if (write - needed < read)
            break;
        lpszBuffer[--write] = ch;
        if (bareLineFeed)
            lpszBuffer[--write] = '\r';
    }
    // Characters 0..read did not fit converted and stay as they are, right before the converted tail.
    const int head = read + 1;
    memmove(lpszBuffer + head, lpszBuffer + write, static_cast<size_t>(nSize - write));
    return lpszBuffer;
}

char* FormatStrToWidth(char* lpszOutput, const char* lpszText, int nWidth)
{
    if (!lpszOutput)
        return nullptr;
    // nWidth counts the terminator: with 6, "42" gets 5 - 2 = 3 zeros and becomes "00042", while
    // "1234567" is cut to "12345". A width of 1 or less gives an empty text.
    const int width = nWidth > 1 ? nWidth - 1 : 0;
    const int length = lpszText ? static_cast<int>(strlen(lpszText)) : 0;
    const int padding = length < width ? width - length : 0;
    memset(lpszOutput, '0', static_cast<size_t>(padding));
    memcpy(lpszOutput + padding, lpszText ? lpszText : "", static_cast<size_t>(width - padding));
    lpszOutput[width] = '\0';
    return lpszOutput;
}
