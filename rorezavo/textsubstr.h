#pragma once
// Substrings. A count of -1 (or any negative count) means "all"; the output buffer must hold the result.

char* GetMidString(const char* lpszText, int nStart, int nCount, char* lpszOutput);
char* GetLeftString(const char* lpszText, int nCount, char* lpszOutput);
char* GetRightString(const char* lpszText, int nCount, char* lpszOutput); // a negative count gives an empty text

// The same, in place.
char* MidString(char* lpszText, int nStart, int nCount);
char* LeftString(char* lpszText, int nCount);
char* RightString(char* lpszText, int nCount);
