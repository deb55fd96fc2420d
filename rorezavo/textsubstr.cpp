/*
 * Cuts a part out of a text, into another buffer or in place. All forms end in CopyPart, which
 * clamps the range, moves the bytes and terminates them; the in-place forms pass the text as its
 * own output. The right-hand forms first have RightStart count back from the end.
 */
#include "rorezavo/textsubstr.h"

#include <cstring>

namespace {

// The part [start, start+count) of a text of the given length, clamped to it; a negative count means the rest.
void Clamp(int nLength, int nStart, int nCount, int& start, int& count)
{
    // With a length of 5, start 3 and count 9 give the two characters from 3 on, while start 7 or
    // -1 becomes 5 and leaves nothing. Comparing with nLength - start avoids a sum that could
    // overflow.
    start = nStart < 0 || nStart > nLength ? nLength : nStart;
    count = nCount < 0 || nCount > nLength - start ? nLength - start : nCount;
}

char* CopyPart(const char* lpszText, int nStart, int nCount, char* lpszOutput)
{
    if (!lpszOutput)
        return nullptr;
    const int length = lpszText ? static_cast<int>(strlen(lpszText)) : 0;
    int start = 0;
    int count = 0;
    Clamp(length, nStart, nCount, start, count);
    // memmove: the in-place forms pass the text itself as the output.
    if (count > 0)
        memmove(lpszOutput, lpszText + start, static_cast<size_t>(count));
    lpszOutput[count] = '\0';
    return lpszOutput;
}

int RightStart(const char* lpszText, int nCount, int& count)
{
    const int length = lpszText ? static_cast<int>(strlen(lpszText)) : 0;
    // A negative count has to become 0 here, as Clamp would read it as the whole rest.
    count = nCount < 0 ? 0 : (nCount > length ? length : nCount);
    return length - count;
}

} // namespace

char* GetMidString(const char* lpszText, int nStart, int nCount, char* lpszOutput)
{
    return CopyPart(lpszText, nStart, nCount, lpszOutput);
}

char* GetLeftString(const char* lpszText, int nCount, char* lpszOutput)
{
    return CopyPart(lpszText, 0, nCount, lpszOutput);
}

char* GetRightString(const char* lpszText, int nCount, char* lpszOutput)
{
    int count = 0;
    const int start = RightStart(lpszText, nCount, count);
    return CopyPart(lpszText, start, count, lpszOutput);
}

char* MidString(char* lpszText, int nStart, int nCount)
{
    return CopyPart(lpszText, nStart, nCount, lpszText);
}

char* LeftString(char* lpszText, int nCount)
{
    return CopyPart(lpszText, 0, nCount, lpszText);
}

char* RightString(char* lpszText, int nCount)
{
    int count = 0;
    const int start = RightStart(lpszText, nCount, count);
    return CopyPart(lpszText, start, count, lpszText);
}
