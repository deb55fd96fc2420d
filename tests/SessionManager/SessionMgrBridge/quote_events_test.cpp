// The quote sessions' handlers over scripted sessions whose queues the test fills: binary and text pushes, answers
// of quote requests and named calls, the quote services' notices and the connect events, on "HQSession" with the
// full and the reduced handler and on "ZXSession".
#include "EventRig.h"

#include "ix/CIXCommon.h"
#include "ix/CWtCache.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

// Puts records straight into the bridge's own tables, so a test can have an answer awaited without
// sending a request. The callbacks capture the bridge and are stored in it, so they do not outlive
// it.
class QuoteBridge : public SessionMgrBridge {
public:
    using SessionMgrBridge::SessionMgrBridge;
    // A caller's record under the job key; its answers are kept. A record without a method is never called.
    void Expect(uint32_t nIndex, bool bWithMethod = true)
    {
        auto cb = std::make_shared<SessionCallParam>();
        cb->Param = QStringLiteral("param");
        if (bWithMethod)
            cb->Sel = [this, nIndex](const QVariantMap& event, const QVariant&) { answers.push_back({nIndex, event}); };
        // The key is the job index as decimal text. A second record under the same index replaces
        // the first.
        m_dictJobCB[QString::number(nIndex)] = cb;
    }
    // Connect records are kept apart from job records: their key is the session type, 0 for
    // "HQSession" and 9 for "ZXSession" in this rig, and they are called through ConnectSel
    // instead of Sel.
    void WaitForConnect(int nType)
    {
        auto cb = std::make_shared<SessionCallParam>();
        cb->ConnectSel = [this](const QVariant& value) { connects.push_back(value); };
        m_dictConnectCB[QString::number(nType)] = cb;
    }
    bool Waiting(uint32_t nIndex) const { return JobCBs().count(QString::number(nIndex)) != 0; }

    std::vector<std::pair<uint32_t, QVariantMap>> answers;
    std::vector<QVariant> connects;
};

struct Pushes : PushNotifyProtocol {
    void OnPushNotify(const QVariantMap& push, const QVariant& param) override { got.push_back({push, param}); }
    std::vector<std::pair<QVariantMap, QVariant>> got;
};

// Turns each callback into one line of text, such as "refresh 12 3 40" or "tick 000001 0".
// Comparing the whole list then checks the kind, the values and the order at once, and an empty
// list shows that nothing was called.
struct CacheTarget : HQCacheNotifyProtocol {
    void OnHQViewRefresh(const HQCacheReqParam& page, const QVariant&) override
    {
        calls.push_back(QStringLiteral("refresh %1 %2 %3").arg(page.pageID).arg(page.viewID).arg(page.batchID));
    }
    void OnHQUpdateTime(const QVariant& time, int64_t nPage, const QVariant&) override
    {
        calls.push_back(QStringLiteral("time %1 %2").arg(time.toString()).arg(nPage));
    }
    void Update(const char* lpszKind, const QVariant& code, int nSetcode)
    {
        calls.push_back(QStringLiteral("%1 %2 %3").arg(QLatin1String(lpszKind), code.toString()).arg(nSetcode));
    }
    void OnTickUpdate(const QVariant& c, int n, const QVariant&) override { Update("tick", c, n); }
    void OnZSTUpdate(const QVariant& c, int n, const QVariant&) override { Update("zst", c, n); }
    void OnCombHQUpdate(const QVariant& c, int n, const QVariant&) override { Update("comb", c, n); }
    void OnHQInfoUpdate(const QVariant& c, int n, const QVariant&) override { Update("info", c, n); }
    void OnQueueUpdate(const QVariant& c, int n, const QVariant&) override { Update("queue", c, n); }
    QStringList calls;
};

struct MsgTarget : SessionMsgNotifyProtocol {
    void OnSessionMsgLevel2ConnectOK(const QVariantMap&, const QVariant& param) override { params.push_back(param); }
    std::vector<QVariant> params;
};

// Keeps the parsed value even when it is invalid, so a call that carries nothing can be told from
// no call.
struct Level2 : KivSZCloudeSDKProtocol {
    void DelegateCall(const QVariant& json) override { calls.push_back(json); }
    std::vector<QVariant> calls;
};

