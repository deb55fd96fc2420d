#pragma once
// Hash id 0: MD2 (RFC 1319, checksum step as corrected in the RFC's errata).

#include "security/THashModule.h"

class TMD2 : public THashModule {
public:
    TMD2();

    void Update(const void* lpData, unsigned int nLength) override;
    void Final(unsigned char* lpDigest) override;
    unsigned int DigestSize() const override { return 16; }

    void Init();

private:
    // Processes the 16 bytes collected at bytes 16 to 31 of the state; bUpdateChecksum is false for the checksum
    // block itself.
    void Transform(bool bUpdateChecksum = true);

    // The 48-byte state X, then the 16-byte checksum.
    unsigned char m_state[64]{};
    unsigned int m_nCount = 0;
};
