#pragma once
// The session bridge: the one way the user interface reaches the session core. `SessionMgr` holds the core of the
// process (application information, application core, the open sessions and the trade-data caches by session type
// code); `SessionMgrBridge` starts it, drives its one-second tick, turns calls into engine jobs and keeps the
// call-backs that their answers go to. Everything here runs on the main thread except the sinks, the message
// forward of `CAppInfo` and `CAppInfo::GetMachineInfo`, which engine threads call.

#include "SessionManager/Base/Interfaces.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CAppCore;
class CWtCache;
class SessionMgr;
class SessionMgrBridge;

// The bridge method that handles the events of one session kind; called on the main thread with the type code.
using SessionHandler = void (SessionMgrBridge::*)(int nSessionType);

// ---------------------------------------------------------------------------------------------------------------
// Application information: the folders, machine text and message forward the application core asks for.
class CAppInfo final : public kiv::mobile::IAppInfo {
public:
    explicit CAppInfo(SessionMgr* pOwner);
    ~CAppInfo() override;

    const char* GetHomeDir() override;       // "<home>/"
    const char* GetCachesHomeDir() override; // "<Caches>/home/"
    const char* GetSysCfgDir() override;     // "<home>/syscfg/"
    const char* GetLogDir() override;        // "<home>/log/", made when missing
    const char* GetResDir() override;        // the home
    const char* GetTmpDir() override;        // "<home>/tmp/", made when missing
    const char* GetUserDir() override;       // the user folder, made when missing
    const char* GetDownDir() override;       // the temporary folder
    const char* GetEngineCfgText() override; // empty: the core reads its engine configuration file
    int32_t QueryIntValue1() override { return 0; }
    int32_t QueryIntValue2() override { return 0; }
    // The machine text with the placeholder replaced by the quote session's internet address.
    const char* GetMachineInfo() override;
    // Codes 100 and 101 go to the receiver on the main thread without waiting; others are dropped. Answers 0.
    int32_t PostAppMsg(int32_t nCode, const char* lpszText, int32_t nLength, int64_t nValue1,
                       int64_t nValue2) override;

    // Puts back the home archive's copy of a configuration file of the home in Caches (the one home unpacked from
    // it) and tells the user once, in one alert on the main thread for the files of one start.
    bool RestoreHomeFile(const char* lpszHome, const char* lpszName, const char* lpszAside) override;
    // Tells the user, in an alert on the main thread, as the client's own failed saves are told.
    void ReportSaveFailure(const char* lpszWhat, int32_t nError) override;

    // The user folder of a user name (longer than 512 bytes: unchanged); made when next asked for.
    void SetUserName(const char* lpszName);
    // The receiver of forwarded messages (held weakly: a message for a receiver that is gone is dropped).
    void SetMsgTarget(SessionMgrBridge* pTarget);
    void SetUseDocumentsDir(bool bUse) { m_bUseDocumentsDir = bUse; }
    bool UseDocumentsDir() const { return m_bUseDocumentsDir; }

    static constexpr const char* kAddressPlaceholder = "***wwipreplaceflag****";

private:
    QString Home() const;
    QString UserDir();

    std::mutex m_lock; // the user folder and the receiver
    std::string m_strUserPath;
    std::atomic<bool> m_bUseDocumentsDir{false};
    SessionMgr* m_pOwner;
    QPointer<SessionMgrBridge> m_msgTarget;
};

// ---------------------------------------------------------------------------------------------------------------
// The notification sink of one session: posts the type code to the bridge's handler on the main thread. Holds the
// bridge weakly; a post that arrives after the bridge is gone is dropped. Never waits.
class CMsgNotify final : public kiv::mobile::IMsgNotify {
public:
    CMsgNotify(SessionMgrBridge* pBridge, SessionHandler handler, int32_t nType);
    void Notify() override;
    int32_t Type() const { return m_nType; }

private:
    const QPointer<SessionMgrBridge> m_bridge;
    const SessionHandler m_handler;
    const int32_t m_nType;
};

// ---------------------------------------------------------------------------------------------------------------
// The session kind of a type code: its name, open job, engine class (empty: the session's default) and the
// options that depend on it. Nothing for codes that name no kind (1, 10 to 999, negative).
struct SessionKind {
    std::string name;
    const char* openJob = "";
    const char* engineClass = ""; // empty: not set
    bool quote = false;           // 0 and 9: quote options
    bool deviceKind = false;      // 7 and 3000 to 3999: long-connection option and job cache
    bool tradeCache = false;      // 5 and 1000 to 1999: a trade-data cache
};
std::optional<SessionKind> SessionKindOf(int nType);

// The process-wide session object. One lives from the start of main() to its end; `g_SessionMgr` names it.
class SessionMgr {
public:
    SessionMgr();
    // Over an application core of the caller (not owned), for tests.
    explicit SessionMgr(kiv::mobile::IAppCore* pCore);
    virtual ~SessionMgr();
    SessionMgr(const SessionMgr&) = delete;
    SessionMgr& operator=(const SessionMgr&) = delete;

    // Registers the data services and initialises the core once; a failure leaves it to be tried again.
    bool Init(const char* lpszVersion);
    bool IsInitialised() const { return m_bInitialised; }
    // Creates, configures and connects the session of the type code; true when it exists afterwards.
    bool ConnectSession(SessionMgrBridge* pBridge, SessionHandler handler, int nType, const char* lpszCluster);
    bool PopEvent(int nType, kiv::mobile::tagEventInfo& event);
    std::string GetInternetIP(int nType);
    // The quote session's internet address; any thread.
    std::string QuoteInternetIP();
    bool DestroySession(int nType);
    bool DisConnectSession(int nType);
    bool ActivationSession(int nType);
    void GetCurentConnectInfo(int nType, int& nClusterID, int& nHostID);
    int GetGroupID(int nType);
    int GetCurentConnectID(int nType);
    bool SetGroupID(int nType, int nClusterID);
    bool CommitLoginSuccess(const char* lpszClient, const char* lpszKIVID, const char* lpszUID,
                            const char* lpszBranch, int nQSID);
    // The same for a session given directly: gives its client (when found and an identity is given) the login
    // information, then commits the session's login even without a client. False only without a session.
    bool CommitLoginBySession(kiv::mobile::ISession* pSession, const char* lpszKIVID, const char* lpszUID,
                              const char* lpszBranch, int nQSID);
    void SetCloudSyncType(int nType);
    kiv::mobile::IDataService* GetSZSDK2Service();
    // Raw commands and redirected requests (job type 5); true when the session took the job. An empty redirect
    // body is left out; an empty raw body goes as "0".
    bool CallRaw(uint32_t nCmdNo, const QByteArray& option, const QByteArray& body, uint32_t nIndex, int nType);
    bool CallRedirectJob(uint32_t nReqNo, uint32_t nTarget, uint32_t nUseBridge, const QByteArray& body,
                         uint32_t nIndex, int nType);
    bool CallRedirectJobWithJobData(uint32_t nReqNo, uint32_t nTarget, uint32_t nUseBridge, const QByteArray& body,
                                    const QByteArray& jobData, uint32_t nIndex, int nType);
    // The answer cache's stored answer of a stock ("code,market,target", cut to 63 characters) and function:
    // 1 to 40,959 bytes, else nothing. Main thread only (one shared buffer).
    std::optional<QByteArray> GetHQCacheData(const char* lpszCode, int nSetcode, int nTarget, int nFuncID);

