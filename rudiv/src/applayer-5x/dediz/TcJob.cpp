/*
 * Creates trading jobs from a caller's parameters or from a packet pushed by the server, checks
 * their answers and applies their outcome to the client. A job binds its client and peer first
 * and, unless held, starts execution last; a pushed job decodes its answer while it is being
 * constructed. OnTalkingUnpackAndCheck turns a transaction into success or into an error kind,
 * code and text. OnJobCompleted then updates the client's state, peer, password and session under
 * the client's lock. The free functions at the end read load answers into attempts, weigh them and
 * pick the lightest.
 */
#include "rudiv/src/applayer-5x/dediz/TcJob.h"

#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "rudiv/src/applayer-5x/dediz/TcTexts.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/codepage.h"
#include "rorezavo/safeformat.h"
#include "security/ByteOrder.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace {

} // namespace

// Milliseconds since the epoch by the system clock, which can be set back; a difference of two
// readings needs a guard against going below zero.
uint64_t TcNowMs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

namespace {

// The client and its current peer as the job's owners.
void BindOwners(CTcJob& job, CTcClient* pClient, CTcPeer* pPeer)
{
    // A peer passed in wins; the client's current peer is only the fallback.
    if (!pPeer && pClient)
        pPeer = pClient->GetTcPeer();
    job.SetOwner(pClient, pPeer);
}

} // namespace

// If both flags are set, the raw call wins; with neither it is an ordinary function call.
DWORD CTcJob::KindOfCall(DWORD dwJobFlags)
{
    if (dwJobFlags & TCJOBF_RAWCALL)
        return TCJOB_RAWCALL;
    if (dwJobFlags & TCJOBF_SIMPCALL)
        return TCJOB_SIMPCALL;
    return TCJOB_FUNCCALL;
}

CTcJob::CTcJob(CTcCliModel* pModel, CTcClient* pClient, DWORD dwKind, DWORD dwVizuFlags, DWORD dwJobFlags,
               uint64_t nJobData, const CTcParameterSet* pSet)
    : CVizuJob(pModel, dwKind, dwVizuFlags, nJobData), m_dwJobFlags(dwJobFlags), m_pTcModel(pModel)
{
    m_dwJobSn = pModel ? pModel->GenJobSn() : 0;
    m_ResultSet.Initialize(0, m_cFuncType, m_wFuncId, pSet);
    BindOwners(*this, pClient, nullptr);
    // Comes last, because serial number, parameters and owners must be in place once execution may
    // begin. A job with the held flag waits for a later ResumeExecute.
    if (!(dwJobFlags & TCJOBF_HELD))
        ResumeExecute();
}

CTcJob::CTcJob(CTcCliModel* pModel, CTcClient* pClient, DWORD dwCallerTag, BYTE cFuncType, WORD wFuncId,
               DWORD dwVizuFlags, DWORD dwJobFlags, uint64_t nJobData, const CTcParameterSet* pSet)
    : CVizuJob(pModel, KindOfCall(dwJobFlags), dwVizuFlags, nJobData), m_dwCallerTag(dwCallerTag),
      m_cFuncType(cFuncType), m_wFuncId(wFuncId), m_dwJobFlags(dwJobFlags), m_pTcModel(pModel)
{
    m_dwJobSn = pModel ? pModel->GenJobSn() : 0;
    m_ResultSet.Initialize(0, cFuncType, wFuncId, pSet);
    // The owners are bound before execution is released, as in the constructor above.
    BindOwners(*this, pClient, nullptr);    if (!(dwJobFlags & TCJOBF_HELD))
        ResumeExecute();
}

CTcJob::CTcJob(CTcCliModel* pModel, CTcClient* pClient, CTcPeer* pPeer, const BYTE* lpHead, const BYTE* lpBody,
               DWORD cbBody)
    : CVizuJob(pModel, TCJOB_PUSHED, 0, 0), m_pTcModel(pModel)
{
    // The same value that OnJobCompleted sets: a pushed job has nothing to send, so ResumeExecute
    // isn't called for it.
    m_nSuspend = -1;
    if (lpHead)
        std::memcpy(m_acPushHead, lpHead, TCJOB_PUSH_HEAD);
    // Head and body are copied, so the job doesn't depend on the receive buffer after
    // construction.
    if (lpBody && cbBody)
        m_PushBody.assign(lpBody, lpBody + cbBody);
    BindOwners(*this, pClient, pPeer);
    ReadPushedAnswer(pClient);
}

