#pragma once
// The transport peer as the model sees it: one connection's lock, owner, state and completed transactions, and
// the handlers the model's routine threads call for the peer's socket events. The connecting, sending, receiving
// and proxy steps live in the handlers of the full peer; here they do nothing.

#include "security/CBlowfish.h"
#include "security/CDes3.h"
#include "security/THashRender.h"
#include "security/TPKI.h"
#include "security/TSessionRender.h"
#include "skepsock/vizucaller.h"
#include "skepsock/vizupeeropt.h"
#include "skepsock/sslprovider.h"
#include "rorezavo/netaddr.h"

#include <memory>

#include <deque>

class CVizuPeer : public CVizuCaller {
public:
    explicit CVizuPeer(CVizuCliModel* pModel);
    ~CVizuPeer() override;

    void CallerAddRef() override { DbgQueryPeerInstance(__FILE__, __LINE__); }
    void CallerRelease() override { DbgReleasePeerInstance(__FILE__, __LINE__); }
    virtual LONG DbgQueryPeerInstance(const char* lpszFile, int nLine);
    virtual LONG DbgReleasePeerInstance(const char* lpszFile, int nLine); // at 0 deletes itself

    // Connecting, accepting and closing. The caller hears the outcome through OnTransactionProcess with the
    // connect or accept transaction (state 0 up, 3 failed); the end of a link arrives as the link transaction.
    BOOL Connect(const char* lpszHost, const char* lpszAddress, WORD nPort, DWORD dwCallerValue, CVizuCaller* pCaller);
    BOOL ConnectEx(const char* lpszHost, const char* lpszAddress, WORD nPort, enumTCPTUNNELMODE eMode,
                   const tagSSLOPTIONS* pOptions, const tagSSLCERT* pCert, const tagSSLPARAM* pParam,
                   DWORD dwCallerValue, CVizuCaller* pCaller);
    // Listens on the literal address and accepts exactly one connection.
    BOOL Accept(const char* lpszAddress, WORD nPort, int nFamily, DWORD dwCallerValue, CVizuCaller* pCaller);
    // Discard: every completed transaction not yet delivered is dropped without its caller hearing of it.
    // Virtual so that a peer that rides on another connection can close that one.
    virtual void ClosePeer(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText, bool bDiscard);
    static bool NeedReconnect(DWORD eKind, DWORD nCode)
    {
        return !(eKind == SKEPEK_TRANSPORT && (nCode == 5 || nCode == 6));
    }
    void SetProxy(DWORD nType, const char* lpszHost, WORD nPort, bool bAuth, const char* lpszUser,
                  const char* lpszPassword);
    void SetConnectTimeout(DWORD nMilliseconds) { m_PeerOpt.m_nConnectTimeout = nMilliseconds; }
    void SetTCPTunnelMode(int eMode) { m_PeerOpt.m_eTunnelMode = eMode; }
    int GetTCPTunnelUsed() const { return 0; }
    DWORD GetPeerExState() const { return m_dwExState.load(); }
    DWORD ModifyPeerExState(DWORD dwSet, DWORD dwClear);
    BOOL PostUserMessage(DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2);

    // The framing hooks of the layer above. The defaults frame nothing: packing fails, a stream is invalid.
    virtual BOOL PackTransaction(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg);
    // The length of the first frame at the start of the buffer: above the ready bytes waits for more, above the
    // capacity grows the buffer, 0 declares the stream invalid.
    virtual DWORD OnTransactionSeparate(DWORD cbCapacity, const BYTE* lpBuffer, DWORD cbReady);
    // Sets the matched transaction (one reference for the transport, normally through MatchAndPumpTransactionReq)
    // or leaves it null for an unmatched frame; the level is preset to 100 (final), 99 or below is intermediate.
    virtual BOOL OnTransactionMatchAndPump(tagSKEPTRANSACTION* pRecv, tagSKEPTRANSACTION** ppMatched, WORD* pReqNo,
                                           DWORD* pMsgType, DWORD* pLevel);

