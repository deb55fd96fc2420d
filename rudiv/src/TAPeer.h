#pragma once
// One connection of the engine: a transport peer framed in its client's packet family. It allocates request
// transactions with their header written, packs them (zlib, then one of three ciphers) and unpacks answers, and
// tells the transport how long a frame is and which waiting transaction it answers. Peers come from the engine's
// peer pool and go back there with their last reference.

#include "rudiv/src/RTClass.h"
#include "rudiv/src/TAFamily.h"
#include "skepsock/vizupeer.h"

class CRIZaduze;
class CTAClient;

class CTAPeer : public CVizuPeer, public CRTObject
{
    DECLARE_RTCLASS(CTAPeer)
    // Peers are made in place by the engine, on its model; the record builds none on its own.
    explicit CTAPeer(CRIZaduze* pEngine);

    // Family, type mark and routine selector of the client; the Blowfish key of the engine's peers.
    void DelayConstruct(CRIZaduze* pEngine, CTAClient* pClient);
    LONG DbgReleasePeerInstance(const char* lpszFile, int nLine) override;

    // A request of the peer's family with its header written; the encryption wish 0 is plain, 1 Blowfish when its
    // key is set, 2 or more the session cipher when its key is set, else Blowfish, else plain.
    tagSKEPTRANSACTION* DbgAllocTATransaction(unsigned int nAllocArg, unsigned short wReqNo,
                                              enumSPREADBUFTYPE eBufType, unsigned char cOptions,
                                              unsigned char cEncryptWish, const char* lpszFile, int nLine);
    void DbgDiscardTATransaction(tagSKEPTRANSACTION* pTrans, const char* lpszFile, int nLine);
    // The request being built: options (null without), body and the room left for it.
    bool TransactionReqInfo(tagSKEPMSG* pMsg, unsigned char*& lpOptions, unsigned int& nOptions,
                            unsigned char*& lpBody, unsigned int& nRoom);

    // The answer's options (null without) and body with its raw length, in the peer's family.
    bool TransactionAnsInfo(tagSKEPMSG* pMsg, unsigned char*& lpOptions, unsigned int& nOptions,
                            unsigned char*& lpBody, unsigned int& nBody)
    {
        return CTAFamily::TransactionAnsInfo(m_nFamily, pMsg, nOptions, nBody, lpOptions, lpBody);
    }
    // The family's check of an answer to the request number.
    bool OnTransactionErrorCheck(unsigned short wExpectedReq, tagSKEPMSG* pMsg, int& nErrType, int& nErrCode,
                                 char* lpszText, unsigned int nTextSize)
    {
        return CTAFamily::TransactionErrorCheck(m_nFamily, wExpectedReq, pMsg, nErrType, nErrCode, lpszText,
                                                nTextSize);
    }

    // The request's raw body length is in its record (m_dwPacker). Compression by the peer's options or the
    // transaction's flag 4; flag 8 sends it plain.
    BOOL PackTransaction(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg) override;
    // Deciphers and inflates an answer in place; false for anything that does not fit or decode.
    BOOL UnpackTransaction(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg);
    DWORD OnTransactionSeparate(DWORD cbCapacity, const BYTE* lpBuffer, DWORD cbReady) override;
    BOOL OnTransactionMatchAndPump(tagSKEPTRANSACTION* pRecv, tagSKEPTRANSACTION** ppMatched, WORD* pReqNo,
                                   DWORD* pMsgType, DWORD* pLevel) override;

    // The end of the link gives the owner client a closed-connection job, an unsolicited frame a push job of the
    // class registered for it; a peer that is no longer its client's current one gives neither.
    void OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;
    // The push class of the frame: exact family first, then any family; else the plain push job.
    const CRTClass* GetPushingJobClass(tagSKEPTRANSACTION* pTrans);

    // Once a second: a keep-alive job when the connection has been idle for the engine's span (one at a time),
    // and the close of a connection that has been silent for (1 + span) x 2 s + 2 s.
    void OnHeartBeatTimer() override;
    bool KeepAliveDue(uint64_t tNowMs);
    bool IsZombie(uint64_t tNowMs);

    CRIZaduze* m_pEngine;
    int32_t m_nFamily = 65535;
    uint8_t m_cTypeMark = 0;

private:
    // The session cipher over the body in place; false without a session key or when the cipher fails.
    bool SessionStep(bool bEncrypt, unsigned char* lpBody, unsigned int& nLength, unsigned int nRoom);
    // The owner client with one more reference while this peer is its current one, else null.
    CTAClient* QueryOwnerIfCurrent();
    // zlib into a pooled scratch unit and back over the body; false on any error or when it does not fit.
    // A compressed HTTP answer inflated behind its head and 20-byte inner header; the message's length follows.
    bool InflateHttpBody(tagSKEPMSG* pMsg);
    bool Transform(bool bCompress, unsigned char* lpBody, unsigned int nLength, unsigned int nRoom,
                   unsigned int& nResult);
};
