// The cloud service over the real application core and a logged-in session to the loopback Inet server, which
// answers the "SHARE:" calls with scripted datasets (server errors included) and keeps uploaded files in a folder.
// Results are read from the status records and from what the server received.

#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/DataService_FW/CCloudSvc.h"
#include "SessionManager/DataService_FW/CCloudSyncTask.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "security/Md5.h"
#include "tests/SessionManager/DataService_FW/CloudRig.h"
#include "tests/SessionManager/support/InetHome.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qhtest;
using kiv::mobile::ILocalCfg;
using kiv::mobile::IMBClient;

namespace {

using Frames = std::vector<loopkit::tagINETFRAME>;
using FieldMap = std::map<std::string, std::string>;

// Two sides meet in this fixture: the test thread queues work through the service, while the
// server's scripts record what arrives and build the answers. A test usually writes a file or a
// status record, scripts a call, adds a task with SetOpt, waits with UntilReceived or UntilIdle,
// and then reads the records and the received requests. The gate lets a test look at the state
// while a request is at the server and its answer is still outstanding.
class CloudInetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(inet.ready);
        // Remote names such as CloudSource|10086|chart.png end up under this folder, so it has to
        // exist before a file is stored there or placed there by a test.
        std::filesystem::create_directories(inet.home.Path("dfs/CloudSource/10086"));

        RegisterAllRudivClasses();
        ASSERT_EQ(core.Init(&info), 0);
        pClient = core.CreateMBClient(kiv::mobile::CO_NONE, "S");
        ASSERT_NE(pClient, nullptr);
        pClient->SetNeedInfo("10086", "u", "b", 0);
        pSession = pClient->GetSession();
        ASSERT_TRUE(pSession->Init(&waiter, kiv::mobile::CO_NONE, "4"));
        pSession->Connect();
        // Connecting is finished elsewhere, so the wait has to succeed before the login is
        // committed by hand on the next line.
        ASSERT_TRUE(waiter.Until([&] { return pSession->IsConnected(); }));
        pSession->CommitLoginSuccess();

