#pragma once
// The field cipher of the IX library: Blowfish in ECB over 8-byte blocks, each block two 32-bit words read and
// written little-endian (the first four bytes the left half). Protected field values are enciphered with the one
// process-wide instance (IXGetFieldCipher), keyed at start-up from the IX cipher settings. A keyed object only
// reads its tables, so threads may share it.

#include "security/CBlowfish.h"

#include <array>
#include <cstdint>

class CIXBlowfish {
public:
    CIXBlowfish() = default;
    CIXBlowfish(const unsigned char* lpKey, short nKeyLength);

    void InitializeBlowfish(const unsigned char* lpKey, short nKeyLength);
    // False, the data untouched, unless keyed and the length is a multiple of 8.
    bool Encrypt(unsigned char* lpBuffer, unsigned int nLength) const;
    bool Decrypt(unsigned char* lpBuffer, unsigned int nLength) const;
    void Blowfish_encipher(uint32_t* xl, uint32_t* xr) const { m_cipher.Blowfish_encipher(xl, xr); }
    void Blowfish_decipher(uint32_t* xl, uint32_t* xr) const { m_cipher.Blowfish_decipher(xl, xr); }
    bool IsKeyed() const { return m_cipher.IsKeyed(); }

private:
    CBlowfish m_cipher;
};

// The key of the field cipher. Its default is the one every peer expects; an application may replace it once at
// start-up, before the first dataset is used. It is obfuscation the peer relies on, never a protection of local
// data, and a secret all the same: never log it.
struct tagIXCIPHERSETTINGS {
    std::array<unsigned char, 16> cbFieldKey{};
};
tagIXCIPHERSETTINGS GetIXCipherSettings();
void SetIXCipherSettings(const tagIXCIPHERSETTINGS& settings);

// The start-up steps of the IX library (escape and Base64 tables, the keyed field cipher, the line-end lengths),
// run once; every codec and dataset calls it before its first use.
void IXLibStartup();
const CIXBlowfish& IXGetFieldCipher();
