#include "security/TRsa1.h"

#include "rorezavo/randombytes.h"
#include "security/PkiRandom.h"
#include "security/PkiSettings.h"

#include <openssl/bn.h>

#include <cstring>
#include <initializer_list>
#include <vector>

using namespace kiv;

namespace {

constexpr unsigned int kMinBits = 128; // the smallest size the system uses; below it the prime searches may not end
constexpr int kMillerRabinRounds = 15;

void wipe(void* p, unsigned int nBytes)
{
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    while (nBytes-- > 0) {
        *q++ = 0;
    }
}

void setDigit(NN_DIGIT* a, NN_DIGIT v, unsigned int digits)
{
    NN_AssignZero(a, digits);
    a[0] = v;
}

NN_DIGIT modDigit(const NN_DIGIT* a, unsigned int digits, NN_DIGIT m)
{
    std::uint64_t r = 0;
    for (unsigned int i = digits; i-- > 0;) {
        r = ((r << 32) | a[i]) % m;
    }
    return static_cast<NN_DIGIT>(r);
}

void addDigit(NN_DIGIT* a, NN_DIGIT v, unsigned int digits)
{
    NN_DIGIT t[MAX_NN_DIGITS] = {};
    t[0] = v;
    NN_Add(a, a, t, digits);
}

bool gcdIsOne(const NN_DIGIT* a, const NN_DIGIT* b, unsigned int digits)
{
    NN_DIGIT g[MAX_NN_DIGITS] = {};
    NN_Gcd(g, a, b, digits);
    return NN_Digits(g, digits) == 1 && g[0] == 1;
}

// A random odd number of exactly k bits, its top bit set and the bit below it clear.
void randomOddBits(NN_DIGIT* a, unsigned int k, unsigned int digits)
{
    NN_AssignZero(a, digits);
    const unsigned int words = (k + 31) / 32;
    clibRandomBytes(a, words * sizeof(NN_DIGIT));
    if (k % 32 != 0) {
        a[words - 1] &= (NN_DIGIT(1) << (k % 32)) - 1;
    }
    a[(k - 1) / 32] |= NN_DIGIT(1) << ((k - 1) % 32);
    if (k >= 3) {
        a[(k - 2) / 32] &= ~(NN_DIGIT(1) << ((k - 2) % 32));
    }
    a[0] |= 1;
}

// Trial division by the odd primes below 1000 before the costly test: it only spares work, since a number with
// such a factor (other than the prime itself) fails the test anyway.
bool hasSmallFactor(const NN_DIGIT* a, unsigned int digits)
{
    static const std::vector<NN_DIGIT> primes = [] {
        std::vector<NN_DIGIT> v;
        for (NN_DIGIT n = 3; n < 1000; n += 2) {
            bool prime = true;
            for (NN_DIGIT d = 3; d * d <= n; d += 2) {
                prime = prime && n % d != 0;
            }
            if (prime) {
                v.push_back(n);
            }
        }
        return v;
    }();
    const bool small = NN_Digits(a, digits) <= 1 && a[0] < 1000;
    for (NN_DIGIT p : primes) {
        if (modDigit(a, digits, p) == 0) {
            return !(small && a[0] == p);
        }
    }
    return false;
}

bool probablePrime(const NN_DIGIT* a, unsigned int digits)
{
    return !hasSmallFactor(a, digits) && MillerRabinTest(a, digits) == 0;
}

// The first number at or above a that passes the test, stepping by 2 (a is odd).
void nextProbablePrime(NN_DIGIT* a, unsigned int digits)
{
    while (!probablePrime(a, digits)) {
        addDigit(a, 2, digits);
    }
}

unsigned int bitLength(unsigned int x)
{
    unsigned int n = 0;
    for (; x != 0; x >>= 1) {
        ++n;
    }
    return n;
}

unsigned int type0Exponent(int nExpFlag)
{
    return nExpFlag != 0 ? 65537U : GetPkiSettings().nType0Exponent;
}

// Steps after the primes: order them, derive the private values and write both records.
void writeKeys(unsigned int nBits, NN_DIGIT* p, NN_DIGIT* q, const NN_DIGIT* e, unsigned int nDigits,
               unsigned int pDigits, R_RSA_PUBLIC_KEY* pPublicKey, R_RSA_PRIVATE_KEY* pPrivateKey)
{
    NN_DIGIT n[MAX_NN_DIGITS] = {}, d[MAX_NN_DIGITS] = {}, phi[MAX_NN_DIGITS] = {}, t[MAX_NN_DIGITS] = {};
    NN_DIGIT p1[MAX_NN_DIGITS] = {}, q1[MAX_NN_DIGITS] = {}, dP[MAX_NN_DIGITS] = {}, dQ[MAX_NN_DIGITS] = {};
    NN_DIGIT qInv[MAX_NN_DIGITS] = {}, one[MAX_NN_DIGITS] = {}, wide[2 * MAX_NN_DIGITS] = {};
    one[0] = 1;

    if (NN_Cmp(p, q, pDigits) < 0) {
        NN_Assign(t, p, pDigits);
        NN_Assign(p, q, pDigits);
        NN_Assign(q, t, pDigits);
    }
    NN_Mult(wide, p, q, pDigits);
    NN_Assign(n, wide, nDigits);
    NN_ModInv(qInv, q, p, pDigits);
    NN_Sub(p1, p, one, pDigits);
    NN_Sub(q1, q, one, pDigits);
    NN_Mult(wide, p1, q1, pDigits);
    NN_Assign(phi, wide, nDigits);
    NN_ModInv(d, e, phi, nDigits);
    NN_Mod(dP, d, nDigits, p1, pDigits);
    NN_Mod(dQ, d, nDigits, q1, pDigits);

    std::memset(pPublicKey, 0, sizeof *pPublicKey);
    std::memset(pPrivateKey, 0, sizeof *pPrivateKey);
    pPublicKey->bits = nBits;
    NN_Encode(pPublicKey->modulus, MAX_RSA_MODULUS_LEN, n, nDigits);
    NN_Encode(pPublicKey->exponent, MAX_RSA_MODULUS_LEN, e, nDigits);
    pPrivateKey->bits = nBits;
    std::memcpy(pPrivateKey->modulus, pPublicKey->modulus, MAX_RSA_MODULUS_LEN);
    std::memcpy(pPrivateKey->publicExponent, pPublicKey->exponent, MAX_RSA_MODULUS_LEN);
    NN_Encode(pPrivateKey->exponent, MAX_RSA_MODULUS_LEN, d, nDigits);
    NN_Encode(pPrivateKey->prime[0], MAX_RSA_PRIME_LEN, p, pDigits);
    NN_Encode(pPrivateKey->prime[1], MAX_RSA_PRIME_LEN, q, pDigits);
    NN_Encode(pPrivateKey->primeExponent[0], MAX_RSA_PRIME_LEN, dP, pDigits);
    NN_Encode(pPrivateKey->primeExponent[1], MAX_RSA_PRIME_LEN, dQ, pDigits);
    NN_Encode(pPrivateKey->coefficient, MAX_RSA_PRIME_LEN, qInv, pDigits);

    for (NN_DIGIT* v : {n, d, phi, t, p1, q1, dP, dQ, qInv}) {
        wipe(v, MAX_NN_DIGITS * sizeof(NN_DIGIT));
    }
    wipe(wide, sizeof wide);
}

enum class PrimeMethod { Ordinary, Strong };

int generate(unsigned int nBits, int nExpFlag, R_RSA_PUBLIC_KEY* pPublicKey, R_RSA_PRIVATE_KEY* pPrivateKey,
             PrimeMethod method)
{
    if (nBits < kMinBits || nBits > MAX_RSA_MODULUS_BITS || pPublicKey == nullptr || pPrivateKey == nullptr) {
        return RE_MODULUS_LEN;
    }
    EnsureRandSeeded();
    const unsigned int nDigits = (nBits + 31) / 32;
    const unsigned int pDigits = (nDigits + 1) / 2;
    // The searches work one digit wider than the primes, so that 2^b of a prime of 32 * pDigits bits fits.
    const unsigned int wDigits = pDigits + 1;
    NN_DIGIT e[MAX_NN_DIGITS] = {}, p[MAX_NN_DIGITS] = {}, q[MAX_NN_DIGITS] = {};
    setDigit(e, type0Exponent(nExpFlag), MAX_NN_DIGITS);

    if (method == PrimeMethod::Ordinary) {
        NN_DIGIT pStart[MAX_NN_DIGITS] = {}, qStart[MAX_NN_DIGITS] = {};
        TRsa1::R_GenerateDigits(pStart, pDigits);
        TRsa1::R_GenerateDigits(qStart, pDigits);
        FindRSAPrime(p, (nBits + 1) / 2, pStart, e, wDigits);
        FindRSAPrime(q, nBits / 2, qStart, e, wDigits);
        wipe(pStart, sizeof pStart);
        wipe(qStart, sizeof qStart);
    } else {
        FindStrongRSAPrime(p, (nBits + 1) / 2, e, wDigits);
        FindStrongRSAPrime(q, nBits / 2, e, wDigits);
    }
    writeKeys(nBits, p, q, e, nDigits, pDigits, pPublicKey, pPrivateKey);
    wipe(p, sizeof p);
    wipe(q, sizeof q);
    return 0;
}

// The size field must lie in 1 to 1024 and leave room for every number below the modulus, or results would be cut.
bool recordValid(std::uint32_t bits, const unsigned char* lpModulus)
{
    if (bits < 1 || bits > MAX_RSA_MODULUS_BITS) {
        return false;
    }
    NN_DIGIT n[MAX_NN_DIGITS] = {};
    NN_Decode(n, MAX_NN_DIGITS, lpModulus, MAX_RSA_MODULUS_LEN);
    return NN_bits(n, MAX_NN_DIGITS) <= (bits + 7) / 8 * 8;
}

// Decodes a block; a block longer than the records' numbers counts as not below the modulus unless its extra
// leading bytes are zero.
bool decodeInput(NN_DIGIT* c, const unsigned char* lpInput, unsigned int nInputLen)
{
    if (nInputLen > MAX_RSA_MODULUS_LEN) {
        for (unsigned int i = 0; i < nInputLen - MAX_RSA_MODULUS_LEN; ++i) {
            if (lpInput[i] != 0) {
                return false;
            }
        }
        lpInput += nInputLen - MAX_RSA_MODULUS_LEN;
        nInputLen = MAX_RSA_MODULUS_LEN;
    }
    NN_Decode(c, MAX_NN_DIGITS, lpInput, nInputLen);
    return true;
}

// The private block by the Chinese remainder theorem, every step in constant time: mP = c^dP mod p,
// mQ = c^dQ mod q, h = (mP - mQ) qInv mod p, m = h q + mQ, kept to the modulus's digits as the digit arithmetic
// kept it. The big-endian result fills all nSize bytes of lpOut.
bool privateCrt(unsigned char* lpOut, unsigned int nSize, const NN_DIGIT* c, unsigned int nDigits,
                unsigned int pDigits, const R_RSA_PRIVATE_KEY* pKey)
{
    BN_CTX* ctx = BN_CTX_secure_new();
    if (ctx == nullptr) {
        return false;
    }
    BN_CTX_start(ctx);
    BIGNUM* bc = BN_CTX_get(ctx);
    BIGNUM* bp = BN_CTX_get(ctx);
    BIGNUM* bq = BN_CTX_get(ctx);
    BIGNUM* dP = BN_CTX_get(ctx);
    BIGNUM* dQ = BN_CTX_get(ctx);
    BIGNUM* qInv = BN_CTX_get(ctx);
    BIGNUM* cP = BN_CTX_get(ctx);
    BIGNUM* cQ = BN_CTX_get(ctx);
    BIGNUM* mP = BN_CTX_get(ctx);
    BIGNUM* mQ = BN_CTX_get(ctx);
    BIGNUM* t = BN_CTX_get(ctx);
    bool ok = t != nullptr;
    const auto load = [&ok](const unsigned char* lpBytes, unsigned int nLength, BIGNUM* x) {
        ok = ok && BN_bin2bn(lpBytes, static_cast<int>(nLength), x) != nullptr;
        BN_set_flags(x, BN_FLG_CONSTTIME);
    };
    load(pKey->prime[0], MAX_RSA_PRIME_LEN, bp);
    load(pKey->prime[1], MAX_RSA_PRIME_LEN, bq);
    load(pKey->primeExponent[0], MAX_RSA_PRIME_LEN, dP);
    load(pKey->primeExponent[1], MAX_RSA_PRIME_LEN, dQ);
    load(pKey->coefficient, MAX_RSA_PRIME_LEN, qInv);
    ok = ok && BN_lebin2bn(reinterpret_cast<const unsigned char*>(c), MAX_NN_DIGITS * sizeof(NN_DIGIT), bc);
    for (BIGNUM* x : {cP, cQ, mP, mQ, t}) {
        BN_set_flags(x, BN_FLG_CONSTTIME);
    }
    const int primeBits = static_cast<int>(pDigits * NN_DIGIT_BITS);
    for (BIGNUM* x : {dP, dQ, qInv}) {
        ok = ok && (BN_num_bits(x) <= primeBits || BN_mask_bits(x, primeBits) == 1);
    }
    // h = (mP + p - (mQ mod p)) qInv mod p: adding p always, rather than when mP is the smaller, takes no branch.
    ok = ok && BN_nnmod(cP, bc, bp, ctx) && BN_nnmod(cQ, bc, bq, ctx) &&
         BN_mod_exp_mont_consttime(mP, cP, dP, bp, ctx, nullptr) &&
         BN_mod_exp_mont_consttime(mQ, cQ, dQ, bq, ctx, nullptr) && BN_nnmod(t, mQ, bp, ctx) &&
         BN_sub(t, bp, t) && BN_add(t, t, mP) && BN_mod_mul(t, t, qInv, bp, ctx) && BN_mul(t, t, bq, ctx) &&
         BN_add(t, t, mQ);
    const int modulusBits = static_cast<int>(nDigits * NN_DIGIT_BITS);
    ok = ok && (BN_num_bits(t) <= modulusBits || BN_mask_bits(t, modulusBits) == 1) &&
         BN_bn2binpad(t, lpOut, static_cast<int>(nSize)) == static_cast<int>(nSize);
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
    return ok;
}

} // namespace

