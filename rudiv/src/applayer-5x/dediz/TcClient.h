#pragma once
// One trading account: who the customer is (firm, branch, account, passwords and certificate kept in a vault),
// which program and version speak for it, the connection that carries it, what the server told it, and its
// connection state. It makes the jobs that connect, log in, reconnect, log out and call functions for it, and
// decides with the model when a reconnection is due. A client may mirror another; identity values are then read
// from the end of the mirror chain (the root).
//
// Lock: m_lock (recursive) guards the vault, the state, the counters, the peer binding and the job factories. It
// is released before anything that may take the model's locks or run long, and before a setter repeats itself on
// the parent; the model's status hook is called with it held. Along a mirror chain the child's lock is taken
// before the parent's.

#include "rorezavo/md5bin.h"
#include "rorezavo/netaddr.h"
#include "rorezavo/ssloptions.h"
#include "rudiv/src/applayer-5x/dediz/TcBusiness.h"
#include "litexml/xmlprofile.h"
#include "security/CSandBox.h"
#include "skepsock/vizucaller.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class CTcCliModel;
class CTcPeer;
class CTcJob;

// Client states.
enum : DWORD {
    TCSTATE_LOGGEDIN = 0,
    TCSTATE_NOCONNECTION = 1,
    TCSTATE_LOST = 2,
    TCSTATE_CLOSED = 3,
    TCSTATE_LOGGINGIN = 4,
    TCSTATE_RECONNECTING = 5,
    TCSTATE_LOGGINGOUT = 6,
    TCSTATE_LOGINFAILED = 7,
    TCSTATE_RECONNFAILED = 8,
    TCSTATE_LOGGEDOUT = 9,
    TCSTATE_LOSTINSTEP = 10,
};

// Why a reconnection is considered.
enum enumTCCLIENTRECONNREASON : DWORD {
    TCRECONN_CLOSED = 0,
    TCRECONN_TIMER = 1,
    TCRECONN_BEFORECALL = 2,
    TCRECONN_MANUAL = 3,
    TCRECONN_CTRL = 4,
    TCRECONN_CTRL2 = 5,
};

// Client flag bit 3: the trade password is neither checked here nor replaced after function 106.
constexpr DWORD TCCLIENT_FLAG_NOJYMM = 0x08;

class CTcClient : public CVizuClient {
public:
    static constexpr int kSlotTxmm = 0;
    static constexpr int kSlotJymm = 1;
    static constexpr int kSlotSecurity = 2;
    static constexpr int kSlotCertificate = 3;
    static constexpr int kMachineInfoFields = 23;
    static constexpr int64_t kVaultRekeySeconds = 900;

    CTcClient(CTcCliModel* pModel, DWORD dwFlags);
    ~CTcClient() override;

    void OnHeartBeatTimer() override;

    void SetMirrorOf(CTcClient* pParent);
    CTcClient* GetParent() const { return m_pParent; }
    // The end of the mirror chain (this client when it mirrors none).
    CTcClient* GetRootClient();
    CTcCliModel* GetTcCliModel() const { return m_pTcModel; }
    CTcPeer* GetTcPeer() const;

    // Read from the root.
    WORD GetClientType();
    WORD GetClientVer();
    WORD GetReleaseVer();
    BYTE GetCliType();
    BYTE GetVipTermFlag();
    BYTE GetSecurityType();
    CTcParameterSet* GetParameterSet();
    DWORD GetQsid() { return GetRootClient()->m_dwQsid; }
    const char* GetQsCode() { return GetRootClient()->m_szQsCode; }
    DWORD GetGrpID() { return GetRootClient()->m_dwGrpId; }
    WORD GetEntryPointID() { return GetRootClient()->m_wEntryPointId; }
    // The entry point, or the default one when it is 0.
    WORD GetEffectiveEntryPointID();
    const tagSSLPARAM& GetSSLParam() { return GetRootClient()->m_SSLParam; }
    DWORD GetCertificateFlag() { return GetRootClient()->m_dwCertificateFlag; }

    // The vault; a mirror reads its parent's slots.
    char* GetTxmm(char* lpszBuffer, int nSize) { return GetSlot(kSlotTxmm, lpszBuffer, nSize); }
    char* GetJymm(char* lpszBuffer, int nSize) { return GetSlot(kSlotJymm, lpszBuffer, nSize); }
    char* GetSecurityData(char* lpszBuffer, int nSize) { return GetSlot(kSlotSecurity, lpszBuffer, nSize); }
    char* GetCertificateInfo(char* lpszBuffer, int nSize) { return GetSlot(kSlotCertificate, lpszBuffer, nSize); }
    void SetTxmm(const char* lpszText) { PutSlot(kSlotTxmm, lpszText); }
    void SetJymm(const char* lpszText) { PutSlot(kSlotJymm, lpszText); }
    bool CheckJymm(const char* lpszCandidate, bool bPause);
    void SetClientAccount(BYTE cType, const char* lpszAccount, const char* lpszJymm, const char* lpszTxmm);
    void SetSecurityInfo(BYTE cType, const char* lpszData);
    void SetCertificateInfo(const char* lpszText);
    void SetCertificateFlag(bool bFlag);
    void SetCertificateParam(enumSSLDEVICETYPE eType, enumSSLDEVICEMODE eMode);

