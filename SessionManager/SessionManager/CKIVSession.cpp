// The session's state machine: the shared table, the operations that raise its events, and its actions.
#include "SessionManager/SessionManager/CKIVSession.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/SessionManager/CKIVSSManager.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

using kiv::mobile::IEventHook;
using kiv::rudiv::IJob;

namespace {

using Row = CSStateMachine::tagESARunInfo;
// Has to equal the number of rows listed in BuildTable: a row too many does not compile, and a row
// too few leaves a zeroed one at the end that GetRunTable still counts.
constexpr uint16_t kRowCount = 51;

Row MakeRow(uint32_t nEvent, uint32_t nState, uint64_t nAction, int32_t nRepeat,
            std::initializer_list<CSStateMachine::tagRetTurnInfo> turns)
{
    // The braces zero the row. The loop below relies on it, as nTurnCount is both the write
    // position and the final count. The list must fit in row.turns; the longest in BuildTable has
    // three turns.
    Row row{};
    row.nEvent = nEvent;
    row.nState = nState;
    row.nAction = nAction;
    row.nRepeat = nRepeat;
    for (const CSStateMachine::tagRetTurnInfo& turn : turns)
        row.turns[row.nTurnCount++] = turn;
    return row;
}

Row g_table[kRowCount];

void BuildTable()
{
    using S = CKIVSession;
    // The digit in C2 and C3 is the state's value: C2 is SS_Connected (2) and C3 is SS_Connect
    // (3), the state of still connecting. They are easily swapped when a row is edited.
    const uint32_t I = S::SS_Idle, C2 = S::SS_Connected, C3 = S::SS_Connect, L = S::SS_Login, D = S::SS_Dormant,
                   X = S::SS_Exit, N = S::E_Null;
    // A row reads event, state, action, repeat, turns, and a turn reads action result, follow-up
    // event, next state. For E_OpenCpl in C3, ConnCpl returning 0 leads to C2 with E_Connected, 1
    // stays in C3 with E_ReConnect, and 2 stays in C3 with no event (N).
    const Row rows[kRowCount] = {
        MakeRow(N, I, S::A_None, 1, {}),
        MakeRow(S::E_Init, I, S::A_InInit, 0, {}),
        MakeRow(S::E_Connect, I, S::A_ConnectIn, 0, {{0, N, C3}}),
        MakeRow(S::E_Exit, I, S::A_GeneralCL, 1, {{0, S::E_Exit, X}}),
        MakeRow(S::E_DisCon, I, S::A_GeneralCL, 1, {}),
        MakeRow(N, C2, S::A_None, 1, {}),
        MakeRow(S::E_DisConnect, C2, S::A_DisConnect, 0, {{0, N, I}}),
        MakeRow(S::E_LoginSuccess, C2, S::A_GeneralCL, 0, {{0, S::E_LoginNotify, L}}),
        MakeRow(S::E_LoginAbort, C2, S::A_DisConnect, 0, {{0, N, I}}),
        MakeRow(S::E_Exit, C2, S::A_DisConnect, 0, {{0, N, X}}),
        MakeRow(S::E_DisCon, C2, S::A_GeneralCL, 1, {{0, N, I}}),
        MakeRow(S::E_Connected, C2, S::A_InNotify, 1, {}),
        MakeRow(S::E_Execute, C2, S::A_InExecute, 1, {}),
        MakeRow(S::E_RecvJob, C2, S::A_RevcJob, 1, {}),
        MakeRow(S::E_ReLink, C2, S::A_DisConnect, 0, {{0, N, C3}}),
        MakeRow(N, C3, S::A_None, 1, {}),
        MakeRow(S::E_ReConnect, C3, S::A_ConnectIn, 1, {{0, N, C3}, {1, N, D}}),
        MakeRow(S::E_OpenCpl, C3, S::A_ConnCpl, 1, {{0, S::E_Connected, C2}, {1, S::E_ReConnect, C3}, {2, N, C3}}),
        MakeRow(S::E_Execute, C3, S::A_InExecute, 2, {}),
        MakeRow(S::E_Exit, C3, S::A_DisConnect, 0, {{0, N, X}, {1, S::E_Exit, X}}),
        MakeRow(S::E_RecvJob, C3, S::A_RevcJob, 2, {}),
        MakeRow(S::E_DisConnect, C3, S::A_DisConnect, 0, {{0, N, I}}),
        MakeRow(S::E_DisCon, C3, S::A_ConnectIn, 1, {{0, N, C3}, {1, N, D}}),
        MakeRow(S::E_ReLink, C3, S::A_DisConnect, 2, {{0, N, C3}}),
        MakeRow(N, L, S::A_None, 1, {}),
        MakeRow(S::E_Exit, L, S::A_DisConnect, 0, {{0, N, X}}),
        MakeRow(S::E_ExitStart, L, S::A_Auto, 1, {{0, S::E_ExitStart, X}}),
        MakeRow(S::E_DisCon, L, S::A_ConnectIn, 0, {{0, N, C3}}),
        MakeRow(S::E_Execute, L, S::A_InExecute, 2, {}),
        MakeRow(S::E_PreExecute, L, S::A_InExecute, 2, {}),
        MakeRow(S::E_RecvJob, L, S::A_RevcJob, 2, {}),
        MakeRow(S::E_Push, L, S::A_RevcJob, 2, {}),
        MakeRow(S::E_KickOut, L, S::A_DisConnect, 0, {{0, N, I}}),
        MakeRow(S::E_TimeOut, L, S::A_DisConnect, 0, {{0, N, D}}),
        MakeRow(S::E_ReLink, L, S::A_DisConnect, 0, {{0, N, L}}),
        MakeRow(S::E_LoginNotify, L, S::A_OnSessionLoginSuccess, 0, {{0, N, L}}),
        MakeRow(N, D, S::A_None, 1, {}),
        MakeRow(S::E_Exit, D, S::A_GeneralCL, 0, {{0, S::E_Exit, X}}),
        MakeRow(S::E_ExitStart, D, S::A_GeneralCL, 0, {{0, S::E_Exit, X}}),
        MakeRow(S::E_Active, D, S::A_ConnectIn, 0, {{0, N, C3}}),
        MakeRow(S::E_Connect, D, S::A_ConnectIn, 0, {{0, N, C3}}),
        MakeRow(S::E_ReLink, D, S::A_ConnectIn, 0, {{0, N, C3}}),
        MakeRow(S::E_RecvJob, D, S::A_RevcJob, 2, {}),
        MakeRow(S::E_OpenCpl, D, S::A_ConnCpl, 1, {{0, S::E_Connected, C2}, {1, S::E_ReConnect, C3}, {2, N, C3}}),
        MakeRow(N, X, S::A_None, 1, {}),
        MakeRow(S::E_ExitComplete, X, S::A_DisConnect, 0, {}),
        MakeRow(S::E_ExitStart, X, S::A_InExitStart, 0, {}),
        MakeRow(S::E_Execute, X, S::A_InExecute, 1, {}),
        MakeRow(S::E_RecvJob, X, S::A_RevcJob, 2, {}),
        MakeRow(S::E_CloseCpl, X, S::A_GeneralCL, 0, {{0, S::E_Exit, X}}),
        MakeRow(S::E_Exit, X, S::A_InExit, 0, {}),
    };
    std::copy(std::begin(rows), std::end(rows), g_table);
}

std::once_flag g_tableOnce;

} // namespace

