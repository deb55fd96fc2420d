#pragma once
// A firm's root key for the loopback servers: made fresh in memory for each server and never written; only its
// public half leaves, as the "<name>.pfx" file a client keeps in its home's "Certificate/" folder. The root signs
// a server's public key as clients check it (RSA root, hash id 7).

#include <memory>
#include <string>

namespace loopkit {

class CLoopRootKey {
public:
    CLoopRootKey(); // Valid() tells whether the pair could be made
    ~CLoopRootKey();
    CLoopRootKey(const CLoopRootKey&) = delete;
    CLoopRootKey& operator=(const CLoopRootKey&) = delete;

    bool Valid() const;
    // The root's signature of the bytes; empty when the key is not valid or the bytes cannot be signed.
    std::string Sign(const std::string& data) const;
    // Writes the public half to the file (replacing it); false when the key is not valid or the file not written.
    bool WritePublic(const std::string& path) const;

private:
    struct tagPAIR;
    std::unique_ptr<tagPAIR> m_pPair;
};

} // namespace loopkit
