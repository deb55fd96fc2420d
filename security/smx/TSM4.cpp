/*
 * Adapts the SM4 functions to the block-cipher interface: the constructor computes both sets of
 * round keys once, the block methods copy 16 bytes and transform the copy in place, and the buffer
 * methods hand those block methods to the shared format helpers.
 */
#include "security/smx/TSM4.h"

#include "security/smx/Sms4.h"

TSM4::TSM4(const unsigned char* lpKey, unsigned int nKeyLength)
{
    unsigned char key[16] = {};
    if (lpKey != nullptr) {
        std::memcpy(key, lpKey, nKeyLength < 16 ? nKeyLength : 16);
    }
    std::uint32_t words[4];
    SMS4SetKey(key, true, words, m_encryptKeys, m_decryptKeys);
}

void TSM4::EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    // memmove allows lpIn and lpOut to overlap or be the same block; the cipher then needs only
    // lpOut.
    std::memmove(lpOut, lpIn, 16);
    SMS4Encrypt(lpOut, 16, m_encryptKeys);
}

void TSM4::DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    std::memmove(lpOut, lpIn, 16);
    SMS4Decrypt(lpOut, 16, m_decryptKeys);
}

int TSM4::EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity)
{
    return security::EncryptBufFormat(16, lpIn, nLength, lpOut, nCapacity,
                                      [this](const unsigned char* in, unsigned char* out) { EncryptBlock(in, out); });
}

int TSM4::DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity)
{
    return security::DecryptBufFormat(16, lpIn, nLength, lpOut, nCapacity,
                                      [this](const unsigned char* in, unsigned char* out) { DecryptBlock(in, out); });
}