int TRsa1::R_GeneratePEMKeys(unsigned int nBits, int nExpFlag, R_RSA_PUBLIC_KEY* pPublicKey,
                             R_RSA_PRIVATE_KEY* pPrivateKey)
{
    return generate(nBits, nExpFlag, pPublicKey, pPrivateKey, PrimeMethod::Ordinary);
}

int TRsa1::R_GenerateStrongKeys(unsigned int nBits, int nExpFlag, R_RSA_PUBLIC_KEY* pPublicKey,
                                R_RSA_PRIVATE_KEY* pPrivateKey)
{
    return generate(nBits, nExpFlag, pPublicKey, pPrivateKey, PrimeMethod::Strong);
}

int TRsa1::R_GenerateDigits(NN_DIGIT* lpDigits, unsigned int nDigits)
{
    if (nDigits >= MAX_NN_DIGITS) {
        nDigits = MAX_NN_DIGITS - 1;
    }
    unsigned char bytes[4 * MAX_NN_DIGITS];
    for (unsigned int i = 0; i < 4 * nDigits; ++i) {
        unsigned int b = 0;
        do {
            b = kiv::random(256);
        } while (b == 0 || b == 256);
        bytes[i] = static_cast<unsigned char>(b);
    }
    NN_Decode(lpDigits, nDigits, bytes, 4 * nDigits);
    wipe(bytes, sizeof bytes);
    return 0;
}

