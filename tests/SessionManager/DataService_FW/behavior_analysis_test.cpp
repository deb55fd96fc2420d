// The usage-statistics service over a real SQLite file in a temporary cache folder: the recording rules on an
// injected clock, the count timer, the page statistics, and the uploads of batches, login records and the
// recent-browsing list through a scripted session whose jobs are answered through the service's own dispatcher.

#include "SelfStockRig.h"

#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/DataService_FW/CBehaviorAnalysisSvc.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/LocalServices/SqlWrapper.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace selfstocktest;

constexpr int64_t kMorning = 1765620000; // a fixed local morning

class StatsInfo : public RigAppInfo {
public:
    using RigAppInfo::RigAppInfo;
    // The twelfth field is the one the uploads report as DeviceID.
    const char* GetMachineInfo() override { return "f1;f2;f3;f4;f5;f6;f7;f8;f9;f10;f11;DEV-12;f13"; }
};

// Timers are only noted down here and never fire; a test calls OnTime itself with the service's
// timer ID, so each count step happens at a known clock value.
class StatsCore : public qhtest::TestAppCore {
public:
    explicit StatsCore(const std::string& sys) : qhtest::TestAppCore(sys), info(homeDir + "tmp/")
    {
        std::filesystem::create_directories(info.userDir);
    }
    IAppInfo* GetAppInfo() override { return &info; }
    int32_t IOCtrl(unsigned nCode, const void*, int32_t, void*, int32_t*) override
    {
        // Code 2 hands out a new number on each call, beginning with 1, and the atomic keeps
        // numbers distinct when several threads send. Other codes answer 0.
        return nCode == 2 ? ++nextID : 0;
    }
    uint32_t RegisterTimer(unsigned nSeconds, IMBTimer*, signed char) override
    {
        // The ID is the list size after the push, so the first timer gets 1 and no timer gets 0.
        // The order of periods is the order of registration.
        periods.push_back(nSeconds);
        return static_cast<uint32_t>(periods.size());
    }
    void UnRegsterTimer(uint32_t nID) override { removed.push_back(nID); }

    StatsInfo info;
    RigSession session;
    RigClient client{&session, homeDir};
    std::atomic<int32_t> nextID{0};
    std::vector<unsigned> periods;
    std::vector<uint32_t> removed;
};

struct Row {
    int index, opNum, endFlag, curState, stay, pug;
    std::string pageId;
};

