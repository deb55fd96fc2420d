#pragma once
// Random numbers of the public-key code. Every key, prime, nonce and test base comes from libcrypto's generator,
// which seeds itself from the operating system; nothing here uses rand() or the clock.

#include <cstddef>

namespace kiv {

// Uniform in 0 to n.
unsigned int random(unsigned int n);
// Fills the buffer from libcrypto's generator. Should the generator fail, the process cannot make keys safely and
// stops rather than hand out predictable bytes.
void RandomBytes(void* lpBuffer, std::size_t nSize);
// Mixes bytes of the operating system's generator into libcrypto's generator (nothing when the system gives none).
// The pointer names the pool for callers that keep one; libcrypto keeps a single generator, so it is not used.
// Returns 1.
int kiv_RAND_poll(void* pPool = nullptr);
// kiv_RAND_poll once per process, before the first key or nonce of this layer is drawn.
void EnsureRandSeeded();

} // namespace kiv
