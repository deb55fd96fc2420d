// Type-0 RSA: the digit arithmetic against libcrypto's big numbers, key generation (sizes, exponents, prime order),
// and the raw blocks against libcrypto's RSA without padding on the same key.
#include "security/PkiSettings.h"
#include "security/TRsa1.h"
#include "security/nn.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <utility>
#include <memory>
#include <vector>

using namespace kiv;

namespace {

// Lets a Bn own its number, so temporaries built inside an EXPECT are freed at the end of that
// statement.
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// NN_Encode writes the highest byte first, which is the order BN_bin2bn reads. Four bytes per
// digit means nothing is cut, and leading zeros vanish in the BIGNUM, so values of different digit
// widths compare correctly.
Bn toBn(const NN_DIGIT* a, unsigned int digits)
{
    std::vector<unsigned char> bytes(4 * digits);
    NN_Encode(bytes.data(), static_cast<unsigned int>(bytes.size()), a, digits);
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Digits are stored lowest first, so the random part is the low end and the rest stays zero. used
// must not exceed digits; 0 yields the number zero. The top random digit may itself be zero, so
// used is an upper bound on the significant digits.
void randomDigits(NN_DIGIT* a, unsigned int digits, unsigned int used)
{
    NN_AssignZero(a, digits);
    RAND_bytes(reinterpret_cast<unsigned char*>(a), static_cast<int>(used * sizeof(NN_DIGIT)));
}

// The settings are process-wide: every test that changes them puts the defaults back.
struct SettingsGuard {
    // Copied on construction and written back by the destructor, which also runs when a failed
    // ASSERT leaves the test early.
    tagPKISETTINGS saved = GetPkiSettings();
    ~SettingsGuard() { SetPkiSettings(saved); }
};

} // namespace

TEST(NnArithmetic, AgreesWithLibcryptoOnRandomOperands)
{
    BN_CTX* ctx = BN_CTX_new();
    for (int trial = 0; trial < 200; ++trial) {
        // The two lengths run through 1 to 32 and 1 to 16 digits at different paces, so the
        // dividend is sometimes shorter and sometimes longer than the divisor. Trial 5 gives 6 and
        // 4 digits, trial 9 gives 10 and 16.
        const unsigned int bUsed = 1 + static_cast<unsigned int>(trial % 32);
        const unsigned int dUsed = 1 + static_cast<unsigned int>((trial * 7) % 16);
        NN_DIGIT b[MAX_NN_DIGITS], c[MAX_NN_DIGITS], d[MAX_NN_DIGITS];
        randomDigits(b, MAX_NN_DIGITS, bUsed);
        randomDigits(c, MAX_NN_DIGITS, dUsed);
        randomDigits(d, MAX_NN_DIGITS, dUsed);
        d[0] |= 1; // odd, so that inverses exist often
        if (trial % 5 == 0) {
            // When dUsed is 1, as in trials 0, 80 and 160, this makes the whole divisor 1. That is
            // why the inverse below is guarded against a modulus of 1.
            d[dUsed - 1] = 1; // a leading digit that needs a large normalising shift
        }
        Bn B = toBn(b, MAX_NN_DIGITS), C = toBn(c, MAX_NN_DIGITS), Dm = toBn(d, MAX_NN_DIGITS);

        NN_DIGIT q[MAX_NN_DIGITS], r[MAX_NN_DIGITS];
        NN_Div(q, r, b, MAX_NN_DIGITS, d, MAX_NN_DIGITS);
        Bn Q(BN_new()), R(BN_new());
        BN_div(Q.get(), R.get(), B.get(), Dm.get(), ctx);
        EXPECT_EQ(BN_cmp(toBn(q, MAX_NN_DIGITS).get(), Q.get()), 0) << "quotient, trial " << trial;
        EXPECT_EQ(BN_cmp(toBn(r, MAX_NN_DIGITS).get(), R.get()), 0) << "remainder, trial " << trial;

        // A product can need twice the digits of its factors.
        NN_DIGIT wide[2 * MAX_NN_DIGITS];
        NN_Mult(wide, b, c, MAX_NN_DIGITS);
        Bn P(BN_new());
        BN_mul(P.get(), B.get(), C.get(), ctx);
        EXPECT_EQ(BN_cmp(toBn(wide, 2 * MAX_NN_DIGITS).get(), P.get()), 0) << "product, trial " << trial;

        // The modulus is passed with its significant digits only, without leading zero digits, and
        // the power is compared over that same width.
        const unsigned int dDigits = NN_Digits(d, MAX_NN_DIGITS);
        NN_DIGIT e[MAX_NN_DIGITS], base[MAX_NN_DIGITS], x[MAX_NN_DIGITS] = {};
        randomDigits(e, MAX_NN_DIGITS, 1 + static_cast<unsigned int>(trial % 4));
        // The base is reduced before the power here, while libcrypto gets the full b; both have
        // the same power modulo d. Unreduced bases are left to the next test.
        NN_Mod(base, b, MAX_NN_DIGITS, d, dDigits);
        NN_ModExp(x, base, e, MAX_NN_DIGITS, d, dDigits);
        Bn E = toBn(e, MAX_NN_DIGITS), X(BN_new());
        BN_mod_exp(X.get(), B.get(), E.get(), Dm.get(), ctx);
        EXPECT_EQ(BN_cmp(toBn(x, dDigits).get(), X.get()), 0) << "power, trial " << trial;

        NN_DIGIT g[MAX_NN_DIGITS];
        NN_Gcd(g, c, d, MAX_NN_DIGITS);
        Bn G(BN_new());
        BN_gcd(G.get(), C.get(), Dm.get(), ctx);
        EXPECT_EQ(BN_cmp(toBn(g, MAX_NN_DIGITS).get(), G.get()), 0) << "gcd, trial " << trial;
        // An inverse exists only when the gcd is 1, so other trials end with the gcd check.
        if (BN_is_one(G.get()) && !BN_is_one(Dm.get())) {
            NN_DIGIT inv[MAX_NN_DIGITS], cm[MAX_NN_DIGITS] = {};
            // cm starts at zero because NN_Mod is given a width of dDigits while NN_ModInv takes
            // MAX_NN_DIGITS; the digits in between must not be leftovers.
            NN_Mod(cm, c, MAX_NN_DIGITS, d, dDigits);
            NN_ModInv(inv, cm, d, MAX_NN_DIGITS);
            Bn I(BN_new());
            BN_mod_inverse(I.get(), C.get(), Dm.get(), ctx);
            EXPECT_EQ(BN_cmp(toBn(inv, MAX_NN_DIGITS).get(), I.get()), 0) << "inverse, trial " << trial;
        }
    }
    BN_CTX_free(ctx);
}

// The modular power for bases not reduced below the modulus, even and odd moduli, and the exponent 0.
TEST(NnArithmetic, ModExpAgreesWithLibcryptoForAnyOperands)
{
    BN_CTX* ctx = BN_CTX_new();
    for (int trial = 0; trial < 120; ++trial) {
        const unsigned int dUsed = 1 + static_cast<unsigned int>(trial % 32);
        NN_DIGIT b[MAX_NN_DIGITS], e[MAX_NN_DIGITS], d[MAX_NN_DIGITS], x[MAX_NN_DIGITS];
        randomDigits(b, MAX_NN_DIGITS, dUsed);
        // Trials divisible by 7 get no random digits and so the exponent 0; the others get one to
        // five digits.
        randomDigits(e, MAX_NN_DIGITS, trial % 7 == 0 ? 0 : 1 + static_cast<unsigned int>(trial % 5));
        randomDigits(d, MAX_NN_DIGITS, dUsed);
        d[dUsed - 1] |= 1; // dUsed significant digits
        if (trial % 2 == 0) {
            d[0] |= 1;
        } else {
            // Odd trials get an even modulus, which Montgomery reduction cannot handle. Clearing
            // the bit cannot leave a modulus of zero: dUsed is 1 only in trials 0, 32, 64 and 96,
            // which are even and take the other branch.
            d[0] &= ~NN_DIGIT(1);
        }
        b[dUsed - 1] |= 0x80000000U; // above the modulus, most of the time
        const unsigned int dDigits = NN_Digits(d, MAX_NN_DIGITS);
        NN_ModExp(x, b, e, MAX_NN_DIGITS, d, dDigits);
        Bn X(BN_new());
        if (NN_Zero(e, MAX_NN_DIGITS)) {
            BN_one(X.get()); // b^0 is 1
        } else {
            BN_mod_exp(X.get(), toBn(b, dDigits).get(), toBn(e, MAX_NN_DIGITS).get(), toBn(d, dDigits).get(), ctx);
        }
        EXPECT_EQ(BN_cmp(toBn(x, dDigits).get(), X.get()), 0) << "trial " << trial;
    }
    BN_CTX_free(ctx);
}

TEST(NnArithmetic, ByteCodingAndSmallHelpers)
{
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    NN_DIGIT a[2];
    // The bytes are read highest first, so the last four fill the low digit and the remaining 01
    // goes to the next one.
    NN_Decode(a, 2, bytes, sizeof bytes);
    EXPECT_EQ(a[0], 0x02030405U);
    EXPECT_EQ(a[1], 0x01U);
    unsigned char out[3];
    NN_Encode(out, sizeof out, a, 2); // cut on the left
    EXPECT_EQ(std::memcmp(out, bytes + 2, 3), 0);
    unsigned char wide[7];
    // Seven bytes are more than the five significant ones, so the output is padded with zeros on
    // the left.
    NN_Encode(wide, sizeof wide, a, 2);
    const unsigned char expectWide[] = {0, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(std::memcmp(wide, expectWide, sizeof wide), 0);

    // 2^64 would need a third digit, so the result is zero rather than a write past the array.
    NN_Assign2Exp(a, 64, 2);
    EXPECT_TRUE(NN_Zero(a, 2)); // beyond the digits
    // Bit 33 is bit 1 of the second digit, hence the value 2 there, and a number whose highest bit
    // is 33 is 34 bits long.
    NN_Assign2Exp(a, 33, 2);
    EXPECT_EQ(a[1], 2U);
    EXPECT_EQ(NN_bits(a, 2), 34U);

    EXPECT_EQ(R_memcmp(nullptr, nullptr, 0), 0);

    int h = 1, m = 59, s = 59;
    // 3725 seconds are 1 h 2 min 5 s. Added to 1:59:59, the seconds give 64, so 4 and a carry; the
    // minutes give 62, so 2 and a carry; the hours give 1 + 1 + 1 = 3.
    ConvertTime(&h, &m, &s, 3725);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(s, 4);
}

TEST(MillerRabin, SeparatesPrimesFromCompositesAndPseudoprimes)
{
    // Returns what MillerRabinTest returns, where 0 means that the number passed as prime. The
    // BIGNUM can be freed before the test because the digits are a separate copy.
    auto test = [](const char* hex) {
        BIGNUM* bn = nullptr;
        BN_hex2bn(&bn, hex);
        NN_DIGIT n[MAX_NN_DIGITS] = {};
        std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, bytes.data());
        NN_Decode(n, MAX_NN_DIGITS, bytes.data(), static_cast<unsigned int>(bytes.size()));
        BN_free(bn);
        return MillerRabinTest(n, MAX_NN_DIGITS);
    };
    // 2^127 - 1, the 256-bit prime of an elliptic curve, 65537
    EXPECT_EQ(test("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"), 0);
    EXPECT_EQ(test("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF"), 0);
    EXPECT_EQ(test("10001"), 0);
    // 561 and 41041 are Carmichael numbers; 2^127 - 1 squared; 3215031751 fools the bases 2, 3, 5 and 7.
    EXPECT_NE(test("231"), 0);
    // 41041 = 7 * 11 * 13 * 41. A plain Fermat test passes a Carmichael number for any base
    // coprime to it, so the square-root steps of Miller-Rabin matter here.
    EXPECT_NE(test("A051"), 0);
    // This square has no small factor, so trial division could not expose it.
    EXPECT_NE(test("3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000000000000000000000000001"), 0);
    EXPECT_NE(test("BFA17DC7"), 0);
}

namespace {

// Both prime searches keep their primes at or above 1.5 times the lowest number of their size, so the modulus has
// exactly the bits asked for.
void expectWorkingKey(const R_RSA_PUBLIC_KEY& pub, const R_RSA_PRIVATE_KEY& priv, unsigned int bits)
{
    NN_DIGIT n[MAX_NN_DIGITS], p[MAX_NN_DIGITS], q[MAX_NN_DIGITS];
    NN_Decode(n, MAX_NN_DIGITS, pub.modulus, MAX_RSA_MODULUS_LEN);
    NN_Decode(p, MAX_NN_DIGITS, priv.prime[0], MAX_RSA_PRIME_LEN);
    NN_Decode(q, MAX_NN_DIGITS, priv.prime[1], MAX_RSA_PRIME_LEN);
    EXPECT_EQ(pub.bits, bits);
    EXPECT_EQ(priv.bits, bits);
    // Two primes of half the size, each at least 1.5 times the lowest number of that size,
    // multiply to at least 2.25 times 2^(bits - 2). That is above 2^(bits - 1), so the top bit is
    // set. With 128 bits the product is at least 1.125 * 2^127.
    EXPECT_EQ(NN_bits(n, MAX_NN_DIGITS), bits);
    EXPECT_GT(NN_Cmp(p, q, MAX_NN_DIGITS), 0) << "the first prime is the larger";
    // BN_check_prime returns 1 for a prime, 0 for a composite and -1 on error, so the comparison
    // with 1 also catches an error.
    EXPECT_EQ(BN_check_prime(toBn(p, MAX_NN_DIGITS).get(), nullptr, nullptr), 1);
    EXPECT_EQ(BN_check_prime(toBn(q, MAX_NN_DIGITS).get(), nullptr, nullptr), 1);
    EXPECT_EQ(std::memcmp(pub.modulus, priv.modulus, sizeof pub.modulus), 0);

    // The private block undoes the public block.
    const unsigned int k = (bits + 7) / 8;
    std::vector<unsigned char> in(k), mid(k), back(k);
    RAND_bytes(in.data(), static_cast<int>(k));
    in[0] = 0; // below the modulus
    unsigned int len = 0;
    ASSERT_EQ(TRsa1::R_RSAPublicBlock(mid.data(), &len, in.data(), k, &pub), 0);
    // The block keeps its full width of k bytes, leading zeros included, which lets the final
    // comparison cover the zero first byte.
    EXPECT_EQ(len, k);
    ASSERT_EQ(TRsa1::R_RSAPrivateBlock(back.data(), &len, mid.data(), k, &priv), 0);
    EXPECT_EQ(back, in);
}

} // namespace

TEST(Rsa1Keys, GenerationGivesExactSizesAndWorkingPairs)
{
    // 600 is the size that does not fill whole 32-bit digits: 75 bytes, with primes of 300 bits.
    for (unsigned int bits : {128U, 256U, 512U, 600U, 768U, 1024U}) {
        SCOPED_TRACE(bits);
        R_RSA_PUBLIC_KEY pub;
        R_RSA_PRIVATE_KEY priv;
        ASSERT_EQ(TRsa1::R_GeneratePEMKeys(bits, 0, &pub, &priv), 0);
        expectWorkingKey(pub, priv, bits);
    }
    for (unsigned int bits : {128U, 256U, 512U, 1024U}) {
        SCOPED_TRACE(bits);
        R_RSA_PUBLIC_KEY pub;
        R_RSA_PRIVATE_KEY priv;
        ASSERT_EQ(TRsa1::R_GenerateStrongKeys(bits, 0, &pub, &priv), 0);
        expectWorkingKey(pub, priv, bits);
    }
}

TEST(Rsa1Keys, SizesOutsideTheRecordsAreRefusedAndLeaveTheRecords)
{
    // 127 and 1025 sit just outside the sizes 128 and 1024, which the test above accepts, so they
    // pin both limits.
    for (unsigned int bits : {0U, 1U, 127U, 1025U}) {
        R_RSA_PUBLIC_KEY pub;
        R_RSA_PRIVATE_KEY priv;
        std::memset(&pub, 0xAB, sizeof pub);
        std::memset(&priv, 0xCD, sizeof priv);
        EXPECT_EQ(TRsa1::R_GeneratePEMKeys(bits, 0, &pub, &priv), RE_MODULUS_LEN) << bits;
        EXPECT_EQ(TRsa1::R_GenerateStrongKeys(bits, 1, &pub, &priv), RE_MODULUS_LEN) << bits;
        // One byte inside each record stands as a sample. The two fill values differ, so a copy
        // from one record to the other would show as well.
        EXPECT_EQ(reinterpret_cast<unsigned char*>(&pub)[100], 0xAB);
        EXPECT_EQ(reinterpret_cast<unsigned char*>(&priv)[100], 0xCD);
    }
}

TEST(Rsa1Keys, ExponentFollowsTheFlagAndTheSetting)
{
    // Must come before the first change, since it restores whatever was in force when it was
    // built.
    SettingsGuard guard;
    auto exponentTail = [](int flag) {
        R_RSA_PUBLIC_KEY pub;
        R_RSA_PRIVATE_KEY priv;
        EXPECT_EQ(TRsa1::R_GeneratePEMKeys(256, flag, &pub, &priv), 0);
        expectWorkingKey(pub, priv, 256);
        // The exponent is right-aligned in 128 bytes. With the first 125 checked as zero, the
        // three bytes returned are the whole exponent.
        for (int i = 0; i < 125; ++i) {
            EXPECT_EQ(pub.exponent[i], 0) << i;
        }
        return std::vector<unsigned char>(pub.exponent + 125, pub.exponent + 128);
    };
    EXPECT_EQ(exponentTail(0), (std::vector<unsigned char>{1, 0, 1})); // 65537 by default
    EXPECT_EQ(exponentTail(1), (std::vector<unsigned char>{1, 0, 1}));
    tagPKISETTINGS s = GetPkiSettings();
    // 3 differs from the default, so it shows which flag reads the setting: flag 0 follows it,
    // while flag 1 stays at 65537.
    s.nType0Exponent = 3;
    ASSERT_TRUE(SetPkiSettings(s));
    EXPECT_EQ(exponentTail(0), (std::vector<unsigned char>{0, 0, 3}));
    EXPECT_EQ(exponentTail(1), (std::vector<unsigned char>{1, 0, 1}));

    // The exponent must have no factor in common with p - 1, which is even for an odd prime p, so
    // an even exponent can never be inverted.
    s.nType0Exponent = 4;
    EXPECT_FALSE(SetPkiSettings(s)); // no prime search could end
    // The refused call must leave the earlier value of 3 in force.
    EXPECT_EQ(GetPkiSettings().nType0Exponent, 3U);
}

TEST(Rsa1Blocks, EqualLibcryptoRawRsaOnTheSameKey)
{
    R_RSA_PUBLIC_KEY pub;
    R_RSA_PRIVATE_KEY priv;
    ASSERT_EQ(TRsa1::R_GeneratePEMKeys(512, 0, &pub, &priv), 0);
    RSA* rsa = RSA_new();
    // RSA_set0_key takes ownership of the three numbers, so RSA_free releases them too. No primes
    // are set, so libcrypto computes with d itself, independently of the prime values in the
    // private record.
    RSA_set0_key(rsa, BN_bin2bn(pub.modulus, 128, nullptr), BN_bin2bn(pub.exponent, 128, nullptr),
                 BN_bin2bn(priv.exponent, 128, nullptr));
    ASSERT_EQ(RSA_size(rsa), 64);
    for (int trial = 0; trial < 8; ++trial) {
        unsigned char in[64], ours[64], theirs[64];
        RAND_bytes(in, sizeof in);
        in[0] &= 0x7F; // below the modulus, whose top bit is set
        unsigned int len = 0;
        ASSERT_EQ(TRsa1::R_RSAPublicBlock(ours, &len, in, sizeof in, &pub), 0);
        ASSERT_EQ(RSA_public_encrypt(64, in, theirs, rsa, RSA_NO_PADDING), 64);
        EXPECT_EQ(std::memcmp(ours, theirs, 64), 0);
        // The private block gets the original input rather than the public result, so an error
        // common to both directions cannot cancel out.
        ASSERT_EQ(TRsa1::R_RSAPrivateBlock(ours, &len, in, sizeof in, &priv), 0);
        ASSERT_EQ(RSA_private_encrypt(64, in, theirs, rsa, RSA_NO_PADDING), 64);
        EXPECT_EQ(std::memcmp(ours, theirs, 64), 0);
    }
    RSA_free(rsa);
}

// The private block against libcrypto's raw RSA (m^d mod n) for every size the system uses, with the primes in
// the generated order and exchanged (the second prime the larger, the coefficient recomputed), on inputs from 0 to
// n - 1.
TEST(Rsa1Blocks, PrivateBlockEqualsLibcryptoForEverySizeAndPrimeOrder)
{
    BN_CTX* ctx = BN_CTX_new();
    for (unsigned int bits : {128U, 256U, 512U, 768U, 1024U}) {
        SCOPED_TRACE(bits);
        R_RSA_PUBLIC_KEY pub;
        R_RSA_PRIVATE_KEY priv;
        ASSERT_EQ(TRsa1::R_GeneratePEMKeys(bits, 0, &pub, &priv), 0);
        // Exchanging the primes also exchanges their exponents and calls for a new coefficient,
        // the inverse of the second prime modulo the first. For primes 11 and 7 it is 8, since 7 *
        // 8 = 56 = 5 * 11 + 1; for 7 and 11 it is 2, since 11 * 2 = 22 = 3 * 7 + 1.
        R_RSA_PRIVATE_KEY swapped = priv;
        std::swap(swapped.prime[0], swapped.prime[1]);
        std::swap(swapped.primeExponent[0], swapped.primeExponent[1]);
        Bn P(BN_bin2bn(priv.prime[0], MAX_RSA_PRIME_LEN, nullptr));
        Bn Q(BN_bin2bn(priv.prime[1], MAX_RSA_PRIME_LEN, nullptr));
        Bn inverse(BN_mod_inverse(nullptr, P.get(), Q.get(), ctx));
        // The record's field has a fixed width, so the inverse is padded with zeros on the left.
        ASSERT_EQ(BN_bn2binpad(inverse.get(), swapped.coefficient, MAX_RSA_PRIME_LEN), int(MAX_RSA_PRIME_LEN));

        RSA* rsa = RSA_new();
        RSA_set0_key(rsa, BN_bin2bn(pub.modulus, 128, nullptr), BN_bin2bn(pub.exponent, 128, nullptr),
                     BN_bin2bn(priv.exponent, 128, nullptr));
        const unsigned int k = (bits + 7) / 8;
        Bn N(BN_bin2bn(pub.modulus, 128, nullptr)), Top(BN_new());
        // n - 1 is the largest input allowed. It acts as -1 modulo n, so an odd private exponent
        // maps it to itself, just as 0 and 1 map to themselves.
        BN_sub(Top.get(), N.get(), BN_value_one());
        std::vector<std::vector<unsigned char>> inputs(10, std::vector<unsigned char>(k));
        BN_bn2binpad(Top.get(), inputs[0].data(), static_cast<int>(k)); // n - 1
        inputs[1][k - 1] = 1;                                          // 1; inputs[2] stays 0
        for (std::size_t i = 3; i < inputs.size(); ++i) {
            RAND_bytes(inputs[i].data(), static_cast<int>(k));
            inputs[i][0] &= 0x7F; // below n, whose top bit is set
        }
        for (const auto& in : inputs) {
            std::vector<unsigned char> theirs(k), ours(k), other(k);
            ASSERT_EQ(RSA_private_encrypt(static_cast<int>(k), in.data(), theirs.data(), rsa, RSA_NO_PADDING),
                      static_cast<int>(k));
            unsigned int len = 0;
            ASSERT_EQ(TRsa1::R_RSAPrivateBlock(ours.data(), &len, in.data(), k, &priv), 0);
            EXPECT_EQ(len, k);
            EXPECT_EQ(ours, theirs);
            // Both prime orders must give the same block. In one of them the residue for the
            // second prime can exceed the first prime, which the recombination step has to cope
            // with.
            ASSERT_EQ(TRsa1::R_RSAPrivateBlock(other.data(), &len, in.data(), k, &swapped), 0);
            EXPECT_EQ(other, theirs);
        }
        RSA_free(rsa);
    }
    BN_CTX_free(ctx);
}

// Records whose primes cannot be primes of a key are refused, leaving output and length as they were.
TEST(Rsa1Blocks, RecordsWithoutOddPrimesAreRefused)
{
    R_RSA_PUBLIC_KEY pub;
    R_RSA_PRIVATE_KEY priv;
    ASSERT_EQ(TRsa1::R_GeneratePEMKeys(256, 0, &pub, &priv), 0);
    const struct {
        const char* what;
        int prime;
        unsigned char last; // the prime's last byte; the others are cleared when zeroOthers
        bool zeroOthers;
    } cases[] = {
        {"first prime zero", 0, 0, true},  {"second prime zero", 1, 0, true}, {"first prime one", 0, 1, true},
        {"second prime one", 1, 1, true},  {"first prime even", 0, 0, false}, {"second prime even", 1, 2, false},
    };
    // The leading zero byte keeps the input below the 256-bit modulus, so the refusal must come
    // from the primes and not from the size of the data.
    const unsigned char in[32] = {0, 1, 2, 3};
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one damaged prime from carrying over into the next.
        R_RSA_PRIVATE_KEY broken = priv;
        if (c.zeroOthers) {
            std::memset(broken.prime[c.prime], 0, MAX_RSA_PRIME_LEN);
        }
        // The last byte is the lowest. After clearing it leaves the value 0 or 1; without
        // clearing, 0 or 2 makes a real prime even.
        broken.prime[c.prime][MAX_RSA_PRIME_LEN - 1] = c.last;
        unsigned char out[32];
        std::memset(out, 0x5A, sizeof out);
        unsigned int len = 77;
        EXPECT_EQ(TRsa1::R_RSAPrivateBlock(out, &len, in, sizeof in, &broken), RE_MODULUS_LEN) << c.what;
        EXPECT_EQ(len, 77U) << c.what;
        EXPECT_EQ(out[0], 0x5A) << c.what;
    }
}

