#pragma once
// The session cipher: one block cipher chosen by a numeric id and keyed with the session key the server sends.
// Both ends select the same id and must produce the same enciphered buffers (format in TBlockTransformation.h):
//
//   0 RC2 (key cut to 128 bytes)  1 RC2 as well (shown as RC4)  2 RC5, 12 rounds  3 RC6, 20 rounds
//   4 IDEA (16-byte keys)         5-8 CDes3 modes 3, 2, 1, 0    9 Blowfish        10 SM4
//
// Calling order: SelectAlgo, UpdateSessionKey, then any number of EncryptBuf and DecryptBuf. A render belongs to
// one thread at a time.

#include "security/TBlockTransformation.h"

#include <memory>

class TSessionRender {
public:
    TSessionRender() = default;
    virtual ~TSessionRender() = default;
    TSessionRender(const TSessionRender&) = delete;
    TSessionRender& operator=(const TSessionRender&) = delete;
    TSessionRender(TSessionRender&&) = default;
    TSessionRender& operator=(TSessionRender&&) = default;

    // Drops the current cipher and stores the id; the id is examined only when the key comes.
    bool SelectAlgo(int nAlgo);
    // Makes the cipher of the stored id from the key. False, leaving no cipher, for an unknown id, a null or empty
    // key, and for IDEA a key shorter than 16 bytes.
    bool UpdateSessionKey(const void* lpKey, int nKeyLength);
    // The key as text: up to its first zero byte, at most 128 characters.
    const char* PeekSessionKey() const { return m_szSessionKey; }

    int GetBlockSize() const; // 0 without a cipher
    // False, writing nothing, for IDEA, unknown ids and without a cipher.
    bool EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut);
    bool DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut);
    // A null output works in place. 0 for empty input and unknown ids, -1 for a refusal and without a cipher.
    int EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);
    int DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut, unsigned int nCapacity);

    int GetAlgo() const { return m_nAlgo; }
    const char* GetAlgoStr() const; // GBK display name

    // The session key length for a key level and size index: 16 above level 3, else 8, 16, 32, 64 or 128 by index.
    static int GetSessionKeyLen(unsigned char nLevel, unsigned char nIndex);

private:
    int m_nAlgo = 0;
    char m_szSessionKey[129] = {};
    std::unique_ptr<TBlockTransformation> m_pCipher;
};
