#pragma once
// SM4 as a session cipher (id 10), with the byte order of SMS4SetKey. The key is its first 16 bytes, zero-filled
// when shorter.

#include "security/TBlockTransformation.h"

#include <cstdint>

class TSM4 final : public TBlockTransformation {
public:
    TSM4(const unsigned char* lpKey, unsigned int nKeyLength);

    void EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    void DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    unsigned int BlockSize() const override { return 16; }

    int EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);
    int DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);

private:
    std::uint32_t m_encryptKeys[32];
    std::uint32_t m_decryptKeys[32];
};
