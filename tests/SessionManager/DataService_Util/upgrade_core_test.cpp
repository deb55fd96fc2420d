// The upgrade service over the real core and a logged-in session: the query goes to the loopback Inet server, whose
// raw command 9911 hands out fixture zips in blocks; HTTP packages come from a loopback HTTP server answering
// ranges. Notices are read from the session's queue.
#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/DataService_Util/CUpgradeService.h"
#include "SessionManager/Base/LocalText.h"
#include "peers/transport/HttpServer.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "security/Md5.h"
#include "tests/SessionManager/DataService_FW/SelfStockRig.h"
#include "tests/SessionManager/LocalServices/ZipWriter.h"
#include "tests/SessionManager/support/InetLogin.h"
#include "tests/support/FullDisk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

using namespace qhtest;
using kiv::mobile::IMBClient;
using kiv::rudiv::IJob;

namespace {

// Drives the upgrade service end to end. Commit sends the query, the loopback server returns
// package rows, and the service fetches the packages in blocks, by raw command or HTTP, then
// unpacks or copies them under the home folder and records the outcome in datacache.json. The
// server callbacks fill rawAsks and queries outside the test's thread, while Drain moves posted
// notices from the session's queue into notices; one mutex guards them all. A core test sets its
// files and rows first, commits, waits for a notice, then checks notices, records and disk. The
// last test calls the copy helper by itself.
constexpr const char* kQuery = "VersionAdm2:QueryUpgradeInfo";

// One decoded local notice. Tests compare whole values, so name, JSON content, return number and
// error text must all match.
struct Notice {
    std::string name;
    std::string content;
    int code = 0;
    std::string text;
    bool operator==(const Notice& other) const
    {
        return std::tie(name, content, code, text) == std::tie(other.name, other.content, other.code, other.text);
    }
};

std::ostream& operator<<(std::ostream& out, const Notice& notice)
{
    return out << notice.name << " " << notice.content << " " << notice.code << " " << notice.text;
}

std::string Md5Hex(const std::string& bytes)
{
    // Room for 32 hex digits and the terminating zero.
    char sz[33] = {};
    kiv::MD5_Buffer(bytes.data(), bytes.size(), sz);
    return sz;
}

// Turns the hex digest into the 16 raw bytes a block answer carries, two digits to a byte: "a0"
// becomes the byte 0xA0.
std::string Md5Bin(const std::string& bytes)
{
    const std::string hex = Md5Hex(bytes);
    std::string bin;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bin += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bin;
}

// Writes the low nBytes of a value, lowest byte first: Le(61440, 2) gives 00 F0. nBytes may be at
// most 4, as a larger shift would exceed the 32-bit value.
std::string Le(uint32_t nValue, size_t nBytes)
{
    std::string out;
    for (size_t i = 0; i < nBytes; ++i)
        out += static_cast<char>((nValue >> (8 * i)) & 0xFF);
    return out;
}

// The inverse of Le. The caller must make sure that nAt + nBytes lies within the string; Block
// does so by checking the body's length first.
uint32_t ReadLe(const std::string& bytes, size_t nAt, size_t nBytes)
{
    uint32_t nValue = 0;
    // The step through unsigned char keeps a byte such as F0 from being sign-extended and setting
    // the higher bits.
    for (size_t i = 0; i < nBytes; ++i)
        nValue |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[nAt + i])) << (8 * i);
    return nValue;
}

// A zip of one stored member of n pseudo-random bytes.
std::string FixtureZip(const std::string& folder, const std::string& name, const std::string& member, size_t nBytes)
{
    std::string data(nBytes, '\0');
    // The size is the seed, so the same size gives the same bytes in every run.
    uint32_t nSeed = static_cast<uint32_t>(nBytes);
    for (char& c : data) {
        nSeed = nSeed * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very
        // few steps.
        c = static_cast<char>(nSeed >> 16);
    }
    const std::string path = folder + name;
    // EXPECT is used since ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(WriteZip(path, {{member, data, 0, ""}}));
    return ReadBytes(path);
}

class UpgradeCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(inet.ready);
        // The sixth field between semicolons is the phone number that the query is expected to
        // report when no number is stored.
        info.machineInfo = "1;iPhone;a;b;c;13900000000;g";
        RegisterAllRudivClasses();
        ASSERT_EQ(core.Init(&info), 0);
        pClient = LoggedIn("S");
        ASSERT_NE(pClient, nullptr);
        // Takes what the login has posted off the queue, so that a test starts with an empty one.
        Drain();
        // The callback uses this fixture's members, which is why TearDown has to stop the server
        // while they still exist.
        inet.server->SetRaw(9911, [this](const std::string& body, std::string& answer) { return Block(body, answer); });
    }
    // The server stops before the records its scripts fill go; a block it holds is let go first.
    void TearDown() override
    {
        {
            // The flag changes under the mutex that the waiting block tests it with; otherwise the
            // wake-up could fall between that test and the wait, and be lost.
            std::lock_guard<std::mutex> hold(lock);
            holdAfterFirstBlock = false;
        }
        heldBlock.notify_all();
        core.Exit();
        inet.server->Stop();
    }

    // Raw command 9911: the block of the named file from the asked offset.
    int Block(const std::string& body, std::string& answer)
    {
        // The reads below use fixed offsets up to byte 54, so a shorter body is turned away first.
        if (body.size() < CUpgradeService::kRawBodyLength)
            return -1;
        // The name field is 32 bytes from offset 16, padded with zeros; strnlen stops at the
        // padding, or at the field's end if there is none.
        const std::string name(body.c_str() + 16, strnlen(body.c_str() + 16, 32));
        const uint32_t nFrom = ReadLe(body, 48, 4);
        const uint32_t nLength = ReadLe(body, 52, 2);
        // A unique_lock is needed because the wait below gives the mutex up while it sleeps, which
        // lets the test read rawAsks meanwhile.
        std::unique_lock<std::mutex> hold(lock);
        // Recorded before the stall, so a test can see that the second request has arrived
        // although it has no answer yet.
        rawAsks.emplace_back(name, nFrom);
        if (nFrom > 0 && holdAfterFirstBlock) {
            // The server stalls after the first block until the test lets go, then breaks off with an answer too
            // short to carry a block, which gives the package up.
            heldBlock.wait(hold, [this] { return !holdAfterFirstBlock; });
            answer.clear();
            return 1;
        }
        // Files are keyed without their folder: "dir/b.zip" looks up "b.zip". With no slash, npos
        // + 1 wraps to 0 and the whole name is used.
        auto found = files.find(name.substr(name.rfind('/') + 1));
        if (found == files.end())
            return -1;
        const std::string& file = found->second;
        // substr throws for an offset past the end, so such a request gets an empty block. Near
        // the end it returns what is left, which makes the last block shorter.
        const std::string data = nFrom < file.size() ? file.substr(nFrom, nLength) : std::string();
        const auto md5 = announced.find(found->first);
        // The answer has a 22-byte head: file size in 4 bytes, MD5 in 16 and block length in 2,
        // followed by the data. An entry in announced replaces the true MD5 while the data stays
        // as it is.
        answer = Le(static_cast<uint32_t>(file.size()), 4) + (md5 == announced.end() ? Md5Bin(file) : md5->second) +
                 Le(static_cast<uint32_t>(data.size()), 2) + data;
        return 1;
    }
    // The notices posted so far (jobs released).
    void Drain()
    {
        kiv::mobile::tagEventInfo event{};
        auto* pManager = static_cast<CKIVSSManager*>(core.GetSessionManager());
        while (pManager->PopEvent(event)) {
            if (event.pJob) {
                const char* lpszName = nullptr;
                event.pJob->Get("Name", &lpszName);
                // rfind with position 0 tests for the prefix alone. Other events are dropped, but
                // their jobs are still released below.
                if (lpszName && std::string(lpszName).rfind("Local:", 0) == 0) {
                    const unsigned char* lpBody = nullptr;
                    int nLength = 0;
                    event.pJob->Get("Body", &lpBody, &nLength);
                    // The bytes are copied into a buffer of their own, as the reader is given a
                    // writable pointer; a negative length counts as zero.
                    std::vector<unsigned char> bytes(lpBody, lpBody + std::max(nLength, 0));
                    CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
                    // The 6 skips "Local:". If the body cannot be read, the notice is still kept,
                    // with empty content and code 0.
                    Notice notice{lpszName + 6, "", 0, ""};
                    if (answer.CreateStructToHostRead("", bytes.data(), static_cast<unsigned>(bytes.size()))) {
                        char szContent[1024] = {}, szText[128] = {};
                        answer.MoveToLine(1);
                        answer.GetItemValueFromKey("Content", szContent, sizeof szContent);
                        notice.content = szContent;
                        notice.code = answer.GetReturnNo();
                        answer.GetErrmsg(szText, sizeof szText);
                        notice.text = szText;
                    }
                    // The mutex is taken just for the append, so it is not held while events are
                    // popped or jobs released.
                    std::lock_guard<std::mutex> hold(lock);
                    notices.push_back(notice);
                }
                // The name and body pointers came from the job, so this comes after their last
                // use.
                event.pJob->Release();
            }
            // Clears the released job's pointer before the event is filled again.
            event = {};
        }
    }
    // Waits until a notice of that name has come.
    bool WaitFor(const std::string& name)
    {
        // Drain takes the mutex and lets it go before the search locks it again; std::mutex cannot
        // be locked twice by one thread. A found notice stays in the list, so a test that waits
        // for the same name in a later run must clear notices first.
        return waiter.Until([&] {
            Drain();
            std::lock_guard<std::mutex> hold(lock);
            for (const Notice& notice : notices)
                if (notice.name == name)
                    return true;
            return false;
        });
    }
    // Copies the matching notices in the order they were drained. It locks the mutex, so a caller
    // must not hold it already.
    std::vector<Notice> Notices(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<Notice> out;
        for (const Notice& notice : notices)
            if (notice.name == name)
                out.push_back(notice);
        return out;
    }
    // The query's answer rows; the requests' fields are kept.
    void AnswerQuery(const std::vector<std::vector<std::pair<std::string, std::string>>>& rows, int nReturn = 0)
    {
        const std::string answer = selfstocktest::AnswerBody(kQuery, nReturn, nReturn ? "no upgrade" : "", rows);
        // The answer is captured by value because the call outlives this function. The requests
        // add up in queries across later AnswerQuery calls, so an index there counts the queries
        // of the whole test.
        inet.server->SetCall(kQuery, [this, answer](const std::string& body, const std::string&) {
            std::lock_guard<std::mutex> hold(lock);
            queries.push_back(selfstocktest::RequestFields(kQuery, body));
            return std::vector<loopkit::tagINETFRAME>{{answer, "", 0}};
        });
    }
    // Reads one attribute of the package's record under "Upgrade/" in datacache.json. The zeroed
    // buffer makes an attribute that was never written read as an empty string.
    std::string Record(const std::string& name, const char* lpszKey)
    {
        char sz[128] = {};
        core.GetMoreCfg("datacache.json", kiv::mobile::ILocalCfg::CfgType_Json, core.GetCachePath(), false)
            ->GetItemAttribute(("Upgrade/" + name).c_str(), lpszKey, sz, sizeof sz, -1, true);
        return sz;
    }
    // The client's service, owned by the core (which ends it after its engine has stopped: an engine thread may
    // still be returning from the service's hook when its last notice arrives).
    CUpgradeService* Service(IMBClient* pOwner = nullptr)
    {
        // Without an owner the service belongs to the fixture's own client; the resume test passes
        // a second client to get another one. The option's first value selects a run that begins
        // with the query, and the second is what the query sends as GetFrame.
        auto* pService = dynamic_cast<CUpgradeService*>(core.GetDataService(pOwner ? pOwner : pClient, "UpgradeService"));
        EXPECT_NE(pService, nullptr);
        if (pService)
            pService->SetOpt("ExpandParam", 1, 0);
        return pService;
    }
    IMBClient* LoggedIn(const char* lpszName) { return LoggedInClient(core, waiter, lpszName); }
    // One package row of the query's answer. In these tests URL type 0 goes with raw downloads and
    // 2 with HTTP; unzip "2" copies the file instead of unpacking it; update type 2 makes
    // UPDS_Done come as soon as the list begins.
    static std::vector<std::pair<std::string, std::string>> Row(const std::string& name, const std::string& file,
                                                                const std::string& md5, size_t nSize,
                                                                const std::string& unzipPath, int nUpType = 1,
                                                                int nURLType = 0, const std::string& unzip = "")
    {
        return {{"PKGType", "1"},           {"PKGName", name},     {"PKGFileName", file},
                {"PKGMD5", md5},            {"UnZipPath", unzipPath}, {"PKGSize", std::to_string(nSize)},
                {"UpType", std::to_string(nUpType)}, {"LastestVersion", "7"}, {"URLType", std::to_string(nURLType)},
                {"UNZip", unzip},           {"VersionST", "1"}};
    }

    // Declared first because info is built from its home folder, so it also goes last, after the
    // records that its callbacks fill. Hence the explicit stop in TearDown.
    InetHome inet{SessionInetSettings(), R"({"Public":{"UserPath":"user","DeviceName":"iPhone"}})"};
    TestAppInfo info{inet.home};
    CAppCore core;
    SessionWaiter waiter;
    IMBClient* pClient = nullptr;
    TempDir fixtures;

    // Guards the containers and the flag below, which the server's callbacks and the test both
    // use.
    std::mutex lock;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> announced; // a binary MD5 the raw answers give instead of the file's own
    // File name as asked, folder included, with the offset asked for.
    std::vector<std::pair<std::string, uint32_t>> rawAsks;
    // While set, a request with an offset above 0 is stalled; requests that start at 0 are
    // answered as usual.
    bool holdAfterFirstBlock = false;
    std::condition_variable heldBlock;
    std::vector<Notice> notices;
    std::vector<std::map<std::string, std::string>> queries;
};

