// Key blobs and the curve registry: the number field, blob lengths, round trips on every curve of both index
// tables, readers refusing truncated, malformed and off-curve input, and the registry's curves checked by libcrypto.
#include "security/CurveRegistry.h"
#include "security/KeyBlob.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <cstring>
#include <set>
#include <vector>

using namespace kiv;

namespace {

// The position in this array is the index stored in a blob's first byte. sm2Bits in the round-trip
// test runs parallel to it, and the subgroup test picks its binary curves as entries 3 and 4, so
// reordering breaks both.
const int kSm2Curves[5] = {KIV_NID_wapip192v1, KIV_NID_sm2p256v1, KIV_NID_sm2p256v2, KIV_NID_sm2f2m193v1,
                           KIV_NID_sm2f2m257v2};

// BN_hex2bn allocates the number because the pointer starts out null. The caller owns the result
// and must release it with BN_free.
BIGNUM* bnHex(const char* hex)
{
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, hex);
    return bn;
}

// The 0xEE fill lets a caller see where the writing stopped, so the full 1024 bytes are returned
// untrimmed. The check is an EXPECT because gtest's ASSERT macros do not compile in a function
// that returns a value.
std::vector<unsigned char> publicBlob(const EC_KEY* key, int index)
{
    std::vector<unsigned char> blob(1024, 0xEE);
    EXPECT_EQ(kiv_ecc_store_publ_key(key, index, blob.data(), static_cast<int>(blob.size())), 0);
    return blob;
}

} // namespace

