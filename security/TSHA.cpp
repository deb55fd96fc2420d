#include "security/TSHA.h"

#include "security/ByteOrder.h"
#include "security/TSHA1.h"

#include <bit>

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
    unsigned int w[80];
    for (int t = 0; t < 16; ++t) {
        w[t] = lpData[t];
    }
    for (int t = 16; t < 80; ++t) {
        w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    }
    unsigned int a = lpState[0];
    unsigned int b = lpState[1];
    unsigned int c = lpState[2];
    unsigned int d = lpState[3];
    unsigned int e = lpState[4];
    for (int t = 0; t < 80; ++t) {
        const auto f = static_cast<unsigned int>(TSHA1::ft(t, b, c, d));
        const auto k = static_cast<unsigned int>(TSHA1::kt(t));
        const unsigned int temp = std::rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = temp;
    }
    lpState[0] += a;
    lpState[1] += b;
    lpState[2] += c;
    lpState[3] += d;
    lpState[4] += e;
}
