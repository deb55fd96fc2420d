/*
 * Implements SM2 encryption, signatures and a two-step key agreement on OpenSSL's curve
 * arithmetic, with SM3 as the hash. The caller supplies the group and a BN_CTX; the group's curve
 * number fixes the coordinate width c on which the byte formats rest. Encryption and decryption
 * share the key derivation and the layout 04, x, y, masked message, hash. In the key agreement,
 * Step1 leaves a secret scalar in the stub and public values to exchange, and Step2 needs both
 * that scalar and the other side's values. Points from outside pass validPoint before they are
 * used.
 */
#include "security/smx/Sm2.h"

#include "rorezavo/clibdebug.h"
#include "security/CurveRegistry.h"
#include "security/PkiRandom.h"
#include "security/smx/Sm3.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kiv {

// The position in this table is the index that SM2_IndexOfGroup returns and that selects the entry
// of kFieldBits, so both tables must keep the same order.
const int SM2_NIDS[5] = {KIV_NID_wapip192v1, KIV_NID_sm2p256v1, KIV_NID_sm2p256v2, KIV_NID_sm2f2m193v1,
                         KIV_NID_sm2f2m257v2};

namespace {

// Coordinate widths round up to whole bytes: 193 bits take 25 bytes and 257 take 33.
constexpr int kFieldBits[5] = {192, 256, 256, 193, 257};

// Clears the number before freeing it, so scalars and shared coordinates held in a Bn are erased
// on every way out of a function.
struct BnFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;

int indexOfCurve(int nCurve)
{
    for (int i = 0; i < 5; ++i) {
        if (SM2_NIDS[i] == nCurve) {
            return i;
        }
    }
    return -1;
}

int coordinateBytes(const EC_GROUP* group)
{
    const int index = SM2_IndexOfGroup(group);
    return index < 0 ? -1 : (kFieldBits[index] + 7) / 8;
}

void wipe(std::vector<unsigned char>& v)
{
    // Unlike a plain memset just before release, this call is not removed by the optimiser.
    OPENSSL_cleanse(v.data(), v.size());
}

// A point from a peer or a ciphertext: not at infinity, on the curve and in the generator's subgroup.
bool validPoint(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx)
{
    if (EC_POINT_is_at_infinity(group, point) || EC_POINT_is_on_curve(group, point, ctx) != 1) {
        return false;
    }
    // With a cofactor of 1 the curve has no points outside the generator's subgroup, so the costly
    // multiplication below can be skipped.
    const BIGNUM* cofactor = EC_GROUP_get0_cofactor(group);
    if (cofactor == nullptr || BN_is_one(cofactor)) {
        return true;
    }
    // A point belongs to the subgroup when the order times the point is infinity. Without this, a
    // point of small order could reveal a private scalar modulo that small order.
    Point t(EC_POINT_new(group));
    return t && EC_POINT_mul(group, t.get(), nullptr, point, EC_GROUP_get0_order(group), ctx) &&
           EC_POINT_is_at_infinity(group, t.get());
}

// A scalar uniform in 1 to n - 1.
bool randomScalar(BIGNUM* k, const BIGNUM* order)
{
    EnsureRandSeeded();
    do {
        // The range is 0 to order - 1, so only zero has to be drawn again.
        if (!BN_rand_range(k, order)) {
            return false;
        }
    } while (BN_is_zero(k));
    return true;
}

bool affine(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x, BIGNUM* y, BN_CTX* ctx)
{
    return EC_POINT_get_affine_coordinates(group, point, x, y, ctx) == 1;
}

bool put(const BIGNUM* v, unsigned char* out, int c)
{
    // Pads with zeros on the left up to c bytes, so a coordinate with leading zeros keeps its
    // place in the format. A number too large for c bytes fails.
    return BN_bn2binpad(v, out, c) == c;
}

// Hashes the parts as if they were one joined buffer. Empty parts are skipped, so their pointer
// may be null.
void sm3(const std::vector<std::pair<const unsigned char*, size_t>>& parts, unsigned char out[32])
{
    tagSM3CONTEXT ctx;
    SM3_Init(&ctx);
    for (const auto& [p, n] : parts) {
        if (n > 0) {
            SM3_Update(&ctx, p, static_cast<unsigned int>(n));
        }
    }
    SM3_Final_byte(&ctx, out);
}

bool allZero(const unsigned char* p, size_t n)
{
    // Collects the bytes without an early exit, so the time does not show where the first non-zero
    // byte of a key stream lies.
    unsigned char acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc |= p[i];
    }
    return acc == 0;
}

