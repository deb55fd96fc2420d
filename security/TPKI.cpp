/*
 * Enciphers, deciphers, signs and verifies with several key types behind one interface, and makes
 * key pairs. PublicBuf is undone by PrivateBuf, and PrivateBuf2 by PublicBuf2; each replaces the
 * data in the caller's buffer and returns the new length or -1. PKITYPE_RSA works block by block
 * through TRsa1, the other types through kiv_ functions chosen by operationsOf. Signing enciphers
 * a text derived from the data; verifying deciphers the signature with the other key and compares,
 * so both ends need the same hash id and hex flag. The client key exchange reuses pairs from a
 * cache shared by the whole process.
 */
#include "security/TPKI.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/texttest.h"
#include "rorezavo/valuestr.h"
#include "security/KeyBlob.h"
#include "security/PkiRsaEcc.h"
#include "security/PkiSettings.h"
#include "security/THashRender.h"
#include "security/TRsa1.h"
#include "security/smx/kiv_sm2.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr const char* kSource = "security/tpki";

// The sizes one key type allows. A position in bits is the key index used throughout, and
// defaultIndex replaces a size or index that is not in the row.
struct SizeRow {
    const int* bits;
    int count;
    int defaultIndex;
};

constexpr int kType0Bits[] = {128, 256, 512, 768, 1024};
constexpr int kType1Bits[] = {128, 256, 512, 768, 1024, 2048, 4096};
constexpr int kEccBits[] = {192, 224, 256, 384, 521};
// 256 stands here twice, so a search by size finds index 2 and never index 3. The SM2 functions
// are therefore given the index, not the size.
constexpr int kSm2Bits[] = {192, 193, 256, 256, 257};

SizeRow rowOf(int nType)
{
    switch (nType) {
    case PKITYPE_RSA2:
        return {kType1Bits, 7, 4};
    case PKITYPE_ECC1:
    case PKITYPE_ECC2:
        return {kEccBits, 5, 1};
    case PKITYPE_SM2:
        return {kSm2Bits, 5, 2};
    default:
        // PKITYPE_RSA and unknown types both end here, so a row is returned for any nType.
        return {kType0Bits, 5, 2};
    }
}

// A zeroed temporary; a failed allocation is reported and gives null.
std::unique_ptr<unsigned char[]> temporary(int nSize, const char* lpszCheck, int nLine)
{
    std::unique_ptr<unsigned char[]> p(new (std::nothrow) unsigned char[static_cast<size_t>(nSize)]());
    if (!p) {
        clibReportVerify(kSource, nLine, lpszCheck);
    }
    return p;
}

// The block length of a type-0 record: 0 for a size outside what the records hold.
int blockLen(const void* pKey)
{
    if (pKey == nullptr) {
        return 0;
    }
    std::uint32_t bits = 0;
    // The size is the first field of the record. It is copied out because the key arrives as plain
    // bytes that need not be aligned for an integer.
    std::memcpy(&bits, pKey, sizeof bits);
    // Rounds up to whole bytes: 512 bits give 64, 513 would give 65. The upper limit also keeps
    // the addition from overflowing.
    return bits >= 1 && bits <= kiv::MAX_RSA_MODULUS_BITS ? static_cast<int>((bits + 7) / 8) : 0;
}

using Block = int (*)(unsigned char*, unsigned int*, const unsigned char*, unsigned int, const void*);

// Adapts the public operation to the Block signature, so that the type-0 loops can run with either
// kind of key. Like the operation itself it returns 0 on success.
int publicBlock(unsigned char* out, unsigned int* len, const unsigned char* in, unsigned int n, const void* key)
{
    R_RSA_PUBLIC_KEY k;
    std::memcpy(&k, key, sizeof k);
    return TRsa1::R_RSAPublicBlock(out, len, in, n, &k);
}

int privateBlock(unsigned char* out, unsigned int* len, const unsigned char* in, unsigned int n, const void* key)
{
    R_RSA_PRIVATE_KEY k;
    std::memcpy(&k, key, sizeof k);
    const int rc = TRsa1::R_RSAPrivateBlock(out, len, in, n, &k);
    // The copy of the private key must not stay behind on the stack; a plain memset before the
    // return could be optimized away.
    OPENSSL_cleanse(&k, sizeof k);
    return rc;
}

