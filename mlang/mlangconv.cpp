// Conversions between multibyte code pages, UTF-16 in both byte orders and the two Chinese character sets, and the
// chain of steps that moves a text from one language kind and code page to another.

#include "mlang/mlang.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/codepage.h"
#include "rorezavo/gnu2win.h"

#include <vector>

namespace {

// Joins bytes low one first, whatever the machine's byte order: 0x2D 0x4E gives 0x4E2D. The halved
// size drops an odd last byte, so 5 bytes give 2 units.
std::vector<WCHAR> Units(const TArrayByte& src)
{
    std::vector<WCHAR> units(static_cast<size_t>(src.GetSize() / 2));
    for (size_t i = 0; i < units.size(); i++)
        units[i] = static_cast<WCHAR>(src[static_cast<int>(2 * i)] | (src[static_cast<int>(2 * i + 1)] << 8));
    return units;
}

// Maps into a temporary buffer, so src and dest may be the same array. The buffer is as long as
// the source because the mapping swaps characters one for one; a failed call returns 0 and leaves
// dest empty.
void MapChinese(LCID nLocale, DWORD dwFlags, const TArrayByte& src, TArrayByte& dest)
{
    if (src.GetSize() == 0) {
        dest.SetSize(0);
        return;
    }
    std::vector<char> temp(static_cast<size_t>(src.GetSize()));
    int n = LCMapString(nLocale, dwFlags, reinterpret_cast<LPCSTR>(src.GetData()), src.GetSize(), temp.data(),
                        src.GetSize());
    dest.Copy(reinterpret_cast<const BYTE*>(temp.data()), n > 0 ? n : 0);
}

bool IsUnicodeSide(UINT nCodePage)
{
    // UTF-7, UTF-8 and big-endian UTF-16, which share the outer places of the chains because each
    // is one step from UTF-16LE.
    return nCodePage == 65000 || nCodePage == 65001 || nCodePage == 1201;
}

// The place of a kind and code page on its chain; -1 off the chains.
int Position(int nKind, UINT nCodePage)
{
    // Places 0 to 2 hold simplified text (Unicode side, UTF-16LE, 936) and 3 to 5 traditional text
    // (936, UTF-16LE, Unicode side or 950). Neighbours are one conversion apart, and only the step
    // between 2 and 3 changes the kind.
    if (nKind == 0) {
        if (IsUnicodeSide(nCodePage))
            return 0;
        return nCodePage == 1200 ? 1 : nCodePage == 936 ? 2 : -1;
    }
    if (nKind == 1) {
        if (IsUnicodeSide(nCodePage) || nCodePage == 950)
            return 5;
        return nCodePage == 1200 ? 4 : nCodePage == 936 ? 3 : -1;
    }
    // Neutral text has no 936 place, so it can only move between the Unicode encodings.
    if (nKind == 3) {
        if (IsUnicodeSide(nCodePage))
            return 0;
        return nCodePage == 1200 ? 1 : -1;
    }
    return -1;
}

UINT Normal(UINT nCodePage)
{
    return nCodePage == 0 || nCodePage == 1252 || nCodePage == 54936 ? 936 : nCodePage;
}

int KindOf(WORD nLanguageID, UINT nCodePage)
{
    // The code page outranks the language id: 950 makes a text traditional, and 936 makes it
    // simplified even when the id says 1. Traditional text in 936 thus occurs only midway along
    // the chain.
    if (nCodePage == 950)
        return 1;
    if (nLanguageID == 2 || nCodePage == 936)
        return 0;
    return nLanguageID;
}

void ToUtf16LE(UINT nCodePage, TArrayByte& text)
{
    // Windows' multibyte functions do not handle 1201, so big-endian text goes through the byte
    // swap instead.
    if (nCodePage == 1201)
        UTF16BEToUTF16LE(text, text);
    else
        MBCSToUTF16LE(nCodePage, text, text);
}

void FromUtf16LE(UINT nCodePage, TArrayByte& text)
{
    if (nCodePage == 1201)
        UTF16LEToUTF16BE(text, text);
    else
        UTF16LEToMBCS(nCodePage, text, text);
}

} // namespace

void MBCSToUTF16LE(UINT nCodePage, const TArrayByte& src, TArrayByte& dest)
{
    if (src.GetSize() == 0) {
        dest.SetSize(0);
        return;
    }
    LPCSTR lpText = reinterpret_cast<LPCSTR>(src.GetData());
    int n = MultiByteToWideChar(nCodePage, 0, lpText, src.GetSize(), nullptr, 0);
    // The first call only measures. The extra unit keeps the buffer from being empty when that
    // call fails; the second call then returns 0 as well and dest ends up empty.
    std::vector<WCHAR> units(n < 1 ? 1 : static_cast<size_t>(n) + 1);
    int nMade = MultiByteToWideChar(nCodePage, 0, lpText, src.GetSize(), units.data(), static_cast<int>(units.size()));
    std::vector<BYTE> bytes;
    for (int i = 0; i < nMade; i++) {
        bytes.push_back(static_cast<BYTE>(units[static_cast<size_t>(i)] & 0xFF));
        bytes.push_back(static_cast<BYTE>(units[static_cast<size_t>(i)] >> 8));
    }
    dest.Copy(bytes.data(), static_cast<int>(bytes.size()));
}

