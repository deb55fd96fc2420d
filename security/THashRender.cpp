/*
 * Puts one hash module, chosen at run time by an id from 0 to 8, behind a single object.
 * SelectAlgo must succeed first; until then Update and Final return false and the digest size is
 * 0. After that, calls are passed on to the chosen module.
 */
#include "security/THashRender.h"

#include "security/TMD2.h"
#include "security/TMD5.h"
#include "security/TSHA.h"
#include "security/TSHA1.h"
#include "security/TSHA2.h"
#include "security/TSHA4.h"
#include "security/smx/TSM3.h"

namespace {

// Display names in GBK.
const char* const kNames[9] = {
    "MD2 Hash\xCB\xE3\xB7\xA8",     "MD5 Hash\xCB\xE3\xB7\xA8",     "SHA Hash\xCB\xE3\xB7\xA8",
    "SHA1(160) Hash\xCB\xE3\xB7\xA8", "SHA-224 Hash\xCB\xE3\xB7\xA8", "SHA-256 Hash\xCB\xE3\xB7\xA8",
    "SHA-384 Hash\xCB\xE3\xB7\xA8", "SHA-512 Hash\xCB\xE3\xB7\xA8", "SM3 Hash\xCB\xE3\xB7\xA8"};
const char* const kOther = "\xC6\xE4\xCB\xFC\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8";

} // namespace

bool THashRender::SelectAlgo(int nAlgo)
{
    // The old module goes first, so an unknown id leaves the object not ready instead of still
    // using the previous hash.
    m_pModule.reset();
    m_nAlgo = nAlgo;
    switch (nAlgo) {
    case 0: m_pModule = std::make_unique<TMD2>(); break;
    case 1: m_pModule = std::make_unique<TMD5>(); break;
    case 2: m_pModule = std::make_unique<TSHA>(); break;
    case 3: m_pModule = std::make_unique<TSHA1>(); break;
    // The flag selects the shorter digest: true is SHA-224 here and SHA-384 for id 6.
    case 4: m_pModule = std::make_unique<TSHA2>(true); break;
    case 5: m_pModule = std::make_unique<TSHA2>(false); break;
    case 6: m_pModule = std::make_unique<TSHA4>(true); break;
    case 7: m_pModule = std::make_unique<TSHA4>(false); break;
    case 8: m_pModule = std::make_unique<TSM3>(); break;
    default: return false;
    }
    return true;
}

bool THashRender::Ready() const
{
    // The range test also keeps the index into kNames within its nine entries.
    return m_nAlgo >= 0 && m_nAlgo <= 8 && m_pModule != nullptr;
}

bool THashRender::Update(const void* lpData, unsigned int nLength)
{
    if (!Ready() || (lpData == nullptr && nLength > 0)) {
        return false;
    }
    // An empty update may come with a null pointer; the module gets a valid address instead, since
    // memcpy must not be given null even for zero bytes.
    static const unsigned char kNothing[1] = {0};
    m_pModule->Update(lpData != nullptr ? lpData : kNothing, nLength);
    return true;
}

bool THashRender::Final(unsigned char* lpDigest)
{
    if (!Ready() || lpDigest == nullptr) {
        return false;
    }
    m_pModule->Final(lpDigest);
    return true;
}

int THashRender::DigestSize() const
{
    return Ready() ? static_cast<int>(m_pModule->DigestSize()) : 0;
}

// Before the first SelectAlgo the id is 0 but no algorithm is chosen: the name is that of no algorithm.
const char* THashRender::GetAlgoStr() const
{
    return Ready() ? kNames[m_nAlgo] : kOther;
}