int TRsa1::R_RSAPublicBlock(unsigned char* lpOutput, unsigned int* pnOutputLen, const unsigned char* lpInput,
                            unsigned int nInputLen, const R_RSA_PUBLIC_KEY* pPublicKey)
{
    if (!recordValid(pPublicKey->bits, pPublicKey->modulus)) {
        return RE_MODULUS_LEN;
    }
    NN_DIGIT c[MAX_NN_DIGITS] = {}, e[MAX_NN_DIGITS] = {}, m[MAX_NN_DIGITS] = {}, n[MAX_NN_DIGITS] = {};
    NN_Decode(n, MAX_NN_DIGITS, pPublicKey->modulus, MAX_RSA_MODULUS_LEN);
    NN_Decode(e, MAX_NN_DIGITS, pPublicKey->exponent, MAX_RSA_MODULUS_LEN);
    if (!decodeInput(m, lpInput, nInputLen) || NN_Cmp(m, n, MAX_NN_DIGITS) >= 0) {
        return RE_DATA;
    }
    const unsigned int nDigits = NN_Digits(n, MAX_NN_DIGITS);
    NN_ModExp(c, m, e, MAX_NN_DIGITS, n, nDigits);
    *pnOutputLen = (pPublicKey->bits + 7) / 8;
    NN_Encode(lpOutput, *pnOutputLen, c, nDigits);
    wipe(c, sizeof c);
    wipe(m, sizeof m);
    return 0;
}

