/*
 * Carries framed request and answer messages over one server connection, turning each body into
 * its wire form and back. The family decides the header layout, while this code compresses and
 * then encrypts on the way out, and decrypts and then inflates on the way in. Received frames are
 * matched to waiting requests by transaction id, and pushes and link events become jobs on the
 * owning client, as long as this is still that client's current peer. The heartbeat timer starts
 * keep-alive jobs and closes a connection that has been silent too long. Keys, timestamps and the
 * waiting list are used under the peer's lock.
 */
#include "rudiv/src/TAPeer.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAJob.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace {

// These codes travel in the message header, and packing and unpacking switch on the same values,
// so renumbering them would break the exchange with the servers.
constexpr unsigned char kEncryptNone = 0;
constexpr unsigned char kEncryptSession = 1;
constexpr unsigned char kEncryptBlowfish = 2;
constexpr unsigned char kEncryptDes3 = 3;
// Bits of a transaction's m_wFlags: the first forces compression whatever the peer's mode, the
// second drops the encryption chosen at allocation.
constexpr WORD kFlagCompress = 4;
constexpr WORD kFlagNoEncrypt = 8;
constexpr unsigned int kHttpInnerHead = 20;

// "杀僵尸" in GBK: a silent connection is killed.
constexpr char kZombie[] = "\xC9\xB1\xBD\xA9\xCA\xAC: 0x%p,%u,%u";

// Integer division after adding nUnit - 1 gives the next multiple: 13 with unit 8 is 20 / 8 * 8 =
// 16, while 16 stays 16. nUnit must not be zero.
unsigned int RoundUp(unsigned int nLength, unsigned int nUnit)
{
    return (nLength + nUnit - 1) / nUnit * nUnit;
}

} // namespace

IMPLEMENT_RTCLASS_ABSTRACT(CTAPeer, CRTObject)

CTAPeer::CTAPeer(CRIZaduze* pEngine) : CVizuPeer(pEngine), m_pEngine(pEngine)
{
}

// Without a client the family, type mark and routing key keep their earlier values, but the
// Blowfish key is set either way. The client's values are copied, so a later change on the client
// does not show here.
void CTAPeer::DelayConstruct(CRIZaduze* pEngine, CTAClient* pClient)
{
    m_pEngine = pEngine;
    if (pClient) {
        m_nFamily = static_cast<int32_t>(pClient->m_nFamily);
        m_cTypeMark = pClient->m_cTypeMark;
        m_dwRoutingKey.store(pClient->m_dwRoutingKey.load());
        m_dwCallerValue = pClient->m_dwClientNumber;
    }
    // The servers speak this key; it is a setting shared with the trading model.
    SetBlowfishKey(GetTcModelSettings().strBlowfishKey.c_str());
}

LONG CTAPeer::DbgReleasePeerInstance(const char*, int)
{
    // The count is kept in a local because the object may be gone by the return. With an engine
    // the object goes back through the engine's pool, and plain delete is only for a peer without
    // one.
    const LONG nRefs = VizuDropRef(m_nRefs);
    if (nRefs == 0) {
        if (m_pEngine)
            m_pEngine->DeletePoolObject(this);
        else
            delete this;
    }
    return nRefs;
}

