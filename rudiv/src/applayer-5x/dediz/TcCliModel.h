#pragma once
// The root of the trading client framework: model-wide settings that clients, jobs and peers read, the machine
// identity that goes into logins, the site groups a client connects to, the shared cache files and the serial
// numbers of jobs and calls. It is a resource manager and a transport model at once; its transport runs only
// after InitInstance.
//
// Locks (recursive, never nested in each other): m_lockSites guards the site groups, m_lockCache the cache map
// and use counts, m_lockClients the clients. A cache storage handed out stays under its own two locks until it is
// released; the model never waits for a storage lock while it holds m_lockCache.

#include "clibmisc/rsmanager.h"
#include "rorezavo/ssloptions.h"
#include "rudiv/src/applayer-5x/dediz/TcCacheStorage.h"
#include "rudiv/src/applayer-5x/dediz/TcEvents.h"
#include "litexml/xml.h"
#include "skepsock/vizumodel.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// One server of a site group.
struct tagSITEINFO {
    DWORD dwGrpId;
    DWORD dwSiteId; // unique within the group
    char szName[260];
    char szHost[260];
    WORD wPort;
    int nLevel;    // the server's protocol level
    DWORD dwFactor; // weight factor word of the site finders
    DWORD dwReserved;
    enumTCPTUNNELMODE nTunnelMode; // 0: the group's
};

// A site group as GetSitesInfo copies it out. pSites belongs to the model; read sites from the list instead.
struct tagSITEGRP {
    char szName[260];
    DWORD dwGrpId;
    DWORD dwFocusSite;   // 0xFFFFFFFF until SetFocusSite
    bool bLoginSearch;   // a login searches the fastest site first
    DWORD dwBalanceSite; // 0xFFFFFFFF until SetBalanceSite
    time_t tmBalance;    // seconds clock of the balance choice
    enumTCPTUNNELMODE nTunnelMode;
    tagSSLOPTIONS SSLOptions;
    std::vector<tagSITEINFO>* pSites;
};

// The secrets of the model. The Blowfish key is what servers speak; the pass phrase keys the machine-identity
// file and is shared with the engine, which keys its own copy of that file with it. An application may replace
// them from its configuration once at start-up. Never log them.
struct tagADAPTERINFO;
class CTcClient;
class CTcPeer;
class CTcJob;
class CTcParameterSet;

// A message of the server with a client event: the job (null for a front-end message), its flag and its text.
struct tagMSGINFO {
    CTcJob* pJob;
    uint64_t nFlag;
    const char* lpszText;
};
// A callboard or urgent notice with a client event.
struct tagNOTICEINFO {
    CTcJob* pJob;
    BYTE bPresent; // the first number is not 0
    uint64_t nFirst;
    uint64_t nSecond;
    const char* lpszText1;
    const char* lpszText2;
    const char* lpszText3;
};

// The machine GUID file's pass phrase is the cipher settings' (security/CipherSettings.h).
struct tagTCMODELSETTINGS {
    std::string strBlowfishKey;
    unsigned char cAccountScramble; // XORed into the first byte of an account before it names a user cache
};
tagTCMODELSETTINGS GetTcModelSettings();
void SetTcModelSettings(const tagTCMODELSETTINGS& settings);

// The machine GUID kept enciphered in "system.uid" of the folder (given with its trailing separator): read back,
// or made from the system's generator and written when the file is missing, short or foreign. A file that cannot
// be written leaves the GUID in memory only. The trading model and the engine share this one implementation.
void LoadMachineGuid(const char* lpszFolder, char (&szGuid)[64]);
// Whether an adapter identifies the machine: not a dial-up, loopback or serial link, not virtual or a tunnel.
bool IsMachineAdapter(const tagADAPTERINFO& adapter);

class CTcCliModel : public CSysRSManager, public CVizuCliModel {
public:
    static constexpr DWORD kNoSite = 0xFFFFFFFFu;
    static constexpr time_t kBalanceStaleSeconds = 600;
    static constexpr unsigned int kMachineIdSize = 260;
    static constexpr unsigned int kMachineIdCiphered = 240;

    // A null work path gives file-less caches; an empty home or work path means the program's own folder; a null
    // Uorg or UID gives "TcApis".
    CTcCliModel(const char* lpszHomePath, const char* lpszWorkPath, const char* lpszUorg, const char* lpszUID,
                int nThreadMode, WORD wBaseClientType, BYTE cTalkingEncrypt);
    ~CTcCliModel() override;
    CTcCliModel(const CTcCliModel&) = delete;
    CTcCliModel& operator=(const CTcCliModel&) = delete;

