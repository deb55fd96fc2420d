// The session's outer face: options, job creation, sending requests, and the way finished jobs come back.
#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/SessionManager/CKIVSSManager.h"
#include "SessionManager/SessionManager/CKIVSession.h"
#include "SessionManager/SessionManager/Ipv6Helpers.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using kiv::mobile::IEventHook;
using kiv::rudiv::IJob;

namespace {

// The array's size is taken from its type, so the text is cut to what fits, with the terminator
// included. A null pointer stores an empty text.
template <size_t N>
void CopyText(char (&field)[N], const char* lpszText)
{
    snprintf(field, N, "%s", lpszText ? lpszText : "");
}

// A hook's name, copied before the hook is called: a hook that takes the event may be removed and gone, on the
// thread that owns it, as soon as its call returns.
struct tagHookName {
    char szName[64];
    // A null hook gives an empty name, which Execute uses as a placeholder until it knows the hook
    // may be entered. Names longer than 63 characters are cut.
    explicit tagHookName(IEventHook* pHook)
    {
        const char* lpszName = pHook ? pHook->GetHookName() : nullptr;
        size_t i = 0;
        for (; lpszName && lpszName[i] && i + 1 < sizeof szName; ++i)
            szName[i] = lpszName[i];
        szName[i] = 0;
    }
};

// Takes the list by reference so that the caller's position moves on too and the next va_arg reads
// the next argument. Null is turned into an empty text, which lets callers copy or compare the
// result without a test.
const char* TextArg(va_list& args)
{
    const char* lpszText = va_arg(args, const char*);
    return lpszText ? lpszText : "";
}

bool IsOpenClass(const char* lpszClass)
{
    return strcmp(lpszClass, "CTAJob_OpenEx") == 0 || strcmp(lpszClass, "CTAJob_Open") == 0;
}

} // namespace

// The public IPv4 address whose synthesised IPv6 form tells the network's prefix; a setting of the system
// configuration ("Public"/"IPV6ProbeHost") with this value when unset.
static constexpr const char* kDefaultProbeHost = "192.0.0.170";

// ConnCpl gets back to the main session by cutting three characters off this name, so a change of
// the suffix's length has to be made there as well.
std::string CKIVSession::BackgroundName() const
{
    char szName[64] = {};
    snprintf(szName, sizeof szName, "%s_BG", m_szName);
    return szName;
}

// For keys that SetOpt reads as an int. With a text key, SetOpt would take the number for a
// pointer.
void CKIVSession::SetNumber(const char* lpszKey, int32_t nValue)
{
    SetOpt(lpszKey, nValue);
}

