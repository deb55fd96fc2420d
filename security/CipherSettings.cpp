/*
 * Keeps one settings record for the whole process behind a mutex; readers take a full copy and a
 * writer replaces the full record, so nobody sees a half-changed one.
 */
#include "security/CipherSettings.h"

#include <mutex>

namespace {

tagCIPHERSETTINGS defaults()
{
    tagCIPHERSETTINGS s;
    s.strDefaultPassPhrase = "7-4*3=2.8qwmkt!";
    s.strNullPassPhrase = "nul-pwd-val";
    s.strMachineGuidPhrase = "DeDiz#MachineGuid@2.0";
    // The default key published with the D3DES routines.
    s.cbDerivationKey = {0x70, 0x35, 0x26, 0x15, 0x32, 0xDC, 0xDA, 0xCD, 0xBD, 0xBA, 0xCD, 0x53,
                         0x42, 0x97, 0x00, 0x05, 0x65, 0xDD, 0xDE, 0xCE, 0x29, 0x79, 0x01, 0x45};
    return s;
}

std::mutex& settingsLock()
{
    static std::mutex lock;
    return lock;
}

// Call only with settingsLock held. The record is built on first use, so static initialisers
// elsewhere can already read it.
tagCIPHERSETTINGS& current()
{
    static tagCIPHERSETTINGS settings = defaults();
    return settings;
}

} // namespace

tagCIPHERSETTINGS GetCipherSettings()
{
    std::lock_guard<std::mutex> guard(settingsLock());
    return current();
}

void SetCipherSettings(const tagCIPHERSETTINGS& settings)
{
    std::lock_guard<std::mutex> guard(settingsLock());
    current() = settings;
}
