#include "rudiv/src/TAJobBasic.h"

#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAPeer.h"
#include "skepsock/vizumodel.h"

#include <cstring>

using namespace tajobtext;

namespace {

constexpr DWORD kClosedByUser = 6;

// The closing jobs end the connection as a user's close.
void CloseByUser(CVizuPeer* pPeer)
{
    if (pPeer)
        pPeer->ClosePeer(SKEPEK_TRANSPORT, kClosedByUser, nullptr);
}

// The answer chain of the transaction, checked; null with the job ended by its error when a check fails, null
// without an error when no answer came.
tagSKEPMSG* CheckedAnswer(CTAOriginJob& job, CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans, bool& bFailed)
{
    bFailed = !job.CheckAnswerOrAbort(pTrans, pPeer, nullptr);
    tagSKEPMSG* pMsg = !bFailed && pPeer && pTrans ? pPeer->PumpMsgFromTransaction(pTrans, false) : nullptr;
    if (pMsg && !job.CheckAnswerOrAbort(pTrans, pPeer, pMsg))
        bFailed = true;
    return pMsg;
}

// Sends the request the client kind built; without one the job fails with 10002 and false comes back.
bool SendBuilt(CTAOriginJob& job, CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!pTrans) {
        job.SignalJobAbortOnAppError(TAJOB_ERR_NO_TRANSACTION, "%s", kNoTransaction);
        return false;
    }
    job.SendTransactionByPeer(pTrans, pPeer);
    return true;
}

// A checked answer (or none) goes to the client kind's handler and the job succeeds; a failed check has ended it.
void AnswerToKind(CTAOriginJob& job, CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans,
                  void (CTAClient::*pfnHandler)(CTAPeer*, tagSKEPMSG*))
{
    bool bFailed = false;
    tagSKEPMSG* pMsg = CheckedAnswer(job, pPeer, pTrans, bFailed);
    if (!bFailed) {
        if (CTAClient* pClient = job.GetTAClient())
            (pClient->*pfnHandler)(pPeer, pMsg);
        job.m_bCompleteWhenProcessed = true;
    }
    if (pMsg)
        job.m_pModel->FreeMsgLink(pMsg);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Keep-alive

IMPLEMENT_RTCLASS(CTAJob_HeartBeat, CTAOriginJob)

CTAJob_HeartBeat::CTAJob_HeartBeat()
{
    Log(LOG_LV_DEBUG, "CTAJob_HeartBeat()");
}

CTAJob_HeartBeat::~CTAJob_HeartBeat()
{
    Log(LOG_LV_DEBUG, "~CTAJob_HeartBeat()");
    if (m_pCounted)
        m_pCounted->DbgReleasePeerInstance(__FILE__, __LINE__);
}

void CTAJob_HeartBeat::LowerInFlight()
{
    if (!m_pCounted)
        return;
    // Never below 0: a keep-alive made by name was not counted by the peer.
    LONG nNow = m_pCounted->m_nKeepAlivesInFlight.load();
    while (nNow > 0 && !m_pCounted->m_nKeepAlivesInFlight.compare_exchange_weak(nNow, nNow - 1)) {
    }
    m_pCounted->DbgReleasePeerInstance(__FILE__, __LINE__);
    m_pCounted = nullptr;
}

void CTAJob_HeartBeat::OnJobStart(bool)
{
    auto* pPeer = dynamic_cast<CTAPeer*>(m_pOwnerPeer);
    CTAClient* pClient = GetTAClient();
    if (pPeer && !m_pCounted) {
        pPeer->DbgQueryPeerInstance(__FILE__, __LINE__);
        m_pCounted = pPeer;
    }
    // A keep-alive that could not be sent is no longer in flight: left counted, it would stop every later
    // keep-alive on this connection, which would then look dead to the server.
    if (!SendBuilt(*this, pPeer, pPeer && pClient ? pClient->HeartBeatRequestBuilder(pPeer, 0) : nullptr))
        LowerInFlight();
}

void CTAJob_HeartBeat::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    LowerInFlight();
    AnswerToKind(*this, pPeer, pTrans, &CTAClient::HeartBeatResponseHandler);
}

void CTAJob_HeartBeat::OnJobFinished()
{
    LowerInFlight();
}

// ---------------------------------------------------------------------------------------------------------------
// Unsolicited frames

IMPLEMENT_RTCLASS(CTAJob_Pushing, CTABinaryJob)

