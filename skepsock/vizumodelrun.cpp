// The model's run time: start-up, routine threads, the timer, signals, queues and clear-up.

#include "clibmiscadv/sockadv.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/timedate.h"
#include "skepsock/vizuerrors.h"
#include "skepsock/vizumodel.h"
#include "skepsock/vizupeer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// "通讯线程(VIZU)", "通讯心跳线程(VIZU)" and "WINSOCK2.0 WSASend 不兼容 采用兼容模式" in GBK.
const char kRoutineName[] = "\xCD\xA8\xD1\xB6\xCF\xDF\xB3\xCC(VIZU)";
const char kTimerName[] = "\xCD\xA8\xD1\xB6\xD0\xC4\xCC\xF8\xCF\xDF\xB3\xCC(VIZU)";
const char kZeroSendNote[] = "WINSOCK2.0 WSASend \xB2\xBB\xBC\xE6\xC8\xDD \xB2\xC9\xD3\xC3\xBC\xE6\xC8\xDD\xC4\xA3\xCA\xBD";

// Serves both as the wait of a routine with its own port and as the least time between two check
// points of an execute queue.
constexpr DWORD kCheckPointMs = 1000;
// The cap on the rounds in EndLinksAndFinishJobs.
constexpr int kFinishRounds = 64;
// Signals a routine runs itself after one record; any more go through its port, so that work which keeps
// signalling (jobs ending one another) cannot keep the routine from its sockets.
constexpr size_t kLocalSignalsPerRecord = 16;

// The record is zeroed and at most size - 1 characters are copied, so the name stays terminated
// even when it is cut.
void InitThreadRecord(tagTHDINF* pRecord, const char* lpszName)
{
    memset(pRecord, 0, sizeof(*pRecord));
    pRecord->m_nKind = THDKIND_R;
    pRecord->m_bSuspendable = 1;
    pRecord->m_nSize = sizeof(*pRecord);
    strncpy(pRecord->m_szName, lpszName, sizeof(pRecord->m_szName) - 1);
}

} // namespace

// The signals a port's only routine raised for its own port while it handled a record, in the order raised. Each
// is a drain of a list, so a signal already noted and not yet run is not noted twice.
struct CVizuCliModel::tagLOCALSIGNALS {
    struct tagENTRY {
        DWORD m_eEvent;
        // The reference keeps the peer alive until the entry has run or has been posted, since the
        // list may be the only holder left.
        CVizuPeer* m_pPeer; // with a reference, for VIZU_EVT_TRANSACTIONS
    };
    CVizuCliModel* m_pModel = nullptr;
    DWORD m_nPort = 0;
    bool m_bOpen = true; // false while the noted signals are posted after all
    std::vector<tagENTRY> m_entries;
    // Entries before this index have been taken off already; the check for duplicates looks only
    // from here on.
    size_t m_nNext = 0;
};

// Null on threads that are not a port's only routine, so their signals go through the port.
thread_local CVizuCliModel::tagLOCALSIGNALS* CVizuCliModel::s_pLocalSignals = nullptr;

uint64_t CVizuCliModel::NowMilliseconds() const
{
    return uint64_t(systm());
}

// Works like NewTransactionId: 0 is skipped when the counter wraps, so it is never a peer's id.
DWORD CVizuCliModel::GeneratePeerID()
{
    DWORD nId = m_nNextPeerId.fetch_add(1);
    while (nId == 0)
        nId = m_nNextPeerId.fetch_add(1);
    return nId;
}

LONG CVizuCliModel::DbgQueryCliModelInstance(const char* lpszFile, int nLine)
{
    (void)lpszFile;
    (void)nLine;
    return m_nRefs.fetch_add(1) + 1;
}

// The last release must not come from a routine thread: Clearup waits in Shutdown until every
// routine has ended, and the calling one would wait for itself.
LONG CVizuCliModel::DbgReleaseCliModel(const char* lpszFile, int nLine)
{
    (void)lpszFile;
    (void)nLine;
    const LONG nRefs = m_nRefs.fetch_sub(1) - 1;
    if (nRefs == 0) {
        // While the whole object still stands: the threads stop before any derived part goes.
        Clearup();
        delete this;
    }
    return nRefs;
}

void CVizuCliModel::FailStartup(char* lpszError, int nSize, DWORD nTextId, DWORD nError)
{
    if (lpszError && nSize > 0) {
        // The pack text is not used as a format: its first "%d" takes the number.
        char szText[512];
        std::string text = VizuCopyPackText(nTextId, szText, sizeof(szText));
        const size_t nAt = text.find("%d");
        if (nAt != std::string::npos)
            text.replace(nAt, 2, std::to_string(nError));
        snprintf(lpszError, size_t(nSize), "%s", text.c_str());
    }
    // Clears up whatever part of the start succeeded: ports already made are closed and routines
    // already running are stopped.
    Clearup();
}

