// The event dispatch frame and its rules over a scripted session whose queue the test fills: a test handler for
// type 2 built from the frame and the rules, in either order of tests, delivers answers, connect changes, local
// notices and pushes on the main thread.
#include "EventRig.h"

#include "SessionManager/Base/DataServiceBase.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/DataService_Util/CHQRightCtrl.h"

#include "peers/transport/TradeServer.h"
#include "platform/NotificationCenter.h"
#include "platform/TextCodec.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAJob.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "security/TPKI.h"
#include "tests/rudiv/dediz/TcFixture.h"
#include "tests/rudiv/dediz/TcServerInfo.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

// Expected when the job has an error text that is empty or can't be decoded. A job with no error
// text gives no "ERR_INFO" at all, which the dictionary test keeps apart from this case.
const QString kUnknown = QStringLiteral("未知错误");

// Routes events as a real handler would, but keeps what comes out in plain vectors. A test sets
// order and trimmed before it queues anything, since both are read at the moment an event is
// handled.
class TestBridge : public SessionMgrBridge {
public:
    using SessionMgrBridge::SessionMgrBridge;
    // The frame calls the lambda once for an event that carries a job, so a return inside it ends
    // that one event and the frame goes on with the queue.
    void OnTQNotify(int nType) override
    {
        ++runs;
        int nHandled = 0;
        EventFrame(nType, [&](const SessionEvent& event) {
            // Counted before routing, so an event that is later ignored or has an unlisted class
            // still shows up in handledPerRun.
            ++nHandled;
            switch (RouteOf(event, order)) {
            case EventRoute::Connect:
                // The login is committed before the record is called, so a caller reacting to the
                // connect finds the commit already attempted. CommitGuestLogin itself decides
                // whether the event qualifies: the connect test expects no commit for failures or
                // for a connect with job type 5.
                CommitGuestLogin(event);
                DeliverToConnect(event);
                break;
            case EventRoute::Kickout:
                // A kick-out uses the same record as a connect but commits nothing. The caller
                // tells them apart by the value, "E_PKickout" for the kick-out.
                DeliverToConnect(event);
                break;
            case EventRoute::Answer: {
                // Comes before the class check, so a failed login step can abort the session even
                // when its class has no body form and the event ends just below.
                AbortFailedLoginStep(event);
                const std::optional<BodyForm> form = BodyFormOf(event.className);
                // A class without a body form stops here, before DeliverToJob, so the caller's
                // record is neither called nor removed.
                if (!form)
                    return;
                QVariantMap dict = AnswerDict(event, *form, trimmed);
                // Local notices come as CTAJob_InetTQL answers too, so they are tried first. True
                // means the notice was taken; without the return it would also be looked up under
                // its job index and could use up a caller's record.
                if (event.className == "CTAJob_InetTQL" && DeliverLocalNotice(event, dict))
                    return;
                DeliverToJob(event, dict);
                break;
            }
            case EventRoute::Push:
                DeliverPush(m_tqCB, PushDict(event, true));
                break;
            case EventRoute::Ignore:
                break;
            }
        });
        // Pushed once the frame has returned, which gives one entry per notification, including a
        // 0 for a run that found nothing queued.
        handledPerRun.push_back(nHandled);
    }
    // A caller's record under the job key; its answers are kept in order.
    void Expect(uint32_t nIndex, int nType = 2)
    {
        auto cb = std::make_shared<SessionCallParam>();
        cb->Param = QStringLiteral("param");
        // The callback captures this, so the bridge must outlive the record. It checks the
        // parameter as well, because the record has to hand back what the caller stored with it.
        cb->Sel = [this, nIndex](const QVariantMap& event, const QVariant& param) {
            answers.push_back({nIndex, event});
            EXPECT_EQ(param, QStringLiteral("param"));
        };
        // The index is turned into a signed number before it becomes text, to match the key the
        // bridge looks up: 0xFFFFFFFF is stored under "-1", not "4294967295".
        const QString key = QString::number(static_cast<int32_t>(nIndex));
        m_dictJobCB[key] = cb;
        // The type is kept in a second map under the same key. QuitSession(2) drops the records
        // whose type is 2 and leaves the others, so both maps have to be filled together.
        m_dictJobCBType[key] = nType;
    }
    // Connect records are keyed by session type, not by job index, and stay in place after a call,
    // so one record can receive several connect events.
    void WaitForConnect(int nType)
    {
        auto cb = std::make_shared<SessionCallParam>();
        // The QVariant is stored as it came, because an invalid value and an empty text mean
        // different things to the connect test.
        cb->ConnectSel = [this](const QVariant& value) { connects.push_back(value); };
        m_dictConnectCB[QString::number(nType)] = cb;
    }
    void SetUpdateTarget(const std::shared_ptr<UpdateNotifyProtocol>& target)
    {
        m_updateCB = UpdateNotifyParam{};
        m_updateCB->notify = target;
        m_updateCB->Param = QStringLiteral("update");
    }
    using SessionMgrBridge::QuitSession;

    // Chooses whether RouteOf looks at the event number or the job type first. It matters for
    // events whose job type doesn't match the session, such as event 18 with job type 5.
    EventOrder order = EventOrder::EventFirst;
    // Passed to AnswerDict: when true, a character cut in half at the end of the error text is
    // dropped, where otherwise the whole text becomes the unknown error.
    bool trimmed = false;
    int runs = 0;
    std::vector<int> handledPerRun;
    std::vector<std::pair<uint32_t, QVariantMap>> answers;
    std::vector<QVariant> connects;
};

