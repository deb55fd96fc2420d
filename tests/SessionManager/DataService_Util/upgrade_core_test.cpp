// The upgrade service over the real core and a logged-in session: the query goes to the loopback Inet server, whose
// raw command 9911 hands out fixture zips in blocks; HTTP packages come from a loopback HTTP server answering
// ranges. Notices are read from the session's queue.
#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/DataService_Util/CUpgradeService.h"
#include "SessionManager/LocalServices/LocalText.h"
#include "peers/transport/HttpServer.h"
#include "security/Md5.h"
#include "tests/SessionManager/DataService_FW/SelfStockRig.h"
#include "tests/SessionManager/LocalServices/ZipWriter.h"
#include "tests/SessionManager/support/InetHome.h"

#include <gtest/gtest.h>

#include <atomic>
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

constexpr const char* kQuery = "VersionAdm2:QueryUpgradeInfo";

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
    char sz[33] = {};
    kiv::MD5_Buffer(bytes.data(), bytes.size(), sz);
    return sz;
}

std::string Md5Bin(const std::string& bytes)
{
    const std::string hex = Md5Hex(bytes);
    std::string bin;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bin += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bin;
}

std::string Le(uint32_t nValue, size_t nBytes)
{
    std::string out;
    for (size_t i = 0; i < nBytes; ++i)
        out += static_cast<char>((nValue >> (8 * i)) & 0xFF);
    return out;
}

uint32_t ReadLe(const std::string& bytes, size_t nAt, size_t nBytes)
{
    uint32_t nValue = 0;
    for (size_t i = 0; i < nBytes; ++i)
        nValue |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[nAt + i])) << (8 * i);
    return nValue;
}

// A zip of one stored member of n pseudo-random bytes.
std::string FixtureZip(const std::string& folder, const std::string& name, const std::string& member, size_t nBytes)
{
    std::string data(nBytes, '\0');
    uint32_t nSeed = static_cast<uint32_t>(nBytes);
    for (char& c : data) {
        nSeed = nSeed * 1103515245u + 12345u;
        c = static_cast<char>(nSeed >> 16);
    }
    const std::string path = folder + name;
    EXPECT_TRUE(WriteZip(path, {{member, data, 0, ""}}));
    return ReadBytes(path);
}

class UpgradeCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(inet.ready);
        info.machineInfo = "1;iPhone;a;b;c;13900000000;g";
        RegisterAllRudivClasses();
        ASSERT_EQ(core.Init(&info), 0);
        pClient = core.CreateMBClient(kiv::mobile::CO_NONE, "S");
        ASSERT_NE(pClient, nullptr);
        pClient->SetNeedInfo("acct1", "u", "b", 0);
        pSession = pClient->GetSession();
        ASSERT_TRUE(pSession->Init(&waiter, kiv::mobile::CO_NONE, "4"));
        pSession->Connect();
        ASSERT_TRUE(waiter.Until([&] { return pSession->IsConnected(); }));
        pSession->CommitLoginSuccess();
        Drain();
        inet.server->SetRaw(9911, [this](const std::string& body, std::string& answer) { return Block(body, answer); });
    }
    void TearDown() override { core.Exit(); }

    // Raw command 9911: the block of the named file from the asked offset.
    int Block(const std::string& body, std::string& answer)
    {
        if (body.size() < CUpgradeService::kRawBodyLength)
            return -1;
        const std::string name(body.c_str() + 16, strnlen(body.c_str() + 16, 32));
        const uint32_t nFrom = ReadLe(body, 48, 4);
        const uint32_t nLength = ReadLe(body, 52, 2);
        std::lock_guard<std::mutex> hold(lock);
        rawAsks.emplace_back(name, nFrom);
        if (nFrom > 0 && holdAfterFirstBlock)
            return 0; // the server stops after the first block
        auto found = files.find(name.substr(name.rfind('/') + 1));
        if (found == files.end())
            return -1;
        const std::string& file = found->second;
        const std::string data = nFrom < file.size() ? file.substr(nFrom, nLength) : std::string();
        answer = Le(static_cast<uint32_t>(file.size()), 4) + Md5Bin(file) + Le(static_cast<uint32_t>(data.size()), 2) +
                 data;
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
                if (lpszName && std::string(lpszName).rfind("Local:", 0) == 0) {
                    const unsigned char* lpBody = nullptr;
                    int nLength = 0;
                    event.pJob->Get("Body", &lpBody, &nLength);
                    std::vector<unsigned char> bytes(lpBody, lpBody + std::max(nLength, 0));
                    CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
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
                    std::lock_guard<std::mutex> hold(lock);
                    notices.push_back(notice);
                }
                event.pJob->Release();
            }
            event = {};
        }
    }
    // Waits until a notice of that name has come.
    bool WaitFor(const std::string& name)
    {
        return waiter.Until([&] {
            Drain();
            std::lock_guard<std::mutex> hold(lock);
            for (const Notice& notice : notices)
                if (notice.name == name)
                    return true;
            return false;
        });
    }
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
        inet.server->SetCall(kQuery, [this, answer](const std::string& body, const std::string&) {
            std::lock_guard<std::mutex> hold(lock);
            queries.push_back(selfstocktest::RequestFields(kQuery, body));
            return std::vector<loopkit::tagINETFRAME>{{answer, "", 0}};
        });
    }
    std::string Record(const std::string& name, const char* lpszKey)
    {
        char sz[128] = {};
        core.GetMoreCfg("datacache.json", kiv::mobile::ILocalCfg::CfgType_Json, core.GetCachePath(), false)
            ->GetItemAttribute(("Upgrade/" + name).c_str(), lpszKey, sz, sizeof sz, -1, true);
        return sz;
    }
    std::unique_ptr<CUpgradeService> Service()
    {
        auto service = std::make_unique<CUpgradeService>(pClient, &core);
        service->SetOpt("ExpandParam", 1, 0);
        return service;
    }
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

    InetHome inet{SessionInetSettings(), R"({"Public":{"UserPath":"user","DeviceName":"iPhone"}})"};
    TestAppInfo info{inet.home};
    CAppCore core;
    SessionWaiter waiter;
    IMBClient* pClient = nullptr;
    kiv::mobile::ISession* pSession = nullptr;
    TempDir fixtures;

    std::mutex lock;
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, uint32_t>> rawAsks;
    bool holdAfterFirstBlock = false;
    std::vector<Notice> notices;
    std::vector<std::map<std::string, std::string>> queries;
};

