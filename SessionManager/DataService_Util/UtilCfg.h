#pragma once
// What the utility services read of the core's configuration files.

#include "SessionManager/Base/Interfaces.h"

#include <cstdint>
#include <string>

// The cache folder's "datacache.json"; null (and a failed check logged) when it cannot be had.
kiv::mobile::ILocalCfg* CoreDataCache(kiv::mobile::IAppCore* pCore);
// An item's text, at most nSize - 1 bytes; empty when the item or the configuration is missing.
std::string CfgText(kiv::mobile::ILocalCfg* pCfg, const std::string& path, const char* lpszKey, uint16_t nSize);
