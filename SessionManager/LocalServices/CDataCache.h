#pragma once
// The answer cache ("DataCache"): answers of earlier requests kept in CacheData.db, so that a request is answered
// locally while its stored answer is fresh, while the network is slow (weak-network mode, with a refresh in the
// background) or while the link is down; identical requests in flight are merged; multi-stock quote answers are
// split into one row per stock.
//
// Threads: the send and receive hooks run on the sessions' threads, the options on the caller's. The batch lock
// guards the job, batch and merge tables, the batch numbering and the mode switch; the database lock guards the
// connection and every statement. No code holds both. Warnings and redraw notices go out with neither held.

#include "SessionManager/Base/DataServiceBase.h"
#include "SessionManager/LocalServices/CacheHookSite.h"
#include "SessionManager/LocalServices/SqlWrapper.h"
#include "SessionManager/XLog.h"
#include "clibmisc/mt.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CDataCache;
class CCacheJobSites;
class CCoreCacheHost;

// One request the cache works on (copied by value into the job table).
struct tagCacheInfo {
    char szKey[64];      // MD5 of the body, "_", target
    char szFuncName[64]; // the ReqNo column
    char szCode[32];
    int32_t nMarket;
    uint32_t nBatchID;
    int64_t nSendTime;   // milliseconds since 1970
    bool bRefresh;       // the cache's own background refresh
    int32_t nTarget;
};

// One page burst of requests and how each was served.
struct tagBatchInfo {
    uint64_t StartRefresh = 0;
    uint64_t RefreshCpl = 0;
    int32_t CacheDirectRetNum = 0;
    int32_t CacheTimeInRetNum = 0;
    int32_t JobTotalNum = 0;
    int32_t SendNum = 0;
    int32_t RevcNum = 0;
    int32_t MergeReqNum = 0;
    uint32_t BatchID = 0;
    uint64_t AllReqUseTime = 0;
};

// One request on its way and the identical requests parked behind it (each holding one job reference).
struct tagMergeReqInfo {
    std::vector<ICacheJob*> waiting;
    bool bInFlight = false;
};

// One row of t_defcacheNewEx while it is worked on; the row operations take the owner's database lock.
class CCacheDataItem {
public:
    explicit CCacheDataItem(CDataCache* pOwner) : m_pOwner(pOwner) {}

    bool QueryData(const char* lpszKey, const char* lpszFuncName, SqlStatement& query);
    bool QueryDataByKeyCode(const char* lpszCodeKey, const char* lpszFuncName, SqlStatement& query);
    bool InsterData(const tagCacheInfo& info, const char* lpszFuncName, const std::string& body,
                    SqlStatement& insert);
    bool InsterData(const char* lpszKey, const char* lpszCodeKey, const char* lpszFuncName, const std::string& body,
                    SqlStatement& insert);
    bool InsterData(const char* lpszKey, const char* lpszCodeKey, const char* lpszFuncName,
                    const std::string& request, const std::string& answer, SqlStatement& insertFull);
    bool UpdateData(SqlStatement& update);

    std::string m_strKey;
    std::string m_strFuncName;
    int64_t m_nUpdateTime = 0;
    int64_t m_nFullUpdateTime = 0;
    std::string m_request;
    std::string m_answer;
    bool m_bFound = false;

private:
    bool ReadRow(SqlStatement& query);
    CDataCache* m_pOwner;
};

// What the cache is made with (the application core supplies it: its folders and system configuration).
struct tagDataCacheSetup {
    kiv::mobile::IAppCore* pCore = nullptr; // the core the service hooks into; null for a cache on its own
    std::string strCachePath; // folder of CacheData.db, ending with '/'
    std::string strLogPath;   // folder of DataCache.log; empty: no log file
    bool bUserNewCache = false; // "Public"/"UserNewCache" is 1
    std::string strNeedCache;   // "Public"/"NeedCache"
    ICacheHost* pHost = nullptr; // null with a core: the core itself is the host
    std::function<int64_t()> clock; // milliseconds since 1970; the system clock when empty
};

