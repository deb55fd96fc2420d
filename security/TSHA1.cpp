#include "security/TSHA1.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/dbgmalloc.h"

#include <climits>
#include <cstring>

namespace {
constexpr std::uint64_t kLow32 = 0xFFFFFFFFULL;
// Padded messages of up to seven blocks are built on the stack.
constexpr std::size_t kStackBytes = 1023;
} // namespace

TSHA1::TSHA1()
{
    // Until the first Update the module holds the empty message's digest.
    static const unsigned char kEmpty[1] = {0};
    DoSHA1(kEmpty, 0, m_digest, sizeof(m_digest));
}

void TSHA1::Update(const void* lpData, unsigned int nLength)
{
    const int length = nLength > static_cast<unsigned int>(INT_MAX) ? -1 : static_cast<int>(nLength);
    if (DoSHA1(lpData, length, m_digest, sizeof(m_digest)) == nullptr) {
        std::memset(m_digest, 0, sizeof(m_digest));
    }
}

void TSHA1::Final(unsigned char* lpDigest)
{
    if (lpDigest == nullptr) {
        clibReportVerify("security/tsha1", 16, "digest!=NULL");
        return;
    }
    std::memcpy(lpDigest, m_digest, sizeof(m_digest));
}

std::int64_t TSHA1::AlignSHA1(const unsigned char* lpData, int nLength, std::uint64_t* lpWords)
{
    const std::int64_t blocks = (static_cast<std::int64_t>(nLength) + 8) / 64 + 1;
    const std::int64_t count = blocks * 16;
    if (lpWords == nullptr) {
        return count;
    }
    std::memset(lpWords, 0, static_cast<std::size_t>(count) * sizeof(std::uint64_t));
    for (int i = 0; i < nLength; ++i) {
        lpWords[i >> 2] |= std::uint64_t(lpData[i]) << (24 - 8 * (i & 3));
    }
    lpWords[nLength >> 2] |= std::uint64_t(0x80) << (24 - 8 * (nLength & 3));
    const std::uint64_t bits = static_cast<std::uint64_t>(nLength) * 8;
    lpWords[count - 2] = bits >> 32;
    lpWords[count - 1] = bits & kLow32;
    return count;
}

std::uint64_t TSHA1::add(std::uint64_t x, std::uint64_t y)
{
    return (x + y) & kLow32;
}

std::uint64_t TSHA1::UnsigedRightMove(std::uint64_t x, int nBits)
{
    return (x & kLow32) >> nBits;
}

std::uint64_t TSHA1::rol(std::uint64_t x, int nBits)
{
    x &= kLow32;
    return ((x << nBits) | UnsigedRightMove(x, 32 - nBits)) & kLow32;
}

std::uint64_t TSHA1::ft(int t, std::uint64_t b, std::uint64_t c, std::uint64_t d)
{
    if (t < 20) {
        return ((b & c) | (~b & d)) & kLow32;
    }
    if (t >= 40 && t < 60) {
        return ((b & c) | (b & d) | (c & d)) & kLow32;
    }
    return (b ^ c ^ d) & kLow32;
}

std::uint64_t TSHA1::kt(int t)
{
    if (t < 20) {
        return 0x5A827999U;
    }
    if (t < 40) {
        return 0x6ED9EBA1U;
    }
    if (t < 60) {
        return 0x8F1BBCDCU;
    }
    return 0xCA62C1D6U;
}

unsigned char* TSHA1::DoSHA1(const void* lpData, int nLength, unsigned char* lpOut, int nOutSize)
{
    if (lpData == nullptr || lpOut == nullptr || nOutSize < 20 || nLength < 0 || nLength > INT_MAX - 8) {
        return nullptr;
    }
    const auto* data = static_cast<const unsigned char*>(lpData);
    const std::int64_t count = AlignSHA1(data, nLength, nullptr);
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(std::uint64_t);

    std::uint64_t stackWords[kStackBytes / sizeof(std::uint64_t)];
    std::uint64_t* words = stackWords;
    if (bytes > kStackBytes) {
        words = static_cast<std::uint64_t*>(dbg_malloc(bytes, __FILE__, __LINE__));
        if (words == nullptr) {
            return nullptr;
        }
    }
    AlignSHA1(data, nLength, words);

    std::uint64_t h[5] = {0x67452301U, 0xEFCDAB89U, 0x98BADCFEU, 0x10325476U, 0xC3D2E1F0U};
    std::uint64_t w[80];
    for (std::int64_t block = 0; block < count; block += 16) {
        for (int t = 0; t < 16; ++t) {
            w[t] = words[block + t];
        }
        for (int t = 16; t < 80; ++t) {
            w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        }
        std::uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            const std::uint64_t temp = add(add(add(add(rol(a, 5), ft(t, b, c, d)), e), w[t]), kt(t));
            e = d;
            d = c;
            c = rol(b, 30);
            b = a;
            a = temp;
        }
        h[0] = add(h[0], a);
        h[1] = add(h[1], b);
        h[2] = add(h[2], c);
        h[3] = add(h[3], d);
        h[4] = add(h[4], e);
    }
    if (words != stackWords) {
        dbg_free(words, __FILE__, __LINE__);
    }
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) {
            lpOut[4 * i + j] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
        }
    }
    return lpOut;
}