// The key alone decides how many arguments are read and as what type; nothing checks them, so a
// caller must pass exactly what the key's branch reads. The values are stored under the lock,
// which a branch leaves only while it calls into other objects. A needed reconnect is just noted
// in bReLink and run at the end.
int CKIVSession::SetOpt(const char* lpszKey, ...)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    CORE_LOG(XLOG_INFO, "CKIVSession SetOpt Session=%p,Client=%p,Key=%s", static_cast<void*>(this),
             static_cast<void*>(m_pClient), lpszName);
    va_list args;
    va_start(args, lpszKey);
    bool bReLink = false;
    Lock hold(m_lock);
    if (strcmp(lpszName, "ConnOption") == 0) {
        m_nConnOption = va_arg(args, int);
    } else if (strcmp(lpszName, "HostID") == 0) {
        // The new host is cut to its stored length before the comparison, so that setting the same
        // host again does not break a good link. The comparison has to come before the copy that
        // overwrites the old text.
        char szHost[8] = {};
        CopyText(szHost, TextArg(args));
        bReLink = strcmp(szHost, m_szHostID) != 0;
        CopyText(m_szHostID, szHost);
        m_nHostID = static_cast<uint32_t>(strtoul(szHost, nullptr, 10));
        m_bUseBalance = false;
        m_bCustomHost = true;
    } else if (strcmp(lpszName, "DisConnect") == 0) {
        bReLink = true;
    } else if (strcmp(lpszName, "ChangeNet") == 0) {
        // A change of network matters here only when the argument is not 0 and no link stands.
        bReLink = va_arg(args, int) != 0 && !m_bConnected;
    } else if (strcmp(lpszName, "LazyTimeOut") == 0) {
        const int nSeconds = va_arg(args, int);
        m_nLazyTimeOut = nSeconds == 0 ? 60 : nSeconds;
    } else if (strcmp(lpszName, "MaxReConTimes") == 0) {
        m_nMaxReConTimes = static_cast<uint16_t>(va_arg(args, int));
    } else if (strcmp(lpszName, "ClientInfo") == 0) {
        // Nine arguments, read in this order by separate statements, because the order in which
        // va_arg calls run must be fixed. The call that sets up the background session further
        // down passes the same list; a change to one needs the same change in the other.
        CopyText(m_identity.Device, TextArg(args));
        CopyText(m_identity.BuildName, TextArg(args));
        m_identity.ClientType = static_cast<uint32_t>(va_arg(args, int));
        CopyText(m_identity.ClientVer, TextArg(args));
        m_identity.IdealPKIType = static_cast<uint32_t>(va_arg(args, int));
        CopyText(m_identity.OEMName, TextArg(args));
        CopyText(m_identity.LoginID, TextArg(args));
        CopyText(m_identity.LoginPass, TextArg(args));
        m_identity.EncryptLv = static_cast<uint32_t>(va_arg(args, int));
        SetIdentityOnClient();
    } else if (strcmp(lpszName, "SessionName") == 0) {
        CopyText(m_szName, TextArg(args));
    } else if (strcmp(lpszName, "OpenJobName") == 0) {
        m_openJobName = TextArg(args);
    } else if (strcmp(lpszName, "YYS") == 0) {
        CopyText(m_szYYS, TextArg(args));
    } else if (strcmp(lpszName, "ClassName") == 0) {
        m_className = TextArg(args);
    } else if (strcmp(lpszName, "ClusterID") == 0) {
        CopyText(m_szPendingCluster, TextArg(args));
        CORE_LOG(XLOG_INFO, "切换主站到(%s)[OpenPending=%d]", m_szPendingCluster, m_bOpenPending ? 1 : 0);
        // The background session has to search in the same cluster. The lock is left around the
        // call, since the other session's SetOpt takes its own lock, and the name is copied first.
        if (m_bUseBGBalance && !m_bBackground) {
            const std::string pending = m_szPendingCluster;
            hold.unlock();
            kiv::mobile::ISession* pBackground = m_pManager ? m_pManager->FindSession(BackgroundName().c_str()) : nullptr;
            if (pBackground) {
                pBackground->AddRef();
                pBackground->SetOpt("ClusterID", pending.c_str());
                pBackground->Release();
            }
            hold.lock();
        }
        // With an open out the cluster is only remembered: m_szCluster stays what that open was
        // sent for, and ConnCpl calls back here after the answer. Otherwise the change takes
        // effect at once.
        if (!m_bOpenPending) {
            CORE_LOG(XLOG_INFO, "切换主站到2(%s)[OpenPending=%d]", m_szPendingCluster, 0);
            CopyText(m_szCluster, m_szPendingCluster);
            m_options["ClusterID"] = m_szCluster;
            const unsigned nCluster = static_cast<unsigned>(atol(m_szCluster));
            kiv::rudiv::IClient* pClient = m_pClient;
            hold.unlock();
            if (pClient)
                pClient->Set("ClusterID", nCluster);
            hold.lock();
            // A background session just takes over the cluster and waits to be started by the main
            // session's ConnectIn; the main one reconnects.
            bReLink = !m_bBackground;
        }
    } else if (strcmp(lpszName, "Separator") == 0) {
        m_cSeparator = static_cast<char>(va_arg(args, int));
    } else if (strcmp(lpszName, "TimingReConn") == 0) {
        m_bTimingReConn = va_arg(args, int) != 0;
    } else if (strcmp(lpszName, "TimingTime") == 0) {
        m_nTimingTime = va_arg(args, int);
    } else if (strcmp(lpszName, "UseBalance") == 0) {
        // Either value drops a host set earlier, hands the choice of host back to the session and
        // reconnects. Only 1 turns balancing on; with another value and host 0, the open names
        // neither.
        m_bUseBalance = va_arg(args, int) == 1;
        m_bCustomHost = false;
        m_nHostID = 0;
        bReLink = true;
    } else if (strcmp(lpszName, "PushQueueTag") == 0) {
        m_nPushQueueTag = static_cast<uint16_t>(va_arg(args, int));
    } else if (strcmp(lpszName, "UseJobCache") == 0) {
        m_bUseJobCache = va_arg(args, int) == 1;
    } else if (strcmp(lpszName, "JobTimeOut") == 0) {
        m_nJobTimeOut = va_arg(args, int);
    } else if (strcmp(lpszName, "MaxTimeOutTimes") == 0) {
        m_nMaxTimeOutTimes = static_cast<uint16_t>(va_arg(args, int));
    } else if (strcmp(lpszName, "UseIPV6") == 0) {
        m_bUseIPV6 = va_arg(args, int) != 0;
    } else if (strcmp(lpszName, "UseBGBalance") == 0) {
        // Turning this on makes the session the main one of a pair and creates its partner, with
        // the same job class, identity, sink and cluster. Turning it off leaves the limit of 2
        // attempts in place.
        m_bUseBGBalance = va_arg(args, int) != 0;
        m_bBackground = false;
        if (m_bUseBGBalance) {
            m_nMaxReConTimes = 2;
            const tagClientIdentity id = m_identity;
            const std::string openJob = m_openJobName, className = m_className, cluster = m_szCluster;
            kiv::mobile::IMsgNotify* pNotify = m_pNotify;
            hold.unlock();
            kiv::mobile::ISession* pBackground =
                m_pManager ? m_pManager->CreateSession(BackgroundName().c_str()) : nullptr;
            if (pBackground) {
                pBackground->AddRef();
                pBackground->SetOpt("OpenJobName", openJob.c_str());
                pBackground->SetOpt("ClassName", className.c_str());
                pBackground->SetOpt("ClientInfo", id.Device, id.BuildName, static_cast<int>(id.ClientType),
                                    id.ClientVer, static_cast<int>(id.IdealPKIType), id.OEMName, id.LoginID,
                                    id.LoginPass, static_cast<int>(id.EncryptLv));
                pBackground->Init(pNotify, kiv::mobile::CO_BACKGROUND, cluster.c_str());
                pBackground->Release();
            }
            hold.lock();
        }
    } else if (strcmp(lpszName, "SetBestHost") == 0) {
        // Both numbers are copied and the lock is left before the manager is called, for the same
        // reason as in ConnCpl: the manager takes a further lock of its own.
        const uint32_t nCluster = static_cast<uint32_t>(atol(m_szCluster));
        const uint32_t nHost = m_nHostID;
        hold.unlock();
        if (m_pManager)
            m_pManager->SetBestHost(nCluster, nHost);
        hold.lock();
    } else {
        // A key not listed above is kept as text, so its argument must be a string. GetOpt returns
        // it under the same key.
        m_options[lpszName] = TextArg(args);
    }
    va_end(args);
    hold.unlock();
    // Run last, with the new values stored and the lock left. ConnectIn treats E_ReLink as a
    // request and not as the session's own retry, so after an earlier open it is not slowed by
    // past failures.
    if (bReLink)
        RunEvent(E_ReLink, nullptr);
    return 0;
}

