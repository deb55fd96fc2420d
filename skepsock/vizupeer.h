#pragma once
// The transport peer as the model sees it: one connection's lock, owner, state and completed transactions, and
// the handlers the model's routine threads call for the peer's socket events. The connecting, sending, receiving
// and proxy steps live in the handlers of the full peer; here they do nothing.

#include "skepsock/vizucaller.h"

#include <deque>

class CVizuPeer : public CVizuCaller {
public:
    explicit CVizuPeer(CVizuCliModel* pModel);
    ~CVizuPeer() override;

    void CallerAddRef() override { DbgQueryPeerInstance(__FILE__, __LINE__); }
    void CallerRelease() override { DbgReleasePeerInstance(__FILE__, __LINE__); }
    virtual LONG DbgQueryPeerInstance(const char* lpszFile, int nLine);
    virtual LONG DbgReleasePeerInstance(const char* lpszFile, int nLine); // at 0 deletes itself

    // Socket events, on a routine thread with the peer's lock held.
    virtual void OnSocketAcceptingFired(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError);
    virtual void OnSocketConnectingFired(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError);
    virtual void SocketProxySendHandler(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError);
    virtual void SocketProxyRecvHandler(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError);
    virtual void SocketSendHandler(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError);
    virtual void SocketRecvHandler(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError);
    // Timers, on the timer thread without the peer's lock.
    virtual void OnHeartBeatTimer() {}
    virtual void OnTransactionTimeoutTimer(uint64_t tNow) { (void)tNow; }
    // Ends the link; the model's clear-up closes every peer with kind 2, code 5.
    virtual void ClosePeer(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText);

    // Texts of errors, I/O events and peer states (the transport's language pack).
    static char* FormatErrorStr(CVizuCliModel* pModel, DWORD eKind, DWORD nCode, const char* lpszText,
                                char* lpszBuffer, int nSize);
    virtual char* GetVizuErrorStr(DWORD eKind, DWORD nCode, const char* lpszText, char* lpszBuffer, int nSize);
    virtual char* GetVizuOvlEvtStr(DWORD eEvent, char* lpszBuffer, int nSize);
    virtual const char* GetVizuPeerStateStr(DWORD eState);
    // A request transaction (kind 6) of this peer.
    tagSKEPTRANSACTION* DbgAllocRawTransaction(DWORD dwCallerValue, const char* lpszFile, int nLine);

    // Queues a finished transaction for delivery to its caller and signals a routine thread.
    void QueueCompletedTransaction(tagSKEPTRANSACTION* pTrans);
    // Takes the next transaction to deliver (null when none, or when another thread delivers for a serial peer);
    // with the peer's lock held.
    tagSKEPTRANSACTION* TakeCompletedLocked();
    void EndDeliveryLocked() { m_bDelivering = false; }
    bool IsConnected() const { return m_eState.load() == SKEPPS_CONNECTED; }

    CVizuCliModel* m_pModel;
    std::atomic<LONG> m_nRefs{1};
    DWORD m_dwPeerId;
    CLock m_lock;
    CVizuClient* m_pOwner = nullptr; // one client reference
    std::atomic<enumSKEPPEERSTATE> m_eState{SKEPPS_NEVER};
    bool m_bSerialDelivery = true;
    // Under m_lock.
    std::deque<tagSKEPTRANSACTION*> m_completed;
    bool m_bDelivering = false;
    LONG m_nPendingDeliveries = 0;
    // Transactions queued on the peer (under the model lock).
    LONG m_nQueuedTransactions = 0;
};
