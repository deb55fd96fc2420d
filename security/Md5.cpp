/*
 * Turns a message into its 16-byte MD5 digest, either step by step through a context or in one
 * call. The one-call functions go through digestOf, which runs MD5_Init, MD5_Update and MD5_Final
 * on a context of its own. MD5_Update gathers bytes into 64-byte blocks and hands full ones
 * through hashBlock to MD5_Transform; MD5_Final sends the padding and the length down the same
 * path. A context needs MD5_Init before its first use and again after MD5_Final, which clears it.
 */
#include "security/Md5.h"

#include "rorezavo/safeformat.h"
#include "security/ByteOrder.h"

#include <bit>
#include <cstring>

namespace kiv {
namespace {

constexpr std::uint32_t kT[64] = {
    0xD76AA478U, 0xE8C7B756U, 0x242070DBU, 0xC1BDCEEEU, 0xF57C0FAFU, 0x4787C62AU, 0xA8304613U, 0xFD469501U,
    0x698098D8U, 0x8B44F7AFU, 0xFFFF5BB1U, 0x895CD7BEU, 0x6B901122U, 0xFD987193U, 0xA679438EU, 0x49B40821U,
    0xF61E2562U, 0xC040B340U, 0x265E5A51U, 0xE9B6C7AAU, 0xD62F105DU, 0x02441453U, 0xD8A1E681U, 0xE7D3FBC8U,
    0x21E1CDE6U, 0xC33707D6U, 0xF4D50D87U, 0x455A14EDU, 0xA9E3E905U, 0xFCEFA3F8U, 0x676F02D9U, 0x8D2A4C8AU,
    0xFFFA3942U, 0x8771F681U, 0x6D9D6122U, 0xFDE5380CU, 0xA4BEEA44U, 0x4BDECFA9U, 0xF6BB4B60U, 0xBEBFBC70U,
    0x289B7EC6U, 0xEAA127FAU, 0xD4EF3085U, 0x04881D05U, 0xD9D4D039U, 0xE6DB99E5U, 0x1FA27CF8U, 0xC4AC5665U,
    0xF4292244U, 0x432AFF97U, 0xAB9423A7U, 0xFC93A039U, 0x655B59C3U, 0x8F0CCC92U, 0xFFEFF47DU, 0x85845DD1U,
    0x6FA87E4FU, 0xFE2CE6E0U, 0xA3014314U, 0x4E0811A1U, 0xF7537E82U, 0xBD3AF235U, 0x2AD7D2BBU, 0xEB86D391U,
};

// One row per round; the four amounts of a row repeat over its 16 steps.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Builds the words from single bytes, because MD5_Update also passes places inside the caller's
// data, which need not be aligned.
void hashBlock(std::uint32_t state[4], const unsigned char* block)
{
    std::uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        words[i] = security::readLe32(block + 4 * i);
    }
    MD5_Transform(state, words);
}

// The one-call forms take 64-bit lengths; MD5_Update takes 32-bit ones, so longer buffers go in pieces.
void updateLong(tagMD5CONTEXT* lpContext, const unsigned char* lpData, std::uint64_t nLength)
{
    // The piece size is a multiple of 64, so the buffer position is the same after a full piece as
    // before it.
    constexpr std::uint64_t kPiece = 0x40000000U;
    while (nLength > 0) {
        const std::uint64_t piece = nLength < kPiece ? nLength : kPiece;
        MD5_Update(lpContext, lpData, static_cast<unsigned int>(piece));
        lpData += piece;
        nLength -= piece;
    }
}

// Null data counts as the empty message whatever nLength says, so MD5_Buffer then gives that
// message's digest.
void digestOf(const void* lpData, std::uint64_t nLength, unsigned char digest[16])
{
    tagMD5CONTEXT context;
    MD5_Init(&context);
    if (lpData != nullptr) {
        updateLong(&context, static_cast<const unsigned char*>(lpData), nLength);
    }
    MD5_Final(digest, &context);
}

void formatDigest(const unsigned char d[16], char* lpszOut)
{
    char text[33];
    clibSafeSnprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x", d[0], d[1],
                     d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
    std::memcpy(lpszOut, text, 32);
    lpszOut[32] = '\0';
}

} // namespace

void MD5_Init(tagMD5CONTEXT* lpContext)
{
    lpContext->m_nState[0] = 0x67452301U;
    lpContext->m_nState[1] = 0xEFCDAB89U;
    lpContext->m_nState[2] = 0x98BADCFEU;
    lpContext->m_nState[3] = 0x10325476U;
    lpContext->m_nCount[0] = 0;
    lpContext->m_nCount[1] = 0;
    std::memset(lpContext->m_cbBuffer, 0, sizeof(lpContext->m_cbBuffer));
}

