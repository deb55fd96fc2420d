// The trading job's life: suspend and resume, the first run by kind, the login sequence, the answer dispatch with
// its handlers, and the choice of one site among the connection attempts.

#include "rudiv/src/applayer-5x/dediz/TcJob.h"

#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "rudiv/src/applayer-5x/dediz/TcTexts.h"

#include "rorezavo/collection/clibstr.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/codepage.h"
#include "rorezavo/safeformat.h"
#include "security/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The recv_ methods return this once an answer has been fully taken. With another result
// handle_connect_login does not go on to the next step.
constexpr int kRecvDone = 2;

// An attempt's site and error text as the journal writes them. They are the core's texts, GBK (the model's own
// error texts, the server's, the configured site names), while every journal line around them is written in
// UTF-8: they are converted here, the one place they reach the journal, so that each line is in one encoding.
std::string JournalText(const char* lpszGbk)
{
    // Twice the GBK size is enough for a text of the error buffer's length, since a two-byte GBK
    // character becomes three bytes in UTF-8.
    char szText[sizeof(tagTCATTEMPT::szErrText) * 2];
    // A failed or empty conversion gives an empty string, so a journal line loses the text but is
    // still written.
    return ANSIToUTF8(lpszGbk, CP_GBK, szText, int(sizeof szText)) > 0 ? std::string(szText) : std::string();
}

// The client of the job with a reference and its lock, for one run or one answer.
class CClientHold {
public:
    explicit CClientHold(CTcClient* pClient) : m_pClient(Referenced(pClient)), m_lock(&pClient->m_lock) {}
    ~CClientHold()
    {
        // The lock is given up before the reference. This reference may be the last one, and the
        // destructor of m_lock runs only after this body, when the client may be gone.
        m_lock.PauseLock(&m_pClient->m_lock);
        m_pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    }
    CClientHold(const CClientHold&) = delete;
    CClientHold& operator=(const CClientHold&) = delete;
    // Lets RunFirst open the lock for a while during a reconnect, without giving up the reference.
    CAutoLock& Lock() { return m_lock; }

private:
    static CTcClient* Referenced(CTcClient* pClient)
    {
        pClient->DbgQueryClientInstance(__FILE__, __LINE__);
        return pClient;
    }
    // Must stay declared before m_lock: members are initialised in declaration order, so the
    // reference is taken before the client's lock is touched.
    CTcClient* m_pClient;
    CAutoLock m_lock;
};

// True when the transaction did not end normally or carries an error kind; either one alone is
// enough.
bool TransportFailed(const tagSKEPTRANSACTION* pTrans)
{
    return pTrans->m_eFuncState != SKEPFS_NORMAL || pTrans->m_eErrKind != SKEPEK_NONE;
}

} // namespace

// Raises the suspend count under the client's lock. A negative count marks a job that has ended,
// and such a job can no longer be suspended. Each successful call needs a matching ResumeExecute.
bool CTcJob::SuspendExecute()
{
    CTcClient* pClient = GetTcClient();
    if (!pClient) {
        clibReportVerify(__FILE__, __LINE__, "m_pObject!=__null");
        return false;
    }
    CClientHold hold(pClient);
    if (m_nSuspend.load() < 0)
        return false;
    ++m_nSuspend;
    return true;
}

// Lowers the suspend count and runs the job when it reaches zero. With a count of 2 the first
// resume leaves 1 and returns false, the second reaches 0, runs and returns true.
// handle_connect_login calls this while OnTransactionProcess already holds the client's lock, so
// that lock has to allow a second entry by the same thread.
bool CTcJob::ResumeExecute()
{
    CTcClient* pClient = GetTcClient();
    if (!pClient) {
        clibReportVerify(__FILE__, __LINE__, "m_pObject!=__null");
        return false;
    }
    CClientHold hold(pClient);
    // False does not mean that nothing changed: a count above 1 has still been lowered. A count of
    // zero or less is left as it is, because the first test ends the expression.
    if (m_nSuspend.load() <= 0 || --m_nSuspend != 0)
        return false;
    // completed_to_one_peer measures its time limit from this moment.
    m_tLastRun = TcNowMs();
    // The run may signal the end of the job, so the job holds a reference to itself until the last
    // member access is over.
    DbgQueryJobInstance(__FILE__, __LINE__);
    // An error recorded while the job was suspended takes precedence: nothing more is sent.
    // Otherwise step 0 means that no login step has been answered yet, and the run starts from the
    // top.
    if (m_nErrType != 0)
        AbortOnRecordedError();
    else if (m_nStep == 0)
        RunFirst(pClient, hold.Lock());
    else
        RunSteps(pClient);
    DbgReleaseJobInstance(__FILE__, __LINE__);
    return true;
}

