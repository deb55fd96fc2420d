/*
 * Makes one RSA pair in the constructor, signs with its private half and exports its public half.
 * The outcome of the generation is stored with the keys; signing and export check it first, so
 * after a failed generation they return an empty string or false.
 */
#include "peers/transport/LoopRootKey.h"

#include "security/TPKI.h"

#include <fstream>

namespace loopkit {

namespace {

constexpr int kRootIndex = 2; // RSA
constexpr int kSignHash = 7;  // the hash id roots are checked with

} // namespace

struct CLoopRootKey::tagPAIR {
    tagPUBLICKEY pub{};
    tagPRIVATEKEY pri{};
    bool bValid = false;
};

CLoopRootKey::CLoopRootKey() : m_pPair(std::make_unique<tagPAIR>())
{
    m_pPair->bValid = TPKI::GenerateKeysEx(&m_pPair->pub, &m_pPair->pri, PKITYPE_RSA, kRootIndex, 0, 0) == 0;
}

CLoopRootKey::~CLoopRootKey() = default;

bool CLoopRootKey::Valid() const
{
    return m_pPair->bValid;
}

std::string CLoopRootKey::Sign(const std::string& data) const
{
    if (!m_pPair->bValid)
        return std::string();
    unsigned char sign[2048];
    const int nSign = PKI_GenerateSignature(data.data(), int(data.size()), sign, sizeof sign, PKITYPE_RSA,
                                            &m_pPair->pri, kSignHash, false);
    return nSign < 1 ? std::string() : std::string(reinterpret_cast<const char*>(sign), size_t(nSign));
}

bool CLoopRootKey::WritePublic(const std::string& path) const
{
    if (!m_pPair->bValid)
        return false;
    std::ofstream root(path, std::ios::binary | std::ios::trunc);
    root.write(reinterpret_cast<const char*>(m_pPair->pub.cbData), TPKI::CalcKeyLen(PKITYPE_RSA, kRootIndex, true));
    // A failed open or write leaves the stream in a failed state, and flushing first brings out
    // errors of bytes still buffered.
    return bool(root.flush());
}

} // namespace loopkit
