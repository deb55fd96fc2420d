#pragma once
// The usage-statistics service "BehaviorAnalysisSvc": the user interface reports pages entered and left, commands
// and logins; the service keeps one row per page visit period in "CacheData2.db", merges repeated entries while the
// row's counting period lasts, and marks rows finished. Finished rows go up in batches of at most 200 as compressed
// "UBA:client_op_info" records and are deleted once the server accepts them; login reports and the user
// interface's recent-browsing list go up at once. With the page-statistics setting the rows also answer "which
// pages were used most / last".
//
// Threads: options on the caller's thread, answers on the engine's, timers on the core's tick. The statistics lock
// guards the database, its statements, the row counter and the batch in flight; no job is sent while it is held.

#include "SessionManager/Base/DataServiceBase.h"
#include "SessionManager/LocalServices/SqlWrapper.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class CBehaviorAnalysisSvc : public CDataServiceBase, public kiv::mobile::IMBTimer {
public:
    static kiv::mobile::tagReflexClass ReflexClassCBehaviorAnalysisSvc;
    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);

    // Clocks and random source for tests; set before the service is constructed (they are read by the constructor).
    static void SetClock(std::function<int64_t()> clock);
    static void SetRandom(std::function<unsigned()> random);
    // Forgets the process-wide recent-browsing state (a new process, for tests).
    static void ResetRecentBrowsing();

    CBehaviorAnalysisSvc(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    ~CBehaviorAnalysisSvc() override;

    int32_t GetOptEx(const char* lpszKey, va_list args) override;
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    void OnRecvAfter(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, const char* lpBody,
                     unsigned nLength, uint64_t nRequestID) override;
    using CDataServiceBase::OnRecvAfter;
    bool OnRecvError(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, int nErrType,
                     const char* lpszErrText, uint64_t nRequestID) override;
    int32_t OnSessionLoginSuccess(kiv::mobile::ISession* pSession) override;
    kiv::mobile::tagReflexClass* GetReflexClass() override { return &ReflexClassCBehaviorAnalysisSvc; }
    int32_t OnTime(uint32_t nTimerID) override;

    // One upload step: -1 when it may not run, else 0.
    int BehaviorAnalysis();
    // Compresses and sends one batch text: 1 when compression failed, else 0.
    int SendOpInfo(const std::string& text);

    // For tests.
    bool Active() const { return m_bBehaviorAnalysisSync.load() || m_bPugCount; }
    unsigned UpGapTime() const { return m_nUpGapTime; }
    unsigned CountGapTime() const { return m_nCountGapTime; }
    uint32_t UpTimerID() const { return m_nUpTimerID; }
    uint32_t CountTimerID() const { return m_nCountTimerID; }
    int CurMaxIndex();
    bool BatchInFlight();

private:
    struct PhoneOper {
        std::string pageId, pageName, funcId, funcName, oper, param, otherParam, effectivePageId;
    };

    static int64_t Now();
    void OpenDatabase();
    void TryCreateTable();
    void AddClientOperInfo(const std::string& funcType, const std::string& pageId, const std::string& pageName,
                           const std::string& funcId, const std::string& oper, const std::string& param, int nAction,
                           const std::string& otherParam, int nPugFlag);
    void PhoneOperInfo(const PhoneOper& oper, int nLink, int nPug);
    void PCClientOperInfo(const char* lpszJson);
    void CountTimer();
    std::string QueryPug(const char* lpszKey, const char* lpszPrefix);
    void BehaviorAnalysisAns(const char* lpBody, unsigned nLength);
    int DeleteBatch(int nStart, int nEnd);
    void AddLoginInfo(const std::string& pageId, const std::string& funcId, const std::string& param);
    int RecentBrowsing(const char* lpszText, int nLength);
    int SendNamed(const char* lpszName, const void* lpBody, unsigned nLength, bool bBatch);
    int SendOpInfo(const std::string& text, bool bBatch);
    // Whether the job is the batch in flight; ends it when so.
    bool TakeBatch(kiv::rudiv::IJob* pJob);
    std::string DeviceID();
    std::string ClientText(bool bUID);
    void StopStatistics();

    std::atomic<bool> m_bBehaviorAnalysisSync{false};
    bool m_bPugCount = false;
    unsigned m_nCountGapTime = 1;
    unsigned m_nUpGapTime = 480;
    int m_iCurMaxIndex = 0;
    std::string m_strAccount;
    PhoneOper m_PrePhoneOper;
    std::map<std::string, std::string> m_mapPCPreOper;
    kiv::mobile::ILocalCfg* m_pDataCache = nullptr;

    std::recursive_mutex m_dbLock;
    SqlDb m_db;
    SqlStatement m_stmtMaxIndex, m_stmtDropOpen, m_stmtBatch, m_stmtBatchAfter, m_stmtOpenRow, m_stmtInsert,
        m_stmtUpdate, m_stmtDeleteRange, m_stmtClose, m_stmtClear, m_stmtPrune;

    // Upload state, under m_dbLock.
    int m_nSyncStartIndex = 0;
    int m_nSyncEndIndex = 0;
    int m_nLastSyncPost = 0;
    int64_t m_tLastSyncTime = 0;
    bool m_bBatchInFlight = false;
    kiv::rudiv::IJob* m_pBatchJob = nullptr;
    uint32_t m_nUpTimerID = 0;
    uint32_t m_nCountTimerID = 0;
    std::atomic<bool> m_bIfReConnect{false};
    bool m_bHooked = false;
};
