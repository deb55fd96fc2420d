// The answer cache as the core's service "DataCache": its registration, its setup from the core, and its hooks on
// the sessions, which see the engine's jobs and the sessions through the cache's own interfaces.

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/LocalServices/CDataCache.h"
#include "SessionManager/LocalServices/CacheCoreSites.h"
#include "SessionManager/Base/LocalText.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstring>
#include <mutex>
#include <vector>

using namespace kiv::mobile;
using kiv::rudiv::IJob;

tagReflexClass g_dataCacheClass = {"CDataCache", "DataCache", static_cast<int32_t>(sizeof(CDataCache)), 0,
                                   &CDataCache::CreateReflexObject};

namespace {

constexpr int32_t kEventAnswer = 16;

std::mutex g_clockLock;
// Guarded by g_clockLock. SetupFromCore copies it into each new setup, so a later SetCoreClock
// does not reach caches that already exist.
std::function<int64_t()> g_coreClock;

// Null when the job has no text under the key. The callers here copy the text at once and keep no
// pointer into the job.
const char* JobText(IJob* pJob, const char* lpszKey)
{
    const char* lpszText = nullptr;
    pJob->Get(lpszKey, &lpszText);
    return lpszText;
}

// A value that Get does not fill in reads as 0, so an absent error code looks the same as success.
int32_t JobInt(IJob* pJob, const char* lpszKey)
{
    int nValue = 0;
    pJob->Get(lpszKey, &nValue);
    return nValue;
}

} // namespace

// ---- the service ----

IDataService* CDataCache::CreateReflexObject(IMBClient*, IAppCore* pCore)
{
    return new CDataCache(SetupFromCore(pCore));
}

tagReflexClass* CDataCache::GetReflexClass()
{
    return &g_dataCacheClass;
}

// Without a core the setup holds just the clock, and the paths and settings keep their defaults.
// The clock is copied under its lock before the core is looked at, so it is there in both cases.
tagDataCacheSetup CDataCache::SetupFromCore(IAppCore* pCore)
{
    tagDataCacheSetup setup;
    setup.pCore = pCore;
    {
        std::lock_guard<std::mutex> hold(g_clockLock);
        setup.clock = g_coreClock;
    }
    if (!pCore)
        return setup;
    setup.strCachePath = pCore->GetCachePath() ? pCore->GetCachePath() : "";
    setup.strLogPath = pCore->GetLogPath() ? pCore->GetLogPath() : "";
    ILocalCfg* pSystemCfg = pCore->GetSystemCfg();
    CORE_VERIFY(pSystemCfg != NULL);
    if (pSystemCfg) {
        // The cache is on only when the setting is exactly 1; other values leave both hooks
        // returning 0 at once.
        setup.bUserNewCache = pSystemCfg->GetItemAttribute("Public", "UserNewCache", -1, false) == 1;
        // As large as the buffer in ParseNeedCache, so a list that fits here is not cut again
        // there.
        std::vector<char> text(1024, '\0');
        if (pSystemCfg->GetItemAttribute("Public", "NeedCache", text.data(), static_cast<uint16_t>(text.size()), -1,
                                         false))
            setup.strNeedCache = text.data();
    }
    return setup;
}

void CDataCache::SetCoreClock(std::function<int64_t()> clock)
{
    std::lock_guard<std::mutex> hold(g_clockLock);
    g_coreClock = std::move(clock);
}

// Turns the variable arguments into a va_list and calls the base class's SetOptEx by its qualified
// name, which bypasses any override.
int32_t CDataCache::BaseSetOpt(const char* lpszKey, ...)
{
    va_list args;
    va_start(args, lpszKey);
    const int32_t nResult = CDataServiceBase::SetOptEx(lpszKey, args);
    va_end(args);
    return nResult;
}

// Tells the base service which client the session belongs to before a send is decided. Nothing is
// changed when there is no core or the session has no client.
void CDataCache::BindToSessionClient(ISession* pSession)
{
    if (!m_pIAppCore || !pSession)
        return;
    if (IMBClient* pClient = m_pIAppCore->FindIMBClientBySession(pSession))
        BaseSetOpt("SetCurClient", pClient);
}

int32_t CDataCache::OnSendBefore(ISession* pSession, tagEventInfo* pEvent)
{
    if (!m_bUserNewCache || !pSession)
        return 0;
    BindToSessionClient(pSession);
    // The name is overloaded; the type of RunHook's last parameter picks the version that takes
    // the cache's own interfaces.
    return RunHook(pSession, pEvent, &CDataCache::OnSendBefore);
}

int32_t CDataCache::OnRecvAfter(ISession* pSession, tagEventInfo* pEvent)
{
    if (!m_bUserNewCache || !pSession)
        return 0;
    return RunHook(pSession, pEvent, &CDataCache::OnRecvAfter);
}

