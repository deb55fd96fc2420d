/*
 * Computes the SM3 digest of a message that may arrive in pieces of different sizes. SM3_Init has
 * to run first, because it sets the starting chaining value and also the step constants that CF
 * reads from the context. SM3_Update feeds full 64-byte blocks to compress, which runs CF and
 * moves the result back into V, and leaves the tail in buffer. SM3_Final_dword pads that tail,
 * compresses one or two last blocks and copies V out. It does not reset V or nTotal, so a context
 * needs SM3_Init again before the next message.
 */
#include "security/smx/Sm3.h"

#include "security/ByteOrder.h"

#include <bit>
#include <cstring>

namespace kiv {

std::uint32_t rotate_left(std::uint32_t x, unsigned int n)
{
    n %= 32;
    // With n equal to 0 the right shift would be by 32, the full width, which is undefined in C++;
    // x is returned instead. A count of 33 acts as 1.
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

// CF has this same mixing written inline for tt2, so the two must stay in step.
std::uint32_t P_0(std::uint32_t x)
{
    return x ^ rotate_left(x, 9) ^ rotate_left(x, 17);
}

// The mixing of the message expansion; QH_SM3_EXPAND in CF holds the inline form.
std::uint32_t P_1(std::uint32_t x)
{
    return x ^ rotate_left(x, 15) ^ rotate_left(x, 23);
}

// Bitwise parity in steps 0 to 15 and majority afterwards: the bits 1, 1, 0 give 0 in step 15 but
// 1 in step 16.
std::uint32_t FF_j(std::uint32_t x, std::uint32_t y, std::uint32_t z, int j)
{
    return j < 16 ? (x ^ y ^ z) : ((x & y) | (x & z) | (y & z));
}

// From step 16 on, x selects bit by bit: a 1 takes the bit of y, a 0 the bit of z.
std::uint32_t GG_j(std::uint32_t x, std::uint32_t y, std::uint32_t z, int j)
{
    return j < 16 ? (x ^ y ^ z) : ((x & y) | (~x & z));
}

// The constants are stored unrotated; CF rotates each by its step number modulo 32 when it uses
// it.
void init_T_j(tagSM3CONTEXT* ctx)
{
    for (int j = 0; j < 64; ++j) {
        ctx->T_j[j] = j < 16 ? 0x79CC4519U : 0x7A879D8AU;
    }
}

void CF(const tagSM3CONTEXT* ctx, const std::uint32_t V[8], const unsigned char B[64], std::uint32_t lpOut[8])
{
    // Step 63 reads w[63] and w[67], hence 68 words: 16 loaded from the block and 52 expanded.
    std::uint32_t w[68];
    for (int j = 0; j < 16; ++j) {
        w[j] = security::readBe32(B + 4 * j);
    }
    std::uint32_t a = V[0], b = V[1], c = V[2], d = V[3], e = V[4], f = V[5], g = V[6], h = V[7];

    // Four steps at a time with the eight words renamed instead of moved; the step functions inline. Step j
    // needs the word j + 4, which is expanded right there, between the steps, rather than in a loop of its own.
#define QH_SM3_KEEP(j)
// Valid from j = 16 on, since it reaches back 16 words: w[16] is built from w[0], w[7], w[13],
// w[3] and w[10].
#define QH_SM3_EXPAND(j)                                                                                               \
    do {                                                                                                               \
        const std::uint32_t x = w[(j) - 16] ^ w[(j) - 9] ^ std::rotl(w[(j) - 3], 15);                                  \
        w[j] = (x ^ std::rotl(x, 15) ^ std::rotl(x, 23)) ^ std::rotl(w[(j) - 13], 7) ^ w[(j) - 6];                     \
    } while (0)
// Only d and h receive new values, and b and f are rotated in place. tt1 and tt2 must both be
// computed before these writes, as they read the old d, h, b and f.
#define QH_SM3_STEP(a, b, c, d, e, f, g, h, j, ff, gg, next)                                                           \
    do {                                                                                                               \
        next((j) + 4);                                                                                                 \
        const std::uint32_t a12 = std::rotl(a, 12);                                                                   \
        const std::uint32_t ss1 = std::rotl(a12 + e + std::rotl(ctx->T_j[j], (j) & 31), 7);                           \
        const std::uint32_t tt1 = ff(a, b, c) + d + (ss1 ^ a12) + (w[j] ^ w[(j) + 4]);                                \
        const std::uint32_t tt2 = gg(e, f, g) + h + ss1 + w[j];                                                        \
        d = tt1;                                                                                                       \
        b = std::rotl(b, 9);                                                                                           \
        h = tt2 ^ std::rotl(tt2, 9) ^ std::rotl(tt2, 17);                                                              \
        f = std::rotl(f, 19);                                                                                          \
    } while (0)
// The word a step writes to d is the a of the next step, and its h the next e. After four steps
// the names are back in their first places, so the groups can follow each other unchanged.
#define QH_SM3_FOUR(j, ff, gg, next)                                                                                   \
    QH_SM3_STEP(a, b, c, d, e, f, g, h, j, ff, gg, next);                                                              \
    QH_SM3_STEP(d, a, b, c, h, e, f, g, (j) + 1, ff, gg, next);                                                        \
    QH_SM3_STEP(c, d, a, b, g, h, e, f, (j) + 2, ff, gg, next);                                                        \
    QH_SM3_STEP(b, c, d, a, f, g, h, e, (j) + 3, ff, gg, next)

    const auto parity = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; };
    // Gives the same result as the three-term form in FF_j with one operation fewer.
    const auto majority = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (z & (x | y)); };
    // Where x is 1 the two z terms cancel and y remains; where x is 0 only z remains.
    const auto choose = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); };
    // Steps 0 to 11 look ahead no further than w[15], which the block has already filled.
    for (int j = 0; j < 12; j += 4) {
        QH_SM3_FOUR(j, parity, parity, QH_SM3_KEEP);
    }
    // Step 12 is the first to need w[16], yet steps 12 to 15 still use parity, so this group fits
    // neither loop.
    QH_SM3_FOUR(12, parity, parity, QH_SM3_EXPAND);
    for (int j = 16; j < 64; j += 4) {
        QH_SM3_FOUR(j, majority, choose, QH_SM3_EXPAND);
    }