const CSStateMachine::tagESARunInfo* CKIVSession::GetRunTable(uint16_t& nCount)
{
    // Sessions may be initialised on several threads at once. One builds the table and the others
    // wait here until it is complete, so none sees it half filled.
    std::call_once(g_tableOnce, BuildTable);
    nCount = kRowCount;
    return g_table;
}

CKIVSession::CKIVSession(CKIVSSManager* pManager, const char* lpszName, kiv::mobile::IAppCore* pAppCore)
    : m_pManager(pManager), m_pAppCore(pAppCore), m_pEngine(pManager ? pManager->GetEngine() : nullptr)
{
    // Cut to 47 characters; a null name becomes empty.
    snprintf(m_szName, sizeof m_szName, "%s", lpszName ? lpszName : "");
    m_tLastFailure = Now();
    m_tLastActivity = m_tLastFailure;
}

CKIVSession::~CKIVSession()
{
    // RunEvent took this reference when it held the early open. It is still set only if the
    // session never got to replay it.
    if (m_pOpenCplHeld)
        m_pOpenCplHeld->Release();
    // Events nobody popped still hold a reference to their job, given back here.
    for (kiv::mobile::tagEventInfo& event : m_events)
        if (event.pJob)
            event.pJob->Release();
    CORE_LOG(XLOG_INFO, "~CKIVSession Session=%p,Client=%p", static_cast<void*>(this), static_cast<void*>(m_pClient));
    if (m_pClient)
        m_pClient->Release();
}

