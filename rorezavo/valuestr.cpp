/*
 * Converts numbers, flags, colours, digests, rectangles and versions to text and back, and adds
 * rounding, divisor and sorting helpers. Text is written into the caller's buffer, mostly through
 * clibSafeSnprintf, and that buffer is usually returned so that calls can be nested. Readers
 * answer null text with zero, false or a zeroed record and have no separate error sign. The
 * functions keep no state between calls; the hexadecimal readers share DigitValue and PairValue,
 * and the decimal rounding helpers mostly share Scale.
 */
#include "rorezavo/valuestr.h"

#include "rorezavo/fieldparse.h"
#include "rorezavo/profile.h"
#include "rorezavo/safeformat.h"
// The digest record belongs to the hashes; only its layout is used here.

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Returned by BinaryToHexStr and Md5ToString when the buffer cannot take the text, so their
// callers get a string to read and not a null pointer.
const char kEmpty[] = "";

// Nothing is refused here: letters run on past F, and any other character gives its distance from
// '0', so a space gives -16. Callers that need valid digits must check them beforehand.
int DigitValue(char ch)
{
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 10;
    return ch - '0';
}

// Two characters are read without looking for the terminator, so both must exist. "7F" gives 7 *
// 16 + 15 = 127.
BYTE PairValue(const char* p)
{
    return static_cast<BYTE>(DigitValue(p[0]) * 16 + DigitValue(p[1]));
}

// A negative count goes through pow and gives a fraction: -2 gives 0.01.
double Scale(int nDecimals)
{
    switch (nDecimals) {
    case 0:
        return 1.0;
    case 1:
        return 10.0;
    case 2:
        return 100.0;
    case 3:
        return 1000.0;
    default:
        return pow(10.0, nDecimals);
    }
}

// A double converted to 32 bits by truncation; values outside the range saturate instead of being undefined.
LONG TruncateToLong(double value)
{
    // NaN fails both range comparisons below and would reach the cast, whose result is undefined
    // for it.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    // The lowest value is written as a subtraction because 2147483648 does not fit an int before
    // the minus is applied.
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<LONG>(value);
}

// A scaled value that lies within rounding noise of a whole number is that number, so that 2.34 scaled by 100
// floors to 234 rather than to 233.
double SnapScaled(double value)
{
    const double nearest = nearbyint(value);
    // The tolerance grows with the value, as the spacing of doubles does: near 234 it is about
    // 0.00000023, and for values up to 1 it stays at 1e-9.
    return fabs(value - nearest) <= 1e-9 * std::max(1.0, fabs(value)) ? nearest : value;
}

// The copy that the numeric readers work on: spaces removed at both ends, ASCII letters in upper case.
std::string Normalised(const char* lpszText)
{
    std::string text = lpszText;
    const size_t first = text.find_first_not_of(' ');
    // Text of spaces alone has no first character to keep; substr would throw for npos, so it
    // becomes an empty string.
    text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}

// Reads from start to the end of the text, so a caller skips the prefix by passing 2. Beyond
// sixteen digits the earliest ones are shifted out and the last sixteen remain.
uint64_t ReadHex(const std::string& text, size_t start)
{
    uint64_t value = 0;
    for (size_t i = start; i < text.size(); ++i)
        value = value * 16 + static_cast<uint64_t>(static_cast<int64_t>(DigitValue(text[i])));
    return value;
}

// Expects text from Normalised, where "0x" has already become "0X". Text shorter than two
// characters simply does not match.
bool HasHexPrefix(const std::string& text)
{
    return text.compare(0, 2, "0X") == 0;
}

