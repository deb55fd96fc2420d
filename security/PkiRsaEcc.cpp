/*
 * Encrypts, decrypts, signs and verifies with RSA and elliptic-curve keys, and generates and
 * checks key pairs. The kiv_R_ and kiv_E_ functions that use a key parse its blob anew on each
 * call, so no key is kept between calls. Data is cut into blocks sized by the key, and results are
 * collected through Output, which guards the caller's capacity. The length behind pnOutLen is the
 * capacity on entry and becomes the number of bytes written only on success; after a failure the
 * buffer may be partly filled. RSA blocks are filled with zeros, while elliptic-curve encryption
 * packs text into the coordinates of points.
 */
#include "security/PkiRsaEcc.h"

#include "security/ByteOrder.h"
#include "security/KeyBlob.h"
#include "security/PkiRandom.h"

#include <openssl/ecdsa.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The clearing form is used because these numbers include nonces and pieces of the message.
struct BnFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;
struct RsaFree {
    void operator()(RSA* p) const { RSA_free(p); }
};
using Rsa = std::unique_ptr<RSA, RsaFree>;
struct EcKeyFree {
    void operator()(EC_KEY* p) const { EC_KEY_free(p); }
};
using EcKey = std::unique_ptr<EC_KEY, EcKeyFree>;
// Cleared as well, since such points hold message blocks and the shared point that hides them.
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;
struct SigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;

// Together with the two leading bytes of a number field this limits the room offered for one
// signature number to 255 bytes, enough for 63 words.
constexpr int kMaxSignatureField = 253;

// Capacity bookkeeping of an output given as (buffer, in/out length).
struct Output {
    unsigned char* out;
    int capacity;
    int used = 0;
    // The 64-bit parameter keeps the sum from overflowing and lets a 32-bit length read from input
    // be tested before it is narrowed to int.
    bool room(std::int64_t n) const { return n >= 0 && used + n <= capacity; }
    bool put(const unsigned char* p, int n)
    {
        if (!room(n)) {
            return false;
        }
        // An empty piece may come with a null pointer, which memcpy must not be given.
        if (n > 0) {
            std::memcpy(out + used, p, static_cast<size_t>(n));
        }
        used += n;
        return true;
    }
};

// Only reads *pnOutLen; the callers store the used length there as their last step.
bool startOutput(unsigned char* lpOut, int* pnOutLen, Output& o)
{
    if (lpOut == nullptr || pnOutLen == nullptr || *pnOutLen < 0) {
        return false;
    }
    o.out = lpOut;
    o.capacity = *pnOutLen;
    return true;
}

// ---- RSA ----

int rsaBlockLen(int bits)
{
    // A 1024-bit key gives 128 bytes. The 0 that ends the size table gives 0, which the callers
    // refuse.
    return 4 * (bits / 32);
}

// Returns null when the blob is refused, and the partly filled key is freed with its owner. The
// modulus size taken from the blob's index goes to *bits; callers still compare it with RSA_size,
// so that the index and the real modulus agree.
Rsa readRsa(const unsigned char* blob, int len, bool priv, int* bits)
{
    Rsa rsa(RSA_new());
    if (!rsa || blob == nullptr) {
        return nullptr;
    }
    const int rc = priv ? kiv::kiv_rsa_lode_priv_key(rsa.get(), bits, blob, len)
                        : kiv::kiv_rsa_lode_pub_key(rsa.get(), bits, blob, len);
    return rc == 0 ? std::move(rsa) : nullptr;
}