// Reads the digest as a big-endian number that may exceed the group order; the modular additions
// of the callers reduce it. Only the message bytes are hashed, so a caller who wants an identity
// hash in front must pass it as part of the message.
Bn hashToNumber(const unsigned char* msg, int len)
{
    unsigned char e[HASH_BYTE_LENGTH];
    sm3({{msg, static_cast<size_t>(len)}}, e);
    return Bn(BN_bin2bn(e, HASH_BYTE_LENGTH, nullptr));
}

} // namespace

tagKIV_SM2_PUBKEY::~tagKIV_SM2_PUBKEY()
{
    EC_POINT_free(P);
    BN_free(x);
    BN_free(y);
}

bool tagKIV_SM2_PUBKEY::Set(const EC_GROUP* pGroup, const EC_POINT* pPoint, BN_CTX* ctx)
{
    if (pGroup == nullptr || pPoint == nullptr || EC_POINT_is_at_infinity(pGroup, pPoint)) {
        return false;
    }
    // The old point is freed before the copy is made, so pPoint must not be the P of this same
    // object.
    EC_POINT_free(P);
    P = EC_POINT_dup(pPoint, pGroup);
    if (x == nullptr) {
        x = BN_new();
    }
    if (y == nullptr) {
        y = BN_new();
    }
    // A failure here can come after P has been replaced, so the object should be used only after
    // true.
    return P != nullptr && x != nullptr && y != nullptr && affine(pGroup, P, x, y, ctx);
}

tagKIV_SM2_PRIVKEY::~tagKIV_SM2_PRIVKEY()
{
    BN_clear_free(d);
}

tagKIV_SM2_SIGN::~tagKIV_SM2_SIGN()
{
    BN_free(r);
    BN_free(s);
}

SM2_DH_STUB::~SM2_DH_STUB()
{
    // The scalar is as sensitive as a private key while the agreement runs, so it is cleared and
    // not merely freed.
    BN_clear_free(r);
}

int SM2_PointBitLength(int nCurve)
{
    const int index = indexOfCurve(nCurve);
    return index < 0 ? -1 : kFieldBits[index];
}

int SM2_PointByteLength(int nCurve)
{
    const int index = indexOfCurve(nCurve);
    return index < 0 ? -1 : (kFieldBits[index] + 7) / 8;
}

int SM2_IndexOfGroup(const EC_GROUP* pGroup)
{
    return indexOfCurve(kiv_EC_GROUP_get_curve_number(pGroup));
}

int SM2_CalcCipherLen(int nCurve, int nClearLen)
{
    const int c = SM2_PointByteLength(nCurve);
    // On a 256-bit curve c is 32, so 10 bytes of message need 10 + 1 + 64 + 32 = 107 bytes.
    return c < 0 ? -1 : nClearLen + 1 + 2 * c + HASH_BYTE_LENGTH;
}

int SM2_CalcClearLen(int nCurve, int nCipherLen)
{
    const int c = SM2_PointByteLength(nCurve);
    // For an unknown curve c is -1 and this sum means nothing; the test of c below discards it.
    const int overhead = 1 + 2 * c + HASH_BYTE_LENGTH;
    return c < 0 || nCipherLen < overhead ? -1 : nCipherLen - overhead;
}

unsigned char* SM2_KDF(const unsigned char* lpZ, int nZLen, int nKeyBits, unsigned char* lpOut, int nOutSize)
{
    // Output comes in whole hash blocks of 256 bits: 300 bits make 2 groups and need 64 bytes of
    // room, even though the caller uses only the first 38.
    const int groups = nKeyBits <= 0 ? 0 : (nKeyBits + 255) / 256;
    if (static_cast<size_t>(groups * HASH_BYTE_LENGTH) > static_cast<size_t>(nOutSize < 0 ? 0 : nOutSize)) {
        // With too small a buffer the call is reported and nothing is written.
        clibReportVerify("security/smx/sm2/sm2", 160, "(size_t)(group_number * HASH_BYTE_LENGTH) <= kdftmplen");
        return lpOut;
    }
    // Block ct is the hash of Z followed by ct as four big-endian bytes. The count starts at 1,
    // and both sides must use the same form to get the same stream.
    for (int ct = 1; ct <= groups; ++ct) {
        const unsigned char counter[4] = {static_cast<unsigned char>(ct >> 24), static_cast<unsigned char>(ct >> 16),
                                          static_cast<unsigned char>(ct >> 8), static_cast<unsigned char>(ct)};
        sm3({{lpZ, static_cast<size_t>(nZLen)}, {counter, 4}}, lpOut + (ct - 1) * HASH_BYTE_LENGTH);
    }
    return lpOut;
}

