/*
 * Folds one 64-byte message block into the five-word SHA-1 state. The caller's words are copied
 * into a local ring, eighty steps run on local copies of the state, and the results are added back
 * at the end. Steps 0 to 15 take the message words as they are; later steps compute each new word
 * in the ring just before using it, so the steps must run strictly in order. Padding, byte order
 * and the initial state are left to the caller.
 */
#include "security/Sha1Rounds.h"

#include <bit>

namespace security {
namespace {

// The step functions, written so that each is a few operations with no branch.
inline std::uint32_t choose(std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    // Picks bit by bit: where b is 1 the result is c, since d ^ c ^ d = c, and where b is 0 it is
    // d.
    return d ^ (b & (c ^ d));
}

inline std::uint32_t parity(std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return b ^ c ^ d;
}

inline std::uint32_t majority(std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    // Each result bit is the value that at least two of the three inputs hold, so bits 1, 0, 1
    // give 1.
    return (b & c) | (d & (b | c));
}

} // namespace

// Fully unrolled, with the five words renamed from step to step instead of moved, and the message schedule kept
// in a ring of sixteen words: the step functions and constants are inline at every step.
void sha1Compress(std::uint32_t state[5], const std::uint32_t words[16])
{
    // A private copy, because the schedule overwrites its entries from step 16 on and the caller's
    // words are const.
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = words[i];
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

// The word sixteen steps back sits in the slot being replaced, as t - 16 and t agree modulo 16.
// For t = 16 this mixes w[13], w[8], w[2] and w[0] and stores into w[0]. It has a side effect, so
// it must be expanded exactly once per step.
#define QH_SHA1_W(t) (w[(t) & 15] = std::rotl(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^ w[((t) - 14) & 15] ^ w[(t) & 15], 1))
#define QH_SHA1_STEP(a, b, c, d, e, f, k, word)                                                                        \
    do {                                                                                                               \
        e += std::rotl(a, 5) + f(b, c, d) + (k) + (word);                                                              \
        b = std::rotl(b, 30);                                                                                          \
    } while (0)
// Each step shifts the roles of the names by one place, so after five steps every name is back in
// its own role and the next group can start with a again.
#define QH_SHA1_FIRST5(t, f, k)                                                                                        \
    QH_SHA1_STEP(a, b, c, d, e, f, k, w[(t)]);                                                                         \
    QH_SHA1_STEP(e, a, b, c, d, f, k, w[(t) + 1]);                                                                     \
    QH_SHA1_STEP(d, e, a, b, c, f, k, w[(t) + 2]);                                                                     \
    QH_SHA1_STEP(c, d, e, a, b, f, k, w[(t) + 3]);                                                                     \
    QH_SHA1_STEP(b, c, d, e, a, f, k, w[(t) + 4])
#define QH_SHA1_NEXT5(t, f, k)                                                                                         \
    QH_SHA1_STEP(a, b, c, d, e, f, k, QH_SHA1_W(t));                                                                   \
    QH_SHA1_STEP(e, a, b, c, d, f, k, QH_SHA1_W((t) + 1));                                                             \
    QH_SHA1_STEP(d, e, a, b, c, f, k, QH_SHA1_W((t) + 2));                                                             \
    QH_SHA1_STEP(c, d, e, a, b, f, k, QH_SHA1_W((t) + 3));                                                             \
    QH_SHA1_STEP(b, c, d, e, a, f, k, QH_SHA1_W((t) + 4))

    constexpr std::uint32_t k0 = 0x5A827999U, k1 = 0x6ED9EBA1U, k2 = 0x8F1BBCDCU, k3 = 0xCA62C1D6U;
    QH_SHA1_FIRST5(0, choose, k0);
    QH_SHA1_FIRST5(5, choose, k0);
    QH_SHA1_FIRST5(10, choose, k0);
    // This group is written out because it straddles the change: step 15 uses the last plain
    // message word, step 16 the first scheduled one.
    QH_SHA1_STEP(a, b, c, d, e, choose, k0, w[15]);
    QH_SHA1_STEP(e, a, b, c, d, choose, k0, QH_SHA1_W(16));
    QH_SHA1_STEP(d, e, a, b, c, choose, k0, QH_SHA1_W(17));
    QH_SHA1_STEP(c, d, e, a, b, choose, k0, QH_SHA1_W(18));
    QH_SHA1_STEP(b, c, d, e, a, choose, k0, QH_SHA1_W(19));
    QH_SHA1_NEXT5(20, parity, k1);
    QH_SHA1_NEXT5(25, parity, k1);
    QH_SHA1_NEXT5(30, parity, k1);
    QH_SHA1_NEXT5(35, parity, k1);
    QH_SHA1_NEXT5(40, majority, k2);
    QH_SHA1_NEXT5(45, majority, k2);
    QH_SHA1_NEXT5(50, majority, k2);
    QH_SHA1_NEXT5(55, majority, k2);
    QH_SHA1_NEXT5(60, parity, k3);
    QH_SHA1_NEXT5(65, parity, k3);
    QH_SHA1_NEXT5(70, parity, k3);
    QH_SHA1_NEXT5(75, parity, k3);

#undef QH_SHA1_NEXT5
#undef QH_SHA1_FIRST5
#undef QH_SHA1_STEP
#undef QH_SHA1_W

    // Eighty is a multiple of five, so a to e line up with state[0] to state[4] again. The sums
    // wrap modulo 2^32, as SHA-1 requires.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace security