// The pushed function body: its 32-bit length, then an answer dataset of the head's type and answer number. Errors
// are only recorded; the job goes to the model either way.
void CTcJob::ReadPushedAnswer(CTcClient* pClient)
{
    m_cFuncType = m_cCurFuncType = m_acPushHead[0];
    const WORD wAnswerNo = security::readLe16(m_acPushHead + 1);
    // An answer's number is one above that of its function: answer 107 belongs to function 106.
    m_wFuncId = m_wCurFuncId = WORD(wAnswerNo - 1);
    m_ResultSet.Initialize(17, m_cFuncType, m_wFuncId, nullptr);
    // A body too short for the length field counts as length 0. The test below then stops at its
    // first condition, before size() - 4 could wrap. A body of 10 bytes may declare at most 6.
    const DWORD cbDeclared = m_PushBody.size() >= 4 ? security::readLe32(m_PushBody.data()) : 0;
    // A length beyond what arrived is as wrong as 0 or more than 65,535.
    if (cbDeclared == 0 || cbDeclared > 0xFFFF || cbDeclared > m_PushBody.size() - 4) {
        SetErrorInfo(7, 10010, "%s", tctexts::kBadLengthText);
        return;
    }
    // QueryDict hands over a reference, which the release at the end of the method gives back on
    // each path that got one.
    CTcDict* pDict = pClient ? pClient->QueryDict(m_cFuncType) : nullptr;
    if (!pDict) {
        clibReportVerify(__FILE__, __LINE__, m_cFuncType >= 6 ? "cFuncType<ARRAYSIZE(m_apDicts)" : "m_pDictRef!=__null");
        SetErrorInfo(7, 10009, tctexts::kNoStructText, int(m_cFuncType), int(wAnswerNo));
        return;
    }
    {
        // The dataset gets the declared bytes without the length field; surplus bytes are ignored.
        // The enclosing block destroys the dataset before the dictionary it uses is released.
        std::vector<BYTE> body(m_PushBody.begin() + 4, m_PushBody.begin() + 4 + cbDeclared);
        CIXCommon ds(pDict->GetDict(), pDict->GetCache());
        if (!ds.CreateStructToNodeRead(wAnswerNo, body.data(), cbDeclared)) {
            SetErrorInfo(7, 10009, tctexts::kNoStructText, int(m_cFuncType), int(wAnswerNo));
        } else if (const int nReturn = ds.GetReturnNo(); nReturn < 0) {
            char message[1024] = {};
            ds.GetErrmsg(message, sizeof(message));
            // Kind 6 carries the server's own negative return number. The message goes through
            // "%s", so a percent sign in it isn't taken as a format.
            SetErrorInfo(6, nReturn, "%s", message);
        } else {
            int nRows = 0;
            m_ResultSet.AppendResultSegment(&ds, true, nRows);
            // Checked again, since the result set may hold a negative code after the append even
            // though the dataset's own number was not negative.
            if (m_ResultSet.GetReturnCode() < 0) {
                char message[1024] = {};
                m_ResultSet.GetReturnMessage(message, sizeof(message));
                SetErrorInfo(6, m_ResultSet.GetReturnCode(), "%s", message);
            }
        }
    }
    pDict->ReleaseDictInterface();
}

// Makes a job without model, owners or parameters and doesn't start it; InternalInitialize can
// supply the owners and parameters later.
CTcJob::CTcJob(BYTE cFuncType, WORD wFuncId, DWORD dwVizuFlags, uint64_t nJobData, DWORD dwJobFlags)
    : CVizuJob(nullptr, KindOfCall(dwJobFlags), dwVizuFlags, nJobData), m_cFuncType(cFuncType), m_wFuncId(wFuncId),
      m_cCurFuncType(cFuncType), m_wCurFuncId(wFuncId), m_dwJobFlags(dwJobFlags), m_pTcModel(nullptr)
{
}