// Expects a buffer and its size after the key, whatever the key. The size passes through 16 bits,
// so 65536 becomes 0 and nothing is written. The result is 0 in every case, so it does not tell
// whether the key was found.
int CKIVSession::GetOpt(const char* lpszKey, ...)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    va_list args;
    va_start(args, lpszKey);
    char* lpszOut = va_arg(args, char*);
    const int nSize = static_cast<uint16_t>(va_arg(args, int));
    va_end(args);
    if (!lpszOut || nSize <= 0)
        return 0;
    const size_t nRoom = static_cast<size_t>(nSize);
    Lock hold(m_lock);
    if (strcmp(lpszName, "ConnOption") == 0) {
        snprintf(lpszOut, nRoom, "%d", m_nConnOption);
    } else if (strcmp(lpszName, "HostID") == 0) {
        snprintf(lpszOut, nRoom, "%s", m_szHostID);
    } else if (strcmp(lpszName, "LazyTimeOut") == 0) {
        snprintf(lpszOut, nRoom, "%d", m_nLazyTimeOut);
    } else if (strcmp(lpszName, "MaxReConTimes") == 0) {
        snprintf(lpszOut, nRoom, "%d", m_nMaxReConTimes);
    } else if (strcmp(lpszName, "ServerNow") == 0) {
        const int64_t tNow = Now();
        const int64_t tServer = tNow + m_nServerOffset;
        // An offset of 10 at local time 990 gives 1000. With no offset the local time comes back.
        snprintf(lpszOut, nRoom, "%d", static_cast<int32_t>(tServer == 0 ? tNow : tServer));
    } else if (strcmp(lpszName, "ClusterID") == 0) {
        snprintf(lpszOut, nRoom, "%s", m_szCluster);
    } else {
        // An unknown key leaves the buffer as it was, so callers should clear it beforehand, as
        // ConnCpl does with szMainHost.
        auto found = m_options.find(lpszName);
        if (found != m_options.end())
            snprintf(lpszOut, nRoom, "%s", found->second.c_str());
    }
    return 0;
}

