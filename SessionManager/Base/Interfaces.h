#pragma once
// The interfaces through which the session core's services reach each other. Slot orders are fixed: other modules
// are built against them, so new operations go at the end of an interface.

#include "rorezavo/collection/clibstr.h"

#include <cstdarg>
#include <cstdint>

class ISysRSManager;
class CKIVSSManager;

namespace kiv::rudiv {
class IJob;
class IEngine;
class IClient;
} // namespace kiv::rudiv

namespace kiv::mobile {

class IMBClient;
class IAppCore;
class ISession;
class IDataService;
class IEventHook;
class ISessionManager;

// Every service object: options set and read by key text.
class IObject {
public:
    virtual ~IObject() = default;
    virtual int SetOpt(const char* lpszKey, ...) = 0;
    virtual int GetOpt(const char* lpszKey, ...) = 0;
};

class ILocalCfg;

// Told before a configuration changes, on the changing thread, with the configuration's lock held.
class ICfgHook {
public:
    virtual ~ICfgHook() = default; // never called by a configuration
    virtual void OnItemChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey) = 0;
    virtual void OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey,
                                   const char* lpszValue) = 0;
    virtual void OnSetAllCfg(ILocalCfg* pCfg) = 0;
};

// One configuration file, its items addressed by path, key and index (-1: no index). With bReload the file is read
// again before the operation; with bFlush it is written after the change.
class ILocalCfg : public IObject {
public:
    enum emCfgType : int32_t {
        CfgType_Json = 0,
        CfgType_XML = 1,
        CfgType_INI = 2,
        CfgType_MemCache = 3,
        CfgType_Other = 5,
    };

    virtual emCfgType GetCfgType() = 0;
    virtual const char* GetCfgPath() = 0;
    virtual const char* GetCfgName() = 0;
    virtual int32_t AddItem(const char* lpszPath, const char* lpszKey, bool bFlush) = 0;
    virtual int32_t AddJsonArrayItem(const char* lpszPath, const char* lpszKey, bool bFlush) = 0;
    virtual void DelItem(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bFlush) = 0;
    virtual int32_t GetItemNum(const char* lpszPath, const char* lpszKey, bool bReload) = 0;
    virtual void SetItemAttribute(const char* lpszPath, const char* lpszKey, const char* lpszValue, int32_t nIndex,
                                  bool bFlush) = 0;
    virtual char* GetItemAttribute(const char* lpszPath, const char* lpszKey, char* lpszOut, uint16_t nSize,
                                   int32_t nIndex, bool bReload) = 0;
    virtual char* GetItemAttributeEx(const char* lpszPath, const char* lpszKey, const char* lpszDefault,
                                     char* lpszOut, uint16_t nSize, int32_t nIndex, bool bReload) = 0;
    virtual void SetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nValue, int32_t nIndex,
                                  bool bFlush) = 0;
    virtual int32_t GetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload) = 0;
    virtual int32_t GetItemAttributeEx(const char* lpszPath, const char* lpszKey, int32_t nDefault, int32_t nIndex,
                                       bool bReload) = 0;
    virtual void SetItemAttribute(const char* lpszPath, const char* lpszKey, float fValue, int32_t nIndex,
                                  bool bFlush) = 0;
    virtual float GetItemAttributeFloat(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload) = 0;
    virtual float GetItemAttributeFloatEx(const char* lpszPath, const char* lpszKey, float fDefault, int32_t nIndex,
                                          bool bReload) = 0;
    virtual int32_t GetAllCfg(char* lpBuffer, int32_t nSize) = 0;
    virtual TClibStr GetAllCfg() = 0;
    virtual int32_t SetAllCfg(const char* lpszText) = 0;
    virtual int32_t ReloadCfg(bool bLock) = 0;
    virtual int32_t FlushCfg(bool bLock) = 0;
    virtual int32_t CopyAllCfg(char* lpBuffer, int32_t nSize) = 0;
    virtual void FreeCfg() = 0;
    virtual void AddCfgHook(ICfgHook* pHook) = 0;
    virtual void RemoveCfgHook(ICfgHook* pHook) = 0;
    virtual void RemoveAllCfgHook() = 0;
    virtual void OnItemChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey) = 0;
    virtual void OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey,
                                   const char* lpszValue) = 0;
    virtual void OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey, int32_t nValue) = 0;
    virtual void OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey, float fValue) = 0;
    virtual void OnSetAllCfg(ILocalCfg* pCfg) = 0;
};

// The static registration record of one data-service class.
struct tagReflexClass {
    const char* lpszClassName;
    const char* lpszServiceName;
    int32_t nObjectSize;
    int32_t nFlag;
    IDataService* (*CreateReflexObject)(IMBClient* pClient, IAppCore* pCore);
};

