/*
 * Keeps logical clients, jobs and the completion queue alive and ordered through reference counts
 * while several threads use them. A client and its peer hold references on one another, and
 * SetPeerOfClient moves both sides together. A job is signalled from some thread; the first signal
 * claims it, writes the outcome and hands it to the model, and OnJobCompleted later passes it on
 * and wakes a synchronous waiter. The queue holds a reference of its own on each job in it, which
 * goes to whoever takes the job out. Releases that may delete an object are kept outside the locks
 * of peers and queue.
 */
#include "skepsock/vizucaller.h"

#include "rorezavo/safeformat.h"
#include "skepsock/vizumodel.h"
#include "skepsock/vizupeer.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

void CVizuCaller::OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    (void)pPeer;
    (void)pTrans;
}

void CVizuCaller::OnMessage(bool bDiscarded, DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2)
{
    (void)bDiscarded, (void)dwMsgId, (void)nParam1, (void)nParam2;
}

// ---------------------------------------------------------------------------------------------------------------
// Client

CVizuClient::CVizuClient(CVizuCliModel* pModel) : m_pModel(pModel) {}

// A peer bound through SetPeerOfClient holds a reference on its owner, so the count does not reach
// zero until the client is unbound or another client takes the peer over. What is left to drop
// here is the client's own reference on the peer.
CVizuClient::~CVizuClient()
{
    if (m_pPeer)
        m_pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
}

void CVizuClient::DelayConstruct(CVizuCliModel* pModel)
{
    m_pModel = pModel;
}

LONG CVizuClient::DbgQueryClientInstance(const char*, int)
{
    return VizuAddRef(m_nRefs);
}

LONG CVizuClient::DbgReleaseClientInstance(const char*, int)
{
    // The count is kept in a local because DeleteSelf may destroy the object; no member may be
    // touched after it.
    const LONG nRefs = VizuDropRef(m_nRefs);
    if (nRefs == 0)
        DeleteSelf();
    return nRefs;
}

// Rebinds in three steps: swap the pointer, detach the old peer from this client, attach the new
// one. A new peer gains two references and loses one at the end, so one stays with the client.
// Rebinding the same peer also comes out even: two taken, and two dropped as old and as new peer.
void CVizuClient::SetPeerOfClient(CVizuPeer* pPeer, CLock* pLock)
{
    CAutoLock lock(pLock ? pLock : m_pModel->GetModelLock());
    // Keeps this client alive to the last line, since the old peer's reference on it, dropped
    // further down, may be the only other one.
    DbgQueryClientInstance(__FILE__, __LINE__);
    if (pPeer) {
        pPeer->DbgQueryPeerInstance(__FILE__, __LINE__); // for the duration
        pPeer->DbgQueryPeerInstance(__FILE__, __LINE__); // the client's own
    }
    // The given lock orders rebindings; the pointer itself changes hands under the model lock too, which is the
    // lock its readers on the routine threads hold. The client's reference on the old peer passes to us here.
    CVizuPeer* pOld;
    {
        CAutoLock modelLock(m_pModel->GetModelLock());
        pOld = m_pPeer;
        m_pPeer = pPeer;
    }
    if (pOld) {
        CVizuClient* pOwner = nullptr;
        {
            CAutoLock peerLock(&pOld->m_lock);
            // If another client has taken the old peer over in the meantime, its owner entry
            // belongs to that client and must stay.
            if (pOld->m_pOwner == this) {
                pOwner = pOld->m_pOwner;
                pOld->m_pOwner = nullptr;
            }
        }
        // Done after the peer's lock is gone, because the release may run a client's destructor,
        // which in turn releases a peer.
        if (pOwner)
            pOwner->DbgReleaseClientInstance(__FILE__, __LINE__);
    }
    if (pPeer) {
        CVizuClient* pPrevious;
        {
            CAutoLock peerLock(&pPeer->m_lock);
            // This reference belongs to the peer's owner entry; it is dropped when the entry is
            // cleared or replaced.
            DbgQueryClientInstance(__FILE__, __LINE__);
            pPrevious = pPeer->m_pOwner;
            pPeer->m_pOwner = this;
            // The peer takes over the client's routing key, so work of both is routed to the same
            // port.
            pPeer->m_dwRoutingKey.store(m_dwRoutingKey.load());
        }
        if (pPrevious)
            pPrevious->DbgReleaseClientInstance(__FILE__, __LINE__);
    }
    // A client that keeps a peer (one replaced by another) stays in the map as it is.
    if (!pOld && pPeer)
        m_pModel->ExchangeBinderRef(this, +1);
    else if (pOld && !pPeer)
        m_pModel->ExchangeBinderRef(this, -1);
    else if (!pOld && !pPeer)
        m_pModel->ExchangeBinderRef(this, 0);
    if (pOld)
        pOld->DbgReleasePeerInstance(__FILE__, __LINE__); // the client's own
    if (pPeer)
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    // The lock is paused first because the release below may delete this client.
    lock.PauseLock(nullptr);
    DbgReleaseClientInstance(__FILE__, __LINE__);
}