int SM2_Encrypt(BN_CTX* ctx, const EC_GROUP* pGroup, const tagKIV_SM2_PUBKEY* pPubKey, const unsigned char* lpMsg,
                int nMsgLen, unsigned char* lpOut, int nCapacity)
{
    if (ctx == nullptr || pGroup == nullptr || pPubKey == nullptr || pPubKey->P == nullptr || nMsgLen < 0 ||
        (lpMsg == nullptr && nMsgLen != 0) || lpOut == nullptr) {
        return -1;
    }
    const int c = coordinateBytes(pGroup);
    if (c < 0 || nCapacity < nMsgLen + 1 + 2 * c + HASH_BYTE_LENGTH || !validPoint(pGroup, pPubKey->P, ctx)) {
        return -1;
    }
    const size_t m = static_cast<size_t>(nMsgLen);
    // The ciphertext is put together here and copied out last, so lpOut is untouched on failure
    // and may overlap lpMsg.
    std::vector<unsigned char> out(1 + 2 * static_cast<size_t>(c) + m + HASH_BYTE_LENGTH);
    std::vector<unsigned char> xy(2 * static_cast<size_t>(c));
    // Rounded up to whole hash blocks, because SM2_KDF writes nothing smaller.
    std::vector<unsigned char> t((m + HASH_BYTE_LENGTH - 1) / HASH_BYTE_LENGTH * HASH_BYTE_LENGTH);
    Bn k(BN_new()), x(BN_new()), y(BN_new());
    Point c1(EC_POINT_new(pGroup)), kp(EC_POINT_new(pGroup));
    if (!k || !x || !y || !c1 || !kp) {
        return -1;
    }
    // A key stream of zeros would leave the message in clear: draw k again, as the standard asks.
    do {
        // x and y serve twice: first for k * G, which goes into the ciphertext, then for k * P,
        // which only feeds the key derivation and the hash.
        if (!randomScalar(k.get(), EC_GROUP_get0_order(pGroup)) ||
            !EC_POINT_mul(pGroup, c1.get(), k.get(), nullptr, nullptr, ctx) ||
            !affine(pGroup, c1.get(), x.get(), y.get(), ctx)) {
            return -1;
        }
        out[0] = 0x04;
        if (!put(x.get(), &out[1], c) || !put(y.get(), &out[1 + static_cast<size_t>(c)], c) ||
            !EC_POINT_mul(pGroup, kp.get(), nullptr, pPubKey->P, k.get(), ctx) ||
            !affine(pGroup, kp.get(), x.get(), y.get(), ctx) || !put(x.get(), xy.data(), c) ||
            !put(y.get(), xy.data() + c, c)) {
            return -1;
        }
        SM2_KDF(xy.data(), 2 * c, 8 * nMsgLen, t.data(), static_cast<int>(t.size()));
    } while (m > 0 && allZero(t.data(), m));
    unsigned char* c2 = &out[1 + 2 * static_cast<size_t>(c)];
    for (size_t i = 0; i < m; ++i) {
        c2[i] = lpMsg[i] ^ t[i];
    }
    // The hash covers x, the message and y of the shared point, so the receiver can detect both a
    // changed ciphertext and a wrong key. It stands after the masked message.
    sm3({{xy.data(), static_cast<size_t>(c)}, {lpMsg, m}, {xy.data() + c, static_cast<size_t>(c)}}, c2 + m);
    std::memcpy(lpOut, out.data(), out.size());
    wipe(xy);
    wipe(t);
    return static_cast<int>(out.size());
}