int64_t CKIVSession::Now() const
{
    return m_pManager ? m_pManager->Now() : static_cast<int64_t>(time(nullptr));
}

long CKIVSession::AddRef()
{
    return ++m_nRefs;
}

bool CKIVSession::Release()
{
    // The count starts at 0, so a new session needs an AddRef before its first Release; otherwise
    // the count goes to -1 and nothing is deleted. After a result of true the object is gone and
    // must not be touched.
    if (--m_nRefs != 0)
        return false;
    delete this;
    return true;
}

// Stores the code for GetLastResult and hands it back, so an action can record and return its
// result in one statement. The lock is recursive, so callers that already hold it, such as
// CreateClient, may use this.
int32_t CKIVSession::SetReturn(int32_t nCode)
{
    Lock hold(m_lock);
    m_nLastResult = nCode;
    return nCode;
}

int32_t CKIVSession::GetLastResult()
{
    Lock hold(m_lock);
    return m_nLastResult;
}

int32_t CKIVSession::GetState()
{
    return static_cast<int32_t>(GetCurState());
}

std::vector<IEventHook*> CKIVSession::CopyHooks()
{
    Lock hold(m_lock);
    return m_hooks;
}

void CKIVSession::Deliver(int32_t nType, IJob* pJob)
{
    kiv::mobile::tagEventInfo event{nType, this, pJob};
    PushEvent(event, false);
}

void CKIVSession::Trace(const char* lpszAction, uint32_t nEvent, uint32_t nState, IJob* pJob)
{
    CORE_LOG(XLOG_INFO, "CKIVSession %s Session=%p,Client=%p,Event=%d,State=%d,Job=%p", lpszAction,
             static_cast<void*>(this), static_cast<void*>(m_pClient), nEvent, nState, static_cast<void*>(pJob));
}

int32_t CKIVSession::RunEvent(uint32_t nEvent, IJob* pJob)
{
    // The job travels through the state machine as a plain number; RunLocalFun and OnDropPreRunES
    // turn it back into a pointer.
    const int32_t nRet = Run(nEvent, reinterpret_cast<uint64_t>(pJob));
    bool bRunHeldClose = false;
    IJob* pHeldOpen = nullptr;
    {
        Lock hold(m_lock);
        // An exit's close may complete on an engine thread while the exit's own action still runs, before the
        // session has reached the exit state that takes it. It is held and run by whichever thread sees the exit
        // state first, else the exit would never complete.
        const uint32_t nState = GetCurState();
        if (nEvent == E_CloseCpl && nRet == kNoRow && m_bExitAsked && nState != SS_Exit)
            m_bCloseCplHeld = true;
        // The flag is cleared under the lock, so only one thread gets to run the held close.
        if (m_bCloseCplHeld && nState == SS_Exit) {
            m_bCloseCplHeld = false;
            bRunHeldClose = true;
        }
        // Likewise a fast open may complete while the connect action that sent it still runs, before the session
        // has left the idle state: dropped, it would leave the session connecting for ever.
        if (nEvent == E_OpenCpl && nRet == kNoRow && m_bOpenPending && pJob && !m_pOpenCplHeld &&
            (nState == SS_Idle || nState == SS_Connect)) {
            // The held open outlives this call, so it needs its own reference. It is released
            // after the replay below or, failing that, in the destructor.
            pJob->Set("AddRef");
            m_pOpenCplHeld = pJob;
        }
        // Also takes an open held just above: if it found the session idle but the connect action
        // has finished meanwhile, nState is already SS_Connect and the same call replays it.
        if (m_pOpenCplHeld && nState == SS_Connect) {
            pHeldOpen = m_pOpenCplHeld;
            m_pOpenCplHeld = nullptr;
        }
        // InExit only sets m_bExitDone. Closing waits until the event has run, because GeneralCL
        // and InExit do nothing on a closed session.
        if (m_bExitDone)
            m_bClosed = true;
    }
    // From here on the lock is free, as these nested events run actions that call hooks and
    // execute jobs. A held close runs last, and its result then replaces that of the original
    // event.
    if (pHeldOpen) {
        RunEvent(E_OpenCpl, pHeldOpen);
        pHeldOpen->Release();
    }
    RunHeldReopen();
    return bRunHeldClose ? RunEvent(E_CloseCpl, nullptr) : nRet;
}