// Each piece of up to k bytes becomes one full block, so a 1024-bit key turns 200 bytes into 256:
// one block of 128 bytes, and one of 72 followed by 56 zeros. libcrypto adds no padding and
// refuses a block whose big-endian value is not below the modulus; the call then fails.
int rsaEncrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen, const unsigned char* blob,
               int blobLen, bool priv)
{
    Output o;
    int bits = 0;
    if (nInLen <= 0 || lpIn == nullptr || !startOutput(lpOut, pnOutLen, o)) {
        return 1;
    }
    Rsa rsa = readRsa(blob, blobLen, priv, &bits);
    const int k = rsaBlockLen(bits);
    if (!rsa || k <= 0 || RSA_size(rsa.get()) != k) {
        return 1;
    }
    kiv::EnsureRandSeeded();
    std::vector<unsigned char> block(static_cast<size_t>(k)), result(static_cast<size_t>(k));
    for (int pos = 0; pos < nInLen; pos += k) {
        const int piece = nInLen - pos < k ? nInLen - pos : k;
        // Cannot fail here, because piece is at most k.
        kiv_RSA_padding_add_kiv(block.data(), k, lpIn + pos, piece);
        const int n = priv ? RSA_private_encrypt(k, block.data(), result.data(), rsa.get(), RSA_NO_PADDING)
                           : RSA_public_encrypt(k, block.data(), result.data(), rsa.get(), RSA_NO_PADDING);
        if (n != k || !o.put(result.data(), k)) {
            return 1;
        }
    }
    *pnOutLen = o.used;
    return 0;
}

// Undoes rsaEncrypt with the other half of the key pair. The input must be a whole number of
// k-byte blocks.
int rsaDecrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen, const unsigned char* blob,
               int blobLen, bool priv)
{
    Output o;
    int bits = 0;
    if (nInLen < 0 || !startOutput(lpOut, pnOutLen, o)) {
        return 1;
    }
    Rsa rsa = readRsa(blob, blobLen, priv, &bits);
    const int k = rsaBlockLen(bits);
    if (!rsa || k <= 0 || RSA_size(rsa.get()) != k) {
        return 1;
    }
    // Empty input succeeds with no output, but only after the key has been read and accepted.
    if (nInLen == 0) {
        *pnOutLen = 0;
        return 0;
    }
    if (lpIn == nullptr || nInLen % k != 0) {
        return 1;
    }
    std::vector<unsigned char> raw(static_cast<size_t>(k)), data(static_cast<size_t>(k));
    for (int pos = 0; pos < nInLen; pos += k) {
        const int n = priv ? RSA_private_decrypt(k, lpIn + pos, raw.data(), rsa.get(), RSA_NO_PADDING)
                           : RSA_public_decrypt(k, lpIn + pos, raw.data(), rsa.get(), RSA_NO_PADDING);
        if (n <= 0 || n > k) {
            return 1;
        }
        // Leading zeros are cut off here, and the check below learns from the shorter length how
        // many there were.
        int lead = 0;
        while (lead < n && raw[static_cast<size_t>(lead)] == 0) {
            ++lead;
        }
        const int got = kiv_RSA_padding_check_kiv(data.data(), k, raw.data() + lead, n - lead, k);
        if (got < 1 || !o.put(data.data(), got)) {
            return 1;
        }
    }
    OPENSSL_cleanse(raw.data(), raw.size());
    OPENSSL_cleanse(data.data(), data.size());
    *pnOutLen = o.used;
    return 0;
}

// ---- elliptic curves ----

struct EcContext {
    // The group belongs to the key and is valid only as long as the key lives; bits is the table
    // size named by the blob's index.
    EcKey key;
    const EC_GROUP* group = nullptr;
    int bits = 0;
};

// The new key has no group, so the reader sets it from the blob's index. The group pointer is
// therefore fetched only after the blob has been read.
bool readEcKey(EcContext& c, const unsigned char* blob, int len, bool priv)
{
    if (blob == nullptr || len < 1) {
        return false;
    }
    c.key.reset(EC_KEY_new());
    if (!c.key) {
        return false;
    }
    const int rc = priv ? kiv::kiv_ecc_lode_bits_and_priv_key(c.key.get(), &c.bits, blob, len)
                        : kiv::kiv_ecc_lode_bits_and_pub_key(c.key.get(), &c.bits, blob, len);
    c.group = EC_KEY_get0_group(c.key.get());
    return rc == 0 && c.group != nullptr;
}

// Rounds up, so a 521-bit field takes 17 words. The block sizes elsewhere use bits / 32, which
// rounds down to 16, to keep message numbers within the field.
int fieldWords(int bits)
{
    return (bits + 31) / 32;
}

