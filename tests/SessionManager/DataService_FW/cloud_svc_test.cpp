// The cloud service over real files in a temporary user and cache folder: its keys, account checks and status
// records, the tasks' parameters and refusals, and queued tasks whose requests a scripted session answers through
// the service's own dispatcher, with the server time and the local clock under the test's control.

#include "SessionManager/Base/LocalText.h"
#include "CloudRig.h"

#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/DataService_FW/CCloudSvc.h"
#include "SessionManager/DataService_FW/CCloudSyncTask.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/XLog.h"
#include "security/Md5.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace selfstocktest;
using namespace cloudtest;

// The first table covers names with a fixed key and names that take their type. The name vov gives
// vov_1 for type 5 and for -1 alike, while BK01 with type 4 gives BK01_4, and with -1 it falls
// back to type 3 and gives BK01_3.
TEST(CloudKeys, PrivateKeysAndAccountIds)
{
    struct {
        const char* name;
        int type;
        const char* key;
    } keys[] = {
        {"vov", 5, "vov_1"},       {"blocknew.cfg", 0, "blocknew.cfg_2"}, {"MA_2", 3, "MA_2"},
        {"MA_2", 0, "MA_2_0"},     {"BK01", -1, "BK01_3"},                {"BK01", 4, "BK01_4"},
        {"x", 3, "x_3"},           {"vov", -1, "vov_1"},
    };
    for (const auto& row : keys)
        EXPECT_EQ(CCloudSvc::GetPriKey(row.name, row.type), row.key) << row.name << " " << row.type;

    // The near misses mark the edges of the rule: guest is refused but guests passes, and E123 is
    // refused but e123 passes, so the word is matched whole and the letter by case.
    struct {
        const char* id;
        bool ok;
    } ids[] = {{"guest", false},   {"E123", false}, {"G9", false}, {"xxKivAssistantDefaultCloudUserxx", false},
               {"NA:77", false},   {"12345", true}, {"e123", true}, {"guests", true}, {"", true}};
    for (const auto& row : ids)
        EXPECT_EQ(CCloudSvc::CheckKIVID(row.id), row.ok) << row.id;
}

TEST_F(CloudService, ChangeRightAfterOwnDownloadIsIgnored)
{
    struct {
        int64_t after;
        // A local change is ignored up to and including 3 seconds after the download mark and
        // recorded from 4 seconds on.
        bool marked;
    } rows[] = {{0, false}, {3, false}, {4, true}};
    for (const auto& row : rows) {
        // The records are emptied for each row, so an absent mark cannot be confused with one left
        // from the row before.
        Cfg()->SetAllCfg("{}");
        svc->SetOpt("SetDownTime", "vov");
        // The window is measured on the test's own clock, so moving it forward replaces a real
        // wait.
        clock += row.after;
        svc->SetOpt("SetPriInfo", "vov", 1, 0, "vov.blk");
        EXPECT_EQ(Attr("vov_1", "Change"), row.marked ? "1" : "") << row.after;
        if (row.marked) {
            EXPECT_EQ(Attr("vov_1", "Sync"), "0");
            EXPECT_EQ(Attr("vov_1", "file"), "vov.blk");
            // The stamp in the record is the session's server time, although the ignore window
            // runs on the local clock.
            EXPECT_EQ(Attr("vov_1", "LastChangeTime"), std::to_string(core.session.serverNow.load()));
            // Besides the item's own record, a shared PriChange record notes that something has
            // changed.
            EXPECT_EQ(Cfg()->GetItemAttribute("PriChange", "Change", -1, false), 1);
        }
    }
    // A synced mark is never held back and stamps the last sync time.
    svc->SetOpt("SetDownTime", "BK01");
    svc->SetOpt("SetPriInfo", "BK01", 0, 1, "");
    EXPECT_EQ(Attr("BK01_3", "Sync"), "1");
    char last[32] = {};
    Cfg()->GetItemAttribute("PriChange", "LastSyncTime", last, sizeof last, -1, false);
    EXPECT_EQ(std::string(last), std::to_string(core.session.serverNow.load()));
}