int32_t CKIVSession::RunLocalFun(uint64_t nAction, uint32_t nEvent, uint32_t nState, uint64_t nParam)
{
    IJob* pJob = reinterpret_cast<IJob*>(nParam);
    switch (nAction) {
    case A_InInit: return InInit(nEvent, nState, pJob);
    case A_ConnectIn: return ConnectIn(nEvent, nState, pJob);
    case A_GeneralCL: return GeneralCL(nEvent, nState, pJob);
    case A_DisConnect: return DisConnect(nEvent, nState, pJob);
    case A_InNotify: return InNotify(nEvent, nState, pJob);
    case A_InExecute: return InExecute(nEvent, nState, pJob);
    case A_RevcJob: return RevcJob(nEvent, nState, pJob);
    case A_ConnCpl: return ConnCpl(nEvent, nState, pJob);
    case A_Auto: return Auto(nEvent, nState, pJob);
    case A_OnSessionLoginSuccess: return OnSessionLoginSuccess(nEvent, nState, pJob);
    case A_InExitStart: return InExitStart(nEvent, nState, pJob);
    case A_InExit: return InExit(nEvent, nState, pJob);
    // A_None ends here: it returns 1 and leaves the last result as it was.
    default: return 1;
    }
}

// A deferred request that a failed replay drops is answered as refused, so that no caller waits for it.
void CKIVSession::OnDropPreRunES(const tagPreRunES& entry)
{
    IJob* pJob = reinterpret_cast<IJob*>(entry.nParam);
    if (!pJob)
        return;
    // The refusal has to come before the Release, which gives up the deferral's reference to the
    // job.
    RefuseJob(pJob);
    pJob->Release();
}

// Writes the error into the request itself and delivers it as E_RecvJob, so the owner receives a
// refusal by the same path as an answer.
void CKIVSession::RefuseJob(IJob* pJob)
{
    pJob->Set("ErrType", 100);
    pJob->Set("ErrCode", 20000);
    // The converted text is a temporary that lives only to the end of this statement, so the
    // pointer is valid just for the call.
    pJob->Set("ErrInfo", GbkText("系统重连中,请稍后!").c_str());
    Deliver(E_RecvJob, pJob);
}

// ---- operations that raise events ----

bool CKIVSession::Init(kiv::mobile::IMsgNotify* pNotify, kiv::mobile::emConnOption nConnOption,
                       const char* lpszClusterID)
{
    {
        Lock hold(m_lock);
        // The session name may have 47 characters but LoginID has room for 31 and the terminator,
        // hence the explicit cut.
        snprintf(m_identity.LoginID, sizeof m_identity.LoginID, "%.31s", m_szName);
        snprintf(m_szCluster, sizeof m_szCluster, "%s", lpszClusterID ? lpszClusterID : "");
        m_options["ClusterID"] = m_szCluster;
    }
    kiv::mobile::ILocalCfg* pSysCfg = m_pAppCore ? m_pAppCore->GetSystemCfg() : nullptr;
    const bool bStop = pSysCfg && pSysCfg->GetItemAttributeEx("Public", "SetHostFailStopBalance", 0, -1, false) == 1;
    char szHost[32] = {};
    bool bBalance = false;
    const bool bHaveDefault = m_pAppCore && m_pAppCore->GetDefConParam(m_szCluster, szHost, sizeof szHost, &bBalance);
    szHost[sizeof szHost - 1] = 0;
    if (bHaveDefault) {
        // The cluster's default either turns balancing on or names one fixed host, never both.
        if (bBalance)
            SetNumber("UseBalance", 1);
        else
            SetOpt("HostID", szHost);
    }
    uint16_t nCount = 0;
    const tagESARunInfo* pTable = GetRunTable(nCount);
    {
        Lock hold(m_lock);
        m_bSetHostFailStopBalance = bStop;
        m_pNotify = pNotify;
        m_nConnOption = nConnOption;
        m_bBackground = (nConnOption & kiv::mobile::CO_BACKGROUND) != 0;
    }
    // The table and the starting state have to be in place before the first RunEvent below.
    SetRunParam(pTable, nCount, SS_Idle);
    // On failure the last result is 9 and m_bClosed is left as it was, which for a new session is
    // true.
    if (!CreateClient())
        return false;
    RunEvent(E_Init, nullptr);
    // Until this line a new session counts as closed, and GeneralCL and InExit would return
    // without doing anything.
    m_bClosed = false;
    CORE_LOG(XLOG_INFO, "CKIVSession Init Session=%p,Client=%p", static_cast<void*>(this),
             static_cast<void*>(m_pClient));
    return true;
}