    // Sending, receiving and matching. The caller's reference on the transaction passes to the peer.
    BOOL PackSendAndReleaseTransaction(tagSKEPTRANSACTION* pTrans, CVizuCaller* pCaller);
    BOOL SendAndReleaseTransaction(tagSKEPTRANSACTION* pTrans, CVizuCaller* pCaller, bool bQueued);
    tagSKEPTRANSACTION* MatchAndPumpTransactionReq(DWORD dwTransId, bool bFinal);
    tagSKEPMSG* PumpMsgFromTransaction(tagSKEPTRANSACTION* pTrans, bool bRequest);
    // False when no queued or waiting transaction has the id (one being written cannot be cancelled).
    BOOL CancelPendingTransaction(DWORD dwTransId);
    bool HaveHighPriority();

    // Socket events, on a routine thread with the peer's lock held.
    virtual void OnSocketAcceptingFired(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError);
    virtual void OnSocketConnectingFired(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError);
    virtual void SocketProxySendHandler(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError);
    virtual void SocketProxyRecvHandler(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError);
    virtual void SocketSendHandler(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError);
    virtual void SocketRecvHandler(tagSKEPTRANSACTION* pTrans, BOOL bSuccess, DWORD nBytes, DWORD nError);
    // Timers, on the timer thread without the peer's lock.
    virtual void OnHeartBeatTimer();
    virtual void OnTransactionTimeoutTimer(uint64_t tNow);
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

    // Keys and ciphers for the layers above. No lock: they are called on the peer's routine thread or before it
    // connects. Failures are false or -1; none ends the link.
    BOOL SetPKIOptions(int eType, BYTE nKeyIndex, BYTE nSessionAlgo, BYTE nOption, bool bDigestPlain,
                       bool bDigestCipher, BYTE nDigestAlgo, const char* lpszKeyFile);
    // The client key file: magic "PKI\0", type, key bits, the two key lengths, the keys; nothing else.
    BOOL LoadClientPKIKey(const char* lpszPath);
    BOOL GenClientPKIKey();
    // Written whole, atomically and private to the user (0600); a link in its place is replaced, not followed.
    BOOL SaveClientPKIKey(const char* lpszPath);
    BOOL SetClientPKIKey(const tagPUBLICKEY* pPubKey, const tagPRIVATEKEY* pPriKey); // a null clears the pair
    BOOL SetServerPublicKey(const BYTE* lpKey, int nLength); // 1 to 1,024 bytes; other lengths clear it
    BOOL ExchangePubKey(BYTE* lpOut, WORD& nLength, BYTE* lpSign, int* pSignLength);
    BOOL ExchangeSessionKey(const BYTE* lpData, int nLength); // null clears the session key
    int PKIEncrypt(BYTE* lpBuffer, int nLength, int nCapacity);
    int PKIEncryptClient(BYTE* lpBuffer, int nLength, int nCapacity);
    int PKIDecryptClient(BYTE* lpBuffer, int nLength, int nCapacity);
    int SessionEncrypt(BYTE* lpBuffer, int nLength, int nCapacity);
    int SessionDecrypt(BYTE* lpBuffer, int nLength, int nCapacity);
    void SetBlowfishKey(const char* lpszKey);
    BOOL BlowfishEncrypt(BYTE* lpBuffer, int nLength); // lengths in whole 8-byte blocks
    BOOL BlowfishDecrypt(BYTE* lpBuffer, int nLength);
    void SetDes3Key(const char* lpszKey, int nMode);
    BOOL Des3Encrypt(BYTE* lpBuffer, int nLength); // lengths in whole 48-byte units
    BOOL Des3Decrypt(BYTE* lpBuffer, int nLength);

    int m_ePKIType = 0;
    BYTE m_nKeyIndex = 2;
    BYTE m_nSessionAlgo = 0;
    BYTE m_nPKIOption = 3;
    bool m_bDigestPlain = true;
    bool m_bDigestCipher = false;
    BYTE m_nDigestAlgo = 0;
    bool m_bClientKeyValid = false;
    tagPUBLICKEY m_ClientPubKey{};
    tagPRIVATEKEY m_ClientPriKey{};
    CBlowfish m_Blowfish;
    bool m_bBlowfishKeySet = false;
    CDes3 m_Des3{CDes3::ALGO_D3DES};
    bool m_bDes3KeySet = false;
    std::unique_ptr<THashRender> m_pDigest;
    bool m_bServerKeySet = false;
    tagPUBLICKEY m_ServerPubKey{};
    BYTE m_cbServerKeyDigest[16] = {};
    bool m_bSessionKeySet = false;
    char m_szSessionKey[257] = {};
    TSessionRender m_SessionRender;

