// The usage-statistics service over the real core and a logged-in session against the loopback Inet server: the
// core's tick sends the finished rows as one compressed "UBA:client_op_info" batch, a refused batch keeps them and
// an accepted one removes them; login records carry the stored region texts and, once the quote session has logged
// in, say they reconnect.
#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/DataService_FW/CBehaviorAnalysisSvc.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/LocalServices/SqlWrapper.h"
#include "tests/SessionManager/support/InetLogin.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace qhtest;
using kiv::mobile::IMBClient;

namespace {

constexpr int64_t kStart = 1765620000;

// The buffer holds 1 MiB, so a batch that unpacks to more fails the expectation. uncompress
// replaces n with the real length, and the returned string takes just those bytes.
std::string Inflate(const std::string& packed)
{
    std::vector<Bytef> out(1 << 20);
    uLongf n = out.size();
    EXPECT_EQ(Z_OK, uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(packed.data()), packed.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

// Members are built in declaration order, so inet comes first: info takes its home folder. The
// server's scripts and the clock hooks capture this fixture, which is why TearDown has to detach
// them before the members go.
class BehaviorInetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(inet.ready);
        // The service and the core each have their own clock hook. Both read the same atomic, so
        // one step of clock moves the upload period and the core's tick together.
        CBehaviorAnalysisSvc::SetClock([this] { return clock.load(); });
        // The random number is added to the upload period. With 0 the period is exactly UpGapTime,
        // 60 seconds, so a step of 61 is enough to pass it.
        CBehaviorAnalysisSvc::SetRandom([] { return 0u; });
        // The region as the lookup stores it: GBK texts.
        inet.home.Write("tmp/datacache.json", "{\"Region\":{\"region\":\"" + GbkText("广东") + "\",\"city\":\"" +
                                                  GbkText("广州") + "\",\"country\":\"CN\",\"isp\":\"NET\"}}");
        // The twelfth field between semicolons is the one that comes back as DeviceID in the
        // uploaded records.
        info.machineInfo = "f1;f2;f3;f4;f5;f6;f7;f8;f9;f10;f11;DEV-12;f13";
        inet.server->SetCall("UBA:client_op_info", [this](const std::string& body, const std::string&) {
            std::lock_guard<std::mutex> hold(lock);
            batches.push_back(Inflate(body));
            // The batch is already stored here, so size() - 1 is its own index: the first batch
            // gets verdicts[0]. A test that fills verdicts needs one entry for each batch it
            // expects; an empty list accepts everything.
            return std::vector<loopkit::tagINETFRAME>{{verdicts.empty() ? "[[0]]" : verdicts[batches.size() - 1], "", 0}};
        });
        inet.server->SetCall("UBA:client_login_info", [this](const std::string& body, const std::string&) {
            std::lock_guard<std::mutex> hold(lock);
            logins.push_back(body);
            return std::vector<loopkit::tagINETFRAME>{{"[[0]]", "", 0}};
        });
        RegisterAllRudivClasses();
        core.SetClock([this] { return clock.load(); });
        ASSERT_EQ(core.Init(&info), 0);
        pClient = LoggedIn("S");
        ASSERT_NE(pClient, nullptr);
    }
    void TearDown() override
    {
        core.Exit();
        inet.server->Stop(); // before the records its scripts fill go
        CBehaviorAnalysisSvc::SetClock(nullptr);
        CBehaviorAnalysisSvc::SetRandom(nullptr);
    }
    IMBClient* LoggedIn(const char* lpszName) { return LoggedInClient(core, waiter, lpszName); }
    // Counts finished rows only, through a second connection to the service's database file; rows
    // still open do not show up here.
    int Rows()
    {
        SqlDb db;
        db.open(inet.home.Path("tmp/CacheData2.db").c_str());
        SqlQuery q = db.execQuery("SELECT count(*) AS n FROM t_behavior_analysis WHERE end_flag=1;");
        return q.getIntField("n");
    }
    // Polls outside the waiter's lock (the condition takes the service's own), for at most a minute.
    static bool Eventually(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 12000; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Takes the mutex itself, and std::mutex is not recursive, so a test may lock it for reading
    // only after its last call of Count.
    size_t Count(const std::vector<std::string>& list)
    {
        std::lock_guard<std::mutex> hold(lock);
        return list.size();
    }

    InetHome inet{SessionInetSettings(),
                  R"({"Public":{"UserPath":"user","BehaviorAnalysisSync":1,"UpGapTime":60,"CountGapTime":3600}})"};
    TestAppInfo info{inet.home};
    std::atomic<int64_t> clock{kStart};
    CAppCore core;
    SessionWaiter waiter;
    IMBClient* pClient = nullptr;
    std::mutex lock;
    std::vector<std::string> verdicts;
    std::vector<std::string> batches;
    std::vector<std::string> logins;
};

TEST_F(BehaviorInetTest, TheTickUploadsFinishedRowsAndOnlyAnAcceptedBatchRemovesThem)
{
    // The first batch is refused and the second accepted.
    verdicts = {"[[1]]", "[[0]]"};
    auto* pService = static_cast<CBehaviorAnalysisSvc*>(core.GetDataService(pClient, "BehaviorAnalysisSvc"));
    ASSERT_NE(pService, nullptr);
    // A "Cmd" operation is finished as soon as it is stored, so all three rows are ready for
    // upload without the count timer.
    for (int i = 0; i < 3; ++i)
        pService->SetOpt("ClientOperInfo", "C", "N", "F", "FN", "Cmd", std::to_string(i).c_str(), 0, 0, "O", 1);
    ASSERT_EQ(Rows(), 3);

    core.OnTimer();
    EXPECT_EQ(Count(batches), 0u) << "the upload period has not passed";
    // Arrival at the server is not the end of a batch: its answer must also have been handled.
    // Without the second wait the next tick could find the first batch still in flight and send
    // nothing.
    for (size_t nBatch = 1; nBatch <= 2; ++nBatch) {
        clock += 61;
        core.OnTimer();
        ASSERT_TRUE(waiter.Until([&] { return Count(batches) == nBatch; }));
        ASSERT_TRUE(Eventually([&] { return !pService->BatchInFlight(); }));
    }
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], batches[1]) << "the refused batch went up again whole";
    const CoreJsonRef batch = CoreJsonRef::Parse(batches[1]);
    EXPECT_EQ(batch.Count(), 3);
    EXPECT_NE(batches[1].find(R"("DeviceID":"DEV-12")"), std::string::npos);
    EXPECT_EQ(Rows(), 0) << "the accepted batch is deleted";
}

