// The quote maintainer service as the sessions reach it: options, jobs answered locally or noted, answers stored,
// pushes fanned out per view, subscriptions renewed after a login.
#include "SessionManager/HQDataMaintain/CHQDataMaintainSvr.h"
#include "SessionManager/XLog.h"
#include "tests/rorezavo/TempDir.h"
#include "tests/SessionManager/HQDataMaintain/HQServiceRig.h"
#include "tests/SessionManager/HQDataMaintain/MaintainFixtures.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <thread>

using namespace hqtest;

namespace {

constexpr uint32_t kDay = 20240517;

// SetOptEx reads its arguments from a va_list, with no type check on the way. What a test passes
// must match what the key reads: plain ints and C strings, not a std::string object.
int Set(CHQDataMaintainSvr& svc, const char* key, ...)
{
    va_list args;
    va_start(args, key);
    const int ret = svc.SetOptEx(key, args);
    va_end(args);
    return ret;
}

// Same forwarding for queries; results that do not fit the returned int come back through pointers
// among the arguments, as GetHQInfo does with its buffer and capacity.
int Get(CHQDataMaintainSvr& svc, const char* key, ...)
{
    va_list args;
    va_start(args, key);
    const int ret = svc.GetOptEx(key, args);
    va_end(args);
    return ret;
}

std::string PushBody(const char* code, int setcode, int declared = -1)
{
    mp_hqpush_ans push{};
    push.setcode = static_cast<int16_t>(setcode);
    std::strncpy(push.code, code, sizeof push.code - 1);
    push.Now = 10.4f;
    push.Volume = 1200;
    std::string record(reinterpret_cast<const char*>(&push), sizeof push);
    // The declared value replaces only the length that is announced, not the bytes that follow:
    // 200 announces more than the record holds, 0 announces nothing, and the default of -1
    // announces the real size.
    const uint16_t n = static_cast<uint16_t>(declared < 0 ? record.size() : static_cast<size_t>(declared));
    return std::string(reinterpret_cast<const char*>(&n), 2) + record;
}

// Runs the service without sockets: a RigCore takes the core's place, its session records what it
// is sent and handed, and the tests call the hooks themselves. From OnSendBefore, 0 lets the job
// go to the server and 1 means it was answered here; from OnRecvAfter, 0 passes the event on and 1
// consumes it.
struct MaintainerService : ::testing::Test {
    void SetUp() override { UseChinaTime(); }
    void Start(const char* sysCfg = R"({"Public":{"UseHQDataMaintain":1}})")
    {
        // Called by each test instead of SetUp, because the configuration differs. The service is
        // given a raw pointer to the core, so a second Start needs a TearDown first, or the old
        // core would go while the old service still points to it.
        core = std::make_unique<RigCore>(sysCfg);
        svc = std::make_unique<CHQDataMaintainSvr>(nullptr, core.get());
        svc->SetClock([this] { return now; });
    }
    // The hooks' view of one job; the job is released afterwards.
    int Send(FakeJob* job)
    {
        // The job stays with the caller, who may read the body the hook has rewritten and then
        // releases it.
        tagEventInfo event{5, &core->session, job};
        const int ret = svc->OnSendBefore(&core->session, &event);
        return ret;
    }
    int Receive(FakeJob* job, int type = 16)
    {
        tagEventInfo event{type, &core->session, job};
        return svc->OnRecvAfter(&core->session, &event);
    }
    // A 4650 job sent through the hook and answered by the server with this body; the hook's receive result.
    int SnapshotRoundTrip(const std::string& answer, const std::string& jobData = "")
    {
        // One job goes through both hooks, its request body replaced by the answer in between. The
        // send is expected to return 0, so this suits a record that does not hold a snapshot yet.
        FakeJob* job = RedirectJob(HQ_FUNC_HQINFO, HQReq("600000", 1), jobData);
        EXPECT_EQ(Send(job), 0);
        job->Set("Body", answer.data(), static_cast<unsigned>(answer.size()));
        const int ret = Receive(job);
        job->Release();
        return ret;
    }
    void TearDown() override
    {
        svc.reset();
        core.reset();
    }

