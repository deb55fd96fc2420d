/*
 * Thin wrappers over malloc and free that take int sizes and turn a zero or negative one into
 * null, before the cast to size_t could make it huge.
 */
#include "clibmisc/misc.h"

#include "rorezavo/clibdebug.h"

#include <cstdlib>
#include <cstring>

void* clibMalloc(int nSize)
{
    return nSize < 1 ? nullptr : malloc(static_cast<size_t>(nSize));
}

int clibInternalFree(void* lp)
{
    if (lp)
        free(lp);
    return 0;
}

void* DupBuffer(const void* lp, int nLength)
{
    if (nLength < 1)
        return nullptr;
    void* lpTarget = malloc(static_cast<size_t>(nLength));
    if (!lpTarget) {
        clibReportVerify(__FILE__, __LINE__, "lpTarget!=NULL");
        return nullptr;
    }
    memcpy(lpTarget, lp, static_cast<size_t>(nLength));
    return lpTarget;
}

char* DupString(const char* lpsz)
{
    const char* text = lpsz ? lpsz : "";
    const size_t length = strlen(text);
    // The extra byte is for the terminator, which the memcpy below takes along: "abc" needs 4
    // bytes, a null text 1.
    char* lpszTarget = static_cast<char*>(malloc(length + 1));
    if (!lpszTarget) {
        clibReportVerify(__FILE__, __LINE__, "lpszTarget!=NULL");
        return nullptr;
    }
    memcpy(lpszTarget, text, length + 1);
    return lpszTarget;
}
