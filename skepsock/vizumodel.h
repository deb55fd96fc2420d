#pragma once
// The transport's model. This part holds the record pools and the error-text registry: every transaction,
// message buffer, user message and signal of the transport is allocated and released here.
//
// Pools are the resource manager's and may be used from any thread; reference counts change atomically. The
// extended-error registry is filled before the model is shared and read without a lock.

#include "skepsock/vizurecords.h"

#include <atomic>
#include <vector>

typedef BOOL (*PFN_EXTENDERROR)(DWORD nOffset, char* lpszBuffer, int nSize);

class CVizuCliModel {
public:
    // The pools "vizu-transaction", "vizu-msg", "vizu-message" and "vizu-signal" are made here.
    CVizuCliModel(ISysRSManager4* pRSManager, uint64_t nValue);
    virtual ~CVizuCliModel();
    CVizuCliModel(const CVizuCliModel&) = delete;
    CVizuCliModel& operator=(const CVizuCliModel&) = delete;

    // A zeroed transaction with the messages its kind takes; every kind but 0 and 5 gets a model-wide id, never
    // 0. Null when a pool or a buffer is exhausted. File and line are for tracing only.
    tagSKEPTRANSACTION* DbgAllocTransaction(DWORD dwPeerId, enumSKEPTRANSACTIONTYPE eType, DWORD dwCallerValue,
                                            const char* lpszFile, int nLine);
    tagSKEPMESSAGE* DbgAllocVizuMessage(const char* lpszFile, int nLine);
    tagSKEPSIGNAL* DbgAllocVizuSignal(DWORD eIoEvent, const char* lpszFile, int nLine);
    void DbgAddRefVizuOvl(tagSKEPOVERLAPPED* pOvl, const char* lpszFile, int nLine);
    // At the last reference the record returns to its pool, a transaction with both message chains and its text.
    void DbgReleaseVizuOvl(tagSKEPOVERLAPPED* pOvl, const char* lpszFile, int nLine);

    // Sets the outcome of a transaction; the text is copied (an empty one is kept as none).
    static void SetTransactionState(tagSKEPTRANSACTION* pTrans, enumSKEPFUNCSTATE eState, enumSKEPERRKIND eKind,
                                    DWORD nCode, const char* lpszText);

    tagSKEPMSG* AllocMsg(enumSPREADBUFTYPE eBufType);
    tagSKEPMSG* AllocMsgEx(DWORD cbToHold); // 0 bytes: no buffer
    void FreeMsg(tagSKEPMSG* pMsg);
    void FreeMsgLink(tagSKEPMSG*& pChain);
    static void JoinMsgLink(tagSKEPMSG*& pChain, tagSKEPMSG* pMsg);
    BOOL ResizeMsgBuf(tagSKEPMSG* pMsg, enumSPREADBUFTYPE eBufType, DWORD cbKeep);
    BOOL ResizeMsgBufEx(tagSKEPMSG* pMsg, DWORD cbWanted, DWORD cbKeep);
    BOOL EnlargeMsg(tagSKEPMSG* pMsg, DWORD cbWanted, DWORD cbKeep);
    BOOL ShortenMsg(tagSKEPMSG* pMsg, DWORD cbData);

    // Codes first to end - 1 of kind 2 get their texts from the function (given code - first); the same range
    // again replaces it, a null function removes it.
    void RegisterExtendErrors(DWORD nFirst, DWORD nEnd, PFN_EXTENDERROR pfnText);
    BOOL GetExtendErrors(DWORD nCode, char* lpszBuffer, int nSize);
    static BOOL GetSSLErrorMsg(DWORD nOffset, char* lpszBuffer, int nSize);  // "SSLError=%d"
    static BOOL GetX509ErrorMsg(DWORD nOffset, char* lpszBuffer, int nSize); // "ssl not support"

    ISysRSManager4* GetRSManager() const { return m_pRSManager; }

protected:
    // The next id handed out (tests of the wrap).
    void SetNextTransactionId(DWORD nId) { m_nNextTransId.store(nId); }

private:
    struct tagEXTENDERROR {
        DWORD m_nFirst;
        DWORD m_nEnd;
        PFN_EXTENDERROR m_pfnText;
    };
    DWORD NewTransactionId();

    ISysRSManager4* m_pRSManager;
    uint64_t m_nValue;
    std::vector<tagEXTENDERROR> m_extendErrors;
    std::atomic<DWORD> m_nNextTransId{1};
    IHeapList* m_pTransPool = nullptr;
    IHeapList* m_pMsgPool = nullptr;
    IHeapList* m_pMessagePool = nullptr;
    IHeapList* m_pSignalPool = nullptr;
};