// The field prime of a prime-field group, to refuse message numbers that could not come back.
Bn fieldPrime(const EC_GROUP* group, BN_CTX* ctx)
{
    Bn p(BN_new());
    if (!p || !EC_GROUP_get_curve(group, p.get(), nullptr, nullptr, ctx)) {
        return nullptr;
    }
    return p;
}

} // namespace

namespace kiv {

// Packs a piece as a little-endian number: the length byte lowest, then the text, then 0x88 filler
// up to a multiple of four bytes. Three bytes of text make 4 bytes without filler; four make 8
// with three filler bytes. The empty piece becomes 00 88 88 88, so the number is never zero. The
// caller owns the result, and null means a bad length, missing text or a failed conversion.
BIGNUM* string_to_bn(const unsigned char* lpPiece, int nLength)
{
    if (nLength < 0 || nLength > 255 || (nLength > 0 && lpPiece == nullptr)) {
        return nullptr;
    }
    const int total = 4 * ((nLength + 1 + 3) / 4);
    std::vector<unsigned char> bytes(static_cast<size_t>(total), 0x88);
    bytes[0] = static_cast<unsigned char>(nLength);
    if (nLength > 0) {
        std::memcpy(bytes.data() + 1, lpPiece, static_cast<size_t>(nLength));
    }
    BIGNUM* bn = BN_lebin2bn(bytes.data(), total, nullptr);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return bn;
}

// Reverses string_to_bn: the lowest byte gives the length n, the next n bytes are the text, and
// the filler is not looked at. *pnLen is the room on entry and n on success, and stays unchanged
// on failure. Zero is refused because string_to_bn never produces it.
int kiv_bn_to_string(const BIGNUM* pNumber, unsigned char* lpOut, int* pnLen)
{
    if (pNumber == nullptr || pnLen == nullptr || BN_is_negative(pNumber)) {
        return 1;
    }
    // A piece whose last bytes are zero makes a shorter number: read it as 256 little-endian bytes, which holds
    // the longest piece with its length byte.
    constexpr int kLongest = 256;
    // A number longer than 256 bytes gets a larger buffer, so that the padded conversion still has
    // room for it.
    const int size = BN_num_bytes(pNumber) > kLongest ? BN_num_bytes(pNumber) : kLongest;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    if (BN_is_zero(pNumber) || BN_bn2lebinpad(pNumber, bytes.data(), size) != size) {
        return 1;
    }
    const int n = bytes[0];
    const bool ok = n + 1 <= size && n <= *pnLen && (n == 0 || lpOut != nullptr);
    if (ok) {
        if (n > 0) {
            std::memcpy(lpOut, bytes.data() + 1, static_cast<size_t>(n));
        }
        *pnLen = n;
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return ok ? 0 : 1;
}

// Writes the message length in four bytes, the message itself, then one signature for every nChunk
// bytes of it. The chunks go to ECDSA directly in place of a digest, and ECDSA uses no more
// leading bits than the group order has. nChunk must therefore not exceed the order's size; the
// callers' 4 * (bits / 32) keeps to that, with 64 bytes for the 521-bit curve.
int ecc_sign_message(const EC_KEY* pKey, int nChunk, unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn,
                     int nInLen)
{
    Output o;
    if (pKey == nullptr || nChunk <= 0 || nInLen < 0 || (nInLen > 0 && lpIn == nullptr) ||
        !startOutput(lpOut, pnOutLen, o)) {
        return 1;
    }
    unsigned char head[4];
    security::writeLe32(head, static_cast<std::uint32_t>(nInLen));
    if (!o.put(head, 4) || !o.put(lpIn, nInLen)) {
        return 1;
    }
    kiv::EnsureRandSeeded();
    for (int pos = 0; pos < nInLen; pos += nChunk) {
        const int piece = nInLen - pos < nChunk ? nInLen - pos : nChunk;
        Sig sig(ECDSA_do_sign(lpIn + pos, piece, const_cast<EC_KEY*>(pKey)));
        if (!sig) {
            return 1;
        }
        // s is written before r, and ecc_verify_message reads them in that order.
        for (const BIGNUM* v : {ECDSA_SIG_get0_s(sig.get()), ECDSA_SIG_get0_r(sig.get())}) {
            int written = 0;
            const int room = o.capacity - o.used < 2 + kMaxSignatureField ? o.capacity - o.used
                                                                           : 2 + kMaxSignatureField;
            if (kiv_ecc_store_bignum(o.out + o.used, &written, room, v) != 0) {
                return 1;
            }
            o.used += written;
        }
    }
    *pnOutLen = o.used;
    return 0;
}

// Expects the layout of ecc_sign_message and the same nChunk, since the chunk borders decide which
// bytes each signature covers.
int ecc_verify_message(const EC_KEY* pKey, int nChunk, unsigned char* lpOut, int* pnOutLen,
                       const unsigned char* lpIn, int nInLen)
{
    Output o;
    if (pKey == nullptr || nChunk <= 0 || lpIn == nullptr || nInLen < 4 || !startOutput(lpOut, pnOutLen, o)) {
        return 1;
    }
    const std::uint32_t L = security::readLe32(lpIn);
    // The sum is formed in 64 bits, so a huge L cannot wrap round. Once L + 4 fits in nInLen, L
    // also fits the int casts below.
    if (std::uint64_t(L) + 4 > std::uint64_t(nInLen) || !o.room(L)) {
        return 1;
    }
    const unsigned char* message = lpIn + 4;
    int pos = 4 + static_cast<int>(L);
    for (std::uint32_t at = 0; at < L; at += static_cast<std::uint32_t>(nChunk)) {
        const int piece = L - at < static_cast<std::uint32_t>(nChunk) ? static_cast<int>(L - at) : nChunk;
        Bn s(BN_new()), r(BN_new());
        int n = 0;
        if (!s || !r || kiv_ecc_load_bignum(s.get(), &n, lpIn + pos, nInLen - pos) != 0) {
            return 1;
        }
        pos += n;
        if (kiv_ecc_load_bignum(r.get(), &n, lpIn + pos, nInLen - pos) != 0) {
            return 1;
        }
        pos += n;
        Sig sig(ECDSA_SIG_new());
        // On success the signature takes over both numbers, on failure they stay with r and s.
        // They are released only afterwards, which avoids both a double free and a leak.
        if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
            return 1;
        }
        r.release();
        s.release();
        // Only 1 means a valid signature; 0 is a mismatch and -1 an error, and both end the call.
        if (ECDSA_do_verify(message + at, piece, sig.get(), const_cast<EC_KEY*>(pKey)) != 1) {
            return 1;
        }
    }
    // The message is copied out only after every chunk has been verified. The room was checked
    // above and nothing has been written since, so this cannot fail.
    o.put(message, static_cast<int>(L));
    *pnOutLen = o.used;
    return 0;
}

// Returns 1 when all rounds pass and 0 on failure, the reverse of the key functions in this layer.
int kiv_ecdsa_test(int nBits)
{
    static constexpr char kSentence[] = "The quick brown fox jumps over the lazy dog.";
    int index = 0;
    if (kiv_find_bits_pos(kiv_ecc_bits_table, 5, nBits, &index) != 0)
        return 0;
    EnsureRandSeeded();
    EcKey key(EC_KEY_new_by_curve_name(kiv_ecc_curve_table[index]));
    if (!key || EC_KEY_generate_key(key.get()) != 1)
        return 0;
    const auto* lpText = reinterpret_cast<const unsigned char*>(kSentence);
    const int nLength = static_cast<int>(sizeof kSentence - 1);
    // ECDSA draws a new nonce for each signature, so the rounds differ although key and text stay
    // the same.
    for (int i = 0; i < 1000; ++i) {
        Sig sig(ECDSA_do_sign(lpText, nLength, key.get()));
        if (!sig || ECDSA_do_verify(lpText, nLength, sig.get(), key.get()) != 1)
            return 0;
    }
    return 1;
}

} // namespace kiv