// Builds a request that is ready for its body: the buffer is sized and cleared, the counters are
// zeroed and the family writes the header. Null means failure, and a half-built transaction has
// then already been released.
tagSKEPTRANSACTION* CTAPeer::DbgAllocTATransaction(unsigned int nAllocArg, unsigned short wReqNo,
                                                   enumSPREADBUFTYPE eBufType, unsigned char cOptions,
                                                   unsigned char cEncryptWish, const char* lpszFile, int nLine)
{
    tagSKEPTRANSACTION* pTrans = m_pModel->DbgAllocTransaction(m_dwPeerId, SKEPTT_REQUEST, nAllocArg, lpszFile, nLine);
    if (!pTrans)
        return nullptr;
    if (!pTrans->m_pReqMsg || !pTrans->m_pAnsMsg || !m_pModel->ResizeMsgBuf(pTrans->m_pReqMsg, eBufType, 0)) {
        DbgDiscardTATransaction(pTrans, lpszFile, nLine);
        return nullptr;
    }
    pTrans->m_wReqNo = wReqNo;
    unsigned char cEncryption = kEncryptNone;
    // A wish of 1 asks for Blowfish, and 2 or more for the session key with Blowfish as second
    // choice. Each falls back to no encryption when its keys are not set. The code goes into the
    // header, where PackTransaction reads it again.
    if (cEncryptWish == 1)
        cEncryption = m_bBlowfishKeySet ? kEncryptBlowfish : kEncryptNone;
    else if (cEncryptWish >= 2)
        cEncryption = m_bSessionKeySet ? kEncryptSession : m_bBlowfishKeySet ? kEncryptBlowfish : kEncryptNone;
    tagSKEPMSG* pReq = pTrans->m_pReqMsg;
    memset(pReq->m_pBuf, 0, pReq->m_nBufSize);
    pReq->m_wReqNo = wReqNo;
    pReq->m_cbData = 0;
    // This field holds the raw body length that PackTransaction later reads, so whoever fills the
    // body must raise it.
    pReq->m_dwPacker = 0;
    pTrans->m_pAnsMsg->m_cbData = 0;
    if (!CTAFamily::TransactionInit(m_nFamily, pReq, m_cTypeMark, cEncryption, pTrans->m_dwTransId, cOptions,
                                    wReqNo)) {
        DbgDiscardTATransaction(pTrans, lpszFile, nLine);
        return nullptr;
    }
    return pTrans;
}

void CTAPeer::DbgDiscardTATransaction(tagSKEPTRANSACTION* pTrans, const char* lpszFile, int nLine)
{
    if (pTrans)
        m_pModel->DbgReleaseVizuOvl(pTrans, lpszFile, nLine);
}

bool CTAPeer::TransactionReqInfo(tagSKEPMSG* pMsg, unsigned char*& lpOptions, unsigned int& nOptions,
                                 unsigned char*& lpBody, unsigned int& nRoom)
{
    unsigned int nHeader = 0;
    if (!CTAFamily::TransactionReqInfo(m_nFamily, pMsg, nHeader, nOptions, lpBody))
        return false;
    // The buffer is laid out as header, options, body. With a 4096-byte buffer, a 22-byte header
    // and 10 bytes of options, nRoom is 4064. lpOptions is null when there are none.
    lpOptions = nOptions ? pMsg->m_pBuf + nHeader : nullptr;
    nRoom = pMsg->m_nBufSize - nHeader - nOptions;
    return true;
}

// Replaces the body with its zlib form, or the reverse. zlib cannot work in place, so the result
// goes to a pool unit first and is copied back only if it fits in nRoom; on failure the body and
// nResult are untouched.
bool CTAPeer::Transform(bool bCompress, unsigned char* lpBody, unsigned int nLength, unsigned int nRoom,
                        unsigned int& nResult)
{
    IHeapList* pPool = m_pModel->GetRSManager()->GetSpreadBufHeapPool(4);
    unsigned char* lpScratch = pPool ? static_cast<unsigned char*>(pPool->AllocUnit()) : nullptr;
    if (!lpScratch)
        return false;
    // zlib reads nOut as the room available and overwrites it with the bytes produced. A result
    // larger than one pool unit therefore fails instead of overrunning it.
    uLongf nOut = pPool->GetUnitSize();
    const int nStatus = bCompress ? compress(lpScratch, &nOut, lpBody, nLength)
                                  : uncompress(lpScratch, &nOut, lpBody, nLength);
    const bool bFits = nStatus == Z_OK && nOut <= nRoom;
    if (bFits) {
        memcpy(lpBody, lpScratch, nOut);
        nResult = static_cast<unsigned int>(nOut);
    }
    pPool->FreeUnit(lpScratch);
    return bFits;
}