    // Clients and peers. The caller owns the only reference of what it creates.
    CTcClient* CreateClient(DWORD dwClientType);
    CTcClient* MirrorClient(DWORD dwClientType, CTcClient* pSource);
    void DestroyClient(CTcClient* pClient);
    // A peer keyed with the model's Blowfish key.
    CTcPeer* CreatePeer(int nProtocolLevel, bool bFlag);
    void DestroyPeer(CTcPeer* pPeer);
    size_t GetClientCount();
    // The client's certificate and its root's device parameter.
    bool GetSSLCertAndParam(CTcClient* pClient, tagSSLCERT* pCert, tagSSLPARAM* pParam);

    // Hooks; a null function switches one off. Each setter answers true; extension hooks are not kept.
    bool SetPacketFilterHook(PFN_TCPACKETFILTER pfnHook, DWORD dwUser);
    bool SetClientEventHook(PFN_TCCLIENTEVENT pfnHook, DWORD dwUser);
    bool SetJobEventHook(PFN_TCJOBEVENT pfnHook, DWORD dwUser);
    bool SetJournalHook(PFN_TCJOURNAL pfnHook, DWORD dwUser);
    bool SetExtendHook(enumTCSDKEXTHOOK eHook, void* pHook, DWORD dwUser) { (void)eHook, (void)pHook, (void)dwUser; return false; }

    // What clients, peers and jobs report, each passed to its hook when one is set.
    virtual void OnClientStatusChanged(CTcClient* pClient, DWORD dwOld, DWORD dwNew);
    // Also queues the closure for the controlled pass.
    virtual void OnClientConnectionClosed(CTcClient* pClient, DWORD dwOld, bool bFinal, DWORD eKind, DWORD nCode);
    virtual void OnClientReconnDone(CTcClient* pClient, CTcJob* pJob, int nFails);
    virtual void OnClientReconnFail(CTcClient* pClient, CTcJob* pJob, int nFails, bool bLimit);
    virtual void OnClientReconnCall(CTcClient* pClient, DWORD eReason);
    virtual void OnClientLoginReady(CTcClient* pClient, CTcJob* pJob);
    virtual void OnClientFrontEndMsg(CTcClient* pClient, const tagMSGINFO* pInfo);
    virtual void OnClientAlarmMsg(CTcClient* pClient, const tagMSGINFO* pInfo);
    virtual void OnBackEndMsg(CTcClient* pClient, const tagMSGINFO* pInfo);
    virtual void OnClientCallboard(CTcClient* pClient, const tagNOTICEINFO* pInfo);
    virtual void OnClientUrgent(CTcClient* pClient, const tagNOTICEINFO* pInfo);
    // The kick notice of the server (request 4305), at least kKickNoticeSize bytes.
    virtual void OnKickNotify(CTcClient* pClient, const BYTE* lpNotice, DWORD cbNotice);
    // Job events: the hook's answer, 0 without a hook.
    DWORD OnTcJobEnter(CTcJob* pJob, BYTE cFuncType, WORD wFuncId, CTcParameterSet* pSet);
    DWORD OnTcJobResume(CTcJob* pJob, BYTE cFuncType, WORD wFuncId, CTcParameterSet* pSet);
    DWORD OnTcJobStepping(CTcJob* pJob);
    DWORD OnTcJobLeave(CTcJob* pJob);
    // A job the server pushed (request 4302); the caller keeps its reference.
    virtual DWORD OnTcJobDeliver(CTcJob* pJob);
    DWORD OnTcJobExStepPreJob(CTcJob* pJob);
    DWORD OnTcJobExStepPostJob(CTcJob* pJob);
    void OnPacketIo(CTcClient* pClient, CTcJob* pJob, CIXCommon* pDataset, bool bOut, const DWORD (&adwValues)[8]);
    // Formats at most kJournalMax - 1 characters for the journal hook; nothing is formatted without one.
    void JournalRecord(CTcClient* pClient, CTcJob* pJob, const char* lpszFormat, ...)
        __attribute__((format(printf, 4, 5)));
    static constexpr size_t kJournalMax = 10240;