// Returns 1 on success and 0 when the data does not fit, as libcrypto's padding functions do. The
// zero fill also removes what an earlier, longer piece left in a reused block.
int kiv_RSA_padding_add_kiv(unsigned char* lpTo, int nToLen, const unsigned char* lpFrom, int nFromLen)
{
    if (nFromLen > nToLen || nFromLen < 0) {
        return 0;
    }
    if (nFromLen > 0) {
        std::memcpy(lpTo, lpFrom, static_cast<size_t>(nFromLen));
    }
    std::memset(lpTo + nFromLen, 0, static_cast<size_t>(nToLen - nFromLen));
    return 1;
}

// Returns the text length, or -1 when the input does not fit. A 128-byte block with 72 non-zero
// bytes and then zeros gives 72.
int kiv_RSA_padding_check_kiv(unsigned char* lpTo, int nToLen, const unsigned char* lpFrom, int nFromLen,
                              int /*nNum*/)
{
    if (nFromLen > nToLen || nFromLen < 0) {
        return -1;
    }
    int d = 0;
    while (d < nFromLen && lpFrom[d] != 0) {
        ++d;
    }
    // The number of leading zeros the caller cut off. When no zero byte follows, they are put back
    // and the whole block is returned: two leading zeros and 126 non-zero bytes give 128.
    const int offset = nToLen - nFromLen;
    std::memset(lpTo, 0, static_cast<size_t>(offset));
    if (d < nFromLen) {
        std::memcpy(lpTo + offset, lpFrom, static_cast<size_t>(d));
        return d;
    }
    if (nFromLen > 0) {
        std::memcpy(lpTo + offset, lpFrom, static_cast<size_t>(nFromLen));
    }
    return nToLen;
}

