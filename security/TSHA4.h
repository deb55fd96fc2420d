#pragma once
// Hash ids 6 and 7: SHA-384 and SHA-512 (FIPS 180-4) of one buffer. Each Update hashes its buffer from the start;
// Final hands out the digest of the last Update (of the empty message before any).

#include "security/THashModule.h"

#include <cstdint>

class TSHA4 : public THashModule {
public:
    struct tagSHA4_CONTEXT {
        std::uint64_t total[2]; // message length in bytes, low word first
        std::uint64_t state[8];
        unsigned char buffer[128];
        bool is384;
    };

    explicit TSHA4(bool bIs384);

    void Update(const void* lpData, unsigned int nLength) override;
    void Final(unsigned char* lpDigest) override;
    unsigned int DigestSize() const override { return m_bIs384 ? 48 : 64; }

    static void sha4_starts(tagSHA4_CONTEXT* ctx, bool bIs384);
    // A length below 1 does nothing.
    static void sha4_update(tagSHA4_CONTEXT* ctx, const unsigned char* lpInput, int nLength);
    static void sha4_process(tagSHA4_CONTEXT* ctx, const unsigned char lpBlock[128]);
    static void sha4_finish(tagSHA4_CONTEXT* ctx, unsigned char* lpDigest);

    static const unsigned char sha4_padding[128];
    static const std::uint64_t K[80];

private:
    bool m_bIs384;
    tagSHA4_CONTEXT m_context{};
};