int SM2_Decrypt(BN_CTX* ctx, const EC_GROUP* pGroup, const tagKIV_SM2_PRIVKEY* pPrivKey, const unsigned char* lpCipher,
                int nCipherLen, unsigned char* lpOut, int nCapacity)
{
    if (ctx == nullptr || pGroup == nullptr || pPrivKey == nullptr || pPrivKey->d == nullptr || lpCipher == nullptr) {
        return -1;
    }
    const int c = coordinateBytes(pGroup);
    const int overhead = 1 + 2 * c + HASH_BYTE_LENGTH;
    // Only the uncompressed point form, marked 04, is accepted. The test of c comes first, since
    // an unknown curve makes overhead meaningless.
    if (c < 0 || nCipherLen < overhead || nCipherLen - overhead > nCapacity || lpCipher[0] != 0x04 ||
        (lpOut == nullptr && nCipherLen > overhead)) {
        return -1;
    }
    const size_t m = static_cast<size_t>(nCipherLen - overhead);
    Bn x(BN_bin2bn(lpCipher + 1, c, nullptr)), y(BN_bin2bn(lpCipher + 1 + c, c, nullptr));
    Point c1(EC_POINT_new(pGroup)), s(EC_POINT_new(pGroup));
    // The private key multiplies the point only after validPoint has accepted it. The result d *
    // (k * G) equals the k * P of the sender, and x and y are overwritten with its coordinates.
    if (!x || !y || !c1 || !s || !EC_POINT_set_affine_coordinates(pGroup, c1.get(), x.get(), y.get(), ctx) ||
        !validPoint(pGroup, c1.get(), ctx) || !EC_POINT_mul(pGroup, s.get(), nullptr, c1.get(), pPrivKey->d, ctx) ||
        !affine(pGroup, s.get(), x.get(), y.get(), ctx)) {
        return -1;
    }
    std::vector<unsigned char> xy(2 * static_cast<size_t>(c));
    std::vector<unsigned char> t((m + HASH_BYTE_LENGTH - 1) / HASH_BYTE_LENGTH * HASH_BYTE_LENGTH);
    // The message is unmasked here and reaches lpOut only once the hash matches, so a rejected
    // ciphertext leaves the output untouched.
    std::vector<unsigned char> plain(m);
    if (!put(x.get(), xy.data(), c) || !put(y.get(), xy.data() + c, c)) {
        return -1;
    }
    SM2_KDF(xy.data(), 2 * c, 8 * static_cast<int>(m), t.data(), static_cast<int>(t.size()));
    int result = -1;
    // SM2_Encrypt never sends a message under an all-zero stream, so such a ciphertext is refused.
    // An empty message has no stream to test.
    if (m == 0 || !allZero(t.data(), m)) {
        const unsigned char* c2 = lpCipher + 1 + 2 * c;
        for (size_t i = 0; i < m; ++i) {
            plain[i] = c2[i] ^ t[i];
        }
        unsigned char u[HASH_BYTE_LENGTH];
        sm3({{xy.data(), static_cast<size_t>(c)}, {plain.data(), m}, {xy.data() + c, static_cast<size_t>(c)}}, u);
        // The comparison takes the same time wherever the first difference lies.
        if (CRYPTO_memcmp(u, c2 + m, HASH_BYTE_LENGTH) == 0) {
            // For an empty message lpOut may be null, and memcpy must not be given a null pointer
            // even for zero bytes.
            if (m > 0) {
                std::memcpy(lpOut, plain.data(), m);
            }
            result = static_cast<int>(m);
        }
    }
    wipe(xy);
    wipe(t);
    wipe(plain);
    return result;
}