    // Reconnection, active only while the model runs.
    virtual void TryReconnectOneWhenNeed(CTcClient* pClient, DWORD eReason, time_t tNow);
    // The controlled pass; only on the creator thread, never nested.
    void TryReconnectAllOnCtrl(CTcClient* pTrigger, time_t tNow);
    void TryReconnectAllOnTimer();
    void OnHeartBeatTickTimer() override { TryReconnectAllOnTimer(); }
    void OnTheJobCompleted(CVizuJob* pJob) override;
    void OnSelfRefJobCompleted(CVizuJob* pJob) override;
    size_t GetReconnRequestCount();
    size_t GetReconnRunJobCount();
    static constexpr DWORD kKickNoticeSize = 48;

    // The secure-connection provider core over the site groups: sites of a group, connections bound to a group and a
    // certificate, and HTTP requests over the group's balance site (a "/siteinfo" search when the choice is stale).
    class CSSLConnect;
    int GetGrpCount(uint64_t nGrpId) override;
    bool GetGrpInfo(uint64_t nGrpId, int nIndex, char* lpszHost, uint32_t nLength, uint16_t& nPort) override;
    HSSLCONNECT OpenSSLConnect() override;
    void SetSSLConnectProps(HSSLCONNECT hConnect, bool bKeepAlive) override;
    void ResetSSLConnectContext(HSSLCONNECT hConnect) override;
    bool SetSSLConnectContext(HSSLCONNECT hConnect, uint64_t nGrpId, const tagSSLCERT* pCert,
                              const tagSSLPARAM* pParam) override;
    bool SetSSLConnectContext(HSSLCONNECT hConnect, uint64_t nGrpId, void* pClient) override;
    bool CallSSLConnect(HSSLCONNECT hConnect, tagSSLREQUEST* pRequest, tagSSLRESPONSE* pResponse, char* lpszError,
                        uint32_t nErrorLength) override;
    void ShutdownSSLConnect(HSSLCONNECT hConnect) override;
    void CloseSSLConnect(HSSLCONNECT hConnect) override;

    // Language texts: eleven maps from a one-byte id to a text.
    typedef std::map<BYTE, std::string> TEXTMAP;
    // Every "Item" child (any case) of the node: "ID" modulo 256 names "Name".
    static void InitLocalizer(CXML* pXML, __HXMLNODE hNode, TEXTMAP* pMap);
    static char* GetLocaleText(const TEXTMAP* pMap, BYTE cId, char* lpszBuffer, DWORD nLength);
    TEXTMAP m_amapLocaleText[11];

    // Starts the resource manager's daemon and the transport; on failure the buffer holds the reason.
    bool InitInstance(char* lpszError, DWORD nSize);
    // Appends the roots of the home's "Certificate/" folder, once for the model's life. A host that never starts
    // the model calls it before the first login: the server key of a login is checked against these roots.
    void LoadHomeRootCerts();
    void ExitInstance();

    // Cache files, each handed out under its locks until ReleaseCacheStorage.
    CTcCacheStorage* QueryCacheOfHost(const char* lpszHost, WORD wPort);
    CTcCacheStorage* QueryCacheOfEntryPoint(DWORD dwFirmId, WORD wEntryPointId);
    CTcCacheStorage* QueryCacheOfBranch(DWORD dwFirmId, DWORD dwBranchId);
    CTcCacheStorage* QueryCacheOfUID(DWORD dwFirmId, DWORD dwBranchId, const char* lpszAccount);
    CTcCacheStorage* QueryCacheByCacheName(const char* lpszName, bool bDropAtZero);
    void ReleaseCacheStorage(CTcCacheStorage* pStorage);
    // The file name of a user's cache (the account scrambled, in Base64 with '/' as '_').
    static std::string UserCacheName(DWORD dwFirmId, DWORD dwBranchId, const char* lpszAccount);
    size_t GetCacheCount();

    bool VerifySignOfQS(DWORD dwFirmId, const char* lpszFirmName, const BYTE* lpData, DWORD nLength,
                        const BYTE* lpSign, DWORD nSignLength);
    // Never 0: a wrap skips it.
    DWORD GenJobSn();
    DWORD GenFuncCallSn();
    void SetBaseClientVersion(WORD wClientType, const char* lpszVersion);
    void SetLocale(const char* lpszLocalCfg, DWORD dwCodePage) { (void)lpszLocalCfg, (void)dwCodePage; }
    bool UpdateCoreOption() { return true; }
    static WORD GetFloatLenByBz(BYTE cCurrency) { return cCurrency == 1 ? 3 : 2; }
    void SetLangId(WORD wLangId);
    void SetProxy(DWORD dwType, const char* lpszHost, WORD wPort, bool bFlag1, const char* lpszText1,
                  const char* lpszText2, const char* lpszText3, bool bFlag2, const char* lpszText4);
    void SetKivProxy(DWORD dwType, const char* lpszHost, WORD wPort);
    void GetNetFlowInfo(DWORD& dwSent, DWORD& dwReceived) const;