// The session cipher may change the length, so its result replaces nLength. A negative result
// means failure and leaves nLength as it was.
bool CTAPeer::SessionStep(bool bEncrypt, unsigned char* lpBody, unsigned int& nLength, unsigned int nRoom)
{
    if (!m_bSessionKeySet)
        return false;
    const int nResult = bEncrypt ? SessionEncrypt(lpBody, static_cast<int>(nLength), static_cast<int>(nRoom))
                                 : SessionDecrypt(lpBody, static_cast<int>(nLength), static_cast<int>(nRoom));
    if (nResult < 0)
        return false;
    nLength = static_cast<unsigned int>(nResult);
    return true;
}

// Returns the owner with a reference the caller must release, or null if the owner has meanwhile
// taken another peer. The reference is taken under the lock, so the owner cannot be detached and
// freed between reading the pointer and using it.
CTAClient* CTAPeer::QueryOwnerIfCurrent()
{
    CVizuClient* pOwner = nullptr;
    {
        CAutoLock lock(&m_lock);
        pOwner = m_pOwner;
        if (pOwner)
            pOwner->DbgQueryClientInstance(__FILE__, __LINE__);
    }
    auto* pClient = dynamic_cast<CTAClient*>(pOwner);
    CVizuPeer* pCurrent = pClient ? pClient->QueryPeerOfClient(nullptr) : nullptr;
    // Only the pointer value is needed for the comparison, so the reference from the query is
    // given back at once.
    if (pCurrent)
        pCurrent->DbgReleasePeerInstance(__FILE__, __LINE__);
    if (pCurrent == this && pClient)
        return pClient;
    if (pOwner)
        pOwner->DbgReleaseClientInstance(__FILE__, __LINE__);
    return nullptr;
}

// Turns a filled message into its wire form in place. Compression must come first, since encrypted
// bytes hardly compress and the receiver undoes the steps in reverse. A failure after compression
// leaves the body altered, so the same message cannot simply be packed again.
BOOL CTAPeer::PackTransaction(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg)
{
    unsigned char cCompression = 0, cEncryption = 0;
    unsigned int nHeader = 0, nOptions = 0;
    if (!pMsg || !CTAFamily::TransactionPrePack(m_nFamily, pMsg, cCompression, cEncryption, nHeader, nOptions))
        return FALSE;
    const unsigned int nRaw = pMsg->m_dwPacker;
    const unsigned int nCapacity = pMsg->m_nBufSize;
    if (nHeader + nOptions + nRaw > nCapacity || nRaw > 0xFFFF)
        return FALSE;
    const WORD wFlags = pTrans ? pTrans->m_wFlags : 0;
    // Mode 0 never compresses, 1 does so from the minimum length up, and other values always do.
    // The transaction flag can only add compression, while the HTTP rule below overrides both.
    bool bCompress = m_PeerOpt.m_nCompressMode == 0   ? false
                     : m_PeerOpt.m_nCompressMode == 1 ? nRaw >= m_PeerOpt.m_nCompressMin
                                                      : true;
    bCompress = bCompress || (wFlags & kFlagCompress);
    // An HTTP-carried request has no field for a compression code: it is never compressed.
    if (m_nFamily == TAFAMILY_HTTP)
        bCompress = false;
    if (wFlags & kFlagNoEncrypt)
        cEncryption = kEncryptNone;
    CAutoLock lock(&m_lock);
    unsigned char* lpBody = pMsg->m_pBuf + nHeader + nOptions;
    const unsigned int nRoom = nCapacity - nHeader - nOptions;
    unsigned int nSent = nRaw;
    cCompression = 0;
    if (bCompress) {
        if (!Transform(true, lpBody, nRaw, nRoom, nSent))
            return FALSE;
        // This is the code written for a zlib body; UnpackTransaction inflates on any nonzero
        // code.
        cCompression = 3;
    }
    switch (cEncryption) {
    case kEncryptNone:
        break;
    case kEncryptSession:
        if (!SessionStep(true, lpBody, nSent, nRoom))
            return FALSE;
        break;
    case kEncryptBlowfish:
    case kEncryptDes3: {
        const bool bBlowfish = cEncryption == kEncryptBlowfish;
        // Block ciphers need whole blocks. A plain body of 100 bytes becomes 104 for Blowfish or
        // 144 for the 48-byte unit, and nRaw stays 100 so that the pad can be cut off again.
        const unsigned int nPadded = RoundUp(nSent, bBlowfish ? 8 : 48);
        if (nPadded > nRoom || !(bBlowfish ? m_bBlowfishKeySet : m_bDes3KeySet))
            return FALSE;
        // The receiver takes the true length from the raw-length field; the pad is what the buffer holds.
        if (!(bBlowfish ? BlowfishEncrypt(lpBody, static_cast<int>(nPadded))
                        : Des3Encrypt(lpBody, static_cast<int>(nPadded))))
            return FALSE;
        nSent = nPadded;
        break;
    }
    default:
        return FALSE;
    }
    // Both lengths are 16-bit header fields. The sent length is checked again because padding or
    // encryption can push it past 0xFFFF even when the raw length fitted.
    if (nSent > 0xFFFF || !CTAFamily::TransactionPostPack(m_nFamily, pMsg, cCompression, cEncryption,
                                                          static_cast<unsigned short>(nSent),
                                                          static_cast<unsigned short>(nRaw)))
        return FALSE;
    pMsg->m_cbData = nHeader + nOptions + nSent;
    return TRUE;
}