TEST_F(CloudService, BlockLookupsReadTheGroupFile)
{
    // A group record takes 120 bytes, with the block's name at its start and its code 50 bytes in.
    // Two records make 240 bytes, so the second name is at 120 and the second code at 170.
    std::string groups(240, '\0');
    std::memcpy(&groups[0], "Mine", 4);
    std::memcpy(&groups[50], "BK01", 4);
    std::memcpy(&groups[120], "Tech", 4);
    std::memcpy(&groups[170], "bk02", 4);
    // The extra 119 bytes are one short of a full record and must not be read as a third block.
    WriteUserFile("blocknew.cfg", groups + std::string(119, 'x'));
    // The file holds bk02 in small letters, so this lookup also shows that case does not matter.
    EXPECT_TRUE(svc->IFBlockFile("BK02", true));
    // A folder in front of the name and the .blk ending do not get in the way of the match.
    EXPECT_TRUE(svc->IFBlockFile("dir/VOV.blk", false));
    EXPECT_FALSE(svc->IFBlockFile("BK03", false));
    EXPECT_EQ(svc->GetBlockName("bk01"), "Mine");
    EXPECT_EQ(svc->GetBlockName("nope"), "");
    // A file shorter than one record contains no blocks, so a code that was found before is now
    // unknown.
    WriteUserFile("blocknew.cfg", std::string(119, '\0'));
    EXPECT_FALSE(svc->IFBlockFile("BK01", true));
}

TEST_F(CloudService, BadTaskDescriptionsAreRefused)
{
    // The file exists, so the refusals below come from the descriptions and not from a missing
    // file.
    WriteUserFile("a.cfg", "data");
    // The rows cover text that does not parse, a missing title or type, types that cannot be
    // uploaded this way, file names that contain a path, and indicators whose acCode is missing or
    // contains a path.
    const char* bad[] = {
        "not json",
        R"({"DataType":3,"FileName":"a.cfg"})",
        R"({"Title":"a","FileName":"a.cfg"})",
        R"({"Title":"a","DataType":1,"FileName":"a.cfg"})",
        R"({"Title":"a","DataType":6,"FileName":"a.cfg"})",
        R"({"Title":"a","DataType":9,"FileName":"a.cfg"})",
        R"({"Title":"a","DataType":4,"FileName":"../a.cfg"})",
        R"({"Title":"a","DataType":4,"FileName":"sub/a.cfg"})",
        R"({"Title":"a","DataType":4,"FileName":"sub\\a.cfg"})",
        R"({"Title":"","DataType":0,"Content":{"nSet":2}})",
        R"({"Title":"","DataType":0,"Content":{"acCode":"../x","nSet":2}})",
    };
    for (const char* desc : bad)
        EXPECT_EQ(svc->AddSyncTask(desc, 0), 1) << desc;
    // A refused description must leave no trace: nothing is queued and no request has gone to the
    // session.
    EXPECT_EQ(svc->TaskCount(), 0u);
    EXPECT_TRUE(core.session.Pending().empty());
    // Exited or unbound, the option refuses queued work.
    svc->SetOpt("AnonyClient", 1);
    EXPECT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"a","DataType":4,"FileName":"a.cfg"})", 0), 1);
}

