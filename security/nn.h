#pragma once
// Fixed-size multi-precision arithmetic of type-0 RSA, in the shape of the RSA reference library: a number is an
// array of 32-bit digits, least significant first, and every operation takes the digit count it works on. Callers
// keep counts within MAX_NN_DIGITS (products and dividends within twice that). Only NN_ModExp allocates: it works
// through libcrypto's big numbers, so that its time does not depend on the exponent.

#include <cstdint>

namespace kiv {

using NN_DIGIT = std::uint32_t;
using NN_HALF_DIGIT = std::uint16_t;

constexpr unsigned int NN_DIGIT_BITS = 32;
constexpr unsigned int MAX_RSA_MODULUS_BITS = 1024;
constexpr unsigned int MAX_RSA_MODULUS_LEN = (MAX_RSA_MODULUS_BITS + 7) / 8;
constexpr unsigned int MAX_RSA_PRIME_BITS = (MAX_RSA_MODULUS_BITS + 1) / 2;
constexpr unsigned int MAX_RSA_PRIME_LEN = (MAX_RSA_PRIME_BITS + 7) / 8;
constexpr unsigned int MAX_NN_DIGITS = (MAX_RSA_MODULUS_LEN + 3) / 4 + 1; // 33

// Big-endian bytes to digits: the last bytes fill the low digits; bytes beyond the digits are ignored and missing
// digits are zero.
void NN_Decode(NN_DIGIT* a, unsigned int digits, const unsigned char* b, unsigned int len);
// Digits to len big-endian bytes, zero-filled on the left, cut on the left when too short.
void NN_Encode(unsigned char* a, unsigned int len, const NN_DIGIT* b, unsigned int digits);

void NN_Assign(NN_DIGIT* a, const NN_DIGIT* b, unsigned int digits);
void NN_AssignZero(NN_DIGIT* a, unsigned int digits);
void NN_Assign2Exp(NN_DIGIT* a, unsigned int b, unsigned int digits); // zero when 2^b needs more digits

NN_DIGIT NN_Add(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits); // returns the carry
NN_DIGIT NN_Sub(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits); // returns the borrow
void NN_Mult(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits);   // a has 2 * digits
// a = c div d (cDigits), b = c mod d (dDigits); does nothing when d is zero. cDigits <= 2 * MAX_NN_DIGITS.
void NN_Div(NN_DIGIT* a, NN_DIGIT* b, const NN_DIGIT* c, unsigned int cDigits, const NN_DIGIT* d,
            unsigned int dDigits);
void NN_Mod(NN_DIGIT* a, const NN_DIGIT* b, unsigned int bDigits, const NN_DIGIT* c, unsigned int cDigits);
void NN_ModMult(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, const NN_DIGIT* d, unsigned int digits);
// a = b^c mod d; a and b have dDigits. Constant-time in the exponent for an odd modulus; c = 0 gives 1, a zero
// modulus gives 0.
void NN_ModExp(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int cDigits, const NN_DIGIT* d,
               unsigned int dDigits);
void NN_ModInv(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits); // gcd(b, c) must be 1
void NN_Gcd(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits);

int NN_Cmp(const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits); // -1, 0 or 1
int NN_Zero(const NN_DIGIT* a, unsigned int digits);                   // 1 when all digits are zero
unsigned int NN_Digits(const NN_DIGIT* a, unsigned int digits);        // significant digits
unsigned int NN_bits(const NN_DIGIT* a, unsigned int digits);          // bit length

// Shifts by fewer than 32 bits; return the bits shifted out.
NN_DIGIT NN_LShift(NN_DIGIT* a, const NN_DIGIT* b, unsigned int c, unsigned int digits);
NN_DIGIT NN_RShift(NN_DIGIT* a, const NN_DIGIT* b, unsigned int c, unsigned int digits);

void NN_DigitMult(NN_DIGIT a[2], NN_DIGIT b, NN_DIGIT c); // a = b * c, low digit first
void NN_DigitDiv(NN_DIGIT* a, const NN_DIGIT b[2], NN_DIGIT c); // a = b / c; the quotient must fit a digit

// The platform's operations; a length of 0 does nothing and compares equal without touching the pointers.
void R_memset(void* lpOut, int nValue, unsigned int nLength);
void R_memcpy(void* lpOut, const void* lpIn, unsigned int nLength);
int R_memcmp(const void* lpA, const void* lpB, unsigned int nLength);

} // namespace kiv
