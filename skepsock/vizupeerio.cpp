// The peer's traffic: requests queued (urgent first) and written one at a time within the outstanding limit,
// incoming bytes cut into frames by the layer above and matched to waiting requests, unmatched frames handed to
// the peer, cancels and time-outs. Each transaction reaches its caller exactly once per queueing.

#include "skepsock/vizupeer.h"

#include "clibmiscadv/sockadv.h"
#include "skepsock/vizumodel.h"

#include <algorithm>
#include <cstring>

namespace {

// Moves a connected peer's transactions from m_sendList through m_pSending to m_waitList, and on
// to m_completed for delivery by the routine threads. SocketTrySendRecv drives this: it keeps one
// read posted on m_pReceiving and one write at a time, and the two socket handlers call it again
// while the link is up. PumpFrames cuts the received bytes into frames and attaches them to the
// transactions that the layer above matches. A transaction held in two places needs two
// references. The lists are guarded by m_lock, which nested calls take again on the same thread,
// so it must be recursive.
constexpr DWORD kNoFrame = 0xFFFFFFFF;

// Covers the two states in which an entry can stay in m_waitList after its caller was told. The
// late answer must then be swallowed, and a second cancel or time-out must not complete the entry
// again.
bool IsFinished(const tagSKEPTRANSACTION* pTrans)
{
    return pTrans->m_eFuncState == SKEPFS_CANCELLED || pTrans->m_eFuncState == SKEPFS_TIMEDOUT;
}

// A limit of 0 or less means no limit. With a limit of 4096 and every write taken in full, a
// 10000-byte message goes out as 4096, 4096 and 1808 bytes.
DWORD Chunk(DWORD cbWanted, int32_t nMaxChunk)
{
    return nMaxChunk > 0 ? std::min(cbWanted, DWORD(nMaxChunk)) : cbWanted;
}

} // namespace

BOOL CVizuPeer::PackTransaction(tagSKEPTRANSACTION*, tagSKEPMSG*)
{
    return FALSE;
}

// PumpFrames treats 0 as an invalid stream, so without an override the first bytes received end
// the link with code 12.
DWORD CVizuPeer::OnTransactionSeparate(DWORD, const BYTE*, DWORD)
{
    return 0;
}

BOOL CVizuPeer::OnTransactionMatchAndPump(tagSKEPTRANSACTION*, tagSKEPTRANSACTION**, WORD*, DWORD*, DWORD*)
{
    return FALSE;
}

void CVizuPeer::Signal()
{
    m_pModel->SignalAllTransactionToProcess(this);
}

void CVizuPeer::ReleaseTrans(tagSKEPTRANSACTION* pTrans)
{
    m_pModel->DbgReleaseVizuOvl(pTrans, __FILE__, __LINE__);
}

// The list takes over one reference. A caller that also leaves the transaction in m_waitList must
// add a reference first.
void CVizuPeer::CompleteLocked(tagSKEPTRANSACTION* pTrans)
{
    m_completed.push_back(pTrans);
    ++m_nPendingDeliveries;
}

void CVizuPeer::SetTransactionFinAndSignal(tagSKEPTRANSACTION* pTrans, enumSKEPFUNCSTATE eState,
                                          enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText)
{
    // The state must be set before the transaction enters m_completed, because a routine thread
    // may take it from there as soon as the lock is free.
    CVizuCliModel::SetTransactionState(pTrans, eState, eKind, nCode, lpszText);
    {
        CAutoLock lock(&m_lock);
        CompleteLocked(pTrans);
    }
    Signal();
}

