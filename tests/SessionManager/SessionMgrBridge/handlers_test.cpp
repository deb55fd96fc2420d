// The handlers of the single-session kinds over scripted sessions whose queues the test fills: which rules each
// applies (local notices, login abort, guest commit, body forms, order of tests) and the forwarded messages.
#include "EventRig.h"

#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

// Plants records straight into the bridge's maps, so that an event queued by a test finds a caller
// without any real call having started the job. The callbacks reach answers and connects through
// this, so a record must not be called once the bridge is gone.
class HandlerBridge : public SessionMgrBridge {
public:
    using SessionMgrBridge::SessionMgrBridge;
    // A caller's record under the job key; its answers are kept in order.
    void Expect(uint32_t nIndex, int nType)
    {
        auto cb = std::make_shared<SessionCallParam>();
        cb->Sel = [this](const QVariantMap& event, const QVariant&) { answers.push_back(event); };
        // The key is the job index as decimal text: Expect(1, 8) files the record under "1", and a
        // job made with index 1 finds it there.
        const QString key = QString::number(nIndex);
        m_dictJobCB[key] = cb;
        // The type code goes into a second map under the same key, so the two maps must be filled
        // together.
        m_dictJobCBType[key] = nType;
    }
    void WaitForConnect(int nType)
    {
        auto cb = std::make_shared<SessionCallParam>();
        // A connect result is one bare value, not a map: the CTP test below gets a string for a
        // failure and an invalid QVariant for a success.
        cb->ConnectSel = [this](const QVariant& value) { connects.push_back(value); };
        // Connect records are keyed by the session's type code, while job records are keyed by job
        // index; WaitForConnect(8) files under "8".
        m_dictConnectCB[QString::number(nType)] = cb;
    }
    // One entry of any value is enough, because VOVCached() asks no more than whether the cache is
    // empty.
    void CacheVOV() { m_vovCache.insert(QStringLiteral("vov"), 1); }
    bool VOVCached() const { return !m_vovCache.isEmpty(); }

    std::vector<QVariantMap> answers;
    std::vector<QVariant> connects;
};

// One connected session of the given kind with its bridge. The manager holds a pointer to the core
// and the bridge one to the manager, so the members must stay declared in this order: they are
// built core first and destroyed bridge first.
struct Rig {
    explicit Rig(int nType) : mgr(&core), bridge(&mgr)
    {
        App();
        EXPECT_TRUE(mgr.Init("1.00"));
        // The handler is chosen by type code and the same code is passed along, so the session's
        // events reach the rules of the kind under test.
        EXPECT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(nType), nType, "200"));
        // The core files sessions by kind name, so the code is turned into its name first; code 8,
        // for example, is "CTPSession".
        session = core.Session(SessionKindOf(nType)->name);
        // The observer keeps names alone, in the order posted. Its number is stored because the
        // destructor needs it to take the observer out again.
        journal = platform::NotificationCenter::defaultCenter().addObserver(
            QString(), [this](const QString& name, const QVariantMap&) { posted.push_back(name.toStdString()); });
    }
    // The notification center outlives the rig and the observer captures this. Tests build a new
    // rig on each pass of a loop, so an observer left behind would write into a destroyed one.
    ~Rig() { platform::NotificationCenter::defaultCenter().removeObserver(journal); }
    void Run()
    {
        // An empty queue shows that the events were taken, not that everything they posted to the
        // main thread has run; the extra processEvents() after this delivers what is still
        // waiting.
        EXPECT_TRUE(RunUntil([&] { return session->queue.empty(); }));
        QCoreApplication::processEvents();
    }
    UserRoot root;
    QueueCore core;
    SessionMgr mgr;
    HandlerBridge bridge;
    QueueSession* session = nullptr;
    std::vector<std::string> posted;
    int journal = 0;
};

