#pragma once
// The transport's model: the completion ports with their routine threads "通讯线程(VIZU)", the timer thread
// "通讯心跳线程(VIZU)", the record pools, the registry of pending I/O, the peers with queued transactions and the
// per-port queues of jobs and user messages. Layers above derive from it, set its configuration fields before
// Startup and override its hooks.
//
// Locks: a peer's lock is taken before the model lock; the model lock is never held while a caller, job or
// message is called. Pools may be used from any thread; reference counts change atomically. The extended-error
// registry is filled before the model is shared and read without a lock.

#include "clibmisc/rsmanager.h"
#include "rorezavo/collection/coll_array.h"
#include "security/TPKI.h"
#include "skepsock/sslprovider.h"
#include "skepsock/vizucaller.h"
#include "skepsock/vizupeeropt.h"
#include "skepsock/vizurecords.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

// I/O events of the records (CVizuCliModel::enumSKEPOVLEVT).
constexpr DWORD VIZU_EVT_ACCEPT_POSTED = 7;
constexpr DWORD VIZU_EVT_CONNECT_POSTED = 9;
constexpr DWORD VIZU_FIRST_PROXYEVT = 10;
constexpr DWORD VIZU_LAST_PROXYEVT = 55;
constexpr DWORD VIZU_EVT_SENDING = 56;
constexpr DWORD VIZU_EVT_RECEIVING = 57;
constexpr DWORD VIZU_EVT_TRANSACTIONS = 58;
constexpr DWORD VIZU_EVT_JOBS = 59;
constexpr DWORD VIZU_EVT_MESSAGES = 60;

typedef BOOL (*PFN_EXTENDERROR)(DWORD nOffset, char* lpszBuffer, int nSize);

// A named root public key that server signatures are checked with.
struct tagROOTCERT {
    char m_szName[64];
    int32_t m_eType; // enumPKITYPE
    BYTE m_nIndex;
    tagPUBLICKEY m_PubKey;
};

// One key-store slot; the same 4,120 bytes, enciphered, are what the registry holds.
struct tagKEYSTORERECORD {
    BYTE m_bValid;
    BYTE m_cbPad1[3];
    int32_t m_eType;
    BYTE m_nIndex;
    BYTE m_cbPad2[7];
    int64_t m_tCreate; // seconds since 1970
    tagPUBLICKEY m_PubKey;
    tagPRIVATEKEY m_PriKey;
};
static_assert(sizeof(tagKEYSTORERECORD) == 4120 && offsetof(tagKEYSTORERECORD, m_PubKey) == 24 &&
              offsetof(tagKEYSTORERECORD, m_PriKey) == 1048);

// The secrets of the key store. Their defaults are what stored entries already rely on; an application may
// replace them from its own configuration once at start-up. Never log them.
struct tagVIZUKEYSETTINGS {
    // The Blowfish key of the key-store records.
    std::string strStoreKey;
    // The key text of external keys: a printf pattern of 17 fixed characters around one "%u" (the value's length).
    std::string strExternalPattern;
    // A server signature passes with no root of its name when the signature is empty. Off: such a server is not
    // authenticated; each use is logged.
    bool bLenientRootCheck = false;
};
tagVIZUKEYSETTINGS GetVizuKeySettings();
void SetVizuKeySettings(const tagVIZUKEYSETTINGS& settings);

// The proxy records that connects go through and the client's machine information names (type 0: none). Texts
// are zero-terminated and cut to their field.
struct tagVIZUPROXY {
    DWORD m_dwType;
    char m_szHost[32];
    WORD m_wPort;
    bool m_bFlag1;
    char m_szText1[32];
    char m_szText2[32];
    char m_szText3[128];
    bool m_bFlag2;
    char m_szText4[260];
};
struct tagVIZUKIVPROXY {
    DWORD m_dwType;
    char m_szHost[32];
    WORD m_wPort;
};

class CVizuCliModel : public ISSLProviderSPI, public ISSLProviderCore {
public:
    // The pools "vizu-transaction", "vizu-msg", "vizu-message" and "vizu-signal" are made here.
    CVizuCliModel(ISysRSManager4* pRSManager, uint64_t nValue);
    virtual ~CVizuCliModel();
    CVizuCliModel(const CVizuCliModel&) = delete;
    CVizuCliModel& operator=(const CVizuCliModel&) = delete;

