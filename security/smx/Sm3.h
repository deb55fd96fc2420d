#pragma once
// SM3 (GB/T 32905) with a context and a one-call form, under the standard's own names.

#include <cstdint>

namespace kiv {

struct tagSM3CONTEXT {
    std::uint32_t T_j[64];   // step constants, filled by init_T_j
    unsigned char buffer[64];
    std::uint32_t nBuffered; // bytes waiting in buffer
    std::uint64_t nTotal;    // message length in bytes
    std::uint32_t V[8];      // chaining value
    std::uint32_t V_out[8];  // where CF writes the next chaining value
};

void SM3_Init(tagSM3CONTEXT* ctx);
void SM3_Update(tagSM3CONTEXT* ctx, const void* lpData, unsigned int nLength);
void SM3_Final_dword(tagSM3CONTEXT* ctx, std::uint32_t lpOut[8]);
void SM3_Final_byte(tagSM3CONTEXT* ctx, unsigned char lpOut[32]); // each word most significant byte first
void SM3_Final(tagSM3CONTEXT* ctx, std::uint32_t lpOut[8]);
void SM3_hash(const void* lpData, unsigned int nLength, std::uint32_t lpOut[8]);

void CF(const tagSM3CONTEXT* ctx, const std::uint32_t V[8], const unsigned char B[64], std::uint32_t lpOut[8]);
std::uint32_t P_0(std::uint32_t x);
std::uint32_t P_1(std::uint32_t x);
std::uint32_t FF_j(std::uint32_t x, std::uint32_t y, std::uint32_t z, int j);
std::uint32_t GG_j(std::uint32_t x, std::uint32_t y, std::uint32_t z, int j);
std::uint32_t rotate_left(std::uint32_t x, unsigned int n); // n taken modulo 32
void init_T_j(tagSM3CONTEXT* ctx);

} // namespace kiv
