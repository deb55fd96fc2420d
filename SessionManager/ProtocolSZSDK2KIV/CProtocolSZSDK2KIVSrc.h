#pragma once
// "ProtocolSZSDK2KIVSrc": serves Shanghai quote requests from an outside level-2 source through the bridge. Ticks,
// order queues and push snapshots (4655, 4671, 4680) are stopped before they are sent and handed to the bridge as
// "Local:ProtocolSZSDK2KIVSrc" requests; the source's JSON comes back through "SetAnsData" and becomes the record
// the server would have sent. Snapshots and combined quotes (4650, 4651) still go to the server, one per stock and
// kind at a time, with the source's push overlaid and repeated requests answered from the cache while fresh.
//
// Threads: hooks on the engine's threads, "SetAnsData" on the bridge's, the expiry on the core's timer. One lock
// guards the tables and the stock entries; no job is answered, sent or posted under it.

#include "SessionManager/HQDataMaintain/HQServiceBase.h"
#include "SessionManager/ProtocolSZSDK2KIV/L2StockCache.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CProtocolSZSDK2KIVSrc : public CHQServiceBase, public kiv::mobile::IMBTimer {
public:
    CProtocolSZSDK2KIVSrc(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    ~CProtocolSZSDK2KIVSrc() override;

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);
    static kiv::mobile::tagReflexClass* ReflexClass();
    kiv::mobile::tagReflexClass* GetReflexClass() override { return ReflexClass(); }

    // "SetAnsData" (JSON text) → 0; others to the base.
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    // "IFTransL2Data" answers nothing; other keys are logged; both 0.
    int GetOpt(const char* lpszKey, ...) override;
    int32_t OnSendBefore(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override;
    int32_t OnRecvAfter(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override;
    bool OnRecvError(kiv::rudiv::IJob*, const char*, const char*, int, const char*, uint64_t) override { return true; }
    int32_t OnSessionLoginSuccess(kiv::mobile::ISession*) override { return 0; }
    // Held jobs, in-flight marks and rerouted jobs older than ten seconds end with an error answer.
    int32_t OnTime(uint32_t nTimerID) override;

    bool IsEnabled() const { return m_bEnabled; }
    // Requests a push snapshot of the stock from the source (a 4680 job with "Target" 4 on the session).
    void SendPushHQ(kiv::mobile::ISession* pSession, const char* lpszCode, int nSetcode);

private:
    struct tagContext {
        kiv::mobile::ISession* pSession; // with a reference
        kiv::rudiv::IJob* pJob;          // with a reference
        std::string req;
        time_t tHeld;
    };

    int32_t Reroute(kiv::mobile::ISession* pSession, kiv::rudiv::IJob* pJob, int nFunc, const std::string& body);
    int32_t Merge(kiv::mobile::ISession* pSession, kiv::rudiv::IJob* pJob, int nFunc, std::string body);
    void SetAnsData(const char* lpszText);
    void Release(tagL2Release& release, kiv::mobile::ISession* pSession, int nErrType);
    void Answer(kiv::mobile::ISession* pSession, kiv::rudiv::IJob* pJob, const std::string* pBody, int nErrType,
                int nErrCode, const char* lpszErrInfo);

    bool m_bEnabled = false;
    CLock m_svcLock; // guards everything below
    std::map<uint64_t, tagContext> m_contexts;      // rerouted jobs awaiting the source, by job pointer
    std::map<kiv::rudiv::IJob*, int> m_reqNos;      // merged jobs at the server
    std::map<kiv::rudiv::IJob*, std::string> m_reqs; // their request copies
    std::map<std::string, tagL2StockCache> m_stocks;
};