// FALSE does not hand the transaction back: failures also go through the completion list, so the
// caller's reference is gone either way.
BOOL CVizuPeer::PackSendAndReleaseTransaction(tagSKEPTRANSACTION* pTrans, CVizuCaller* pCaller)
{
    // A stale m_bComplete would let PumpMsgFromTransaction detach the request before it has been
    // written.
    if (tagSKEPMSG* pMsg = pTrans->m_pReqMsg) {
        pMsg->m_tStart = 0;
        pMsg->m_cbDone = pMsg->m_cbReady = 0;
        pMsg->m_bComplete = 0;
        pMsg->m_tComplete = 0;
        pMsg->m_bLayerFlags = 0;
    }
    CAutoLock lock(&m_lock);
    m_pModel->OnTransactionInqueue(pTrans, this, pCaller);
    if (!pTrans->m_pReqMsg || !PackTransaction(pTrans, pTrans->m_pReqMsg)) {
        SetTransactionFinAndSignal(pTrans, SKEPFS_FAILED, SKEPEK_TRANSPORT, 14, nullptr);
        return FALSE;
    }
    // The transaction was entered with OnTransactionInqueue above; true keeps the next step from
    // entering it a second time.
    return SendAndReleaseTransaction(pTrans, pCaller, true);
}

BOOL CVizuPeer::SendAndReleaseTransaction(tagSKEPTRANSACTION* pTrans, CVizuCaller* pCaller, bool bQueued)
{
    pTrans->m_eIoEvent = VIZU_EVT_SENDING;
    CAutoLock lock(&m_lock);
    if (!bQueued)
        m_pModel->OnTransactionInqueue(pTrans, this, pCaller);
    tagSKEPMSG* pMsg = pTrans->m_pReqMsg;
    if (!pMsg || (pMsg->m_pBuf && pMsg->m_cbData > 0 && !m_pModel->ShortenMsg(pMsg, pMsg->m_cbData))) {
        SetTransactionFinAndSignal(pTrans, SKEPFS_FAILED, SKEPEK_TRANSPORT, 22, nullptr);
        return FALSE;
    }
    if (m_eState.load() != SKEPPS_CONNECTED || m_hSocket == -1) {
        SetTransactionFinAndSignal(pTrans, SKEPFS_FAILED, SKEPEK_TRANSPORT, 13, nullptr);
        return FALSE;
    }
    const bool bUrgent = (pTrans->m_wFlags & SKEPTF_URGENT) != 0;
    if (bUrgent) {
        // Urgent entries go behind earlier urgent ones and ahead of the first normal one: U1 U2 N1
        // plus U3 becomes U1 U2 U3 N1. MayStartNext and HaveHighPriority rely on this order when
        // they look at the front entry alone.
        auto it = std::find_if(m_sendList.begin(), m_sendList.end(),
                               [](const tagSKEPTRANSACTION* p) { return !(p->m_wFlags & SKEPTF_URGENT); });
        m_sendList.insert(it, pTrans);
    } else {
        m_sendList.push_back(pTrans);
    }
    // While a write is in progress nothing is started here; SocketSendHandler moves on to the next
    // entry when that write is done.
    if (!m_pSending && MayStartNext())
        SocketTrySendRecv(false, false);
    return TRUE;
}

// The limit counts requests waiting for an answer. With a limit of 2 and two waiting, a normal
// request is held back until one leaves m_waitList, while an urgent one at the front goes out
// regardless.
bool CVizuPeer::MayStartNext() const
{
    if (m_sendList.empty())
        return false;
    const int nLimit = m_pModel->m_nOutstandingLimit;
    if (nLimit <= 0)
        return true;
    return (m_sendList.front()->m_wFlags & SKEPTF_URGENT) || m_waitList.size() < size_t(nLimit);
}

bool CVizuPeer::HaveHighPriority()
{
    CAutoLock lock(&m_lock);
    return !m_sendList.empty() && (m_sendList.front()->m_wFlags & SKEPTF_URGENT);
}