    // Job calls: create the job on the session of the type code, set its options, execute it; true when accepted.
    bool CallTQL(const char* lpszName, const QByteArray& body, uint32_t nIndex, int nType, uint32_t nJobType);
    bool CallTQLWithJobData(const char* lpszName, const QByteArray& body, const QByteArray& jobData,
                            uint32_t nIndex, int nType);
    bool CallTQLData(const char* lpszName, const QByteArray& body, uint32_t nIndex, int nType);
    // File transfers and the jobs of the HTTP-carried clients, each a job of its class with its options.
    // With a folder, the local name lies inside it and the engine reaches it through the folder (no link followed).
    bool DownLoadFile(const char* lpszRemote, const char* lpszLocal, uint32_t nIndex, int nType,
                      const char* lpszFolder = nullptr);
    bool UpLoadFile(const char* lpszRemote, const char* lpszLocal, uint8_t cCover, uint32_t nIndex, int nType,
                    const char* lpszFolder = nullptr);
    bool Call5xHttp(uint32_t nFuncID, const QByteArray& body, uint32_t nIndex, int nType, uint32_t nJobType);
    bool CallBareJob(const char* lpszClass, uint32_t nIndex, int nType, uint32_t nJobType);

    kiv::mobile::ISession* FindSession(int nType);
    kiv::mobile::IMBClient* FindClient(int nType);
    // The trade-data cache of a type code, shared with whoever holds it; null when none was made.
    std::shared_ptr<CWtCache> GetWtCache(int nType);
    // Replaces the cache of a type code with a new empty one (holders keep the old one); false without one.
    bool ResetWtCache(int nType);

    kiv::mobile::IAppCore* AppCore() { return m_pCore; }
    // The owned core, or null over a caller's core.
    CAppCore* OwnCore() { return m_ownCore.get(); }
    CAppInfo& AppInfo() { return m_AppInfo; }
    const std::string& Version() const { return m_strVersion; }

    int m_nUseOldUpdate = 0;
    int m_nEnableHQPushData = 0;

    // Answer buffer of the cached quote lookups and the group list.
    static constexpr size_t kCacheAnsSize = 40960;

private:
    struct Entry {
        std::unique_ptr<CMsgNotify> notify;
        kiv::mobile::IMBClient* client = nullptr;   // the core's
        kiv::mobile::ISession* session = nullptr;   // the client's
    };
    bool ExecuteJob(int nType, const char* lpszClass, uint32_t nIndex, uint32_t nJobType,
                    const std::function<void(kiv::rudiv::IJob*)>& setOptions);
    int SysCfgInt(const char* lpszKey);
    void SetQuoteSession(kiv::mobile::ISession* pSession);

    CAppInfo m_AppInfo; // before the core: it outlives it
    std::unique_ptr<CAppCore> m_ownCore;
    kiv::mobile::IAppCore* m_pCore = nullptr;
    bool m_bInitialised = false;
    kiv::mobile::ISessionManager* m_pSessionMag = nullptr;
    std::string m_strVersion;
    std::map<int, Entry> m_mapSession;
    std::map<int, std::shared_ptr<CWtCache>> m_mapWtCache;
    std::vector<char> m_szCacheAnsBuf;

    // The quote session as engine threads see it (GetMachineInfo), under its own lock, with a reference.
    std::mutex m_quoteLock;
    kiv::mobile::ISession* m_pQuoteSession = nullptr;
};

// The session object of the process: set by the first SessionMgr made, cleared when it is destroyed.
extern SessionMgr* g_SessionMgr;

// ---------------------------------------------------------------------------------------------------------------
// Call-back records.

// A job's caller: `Sel` is called on the main thread with the event dictionary and `Param`. A record waiting for a
// session's connection is called through `ConnectSel` with one value instead: the failure text, nothing (connected)
// or "E_PKickout".
struct SessionCallParam {
    std::function<void(const QVariantMap& event, const QVariant& param)> Sel;
    QVariant Param;
    std::function<void(const QVariant& value)> ConnectSel;
};
using SessionCallParamPtr = std::shared_ptr<SessionCallParam>;

// Targets of the notification records. Each interface gains its optional methods with the handlers that call them;
// a target that does not implement one keeps the default, which does nothing.
class UpdateNotifyProtocol {
public:
    virtual ~UpdateNotifyProtocol() = default;
    // The upgrade service's notices: its answer ("Local:UPDS_Start"), each downloaded range, the end.
    virtual void OnStart(const QVariantMap&, const QVariant&) {}
    virtual void OnProcess(const QVariantMap&, const QVariant&) {}
    virtual void OnUpdateDone(const QVariantMap&, const QVariant&) {}
};
class SelfStockNotifyProtocol {
public:
    virtual ~SelfStockNotifyProtocol() = default;
    // A synchronisation of the self-selected stocks has ended.
    virtual void OnSelfStockDone(const QVariantMap&, const QVariant&) {}
};
class PushNotifyProtocol {
public:
    virtual ~PushNotifyProtocol() = default;
    // A text push: "PUSH_DATA", "PUSH_TYPE" and, for some kinds, "KEY_SESSIONID".
    virtual void OnPushNotify(const QVariantMap&, const QVariant&) {}
};
class HQCacheNotifyProtocol {
public:
    virtual ~HQCacheNotifyProtocol() = default;
    // A page batch of the answer cache has been handled (only for the registered page).
    virtual void OnHQViewRefresh(const struct HQCacheReqParam&, const QVariant&) {}
    virtual void OnHQUpdateTime(const QVariant& /*updateTime*/, int64_t /*pageID*/, const QVariant&) {}
    // The quote maintainer's data of a stock changed: its code as the notice holds it and its market.
    virtual void OnTickUpdate(const QVariant& /*code*/, int /*setcode*/, const QVariant&) {}
    virtual void OnZSTUpdate(const QVariant&, int, const QVariant&) {}
    virtual void OnCombHQUpdate(const QVariant&, int, const QVariant&) {}
    virtual void OnHQInfoUpdate(const QVariant&, int, const QVariant&) {}
    virtual void OnQueueUpdate(const QVariant&, int, const QVariant&) {}
};
class SessionMsgNotifyProtocol {
public:
    virtual ~SessionMsgNotifyProtocol() = default;
    virtual void OnSessionMsgLevel2ConnectOK(const QVariantMap&, const QVariant&) {}
};
class IOCtrlNotifyProtocol {
public:
    virtual ~IOCtrlNotifyProtocol() = default;
    // Code 100: server data has replaced local data. Code 101: a warning text for the user.
    virtual void OnIOCtrlNotify(int, const QString&, const QVariant&) {}
    virtual void OnShowToast(const QString&, const QVariant&) {}
};
// The delegate of the level-2 cloud data source.
class KivSZCloudeSDKProtocol {
public:
    virtual ~KivSZCloudeSDKProtocol() = default;
    // Takes over a stream call when it answers something; nothing leaves the call to the bridge.
    virtual std::optional<int64_t> DelegateHQStream(const QString&, const QByteArray&, int, const SessionCallParamPtr&)
    {
        return std::nullopt;
    }
    virtual bool DelegateHQStreamSetNotify(const struct PushNotifyParam&) { return false; }
    // Stream subscriptions of a stock (code, market, target, session type, caller); nothing: not served.
    virtual std::optional<bool> DelegateHQStreamSubscribeStock(const QString&, int64_t, uint64_t, int,
                                                               const SessionCallParamPtr&)
    {
        return std::nullopt;
    }
    virtual std::optional<bool> DelegateHQStreamUnSubscribeStock(const QString&, int64_t, uint64_t, int,
                                                                 const SessionCallParamPtr&)
    {
        return std::nullopt;
    }
    // Takes over a JSON market-data call when it answers something; nothing means the delegate cannot serve it.
    virtual std::optional<int64_t> DelegateHQPBJson(const QString&, const QString&, int, const SessionCallParamPtr&)
    {
        return std::nullopt;
    }
    // A notice of the level-2 source translator: its parsed JSON (null when it did not parse).
    virtual void DelegateCall(const QVariant&) {}
};

