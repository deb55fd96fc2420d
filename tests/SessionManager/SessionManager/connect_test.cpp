// Connect attempts, giving up, options that change the link, job options, and background balancing on the test's
// clock.
#include "EngineRig.h"

#include <algorithm>

using namespace qhtest;
using kiv::rudiv::IJob;

namespace {

class ConnectTest : public ManagerRig {
protected:
    std::string Opt(CKIVSession* pSession, const char* lpszKey)
    {
        char szText[64] = "unset";
        pSession->GetOpt(lpszKey, szText, static_cast<int>(sizeof szText));
        return szText;
    }
    // (type, "JobType") of every queued event.
    std::vector<std::pair<int, int>> TypesAndJobTypes()
    {
        std::vector<std::pair<int, int>> events;
        while (true) {
            kiv::mobile::tagEventInfo event{};
            manager->PopEvent(event);
            if (event.nEventType == 0 && !event.pJob)
                return events;
            int nJobType = -1;
            if (event.pJob) {
                event.pJob->Get("JobType", &nJobType);
                event.pJob->Release();
            }
            events.emplace_back(event.nEventType, nJobType);
        }
    }
    CKIVSession* LoggedIn(const char* lpszName = "S")
    {
        CKIVSession* pSession = NewSession(lpszName);
        pSession->Connect();
        Serve();
        pSession->CommitLoginSuccess();
        Serve();
        PopAll();
        return pSession;
    }
};

TEST_F(ConnectTest, RefusedOpensGiveUpAfterMaxReConTimes)
{
    g_script.refuseOpens = true;
    CKIVSession* pSession = NewSession();
    pSession->Connect();
    Serve();
    EXPECT_EQ(g_script.opens, 2);
    EXPECT_EQ(TypesAndJobTypes(), (std::vector<std::pair<int, int>>{{20, 2}}));
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Dormant);

    // A login request wakes it.
    g_script.refuseOpens = false;
    IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 2);
    pSession->Execute(pJob);
    pJob->Release();
    Serve();
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Connected);
    auto events = TypesAndJobTypes();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().first, 16) << "refused while dormant";
    EXPECT_EQ(events.back().first, 18);
}

// An open's link may end before the open does (a handshake that fails closes it); that loss is the open's own
// failure, which its completion tells: no second open goes out on the same client while the first is out.
TEST_F(ConnectTest, ALinkLossWhileAnOpenIsOutSendsNoSecondOpen)
{
    for (const bool bRefused : {false, true}) {
        SCOPED_TRACE(bRefused ? "the open is refused" : "the open connects");
        g_script.refuseOpens = bRefused;
        g_script.opens = 0;
        CKIVSession* pSession = NewSession(bRefused ? "refused" : "connects");
        pSession->Connect(); // the open is out, not answered yet
        IJob* pClosed = pSession->CreateJob("CTAJob_Closed", 0, 0);
        pSession->JobQueueNotify(pClosed);
        pClosed->Release();
        EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Connect);
        Serve();
        // Refused: the open and the one retry at once, then the owner is told.
        EXPECT_EQ(g_script.opens, bRefused ? 2 : 1);
        EXPECT_EQ(pSession->GetState(), bRefused ? CKIVSession::SS_Dormant : CKIVSession::SS_Connected);
        EXPECT_EQ(TypesAndJobTypes(),
                  bRefused ? (std::vector<std::pair<int, int>>{{20, 2}}) : (std::vector<std::pair<int, int>>{{18, 2}}));
    }
}

TEST_F(ConnectTest, LinkLostBeforeAnyLinkIsTwentyWithJobTypeOne)
{
    CKIVSession* pSession = NewSession();
    IJob* pClosed = pSession->CreateJob("CTAJob_Closed", 0, 0);
    pSession->JobQueueNotify(pClosed);
    pClosed->Release();
    EXPECT_EQ(TypesAndJobTypes(), (std::vector<std::pair<int, int>>{{20, 1}}));
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Idle);
}