// The service "DataCache": one global instance, made by the core without a client; it binds itself to the client
// of each session whose request it decides on, and with "Public"/"UserNewCache" 1 it hooks every session.
class CDataCache : public CDataServiceBase {
public:
    explicit CDataCache(const tagDataCacheSetup& setup);
    CDataCache(const CDataCache&) = delete;
    CDataCache& operator=(const CDataCache&) = delete;
    ~CDataCache() override;

    // The registry's creator: the client is ignored. The setup comes from the core's folders and system
    // configuration.
    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    static tagDataCacheSetup SetupFromCore(kiv::mobile::IAppCore* pCore);
    // The clock of the caches made from a core from now on (tests move it); empty: the system clock.
    static void SetCoreClock(std::function<int64_t()> clock);
    kiv::mobile::tagReflexClass* GetReflexClass() override;

    // Options (through SetOpt / GetOpt, which log the key): "ClearCache", "SetKeyDataCache" (key, type, data
    // texts); "GetKeyDataCache" (key, type, char* buffer, int size) → 1; "GetBatchID" (unsigned* out) → 0;
    // "GetHQCacheData" (unsigned function, code key, void* buffer, unsigned* length) → 0 when filled, else 1;
    // "SetCurClient" as the base. Any other key does nothing.
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    int32_t GetOptEx(const char* lpszKey, va_list args) override;

