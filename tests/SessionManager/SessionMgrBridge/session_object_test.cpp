// The session object over a scripted core: which client each type code makes, the session options in their order,
// the connection option and cache, the initialisation retry and the order of a session's end.
#include "BridgeRig.h"

#include "ix/CWtCache.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

// Connects and destroys sessions on SessionMgr, mostly without a bridge, and compares the calls
// the scripted core saw. The core's journal lists clients created and ended, and each session's
// log lists its option calls, so both content and order are checked. A SetupCase gives the code,
// cluster and ini text that go in and the client, options and cache expected to come out; on a row
// with ok false the client is null and must not be read. The remaining tests cover failed starts,
// the order of a session's end and the answers given when no session exists.
struct SetupCase {
    int code;
    const char* cluster;
    const char* qsCfg; // qscfg.ini text
    bool ok;
    const char* client; // "<name> <connection option>"
    std::vector<std::string> options;
    bool cache;
};

// Builds the expected log in call order. The middle part sits before ClientInfo and holds the
// quote time-outs; the after part sits between ClientInfo and Init. Connect comes last, so a
// setting moved behind it fails the comparison. Code 7 shows both "UseJobCache=0" from the common
// start and "UseJobCache=1" from the after part, since the log keeps repeated settings.
std::vector<std::string> Options(const char* open, const char* clientInfo, const std::vector<std::string>& middle,
                                 const std::vector<std::string>& after, const char* init)
{
    std::vector<std::string> out{std::string("OpenJobName=") + open, "LazyTimeOut=30", "UseJobCache=0",
                                 "PushQueueTag=1"};
    out.insert(out.end(), middle.begin(), middle.end());
    out.push_back(std::string("ClientInfo=") + clientInfo);
    out.insert(out.end(), after.begin(), after.end());
    out.push_back(std::string("Init=") + init);
    out.push_back("UseBGBalance=1");
    out.push_back("Connect");
    return out;
}