int TRsa1::R_RSAPrivateBlock(unsigned char* lpOutput, unsigned int* pnOutputLen, const unsigned char* lpInput,
                             unsigned int nInputLen, const R_RSA_PRIVATE_KEY* pPrivateKey)
{
    if (!recordValid(pPrivateKey->bits, pPrivateKey->modulus)) {
        return RE_MODULUS_LEN;
    }
    constexpr unsigned int D = MAX_NN_DIGITS;
    NN_DIGIT c[D] = {}, n[D] = {}, p[D] = {}, q[D] = {};
    NN_Decode(n, D, pPrivateKey->modulus, MAX_RSA_MODULUS_LEN);
    NN_Decode(p, D, pPrivateKey->prime[0], MAX_RSA_PRIME_LEN);
    NN_Decode(q, D, pPrivateKey->prime[1], MAX_RSA_PRIME_LEN);
    // Montgomery arithmetic needs odd primes; a record with a zero, even or unit prime holds no key.
    const auto isPrime = [](const NN_DIGIT* x) { return (x[0] & 1) != 0 && NN_bits(x, D) > 1; };
    int nResult = 0;
    if (!isPrime(p) || !isPrime(q)) {
        nResult = RE_MODULUS_LEN;
    } else if (!decodeInput(c, lpInput, nInputLen) || NN_Cmp(c, n, D) >= 0) {
        nResult = RE_DATA;
    } else {
        // Both halves are worked over the digits of the larger prime, so that a record whose second prime is the
        // longer one still gives the right result; exponents and coefficient count with as many digits.
        const unsigned int pDigits = NN_Digits(p, D) > NN_Digits(q, D) ? NN_Digits(p, D) : NN_Digits(q, D);
        const unsigned int nDigits = NN_Digits(n, D);
        unsigned char out[2 * MAX_RSA_MODULUS_LEN + 8];
        const unsigned int nOutputLen = (pPrivateKey->bits + 7) / 8;
        if (privateCrt(out, sizeof out, c, nDigits, pDigits, pPrivateKey)) {
            std::memcpy(lpOutput, out + sizeof out - nOutputLen, nOutputLen);
            *pnOutputLen = nOutputLen;
        } else {
            nResult = RE_MODULUS_LEN;
        }
        wipe(out, sizeof out);
    }
    for (NN_DIGIT* v : {c, n, p, q}) {
        wipe(v, D * sizeof(NN_DIGIT));
    }
    return nResult;
}

