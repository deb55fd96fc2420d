#pragma once
// IDEA with the published key schedule, rounds and output transformation, but the block's four 16-bit words are
// read and written least significant byte first (IDEA uses most significant byte first): peers rely on this order.
// Session cipher id 4. The working subkeys are rebuilt for every call, so one object must never be used by two
// threads at once.

#include "security/TBlockTransformation.h"

#include <cstdint>
#include <vector>

class TIDEA final : public TBlockTransformation {
public:
    explicit TIDEA(const unsigned char* lpKey); // exactly 16 key bytes

    // One block with the byte order above.
    void EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    void DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut) override;
    unsigned int BlockSize() const override { return 8; }

    int EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);
    int DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);

    void EnKey();
    void DeKey();
    void BeforeEncrypt();
    void BeforeDecrypt();
    void ProcessBlock(const unsigned char* lpIn, unsigned char* lpOut) const;

private:
    static constexpr unsigned int kSubkeys = 52;

    unsigned char m_key[16];
    std::vector<std::uint32_t> m_working; // 16-bit subkeys in 32-bit slots
    [[maybe_unused]] unsigned int m_nSubkeys = kSubkeys;
};
