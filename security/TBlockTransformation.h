#pragma once
// The abstract block cipher behind TSessionRender, and the enciphered-buffer format all its ciphers share. The
// format travels on the wire, so both ends must produce it bit for bit:
//
//   offset 0                 roundup(n, b) bytes: the plaintext, block by block (electronic codebook); a last
//                            partial block is completed with zero bytes before enciphering
//   offset roundup(n, b)     4 bytes: n, unsigned, little-endian, not enciphered
//
// An empty plaintext produces nothing at all. Buffer operations return the produced length, -1 for a refusal and
// 0 for empty input; input and output may be the same buffer.

#include "security/AlgoBase.h"
#include "security/ByteOrder.h"

#include <climits>
#include <cstdint>
#include <cstring>

class TBlockTransformation : public TAlgoBase {
public:
    // lpIn and lpOut may be the same block.
    virtual void EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut) = 0;
    virtual void DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut) = 0;
    virtual unsigned int BlockSize() const = 0;
};

namespace security {

constexpr unsigned int kMaxCipherBlock = 24;

// The format above, for a cipher of block size nBlock whose single-block operation is fnBlock(in, out).
template <class Block>
int EncryptBufFormat(unsigned int nBlock, const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut,
                     unsigned int nCapacity, Block&& fnBlock)
{
    if (nLength == 0) {
        return 0;
    }
    const std::uint64_t whole = (std::uint64_t(nLength) + nBlock - 1) / nBlock * nBlock;
    if (whole + 4 > nCapacity || whole + 4 > static_cast<std::uint64_t>(INT_MAX)) {
        return -1;
    }
    const unsigned int full = nLength / nBlock;
    for (unsigned int i = 0; i < full; ++i) {
        fnBlock(lpIn + std::size_t(i) * nBlock, lpOut + std::size_t(i) * nBlock);
    }
    const unsigned int rest = nLength % nBlock;
    if (rest > 0) {
        // A private block, so that the caller's input is never written.
        unsigned char last[kMaxCipherBlock] = {};
        std::memcpy(last, lpIn + std::size_t(full) * nBlock, rest);
        fnBlock(last, lpOut + std::size_t(full) * nBlock);
    }
    writeLe32(lpOut + whole, nLength);
    return static_cast<int>(whole + 4);
}

template <class Block>
int DecryptBufFormat(unsigned int nBlock, const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut,
                     unsigned int nCapacity, Block&& fnBlock)
{
    if (nLength == 0) {
        return 0;
    }
    if (nLength < 4) {
        return -1;
    }
    const unsigned int blocksLength = nLength - 4;
    if (blocksLength % nBlock != 0) {
        return -1;
    }
    const auto plainLength = static_cast<std::int32_t>(readLe32(lpIn + blocksLength));
    const std::int64_t sum = std::int64_t(plainLength) + nBlock - 1;
    if (sum - sum % nBlock != std::int64_t(blocksLength)) {
        return -1;
    }
    if (plainLength < 0 || std::int64_t(plainLength) > std::int64_t(nCapacity) ||
        static_cast<unsigned int>(plainLength) > nLength) {
        return -1;
    }
    // The capacity is measured against the plaintext alone: a block that would pass it is deciphered into a
    // private block, and only the bytes that fit (the plaintext and as much of the zero fill) are copied out.
    for (unsigned int offset = 0; offset < blocksLength; offset += nBlock) {
        if (nCapacity - offset >= nBlock) {
            fnBlock(lpIn + offset, lpOut + offset);
        } else {
            unsigned char last[kMaxCipherBlock];
            fnBlock(lpIn + offset, last);
            std::memcpy(lpOut + offset, last, nCapacity - offset);
        }
    }
    return plainLength;
}

} // namespace security
