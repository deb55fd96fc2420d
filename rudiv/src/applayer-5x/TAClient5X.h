#pragma once
// The engine's trading client kind "CT_5X": an engine client whose trading work is done by a trading client of
// the engine's trading model. The engine owns the connection; the trading model's steps reach it through a peer
// adapter that owns no socket and forwards every transport operation to the engine peer it is given. The adapter
// also answers the trading server's genuineness programs: the per-request token and the keep-alive record.
//
// Threads: keys on the caller's thread; builders and handlers on the transport's routine threads. The adapter's
// engine peer is swapped by the trading jobs under the adapter's own lock.

#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/applayer-5x/dediz/TcJob.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CTAClient5X;
class CTAPeer;
class CTcClient;
struct tagTAOPTIONALPEER;

// Loader answers of the 5X kind (3000, or 3010 by entry point).
constexpr unsigned short TA5X_REQ_LOADER = 3000;
constexpr unsigned short TA5X_REQ_BRANCH_LOADER = 3010;
constexpr unsigned int TA5X_LOADER_ANSWER = 12;
constexpr int TA5X_ERR_REFUSED = 10012;
constexpr int TA5X_ERR_DATA = 10013;

// The trading peer the trading model sees for a 5X client.
class CTcPeerEx : public CTcPeer
{
public:
    CTcPeerEx(CTcCliModel* pModel, CTAClient5X* pClient);
    ~CTcPeerEx() override;

    // The engine peer traffic goes through: one reference is held; null until a trading job gives one.
    void RebindEnginePeer(CTAPeer* pPeer);
    // The current engine peer with a reference of the caller's, or null.
    CTAPeer* QueryEnginePeer();

    // The request comes from the engine peer; the trading model's cipher mode becomes the engine's wish for it.
    tagSKEPTRANSACTION* DbgAllocTcTalking(DWORD dwKind, WORD wReqNo, enumSPREADBUFTYPE eBufType, BYTE cOptions,
                                          BYTE cMode, const char* lpszFile, int nLine) override;
    void DbgDiscardTcTalking(tagSKEPTRANSACTION* pTalking, const char* lpszFile, int nLine) override;
    BOOL PackTransaction(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg) override;
    BOOL UnpackTransaction(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg) override;
    DWORD OnTransactionSeparate(DWORD cbCapacity, const BYTE* lpBuffer, DWORD cbReady) override;
    BOOL OnTransactionMatchAndPump(tagSKEPTRANSACTION* pRecv, tagSKEPTRANSACTION** ppMatched, WORD* pReqNo,
                                   DWORD* pMsgType, DWORD* pLevel) override;
    void OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    // The connection's addresses and keys are the engine peer's: the trading model's key exchange sets the keys
    // the engine peer enciphers with. Without an engine peer they fail or read as zero.
    using CTcPeer::ClosePeer;
    void ClosePeer(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText, bool bDiscard) override;
    tagMD5BIN GetServerKeyMD5() override;
    BOOL BlowfishDecrypt(BYTE* lpBuffer, int nLength) override;
    tagIPV6 GetLocalIp() override;
    tagMAC GetLocalMac() override;
    tagIPV6 GetInternetIp() override;
    DWORD GetPKIType() override;
    BYTE GetPKIKeySizeIndex() override;
    BOOL SetClientPKIKey(const tagPUBLICKEY* pPubKey, const tagPRIVATEKEY* pPriKey) override;
    BOOL ExchangePubKey(BYTE* lpOut, WORD& nLength, BYTE* lpSign, int* pSignLength) override;
    BOOL SetPKIOptions(int eType, BYTE nKeyIndex, BYTE nSessionAlgo, BYTE nOption, bool bDigestPlain,
                       bool bDigestCipher, BYTE nDigestAlgo, const char* lpszKeyFile) override;
    BOOL SetServerPublicKey(const BYTE* lpKey, int nLength) override;
    BOOL ExchangeSessionKey(const BYTE* lpData, int nLength) override;

    // The 32-byte per-request token of a login or function call (nothing written before the scout code came).
    void WriteClientToken(tagSKEPTRANSACTION* pTalking, CTcPeer* pPeer, CTcClient* pClient, CTcCliModel* pModel,
                          int nRequest, BYTE* lpArea, unsigned int cbArea, unsigned int& cbWritten) override;
    // The 883-byte keep-alive record of the pending tick (0 without a tick); the tick is used once.
    void GetXGuardCipher(BYTE* lpBuffer, unsigned int cbCapacity, unsigned int& cbLength) override;

    DWORD GetSessionId() const { return m_adwServerValues[2]; }
    uint32_t GetTokenCounter() const { return m_nTokenCounter.load(); }

private:
    // The call on the current engine peer, or the fallback without one.
    template <typename Result, typename Call>
    Result Forward(Result fallback, Call call);

    std::mutex m_bindLock;
    CTAPeer* m_pEnginePeer = nullptr;
    CTAClient5X* m_pClient5X;
    std::atomic<uint32_t> m_nTokenCounter{0};
};

// A trading job used only to build and read keep-alives: its send step keeps the request instead of sending it.
class CTcJobEx : public CTcJob
{
public:
    explicit CTcJobEx(CTcClient* pClient);
    ~CTcJobEx() override;
    BOOL SendTalkingByPeer(tagSKEPTRANSACTION* pTalking, CTcPeer* pPeer) override;
    // The captured request (the caller's now), or null when the step sent nothing.
    tagSKEPTRANSACTION* TakeCaptured();

private:
    void Discard(tagSKEPTRANSACTION* pTalking);
    tagSKEPTRANSACTION* m_pCaptured = nullptr;
};

class CTAClient5X : public CTAClient
{
    DECLARE_RTCLASS(CTAClient5X)
    CTAClient5X();
    ~CTAClient5X() override;

    void DelayConstruct(CRIZaduze* pEngine, DWORD dwNumber) override;
    void _set(const char* lpszKey, va_list args) override;
    void _get(const char* lpszKey, va_list args) override;

    bool LoaderRequestBuilderMT(const tagIPV6& localAddr, const tagMAC& localMac, unsigned char* lpBuffer,
                                unsigned int nSize, unsigned short& wReqNo, unsigned short& wLength) override;
    bool LoaderResponseHandlerMT(unsigned char* lpBody, unsigned int nLength, void* pFindInfo) override;
    tagSKEPTRANSACTION* LoaderRequestBuilderAS(CTAPeer* pPeer, unsigned short wCallerValue) override;
    void LoaderResponseHandlerAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord) override;
    tagSKEPTRANSACTION* HeartBeatRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue) override;
    void HeartBeatResponseHandler(CTAPeer* pPeer, tagSKEPMSG* pMsg) override;
    // The 5X kind sends no logout request.
    tagSKEPTRANSACTION* LogoutRequestBuilder(CTAPeer*, unsigned short) override { return nullptr; }
    void LogoutResponseHandler(CTAPeer*, tagSKEPMSG*) override {}
    // Binds as the base does, then binds the trading client to the adapter in state 5.
    void BindPeer(CVizuPeer* pPeer, CLock* pLock) override;

    CTcClient* GetTcClient() const { return m_pTcClient; }
    CTcPeerEx* GetTcPeerEx() const { return m_pPeerEx; }
    CTcCliModel* GetTcCliModel() const;
    // Follows the client's current engine peer in the adapter.
    void FollowEnginePeer();
    bool ByEntryPoint() const;

private:
    CTcPeerEx* m_pPeerEx = nullptr;
    CTcClient* m_pTcClient = nullptr;
};
