// RSA and elliptic-curve operations of types 1, 2 and 4: block and chunk layouts, the system's RSA padding, round
// trips on every curve, refusals of short outputs and damaged input, and a fresh k for every ciphertext block.
#include "security/KeyBlob.h"
#include "security/PkiRsaEcc.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Repeats A to Z, so every byte is non-zero and below 0x80. The RSA tests need both: their padding
// ends the data at a zero byte, and a full block has to stay below the modulus.
Bytes pattern(int n)
{
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        b[static_cast<size_t>(i)] = static_cast<unsigned char>('A' + i % 26);
    }
    return b;
}

struct KeyPair {
    Bytes pub = Bytes(1024);
    Bytes priv = Bytes(3072);
};

using Op = int (*)(unsigned char*, int*, const unsigned char*, int, const unsigned char*, int);

// Runs an operation into a buffer of the given capacity; the result is empty with ok false on failure.
struct Result {
    bool ok;
    Bytes out;
};

// On entry len is the room offered, on return the bytes produced. Sixteen 0xEE bytes behind that
// room catch an operation that writes more than it may, on failure as well as on success.
Result run(Op op, const Bytes& in, const Bytes& blob, int capacity = 8192)
{
    Bytes out(static_cast<size_t>(capacity) + 16, 0xEE);
    int len = capacity;
    const int rc = op(out.data(), &len, in.data(), static_cast<int>(in.size()), blob.data(),
                      static_cast<int>(blob.size()));
    for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0xEE) << "wrote past the capacity";
    }
    if (rc != 0) {
        return {false, {}};
    }
    out.resize(static_cast<size_t>(len));
    return {true, out};
}

const KeyPair& rsa512()
{
    // Generated on first use and then shared by the tests. A 512-bit modulus gives the 64-byte
    // blocks on which the sizes below are built.
    static const KeyPair keys = [] {
        KeyPair k;
        EXPECT_EQ(kiv_R_GenerateStrongKeys(512, 0, k.pub.data(), 1024, k.priv.data(), 3072), 0);
        return k;
    }();
    return keys;
}

const KeyPair& ecc(int bits)
{
    // One pair is made per size and kept for the run. References into a std::map survive later
    // insertions, so a caller may hold ecc(256) while ecc(224) adds its own entry.
    static std::map<int, KeyPair> cache;
    auto found = cache.find(bits);
    if (found == cache.end()) {
        KeyPair k;
        EXPECT_EQ(kiv_E_GenerateStrongKeys(bits, 0, k.pub.data(), 1024, k.priv.data(), 3072), 0);
        found = cache.emplace(bits, k).first;
    }
    return found->second;
}

} // namespace

TEST(RsaOps, BlocksOfTheModulusLengthAndTheTextPadding)
{
    const KeyPair& k = rsa512();
    struct Case {
        Bytes plain;
        size_t cipherLen;
        Bytes back;
    };
    // With 64-byte blocks, 100 bytes split into 64 and 36 and give 128 bytes of ciphertext, while
    // exactly 64 still fit one block.
    const Bytes hundred = pattern(100), sixtyFour = pattern(64);
    Bytes withZero = text("abc");
    withZero.push_back(0);
    withZero.push_back('d');
    const Case cases[] = {
        {hundred, 128, hundred},
        {sixtyFour, 64, sixtyFour},
        {text("AB"), 64, text("AB")},
        {withZero, 64, text("abc")}, // the data of a block ends at its first zero byte
    };
    for (const Case& c : cases) {
        Result enc = run(kiv_R_public_encrypt, c.plain, k.pub);
        ASSERT_TRUE(enc.ok);
        EXPECT_EQ(enc.out.size(), c.cipherLen);
        Result dec = run(kiv_R_private_decrypt, enc.out, k.priv);
        ASSERT_TRUE(dec.ok);
        EXPECT_EQ(dec.out, c.back);
        Result sig = run(kiv_R_private_encrypt, c.plain, k.priv);
        ASSERT_TRUE(sig.ok);
        Result open = run(kiv_R_public_decrypt, sig.out, k.pub);
        ASSERT_TRUE(open.ok);
        EXPECT_EQ(open.out, c.back);
    }
    int len = 0;
    ASSERT_EQ(kiv_rsa_get_enc_len(k.pub.data(), &len, 100), 0);
    EXPECT_EQ(len, 128);
    EXPECT_EQ(kiv_rsa_get_enc_len(k.pub.data(), &len, 0), 1);
}

