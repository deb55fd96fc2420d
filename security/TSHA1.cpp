/*
 * Hashes one buffer per call with SHA-1 and keeps the 20-byte result in m_digest. The constructor
 * and Update both fill m_digest through DoSHA1, and Final copies it out without changing it, so it
 * can be called repeatedly. AlignSHA1 and the small word functions work on 32-bit values held in
 * 64-bit slots.
 */
#include "security/TSHA1.h"

#include "rorezavo/clibdebug.h"
#include "security/ByteOrder.h"
#include "security/Sha1Rounds.h"

#include <climits>
#include <cstring>

namespace {
constexpr std::uint64_t kLow32 = 0xFFFFFFFFULL;
} // namespace

TSHA1::TSHA1()
{
    // Until the first Update the module holds the empty message's digest.
    static const unsigned char kEmpty[1] = {0};
    // A real pointer is passed because DoSHA1 refuses null data even at length 0.
    DoSHA1(kEmpty, 0, m_digest, sizeof(m_digest));
}

void TSHA1::Update(const void* lpData, unsigned int nLength)
{
    // A length above INT_MAX becomes -1, which DoSHA1 refuses. After a refusal the digest is
    // zeroed, so Final does not hand out the digest of an earlier buffer.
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
    // Room for the 0x80 byte and the 8-byte bit count: 55 bytes give 63 / 64 + 1 = 1 block, 56
    // bytes give 64 / 64 + 1 = 2. The sum is done in 64 bits so that a length near INT_MAX cannot
    // overflow.
    const std::int64_t blocks = (static_cast<std::int64_t>(nLength) + 8) / 64 + 1;
    const std::int64_t count = blocks * 16;
    if (lpWords == nullptr) {
        return count;
    }
    std::memset(lpWords, 0, static_cast<std::size_t>(count) * sizeof(std::uint64_t));
    for (int i = 0; i < nLength; ++i) {
        // Bytes are ORed in, which relies on the slots being zeroed first. Byte 5 goes to word 1
        // with shift 24 - 8 * 1 = 16, its second highest byte.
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
    // Bits above 32 are dropped before the left shift. With nBits 0 the right shift is by 32,
    // which is defined on a 64-bit value and gives 0, so x comes back unchanged.
    x &= kLow32;
    return ((x << nBits) | UnsigedRightMove(x, 32 - nBits)) & kLow32;
}

std::uint64_t TSHA1::ft(int t, std::uint64_t b, std::uint64_t c, std::uint64_t d)
{
    // Steps 0 to 19 choose c or d by the bits of b, 40 to 59 take the majority, the rest the
    // parity. The mask clears the high half that ~b sets.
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
    // Block by block straight from the caller's bytes: the padded message that AlignSHA1 describes is only ever
    // built for its last one or two blocks, so nothing is allocated and the digest is the same.
    const auto* data = static_cast<const unsigned char*>(lpData);
    const auto length = static_cast<std::size_t>(nLength);
    std::uint32_t h[5] = {0x67452301U, 0xEFCDAB89U, 0x98BADCFEU, 0x10325476U, 0xC3D2E1F0U};
    std::uint32_t words[16];
    std::size_t offset = 0;
    for (; offset + 64 <= length; offset += 64) {
        for (int t = 0; t < 16; ++t) {
            words[t] = security::readBe32(data + offset + 4 * t);
        }
        security::sha1Compress(h, words);
    }
    unsigned char tail[128] = {};
    const std::size_t rest = length - offset;
    std::memcpy(tail, data + offset, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the count need 9 bytes after the rest: 55 + 9 = 64 fits one block, 56 + 9
    // = 65 takes two.
    const std::size_t tailBytes = rest + 9 <= 64 ? 64 : 128;
    // Widened before multiplying, since 0x20000000 bytes are already 2^32 bits and put 1 in the
    // high word.
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    security::writeBe32(tail + tailBytes - 8, static_cast<std::uint32_t>(bits >> 32));
    security::writeBe32(tail + tailBytes - 4, static_cast<std::uint32_t>(bits));
    for (std::size_t block = 0; block < tailBytes; block += 64) {
        for (int t = 0; t < 16; ++t) {
            words[t] = security::readBe32(tail + block + 4 * t);
        }
        security::sha1Compress(h, words);
    }
    for (int i = 0; i < 5; ++i) {
        security::writeBe32(lpOut + 4 * i, h[i]);
    }
    return lpOut;
}
