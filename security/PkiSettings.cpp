/*
 * Holds one process-wide settings record behind a mutex: a reader gets a whole copy and a writer
 * replaces it whole, so no caller sees a half-changed record.
 */
#include "security/PkiSettings.h"

#include <mutex>

namespace {

std::mutex& settingsLock()
{
    static std::mutex lock;
    return lock;
}

tagPKISETTINGS& current()
{
    static tagPKISETTINGS settings;
    return settings;
}

} // namespace

tagPKISETTINGS GetPkiSettings()
{
    std::lock_guard<std::mutex> guard(settingsLock());
    return current();
}

bool SetPkiSettings(const tagPKISETTINGS& settings)
{
    // An exponent of 0 is refused here too.
    if (settings.nType0Exponent < 3 || settings.nType0Exponent % 2 == 0 || settings.nType0MinBits > 1024) {
        return false;
    }
    std::lock_guard<std::mutex> guard(settingsLock());
    current() = settings;
    return true;
}