// Returns the frame length even when not all its bytes are here, and makes room for it first. With
// a 4096-byte buffer holding 300 bytes, a frame of 1000 just returns 1000, while one of 6000
// enlarges the buffer before 6000 is returned. A length over the largest buffer gives kNoFrame.
DWORD CVizuPeer::TrySeparateTransactionOrExpand(tagSKEPMSG* pMsg)
{
    const DWORD cbFrame = OnTransactionSeparate(pMsg->m_nBufSize, pMsg->m_pBuf, pMsg->m_cbReady);
    if (cbFrame >= pMsg->m_nBufSize) {
        // A frame no buffer class can hold is refused before anything is allocated for it.
        if (cbFrame > m_pModel->GetRSManager()->GetSpreadBufMax() ||
            !m_pModel->EnlargeMsg(pMsg, cbFrame, pMsg->m_cbDone))
            return kNoFrame;
    }
    return cbFrame;
}

bool CVizuPeer::StartRead()
{
    tagSKEPMSG* pMsg = m_pReceiving->m_pAnsMsg;
    m_pReceiving->m_eIoEvent = VIZU_EVT_RECEIVING;
    // Reading continues behind the bytes already held, so a partial frame is completed in place.
    m_pReceiving->m_IoBuf.buf = reinterpret_cast<char*>(pMsg->m_pBuf + pMsg->m_cbDone);
    m_pReceiving->m_IoBuf.len = Chunk(pMsg->m_nBufSize - pMsg->m_cbDone, m_PeerOpt.m_nMaxRecvChunk);
    m_pReceiving->m_cbPosted = m_pReceiving->m_IoBuf.len;
    // Registered before the call, since the completion can arrive on another thread at once. An
    // error other than pending means no event will follow, so the registration is undone and the
    // link ended.
    m_pModel->RegisterPendingOvl(this, m_pReceiving);
    DWORD nError = 0;
    if (!SocketRecvEx(m_hSocket, &m_pReceiving->m_IoBuf, &m_pReceiving->m_Overlapped, &nError) &&
        nError != IOCP_ERR_PENDING) {
        m_pModel->UnRegisterAbortPendingOvl(m_pReceiving);
        SocketExceptionLocked(SKEPEK_SYSTEM, nError, nullptr);
        return false;
    }
    return true;
}

bool CVizuPeer::StartWrite()
{
    tagSKEPMSG* pMsg = m_pSending->m_pReqMsg;
    m_pSending->m_eIoEvent = VIZU_EVT_SENDING;
    m_pSending->m_IoBuf.buf = reinterpret_cast<char*>(pMsg->m_pBuf + pMsg->m_cbDone);
    m_pSending->m_IoBuf.len = Chunk(pMsg->m_cbReady - pMsg->m_cbDone, m_PeerOpt.m_nMaxSendChunk);
    m_pSending->m_cbPosted = m_pSending->m_IoBuf.len;
    m_pModel->RegisterPendingOvl(this, m_pSending);
    DWORD nError = 0;
    if (!SocketSendEx(m_hSocket, &m_pSending->m_IoBuf, &m_pSending->m_Overlapped, &nError) &&
        nError != IOCP_ERR_PENDING) {
        m_pModel->UnRegisterAbortPendingOvl(m_pSending);
        SocketExceptionLocked(SKEPEK_SYSTEM, nError, nullptr);
        return false;
    }
    return true;
}