CTcJob::~CTcJob()
{
    // The job is detached from its client and peer before the rest is taken down.
    SetOwner(nullptr, nullptr);
    // Each attempt left in the list still holds a reference to its peer, so the connection is
    // closed first and the reference given back after.
    for (tagTCATTEMPT& attempt : m_lstAttempts) {
        attempt.pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, "", false);
        attempt.pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    }
    if (m_pDictRef)
        m_pDictRef->ReleaseDictInterface();
}

CTcCliModel* CTcJob::GetTcCliModel()
{
    // A job constructed without a model may have got one through the base class since, so that
    // pointer is tried too.
    return m_pTcModel ? m_pTcModel : dynamic_cast<CTcCliModel*>(m_pModel);
}

void CTcJob::SetOwnerOfJob(CTcClient* pClient, CTcPeer* pPeer)
{
    BindOwners(*this, pClient, pPeer);
}

// Prepares an existing job for another function. False means no parameters or too many of them,
// but the job has already been reset by then and no longer holds its former function.
bool CTcJob::InternalInitialize(CTcPeer* pPeer, CTcClient* pClient, BYTE cFuncType, WORD wFuncId,
                                const CTcParameterSet* pSet, DWORD dwJobFlags)
{
    m_cFuncType = m_cCurFuncType = cFuncType;
    m_wFuncId = m_wCurFuncId = wFuncId;
    m_dwJobFlags = dwJobFlags;
    // The reference belongs to the previous function's dictionary and has to be given back before
    // the pointer is cleared.
    if (m_pDictRef) {
        m_pDictRef->ReleaseDictInterface();
        m_pDictRef = nullptr;
    }
    BindOwners(*this, pClient, pPeer);
    m_szStepText[0] = 0;
    m_DictState = tagDICTSTATE{};
    m_DictBytes.clear();
    m_dwJobLong = 0;
    m_dwConnectSerial = 0;
    m_bStale = 0;
    if (!pSet)
        return false;
    m_ResultSet.Initialize(m_ResultSet.GetTalkingKind(), cFuncType, wFuncId, pSet);
    return !m_ResultSet.GetParameters().IsOverflow();
}

// Appends the other job's rows to this result; a job that has failed, on either side, makes it
// refuse and change nothing.
bool CTcJob::MergeJob(CTcJob* pOther)
{
    if (!pOther || m_nErrType != 0 || pOther->m_nErrType != 0)
        return false;
    int nRows = 0;
    m_ResultSet.AppendResultSegment(&pOther->m_ResultSet, nRows);
    return true;
}

CTcPeer* CTcJob::GetTcPeer()
{
    return dynamic_cast<CTcPeer*>(m_pOwnerPeer);
}

CTcClient* CTcJob::GetTcClient()
{
    return dynamic_cast<CTcClient*>(m_pOwnerClient);
}

