/*
 * Supplies the start state, block step and finish of MD5 to the base class that collects the
 * blocks. HashBlock and Final load big-endian words for Transform; Final also writes the digest
 * and calls Init for the next message.
 */
#include "security/TMD5.h"

#include "security/ByteOrder.h"
#include "security/Md5.h"

TMD5::TMD5() : TIteratedHash<unsigned int>(64, 16)
{
    Init();
}

void TMD5::Init()
{
    m_digest[0] = 0x67452301U;
    m_digest[1] = 0xEFCDAB89U;
    m_digest[2] = 0x98BADCFEU;
    m_digest[3] = 0x10325476U;
    m_nCountLo = 0;
    m_nCountHi = 0;
}

void TMD5::HashBlock(const unsigned char* lpBlock)
{
    unsigned int words[16];
    for (int i = 0; i < 16; ++i) {
        words[i] = security::readBe32(lpBlock + 4 * i);
    }
    Transform(m_digest.data(), words);
}

void TMD5::Final(unsigned char* lpDigest)
{
    PadLastBlock(56, 0x80);
    unsigned int words[16];
    for (int i = 0; i < 14; ++i) {
        words[i] = security::readBe32(m_data.data() + 4 * i);
    }
    // The count goes in as two ready numbers, low word first, so it needs no byte-order
    // conversion.
    words[14] = m_nCountLo;
    words[15] = m_nCountHi;
    Transform(m_digest.data(), words);
    if (lpDigest != nullptr) {
        for (int i = 0; i < 4; ++i) {
            security::writeBe32(lpDigest + 4 * i, m_digest[static_cast<std::size_t>(i)]);
        }
    }
    Init();
}

void TMD5::Transform(unsigned int* lpState, const unsigned int* lpData)
{
    kiv::MD5_Transform(lpState, lpData);
}