bool SM2_Sign(BN_CTX* ctx, const EC_GROUP* pGroup, const tagKIV_SM2_PRIVKEY* pPrivKey, const unsigned char* lpMsg,
              int nMsgLen, tagKIV_SM2_SIGN* pSign)
{
    if (ctx == nullptr || pGroup == nullptr || pPrivKey == nullptr || pPrivKey->d == nullptr || pSign == nullptr ||
        nMsgLen < 0 || (lpMsg == nullptr && nMsgLen != 0)) {
        return false;
    }
    const BIGNUM* n = EC_GROUP_get0_order(pGroup);
    Bn e = hashToNumber(lpMsg, nMsgLen);
    Bn k(BN_new()), x1(BN_new()), r(BN_new()), s(BN_new()), t(BN_new()), inv(BN_new());
    Point kg(EC_POINT_new(pGroup));
    if (!e || !k || !x1 || !r || !s || !t || !inv || !kg) {
        return false;
    }
    // inv = (1 + d)^-1 mod n
    if (!BN_copy(t.get(), pPrivKey->d) || !BN_add_word(t.get(), 1) ||
        BN_mod_inverse(inv.get(), t.get(), n, ctx) == nullptr) {
        // This is also the way out for d = n - 1, where 1 + d is 0 modulo n and has no inverse.
        return false;
    }
    // Each round draws a fresh k and computes r = (e + x1) mod n from the x coordinate of k * G.
    // The inverse above depends only on d and is therefore computed once.
    for (;;) {
        if (!randomScalar(k.get(), n) || !EC_POINT_mul(pGroup, kg.get(), k.get(), nullptr, nullptr, ctx) ||
            !affine(pGroup, kg.get(), x1.get(), nullptr, ctx) || !BN_mod_add(r.get(), e.get(), x1.get(), n, ctx)) {
            return false;
        }
        // r = 0 or r + k = n would give away d; draw again.
        if (BN_is_zero(r.get()) || !BN_add(t.get(), r.get(), k.get())) {
            continue;
        }
        // r and k both lie in 1 to n - 1, so their sum is below 2n and is 0 modulo n only when it
        // equals n.
        if (BN_cmp(t.get(), n) == 0) {
            continue;
        }
        // s = (1 + d)^-1 (k - r d) mod n
        if (!BN_mod_mul(t.get(), r.get(), pPrivKey->d, n, ctx) || !BN_mod_sub(t.get(), k.get(), t.get(), n, ctx) ||
            !BN_mod_mul(s.get(), inv.get(), t.get(), n, ctx)) {
            return false;
        }
        // s = 0 would mean k = r d mod n, and SM2_Verify rejects it, so another k is drawn.
        if (!BN_is_zero(s.get())) {
            break;
        }
    }
    // The old values are freed only now, so a failed call keeps the previous signature. Ownership
    // of r and s passes to pSign.
    BN_free(pSign->r);
    BN_free(pSign->s);
    pSign->r = r.release();
    pSign->s = s.release();
    return true;
}

bool SM2_Verify(BN_CTX* ctx, const EC_GROUP* pGroup, const tagKIV_SM2_PUBKEY* pPubKey, const unsigned char* lpMsg,
                int nMsgLen, const tagKIV_SM2_SIGN* pSign)
{
    if (ctx == nullptr || pGroup == nullptr || pPubKey == nullptr || pPubKey->P == nullptr || pSign == nullptr ||
        pSign->r == nullptr || pSign->s == nullptr || nMsgLen < 0 || (lpMsg == nullptr && nMsgLen != 0)) {
        return false;
    }
    const BIGNUM* n = EC_GROUP_get0_order(pGroup);
    // r and s must lie in 1 to n - 1.
    for (const BIGNUM* v : {pSign->r, pSign->s}) {
        if (BN_is_zero(v) || BN_is_negative(v) || BN_cmp(v, n) >= 0) {
            return false;
        }
    }
    Bn e = hashToNumber(lpMsg, nMsgLen);
    Bn t(BN_new()), x1(BN_new()), rr(BN_new());
    Point pt(EC_POINT_new(pGroup));
    // Computes s * G + t * P with t = r + s mod n. From s (1 + d) = k - r d follows s + (r + s) d
    // = k, so a genuine signature leads back to k * G. With t = 0 the public key would drop out of
    // the sum, so that case is refused.
    if (!e || !t || !x1 || !rr || !pt || !validPoint(pGroup, pPubKey->P, ctx) ||
        !BN_mod_add(t.get(), pSign->r, pSign->s, n, ctx) || BN_is_zero(t.get()) ||
        !EC_POINT_mul(pGroup, pt.get(), pSign->s, pPubKey->P, t.get(), ctx) ||
        EC_POINT_is_at_infinity(pGroup, pt.get()) || !affine(pGroup, pt.get(), x1.get(), nullptr, ctx) ||
        !BN_mod_add(rr.get(), e.get(), x1.get(), n, ctx)) {
        return false;
    }
    // The signer formed r as e + x1 mod n, so the same sum must come out here.
    return BN_cmp(rr.get(), pSign->r) == 0;
}

namespace {

// x' = 2^127 + (x mod 2^127), on every curve.
bool xBar(BIGNUM* out, const unsigned char* x, int c)
{
    // BN_mask_bits returns 0 for a number that is already too short to cut, which is no failure
    // here. Bit 127 is set afterwards, so the result always has 128 bits.
    return BN_bin2bn(x, c, out) != nullptr && BN_mask_bits(out, 127) >= 0 && BN_set_bit(out, 127);
}

bool pointFrom(const EC_GROUP* group, EC_POINT* point, const unsigned char* x, const unsigned char* y, int c,
               BN_CTX* ctx)
{
    // Leading zeros in the fixed-width bytes do no harm; the coordinates are accepted only if they
    // form a proper point of the group.
    Bn bx(BN_bin2bn(x, c, nullptr)), by(BN_bin2bn(y, c, nullptr));
    return bx && by && EC_POINT_set_affine_coordinates(group, point, bx.get(), by.get(), ctx) &&
           validPoint(group, point, ctx);
}

} // namespace