    time_t now = Clock(kDay, 93500);
    std::unique_ptr<RigCore> core;
    std::unique_ptr<CHQDataMaintainSvr> svc;
};

TEST_F(MaintainerService, DisabledServiceIgnoresEveryKeyAndHooksNothing)
{
    Start("{}");
    // No hook is registered, so the core has no way to pass jobs to the service. IfSubscribeStock
    // answers 0 for a subscribed stock and 1 for one that is not, which makes the final 1 a no.
    EXPECT_EQ(core->Hooks(), 0u);
    EXPECT_EQ(Set(*svc, "SubscribeStock", "600000", 1, 0), 0);
    EXPECT_EQ(Get(*svc, "SubsrcibeNum"), 0);
    EXPECT_EQ(Get(*svc, "IfSubscribeStock", "600000,1"), 1);
}

TEST_F(MaintainerService, SubscriptionsDecideWhatIsMaintained)
{
    Start();
    EXPECT_EQ(core->Hooks(), 1u);
    ASSERT_EQ(Set(*svc, "SubscribeStock", "600000", 1, 0), 0);
    EXPECT_EQ(Get(*svc, "IfSubscribeStock", "600000,1"), 0);
    EXPECT_EQ(Get(*svc, "IfSubscribeStock", "600000,0"), 1);
    EXPECT_EQ(Get(*svc, "SubsrcibeNum"), 1);
    EXPECT_EQ(Get(*svc, "GetCurSetCode"), 1);
    ASSERT_EQ(Set(*svc, "UnSubscribeStock", "600000", 1), 0);
    EXPECT_EQ(Get(*svc, "IfSubscribeStock", "600000,1"), 1);
    EXPECT_EQ(Get(*svc, "SubsrcibeNum"), 0);
    EXPECT_EQ(Get(*svc, "GetCurSetCode"), -1);
}

TEST_F(MaintainerService, SnapshotNotedStoredThenAnsweredLocally)
{
    Start();
    Set(*svc, "SubscribeStock", "600000", 1, 0);
    // A request without the snapshot block leaves asking for it and for the extension.
    std::string bare = HQReq("600000", 1);
    bare[offsetof(mp_hqinfo_req, HasHQinfo)] = 0;
    FakeJob* job = RedirectJob(HQ_FUNC_HQINFO, bare);
    EXPECT_EQ(Send(job), 0);
    const std::string sentBody = job->Body();
    EXPECT_EQ(sentBody[offsetof(mp_hqinfo_req, HasHQinfo)], 1);
    EXPECT_EQ(sentBody[offsetof(mp_hqinfo_req, HasExtinfo)], 1);
    const std::string answer = Snapshot("600000", 1, kDay).Bytes();
    job->Set("Body", answer.data(), static_cast<unsigned>(answer.size()));
    EXPECT_EQ(Receive(job), 0) << "a stored snapshot still goes on to its requester";
    job->Release();

    // Held now: the next request never reaches the server.
    FakeJob* again = RedirectJob(HQ_FUNC_HQINFO, HQReq("600000", 1));
    EXPECT_EQ(Send(again), 1);
    again->Release();
    const auto events = core->session.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 16);
    EXPECT_EQ(events[0].job->Body(), answer);
    EXPECT_TRUE(core->session.Sent().empty());

    char buffer[1024];
    // Goes in as the room in the buffer and comes back as the size of the snapshot.
    int capacity = sizeof buffer;
    const std::string req = HQReq("600000", 1);
    EXPECT_EQ(Get(*svc, "GetHQInfo", req.data(), buffer, &capacity), 0);
    EXPECT_EQ(capacity, static_cast<int>(answer.size()));
}