// The reference is added under the model lock, the same lock under which the pointer is swapped.
// Otherwise a rebinding could release the peer between the read and the count. The caller has to
// release what it gets.
CVizuPeer* CVizuClient::QueryPeerOfClient(CLock* pLock)
{
    CAutoLock lock(pLock);
    CAutoLock modelLock(m_pModel->GetModelLock());
    if (m_pPeer)
        m_pPeer->DbgQueryPeerInstance(__FILE__, __LINE__);
    return m_pPeer;
}

BOOL CVizuClient::PostUserMessage(DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2)
{
    return m_pModel->PostAndSignalAllMessageToProcess(this, dwMsgId, nParam1, nParam2);
}

// ---------------------------------------------------------------------------------------------------------------
// Job

CVizuJob::CVizuJob(CVizuCliModel* pModel, DWORD dwKind, DWORD dwFlags, uint64_t nData)
    : m_pModel(pModel), m_dwKind(dwKind), m_dwFlags(0), m_nData(nData)
{
    // Flags 0x03 become 0x02 with an event and a count of 1; flags 0x01 give no event and a count
    // of 2, one for the creator and one for the job itself.
    if (dwFlags & VIZUJOB_SYNC) {
        dwFlags &= ~VIZUJOB_SELFREF;
        m_pEvent = new CSingleEvent;
    }
    if (dwFlags & VIZUJOB_SELFREF)
        m_nRefs.fetch_add(1);
    m_dwFlags.store(dwFlags);
}

CVizuJob::~CVizuJob()
{
    delete m_pEvent;
    if (m_pOwnerClient)
        m_pOwnerClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    if (m_pOwnerPeer)
        m_pOwnerPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
}

// Brings the count in line with a change of bit 0; equal old and new bits change nothing. Dropping
// the self-reference may delete the job, so callers do this as their last step.
void CVizuJob::ApplySelfRef(DWORD dwOld, DWORD dwNew)
{
    if (!(dwOld & VIZUJOB_SELFREF) && (dwNew & VIZUJOB_SELFREF))
        DbgQueryJobInstance(__FILE__, __LINE__);
    else if ((dwOld & VIZUJOB_SELFREF) && !(dwNew & VIZUJOB_SELFREF))
        DbgReleaseJobInstance(__FILE__, __LINE__);
}

void CVizuJob::DelayConstruct(CVizuCliModel* pModel, DWORD dwKind, DWORD dwFlags, uint64_t nData)
{
    const DWORD dwOld = m_dwFlags.load();
    m_pModel = pModel;
    m_dwKind = dwKind;
    m_dwFlags.store(dwFlags);
    m_nData = nData;
    ApplySelfRef(dwOld, dwFlags);
}

LONG CVizuJob::DbgQueryJobInstance(const char*, int)
{
    return VizuAddRef(m_nRefs);
}

LONG CVizuJob::DbgReleaseJobInstance(const char*, int)
{
    const LONG nRefs = VizuDropRef(m_nRefs);
    if (nRefs == 0)
        DeleteSelf();
    return nRefs;
}

void CVizuJob::OnJobCompleted()
{
    m_bCompleted.store(true);
    // Holds the job through the hooks and the event. A waiter woken by Signal may release its
    // reference at once, and without this one the event could be destroyed while still in use.
    DbgQueryJobInstance(__FILE__, __LINE__);
    if (m_dwFlags.load() & VIZUJOB_SELFREF) {
        m_pModel->OnSelfRefJobCompleted(this);
        DbgReleaseJobInstance(__FILE__, __LINE__); // the self-reference
    } else {
        m_pModel->OnTheJobCompleted(this);
        if (m_pEvent)
            m_pEvent->Signal();
    }
    DbgReleaseJobInstance(__FILE__, __LINE__);
}

