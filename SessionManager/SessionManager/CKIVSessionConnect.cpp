// How a session opens its link: one open attempt, the open's completion, retries, giving up, and the background
// session that searches for a better host while the main one uses the remembered best host.
#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/SessionManager/CKIVSSManager.h"
#include "SessionManager/SessionManager/CKIVSession.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using kiv::rudiv::IJob;

// The host as decimal text of at most 7 characters, as the "HostID" option keeps it.
void CKIVSession::StoreHostText(uint32_t nHost)
{
    // Zeroed in full, because the copy below takes a fixed 7 bytes whatever the number's length:
    // host 42 is stored as "42" followed by zeros, with no leftovers of a longer earlier host.
    char szText[16] = {};
    snprintf(szText, sizeof szText, "%u", nHost);
    memcpy(m_szHostID, szText, sizeof m_szHostID - 1);
    m_szHostID[sizeof m_szHostID - 1] = 0;
}

// nLength goes in as the room for text, 127, and is read again afterwards as its length. It is
// clamped before it serves as an index, so the terminator lands at 127 at the latest, inside the
// field.
void CKIVSession::ReadClientText(const char* lpszKey, char (&field)[128])
{
    unsigned nLength = sizeof field - 1;
    m_pClient->Get(lpszKey, field, &nLength);
    field[nLength < sizeof field ? nLength : sizeof field - 1] = 0;
}

