#pragma once
// Searches in NUL-terminated byte strings and in length-delimited data. Positions are 0-based; -1 means not found,
// also for a start that is negative or beyond the text's length.

int FindString(const char* lpszText, const char* lpszPattern, int nStart);
int ReverseFindString(const char* lpszText, const char* lpszPattern); // occurrences may overlap
int FindChar(const char* lpszText, char ch, int nStart);
int ReverseFindChar(const char* lpszText, char ch);
int FindCharOneOf(const char* lpszText, const char* lpszSet, int nStart);

// Within the first nLength bytes, compared byte for byte; the data itself for an empty pattern; null when none,
// for null data, or when the pattern is longer than nLength.
char* strnstr(const char* lpData, unsigned long nLength, const char* lpszPattern);
char* strnistr(const char* lpData, unsigned long nLength, const char* lpszPattern); // without regard to case
char* strnchr(const char* lpData, unsigned long nLength, char ch); // a NUL does not stop the search