// A notice as the core's services answer one: a one-row dataset with "Content" and "ContentType" and its return
// line (a content of null leaves the field out).
std::string Notice(const QString& content, int nReturnNo = 0)
{
    // The request exists only to supply its package options to the answer. Its result is
    // discarded, so a failure here would show only through what follows.
    unsigned char reqBuffer[256] = {};
    CIXCommon request(nullptr, static_cast<CWtCache*>(nullptr));
    // Built as the services build it; only its options matter to the answer.
    (void)(request.CreateStructToNodeWrite("Local:Notice", reqBuffer, sizeof reqBuffer) &&
           request.ModifyPkgOpt(IXPKGOPT_FIELDNAMES, 0) && request.InitBuffer() && request.AddField("Req") &&
           request.AddItemValue("") && request.AddEOL() && request.SetEOR());
    // Memory for the answer's structure. It is declared before the answer, so it is released after
    // it.
    std::vector<unsigned char> structure(1024);
    CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
    const QByteArray text = content.toUtf8();
    // The steps are chained so that the first failure skips the rest, and bOk carries it to the
    // single check at the end.
    bool bOk = answer.CreateStructToHostWrite("Local:Notice", structure.data(), unsigned(structure.size()),
                                              request.GetPkgOpt(), false) &&
               answer.ModifyToDo(IXTODO_AUTOBUFFER, 0) && answer.ModifyPkgOpt(0, IXPKGOPT_FIELDINFOS) &&
               answer.InitBuffer();
    // All field names go in before any value, so the test for null content appears twice. Both
    // must agree, or the value for "ContentType" would land under the wrong name. Content that is
    // empty but not null still gets its field.
    if (!content.isNull())
        bOk = bOk && answer.AddField("Content");
    bOk = bOk && answer.AddField("ContentType");
    if (!content.isNull())
        bOk = bOk && answer.AddItemValue(text.constData());
    bOk = bOk && answer.AddItemValue("0") && answer.AddEOL() && answer.SetReturn(nReturnNo, "", 1);
    // A non-fatal check, because a fatal one can only be used in a function that returns void.
    EXPECT_TRUE(bOk);
    // Copied by its length, not up to a zero byte, and before the answer that holds the buffer
    // goes away.
    return std::string(reinterpret_cast<const char*>(answer.GetBuffer()), answer.GetUsedBufferLenNoNil());
}

// Two connected sessions, types 0 and 9, on a core whose queues the tests fill by hand. A test
// queues a job and calls the handler directly; what the handler hands on is then found in the
// recording targets.
struct QuoteRig : ::testing::Test {
    void SetUp() override
    {
        App();
        ASSERT_TRUE(mgr.Init("1.00"));
        ASSERT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(0), 0, "4"));
        ASSERT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(9), 9, "4"));
        // The sessions are looked up after both connects. The pointers are borrowed from the core
        // and are not released here.
        hq = core.Session("HQSession");
        zx = core.Session("ZXSession");
        // Only the view target is set for every test; a test that needs the stream target sets it
        // itself.
        PushNotifyParam view;
        view.notify = views;
        view.Param = QStringLiteral("views");
        bridge.SetHQNotify(view);
    }
    // A named call's answer: its class is the same for all names, so the handlers have to tell a
    // notice from an ordinary answer by the "Name" text.
    FakeJob* Named(const char* lpszName, uint32_t nIndex, const std::string& body)
    {
        FakeJob* pJob = Job("CTAJob_InetTQL", nIndex);
        pJob->texts["Name"] = lpszName;
        pJob->SetBody("Body", body);
        return pJob;
    }
    // Pushes carry index 0 and keep their body under "PushTQL", where named answers use "Body".
    FakeJob* Push(int nPushType, const std::string& body)
    {
        FakeJob* pJob = Job("CTAJob_Push", 0);
        pJob->ints["PushType"] = nPushType;
        pJob->SetBody("PushTQL", body);
        return pJob;
    }
    // Runs a handler over what the session holds; the sinks' posts then find the queues empty.
    void Run(void (SessionMgrBridge::*handler)(int) = &SessionMgrBridge::OnHQNotify)
    {
        (bridge.*handler)(0);
        // Posted calls are delivered here, so that none is left to run in a later case, after that
        // case has cleared its records.
        QCoreApplication::processEvents();
    }
    void RunZX()
    {
        bridge.OnZXNotify(9);
        QCoreApplication::processEvents();
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // bridge goes before the manager it points to, and the manager before the core.
    UserRoot root;
    QueueCore core;
    SessionMgr mgr{&core};
    QuoteBridge bridge{&mgr};
    QueueSession* hq = nullptr;
    QueueSession* zx = nullptr;
    std::shared_ptr<Pushes> views = std::make_shared<Pushes>();
    std::shared_ptr<Pushes> streams = std::make_shared<Pushes>();
};

