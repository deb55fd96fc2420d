#pragma once
// RC6-32 with a k-byte key and r rounds; session cipher id 3 uses 20 rounds. Key schedule as published, but the
// block's four words are read and written most significant byte first (RC6 uses least significant byte first):
// peers rely on this order.

#include "security/TBlockTransformation.h"

#include <cstdint>
#include <vector>

class TRC6 final : public TBlockTransformation {
public:
    TRC6(const unsigned char* lpKey, unsigned int nKeyLength, unsigned int nRounds);

    void EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    void DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    unsigned int BlockSize() const override { return 16; }

    int EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);
    int DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);

private:
    unsigned int m_nRounds;
    [[maybe_unused]] unsigned int m_nSubkeys; // 2r + 4
    std::vector<std::uint32_t> m_S;
};