// Stops a download after one block, then lets another client's service finish it. What carries
// over is the stored record and the partial file in tmp.
TEST_F(UpgradeCoreTest, AnInterruptedRawDownloadResumesInAFreshServiceAndInstallsTheList)
{
    // With the zip's own headers a.zip is a little over 100000 bytes, so it takes two blocks of up
    // to 61440; b.zip fits in one.
    const std::string a = FixtureZip(fixtures.dir(), "a.zip", "a.txt", 100000);
    const std::string b = FixtureZip(fixtures.dir(), "b.zip", "sub/b.txt", 300);
    {
        std::lock_guard<std::mutex> hold(lock);
        files = {{"a.zip", a}, {"b.zip", b}};
        holdAfterFirstBlock = true;
    }
    // The first run lists a alone, so that giving it up ends that run for good: a run left waiting would go on
    // with the next package whenever its request timed out, beside the fresh service's run.
    AnswerQuery({Row("a", "a.zip", Md5Hex(a), a.size(), "pkg/a")});
    {
        CUpgradeService* first = Service();
        EXPECT_EQ(first->Commit(5, "", 0), 0);
        ASSERT_TRUE(WaitFor("UPDS_progress"));
        EXPECT_EQ(first->Commit(6, "", 0), 1) << "a run is under way";
        // The second request shows that the first block has been dealt with. As its answer is held
        // back, the record and the partial file stand still while they are checked below.
        ASSERT_TRUE(waiter.Until([&] {
            std::lock_guard<std::mutex> hold(lock);
            return rawAsks.size() == 2;
        }));
    } // the first service's last request is held; a service of another client takes over
    EXPECT_EQ(Notices("UPDS_Start"), (std::vector<Notice>{{"UPDS_Start", "{\"UpdateState\":0}", 0, ""}}));
    EXPECT_EQ(Notices("UPDS_progress"),
              (std::vector<Notice>{{"UPDS_progress",
                                    "{\"FName\":\"a.zip\",\"FSize\":" + std::to_string(a.size()) +
                                        ",\"AlreadDownLen\":61440}",
                                    0, ""}}));
    EXPECT_EQ(Record("a", "AlreadyDownLen"), "61440");
    EXPECT_EQ(Record("a", "FileLen"), std::to_string(a.size()));
    EXPECT_EQ(Record("a", "Hash"), Md5Hex(a));
    // The partial file is as long as the recorded AlreadyDownLen, so the next block can be added
    // at that offset.
    EXPECT_EQ(std::filesystem::file_size(inet.home.Path("tmp/a.zip")), 61440u);

    {
        std::lock_guard<std::mutex> hold(lock);
        holdAfterFirstBlock = false;
    }
    heldBlock.notify_all();
    // The broken-off answer gives a up, which ends the first run; its error notice comes last.
    ASSERT_TRUE(WaitFor("UpgradeService"));
    // The content is compared as text, so key order counts: a run given up this way writes
    // UpdateState first, while the completed run further down writes PkgList first.
    EXPECT_EQ(Notices("UPDS_Done"),
              (std::vector<Notice>{{"UPDS_Done", R"({"UpdateState":0,"PkgList":"a.zip,"})", 0, ""}}));
    EXPECT_EQ(Record("a", "AlreadyDownLen"), "61440") << "an answer without a block stores nothing";
    {
        // Without this the wait for UPDS_Done below would be met by the first run's notice, and
        // rawAsks would still hold its requests.
        std::lock_guard<std::mutex> hold(lock);
        rawAsks.clear();
        notices.clear();
    }
    AnswerQuery({Row("a", "a.zip", Md5Hex(a), a.size(), "pkg/a"), Row("b", "dir/b.zip", Md5Hex(b), b.size(), "pkg")});
    IMBClient* pOther = LoggedIn("S2");
    ASSERT_NE(pOther, nullptr);
    CUpgradeService* second = Service(pOther);
    EXPECT_EQ(second->Commit(7, "", 0), 0);
    ASSERT_TRUE(WaitFor("UPDS_Done"));
    {
        std::lock_guard<std::mutex> hold(lock);
        // What is left of a.zip after 61440 bytes fits in one block, so each package needs exactly
        // one request.
        const std::vector<std::pair<std::string, uint32_t>> asked = {{"a.zip", 61440}, {"dir/b.zip", 0}};
        EXPECT_EQ(rawAsks, asked) << "the fresh service goes on where the first stopped";
    }
    // The list keeps the name as the query gave it, folder included, with the slash escaped in the
    // JSON.
    EXPECT_EQ(Notices("UPDS_Done"),
              (std::vector<Notice>{{"UPDS_Done", R"({"PkgList":"a.zip,dir\/b.zip,","UpdateState":0})", 0, ""}}));
    EXPECT_EQ(ReadBytes(inet.home.Path("tmp/a.zip")), a);
    // The member's own path is added to the row's UnZipPath: "pkg/a" with a.txt, and "pkg" with
    // sub/b.txt.
    EXPECT_TRUE(std::filesystem::exists(inet.home.Path("pkg/a/a.txt")));
    EXPECT_TRUE(std::filesystem::exists(inet.home.Path("pkg/sub/b.txt")));
    EXPECT_EQ(Record("a", "CurMD5"), Md5Hex(a));
    EXPECT_EQ(Record("b", "CurMD5"), Md5Hex(b));
    EXPECT_EQ(Record("b", "FileName"), "dir/b.zip");
    EXPECT_EQ(second->PackageCount(), 0u);

    // The next run's query reports what is installed.
    {
        std::lock_guard<std::mutex> hold(lock);
        notices.clear();
    }
    EXPECT_EQ(second->Commit(8, "", 0), 0) << "the run has ended";
    ASSERT_TRUE(WaitFor("UPDS_Done"));
    // Held to the end of the body, so Notices, Drain and WaitFor must not be called from here on.
    std::lock_guard<std::mutex> hold(lock);
    // One query from the first service and two from the second.
    ASSERT_EQ(queries.size(), 3u);
    // The given-up package left a record but no CurMD5, and at the first query there was no record
    // at all, so nothing was reported.
    EXPECT_EQ(queries[0]["ModuleInfo"], "");
    // One "name,MD5;" entry for each installed package.
    EXPECT_EQ(queries[2]["ModuleInfo"], "a," + Md5Hex(a) + ";b," + Md5Hex(b) + ";");
    EXPECT_EQ(queries[2]["DeviceName"], core.GetDeviceName());
    EXPECT_EQ(queries[2]["PhoneNum"], "13900000000") << "the machine's sixth field without a stored number";
    EXPECT_EQ(queries[2]["GetFrame"], "0");
    EXPECT_EQ(queries[2]["ClientType"], "0");
}