// A test runs Start for a fresh service, or creates core itself, prepares files in its home folder
// and then calls Restart. svc is declared after core and so is destroyed before it, as it holds a
// pointer to it.
class BehaviorStats : public ::testing::Test {
protected:
    void SetUp() override
    {
        CBehaviorAnalysisSvc::SetClock([this] { return clock.load(); });
        // A fixed 7 makes the upload period predictable: with UpGapTime 100 it is 107 seconds.
        CBehaviorAnalysisSvc::SetRandom([] { return 7u; });
        // The recent-browsing state is static and outlives a service object, so counters left by
        // an earlier test would otherwise be taken as the base here.
        CBehaviorAnalysisSvc::ResetRecentBrowsing();
    }
    void TearDown() override
    {
        // The service goes while its clock and random hooks are still set; the clock hook reads a
        // member of this fixture.
        svc.reset();
        CBehaviorAnalysisSvc::SetClock(nullptr);
        CBehaviorAnalysisSvc::SetRandom(nullptr);
    }
    void Start(const std::string& sys = R"({"Public":{"BehaviorAnalysisSync":1}})")
    {
        // An existing core is kept and sys is then ignored, so a test that needs other settings
        // for a prepared core gives them when it creates that core.
        if (!core)
            core = std::make_unique<StatsCore>(sys);
        Restart();
    }
    void Restart()
    {
        // The old service is destroyed before the new one is built, so the two never have the same
        // database open together. The core and its folder stay, which makes this a program restart
        // with the files of the last run.
        svc.reset();
        svc = std::make_unique<CBehaviorAnalysisSvc>(nullptr, core.get());
        svc->SetOpt("SetCurClient", static_cast<IMBClient*>(&core->client));
    }
    std::string DbPath() { return core->homeDir + "CacheData2.db"; }
    void Phone(const char* page, const char* oper = "PageChange", int link = 0, int pug = 1, const char* name = "N")
    {
        svc->SetOpt("ClientOperInfo", page, name, "F", "FN", oper, "P", 0, link, "O", pug);
    }
    // Opens its own connection on every call and so sees what is stored in the file at that
    // moment. The order by op_index puts the oldest row at position 0, which the tests rely on.
    std::vector<Row> Rows()
    {
        SqlDb db;
        db.open(DbPath().c_str());
        std::vector<Row> rows;
        SqlQuery q = db.execQuery("SELECT * FROM t_behavior_analysis ORDER BY op_index;");
        for (; !q.eof(); q.nextRow())
            rows.push_back({q.getIntField("op_index"), q.getIntField("op_num"), q.getIntField("end_flag"),
                            q.getIntField("cur_state"), q.getIntField("stay_time"), q.getIntField("pug_count"),
                            q.getStringField("page_id")});
        return rows;
    }
    // Jobs of that name not answered yet (bAll: every one sent), oldest first.
    std::vector<FakeJob*> Sent(const std::string& name, bool bAll = false)
    {
        std::vector<FakeJob*> out;
        std::vector<FakeJob*> jobs = core->session.Pending();
        if (bAll) {
            // The full list is copied under the session's lock because another thread may be
            // sending while it is read.
            std::lock_guard<std::mutex> hold(core->session.lock);
            jobs = core->session.sent;
        }
        for (FakeJob* job : jobs)
            if (job->Text("Name") == name)
                out.push_back(job);
        return out;
    }
    static std::string Inflate(const std::string& packed)
    {
        // Room for 4 MiB of unpacked text; a larger batch would fail the expectation.
        std::vector<Bytef> out(1 << 22);
        uLongf n = out.size();
        EXPECT_EQ(Z_OK, uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(packed.data()), packed.size()));
        return std::string(reinterpret_cast<const char*>(out.data()), n);
    }
    int Answer(FakeJob* job, const std::string& body) { return AnswerKeptJob(*svc, core->session, job, body); }
    // Builds a new configuration object each time, so a value the service saved since the last
    // call is seen. A missing key gives the default, -1.
    int DataCacheInt(const char* key)
    {
        CCfgJson cfg(ILocalCfg::CfgType_Json, (core->homeDir + "datacache.json").c_str(), false, true);
        return cfg.GetItemAttribute("Public", key, -1, true);
    }

    std::atomic<int64_t> clock{kMorning};
    std::unique_ptr<StatsCore> core;
    std::unique_ptr<CBehaviorAnalysisSvc> svc;
};

// With neither BehaviorAnalysisSync nor PugCount set, the service creates no database and
// registers no timer, yet a null client and an unknown key still get 0.
TEST_F(BehaviorStats, DormantWithoutSettingsAnswersEveryOptionAndStoresNothing)
{
    Start("{}");
    EXPECT_FALSE(svc->Active());
    EXPECT_EQ(0, svc->SetOpt("SetCurClient", static_cast<IMBClient*>(nullptr)));
    EXPECT_EQ(0, svc->SetOpt("NoSuchKey"));
    Phone("A");
    EXPECT_FALSE(std::filesystem::exists(DbPath()));
    EXPECT_TRUE(core->periods.empty());
}

TEST_F(BehaviorStats, NewDatabaseIsOwnerOnlyWithAllColumnsAndTimersFromSettings)
{
    Start(R"({"Public":{"BehaviorAnalysisSync":1,"UpGapTime":100}})");
    struct stat st {};
    ASSERT_EQ(0, ::stat(DbPath().c_str(), &st));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    SqlDb db;
    db.open(DbPath().c_str());
    // These are the columns that the old table layout in the next test does not have.
    for (const char* column : {"pug_count", "page_name", "oper_type"})
        EXPECT_TRUE(db.checkColumnExists("t_behavior_analysis", column)) << column;
    // Upload every 100 + 7 % 100 seconds, count every second (CountGapTime absent).
    EXPECT_EQ((std::vector<unsigned>{107, 1}), core->periods);
}

