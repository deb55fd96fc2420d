#pragma once
// SM2 keys of public-key type 3: blobs in the elliptic-curve layout of KeyBlob.h with the SM2 index (0 wapip192v1,
// 1 sm2p256v1, 2 sm2p256v2, 3 sm2f2m193v1, 4 sm2f2m257v2), SM2 encryption, and the signed-message format of the
// elliptic-curve types (ECDSA per chunk of 24 or 32 bytes) for the signing-style operations.
//
// On sm2f2m257v2 (index 4) the order has 255 bits, and ECDSA keeps the first 255 bits of a 32-byte chunk: the
// lowest bit of the last byte of each full chunk of a signed message is not covered by its signature. The chunk
// size is part of the format that peers read.
//
// Return 0 on success and 1 on failure; output lengths hold the capacity on entry and the length on success. Blob
// arguments come with the number of bytes available to their readers.

int kiv_sm2_GenerateKeys(int nIndex, unsigned char* lpPubBlob, int nPubCapacity, unsigned char* lpPrivBlob,
                         int nPrivCapacity);
int kiv_sm2_public_encrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                           const unsigned char* lpPubBlob, int nPubBlobLen);
int kiv_sm2_private_decrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                            const unsigned char* lpPrivBlob, int nPrivBlobLen);
int kiv_sm2_private_encrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                            const unsigned char* lpPrivBlob, int nPrivBlobLen);
int kiv_sm2_public_decrypt(unsigned char* lpOut, int* pnOutLen, const unsigned char* lpIn, int nInLen,
                           const unsigned char* lpPubBlob, int nPubBlobLen);
int kiv_sm2_get_key_len(int nIndex, int* pnPrivLen, int* pnPubLen);
// Public blob: the ciphertext size; private blob: the signed-message size (also room enough for a decryption).
int kiv_sm2_get_enc_len(const unsigned char* lpBlob, int* pnLen, int nInLen);
