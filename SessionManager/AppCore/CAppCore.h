#pragma once
// The root of the session core, one per process: it reads the system configuration, owns the data model and the
// session manager, keeps the account clients, forwards hooks to the sessions, runs the timers of the data services
// (on the host's one-second tick and, when configured, on its own "Timer" thread), keeps the default connection
// parameters per server cluster and answers the path questions of the whole core.
//
// Locks (both recursive): the core lock guards the client list, the current account and active client, the
// network status and the life of the owned objects; the timer lock guards the timer registry and is held while
// timer call-backs run. Sessions are called with neither held: the clients are copied, with references, first.

#include "SessionManager/Base/Interfaces.h"
#include "clibmisc/mt.h"
#include "clibmisc/rsmanager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CDataModel;

class CAppCore : public kiv::mobile::IAppCore {
public:
    CAppCore();
    ~CAppCore() override;
    CAppCore(const CAppCore&) = delete;
    CAppCore& operator=(const CAppCore&) = delete;

    // "SetNetworkStatus" (int type, const char* name), "SetLogLevel" (int) → 0.
    int SetOpt(const char* lpszKey, ...) override;
    // "GetNetworkStatus" (int* type, char* name, int size) → 0.
    int GetOpt(const char* lpszKey, ...) override;
    // 0; the session manager's error (10 or 11) or -1 when the timer thread does not start, after Exit has run.
    int32_t Init(kiv::mobile::IAppInfo* pAppInfo) override;
    void Exit() override;

    const char* GetHomePath() override;
    const char* GetUsersPath() override;
    const char* GetHQPath() override;
    const char* GetSysFilePath() override;
    const char* GetCachePath() override;
    const char* GetResPath() override;
    const char* GetLogPath() override;
    kiv::mobile::IAppInfo* GetAppInfo() override { return m_pAppInfo; }
    kiv::mobile::ILocalCfg* GetSystemCfg() override;
    kiv::mobile::ILocalCfg* GetRUDIVCfg() override;
    kiv::mobile::ILocalCfg* GetGlobalMemCache() override;
    kiv::mobile::ILocalCfg* GetMoreCfg(const char* lpszName, kiv::mobile::ILocalCfg::emCfgType nType,
                                       const char* lpszFolder, bool bReadOnly) override;
    void FreeCfg(const char* lpszName, const char* lpszFolder) override;
    const char* GetAppTitle() override;
    const char* GetAppName() override;
    const char* GetDeviceName() override;
    int32_t GetQSID() override;
    int32_t AddGlobalEventHook(kiv::mobile::IEventHook* pHook) override;
    int32_t RemoveGlobalEventHook(kiv::mobile::IEventHook* pHook) override;
    int32_t AddClientEventHook(kiv::mobile::IEventHook* pHook, kiv::mobile::IMBClient* pClient) override;
    int32_t RemoveClientEventHook(kiv::mobile::IEventHook* pHook, kiv::mobile::IMBClient* pClient) override;
    int32_t AddGlobalCfgHook(kiv::mobile::ICfgHook* pHook) override;
    int32_t RemoveGlobalCfgHook(kiv::mobile::ICfgHook* pHook) override;
    kiv::mobile::IDataService* GetDataService(kiv::mobile::IMBClient* pClient, const char* lpszName) override;
    kiv::mobile::IDataService* GetDataService(kiv::mobile::ISession* pSession, const char* lpszName) override;
    // The list keeps the only reference; the caller gets none.
    kiv::mobile::IMBClient* CreateMBClient(kiv::mobile::emConnOption nConnOption, const char* lpszName) override;
    void DestroyMBClient(const char* lpszName) override;
    // The finders add no reference.
    kiv::mobile::IMBClient* FindIMBClientByUID(const char* lpszUID) override;
    kiv::mobile::IMBClient* FindIMBClientByKIVID(const char* lpszKIVID) override;
    kiv::mobile::IMBClient* FindIMBClientBySession(kiv::mobile::ISession* pSession) override;
    kiv::mobile::IMBClient* FindIMBClientByName(const char* lpszName) override;
    int32_t EnumIMBClient(kiv::mobile::IMBClient** ppClients, int32_t nCapacity) override;
    void SetCurAtcionKIVID(const char* lpszKIVID) override;
    const char* GetCurAtcionKIVID() override { return m_szCurKIVID; }
    kiv::mobile::IMBClient* GetCurActiveClient() override;
    // Ids start at 1 and are never reused. A timer is due when its interval is less than the seconds since its
    // registration or last firing; run-on-tick timers fire from OnTimer, the others from the timer thread.
    uint32_t RegisterTimer(unsigned nSeconds, kiv::mobile::IMBTimer* pTimer, signed char bRunOnTick) override;
    void UnRegsterTimer(uint32_t nTimerID) override;
    kiv::mobile::ISessionManager* GetSessionManager() override;
    kiv::mobile::IDataModel* GetDataModel() override;
    void SetNetworkStatus(kiv::mobile::NetworkStatus nStatus) override;
    kiv::mobile::NetworkStatus GetNetworkType() override { return m_nNetType.load(); }
    // 1 reloads the engine configuration into the engine; 2 draws the next request id; others 0.
    int32_t IOCtrl(unsigned nCode, const void* lpIn, int32_t nInLength, void* lpOut, int32_t* pnOutLength) override;
    void OnTimer() override;
    int32_t DataServiceOper(kiv::mobile::IMBClient* pClient, const char* lpszName, const void* lpIn,
                            int32_t nInLength, void* lpOut, int32_t* pnOutLength, uint64_t nID, bool bFlag) override;
    void SetDefConParam(const char* lpszClusterID, const char* lpszHostID, signed char bBalance) override;
    bool GetDefConParam(const char* lpszClusterID, char* lpszHost, int32_t nHostSize, bool* pbBalance) override;
    void ClearCache() override;
    ISysRSManager* GetRSManager() override { return m_pRSManager; }

