/*
 * Keeps one key text for the whole process and hands out copies under a mutex, so a replacement
 * cannot disturb a reader.
 */
#include "SessionManager/Base/CfgKey.h"

#include <mutex>

namespace {

std::mutex g_keyMutex;
std::string& Key()
{
    static std::string key = "qmvpa@lanternfly@sample@disk@uv@";
    return key;
}

} // namespace

std::string GetCfgFileKey()
{
    std::lock_guard<std::mutex> hold(g_keyMutex);
    return Key();
}

void SetCfgFileKey(const std::string& strKey)
{
    std::lock_guard<std::mutex> hold(g_keyMutex);
    Key() = strKey;
}