// Types 113 and 114 go to the stream target, 111 and 112 to the view target. The first three types
// are binary and lose two bytes; 112 is decoded as text and keeps all of its bytes.
TEST_F(QuoteRig, BinaryPushesLoseTheirFirstTwoBytesAndTextPushesGoToTheViewTarget)
{
    struct Case {
        const char* what;
        int type;
        std::string body;
        const char* viewID; // null: the job has none
        bool streamSet;
        int views, streams;
        QVariant data;
    };
    // "ab12345678" arrives as "12345678" and "xyz" as "z". A body of two bytes or fewer has
    // nothing left after the cut and must not be delivered at all, not even as an empty push. In
    // the last row the two bytes D6 D0 become the one character 中.
    const std::vector<Case> cases = {
        {"113 of ten bytes", 113, "ab12345678", nullptr, true, 0, 1, QByteArray("12345678")},
        {"114 of three bytes", 114, "xyz", nullptr, true, 0, 1, QByteArray("z")},
        {"113 of two bytes", 113, "ab", nullptr, true, 0, 0, {}},
        {"114 of no bytes", 114, "", nullptr, true, 0, 0, {}},
        {"113 without a stream target", 113, "ab123", nullptr, false, 0, 0, {}},
        {"111 with its view", 111, "..view", "view7", true, 1, 0, QByteArray("view")},
        {"111 without a view", 111, "..v", nullptr, true, 1, 0, QByteArray("v")},
        {"111 of one byte", 111, "x", nullptr, true, 0, 0, {}},
        {"112 as text", 112, "\xD6\xD0", nullptr, true, 1, 0, QStringLiteral("中")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        views->got.clear();
        streams->got.clear();
        PushNotifyParam stream;
        stream.notify = streams;
        stream.Param = QStringLiteral("streams");
        // Without a target in the row, an empty parameter is set, which replaces the target of the
        // row before; otherwise that one would still receive the push.
        if (c.streamSet)
            bridge.SetHQStreamNotify(stream);
        else
            bridge.SetHQStreamNotify(PushNotifyParam{});
        FakeJob* pJob = Push(c.type, c.body);
        // Set only when the row has a view, because the check below wants PUSH_VIEWID to be absent
        // for the others, not empty.
        if (c.viewID)
            pJob->texts["JobDataString"] = c.viewID;
        hq->Queue(23, pJob);
        Run();
        // These counts are fatal when wrong, since the first entry of one of the lists is read
        // below.
        ASSERT_EQ(int(views->got.size()), c.views);
        ASSERT_EQ(int(streams->got.size()), c.streams);
        if (!c.views && !c.streams)
            continue;
        // No row expects both targets, so a view count of zero here means that the push went to
        // the stream target.
        const auto& [push, param] = c.views ? views->got[0] : streams->got[0];
        EXPECT_EQ(param, QVariant(c.views ? QStringLiteral("views") : QStringLiteral("streams")));
        EXPECT_EQ(push.value(QStringLiteral("PUSH_DATA")), c.data);
        EXPECT_EQ(push.value(QStringLiteral("PUSH_TYPE")).toInt(), c.type);
        EXPECT_EQ(push.value(QStringLiteral("KEY_SESSIONID")), QVariant(0));
        EXPECT_EQ(push.contains(QStringLiteral("PUSH_VIEWID")), c.viewID != nullptr);
        if (c.viewID) {
            EXPECT_EQ(push.value(QStringLiteral("PUSH_VIEWID")), QVariant(QString::fromLatin1(c.viewID)));
        }
    }
    // The reduced handler and the other quote session take no pushes.
    views->got.clear();
    // The table has just shown that a push of type 112 reaches the view target through the full
    // handler, so the empty list at the end is due to the other two handlers.
    hq->Queue(23, Push(112, "t"));
    Run(&SessionMgrBridge::OnHQ2Notify);
    zx->Queue(23, Push(112, "t"));
    RunZX();
    EXPECT_TRUE(views->got.empty());
}

// The same job can be treated differently by each handler, so the rows repeat a job over several
// of them and check three things: whether the record was called, whether it was removed, and the
// type of the data.
TEST_F(QuoteRig, AnswersReachTheirRecordsByClassAndHandler)
{
    // The body has a zero byte in the middle, so its length of 3 is given; without it the string
    // would end after the first byte.
    auto redirect = [](uint32_t n) {
        FakeJob* pJob = Job("CTAJob_Redirect", n);
        pJob->SetBody("Body", std::string("\x01\x00\x02", 3));
        return pJob;
    };
    // The marker in "JobDataString" sets this call apart from other named answers: the full
    // handler passes its body on as raw bytes, while the reduced handler and ZX give decoded text.
    auto dataCall = [this](uint32_t n) {
        FakeJob* pJob = Named("hq.data", n, "\xD6\xD0");
        pJob->texts["JobDataString"] = "CallINetDataJob";
        return pJob;
    };
    auto loginStep = [this](uint32_t n) { return Named("TPHqLogin", n, "ok"); };
    auto cacheNotice = [this](uint32_t n) { return Named("Local:CacheNotify", n, Notice(QStringLiteral("{}"))); };
    auto selfStock = [this](uint32_t n) { return Named("Local:SelfStockDS", n, "done"); };
    auto transfer = [](uint32_t n) {
        FakeJob* pJob = Job("CTAJob_TFSUpLoadEx", n);
        pJob->texts["TFSServerPath"] = "/srv/a.txt";
        return pJob;
    };
    enum Handler { HQ, HQ2, ZX };
    struct Row {
        const char* what;
        Handler handler;
        std::function<FakeJob*(uint32_t)> job;
        int nJobType;
        // A record can be removed without being delivered, when it has no method to call. Where
        // both are false, the handler passed the job over and the record has to stay.
        bool method, delivered, removed;
        int dataType;
    };
    const std::vector<Row> rows = {
        {"redirect", HQ, redirect, 5, true, true, true, QMetaType::QByteArray},
        {"redirect without a method", HQ, redirect, 5, false, false, true, 0},
        {"redirect, reduced handler", HQ2, redirect, 5, true, true, true, QMetaType::QByteArray},
        {"redirect on ZX", ZX, redirect, 5, true, true, true, QMetaType::QByteArray},
        {"data call", HQ, dataCall, 5, true, true, true, QMetaType::QByteArray},
        {"data call, reduced handler", HQ2, dataCall, 5, true, true, true, QMetaType::QString},
        {"data call on ZX", ZX, dataCall, 5, true, true, true, QMetaType::QString},
        {"login step", HQ, loginStep, 2, true, true, true, QMetaType::QString},
        {"login step, reduced handler", HQ2, loginStep, 2, true, false, false, 0},
        {"cache notice on ZX", ZX, cacheNotice, 5, true, true, true, QMetaType::QString},
        {"cache notice, reduced handler", HQ2, cacheNotice, 5, true, true, true, QMetaType::QString},
        {"cache notice", HQ, cacheNotice, 5, true, false, false, 0},
        {"self-stock notice, reduced handler", HQ2, selfStock, 5, true, true, true, QMetaType::QString},
        {"upload", HQ, transfer, 5, true, true, true, QMetaType::QString},
        {"upload on ZX", ZX, transfer, 5, true, true, true, QMetaType::QString},
        {"upload, reduced handler", HQ2, transfer, 5, true, false, false, 0},
    };
    // Every row gets an index of its own, starting at 101. Records that stay behind from
    // passed-over jobs therefore cannot catch the answer of a later row.
    uint32_t nIndex = 100;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ++nIndex;
        bridge.answers.clear();
        bridge.Expect(nIndex, r.method);
        FakeJob* pJob = r.job(nIndex);
        pJob->ints["JobType"] = r.nJobType;
        if (r.handler == ZX) {
            zx->Queue(16, pJob);
            RunZX();
        } else {
            hq->Queue(16, pJob);
            Run(r.handler == HQ ? &SessionMgrBridge::OnHQNotify : &SessionMgrBridge::OnHQ2Notify);
        }
        ASSERT_EQ(bridge.answers.size(), r.delivered ? 1u : 0u);
        // Checked for rows without a delivery too: a record that stays where it should go, or goes
        // where it should stay, shows only here.
        EXPECT_EQ(bridge.Waiting(nIndex), !r.removed);
        if (!r.delivered)
            continue;
        const QVariantMap& event = bridge.answers[0].second;
        EXPECT_EQ(bridge.answers[0].first, nIndex);
        // No row sets an error text on its job, and a delivered answer still has to carry this
        // one.
        EXPECT_EQ(event.value(QStringLiteral("ERR_INFO")), QVariant(QStringLiteral("未知错误")));
        // Only the type is compared, not the content: raw bytes for redirects and for data calls
        // on the full handler, text for the others.
        EXPECT_EQ(event.value(QStringLiteral("KEY_DATA")).metaType().id(), r.dataType);
    }
}