kiv::rudiv::IClient* CKIVSession::CreateClient()
{
    // Held across both the check and the creation, so two threads cannot each create a client. An
    // existing client is returned as it is.
    Lock hold(m_lock);
    if (m_pClient)
        return m_pClient;
    if (m_pEngine)
        m_pClient = m_pEngine->CreateClient(m_className.c_str(), static_cast<unsigned>(atol(m_szCluster)));
    // The cluster's text becomes a number here: "12" gives 12, and text that does not start with a
    // number gives 0.
    if (!m_pClient) {
        SetReturn(9);
        return nullptr;
    }
    // A separator of 0 means none was chosen, and the client keeps its own.
    if (m_cSeparator)
        m_pClient->Set("Separator", static_cast<int>(m_cSeparator));
    SetIdentityOnClient();
    return m_pClient;
}

void CKIVSession::SetIdentityOnClient()
{
    Lock hold(m_lock);
    if (!m_pClient)
        return;
    const tagClientIdentity& id = m_identity;
    // The values are passed by position, so their order matters. The masks keep the low 16 or 8
    // bits: a ClientType of 0x10025 would be sent as 0x25, which is 37. WeakAlgoRirm is reduced to
    // 0 or 1.
    m_pClient->Set("IdentityInfo", id.Device, id.BuildName, static_cast<int>(id.ClientType & 0xFFFF), id.ClientVer,
                   static_cast<int>(id.EntryPointID & 0xFFFF), static_cast<int>(id.PersistentFlag & 0xFF),
                   static_cast<int>(id.EncryptLv & 0xFF), static_cast<int>(id.WeakAlgoRirm != 0),
                   static_cast<int>(id.IdealPKIType & 0xFF), id.OEMName, id.LoginID, id.LoginPass);
}

void CKIVSession::Connect()
{
    CORE_LOG(XLOG_INFO, "CKIVSession Connect Session=%p,Client=%p", static_cast<void*>(this),
             static_cast<void*>(m_pClient));
    RunEvent(E_Connect, nullptr);
}

void CKIVSession::Exit(bool bRemove)
{
    CORE_LOG(XLOG_INFO, "CKIVSession Exit Session=%p,Client=%p", static_cast<void*>(this),
             static_cast<void*>(m_pClient));
    // The owner may delete its sink as soon as this returns: the session tells it nothing more.
    DetachNotify();
    // With bRemove the session is closed before E_Exit runs. DisConnect still closes a link that
    // is up, but InExit then returns at once, so hooks get no exit call and no "exit complete"
    // notice is queued.
    if (bRemove) {
        if (m_pManager)
            m_pManager->RemoveInst(this);
        m_bClosed = true;
    }
    {
        Lock hold(m_lock);
        // Has to be set before E_Exit is raised: the close may complete on an engine thread during
        // that event, and RunEvent holds an early completion only if this flag is set.
        m_bExitAsked = true;
    }
    RunEvent(E_Exit, nullptr);
}

void CKIVSession::CommitLoginSuccess()
{
    CORE_LOG(XLOG_INFO, "CKIVSession CommitLoginSuccess Session=%p,Client=%p", static_cast<void*>(this),
             static_cast<void*>(m_pClient));
    bool bReplay = false;
    {
        Lock hold(m_lock);
        // Set before the event, so that hooks called from OnSessionLoginSuccess already find the
        // session logged in.
        m_bLogin = true;
        m_bEverLogin = true;
        bReplay = m_bUseJobCache;
    }
    RunEvent(E_LoginSuccess, nullptr);
    // Comes after the event because the deferred requests belong to SS_Login, which the session
    // reaches only by way of E_LoginSuccess.
    if (bReplay)
        ClearPreESA(SS_Login);
}