TEST(NumberField, LayoutAndRefusals)
{
    BIGNUM* v = bnHex("10001");
    unsigned char out[8] = {};
    int written = 0;
    ASSERT_EQ(kiv_ecc_store_bignum(out, &written, sizeof out, v), 0);
    // 0x10001 needs 17 bits, hence one 32-bit word: a word count of 1, a sign byte of 0, then the
    // word with its lowest byte first. That makes 2 + 4 = 6 bytes.
    const unsigned char expected[] = {1, 0, 0x01, 0x00, 0x01, 0x00};
    ASSERT_EQ(written, 6);
    EXPECT_EQ(std::memcmp(out, expected, 6), 0);
    EXPECT_EQ(kiv_ecc_store_bignum(out, &written, 5, v), 1); // below the field's length
    EXPECT_EQ(kiv_ecc_store_bignum(out, &written, 1, v), 1);
    BN_zero(v);
    EXPECT_EQ(kiv_ecc_store_bignum(out, &written, sizeof out, v), 1);
    BIGNUM* huge = BN_new();
    // Bit 8160 is the lowest bit of word 256, one more than a count byte can express. The field
    // would need 2 + 4 * 256 = 1026 bytes, so the 2000 available rule out lack of space as the
    // cause of the refusal.
    BN_set_bit(huge, 32 * 255); // 256 words
    std::vector<unsigned char> big(2000);
    EXPECT_EQ(kiv_ecc_store_bignum(big.data(), &written, 2000, huge), 1);

    BIGNUM* r = BN_new();
    int read = 0;
    ASSERT_EQ(kiv_ecc_load_bignum(r, &read, expected, 6), 0);
    EXPECT_EQ(read, 6);
    EXPECT_EQ(BN_get_word(r), 65537U);
    struct Case {
        std::vector<unsigned char> bytes;
        const char* why;
    };
    // Apart from the first two, these have the length their count asks for, so the content alone
    // must cause the refusal. Refusing a last word of zero leaves a number a single valid word
    // count.
    const Case refused[] = {
        {{1, 0, 1, 0, 1}, "runs past the available bytes"},
        {{1}, "no room for the head"},
        {{0, 0, 1, 0, 0, 0}, "no words"},
        {{1, 1, 1, 0, 0, 0}, "negative"},
        {{1, 0, 0, 0, 0, 0}, "zero"},
        {{2, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "a last word of zero"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(kiv_ecc_load_bignum(r, &read, c.bytes.data(), static_cast<int>(c.bytes.size())), 1) << c.why;
    }
    BN_free(v);
    BN_free(huge);
    BN_free(r);
}

TEST(KeyLengths, TablesAndFormulas)
{
    int priv = 0, pub = 0;
    ASSERT_EQ(kiv_rsa_get_key_len(1024, &priv, &pub), 0);
    // The lengths are a first byte plus number fields. For 1024 bits, 137 = 1 + (2 + 128) + (2 +
    // 4), a modulus and a one-word exponent.
    EXPECT_EQ(priv, 597);
    EXPECT_EQ(pub, 137);
    ASSERT_EQ(kiv_ecc_get_key_len(256, &priv, &pub), 0);
    // One 32-byte number gives 1 + 34 = 35 for the private blob, and three give 1 + 3 * 34 = 103
    // for the public one. 521 bits round up to 17 words, so the same sums give 1 + 70 = 71 and 1 +
    // 3 * 70 = 211.
    EXPECT_EQ(priv, 35);
    EXPECT_EQ(pub, 103);
    ASSERT_EQ(kiv_ecc_get_key_len(521, &priv, nullptr), 0);
    ASSERT_EQ(kiv_ecc_get_key_len(521, nullptr, &pub), 0);
    EXPECT_EQ(priv, 71);
    EXPECT_EQ(pub, 211);
    // Either output may be null alone, as the two calls above show, but with both null the call
    // fails even for a size it supports.
    EXPECT_EQ(kiv_ecc_get_key_len(256, nullptr, nullptr), 1);
    EXPECT_EQ(kiv_rsa_get_key_len(256, nullptr, nullptr), 1);

    int pos = -1;
    EXPECT_EQ(kiv_find_bits_pos(kiv_ecc_bits_table, 5, 256, &pos), 0);
    EXPECT_EQ(pos, 2);
    const int dup[] = {5, 7, 5};
    EXPECT_EQ(kiv_find_bits_pos(dup, 3, 5, &pos), 0);
    EXPECT_EQ(pos, 2); // the last equal entry
    EXPECT_EQ(kiv_find_bits_pos(kiv_ecc_bits_table, 5, 200, &pos), 1);
    EXPECT_EQ(kiv_ecc_get_curves_id(521, &pos), 0);
    EXPECT_EQ(pos, 4);
}

TEST(CurveRegistry, EveryCurvePassesLibcryptosChecks)
{
    // Called with no buffer, the function returns the number of curves, which sizes the vector for
    // the second call.
    std::vector<tagKIVCURVE> curves(static_cast<size_t>(kiv_EC_get_builtin_curves(nullptr, 0)));
    ASSERT_EQ(curves.size(), 72U);
    kiv_EC_get_builtin_curves(curves.data(), static_cast<int>(curves.size()));
    EXPECT_EQ(curves[0].nid, 704);
    EXPECT_EQ(curves[66].nid, 750);
    EXPECT_STREQ(curves[68].comment, "NationalStandardsPassword(sm2p256v1)");
    BN_CTX* ctx = BN_CTX_new();
    std::set<int> seen;
    for (const tagKIVCURVE& c : curves) {
        SCOPED_TRACE(c.nid);
        // insert reports false for a number already in the set, so a duplicated registry entry
        // fails here.
        EXPECT_TRUE(seen.insert(c.nid).second);
        EC_GROUP* group = kiv_EC_GROUP_new_by_curve_name(c.nid);
        ASSERT_NE(group, nullptr);
        // The generator lies on the curve and has the stated order; the discriminant is not zero.
        EXPECT_EQ(EC_GROUP_check(group, ctx), 1);
        EXPECT_EQ(kiv_EC_GROUP_get_curve_number(group), c.nid);
        EC_GROUP_free(group);
    }
    BN_CTX_free(ctx);
    for (int nid : {0, -1, 1, 958 + 1, 10004}) {
        EXPECT_EQ(kiv_EC_GROUP_new_by_curve_name(nid), nullptr) << nid;
    }
}

TEST(CurveRegistry, AddedCurvesCarryNoLibcryptoName)
{
    for (int nid : kSm2Curves) {
        EC_GROUP* group = kiv_EC_GROUP_new_by_curve_name(nid);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(EC_GROUP_get_curve_name(group), NID_undef) << nid;
        EC_GROUP_free(group);
    }
    // The recommended curve of the SM2 standard is libcrypto's SM2 curve.
    EC_GROUP* ours = kiv_EC_GROUP_new_by_curve_name(KIV_NID_sm2p256v1);
    EC_GROUP* theirs = EC_GROUP_new_by_curve_name(NID_sm2);
    // EC_GROUP_cmp returns 0 for equal groups. It compares curve names only when both groups have
    // one, so the unnamed group can still match on its parameters.
    EXPECT_EQ(EC_GROUP_cmp(ours, theirs, nullptr), 0);
    EC_GROUP_free(ours);
    EC_GROUP_free(theirs);
}

TEST(EccBlobs, RoundTripOnEveryCurveOfBothIndexTables)
{
    struct Case {
        int nid;
        int index;
        int bits;
    };
    // Both tables use the indices 0 to 4, so an index alone does not identify a curve. The reader
    // is therefore handed a key that already has its group.
    std::vector<Case> cases;
    for (int i = 0; i < 5; ++i) {
        cases.push_back({kiv_ecc_curve_table[i], i, kiv_ecc_bits_table[i]});
    }
    const int sm2Bits[5] = {192, 256, 256, 193, 257};
    for (int i = 0; i < 5; ++i) {
        cases.push_back({kSm2Curves[i], i, sm2Bits[i]});
    }
    BN_CTX* ctx = BN_CTX_new();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nid);
        EC_KEY* key = kiv_EC_KEY_new_by_curve_name(c.nid);
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(EC_KEY_generate_key(key), 1);
        std::vector<unsigned char> pub = publicBlob(key, c.index);
        std::vector<unsigned char> priv(1024, 0xEE);
        ASSERT_EQ(kiv_ecc_store_priv_key(key, c.index, priv.data(), 1024), 0);
        int privLen = 0, pubLen = 0;
        kiv_ecc_get_key_len(c.bits, &privLen, &pubLen);
        EXPECT_EQ(pub[0], 0x80 | c.index);
        EXPECT_EQ(priv[0], c.index);
        // The blobs never pass the lengths callers size buffers with.
        EXPECT_EQ(pub[static_cast<size_t>(pubLen)], 0xEE);
        EXPECT_EQ(priv[static_cast<size_t>(privLen)], 0xEE);

        EC_KEY* back = kiv_EC_KEY_new_by_curve_name(c.nid);
        int index = -1;
        ASSERT_EQ(kiv_ecc_lode_pub_key(back, &index, pub.data(), pubLen), 0);
        EXPECT_EQ(index, c.index);
        // The private half is loaded into the key that already holds the public point, so
        // EC_KEY_check_key below can confirm that the two belong together.
        ASSERT_EQ(kiv_ecc_lode_priv_key(back, &index, priv.data(), privLen), 0);
        const EC_GROUP* group = EC_KEY_get0_group(key);
        EXPECT_EQ(EC_POINT_cmp(group, EC_KEY_get0_public_key(key), EC_KEY_get0_public_key(back), ctx), 0);
        EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(key), EC_KEY_get0_private_key(back)), 0);
        EXPECT_EQ(EC_KEY_check_key(back), 1);

        // Public readers need the marker bit; the private reader takes any first byte.
        std::vector<unsigned char> unmarked = pub;
        unmarked[0] &= 0x7F;
        EXPECT_EQ(kiv_ecc_lode_pub_key(back, &index, unmarked.data(), pubLen), 1);
        std::vector<unsigned char> marked = priv;
        marked[0] |= 0x80;
        EXPECT_EQ(kiv_ecc_lode_priv_key(back, &index, marked.data(), privLen), 0);
        EXPECT_EQ(index, 0x80 | c.index);

        // Every truncation is refused.
        int used = 1;
        // Skips the marker byte, then adds a two-byte head and four bytes per word for each of
        // three fields. The true end is needed because a number with a zero top word is stored
        // shorter than pubLen allows, and cutting only the spare bytes would not be a truncation.
        for (int f = 0; f < 3; ++f) {
            used += 2 + 4 * pub[static_cast<size_t>(used)];
        }
        for (int n = 0; n < used; ++n) {
            EXPECT_EQ(kiv_ecc_lode_pub_key(back, &index, pub.data(), n), 1) << n;
        }
        // Five bytes hold the index, the head and half of the first word.
        EXPECT_EQ(kiv_ecc_lode_priv_key(back, &index, priv.data(), 5), 1);

        // A changed coordinate moves the point off the curve.
        std::vector<unsigned char> off = pub;
        // Byte 0 is the marker and bytes 1 and 2 the first field's head, so byte 5 lies inside the
        // first number's lowest word and the field structure stays valid.
        off[5] ^= 0x01;
        EXPECT_EQ(kiv_ecc_lode_pub_key(back, &index, off.data(), pubLen), 1);
        EC_KEY_free(key);
        EC_KEY_free(back);
    }
    BN_CTX_free(ctx);
}