// Members are built in declaration order and destroyed in reverse. The manager points to the core
// and the bridge to the manager, so core, mgr and bridge must stay in this order.
struct Rig {
    Rig() : mgr(&core), bridge(&mgr)
    {
        App();
        EXPECT_TRUE(mgr.Init("1.00"));
        EXPECT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(2), 2, "101"));
        // The session exists in the core only after ConnectSession, so it can't be fetched
        // earlier.
        session = core.Session("TQSession");
    }
    // An empty queue is not the end: one run can take several events while the notifications for
    // the others are still pending. The extra processEvents lets those run too, which the count of
    // four runs in the first test depends on.
    void Run()
    {
        EXPECT_TRUE(RunUntil([&] { return session->queue.empty(); }));
        QCoreApplication::processEvents();
    }
    UserRoot root;
    QueueCore core;
    SessionMgr mgr;
    TestBridge bridge;
    // Looked up from the core, not owned here. After QuitSession the core no longer has this
    // session, so a test that reconnects must fetch the pointer again.
    QueueSession* session = nullptr;
};

// Source literals are UTF-8, while the bridge decodes job texts as GB 18030, so scripted Chinese
// texts have to be converted first.
std::string Gb(const char* lpszUtf8)
{
    return encodeGb18030(QString::fromUtf8(lpszUtf8)).toStdString();
}

TEST(BridgeEventFrame, AnswersQueuedBeforeTheMainThreadRunsAreDeliveredInOrderByTheFirstRun)
{
    Rig rig;
    rig.bridge.Expect(1);
    rig.bridge.Expect(2);
    rig.session->Queue(16, Job("CTAJob_InetTQL", 1));
    rig.session->Queue(16, nullptr); // no job: skipped
    // Event 9 with job type 7 has no route that delivers, but it does have a job, so it reaches
    // the lambda and is counted.
    rig.session->Queue(9, Job("CTAJob_InetTQL", 3, 7));
    rig.session->Queue(16, Job("CTAJob_InetTQL", 2));
    rig.Run();
    ASSERT_EQ(rig.bridge.answers.size(), 2u);
    EXPECT_EQ(rig.bridge.answers[0].first, 1u);
    EXPECT_EQ(rig.bridge.answers[1].first, 2u);
    // Four notifications: the first run took every event, later runs found the queue empty.
    ASSERT_EQ(rig.bridge.handledPerRun.size(), 4u);
    // Three of the four queued events: the answers 1 and 2 and the ignored event 9. The one
    // without a job never gets to the lambda.
    EXPECT_EQ(rig.bridge.handledPerRun[0], 3);
    for (size_t i = 1; i < rig.bridge.handledPerRun.size(); ++i)
        EXPECT_EQ(rig.bridge.handledPerRun[i], 0);
    EXPECT_TRUE(rig.bridge.JobCBs().empty()) << "delivered records are removed";
}

