/*
 * Reads the cache folder's JSON settings for the utility services: one function fetches the
 * configuration object, the other copies an item's text out of it.
 */
#include "SessionManager/DataService_Util/UtilCfg.h"

#include "SessionManager/Base/CoreLog.h"

#include <cstring>

using namespace kiv::mobile;

ILocalCfg* CoreDataCache(IAppCore* pCore)
{
    ILocalCfg* thepDataCacheCfg =
        pCore ? pCore->GetMoreCfg("datacache.json", ILocalCfg::CfgType_Json, pCore->GetCachePath(), false) : nullptr;
    CORE_VERIFY(thepDataCacheCfg != NULL);
    return thepDataCacheCfg;
}

std::string CfgText(ILocalCfg* pCfg, const std::string& path, const char* lpszKey, uint16_t nSize)
{
    std::string text(nSize, '\0');
    if (pCfg && nSize > 0)
        pCfg->GetItemAttribute(path.c_str(), lpszKey, text.data(), nSize, -1, false);
    // Cuts the zero padding, so an untouched buffer comes back empty.
    text.resize(strnlen(text.c_str(), text.size()));
    return text;
}
