#pragma once
// One named logical link to a cluster of servers over one engine client. Everything that happens to it (its own
// operations, finished engine jobs, its timer, option changes, requests) is an event of one shared 51-row state
// machine; answers, pushes and connection changes pass the hooks and are queued for the owner, who is told through
// the notify sink.
//
// Threads: operations run on the caller's thread, job completions and the timer on the engine's threads; two events
// may run at once. The session lock is recursive and is left before hooks are called, jobs executed, events raised
// or other sessions called. Hooks always run on a copy of the hook list.

#include "SessionManager/Base/CSStateMachine.h"
#include "SessionManager/Base/Interfaces.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CKIVSSManager;
struct tagOpenPace;

// The identity the engine client presents.
struct tagClientIdentity {
    char Device[32] = "Client";
    char BuildName[32] = "Client.v1";
    uint32_t ClientType = 37;
    char ClientVer[32] = "1.0.0";
    uint32_t EntryPointID = 1234;
    uint32_t PersistentFlag = 1;
    uint32_t EncryptLv = 2;
    uint32_t WeakAlgoRirm = 1;
    uint32_t IdealPKIType = 2;
    char OEMName[128] = "KIV";
    char LoginID[32] = {};
    char LoginPass[32] = {};
};

class CKIVSession : public CSStateMachine, public kiv::mobile::ISession {
public:
    enum emState : uint32_t {
        SS_Idle = 1,
        SS_Connected = 2,
        SS_Connect = 3,
        SS_Login = 5,
        SS_Dormant = 6,
        SS_Exit = 7,
    };
    enum emEvent : uint32_t {
        E_Init = 1,
        E_Connect = 2,
        E_DisConnect = 3,
        E_LoginSuccess = 4,
        E_LoginAbort = 5,
        E_Execute = 6,
        E_Exit = 7,
        E_ExitStart = 8,
        E_ExitComplete = 9,
        E_TimeOut = 10,
        E_Active = 11,
        E_PreExecute = 12,
        E_ReConnect = 13,
        E_OpenCpl = 14,
        E_CloseCpl = 15,
        E_RecvJob = 16,
        E_KickOut = 17,
        E_Connected = 18,
        E_DisCon = 20,
        E_Timer = 21,
        E_Push = 23,
        E_ReLink = 25,
        E_LoginNotify = 27,
        E_Null = 28,
    };
    enum emAction : uint64_t {
        A_None = 0,
        A_InInit,
        A_ConnectIn,
        A_GeneralCL,
        A_DisConnect,
        A_InNotify,
        A_InExecute,
        A_RevcJob,
        A_ConnCpl,
        A_Auto,
        A_OnSessionLoginSuccess,
        A_InExitStart,
        A_InExit,
    };

    // The job data of the timer that sends a held retry; the session's other timer carries none.
    static constexpr uint64_t kRetryTimerData = 1;

    // Results of Execute and the last result.
    static constexpr int32_t State_Logining = 19;
    static constexpr int32_t State_NotInit = 20;

    CKIVSession(CKIVSSManager* pManager, const char* lpszName, kiv::mobile::IAppCore* pAppCore);

    // The shared table (built once).
    static const tagESARunInfo* GetRunTable(uint16_t& nCount);

    // kiv::mobile::ISession
    int SetOpt(const char* lpszKey, ...) override;
    int GetOpt(const char* lpszKey, ...) override;
    long AddRef() override;
    bool Release() override;
    bool Init(kiv::mobile::IMsgNotify* pNotify, kiv::mobile::emConnOption nConnOption,
              const char* lpszClusterID) override;
    void Exit(bool bRemove) override;
    void Connect() override;
    void Active() override;
    void CommitLoginSuccess() override;
    void AbortLoginOperator() override;
    void ExitStart() override;
    void ExitComplete() override;
    int Execute(kiv::rudiv::IJob* pJob) override;
    int32_t GetState() override;
    kiv::rudiv::IJob* CreateJob(const char* lpszClassName, uint64_t nJobData, uint32_t nType) override;
    kiv::rudiv::IJob* CreateJobSync(const char* lpszClassName, uint64_t nJobData, uint32_t nType) override;
    CKIVSSManager* GetManager() override { return m_pManager; }
    kiv::rudiv::IEngine* GetEngine() override { return m_pEngine; }
    kiv::rudiv::IClient* GetClient() override { return m_pClient; }
    void AddSessionEventHook(kiv::mobile::IEventHook* pHook) override;
    void RemoveSessionEventHook(kiv::mobile::IEventHook* pHook) override;
    void RemoveAllEventHook() override;
    bool PopEvent(kiv::mobile::tagEventInfo& event) override;
    void PushEvent(kiv::mobile::tagEventInfo& event, bool bFlag) override;
    TClibStr GetEthernetIp() override;
    TClibStr GetInternetIp() override;
    const char* GetSessionName() override { return m_szName; }
    bool IsLogin() override { return m_bLogin; }
    bool IsEverLogin() override { return m_bEverLogin; }
    bool IsConnected() override { return m_bConnected; }
    bool IsEverConnected() override { return m_bEverConnected; }
    bool IsClosed() override { return m_bClosed; }