// Ranges of files over the loopback HTTP server: 206 with Content-Range and an entity tag, 404 for others.
class RangeFiles {
public:
    explicit RangeFiles(std::map<std::string, std::string> files)
        : m_files(std::move(files)), m_server([this](const std::string& head, const std::string&) { return Serve(head); })
    {
        EXPECT_TRUE(m_server.Start());
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_server.Port()) + path; }
    // Lists the requests received as "path range", for example "/p/c.zip bytes=0-61439". The path
    // starts after the 4 characters of "GET " and ends at the next space; a request without a
    // range keeps an empty second part.
    std::vector<std::string> Ranges()
    {
        std::vector<std::string> ranges;
        for (const std::string& head : m_server.Heads()) {
            const size_t nAt = head.find("Range: ");
            ranges.push_back(head.substr(4, head.find(' ', 4) - 4) + " " +
                             (nAt == std::string::npos ? "" : head.substr(nAt + 7, head.find('\r', nAt) - nAt - 7)));
        }
        return ranges;
    }

private:
    loopkit::tagHTTPREPLY Serve(const std::string& head)
    {
        const std::string path = head.substr(4, head.find(' ', 4) - 4);
        auto found = m_files.find(path);
        // A request without a byte range gets the same 404 as an unknown path, so a client that
        // asks for the whole file at once fails.
        const size_t nAt = head.find("Range: bytes=");
        if (found == m_files.end() || nAt == std::string::npos)
            return {loopkit::HttpAnswer(404, "missing")};
        unsigned long nFrom = 0, nTo = 0;
        // The 13 skips "Range: bytes=", leaving the two numbers.
        sscanf(head.c_str() + nAt + 13, "%lu-%lu", &nFrom, &nTo);
        const std::string& file = found->second;
        // Turning away a start at or past the end also covers an empty file, for which size() - 1
        // below would wrap around.
        if (nFrom >= file.size())
            return {loopkit::HttpAnswer(416, "")};
        // The client asks for full blocks, so the last range runs past the file: for c.zip
        // 61440-122879 is cut to its last byte.
        nTo = std::min<unsigned long>(nTo, file.size() - 1);
        // Both ends of a range are included, hence the + 1: 0-61439 is 61440 bytes.
        return {loopkit::HttpAnswer(206, file.substr(nFrom, nTo - nFrom + 1),
                                    {"Content-Range: bytes " + std::to_string(nFrom) + "-" + std::to_string(nTo) + "/" +
                                         std::to_string(file.size()),
                                     "ETag: \"tag" + path.substr(path.rfind('/') + 1) + "\""})};
    }

    std::map<std::string, std::string> m_files;
    // Declared after m_files so that it is built later and destroyed earlier, since its callback
    // reads that map.
    loopkit::CHttpServer m_server;
};

