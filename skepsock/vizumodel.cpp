/*
 * Allocates, counts and frees the records that the transport passes between threads: transactions,
 * messages with their spread buffers, user messages and signals. A record leaves its pool zeroed
 * and with one reference, and the last release picks the pool by the record's kind, so the kind
 * must stay unchanged while the record lives. Message buffers belong to the resource manager and
 * are resized or freed through it. The file also maps ranges of error codes to functions that
 * write their texts. The pools must exist before a record is asked for and outlive every record
 * taken from them.
 */
#include "skepsock/vizumodel.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/safeformat.h"
#include "rorezavo/timedate.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD kUnitsPerBlock = 64;

// A null m_pBuf means "no buffer" to FreeMsg, and a null m_pNext ends a chain for FreeMsgLink and
// JoinMsgLink, so a unit must be cleared before it is used.
void ZeroMsg(tagSKEPMSG* pMsg)
{
    memset(pMsg, 0, sizeof(*pMsg));
    pMsg->m_eBufType = SPBUFT_NULL;
    pMsg->m_dwLevel = 100;
}

// A zeroed record of the pool with its kind, allocation time and the allocator's reference.
template <typename T>
T* AllocHead(IHeapList* pPool, enumSKEPTRANSACTIONTYPE eType)
{
    auto* p = pPool ? static_cast<T*>(pPool->AllocUnit()) : nullptr;
    if (!p)
        return nullptr;
    memset(static_cast<void*>(p), 0, sizeof(T));
    // The kind is written after the clearing, because DbgReleaseVizuOvl chooses the pool by it.
    p->m_eType = eType;
    p->m_tAlloc = uint64_t(systm());
    p->m_nRefs = 1;
    return p;
}

} // namespace

CVizuCliModel::CVizuCliModel(ISysRSManager4* pRSManager, uint64_t nValue) : m_pRSManager(pRSManager), m_nValue(nValue)
{
    (void)m_nValue;
    CreatePools();
    // Code 1005 falls in the first range and reaches its function as offset 5, giving
    // "SSLError=5"; code 2000 is the first of the second range.
    RegisterExtendErrors(1000, 2000, GetSSLErrorMsg);
    RegisterExtendErrors(2000, 3000, GetX509ErrorMsg);
}

CVizuCliModel::~CVizuCliModel()
{
    // In a destructor this call reaches this class's own Clearup and not an override.
    Clearup();
}

void CVizuCliModel::CreatePools()
{
    // A restart replaces the pools, so records of the earlier ones must have been released by now.
    DestroyPools();
    m_pTransPool = m_pRSManager->CreateHeapPool("vizu-transaction", 1, 1, kUnitsPerBlock, sizeof(tagSKEPTRANSACTION), 0);
    m_pMsgPool = m_pRSManager->CreateHeapPool("vizu-msg", 1, 1, kUnitsPerBlock, sizeof(tagSKEPMSG), 0);
    m_pMessagePool = m_pRSManager->CreateHeapPool("vizu-message", 1, 1, kUnitsPerBlock, sizeof(tagSKEPMESSAGE), 0);
    m_pSignalPool = m_pRSManager->CreateHeapPool("vizu-signal", 1, 1, kUnitsPerBlock, sizeof(tagSKEPSIGNAL), 0);
}

void CVizuCliModel::DestroyPools()
{
    // The pointers are nulled so that a second call does nothing and later allocations return
    // null. Releasing a record has no such check and needs its pool.
    for (IHeapList** ppPool : {&m_pTransPool, &m_pMsgPool, &m_pMessagePool, &m_pSignalPool}) {
        if (*ppPool)
            m_pRSManager->DestroyHeapPool(*ppPool);
        *ppPool = nullptr;
    }
}

// Ids rise by one per call from any thread. After 0xFFFFFFFF the counter yields 0, which is
// skipped, so the next id is 1.
DWORD CVizuCliModel::NewTransactionId()
{
    DWORD nId = m_nNextTransId.fetch_add(1);
    while (nId == 0) // the counter wrapped: 0 means "no id"
        nId = m_nNextTransId.fetch_add(1);
    return nId;
}