void CTcJob::AbortOnRecordedError()
{
    // The recorded text is the job's own buffer, which the signal writes again.
    char szText[sizeof(m_szErrInfo)];
    clibSafeSnprintf(szText, sizeof(szText), "%s", m_szErrInfo);
    SignalJobAbort(m_nErrType, m_nErrCode, "%s", szText);
}

// Checks the client's state for the kind of job, fixes the connect serial, lets the model's hook
// look at the job and then sends the first request. A job suspended by the hook still has step 0,
// so its resume comes through here again with a higher m_nEnterCount.
void CTcJob::RunFirst(CTcClient* pClient, CAutoLock& lock)
{
    ++m_nEnterCount;
    m_tLastEnter = TcNowMs();
    CTcCliModel* pModel = GetTcCliModel();
    switch (m_dwKind) {
    case TCJOB_RAWCALL:
    case TCJOB_SIMPCALL:
    case TCJOB_FUNCCALL:
        // With TCJOBF_NORECONNECT set, both the reconnect and the check for a peer are skipped.
        if (!(m_dwJobFlags & TCJOBF_NORECONNECT)) {
            // The reconnect runs with the client's lock released, so the client's state and peer
            // may have changed by the time the lock is back. That is why the peer is looked up
            // again below.
            lock.PauseLock(&pClient->m_lock);
            if (pModel)
                pModel->TryReconnectOneWhenNeed(pClient, TCRECONN_BEFORECALL, time(nullptr));
            lock.ContinueLock(&pClient->m_lock);
            if (!GetTcPeer())
                SetOwnerOfJob(pClient, nullptr);
            if (!GetTcPeer()) {
                SignalJobAbortOnAppError(10014, "%s", tctexts::kLostText);
                return;
            }
        }
        // Read after the reconnect, since a reconnect job advances the serial. A value read
        // earlier would make OnTransactionProcess reject this call's answer as belonging to
        // another connection.
        m_dwConnectSerial = pClient->GetConnectSerial();
        break;
    case TCJOB_FINDBESTSITE:
        if (pClient->GetClientState() != TCSTATE_NOCONNECTION) {
            SignalJobAbortOnAppError(10014, "%s", tctexts::kNotEmptyText);
            return;
        }
        pClient->SetClientState(TCSTATE_LOGGINGIN);
        // Advancing the serial cuts off jobs that still hold the old one: their late answers fail
        // the comparison in OnTransactionProcess.
        m_dwConnectSerial = pClient->AdvanceConnectSerial();
        break;
    case TCJOB_LOGIN:
    case TCJOB_RECONNECT: {
        const char* lpszRefusal = nullptr;
        switch (pClient->GetClientState()) {
        case TCSTATE_LOGGEDIN:
            lpszRefusal = tctexts::kNotLoggedOutText;
            break;
        case TCSTATE_LOGGINGIN:
            // On the first entry this state means that another login is under way, so the job is
            // refused. On a later entry the state is the one this job set itself before its hook
            // suspended it, and it may go on.
            if (m_nEnterCount == 1)
                lpszRefusal = tctexts::kLoggingInText;
            break;
        case TCSTATE_RECONNECTING:
            if (m_nEnterCount == 1)
                lpszRefusal = tctexts::kReconnectingText;
            break;
        case TCSTATE_LOGGINGOUT:
            lpszRefusal = tctexts::kLoggingOutText;
            break;
        case TCSTATE_LOSTINSTEP:
            lpszRefusal = tctexts::kLostInStepText;
            break;
        default:
            break;
        }
        if (lpszRefusal) {
            SignalJobAbortOnAppError(10014, "%s", lpszRefusal);
            return;
        }
        // Set before the hook and the connection attempts, so that a second login arriving
        // meanwhile is refused by the switch above.
        pClient->SetClientState(m_dwKind == TCJOB_LOGIN ? TCSTATE_LOGGINGIN : TCSTATE_RECONNECTING);
        m_dwConnectSerial = pClient->AdvanceConnectSerial();
        break;
    }
    default:
        m_dwConnectSerial = pClient->GetConnectSerial();
        break;
    }

    if (pModel) {
        // The result set holds the request's parameters until the answer comes. The const is cast
        // away so that the hook gets the very set that is sent below and can change it.
        auto* pSet = const_cast<CTcParameterSet*>(&m_ResultSet.GetParameters());
        if (m_nEnterCount == 1)
            pModel->OnTcJobEnter(this, m_cFuncType, m_wFuncId, pSet);
        else
            pModel->OnTcJobResume(this, m_cFuncType, m_wFuncId, pSet);
    }
    // The hook may have recorded an error on the job; then the job ends here and no request goes
    // out.
    if (m_nErrType != 0) {
        AbortOnRecordedError();
        return;
    }
    if (m_nSuspend.load() > 0)
        return; // whoever suspended the job resumes it

    switch (m_dwKind) {
    case TCJOB_FINDBESTSITE:
    case TCJOB_LOGIN:
    case TCJOB_RECONNECT:
        connect_to_peers();
        break;
    case TCJOB_LOGOUT:
        send_disconnect();
        break;
    case TCJOB_CALLBOARD:
        send_get_callboard();
        break;
    case TCJOB_URGENT:
        send_get_urgent();
        break;
    case TCJOB_KEEPALIVE:
        send_alive();
        break;
    case TCJOB_RAWCALL:
        send_rawcall(TCTALK_RAWCALL, m_wFuncId, &m_ResultSet.GetParameters());
        break;
    case TCJOB_SIMPCALL:
        send_simpcall(TCTALK_SIMPCALL, m_cFuncType, m_wFuncId, &m_ResultSet.GetParameters());
        break;
    case TCJOB_FUNCCALL: {
        // A copy, because Initialize works on the same result set that owns these parameters. The
        // set is prepared before sending, since handle_func_call later collects the answer in it.
        const CTcParameterSet params = m_ResultSet.GetParameters();
        m_ResultSet.Initialize(TCTALK_FUNCCALL, m_cFuncType, m_wFuncId, &params);
        send_funccall(TCTALK_FUNCCALL, m_cFuncType, m_wFuncId, &m_ResultSet.GetParameters());
        break;
    }
    default:
        break;
    }
}

