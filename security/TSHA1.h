#pragma once
// Hash id 3: standard SHA-1 (FIPS 180-4) of one buffer. Each Update hashes its buffer whole and keeps the digest;
// Final hands out the digest of the last Update.

#include "security/THashModule.h"

#include <cstdint>

class TSHA1 : public THashModule {
public:
    TSHA1();

    void Update(const void* lpData, unsigned int nLength) override;
    void Final(unsigned char* lpDigest) override;
    unsigned int DigestSize() const override { return 20; }

    // The whole SHA-1 of a buffer into lpOut (at least 20 bytes); lpOut, or null for null data, a short output or
    // a length that would overflow the padded message (2^31 - 8 bytes and more).
    static unsigned char* DoSHA1(const void* lpData, int nLength, unsigned char* lpOut, int nOutSize);

    // The padded message of nLength bytes as 32-bit words in 64-bit slots; with a null lpWords only the number of
    // words needed is returned.
    static std::int64_t AlignSHA1(const unsigned char* lpData, int nLength, std::uint64_t* lpWords);

    static std::uint64_t add(std::uint64_t x, std::uint64_t y);
    static std::uint64_t UnsigedRightMove(std::uint64_t x, int nBits);
    static std::uint64_t rol(std::uint64_t x, int nBits);
    static std::uint64_t ft(int t, std::uint64_t b, std::uint64_t c, std::uint64_t d);
    static std::uint64_t kt(int t);

private:
    unsigned char m_digest[20]{};
};