void CTcJob::OnJobCompleted()
{
    CTcClient* pClient = GetTcClient();
    // Without a client there is no state to update, so only the base completion runs.
    if (!pClient) {
        m_nSuspend = -1;
        CVizuJob::OnJobCompleted();
        return;
    }
    // Keeps the client alive to the end of the method, even if the completion drops the job's own
    // hold on it.
    pClient->DbgQueryClientInstance(__FILE__, __LINE__);
    {
        CAutoLock lock(&pClient->m_lock);
        m_nSuspend = -1;
        const bool bFailed = m_nErrType != 0;
        // A job is stale if it ended with 7/10014 or the client has connected anew since: a job of
        // connection 3 is stale once the client is at 4. Its result must not disturb the newer
        // connection.
        m_bStale = (m_nErrType == 7 && m_nErrCode == 10014) || m_dwConnectSerial != pClient->GetConnectSerial();
        CTcCliModel* pModel = m_pTcModel;
        if (m_dwKind == TCJOB_LOGIN || m_dwKind == TCJOB_RECONNECT) {
            if (bFailed) {
                if (!m_bStale) {
                    pClient->SetClientState(m_dwKind == TCJOB_LOGIN ? TCSTATE_LOGINFAILED : TCSTATE_RECONNFAILED);
                    if (CTcPeer* pPeer = pClient->GetTcPeer()) {
                        // The extra reference keeps the peer valid for ClosePeer after the client
                        // has let go of it.
                        pPeer->DbgQueryPeerInstance(__FILE__, __LINE__);
                        pClient->SetPeerOfClient(nullptr, &pClient->m_lock);
                        pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, "", false);
                        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
                    }
                }
                if (m_dwKind == TCJOB_RECONNECT && pModel) {
                    const int nFails = pClient->GetReconnectFailCount();
                    // The last argument says whether to give up. With a limit of 3, a count of 3
                    // sets it; a limit of 0 means no limit.
                    pModel->OnClientReconnFail(pClient, this, nFails,
                                               pModel->m_nReconnFailLimit != 0 && nFails >= pModel->m_nReconnFailLimit);
                }
            } else {
                // Read before the state changes, so the report carries the count as it stood when
                // the job ended.
                const int nFails = pClient->GetReconnectFailCount();
                if (!m_bStale)
                    pClient->SetClientState(TCSTATE_LOGGEDIN);
                if (m_dwKind == TCJOB_RECONNECT && pModel)
                    pModel->OnClientReconnDone(pClient, this, nFails);
            }
        } else if (m_dwKind == TCJOB_FUNCCALL && m_cFuncType == 0 && m_wFuncId == 106 && !bFailed) {
            // A new trade password replaces the kept one only when the call carried one.
            if (!(pClient->m_dwClientFlags.load() & TCCLIENT_FLAG_NOJYMM)) {
                char szJymm[4096] = {};
                m_ResultSet.GetParameters().GetParameter(136, szJymm, sizeof(szJymm), "");
                // An empty value means that the call carried no new password, and the kept one
                // stays.
                if (szJymm[0])
                    pClient->SetJymm(szJymm);
                OPENSSL_cleanse(szJymm, sizeof(szJymm));
            }
            // Function 106 answers with a session text, which replaces the one from login.
            pClient->UpdateSession(m_ResultSet.GetTIXCommon());
        } else if (m_dwKind == TCJOB_FINDBESTSITE && !m_bStale) {
            // A search refused by state must not mark a logged-in client as having no connection.
            pClient->SetClientState(TCSTATE_NOCONNECTION);
        }
        // The base completion shouldn't run with the client's lock held, so the lock is paused for
        // it.
        lock.PauseLock(&pClient->m_lock);
        CVizuJob::OnJobCompleted();
    }
    // After the block above, because the lock is a member of the client and its guard must be gone
    // before the last reference may be.
    pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
}

// ---------------------------------------------------------------------------------------------------------------
// Sending, answer checks and attempts

BOOL CTcJob::SendTalkingByPeer(tagSKEPTRANSACTION* pTalking, CTcPeer* pPeer)
{
    if (!pTalking || !pPeer)
        return FALSE;
    // The job's flags are added to those already on the transaction; none is cleared.
    if (m_dwJobFlags & TCJOBF_COMPRESS)
        pTalking->m_wFlags |= SKEPTF_COMPRESS;
    if (m_dwJobFlags & TCJOBF_NOENCRYPT)
        pTalking->m_wFlags |= SKEPTF_NOENCRYPT;
    return pPeer->PackSendAndReleaseTransaction(pTalking, this);
}