// Wraps the engine's session and job and runs one decision on them. An event without a job gives a
// null view, which the hooks log and answer with 0.
int32_t CDataCache::RunHook(ISession* pSession, tagEventInfo* pEvent,
                            int32_t (CDataCache::*pHook)(ICacheSession*, ICacheJob*))
{
    pSession->AddRef(); // held for the whole decision
    // Lives on the stack for this call alone, so a hook must not keep the pointer to it.
    CCacheSessionSite session(pSession, m_pIAppCore, *m_pSites);
    CCacheJobSite* pSite = pEvent && pEvent->pJob ? m_pSites->Get(pEvent->pJob) : nullptr;
    const int32_t nResult = (this->*pHook)(&session, pSite);
    // Drops only this call's hold on the view. If the hook tracked or parked the job, the
    // reference it took keeps the view alive.
    if (pSite)
        pSite->Release();
    pSession->Release();
    return nResult;
}

size_t CDataCache::JobViews() const
{
    return m_pSites->Size();
}

int32_t CDataCache::OnSessionLoginSuccess(ISession* pSession)
{
    if (!pSession)
        return 0;
    CCacheSessionSite session(pSession, m_pIAppCore, *m_pSites);
    return OnSessionLoginSuccess(&session);
}

// ---- the core as host ----

void CCoreCacheHost::PostAppMsg(int32_t nCode, const std::string& strText)
{
    // The message is dropped when the core has no application info object.
    if (IAppInfo* pAppInfo = m_pCore->GetAppInfo())
        pAppInfo->PostAppMsg(nCode, strText.c_str(), static_cast<int32_t>(strText.size()), 0, 0);
}

void CCoreCacheHost::PostViewRefresh()
{
    m_pCache->PostLocalAnswer("{\"OperType\":\"ViewRefresh\"}", "CacheNotify", "0", 0, GbkText("模块数据更新").c_str(), false);
}

ICacheQuoteMaintainer* CCoreCacheHost::FindQuoteMaintainer()
{
    // The wrapper is made once and owned by the host, so the pointer returned is good only while
    // the host lives. A missing service is not remembered, and the next call looks for it again.
    CAutoLock hold(&m_lock);
    if (!m_pMaintainer) {
        IDataService* pService = m_pCore->GetDataService(static_cast<IMBClient*>(nullptr), "HQDataMaintainSvr");
        if (pService)
            m_pMaintainer = std::make_unique<CCacheMaintainerSite>(pService);
    }
    return m_pMaintainer.get();
}

int CCacheMaintainerSite::IfSubscribeStock(const char* lpszCodeMarket)
{
    return m_pService->GetOpt("IfSubscribeStock", lpszCodeMarket ? lpszCodeMarket : "");
}

int CCacheMaintainerSite::SubsrcibeNum()
{
    return m_pService->GetOpt("SubsrcibeNum");
}

// ---- sessions ----

bool CCacheSessionSite::IsConnected()
{
    return m_pSession->IsConnected();
}

std::string CCacheSessionSite::GetSessionName()
{
    const char* lpszName = m_pSession->GetSessionName();
    return lpszName ? lpszName : "";
}

// Empty when there is no core, no client for the session or no ID. The result goes into the making
// of the cache key.
std::string CCacheSessionSite::GetAccountID()
{
    IMBClient* pClient = m_pCore ? m_pCore->FindIMBClientBySession(m_pSession) : nullptr;
    const char* lpszID = pClient ? pClient->GetKIVID() : nullptr;
    return lpszID ? lpszID : "";
}

ICacheJob* CCacheSessionSite::CreateJob(const std::string& strClassName, uint64_t nJobData, uint32_t nType)
{
    IJob* pJob = m_pSession->CreateJob(strClassName.c_str(), nJobData, nType);
    // Adopt takes over the reference that CreateJob returned, so it is not released here.
    return pJob ? m_sites.Adopt(pJob) : nullptr;
}

int CCacheSessionSite::Execute(ICacheJob* pJob)
{
    // The cast is unchecked: only views made by CCacheJobSites may be passed to this method and to
    // PushAnswer.
    return m_pSession->Execute(static_cast<CCacheJobSite*>(pJob)->Job());
}

void CCacheSessionSite::PushAnswer(ICacheJob* pJob)
{
    tagEventInfo event = {kEventAnswer, m_pSession, static_cast<CCacheJobSite*>(pJob)->Job()};
    m_pSession->PushEvent(event, false);
}

// ---- jobs ----

