// The model's reports to the application's hooks, and reconnection: plain (each client for itself) or controlled
// (closures queued, one pass on the creator thread lets the application choose).

#include "rorezavo/clibthread.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcJob.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Copies the bytes instead of casting the pointer, because the notice fields sit at offsets such
// as 5 and 13, where a direct load would be unaligned. The caller guarantees that sizeof(T) bytes
// are there.
template <typename T>
T Read(const BYTE* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// The user value first, so that a caller seeing the new hook also sees its value.
template <typename F>
bool StoreHook(std::atomic<F>& hook, std::atomic<DWORD>& user, F pfnHook, DWORD dwUser)
{
    user = dwUser;
    hook = pfnHook;
    return true;
}

} // namespace

// Unpacks a notice by fixed offsets, in host byte order. It reads up to byte 46 (35 plus 12 of
// text) and skips bytes 1 to 4. There is no length check here, so a caller must make one first, as
// OnKickNotify does.
x5_kick_notify KickRecordOf(const BYTE* lpNotice)
{
    x5_kick_notify record{};
    record.cKind = lpNotice[0];
    record.nValue1 = Read<uint64_t>(lpNotice + 5);
    record.dwValue2 = Read<DWORD>(lpNotice + 13);
    record.wValue3 = Read<WORD>(lpNotice + 17);
    record.dwValue4 = Read<DWORD>(lpNotice + 19);
    record.dwValue5 = Read<DWORD>(lpNotice + 23);
    record.dwValue6 = Read<DWORD>(lpNotice + 27);
    record.wValue7 = Read<WORD>(lpNotice + 31);
    record.wValue8 = Read<WORD>(lpNotice + 33);
    std::memcpy(record.szText, lpNotice + 35, 12);
    // The 12 text bytes may all be in use, so the terminator gets a thirteenth place of its own.
    record.szText[12] = 0;
    return record;
}

bool CTcCliModel::SetPacketFilterHook(PFN_TCPACKETFILTER pfnHook, DWORD dwUser)
{
    return StoreHook(m_pfnPacketHook, m_dwPacketUser, pfnHook, dwUser);
}

bool CTcCliModel::SetClientEventHook(PFN_TCCLIENTEVENT pfnHook, DWORD dwUser)
{
    return StoreHook(m_pfnClientHook, m_dwClientUser, pfnHook, dwUser);
}

bool CTcCliModel::SetJobEventHook(PFN_TCJOBEVENT pfnHook, DWORD dwUser)
{
    return StoreHook(m_pfnJobHook, m_dwJobUser, pfnHook, dwUser);
}

bool CTcCliModel::SetJournalHook(PFN_TCJOURNAL pfnHook, DWORD dwUser)
{
    return StoreHook(m_pfnJournalHook, m_dwJournalUser, pfnHook, dwUser);
}

void CTcCliModel::RaiseClientEvent(CTcClient* pClient, enumTCCLIENTEVENT eEvent, uint64_t nParam1, uint64_t nParam2)
{
    // The hook is loaded once into a local, so clearing it on another thread cannot make the call
    // go through null. The user value is read after the hook, the reverse of the order in which
    // StoreHook writes them.
    if (PFN_TCCLIENTEVENT pfnHook = m_pfnClientHook.load())
        pfnHook(this, pClient, eEvent, m_dwClientUser.load(), nParam1, nParam2);
}

// Returns the hook's answer, or 0 without a hook. The resume and extra-step handlers return the
// same 0 when their events are switched off, so a job cannot tell the two cases apart.
DWORD CTcCliModel::RaiseJobEvent(CTcJob* pJob, enumTCJOBEVENT eEvent)
{
    PFN_TCJOBEVENT pfnHook = m_pfnJobHook.load();
    return pfnHook ? pfnHook(this, pJob, eEvent, m_dwJobUser.load()) : 0;
}

void CTcCliModel::OnClientStatusChanged(CTcClient* pClient, DWORD dwOld, DWORD dwNew)
{
    RaiseClientEvent(pClient, TCCE_STATUS, dwOld, dwNew);
}