CTAJob_Pushing::CTAJob_Pushing()
{
    Log(LOG_LV_DEBUG, "CTAJob_Pushing()");
}

CTAJob_Pushing::~CTAJob_Pushing()
{
    Log(LOG_LV_DEBUG, "~CTAJob_Pushing()");
}

// ---------------------------------------------------------------------------------------------------------------
// Closing

IMPLEMENT_RTCLASS(CTAJob_Close, CTAOriginJob)

CTAJob_Close::CTAJob_Close()
{
    Log(LOG_LV_DEBUG, "CTAJob_Close()");
    m_bConnectionOptional = true;
}

CTAJob_Close::~CTAJob_Close()
{
    Log(LOG_LV_DEBUG, "~CTAJob_Close()");
}

void CTAJob_Close::ClosePeer()
{
    CloseByUser(m_pOwnerPeer);
}

void CTAJob_Close::OnJobStart(bool)
{
    auto* pPeer = dynamic_cast<CTAPeer*>(m_pOwnerPeer);
    CTAClient* pClient = GetTAClient();
    if (!pPeer || !pClient) {
        SignalJobSuccessCompleted("%s", "");
        return;
    }
    if (!pClient->m_bLogoutOnClose) {
        ClosePeer();
        SignalJobSuccessCompleted("%s", "");
        return;
    }
    if (!SendBuilt(*this, pPeer, pClient->LogoutRequestBuilder(pPeer, 0)))
        ClosePeer();
}

void CTAJob_Close::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    AnswerToKind(*this, pPeer, pTrans, &CTAClient::LogoutResponseHandler);
    ClosePeer();
}

IMPLEMENT_RTCLASS(CTAJob_CloseEx, CTAOriginJob)

CTAJob_CloseEx::CTAJob_CloseEx()
{
    Log(LOG_LV_DEBUG, "CTAJob_CloseEx()");
    m_bConnectionOptional = true;
}

CTAJob_CloseEx::~CTAJob_CloseEx()
{
    Log(LOG_LV_DEBUG, "~CTAJob_CloseEx()");
}

void CTAJob_CloseEx::OnJobStart(bool)
{
    CloseByUser(m_pOwnerPeer);
    SignalJobSuccessCompleted("%s", "");
}

// ---------------------------------------------------------------------------------------------------------------
// End of a connection

IMPLEMENT_RTCLASS(CTAJob_Closed, CTAOriginJob)

CTAJob_Closed::CTAJob_Closed()
{
    Log(LOG_LV_DEBUG, "CTAJob_Closed()");
    m_bConnectionOptional = true;
}

CTAJob_Closed::~CTAJob_Closed()
{
    Log(LOG_LV_DEBUG, "~CTAJob_Closed()");
}

void CTAJob_Closed::OnJobExecuteOnPushing(tagSKEPTRANSACTION* pTrans, tagSKEPMSG*)
{
    // The client's state is cleared before the job completes, so whoever hears of the end sees it cleared.
    if (CTAClient* pClient = GetTAClient()) {
        pClient->ClearOptionRIRouterCluster();
        pClient->ClearSessionOnClosed();
        pClient->ClearLogoutOnClose();
        pClient->ResetConnectedLinkState();
        pClient->SetSecureSession(0);
    }
    if (pTrans) {
        CTAOriginJob::OnJobExecuteOnPushing(pTrans, nullptr);
        return;
    }
    SignalJobSuccessCompleted("%s", "");
}

// ---------------------------------------------------------------------------------------------------------------
// Raw requests

IMPLEMENT_RTCLASS(CTAJob_RAW, CTABinaryJob)

CTAJob_RAW::CTAJob_RAW()
{
    Log(LOG_LV_DEBUG, "CTAJob_RAW()");
    m_bComposite = true;
    m_bCompress = false;
    m_bNoEncrypt = true;
}

CTAJob_RAW::~CTAJob_RAW()
{
    Log(LOG_LV_DEBUG, "~CTAJob_RAW()");
}

void CTAJob_RAW::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "CmdNo") == 0)
        m_wCmdNo = static_cast<uint16_t>(va_arg(args, int));
    else if (strcmp(lpszName, "FragList") == 0)
        m_bFragList = va_arg(args, int) != 0;
    else
        CTABinaryJob::_set(lpszKey, args);
}

