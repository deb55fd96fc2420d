#include "security/TBLOWFIS.h"

namespace {

// Blowfish reads at most 72 key bytes, so a longer key gives the same cipher as its first 72; cutting it here also
// keeps a long key's length from wrapping round in the 16-bit count.
short keyLength(unsigned int nKeyLength)
{
    return static_cast<short>(nKeyLength > 72 ? 72 : nKeyLength);
}

} // namespace

TBLOWFIS::TBLOWFIS(const unsigned char* lpKey, unsigned int nKeyLength) : m_blowfish(lpKey, keyLength(nKeyLength))
{
}

void TBLOWFIS::EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    std::memmove(lpOut, lpIn, 8);
    m_blowfish.Encrypt(lpOut, 8);
}

void TBLOWFIS::DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    std::memmove(lpOut, lpIn, 8);
    m_blowfish.Decrypt(lpOut, 8);
}

int TBLOWFIS::EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity)
{
    return security::EncryptBufFormat(8, lpIn, nLength, lpOut, nCapacity,
                                      [this](const unsigned char* in, unsigned char* out) { EncryptBlock(in, out); });
}

int TBLOWFIS::DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity)
{
    return security::DecryptBufFormat(8, lpIn, nLength, lpOut, nCapacity,
                                      [this](const unsigned char* in, unsigned char* out) { DecryptBlock(in, out); });
}