    // Identity.
    void SetQsid(DWORD dwQsid, const char* lpszCode);
    void SetPid(const char* lpszPid);
    void SetGrpID(DWORD dwGrpId) { m_dwGrpId = dwGrpId; }
    void SetEntryPointID(WORD wId) { m_wEntryPointId = wId; }
    void SetDefEntryPointID(WORD wId) { m_wDefEntryPointId = wId; }
    void SetClientAddress(const tagIPV6& address, const tagMAC& mac);
    void SetCliType(BYTE cType) { m_cCliType = cType; }
    void SetVipTermFlag(BYTE cFlag) { m_cVipTermFlag = cFlag; }
    void SetRemoteCodePage(DWORD dwTextCodePage, DWORD dwDictCodePage);
    void UpdateStartupTime(DWORD dwTime) { m_dwStartupTime = dwTime; }
    void SetLastSessionInfo(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e);
    void GetLastSessionInfo(DWORD& a, DWORD& b, DWORD& c, DWORD& d, DWORD& e);
    void SetQosData(DWORD dwSite, DWORD dwDelay, DWORD dwBackEnd, DWORD dwConnect, DWORD dwMaxConnect,
                    DWORD dwWeight);
    // Index 0 the client flags (a number); 1 the machine-information text; 2-4 short texts. Others refused.
    bool SetClientLong(int nIndex, uint64_t nValue);
    uint64_t GetClientLong(int nIndex);
    void SetParameterSet(const CTcParameterSet* pSet);
    void SetClientVersion(WORD wType, const char* lpszVersion);
    bool GetZqxxByZqdm(const char* lpszCode, BYTE& cClass, short& nValue, BYTE& cByte, char& cSigned);

    // The 23 ';'-joined fields of the machine information, or long value 1 when it is set.
    char* GetMachineInfo(CTcPeer* pPeer, char* lpszBuffer, int nSize);

    // What the server said at login, into the client and its "ClientConfig" document.
    void UpdateClientInfo1(CIXCommon* pAnswer);
    void UpdateClientInfo2(CIXCommon* pAnswer);
    void UpdateUIDInfo(CIXCommon* pAnswer, bool bIdentity);
    void UpdateSubUIDsInfo(CIXCommon* pAnswer);
    void UpdateMoreInfos(CIXCommon* pAnswer, const char* lpszPath);
    void UpdateSession(CIXCommon* pAnswer);
    void UpdateSessionState();
    void UpdateBranchName(const char* lpszName);
    // The document as XML text in the language's code page; its length, 0 when it does not fit.
    int GetClientConfig(char* lpszBuffer, int nSize);
    void FreeClientConfig();

    // Dictionaries, notices and trade configuration, and the caches they are kept in.
    void UpdateLoginDict(const BYTE* lpData, DWORD cbData) { UpdateEntryDict(false, lpData, cbData); }
    void UpdateScntrLoginDict(const BYTE* lpData, DWORD cbData) { UpdateEntryDict(true, lpData, cbData); }
    void UpdateDict(BYTE cFuncType, const BYTE* lpData, DWORD cbData);
    void UpdateUrgent(CTcJob* pJob, DWORD dwFirst, DWORD dwSecond, const char* lpszText1, const char* lpszText2,
                      const char* lpszText3);
    void UpdateTradeCcf(const BYTE* lpData, DWORD cbData);
    bool LoadCacheOfEntryPoint();
    bool LoadCacheOfBranch();
    bool LoadCacheOfUID();
    // The dictionary with a reference for the caller, or null.
    CTcDict* QueryLoginDict(bool bScntr);
    CTcDict* QueryDict(BYTE cFuncType);

    // Jobs.
    CTcJob* FindBestSite(uint64_t nJobData, DWORD dwFlags);
    CTcJob* TraderLogin(const CTcParameterSet* pSet, uint64_t nJobData, DWORD dwFlags);
    // Null while a peer is bound or the state is not 2, 3 or 8.
    CTcJob* Reconnect(const CTcParameterSet* pSet, uint64_t nJobData, DWORD dwFlags);
    CTcJob* TraderLogout(const CTcParameterSet* pSet, uint64_t nJobData, DWORD dwFlags);
    CTcJob* SendRequest(DWORD dwCallerTag, BYTE cFuncType, WORD wFuncId, DWORD dwVizuFlags,
                        const CTcParameterSet* pSet, uint64_t nJobData, DWORD dwFlags);
    CTcJob* CallReconnectOnCtrl();

