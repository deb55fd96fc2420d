#pragma once
// Key pairs of fixed values for the public-key targets and for the program that writes their seeds, so that a
// ciphertext seed made once deciphers in every run and a crash reproduces: a 512-bit type-0 pair from two fixed
// primes, and an SM2 pair on each curve of the SM2 index from a fixed scalar. Made with libcrypto's arithmetic,
// stored in the project's own record and blob formats.

#include "security/CurveRegistry.h"
#include "security/KeyBlob.h"
#include "security/TPKI.h"
#include "security/TRsa1.h"
#include "security/smx/Sm2.h"
#include "security/smx/kiv_sm2.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstring>
#include <vector>

namespace fuzz {

struct Type0Keys {
    tagPUBLICKEY pub{};
    tagPRIVATEKEY priv{};
};

// e = 65537, n = p q with p > q; the private values as the type-0 generator derives them.
inline Type0Keys makeType0Keys()
{
    static const char kP[] = "EA2B8597B7EBFAB680E9F542B9B9C13D3D1D6161D98D4A413BB5DB14F1348E13";
    static const char kQ[] = "DE0C3B7C8D632CEBBC3F1D99F5816D2CC0E56E2427B76969E89BBCF05DD6C46D";
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *p = nullptr, *q = nullptr;
    BN_hex2bn(&p, kP);
    BN_hex2bn(&q, kQ);
    BIGNUM* e = BN_new();
    BIGNUM* n = BN_new();
    BIGNUM* p1 = BN_new();
    BIGNUM* q1 = BN_new();
    BIGNUM* phi = BN_new();
    BIGNUM* d = BN_new();
    BIGNUM* dP = BN_new();
    BIGNUM* dQ = BN_new();
    BIGNUM* qInv = BN_new();
    BN_set_word(e, 65537);
    BN_mul(n, p, q, ctx);
    BN_sub(p1, p, BN_value_one());
    BN_sub(q1, q, BN_value_one());
    BN_mul(phi, p1, q1, ctx);
    BN_mod_inverse(d, e, phi, ctx);
    BN_mod(dP, d, p1, ctx);
    BN_mod(dQ, d, q1, ctx);
    BN_mod_inverse(qInv, q, p, ctx);

    R_RSA_PUBLIC_KEY pub{};
    R_RSA_PRIVATE_KEY priv{};
    pub.bits = priv.bits = 512;
    BN_bn2binpad(n, pub.modulus, sizeof pub.modulus);
    BN_bn2binpad(e, pub.exponent, sizeof pub.exponent);
    std::memcpy(priv.modulus, pub.modulus, sizeof priv.modulus);
    std::memcpy(priv.publicExponent, pub.exponent, sizeof priv.publicExponent);
    BN_bn2binpad(d, priv.exponent, sizeof priv.exponent);
    BN_bn2binpad(p, priv.prime[0], sizeof priv.prime[0]);
    BN_bn2binpad(q, priv.prime[1], sizeof priv.prime[1]);
    BN_bn2binpad(dP, priv.primeExponent[0], sizeof priv.primeExponent[0]);
    BN_bn2binpad(dQ, priv.primeExponent[1], sizeof priv.primeExponent[1]);
    BN_bn2binpad(qInv, priv.coefficient, sizeof priv.coefficient);
    for (BIGNUM* v : {p, q, e, n, p1, q1, phi, d, dP, dQ, qInv})
        BN_clear_free(v);
    BN_CTX_free(ctx);

    Type0Keys keys;
    std::memcpy(keys.pub.cbData, &pub, sizeof pub);
    std::memcpy(keys.priv.cbData, &priv, sizeof priv);
    return keys;
}

struct Sm2Keys {
    std::vector<unsigned char> pub;
    std::vector<unsigned char> priv;
};

// The blobs of the key d = (fixed number mod (n - 1)) + 1 on the curve of the SM2 index.
inline Sm2Keys makeSm2Keys(int nIndex)
{
    static const char kScalar[] = "5A1F0C3B9E8D7A6F4E2D1C0B9A8F7E6D5C4B3A29180706F5E4D3C2B1A0918273";
    EC_KEY* key = kiv_EC_KEY_new_by_curve_name(kiv::SM2_NIDS[nIndex]);
    const EC_GROUP* group = EC_KEY_get0_group(key);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* d = nullptr;
    BN_hex2bn(&d, kScalar);
    BIGNUM* limit = BN_dup(EC_GROUP_get0_order(group));
    BN_sub_word(limit, 1);
    BN_mod(d, d, limit, ctx);
    BN_add_word(d, 1);
    EC_POINT* point = EC_POINT_new(group);
    EC_POINT_mul(group, point, d, nullptr, nullptr, ctx);
    EC_KEY_set_private_key(key, d);
    EC_KEY_set_public_key(key, point);

    Sm2Keys keys;
    int privLen = 0, pubLen = 0;
    kiv_sm2_get_key_len(nIndex, &privLen, &pubLen);
    keys.pub.resize(static_cast<size_t>(pubLen));
    keys.priv.resize(static_cast<size_t>(privLen));
    if (kiv::kiv_ecc_store_publ_key(key, nIndex, keys.pub.data(), pubLen) != 0 ||
        kiv::kiv_ecc_store_priv_key(key, nIndex, keys.priv.data(), privLen) != 0)
        keys = Sm2Keys();
    EC_POINT_free(point);
    BN_clear_free(d);
    BN_free(limit);
    BN_CTX_free(ctx);
    EC_KEY_free(key);
    return keys;
}

} // namespace fuzz
