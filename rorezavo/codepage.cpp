// GBK, UTF-8 and UTF-16 conversions over the constant tables, the Windows-style code-page functions and the
// code-page wrappers.

#include "rorezavo/codepage.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/gbktables.h"

#include <cstring>
#include <memory>

namespace {

constexpr WCHAR kEuro = 0x20AC;
constexpr WCHAR kUnknown = '?';

bool IsSurrogate(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// One character of GBK text: returns the bytes it takes (1 or 2) and its unit. A lead byte without a valid trail
// byte stands alone, so that the character after it (often an ASCII delimiter) is not swallowed.
int DecodeGBK(const unsigned char* p, int nRemain, WCHAR* pUnit, bool* pLoneLead)
{
    const unsigned lead = p[0];
    *pLoneLead = false;
    if (lead < 0x80) {
        *pUnit = static_cast<WCHAR>(lead);
        return 1;
    }
    // 0x80 and 0xFF are no characters of GBK read as signed bytes (U+FF80, U+FFFF would be text nobody wrote): 0x80
    // is the euro sign code page 936 gives it, 0xFF unknown.
    if (lead == 0x80) { // the single-byte euro sign of code page 936
        *pUnit = kEuro;
        return 1;
    }
    if (lead == 0xFF) {
        *pUnit = kUnknown;
        return 1;
    }
    if (nRemain >= 2 && p[1] >= 0x40 && p[1] != 0xFF) {
        *pUnit = static_cast<WCHAR>(gbktables::g_GBKToUnicode[(lead - 0x81) * 191 + (p[1] - 0x40)]);
        return 2;
    }
    *pUnit = kEuro;
    *pLoneLead = true;
    return 1;
}

// The GBK code of a unit (a code below 0x100 is one byte); '?' when GBK has no form for it. U+0080 to U+00FF go
// through the table too: written as their raw byte they would read back as other characters or break the next
// one, and a character GBK cannot hold leaves a '?' rather than vanishing from the text.
unsigned EncodeGBK(WCHAR unit)
{
    if (unit < 0x80)
        return unit;
    const gbktables::UnicodePage& page = gbktables::g_UnicodeToGBK[unit >> 8];
    const unsigned low = unit & 0xFF;
    if (low < page.first || low > page.last || !page.codes[low - page.first])
        return kUnknown;
    return page.codes[low - page.first];
}

// One character of UTF-8 text. Returns the bytes it takes, or 0 when the text ends inside a character that was
// well formed so far. Anything malformed becomes one '?' for its longest well-formed prefix (at least one byte),
// and the byte that broke the sequence is read again as the start of the next character.
int DecodeUTF8(const unsigned char* p, int nRemain, WCHAR* pUnit)
{
    const unsigned lead = p[0];
    *pUnit = kUnknown;
    if (lead < 0x80) {
        *pUnit = static_cast<WCHAR>(lead);
        return 1;
    }
    int nTrail;
    unsigned low = 0x80, high = 0xBF; // the range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        nTrail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        nTrail = 2;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        nTrail = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 1; // a continuation byte, an overlong lead or a byte that UTF-8 never uses
    }
    unsigned value = lead & (0x3F >> nTrail);
    for (int i = 1; i <= nTrail; ++i) {
        if (i >= nRemain)
            return 0;
        const unsigned byte = p[i];
        if (byte < low || byte > high)
            return i;
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (byte & 0x3F);
    }
    // Characters above U+FFFF have no place in the 16-bit units of this code.
    *pUnit = value > 0xFFFF ? kUnknown : static_cast<WCHAR>(value);
    return nTrail + 1;
}

// One character of UTF-16 input: returns the units it takes (a surrogate pair counts as one character, which has
// no form here and gives '?').
int ReadUnit(const WCHAR* p, int nRemain, WCHAR* pUnit)
{
    const unsigned unit = p[0];
    if (!IsSurrogate(unit)) {
        *pUnit = static_cast<WCHAR>(unit);
        return 1;
    }
    *pUnit = kUnknown;
    if (unit < 0xDC00 && nRemain >= 2 && p[1] >= 0xDC00 && p[1] <= 0xDFFF)
        return 2;
    return 1;
}

// Output sinks. Each `Put` returns false when the conversion has to stop.
struct UnitSink {
    WCHAR* out;
    int count;
    int n = 0;
    bool Put(WCHAR unit)
    {
        if (out) {
            if (n >= count)
                return false;
            out[n] = unit;
        }
        ++n;
        return true;
    }
};

struct GBKSink {
    char* out;
    int size;
    int n = 0;
    bool Put(WCHAR unit)
    {
        const unsigned code = EncodeGBK(unit);
        const int nBytes = code < 0x100 ? 1 : 2;
        if (out) {
            if (n + nBytes > size) {
                if (n < size)
                    out[n++] = ' ';
                return false;
            }
            if (nBytes == 2)
                out[n++] = static_cast<char>(code >> 8);
            out[n++] = static_cast<char>(code);
        } else {
            n += nBytes;
        }
        return true;
    }
};

struct UTF8Sink {
    char* out;
    int size;
    int n = 0;
    bool PutBytes(const char* bytes, int nBytes)
    {
        if (out) {
            if (n + nBytes > size) {
                if (size > n)
                    memset(out + n, ' ', static_cast<size_t>(size - n));
                n = size;
                return false;
            }
            memcpy(out + n, bytes, static_cast<size_t>(nBytes));
        }
        n += nBytes;
        return true;
    }
    bool Put(WCHAR unit)
    {
        char bytes[3];
        if (unit < 0x80) {
            bytes[0] = static_cast<char>(unit);
            return PutBytes(bytes, 1);
        }
        if (unit < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (unit >> 6));
            bytes[1] = static_cast<char>(0x80 | (unit & 0x3F));
            return PutBytes(bytes, 2);
        }
        bytes[0] = static_cast<char>(0xE0 | (unit >> 12));
        bytes[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (unit & 0x3F));
        return PutBytes(bytes, 3);
    }
};

