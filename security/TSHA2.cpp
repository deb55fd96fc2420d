/*
 * Computes SHA-224 or SHA-256 with one shared engine; the variants differ in their start state and
 * in how many state words are written. Update restarts the context and streams its buffer through
 * sha2_update, which passes full blocks to sha2_process and keeps the remainder in the context's
 * buffer. Final lets sha2_finish pad and write the digest from a copy of that context. A context
 * must go through sha2_starts before the other sha2 functions use it.
 */
#include "security/TSHA2.h"

#include "security/ByteOrder.h"

#include <bit>
#include <climits>
#include <cstring>

namespace {

constexpr std::uint32_t kK[64] = {
    0x428A2F98U, 0x71374491U, 0xB5C0FBCFU, 0xE9B5DBA5U, 0x3956C25BU, 0x59F111F1U, 0x923F82A4U, 0xAB1C5ED5U,
    0xD807AA98U, 0x12835B01U, 0x243185BEU, 0x550C7DC3U, 0x72BE5D74U, 0x80DEB1FEU, 0x9BDC06A7U, 0xC19BF174U,
    0xE49B69C1U, 0xEFBE4786U, 0x0FC19DC6U, 0x240CA1CCU, 0x2DE92C6FU, 0x4A7484AAU, 0x5CB0A9DCU, 0x76F988DAU,
    0x983E5152U, 0xA831C66DU, 0xB00327C8U, 0xBF597FC7U, 0xC6E00BF3U, 0xD5A79147U, 0x06CA6351U, 0x14292967U,
    0x27B70A85U, 0x2E1B2138U, 0x4D2C6DFCU, 0x53380D13U, 0x650A7354U, 0x766A0ABBU, 0x81C2C92EU, 0x92722C85U,
    0xA2BFE8A1U, 0xA81A664BU, 0xC24B8B70U, 0xC76C51A3U, 0xD192E819U, 0xD6990624U, 0xF40E3585U, 0x106AA070U,
    0x19A4C116U, 0x1E376C08U, 0x2748774CU, 0x34B0BCB5U, 0x391C0CB3U, 0x4ED8AA4AU, 0x5B9CCA4FU, 0x682E6FF3U,
    0x748F82EEU, 0x78A5636FU, 0x84C87814U, 0x8CC70208U, 0x90BEFFFAU, 0xA4506CEBU, 0xBEF9A3F7U, 0xC67178F2U,
};

constexpr std::uint32_t kIv256[8] = {
    0x6A09E667U, 0xBB67AE85U, 0x3C6EF372U, 0xA54FF53AU, 0x510E527FU, 0x9B05688CU, 0x1F83D9ABU, 0x5BE0CD19U,
};

// A start state of its own keeps a SHA-224 digest from being just the first 28 bytes of the
// SHA-256 digest of the same message.
constexpr std::uint32_t kIv224[8] = {
    0xC1059ED8U, 0x367CD507U, 0x3070DD17U, 0xF70E5939U, 0xFFC00B31U, 0x68581511U, 0x64F98FA7U, 0xBEFA4FA4U,
};

} // namespace

// One 0x80 byte, the rest zeros. sha2_finish takes 1 to 64 bytes from it, so 64 entries are
// enough.
const unsigned char TSHA2::sha2_padding[64] = {0x80};

TSHA2::TSHA2(bool bIs224) : m_bIs224(bIs224)
{
    sha2_starts(&m_context, m_bIs224);
}

void TSHA2::Update(const void* lpData, unsigned int nLength)
{
    // Restarting here means that two Update calls do not join their buffers; the pieces below do
    // join, because they go to sha2_update directly.
    sha2_starts(&m_context, m_bIs224);
    // sha2_update takes signed lengths; a longer buffer goes in pieces.
    const auto* data = static_cast<const unsigned char*>(lpData);
    while (nLength > 0) {
        // 0x40000000 is a multiple of 64, so a full piece leaves nothing buffered. A length of
        // 0xFFFFFFFF goes as two such pieces and a last one of 0x7FFFFFFF.
        const unsigned int piece = nLength > static_cast<unsigned int>(INT_MAX) ? 0x40000000U : nLength;
        sha2_update(&m_context, data, static_cast<int>(piece));
        data += piece;
        nLength -= piece;
    }
}