    // Site groups and sites, all under m_lockSites.
    bool AddSiteGroup(DWORD dwGrpId, const char* lpszName, bool bLoginSearch);
    bool SetSiteGroup(DWORD dwGrpId, enumTCPTUNNELMODE nMode, const tagSSLOPTIONS* pOptions);
    bool DelSiteGroup(DWORD dwGrpId);
    bool AddSite(DWORD dwGrpId, DWORD dwSiteId, const char* lpszName, const char* lpszHost, WORD wPort, int nLevel,
                 DWORD dwFactor, enumTCPTUNNELMODE nMode);
    bool DelSite(DWORD dwGrpId, DWORD dwSiteId);
    bool SetFocusSite(DWORD dwGrpId, DWORD dwSiteId);
    DWORD GetFocusSite(DWORD dwGrpId);
    bool SetBalanceSite(DWORD dwGrpId, DWORD dwSiteId);
    // The balance choice, or kNoSite when none was made or it is older than kBalanceStaleSeconds.
    DWORD GetFreshBalanceSite(DWORD dwGrpId);
    bool GetSitesInfo(DWORD dwGrpId, tagSITEGRP* pGroup, std::vector<tagSITEINFO>* pSites);
    enumTCPTUNNELMODE GetUsingTCPTunnelMode(enumTCPTUNNELMODE nSiteMode, enumTCPTUNNELMODE nGroupMode) const;
    bool GetSSLOptions(DWORD dwGrpId, tagSSLOPTIONS* pOptions);

    // The seconds clock of the balance stamps (tests move it).
    virtual time_t NowSeconds() const { return time(nullptr); }

    // Identity and paths.
    pthread_t m_dwCreatorThreadId;
    char m_szHomePath[260] = {};
    char m_szWorkPath[260] = {};
    char m_szCachePath[260] = {};
    BYTE m_bCacheEnabled = 0;
    char m_szUorg[41] = {};
    char m_szUID[41] = {};
    char m_szComputerName[64] = {};
    char m_szUserName[64] = {};
    char m_szMachineInfo1[64] = {};
    char m_szMemTotal[64] = {};
    char m_szOsVer[64] = {};
    char m_szMacList[260] = {};
    char m_szIpList[260] = {};
    char m_szMachineInfo2[64] = {};
    char m_szMachineGuid[64] = {};
    char m_szMachineInfo3[64] = {};

    // Version and protocol settings.
    WORD m_wBaseClientType;
    float m_fBaseClientVer = 5.12f;
    WORD m_wBaseClientBuild = 0;
    BYTE m_cDefCliType = 12;
    BYTE m_cDefVipTermFlag = 0;
    BYTE m_cTalkingEncrypt;
    int m_nServerInfoMode = 1;
    DWORD m_dwServerInfoTag = 332;
    DWORD m_dwNeutralCodePage = 936;
    DWORD m_dwLangCodePage = 936;

    // Behaviour settings.
    std::atomic<BYTE> m_bInitQueryOn{1};
    BYTE m_bReconnOnClosed = 0;
    BYTE m_bReconnBeforeCall = 1;
    BYTE m_bReconnTimerOn = 1;
    BYTE m_bReconnHoldA = 0;
    BYTE m_bReconnHoldB = 0;
    BYTE m_bReconnAllowed = 1;
    int m_nConnectMode = 2;
    int m_nReconnInterval = 5;
    int m_nReconnFailLimit = 3;
    BYTE m_bSrvInfoOptA = 1;
    BYTE m_bSrvInfoOptB = 0;
    char m_szSrvInfoText[129] = {};
    BYTE m_bNoClientToken = 0;
    BYTE m_bDefKeyOption = 0;
    BYTE m_bTakeFirstUsable = 1;
    int m_nMultiConnTimeLimit = 8000;
    int m_nMultiConnAnswers = 0;
    BYTE m_bBranchLoader = 0;
    BYTE m_bFindBestSite = 1;
    BYTE m_bReconnOnCtrl = 0;
    int m_nKeepAliveSpan = 20;
    BYTE m_bNoZombieCheck = 0;
    BYTE m_bKeepAliveOnIdle = 1;
    BYTE m_bKeepAliveJustNoQueue = 0;
    BYTE m_bLogoutOnDisconnect = 0;
    BYTE m_bJobResumeEvent = 0;
    BYTE m_bJobExStepEvents = 0;
    BYTE m_bNoMachineInfo = 0;
    // Ours: a server must sign its public key (item 29) unless the account says otherwise. Off only for servers
    // without certificates; every unsigned server key taken then is logged.
    BYTE m_bServerKeySignRequired = 1;