// Rounds the input up to whole blocks: 200 bytes under a 1024-bit key need 256. Public and private
// blobs both work, since only the index byte is read.
int kiv_rsa_get_enc_len(const unsigned char* lpBlob, int* pnLen, int nInLen)
{
    if (lpBlob == nullptr || pnLen == nullptr || nInLen < 1 || lpBlob[0] > 7) {
        return 1;
    }
    const int k = rsaBlockLen(kiv_rsa_bits_table[lpBlob[0]]);
    if (k <= 0) {
        return 1;
    }
    *pnLen = (nInLen + k - 1) / k * k;
    return 0;
}

int kiv_R_GenerateStrongKeys(int nBits, int /*nExpFlag*/, unsigned char* lpPubBlob, int nPubCapacity,
                             unsigned char* lpPrivBlob, int nPrivCapacity)
{
    int index = 0;
    // The size table ends in 0, so a request for 0 bits would be found there; the second test
    // refuses it.
    if (kiv_find_bits_pos(kiv_rsa_bits_table, 8, nBits, &index) != 0 || nBits <= 0) {
        return 1;
    }
    kiv::EnsureRandSeeded();
    Rsa rsa(RSA_new());
    Bn e(BN_new());
    if (!rsa || !e || !BN_set_word(e.get(), RSA_F4) || RSA_generate_key_ex(rsa.get(), nBits, e.get(), nullptr) != 1) {
        return 1;
    }
    // The private blob is written only if the public one succeeded, so a failure can leave the
    // public buffer filled.
    return kiv::kiv_rsa_store_publ_key(rsa.get(), index, lpPubBlob, nPubCapacity) == 0 &&
                   kiv::kiv_rsa_store_priv_key(rsa.get(), index, lpPrivBlob, nPrivCapacity) == 0
               ? 0
               : 1;
}

// The result is read back by kiv_R_private_decrypt.
int kiv_R_public_encrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                         const unsigned char* lpPubBlob, int nPubBlobLen)
{
    return rsaEncrypt(lpOut, pnOutLen, lpIn, nInLen, lpPubBlob, nPubBlobLen, false);
}