int SM2_DH_Step1(BN_CTX* ctx, const EC_GROUP* pGroup, const SM2_DH_ARG* pArg, const tagKIV_SM2_PUBKEY* pOwnPub,
                 SM2_DH_STUB* pStub, SM2_DH_RS1* pRS1)
{
    if (ctx == nullptr || pGroup == nullptr || pArg == nullptr || pOwnPub == nullptr || pOwnPub->x == nullptr ||
        pOwnPub->y == nullptr || pStub == nullptr || pRS1 == nullptr || pArg->nIDLen < 0 || pArg->nIDLen > 8191 ||
        (pArg->lpID == nullptr && pArg->nIDLen != 0)) {
        return 0;
    }
    const int c = coordinateBytes(pGroup);
    if (c < 0) {
        return 0;
    }
    // Clears the whole structure, so on the shorter curves the bytes behind each coordinate are
    // zero rather than left over.
    std::memset(pRS1, 0, sizeof *pRS1);
    Bn r(BN_new()), x(BN_new()), y(BN_new()), p(BN_new()), a(BN_new()), b(BN_new());
    Point R(EC_POINT_new(pGroup));
    // The order matters because x and y are reused: they hold the fresh point R = r * G until it
    // is stored in pRS1, and then the generator for the hash below.
    if (!r || !x || !y || !p || !a || !b || !R || !put(pOwnPub->x, pRS1->Px, c) || !put(pOwnPub->y, pRS1->Py, c) ||
        !randomScalar(r.get(), EC_GROUP_get0_order(pGroup)) ||
        !EC_POINT_mul(pGroup, R.get(), r.get(), nullptr, nullptr, ctx) || !affine(pGroup, R.get(), x.get(), y.get(), ctx) ||
        !put(x.get(), pRS1->Rx, c) || !put(y.get(), pRS1->Ry, c) ||
        !EC_GROUP_get_curve(pGroup, p.get(), a.get(), b.get(), ctx) ||
        !affine(pGroup, EC_GROUP_get0_generator(pGroup), x.get(), y.get(), ctx)) {
        return 0;
    }
    // The curve part of the identity hash is a, b and the generator's x and y, each c bytes wide.
    std::vector<unsigned char> curve(4 * static_cast<size_t>(c));
    if (!put(a.get(), &curve[0], c) || !put(b.get(), &curve[static_cast<size_t>(c)], c) ||
        !put(x.get(), &curve[2 * static_cast<size_t>(c)], c) || !put(y.get(), &curve[3 * static_cast<size_t>(c)], c)) {
        return 0;
    }
    // The length in bits must fit the two bytes of entl: the largest id, 8191 bytes, gives 65528,
    // while 8192 would give 65536 and wrap to 0.
    const unsigned int bits = 8U * static_cast<unsigned int>(pArg->nIDLen);
    const unsigned char entl[2] = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    // Z binds the id, the curve and the public key together. Both parties use it in Step2, so a
    // difference in any of these leads to different keys.
    sm3({{entl, 2},
         {pArg->lpID, static_cast<size_t>(pArg->nIDLen)},
         {curve.data(), curve.size()},
         {pRS1->Px, static_cast<size_t>(c)},
         {pRS1->Py, static_cast<size_t>(c)}},
        pRS1->Z);
    // The stub changes only after everything else has succeeded, and a scalar from an earlier run
    // is cleared. This r belongs to the R in pRS1, so the two must go into Step2 together.
    BN_clear_free(pStub->r);
    pStub->r = r.release();
    return 1;
}