TEST_F(CloudService, UploadParametersFollowSizeAndKindRules)
{
    struct {
        const char* what;
        std::string desc;
        std::string file;
        size_t size;
        std::string title;
        // Storage 1 is plain content and 4 is zipped. The switch comes at 1024 bytes, so the first
        // two rows sit directly on either side of it.
        std::string storage;
    } rows[] = {
        {"1023 bytes plain", R"({"Title":"p1","DataType":4,"FileName":"p1.cfg"})", "p1.cfg", 1023, "p1", "1"},
        {"1024 bytes zipped", R"({"Title":"p2","DataType":4,"FileName":"p2.cfg"})", "p2.cfg", 1024, "p2", "4"},
        {"indicator", R"({"Title":"","DataType":0,"Content":{"acCode":"MA","nSet":2,"nType":1,"nDrawMode":3}})",
         "", 0, "MA_2", "1"},
    };
    for (const auto& row : rows) {
        if (!row.file.empty())
            WriteUserFile(row.file, std::string(row.size, 'a'));
        ASSERT_EQ(svc->AddSyncTask(row.desc.c_str(), 0), 0) << row.what;
        // The job stays pending until it is answered, so it can be examined here and answered at
        // the end of the row.
        FakeJob* job = Next();
        ASSERT_NE(job, nullptr) << row.what;
        auto fields = Fields(job);
        EXPECT_EQ(fields["Title"], row.title) << row.what;
        EXPECT_EQ(fields["StorageType"], row.storage) << row.what;
        EXPECT_EQ(fields["KIVID"], "10086") << row.what;
        // The Content field is itself JSON text and has to be parsed a second time. It carries the
        // file name and, for an indicator, its data as well.
        CoreJsonRef content = CoreJsonRef::Parse(fields["Content"]);
        if (row.title == "MA_2") {
            EXPECT_EQ(content.Member("FileName").String(), "ZBSJXXXXXXMA_2.blk");
            EXPECT_EQ(content.Member("Data").Member("acCode").String(), "MA");
            // Both values come from the indicator's description: nType 1 becomes DetailType and
            // nDrawMode 3 becomes Application.
            EXPECT_EQ(fields["DetailType"], "1");
            EXPECT_EQ(fields["Application"], "3");
            // An indicator has no user file of its own, so its data is written to a file in the
            // cache folder under the name that the content gives.
            EXPECT_TRUE(std::filesystem::exists(std::string(core.GetCachePath()) + "ZBSJXXXXXXMA_2.blk"));
        } else {
            EXPECT_EQ(content.Member("FileName").String(), row.file) << row.what;
            EXPECT_EQ(fields["PrivateFlag"], "1") << row.what;
        }
        // The answer ends the task. Left unanswered, it would keep the next row's task waiting in
        // the queue.
        Answer(job, UploadAnswer("77", "v1", ""));
    }
}

TEST_F(CloudService, TooLargeOrJustDownloadedUploadsAreNotSent)
{
    // Random bytes do not compress: past the limit after packing.
    std::string noise;
    // The fixed seed gives the same bytes on each run, and unsigned arithmetic wraps by
    // definition. With 90 evenly used characters a byte carries about 6.5 bits, so 9000 bytes
    // cannot be packed much below 7300.
    unsigned seed = 7;
    for (int i = 0; i < 9000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.push_back(static_cast<char>('!' + (seed >> 16) % 90));
    }
    WriteUserFile("big.cfg", noise);
    // The task is refused when it is added, before a request goes out, and the record keeps the
    // reason in ExceedMax.
    EXPECT_EQ(svc->AddSyncTask(R"({"Title":"big","DataType":4,"FileName":"big.cfg"})", 0), 1);
    EXPECT_EQ(Attr("big_4", "ExceedMax"), "1");
    EXPECT_EQ(Attr("big_4", "Sync"), "1");

    WriteUserFile("s.cfg", "x");
    struct {
        int64_t after;
        int result;
    } rows[] = {{3, 1}, {4, 0}};
    for (const auto& row : rows) {
        // The download mark is renewed for each row, so the 3 and 4 seconds both count from a
        // fresh mark. An upload is refused at 3 and accepted at 4, the same edge as for recorded
        // changes.
        svc->SetDownTimeNow("s_4");
        clock += row.after;
        EXPECT_EQ(svc->AddSyncTask(R"({"Title":"s","DataType":4,"FileName":"s.cfg"})", 0), row.result) << row.after;
    }
}

