/*
 * Converts EC and RSA keys to and from compact byte blobs: one header byte with a table index,
 * followed by number fields. A field is a count of 32-bit words, a zero byte and the words in
 * little-endian order. Storing and loading both pass through the same two bignum functions, which
 * do the bounds checks, while small cursor structs carry the position from field to field. The
 * functions that report a status return 0 for success and 1 for failure, and a failed call may
 * leave the output or the caller's key partly filled.
 */
#include "security/KeyBlob.h"

#include <openssl/objects.h>

#include <memory>
#include <vector>

// Indexed by the header byte of an RSA blob. The loaders accept 0 to 7, so the eighth entry keeps
// index 7 inside the table and reports 0 bits.
const int kiv_rsa_bits_table[8] = {128, 256, 512, 768, 1024, 2048, 4096, 0};
const int kiv_ecc_bits_table[5] = {192, 224, 256, 384, 521};
// Runs parallel to kiv_ecc_bits_table: index 2 means 256 bits there and prime256v1 here. Stored
// blobs contain these indexes, so reordering either table changes what existing blobs mean.
const int kiv_ecc_curve_table[5] = {NID_secp192k1, NID_secp224r1, NID_X9_62_prime256v1, NID_secp384r1,
                                    NID_secp521r1};

namespace {

// The word count has to fit in one byte, which limits a number to 8160 bits.
constexpr int kMaxWords = 255;

struct BnFree {
    // Wipes the memory before freeing it, as these numbers may be private key parts.
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

Bn newBn()
{
    return Bn(BN_new());
}

// R = 2^(32 * words of p), the Montgomery radix of the field.
Bn montgomeryRadix(const BIGNUM* p, BN_CTX* ctx)
{
    Bn r = newBn();
    // Rounded up to whole words: a 521-bit prime takes 17 words, so R is 2^544. The function
    // returns R already reduced modulo p.
    const int words = (BN_num_bits(p) + 31) / 32;
    if (!r || !BN_set_bit(r.get(), 32 * words) || !BN_nnmod(r.get(), r.get(), p, ctx)) {
        return nullptr;
    }
    return r;
}

bool isPrimeField(const EC_GROUP* group)
{
    return EC_METHOD_get_field_type(EC_GROUP_method_of(group)) == NID_X9_62_prime_field;
}

// Writes the fields one after the other, advancing the output.
struct FieldWriter {
    unsigned char* out;
    int capacity;
    int written = 0;
    bool put(const BIGNUM* bn)
    {
        int n = 0;
        // The store function gets only the room that is left. It refuses a null number, so a key
        // that lacks a component fails here.
        if (kiv::kiv_ecc_store_bignum(out + written, &n, capacity - written, bn) != 0) {
            return false;
        }
        written += n;
        return true;
    }
};

struct FieldReader {
    const unsigned char* in;
    int available;
    int read = 0;
    bool get(BIGNUM* bn)
    {
        int n = 0;
        // The position moves only after a successful load, and each load sees just the bytes that
        // remain.
        if (kiv::kiv_ecc_load_bignum(bn, &n, in + read, available - read) != 0) {
            return false;
        }
        read += n;
        return true;
    }
};

bool ensureGroup(EC_KEY* key, int index)
{
    // A key that already has a group keeps it and the index is ignored, so a caller can set a
    // curve beforehand that kiv_ecc_curve_table does not contain.
    if (EC_KEY_get0_group(key) != nullptr) {
        return true;
    }
    if (index < 0 || index > 4) {
        return false;
    }
    EC_GROUP* group = EC_GROUP_new_by_curve_name(kiv_ecc_curve_table[index]);
    const bool ok = group != nullptr && EC_KEY_set_group(key, group) == 1;
    // The key took its own copy of the group, so this one is freed in either case.
    EC_GROUP_free(group);
    return ok;
}

} // namespace

int kiv_ecc_get_key_len(int nBits, int* pnPrivLen, int* pnPubLen)
{
    if (pnPrivLen == nullptr && pnPubLen == nullptr) {
        return 1;
    }
    // For 256 bits w is 8, giving 35 bytes for the private blob (header, field head of 2, 32 of
    // number) and 103 for the public one (header and three such fields). A number with leading
    // zero words is written shorter, so these are upper bounds.
    const int w = (nBits + 31) / 32;
    if (pnPrivLen != nullptr) {
        *pnPrivLen = 4 * w + 3;
    }
    if (pnPubLen != nullptr) {
        *pnPubLen = 12 * w + 7;
    }
    return 0;
}

int kiv_rsa_get_key_len(int nBits, int* pnPrivLen, int* pnPubLen)
{
    if (pnPrivLen == nullptr && pnPubLen == nullptr) {
        return 1;
    }
    // For 1024 bits this is 256 + 256 + 64 + 21 = 597: five half-length numbers (256 + 64), n and
    // d (256), and 21 for the header, eight field heads and a one-word exponent.
    if (pnPrivLen != nullptr) {
        *pnPrivLen = 16 * ((nBits - (nBits + 1) / 2) / 32) + 8 * (nBits / 32) + 4 * ((nBits + 1) / 64) + 21;
    }
    // For 1024 bits this is 137: header 1, modulus 2 + 128, exponent 2 + 4. An exponent above 32
    // bits would need more.
    if (pnPubLen != nullptr) {
        *pnPubLen = 4 * (nBits / 32) + 9;
    }
    return 0;
}

int kiv_find_bits_pos(const int* lpTable, int nCount, int nValue, int* pnPos)
{
    // Searches from the end, so the highest position wins among duplicates. When nothing matches,
    // *pnPos is left alone.
    for (int i = nCount - 1; i >= 0; --i) {
        if (lpTable[i] == nValue) {
            if (pnPos != nullptr) {
                *pnPos = i;
            }
            return 0;
        }
    }
    return 1;
}

namespace kiv {

int kiv_ecc_get_curves_id(int nBits, int* pnIndex)
{
    return kiv_find_bits_pos(kiv_ecc_bits_table, 5, nBits, pnIndex);
}

int kiv_ecc_store_bignum(unsigned char* lpOut, int* pnWritten, int nCapacity, const BIGNUM* pNumber)
{
    // Zero has no words, and the loader refuses a word count of 0, so it is rejected here too.
    if (lpOut == nullptr || pNumber == nullptr || nCapacity < 2 || BN_is_zero(pNumber) || BN_is_negative(pNumber)) {
        return 1;
    }
    // 65537 has 17 bits and takes one word, stored as the bytes 01 00 01 00 01 00.
    const int words = (BN_num_bits(pNumber) + 31) / 32;
    if (words > kMaxWords || nCapacity < 2 + 4 * words) {
        return 1;
    }
    lpOut[0] = static_cast<unsigned char>(words);
    lpOut[1] = 0;
    // Pads with zero bytes at the high end, so the last word is always complete.
    if (BN_bn2lebinpad(pNumber, lpOut + 2, 4 * words) != 4 * words) {
        return 1;
    }
    if (pnWritten != nullptr) {
        *pnWritten = 2 + 4 * words;
    }
    return 0;
}

int kiv_ecc_load_bignum(BIGNUM* pNumber, int* pnRead, const unsigned char* lpIn, int nAvailable)
{
    // Two bytes must be present before the count can be read; only then is the full field length
    // known and checked.
    if (pNumber == nullptr || lpIn == nullptr || nAvailable < 2) {
        return 1;
    }
    const int words = lpIn[0];
    // Keys are never negative; a last word of zero is not what a writer produces and would shift every later
    // field, so both are refused along with the empty field.
    if (words == 0 || lpIn[1] != 0 || nAvailable < 2 + 4 * words) {
        return 1;
    }
    // The words are little-endian, so the last one is the most significant.
    const unsigned char* last = lpIn + 2 + 4 * (words - 1);
    if ((last[0] | last[1] | last[2] | last[3]) == 0) {
        return 1;
    }
    if (BN_lebin2bn(lpIn + 2, 4 * words, pNumber) == nullptr) {
        return 1;
    }
    if (pnRead != nullptr) {
        *pnRead = 2 + 4 * words;
    }
    return 0;
}

int kiv_ecc_store_point(const EC_GROUP* pGroup, const EC_POINT* pPoint, unsigned char* lpOut, int nCapacity,
                        int* pnWritten, BN_CTX* ctx)
{
    Bn x = newBn(), y = newBn(), z = newBn(), p = newBn();
    // The point at infinity has z = 0, which a field cannot hold.
    if (!x || !y || !z || !p || EC_POINT_is_at_infinity(pGroup, pPoint)) {
        return 1;
    }
    if (isPrimeField(pGroup)) {
        // libcrypto hands out ordinary Jacobian coordinates, while the blob holds them in
        // Montgomery form, so each one is multiplied by R modulo p below.
        if (!EC_GROUP_get_curve(pGroup, p.get(), nullptr, nullptr, ctx) ||
            !EC_POINT_get_Jprojective_coordinates_GFp(pGroup, pPoint, x.get(), y.get(), z.get(), ctx)) {
            return 1;
        }
        Bn r = montgomeryRadix(p.get(), ctx);
        if (!r) {
            return 1;
        }
        for (BIGNUM* c : {x.get(), y.get(), z.get()}) {
            if (!BN_mod_mul(c, c, r.get(), p.get(), ctx)) {
                return 1;
            }
        }
    } else if (!EC_POINT_get_affine_coordinates(pGroup, pPoint, x.get(), y.get(), ctx) || !BN_one(z.get())) {
        // Binary-field points are stored as plain affine x and y with z = 1, so both kinds of
        // field give three numbers.
        return 1;
    }
    FieldWriter w{lpOut, nCapacity};
    if (!w.put(x.get()) || !w.put(y.get()) || !w.put(z.get())) {
        return 1;
    }
    if (pnWritten != nullptr) {
        *pnWritten = w.written;
    }
    return 0;
}

int kiv_ecc_load_point(const EC_GROUP* pGroup, EC_POINT* pPoint, const unsigned char* lpIn, int nAvailable,
                       int* pnRead, bool bCheck, BN_CTX* ctx)
{
    Bn x = newBn(), y = newBn(), z = newBn(), p = newBn();
    FieldReader r{lpIn, nAvailable};
    // All three fields are read whatever the field type, so *pnRead covers the whole point; for a
    // binary field z is not used further.
    if (!x || !y || !z || !p || !r.get(x.get()) || !r.get(y.get()) || !r.get(z.get())) {
        return 1;
    }
    if (isPrimeField(pGroup)) {
        if (!EC_GROUP_get_curve(pGroup, p.get(), nullptr, nullptr, ctx)) {
            return 1;
        }
        Bn radix = montgomeryRadix(p.get(), ctx);
        Bn inverse = newBn();
        // Multiplying by the inverse of R undoes the Montgomery form applied when storing. The
        // inverse exists because p is an odd prime and R a power of two.
        if (!radix || !inverse || BN_mod_inverse(inverse.get(), radix.get(), p.get(), ctx) == nullptr) {
            return 1;
        }
        for (BIGNUM* c : {x.get(), y.get(), z.get()}) {
            if (!BN_mod_mul(c, c, inverse.get(), p.get(), ctx)) {
                return 1;
            }
        }
        // A z of 0 would mean the point at infinity, which is no usable public key.
        if (BN_is_zero(z.get()) ||
            !EC_POINT_set_Jprojective_coordinates_GFp(pGroup, pPoint, x.get(), y.get(), z.get(), ctx)) {
            return 1;
        }
    } else if (!EC_POINT_set_affine_coordinates(pGroup, pPoint, x.get(), y.get(), ctx)) {
        return 1; // libcrypto takes binary-field points only when they lie on the curve
    }
    if (bCheck) {
        if (EC_POINT_is_at_infinity(pGroup, pPoint) || EC_POINT_is_on_curve(pGroup, pPoint, ctx) != 1) {
            return 1;
        }
        const BIGNUM* cofactor = EC_GROUP_get0_cofactor(pGroup);
        // With a cofactor of 1 each point of the curve belongs to the generator's group. Otherwise
        // order times the point must give infinity, or the point lies outside that subgroup.
        if (cofactor != nullptr && !BN_is_one(cofactor)) {
            EC_POINT* t = EC_POINT_new(pGroup);
            const bool inSubgroup = t != nullptr &&
                                    EC_POINT_mul(pGroup, t, nullptr, pPoint, EC_GROUP_get0_order(pGroup), ctx) &&
                                    EC_POINT_is_at_infinity(pGroup, t);
            // Freed before the verdict is acted on, so the early return does not leak it.
            EC_POINT_free(t);
            if (!inSubgroup) {
                return 1;
            }
        }
    }
    if (pnRead != nullptr) {
        *pnRead = r.read;
    }
    return 0;
}

int kiv_ecc_store_publ_key(const EC_KEY* pKey, int nIndex, unsigned char* lpOut, int nCapacity)
{
    const EC_GROUP* group = pKey != nullptr ? EC_KEY_get0_group(pKey) : nullptr;
    const EC_POINT* point = pKey != nullptr ? EC_KEY_get0_public_key(pKey) : nullptr;
    Ctx ctx(BN_CTX_new());
    if (group == nullptr || point == nullptr || lpOut == nullptr || nCapacity < 1 || !ctx) {
        return 1;
    }
    // The top bit marks a public blob and the low seven bits carry the index: index 2 is written
    // as 0x82.
    lpOut[0] = static_cast<unsigned char>(nIndex | 0x80);
    return kiv_ecc_store_point(group, point, lpOut + 1, nCapacity - 1, nullptr, ctx.get());
}

int kiv_ecc_lode_pub_key(EC_KEY* pKey, int* pnIndex, const unsigned char* lpIn, int nAvailable)
{
    if (pKey == nullptr || lpIn == nullptr || nAvailable < 1 || (lpIn[0] & 0x80) == 0) {
        return 1;
    }
    const int index = lpIn[0] & 0x7F;
    // The group has to be in place first, since the point is created on it. It stays attached to
    // the key even if the point is then refused.
    if (!ensureGroup(pKey, index)) {
        return 1;
    }
    const EC_GROUP* group = EC_KEY_get0_group(pKey);
    Ctx ctx(BN_CTX_new());
    EC_POINT* point = EC_POINT_new(group);
    const bool ok = ctx && point != nullptr &&
                    kiv_ecc_load_point(group, point, lpIn + 1, nAvailable - 1, nullptr, true, ctx.get()) == 0 &&
                    EC_KEY_set_public_key(pKey, point) == 1;
    // EC_KEY_set_public_key copies the point, so it is freed on both outcomes.
    EC_POINT_free(point);
    if (!ok) {
        return 1;
    }
    if (pnIndex != nullptr) {
        *pnIndex = index;
    }
    return 0;
}

int kiv_ecc_lode_bits_and_pub_key(EC_KEY* pKey, int* pnBits, const unsigned char* lpIn, int nAvailable)
{
    int index = 0;
    // The limit of 4 protects the lookup below: a key that brings its own group would let any
    // index through the inner loader.
    if (lpIn == nullptr || nAvailable < 1 || (lpIn[0] & 0x7F) > 4 ||
        kiv_ecc_lode_pub_key(pKey, &index, lpIn, nAvailable) != 0) {
        return 1;
    }
    if (pnBits != nullptr) {
        *pnBits = kiv_ecc_bits_table[index];
    }
    return 0;
}

int kiv_ecc_store_priv_key(const EC_KEY* pKey, int nIndex, unsigned char* lpOut, int nCapacity)
{
    const BIGNUM* d = pKey != nullptr ? EC_KEY_get0_private_key(pKey) : nullptr;
    if (d == nullptr || lpOut == nullptr || nCapacity < 1) {
        return 1;
    }
    // The top bit is cleared, which sets a private blob apart from a public one: index 2 is
    // written as 0x02.
    lpOut[0] = static_cast<unsigned char>(nIndex & 0x7F);
    return kiv_ecc_store_bignum(lpOut + 1, nullptr, nCapacity - 1, d);
}

int kiv_ecc_lode_priv_key(EC_KEY* pKey, int* pnIndex, const unsigned char* lpIn, int nAvailable)
{
    if (pKey == nullptr || lpIn == nullptr || nAvailable < 1) {
        return 1;
    }
    const int index = lpIn[0];
    if (!ensureGroup(pKey, index & 0x7F)) {
        return 1;
    }
    Bn d = newBn();
    if (!d || kiv_ecc_load_bignum(d.get(), nullptr, lpIn + 1, nAvailable - 1) != 0) {
        return 1;
    }
    // The scalar must lie below the order of the group.
    const BIGNUM* order = EC_GROUP_get0_order(EC_KEY_get0_group(pKey));
    // Zero was already refused by the field loader, so an accepted scalar lies between 1 and order
    // - 1.
    if (order == nullptr || BN_cmp(d.get(), order) >= 0 || EC_KEY_set_private_key(pKey, d.get()) != 1) {
        BN_clear(d.get());
        return 1;
    }
    // The key holds its own copy of the scalar.
    BN_clear(d.get());
    if (pnIndex != nullptr) {
        *pnIndex = index;
    }
    return 0;
}

int kiv_ecc_lode_bits_and_priv_key(EC_KEY* pKey, int* pnBits, const unsigned char* lpIn, int nAvailable)
{
    int index = 0;
    // Compares the whole header byte, so a public blob (0x80 and above) is refused along with
    // indexes beyond the table.
    if (lpIn == nullptr || nAvailable < 1 || lpIn[0] > 4 || kiv_ecc_lode_priv_key(pKey, &index, lpIn, nAvailable) != 0) {
        return 1;
    }
    if (pnBits != nullptr) {
        *pnBits = kiv_ecc_bits_table[index];
    }
    return 0;
}

int kiv_rsa_store_publ_key(const RSA* pKey, int nIndex, unsigned char* lpOut, int nCapacity)
{
    const BIGNUM *n = nullptr, *e = nullptr;
    if (pKey == nullptr || lpOut == nullptr || nCapacity < 1) {
        return 1;
    }
    // These pointers still belong to the key and must not be freed.
    RSA_get0_key(pKey, &n, &e, nullptr);
    lpOut[0] = static_cast<unsigned char>(nIndex);
    FieldWriter w{lpOut + 1, nCapacity - 1};
    return w.put(n) && w.put(e) ? 0 : 1;
}

int kiv_rsa_lode_pub_key(RSA* pKey, int* pnBits, const unsigned char* lpIn, int nAvailable)
{
    if (pKey == nullptr || lpIn == nullptr || nAvailable < 1 || lpIn[0] > 7) {
        return 1;
    }
    Bn n = newBn(), e = newBn();
    FieldReader r{lpIn + 1, nAvailable - 1};
    // RSA_set0_key takes ownership only when it succeeds. Until then n and e are freed by their
    // Bn, which is why release() comes after the check.
    if (!n || !e || !r.get(n.get()) || !r.get(e.get()) || RSA_set0_key(pKey, n.get(), e.get(), nullptr) != 1) {
        return 1;
    }
    n.release();
    e.release();
    // The size comes from the header index, not from the modulus that was read.
    if (pnBits != nullptr) {
        *pnBits = kiv_rsa_bits_table[lpIn[0]];
    }
    return 0;
}

int kiv_rsa_store_priv_key(const RSA* pKey, int nIndex, unsigned char* lpOut, int nCapacity)
{
    if (pKey == nullptr || lpOut == nullptr || nCapacity < 1) {
        return 1;
    }
    const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr, *p = nullptr, *q = nullptr;
    const BIGNUM *dmp1 = nullptr, *dmq1 = nullptr, *iqmp = nullptr;
    RSA_get0_key(pKey, &n, &e, &d);
    RSA_get0_factors(pKey, &p, &q);
    RSA_get0_crt_params(pKey, &dmp1, &dmq1, &iqmp);
    lpOut[0] = static_cast<unsigned char>(nIndex);
    FieldWriter w{lpOut + 1, nCapacity - 1};
    // The order is part of the format and must match kiv_rsa_lode_priv_key. A key without its
    // factors or CRT values fails at the first missing one.
    for (const BIGNUM* v : {n, d, e, p, q, dmp1, dmq1, iqmp}) {
        if (!w.put(v)) {
            return 1;
        }
    }
    return 0;
}

int kiv_rsa_lode_priv_key(RSA* pKey, int* pnBits, const unsigned char* lpIn, int nAvailable)
{
    if (pKey == nullptr || lpIn == nullptr || nAvailable < 1 || lpIn[0] > 7) {
        return 1;
    }
    Bn v[8];
    FieldReader r{lpIn + 1, nAvailable - 1};
    for (Bn& b : v) {
        b = newBn();
        if (!b || !r.get(b.get())) {
            // Wipes the parts read so far; entries not reached yet are still null and are skipped.
            for (Bn& c : v) {
                if (c) {
                    BN_clear(c.get());
                }
            }
            return 1;
        }
    }
    // Order in the blob: n, d, e, p, q, d mod (p-1), d mod (q-1), q^-1 mod p.
    if (RSA_set0_key(pKey, v[0].get(), v[2].get(), v[1].get()) != 1) {
        return 1;
    }
    // Released straight after each successful set: if a later step fails, the key already owns
    // these numbers and freeing them here as well would be a double free.
    v[0].release();
    v[1].release();
    v[2].release();
    if (RSA_set0_factors(pKey, v[3].get(), v[4].get()) != 1) {
        return 1;
    }
    v[3].release();
    v[4].release();
    if (RSA_set0_crt_params(pKey, v[5].get(), v[6].get(), v[7].get()) != 1) {
        return 1;
    }
    v[5].release();
    v[6].release();
    v[7].release();
    if (pnBits != nullptr) {
        *pnBits = kiv_rsa_bits_table[lpIn[0]];
    }
    return 0;
}

} // namespace kiv
