// SM2: ciphertext layout and refusals, decryption that leaves the output alone unless C3 matches, signatures with
// range checks, the key derivation and the key exchange on every curve, and libcrypto's SM2 as an oracle on the
// standard's recommended curve (ciphertext converted between C1 || C2 || C3 and libcrypto's DER form).
#include "security/CurveRegistry.h"
#include "security/smx/Sm2.h"
#include "security/smx/Sm2SelfTest.h"
#include "security/smx/kiv_sm2.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kiv;

namespace {

using Bytes = std::vector<unsigned char>;

// Keeps one freshly generated key pair on one curve, with the group and BN_CTX that the SM2 calls
// need. The destructor frees group and ctx, so a Fixture must not be copied: both copies would
// free the same two objects.
struct Fixture {
    int nid;
    EC_GROUP* group;
    BN_CTX* ctx = BN_CTX_new();
    tagKIV_SM2_PRIVKEY priv;
    tagKIV_SM2_PUBKEY pub;
    explicit Fixture(int curve) : nid(curve), group(kiv_EC_GROUP_new_by_curve_name(curve))
    {
        // EC_KEY_set_group gives the key its own copy of the group, so EC_KEY_free below leaves
        // the fixture's group alone.
        EC_KEY* key = EC_KEY_new();
        EC_KEY_set_group(key, group);
        EXPECT_EQ(EC_KEY_generate_key(key), 1);
        // The get0 call lends a pointer into key. Without BN_dup, priv.d would dangle once key is
        // freed.
        priv.d = BN_dup(EC_KEY_get0_private_key(key));
        EXPECT_TRUE(pub.Set(group, EC_KEY_get0_public_key(key), ctx));
        EC_KEY_free(key);
    }
    ~Fixture()
    {
        EC_GROUP_free(group);
        BN_CTX_free(ctx);
    }
    // Encrypts m with the fixture's own public key. The 200 spare bytes cover the largest overhead
    // expected in these tests, 99 bytes, and the result is then cut to the returned length. A
    // refusal is recorded as a test failure and gives an empty vector, because a negative n must
    // not reach resize.
    Bytes encrypt(const Bytes& m)
    {
        Bytes out(m.size() + 200);
        const int n = SM2_Encrypt(ctx, group, &pub, m.data(), static_cast<int>(m.size()), out.data(),
                                  static_cast<int>(out.size()));
        EXPECT_GT(n, 0);
        out.resize(static_cast<size_t>(n < 0 ? 0 : n));
        return out;
    }
};

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// DER helpers for libcrypto's SM2 ciphertext: SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }.
void derLength(Bytes& out, size_t n)
{
    // Lengths below 128 take a single byte. Longer ones take 0x80 plus the number of length bytes,
    // then the length with its high byte first: 68 gives 44, 174 gives 81 AE, 300 gives 82 01 2C.
    // The last branch holds up to 65535.
    if (n < 128) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 256) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
}