// Makes a job on the session's client and adds the session's settings. The caller gets a reference
// and must release it after Execute, as SendOpen and ArmRetryTimer do. Null means that there is no
// engine or that it made no job.
IJob* CKIVSession::CreateJob(const char* lpszClassName, uint64_t nJobData, uint32_t nType)
{
    const char* lpszClass = lpszClassName ? lpszClassName : "";
    CORE_LOG(XLOG_INFO, "CKIVSession CreateJob Session=%p,Client=%p,ClassName=%s,JobData=%d,Type=%d",
             static_cast<void*>(this), static_cast<void*>(m_pClient), lpszClass, static_cast<int>(nJobData), nType);
    if (!m_pEngine)
        return nullptr;
    IJob* pJob = m_pEngine->CreateJob(m_pClient, lpszClass, nType, 0, nJobData, nullptr);
    if (!pJob)
        return nullptr;
    pJob->Set("JobType", nType);
    int32_t nJobTimeOut = -1;
    bool bUseBalance = false;
    uint32_t nHostID = 0;
    {
        // Copied together under the lock, so that the balancing flag and the host belong to the
        // same moment. The slower calls below run without it.
        Lock hold(m_lock);
        nJobTimeOut = m_nJobTimeOut;
        bUseBalance = m_bUseBalance;
        nHostID = m_nHostID;
    }
    // Ordinary jobs only get the session's timeout, where -1 leaves the job's own. What follows
    // concerns opening a link.
    if (!IsOpenClass(lpszClass)) {
        if (nJobTimeOut != -1)
            pJob->Set("JobTimeOut", nJobTimeOut);
        return pJob;
    }
    kiv::mobile::ILocalCfg* pSysCfg = m_pAppCore ? m_pAppCore->GetSystemCfg() : nullptr;
    const bool bForceIpv4 = pSysCfg && pSysCfg->GetItemAttributeEx("Public", "ForceIPV4", 0, -1, false) == 1;
    if (!bForceIpv4 && isIpv6NetWork()) {
        char szProbe[64] = {};
        if (pSysCfg)
            pSysCfg->GetItemAttributeEx("Public", "IPV6ProbeHost", kDefaultProbeHost, szProbe, sizeof szProbe, -1,
                                        false);
        else
            CopyText(szProbe, kDefaultProbeHost);
        if (char* lpszAddress = getIPV6(szProbe)) {
            // An address equal to the probe means that nothing was translated, so the open stays
            // with IPv4. If it differs, the IPv6 flag is set, and the prefix is added when there
            // is a text to take it from.
            if (strcmp(lpszAddress, szProbe) != 0) {
                pJob->Set("UseIPV6", 1);
                CORE_LOG(XLOG_NOTICE, "设置IPV6标记");
                if (lpszAddress[0]) {
                    const std::string prefix = Ipv6PrefixOf(lpszAddress);
                    pJob->Set("IPV4ToIPV6", prefix.c_str());
                }
            }
            // The text is on the C heap and belongs to this call, so the prefix has to be read
            // from it before this point.
            free(lpszAddress);
        }
    }
    const int32_t nNetType = m_pAppCore ? static_cast<int32_t>(m_pAppCore->GetNetworkType()) : 0;
    // Only a balanced open with no host chosen carries the network type, and only for types 3 to
    // 5: type 4 sends "4", type 1 sends nothing.
    if (bUseBalance && nNetType >= 3 && nNetType <= 5 && nHostID == 0) {
        CORE_LOG(XLOG_INFO, "设置运营商为(%d)", nNetType);
        char szYYS[16] = {};
        snprintf(szYYS, sizeof szYYS, "%d", nNetType);
        pJob->Set("YYS", szYYS);
    }
    return pJob;
}

// Unlike CreateJob, this puts the job on the manager's synchronous queue, which is why a manager
// is required too. None of the session's timeout, IPv6 or network settings are added.
IJob* CKIVSession::CreateJobSync(const char* lpszClassName, uint64_t nJobData, uint32_t nType)
{
    if (!m_pEngine || !m_pManager)
        return nullptr;
    IJob* pJob = m_pEngine->CreateJob(m_pClient, lpszClassName, nType, 0, nJobData,
                                      static_cast<kiv::rudiv::IJobQueue*>(m_pManager->GetSyncQueue()));
    if (pJob)
        pJob->Set("JobType", nType);
    return pJob;
}

