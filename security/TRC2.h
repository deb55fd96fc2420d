#pragma once
// RC2 (RFC 2268) without deviation: blocks of four 16-bit words, least significant byte first. Session cipher ids 0
// and 1.

#include "security/TBlockTransformation.h"

#include <cstdint>

class TRC2 final : public TBlockTransformation {
public:
    // Keys of 1 to 128 bytes; longer keys are cut to 128 and an empty key counts as one zero byte. Effective key
    // bits outside 1 to 1024 count as 1024.
    TRC2(const unsigned char* lpKey, unsigned int nKeyLength, unsigned int nEffectiveBits);

    void EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    void DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    unsigned int BlockSize() const override { return 8; }

    int EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);
    int DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);

private:
    std::uint16_t m_K[64];
};