        svc = std::make_unique<CCloudSvc>(nullptr, &core);
        svc->SetOpt("SetCurClient", pClient);
        svc->SetOpt("AnonyClient", 0);
        // These default answers report success without rows, so a call that a test does not script
        // itself still gets an answer and its task can end.
        for (const char* name : {"SHARE:clouddata", "SHARE:queryclouddetail", "SHARE:deleteclouddata"})
            Script(name, 0, {});
    }
    void TearDown() override
    {
        // A test that stopped at a failed assertion may have left the gate shut. Opening it first
        // lets held answers go, so the wait for an idle service below does not have to sit out the
        // scripts' time limit.
        Open();
        UntilIdle();
        // The service was given a pointer to the core, so it goes before the core exits.
        svc.reset();
        core.Exit();
        inet.server->Stop(); // its connections end before the records their scripts fill go
    }

    // The call answers with the return number and rows (a server error record when errorCode is not 0); while
    // the gate is shut the server holds every answer back.
    void Script(const std::string& name, int nReturn, const std::vector<std::vector<std::pair<std::string, std::string>>>& rows,
                int errorCode = 0)
    {
        // There are two ways to fail. An errorCode sends plain text in an error frame, while a
        // non-zero nReturn sends a well-formed answer whose return number says the request was
        // refused.
        const std::string body = errorCode ? "server says no"
                                           : selfstocktest::AnswerBody(name, nReturn, nReturn ? "refused" : "", rows);
        inet.server->SetCall(name, [this, name, body, errorCode](const std::string& request, const std::string&) {
            std::unique_lock<std::mutex> hold(lock);
            // The request is recorded before the gate is looked at, which is what lets
            // UntilReceived succeed while the answer is still held back.
            received.emplace_back(name, selfstocktest::RequestFields(name, request));
            changed.notify_all();
            // Waiting releases the lock, so the test thread can still count requests and open the
            // gate. The time limit sends the answer even if the gate stays shut.
            changed.wait_for(hold, support::kPatience, [this] { return !gateShut; });
            return Frames{{body, "", errorCode}};
        });
    }
    // Answers with "DataID" of the request's title.
    void ScriptUploads()
    {
        inet.server->SetCall("SHARE:clouddata", [this](const std::string& request, const std::string&) {
            auto fields = selfstocktest::RequestFields("SHARE:clouddata", request);
            std::unique_lock<std::mutex> hold(lock);
            received.emplace_back("SHARE:clouddata", fields);
            changed.notify_all();
            changed.wait_for(hold, support::kPatience, [this] { return !gateShut; });
            // The id is built from the title, so title a gives ID-a and a mixed-up answer would
            // show in the records. The two version fields differ on purpose, so a test can tell
            // which one was used.
            return Frames{{selfstocktest::AnswerBody("SHARE:clouddata", 0, "",
                                                     {{{"DataID", "ID-" + fields["Title"]},
                                                       {"Verson", "7"},
                                                       {"Version", "6"}}}),
                           "", 0}};
        });
    }
    void Shut()
    {
        std::lock_guard<std::mutex> hold(lock);
        gateShut = true;
    }
    // The flag changes under the lock that the scripts' wait condition reads it with, and
    // notify_all wakes every held answer rather than one of them.
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock);
        gateShut = false;
        changed.notify_all();
    }
    size_t Received()
    {
        std::lock_guard<std::mutex> hold(lock);
        return received.size();
    }
    // The pair is copied under the lock because a script may append meanwhile and move the
    // vector's storage. An index past the end gives an empty pair, so a missing request appears as
    // a failed comparison.
    std::pair<std::string, FieldMap> Request(size_t n)
    {
        std::lock_guard<std::mutex> hold(lock);
        return n < received.size() ? received[n] : std::pair<std::string, FieldMap>();
    }
    // This waits for at least n requests. A test that needs an exact number compares Received()
    // afterwards.
    bool UntilReceived(size_t n)
    {
        return waiter.Until([&] { return Received() >= n; });
    }
    // The count includes the task whose answer is outstanding as well as those queued behind it,
    // so zero means that nothing is left to wait for.
    bool UntilIdle()
    {
        return waiter.Until([&] { return svc->TaskCount() == 0; });
    }
    ILocalCfg* Cfg() { return svc->StatusCfg(); }
    std::string Attr(const std::string& key, const char* name) { return cloudtest::StatusAttr(Cfg(), key, name); }
    void SetAttr(const std::string& key, const char* name, const std::string& value)
    {
        cloudtest::SetStatusAttr(Cfg(), key, name, value);
    }
    // Binary mode keeps the bytes exactly as given, which the checksum comparison in the tests
    // relies on. The user folder is created here if it does not exist yet.
    void WriteUserFile(const std::string& name, const std::string& bytes)
    {
        std::filesystem::create_directories(svc->GetUserPath());
        std::ofstream(svc->GetUserPath() + name, std::ios::binary) << bytes;
    }
    // The session hands the time over as text. Tests derive change times from this value rather
    // than from the local clock, so an age in a record is an age by the server's time.
    int64_t ServerNow()
    {
        char now[32] = {};
        pSession->GetOpt("ServerNow", now, static_cast<int>(sizeof now));
        return std::atoll(now);
    }

    // Members are destroyed in reverse order, so the server outlives what is declared below it.
    // That includes the lock and the request list its scripts use, which is why TearDown stops it
    // explicitly. The application info refers to this home and must therefore come later.
    InetHome inet{SessionInetSettings(), R"({"Public":{"UserPath":"user"}})", "dfs/"}; // the server keeps files
    TestAppInfo info{inet.home};
    CAppCore core;
    SessionWaiter waiter;
    IMBClient* pClient = nullptr;
    kiv::mobile::ISession* pSession = nullptr;
    std::unique_ptr<CCloudSvc> svc;

    // This one lock guards both the gate flag and the request list, which the scripts and the test
    // thread share.
    std::mutex lock;
    std::condition_variable changed;
    bool gateShut = false;
    std::vector<std::pair<std::string, FieldMap>> received;
};

