// The level-2 translator as the sessions and the bridge reach it: jobs taken over and handed to the bridge, the
// source's answers delivered on them, snapshots merged with the source's pushes, and jobs that wait too long ended.
#include "SessionManager/HQDataMaintain/HQRecords.h"
#include "SessionManager/ProtocolSZSDK2KIV/CProtocolSZSDK2KIVSrc.h"
#include "SessionManager/XLog.h"
#include "tests/rorezavo/TempDir.h"
#include "tests/SessionManager/HQDataMaintain/HQServiceRig.h"
#include "tests/SessionManager/HQDataMaintain/MaintainFixtures.h"
#include "tests/support/IconvOracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace hqtest;

namespace {

// lastPrice 10.5 is the figure that the merged snapshot test looks for in the released answers.
// The bids run upwards, so the best one, 10.4, stands last.
constexpr const char* kPushData =
    R"({"datetime":"20261214093015","preClosePrice":9.9,"openPrice":10,"highPrice":10.6,"lowPrice":9.8,)"
    R"("lastPrice":10.5,"volume":12345,"amount":1.5e6,"buyPrices":[10.3,10.4],"buyVolumes":[3,4],)"
    R"("sellPrices":[10.5],"sellVolumes":[5]})";

// A job is named by its address written as an unsigned decimal number. The service's own request
// to the bridge carries the same text, which is how an answer finds its way back to the job.
std::string JobID(FakeJob* job)
{
    return std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(job)));
}

// JobID goes in as a quoted string and FuncID as a bare number. The data is pasted in unquoted, so
// it has to be valid JSON itself, such as "[]" or "{}".
std::string AnsData(FakeJob* job, int func, const std::string& data)
{
    return R"({"JobID":")" + JobID(job) + R"(","FuncID":)" + std::to_string(func) + R"(,"Data":)" + data + "}";
}

// Tests call Start themselves, because the configuration decides whether the service takes
// anything over. Time stands still unless a test moves now, so the waiting limits can be checked
// to the second without sleeping.
struct Level2Service : ::testing::Test {
    void Start(const char* sysCfg = R"({"Public":{"UserSZYL2":1}})")
    {
        core = std::make_unique<RigCore>(sysCfg);
        svc = std::make_unique<CProtocolSZSDK2KIVSrc>(&core->client, core.get());
        svc->SetClock([this] { return now; });
    }
    // The service was built with pointers into the core, so it is destroyed first. The jobs are
    // released last, after everything that may still refer to them is gone.
    void TearDown() override
    {
        svc.reset();
        core.reset();
        for (FakeJob* job : jobs)
            job->Release();
    }
    // The fixture keeps the pointer and releases the job in TearDown, so a test must not release
    // it itself. Target 4 is the default because a request with target 1 is left to the server.
    FakeJob* Job(int func, const std::string& body, int target = 4, const std::string& jobData = "")
    {
        jobs.push_back(RedirectJob(func, body, jobData, target));
        return jobs.back();
    }
    // A result of 1 means that the service has taken the job over, to answer it at once or later;
    // 0 lets the request go on to the server.
    int Send(FakeJob* job)
    {
        tagEventInfo event{5, &core->session, job};
        return svc->OnSendBefore(&core->session, &event);
    }
    // The caller puts the server's answer into the job's body first. A result of 1 means that the
    // service holds this answer back.
    int Receive(FakeJob* job)
    {
        tagEventInfo event{16, &core->session, job};
        return svc->OnRecvAfter(&core->session, &event);
    }
    // The answer events pushed since the given count, on the jobs other than the bridge requests.
    std::vector<FakeJob*> Answered(size_t from = 0)
    {
        // from counts session events of any kind, bridge requests included, so it is not an index
        // into the returned list.
        std::vector<FakeJob*> out;
        const auto events = core->session.Events();
        for (size_t i = from; i < events.size(); i++)
            if (events[i].job->className == "CTAJob_Redirect")
                out.push_back(events[i].job);
        return out;
    }
    std::string TickReq(int16_t want, int setcode = 1, const char* code = "600000")
    {
        mp_tick_req req{};
        req.function = HQ_FUNC_TICK;
        req.setcode = static_cast<uint16_t>(setcode);
        // The request is zeroed and the copy stops one byte short of the field, so the code stays
        // terminated even when it is too long.
        std::strncpy(req.code, code, sizeof req.code - 1);
        req.wantnum = want;
        return std::string(reinterpret_cast<const char*>(&req), sizeof req);
    }