// A link the session had up and closed itself on its way to idle ends like any other, but that is no failed connect:
// the owner hears of the kick-out only, and of an aborted login nothing.
TEST_F(ConnectTest, TheEndOfALinkClosedOnTheWayToIdleIsNoFailedConnect)
{
    struct Case {
        const char* name;
        bool bKickOut; // else the login is aborted before its commit
        std::vector<std::pair<int, int>> events;
    };
    const Case cases[] = {
        {"kicked out after the login", true, {{17, 5}}},
        {"login aborted", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKIVSession* pSession = nullptr;
        if (c.bKickOut) {
            pSession = LoggedIn(c.name);
            IJob* pPush = pSession->CreateJob("CTAJob_PushingX7ByRoute", 0, 5);
            ASSERT_NE(pPush, nullptr);
            pPush->Set("PushType", 102);
            pSession->JobQueueNotify(pPush);
            pPush->Release();
        } else {
            pSession = NewSession(c.name);
            pSession->Connect();
            Serve();
            ASSERT_EQ(pSession->GetState(), CKIVSession::SS_Connected);
            PopAll();
            pSession->AbortLoginOperator();
        }
        ASSERT_EQ(pSession->GetState(), CKIVSession::SS_Idle);
        IJob* pClosed = pSession->CreateJob("CTAJob_Closed", 0, 0);
        pSession->JobQueueNotify(pClosed);
        pClosed->Release();
        EXPECT_EQ(TypesAndJobTypes(), c.events);
        EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Idle);
    }
}

TEST_F(ConnectTest, AnOpenAnsweredBeforeTheConnectStepEndsStillConnects)
{
    // The open completes while the connect action that sent it still runs, before the session has left idle.
    g_script.answerAtOnce = [this](IJob* pJob) {
        const char* lpszClass = "";
        pJob->Get("ObjClsName", &lpszClass);
        if (std::string(lpszClass ? lpszClass : "") != "CTAJob_OpenEx")
            return false;
        Answer(pJob);
        return true;
    };
    CKIVSession* pSession = NewSession();
    pSession->Connect();
    EXPECT_EQ(g_script.opens, 1);
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Connected);
    EXPECT_TRUE(pSession->IsConnected());
    g_script.answerAtOnce = nullptr;
    pSession->CommitLoginSuccess();
    Serve();
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Login);
}

TEST_F(ConnectTest, ServerOffsetAndAddresses)
{
    g_script.serverNow = static_cast<int>(now + 100);
    CKIVSession* pSession = LoggedIn();
    now += 5;
    EXPECT_EQ(Opt(pSession, "ServerNow"), std::to_string(now + 100));
    g_script.serverNow = 0; // an open answer without "ServerNow"
    pSession->SetOpt("DisConnect");
    IJob* pClosed = pSession->CreateJob("CTAJob_Closed", 0, 0);
    pSession->JobQueueNotify(pClosed);
    pClosed->Release();
    Serve();
    EXPECT_EQ(Opt(pSession, "ServerNow"), std::to_string(now));
    EXPECT_STREQ(pSession->GetEthernetIp().c_str(), "");
}

TEST_F(ConnectTest, OptionTableAndGetOpt)
{
    CKIVSession* pSession = LoggedIn();
    EXPECT_EQ(Opt(pSession, "ClusterID"), "4");
    EXPECT_EQ(Opt(pSession, "MaxReConTimes"), "2");
    EXPECT_EQ(Opt(pSession, "LazyTimeOut"), "600");
    EXPECT_EQ(Opt(pSession, "NeverSet"), "unset") << "writes nothing";
    pSession->SetOpt("Branch", "0101");
    EXPECT_EQ(Opt(pSession, "Branch"), "0101");
    EXPECT_EQ(pSession->GetOpt("Branch", nullptr, 10), 0);
    pSession->SetOpt("ConnOption", 0x40);
    EXPECT_EQ(Opt(pSession, "ConnOption"), "64");

    // The same host twice relinks once.
    pSession->SetOpt("HostID", "77");
    Serve();
    pSession->SetOpt("HostID", "77");
    Serve();
    EXPECT_EQ(g_script.closes, 1);
    EXPECT_EQ(Opt(pSession, "HostID"), "77");
    pSession->SetOpt("HostID", "123456789");
    EXPECT_EQ(Opt(pSession, "HostID"), "1234567") << "at most 7 characters";
    Serve();
    EXPECT_EQ(g_script.closes, 1) << "a second relink in SS_Login before the link loss is ignored";

    // "ChangeNet" relinks only when not connected.
    pSession->SetOpt("ChangeNet", 1);
    Serve();
    EXPECT_EQ(g_script.closes, 1);
}