// Enciphers blocks of the modulus length k and appends the data length in four bytes, low byte
// first, so that type0Decipher can drop the zero fill. With a 512-bit key k is 64, and 100 bytes
// become two blocks and the trailer: 2 * 64 + 4 = 132. The caller's buffer is written only after
// all blocks have succeeded, so a return of -1 leaves the data as it was.
int type0Encipher(unsigned char* lpBuffer, int nLength, int nCapacity, const void* pKey, Block block)
{
    const int k = blockLen(pKey);
    if (lpBuffer == nullptr || nLength <= 0 || k == 0) {
        return -1;
    }
    const std::int64_t blocks = (std::int64_t(nLength) + k - 1) / k;
    // The sum is formed in 64 bits because rounding up and adding the trailer could overflow an
    // int. The second test guarantees that the casts to int below fit.
    if (std::int64_t(nCapacity) < blocks * k + 4 || blocks * k + 4 > 0x7FFFFFFF) {
        return -1;
    }
    const int total = static_cast<int>(blocks * k);
    auto result = temporary(total, "OutBuffer!=NULL", __LINE__);
    auto last = temporary(k, "OutBuffer!=NULL", __LINE__);
    if (!result || !last) {
        return -1;
    }
    for (int pos = 0; pos < nLength; pos += k) {
        const unsigned char* in = lpBuffer + pos;
        if (nLength - pos < k) {
            // The last block is completed with zeros here, whatever follows the data in the caller's buffer.
            std::memcpy(last.get(), in, static_cast<size_t>(nLength - pos));
            in = last.get();
        }
        unsigned int outLen = 0;
        // A block not below the modulus cannot be enciphered: the whole operation is refused rather than leave
        // a hole of zeros in the result.
        if (block(result.get() + pos, &outLen, in, static_cast<unsigned int>(k), pKey) != 0) {
            return -1;
        }
    }
    std::memcpy(lpBuffer, result.get(), static_cast<size_t>(total));
    const std::uint32_t L = static_cast<std::uint32_t>(nLength);
    lpBuffer[total] = static_cast<unsigned char>(L);
    lpBuffer[total + 1] = static_cast<unsigned char>(L >> 8);
    lpBuffer[total + 2] = static_cast<unsigned char>(L >> 16);
    lpBuffer[total + 3] = static_cast<unsigned char>(L >> 24);
    OPENSSL_cleanse(last.get(), static_cast<size_t>(k));
    return total + 4;
}

// Reverses type0Encipher with the other key of the pair. The length is taken from the trailer, and
// the caller's buffer is changed only once every block has been deciphered.
int type0Decipher(unsigned char* lpBuffer, int nLength, int nCapacity, const void* pKey, Block block)
{
    const int k = blockLen(pKey);
    if (lpBuffer == nullptr || nLength <= 0 || k == 0 || nLength < 4 || (nLength - 4) % k != 0) {
        return -1;
    }
    const unsigned char* tail = lpBuffer + nLength - 4;
    const std::int32_t L = static_cast<std::int32_t>(std::uint32_t(tail[0]) | (std::uint32_t(tail[1]) << 8) |
                                                     (std::uint32_t(tail[2]) << 16) | (std::uint32_t(tail[3]) << 24));
    // The size must be exactly what type0Encipher makes for L bytes. With k = 64, L = 100 calls
    // for 132 bytes; L = 60 calls for 68, so 132 bytes with that trailer are refused.
    if (L < 0 || L > nCapacity || L > nLength || nLength != (std::int64_t(L) + k - 1) / k * k + 4) {
        return -1;
    }
    // A bare trailer gets past the check above only with L = 0. type0Encipher never makes one, as
    // it refuses empty data.
    if (nLength == 4) {
        return 0;
    }
    const int total = nLength - 4;
    auto result = temporary(total, "OutBuffer!=NULL", __LINE__);
    if (!result) {
        return -1;
    }
    for (int pos = 0; pos < total; pos += k) {
        unsigned int outLen = 0;
        if (block(result.get() + pos, &outLen, lpBuffer + pos, static_cast<unsigned int>(k), pKey) != 0) {
            OPENSSL_cleanse(result.get(), static_cast<size_t>(total));
            return -1;
        }
    }
    // Only L bytes are copied, which leaves out the zero fill of the last block.
    std::memcpy(lpBuffer, result.get(), static_cast<size_t>(L));
    OPENSSL_cleanse(result.get(), static_cast<size_t>(total));
    return L;
}