// Six packages in one run, of which c alone is installed. The others stand for a missing file, an
// install path outside the home, a blocked install folder, an address that is not HTTP, and a
// wrong MD5.
TEST_F(UpgradeCoreTest, HttpPackagesMoveOnAfterRefusalsAndInstallOnlyWhatTheirMD5Confirms)
{
    const std::string c = FixtureZip(fixtures.dir(), "c.zip", "c.txt", 70000);
    const std::string e = "plain text";
    const std::string d = "not what the query promised";
    RangeFiles http({{"/p/c.zip", c}, {"/p/e.txt", e}, {"/p/g.txt", e}, {"/p/d.zip", d}});
    // A plain file of this name keeps the install folder of package g from being created.
    inet.home.Write("blocked", "a file where the install folder should be");
    AnswerQuery({
        Row("missing", http.Url("/p/missing.zip"), Md5Hex(c), 10, "m", 1, 2),
        Row("c", http.Url("/p/c.zip"), Md5Hex(c), c.size(), "copy", 1, 2, "2"),
        Row("e", http.Url("/p/e.txt"), Md5Hex(e), e.size(), "../out", 1, 2, "2"),
        Row("g", http.Url("/p/g.txt"), Md5Hex(e), e.size(), "blocked", 1, 2, "2"),
        Row("f", "ftp://127.0.0.1/p/f.zip", Md5Hex(c), 10, "f", 1, 2),
        Row("d", http.Url("/p/d.zip"), Md5Hex(c), d.size(), "d", 1, 2),
    });
    CUpgradeService* service = Service();
    EXPECT_EQ(service->Commit(9, "", 0), 0);
    // (The waiter's condition runs under its lock, which the service's notices take: it reads notices only.)
    ASSERT_TRUE(waiter.Until([&] {
        Drain();
        return Notices("UpgradeService").size() == 3;
    }));
    EXPECT_EQ(service->PackageCount(), 0u);
    const std::string fail = GbkText("文件下载失败");
    EXPECT_EQ(Notices("UpgradeService"), (std::vector<Notice>{{"UpgradeService", "{}", -1, GbkText("安装路径错误")},
                                                             {"UpgradeService", "{}", -1, fail},
                                                             {"UpgradeService", "{}", -1, fail}}));
    EXPECT_TRUE(Notices("UPDS_Done").empty()) << "a refused file ends the run";
    // The missing file is asked for once and the ftp address never reaches this server. Even the
    // 10-byte e.txt is asked for as a full block.
    EXPECT_EQ(http.Ranges(), (std::vector<std::string>{"/p/missing.zip bytes=0-61439", "/p/c.zip bytes=0-61439",
                                                       "/p/c.zip bytes=61440-122879", "/p/e.txt bytes=0-61439",
                                                       "/p/g.txt bytes=0-61439", "/p/d.zip bytes=0-61439"}));
    EXPECT_EQ(ReadBytes(inet.home.Path("copy/c.zip")), c);
    // A copy with update type 1 also writes this file, naming the copy in use.
    EXPECT_EQ(ReadBytes(inet.home.Path("copy/loadsetting.json")), R"({"CurUseName":"c.zip"})");
    EXPECT_EQ(Record("c", "CurMD5"), "\"tagc.zip\"") << "the entity tag is what an HTTP package records";
    EXPECT_FALSE(std::filesystem::exists(inet.home.Path("../out/e.txt")));
    EXPECT_EQ(Record("e", "CurMD5"), "");
    EXPECT_EQ(Record("g", "CurMD5"), "") << "a copy that fails records nothing as installed";
    EXPECT_FALSE(std::filesystem::exists(inet.home.Path("tmp/d.zip"))) << "the refused file is deleted";
    EXPECT_EQ(Record("d", "CurMD5"), "");
    EXPECT_EQ(service->Commit(10, "", 0), 0) << "a later commit starts a new run";
}