TEST(RsaOps, Refusals)
{
    const KeyPair& k = rsa512();
    EXPECT_FALSE(run(kiv_R_public_encrypt, Bytes{}, k.pub).ok);
    EXPECT_FALSE(run(kiv_R_public_encrypt, pattern(100), k.pub, 127).ok); // two blocks need 128
    Result enc = run(kiv_R_public_encrypt, pattern(100), k.pub);
    ASSERT_TRUE(enc.ok);
    Bytes odd(enc.out.begin(), enc.out.end() - 1);
    EXPECT_FALSE(run(kiv_R_private_decrypt, odd, k.priv).ok);
    // A block whose number is not below the modulus.
    EXPECT_FALSE(run(kiv_R_public_encrypt, Bytes(64, 0xFF), k.pub).ok);
    // An empty ciphertext gives no bytes.
    Result empty = run(kiv_R_private_decrypt, Bytes{}, k.priv);
    ASSERT_TRUE(empty.ok);
    EXPECT_TRUE(empty.out.empty());
    // A truncated blob cannot be read.
    Bytes shortBlob(k.pub.begin(), k.pub.begin() + 20);
    EXPECT_FALSE(run(kiv_R_public_encrypt, pattern(10), shortBlob).ok);
}

TEST(RsaOps, KeyCheckNeedsBothBlobsOfOnePair)
{
    const KeyPair& k = rsa512();
    KeyPair other;
    // A second pair of the same size, so only the key material tells the two apart. The check
    // answers 0 for a match and 1 for a mismatch.
    ASSERT_EQ(kiv_R_GenerateStrongKeys(512, 0, other.pub.data(), 1024, other.priv.data(), 3072), 0);
    EXPECT_EQ(kiv_R_check_key(k.priv.data(), 3072, k.pub.data(), 1024), 0);
    EXPECT_EQ(kiv_R_check_key(other.priv.data(), 3072, k.pub.data(), 1024), 1);
    EXPECT_EQ(kiv_R_GenerateStrongKeys(1000, 0, other.pub.data(), 1024, other.priv.data(), 3072), 1);
}

TEST(RsaOps, PaddingCheckPlacesAndCountsTheData)
{
    struct Case {
        Bytes from;
        int toLen;
        int result;
        Bytes to;
    };
    // 0x55 marks bytes the check leaves alone.
    const Case cases[] = {
        {{'A', 'B', 0, 0}, 4, 2, {'A', 'B', 0x55, 0x55}},
        {{'A', 'B', 'C', 'D'}, 4, 4, {'A', 'B', 'C', 'D'}},
        {{'A', 'B', 'C'}, 4, 4, {0, 'A', 'B', 'C'}}, // a leading zero byte and no other: the block comes back whole
        {{'A', 0, 'C'}, 4, 1, {0, 'A', 0x55, 0x55}}, // counted from the start, so the zero goes first
    };
    for (const Case& c : cases) {
        Bytes to(static_cast<size_t>(c.toLen), 0x55);
        // The last argument is the block length. Three bytes for a block of four count as a block
        // that lost its leading zero when a number became bytes, so the zero is put back.
        EXPECT_EQ(kiv_RSA_padding_check_kiv(to.data(), c.toLen, c.from.data(), static_cast<int>(c.from.size()), 4),
                  c.result);
        EXPECT_EQ(to, c.to);
    }
    unsigned char to[2];
    const unsigned char from[3] = {1, 2, 3};
    EXPECT_EQ(kiv_RSA_padding_check_kiv(to, 2, from, 3, 4), -1);
    unsigned char block[4];
    // Here 1 means success and 0 failure, the reverse of the kiv_R_ operations. The zero that
    // fills the fourth byte is what ends the data when the padding is checked.
    EXPECT_EQ(kiv_RSA_padding_add_kiv(block, 4, from, 3), 1);
    EXPECT_EQ(block[3], 0);
    EXPECT_EQ(kiv_RSA_padding_add_kiv(block, 2, from, 3), 0);
}