// The registries of configuration objects and data services.
class IDataModel : public IObject {
public:
    virtual ILocalCfg* CreateCfg(const char* lpszPath, ILocalCfg::emCfgType nType, bool bReadOnly) = 0;
    virtual ILocalCfg* FindCfg(const char* lpszPath) = 0;
    virtual void FreeCfg(const char* lpszPath) = 0;
    virtual void RegDataService(tagReflexClass* pClass) = 0;
    virtual IDataService* GetDataService(IMBClient* pClient, const char* lpszName) = 0;
    virtual IDataService* GetDataService(ISession* pSession, const char* lpszName) = 0;
    virtual int AddGlobalCfgHook(ICfgHook* pHook) = 0;
    virtual int RemoveGlobalCfgHook(ICfgHook* pHook) = 0;
};

// The connection option of a session: bit 0x40 connects lazily, bit 0x80 marks a background session.
enum emConnOption : int32_t {
    CO_NONE = 0,
    CO_LAZYCON = 0x40,
    CO_BACKGROUND = 0x80,
};

// The network the device is on: 0 none, 1 not told yet; 3, 4 and 5 the mobile operators.
enum NetworkStatus : int32_t {
    NetworkStatus_None = 0,
    NetworkStatus_Unknown = 1,
    NetworkStatus_ChinaMobile = 3,
    NetworkStatus_ChinaUnicom = 4,
    NetworkStatus_ChinaTelecom = 5,
};

// One event of a session: 16 an answer, 23 a push, and the connection events.
struct tagEventInfo {
    int32_t nEventType;
    ISession* pSession;
    kiv::rudiv::IJob* pJob;
};

// Told, on the delivering thread, that a session has queued an event; returns at once and waits for no other thread.
// The session's Exit lets go of it: once Exit returns, no call is under way on another thread and none comes.
class IMsgNotify {
public:
    virtual void Notify() = 0;
    virtual ~IMsgNotify() = default;
};

// A periodic call-back of a data service.
class IMBTimer {
public:
    virtual int32_t OnTime(uint32_t nTimerID) = 0;
    virtual ~IMBTimer() = default;
};

// Hooks around every request and answer of the sessions.
class IEventHook {
public:
    virtual const char* GetHookName() = 0;
    virtual int32_t OnSessionLoginSuccess(ISession* pSession) = 0;
    virtual int32_t OnSessionReserved() = 0;
    virtual int32_t OnSessionExitComplete(ISession* pSession) = 0;
    // 1: the hook has answered the request, which is not sent.
    virtual int32_t OnSendBefore(ISession* pSession, tagEventInfo* pEvent) = 0;
    // 1: the hook has consumed the event, which is not delivered.
    virtual int32_t OnRecvAfter(ISession* pSession, tagEventInfo* pEvent) = 0;
    virtual ~IEventHook() = default;
};

// A data service, bound to one account client or global.
class IDataService : public IObject {
public:
    virtual int32_t NewRequestID() = 0;
    virtual int32_t Commit(uint64_t nRequestID, const char* lpszText, uint64_t nValue) = 0;
    virtual int32_t GetOptEx(const char* lpszKey, va_list args) = 0;
    virtual int32_t SetOptEx(const char* lpszKey, va_list args) = 0;
    virtual int32_t OnRecvAfter(ISession* pSession, tagEventInfo* pEvent) = 0;
    virtual void OnRecvAfter(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName,
                             const char* lpBody, unsigned nBodyLength, uint64_t nRequestID) = 0;
    virtual bool OnRecvError(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName,
                             int nErrType, const char* lpszErrText, uint64_t nRequestID) = 0;
    virtual tagReflexClass* GetReflexClass() = 0;
};

// One session of the session manager.
class ISession : public IObject {
public:
    virtual long AddRef() = 0;
    virtual bool Release() = 0; // true when this call destroyed the session
    virtual bool Init(IMsgNotify* pNotify, emConnOption nConnOption, const char* lpszClusterID) = 0;
    virtual void Exit(bool bRemove) = 0;
    virtual void Connect() = 0;
    virtual void Active() = 0;
    virtual void CommitLoginSuccess() = 0;
    virtual void AbortLoginOperator() = 0;
    virtual void ExitStart() = 0;
    virtual void ExitComplete() = 0;
    virtual int Execute(kiv::rudiv::IJob* pJob) = 0;
    virtual int32_t GetState() = 0;
    virtual kiv::rudiv::IJob* CreateJob(const char* lpszClassName, uint64_t nJobData, uint32_t nType) = 0;
    virtual kiv::rudiv::IJob* CreateJobSync(const char* lpszClassName, uint64_t nJobData, uint32_t nType) = 0;
    virtual CKIVSSManager* GetManager() = 0;
    virtual kiv::rudiv::IEngine* GetEngine() = 0;
    virtual kiv::rudiv::IClient* GetClient() = 0;
    virtual void AddSessionEventHook(IEventHook* pHook) = 0;
    virtual void RemoveSessionEventHook(IEventHook* pHook) = 0;
    virtual void RemoveAllEventHook() = 0;
    virtual bool PopEvent(tagEventInfo& event) = 0;
    virtual void PushEvent(tagEventInfo& event, bool bFront) = 0;
    virtual TClibStr GetEthernetIp() = 0;
    virtual TClibStr GetInternetIp() = 0;
    virtual const char* GetSessionName() = 0;
    virtual bool IsLogin() = 0;
    virtual bool IsEverLogin() = 0;
    virtual bool IsConnected() = 0;
    virtual bool IsEverConnected() = 0;
    virtual bool IsClosed() = 0;
};

