/*
 * Offers SM2 key generation, encryption and message signing on key blobs instead of OpenSSL
 * objects. Apart from key generation and the two length queries, the operations turn their blob
 * into an EC_KEY through readKey, which also yields the curve index. Encryption and decryption
 * then go to the SM2 cipher, while private_encrypt signs and public_decrypt verifies with the
 * chunk size from chunkOf. Keys and contexts sit in owning pointers, so the early returns release
 * them as well.
 */
#include "security/smx/kiv_sm2.h"

#include "rorezavo/clibdebug.h"
#include "security/CurveRegistry.h"
#include "security/KeyBlob.h"
#include "security/PkiRandom.h"
#include "security/PkiRsaEcc.h"
#include "security/smx/Sm2.h"

#include <cstdint>
#include <memory>

namespace {

// Field size in bits by SM2 index, in the same order as SM2_NIDS; chunk sizes and output lengths
// are derived from it.
constexpr int kFieldBits[5] = {192, 256, 256, 193, 257};

struct EcKeyFree {
    void operator()(EC_KEY* p) const { EC_KEY_free(p); }
};
using EcKey = std::unique_ptr<EC_KEY, EcKeyFree>;
struct CtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

// Rounds down to whole 32-bit words: 193 bits give 6 words and 24 bytes, 257 bits give 8 words and
// 32 bytes.
int chunkOf(int index)
{
    return 4 * (kFieldBits[index] / 32);
}

// The key of a blob on the curve of its SM2 index; index from the first byte without the public marker.
EcKey readKey(const unsigned char* blob, int len, bool priv, int* index)
{
    if (blob == nullptr || len < 1) {
        return nullptr;
    }
    *index = priv ? blob[0] : (blob[0] & 0x7F);
    // A public blob must have the top bit of its first byte set. For a private blob that bit is
    // kept in the index, which then exceeds 4, so a public blob is refused there.
    if (*index > 4 || (!priv && (blob[0] & 0x80) == 0)) {
        return nullptr;
    }
    EcKey key(kiv_EC_KEY_new_by_curve_name(kiv::SM2_NIDS[*index]));
    int read = 0;
    // The two loaders return 0 on success, unlike the OpenSSL calls in this code, where 1 is
    // success.
    if (!key || (priv ? kiv::kiv_ecc_lode_priv_key(key.get(), &read, blob, len)
                      : kiv::kiv_ecc_lode_pub_key(key.get(), &read, blob, len)) != 0) {
        return nullptr;
    }
    return key;
}

bool startLen(int* pnOutLen)
{
    return pnOutLen != nullptr && *pnOutLen >= 0;
}

} // namespace

int kiv_sm2_GenerateKeys(int nIndex, unsigned char* lpPubBlob, int nPubCapacity, unsigned char* lpPrivBlob,
                         int nPrivCapacity)
{
    if (nIndex < 0 || nIndex > 4) {
        clibReportVerify("security/smx/kiv_sm2", 26, "nIndex>=0&&nIndex<ARRAYSIZE(SM2_NIDS)");
        return 1;
    }
    kiv::EnsureRandSeeded();
    EcKey key(kiv_EC_KEY_new_by_curve_name(kiv::SM2_NIDS[nIndex]));
    if (!key || EC_KEY_generate_key(key.get()) != 1) {
        return 1;
    }
    // The public blob is stored first, so a return of 1 can leave it written without a matching
    // private blob.
    return kiv::kiv_ecc_store_publ_key(key.get(), nIndex, lpPubBlob, nPubCapacity) == 0 &&
                   kiv::kiv_ecc_store_priv_key(key.get(), nIndex, lpPrivBlob, nPrivCapacity) == 0
               ? 0
               : 1;
}

