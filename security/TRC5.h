#pragma once
// RC5-32 with a k-byte key and r rounds; session cipher id 2 uses 12 rounds. Key schedule as published, but the
// block's two words are read and written most significant byte first (RC5 uses least significant byte first):
// peers rely on this order.

#include "security/TBlockTransformation.h"

#include <cstdint>
#include <vector>

class TRC5 final : public TBlockTransformation {
public:
    TRC5(const unsigned char* lpKey, unsigned int nKeyLength, unsigned int nRounds);

    void EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    void DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    unsigned int BlockSize() const override { return 8; }

    int EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);
    int DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);

private:
    unsigned int m_nRounds;
    [[maybe_unused]] unsigned int m_nSubkeys; // 2r + 2
    std::vector<std::uint32_t> m_S;
};

namespace security {
// The RC5 key schedule (shared with RC6): nSubkeys words from the key bytes loaded least significant byte first,
// the magic constants P32 and Q32, 3 * max(nSubkeys, key words) mixing steps.
std::vector<std::uint32_t> rc5KeySchedule(const unsigned char* lpKey, unsigned int nKeyLength, unsigned int nSubkeys);
} // namespace security
