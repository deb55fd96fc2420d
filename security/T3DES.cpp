/*
 * Adapts CDes3 to the block-cipher interface and to the shared buffer format. The buffer calls
 * hand the format templates a lambda that leads back to the single-block methods here, which copy
 * the block and cipher it in place.
 */
#include "security/T3DES.h"

T3DES::T3DES(CDes3::enumALGOMODE nMode, const unsigned char* lpKey, int nKeyLength) : m_des(lpKey, nKeyLength, nMode)
{
}

void T3DES::EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    // memmove, since input and output may be the same block.
    const int size = m_des.GetBlockSize();
    std::memmove(lpOut, lpIn, static_cast<std::size_t>(size));
    m_des.Encrypt(lpOut, size);
}

void T3DES::DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    const int size = m_des.GetBlockSize();
    std::memmove(lpOut, lpIn, static_cast<std::size_t>(size));
    m_des.Decrypt(lpOut, size);
}

int T3DES::EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity)
{
    // With 8-byte blocks, 10 bytes of input would need 16 + 4 = 20 bytes of output.
    return security::EncryptBufFormat(BlockSize(), lpIn, nLength, lpOut, nCapacity,
                                      [this](const unsigned char* in, unsigned char* out) { EncryptBlock(in, out); });
}

int T3DES::DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity)
{
    return security::DecryptBufFormat(BlockSize(), lpIn, nLength, lpOut, nCapacity,
                                      [this](const unsigned char* in, unsigned char* out) { DecryptBlock(in, out); });
}