template <typename Sink>
int FromGBK(const char* lpszGBK, int nLength, Sink& sink, bool bSpaceForLoneLead)
{
    if (!lpszGBK)
        return 0;
    if (nLength < 0)
        nLength = static_cast<int>(strlen(lpszGBK));
    const auto* p = reinterpret_cast<const unsigned char*>(lpszGBK);
    for (int i = 0; i < nLength;) {
        WCHAR unit;
        bool loneLead;
        i += DecodeGBK(p + i, nLength - i, &unit, &loneLead);
        if (loneLead && bSpaceForLoneLead)
            unit = ' ';
        if (!sink.Put(unit))
            break;
    }
    return sink.n;
}

template <typename Sink>
int FromUTF16(const WCHAR* lpUnits, int nCount, Sink& sink)
{
    if (!lpUnits)
        return 0;
    for (int i = 0; i < nCount;) {
        WCHAR unit;
        i += ReadUnit(lpUnits + i, nCount - i, &unit);
        if (!sink.Put(unit))
            break;
    }
    return sink.n;
}

template <typename Sink>
int FromUTF8(const char* lpszUTF8, int nLength, Sink& sink)
{
    if (nLength <= 0) {
        clibReportVerify(__FILE__, __LINE__, "nInCount>0");
        return 0;
    }
    if (!lpszUTF8)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(lpszUTF8);
    for (int i = 0; i < nLength;) {
        WCHAR unit;
        const int nTaken = DecodeUTF8(p + i, nLength - i, &unit);
        if (nTaken == 0 || !sink.Put(unit))
            break;
        i += nTaken;
    }
    return sink.n;
}

enum class Encoding { None, GBK, UTF8 };

Encoding EncodingOf(UINT nCodePage)
{
    switch (nCodePage) {
    case 0:
    case 936:
    case 1252:
    case 54936:
        return Encoding::GBK;
    case 65001:
        return Encoding::UTF8;
    default:
        return Encoding::None;
    }
}

// The wrappers' common path: source code page to UTF-16 to target code page.
int ConvertThroughUTF16(const char* lpszText, int nLength, UINT nFrom, char* lpOutput, int nSize, UINT nTo)
{
    if (!lpOutput || nSize == 0)
        return 0;
    lpOutput[0] = '\0';
    if (!lpszText || nLength <= 0)
        return 0;
    if (EncodingOf(nFrom) == Encoding::None || EncodingOf(nTo) == Encoding::None)
        return -1;

    // Each input byte gives at most one unit. Small inputs convert on the stack.
    WCHAR stackUnits[4096];
    std::unique_ptr<WCHAR[]> heapUnits;
    WCHAR* pszWide = stackUnits;
    if (nLength >= 4096) {
        heapUnits.reset(new (std::nothrow) WCHAR[static_cast<size_t>(nLength)]);
        pszWide = heapUnits.get();
        if (!pszWide) {
            clibReportVerify(__FILE__, __LINE__, "pszWide!=NULL");
            return 0;
        }
    }
    const int nUnits = MultiByteToWideChar(nFrom, 0, lpszText, nLength, pszWide, nLength);
    if (nUnits <= 0)
        return 0;
    if (nSize < 0)
        nSize = nLength + 1;
    if (nSize == 1)
        return 0; // room for the terminator only
    // The converter gets one byte less than the buffer, so that the terminator never cuts a character in two.
    int n = WideCharToMultiByte(nTo, 0, pszWide, nUnits, lpOutput, nSize - 1, nullptr, nullptr);
    if (n < 0)
        n = 0;
    lpOutput[n] = '\0';
    return n;
}

int CopyUnavailable(const char*, int, char*, int)
{
    return -1;
}

} // namespace

int iConv_GBKToUTF16LE(const char* lpszGBK, int nLength, WCHAR* lpOutput, int nCount)
{
    UnitSink sink{lpOutput, nCount};
    return FromGBK(lpszGBK, nLength, sink, false);
}

int iConv_GBKToUTF8(const char* lpszGBK, int nLength, char* lpOutput, int nSize)
{
    UTF8Sink sink{lpOutput, nSize};
    return FromGBK(lpszGBK, nLength, sink, true);
}