TEST(BridgeEventFrame, AnswerDictionariesFollowTheErrorTextAndBodyRules)
{
    struct Case {
        const char* name;
        const char* className;
        std::optional<std::string> errInfo; // nullopt: the job has none
        bool trimmed;
        std::function<void(FakeJob&)> setup;
        std::optional<QVariant> keyData; // nullopt: no "KEY_DATA"
        std::optional<QString> errText;  // nullopt: no "ERR_INFO"
    };
    const std::string lead = Gb("行情").substr(0, 3); // a whole character and the first byte of the next
    // Longer than the 511 bytes a server path may have, so the expected value is the first 511
    // characters and not an error.
    const std::string longPath = std::string(600, 'p');
    // Error text and body are judged separately: most body cases leave the error text empty, so
    // the unknown error stands beside valid data. A body that is missing, has length 0 or can't be
    // decoded gives no "KEY_DATA" rather than an empty one. With trimming, a lone lead byte
    // shrinks to nothing and so ends as the unknown error again.
    const std::vector<Case> cases = {
        {"empty error text", "CTAJob_InetTQL", std::string(), false, {}, std::nullopt, kUnknown},
        {"no error text", "CTAJob_InetTQL", std::nullopt, false, {}, std::nullopt, std::nullopt},
        {"text error", "CTAJob_InetTQL", Gb("系统忙"), false, {}, std::nullopt, QStringLiteral("系统忙")},
        {"half character", "CTAJob_InetTQL", lead, false, {}, std::nullopt, kUnknown},
        {"half character trimmed", "CTAJob_InetTQL", lead, true, {}, std::nullopt, QStringLiteral("行")},
        {"only a lead byte trimmed", "CTAJob_InetTQL", std::string("\x81"), true, {}, std::nullopt, kUnknown},
        {"text body", "CTAJob_InetTQL", std::string(), false, [](FakeJob& j) { j.SetBody("Body", Gb("成交")); },
         QVariant(QStringLiteral("成交")), kUnknown},
        {"body of length 0", "CTAJob_InetTQL", std::string(), false,
         [](FakeJob& j) { j.bodies["Body"] = FakeJob::Bytes{"abc", 0, true}; }, std::nullopt, kUnknown},
        {"length without bytes", "CTAJob_InetTQL", std::string(), false,
         [](FakeJob& j) { j.bodies["Body"] = FakeJob::Bytes{"abc", 3, false}; }, std::nullopt, kUnknown},
        {"body not GB 18030", "CTAJob_5xHttp", std::string(), false, [](FakeJob& j) { j.SetBody("Body", "\x81"); },
         std::nullopt, kUnknown},
        {"data body", "CTAJob_Redirect", std::string(), false,
         [](FakeJob& j) { j.SetBody("Body", std::string("\x00\x01\xff", 3)); },
         QVariant(QByteArray("\x00\x01\xff", 3)), kUnknown},
        {"handshake never has data", "CTAJob_5xhSSLShake", std::string(), false,
         [](FakeJob& j) { j.SetBody("Body", "x"); }, std::nullopt, kUnknown},
        {"server path", "CTAJob_TFSDownLoadEx", std::string(), false,
         [](FakeJob& j) { j.texts["TFSServerPath"] = "/user/a.txt"; }, QVariant(QStringLiteral("/user/a.txt")), kUnknown},
        {"empty server path", "CTAJob_TFSUpLoadEx", std::string(), false, {}, std::nullopt, kUnknown},
        {"server path over 511 bytes", "CTAJob_TFSUpLoadEx", std::string(), false,
         [&](FakeJob& j) { j.texts["TFSServerPath"] = longPath; }, QVariant(QString(511, QLatin1Char('p'))), kUnknown},
    };
    for (const Case& c : cases) {
        // A new rig per case, so records and answers of one case can't satisfy the checks of the
        // next.
        Rig rig;
        rig.bridge.trimmed = c.trimmed;
        rig.bridge.Expect(5);
        FakeJob* pJob = Job(c.className, 5);
        // Two different values, one of them negative, so that swapped fields or a lost sign would
        // fail the checks below.
        pJob->ints["ErrType"] = 3;
        pJob->ints["ErrCode"] = -7;
        if (c.errInfo)
            pJob->texts["ErrInfo"] = *c.errInfo;
        else
            pJob->texts.erase("ErrInfo");
        if (c.setup)
            c.setup(*pJob);
        rig.session->Queue(16, pJob);
        rig.Run();
        ASSERT_EQ(rig.bridge.answers.size(), 1u) << c.name;
        const QVariantMap& dict = rig.bridge.answers[0].second;
        EXPECT_EQ(dict.value("ERR_TYPE"), QVariant(3)) << c.name;
        EXPECT_EQ(dict.value("ERR_CODE"), QVariant(-7)) << c.name;
        // Presence is tested apart from the value, since value() on a missing key gives an invalid
        // QVariant whose text is empty as well.
        EXPECT_EQ(dict.contains("ERR_INFO"), c.errText.has_value()) << c.name;
        if (c.errText) {
            EXPECT_EQ(dict.value("ERR_INFO").toString(), *c.errText) << c.name;
        }
        EXPECT_EQ(dict.contains("KEY_DATA"), c.keyData.has_value()) << c.name;
        if (c.keyData) {
            EXPECT_EQ(dict.value("KEY_DATA"), *c.keyData) << c.name;
        }
    }
}

// "CacheUserInfo" as the quote rights read it: the user's country.
class CountryService : public CDataServiceBase {
public:
    explicit CountryService(kiv::mobile::IAppCore* pCore) : CDataServiceBase(nullptr, pCore, "CacheUserInfo") {}
    // The variable arguments depend on the key. For "Country" they are the output buffer and its
    // size, read in that order; for another key they are left unread because their types aren't
    // known here.
    int32_t GetOptEx(const char* lpszKey, va_list args) override
    {
        if (strcmp(lpszKey, "Country") != 0)
            return 1;
        char* lpszOut = va_arg(args, char*);
        const int nSize = va_arg(args, int);
        // The size passed by the caller bounds the write and the result is terminated. "US" lies
        // outside the rule's range "CN", which is what makes the quote rights refuse the request.
        snprintf(lpszOut, static_cast<size_t>(nSize), "US");
        return 1;
    }
    kiv::mobile::tagReflexClass* GetReflexClass() override { return nullptr; }
};

// A core for the quote rights alone: its configuration, the user's country and the bridge's own application
// information, through which its tips go up.
class RightsCore : public qhtest::TestAppCore {
public:
    RightsCore(const std::string& cfg, kiv::mobile::IAppInfo* pInfo) : TestAppCore(cfg), m_pInfo(pInfo) {}
    kiv::mobile::IAppInfo* GetAppInfo() override { return m_pInfo; }
    kiv::mobile::IDataService* GetDataService(kiv::mobile::IMBClient* pClient, const char* lpszName) override
    {
        // Answers the lookup without a client for this one name; a lookup made for a client gets
        // null, even under the same name.
        return !pClient && strcmp(lpszName, "CacheUserInfo") == 0 ? &m_country : nullptr;
    }
    using TestAppCore::GetDataService;

private:
    kiv::mobile::IAppInfo* m_pInfo;
    // Handed the core while the core is still being constructed. The base class and m_pInfo are
    // already set by then, because members are initialised in declaration order.
    CountryService m_country{this};
};

// Puts both kinds of tip into one list. A toast has no code of its own, so it is stored under 101,
// the code the refusal test looks for.
struct TipTarget : IOCtrlNotifyProtocol {
    void OnIOCtrlNotify(int nCode, const QString& text, const QVariant&) override { tips.push_back({nCode, text}); }
    void OnShowToast(const QString& text, const QVariant&) override { tips.push_back({101, text}); }
    std::vector<std::pair<int, QString>> tips;
};