TEST_F(BehaviorStats, OldTableGainsPugCountOneAndIndexesContinue)
{
    // The core comes first so that the old table can be put in its folder before any service opens
    // it. PugCount alone is enough to make the service active.
    core = std::make_unique<StatsCore>(R"({"Public":{"PugCount":1}})");
    {
        // The block closes this connection before the service starts on the same file.
        SqlDb db;
        db.open(DbPath().c_str());
        db.execDML("CREATE TABLE t_behavior_analysis (op_index INTEGER NOT NULL,kivid TEXT NOT NULL,count_start_time "
                   "TEXT DEFAULT '',op_date TEXT DEFAULT '',op_time TEXT DEFAULT '',static_info TEXT DEFAULT '',"
                   "page_id TEXT DEFAULT '',func_id TEXT DEFAULT '',func_type TEXT DEFAULT '',operation TEXT DEFAULT "
                   "'',stay_time INTEGER DEFAULT 0,op_param TEXT DEFAULT '' ,op_num INTEGER DEFAULT 1 ,end_flag "
                   "INTEGER DEFAULT 0 ,cur_state INTEGER DEFAULT 0 ,PRIMARY KEY (\"op_index\"));");
        db.execDML("INSERT INTO t_behavior_analysis (op_index,kivid,end_flag,cur_state) VALUES (40,'k',1,1);");
        // Row 40 is finished and row 41 is still open, as after a run that ended in the middle of
        // a visit.
        db.execDML("INSERT INTO t_behavior_analysis (op_index,kivid,end_flag,cur_state) VALUES (41,'k',0,0);");
    }
    Restart();
    const auto rows = Rows();
    ASSERT_EQ(1u, rows.size()); // the open row of the last run is gone
    EXPECT_EQ(1, rows[0].pug);
    // Row 41 has been removed, but its index still counts: the next one is 41 + 1, not 41 again.
    EXPECT_EQ(42, svc->CurMaxIndex());
}

TEST_F(BehaviorStats, EmptyTableStartsAfterTheStoredLastMaxID)
{
    core = std::make_unique<StatsCore>(R"({"Public":{"PugCount":1}})");
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // when the service reads it.
    std::ofstream(core->homeDir + "datacache.json") << R"({"Public":{"BehaviorAnalysisLastMaxID":900}})";
    Restart();
    EXPECT_EQ(901, svc->CurMaxIndex());
}

TEST_F(BehaviorStats, PageVisitsFollowTheStateTable)
{
    // A period of 60 seconds keeps the return to A, 8 seconds after its first visit, inside the
    // same row.
    Start(R"({"Public":{"BehaviorAnalysisSync":1,"CountGapTime":60}})");
    Phone("A");
    clock += 5;
    Phone("B"); // leaves A after 5 s, opens B
    auto rows = Rows();
    ASSERT_EQ(2u, rows.size());
    // A has been left but not finished: cur_state is 1 with a stay of 5 seconds, while end_flag
    // waits for the end of the period.
    EXPECT_EQ((std::tuple{1, 0, 1, 5}), std::tuple(rows[0].opNum, rows[0].endFlag, rows[0].curState, rows[0].stay));
    EXPECT_EQ((std::tuple{0, 0}), std::tuple(rows[1].endFlag, rows[1].curState));
    clock += 3;
    Phone("A"); // A again inside its period: the same row, op_num 2
    rows = Rows();
    ASSERT_EQ(2u, rows.size()) << "B is left, A is reopened, nothing new";
    // Coming back raises op_num to 2 and sets cur_state to 0 again, so the row is open once more.
    EXPECT_EQ(2, rows[0].opNum);
    EXPECT_EQ(0, rows[0].curState);

    // A leave without an open row stores nothing; a command is finished at once.
    svc->SetOpt("PCClientOperInfo", R"({"FuncType":"T","PageID":"X","OperType":"PageChange"})");
    const size_t before = Rows().size();
    svc->SetOpt("ClientOperInfo", "C", "N", "F", "FN", "Cmd", "P", 0, 0, "O", 1);
    rows = Rows();
    ASSERT_EQ(before + 1, rows.size());
    // A command has no later leave to wait for, so it is stored with both flags set and a stay of
    // 1.
    EXPECT_EQ((std::tuple{1, 1, 1}), std::tuple(rows.back().endFlag, rows.back().curState, rows.back().stay));
}

TEST_F(BehaviorStats, ClockSetBackGivesNoNegativeStay)
{
    Start();
    Phone("A");
    // Leaving A an hour before it was opened would compute to -3600 seconds; the stored stay must
    // be 0 instead.
    clock -= 3600;
    Phone("B");
    EXPECT_EQ(0, Rows()[0].stay);
}

