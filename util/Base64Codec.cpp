/*
 * Encodes bytes to Base64 and decodes them in two different ways. Both encoders share EncodeInto,
 * which leaves the sizing of the output to its caller. base64Decode looks characters up in a table
 * built at compile time and leaves its input alone, whereas ZBase64::DecodeBase first rewrites the
 * caller's text in place and then works by range tests. The free functions return owned arrays;
 * the ZBase64 ones write into areas the caller provides.
 */
#include "util/Base64Codec.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for the alphabet, 0 for '=' and for every other character (the lenient decoder reads them as 0).
constexpr std::array<unsigned char, 256> MakeDecodeTable()
{
    std::array<unsigned char, 256> table{};
    for (unsigned char i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr std::array<unsigned char, 256> kDecode = MakeDecodeTable();

int EncodeInto(const unsigned char* lpData, uint32_t nLength, char* lpOut)
{
    int n = 0;
    uint32_t i = 0;
    for (; i + 3 <= nLength; i += 3) {
        // Three bytes are packed into 24 bits and read back as four 6-bit indexes: "Man" is
        // 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
        const uint32_t v = (uint32_t{lpData[i]} << 16) | (uint32_t{lpData[i + 1]} << 8) | lpData[i + 2];
        lpOut[n++] = kAlphabet[(v >> 18) & 63];
        lpOut[n++] = kAlphabet[(v >> 12) & 63];
        lpOut[n++] = kAlphabet[(v >> 6) & 63];
        lpOut[n++] = kAlphabet[v & 63];
    }
    const uint32_t rest = nLength - i;
    if (rest > 0) {
        // The missing bytes count as zero bits: a lone "M" (0x4D) gives the indexes 19 and 16,
        // hence "TQ==".
        const uint32_t v = (uint32_t{lpData[i]} << 16) | (rest == 2 ? uint32_t{lpData[i + 1]} << 8 : 0);
        lpOut[n++] = kAlphabet[(v >> 18) & 63];
        lpOut[n++] = kAlphabet[(v >> 12) & 63];
        lpOut[n++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        lpOut[n++] = '=';
    }
    lpOut[n] = '\0';
    return n;
}

} // namespace

std::unique_ptr<char[]> base64Encode(const unsigned char* lpData, uint32_t nLength)
{
    if (!lpData)
        return nullptr;
    // Four characters for each started group of three, plus the terminator: 4 bytes need 4 * (1 +
    // 1) + 1 = 9. Widening to size_t comes first so that a large length does not wrap in 32 bits.
    auto out = std::make_unique<char[]>(4 * (size_t{nLength} / 3 + (nLength % 3 ? 1 : 0)) + 1);
    EncodeInto(lpData, nLength, out.get());
    return out;
}

std::unique_ptr<unsigned char[]> base64Decode(const char* lpszText, uint32_t* pnLength, bool /*bFlag*/)
{
    const size_t n = lpszText ? std::strlen(lpszText) : 0;
    const size_t groups = n / 4;
    // A null text or one under four characters has no groups, so the loop never reads p and the
    // caller gets a non-null area with a count of 0.
    auto out = std::make_unique<unsigned char[]>(groups * 3 + 1);
    const auto* p = reinterpret_cast<const unsigned char*>(lpszText);
    for (size_t g = 0; g < groups; ++g, p += 4) {
        const uint32_t v = (uint32_t{kDecode[p[0]]} << 18) | (uint32_t{kDecode[p[1]]} << 12) |
                           (uint32_t{kDecode[p[2]]} << 6) | kDecode[p[3]];
        out[g * 3] = static_cast<unsigned char>(v >> 16);
        out[g * 3 + 1] = static_cast<unsigned char>(v >> 8);
        out[g * 3 + 2] = static_cast<unsigned char>(v);
    }
    if (pnLength)
        *pnLength = static_cast<uint32_t>(groups * 3);
    return out;
}

int ZBase64::Encode(const unsigned char* lpData, int nLength, unsigned char* lpOutput)
{
    if (!lpOutput)
        return 0;
    if (nLength < 1 || !lpData) {
        lpOutput[0] = '\0';
        return 0;
    }
    return EncodeInto(lpData, static_cast<uint32_t>(nLength), reinterpret_cast<char*>(lpOutput));
}

bool ZBase64::ValidBase64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

unsigned char ZBase64::DecodeBase64Char(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0' + 52);
    return c == '+' ? 62 : 63;
}

unsigned int ZBase64::DecodeBase(unsigned char* lpText, unsigned int nLength, unsigned char* lpOutput)
{
    if (!lpText || nLength == 0)
        return 0;
    unsigned int kept = 0;
    for (unsigned int i = 0; i < nLength; ++i) {
        // kept never runs ahead of i, so each write lands on a character that has already been
        // read.
        if (ValidBase64(static_cast<char>(lpText[i])))
            lpText[kept++] = lpText[i];
    }
    // Terminated only when something was dropped; otherwise the zero would land at
    // lpText[nLength], past the counted text.
    if (kept < nLength)
        lpText[kept] = '\0';
    if (kept < 4 || !lpOutput)
        return 0;
    unsigned int count = kept / 4 * 3;
    // Padding shortens the count only where it stands at the end of a whole group.
    const unsigned int whole = kept / 4 * 4;
    // "TQ==" starts at 3 and drops to 1, so the loop stops after its first byte.
    if (lpText[whole - 1] == '=')
        --count;
    if (lpText[whole - 2] == '=')
        --count;
    unsigned int n = 0;
    for (unsigned int i = 0; i + 4 <= whole && n < count; i += 4) {
        const unsigned char* g = lpText + i;
        const unsigned char a = DecodeBase64Char(g[0]), b = DecodeBase64Char(g[1]);
        const unsigned char c = DecodeBase64Char(g[2]), d = DecodeBase64Char(g[3]);
        lpOutput[n++] = static_cast<unsigned char>((a << 2) | (b >> 4));
        // A '=' inside an earlier group also skips its byte, which is why the answer is n, the
        // bytes really written, and not count.
        if (n < count && g[2] != '=')
            lpOutput[n++] = static_cast<unsigned char>((b << 4) | (c >> 2));
        if (n < count && g[3] != '=')
            lpOutput[n++] = static_cast<unsigned char>((c << 6) | d);
    }
    return n;
}

std::unique_ptr<char[]> strDup(const char* lpszText)
{
    auto out = strDupSize(lpszText);
    // The terminator need not be copied, because strDupSize returns a zero-filled area one byte
    // longer than the text.
    if (out)
        std::memcpy(out.get(), lpszText, std::strlen(lpszText));
    return out;
}

std::unique_ptr<char[]> strDupSize(const char* lpszText)
{
    if (!lpszText)
        return nullptr;
    return std::make_unique<char[]>(std::strlen(lpszText) + 1);
}