TEST(BridgeEventFrame, TheCoresOwnTextsReachTheCallerAsChinese)
{
    Rig rig;
    auto target = std::make_shared<TipTarget>();
    rig.bridge.SetIOCtrlNotify(target);

    // A request the quote rights refuse: the real service writes the job's error text and the tip.
    RightsCore core(GbkText(R"({"HQRightCtrl":{"TargetRight":{"0":{"Right":"1"}},"RightToSetCode":[)"
                            R"({"Right":"12","SetCodes":"1","Target":0,"TipInfo":"无权限","Range":"CN"}]}})"),
                    &rig.mgr.AppInfo());
    CHQRightCtrl rights(nullptr, &core);
    // The request starts zeroed, so fields that aren't set below read as 0.
    std::string body(64, '\0');
    // The request number goes in low byte first: 4650 is 0x122A, so byte 0 is 0x2A and byte 1 is
    // 0x12. It has to agree with the "ReqNo" set on the job.
    body[0] = static_cast<char>(4650 & 0xFF);
    body[1] = static_cast<char>(4650 >> 8);
    // Set code 1, the one the rule's "SetCodes" names. Together with the code at offset 4 it comes
    // back in the refusal as [000001_1].
    body[2] = 1;
    memcpy(body.data() + 4, "000001", 6);
    rig.bridge.Expect(7);
    FakeJob* pRefused = Job("CTAJob_Redirect", 7);
    pRefused->Set("ReqNo", 4650);
    pRefused->Set("Target", 0);
    pRefused->Set("Body", body.data(), static_cast<unsigned>(body.size()));
    kiv::mobile::tagEventInfo event{0, rig.session, pRefused};
    // Must run before the job is queued: this call writes the refusal into the job, and the answer
    // event then only carries it to the caller.
    ASSERT_EQ(rights.OnSendBefore(rig.session, &event), 1);
    rig.session->Queue(16, pRefused);
    rig.Run();
    // The rule's own "TipInfo", then the reason, then code and set code. The answer and the tip
    // must show the same text.
    const QString refusal = QStringLiteral("无权限:区域错误[000001_1]");
    ASSERT_EQ(rig.bridge.answers.size(), 1u);
    EXPECT_EQ(rig.bridge.answers[0].second.value("ERR_INFO").toString(), refusal);
    // The tip travels through the application information and not through the session's queue, so
    // rig.Run() doesn't guarantee it has arrived.
    ASSERT_TRUE(RunUntil([&] { return !target->tips.empty(); }));
    EXPECT_EQ(target->tips[0], std::make_pair(101, refusal));
}

// The bridge reads the core's texts as GBK: each of the core's own texts, in GBK, reaches the caller as an
// answer's error text, and as a tip through the application message. (Each service's tests check that it writes
// its texts in GBK.)
TEST(BridgeEventFrame, GbkErrorTextsAndTipsReachTheCallerAsChinese)
{
    Rig rig;
    auto target = std::make_shared<TipTarget>();
    rig.bridge.SetIOCtrlNotify(target);
    const char* const texts[] = {
        "系统重连中,请稍后!", "该功能号翻译不存在(FuncID=4650)", "行情数据暂不可用", "行情源应答不符(FuncID=7)",
        "文件不存在", "文件下载不完整", "Job申请失败", "直接返回本地缓存数据", "通知走势图更新", "掩码行情数据更新",
        "基本行情数据更新", "通知分笔数据更新", "通知买卖队列数据更新", "数据同步完成", "自选股服务异常,请退出重试",
        "您的自选股数量超过限制，请删除部分后重试", "请求发送失败", "账户异常", "有历史数据上传未完成,放弃同步",
        "应答数据无法解析", "下载数据过长", "解压失败", "保存文件失败", "压缩后数据变大,放弃上传",
        "分组为空,不需要上传", "设置参数失败", "板块同步完成", "同步完成", "应答格式错误(-1)",
        "写入文件失败(a.blk)", "同步请求未能发出(a)", "文件下载未能发出(a)", "板块[a]同步成功",
    };
    uint32_t nIndex = 0;
    for (const char* lpszText : texts) {
        SCOPED_TRACE(lpszText);
        // A delivered record is removed, so each text needs a new record; counting up from 1 gives
        // each its own key.
        rig.bridge.Expect(++nIndex);
        FakeJob* pJob = Job("CTAJob_InetTQL", nIndex);
        pJob->texts["ErrInfo"] = GbkText(lpszText);
        rig.session->Queue(16, pJob);
        rig.Run();
        ASSERT_FALSE(rig.bridge.answers.empty());
        // The texts in the list all differ, so if an answer failed to arrive, the last one would
        // still hold the previous text and this comparison would fail.
        EXPECT_EQ(rig.bridge.answers.back().second.value("ERR_INFO").toString(), QString::fromUtf8(lpszText));
        // Kept in a local that lives until the end of the pass, so the pointer given to PostAppMsg
        // stays valid while the tip is waited for.
        const std::string tip = GbkText(lpszText);
        rig.mgr.AppInfo().PostAppMsg(100, tip.c_str(), static_cast<int32_t>(tip.size()), 0, 0);
        // Read after the post, so the wait relies on the tip being delivered by the event loop
        // inside RunUntil. If PostAppMsg delivered it directly, the count would already include it
        // and the wait would run out.
        const size_t nTips = target->tips.size();
        ASSERT_TRUE(RunUntil([&] { return target->tips.size() > nTips; }));
        EXPECT_EQ(target->tips.back(), std::make_pair(100, QString::fromUtf8(lpszText)));
    }
}

