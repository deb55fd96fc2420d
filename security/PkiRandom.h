#pragma once
// Random numbers of the public-key code. The digits of type-0 keys and the bases of their prime tests come from
// the system's generator (clibRandomBytes), the keys of the other types from libcrypto's, which seeds itself from
// the operating system; nothing here uses rand() or the clock.

#include <cstddef>

namespace kiv {

// Uniform in 0 to n.
unsigned int random(unsigned int n);
// Mixes 512 bytes of the system's generator into libcrypto's generator.
// The pointer names the pool for callers that keep one; libcrypto keeps a single generator, so it is not used.
// Returns 1.
int kiv_RAND_poll(void* pPool = nullptr);
// kiv_RAND_poll once per process, before the first key or nonce of this layer is drawn.
void EnsureRandSeeded();

} // namespace kiv