TEST_F(BehaviorStats, LinkFlagJoinsPageIdsAndTheNextOperationClosesThatRow)
{
    Start();
    Phone("A");
    // The link flag puts the page before it in front, so this row is stored as "A|B" and not as
    // "B".
    Phone("B", "PageChange", 1);
    Phone("C");
    const auto rows = Rows();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("A|B", rows[1].pageId);
    // The joined id must not hide the row from the next operation: opening C still has to leave
    // it.
    EXPECT_EQ(1, rows[1].curState);
}

TEST_F(BehaviorStats, OtherOperationsStayOpenUntilTheNextStart)
{
    Start();
    svc->SetOpt("ClientOperInfo", "Q", "N", "F", "FN", "Query", "P", 0, 0, "O", 1);
    // 100 seconds is far past the one-second default period, so the row stays open because of its
    // operation type and not for lack of time.
    clock += 100;
    svc->OnTime(svc->CountTimerID());
    ASSERT_EQ(1u, Rows().size());
    EXPECT_EQ(0, Rows()[0].endFlag);
    // A row without end_flag does not survive a restart, so this visit is dropped and never
    // uploaded.
    Restart();
    EXPECT_TRUE(Rows().empty());
}

TEST_F(BehaviorStats, CountTimerFinishesLeftRowsAfterThePeriodAndPrunesOldDays)
{
    Start(R"({"Public":{"PugCount":1}})");
    Phone("A");
    Phone("B");
    // The clock has not moved since A was left, so this step must not finish the row.
    svc->OnTime(svc->CountTimerID());
    EXPECT_EQ(0, Rows()[0].endFlag) << "still inside its one-second period";
    clock += 2;
    svc->OnTime(svc->CountTimerID());
    EXPECT_EQ(1, Rows()[0].endFlag);
    // A finished row is not reopened, unlike one inside its period. This visit also leaves B, and
    // the table then holds the first A, B and the second A.
    Phone("A"); // finished: a new row
    EXPECT_EQ(3u, Rows().size());

    // One day later the three earlier rows belong to an old date, and the count step removes them
    // whether they were finished or not.
    clock += 86400;
    Phone("D");
    svc->OnTime(svc->CountTimerID());
    const auto rows = Rows();
    ASSERT_EQ(1u, rows.size()) << "only the newest day is kept";
    EXPECT_EQ("D", rows[0].pageId);
}

TEST_F(BehaviorStats, PageStatisticsTakeThePrefixLiterally)
{
    Start(R"({"Public":{"PugCount":1}})");
    // "a%_x" is visited twice so that it leads the list by op_num. The last page ends in a single
    // backslash, which has to be doubled inside the JSON text.
    for (const char* page : {"a%_x", "abc", "a%_x", "b'\\"})
        svc->SetOpt("PCClientOperInfo",
                    (std::string(R"({"FuncType":"T","PageID":")") + (std::string(page) == "b'\\" ? "b'\\\\" : page) +
                     R"(","OperType":"PageChange"})")
                        .c_str());
    struct Case {
        const char* key;
        const char* prefix;
        std::vector<std::string> pages;
    };
    // Percent sign, underscore, quote and backslash must match only themselves. As a wildcard
    // "a%_" would also find "abc", and "%" would find every page, while here it finds none.
    const std::vector<Case> cases = {
        {"QueryPugByOpNum", "", {"a%_x", "abc", "b'\\"}},
        {"QueryPugByOpNum", "a%_", {"a%_x"}},
        {"QueryPugByOpNum", "b'\\", {"b'\\"}},
        {"QueryPugByTime", "ab", {"abc"}},
        {"QueryPugByOpNum", "%", {}},
    };
    for (const Case& c : cases) {
        // The buffer is full of 'z', so the end of the text has to come from the terminator GetOpt
        // writes.
        std::vector<char> buffer(4096, 'z');
        EXPECT_EQ(0, svc->GetOpt(c.key, c.prefix, buffer.data(), static_cast<int>(buffer.size())));
        const CoreJsonRef root = CoreJsonRef::Parse(buffer.data());
        std::vector<std::string> pages;
        root.ForEach([&](const CoreJsonRef& row) { pages.push_back(row.Member("page_id").String()); });
        // Only the first place is certain, as "a%_x" has two visits; the others tie at one, so
        // they are sorted before the comparison.
        if (c.pages.size() > 1)
            std::sort(pages.begin() + 1, pages.end());
        EXPECT_EQ(c.pages, pages) << c.prefix;
    }
    // Eight bytes leave room for seven characters and the terminator.
    char tiny[8];
    svc->GetOpt("QueryPugByOpNum", "", tiny, static_cast<int>(sizeof tiny));
    EXPECT_EQ(7u, std::strlen(tiny)) << "cut and terminated inside the buffer";
}