TEST(BridgeHandlers, LoginStepFailuresAbortTheLoginExceptOnTheTradeSession)
{
    // The exception belongs to the session and not to the job class: the same CTAJob_InetTQL
    // aborts the login on 2, 6 and 7 but not on 5.
    const struct {
        int nType;
        const char* className;
        int aborts;
    } cases[] = {
        {2, "CTAJob_InetTQL", 1}, {3, "CTAJob_5xHttp", 1}, {4, "CTAJob_5xhSSLShake", 1},
        {5, "CTAJob_InetTQL", 0}, {6, "CTAJob_InetTQL", 1}, {7, "CTAJob_InetTQL", 1},
    };
    for (const auto& c : cases) {
        Rig rig(c.nType);
        rig.bridge.Expect(1, c.nType);
        // The arguments after the class are the job index, the job type and the error: index 1
        // matches Expect(1), type 2 is that of a login job, and the final 1 makes it a failure.
        rig.session->Queue(16, Job(c.className, 1, 2, 1));
        rig.Run();
        EXPECT_EQ(rig.session->aborts, c.aborts) << c.nType;
        // Aborting does not swallow the answer. The size must be asserted, not just expected,
        // because the next line reads element 0.
        ASSERT_EQ(rig.bridge.answers.size(), 1u) << "delivered all the same: " << c.nType;
        EXPECT_EQ(rig.bridge.answers[0].value(QStringLiteral("ERR_INFO")), QStringLiteral("failed"));
    }
}

TEST(BridgeHandlers, LocalNoticesAreNoticesExceptOnTheTQSession)
{
    for (int nType : {2, 5, 6, 7, 8}) {
        Rig rig(nType);
        rig.bridge.Expect(1, nType);
        FakeJob* pJob = Job("CTAJob_InetTQL", 1);
        // The "Local:" name is what sets this job apart from an ordinary answer; index and class
        // are the same as for a job that a caller waits for.
        pJob->texts["Name"] = "Local:SelfStockDS";
        pJob->SetBody("Body", "done");
        rig.session->Queue(16, pJob);
        rig.Run();
        // With type 2 the job counts as an answer: one delivery, nothing posted, record taken out.
        // With 5, 6, 7 and 8 it is the reverse: no delivery, one notification, record still under
        // "1".
        const bool bNotice = nType != 2;
        EXPECT_EQ(rig.bridge.answers.size(), bNotice ? 0u : 1u) << nType;
        EXPECT_EQ(rig.posted, bNotice ? std::vector<std::string>{"MSG_VOV_SYNC_RESULT"} : std::vector<std::string>{})
            << nType;
        EXPECT_EQ(rig.bridge.JobCBs().count(QStringLiteral("1")), bNotice ? 1u : 0u) << "a notice leaves the record";
    }
}

TEST(BridgeHandlers, EachKindDeliversOnlyTheClassesItKnowsInTheirForms)
{
    struct Case {
        int nType;
        const char* className;
        std::optional<QVariant> keyData; // nullopt: delivered without "KEY_DATA"; no case: not delivered
        bool delivered;
    };
    // The form depends on the class: 5xHttp and InetTQL give the body as a string, Redirect and
    // RAW give it as bytes, the TFS classes give the server path, and the 5xhSSL classes give no
    // data. Whether a class is delivered depends on the kind: Redirect reaches the caller on 8 but
    // not on 2.
    const Case cases[] = {
        {3, "CTAJob_5xHttp", QVariant(QStringLiteral("body")), true},
        {3, "CTAJob_5xhSSLShake", std::nullopt, true},
        {4, "CTAJob_5xhSSLTouch", std::nullopt, true},
        {3, "CTAJob_InetTQL", std::nullopt, false},
        {2, "CTAJob_InetTQL", QVariant(QStringLiteral("body")), true},
        {2, "CTAJob_TFSUpLoadEx", QVariant(QStringLiteral("|srv|f")), true},
        {2, "CTAJob_Redirect", std::nullopt, false},
        {6, "CTAJob_TFSDownLoadEx", QVariant(QStringLiteral("|srv|f")), true},
        {6, "CTAJob_5xHttp", std::nullopt, false},
        {5, "CTAJob_TFSUpLoadEx", std::nullopt, false},
        {8, "CTAJob_Redirect", QVariant(QByteArray("body")), true},
        {8, "CTAJob_RAW", QVariant(QByteArray("body")), true},
        {8, "CTAJob_InetTQL", QVariant(QStringLiteral("body")), true},
    };
    for (const Case& c : cases) {
        Rig rig(c.nType);
        rig.bridge.Expect(1, c.nType);
        FakeJob* pJob = Job(c.className, 1);
        // The name has no "Local:" prefix, so the notice rule of the previous test cannot be what
        // keeps a job from its caller.
        pJob->texts["Name"] = "Some.call";
        pJob->SetBody("Body", "body");
        // Each job carries both a body and a server path, whatever its class, so an answer built
        // from the wrong field shows up as a wrong value.
        pJob->texts["TFSServerPath"] = "|srv|f";
        rig.session->Queue(16, pJob);
        rig.Run();
        ASSERT_EQ(rig.bridge.answers.size(), c.delivered ? 1u : 0u) << c.nType << " " << c.className;
        if (!c.delivered)
            continue;
        const QVariantMap& answer = rig.bridge.answers[0];
        // Presence is tested apart from the value, because value() on a missing key returns an
        // invalid QVariant instead of failing.
        EXPECT_EQ(answer.contains(QStringLiteral("KEY_DATA")), c.keyData.has_value()) << c.className;
        if (c.keyData) {
            EXPECT_EQ(answer.value(QStringLiteral("KEY_DATA")), *c.keyData) << c.className;
        }
    }
}