void TSHA2::Final(unsigned char* lpDigest)
{
    if (lpDigest == nullptr) {
        return;
    }
    // Finished on a copy, so that every Final until the next Update gives the same digest.
    tagSHA2_CONTEXT context = m_context;
    sha2_finish(&context, lpDigest);
}

void TSHA2::sha2_starts(tagSHA2_CONTEXT* ctx, bool bIs224)
{
    ctx->total[0] = 0;
    ctx->total[1] = 0;
    std::memcpy(ctx->state, bIs224 ? kIv224 : kIv256, sizeof(ctx->state));
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
    ctx->is224 = bIs224;
}

void TSHA2::sha2_process(tagSHA2_CONTEXT* ctx, const unsigned char lpBlock[64])
{
    // Unrolled eight steps at a time, the eight words renamed from step to step instead of moved, the message
    // schedule in a ring of sixteen words.
    std::uint32_t w[16];
    for (int t = 0; t < 16; ++t) {
        w[t] = security::readBe32(lpBlock + 4 * t);
    }
    std::uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    std::uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];

#define QH_SHA256_S0(x) (std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22))
#define QH_SHA256_S1(x) (std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25))
#define QH_SHA256_G0(x) (std::rotr(x, 7) ^ std::rotr(x, 18) ^ ((x) >> 3))
#define QH_SHA256_G1(x) (std::rotr(x, 17) ^ std::rotr(x, 19) ^ ((x) >> 10))
// Step t + k of the block, t a multiple of 16 and k a literal, so that every index into the ring is fixed at
// compile time.
#define QH_SHA256_FIRST(k) w[k]
// Before the addition the slot still holds the word of 16 steps ago, so += supplies that term of
// the schedule. Negative indexes wrap: for k = 0, (0 - 2) & 15 = 14, the word of two steps ago.
// The steps must therefore run in ascending order, and each word must be expanded exactly once per
// step.
#define QH_SHA256_NEXT(k)                                                                                              \
    (w[(k) & 15] += QH_SHA256_G1(w[((k) - 2) & 15]) + w[((k) - 7) & 15] + QH_SHA256_G0(w[((k) - 15) & 15]))
// Two of the eight words change per step; the caller's renaming stands in for moving the others. g
// ^ (e & (f ^ g)) takes the bits of f where e is 1 and of g where it is 0. The word argument
// appears once because QH_SHA256_NEXT modifies the ring.
#define QH_SHA256_STEP(a, b, c, d, e, f, g, h, k, word)                                                                \
    do {                                                                                                               \
        const std::uint32_t t1 = h + QH_SHA256_S1(e) + (g ^ (e & (f ^ g))) + kK[t + (k)] + word(k);                   \
        d += t1;                                                                                                       \
        h = t1 + QH_SHA256_S0(a) + ((a & b) | (c & (a | b)));                                                          \
    } while (0)
// The names shift by one place per step: the new first word is left in h, so the next step names h
// first. After eight steps each name is back in its own role, and the state can be added without
// reordering.
#define QH_SHA256_EIGHT(k, word)                                                                                       \
    QH_SHA256_STEP(a, b, c, d, e, f, g, h, k, word);                                                                   \
    QH_SHA256_STEP(h, a, b, c, d, e, f, g, (k) + 1, word);                                                             \
    QH_SHA256_STEP(g, h, a, b, c, d, e, f, (k) + 2, word);                                                             \
    QH_SHA256_STEP(f, g, h, a, b, c, d, e, (k) + 3, word);                                                             \
    QH_SHA256_STEP(e, f, g, h, a, b, c, d, (k) + 4, word);                                                             \
    QH_SHA256_STEP(d, e, f, g, h, a, b, c, (k) + 5, word);                                                             \
    QH_SHA256_STEP(c, d, e, f, g, h, a, b, (k) + 6, word);                                                             \
    QH_SHA256_STEP(b, c, d, e, f, g, h, a, (k) + 7, word)

    int t = 0;
    // The first sixteen steps use the message words as loaded; t stays 0 so that the constants are
    // indexed by k alone.
    QH_SHA256_EIGHT(0, QH_SHA256_FIRST);
    QH_SHA256_EIGHT(8, QH_SHA256_FIRST);
    // Each pass replaces all sixteen ring words in place and takes its constants from t onwards,
    // with t at 16, 32 and 48.
    for (t = 16; t < 64; t += 16) {
        QH_SHA256_EIGHT(0, QH_SHA256_NEXT);
        QH_SHA256_EIGHT(8, QH_SHA256_NEXT);
    }