// Appends tag, length and content. The content comes by value because an INTEGER is normalised
// before it is written; for that tag it must hold at least one byte, since content[0] is read
// without a check.
void derItem(Bytes& out, unsigned char tag, Bytes content)
{
    if (tag == 0x02) {
        // DER requires the shortest form of an INTEGER. 00 7F shrinks to 7F, but 00 80 keeps its
        // zero, because a leading 80 would read as a negative number.
        while (content.size() > 1 && content[0] == 0 && content[1] < 0x80) {
            content.erase(content.begin());
        }
        // For the same reason a coordinate starting at 0x80 or above gains a zero byte, so a
        // 32-byte x may take 33 bytes.
        if (content[0] >= 0x80) {
            content.insert(content.begin(), 0);
        }
    }
    out.push_back(tag);
    derLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

// Turns our ciphertext into libcrypto's form; c is the byte length of one coordinate. raw must
// hold at least 1 + 2c + 32 bytes, otherwise the unsigned subtraction that finds the message
// length wraps around.
Bytes toDer(const Bytes& raw, int c)
{
    const auto at = [&](size_t from, size_t n) { return Bytes(raw.begin() + long(from), raw.begin() + long(from + n)); };
    // The 68-byte message of the libcrypto test gives 165 raw bytes: m = 165 - 1 - 64 - 32 = 68,
    // so C2 starts at 65 and C3 at 133.
    const size_t cs = static_cast<size_t>(c), m = raw.size() - 1 - 2 * cs - 32;
    Bytes body;
    derItem(body, 0x02, at(1, cs));
    derItem(body, 0x02, at(1 + cs, cs));
    derItem(body, 0x04, at(1 + 2 * cs + m, 32));
    derItem(body, 0x04, at(1 + 2 * cs, m));
    Bytes out;
    derItem(out, 0x30, body);
    return out;
}

// Reverses toDer: walks the DER items with a shared position, brings both coordinates back to c
// bytes and puts C2 in front of C3 again.
Bytes fromDer(const Bytes& der, int c)
{
    size_t pos = 0;
    // Reads the item at pos, checks its tag and returns its content. Calls depend on each other
    // through pos, so they must follow the order of the items in the DER data.
    auto item = [&](unsigned char tag) {
        EXPECT_EQ(der[pos], tag);
        ++pos;
        size_t n = der[pos++];
        // With the top bit set, the low seven bits count the length bytes that follow: 81 AE means
        // one byte, hence a length of 174.
        if (n & 0x80) {
            const size_t bytes = n & 0x7F;
            n = 0;
            for (size_t i = 0; i < bytes; ++i) {
                n = (n << 8) | der[pos++];
            }
        }
        Bytes content(der.begin() + long(pos), der.begin() + long(pos + n));
        // For the SEQUENCE pos stays at the start of the content, so the next call reads the first
        // item inside it instead of skipping the whole ciphertext.
        if (tag != 0x30) {
            pos += n;
        }
        return content;
    };
    item(0x30);
    // The declarators are evaluated from left to right, which is what keeps these four reads in
    // step with pos.
    Bytes x = item(0x02), y = item(0x02), c3 = item(0x04), c2 = item(0x04);
    // An INTEGER has a varying length: a sign byte makes it 33 bytes, a small value leaves 31 or
    // fewer. Excess bytes are cut from the front and missing ones filled with zeros, so that the
    // fixed offsets of the raw form hold.
    auto pad = [&](Bytes v) {
        while (v.size() > static_cast<size_t>(c)) {
            v.erase(v.begin());
        }
        v.insert(v.begin(), static_cast<size_t>(c) - v.size(), 0);
        return v;
    };
    Bytes raw{0x04};
    for (const Bytes& part : {pad(x), pad(y), c2, c3}) {
        raw.insert(raw.end(), part.begin(), part.end());
    }
    return raw;
}

// Builds a libcrypto key from the fixture's private number and public point, so both
// implementations work with the same pair. The fixture must be on KIV_NID_sm2p256v1, because the
// group name and the point size are fixed here. The caller frees the result.
EVP_PKEY* libcryptoKey(const Fixture& f)
{
    // An uncompressed point on a 256-bit curve takes 1 + 2 * 32 bytes.
    Bytes point(65);
    EC_POINT_point2oct(f.group, f.pub.P, POINT_CONVERSION_UNCOMPRESSED, point.data(), point.size(), f.ctx);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, f.priv.d);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    // The builder refers to the pushed number and point until this call copies them into params,
    // so both must stay alive up to here.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* pkey = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(pctx), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_KEYPAIR, params), 1);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return pkey;
}

} // namespace

