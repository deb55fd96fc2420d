/*
 * Computes SHA-384 or SHA-512 over 128-byte blocks with 64-bit words. Update begins a new message
 * in m_context and passes the buffer to sha4_update, which hashes full blocks through sha4_process
 * and holds back the remainder. Final pads and writes out a copy of the context through
 * sha4_finish, leaving m_context as it was. The variant flag picks the start state and the digest
 * length, while the rounds are the same for both.
 */
#include "security/TSHA4.h"

#include "security/ByteOrder.h"

#include <bit>
#include <climits>
#include <cstring>

namespace {

constexpr std::uint64_t kIv512[8] = {
    0x6A09E667F3BCC908ULL, 0xBB67AE8584CAA73BULL, 0x3C6EF372FE94F82BULL, 0xA54FF53A5F1D36F1ULL,
    0x510E527FADE682D1ULL, 0x9B05688C2B3E6C1FULL, 0x1F83D9ABFB41BD6BULL, 0x5BE0CD19137E2179ULL,
};

// Differs from the SHA-512 start state so that a SHA-384 digest is not a prefix of the SHA-512
// digest of the same message.
constexpr std::uint64_t kIv384[8] = {
    0xCBBB9D5DC1059ED8ULL, 0x629A292A367CD507ULL, 0x9159015A3070DD17ULL, 0x152FECD8F70E5939ULL,
    0x67332667FFC00B31ULL, 0x8EB44A8768581511ULL, 0xDB0C2E0D64F98FA7ULL, 0x47B5481DBEFA4FA4ULL,
};

} // namespace

// The longest padding, with 112 bytes in the last block, is 240 - 112 = 128 bytes, exactly this
// array.
const unsigned char TSHA4::sha4_padding[128] = {0x80};

const std::uint64_t TSHA4::K[80] = {
    0x428A2F98D728AE22ULL, 0x7137449123EF65CDULL, 0xB5C0FBCFEC4D3B2FULL, 0xE9B5DBA58189DBBCULL,
    0x3956C25BF348B538ULL, 0x59F111F1B605D019ULL, 0x923F82A4AF194F9BULL, 0xAB1C5ED5DA6D8118ULL,
    0xD807AA98A3030242ULL, 0x12835B0145706FBEULL, 0x243185BE4EE4B28CULL, 0x550C7DC3D5FFB4E2ULL,
    0x72BE5D74F27B896FULL, 0x80DEB1FE3B1696B1ULL, 0x9BDC06A725C71235ULL, 0xC19BF174CF692694ULL,
    0xE49B69C19EF14AD2ULL, 0xEFBE4786384F25E3ULL, 0x0FC19DC68B8CD5B5ULL, 0x240CA1CC77AC9C65ULL,
    0x2DE92C6F592B0275ULL, 0x4A7484AA6EA6E483ULL, 0x5CB0A9DCBD41FBD4ULL, 0x76F988DA831153B5ULL,
    0x983E5152EE66DFABULL, 0xA831C66D2DB43210ULL, 0xB00327C898FB213FULL, 0xBF597FC7BEEF0EE4ULL,
    0xC6E00BF33DA88FC2ULL, 0xD5A79147930AA725ULL, 0x06CA6351E003826FULL, 0x142929670A0E6E70ULL,
    0x27B70A8546D22FFCULL, 0x2E1B21385C26C926ULL, 0x4D2C6DFC5AC42AEDULL, 0x53380D139D95B3DFULL,
    0x650A73548BAF63DEULL, 0x766A0ABB3C77B2A8ULL, 0x81C2C92E47EDAEE6ULL, 0x92722C851482353BULL,
    0xA2BFE8A14CF10364ULL, 0xA81A664BBC423001ULL, 0xC24B8B70D0F89791ULL, 0xC76C51A30654BE30ULL,
    0xD192E819D6EF5218ULL, 0xD69906245565A910ULL, 0xF40E35855771202AULL, 0x106AA07032BBD1B8ULL,
    0x19A4C116B8D2D0C8ULL, 0x1E376C085141AB53ULL, 0x2748774CDF8EEB99ULL, 0x34B0BCB5E19B48A8ULL,
    0x391C0CB3C5C95A63ULL, 0x4ED8AA4AE3418ACBULL, 0x5B9CCA4F7763E373ULL, 0x682E6FF3D6B2B8A3ULL,
    0x748F82EE5DEFB2FCULL, 0x78A5636F43172F60ULL, 0x84C87814A1F0AB72ULL, 0x8CC702081A6439ECULL,
    0x90BEFFFA23631E28ULL, 0xA4506CEBDE82BDE9ULL, 0xBEF9A3F7B2C67915ULL, 0xC67178F2E372532BULL,
    0xCA273ECEEA26619CULL, 0xD186B8C721C0C207ULL, 0xEADA7DD6CDE0EB1EULL, 0xF57D4F7FEE6ED178ULL,
    0x06F067AA72176FBAULL, 0x0A637DC5A2C898A6ULL, 0x113F9804BEF90DAEULL, 0x1B710B35131C471BULL,
    0x28DB77F523047D84ULL, 0x32CAAB7B40C72493ULL, 0x3C9EBE0A15C9BEBCULL, 0x431D67C49C100D4CULL,
    0x4CC5D4BECB3E42B6ULL, 0x597F299CFC657E2AULL, 0x5FCB6FAB3AD6FAECULL, 0x6C44198C4A475817ULL,
};

