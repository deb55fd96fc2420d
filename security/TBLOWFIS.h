/*
 * Wraps CBlowfish with a fixed block of 8 bytes, for single blocks and for whole buffers in the
 * shared format.
 */
#pragma once
// CBlowfish as a session cipher (id 9).

#include "security/CBlowfish.h"
#include "security/TBlockTransformation.h"

class TBLOWFIS final : public TBlockTransformation {
public:
    TBLOWFIS(const unsigned char* lpKey, unsigned int nKeyLength);

    void EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    void DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    unsigned int BlockSize() const override { return 8; }

    // Ten input bytes fill two blocks plus the length field, so 20 bytes are returned.
    int EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);
    int DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);

private:
    CBlowfish m_blowfish;
};