TEST_F(CloudInetTest, TasksQueuedWhileOneWaitsStartOneAfterAnotherAndAnswersFillTheRecords)
{
    for (const char* name : {"a", "b", "c"})
        WriteUserFile(std::string(name) + ".cfg", std::string("content of ") + name);
    ScriptUploads();
    // The gate is shut before the first task is added, so its answer cannot slip through before
    // the other two are queued.
    Shut();
    ASSERT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"a","DataType":4,"FileName":"a.cfg"})", 0), 0);
    ASSERT_TRUE(UntilReceived(1));
    // The first waits for its answer: the other two are only queued.
    ASSERT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"b","DataType":4,"FileName":"b.cfg"})", 0), 0);
    ASSERT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"c","DataType":5,"FileName":"c.cfg"})", 0), 0);
    // One task waits for its answer and two are queued, which makes three, while the server has
    // seen a single request.
    EXPECT_EQ(svc->TaskCount(), 3u);
    EXPECT_EQ(Received(), 1u);
    Open();
    ASSERT_TRUE(UntilIdle());
    ASSERT_EQ(Received(), 3u);
    // A status key is the title, an underscore and the data type. The third task has type 5, hence
    // c_5.
    const char* keys[] = {"a_4", "b_4", "c_5"};
    for (size_t i = 0; i < 3; ++i) {
        const std::string title(1, static_cast<char>('a' + i));
        EXPECT_EQ(Request(i).second["Title"], title);
        EXPECT_EQ(Request(i).second["KIVID"], "10086");
        EXPECT_EQ(Attr(keys[i], "DataID"), "ID-" + title);
        EXPECT_EQ(Attr(keys[i], "serverver"), "7"); // the misspelt field wins
        const std::string content = "content of " + title;
        char md5[33] = {};
        // The expected checksum is taken over the local file's bytes. The buffer has room for 32
        // hex digits and the terminating zero.
        kiv::MD5_Buffer(content.data(), content.size(), md5);
        EXPECT_EQ(Attr(keys[i], "LastSyncMD5"), md5);
        EXPECT_EQ(Attr(keys[i], "Sync"), "1");
    }
}

TEST_F(CloudInetTest, AServerErrorWithAutoSyncReMarksTheItem)
{
    svc->SetOpt("AutoSyncPriData", 1);
    WriteUserFile("a.cfg", "x");
    // Starting from 1 shows that the failure is added to the earlier count, giving 2, and does not
    // just set the counter to 1.
    SetAttr("a_4", "SyncFailTimes", "1");
    Script("SHARE:clouddata", 0, {}, -3);
    ASSERT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"a","DataType":4,"FileName":"a.cfg","FroceUpAll":true})", 0), 0);
    ASSERT_TRUE(UntilIdle());
    EXPECT_EQ(Attr("a_4", "SyncFailTimes"), "2");
    EXPECT_EQ(Attr("a_4", "Change"), "1");
    EXPECT_EQ(Attr("a_4", "Sync"), "0");
    EXPECT_EQ(Attr("a_4", "DataID"), "");
}

TEST_F(CloudInetTest, AnItemChangedLongAgoIsFetchedByItsIdBeforeItIsUploaded)
{
    svc->SetOpt("AutoSyncPriData", 1);
    WriteUserFile("a.cfg", "x");
    struct {
        int64_t age;
        // Ages of 60 and 0 seconds lie well to either side of the limit, because the server's
        // clock keeps running during the test. The exact edge, 10 against 11 seconds, is tested
        // with the scripted session in cloud_svc_test.cpp.
        const char* call;
    } rows[] = {{60, "SHARE:queryclouddetail"}, {0, "SHARE:clouddata"}};
    for (const auto& row : rows) {
        // The count so far is also the index of the next request, so the rows can share one
        // growing list.
        const size_t before = Received();
        SetAttr("a_4", "Change", "1");
        SetAttr("a_4", "Sync", "0");
        SetAttr("a_4", "DataID", "D1");
        SetAttr("a_4", "LastChangeTime", std::to_string(ServerNow() - row.age));
        ASSERT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"a","DataType":4,"FileName":"a.cfg"})", 0), 0);
        ASSERT_TRUE(UntilIdle());
        // Exactly one request goes out in either case: a fetch answered without rows is not
        // followed by an upload in the same task.
        ASSERT_EQ(Received(), before + 1) << row.age;
        auto request = Request(before);
        EXPECT_EQ(request.first, row.call) << row.age;
        EXPECT_EQ(request.second["DataID"], "D1") << row.age;
        // A field that the request does not carry reads as an empty string, so this also checks
        // that the upload has no QueryType.
        EXPECT_EQ(request.second["QueryType"], row.age ? "0" : "");
    }
}