// Raises two events for one closure, first the error and then the state change, both before
// m_lockClients is taken here. In controlled mode the closure is also queued, and
// TryReconnectAllOnCtrl later puts it to the application.
void CTcCliModel::OnClientConnectionClosed(CTcClient* pClient, DWORD dwOld, bool bFinal, DWORD eKind, DWORD nCode)
{
    RaiseClientEvent(pClient, TCCE_CLOSED_ERROR, eKind, nCode);
    RaiseClientEvent(pClient, TCCE_CLOSED_STATE, dwOld, bFinal ? 1 : 0);
    // A connection lost while still logging in is reported above but not queued.
    if (!m_bReconnOnCtrl || !m_bRunning || dwOld == TCSTATE_LOGGINGIN || !pClient)
        return;
    // The queue keeps the pointer after this call, so it needs a reference of its own.
    // TryReconnectAllOnCtrl gives it back once the request is handled, ReleaseReconnLists if it is
    // dropped.
    pClient->DbgQueryClientInstance(__FILE__, __LINE__);
    std::lock_guard<std::recursive_mutex> guard(m_lockClients);
    m_lstReconnReqs.push_back(tagRECONNREQ{pClient, 13, dwOld, BYTE(bFinal ? 1 : 0), eKind, nCode, 0});
}

void CTcCliModel::OnClientReconnDone(CTcClient* pClient, CTcJob* pJob, int nFails)
{
    // The count is sign-extended, so -1 reaches the hook as all one bits and casts back to -1.
    RaiseClientEvent(pClient, TCCE_RECONN_DONE, uint64_t(int64_t(nFails)), 0);
    if (m_bReconnOnCtrl && m_bRunning && pJob) {
        // The end list holds its own reference, apart from the one the run list may hold for the
        // same job. The next controlled pass reports the job and releases both.
        pJob->DbgQueryJobInstance(__FILE__, __LINE__);
        std::lock_guard<std::recursive_mutex> guard(m_lockClients);
        m_lstReconnEndJobs.push_back(pJob);
    }
}

void CTcCliModel::OnClientReconnFail(CTcClient* pClient, CTcJob* pJob, int nFails, bool bLimit)
{
    RaiseClientEvent(pClient, TCCE_RECONN_FAIL, uint64_t(int64_t(nFails)), bLimit ? 1 : 0);
    if (m_bReconnOnCtrl && m_bRunning && pJob) {
        pJob->DbgQueryJobInstance(__FILE__, __LINE__);
        std::lock_guard<std::recursive_mutex> guard(m_lockClients);
        // Failed and successful jobs share this list; the pass tells them apart by the client's
        // fail count.
        m_lstReconnEndJobs.push_back(pJob);
    }
}

void CTcCliModel::OnClientReconnCall(CTcClient* pClient, DWORD eReason)
{
    // The hook receives the address of this local, which is valid during the call alone.
    DWORD dwZero = 0;
    RaiseClientEvent(pClient, TCCE_RECONN_CALL, eReason, uint64_t(uintptr_t(&dwZero)));
}

void CTcCliModel::OnClientLoginReady(CTcClient* pClient, CTcJob* pJob)
{
    RaiseClientEvent(pClient, TCCE_LOGIN_READY, uint64_t(uintptr_t(pJob)), 0);
}

void CTcCliModel::OnClientFrontEndMsg(CTcClient* pClient, const tagMSGINFO* pInfo)
{
    RaiseClientEvent(pClient, TCCE_FRONTEND_MSG, uint64_t(uintptr_t(pInfo)), 0);
}

void CTcCliModel::OnClientAlarmMsg(CTcClient* pClient, const tagMSGINFO* pInfo)
{
    RaiseClientEvent(pClient, TCCE_ALARM_MSG, uint64_t(uintptr_t(pInfo)), 0);
}

void CTcCliModel::OnBackEndMsg(CTcClient* pClient, const tagMSGINFO* pInfo)
{
    RaiseClientEvent(pClient, TCCE_BACKEND_MSG, uint64_t(uintptr_t(pInfo)), 0);
}