    std::atomic<DWORD> m_dwJobSn{0};
    std::atomic<DWORD> m_dwFuncCallSn{0};
    std::atomic<BYTE> m_bRunning{0};
    bool m_bHomeRootsLoaded = false; // the home's roots were appended
    HSSLCONNECT m_pDefSSLConnect = nullptr;
    char m_szRegistryKey[64] = {}; // "Brisolen\DeDiz\5.12"

protected:
    std::recursive_mutex m_lockClients;
    std::recursive_mutex m_lockSites;
    std::recursive_mutex m_lockCache;

    std::vector<CTcClient*> m_lstClients; // creation order, no references; under m_lockClients
    // A closure waiting for the controlled pass, with a client reference.
    struct tagRECONNREQ {
        CTcClient* pClient;
        DWORD dwKind; // 13
        DWORD dwPrevState;
        BYTE bFinal;
        DWORD dwErrKind;
        DWORD dwErrCode;
        DWORD dwReserved;
    };
    std::vector<tagRECONNREQ> m_lstReconnReqs;  // under m_lockClients
    std::vector<CTcJob*> m_lstReconnRunJobs;    // one job reference each; under m_lockClients
    std::vector<CTcJob*> m_lstReconnEndJobs;    // one job reference each; under m_lockClients
    std::atomic<bool> m_bReconnBusy{false};
    std::atomic<time_t> m_tmLastReconnCheck{0};

private:
    CSSLConnect* ConnectOf(HSSLCONNECT hConnect) const;
    // The site of the group a link opens to; false with the error text.
    bool PreSSLRequest(DWORD dwGrpId, const tagSSLCERT* pCert, const tagSSLPARAM* pParam, tagSITEINFO& site,
                       char* lpszError, uint32_t nErrorLength);
    bool ExecSSLRequest(CSSLConnect* pConnect, tagSSLREQUEST* pRequest, tagSSLRESPONSE* pResponse, char* lpszError,
                        uint32_t nErrorLength);
    // The clients, each with a reference for the caller to release.
    std::vector<CTcClient*> CollectClients();
    bool ReconnGateOpen() const { return m_bReconnTimerOn && !(m_bReconnHoldA && m_bReconnHoldB) && m_bReconnAllowed; }
    void RaiseClientEvent(CTcClient* pClient, enumTCCLIENTEVENT eEvent, uint64_t nParam1, uint64_t nParam2);
    DWORD RaiseJobEvent(CTcJob* pJob, enumTCJOBEVENT eEvent);
    void ReleaseReconnLists();

    std::atomic<PFN_TCPACKETFILTER> m_pfnPacketHook{nullptr};
    std::atomic<DWORD> m_dwPacketUser{0};
    std::atomic<PFN_TCCLIENTEVENT> m_pfnClientHook{nullptr};
    std::atomic<DWORD> m_dwClientUser{0};
    std::atomic<PFN_TCJOBEVENT> m_pfnJobHook{nullptr};
    std::atomic<DWORD> m_dwJobUser{0};
    std::atomic<PFN_TCJOURNAL> m_pfnJournalHook{nullptr};
    std::atomic<DWORD> m_dwJournalUser{0};

    struct tagGROUP {
        tagSITEGRP record;
        std::unique_ptr<std::vector<tagSITEINFO>> sites;
    };
    tagGROUP* FindGroup(DWORD dwGrpId); // under m_lockSites
    void InitPaths(const char* lpszHomePath, const char* lpszWorkPath);
    void InitHostIdentity();
    void InitAdapters();
    void InitMachineGuid();
    void WriteRegistryMark();
    static DWORD NextSerial(std::atomic<DWORD>& counter);

    std::unordered_map<DWORD, tagGROUP> m_mapSiteGrps;
    std::unordered_map<std::string, std::unique_ptr<CTcCacheStorage>> m_mapCacheStorages;
    bool m_bExited = false;
};