    time_t now = 1'800'000'000;
    std::unique_ptr<RigCore> core;
    std::unique_ptr<CProtocolSZSDK2KIVSrc> svc;
    std::vector<FakeJob*> jobs;
};

// The same two kinds of request are taken over or tracked once UserSZYL2 is 1, so the zeros here
// come from the configuration and not from the requests.
TEST_F(Level2Service, DisabledServiceTakesNothingOver)
{
    Start("{}");
    EXPECT_EQ(core->Hooks(), 0u);
    EXPECT_EQ(Send(Job(HQ_FUNC_TICK, TickReq(20))), 0);
    EXPECT_EQ(Send(Job(HQ_FUNC_HQINFO, HQReq("600000", 1))), 0);
    EXPECT_TRUE(core->session.Events().empty());
}

TEST_F(Level2Service, RequestsTheServerKeeps)
{
    Start();
    struct Case {
        const char* name;
        int func;
        std::string body;
        int target;
        std::string jobData;
    };
    // The tick rows differ in one point from the request that the next test sees taken over:
    // target, setcode, code, operation type or length. The last row keeps 20 bytes, too few for a
    // whole request.
    const Case cases[] = {
        {"Target 1", HQ_FUNC_TICK, TickReq(20), 1, ""},
        {"setcode 0", HQ_FUNC_TICK, TickReq(20, 0), 4, ""},
        {"code below 1000", HQ_FUNC_TICK, TickReq(20, 1, "000001"), 4, ""},
        {"an operation type", HQ_FUNC_TICK, TickReq(20), 4, R"({"OperType":"GetTICK"})"},
        {"minutes", HQ_FUNC_ZST, HQReq("600000", 1), 4, ""},
        {"a snapshot for setcode 0", HQ_FUNC_HQINFO, HQReq("600000", 0), 4, ""},
        {"a cut tick request", HQ_FUNC_TICK, TickReq(20).substr(0, 20), 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(Job(c.func, c.body, c.target, c.jobData)), 0);
    }
    // No event means that nothing was handed to the bridge, and nothing sent means that the
    // snapshot row did not ask for a push either.
    EXPECT_TRUE(core->session.Events().empty());
    EXPECT_TRUE(core->session.Sent().empty());
}