using Operation = int (*)(unsigned char*, int*, const unsigned char*, int, const unsigned char*, int);

// Runs one kiv_ operation into a temporary of the largest size it may need and copies the result
// over the input. Unlike the type-0 path it lets a length of zero through to the size calculation.
// Any failure gives -1 with the caller's buffer unchanged.
int otherTypes(int nType, unsigned char* lpBuffer, int nLength, int nCapacity, const void* pKey, int nKeySize,
               bool bPublicKey, Operation op)
{
    if (lpBuffer == nullptr || pKey == nullptr || nLength < 0) {
        return -1;
    }
    const int need = TPKI::CalcOpMaxNeedLen(nType, pKey, bPublicKey, nLength);
    if (need < 1) {
        return -1;
    }
    auto out = temporary(need, nType == PKITYPE_SM2 ? "OutBuffer != NULL" : "OutBuffer!=NULL", __LINE__);
    if (!out) {
        return -1;
    }
    // Goes in as the room in out and is read back as the length of the result.
    int outLen = need;
    const int rc = op(out.get(), &outLen, lpBuffer, nLength, static_cast<const unsigned char*>(pKey), nKeySize);
    // Results longer than the caller's buffer are refused instead of written past it.
    if (rc != 0 || outLen < 0 || outLen > nCapacity) {
        OPENSSL_cleanse(out.get(), static_cast<size_t>(need));
        return -1;
    }
    std::memcpy(lpBuffer, out.get(), static_cast<size_t>(outLen));
    OPENSSL_cleanse(out.get(), static_cast<size_t>(need));
    return outLen;
}

// Filled by position in operationsOf, so the order counts: public encrypt, private decrypt,
// private encrypt, public decrypt. The first two undo each other, and so do the last two.
struct Operations {
    Operation publicBuf, privateBuf, privateBuf2, publicBuf2;
};

bool operationsOf(int nType, Operations& ops)
{
    switch (nType) {
    case PKITYPE_RSA2:
        ops = {kiv_R_public_encrypt, kiv_R_private_decrypt, kiv_R_private_encrypt, kiv_R_public_decrypt};
        return true;
    case PKITYPE_ECC1:
    case PKITYPE_ECC2:
        ops = {kiv_E_public_encrypt, kiv_E_private_decrypt, kiv_E_private_encrypt, kiv_E_public_decrypt};
        return true;
    case PKITYPE_SM2:
        ops = {kiv_sm2_public_encrypt, kiv_sm2_private_decrypt, kiv_sm2_private_encrypt, kiv_sm2_public_decrypt};
        return true;
    default:
        // PKITYPE_RSA also ends here, so the buffer functions must branch off to the type-0 code
        // before they ask for a table.
        return false;
    }
}

void toHex(const unsigned char* p, int n, std::vector<unsigned char>& out)
{
    // Two characters for each byte and one for the terminator, which the insert below leaves out:
    // a 16-byte digest adds 32 characters.
    std::vector<char> text(size_t(n) * 2 + 1);
    BinaryToHexStr(p, unsigned(n), text.data(), int(text.size()));
    out.insert(out.end(), text.begin(), text.end() - 1);
}

