#pragma once
// The cloud synchronisation service "CloudSvc": keeps the user's private data (indicators, block groups, block
// files, settings) in step with the account server's copy. Every piece of work is a CCloudSyncTask created from a
// small JSON description, queued, started one after the other and fed the answers of the jobs it sent. The service
// also keeps the per-item status records ("PriChange/Status/<key>" in the cache folder's "datacache.json"), also on
// behalf of the self-stock service.
//
// Threads: options and Commit on the caller's thread, answers and pushes on the engine's, the timer on the core's
// tick. The service lock guards the task queue, the task table and the two time tables; flags, the commit id and
// texts read across threads are atomics or read under the lock. The self-stock service calls in here while holding
// its own lock, so this service never holds its lock while it calls the self-stock service.

#include "SessionManager/Base/DataServiceBase.h"
#include "SessionManager/Base/JsonRef.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

class CCloudSyncTask;

class CCloudSvc : public CDataServiceBase, public kiv::mobile::IMBTimer {
public:
    static kiv::mobile::tagReflexClass ReflexClassCCloudSvc;
    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);

    CCloudSvc(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    ~CCloudSvc() override;

    int32_t GetOptEx(const char* lpszKey, va_list args) override;
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    int32_t Commit(uint64_t nID, const char* lpszText, uint64_t nValue) override;
    int32_t OnRecvAfter(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override;
    void OnRecvAfter(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, const char* lpBody,
                     unsigned nLength, uint64_t nRequestID) override;
    bool OnRecvError(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName, int nErrType,
                     const char* lpszErrText, uint64_t nRequestID) override;
    int32_t OnSessionLoginSuccess(kiv::mobile::ISession* pSession) override;
    kiv::mobile::tagReflexClass* GetReflexClass() override { return &ReflexClassCCloudSvc; }
    int32_t OnTime(uint32_t nTimerID) override;

    // The private key of an item: a title, "_" and one digit.
    static std::string GetPriKey(const std::string& name, int nDataType);
    // Whether an account id may use the cloud.
    static bool CheckKIVID(const char* lpszID);

    // Marks an item's status record changed and/or synced.
    void SetPriInfo(const char* lpszName, int nChange, int nSync, const char* lpszFileName);
    // Whether name is the group "vov" or a block of the user's blocknew.cfg.
    bool IFBlockFile(const char* lpszName, bool bReload);
    // The display name of a block code, "" when blocknew.cfg has none.
    std::string GetBlockName(const char* lpszCode);
    // Queues a task from its description: 0 queued, 1 refused.
    int AddSyncTask(const char* lpszDesc, int nTaskType);

    // Seconds of the local clock (replaceable for tests) and of the account server ("ServerNow" of the bound
    // session, the local clock without one).
    int64_t Now() const;
    int64_t GetServerTime();
    void SetClock(std::function<int64_t()> clock);

    // The automatic side: the download of everything after login (retried by the timer while it fails), the
    // upload of the block groups and every block, the server's push of changed items (4 when handled) and the
    // two-second walk that uploads the items changed locally.
    int DownAllData(bool bDownVOV, int nForce, const char* lpszDataTypes);
    int UpAllData(bool bUpVOV, bool bForce);
    int DataChangePush(const char* lpszText, int nLength);
    // The first sync after login: the download-all task reports here.
    void FirstSyncFailed();
    void FirstSyncDone();
    void FirstSyncAnswered() { m_bFirstSyncInFlight = false; }
    uint32_t FirstSyncFailures() const { return m_nFirstSyncFail.load(); }
    bool FirstSyncInFlight() const { return m_bFirstSyncInFlight.load(); }
    // The self-stock service, when there is one.
    kiv::mobile::IDataService* SelfStock() { return Service("SelfStockDS"); }

    // For the tasks and for tests.
    kiv::mobile::ILocalCfg* StatusCfg() { return m_pILocalCfgInfo; }
    std::string GetUserPath();
    std::string AccountID();
    std::string AppendParam();
    std::string OID();
    std::string LastBatchTitle();
    bool AutoSync() const { return m_bAutoSync.load(); }
    bool Exited() const { return m_bExited.load(); }
    bool Running() const { return m_bRunning.load(); }
    uint64_t CommitID() const { return m_nJobData.load(); }
    uint32_t TimerID() const { return m_nTimerID.load(); }
    // Queued or waiting tasks.
    size_t TaskCount();
    // When the item was last written from a download / last uploaded (0: never).
    int64_t DownTime(const std::string& key);
    int64_t UploadTime(const std::string& key);
    void SetDownTimeNow(const std::string& key);
    void SetLastError(const std::string& text);

private:
    int32_t SetOwnOpt(const std::string& key, va_list args);
    void SetAutoSync(int nValue);
    void ConnectExit();
    void RunNext();
    void RunNextAns(uint64_t nID, const char* lpszClassName, const char* lpszFuncName, const char* lpBody,
                    unsigned nLength, int nErrType, const char* lpszErrText);
    void PostTaskDone(CCloudSyncTask& task);
    void PostUpAllDataNotice();
    // Drives the self-stock service over the bound client: group "vov" with its change mark, "FroceUp", then its
    // Commit; with bAutoSync also the auto-sync flag.
    void DriveSelfStock(bool bAutoSync, int nChangeMark, int nFroceUp);
    // One child of the status records on the timer's walk; true when it is pending, nQueued counts descriptions.
    bool WalkStatusRecord(const CoreJsonRef& record, int64_t tNow, int& nQueued);
    int Queue(const std::string& desc, int nTaskType);
    void EndBatchIfIdle();
    void LoadGroupImage();
    kiv::mobile::IDataService* Service(const char* lpszName);

    std::deque<uint64_t> m_queue;                               // next task at the front
    // Queued or waiting tasks; a task being run or fed an answer is also held by that caller, since both happen
    // without the service lock.
    std::map<uint64_t, std::shared_ptr<CCloudSyncTask>> m_tasks;
    uint32_t m_nSettleTime = 2;
    std::atomic<uint32_t> m_nTimerID{0};
    std::atomic<bool> m_bDownAllRunning{false};
    std::atomic<bool> m_bLocalChange{true};
    kiv::mobile::ILocalCfg* m_pILocalCfgInfo = nullptr;
    std::atomic<bool> m_bAutoSync{false};
    std::atomic<bool> m_bLoginSyncCmp{true};
    std::map<std::string, int64_t> m_downTime;
    std::atomic<bool> m_bExited{true};
    std::string m_strUserID;
    std::map<std::string, int64_t> m_upTime;
    std::string m_strOID;
    std::string m_groupImage; // blocknew.cfg as last loaded
    std::string m_strAppendParam;
    std::string m_strLastBatchTitle;
    std::atomic<uint32_t> m_nFirstSyncFail{0};
    std::atomic<bool> m_bFirstSyncInFlight{false};
    std::atomic<bool> m_bBatchCmp{true};
    std::string m_strLastError;
    std::atomic<bool> m_bRunning{false};
    std::function<int64_t()> m_clock;
};
