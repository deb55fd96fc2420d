#pragma once
// The engine's library entry and the wrapper the layer above drives it through. The wrapper owns one reference
// of the engine object; releasing it releases the engine.

#include "rudiv/src/interface/RudivInterfaces.h"

class CRIZaduze;

namespace kiv::rudiv {

class Engine final : public IEngine
{
public:
    explicit Engine(CRIZaduze* pEngine) : m_pEngine(pEngine) {}
    CRIZaduze* GetEngine() const { return m_pEngine; }

    void _release() override;
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;
    bool StartupEx(char* lpszError, unsigned nSize) override;
    // The relation module hears "ShutDown" first.
    void ShutdownEx(unsigned nFlags) override;
    void ClearupEx() override;
    IClient* QueryClient(const char* lpszName) override;
    IClient* CreateClient(const char* lpszType, unsigned nClusterId) override;
    // A class outside the engine's job table gives null.
    IJob* CreateJob(IClient* pClient, const char* lpszClass, unsigned nJobType, unsigned nJobFlags,
                    unsigned long long nJobData, IJobQueue* pQueue) override;
    IJobQueue* QueryJobQueue(const char* lpszName) override;
    IJobQueue* CreateJobQueue(const char* lpszName, void (*pfnNotify)(void*), void* pUserData, bool bMerge,
                              bool bSync) override;
    kiv::IObject* CreateRPCVUser(const char* lpszUserData, const char* lpszDevice, const char* lpszBuildName,
                                 const char* lpszEtherAddr, const char* lpszInetAddr, const char* lpszMac,
                                 uint16_t wClientType, const char* lpszClientVer, unsigned nServerId,
                                 unsigned nSessionId) override;
    void RemoveRpcUser(unsigned nVUID) override;
    void ClearRpcUser() override;

private:
    ~Engine() = default; // through _release only
    CRIZaduze* m_pEngine;
};

} // namespace kiv::rudiv

// Constructs the engine over the configuration text (GBK XML; defaults when it does not parse), reads the rest of
// it and returns the wrapper; null only when no engine could be made. The home folder is also the process's swap
// folder.
kiv::rudiv::IEngine* RuDiv_CreateInstanceEx(const char* lpText, unsigned nLength, const char* lpszHomeDir,
                                            const char* lpszLogDir);
kiv::rudiv::IEngine* RuDiv_CreateInstance(const char* lpText, unsigned nLength);