    // Reconnection.
    void SetClientState(DWORD dwState);
    DWORD GetClientState() const { return m_dwClientState.load(); }
    bool IsReconnectRequired(DWORD eReason, time_t tNow);
    bool CheckAndTryReconnectNoCtrl(DWORD eReason, time_t tNow);
    bool ReconnectManual(const CTcParameterSet* pSet);
    void Disconnect();
    LONG ResetReconnectDelayCount(time_t tNow);
    LONG AddReconnectDelayCount() { return ++m_nReconnDelayCount; }
    LONG GetReconnectDelayCount() const { return m_nReconnDelayCount.load(); }
    int GetReconnectFailCount() const { return m_nReconnFailCount; }
    // Advances the connection serial, never to 0, and answers it.
    DWORD AdvanceConnectSerial();
    DWORD GetConnectSerial() const { return m_dwConnectSerial.load(); }

    CLock m_lock;
    time_t m_tCreate;
    char m_szClientLong1[1024] = {};
    char m_szClientLong2[64] = {};
    char m_szClientLong3[64] = {};
    char m_szClientLong4[64] = {};
    std::atomic<DWORD> m_dwClientFlags;
    CSandBox m_Vault;
    time_t m_tVaultRekey;
    DWORD m_adwQos[6] = {};
    uint64_t m_tQos = 0; // ms
    DWORD m_dwQsid = 0;
    char m_szQsCode[32] = {};
    char m_szPid[32] = {};
    DWORD m_dwGrpId = 0;
    WORD m_wEntryPointId = 0;
    WORD m_wDefEntryPointId = 0;
    tagIPV6 m_ClientAddr{};
    tagMAC m_ClientMac{};
    BYTE m_cUIDType = 8;
    char m_szUID[64] = {};
    tagSSLPARAM m_SSLParam;
    DWORD m_dwCertificateFlag = 0xFFFFFFFF;
    WORD m_wClientType = 0;
    float m_fClientVer = 0;
    WORD m_wReleaseVer = 0;
    BYTE m_cCliType = 0;
    BYTE m_cVipTermFlag = 255;
    BYTE m_cSecurityType = 0;
    BYTE m_bParameterSetOn = 1;
    CTcParameterSet m_ParameterSet;
    DWORD m_dwRemoteCodePage;
    DWORD m_dwRemoteDictCodePage;
    DWORD m_dwStartupTime = 0;
    DWORD m_dwBranchId = 0;
    BYTE m_cServerUIDType = 255;
    char m_szServerUID[64] = {};
    char m_szUserName[64] = {};
    char m_szSession[1024] = {};
    char m_szLoginField110[16] = {};
    char m_szLoginMessage[4096] = {};
    char m_szBranchName[64] = {};
    BYTE m_bDictStepWanted = 0;
    int m_nLastSiteIndex = -1;
    time_t m_tLastDisconnect = 0;
    DWORD m_adwLastSession[5] = {};
    tagMD5BIN m_md5LoginDict{};
    tagMD5BIN m_md5ScntrLoginDict{};
    static constexpr int kFuncTypes = 6;
    tagMD5BIN m_amd5Dicts[kFuncTypes] = {};
    DWORD m_acbDicts[kFuncTypes] = {};
    DWORD m_adwUrgent[2] = {};
    std::string m_strUrgent[3];
    tagMD5BIN m_md5TradeCcf{};
    std::string m_strTradeCcf; // the INI text as received
    std::unique_ptr<CXMLProfile> m_pConfig; // "ClientConfig"

protected:
    char* GetSlot(int nSlot, char* lpszBuffer, int nSize);
    void PutSlot(int nSlot, const char* lpszText);
    // A job of the client made under the lock; started unless the job flags hold it.
    CTcJob* NewJob(DWORD dwKind, DWORD dwVizuFlags, DWORD dwJobFlags, uint64_t nJobData, const CTcParameterSet* pSet,
                   DWORD dwCallerTag = 0, BYTE cFuncType = 255, WORD wFuncId = 0);
    void UpdateEntryDict(bool bScntr, const BYTE* lpData, DWORD cbData);
    // Re-enciphers the vault under a fresh magic.
    void RekeyVault();

    CTcCliModel* m_pTcModel;
    CTcClient* m_pParent = nullptr;
    std::atomic<DWORD> m_dwClientState{TCSTATE_NOCONNECTION};
    std::atomic<DWORD> m_dwConnectSerial{0};
    int m_nReconnFailCount = 0;
    CTcDict* m_pLoginDict = nullptr;
    CTcDict* m_pScntrLoginDict = nullptr;
    CTcDict* m_apDicts[kFuncTypes] = {};
    std::atomic<LONG> m_nReconnDelayCount{0};
};

// The version word of a version: integer part high, hundredths low.
WORD TcVersionWord(float fVersion);
// Splits "major.minor.release": version major + minor / 100 (single precision), release the third field.
void ParseTcVersion(const char* lpszVersion, float& fVersion, WORD& wRelease);