// Decides whether an open goes out now, waits for the retry timer, or is given up. It sets 0 when
// an open was sent, is held or is already out, and 1 when the attempts or the connect window are
// used up. Both flags below are cleared even when nothing is sent.
int32_t CKIVSession::ConnectIn(uint32_t nEvent, uint32_t nState, IJob* pJob)
{
    Trace("ConnectIn", nEvent, nState, pJob);
    const int32_t nNetType = m_pAppCore ? static_cast<int32_t>(m_pAppCore->GetNetworkType()) : 0;
    Lock hold(m_lock);
    m_bConnected = false;
    m_bLogin = false;
    // One open at a time on the client: while one is out (its link may end before it does), its answer decides.
    if (m_bOpenPending) {
        CORE_LOG(XLOG_INFO, "[Connect]ConnectIn: an open is out, its answer decides Client=%p",
                 static_cast<void*>(m_pClient));
        return SetReturn(0);
    }
    // A link lost or an open failed: the session tries again on its own, at the pace of its failures. A request
    // of its owner (connect, wake, a new host or cluster) starts afresh at once, except the first open of a new
    // session: its owner may have made it because the one before gave up, and the pace reached then goes on.
    const bool bOwnRetry = nEvent == E_ReConnect || nEvent == E_DisCon;
    const bool bPaced = bOwnRetry || !m_bOpenSent;
    if (!bOwnRetry) {
        if (m_bOpenSent)
            SetPace(tagOpenPace{});
        m_bOpenHeld = false;
    } else if (m_bOpenHeld) {
        // The attempt was counted when the open was put on hold, so the held open goes out without
        // passing the limits below a second time. An earlier retry event changes nothing.
        if (Now() < m_tOpenDue)
            return SetReturn(0); // the retry timer sends it
        m_bOpenHeld = false;
        return SendOpen(hold);
    }
    // Sessions without a background search, with a host set by the owner, or that are the
    // background session themselves go by a plain count. With a maximum of 2, two calls get
    // through and the third resets the count to 0 and gives up.
    if (!m_bUseBGBalance || m_bCustomHost || m_bBackground) {
        if (m_nReConnect >= m_nMaxReConTimes) {
            m_nReConnect = 0;
            hold.unlock();
            return SetReturn(1);
        }
        m_nReConnect++;
    } else {
        CORE_LOG(XLOG_INFO, "BestHost 进入后台链接查找主站路径");
        kiv::mobile::ISession* pSession = m_pManager ? m_pManager->FindSession(BackgroundName().c_str()) : nullptr;
        CORE_VERIFY(pSession != NULL);
        if (pSession)
            pSession->AddRef();
        // The background session's reference is dropped on every way out.
        struct Drop {
            kiv::mobile::ISession* p;
            ~Drop()
            {
                if (p)
                    p->Release();
            }
        } drop{pSession};
        // The count ends the attempts only after a first login. Before that the next block sets it
        // back to 0 on each pass, and the time window below is what ends them.
        if (m_nReConnect >= m_nMaxReConTimes && m_bEverLogin) {
            m_nReConnect = 0;
            m_tConnectStart = 0;
            hold.unlock();
            return SetReturn(1);
        }
        if (m_nReConnect != 0 && !m_bEverLogin) {
            m_nReConnect = 0;
            CORE_LOG(XLOG_INFO, "Session=%p 登陆过程,一直重试,直到重试超时", static_cast<void*>(this));
        }
        const int64_t tNow = Now();
        // m_tConnectStart is set by the first open of a run and is 0 when no run is under way, so
        // the window covers the whole run and not a single attempt. When it has passed, the main
        // session stops, and the background one is started if there is a network.
        if (m_tConnectStart != 0 && tNow - m_tConnectStart > m_nConnectWindow) {
            m_tConnectStart = 0;
            m_nReConnect = 0;
            hold.unlock();
            CORE_LOG(XLOG_INFO, "[BestHost] 超过网络链接重试时间,停止重试");
            if (nNetType != 0 && pSession)
                pSession->Connect();
            return SetReturn(1);
        }
        const uint32_t nCluster = static_cast<uint32_t>(atol(m_szCluster));
        const int32_t r =
            m_pManager ? m_pManager->GetBestHost(nCluster, m_nHostID, m_nReConnect == m_nMaxReConTimes) : 0;
        m_bUseBalance = false;
        bool bSearch = false;
        // Results 2, 3 and 4 ask for a background search, which makes sense only with a network.
        // Result 0 turns to balancing and clears the host, since SendOpen lets a host that is not
        // 0 override balancing.
        if (r == 2 || r == 3 || r == 4) {
            bSearch = nNetType != 0;
        } else if (r == 0) {
            m_bUseBalance = true;
            m_nHostID = 0;
        }
        // After a login the first retry comes here with count 0 and may use the best host. If that
        // open fails, the next one comes with count 1 and goes to balancing instead.
        if (nNetType != 0 && m_nReConnect != 0) {
            CORE_LOG(XLOG_INFO, "[BestHost] 有网络且重连超过%d次,启动均衡", m_nMaxReConTimes);
            m_bUseBalance = true;
            m_nHostID = 0;
        }
        if (!m_bLastConnectOk && !m_bEverLogin) {
            CORE_LOG(XLOG_INFO, "[BestHost] 登陆过程,如果上次触发链接失败,后续则恒均衡");
            m_bUseBalance = true;
            m_nHostID = 0;
        }
        // Tested after all the steps that may turn balancing on: the background search is of use
        // only while this session goes to a particular host.
        if (bSearch && !m_bUseBalance && pSession)
            pSession->Connect();
        m_nReConnect++;
    }
    if (bPaced) {
        const int64_t tNow = Now();
        // The pause runs from the last open, not from its failure. With 4 failures and the last
        // open at 100, the next is due at 104; a call at 101 holds it for 3 seconds.
        const tagOpenPace pace = GetPace();
        const int64_t tDue = pace.tLastOpen + RetryPause(pace);
        if (tDue > tNow) {
            m_bOpenHeld = true;
            m_tOpenDue = tDue;
            // One retry timer at most is out. If an earlier one still runs, only m_tOpenDue
            // changes, and OnRetryTimer arms it again for what is left when it fires too soon.
            const bool bArm = !m_bRetryTimer;
            m_bRetryTimer = true;
            const uint16_t nFailed = pace.nFailed;
            hold.unlock();
            CORE_LOG(XLOG_INFO, "[Connect]ConnectIn: open again in %d s (failed opens=%d) Client=%p",
                     static_cast<int>(tDue - tNow), nFailed, static_cast<void*>(m_pClient));
            if (bArm)
                ArmRetryTimer(tDue - tNow);
            return SetReturn(0);
        }
    }
    return SendOpen(hold);
}

int64_t CKIVSession::RetryPause(const tagOpenPace& pace)
{
    // 1, 2, 4, 8, 16 s, then 30 s: the timed reconnect's interval.
    constexpr int64_t kLongestPause = 30;
    if (pace.nFailed < 2)
        return 0;
    // Failure counts 2 to 6 give 1, 2, 4, 8 and 16 seconds; from 7 on the shift gives 32, cut to
    // 30. The cap on the exponent keeps the shift in range however high the count goes.
    return std::min<int64_t>(kLongestPause, int64_t(1) << std::min(pace.nFailed - 2, 5));
}

