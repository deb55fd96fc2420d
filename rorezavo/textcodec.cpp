// Base64, percent-encoding and JSON string escapes.

#include "rorezavo/textcodec.h"

#include "rorezavo/codepage.h"

#include <cstring>
#include <vector>

namespace {

// The position of a character is its 6-bit value: A-Z take 0 to 25, a-z 26 to 51, the digits 52 to
// 61. Base64Value spells out the same order as ranges, so the two have to change together.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character back to its place in kAlphabet, so 'b' gives 1 + 26 = 27. Everything else, '='
// and line breaks included, gives -1, which the decoder takes as a character to skip.
int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The terminator gives -1 like any other character that is no digit, and PercentDecode relies on
// that to stop looking ahead at the end of the text.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decodes percent escapes from the text into the output, which may be the text itself (the output never runs
// ahead of the input). With a positive limit at most limit-1 characters are written and -1 means "more"; the
// result is terminated either way except when it does not fit.
int PercentDecode(const char* lpszText, char* lpszOutput, long nLimit, bool bPlusToSpace)
{
    long n = 0;
    for (const char* p = lpszText; *p;) {
        char c = *p;
        int high, low;
        // The tests stop at the first failure, so p[2] is read only when p[1] is a digit and thus
        // not the terminator. For "%41" the byte is 4 * 16 + 1 = 65, 'A'.
        if (c == '%' && (high = HexValue(p[1])) >= 0 && (low = HexValue(p[2])) >= 0) {
            c = static_cast<char>(high * 16 + low);
            p += 3;
        } else {
            if (c == '+' && bPlusToSpace)
                c = ' ';
            ++p;
        }
        // One place is held back for the terminator: a limit of 4 takes three characters, and a
        // fourth ends the call with -1 before it is written.
        if (nLimit > 0 && n >= nLimit - 1)
            return -1;
        lpszOutput[n++] = c;
    }
    lpszOutput[n] = '\0';
    return static_cast<int>(n);
}

int Encode(const char* lpszText, char* lpszOutput, long nSize)
{
    if (!lpszOutput || nSize <= 0)
        return -1;
    static const char kHex[] = "0123456789ABCDEF";
    long n = 0;
    for (const char* p = lpszText ? lpszText : ""; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        if (plain) {
            if (n >= nSize)
                return -1;
            lpszOutput[n++] = static_cast<char>(c);
        } else {
            // An escape is written whole or not at all. The terminator's place is tested after the
            // loop: "a b" becomes the five characters "a%20b" and needs a size of 6.
            if (n + 3 > nSize)
                return -1;
            lpszOutput[n++] = '%';
            lpszOutput[n++] = kHex[c >> 4];
            lpszOutput[n++] = kHex[c & 0x0F];
        }
    }
    if (n >= nSize)
        return -1;
    lpszOutput[n] = '\0';
    return static_cast<int>(n);
}

// The four characters of a "\u" escape, read as the unit they spell. Nothing is validated: letters count from 10
// and any other character by its distance from '0'.
unsigned ReadEscapedUnit(const char* p)
{
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        int digit;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else
            digit = c - '0';
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value & 0xFFFF;
}

// Stops at the first 0 byte, so a text that ends inside an escape is not read past its terminator.
// The callers ask this before ReadEscapedUnit, which reads four characters unconditionally.
bool HasFourCharacters(const char* p)
{
    return p[0] && p[1] && p[2] && p[3];
}

} // namespace

