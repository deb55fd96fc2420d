/*
 * Turns a numeric id and a session key into one owned cipher object and forwards block and buffer
 * calls to it. SelectAlgo only stores the id and drops the old cipher; UpdateSessionKey then
 * builds the new one, so a change of id needs the key again before data can pass. Block calls go
 * through the base class pointer, while buffer calls are sent through a switch to the concrete
 * class. The switch that builds and the switch that dispatches must name the same class for the
 * same id.
 */
#include "security/TSessionRender.h"

#include "security/T3DES.h"
#include "security/TBLOWFIS.h"
#include "security/TIDEA.h"
#include "security/TRC2.h"
#include "security/TRC5.h"
#include "security/TRC6.h"
#include "security/smx/TSM4.h"

#include <cstring>

namespace {

// One less than the size of m_szSessionKey, which leaves room for the closing zero.
constexpr int kMaxKeyText = 128;
constexpr unsigned int kRc2Bits = 1024;

// Display names in GBK.
const char* const kNames[11] = {
    "RC2\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8",     "RC4\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8",
    "RC5\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8",     "RC6\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8",
    "IDEA\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8",    "D3DES\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8",
    "D2DES\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8",   "DDES\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8",
    "DES\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8",     "BLOWFIS\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8",
    "SM4\xCB\xE3\xB7\xA8"};
const char* const kOther = "\xC6\xE4\xCB\xFC\xBC\xD3\xC3\xDC\xCB\xE3\xB7\xA8";

// Guards the index into kNames and the default branches of both switches, which would otherwise
// take an unknown id for 10.
bool knownAlgo(int nAlgo)
{
    return nAlgo >= 0 && nAlgo <= 10;
}

// The buffer operations are not virtual: each call goes to the class the id stands for.
template <class Call>
int dispatchBuf(int nAlgo, TBlockTransformation* pCipher, Call&& call)
{
    // static_cast checks nothing at run time, so an object of another class than the id names
    // would be undefined behaviour here.
    switch (nAlgo) {
    case 0:
    case 1: return call(static_cast<TRC2*>(pCipher));
    case 2: return call(static_cast<TRC5*>(pCipher));
    case 3: return call(static_cast<TRC6*>(pCipher));
    case 4: return call(static_cast<TIDEA*>(pCipher));
    case 5:
    case 6:
    case 7:
    case 8: return call(static_cast<T3DES*>(pCipher));
    case 9: return call(static_cast<TBLOWFIS*>(pCipher));
    default: return call(static_cast<TSM4*>(pCipher));
    }
}

} // namespace

bool TSessionRender::SelectAlgo(int nAlgo)
{
    // The old cipher must go together with its id, or dispatchBuf would cast it to the class of
    // the new one.
    m_pCipher.reset();
    m_nAlgo = nAlgo;
    return true;
}

bool TSessionRender::UpdateSessionKey(const void* lpKey, int nKeyLength)
{
    // Dropped before the checks, so that a refused key cannot leave the previous cipher in use.
    m_pCipher.reset();
    const auto* key = static_cast<const unsigned char*>(lpKey);
    int textLength = 0;
    if (key != nullptr && nKeyLength > 0) {
        // The key is binary; its text form ends at the first zero byte.
        while (textLength < kMaxKeyText && textLength < nKeyLength && key[textLength] != 0) {
            ++textLength;
        }
        std::memcpy(m_szSessionKey, key, static_cast<std::size_t>(textLength));
    }
    // The text is replaced even when the key is refused below. Key bytes 41 42 00 43 (hex) show as
    // "AB", while the cipher is built from all four.
    m_szSessionKey[textLength] = '\0';

    // Session keys come from the server: a missing or empty one is refused rather than turned into a cipher
    // keyed with nothing.
    if (!knownAlgo(m_nAlgo) || key == nullptr || nKeyLength <= 0) {
        return false;
    }
    const auto length = static_cast<unsigned int>(nKeyLength);
    switch (m_nAlgo) {
    case 0:
    case 1:
        // The RC2 expansion buffer holds 128 bytes.
        m_pCipher = std::make_unique<TRC2>(key, length > 128 ? 128 : length, kRc2Bits);
        break;
    case 2: m_pCipher = std::make_unique<TRC5>(key, length, 12); break;
    case 3: m_pCipher = std::make_unique<TRC6>(key, length, 20); break;
    case 4:
        // The TIDEA constructor is given no length, so a short key has to be stopped here.
        if (length < 16) {
            return false;
        }
        m_pCipher = std::make_unique<TIDEA>(key);
        break;
    case 5: m_pCipher = std::make_unique<T3DES>(CDes3::ALGO_D3DES, key, nKeyLength); break;
    case 6: m_pCipher = std::make_unique<T3DES>(CDes3::ALGO_D2DES, key, nKeyLength); break;
    case 7: m_pCipher = std::make_unique<T3DES>(CDes3::ALGO_DDES, key, nKeyLength); break;
    case 8: m_pCipher = std::make_unique<T3DES>(CDes3::ALGO_DES, key, nKeyLength); break;
    case 9: m_pCipher = std::make_unique<TBLOWFIS>(key, length); break;
    default: m_pCipher = std::make_unique<TSM4>(key, length); break;
    }
    return true;
}