// Reorders the ids by their keys; ids 7, 8, 9 with keys 30, 10, 20 become 8, 9, 7 in ascending
// order. The key array is not reordered, so afterwards its positions no longer match the ids. Ids
// with equal keys may come out in any order, since std::sort is not stable.
template <typename Key>
void SortByKey(DWORD* lpIds, const Key* lpKeys, unsigned int nCount, bool bAscending)
{
    if (!lpIds || !lpKeys || nCount == 0)
        return;
    std::vector<std::pair<Key, DWORD>> pairs(nCount);
    for (unsigned int i = 0; i < nCount; ++i)
        pairs[i] = {lpKeys[i], lpIds[i]};
    std::sort(pairs.begin(), pairs.end(), [bAscending](const auto& a, const auto& b) {
        // Descending order swaps the operands instead of negating the result: equal keys must
        // compare false both ways, or std::sort has undefined behaviour.
        return bAscending ? a.first < b.first : b.first < a.first;
    });
    for (unsigned int i = 0; i < nCount; ++i)
        lpIds[i] = pairs[i].second;
}

} // namespace

char* BoolToStr(bool bValue, char* lpszBuffer, int nSize)
{
    clibSafeSnprintf(lpszBuffer, nSize, "%d", bValue ? 1 : 0);
    return lpszBuffer;
}

char* ByteToStr(BYTE nValue, char* lpszBuffer, int nSize)
{
    clibSafeSnprintf(lpszBuffer, nSize, "%u", static_cast<unsigned int>(nValue));
    return lpszBuffer;
}

char* UshortToStr(WORD nValue, char* lpszBuffer, int nSize)
{
    clibSafeSnprintf(lpszBuffer, nSize, "%u", static_cast<unsigned int>(nValue));
    return lpszBuffer;
}

char* DwordToStr(DWORD nValue, char* lpszBuffer, int nSize)
{
    clibSafeSnprintf(lpszBuffer, nSize, "%u", nValue);
    return lpszBuffer;
}

char* UintToStr(UINT nValue, char* lpszBuffer, int nSize)
{
    return DwordToStr(nValue, lpszBuffer, nSize);
}

char* UlongToStr(DWORD nValue, char* lpszBuffer, int nSize)
{
    return DwordToStr(nValue, lpszBuffer, nSize);
}

// The value widens to int on the way to IntToStr, so it is written as a number and not as a
// character.
char* CharToStr(signed char nValue, char* lpszBuffer, int nSize, bool bSign)
{
    return IntToStr(nValue, lpszBuffer, nSize, bSign);
}

char* ShortToStr(short nValue, char* lpszBuffer, int nSize, bool bSign)
{
    return IntToStr(nValue, lpszBuffer, nSize, bSign);
}

char* IntToStr(int nValue, char* lpszBuffer, int nSize, bool bSign)
{
    clibSafeSnprintf(lpszBuffer, nSize, bSign ? "%+d" : "%d", nValue);
    return lpszBuffer;
}

char* LongToStr(LONG nValue, char* lpszBuffer, int nSize, bool bSign)
{
    return IntToStr(nValue, lpszBuffer, nSize, bSign);
}

char* Int64ToStr(int64_t nValue, char* lpszBuffer, int nSize, bool bSign)
{
    clibSafeSnprintf(lpszBuffer, nSize, bSign ? "%+lld" : "%lld", static_cast<long long>(nValue));
    return lpszBuffer;
}

char* Uint64ToStr(uint64_t nValue, char* lpszBuffer, int nSize, bool bSign)
{
    // The plus is part of the format text because printf's + flag applies only to signed
    // conversions.
    clibSafeSnprintf(lpszBuffer, nSize, bSign ? "+%llu" : "%llu", static_cast<unsigned long long>(nValue));
    return lpszBuffer;
}

char* FloatToStr(float fValue, int nDecimals, char* lpszBuffer, int nSize, bool bSign)
{
    return DoubleToStr(fValue, nDecimals, lpszBuffer, nSize, bSign);
}

char* DoubleToStr(double dValue, int nDecimals, char* lpszBuffer, int nSize, bool bSign)
{
    clibSafeSnprintf(lpszBuffer, nSize, bSign ? "%+.*f" : "%.*f", nDecimals, dValue);
    return lpszBuffer;
}

