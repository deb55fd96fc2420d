#pragma once
// The runtime's one source of random bytes: the operating system's generator. Keys, nonces, the password vault,
// random texts and placeholder addresses all draw from it.

#include <cstddef>

// Fills the buffer. Without a working system generator nothing here can be made safely, so the process stops
// rather than hand out predictable bytes.
void clibRandomBytes(void* lpBuffer, size_t nLength);