TEST(Sm2Cipher, LengthsRoundTripsAndRefusalsOnEveryCurve)
{
    // Each overhead is 1 + 2c + 32 for a coordinate of c bytes: 24 gives 81, 32 gives 97, 25 gives
    // 83 and 33 gives 99. The order must match SM2_NIDS.
    const int overheads[5] = {81, 97, 97, 83, 99};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Fixture f(SM2_NIDS[i]);
        EXPECT_EQ(SM2_CalcCipherLen(f.nid, 0), overheads[i]);
        // A ciphertext one byte shorter than the overhead cannot hold even an empty message.
        EXPECT_EQ(SM2_CalcClearLen(f.nid, overheads[i] - 1), -1);
        // The length 0 gives a ciphertext of overhead alone, whose decryption returns 0 as a
        // success, distinct from -1. The length 33 needs one byte more than a single 32-byte SM3
        // block of key stream.
        for (size_t n : {0U, 1U, 10U, 33U, 460U}) {
            Bytes m(n);
            for (size_t j = 0; j < n; ++j) {
                m[j] = static_cast<unsigned char>(j * 7);
            }
            Bytes c = f.encrypt(m);
            ASSERT_EQ(c.size(), n + static_cast<size_t>(overheads[i]));
            EXPECT_EQ(c[0], 0x04);
            // The capacity passed below is exactly n; the extra byte shows whether decryption
            // writes past it.
            Bytes back(n + 1, 0xEE);
            EXPECT_EQ(SM2_Decrypt(f.ctx, f.group, &f.priv, c.data(), static_cast<int>(c.size()), back.data(),
                                  static_cast<int>(n)),
                      static_cast<int>(n));
            EXPECT_EQ(Bytes(back.begin(), back.begin() + long(n)), m);
            EXPECT_EQ(back[n], 0xEE);
        }
    }
}

TEST(Sm2Cipher, CapacityAndDamageAreRefusedWithTheOutputUntouched)
{
    Fixture f(KIV_NID_wapip192v1);
    const Bytes m = text("0123456789");
    Bytes c = f.encrypt(m);
    ASSERT_EQ(c.size(), 91U);
    Bytes out(16, 0xEE);
    // The message has ten bytes, so a capacity of 9 fails and 10 is just enough. Encryption is
    // tried the same way below, with 90 bytes for a 91-byte result.
    EXPECT_EQ(SM2_Decrypt(f.ctx, f.group, &f.priv, c.data(), 91, out.data(), 9), -1);
    EXPECT_EQ(SM2_Decrypt(f.ctx, f.group, &f.priv, c.data(), 91, out.data(), 10), 10);
    Bytes small(90);
    EXPECT_EQ(SM2_Encrypt(f.ctx, f.group, &f.pub, m.data(), 10, small.data(), 90), -1);

    Bytes wrongHead = c;
    // 0x02 marks a compressed point, while the length still fits the uncompressed layout, so the
    // head byte itself has to be checked.
    wrongHead[0] = 0x02;
    std::vector<Bytes> damaged{wrongHead};
    // With 24-byte coordinates C2 covers bytes 49 to 58 and C3 bytes 59 to 90. The positions hit
    // the first and last byte of each, and byte 5 lies inside x.
    for (size_t at : {1UL + 24 * 2, 1UL + 24 * 2 + 9, 1UL + 24 * 2 + 10, c.size() - 1, 5UL}) {
        Bytes d = c;
        d[at] ^= 0x01; // C2, C3, and a C1 coordinate
        damaged.push_back(d);
    }
    for (const Bytes& d : damaged) {
        // Sixteen bytes are more than the message needs, so the refusal comes from the damage and
        // not from a lack of room.
        Bytes untouched(16, 0xEE);
        EXPECT_EQ(SM2_Decrypt(f.ctx, f.group, &f.priv, d.data(), 91, untouched.data(), 16), -1);
        EXPECT_EQ(untouched, Bytes(16, 0xEE));
    }
}