bool CTcJob::OnTalkingUnpackAndCheck(tagSKEPTRANSACTION* pTrans, CTcPeer* pPeer, int& nErrKind, int& nErrCode,
                                     char* lpszText, int nSize)
{
    // The outputs are written only on failure, so after a true result the caller must not read
    // them.
    auto fail = [&](int nKind, int nCode, const char* lpszMessage) {
        nErrKind = nKind;
        nErrCode = nCode;
        if (lpszText && nSize > 0)
            clibSafeSnprintf(lpszText, nSize, "%s", lpszMessage);
        return false;
    };
    // A transaction that failed in transport has no answer to unpack, so this is tested first.
    // Only a system error gets a text; for other kinds the kind and code must suffice.
    if (pTrans->m_eFuncState != SKEPFS_NORMAL || pTrans->m_eErrKind != SKEPEK_NONE) {
        char szText[64] = "";
        if (pTrans->m_eErrKind == SKEPEK_SYSTEM)
            clibSafeSnprintf(szText, sizeof(szText), tctexts::kTransportText, int(pTrans->m_dwErrCode));
        return fail(int(pTrans->m_eErrKind), int(pTrans->m_dwErrCode), szText);
    }
    tagSKEPMSG* pAns = pTrans->m_pAnsMsg;
    if (!pPeer || !pAns || !pPeer->UnpackTransaction(pTrans, pAns))
        return fail(7, 10006, tctexts::kUnpackText);
    const BYTE* p = pAns->m_pBuf;
    const WORD wReqNo = security::readLe16(p + 10);
    // The answer repeats the number of the request it belongs to; a match is the only successful
    // way out.
    if (wReqNo == pTrans->m_wReqNo)
        return true;
    const DWORD cbAnswer = TC_ANS_HEAD + pAns->m_dwPacker;
    if (wReqNo == TCJOB_ERROR_ANSWER) {
        // The server's own error: a code at 32 and a text from 38, both inside what arrived.
        if (cbAnswer < 36)
            return fail(7, 10006, tctexts::kUnpackText);
        const int nCode = int(security::readLe32(p + 32));
        std::string text;
        // The text need not be terminated, so it is bounded by what arrived: an answer of 50 bytes
        // leaves at most 12 for it, and one of 38 or fewer none.
        if (cbAnswer > 38)
            text.assign(reinterpret_cast<const char*>(p + 38), strnlen(reinterpret_cast<const char*>(p + 38), cbAnswer - 38));
        CTcClient* pClient = GetTcClient();
        // Without a client the server's code page isn't known, and the model's neutral one stands
        // in.
        const DWORD dwFrom = pClient ? pClient->m_dwRemoteCodePage : m_pTcModel->m_dwNeutralCodePage;
        std::vector<char> converted(text.size() * 2 + 2, 0);
        std::memcpy(converted.data(), text.data(), text.size());
        if (dwFrom != m_pTcModel->m_dwLangCodePage && !text.empty())
            ConvertCodePage(converted.data(), int(converted.size()), dwFrom, m_pTcModel->m_dwLangCodePage, false);
        converted.back() = 0;
        return fail(4, nCode, converted.data());
    }
    return fail(7, 10012, tctexts::kOldClientText);
}

bool CTcJob::SetJobLong(int nIndex, DWORD dwValue)
{
    // There is a single slot, so an index other than 0 is refused.
    if (nIndex != 0)
        return false;
    m_dwJobLong = dwValue;
    return true;
}

void CTcJob::SetJobStep(const char* lpszText)
{
    // Stored before the model is told, so the step report can read the new text from the job.
    clibSafeSnprintf(m_szStepText, sizeof(m_szStepText), "%s", lpszText ? lpszText : "");
    if (m_pTcModel)
        m_pTcModel->OnTcJobStepping(this);
}

bool CTcJob::UpdateTcJobParameterSet(const CTcParameterSet* pSet)
{
    if (pSet)
        m_ResultSet.Initialize(m_ResultSet.GetTalkingKind(), m_cFuncType, m_wFuncId, pSet);
    return true;
}

// Reads a load answer into an attempt. Another number or a body under 12 bytes returns false with
// the attempt untouched.
bool TakeLoadAnswer(tagTCATTEMPT& attempt, WORD wReqNo, const BYTE* lpBody, DWORD cbBody)
{
    if ((wReqNo != 3000 && wReqNo != 3010) || cbBody < 12)
        return false;
    attempt.dwCurLoad = security::readLe32(lpBody);
    attempt.dwMaxLoad = security::readLe32(lpBody + 4);
    const DWORD dwThird = security::readLe32(lpBody + 8);
    // The third value depends on the answer: in 3010 it is the loader, with -1 meaning busy; in
    // 3000 its lowest bit is the busy flag and the loader is fixed at 100.
    attempt.nLoader = wReqNo == 3010 ? int(dwThird) : 100;
    attempt.bBusy = wReqNo == 3000 ? BYTE(dwThird & 1) : BYTE(attempt.nLoader == -1);
    // The extended part ends with the byte at offset 88, hence 89 bytes. A shorter answer gets
    // defaults, so nothing remains from an earlier one.
    if (cbBody >= 89) {
        attempt.dwExtValue = security::readLe32(lpBody + 12);
        std::memcpy(attempt.acExt1, lpBody + 16, 16);
        attempt.wExtValue = security::readLe16(lpBody + 32);
        std::memcpy(attempt.acExt2, lpBody + 34, 16);
        const char* lpszTunnel = reinterpret_cast<const char*>(lpBody + 50);
        // The tunnel text has 32 bytes, at 50 to 81, and may fill them without a terminator.
        clibSafeSnprintf(attempt.szTunnelInfo, sizeof(attempt.szTunnelInfo), "%.*s", int(strnlen(lpszTunnel, 32)),
                         lpszTunnel);
        attempt.dwTunnelMode = security::readLe32(lpBody + 82);
        attempt.bGatewayA = lpBody[86];
        attempt.bGatewayB = lpBody[87];
        attempt.cGatewayValue = lpBody[88];
    } else {
        attempt.dwExtValue = 0, attempt.wExtValue = 0;
        std::memset(attempt.acExt1, 0, sizeof(attempt.acExt1));
        std::memset(attempt.acExt2, 0, sizeof(attempt.acExt2));
        attempt.szTunnelInfo[0] = 0;
        attempt.dwTunnelMode = 1, attempt.bGatewayA = 1, attempt.bGatewayB = 0, attempt.cGatewayValue = 0;
    }
    return true;
}

