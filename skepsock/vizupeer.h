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