int iConv_UTF16LEToGBK(const WCHAR* lpUnits, int nCount, char* lpOutput, int nSize)
{
    GBKSink sink{lpOutput, nSize};
    return FromUTF16(lpUnits, nCount, sink);
}

int iConv_UTF16LEToUTF8(const WCHAR* lpUnits, int nCount, char* lpOutput, int nSize)
{
    UTF8Sink sink{lpOutput, nSize};
    return FromUTF16(lpUnits, nCount, sink);
}

int iConv_UTF8ToUTF16LE(const char* lpszUTF8, int nLength, WCHAR* lpOutput, int nCount)
{
    UnitSink sink{lpOutput, nCount};
    return FromUTF8(lpszUTF8, nLength, sink);
}

int iConv_UTF8ToGBK(const char* lpszUTF8, int nLength, char* lpOutput, int nSize)
{
    GBKSink sink{lpOutput, nSize};
    return FromUTF8(lpszUTF8, nLength, sink);
}

int WideCharToMultiByte(UINT nCodePage, DWORD, LPCWSTR lpWide, int nWideLen, LPSTR lpOutput, int nSize, LPCSTR,
                        BOOL*)
{
    if (lpWide && nWideLen < 0) {
        nWideLen = 0;
        while (lpWide[nWideLen])
            ++nWideLen;
        ++nWideLen; // the terminator is converted too
    }
    if (nSize <= 0)
        lpOutput = nullptr;
    switch (EncodingOf(nCodePage)) {
    case Encoding::GBK:
        return iConv_UTF16LEToGBK(lpWide, nWideLen, lpOutput, nSize);
    case Encoding::UTF8:
        return iConv_UTF16LEToUTF8(lpWide, nWideLen, lpOutput, nSize);
    default:
        return 0;
    }
}

int MultiByteToWideChar(UINT nCodePage, DWORD, LPCSTR lpText, int nTextLen, WCHAR* lpOutput, int nCount)
{
    if (lpText && nTextLen < 0)
        nTextLen = static_cast<int>(strlen(lpText)) + 1;
    if (nCount <= 0)
        lpOutput = nullptr;
    switch (EncodingOf(nCodePage)) {
    case Encoding::GBK:
        return iConv_GBKToUTF16LE(lpText, nTextLen, lpOutput, nCount);
    case Encoding::UTF8:
        return nTextLen > 0 ? iConv_UTF8ToUTF16LE(lpText, nTextLen, lpOutput, nCount) : 0;
    default:
        return 0;
    }
}

int UTF8ToANSIEx(const char* lpszUTF8, int nLength, UINT nCodePage, char* lpOutput, int nSize)
{
    return ConvertThroughUTF16(lpszUTF8, nLength, CP_UTF8, lpOutput, nSize, nCodePage);
}

int UTF8ToANSI(const char* lpszUTF8, UINT nCodePage, char* lpOutput, int nSize)
{
    return UTF8ToANSIEx(lpszUTF8, lpszUTF8 ? static_cast<int>(strlen(lpszUTF8)) : 0, nCodePage, lpOutput, nSize);
}

int ANSIToUTF8Ex(const char* lpszText, int nLength, UINT nCodePage, char* lpOutput, int nSize)
{
    return ConvertThroughUTF16(lpszText, nLength, nCodePage, lpOutput, nSize, CP_UTF8);
}

int ANSIToUTF8(const char* lpszText, UINT nCodePage, char* lpOutput, int nSize)
{
    return ANSIToUTF8Ex(lpszText, lpszText ? static_cast<int>(strlen(lpszText)) : 0, nCodePage, lpOutput, nSize);
}

int ConvertMBCSCodePageEx(const char* lpszText, int nLength, UINT nFromCodePage, char* lpOutput, int nSize,
                          UINT nToCodePage)
{
    return ConvertThroughUTF16(lpszText, nLength, nFromCodePage, lpOutput, nSize, nToCodePage);
}

int ConvertMBCSCodePage(const char* lpszText, UINT nFromCodePage, char* lpOutput, int nSize, UINT nToCodePage)
{
    return ConvertMBCSCodePageEx(lpszText, lpszText ? static_cast<int>(strlen(lpszText)) : 0, nFromCodePage,
                                 lpOutput, nSize, nToCodePage);
}

// There are no BIG5 tables in the core. Copying the bytes unchanged and reporting success would hand GBK bytes to
// a reader that expects BIG5 (and the other way round) as if they had been converted.
int GB2312ToBIG5(const char* lpszText, int nLength, char* lpOutput, int nSize)
{
    return CopyUnavailable(lpszText, nLength, lpOutput, nSize);
}

int BIG5ToGB2312(const char* lpszText, int nLength, char* lpOutput, int nSize)
{
    return CopyUnavailable(lpszText, nLength, lpOutput, nSize);
}

int ConvertCodePage(char*, int, UINT nFromCodePage, UINT nToCodePage, bool)
{
    if (nFromCodePage == nToCodePage)
        return 0;
    const Encoding from = EncodingOf(nFromCodePage);
    return from != Encoding::None && from == EncodingOf(nToCodePage) ? 0 : -1;
}
