#pragma once
// The SHA-1 compression function (FIPS 180-4) shared by both byte orders of the hash modules: each reads a block's
// sixteen words in its own order and hands them over as values.

#include <cstdint>

namespace security {

// The eighty steps on the five state words for one block of sixteen message words.
void sha1Compress(std::uint32_t state[5], const std::uint32_t words[16]);

} // namespace security
