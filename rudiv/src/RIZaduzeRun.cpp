// The engine at run time: start and stop, the heartbeat, the expiry of queued jobs, and the routing of finished
// jobs to their completion queues.
#include "rudiv/src/RIZaduze.h"

#include "rorezavo/safeformat.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAChannel.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAJob.h"
#include "rudiv/src/TAJobOpen.h"

using kiv::rudiv::CTAVizuJobQueue;

namespace {

// "初始化中控模块失败。" and "启动中控进程失败" in GBK.
constexpr char kDaemonInitFailed[] =
    "\xB3\xF5\xCA\xBC\xBB\xAF\xD6\xD0\xBF\xD8\xC4\xA3\xBF\xE9\xCA\xA7\xB0\xDC\xA1\xA3";
constexpr char kDaemonStartFailed[] = "\xC6\xF4\xB6\xAF\xD6\xD0\xBF\xD8\xBD\xF8\xB3\xCC\xCA\xA7\xB0\xDC";

void PutError(char* lpszError, unsigned nSize, const char* lpszText)
{
    if (lpszError && nSize > 0)
        clibSafeSnprintf(lpszError, static_cast<int>(nSize), "%s", lpszText);
}

} // namespace

bool CRIZaduze::StartupEx(char* lpszError, unsigned nSize)
{
    if (m_bRunning.load())
        return true; // already started: nothing to redo
    SetSpreadBufSize(65536);
    SetSpreadBufScales(0, 10000);
    SetCoreMemoryLimit(static_cast<int>(m_Startup.dwMemoryLimit));
    SetPeriMemoryLimit(static_cast<int>(m_Startup.dwPeriMemoryLimit));
    if (!InitializeDaemon()) {
        PutError(lpszError, nSize, kDaemonInitFailed);
        Clearup();
        return false;
    }
    // A model stopped without being cleared up still holds its ports and threads' records.
    if (GetPortCount() > 0)
        Clearup();
    if (!Startup(lpszError, static_cast<int>(nSize)))
        return false;
    if (!ActivateDaemon()) {
        PutError(lpszError, nSize, kDaemonStartFailed);
        Clearup();
        return false;
    }
    Log(LOG_LV_INFO, "CRIZaduze::StartupEx");
    {
        std::lock_guard<std::mutex> guard(m_timeJobLock);
        m_bTimesClosed = false;
    }
    {
        std::lock_guard<std::mutex> guard(m_openJobLock);
        m_bOpensClosed = false;
    }
    m_pCompletionQueue = &DefaultQueue();
    DefaultQueue().SetFilter(&CRIZaduze::JobQueueFilter, this);
    m_Queues.StopSyncCalls(false);
    m_bRunning.store(true);
    BuildChannels();
    {
        std::lock_guard<std::mutex> guard(m_channelLock);
        for (auto& channel : m_channels)
            channel.second->Start();
    }
    return true;
}

void CRIZaduze::ShutdownEx(unsigned nFlags)
{
    {
        std::lock_guard<std::mutex> guard(m_channelLock);
        for (auto& channel : m_channels)
            channel.second->Shutdown();
    }
    DeactivateDaemon(static_cast<int>(nFlags));
    // Every timer job goes to its caller now, while the routine threads run, and none is taken after: left in the
    // list, a timer job would hold its client and that client's connection past the pools they live in.
    {
        std::lock_guard<std::mutex> guard(m_timeJobLock);
        m_bTimesClosed = true;
    }
    PostTimeJobs(true);
    AbortOpenJobs();
    // Only once the routine threads have stopped: until then a job that completes (the end of a connection) still
    // reads the queue on its thread. Then the connections end here, so that a job waiting on one (a connect's
    // next step, a call) ends with the link's error and reaches its queue as well.
    Shutdown(static_cast<int>(nFlags));
    EndLinksAndFinishJobs();
    m_pCompletionQueue = nullptr;
    m_bRunning.store(false);
    // A synchronous call still waiting now waits for a completion that no queue will receive any more.
    m_Queues.StopSyncCalls(true);
    Log(LOG_LV_INFO, "CRIZaduze::ShutdownEx");
}

void CRIZaduze::ClearupEx()
{
    Log(LOG_LV_INFO, "CRIZaduze::ClearupEx");
    m_RpcUsers.ClearRpcUser();
    Clearup();
}