// The text that is signed: the data, its hexadecimal text, or the hexadecimal text of its digest.
bool signedText(const void* lpData, int nLength, int nHashAlgo, bool bHex, std::vector<unsigned char>& text)
{
    if (nLength < 0 || (lpData == nullptr && nLength > 0)) {
        return false;
    }
    const auto* data = static_cast<const unsigned char*>(lpData);
    // An id of -1 means no hashing. With any other id bHex has no effect, since the digest is
    // turned into hexadecimal text in either case.
    if (nHashAlgo != -1) {
        THashRender hash;
        if (!hash.SelectAlgo(nHashAlgo)) {
            return false;
        }
        unsigned char digest[256];
        if (hash.DigestSize() > 255) {
            clibReportVerify(kSource, __LINE__, "HashRender.DigestSize()*2+1<size_of(acHashData)");
            return false;
        }
        // Empty data may come with a null pointer; this gives the hash a valid address, so that an
        // empty message has a digest too.
        static const unsigned char kEmpty[1] = {0};
        if (!hash.Update(data != nullptr ? data : kEmpty, static_cast<unsigned int>(nLength)) ||
            !hash.Final(digest)) {
            return false;
        }
        toHex(digest, hash.DigestSize(), text);
    } else if (bHex && nLength != 0) {
        toHex(data, nLength, text);
    } else {
        // Also taken when bHex is set but there is no data; the text is then empty.
        text.assign(data, data + nLength);
    }
    return true;
}

// Signs by placing the text in lpSign and enciphering it there. bPrivateKey tells which kind of
// key pKey is and so selects PrivateBuf2 or PublicBuf. Returns the signature length, or 0 for
// every failure, including the -1 of those functions.
int generateSignature(const void* lpData, int nLength, unsigned char* lpSign, int nCapacity, int nType,
                      const void* pKey, bool bPrivateKey, int nHashAlgo, bool bHex)
{
    if (pKey == nullptr) {
        clibReportVerify(kSource, __LINE__, bPrivateKey ? "pPriKey!=NULL" : "pPubKey!=NULL");
        return 0;
    }
    std::vector<unsigned char> text;
    if (lpSign == nullptr || nCapacity <= 0 || !signedText(lpData, nLength, nHashAlgo, bHex, text)) {
        return 0;
    }
    const int textLen = static_cast<int>(text.size());
    const int need = TPKI::CalcOpMaxNeedLen(nType, pKey, !bPrivateKey, textLen);
    // The buffer must have room for the largest result the key may need, even if the actual one is
    // shorter, and for the text, which is put there first.
    if (need < 1 || nCapacity < need || nCapacity < textLen) {
        return 0;
    }
    if (textLen > 0) {
        std::memcpy(lpSign, text.data(), text.size());
    }
    const int n = bPrivateKey
                      ? TPKI::PrivateBuf2(nType, lpSign, textLen, nCapacity, static_cast<const tagPRIVATEKEY*>(pKey))
                      : TPKI::PublicBuf(nType, lpSign, textLen, nCapacity, static_cast<const tagPUBLICKEY*>(pKey));
    return n < 0 ? 0 : n;
}

// Rebuilds the text from the data, deciphers the signature and demands the same length and bytes.
// Here bPrivateKey means a signature that was made with the public key. Deciphering works in
// place, so it runs on a copy and leaves the caller's signature alone.
bool verifySignature(const void* lpData, int nLength, const unsigned char* lpSign, int nSignLength, int nType,
                     const void* pKey, bool bPrivateKey, int nHashAlgo, bool bHex)
{
    if (pKey == nullptr) {
        clibReportVerify(kSource, __LINE__, bPrivateKey ? "pPriKey!=NULL" : "pPubKey!=NULL");
        return false;
    }
    std::vector<unsigned char> text;
    if (lpSign == nullptr || nSignLength <= 0 || !signedText(lpData, nLength, nHashAlgo, bHex, text)) {
        return false;
    }
    int size = TPKI::CalcOpMaxNeedLen(nType, pKey, !bPrivateKey, nSignLength);
    if (size < 1) {
        return false;
    }
    // The copy must hold the whole signature, whatever maximum was computed. For type 0 the
    // maximum is the larger: 132 bytes with k = 64 give 3 * 64 + 4 = 196.
    size = size < nSignLength ? nSignLength : size;
    auto copy = temporary(size, "lpFinal!=NULL", __LINE__);
    if (!copy) {
        return false;
    }
    std::memcpy(copy.get(), lpSign, static_cast<size_t>(nSignLength));
    const int n = bPrivateKey
                      ? TPKI::PrivateBuf(nType, copy.get(), nSignLength, size, static_cast<const tagPRIVATEKEY*>(pKey))
                      : TPKI::PublicBuf2(nType, copy.get(), nSignLength, size, static_cast<const tagPUBLICKEY*>(pKey));
    // A failed decipher gives -1, which equals no text size. For an empty text memcmp is skipped,
    // as the vector may have no storage to point at.
    return n == static_cast<int>(text.size()) && (n == 0 || std::memcmp(copy.get(), text.data(), text.size()) == 0);
}