// Takes every whole frame out of the receive buffer; false when the link ended.
bool CVizuPeer::PumpFrames()
{
    tagSKEPMSG* pBuf = m_pReceiving->m_pAnsMsg;
    // Here m_cbDone is the number of bytes held and m_cbReady the number offered for framing; both
    // drop by the same amount as frames leave.
    pBuf->m_cbReady = pBuf->m_cbDone;
    bool bTaken = false;
    // With 250 bytes held and frames of 100, 100 and 80, two rounds leave 150 and then 50 bytes.
    // The third frame needs 80, so the loop stops and the 50 bytes wait for the next read.
    while (pBuf->m_cbReady > 0) {
        const DWORD cbFrame = TrySeparateTransactionOrExpand(pBuf);
        if (cbFrame == 0 || cbFrame == kNoFrame) {
            SocketExceptionLocked(SKEPEK_TRANSPORT, 12, nullptr);
            return false;
        }
        if (pBuf->m_cbReady < cbFrame)
            break;
        tagSKEPTRANSACTION* pMatched = nullptr;
        WORD wReqNo = 0;
        DWORD eMsgType = 0, nLevel = 100;
        // The hook may have set a match and still fail, so its reference is released before the
        // link ends.
        if (!OnTransactionMatchAndPump(m_pReceiving, &pMatched, &wReqNo, &eMsgType, &nLevel)) {
            if (pMatched)
                ReleaseTrans(pMatched);
            SocketExceptionLocked(SKEPEK_TRANSPORT, 12, nullptr);
            return false;
        }
        tagSKEPTRANSACTION* pTarget = nullptr;
        if (pMatched && IsFinished(pMatched)) {
            // Its caller has heard of it already: the frame is consumed here and goes nowhere.
            ReleaseTrans(pMatched);
        } else if (pMatched) {
            // An intermediate answer is accepted only for a composite transaction, which is queued
            // again because more answers are to follow. For others it ends the link with code 1.
            if (nLevel <= 99) {
                if (!(pMatched->m_wFlags & SKEPTF_COMPOSITE)) {
                    ReleaseTrans(pMatched);
                    SocketExceptionLocked(SKEPEK_TRANSPORT, 1, nullptr);
                    return false;
                }
                m_pModel->OnTransactionRequeue(pMatched);
            }
            pTarget = pMatched;
        } else {
            // A frame that answers no request travels in a new push transaction, queued with no
            // caller.
            pTarget = m_pModel->DbgAllocTransaction(m_dwPeerId, SKEPTT_PUSH, 0, __FILE__, __LINE__);
            if (!pTarget) {
                SocketExceptionLocked(SKEPEK_TRANSPORT, 22, nullptr);
                return false;
            }
            m_pModel->OnTransactionInqueue(pTarget, this, nullptr);
        }
        if (pTarget) {
            tagSKEPMSG* pMsg = pTarget->m_pAnsMsg;
            // A completed message may not have been fetched yet, so a further answer gets a
            // message of its own, joined to the chain, instead of overwriting it.
            if (!pMsg || pMsg->m_bComplete) {
                pMsg = m_pModel->AllocMsg(SPBUFT_NULL);
                if (pMsg) {
                    pMsg->m_dwLevel = 100;
                    CVizuCliModel::JoinMsgLink(pTarget->m_pAnsMsg, pMsg);
                }
            }
            if (!pMsg || (pMsg->m_nBufSize < cbFrame && !m_pModel->ResizeMsgBufEx(pMsg, cbFrame, 0))) {
                CVizuCliModel::SetTransactionState(pTarget, SKEPFS_FAILED, SKEPEK_TRANSPORT, 22, nullptr);
                CompleteLocked(pTarget);
                SocketExceptionLocked(SKEPEK_TRANSPORT, 22, nullptr);
                return false;
            }
            std::memcpy(pMsg->m_pBuf, pBuf->m_pBuf, cbFrame);
            pMsg->m_cbData = pMsg->m_cbReady = pMsg->m_cbDone = cbFrame;
            pMsg->m_wReqNo = wReqNo;
            pMsg->m_eMsgType = eMsgType;
            pMsg->m_dwLevel = nLevel;
            pMsg->m_tStart = pMsg->m_tComplete = m_pModel->NowMilliseconds();
            pMsg->m_bComplete = 1;
        }
        // The rest moves to the front, because framing reads from the start of the buffer. The
        // ranges may overlap, hence memmove.
        std::memmove(pBuf->m_pBuf, pBuf->m_pBuf + cbFrame, pBuf->m_cbDone - cbFrame);
        pBuf->m_cbDone -= cbFrame;
        pBuf->m_cbReady -= cbFrame;
        if (pTarget) {
            CompleteLocked(pTarget);
            Signal();
        }
        bTaken = true;
    }
    // Gives back room once frames were taken, but keeps the unread bytes and asks for no less than
    // 1 byte when none are left.
    if (bTaken && !m_pModel->ShortenMsg(pBuf, std::max<DWORD>(pBuf->m_cbDone, 1))) {
        SocketExceptionLocked(SKEPEK_TRANSPORT, 22, nullptr);
        return false;
    }
    return true;
}