// Calls the model at step 3 (before login) or step 12 (after the last query). False tells RunSteps
// to stop at once, because the job has either been aborted or been suspended.
bool CTcJob::RunExStepHook(bool bPost)
{
    CTcCliModel* pModel = GetTcCliModel();
    if (pModel) {
        if (bPost)
            pModel->OnTcJobExStepPostJob(this);
        else
            pModel->OnTcJobExStepPreJob(this);
    }
    if (m_nErrType != 0) {
        AbortOnRecordedError();
        return false;
    }
    if (m_nSuspend.load() > 0) {
        // Records the hook's step as done, so that the resume does not call it again. After 3 the
        // sequence goes on with step 4. After 12 the loop in RunSteps would start at 13, so it is
        // skipped and the login completes.
        m_nStep = bPost ? 12 : 3;
        return false;
    }
    return true;
}

// Continues a login from the step after m_nStep. Steps that do not apply fall through to the next
// one; a step that sends a request returns, and its answer brings the job back here through
// handle_connect_login and ResumeExecute. With m_nStep at 7, no dictionary wanted and a function
// id other than 100, steps 8 to 11 are passed over, the hook runs at 12 and the login succeeds.
void CTcJob::RunSteps(CTcClient* pClient)
{
    if (m_dwKind == TCJOB_FINDBESTSITE) {
        SignalJobSuccessCompleted("%s", "");
        return;
    }
    if (m_dwKind != TCJOB_LOGIN && m_dwKind != TCJOB_RECONNECT)
        return;
    const DWORD dwState = pClient->GetClientState();
    // The state may have changed while the job waited for an answer, for example through a logout.
    // The sequence goes on only in a logged-in, logging-in or reconnecting state.
    if (dwState != TCSTATE_LOGGEDIN && dwState != TCSTATE_LOGGINGIN && dwState != TCSTATE_RECONNECTING) {
        SignalJobAbortOnAppError(10014, "%s", tctexts::kLostText);
        return;
    }
    CTcCliModel* pModel = GetTcCliModel();
    CTcPeer* pPeer = GetTcPeer();
    const bool bLogin100 = m_wFuncId == 100;
    for (int nStep = m_nStep + 1; nStep <= 12; ++nStep) {
        switch (nStep) {
        case 2: {
            // The broker code and the id come from the root client, not from the client that runs
            // this job.
            CTcClient* pRoot = pClient->GetRootClient();
            send_prepare_login(pRoot->GetQsCode(), pRoot->m_szPid, pModel && pModel->m_cTalkingEncrypt == 1);
            return;
        }
        case 3:
        case 12:
            if (!RunExStepHook(nStep == 12))
                return;
            break;
        case 4:
            // Item 43 bit 0 announces the scout.
            if (pPeer && pPeer->m_bLoginVariant) {
                send_get_malwarescout();
                return;
            }
            break;
        case 5:
            send_login();
            return;
        case 6:
            // A peer with the guard switched off is passed over without being marked ready. If the
            // guard is on but not required, the peer is marked ready without a request; if it is
            // required, that mark waits for the answer in handle_connect_login.
            if (!pPeer || pPeer->m_bXGuardOff.load())
                break;
            if (pPeer->m_bXGuardRequired.load()) {
                send_get_xguard();
                return;
            }
            pPeer->m_bXGuardReady = true;
            break;
        case 7:
            send_get_logininfo();
            return;
        case 8:
            if (pClient->m_bDictStepWanted) {
                send_get_dict();
                return;
            }
            break;
        case 9:
            if (bLogin100) {
                send_func_cache();
                return;
            }
            break;
        case 10:
            if (bLogin100 && pModel && pModel->m_bInitQueryOn.load()) {
                send_func_gdcx();
                return;
            }
            break;
        case 11:
            if (bLogin100 && pModel && pModel->m_bInitQueryOn.load()) {
                send_func_yhxx();
                return;
            }
            break;
        default:
            break;
        }
    }
    // The session state is brought up to date before the signal, so that it is already in place
    // when the completion goes out.
    pClient->UpdateSessionState();
    SignalJobSuccessCompleted("%s", "");
}

