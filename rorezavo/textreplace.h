#pragma once
// Replacing in byte strings. Occurrences are replaced from left to right and the search goes on after the
// inserted text, so a replacement is never searched again. An empty pattern has no occurrences.

// In place within a buffer of nSize bytes; false when the next replacement would not fit (those made so far stay).
bool ReplaceString(char* lpszText, unsigned int nSize, const char* lpszPattern, const char* lpszReplacement);
// Every byte equal to chFrom within the first nLength bytes becomes chTo (a NUL does not stop it).
void ReplaceString(char* lpBuffer, unsigned int nLength, char chFrom, char chTo);
// A new text from the heap, to be freed with free(); null when memory ran out.
char* ReplaceStringEx(const char* lpszText, const char* lpszPattern, const char* lpszReplacement);
// In place, up to the terminator; returns the text.
char* ReplaceStringEx(char* lpszText, char chFrom, char chTo);