void CKIVSession::AbortLoginOperator()
{
    CORE_LOG(XLOG_INFO, "CKIVSession AbortLoginOperator Exit Session=%p,Client=%p", static_cast<void*>(this),
             static_cast<void*>(m_pClient));
    // m_bEverLogin stays set, so after an earlier login the next connection is still reported as a
    // repeated one by InNotify.
    m_bLogin = false;
    RunEvent(E_LoginAbort, nullptr);
}

void CKIVSession::ExitStart()
{
    CORE_LOG(XLOG_INFO, "CKIVSession ExitStart Exit Session=%p,Client=%p", static_cast<void*>(this),
             static_cast<void*>(m_pClient));
    RunEvent(E_ExitStart, nullptr);
}

void CKIVSession::ExitComplete()
{
    CORE_LOG(XLOG_INFO, "CKIVSession ExitComplete Exit Session=%p,Client=%p", static_cast<void*>(this),
             static_cast<void*>(m_pClient));
    RunEvent(E_ExitComplete, nullptr);
}

void CKIVSession::Active()
{
    RunEvent(E_Active, nullptr);
}

// ---- actions ----

int32_t CKIVSession::InInit(uint32_t, uint32_t, IJob*)
{
    return SetReturn(0);
}

int32_t CKIVSession::Auto(uint32_t, uint32_t, IJob*)
{
    return SetReturn(0);
}

int32_t CKIVSession::InExecute(uint32_t nEvent, uint32_t nState, IJob* pJob)
{
    Trace("InExecute", nEvent, nState, pJob);
    {
        Lock hold(m_lock);
        m_tLastActivity = Now();
    }
    if (pJob) {
        pJob->Execute();
        // A job run by a plain E_Execute stays with its caller and is not released here.
        if (nEvent == E_PreExecute)
            pJob->Release(); // the deferral's reference
    }
    return SetReturn(0);
}

int32_t CKIVSession::RevcJob(uint32_t nEvent, uint32_t nState, IJob* pJob)
{
    Trace("RevcJob", nEvent, nState, pJob);
    // The event's number doubles as the type the owner sees: 16 for an answer, 23 for a push.
    Deliver(static_cast<int32_t>(nEvent), pJob);
    return SetReturn(0);
}

int32_t CKIVSession::InNotify(uint32_t nEvent, uint32_t nState, IJob* pJob)
{
    Trace("InNotify", nEvent, nState, pJob);
    // A connection is reported as 18 (E_Connected) until the session has logged in once, and as 19
    // from then on, which lets the owner tell a restored link from a first one.
    const int32_t nType = nEvent == E_Connected && m_bEverLogin ? 19 : static_cast<int32_t>(nEvent);
    Deliver(nType, pJob);
    return SetReturn(0);
}

int32_t CKIVSession::OnSessionLoginSuccess(uint32_t, uint32_t, IJob*)
{
    // The list is copied and the calls run without the lock. A hook removed since the copy makes
    // HookCall false and is skipped.
    for (IEventHook* pHook : CopyHooks())
        if (const HookCall call(*this, pHook); call)
            pHook->OnSessionLoginSuccess(this);
    return SetReturn(0);
}

