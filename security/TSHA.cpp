/*
 * Runs SHA-1 over 64-byte blocks taken as little-endian words. HashBlock feeds full blocks, and
 * Final the padded last one, into Transform, which updates the five chaining words kept in
 * m_digest. Final then writes those words out and calls Init, so the object is ready for another
 * message.
 */
#include "security/TSHA.h"

#include "security/ByteOrder.h"
#include "security/Sha1Rounds.h"

TSHA::TSHA() : TIteratedHash<unsigned int>(64, 20)
{
    Init();
}

void TSHA::Init()
{
    m_digest[0] = 0x67452301U;
    m_digest[1] = 0xEFCDAB89U;
    m_digest[2] = 0x98BADCFEU;
    m_digest[3] = 0x10325476U;
    m_digest[4] = 0xC3D2E1F0U;
    m_nCountLo = 0;
    m_nCountHi = 0;
}

void TSHA::HashBlock(const unsigned char* lpBlock)
{
    unsigned int words[16];
    for (int i = 0; i < 16; ++i) {
        words[i] = security::readLe32(lpBlock + 4 * i);
    }
    Transform(m_digest.data(), words);
}

void TSHA::Final(unsigned char* lpDigest)
{
    PadLastBlock(56, 0x80);
    unsigned int words[16];
    for (int i = 0; i < 14; ++i) {
        words[i] = security::readLe32(m_data.data() + 4 * i);
    }
    // The count goes in as two word values, high word first, so the little-endian byte reads used
    // for the other fourteen words do not touch it.
    words[14] = m_nCountHi;
    words[15] = m_nCountLo;
    Transform(m_digest.data(), words);
    if (lpDigest != nullptr) {
        for (int i = 0; i < 5; ++i) {
            security::writeLe32(lpDigest + 4 * i, m_digest[static_cast<std::size_t>(i)]);
        }
    }
    Init();
}

void TSHA::Transform(unsigned int* lpState, const unsigned int* lpData)
{
    static_assert(sizeof(unsigned int) == sizeof(std::uint32_t));
    security::sha1Compress(reinterpret_cast<std::uint32_t*>(lpState), reinterpret_cast<const std::uint32_t*>(lpData));
}