// Keyed by the name and the cluster: a session made again for the same login has the same name.
std::string CKIVSession::PaceKey() const
{
    // Session "s1" on cluster 5 gives "s1@5". After a change of cluster the key differs, so
    // failures on the old cluster do not slow down opens on the new one.
    return std::string(m_szName) + "@" + m_szCluster;
}

// ConnectIn, SendOpen and ConnCpl call this with the session lock already held, so m_lock must let
// one thread lock it more than once. Without a manager the pace has no failures and therefore no
// pause.
tagOpenPace CKIVSession::GetPace()
{
    Lock hold(m_lock);
    return m_pManager ? m_pManager->GetOpenPace(PaceKey()) : tagOpenPace{};
}

void CKIVSession::SetPace(const tagOpenPace& pace)
{
    Lock hold(m_lock);
    if (m_pManager)
        m_pManager->SetOpenPace(PaceKey(), pace);
}

// The caller has set m_bRetryTimer already. It is taken back if no job can be made, or no later
// hold would arm a timer again. kRetryTimerData is how OnTime tells this timer from the session's
// regular one. A wait beyond 3600 seconds is cut, and OnRetryTimer arms the rest.
void CKIVSession::ArmRetryTimer(int64_t nSeconds)
{
    IJob* pTimer = CreateJob("CTAJob_Time", kRetryTimerData, SS_Connect);
    if (!pTimer) {
        Lock hold(m_lock);
        m_bRetryTimer = false;
        return;
    }
    pTimer->Set("Time", static_cast<int>(std::min<int64_t>(nSeconds, 3600)));
    pTimer->Execute();
    pTimer->Release();
}

void CKIVSession::OnRetryTimer(IJob* pJob)
{
    int nErrType = 0;
    pJob->Get("ErrType", &nErrType);
    int64_t nWait = 0;
    {
        Lock hold(m_lock);
        m_bRetryTimer = false;
        if (!m_bOpenHeld)
            return; // sent or given up meanwhile
        // A timer the engine refused (it is stopping) is not made again: nothing would run it.
        if (nErrType != 0)
            return;
        nWait = m_tOpenDue - Now();
        // Set under the same lock that found the open still held, so a ConnectIn on another thread
        // does not arm a second timer before this one is made.
        if (nWait > 0)
            m_bRetryTimer = true;
    }
    if (nWait > 0)
        ArmRetryTimer(nWait);
    else
        RunEvent(E_ReConnect, nullptr);
}

// Expects the lock held and returns with it released, so callers must not touch guarded fields
// afterwards.
int32_t CKIVSession::SendOpen(Lock& hold)
{
    // Set before the lock is left, so a ConnectIn on another thread finds the open out and sends
    // no second one. m_bOpenBeforeLoss notes whether our close of the previous link is still under
    // way, which TakeOwnLinkLoss and DropOpenRefusedWhileClosing need to judge the answers.
    m_bOpenPending = true;
    // This open stands for any that waited to be sent again.
    m_bOpenBeforeLoss = m_bClosePending;
    m_bReopenAfterLoss = false;
    m_bReopenHeld = false;
    const bool bUseBalance = m_bUseBalance;
    const uint32_t nHostID = m_nHostID;
    const bool bBG = m_bUseBGBalance;
    const std::string openJob = m_openJobName;
    hold.unlock();
    CORE_LOG(XLOG_INFO, "[Connect]ConnectIn OpenJobName=%s", openJob.c_str());
    CORE_LOG(XLOG_INFO, "[Connect]开始连接服务器(均衡参数=%d,hostID=%d)", bUseBalance ? 1 : 0, nHostID);
    IJob* pOpen = CreateJob(openJob.c_str(), 0, 2);
    if (pOpen) {
        pOpen->Set("UseBalance", bUseBalance ? 1 : 0);
        // A known host overrides balancing: the second "UseBalance" replaces the value set just
        // above.
        if (nHostID != 0) {
            pOpen->Set("HostID", nHostID);
            pOpen->Set("UseBalance", 0);
            Lock again(m_lock);
            StoreHostText(nHostID);
        }
        if (bBG && !bUseBalance) {
            CORE_LOG(XLOG_INFO, "[BestHost]设置网络超时为1s");
            pOpen->Set("BalanceTimeout", 1);
        }
        {
            // Booked before Execute, because the answer may arrive on an engine thread before
            // Execute returns. Written later, these values could overwrite what ConnCpl has just
            // reset. The start time is set only when it is 0, so that the window counts from the
            // first open of the run.
            Lock again(m_lock);
            if (m_tConnectStart == 0)
                m_tConnectStart = Now();
            tagOpenPace pace = GetPace();
            pace.tLastOpen = Now();
            SetPace(pace);
            m_bOpenSent = true;
        }
        pOpen->Execute();
        pOpen->Release();
    } else {
        Lock again(m_lock);
        m_bOpenPending = false; // nothing went out that would answer
    }
    return SetReturn(0);
}

