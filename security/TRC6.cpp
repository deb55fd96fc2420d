/*
 * Enciphers and deciphers 16-byte blocks as four 32-bit words, with a subkey table built once by
 * the constructor and only read afterwards. In each round two words yield, through a quadratic
 * function, the masks and rotation counts that change the other two; then the words change places.
 * Deciphering undoes these steps in reverse order.
 */
#include "security/TRC6.h"

#include "security/TRC5.h"

#include <bit>

// Two subkeys serve before the rounds, two in each round and two after them: 20 rounds take 44,
// indexes 0 to 43.
TRC6::TRC6(const unsigned char* lpKey, unsigned int nKeyLength, unsigned int nRounds)
    : m_nRounds(nRounds), m_nSubkeys(2 * nRounds + 4),
      m_S(security::rc5KeySchedule(lpKey, nKeyLength, 2 * nRounds + 4))
{
}

void TRC6::EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    std::uint32_t a = security::readBe32(lpIn);
    std::uint32_t b = security::readBe32(lpIn + 4) + m_S[0];
    std::uint32_t c = security::readBe32(lpIn + 8);
    std::uint32_t d = security::readBe32(lpIn + 12) + m_S[1];
    for (unsigned int i = 1; i <= m_nRounds; ++i) {
        // The product wraps modulo 2^32; b = 1 gives 3, rotated to 96. The round leaves b and d
        // unchanged, so decryption can compute t and u again instead of inverting the function.
        const std::uint32_t t = std::rotl(b * (2 * b + 1), 5);
        const std::uint32_t u = std::rotl(d * (2 * d + 1), 5);
        a = std::rotl(a ^ t, static_cast<int>(u & 31)) + m_S[2 * i];
        c = std::rotl(c ^ u, static_cast<int>(t & 31)) + m_S[2 * i + 1];
        // Moves the words one place, so that the two just changed become the sources of the next
        // round.
        const std::uint32_t first = a;
        a = b;
        b = c;
        c = d;
        d = first;
    }
    a += m_S[2 * m_nRounds + 2];
    c += m_S[2 * m_nRounds + 3];
    security::writeBe32(lpOut, a);
    security::writeBe32(lpOut + 4, b);
    security::writeBe32(lpOut + 8, c);
    security::writeBe32(lpOut + 12, d);
}

void TRC6::DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    std::uint32_t a = security::readBe32(lpIn);
    std::uint32_t b = security::readBe32(lpIn + 4);
    std::uint32_t c = security::readBe32(lpIn + 8) - m_S[2 * m_nRounds + 3];
    std::uint32_t d = security::readBe32(lpIn + 12);
    a -= m_S[2 * m_nRounds + 2];
    for (unsigned int i = m_nRounds; i >= 1; --i) {
        // The move is undone first, because t and u must come from the b and d that encryption
        // used in this round.
        const std::uint32_t last = d;
        d = c;
        c = b;
        b = a;
        a = last;
        const std::uint32_t u = std::rotl(d * (2 * d + 1), 5);
        const std::uint32_t t = std::rotl(b * (2 * b + 1), 5);
        c = std::rotr(c - m_S[2 * i + 1], static_cast<int>(t & 31)) ^ u;
        a = std::rotr(a - m_S[2 * i], static_cast<int>(u & 31)) ^ t;
    }
    security::writeBe32(lpOut, a);
    security::writeBe32(lpOut + 4, b - m_S[0]);
    security::writeBe32(lpOut + 8, c);
    security::writeBe32(lpOut + 12, d - m_S[1]);
}

int TRC6::EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity)
{
    // The 16 must agree with BlockSize(), as the helper is given the size separately from the
    // callback.
    return security::EncryptBufFormat(16, lpIn, nLength, lpOut, nCapacity,
                                      [this](const unsigned char* in, unsigned char* out) { EncryptBlock(in, out); });
}

int TRC6::DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity)
{
    return security::DecryptBufFormat(16, lpIn, nLength, lpOut, nCapacity,
                                      [this](const unsigned char* in, unsigned char* out) { DecryptBlock(in, out); });
}
