// The handlers of the numbered kinds over scripted sessions whose queues the test fills: every event names its own
// session, the TC sessions' kick-out notice comes after the answer's delivery, the multi-sessions deliver as the
// quote session does for every job type, and the multi-account sessions leave pushes and transfers alone.
#include "EventRig.h"

#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

// Gives the tests access to the bridge's job tables, so an answer can be awaited without sending a
// request first. The journal is shared with the rig's notification observer, which makes the order
// of answers and notices visible.
class NumberedBridge : public SessionMgrBridge {
public:
    using SessionMgrBridge::SessionMgrBridge;
    // A caller's record under the job key; its answers go to the journal.
    void Expect(uint32_t nIndex, int nType)
    {
        // The callback captures this object, so the record must not be called after the bridge is
        // gone.
        auto cb = std::make_shared<SessionCallParam>();
        cb->Sel = [this](const QVariantMap& event, const QVariant&) {
            answers.push_back(event);
            journal.push_back("answer");
        };
        const QString key = QString::number(nIndex);
        m_dictJobCB[key] = cb;
        // Both tables need the entry under the same key: one holds the record, the other the ID of
        // the session the job belongs to, such as 2000 or 5000.
        m_dictJobCBType[key] = nType;
    }
    std::vector<QVariantMap> answers;
    std::vector<std::string> journal;
};

class PushTarget final : public PushNotifyProtocol {
public:
    void OnPushNotify(const QVariantMap& push, const QVariant&) override { pushes.push_back(push); }
    std::vector<QVariantMap> pushes;
};

// The member order matters: the manager is built on the core and the bridge on the manager, and
// destruction runs the other way round. Answers to jobs end up in the bridge's list, reports to a
// login's caller in the rig's own.
struct Rig {
    Rig() : mgr(&core), bridge(&mgr)
    {
        App();
        EXPECT_TRUE(mgr.Init("1.00"));
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            QString(), [this](const QString& name, const QVariantMap& info) {
                // Written to the same journal as the answers; two separate lists could not show
                // which came first.
                bridge.journal.push_back(name.toStdString());
                notices.push_back(info);
            });
    }
    // The notification centre is shared by the whole process and the observer captures this rig,
    // so it must be removed before the members are destroyed.
    ~Rig() { platform::NotificationCenter::defaultCenter().removeObserver(observer); }
    // Until the session's queue is empty, or the session is gone.
    void Run(const std::string& name)
    {
        // The session is looked up by name on each pass because handling an event can end it, and
        // a pointer kept from before could then be stale.
        EXPECT_TRUE(RunUntil([&] {
            QueueSession* pSession = core.Session(name);
            return !pSession || pSession->queue.empty();
        }));
        // An empty queue does not mean that everything has arrived: notices posted while the last
        // event was handled are still waiting in the event loop.
        QCoreApplication::processEvents();
    }
    // A push target registered through the setter; the rig holds it.
    PushTarget& Pushes(void (SessionMgrBridge::*setter)(const PushNotifyParam&))
    {
        targets.push_back(std::make_shared<PushTarget>());
        PushNotifyParam param;
        param.notify = targets.back();
        (bridge.*setter)(param);
        // The reference stays valid when further targets are added, since the vector moves only
        // the shared pointers and not the objects.
        return *targets.back();
    }
    SessionCallParamPtr Caller()
    {
        auto cb = std::make_shared<SessionCallParam>();
        cb->Sel = [this](const QVariantMap& event, const QVariant&) { reports.push_back(event); };
        return cb;
    }
    UserRoot root;
    QueueCore core;
    SessionMgr mgr;
    NumberedBridge bridge;
    std::vector<QVariantMap> notices;
    std::vector<QVariantMap> reports;
    std::vector<std::shared_ptr<PushTarget>> targets;
    int observer = 0;
};

// Each connection event hands the callback a list of error text and session ID. The record's own
// Param is set to a recognisable text to show that it is not passed along.
TEST(NumberedHandlers, TCConnectRecordsHearTheSessionIDNotTheirParam)
{
    Rig rig;
    std::vector<QVariant> heard;
    auto cb = std::make_shared<SessionCallParam>();
    cb->Param = QStringLiteral("not passed");
    cb->ConnectSel = [&](const QVariant& value) { heard.push_back(value); };
    ASSERT_EQ(rig.bridge.TCJYConnectSession(cb, QString()), 2000);
    QueueSession* pSession = rig.core.Session("TCMultiJYSession0");
    ASSERT_NE(pSession, nullptr);
    pSession->Queue(18, Job("CTAJob_Open", 0, 2));
    FakeJob* pFailed = Job("CTAJob_Open", 0, 2);
    pFailed->texts["ErrInfo"] = "down";
    pSession->Queue(20, pFailed);
    pSession->Queue(17, Job("CTAJob_Open", 0, 5)); // put out: nothing for this kind
    rig.Run("TCMultiJYSession0");
    ASSERT_EQ(heard.size(), 2u);
    // A successful connection has an invalid QVariant in place of the error text, not an empty
    // string.
    EXPECT_EQ(heard[0].toList(), (QVariantList{QVariant(), 2000}));
    EXPECT_EQ(heard[1].toList(), (QVariantList{QStringLiteral("down"), 2000}));
}