// The sessions of the process and their global event queue.
class ISessionManager : public IObject {
public:
    virtual int32_t Init(const char* lpszEngineXml) = 0;
    virtual void Exit() = 0;
    virtual ISession* CreateSession(const char* lpszName) = 0;
    virtual void DestroySession(const char* lpszName) = 0;
    virtual void RemoveInst(ISession* pSession) = 0;
    virtual ISession* FindSession(const char* lpszName) = 0;
    virtual ISession* FindSession(kiv::rudiv::IClient* pClient) = 0;
    virtual bool PopEvent(tagEventInfo& event) = 0;
    virtual void PushEvent(tagEventInfo& event) = 0;
    virtual kiv::rudiv::IEngine* GetEngine() = 0;
    virtual void* GetJobQueue() = 0;
    virtual void* GetSyncQueue() = 0;
    virtual void AddGlobalEventHook(IEventHook* pHook) = 0;
    virtual void RemoveGlobalEventHook(IEventHook* pHook) = 0;
};

// One account connection: its session, its user folder and files, its services.
class IMBClient : public IObject {
public:
    virtual long AddRef() = 0;
    virtual bool Release() = 0; // true when this call destroyed the client
    virtual ISession* GetSession() = 0;
    virtual emConnOption GetConnOption() = 0;
    virtual const char* GetUserHomePath() = 0;
    virtual const char* GetCachePath() = 0;
    virtual ILocalCfg* GetUsersCfg() = 0;
    virtual ILocalCfg* GetCacheCfg() = 0;
    virtual ILocalCfg* GetMemCache() = 0;
    virtual ILocalCfg* GetMoreCfg(const char* lpszName, ILocalCfg::emCfgType nType, bool bReadOnly) = 0;
    virtual void FreeCfg(const char* lpszName) = 0;
    virtual int32_t AddClientEventHook(IEventHook* pHook) = 0;
    virtual int32_t RemoveClientEventHook(IEventHook* pHook) = 0;
    virtual int32_t AddClientCfgHook(const char* lpszPath, ICfgHook* pHook) = 0;
    virtual int32_t RemoveClientCfgHook(const char* lpszPath, ICfgHook* pHook) = 0;
    virtual IDataService* GetDataService(const char* lpszName) = 0;
    virtual void SetNeedInfo(const char* lpszKIVID, const char* lpszUID, const char* lpszBranch, int nQSID) = 0;
    virtual int32_t GetQSID() = 0;
    virtual const char* GetBranch() = 0;
    virtual const char* GetUID() = 0;
    virtual const char* GetKIVID() = 0;
    virtual const char* GetClientName() = 0;
};

// What the host application tells the core: its folders, the engine configuration text, the machine, and a way
// to forward messages to its main thread. Texts stay valid only for the calling moment; callers copy them.
class IAppInfo {
public:
    virtual const char* GetHomeDir() = 0;
    virtual const char* GetCachesHomeDir() = 0;
    virtual const char* GetSysCfgDir() = 0;
    virtual const char* GetLogDir() = 0;
    virtual const char* GetResDir() = 0;
    virtual const char* GetTmpDir() = 0;
    virtual const char* GetUserDir() = 0;
    virtual const char* GetDownDir() = 0;
    virtual const char* GetEngineCfgText() = 0; // empty: the engine configuration file is read
    virtual int32_t QueryIntValue1() = 0;
    virtual int32_t QueryIntValue2() = 0;
    virtual const char* GetMachineInfo() = 0;
    virtual int32_t PostAppMsg(int32_t nCode, const char* lpszText, int32_t nLength, int64_t nValue1,
                               int64_t nValue2) = 0;
    // A configuration file of the home (its name relative to the home folder) did not load and was set aside, its
    // bytes kept under the second path. The host puts back the copy the application brought, when this home came
    // from it, and tells the user; true when the file is back in place. Called on the thread that starts the core.
    virtual bool RestoreHomeFile(const char* lpszHome, const char* lpszName, const char* lpszAside)
    {
        (void)lpszHome;
        (void)lpszName;
        (void)lpszAside;
        return false;
    }
    // Something of the user's (lpszWhat, a GBK text such as "自选股") could not be saved, for the errno value nError;
    // what was on disk is still there. The host tells the user. Called on the thread of the save.
    virtual void ReportSaveFailure(const char* lpszWhat, int32_t nError)
    {
        (void)lpszWhat;
        (void)nError;
    }
    virtual ~IAppInfo() = default;
};