int32_t CKIVSession::GeneralCL(uint32_t nEvent, uint32_t nState, IJob* pJob)
{
    if (m_bClosed)
        return SetReturn(0);
    bool bStartTimer = false;
    {
        Lock hold(m_lock);
        if (nEvent == E_LoginAbort || nEvent == E_Exit || nEvent == E_DisCon)
            m_bLogin = false;
        // Further logins do not start a second timer. The flag is set only once the job exists, so
        // if creation fails the next login success tries again.
        bStartTimer = nEvent == E_LoginSuccess && !m_bTimerStarted;
    }
    if (bStartTimer) {
        CORE_LOG(XLOG_INFO, "CKIVSession GeneralCL RunTimeJob Session=%p,Client=%p,Event=%d,State=%d,Job=%p",
                 static_cast<void*>(this), static_cast<void*>(m_pClient), nEvent, nState, static_cast<void*>(pJob));
        IJob* pTimer = CreateJob("CTAJob_Time", 0, GetCurState());
        if (pTimer) {
            int32_t nInterval = 0;
            {
                Lock hold(m_lock);
                nInterval = m_nTimerInterval;
                m_bTimerStarted = true;
            }
            pTimer->Set("Time", nInterval);
            pTimer->Execute();
            pTimer->Release();
        }
    }
    // Only a link that never came up is a failed connect. A link this session had up and closed itself on its way
    // to idle (a kick-out, an aborted login) ends with the same link loss, which is no failure to report.
    bool bLinkWasUp = false;
    if (nEvent == E_DisCon && nState == SS_Idle) {
        Lock hold(m_lock);
        bLinkWasUp = m_bConnected;
    }
    if (nEvent == E_DisCon && nState == SS_Idle && !bLinkWasUp) {
        CORE_LOG(XLOG_INFO, "[Connect]连接服务器失败 E_DisCon Client=%p ClusterID=%s;初始过程断开",
                 static_cast<void*>(m_pClient), m_szCluster);
        // The job may be null here; the failure is reported either way.
        if (pJob)
            pJob->Set("JobType", 1u);
        NotifyConFail(pJob);
    }
    return SetReturn(0);
}

// Returns 0 when a close job was started and 1 when there is no link to close or no job could be
// created. For E_Exit in SS_Connect, 0 enters the exit state and waits for E_CloseCpl, whose row
// raises E_Exit; 1 raises E_Exit at once, since no completion will come.
int32_t CKIVSession::DisConnect(uint32_t nEvent, uint32_t nState, IJob* pJob)
{
    Trace("DisConnect", nEvent, nState, pJob);
    // The owner is told of the kick-out before the close starts, so this event is queued ahead of
    // whatever the close brings.
    if (nEvent == E_KickOut)
        Deliver(E_KickOut, pJob);
    if (m_bConnected) {
        IJob* pClose = CreateJob("CTAJob_CloseEx", 0, GetCurState());
        if (pClose) {
            {
                Lock hold(m_lock);
                // Set before Execute, since the link loss may arrive on an engine thread before
                // Execute returns and must already find the flag.
                m_bClosePending = true;
            }
            pClose->Execute();
            pClose->Release();
            {
                Lock hold(m_lock);
                // A deliberate close starts the count of reconnects afresh.
                m_nReConnect = 0;
            }
            return SetReturn(0);
        }
    }
    return SetReturn(1);
}

// The exit notices are empty jobs that carry only their text.
void CKIVSession::DeliverExitNotice(int32_t nType, const char* lpszInfo)
{
    IJob* pNull = CreateJob("CTAJob_Null", 0, SS_Exit);
    // Without a job the notice is dropped; the exit itself goes on.
    if (!pNull)
        return;
    pNull->Set("ErrType", 0);
    pNull->Set("ErrCode", 0);
    pNull->Set("ErrInfo", lpszInfo);
    Deliver(nType, pNull);
    pNull->Release();
}

int32_t CKIVSession::InExitStart(uint32_t nEvent, uint32_t nState, IJob* pJob)
{
    Trace("InExitStart", nEvent, nState, pJob);
    DeliverExitNotice(E_ExitStart, "exit start");
    return SetReturn(0);
}

int32_t CKIVSession::InExit(uint32_t nEvent, uint32_t nState, IJob* pJob)
{
    Trace("InExit", nEvent, nState, pJob);
    // Makes the exit work run once: after the first pass RunEvent marks the session closed, and a
    // further E_Exit in the exit state ends here.
    if (m_bClosed)
        return SetReturn(0);
    bool bEverLogin = false;
    std::vector<IEventHook*> hooks;
    {
        Lock hold(m_lock);
        m_bEverConnected = false;
        m_bExitDone = true;
        bEverLogin = m_bEverLogin;
        // Copied under the same lock as the flags, so the hooks can be called below with the lock
        // released.
        if (bEverLogin)
            hooks = m_hooks;
    }
    // A session that never logged in exits silently: its hooks are not called and no notice is
    // queued. Otherwise the hooks come first and the owner's notice after them.
    if (bEverLogin) {
        for (IEventHook* pHook : hooks)
            if (const HookCall call(*this, pHook); call)
                pHook->OnSessionExitComplete(this);
        DeliverExitNotice(E_ExitComplete, "exit complete");
    }
    return SetReturn(0);
}