// Both parties reach the same V = h (dA + x'A rA)(dB + x'B rB) G, where x' is the shortened x of
// each R: each side uses its own secrets for one factor and the other's public points for the
// other. The shared key and two confirmation hashes are then derived from V. The two sides must
// pass opposite values of bInitiator, which orders the hashed data and selects the tags.
int SM2_DH_Step2(BN_CTX* ctx, const EC_GROUP* pGroup, const SM2_DH_ARG* pArg, const tagKIV_SM2_PRIVKEY* pOwnPriv,
                 const SM2_DH_STUB* pOwnStub, const SM2_DH_RS1* pOwnRS1, int bInitiator, const SM2_DH_RS1* pOtherRS1,
                 SM2_DH_RS2* pRS2)
{
    if (ctx == nullptr || pGroup == nullptr || pArg == nullptr || pOwnPriv == nullptr || pOwnPriv->d == nullptr ||
        pOwnStub == nullptr || pOwnStub->r == nullptr || pOwnRS1 == nullptr || pOtherRS1 == nullptr ||
        pRS2 == nullptr || pArg->nKeyBits < 8 || pArg->nKeyBits > 2048 || pArg->nKeyBits % 8 != 0) {
        return 0;
    }
    const int c = coordinateBytes(pGroup);
    if (c < 0) {
        return 0;
    }
    const BIGNUM* n = EC_GROUP_get0_order(pGroup);
    Bn xOwn(BN_new()), xOther(BN_new()), t(BN_new()), h(BN_new()), xv(BN_new()), yv(BN_new());
    Point pOther(EC_POINT_new(pGroup)), rOther(EC_POINT_new(pGroup)), v(EC_POINT_new(pGroup));
    // The other party's points come from outside: both must be proper points of the group.
    if (!xOwn || !xOther || !t || !h || !xv || !yv || !pOther || !rOther || !v ||
        !pointFrom(pGroup, pOther.get(), pOtherRS1->Px, pOtherRS1->Py, c, ctx) ||
        !pointFrom(pGroup, rOther.get(), pOtherRS1->Rx, pOtherRS1->Ry, c, ctx) ||
        !xBar(xOwn.get(), pOwnRS1->Rx, c) || !xBar(xOther.get(), pOtherRS1->Rx, c) ||
        !BN_copy(h.get(), EC_GROUP_get0_cofactor(pGroup))) {
        return 0;
    }
    // t = h * ((d + x'(own R) * r) mod n); V = t * (P_other + x'(other R) * R_other)
    if (!BN_mod_mul(t.get(), xOwn.get(), pOwnStub->r, n, ctx) || !BN_mod_add(t.get(), t.get(), pOwnPriv->d, n, ctx) ||
        !BN_mul(t.get(), t.get(), h.get(), ctx) ||
        !EC_POINT_mul(pGroup, v.get(), nullptr, rOther.get(), xOther.get(), ctx) ||
        !EC_POINT_add(pGroup, v.get(), v.get(), pOther.get(), ctx) ||
        !EC_POINT_mul(pGroup, v.get(), nullptr, v.get(), t.get(), ctx) || EC_POINT_is_at_infinity(pGroup, v.get()) ||
        !affine(pGroup, v.get(), xv.get(), yv.get(), ctx)) {
        // V at infinity ends here too, since it has no coordinates to derive a key from.
        return 0;
    }
    const size_t cs = static_cast<size_t>(c);
    std::vector<unsigned char> vx(cs), vy(cs);
    if (!put(xv.get(), vx.data(), c) || !put(yv.get(), vy.data(), c)) {
        return 0;
    }
    // a is the initiator and b the responder, whichever side is running, so that both hash the
    // same bytes in the same order.
    const SM2_DH_RS1* a = bInitiator ? pOwnRS1 : pOtherRS1;
    const SM2_DH_RS1* b = bInitiator ? pOtherRS1 : pOwnRS1;

    // Input of the key derivation: x and y of V, then the identity hashes of initiator and
    // responder.
    std::vector<unsigned char> z;
    z.insert(z.end(), vx.begin(), vx.end());
    z.insert(z.end(), vy.begin(), vy.end());
    z.insert(z.end(), a->Z, a->Z + HASH_BYTE_LENGTH);
    z.insert(z.end(), b->Z, b->Z + HASH_BYTE_LENGTH);
    std::memset(pRS2->ShareKey, 0, sizeof pRS2->ShareKey);
    // The derivation needs room for whole blocks, but only the requested bits are handed out: for
    // 128 bits it fills 32 bytes and 16 are copied.
    std::vector<unsigned char> key((static_cast<size_t>(pArg->nKeyBits) + 255) / 256 * HASH_BYTE_LENGTH);
    SM2_KDF(z.data(), static_cast<int>(z.size()), pArg->nKeyBits, key.data(), static_cast<int>(key.size()));
    std::memcpy(pRS2->ShareKey, key.data(), static_cast<size_t>(pArg->nKeyBits) / 8);

    // This hash is common to both confirmation values and ties them to the identities and to both
    // exchanged points.
    unsigned char inner[HASH_BYTE_LENGTH];
    sm3({{vx.data(), cs},
         {a->Z, HASH_BYTE_LENGTH},
         {b->Z, HASH_BYTE_LENGTH},
         {a->Rx, cs},
         {a->Ry, cs},
         {b->Rx, cs},
         {b->Ry, cs}},
        inner);
    // The tags differ by role, so the two values differ and one side cannot simply return the
    // value it received. SelfSign of one party equals OtherSign of the other; comparing the
    // received value with OtherSign is left to the caller.
    const unsigned char own = bInitiator ? 0x03 : 0x02;
    const unsigned char other = bInitiator ? 0x02 : 0x03;
    sm3({{&own, 1}, {vy.data(), cs}, {inner, HASH_BYTE_LENGTH}}, pRS2->SelfSign);
    sm3({{&other, 1}, {vy.data(), cs}, {inner, HASH_BYTE_LENGTH}}, pRS2->OtherSign);
    // The result is kept until the buffers below have been wiped.
    const bool stored = pRS2->OtherPub.Set(pGroup, pOther.get(), ctx);
    wipe(z);
    wipe(key);
    wipe(vx);
    wipe(vy);
    return stored ? 1 : 0;
}