// The one application core of the process.
class IAppCore : public IObject {
public:
    virtual int32_t Init(IAppInfo* pAppInfo) = 0;
    virtual void Exit() = 0;
    virtual const char* GetHomePath() = 0;
    virtual const char* GetUsersPath() = 0;
    virtual const char* GetHQPath() = 0;
    virtual const char* GetSysFilePath() = 0;
    virtual const char* GetCachePath() = 0;
    virtual const char* GetResPath() = 0;
    virtual const char* GetLogPath() = 0;
    virtual IAppInfo* GetAppInfo() = 0;
    virtual ILocalCfg* GetSystemCfg() = 0;
    virtual ILocalCfg* GetRUDIVCfg() = 0;
    virtual ILocalCfg* GetGlobalMemCache() = 0;
    virtual ILocalCfg* GetMoreCfg(const char* lpszName, ILocalCfg::emCfgType nType, const char* lpszFolder,
                                  bool bReadOnly) = 0;
    virtual void FreeCfg(const char* lpszName, const char* lpszFolder) = 0;
    virtual const char* GetAppTitle() = 0;
    virtual const char* GetAppName() = 0;
    virtual const char* GetDeviceName() = 0;
    virtual int32_t GetQSID() = 0;
    virtual int32_t AddGlobalEventHook(IEventHook* pHook) = 0;
    virtual int32_t RemoveGlobalEventHook(IEventHook* pHook) = 0;
    virtual int32_t AddClientEventHook(IEventHook* pHook, IMBClient* pClient) = 0;
    virtual int32_t RemoveClientEventHook(IEventHook* pHook, IMBClient* pClient) = 0;
    virtual int32_t AddGlobalCfgHook(ICfgHook* pHook) = 0;
    virtual int32_t RemoveGlobalCfgHook(ICfgHook* pHook) = 0;
    virtual IDataService* GetDataService(IMBClient* pClient, const char* lpszName) = 0;
    virtual IDataService* GetDataService(ISession* pSession, const char* lpszName) = 0;
    virtual IMBClient* CreateMBClient(emConnOption nConnOption, const char* lpszName) = 0;
    virtual void DestroyMBClient(const char* lpszName) = 0;
    virtual IMBClient* FindIMBClientByUID(const char* lpszUID) = 0;
    virtual IMBClient* FindIMBClientByKIVID(const char* lpszKIVID) = 0;
    // The Find operations add no reference: a caller that keeps the client takes its own.
    virtual IMBClient* FindIMBClientBySession(ISession* pSession) = 0;
    virtual IMBClient* FindIMBClientByName(const char* lpszName) = 0;
    virtual int32_t EnumIMBClient(IMBClient** ppClients, int32_t nCapacity) = 0;
    virtual void SetCurAtcionKIVID(const char* lpszKIVID) = 0;
    virtual const char* GetCurAtcionKIVID() = 0;
    virtual IMBClient* GetCurActiveClient() = 0;
    virtual uint32_t RegisterTimer(unsigned nSeconds, IMBTimer* pTimer, signed char bRunOnTick) = 0;
    virtual void UnRegsterTimer(uint32_t nTimerID) = 0;
    virtual ISessionManager* GetSessionManager() = 0;
    virtual IDataModel* GetDataModel() = 0;
    virtual void SetNetworkStatus(NetworkStatus nStatus) = 0;
    virtual NetworkStatus GetNetworkType() = 0;
    virtual int32_t IOCtrl(unsigned nCode, const void* lpIn, int32_t nInLength, void* lpOut, int32_t* pnOutLength) = 0;
    virtual void OnTimer() = 0;
    virtual int32_t DataServiceOper(IMBClient* pClient, const char* lpszName, const void* lpIn, int32_t nInLength,
                                    void* lpOut, int32_t* pnOutLength, uint64_t nID, bool bFlag) = 0;
    virtual void SetDefConParam(const char* lpszClusterID, const char* lpszHostID, signed char bBalance) = 0;
    virtual bool GetDefConParam(const char* lpszClusterID, char* lpszHost, int32_t nHostSize, bool* pbBalance) = 0;
    virtual void ClearCache() = 0;
    virtual ISysRSManager* GetRSManager() = 0;
};

} // namespace kiv::mobile
