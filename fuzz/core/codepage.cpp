// The runtime's GBK, UTF-8 and UTF-16 converters, the Windows-style code-page functions over them, the code-page
// wrappers and the string class's conversions. Besides staying within their buffers they must agree with
// themselves: a measuring call gives the length that the converting call then writes, well-formed GBK and every
// character GBK can hold come back unchanged through UTF-16 and UTF-8, and a wrapper never cuts a character.

#include "rorezavo/codepage.h"
#include "rorezavo/collection/clibstr.h"

#include "CoreFuzz.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr UINT kCodePages[] = {CP_ACP, CP_GBK, 1252, 54936, CP_UTF8, CP_BIG5, 1200, 20127};

UINT codePage(fuzz::Input& in)
{
    return kCodePages[in.byte() % std::size(kCodePages)];
}

bool isGBK(UINT nCodePage)
{
    return nCodePage == CP_ACP || nCodePage == CP_GBK || nCodePage == 1252 || nCodePage == 54936;
}

bool isLead(unsigned char ch)
{
    return ch >= 0x81 && ch <= 0xFE;
}

bool isTrail(unsigned char ch)
{
    return ch >= 0x40 && ch <= 0xFE && ch != 0x7F;
}

// The well-formed characters of a GBK text, in order: ASCII bytes and two-byte codes whose trail byte is one that
// the tables fill. Exactly these come back unchanged through UTF-16.
std::string wellFormedGBK(const std::string& bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto ch = static_cast<unsigned char>(bytes[i]);
        if (ch < 0x80) {
            text += bytes[i];
        } else if (isLead(ch) && i + 1 < bytes.size() && isTrail(static_cast<unsigned char>(bytes[i + 1]))) {
            text += bytes.substr(i, 2);
            ++i;
        }
    }
    return text;
}

// No lead byte of the GBK output stands without its trail byte.
bool noSplitGBK(const char* lpText, int nLength)
{
    for (int i = 0; i < nLength; ++i) {
        if (!isLead(static_cast<unsigned char>(lpText[i])))
            continue;
        if (i + 1 >= nLength || !isTrail(static_cast<unsigned char>(lpText[i + 1])))
            return false;
        ++i;
    }
    return true;
}