TEST(EccOps, RoundTripsOnEveryCurve)
{
    for (int bits : {192, 224, 256, 384, 521}) {
        SCOPED_TRACE(bits);
        const KeyPair& k = ecc(bits);
        for (int n : {0, 1, 30, 31, 62, 63, 100, 300}) {
            SCOPED_TRACE(n);
            Bytes plain(static_cast<size_t>(n));
            // Random bytes may include zeros, which must survive here, unlike in the RSA text
            // padding.
            RAND_bytes(plain.data(), n);
            for (auto& b : plain) {
                b &= 0x7F; // clear of the field prime whatever the curve
            }
            int need = 0;
            ASSERT_EQ(kiv_ecc_get_enc_len(k.pub.data(), &need, n), 0);
            Result enc = run(kiv_E_public_encrypt, plain, k.pub);
            ASSERT_TRUE(enc.ok);
            EXPECT_LE(enc.out.size(), static_cast<size_t>(need));
            // The length function takes either blob: the public one bounds a ciphertext, the
            // private one a decrypted text and, below, a signed message. Passing the bound as the
            // exact capacity shows that it is enough.
            ASSERT_EQ(kiv_ecc_get_enc_len(k.priv.data(), &need, static_cast<int>(enc.out.size())), 0);
            Result dec = run(kiv_E_private_decrypt, enc.out, k.priv, need);
            ASSERT_TRUE(dec.ok);
            EXPECT_EQ(dec.out, plain);

            ASSERT_EQ(kiv_ecc_get_enc_len(k.priv.data(), &need, n), 0);
            Result sig = run(kiv_E_private_encrypt, plain, k.priv, need);
            ASSERT_TRUE(sig.ok);
            Result open = run(kiv_E_public_decrypt, sig.out, k.pub);
            ASSERT_TRUE(open.ok);
            EXPECT_EQ(open.out, plain);
        }
        EXPECT_EQ(kiv_E_check_key(k.priv.data(), 3072, k.pub.data(), 1024), 0);
    }
    // Blobs of different curves do not match, and neither do two separate pairs on the same curve.
    EXPECT_EQ(kiv_E_check_key(ecc(256).priv.data(), 3072, ecc(224).pub.data(), 1024), 1);
    KeyPair other;
    ASSERT_EQ(kiv_E_GenerateStrongKeys(256, 0, other.pub.data(), 1024, other.priv.data(), 3072), 0);
    EXPECT_EQ(kiv_E_check_key(other.priv.data(), 3072, ecc(256).pub.data(), 1024), 1);
    EXPECT_EQ(kiv_E_GenerateStrongKeys(255, 0, other.pub.data(), 1024, other.priv.data(), 3072), 1);
}