TSHA4::TSHA4(bool bIs384) : m_bIs384(bIs384)
{
    // Starting the context here lets Final give the empty message's digest before any Update.
    sha4_starts(&m_context, m_bIs384);
}

void TSHA4::Update(const void* lpData, unsigned int nLength)
{
    // Drops whatever the previous Update hashed, so a message must be passed in a single call.
    sha4_starts(&m_context, m_bIs384);
    // sha4_update takes signed lengths; a longer buffer goes in pieces.
    const auto* data = static_cast<const unsigned char*>(lpData);
    while (nLength > 0) {
        // Full pieces are multiples of 128 bytes, so the following piece starts on a block
        // boundary and is hashed without passing through the buffer.
        const unsigned int piece = nLength > static_cast<unsigned int>(INT_MAX) ? 0x40000000U : nLength;
        sha4_update(&m_context, data, static_cast<int>(piece));
        data += piece;
        nLength -= piece;
    }
}

void TSHA4::Final(unsigned char* lpDigest)
{
    if (lpDigest == nullptr) {
        return;
    }
    // Finished on a copy, so that every Final until the next Update gives the same digest.
    tagSHA4_CONTEXT context = m_context;
    sha4_finish(&context, lpDigest);
}

void TSHA4::sha4_starts(tagSHA4_CONTEXT* ctx, bool bIs384)
{
    ctx->total[0] = 0;
    ctx->total[1] = 0;
    // Both variants run on all eight state words; SHA-384 is shortened only when the digest is
    // written.
    std::memcpy(ctx->state, bIs384 ? kIv384 : kIv512, sizeof(ctx->state));
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
    ctx->is384 = bIs384;
}