TEST(NumberedHandlers, TCKickOutIsPostedAfterTheAnswerOnlyWhenAskedAndForMinusFive)
{
    // The notice needs three things at once: the check switched on, error type 4 and code -5. Each
    // of the negative cases breaks one of them. An empty error text does not stop the notice but
    // leaves ERR_INFO out of it.
    const struct {
        bool check;
        int errType, errCode;
        const char* errText;
        bool expected; // with a caller's record
        bool withInfo;
    } cases[] = {
        {false, 4, -5, "out", false, false}, {true, 4, -5, "out", true, true}, {true, 4, -5, "", true, false},
        {true, 4, -4, "out", false, false},  {true, 3, -5, "out", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.check) + " " + std::to_string(c.errType) + "/" + std::to_string(c.errCode));
        Rig rig;
        rig.bridge.TCJYSetCheckAnsIXErrorType(c.check);
        ASSERT_EQ(rig.bridge.TCJYConnectSession(std::make_shared<SessionCallParam>(), QString()), 2000);
        QueueSession* pSession = rig.core.Session("TCMultiJYSession0");
        // Only job 1 gets a record. Job 2 carries the same error, so a notice sent without regard
        // to the record would appear twice in the journal.
        rig.bridge.Expect(1, 2000);
        for (uint32_t nIndex : {1u, 2u}) { // the second has no caller: neither delivered nor reported
            FakeJob* pJob = Job("CTAJob_5xHttp", nIndex);
            pJob->ints["ErrType"] = c.errType;
            pJob->ints["ErrCode"] = c.errCode;
            pJob->texts["ErrInfo"] = c.errText;
            pJob->SetBody("Body", "reply");
            pSession->Queue(16, pJob);
        }
        rig.Run("TCMultiJYSession0");
        std::vector<std::string> expected{"answer"};
        if (c.expected)
            expected.push_back("MSG_TC_KICKOUT");
        // Comparing the whole journal checks order and number together: the answer first, then at
        // most one notice.
        EXPECT_EQ(rig.bridge.journal, expected);
        if (c.expected) {
            EXPECT_EQ(rig.notices[0].value("TC_KICKOUT_KEY_SESSIONID").toInt(), 2000);
            EXPECT_EQ(rig.notices[0].contains("ERR_INFO"), c.withInfo);
        }
    }
}

TEST(NumberedHandlers, NumberedAccountSessionsConnectAndPushUnderTheirOwnIDs)
{
    Rig rig;
    PushTarget& target = rig.Pushes(&SessionMgrBridge::SetTPSerNotify);
    // Two logins under the same name still get sessions of their own; the returned ID is 4000 plus
    // the number at the end of the session's name.
    ASSERT_EQ(rig.bridge.TPSerMultiLogin(QStringLiteral("ACL.checkuser"), QStringLiteral("first"), rig.Caller(),
                                         QString()),
              4000);
    ASSERT_EQ(rig.bridge.TPSerMultiLogin(QStringLiteral("ACL.checkuser"), QStringLiteral("second"), rig.Caller(),
                                         QString()),
              4001);
    for (int i : {0, 1}) {
        QueueSession* pSession = rig.core.Session("TPSerMultiSession" + std::to_string(i));
        ASSERT_NE(pSession, nullptr);
        pSession->Queue(18, Job("CTAJob_OpenEx", 0, 2));
        FakeJob* pPush = Job("CTAJob_Push", 0);
        pPush->SetBody("Body", "news");
        pPush->ints["PushType"] = 1;
        pSession->Queue(23, pPush);
        rig.Run("TPSerMultiSession" + std::to_string(i));
        // Each session's connection sent its own login's check on that session.
        ASSERT_EQ(pSession->jobs.size(), 1u);
        EXPECT_EQ(pSession->jobs[0]->Value("Body"), i ? "second" : "first");
    }
    ASSERT_EQ(target.pushes.size(), 2u);
    // Both sessions push to the one registered target, so the session ID in the event is the only
    // way to tell them apart.
    EXPECT_EQ(target.pushes[0].value("KEY_SESSIONID").toInt(), 4000);
    EXPECT_EQ(target.pushes[1].value("KEY_SESSIONID").toInt(), 4001);
}

