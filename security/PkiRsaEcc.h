#pragma once
// RSA and elliptic-curve operations of public-key types 1, 2 and 4 over the key blobs of KeyBlob.h. They work on
// whole buffers: the input is cut into blocks or chunks of the key's size and the results are concatenated.
//
// RSA (type 1): k = 4 * (bits / 32) bytes per block; each block is the data followed by zero bytes (the system's
// own padding, which carries text: a block's data ends at its first zero byte), raw RSA without any other padding.
//
// Elliptic curves (types 2 and 4), f = bits / 32: the ciphertext carries two message pieces of at most 4f - 1
// bytes per block as the coordinates of a point M (not on the curve); a block is the six number fields of
// C1 = kG and C2 = M + kQ, with a fresh k for every block. A piece whose number is not below the field prime could
// not come back and is refused. The signed message is L (4 bytes little-endian), the message in clear, then for
// each 4f-byte chunk an ECDSA signature of the chunk as the number fields s and r.
//
// Every operation returns 0 on success and 1 on failure. Output lengths are in/out: the capacity of the output on
// entry, the length written on success; an output that would pass the capacity fails the call. Blob arguments come
// with the number of bytes available to their readers.

#include <openssl/bn.h>
#include <openssl/ec.h>

int kiv_R_GenerateStrongKeys(int nBits, int nExpFlag, unsigned char* lpPubBlob, int nPubCapacity,
                             unsigned char* lpPrivBlob, int nPrivCapacity);
int kiv_R_public_encrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                         const unsigned char* lpPubBlob, int nPubBlobLen);
int kiv_R_private_decrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                          const unsigned char* lpPrivBlob, int nPrivBlobLen);
int kiv_R_private_encrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                          const unsigned char* lpPrivBlob, int nPrivBlobLen);
int kiv_R_public_decrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                         const unsigned char* lpPubBlob, int nPubBlobLen);
// 0 when the private key passes RSA_check_key and the public blob holds its modulus and exponent.
int kiv_R_check_key(const unsigned char* lpPrivBlob, int nPrivBlobLen, const unsigned char* lpPubBlob,
                    int nPubBlobLen);
// 1, or 0 when the data is longer than the block.
int kiv_RSA_padding_add_kiv(unsigned char* lpTo, int nToLen, const unsigned char* lpFrom, int nFromLen);
// The data of a deciphered block (its big-endian bytes without leading zeros): the data length, or -1 when the
// count exceeds the output size.
int kiv_RSA_padding_check_kiv(unsigned char* lpTo, int nToLen, const unsigned char* lpFrom, int nFromLen, int nNum);
// The output size of any RSA operation on nInLen bytes; 1 for an input length below 1 or an unusable blob.
int kiv_rsa_get_enc_len(const unsigned char* lpBlob, int* pnLen, int nInLen);

int kiv_E_GenerateStrongKeys(int nBits, int nExpFlag, unsigned char* lpPubBlob, int nPubCapacity,
                             unsigned char* lpPrivBlob, int nPrivCapacity);
int kiv_E_public_encrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                         const unsigned char* lpPubBlob, int nPubBlobLen);
int kiv_E_private_decrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                          const unsigned char* lpPrivBlob, int nPrivBlobLen);
int kiv_E_private_encrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                          const unsigned char* lpPrivBlob, int nPrivBlobLen);
int kiv_E_public_decrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                         const unsigned char* lpPubBlob, int nPubBlobLen);
int kiv_E_check_key(const unsigned char* lpPrivBlob, int nPrivBlobLen, const unsigned char* lpPubBlob,
                    int nPubBlobLen);
// Public blob: the ciphertext size; private blob: the signed-message size (also room enough for a decryption).
int kiv_ecc_get_enc_len(const unsigned char* lpBlob, int* pnLen, int nInLen);

namespace kiv {

// A piece of at most 255 bytes as a number: little-endian bytes n, the piece, then 0x88 up to a multiple of 4.
BIGNUM* string_to_bn(const unsigned char* lpPiece, int nLength);
// The reverse into the output (capacity in, length out); 1 when the number holds no such piece or it does not fit.
int kiv_bn_to_string(const BIGNUM* pNumber, unsigned char* lpOut, int* pnLen);

// The signed-message format shared with SM2 keys: chunks of nChunk bytes, each signed with ECDSA.
int ecc_sign_message(const EC_KEY* pKey, int nChunk, unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn,
                     int nInLen);
int ecc_verify_message(const EC_KEY* pKey, int nChunk, unsigned char* lpOut, int* pnOutLen,
                       const unsigned char* lpIn, int nInLen);

// Self-test: a fresh key of the size (one of the elliptic-curve sizes) signs one fixed sentence 1000 times and
// every signature verifies. 1 when all did; 0 for a size of no curve or any failure.
int kiv_ecdsa_test(int nBits);

} // namespace kiv
