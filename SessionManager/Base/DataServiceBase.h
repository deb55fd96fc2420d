#pragma once
// What every data service and every account client of the session core stands on: the default event hook, the
// data-service base (options with logging, binding to an account client and its session, request ids, the table of
// jobs in flight and the dispatch of their answers, answers made locally), the default error table of the session
// layer, and the account client itself.
//
// Threads: the dispatcher and the hooks run on the engine's threads, options and commits on the caller's. The
// service lock guards the job table, the bound client and the bound session; it is left before any slot of the
// service or any session call runs, so a service's own slots run without it.

#include "SessionManager/Base/Interfaces.h"
#include "clibmisc/mt.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace kiv::mobile {

// The default hook: every operation answers 0. Its name is kept to 47 characters.
class CEventHookBase : public IEventHook {
public:
    CEventHookBase(IAppCore* pCore, const char* lpszName);
    const char* GetHookName() override { return m_szHookName; }
    int32_t OnSessionLoginSuccess(ISession*) override { return 0; }
    int32_t OnSessionReserved() override { return 0; }
    int32_t OnSessionExitComplete(ISession*) override { return 0; }
    int32_t OnSendBefore(ISession*, tagEventInfo*) override { return 0; }
    int32_t OnRecvAfter(ISession*, tagEventInfo*) override { return 0; }

protected:
    char m_szHookName[48] = {};
    IAppCore* m_pHookCore;
};

} // namespace kiv::mobile

// The default error table: 23 rows, indexed by the error number's magnitude. An unknown number's code is the
// magnitude itself and its message that of row 5.
int32_t GetDefErrCode(int nNumber);
const char* GetDefErrMsg(int nNumber);
inline constexpr int kDefErrRows = 23;

class CDataServiceBase : public kiv::mobile::IDataService, public kiv::mobile::CEventHookBase {
public:
    CDataServiceBase(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore, const char* lpszServiceName);
    ~CDataServiceBase() override;
    CDataServiceBase(const CDataServiceBase&) = delete;
    CDataServiceBase& operator=(const CDataServiceBase&) = delete;

    // Logged, then handed to SetOptEx / GetOptEx.
    int SetOpt(const char* lpszKey, ...) override;
    int GetOpt(const char* lpszKey, ...) override;
    // The core's next request id (IOCtrl 2).
    int32_t NewRequestID() override;
    int32_t Commit(uint64_t, const char*, uint64_t) override { return 0; }
    // 1 and a log line for every key.
    int32_t GetOptEx(const char* lpszKey, va_list args) override;
    // "SetCurClient" (IMBClient* or null) and "SetAnsFormat" → 0; others logged → 1.
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    // The dispatcher of finished jobs, also the hook's receive slot: 1 when the job was this service's (it has
    // been handed to the job form below or to OnRecvError), else 0.
    int32_t OnRecvAfter(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override;
    void OnRecvAfter(kiv::rudiv::IJob*, const char*, const char*, const char*, unsigned, uint64_t) override {}
    // False: the dispatcher posts an error notice "Local:<service name>" to the bridge.
    bool OnRecvError(kiv::rudiv::IJob*, const char*, const char*, int, const char*, uint64_t) override
    {
        return false;
    }

    // Records the job under the request id and has the bound session execute it; the session's result, or 1
    // when the service has no session. The caller keeps its own job reference.
    int SendJob(kiv::rudiv::IJob* pJob, uint64_t nRequestID);
    // Hands the bound client's session a finished "CTAJob_InetTQL" job named "Local:<name>" (the service name when
    // null), whose body is an IX answer of one row: the content's JSON text under "Content" and the content type
    // under "ContentType", with return code and text. With bSetError the job's error items are set too.
    void PostLocalAnswer(const char* lpszContentJson, const char* lpszName, const char* lpszContentType, int nCode,
                         const char* lpszText, bool bSetError);

    const char* GetServiceName() const { return m_szServiceName; }
    // The bound client and session with one reference each for the caller (null when none).
    kiv::mobile::IMBClient* TakeClient();
    kiv::mobile::ISession* TakeSession();
    // Jobs sent and not finished yet.
    size_t PendingJobs();

protected:
    // Registers the hook side with the bound client's session / with every session; both are undone by Unhook.
    void HookClient();
    void HookGlobal();
    // Leaves every hook list and unregisters the timers; returns once no session thread is inside this service's
    // hooks and no timer of it runs. A service that hooks or has timers calls it first in its own destructor: its
    // handlers use its own members, which are gone by the time this base's destructor runs. Calling it again does
    // nothing.
    void Unhook();
    // Registers a timer with the core, unregistered by the destructor.
    uint32_t AddTimer(unsigned nSeconds, kiv::mobile::IMBTimer* pTimer, signed char bRunOnTick);
    void RemoveTimer(uint32_t nTimerID);

    kiv::mobile::IMBClient* m_pIMBClient = nullptr; // guarded by m_lock
    kiv::mobile::IAppCore* m_pIAppCore;
    int32_t m_nReserved1 = 0;
    int32_t m_nReserved2 = 0;
    kiv::mobile::ISession* m_pISession = nullptr; // guarded by m_lock
    std::atomic<uint64_t> m_nJobData{0};          // the request id of the commit being worked on
    int32_t m_nReserved3 = 5;
    char m_szReserved[32] = {};
    char m_szServiceName[32] = {};
    CLock m_lock;

private:
    int32_t LoggedOption(bool bSet, const char* lpszKey, va_list args);
    void Bind(kiv::mobile::IMBClient* pClient);

    std::unordered_map<kiv::rudiv::IJob*, uint64_t> m_jobs;
    std::unordered_map<kiv::mobile::ISession*, int> m_hookedSessions; // sessions this service hooked, held
    bool m_bGlobalHook = false;
    std::unordered_map<uint32_t, int> m_timers;
};

// One named connection of the session core: its own session (under the same name) with this client as one of its
// hooks, the account it serves and that account's folder and files. Jobs of a session that has committed a login
// are stopped until the account information has been given (SetNeedInfo).
class CMBClient : public kiv::mobile::IMBClient, public kiv::mobile::CEventHookBase {
public:
    CMBClient(kiv::mobile::IAppCore* pCore, kiv::mobile::emConnOption nConnOption, const char* lpszName);
    CMBClient(const CMBClient&) = delete;
    CMBClient& operator=(const CMBClient&) = delete;

