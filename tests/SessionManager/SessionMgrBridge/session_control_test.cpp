// Session control over the scripted core: connect records kept, refused or taken back, the quits, cluster
// questions, the background state sent to the account server and the quote session's login commit.
#include "BridgeRig.h"

#include "client/ix/IXCommon.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

// Drives a real SessionMgr and SessionMgrBridge over a ScriptedCore, then reads back what a bridge
// call left behind: scripted sessions with their logs, connect counts and jobs, and the bridge's
// own record maps. The constructor initialises the manager first, because a connect before Init is
// refused. The bridge points at the manager and the manager at the core, so the members are
// declared in that order and torn down in reverse. Tests that need a clean start for each table
// row build a rig inside the loop.
struct ControlRig {
    ControlRig() : mgr(&core), bridge(&mgr)
    {
        App();
        EXPECT_TRUE(mgr.Init("1.00"));
    }
    static SessionCallParamPtr Record(const char* lpszTag)
    {
        auto cb = std::make_shared<SessionCallParam>();
        cb->Param = QString::fromLatin1(lpszTag);
        return cb;
    }
    // Takes the cluster from the first Init line of the session's log: "Init=16,200" gives "200",
    // the text after the first comma. "-" means the core has no such session and "?" that the
    // session was never initialised, so a failed comparison tells the two apart.
    std::string Cluster(const std::string& name)
    {
        ScriptedSession* pSession = core.Session(name);
        if (!pSession)
            return "-";
        for (const std::string& line : pSession->log) {
            if (line.rfind("Init=", 0) == 0)
                return line.substr(line.find(',') + 1);
        }
        return "?";
    }
    UserRoot root;
    ScriptedCore core;
    SessionMgr mgr;
    SessionMgrBridge bridge;
};

TEST(BridgeSessionControl, ConnectsUseTheDefaultClusterOrTheGivenOneAndKeepTheFirstRecord)
{
    const struct {
        int nType;
        const char* session;
        const char* cluster;
    } table[] = {{0, "HQSession", "100"}, {2, "TQSession", "101"},  {3, "JY5xHSession", "102"},
                 {4, "XY5xHSession", "103"}, {5, "TPJYSession", "202"}, {8, "CTPSession", "203"},
                 {9, "ZXSession", "500"}};
    for (const auto& row : table) {
        ControlRig rig;
        SessionCallParamPtr first = ControlRig::Record("first");
        EXPECT_TRUE(rig.bridge.ConnectSession(row.nType, first)) << row.nType;
        EXPECT_EQ(rig.Cluster(row.session), row.cluster) << row.nType;
        // The second connect answers YES as well, so the return value alone does not tell a caller
        // whether its record was taken.
        EXPECT_TRUE(rig.bridge.ConnectSession(row.nType, ControlRig::Record("second"))) << row.nType;
        // Compares the shared pointers and not the Param texts, so the kept record must be the
        // very object of the first call.
        EXPECT_EQ(rig.bridge.ConnectCBs().at(QString::number(row.nType)), first) << row.nType;
        EXPECT_EQ(rig.core.Session(row.session)->connects, 1) << "a repeat connects nothing: " << row.nType;
    }
    ControlRig rig;
    // The given cluster replaces the default of code 0, which the table above shows as 100.
    EXPECT_TRUE(rig.bridge.ConnectSession(0, ControlRig::Record("l2"), QStringLiteral("400")));
    EXPECT_EQ(rig.Cluster("HQSession"), "400");
}