TEST_F(CloudService, TasksRunInOrderAndAnUploadAnswerFillsTheRecord)
{
    TempDir logs;
    // The log goes to a temporary folder, because the end of this test checks what was written
    // about the batch.
    XLog::GlobalLogInit(XLOG_DEBUG, logs.path("").c_str(), "core.log", false);
    for (const char* name : {"a", "b", "c"})
        WriteUserFile(std::string(name) + ".cfg", std::string("content of ") + name);
    ASSERT_EQ(svc->AddSyncTask(R"({"Title":"a","DataType":4,"FileName":"a.cfg"})", 0), 0);
    ASSERT_EQ(svc->AddSyncTask(R"({"Title":"b","DataType":4,"FileName":"b.cfg"})", 0), 0);
    ASSERT_EQ(svc->AddSyncTask(R"({"Title":"c","DataType":4,"FileName":"c.cfg"})", 0), 0);
    // One request out; the other two wait.
    ASSERT_EQ(core.session.Pending().size(), 1u);
    EXPECT_EQ(Fields(Next())["Title"], "a");
    EXPECT_EQ(svc->TaskCount(), 3u);

    // Answering runs the service's handler, which fills the record and then starts the next task,
    // so the request for b is already pending in the checks below.
    Answer(Next(), UploadAnswer("ID-A", "7", "6"));
    EXPECT_EQ(Attr("a_4", "DataID"), "ID-A");
    EXPECT_EQ(Attr("a_4", "serverver"), "7"); // the misspelt field wins
    char md5[33] = {};
    // The text "content of a" is 12 bytes long, and the checksum covers exactly those bytes.
    kiv::MD5_Buffer("content of a", 12, md5);
    EXPECT_EQ(Attr("a_4", "LastSyncMD5"), md5);
    EXPECT_EQ(Attr("a_4", "Sync"), "1");
    ASSERT_EQ(core.session.Pending().size(), 1u);
    EXPECT_EQ(Fields(Next())["Title"], "b");

    // With the misspelt field empty, the version is taken from the other field, here 9.
    Answer(Next(), UploadAnswer("ID-B", "", "9"));
    EXPECT_EQ(Attr("b_4", "serverver"), "9");
    EXPECT_EQ(Fields(Next())["Title"], "c");
    Answer(Next(), AnswerBody("SHARE:clouddata", -3, "refused", {}));
    EXPECT_EQ(svc->TaskCount(), 0u);
    EXPECT_TRUE(core.session.Pending().empty());

    const auto notices = Notices();
    // The two uploads that succeed give one notice each. The refused one gives two, the first with
    // the server's return number and the second with -1 and the number added to the text.
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0], GbkText("Local:CloudSvc|0|0|PC配置[a]同步成功"));
    EXPECT_EQ(notices[1], GbkText("Local:CloudSvc|0|0|PC配置[b]同步成功"));
    EXPECT_EQ(notices[2], "Local:CloudSvc||-3|refused");
    EXPECT_EQ(notices[3], "Local:CloudSvc|0|-1|refused(-3)");

    // The batch's state is set once, when its last task is done.
    g_globallog.Exit();
    const std::string log = logs.read("core.log");
    // The expected text starts at the end of the line's prefix and includes the line break, so it
    // matches this state and not a longer number.
    const size_t at = log.find("]:设置批次状态(1)\n");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("]:设置批次状态(", at + 1), std::string::npos) << log;
    // The search goes back to the line break before the match to check the level on that same
    // line. If there is none, the match is on the first line and the text starts at 0.
    const size_t start = log.rfind('\n', at);
    EXPECT_NE(log.substr(start == std::string::npos ? 0 : start, at - start).find("[INFO]"), std::string::npos);
    // The refused task c counts as done too, because it received a regular answer. An error answer
    // is treated differently, as the next test shows.
    for (const char* done : {"]:任务(a)完成(", "]:任务(b)完成(", "]:任务(c)完成("})
        EXPECT_NE(log.find(done), std::string::npos) << done << "\n" << log;
}

