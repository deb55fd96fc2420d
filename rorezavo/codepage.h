#pragma once
// Character-set conversions between GBK, UTF-8 and UTF-16 over the core's own GBK tables, and the Windows-style
// code-page functions over them. Code pages 0, 936, 1252 and 54936 all mean GBK, 65001 means UTF-8; UTF-16 is in
// 16-bit units of the machine's byte order, without characters above U+FFFF.
//
// Malformed input is never rejected: a GBK lead byte without a valid trail byte gives U+20AC (a space in UTF-8
// output) and the byte after it is read on its own; malformed UTF-8 (overlong forms, stray continuation bytes,
// surrogates, characters above U+FFFF) gives '?'; a character that GBK cannot hold gives '?'.

#include "rorezavo/wintypes.h"

#define CP_ACP 0
#define CP_GBK 936
#define CP_BIG5 950
#define CP_UTF8 65001

// Raw converters: they return the number of units or bytes produced and do not terminate. A null output only
// measures. When the output is full, the GBK and UTF-8 writers pad what is left of it with spaces and stop (the
// result is then the size); the GBK writer pads only a last free byte that cannot hold a two-byte character.
int iConv_GBKToUTF16LE(const char* lpszGBK, int nLength, WCHAR* lpOutput, int nCount); // length < 0: strlen
int iConv_GBKToUTF8(const char* lpszGBK, int nLength, char* lpOutput, int nSize);      // length < 0: strlen
int iConv_UTF16LEToGBK(const WCHAR* lpUnits, int nCount, char* lpOutput, int nSize);
int iConv_UTF16LEToUTF8(const WCHAR* lpUnits, int nCount, char* lpOutput, int nSize);
// The UTF-8 readers need a length above 0; a text that ends inside a character ends the conversion there.
int iConv_UTF8ToUTF16LE(const char* lpszUTF8, int nLength, WCHAR* lpOutput, int nCount);
int iConv_UTF8ToGBK(const char* lpszUTF8, int nLength, char* lpOutput, int nSize);

// Windows-style functions: 0 for any other code page. A negative input length takes the text up to and including
// its terminator; a null output or a size of 0 measures. Flags and the default character are ignored.
int WideCharToMultiByte(UINT nCodePage, DWORD dwFlags, LPCWSTR lpWide, int nWideLen, LPSTR lpOutput, int nSize,
                        LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);
int MultiByteToWideChar(UINT nCodePage, DWORD dwFlags, LPCSTR lpText, int nTextLen, WCHAR* lpOutput, int nCount);

// Code-page wrappers: they terminate the output and return its length, cut so that no character is split; 0 for a
// null output, a size of 0 or an empty input; -1 for a code page they cannot convert (the output is then empty).
// A negative size stands for the input length plus 1.
int UTF8ToANSIEx(const char* lpszUTF8, int nLength, UINT nCodePage, char* lpOutput, int nSize);
int UTF8ToANSI(const char* lpszUTF8, UINT nCodePage, char* lpOutput, int nSize);
int ANSIToUTF8Ex(const char* lpszText, int nLength, UINT nCodePage, char* lpOutput, int nSize);
int ANSIToUTF8(const char* lpszText, UINT nCodePage, char* lpOutput, int nSize);
int ConvertMBCSCodePageEx(const char* lpszText, int nLength, UINT nFromCodePage, char* lpOutput, int nSize,
                          UINT nToCodePage);
int ConvertMBCSCodePage(const char* lpszText, UINT nFromCodePage, char* lpOutput, int nSize, UINT nToCodePage);

// GB2312/BIG5 conversion is not available: these report -1 and leave both the text and the output as they were,
// so that a caller keeps its text unchanged.
int GB2312ToBIG5(const char* lpszText, int nLength, char* lpOutput, int nSize);
int BIG5ToGB2312(const char* lpszText, int nLength, char* lpOutput, int nSize);
// Leaves the text unchanged; 0 when the two code pages hold the same encoding (nothing to convert), -1 otherwise.
int ConvertCodePage(char* lpszText, int nSize, UINT nFromCodePage, UINT nToCodePage, bool bFlag);