// ---------------------------------------------------------------------------------------------------------------
// Pending timer and connect jobs

bool CRIZaduze::AddTimeJob(CVizuJob* pJob, int64_t tDueSeconds)
{
    if (!pJob)
        return false;
    std::lock_guard<std::mutex> guard(m_timeJobLock);
    if (m_bTimesClosed)
        return false;
    pJob->DbgQueryJobInstance(__FILE__, __LINE__);
    m_timeJobs.push_back({pJob, tDueSeconds});
    return true;
}

bool CRIZaduze::AddOpenJob(CVizuJob* pJob, int64_t tBalanceStartSeconds)
{
    if (!pJob)
        return false;
    std::lock_guard<std::mutex> guard(m_openJobLock);
    if (m_bOpensClosed)
        return false;
    pJob->DbgQueryJobInstance(__FILE__, __LINE__);
    m_openJobs.push_back({pJob, tBalanceStartSeconds});
    return true;
}

void CRIZaduze::AbortOpenJobs()
{
    std::vector<tagPENDINGJOB> openJobs;
    {
        std::lock_guard<std::mutex> guard(m_openJobLock);
        m_bOpensClosed = true;
        openJobs.swap(m_openJobs);
    }
    // A connect still under way ends now, while the routine threads run: its candidates close and its completion
    // reaches its caller, who then lets it go. Left running, it would hold its peers, its cluster and its client
    // past the pools they live in. A caller may answer that completion with a new connect (a session retrying):
    // that one must not start, or it would be the one left running.
    for (const tagPENDINGJOB& pending : openJobs) {
        if (auto* pOpen = dynamic_cast<CTAJob_Open*>(pending.pJob))
            pOpen->AbortInFlight();
        pending.pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
}

void CRIZaduze::RemoveOpenJob(CVizuJob* pJob)
{
    CVizuJob* pRemoved = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_openJobLock);
        for (auto it = m_openJobs.begin(); it != m_openJobs.end(); ++it) {
            if (it->pJob == pJob) {
                pRemoved = pJob;
                m_openJobs.erase(it);
                break;
            }
        }
    }
    if (pRemoved)
        pRemoved->DbgReleaseJobInstance(__FILE__, __LINE__);
}

size_t CRIZaduze::GetTimeJobCount()
{
    std::lock_guard<std::mutex> guard(m_timeJobLock);
    return m_timeJobs.size();
}

size_t CRIZaduze::GetOpenJobCount()
{
    std::lock_guard<std::mutex> guard(m_openJobLock);
    return m_openJobs.size();
}

// Due jobs (all of them when bAll) go through the default queue's posting step, never under the list's lock.
// The heartbeat holds the jobs not yet due while it posts the others: should the stop take the list meanwhile,
// they are posted here too instead of going back to a list that nobody empties any more.
void CRIZaduze::PostTimeJobs(bool bAll)
{
    std::vector<tagPENDINGJOB> jobs;
    {
        std::lock_guard<std::mutex> guard(m_timeJobLock);
        jobs.swap(m_timeJobs);
    }
    const auto post = [this](const std::vector<tagPENDINGJOB>& due) {
        for (const tagPENDINGJOB& pending : due) {
            DefaultQueue().PostQueuedCompletionJob(pending.pJob);
            pending.pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        }
    };
    const int64_t tNow = NowSeconds();
    std::vector<tagPENDINGJOB> due, waiting;
    for (const tagPENDINGJOB& pending : jobs)
        (bAll || pending.tSeconds <= tNow ? due : waiting).push_back(pending);
    post(due);
    if (waiting.empty())
        return;
    {
        std::lock_guard<std::mutex> guard(m_timeJobLock);
        if (!m_bTimesClosed) {
            m_timeJobs.insert(m_timeJobs.end(), waiting.begin(), waiting.end());
            return;
        }
    }
    post(waiting);
}

bool CRIZaduze::CheckPoint(CTAOriginJob* pJob)
{
    CheckPointFn pfn;
    void* pData;
    {
        std::lock_guard<std::mutex> guard(m_notifyLock);
        pfn = m_pfnCheckPoint;
        pData = m_pCheckPointData;
    }
    return pfn ? pfn(pData, pJob ? pJob->ToIJob() : nullptr) : true;
}