TEST_F(CloudService, AnErrorAnswerWithAutoSyncReMarksTheItem)
{
    svc->SetOpt("AutoSyncPriData", 1);
    WriteUserFile("a.cfg", "x");
    SetAttr("a_4", "SyncFailTimes", "1");
    TempDir logs;
    XLog::GlobalLogInit(XLOG_DEBUG, logs.path("").c_str(), "core.log", false);
    ASSERT_EQ(svc->AddSyncTask(R"({"Title":"a","DataType":4,"FileName":"a.cfg","FroceUpAll":true})", 0), 0);
    FakeJob* job = Next();
    ASSERT_NE(job, nullptr);
    // This is an error reported by the session with type 7, not an answer with a negative return
    // number, so there is no body to read.
    Answer(job, "", 7, "time out");
    g_globallog.Exit();
    const std::string log = logs.read("core.log");
    EXPECT_NE(log.find("]:设置批次状态(1)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("]:任务(a)完成("), std::string::npos) << "a task its error answer ended is not done\n" << log;
    EXPECT_EQ(Attr("a_4", "Change"), "1");
    EXPECT_EQ(Attr("a_4", "Sync"), "0");
    // The counter was set to 1 above, so 2 shows that the failure was added to it.
    EXPECT_EQ(Attr("a_4", "SyncFailTimes"), "2");
    EXPECT_EQ(svc->TaskCount(), 0u);
    ASSERT_FALSE(Notices().empty());
    EXPECT_EQ(Notices().back(), "Local:CloudSvc|0|7|time out");
}

TEST_F(CloudService, AnItemChangedLongAgoIsFetchedByItsIdFirst)
{
    svc->SetOpt("AutoSyncPriData", 1);
    WriteUserFile("a.cfg", "x");
    struct {
        int64_t age;
        const char* request;
    } rows[] = {{11, "SHARE:queryclouddetail"}, {10, "SHARE:clouddata"}};
    for (const auto& row : rows) {
        const int64_t now = core.session.serverNow.load();
        SetAttr("a_4", "Change", "1");
        SetAttr("a_4", "Sync", "0");
        SetAttr("a_4", "DataID", "D1");
        SetAttr("a_4", "LastChangeTime", std::to_string(now - row.age));
        ASSERT_EQ(svc->AddSyncTask(R"({"Title":"a","DataType":4,"FileName":"a.cfg"})", 0), 0);
        FakeJob* job = Next();
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->Text("Name"), row.request) << row.age;
        if (row.age == 11) {
            auto fields = Fields(job);
            EXPECT_EQ(fields["DataID"], "D1");
            EXPECT_EQ(fields["QueryType"], "0");
            // The fetch finds nothing, and the task ends there without sending the upload as a
            // second request.
            Answer(job, AnswerBody("SHARE:queryclouddetail", 0, "", {}));
        } else {
            Answer(job, UploadAnswer("D1", "2", ""));
        }
        EXPECT_EQ(svc->TaskCount(), 0u);
    }
}

TEST_F(CloudService, DownloadAllSendsKnownVersionsWithinTheLimit)
{
    std::string groups(120, '\0');
    std::memcpy(&groups[50], "BK01", 4);
    WriteUserFile("blocknew.cfg", groups);
    SetAttr("BK01_3", "DataID", "d1");
    SetAttr("BK01_3", "serverver", "3");
    SetAttr("GONE_3", "DataID", "d2"); // its block is no longer in the group file
    SetAttr("p_4", "DataID", "d3");
    SetAttr("p_4", "Change", "1"); // changed locally: not asked for
    ASSERT_EQ(svc->AddSyncTask(R"({"Title":"XXXXDownAllDataXXXXX","DataType":7,"FroceDownAll":0})", 2), 0);
    auto fields = Fields(Next());
    // Three items have an id, yet one entry is sent: d2 is left out because its block is gone, and
    // d3 because of its local change.
    EXPECT_EQ(fields["Condition"], "d1:3,");
    EXPECT_EQ(fields["QueryType"], "1");
    EXPECT_EQ(fields["DataType"], "0,2,3,5");
    Answer(Next(), AnswerBody("SHARE:queryclouddetail", 0, "", {}));

    ASSERT_EQ(svc->AddSyncTask(R"({"Title":"XXXXDownAllDataXXXXX","DataType":7,"FroceDownAll":1})", 2), 0);
    EXPECT_EQ(Fields(Next())["Condition"], "");
    Answer(Next(), AnswerBody("SHARE:queryclouddetail", 0, "", {}));
    // The manual merge goes on with an upload run.
    while (FakeJob* job = Next())
        Answer(job, UploadAnswer("u", "1", ""));

    // The list stops after the entry that takes it past the limit; that entry stays.
    Cfg()->SetAllCfg("{}");
    // Each id is 60 characters plus 4 digits, so 200 of them come to at least 12800 characters.
    // Starting at 1000 keeps the digits, and so the entries, equally long.
    const std::string id(60, 'i');
    for (int i = 0; i < 200; ++i)
        SetAttr("k" + std::to_string(1000 + i) + "_4", "DataID", id + std::to_string(1000 + i));
    ASSERT_EQ(svc->AddSyncTask(R"({"Title":"XXXXDownAllDataXXXXX","DataType":7})", 2), 0);
    const std::string vers = Fields(Next())["Condition"];
    EXPECT_GT(vers.size(), CCloudSyncTask::kMaxContent);
    // The search starts before the final comma and finds the one that ends the previous entry. For
    // "a:1,b:2," it starts at position 6, finds the comma at 3 and keeps "a:1,".
    const std::string withoutLast = vers.substr(0, vers.rfind(',', vers.size() - 2) + 1);
    EXPECT_LE(withoutLast.size(), CCloudSyncTask::kMaxContent);
    EXPECT_EQ(vers.back(), ',');
}

TEST_F(CloudService, DeleteRefusedByTheServerKeepsItsFlag)
{
    SetAttr("BK01_3", "DataID", "d1");
    SetAttr("BK02_3", "DataID", "d2");
    ASSERT_EQ(svc->AddSyncTask(R"({"Title":"BK01","DataType":3})", 3), 0);
    // The flag is set when the delete is asked for, before the server has answered.
    EXPECT_EQ(Attr("BK01_3", "DelFlag"), "1");
    EXPECT_EQ(Fields(Next())["DataID"], "d1");
    Answer(Next(), AnswerBody("SHARE:deleteclouddata", -5, "busy", {}));
    EXPECT_EQ(Attr("BK01_3", "DelFlag"), "1");
    EXPECT_NE(Notices().back().find("|-1|busy(-5)"), std::string::npos);

    // The refusal kept the id, so the same delete can be sent again, and this time the answer
    // clears the record.
    ASSERT_EQ(svc->AddSyncTask(R"({"Title":"BK01","DataType":3})", 3), 0);
    Answer(Next(), AnswerBody("SHARE:deleteclouddata", 0, "", {}));
    EXPECT_EQ(Attr("BK01_3", "DataID"), "");
    EXPECT_EQ(Attr("BK02_3", "DataID"), "d2");

    // No id anywhere, or an item this client uploaded a moment ago: nothing is asked.
    EXPECT_EQ(svc->AddSyncTask(R"({"Title":"BK09","DataType":3})", 3), 1);
    // The option marks BK02 with type 3 as this client's own recent upload. Its record still has
    // the id d2, so the refusal comes from that mark.
    svc->SetOpt("SetSyncDataKey", "BK02", 3);
    EXPECT_EQ(svc->AddSyncTask(R"({"Title":"BK02","DataType":3})", 3), 1);
}

TEST_F(CloudService, AnswersOnTheEngineThreadWhileTasksAreQueued)
{
    constexpr int kTasks = 20;
    for (int i = 0; i < kTasks; ++i)
        WriteUserFile("f" + std::to_string(i) + ".cfg", "bytes " + std::to_string(i));
    std::atomic<int> answered{0};
    std::thread engine([&] {
        // The thread runs until it has answered as many requests as tasks are added, and gives up
        // its time slice while nothing is pending.
        while (answered < kTasks) {
            auto pending = core.session.Pending();
            if (pending.empty()) {
                std::this_thread::yield();
                continue;
            }
            FakeJob* job = pending.front();
            const std::string title = Fields(job)["Title"];
            // Handling the answer here finishes one task and starts the next on this thread, while
            // the main thread may be adding another to the same queue.
            AnswerKeptJob(*svc, core.session, job, UploadAnswer("ID-" + title, "1", ""));
            ++answered;
        }
    });
    for (int i = 0; i < kTasks; ++i) {
        // The raw string pieces join around the number: for 3 the result is
        // {"Title":"f3","DataType":4,"FileName":"f3.cfg"}.
        const std::string desc = R"({"Title":"f)" + std::to_string(i) + R"(","DataType":4,"FileName":"f)" +
                                 std::to_string(i) + R"(.cfg"})";
        EXPECT_EQ(svc->SetOpt("AddSyncTask", desc.c_str(), 0), 0);
    }
    // The last answer has been handled once the thread has ended, so the count and the records can
    // be read without a further wait.
    engine.join();
    EXPECT_EQ(svc->TaskCount(), 0u);
    for (int i = 0; i < kTasks; ++i)
        EXPECT_EQ(Attr("f" + std::to_string(i) + "_4", "DataID"), "ID-f" + std::to_string(i));
}

