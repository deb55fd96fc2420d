#pragma once
// The answer cache over the real core: the engine's jobs and the core's sessions seen through the cache's own
// interfaces, and the core as the cache's host.

#include "SessionManager/Base/Interfaces.h"
#include "SessionManager/LocalServices/CacheHookSite.h"
#include "clibmisc/mt.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace kiv::rudiv {
class IJob;
}

class CDataCache;
class CCacheJobSites;

// One engine job as the cache sees it. A job has one view at a time, so the cache's tables, which are keyed by
// the view, find the job again in a later hook. The view holds one reference to the job while it lives.
class CCacheJobSite final : public ICacheJob {
public:
    CCacheJobSite(CCacheJobSites& sites, kiv::rudiv::IJob* pJob) : m_sites(sites), m_pJob(pJob) {}
    kiv::rudiv::IJob* Job() const { return m_pJob; }

    std::string GetClassName() override;
    int32_t GetReqNo() override;
    void SetReqNo(int32_t nReqNo) override;
    int32_t GetTarget() override;
    void SetTarget(int32_t nTarget) override;
    std::string GetName() override;
    void SetName(const std::string& strName) override;
    std::string GetBody() override;
    void SetBody(const std::string& body) override;
    uint64_t GetJobData() override;
    bool GetJobDataString(std::string& strText) override;
    void SetJobDataString(const std::string& strText) override;
    void GetError(std::string& strInfo, int32_t& nCode, int32_t& nType) override;
    void SetError(const std::string& strInfo, int32_t nCode, int32_t nType) override;
    void AddRef() override;
    void Release() override;

private:
    friend class CCacheJobSites;
    CCacheJobSites& m_sites;
    kiv::rudiv::IJob* m_pJob;
    long m_nRefs = 1; // guarded by the sites' lock
};

// The live views by job.
class CCacheJobSites {
public:
    // The job's view with one more reference for the caller; the view takes a job reference of its own when new.
    CCacheJobSite* Get(kiv::rudiv::IJob* pJob);
    // A view of a job just created, taking over the creator's job reference.
    CCacheJobSite* Adopt(kiv::rudiv::IJob* pJob);
    size_t Size();

private:
    friend class CCacheJobSite;
    void Release(CCacheJobSite* pSite);

    CLock m_lock;
    std::unordered_map<kiv::rudiv::IJob*, CCacheJobSite*> m_sites;
};

// A session of the core for the length of one hook call.
class CCacheSessionSite final : public ICacheSession {
public:
    CCacheSessionSite(kiv::mobile::ISession* pSession, kiv::mobile::IAppCore* pCore, CCacheJobSites& sites)
        : m_pSession(pSession), m_pCore(pCore), m_sites(sites)
    {
    }
    bool IsConnected() override;
    std::string GetSessionName() override;
    std::string GetAccountID() override;
    ICacheJob* CreateJob(const std::string& strClassName, uint64_t nJobData, uint32_t nType) override;
    int Execute(ICacheJob* pJob) override;
    void PushAnswer(ICacheJob* pJob) override;

private:
    kiv::mobile::ISession* m_pSession;
    kiv::mobile::IAppCore* m_pCore;
    CCacheJobSites& m_sites;
};

// The quote maintainer service asked through its options.
class CCacheMaintainerSite final : public ICacheQuoteMaintainer {
public:
    explicit CCacheMaintainerSite(kiv::mobile::IDataService* pService) : m_pService(pService) {}
    int IfSubscribeStock(const char* lpszCodeMarket) override;
    int SubsrcibeNum() override;

private:
    kiv::mobile::IDataService* m_pService;
};

// The core as the cache's host: messages 101 through the application information, the redraw notice as the
// service's local answer, the maintainer by its service name.
class CCoreCacheHost final : public ICacheHost {
public:
    CCoreCacheHost(kiv::mobile::IAppCore* pCore, CDataCache* pCache) : m_pCore(pCore), m_pCache(pCache) {}
    void PostAppMsg(int32_t nCode, const std::string& strText) override;
    void PostViewRefresh() override;
    ICacheQuoteMaintainer* FindQuoteMaintainer() override;

private:
    kiv::mobile::IAppCore* m_pCore;
    CDataCache* m_pCache;
    CLock m_lock;
    std::unique_ptr<CCacheMaintainerSite> m_pMaintainer; // guarded by m_lock; kept once found
};