int TSessionRender::GetBlockSize() const
{
    return knownAlgo(m_nAlgo) && m_pCipher != nullptr ? static_cast<int>(m_pCipher->BlockSize()) : 0;
}

bool TSessionRender::EncryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    // IDEA is refused even with a cipher in place; its data goes through the buffer calls.
    if (!knownAlgo(m_nAlgo) || m_nAlgo == 4 || m_pCipher == nullptr) {
        return false;
    }
    m_pCipher->EncryptBlock(lpIn, lpOut);
    return true;
}

bool TSessionRender::DecryptBlock(const unsigned char* lpIn, unsigned char* lpOut)
{
    if (!knownAlgo(m_nAlgo) || m_nAlgo == 4 || m_pCipher == nullptr) {
        return false;
    }
    m_pCipher->DecryptBlock(lpIn, lpOut);
    return true;
}

int TSessionRender::EncryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut,
                               unsigned int nCapacity)
{
    if (!knownAlgo(m_nAlgo)) {
        return 0;
    }
    if (m_pCipher == nullptr) {
        return nLength == 0 ? 0 : -1;
    }
    // Without an output the input buffer itself is overwritten despite its const, so it must be
    // writable and nCapacity must describe it.
    unsigned char* out = lpOut != nullptr ? lpOut : const_cast<unsigned char*>(lpIn);
    return dispatchBuf(m_nAlgo, m_pCipher.get(),
                       [&](auto* cipher) { return cipher->EncryptBuf(lpIn, nLength, out, nCapacity); });
}

int TSessionRender::DecryptBuf(const unsigned char* lpIn, unsigned int nLength, unsigned char* lpOut,
                               unsigned int nCapacity)
{
    if (!knownAlgo(m_nAlgo)) {
        return 0;
    }
    if (m_pCipher == nullptr) {
        return nLength == 0 ? 0 : -1;
    }
    // As in EncryptBuf, a null output means that lpIn is overwritten and must be writable.
    unsigned char* out = lpOut != nullptr ? lpOut : const_cast<unsigned char*>(lpIn);
    return dispatchBuf(m_nAlgo, m_pCipher.get(),
                       [&](auto* cipher) { return cipher->DecryptBuf(lpIn, nLength, out, nCapacity); });
}

const char* TSessionRender::GetAlgoStr() const
{
    return knownAlgo(m_nAlgo) ? kNames[m_nAlgo] : kOther;
}

int TSessionRender::GetSessionKeyLen(unsigned char nLevel, unsigned char nIndex)
{
    if (nLevel > 3) {
        return 16;
    }
    static const int kLengths[5] = {8, 16, 32, 64, 128};
    // An index above 4 counts as 4: level 0 with index 1 gives 16, with index 9 it gives 128.
    return kLengths[nIndex > 4 ? 4 : nIndex];
}
