/*
 * Fills a buffer from the kernel's generator through getrandom and turns to /dev/urandom for
 * whatever is still missing when that call fails. It returns only with the buffer full; otherwise
 * the process aborts.
 */
#include "rorezavo/randombytes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The device of older kernels, which lack the system call.
bool ReadDevice(unsigned char* p, size_t nLength)
{
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (nLength > 0) {
        const ssize_t got = read(fd, p, nLength);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file counts as a failure too: nLength stays above zero, so the result is false.
        if (got <= 0)
            break;
        p += got;
        nLength -= static_cast<size_t>(got);
    }
    close(fd);
    return nLength == 0;
}

} // namespace

void clibRandomBytes(void* lpBuffer, size_t nLength)
{
    auto* p = static_cast<unsigned char*>(lpBuffer);
    while (nLength > 0) {
        const ssize_t got = getrandom(p, nLength, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // p and nLength have moved past the bytes already delivered, so the device supplies
            // only the rest.
            if (ReadDevice(p, nLength))
                return;
            fputs("the system's random generator failed\n", stderr);
            abort();
        }
        p += got;
        nLength -= static_cast<size_t>(got);
    }
}