// The trading model's own texts over the real engine: a 5X login to a site whose server information carries its
// key without a signature ends with the model's text, and the job that failed hands it to the caller as Chinese.
TEST(BridgeEventFrame, TheTradingModelsTextsReachTheCallerAsChinese)
{
    // The engine creates clients and jobs by class name, such as "CT_5X", so the classes must be
    // registered before it is asked for them.
    RegisterAllRudivClasses();
    tagPUBLICKEY pub{};
    tagPRIVATEKEY pri{};
    ASSERT_EQ(TPKI::GenerateKeys(&pub, &pri, 0, 512, 0), 0);
    tcfix::ServerInfo info;
    info.fixed[25] = 2; // a 512-bit key of type 0
    // The public key is put into the server information without a signature item, which is what
    // the login has to stumble over with TC_ERR_NOSIGN.
    info.Item(6, std::string(reinterpret_cast<const char*>(pub.cbData), 260));
    loopkit::tagTRADESITE site;
    site.m_strServerInfo = tcfix::EngineBlowfish(info.Build(), true);
    loopkit::CTradeSite server(site);
    // The server has to be running before the configuration is built, because its port is written
    // into the host entry below.
    ASSERT_TRUE(server.Start());
    // Declared ahead of the engine's use and removed at the end of the test, after the engine that
    // works in these directories has been shut down.
    TempDir home, work;
    const std::string config = "<RIZaduze><DEDIZ Enable=\"1\" HomePath=\"" + home.dir() + "\" WorkPath=\"" +
                               work.dir() + "\"/><ClusterGroup><Cluster ID=\"1\"><Host ID=\"1\" Addr=\"127.0.0.1\" " +
                               "Port=\"" + std::to_string(server.Port()) + "\"/></Cluster></ClusterGroup></RIZaduze>";
    kiv::rudiv::IEngine* pIEngine =
        RuDiv_CreateInstanceEx(config.c_str(), int(config.size()), home.dir().c_str(), home.dir().c_str());
    ASSERT_NE(pIEngine, nullptr);
    // The interface has no access to the default queue, where the login's completion is collected,
    // so the test goes down to the engine object behind it.
    CRIZaduze* pEngine = static_cast<kiv::rudiv::Engine*>(pIEngine)->GetEngine();
    char szError[128] = {};
    ASSERT_TRUE(pIEngine->StartupEx(szError, sizeof szError)) << szError;
    kiv::rudiv::IClient* pClient = pIEngine->CreateClient("CT_5X", 1);
    ASSERT_NE(pClient, nullptr);
    pClient->Set("QSID", 88u, "QS");
    kiv::rudiv::IJobQueue* pQueue = pIEngine->CreateJobQueue("open", nullptr, nullptr, false, true);
    kiv::rudiv::IJob* pOpen = pIEngine->CreateJob(pClient, "CTAJob_Open", 0, 0, 0, pQueue);
    ASSERT_NE(pOpen, nullptr);
    pOpen->Execute();
    // Starts at -1 so that a Get which writes nothing isn't mistaken for success, which is 0.
    int nOpenError = -1;
    pOpen->Get("ErrType", &nOpenError);
    pOpen->Release();
    EXPECT_EQ(nOpenError, 0);

    // Created without a queue of its own, unlike the open job, so its completion turns up in the
    // engine's default queue.
    kiv::rudiv::IJob* pLogin = pIEngine->CreateJob(pClient, "CTAJob_ZA50_Login", 0, 0, 0, nullptr);
    ASSERT_NE(pLogin, nullptr);
    pLogin->Execute();
    CVizuJob* pDone = nullptr;
    // Other jobs may complete on the default queue first. They are released and skipped until the
    // login appears or a wait ends with no job; the null test comes first because pDone is
    // converted right after it.
    for (;;) {
        DWORD nCode = 0;
        pDone = pEngine->DefaultQueue().GetQueuedCompletionJob(20000, &nCode);
        if (!pDone || JobToIJob(pDone) == pLogin)
            break;
        pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
    // A check that doesn't end the test, so the clean-up at the bottom still runs when the login
    // never completed.
    EXPECT_NE(pDone, nullptr);
    int nCode = 0;
    pLogin->Get("ErrCode", &nCode);
    EXPECT_EQ(nCode, int(TC_ERR_NOSIGN));

    // The failed login as the session core hands it up: a connect failure with the job's text.
    Rig rig;
    // The rig keeps the order EventFirst, so event 20 is routed by its number and reaches the
    // record for type 2 without regard to the login job's own type.
    rig.bridge.WaitForConnect(2);
    rig.session->Queue(20, pLogin); // the frame releases the job
    rig.Run();
    ASSERT_EQ(rig.bridge.connects.size(), 1u);
    EXPECT_EQ(rig.bridge.connects[0].toString(),
              QStringLiteral("服务器端未返回对应证书签名，服务器版本太低或者没有开启证书支持。"));

    // This is the reference taken from the completion queue. It is separate from the one the frame
    // released, so both have to be given back.
    if (pDone)
        pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
    pQueue->Release();
    // The client lets go of its peer before it is released and the engine shuts down. The step
    // applies to a CTAClient alone; the cast gives null for other clients.
    if (auto* pTAClient = dynamic_cast<CTAClient*>(pClient)) {
        pTAClient->BindPeer(nullptr, &pTAClient->m_propertyLock);
    }
    pClient->Release();
    // Shutdown follows the release of queue and client, and the engine's own reference goes last.
    pIEngine->ShutdownEx(0);
    pIEngine->Release();
}

TEST(BridgeEventFrame, AnswersWithoutARecordOrOfAnUnlistedClassDeliverNothing)
{
    Rig rig;
    rig.bridge.Expect(8);
    rig.session->Queue(16, Job("CTAJob_InetTQL", 9)); // no record under 9
    rig.session->Queue(16, Job("CTAJob_Unknown", 8));
    rig.Run();
    EXPECT_TRUE(rig.bridge.answers.empty());
    EXPECT_EQ(rig.bridge.JobCBs().count("8"), 1u) << "an answer of an unlisted class leaves the record";
    // The key is the low 32 bits as a signed number.
    rig.bridge.Expect(0xFFFFFFFFu);
    FakeJob* pJob = Job("CTAJob_RAW", 0);
    // More than 32 bits wide on purpose: of 0x1FFFFFFFF the low half is 0xFFFFFFFF, which as a
    // signed number is -1 and finds the record stored just above.
    pJob->jobData = 0x1FFFFFFFFull;
    rig.session->Queue(16, pJob);
    rig.Run();
    // The first two answers delivered nothing, so this single entry can only come from the wide
    // index.
    ASSERT_EQ(rig.bridge.answers.size(), 1u);
    EXPECT_EQ(rig.bridge.JobCBs().count("-1"), 0u);
}

TEST(BridgeEventFrame, TextPushesUpToTheLimitCarryTheirTextAndLongerOnesTheEmptyText)
{
    class PushTarget : public PushNotifyProtocol {
    public:
        void OnPushNotify(const QVariantMap& push, const QVariant& param) override
        {
            pushes.push_back(push);
            EXPECT_EQ(param, QStringLiteral("push"));
        }
        std::vector<QVariantMap> pushes;
    };
    struct Case {
        const char* name;
        std::optional<std::string> body;
        QString text;
    };
    // The limit counts bytes: 65,535 pass whole, while one more gives an empty text and not a
    // shortened one. A zero byte ends the text, so the five bytes of the last case arrive as "ab".
    const std::vector<Case> cases = {
        {"65,535 bytes", std::string(65535, 'a'), QString(65535, QLatin1Char('a'))},
        {"65,536 bytes", std::string(65536, 'a'), QString(QLatin1String(""))},
        {"no body", std::nullopt, QString(QLatin1String(""))},
        {"0 bytes", std::string(), QString(QLatin1String(""))},
        {"GB 18030", Gb("公告"), QStringLiteral("公告")},
        {"not GB 18030", std::string("\x81"), QString(QLatin1String(""))},
        {"cut at a zero byte", std::string("ab\0cd", 5), QStringLiteral("ab")},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto target = std::make_shared<PushTarget>();
        PushNotifyParam record;
        record.notify = target;
        record.Param = QStringLiteral("push");
        rig.bridge.SetTQNotify(record);
        FakeJob* pJob = Job("CTAJob_Pushing", 0);
        pJob->ints["PushType"] = 4;
        if (c.body)
            pJob->SetBody("PushTQL", *c.body);
        rig.session->Queue(23, pJob);
        rig.Run();
        ASSERT_EQ(target->pushes.size(), 1u) << c.name;
        const QVariantMap& push = target->pushes[0];
        EXPECT_EQ(push.value("PUSH_DATA").toString(), c.text) << c.name;
        // An invalid value would also read as an empty text above, so this check makes sure a push
        // without usable text still carries a real, empty string.
        EXPECT_TRUE(push.value("PUSH_DATA").isValid()) << c.name;
        EXPECT_EQ(push.value("PUSH_TYPE"), QVariant(4)) << c.name;
        // The session type the handler was run for, not something the job supplies.
        EXPECT_EQ(push.value("KEY_SESSIONID"), QVariant(2)) << c.name;
    }
    // Without a target the push is dropped.
    Rig rig;
    rig.session->Queue(23, Job("CTAJob_Pushing", 0));
    rig.Run();
    EXPECT_TRUE(rig.session->queue.empty());
}

TEST(BridgeEventFrame, LocalNoticesGoToTheirTargetsAndTheSelfStockResultIsAlwaysPosted)
{
    class UpdateTarget : public UpdateNotifyProtocol {
    public:
        void OnProcess(const QVariantMap& dict, const QVariant& param) override
        {
            seen.push_back("progress " + param.toString() + " " + dict.value("KEY_SESSIONID").toString());
        }
        void OnUpdateDone(const QVariantMap& dict, const QVariant&) override
        {
            seen.push_back("done " + dict.value("KEY_DATA").toString());
        }
        std::vector<QString> seen;
    };
    Rig rig;
    std::vector<QVariantMap> posted;
    // The centre is shared by the whole process and the observer writes to a local vector, so it
    // is removed again at the end of the test.
    const int nObserver = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("MSG_VOV_SYNC_RESULT"), [&](const QString&, const QVariantMap& info) { posted.push_back(info); });
    auto target = std::make_shared<UpdateTarget>();
    rig.bridge.SetUpdateTarget(target);
    rig.bridge.Expect(0); // local notices carry no job index of a caller; the record must stay
    // The bridge recognises a notice by the job's "Name". Index 0 is the key of the record set
    // above, so a notice that slipped through to the job records would be seen.
    auto notice = [&](const char* lpszName, const std::string& body = std::string()) {
        FakeJob* pJob = Job("CTAJob_InetTQL", 0);
        pJob->texts["Name"] = lpszName;
        if (!body.empty())
            pJob->SetBody("Body", body);
        rig.session->Queue(16, pJob);
    };
    notice("Local:SelfStockDS", "{}");
    notice("Local:UPDS_Start"); // the target does not take starts
    notice("Local:UPDS_progress");
    notice("Local:UpgradeService", "over");
    rig.Run();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].value("KEY_SESSIONID"), QVariant(2));
    EXPECT_EQ(posted[0].value("KEY_DATA"), QVariant(QStringLiteral("{}")));
    // "update" is the parameter stored with the target and 2 the session type added to the
    // dictionary. The start notice leaves no entry.
    EXPECT_EQ(target->seen, (std::vector<QString>{"progress update 2", "done over"}));
    EXPECT_TRUE(rig.bridge.answers.empty());
    EXPECT_EQ(rig.bridge.JobCBs().count("0"), 1u);

    // Any other name is an answer for the caller; a gone target drops the upgrade notices.
    target.reset();
    notice("Local:UPDS_Done");
    notice("Local:Other");
    rig.Run();
    ASSERT_EQ(rig.bridge.answers.size(), 1u);
    // The session type is added for notices. An answer that merely looks like one reaches the
    // caller without it.
    EXPECT_EQ(rig.bridge.answers[0].second.contains("KEY_SESSIONID"), false);
    platform::NotificationCenter::defaultCenter().removeObserver(nObserver);
}