TEST(BridgeSessionObject, EachTypeCodeMakesItsSessionWithItsOptionsInOrder)
{
    const char* noCfg = "";
    // With this switch code 7 is created and initialised with connection option 16 in place of 64.
    const char* longCon = "[Frame]\nTPSer2LongCon=1\n";
    // An empty BuildName_IOS gives way to BuildName, so "Pro" ends up in the client name as
    // "iMacPro".
    const char* build = "[Public]\nBuildName=Pro\nBuildName_IOS=\n";
    const std::vector<SetupCase> cases = {
        {0, "200", noCfg, true, "HQSession 16",
         Options("CTAJob_OpenEx", "iMac,iMac,39,1.00,0,HQ,,,0", {"JobTimeOut=8000", "MaxTimeOutTimes=1"}, {},
                 "16,200"),
         false},
        {0, "400", build, true, "HQSession 16",
         Options("CTAJob_OpenEx", "iMac,iMacPro#L2,39,1.00,0,HQ,,,0", {"JobTimeOut=8000", "MaxTimeOutTimes=1"}, {},
                 "16,400"),
         false},
        {5, "200", noCfg, true, "TPJYSession 16",
         Options("CTAJob_OpenEx", "iMac,iMac,39,1.00,0,KIV,,,2", {}, {}, "16,200"), true},
        {7, "200", noCfg, true, "TPSer2Session 64",
         Options("CTAJob_OpenEx", "iMac,iMac,39,1.00,0,KIV,,,2", {}, {"UseJobCache=1"}, "64,200"), false},
        {7, "200", longCon, true, "TPSer2Session 16",
         Options("CTAJob_OpenEx", "iMac,iMac,39,1.00,0,KIV,,,2", {}, {"UseJobCache=1"}, "16,200"), false},
        {2005, "200", noCfg, true, "TCMultiJYSession5 16",
         Options("CTAJob_Open", "iMac,iMac,39,1.00,0,KIV,,,2", {}, {"ClassName=CT_5XH"}, "16,200"), false},
        {3001, "200", noCfg, true, "TPSer2MultiSession1 64",
         Options("CTAJob_OpenEx", "iMac,iMac,39,1.00,0,KIV,,,2", {}, {"UseJobCache=1"}, "64,200"), false},
        {5000, "200", noCfg, true, "KivMultiSession0 16",
         Options("CTAJob_OpenEx", "iMac,iMac,39,1.00,0,KIV,,,2", {}, {}, "16,200"), false},
        {1, "200", noCfg, false, nullptr, {}, false},
        {999, "200", noCfg, false, nullptr, {}, false},
        {-1, "200", noCfg, false, nullptr, {}, false},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.code) + " cluster " + c.cluster + " cfg " + c.qsCfg);
        UserRoot root;
        // The ini must be on disk before the manager starts, since its texts shape the client name
        // and the connection option.
        root.WriteHome("syscfg/qscfg.ini", c.qsCfg);
        ScriptedCore core;
        SessionMgr mgr(&core);
        ASSERT_TRUE(mgr.Init("1.00"));
        EXPECT_EQ(mgr.ConnectSession(nullptr, nullptr, c.code, c.cluster), c.ok);
        // Checked on refused codes too, which leave no cache. The cache does not follow from the
        // UseJobCache option: code 5 gets one without setting it to 1, while 7 and 3001 set it and
        // get none.
        EXPECT_EQ(mgr.GetWtCache(c.code) != nullptr, c.cache);
        if (!c.ok) {
            EXPECT_TRUE(core.journal.empty());
            EXPECT_EQ(mgr.FindSession(c.code), nullptr);
            continue;
        }
        // The whole journal is compared, so a second client or an early end would fail here as
        // well.
        ASSERT_EQ(core.journal, std::vector<std::string>{std::string("create ") + c.client});
        // Keeps the part before the space: "HQSession 16" gives the session name "HQSession".
        const std::string name = std::string(c.client).substr(0, std::string(c.client).find(' '));
        EXPECT_EQ(core.Session(name)->log, c.options);
        EXPECT_NE(core.Session(name)->sink, nullptr);
    }
}

TEST(BridgeSessionObject, SystemSettingsSetTheQuoteTimeOutsAndTheBalanceAndLongTextsAreCut)
{
    UserRoot root;
    // BuildName_IOS is filled here and wins over BuildName; its 40 letters are more than the
    // client name can take.
    root.WriteHome("syscfg/qscfg.ini", "[Public]\nBuildName_IOS=" + std::string(40, 'B') + "\nBuildName=x\n");
    ScriptedCore core(R"({"Public":{"HQJobTimeOut":15000,"HQMaxTimeOutTimes":3,"NoUseBGBalance":1}})");
    SessionMgr mgr(&core);
    ASSERT_TRUE(mgr.Init("2.5"));
    const std::string cluster(20, '4');
    ASSERT_TRUE(mgr.ConnectSession(nullptr, nullptr, 9, cluster.c_str()));
    const std::vector<std::string>& log = core.Session("ZXSession")->log;
    // Entries 0 to 3 are the four options common to all sessions, so the quote time-outs start at
    // 4. Both values come from the system settings and replace the 8000 and 1 of the table test.
    EXPECT_EQ(log[4], "JobTimeOut=15000");
    EXPECT_EQ(log[5], "MaxTimeOutTimes=3");
    // 31 bytes of build name, 15 of cluster.
    EXPECT_EQ(log[6], "ClientInfo=iMac,iMac" + std::string(27, 'B') + ",39,2.5,0,HQ,,,0");
    EXPECT_EQ(log[7], "Init=16," + std::string(15, '4'));
    // The setting is a negative: NoUseBGBalance 1 turns into UseBGBalance 0.
    EXPECT_EQ(log[8], "UseBGBalance=0");
}

