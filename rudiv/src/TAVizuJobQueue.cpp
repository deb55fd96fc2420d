#include "rudiv/src/TAVizuJobQueue.h"

#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAJob.h"

#include <cstring>

namespace kiv::rudiv {

namespace {

// "接收作业" in GBK: a finished job is received.
constexpr char kReceived[] = "\xBD\xD3\xCA\xD5\xD7\xF7\xD2\xB5 %s, 0x%p, 0x%p";

// A finished job as the log shows it; a failed connect job first gives its client's "connecting" back.
void ReceiveJob(CVizuJob* pJob)
{
    auto* pOrigin = dynamic_cast<CTAOriginJob*>(pJob);
    if (!pOrigin)
        return;
    CTAClient* pClient = pOrigin->GetTAClient();
    if (pClient && pOrigin->m_nErrType != 0 && pOrigin->GetClassRT()->IsDerivedFromNameRT("CTAJob_Open"))
        pClient->ResetConnectingLinkState();
    // Every finished job passes here: with the log off, nothing is looked up for it.
    if (!LogWanted(pOrigin->m_nErrType != 0 ? LOG_LV_ERROR : LOG_LV_DEBUG))
        return;
    const char* lpszClass = pOrigin->GetClassName();
    Log(LOG_LV_DEBUG, kReceived, lpszClass, static_cast<void*>(pClient ? pClient->ToIClient() : nullptr),
        static_cast<void*>(pOrigin->ToIJob()));
    if (pOrigin->m_nErrType != 0) {
        Log(LOG_LV_ERROR, "Job %s, %s, ErrType=%d, ErrCode=%d, ErrInfo=%s", lpszClass, pOrigin->DescribeJob().c_str(),
            pOrigin->m_nErrType, pOrigin->m_nErrCode, pOrigin->m_szErrInfo);
        return;
    }
    // Answers carry accounts, tokens and keys: their class and length are logged, never their bytes.
    Log(LOG_LV_DEBUG, "Job %s, Option len=%u", lpszClass, pOrigin->GetOptionLength());
    Log(LOG_LV_DEBUG, "Job %s, Data len=%u", lpszClass, pOrigin->GetBodyLength());
}

// The IJob part of a job handed over with its reference; a job without one gives the reference back.
IJob* HandOver(CVizuJob* pJob)
{
    if (!pJob)
        return nullptr;
    IJob* pIJob = JobToIJob(pJob);
    if (!pIJob)
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    return pIJob;
}

} // namespace

CTAVizuJobQueue::CTAVizuJobQueue(CTAJobQueueMap* pMap, const char* lpszName, JobNotifyFn pfnNotify, void* pUserData,
                                 bool bMerge, bool bSync)
    : m_pMap(pMap), m_bNamed(pMap != nullptr), m_strName(lpszName ? lpszName : ""), m_bMerge(bMerge), m_bSync(bSync),
      m_pfnNotify(pfnNotify), m_pNotifyData(pUserData)
{
    Log(LOG_LV_DEBUG, "CTAVizuJobQueue()");
}

CTAVizuJobQueue::~CTAVizuJobQueue()
{
    Log(LOG_LV_DEBUG, "~CTAVizuJobQueue()");
    // Finished jobs still held go now, while the queue is whole. A job bound to this queue holds a reference on
    // it and so is never among them; should one be, it must not call back into a queue being destroyed.
    for (CVizuJob* pJob : TakeQueuedCompletionJobs()) {
        auto* pOrigin = dynamic_cast<CTAOriginJob*>(pJob);
        if (pOrigin && pOrigin->m_pJobQueue.load() == this)
            pOrigin->m_pJobQueue = nullptr;
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
}

void CTAVizuJobQueue::PostQueuedCompletionJob(CVizuJob* pJob)
{
    Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() Enter");
    if (!pJob) {
        Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() pCVizuJob == NULL leave");
        return;
    }
    ReceiveJob(pJob);
    // On a synchronous queue the job is queued under the call lock, so that a call of a finished job that begins
    // meanwhile finds it there.
    std::unique_lock<std::mutex> callGuard(m_callLock, std::defer_lock);
    if (m_bSync) {
        callGuard.lock();
        if (m_pPendingJob == pJob) {
            // The waiting call owns the job; it is not queued.
            m_pPendingJob = nullptr;
            callGuard.unlock();
            m_callDone.NotifyAll();
            Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() SyncCall Signal leave");
            return;
        }
        auto* pOrigin = dynamic_cast<CTAOriginJob*>(pJob);
        if (pOrigin && pOrigin->m_bSyncCallOver.load()) {
            // Its call returned without it (the job had finished before, or the engine stopped): nobody would
            // take it from here.
            callGuard.unlock();
            Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() SyncCall Over leave");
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
        if (callGuard.owns_lock())
            callGuard.unlock();
        Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() Filter Addr=%p, m_pEngine=%p, pCVizuJob=%p",
            reinterpret_cast<void*>(pfnFilter), pEngine, static_cast<void*>(pJob));
        pfnFilter(pEngine, pJob);
        Log(LOG_LV_DEBUG, "CTAVizuJobQueue::PostQueuedCompletionJob() Filter leave");
        return;
    }
    CVizuJobQueue::PostQueuedCompletionJob(pJob);
    if (callGuard.owns_lock())
        callGuard.unlock();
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

IJob* CTAVizuJobQueue::GetCompletionJob(unsigned nMilliseconds, unsigned& nError)
{
    DWORD dwCode = 0;
    IJob* pIJob = HandOver(GetQueuedCompletionJob(nMilliseconds, &dwCode));
    nError = dwCode;
    return pIJob;
}

IJob* CTAVizuJobQueue::PeekCompletionJob(unsigned, unsigned&)
{
    return HandOver(PeekQueuedCompletionJob());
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
    LONG nAfter;
    if (CTAJobQueueMap* pMap = m_pMap.load()) {
        // The last reference is dropped under the map lock, so that a look-up never hands out a queue that is
        // about to be deleted.
        std::lock_guard<std::mutex> guard(pMap->m_lock);
        nAfter = m_nRefs.fetch_sub(1) - 1;
        if (nAfter == 0) {
            auto found = pMap->m_queues.find(m_strName);
            if (found != pMap->m_queues.end() && found->second == this)
                pMap->m_queues.erase(found);
        }
    } else {
        // No map any more (the engine went), or the default queue: no look-up can find it.
        nAfter = m_nRefs.fetch_sub(1) - 1;
    }
    if (nAfter == 0 && m_bNamed)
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

CTAVizuJobQueue::SyncCall CTAVizuJobQueue::BeginSyncCall(CVizuJob* pJob)
{
    bool bTaken = false;
    {
        std::lock_guard<std::mutex> guard(m_callLock);
        if (pJob->m_bCompleted.load() || pJob->m_nSignals.load() > 0) {
            // Its start would be ignored and its completion is under way or done: waiting for it could last
            // for ever. The call takes the completion if it was queued here meanwhile.
            if (m_bSync) {
                EndSyncCallLocked(pJob);
                bTaken = TakeQueuedJobLocked(pJob);
            }
        } else if (m_bStopped) {
            return SyncCall::Stopped;
        } else if (m_pPendingJob) {
            return SyncCall::Busy;
        } else {
            m_pPendingJob = pJob;
            return SyncCall::Claimed;
        }
    }
    // A claimed job's outcome may still be being written on the thread that claimed it; the caller reads it next.
    pJob->AwaitOutcome();
    if (bTaken)
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__); // the queue's reference; the caller holds its own
    return SyncCall::Finished;
}

bool CTAVizuJobQueue::WaitSyncCall(CVizuJob* pJob)
{
    std::unique_lock<std::mutex> guard(m_callLock);
    m_callDone.Wait(guard, [this, pJob] { return m_pPendingJob != pJob || m_bStopped; });
    if (m_pPendingJob != pJob)
        return true;
    m_pPendingJob = nullptr;
    EndSyncCallLocked(pJob);
    return false;
}

bool CTAVizuJobQueue::TakeQueuedJobLocked(CVizuJob* pJob)
{
    // Every post to a synchronous queue holds the call lock, so the others go back in their order.
    bool bTaken = false;
    for (CVizuJob* pQueued : TakeQueuedCompletionJobs()) {
        if (pQueued == pJob && !bTaken) {
            bTaken = true;
            continue;
        }
        CVizuJobQueue::PostQueuedCompletionJob(pQueued);
        pQueued->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
    return bTaken;
}

void CTAVizuJobQueue::EndSyncCallLocked(CVizuJob* pJob)
{
    if (auto* pOrigin = dynamic_cast<CTAOriginJob*>(pJob))
        pOrigin->m_bSyncCallOver.store(true);
}

void CTAVizuJobQueue::SetStopped(bool bStopped)
{
    {
        std::lock_guard<std::mutex> guard(m_callLock);
        m_bStopped = bStopped;
    }
    m_callDone.NotifyAll();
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
    ReleaseAll();
}

void CTAJobQueueMap::ReleaseAll()
{
    std::map<std::string, CTAVizuJobQueue*> queues;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        queues.swap(m_queues);
        // The map holds no reference of its own: each queue is held here only while it lets go of its jobs.
        for (auto& entry : queues) {
            entry.second->m_nRefs.fetch_add(1);
            entry.second->m_pMap.store(nullptr);
        }
    }
    for (auto& entry : queues) {
        CTAVizuJobQueue* pQueue = entry.second;
        pQueue->SetStopped(true);
        // A finished job nobody took holds a reference on the queue it is bound to: left in the queue, the two
        // would keep each other for ever.
        pQueue->DeleteQueuedCompletionJobs();
        pQueue->DelRef();
    }
}

void CTAJobQueueMap::StopSyncCalls(bool bStopped)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStopped = bStopped;
    for (auto& entry : m_queues)
        entry.second->SetStopped(bStopped);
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
    pQueue->m_bStopped = m_bStopped;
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