// A pair is found by the type and index exactly as the caller gave them. An index outside the row
// therefore gets its own entry, although its key has the default size.
struct CachedPair {
    int nType;
    int nIndex;
    tagPUBLICKEY pub;
    tagPRIVATEKEY priv;
};

constexpr int kCacheSize = 128;

struct KeyPairCache {
    std::recursive_mutex lock;
    std::vector<CachedPair> entries;
    // Wipes the private keys when the program ends. It takes no lock, so no thread may still be
    // using the cache by then.
    ~KeyPairCache()
    {
        for (CachedPair& e : entries) {
            OPENSSL_cleanse(&e.priv, sizeof e.priv);
        }
    }
};

KeyPairCache& cache()
{
    // Built on first use; the language guarantees that simultaneous first calls create it only
    // once.
    static KeyPairCache c;
    return c;
}

} // namespace

// An index outside the row gives the default size and not an error: PKITYPE_RSA2 with index 9
// gives 1024.
int TPKI::KeyIndex2Bits(int nType, int nIndex)
{
    const SizeRow row = rowOf(nType);
    return nIndex >= 0 && nIndex < row.count ? row.bits[nIndex] : row.bits[row.defaultIndex];
}

// Accepts exact sizes only and does not round to the nearest: for PKITYPE_RSA2 both 1000 and 3000
// give the default, 1024. pnIndex may be null if only the size is wanted.
int TPKI::ValidKeyBits(int nType, int nBits, int* pnIndex)
{
    const SizeRow row = rowOf(nType);
    int index = row.defaultIndex;
    for (int i = 0; i < row.count; ++i) {
        if (row.bits[i] == nBits) {
            index = i;
            break;
        }
    }
    if (pnIndex != nullptr) {
        *pnIndex = index;
    }
    return row.bits[index];
}

// Takes either a size or an index. For PKITYPE_RSA2, 2048 gives 5, while 3 matches no size and is
// returned as an index; 3000 gives -1. The two readings cannot clash, because the smallest size is
// 128 and the largest index is 6.
int TPKI::GuessKeyIndex(int nType, int nBits)
{
    const SizeRow row = rowOf(nType);
    for (int i = 0; i < row.count; ++i) {
        if (row.bits[i] == nBits) {
            return i;
        }
    }
    return nBits >= 0 && nBits < row.count ? nBits : -1;
}

int TPKI::CalcKeyLen(int nType, int nIndex, bool bPublic)
{
    // Both start at -1, which is returned if a length function stores nothing.
    int priv = -1, pub = -1;
    switch (nType) {
    case PKITYPE_RSA2:
        kiv_rsa_get_key_len(KeyIndex2Bits(nType, nIndex), &priv, &pub);
        break;
    case PKITYPE_ECC1:
    case PKITYPE_ECC2:
        kiv_ecc_get_key_len(KeyIndex2Bits(nType, nIndex), &priv, &pub);
        break;
    case PKITYPE_SM2:
        kiv_sm2_get_key_len(nIndex, &priv, &pub);
        break;
    default:
        // Type-0 records have a fixed length, whatever the index.
        priv = static_cast<int>(sizeof(R_RSA_PRIVATE_KEY));
        pub = static_cast<int>(sizeof(R_RSA_PUBLIC_KEY));
        break;
    }
    return bPublic ? pub : priv;
}