BOOL CVizuCliModel::Startup(char* lpszError, int nSize)
{
    // Zero routines count as one. With 4 routines and m_bOnePortPerRoutine there are 4 ports with
    // one routine each, otherwise all 4 share a single port.
    const DWORD nRoutines = m_nRoutines == 0 ? 1 : m_nRoutines;
    const DWORD nPorts = m_bOnePortPerRoutine ? nRoutines : 1;
    {
        CAutoLock lock(&m_lock);
        for (auto& [pClient, nCount] : m_binders)
            pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
        m_binders.clear();
    }
    for (DWORD i = 0; i < nPorts; ++i) {
        DWORD nError = 0;
        CIocpInst* pPort = IOCPCreate(uint64_t(reinterpret_cast<uintptr_t>(this)), m_bOnePortPerRoutine ? 1 : nRoutines,
                                      m_bOnePortPerRoutine ? 512 : 10240, true, &nError);
        if (!pPort) {
            FailStartup(lpszError, nSize, 20300, nError);
            return FALSE;
        }
        m_ports.push_back(pPort);
    }
    // The ports and the lists must have their final size before the first thread starts, because a
    // routine derives its port from the count and indexes the lists by it.
    m_execQueues.resize(nPorts);
    m_jobLists.resize(nPorts);
    m_messageLists.resize(nPorts);
    CreatePools();
    // Set to the full number before any thread runs, because each routine subtracts itself when it
    // ends.
    m_nRunning.store(LONG(nRoutines));
    for (DWORD i = 0; i < nRoutines; ++i) {
        auto* pRoutine = new tagROUTINE{this, i, {}};
        InitThreadRecord(&pRoutine->m_thdinf, kRoutineName);
        // Listed before the thread is created, so that clear-up deletes the record even when
        // creation fails.
        m_routines.push_back(pRoutine);
        if (!m_pRSManager->CreatePooledThread(&pRoutine->m_thdinf, RoutineSockEntry, pRoutine)) {
            // Takes out the routines that will never run. If the third of 4 fails, i is 2, so 2
            // are subtracted and the clear-up waits for the 2 that were started.
            m_nRunning.fetch_sub(LONG(nRoutines - i));
            FailStartup(lpszError, nSize, 20300, DWORD(errno));
            return FALSE;
        }
    }
    if (m_bTimerOn) {
        m_pTimer = new CLiteThread(THDKIND_TIMER, kTimerName);
        if (!m_pTimer->BeginThread(m_pRSManager, RoutineTimerEntry, this)) {
            FailStartup(lpszError, nSize, 20302, 0);
            return FALSE;
        }
    }
    return TRUE;
}

void* CVizuCliModel::RoutineSockEntry(void* lpArgument)
{
    auto* pRoutine = static_cast<tagROUTINE*>(lpArgument);
    pRoutine->m_pModel->RoutineSock(*pRoutine);
    return nullptr;
}

void* CVizuCliModel::RoutineTimerEntry(void* lpArgument)
{
    static_cast<CVizuCliModel*>(lpArgument)->RoutineTimer();
    return nullptr;
}

// Waits on the port, hands each completed record to its handler and then runs the signals that the
// handler raised, until a quit completion arrives.
void CVizuCliModel::RoutineSock(tagROUTINE& routine)
{
    const DWORD nPort = routine.m_nIndex % DWORD(m_ports.size());
    CIocpInst* pPort = m_ports[nPort];
    // A routine with its own port wakes at least once a second, because it must also look after
    // its execute queue; with a shared port the timer thread does that, so the wait may be
    // endless.
    const DWORD nWait = m_bOnePortPerRoutine ? kCheckPointMs : IOCP_INFINITE;
    uint64_t tLastCheck = NowMilliseconds();
    // The port's only routine runs the signals it raises for its port itself: posting them would cost a record,
    // its registration and a pass through the port each, for work that this thread would do next anyway.
    tagLOCALSIGNALS local;
    local.m_pModel = this;
    local.m_nPort = nPort;
    local.m_entries.reserve(kLocalSignalsPerRecord);
    // m_nRoutines may be 0 here, which Startup treated as one routine. With several routines on
    // one port nothing is noted, so that another routine can take the signal.
    const bool bOnlyRoutine = m_bOnePortPerRoutine || m_nRoutines <= 1;
    if (bOnlyRoutine)
        s_pLocalSignals = &local;
    for (;;) {
        // Signals raised outside a record (the execute queue's check point) must not wait for the next one.
        if (!local.m_entries.empty())
            RunLocalSignals(local);
        m_pRSManager->AwaitingPooledThread(&routine.m_thdinf);
        DWORD nBytes = 0, nError = 0;
        uint64_t nKey = 0;
        tagOVERLAPPED* pOverlapped = nullptr;
        const BOOL bSuccess = IOCPGetQueuedCompletionStatus(pPort, &nBytes, &nKey, &pOverlapped, nWait, &nError);
        // Shutdown posts a success without a record. A timeout or a failed wait has no record
        // either but reports no success, and a failed I/O still brings its record.
        if (!pOverlapped && bSuccess)
            break; // the quit completion
        // Checked after every wait and not only after a timeout, so a port that is never idle
        // still expires its stale jobs.
        if (m_bOnePortPerRoutine && NowMilliseconds() - tLastCheck > kCheckPointMs) {
            tLastCheck = NowMilliseconds();
            OnExecuteQueueCheckPoint(m_execQueues[nPort]);
        }
        if (!pOverlapped) {
            if (nError == IOCP_ERR_TIMEOUT) {
                m_pRSManager->MakeIdlePooledThread(&routine.m_thdinf);
            } else {
                m_pRSManager->JournalFatalError(int(nError));
                OnCompletionWaitFailed(nError);
            }
            continue;
        }
        m_pRSManager->ActivatePooledThread(&routine.m_thdinf, 0, "<IO>");
        auto* pOvl = reinterpret_cast<tagSKEPOVERLAPPED*>(pOverlapped);
        // Signals for jobs and messages belong to a port and carry no peer, so they are handled
        // here; DispatchRecord would only unregister them.
        if (pOvl->m_eType == SKEPTT_SIGNAL && pOvl->m_eIoEvent == VIZU_EVT_JOBS) {
            CompleteJobs(nPort);
            UnRegisterPendingOvl(pOvl);
        } else if (pOvl->m_eType == SKEPTT_SIGNAL && pOvl->m_eIoEvent == VIZU_EVT_MESSAGES) {
            DeliverMessages(nPort, false);
            UnRegisterPendingOvl(pOvl);
        } else {
            DispatchRecord(pOvl, bSuccess, nBytes, nError);
        }
        // Runs what the record raised while the thread still counts as active.
        if (!local.m_entries.empty())
            RunLocalSignals(local);
        m_pRSManager->DeactivatePooledThread(&routine.m_thdinf);
    }
    // Nothing is left noted at the quit completion; were anything, it goes to the port, which clear-up drains.
    s_pLocalSignals = nullptr;
    if (!local.m_entries.empty())
        RunLocalSignals(local, false);
    // Shutdown watches this count. It drops only after leftover signals have been posted, so that
    // the later draining of the ports finds them.
    m_nRunning.fetch_sub(1);
}