void CTcCliModel::OnClientCallboard(CTcClient* pClient, const tagNOTICEINFO* pInfo)
{
    RaiseClientEvent(pClient, TCCE_CALLBOARD, uint64_t(uintptr_t(pInfo)), 0);
}

void CTcCliModel::OnClientUrgent(CTcClient* pClient, const tagNOTICEINFO* pInfo)
{
    RaiseClientEvent(pClient, TCCE_URGENT, uint64_t(uintptr_t(pInfo)), 0);
}

void CTcCliModel::OnKickNotify(CTcClient* pClient, const BYTE* lpNotice, DWORD cbNotice)
{
    // A short notice is dropped whole rather than unpacked in part, and without a hook the
    // unpacking is spared.
    if (!lpNotice || cbNotice < kKickNoticeSize || !m_pfnClientHook.load())
        return;
    x5_kick_notify record = KickRecordOf(lpNotice);
    // The record lives on this stack frame, so a hook that needs it later must copy it.
    RaiseClientEvent(pClient, TCCE_KICK, uint64_t(uintptr_t(&record)), 0);
}

DWORD CTcCliModel::OnTcJobEnter(CTcJob* pJob, BYTE, WORD, CTcParameterSet*)
{
    return RaiseJobEvent(pJob, TCJE_ENTER);
}

DWORD CTcCliModel::OnTcJobResume(CTcJob* pJob, BYTE, WORD, CTcParameterSet*)
{
    return m_bJobResumeEvent ? RaiseJobEvent(pJob, TCJE_RESUME) : 0;
}

DWORD CTcCliModel::OnTcJobStepping(CTcJob* pJob)
{
    return RaiseJobEvent(pJob, TCJE_STEPPING);
}

DWORD CTcCliModel::OnTcJobLeave(CTcJob* pJob)
{
    return RaiseJobEvent(pJob, TCJE_LEAVE);
}

DWORD CTcCliModel::OnTcJobDeliver(CTcJob* pJob)
{
    return RaiseJobEvent(pJob, TCJE_DELIVER);
}

DWORD CTcCliModel::OnTcJobExStepPreJob(CTcJob* pJob)
{
    return m_bJobExStepEvents ? RaiseJobEvent(pJob, TCJE_EXSTEP_PRE) : 0;
}

DWORD CTcCliModel::OnTcJobExStepPostJob(CTcJob* pJob)
{
    return m_bJobExStepEvents ? RaiseJobEvent(pJob, TCJE_EXSTEP_POST) : 0;
}

// Completion reaches the hook as TCJE_LEAVE. A null job, or one that is not a CTcJob, fails the
// cast and is ignored.
void CTcCliModel::OnTheJobCompleted(CVizuJob* pJob)
{
    if (auto* pTcJob = dynamic_cast<CTcJob*>(pJob))
        OnTcJobLeave(pTcJob);
}

void CTcCliModel::OnSelfRefJobCompleted(CVizuJob* pJob)
{
    if (auto* pTcJob = dynamic_cast<CTcJob*>(pJob))
        OnTcJobLeave(pTcJob);
}

// Taking the values as a reference to an array of eight lets the compiler refuse a shorter one,
// which a pointer parameter would let through. The packet is built on the stack and is valid for
// the hook during the call alone.
void CTcCliModel::OnPacketIo(CTcClient* pClient, CTcJob* pJob, CIXCommon* pDataset, bool bOut,
                             const DWORD (&adwValues)[8])
{
    PFN_TCPACKETFILTER pfnHook = m_pfnPacketHook.load();
    if (!pfnHook)
        return;
    __HTCPACKET packet{pClient, pJob, pDataset, BYTE(bOut ? 1 : 0), 72, {}};
    std::memcpy(packet.adwValues, adwValues, sizeof(packet.adwValues));
    pfnHook(this, pClient, pJob, &packet, bOut, m_dwPacketUser.load());
}

