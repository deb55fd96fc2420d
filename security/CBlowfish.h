#pragma once
// Blowfish over whole 8-byte blocks, in place, block by block. Each block is two 32-bit halves read and written
// little-endian (the first four bytes are the left half); published test vectors, which read big-endian halves,
// hold only with each half's bytes reversed. Stored files and peers rely on this order.
// A keyed object only reads its tables, so it may be shared by threads that only encipher and decipher.

#include <cstdint>

class CBlowfish {
public:
    CBlowfish();                                    // not keyed
    CBlowfish(const unsigned char* lpKey, short nKeyLength);

    // Returns to the initial tables and sets the key. The key bytes are taken cyclically, so bytes after the 72nd
    // have no effect; a null key or a length below 1 leaves the object not keyed.
    void InitializeBlowfish(const unsigned char* lpKey, short nKeyLength);

    // False, with the buffer untouched, unless the object is keyed and the length is a whole number of blocks.
    bool Encrypt(unsigned char* lpBuffer, int nLength) const;
    bool Decrypt(unsigned char* lpBuffer, int nLength) const;

    void Blowfish_encipher(std::uint32_t* xl, std::uint32_t* xr) const;
    void Blowfish_decipher(std::uint32_t* xl, std::uint32_t* xr) const;

    bool IsKeyed() const { return m_bKeyed; }

private:
    void Reset();
    std::uint32_t F(std::uint32_t x) const;

    bool m_bKeyed = false;
    std::uint32_t m_P[18];
    std::uint32_t m_S[4][256];
};
