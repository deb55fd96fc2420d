#pragma once
// The DES block cipher (FIPS 46-3): key schedules and the single-block transform. The client's body cipher and
// the ciphers of the session core are built on it. Plain C++, no state of its own.

#include <array>
#include <cstdint>

namespace security {

// The sixteen round keys of one DES key in the order of use, each as eight 6-bit groups (one per S-box), the
// layout the round function looks up directly. A decryption schedule is the encryption schedule reversed.
struct DesSchedule {
    std::array<std::array<std::uint8_t, 8>, 16> subkeys{};
};

enum class DesMode { Encrypt, Decrypt };

// The sixteen 48-bit round keys of an 8-byte key in round order, as the standard's key schedule gives them (the
// low 48 bits of each word); the parity bits (the low bit of each byte) play no part.
using DesRoundKeys = std::array<std::uint64_t, 16>;
DesRoundKeys desRoundKeys(const std::uint8_t key[8]);

// Round keys in the order of use to the form the round function looks up: each cut into its eight 6-bit groups.
DesSchedule cookey(const DesRoundKeys& raw);

// The schedule of an 8-byte key: its round keys, reversed for decryption, cooked.
DesSchedule desSchedule(const std::uint8_t key[8], DesMode mode);

// One block given as its two 32-bit halves, each read big-endian from the 8 block bytes: initial permutation,
// sixteen rounds with the schedule, final permutation.
void desBlock(std::uint32_t& left, std::uint32_t& right, const DesSchedule& schedule);

// One 8-byte block; in and out may be the same buffer.
void desBlock(const std::uint8_t in[8], std::uint8_t out[8], const DesSchedule& schedule);

} // namespace security
