#include "skepsock/vizupeer.h"

#include "skepsock/vizumodel.h"

CVizuPeer::CVizuPeer(CVizuCliModel* pModel) : m_pModel(pModel), m_dwPeerId(pModel->GeneratePeerID()) {}

CVizuPeer::~CVizuPeer()
{
    for (tagSKEPTRANSACTION* pTrans : m_completed)
        m_pModel->OnTransactionDequeue(pTrans);
    if (m_pOwner)
        m_pOwner->DbgReleaseClientInstance(__FILE__, __LINE__);
}

LONG CVizuPeer::DbgQueryPeerInstance(const char* lpszFile, int nLine)
{
    (void)lpszFile;
    (void)nLine;
    return m_nRefs.fetch_add(1) + 1;
}

LONG CVizuPeer::DbgReleasePeerInstance(const char* lpszFile, int nLine)
{
    (void)lpszFile;
    (void)nLine;
    const LONG nRefs = m_nRefs.fetch_sub(1) - 1;
    if (nRefs == 0)
        delete this;
    return nRefs;
}

void CVizuPeer::OnSocketAcceptingFired(tagSKEPTRANSACTION*, BOOL, DWORD, DWORD) {}
void CVizuPeer::OnSocketConnectingFired(tagSKEPTRANSACTION*, BOOL, DWORD, DWORD) {}
void CVizuPeer::SocketProxySendHandler(tagSKEPTRANSACTION*, BOOL, DWORD, DWORD) {}
void CVizuPeer::SocketProxyRecvHandler(tagSKEPTRANSACTION*, BOOL, DWORD, DWORD) {}
void CVizuPeer::SocketSendHandler(tagSKEPTRANSACTION*, BOOL, DWORD, DWORD) {}
void CVizuPeer::SocketRecvHandler(tagSKEPTRANSACTION*, BOOL, DWORD, DWORD) {}

void CVizuPeer::ClosePeer(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText)
{
    (void)eKind, (void)nCode, (void)lpszText;
    m_eState.store(m_eState.load() == SKEPPS_CONNECTED ? SKEPPS_BROKEN : SKEPPS_FAILED);
}

void CVizuPeer::QueueCompletedTransaction(tagSKEPTRANSACTION* pTrans)
{
    {
        CAutoLock lock(&m_lock);
        m_completed.push_back(pTrans);
        ++m_nPendingDeliveries;
    }
    m_pModel->SignalAllTransactionToProcess(this);
}

tagSKEPTRANSACTION* CVizuPeer::TakeCompletedLocked()
{
    if (m_completed.empty() || (m_bSerialDelivery && m_bDelivering))
        return nullptr;
    tagSKEPTRANSACTION* pTrans = m_completed.front();
    m_completed.pop_front();
    m_bDelivering = true;
    return pTrans;
}