// Reading stops at the first character that is no decimal digit, so "12abc" gives 12 and "0x10"
// gives 0. StringToDword is the one that understands the hexadecimal prefix.
LONG StringToLong(const char* lpszText)
{
    return lpszText ? static_cast<LONG>(strtol(lpszText, nullptr, 10)) : 0;
}

intptr_t StringToPointer(const char* lpszText)
{
    return lpszText ? static_cast<intptr_t>(strtoll(lpszText, nullptr, 10)) : 0;
}

DWORD StringToDword(const char* lpszText)
{
    if (!lpszText)
        return 0;
    const std::string text = Normalised(lpszText);
    if (HasHexPrefix(text))
        return static_cast<DWORD>(ReadHex(text, 2));
    // Parsing in 64 bits before narrowing lets both "4294967295" and "-1" give the value with all
    // 32 bits set.
    return static_cast<DWORD>(strtoll(text.c_str(), nullptr, 10));
}

// Decimal text must hold digits and signs only, because any other character is added into the sum
// as if it were a digit. A minus flips the sign wherever it stands, so "--5" gives 5.
int64_t StringToInt64(const char* lpszText)
{
    if (!lpszText)
        return 0;
    const std::string text = Normalised(lpszText);
    if (HasHexPrefix(text))
        return static_cast<int64_t>(ReadHex(text, 2));
    uint64_t value = 0;
    bool negative = false;
    for (char ch : text) {
        if (ch == '+')
            continue;
        if (ch == '-') {
            negative = !negative;
            continue;
        }
        value = value * 10 + static_cast<uint64_t>(static_cast<int64_t>(ch - '0'));
    }
    // The sum is kept unsigned and negated as 0 - value, so the lowest 64-bit number can be read
    // without signed overflow.
    return static_cast<int64_t>(negative ? 0 - value : value);
}

// Decimal text must consist of digits only: signs are not skipped here as they are in
// StringToInt64.
uint64_t StringToUint64(const char* lpszText)
{
    if (!lpszText || !*lpszText)
        return 0;
    const std::string text = Normalised(lpszText);
    if (HasHexPrefix(text))
        return ReadHex(text, 2);
    uint64_t value = 0;
    for (char ch : text)
        value = value * 10 + static_cast<uint64_t>(static_cast<int64_t>(ch - '0'));
    return value;
}

LONG FloatToLong(float fValue, int nDecimals)
{
    return DoubleToLong(static_cast<double>(fValue), nDecimals);
}

// Gives the value in units of the last decimal, with halves going away from zero: -1.25 with one
// decimal becomes 12.5 + 0.5 = 13, then -13. The magnitude is capped at 2147483647, so negating it
// cannot overflow. LongToDouble with the same count turns the result back into a decimal value.
LONG DoubleToLong(double dValue, int nDecimals)
{
    const LONG magnitude = TruncateToLong(fabs(dValue) * Scale(nDecimals) + 0.5);
    return dValue < 0 ? -magnitude : magnitude;
}

float LongToFloat(LONG nValue, int nDecimals)
{
    switch (nDecimals) {
    case 0:
        return static_cast<float>(nValue);
    case 1:
        return static_cast<float>(nValue) / 10.0f;
    case 2:
        return static_cast<float>(nValue) / 100.0f;
    case 3:
        return static_cast<float>(nValue) / 1000.0f;
    default:
        return static_cast<float>(nValue / Scale(nDecimals));
    }
}

double LongToDouble(LONG nValue, int nDecimals)
{
    return nValue / Scale(nDecimals);
}

char* DwordToHexStr(DWORD nValue, char* lpszBuffer, int nSize)
{
    clibSafeSnprintf(lpszBuffer, nSize, "0X%X", nValue);
    return lpszBuffer;
}