// Formats only when a hook is set, so journalling costs little otherwise. The text belongs to this
// call; a hook that keeps it must copy it.
void CTcCliModel::JournalRecord(CTcClient* pClient, CTcJob* pJob, const char* lpszFormat, ...)
{
    PFN_TCJOURNAL pfnHook = m_pfnJournalHook.load();
    if (!pfnHook || !lpszFormat)
        return;
    std::vector<char> text(kJournalMax);
    va_list args;
    va_start(args, lpszFormat);
    // Text beyond kJournalMax - 1 characters is cut off, not reported as an error.
    std::vsnprintf(text.data(), text.size(), lpszFormat, args);
    va_end(args);
    text.back() = 0;
    pfnHook(this, pClient, pJob, m_dwJournalUser.load(), text.data());
}

// ---------------------------------------------------------------------------------------------------------------
// Reconnection

std::vector<CTcClient*> CTcCliModel::CollectClients()
{
    // Each client gets a reference while the lock still keeps it on the list, so the returned copy
    // stays usable even if DestroyClient runs meanwhile. The caller must release every entry
    // exactly once.
    std::lock_guard<std::recursive_mutex> guard(m_lockClients);
    for (CTcClient* pClient : m_lstClients)
        pClient->DbgQueryClientInstance(__FILE__, __LINE__);
    return m_lstClients;
}

size_t CTcCliModel::GetReconnRequestCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_lockClients);
    return m_lstReconnReqs.size();
}

size_t CTcCliModel::GetReconnRunJobCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_lockClients);
    return m_lstReconnRunJobs.size();
}

// Empties the three lists under the lock and gives the references back after it, so no release
// runs with the lock held here. A job in both the run and the end list appears twice in the merged
// list and is released twice, once for each list's reference.
void CTcCliModel::ReleaseReconnLists()
{
    std::vector<tagRECONNREQ> requests;
    std::vector<CTcJob*> jobs;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockClients);
        requests.swap(m_lstReconnReqs);
        jobs = m_lstReconnRunJobs;
        jobs.insert(jobs.end(), m_lstReconnEndJobs.begin(), m_lstReconnEndJobs.end());
        m_lstReconnRunJobs.clear();
        m_lstReconnEndJobs.clear();
    }
    for (tagRECONNREQ& request : requests)
        request.pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    for (CTcJob* pJob : jobs)
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
}

// In plain mode the client decides and reconnects by itself. In controlled mode a client that
// needs reconnection starts a pass over all clients, with itself as the trigger.
void CTcCliModel::TryReconnectOneWhenNeed(CTcClient* pClient, DWORD eReason, time_t tNow)
{
    if (!m_bRunning || !pClient)
        return;
    if (!m_bReconnOnCtrl) {
        pClient->CheckAndTryReconnectNoCtrl(eReason, tNow);
        return;
    }
    if (pClient->IsReconnectRequired(eReason, tNow)) {
        pClient->AddReconnectDelayCount();
        TryReconnectAllOnCtrl(pClient, tNow);
    }
}

// Timer entry with two rhythms: clients are checked at most every five seconds, while the
// controlled pass is tried on every call, so queued closures and ended jobs need not wait for the
// next check.
void CTcCliModel::TryReconnectAllOnTimer()
{
    if (!m_bRunning)
        return;
    const time_t tNow = NowSeconds();
    // With the last check at 100, calls at 101 to 104 skip the check and the one at 105 makes it.
    // The time is stored before the gate is asked, so a closed gate also costs a full interval.
    const bool bCheck = tNow >= m_tmLastReconnCheck.load() + 5;
    if (bCheck)
        m_tmLastReconnCheck = tNow;
    if (bCheck && ReconnGateOpen()) {
        std::vector<CTcClient*> clients = CollectClients();
        for (CTcClient* pClient : clients) {
            // Plain mode reconnects right here. Controlled mode just counts the delay and leaves
            // the decision to the pass at the end.
            if (!m_bReconnOnCtrl)
                pClient->CheckAndTryReconnectNoCtrl(TCRECONN_TIMER, tNow);
            else if (pClient->IsReconnectRequired(TCRECONN_TIMER, tNow))
                pClient->AddReconnectDelayCount();
            pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
        }
    }
    if (m_bReconnOnCtrl)
        TryReconnectAllOnCtrl(nullptr, tNow);
}

