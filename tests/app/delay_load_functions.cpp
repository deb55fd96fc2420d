// The delay-loaded functions of the delay-load tests: a few of libcrypto's, chosen for how they take their
// arguments, and two that cannot be found.

#include "app/DelayLoad.h"

QH_DELAY_LOAD_LIBRARY(crypto, QH_CRYPTO_LIBRARY)
QH_DELAY_LOAD_FUNCTION(crypto, OpenSSL_version_num)
QH_DELAY_LOAD_FUNCTION(crypto, SHA256)
QH_DELAY_LOAD_FUNCTION(crypto, EVP_sha1)
QH_DELAY_LOAD_FUNCTION(crypto, PKCS5_PBKDF2_HMAC)
QH_DELAY_LOAD_FUNCTION(crypto, BIO_snprintf)
QH_DELAY_LOAD_FUNCTION(crypto, qh_delay_load_test_not_in_crypto)

QH_DELAY_LOAD_LIBRARY(missing, "libqh-no-such-library.so.0")
QH_DELAY_LOAD_FUNCTION(missing, qh_delay_load_test_absent)