TEST_F(Level2Service, TicksComeFromTheSourceOnTheWaitingJob)
{
    TempDir logs;
    XLog::GlobalLogInit(XLOG_DEBUG, logs.path("").c_str(), "core.log", false);
    Start();
    FakeJob* job = Job(HQ_FUNC_TICK, TickReq(20));
    ASSERT_EQ(Send(job), 1);
    auto events = core->session.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].job->Text("Name"), "Local:ProtocolSZSDK2KIVSrc");
    EXPECT_NE(events[0].job->Body().find(JobID(job)), std::string::npos) << "the bridge's request names the job";

    const std::string data = R"([{"transactionTime":9301600,"transactionPrice":10.6,"singleVolume":200,)"
                             R"("transactionStatus":"B"},{"transactionTime":9301500,"transactionPrice":10.5,)"
                             R"("singleVolume":300,"transactionStatus":"S"}])";
    EXPECT_EQ(svc->SetOpt("SetAnsData", AnsData(job, HQ_FUNC_TICK, data).c_str()), 0);
    ASSERT_EQ(Answered(), std::vector<FakeJob*>{job});
    const std::string ans = job->Body();
    // The answer is a 39-byte head and 18 bytes for each tick, 75 bytes for two. The request left
    // has_attachinfo at zero, so no further block follows.
    ASSERT_EQ(ans.size(), 39u + 2 * 18);
    int32_t first = 0;
    std::memcpy(&first, ans.data() + 39, 4);
    // The source lists 9301600 before 9301500, and the answer turns them round. 9301500 is
    // 09:30:15.00, which makes 9 * 3600 + 30 * 60 + 15 = 34215 seconds.
    EXPECT_EQ(first, 34215) << "oldest first";
    // The same answer again, an unknown job and text that is no JSON change nothing.
    svc->SetOpt("SetAnsData", AnsData(job, HQ_FUNC_TICK, data).c_str());
    // 4655 is the tick function, so the unknown job is the one thing wrong with this answer.
    svc->SetOpt("SetAnsData", R"({"JobID":"12345","FuncID":4655,"Data":[]})");
    svc->SetOpt("SetAnsData", "{oops");
    EXPECT_EQ(Answered().size(), 1u);

    // Each source answer that parses is logged at the info level with its function and job.
    g_globallog.Exit();
    const std::string log = logs.read("core.log");
    char line[96];
    snprintf(line, sizeof line, "]:获取上证云 MP_ZST_NREQ(nFuncID=4655;pIJob=%p)\n", static_cast<void*>(job));
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << line << log;
    // The level stands earlier on the line than the matched text, so the search goes back to the
    // preceding line break, or to the start of the log if there is none.
    const size_t start = log.rfind('\n', at);
    EXPECT_NE(log.substr(start == std::string::npos ? 0 : start, at - start).find("[INFO]"), std::string::npos);
}

// An answer that names a waiting job but the wrong function still uses up the wait: the job is
// ended at once and not left for the time limit.
TEST_F(Level2Service, SourceAnswerOfAnotherFunctionEndsTheJobWithAnError)
{
    Start();
    FakeJob* job = Job(HQ_FUNC_TICK, TickReq(20));
    ASSERT_EQ(Send(job), 1);
    svc->SetOpt("SetAnsData", AnsData(job, HQ_FUNC_QUEUE, "{}").c_str());
    ASSERT_EQ(Answered(), std::vector<FakeJob*>{job});
    EXPECT_EQ(job->Int("ErrType"), 7);
    EXPECT_EQ(job->Int("ErrCode"), 10001);
    // The number in the message is the function that the answer carried, not the one that the job
    // asked for.
    EXPECT_EQ(job->Text("ErrInfo"),
              Iconv("GBK", "UTF-8", "行情源应答不符(FuncID=" + std::to_string(HQ_FUNC_QUEUE) + ")"));
}