int TPKI::CalcOpMaxNeedLen(int nType, const void* pKey, bool /*bPublic*/, int nLength)
{
    if (pKey == nullptr || nLength < 0) {
        return -1;
    }
    const auto* blob = static_cast<const unsigned char*>(pKey);
    int len = -1;
    switch (nType) {
    case PKITYPE_RSA: {
        const int k = blockLen(pKey);
        // The same rounding as in type0Encipher, so its result fits exactly: 100 bytes with k = 64
        // need 132.
        return k == 0 ? -1 : static_cast<int>((std::int64_t(nLength) + k - 1) / k * k + 4);
    }
    case PKITYPE_RSA2:
        return kiv_rsa_get_enc_len(blob, &len, nLength) == 0 ? len : -1;
    case PKITYPE_ECC1:
    case PKITYPE_ECC2:
        return kiv_ecc_get_enc_len(blob, &len, nLength) == 0 ? len : -1;
    case PKITYPE_SM2:
        return kiv_sm2_get_enc_len(blob, &len, nLength) == 0 ? len : -1;
    default:
        return -1;
    }
}

int TPKI::CalcRSA1BlockLen(const void* pKey, bool /*bPublic*/)
{
    return blockLen(pKey);
}

// A size that is not in the row yields a pair of the default size without an error. A caller that
// insists on its size can ask GuessKeyIndex first, which gives -1 for a size it does not know.
int TPKI::GenerateKeys(tagPUBLICKEY* pPubKey, tagPRIVATEKEY* pPriKey, int nType, int nBits, int nExpFlag)
{
    int index = 0;
    ValidKeyBits(nType, nBits, &index);
    return GenerateKeysEx(pPubKey, pPriKey, nType, index, 0, nExpFlag);
}

int TPKI::GenerateStrongKeys(tagPUBLICKEY* pPubKey, tagPRIVATEKEY* pPriKey, int nType, int nBits, int nExpFlag)
{
    int index = 0;
    ValidKeyBits(nType, nBits, &index);
    return GenerateKeysEx(pPubKey, pPriKey, nType, index, 1, nExpFlag);
}

// Returns 0 on success. bStrong matters only for type 0; the other types have a single generator
// each, and the SM2 one does not take nExpFlag either.
int TPKI::GenerateKeysEx(tagPUBLICKEY* pPubKey, tagPRIVATEKEY* pPriKey, int nType, int nIndex, int bStrong,
                         int nExpFlag)
{
    if (pPubKey == nullptr || pPriKey == nullptr) {
        return 1;
    }
    const int bits = KeyIndex2Bits(nType, nIndex);
    switch (nType) {
    case PKITYPE_RSA2:
        return kiv_R_GenerateStrongKeys(bits, nExpFlag, pPubKey->cbData, sizeof pPubKey->cbData, pPriKey->cbData,
                                        sizeof pPriKey->cbData);
    case PKITYPE_ECC1:
    case PKITYPE_ECC2:
        return kiv_E_GenerateStrongKeys(bits, nExpFlag, pPubKey->cbData, sizeof pPubKey->cbData, pPriKey->cbData,
                                        sizeof pPriKey->cbData);
    case PKITYPE_SM2:
        return kiv_sm2_GenerateKeys(nIndex, pPubKey->cbData, sizeof pPubKey->cbData, pPriKey->cbData,
                                    sizeof pPriKey->cbData);
    default:
        break;
    }
    // Short type-0 moduli fall to ordinary factoring: below the configured minimum they are not made.
    if (static_cast<unsigned int>(bits) < GetPkiSettings().nType0MinBits) {
        clibReportVerify(kSource, __LINE__, "type-0 key size below the minimum of the settings");
        return RE_MODULUS_LEN;
    }
    R_RSA_PUBLIC_KEY pub;
    R_RSA_PRIVATE_KEY priv;
    const unsigned int ubits = static_cast<unsigned int>(bits);
    const int rc = bStrong ? TRsa1::R_GenerateStrongKeys(ubits, nExpFlag, &pub, &priv)
                           : TRsa1::R_GeneratePEMKeys(ubits, nExpFlag, &pub, &priv);
    // The pair is handed over only on success, but the local private key is wiped in both cases.
    if (rc == 0) {
        std::memcpy(pPubKey->cbData, &pub, sizeof pub);
        std::memcpy(pPriKey->cbData, &priv, sizeof priv);
    }
    OPENSSL_cleanse(&priv, sizeof priv);
    return rc;
}