void CRIZaduze::SetCheckPoint(CheckPointFn pfn, void* pUserData)
{
    std::lock_guard<std::mutex> guard(m_notifyLock);
    if (m_pfnCheckPoint || !pfn)
        return;
    m_pfnCheckPoint = pfn;
    m_pCheckPointData = pUserData;
}

// ---------------------------------------------------------------------------------------------------------------
// Timers of the model

void CRIZaduze::OnHeartBeatTimer()
{
    Log(LOG_LV_DEBUG, "CRIZaduze::OnHeartBeatTimer Enter");
    CVizuCliModel::OnHeartBeatTimer();
    PostTimeJobs(false);
    {
        std::lock_guard<std::mutex> guard(m_channelLock);
        for (auto& channel : m_channels)
            channel.second->CheckClient(NowSeconds(), m_dwChannelCheckConnect);
    }
    // A connect job may balance for the time limit and one second more; then it has to decide.
    const int64_t tNow = NowSeconds();
    const int64_t tLimit = static_cast<int64_t>(m_Startup.dwBalanceTimeLimit / 1000) + 1;
    std::vector<CVizuJob*> overdue;
    {
        std::lock_guard<std::mutex> guard(m_openJobLock);
        for (auto it = m_openJobs.begin(); it != m_openJobs.end();) {
            if (it->tSeconds + tLimit < tNow) {
                overdue.push_back(it->pJob);
                it = m_openJobs.erase(it);
            } else {
                ++it;
            }
        }
        for (CVizuJob* pJob : overdue)
            pJob->PostUserMessage(TAJOB_MSG_BALANCE_DEADLINE, 0, 0);
    }
    for (CVizuJob* pJob : overdue)
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    Log(LOG_LV_DEBUG, "CRIZaduze::OnHeartBeatTimer Leave");
}