// The session's events are queued in one go and handled in order, with the one that puts it out
// last, so that the answers and the push are delivered while the session still exists.
TEST(NumberedHandlers, MultiSessionsDeliverLoginStepsAndReportBeingPutOut)
{
    Rig rig;
    PushTarget& target = rig.Pushes(&SessionMgrBridge::SetHQNotify);
    ASSERT_EQ(rig.bridge.KivMultiSessionLogin({{"LOGINTYPE", "3"}}, rig.Caller(), QString()), 5000);
    QueueSession* pSession = rig.core.Session("KivMultiSession0");
    ASSERT_NE(pSession, nullptr);
    rig.bridge.Expect(1, 5000);
    rig.bridge.Expect(2, 5000);
    FakeJob* pStep = Job("CTAJob_InetTQL", 1, 2); // a login step: the quote session would drop it
    pStep->SetBody("Body", "step");
    pSession->Queue(16, pStep);
    FakeJob* pRaw = Job("CTAJob_RAW", 2, 2);
    pRaw->SetBody("Body", "raw");
    pSession->Queue(16, pRaw);
    FakeJob* pPush = Job("CTAJob_Push", 0);
    pPush->SetBody("Body", "tick");
    pPush->ints["PushType"] = 5;
    pSession->Queue(23, pPush);
    pSession->Queue(17, Job("CTAJob_Push", 0));
    rig.Run("KivMultiSession0");
    ASSERT_EQ(rig.bridge.answers.size(), 2u);
    EXPECT_EQ(rig.bridge.answers[0].value("KEY_DATA").toString(), "step");
    EXPECT_EQ(rig.bridge.answers[1].value("KEY_DATA").toByteArray(), QByteArray("raw"));
    ASSERT_EQ(target.pushes.size(), 1u);
    EXPECT_EQ(target.pushes[0].value("KEY_SESSIONID").toInt(), 5000);
    // The login's caller hears of being put out exactly once. Without CON_ERR the report can be
    // told from a failed connection, which carries that key in the multi-account test below.
    ASSERT_EQ(rig.reports.size(), 1u);
    EXPECT_EQ(rig.reports[0].value("ERR_CODE").toInt(), 400601);
    EXPECT_EQ(rig.reports[0].value("ERR_INFO").toString(), "E_PKickout");
    EXPECT_FALSE(rig.reports[0].contains("CON_ERR"));
    // Looked up again by name: the pointer taken at the start must not be used once the login has
    // been quit.
    EXPECT_EQ(rig.core.Session("KivMultiSession0"), nullptr) << "put out: the login is quit";
}

TEST(NumberedHandlers, MultiAccountSessionsIgnorePushesAndTransfersAndEndAFailedFirstConnection)
{
    Rig rig;
    PushTarget& service = rig.Pushes(&SessionMgrBridge::SetTPSerNotify);
    PushTarget& quote = rig.Pushes(&SessionMgrBridge::SetHQNotify);
    ASSERT_EQ(rig.bridge.TPJYLogin_M(QStringLiteral("X"), QStringLiteral("req"), rig.Caller(), QString(),
                                     QStringLiteral("acct")),
              1000);
    QueueSession* pSession = rig.core.Session("TPMultiJYSession0");
    ASSERT_NE(pSession, nullptr);
    // All three jobs get a record, so a missing answer for the two transfers comes from their job
    // type and not from an unknown job.
    rig.bridge.Expect(1, 1000);
    rig.bridge.Expect(2, 1000);
    rig.bridge.Expect(3, 1000);
    FakeJob* pCall = Job("CTAJob_InetTQL", 1);
    pCall->SetBody("Body", "answer");
    pSession->Queue(16, pCall);
    pSession->Queue(16, Job("CTAJob_TFSDownLoadEx", 2));
    pSession->Queue(16, Job("CTAJob_Redirect", 3));
    FakeJob* pPush = Job("CTAJob_Push", 0);
    pPush->SetBody("Body", "p");
    pSession->Queue(23, pPush);
    // The failed first connection is queued last because it ends the session, and the jobs before
    // it have to be handled first.
    FakeJob* pFailed = Job("CTAJob_OpenEx", 0, 2);
    pFailed->texts["ErrInfo"] = "refused";
    pSession->Queue(20, pFailed);
    rig.Run("TPMultiJYSession0");
    // Only the CTAJob_InetTQL job is answered; the download and the redirect leave their records
    // uncalled.
    ASSERT_EQ(rig.bridge.answers.size(), 1u);
    EXPECT_EQ(rig.bridge.answers[0].value("KEY_DATA").toString(), "answer");
    EXPECT_TRUE(service.pushes.empty());
    EXPECT_TRUE(quote.pushes.empty());
    ASSERT_EQ(rig.reports.size(), 1u);
    // CON_ERR carries the session ID, and the name given at login comes back with it.
    EXPECT_EQ(rig.reports[0].value("CON_ERR").toInt(), 1000);
    EXPECT_EQ(rig.reports[0].value("KEY_SESSIONNAME").toString(), "acct");
    EXPECT_EQ(rig.core.Session("TPMultiJYSession0"), nullptr);
    // The account name is released together with the session, so looking it up gives -1 and not
    // the old 1000.
    EXPECT_EQ(rig.bridge.GetSessionID_M(QStringLiteral("acct")), -1);
}

} // namespace
