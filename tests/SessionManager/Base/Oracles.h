#pragma once
// OpenSSL and iconv as references for the services' ciphers and code pages.

#include "security/OpenSslProviders.h"
#include "tests/support/IconvOracle.h"

#include <openssl/evp.h>

#include <cstdint>
#include <string>

// Swaps the bytes of each 32-bit half: our Blowfish reads halves little-endian, OpenSSL big-endian.
inline std::string SwapHalves(std::string bytes)
{
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
    return bytes;
}

// One cipher of OpenSSL over whole blocks, ECB, no padding.
inline std::string OpenSslEcb(const char* name, const std::string& key, const std::string& data, bool bEncrypt)
{
    keepOpenSslProviders();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    std::string out(data.size() + 8, '\0');
    int nOut = 0, nFinal = 0;
    EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, bEncrypt ? 1 : 0, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    EVP_CipherInit_ex2(ctx, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr, -1, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &nOut,
                     reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + nOut, &nFinal);
    EVP_CIPHER_free(cipher);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(nOut + nFinal));
    return out;
}

// Blowfish ECB through OpenSSL, in our half order.
inline std::string OpenSslBlowfish(const std::string& key, const std::string& data, bool bEncrypt)
{
    return SwapHalves(OpenSslEcb("BF-ECB", key, SwapHalves(data), bEncrypt));
}

// Single DES ECB through OpenSSL.
inline std::string OpenSslDes(const std::string& key, const std::string& data, bool bEncrypt)
{
    return OpenSslEcb("DES-ECB", key, data, bEncrypt);
}