// A run without the query fetches the device's package list by the raw command; the list is taken only when its
// bytes match the MD5 the raw answers carry, as every package of the query's run is.
TEST_F(UpgradeCoreTest, ThePackageListFetchedWithoutTheQueryIsTakenOnlyWhenItsMD5Matches)
{
    const std::string list = R"({"iPhone":{"SubMM":{}}})";
    // Written without the mutex, which is fine as long as no run has been started.
    files["upgrade.json"] = list;
    CUpgradeService* service = Service();
    // Takes back the 1 that Service() has set, so the run begins with the raw fetch of
    // upgrade.json instead of the query.
    service->SetOpt("ExpandParam", 0, 0);
    struct Case {
        const char* name;
        std::string md5;
        bool bTaken;
    };
    // The order matters: the first case leaves tmp/upgrade.json behind, so the second also shows
    // that a refused list is removed. Its MD5 is that of the list plus one space, while the bytes
    // sent stay the same.
    const Case cases[] = {
        {"its own MD5", Md5Bin(list), true},
        {"the MD5 of other bytes", Md5Bin(list + " "), false},
    };
    uint64_t nID = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> hold(lock);
            announced["upgrade.json"] = c.md5;
            notices.clear();
        }
        ASSERT_EQ(service->Commit(++nID, "", 0), 0);
        // Either outcome ends the wait, so a wrong one fails at the checks below instead of
        // running into the time limit.
        ASSERT_TRUE(waiter.Until([&] {
            Drain();
            return !Notices("UPDS_Done").empty() || !Notices("UpgradeService").empty();
        }));
        EXPECT_EQ(Notices("UPDS_Done").size(), c.bTaken ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(inet.home.Path("tmp/upgrade.json")), c.bTaken);
        if (!c.bTaken) {
            EXPECT_EQ(Notices("UpgradeService"),
                      (std::vector<Notice>{{"UpgradeService", "{}", -1, GbkText("文件下载失败")}}));
        }
    }
}