TEST_F(CloudService, AutoSyncOwnsTheTimerAndConnectExitNeedsIt)
{
    char text[32] = {};
    svc->GetOpt("LastSyncTime", text, static_cast<int>(sizeof text));
    EXPECT_EQ(std::string(text), CloudTimeText(0)); // no sync recorded yet

    // Without a timer the exit does nothing: still bound and taking work.
    svc->SetOpt("ConnectExit");
    EXPECT_FALSE(svc->Exited());
    WriteUserFile("a.cfg", "x");
    EXPECT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"a","DataType":4,"FileName":"a.cfg"})", 0), 0);
    Answer(Next(), UploadAnswer("1", "1", ""));

    svc->SetOpt("AutoSyncPriData", 1);
    int value = 0;
    svc->GetOpt("AutoSyncPriData", &value);
    EXPECT_EQ(value, 1);
    EXPECT_NE(svc->TimerID(), 0u);
    // The core's own count shows that switching the option on created one timer, and the check
    // after the exit shows that it was given back.
    EXPECT_EQ(core.timers.load(), 1u);
    svc->SetOpt("ConnectExit");
    EXPECT_EQ(svc->TimerID(), 0u);
    EXPECT_EQ(core.timers.load(), 0u);
    EXPECT_TRUE(svc->Exited());
    svc->GetOpt("LoginSyncCmp", &value);
    EXPECT_EQ(value, 0);
    // The same description was accepted earlier in this test, so the refusal comes from the exit.
    EXPECT_EQ(svc->SetOpt("AddSyncTask", R"({"Title":"a","DataType":4,"FileName":"a.cfg"})", 0), 1);

    svc->GetOpt("LastSyncTime", text, static_cast<int>(sizeof text));
    EXPECT_EQ(std::string(text), CloudTimeText(core.session.serverNow.load()));
}