// Returns true when the signal is noted or already waiting, so the caller need not post it.
bool CVizuCliModel::NoteLocalSignal(tagLOCALSIGNALS& local, DWORD eEvent, CVizuPeer* pPeer)
{
    // A drain of transactions needs a peer; without one the signal is left to the port.
    if (eEvent == VIZU_EVT_TRANSACTIONS && !pPeer)
        return false;
    // An entry that has not run yet will drain the whole list when its turn comes, including what
    // was added since, so one entry is enough.
    for (size_t i = local.m_nNext; i < local.m_entries.size(); ++i) {
        if (local.m_entries[i].m_eEvent == eEvent && local.m_entries[i].m_pPeer == pPeer)
            return true;
    }
    if (pPeer)
        pPeer->DbgQueryPeerInstance(__FILE__, __LINE__);
    local.m_entries.push_back({eEvent, pPeer});
    return true;
}

void CVizuCliModel::RunLocalSignals(tagLOCALSIGNALS& local, bool bRun)
{
    while (bRun && local.m_nNext < local.m_entries.size() && local.m_nNext < kLocalSignalsPerRecord) {
        // Taken off first: the same signal raised while this one runs is noted again and runs after it, as a
        // posted one would.
        const tagLOCALSIGNALS::tagENTRY entry = local.m_entries[local.m_nNext++];
        if (entry.m_eEvent == VIZU_EVT_JOBS) {
            CompleteJobs(local.m_nPort);
        } else if (entry.m_eEvent == VIZU_EVT_MESSAGES) {
            DeliverMessages(local.m_nPort, false);
        } else {
            {
                // The inner block ends the lock before the peer's reference is released, as that
                // release may be the last and the lock is part of the peer.
                CAutoLock lock(&entry.m_pPeer->m_lock);
                DeliverTransactions(entry.m_pPeer, lock);
            }
            entry.m_pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
        }
    }
    // While closed, PostSignal goes to the port. Otherwise it would find the same entry still
    // waiting in the list, report success and the signal would be lost when the list is cleared.
    local.m_bOpen = false;
    for (size_t i = local.m_nNext; i < local.m_entries.size(); ++i) {
        const tagLOCALSIGNALS::tagENTRY& entry = local.m_entries[i];
        // With 20 signals noted during one record, 16 run above and the other 4 are posted here.
        // Registering the posted signal takes its own peer reference, so the entry's can go.
        PostSignal(entry.m_eEvent, local.m_nPort, entry.m_pPeer);
        if (entry.m_pPeer)
            entry.m_pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    }
    local.m_bOpen = true;
    local.m_entries.clear();
    local.m_nNext = 0;
}

void CVizuCliModel::DispatchRecord(tagSKEPOVERLAPPED* pOvl, BOOL bSuccess, DWORD nBytes, DWORD nError)
{
    CVizuPeer* pPeer = pOvl->m_pPendingPeer;
    // A record without a peer has no handler, so only its registration is undone.
    if (!pPeer) {
        UnRegisterPendingOvl(pOvl);
        return;
    }
    // A handler posts the same record again for its next step, so the record leaves the registry before the
    // handler runs; the references taken here keep the record and its peer alive meanwhile.
    pPeer->DbgQueryPeerInstance(__FILE__, __LINE__);
    DbgAddRefVizuOvl(pOvl, __FILE__, __LINE__);
    // This drops the registry's references to both the record and the peer, which may be the last
    // ones but for those taken above.
    UnRegisterPendingOvl(pOvl);
    DispatchLocked(pPeer, pOvl, bSuccess, nBytes, nError);
    DbgReleaseVizuOvl(pOvl, __FILE__, __LINE__);
    pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
}

void CVizuCliModel::DispatchLocked(CVizuPeer* pPeer, tagSKEPOVERLAPPED* pOvl, BOOL bSuccess, DWORD nBytes,
                                   DWORD nError)
{
    // Handlers run with the peer's lock held, one at a time for each peer.
    CAutoLock lock(&pPeer->m_lock);
    // RegisterPendingOvl resets the mark, so a record cancelled after that is dropped here without
    // its handler being called.
    if (pOvl->m_bCancelled)
        return;
    // A signal record is no transaction, so this pointer must not be followed for one; the branch
    // for signals uses only the peer.
    auto* pTrans = static_cast<tagSKEPTRANSACTION*>(pOvl);
    const DWORD eEvent = pOvl->m_eIoEvent;
    if (eEvent == VIZU_EVT_ACCEPT_POSTED) {
        pPeer->OnSocketAcceptingFired(pTrans, bSuccess, nBytes, nError);
    } else if (eEvent == VIZU_EVT_CONNECT_POSTED || eEvent == VIZU_FIRST_PROXYEVT + 1 ||
               eEvent == VIZU_FIRST_PROXYEVT + 23 + 1) {
        pPeer->OnSocketConnectingFired(pTrans, bSuccess, nBytes, nError);
    } else if (eEvent >= VIZU_FIRST_PROXYEVT && eEvent <= VIZU_LAST_PROXYEVT) {
        // The proxy events form two runs of 23 steps, starting at 10 and 33. Events 19 and 42 both
        // give step 9, a send, and 20 and 43 give step 10, a receive. Step 1 of each run was taken
        // by the connect branch above, and the other steps below 9 do nothing.
        const DWORD nStep = (eEvent - VIZU_FIRST_PROXYEVT) % 23;
        if (nStep >= 9 && nStep % 2 == 1) {
            if (bSuccess)
                m_nBytesSent.fetch_add(nBytes);
            pPeer->SocketProxySendHandler(pTrans, bSuccess, nBytes, nError);
        } else if (nStep >= 10 && nStep % 2 == 0) {
            if (bSuccess)
                m_nBytesReceived.fetch_add(nBytes);
            pPeer->SocketProxyRecvHandler(pTrans, bSuccess, nBytes, nError);
        }
    } else if (eEvent == VIZU_EVT_SENDING) {
        // A successful send that reports 0 bytes although some were posted counts as complete:
        // with 1,000 posted, 1,000 are added to the total and passed to the handler.
        if (bSuccess && nBytes == 0 && pTrans->m_cbPosted > 0) {
            clibDump("%s", kZeroSendNote);
            nBytes = pTrans->m_cbPosted;
        }
        if (bSuccess)
            m_nBytesSent.fetch_add(nBytes);
        pPeer->SocketSendHandler(pTrans, bSuccess, nBytes, nError);
    } else if (eEvent == VIZU_EVT_RECEIVING) {
        if (bSuccess)
            m_nBytesReceived.fetch_add(nBytes);
        pPeer->SocketRecvHandler(pTrans, bSuccess, nBytes, nError);
    } else if (eEvent == VIZU_EVT_TRANSACTIONS) {
        DeliverTransactions(pPeer, lock);
    }
}

