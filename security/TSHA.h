#pragma once
// Hash id 2: SHA-1 with its words read and its digest written least significant byte first, the opposite of
// FIPS 180-4; peers that exchange this digest rely on that order.

#include "security/THashModule.h"

class TSHA : public TIteratedHash<unsigned int> {
public:
    TSHA();

    void Init() override;
    void HashBlock(const unsigned char* lpBlock) override;
    void Final(unsigned char* lpDigest) override;
    unsigned int DigestSize() const override { return 20; }

    // The SHA-1 compression function on five state words and sixteen message words.
    static void Transform(unsigned int* lpState, const unsigned int* lpData);
};