int SM2_LoadHexKey(BN_CTX* ctx, const EC_GROUP* pGroup, const char* lpszHex, tagKIV_SM2_PRIVKEY* pPrivKey,
                   tagKIV_SM2_PUBKEY* pPubKey)
{
    if (ctx == nullptr || pGroup == nullptr || lpszHex == nullptr || pPrivKey == nullptr || pPubKey == nullptr) {
        return 0;
    }
    const int c = coordinateBytes(pGroup);
    if (c < 0) {
        return 0;
    }
    std::string digits(lpszHex);
    // Text longer than the coordinate width is cut on the right, so only the leading 2 * c digits
    // count.
    if (digits.size() > 2 * static_cast<size_t>(c)) {
        digits.resize(2 * static_cast<size_t>(c));
    }
    BIGNUM* d = nullptr;
    // BN_hex2bn stops at the first character that is not a hex digit and returns how many it read,
    // so a smaller count than the text length exposes stray characters. It may have allocated d by
    // then, hence the release.
    if (digits.empty() || BN_hex2bn(&d, digits.c_str()) != static_cast<int>(digits.size())) {
        BN_clear_free(d);
        return 0;
    }
    Bn key(d);
    Point p(EC_POINT_new(pGroup));
    // The key must be non-zero and below the order. The public key is derived as d * G and stored
    // first; the old private key is replaced only when that has worked.
    if (BN_is_zero(key.get()) || BN_cmp(key.get(), EC_GROUP_get0_order(pGroup)) >= 0 || !p ||
        !EC_POINT_mul(pGroup, p.get(), key.get(), nullptr, nullptr, ctx) || !pPubKey->Set(pGroup, p.get(), ctx)) {
        return 0;
    }
    BN_clear_free(pPrivKey->d);
    pPrivKey->d = key.release();
    return 1;
}

int sm2_bn2bin(const BIGNUM* pNumber, unsigned char* lpOut, int nLen)
{
    if (pNumber == nullptr || lpOut == nullptr || nLen < 0 || nLen > SM2_MAX_COORDINATE) {
        return -1;
    }
    // Returns the significant length although nLen bytes are written: 1234 hex with nLen = 4 is
    // stored as 00 00 12 34 and gives 2. Zero fills the buffer with zeros and gives 0.
    const int bytes = BN_num_bytes(pNumber);
    if (bytes > nLen || BN_bn2binpad(pNumber, lpOut, nLen) != nLen) {
        return -1;
    }
    return bytes;
}

int sm2_hex2bin(const char* lpszHex, unsigned char* lpOut, int nLen)
{
    BIGNUM* bn = nullptr;
    // Unlike in SM2_LoadHexKey, characters after the leading hex digits are ignored; only text
    // without any digit at the start is refused.
    if (lpszHex == nullptr || BN_hex2bn(&bn, lpszHex) == 0) {
        BN_free(bn);
        return -1;
    }
    const int result = sm2_bn2bin(bn, lpOut, nLen);
    // The text may be a secret, so the number is cleared as it is freed.
    BN_clear_free(bn);
    return result;
}

} // namespace kiv
