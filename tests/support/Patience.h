#pragma once
// How long a test waits for what it asserts. A wait ends as soon as its condition holds, so the bound costs a fast
// machine nothing; it lies far past what a busy machine takes (a sanitised suite on two cores at a load of 80 runs
// many times slower than alone, with every process stopped at random moments), so that only a condition that never
// comes reaches it. Waits use it rather than a number of their own.

#include <chrono>

namespace support {

inline constexpr int kPatienceMs = 120 * 1000;
inline constexpr std::chrono::milliseconds kPatience{kPatienceMs};

} // namespace support