// Restores the plain body in place by undoing PackTransaction in reverse order. An HTTP message
// takes its own path, which only inflates.
BOOL CTAPeer::UnpackTransaction(tagSKEPTRANSACTION*, tagSKEPMSG* pMsg)
{
    unsigned char cCompression = 0, cEncryption = 0;
    unsigned int nHeader = 0, nOptions = 0;
    unsigned short wSent = 0, wRaw = 0;
    if (!pMsg || !CTAFamily::TransactionPreUnpack(m_nFamily, pMsg, cCompression, cEncryption, nHeader, nOptions,
                                                  wSent, wRaw))
        return FALSE;
    if (m_nFamily == TAFAMILY_HTTP)
        return cCompression == 0 || InflateHttpBody(pMsg);
    // The buffer must hold the body at its raw size, which for a compressed message can exceed
    // what arrived. Body pointers are computed only after this step, because enlarging may move
    // the buffer.
    const unsigned int nWanted = nHeader + nOptions + wRaw;
    if (nWanted > pMsg->m_nBufSize && !m_pModel->EnlargeMsg(pMsg, nWanted, pMsg->m_cbData))
        return FALSE;
    CAutoLock lock(&m_lock);
    if (nWanted > pMsg->m_nBufSize)
        return FALSE;
    // An empty body has nothing to decrypt, and zlib would reject it as an incomplete stream, so
    // it skips both steps.
    if (wSent == 0)
        return CTAFamily::TransactionPostUnpack(m_nFamily, pMsg, 0);
    unsigned char* lpBody = pMsg->m_pBuf + nHeader + nOptions;
    const unsigned int nRoom = pMsg->m_nBufSize - nHeader - nOptions;
    unsigned int nBody = wSent;
    switch (cEncryption) {
    case kEncryptNone:
        break;
    case kEncryptSession:
        if (!SessionStep(false, lpBody, nBody, nRoom))
            return FALSE;
        break;
    case kEncryptBlowfish:
        // The sender pads to whole blocks, so any other length means a damaged or foreign frame.
        if (nBody % 8 || !BlowfishDecrypt(lpBody, static_cast<int>(nBody)))
            return FALSE;
        break;
    case kEncryptDes3:
        if (nBody % 48 || !Des3Decrypt(lpBody, static_cast<int>(nBody)))
            return FALSE;
        break;
    default:
        return FALSE; // a code the family does not define
    }
    // For a 100-byte body sent as 104, min(104, 100) gives back 100.
    if (cCompression == 0) {
        // A padded plain body keeps only its raw length.
        return CTAFamily::TransactionPostUnpack(m_nFamily, pMsg, static_cast<unsigned short>(std::min<unsigned>(nBody, wRaw)));
    }
    // Cipher padding after the zlib stream does not matter, because uncompress stops at the end of
    // the stream. The length that counts from here is the one zlib produced.
    unsigned int nPlain = 0;
    if (!Transform(false, lpBody, nBody, nRoom, nPlain) || nPlain > 0xFFFF)
        return FALSE;
    return CTAFamily::TransactionPostUnpack(m_nFamily, pMsg, static_cast<unsigned short>(nPlain));
}

