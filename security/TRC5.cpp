/*
 * Expands a byte key into a table of 32-bit subkeys and uses it to encipher and decipher 8-byte
 * blocks. The constructor fills the table once through rc5KeySchedule, and the block methods only
 * read it. Two subkeys are added before the first round and two more are used in each round;
 * deciphering walks the table backwards. The buffer methods pass the block methods as callbacks to
 * shared format helpers.
 */
#include "security/TRC5.h"

#include <bit>

namespace security {

std::vector<std::uint32_t> rc5KeySchedule(const unsigned char* lpKey, unsigned int nKeyLength, unsigned int nSubkeys)
{
    // Rounded up to whole words, so 5 key bytes give 2. An empty key still gets one zero word,
    // because j is reduced modulo c.
    const unsigned int c = nKeyLength == 0 ? 1 : (nKeyLength + 3) / 4;
    std::vector<std::uint32_t> l(c, 0);
    for (unsigned int i = 0; i < nKeyLength; ++i) {
        l[i / 4] |= std::uint32_t(lpKey[i]) << (8 * (i % 4));
    }
    std::vector<std::uint32_t> s(nSubkeys);
    // Must come before the write to s[0] and the modulo by nSubkeys.
    if (nSubkeys == 0) {
        return s;
    }
    s[0] = 0xB7E15163U;
    for (unsigned int i = 1; i < nSubkeys; ++i) {
        s[i] = s[i - 1] + 0x9E3779B9U;
    }
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    unsigned int i = 0;
    unsigned int j = 0;
    // With a 16-byte key and 26 subkeys this is 3 * 26 = 78 steps, the 4 key words being reused in
    // turn.
    const unsigned int steps = 3 * (nSubkeys > c ? nSubkeys : c);
    for (unsigned int k = 0; k < steps; ++k) {
        a = s[i] = std::rotl(s[i] + a + b, 3);
        // Uses the a just computed above, so these two lines cannot change places.
        b = l[j] = std::rotl(l[j] + a + b, static_cast<int>((a + b) & 31));
        i = (i + 1) % nSubkeys;
        j = (j + 1) % c;
    }
    return s;
}

} // namespace security

TRC5::TRC5(const unsigned char* lpKey, unsigned int nKeyLength, unsigned int nRounds)
    : m_nRounds(nRounds), m_nSubkeys(2 * nRounds + 2),
      m_S(security::rc5KeySchedule(lpKey, nKeyLength, 2 * nRounds + 2))
{
}

void TRC5::EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    std::uint32_t a = security::readBe32(lpIn) + m_S[0];
    std::uint32_t b = security::readBe32(lpIn + 4) + m_S[1];
    for (unsigned int i = 1; i <= m_nRounds; ++i) {
        a = std::rotl(a ^ b, static_cast<int>(b & 31)) + m_S[2 * i];
        b = std::rotl(b ^ a, static_cast<int>(a & 31)) + m_S[2 * i + 1];
    }
    security::writeBe32(lpOut, a);
    security::writeBe32(lpOut + 4, b);
}

void TRC5::DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    std::uint32_t a = security::readBe32(lpIn);
    std::uint32_t b = security::readBe32(lpIn + 4);
    for (unsigned int i = m_nRounds; i >= 1; --i) {
        // b is undone first, since encryption rotated it by the finished a, which is still at
        // hand; the recovered b then gives the rotation for a.
        b = std::rotr(b - m_S[2 * i + 1], static_cast<int>(a & 31)) ^ a;
        a = std::rotr(a - m_S[2 * i], static_cast<int>(b & 31)) ^ b;
    }
    security::writeBe32(lpOut, a - m_S[0]);
    security::writeBe32(lpOut + 4, b - m_S[1]);
}

int TRC5::EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity)
{
    return security::EncryptBufFormat(8, lpIn, nLength, lpOut, nCapacity,
                                      [this](const unsigned char* in, unsigned char* out) { EncryptBlock(in, out); });
}

int TRC5::DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity)
{
    return security::DecryptBufFormat(8, lpIn, nLength, lpOut, nCapacity,
                                      [this](const unsigned char* in, unsigned char* out) { DecryptBlock(in, out); });
}