    CVizuCliModel* m_pModel;
    tagVIZUPEEROPT m_PeerOpt;
    // Link state, under m_lock.
    int m_hSocket = -1;
    char m_szHost[256] = {};
    char m_szAddress[256] = {};
    WORD m_nPort = 0;
    int m_eTunnelMode = 0;
    tagSSLOPTIONS m_SSLOptions;
    tagSSLCERT m_SSLCert;
    tagSSLPARAM m_SSLParam;
    char m_szConnection[128] = {};
    tagIPV6 m_LocalAddr{};
    tagMAC m_LocalMac{};
    tagIPV6 m_ProxyReportedAddr{}; // cleared at every connect; the relay's "IP:" line
    std::atomic<DWORD> m_dwExState{0};
    tagSOCKACCEPTER* m_pAccepter = nullptr;
    BYTE m_cbAcceptAddr[88] = {};
    IVizuTCPTunnel* m_pTunnel = nullptr;
    uint64_t m_tLastActivity = 0, m_tLastRecv = 0, m_tLastSend = 0; // ms
    tagSKEPTRANSACTION* m_pConnecting = nullptr; // the connect or accept transaction
    tagSKEPTRANSACTION* m_pSending = nullptr;
    tagSKEPTRANSACTION* m_pReceiving = nullptr;
    tagSKEPTRANSACTION* m_pLink = nullptr;
    std::deque<tagSKEPTRANSACTION*> m_sendList;
    std::deque<tagSKEPTRANSACTION*> m_waitList;
    int64_t m_tCreate = 0; // s
    // Read by the engine layer: keep-alives and gateway options.
    std::atomic<int64_t> m_tLastKeepAlive{0}; // s
    std::atomic<LONG> m_nKeepAlivesInFlight{0};
    std::atomic<LONG> m_nQueuedJobs{0};
    bool m_baGatewayFlags[2] = {};
    DWORD m_dwGatewayValue = 0;
    DWORD m_nConnectDuration = 0; // ms
    uint64_t m_tConnectStart = 0;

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

protected:
    // With m_lock held.
    void ConnectFailedLocked(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText);
    void SocketExceptionLocked(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText);
    void CancelPendingIoAndEndSocket(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText);
    void ConnectCompletedHandler();
    void LinkUpLocked();
    void SetTransactionFinAndSignal(tagSKEPTRANSACTION* pTrans, enumSKEPFUNCSTATE eState, enumSKEPERRKIND eKind,
                                    DWORD nCode, const char* lpszText);
    void CompleteLocked(tagSKEPTRANSACTION* pTrans); // onto the completion list; the caller signals
    void Signal();
    bool SocketTrySendRecv(bool bFromSend, bool bFromRecv);
    bool PumpFrames();
    DWORD TrySeparateTransactionOrExpand(tagSKEPMSG* pMsg);
    bool StartRead();
    bool StartWrite();
    bool MayStartNext() const;
    void ReleaseTrans(tagSKEPTRANSACTION* pTrans);
    // Proxy steps.
    void ProxyHandler(tagSKEPTRANSACTION* pTrans, int nHop);
    DWORD ProxySend(tagSKEPTRANSACTION* pTrans, DWORD eEvent, const void* lpData, int nLength);
    void ProxyReadMore(tagSKEPTRANSACTION* pTrans);
    void ProxyCheckAnswer(tagSKEPTRANSACTION* pTrans);
    void ProxySocks5Connect(tagSKEPTRANSACTION* pTrans, int nHop);
    void ProxyContinue(tagSKEPTRANSACTION* pTrans, int nHop);
    int SocketProxyRemoveResp(tagSKEPTRANSACTION* pTrans, int nCount);
};