void CTAJob_RAW::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "CmdNo") == 0) {
        *va_arg(args, int*) = m_wCmdNo;
    } else if (strcmp(lpszName, "FragCount") == 0) {
        *va_arg(args, int*) = static_cast<int>(m_FragSizes.size());
    } else if (strcmp(lpszName, "FragDataLen") == 0) {
        const int nIndex = va_arg(args, int);
        int* pSize = va_arg(args, int*);
        if (m_bFragList && nIndex >= 0 && static_cast<size_t>(nIndex) < m_FragSizes.size() && pSize)
            *pSize = static_cast<int>(m_FragSizes[static_cast<size_t>(nIndex)]);
    } else {
        CTABinaryJob::_get(lpszKey, args);
    }
}

void CTAJob_RAW::OnJobStart(bool)
{
    Log(LOG_LV_DEBUG, "ProtolNO = %u", static_cast<unsigned>(m_wCmdNo));
    auto* pPeer = dynamic_cast<CTAPeer*>(m_pOwnerPeer);
    // Options longer than the header's one-byte length, or a body that does not fit the request, are refused
    // before anything is sent.
    tagSKEPTRANSACTION* pTrans =
        pPeer && m_nOption <= kMaxOptions
            ? pPeer->DbgAllocTATransaction(0, m_wCmdNo, SPREADBUF_HUGE, static_cast<unsigned char>(m_nOption), 0,
                                           __FILE__, __LINE__)
            : nullptr;
    unsigned char* lpOptions = nullptr;
    unsigned char* lpBody = nullptr;
    unsigned int nOptions = 0, nRoom = 0;
    if (!pTrans || !pPeer->TransactionReqInfo(pTrans->m_pReqMsg, lpOptions, nOptions, lpBody, nRoom) ||
        m_nBody > nRoom || (m_nOption && !lpOptions)) {
        if (pTrans)
            pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
        SignalJobAbortOnAppError(TAJOB_ERR_NO_TRANSACTION, "%s", kNoTransaction);
        return;
    }
    if (m_nOption)
        memcpy(lpOptions, m_pOption, m_nOption);
    Log(LOG_LV_DEBUG, "write option len = %u", m_nOption);
    if (m_nBody)
        memcpy(lpBody, m_pBody, m_nBody);
    pTrans->m_pReqMsg->m_dwPacker = m_nBody;
    SendTransactionByPeer(pTrans, pPeer);
}

void CTAJob_RAW::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    CTABinaryJob::OnJobTransactionProcess(pPeer, pTrans);
    if (IsFinished() || !pPeer)
        return;
    for (tagSKEPMSG* pMsg = m_pMsgChain; pMsg; pMsg = pMsg->m_pNext) {
        unsigned char* lpOptions = nullptr;
        unsigned char* lpBody = nullptr;
        unsigned int nOptions = 0, nRaw = 0;
        if (!pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nRaw))
            continue;
        const size_t nAt = static_cast<size_t>(lpBody - pMsg->m_pBuf);
        if (nAt > pMsg->m_nBufSize || nRaw > pMsg->m_nBufSize - nAt)
            nRaw = 0; // the base has refused such an answer already; nothing is read past the buffer
        m_nFragNo = static_cast<int>(pMsg->m_dwLevel);
        Log(LOG_LV_DEBUG, "\tCTAJob_RAW<0x%p>:\tRecv Fragment=%d, Data Size=%u", static_cast<void*>(this), m_nFragNo,
            nRaw);
        if (m_bFragList)
            m_FragSizes.push_back(nRaw);
        if (!m_bOptionsKept && lpOptions && nOptions) {
            m_AnswerOptions.assign(lpOptions, lpOptions + nOptions);
            m_bOptionsKept = true;
        }
        // The body stays NUL-terminated behind its length, as the first answer's was.
        if (!m_Answer.empty())
            m_Answer.pop_back();
        if (nRaw)
            m_Answer.insert(m_Answer.end(), lpBody, lpBody + nRaw);
        m_Answer.push_back(0);
        m_pBody = m_Answer.data();
        m_nBody = static_cast<unsigned>(m_Answer.size() - 1);
        m_pOption = m_bOptionsKept ? m_AnswerOptions.data() : nullptr;
        m_nOption = m_bOptionsKept ? static_cast<unsigned>(m_AnswerOptions.size()) : 0;
        CallJobNotify();
    }
    RemovePumpedMsg();
}