int Base64Encode(const void* lpData, int nLength, char* lpszOutput, int nSize)
{
    if (nSize < 0)
        return -1;
    if (nSize == 0 || !lpszOutput)
        return 0;
    memset(lpszOutput, 0, static_cast<size_t>(nSize));
    if (!lpData)
        return 0;
    const auto* p = static_cast<const unsigned char*>(lpData);
    if (nLength < 0)
        nLength = static_cast<int>(strlen(reinterpret_cast<const char*>(p)));
    if (nLength == 0)
        return 0;
    // Each started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 = 8,
    // so the size has to be at least 9. The 64-bit type keeps the product from overflowing for
    // lengths near the top of int.
    const long long nNeeded = (static_cast<long long>(nLength) + 2) / 3 * 4;
    if (nNeeded + 1 > nSize)
        return -1;
    int n = 0;
    for (int i = 0; i < nLength; i += 3) {
        const int nTake = nLength - i < 3 ? nLength - i : 3;
        // Missing bytes of the last group count as 0. For the single byte 'M' (0x4D) the group is
        // 0x4D0000, whose first two 6-bit parts are 19 and 16, and the padding completes "TQ==".
        unsigned group = static_cast<unsigned>(p[i]) << 16;
        if (nTake > 1)
            group |= static_cast<unsigned>(p[i + 1]) << 8;
        if (nTake > 2)
            group |= p[i + 2];
        lpszOutput[n++] = kAlphabet[(group >> 18) & 0x3F];
        lpszOutput[n++] = kAlphabet[(group >> 12) & 0x3F];
        lpszOutput[n++] = nTake > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        lpszOutput[n++] = nTake > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    lpszOutput[n] = '\0';
    return n;
}

int Base64DecodeBinary(const char* lpszText, unsigned char* lpOutput, int nSize)
{
    if (nSize < 0)
        return -1;
    if (nSize == 0 || !lpOutput)
        return 0;
    memset(lpOutput, 0, static_cast<size_t>(nSize));
    if (!lpszText || !*lpszText)
        return 0;
    // The low nBits of bits are still to be given out, 0, 2, 4 or 6 of them between characters.
    // For "TQ==" the values 19 and 16 make twelve bits: the upper eight are 0x4D, and the last
    // four are dropped at the end of the text.
    unsigned bits = 0;
    int nBits = 0;
    int n = 0;
    for (const char* p = lpszText; *p; ++p) {
        const int value = Base64Value(static_cast<unsigned char>(*p));
        if (value < 0)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        nBits += 6;
        if (nBits >= 8) {
            nBits -= 8;
            if (n >= nSize)
                return -1;
            lpOutput[n++] = static_cast<unsigned char>(bits >> nBits);
            bits &= (1u << nBits) - 1;
        }
    }
    if (n >= nSize)
        return -1; // no room for the terminating 0 byte
    lpOutput[n] = 0;
    return n;
}

int Base64DecodeString(const char* lpszText, char* lpszOutput, int nSize)
{
    const int n = Base64DecodeBinary(lpszText, reinterpret_cast<unsigned char*>(lpszOutput), nSize);
    if (n >= 0 && n < nSize)
        lpszOutput[n] = '\0';
    return n;
}

// A space becomes "%20" and '+' becomes "%2B", so the output decodes alike whether or not the
// decoder turns '+' into a space.
int UrlEncode(const char* lpszText, char* lpszOutput, long nSize)
{
    return Encode(lpszText, lpszOutput, nSize);
}

int URL_Encode(const char* lpszText, char* lpszOutput, long nSize)
{
    return Encode(lpszText, lpszOutput, nSize);
}

char* UrlDecode(char* lpszText)
{
    if (lpszText)
        PercentDecode(lpszText, lpszText, 0, false);
    return lpszText;
}

int UrlDecode(const char* lpszText, char* lpszOutput, int nSize)
{
    // A size of 0 or less must not reach PercentDecode, which would take it as no limit at all.
    if (!lpszOutput || nSize <= 0)
        return -1;
    return PercentDecode(lpszText ? lpszText : "", lpszOutput, nSize, true);
}

char* URL_Decode(char* lpszText)
{
    return UrlDecode(lpszText);
}

int URL_Decode(const char* lpszText, char* lpszOutput, long nSize)
{
    if (!lpszOutput || nSize <= 0)
        return -1;
    return PercentDecode(lpszText ? lpszText : "", lpszOutput, nSize, false);
}

// The percent escapes have to go first, because one character is spread over several of them: the
// nine characters "%E4%B8%AD" become three UTF-8 bytes, which make one GBK character of two bytes.
char* UTF8URL_Decode(char* lpszText)
{
    if (!lpszText || !*lpszText)
        return nullptr;
    const int nLength = PercentDecode(lpszText, lpszText, 0, false);
    if (nLength == 0)
        return lpszText;
    // The GBK form of a character is never longer than its UTF-8 form, so the text can be its own output.
    const int n = iConv_UTF8ToGBK(lpszText, nLength, lpszText, nLength);
    lpszText[n] = '\0';
    return lpszText;
}

int JsonEncode(const char* lpszText, char* lpszOutput, int nSize)
{
    if (!lpszText)
        return 0;
    int n = 0;
    for (const char* p = lpszText; *p; ++p) {
        char escape = 0;
        switch (*p) {
        case '\b': escape = 'b'; break;
        case '\t': escape = 't'; break;
        case '\n': escape = 'n'; break;
        case '\f': escape = 'f'; break;
        case '\r': escape = 'r'; break;
        case '"': escape = '"'; break;
        case '/': escape = '/'; break;
        case '\\': escape = '\\'; break;
        default: break;
        }
        if (escape) {
            // Both characters of the escape go in together. A caller that wants a terminated text
            // has to keep a place free and write the 0 byte at the returned count.
            if (n + 2 > nSize)
                return -1;
            lpszOutput[n++] = '\\';
            lpszOutput[n++] = escape;
        } else {
            if (n >= nSize)
                return -1;
            lpszOutput[n++] = *p;
        }
    }
    return n;
}

char* JsonDecode(const char* lpszText, char* lpszOutput, int nSize)
{
    if (!lpszOutput || nSize <= 0)
        return lpszOutput;
    int n = 0;
    const int nLimit = nSize - 1;
    for (const char* p = lpszText ? lpszText : ""; *p && n < nLimit;) {
        if (*p != '\\') {
            lpszOutput[n++] = *p++;
            continue;
        }
        const char kind = p[1];
        if (kind == '\0') {
            lpszOutput[n++] = '?';
            break;
        }
        if (kind == 'u') {
            if (!HasFourCharacters(p + 2))
                break;
            const WCHAR unit = static_cast<WCHAR>(ReadEscapedUnit(p + 2));
            char bytes[3];
            int nBytes = WideCharToMultiByte(CP_GBK, 0, &unit, 1, bytes, 3, nullptr, nullptr);
            if (nBytes >= 3 || nBytes < 0)
                nBytes = 0;
            // The bytes of an escaped character are written together: with a limit of 7 and six
            // characters written, a two-byte character ends the decoding instead of being cut in
            // half.
            if (n + nBytes > nLimit)
                break;
            memcpy(lpszOutput + n, bytes, static_cast<size_t>(nBytes));
            n += nBytes;
            p += 6;
            continue;
        }
        char c;
        switch (kind) {
        case '"': c = '"'; break;
        case '/': c = '/'; break;
        case '\\': c = '\\'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: c = '?'; break;
        }
        lpszOutput[n++] = c;
        p += 2;
    }
    lpszOutput[n] = '\0';
    return lpszOutput;
}

char* JsonDecodePure(char* lpszText)
{
    if (!lpszText)
        return lpszText;
    const size_t nLength = strlen(lpszText);
    // The units of the whole text, however long: "\uXXXX" gives the unit it spells, GBK characters their own unit.
    std::vector<WCHAR> units;
    units.reserve(nLength);
    for (size_t i = 0; i < nLength;) {
        if (lpszText[i] == '\\' && lpszText[i + 1] == 'u') {
            // An escape cut off by the end of the text ends the conversion, and its remains are
            // dropped from the result.
            if (!HasFourCharacters(lpszText + i + 2))
                break;
            units.push_back(static_cast<WCHAR>(ReadEscapedUnit(lpszText + i + 2)));
            i += 6;
            continue;
        }
        const auto lead = static_cast<unsigned char>(lpszText[i]);
        const auto trail = static_cast<unsigned char>(lpszText[i + 1]); // the terminator at the end
        // A GBK pair is taken as a whole because its second byte can be 0x5C, the backslash; taken
        // singly, such a byte before a 'u' would look like an escape. A lead byte at the very end
        // has the terminator as its trail and is taken alone.
        const int nTaken = lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail != 0xFF ? 2 : 1;
        WCHAR unit = '?';
        iConv_GBKToUTF16LE(lpszText + i, nTaken, &unit, 1);
        units.push_back(unit);
        i += static_cast<size_t>(nTaken);
    }
    // Each unit takes no more GBK bytes than the text it came from, so the result fits in place; it is cut at the
    // old length all the same.
    const int nMeasured = WideCharToMultiByte(CP_GBK, 0, units.data(), static_cast<int>(units.size()), nullptr, 0,
                                              nullptr, nullptr);
    std::vector<char> bytes(static_cast<size_t>(nMeasured) + 1);
    int n = WideCharToMultiByte(CP_GBK, 0, units.data(), static_cast<int>(units.size()), bytes.data(), nMeasured,
                                nullptr, nullptr);
    if (static_cast<size_t>(n) > nLength)
        n = static_cast<int>(nLength);
    memcpy(lpszText, bytes.data(), static_cast<size_t>(n));
    lpszText[n] = '\0';
    return lpszText;
}