TEST(Sm2Cipher, AgreesWithLibcryptosSm2BothWays)
{
    Fixture f(KIV_NID_sm2p256v1);
    EVP_PKEY* pkey = libcryptoKey(f);
    ASSERT_NE(pkey, nullptr);
    const Bytes m = text("encryption standard: the message of a few more than thirty-two bytes");

    // Ours to theirs.
    Bytes der = toDer(f.encrypt(m), 32);
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(pkey, nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(dctx), 1);
    Bytes plain(200);
    // plainLen goes in as the capacity and comes back as the real length, hence the resize before
    // comparing. theirsLen below works the same way.
    size_t plainLen = plain.size();
    ASSERT_EQ(EVP_PKEY_decrypt(dctx, plain.data(), &plainLen, der.data(), der.size()), 1);
    plain.resize(plainLen);
    EXPECT_EQ(plain, m);
    EVP_PKEY_CTX_free(dctx);

    // Theirs to ours.
    EVP_PKEY_CTX* ectx = EVP_PKEY_CTX_new(pkey, nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ectx), 1);
    Bytes theirs(400);
    size_t theirsLen = theirs.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ectx, theirs.data(), &theirsLen, m.data(), m.size()), 1);
    theirs.resize(theirsLen);
    Bytes raw = fromDer(theirs, 32);
    Bytes back(m.size());
    EXPECT_EQ(SM2_Decrypt(f.ctx, f.group, &f.priv, raw.data(), static_cast<int>(raw.size()), back.data(),
                          static_cast<int>(back.size())),
              static_cast<int>(m.size()));
    EXPECT_EQ(back, m);
    EVP_PKEY_CTX_free(ectx);

    // Signatures over e = SM3(message), in both directions.
    unsigned char e[32];
    unsigned int eLen = 0;
    // EVP_PKEY_verify and EVP_PKEY_sign take the finished digest, while SM2_Sign and SM2_Verify
    // take the message. The two sides can agree only if ours signs the plain SM3 of the message,
    // with no identity hash mixed in.
    EVP_Digest(m.data(), m.size(), e, &eLen, EVP_sm3(), nullptr);
    tagKIV_SM2_SIGN sig;
    ASSERT_TRUE(SM2_Sign(f.ctx, f.group, &f.priv, m.data(), static_cast<int>(m.size()), &sig));
    ECDSA_SIG* es = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of both numbers, so it gets copies and sig keeps its own.
    ECDSA_SIG_set0(es, BN_dup(sig.r), BN_dup(sig.s));
    unsigned char* sigDer = nullptr;
    // With sigDer null, i2d allocates the buffer itself, which is why it is released with
    // OPENSSL_free.
    const int sigDerLen = i2d_ECDSA_SIG(es, &sigDer);
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(pkey, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(vctx), 1);
    EXPECT_EQ(EVP_PKEY_verify(vctx, sigDer, static_cast<size_t>(sigDerLen), e, 32), 1);
    EVP_PKEY_CTX_free(vctx);
    OPENSSL_free(sigDer);
    ECDSA_SIG_free(es);

    EVP_PKEY_CTX* sctx = EVP_PKEY_CTX_new(pkey, nullptr);
    ASSERT_EQ(EVP_PKEY_sign_init(sctx), 1);
    Bytes theirSig(128);
    size_t theirSigLen = theirSig.size();
    ASSERT_EQ(EVP_PKEY_sign(sctx, theirSig.data(), &theirSigLen, e, 32), 1);
    // d2i moves the pointer it is given past the parsed bytes, so it works on a separate variable.
    const unsigned char* p = theirSig.data();
    ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(theirSigLen));
    ASSERT_NE(parsed, nullptr);
    tagKIV_SM2_SIGN their;
    // parsed still owns the numbers that the get0 calls return; their gets copies that outlive
    // ECDSA_SIG_free.
    their.r = BN_dup(ECDSA_SIG_get0_r(parsed));
    their.s = BN_dup(ECDSA_SIG_get0_s(parsed));
    EXPECT_TRUE(SM2_Verify(f.ctx, f.group, &f.pub, m.data(), static_cast<int>(m.size()), &their));
    ECDSA_SIG_free(parsed);
    EVP_PKEY_CTX_free(sctx);
    EVP_PKEY_free(pkey);
}