// Sends a request, defers it or turns it away, depending on the session's state. Hooks see it
// first and may take it over. After that a job is run through E_Execute, kept until login, or
// refused, and a dormant session is woken on the way.
int CKIVSession::Execute(IJob* pJob)
{
    if (!pJob)
        return SetReturn(1);
    const char* lpszClass = "";
    int nType = 0;
    const char* lpszTQL = "";
    pJob->Get("ObjClsName", &lpszClass);
    pJob->Get("JobType", &nType);
    if (!lpszClass)
        lpszClass = "";
    if (strcmp(lpszClass, "CTAJob_InetTQL") == 0) {
        pJob->Get("Name", &lpszTQL);
        if (!lpszTQL)
            lpszTQL = "";
    }
    const uint32_t nStateNow = GetCurState();
    void* pClient = m_pClient;
    void* pJobPtr = pJob;
    CORE_LOG(XLOG_INFO, "Execute Client=%p,Job=%p; Type=%d,ClsName=%s,State=%d,TQLName=%s", pClient, pJobPtr, nType,
             lpszClass, nStateNow, lpszTQL);
    kiv::mobile::tagEventInfo event{E_Execute, this, pJob};
    // Walks a copy, as hooks may come and go while one of them is being called; HookCall checks
    // again that the hook is still registered. The first hook to return 1 takes the job, and later
    // hooks do not see it.
    for (IEventHook* pHook : CopyHooks()) {
        // Declared outside the inner block because it is logged after the call. The block ends the
        // HookCall before the event below runs, so a thread waiting to remove this hook is not
        // held up by a reconnect.
        tagHookName name(nullptr);
        {
            const HookCall call(*this, pHook);
            if (!call)
                continue;
            name = tagHookName(pHook);
            if (pHook->OnSendBefore(this, &event) != 1)
                continue;
        }
        CORE_LOG(XLOG_NOTICE, "OnSendBefore Ret Stop Point=%p,HookName=%s", static_cast<void*>(pHook), name.szName);
        // The hook has the job now, but a dormant session still has to wake up, or there would be
        // no link for it.
        if (GetCurState() == SS_Dormant) {
            CORE_LOG(XLOG_INFO, "Execute Active Client=%p,Job=%p; Type=%d,ClsName=%s,State=%d", pClient, pJobPtr,
                     nType, lpszClass, SS_Dormant);
            return SetReturn(RunEvent(E_Active, nullptr));
        }
        return 0;
    }
    Lock hold(m_lock);
    // Read again, because the hooks ran without the lock and the state may have changed since the
    // first log line.
    const uint32_t nState = GetCurState();
    // Until the first login only jobs of type 2 pass, the type SendOpen gives its own open. After
    // one login the limit is gone for good, as far as m_bEverLogin stays set.
    if (!m_bLogin && !m_bEverLogin && nType != 2) {
        CORE_LOG(XLOG_INFO, "Execute SetReturn(State_Logining) Client=%p,Job=%p; Type=%d,ClsName=%s,State=%d",
                 pClient, pJobPtr, nType, lpszClass, nState);
        return SetReturn(State_Logining);
    }
    // The connect is started, but the job is neither sent nor kept. The caller learns this from
    // State_NotInit and has to send it again.
    if (nState == SS_Idle) {
        CORE_LOG(XLOG_INFO, "Execute Connect Client=%p,Job=%p; Type=%d,ClsName=%s,State=%d", pClient, pJobPtr, nType,
                 lpszClass, nState);
        hold.unlock();
        Connect();
        return SetReturn(State_NotInit);
    }
    // Not sent while dormant, while a session that was logged in before is reconnecting, or while
    // connected but not logged in, unless the type is 2. For example, a job of type 3 in
    // SS_Connected waits, and one of type 2 goes out.
    const bool bSend = nState != SS_Dormant && !(nState == SS_Connect && !m_bConnected && m_bEverLogin) &&
                       !(nState == SS_Connected && nType != 2);
    if (bSend) {
        CORE_LOG(XLOG_INFO, "Execute Send Client=%p,Job=%p; Type=%d,ClsName=%s,State=%d", pClient, pJobPtr, nType,
                 lpszClass, nState);
        hold.unlock();
        return SetReturn(RunEvent(E_Execute, pJob));
    }
    const bool bCache = m_bUseJobCache;
    hold.unlock();
    if (!bCache) {
        RefuseJob(pJob);
        CORE_LOG(XLOG_INFO, "Execute PushEven Client=%p,Job=%p; Type=%d,ClsName=%s,State=%d", pClient, pJobPtr, nType,
                 lpszClass, nState);
    } else {
        // The deferred entry holds a bare pointer as a number, so it needs a reference of its own;
        // the caller may release the job as soon as this returns. If the entry is not accepted,
        // the reference is given back.
        pJob->Set("AddRef");
        const int32_t nRet = AddPreRunES(E_PreExecute, SS_Login, reinterpret_cast<uint64_t>(pJob));
        CORE_LOG(XLOG_INFO, "Execute AddPreRunES Client=%p,Job=%p; Type=%d,ClsName=%s,State=%d", pClient, pJobPtr,
                 nType, lpszClass, nState);
        if (nRet != kOk) {
            pJob->Release(); // not deferred after all
            return SetReturn(nRet);
        }
    }
    // Of the states that reach this point only SS_Dormant passes the test. The request wakes the
    // session, and a cached job waits for the login that follows.
    if (nState != SS_Connected && nState != SS_Connect) {
        CORE_LOG(XLOG_INFO, "[Connect]业务触发重连 Client=%p", pClient);
        Connect();
        return 0;
    }
    CORE_LOG(XLOG_INFO, "Execute SS_Connect Client=%p,Job=%p; Type=%d,ClsName=%s,State=%d", pClient, pJobPtr, nType,
             lpszClass, nState);
    return 0;
}

// Maps a finished job's class to the event it stands for. A class not named here, or a null one,
// is an ordinary answer, E_RecvJob. A push is E_KickOut only with "PushType" 102; without a job
// the type stays 0 and it is a plain E_Push.
uint32_t CKIVSession::GetEventType(const char* lpszClassName, IJob* pJob)
{
    const char* lpszClass = lpszClassName ? lpszClassName : "";
    if (strcmp(lpszClass, "CTAJob_Time") == 0)
        return E_Timer;
    if (IsOpenClass(lpszClass))
        return E_OpenCpl;
    if (strcmp(lpszClass, "CTAJob_Closed") == 0)
        return E_DisCon;
    if (strcmp(lpszClass, "CTAJob_CloseEx") == 0 || strcmp(lpszClass, "CTAJob_Close") == 0)
        return E_CloseCpl;
    if (strcmp(lpszClass, "CTAJob_PushingX7ByRoute") == 0 || strcmp(lpszClass, "CTAJob_PushingX7ByRoam") == 0 ||
        strcmp(lpszClass, "CTAJob_PushingX7ByChain") == 0) {
        int nPushType = 0;
        if (pJob)
            pJob->Get("PushType", &nPushType);
        return nPushType == 102 ? E_KickOut : E_Push;
    }
    return E_RecvJob;
}