TEST_F(BehaviorInetTest, LoginRecordsCarryTheStoredRegionAndTheReconnectFlag)
{
    auto* pService = core.GetDataService(pClient, "BehaviorAnalysisSvc");
    ASSERT_NE(pService, nullptr);
    pService->SetOpt("ClientLoginInfo", "F1", "ignored", R"({"account":"acc"})");
    ASSERT_TRUE(waiter.Until([&] { return Count(logins) == 1; }));
    // This login comes between the two records, so only the second may report a reconnect.
    ASSERT_NE(LoggedIn("HQSession"), nullptr);
    pService->SetOpt("ClientLoginInfo", "F1", "ignored", "");
    ASSERT_TRUE(waiter.Until([&] { return Count(logins) == 2; }));

    std::lock_guard<std::mutex> hold(lock);
    struct Expect {
        std::string account;
        int reconnect;
    };
    // The second option text is empty, so its record has an empty account.
    const Expect expected[] = {{"acc", 0}, {"", 1}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Login bodies are plain JSON and are parsed as they came, unlike the compressed batches.
        const CoreJsonRef records = CoreJsonRef::Parse(logins[i]);
        ASSERT_EQ(records.Count(), 1);
        records.ForEach([&](const CoreJsonRef& record) {
            // The region must arrive in the same GBK bytes that SetUp wrote to the cache file, so
            // the expected text is converted too.
            EXPECT_EQ(record.Member("Area").String(), GbkText("广东"));
            EXPECT_EQ(record.Member("City").String(), GbkText("广州"));
            EXPECT_EQ(record.Member("Country").String(), "CN");
            EXPECT_EQ(record.Member("ISP").String(), "NET");
            EXPECT_EQ(record.Member("DeviceID").String(), "DEV-12");
            EXPECT_EQ(record.Member("account").String(), expected[i].account);
            // static_info is a string that holds JSON of its own and needs a second parse. The
            // default -1 keeps a missing flag apart from a real 0.
            EXPECT_EQ(CoreJsonRef::Parse(record.Member("static_info").String()).Member("IfReConnect").Int(-1),
                      expected[i].reconnect);
        });
    }
}

} // namespace