// Inflates what follows the inner header and keeps both headers. The whole content must have
// arrived and be at least as long as the inner header; otherwise it fails without changing the
// message.
bool CTAPeer::InflateHttpBody(tagSKEPMSG* pMsg)
{
    unsigned int nHead = 0, nContent = 0;
    const unsigned int nFilled = std::min<unsigned int>(pMsg->m_cbData, pMsg->m_nBufSize);
    if (!CTAFamily::ParseHttp(pMsg->m_pBuf, nFilled, nHead, nContent) || nContent < kHttpInnerHead ||
        nHead + nContent > nFilled)
        return false;
    // The inner header stays; only what follows it was compressed.
    const unsigned int nAt = nHead + kHttpInnerHead;
    IHeapList* pPool = m_pModel->GetRSManager()->GetSpreadBufHeapPool(4);
    unsigned char* lpScratch = pPool ? static_cast<unsigned char*>(pPool->AllocUnit()) : nullptr;
    if (!lpScratch)
        return false;
    uLongf nOut = pPool->GetUnitSize();
    bool bDone = uncompress(lpScratch, &nOut, pMsg->m_pBuf + nAt, nContent - kHttpInnerHead) == Z_OK &&
                 nAt + nOut <= 0xFFFF;
    // The size is tested again after enlarging, so the copy below relies on the buffer's real size
    // and not on the call's result alone.
    if (bDone && nAt + nOut > pMsg->m_nBufSize)
        bDone = m_pModel->EnlargeMsg(pMsg, static_cast<DWORD>(nAt + nOut), nAt) && nAt + nOut <= pMsg->m_nBufSize;
    if (bDone) {
        memcpy(pMsg->m_pBuf + nAt, lpScratch, nOut);
        // The message now holds the plain body: a second unpack leaves it alone.
        pMsg->m_pBuf[nHead + 2] = 0;
        pMsg->m_cbData = static_cast<DWORD>(nAt + nOut);
    }
    pPool->FreeUnit(lpScratch);
    return bDone;
}

DWORD CTAPeer::OnTransactionSeparate(DWORD cbCapacity, const BYTE* lpBuffer, DWORD cbReady)
{
    return CTAFamily::TransactionSeparate(m_nFamily, cbCapacity, lpBuffer, cbReady);
}

