/*
 * Keeps the process-wide settings behind a lock, holds short texts encrypted in memory, and fills
 * the text fields of the identity classes. A SafeMemoryString takes its key once, when
 * constructed: the one from the settings, or a random process key if none is configured. Settings
 * meant to supply that key must therefore be in place before the object is made. SetData pads and
 * encrypts into the object's buffer, and GetData decrypts into the caller's.
 */
#include "rudiv/src/TAIdentity.h"

#include "rorezavo/randombytes.h"
#include "rorezavo/safeformat.h"
#include "rudiv/src/RudivLog.h"

#include <cstring>
#include <mutex>
#include <openssl/crypto.h>

namespace {

std::mutex g_settingsLock;
tagRUDIVSETTINGS g_settings;

// A process key: drawn once, lives only in this process's memory.
std::string ProcessMemoryKey()
{
    // A local static is initialised once even when several threads arrive together, so all callers
    // see the same key. Each random byte picks one of 62 characters: 200 % 62 = 14 gives 'E'. The
    // - 1 leaves out the terminating zero.
    static const std::string s_key = [] {
        static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        unsigned char bytes[24];
        clibRandomBytes(bytes, sizeof bytes);
        std::string key;
        for (unsigned char byte : bytes)
            key += kAlphabet[byte % (sizeof kAlphabet - 1)];
        return key;
    }();
    return s_key;
}

std::string MemoryKey()
{
    // Works on a copy, so the settings lock is already released when the key is chosen.
    const std::string configured = GetRudivSettings().strSafeMemoryKey;
    return configured.empty() ? ProcessMemoryKey() : configured;
}

// N is deduced from the array, so the limit follows the field's declared size; a pointer would not
// compile here. Null is stored as an empty text.
template <size_t N>
void CopyKept(char (&field)[N], const char* lpszText)
{
    clibSafeSnprintf(field, int(N), "%s", lpszText ? lpszText : "");
}

} // namespace

tagRUDIVSETTINGS GetRudivSettings()
{
    // The copy is made while the lock is held, so a caller never sees half-replaced settings.
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_settings;
}

void SetRudivSettings(const tagRUDIVSETTINGS& settings)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_settings = settings;
}

SafeMemoryString::SafeMemoryString() : m_des(MemoryKey().c_str(), CDes3::ALGO_D3DES)
{
}

SafeMemoryString::~SafeMemoryString()
{
    OPENSSL_cleanse(m_buffer, sizeof m_buffer);
}

bool SafeMemoryString::SetData(const char* lpszText)
{
    // The old text goes first, so a refused or failed SetData leaves the object empty rather than
    // with its former value. The zeros written here are also the padding of the new text.
    OPENSSL_cleanse(m_buffer, sizeof m_buffer);
    m_nLength = 0;
    const size_t nText = lpszText ? strlen(lpszText) : 0;
    if (nText == 0)
        return true;
    // A longer text would need padding past the buffer.
    if (nText > kMaxText) {
        Log(LOG_LV_WARNING, "SafeMemoryString::SetData, text of %zu bytes refused", nText);
        return false;
    }
    memcpy(m_buffer, lpszText, nText);
    // Rounds up to whole units: if kUnit were 8, 10 bytes would become (10 + 7) / 8 * 8 = 16, and
    // 16 would stay 16.
    const int nPadded = static_cast<int>((nText + kUnit - 1) / kUnit * kUnit);
    if (!m_des.Encrypt(m_buffer, nPadded)) {
        OPENSSL_cleanse(m_buffer, sizeof m_buffer);
        Log(LOG_LV_ERROR, "SafeMemoryString::SetData, CDes3.Encrypt failed");
        return false;
    }
    // Set only after encryption succeeded, as a nonzero length is what tells GetData that there is
    // something to decrypt.
    m_nLength = nPadded;
    return true;
}

void SafeMemoryString::GetData(char* lpBuffer, unsigned* pnLength)
{
    // pnLength brings the capacity in and takes the text length out. The capacity must cover the
    // padded length, not just the text. If it does not, or nothing is stored, buffer and length
    // stay as they were.
    if (!lpBuffer || !pnLength || m_nLength == 0 || *pnLength < static_cast<unsigned>(m_nLength))
        return;
    memcpy(lpBuffer, m_buffer, static_cast<size_t>(m_nLength));
    // Decrypts in the caller's buffer, so the stored copy stays encrypted. The text ends at the
    // first padding zero; one that fills its last unit has none, so callers must go by the
    // returned length.
    if (!m_des.Decrypt(reinterpret_cast<unsigned char*>(lpBuffer), m_nLength)) {
        Log(LOG_LV_ERROR, "SafeMemoryString::GetData, CDes3.Decrypt failed");
        return;
    }
    *pnLength = static_cast<unsigned>(strnlen(lpBuffer, static_cast<size_t>(m_nLength)));
}

// The second name is the parent in the runtime class chain: the four variants sit under
// CTAIdentity, and that under CRTObject.
IMPLEMENT_RTCLASS(CTAIdentity, CRTObject)
IMPLEMENT_RTCLASS(CTAIdentityMC, CTAIdentity)
IMPLEMENT_RTCLASS(CTAIdentityRPC, CTAIdentity)
IMPLEMENT_RTCLASS(CTAIdentity5X, CTAIdentity)
IMPLEMENT_RTCLASS(CTAIdentity5XH, CTAIdentity)

CTAIdentity::CTAIdentity()
{
    Log(LOG_LV_DEBUG, "CTAIdentity()");
}

CTAIdentity::~CTAIdentity()
{
    Log(LOG_LV_DEBUG, "~CTAIdentity()");
}

CTAIdentityMC::CTAIdentityMC()
{
    Log(LOG_LV_DEBUG, "CTAIdentityMC()");
}

CTAIdentityMC::~CTAIdentityMC()
{
    Log(LOG_LV_DEBUG, "~CTAIdentityMC()");
}

CTAIdentityRPC::CTAIdentityRPC()
{
    Log(LOG_LV_DEBUG, "CTAIdentityRPC()");
}

CTAIdentityRPC::~CTAIdentityRPC()
{
    Log(LOG_LV_DEBUG, "~CTAIdentityRPC()");
}

CTAIdentity5X::CTAIdentity5X()
{
    Log(LOG_LV_DEBUG, "CTAIdentity5X()");
}

CTAIdentity5X::~CTAIdentity5X()
{
    Log(LOG_LV_DEBUG, "~CTAIdentity5X()");
}

CTAIdentity5XH::CTAIdentity5XH()
{
    Log(LOG_LV_DEBUG, "CTAIdentity5XH()");
}

CTAIdentity5XH::~CTAIdentity5XH()
{
    Log(LOG_LV_DEBUG, "~CTAIdentity5XH()");
}

void CTAIdentity::SetDevice(const char* lpszText)
{
    // This setter and the ones below overwrite the whole text, so passing null clears the field.
    CopyKept(m_szDevice, lpszText);
}

void CTAIdentity::SetBuildName(const char* lpszText)
{
    CopyKept(m_szBuildName, lpszText);
}

void CTAIdentity::SetOEMName(const char* lpszText)
{
    CopyKept(m_szOEMName, lpszText);
}

void CTAIdentity::SetLoginID(const char* lpszText)
{
    CopyKept(m_szLoginID, lpszText);
}

void CTAIdentity::SetUniqueName(const char* lpszText)
{
    CopyKept(m_szUniqueName, lpszText);
}