// FALSE also comes back at once for a job without an event, that is, one not constructed as
// synchronous.
BOOL CVizuJob::WaitForCompletion(int nMilliseconds)
{
    return m_pEvent ? m_pEvent->WaitForSignal(nMilliseconds) : FALSE;
}

// New references are taken before the old ones are dropped, so passing the current owner again
// cannot bring its count to zero. The routing key comes from the client if there is one, else from
// the peer; with neither the old key stays.
void CVizuJob::SetOwner(CVizuClient* pClient, CVizuPeer* pPeer)
{
    if (pClient)
        pClient->DbgQueryClientInstance(__FILE__, __LINE__);
    if (pPeer)
        pPeer->DbgQueryPeerInstance(__FILE__, __LINE__);
    if (m_pOwnerClient)
        m_pOwnerClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    if (m_pOwnerPeer)
        m_pOwnerPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    m_pOwnerClient = pClient;
    m_pOwnerPeer = pPeer;
    if (pClient)
        m_dwRoutingKey.store(pClient->m_dwRoutingKey.load());
    else if (pPeer)
        m_dwRoutingKey.store(pPeer->m_dwRoutingKey.load());
}

void CVizuJob::ModifyJobFlag(DWORD dwClear, DWORD dwSet)
{
    DWORD dwOld = m_dwFlags.load();
    DWORD dwNew;
    do {
        // With old flags 0x11, clear 0x01 and set 0x22 the result is 0x30: bit 1 in the set mask
        // is ignored. A failed exchange reloads dwOld, so the next round works on the current
        // flags.
        dwNew = ((dwOld & ~dwClear) & ~VIZUJOB_SYNC) | (dwSet & ~VIZUJOB_SYNC) | (dwOld & VIZUJOB_SYNC);
    } while (!m_dwFlags.compare_exchange_weak(dwOld, dwNew));
    ApplySelfRef(dwOld, dwNew);
}

void CVizuJob::SetErrorInfoV(int nType, int nCode, const char* lpszFormat, va_list args)
{
    m_nErrType = nType;
    m_nErrCode = nCode;
    // Emptied first so that a null format leaves no text of an earlier error. Longer texts are cut
    // to 1023 characters.
    m_szErrInfo[0] = '\0';
    if (lpszFormat)
        vsnprintf(m_szErrInfo, sizeof(m_szErrInfo), lpszFormat, args);
}

void CVizuJob::SetErrorInfo(int nType, int nCode, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    SetErrorInfoV(nType, nCode, lpszFormat, args);
    va_end(args);
}

void CVizuJob::SignalOutcomeV(int nType, int nCode, const char* lpszFormat, va_list args)
{
    // Only the signal that raises the counter from 0 to 1 goes on, so a success following an abort
    // cannot overwrite the error fields.
    if (!Claim())
        return;
    SetErrorInfoV(nType, nCode, lpszFormat, args);
    // Must come after the fields are written: the release store pairs with the acquire load in
    // AwaitOutcome, so a reader that sees the flag also sees the fields.
    m_bOutcomeSet.store(true, std::memory_order_release);
    m_pModel->SignalTheJobToProcess(this);
}

// Meant for a job whose claim has been seen; on one never signalled it would spin on.
void CVizuJob::AwaitOutcome() const
{
    while (!m_bOutcomeSet.load(std::memory_order_acquire) && !m_bCompleted.load())
        std::this_thread::yield();
}

void CVizuJob::SignalJobAbort(int nType, int nCode, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    SignalOutcomeV(nType, nCode, lpszFormat, args);
    va_end(args);
}

void CVizuJob::SignalJobAbortOnAppError(int nCode, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    SignalOutcomeV(VIZUJOB_ERR_APP, nCode, lpszFormat, args);
    va_end(args);
}

void CVizuJob::SignalJobSuccessCompleted(int nCode, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    SignalOutcomeV(VIZUJOB_ERR_NONE, nCode, lpszFormat, args);
    va_end(args);
}

void CVizuJob::SignalJobSuccessCompleted(const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    SignalOutcomeV(VIZUJOB_ERR_NONE, 0, lpszFormat, args);
    va_end(args);
}

void CVizuJob::SignalJobToProcessOnExistedError()
{
    if (Claim()) {
        // The error was set before, on this thread.
        m_bOutcomeSet.store(true, std::memory_order_release);
        m_pModel->SignalTheJobToProcess(this);
    }
}

BOOL CVizuJob::PostExecMessage(DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2)
{
    // Queued before the message is posted, so the job is already in the execute queue when the
    // message is handled.
    m_pModel->PushIntoExecuteQueue(this);
    return PostUserMessage(dwMsgId, nParam1, nParam2);
}

