/*
 * Encrypts and decrypts 8-byte blocks, singly or over whole buffers. Each encrypt or decrypt call
 * first fills m_working with 52 subkeys, through BeforeEncrypt or BeforeDecrypt, and then passes
 * blocks to ProcessBlock. That one routine serves both directions, because decryption differs only
 * in its subkeys. It uses whatever schedule was built last, so a direct caller must build the
 * right one first.
 */
#include "security/TIDEA.h"

namespace {

// Multiplication modulo 65537, 0 standing for 65536.
std::uint32_t mul(std::uint32_t a, std::uint32_t b)
{
    const std::uint64_t x = a == 0 ? 65536 : a;
    const std::uint64_t y = b == 0 ? 65536 : b;
    return static_cast<std::uint32_t>((x * y % 65537) & 0xFFFF);
}

std::uint32_t mulInverse(std::uint32_t a)
{
    // a^(65537 - 2) by squaring; 0 (65536 = -1) and 1 are their own inverses.
    std::uint32_t result = 1;
    std::uint32_t base = a;
    // All 16 bits of 65535 are set, so each pass multiplies. The method relies on 65537 being
    // prime; for a = 2 it gives 32769, as 2 * 32769 = 65538, which is 1 modulo 65537.
    for (std::uint32_t e = 65535; e > 0; e >>= 1) {
        if (e & 1) {
            result = mul(result, base);
        }
        base = mul(base, base);
    }
    return result;
}

std::uint32_t addInverse(std::uint32_t a)
{
    // The mask turns the 65536 that a = 0 gives back into 0.
    return (65536 - a) & 0xFFFF;
}

} // namespace

TIDEA::TIDEA(const unsigned char* lpKey)
{
    std::memcpy(m_key, lpKey, sizeof(m_key));
}

void TIDEA::EnKey()
{
    // Eight 16-bit words at a time from the 128-bit key (most significant byte first), rotated left by 25 bits
    // between the groups.
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (int i = 0; i < 8; ++i) {
        high = (high << 8) | m_key[i];
        low = (low << 8) | m_key[i + 8];
    }
    for (unsigned int i = 0; i < kSubkeys; ++i) {
        const unsigned int word = i % 8;
        const std::uint64_t half = word < 4 ? high : low;
        m_working[i] = static_cast<std::uint32_t>((half >> (48 - 16 * (word % 4))) & 0xFFFF);
        if (word == 7) {
            // Both halves are computed before either is stored, since each needs the other's old
            // top 25 bits.
            const std::uint64_t newHigh = (high << 25) | (low >> 39);
            const std::uint64_t newLow = (low << 25) | (high >> 39);
            high = newHigh;
            low = newLow;
        }
    }
}

// Rewrites the encryption subkeys in place for decryption, reading from a copy because dk is
// m_working itself. EnKey must have run just before: a second DeKey would bring the encryption
// subkeys back.
void TIDEA::DeKey()
{
    const std::vector<std::uint32_t> z = m_working;
    std::vector<std::uint32_t>& dk = m_working;
    for (unsigned int r = 0; r <= 8; ++r) {
        const unsigned int base = 48 - 6 * r; // the encryption keys of round 8 - r
        dk[6 * r] = mulInverse(z[base]);
        // The two additive keys trade places except in the first and the last step.
        dk[6 * r + 1] = addInverse(z[base + (r == 0 || r == 8 ? 1 : 2)]);
        dk[6 * r + 2] = addInverse(z[base + (r == 0 || r == 8 ? 2 : 1)]);
        dk[6 * r + 3] = mulInverse(z[base + 3]);
        // The last two keys of a step come from the preceding encryption round, z[46] and z[47]
        // for r = 0. At r = 8 base is 0 and there is no such round.
        if (r < 8) {
            dk[6 * r + 4] = z[base - 2];
            dk[6 * r + 5] = z[base - 1];
        }
    }
}

void TIDEA::BeforeEncrypt()
{
    // EnKey writes by index, so the 52 slots must exist before it runs.
    if (m_working.size() != kSubkeys) {
        m_working.assign(kSubkeys, 0);
    }
    EnKey();
}

void TIDEA::BeforeDecrypt()
{
    BeforeEncrypt();
    DeKey();
}

void TIDEA::ProcessBlock(const unsigned char* lpIn, unsigned char* lpOut) const
{
    std::uint32_t x1 = security::readLe16(lpIn);
    std::uint32_t x2 = security::readLe16(lpIn + 2);
    std::uint32_t x3 = security::readLe16(lpIn + 4);
    std::uint32_t x4 = security::readLe16(lpIn + 6);
    const std::uint32_t* k = m_working.data();
    for (int round = 0; round < 8; ++round, k += 6) {
        x1 = mul(x1, k[0]);
        x2 = (x2 + k[1]) & 0xFFFF;
        x3 = (x3 + k[2]) & 0xFFFF;
        x4 = mul(x4, k[3]);
        const std::uint32_t t0 = mul(x1 ^ x3, k[4]);
        const std::uint32_t t1 = mul(((x2 ^ x4) + t0) & 0xFFFF, k[5]);
        const std::uint32_t t2 = (t0 + t1) & 0xFFFF;
        x1 ^= t1;
        x4 ^= t2;
        const std::uint32_t swap = x2 ^ t2;
        x2 = x3 ^ t1;
        x3 = swap;
    }
    // k now points at subkeys 48 to 51. Taking x3 before x2 undoes the swap of the last round.
    security::writeLe16(lpOut, static_cast<std::uint16_t>(mul(x1, k[0])));
    security::writeLe16(lpOut + 2, static_cast<std::uint16_t>((x3 + k[1]) & 0xFFFF));
    security::writeLe16(lpOut + 4, static_cast<std::uint16_t>((x2 + k[2]) & 0xFFFF));
    security::writeLe16(lpOut + 6, static_cast<std::uint16_t>(mul(x4, k[3])));
}

void TIDEA::EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    BeforeEncrypt();
    ProcessBlock(lpIn, lpOut);
}

void TIDEA::DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    BeforeDecrypt();
    ProcessBlock(lpIn, lpOut);
}

int TIDEA::EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity)
{
    // The subkeys are built once for the whole buffer, which is why the callback uses ProcessBlock
    // and not EncryptBlock.
    BeforeEncrypt();
    return security::EncryptBufFormat(8, lpIn, nLength, lpOut, nCapacity,
                                      [this](const unsigned char* in, unsigned char* out) { ProcessBlock(in, out); });
}

int TIDEA::DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity)
{
    BeforeDecrypt();
    return security::DecryptBufFormat(8, lpIn, nLength, lpOut, nCapacity,
                                      [this](const unsigned char* in, unsigned char* out) { ProcessBlock(in, out); });
}