TEST(BridgeSessionControl, CodesOutsideTheTableKeepTheirRecordAndFailedStartsNone)
{
    ControlRig rig;
    // Code 6 is among the refused ones although the manager can start it: the background test
    // below connects it through the manager, past the bridge.
    for (int nType : {6, 7, 1, 1000, -1}) {
        // NO, but the record stays: the next connect of the code answers YES and keeps the first record.
        EXPECT_FALSE(rig.bridge.ConnectSession(nType, ControlRig::Record("x"))) << nType;
        // Naming a cluster does not make the code connectable; the YES comes from the kept record,
        // and the empty client map after the loop shows that nothing was started.
        EXPECT_TRUE(rig.bridge.ConnectSession(nType, ControlRig::Record("y"), QStringLiteral("200"))) << nType;
        ASSERT_EQ(rig.bridge.ConnectCBs().count(QString::number(nType)), 1u) << nType;
        EXPECT_EQ(rig.bridge.ConnectCBs().at(QString::number(nType))->Param, QStringLiteral("x")) << nType;
    }
    EXPECT_TRUE(rig.core.clients.empty());

    // A session that cannot be started is tried again by the next connect.
    rig.core.refuseClients = true;
    EXPECT_FALSE(rig.bridge.ConnectSession(2, ControlRig::Record("x")));
    // A failed start takes its record back. Had it stayed, the next connect would be answered from
    // the record and no session would start.
    EXPECT_EQ(rig.bridge.ConnectCBs().count("2"), 0u);
    rig.core.refuseClients = false;
    EXPECT_TRUE(rig.bridge.ConnectSession(2, ControlRig::Record("y")));
    EXPECT_EQ(rig.bridge.ConnectCBs().at("2")->Param, QStringLiteral("y"));
    EXPECT_NE(rig.core.Session("TQSession"), nullptr);
}

TEST(BridgeSessionControl, QuitsCloseTheirKindAndLetAConnectWorkAgain)
{
    // Pointers to members let one loop run every quit. Two of them end the same code 0 session, so
    // each row needs its own rig.
    const struct {
        void (SessionMgrBridge::*quit)();
        int nType;
        const char* session;
    } quits[] = {{&SessionMgrBridge::HQQuit, 0, "HQSession"},
                 {&SessionMgrBridge::HQ2Quit, 0, "HQSession"},
                 {&SessionMgrBridge::CTPQuit, 8, "CTPSession"},
                 {&SessionMgrBridge::ZXQuit, 9, "ZXSession"}};
    for (const auto& row : quits) {
        ControlRig rig;
        ASSERT_TRUE(rig.bridge.ConnectSession(row.nType, ControlRig::Record("a")));
        // A second session of another kind is the control: its record and its client must outlive
        // the quit.
        ASSERT_TRUE(rig.bridge.ConnectSession(2, ControlRig::Record("other")));
        (rig.bridge.*row.quit)();
        EXPECT_EQ(rig.core.Session(row.session), nullptr) << row.session;
        EXPECT_EQ(rig.bridge.ConnectCBs().count(QString::number(row.nType)), 0u) << row.session;
        EXPECT_EQ(rig.bridge.ConnectCBs().count("2"), 1u) << row.session;
        EXPECT_NE(rig.core.Session("TQSession"), nullptr) << row.session;
        // This only works because the quit removed both the session and the record; a record left
        // behind would give YES without a new session.
        EXPECT_TRUE(rig.bridge.ConnectSession(row.nType, ControlRig::Record("b"))) << row.session;
        ASSERT_NE(rig.core.Session(row.session), nullptr) << row.session;
        // The old session is gone by now, so the count belongs to a newly made one that was
        // connected once.
        EXPECT_EQ(rig.core.Session(row.session)->connects, 1) << row.session;
    }
}

TEST(BridgeSessionControl, ClusterQuestionsAndMovesNeedTheSession)
{
    ControlRig rig;
    EXPECT_EQ(rig.bridge.GetGroupID(0), -1);
    EXPECT_EQ(rig.bridge.GetCurentConnectID(0), -1);
    EXPECT_FALSE(rig.bridge.SetGroupID(0, 400));
    ASSERT_TRUE(rig.bridge.ConnectSession(0, ControlRig::Record("a")));
    EXPECT_EQ(rig.bridge.GetGroupID(0), -1) << "no engine client: not connected to a host";
    // The argument is 4294967696, that is 2^32 + 400, and the log must show 400.
    EXPECT_TRUE(rig.bridge.SetGroupID(0, (int64_t{1} << 32) + 400));
    EXPECT_EQ(rig.core.Session("HQSession")->log.back(), "ClusterID=400") << "the low 32 bits";
}