// ---------------------------------------------------------------------------------------------------------------
// Answers

void CTcJob::OnTransactionProcess(CVizuPeer* pVizuPeer, tagSKEPTRANSACTION* pTrans)
{
    CTcClient* pClient = GetTcClient();
    if (!pTrans || !pClient)
        return;
    CClientHold hold(pClient);
    // An answer or connect result that comes after the job ended has nobody to go to.
    if (m_nSuspend.load() < 0 || m_nSignals.load() != 0)
        return;
    // The answer belongs to an earlier connection. If the job took serial 5 and a new login has
    // moved the client to 6, the job ends here and the answer's content is not read.
    if (m_dwConnectSerial != pClient->GetConnectSerial()) {
        SignalJobAbortOnAppError(10014, "%s", tctexts::kDirtyText);
        return;
    }
    // The cast gives null when the peer is not a CTcPeer, so handlers may receive a null peer.
    CTcPeer* pPeer = dynamic_cast<CTcPeer*>(pVizuPeer);
    // Handlers signal the end of the job, so it is kept referenced until the dispatch has
    // returned.
    DbgQueryJobInstance(__FILE__, __LINE__);
    switch (m_dwKind) {
    case TCJOB_FINDBESTSITE:
    case TCJOB_LOGIN:
    case TCJOB_RECONNECT:
        handle_connect_login(pPeer, pTrans);
        break;
    case TCJOB_LOGOUT:
        handle_logout(pPeer, pTrans);
        break;
    case TCJOB_CALLBOARD:
        handle_get_callboard(pPeer, pTrans);
        break;
    case TCJOB_URGENT:
        handle_get_urgent(pPeer, pTrans);
        break;
    case TCJOB_KEEPALIVE:
        handle_keep_alive(pPeer, pTrans);
        break;
    case TCJOB_RAWCALL:
        handle_raw_call(pPeer, pTrans);
        break;
    case TCJOB_SIMPCALL:
        handle_simp_call(pPeer, pTrans);
        break;
    case TCJOB_FUNCCALL:
        handle_func_call(pPeer, pTrans);
        break;
    default:
        break;
    }
    DbgReleaseJobInstance(__FILE__, __LINE__);
}

// Unpacks and checks an answer. On failure the job has already been aborted with the error found,
// so a caller that gets false must just return and not signal again.
bool CTcJob::CheckAnswerOrAbort(tagSKEPTRANSACTION* pTrans, CTcPeer* pPeer)
{
    int nKind = 0, nCode = 0;
    char szText[1024] = {};
    if (OnTalkingUnpackAndCheck(pTrans, pPeer, nKind, nCode, szText, int(sizeof(szText))))
        return true;
    SignalJobAbort(nKind, nCode, "%s", szText);
    return false;
}

// Returns a pointer into m_lstAttempts, which is valid only until completed_to_one_peer empties
// the list. Once the choice is made, peers are no longer found here, and that is how late connect
// results and load answers are dropped.
tagTCATTEMPT* CTcJob::FindAttempt(CTcPeer* pPeer)
{
    for (tagTCATTEMPT& attempt : m_lstAttempts)
        if (attempt.pPeer == pPeer)
            return &attempt;
    return nullptr;
}