// Expects bare digits without a prefix, and nCount of them must be readable, as the terminator is
// not looked for.
DWORD HexStrToDword(const char* lpszText, unsigned int nCount)
{
    if (!lpszText || nCount == 0)
        return 0;
    DWORD value = 0;
    unsigned int i = 0;
    // With an odd count the first digit stands alone, so that the rest falls into pairs: "ABC"
    // gives 0x0A, then 0xABC.
    if (nCount % 2) {
        value = static_cast<BYTE>(DigitValue(lpszText[0]));
        i = 1;
    }
    for (; i < nCount; i += 2)
        value = (value << 8) | PairValue(lpszText + i);
    return value;
}

unsigned int HexStrToBinary(const char* lpszText, BYTE* lpBuffer, unsigned int nSize)
{
    return lpszText ? HexStrToBinaryEx(lpszText, static_cast<unsigned int>(strlen(lpszText)), lpBuffer, nSize) : 0;
}

// Writes either every byte or none: an odd number of digits, or more than nSize bytes can hold,
// returns 0 before the buffer is touched. nCount is only an upper limit, since an earlier
// terminator ends the text.
unsigned int HexStrToBinaryEx(const char* lpszText, unsigned int nCount, BYTE* lpBuffer, unsigned int nSize)
{
    if (!lpszText || !lpBuffer)
        return 0;
    const unsigned int length = static_cast<unsigned int>(strnlen(lpszText, nCount));
    if (length == 0 || length % 2 || length / 2 > nSize)
        return 0;
    for (unsigned int i = 0; i < length / 2; ++i)
        lpBuffer[i] = PairValue(lpszText + 2 * i);
    return length / 2;
}