TEST_F(ConnectTest, JobOptionsOfRequestsAndOpens)
{
    core.SetNetwork(3, "cell");
    CKIVSession* pSession = NewSession("S", 0, "4", [](CKIVSession* p) { p->SetOpt("JobTimeOut", 5); });
    pSession->Connect();
    Serve();
    ASSERT_EQ(g_script.openOptions.size(), 1u);
    EXPECT_EQ(g_script.openOptions[0].count("JobTimeOut"), 0u) << "no time-out on opens";
    EXPECT_EQ(g_script.openOptions[0]["YYS"], "3") << "a balanced open on an operator network names it";
    EXPECT_EQ(g_script.openOptions[0]["UseBalance"], "1");
    EXPECT_EQ(g_script.openOptions[0].count("UseIPV6"), 0u) << "this machine's network is not IPv6-only";
    pSession->CommitLoginSuccess();
    IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
    pSession->Execute(pJob);
    pJob->Release();
    Serve();
    EXPECT_EQ(g_script.lastRequestOptions["JobTimeOut"], "5");

    // A chosen host: no operator, no balancing.
    pSession->SetOpt("HostID", "77");
    IJob* pClosed = pSession->CreateJob("CTAJob_Closed", 0, 0);
    pSession->JobQueueNotify(pClosed);
    pClosed->Release();
    Serve();
    ASSERT_GE(g_script.openOptions.size(), 2u);
    EXPECT_EQ(g_script.openOptions.back().count("YYS"), 0u);
    EXPECT_EQ(g_script.openOptions.back()["HostID"], "77");
    EXPECT_EQ(g_script.openOptions.back()["UseBalance"], "0");
}

TEST_F(ConnectTest, ClusterChangeDuringAnOpenWaitsForIt)
{
    CKIVSession* pSession = NewSession();
    pSession->Connect(); // the open is in flight
    pSession->SetOpt("ClusterID", "6");
    EXPECT_EQ(Opt(pSession, "ClusterID"), "4") << "pending while the open runs";
    Serve();
    EXPECT_EQ(Opt(pSession, "ClusterID"), "6");
    unsigned nCluster = 0;
    pSession->GetClient()->Get("ClusterID", &nCluster);
    EXPECT_EQ(nCluster, 6u);
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Connect) << "result 2 keeps connecting";
    EXPECT_EQ(g_script.closes, 1) << "the link to the old cluster is closed";

    // On a failed open the switch starts a new series.
    CKIVSession* pOther = NewSession("T");
    g_script.refuseOpens = true;
    pOther->Connect();
    pOther->SetOpt("ClusterID", "6");
    Serve();
    EXPECT_EQ(Opt(pOther, "ClusterID"), "6");
}

TEST_F(ConnectTest, FailedCustomHostResetsTheClusterToBalancing)
{
    for (bool bStop : {false, true}) {
        SCOPED_TRACE(bStop);
        core.sysCfg->SetAllCfg(bStop ? "{\"Public\":{\"SetHostFailStopBalance\":1}}" : "{}");
        core.defCon["4"] = {"77", false};
        g_script.refuseOpens = true;
        const std::string name = bStop ? "stop" : "go";
        CKIVSession* pSession = NewSession(name.c_str());
        EXPECT_EQ(Opt(pSession, "HostID"), "77") << "from the default connection parameters";
        const size_t nBefore = core.DefConCalls().size();
        pSession->Connect();
        Serve();
        ASSERT_GT(core.DefConCalls().size(), nBefore);
        EXPECT_EQ(core.DefConCalls().back(), "4||1");
        ASSERT_EQ(g_script.openOptions.size(), 2u);
        EXPECT_EQ(g_script.openOptions[0]["HostID"], "77");
        // Without the setting the second open is balanced; with it the host is kept.
        EXPECT_EQ(g_script.openOptions[1].count("HostID"), bStop ? 1u : 0u);
        g_script.openOptions.clear();
        PopAll();
    }
}