int kiv_sm2_public_encrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                           const unsigned char* lpPubBlob, int nPubBlobLen)
{
    int index = 0;
    EcKey key = readKey(lpPubBlob, nPubBlobLen, false, &index);
    Ctx ctx(BN_CTX_new());
    kiv::tagKIV_SM2_PUBKEY pub;
    // The order matters: key and pnOutLen are tested before anything dereferences them.
    if (!key || !ctx || !startLen(pnOutLen) ||
        !pub.Set(EC_KEY_get0_group(key.get()), EC_KEY_get0_public_key(key.get()), ctx.get())) {
        return 1;
    }
    const int n = kiv::SM2_Encrypt(ctx.get(), EC_KEY_get0_group(key.get()), &pub, lpIn, nInLen, lpOut, *pnOutLen);
    // A negative result is a failure and leaves *pnOutLen at the capacity the caller gave.
    if (n < 0) {
        return 1;
    }
    *pnOutLen = n;
    return 0;
}

int kiv_sm2_private_decrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                            const unsigned char* lpPrivBlob, int nPrivBlobLen)
{
    int index = 0;
    EcKey key = readKey(lpPrivBlob, nPrivBlobLen, true, &index);
    Ctx ctx(BN_CTX_new());
    kiv::tagKIV_SM2_PRIVKEY priv;
    // The scalar is duplicated because the get0 call returns a pointer that the EC_KEY still owns.
    if (!key || !ctx || !startLen(pnOutLen) ||
        (priv.d = BN_dup(EC_KEY_get0_private_key(key.get()))) == nullptr) {
        return 1;
    }
    const int n = kiv::SM2_Decrypt(ctx.get(), EC_KEY_get0_group(key.get()), &priv, lpIn, nInLen, lpOut, *pnOutLen);
    if (n < 0) {
        return 1;
    }
    *pnOutLen = n;
    return 0;
}

int kiv_sm2_private_encrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                            const unsigned char* lpPrivBlob, int nPrivBlobLen)
{
    int index = 0;
    EcKey key = readKey(lpPrivBlob, nPrivBlobLen, true, &index);
    return key ? kiv::ecc_sign_message(key.get(), chunkOf(index), lpOut, pnOutLen, lpIn, nInLen) : 1;
}

// The chunk size must equal the signer's; both sides derive it from the index in their blob.
int kiv_sm2_public_decrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                           const unsigned char* lpPubBlob, int nPubBlobLen)
{
    int index = 0;
    EcKey key = readKey(lpPubBlob, nPubBlobLen, false, &index);
    return key ? kiv::ecc_verify_message(key.get(), chunkOf(index), lpOut, pnOutLen, lpIn, nInLen) : 1;
}

int kiv_sm2_get_key_len(int nIndex, int* pnPrivLen, int* pnPubLen)
{
    if (nIndex < 0 || nIndex > 4) {
        return 1;
    }
    return kiv_ecc_get_key_len(kFieldBits[nIndex], pnPrivLen, pnPubLen);
}

int kiv_sm2_get_enc_len(const unsigned char* lpBlob, int* pnLen, int nInLen)
{
    if (lpBlob == nullptr || pnLen == nullptr || nInLen < 0) {
        return 1;
    }
    const int index = lpBlob[0] & 0x7F;
    if (index > 4) {
        return 1;
    }
    const int c = (kFieldBits[index] + 7) / 8;
    const std::int64_t w = (kFieldBits[index] + 31) / 32;
    const std::int64_t L = nInLen;
    const int chunk = chunkOf(index);
    // On index 1 with 100 input bytes, a public blob gives 100 + 1 + 64 plus the hash length. A
    // private blob gives 4 chunks of 32 bytes with 68 bytes of signature each, so 272 + 100 + 4 =
    // 376. The sums are 64-bit so that a large nInLen is caught by the check below instead of
    // overflowing.
    const std::int64_t len = (lpBlob[0] & 0x80) != 0 ? L + 1 + 2 * c + kiv::HASH_BYTE_LENGTH
                                                     : (4 * w + 2) * 2 * ((L + chunk - 1) / chunk) + L + 4;
    if (len > 0x7FFFFFFF) {
        return 1;
    }
    *pnLen = static_cast<int>(len);
    return 0;
}