const char* BinaryToHexStr(const void* lpData, unsigned int nCount, char* lpszBuffer, int nSize)
{
    if (!lpszBuffer || nSize < 1)
        return kEmpty;
    lpszBuffer[0] = '\0';
    // Two digits a byte and a terminator are needed, so 2 bytes take 5 characters. The sum is made
    // in 64 bits because a large nCount would wrap in 32 and pass the test. The buffer already
    // holds an empty string when the call is refused.
    if (static_cast<uint64_t>(nCount) * 2 + 1 > static_cast<uint64_t>(nSize) || (!lpData && nCount > 0))
        return kEmpty;
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const BYTE*>(lpData);
    for (unsigned int i = 0; i < nCount; ++i) {
        lpszBuffer[2 * i] = kDigits[bytes[i] >> 4];
        lpszBuffer[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    lpszBuffer[2 * nCount] = '\0';
    return lpszBuffer;
}

bool StringToBool(const char* lpszText)
{
    return lpszText && (strcasecmp(lpszText, "YES") == 0 || strcasecmp(lpszText, "TRUE") == 0 ||
                        strcmp(lpszText, "1") == 0);
}

char* BoolToString(bool bValue, char* lpszBuffer, int nSize)
{
    clibSafeSnprintf(lpszBuffer, nSize, "%s", bValue ? "YES" : "NO");
    return lpszBuffer;
}

// Builds a value with red in the lowest byte, then green, blue and alpha. "RGB(255,128,0)" and
// "FF8000" both give 0x0080FF. Eight digits begin with alpha; any other length gives 0.
DWORD StringToColor(const char* lpszText)
{
    if (!lpszText)
        return 0;
    const char* p = lpszText;
    if (strncasecmp(p, "0X", 2) == 0)
        p += 2;
    if (strncasecmp(p, "RGB", 3) == 0) {
        int red = 0;
        int green = 0;
        int blue = 0;
        if (sscanf(p + 3, "(%d,%d,%d)", &red, &green, &blue) != 3)
            return 0;
        return (red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16);
    }
    switch (strlen(p)) {
    case 6:
        return PairValue(p) | (PairValue(p + 2) << 8) | (PairValue(p + 4) << 16);
    case 8:
        // Alpha is widened before the shift, because a byte promoted to int could be shifted into
        // the sign bit.
        return PairValue(p + 2) | (PairValue(p + 4) << 8) | (PairValue(p + 6) << 16) |
               (static_cast<DWORD>(PairValue(p)) << 24);
    default:
        return 0;
    }
}

char* ColorToString(DWORD nColor, char* lpszBuffer, int nSize)
{
    const unsigned int red = nColor & 0xFF;
    const unsigned int green = (nColor >> 8) & 0xFF;
    const unsigned int blue = (nColor >> 16) & 0xFF;
    const unsigned int alpha = nColor >> 24;
    // A zero alpha is left out, which gives the six-digit form; StringToColor reads both forms
    // back to the same value.
    if (alpha == 0)
        clibSafeSnprintf(lpszBuffer, nSize, "%02X%02X%02X", red, green, blue);
    else
        clibSafeSnprintf(lpszBuffer, nSize, "%02X%02X%02X%02X", alpha, red, green, blue);
    return lpszBuffer;
}

// Text of any other length than two digits a byte leaves the digest all zero, which cannot be told
// from a digest text made of zeros.
tagMD5BIN StringToMd5(const char* lpszText)
{
    tagMD5BIN md5{};
    if (lpszText && strlen(lpszText) == 2 * sizeof md5.m_cbDigest)
        for (size_t i = 0; i < sizeof md5.m_cbDigest; ++i)
            md5.m_cbDigest[i] = PairValue(lpszText + 2 * i);
    return md5;
}

const char* Md5ToString(const tagMD5BIN& md5, char* lpszBuffer, int nSize)
{
    if (!lpszBuffer || nSize < 33)
        return kEmpty;
    // Each call may write two digits and a terminator; the next one overwrites that terminator,
    // and the last stays to end the text. That makes 32 digits and the 33rd character tested
    // above.
    for (size_t i = 0; i < sizeof md5.m_cbDigest; ++i)
        clibSafeSnprintf(lpszBuffer + 2 * i, 3, "%02X", md5.m_cbDigest[i]);
    return lpszBuffer;
}

tagRECT StringToRect(const char* lpszText)
{
    tagRECT rect{};
    // sscanf stops at the first field that does not match, and the rest keep their zero: "1,2"
    // sets left and top only. StringToPoint and StringToSize behave the same way.
    if (lpszText)
        sscanf(lpszText, "%d,%d,%d,%d", &rect.left, &rect.top, &rect.right, &rect.bottom);
    return rect;
}

char* RectToString(const tagRECT& rect, char* lpszBuffer, int nSize)
{
    clibSafeSnprintf(lpszBuffer, nSize, "%d,%d,%d,%d", rect.left, rect.top, rect.right, rect.bottom);
    return lpszBuffer;
}

tagPOINT StringToPoint(const char* lpszText)
{
    tagPOINT point{};
    if (lpszText)
        sscanf(lpszText, "%d,%d", &point.x, &point.y);
    return point;
}

char* PointToString(const tagPOINT& point, char* lpszBuffer, int nSize)
{
    clibSafeSnprintf(lpszBuffer, nSize, "%d,%d", point.x, point.y);
    return lpszBuffer;
}

tagSIZE StringToSize(const char* lpszText)
{
    tagSIZE size{};
    if (lpszText)
        sscanf(lpszText, "%d,%d", &size.cx, &size.cy);
    return size;
}

char* SizeToString(const tagSIZE& size, char* lpszBuffer, int nSize)
{
    clibSafeSnprintf(lpszBuffer, nSize, "%d,%d", size.cx, size.cy);
    return lpszBuffer;
}

// Packs major * 256 + minor and gives the build separately. "2.5.7" has a one-digit minor, read as
// tenths, so it becomes 2 * 256 + 50 = 562 with build 7, while "2.05" gives 517.
WORD VersionString2Word(const char* lpszText, WORD* lpBuild)
{
    // Cleared before anything can return, so the caller's build is set even when the text is null
    // or has no fields.
    if (lpBuild)
        *lpBuild = 0;
    if (!lpszText)
        return 0;
    // ParseStrFields is handed a writable pointer, so it works on a copy and the caller's text
    // stays as it is.
    std::string text(lpszText, strnlen(lpszText, MAX_PATH - 1));
    char* fields[3] = {};
    const int count = ParseStrFields(text.data(), '.', false, fields, 3);
    if (count < 1)
        return 0;
    const long major = strtol(fields[0], nullptr, 10);
    long minor = count > 1 ? strtol(fields[1], nullptr, 10) : 0;
    if (count > 1 && strlen(fields[1]) == 1)
        minor *= 10;
    const long build = count > 2 ? strtol(fields[2], nullptr, 10) : 0;
    if (lpBuild)
        *lpBuild = static_cast<WORD>(build);
    return static_cast<WORD>(static_cast<unsigned long>(major) * 256 + static_cast<unsigned long>(minor));
}

// The build takes the upper 16 bits, above the word: "2.5.7" gives 0x00070232. CompareVersion and
// VersionDwordString expect this layout.
DWORD VersionString2Dword(const char* lpszText)
{
    if (!lpszText)
        return 0;
    WORD build = 0;
    const WORD version = VersionString2Word(lpszText, &build);
    return (static_cast<DWORD>(build) << 16) | version;
}

int VersionWordString(WORD nVersion, WORD nBuild, char* lpszBuffer, int nSize)
{
    // The minor is padded to two digits so that it reads back unchanged: 562 with build 7 gives
    // "2.50.7", and 2.05 does not turn into 2.5.
    return clibSafeSnprintf(lpszBuffer, nSize, "%d.%02d.%d", nVersion >> 8, nVersion & 0xFF, nBuild);
}

char* VersionDwordString(DWORD nVersion, char* lpszBuffer, int nSize)
{
    VersionWordString(static_cast<WORD>(nVersion & 0xFFFF), static_cast<WORD>(nVersion >> 16), lpszBuffer, nSize);
    return lpszBuffer;
}

WORD FloatVersionToWord(float fVersion)
{
    const unsigned int major = static_cast<unsigned int>(TruncateToLong(fVersion)) & 0xFF;
    const float fraction = fVersion - static_cast<float>(major);
    const unsigned int minor =
        static_cast<unsigned int>(TruncateToLong(static_cast<double>(fraction) * 100 + 0.5)) & 0xFF;
    return static_cast<WORD>((major << 8) | minor);
}

DWORD FloatVersionToDword(float fVersion)
{
    return FloatVersionToWord(fVersion);
}

// The parts are compared one by one because the build sits in the highest bits, where a plain
// comparison would rank it first: 2.50.7 is the larger number beside 3.00.0, yet the result is 2 -
// 3 = -1. Only the sign of the result and zero have a fixed meaning.
int CompareVersion(DWORD nFirst, DWORD nSecond)
{
    const int majorFirst = (nFirst >> 8) & 0xFF;
    const int majorSecond = (nSecond >> 8) & 0xFF;
    if (majorFirst != majorSecond)
        return majorFirst - majorSecond;
    const int minorFirst = nFirst & 0xFF;
    const int minorSecond = nSecond & 0xFF;
    if (minorFirst != minorSecond)
        return minorFirst - minorSecond;
    return static_cast<int>(nFirst >> 16) - static_cast<int>(nSecond >> 16);
}

BOOL WritePrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszKey, int nValue, LPCSTR lpszFile)
{
    char szValue[MAX_PATH];
    clibSafeSnprintf(szValue, sizeof szValue, "%d", nValue);
    return clibWritePrivateProfileString(lpszSection, lpszKey, szValue, lpszFile);
}

double RoundDouble(double dValue, int nDecimals)
{
    const double scale = pow(10.0, nDecimals);
    // The added term is half a unit of the last decimal, and floor then sends halves upwards: -2.5
    // without decimals gives -2, where DoubleToLong gives -3.
    return floor((dValue + 5 / (10 * scale)) * scale) / scale;
}

// Euclid's method: 18 and 12 leave 6, then 12 and 6 leave 0, so the answer is 6. Any argument
// below 2 gives 1, so math_lcm can divide by the result without meeting zero.
int math_gcd(int a, int b)
{
    if (a < 2 || b < 2)
        return 1;
    int larger = std::max(a, b);
    int smaller = std::min(a, b);
    while (smaller != 0) {
        const int rest = larger % smaller;
        larger = smaller;
        smaller = rest;
    }
    return larger;
}

// The full product is formed before the division, so it must fit 32 unsigned bits even when the
// multiple itself is smaller. 4 and 6 give 24 / 2 = 12.
int math_lcm(int a, int b)
{
    return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b) /
                            static_cast<uint32_t>(math_gcd(a, b)));
}

