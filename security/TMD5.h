#pragma once
// Hash id 1: MD5 as a big-endian processor computes it without byte-order conversion. The words of every block and
// the digest are big-endian, unlike RFC 1321; peers that exchange this digest rely on that order.

#include "security/THashModule.h"

#include <cstdint>

class TMD5 : public TIteratedHash<unsigned int> {
public:
    TMD5();

    void Init() override;
    void HashBlock(const unsigned char* lpBlock) override;
    void Final(unsigned char* lpDigest) override;
    unsigned int DigestSize() const override { return 16; }

    static void Transform(unsigned int* lpState, const unsigned int* lpData);
};