// In the full handler these notices go to the registered targets by name and must neither call nor
// remove a job record, even one with the same index.
TEST_F(QuoteRig, QuoteNoticesReachTheirTargetsAndLeaveTheJobRecordsAlone)
{
    auto cache = std::make_shared<CacheTarget>();
    HQCacheNotifyParam cacheParam;
    cacheParam.notify = cache;
    // The page number to match. The cases send it as the text "12" and as the number 12, and both
    // must count as this page.
    cacheParam.pageID = 12;
    bridge.RegHQCacheNotify(cacheParam);
    auto msg = std::make_shared<MsgTarget>();
    SessionMsgNotifyParam msgParam;
    msgParam.notify = msg;
    msgParam.Param = QStringLiteral("msg");
    bridge.RegMsgNotify(msgParam);
    auto level2 = std::make_shared<Level2>();
    bridge.SetSZCloudeSDKNotify(level2);

    struct Case {
        const char* what;
        const char* name;
        std::string body;
        QStringList calls;
    };
    auto content = [](const char* lpszJson) { return Notice(QString::fromUtf8(lpszJson)); };
    // The page filter holds for "Local:CacheNotify" only: a refresh of page 13 is dropped, while
    // the detail notice of page 99 still arrives as "info 600000 1". The last five rows are
    // notices that cannot be used, and each must end without a call.
    const std::vector<Case> cases = {
        {"refresh of the page", "Local:CacheNotify",
         content(R"({"OperType":"ViewRefresh","PageID":"12","ViewID":"3","BatchID":40})"), {"refresh 12 3 40"}},
        {"refresh of another page", "Local:CacheNotify",
         content(R"({"OperType":"ViewRefresh","PageID":"13","ViewID":"3","BatchID":40})"), {}},
        {"update time", "Local:CacheNotify", content(R"({"OperType":"UpdateTime","PageID":12,"UpdateTime":"0935"})"),
         {"time 0935 12"}},
        {"another operation", "Local:CacheNotify", content(R"({"OperType":"Clear","PageID":"12"})"), {}},
        {"detail of any page", "Local:HQDataNotify",
         content(R"({"OperType":"HQINFOUpdate","Code":"600000","SetCode":"1","PageID":"99"})"), {"info 600000 1"}},
        {"ticks", "Local:HQDataNotify", content(R"({"OperType":"TickUpdate","Code":"000001","SetCode":0})"),
         {"tick 000001 0"}},
        {"queue", "Local:HQDataNotify", content(R"({"OperType":"QueueUpdate","Code":"1","SetCode":1})"), {"queue 1 1"}},
        {"an unknown kind", "Local:HQDataNotify", content(R"({"OperType":"Other","Code":"1"})"), {}},
        {"invalid JSON", "Local:HQDataNotify", content("{\"OperType\":"), {}},
        {"no content", "Local:HQDataNotify", Notice(QString()), {}},
        {"a return number", "Local:HQDataNotify", Notice(QStringLiteral(R"({"OperType":"TickUpdate"})"), -3), {}},
        {"not a dataset", "Local:HQDataNotify", "plain text", {}},
        {"no body", "Local:HQDataNotify", "", {}},
    };
    uint32_t nIndex = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache->calls.clear();
        // A record is placed under the notice's own index, so a notice taken for an ordinary
        // answer would show up as an entry in answers or as a missing record.
        bridge.Expect(++nIndex);
        hq->Queue(16, Named(c.name, nIndex, c.body));
        Run();
        EXPECT_EQ(cache->calls, c.calls);
        EXPECT_TRUE(bridge.answers.empty());
        EXPECT_TRUE(bridge.Waiting(nIndex)) << "a notice took a job's record";
    }

    hq->Queue(16, Named("Local:ConnectOk", 1, ""));
    hq->Queue(16, Named("Local:ProtocolSZSDK2KIVSrc", 2, Notice(QStringLiteral(R"({"a":[1,2]})"))));
    // A body that is not JSON still reaches the target, unlike the cache notices above, where
    // invalid JSON leads to no call.
    hq->Queue(16, Named("Local:ProtocolSZSDK2KIVSrc", 3, Notice(QStringLiteral("not json"))));
    Run();
    ASSERT_EQ(msg->params.size(), 1u);
    EXPECT_EQ(msg->params[0], QVariant(QStringLiteral("msg")));
    ASSERT_EQ(level2->calls.size(), 2u);
    EXPECT_EQ(level2->calls[0].toMap().value(QStringLiteral("a")).toList().size(), 2);
    EXPECT_FALSE(level2->calls[1].isValid()); // what the parser answered: nothing
    // ZX hands the same notices to the job's record.
    bridge.Expect(50);
    // A tick notice that the full handler would give to the cache target. The loop left both lists
    // empty, so the two checks below show where this one went.
    zx->Queue(16, Named("Local:HQDataNotify", 50, content(R"({"OperType":"TickUpdate","Code":"1","SetCode":1})")));
    RunZX();
    EXPECT_TRUE(cache->calls.isEmpty());
    EXPECT_EQ(bridge.answers.size(), 1u);
}

