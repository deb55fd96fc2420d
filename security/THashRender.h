#pragma once
// One hash module chosen by a numeric algorithm id. Both ends of a connection select the same id, so every id gives
// the same digest everywhere, ids 1 and 2 with their own byte orders:
//   0 MD2, 1 MD5 (big-endian words), 2 SHA-1 (little-endian words), 3 SHA-1, 4 SHA-224, 5 SHA-256, 6 SHA-384,
//   7 SHA-512, 8 SM3.
// Ids 0 to 2 accumulate over several Update calls; ids 3 to 8 hash the buffer of the last Update only. Final resets
// ids 0 to 2 for the next message. One render belongs to one thread at a time.

#include "security/THashModule.h"

#include <memory>

class THashRender {
public:
    THashRender() = default;
    virtual ~THashRender() = default;
    THashRender(const THashRender&) = delete;
    THashRender& operator=(const THashRender&) = delete;

    // Replaces the module. The id is stored even when unknown; an unknown id leaves no module and returns false.
    bool SelectAlgo(int nAlgo);
    bool Update(const void* lpData, unsigned int nLength);
    bool Final(unsigned char* lpDigest); // room for DigestSize() bytes
    int DigestSize() const;
    int GetAlgo() const { return m_nAlgo; }
    const char* GetAlgoStr() const; // GBK display name; that of no algorithm before the first SelectAlgo

private:
    bool Ready() const;

    int m_nAlgo = 0;
    std::unique_ptr<THashModule> m_pModule;
};