TEST_F(MaintainerService, AnswersThatAreNotStored)
{
    struct Case {
        const char* name;
        std::string answer;
        std::string jobData;
    };
    // The requests in this test ask for 600000, so this answer names a different stock than its
    // request and than the current one.
    Snapshot other("600001", 1, kDay);
    Snapshot noLevels("600000", 1, kDay);
    noLevels.levels = 0;
    const Case cases[] = {
        {"another maintained stock than the current one", other.Bytes(), ""},
        {"no levels", noLevels.Bytes(), ""},
        {"the answer cache's answer", Snapshot("600000", 1, kDay).Bytes(), R"({"CacheFlag":1})"},
        {"a job the maintainer leaves alone", Snapshot("600000", 1, kDay).Bytes(), R"({"NoUpdate":"1"})"},
        {"a cut answer", Snapshot("600000", 1, kDay).Bytes().substr(0, 300), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        // Order matters: the stock subscribed last is the current one, and the earlier one stays
        // maintained, so both records exist for the checks below.
        Set(*svc, "SubscribeStock", "600001", 1, 0);
        Set(*svc, "SubscribeStock", "600000", 1, 0);
        // Not stored does not mean dropped: 0 lets the answer go on to its requester in every
        // case.
        EXPECT_EQ(SnapshotRoundTrip(c.answer, c.jobData), 0);
        EXPECT_FALSE(svc->GetMaintainPrt("600000,1")->IsHQHeld());
        EXPECT_FALSE(svc->GetMaintainPrt("600001,1")->IsHQHeld());
        // Service and core are rebuilt for each case, so a record filled by one cannot hide a
        // failure in the next.
        TearDown();
    }
}

TEST_F(MaintainerService, JobsThatPassUntouched)
{
    Start();
    Set(*svc, "SubscribeStock", "600000", 1, 0);
    // A snapshot is held first; without it the NoUpdate request below would go to the server
    // anyway and prove nothing.
    ASSERT_EQ(SnapshotRoundTrip(Snapshot("600000", 1, kDay).Bytes()), 0);
    // Ticks: 100 or more are never answered locally nor noted.
    FakeJob* ticks = RedirectJob(HQ_FUNC_TICK, TickReq("600000", 1, 100, 0));
    EXPECT_EQ(Send(ticks), 0);
    const std::string tickAns = TickAns("600000", 1, 3, false);
    ticks->Set("Body", tickAns.data(), static_cast<unsigned>(tickAns.size()));
    EXPECT_EQ(Receive(ticks), 0);
    ticks->Release();
    EXPECT_FALSE(svc->GetMaintainPrt("600000,1")->IsTickHeld());
    // "NoUpdate" keeps even a held snapshot off the record.
    FakeJob* noUpdate = RedirectJob(HQ_FUNC_HQINFO, HQReq("600000", 1), R"({"NoUpdate":"1"})");
    EXPECT_EQ(Send(noUpdate), 0);
    noUpdate->Release();
    // A stock of another market subscribed: every job goes on as it is.
    Set(*svc, "SubscribeStock", "00700", 31, 0);
    // The last subscription made a stock of market 31 the current one, so even a request for
    // 600000 goes out.
    FakeJob* held = RedirectJob(HQ_FUNC_HQINFO, HQReq("600000", 1));
    EXPECT_EQ(Send(held), 0);
    held->Release();
    EXPECT_TRUE(core->session.Events().empty());
}

TEST_F(MaintainerService, RefreshAnswerIsConsumed)
{
    Start();
    Set(*svc, "SubscribeStock", "600000", 1, 0);
    mp_hqpush_req req{};
    req.function = HQ_FUNC_PUSHHQ;
    req.setcode = 1;
    std::strcpy(req.code, "600000");
    FakeJob* job = RedirectJob(HQ_FUNC_PUSHHQ, std::string(reinterpret_cast<const char*>(&req), sizeof req));
    EXPECT_EQ(Send(job), 0);
    // A requested answer is the bare record, so the two length bytes that a push carries in front
    // are cut off.
    const std::string answer = PushBody("600000", 1).substr(2);
    job->Set("Body", answer.data(), static_cast<unsigned>(answer.size()));
    EXPECT_EQ(Receive(job), 1);
    job->Release();
}

TEST_F(MaintainerService, PushesReachEachWatchingViewOnce)
{
    Start();
    Set(*svc, "SubscribeStock", "600000", 1, 0);
    FakeJob* bind = RedirectJob(HQ_FUNC_HQINFO, HQReq("600000", 1));
    Send(bind); // binds the session
    bind->Release();
    const char* rows = R"([{"CODE":"600000","SC":1,"LX":1}])";
    // Returns 0 because a session was bound above; without one the same call returns 1, as the
    // next test shows.
    ASSERT_EQ(Set(*svc, "MoreSubscribeStock", "viewA", rows), 0);
    ASSERT_EQ(Set(*svc, "MoreSubscribeStock", "viewB", rows), 0);
    ASSERT_EQ(core->session.Sent().size(), 1u) << "the second view adds no row for a stock already watched";
    EXPECT_NE(core->session.Sent()[0]->Body().find("600000|1|1|0|1|1|"), std::string::npos);

    struct Case {
        const char* name;
        std::string body;
        int kind;
        size_t events;
    };
    // Kinds 111 and 112 are fanned out, 105 is not, and the announced length has to be above 0 and
    // lie within the body. The same record serves both kinds, because which views get a copy
    // depends on the stock it names.
    const Case cases[] = {
        {"a quote push for a watched stock", PushBody("600000", 1), 111, 2},
        {"a queue push for a watched stock", PushBody("600000", 1), 112, 2},
        {"a stock no view watches", PushBody("600001", 1), 111, 0},
        {"a length prefix past the body", PushBody("600000", 1, 200), 111, 0},
        {"a length prefix of 0", PushBody("600000", 1, 0), 111, 0},
        {"another kind", PushBody("600000", 1), 105, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Events pile up over the cases, so only those after this mark belong to the current one.
        const size_t before = core->session.Events().size();
        auto* push = new FakeJob("CTAJob_PushingX7ByRoute", 0);
        push->Set("Body", c.body.data(), static_cast<unsigned>(c.body.size()));
        push->Set("PushType", c.kind);
        EXPECT_EQ(Receive(push, 23), 1) << "every push is consumed";
        push->Release();
        // Besides the copies, a record may post its update notices (type 16).
        std::vector<RigEvent> copies;
        const auto events = core->session.Events();
        for (size_t i = before; i < events.size(); i++)
            if (events[i].type == 23)
                copies.push_back(events[i]);
        ASSERT_EQ(copies.size(), c.events);
        // Two copies and a set of two views together prove one copy per view; a view served twice
        // would leave a single entry.
        std::set<std::string> views;
        for (const RigEvent& copy : copies) {
            EXPECT_EQ(copy.job->Body(), c.body);
            EXPECT_EQ(copy.job->Int("PushType"), c.kind);
            views.insert(copy.job->Text("JobDataString"));
        }
        if (c.events == 2) {
            EXPECT_EQ(views, (std::set<std::string>{R"({"ViewID": "viewA"})", R"({"ViewID": "viewB"})"}));
        }
    }
    // The copies come back through the hook and pass.
    EXPECT_EQ(Receive(core->session.Events().back().job, 23), 0);

    // One view leaving keeps the other's pushes; the last one leaving unsubscribes.
    ASSERT_EQ(Set(*svc, "MoreSubscribeStock", "viewA", "[]"), 0);
    EXPECT_EQ(core->session.Sent().size(), 1u);
    ASSERT_EQ(Set(*svc, "MoreSubscribeStock", "viewB", "[]"), 0);
    ASSERT_EQ(core->session.Sent().size(), 2u);
    EXPECT_NE(core->session.Sent()[1]->Body().find("600000|1|1|0|1|0|"), std::string::npos);
}

TEST_F(MaintainerService, ViewSubscriptionWithoutSessionIsKeptAndReportedUnsent)
{
    Start();
    // The 1 reports that nothing was sent, for no session is bound yet; the view's list is kept
    // all the same and goes out at the login below.
    EXPECT_EQ(Set(*svc, "MoreSubscribeStock", "viewA", R"([{"CODE":"600000","SC":1,"LX":1}])"), 1);
    // After the login of the bound session, the watched stocks are subscribed again.
    FakeJob* bind = RedirectJob(HQ_FUNC_HQINFO, HQReq("600000", 1));
    Send(bind);
    bind->Release();
    EXPECT_EQ(svc->OnSessionLoginSuccess(&core->session), 0);
    ASSERT_EQ(core->session.Sent().size(), 1u);
    EXPECT_EQ(core->session.Sent()[0]->Text("Name"), "ZiziVO.Subscribe");
    EXPECT_NE(core->session.Sent()[0]->Body().find("600000|1|1|0|1|1|"), std::string::npos);

    // A view that watches nothing now still has its dataset sent after a login, without a row.
    ASSERT_EQ(Set(*svc, "MoreSubscribeStock", "viewA", "[]"), 0);
    ASSERT_EQ(core->session.Sent().size(), 2u);
    EXPECT_EQ(svc->OnSessionLoginSuccess(&core->session), 0);
    ASSERT_EQ(core->session.Sent().size(), 3u);
    EXPECT_EQ(core->session.Sent()[2]->Text("Name"), "ZiziVO.Subscribe");
    const std::string empty = core->session.Sent()[2]->Body();
    EXPECT_NE(empty.find("6,OperType|"), std::string::npos) << empty;
    EXPECT_EQ(empty.find("600000"), std::string::npos) << empty;
}

TEST_F(MaintainerService, LoginClearsHeldDataSoTheServerIsAskedAgain)
{
    Start();
    Set(*svc, "SubscribeStock", "600000", 1, 0);
    ASSERT_EQ(SnapshotRoundTrip(Snapshot("600000", 1, kDay).Bytes()), 0);
    ASSERT_TRUE(svc->GetMaintainPrt("600000,1")->IsHQHeld());
    RigSession stranger("Other");
    svc->OnSessionLoginSuccess(&stranger);
    EXPECT_TRUE(svc->GetMaintainPrt("600000,1")->IsHQHeld()) << "only the bound session's login counts";
    svc->OnSessionLoginSuccess(&core->session);
    // The record itself survives the login and only what it holds is cleared, which is why the
    // pointer can still be used here.
    EXPECT_FALSE(svc->GetMaintainPrt("600000,1")->IsHQHeld());
    FakeJob* job = RedirectJob(HQ_FUNC_HQINFO, HQReq("600000", 1));
    EXPECT_EQ(Send(job), 0);
    job->Release();
}

TEST_F(MaintainerService, FirstSnapshotSetsTheServerTimeOffset)
{
    TempDir logs;
    // The log is opened before the service starts, so the lines about the first answer land in a
    // file of this test's own directory.
    XLog::GlobalLogInit(XLOG_DEBUG, logs.path("").c_str(), "core.log", false);
    Start();
    // The server's clock is 100 s ahead; the quote is 20 s behind the server: the quote's time wins.
    core->session.serverNow = std::to_string(static_cast<long>(now + 100));
    Set(*svc, "SubscribeStock", "600000", 1, 0);
    Snapshot snap("600000", 1, kDay);
    snap.hq.HQTime = 93620; // local 09:35:00 + 80 s
    ASSERT_EQ(SnapshotRoundTrip(snap.Bytes()), 0);
    EXPECT_EQ(svc->GetTimeOffset(), 80);
    g_globallog.Exit();
    const std::string log = logs.read("core.log");
    // 09:35:00 local (34500 s of the day), the server at 09:36:40 (34600 s), the quote at 09:36:20: 20 s apart.
    const std::string server = std::to_string(static_cast<long>(now + 100));
    const std::string local = std::to_string(static_cast<long>(now));
    // The second and third lines show the same calculation before and after the quote's time is
    // taken: StartTimeServer drops by 20 together with OffSet, while STime stays at the 34600 that
    // came from the server.
    const std::string lines[] = {
        "]:行情数据应答数据(ErrType=0;Stock=,doMain=1;Func=4650)\n",
        "]:StartTimeServer=" + server + ",TimeLocal=" + local +
            ",OffSet=100,LTime=34500,HQTime=93620,HQDate=20240517,STime=34600\n",
        "]:StartTimeServer=" + std::to_string(static_cast<long>(now + 80)) + ",TimeLocal=" + local +
            ",OffSet=80,LTime=34500,HQTime=93620,HQDate=20240517,Gap=20,STime=34600\n",
    };
    for (const std::string& line : lines) {
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        // The expected text starts at the closing bracket of the line's prefix, so the search goes
        // back to the previous line break and looks for the level in between. A match on the first
        // line has no break before it and starts at 0.
        const size_t start = log.rfind('\n', at);
        EXPECT_NE(log.substr(start == std::string::npos ? 0 : start, at - start).find("[INFO]"), std::string::npos)
            << line;
    }
}

// Engine threads deliver pushes and answers while the bridge changes subscriptions and a login renews them.
TEST_F(MaintainerService, HooksAndOptionsOnSeveralThreads)
{
    Start();
    Set(*svc, "SubscribeStock", "600000", 1, 0);
    FakeJob* bind = RedirectJob(HQ_FUNC_HQINFO, HQReq("600000", 1));
    Send(bind);
    bind->Release();
    const std::string body = PushBody("600000", 1);
    std::thread pushes([&] {
        for (int i = 0; i < 200; i++) {
            auto* push = new FakeJob("CTAJob_PushingX7ByRoute", 0);
            push->Set("Body", body.data(), static_cast<unsigned>(body.size()));
            push->Set("PushType", i % 2 ? 111 : 112);
            Receive(push, 23);
            push->Release();
        }
    });
    const std::string answer = Snapshot("600000", 1, kDay).Bytes();
    std::thread answers([&] {
        for (int i = 0; i < 100; i++) {
            // Sent, or answered from the record once it holds a snapshot (until a login clears it).
            FakeJob* job = RedirectJob(HQ_FUNC_HQINFO, HQReq("600000", 1));
            // A 1 means the record has answered already, so there is no server answer to play
            // back.
            if (Send(job) == 0) {
                job->Set("Body", answer.data(), static_cast<unsigned>(answer.size()));
                Receive(job);
            }
            job->Release();
        }
    });
    for (int i = 0; i < 100; i++) {
        Set(*svc, "MoreSubscribeStock", "viewA", i % 2 ? R"([{"CODE":"600000","SC":1,"LX":1}])" : "[]");
        // Logins fall on rounds 0, 10 and so on up to 90, ten in all. Each clears the held
        // snapshot, which sends the answers thread back to storing one instead of being answered
        // from the record.
        if (i % 10 == 0)
            svc->OnSessionLoginSuccess(&core->session);
        Get(*svc, "SubsrcibeNum");
    }
    // The threads use body, answer and the fixture by reference, so they must end before these go.
    pushes.join();
    answers.join();
    // The view's changing lists leave the stock's own subscription alone: it is still maintained
    // after the last round.
    EXPECT_EQ(Get(*svc, "IfSubscribeStock", "600000,1"), 0);
}

} // namespace
