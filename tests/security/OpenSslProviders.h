#pragma once
// OpenSSL serves the tests as an oracle. Blowfish, RC2 and single DES live in its legacy provider; both providers
// are held from the first use to the end of the process, so that a test that loads and unloads them itself cannot
// take them away from the others.

#include <openssl/provider.h>

inline void keepOpenSslProviders()
{
    struct Holder {
        OSSL_PROVIDER* defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER* legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        ~Holder()
        {
            if (legacyProvider != nullptr) OSSL_PROVIDER_unload(legacyProvider);
            if (defaultProvider != nullptr) OSSL_PROVIDER_unload(defaultProvider);
        }
    };
    static Holder holder;
}