class BackgroundTest : public ConnectTest {
protected:
    void SetUp() override
    {
        ConnectTest::SetUp();
        core.SetNetwork(2, "wifiA");
    }
    CKIVSession* Balanced(const char* lpszName = "S")
    {
        return NewSession(lpszName, 0, "4", [](CKIVSession* p) { p->SetOpt("UseBGBalance", 1); });
    }
    CKIVSession* Background(const char* lpszName = "S_BG")
    {
        return static_cast<CKIVSession*>(manager->FindSession(lpszName));
    }
};

TEST_F(BackgroundTest, BeforeALoginOpensGoOnForTheWindowThenTheBackgroundSearches)
{
    CKIVSession* pSession = Balanced();
    ASSERT_NE(Background(), nullptr);
    EXPECT_TRUE(Background()->IsBackground());
    EXPECT_EQ(Opt(pSession, "MaxReConTimes"), "2");
    g_script.refuseOpens = true;
    const int64_t t0 = now;
    std::vector<int64_t> openTimes;
    g_script.beforeOpenAnswer = [&] {
        openTimes.push_back(now - t0);
        now += 10;
    };
    pSession->Connect();
    Serve();
    // Main: 0, 10, 20, 30 (the fourth's failure is 40 s after the first); then the background's two.
    ASSERT_EQ(openTimes.size(), 6u);
    EXPECT_EQ(std::vector<int64_t>(openTimes.begin(), openTimes.begin() + 4), (std::vector<int64_t>{0, 10, 20, 30}));
    EXPECT_EQ(TypesAndJobTypes(), (std::vector<std::pair<int, int>>{{20, 2}})) << "only the main session delivers";
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Dormant);
    EXPECT_EQ(Background()->GetState(), CKIVSession::SS_Dormant);
    EXPECT_EQ(g_script.openOptions[1]["UseBalance"], "1") << "after a failure the opens are balanced";
}

// Before a login a balanced session tries for its whole window. Opens that fail at once (the server's key cannot
// be checked: the home has no root key for it) are tried again at a measured pace on the session's clock: one
// retry at once, then 1, 2, 4, 8 and 16 s after the attempt before, never earlier, whenever the retry timer fires;
// the owner hears of the failure once, when the window is over.
TEST_F(BackgroundTest, OpensThatFailAtOnceAreTriedAgainAtAMeasuredPaceAndToldOnce)
{
    CKIVSession* pSession = Balanced();
    const auto mainOpens = [pSession] {
        return std::count(g_script.openClients.begin(), g_script.openClients.end(), pSession->GetClient());
    };
    g_script.refuseOpens = true;
    pSession->Connect();
    Serve();
    EXPECT_EQ(mainOpens(), 2) << "the first failure is tried again at once";
    // The end of the failed link, while the retry waits, sends nothing early either.
    IJob* pClosed = pSession->CreateJob("CTAJob_Closed", 0, 0);
    pSession->JobQueueNotify(pClosed);
    pClosed->Release();
    Serve();
    EXPECT_EQ(mainOpens(), 2);
    long nOpens = 2;
    for (const int64_t nDelay : {1, 2, 4, 8, 16}) {
        SCOPED_TRACE(nDelay);
        now += nDelay - 1;
        FireTimers();
        EXPECT_EQ(mainOpens(), nOpens) << "not before its time";
        EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Connect) << "still connecting while it waits";
        EXPECT_TRUE(TypesAndJobTypes().empty()) << "nothing told while it tries";
        now += 1;
        FireTimers();
        EXPECT_EQ(mainOpens(), ++nOpens);
    }
    // The attempt 31 s after the first ends the window: told once, dormant, while the background searches.
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Dormant);
    EXPECT_EQ(TypesAndJobTypes(), (std::vector<std::pair<int, int>>{{20, 2}}));
    now += 60;
    FireTimers();
    EXPECT_EQ(mainOpens(), nOpens);
    EXPECT_TRUE(TypesAndJobTypes().empty());
}