tagSKEPTRANSACTION* CVizuCliModel::DbgAllocTransaction(DWORD dwPeerId, enumSKEPTRANSACTIONTYPE eType,
                                                       DWORD dwCallerValue, const char* lpszFile, int nLine)
{
    (void)lpszFile;
    (void)nLine;
    // Signals and user messages have smaller jobs and their own pools, so their kinds are refused
    // here, as is a kind beyond the last one.
    if (eType == SKEPTT_SIGNAL || eType == SKEPTT_MESSAGE || eType > SKEPTT_LINK)
        return nullptr;
    auto* pTrans = AllocHead<tagSKEPTRANSACTION>(m_pTransPool, eType);
    if (!pTrans)
        return nullptr;
    pTrans->m_dwCallerValue = dwCallerValue;
    pTrans->m_dwPeerId = dwPeerId;
    // Which messages a kind starts with: default spread buffers for connect and accept, a receive buffer for a
    // receive, buffer-less messages sized later for requests, tunnel output and unmatched frames.
    const bool bReq = eType == SKEPTT_CONNECT || eType == SKEPTT_ACCEPT || eType == SKEPTT_REQUEST ||
                      eType == SKEPTT_TUNNELOUT;
    const bool bAns = eType == SKEPTT_CONNECT || eType == SKEPTT_ACCEPT || eType == SKEPTT_RECEIVE ||
                      eType == SKEPTT_REQUEST || eType == SKEPTT_PUSH;
    const bool bSized = eType == SKEPTT_CONNECT || eType == SKEPTT_ACCEPT || eType == SKEPTT_RECEIVE;
    const enumSPREADBUFTYPE eBuf = bSized ? SPREADBUF_SMALL : SPBUFT_NULL;
    // A connect gets both messages with small buffers, a request both without, a tunnel output
    // only the request message and a push only the answer. If either allocation fails, the release
    // drops the sole reference and also returns a request message already made.
    if ((bReq && !(pTrans->m_pReqMsg = AllocMsg(eBuf))) || (bAns && !(pTrans->m_pAnsMsg = AllocMsg(eBuf)))) {
        DbgReleaseVizuOvl(pTrans, __FILE__, __LINE__);
        return nullptr;
    }
    if (eType != SKEPTT_PLAIN && eType != SKEPTT_RECEIVE)
        pTrans->m_dwTransId = NewTransactionId();
    return pTrans;
}

tagSKEPMESSAGE* CVizuCliModel::DbgAllocVizuMessage(const char* lpszFile, int nLine)
{
    (void)lpszFile;
    (void)nLine;
    return AllocHead<tagSKEPMESSAGE>(m_pMessagePool, SKEPTT_MESSAGE);
}

tagSKEPSIGNAL* CVizuCliModel::DbgAllocVizuSignal(DWORD eIoEvent, const char* lpszFile, int nLine)
{
    (void)lpszFile;
    (void)nLine;
    tagSKEPSIGNAL* pSignal = AllocHead<tagSKEPSIGNAL>(m_pSignalPool, SKEPTT_SIGNAL);
    if (pSignal)
        pSignal->m_eIoEvent = eIoEvent;
    return pSignal;
}

void CVizuCliModel::DbgAddRefVizuOvl(tagSKEPOVERLAPPED* pOvl, const char* lpszFile, int nLine)
{
    (void)lpszFile;
    (void)nLine;
    // The caller must already hold a reference, so the count cannot reach 0 meanwhile and no
    // ordering is needed here.
    __atomic_add_fetch(&pOvl->m_nRefs, 1, __ATOMIC_RELAXED);
}