// One controlled pass: put the queued closures to the hook, gather candidates, let the hook strike
// some out, start the rest, then report ended jobs. Hooks run without m_lockClients being held
// here; the lock covers list changes and the short search for the trigger's job. Each client
// pointer carries a reference from CollectClients, so every path that drops one must release it.
void CTcCliModel::TryReconnectAllOnCtrl(CTcClient* pTrigger, time_t tNow)
{
    // Calls from other threads leave the lists untouched for a later pass on the creator thread.
    if (!m_bRunning || !pthread_equal(clibGetThreadId(), m_dwCreatorThreadId))
        return;
    bool bIdle = false;
    // A hook called below may lead back here on the same thread, where the recursive mutex would
    // not stop it. This flag turns the nested pass away, so every exit after this point must clear
    // it.
    if (!m_bReconnBusy.compare_exchange_strong(bIdle, true))
        return;
    const bool bHook = m_pfnClientHook.load() != nullptr;
    std::vector<tagRECONNREQ> requests;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockClients);
        // Taking the whole queue lets hooks run unlocked. Closures that arrive meanwhile go into
        // the emptied list and wait for the next pass.
        requests.swap(m_lstReconnReqs);
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        bool bEnd = false;
        BYTE bAnswer = 0;
        RaiseClientEvent(requests[i].pClient, TCCE_CTRL_DECIDE, uint64_t(uintptr_t(&bAnswer)), 0);
        // The hook is asked in two steps: a nonzero byte says it wants the closure's details, and
        // a nonzero bAnswer in those details ends the whole pass.
        if (bAnswer) {
            tagTCCLOSUREINFO closure{requests[i].dwPrevState, requests[i].bFinal, requests[i].dwErrKind,
                                     requests[i].dwErrCode, 0};
            RaiseClientEvent(requests[i].pClient, TCCE_CTRL_CLOSURE, uint64_t(uintptr_t(&closure)), 0);
            bEnd = closure.bAnswer != 0;
        }
        requests[i].pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
        if (bEnd) {
            // The remaining requests are dropped, not queued again, so their references go back
            // here. With three requests and an end at i = 0, requests 1 and 2 are released. Ended
            // jobs stay listed for a later pass.
            for (size_t j = i + 1; j < requests.size(); ++j)
                requests[j].pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
            m_bReconnBusy = false;
            return;
        }
    }

    const DWORD eReason = pTrigger ? TCRECONN_CTRL : TCRECONN_CTRL2;
    std::vector<CTcClient*> candidates;
    for (CTcClient* pClient : CollectClients()) {
        BYTE bAnswer = 0;
        if (bHook)
            RaiseClientEvent(pClient, TCCE_CTRL_DECIDE, uint64_t(uintptr_t(&bAnswer)), 0);
        // A zero answer from the hook makes the client a candidate outright, while a nonzero one
        // leaves the choice to IsReconnectRequired.
        if (!bHook || !bAnswer || pClient->IsReconnectRequired(eReason, tNow)) {
            pClient->ResetReconnectDelayCount(tNow);
            candidates.push_back(pClient);
        } else {
            pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
        }
    }
    if (!candidates.empty()) {
        std::vector<tagTCRECONNCANDIDATE> entries;
        for (CTcClient* pClient : candidates)
            entries.push_back(tagTCRECONNCANDIDATE{pClient, 0});
        // The hook gets the array and its length and marks bExclude in place. Of A, B and C with B
        // marked, A and C go on and B is released. pClient is read back from the same entries, so
        // the hook must leave it as it is.
        RaiseClientEvent(pTrigger, TCCE_CTRL_CANDIDATES, uint64_t(uintptr_t(entries.data())), entries.size());
        candidates.clear();
        for (const tagTCRECONNCANDIDATE& entry : entries) {
            if (entry.bExclude)
                entry.pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
            else
                candidates.push_back(entry.pClient);
        }
    }
    std::vector<CTcClient*> kept;
    for (CTcClient* pClient : candidates) {
        if (bHook) {
            BYTE bVeto = 0;
            // Last chance to hold back a single client, asked just before its reconnection starts.
            RaiseClientEvent(pClient, TCCE_CTRL_VETO, uint64_t(uintptr_t(&bVeto)), 0);
            if (bVeto) {
                pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
                continue;
            }
            DWORD dwZero = 0;
            RaiseClientEvent(pClient, TCCE_RECONN_CALL, eReason, uint64_t(uintptr_t(&dwZero)));
        }
        CTcJob* pJob = pClient->CallReconnectOnCtrl();
        {
            std::lock_guard<std::recursive_mutex> guard(m_lockClients);
            // No reference is added here: the run list takes over the one that comes with the job
            // and gives it back when the job turns up among the ended ones.
            m_lstReconnRunJobs.push_back(pJob);
        }
        kept.push_back(pClient);
    }
    // The trigger may have been passed over because its reconnection is already under way. It then
    // still counts as kept, so the events below are raised. Its collected reference is gone by
    // now, hence the new one, which the loop over kept gives back.
    if (pTrigger && std::find(kept.begin(), kept.end(), pTrigger) == kept.end()) {
        std::lock_guard<std::recursive_mutex> guard(m_lockClients);
        const bool bRunning = std::any_of(m_lstReconnRunJobs.begin(), m_lstReconnRunJobs.end(),
                                          [&](CTcJob* pJob) { return pJob->GetTcClient() == pTrigger; });
        if (bRunning) {
            pTrigger->DbgQueryClientInstance(__FILE__, __LINE__);
            kept.push_back(pTrigger);
        }
    }
    if (!kept.empty()) {
        tagTCRECONNPAIR pair{BYTE(pTrigger ? 1 : 0), 0};
        RaiseClientEvent(pTrigger, TCCE_CTRL_REMAIN, uint64_t(uintptr_t(&pair)), 0);
        // Again two steps: the second event follows only if the hook answers the first with
        // nonzero.
        if (pair.bAnswer) {
            tagTCRECONNPAIR after{BYTE(pTrigger ? 1 : 0), 0};
            RaiseClientEvent(pTrigger, TCCE_CTRL_AFTER, uint64_t(uintptr_t(&after)), 0);
        }
    }
    for (CTcClient* pClient : kept)
        pClient->DbgReleaseClientInstance(__FILE__, __LINE__);

    std::vector<CTcJob*> finished;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockClients);
        finished.swap(m_lstReconnEndJobs);
    }
    for (CTcJob* pJob : finished) {
        CTcClient* pClient = pJob->GetTcClient();
        if (bHook && pClient) {
            const int nFails = pClient->GetReconnectFailCount();
            // Flags for failure and for the limit reached. With a limit of 3, two fails give 1 and
            // 0, three give 1 and 1, none gives 0 and 0. A limit of 0 means the second flag is
            // never set.
            tagTCRECONNFINISH finish{pJob, BYTE(nFails != 0 ? 1 : 0),
                                     BYTE(m_nReconnFailLimit != 0 && nFails >= m_nReconnFailLimit ? 1 : 0)};
            RaiseClientEvent(pClient, TCCE_CTRL_FINISHED, uint64_t(uintptr_t(&finish)), 0);
        }
        CTcJob* pRun = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lockClients);
            auto it = std::find(m_lstReconnRunJobs.begin(), m_lstReconnRunJobs.end(), pJob);
            if (it != m_lstReconnRunJobs.end()) {
                pRun = *it;
                m_lstReconnRunJobs.erase(it);
            }
        }
        // A job found in the run list held two references, one per list, so it is released twice.
        // One that was not there has just the end list's.
        if (pRun)
            pRun->DbgReleaseJobInstance(__FILE__, __LINE__);
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
    m_bReconnBusy = false;
}