TEST_F(Level2Service, MergedSnapshotsOnTheClock)
{
    Start();
    FakeJob* first = Job(HQ_FUNC_HQINFO, HQReq("600000", 1));
    EXPECT_EQ(Send(first), 0) << "the first request goes to the server";
    // The body is read after Send because the service changes the request in place before it
    // leaves: both blocks and ten levels are asked for.
    const std::string forced = first->Body();
    EXPECT_EQ(forced[offsetof(mp_hqinfo_req, HasExtinfo)], 1);
    EXPECT_EQ(forced[offsetof(mp_hqinfo_req, HasCwinfo)], 1);
    EXPECT_EQ(forced[offsetof(mp_hqinfo_req, Bspnum)], 10);
    // ...and a push snapshot is asked for on the same session.
    auto sent = core->session.Sent();
    ASSERT_EQ(sent.size(), 1u);
    FakeJob* push = sent[0];
    EXPECT_EQ(push->Int("ReqNo"), HQ_FUNC_PUSHHQ);
    EXPECT_EQ(push->Int("Target"), 4);
    EXPECT_EQ(push->Body().size(), 37u);

    FakeJob* second = Job(HQ_FUNC_HQINFO, HQReq("600000", 1));
    EXPECT_EQ(Send(second), 1) << "held while the first is at the server";
    // The server answers before the push: held back too.
    now += 1;
    Snapshot snap("600000", 1, 20261214);
    snap.levels = 10;
    const std::string server = snap.Bytes();
    // The rig has no server, so the test writes the answer into the job before Receive reports its
    // arrival.
    first->Set("Body", server.data(), static_cast<unsigned>(server.size()));
    EXPECT_EQ(Receive(first), 1);
    // The push request reaches the bridge; the source's push releases both jobs with the overlaid snapshot.
    ASSERT_EQ(Send(push), 1);
    svc->SetOpt("SetAnsData", AnsData(push, HQ_FUNC_PUSHHQ, kPushData).c_str());
    const auto answered = Answered();
    // The push request is answered first as a job of its own, then the two snapshot jobs that were
    // waiting on it.
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_EQ(answered[0], push);
    for (FakeJob* job : {answered[1], answered[2]}) {
        float nowPrice = 0;
        std::memcpy(&nowPrice, job->Body().data() + HQINFO_ANS_HEAD + offsetof(mp_hqinfo, Now), 4);
        EXPECT_FLOAT_EQ(nowPrice, 10.5f);
        EXPECT_EQ(job->Int("ErrType"), 0);
    }
    // One second after the push: from the cache, nothing sent.
    FakeJob* cached = Job(HQ_FUNC_HQINFO, HQReq("600000", 1));
    EXPECT_EQ(Send(cached), 1);
    EXPECT_EQ(Answered().size(), 4u);
    EXPECT_EQ(core->session.Sent().size(), 1u);
    // Ten seconds after the server with an old push: to the server again, with a new push request.
    now += 10;
    EXPECT_EQ(Send(Job(HQ_FUNC_HQINFO, HQReq("600000", 1))), 0);
    // Sent counts the push requests that the service started itself; snapshot requests passed on
    // with 0 do not appear there.
    EXPECT_EQ(core->session.Sent().size(), 2u);
}

// The limit is ten seconds: nothing ends at nine, and both waiting jobs end at ten.
TEST_F(Level2Service, JobsThatWaitTooLongEnd)
{
    Start();
    FakeJob* first = Job(HQ_FUNC_HQINFO, HQReq("600000", 1));
    ASSERT_EQ(Send(first), 0);
    FakeJob* held = Job(HQ_FUNC_HQINFO, HQReq("600000", 1));
    ASSERT_EQ(Send(held), 1);
    FakeJob* ticks = Job(HQ_FUNC_TICK, TickReq(20));
    ASSERT_EQ(Send(ticks), 1);
    now += 9;
    svc->OnTime(1);
    EXPECT_TRUE(Answered().empty());
    now += 1;
    svc->OnTime(1);
    const auto answered = Answered();
    // The first job is not among them. It went to the server with a result of 0, so the service
    // does not hold it and must not end it.
    ASSERT_EQ(answered.size(), 2u);
    for (FakeJob* job : answered) {
        EXPECT_EQ(job->Int("ErrType"), 7);
        EXPECT_EQ(job->Int("ErrCode"), 10001);
        EXPECT_EQ(job->Text("ErrInfo"), Iconv("GBK", "UTF-8", "行情数据暂不可用"));
    }
    // The source's late answer finds no job; the next snapshot request goes out again.
    svc->SetOpt("SetAnsData", AnsData(ticks, HQ_FUNC_TICK, "[]").c_str());
    EXPECT_EQ(Answered().size(), 2u);
    // The first request never got its answer. Had its in-flight mark not run out as well, this
    // request would be held like the second one and the stock would stay blocked.
    EXPECT_EQ(Send(Job(HQ_FUNC_HQINFO, HQReq("600000", 1))), 0);
}

} // namespace
