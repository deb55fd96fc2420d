#pragma once
// SM4 (GB/T 32907) on 32-bit words. The key and every 16-byte block are taken as four words read least significant
// byte first, and results are written the same way (the standard uses most significant byte first): peers rely on
// this order.

#include <cstdint>

// With a key source, copies its 16 bytes into lpKeyWords first; computes the 32 round keys into lpEncryptKeys and,
// when bDecrypt is set, the same in reverse order into lpDecryptKeys. Returns the key source.
const unsigned char* SMS4SetKey(const unsigned char* lpKey, bool bDecrypt, std::uint32_t lpKeyWords[4],
                                std::uint32_t lpEncryptKeys[32], std::uint32_t lpDecryptKeys[32]);
// Enciphers nLength / 16 blocks in place (nothing for a length below 16); null for null data.
unsigned char* SMS4Encrypt(unsigned char* lpData, unsigned int nLength, const std::uint32_t lpRoundKeys[32]);
// SMS4Encrypt with the reversed round keys.
unsigned char* SMS4Decrypt(unsigned char* lpData, unsigned int nLength, const std::uint32_t lpDecryptKeys[32]);