    // Loads the default connection parameters of "datacache.json" (Init does).
    void SetDefConfig();
    // Checks a cluster's host against the engine configuration and, once initialised, records it in
    // "datacache.json"; false for an empty cluster id, or a listed cluster whose host is unknown without balance.
    bool SetConfig(const char* lpszClusterID, const char* lpszHostID, bool bBalance);

    // The home in the provider's Caches folder instead of its home folder (false at construction).
    std::atomic<bool> m_bHomeInCaches{false};

    // Seconds of the timers' clock (time() until set); the timer thread's wait between passes (1,000 ms).
    void SetClock(std::function<int64_t()> clock);
    void SetTimerThreadWait(int nMilliseconds) { m_nThreadWaitMs = nMilliseconds; }
    bool IsInitialised() const { return m_bInit.load(); }
    bool IsTimerThreadRunning() const { return m_bThreadRunning.load(); }

private:
    struct tagTimer {
        int64_t nLastTime;
        unsigned nInterval;
        kiv::mobile::IMBTimer* pTimer;
        signed char bRunOnTick;
    };

    void LoadSystemCfg();
    // Sets the log level and the rights-control flag from the JSON system configuration's text.
    void ReadSystemJson(const std::string& path);
    // The configuration object of a file of the home; one that does not load is set aside and restored.
    kiv::mobile::ILocalCfg* LoadHomeCfg(const char* lpszName, kiv::mobile::ILocalCfg::emCfgType nType);
    // "syscfg/rudiv.dax" when the engine configuration is enciphered, else "syscfg/rudiv.xml".
    const char* EngineCfgName() const;
    // Stops the timer thread, releases the clients, ends and destroys the session manager and the data model.
    void ReleaseOwned();
    void StopSessions();
    void SetEngineLog(int nLogLevel);
    void CreateGlobalServices();
    bool StartTimerThread();
    void StopTimerThread();
    // Fires the due timers of one driver under the timer lock.
    void RunTimers(bool bRunOnTick);
    static void* RunThread(void* lpArgument);
    static int DoJob(CAppCore* pCore);
    int64_t Now() const;

    // The clients with one reference each, taken under the core lock.
    std::vector<kiv::mobile::IMBClient*> TakeClients();
    static void ReleaseClients(std::vector<kiv::mobile::IMBClient*>& clients);
    kiv::mobile::IMBClient* FindClient(const std::function<bool(kiv::mobile::IMBClient*)>& match);
    // A process-wide text filled once from "Public"/key (re-read while empty).
    const char* OnceValue(char* lpszValue, size_t nSize, const char* lpszKey, bool bPath);
    // "%s%s" of the folder (the home when null) and the name.
    std::string CfgPath(const char* lpszName, const char* lpszFolder);

    kiv::mobile::IAppInfo* m_pAppInfo = nullptr;
    CDataModel* m_pIDataModel = nullptr;
    kiv::mobile::ISessionManager* m_pISessionMag = nullptr;
    kiv::mobile::ILocalCfg* m_pSystemCfg = nullptr;
    kiv::mobile::ILocalCfg* m_pRUDIVCfg = nullptr;
    std::vector<kiv::mobile::IMBClient*> m_clients;
    CLock m_lock;
    CLock m_timerLock;
    char m_szCurKIVID[32] = {};
    kiv::mobile::IMBClient* m_pCurActiveClient = nullptr;
    std::atomic<kiv::mobile::NetworkStatus> m_nNetType{kiv::mobile::NetworkStatus_Unknown};
    std::string m_strNetName; // under m_netLock, a leaf lock: the session manager asks for it under its own lock
    std::mutex m_netLock;
    // Serialises Init against itself; the core lock is not held across it, since the services it builds and the
    // engine it starts take the model's and the manager's locks and then ask the core.
    std::mutex m_initLock;
    bool m_bCfgEncrypt = false;
    bool m_bHasHQRightCtrl = false;
    std::mutex m_defConLock;
    std::map<std::string, std::string> m_defCon;
    std::atomic<bool> m_bInit{false};
    std::atomic<bool> m_bQuit{false};
    bool m_bRunThread = false;
    std::atomic<bool> m_bThreadRunning{false};
    ISysRSManager* m_pRSManager = nullptr;
    CLiteThread m_thread;
    uint32_t m_nNextTimerID = 1;
    std::map<uint32_t, tagTimer> m_timers;
    std::function<int64_t()> m_clock;
    int m_nThreadWaitMs = 1000;
    std::atomic<uint32_t> m_nRequestID{0};

    // Read once, then kept; filled under m_onceLock.
    std::mutex m_onceLock;
    char m_szUsersPath[256] = {};
    char m_szHQPath[256] = {};
    char m_szSysFilePath[256] = {};
    char m_szAppTitle[128] = {};
    char m_szAppName[128] = {};
    char m_szDeviceName[128] = {};
    char m_szQSID[8] = {};
    // Texts of the provider kept for callers (the provider's own live only for the call); never freed, so a text
    // handed out stays valid.
    const char* Intern(const char* lpszText);
    std::mutex m_internLock;
    std::set<std::string> m_interned;
};