// Finds the request that a received frame answers. It returns TRUE even when nothing could be
// read; in that case the output parameters are left as the caller set them.
BOOL CTAPeer::OnTransactionMatchAndPump(tagSKEPTRANSACTION* pRecv, tagSKEPTRANSACTION** ppMatched, WORD* pReqNo,
                                        DWORD* pMsgType, DWORD* pLevel)
{
    if (!pRecv || !pRecv->m_pAnsMsg || !ppMatched)
        return TRUE;
    // The frame at the front of the receive buffer.
    tagSKEPMSG frame = *pRecv->m_pAnsMsg;
    // The family parser takes the length from m_cbData, while the received byte count is in
    // m_cbReady. Working on a copy lets the length be set without disturbing the message still
    // being received.
    frame.m_cbData = pRecv->m_pAnsMsg->m_cbReady;
    unsigned int dwTransId = 0, nLevel = 100;
    unsigned short wReqNo = 0;
    enumMSGTYPE eType = MSGTYPE_NORMAL;
    if (!CTAFamily::TransactionInfo(m_nFamily, &frame, dwTransId, wReqNo, eType, nLevel))
        return TRUE;
    if (pReqNo)
        *pReqNo = wReqNo;
    if (pMsgType)
        *pMsgType = eType;
    if (pLevel)
        *pLevel = nLevel;
    // An HTTP answer without inner header (an error page, a server's text) names no request; HTTP/1.1 answers come
    // in request order, so it answers the oldest one still waiting.
    if (m_nFamily == TAFAMILY_HTTP && dwTransId == 0) {
        CAutoLock lock(&m_lock);
        if (!m_waitList.empty())
            dwTransId = m_waitList.front()->m_dwTransId;
        else if (m_pSending)
            dwTransId = m_pSending->m_dwTransId;
    }
    *ppMatched = MatchAndPumpTransactionReq(dwTransId, nLevel > 99);
    return TRUE;
}

// The engine's class registered for this family, message type and request number wins; without
// one, or without a message, the general pushing job is used.
const CRTClass* CTAPeer::GetPushingJobClass(tagSKEPTRANSACTION* pTrans)
{
    const tagSKEPMSG* pMsg = pTrans ? pTrans->m_pAnsMsg : nullptr;
    const CRTClass* pClass =
        pMsg ? m_pEngine->GetPushingJobClass(static_cast<uint16_t>(m_nFamily), static_cast<uint16_t>(pMsg->m_eMsgType),
                                             pMsg->m_wReqNo)
             : nullptr;
    return pClass ? pClass : m_pEngine->GetJobRTClass("CTAJob_Pushing");
}

// Handles only link events and pushes. A peer the client has already replaced gets no owner here,
// so its late closing or pushes start no job on that client.
void CTAPeer::OnTransactionProcess(CVizuPeer*, tagSKEPTRANSACTION* pTrans)
{
    if (!pTrans || !m_pEngine || (pTrans->m_eType != SKEPTT_LINK && pTrans->m_eType != SKEPTT_PUSH))
        return;
    if (CTAClient* pClient = QueryOwnerIfCurrent()) {
        const bool bLink = pTrans->m_eType == SKEPTT_LINK;
        const CRTClass* pClass = bLink ? m_pEngine->GetJobRTClass("CTAJob_Closed") : GetPushingJobClass(pTrans);
        CTAJob* pJob = pClass ? m_pEngine->CreateJob(pClient, pClass, 0, 0, 0) : nullptr;
        if (auto* pOrigin = dynamic_cast<CTAOriginJob*>(pJob)) {
            // A link event carries no answer for the job, so the message is null. The creation
            // reference is released right after the call.
            pOrigin->OnJobExecuteOnPushing(pTrans, bLink ? nullptr : pTrans->m_pAnsMsg);
            pOrigin->DbgReleaseJobInstance(__FILE__, __LINE__);
        }
        pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    }
}

bool CTAPeer::KeepAliveDue(uint64_t tNowMs)
{
    const tagRUDIVSTARTUP& settings = m_pEngine->GetStartupSettings();
    const uint64_t nSpan = settings.dwKeepAliveSpan;
    uint64_t tLastActivity;
    {
        CAutoLock lock(&m_lock);
        tLastActivity = m_tLastActivity;
    }
    // In idle mode the span runs from the last activity in milliseconds: with a span of 30,
    // activity at 100000 makes it due at 130000. Otherwise it runs in whole seconds from the last
    // keep-alive, whatever the traffic. The first comparison stops the unsigned difference from
    // wrapping when another thread records activity after tNowMs was taken.
    const bool bIdle = settings.bOnIdle
                           ? tNowMs >= tLastActivity && tNowMs - tLastActivity >= nSpan * 1000
                           : static_cast<int64_t>(tNowMs / 1000) - m_tLastKeepAlive.load() >= static_cast<int64_t>(nSpan);
    if (!bIdle)
        return false;
    // The queue count belongs to the model's lock. The peer's lock is already released here, so
    // the two are not nested.
    if (settings.bJustNoQueue) {
        CAutoLock lock(m_pModel->GetModelLock());
        return m_nQueuedTransactions == 0;
    }
    return true;
}