CCacheJobSite* CCacheJobSites::Get(IJob* pJob)
{
    {
        // One job has at most one view, so the view's address stands for the job. The cache's job
        // table relies on this: the view made for an answer must be the one that was tracked at
        // the send.
        CAutoLock hold(&m_lock);
        const auto found = m_sites.find(pJob);
        if (found != m_sites.end()) {
            ++found->second->m_nRefs;
            return found->second;
        }
    }
    // This is the reference that Adopt takes over. The lock is free between the search and Adopt,
    // so another thread may add the view meanwhile; Adopt searches again for that reason.
    pJob->Set("AddRef");
    return Adopt(pJob);
}

// Uses up one job reference in either case: a new view keeps it, and a view found in the map makes
// it surplus.
CCacheJobSite* CCacheJobSites::Adopt(IJob* pJob)
{
    CCacheJobSite* pSite = nullptr;
    {
        CAutoLock hold(&m_lock);
        CCacheJobSite*& pSlot = m_sites[pJob];
        if (!pSlot) {
            pSlot = new CCacheJobSite(*this, pJob);
            return pSlot;
        }
        // Another thread made the job's view first: it is shared, and the extra job reference goes.
        ++pSlot->m_nRefs;
        pSite = pSlot;
    }
    pJob->Release();
    return pSite;
}

size_t CCacheJobSites::Size()
{
    CAutoLock hold(&m_lock);
    return m_sites.size();
}

void CCacheJobSites::Release(CCacheJobSite* pSite)
{
    {
        // Counting down and erasing happen under one lock, so Get cannot hand out a view that is
        // about to be deleted. The job is released after the lock is free, as that may destroy it.
        CAutoLock hold(&m_lock);
        if (--pSite->m_nRefs > 0)
            return;
        m_sites.erase(pSite->m_pJob);
    }
    pSite->m_pJob->Release();
    delete pSite;
}

void CCacheJobSite::AddRef()
{
    // Takes the lock of the whole collection, because Get, Adopt and Release change the same count
    // under it.
    CAutoLock hold(&m_sites.m_lock);
    ++m_nRefs;
}

void CCacheJobSite::Release()
{
    m_sites.Release(this);
}

std::string CCacheJobSite::GetClassName()
{
    const char* lpszClass = JobText(m_pJob, "ObjClsName");
    return lpszClass ? lpszClass : "";
}

int32_t CCacheJobSite::GetReqNo()
{
    return JobInt(m_pJob, "ReqNo");
}

void CCacheJobSite::SetReqNo(int32_t nReqNo)
{
    m_pJob->Set("ReqNo", static_cast<int>(nReqNo));
}

int32_t CCacheJobSite::GetTarget()
{
    return JobInt(m_pJob, "Target");
}

void CCacheJobSite::SetTarget(int32_t nTarget)
{
    m_pJob->Set("Target", static_cast<int>(nTarget));
}

std::string CCacheJobSite::GetName()
{
    const char* lpszName = JobText(m_pJob, "Name");
    return lpszName ? lpszName : "";
}

void CCacheJobSite::SetName(const std::string& strName)
{
    m_pJob->Set("Name", strName.c_str());
}

std::string CCacheJobSite::GetBody()
{
    const unsigned char* lpBody = nullptr;
    int nLength = 0;
    m_pJob->Get("Body", &lpBody, &nLength);
    // The length comes from the job and not from a terminator, so a body with zero bytes in it is
    // kept whole. SetBody passes the size for the same reason.
    return lpBody && nLength > 0 ? std::string(reinterpret_cast<const char*>(lpBody), static_cast<size_t>(nLength))
                                 : std::string();
}

void CCacheJobSite::SetBody(const std::string& body)
{
    m_pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
}

uint64_t CCacheJobSite::GetJobData()
{
    unsigned long long nData = 0;
    m_pJob->Get("JobData", &nData);
    return nData;
}

bool CCacheJobSite::GetJobDataString(std::string& strText)
{
    // A missing text returns false and leaves strText alone; an empty one returns true.
    // SetJobDataString in the cache treats the two alike.
    const char* lpszText = JobText(m_pJob, "JobDataString");
    if (!lpszText)
        return false;
    strText = lpszText;
    return true;
}

void CCacheJobSite::SetJobDataString(const std::string& strText)
{
    m_pJob->Set("JobDataString", strText.c_str());
}

// Reads the three fields one by one. The cache takes a job as successful only when code and type
// are both 0.
void CCacheJobSite::GetError(std::string& strInfo, int32_t& nCode, int32_t& nType)
{
    const char* lpszInfo = JobText(m_pJob, "ErrInfo");
    strInfo = lpszInfo ? lpszInfo : "";
    nCode = JobInt(m_pJob, "ErrCode");
    nType = JobInt(m_pJob, "ErrType");
}

void CCacheJobSite::SetError(const std::string& strInfo, int32_t nCode, int32_t nType)
{
    m_pJob->Set("ErrInfo", strInfo.c_str());
    m_pJob->Set("ErrCode", static_cast<int>(nCode));
    m_pJob->Set("ErrType", static_cast<int>(nType));
}
