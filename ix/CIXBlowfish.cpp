/*
 * Wraps the Blowfish cipher with unsigned lengths and keeps one shared field cipher with the
 * settings that hold its key. The key travels from CurrentSettings through IXKeyFieldCipher into
 * FieldCipher. Storing new settings does not rekey the cipher; they take effect when
 * IXKeyFieldCipher next runs.
 */
#include "ix/CIXBlowfish.h"

#include <cstring>
#include <mutex>

CIXBlowfish::CIXBlowfish(const unsigned char* lpKey, short nKeyLength)
{
    InitializeBlowfish(lpKey, nKeyLength);
}

void CIXBlowfish::InitializeBlowfish(const unsigned char* lpKey, short nKeyLength)
{
    m_cipher.InitializeBlowfish(lpKey, nKeyLength);
}

bool CIXBlowfish::Encrypt(unsigned char* lpBuffer, unsigned int nLength) const
{
    // The largest multiple of 8 that an int holds; a greater length could turn negative in the
    // cast below.
    if (nLength > 0x7FFFFFF8u)
        return false;
    return m_cipher.Encrypt(lpBuffer, static_cast<int>(nLength));
}

bool CIXBlowfish::Decrypt(unsigned char* lpBuffer, unsigned int nLength) const
{
    if (nLength > 0x7FFFFFF8u)
        return false;
    return m_cipher.Decrypt(lpBuffer, static_cast<int>(nLength));
}

namespace {

tagIXCIPHERSETTINGS DefaultSettings()
{
    // Fifteen characters and the zero byte, all sixteen key material.
    static const char kKey[16] = "@$&KtqPz73Hb521";
    tagIXCIPHERSETTINGS settings;
    memcpy(settings.cbFieldKey.data(), kKey, sizeof(kKey));
    return settings;
}

std::mutex& SettingsLock()
{
    static std::mutex lock;
    return lock;
}

tagIXCIPHERSETTINGS& CurrentSettings()
{
    static tagIXCIPHERSETTINGS settings = DefaultSettings();
    return settings;
}

CIXBlowfish& FieldCipher()
{
    static CIXBlowfish cipher;
    return cipher;
}

} // namespace

tagIXCIPHERSETTINGS GetIXCipherSettings()
{
    // The copy is made before the guard is released, so a caller cannot see a half-replaced key.
    std::lock_guard<std::mutex> guard(SettingsLock());
    return CurrentSettings();
}

void SetIXCipherSettings(const tagIXCIPHERSETTINGS& settings)
{
    std::lock_guard<std::mutex> guard(SettingsLock());
    CurrentSettings() = settings;
}

const CIXBlowfish& IXGetFieldCipher()
{
    // Start-up comes first, so that callers get the cipher already keyed.
    IXLibStartup();
    return FieldCipher();
}

void IXKeyFieldCipher()
{
    // Works on a copy, so the lock is not held while the key tables are built; it does not cover
    // the cipher itself.
    const tagIXCIPHERSETTINGS settings = GetIXCipherSettings();
    FieldCipher().InitializeBlowfish(settings.cbFieldKey.data(), static_cast<short>(settings.cbFieldKey.size()));
}