TEST_F(BehaviorStats, FinishedRowsGoUpInBatchesOfTwoHundredOneAtATime)
{
    Start();
    core->client.kivid = "";
    // 450 finished rows make two full batches of 200 and a last one of 50.
    for (int i = 0; i < 450; ++i)
        svc->SetOpt("ClientOperInfo", "C", "N", "F", "FN", "Cmd", std::to_string(i).c_str(), 0, 0, "O", 1);
    EXPECT_EQ(0, svc->BehaviorAnalysis());
    EXPECT_EQ(0, svc->BehaviorAnalysis()) << "a second step while the first batch is out sends nothing";
    ASSERT_EQ(1u, Sent("UBA:client_op_info").size());

    // Refused: the rows and the post stay.
    ASSERT_EQ(1, Answer(Sent("UBA:client_op_info")[0], "[[1]]"));
    EXPECT_EQ(450u, Rows().size());
    // A refusal must not move the saved upload position, or the refused rows would be passed over
    // next time.
    EXPECT_EQ(0, DataCacheInt("BehaviorAnalysisLastSyncPost"));

    std::vector<size_t> sizes;
    // One call is enough to start: each accepted answer makes the service send the next batch by
    // itself. The limit of four steps ends the loop even if batches kept coming.
    svc->BehaviorAnalysis();
    for (int step = 0; step < 4 && !Sent("UBA:client_op_info").empty(); ++step) {
        FakeJob* job = Sent("UBA:client_op_info")[0];
        const CoreJsonRef batch = CoreJsonRef::Parse(Inflate(job->Body()));
        sizes.push_back(static_cast<size_t>(batch.Count()));
        if (step == 0) {
            const std::string text = Inflate(job->Body());
            EXPECT_NE(std::string::npos, text.find(R"("DeviceID":"DEV-12")"));
            EXPECT_NE(std::string::npos, text.find(R"("op_time":")"));
            // The injected clock lies in 2025, so this search would find a date written with
            // dashes; the upload must not use that form.
            EXPECT_EQ(std::string::npos, text.find(R"("op_date":"2025-)"));
        }
        Answer(job, "[[0]]");
    }
    EXPECT_EQ((std::vector<size_t>{200, 200, 50}), sizes);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(static_cast<int>(clock.load()), DataCacheInt("BehaviorAnalysisLastSyncTime"));
}

TEST_F(BehaviorStats, BadAnswersLeaveTheRows)
{
    Start();
    svc->SetOpt("ClientOperInfo", "C", "N", "F", "FN", "Cmd", "P", 0, 0, "O", 1);
    // The last answer begins like an accepting one but is padded with 1100 spaces, and it must
    // still not delete the row. The others are no JSON, a JSON null and 2000 unclosed brackets.
    for (const std::string& answer : {std::string("not json"), std::string("null"), std::string(2000, '[') ,
                                      std::string("[[0") + std::string(1100, ' ') + "]]"}) {
        svc->BehaviorAnalysis();
        auto sent = Sent("UBA:client_op_info");
        // Exactly one waiting job on each pass shows that the bad answer before it released the
        // batch and the row was sent again.
        ASSERT_EQ(1u, sent.size());
        Answer(sent[0], answer);
        EXPECT_EQ(1u, Rows().size());
        EXPECT_FALSE(svc->BatchInFlight());
    }
}

TEST_F(BehaviorStats, NoNetworkKeepsBatchesButSendsLoginRecords)
{
    Start();
    core->SetNetworkStatus(static_cast<NetworkStatus>(2));
    // Without a network the batch step returns -1 and builds nothing, while the login record below
    // is sent all the same.
    EXPECT_EQ(-1, svc->BehaviorAnalysis());
    svc->SetOpt("ClientLoginInfo", "F1", "ignored", R"({"account":"acc"})");
    auto sent = Sent("UBA:client_login_info");
    ASSERT_EQ(1u, sent.size());
    const CoreJsonRef record = CoreJsonRef::Parse(sent[0]->Body());
    ASSERT_EQ(1, record.Count());
    // area starts as "x" so that the empty result can only come from the record, which has no
    // stored region to report.
    std::string area = "x", account, info;
    record.ForEach([&](const CoreJsonRef& r) {
        area = r.Member("Area").String();
        account = r.Member("account").String();
        info = r.Member("static_info").String();
    });
    EXPECT_EQ("", area);
    EXPECT_EQ("acc", account);
    EXPECT_EQ(0, CoreJsonRef::Parse(info).Member("IfReConnect").Int(-1));

    // After the quote session has logged in, login records say they reconnect.
    struct HQ : RigSession {
        // The name is in lower case here, while the loopback test logs in as "HQSession"; both
        // must count as the quote session.
        const char* GetSessionName() override { return "hqsession"; }
    } hq;
    EXPECT_EQ(0, svc->OnSessionLoginSuccess(&hq));
    svc->SetOpt("ClientLoginInfo", "F1", "ignored", "");
    sent = Sent("UBA:client_login_info");
    // The first login job was never answered, so it is still in the list and the new one is at
    // index 1.
    ASSERT_EQ(2u, sent.size());
    CoreJsonRef::Parse(sent[1]->Body()).ForEach([](const CoreJsonRef& r) {
        EXPECT_EQ(1, CoreJsonRef::Parse(r.Member("static_info").String()).Member("IfReConnect").Int(-1));
    });
}

TEST_F(BehaviorStats, RecentBrowsingSendsCounterGrowthOnce)
{
    Start();
    // The last value of each entry is a running counter. The service reports how much it grew
    // since the list before, not the counter itself.
    const std::string first = R"([[1,"600000","PF","09:30",120],[2,"000001","PA","10:00",5]])";
    EXPECT_EQ(0, svc->SetOpt("RecentBrowsing", first.c_str(), static_cast<int>(first.size())));
    ASSERT_EQ(1u, Sent("UBA:client_op_info", true).size());
    EXPECT_EQ(0, svc->SetOpt("RecentBrowsing", first.c_str(), static_cast<int>(first.size())));
    EXPECT_EQ(1u, Sent("UBA:client_op_info", true).size()) << "the same text twice sends nothing";

    // The first counter grows from 120 to 150 and gives a stay of 30. The second stays at 5 and
    // the third entry is too short, so one record is expected.
    const std::string grown = R"([[1,"600000","PF","09:30",150],[2,"000001","PA","10:00",5],[3,"x"]])";
    EXPECT_EQ(0, svc->SetOpt("RecentBrowsing", grown.c_str(), static_cast<int>(grown.size())));
    auto sent = Sent("UBA:client_op_info", true);
    ASSERT_EQ(2u, sent.size());
    const CoreJsonRef records = CoreJsonRef::Parse(Inflate(sent[1]->Body()));
    ASSERT_EQ(1, records.Count());
    records.ForEach([](const CoreJsonRef& r) {
        EXPECT_EQ(30, r.Member("stay_time").Int());
        // op_param joins the first three values of the entry with '#', and the time "09:30"
        // becomes "093000".
        EXPECT_EQ("1#600000#PF", r.Member("op_param").String());
        EXPECT_EQ("093000", r.Member("op_time").String());
    });
    // Its answer is not a batch answer: no table row is touched.
    EXPECT_EQ(1, Answer(sent[1], "[[0]]"));

    for (const char* bad : {"not json", "null"})
        EXPECT_EQ(1, svc->SetOpt("RecentBrowsing", bad, static_cast<int>(std::strlen(bad))));

    // Same-day restart: the last file is the base; next day everything counts from 0.
    struct Case {
        int64_t advance;
        int counter, stay;
    };
    // The list sent last held 150 for this entry. On the same day 160 gives a growth of 10; a day
    // later the old base no longer counts and 170 is reported in full.
    for (const Case& c : {Case{0, 160, 10}, Case{86400, 170, 170}}) {
        // Clears the state in memory, so the base of the first case can only come from the saved
        // file.
        CBehaviorAnalysisSvc::ResetRecentBrowsing();
        clock += c.advance;
        Restart();
        const std::string list = R"([[1,"600000","PF","09:30",)" + std::to_string(c.counter) + "]]";
        // Answered jobs stay in the full list, so the new one is recognised by the growth of the
        // count.
        const size_t before = Sent("UBA:client_op_info", true).size();
        svc->SetOpt("RecentBrowsing", list.c_str(), static_cast<int>(list.size()));
        sent = Sent("UBA:client_op_info", true);
        ASSERT_EQ(before + 1, sent.size());
        const CoreJsonRef records = CoreJsonRef::Parse(Inflate(sent.back()->Body()));
        ASSERT_EQ(1, records.Count());
        records.ForEach([&](const CoreJsonRef& r) { EXPECT_EQ(c.stay, r.Member("stay_time").Int()) << c.counter; });
    }
}

} // namespace

namespace {

// Options on the caller's thread while the count timer and batch answers run on others: every row the caller
// finished is either still stored or was acknowledged and deleted, and no batch stays marked in flight.
TEST_F(BehaviorStats, OptionsTimersAndAnswersOnSeveralThreads)
{
    Start();
    std::atomic<bool> done{false};
    // Runs count steps without a pause so that they overlap with the options as often as possible.
    std::thread ticker([&] {
        while (!done)
            svc->OnTime(svc->CountTimerID());
    });
    // Only this thread answers jobs while the others run, and the main thread answers again only
    // after the joins, so no job is answered twice.
    std::thread uploader([&] {
        while (!done) {
            svc->BehaviorAnalysis();
            for (FakeJob* job : Sent("UBA:client_op_info"))
                Answer(job, "[[0]]");
        }
    });
    // The clock stands still, so the page rows never reach the end of their period. The 300
    // commands are finished at once and are the rows that must all be uploaded.
    for (int i = 0; i < 300; ++i) {
        Phone(i % 2 ? "A" : "B");
        svc->SetOpt("ClientOperInfo", "C", "N", "F", "FN", "Cmd", std::to_string(i).c_str(), 0, 0, "O", 1);
    }
    done = true;
    ticker.join();
    uploader.join();
    // Picks up commands stored after the uploader's last step; the loop below then answers until
    // nothing is left to send.
    svc->BehaviorAnalysis();
    for (int step = 0; step < 10 && !Sent("UBA:client_op_info").empty(); ++step)
        Answer(Sent("UBA:client_op_info")[0], "[[0]]"); // each accepted batch sends the next at once
    // Rows still stored may only be open page visits; a finished one here would have been missed
    // by the uploads.
    for (const Row& row : Rows())
        EXPECT_EQ(0, row.endFlag) << row.index;
    EXPECT_FALSE(svc->BatchInFlight());
}

} // namespace

namespace {

// A cache file that is not a database: the failure is logged and every option still answers.
TEST_F(BehaviorStats, NotADatabaseIsLoggedAndTheServiceGoesOn)
{
    // Both settings are on, so the upload and the page statistics each have to cope with the
    // unusable file.
    core = std::make_unique<StatsCore>(R"({"Public":{"BehaviorAnalysisSync":1,"PugCount":1}})");
    std::ofstream(DbPath()) << std::string(4096, 'x');
    Restart();
    EXPECT_EQ(0, svc->SetOpt("ClientOperInfo", "A", "N", "F", "FN", "PageChange", "P", 0, 0, "O", 1));
    EXPECT_EQ(0, svc->SetOpt("Clear"));
    svc->OnTime(svc->CountTimerID());
    EXPECT_EQ(0, svc->BehaviorAnalysis());
    char buffer[16] = {};
    EXPECT_EQ(0, svc->GetOpt("QueryPugByOpNum", "", buffer, static_cast<int>(sizeof buffer)));
    // A query that cannot read the table still writes a valid, empty list.
    EXPECT_STREQ("[]", buffer);
}

TEST_F(BehaviorStats, LongTextsAreStoredWhole)
{
    Start(R"({"Public":{"PugCount":1}})");
    // The page id is far longer than a typical fixed text buffer, so a cut at any point in
    // parsing, storing or querying would show.
    const std::string page(10000, 'p');
    const std::string json = R"({"FuncType":"T","PageID":")" + page + R"(","OperType":"PageChange"})";
    svc->SetOpt("PCClientOperInfo", json.c_str());
    ASSERT_EQ(1u, Rows().size());
    EXPECT_EQ(page, Rows()[0].pageId);
    // The buffer must hold the whole page id plus the JSON around it, because GetOpt cuts its
    // answer to the given size.
    std::vector<char> buffer(20000);
    svc->GetOpt("QueryPugByTime", page.substr(0, 5000).c_str(), buffer.data(), static_cast<int>(buffer.size()));
    EXPECT_NE(std::string::npos, std::string(buffer.data()).find(page));
}

} // namespace

namespace {

// An accepted batch whose rows cannot be deleted stops the statistics: both timers go and no batch is built again.
TEST_F(BehaviorStats, FailedDeleteAfterAcceptedBatchStopsStatistics)
{
    Start();
    svc->SetOpt("ClientOperInfo", "C", "N", "F", "FN", "Cmd", "P", 0, 0, "O", 1);
    {
        SqlDb db;
        db.open(DbPath().c_str());
        // The trigger aborts every delete while reads and inserts go on working, so the failure
        // comes just after the server has accepted the rows.
        db.execDML("CREATE TRIGGER keep BEFORE DELETE ON t_behavior_analysis BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    }
    // Both IDs are read before the answer is handled, in the order in which the timers are
    // expected to be removed: upload first, then count.
    const std::vector<uint32_t> timers = {svc->UpTimerID(), svc->CountTimerID()};
    ASSERT_EQ(0, svc->BehaviorAnalysis());
    ASSERT_EQ(1u, Sent("UBA:client_op_info").size());
    Answer(Sent("UBA:client_op_info")[0], "[[0]]");
    EXPECT_EQ(timers, core->removed);
    // The row is still stored and finished, so without the stop it would be sent a second time.
    EXPECT_EQ(-1, svc->BehaviorAnalysis());
}

} // namespace

namespace {

// With page statistics the accepted rows stay, and the next upload goes on after the last accepted one, however
// many are kept.
TEST_F(BehaviorStats, KeptRowsAreNotSentAgain)
{
    Start(R"({"Public":{"BehaviorAnalysisSync":1,"PugCount":1}})");
    // 250 rows are more than one batch can hold, so the second batch shows whether the service
    // goes on at row 201 or starts again with the kept ones.
    for (int i = 0; i < 250; ++i)
        svc->SetOpt("ClientOperInfo", "C", "N", "F", "FN", "Cmd", std::to_string(i).c_str(), 0, 0, "O", 1);
    std::vector<int> sizes;
    for (int step = 0; step < 4; ++step) {
        svc->BehaviorAnalysis();
        const auto sent = Sent("UBA:client_op_info");
        // An empty list means that everything has been accepted. If kept rows were sent again, the
        // loop would run all four steps and sizes would have extra entries.
        if (sent.empty())
            break;
        sizes.push_back(CoreJsonRef::Parse(Inflate(sent[0]->Body())).Count());
        Answer(sent[0], "[[0]]");
    }
    EXPECT_EQ((std::vector<int>{200, 50}), sizes);
    EXPECT_EQ(250u, Rows().size());
    EXPECT_EQ(static_cast<int>(clock.load()), DataCacheInt("BehaviorAnalysisLastSyncTime"));
}

// The core's paths are GBK; the database file is opened under the same folder named in UTF-8.
TEST_F(BehaviorStats, TheDatabasePathGoesFromGbkToUtf8)
{
    // Only the cache path is replaced, so that it can differ in encoding from the folder the test
    // creates.
    struct GbkCacheCore : StatsCore {
        using StatsCore::StatsCore;
        const char* GetCachePath() override { return cache.c_str(); }
        std::string cache;
    };
    auto gbk = std::make_unique<GbkCacheCore>(R"({"Public":{"BehaviorAnalysisSync":1}})");
    std::filesystem::create_directories(gbk->homeDir + "缓存");
    gbk->cache = gbk->homeDir + GbkText("缓存") + "/";
    // Makes sure the two spellings differ in bytes; if they were equal, the test would pass
    // without any conversion.
    ASSERT_NE(gbk->cache, gbk->homeDir + "缓存/");
    core = std::move(gbk);
    Restart();
    Phone("A");
    // DbPath is no help here, since it looks directly in the home folder. The file is looked up by
    // the UTF-8 name under which the folder was created.
    const std::string path = core->homeDir + "缓存/CacheData2.db";
    ASSERT_TRUE(std::filesystem::exists(path));
    SqlDb db;
    db.open(path.c_str());
    EXPECT_EQ(db.execQuery("SELECT count(*) AS n FROM t_behavior_analysis;").getIntField("n"), 1);
}

} // namespace