TEST(EccBlobs, PointsOutsideTheGeneratorsSubgroupAreRefused)
{
    // On the binary curves (cofactor 4, a = 0) the point (0, sqrt(b)) has order 2; G plus it lies on the curve but
    // not in the subgroup of G.
    BN_CTX* ctx = BN_CTX_new();
    for (int i : {3, 4}) {
        EC_KEY* key = kiv_EC_KEY_new_by_curve_name(kSm2Curves[i]);
        const EC_GROUP* group = EC_KEY_get0_group(key);
        EC_POINT* t = EC_POINT_new(group);
        BIGNUM* zero = BN_new();
        BN_zero(zero);
        // With x = 0 the curve equation reduces to y^2 = b, which has a single root in a binary
        // field. The point is therefore its own negative.
        ASSERT_EQ(EC_POINT_set_compressed_coordinates(group, t, zero, 0, ctx), 1);
        EC_POINT* q = EC_POINT_new(group);
        ASSERT_EQ(EC_POINT_add(group, q, EC_GROUP_get0_generator(group), t, ctx), 1);
        // Confirms that a test of the curve equation alone would let this point through.
        ASSERT_EQ(EC_POINT_is_on_curve(group, q, ctx), 1);
        std::vector<unsigned char> blob(1024);
        blob[0] = static_cast<unsigned char>(0x80 | i);
        ASSERT_EQ(kiv_ecc_store_point(group, q, blob.data() + 1, 1023, nullptr, ctx), 0);
        int index = 0;
        EXPECT_EQ(kiv_ecc_lode_pub_key(key, &index, blob.data(), 1024), 1);
        // The same hand-built layout with the generator must load, which pins the refusal above on
        // the subgroup. It also shows that bytes after the last field are tolerated.
        ASSERT_EQ(kiv_ecc_store_point(group, EC_GROUP_get0_generator(group), blob.data() + 1, 1023, nullptr, ctx), 0);
        EXPECT_EQ(kiv_ecc_lode_pub_key(key, &index, blob.data(), 1024), 0);
        BN_free(zero);
        EC_POINT_free(t);
        EC_POINT_free(q);
        EC_KEY_free(key);
    }
    BN_CTX_free(ctx);
}