    // Ports, routine threads, the timer thread when asked for, and fresh pools. On failure the buffer holds pack
    // text 20300 (with the port's error number) or 20302 (timer thread) and the model is cleared up.
    virtual BOOL Startup(char* lpszError, int nSize);
    // Stops the routine threads (one quit completion each) and the timer thread; true when the timer ended.
    virtual BOOL Shutdown(int nWaitSeconds);
    // Shuts down, closes every peer, completes queued jobs, delivers pending messages as discarded, drains the
    // ports, unbinds the clients and frees the pools.
    virtual void Clearup();

    // Hooks.
    virtual void OnCompletionWaitFailed(DWORD nError) { (void)nError; }
    virtual void OnShutdownOverdue() {}
    virtual void OnHeartBeatTimer();
    virtual void OnHeartBeatTickTimer() {}
    virtual void OnTransactionTimeoutTimer();
    virtual void OnExecuteQueueCheckPoint(std::list<CVizuJob*>& queue);
    virtual void OnTheJobCompleted(CVizuJob* pJob);
    virtual void OnSelfRefJobCompleted(CVizuJob* pJob) { (void)pJob; }
    virtual int OnExtensionHook() { return 0; }
    // The clock of the timers and queues, in ms since 1970.
    virtual uint64_t NowMilliseconds() const;

    // One tick of the timer thread (every 100 ms while it runs).
    void TimerTick();

    // Pending I/O: every record handed to a port and not yet completed, with a reference on its peer.
    void RegisterPendingOvl(CVizuPeer* pPeer, tagSKEPOVERLAPPED* pOvl);
    void UnRegisterAbortPendingOvl(tagSKEPOVERLAPPED* pOvl);
    void UnRegisterPendingOvl(tagSKEPOVERLAPPED* pOvl);
    BOOL BindPeerSocket(int hSocket, DWORD dwRoutingKey, DWORD* pError);
    tagSOCKACCEPTER* AccecptNewSocket(DWORD dwRoutingKey, int nFamily, DWORD* pError);

    void SignalAllTransactionToProcess(CVizuPeer* pPeer);
    void SignalTheJobToProcess(CVizuJob* pJob);
    void SignalAllMessageToProcess(CVizuCaller* pCaller);
    BOOL PostAndSignalAllMessageToProcess(CVizuCaller* pCaller, DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2);
    BOOL PushIntoExecuteQueue(CVizuJob* pJob);

    // In-queue accounting of transactions delivered to callers.
    void OnTransactionInqueue(tagSKEPTRANSACTION* pTrans, CVizuPeer* pPeer, CVizuCaller* pCaller);
    void OnTransactionRequeue(tagSKEPTRANSACTION* pTrans);
    void OnTransactionDequeue(tagSKEPTRANSACTION* pTrans);
    void OnMessageInqueue(tagSKEPMESSAGE* pMessage, CVizuCaller* pCaller);
    void OnMessageDequeue(tagSKEPMESSAGE* pMessage);

    // The peers with queued transactions (connected ones only when asked), each with a reference.
    void ClonePeerList(std::vector<CVizuPeer*>& peers, bool bConnectedOnly);
    static void DestroyPeerList(std::vector<CVizuPeer*>& peers);
    DWORD GeneratePeerID();
    // Binder map: delta 0 sets the count to 0; a count below 1 removes the client.
    void ExchangeBinderRef(CVizuClient* pClient, int nDelta);
    LONG GetBinderRef(CVizuClient* pClient);
    CLock* GetModelLock() { return &m_lock; }
    DWORD GetPortCount() const { return DWORD(m_ports.size()); }

    // Root certificates: filled before the model starts, read without a lock.
    BOOL AppendRootCert(const char* lpszName, int eType, BYTE nIndex, const tagPUBLICKEY* pPubKey);
    // The file's name up to its first '.' names the root; 1 to 1,024 bytes of key, type 0, size index 7.
    BOOL AppendRootCertFromFile(const char* lpszPath);
    void AppendRootCertFromDir(const char* lpszFolder); // every "*.pfx" of the folder (ending in '/')
    void AppendRootCertFromExe(const char* lpszName, int n1, int n2) { (void)lpszName, (void)n1, (void)n2; }
    const tagROOTCERT* FindRootCertByName(const char* lpszName) const; // case ignored
    // True only with a root of that name and a signature it verifies (see bLenientRootCheck).
    BOOL VerifySignOfServByRK(const char* lpszName, const void* lpData, int nLength, const BYTE* lpSign,
                              int nSignLength) const;

