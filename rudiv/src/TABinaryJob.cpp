/*
 * Gathers a job's binary answer messages into one chain, shows the first as the job's options and
 * body, and marks the job complete at the final part. OnJobAfterStart clears the request's
 * pointers; OnJobTransactionProcess may then run several times, each time adding messages and
 * continuing behind m_pLastChecked. The chain goes back to m_pModel through RemovePumpedMsg, at
 * the latest in the destructor.
 */
#include "rudiv/src/TABinaryJob.h"

#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAFamily.h"
#include "rudiv/src/TAPeer.h"
#include "skepsock/vizumodel.h"

#include <cstring>

using tajobtext::kUnpackError;

IMPLEMENT_RTCLASS_ABSTRACT(CTABinaryJob, CTAOriginJob)

CTABinaryJob::~CTABinaryJob()
{
    RemovePumpedMsg();
}

void CTABinaryJob::RemovePumpedMsg()
{
    if (m_pMsgChain && m_pModel)
        m_pModel->FreeMsgLink(m_pMsgChain);
    // The other two pointers refer into the chain, so all three are cleared together, and a second
    // call finds nothing to free.
    m_pMsgChain = m_pFirstMsg = m_pLastChecked = nullptr;
}

void CTABinaryJob::_set(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "JobNotify") == 0) {
        auto pfn = va_arg(args, void (*)(kiv::rudiv::IJob*, void*));
        void* pParam = va_arg(args, void*);
        // Both arguments are read before the test; a null function leaves the place free for a
        // later setting.
        if (!m_pfnNotify) {
            m_pfnNotify = pfn;
            m_pNotifyParam = pParam;
        }
        return;
    }
    CTAOriginJob::_set(lpszKey, args);
}

void CTABinaryJob::_get(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "LastCmdNo") == 0) {
        *va_arg(args, unsigned short*) = m_wLastCmdNo;
        return;
    }
    CTAOriginJob::_get(lpszKey, args);
}

void CTABinaryJob::CallJobNotify()
{
    if (m_pfnNotify)
        m_pfnNotify(ToIJob(), m_pNotifyParam);
}

void CTABinaryJob::OnJobAfterStart()
{
    // The request has been built from them; until an answer comes the job shows nothing.
    m_pOption = m_pBody = nullptr;
    m_nOption = m_nBody = 0;
}

// Requests carry passwords and tokens (logins, password changes, named calls): only their sizes reach the log.
void CTABinaryJob::LogRequestData()
{
    const char* lpszClass = GetClassName();
    Log(LOG_LV_DEBUG, "Job %s, Option len=%u", lpszClass, m_nOption);
    Log(LOG_LV_DEBUG, "Job %s, Data len=%u", lpszClass, m_nBody);
}

bool CTABinaryJob::ShowFirstAnswer(CTAPeer* pPeer, tagSKEPMSG* pMsg)
{
    unsigned int nOptions = 0, nRaw = 0;
    unsigned char* lpOptions = nullptr;
    unsigned char* lpBody = nullptr;
    if (!pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nRaw))
        return false;
    size_t nAt = static_cast<size_t>(lpBody - pMsg->m_pBuf);
    // A raw length beyond the buffer is not believed; the terminator needs one byte of room behind the body.
    if (nAt + nRaw > pMsg->m_nBufSize)
        return false;
    // With a 100-byte buffer, a body at offset 40 and 60 raw bytes pass the test above, but the
    // terminator needs a 101st byte. Offsets are kept because enlarging may replace m_pBuf, and
    // the pointers are rebuilt from them.
    if (nAt + nRaw + 1 > pMsg->m_nBufSize) {
        const size_t nOptionsAt = lpOptions ? static_cast<size_t>(lpOptions - pMsg->m_pBuf) : 0;
        if (!m_pModel->EnlargeMsg(pMsg, static_cast<DWORD>(nAt + nRaw + 1), static_cast<DWORD>(nAt + nRaw)))
            return false;
        lpBody = pMsg->m_pBuf + nAt;
        if (lpOptions)
            lpOptions = pMsg->m_pBuf + nOptionsAt;
    }
    lpBody[nRaw] = 0;
    m_pFirstMsg = pMsg;
    m_pOption = lpOptions;
    m_nOption = lpOptions ? nOptions : 0;
    m_pBody = lpBody;
    m_nBody = nRaw;
    return true;
}

void CTABinaryJob::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!CheckAnswerOrAbort(pTrans, pPeer, nullptr))
        return;
    if (pPeer && pTrans)
        m_pModel->JoinMsgLink(m_pMsgChain, pPeer->PumpMsgFromTransaction(pTrans, false));
    // Suppose one call checked A and B, both below level 100. When the next call adds C at level
    // 100, the walk starts behind B, checks only C and completes. Messages behind a final part are
    // not looked at.
    for (tagSKEPMSG* pMsg = m_pLastChecked ? m_pLastChecked->m_pNext : m_pMsgChain; pMsg; pMsg = pMsg->m_pNext) {
        if (!CheckAnswerOrAbort(pTrans, pPeer, pMsg))
            return;
        if (!m_pFirstMsg && !ShowFirstAnswer(pPeer, pMsg)) {
            SignalJobAbortOnAppError(TAJOB_ERR_UNPACK, "%s", kUnpackError);
            return;
        }
        m_pLastChecked = pMsg;
        if (pMsg->m_dwLevel >= 100) {
            m_bCompleteWhenProcessed = true;
            m_wLastCmdNo = pMsg->m_wReqNo;
            return;
        }
    }
}