// With the peer's lock held through peerLock; it is left around each delivery.
bool CVizuCliModel::DeliverTransactions(CVizuPeer* pPeer, CAutoLock& peerLock)
{
    bool bAny = false;
    while (tagSKEPTRANSACTION* pTrans = pPeer->TakeCompletedLocked()) {
        bAny = true;
        // The caller's code runs without the peer's lock, so it may use the peer freely and new
        // transactions can be queued; the loop then picks those up as well.
        peerLock.PauseLock(&pPeer->m_lock);
        pTrans->m_tDeliver = NowMilliseconds();
        // A discarded transaction skips its caller and the count of pending deliveries, but is
        // still dequeued so that its references are given back.
        if (!pTrans->m_bDiscarded) {
            {
                CAutoLock lock(&pPeer->m_lock);
                --pPeer->m_nPendingDeliveries;
            }
            // Without a caller of its own the transaction goes to the peer, which is a caller too.
            // The extra reference holds the receiver until its callback has returned.
            CVizuCaller* pCaller = pTrans->m_pCaller ? pTrans->m_pCaller : pPeer;
            pCaller->CallerAddRef();
            pCaller->OnTransactionProcess(pPeer, pTrans);
            pCaller->CallerRelease();
        }
        OnTransactionDequeue(pTrans);
        peerLock.ContinueLock(&pPeer->m_lock);
        // Closes the delivery begun by TakeCompletedLocked, under the lock again.
        pPeer->EndDeliveryLocked();
    }
    return bAny;
}