// nLength counts the data and nCapacity the whole buffer, which needs room for growth: with a
// type-0 key of 1024 bits, 128 bytes become 132. An unknown nType gives -1.
int TPKI::PublicBuf(int nType, unsigned char* lpBuffer, int nLength, int nCapacity, const tagPUBLICKEY* pPubKey)
{
    if (nType == PKITYPE_RSA) {
        return type0Encipher(lpBuffer, nLength, nCapacity, pPubKey, publicBlock);
    }
    Operations ops{};
    return operationsOf(nType, ops) ? otherTypes(nType, lpBuffer, nLength, nCapacity, pPubKey, sizeof(tagPUBLICKEY),
                                                 true, ops.publicBuf)
                                    : -1;
}

int TPKI::PrivateBuf(int nType, unsigned char* lpBuffer, int nLength, int nCapacity, const tagPRIVATEKEY* pPriKey)
{
    if (nType == PKITYPE_RSA) {
        return type0Decipher(lpBuffer, nLength, nCapacity, pPriKey, privateBlock);
    }
    Operations ops{};
    return operationsOf(nType, ops) ? otherTypes(nType, lpBuffer, nLength, nCapacity, pPriKey,
                                                 sizeof(tagPRIVATEKEY), false, ops.privateBuf)
                                    : -1;
}

// The signing direction: the private key enciphers, and PublicBuf2 recovers the data with the
// public key.
int TPKI::PrivateBuf2(int nType, unsigned char* lpBuffer, int nLength, int nCapacity, const tagPRIVATEKEY* pPriKey)
{
    if (nType == PKITYPE_RSA) {
        return type0Encipher(lpBuffer, nLength, nCapacity, pPriKey, privateBlock);
    }
    Operations ops{};
    return operationsOf(nType, ops) ? otherTypes(nType, lpBuffer, nLength, nCapacity, pPriKey,
                                                 sizeof(tagPRIVATEKEY), false, ops.privateBuf2)
                                    : -1;
}

int TPKI::PublicBuf2(int nType, unsigned char* lpBuffer, int nLength, int nCapacity, const tagPUBLICKEY* pPubKey)
{
    if (nType == PKITYPE_RSA) {
        return type0Decipher(lpBuffer, nLength, nCapacity, pPubKey, publicBlock);
    }
    Operations ops{};
    return operationsOf(nType, ops) ? otherTypes(nType, lpBuffer, nLength, nCapacity, pPubKey, sizeof(tagPUBLICKEY),
                                                 true, ops.publicBuf2)
                                    : -1;
}

// Checks that two keys belong together by sending 128 random characters through both directions:
// public then private, and private then public. Each trip must bring back the same bytes.
bool TPKI::VerifyKeyPair(int nType, const tagPUBLICKEY* pPubKey, const tagPRIVATEKEY* pPriKey)
{
    try {
        constexpr int kText = 128;
        // The buffer leaves room for the enciphered form, and the extra byte of original for a
        // terminator after the characters.
        std::vector<unsigned char> buffer(1024), original(kText + 1);
        RandString(reinterpret_cast<char*>(original.data()), kText);
        std::memcpy(buffer.data(), original.data(), kText);
        int n = PublicBuf(nType, buffer.data(), kText, 1024, pPubKey);
        if (n < 0 || PrivateBuf(nType, buffer.data(), n, 1024, pPriKey) != kText ||
            std::memcmp(buffer.data(), original.data(), kText) != 0) {
            return false;
        }
        // The second trip starts from the same text, with nothing of the first one left behind it.
        std::fill(buffer.begin(), buffer.end(), 0);
        std::memcpy(buffer.data(), original.data(), kText);
        n = PrivateBuf2(nType, buffer.data(), kText, 1024, pPriKey);
        return n >= 0 && PublicBuf2(nType, buffer.data(), n, 1024, pPubKey) == kText &&
               std::memcmp(buffer.data(), original.data(), kText) == 0;
    } catch (...) {
        // Running out of memory for the vectors counts as a pair that does not match.
        return false;
    }
}