// Lower is better. dwFactor packs b in its lowest byte, d in the second and c in the third; b and
// c are percentages taken off at the end, capped at 100 so that 100 - b and 100 - c can't wrap,
// and d is taken off the time.
DWORD TcAttemptWeight(const tagTCATTEMPT& attempt)
{
    const DWORD b = std::min<DWORD>(attempt.dwFactor & 0xFF, 100);
    const DWORD d = (attempt.dwFactor >> 8) & 0xFF;
    const DWORD c = std::min<DWORD>((attempt.dwFactor >> 16) & 0xFF, 100);
    // An answer time before the start counts as 0 elapsed instead of wrapping.
    int64_t e = int64_t(attempt.tAnswer - std::min(attempt.tAnswer, attempt.tStart)) + attempt.nLoader;
    if (d > 0)
        e = std::max<int64_t>(e - int64_t(d), 0);
    // Load in percent, computed in 64 bits so the product can't overflow; a maximum of 0 is
    // treated as 1.
    const uint64_t f = uint64_t(attempt.dwCurLoad) * 100 / (attempt.dwMaxLoad ? attempt.dwMaxLoad : 1);
    const double x = double(e) / 10.0;
    double dRaw;
    // The fuller the server, the more its load counts against its time. With x = 15, a load of 50
    // gives 50 + 135 = 185, and a load of 95 gives 285 + 105 = 390.
    if (f >= 91)
        dRaw = 3.0 * double(f) + 7.0 * x;
    else if (f >= 81)
        dRaw = 2.0 * double(f) + 8.0 * x;
    else
        dRaw = double(f) + 9.0 * x;
    // Loads come from the server: a raw value beyond 32 bits (a huge current load over a maximum of 1) counts as
    // the heaviest rather than wrapping into a light one, and one below 0 (a negative loader value) as 0.
    const uint64_t nRaw = dRaw >= 4294967295.0 ? 0xFFFFFFFFull : dRaw <= 0.0 ? 0 : uint64_t(dRaw);
    // Integer steps, each rounding down: a raw 185 with b = 20 and c = 50 becomes 80 * 185 / 100 =
    // 148, then 50 * 148 / 100 = 74.
    return DWORD((100 - c) * (((100 - b) * nRaw) / 100) / 100);
}

// Returns the index of the lightest eligible attempt, or -1 if there is none. The weight is stored
// in each eligible attempt; the others keep whatever they had.
int ChooseBestAttempt(std::vector<tagTCATTEMPT>& attempts)
{
    int nBest = -1;
    for (size_t i = 0; i < attempts.size(); ++i) {
        if (!IsEligibleAttempt(attempts[i]))
            continue;
        attempts[i].dwWeight = TcAttemptWeight(attempts[i]);
        // The test for -1 comes first, so the index is valid when used. The strict comparison lets
        // the earlier attempt win a tie.
        if (nBest < 0 || attempts[i].dwWeight < attempts[size_t(nBest)].dwWeight)
            nBest = int(i);
    }
    return nBest;
}