bool CVizuCliModel::CompleteJobs(DWORD nPort)
{
    // The flag turns true only after a full pass, so the result is false when the list was empty
    // from the start.
    for (bool bAny = false;; bAny = true) {
        CVizuJob* pJob;
        {
            CAutoLock lock(&m_lock);
            if (nPort >= m_jobLists.size() || m_jobLists[nPort].empty())
                return bAny;
            pJob = m_jobLists[nPort].front();
            m_jobLists[nPort].pop_front();
        }
        // Called without the model lock, so a completing job may signal other jobs. The release
        // matches the reference taken in SignalTheJobToProcess.
        pJob->OnJobCompleted();
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
}

void CVizuCliModel::EndLinksAndFinishJobs()
{
    // The lists are emptied on the calling thread here, so this does nothing while a routine could
    // still be doing the same.
    if (m_nRunning.load() > 0)
        return;
    std::vector<CVizuPeer*> peers;
    // The copy holds only peers that have queued transactions, each with a reference that lasts
    // through all rounds.
    ClonePeerList(peers, false);
    for (CVizuPeer* pPeer : peers)
        pPeer->ClosePeer(SKEPEK_TRANSPORT, 5, nullptr);
    // A failed request ends its job, whose completion may end a chain's next one: round after round until
    // nothing moves, within a cap so that no job that keeps ending others holds the shut-down. A message still
    // queued (a job's start) can no longer run: it is delivered as discarded, so that its job can end too.
    for (int nRound = 0; nRound < kFinishRounds; ++nRound) {
        bool bAny = false;
        for (CVizuPeer* pPeer : peers) {
            CAutoLock lock(&pPeer->m_lock);
            // The call stands to the left of the "or", as it must be made even when something was
            // already found in this round.
            bAny = DeliverTransactions(pPeer, lock) || bAny;
        }
        for (DWORD nPort = 0; nPort < DWORD(m_messageLists.size()); ++nPort)
            bAny = DeliverMessages(nPort, true) || bAny;
        for (DWORD nPort = 0; nPort < DWORD(m_ports.size()); ++nPort)
            bAny = CompleteJobs(nPort) || bAny;
        if (!bAny)
            break;
    }
    DestroyPeerList(peers);
}

// Takes one message at a time, so that messages posted by a callback are delivered in the same
// call, in order. With bDiscarded the caller is told that its message will not be acted on.
bool CVizuCliModel::DeliverMessages(DWORD nPort, bool bDiscarded)
{
    for (bool bAny = false;; bAny = true) {
        tagSKEPMESSAGE* pMessage;
        {
            CAutoLock lock(&m_lock);
            if (nPort >= m_messageLists.size() || m_messageLists[nPort].empty())
                return bAny;
            // The list's claim on the message is the allocator's reference, which is released at
            // the end of the pass.
            pMessage = m_messageLists[nPort].front();
            m_messageLists[nPort].pop_front();
        }
        pMessage->m_tDeliver = NowMilliseconds();
        if (CVizuCaller* pCaller = pMessage->m_pCaller) {
            pCaller->CallerAddRef();
            pCaller->OnMessage(bDiscarded, pMessage->m_dwMsgId, pMessage->m_nParam1, pMessage->m_nParam2);
            pCaller->CallerRelease();
        }
        OnMessageDequeue(pMessage);
        DbgReleaseVizuOvl(pMessage, __FILE__, __LINE__);
    }
}

void CVizuCliModel::RoutineTimer()
{
    // The wait doubles as the clock: it ends early only for the quit event. The time a tick takes
    // is added to the 100 ms.
    while (!m_pTimer->m_evQuit.WaitForSignal(100))
        TimerTick();
    m_pTimer->m_evEnded.Signal();
}

void CVizuCliModel::TimerTick()
{
    // A tick is about 100 ms, so a span of 10 gives 100 ticks or about 10 seconds. A span of 0
    // gives a heart beat on every tick.
    const DWORD nPeriod = m_nHeartBeatSpan == 0 ? 1 : 10 * m_nHeartBeatSpan;
    if (m_bFirstTick) {
        m_bFirstTick = false;
        // One short of the period, so the addition below wraps to 0 and the very first tick
        // already sends a heart beat.
        m_nHeartBeatCounter = nPeriod - 1;
        m_tLastCheck = NowMilliseconds();
    }
    m_nHeartBeatCounter = (m_nHeartBeatCounter + 1) % nPeriod;
    if (m_nHeartBeatCounter == 0)
        OnHeartBeatTimer();
    // Covers the shared port, whose single queue has index 0; this needs m_bTimerOn. With a port
    // per routine the routines check their own queues. The test for an empty vector matters when a
    // tick is run on a model that was not started.
    if (!m_bOnePortPerRoutine && !m_execQueues.empty() && NowMilliseconds() - m_tLastCheck > kCheckPointMs) {
        m_tLastCheck = NowMilliseconds();
        OnExecuteQueueCheckPoint(m_execQueues[0]);
    }
    OnHeartBeatTickTimer();
    // True on the first tick and on every tenth after it, about once a second.
    if (m_nTicks++ % 10 == 0)
        OnTransactionTimeoutTimer();
}

void CVizuCliModel::OnHeartBeatTimer()
{
    std::vector<CVizuPeer*> peers;
    // Works on a copy with references, so that no set lock is held while the peers do their work.
    ClonePeerList(peers, true);
    for (CVizuPeer* pPeer : peers)
        pPeer->OnHeartBeatTimer();
    DestroyPeerList(peers);
}

void CVizuCliModel::OnTransactionTimeoutTimer()
{
    if (!m_bTransactionTimeoutsOn.load())
        return;
    std::vector<CVizuPeer*> peers;
    ClonePeerList(peers, true);
    const uint64_t tNow = NowMilliseconds();
    for (CVizuPeer* pPeer : peers)
        pPeer->OnTransactionTimeoutTimer(tNow);
    DestroyPeerList(peers);
}

// Jobs that waited longer than the limit are moved out under the lock and told afterwards, because
// their callbacks must not run with the model lock held.
void CVizuCliModel::OnExecuteQueueCheckPoint(std::list<CVizuJob*>& queue)
{
    std::vector<CVizuJob*> stale;
    const uint64_t tNow = NowMilliseconds();
    {
        CAutoLock lock(&m_lock);
        for (auto it = queue.begin(); it != queue.end();) {
            CVizuJob* pJob = *it;
            // The first test keeps the unsigned subtraction from wrapping when the clock was set
            // back. With the default limit of 15000 a job expires after more than 15 seconds.
            if (tNow > pJob->m_tQueue && tNow - pJob->m_tQueue > uint64_t(m_nExecuteQueueLimit)) {
                pJob->m_bInExecQueue = false;
                it = queue.erase(it);
                // The queue's reference to the job passes to this list and is released after the
                // callback.
                stale.push_back(pJob);
            } else {
                ++it;
            }
        }
    }
    for (CVizuJob* pJob : stale) {
        pJob->OnExecuteTimeout();
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
}

void CVizuCliModel::OnTheJobCompleted(CVizuJob* pJob)
{
    if (m_pCompletionQueue)
        m_pCompletionQueue->PostQueuedCompletionJob(pJob);
}

// The record must not be registered already: the set would keep one entry for two references, and
// only one would be given back.
void CVizuCliModel::RegisterPendingOvl(CVizuPeer* pPeer, tagSKEPOVERLAPPED* pOvl)
{
    pOvl->m_bCancelled = 0;
    // The references are taken before the record is listed, and the caller registers before
    // handing the record to a port, since the completion may come at once on another thread.
    DbgAddRefVizuOvl(pOvl, __FILE__, __LINE__);
    if (pPeer)
        pPeer->DbgQueryPeerInstance(__FILE__, __LINE__);
    std::lock_guard<std::mutex> lock(m_peersLock);
    m_pending.insert(pOvl);
    pOvl->m_posPending = reinterpret_cast<POSITION>(pOvl);
    pOvl->m_pPendingPeer = pPeer;
}

void CVizuCliModel::UnRegisterPendingOvl(tagSKEPOVERLAPPED* pOvl)
{
    CVizuPeer* pPeer;
    {
        std::lock_guard<std::mutex> lock(m_peersLock);
        // Erasing from the set decides who gives the references back. A second call for the same
        // record finds nothing and returns before it touches the record.
        if (!m_pending.erase(pOvl))
            return;
        pPeer = pOvl->m_pPendingPeer;
        pOvl->m_pPendingPeer = nullptr;
        pOvl->m_posPending = nullptr;
    }
    // Released outside the set's lock, because freeing a peer or a record may need other locks and
    // this one must stay innermost.
    DbgReleaseVizuOvl(pOvl, __FILE__, __LINE__);
    if (pPeer)
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
}

void CVizuCliModel::UnRegisterAbortPendingOvl(tagSKEPOVERLAPPED* pOvl)
{
    UnRegisterPendingOvl(pOvl);
}

// The key modulo the number of ports selects the port: key 10 with 4 ports gives port 2. Signals
// and queues use the same rule, so work with equal keys meets on one port.
BOOL CVizuCliModel::BindPeerSocket(int hSocket, DWORD dwRoutingKey, DWORD* pError)
{
    // Without ports the model is not running, and there is nothing to bind to.
    if (m_ports.empty()) {
        if (pError)
            *pError = IOCP_ERR_BADHANDLE;
        return FALSE;
    }
    return IOCPBind(hSocket, m_ports[PortOf(dwRoutingKey)], dwRoutingKey, 0, pError);
}

tagSOCKACCEPTER* CVizuCliModel::AccecptNewSocket(DWORD dwRoutingKey, int nFamily, DWORD* pError)
{
    // Same check as for binding; the remainder in PortOf gives 0 for an empty list, which would
    // not be a valid index.
    if (m_ports.empty()) {
        if (pError)
            *pError = IOCP_ERR_BADHANDLE;
        return nullptr;
    }
    return SocketAccepterOpen(m_ports[PortOf(dwRoutingKey)], dwRoutingKey, DWORD(nFamily), 0, pError);
}

// Uses the calling routine's own list when it can and otherwise sends a record through the port. A
// false result means that no drain was scheduled; what was queued stays in its list.
bool CVizuCliModel::PostSignal(DWORD eEvent, DWORD nPort, CVizuPeer* pPeer)
{
    if (nPort >= m_ports.size())
        return false;
    tagLOCALSIGNALS* pLocal = s_pLocalSignals;
    // The thread may be a routine of another model or of another port, so both must match.
    if (pLocal && pLocal->m_pModel == this && pLocal->m_nPort == nPort && pLocal->m_bOpen &&
        NoteLocalSignal(*pLocal, eEvent, pPeer))
        return true;
    tagSKEPSIGNAL* pSignal = DbgAllocVizuSignal(eEvent, __FILE__, __LINE__);
    if (!pSignal)
        return false;
    // The record starts with one reference and registration makes it two. The release at the end
    // leaves the registry's, which goes when the completion is handled.
    RegisterPendingOvl(pPeer, pSignal);
    DWORD nError = 0;
    const bool bPosted = IOCPPostQueuedCompletionStatus(m_ports[nPort], 0, 0, &pSignal->m_Overlapped, &nError);
    // The port did not take the record, so no completion will undo the registration.
    if (!bPosted)
        UnRegisterAbortPendingOvl(pSignal);
    DbgReleaseVizuOvl(pSignal, __FILE__, __LINE__);
    return bPosted;
}

void CVizuCliModel::SignalAllTransactionToProcess(CVizuPeer* pPeer)
{
    {
        // The lock is dropped before posting; the peer stays alive through the caller's reference.
        CAutoLock lock(&pPeer->m_lock);
        if (pPeer->m_bSerialDelivery && pPeer->m_bDelivering)
            return; // the delivering thread takes the new ones too
    }
    PostSignal(VIZU_EVT_TRANSACTIONS, PortOf(pPeer->m_dwRoutingKey.load()), pPeer);
}

// Moves a job to the completion list of its port and, if it was still waiting for execution, out
// of the execute queue in the same locked step, so that a check point cannot time it out as well.
void CVizuCliModel::SignalTheJobToProcess(CVizuJob* pJob)
{
    const DWORD nPort = PortOf(pJob->m_dwRoutingKey.load());
    CVizuJob* pDropped = nullptr;
    {
        CAutoLock lock(&m_lock);
        if (nPort >= m_jobLists.size())
            return; // not started: nothing runs jobs
        pJob->DbgQueryJobInstance(__FILE__, __LINE__);
        m_jobLists[nPort].push_back(pJob);
        if (pJob->m_bInExecQueue) {
            m_execQueues[nPort].erase(pJob->m_posExecQueue);
            pJob->m_bInExecQueue = false;
            // The execute queue's reference is released after the lock is left; the completion
            // list has taken its own above.
            pDropped = pJob;
        }
    }
    if (pDropped)
        pDropped->DbgReleaseJobInstance(__FILE__, __LINE__);
    // Signalled after the job is in the list, since a routine that drained the list earlier would
    // miss it.
    PostSignal(VIZU_EVT_JOBS, nPort, nullptr);
}

void CVizuCliModel::SignalAllMessageToProcess(CVizuCaller* pCaller)
{
    PostSignal(VIZU_EVT_MESSAGES, PortOf(pCaller->m_dwRoutingKey.load()), nullptr);
}

// Returns false when the message pool gives no unit or the model is not started; in both cases the
// caller object is left without an extra reference.
BOOL CVizuCliModel::PostAndSignalAllMessageToProcess(CVizuCaller* pCaller, DWORD dwMsgId, uint64_t nParam1,
                                                     uint64_t nParam2)
{
    const DWORD nPort = PortOf(pCaller->m_dwRoutingKey.load());
    tagSKEPMESSAGE* pMessage = DbgAllocVizuMessage(__FILE__, __LINE__);
    if (!pMessage)
        return FALSE;
    pMessage->m_dwMsgId = dwMsgId;
    pMessage->m_nParam1 = nParam1;
    pMessage->m_nParam2 = nParam2;
    // Takes the hold on the caller before the model lock, because callers are not to be called
    // under it.
    OnMessageInqueue(pMessage, pCaller);
    {
        CAutoLock lock(&m_lock);
        if (nPort >= m_messageLists.size()) {
            // The lock is let go first, as undoing the hold calls into the caller.
            lock.PauseLock(nullptr);
            OnMessageDequeue(pMessage);
            DbgReleaseVizuOvl(pMessage, __FILE__, __LINE__);
            return FALSE;
        }
        m_messageLists[nPort].push_back(pMessage);
    }
    SignalAllMessageToProcess(pCaller);
    return TRUE;
}

// Fails for a job that is already waiting and for a model that is not started. On success the
// queue holds a reference until the job is signalled, expires or is ended by clear-up.
BOOL CVizuCliModel::PushIntoExecuteQueue(CVizuJob* pJob)
{
    const DWORD nPort = PortOf(pJob->m_dwRoutingKey.load());
    CAutoLock lock(&m_lock);
    if (pJob->m_bInExecQueue || nPort >= m_execQueues.size())
        return FALSE;
    pJob->m_tQueue = NowMilliseconds();
    pJob->DbgQueryJobInstance(__FILE__, __LINE__);
    m_execQueues[nPort].push_back(pJob);
    // The position allows removal without a search; it stays valid while other jobs come and go in
    // the list, and has a meaning only while m_bInExecQueue is set.
    pJob->m_posExecQueue = std::prev(m_execQueues[nPort].end());
    pJob->m_bInExecQueue = true;
    return TRUE;
}

void CVizuCliModel::OnTransactionInqueue(tagSKEPTRANSACTION* pTrans, CVizuPeer* pPeer, CVizuCaller* pCaller)
{
    // Only the step from 0 to 1 takes references to the caller and the peer. Further entries
    // merely raise the count and keep the first caller and peer.
    if (__atomic_add_fetch(&pTrans->m_nInQueue, 1, __ATOMIC_ACQ_REL) != 1)
        return;
    if (pCaller)
        pCaller->CallerAddRef();
    pPeer->DbgQueryPeerInstance(__FILE__, __LINE__);
    pTrans->m_pCaller = pCaller;
    pTrans->m_pPeer = pPeer;
    pTrans->m_tInQueue = NowMilliseconds();
    std::lock_guard<std::mutex> lock(m_peersLock);
    // The set holds a peer once, however many transactions it has: of two queued, the first
    // inserts the peer and the second only makes the count 2.
    if (pPeer->m_nQueuedTransactions++ == 0) {
        pPeer->DbgQueryPeerInstance(__FILE__, __LINE__); // the set's
        m_peers.insert(pPeer);
    }
}

void CVizuCliModel::OnTransactionRequeue(tagSKEPTRANSACTION* pTrans)
{
    // Raising the count during a delivery makes the dequeue that follows keep the caller, the peer
    // and their references for the next delivery.
    __atomic_add_fetch(&pTrans->m_nInQueue, 1, __ATOMIC_ACQ_REL);
}

void CVizuCliModel::OnTransactionDequeue(tagSKEPTRANSACTION* pTrans)
{
    // The transaction is still queued elsewhere, so only the record reference of this entry is
    // given back.
    if (__atomic_sub_fetch(&pTrans->m_nInQueue, 1, __ATOMIC_ACQ_REL) > 0) {
        DbgReleaseVizuOvl(pTrans, __FILE__, __LINE__);
        return;
    }
    // Both pointers are saved and cleared before the release, after which the record may be back
    // in its pool.
    CVizuCaller* pCaller = pTrans->m_pCaller;
    CVizuPeer* pPeer = pTrans->m_pPeer;
    pTrans->m_pCaller = nullptr;
    pTrans->m_pPeer = nullptr;
    DbgReleaseVizuOvl(pTrans, __FILE__, __LINE__);
    bool bLeft = false;
    if (pPeer) {
        std::lock_guard<std::mutex> lock(m_peersLock);
        // The peer's last queued transaction takes it out of the set. The set's reference is
        // released after the lock, followed by the transaction's own.
        if (--pPeer->m_nQueuedTransactions == 0)
            bLeft = m_peers.erase(pPeer) > 0;
    }
    if (bLeft)
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    if (pPeer)
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    if (pCaller)
        pCaller->CallerRelease();
}

void CVizuCliModel::OnMessageInqueue(tagSKEPMESSAGE* pMessage, CVizuCaller* pCaller)
{
    // The mark allows one hold on the caller per message; OnMessageDequeue clears it, so a
    // repeated dequeue releases nothing.
    if (pMessage->m_bCallerHeld)
        return;
    pCaller->CallerAddRef();
    pMessage->m_bCallerHeld = 1;
    pMessage->m_pCaller = pCaller;
    pMessage->m_tInQueue = NowMilliseconds();
}

void CVizuCliModel::OnMessageDequeue(tagSKEPMESSAGE* pMessage)
{
    if (!pMessage->m_bCallerHeld)
        return;
    CVizuCaller* pCaller = pMessage->m_pCaller;
    pMessage->m_bCallerHeld = 0;
    pMessage->m_pCaller = nullptr;
    pCaller->CallerRelease();
}

void CVizuCliModel::ClonePeerList(std::vector<CVizuPeer*>& peers, bool bConnectedOnly)
{
    std::lock_guard<std::mutex> lock(m_peersLock);
    for (CVizuPeer* pPeer : m_peers) {
        if (bConnectedOnly && !pPeer->IsConnected())
            continue;
        // Taken under the lock, because the set's own reference may be dropped as soon as the lock
        // is free. The peers are appended to what the vector already holds.
        pPeer->DbgQueryPeerInstance(__FILE__, __LINE__);
        peers.push_back(pPeer);
    }
}

void CVizuCliModel::DestroyPeerList(std::vector<CVizuPeer*>& peers)
{
    for (CVizuPeer* pPeer : peers)
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    peers.clear();
}

// The map owns one client reference however high the count is. Two calls with +1 give 1 and then
// 2, two with -1 give 1 and then remove the entry. A negative delta for an unknown client changes
// nothing.
void CVizuCliModel::ExchangeBinderRef(CVizuClient* pClient, int nDelta)
{
    bool bDropped = false;
    {
        CAutoLock lock(&m_lock);
        auto it = m_binders.find(pClient);
        const LONG nOld = it == m_binders.end() ? 0 : it->second;
        const LONG nNew = nDelta == 0 ? 0 : nOld + nDelta;
        if (nNew < 1) {
            if (it != m_binders.end()) {
                m_binders.erase(it);
                bDropped = true;
            }
        } else if (it == m_binders.end()) {
            pClient->DbgQueryClientInstance(__FILE__, __LINE__);
            m_binders.emplace(pClient, nNew);
        } else {
            it->second = nNew;
        }
    }
    // Outside the model lock, since the client may be destroyed by this release.
    if (bDropped)
        pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
}

LONG CVizuCliModel::GetBinderRef(CVizuClient* pClient)
{
    CAutoLock lock(&m_lock);
    auto it = m_binders.find(pClient);
    return it == m_binders.end() ? 0 : it->second;
}

// Must be called from a thread other than the routines and the timer, as it waits for them. The
// wait for the routines has no limit: nWaitSeconds only decides when OnShutdownOverdue is called,
// once, and 0 means not at all.
BOOL CVizuCliModel::Shutdown(int nWaitSeconds)
{
    if (m_nRunning.load() > 0) {
        for (tagROUTINE* pRoutine : m_routines) {
            DWORD nError = 0;
            // A quit completion ends one routine, so each gets one on its own port; a shared port
            // receives them all.
            IOCPPostQueuedCompletionStatus(m_ports[pRoutine->m_nIndex % m_ports.size()], 0, 0, nullptr, &nError);
        }
        const auto tStart = std::chrono::steady_clock::now();
        bool bOverdue = false;
        while (m_nRunning.load() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (!bOverdue && nWaitSeconds > 0 &&
                std::chrono::steady_clock::now() - tStart > std::chrono::seconds(nWaitSeconds)) {
                bOverdue = true;
                OnShutdownOverdue();
            }
        }
    }
    // The list also contains a routine whose thread could not be created, hence the test of the
    // handle.
    for (tagROUTINE* pRoutine : m_routines)
        if (pRoutine->m_thdinf.m_hThread)
            m_pRSManager->JoinPooledThread(&pRoutine->m_thdinf);
    BOOL bTimerEnded = TRUE;
    if (m_pTimer) {
        bTimerEnded = m_pTimer->EndThread(m_pRSManager, nWaitSeconds);
        if (!bTimerEnded)
            OnShutdownOverdue();
    }
    return bTimerEnded;
}

// Takes the model down in order: threads first, then peers, messages, jobs, ports, the registry
// and clients, with the pools last because the earlier steps still release records. A second call
// finds the lists empty and the pointers null.
void CVizuCliModel::Clearup()
{
    Shutdown(0);
    std::vector<CVizuPeer*> peers;
    ClonePeerList(peers, false);
    for (CVizuPeer* pPeer : peers) {
        pPeer->ClosePeer(SKEPEK_TRANSPORT, 5, nullptr);
        CAutoLock lock(&pPeer->m_lock);
        // No routine is left to do this, so transactions that closing has completed are delivered
        // on the calling thread.
        DeliverTransactions(pPeer, lock);
    }
    // Pending messages are delivered as discarded, first so that a job one of them ends is among the jobs that
    // are then completed, and again for any that completing posted; queued jobs are ended and completed.
    for (size_t nPort = 0; nPort < m_messageLists.size(); ++nPort)
        DeliverMessages(DWORD(nPort), true);
    for (size_t nPort = 0; nPort < m_execQueues.size(); ++nPort) {
        std::list<CVizuJob*> queue;
        std::deque<CVizuJob*> jobs;
        {
            // Both lists are taken over in one locked step, so the callbacks below can run without
            // the lock and whatever they queue does not disturb the loops.
            CAutoLock lock(&m_lock);
            queue.swap(m_execQueues[nPort]);
            jobs.swap(m_jobLists[nPort]);
            for (CVizuJob* pJob : queue)
                pJob->m_bInExecQueue = false;
        }
        for (CVizuJob* pJob : queue) {
            // A job here never finished by itself, so it is ended before it is completed; the
            // release returns the reference its list held.
            pJob->OnJobTerminate();
            pJob->OnJobCompleted();
            pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        }
        for (CVizuJob* pJob : jobs) {
            pJob->OnJobTerminate();
            pJob->OnJobCompleted();
            pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        }
        DeliverMessages(DWORD(nPort), true);
    }
    // Whatever the ports still hold is taken out and unregistered.
    for (CIocpInst* pPort : m_ports) {
        DWORD nBytes = 0, nError = 0;
        uint64_t nKey = 0;
        tagOVERLAPPED* pOverlapped = nullptr;
        // A failed I/O reports no success but still brings a record, so either sign keeps the loop
        // going. It stops when 10 ms pass with nothing. Quit completions that no routine took have
        // no record and are skipped.
        while (IOCPGetQueuedCompletionStatus(pPort, &nBytes, &nKey, &pOverlapped, 10, &nError) || pOverlapped) {
            if (pOverlapped)
                UnRegisterPendingOvl(reinterpret_cast<tagSKEPOVERLAPPED*>(pOverlapped));
        }
        IOCPClose(pPort);
    }
    m_ports.clear();
    // What is still registered never came through a port. The set is copied because unregistering
    // erases from it and takes the same lock.
    std::vector<tagSKEPOVERLAPPED*> left;
    {
        std::lock_guard<std::mutex> lock(m_peersLock);
        left.assign(m_pending.begin(), m_pending.end());
    }
    for (tagSKEPOVERLAPPED* pOvl : left)
        UnRegisterPendingOvl(pOvl);
    std::vector<CVizuClient*> clients;
    {
        CAutoLock lock(&m_lock);
        for (auto& [pClient, nCount] : m_binders) {
            // The extra reference keeps each client alive through Unbind, which is called without
            // the lock and on a copy, so the map may change meanwhile.
            pClient->DbgQueryClientInstance(__FILE__, __LINE__);
            clients.push_back(pClient);
        }
    }
    for (CVizuClient* pClient : clients) {
        pClient->Unbind();
        pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    }
    if (m_pCompletionQueue)
        m_pCompletionQueue->DeleteQueuedCompletionJobs();
    // Comes before the pools are destroyed: this may be the end of a peer, and any record released
    // from now on still needs its pool.
    DestroyPeerList(peers);
    for (tagROUTINE* pRoutine : m_routines)
        delete pRoutine;
    m_routines.clear();
    delete m_pTimer;
    m_pTimer = nullptr;
    m_execQueues.clear();
    m_jobLists.clear();
    m_messageLists.clear();
    CAutoLock lock(&m_lock);
    DestroyPools();
}