namespace {

// Splits an elliptic-curve ciphertext into its blocks (six number fields each).
std::vector<Bytes> blocksOf(const Bytes& cipher)
{
    std::vector<Bytes> blocks;
    size_t pos = 0;
    while (pos < cipher.size()) {
        const size_t start = pos;
        // A field is a count byte, one more byte, then that many 32-bit words, so a 256-bit number
        // takes at most 2 + 4 * 8 = 34 bytes. The end is tested only between blocks, so the input
        // must consist of whole ones.
        for (int f = 0; f < 6; ++f) {
            EXPECT_LE(2 + 4 * static_cast<size_t>(cipher[pos]), 34U);
            pos += 2 + 4 * static_cast<size_t>(cipher[pos]);
        }
        blocks.emplace_back(cipher.begin() + static_cast<long>(start), cipher.begin() + static_cast<long>(pos));
    }
    return blocks;
}

// The first three fields of a block together form C1, the part that varies with k.
Bytes firstPoint(const Bytes& block)
{
    size_t pos = 0;
    for (int f = 0; f < 3; ++f) {
        pos += 2 + 4 * static_cast<size_t>(block[pos]);
    }
    return Bytes(block.begin(), block.begin() + static_cast<long>(pos));
}

} // namespace

TEST(EccOps, BlockLayoutOnA256BitCurveWithAFreshKPerBlock)
{
    const KeyPair& k = ecc(256);
    struct Case {
        int n;
        size_t blocks;
    };
    // A block carries up to 62 bytes, so 63 need a second one; 200 bytes are 3 * 62 + 14 and take
    // four.
    for (const Case& c : {Case{30, 1}, Case{31, 1}, Case{62, 1}, Case{63, 2}, Case{200, 4}}) {
        Result enc = run(kiv_E_public_encrypt, pattern(c.n), k.pub);
        ASSERT_TRUE(enc.ok);
        EXPECT_EQ(blocksOf(enc.out).size(), c.blocks) << c.n;
    }
    int need = 0;
    ASSERT_EQ(kiv_ecc_get_enc_len(k.pub.data(), &need, 100), 0);
    // 100 bytes need two blocks, each of six fields of up to 34 bytes: 2 * 6 * 34 = 408.
    EXPECT_EQ(need, 408);

    // Both calls encrypt the same message in four blocks each, so the set reaches 8 only if no C1
    // repeats, neither within a call nor between calls.
    Result a = run(kiv_E_public_encrypt, pattern(200), k.pub);
    Result b = run(kiv_E_public_encrypt, pattern(200), k.pub);
    std::set<Bytes> c1s;
    for (const Result* r : {&a, &b}) {
        for (const Bytes& block : blocksOf(r->out)) {
            c1s.insert(firstPoint(block));
        }
    }
    EXPECT_EQ(c1s.size(), 8U) << "every block of every call has its own C1";
}