TEST_F(CloudService, AnswersForUnknownIdsEndTheBatch)
{
    FakeJob* stray = new FakeJob("CTAJob_InetTQL");
    stray->texts["Name"] = "SHARE:clouddata";
    // No task was created with the id 999, so the answer finds nothing to complete. It must still
    // end the batch and leave the service not running.
    svc->SendJob(stray, 999);
    Answer(stray, UploadAnswer("x", "1", ""));
    int batch = 0;
    svc->GetOpt("OnTimeBatchCmp", &batch);
    EXPECT_EQ(batch, 1);
    EXPECT_FALSE(svc->Running());
    // The test holds its own reference from creating the job, and gives it up after the last use.
    stray->Release();
}

} // namespace

namespace {

// An error answer of type 0 goes on as type 0: its text is read as the answer's body (here it does not parse, so the
// task ends on the answer's format), where any other type is an error whose own text goes up. The rig's request
// numbers count up, so a task's is the one after the number taken just before it.
TEST_F(CloudService, AnErrorOfTypeZeroGoesOnAsTypeZero)
{
    WriteUserFile("a.cfg", "x");
    struct Case {
        int type;
        std::string first; // the first notice that goes up
    };
    const Case cases[] = {
        {0, GbkText("Local:CloudSvc||-1|应答格式错误")},
        {5, "Local:CloudSvc|0|5|refused"},
    };
    for (const Case& c : cases) {
        // Notices pile up over the two cases, so the count taken here is the index of the first
        // one this case adds.
        const size_t before = Notices().size();
        // Taking a number uses it up, and the task added next gets the one after it. The step
        // through a 32-bit unsigned value keeps a negative number from being sign-extended to 64
        // bits.
        const auto nTaskID = static_cast<uint64_t>(static_cast<uint32_t>(svc->NewRequestID() + 1));
        ASSERT_EQ(svc->AddSyncTask(R"({"Title":"a","DataType":4,"FileName":"a.cfg","FroceUpAll":true})", 0), 0);
        FakeJob* job = Next();
        ASSERT_NE(job, nullptr);
        const char* text = c.type == 0 ? "not an answer" : "refused";
        // The handler is called directly, because the type has to reach it exactly as given,
        // including 0.
        EXPECT_TRUE(svc->OnRecvError(job, "CTAJob_InetTQL", "SHARE:clouddata", c.type, text, nTaskID));
        const auto notices = Notices();
        ASSERT_GT(notices.size(), before) << c.type;
        EXPECT_EQ(notices[before], c.first) << c.type;
        EXPECT_EQ(svc->TaskCount(), 0u) << c.type;
        // The session did not see this answer, so its counter is moved by hand under its lock.
        // Otherwise the next case would be handed the same job again.
        std::lock_guard<std::mutex> hold(core.session.lock); // answered here, not through the session
        ++core.session.answered;
    }
}

} // namespace
