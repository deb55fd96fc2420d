#include "security/PkiRandom.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kiv {

void RandomBytes(void* lpBuffer, std::size_t nSize)
{
    auto* p = static_cast<unsigned char*>(lpBuffer);
    while (nSize > 0) {
        const int chunk = nSize > (1U << 20) ? (1 << 20) : static_cast<int>(nSize);
        if (RAND_bytes(p, chunk) != 1) {
            std::fputs("libcrypto's random generator failed\n", stderr);
            std::abort();
        }
        p += chunk;
        nSize -= static_cast<std::size_t>(chunk);
    }
}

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
        RandomBytes(&v, sizeof v);
        if (v < limit) {
            return static_cast<unsigned int>(v % range);
        }
    }
}

int kiv_RAND_poll(void* /*pPool*/)
{
    unsigned char bytes[512];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (got > 0) {
        RAND_add(bytes, static_cast<int>(got), static_cast<double>(got));
    }
    std::memset(bytes, 0, sizeof bytes);
    return 1;
}

void EnsureRandSeeded()
{
    static std::once_flag once;
    std::call_once(once, [] { kiv_RAND_poll(); });
}

} // namespace kiv