    // The client key pair of the type and size index: from memory, else from the registry when it deciphers to a
    // matching pair, else newly made and written once.
    BOOL GetPeerKeys(int eType, BYTE nIndex, tagPUBLICKEY* pPubKey, tagPRIVATEKEY* pPriKey);
    BOOL SaveExternalKey(const char* lpszName, const TArrayByte& bytes);
    BOOL LoadExternalKey(const char* lpszName, TArrayByte& bytes);
    // The whole file "<resource folder><name>.bin"; a name must stay inside the folder.
    BOOL ReadResourceFile(const char* lpszName, TArrayByte& bytes);

    void SetSSLStorageDir(const char* lpszFolder) { m_strSSLStorageDir = lpszFolder ? lpszFolder : ""; }
    ISSLProviderAPI* GetSSLProviderAPI() { return &m_SSLProviderAPI; }
    void SetSSLProviderSPI(ISSLProviderSPI* pSink) { m_pSSLProviderSPI.store(pSink); }
    int GetSPIRevsion() override { return 0; }
    void OnDevicesReady() override;
    void OnDeviceAttached(const char* lpszName) override;
    void OnDeviceDetached(const char* lpszName) override;
    void OnCredentialOnline(const char* lpszName) override;
    void OnCredentialOffline(const char* lpszName) override;
    void OnCredentialStateChanged(const char* lpszName) override;
    // The provider core of a model without site groups: no sites, no connections, every request refused.
    int GetGrpCount(uint64_t) override { return 0; }
    bool GetGrpInfo(uint64_t, int, char*, uint32_t, uint16_t&) override { return false; }
    HSSLCONNECT OpenSSLConnect() override { return nullptr; }
    void SetSSLConnectProps(HSSLCONNECT, bool) override {}
    void ResetSSLConnectContext(HSSLCONNECT) override {}
    bool SetSSLConnectContext(HSSLCONNECT, uint64_t, const tagSSLCERT*, const tagSSLPARAM*) override { return false; }
    bool SetSSLConnectContext(HSSLCONNECT, uint64_t, void*) override { return false; }
    bool CallSSLConnect(HSSLCONNECT, tagSSLREQUEST*, tagSSLRESPONSE*, char*, uint32_t) override { return false; }
    void ShutdownSSLConnect(HSSLCONNECT) override {}
    void CloseSSLConnect(HSSLCONNECT) override {}
    // No tunnel is made here: null, the flag false and "ssl not support".
    virtual IVizuTCPTunnel* NewTCPTunnel(const char* lpszHost, const char* lpszAddress, WORD nPort,
                                         enumTCPTUNNELMODE eMode, const tagSSLOPTIONS* pOptions,
                                         const tagSSLCERT* pCert, const tagSSLPARAM* pParam, bool* pSystemError,
                                         TClibStr* pText);
    virtual void DeleteTCPTunnel(IVizuTCPTunnel* pTunnel);

    TClibStr m_strRegistryKey;  // names the key store's registry file
    TClibStr m_strResourceDir;  // with its trailing '/'
    TClibStr m_strSSLStorageDir;

    LONG DbgQueryCliModelInstance(const char* lpszFile, int nLine);
    // At 0 clears up and deletes itself. A derived model deleted otherwise clears up in its own destructor, so
    // that no routine thread calls into a part already destroyed.
    LONG DbgReleaseCliModel(const char* lpszFile, int nLine);

