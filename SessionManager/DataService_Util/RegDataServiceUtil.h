#pragma once
// The utility data services: their registration with the core's data model, and the configuration service.

#include "SessionManager/Base/DataServiceBase.h"

// Registers the utility services' classes with the core's data model, in a fixed order (classes join as they are
// built: the configuration service for now).
void RegDataServiceUtil(kiv::mobile::IAppCore* pCore);

// "CfgService": items of the user's "UserSetCfg.json" by key path ("SetUserCfg", "GetUserCfg"), and items of any
// configuration file of the home or of an account's folder named by a JSON request ("CfgData").
class CCfgService : public CDataServiceBase {
public:
    CCfgService(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);

    // "SetUserCfg" (item path, key, value, root) → 0; other keys go to the base.
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    // "GetUserCfg" (item path, key, default, char* buffer, int size, root) → 0, the buffer holding the default
    // when nothing can be read; "CfgData" (JSON request, int code page, char* buffer, int size) → 0, or 1 when the
    // file cannot be had; other keys logged → 1.
    int32_t GetOptEx(const char* lpszKey, va_list args) override;
    kiv::mobile::tagReflexClass* GetReflexClass() override;

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);

private:
    kiv::mobile::ILocalCfg* UserSetCfg();
    int32_t CfgData(const char* lpszRequest, int nCodePage, char* lpszOut, int nOutSize);
};