TEST(Sm2Signature, VerifiesOnEveryCurveAndChecksRanges)
{
    const Bytes m = text("hello my sign!");
    for (int nid : SM2_NIDS) {
        SCOPED_TRACE(nid);
        Fixture f(nid);
        tagKIV_SM2_SIGN sig;
        ASSERT_TRUE(SM2_Sign(f.ctx, f.group, &f.priv, m.data(), static_cast<int>(m.size()), &sig));
        EXPECT_TRUE(SM2_Verify(f.ctx, f.group, &f.pub, m.data(), static_cast<int>(m.size()), &sig));
        Bytes other = m;
        other[0] ^= 1;
        EXPECT_FALSE(SM2_Verify(f.ctx, f.group, &f.pub, other.data(), static_cast<int>(other.size()), &sig));

        const BIGNUM* n = EC_GROUP_get0_order(f.group);
        tagKIV_SM2_SIGN bad;
        bad.r = BN_new();
        bad.s = BN_dup(sig.s);
        // r = 0 is outside the range 1 to n - 1, while s is still the good one.
        BN_zero(bad.r);
        EXPECT_FALSE(SM2_Verify(f.ctx, f.group, &f.pub, m.data(), static_cast<int>(m.size()), &bad));
        // r + n is r again modulo n: without the range check it would verify.
        BN_add(bad.r, sig.r, n);
        EXPECT_FALSE(SM2_Verify(f.ctx, f.group, &f.pub, m.data(), static_cast<int>(m.size()), &bad));
        // r is restored first, so that s + n is the sole reason for the next refusal.
        BN_copy(bad.r, sig.r);
        BN_add(bad.s, sig.s, n);
        EXPECT_FALSE(SM2_Verify(f.ctx, f.group, &f.pub, m.data(), static_cast<int>(m.size()), &bad));
        EXPECT_FALSE(SM2_Sign(f.ctx, f.group, nullptr, m.data(), 3, &sig));
    }
}

TEST(Sm2Kdf, BlocksAgreeWithTheX963DerivationOverSm3)
{
    const Bytes z = text("shared secret of both parties");
    unsigned char ours[96];
    std::memset(ours, 0xEE, sizeof ours);
    // The third argument counts bits, but output comes in whole 32-byte blocks: 0 bits write
    // nothing, 1 bit writes one block, and 520 bits (65 bytes) write three blocks, which fill the
    // 96 bytes exactly. That is why the oracle below is asked for 96 bytes.
    SM2_KDF(z.data(), static_cast<int>(z.size()), 0, ours, sizeof ours);
    EXPECT_EQ(ours[0], 0xEE); // nothing written
    SM2_KDF(z.data(), static_cast<int>(z.size()), 1, ours, sizeof ours);
    EXPECT_EQ(ours[32], 0xEE); // one whole block
    SM2_KDF(z.data(), static_cast<int>(z.size()), 520, ours, sizeof ours);

    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
    ASSERT_NE(kdf, nullptr);
    EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
    // The parameter constructor wants a writable char pointer, and its size of 0 makes it measure
    // the string itself.
    char digest[] = "SM3";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(z.data()), z.size()),
        OSSL_PARAM_construct_end()};
    unsigned char theirs[96];
    ASSERT_EQ(EVP_KDF_derive(kctx, theirs, sizeof theirs, params), 1);
    EXPECT_EQ(std::memcmp(ours, theirs, sizeof ours), 0);
    EVP_KDF_CTX_free(kctx);
    EVP_KDF_free(kdf);

    unsigned char small[32];
    std::memset(small, 0xEE, sizeof small);
    // 257 bits need 64 bytes and small has 32; the first block must not be written either.
    SM2_KDF(z.data(), static_cast<int>(z.size()), 257, small, sizeof small); // needs two blocks: reported
    EXPECT_EQ(small[0], 0xEE);
}