TEST_F(CloudInetTest, DownloadAllAsksForKnownVersionsUnlessForced)
{
    SetAttr("p_4", "DataID", "d1");
    SetAttr("p_4", "serverver", "3");
    struct {
        int force;
        // An entry is the item's DataID, a colon, its known server version and a comma, so d1 at
        // version 3 becomes "d1:3,". With force set the list stays empty.
        const char* condition;
    } rows[] = {{0, "d1:3,"}, {1, ""}};
    for (const auto& row : rows) {
        const size_t before = Received();
        const std::string desc =
            R"({"Title":"XXXXDownAllDataXXXXX","DataType":7,"FroceDownAll":)" + std::to_string(row.force) + "}";
        ASSERT_EQ(svc->SetOpt("AddSyncTask", desc.c_str(), 2), 0);
        // The run may send more requests after the first, so this waits for the first one and
        // leaves the total open.
        ASSERT_TRUE(UntilReceived(before + 1));
        auto request = Request(before);
        EXPECT_EQ(request.first, "SHARE:queryclouddetail");
        EXPECT_EQ(request.second["QueryType"], "1");
        EXPECT_EQ(request.second["Condition"], row.condition) << row.force;
        ASSERT_TRUE(UntilIdle());
    }
}

TEST_F(CloudInetTest, ADeleteTheServerRefusesKeepsItsFlag)
{
    SetAttr("BK01_3", "DataID", "d1");
    Script("SHARE:deleteclouddata", -5, {});
    ASSERT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"BK01","DataType":3})", 3), 0);
    ASSERT_TRUE(UntilIdle());
    EXPECT_EQ(Request(0).second["DataID"], "d1");
    // The refusal leaves both the flag and the id in place, so the same delete can be asked for
    // again below. Only the accepted one clears them.
    EXPECT_EQ(Attr("BK01_3", "DelFlag"), "1");
    EXPECT_EQ(Attr("BK01_3", "DataID"), "d1");

    Script("SHARE:deleteclouddata", 0, {});
    ASSERT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"BK01","DataType":3})", 3), 0);
    ASSERT_TRUE(UntilIdle());
    EXPECT_EQ(Attr("BK01_3", "DelFlag"), "");
    EXPECT_EQ(Attr("BK01_3", "DataID"), "");
}

TEST_F(CloudInetTest, AnIndicatorsFilesTravelBeforeItsUpload)
{
    const std::string picture = inet.home.Path("tmp/chart.png");
    std::string bytes;
    // Multiplying by 7 runs through all 256 byte values, zeros and line ends included, so a
    // transfer that treats the picture as text would change it.
    for (int i = 0; i < 3000; ++i)
        bytes += static_cast<char>(i * 7);
    std::ofstream(picture, std::ios::binary) << bytes;
    ScriptUploads();
    const std::string desc = R"({"Title":"","DataType":0,"Content":{"acCode":"MA","nSet":2},"Files":[")" + picture +
                             R"("]})";
    ASSERT_EQ(svc->SetOpt("AddSyncTask", desc.c_str(), 0), 0);
    ASSERT_TRUE(UntilIdle());
    std::string stored;
    ReadWholeFile(stored, inet.home.Path("dfs/CloudSource/10086/chart.png").c_str());
    EXPECT_EQ(stored, bytes);
    // The file transfer does not go through a scripted call, so only the upload itself is counted
    // here.
    ASSERT_EQ(Received(), 1u);
    CoreJsonRef content = CoreJsonRef::Parse(Request(0).second["Content"]);
    std::vector<std::string> files;
    content.Member("Files").ForEach([&](const CoreJsonRef& file) { files.push_back(file.String()); });
    // The uploaded content names the file by its remote name, folder parts joined with bars, and
    // not by the local path given in the task.
    EXPECT_EQ(files, std::vector<std::string>{"CloudSource|10086|chart.png"});
    // With an empty title the item is named from its content: acCode MA and nSet 2 give MA_2, and
    // type 0 makes the key MA_2_0.
    EXPECT_EQ(Attr("MA_2_0", "DataID"), "ID-MA_2");
}