// The pace belongs to the session's name on its cluster: a session made again after one whose opens failed goes on
// with it, without opens at once; an open that succeeds starts it afresh.
TEST_F(BackgroundTest, ASessionMadeAgainGoesOnAtThePaceOfItsNameUntilAnOpenSucceeds)
{
    const auto opensSince = [](size_t nFrom, CKIVSession* pSession) {
        return std::count(g_script.openClients.begin() + static_cast<std::ptrdiff_t>(nFrom),
                          g_script.openClients.end(), pSession->GetClient());
    };
    g_script.refuseOpens = true;
    CKIVSession* pFirst = Balanced();
    pFirst->Connect();
    Serve();
    now += 1;
    FireTimers();
    EXPECT_EQ(opensSince(0, pFirst), 3) << "at once, at once, 1 s later";
    manager->DestroySession("S");

    size_t nFrom = g_script.openClients.size();
    CKIVSession* pAgain = Balanced();
    pAgain->Connect();
    Serve();
    EXPECT_EQ(opensSince(nFrom, pAgain), 0) << "the name's next open is due 2 s after its last";
    EXPECT_EQ(pAgain->GetState(), CKIVSession::SS_Connect);
    now += 1;
    FireTimers();
    EXPECT_EQ(opensSince(nFrom, pAgain), 0);
    now += 1;
    FireTimers();
    EXPECT_EQ(opensSince(nFrom, pAgain), 1);
    g_script.refuseOpens = false;
    now += 4;
    FireTimers();
    EXPECT_EQ(pAgain->GetState(), CKIVSession::SS_Connected);
    manager->DestroySession("S");

    g_script.refuseOpens = true;
    nFrom = g_script.openClients.size();
    CKIVSession* pThird = Balanced();
    pThird->Connect();
    Serve();
    EXPECT_EQ(opensSince(nFrom, pThird), 2) << "afresh after the success: at once, and once more at once";
    PopAll();
}

TEST_F(BackgroundTest, BalancedSuccessIsRememberedAndASecondBestHostStartsTheSearch)
{
    CKIVSession* pSession = Balanced();
    pSession->Connect();
    Serve();
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Connected);
    ASSERT_EQ(manager->GetBestHostRecords().size(), 1u) << "a balanced open stored its host";
    EXPECT_STREQ(manager->GetBestHostRecords()[0].NetName, "wifiA");

    // On another Wi-Fi the remembered host is only second best: used with a 1-s balancing time-out while the
    // background session searches, finds a host, stores it and closes its own link.
    core.SetNetwork(2, "wifiB");
    CKIVSession* pOther = Balanced("T");
    g_script.openOptions.clear();
    pOther->Connect();
    Serve();
    ASSERT_EQ(g_script.openOptions.size(), 2u);
    // The background's open is executed first, from inside the main session's attempt.
    EXPECT_EQ(g_script.openOptions[0].count("BalanceTimeout"), 0u);
    EXPECT_EQ(g_script.openOptions[1]["BalanceTimeout"], "1");
    EXPECT_EQ(g_script.openOptions[1]["UseBalance"], "0");
    EXPECT_EQ(pOther->GetState(), CKIVSession::SS_Connected);
    EXPECT_EQ(Background("T_BG")->GetState(), CKIVSession::SS_Idle);
    EXPECT_EQ(manager->GetBestHostRecords().size(), 2u) << "the background stored wifiB's host";
    EXPECT_TRUE(TypesAndJobTypes().size() == 2u) << "18 of each main session, nothing of the background";
}

TEST_F(BackgroundTest, TheBackgroundFollowsTheClusterAndIsMadeLikeItsMain)
{
    // Switched on after Init, the background session takes the main's cluster and open job.
    CKIVSession* pSession = NewSession();
    pSession->SetOpt("OpenJobName", "CTAJob_Open");
    pSession->SetOpt("UseBGBalance", 1);
    CKIVSession* pBackground = Background();
    ASSERT_NE(pBackground, nullptr);
    EXPECT_EQ(Opt(pBackground, "ClusterID"), "4");
    EXPECT_EQ(Opt(pBackground, "ConnOption"), "128");
    pSession->SetOpt("ClusterID", "6");
    EXPECT_EQ(Opt(pSession, "ClusterID"), "6");
    EXPECT_EQ(Opt(pBackground, "ClusterID"), "6");
    EXPECT_EQ(g_script.closes, 0) << "neither had a link";
    Serve(); // the main's relink to the new cluster starts no open: it had no link
    pBackground->Connect();
    Serve();
    EXPECT_EQ(g_script.opens, 1) << "the background opens with its main's open job";
    EXPECT_EQ(pBackground->GetState(), CKIVSession::SS_Idle) << "found a host, stored it, closed";
    EXPECT_TRUE(PopAll().empty()) << "the background delivers nothing";
}

} // namespace
