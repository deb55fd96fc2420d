// Self-stock passes over real sockets: the real core's session opens through the engine's Inet client against the
// loopback Inet server, which answers the "VOV:" calls with scripted datasets and keeps transferred files in a
// folder. Outcomes are read from the user folder, the status records, the bridge's queue and what the server got.

#include "SessionManager/Base/LocalText.h"
#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/DataService_FW/CSelfStockDS.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "tests/SessionManager/DataService_FW/SelfStockRig.h"
#include "tests/SessionManager/support/InetLogin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

using namespace qhtest;
using kiv::mobile::IMBClient;
using selfstocktest::DownRow;
using selfstocktest::RandomHex;
using selfstocktest::ShanghaiLines;
using selfstocktest::UnzipBase64;
using selfstocktest::UpRow;
using selfstocktest::VersionRows;
using selfstocktest::ZipBase64;

namespace {

using Frames = std::vector<loopkit::tagINETFRAME>;

// The core over an Inet home whose server keeps files in "dfs/", a logged-in client with its own self-stock
// service, and the server's calls answered by a script that sees every request in order.
class SelfStockInet : public ::testing::Test {
protected:
    using Script = std::function<loopkit::tagINETFRAME(const std::string& name, std::map<std::string, std::string>&)>;

    void SetUp() override
    {
        ASSERT_TRUE(inet.ready);
        // The transfer route starts with "memtrans|", so its target folder is made under the
        // server's file root before any file arrives.
        std::filesystem::create_directories(inet.home.Path("dfs/memtrans"));
        RegisterAllRudivClasses();
        core = std::make_unique<CAppCore>();
        ASSERT_EQ(core->Init(&info), 0);
        client = LoggedInClient(*core, waiter, "S", "10086");
        ASSERT_NE(client, nullptr);
        // Throws away the notices of the login; PassEnd would otherwise take one of them for the
        // end of a pass.
        LocalAnswers();
        service = std::make_unique<CSelfStockDS>(client, core.get());
        // All six calls share one handler shape. Each lambda captures name by value, since the
        // loop variable is gone by the time a request arrives.
        for (const char* name : {"VOV:QueryVer", "VOV:QueryPersonalizedVer", "VOV:DownSelfStock",
                                 "VOV:DownPersonalized", "VOV:UpSelfStock", "VOV:UpPersonalized"})
            inet.server->SetCall(name, [this, name](const std::string& body, const std::string&) {
                auto fields = selfstocktest::RequestFields(name, body);
                // The handler runs on the server's threads. The script is called with the lock
                // held, so requests are answered one at a time and a script may write to its
                // test's locals without a lock of its own. It must not call Serve, Settle or
                // Received, which take the same mutex.
                std::lock_guard<std::mutex> hold(lock);
                received.push_back(name);
                // Without a script every call gets an error frame with code -1, so a late request
                // during TearDown is still answered.
                return Frames{script ? script(name, fields) : loopkit::tagINETFRAME{"", "", -1}};
            });
    }
    void TearDown() override
    {
        Serve(nullptr); // the script's captures end with the test
        LocalAnswers();
        service.reset();
        core->Exit();
        core.reset();
        inet.server->Stop(); // its connections end before the records their scripts fill go
    }