// A notification record: the target is not kept alive by the record; `Param` is handed back with every notice.
template <class Target>
struct NotifyParam {
    std::weak_ptr<Target> notify;
    QVariant Param;
};
struct UpdateNotifyParam : NotifyParam<UpdateNotifyProtocol> {};
struct SelfStockNotifyParam : NotifyParam<SelfStockNotifyProtocol> {};
struct PushNotifyParam : NotifyParam<PushNotifyProtocol> {};
struct HQCacheNotifyParam : NotifyParam<HQCacheNotifyProtocol> {
    uint64_t pageID = 0;
};
struct SessionMsgNotifyParam : NotifyParam<SessionMsgNotifyProtocol> {};

// The page of a call that may be answered from the quote cache.
struct HQCacheReqParam {
    uint64_t pageID = 0;
    uint64_t viewID = 0;
    uint64_t batchID = 0;
};
// {"PageID":"%lu","BatchID":%lu,"ViewID":"%lu","GetCache":"%i"}; a missing record gives zeros.
QByteArray PageRequestText(const HQCacheReqParam* pParam, bool bGetCache);

// One account-server login of the bridge, kept from its start until its quit.
struct LoginRecord {
    QString info;                 // the function name of its requests
    QString option;               // the caller's request text
    SessionCallParamPtr callback; // the caller
    QString token;                // of the last successful answer; empty: none yet
    QString oid;
    QString retData;              // the last successful answer; null: none yet
};

// ---------------------------------------------------------------------------------------------------------------
// The bridge.
class SessionMgrBridge : public QObject {
    Q_OBJECT
public:
    // Over the process's session object, or another one (tests).
    explicit SessionMgrBridge(SessionMgr* pMgr = nullptr, QObject* parent = nullptr);
    ~SessionMgrBridge() override;

    SessionMgr& Mgr() { return *m_pMgr; }

    // Set-up and tick. Init initialises the session object; the first success starts the one-second tick (a later
    // call starts no second one). NO without a tick when the core cannot initialise.
    bool Init(const QString& version);
    bool TickRunning() const { return m_tick != nullptr; }
    void OnTimer();
    void LogSessionInfo(int, const QString&) {}

    // Registrations (each replaces what was there).
    void SetHQNotify(const PushNotifyParam& p) { m_hqCB = p; }
    void RemoveHQNotify() { m_hqCB.reset(); }
    void SetTQNotify(const PushNotifyParam& p) { m_tqCB = p; }
    void RemoveTQNotify() { m_tqCB.reset(); }
    void SetCTPNotify(const PushNotifyParam& p) { m_ctpCB = p; }
    void RemoveCTPNotify() { m_ctpCB.reset(); }
    void SetTPSerNotify(const PushNotifyParam& p) { m_tpserCB = p; }
    void RemoveTPSerNotify() { m_tpserCB.reset(); }
    void SetTPSer2Notify(const PushNotifyParam& p) { m_tpser2CB = p; }
    void RemoveTPSer2Notify() { m_tpser2CB.reset(); }
    void RegHQCacheNotify(const HQCacheNotifyParam& p) { m_hqcacheCB = p; }
    void UnregHQCacheNotify() { m_hqcacheCB.reset(); }
    void RegMsgNotify(const SessionMsgNotifyParam& p) { m_msgNotifyCB = p; }
    void UnregMsgNotify() { m_msgNotifyCB.reset(); }
    void SetSelfStockCallback(const SelfStockNotifyParam& p) { m_selfstockCB = p; }
    void ResetSelfStockCallback() { m_selfstockCB.reset(); }
    void ResetUpdateCallback() { m_updateCB.reset(); }
    void SetSZCloudeSDKNotify(const std::shared_ptr<KivSZCloudeSDKProtocol>& p) { m_szcloudesdkNotify = p; }
    // Also makes the bridge the receiver of the messages that the application information forwards.
    void SetIOCtrlNotify(const std::shared_ptr<IOCtrlNotifyProtocol>& p);
    // Also hands the record to the level-2 cloud delegate when one is set.
    void SetHQStreamNotify(const PushNotifyParam& p);

    // Configuration.
    void SetOEMData(const QVariantMap& data);
    void SetVOVUseDocumentDir(bool bUse);
    void SetTlzqFxcpflag(uint8_t flag);
    void SetCloudSyncType(int nType);
    QString GetCloudLastSyncTime();
    void InvalidVOVCacheData();
    void ResetVOVCache() { m_vovCache.clear(); }
    void KIVSetNetworkStatus(int nStatus);
    static int getTelecomOperators() { return 6; }
    void SetSessionPolicy(const QString& clusterID, bool bBalance, const QString& defHost);
    std::optional<QString> GetSystemCfg(const QString& section, const QString& key);
    QString GetRudivXML();
    void SetRudivXML(const QString& xml);
    std::optional<QVariant> GetRudivSetJson();
    std::optional<QVariantMap> GetCurentConnectAddr(int nType);
    std::optional<QVariantList> GetCfgAddr(const QVariant& cluster);
    QString GetInternetIP(int nType);
    static void ClearCache();
    // The machine text of logins and uploads; the internet address stands as the placeholder.
    static QString GetMachineInfo(const QString& phone, const QString& udid, const QString& token, const QString& qsbs,
                                  const QString& ver, const QString& bulidver);
    static QString GetCompileDate2();

    // Bridge-wide switches by "MSGTYPE"; market questions answered as a dictionary (empty for none); a text file
    // served by the package file service (null when there is no service, no file, nothing in it or not UTF-8).
    void SetOption(const QVariantMap& option);
    QVariantMap GetOption(const QVariantMap& option) const;
    QString GetFileFromDataService(const QString& path) const;
    bool ForceTargetL1() const { return m_bForceTargetL1; }

