#pragma once
// Conversions between values and their texts, packed versions and small numeric helpers. Writers format into the
// caller's buffer (cut at size - 1, always terminated) and return it. Readers never fail: malformed text gives 0 or
// a meaningless number. Hexadecimal digits read as: 'A'-'Z' and 'a'-'z' from 10 on, anything else as its code
// minus that of '0'.
//
// Versions: a version word holds the major version in its high byte and the minor in its low byte; a version
// double word adds the build number in its high 16 bits. Text form "%d.%02d.%d"; a one-digit minor means tens
// ("1.5" is 1.50).

#include "rorezavo/wintypes.h"

#include <cstdint>

#include "rorezavo/md5bin.h"

struct tagRECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
struct tagPOINT {
    int32_t x;
    int32_t y;
};
struct tagSIZE {
    int32_t cx;
    int32_t cy;
};

char* BoolToStr(bool bValue, char* lpszBuffer, int nSize); // 0 or 1
char* ByteToStr(BYTE nValue, char* lpszBuffer, int nSize);
char* UshortToStr(WORD nValue, char* lpszBuffer, int nSize);
char* DwordToStr(DWORD nValue, char* lpszBuffer, int nSize);
char* UintToStr(UINT nValue, char* lpszBuffer, int nSize);
char* UlongToStr(DWORD nValue, char* lpszBuffer, int nSize);
// With bSign a sign is always written: "+5", "-5".
char* CharToStr(signed char nValue, char* lpszBuffer, int nSize, bool bSign = false);
char* ShortToStr(short nValue, char* lpszBuffer, int nSize, bool bSign = false);
char* IntToStr(int nValue, char* lpszBuffer, int nSize, bool bSign = false);
char* LongToStr(LONG nValue, char* lpszBuffer, int nSize, bool bSign = false);
char* Int64ToStr(int64_t nValue, char* lpszBuffer, int nSize, bool bSign = false);
char* Uint64ToStr(uint64_t nValue, char* lpszBuffer, int nSize, bool bSign = false);
// Fixed point with nDecimals decimals.
char* FloatToStr(float fValue, int nDecimals, char* lpszBuffer, int nSize, bool bSign = false);
char* DoubleToStr(double dValue, int nDecimals, char* lpszBuffer, int nSize, bool bSign = false);

LONG StringToLong(const char* lpszText); // 0 for null
intptr_t StringToPointer(const char* lpszText);
// "0x"-prefixed hexadecimal (any case, spaces around allowed) or decimal; a minus gives the two's complement.
DWORD StringToDword(const char* lpszText);
int64_t StringToInt64(const char* lpszText); // every '-' flips the sign
uint64_t StringToUint64(const char* lpszText);

// Decimal-scaled integers: the value times 10^n, rounded half away from zero (saturating at the 32-bit range).
LONG FloatToLong(float fValue, int nDecimals);
LONG DoubleToLong(double dValue, int nDecimals);
float LongToFloat(LONG nValue, int nDecimals);
double LongToDouble(LONG nValue, int nDecimals);

char* DwordToHexStr(DWORD nValue, char* lpszBuffer, int nSize); // "0X%X"
// Digit pairs shifted in from the right (an odd count takes the first digit alone); the last four bytes stay.
DWORD HexStrToDword(const char* lpszText, unsigned int nCount);
// The number of bytes written; 0 for an odd or empty text or one that does not fit.
unsigned int HexStrToBinary(const char* lpszText, BYTE* lpBuffer, unsigned int nSize);
unsigned int HexStrToBinaryEx(const char* lpszText, unsigned int nCount, BYTE* lpBuffer, unsigned int nSize);
// Upper-case hexadecimal; a buffer that cannot hold it stays empty and a constant empty text is returned.
const char* BinaryToHexStr(const void* lpData, unsigned int nCount, char* lpszBuffer, int nSize);

bool StringToBool(const char* lpszText); // "YES", "TRUE" or "1", any case
char* BoolToString(bool bValue, char* lpszBuffer, int nSize); // "YES" or "NO"
// Colours: red in the lowest byte, then green, blue and alpha. Texts "RGB(r,g,b)", "RRGGBB" or "AARRGGBB", with an
// optional "0x" in front.
DWORD StringToColor(const char* lpszText);
char* ColorToString(DWORD nColor, char* lpszBuffer, int nSize);
tagMD5BIN StringToMd5(const char* lpszText); // exactly 32 digits, else all zero
// 32 upper-case digits; with a buffer below 33 bytes it stays untouched and a constant empty text is returned.
const char* Md5ToString(const tagMD5BIN& md5, char* lpszBuffer, int nSize);
// "%d,%d,%d,%d" and "%d,%d"; fields the text does not supply are 0.
tagRECT StringToRect(const char* lpszText);
char* RectToString(const tagRECT& rect, char* lpszBuffer, int nSize);
tagPOINT StringToPoint(const char* lpszText);
char* PointToString(const tagPOINT& point, char* lpszBuffer, int nSize);
tagSIZE StringToSize(const char* lpszText);
char* SizeToString(const tagSIZE& size, char* lpszBuffer, int nSize);

// More than three dotted parts read as 0.00.0.
WORD VersionString2Word(const char* lpszText, WORD* lpBuild);
DWORD VersionString2Dword(const char* lpszText);
int VersionWordString(WORD nVersion, WORD nBuild, char* lpszBuffer, int nSize); // the length written
char* VersionDwordString(DWORD nVersion, char* lpszBuffer, int nSize);
WORD FloatVersionToWord(float fVersion); // 1.02 is major 1, minor 2
DWORD FloatVersionToDword(float fVersion);
// Negative, 0 or positive: major, then minor, then build.
int CompareVersion(DWORD nFirst, DWORD nSecond);

BOOL WritePrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszKey, int nValue, LPCSTR lpszFile);

double RoundDouble(double dValue, int nDecimals); // halves towards plus infinity
int math_gcd(int a, int b); // 1 when either is below 2
int math_lcm(int a, int b); // 32-bit products wrap
int math_ngcd(const int* lpValues, int nCount);
int math_nlcm(const int* lpValues, int nCount);
double CalcRound(double dValue, int nDecimals); // half up, truncating towards zero
double CalcFloor(double dValue, int nDecimals);
double CalcCeil(double dValue, int nDecimals);
// The base after a relative change by dRatio, the change rounded to nDecimals.
double CalcRatio(double dBase, double dRatio, int nDecimals);
// Reorders the identifiers by their keys (the keys stay as they are).
void SortValue(DWORD* lpIds, const DWORD* lpKeys, unsigned int nCount, bool bAscending);
void SortValue(DWORD* lpIds, const int64_t* lpKeys, unsigned int nCount, bool bAscending);