    // Called by the manager on the engine's thread with a finished job.
    void JobQueueNotify(kiv::rudiv::IJob* pJob);
    static uint32_t GetEventType(const char* lpszClassName, kiv::rudiv::IJob* pJob);
    void OnTime(kiv::rudiv::IJob* pJob);
    int32_t RunEvent(uint32_t nEvent, kiv::rudiv::IJob* pJob);
    int32_t GetLastResult();
    bool IsBackground() const { return m_bBackground; }
    // Lets go of the owner's sink: once this returns, no call into it is under way on another thread and none is
    // made any more, so that its owner may delete it. A call on this thread (a sink that ends its session from
    // inside its own call) is the caller's own and is not waited for. Exit does it first.
    void DetachNotify();

protected:
    ~CKIVSession() override;
    int32_t RunLocalFun(uint64_t nAction, uint32_t nEvent, uint32_t nState, uint64_t nParam) override;
    void OnDropPreRunES(const tagPreRunES& entry) override;

private:
    using Lock = std::unique_lock<std::recursive_mutex>;
    int64_t Now() const;
    int32_t SetReturn(int32_t nCode);
    void Deliver(int32_t nType, kiv::rudiv::IJob* pJob);
    void DeliverExitNotice(int32_t nType, const char* lpszInfo);
    std::vector<kiv::mobile::IEventHook*> CopyHooks();
    // Tells the owner's sink, counted as a call under way that DetachNotify waits for.
    void CallNotify();
    // A call into a hook from a copy of the list: made only while the hook is still in the list, and counted, so
    // that removing the hook waits until the call has returned.
    class HookCall {
    public:
        HookCall(CKIVSession& session, kiv::mobile::IEventHook* pHook);
        ~HookCall();
        HookCall(const HookCall&) = delete;
        HookCall& operator=(const HookCall&) = delete;
        explicit operator bool() const { return m_bEntered; }

    private:
        CKIVSession& m_session;
        kiv::mobile::IEventHook* m_pHook;
        bool m_bEntered = false;
    };
    kiv::rudiv::IClient* CreateClient();
    void SetIdentityOnClient();
    void StoreHostText(uint32_t nHost);
    void ReadClientText(const char* lpszKey, char (&field)[128]);
    void RefuseJob(kiv::rudiv::IJob* pJob);
    std::string BackgroundName() const;
    void SetNumber(const char* lpszKey, int32_t nValue); // SetOpt of an int option, for calls on another session

    // Actions.
    int32_t InInit(uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);
    int32_t Auto(uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);
    int32_t InExecute(uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);
    int32_t RevcJob(uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);
    int32_t InNotify(uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);
    int32_t OnSessionLoginSuccess(uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);
    int32_t GeneralCL(uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);
    int32_t DisConnect(uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);
    int32_t InExitStart(uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);
    int32_t InExit(uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);
    int32_t ConnectIn(uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);
    int32_t ConnCpl(uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);
    // Sends the open ConnectIn decided on; called with the session lock held, which it leaves.
    int32_t SendOpen(Lock& hold);
    // How long after the latest open the next automatic one may go, by the opens that failed in a row (the first
    // failure is tried again at once).
    static int64_t RetryPause(const tagOpenPace& pace);
    // The open pace of the session's name on its cluster, kept by the manager so that it outlives the session;
    // none without a manager. Each takes the session lock.
    std::string PaceKey() const;
    tagOpenPace GetPace();
    void SetPace(const tagOpenPace& pace);
    void ArmRetryTimer(int64_t nSeconds);
    void OnRetryTimer(kiv::rudiv::IJob* pJob);
    void NotifyConFail(kiv::rudiv::IJob* pJob);
    bool DropOpenRefusedWhileClosing(kiv::rudiv::IJob* pJob);
    bool TakeOwnLinkLoss();
    void RunHeldReopen();
    void Trace(const char* lpszAction, uint32_t nEvent, uint32_t nState, kiv::rudiv::IJob* pJob);

