/*
 * Implements unsigned multi-precision arithmetic on arrays of 32-bit digits, using 64-bit
 * intermediates to hold carries and borrows. Multiplication and division are the base: reduction,
 * modular multiplication, the gcd and the modular inverse are built on them, while modular powers
 * are handed to libcrypto. Multiplication, division, the gcd and the inverse work in local arrays
 * and copy the result out at the end, so an output may be one of the inputs. Those arrays have
 * fixed sizes and the counts are not checked here, so the limits are the caller's duty.
 */
#include "security/nn.h"

#include <openssl/bn.h>

#include <bit>
#include <cstring>

namespace kiv {

namespace {

// Holds a product or dividend of twice MAX_NN_DIGITS with two digits to spare: 2 * 33 + 2 = 68.
constexpr unsigned int kWide = 2 * MAX_NN_DIGITS + 2;

// Clears key material in a way the compiler keeps.
void wipe(void* p, unsigned int nBytes)
{
    // Stores through a volatile pointer must be carried out, even though the array is about to go
    // out of scope.
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    while (nBytes-- > 0) {
        *q++ = 0;
    }
}

// Counts the right shifts that empty the digit: 0 gives 0, 5 gives 3. NN_Div derives its
// normalising shift from this.
unsigned int digitBits(NN_DIGIT a)
{
    unsigned int n = 0;
    for (; a != 0; a >>= 1) {
        ++n;
    }
    return n;
}

} // namespace

void R_memset(void* lpOut, int nValue, unsigned int nLength)
{
    // The library functions want valid pointers even for a length of zero, so the empty case must
    // not reach them.
    if (nLength != 0) {
        std::memset(lpOut, nValue, nLength);
    }
}

void R_memcpy(void* lpOut, const void* lpIn, unsigned int nLength)
{
    if (nLength != 0) {
        std::memcpy(lpOut, lpIn, nLength);
    }
}

int R_memcmp(const void* lpA, const void* lpB, unsigned int nLength)
{
    return nLength == 0 ? 0 : std::memcmp(lpA, lpB, nLength);
}

void NN_Decode(NN_DIGIT* a, unsigned int digits, const unsigned char* b, unsigned int len)
{
    unsigned int i = 0;
    // Signed, so that len = 0 starts at -1 and the loops end at once.
    long j = static_cast<long>(len) - 1;
    for (; i < digits && j >= 0; ++i) {
        NN_DIGIT t = 0;
        // Fills one digit from its lowest byte upwards. Bytes 01 02 03 04 05 with two digits give
        // a[0] = 02030405 hex and a[1] = 1.
        for (unsigned int u = 0; j >= 0 && u < NN_DIGIT_BITS; --j, u += 8) {
            t |= static_cast<NN_DIGIT>(b[j]) << u;
        }
        a[i] = t;
    }
    for (; i < digits; ++i) {
        a[i] = 0;
    }
}

void NN_Encode(unsigned char* a, unsigned int len, const NN_DIGIT* b, unsigned int digits)
{
    unsigned int i = 0;
    long j = static_cast<long>(len) - 1;
    for (; i < digits && j >= 0; ++i) {
        const NN_DIGIT t = b[i];
        // Writes from the last byte towards the first; with len = 3 the digit 01020304 hex comes
        // out as 02 03 04.
        for (unsigned int u = 0; j >= 0 && u < NN_DIGIT_BITS; --j, u += 8) {
            a[j] = static_cast<unsigned char>(t >> u);
        }
    }
    for (; j >= 0; --j) {
        a[j] = 0;
    }
}

void NN_Assign(NN_DIGIT* a, const NN_DIGIT* b, unsigned int digits)
{
    if (digits != 0 && a != b) {
        std::memmove(a, b, digits * sizeof(NN_DIGIT));
    }
}

void NN_AssignZero(NN_DIGIT* a, unsigned int digits)
{
    for (unsigned int i = 0; i < digits; ++i) {
        a[i] = 0;
    }
}

void NN_Assign2Exp(NN_DIGIT* a, unsigned int b, unsigned int digits)
{
    NN_AssignZero(a, digits);
    // An exponent of 33 sets bit 1 of digit 1. One that is too large leaves the zeros written
    // above.
    if (b / NN_DIGIT_BITS < digits) {
        a[b / NN_DIGIT_BITS] = NN_DIGIT(1) << (b % NN_DIGIT_BITS);
    }
}

NN_DIGIT NN_Add(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits)
{
    std::uint64_t carry = 0;
    for (unsigned int i = 0; i < digits; ++i) {
        // At most 2 * (2^32 - 1) + 1, so the sum cannot overflow 64 bits. Digit i is read before
        // it is written, so a may be b or c.
        const std::uint64_t t = std::uint64_t(b[i]) + c[i] + carry;
        a[i] = static_cast<NN_DIGIT>(t);
        carry = t >> 32;
    }
    return static_cast<NN_DIGIT>(carry);
}

NN_DIGIT NN_Sub(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits)
{
    std::uint64_t borrow = 0;
    for (unsigned int i = 0; i < digits; ++i) {
        // A negative difference wraps round: 3 - 5 becomes 2^64 - 2, whose low half FFFFFFFE hex
        // is the digit and whose top bit is the borrow.
        const std::uint64_t t = std::uint64_t(b[i]) - c[i] - borrow;
        a[i] = static_cast<NN_DIGIT>(t);
        borrow = (t >> 63) & 1;
    }
    return static_cast<NN_DIGIT>(borrow);
}

void NN_Mult(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits)
{
    NN_DIGIT t[kWide] = {};
    const unsigned int bDigits = NN_Digits(b, digits);
    const unsigned int cDigits = NN_Digits(c, digits);
    for (unsigned int i = 0; i < bDigits; ++i) {
        std::uint64_t carry = 0;
        for (unsigned int j = 0; j < cDigits; ++j) {
            // The largest case, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1, so product,
            // old digit and carry fit together.
            const std::uint64_t p = std::uint64_t(b[i]) * c[j] + t[i + j] + carry;
            t[i + j] = static_cast<NN_DIGIT>(p);
            carry = p >> 32;
        }
        // Earlier rows end one digit lower, so this digit is still zero and can be assigned rather
        // than added to.
        t[i + cDigits] = static_cast<NN_DIGIT>(carry);
    }
    NN_Assign(a, t, 2 * digits);
    wipe(t, sizeof t);
}

NN_DIGIT NN_LShift(NN_DIGIT* a, const NN_DIGIT* b, unsigned int c, unsigned int digits)
{
    if (c >= NN_DIGIT_BITS) {
        return 0;
    }
    NN_DIGIT carry = 0;
    for (unsigned int i = 0; i < digits; ++i) {
        const NN_DIGIT bi = b[i];
        a[i] = (bi << c) | carry;
        // A shift by the full 32 bits is undefined in C++, hence the separate case for c = 0.
        // Shifting 80000001 hex left by 1 gives 2 and carry 1.
        carry = c == 0 ? 0 : bi >> (NN_DIGIT_BITS - c);
    }
    return carry;
}

NN_DIGIT NN_RShift(NN_DIGIT* a, const NN_DIGIT* b, unsigned int c, unsigned int digits)
{
    if (c >= NN_DIGIT_BITS) {
        return 0;
    }
    NN_DIGIT carry = 0;
    // Runs from the top digit down, since the bits shifted out enter the next lower digit at its
    // high end. Shifting 3 right by 1 gives 1 and returns 80000000 hex.
    for (unsigned int i = digits; i-- > 0;) {
        const NN_DIGIT bi = b[i];
        a[i] = (bi >> c) | carry;
        carry = c == 0 ? 0 : bi << (NN_DIGIT_BITS - c);
    }
    return carry;
}

// Long division (Knuth's algorithm D) on a normalised divisor.
void NN_Div(NN_DIGIT* a, NN_DIGIT* b, const NN_DIGIT* c, unsigned int cDigits, const NN_DIGIT* d,
            unsigned int dDigits)
{
    // The algorithm divides by the top digit of d, so leading zero digits must be left out first.
    const unsigned int n = NN_Digits(d, dDigits);
    if (n == 0) {
        return;
    }
    const unsigned int m = NN_Digits(c, cDigits);
    NN_DIGIT q[kWide] = {};
    NN_DIGIT u[kWide + 1] = {};
    NN_DIGIT v[kWide] = {};
    if (m < n) {
        // The dividend is shorter than the divisor: the quotient stays zero and the remainder is c
        // itself.
        NN_Assign(u, c, m);
    } else {
        // Shifting both numbers until the top bit of the divisor is set leaves the quotient
        // unchanged and keeps the estimates below at most two too large. The remainder is shifted
        // back at the end.
        const unsigned int shift = NN_DIGIT_BITS - digitBits(d[n - 1]);
        NN_LShift(v, d, shift, n);
        u[m] = NN_LShift(u, c, shift, m);
        const std::uint64_t base = std::uint64_t(1) << 32;
        for (long j = static_cast<long>(m - n); j >= 0; --j) {
            // Estimates one quotient digit from the top two digits of the running remainder and
            // the top digit of the divisor.
            const std::uint64_t num = (std::uint64_t(u[j + n]) << 32) | u[j + n - 1];
            std::uint64_t qhat = num / v[n - 1];
            std::uint64_t rhat = num % v[n - 1];
            // Lowers the estimate with the help of the next digit. Once rhat reaches 2^32 the test
            // can no longer hold and rhat << 32 would overflow, hence the break. For n = 1 there
            // is no v[n - 2] to read.
            while (qhat >= base || (n >= 2 && qhat * v[n - 2] > ((rhat << 32) | u[j + n - 2]))) {
                --qhat;
                rhat += v[n - 1];
                if (rhat >= base) {
                    break;
                }
            }
            // Subtracts qhat * v from the remainder in place. borrow is 0 or -1 and is added; the
            // right shift of the signed t keeps its sign.
            std::int64_t borrow = 0;
            std::uint64_t carry = 0;
            for (unsigned int i = 0; i < n; ++i) {
                const std::uint64_t p = qhat * v[i] + carry;
                carry = p >> 32;
                const std::int64_t t = std::int64_t(u[i + j]) - std::int64_t(p & 0xFFFFFFFFU) + borrow;
                u[i + j] = static_cast<NN_DIGIT>(t);
                borrow = t >> 32;
            }
            const std::int64_t t = std::int64_t(u[j + n]) - std::int64_t(carry) + borrow;
            u[j + n] = static_cast<NN_DIGIT>(t);
            // The estimate was still one too large, which is rare: take one off and add the
            // divisor back. The carry of that addition cancels the borrow in the top digit.
            if (t < 0) {
                --qhat;
                std::uint64_t c2 = 0;
                for (unsigned int i = 0; i < n; ++i) {
                    const std::uint64_t s = std::uint64_t(u[i + j]) + v[i] + c2;
                    u[i + j] = static_cast<NN_DIGIT>(s);
                    c2 = s >> 32;
                }
                u[j + n] = static_cast<NN_DIGIT>(u[j + n] + c2);
            }
            q[j] = static_cast<NN_DIGIT>(qhat);
        }
        NN_RShift(u, u, shift, n);
        NN_AssignZero(u + n, m + 1 - n);
    }
    if (a != nullptr) {
        NN_Assign(a, q, cDigits);
    }
    if (b != nullptr) {
        NN_AssignZero(b, dDigits);
        NN_Assign(b, u, n < dDigits ? n : dDigits);
    }
    wipe(q, sizeof q);
    wipe(u, sizeof u);
    wipe(v, sizeof v);
}

void NN_Mod(NN_DIGIT* a, const NN_DIGIT* b, unsigned int bDigits, const NN_DIGIT* c, unsigned int cDigits)
{
    NN_Div(nullptr, a, b, bDigits, c, cDigits);
}

void NN_ModMult(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, const NN_DIGIT* d, unsigned int digits)
{
    NN_DIGIT t[kWide] = {};
    NN_Mult(t, b, c, digits);
    // The factors need not be below d, because their full product fits the 2 * digits given here.
    NN_Mod(a, t, 2 * digits, d, digits);
    wipe(t, sizeof t);
}

// Through libcrypto's big numbers: with an odd modulus (every modulus of the keys and of the prime tests) by
// BN_mod_exp_mont_consttime, whose time and memory accesses do not depend on the exponent's bits; in the prime
// tests of key generation the exponent is the prime in the making.
void NN_ModExp(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int cDigits, const NN_DIGIT* d,
               unsigned int dDigits)
{
    static_assert(std::endian::native == std::endian::little, "digit arrays are read as little-endian bytes");
    // a is cleared before the operands are read, so it must not overlap b, c or d. It also stays
    // zero if libcrypto fails below.
    NN_AssignZero(a, dDigits);
    if (NN_Zero(c, cDigits)) {
        a[0] = 1; // b^0, as the digit arithmetic always gave it, whatever the modulus
        return;
    }
    if (NN_Zero(d, dDigits)) {
        return;
    }
    BN_CTX* ctx = BN_CTX_secure_new();
    if (ctx == nullptr) {
        return;
    }
    BN_CTX_start(ctx);
    BIGNUM* bb = BN_CTX_get(ctx);
    BIGNUM* bc = BN_CTX_get(ctx);
    BIGNUM* bd = BN_CTX_get(ctx);
    // After one failed BN_CTX_get the later ones fail too, so testing ba covers all four.
    BIGNUM* ba = BN_CTX_get(ctx);
    const auto bytes = [](const NN_DIGIT* x) { return reinterpret_cast<const unsigned char*>(x); };
    bool ok = ba != nullptr && BN_lebin2bn(bytes(b), static_cast<int>(dDigits * sizeof(NN_DIGIT)), bb) != nullptr &&
              BN_lebin2bn(bytes(c), static_cast<int>(cDigits * sizeof(NN_DIGIT)), bc) != nullptr &&
              BN_lebin2bn(bytes(d), static_cast<int>(dDigits * sizeof(NN_DIGIT)), bd) != nullptr;
    if (ok) {
        if (BN_is_odd(bd)) {
            BN_set_flags(bc, BN_FLG_CONSTTIME);
            BN_set_flags(bb, BN_FLG_CONSTTIME);
            ok = BN_mod_exp_mont_consttime(ba, bb, bc, bd, ctx, nullptr) == 1;
        } else {
            ok = BN_mod_exp(ba, bb, bc, bd, ctx) == 1;
        }
    }
    if (ok) {
        // Padded to the full width, so the high digits of a small result are zero.
        BN_bn2lebinpad(ba, reinterpret_cast<unsigned char*>(a), static_cast<int>(dDigits * sizeof(NN_DIGIT)));
    }
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
}

// Extended Euclid, keeping the sign of the cofactor apart because the digits are unsigned.
void NN_ModInv(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits)
{
    NN_DIGIT q[MAX_NN_DIGITS] = {}, t1[MAX_NN_DIGITS] = {}, t3[MAX_NN_DIGITS] = {};
    NN_DIGIT u1[MAX_NN_DIGITS] = {}, u3[MAX_NN_DIGITS] = {}, v1[MAX_NN_DIGITS] = {}, v3[MAX_NN_DIGITS] = {};
    NN_DIGIT w[2 * MAX_NN_DIGITS] = {};
    // Each round keeps u1 * b equal to u3 modulo c, with the sign of u1Sign, and likewise v1 and
    // v3 with the opposite sign. For b = 3, c = 7 the quotients are 0, 2, 3 and end with u1 = 2
    // and a negative sign, so the result is 7 - 2 = 5; 3 * 5 = 15 = 1 mod 7.
    u1[0] = 1;
    NN_Assign(u3, b, digits);
    NN_Assign(v3, c, digits);
    int u1Sign = 1;
    while (!NN_Zero(v3, digits)) {
        NN_Div(q, t3, u3, digits, v3, digits);
        NN_Mult(w, q, v1, digits);
        NN_Add(t1, u1, w, digits);
        NN_Assign(u1, v1, digits);
        NN_Assign(v1, t1, digits);
        NN_Assign(u3, v3, digits);
        NN_Assign(v3, t3, digits);
        u1Sign = -u1Sign;
    }
    if (u1Sign < 0) {
        NN_Sub(u1, c, u1, digits);
    }
    NN_Assign(a, u1, digits);
    wipe(q, sizeof q);
    wipe(t1, sizeof t1);
    wipe(t3, sizeof t3);
    wipe(u1, sizeof u1);
    wipe(u3, sizeof u3);
    wipe(v1, sizeof v1);
    wipe(v3, sizeof v3);
    wipe(w, sizeof w);
}

void NN_Gcd(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits)
{
    NN_DIGIT t[MAX_NN_DIGITS] = {}, u[MAX_NN_DIGITS] = {}, v[MAX_NN_DIGITS] = {};
    NN_Assign(u, b, digits);
    NN_Assign(v, c, digits);
    // Each pair (u, v) becomes (v, u mod v): 12 and 18 go to 18 and 12, then 12 and 6, then 6 and
    // 0. With c = 0 the result is b.
    while (!NN_Zero(v, digits)) {
        NN_Mod(t, u, digits, v, digits);
        NN_Assign(u, v, digits);
        NN_Assign(v, t, digits);
    }
    NN_Assign(a, u, digits);
    wipe(t, sizeof t);
    wipe(u, sizeof u);
    wipe(v, sizeof v);
}

int NN_Cmp(const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits)
{
    // The highest differing digit decides, and the loop stops there, so the time depends on the
    // values.
    for (unsigned int i = digits; i-- > 0;) {
        if (b[i] > c[i]) {
            return 1;
        }
        if (b[i] < c[i]) {
            return -1;
        }
    }
    return 0;
}

int NN_Zero(const NN_DIGIT* a, unsigned int digits)
{
    for (unsigned int i = 0; i < digits; ++i) {
        if (a[i] != 0) {
            return 0;
        }
    }
    return 1;
}

unsigned int NN_Digits(const NN_DIGIT* a, unsigned int digits)
{
    while (digits > 0 && a[digits - 1] == 0) {
        --digits;
    }
    return digits;
}

unsigned int NN_bits(const NN_DIGIT* a, unsigned int digits)
{
    digits = NN_Digits(a, digits);
    // Digits {0, 5} give 1 * 32 + 3 = 35 bits.
    return digits == 0 ? 0 : (digits - 1) * NN_DIGIT_BITS + digitBits(a[digits - 1]);
}

void NN_DigitMult(NN_DIGIT a[2], NN_DIGIT b, NN_DIGIT c)
{
    const std::uint64_t p = std::uint64_t(b) * c;
    a[0] = static_cast<NN_DIGIT>(p);
    a[1] = static_cast<NN_DIGIT>(p >> 32);
}

void NN_DigitDiv(NN_DIGIT* a, const NN_DIGIT b[2], NN_DIGIT c)
{
    if (c == 0) {
        return;
    }
    // The quotient fits one digit exactly when b[1] is less than c; otherwise the cast cuts it.
    const std::uint64_t num = (std::uint64_t(b[1]) << 32) | b[0];
    *a = static_cast<NN_DIGIT>(num / c);
}

} // namespace kiv