#undef QH_SHA256_EIGHT
#undef QH_SHA256_STEP
#undef QH_SHA256_NEXT
#undef QH_SHA256_FIRST
#undef QH_SHA256_G1
#undef QH_SHA256_G0
#undef QH_SHA256_S1
#undef QH_SHA256_S0

    // Adding the state from before the block chains the blocks together and makes the step
    // sequence hard to run backwards.
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->state[5] += f;
    ctx->state[6] += g;
    ctx->state[7] += h;
}

// The low six bits of total say how many bytes wait in the buffer. With 60 waiting and 100
// arriving, 4 complete the buffered block, 64 are hashed straight from the input and 32 are kept;
// the total of 160 again gives 160 & 63 = 32.
void TSHA2::sha2_update(tagSHA2_CONTEXT* ctx, const unsigned char* lpInput, int nLength)
{
    if (nLength < 1) {
        return;
    }
    auto length = static_cast<std::uint32_t>(nLength);
    std::uint32_t left = ctx->total[0] & 0x3F;
    const std::uint32_t fill = 64 - left;
    ctx->total[0] += length;
    // An unsigned sum smaller than what was added has wrapped, so the high word takes the carry.
    if (ctx->total[0] < length) {
        ++ctx->total[1];
    }
    if (left != 0 && length >= fill) {
        std::memcpy(ctx->buffer + left, lpInput, fill);
        sha2_process(ctx, ctx->buffer);
        lpInput += fill;
        length -= fill;
        // Without this reset the remaining bytes would be stored at the old offset instead of at
        // the start of the buffer.
        left = 0;
    }
    while (length >= 64) {
        sha2_process(ctx, lpInput);
        lpInput += 64;
        length -= 64;
    }
    if (length > 0) {
        std::memcpy(ctx->buffer + left, lpInput, length);
    }
}

void TSHA2::sha2_finish(tagSHA2_CONTEXT* ctx, unsigned char* lpDigest)
{
    // The bit count is taken before padding, because sha2_update also counts the padding bytes.
    // Multiplying by 8 moves the top three bits of the low word into the high one: 0x20000000
    // bytes give high 1 and low 0.
    const std::uint32_t high = (ctx->total[0] >> 29) | (ctx->total[1] << 3);
    const std::uint32_t low = ctx->total[0] << 3;
    unsigned char length[8];
    security::writeBe32(length, high);
    security::writeBe32(length + 4, low);
    const std::uint32_t last = ctx->total[0] & 0x3F;
    // Padding stops 8 bytes short of a block end, where the count goes. For 3 bytes, 3 + 53 + 8 =
    // 64; with 56 in the last block, 56 + 64 + 8 = 128, so a second block is used.
    const std::uint32_t padding = last < 56 ? 56 - last : 120 - last;
    sha2_update(ctx, sha2_padding, static_cast<int>(padding));
    sha2_update(ctx, length, 8);
    // SHA-224 leaves out the eighth state word, so lpDigest must have room for 28 or 32 bytes.
    const int words = ctx->is224 ? 7 : 8;
    for (int i = 0; i < words; ++i) {
        security::writeBe32(lpDigest + 4 * i, ctx->state[i]);
    }
}