TEST(BridgeHandlers, TheCTPSessionTestsTheJobTypeFirstAndCommitsAsGuestOnConnecting)
{
    Rig rig(8);
    rig.bridge.WaitForConnect(8);
    rig.bridge.Expect(1, 8);
    rig.session->Queue(16, Job("CTAJob_InetTQL", 1, 2)); // an answer of a connect job: ignored
    rig.session->Queue(18, Job("CTAJob_OpenEx", 0, 5));  // a connect event of an ordinary job: ignored
    // Event 20 with job type 2 is the first of the three that passes the job type test, so it
    // accounts for the single connect result below.
    rig.session->Queue(20, Job("CTAJob_OpenEx", 0, 2));
    rig.Run();
    EXPECT_TRUE(rig.bridge.answers.empty());
    EXPECT_FALSE(rig.session->committed) << "a failure commits nothing";
    ASSERT_EQ(rig.bridge.connects.size(), 1u);
    EXPECT_EQ(rig.bridge.connects[0], QString(""));

    // The same job as before, now with event 18. Event 18 with job type 5 was ignored above, so it
    // takes both the event and the job type to commit.
    rig.session->Queue(18, Job("CTAJob_OpenEx", 0, 2));
    rig.Run();
    EXPECT_TRUE(rig.session->committed);
    EXPECT_EQ(rig.core.clients["CTPSession"]->needInfo, "guest|guest|Branch|0");
    // WaitForConnect was called once and yet both results arrived: a connect record stays in its
    // map after use, unlike a job record, which is taken out.
    ASSERT_EQ(rig.bridge.connects.size(), 2u);
    EXPECT_FALSE(rig.bridge.connects[1].isValid());
}

TEST(BridgeHandlers, TheAccountSessionsConnectEventsDriveTheBridgesOwnLogin)
{
    Rig rig(6);
    std::vector<QVariantMap> calls;
    auto cb = std::make_shared<SessionCallParam>();
    cb->Sel = [&](const QVariantMap& event, const QVariant&) { calls.push_back(event); };
    // The return value is the type code of the account session, 6, and not a success flag of 1.
    ASSERT_EQ(rig.bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), QStringLiteral("request"), cb,
                                    QStringLiteral("200")),
              6);
    rig.bridge.WaitForConnect(6); // not used by this kind
    // 18 and 19 alike send the login request; kick-outs are left alone.
    for (int nEvent : {18, 19, 17}) {
        rig.session->Queue(nEvent, Job("CTAJob_OpenEx", 0, 2));
        rig.Run();
    }
    // Three events gave two requests, so 17 sent nothing.
    ASSERT_EQ(rig.session->jobs.size(), 2u);
    for (FakeJob* pJob : rig.session->jobs) {
        EXPECT_EQ(pJob->Value("Name"), "ACL.checkuser");
        EXPECT_EQ(pJob->Value("Body"), "request");
        EXPECT_EQ(pJob->Int("JobType"), 2);
    }
    EXPECT_TRUE(rig.bridge.connects.empty());
    // A failure before any commit ends the login with the session's text.
    rig.session->Queue(20, Job("CTAJob_OpenEx", 0, 2, 1));
    // Run() would read the queue through rig.session, and that session is destroyed as this event
    // is handled, so the wait watches the caller's list instead.
    ASSERT_TRUE(RunUntil([&] { return !calls.empty(); })); // the session goes with the login
    QCoreApplication::processEvents();
    ASSERT_EQ(calls.size(), 1u);
    // The whole map is compared, so a further key would fail as well. CON_ERR carries the type
    // code of the session that could not log in.
    EXPECT_EQ(calls[0], (QVariantMap{{QStringLiteral("ERR_INFO"), QStringLiteral("failed")},
                                     {QStringLiteral("CON_ERR"), 6}}));
    EXPECT_FALSE(rig.bridge.TPSerLoginRecord().has_value());
}