    std::atomic<long> m_nRefs{0};
    CKIVSSManager* m_pManager;
    kiv::mobile::IAppCore* m_pAppCore;
    kiv::rudiv::IEngine* m_pEngine;
    kiv::rudiv::IClient* m_pClient = nullptr;
    kiv::mobile::IMsgNotify* m_pNotify = nullptr;
    char m_szName[48] = {};
    char m_szCluster[32] = {};
    int32_t m_nConnOption = 0;
    std::map<std::string, std::string> m_options;
    tagClientIdentity m_identity;
    std::vector<kiv::mobile::IEventHook*> m_hooks;
    // Calls into hooks under way, each with its thread (a hook may remove itself from inside its own call).
    std::vector<std::pair<kiv::mobile::IEventHook*, std::thread::id>> m_hookCalls;
    // Calls into the sink under way, by their threads.
    std::vector<std::thread::id> m_notifyCalls;
    std::condition_variable_any m_callDone; // a call into a hook or the sink has returned
    std::deque<kiv::mobile::tagEventInfo> m_events;
    std::recursive_mutex m_lock;

    // Options.
    int32_t m_nLazyTimeOut = 600;
    uint16_t m_nMaxReConTimes = 2;
    std::string m_openJobName = "CTAJob_OpenEx";
    char m_szYYS[8] = {};
    std::string m_className = "CT_INET";
    char m_cSeparator = 0;
    bool m_bTimingReConn = true;
    int32_t m_nTimingTime = 30;
    uint16_t m_nPushQueueTag = 0;
    bool m_bUseJobCache = false;
    int32_t m_nJobTimeOut = -1;
    uint16_t m_nMaxTimeOutTimes = 1;
    bool m_bUseIPV6 = false;
    bool m_bUseBGBalance = false;
    bool m_bSetHostFailStopBalance = false;
    int32_t m_nTimerInterval = 3;
    uint16_t m_nTimeOutCount = 0;

    // State shared by the actions.
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bEverConnected{false};
    std::atomic<bool> m_bLogin{false};
    std::atomic<bool> m_bEverLogin{false};
    std::atomic<bool> m_bClosed{true};
    bool m_bExitDone = false;
    bool m_bExitAsked = false;   // Exit was called
    bool m_bCloseCplHeld = false; // the exit's close completed before the exit state was reached
    kiv::rudiv::IJob* m_pOpenCplHeld = nullptr; // an open completed before the connect state (a reference)
    std::atomic<bool> m_bBackground{false};
    uint16_t m_nReConnect = 0;
    bool m_bUseBalance = true;
    uint32_t m_nHostID = 0;
    char m_szHostID[8] = {};
    bool m_bCustomHost = false;
    bool m_bLastConnectOk = true;
    bool m_bOpenPending = false;
    bool m_bClosePending = false; // our close was started and the link loss it brings has not arrived yet
    bool m_bOpenBeforeLoss = false; // the pending open went out while that link loss was still to come
    bool m_bReopenAfterLoss = false; // that open was refused: the link loss sends it again
    bool m_bReopenHeld = false;      // an open to send again as soon as the session is connecting
    // Automatic retries of failed opens wait their turn on the session's clock, at the pace of GetPace.
    bool m_bOpenSent = false;      // this session has sent an open
    bool m_bOpenHeld = false;      // a retry waits until m_tOpenDue, in the connecting state
    int64_t m_tOpenDue = 0;
    bool m_bRetryTimer = false;    // the timer that sends it is out
    int64_t m_tConnectStart = 0;
    int64_t m_nConnectWindow = 30;
    int64_t m_tLastFailure = 0;
    int64_t m_tLastActivity = 0;
    bool m_bTimerStarted = false;
    int64_t m_nServerOffset = 0;
    char m_szEthernetIp[128] = {};
    char m_szInternetIp[128] = {};
    char m_szPendingCluster[32] = {};
    int32_t m_nLastResult = 0;
};