// Applies the private exponent, so that kiv_R_public_decrypt recovers the data with the public
// blob.
int kiv_R_private_encrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                          const unsigned char* lpPrivBlob, int nPrivBlobLen)
{
    return rsaEncrypt(lpOut, pnOutLen, lpIn, nInLen, lpPrivBlob, nPrivBlobLen, true);
}

int kiv_R_private_decrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                          const unsigned char* lpPrivBlob, int nPrivBlobLen)
{
    return rsaDecrypt(lpOut, pnOutLen, lpIn, nInLen, lpPrivBlob, nPrivBlobLen, true);
}

int kiv_R_public_decrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                         const unsigned char* lpPubBlob, int nPubBlobLen)
{
    return rsaDecrypt(lpOut, pnOutLen, lpIn, nInLen, lpPubBlob, nPubBlobLen, false);
}

// Both blobs must parse before the comparison, and RSA_check_key then tests the private parts
// against each other. Its error result -1 counts as failure too.
int kiv_R_check_key(const unsigned char* lpPrivBlob, int nPrivBlobLen, const unsigned char* lpPubBlob,
                    int nPubBlobLen)
{
    int bits = 0;
    Rsa pub = readRsa(lpPubBlob, nPubBlobLen, false, &bits);
    Rsa priv = readRsa(lpPrivBlob, nPrivBlobLen, true, &bits);
    // The private blob alone decides RSA_check_key; the public blob must hold the same key, or a mismatched pair
    // would pass.
    if (!pub || !priv || BN_cmp(RSA_get0_n(pub.get()), RSA_get0_n(priv.get())) != 0 ||
        BN_cmp(RSA_get0_e(pub.get()), RSA_get0_e(priv.get())) != 0) {
        return 1;
    }
    return RSA_check_key(priv.get()) == 1 ? 0 : 1;
}

// Needs no separate test for 0 bits, because the elliptic-curve table has no such entry.
int kiv_E_GenerateStrongKeys(int nBits, int /*nExpFlag*/, unsigned char* lpPubBlob, int nPubCapacity,
                             unsigned char* lpPrivBlob, int nPrivCapacity)
{
    int index = 0;
    if (kiv_find_bits_pos(kiv_ecc_bits_table, 5, nBits, &index) != 0) {
        return 1;
    }
    kiv::EnsureRandSeeded();
    EcKey key(EC_KEY_new_by_curve_name(kiv_ecc_curve_table[index]));
    if (!key || EC_KEY_generate_key(key.get()) != 1) {
        return 1;
    }
    return kiv::kiv_ecc_store_publ_key(key.get(), index, lpPubBlob, nPubCapacity) == 0 &&
                   kiv::kiv_ecc_store_priv_key(key.get(), index, lpPrivBlob, nPrivCapacity) == 0
               ? 0
               : 1;
}