TEST(RsaBlobs, RoundTripAndIndexLimits)
{
    RSA* rsa = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    ASSERT_EQ(RSA_generate_key_ex(rsa, 1024, e, nullptr), 1);
    std::vector<unsigned char> pub(1024, 0xEE), priv(3072, 0xEE);
    ASSERT_EQ(kiv_rsa_store_publ_key(rsa, 4, pub.data(), 1024), 0);
    ASSERT_EQ(kiv_rsa_store_priv_key(rsa, 4, priv.data(), 3072), 0);
    int privLen = 0, pubLen = 0;
    kiv_rsa_get_key_len(1024, &privLen, &pubLen);
    // The last byte within the stated length was written and the next one was not, so the public
    // length is exact for this key.
    EXPECT_EQ(pub[static_cast<size_t>(pubLen) - 1] != 0xEE, true);
    EXPECT_EQ(pub[static_cast<size_t>(pubLen)], 0xEE);
    EXPECT_EQ(priv[static_cast<size_t>(privLen)], 0xEE);
    EXPECT_EQ(kiv_rsa_store_publ_key(rsa, 4, pub.data(), pubLen - 1), 1);

    RSA* back = RSA_new();
    int bits = 0;
    ASSERT_EQ(kiv_rsa_lode_pub_key(back, &bits, pub.data(), pubLen), 0);
    EXPECT_EQ(bits, 1024);
    ASSERT_EQ(kiv_rsa_lode_priv_key(back, &bits, priv.data(), privLen), 0);
    EXPECT_EQ(RSA_check_key(back), 1);
    EXPECT_EQ(BN_cmp(RSA_get0_d(rsa), RSA_get0_d(back)), 0);
    EXPECT_EQ(BN_cmp(RSA_get0_iqmp(rsa), RSA_get0_iqmp(back)), 0);
    EXPECT_EQ(kiv_rsa_lode_priv_key(back, &bits, priv.data(), privLen - 1), 1);

    pub[0] = 8;
    EXPECT_EQ(kiv_rsa_lode_pub_key(back, &bits, pub.data(), pubLen), 1);
    // Only the first byte differs from the blob that loaded above. A value of 7 still loads but
    // reports 0 bits, so a caller cannot take a successful return as proof of a known size.
    pub[0] = 7;
    EXPECT_EQ(kiv_rsa_lode_pub_key(back, &bits, pub.data(), pubLen), 0);
    EXPECT_EQ(bits, 0);
    BN_free(e);
    RSA_free(rsa);
    RSA_free(back);
}