// Serves three phases. A connect result leads to a load request on the same peer, a load answer
// settles that attempt and reopens the choice of site, and the answers after the choice drive the
// login steps one by one.
void CTcJob::handle_connect_login(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    const DWORD dwTalking = pTrans->m_dwCallerValue;
    if (dwTalking == TCTALK_LOADER || dwTalking == TCTALK_BRANCHLOADER) {
        tagTCATTEMPT* pAttempt = FindAttempt(pPeer);
        if (!pAttempt)
            return;
        tagTCATTEMPT& attempt = *pAttempt;
        // A nonzero time is what marks the attempt as answered, for failures too; the choice and
        // the journal both count on it.
        attempt.tAnswer = TcNowMs();
        attempt.bUsable = 0;
        attempt.nErrKind = attempt.nErrCode = 0;
        attempt.szErrText[0] = 0;
        auto setError = [&attempt](int nKind, int nCode, const char* lpszText) {
            attempt.nErrKind = nKind, attempt.nErrCode = nCode;
            clibSafeSnprintf(attempt.szErrText, sizeof(attempt.szErrText), "%s", lpszText);
        };
        // On failure the call has written kind, code and text straight into the attempt, so there
        // is no else branch.
        if (OnTalkingUnpackAndCheck(pTrans, pPeer, attempt.nErrKind, attempt.nErrCode, attempt.szErrText,
                                    int(sizeof(attempt.szErrText)))) {
            const WORD wReqNo = pTrans->m_wReqNo;
            const BYTE* lpBody = pTrans->m_pAnsMsg->m_pBuf + TC_ANS_HEAD;
            if (wReqNo != 3000 && wReqNo != 3010) {
                setError(7, 10001, tctexts::kInternalText);
            } else if (!TakeLoadAnswer(attempt, wReqNo, lpBody, pTrans->m_pAnsMsg->m_dwPacker)) {
                // Shorter than its three words: not a load answer.
                setError(7, 10006, tctexts::kUnpackText);
            } else if (attempt.bBusy) {
                setError(7, 10013, tctexts::kBusyText);
                // A busy site that answered request 3000 stays usable although it carries the busy
                // error; one that answered 3010 does not.
                attempt.bUsable = wReqNo == 3000 ? 1 : 0;
            } else {
                attempt.bUsable = 1;
                setError(0, 0, tctexts::kSiteOkText);
            }
        }
        // May empty the attempt list, so the attempt reference must not be used after this call.
        completed_to_one_peer();
        return;
    }
    if (dwTalking == TCTALK_CONNECT) {
        tagTCATTEMPT* pAttempt = FindAttempt(pPeer);
        if (!pAttempt)
            return;
        const uint64_t tNow = TcNowMs();
        // Clamped to zero when the clock reads earlier than the start, as the unsigned difference
        // would otherwise wrap to a huge value.
        pPeer->m_nConnectDuration = DWORD(tNow > pAttempt->tStart ? tNow - pAttempt->tStart : 0);
        if (TransportFailed(pTrans)) {
            pAttempt->tAnswer = tNow;
            pAttempt->bUsable = 0;
            pAttempt->nErrKind = int(pTrans->m_eErrKind);
            pAttempt->nErrCode = int(pTrans->m_dwErrCode);
            pAttempt->szErrText[0] = 0;
            // Only system errors get a text, formatted with the error code. Other kinds keep an
            // empty text and are told apart by kind and code.
            if (pTrans->m_eErrKind == SKEPEK_SYSTEM)
                clibSafeSnprintf(pAttempt->szErrText, sizeof(pAttempt->szErrText), tctexts::kTransportText,
                                 int(pTrans->m_dwErrCode));
            completed_to_one_peer();
            return;
        }
        // A successful connect does not settle the attempt: tAnswer is left alone here, and the
        // site counts as answered once its load answer or an error has come.
        CTcCliModel* pModel = GetTcCliModel();
        if (pModel && pModel->m_bBranchLoader)
            send_get_branch_loader(pPeer);
        else
            send_get_loader(pPeer);
        return;
    }
    if (pTrans->m_eType != SKEPTT_REQUEST)
        return;
    if (!CheckAnswerOrAbort(pTrans, pPeer))
        return;
    // The talk number doubles as the step number, so RunSteps goes on with the one after it.
    m_nStep = int(dwTalking);
    // If a recv_ method suspends the job as well, the count is 2 and the resume below only lowers
    // it to 1. The sequence then waits for the other party's resume.
    ++m_nSuspend; // the resume below runs the sequence
    int nResult = kRecvDone;
    switch (dwTalking) {
    case TCTALK_SERVERINFO:
        nResult = recv_get_server_info(pTrans);
        break;
    case TCTALK_PREPARELOGIN:
        nResult = recv_prepare_login(true, pTrans);
        break;
    case TCTALK_SCOUT:
        nResult = recv_get_malwarescout(pTrans);
        break;
    case TCTALK_LOGIN:
        nResult = recv_login(pTrans);
        break;
    case TCTALK_XGUARD:
        nResult = recv_get_xguard(pTrans);
        if (nResult == kRecvDone && pPeer)
            pPeer->m_bXGuardReady = true;
        break;
    case TCTALK_LOGININFO:
        nResult = recv_get_logininfo(pTrans);
        break;
    case TCTALK_DICT: {
        bool bRepeat = false;
        nResult = recv_get_dict(pTrans, bRepeat);
        // Steps back by one so that the loop in RunSteps arrives at the dictionary step again and
        // asks for the next part, as long as the client still wants it.
        if (bRepeat)
            --m_nStep;
        break;
    }
    case TCTALK_FUNCCACHE:
        nResult = recv_func_cache(pTrans);
        break;
    case TCTALK_GDCX:
        nResult = recv_func_gdcx(pTrans);
        break;
    case TCTALK_YHXX:
        nResult = recv_func_yhxx(pTrans);
        break;
    default:
        break;
    }
    if (nResult == kRecvDone)
        ResumeExecute();
    else if (m_nSignals.load() == 0)
        // An answer the step could not read ends the job rather than leaving it waiting.
        SignalJobAbortOnAppError(10006, "%s", tctexts::kUnpackText);
}