// Entry point for finished jobs. Timers go to OnTime and never reach RunEvent with their own type.
// The loss of a link we closed and an open refused because of it are filtered out here; the rest
// goes on as an event.
void CKIVSession::JobQueueNotify(IJob* pJob)
{
    if (!pJob)
        return;
    const char* lpszClass = "";
    pJob->Get("ObjClsName", &lpszClass);
    const uint32_t nEvent = GetEventType(lpszClass, pJob);
    if (nEvent == E_KickOut || nEvent == E_Push)
        pJob->Set("JobType", 5u);
    if (nEvent == E_Timer) {
        OnTime(pJob);
        return;
    }
    CORE_LOG(XLOG_INFO, "Event Client=%p;Event=%d;Satte=%d,ObjClsName=%s", static_cast<void*>(m_pClient), nEvent,
             GetState(), lpszClass ? lpszClass : "");
    if (nEvent == E_DisCon) {
        {
            Lock hold(m_lock);
            CORE_LOG(XLOG_INFO, "[Connect]网络断开(SessionName=%s,Cluster=%s,HostID=%d);", m_szName, m_szCluster,
                     m_nHostID);
        }
        if (TakeOwnLinkLoss()) {
            RunHeldReopen();
            return;
        }
    }
    // Called for each open answer, including good ones: on success it also clears m_bClosePending,
    // without which a later, real loss would be taken for our own close.
    if (nEvent == E_OpenCpl && DropOpenRefusedWhileClosing(pJob)) {
        RunHeldReopen();
        return;
    }
    RunEvent(nEvent, pJob);
}

// A request may wake the session while the close of its previous link is still under way. The open it sends and
// the old link's loss then come back in either order, each on an engine thread, and the session may still be
// leaving the dormant state. Neither belongs to a failed attempt: the engine refuses the open only because the old
// link still stands, and the loss is the old link's. Counted, they could use up the attempts and leave the session
// dormant with the request's wake lost. So the refusal is dropped, and the open goes out again once both are in.

// The link loss our own close brings: taken here (true) while the open sent before it is still to be answered,
// since that answer decides, or to send the open again where that open was refused already. Any other loss goes
// through the state table.
bool CKIVSession::TakeOwnLinkLoss()
{
    // The flag is used up by the first loss that comes in, so a second loss is treated as a real
    // one.
    Lock hold(m_lock);
    const bool bOwnClose = m_bClosePending;
    m_bClosePending = false;
    if (!bOwnClose)
        return false;
    if (m_bOpenPending && m_bOpenBeforeLoss)
        return true;
    if (!m_bReopenAfterLoss)
        return false;
    // The open was refused before this loss arrived. Both are in now, so the note turns from
    // waiting for the loss into ready to send, which RunHeldReopen picks up.
    m_bReopenAfterLoss = false;
    m_bReopenHeld = true;
    return true;
}

// True only for an open sent during our own close and refused with exactly this error; the answer
// then goes no further, so ConnCpl counts no failure. Other failures return false and are handled
// as usual.
bool CKIVSession::DropOpenRefusedWhileClosing(IJob* pJob)
{
    constexpr int kAppError = 7;
    constexpr int kRefusedLinkStands = 10004;
    int nErrType = 0;
    int nErrCode = 0;
    pJob->Get("ErrType", &nErrType);
    pJob->Get("ErrCode", &nErrCode);
    Lock hold(m_lock);
    if (nErrType == 0) {
        m_bClosePending = false; // a new link stands, so the old one is gone
        return false;
    }
    if (!m_bOpenPending || !m_bOpenBeforeLoss || nErrType != kAppError || nErrCode != kRefusedLinkStands)
        return false;
    m_bOpenPending = false;
    m_bOpenBeforeLoss = false;
    // Takes back the attempt ConnectIn counted for this open. The test keeps the count from going
    // below 0.
    if (m_nReConnect > 0)
        m_nReConnect--;
    // The loss may come before or after the refusal. If it is still to come, TakeOwnLinkLoss
    // finishes the job; if it is already in, the open can go out at once.
    if (m_bClosePending)
        m_bReopenAfterLoss = true;
    else
        m_bReopenHeld = true;
    CORE_LOG(XLOG_INFO, "[Connect]Open refused while the previous link closes; opening again once it is gone Client=%p",
             static_cast<void*>(m_pClient));
    return true;
}

