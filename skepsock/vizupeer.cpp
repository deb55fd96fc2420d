/*
 * Implements a reference-counted peer that hands finished transactions to its model. A completed
 * transaction is appended to the peer's queue under m_lock, the model is signalled, and
 * TakeCompletedLocked later removes entries in arrival order. Dropping the last reference destroys
 * the peer, which returns what it still holds through m_pModel, so the model must outlive it. The
 * text helpers write into caller buffers, except the peer state text.
 */
#include "skepsock/vizupeer.h"

#include "skepsock/vizuerrors.h"
#include "skepsock/vizumodel.h"

#include "clibmiscadv/sockadv.h"

#include <cstring>
#include <ctime>

// pModel is dereferenced in the initialisers, so it must not be null.
CVizuPeer::CVizuPeer(CVizuCliModel* pModel)
    : m_pModel(pModel), m_PeerOpt(pModel->m_PeerOpt), m_tCreate(int64_t(time(nullptr))),
      m_dwPeerId(pModel->GeneratePeerID())
{
    ZeroSSLOptions(&m_SSLOptions);
    ZeroSSLCert(&m_SSLCert);
    ZeroSSLParam(&m_SSLParam);
}

CVizuPeer::~CVizuPeer()
{
    // Every queued transaction holds a peer reference, so only the peer's own records remain here.
    if (m_hSocket != -1)
        SocketClose(m_hSocket);
    if (m_pAccepter)
        SocketAccepterClose(m_pAccepter, false);
    if (m_pReceiving)
        m_pModel->DbgReleaseVizuOvl(m_pReceiving, __FILE__, __LINE__);
    if (m_pTunnel)
        m_pModel->DeleteTCPTunnel(m_pTunnel);
    // Entries never taken for delivery are still handed back to the model here.
    for (tagSKEPTRANSACTION* pTrans : m_completed)
        m_pModel->OnTransactionDequeue(pTrans);
    if (m_pOwner)
        m_pOwner->DbgReleaseClientInstance(__FILE__, __LINE__);
    std::memset(&m_ClientPriKey, 0, sizeof(m_ClientPriKey));
    std::memset(m_szSessionKey, 0, sizeof(m_szSessionKey));
}

LONG CVizuPeer::DbgQueryPeerInstance(const char*, int)
{
    return VizuAddRef(m_nRefs);
}

LONG CVizuPeer::DbgReleasePeerInstance(const char*, int)
{
    const LONG nRefs = VizuDropRef(m_nRefs);
    if (nRefs == 0)
        delete this;
    // The count comes from the local copy because the members are gone after the delete.
    return nRefs;
}

void CVizuPeer::QueueCompletedTransaction(tagSKEPTRANSACTION* pTrans)
{
    {
        CAutoLock lock(&m_lock);
        m_completed.push_back(pTrans);
        ++m_nPendingDeliveries;
    }
    // Signalled after the inner scope has released m_lock, with the entry already visible to
    // whoever takes it.
    m_pModel->SignalAllTransactionToProcess(this);
}

tagSKEPTRANSACTION* CVizuPeer::TakeCompletedLocked()
{
    // Caller holds m_lock. With serial delivery and two entries queued, the first call returns one
    // and sets m_bDelivering; a second returns null, leaving the other queued, until that flag is
    // cleared.
    if (m_completed.empty() || (m_bSerialDelivery && m_bDelivering))
        return nullptr;
    tagSKEPTRANSACTION* pTrans = m_completed.front();
    m_completed.pop_front();
    m_bDelivering = true;
    return pTrans;
}

char* CVizuPeer::FormatErrorStr(CVizuCliModel* pModel, DWORD eKind, DWORD nCode, const char* lpszText,
                                char* lpszBuffer, int nSize)
{
    return VizuFormatErrorStr(pModel, eKind, nCode, lpszText, lpszBuffer, nSize);
}

char* CVizuPeer::GetVizuErrorStr(DWORD eKind, DWORD nCode, const char* lpszText, char* lpszBuffer, int nSize)
{
    return FormatErrorStr(m_pModel, eKind, nCode, lpszText, lpszBuffer, nSize);
}

char* CVizuPeer::GetVizuOvlEvtStr(DWORD eEvent, char* lpszBuffer, int nSize)
{
    return VizuCopyPackText(VizuOvlEvtTextId(eEvent), lpszBuffer, nSize);
}

const char* CVizuPeer::GetVizuPeerStateStr(DWORD eState)
{
    // Kept per thread: the text stays valid until this thread asks again.
    static thread_local char szText[128];
    return VizuCopyPackText(VizuPeerStateTextId(eState), szText, sizeof(szText));
}

tagSKEPTRANSACTION* CVizuPeer::DbgAllocRawTransaction(DWORD dwCallerValue, const char* lpszFile, int nLine)
{
    return m_pModel->DbgAllocTransaction(m_dwPeerId, SKEPTT_REQUEST, dwCallerValue, lpszFile, nLine);
}