void CTcJob::handle_keep_alive(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    // Lowered before the answer is checked, so that a failed keep-alive is also taken off the
    // count.
    if (CTcPeer* pOwn = GetTcPeer())
        --pOwn->m_nKeepAlivesInFlight;
    if (!CheckAnswerOrAbort(pTrans, pPeer))
        return;
    recv_alive(pTrans);
    SignalJobSuccessCompleted("%s", "");
}

// The transaction is not examined: an error from the server or the transport completes the logout
// just as a good answer does. The state is set first, so the client already counts as logged out
// when its peer is closed.
void CTcJob::handle_logout(CTcPeer*, tagSKEPTRANSACTION*)
{
    CTcClient* pClient = GetTcClient();
    if (pClient)
        pClient->SetClientState(TCSTATE_LOGGEDOUT);
    if (CTcPeer* pPeer = GetTcPeer())
        pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, "", false);
    SignalJobSuccessCompleted("%s", "");
}

void CTcJob::handle_raw_call(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!CheckAnswerOrAbort(pTrans, pPeer))
        return;
    const BYTE* lpBody = pTrans->m_pAnsMsg->m_pBuf + TC_ANS_HEAD;
    const DWORD cbBody = pTrans->m_pAnsMsg->m_dwPacker;
    // The raw answer's own length must lie within what arrived.
    const DWORD cbRaw = cbBody >= 8 ? security::readLe32(lpBody + 4) : 0;
    if (cbBody < 8 || cbRaw > cbBody - 8) {
        SignalJobAbortOnAppError(10010, "%s", tctexts::kBadLengthText);
        return;
    }
    m_ResultSet.Initialize(TCTALK_RAWCALL, pTrans->m_wReqNo, int(security::readLe32(lpBody)), lpBody + 8, cbRaw);
    SignalJobSuccessCompleted("%s", "");
}

void CTcJob::handle_simp_call(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!CheckAnswerOrAbort(pTrans, pPeer))
        return;
    // Queried after the answer check, so the early return above has nothing to release. The
    // release at the end is reached whether or not the answer could be read.
    CTcDict* pDict = GetTcClient() ? GetTcClient()->QueryDict(m_cFuncType) : nullptr;
    CIXCommon ds(pDict ? pDict->GetDict() : nullptr, pDict ? pDict->GetCache() : nullptr);
    if (recv_simpcall(pTrans, &ds) == kRecvDone) {
        int nRows = 0;
        m_ResultSet.AppendResultSegment(&ds, true, nRows);
        char szMessage[1024] = {};
        m_ResultSet.GetReturnMessage(szMessage, sizeof(szMessage));
        // A negative return code is the server's refusal and aborts the job with kind 6. Zero and
        // above complete it and pass the code on.
        if (m_ResultSet.GetReturnCode() < 0)
            SignalJobAbort(6, m_ResultSet.GetReturnCode(), "%s", szMessage);
        else
            SignalJobSuccessCompleted(m_ResultSet.GetReturnCode(), "%s", szMessage);
    }
    if (pDict)
        pDict->ReleaseDictInterface();
}