// Sends the held open again where the session is connecting; otherwise whichever event brings it there does (the
// connect step that woke it may still run on another thread).
void CKIVSession::RunHeldReopen()
{
    {
        Lock hold(m_lock);
        // Test and reset happen under one lock, so of two threads arriving here only one sends the
        // open. In another state the flag stays set.
        if (!m_bReopenHeld || GetCurState() != SS_Connect)
            return;
        m_bReopenHeld = false;
    }
    RunEvent(E_ReConnect, nullptr);
}

// Handles the retry timer and the regular one. The regular timer checks for an idle link and for a
// timed reconnect, then starts the same job again.
void CKIVSession::OnTime(IJob* pJob)
{
    unsigned long long nData = 0;
    if (pJob)
        pJob->Get("JobData", &nData);
    if (nData == kRetryTimerData) {
        OnRetryTimer(pJob);
        return;
    }
    uint32_t nEvent = 0;
    bool bEverLogin = false;
    int32_t nInterval = 3;
    {
        Lock hold(m_lock);
        const int64_t tNow = Now();
        // A lazy session drops its link when idle and does not reconnect by the clock, so timed
        // reconnecting is turned off on each tick. With the limit at 60, the link is dropped after
        // 61 idle seconds, not at 60.
        if (m_nConnOption & kiv::mobile::CO_LAZYCON) {
            CORE_LOG(XLOG_INFO, "CKIVSession OnTime CO_LAZYCON Session=%p,Client=%p,Job=%p", static_cast<void*>(this),
                     static_cast<void*>(m_pClient), static_cast<void*>(pJob));
            m_bTimingReConn = false;
            if (tNow - m_tLastActivity > m_nLazyTimeOut && m_bConnected)
                nEvent = E_TimeOut;
        }
        // Cannot replace the event chosen above: that one needs a link and this one needs none.
        if (m_bTimingReConn && tNow - m_tLastFailure > m_nTimingTime && !m_bConnected)
            nEvent = E_Connect;
        bEverLogin = m_bEverLogin;
        nInterval = m_nTimerInterval;
    }
    if (nEvent)
        RunEvent(nEvent, pJob);
    // The job runs again only once the session has logged in at some time; before that, the timer
    // ends here.
    if (bEverLogin && pJob) {
        pJob->Set("Time", nInterval);
        pJob->Execute();
    }
}

// Brings an event to the owner: hooks may take it, timeouts are counted, then it is queued and the
// sink is called. A background session's events end here.
void CKIVSession::PushEvent(kiv::mobile::tagEventInfo& event, bool)
{
    if (m_bBackground)
        return;
    if (event.nEventType == E_RecvJob || event.nEventType == 19 || event.nEventType == E_DisCon ||
        event.nEventType == E_Push) {
        // Works from the back of the copy, so the hook added last sees the event first, the
        // reverse of Execute. A hook returning 1 keeps the event from the queue and also from the
        // timeout count.
        for (auto it = CopyHooks(); !it.empty(); it.pop_back()) {
            IEventHook* pHook = it.back();
            const HookCall call(*this, pHook);
            if (!call)
                continue;
            const tagHookName name(pHook);
            if (pHook->OnRecvAfter(this, &event) != 1)
                continue;
            CORE_LOG(XLOG_NOTICE, "OnRecvAfter Ret Stop Point=%d,HookName=%s",
                     static_cast<int>(reinterpret_cast<uintptr_t>(pHook)), name.szName);
            return;
        }
    }
    int nErrType = 0, nErrCode = 0;
    if (event.pJob) {
        event.pJob->Get("ErrType", &nErrType);
        event.pJob->Get("ErrCode", &nErrCode);
    }
    bool bTimeOut = false;
    uint16_t nTag = 0;
    {
        Lock hold(m_lock);
        // Counts timeouts in a row; another result sets the count back to 0. With a maximum of 3,
        // the third timeout in a row raises E_TimeOut, and so does each further one until the
        // count is reset. The event itself is still delivered.
        if (nErrType == 7 && nErrCode == 10001) {
            m_nTimeOutCount++;
            bTimeOut = m_nTimeOutCount >= m_nMaxTimeOutTimes;
        } else {
            m_nTimeOutCount = 0;
        }
        nTag = m_nPushQueueTag;
    }
    if (bTimeOut)
        RunEvent(E_TimeOut, event.pJob);
    // Tag 0 uses the manager's common queue, another tag the session's own. An event there holds a
    // reference to its job, which PopEvent does not release, so it passes to whoever takes the
    // event out.
    if (nTag == 0) {
        if (m_pManager)
            m_pManager->PushEvent(event);
    } else {
        Lock hold(m_lock);
        if (event.pJob)
            event.pJob->Set("AddRef");
        m_events.push_back(event);
    }
    CallNotify();
}

