#pragma once
// SM2 (GM/T 0003, GB/T 32918) over libcrypto's group arithmetic on the curves of the SM2 index: public-key
// encryption (ciphertext C1 || C2 || C3), the signature, the key derivation function and the two steps of the key
// exchange. The hash is SM3.
//
// Random scalars are drawn uniformly from 1 to n - 1 of libcrypto's generator. Decryption checks C3 in constant
// time before it gives out a byte; the primitives refuse points off the curve or outside the generator's subgroup.

#include <openssl/bn.h>
#include <openssl/ec.h>

namespace kiv {

constexpr int HASH_BYTE_LENGTH = 32;
constexpr int SM2_MAX_COORDINATE = 64;

// The SM2 index: curve numbers of the registry by index 0 to 4.
extern const int SM2_NIDS[5];
int SM2_PointBitLength(int nCurve);  // field bits, -1 for a curve of no SM2 index
int SM2_PointByteLength(int nCurve); // coordinate bytes c, -1 likewise
int SM2_IndexOfGroup(const EC_GROUP* pGroup); // -1 for a group of no SM2 index
int SM2_CalcCipherLen(int nCurve, int nClearLen); // clear length plus 1 + 2c + 32
int SM2_CalcClearLen(int nCurve, int nCipherLen); // -1 below the overhead

// Records own their libcrypto objects.
struct tagKIV_SM2_PUBKEY {
    EC_POINT* P = nullptr;
    BIGNUM* x = nullptr; // affine coordinates of P
    BIGNUM* y = nullptr;
    tagKIV_SM2_PUBKEY() = default;
    ~tagKIV_SM2_PUBKEY();
    tagKIV_SM2_PUBKEY(const tagKIV_SM2_PUBKEY&) = delete;
    tagKIV_SM2_PUBKEY& operator=(const tagKIV_SM2_PUBKEY&) = delete;
    // Takes a copy of the point and its coordinates; false for a point at infinity.
    bool Set(const EC_GROUP* pGroup, const EC_POINT* pPoint, BN_CTX* ctx);
};

struct tagKIV_SM2_PRIVKEY {
    BIGNUM* d = nullptr;
    tagKIV_SM2_PRIVKEY() = default;
    ~tagKIV_SM2_PRIVKEY();
    tagKIV_SM2_PRIVKEY(const tagKIV_SM2_PRIVKEY&) = delete;
    tagKIV_SM2_PRIVKEY& operator=(const tagKIV_SM2_PRIVKEY&) = delete;
};

struct tagKIV_SM2_SIGN {
    BIGNUM* r = nullptr;
    BIGNUM* s = nullptr;
    tagKIV_SM2_SIGN() = default;
    ~tagKIV_SM2_SIGN();
    tagKIV_SM2_SIGN(const tagKIV_SM2_SIGN&) = delete;
    tagKIV_SM2_SIGN& operator=(const tagKIV_SM2_SIGN&) = delete;
};

struct SM2_DH_ARG {
    const unsigned char* lpID = nullptr; // the party's identity
    int nIDLen = 0;                      // in bytes, at most 8191 (its length in bits takes two bytes)
    int nKeyBits = 0;                    // length of the key to agree, 8 to 2048 bits, a multiple of 8
};

struct SM2_DH_STUB {
    BIGNUM* r = nullptr; // the ephemeral scalar
    SM2_DH_STUB() = default;
    ~SM2_DH_STUB();
    SM2_DH_STUB(const SM2_DH_STUB&) = delete;
    SM2_DH_STUB& operator=(const SM2_DH_STUB&) = delete;
};

// What one party sends to the other; each coordinate big-endian in the first c bytes of its slot.
struct SM2_DH_RS1 {
    unsigned char Px[SM2_MAX_COORDINATE];
    unsigned char Py[SM2_MAX_COORDINATE];
    unsigned char Rx[SM2_MAX_COORDINATE];
    unsigned char Ry[SM2_MAX_COORDINATE];
    unsigned char Z[HASH_BYTE_LENGTH];
};
static_assert(sizeof(SM2_DH_RS1) == 288);

struct SM2_DH_RS2 {
    unsigned char ShareKey[256];             // the agreed key in its first nKeyBits / 8 bytes
    unsigned char SelfSign[HASH_BYTE_LENGTH]; // the confirmation this party sends
    unsigned char OtherSign[HASH_BYTE_LENGTH]; // the confirmation expected from the other party
    tagKIV_SM2_PUBKEY OtherPub;
};

// The ciphertext length, or -1.
int SM2_Encrypt(BN_CTX* ctx, const EC_GROUP* pGroup, const tagKIV_SM2_PUBKEY* pPubKey, const unsigned char* lpMsg,
                int nMsgLen, unsigned char* lpOut, int nCapacity);
// The message length, or -1 leaving the output untouched.
int SM2_Decrypt(BN_CTX* ctx, const EC_GROUP* pGroup, const tagKIV_SM2_PRIVKEY* pPrivKey, const unsigned char* lpCipher,
                int nCipherLen, unsigned char* lpOut, int nCapacity);
// e = SM3(message); a caller that wants the identity digest hashes it into the message.
bool SM2_Sign(BN_CTX* ctx, const EC_GROUP* pGroup, const tagKIV_SM2_PRIVKEY* pPrivKey, const unsigned char* lpMsg,
              int nMsgLen, tagKIV_SM2_SIGN* pSign);
bool SM2_Verify(BN_CTX* ctx, const EC_GROUP* pGroup, const tagKIV_SM2_PUBKEY* pPubKey, const unsigned char* lpMsg,
                int nMsgLen, const tagKIV_SM2_SIGN* pSign);
// Whole 32-byte blocks SM3(Z || ct) for ct = 1 ... ceil(klen / 256); the caller takes klen / 8 bytes. Writes
// nothing, after a report, when the output cannot hold the whole blocks.
unsigned char* SM2_KDF(const unsigned char* lpZ, int nZLen, int nKeyBits, unsigned char* lpOut, int nOutSize);
int SM2_DH_Step1(BN_CTX* ctx, const EC_GROUP* pGroup, const SM2_DH_ARG* pArg, const tagKIV_SM2_PUBKEY* pOwnPub,
                 SM2_DH_STUB* pStub, SM2_DH_RS1* pRS1);
int SM2_DH_Step2(BN_CTX* ctx, const EC_GROUP* pGroup, const SM2_DH_ARG* pArg, const tagKIV_SM2_PRIVKEY* pOwnPriv,
                 const SM2_DH_STUB* pOwnStub, const SM2_DH_RS1* pOwnRS1, int bInitiator, const SM2_DH_RS1* pOtherRS1,
                 SM2_DH_RS2* pRS2);
// At most 2c hexadecimal digits are taken; 0 for a missing argument, a curve of no SM2 index or a key outside
// 1 to n - 1.
int SM2_LoadHexKey(BN_CTX* ctx, const EC_GROUP* pGroup, const char* lpszHex, tagKIV_SM2_PRIVKEY* pPrivKey,
                   tagKIV_SM2_PUBKEY* pPubKey);
// The value big-endian and right-aligned in nLen bytes (at most 64); the count of value bytes, or -1.
int sm2_bn2bin(const BIGNUM* pNumber, unsigned char* lpOut, int nLen);
int sm2_hex2bin(const char* lpszHex, unsigned char* lpOut, int nLen);

} // namespace kiv