TEST_F(UpgradeCoreTest, InstallModesEngineReloadAndTheFinalUpdateState)
{
    const std::string engineXml = inet.EngineXml();
    // Puts a cluster with ID 77 right before the closing tag and keeps the rest of the
    // configuration unchanged.
    const std::string newXml = engineXml.substr(0, engineXml.find("</ClusterGroup>")) +
                               "<Cluster ID=\"77\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"1\"/></Cluster>" +
                               engineXml.substr(engineXml.find("</ClusterGroup>"));
    const std::string rudiv = fixtures.dir() + "r.zip";
    ASSERT_TRUE(WriteZip(rudiv, {{"syscfg/rudiv.xml", newXml, 0, ""}}));
    const std::string r = ReadBytes(rudiv);
    const std::string q = FixtureZip(fixtures.dir(), "q.zip", "q.txt", 50);
    const std::string n = "copied, not a zip";
    {
        std::lock_guard<std::mutex> hold(lock);
        files = {{"r.zip", r}, {"q.zip", q}, {"n.dat", n}};
    }
    // One package each for unpacking, engine configuration and copying, all with update type 2.
    AnswerQuery({Row("quotes", "q.zip", Md5Hex(q), q.size(), "quotes", 2),
                 Row("RudivCfg", "r.zip", Md5Hex(r), r.size(), "", 2),
                 Row("plain", "n.dat", Md5Hex(n), n.size(), "plain", 2, 0, "2")});
    CRIZaduze& engine = *static_cast<kiv::rudiv::Engine*>(core.GetSessionManager()->GetEngine())->GetEngine();
    // Cluster 77 must be unknown beforehand, or finding it after the run would prove nothing.
    ASSERT_EQ(engine.SearchCluster(77), nullptr);
    CUpgradeService* service = Service();
    EXPECT_EQ(service->Commit(11, "", 0), 0);
    // WaitFor would return at the first UPDS_Done, which comes before the packages are installed;
    // the second one marks the end.
    ASSERT_TRUE(waiter.Until([&] {
        Drain();
        return Notices("UPDS_Done").size() == 2;
    }));
    EXPECT_EQ(Notices("UPDS_Done"),
              (std::vector<Notice>{{"UPDS_Done", R"({"PkgList":"q.zip,r.zip,n.dat,","UpdateState":0})", 0, ""},
                                   {"UPDS_Done", R"({"PkgList":"q.zip,r.zip,n.dat,","UpdateState":1})", 0, ""}}))
        << "told at once when the list begins with update type 2, and 1 after its last package";
    EXPECT_NE(engine.SearchCluster(77), nullptr) << "the engine configuration module reached the engine";
    EXPECT_EQ(ReadBytes(inet.home.Path("quotes/q.txt")).size(), 50u);
    EXPECT_EQ(ReadBytes(inet.home.Path("plain/n.dat")), n);
    // Unlike package c of the HTTP test, a copy with update type 2 names no file in use.
    EXPECT_FALSE(std::filesystem::exists(inet.home.Path("plain/loadsetting.json")));
    // A raw download records the MD5 as hex, where an HTTP package records the entity tag.
    EXPECT_EQ(Record("plain", "CurMD5"), Md5Hex(n));
}

