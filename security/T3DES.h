#pragma once
// The DES family of CDes3 as a session cipher (ids 5 to 8: modes 3, 2, 1, 0). The key bytes are CDes3's pass phrase.

#include "security/CDes3.h"
#include "security/TBlockTransformation.h"

class T3DES final : public TBlockTransformation {
public:
    T3DES(CDes3::enumALGOMODE nMode, const unsigned char* lpKey, int nKeyLength);

    void EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    void DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    unsigned int BlockSize() const override { return static_cast<unsigned int>(m_des.GetBlockSize()); }

    int EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);
    int DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);

private:
    CDes3 m_des;
};