TEST(Rsa1Blocks, InputNotBelowTheModulusIsRefusedAndLeavesTheOutput)
{
    R_RSA_PUBLIC_KEY pub;
    R_RSA_PRIVATE_KEY priv;
    ASSERT_EQ(TRsa1::R_GeneratePEMKeys(256, 0, &pub, &priv), 0);
    // The modulus is right-aligned in its 128 bytes, so a 256-bit one starts at byte 96. Using n
    // itself as input tests the smallest value that must be refused.
    const unsigned char* n = pub.modulus + 128 - 32;
    unsigned char out[32];
    std::memset(out, 0x5A, sizeof out);
    unsigned int len = 77;
    EXPECT_EQ(TRsa1::R_RSAPublicBlock(out, &len, n, 32, &pub), RE_DATA);
    EXPECT_EQ(TRsa1::R_RSAPrivateBlock(out, &len, n, 32, &priv), RE_DATA);
    EXPECT_EQ(len, 77U);
    EXPECT_EQ(out[0], 0x5A);
    // A longer input whose extra leading bytes are not zero is no smaller.
    unsigned char longer[140] = {};
    // Only the first of 140 bytes is set, so code that kept just the last 128 would see zero and
    // accept the input.
    longer[0] = 1;
    EXPECT_EQ(TRsa1::R_RSAPublicBlock(out, &len, longer, sizeof longer, &pub), RE_DATA);

    unsigned char below[32];
    std::memcpy(below, n, 32);
    below[31] -= 1; // n is odd, so this only touches the last byte
    // n - 1 is accepted where n was refused, which puts the limit exactly at the modulus.
    EXPECT_EQ(TRsa1::R_RSAPublicBlock(out, &len, below, 32, &pub), 0);
    EXPECT_EQ(len, 32U);

    // A record whose size field cannot hold its modulus would cut results: refused.
    R_RSA_PUBLIC_KEY broken = pub;
    // 200 bits allow 25 bytes of output, too few for a 32-byte modulus. 2048 bits fail at the
    // other end, being beyond the 1024 the records hold.
    broken.bits = 200;
    EXPECT_EQ(TRsa1::R_RSAPublicBlock(out, &len, below, 32, &broken), RE_MODULUS_LEN);
    broken.bits = 2048;
    EXPECT_EQ(TRsa1::R_RSAPublicBlock(out, &len, below, 32, &broken), RE_MODULUS_LEN);
}

TEST(Rsa1Keys, GeneratedDigitsHaveNoZeroByte)
{
    NN_DIGIT d[MAX_NN_DIGITS] = {};
    // Plain random data would fail this often: 128 bytes contain no zero with a chance of about
    // (255/256)^128, or 61 percent. A single run is therefore a fair check but not a certain one.
    ASSERT_EQ(TRsa1::R_GenerateDigits(d, 32), 0);
    for (unsigned int i = 0; i < 32; ++i) {
        for (int b = 0; b < 4; ++b) {
            EXPECT_NE((d[i] >> (8 * b)) & 0xFF, 0U);
        }
    }
}