// The copy mode replaces the installed file in one step: a copy that fails (a full disk) leaves the version that was
// installed, and nothing beside it.
TEST(UpgradeCopyTest, AFailedCopyKeepsTheInstalledFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    // At 64 KB the package is well over the 4096-byte limit set below, so the copy fails while
    // writing.
    const std::string package(64 * 1024, 'p');
    dir.write("package.dat", package);
    std::filesystem::create_directories(dir.path("plain"));
    dir.write("plain/n.dat", "the installed version");
    {
        // The limit ends with this block, which lets the last copy of the test succeed.
        FullDisk disk(4096);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        EXPECT_FALSE(CUpgradeService::CopyOver(dir.path("package.dat"), dir.path("plain/n.dat")));
    }
    EXPECT_EQ(dir.read("plain/n.dat"), "the installed version");
    // Counts the folder's entries: a single one means that no partial file stayed next to n.dat.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("plain")), {}), 1);
    // A missing source must fail before the installed file is touched.
    EXPECT_FALSE(CUpgradeService::CopyOver(dir.path("missing.dat"), dir.path("plain/n.dat")));
    EXPECT_EQ(dir.read("plain/n.dat"), "the installed version");
    ASSERT_TRUE(CUpgradeService::CopyOver(dir.path("package.dat"), dir.path("plain/n.dat")));
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print 64 KB twice.
    EXPECT_TRUE(dir.read("plain/n.dat") == package);
}

} // namespace