// The event number decides first: 18 and 19 commit the session as guest, 20 reports the job's
// error text, and 17 reports a kick-out. A connect record stays after it is called, so the one set
// here serves every case under both handlers.
TEST_F(QuoteRig, ConnectsCommitTheGuestAndKickOutsReachTheirSessionsRecord)
{
    bridge.WaitForConnect(0);
    struct Case {
        const char* what;
        int event;
        int jobType;
        const char* errInfo;
        bool committed;
        QVariant value; // what the record got; invalid: called with nothing
        bool called;
    };
    // Event 18 counts only with job type 2; with type 5 it neither commits nor calls the record.
    // The kick-out works with type 5 and gives a fixed text instead of the job's empty one. The
    // failed row's bytes must be decoded to the Chinese text beside them.
    const std::vector<Case> cases = {
        {"connected", 18, 2, "", true, QVariant(), true},
        {"reconnected", 19, 2, "", true, QVariant(), true},
        {"failed", 20, 2, "\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC", false, QStringLiteral("连接失败"), true},
        {"connected, not a connect job", 18, 5, "", false, QVariant(), false},
        {"kicked out", 17, 5, "", false, QStringLiteral("E_PKickout"), true},
    };
    using Handler = void (SessionMgrBridge::*)(int);
    for (Handler handler : {Handler(&SessionMgrBridge::OnHQNotify), Handler(&SessionMgrBridge::OnHQ2Notify)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The session and its client last through all the cases, so both traces of an earlier
            // commit are wiped first; otherwise a case that must not commit would see them.
            hq->committed = false;
            core.clients["HQSession"]->needInfo.clear();
            bridge.connects.clear();
            FakeJob* pJob = Job("CTAJob_OpenEx", 0, c.jobType);
            pJob->texts["ErrInfo"] = c.errInfo;
            hq->Queue(c.event, pJob);
            Run(handler);
            EXPECT_EQ(hq->committed, c.committed);
            // The guest login data is expected exactly when the session was committed, and stays
            // empty otherwise.
            EXPECT_EQ(core.clients["HQSession"]->needInfo, c.committed ? "guest|guest|Branch|0" : "");
            ASSERT_EQ(bridge.connects.size(), c.called ? 1u : 0u);
            if (c.called) {
                EXPECT_EQ(bridge.connects[0], c.value);
            }
        }
    }
    // ZX has its own record; the quote session's is not called for it.
    bridge.connects.clear();
    // Type 9 has no connect record yet, so this also shows that a reconnect commits the session
    // when nobody is waiting for it.
    zx->Queue(19, Job("CTAJob_OpenEx", 0, 2));
    RunZX();
    EXPECT_TRUE(zx->committed);
    EXPECT_TRUE(bridge.connects.empty());
    bridge.WaitForConnect(9);
    // The job's class differs from the one in the cases above, and the kick-out is still
    // recognised, by its event number.
    zx->Queue(17, Job("CTAJob_Push", 0, 5));
    RunZX();
    ASSERT_EQ(bridge.connects.size(), 1u);
    EXPECT_EQ(bridge.connects[0], QVariant(QStringLiteral("E_PKickout")));
}

} // namespace