int math_ngcd(const int* lpValues, int nCount)
{
    if (!lpValues || nCount < 1)
        return 1;
    int divisor = lpValues[0];
    if (divisor < 2)
        return 1;
    for (int i = 1; i < nCount; ++i) {
        if (lpValues[i] < 2)
            return 1;
        divisor = math_gcd(divisor, lpValues[i]);
        // A divisor of 1 cannot shrink further, so the remaining values need not be read.
        if (divisor < 2)
            return 1;
    }
    return divisor;
}

int math_nlcm(const int* lpValues, int nCount)
{
    if (!lpValues || nCount < 1)
        return 1;
    // A single value is returned as it stands. For 4, 6 and 10 the running multiple goes from 4 to
    // 12 to 60.
    int multiple = lpValues[0];
    for (int i = 1; i < nCount; ++i)
        multiple = math_lcm(multiple, lpValues[i]);
    return multiple;
}

double CalcRound(double dValue, int nDecimals)
{
    const double scale = Scale(nDecimals);
    // TruncateToLong limits the scaled value to 32 bits, so with two decimals the result cannot
    // exceed 21474836.47.
    return TruncateToLong(dValue * scale + 0.5) / scale;
}

// Rounds towards minus infinity, so -1.25 with one decimal gives -1.3; CalcCeil gives -1.2 for the
// same input.
double CalcFloor(double dValue, int nDecimals)
{
    const double scale = Scale(nDecimals);
    return floor(SnapScaled(dValue * scale)) / scale;
}

double CalcCeil(double dValue, int nDecimals)
{
    const double scale = Scale(nDecimals);
    return ceil(SnapScaled(dValue * scale)) / scale;
}

// Rounds the change, not the sum, and dBase enters with all its decimals. A base of 10 with ratio
// -0.125 and one decimal gives a change of 1.3 and a result of 8.7. A zero ratio takes the minus
// sign, but its change is zero.
double CalcRatio(double dBase, double dRatio, int nDecimals)
{
    const double scale = Scale(nDecimals);
    const double sign = dRatio > 0.00001 ? 1.0 : -1.0;
    const double change = TruncateToLong(fabs(dRatio) * dBase * scale + 0.5) / scale;
    return dBase + sign * change;
}

// These keys compare as unsigned, so 0xFFFFFFFF comes last in ascending order; the int64_t
// overload puts negative keys first.
void SortValue(DWORD* lpIds, const DWORD* lpKeys, unsigned int nCount, bool bAscending)
{
    SortByKey(lpIds, lpKeys, nCount, bAscending);
}

void SortValue(DWORD* lpIds, const int64_t* lpKeys, unsigned int nCount, bool bAscending)
{
    SortByKey(lpIds, lpKeys, nCount, bAscending);
}
