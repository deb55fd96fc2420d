#include "security/PkiRandom.h"

#include "rorezavo/randombytes.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <mutex>

namespace kiv {

unsigned int random(unsigned int n)
{
    if (n == 0) {
        return 0;
    }
    const unsigned long long range = static_cast<unsigned long long>(n) + 1;
    // Rejection keeps the draw uniform: values at or above the last whole multiple of the range are drawn again.
    const unsigned long long limit = (1ULL << 32) - (1ULL << 32) % range;
    for (;;) {
        unsigned int v = 0;
        clibRandomBytes(&v, sizeof v);
        if (v < limit) {
            return static_cast<unsigned int>(v % range);
        }
    }
}

int kiv_RAND_poll(void* /*pPool*/)
{
    unsigned char bytes[512];
    clibRandomBytes(bytes, sizeof bytes);
    RAND_add(bytes, static_cast<int>(sizeof bytes), static_cast<double>(sizeof bytes));
    OPENSSL_cleanse(bytes, sizeof bytes);
    return 1;
}

void EnsureRandSeeded()
{
    static std::once_flag once;
    std::call_once(once, [] { kiv_RAND_poll(); });
}

} // namespace kiv
