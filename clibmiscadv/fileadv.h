#pragma once
// Whole-file reads and writes, and the key-list helpers that sort keys and pick keys out of a list by a text.
//
// Key selectors: fields separated by ','. "*" first takes the whole list as it is; a first field "-" picks
// every key not named, "+" (or no mode field) the keys named. A key field is the prefix character and a decimal
// number ("T100"), or two of them joined by '-' ("T100-T103", bounds included); other fields name nothing.

#include "rorezavo/wintypes.h"

// A new buffer holding the whole file, or null (length 0) when it is missing, empty or unreadable.
BYTE* ReadBinaryFile(const char* lpszPath, DWORD* pLength);
// Always a new buffer: the file's text with every bare LF made CR LF, zero-terminated; the length is the text's
// plus 1 (an empty text of length 1 when the file cannot be read).
char* ReadTextFile(const char* lpszPath, DWORD* pLength);
// Creates or replaces the file. The bytes go to a file beside it that is renamed over it, so a failed write never
// leaves a cut file; a link in the final place is replaced, never followed. A new file is private to the user, a
// replaced one keeps its owner's permissions and loses those of others. False when the file could not be written (it is then unchanged).
BOOL WriteBinaryFile(const char* lpszPath, const void* lpData, DWORD nLength);
void FreeFileBuffer(void* lpBuffer);

void SortWordEnumKey(WORD* pKeys, int nCount);
void SortDwordEnumKey(DWORD* pKeys, int nCount);
// The number of keys written to the output, or -1 when the selector cannot be split (over 1,024 fields,
// an open bracket) or the result does not fit the capacity (the output may then hold part of it).
int EnumWordKeyToArray(const char* lpszSpec, char chPrefix, const WORD* pKeys, int nCount, WORD* pOutput,
                       int nCapacity);
int EnumDwordKeyToArray(const char* lpszSpec, char chPrefix, const DWORD* pKeys, int nCount, DWORD* pOutput,
                        int nCapacity);