    // Trade password store. Reads answer nothing for an empty key or text, without the store, or when it holds
    // nothing; the protected form is form 0, the stored text form 1.
    void SavePassword(const QString& key, const QString& value);
    std::optional<QString> GetPassword(const QString& key, bool bIsSec);
    std::optional<QString> Encrypt(const QString& text);
    std::optional<QString> GetMNTradePassword(const QString& text);

    // Session control of the fixed kinds. A connect stores the record under the type code and connects the session
    // of a code of the default table (0 "100", 2 "101", 3 "102", 4 "103", 5 "202", 8 "203", 9 "500") on the table's
    // cluster or the given one; a code with a record answers YES and keeps that record; a code outside the table
    // stores nothing, and a session that cannot be started takes its record away again, so both answer NO.
    bool ConnectSession(int nType, const SessionCallParamPtr& cb);
    bool ConnectSession(int nType, const SessionCallParamPtr& cb, const QString& clusterID);
    void DisConnectSession(int nType);
    void ActivationSession(int nType);
    // Host and cluster of the current connection; -1 when unknown.
    int64_t GetCurentConnectID(int nType);
    int64_t GetGroupID(int nType);
    bool SetGroupID(int nType, int64_t nClusterID);
    // Tell the account server (type 6) that the application went to the background or came back.
    void EnterBackground();
    void EnterForeground();
    bool InBackground() const { return m_bEnterBackground; }
    void OnEnterBackgroundRecieve(const QVariantMap&, const QVariant&) {}
    void OnEnterForegroundRecieve(const QVariantMap&, const QVariant&) {}
    // Close a session: its connect record, the records of its calls in flight and the session go.
    void HQQuit();
    void HQ2Quit();
    void CTPQuit();
    void ZXQuit();
    // Commits the quote session's login; a non-empty identity first sets the user folder of "guest".
    void HQSetNeedInfo(const QString& kivid, const QString& uid, const QString& branch, uint64_t nQSID);
    void SetEnableHQSessionPushData(bool bEnable);
    void CheckLevel2ConnectStat();
    const std::map<QString, SessionCallParamPtr>& ConnectCBs() const { return m_dictConnectCB; }

    // Data services. Self-stock synchronisation of the list "vov" for the session's client (the record is kept
    // first, whatever the answer); YES when the service was committed.
    bool SelfStockDS(const SelfStockNotifyParam& cb, int nType, bool bLocalChanged, bool bForceUp,
                     const QString& userID);
    bool StockDSMerge(const SelfStockNotifyParam& cb, int nType, const QString& userID);
    // Upgrade check of the module "apple" (kind 0) or a named module (kind 1); the record is kept first.
    bool Update(const UpdateNotifyParam& cb, int nType);
    bool Update(const UpdateNotifyParam& cb, int nType, const QString& moduleName);
    // "%d.%02d" of the first two parts of a version text, "0.00" with fewer than two.
    static QString UpgradeVersionText(const QString& bundleVersion);
    void SetSZClodeData(const QString& text);
    bool HQStreamSubscribeStock(const QString& code, int64_t nSetcode, uint64_t nTarget, int nType,
                                const SessionCallParamPtr& cb);
    bool HQStreamUnSubscribeStock(const QString& code, int64_t nSetcode, uint64_t nTarget, int nType,
                                  const SessionCallParamPtr& cb);
    void HQDataMaintainSubscribeStock(const QString& code, int64_t nSetcode, int64_t nServerType = 0);
    void HQDataMaintainUnSubscribeStock(const QString& code, int64_t nSetcode);
    // The array goes as JSON; one that cannot be written as JSON sends nothing.
    void HQDataMaintainMoreSubscribeStock(const QString& code, const QVariant& array);
    void HQDataMaintainSubscribeStockEx(const QString& code, int64_t nSetcode, int64_t nServerType,
                                        const QVariant& array);
    int64_t GenerateBatchID();
    QString GetHK2RMBRate();
    // Upper and lower price limit, each with the given decimals; zeros without code or name.
    QStringList GetSecuZDT(const QString& code, const QString& name, int64_t nSetcode, double fPrice,
                           uint64_t nDecimals = 2);

    // Self-selected stock groups and their stocks by "MSGTYPE": booleans, counts, parsed lists, an empty
    // dictionary, or nothing.
    QVariant OperateVOV(const QVariantMap& request);

    // Cloud commands through the account-server client "TPSerSession"; nothing without it or the service.
    void AddCloudUserGS(const QString& formula);
    void DelCloudUserGS(const QString& name);
    void UpDownAllCloud(bool bUp, int64_t nSyncType);
    void UpDownAllCloudMerge(bool bUp, int64_t nSyncType, bool bMerge);
    void UpDownAllCloudFlag(bool bUp, int64_t nSyncType, int32_t nFlag);
    void DownCloudVOV(bool bForce);

    // Trade-login profile: the branch id of a fund account in the firm's entry of "<home>/jycfg/eTrade.xml".
    int64_t UseMapFindYYBID(int64_t nQSID, const QString& zjzh);

    // Job calls: 1 when the job was created and accepted (the record is then kept under the job key), else 0.
    int64_t CallTQL(const QString& name, const QString& option, int nType, const SessionCallParamPtr& cb);
    int64_t CallTQLGBK(const QString& name, const QString& option, int nType, const SessionCallParamPtr& cb);
    int64_t LoginTQL(const QString& name, const QString& option, int nType, const SessionCallParamPtr& cb);
    int64_t LoginTQLGBK(const QString& name, const QString& option, int nType, const SessionCallParamPtr& cb);
    int64_t CallTQL(const QString& name, const QString& option, const HQCacheReqParam* pReq, bool bGetCache,
                    int nType, const SessionCallParamPtr& cb);
    int64_t CallTQLData(const QString& name, const QByteArray& data, int nType, const SessionCallParamPtr& cb);
    int64_t CallHQStream(const QString& name, const QByteArray& data, int nType, const SessionCallParamPtr& cb);

    // Raw commands and redirected requests: 1 when the job was created and accepted, else 0; the job index is used
    // either way. Redirects map the target and may adjust a 4650 request first (force level 1).
    int64_t CallRaw(uint64_t nCmdNo, const QString& entry, const QByteArray& data, int nType,
                    const SessionCallParamPtr& cb);
    int64_t CallRedirectJob(uint64_t nReqNo, uint64_t nTarget, uint64_t nUseBridge, const QByteArray& data, int nType,
                            const SessionCallParamPtr& cb);
    int64_t CallRedirectJob(uint64_t nReqNo, uint64_t nTarget, uint64_t nUseBridge, const QByteArray& data,
                            const HQCacheReqParam* pReq, bool bIsGetCache, int nType, const SessionCallParamPtr& cb);
    int64_t CallRedirectJob(uint64_t nReqNo, uint64_t nTarget, uint64_t nUseBridge, const QByteArray& data,
                            const HQCacheReqParam* pReq, bool bIsGetCache, const QString& operType, int nType,
                            const SessionCallParamPtr& cb);
    int64_t CallRedirectJob(uint64_t nReqNo, uint64_t nTarget, uint64_t nUseBridge, const QByteArray& data, int nType,
                            const SessionCallParamPtr& cb, bool bIsUpdateHQDataMaintain);
    uint64_t ChangeTarget(uint64_t nTarget) const;
    // A copy with five order-book levels for a level-1 forced 4650 request of ten; otherwise the data itself.
    QByteArray ChangeHQInfoBspNum(uint64_t nTarget, uint64_t nFuncID, const QByteArray& data) const;

