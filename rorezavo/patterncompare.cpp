#include "rorezavo/patterncompare.h"

#include <cstring>

bool PatternCompare(const char* lpszText, const char* lpszPattern)
{
    if (!lpszPattern || strcmp(lpszPattern, "*") == 0)
        return true;
    const char* text = lpszText ? lpszText : "";
    const char* pattern = lpszPattern;
    const char* starPattern = nullptr; // the pattern after the last '*'
    const char* restart = nullptr;     // where the text resumes after a mismatch
    for (;;) {
        bool starStep = false;
        if (*pattern == '*') {
            starPattern = pattern + 1;
            restart = text;
            starStep = true;
        } else if (*pattern == '?') {
            if (!*text)
                return false;
            ++pattern;
            ++text;
            continue;
        } else if (*pattern == '\0') {
            if (!*text)
                return true;
        } else {
            if (!*text)
                return false;
            if (*text == *pattern) {
                ++text;
                ++pattern;
                continue;
            }
        }
        // A mismatch, or a '*' just met: resume from the remembered '*'.
        if (!starStep && !starPattern)
            return false;
        pattern = starPattern;
        while (*pattern == '*' || *pattern == '?') {
            if (*pattern == '?') {
                if (!*restart)
                    return false;
                ++restart;
            }
            ++pattern;
        }
        if (!*pattern)
            return true;
        // The next literal: find it in the text; the walk goes on after it, and a later retry starts past it.
        const char* found = strchr(restart, *pattern);
        if (!found)
            return false;
        restart = found + 1;
        text = restart;
        ++pattern;
    }
}

bool PatternCompareAsFileName(const char* lpszFileName, const char* lpszPattern)
{
    // A name without a dot matches as it is and also as if it ended in '.': "*.*" finds it, and so does its own
    // name, which a directory search for one file or folder relies on.
    if (PatternCompare(lpszFileName, lpszPattern))
        return true;
    if (!lpszFileName || strchr(lpszFileName, '.'))
        return false;
    char name[260];
    const size_t length = strnlen(lpszFileName, sizeof name - 2);
    memcpy(name, lpszFileName, length);
    name[length] = '.';
    name[length + 1] = '\0';
    return PatternCompare(name, lpszPattern);
}
