#pragma once
// The abstract hash interface behind THashRender, and the base of the hashes that compress 64-byte blocks.
// A module belongs to one thread at a time.

#include "security/AlgoBase.h"

#include <cstring>
#include <vector>

class THashModule : public TAlgoBase {
public:
    virtual void Update(const void* lpData, unsigned int nLength) = 0;
    // lpDigest has room for DigestSize() bytes.
    virtual void Final(unsigned char* lpDigest) = 0;
    virtual unsigned int DigestSize() const = 0;

    void HashBuffer(unsigned char* lpDigest, const void* lpData, unsigned int nLength)
    {
        Update(lpData, nLength);
        Final(lpDigest);
    }
};

// A hash over blocks of nBlockSize bytes whose chaining state is a run of T words. Update appends; the derived
// class's Final pads with PadLastBlock and reads the length from m_nCountLo and m_nCountHi.
template <class T>
class TIteratedHash : public THashModule {
public:
    TIteratedHash(unsigned int nBlockSize, unsigned int nDigestSize)
        : m_nBlockSize(nBlockSize), m_data(nBlockSize, 0), m_digest(nDigestSize / sizeof(T), 0)
    {
    }

    void Update(const void* lpData, unsigned int nLength) override
    {
        const auto* data = static_cast<const unsigned char*>(lpData);
        const unsigned int position = (m_nCountLo >> 3) % m_nBlockSize;
        const unsigned int bits = nLength << 3;
        m_nCountLo += bits;
        if (m_nCountLo < bits) {
            ++m_nCountHi;
        }
        m_nCountHi += nLength >> 29;

        if (position != 0) {
            if (position + nLength < m_nBlockSize) {
                std::memcpy(m_data.data() + position, data, nLength);
                return;
            }
            const unsigned int fill = m_nBlockSize - position;
            std::memcpy(m_data.data() + position, data, fill);
            HashBlock(m_data.data());
            data += fill;
            nLength -= fill;
        }
        // Whole blocks are compressed straight from the caller's buffer (the blocks read their words byte by byte,
        // so alignment does not matter).
        while (nLength >= m_nBlockSize) {
            HashBlock(data);
            data += m_nBlockSize;
            nLength -= m_nBlockSize;
        }
        if (nLength > 0) {
            std::memcpy(m_data.data(), data, nLength);
        }
    }

    virtual void Init() = 0;
    virtual void HashBlock(const unsigned char* lpBlock) = 0;

protected:
    // Writes the first padding byte at the current position, then zeros up to nLastBlockSize; when the length
    // field no longer fits behind it, the block is hashed and a fresh zero block is begun.
    void PadLastBlock(unsigned int nLastBlockSize, unsigned char cbPadFirst)
    {
        unsigned int position = (m_nCountLo >> 3) % m_nBlockSize;
        m_data[position++] = cbPadFirst;
        if (position > nLastBlockSize) {
            std::memset(m_data.data() + position, 0, m_nBlockSize - position);
            HashBlock(m_data.data());
            std::memset(m_data.data(), 0, nLastBlockSize);
        } else {
            std::memset(m_data.data() + position, 0, nLastBlockSize - position);
        }
    }

    unsigned int m_nBlockSize;
    unsigned int m_nCountLo = 0;
    unsigned int m_nCountHi = 0;
    std::vector<unsigned char> m_data;
    std::vector<T> m_digest; // the chaining state
};