BOOL CVizuJob::PostUserMessage(DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2)
{
    return m_pModel->PostAndSignalAllMessageToProcess(this, dwMsgId, nParam1, nParam2);
}

// ---------------------------------------------------------------------------------------------------------------
// Completion queue

CVizuJobQueue::CVizuJobQueue() : m_event(2, FALSE) {}

CVizuJobQueue::~CVizuJobQueue()
{
    // Called from a destructor, the virtual call runs this class's version, not an override.
    DeleteQueuedCompletionJobs();
}

void CVizuJobQueue::PostQueuedCompletionJob(CVizuJob* pJob)
{
    if (!pJob)
        return;
    {
        CAutoLock lock(&m_lock);
        // After termination no reference is taken, so the caller's count is unchanged and the job
        // is not queued.
        if (m_bTerminated)
            return;
        pJob->DbgQueryJobInstance(__FILE__, __LINE__);
        m_jobs.push_back(pJob);
    }
    m_event.Signal(1);
}

void CVizuJobQueue::TerminateCompletionQueue()
{
    {
        CAutoLock lock(&m_lock);
        // Set before the signal, so a woken waiter finds it. Jobs still queued stay until they are
        // deleted or taken.
        m_bTerminated = true;
    }
    m_event.Signal(0, TRUE);
}

std::deque<CVizuJob*> CVizuJobQueue::TakeQueuedCompletionJobs()
{
    std::deque<CVizuJob*> jobs;
    CAutoLock lock(&m_lock);
    // Swapping empties the queue in one step under the lock and lets the caller release the jobs
    // outside it.
    jobs.swap(m_jobs);
    return jobs;
}

void CVizuJobQueue::DeleteQueuedCompletionJobs()
{
    for (CVizuJob* pJob : TakeQueuedCompletionJobs())
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
}

CVizuJob* CVizuJobQueue::PeekQueuedCompletionJob()
{
    CAutoLock lock(&m_lock);
    if (m_jobs.empty())
        return nullptr;
    // Counted under the lock; otherwise another thread could take the job out and release it
    // first.
    m_jobs.front()->DbgQueryJobInstance(__FILE__, __LINE__);
    return m_jobs.front();
}

// Each round checks termination, then the queue, then the time left. Termination therefore wins
// over jobs still queued, and a limit of 0 takes a waiting job or times out without sleeping.
CVizuJob* CVizuJobQueue::GetQueuedCompletionJob(DWORD dwMilliseconds, DWORD* pCode)
{
    DWORD nCode = 0;
    const bool bUnlimited = dwMilliseconds == 0xFFFFFFFF;
    const auto tStart = std::chrono::steady_clock::now();
    CVizuJob* pJob = nullptr;
    for (;;) {
        {
            CAutoLock lock(&m_lock);
            // Checked before every wait as well: a waiter that comes after the terminating signal was taken
            // must not sleep through it.
            if (m_bTerminated) {
                nCode = VIZU_ERR_TERMINATED;
                break;
            }
            if (!m_jobs.empty()) {
                pJob = m_jobs.front();
                m_jobs.pop_front();
                break;
            }
        }
        int nWait = -1;
        if (!bUnlimited) {
            const uint64_t nElapsed = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - tStart)
                                                   .count());
            if (nElapsed >= dwMilliseconds) {
                nCode = VIZU_ERR_WAITTIMEOUT;
                break;
            }
            // With a limit of 500 and 200 elapsed, 300 remain. The cap keeps large values from
            // turning negative as an int.
            nWait = int(std::min<uint64_t>(dwMilliseconds - nElapsed, 0x7FFFFFFF));
        }
        const int indexes[] = {0, 1};
        const int nSignal = m_event.WaitForMultiSignal(indexes, 2, nWait);
        if (nSignal == 0) {
            m_event.Signal(0, TRUE); // leave it for the other waiters
            nCode = VIZU_ERR_TERMINATED;
            break;
        }
        // One last look after the wait ran out: a job posted just then is fetched by the next
        // round instead of being reported as a timeout.
        if (nSignal < 0 && !bUnlimited) {
            CAutoLock lock(&m_lock);
            if (m_jobs.empty() || m_bTerminated) {
                nCode = m_bTerminated ? VIZU_ERR_TERMINATED : VIZU_ERR_WAITTIMEOUT;
                break;
            }
        }
    }
    if (pCode)
        *pCode = nCode;
    return pJob;
}
