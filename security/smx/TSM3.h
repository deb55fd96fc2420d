#pragma once
// Hash id 8: SM3 (GB/T 32905) of one buffer. Each Update hashes its buffer from the start; Final hands out the
// digest of the last Update (of the empty message before any).

#include "security/THashModule.h"
#include "security/smx/Sm3.h"

class TSM3 : public THashModule {
public:
    TSM3();

    void Update(const void* lpData, unsigned int nLength) override;
    void Final(unsigned char* lpDigest) override;
    unsigned int DigestSize() const override { return 32; }

private:
    kiv::tagSM3CONTEXT m_context{};
};