// Takes the answer to an open. It sets 0 when connected, 2 when connected but moving on to a
// pending cluster, and 1 when the open failed. A missing job counts as success, as the error type
// then stays 0.
int32_t CKIVSession::ConnCpl(uint32_t nEvent, uint32_t nState, IJob* pJob)
{
    Trace("ConnCpl", nEvent, nState, pJob);
    int nErrType = 0;
    const char* lpszErrInfo = "";
    if (pJob) {
        pJob->Get("ErrType", &nErrType);
        pJob->Get("ErrInfo", &lpszErrInfo);
    }
    const uint32_t nCluster = static_cast<uint32_t>(atol(m_szCluster));
    if (nErrType == 0) {
        CORE_LOG(XLOG_INFO, "[Connect]连接服务器成功 Client=%p;ClusterID=%s,SessionName=%s",
                 static_cast<void*>(m_pClient), m_szCluster, m_szName);
        Lock hold(m_lock);
        m_bOpenPending = false;
        // Success wipes the failure count, so the next loss is retried without a pause.
        SetPace(tagOpenPace{});
        m_szEthernetIp[0] = 0;
        m_szInternetIp[0] = 0;
        if (m_pClient) {
            ReadClientText("EthernetIp", m_szEthernetIp);
            ReadClientText("InternetIp", m_szInternetIp);
        }
        // An open answer without "ServerNow" leaves the offset at none.
        int nServerNow = 0;
        if (pJob)
            pJob->Get("ServerNow", &nServerNow);
        const int64_t tNow = Now();
        // With the server at 1000 and the local clock at 990 the offset is 10, which
        // GetOpt("ServerNow") later adds to the local time.
        m_nServerOffset = nServerNow != 0 ? nServerNow - tNow : 0;
        m_nReConnect = 0;
        m_tConnectStart = 0;
        m_bConnected = true;
        m_bEverConnected = true;
        m_tLastActivity = tNow;
        if (m_pClient) {
            unsigned nHost = 0;
            m_pClient->Get("HostID", &nHost);
            m_nHostID = nHost;
            StoreHostText(nHost);
        }
        CORE_LOG(XLOG_INFO, "[Connect]连接服务器(Cluster=%s,SessionName=%s,HostID=%d)成功;", m_szCluster, m_szName,
                 m_nHostID);
        // The manager hears of the best host only once the session lock is left: it takes the data model's lock,
        // under which services are made that hook every session.
        const bool bTellBest = m_bUseBGBalance && m_bUseBalance && m_pManager;
        const uint32_t nBestHost = m_nHostID;
        // Cleared after bTellBest was worked out from it. From here on the session holds on to the
        // host it reached, which the next open may name directly.
        m_bUseBalance = false;
        m_bLastConnectOk = true;
        // While the open was out, SetOpt only noted the new cluster. m_bOpenPending is false now,
        // so calling SetOpt again with the same text carries the change out. It gets a copy,
        // because it writes into m_szPendingCluster itself.
        if (!m_bBackground && m_szPendingCluster[0] && strcmp(m_szPendingCluster, m_szCluster) != 0) {
            CORE_LOG(XLOG_INFO, "[Connect]链接完成后切换主站Client=%p;ClusterID=%s,ChangeClusterID=%s,SessionName=%s",
                     static_cast<void*>(m_pClient), m_szCluster, m_szPendingCluster, m_szName);
            const std::string pending = m_szPendingCluster;
            hold.unlock();
            if (bTellBest)
                m_pManager->SetBestHost(nCluster, nBestHost);
            SetOpt("ClusterID", pending.c_str());
            return SetReturn(2);
        }
        const bool bBackground = m_bBackground;
        const uint32_t nHost = m_nHostID;
        hold.unlock();
        if (bTellBest)
            m_pManager->SetBestHost(nCluster, nBestHost);
        if (bBackground) {
            if (m_pManager)
                m_pManager->SetBestHost(nCluster, nHost);
            std::string mainName = m_szName;
            // Takes off the three characters "_BG" that BackgroundName appends: "s1_BG" leads back
            // to session "s1". A shorter name becomes empty.
            mainName.erase(mainName.size() >= 3 ? mainName.size() - 3 : 0);
            kiv::mobile::ISession* pMain = m_pManager ? m_pManager->FindSession(mainName.c_str()) : nullptr;
            if (pMain) {
                pMain->AddRef();
                char szMainHost[32] = {};
                pMain->GetOpt("HostID", szMainHost, static_cast<int>(sizeof szMainHost));
                CORE_LOG(XLOG_INFO,
                         "[Connect] 后台连查找最优成功,切换前台链接(Cluster=%s,SessionName=%s,HostID=%d,"
                         "SessionName=%s,MainSessionHostID=%s);",
                         m_szCluster, m_szName, nHost, mainName.c_str(), szMainHost);
                pMain->Release();
            }
            {
                // The search is done once the host is recorded. The background session goes back
                // to balancing with no host, so that its next search is not tied to this result,
                // and then drops its link.
                Lock again(m_lock);
                m_bUseBalance = true;
                m_nHostID = 0;
            }
            RunEvent(E_DisConnect, pJob);
        }
        return SetReturn(0);
    }

    Lock hold(m_lock);
    CORE_LOG(XLOG_INFO, "[Connect]连接服务器失败 (Client=%p;重连次数=%d,HostID=%d,ClusterID=%s)",
             static_cast<void*>(m_pClient), m_nReConnect, m_nHostID, m_szCluster);
    const int64_t tNow = Now();
    m_bOpenPending = false;
    tagOpenPace pace = GetPace();
    // The count stops at its highest value; wrapping to 0 would end the pauses.
    if (pace.nFailed < UINT16_MAX)
        pace.nFailed++;
    SetPace(pace);
    m_tLastFailure = tNow;
    m_bLastConnectOk = false;
    bool bResetDefault = false;
    // After a failure the next open is balanced. A host set by the owner is kept instead when
    // m_bSetHostFailStopBalance is set, and the cluster's default connection parameter is reset
    // either way.
    if (!m_bCustomHost) {
        m_bUseBalance = true;
        m_nHostID = 0;
    } else {
        if (!m_bSetHostFailStopBalance) {
            m_bUseBalance = true;
            m_nHostID = 0;
        }
        bResetDefault = true;
    }
    bool bSwitch = false;
    std::string pending;
    if (!m_bBackground && m_szPendingCluster[0] && strcmp(m_szPendingCluster, m_szCluster) != 0) {
        CORE_LOG(XLOG_INFO, "[Connect]链接完成后切换主站Client=%p;ClusterID=%s,ChangeClusterID=%s,SessionName=%s",
                 static_cast<void*>(m_pClient), m_szCluster, m_szPendingCluster, m_szName);
        // The new cluster starts with its own count and window, so the checks below do not give up
        // because of attempts made on the old one.
        m_nReConnect = 0;
        m_tConnectStart = tNow;
        bSwitch = true;
        pending = m_szPendingCluster;
    }
    bool bGiveUp = m_bUseBGBalance && tNow - m_tConnectStart > m_nConnectWindow;
    if (m_nReConnect >= m_nMaxReConTimes) {
        bGiveUp = true;
        if (!m_bEverLogin)
            m_tConnectStart = 0;
    }
    const std::string cluster = m_szCluster;
    // The calls below leave this object or run an event, so they work on copies made under the
    // lock.
    hold.unlock();
    if (bResetDefault && m_pAppCore)
        m_pAppCore->SetDefConParam(cluster.c_str(), "", 1);
    if (bSwitch)
        SetOpt("ClusterID", pending.c_str());
    if (bGiveUp)
        NotifyConFail(pJob);
    (void)lpszErrInfo;
    return SetReturn(1);
}

// Tells the owner that the attempts are over. A background session stays silent, as its failures
// are no concern of the owner. SS_Login is the state under which Execute defers cached requests,
// and it is cleared even when there is no job to deliver.
void CKIVSession::NotifyConFail(IJob* pJob)
{
    if (m_bBackground)
        return;
    ClearPreESA(SS_Login);
    if (!pJob)
        return;
    int nJobType = 0;
    pJob->Get("JobType", &nJobType);
    CORE_LOG(XLOG_INFO, "[Connect]连接服务器失败 E_DisCon Client=%p;ClusterID=%s,SessionName=%s 重连次数=%d,dwJobType=%d",
             static_cast<void*>(m_pClient), m_szCluster, m_szName, m_nReConnect, nJobType);
    Deliver(E_DisCon, pJob);
}
