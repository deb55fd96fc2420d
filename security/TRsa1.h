#pragma once
// RSA of public-key type 0: key generation, the raw public and private block operations and the key records, over
// the fixed-size arithmetic of nn.h (1024-bit moduli at most). The blocks carry no padding scheme; the public-key
// layer cuts buffers into blocks of the modulus length.
//
// The records are exchanged with the trade server as they are: the bit count little-endian, every number big-endian
// and right-aligned in its field.

#include "security/nn.h"

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the key records keep their bit count little-endian");

constexpr int RE_DATA = 0x0401;         // a block not below the modulus
constexpr int RE_MODULUS_LEN = 0x0407;  // a modulus size outside what the records hold, or a broken record

struct R_RSA_PUBLIC_KEY {
    std::uint32_t bits;                             // modulus size asked for at generation
    unsigned char modulus[kiv::MAX_RSA_MODULUS_LEN];
    unsigned char exponent[kiv::MAX_RSA_MODULUS_LEN];
};
static_assert(sizeof(R_RSA_PUBLIC_KEY) == 260);

struct R_RSA_PRIVATE_KEY {
    std::uint32_t bits;
    unsigned char modulus[kiv::MAX_RSA_MODULUS_LEN];
    unsigned char publicExponent[kiv::MAX_RSA_MODULUS_LEN];
    unsigned char exponent[kiv::MAX_RSA_MODULUS_LEN];
    unsigned char prime[2][kiv::MAX_RSA_PRIME_LEN];         // p > q
    unsigned char primeExponent[2][kiv::MAX_RSA_PRIME_LEN]; // d mod (p - 1), d mod (q - 1)
    unsigned char coefficient[kiv::MAX_RSA_PRIME_LEN];      // q^-1 mod p
};
static_assert(sizeof(R_RSA_PRIVATE_KEY) == 708);

class TRsa1 {
public:
    // Key pairs of 128 to 1024 bits (1031 for any other size, records untouched). The exponent flag selects
    // e = 65537 when non-zero; with 0, the type-0 exponent of the settings (PkiSettings.h). The modulus has exactly
    // the bits asked for.
    static int R_GeneratePEMKeys(unsigned int nBits, int nExpFlag, R_RSA_PUBLIC_KEY* pPublicKey,
                                 R_RSA_PRIVATE_KEY* pPrivateKey);
    // The same with strong primes (Gordon's method), also of exactly the bits asked for.
    static int R_GenerateStrongKeys(unsigned int nBits, int nExpFlag, R_RSA_PUBLIC_KEY* pPublicKey,
                                    R_RSA_PRIVATE_KEY* pPrivateKey);
    // input^e mod n as (bits + 7) / 8 big-endian bytes. RE_DATA when the input is not below n, RE_MODULUS_LEN for
    // a record whose size is outside 1 to 1024 bits; the output is then untouched.
    static int R_RSAPublicBlock(unsigned char* lpOutput, unsigned int* pnOutputLen, const unsigned char* lpInput,
                                unsigned int nInputLen, const R_RSA_PUBLIC_KEY* pPublicKey);
    // The private operation by the Chinese remainder theorem, in constant time with respect to the key; the same
    // refusals, and RE_MODULUS_LEN for a record whose primes are not odd numbers above 1.
    static int R_RSAPrivateBlock(unsigned char* lpOutput, unsigned int* pnOutputLen, const unsigned char* lpInput,
                                 unsigned int nInputLen, const R_RSA_PRIVATE_KEY* pPrivateKey);
    // Fills the digits with random bytes 1 to 255; at most MAX_NN_DIGITS - 1 digits.
    static int R_GenerateDigits(kiv::NN_DIGIT* lpDigits, unsigned int nDigits);
};

namespace kiv {

// Prime search of the ordinary generation: a prime of nBits bits (at least 3 * 2^(nBits-2)) from the start value,
// with gcd(p - 1, e) = 1. Arrays have nDigits digits; nBits < 32 * nDigits.
void FindRSAPrime(NN_DIGIT* a, unsigned int nBits, const NN_DIGIT* lpStart, const NN_DIGIT* e,
                  unsigned int nDigits);
// Strong prime of nBits bits (Gordon), at least 3 * 2^(nBits-2), with gcd(p - 1, e) = 1; arrays of nDigits digits,
// nBits < 32 * nDigits.
void FindStrongRSAPrime(NN_DIGIT* a, unsigned int nBits, const NN_DIGIT* e, unsigned int nDigits);
// 15 Miller-Rabin rounds with random bases; 0 when the odd number n passes.
int MillerRabinTest(const NN_DIGIT* n, unsigned int nDigits);
// Adds seconds to an hours, minutes, seconds triple; hours are not wrapped.
void ConvertTime(int* pnHour, int* pnMinute, int* pnSecond, int nAddSeconds);

} // namespace kiv