TEST(BridgeSessionObject, InitRetriesAfterAFailureAndAnExistingSessionIsKept)
{
    UserRoot root;
    ScriptedCore core;
    // Only the first Init reaching the core fails; the next one succeeds.
    core.failInits = 1;
    SessionMgr mgr(&core);
    EXPECT_FALSE(mgr.ConnectSession(nullptr, nullptr, 6, "200")); // not initialised
    EXPECT_FALSE(mgr.Init("1.00"));
    EXPECT_TRUE(mgr.Init("1.00"));
    EXPECT_TRUE(mgr.Init("1.00"));
    // Three Init calls reach the core twice, once failing and once succeeding. The third is
    // answered from the manager's own state.
    EXPECT_EQ(core.inits, 2);
    ASSERT_TRUE(mgr.ConnectSession(nullptr, nullptr, 6, "200"));
    // Another cluster for a running session still answers true but changes nothing: the journal
    // keeps its single create and the log still ends in the first Connect.
    EXPECT_TRUE(mgr.ConnectSession(nullptr, nullptr, 6, "300"));
    EXPECT_EQ(core.journal.size(), 1u);
    EXPECT_EQ(core.Session("TPSerSession")->log.back(), "Connect");
    EXPECT_EQ(core.Session("TPSerSession")->connects, 1);
}

TEST(BridgeSessionObject, TheBridgeTicksOnlyAfterASuccessfulInitAndTheTickRunsTheCoresTimers)
{
    // The bridge runs a QTimer, which needs a Qt application for its events.
    App();
    UserRoot root;
    ScriptedCore core;
    core.failInits = 1;
    SessionMgr mgr(&core);
    SessionMgrBridge bridge(&mgr);
    EXPECT_FALSE(bridge.Init(QStringLiteral("1.00")));
    EXPECT_FALSE(bridge.TickRunning());
    EXPECT_TRUE(bridge.Init(QStringLiteral("1.00")));
    EXPECT_TRUE(bridge.Init(QStringLiteral("1.00")));
    // Two successful Init calls leave a single timer. A second one would run the core's timers
    // twice a second.
    ASSERT_EQ(bridge.findChildren<QTimer*>().size(), 1);
    EXPECT_EQ(bridge.findChildren<QTimer*>().front()->interval(), 1000);
    EXPECT_TRUE(bridge.findChildren<QTimer*>().front()->isActive());
    // Calls the slot directly, so the test neither waits for the interval nor depends on the event
    // loop.
    bridge.OnTimer();
    EXPECT_EQ(core.ticks, 1);
}

TEST(BridgeSessionObject, AFailedClientLeavesNoEntryButTheCodesCache)
{
    UserRoot root;
    // Two ways to fail: the core gives no client at all, or it gives a client that has no session.
    for (bool bNoClient : {true, false}) {
        ScriptedCore core;
        core.refuseClients = bNoClient;
        core.clientsWithSession = false;
        SessionMgr mgr(&core);
        ASSERT_TRUE(mgr.Init("1.00"));
        EXPECT_FALSE(mgr.ConnectSession(nullptr, nullptr, 1003, "200"));
        EXPECT_EQ(mgr.FindSession(1003), nullptr);
        // The cache of the code exists although no session was made, and it survives the failed
        // destroy below, which finds no entry to remove.
        EXPECT_NE(mgr.GetWtCache(1003), nullptr);
        EXPECT_FALSE(mgr.DestroySession(1003));
        EXPECT_NE(mgr.GetWtCache(1003), nullptr);
    }
}