// Keeps each push and its parameter in step: element i of both lists belongs to the same
// notification.
struct PushTarget : PushNotifyProtocol {
    void OnPushNotify(const QVariantMap& push, const QVariant& param) override
    {
        pushes.push_back(push);
        params.push_back(param);
    }
    std::vector<QVariantMap> pushes;
    std::vector<QVariant> params;
};

TEST(BridgeHandlers, PushesGoToTheKindsTargetWithTheSessionIdOnlyForTheServiceSessions)
{
    // Types 3 and 5 have no push route at all; 2 and 8 deliver without an id, while 6 and 7 add
    // it.
    const struct {
        int nType;
        bool withID;
        bool handled;
    } cases[] = {{2, false, true}, {6, true, true}, {7, true, true}, {8, false, true}, {3, false, false},
                 {5, false, false}};
    for (const auto& c : cases) {
        Rig rig(c.nType);
        auto target = std::make_shared<PushTarget>();
        PushNotifyParam record;
        record.notify = target;
        record.Param = c.nType;
        // The same target is set through all four setters whatever the kind, so when 3 and 5
        // deliver nothing, it is not for want of a target.
        rig.bridge.SetTQNotify(record);
        rig.bridge.SetTPSerNotify(record);
        rig.bridge.SetTPSer2Notify(record);
        rig.bridge.SetCTPNotify(record);
        // A push belongs to no call, hence index 0; its text travels under "PushTQL" instead of
        // "Body".
        FakeJob* pJob = Job("CTAJob_InetTQL", 0, 5);
        pJob->ints["PushType"] = 4;
        pJob->SetBody("PushTQL", "news");
        rig.session->Queue(23, pJob);
        rig.Run();
        ASSERT_EQ(target->pushes.size(), c.handled ? 1u : 0u) << c.nType;
        if (!c.handled)
            continue;
        // For type 6 the expected map is PUSH_DATA "news", PUSH_TYPE 4 and KEY_SESSIONID 6; for
        // type 2 it is the first two alone, and an id there would fail the comparison.
        QVariantMap expected{{QStringLiteral("PUSH_DATA"), QStringLiteral("news")}, {QStringLiteral("PUSH_TYPE"), 4}};
        if (c.withID)
            expected.insert(QStringLiteral("KEY_SESSIONID"), c.nType);
        EXPECT_EQ(target->pushes[0], expected) << c.nType;
        EXPECT_EQ(target->params[0], c.nType);
    }
}

// Both routes write into one list, so a single comparison covers order, route and content. A toast
// is marked by its prefix, and a valid parameter would add "+param".
struct MessageTarget : IOCtrlNotifyProtocol {
    void OnIOCtrlNotify(int nCode, const QString& text, const QVariant& param) override
    {
        seen.push_back(QString::number(nCode) + ":" + text + (param.isValid() ? "+param" : ""));
    }
    void OnShowToast(const QString& text, const QVariant&) override { seen.push_back("toast:" + text); }
    std::vector<QString> seen;
};

TEST(BridgeHandlers, ForwardedMessagesResetTheCacheAndReachTheirReceiver)
{
    App();
    UserRoot root;
    QueueCore core;
    SessionMgr mgr(&core);
    HandlerBridge bridge(&mgr);
    bridge.CacheVOV();
    // The argument is a list of code and text. The handler is called directly, so neither Init()
    // nor a session is needed here.
    bridge.OnIOCtrlNotify(QVariantList{100, QStringLiteral("server data")});
    EXPECT_FALSE(bridge.VOVCached()) << "reset even without a receiver";

    auto target = std::make_shared<MessageTarget>();
    bridge.SetIOCtrlNotify(target);
    bridge.OnIOCtrlNotify(QVariantList{100, QStringLiteral("a")});
    bridge.OnIOCtrlNotify(QVariantList{101, QStringLiteral("慢")});
    // The cache is filled again only after codes 100 and 101 have passed, so the final check
    // speaks for just the two messages that follow: an unlisted code, and a 100 without its text.
    bridge.CacheVOV();
    bridge.OnIOCtrlNotify(QVariantList{102, QStringLiteral("c")});
    bridge.OnIOCtrlNotify(QVariantList{100});
    EXPECT_EQ(target->seen, (std::vector<QString>{QStringLiteral("100:a"), QStringLiteral("toast:慢")}));
    EXPECT_TRUE(bridge.VOVCached()) << "other codes and short messages change nothing";
}

} // namespace