void UTF16LEToMBCS(UINT nCodePage, const TArrayByte& src, TArrayByte& dest)
{
    if (src.GetSize() == 0) {
        dest.SetSize(0);
        return;
    }
    std::vector<WCHAR> units = Units(src);
    int nUnits = static_cast<int>(units.size());
    // A single source byte makes no unit, and the call rejects a zero length, so it is skipped.
    // The last two arguments must be null for UTF-7 and UTF-8.
    int n = nUnits > 0 ? WideCharToMultiByte(nCodePage, 0, units.data(), nUnits, nullptr, 0, nullptr, nullptr) : 0;
    std::vector<char> bytes(n < 1 ? 1 : static_cast<size_t>(n) + 1);
    int nMade = nUnits > 0 ? WideCharToMultiByte(nCodePage, 0, units.data(), nUnits, bytes.data(),
                                                 static_cast<int>(bytes.size()), nullptr, nullptr)
                           : 0;
    dest.Copy(reinterpret_cast<const BYTE*>(bytes.data()), nMade > 0 ? nMade : 0);
}

void CHSToCHT(const TArrayByte& src, TArrayByte& dest)
{
    // 133124 is 2052 plus 131072: simplified Chinese with another sort order. Both directions use
    // that language, so the bytes are 936 before and after.
    MapChinese(133124, 0x4000000, src, dest);
}

void CHTToCHS(const TArrayByte& src, TArrayByte& dest)
{
    MapChinese(2052, 0x2000000, src, dest);
}

void UTF16BEToUTF16LE(const TArrayByte& src, TArrayByte& dest)
{
    int nSize = src.GetSize();
    if (&src != &dest)
        dest.SetSize(nSize); // new bytes are zero; an odd last byte stays as it was
    // Both bytes are read before either is written, which makes the swap work in place.
    for (int i = 0; i + 1 < nSize; i += 2) {
        BYTE first = src[i], second = src[i + 1];
        dest[i] = second;
        dest[i + 1] = first;
    }
}

void UTF16LEToUTF16BE(const TArrayByte& src, TArrayByte& dest)
{
    // Swapping the bytes of each pair is its own inverse, so one routine serves both directions.
    UTF16BEToUTF16LE(src, dest);
}

bool ConvertLanguageCodePage(WORD nLanguageID, UINT nCodePage, WORD nLanguageIDTo, UINT nCodePageTo,
                             const void* lpData, int nLength, bool& bConverted, TArrayByte& output)
{
    nCodePage = Normal(nCodePage);
    nCodePageTo = Normal(nCodePageTo);
    int nKind = KindOf(nLanguageID, nCodePage);
    int nKindTo = KindOf(nLanguageIDTo, nCodePageTo);
    // A neutral side takes the kind of the other, so no change between simplified and traditional
    // is made on its account.
    if (nKind == 3 && nKindTo != 3)
        nKind = nKindTo;
    else if (nKindTo == 3 && nKind != 3)
        nKindTo = nKind;
    // bConverted and output keep their old values here, so the caller must set bConverted
    // beforehand and go on using its input.
    if (nKind == nKindTo && nCodePage == nCodePageTo)
        return true;

    bConverted = true;
    output.Copy(static_cast<const BYTE*>(lpData), lpData && nLength > 0 ? nLength : 0);
    int nAt = Position(nKind, nCodePage);
    int nGoal = Position(nKindTo, nCodePageTo);
    if (nAt < 0 || nGoal < 0)
        return false;
    // Moves one place per turn, keeping nKind and nCodePage in step with the bytes. Simplified
    // UTF-8 to traditional 950 goes 0 to 5: UTF-16LE, 936, traditional in 936, UTF-16LE, 950.
    while (nAt != nGoal) {
        int nNext = nAt < nGoal ? nAt + 1 : nAt - 1;
        // The ends can only be entered as the goal, so the target code page is the right one to
        // write. A mismatch of kinds is reported but does not stop the loop.
        if (nNext == 0 || nNext == 5) {
            if (nKind != nKindTo)
                clibReportVerify("mlang/mlang", __LINE__, "nLanguageID==nLanguageIDTo");
            FromUtf16LE(nCodePageTo, output);
            nCodePage = nCodePageTo;
        } else if ((nAt == 0 && nNext == 1) || (nAt == 5 && nNext == 4)) {
            ToUtf16LE(nCodePage, output);
            nCodePage = 1200;
        } else if ((nAt == 1 && nNext == 2) || (nAt == 4 && nNext == 3)) {
            UTF16LEToMBCS(936, output, output);
            nCodePage = 936;
        } else if ((nAt == 2 && nNext == 1) || (nAt == 3 && nNext == 4)) {
            MBCSToUTF16LE(936, output, output);
            nCodePage = 1200;
        } else if (nAt == 2 && nNext == 3) {
            CHSToCHT(output, output);
            nKind = 1;
        } else {
            CHTToCHS(output, output);
            nKind = 0;
        }
        nAt = nNext;
    }
    if (nKind != nKindTo)
        return false;
    // Reached when start and goal share a place and the loop did not run, as with UTF-8 to 1201,
    // both at 0, or 950 to UTF-8, both at 5. UTF-16LE serves as the bridge.
    if (nCodePage != nCodePageTo) {
        ToUtf16LE(nCodePage, output);
        FromUtf16LE(nCodePageTo, output);
    }
    return true;
}