// The sink belongs to the owner, who deletes it once the session has ended (the bridge does so right after Exit).
// Rather than share its ownership, which every owner would have to take part in, the session counts the calls
// under way and the detach waits for them: a sink returns at once and waits for no thread, so the wait is short
// and closes no circle.
void CKIVSession::CallNotify()
{
    const std::thread::id self = std::this_thread::get_id();
    kiv::mobile::IMsgNotify* pNotify = nullptr;
    {
        Lock hold(m_lock);
        pNotify = m_pNotify;
        if (!pNotify)
            return;
        // Noted under the same lock that read the pointer. DetachNotify therefore either clears
        // the pointer first, and no call is made, or finds the call listed and waits for it.
        m_notifyCalls.push_back(self);
    }
    struct Ended {
        CKIVSession& session;
        std::thread::id thread;
        ~Ended()
        {
            Lock hold(session.m_lock);
            // Removes one entry only: if a sink's call leads to another on the same thread, each
            // has its own entry.
            session.m_notifyCalls.erase(
                std::find(session.m_notifyCalls.begin(), session.m_notifyCalls.end(), thread));
            session.m_callDone.notify_all();
        }
    } ended{*this, self};
    pNotify->Notify();
}

// Clearing the pointer first stops new calls, so the wait can end. Calls on this thread are left
// out, or a sink that detaches from within its own call would wait for itself. Do not call this
// with m_lock already held: the wait gives back a single level of it, and a call on another thread
// needs the lock to end.
void CKIVSession::DetachNotify()
{
    Lock hold(m_lock);
    m_pNotify = nullptr;
    const std::thread::id self = std::this_thread::get_id();
    m_callDone.wait(hold, [&] {
        return std::all_of(m_notifyCalls.begin(), m_notifyCalls.end(),
                           [&](const std::thread::id& thread) { return thread == self; });
    });
}

// Hands out events in the order they came. Once the session is closed it returns false even if
// events are left.
bool CKIVSession::PopEvent(kiv::mobile::tagEventInfo& event)
{
    Lock hold(m_lock);
    if (m_bClosed || m_events.empty())
        return false;
    event = m_events.front();
    m_events.pop_front();
    return true;
}

void CKIVSession::AddSessionEventHook(IEventHook* pHook)
{
    Lock hold(m_lock);
    // A hook is listed once however often it is added, so it is called once per event and a single
    // removal is enough.
    for (IEventHook* p : m_hooks)
        if (p == pHook)
            return;
    m_hooks.push_back(pHook);
}

void CKIVSession::RemoveSessionEventHook(IEventHook* pHook)
{
    Lock hold(m_lock);
    // Taken off the list before the wait, so HookCall lets no new call in while the old ones
    // finish.
    for (auto it = m_hooks.begin(); it != m_hooks.end(); ++it)
        if (*it == pHook) {
            m_hooks.erase(it);
            break;
        }
    // The hook's owner may go as soon as this returns: a call into it under way on another thread ends first. A
    // call on this thread is the caller's own (a hook removing itself) and is not waited for.
    const std::thread::id self = std::this_thread::get_id();
    m_callDone.wait(hold, [&] {
        return std::none_of(m_hookCalls.begin(), m_hookCalls.end(),
                            [&](const auto& call) { return call.first == pHook && call.second != self; });
    });
}

// Marks a call into a hook as under way for as long as this object lives. The look in the list and
// the entry in m_hookCalls happen under one lock, so a removal comes either before both, and the
// hook is not entered, or after both, and it waits.
CKIVSession::HookCall::HookCall(CKIVSession& session, IEventHook* pHook) : m_session(session), m_pHook(pHook)
{
    if (!pHook)
        return;
    Lock hold(session.m_lock);
    // Removed since the list was copied: its owner may be gone.
    if (std::find(session.m_hooks.begin(), session.m_hooks.end(), pHook) == session.m_hooks.end())
        return;
    session.m_hookCalls.emplace_back(pHook, std::this_thread::get_id());
    m_bEntered = true;
}

// Must run on the thread that made the object, since the entry is found by hook and thread. It
// takes out one of several equal entries, so nested calls stay counted, and wakes the waiting
// removals.
CKIVSession::HookCall::~HookCall()
{
    if (!m_bEntered)
        return;
    Lock hold(m_session.m_lock);
    const auto call = std::find(m_session.m_hookCalls.begin(), m_session.m_hookCalls.end(),
                                std::make_pair(m_pHook, std::this_thread::get_id()));
    if (call != m_session.m_hookCalls.end())
        m_session.m_hookCalls.erase(call);
    m_session.m_callDone.notify_all();
}

// No hook is entered after this, as HookCall finds the list empty, but calls already under way are
// not waited for. RemoveSessionEventHook is the one that waits.
void CKIVSession::RemoveAllEventHook()
{
    Lock hold(m_lock);
    m_hooks.clear();
}

TClibStr CKIVSession::GetEthernetIp()
{
    // Read under the lock because ConnCpl empties and refills the field on each new connection;
    // without it a half-written address could be returned.
    Lock hold(m_lock);
    return TClibStr(m_szEthernetIp);
}

TClibStr CKIVSession::GetInternetIp()
{
    Lock hold(m_lock);
    return TClibStr(m_szInternetIp);
}