void TSHA4::sha4_process(tagSHA4_CONTEXT* ctx, const unsigned char lpBlock[128])
{
    std::uint64_t w[80];
    for (int t = 0; t < 16; ++t) {
        w[t] = security::readBe64(lpBlock + 8 * t);
    }
    // Extends the 16 message words to 80, each from the words 16, 15, 7 and 2 places back. The
    // first, w[16], reads w[0], w[1], w[9] and w[14], so the order has to be ascending.
    for (int t = 16; t < 80; ++t) {
        const std::uint64_t s0 = std::rotr(w[t - 15], 1) ^ std::rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
        const std::uint64_t s1 = std::rotr(w[t - 2], 19) ^ std::rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint64_t v[8];
    std::memcpy(v, ctx->state, sizeof(v));
    for (int t = 0; t < 80; ++t) {
        const std::uint64_t s1 = std::rotr(v[4], 14) ^ std::rotr(v[4], 18) ^ std::rotr(v[4], 41);
        const std::uint64_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
        // Both sums are formed from the old working words before any of them moves.
        const std::uint64_t t1 = v[7] + s1 + ch + K[t] + w[t];
        const std::uint64_t s0 = std::rotr(v[0], 28) ^ std::rotr(v[0], 34) ^ std::rotr(v[0], 39);
        const std::uint64_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const std::uint64_t t2 = s0 + maj;
        // The words move from the top down, so each is copied before it is overwritten. v[4] takes
        // the old v[3] plus t1, and must do so before v[3] receives v[2].
        v[7] = v[6];
        v[6] = v[5];
        v[5] = v[4];
        v[4] = v[3] + t1;
        v[3] = v[2];
        v[2] = v[1];
        v[1] = v[0];
        v[0] = t1 + t2;
    }
    // The working words are added to the state instead of replacing it, which carries the earlier
    // blocks into the result.
    for (int i = 0; i < 8; ++i) {
        ctx->state[i] += v[i];
    }
}

// total modulo 128 is the number of bytes buffered. With 100 waiting and 200 arriving, 28 fill the
// block, 128 are hashed directly and 44 stay; the total is then 300, and 300 & 127 = 44. Input too
// short to fill the block is appended after the waiting bytes.
void TSHA4::sha4_update(tagSHA4_CONTEXT* ctx, const unsigned char* lpInput, int nLength)
{
    if (nLength < 1) {
        return;
    }
    auto length = static_cast<std::uint64_t>(nLength);
    std::uint64_t left = ctx->total[0] & 0x7F;
    const std::uint64_t fill = 128 - left;
    ctx->total[0] += length;
    // Carries into the high half of the 128-bit byte count when the low half wraps.
    if (ctx->total[0] < length) {
        ++ctx->total[1];
    }
    if (left != 0 && length >= fill) {
        std::memcpy(ctx->buffer + left, lpInput, fill);
        sha4_process(ctx, ctx->buffer);
        lpInput += fill;
        length -= fill;
        left = 0;
    }
    while (length >= 128) {
        sha4_process(ctx, lpInput);
        lpInput += 128;
        length -= 128;
    }
    if (length > 0) {
        std::memcpy(ctx->buffer + left, lpInput, length);
    }
}

// Changes the context it is given: the padding and the count are hashed into it, so it needs
// sha4_starts before it can take another message.
void TSHA4::sha4_finish(tagSHA4_CONTEXT* ctx, unsigned char* lpDigest)
{
    // Bytes become bits by a shift of 3 across both halves, the top three bits of the low half
    // moving up. This comes before the padding calls, which raise total.
    const std::uint64_t high = (ctx->total[0] >> 61) | (ctx->total[1] << 3);
    const std::uint64_t low = ctx->total[0] << 3;
    unsigned char length[16];
    security::writeBe64(length, high);
    security::writeBe64(length + 8, low);
    const std::uint64_t last = ctx->total[0] & 0x7F;
    // Leaves 16 bytes for the count: 3 message bytes take 109 of padding, 3 + 109 + 16 = 128. From
    // 112 bytes on the count no longer fits, and the padding runs into one more block.
    const std::uint64_t padding = last < 112 ? 112 - last : 240 - last;
    sha4_update(ctx, sha4_padding, static_cast<int>(padding));
    sha4_update(ctx, length, 16);
    // Six words make 48 bytes and eight make 64; lpDigest must hold that many.
    const int words = ctx->is384 ? 6 : 8;
    for (int i = 0; i < words; ++i) {
        security::writeBe64(lpDigest + 8 * i, ctx->state[i]);
    }
}