// Encrypts by adding points: two text pieces become the x and y of a message point M, and each
// block is sent as C1 = kG and C2 = M + kQ, where Q is the public key. With 256 bits a piece holds
// up to 31 bytes, so a block carries 62.
int kiv_E_public_encrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                         const unsigned char* lpPubBlob, int nPubBlobLen)
{
    Output o;
    EcContext c;
    Ctx ctx(BN_CTX_new());
    if (!ctx || nInLen < 0 || (nInLen > 0 && lpIn == nullptr) || !startOutput(lpOut, pnOutLen, o) ||
        !readEcKey(c, lpPubBlob, nPubBlobLen, false)) {
        return 1;
    }
    const int f = c.bits / 32;
    // One byte of the 4 * f goes to the length byte that string_to_bn puts in front.
    const int pieceMax = 4 * f - 1;
    Bn p = fieldPrime(c.group, ctx.get());
    const BIGNUM* order = EC_GROUP_get0_order(c.group);
    const EC_POINT* q = EC_KEY_get0_public_key(c.key.get());
    Bn k(BN_new()), one(BN_new());
    Point c1(EC_POINT_new(c.group)), c2(EC_POINT_new(c.group)), m(EC_POINT_new(c.group));
    if (!p || !k || !one || !c1 || !c2 || !m || !BN_one(one.get())) {
        return 1;
    }
    kiv::EnsureRandSeeded();
    for (int pos = 0; pos < nInLen;) {
        const int first = nInLen - pos < pieceMax ? nInLen - pos : pieceMax;
        const int rest = nInLen - pos - first;
        const int second = rest < pieceMax ? rest : pieceMax;
        // A last block may have no second piece; y is then the number of the empty piece, which
        // decrypts to no bytes.
        Bn x(kiv::string_to_bn(lpIn + pos, first)), y(kiv::string_to_bn(lpIn + pos + first, second));
        // Coordinates are taken modulo p, so a larger number would come back changed. On the
        // 521-bit curve a piece has at most 512 bits and passes; on the others a full piece with
        // high last bytes can be refused.
        if (!x || !y || BN_cmp(x.get(), p.get()) >= 0 || BN_cmp(y.get(), p.get()) >= 0) {
            return 1;
        }
        // A fresh k for every block: one k for all would give away the difference of the message points.
        do {
            // The range includes 0, which would make C1 the point at infinity and leave M unhidden
            // in C2, so it is drawn again.
            if (!BN_rand_range(k.get(), order)) {
                return 1;
            }
        } while (BN_is_zero(k.get()));
        int n1 = 0, n2 = 0;
        // M is normally not on the curve. The Jacobian setter takes it without testing the curve
        // equation, which the affine setter would do. The two multiplications then give kG and kQ,
        // and M is added to the second.
        if (!EC_POINT_set_Jprojective_coordinates_GFp(c.group, m.get(), x.get(), y.get(), one.get(), ctx.get()) ||
            !EC_POINT_mul(c.group, c1.get(), k.get(), nullptr, nullptr, ctx.get()) ||
            !EC_POINT_mul(c.group, c2.get(), nullptr, q, k.get(), ctx.get()) ||
            !EC_POINT_add(c.group, c2.get(), m.get(), c2.get(), ctx.get()) ||
            kiv::kiv_ecc_store_point(c.group, c1.get(), o.out + o.used, o.capacity - o.used, &n1, ctx.get()) != 0) {
            return 1;
        }
        o.used += n1;
        if (kiv::kiv_ecc_store_point(c.group, c2.get(), o.out + o.used, o.capacity - o.used, &n2, ctx.get()) != 0) {
            return 1;
        }
        o.used += n2;
        pos += first + second;
    }
    *pnOutLen = o.used;
    return 0;
}

// Recovers M as C2 - d * C1, which works because d * kG equals kQ. Every block must hold both
// points in full; a truncated one fails the call.
int kiv_E_private_decrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                          const unsigned char* lpPrivBlob, int nPrivBlobLen)
{
    Output o;
    EcContext c;
    Ctx ctx(BN_CTX_new());
    if (!ctx || nInLen < 0 || (nInLen > 0 && lpIn == nullptr) || !startOutput(lpOut, pnOutLen, o) ||
        !readEcKey(c, lpPrivBlob, nPrivBlobLen, true)) {
        return 1;
    }
    const BIGNUM* d = EC_KEY_get0_private_key(c.key.get());
    Point c1(EC_POINT_new(c.group)), c2(EC_POINT_new(c.group)), t(EC_POINT_new(c.group));
    Bn x(BN_new()), y(BN_new());
    if (!c1 || !c2 || !t || !x || !y) {
        return 1;
    }
    for (int pos = 0; pos < nInLen;) {
        int n = 0;
        // C1 = kG must be a proper point of the group; C2 carries the message and lies off the curve.
        if (kiv::kiv_ecc_load_point(c.group, c1.get(), lpIn + pos, nInLen - pos, &n, true, ctx.get()) != 0) {
            return 1;
        }
        pos += n;
        if (kiv::kiv_ecc_load_point(c.group, c2.get(), lpIn + pos, nInLen - pos, &n, false, ctx.get()) != 0) {
            return 1;
        }
        pos += n;
        // There is no subtraction of points, so the shared point is negated and then added to C2.
        if (!EC_POINT_mul(c.group, t.get(), nullptr, c1.get(), d, ctx.get()) ||
            !EC_POINT_invert(c.group, t.get(), ctx.get()) ||
            !EC_POINT_add(c.group, t.get(), c2.get(), t.get(), ctx.get()) ||
            !EC_POINT_get_affine_coordinates(c.group, t.get(), x.get(), y.get(), ctx.get())) {
            return 1;
        }
        // x holds the first piece and y the second, so this order restores the text. The remaining
        // room goes in through len, and the piece's length comes back in it.
        for (const BIGNUM* v : {x.get(), y.get()}) {
            int len = o.capacity - o.used;
            if (kiv::kiv_bn_to_string(v, o.out + o.used, &len) != 0) {
                return 1;
            }
            o.used += len;
        }
    }
    *pnOutLen = o.used;
    return 0;
}