void CTcJob::handle_func_call(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!CheckAnswerOrAbort(pTrans, pPeer))
        return;
    // Unlike in handle_simp_call, a negative return code does not abort here: the job completes
    // and the caller has to look at the code.
    if (recv_multipage_funccall(pTrans, &m_ResultSet, true) == kRecvDone) {
        char szMessage[260] = {};
        m_ResultSet.GetReturnMessage(szMessage, sizeof(szMessage));
        SignalJobSuccessCompleted(m_ResultSet.GetReturnCode(), "%s", szMessage);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The choice of one site

void CTcJob::JournalAttempts(int nBest)
{
    CTcCliModel* pModel = GetTcCliModel();
    if (!pModel)
        return;
    if (m_lstAttempts.size() == 1) {
        const tagTCATTEMPT& only = m_lstAttempts[0];
        if (nBest == 0)
            pModel->JournalRecord(GetTcClient(), this, "连接主站\r\n已经成功连接到主站[%s]。\r\n\r\n",
                                  JournalText(only.szSite).c_str());
        else
            pModel->JournalRecord(GetTcClient(), this, "连接主站\r\n连接主站[%s]失败,错误状态=%d,%d,%s!\r\n\r\n",
                                  JournalText(only.szSite).c_str(), only.nErrKind, only.nErrCode,
                                  JournalText(only.szErrText).c_str());
        return;
    }
    std::string text;
    char szLine[1024];
    if (nBest >= 0)
        clibSafeSnprintf(szLine, sizeof(szLine), "连接主站\r\n已经成功连接到%s\r\n",
                         JournalText(m_lstAttempts[size_t(nBest)].szSite).c_str());
    else
        clibSafeSnprintf(szLine, sizeof(szLine), "%s", "连接主站\r\n无法找到可用站点\r\n");
    text += szLine;
    clibSafeSnprintf(szLine, sizeof(szLine), "%3s %6s %5s %4s %7s %6s %5s %5s %6s %6s %-40s %s\r\n", "ID", "METRIC",
                     "DELAY", "STAT", "WEIGHTS", "IDELAY", "CUR", "MAX", "LOADER", "EXCEPT", "SITE", "RESULT");
    text += szLine;
    for (const tagTCATTEMPT& a : m_lstAttempts) {
        // An attempt without an answer shows 99999 for metric and delay, so it stands out from
        // measured values.
        const bool bAnswered = a.tAnswer != 0;
        clibSafeSnprintf(szLine, sizeof(szLine), "%3d %6d %5d %4s %3d/%-3d %6d %5d %5d %6d %6s %-40s %d,%d,%s",
                         int(a.dwSiteId), bAnswered ? int(a.dwWeight) : 99999,
                         bAnswered ? int(a.tAnswer - std::min(a.tAnswer, a.tStart)) : 99999, a.bUsable ? "OK" : "--",
                         int(a.dwFactor & 0xFF), int((a.dwFactor >> 16) & 0xFF), int((a.dwFactor >> 8) & 0xFF),
                         int(a.dwCurLoad), int(a.dwMaxLoad), a.nLoader, a.bBusy ? "YES" : "NO",
                         JournalText(a.szSite).c_str(), a.nErrKind, a.nErrCode, JournalText(a.szErrText).c_str());
        text += szLine;
        // The row format has no line end of its own. One is added unless the error text already
        // brought it.
        if (text.empty() || text.back() != '\n')
            text += "\r\n";
    }
    text += "\r\n";
    if (text.size() > CTcCliModel::kJournalMax - 1)
        text.resize(CTcCliModel::kJournalMax - 1);
    // Passed as an argument and not as the format, so that a percent sign in a site name or error
    // text is printed as it is.
    pModel->JournalRecord(GetTcClient(), this, "%s", text.c_str());
}

// Brings the chosen peer to the tunnel mode its site asks for, makes it the client's and the job's
// peer, and sends the first request of the login sequence. On false the job has already been
// aborted and the peer is not bound, so the caller has to close it.
bool CTcJob::CheckTunnelAndBind(CTcClient* pClient, tagTCATTEMPT& best)
{
    CTcPeer* pPeer = best.pPeer;
    const DWORD dwPeerMode = DWORD(pPeer->m_eTunnelMode);
    const DWORD dwRequired = best.dwTunnelMode;
    bool bPassed = true;
    // Mode 2 can be upgraded to 1 or 3 and is accepted in no other case, not even when the site
    // asks for 2. Any other peer mode must equal the required one: 1 with 1 passes, 1 with 3
    // aborts.
    if (dwPeerMode == 2 && (dwRequired == 1 || dwRequired == 3)) {
        bool bSystemError = false;
        TClibStr strText;
        if (!pPeer->UpgradeTCPTunnelMode(enumTCPTUNNELMODE(dwRequired), bSystemError, strText)) {
            SignalJobAbortOnAppError(10018, "%s", static_cast<const char*>(strText));
            bPassed = false;
        } else {
            pPeer->UpdateGatewayOptions(best.bGatewayA != 0, best.bGatewayB != 0, best.cGatewayValue);
        }
    } else if (dwPeerMode == 2 || dwPeerMode != dwRequired) {
        SignalJobAbortOnAppError(10005, "%s", tctexts::kTunnelModeText);
        bPassed = false;
    } else {
        pPeer->UpdateGatewayOptions(best.bGatewayA != 0, best.bGatewayB != 0, best.cGatewayValue);
    }
    pPeer->UpdateTCPTunnelInfo(best.szTunnelInfo);
    if (!bPassed)
        return false;
    pClient->SetPeerOfClient(pPeer, &pClient->m_lock);
    pClient->SetQosData(best.dwSiteId, DWORD(best.tAnswer - std::min(best.tAnswer, best.tStart)), DWORD(best.nLoader),
                        best.dwCurLoad, best.dwMaxLoad, best.dwWeight);
    // The job gets its peer before the request below goes out, and the client has had it since the
    // call above.
    SetOwnerOfJob(pClient, pPeer);
    send_get_server_info(pClient->GetClientType(), DWORD(pClient->GetClientLong(0)));
    return true;
}

// Called whenever an attempt is settled. It decides whether to wait for more answers or to choose
// now; once it chooses, it journals the attempts, ends or continues the job, and closes the
// connections that were not taken.
void CTcJob::completed_to_one_peer()
{
    const size_t nRecords = m_lstAttempts.size();
    if (nRecords == 0)
        return;
    const int nBest = ChooseBestAttempt(m_lstAttempts);
    const size_t nAnswered = size_t(std::count_if(m_lstAttempts.begin(), m_lstAttempts.end(),
                                                  [](const tagTCATTEMPT& a) { return a.tAnswer != 0; }));
    // While answers are outstanding there must be at least one usable site to go on. Without a
    // model, or with m_bTakeFirstUsable set, that one is enough.
    if (nAnswered < nRecords) {
        if (nBest < 0)
            return;
        CTcCliModel* pModel = GetTcCliModel();
        if (pModel && !pModel->m_bTakeFirstUsable) {
            const size_t nEligible = size_t(std::count_if(m_lstAttempts.begin(), m_lstAttempts.end(), IsEligibleAttempt));
            // A configured count is raised to at least 3. Without one, fewer than 6 attempts want
            // 3 and larger lists want half: 10 attempts want 5. The cap below brings 2 attempts
            // down to 2.
            size_t nWanted = pModel->m_nMultiConnAnswers != 0 ? size_t(std::max(pModel->m_nMultiConnAnswers, 3))
                             : nRecords < 6                  ? 3
                                                             : nRecords / 2;
            nWanted = std::min(nWanted, nRecords);
            const uint64_t tNow = TcNowMs();
            // With a time limit, more than the wanted number must be eligible or the time must be
            // up; without one, the wanted number is enough. For 10 attempts wanting 5 that means 6
            // against 5. The limit is looked at only when an attempt is settled, as no timer is
            // started here.
            const bool bProceed = pModel->m_nMultiConnTimeLimit != 0
                                      ? nEligible > nWanted ||
                                            tNow - std::min(tNow, m_tLastRun) >= uint64_t(pModel->m_nMultiConnTimeLimit)
                                      : nEligible >= nWanted;
            if (!bProceed)
                return;
        }
    }

    JournalAttempts(nBest);
    CTcClient* pClient = GetTcClient();
    CTcPeer* pChosen = nullptr;
    if (nBest < 0) {
        // A single attempt reports its own error; with several, one general text stands for them
        // and the details are in the journal.
        if (nRecords == 1) {
            const tagTCATTEMPT& only = m_lstAttempts[0];
            SignalJobAbort(only.nErrKind, only.nErrCode, "%s", only.szErrText);
        } else {
            SignalJobAbortOnAppError(10005, "%s", tctexts::kNoSiteText);
        }
    } else {
        tagTCATTEMPT& best = m_lstAttempts[size_t(nBest)];
        // Stored before the signal, because for a find-best-site job the site id is the result.
        // Such a job binds no peer, so pChosen stays null and the loop below closes every
        // connection.
        m_dwJobLong = best.dwSiteId;
        if (m_dwKind == TCJOB_FINDBESTSITE)
            SignalJobSuccessCompleted("%s", "");
        else if (pClient && CheckTunnelAndBind(pClient, best))
            pChosen = best.pPeer;
    }
    // A chosen peer that could not be bound is closed with the rest, so that no connection stays open unowned.
    std::vector<tagTCATTEMPT> attempts;
    // The list is emptied before the peers are closed. Anything that closing sends back to this
    // job then finds no attempt, and a repeated call returns at the empty-list test.
    attempts.swap(m_lstAttempts);
    for (tagTCATTEMPT& attempt : attempts) {
        if (attempt.pPeer != pChosen)
            attempt.pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, "", false);
        // Gives back the attempt's reference, for the chosen peer too, which from here on is kept
        // by the client and the job it was bound to.
        attempt.pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    }
}