// The flags name the event that just ended. Without bFromRecv an existing m_pReceiving means a
// read is still posted, and without bFromSend an existing m_pSending means a write is, so neither
// is started twice. False means the link is down or has just ended.
bool CVizuPeer::SocketTrySendRecv(bool bFromSend, bool bFromRecv)
{
    if (m_hSocket == -1 || m_eState.load() != SKEPPS_CONNECTED)
        return false;
    if (!m_pReceiving || bFromRecv) {
        if (m_pReceiving && !PumpFrames())
            return false;
        if (!m_pReceiving) {
            m_pReceiving = m_pModel->DbgAllocTransaction(m_dwPeerId, SKEPTT_RECEIVE, 0, __FILE__, __LINE__);
            if (!m_pReceiving) {
                SocketExceptionLocked(SKEPEK_TRANSPORT, 22, nullptr);
                return false;
            }
        }
        tagSKEPMSG* pBuf = m_pReceiving->m_pAnsMsg;
        // The buffer must have room for the rest of a partial frame. A full buffer would make a
        // read of length zero, and SocketRecvHandler takes zero bytes for a closed peer.
        if (pBuf->m_cbDone > 0) {
            const DWORD cbFrame = TrySeparateTransactionOrExpand(pBuf);
            if (cbFrame == 0 || cbFrame == kNoFrame || pBuf->m_nBufSize < cbFrame ||
                pBuf->m_cbDone >= pBuf->m_nBufSize) {
                SocketExceptionLocked(SKEPEK_TRANSPORT, 12, nullptr);
                return false;
            }
        }
        if (!StartRead())
            return false;
    }
    if (m_pSending && !bFromSend)
        return true;
    if (!m_pSending) {
        if (!MayStartNext())
            return true;
        // The list's reference passes to m_pSending. From here on CancelPendingTransaction and the
        // time-out timer no longer find the transaction until it reaches m_waitList.
        m_pSending = m_sendList.front();
        m_sendList.pop_front();
        tagSKEPMSG* pMsg = m_pSending->m_pReqMsg;
        pMsg->m_tStart = m_pModel->NowMilliseconds();
        pMsg->m_cbDone = 0;
        pMsg->m_cbReady = pMsg->m_cbData;
    }
    tagSKEPMSG* pMsg = m_pSending->m_pReqMsg;
    if (pMsg->m_cbDone < pMsg->m_cbReady)
        return StartWrite();
    return true;
}

void CVizuPeer::SocketSendHandler(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError)
{
    // An event for a transaction that is no longer the current write is ignored.
    if (pTrans != m_pSending)
        return;
    if (!bSuccess) {
        SocketExceptionLocked(SKEPEK_SYSTEM, nError ? nError : SKEP_ERR_PEERCLOSED, nullptr);
        return;
    }
    tagSKEPMSG* pMsg = pTrans->m_pReqMsg;
    pMsg->m_cbDone += nBytes;
    if (nBytes > 0)
        m_tLastActivity = m_tLastSend = m_pModel->NowMilliseconds();
    if (pMsg->m_cbDone >= pMsg->m_cbData && pMsg->m_cbReady == pMsg->m_cbData) {
        pMsg->m_bComplete = 1;
        pMsg->m_tComplete = m_pModel->NowMilliseconds();
        m_pSending = nullptr;
        const WORD wFlags = pTrans->m_wFlags;
        // The final answer came while the request was still being written. The answer carried its
        // own reference to the caller, so the one held for sending is dropped and nothing waits.
        if (pTrans->m_bAnsweredEarly) {
            ReleaseTrans(pTrans);
        } else if (pTrans->m_eType == SKEPTT_TUNNELOUT) {
            m_pModel->OnTransactionDequeue(pTrans);
        } else if (wFlags & SKEPTF_COMPOSITE) {
            // A composite transaction is reported to its caller once written and, unless one-way,
            // also waits for answers. It then sits in both lists, hence the extra reference.
            if (!(wFlags & SKEPTF_ONEWAY) && !pTrans->m_bWaiting) {
                m_pModel->DbgAddRefVizuOvl(pTrans, __FILE__, __LINE__);
                pTrans->m_bWaiting = 1;
                m_waitList.push_back(pTrans);
                m_pModel->OnTransactionRequeue(pTrans);
            }
            CompleteLocked(pTrans);
            Signal();
        } else if (wFlags & SKEPTF_ONEWAY) {
            m_pModel->OnTransactionDequeue(pTrans);
        } else {
            // The reference held for sending moves to m_waitList; the caller hears nothing until
            // an answer, a cancel or a time-out.
            pTrans->m_bWaiting = 1;
            m_waitList.push_back(pTrans);
        }
    }
    SocketTrySendRecv(true, false);
}

