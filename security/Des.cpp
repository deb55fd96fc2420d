/*
 * Runs DES on single blocks with tables worked out at compile time. A key becomes sixteen 48-bit
 * round keys, which are reversed for decryption and then cut into 6-bit groups; the block
 * transform walks that schedule front to back and so needs no notion of direction. The byte
 * version of the block transform only packs and unpacks the halves around the word version. The
 * fast forms of the initial and final permutation are checked against the bitwise tables during
 * compilation.
 */
#include "security/Des.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace security {
namespace {

// Bit positions count from 1 at the most significant bit, as the standard writes its tables.
constexpr std::uint8_t kIp[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Read only while kTables is built; at run time the permutation is already folded into the sp
// entries.
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// No multiple of 8 appears here, which is how the parity bits drop out. The first 28 entries fill
// register c, the other 28 register d.
constexpr std::uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// The first 24 entries pick from positions 1 to 28 and the last 24 from 29 to 56, so c feeds
// S-boxes 0 to 3 and d feeds 4 to 7.
constexpr std::uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                   23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                   41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                   44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, a full turn, so both registers end round 16 where they started.
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is stored as four rows of 16, addressed as row * 16 + column.
constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3, 13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1, 5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6, 15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3, 14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5, 3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6, 4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2, 13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3, 4,  14, 7,  5,  11, 10, 15, 4,  2,  7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9, 14, 15, 5,  2,  8,  12, 3,  7,  0,  4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9, 3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2, 7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit i (from the top of an outWidth-bit value) is input bit table[i] (from the top of inWidth bits).
constexpr std::uint64_t permute(std::uint64_t in, const std::uint8_t* table, int outWidth, int inWidth)
{
    // Table entry k reads the bit at shift inWidth - k: of 64 bits, entry 1 is shift 63 and entry
    // 64 is shift 0. The result sits in the low outWidth bits.
    std::uint64_t out = 0;
    for (int i = 0; i < outWidth; ++i) {
        out = (out << 1) | ((in >> (inWidth - table[i])) & 1U);
    }
    return out;
}

struct Tables {
    // The inverse of kIp. Since kIp[0] is 58, fp[57] is 1, which sends the first bit back to
    // position 58.
    std::uint8_t fp[64]{};
    // S-box and P permutation combined: entry x of table s is the round function's contribution of S-box s
    // for the 6-bit input x.
    std::uint32_t sp[8][64]{};
};

constexpr Tables makeTables()
{
    Tables t{};
    for (int i = 0; i < 64; ++i) {
        t.fp[kIp[i] - 1] = static_cast<std::uint8_t>(i + 1);
    }
    for (int s = 0; s < 8; ++s) {
        for (int x = 0; x < 64; ++x) {
            // The outer two of the six bits choose the row and the middle four the column. For x =
            // 27 (011011) the row is 1 and the column 13, so box 0 gives entry 29, which is 5;
            // shifted by 28 it becomes 0x50000000 before P.
            const int row = ((x >> 4) & 2) | (x & 1);
            const int col = (x >> 1) & 0xF;
            const std::uint64_t beforeP = std::uint64_t(kSBoxes[s][row * 16 + col]) << (28 - 4 * s);
            t.sp[s][x] = static_cast<std::uint32_t>(permute(beforeP, kP, 32, 32));
        }
    }
    return t;
}

// Being constexpr, the tables exist before any code runs, so static initialisers elsewhere may
// already use them.
constexpr Tables kTables = makeTables();

// The initial permutation on the block's two halves through five exchanges of bit groups between them (and the
// final permutation as the same exchanges undone in reverse order), instead of moving 64 bits one by one.
constexpr void exchange(std::uint32_t& a, std::uint32_t& b, int shift, std::uint32_t mask)
{
    // t marks where the two bit groups differ, and XORing it into both sides swaps them. With
    // shift 4, mask 0x0F0F0F0F, a = 0xF0 and b = 0, t is 0x0F, leaving a = 0 and b = 0x0F. A
    // second identical call swaps them back.
    const std::uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

constexpr void initialPermutation(std::uint32_t& l, std::uint32_t& r)
{
    exchange(l, r, 4, 0x0F0F0F0FU);
    exchange(l, r, 16, 0x0000FFFFU);
    exchange(r, l, 2, 0x33333333U);
    exchange(r, l, 8, 0x00FF00FFU);
    exchange(l, r, 1, 0x55555555U);
}

constexpr void finalPermutation(std::uint32_t& l, std::uint32_t& r)
{
    exchange(l, r, 1, 0x55555555U);
    exchange(r, l, 8, 0x00FF00FFU);
    exchange(r, l, 2, 0x33333333U);
    exchange(l, r, 16, 0x0000FFFFU);
    exchange(l, r, 4, 0x0F0F0F0FU);
}

// Both are permutations of bits, so agreeing with the standard's tables on every single bit is agreeing on
// every block.
constexpr bool permutationsMatchTheTables()
{
    for (int bit = 0; bit < 64; ++bit) {
        const std::uint64_t in = std::uint64_t(1) << bit;
        std::uint32_t l = static_cast<std::uint32_t>(in >> 32);
        std::uint32_t r = static_cast<std::uint32_t>(in);
        initialPermutation(l, r);
        if (((std::uint64_t(l) << 32) | r) != permute(in, kIp, 64, 64))
            return false;
        l = static_cast<std::uint32_t>(in >> 32);
        r = static_cast<std::uint32_t>(in);
        finalPermutation(l, r);
        if (((std::uint64_t(l) << 32) | r) != permute(in, kTables.fp, 64, 64))
            return false;
    }
    return true;
}
// A changed mask, shift or order in the exchanges stops the build here.
static_assert(permutationsMatchTheTables());

// Each entry of k must be below 64, since it is XORed into a table index; cookey guarantees that
// by masking.
std::uint32_t roundFunction(std::uint32_t r, const std::array<std::uint8_t, 8>& k)
{
    std::uint32_t f = 0;
    for (int s = 0; s < 8; ++s) {
        // The expansion's group s is the six bits starting one bit before bit 4s (wrapping round).
        const std::uint32_t group = std::rotl(r, (4 * s + 31) % 32) >> 26;
        // The eight contributions occupy separate bits, so XOR simply assembles them into one
        // word.
        f ^= kTables.sp[s][group ^ k[static_cast<std::size_t>(s)]];
    }
    return f;
}

} // namespace

DesRoundKeys desRoundKeys(const std::uint8_t key[8])
{
    std::uint64_t k = 0;
    for (int i = 0; i < 8; ++i) {
        // The first key byte must end up on top, because kPc1 counts bits from the most
        // significant end.
        k = (k << 8) | key[i];
    }
    const std::uint64_t cd = permute(k, kPc1, 56, 64);
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFFU;
    std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFFU;
    DesRoundKeys raw{};
    for (int round = 0; round < 16; ++round) {
        for (int n = 0; n < kShifts[round]; ++n) {
            // A rotation within 28 bits: the top bit wraps to the bottom and the mask drops what
            // spills into bit 28, so 0x8000000 becomes 1. The turns accumulate from round to
            // round.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFFU;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFFU;
        }
        raw[static_cast<std::size_t>(round)] = permute((std::uint64_t(c) << 28) | d, kPc2, 48, 56);
    }
    return raw;
}

DesSchedule cookey(const DesRoundKeys& raw)
{
    DesSchedule schedule;
    for (std::size_t round = 0; round < 16; ++round) {
        for (int g = 0; g < 8; ++g) {
            // Group 0 is the top six of the 48 bits (shift 42) and group 7 the lowest six (shift
            // 0).
            schedule.subkeys[round][static_cast<std::size_t>(g)] =
                static_cast<std::uint8_t>((raw[round] >> (42 - 6 * g)) & 0x3F);
        }
    }
    return schedule;
}

DesSchedule desSchedule(const std::uint8_t key[8], DesMode mode)
{
    DesRoundKeys raw = desRoundKeys(key);
    if (mode == DesMode::Decrypt) {
        // Only the order of the rounds is reversed; the groups inside a round key keep their
        // places.
        std::reverse(raw.begin(), raw.end());
    }
    return cookey(raw);
}

void desBlock(std::uint32_t& left, std::uint32_t& right, const DesSchedule& schedule)
{
    std::uint32_t l = left;
    std::uint32_t r = right;
    initialPermutation(l, r);
    for (const auto& subkey : schedule.subkeys) {
        const std::uint32_t next = l ^ roundFunction(r, subkey);
        l = r;
        r = next;
    }
    // The last round also swapped the halves, which DES does not want, so r goes in as the first
    // half. Without this undoing, the reversed schedule would not decrypt.
    finalPermutation(r, l);
    left = r;
    right = l;
}

void desBlock(const std::uint8_t in[8], std::uint8_t out[8], const DesSchedule& schedule)
{
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    for (int i = 0; i < 4; ++i) {
        // The whole input is read before the first output byte is written, which is what allows in
        // and out to be the same buffer.
        left = (left << 8) | in[i];
        right = (right << 8) | in[i + 4];
    }
    desBlock(left, right, schedule);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(left >> (24 - 8 * i));
        out[i + 4] = static_cast<std::uint8_t>(right >> (24 - 8 * i));
    }
}

} // namespace security