#undef QH_SM3_FOUR
#undef QH_SM3_STEP
#undef QH_SM3_EXPAND
#undef QH_SM3_KEEP

    lpOut[0] = a ^ V[0];
    lpOut[1] = b ^ V[1];
    lpOut[2] = c ^ V[2];
    lpOut[3] = d ^ V[3];
    lpOut[4] = e ^ V[4];
    lpOut[5] = f ^ V[5];
    lpOut[6] = g ^ V[6];
    lpOut[7] = h ^ V[7];
}

namespace {

void compress(tagSM3CONTEXT* ctx, const unsigned char* block)
{
    CF(ctx, ctx->V, block, ctx->V_out);
    std::memcpy(ctx->V, ctx->V_out, sizeof(ctx->V));
}

} // namespace

void SM3_Init(tagSM3CONTEXT* ctx)
{
    // Clears nBuffered and nTotal too, so it must come before the constants and the chaining value
    // are set.
    std::memset(ctx, 0, sizeof(*ctx));
    init_T_j(ctx);
    static const std::uint32_t kIv[8] = {0x7380166FU, 0x4914B2B9U, 0x172442D7U, 0xDA8A0600U,
                                         0xA96F30BCU, 0x163138AAU, 0xE38DEE4DU, 0xB0FB0E4EU};
    std::memcpy(ctx->V, kIv, sizeof(kIv));
}

void SM3_Update(tagSM3CONTEXT* ctx, const void* lpData, unsigned int nLength)
{
    // Nothing to add; an empty update may come with no buffer at all.
    if (nLength == 0) {
        return;
    }
    const auto* data = static_cast<const unsigned char*>(lpData);
    ctx->nTotal += nLength;
    if (ctx->nBuffered > 0) {
        // With 60 bytes waiting and 10 new ones, take is 4: the block is completed and compressed,
        // and the other 6 bytes go on to the code below.
        const unsigned int take = nLength < 64 - ctx->nBuffered ? nLength : 64 - ctx->nBuffered;
        std::memcpy(ctx->buffer + ctx->nBuffered, data, take);
        ctx->nBuffered += take;
        data += take;
        nLength -= take;
        if (ctx->nBuffered < 64) {
            return;
        }
        compress(ctx, ctx->buffer);
        ctx->nBuffered = 0;
    }
    // The buffer is empty here, so full blocks are compressed straight from the caller's memory.
    while (nLength >= 64) {
        compress(ctx, data);
        data += 64;
        nLength -= 64;
    }
    if (nLength > 0) {
        std::memcpy(ctx->buffer, data, nLength);
        ctx->nBuffered = nLength;
    }
}

void SM3_Final_dword(tagSM3CONTEXT* ctx, std::uint32_t lpOut[8])
{
    // Taken from nTotal, which does not count the padding added below.
    const std::uint64_t bits = ctx->nTotal * 8;
    ctx->buffer[ctx->nBuffered++] = 0x80;
    // The bit length occupies bytes 56 to 63. A tail of 55 bytes becomes 56 with the marker and
    // still fits; a tail of 56 becomes 57 and needs a further block.
    if (ctx->nBuffered > 56) {
        std::memset(ctx->buffer + ctx->nBuffered, 0, 64 - ctx->nBuffered);
        compress(ctx, ctx->buffer);
        ctx->nBuffered = 0;
    }
    std::memset(ctx->buffer + ctx->nBuffered, 0, 56 - ctx->nBuffered);
    security::writeBe64(ctx->buffer + 56, bits);
    compress(ctx, ctx->buffer);
    ctx->nBuffered = 0;
    std::memcpy(lpOut, ctx->V, sizeof(ctx->V));
}

void SM3_Final(tagSM3CONTEXT* ctx, std::uint32_t lpOut[8])
{
    SM3_Final_dword(ctx, lpOut);
}

void SM3_Final_byte(tagSM3CONTEXT* ctx, unsigned char lpOut[32])
{
    std::uint32_t words[8];
    SM3_Final_dword(ctx, words);
    for (int i = 0; i < 8; ++i) {
        security::writeBe32(lpOut + 4 * i, words[i]);
    }
}

void SM3_hash(const void* lpData, unsigned int nLength, std::uint32_t lpOut[8])
{
    tagSM3CONTEXT ctx;
    SM3_Init(&ctx);
    SM3_Update(&ctx, lpData, nLength);
    SM3_Final_dword(&ctx, lpOut);
}

} // namespace kiv