void CRIZaduze::OnExecuteQueueCheckPoint(std::list<CVizuJob*>& queue)
{
    std::vector<CVizuJob*> expired;
    const uint64_t tNow = NowMilliseconds();
    const uint64_t nLimit = static_cast<uint64_t>(m_nExecuteQueueLimit);
    {
        CAutoLock lock(GetModelLock());
        for (auto it = queue.begin(); it != queue.end();) {
            CVizuJob* pJob = *it;
            const uint64_t nWaited = tNow > pJob->m_tQueue ? tNow - pJob->m_tQueue : 0;
            auto* pOrigin = dynamic_cast<CTAOriginJob*>(pJob);
            const uint64_t nOwn = pOrigin ? pOrigin->m_dwJobTimeOut : nLimit;
            if (nWaited > nOwn || nWaited > nLimit) {
                pJob->m_bInExecQueue = false;
                it = queue.erase(it);
                expired.push_back(pJob);
            } else {
                ++it;
            }
        }
    }
    for (CVizuJob* pJob : expired) {
        pJob->OnExecuteTimeout();
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Completion queues and routing

CTAVizuJobQueue* CRIZaduze::CreateJobQueue(const char* lpszName, kiv::rudiv::JobNotifyFn pfnNotify, void* pUserData,
                                           bool bMerge, bool bSync)
{
    return m_Queues.CreateJobQueue(lpszName, pfnNotify, pUserData, bMerge, bSync);
}

CTAVizuJobQueue* CRIZaduze::QueryJobQueue(const char* lpszName)
{
    return m_Queues.QueryJobQueue(lpszName);
}

void CRIZaduze::RemoveJobQueu(const char* lpszName)
{
    m_Queues.RemoveJobQueu(lpszName);
}

void CRIZaduze::SetJobNotify(kiv::rudiv::JobNotifyFn pfn, void* pUserData)
{
    std::lock_guard<std::mutex> guard(m_notifyLock);
    if (m_pfnJobNotify || !pfn)
        return;
    m_pfnJobNotify = pfn;
    m_pJobNotifyData = pUserData;
}

void CRIZaduze::JobQueueFilter(void* pEngine, CVizuJob* pJob)
{
    Log(LOG_LV_DEBUG, "CRIZaduze::JobQueueFilter()");
    if (!pEngine) {
        Log(LOG_LV_DEBUG, "CRIZaduze::JobQueueFilter() Leave. NULL == pCRIZaduze");
        return;
    }
    const bool bResult = static_cast<CRIZaduze*>(pEngine)->jobQueueFilter(pJob);
    Log(LOG_LV_DEBUG, "CRIZaduze::JobQueueFilter() Leave. JobQueueFilter Return %u", bResult ? 1u : 0u);
}

bool CRIZaduze::jobQueueFilter(CVizuJob* pJob)
{
    // The trading-protocol jobs carry their own kinds and are handed to the default queue as they are.
    if (pJob->m_dwKind >= 1 && pJob->m_dwKind <= 10) {
        PostCompletionJobNoFilter(pJob);
        return true;
    }
    auto* pOrigin = dynamic_cast<CTAOriginJob*>(pJob);
    if (!pOrigin) {
        PostCompletionJobNoFilter(pJob);
        return false;
    }
    pOrigin->OnJobFinished();
    pOrigin->ParseJob();
    CTAClient* pClient = pOrigin->GetTAClient();
    if (!pClient) {
        Log(LOG_LV_DEBUG, "CRIZaduze::jobQueueFilter() NULL == pCTAClient");
        return false;
    }
    if (pClient->FilterCompletionJob(pOrigin)) {
        Log(LOG_LV_DEBUG, "CRIZaduze::jobQueueFilter() FilterCompletionJob == TRUE");
        return true;
    }
    Log(LOG_LV_DEBUG, "CRIZaduze::jobQueueFilter() pOriginJob->GetJobQueue()");
    switch (PostToJobQueue(pOrigin)) {
    case JobQueueDelivery::Posted:
        Log(LOG_LV_DEBUG, "CRIZaduze::jobQueueFilter() pOriginJob->PostQueuedCompletionJob");
        return true;
    case JobQueueDelivery::NoQueue:
        PostCompletionJobNoFilter(pJob);
        break;
    case JobQueueDelivery::GoneMerging:
        Log(LOG_LV_DEBUG, "CRIZaduze::jobQueueFilter() pCTAVizuJobQueue->DidMerge() == TRUE");
        return false;
    case JobQueueDelivery::Gone:
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        break;
    }
    Log(LOG_LV_DEBUG, "CRIZaduze::jobQueueFilter() Leave");
    return false;
}

CRIZaduze::JobQueueDelivery CRIZaduze::PostToJobQueue(CTAOriginJob* pJob)
{
    CTAVizuJobQueue* pQueue = pJob->GetJobQueue();
    if (!pQueue)
        return JobQueueDelivery::NoQueue;
    if (CTAVizuJobQueue* pFound = QueryJobQueue(pQueue->GetName().c_str())) {
        pJob->PostQueuedCompletionJob();
        pFound->DelRef();
        return JobQueueDelivery::Posted;
    }
    // The queue has left the map: nobody will take the job from it.
    const bool bMerge = pQueue->DidMerge();
    pJob->m_pJobQueue.store(nullptr);
    pQueue->DelRef();
    return bMerge ? JobQueueDelivery::GoneMerging : JobQueueDelivery::Gone;
}

void CRIZaduze::DeliverHeldJob(CTAOriginJob* pJob)
{
    const JobQueueDelivery eDelivery = PostToJobQueue(pJob);
    if (eDelivery == JobQueueDelivery::NoQueue || eDelivery == JobQueueDelivery::GoneMerging)
        PostCompletionJobNoFilter(pJob);
}

void CRIZaduze::PostCompletionJobNoFilter(CVizuJob* pJob)
{
    Log(LOG_LV_DEBUG, "CRIZaduze::PostCompletionJobNoFilter");
    DefaultQueue().PostQueuedCompletionJobNoFilter(pJob);
    kiv::rudiv::JobNotifyFn pfn;
    void* pData;
    {
        std::lock_guard<std::mutex> guard(m_notifyLock);
        pfn = m_pfnJobNotify;
        pData = m_pJobNotifyData;
    }
    if (pfn) {
        Log(LOG_LV_DEBUG, "CRIZaduze::PostCompletionJobNoFilter JobNotify");
        pfn(pData);
    }
    Log(LOG_LV_DEBUG, "CRIZaduze::PostCompletionJobNoFilter Leave");
}
