// The key-blob readers of the public-key types 1 to 4: number fields, points, RSA and elliptic-curve public and
// private blobs, with and without a curve set on the key beforehand, and the output sizes read off a blob's first
// byte. The input is a selector byte, then the blob (of exactly its length, so that a read past it is seen).
//
// What must hold: a reader stays within the length it is given; a blob a reader takes is in the form the writers
// produce, so writing the key again gives the same bytes (RSA keys, private scalars, number fields) or, for points
// kept in Jacobian coordinates, a blob of the same point.

#include "security/CurveRegistry.h"
#include "security/KeyBlob.h"
#include "security/PkiRsaEcc.h"
#include "security/smx/Sm2.h"
#include "security/smx/kiv_sm2.h"

#include "CoreFuzz.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

using namespace kiv;

namespace {

struct Free {
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
    void operator()(EC_KEY* p) const { EC_KEY_free(p); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(RSA* p) const { RSA_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// The curves of both index tables, made once: the elliptic-curve types' and SM2's.
std::vector<Owned<EC_GROUP>> g_groups;

using Bytes = std::vector<unsigned char>;

int fieldSize(const BIGNUM* number)
{
    return 2 + 4 * ((BN_num_bits(number) + 31) / 32);
}

// The blob's first n bytes are exactly what the writer wrote.
void sameAsWritten(const Bytes& blob, const Bytes& written, int n)
{
    FUZZ_CHECK(n >= 1 && static_cast<size_t>(n) <= blob.size() && static_cast<size_t>(n) <= written.size());
    FUZZ_CHECK(memcmp(blob.data(), written.data(), static_cast<size_t>(n)) == 0);
}

void rsaBlobs(const Bytes& blob, bool bPrivate)
{
    Owned<RSA> rsa(RSA_new());
    int bits = -1;
    const int rc = bPrivate ? kiv_rsa_lode_priv_key(rsa.get(), &bits, blob.data(), static_cast<int>(blob.size()))
                            : kiv_rsa_lode_pub_key(rsa.get(), &bits, blob.data(), static_cast<int>(blob.size()));
    if (rc != 0)
        return;
    FUZZ_CHECK(bits == kiv_rsa_bits_table[blob[0]]);
    const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr, *p = nullptr, *q = nullptr;
    const BIGNUM *dmp1 = nullptr, *dmq1 = nullptr, *iqmp = nullptr;
    RSA_get0_key(rsa.get(), &n, &e, &d);
    int length = 1 + fieldSize(n) + fieldSize(e);
    if (bPrivate) {
        RSA_get0_factors(rsa.get(), &p, &q);
        RSA_get0_crt_params(rsa.get(), &dmp1, &dmq1, &iqmp);
        for (const BIGNUM* v : {d, p, q, dmp1, dmq1, iqmp})
            length += fieldSize(v);
    }
    Bytes written(blob.size());
    const int stored = bPrivate ? kiv_rsa_store_priv_key(rsa.get(), blob[0], written.data(),
                                                         static_cast<int>(written.size()))
                                : kiv_rsa_store_publ_key(rsa.get(), blob[0], written.data(),
                                                         static_cast<int>(written.size()));
    FUZZ_CHECK(stored == 0);
    sameAsWritten(blob, written, length);
}

using EccReader = int (*)(EC_KEY*, int*, const unsigned char*, int);

// A key read from the blob, on the curve given or (none given) the one the blob's index names; null when refused.
Owned<EC_KEY> readEcc(const Bytes& blob, const EC_GROUP* pGroup, EccReader read, int& nValue)
{
    Owned<EC_KEY> key(EC_KEY_new());
    if (pGroup)
        FUZZ_CHECK(EC_KEY_set_group(key.get(), pGroup) == 1);
    if (read(key.get(), &nValue, blob.data(), static_cast<int>(blob.size())) != 0)
        key.reset();
    return key;
}

// The public key read from a blob, written again, reads as the same point.
void eccPublic(const Bytes& blob, const EC_GROUP* pGroup, bool bBits)
{
    int value = -1;
    const Owned<EC_KEY> key = readEcc(blob, pGroup, bBits ? kiv_ecc_lode_bits_and_pub_key : kiv_ecc_lode_pub_key,
                                      value);
    if (!key)
        return;
    const EC_GROUP* group = EC_KEY_get0_group(key.get());
    const EC_POINT* point = EC_KEY_get0_public_key(key.get());
    FUZZ_CHECK(group && point);
    Owned<BN_CTX> ctx(BN_CTX_new());
    FUZZ_CHECK(EC_POINT_is_on_curve(group, point, ctx.get()) == 1 && !EC_POINT_is_at_infinity(group, point));
    const int index = blob[0] & 0x7F;
    if (bBits)
        FUZZ_CHECK(index <= 4 && value == kiv_ecc_bits_table[index]);
    else
        FUZZ_CHECK(value == index);

    Bytes written(1024);
    FUZZ_CHECK(kiv_ecc_store_publ_key(key.get(), index, written.data(), static_cast<int>(written.size())) == 0);
    Owned<EC_KEY> back(EC_KEY_new());
    FUZZ_CHECK(EC_KEY_set_group(back.get(), group) == 1);
    int ignored = 0;
    FUZZ_CHECK(kiv_ecc_lode_pub_key(back.get(), &ignored, written.data(), static_cast<int>(written.size())) == 0);
    FUZZ_CHECK(EC_POINT_cmp(group, point, EC_KEY_get0_public_key(back.get()), ctx.get()) == 0);
}

void eccPrivate(const Bytes& blob, const EC_GROUP* pGroup, bool bBits)
{
    int value = -1;
    const Owned<EC_KEY> key =
        readEcc(blob, pGroup, bBits ? kiv_ecc_lode_bits_and_priv_key : kiv_ecc_lode_priv_key, value);
    if (!key)
        return;
    const BIGNUM* d = EC_KEY_get0_private_key(key.get());
    FUZZ_CHECK(d && !BN_is_zero(d) && BN_cmp(d, EC_GROUP_get0_order(EC_KEY_get0_group(key.get()))) < 0);
    if (bBits)
        FUZZ_CHECK(blob[0] <= 4 && value == kiv_ecc_bits_table[blob[0]]);
    else
        FUZZ_CHECK(value == blob[0]);
    Bytes written(blob.size());
    FUZZ_CHECK(kiv_ecc_store_priv_key(key.get(), blob[0], written.data(), static_cast<int>(written.size())) == 0);
    FUZZ_CHECK(written[0] == (blob[0] & 0x7F));
    written[0] = blob[0];
    sameAsWritten(blob, written, 1 + fieldSize(d));
}

void numberField(const Bytes& blob)
{
    Owned<BIGNUM> number(BN_new());
    int read = 0;
    if (kiv_ecc_load_bignum(number.get(), &read, blob.data(), static_cast<int>(blob.size())) != 0)
        return;
    FUZZ_CHECK(read == fieldSize(number.get()));
    Bytes written(blob.size());
    int n = 0;
    FUZZ_CHECK(kiv_ecc_store_bignum(written.data(), &n, static_cast<int>(written.size()), number.get()) == 0);
    FUZZ_CHECK(n == read);
    sameAsWritten(blob, written, n);
}

void point(const Bytes& blob, const EC_GROUP* pGroup, bool bCheck)
{
    Owned<EC_POINT> p(EC_POINT_new(pGroup));
    Owned<BN_CTX> ctx(BN_CTX_new());
    int read = 0;
    if (kiv_ecc_load_point(pGroup, p.get(), blob.data(), static_cast<int>(blob.size()), &read, bCheck, ctx.get()) != 0)
        return;
    FUZZ_CHECK(read >= 6 && static_cast<size_t>(read) <= blob.size());
    if (!bCheck)
        return;
    Bytes written(1024);
    int n = 0;
    FUZZ_CHECK(kiv_ecc_store_point(pGroup, p.get(), written.data(), static_cast<int>(written.size()), &n,
                                   ctx.get()) == 0);
    Owned<EC_POINT> back(EC_POINT_new(pGroup));
    FUZZ_CHECK(kiv_ecc_load_point(pGroup, back.get(), written.data(), n, &read, true, ctx.get()) == 0 && read == n);
    FUZZ_CHECK(EC_POINT_cmp(pGroup, p.get(), back.get(), ctx.get()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (int i = 0; i < 5; ++i)
        g_groups.emplace_back(EC_GROUP_new_by_curve_name(kiv_ecc_curve_table[i]));
    for (int i = 0; i < 5; ++i)
        g_groups.emplace_back(kiv_EC_GROUP_new_by_curve_name(SM2_NIDS[i]));
    for (const auto& group : g_groups)
        if (!group)
            std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const unsigned selector = in.byte();
    const Bytes blob(in.rest(), in.rest() + in.restSize());
    if (blob.empty())
        return 0;
    // With a curve of either table set on the key, or none (the reader then takes the blob's index).
    const unsigned choice = selector >> 4;
    const EC_GROUP* group = choice < g_groups.size() ? g_groups[choice].get() : nullptr;
    switch (selector % 9) {
    case 0:
        rsaBlobs(blob, false);
        break;
    case 1:
        rsaBlobs(blob, true);
        break;
    case 2:
    case 3:
        eccPublic(blob, group, selector % 9 == 3);
        break;
    case 4:
    case 5:
        eccPrivate(blob, group, selector % 9 == 5);
        break;
    case 6:
        numberField(blob);
        break;
    case 7:
        point(blob, g_groups[choice % g_groups.size()].get(), choice < g_groups.size());
        break;
    default: {
        int length = 0;
        const int nInLen = static_cast<int>(size);
        kiv_rsa_get_enc_len(blob.data(), &length, nInLen);
        kiv_ecc_get_enc_len(blob.data(), &length, nInLen);
        kiv_sm2_get_enc_len(blob.data(), &length, nInLen);
        int privLen = 0, pubLen = 0;
        FUZZ_CHECK(kiv_sm2_get_key_len(blob[0] % 8, &privLen, &pubLen) == (blob[0] % 8 <= 4 ? 0 : 1));
        break;
    }
    }
    return 0;
}