TEST(BridgeSessionControl, BackgroundStateGoesToTheAccountServerSession)
{
    ControlRig rig;
    rig.bridge.EnterBackground();
    // The state is kept by the bridge itself, so it changes even when there is no session to tell.
    EXPECT_TRUE(rig.bridge.InBackground());
    EXPECT_TRUE(rig.bridge.JobCBs().empty()) << "no account-server session: the call fails";
    // Goes through the manager because the bridge's own connect refuses code 6. The bridge and its
    // handler are passed along.
    ASSERT_TRUE(rig.mgr.ConnectSession(&rig.bridge, SessionMgrBridge::HandlerOf(6), 6, "200"));
    ScriptedSession* pSession = rig.core.Session("TPSerSession");
    pSession->committed = true;
    rig.bridge.EnterBackground();
    rig.bridge.EnterForeground();
    EXPECT_FALSE(rig.bridge.InBackground());
    // Only the two calls made since the connect sent a job; the earlier one without a session is
    // not sent late.
    ASSERT_EQ(pSession->jobs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        FakeJob* pJob = pSession->jobs[i];
        EXPECT_EQ(pJob->className, "CTAJob_InetTQL");
        EXPECT_EQ(pJob->Int("JobType"), 5);
        EXPECT_EQ(pJob->Value("Name"), "NsSvc:ChangeUserState");
        const std::string& body = pJob->Value("Body");
        EXPECT_NE(body.find("State"), std::string::npos) << body;
        EXPECT_EQ(body.find('\0'), std::string::npos) << "the text's end is not sent";
        // The body is read back as a dataset and not compared as text, so the test depends on the
        // State value and not on the exact layout.
        IXCommon dataset;
        ASSERT_TRUE(dataset.ReadInit(QStringLiteral("NsSvc:ChangeUserState"), QString::fromStdString(body)));
        ASSERT_TRUE(dataset.MoveToLine(1));
        // The first job comes from EnterBackground and carries "0", the second from
        // EnterForeground and carries "1".
        EXPECT_EQ(dataset.GetItemValue(QStringLiteral("State"), false, IXEncodingUTF8, 16),
                  QString::fromLatin1(i == 0 ? "0" : "1"));
    }
    EXPECT_EQ(rig.bridge.JobCBs().size(), 2u);
}

TEST(BridgeSessionControl, QuoteLoginCommitSetsTheGuestFolderOnlyWithAnIdentity)
{
    const struct {
        const char* identity;
        bool folderMoved;
        std::string needInfo;
    } cases[] = {{"k1", true, "k1|u|b|7"}, {"", false, "|u|b|7"}};
    for (const auto& c : cases) {
        ControlRig rig;
        ASSERT_TRUE(rig.bridge.ConnectSession(0, ControlRig::Record("a")));
        // A named user gives a folder other than the guest one, so a move to user_guest can be
        // seen.
        rig.mgr.AppInfo().SetUserName("someone");
        const std::string before = rig.mgr.AppInfo().GetUserDir();
        // The last number is 4294967303, that is 2^32 + 7, and needInfo must end in 7: only the
        // low 32 bits go on.
        rig.bridge.HQSetNeedInfo(QString::fromLatin1(c.identity), QStringLiteral("u"), QStringLiteral("b"),
                                 (uint64_t{1} << 32) + 7);
        const std::string after = rig.mgr.AppInfo().GetUserDir();
        EXPECT_EQ(after.find("user_guest") != std::string::npos, c.folderMoved) << after;
        if (!c.folderMoved) {
            EXPECT_EQ(after, before);
        }
        // An empty identity holds back only the folder change; the commit and needInfo, with an
        // empty first field, still reach the session and its client.
        EXPECT_TRUE(rig.core.Session("HQSession")->committed);
        EXPECT_EQ(rig.core.clients["HQSession"]->needInfo, c.needInfo);
    }
    // Nothing is connected in this rig: the push switch is stored in the manager as 1 or 0 and
    // needs no session.
    ControlRig rig;
    rig.bridge.SetEnableHQSessionPushData(true);
    EXPECT_EQ(rig.mgr.m_nEnableHQPushData, 1);
    rig.bridge.SetEnableHQSessionPushData(false);
    EXPECT_EQ(rig.mgr.m_nEnableHQPushData, 0);
    rig.bridge.CheckLevel2ConnectStat(); // no quote client: nothing to start
}

} // namespace