TEST(Sm2KeyExchange, BothPartiesAgreeOnEveryCurve)
{
    const Bytes idA = text("ALICE123@YAHOO.COM"), idB = text("BILL456@YAHOO.COM");
    for (int nid : SM2_NIDS) {
        SCOPED_TRACE(nid);
        Fixture a(nid);
        Fixture b(nid);
        // The second number is the byte length of the identity, and 128 is the same on both sides.
        SM2_DH_ARG argA{idA.data(), 18, 128}, argB{idB.data(), 17, 128};
        SM2_DH_STUB stubA, stubB;
        SM2_DH_RS1 rs1A, rs1B;
        ASSERT_EQ(SM2_DH_Step1(a.ctx, a.group, &argA, &a.pub, &stubA, &rs1A), 1);
        ASSERT_EQ(SM2_DH_Step1(b.ctx, b.group, &argB, &b.pub, &stubB, &rs1B), 1);
        SM2_DH_RS2 rs2A, rs2B;
        // Each party passes its own private key, stub and first-round result, then a flag that is
        // 1 for A and 0 for B, then what the other side sent. Just rs1A and rs1B cross between the
        // parties.
        ASSERT_EQ(SM2_DH_Step2(a.ctx, a.group, &argA, &a.priv, &stubA, &rs1A, 1, &rs1B, &rs2A), 1);
        ASSERT_EQ(SM2_DH_Step2(b.ctx, b.group, &argB, &b.priv, &stubB, &rs1B, 0, &rs1A, &rs2B), 1);
        EXPECT_EQ(std::memcmp(rs2A.ShareKey, rs2B.ShareKey, sizeof rs2B.ShareKey), 0);
        // The confirmation values are crossed: what one side computes for itself must equal what
        // the other side expects from it. The later check that A's two values differ rules out a
        // match by sameness.
        EXPECT_EQ(std::memcmp(rs2A.SelfSign, rs2B.OtherSign, HASH_BYTE_LENGTH), 0);
        EXPECT_EQ(std::memcmp(rs2A.OtherSign, rs2B.SelfSign, HASH_BYTE_LENGTH), 0);
        EXPECT_NE(std::memcmp(rs2A.SelfSign, rs2A.OtherSign, HASH_BYTE_LENGTH), 0);
        EXPECT_EQ(EC_POINT_cmp(a.group, rs2A.OtherPub.P, b.pub.P, a.ctx), 0);

        // A point of the other party that is off the curve ends the exchange.
        SM2_DH_RS1 forged = rs1B;
        // x stays as it was, and an x has at most two matching y values, so a flipped bit in y
        // takes the point off the curve.
        forged.Ry[3] ^= 0x01;
        SM2_DH_RS2 rs2;
        EXPECT_EQ(SM2_DH_Step2(a.ctx, a.group, &argA, &a.priv, &stubA, &rs1A, 1, &forged, &rs2), 0);
    }
}