// Signs rather than hides: the message stands readable in the output, followed by its signatures.
// The chunk is 32 bytes for 256 bits and 64 for 521.
int kiv_E_private_encrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                          const unsigned char* lpPrivBlob, int nPrivBlobLen)
{
    EcContext c;
    if (!readEcKey(c, lpPrivBlob, nPrivBlobLen, true)) {
        return 1;
    }
    return kiv::ecc_sign_message(c.key.get(), 4 * (c.bits / 32), lpOut, pnOutLen, lpIn, nInLen);
}

// The chunk size comes from the blob's index by the same formula as in kiv_E_private_encrypt, so
// both sides cut the message alike. Output is the bare message.
int kiv_E_public_decrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                         const unsigned char* lpPubBlob, int nPubBlobLen)
{
    EcContext c;
    if (!readEcKey(c, lpPubBlob, nPubBlobLen, false)) {
        return 1;
    }
    return kiv::ecc_verify_message(c.key.get(), 4 * (c.bits / 32), lpOut, pnOutLen, lpIn, nInLen);
}

// Reads both blobs into one key object, so that EC_KEY_check_key can test that the private number
// times the generator gives the public point. The public blob goes first because it sets the group
// that the private reader needs.
int kiv_E_check_key(const unsigned char* lpPrivBlob, int nPrivBlobLen, const unsigned char* lpPubBlob,
                    int nPubBlobLen)
{
    EcContext c;
    if (!readEcKey(c, lpPubBlob, nPubBlobLen, false) || lpPrivBlob == nullptr || nPrivBlobLen < 1 ||
        lpPrivBlob[0] != (lpPubBlob[0] & 0x7F) ||
        kiv::kiv_ecc_lode_priv_key(c.key.get(), nullptr, lpPrivBlob, nPrivBlobLen) != 0) {
        return 1;
    }
    return EC_KEY_check_key(c.key.get()) == 1 ? 0 : 1;
}

// The 0x80 bit of the index byte tells a public blob, sized for encryption, from a private one,
// sized for signing.
int kiv_ecc_get_enc_len(const unsigned char* lpBlob, int* pnLen, int nInLen)
{
    if (lpBlob == nullptr || pnLen == nullptr || nInLen < 0) {
        return 1;
    }
    const int index = lpBlob[0] & 0x7F;
    if (index > 4) {
        return 1;
    }
    const int bits = kiv_ecc_bits_table[index];
    const int w = fieldWords(bits);
    const int f = bits / 32;
    const std::int64_t L = nInLen;
    // A field takes 4 * w + 2 bytes. Encryption writes six per block of 8 * f - 2 text bytes,
    // signing two per chunk of 4 * f plus the message and its length. For 100 bytes at 256 bits
    // that is 2 blocks of 204, or 408, against 4 chunks of 68 plus 104, or 376.
    const std::int64_t len = (lpBlob[0] & 0x80) != 0 ? (4 * w + 2) * 6 * ((L + 8 * f - 3) / (8 * f - 2))
                                                     : (4 * w + 2) * 2 * ((L + 4 * f - 1) / (4 * f)) + L + 4;
    // Computed in 64 bits, so a result too large for int is refused rather than cut off.
    if (len > 0x7FFFFFFF) {
        return 1;
    }
    *pnLen = static_cast<int>(len);
    return 0;
}