TEST(BridgeSessionObject, DestroyEndsTheSessionThenTheClientAndACacheHolderKeepsItsCache)
{
    UserRoot root;
    ScriptedCore core;
    SessionMgr mgr(&core);
    ASSERT_TRUE(mgr.Init("1.00"));
    ASSERT_TRUE(mgr.ConnectSession(nullptr, nullptr, 5, "200"));
    // A second owner of the cache, taken before the destroy.
    std::shared_ptr<CWtCache> held = mgr.GetWtCache(5);
    unsigned char value[] = {1, 2, 3};
    ASSERT_TRUE(held->SetCacheItemAsBinary(7, value, 3));
    // Drops the create entry so that only the steps of the end are compared.
    core.journal.clear();
    EXPECT_TRUE(mgr.DestroySession(5));
    EXPECT_EQ(core.journal, (std::vector<std::string>{"exit TPJYSession 1", "destroy TPJYSession"}));
    EXPECT_EQ(mgr.FindSession(5), nullptr);
    // Unlike after a failed start, a real destroy makes the manager give up its cache; only the
    // holder's reference keeps the object alive.
    EXPECT_EQ(mgr.GetWtCache(5), nullptr);
    EXPECT_EQ(held->GetCount(), 1); // the holder's cache lives on
    EXPECT_FALSE(mgr.DestroySession(5));
}

TEST(BridgeSessionObject, QueriesOfAMissingSessionAnswerTheirEmptyValues)
{
    UserRoot root;
    ScriptedCore core;
    SessionMgr mgr(&core);
    ASSERT_TRUE(mgr.Init("1.00"));
    // Starting values other than zero show that the query leaves its out parameters untouched.
    int nCluster = 5;
    int nHost = 6;
    mgr.GetCurentConnectInfo(0, nCluster, nHost);
    EXPECT_EQ(nCluster, 5);
    EXPECT_EQ(nHost, 6);
    EXPECT_EQ(mgr.GetGroupID(0), -1);
    EXPECT_EQ(mgr.GetCurentConnectID(0), -1);
    EXPECT_FALSE(mgr.SetGroupID(0, 3));
    EXPECT_FALSE(mgr.ActivationSession(0));
    EXPECT_FALSE(mgr.DisConnectSession(0));
    EXPECT_EQ(mgr.GetInternetIP(0), "");
    // The pointer is only a non-null filler and is not a session. It shows that PopEvent clears
    // the event even when it answers false, whereas the connect query above leaves its arguments
    // alone.
    kiv::mobile::tagEventInfo event{18, reinterpret_cast<kiv::mobile::ISession*>(&core), nullptr};
    EXPECT_FALSE(mgr.PopEvent(0, event));
    EXPECT_EQ(event.nEventType, 0);
    EXPECT_EQ(event.pSession, nullptr);
    EXPECT_FALSE(mgr.CommitLoginSuccess("HQSession", "id", "u", "b", 1));

    // From here the same queries run against a live session.
    ASSERT_TRUE(mgr.ConnectSession(nullptr, nullptr, 0, "200"));
    core.Session("HQSession")->internetIp = "1.2.3.4";
    EXPECT_EQ(mgr.GetInternetIP(0), "1.2.3.4");
    EXPECT_EQ(mgr.QuoteInternetIP(), "1.2.3.4");
    EXPECT_TRUE(mgr.SetGroupID(0, 12));
    EXPECT_EQ(core.Session("HQSession")->log.back(), "ClusterID=12");
    EXPECT_TRUE(mgr.CommitLoginSuccess("HQSession", "id", "u", "b", 7));
    EXPECT_EQ(core.clients["HQSession"]->needInfo, "id|u|b|7");
    EXPECT_TRUE(core.Session("HQSession")->committed);
    EXPECT_TRUE(mgr.DisConnectSession(0));
    // Disconnecting sends a close job on the session and does not remove it, which is why the
    // destroy afterwards still finds the session and answers true.
    ASSERT_EQ(core.Session("HQSession")->jobs.size(), 1u);
    EXPECT_EQ(core.Session("HQSession")->jobs[0]->className, "CTAJob_CloseEx");
    EXPECT_TRUE(mgr.DestroySession(0));
    EXPECT_EQ(mgr.QuoteInternetIP(), "");
}

} // namespace
