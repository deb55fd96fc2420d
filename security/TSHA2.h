#pragma once
// Hash ids 4 and 5: SHA-224 and SHA-256 (FIPS 180-4) of one buffer. Each Update hashes its buffer from the start;
// Final hands out the digest of the last Update (of the empty message before any).

#include "security/THashModule.h"

#include <cstdint>

class TSHA2 : public THashModule {
public:
    struct tagSHA2_CONTEXT {
        std::uint32_t total[2]; // message length in bytes, low word first
        std::uint32_t state[8];
        unsigned char buffer[64];
        bool is224;
    };

    explicit TSHA2(bool bIs224);

    void Update(const void* lpData, unsigned int nLength) override;
    void Final(unsigned char* lpDigest) override;
    unsigned int DigestSize() const override { return m_bIs224 ? 28 : 32; }

    static void sha2_starts(tagSHA2_CONTEXT* ctx, bool bIs224);
    // A length below 1 does nothing.
    static void sha2_update(tagSHA2_CONTEXT* ctx, const unsigned char* lpInput, int nLength);
    static void sha2_process(tagSHA2_CONTEXT* ctx, const unsigned char lpBlock[64]);
    static void sha2_finish(tagSHA2_CONTEXT* ctx, unsigned char* lpDigest);

    static const unsigned char sha2_padding[64];

private:
    bool m_bIs224;
    tagSHA2_CONTEXT m_context{};
};