    void Serve(Script serverScript)
    {
        // Waiting for the lock also means that an old script is no longer running once this
        // returns, so the locals it captured may go.
        std::lock_guard<std::mutex> hold(lock);
        script = std::move(serverScript);
    }
    // Orders the script's writes (made on the server's threads under the lock) before the test reads them.
    void Settle() { std::lock_guard<std::mutex> hold(lock); }
    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> hold(lock);
        return received;
    }
    // Waits for the pass's closing notice for the bridge: name, code and text.
    std::string PassEnd()
    {
        // Every poll empties the queue, so the notices are gathered here across polls instead of
        // being read again at the end.
        std::vector<std::string> answers;
        EXPECT_TRUE(waiter.Until([&] {
            for (auto& answer : LocalAnswers())
                answers.push_back(answer);
            return !answers.empty();
        }));
        EXPECT_LE(answers.size(), 1u);
        return answers.empty() ? "<none>" : answers.front();
    }
    std::vector<std::string> LocalAnswers()
    {
        return selfstocktest::PopLocalAnswers(*static_cast<CKIVSSManager*>(core->GetSessionManager()));
    }
    std::string UserFile(const std::string& name) { return std::string(info.GetUserDir()) + name; }
    void Write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(UserFile(name), std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string Status(const std::string& item, const char* key)
    {
        char text[128] = {};
        // Goes through the service's own status store and path, so it can be used only while the
        // service exists.
        service->StatusCfg()->GetItemAttribute(CSelfStockDS::StatusPath(item.c_str()).c_str(), key, text, sizeof text,
                                               -1, false);
        return text;
    }

    InetHome inet{SessionInetSettings(), "{\"Public\":{\"UserPath\":\"user\"}}", "dfs/"};
    TestAppInfo info{inet.home};
    SessionWaiter waiter;
    std::unique_ptr<CAppCore> core;
    IMBClient* client = nullptr;
    std::unique_ptr<CSelfStockDS> service;
    // Guards script and received, and through the handler also the variables that scripts write.
    std::mutex lock;
    Script script;
    std::vector<std::string> received;
};

TEST_F(SelfStockInet, ThreeTasksWithOneServerErrorEndInOneGoodAnswer)
{
    service->SetOpt("MergeDown", 0);
    int nDownloads = 0;
    std::string kivid;
    // The script is installed before Commit, because the requests are answered on other threads as
    // soon as they arrive.
    Serve([&](const std::string& name, std::map<std::string, std::string>& fields) -> loopkit::tagINETFRAME {
        if (name == "VOV:QueryVer") {
            kivid = fields["KIVID"];
            return {VersionRows(name, {{"vov", "1"}, {"g1", "1"}, {"g2", "1"}}), "", 0}; // two groups only the server knows
        }
        // A dataset with code -3 inside a good frame refuses one item only, here g1, the second of
        // the three.
        if (++nDownloads == 2)
            return {selfstocktest::AnswerBody(name, -3, "服务器忙", {}), "", 0};
        return {DownRow(name, fields["GroupName"], "1600000\r\n", 0), "", 0};
    });
    ASSERT_EQ(service->Commit(1, "", 0), 0);
    EXPECT_EQ(service->Commit(2, "", 0), -1) << "one pass at a time";
    EXPECT_EQ(PassEnd(), GbkText("Local:SelfStockDS 0 数据同步完成"));
    Settle();
    EXPECT_EQ(Received(), (std::vector<std::string>{"VOV:QueryVer", "VOV:DownSelfStock", "VOV:DownSelfStock",
                                                    "VOV:DownSelfStock"}));
    EXPECT_EQ(kivid, "10086");
    EXPECT_EQ(Read(UserFile("g2.blk")), "1600000\r\n") << "a group known only to the server is fetched";
    EXPECT_FALSE(std::filesystem::exists(UserFile("g1.blk"))) << "the refused download writes nothing";
    // The script is still in place, and with nDownloads already at 3 no download of this extra
    // pass is refused.
    EXPECT_EQ(service->Commit(3, "", 0), 0) << "the pass is over";
    PassEnd(); // no answer is on its way when the service goes
}

TEST_F(SelfStockInet, AFailedCallEndsThePassAndMarksEveryItemChanged)
{
    Serve([&](const std::string& name, std::map<std::string, std::string>&) -> loopkit::tagINETFRAME {
        if (name == "VOV:QueryVer")
            return {VersionRows(name, {{"vov", "1"}, {"kj", "1"}}), "", 0};
        // The code -7 is in the frame and not in a dataset, so the call as a whole fails and the
        // pass stops.
        return {"call refused", "", -7}; // the server's error record
    });
    ASSERT_EQ(service->Commit(1, "", 0), 0);
    const std::string end = PassEnd();
    // rfind with position 0 tests for a prefix. The exact code and text are left open, and the
    // next line only requires that the code is not 0.
    EXPECT_EQ(end.rfind("Local:SelfStockDS ", 0), 0u) << end;
    EXPECT_NE(end.rfind("Local:SelfStockDS 0 ", 0), 0u) << "the failure is reported: " << end;
    for (const char* item : {"vov", "kj"}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(Status(item, "SyncFailTimes"), "1");
        EXPECT_EQ(Status(item, "Change"), "1");
    }
    // Only one download was sent: vov's call failed and kj was never asked for. Both still carry a
    // failure count and the change mark, so kj is not forgotten by a later pass.
    EXPECT_EQ(Received(), (std::vector<std::string>{"VOV:QueryVer", "VOV:DownSelfStock"}));
    EXPECT_EQ(service->Commit(2, "", 0), 0) << "the pass is over";
    PassEnd(); // no answer is on its way when the service goes
}

TEST_F(SelfStockInet, CompressedDownloadIsMergedAndSentBackCompressed)
{
    const std::string server = ShanghaiLines(0, 150);
    const std::string local = ShanghaiLines(100, 250);
    Write("vov.blk", local);
    std::string uploaded, ifZip;
    Serve([&](const std::string& name, std::map<std::string, std::string>& fields) -> loopkit::tagINETFRAME {
        if (name == "VOV:QueryVer")
            return {VersionRows(name, {{"vov", "1"}}), "", 0};
        if (name == "VOV:DownSelfStock")
            return {DownRow(name, "vov", ZipBase64(server), 1), "", 0};
        // With the version query and the download handled above, the remaining call is the upload
        // of the merged list.
        uploaded = fields["SelfStock"];
        ifZip = fields["IFZip"];
        return {UpRow(name, "vov"), "", 0};
    });
    ASSERT_EQ(service->Commit(1, "", 0), 0);
    EXPECT_EQ(PassEnd(), GbkText("Local:SelfStockDS 0 数据同步完成"));
    // The notice arrives by way of the bridge's queue, which does not take this mutex. Passing
    // through the lock makes the script's last writes to uploaded and ifZip visible here.
    Settle();
    const std::string merged = local + ShanghaiLines(0, 100);
    EXPECT_EQ(Read(UserFile("vov.blk")), merged);
    EXPECT_EQ(ifZip, "1");
    EXPECT_EQ(UnzipBase64(uploaded), merged);
    EXPECT_EQ(Status("vov", "serverver"), "8");
}

TEST_F(SelfStockInet, LargePersonalizedFileTravelsByFileTransfer)
{
    // Hex digits shrink to about half at best, so the packed file stays large and is sent by
    // transfer.
    const std::string large = RandomHex(60000);
    Write("PriCS.dat", large);
    service->SetOpt("IfSyncPri", 1);
    service->SetOpt("FroceUp", 1);
    std::string fid;
    std::map<std::string, std::string> personalized;
    Serve([&](const std::string& name, std::map<std::string, std::string>& fields) -> loopkit::tagINETFRAME {
        if (name == "VOV:QueryVer")
            return {VersionRows(name, {{"vov", "1"}}), "", 0};
        if (name == "VOV:QueryPersonalizedVer")
            return {VersionRows(name, {{"PriGS.dat", "1"}, {"PriCS.dat", "1"}}), "", 0};
        // Several items are uploaded in this pass. All fields of the PriCS.dat request are copied,
        // so that its content column can be checked after the pass.
        if (name == "VOV:UpPersonalized" && fields["GroupName"] == "PriCS.dat") {
            fid = fields["FID"];
            personalized = fields;
        }
        return {UpRow(name, fields["GroupName"]), "", 0};
    });
    ASSERT_EQ(service->Commit(1, "", 0), 0);
    EXPECT_EQ(PassEnd(), GbkText("Local:SelfStockDS 0 数据同步完成"));
    Settle();
    EXPECT_EQ(fid, "memtrans|10086_PriCS.dat.dat");
    // The map yields an empty string for a column that is absent too, so the check accepts a
    // request that leaves the column out.
    EXPECT_EQ(personalized["Personalized"], "") << "the file's content went by transfer, not inline";
    // The bar in the route separates folder and file name, so memtrans|10086_PriCS.dat.dat ends up
    // as this path below the server's "dfs/" root.
    const std::string stored = Read(inet.home.Path("dfs/memtrans/10086_PriCS.dat.dat"));
    ASSERT_FALSE(stored.empty()) << "the server's file store holds the transferred file";
    // The stored file holds zipped, encoded text, so it is unpacked before it is compared with the
    // original.
    EXPECT_EQ(UnzipBase64(stored.c_str()), large);
}

} // namespace