int PKI_GenerateSignature(const void* lpData, int nLength, unsigned char* lpSign, int nCapacity, int nType,
                          const tagPRIVATEKEY* pPriKey, int nHashAlgo, bool bHex)
{
    return generateSignature(lpData, nLength, lpSign, nCapacity, nType, pPriKey, true, nHashAlgo, bHex);
}

bool PKI_VerifySignature(const void* lpData, int nLength, const unsigned char* lpSign, int nSignLength, int nType,
                         const tagPUBLICKEY* pPubKey, int nHashAlgo, bool bHex)
{
    return verifySignature(lpData, nLength, lpSign, nSignLength, nType, pPubKey, false, nHashAlgo, bHex);
}

// The roles are exchanged here: the public key makes the signature, and PKI_VerifySignature2 needs
// the private key to check it.
int PKI_GenerateSignature2(const void* lpData, int nLength, unsigned char* lpSign, int nCapacity, int nType,
                           const tagPUBLICKEY* pPubKey, int nHashAlgo, bool bHex)
{
    return generateSignature(lpData, nLength, lpSign, nCapacity, nType, pPubKey, false, nHashAlgo, bHex);
}

bool PKI_VerifySignature2(const void* lpData, int nLength, const unsigned char* lpSign, int nSignLength, int nType,
                          const tagPRIVATEKEY* pPriKey, int nHashAlgo, bool bHex)
{
    return verifySignature(lpData, nLength, lpSign, nSignLength, nType, pPriKey, true, nHashAlgo, bHex);
}

// Gives the client a key pair, cached or new, and binds its public key to the server by signing it
// with the server's public key; the check needs the server's private key. Later calls with the
// same type and index reuse the pair. The pair is filled in even if signing then fails, so the
// caller must go by the result.
bool PKI_ClientKeyExchange(int nType, int nIndex, const tagPUBLICKEY* pServerPubKey, unsigned char* lpSign,
                           int nCapacity, int nHashAlgo, tagPUBLICKEY* pClientPubKey, tagPRIVATEKEY* pClientPriKey,
                           int* pnSignLength)
{
    if (pServerPubKey == nullptr || pClientPubKey == nullptr || pClientPriKey == nullptr || lpSign == nullptr) {
        return false;
    }
    KeyPairCache& c = cache();
    bool found = false;
    {
        // The copies are made under the lock, because a push_back in another thread may move the
        // entries.
        std::lock_guard<std::recursive_mutex> guard(c.lock);
        for (const CachedPair& e : c.entries) {
            if (e.nType == nType && e.nIndex == nIndex) {
                *pClientPubKey = e.pub;
                *pClientPriKey = e.priv;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        // Made outside the lock: generation may take a while, and two callers may then make a pair for the same
        // type and index at once; the later one's replaces the earlier one's.
        if (TPKI::GenerateKeysEx(pClientPubKey, pClientPriKey, nType, nIndex, 0, 0) != 0) {
            return false;
        }
        std::lock_guard<std::recursive_mutex> guard(c.lock);
        bool replaced = false;
        for (CachedPair& e : c.entries) {
            if (e.nType == nType && e.nIndex == nIndex) {
                e.pub = *pClientPubKey;
                e.priv = *pClientPriKey;
                replaced = true;
                break;
            }
        }
        // Nothing is evicted: once 128 pairs are held, a new one still serves this call but is not
        // kept, and the next call for it generates again.
        if (!replaced && static_cast<int>(c.entries.size()) < kCacheSize) {
            c.entries.push_back(CachedPair{nType, nIndex, *pClientPubKey, *pClientPriKey});
        }
    }
    // Only the real length of the key is signed, not the whole cbData array. If CalcKeyLen gives
    // -1, signedText refuses it and n becomes 0.
    const int n = PKI_GenerateSignature2(pClientPubKey->cbData, TPKI::CalcKeyLen(nType, nIndex, true), lpSign,
                                         nCapacity, nType, pServerPubKey, nHashAlgo, true);
    if (pnSignLength != nullptr) {
        *pnSignLength = n;
    }
    // Without a signature the server cannot have the client's key: that is no success.
    return n > 0;
}