void MD5_Update(tagMD5CONTEXT* lpContext, const void* lpData, unsigned int nLength)
{
    const auto* data = static_cast<const unsigned char*>(lpData);
    // The count is in bits; dividing by 8 and keeping six bits gives the number of bytes waiting
    // in the buffer, 0 to 63.
    unsigned int index = (lpContext->m_nCount[0] >> 3) & 0x3F;
    // The shift drops the top three bits of nLength, which go into the high word below; a low word
    // smaller than what was added shows a carry. A length of 0x20000000 adds 0 to the low word and
    // 1 to the high word.
    const std::uint32_t bits = nLength << 3;
    lpContext->m_nCount[0] += bits;
    if (lpContext->m_nCount[0] < bits) {
        ++lpContext->m_nCount[1];
    }
    lpContext->m_nCount[1] += nLength >> 29;

    unsigned int done = 0;
    const unsigned int room = 64 - index;
    // With 60 bytes waiting and 100 new ones, 4 complete the buffered block, 64 are hashed
    // straight from data and 32 stay for the next call.
    if (nLength >= room) {
        std::memcpy(lpContext->m_cbBuffer + index, data, room);
        hashBlock(lpContext->m_nState, lpContext->m_cbBuffer);
        for (done = room; done + 64 <= nLength; done += 64) {
            hashBlock(lpContext->m_nState, data + done);
        }
        index = 0;
    }
    if (nLength > done) {
        std::memcpy(lpContext->m_cbBuffer + index, data + done, nLength - done);
    }
}

void MD5_Transform(std::uint32_t lpState[4], const std::uint32_t lpBlock[16])
{
    std::uint32_t a = lpState[0];
    std::uint32_t b = lpState[1];
    std::uint32_t c = lpState[2];
    std::uint32_t d = lpState[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        std::uint32_t f = 0;
        int g = 0;
        // g selects the message word; each round uses all 16 once in its own order. Step 17 takes
        // word (5 * 17 + 1) % 16 = 6.
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        // The sum must be taken before a is overwritten, and b is assigned last because c takes
        // its old value.
        const std::uint32_t sum = a + f + kT[i] + lpBlock[g];
        a = d;
        d = c;
        c = b;
        b = b + std::rotl(sum, kShift[round][i % 4]);
    }
    lpState[0] += a;
    lpState[1] += b;
    lpState[2] += c;
    lpState[3] += d;
}

void MD5_Final(unsigned char lpDigest[16], tagMD5CONTEXT* lpContext)
{
    // The length is saved first, since MD5_Update counts the padding too.
    unsigned char length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<unsigned char>(lpContext->m_nCount[0] >> (8 * i));
        length[i + 4] = static_cast<unsigned char>(lpContext->m_nCount[1] >> (8 * i));
    }
    static const unsigned char kPadding[64] = {0x80};
    const unsigned int index = (lpContext->m_nCount[0] >> 3) & 0x3F;
    // Fills up to 56 bytes modulo 64, so that the length ends a block: 3 waiting bytes get 53
    // more, 60 get 60. At least the 0x80 byte is added, so 56 waiting bytes get a full 64, the
    // size of kPadding.
    MD5_Update(lpContext, kPadding, index < 56 ? 56 - index : 120 - index);
    MD5_Update(lpContext, length, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            lpDigest[4 * i + j] = static_cast<unsigned char>(lpContext->m_nState[i] >> (8 * j));
        }
    }
    std::memset(lpContext, 0, sizeof(*lpContext));
}

void MD5_Buffer(const void* lpData, std::uint64_t nLength, char* lpszOut)
{
    if (lpszOut == nullptr) {
        return;
    }
    unsigned char digest[16];
    digestOf(lpData, nLength, digest);
    formatDigest(digest, lpszOut);
}

void MD5_String(const char* lpszText, char* lpszOut)
{
    MD5_Buffer(lpszText, lpszText != nullptr ? std::strlen(lpszText) : 0, lpszOut);
}

// Differs from MD5_Buffer, which gives the empty message's digest for the inputs that leave this
// record zero.
void MD5Bin_Buffer(const void* lpData, std::uint64_t nLength, tagMD5BIN* lpOut)
{
    if (lpOut == nullptr) {
        return;
    }
    std::memset(lpOut, 0, sizeof(*lpOut));
    if (lpData == nullptr || nLength == 0) {
        return;
    }
    digestOf(lpData, nLength, lpOut->m_cbDigest);
}

void MD5Bin_String(const char* lpszText, tagMD5BIN* lpOut)
{
    if (lpOut == nullptr) {
        return;
    }
    std::memset(lpOut, 0, sizeof(*lpOut));
    if (lpszText == nullptr) {
        return;
    }
    digestOf(lpszText, std::strlen(lpszText), lpOut->m_cbDigest);
}

// A null argument matches nothing, not even another null, while two all-zero records do match.
bool IsMD5BinMatch(const tagMD5BIN* lpFirst, const tagMD5BIN* lpSecond)
{
    if (lpFirst == nullptr || lpSecond == nullptr) {
        return false;
    }
    return std::memcmp(lpFirst->m_cbDigest, lpSecond->m_cbDigest, sizeof(lpFirst->m_cbDigest)) == 0;
}

} // namespace kiv
