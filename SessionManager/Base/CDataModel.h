#pragma once
// The registries of the session core: one configuration object per full path, kept for the model's life and
// shared by every caller; the data-service classes by class and by service name; and one service instance per
// (account client, service name), the null client standing for the global instance.

#include "SessionManager/Base/Interfaces.h"
#include "clibmisc/mt.h"

#include <map>
#include <string>
#include <vector>

class CDataModel : public kiv::mobile::IDataModel {
public:
    explicit CDataModel(kiv::mobile::IAppCore* pIAppCore);
    ~CDataModel() override;
    CDataModel(const CDataModel&) = delete;
    CDataModel& operator=(const CDataModel&) = delete;

    int SetOpt(const char* lpszKey, ...) override;
    int GetOpt(const char* lpszKey, ...) override;
    // The object already made for the path (whatever kind and read-only flag it was made with), or a new one.
    kiv::mobile::ILocalCfg* CreateCfg(const char* lpszPath, kiv::mobile::ILocalCfg::emCfgType nType,
                                      bool bReadOnly) override;
    kiv::mobile::ILocalCfg* FindCfg(const char* lpszPath) override;
    void FreeCfg(const char* lpszPath) override; // the object stays
    void RegDataService(kiv::mobile::tagReflexClass* pClass) override;
    kiv::mobile::IDataService* GetDataService(kiv::mobile::IMBClient* pClient, const char* lpszName) override;
    kiv::mobile::IDataService* GetDataService(kiv::mobile::ISession* pSession, const char* lpszName) override;
    // Reach the configurations open now, not those opened later.
    int AddGlobalCfgHook(kiv::mobile::ICfgHook* pHook) override;
    int RemoveGlobalCfgHook(kiv::mobile::ICfgHook* pHook) override;

    // The extension is exactly "dax".
    static bool IfEncrypt(const char* lpszPath);
    kiv::mobile::IDataService* CreateDataService(kiv::mobile::IMBClient* pClient, const char* lpszName);
    // Whether a client has its registry of services yet.
    bool HasClientRegistry(kiv::mobile::IMBClient* pClient);

private:
    using ServiceMap = std::map<std::string, kiv::mobile::IDataService*>;

    void ForEachCfg(void (kiv::mobile::ILocalCfg::*pOperation)(kiv::mobile::ICfgHook*),
                    kiv::mobile::ICfgHook* pHook);

    kiv::mobile::IAppCore* m_pIAppCore;
    // Creation order is kept so that destruction and global hooks follow it.
    std::vector<std::pair<kiv::mobile::IMBClient*, ServiceMap*>> m_clients;
    std::vector<std::pair<std::string, kiv::mobile::ILocalCfg*>> m_cfgs;
    std::map<std::string, kiv::mobile::ILocalCfg*> m_cfgByPath;
    std::map<std::string, kiv::mobile::tagReflexClass*> m_byClassName;
    std::map<std::string, kiv::mobile::tagReflexClass*> m_byServiceName;
    CLock m_lock;
};
