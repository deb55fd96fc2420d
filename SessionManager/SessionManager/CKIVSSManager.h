#pragma once
// The one owner of the transaction engine and of every named session. It takes each finished job off the engine's
// default completion queue and hands it to the session of the job's client, keeps the global event queue of the
// sessions whose PushQueueTag is 0, the global event hooks and the best-host records.
//
// Locks: the manager lock is recursive. A session may call the manager while holding its own lock; the manager
// never calls into a session while holding its lock.

#include "SessionManager/Base/Interfaces.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CMLangMngr;

namespace kiv::rudiv {
class IJobQueue;
}

// One host that worked on one network for one cluster.
struct tagBestHost {
    uint32_t ClusterID = 0;
    uint32_t NetStatus = 0;
    char NetName[64] = {};
    uint32_t HostID = 0;
    int64_t FindTime = 0;
};

// The pace of the automatic opens of one session name on one cluster.
struct tagOpenPace {
    uint16_t nFailed = 0;  // opens failed in a row
    int64_t tLastOpen = 0; // when the latest open went out
};

class CKIVSSManager : public kiv::mobile::ISessionManager {
public:
    explicit CKIVSSManager(kiv::mobile::IAppCore* pAppCore);
    ~CKIVSSManager() override;
    CKIVSSManager(const CKIVSSManager&) = delete;
    CKIVSSManager& operator=(const CKIVSSManager&) = delete;

    int SetOpt(const char* lpszKey, ...) override;
    int GetOpt(const char* lpszKey, ...) override;
    int32_t Init(const char* lpszEngineXml) override;
    void Exit() override;
    // The caller gets no reference of its own.
    kiv::mobile::ISession* CreateSession(const char* lpszName) override;
    void DestroySession(const char* lpszName) override;
    void RemoveInst(kiv::mobile::ISession* pSession) override;
    kiv::mobile::ISession* FindSession(const char* lpszName) override;
    kiv::mobile::ISession* FindSession(kiv::rudiv::IClient* pClient) override;
    // false when the queue is empty (out untouched) or the event's session is no longer registered; the event is
    // removed either way and the caller owns its job reference.
    bool PopEvent(kiv::mobile::tagEventInfo& event) override;
    void PushEvent(kiv::mobile::tagEventInfo& event) override;
    kiv::rudiv::IEngine* GetEngine() override;
    void* GetJobQueue() override;
    void* GetSyncQueue() override;
    void AddGlobalEventHook(kiv::mobile::IEventHook* pHook) override;
    void RemoveGlobalEventHook(kiv::mobile::IEventHook* pHook) override;

    void Cleanup();
    static void JobQueueNotifyDummy(void* pUser);
    void JobQueueNotify();
    void SetBestHost(uint32_t nClusterID, uint32_t nHostID);
    int32_t GetBestHost(uint32_t nClusterID, uint32_t& nHostID, bool bRecentFirst);

    int32_t GetLastError() const { return m_nLastError; }
    kiv::mobile::IAppCore* GetAppCore() const { return m_pAppCore; }
    std::vector<tagBestHost> GetBestHostRecords();
    // The clock of the manager and its sessions in seconds; tests give their own.
    int64_t Now() const;
    void SetClock(std::function<int64_t()> clock);
    // A session's references taken under the lock, for calls made after it is left.
    std::vector<kiv::mobile::ISession*> TakeSessions();
    // The open pace of a session name on a cluster. Kept here, where it outlives the sessions: the owner of a
    // session that gave up makes a new one, which goes on at the pace reached instead of starting over with opens
    // at once. A pace with no failure is forgotten.
    tagOpenPace GetOpenPace(const std::string& key);
    void SetOpenPace(const std::string& key, const tagOpenPace& pace);

private:
    void LoadBestHost();
    void ReleaseQueues();
    // Lets go of the queued completions and the jobs they hold.
    void ReleaseEvents();
    kiv::mobile::ILocalCfg* OpenDataCache();
    void ReadNetworkStatus(int32_t& nType, std::string& name);

    kiv::rudiv::IEngine* m_pEngine = nullptr;
    // Read by the engine's threads in the completion call.
    std::atomic<kiv::rudiv::IJobQueue*> m_pJobQueue{nullptr};
    std::atomic<kiv::rudiv::IJobQueue*> m_pSyncQueue{nullptr};
    int32_t m_nLastError = 0;
    std::map<std::string, kiv::mobile::ISession*> m_sessionsByName;
    std::map<kiv::mobile::ISession*, std::string> m_namesBySession;
    std::deque<kiv::mobile::tagEventInfo> m_events;
    std::recursive_mutex m_lock;
    std::unique_ptr<CMLangMngr> m_pLang;
    std::vector<kiv::mobile::IEventHook*> m_hooks;
    kiv::mobile::IAppCore* m_pAppCore;
    std::vector<tagBestHost> m_bestHosts;
    std::map<std::string, tagOpenPace> m_openPaces; // only those with failures
    std::function<int64_t()> m_clock;
};