TEST_F(UpgradeCoreTest, AnInterruptedRawDownloadResumesInAFreshServiceAndInstallsTheList)
{
    const std::string a = FixtureZip(fixtures.dir(), "a.zip", "a.txt", 100000);
    const std::string b = FixtureZip(fixtures.dir(), "b.zip", "sub/b.txt", 300);
    {
        std::lock_guard<std::mutex> hold(lock);
        files = {{"a.zip", a}, {"b.zip", b}};
        holdAfterFirstBlock = true;
    }
    AnswerQuery({Row("a", "a.zip", Md5Hex(a), a.size(), "pkg/a"), Row("b", "dir/b.zip", Md5Hex(b), b.size(), "pkg")});
    {
        auto first = Service();
        EXPECT_EQ(first->Commit(5, "", 0), 0);
        ASSERT_TRUE(WaitFor("UPDS_progress"));
        EXPECT_EQ(first->Commit(6, "", 0), 1) << "a run is under way";
        ASSERT_TRUE(waiter.Until([&] {
            std::lock_guard<std::mutex> hold(lock);
            return rawAsks.size() == 2;
        }));
    }
    EXPECT_EQ(Notices("UPDS_Start"), (std::vector<Notice>{{"UPDS_Start", "{\"UpdateState\":0}", 0, ""}}));
    EXPECT_EQ(Notices("UPDS_progress"),
              (std::vector<Notice>{{"UPDS_progress",
                                    "{\"FName\":\"a.zip\",\"FSize\":" + std::to_string(a.size()) +
                                        ",\"AlreadDownLen\":61440}",
                                    0, ""}}));
    EXPECT_EQ(Record("a", "AlreadyDownLen"), "61440");
    EXPECT_EQ(Record("a", "FileLen"), std::to_string(a.size()));
    EXPECT_EQ(Record("a", "Hash"), Md5Hex(a));
    EXPECT_EQ(std::filesystem::file_size(inet.home.Path("tmp/a.zip")), 61440u);

    {
        std::lock_guard<std::mutex> hold(lock);
        holdAfterFirstBlock = false;
        rawAsks.clear();
        notices.clear();
    }
    auto second = Service();
    EXPECT_EQ(second->Commit(7, "", 0), 0);
    ASSERT_TRUE(WaitFor("UPDS_Done"));
    {
        std::lock_guard<std::mutex> hold(lock);
        const std::vector<std::pair<std::string, uint32_t>> asked = {{"a.zip", 61440}, {"dir/b.zip", 0}};
        EXPECT_EQ(rawAsks, asked) << "the fresh service goes on where the first stopped";
    }
    EXPECT_EQ(Notices("UPDS_Done"),
              (std::vector<Notice>{{"UPDS_Done", "{\"PkgList\":\"a.zip,dir/b.zip,\",\"UpdateState\":0}", 0, ""}}));
    EXPECT_EQ(ReadBytes(inet.home.Path("tmp/a.zip")), a);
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
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[0]["ModuleInfo"], "");
    EXPECT_EQ(queries[2]["ModuleInfo"], "a," + Md5Hex(a) + ";b," + Md5Hex(b) + ";");
    EXPECT_EQ(queries[2]["DeviceName"], core.GetDeviceName());
    EXPECT_EQ(queries[2]["PhoneNum"], "13900000000") << "the machine's sixth field without a stored number";
    EXPECT_EQ(queries[2]["GetFrame"], "0");
    EXPECT_EQ(queries[2]["ClientType"], "0");
}

} // namespace