void CVizuCliModel::DbgReleaseVizuOvl(tagSKEPOVERLAPPED* pOvl, const char* lpszFile, int nLine)
{
    (void)lpszFile;
    (void)nLine;
    // The thread that takes the count to 0 must see what the others wrote before their releases,
    // hence the acquire-release order. A null record is ignored.
    if (!pOvl || __atomic_sub_fetch(&pOvl->m_nRefs, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    if (pOvl->m_eType == SKEPTT_MESSAGE) {
        m_pMessagePool->FreeUnit(pOvl);
    } else if (pOvl->m_eType == SKEPTT_SIGNAL) {
        m_pSignalPool->FreeUnit(pOvl);
    } else {
        auto* pTrans = static_cast<tagSKEPTRANSACTION*>(pOvl);
        FreeMsgLink(pTrans->m_pReqMsg);
        FreeMsgLink(pTrans->m_pAnsMsg);
        free(pTrans->m_pszErrText);
        pTrans->m_pszErrText = nullptr;
        m_pTransPool->FreeUnit(pTrans);
    }
}

// The old text is freed before the new one is copied, so lpszText must not point to the
// transaction's own m_pszErrText. If the copy fails, the transaction has no text.
void CVizuCliModel::SetTransactionState(tagSKEPTRANSACTION* pTrans, enumSKEPFUNCSTATE eState, enumSKEPERRKIND eKind,
                                        DWORD nCode, const char* lpszText)
{
    pTrans->m_eFuncState = eState;
    pTrans->m_eErrKind = eKind;
    pTrans->m_dwErrCode = nCode;
    free(pTrans->m_pszErrText);
    pTrans->m_pszErrText = lpszText && *lpszText ? strdup(lpszText) : nullptr;
}

// Returns either a complete message or null: when the buffer cannot be had, the unit goes back to
// its pool first.
tagSKEPMSG* CVizuCliModel::AllocMsg(enumSPREADBUFTYPE eBufType)
{
    auto* pMsg = m_pMsgPool ? static_cast<tagSKEPMSG*>(m_pMsgPool->AllocUnit()) : nullptr;
    if (!pMsg)
        return nullptr;
    ZeroMsg(pMsg);
    if (eBufType != SPBUFT_NULL) {
        UINT nSize = 0;
        pMsg->m_pBuf = static_cast<BYTE*>(m_pRSManager->AllocByPool(eBufType, &nSize));
        if (!pMsg->m_pBuf) {
            clibReportAssert(__FILE__, __LINE__, "eBufType == SPBUFT_NULL || pMsg->m_pBuf != NULL");
            m_pMsgPool->FreeUnit(pMsg);
            return nullptr;
        }
        pMsg->m_eBufType = eBufType;
        pMsg->m_nBufSize = nSize;
    }
    return pMsg;
}

// Works like AllocMsg, but the manager chooses a buffer kind for the size and reports the kind and
// the real capacity, which are kept for FreeByPool.
tagSKEPMSG* CVizuCliModel::AllocMsgEx(DWORD cbToHold)
{
    auto* pMsg = m_pMsgPool ? static_cast<tagSKEPMSG*>(m_pMsgPool->AllocUnit()) : nullptr;
    if (!pMsg)
        return nullptr;
    ZeroMsg(pMsg);
    if (cbToHold > 0) {
        int nType = SPBUFT_NULL;
        UINT nSize = 0;
        pMsg->m_pBuf = static_cast<BYTE*>(m_pRSManager->AllocByPoolEx(cbToHold, &nType, &nSize));
        if (!pMsg->m_pBuf) {
            clibReportAssert(__FILE__, __LINE__, "cbToHold == 0 || pMsg->m_pBuf != NULL");
            m_pMsgPool->FreeUnit(pMsg);
            return nullptr;
        }
        pMsg->m_eBufType = nType;
        pMsg->m_nBufSize = nSize;
    }
    return pMsg;
}

// Frees one message and does not follow m_pNext, so the caller must have unlinked it or saved its
// successor.
void CVizuCliModel::FreeMsg(tagSKEPMSG* pMsg)
{
    if (!pMsg)
        return;
    if (pMsg->m_pBuf) {
        void* pBuf = pMsg->m_pBuf;
        m_pRSManager->FreeByPool(&pMsg->m_eBufType, &pBuf, &pMsg->m_nBufSize);
        pMsg->m_pBuf = nullptr;
    }
    m_pMsgPool->FreeUnit(pMsg);
}

void CVizuCliModel::FreeMsgLink(tagSKEPMSG*& pChain)
{
    while (tagSKEPMSG* pMsg = pChain) {
        // The head moves on before the message is freed, as its m_pNext cannot be read afterwards;
        // the caller's pointer ends up null.
        pChain = pMsg->m_pNext;
        FreeMsg(pMsg);
    }
}

void CVizuCliModel::JoinMsgLink(tagSKEPMSG*& pChain, tagSKEPMSG* pMsg)
{
    // Walking the links instead of the messages makes an empty chain no special case. A joined
    // message brings its successors: A-B joined with C-D gives A-B-C-D.
    tagSKEPMSG** ppTail = &pChain;
    while (*ppTail)
        ppTail = &(*ppTail)->m_pNext;
    *ppTail = pMsg;
}

// The resource manager works on (kind, buffer, capacity) triples; these keep a message's three fields in step.
BOOL CVizuCliModel::ResizeMsgBuf(tagSKEPMSG* pMsg, enumSPREADBUFTYPE eBufType, DWORD cbKeep)
{
    void* pBuf = pMsg->m_pBuf;
    const BOOL bDone = m_pRSManager->ResizePoolBuf(&pMsg->m_eBufType, &pBuf, &pMsg->m_nBufSize, eBufType, cbKeep);
    // The pointer is written back whatever the result, since the manager works on the local copy
    // and may have changed it.
    pMsg->m_pBuf = static_cast<BYTE*>(pBuf);
    return bDone;
}

BOOL CVizuCliModel::ResizeMsgBufEx(tagSKEPMSG* pMsg, DWORD cbWanted, DWORD cbKeep)
{
    void* pBuf = pMsg->m_pBuf;
    const BOOL bDone = m_pRSManager->ResizePoolBufEx(&pMsg->m_eBufType, &pBuf, &pMsg->m_nBufSize, cbWanted, cbKeep);
    pMsg->m_pBuf = static_cast<BYTE*>(pBuf);
    return bDone;
}

BOOL CVizuCliModel::EnlargeMsg(tagSKEPMSG* pMsg, DWORD cbWanted, DWORD cbKeep)
{
    void* pBuf = pMsg->m_pBuf;
    const BOOL bDone = m_pRSManager->EnlargePoolBuf(&pMsg->m_eBufType, &pBuf, &pMsg->m_nBufSize, cbWanted, cbKeep);
    pMsg->m_pBuf = static_cast<BYTE*>(pBuf);
    return bDone;
}

BOOL CVizuCliModel::ShortenMsg(tagSKEPMSG* pMsg, DWORD cbData)
{
    void* pBuf = pMsg->m_pBuf;
    const BOOL bDone = m_pRSManager->ShortenPoolBuf(&pMsg->m_eBufType, &pBuf, &pMsg->m_nBufSize, cbData);
    pMsg->m_pBuf = static_cast<BYTE*>(pBuf);
    return bDone;
}

// Only a range with both ends equal counts as the same one. Overlapping ranges may both be kept,
// and GetExtendErrors then uses the one registered first.
void CVizuCliModel::RegisterExtendErrors(DWORD nFirst, DWORD nEnd, PFN_EXTENDERROR pfnText)
{
    for (auto it = m_extendErrors.begin(); it != m_extendErrors.end(); ++it) {
        if (it->m_nFirst == nFirst && it->m_nEnd == nEnd) {
            if (pfnText)
                it->m_pfnText = pfnText;
            else
                m_extendErrors.erase(it);
            return;
        }
    }
    if (pfnText)
        m_extendErrors.push_back({nFirst, nEnd, pfnText});
}

BOOL CVizuCliModel::GetExtendErrors(DWORD nCode, char* lpszBuffer, int nSize)
{
    if (lpszBuffer && nSize > 0)
        lpszBuffer[0] = '\0';
    // The end is exclusive: 1999 belongs to the range 1000 to 2000, and 2000 does not. Without a
    // match the buffer stays the empty text set above.
    for (const tagEXTENDERROR& range : m_extendErrors)
        if (nCode >= range.m_nFirst && nCode < range.m_nEnd)
            return range.m_pfnText(nCode - range.m_nFirst, lpszBuffer, nSize);
    return FALSE;
}

BOOL CVizuCliModel::GetSSLErrorMsg(DWORD nOffset, char* lpszBuffer, int nSize)
{
    clibSafeSnprintf(lpszBuffer, nSize, "SSLError=%d", int(nOffset));
    return TRUE;
}

BOOL CVizuCliModel::GetX509ErrorMsg(DWORD nOffset, char* lpszBuffer, int nSize)
{
    (void)nOffset;
    clibSafeSnprintf(lpszBuffer, nSize, "%s", "ssl not support");
    return TRUE;
}