    // The sessions' hooks: jobs and sessions seen through the cache's own interfaces.
    int32_t OnSendBefore(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override;
    int32_t OnRecvAfter(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override;
    int32_t OnSessionLoginSuccess(kiv::mobile::ISession* pSession) override;
    using CDataServiceBase::OnRecvAfter;

    // The event hooks: 1 when the cache has taken the job (the session must not send it), or when the finished
    // job was the cache's own refresh copy (nobody else sees its answer).
    int32_t OnSendBefore(ICacheSession* pSession, ICacheJob* pJob);
    int32_t OnRecvAfter(ICacheSession* pSession, ICacheJob* pJob);
    int32_t OnSessionLoginSuccess(ICacheSession* pSession);

    bool IsNewLogic() const { return m_bUserNewCache; }
    // Views of engine jobs alive: each is held by a decision running, a parked request or a request awaiting its
    // answer, so none is left once every request has been answered.
    size_t JobViews() const;
    bool IsWeakNetwork() const { return m_nWeakNetwork.load() == 1; }

    // Decisions, each on its own.
    static std::string GetFuncName(ICacheJob* pJob);
    bool IfNeedCache(const std::string& strClassName, const std::string& strFuncName) const;
    // The time-out of a function name (the table, its pattern, else 2000; 0 counts as 2000).
    uint64_t FuncTimeOut(const std::string& strClassName, const std::string& strFuncName) const;
    bool IfFuncTimeOut(const std::string& strClassName, const std::string& strFuncName, const CCacheDataItem& item,
                       const tagCacheInfo& info);
    // Key, code, market and target of a request; the MD5 text comes back.
    std::string GetKey(tagCacheInfo& info, const std::string& strClassName, int32_t nTarget,
                              const std::string& strAccountID, const std::string& body);
    uint32_t MakeCurBatchID();
    void NotifyWarnMsg();
    void SplitMaskHQ(const CCacheDataItem& item, const std::string& answer, const tagCacheInfo& info);

    static void ParseNeedCache(const char* lpszText, std::unordered_map<std::string, uint64_t>& table);
    int64_t Now() const { return m_clock(); }

private:
    friend class CCacheDataItem;
    friend class CCoreCacheHost;

    // Binds the service to the client of the session (the base's binding, without its option log line).
    void BindToSessionClient(kiv::mobile::ISession* pSession);
    // One of the hooks above over the session and the event's job seen through the cache's interfaces.
    int32_t RunHook(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent,
                    int32_t (CDataCache::*pHook)(ICacheSession*, ICacheJob*));
    int32_t BaseSetOpt(const char* lpszKey, ...);

    void OpenDatabase(const std::string& strPath);
    void TryCreateTable();
    static bool IsDamagedDatabase(int nErrCode);
    // Closes the database and moves its file aside; false when it stays where it is.
    bool SetDatabaseAside(const std::string& strPath);
    void ClearCache();
    void SetKeyDataCache(const char* lpszKey, const char* lpszType, const char* lpszData);
    void GetKeyDataCache(const char* lpszKey, const char* lpszType, char* lpBuffer, int nSize);
    int32_t GetHQCacheData(unsigned nFunc, const char* lpszCodeKey, void* lpBuffer, unsigned* pnLength);
    // True when the SQL ran; failures are logged.
    bool RunSql(const char* lpszSql);
    void LogSqlError(const SqlException& e);
    void LogDebug(const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));

    int32_t ComplexCacheLogic(ICacheSession* pSession, ICacheJob* pJob, const std::string& strFuncName);
    void AnswerFromCache(ICacheSession* pSession, ICacheJob* pJob, const std::string& answer);
    int32_t CacheProDefaultReq(ICacheJob* pJob, const tagCacheInfo& info);
    void CacheProDefaultAns(ICacheSession* pSession, ICacheJob* pJob, CCacheDataItem& item, const tagCacheInfo& info,
                            const std::string& body);
    ICacheJob* CopyJob(ICacheSession* pSession, const std::string& strFuncName, const std::string& strClassName,
                       ICacheJob* pJob, const std::string& body);
    static void SetJobDataString(ICacheJob* pJob);
    bool QuoteStaysFresh(const std::string& strClassName, const std::string& strFuncName, const tagCacheInfo& info);

    // Batch accounting, each under the batch lock.
    std::shared_ptr<tagBatchInfo> OpenBatch(uint32_t nBatchID);
    void CountBatch(uint32_t nBatchID, int32_t tagBatchInfo::*pCounter);
    void OnAnswerReceived(const std::shared_ptr<tagBatchInfo>& pBatch, const tagCacheInfo& info);
    void LogBatch(const char* lpszWhat, const tagCacheInfo& info, const tagBatchInfo& batch);

    std::unique_ptr<CCacheJobSites> m_pSites;   // the engine's jobs as the cache sees them, one view per job
    std::unique_ptr<CCoreCacheHost> m_pCoreHost; // the core as host, when the service was made with one
    std::function<int64_t()> m_clock;
    ICacheHost* m_pHost;
    XLog m_log;
    bool m_bLog = false;
    bool m_bUserNewCache;

    CLock m_dbLock;
    SqlDb m_db;
    SqlStatement m_queryByKey;
    SqlStatement m_queryByCodeKey;
    SqlStatement m_insertRequest;
    SqlStatement m_insertFull;
    SqlStatement m_updateAnswer;
    SqlStatement m_keyQuery;
    SqlStatement m_keyInsert;
    SqlStatement m_keyUpdate;

    CLock m_batchLock;
    std::unordered_map<ICacheJob*, tagCacheInfo> m_mapJob2CInfo;
    std::unordered_map<std::string, uint64_t> m_timeOuts;
    uint32_t m_nCurBatchID = 1;
    uint32_t m_nBatchNumbers = 0;
    int64_t m_nBatchStart = 0;
    int64_t m_nLastNumberTime = 0;
    std::unordered_map<uint32_t, std::shared_ptr<tagBatchInfo>> m_batches;
    std::atomic<int32_t> m_nWeakNetwork{0};
    std::atomic<int64_t> m_nLastWarn{0}; // seconds
    std::unordered_map<std::string, std::shared_ptr<tagMergeReqInfo>> m_merges;
    std::atomic<ICacheQuoteMaintainer*> m_pHQDataMaintainSvr{nullptr};
};

// The service's registration record.
extern kiv::mobile::tagReflexClass g_dataCacheClass;

// 4 bytes for every bit set in either mask.
unsigned GetMaskDataLen(unsigned nFirstMask, unsigned nSecondMask);