TEST(Sm2Keys, HexKeysSizesAndTheLayerRefusals)
{
    Fixture f(KIV_NID_sm2p256v1);
    tagKIV_SM2_PRIVKEY priv;
    tagKIV_SM2_PUBKEY pub;
    // The example key of the standard's key-exchange annex on the recommended curve, with two extra digits that
    // are cut off.
    ASSERT_EQ(SM2_LoadHexKey(f.ctx, f.group, "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8FF",
                             &priv, &pub),
              1);
    unsigned char x[32];
    ASSERT_EQ(sm2_bn2bin(pub.x, x, 32), 32);
    unsigned char expectX[32];
    ASSERT_EQ(sm2_hex2bin("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020", expectX, 32), 32);
    EXPECT_EQ(std::memcmp(x, expectX, 32), 0);
    // A zero private key is refused, and so is text that is not hex.
    EXPECT_EQ(SM2_LoadHexKey(f.ctx, f.group, "0", &priv, &pub), 0);
    EXPECT_EQ(SM2_LoadHexKey(f.ctx, f.group, "xyz", &priv, &pub), 0);
    unsigned char wide[80];
    // wide has room for 65 bytes, so this refusal is a limit of sm2_bn2bin itself. The width 16
    // fails because the value needs 32 bytes.
    EXPECT_EQ(sm2_bn2bin(pub.x, wide, 65), -1);
    EXPECT_EQ(sm2_bn2bin(pub.x, wide, 16), -1);
    EXPECT_EQ(SM2_PointBitLength(KIV_NID_sm2f2m193v1), 193);
    EXPECT_EQ(SM2_PointByteLength(KIV_NID_sm2f2m257v2), 33);
    EXPECT_EQ(SM2_PointByteLength(415), -1);

    unsigned char pubBlob[1024], privBlob[3072];
    // The indices run from 0 to 4. The kiv_sm2 functions return 0 for success and 1 for failure,
    // whereas the SM2_DH steps and SM2_LoadHexKey return 1 for success.
    EXPECT_EQ(kiv_sm2_GenerateKeys(5, pubBlob, 1024, privBlob, 3072), 1);
    // Each row has the private length, then the public one. With the coordinate rounded up to a
    // multiple of four, w, they equal w + 3 and 3w + 7: 25 bytes round to 28 and give 31 and 91.
    const int lens[5][2] = {{27, 79}, {35, 103}, {35, 103}, {31, 91}, {39, 115}};
    for (int i = 0; i < 5; ++i) {
        int privLen = 0, pubLen = 0;
        ASSERT_EQ(kiv_sm2_get_key_len(i, &privLen, &pubLen), 0);
        EXPECT_EQ(privLen, lens[i][0]);
        EXPECT_EQ(pubLen, lens[i][1]);
    }
    // A public blob is no private key.
    ASSERT_EQ(kiv_sm2_GenerateKeys(1, pubBlob, 1024, privBlob, 3072), 0);
    Bytes m = text("session key");
    Bytes c(200);
    // len is the capacity on entry and the ciphertext length on return.
    int len = 200;
    ASSERT_EQ(kiv_sm2_public_encrypt(c.data(), &len, m.data(), static_cast<int>(m.size()), pubBlob, 1024), 0);
    EXPECT_EQ(len, 11 + 97);
    Bytes out(200);
    int outLen = 200;
    // outLen is not reset before the next call, so this failure must leave it large enough for the
    // 11 bytes.
    EXPECT_EQ(kiv_sm2_private_decrypt(out.data(), &outLen, c.data(), len, pubBlob, 1024), 1);
    EXPECT_EQ(kiv_sm2_private_decrypt(out.data(), &outLen, c.data(), len, privBlob, 3072), 0);
    EXPECT_EQ(outLen, 11);
}

TEST(Sm2SelfTests, PassOnEveryCurveAndRefuseOtherCurves)
{
    for (int nid : SM2_NIDS) {
        SCOPED_TRACE(nid);
        EXPECT_TRUE(SM2_TestGenerator(nid));
        EXPECT_TRUE(SM2_TestSign(nid));
        EXPECT_TRUE(SM2_TestEncrypt(nid));
        EXPECT_TRUE(SM2_TestKeyExchange(nid));
        EXPECT_TRUE(SM2_TestAll(nid));
    }
    // A curve with no SM2 index (P-256) is no curve of these tests.
    EXPECT_FALSE(SM2_TestGenerator(NID_X9_62_prime256v1));
    EXPECT_FALSE(SM2_TestAll(NID_X9_62_prime256v1));
    // test_SM2 reports success as 0, unlike the bool results above.
    EXPECT_EQ(test_SM2(), 0);
    // The two formatting helpers keep nothing and take any input, none included.
    BIGNUM* n = BN_new();
    BN_set_word(n, 0x1234567890ULL);
    // These calls have no expectations; the test passes them by getting through null and negative
    // input without a crash.
    show_bignum(n);
    show_bignum(nullptr);
    BN_free(n);
    const unsigned char bytes[40] = {1, 2, 3};
    show_string(bytes, sizeof bytes);
    show_string(nullptr, 5);
    show_string(bytes, -1);
}
