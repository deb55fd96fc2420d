#pragma once
// The public-key layer: one interface to the keys of every PKI type. A type and a key-size index select the
// algorithm and the size; key records of fixed size carry the keys; buffer operations work in place.
//
//   type 0 RSA   (type-0 RSA of TRsa1.h)  128, 256, 512, 768, 1024 bits          default 512
//   type 1 RSA2  (PkiRsaEcc.h)            128, 256, 512, 768, 1024, 2048, 4096  default 1024
//   type 2 ECC1  (PkiRsaEcc.h)            192, 224, 256, 384, 521               default 224
//   type 3 SM2   (smx/kiv_sm2.h)          192, 193, 256, 256, 257 (labels)      default 256
//   type 4 ECC2  as type 2
// Peers that exchange types and indexes give them the same meaning. Types outside 1 to 4 use the row of type 0 in
// the size operations and in key generation; the buffer operations refuse types above 4 and negative types.
//
// Records: type 0 keeps an R_RSA_PUBLIC_KEY (260 bytes) or R_RSA_PRIVATE_KEY (708 bytes) at the start of the
// record, the other types the blob of KeyBlob.h. Type-0 buffer format: one raw RSA block of k = (bits + 7) / 8
// bytes for each k bytes of the plain data, the last block filled with zeros, then the plain length as 4 bytes
// little-endian.
//
// Buffer operations return the output length or -1; a refused or failed operation leaves the caller's buffer as
// it was. A type-0 block that is not below the modulus refuses the whole operation: a result with that block
// left as zeros would pass for a successful one. Nothing here keeps shared state except the client key-pair
// cache, which has its own lock.

enum enumPKITYPE {
    PKITYPE_RSA = 0,
    PKITYPE_RSA2 = 1,
    PKITYPE_ECC1 = 2,
    PKITYPE_SM2 = 3,
    PKITYPE_ECC2 = 4,
};

struct tagPUBLICKEY {
    unsigned char cbData[1024];
};
struct tagPRIVATEKEY {
    unsigned char cbData[3072];
};
static_assert(sizeof(tagPUBLICKEY) == 1024 && sizeof(tagPRIVATEKEY) == 3072);

class TPKI {
public:
    static int KeyIndex2Bits(int nType, int nIndex);
    static int ValidKeyBits(int nType, int nBits, int* pnIndex);
    static int GuessKeyIndex(int nType, int nBits);
    static int CalcKeyLen(int nType, int nIndex, bool bPublic); // -1 for an index of no key
    // The output size an operation on nLength bytes needs with that key record; -1 when it cannot be told.
    static int CalcOpMaxNeedLen(int nType, const void* pKey, bool bPublic, int nLength);
    static int CalcRSA1BlockLen(const void* pKey, bool bPublic); // 0 for a record of no usable size

    // 0 on success. A size outside the type's table takes the type's default size. Type-0 keys below the minimum
    // size of the settings (PkiSettings.h) are refused with RE_MODULUS_LEN after a report.
    static int GenerateKeys(tagPUBLICKEY* pPubKey, tagPRIVATEKEY* pPriKey, int nType, int nBits, int nExpFlag);
    static int GenerateStrongKeys(tagPUBLICKEY* pPubKey, tagPRIVATEKEY* pPriKey, int nType, int nBits,
                                  int nExpFlag);
    static int GenerateKeysEx(tagPUBLICKEY* pPubKey, tagPRIVATEKEY* pPriKey, int nType, int nIndex, int bStrong,
                              int nExpFlag);

    // Encipher with the public key / decipher with the private key.
    static int PublicBuf(int nType, unsigned char* lpBuffer, int nLength, int nCapacity, const tagPUBLICKEY* pPubKey);
    static int PrivateBuf(int nType, unsigned char* lpBuffer, int nLength, int nCapacity,
                          const tagPRIVATEKEY* pPriKey);
    // The private-key operation (type 0: raw private blocks; others: the signed-message formats) and its reverse.
    static int PrivateBuf2(int nType, unsigned char* lpBuffer, int nLength, int nCapacity,
                           const tagPRIVATEKEY* pPriKey);
    static int PublicBuf2(int nType, unsigned char* lpBuffer, int nLength, int nCapacity, const tagPUBLICKEY* pPubKey);

    static bool VerifyKeyPair(int nType, const tagPUBLICKEY* pPubKey, const tagPRIVATEKEY* pPriKey);
};

// The signed text is the data; with the hex flag and hash id -1 its upper-case hexadecimal text; with a hash id
// (THashRender.h) the digest of the data as upper-case hexadecimal. Lengths of 0 and false on every failure.
int PKI_GenerateSignature(const void* lpData, int nLength, unsigned char* lpSign, int nCapacity, int nType,
                          const tagPRIVATEKEY* pPriKey, int nHashAlgo, bool bHex);
bool PKI_VerifySignature(const void* lpData, int nLength, const unsigned char* lpSign, int nSignLength, int nType,
                         const tagPUBLICKEY* pPubKey, int nHashAlgo, bool bHex);
// The same with the roles of the keys exchanged: the text enciphered under a public key.
int PKI_GenerateSignature2(const void* lpData, int nLength, unsigned char* lpSign, int nCapacity, int nType,
                           const tagPUBLICKEY* pPubKey, int nHashAlgo, bool bHex);
bool PKI_VerifySignature2(const void* lpData, int nLength, const unsigned char* lpSign, int nSignLength, int nType,
                          const tagPRIVATEKEY* pPriKey, int nHashAlgo, bool bHex);

// A client key pair of the type and index, taken from the process-wide cache (at most 128 pairs) or made and
// added to it, and its public record enciphered as a signature under the server's key. True when the pair is there
// and the signature was made.
bool PKI_ClientKeyExchange(int nType, int nIndex, const tagPUBLICKEY* pServerPubKey, unsigned char* lpSign,
                           int nCapacity, int nHashAlgo, tagPUBLICKEY* pClientPubKey, tagPRIVATEKEY* pClientPriKey,
                           int* pnSignLength);
