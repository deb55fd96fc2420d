// Functions of a library loaded at the first call into them: the library is not mapped until then, the first call
// gets its arguments whole (registers, stack and a variable list with a floating-point value), many threads may
// make it at once, and a library or function that cannot be found ends the process with a message naming them.

#include "app/DelayLoad.h"

#include <gtest/gtest.h>

#include <link.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

extern DelayLoadedLibrary qh_delay_library_crypto;
extern "C" void qh_delay_load_test_not_in_crypto();
extern "C" void qh_delay_load_test_absent();

namespace {

bool libcryptoMapped()
{
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void*) {
                   return info->dlpi_name && std::strstr(info->dlpi_name, "libcrypto") ? 1 : 0;
               },
               nullptr) != 0;
}

std::string hex(const unsigned char* bytes, size_t size)
{
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

} // namespace

// Runs first: nothing before has called into libcrypto.
TEST(DelayLoadTest, FirstCallsLoadTheLibraryAndGetTheirArguments)
{
    ASSERT_FALSE(libcryptoMapped()) << "the test program must not link libcrypto";
    EXPECT_FALSE(delayLoadedLibraryIsLoaded(qh_delay_library_crypto));

    EXPECT_GE(OpenSSL_version_num(), 0x30000000UL);
    EXPECT_TRUE(libcryptoMapped());
    EXPECT_TRUE(delayLoadedLibraryIsLoaded(qh_delay_library_crypto));

    // Eight arguments, two of them on the stack (RFC 6070's first PBKDF2-HMAC-SHA1 case).
    unsigned char key[20] = {};
    ASSERT_EQ(PKCS5_PBKDF2_HMAC("password", 8, reinterpret_cast<const unsigned char*>("salt"), 4, 1, EVP_sha1(),
                                sizeof key, key),
              1);
    EXPECT_EQ(hex(key, sizeof key), "0c60c80f961f0e71f3a9b524af6012062fe037a6");

    // A variable argument list carrying a double (al and xmm0 must survive the loader).
    char text[64] = {};
    EXPECT_EQ(BIO_snprintf(text, sizeof text, "%d %s %.2f", 42, "x", 2.5), 9);
    EXPECT_STREQ(text, "42 x 2.50");
}

TEST(DelayLoadTest, ManyThreadsMayMakeTheFirstCallAtOnce)
{
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::string> digests(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            unsigned char digest[SHA256_DIGEST_LENGTH];
            start.arrive_and_wait();
            SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, digest);
            digests[i] = hex(digest, sizeof digest);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& digest : digests)
        EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DelayLoadDeathTest, WhatCannotBeFoundEndsTheProcessNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(qh_delay_load_test_absent(), testing::ExitedWithCode(127),
                "cannot go on: the library libqh-no-such-library.so.0 could not be loaded: .*wanted for "
                "qh_delay_load_test_absent");
    EXPECT_EXIT(qh_delay_load_test_not_in_crypto(), testing::ExitedWithCode(127),
                std::string("cannot go on: the library ") + QH_CRYPTO_LIBRARY +
                    " has no function qh_delay_load_test_not_in_crypto");
}