namespace kiv {

void FindRSAPrime(NN_DIGIT* a, unsigned int nBits, const NN_DIGIT* lpStart, const NN_DIGIT* e, unsigned int nDigits)
{
    NN_DIGIT lo[MAX_NN_DIGITS] = {}, span[MAX_NN_DIGITS] = {}, top[MAX_NN_DIGITS] = {};
    NN_DIGIT c[MAX_NN_DIGITS] = {}, t[MAX_NN_DIGITS] = {}, two[MAX_NN_DIGITS] = {}, one[MAX_NN_DIGITS] = {};
    two[0] = 2;
    one[0] = 1;
    // lo = 3 * 2^(b-2), span = 2^(b-2), top = 2^b - 2
    NN_Assign2Exp(span, nBits - 2, nDigits);
    NN_Add(lo, span, span, nDigits);
    NN_Add(lo, lo, span, nDigits);
    NN_Assign2Exp(top, nBits, nDigits);
    NN_Sub(top, top, two, nDigits);

    NN_Mod(c, lpStart, nDigits, span, nDigits);
    NN_Add(c, c, lo, nDigits);
    if ((c[0] & 1) == 0) {
        addDigit(c, 1, nDigits);
    }
    const unsigned int digits = nDigits;
    for (;;) {
        bool refused = modDigit(c, digits, 3) == 0 || modDigit(c, digits, 5) == 0 || modDigit(c, digits, 7) == 0 ||
                       modDigit(c, digits, 11) == 0;
        if (!refused) {
            const unsigned int cDigits = NN_Digits(c, digits);
            NN_ModExp(t, two, c, cDigits, c, cDigits);
            refused = NN_Digits(t, cDigits) != 1 || t[0] != 2;
        }
        if (!refused) {
            NN_Sub(t, c, one, digits);
            refused = !gcdIsOne(t, e, digits);
        }
        if (!refused) {
            break;
        }
        if (NN_Cmp(c, top, digits) > 0) {
            NN_Sub(c, c, span, digits);
        }
        addDigit(c, 2, digits);
    }
    NN_Assign(a, c, nDigits);
    for (NN_DIGIT* v : {c, t}) {
        wipe(v, MAX_NN_DIGITS * sizeof(NN_DIGIT));
    }
}

void FindStrongRSAPrime(NN_DIGIT* a, unsigned int nBits, const NN_DIGIT* e, unsigned int nDigits)
{
    constexpr unsigned int D = MAX_NN_DIGITS;
    NN_DIGIT t[D] = {}, r[D] = {}, s[D] = {}, rs[D] = {}, rs2[D] = {}, p[D] = {}, p0[D] = {}, x[D] = {}, y[D] = {};
    NN_DIGIT one[D] = {}, low[D] = {}, wide[2 * D] = {};
    one[0] = 1;
    const unsigned int La = bitLength(nBits);
    const unsigned int cBits = (nBits - La - 2) / 2;
    const unsigned int tBits = cBits - bitLength(cBits);

    randomOddBits(t, tBits, nDigits);
    nextProbablePrime(t, nDigits);

    // r = 2 i t + 1, i = 1, 2, ...
    NN_Add(x, t, t, nDigits); // 2t
    NN_Add(r, x, one, nDigits);
    while (!probablePrime(r, nDigits)) {
        NN_Add(r, r, x, nDigits);
    }
    const unsigned int Lr = NN_bits(r, nDigits);
    const unsigned int sBits = nBits - 2 - La - Lr;
    // The candidates start at 3 * 2^(a-2) rather than 2^(a-1): with both primes there the modulus has exactly the
    // bits its records claim, and every block whose top bit is clear lies below it.
    NN_Assign2Exp(low, nBits - 2, nDigits);
    NN_Add(x, low, low, nDigits);
    NN_Add(low, x, low, nDigits);

    for (;;) {
        randomOddBits(s, sBits, nDigits);
        nextProbablePrime(s, nDigits);
        NN_Mult(wide, r, s, nDigits);
        NN_Assign(rs, wide, nDigits);
        const unsigned int rsDigits = NN_Digits(rs, nDigits);
        // p0 = (s^(r-1) - r^(s-1)) mod rs, made odd by adding rs
        NN_Sub(y, r, one, nDigits);
        NN_ModExp(x, s, y, nDigits, rs, rsDigits);
        NN_Sub(y, s, one, nDigits);
        NN_ModExp(p0, r, y, nDigits, rs, rsDigits);
        NN_AssignZero(x + rsDigits, nDigits - rsDigits);
        NN_AssignZero(p0 + rsDigits, nDigits - rsDigits);
        if (NN_Cmp(x, p0, nDigits) >= 0) {
            NN_Sub(p0, x, p0, nDigits);
        } else {
            NN_Sub(p0, rs, p0, nDigits);
            NN_Add(p0, p0, x, nDigits);
        }
        if ((p0[0] & 1) == 0) {
            NN_Add(p0, p0, rs, nDigits);
        }
        NN_Add(rs2, rs, rs, nDigits);
        // the smallest p0 + k * 2rs at or above the start of the range
        NN_Assign(p, p0, nDigits);
        if (NN_Cmp(p, low, nDigits) < 0) {
            NN_Sub(x, low, p0, nDigits);
            NN_Div(y, t, x, nDigits, rs2, nDigits); // t is free again: it serves as the remainder
            if (!NN_Zero(t, nDigits)) {
                addDigit(y, 1, nDigits);
            }
            NN_Mult(wide, y, rs2, nDigits);
            NN_Add(p, p0, wide, nDigits);
        }
        bool found = false;
        while (NN_bits(p, nDigits) <= nBits) {
            if (probablePrime(p, nDigits)) {
                NN_Sub(x, p, one, nDigits);
                if (gcdIsOne(x, e, nDigits)) {
                    found = true;
                    break;
                }
            }
            NN_Add(p, p, rs2, nDigits);
        }
        if (found) {
            break;
        }
    }
    NN_Assign(a, p, nDigits);
    for (NN_DIGIT* v : {t, r, s, rs, rs2, p, p0, x, y}) {
        wipe(v, D * sizeof(NN_DIGIT));
    }
    wipe(wide, sizeof wide);
}

int MillerRabinTest(const NN_DIGIT* n, unsigned int nDigits)
{
    constexpr unsigned int D = MAX_NN_DIGITS;
    NN_DIGIT m[D] = {}, nm1[D] = {}, base[D] = {}, y[D] = {}, one[D] = {};
    one[0] = 1;
    const unsigned int digits = NN_Digits(n, nDigits);
    const unsigned int L = NN_bits(n, digits);
    if (L < 3) {
        return L == 2 ? 0 : 1; // 3 (and 2) are prime; 0 and 1 are not
    }
    NN_Sub(nm1, n, one, digits);
    NN_Assign(m, nm1, digits);
    unsigned int s = 0;
    while ((m[0] & 1) == 0) {
        NN_RShift(m, m, 1, digits);
        ++s;
    }
    int nResult = 0;
    for (int round = 0; round < kMillerRabinRounds && nResult == 0; ++round) {
        unsigned int k = 0;
        do {
            k = kiv::random(L - 1);
        } while (k < 2);
        randomOddBits(base, k, digits);
        NN_ModExp(y, base, m, digits, n, digits);
        if (NN_Cmp(y, one, digits) == 0 || NN_Cmp(y, nm1, digits) == 0) {
            continue;
        }
        bool passed = false;
        for (unsigned int j = 1; j < s; ++j) {
            NN_ModMult(y, y, y, n, digits);
            if (NN_Cmp(y, nm1, digits) == 0) {
                passed = true;
                break;
            }
        }
        if (!passed) {
            nResult = round + 1;
        }
    }
    return nResult;
}

void ConvertTime(int* pnHour, int* pnMinute, int* pnSecond, int nAddSeconds)
{
    *pnSecond += nAddSeconds;
    *pnMinute += *pnSecond / 60;
    *pnSecond %= 60;
    *pnHour += *pnMinute / 60;
    *pnMinute %= 60;
}

} // namespace kiv