TEST_F(CloudInetTest, AnIndicatorWhoseUploadFailedIsUploadedAgainByTheTimer)
{
    svc->SetOpt("AutoSyncPriData", 1);
    Script("SHARE:clouddata", 0, {}, -3);
    ASSERT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"","DataType":0,"Content":{"acCode":"MA","nSet":2}})", 0), 0);
    ASSERT_TRUE(UntilIdle());
    ASSERT_EQ(Received(), 1u);
    ASSERT_EQ(Attr("MA_2_0", "Change"), "1");
    ASSERT_EQ(Attr("MA_2_0", "Sync"), "0");
    const std::string firstContent = Request(0).second["Content"];

    // The change has settled; the server now takes uploads but holds its answer back for a while.
    SetAttr("MA_2_0", "LastChangeTime", std::to_string(ServerNow() - 10));
    int done = 0;
    svc->GetOpt("LoginSyncCmp", &done);
    ASSERT_EQ(done, 1);
    ScriptUploads();
    Shut();
    // The timer handler is called directly with the service's own timer id, so the retry does not
    // depend on when a real timer fires.
    svc->OnTime(svc->TimerID());
    ASSERT_TRUE(UntilReceived(2));
    auto retry = Request(1);
    EXPECT_EQ(retry.first, "SHARE:clouddata");
    EXPECT_EQ(retry.second["Title"], "MA_2");
    // The same item goes again; only its change time is the one set above, which may fall in another second.
    CoreJsonRef first = CoreJsonRef::Parse(firstContent);
    CoreJsonRef again = CoreJsonRef::Parse(retry.second["Content"]);
    for (const char* member : {"Data", "FileName", "Files"})
        EXPECT_EQ(JsonCompactText(again.Member(member).get()), JsonCompactText(first.Member(member).get())) << member;
    EXPECT_EQ(JsonCompactText(again.Member("Data").get()),
              JsonCompactText(CoreJsonRef::Parse(R"({"acCode":"MA","nSet":2})").get()));
    EXPECT_EQ(Attr("MA_2_0", "Change"), "1"); // still marked while the upload waits for its answer
    Open();
    ASSERT_TRUE(UntilIdle());
    EXPECT_EQ(Attr("MA_2_0", "Change"), "0");
    EXPECT_EQ(Attr("MA_2_0", "Sync"), "1");
    EXPECT_EQ(Attr("MA_2_0", "DataID"), "ID-MA_2");
}

