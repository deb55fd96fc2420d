#include "rudiv/src/TAVizuJobQueue.h"

#include "rudiv/src/RudivLog.h"

#include <cstring>

namespace kiv::rudiv {

CTAVizuJobQueue::CTAVizuJobQueue(CTAJobQueueMap* pMap, const char* lpszName, JobNotifyFn pfnNotify, void* pUserData,
                                 bool bMerge, bool bSync)
    : m_pMap(pMap), m_strName(lpszName ? lpszName : ""), m_bMerge(bMerge), m_bSync(bSync), m_pfnNotify(pfnNotify),
      m_pNotifyData(pUserData)
{
    Log(LOG_LV_DEBUG, "CTAVizuJobQueue()");
}

CTAVizuJobQueue::~CTAVizuJobQueue()
{
    Log(LOG_LV_DEBUG, "~CTAVizuJobQueue()");
}

void CTAVizuJobQueue::PostQueuedCompletionJob(CVizuJob* pJob)
{
    Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() Enter");
    if (!pJob) {
        Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() pCVizuJob == NULL leave");
        return;
    }
    if (m_bSync) {
        std::unique_lock<std::mutex> guard(m_callLock);
        if (m_pPendingJob == pJob) {
            // The waiting call owns the job; it is not queued.
            m_pPendingJob = nullptr;
            guard.unlock();
            m_callDone.notify_all();
            Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() SyncCall Signal leave");
            return;
        }
    }
    JobQueueFilterFn pfnFilter;
    void* pEngine;
    JobNotifyFn pfnNotify;
    void* pNotifyData;
    {
        std::lock_guard<std::mutex> guard(m_notifyLock);
        pfnFilter = m_pfnFilter;
        pEngine = m_pEngine;
        pfnNotify = m_pfnNotify;
        pNotifyData = m_pNotifyData;
    }
    if (pfnFilter) {
        Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() Filter Addr=%p, m_pEngine=%p, pCVizuJob=%p",
            reinterpret_cast<void*>(pfnFilter), pEngine, static_cast<void*>(pJob));
        pfnFilter(pEngine, pJob);
        Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() Filter leave");
        return;
    }
    CVizuJobQueue::PostQueuedCompletionJob(pJob);
    if (pfnNotify)
        pfnNotify(pNotifyData);
    Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() Normal leave");
}

CVizuJob* CTAVizuJobQueue::GetCompletionJob(DWORD dwMilliseconds, DWORD* pCode)
{
    DWORD dwCode = 0;
    CVizuJob* pJob = GetQueuedCompletionJob(dwMilliseconds, &dwCode);
    if (pCode)
        *pCode = dwCode;
    return pJob;
}

LONG CTAVizuJobQueue::AddRef()
{
    const LONG nBefore = m_nRefs.fetch_add(1);
    Log(LOG_LV_DEBUG, "CTAVizuJobQueue::AddRef() 0x%p, refcount=%u", static_cast<void*>(this),
        static_cast<unsigned>(nBefore));
    return nBefore + 1;
}

LONG CTAVizuJobQueue::DelRef()
{
    Log(LOG_LV_DEBUG, "CTAVizuJobQueue::DelRef() 0x%p, refcount=%u", static_cast<void*>(this),
        static_cast<unsigned>(m_nRefs.load()));
    if (!m_pMap)
        return m_nRefs.fetch_sub(1) - 1;
    // The last reference is dropped under the map lock, so that a look-up never hands out a queue that is
    // about to be deleted.
    LONG nAfter;
    {
        std::lock_guard<std::mutex> guard(m_pMap->m_lock);
        nAfter = m_nRefs.fetch_sub(1) - 1;
        if (nAfter == 0) {
            auto found = m_pMap->m_queues.find(m_strName);
            if (found != m_pMap->m_queues.end() && found->second == this)
                m_pMap->m_queues.erase(found);
        }
    }
    if (nAfter == 0)
        delete this;
    return nAfter;
}