// Well-formed UTF-8 of characters up to U+FFFF without surrogates, which is all the converters write.
bool wellFormedUTF8(const char* lpText, int nLength)
{
    const auto* p = reinterpret_cast<const unsigned char*>(lpText);
    for (int i = 0; i < nLength;) {
        const unsigned lead = p[i];
        int nTrail = 0;
        unsigned low = 0x80, high = 0xBF; // the range of the first continuation byte
        if (lead < 0x80) {
            nTrail = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            nTrail = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            nTrail = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else {
            return false;
        }
        if (i + nTrail >= nLength)
            return false;
        for (int k = 1; k <= nTrail; ++k) {
            if (p[i + k] < low || p[i + k] > high)
                return false;
            low = 0x80;
            high = 0xBF;
        }
        i += nTrail + 1;
    }
    return true;
}

// Measures, converts into a buffer of exactly the measured size, and checks that both agree.
template <typename Out, typename In, typename Convert>
Out convert(const In* lpInput, int nLength, Convert conv)
{
    const int nNeeded = conv(lpInput, nLength, nullptr, 0);
    FUZZ_CHECK(nNeeded >= 0);
    Out out(static_cast<size_t>(nNeeded), typename Out::value_type());
    const int n = conv(lpInput, nLength, out.data(), nNeeded);
    FUZZ_CHECK(n == nNeeded);
    return out;
}

std::u16string gbkToUnits(const std::string& gbk)
{
    return convert<std::u16string>(gbk.data(), static_cast<int>(gbk.size()), iConv_GBKToUTF16LE);
}

std::string unitsToGBK(const std::u16string& units)
{
    return convert<std::string>(units.data(), static_cast<int>(units.size()), iConv_UTF16LEToGBK);
}

std::string unitsToUTF8(const std::u16string& units)
{
    return convert<std::string>(units.data(), static_cast<int>(units.size()), iConv_UTF16LEToUTF8);
}

std::u16string utf8ToUnits(const std::string& utf8)
{
    return utf8.empty() ? std::u16string()
                        : convert<std::u16string>(utf8.data(), static_cast<int>(utf8.size()), iConv_UTF8ToUTF16LE);
}

std::string utf8ToGBK(const std::string& utf8)
{
    return utf8.empty() ? std::string()
                        : convert<std::string>(utf8.data(), static_cast<int>(utf8.size()), iConv_UTF8ToGBK);
}

std::string gbkToUTF8(const std::string& gbk)
{
    return convert<std::string>(gbk.data(), static_cast<int>(gbk.size()), iConv_GBKToUTF8);
}

// A raw converter into a buffer of nRoom units (at least one: a null output only measures) never writes more.
template <typename Unit, typename In, typename Convert>
void convertCut(const In* lpInput, int nLength, int nRoom, Convert conv)
{
    nRoom = std::max(nRoom, 1);
    std::vector<Unit> out(static_cast<size_t>(nRoom));
    const int n = conv(lpInput, nLength, out.data(), nRoom);
    FUZZ_CHECK(n >= 0 && n <= nRoom);
}

void gbkBytes(const std::string& bytes, int nRoom)
{
    const int nLength = static_cast<int>(bytes.size());
    gbkToUnits(bytes);
    gbkToUTF8(bytes);
    convertCut<WCHAR>(bytes.data(), nLength, nRoom, iConv_GBKToUTF16LE);
    convertCut<char>(bytes.data(), nLength, nRoom, iConv_GBKToUTF8);

    const std::string text = wellFormedGBK(bytes);
    const std::u16string units = gbkToUnits(text);
    FUZZ_CHECK(unitsToGBK(units) == text);
    const std::string utf8 = gbkToUTF8(text);
    FUZZ_CHECK(wellFormedUTF8(utf8.data(), static_cast<int>(utf8.size())));
    FUZZ_CHECK(utf8ToUnits(utf8) == units);
    FUZZ_CHECK(utf8ToGBK(utf8) == text);
}

void utf16Units(const std::string& bytes, int nRoom)
{
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
    const int nCount = static_cast<int>(units.size());
    unitsToGBK(units);
    unitsToUTF8(units);
    convertCut<char>(units.data(), nCount, nRoom, iConv_UTF16LEToGBK);
    convertCut<char>(units.data(), nCount, nRoom, iConv_UTF16LEToUTF8);

    // Without surrogates every unit comes back from UTF-8, and from GBK where GBK can hold it ('?' where not).
    std::u16string plain;
    std::u16string expected;
    for (char16_t unit : units) {
        if (unit >= 0xD800 && unit <= 0xDFFF)
            continue;
        plain += unit;
        const std::string alone = unitsToGBK(std::u16string(1, unit));
        expected += alone == "?" ? u'?' : unit;
    }
    FUZZ_CHECK(utf8ToUnits(unitsToUTF8(plain)) == plain);
    const std::string gbk = unitsToGBK(plain);
    FUZZ_CHECK(noSplitGBK(gbk.data(), static_cast<int>(gbk.size())));
    FUZZ_CHECK(gbkToUnits(gbk) == expected);
}

void utf8Bytes(const std::string& bytes, int nRoom)
{
    const int nLength = static_cast<int>(bytes.size());
    if (nLength == 0)
        return;
    const std::u16string units = utf8ToUnits(bytes);
    const std::string gbk = utf8ToGBK(bytes);
    FUZZ_CHECK(gbk == unitsToGBK(units));
    // The GBK form is never longer than the UTF-8 it came from (the percent decoder converts in place on it).
    FUZZ_CHECK(gbk.size() <= bytes.size());
    convertCut<WCHAR>(bytes.data(), nLength, nRoom, iConv_UTF8ToUTF16LE);
    convertCut<char>(bytes.data(), nLength, nRoom, iConv_UTF8ToGBK);
}

// The wrappers: terminated, never past the size, never a character cut in two; -1 only for a code page they do not
// convert.
void wrappers(fuzz::Input& in, const std::string& given)
{
    const UINT from = codePage(in);
    const UINT to = codePage(in);
    const int nSize = static_cast<signed char>(in.byte());
    const unsigned char options = in.byte();
    const int kind = options % 3;
    // Texts of 4,096 bytes and more are converted through the heap rather than the stack.
    std::string text = given;
    while ((options & 0x80) && !given.empty() && text.size() < 4100)
        text += given;
    const int nLength = static_cast<int>(text.size());
    const size_t room = nSize < 0 ? text.size() + 1 : static_cast<size_t>(nSize);
    std::vector<char> out(room + (room == 0 ? 1 : 0), 'x');
    int n = 0;
    UINT target = to;
    if (kind == 0) {
        n = UTF8ToANSIEx(text.data(), nLength, to, out.data(), nSize);
    } else if (kind == 1) {
        n = ANSIToUTF8Ex(text.data(), nLength, from, out.data(), nSize);
        target = CP_UTF8;
    } else {
        n = ConvertMBCSCodePageEx(text.data(), nLength, from, out.data(), nSize, to);
    }
    if (nSize == 0)
        return;
    const UINT source = kind == 1 ? from : kind == 0 ? CP_UTF8 : from;
    const bool known = (isGBK(source) || source == CP_UTF8) && (isGBK(target) || target == CP_UTF8);
    FUZZ_CHECK(n >= 0 || (n == -1 && out[0] == '\0'));
    FUZZ_CHECK((n == -1) == (!known && nLength > 0));
    if (n < 0)
        return;
    FUZZ_CHECK(static_cast<size_t>(n) < room);
    FUZZ_CHECK(out[static_cast<size_t>(n)] == '\0');
    if (target == CP_UTF8)
        FUZZ_CHECK(wellFormedUTF8(out.data(), n));
    else if (isGBK(target))
        FUZZ_CHECK(noSplitGBK(out.data(), n));

    // With room enough, well-formed GBK goes to UTF-8 and back unchanged.
    const std::string gbk = wellFormedGBK(text);
    if (gbk.empty())
        return;
    const int nGBK = static_cast<int>(gbk.size());
    std::vector<char> utf8(3 * gbk.size() + 1);
    const int nUTF8 = ANSIToUTF8Ex(gbk.data(), nGBK, CP_GBK, utf8.data(), static_cast<int>(utf8.size()));
    FUZZ_CHECK(nUTF8 > 0);
    std::vector<char> back(gbk.size() + 1);
    const int nBack = UTF8ToANSIEx(utf8.data(), nUTF8, CP_ACP, back.data(), static_cast<int>(back.size()));
    FUZZ_CHECK(std::string(back.data(), static_cast<size_t>(nBack)) == gbk);
}

// The functions that must leave text as it is, and the Windows-style functions on terminated input.
void windowsStyle(fuzz::Input& in, const std::string& text)
{
    const UINT from = codePage(in);
    const UINT to = codePage(in);
    std::vector<char> buffer = fuzz::exactText(text);
    const std::vector<char> before = buffer;
    const int result = ConvertCodePage(buffer.data(), static_cast<int>(buffer.size()), from, to, in.byte() & 1);
    FUZZ_CHECK(buffer == before);
    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK((result == 0) == (from == to || (isGBK(from) && isGBK(to))));

    std::vector<char> out(buffer.size(), 'x');
    const std::vector<char> outBefore = out;
    FUZZ_CHECK(GB2312ToBIG5(buffer.data(), -1, out.data(), static_cast<int>(out.size())) == -1);
    FUZZ_CHECK(BIG5ToGB2312(buffer.data(), -1, out.data(), static_cast<int>(out.size())) == -1);
    FUZZ_CHECK(buffer == before && out == outBefore);

    // A negative length converts the terminator as well.
    const int nUnits = MultiByteToWideChar(from, 0, buffer.data(), -1, nullptr, 0);
    std::vector<WCHAR> units(static_cast<size_t>(nUnits) + 1);
    FUZZ_CHECK(MultiByteToWideChar(from, 0, buffer.data(), -1, units.data(), nUnits) == nUnits);
    if (!isGBK(from) && from != CP_UTF8) {
        FUZZ_CHECK(nUnits == 0);
        return;
    }
    FUZZ_CHECK(nUnits >= 1 && units[static_cast<size_t>(nUnits) - 1] == 0);
    const int nBytes = WideCharToMultiByte(to, 0, units.data(), -1, nullptr, 0, nullptr, nullptr);
    std::vector<char> bytes(static_cast<size_t>(nBytes) + 1);
    FUZZ_CHECK(WideCharToMultiByte(to, 0, units.data(), -1, bytes.data(), nBytes, nullptr, nullptr) == nBytes);
    if (isGBK(to) || to == CP_UTF8)
        FUZZ_CHECK(nBytes >= 1 && bytes[static_cast<size_t>(nBytes) - 1] == '\0');
    else
        FUZZ_CHECK(nBytes == 0);
}

// The string class: GBK to UTF-8 and back, UTF-16 to GBK, and the terminated copies of both directions.
void strings(fuzz::Input& in, const std::string& text)
{
    const std::string gbk = wellFormedGBK(text);
    const std::string plain = gbk.substr(0, gbk.find('\0'));
    const TClibStr original(plain.c_str());
    const TClibStr utf8 = original.AsUTF8(CP_GBK);
    FUZZ_CHECK(utf8 == gbkToUTF8(plain).c_str());
    TClibStr back;
    back.SetUTF8(utf8.c_str(), utf8.GetLength(), CP_ACP);
    FUZZ_CHECK(back == original);
    FUZZ_CHECK(utf8.AsMBCS(CP_GBK) == original);

    std::u16string units = gbkToUnits(plain);
    const TClibStr fromUnits(units.c_str());
    FUZZ_CHECK(fromUnits == original);

    // Terminated copies into sizes from the input.
    const int nSize = in.byte() % 64;
    std::vector<char> bytes(static_cast<size_t>(nSize) + (nSize == 0));
    const int nBytes = clibwcstombsz(nSize ? bytes.data() : nullptr, units.c_str(), nSize);
    FUZZ_CHECK(nBytes >= 0);
    if (nSize > 0) {
        FUZZ_CHECK(nBytes <= nSize);
        FUZZ_CHECK(memchr(bytes.data(), '\0', static_cast<size_t>(nSize)) != nullptr || nBytes == 0);
    }
    std::vector<WCHAR> wide(static_cast<size_t>(nSize) + (nSize == 0));
    const int nWide = clibmbstowcsz(nSize ? wide.data() : nullptr, plain.c_str(), nSize);
    FUZZ_CHECK(nWide >= 0);
    if (nSize > 0)
        FUZZ_CHECK(nWide <= nSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int mode = in.byte() % 6;
    const int nRoom = in.byte() % 48;
    switch (mode) {
    case 0:
        gbkBytes(in.restText(), nRoom);
        break;
    case 1:
        utf16Units(in.restText(), nRoom);
        break;
    case 2:
        utf8Bytes(in.restText(), nRoom);
        break;
    case 3: {
        fuzz::Input options(in.rest(), std::min<std::size_t>(in.restSize(), 4));
        wrappers(options, in.restSize() > 4 ? std::string(reinterpret_cast<const char*>(in.rest()) + 4,
                                                          in.restSize() - 4)
                                            : std::string());
        break;
    }
    case 4: {
        fuzz::Input options(in.rest(), std::min<std::size_t>(in.restSize(), 3));
        const std::string text = in.restSize() > 3 ? in.restText().substr(3) : std::string();
        windowsStyle(options, text.substr(0, text.find('\0')));
        break;
    }
    default:
        strings(in, in.restText());
        break;
    }
    return 0;
}