TEST_F(CloudInetTest, AnItemFetchedByItsIdBringsItsFiles)
{
    std::string bytes;
    for (int i = 0; i < 2500; ++i)
        bytes += static_cast<char>(i * 13);
    std::ofstream(inet.home.Path("dfs/CloudSource/10086/chart.png"), std::ios::binary) << bytes;
    const std::string content = R"({"Data":{"acCode":"MA","nSet":2},"Files":["CloudSource|10086|chart.png"]})";
    Script("SHARE:queryclouddetail", 0,
           {{{"DataType", "0"}, {"Content", content}, {"DataID", "D9"}, {"Version", "4"}, {"Title", "MA_2"},
             {"StorageType", "1"}, {"CloudDate", CloudTimeText(1700000000)}}});
    // Earlier messages are taken out first, so the count below covers this fetch alone.
    info.TakeMessages();
    ASSERT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"MA_2","DataType":0,"DataID":"D9"})", 1), 0);
    ASSERT_TRUE(UntilIdle());
    std::string fetched;
    // The remote name's last part becomes the file name in the client's cache folder.
    ReadWholeFile(fetched, (std::string(pClient->GetCachePath()) + "chart.png").c_str());
    EXPECT_EQ(fetched, bytes);
    EXPECT_EQ(Attr("MA_2_0", "serverver"), "4");
    const auto messages = info.TakeMessages();
    ASSERT_EQ(messages.size(), 2u); // the indicator, then its files
    EXPECT_EQ(CoreJsonRef::Parse(messages[0].second).Member("nSet").String(), "2");
    EXPECT_EQ(messages[1].first, 100);
    EXPECT_EQ(JsonCompactText(CoreJsonRef::Parse(messages[1].second).get()),
              JsonCompactText(CoreJsonRef::Parse(R"(["CloudSource|10086|chart.png"])").get()));
}

} // namespace

// Holds the session thread inside the service's answer handling (the status record's change is made there) until
// the test has begun to destroy the service, then lets it go on.
class HeldInsideAnswer : public kiv::mobile::ICfgHook {
public:
    void OnItemChange(ILocalCfg*, const char*, const char*) override {}
    void OnAttributeChange(ILocalCfg*, const char*, const char* lpszKey, const char*) override
    {
        // Other attribute changes pass straight through. The key may be null, and a std::string
        // must not be built from a null pointer, so that is tested first.
        if (!lpszKey || std::string(lpszKey) != "SyncFailTimes")
            return;
        std::unique_lock<std::mutex> hold(lock);
        // The two flags form a handshake: inside tells the test that the session thread has
        // arrived, and going lets that thread continue.
        inside = true;
        changed.notify_all();
        changed.wait(hold, [this] { return going; });
        // Without the lock during the pause, the test thread can leave its own locked block and
        // start destroying the service.
        hold.unlock();
        // Long enough for a destructor that does not wait to have freed the service.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void OnSetAllCfg(ILocalCfg*) override {}

    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool going = false;
};

TEST_F(CloudInetTest, TheServiceGoesOnlyOnceNoSessionThreadIsInsideItsAnswerHandling)
{
    WriteUserFile("a.cfg", "x");
    Script("SHARE:clouddata", 0, {}, -3);
    HeldInsideAnswer held;
    ILocalCfg* cfg = Cfg(); // the core's, outliving each service
    cfg->AddCfgHook(&held);
    // The guard removes the hook on an early return from a failed assertion too. It is declared
    // after the hook object and so runs before that object is destroyed.
    const std::unique_ptr<ILocalCfg, std::function<void(ILocalCfg*)>> unhook(
        cfg, [&held](ILocalCfg* p) { p->RemoveCfgHook(&held); });
    // The outcome depends on how two threads interleave, so the exchange is repeated many times
    // with a fresh service.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        {
            std::lock_guard<std::mutex> hold(held.lock);
            held.inside = held.going = false;
        }
        // The failure counter that the hook waits for belongs to the automatic sync, and the
        // option has to be set again because the service is new in each round.
        svc->SetOpt("AutoSyncPriData", 1);
        ASSERT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"a","DataType":4,"FileName":"a.cfg","FroceUpAll":true})", 0),
                  0);
        {
            std::unique_lock<std::mutex> hold(held.lock);
            ASSERT_TRUE(held.changed.wait_for(hold, support::kPatience, [&] { return held.inside; }));
            held.going = true;
            held.changed.notify_all();
        }
        // The logout: the service goes while the answer is being handled.
        svc.reset();
        // The replacement is bound the same way as in SetUp. The last one is left for TearDown,
        // which still asks the service whether it is idle.
        svc = std::make_unique<CCloudSvc>(nullptr, &core);
        svc->SetOpt("SetCurClient", pClient);
        svc->SetOpt("AnonyClient", 0);
    }
}