void CTAVizuJobQueue::_release()
{
    Log(LOG_LV_DEBUG, "CTAVizuJobQueue::_release() 0x%p, refcount=%u", static_cast<void*>(this),
        static_cast<unsigned>(m_nRefs.load()));
    DelRef();
}

void CTAVizuJobQueue::_set(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "JobNotify") == 0) {
        auto pfnNotify = va_arg(args, JobNotifyFn);
        void* pUserData = va_arg(args, void*);
        std::lock_guard<std::mutex> guard(m_notifyLock);
        if (!m_pfnNotify && pfnNotify) {
            m_pfnNotify = pfnNotify;
            m_pNotifyData = pUserData;
        }
        return;
    }
    Log(LOG_LV_DEBUG, "CTAVizuJobQueue::_set NOT FOUND %s", lpszKey ? lpszKey : "");
}

void CTAVizuJobQueue::_get(const char* lpszKey, va_list args)
{
    Log(LOG_LV_DEBUG, "CTAVizuJobQueue::_get, %s", lpszKey ? lpszKey : "");
    if (lpszKey && strcmp(lpszKey, "ObjClsName") == 0) {
        *va_arg(args, const char**) = "CTAVizuJobQueue";
        return;
    }
    Log(LOG_LV_DEBUG, "CTAVizuJobQueue::_get NOT FOUND %s", lpszKey ? lpszKey : "");
}

bool CTAVizuJobQueue::BeginSyncCall(CVizuJob* pJob)
{
    std::lock_guard<std::mutex> guard(m_callLock);
    if (m_pPendingJob)
        return false;
    m_pPendingJob = pJob;
    return true;
}

void CTAVizuJobQueue::WaitSyncCall(CVizuJob* pJob)
{
    std::unique_lock<std::mutex> guard(m_callLock);
    m_callDone.wait(guard, [this, pJob] { return m_pPendingJob != pJob; });
}

void CTAVizuJobQueue::SetFilter(JobQueueFilterFn pfnFilter, void* pEngine)
{
    std::lock_guard<std::mutex> guard(m_notifyLock);
    m_pfnFilter = pfnFilter;
    m_pEngine = pEngine;
}

CTAJobQueueMap::CTAJobQueueMap()
    : m_pDefault(new CTAVizuJobQueue(nullptr, CTAVizuJobQueue::kDefaultName, nullptr, nullptr, false, false))
{
}

CTAJobQueueMap::~CTAJobQueueMap()
{
    std::map<std::string, CTAVizuJobQueue*> queues;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        queues.swap(m_queues);
    }
    // Queues still referenced by callers outlive the map; they no longer have one.
    for (auto& entry : queues) {
        entry.second->m_pMap = nullptr;
        if (entry.second->m_nRefs.fetch_sub(1) == 1)
            delete entry.second;
    }
}

CTAVizuJobQueue* CTAJobQueueMap::CreateJobQueue(const char* lpszName, JobNotifyFn pfnNotify, void* pUserData,
                                                bool bMerge, bool bSync)
{
    if (!lpszName)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_queues.find(lpszName);
    if (found != m_queues.end()) {
        found->second->AddRef();
        return found->second;
    }
    auto* pQueue = new CTAVizuJobQueue(this, lpszName, pfnNotify, pUserData, bMerge, bSync);
    m_queues[lpszName] = pQueue;
    return pQueue;
}

CTAVizuJobQueue* CTAJobQueueMap::QueryJobQueue(const char* lpszName)
{
    if (!lpszName)
        return m_pDefault.get();
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_queues.find(lpszName);
    if (found == m_queues.end())
        return nullptr;
    found->second->AddRef();
    return found->second;
}

void CTAJobQueueMap::RemoveJobQueu(const char* lpszName)
{
    if (!lpszName)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_queues.erase(lpszName);
}

} // namespace kiv::rudiv