void CVizuPeer::SocketRecvHandler(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError)
{
    if (pTrans != m_pReceiving)
        return;
    if (!bSuccess || nBytes == 0) {
        SocketExceptionLocked(SKEPEK_SYSTEM, bSuccess || nError == IOCP_ERR_CLOSED ? SKEP_ERR_PEERCLOSED : nError,
                              nullptr);
        return;
    }
    pTrans->m_pAnsMsg->m_cbDone += nBytes;
    m_tLastActivity = m_tLastRecv = m_pModel->NowMilliseconds();
    // This pumps the frames and posts the next read. Answers matched on the way can free places
    // under the outstanding limit, so a held-back request may start in the same call.
    if (!SocketTrySendRecv(false, true))
        return;
    if (!m_pSending && m_pModel->m_nOutstandingLimit > 0 && MayStartNext())
        SocketTrySendRecv(false, false);
}

// Gives the caller one reference in every match. A final match takes the one m_waitList held; an
// intermediate match, or a request still being written, gets a new one. For the latter
// m_bAnsweredEarly tells SocketSendHandler not to put it on the wait list.
tagSKEPTRANSACTION* CVizuPeer::MatchAndPumpTransactionReq(DWORD dwTransId, bool bFinal)
{
    CAutoLock lock(&m_lock);
    if (m_pSending && m_pSending->m_dwTransId == dwTransId) {
        if (bFinal)
            m_pSending->m_bAnsweredEarly = 1;
        m_pModel->DbgAddRefVizuOvl(m_pSending, __FILE__, __LINE__);
        return m_pSending;
    }
    auto it = std::find_if(m_waitList.begin(), m_waitList.end(),
                           [dwTransId](const tagSKEPTRANSACTION* p) { return p->m_dwTransId == dwTransId; });
    if (it == m_waitList.end())
        return nullptr;
    tagSKEPTRANSACTION* pTrans = *it;
    if (bFinal) {
        m_waitList.erase(it);
        pTrans->m_bWaiting = 0;
    } else {
        m_pModel->DbgAddRefVizuOvl(pTrans, __FILE__, __LINE__);
    }
    return pTrans;
}

// Detaches the leading run of complete messages and leaves the rest. With A and B complete and C
// not, the caller gets A and B, and C becomes the head of the chain.
tagSKEPMSG* CVizuPeer::PumpMsgFromTransaction(tagSKEPTRANSACTION* pTrans, bool bRequest)
{
    CAutoLock lock(&m_lock);
    tagSKEPMSG*& pChain = bRequest ? pTrans->m_pReqMsg : pTrans->m_pAnsMsg;
    if (!pChain || !pChain->m_bComplete)
        return nullptr;
    tagSKEPMSG* pHead = pChain;
    tagSKEPMSG* pLast = pHead;
    while (pLast->m_pNext && pLast->m_pNext->m_bComplete)
        pLast = pLast->m_pNext;
    pChain = pLast->m_pNext;
    pLast->m_pNext = nullptr;
    return pHead;
}