    // Quote requests: the request dictionary becomes a fixed record sent as a redirect; the answer reaches the
    // caller's record, decoded, through the reply method. 0 when refused or not sent.
    int64_t GetCombHQ(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                      const SessionCallParamPtr& cb);
    int64_t GetMultiHQ(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                       const SessionCallParamPtr& cb);
    int64_t GetHQInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                      const SessionCallParamPtr& cb);
    // A market-data call by function name and JSON: the level-2 delegate's, or ticks for names ending "PBZBCJ".
    int64_t CallPBJson(const QString& funcName, const QString& json, int nType, const SessionCallParamPtr& cb);
    // A stored answer of the answer cache, handed to the caller on a later turn of the main loop; 1, or 0 without
    // a caller's record (nothing scheduled).
    int64_t GetHQCacheData(const QVariantMap& req, const SessionCallParamPtr& cb);
    // Reply methods: decode "KEY_DATA" of the event and call the caller once (no caller: decoded, nobody called).
    void OnCombHQRecive(QVariantMap event, const SessionCallParamPtr& option);
    void OnHQInfoRecive(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetTick2Recive(QVariantMap event, const SessionCallParamPtr& option);
    // [caller's record, event dictionary]: calls the caller with the event.
    void OnGetOptionInfoReceive(const QVariantList& delivery);

    // Market-data requests: symbol search (raw command 10003), new shares, order queues, deep warnings, minutes
    // and bars, market change, shape match, tips, seats, block XML, condition search, dates, hot and option lists.
    // Each sends one fixed record and answers as the quote requests above; 0 when refused or not sent.
    int64_t GetSymbol(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                      const SessionCallParamPtr& cb);
    int64_t GetXGSG2(uint64_t nTarget, uint64_t nUseBridge, int nType, const SessionCallParamPtr& cb);
    int64_t GetXGNum(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                     const SessionCallParamPtr& cb);
    int64_t GetTMGPX(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                     const SessionCallParamPtr& cb);
    int64_t GetTMGTK(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                     const SessionCallParamPtr& cb);
    int64_t GetDeepWarn(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                        const SessionCallParamPtr& cb);
    int64_t GetZSTInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                       const SessionCallParamPtr& cb);
    int64_t GetFXTInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                       const SessionCallParamPtr& cb);
    int64_t GetMarketChange(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                            const SessionCallParamPtr& cb);
    int64_t GetKeyLine(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                       const SessionCallParamPtr& cb);
    int64_t GetTipInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                       const SessionCallParamPtr& cb);
    int64_t GetSeatInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                        const SessionCallParamPtr& cb);
    int64_t GetXmlBlockInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                            const SessionCallParamPtr& cb);
    int64_t GetQQSearchInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                            const SessionCallParamPtr& cb);
    int64_t GetCalcDate(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                        const SessionCallParamPtr& cb);
    int64_t GetHotInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                       const SessionCallParamPtr& cb);
    int64_t GetOptionInfo(const QVariantMap& req, uint64_t nTarget, uint64_t nUseBridge, int nType,
                          const SessionCallParamPtr& cb);
    void OnFindSymbolRecive(QVariantMap event, const SessionCallParamPtr& option);
    void OnXGSG2Recive(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetXGNumRecive(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetTMGPXRecive(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetTMGTKRecive(QVariantMap event, const SessionCallParamPtr& option);
    // The deep-warning replies take [caller's record, wanted number, decimals flag]; fewer elements: dropped.
    void OnGetDeepWarnRecive(QVariantMap event, const QVariantList& option);
    void OnGetDeepWarnZSRecive(QVariantMap event, const QVariantList& option);
    void OnGetZSTInfoRecive(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetFXTInfoRecive(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetMarketChangeRecive(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetKeylineRecive(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetTipsRecive(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetSeatInfoRecive(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetXmlBlockInfo(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetQQSearchInfo(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetCalcDate(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetHotInfoReceive(QVariantMap event, const SessionCallParamPtr& option);
    void OnGetOptionInfoReceive(QVariantMap event, const SessionCallParamPtr& option);

    // The job index and the records of calls in flight (the event dispatch takes them out).
    uint32_t JobCurIndex() const { return m_nJobCurIndex; }
    SessionCallParamPtr TakeJobCB(const QString& key);
    const std::map<QString, SessionCallParamPtr>& JobCBs() const { return m_dictJobCB; }
    const QVariantMap& OEMData() const { return m_OEMDataDict; }

    // Session handlers, one per kind; the event dispatch fills them in.
    virtual void OnHQNotify(int nType);
    virtual void OnHQ2Notify(int nType);
    virtual void OnTQNotify(int nType);
    virtual void OnJY5xHNotify(int nType);
    virtual void OnXY5xHNotify(int nType);
    virtual void OnTPJYNotify(int nType);
    virtual void OnTPSerNotify(int nType);
    virtual void OnTPSer2Notify(int nType);
    virtual void OnCTPNotify(int nType);
    virtual void OnZXNotify(int nType);
    virtual void OnTPMultiJYNotify(int nType);
    virtual void OnTCMultiJYNotify(int nType);
    virtual void OnTPSer2MultiNotify(int nType);
    virtual void OnTPSerMultiNotify(int nType);
    virtual void OnKivMultiSessionNotify(int nType);
    // The handler of a type code's kind; null for codes that name none.
    static SessionHandler HandlerOf(int nType);
    // A message that the application information forwarded: code and text.
    virtual void OnIOCtrlNotify(const QVariantList& message);

    // One event taken from a session's queue, with the six items every handler reads (each zero or absent when
    // the job has none). The job is the queue's reference, released by the frame after the dispatch.
    struct SessionEvent {
        int32_t nEvent = 0;
        kiv::mobile::ISession* pSession = nullptr;
        kiv::rudiv::IJob* pJob = nullptr;
        int nType = 0; // the type code it was taken from: "KEY_SESSIONID" of the reports
        int32_t nJobType = 0;
        QByteArray className;
        uint64_t nJobData = 0;
        int32_t nErrType = 0;
        int32_t nErrCode = 0;
        std::optional<QByteArray> errInfo; // the job's error text, GB 18030
        // "%d" of the low 32 bits of "JobData": the key the call's record was stored under.
        QString JobKey() const;
        // A text item of the job, read only where a branch needs it; nothing when the job has none.
        std::optional<QByteArray> Text(const char* lpszItem) const;
    };
    // How a handler reaches its branches: by event number first, or by job type first (connect events only on
    // type 2, answers and pushes only on type 5). A kick-out is seen before the job type in either order.
    enum class EventOrder { EventFirst, JobTypeFirst };
    enum class EventRoute { Ignore, Connect, Answer, Push, Kickout };
    static EventRoute RouteOf(const SessionEvent& event, EventOrder order);
    // The form an answer's body takes by job class; nothing for classes a handler does not deliver.
    enum class BodyForm { Text, Data, None, ServerPath };
    static std::optional<BodyForm> BodyFormOf(const QByteArray& className, bool bDataCall = false);

    // "ERR_INFO": the error text, "未知错误" when it reads as nothing; nothing without a text. The trimmed reading
    // drops a last byte that broke the text and tries once more.
    static std::optional<QString> ErrorText(const SessionEvent& event, bool bTrimmed = false);
    // The answer dictionary: "ERR_CODE", "ERR_TYPE", "ERR_INFO" and "KEY_DATA" in the given form (the server
    // path of a file transfer included).
    static QVariantMap AnswerDict(const SessionEvent& event, BodyForm form, bool bTrimmed = false);
    // The dictionary of a text push; "KEY_SESSIONID" only when asked.
    static QVariantMap PushDict(const SessionEvent& event, bool bWithSessionID);
    // The value a connect call-back gets: the failure text (20), nothing (18, 19), "E_PKickout" (17).
    static QVariant ConnectValue(const SessionEvent& event);

protected:
    // The frame of every session handler: takes the events of the type code one by one until the queue is empty,
    // skips those without a job, reads the common items, dispatches, and releases the job.
    void EventFrame(int nType, const std::function<void(const SessionEvent&)>& dispatch);
    // Delivers the dictionary to the record stored under the job key, then removes it; false without a record.
    bool DeliverToJob(const SessionEvent& event, const QVariantMap& dict);
    // Calls the record waiting for the connection of a fixed kind with the event's value (the record stays: the
    // quit removes it); false without a record.
    bool DeliverToConnect(const SessionEvent& event);
    // A failed answer of a login step aborts the session's login.
    static void AbortFailedLoginStep(const SessionEvent& event);
    // A connect event of a connect job commits the session's login as guest.
    void CommitGuestLogin(const SessionEvent& event);
    // The service notices answered as "Local:" calls (upgrade and self-stock) get "KEY_SESSIONID" and go to their
    // targets; false for any other name, which the caller gives to the job's record.
    bool DeliverLocalNotice(const SessionEvent& event, QVariantMap& dict);
    // Hands a push to the target when it is set; false when dropped.
    static bool DeliverPush(const std::optional<PushNotifyParam>& target, const QVariantMap& push);
    // The quote services' notices of the quote session (answer cache, quote maintainer, connection test, level-2
    // source) go to their targets; false for any other name.
    bool DeliverQuoteNotice(const SessionEvent& event, const QVariantMap& dict);
    // The events of a quote session: the full set on "HQSession" (0), the general ones on "ZXSession" (9).
    void QuoteEvents(int nType);
    // Closes a session of the bridge: its connect record, the records of its calls in flight, then the session.
    void QuitSession(int nType);
    // Drops the records of calls in flight on a session that is gone (their callers are never called).
    void DropJobCBs(int nType);

public:
    // Account-server login on type 6. A start answers 6 when the connection started, else 0 (also while a login
    // is open). Connect call-backs take the session's error text, or nothing when it connected.
    int64_t TPSerLogin(const QString& name, const QString& option, const SessionCallParamPtr& cb,
                       const QString& clusterID);
    int64_t TPSerLoginWithDict(const QVariantMap& dict, const SessionCallParamPtr& cb, const QString& clusterID);
    void TPSerLogoutWithDict(const QVariantMap& dict, const SessionCallParamPtr& cb);
    void OnTPSerConnected(const std::optional<QString>& error);
    void OnTPSerLogin(const QVariantMap& event, const QVariant& param);
    void TPSerLoginSuccess(const QString& kivID, const QString& userID, const QString& branchID, int nQSID);
    void TPSerQuit();
    // "InputZH", "InputZHLB", "MachineInfo", "SSOMode", "MobileMachineInfo", "PTOKEN" of the stored request.
    QStringList GetTPLoginInfo();
    // The last token or answer of the login of type 6 or 7; nothing for other codes or before one.
    std::optional<QString> GetToken(int nType);
    std::optional<QString> GetLoginRetData(int nType);
    int64_t TPHqLogin(const SessionCallParamPtr& cb);
    const std::optional<LoginRecord>& TPSerLoginRecord() const { return m_dictTPSerLoginCB; }

    // Device login on type 7, and the numbered device (3000 up) and account (4000 up) logins.
    int64_t TPSer2Login(const QString& option, const SessionCallParamPtr& cb, const QString& clusterID);
    void OnTPSer2Connected(const std::optional<QString>& error);
    void OnTPSer2Login(const QVariantMap& event, const QVariant& param);
    void TPSer2Quit();
    // "MobileMachineInfo", "PTOKEN", "CHANNEL" ("0" when missing), "OID", "SSOMode" of the stored request.
    QStringList GetTPLogin2Info();
    int GetTPSer2MultiSessionTyppe() const;
    int64_t TPSer2MultiLogin(const QString& option, const SessionCallParamPtr& cb, const QString& clusterID);
    QStringList GetTPSer2MutilLoginInfo(int nType);
    void OnTPSer2MultiConnected(const std::optional<QString>& error, int nSessionID);
    void OnTPSer2MultiLogin(const QVariantMap& event, const QVariant& sessionID);
    void TPSer2MultiQuit(int nType);
    int GetTPSerMultiSessionTyppe() const;
    int64_t TPSerMultiLogin(const QString& name, const QString& option, const SessionCallParamPtr& cb,
                            const QString& clusterID);
    QStringList GetTPSerMultiLoginInfo(int nType);
    void OnTPSerMultiConnected(const std::optional<QString>& error, int nSessionID);
    void OnTPSerMultiLogin(const QVariantMap& event, const QVariant& sessionID);
    void TPSerMultiLoginSuccess(int nSessionID, const QString& kivID, const QString& userID, const QString& branchID,
                                int nQSID);
    void TPSerMultiQuit(int nType);
    const std::optional<LoginRecord>& TPSer2LoginRecord() const { return m_dictTPSer2LoginCB; }
    const std::map<QString, LoginRecord>& TPSer2MultiRecords() const { return m_dictTPSer2MultiConnectCB; }
    const std::map<QString, LoginRecord>& TPSerMultiRecords() const { return m_dictTPSerMultiConnectCB; }

    // Usage statistics of the account-server session's client; a null text records nothing.
    void SetBehaviorAnalysisData(const QString& pageID, const QString& pageName, const QString& funcID,
                                 const QString& funcName, const QString& oper, const QString& param,
                                 const QString& otherParam);
    void SetBehaviorLogininfo(const QString& funcID, const QString& funcName, const QString& param);

    // HTTP-carried trade sessions (3, 4) and the TQ session (2), logged in step by step by their caller.
    bool Call5xHCheck(uint32_t nFuncID, const QString& data, int nType, const SessionCallParamPtr& cb);
    bool Call5xHJob(uint32_t nFuncID, const QString& data, int nType, const SessionCallParamPtr& cb);
    bool Call5xhSSLShake(int nType, const SessionCallParamPtr& cb);
    bool Call5xhSSLTouch(int nType, const SessionCallParamPtr& cb);
    void JYLoginSuccess(const QString& kivID, const QString& userID, const QString& branchID, int nQSID, int nType);
    void JYSetBranchID(uint32_t nBranchID, int nType);
    void JYQuit(int nType);
    bool CallTQCheck(const QString& name, const QString& option, const SessionCallParamPtr& cb);
    void TQLoginSuccess(const QString& kivID, const QString& userID, const QString& branchID, int nQSID);
    void TQQuit();

    // File transfers through a session: 1 when the job was accepted, else 0. Local paths must lie inside the
    // session core's Caches home.
    int64_t DownLoadFile(const QString& localPath, const QString& remotePath, int nType, const SessionCallParamPtr& cb);
    int64_t UpLoadFile(const QString& localPath, const QString& remotePath, int64_t cover, int nType,
                       const SessionCallParamPtr& cb);

protected:
    // The frame of every job call: the checks have passed; uses the next index and keeps the record, with the
    // type code of the session that runs the job, when the session accepted it (closing that session drops it).
    int64_t JobCall(const SessionCallParamPtr& cb, const std::function<bool(uint32_t nIndex)>& execute, int nType);
    int64_t NamedCall(const QString& name, const QByteArray& body, int nType, uint32_t nJobType,
                      const SessionCallParamPtr& cb);
    // A named call of a request text, sent as UTF-8 or converted to GBK; empty name or text: 0, no index used.
    int64_t TextCall(const QString& name, const QString& option, int nType, uint32_t nJobType, bool bGbk,
                     const SessionCallParamPtr& cb);
    // The clusters of the engine configuration, each with its hosts' attributes.
    struct XmlDoc {
        struct Host {
            QString id, addr, port, name;
        };
        struct Cluster {
            int id = 0;
            std::vector<Host> hosts;
        };
        std::vector<Cluster> clusters;
        // The integer of an attribute as the engine reads it: leading digits, 0 for none.
        static int IntOf(const QString& text);
        // Every "Cluster" element of the document and the "Host" elements directly inside it; null when the
        // text does not parse.
        static std::unique_ptr<XmlDoc> Parse(const QString& text);
    };
    XmlDoc* EngineDoc();
    // The handlers shared by two kinds: the HTTP-carried trade sessions, the account-server and device sessions.
    void On5xHEvents(int nType);
    void OnServiceEvents(int nType);
    void DeliverNamedAnswer(const SessionEvent& event);
    kiv::mobile::IDataService* PasswordStore();

    SessionMgr* m_pMgr;
    uint32_t m_nJobCurIndex = 0;
    std::optional<UpdateNotifyParam> m_updateCB;
    std::optional<SelfStockNotifyParam> m_selfstockCB;
    std::optional<PushNotifyParam> m_hqCB;
    std::optional<PushNotifyParam> m_tqCB;
    std::optional<PushNotifyParam> m_ctpCB;
    std::optional<PushNotifyParam> m_tpserCB;
    std::optional<PushNotifyParam> m_tpser2CB;
    std::optional<PushNotifyParam> m_HQStreamCB;
    std::optional<HQCacheNotifyParam> m_hqcacheCB;
    std::optional<SessionMsgNotifyParam> m_msgNotifyCB;
    std::weak_ptr<IOCtrlNotifyProtocol> m_ioctrlNotify;
    std::weak_ptr<KivSZCloudeSDKProtocol> m_szcloudesdkNotify;
    std::map<QString, SessionCallParamPtr> m_dictJobCB;
    std::map<QString, int> m_dictJobCBType; // the type code of each record in m_dictJobCB, when known
    std::map<QString, SessionCallParamPtr> m_dictConnectCB;
    std::optional<LoginRecord> m_dictTPSerLoginCB;
    std::optional<LoginRecord> m_dictTPSer2LoginCB;
    std::map<QString, LoginRecord> m_dictTPSer2MultiConnectCB;
    std::map<QString, LoginRecord> m_dictTPSerMultiConnectCB;
    QVariantMap m_OEMDataDict;
    QVariantMap m_vovCache;
    bool m_bCheckAnsIXErrorType = false;
    int m_cloudSyncType = 0;
    bool m_bEnterBackground = false;
    bool m_bForceTargetL1 = false;
    std::unique_ptr<XmlDoc> m_taapidoc;
    class QTimer* m_tick = nullptr;

    // ---- Trade sessions: the single trade session (5), multi-account trade logins (1000 up), the level-2 check on
    // the quote session, multi-session logins (5000 up) and the HTTP-carried TC trade sessions (2000 up).
public:
    // One multi-account trade login, kept from its start until its quit.
    struct TPMultiLogin {
        QString prefix;                      // the call prefix: ":login" in it names a login call, else trade functions
        QString option;                      // the caller's login request (holds the trade password)
        SessionCallParamPtr callback;        // the caller
        QString sessionName;                 // the caller's name for the session
        std::optional<QString> result;       // the last successful answer of function 100
        std::optional<QString> reloginToken; // its re-login token (never empty)
        std::optional<QString> zjzh;         // the logged-in fund account, after a completed login
    };
    // One account check login (level-2 on the quote session, or a multi-session).
    struct CheckLogin {
        QVariantMap option; // "TOKEN", "OID", "DEVICETOKEN", "MMINFO", "LOGINTYPE", "SSOMODE", "QSID"
        SessionCallParamPtr callback;
        QString token; // of the last successful answer; empty: none yet
        QString oid;
    };

    int64_t TPJYLogin(const QString& name, const QString& option, const SessionCallParamPtr& cb);
    void TPJYSerLoginSuccess(const QString& kivID, const QString& userID, const QString& branchID, int nQSID);
    void TPJYQuit();
    // The session object's trade-data cache of a type code, or of the multi-account login of a name; null when none.
    // Valid until the session goes or the cache is reset (a dataset wrapper keeps its own share).
    CWtCache* GetTPJYCData(int nType, int64_t nDataType);
    CWtCache* GetTPJYCData2(const QString& sessionName, int64_t nDataType);
    void ResetTPJYCData(int nType);
    // A one-row request's text as sent: row and record ended, without the terminating zero.
    static QString RequestText(class IXCommon& dataset);
    // Where dataset wrappers find these caches; the wrapper shares the cache it was made with.
    class IXCacheSource* TradeCaches();
    // The first free code of 1000 to 1999; 0 when all are taken.
    int GetTPMultiSessionTyppe() const;
    int GetSessionID_M(const QString& sessionName) const;
    // The type code of the started login, or 0 (empty or used name, full range, connection not started).
    int64_t TPJYLogin_M(const QString& name, const QString& option, const SessionCallParamPtr& cb,
                        const QString& clusterID, const QString& sessionName);
    void TPJYSerLoginSuccess_M(int nType, const QString& kivID, const QString& userID, const QString& branchID,
                               int nQSID);
    std::optional<QString> GetZJZH_M2(int nType) const;
    std::optional<QString> GetZJZH_M(const QString& sessionName) const;
    void TPJYQuit_M2(int nType);
    void TPJYQuit_M(const QString& sessionName);
    int64_t CallTQL_M(const QString& name, const QString& option, const QString& sessionName,
                      const SessionCallParamPtr& cb);
    int64_t CallTQLGBK_M(const QString& name, const QString& option, const QString& sessionName,
                         const SessionCallParamPtr& cb);
    // The multi-account login's steps: connect call-back, login request, the three answers.
    void OnTPMultiJYConnected(const std::optional<QString>& error, int nSessionID);
    bool _TPJYLogin_M(int nType);
    void OnTPMultiJYQQLogin(const QVariantMap& event, const QVariant& sessionID);
    void OnTPMultiJYLogin(const QVariantMap& event, const QVariant& sessionID);
    void OnTPMultiJYFetchCacheData(const QVariantMap& event, const QVariant& sessionID);
    // Single fields of the stored request (120, 134, 1292, 1210, "user_id") and of the last answer of 100 (120).
    std::optional<QString> GetLoginZJZH(int nType);
    std::optional<QString> GetResultZJZH(int nType);
    std::optional<QString> GetLoginPwd(int nType);
    std::optional<QString> GetLogin1292(int nType);
    std::optional<QString> GetLogin1210(int nType);
    std::optional<QString> GetLoginUserID(int nType);
    const std::map<QString, TPMultiLogin>& TPMultiJYRecords() const { return m_dictTPMultiJYLoginCB; }

    // Level-2 check on the quote session; NO while one is open, without a dictionary or when it cannot connect.
    bool HQL2Login(const QVariantMap& dict, const SessionCallParamPtr& cb, const QString& clusterID);
    void OnHQL2Connected(const std::optional<QString>& error);
    bool HQL2SendCheckUser();
    void OnHQL2Login(const QVariantMap& event, const QVariant& param);
    void HQL2Quit();
    const std::optional<CheckLogin>& HQL2Record() const { return m_dictHQL2LoginCB; }
    // Multi-sessions from 5000 up.
    int GetKivMultiSessionTyppe() const;
    int64_t KivMultiSessionLogin(const QVariantMap& dict, const SessionCallParamPtr& cb, const QString& clusterID);
    void OnKivMultiSessionConnected(const std::optional<QString>& error, int nSessionID);
    bool KivMultiSessionSendCheckUser(int nSessionID);
    void OnKivMultiSessionLogin(const QVariantMap& event, const QVariant& sessionID);
    void KivMultiSessionLoginSuccess(int nSessionID, const QString& kivID, const QString& userID,
                                     const QString& branchID, int nQSID);
    void KivMultiSessionQuit(int nType);
    const std::map<QString, CheckLogin>& KivMultiRecords() const { return m_dictKivMultiConnectCB; }

    // TC trade sessions from 2000 to 2999. The connect record's `ConnectSel` gets [failure text or null, session id].
    int GetTCMultiSessionTyppe() const;
    int64_t TCJYConnectSession(const SessionCallParamPtr& cb, const QString& clusterID);
    bool TCJYCall5xHCheck(uint32_t nFuncID, const QString& data, int nType, const SessionCallParamPtr& cb);
    bool TCJYCall5xHJob(uint32_t nFuncID, const QString& data, int nType, const SessionCallParamPtr& cb);
    void TCJYLoginSuccess(const QString& kivID, const QString& userID, const QString& branchID, int nQSID, int nType);
    void TCJYSetBranchID(uint32_t nBranchID, int nType);
    void TCJYSessionQuit(int nType);
    void TCJYSetCheckAnsIXErrorType(bool bCheck) { m_bCheckAnsIXErrorType = bCheck; }

protected:
    // The quote session's steps for a push (binary views and streams, text) and an answer (the full handler's data
    // calls and quote notices when asked), shared with the multi-sessions.
    void DeliverQuotePushOf(const SessionEvent& event);
    void DeliverQuoteAnswer(const SessionEvent& event, bool bFull);
    // The numbered account and device sessions: connect events to the login of their kind, pushes with the id.
    void OnServiceMultiEvents(int nType, bool bDevice);
    int64_t CallByName_M(const QString& name, const QString& option, const QString& sessionName,
                         const SessionCallParamPtr& cb, bool bGbk);
    // A failed multi-account login step: abort after a commit, else quit.
    void EndFailedTPMultiLogin(int nType, const char* lpszStep);
    // The caller of a multi-account login hears the report with the session keys.
    void ReportTPMulti(int nType, QVariantMap report);
    std::optional<QString> LoginField(int nType, bool bResult, int nFieldID, int nRoom);
    // The check of a login record, sent on a session; the shared answer of both check logins.
    QString CheckRequest(const CheckLogin& record, int nType) const;
    bool CheckAnswerStands(CheckLogin& record, const QVariantMap& event, QVariantMap& report,
                           const std::function<void(const QString& kivID, const QString& yyb, int nQSID)>& commit);

    std::map<QString, TPMultiLogin> m_dictTPMultiJYLoginCB;
    std::optional<CheckLogin> m_dictHQL2LoginCB;
    std::map<QString, CheckLogin> m_dictKivMultiConnectCB;
    std::map<QString, SessionCallParamPtr> m_dictTCMultiConnectCB;
    std::shared_ptr<class IXCacheSource> m_tradeCaches;
};

// ---------------------------------------------------------------------------------------------------------------
// Trade-login profile readers (fixed-size records of the firm profile XML).
struct qs_login_yyb {
    int32_t nBranchNum;
    char szBranchID[500][6];
    char szBranchName[500][50];
    int32_t nHostType[500];
    char cNoPrefix[500];
    char szPrefix[500][10];
    int32_t nMapNum;
    int32_t nMustAccountLen;
    int32_t nHeadLen;
    struct {
        int32_t nLow[10];
        int32_t nHigh[10];
        int32_t nRangeNum;
    } MapRange[30];
    uint16_t wMapID[30];
    uint16_t wMapHostType[30];
};
struct qs_loginmode {
    int32_t nNum;
    int32_t nAccountType[20];
    char szPrompt[20][20];
    char szHostType[20][20];
};
struct qs_trade_flie {
    int32_t nNum;
    char szClassificationName[150][32];
    char szQsTag[150][32];
    int32_t nQsId[150];
    char szQsJc[150][16];
    int32_t nHQSite[150];
    int32_t nPtjySite[150];
    int32_t nXyjySite[150];
    int32_t nQhjySite[150];
    int32_t nOTCjySite[150];
    int32_t nMustTXMM[150];
    int32_t nMustDTKL[150];
    int32_t nZJZHMaxLen[150];
};

char* AllTrim(char* lpszText);
bool ReadTradeYYB(const char* lpszPath, qs_login_yyb* pRecord, int nQSID);
bool ReadTradeFlieLoginMode(const char* lpszPath, qs_loginmode* pRecord, int nQSID);
bool ReadTradeFlieSy(const char* lpszPath, qs_trade_flie* pRecord);
int UseMapFindYYBID(int nQSID, const qs_login_yyb* pRecord, const char* lpszAccount);
bool AutoFillZjzh(const qs_login_yyb* pRecord, int nIndex, int nFullLength, int nAccountType, const char* lpszDigits,
                  char* lpszOut, int nOutSize);
