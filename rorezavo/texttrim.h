#pragma once
// In-place trims, case changes and small transforms of NUL-terminated byte strings. Blanks are the space and the
// tab; "space" alone is the character 32. Bytes outside ASCII pass through unless an operation removes them.
// Each returns the string it was given (null for null), except `strtoupr`.

char* AllTrimBlank(char* lpszText);
char* AllTrimStr(char* lpszText);   // spaces only; tabs stay
char* AllTrimSpace(char* lpszText); // the same as AllTrimStr
char* AllTrimBlankAndZero(char* lpszText); // leading blanks and '0's, trailing blanks
char* TrimSpace(char* lpszText);
char* TrimBlank(char* lpszText);
char* TrimNonAlpla(char* lpszText);   // keeps ASCII digits and letters
char* TrimNonEnglish(char* lpszText); // keeps printable ASCII, 32 to 126
char* TrimExclude(char* lpszText, const char* lpszSet);
// Removes the lines that begin with the marker (at the start or right after "\r\n"), with their "\r\n".
char* TrimComment(char* lpszText, const char* lpszMarker);

char* strtoupr(char* lpszText); // the locale's toupper; returns a pointer to the terminator
char* StrLowerCase(char* lpszText);
char* StrUpperCase(char* lpszText);

// Turns bare "\n" into "\r\n" within a buffer of nSize bytes; when room runs out the front keeps its bare "\n".
char* Unix2Dos(char* lpszBuffer, int nSize);
// Writes the text right-aligned in nWidth-1 characters, padded with '0' on the left, or its first nWidth-1
// characters when it is longer. The output buffer must hold nWidth bytes.
char* FormatStrToWidth(char* lpszOutput, const char* lpszText, int nWidth);