TEST(BridgeEventFrame, ConnectEventsReachTheConnectRecordByTheOrderOfTests)
{
    struct Step {
        int32_t nEvent;
        int nJobType;
        std::optional<std::string> errInfo;
    };
    struct Case {
        const char* name;
        SessionMgrBridge::EventOrder order;
        std::vector<Step> steps;
        std::vector<QVariant> values; // what the record gets, in order
        bool committed;
    };
    using Order = SessionMgrBridge::EventOrder;
    // An invalid value is what the record gets on success, and also for a failure whose job has no
    // error text.
    const QVariant nil;
    // The two orders part on job type 5: with the event first, event 18 still reaches the record,
    // with the job type first it is dropped. Kick-out event 17 is delivered even with the job type
    // first. Neither case with job type 5 commits a login.
    const std::vector<Case> cases = {
        {"connected as guest", Order::EventFirst, {{18, 2, ""}}, {nil}, true},
        {"reconnected", Order::JobTypeFirst, {{19, 2, ""}}, {nil}, true},
        {"failure with the empty text", Order::EventFirst, {{20, 2, ""}}, {QString(QLatin1String(""))}, false},
        {"failure with a text", Order::JobTypeFirst, {{20, 2, Gb("连接失败")}}, {QStringLiteral("连接失败")}, false},
        {"failure without a text", Order::EventFirst, {{20, 2, std::nullopt}}, {nil}, false},
        {"kick-out before the job type", Order::JobTypeFirst, {{17, 5, ""}}, {QStringLiteral("E_PKickout")}, false},
        {"connect of another job type: event first", Order::EventFirst, {{18, 5, ""}}, {nil}, false},
        {"connect of another job type: job type first", Order::JobTypeFirst, {{18, 5, ""}}, {}, false},
        {"exit notices", Order::EventFirst, {{8, 7, ""}, {9, 7, ""}}, {}, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.bridge.order = c.order;
        rig.bridge.WaitForConnect(2);
        for (const Step& step : c.steps) {
            FakeJob* pJob = Job("CTAJob_OpenEx", 0, step.nJobType);
            if (step.errInfo)
                pJob->texts["ErrInfo"] = *step.errInfo;
            else
                pJob->texts.erase("ErrInfo");
            rig.session->Queue(step.nEvent, pJob);
        }
        rig.Run();
        ASSERT_EQ(rig.bridge.connects.size(), c.values.size()) << c.name;
        for (size_t i = 0; i < c.values.size(); ++i) {
            // Compared before the text, because an invalid value and the empty failure text both
            // turn into an empty string.
            EXPECT_EQ(rig.bridge.connects[i].isValid(), c.values[i].isValid()) << c.name;
            EXPECT_EQ(rig.bridge.connects[i].toString(), c.values[i].toString()) << c.name;
        }
        EXPECT_EQ(rig.session->committed, c.committed) << c.name;
        if (c.committed) {
            // The commit stores the guest identity on the client, so this shows what was committed
            // and not just that it happened.
            EXPECT_EQ(rig.core.clients["TQSession"]->needInfo, "guest|guest|Branch|0") << c.name;
        }
        EXPECT_EQ(rig.bridge.ConnectCBs().size(), 1u) << "the handler never removes the record: " << c.name;
    }
}

TEST(BridgeEventFrame, AFailedLoginStepAbortsAndAnswersOfTheOtherJobTypeFollowTheOrder)
{
    using Order = SessionMgrBridge::EventOrder;
    for (Order order : {Order::EventFirst, Order::JobTypeFirst}) {
        Rig rig;
        rig.bridge.order = order;
        rig.bridge.Expect(1);
        rig.bridge.Expect(2);
        FakeJob* pStep = Job("CTAJob_InetTQL", 1, 2);
        // A non-zero error type on a job of type 2 makes this a failed login step; the second job
        // keeps the rig's default and counts as one that worked.
        pStep->ints["ErrType"] = 1;
        rig.session->Queue(16, pStep);
        rig.session->Queue(16, Job("CTAJob_InetTQL", 2, 2)); // a login step that worked
        rig.Run();
        const bool bEventFirst = order == Order::EventFirst;
        // With the job type first, answers of type 2 never take the answer route, so there is
        // neither an abort nor a delivery.
        EXPECT_EQ(rig.session->aborts, bEventFirst ? 1 : 0);
        // Two with the event first: the abort doesn't swallow the failed step, whose answer still
        // goes to its caller.
        EXPECT_EQ(rig.bridge.answers.size(), bEventFirst ? 2u : 0u);
    }
}

TEST(BridgeEventFrame, AQuitSessionCallsNothingMoreAndDropsTheRecordsOfItsCalls)
{
    Rig rig;
    rig.bridge.WaitForConnect(2);
    // One record for the session about to quit and one for type 6, to show that quitting picks
    // records by type.
    rig.bridge.Expect(1, 2);
    rig.bridge.Expect(2, 6);
    QueueSession* pSession = rig.session;
    pSession->Queue(18, Job("CTAJob_OpenEx", 0, 2));
    rig.Run();
    ASSERT_EQ(rig.bridge.connects.size(), 1u);
    // Drops the connect record, the job records of type 2 and the session itself, so rig.session
    // must not be used again until it is fetched anew.
    rig.bridge.QuitSession(2);
    EXPECT_TRUE(rig.bridge.ConnectCBs().empty());
    EXPECT_EQ(rig.bridge.JobCBs().count("1"), 0u);
    EXPECT_EQ(rig.bridge.JobCBs().count("2"), 1u) << "records of other sessions stay";
    EXPECT_EQ(rig.core.Session("TQSession"), nullptr);

    // A new session of the kind without a connect record: its connect event calls nothing.
    ASSERT_TRUE(rig.mgr.ConnectSession(&rig.bridge, SessionMgrBridge::HandlerOf(2), 2, "101"));
    rig.session = rig.core.Session("TQSession");
    rig.session->Queue(18, Job("CTAJob_OpenEx", 0, 2));
    rig.Run();
    // Still the one call from before the quit.
    EXPECT_EQ(rig.bridge.connects.size(), 1u);
}

TEST(BridgeEventFrame, CommitLoginBySessionCommitsWithOrWithoutAClient)
{
    struct Case {
        const char* name;
        bool findClient;
        const char* identity;
        std::string needInfo;
    };
    const std::vector<Case> cases = {
        {"client found", true, "id7", "id7|u|b|9"},
        {"no client", false, "id7", ""},
        {"no identity", true, nullptr, ""},
    };
    for (const Case& c : cases) {
        Rig rig;
        // Decides whether the core can find a client for the session. The commit must succeed
        // either way; only the client's stored login information depends on it.
        rig.core.findBySession = c.findClient;
        EXPECT_TRUE(rig.mgr.CommitLoginBySession(rig.session, c.identity, "u", "b", 9)) << c.name;
        EXPECT_TRUE(rig.session->committed) << c.name;
        // With both a client and an identity the arguments are joined as "id7|u|b|9". If either is
        // missing, the text stays empty although the session is committed.
        EXPECT_EQ(rig.core.clients["TQSession"]->needInfo, c.needInfo) << c.name;
    }
    Rig rig;
    // Without a session there is nothing to commit, so the call fails, and the rig's own session
    // must stay untouched.
    EXPECT_FALSE(rig.mgr.CommitLoginBySession(nullptr, "id", "u", "b", 1));
    EXPECT_FALSE(rig.session->committed);
}

TEST(BridgeEventFrame, TheNotificationCentreCallsObserversOfTheNameInOrder)
{
    auto& center = platform::NotificationCenter::defaultCenter();
    std::vector<QString> seen;
    const int nA = center.addObserver(QStringLiteral("A"), [&](const QString& name, const QVariantMap& info) {
        seen.push_back("a:" + name + info.value("k").toString());
    });
    // Declared ahead of the registration because the lambda needs the number that addObserver
    // returns only afterwards; it is captured by reference for that reason.
    int nSelf = 0;
    // An empty name subscribes to notifications of any name.
    nSelf = center.addObserver(QString(), [&](const QString& name, const QVariantMap&) {
        seen.push_back("all:" + name);
        center.removeObserver(nSelf); // an observer may leave while it is called
    });
    // Both observers are called, in the order they were added, and the second removes itself. The
    // post of "B" then finds nobody, and after nA is removed the last "A" doesn't either, which
    // leaves two entries.
    center.post(QStringLiteral("A"), {{"k", "1"}});
    center.post(QStringLiteral("B"));
    center.removeObserver(nA);
    center.post(QStringLiteral("A"));
    EXPECT_EQ(seen, (std::vector<QString>{"a:A1", "all:A"}));
}

} // namespace
