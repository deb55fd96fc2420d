#pragma once
// "HQDataMaintainSvr": decides which stocks are maintained and owns their records, sits as a global hook on the
// sessions (answers quote jobs from a record or notes them so their answers are stored, merges pushes into the
// records and hands each subscribed view its own copy), keeps the server-time offset and renews subscriptions
// after a login.
//
// Threads: hooks run on the engine's threads, options on the caller's, record timers on the core's timer. Lock
// order: the core's timer lock, the service lock, a record's data lock. No job is sent and no event pushed under
// the service lock.

#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/HQDataMaintain/CMaintainData.h"
#include "SessionManager/HQDataMaintain/HQMaintainRules.h"
#include "SessionManager/HQDataMaintain/HQServiceBase.h"
#include "clibmisc/mt.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CHQDataMaintainSvr : public CHQServiceBase, public IMaintainOwner {
public:
    CHQDataMaintainSvr(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    ~CHQDataMaintainSvr() override;

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);
    kiv::mobile::tagReflexClass* GetReflexClass() override;
    static kiv::mobile::tagReflexClass* ReflexClass();

    // "SubscribeStock" (code, market, server type), "UnSubscribeStock" (code, market), "MoreSubscribeStock"
    // (view key, JSON text); all 0 while the service is disabled.
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    // "GetHQInfo", "GetZST", "GetTick", "GetFXT", "GetCombHQ" (request, buffer, int* capacity), "IfSubscribeStock"
    // ("code,market"), "SubsrcibeNum", "GetCurSetCode".
    int32_t GetOptEx(const char* lpszKey, va_list args) override;
    int32_t OnSendBefore(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override;
    int32_t OnRecvAfter(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override;
    bool OnRecvError(kiv::rudiv::IJob*, const char*, const char*, int, const char*, uint64_t) override { return true; }
    int32_t OnSessionLoginSuccess(kiv::mobile::ISession* pSession) override;

    // IMaintainOwner
    time_t GetLocalTime() override { return Now(); }
    int GetTimeOffset() override { return m_nTimeOffset.load(); }
    int GetServerType() override { return m_nServerType.load(); }
    int GetMaintainModeCfg() override { return m_nModeCfg; }
    uint32_t RegisterTimer(unsigned nSeconds, kiv::mobile::IMBTimer* pTimer) override;
    void UnRegisterTimer(uint32_t nTimerID) override;
    bool IsSessionDown() override;
    bool SendRedirect(uint16_t nFunc, const void* lpBody, int nLength, int nTarget, bool bSelfSend) override;
    // A null key sends a view dataset, whose answer is not examined.
    bool SendSubscribe(const char* lpszKey, const char* lpszBody, int nLength) override;
    void PostNotify(const char* lpszOperType, const char* lpszText, const char* lpszCode, int nSetcode) override;

    bool IsEnabled() const { return m_bEnabled; }
    SmartPtr<CMaintainData> GetMaintainPrt(const std::string& key);
    void SetMaintainPrt(const std::string& key, const SmartPtr<CMaintainData>& record);
    void DelMaintainPrt(const std::string& key);
    bool IfCurUseMaintain(const std::string& key);
    // Served by the level-2 source: "Target" 4, Shanghai and a code from 1000 up to 989999.
    static bool IfGetSYZL2Data(kiv::rudiv::IJob* pJob, int nSetcode, const char* lpszCode);

private:
    bool LocalAnswerJob(kiv::mobile::ISession* pSession, kiv::rudiv::IJob* pJob, int nFunc, const std::string& key,
                        const char* lpszJobData, const void* lpBody, int nLength);
    void NoteJob(kiv::rudiv::IJob* pJob, int nFunc, const std::string& key, const void* lpBody, int nLength);
    bool StoreAnswer(int nFunc, const void* lpBody, int nLength);
    void OnPush(kiv::mobile::ISession* pSession, kiv::rudiv::IJob* pJob);
    void SyncTime(const mp_hqinfo& hq);
    int SendViewRows(const std::vector<tagSubscribeRow>& rows, bool bEvenEmpty);

    bool m_bEnabled = false;
    int m_nModeCfg = 0;
    std::atomic<int> m_nServerType{0};
    std::atomic<int> m_nTimeOffset{0};
    std::atomic<bool> m_bTimeSyncPending{true};

    CLock m_svrLock; // guards everything below
    TClibStr m_strCurCode;
    int m_nCurSetcode = 0;
    std::map<std::string, SmartPtr<CMaintainData>> m_stocks;
    std::map<kiv::rudiv::IJob*, std::string> m_subscribeJobs;
    std::map<kiv::rudiv::IJob*, int> m_jobs;
    CViewSubscriptions m_views;
    time_t m_tSyncLocal = 0;
    time_t m_tSyncServer = 0;
};

// The text of a "ZiziVO.Subscribe" dataset of view rows ("CODE", "SC", "LX", "PkgType", "PushType", "OperType");
// rows whose code would break the text's fields are left out. Empty when no row is left and bEvenEmpty is false.
std::string ViewSubscribeDataset(const std::vector<tagSubscribeRow>& rows, bool bEvenEmpty);