    // Configuration, read at start-up (routines, port mode, timer) or on use.
    tagVIZUPEEROPT m_PeerOpt = DefaultVizuPeerOpt(); // copied by every peer bound to the model
    DWORD m_nRoutines = 1;
    bool m_bOnePortPerRoutine = false;
    int m_nExecuteQueueLimit = 15000;
    bool m_bTimerOn = false;
    DWORD m_nHeartBeatSpan = 10;
    std::atomic<bool> m_bTransactionTimeoutsOn{false};
    CVizuJobQueue* m_pCompletionQueue = nullptr;
    int m_nOutstandingLimit = -1;
    std::atomic<DWORD> m_nBytesSent{0};
    std::atomic<DWORD> m_nBytesReceived{0};
    enumTCPTUNNELMODE m_eDefTunnelMode = enumTCPTUNNELMODE(1);
    tagVIZUPROXY m_Proxy{};       // the ordinary proxy
    tagVIZUKIVPROXY m_KivProxy{}; // the product proxy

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
    // Once the routine threads have stopped, on the calling thread: ends every connection, delivers the requests
    // that end fails, delivers the messages no thread will run as discarded and completes the jobs that ended
    // meanwhile or thereby, while their queues still take them.
    void EndLinksAndFinishJobs();
    // The next id handed out (tests of the wrap).
    void SetNextTransactionId(DWORD nId) { m_nNextTransId.store(nId); }

private:
    struct tagROUTINE {
        CVizuCliModel* m_pModel;
        DWORD m_nIndex;
        tagTHDINF m_thdinf;
    };
    static void* RoutineSockEntry(void* lpArgument);
    static void* RoutineTimerEntry(void* lpArgument);
    void RoutineSock(tagROUTINE& routine);
    void RoutineTimer();
    void DispatchRecord(tagSKEPOVERLAPPED* pOvl, BOOL bSuccess, DWORD nBytes, DWORD nError);
    void DispatchLocked(CVizuPeer* pPeer, tagSKEPOVERLAPPED* pOvl, BOOL bSuccess, DWORD nBytes, DWORD nError);
    // All three say whether there was anything to hand over.
    bool DeliverTransactions(CVizuPeer* pPeer, CAutoLock& peerLock);
    bool CompleteJobs(DWORD nPort);
    bool DeliverMessages(DWORD nPort, bool bDiscarded);
    DWORD PortOf(DWORD dwRoutingKey) const { return m_ports.empty() ? 0 : dwRoutingKey % DWORD(m_ports.size()); }
    // Registers and posts a signal; false when it could not be posted. A port's only routine that signals its own
    // port while it handles a record notes the signal instead and runs it right after that record (RunLocalSignals).
    bool PostSignal(DWORD eEvent, DWORD nPort, CVizuPeer* pPeer);
    struct tagLOCALSIGNALS;
    static thread_local tagLOCALSIGNALS* s_pLocalSignals; // the calling routine's, while it runs
    bool NoteLocalSignal(tagLOCALSIGNALS& local, DWORD eEvent, CVizuPeer* pPeer);
    // Runs what was noted, up to a bound, and posts the rest (all of it when not to run).
    void RunLocalSignals(tagLOCALSIGNALS& local, bool bRun = true);
    void CreatePools();
    void DestroyPools();
    void FailStartup(char* lpszError, int nSize, DWORD nTextId, DWORD nError);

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

    std::atomic<LONG> m_nRefs{1};
    std::atomic<DWORD> m_nNextPeerId{1};
    CLock m_lock;
    std::vector<CIocpInst*> m_ports;
    std::vector<std::list<CVizuJob*>> m_execQueues;
    std::vector<std::deque<CVizuJob*>> m_jobLists;
    std::vector<std::deque<tagSKEPMESSAGE*>> m_messageLists;
    std::vector<tagROUTINE*> m_routines;
    std::atomic<LONG> m_nRunning{0};
    CLiteThread* m_pTimer = nullptr;
    std::unordered_set<CVizuPeer*> m_peers;             // with queued transactions; under m_peersLock
    // A leaf lock for m_peers and m_pending: transactions and reads are queued under a peer's lock, and binding
    // takes a peer's lock under the model lock, so the sets cannot share the model lock.
    std::mutex m_peersLock;
    std::unordered_set<tagSKEPOVERLAPPED*> m_pending;    // each with a record reference; under m_peersLock
    std::map<CVizuClient*, LONG> m_binders;              // one client reference each
    std::vector<tagROOTCERT> m_rootCerts;
    CLock m_keyLock;
    tagKEYSTORERECORD m_keyStore[28] = {};
    CSSLProviderAPI m_SSLProviderAPI;
    std::atomic<ISSLProviderSPI*> m_pSSLProviderSPI{nullptr};
    // Timer state.
    DWORD m_nTicks = 0;
    DWORD m_nHeartBeatCounter = 0;
    bool m_bFirstTick = true;
    uint64_t m_tLastCheck = 0;
};
