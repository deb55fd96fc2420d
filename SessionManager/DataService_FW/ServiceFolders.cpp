/*
 * Builds the user and cache paths as strings of their own, with fallbacks for a missing core or
 * folder.
 */
#include "SessionManager/DataService_FW/ServiceFolders.h"

std::string DataServiceUserPath(kiv::mobile::IAppCore* pCore, CDataServiceBase& service)
{
    kiv::mobile::IAppInfo* pInfo = pCore ? pCore->GetAppInfo() : nullptr;
    const char* lpszDir = pInfo ? pInfo->GetUserDir() : nullptr;
    if (lpszDir && *lpszDir)
        return lpszDir;
    kiv::mobile::IMBClient* pClient = service.TakeClient();
    // The home path is copied before Release, since its text may belong to the client.
    std::string path = pClient && pClient->GetUserHomePath() ? pClient->GetUserHomePath() : "";
    if (pClient)
        pClient->Release();
    return path;
}

std::string CloudIndicatorPath(kiv::mobile::IAppCore* pCore, const std::string& fileName)
{
    const char* lpszDir = pCore ? pCore->GetCachePath() : nullptr;
    // No separator is added, so the folder text must end with one.
    return std::string(lpszDir ? lpszDir : "") + fileName;
}