bool CTAPeer::IsZombie(uint64_t tNowMs)
{
    const tagRUDIVSTARTUP& settings = m_pEngine->GetStartupSettings();
    if (settings.bInetDebug)
        return false;
    // A span of 30 seconds gives 31 * 2000 + 2000 = 64000 ms, so about two keep-alive periods may
    // pass unanswered. Only receiving counts: a peer that still sends but hears nothing is silent
    // too.
    const uint64_t nLimit = (1 + static_cast<uint64_t>(settings.dwKeepAliveSpan)) * 2000 + 2000;
    CAutoLock lock(&m_lock);
    return tNowMs >= m_tLastRecv && tNowMs - m_tLastRecv >= nLimit;
}

void CTAPeer::OnHeartBeatTimer()
{
    CVizuPeer::OnHeartBeatTimer();
    if (!m_pEngine)
        return;
    const uint64_t tNow = m_pModel->NowMilliseconds();
    CTAClient* pClient = KeepAliveDue(tNow) ? QueryOwnerIfCurrent() : nullptr;
    if (pClient) {
        // The increment tests and claims in one atomic step, so two timer calls cannot both start
        // a keep-alive. After a successful start the count stays raised on return, which holds
        // back later ticks until it is lowered.
        if (m_nKeepAlivesInFlight.fetch_add(1) != 0) {
            m_nKeepAlivesInFlight.fetch_sub(1); // one keep-alive at a time
        } else {
            // Stamped before the job is created, so that in the fixed-interval mode a failed
            // creation is retried after a full span and not on the next tick.
            m_tLastKeepAlive.store(static_cast<int64_t>(tNow / 1000));
            Log(LOG_LV_DEBUG, "CTAPeer::OnHeartBeatTimer(),0x%p,0x%p,%d", static_cast<void*>(this),
                static_cast<void*>(pClient), static_cast<int>(m_pEngine->GetStartupSettings().dwKeepAliveSpan));
            CTAJob* pJob = m_pEngine->CreateJob(pClient, m_pEngine->GetJobRTClass("CTAJob_HeartBeat"), 0, 0, 0);
            if (auto* pOrigin = dynamic_cast<CTAOriginJob*>(pJob)) {
                // The job holds itself until it completes; its completion goes to no queue.
                pOrigin->ModifyJobFlag(0, VIZUJOB_SELFREF);
                pOrigin->Execute();
                pOrigin->DbgReleaseJobInstance(__FILE__, __LINE__);
            } else {
                // Nothing will answer: a raised count would keep every later keep-alive back.
                m_nKeepAlivesInFlight.fetch_sub(1);
            }
        }
        pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    }
    if (IsZombie(tNow)) {
        void* pOwner;
        uint64_t tLastRecv;
        {
            // The values are copied under the lock and used after it is released, so logging and
            // closing run without it. The owner pointer is only printed, which is why no reference
            // is taken.
            CAutoLock lock(&m_lock);
            pOwner = m_pOwner;
            tLastRecv = m_tLastRecv;
        }
        Log(LOG_LV_WARNING, kZombie, pOwner, static_cast<unsigned>(tNow - tLastRecv),
            static_cast<unsigned>(m_pEngine->GetStartupSettings().dwKeepAliveSpan * 1000 + 5000));
        ClosePeer(SKEPEK_TRANSPORT, 21, nullptr);
    }
}
