#pragma once
// Key blobs of public-key types 1 to 4: the byte layouts in which RSA and elliptic-curve keys are kept in key
// records, key files and on the wire, and the size tables behind their one-byte size indexes. Every layout is a
// wire and file format: integers little-endian and unaligned, fields without gaps.
//
// Number field: word count w (1 to 255), sign 0, then the number as 4 * w little-endian bytes.
// RSA public blob: index (0 to 7), n, e. RSA private blob: index, n, d, e, p, q, d mod (p-1), d mod (q-1),
// q^-1 mod p. Elliptic-curve public blob: index | 0x80, then X, Y, Z of the point in Jacobian coordinates, each in
// Montgomery form (c * R mod p, R = 2^(32 * words of p)) over a prime field, plain affine with Z = 1 over a binary
// field. Elliptic-curve private blob: index, d.
//
// Every reader takes the number of bytes available and refuses a blob that would run past them, a field that is
// not in the form a writer produces, and a point that is at infinity, off the curve or (where the cofactor is not 1)
// outside the subgroup of the generator. Functions return 0 on success and 1 on failure; outputs may then be
// partly written.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

extern const int kiv_rsa_bits_table[8];  // 128, 256, 512, 768, 1024, 2048, 4096, 0
extern const int kiv_ecc_bits_table[5];  // 192, 224, 256, 384, 521
extern const int kiv_ecc_curve_table[5]; // secp192k1, secp224r1, prime256v1, secp384r1, secp521r1

int kiv_ecc_get_key_len(int nBits, int* pnPrivLen, int* pnPubLen);
int kiv_rsa_get_key_len(int nBits, int* pnPrivLen, int* pnPubLen);
// Searches from the last entry towards the first.
int kiv_find_bits_pos(const int* lpTable, int nCount, int nValue, int* pnPos);

namespace kiv {

int kiv_ecc_get_curves_id(int nBits, int* pnIndex);

int kiv_ecc_store_bignum(unsigned char* lpOut, int* pnWritten, int nCapacity, const BIGNUM* pNumber);
int kiv_ecc_load_bignum(BIGNUM* pNumber, int* pnRead, const unsigned char* lpIn, int nAvailable);

// The elliptic-curve writers and readers work on a key whose group is set; the readers of index and bits set the
// group of the elliptic-curve index table when the key has none.
int kiv_ecc_store_publ_key(const EC_KEY* pKey, int nIndex, unsigned char* lpOut, int nCapacity);
int kiv_ecc_lode_pub_key(EC_KEY* pKey, int* pnIndex, const unsigned char* lpIn, int nAvailable);
int kiv_ecc_lode_bits_and_pub_key(EC_KEY* pKey, int* pnBits, const unsigned char* lpIn, int nAvailable);
int kiv_ecc_store_priv_key(const EC_KEY* pKey, int nIndex, unsigned char* lpOut, int nCapacity);
int kiv_ecc_lode_priv_key(EC_KEY* pKey, int* pnIndex, const unsigned char* lpIn, int nAvailable);
int kiv_ecc_lode_bits_and_priv_key(EC_KEY* pKey, int* pnBits, const unsigned char* lpIn, int nAvailable);

// Point coding shared with the elliptic-curve ciphertext: three number fields X, Y, Z as in the public blob.
int kiv_ecc_store_point(const EC_GROUP* pGroup, const EC_POINT* pPoint, unsigned char* lpOut, int nCapacity,
                        int* pnWritten, BN_CTX* ctx);
// bCheck: the point must be on the curve, not at infinity and in the generator's subgroup. Without it any point
// with Z != 0 is taken as it is.
int kiv_ecc_load_point(const EC_GROUP* pGroup, EC_POINT* pPoint, const unsigned char* lpIn, int nAvailable,
                       int* pnRead, bool bCheck, BN_CTX* ctx);

int kiv_rsa_store_publ_key(const RSA* pKey, int nIndex, unsigned char* lpOut, int nCapacity);
int kiv_rsa_lode_pub_key(RSA* pKey, int* pnBits, const unsigned char* lpIn, int nAvailable);
int kiv_rsa_store_priv_key(const RSA* pKey, int nIndex, unsigned char* lpOut, int nCapacity);
int kiv_rsa_lode_priv_key(RSA* pKey, int* pnBits, const unsigned char* lpIn, int nAvailable);

} // namespace kiv