TEST(EccOps, DamagedOrUnfitInputIsRefused)
{
    const KeyPair& k = ecc(256);
    // Pieces whose number would reach the field prime could not come back.
    EXPECT_FALSE(run(kiv_E_public_encrypt, Bytes(31, 0xFF), k.pub).ok);
    // On the 224-bit curve 27 data bytes and the length byte fill all 28 bytes of the number.
    EXPECT_FALSE(run(kiv_E_public_encrypt, Bytes(27, 0xFF), ecc(224).pub).ok);
    // The capacity of 207 has room for one full block of 204 bytes but not for the second.
    EXPECT_FALSE(run(kiv_E_public_encrypt, pattern(100), k.pub, 407 - 200).ok);

    Result enc = run(kiv_E_public_encrypt, pattern(40), k.pub);
    ASSERT_TRUE(enc.ok);
    Bytes offCurve = enc.out;
    offCurve[10] ^= 0x01; // inside C1's X
    EXPECT_FALSE(run(kiv_E_private_decrypt, offCurve, k.priv).ok);
    Bytes truncated(enc.out.begin(), enc.out.end() - 3);
    EXPECT_FALSE(run(kiv_E_private_decrypt, truncated, k.priv).ok);
    EXPECT_FALSE(run(kiv_E_private_decrypt, enc.out, k.priv, 39).ok);

    // A signed message: 100 bytes on a 256-bit curve are 4 chunks (32, 32, 32, 4).
    Result sig = run(kiv_E_private_encrypt, pattern(100), k.priv);
    ASSERT_TRUE(sig.ok);
    // The message stands in the clear behind a 4-byte length, so the signatures begin at 4 + 100 =
    // 104. Each of the four chunks adds two number fields, eight together.
    size_t pos = 104, fields = 0;
    while (pos < sig.out.size()) {
        pos += 2 + 4 * static_cast<size_t>(sig.out[pos]);
        ++fields;
    }
    EXPECT_EQ(fields, 8U);
    Bytes changed = sig.out;
    // This is the last message byte, in the 4-byte chunk, so the refusal depends on the final
    // signature being checked too.
    changed[4 + 99] ^= 0x01;
    EXPECT_FALSE(run(kiv_E_public_decrypt, changed, k.pub).ok);
    Bytes longer = sig.out;
    longer.push_back(0x42); // bytes after the last signature are ignored
    EXPECT_TRUE(run(kiv_E_public_decrypt, longer, k.pub).ok);
    Bytes cut(sig.out.begin(), sig.out.end() - 1);
    EXPECT_FALSE(run(kiv_E_public_decrypt, cut, k.pub).ok);
    Bytes lying = sig.out;
    // A claimed length of 200 would move the signatures to offset 204 and call for seven chunks
    // instead of four.
    lying[0] = 200; // more message than the input holds
    EXPECT_FALSE(run(kiv_E_public_decrypt, lying, k.pub).ok);
    EXPECT_FALSE(run(kiv_E_private_encrypt, pattern(100), k.priv, 150).ok);

    Result empty = run(kiv_E_private_encrypt, Bytes{}, k.priv);
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.out, (Bytes{0, 0, 0, 0}));
}

TEST(EccOps, MessagePiecesAsNumbers)
{
    const unsigned char piece[] = {'h', 'i', '!'};
    // The lowest byte of the number holds the length of the piece and the data follows upwards, so
    // these three letters become 0x21696803.
    BIGNUM* bn = kiv::string_to_bn(piece, 3);
    unsigned char le[4];
    BN_bn2lebinpad(bn, le, 4);
    const unsigned char expected[] = {3, 'h', 'i', '!'};
    EXPECT_EQ(std::memcmp(le, expected, 4), 0);
    unsigned char out[8];
    // len carries the room in and the length out, so it has to be set again before another call.
    int len = 8;
    ASSERT_EQ(kiv::kiv_bn_to_string(bn, out, &len), 0);
    EXPECT_EQ(len, 3);
    len = 2;
    EXPECT_EQ(kiv::kiv_bn_to_string(bn, out, &len), 1); // no room
    BN_free(bn);
    bn = kiv::string_to_bn(piece, 0);
    // An empty piece has the length byte 0 under three 0x88 filler bytes, so its number is not
    // zero.
    EXPECT_EQ(BN_get_word(bn), 0x88888800U);
    BN_free(bn);
    // A piece ending in zero bytes makes a number shorter than the piece; it still comes back whole.
    const unsigned char zeros[] = {'z', 0, 0};
    // The number is just 0x7A03, as its top zero bytes vanish; the stored length of 3 tells the
    // reader to restore them.
    bn = kiv::string_to_bn(zeros, 3);
    len = 8;
    ASSERT_EQ(kiv::kiv_bn_to_string(bn, out, &len), 0);
    ASSERT_EQ(len, 3);
    EXPECT_EQ(std::memcmp(out, zeros, 3), 0);
    BN_free(bn);
}

TEST(EccOps, EcdsaSelfTestOnEverySizeAndNoneOnOthers)
{
    // 1 is the pass mark of this function. In the second list 512 is close to the valid 521 and
    // must still be turned down.
    for (int bits : {192, 256, 521})
        EXPECT_EQ(kiv::kiv_ecdsa_test(bits), 1) << bits;
    for (int bits : {0, 100, 512})
        EXPECT_EQ(kiv::kiv_ecdsa_test(bits), 0) << bits;
}