BOOL CVizuPeer::CancelPendingTransaction(DWORD dwTransId)
{
    CAutoLock lock(&m_lock);
    auto match = [dwTransId](const tagSKEPTRANSACTION* p) { return p->m_dwTransId == dwTransId && !IsFinished(p); };
    auto it = std::find_if(m_sendList.begin(), m_sendList.end(), match);
    if (it != m_sendList.end()) {
        tagSKEPTRANSACTION* pTrans = *it;
        m_sendList.erase(it);
        CVizuCliModel::SetTransactionState(pTrans, SKEPFS_CANCELLED, SKEPEK_TRANSPORT, 19, nullptr);
        CompleteLocked(pTrans);
        Signal();
        return TRUE;
    }
    it = std::find_if(m_waitList.begin(), m_waitList.end(), match);
    if (it == m_waitList.end())
        return FALSE;
    tagSKEPTRANSACTION* pTrans = *it;
    // The entry stays in m_waitList so that its late answer still finds a match and PumpFrames can
    // swallow it rather than treat it as a push. Until then it counts toward the outstanding
    // limit.
    m_pModel->DbgAddRefVizuOvl(pTrans, __FILE__, __LINE__);
    CVizuCliModel::SetTransactionState(pTrans, SKEPFS_CANCELLED, SKEPEK_TRANSPORT, 19, nullptr);
    CompleteLocked(pTrans);
    Signal();
    return TRUE;
}

void CVizuPeer::OnTransactionTimeoutTimer(uint64_t tNow)
{
    // A peer value of 0 turns time-outs off altogether, even for transactions with a limit of
    // their own.
    if (m_PeerOpt.m_nTransactionTimeout == 0)
        return;
    CAutoLock lock(&m_lock);
    auto expired = [&](const tagSKEPTRANSACTION* p) {
        const DWORD nLimit = p->m_dwTimeout ? p->m_dwTimeout : m_PeerOpt.m_nTransactionTimeout;
        // The first comparison keeps the unsigned subtraction from wrapping when the entry is
        // newer than tNow. With a limit of 5000, an entry queued at 10000 is still good at 15000
        // and expires at 15001.
        return !IsFinished(p) && tNow > p->m_tInQueue && tNow - p->m_tInQueue > nLimit;
    };
    bool bAny = false;
    for (auto it = m_sendList.begin(); it != m_sendList.end();) {
        if (!expired(*it)) {
            ++it;
            continue;
        }
        tagSKEPTRANSACTION* pTrans = *it;
        it = m_sendList.erase(it);
        CVizuCliModel::SetTransactionState(pTrans, SKEPFS_TIMEDOUT, SKEPEK_TRANSPORT, 20, nullptr);
        CompleteLocked(pTrans);
        bAny = true;
    }
    for (tagSKEPTRANSACTION* pTrans : m_waitList) {
        if (!expired(pTrans))
            continue;
        // As with a cancel, the entry remains in m_waitList for its late answer, so delivery needs
        // a second reference.
        m_pModel->DbgAddRefVizuOvl(pTrans, __FILE__, __LINE__);
        CVizuCliModel::SetTransactionState(pTrans, SKEPFS_TIMEDOUT, SKEPEK_TRANSPORT, 20, nullptr);
        CompleteLocked(pTrans);
        bAny = true;
    }
    if (bAny)
        Signal();
}

void CVizuPeer::OnHeartBeatTimer()
{
    // The reference taken under the lock keeps the owner alive through the call, which runs
    // without the peer's lock.
    CVizuClient* pOwner = nullptr;
    {
        CAutoLock lock(&m_lock);
        pOwner = m_pOwner;
        if (pOwner)
            pOwner->DbgQueryClientInstance(__FILE__, __LINE__);
    }
    if (pOwner) {
        pOwner->OnHeartBeatTimer();
        pOwner->DbgReleaseClientInstance(__FILE__, __LINE__);
    }
}