    int SetOpt(const char*, ...) override { return 0; }
    int GetOpt(const char*, ...) override { return 0; }
    long AddRef() override;
    bool Release() override;
    kiv::mobile::ISession* GetSession() override;
    kiv::mobile::emConnOption GetConnOption() override { return m_nConnOption; }
    // "<users path>user_<account id>/", the id's separators and control bytes written %XX.
    const char* GetUserHomePath() override;
    const char* GetCachePath() override { return GetUserHomePath(); }
    kiv::mobile::ILocalCfg* GetUsersCfg() override;
    kiv::mobile::ILocalCfg* GetCacheCfg() override;
    kiv::mobile::ILocalCfg* GetMemCache() override;
    kiv::mobile::ILocalCfg* GetMoreCfg(const char* lpszName, kiv::mobile::ILocalCfg::emCfgType nType,
                                       bool bReadOnly) override;
    void FreeCfg(const char* lpszName) override;
    int32_t AddClientEventHook(kiv::mobile::IEventHook* pHook) override;
    int32_t RemoveClientEventHook(kiv::mobile::IEventHook* pHook) override;
    // The path is the configuration's full path; 1 when none is open under it.
    int32_t AddClientCfgHook(const char* lpszPath, kiv::mobile::ICfgHook* pHook) override;
    int32_t RemoveClientCfgHook(const char* lpszPath, kiv::mobile::ICfgHook* pHook) override;
    kiv::mobile::IDataService* GetDataService(const char* lpszName) override;
    void SetNeedInfo(const char* lpszKIVID, const char* lpszUID, const char* lpszBranch, int nQSID) override;
    int32_t GetQSID() override { return m_nQSID.load(); }
    const char* GetBranch() override { return m_szBranch; }
    const char* GetUID() override { return m_szUID; }
    const char* GetKIVID() override { return m_szKIVID; }
    const char* GetClientName() override;

    // 1 (the job is stopped) while this client's session has committed a login and SetNeedInfo was not called.
    int32_t OnSendBefore(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override;

    // The folder name of an account id: '/', '\\' and control bytes written %XX, cut to the buffer.
    static void UserFolderName(const char* lpszKIVID, char* lpszOut, size_t nSize);

protected:
    ~CMBClient() override;

private:
    kiv::mobile::ILocalCfg* UserCfg(const char* lpszName, kiv::mobile::ILocalCfg::emCfgType nType, bool bReadOnly);
    std::string UserFilePath(const char* lpszName);
    int32_t ChangeCfgHook(const char* lpszPath, kiv::mobile::ICfgHook* pHook,
                          void (kiv::mobile::ILocalCfg::*pChange)(kiv::mobile::ICfgHook*));

    std::atomic<long> m_nRefs{0};
    kiv::mobile::IAppCore* m_pIAPPCore;
    kiv::mobile::ISession* m_pISession = nullptr;
    kiv::mobile::emConnOption m_nConnOption;
    std::atomic<bool> m_bNeedInfo{false};
    std::atomic<int32_t> m_nQSID{0};
    char m_szBranch[16] = {};
    char m_szKIVID[32] = {};
    char m_szUID[28] = {};
    char m_szUserPath[260] = {};
    char m_szName[48] = {};
};
