// Self-stock passes through the real application core and its sessions over the session manager's engine rig: the
// service is made by the core's registry for a logged-in client, its requests go through the session to the
// engine, scripted answers come back through the session's hooks, and the outcome reaches the bridge's queue as
// "Local:SelfStockDS".

#include "SessionManager/Base/LocalText.h"
#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/DataService_FW/CSelfStockDS.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "tests/SessionManager/DataService_FW/SelfStockRig.h"
#include "ix/CIXCommon.h"
#include "rorezavo/textcodec.h"
#include "tests/SessionManager/SessionManager/EngineRig.h"
#include "tests/SessionManager/support/CoreHome.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace qhtest {

// Named calls and file transfers as the self-stock service uses them: their name and transfer target read back.
class CVovCallJob : public CTAJob_InetTQL {
    // The class serves the engine under the name CTAJob_InetTQL, so a call the service creates by
    // that name becomes this type, and Serve can ask it for its "Name".
    DECLARE_RTCLASS(CVovCallJob)
public:
    void _set(const char* lpszKey, va_list args) override
    {
        // Only the "Name" branch takes an argument off args. For any other key the list is handed
        // on unread, because the base class has to find its first argument still in place.
        if (lpszKey && strcmp(lpszKey, "Name") == 0) {
            const char* lpszText = va_arg(args, const char*);
            m_name = lpszText ? lpszText : "";
            return;
        }
        CTAJob_InetTQL::_set(lpszKey, args);
    }
    void _get(const char* lpszKey, va_list args) override
    {
        // The pointer handed out is m_name's own storage, so it holds only until the name is set
        // again or the job is released. Callers that need it longer copy it, as Serve does when it
        // pushes the name into its list.
        if (lpszKey && strcmp(lpszKey, "Name") == 0)
            *va_arg(args, const char**) = m_name.c_str();
        else if (lpszKey && strcmp(lpszKey, "ObjClsName") == 0)
            *va_arg(args, const char**) = "CTAJob_InetTQL"; // the class the services know named calls by
        else
            CTAJob_InetTQL::_get(lpszKey, args);
    }
    std::string m_name;
};
IMPLEMENT_RTCLASS(CVovCallJob, CTAJob_InetTQL)

class CTAJob_TFSUpLoadEx : public CRigJob {
    DECLARE_RTCLASS(CTAJob_TFSUpLoadEx)
public:
    void _set(const char* lpszKey, va_list args) override
    {
        // "TFSParam" carries two strings in a fixed order, the route first and the local path
        // second. Swapping the two va_arg reads would exchange them without any compile error.
        // Null pointers are stored as empty strings.
        if (lpszKey && strcmp(lpszKey, "TFSParam") == 0) {
            const char* lpszRoute = va_arg(args, const char*);
            const char* lpszLocal = va_arg(args, const char*);
            m_route = lpszRoute ? lpszRoute : "";
            m_local = lpszLocal ? lpszLocal : "";
            return;
        }
        CRigJob::_set(lpszKey, args);
    }
    void _get(const char* lpszKey, va_list args) override
    {
        // "TFSRoute" and "TFSLocal" are read-back keys for the test: they return the two halves of
        // "TFSParam" separately, as pointers into the members below.
        if (lpszKey && strcmp(lpszKey, "TFSRoute") == 0)
            *va_arg(args, const char**) = m_route.c_str();
        else if (lpszKey && strcmp(lpszKey, "TFSLocal") == 0)
            *va_arg(args, const char**) = m_local.c_str();
        else
            CRigJob::_get(lpszKey, args);
    }
    std::string m_route;
    std::string m_local;
};
IMPLEMENT_RTCLASS(CTAJob_TFSUpLoadEx, CRigJob)

} // namespace qhtest

namespace {

using namespace qhtest;
using selfstocktest::UnzipBase64;
using selfstocktest::ZipBase64;
using kiv::mobile::IDataService;
using kiv::mobile::IMBClient;
using kiv::rudiv::IJob;

using Rows = std::vector<std::vector<std::pair<std::string, std::string>>>;

// Builds the dataset body a server would send. The column names come from the first row alone and
// later rows add values by position, so every row must list the same fields in the same order.
// With no rows the answer carries only the return code and its text, which is how a refused call
// is scripted.
std::string Answer(const std::string& name, int nReturn, const std::string& errText, const Rows& rows)
{
    // 1024 bytes is only the starting size: IXTODO_AUTOBUFFER lets the dataset move to a bigger
    // buffer of its own. The result is therefore read through GetBuffer and never from this
    // vector.
    std::vector<unsigned char> buffer(1024);
    CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
    bool ok = answer.CreateStructToHostWrite(name.c_str(), buffer.data(), static_cast<unsigned>(buffer.size()),
                                             0x912 | IXPKGOPT_FIELDNAMES, false) &&
              answer.ModifyToDo(IXTODO_AUTOBUFFER, 0) && answer.ModifyPkgOpt(0, IXPKGOPT_FIELDINFOS) &&
              answer.InitBuffer();
    // The emptiness check comes first in the condition, so rows[0] is not touched when there are
    // no rows.
    for (size_t i = 0; !rows.empty() && i < rows[0].size(); ++i)
        ok = ok && answer.AddField(rows[0][i].first.c_str());
    for (const auto& row : rows) {
        for (const auto& field : row)
            ok = ok && answer.AddItemValue(field.second.c_str());
        ok = ok && answer.AddEOL();
    }
    // The return code, error text and row count go in last, once the rows are written. The chained
    // ok keeps the first failure, and one expectation reports it.
    ok = ok && answer.SetReturn(nReturn, errText.c_str(), static_cast<int>(rows.size()));
    EXPECT_TRUE(ok);
    return std::string(reinterpret_cast<const char*>(answer.GetBuffer()), answer.GetUsedBufferLenNoNil());
}

// Reads one column of a request's first line. A body that does not parse, has no line or lacks the
// key gives an empty string, since the buffer starts out zeroed.
std::string Field(const std::string& name, const std::string& body, const char* lpszKey)
{
    std::vector<unsigned char> bytes(body.begin(), body.end());
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    // 65535 is the largest size the unsigned short length parameter can express, so a value has to
    // fit in that.
    std::vector<char> value(65535);
    if (ds.CreateStructToNodeRead(name.c_str(), bytes.data(), static_cast<unsigned>(bytes.size())) && ds.MoveToLine(1))
        ds.GetItemValueFromKey(lpszKey, value.data(), static_cast<unsigned short>(value.size()));
    return value.data();
}

// Answers a version query with one row per item, each at version 1. Later versions differ on
// purpose, 7 from a download and 8 from an upload, so a stored version shows which answer it came
// from.
std::string Versions(const std::string& name, const std::vector<std::string>& items)
{
    Rows rows;
    for (const auto& item : items)
        rows.push_back({{"GroupName", item}, {"Version", "1"}, {"UpdateTime", "2026-01-02 03:04:05"},
                        {"Remark", "{}"}});
    return Answer(name, 0, "", rows);
}

// The content column is named after the call: "SelfStock" for VOV:DownSelfStock and "Personalized"
// for any other name. The content goes in as given, so a caller passing ifZip 1 must zip and
// encode it first.
std::string Download(const std::string& name, const std::string& group, const std::string& content, int ifZip)
{
    return Answer(name, 0, "",
                  {{{"Version", "7"}, {name == "VOV:DownSelfStock" ? "SelfStock" : "Personalized", content},
                    {"DeviceName", "phone"}, {"GroupName", group}, {"Remark", "{}"},
                    {"IFZip", std::to_string(ifZip)}}});
}

std::string Uploaded(const std::string& name, const std::string& group)
{
    return Answer(name, 0, "", {{{"Version", "8"}, {"GroupName", group}}});
}

// What the scripted server does with one request: its answer body, or an engine error.
struct tagReply {
    // The constructor is left implicit so that scripts can return a braced list: {body} for a
    // plain answer, {} for an empty success, {"", 7, "text"} for an engine error.
    tagReply(std::string answer = {}, int nErrType = 0, std::string error = {})
        : body(std::move(answer)), errType(nErrType), errInfo(std::move(error))
    {
    }
    std::string body;
    int errType;
    std::string errInfo;
};
using Script = std::function<tagReply(const std::string& name, const std::string& body, IJob* pJob)>;

class SelfStockCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // g_script is shared by the tests, so each flag is set afresh here instead of relying on
        // what an earlier test left.
        g_script.recording = true;
        g_script.timeOutAnswers = false;
        g_script.refuseOpens = false;
        core = std::make_unique<CAppCore>();
        ASSERT_EQ(core->Init(&info), 0);
        kiv::rudiv::IEngine* pEngine = core->GetSessionManager()->GetEngine();
        ASSERT_TRUE(RegisterRig(pEngine));
        CRIZaduze& engine = *static_cast<kiv::rudiv::Engine*>(pEngine)->GetEngine();
        // Binding the two class names to the test's classes has to happen before any client
        // exists, so that the jobs created for its session already keep the name and transfer
        // target that Serve reads.
        ASSERT_TRUE(engine.SetJobRTClass("CTAJob_InetTQL", RTCLASS(CVovCallJob)));
        ASSERT_TRUE(engine.SetJobRTClass("CTAJob_TFSUpLoadEx", RTCLASS(CTAJob_TFSUpLoadEx)));

        client = core->CreateMBClient(kiv::mobile::CO_NONE, "S");
        ASSERT_NE(client, nullptr);
        client->SetNeedInfo("10086", "u", "b", 0);
        session = static_cast<CKIVSession*>(client->GetSession());
        ASSERT_TRUE(session->Init(&sink, kiv::mobile::CO_NONE, "4"));
        session->Connect();
        // Works off the jobs queued by Connect, each with a plain success. An empty script is
        // enough only because no named call or file transfer is due yet; calling an empty
        // std::function would throw.
        Serve(nullptr);
        session->CommitLoginSuccess();
        // Clears the notices from the login, so that LocalAnswers later shows just those of the
        // pass under test.
        DropEvents();
        // The registry knows the service; the test keeps its own instance for the client, so that it is gone
        // before the core's sessions are.
        IDataService* pGlobal = core->GetDataService(static_cast<IMBClient*>(nullptr), "SelfStockDS");
        ASSERT_NE(pGlobal, nullptr);
        EXPECT_STREQ(pGlobal->GetReflexClass()->lpszClassName, "CSelfStockDS");
        service = std::make_unique<CSelfStockDS>(client, core.get());
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> hold(g_script.lock);
            // Each job in the list holds a reference that its taker must release. Serve does so
            // for the jobs it answers, and this loop does it for jobs left over when a test stops
            // early.
            for (IJob* pJob : g_script.executed)
                pJob->Release();
            g_script.executed.clear();
            g_script.recording = false;
        }
        DropEvents();
        // The service was built on the client and the core, so it goes while both still exist.
        service.reset();
        core->Exit();
        core.reset();
    }

    // Answers what the session executed until nothing is left; the requests' names in order.
    std::vector<std::string> Serve(const Script& script)
    {
        std::vector<std::string> names;
        // The limit of 200 rounds turns an endless chain of requests into a test failure instead
        // of a hang.
        for (int nRound = 0; nRound < 200; nRound++) {
            IJob* pJob = nullptr;
            {
                // The lock covers only taking the job off the list. It must be free again before
                // JobQueueNotify, because the service may answer by issuing its next request,
                // which lands in this same list.
                std::lock_guard<std::mutex> hold(g_script.lock);
                if (g_script.executed.empty())
                    return names;
                pJob = g_script.executed.front();
                g_script.executed.erase(g_script.executed.begin());
            }
            const char* lpszClass = "";
            pJob->Get("ObjClsName", &lpszClass);
            const std::string cls = lpszClass ? lpszClass : "";
            tagReply reply;
            // Only named calls and transfers reach the script. Other jobs keep the default reply,
            // error type 0 with empty text, and so count as successful.
            if (cls == "CTAJob_InetTQL" || cls == "CTAJob_TFSUpLoadEx") {
                const char* lpszName = "";
                if (cls == "CTAJob_InetTQL")
                    pJob->Get("Name", &lpszName);
                const unsigned char* lpBody = nullptr;
                int nBody = 0;
                pJob->Get("Body", &lpBody, &nBody);
                // A transfer has no call name, so it is listed under its class name, and scripts
                // test for it the same way.
                names.push_back(cls == "CTAJob_InetTQL" ? lpszName : cls);
                // The request is copied before the script runs, because the same job then carries
                // the answer and its "Body" is overwritten below. A null body becomes an empty
                // string.
                const std::string request(reinterpret_cast<const char*>(lpBody), lpBody ? size_t(nBody) : 0);
                reply = script(names.back(), request, pJob);
                pJob->Set("Body", reinterpret_cast<const unsigned char*>(reply.body.data()),
                          static_cast<unsigned>(reply.body.size()));
            }
            pJob->Set("ErrType", reply.errType);
            pJob->Set("ErrInfo", reply.errInfo.c_str());
            // Timer jobs are released without telling the session, so no timer ever fires during a
            // test.
            if (cls != "CTAJob_Time")
                session->JobQueueNotify(pJob);
            pJob->Release();
        }
        ADD_FAILURE() << "the session keeps executing jobs";
        return names;
    }
    // The notices the service posted for the bridge: name, code and text.
    std::vector<std::string> LocalAnswers()
    {
        // Reading takes the notices off the queue, so a second call returns only what was posted
        // since. DropEvents relies on this, and a test must keep the result if it needs it twice.
        return selfstocktest::PopLocalAnswers(*static_cast<CKIVSSManager*>(core->GetSessionManager()));
    }
    void DropEvents() { LocalAnswers(); }
    std::string UserFile(const std::string& name) { return std::string(info.GetUserDir()) + name; }
    void Write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(UserFile(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Reads one attribute of an item's record in datacache.json through the core, without going
    // through the service. An attribute that yields no text comes back as an empty string.
    std::string Status(const std::string& item, const char* key)
    {
        char text[128] = {};
        core->GetMoreCfg("datacache.json", kiv::mobile::ILocalCfg::CfgType_Json, core->GetCachePath(), false)
            ->GetItemAttribute(("PriChange/Status/" + GetPriKey(item.c_str())).c_str(), key, text, sizeof text, -1,
                               false);
        return text;
    }

    // The order matters: info is built from home, so home must be declared first, and it is
    // destroyed last.
    CoreHome home;
    TestAppInfo info{home};
    RecordingSink sink;
    std::unique_ptr<CAppCore> core;
    IMBClient* client = nullptr;
    CKIVSession* session = nullptr;
    std::unique_ptr<CSelfStockDS> service;
};

TEST_F(SelfStockCore, ThreeTasksWithOneServerErrorEndInOneGoodAnswer)
{
    // With merging off nothing is sent back after the downloads, so the expected list of calls
    // below ends without a VOV:UpSelfStock.
    service->SetOpt("MergeDown", 0);
    ASSERT_EQ(service->Commit(1, "", 0), 0);
    // The first pass is still waiting for its answers, as nothing has been served yet, so a second
    // one is turned away with -1.
    EXPECT_EQ(service->Commit(2, "", 0), -1);
    int downloads = 0;
    const auto names = Serve([&](const std::string& name, const std::string& body, IJob*) -> tagReply {
        if (name == "VOV:QueryVer") {
            EXPECT_EQ(Field(name, body, "KIVID"), "10086");
            return {Versions(name, {"vov", "g1", "g2"})};
        }
        // The second download is g1's. The engine call itself succeeds and the refusal, -3, sits
        // inside the dataset, so it costs only this item: vov before it and g2 after it go
        // through, and the pass still ends with code 0.
        if (++downloads == 2)
            return {Answer(name, -3, "服务器忙", {})};
        return {Download(name, Field(name, body, "GroupName"), "1600000\r\n", 0)};
    });
    EXPECT_EQ(names, (std::vector<std::string>{"VOV:QueryVer", "VOV:DownSelfStock", "VOV:DownSelfStock",
                                               "VOV:DownSelfStock"}));
    EXPECT_EQ(Read(UserFile("g2.blk")), "1600000\r\n");
    EXPECT_FALSE(std::filesystem::exists(UserFile("g1.blk")));
    EXPECT_EQ(LocalAnswers(), (std::vector<std::string>{GbkText("Local:SelfStockDS 0 数据同步完成")}));
    const auto messages = info.TakeMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), std::make_pair(100, std::string("{\"DataType\":1}")));
}

TEST_F(SelfStockCore, FailedJobEndsThePassWithTheEngineError)
{
    ASSERT_EQ(service->Commit(1, "", 0), 0);
    Serve([&](const std::string& name, const std::string&, IJob*) -> tagReply {
        if (name == "VOV:QueryVer")
            return {Versions(name, {"vov", "kj"})};
        // Here the job itself fails, with error type 7 and no dataset at all. Unlike a refusal
        // inside an answer, this stops the whole pass.
        return {"", 7, "作业已超时"};
    });
    EXPECT_EQ(Status("vov", "SyncFailTimes"), "1");
    // The failure is counted for kj as well as vov, since it ends the pass for every item in it.
    EXPECT_EQ(Status("kj", "SyncFailTimes"), "1");
    EXPECT_EQ(LocalAnswers(), (std::vector<std::string>{"Local:SelfStockDS 7 作业已超时"}));
    // A pass that ended in an error leaves the service free, so the next Commit is accepted.
    EXPECT_EQ(service->Commit(2, "", 0), 0);
}

TEST_F(SelfStockCore, CompressedDownloadIsMergedAndSentBack)
{
    const std::string server = selfstocktest::ShanghaiLines(0, 150);
    const std::string local = selfstocktest::ShanghaiLines(100, 250);
    Write("vov.blk", local);
    ASSERT_EQ(service->Commit(1, "", 0), 0);
    std::string uploaded;
    Serve([&](const std::string& name, const std::string& body, IJob*) -> tagReply {
        if (name == "VOV:QueryVer")
            return {Versions(name, {"vov"})};
        if (name == "VOV:DownSelfStock")
            return {Download(name, "vov", ZipBase64(server), 1)};
        EXPECT_EQ(Field(name, body, "IFZip"), "1");
        uploaded = Field(name, body, "SelfStock");
        return {Uploaded(name, "vov")};
    });
    const std::string merged = local + selfstocktest::ShanghaiLines(0, 100);
    EXPECT_EQ(Read(UserFile("vov.blk")), merged);
    // The upload is compared after unpacking, so the test does not depend on the exact compressed
    // bytes.
    EXPECT_EQ(UnzipBase64(uploaded), merged);
    // The 8 comes from the upload's answer. A 7 would mean the download's version was kept, a 1
    // that of the version query.
    EXPECT_EQ(Status("vov", "serverver"), "8");
    EXPECT_EQ(LocalAnswers(), (std::vector<std::string>{GbkText("Local:SelfStockDS 0 数据同步完成")}));
}

TEST_F(SelfStockCore, LargePersonalizedFileGoesByFileTransfer)
{
    // Random hex digits carry four bits each, so zipping cannot bring them much below half their
    // size and the file stays large when packed.
    const std::string large = selfstocktest::RandomHex(60000);
    Write("PriCS.dat", large);
    // IfSyncPri brings the personalized files into the pass, hence the VOV:QueryPersonalizedVer
    // branch. FroceUp makes items go up instead of down, so the script has no download branch and
    // treats the remaining calls as uploads.
    service->SetOpt("IfSyncPri", 1);
    service->SetOpt("FroceUp", 1);
    ASSERT_EQ(service->Commit(1, "", 0), 0);
    std::string route, localPath, fid;
    const auto names = Serve([&](const std::string& name, const std::string& body, IJob* pJob) -> tagReply {
        if (name == "VOV:QueryVer")
            return {Versions(name, {"vov"})};
        if (name == "VOV:QueryPersonalizedVer")
            return {Versions(name, {"PriGS.dat", "PriCS.dat"})};
        if (name == "CTAJob_TFSUpLoadEx") {
            const char* lpszRoute = "";
            const char* lpszLocal = "";
            pJob->Get("TFSRoute", &lpszRoute);
            pJob->Get("TFSLocal", &lpszLocal);
            route = lpszRoute;
            localPath = lpszLocal;
            return {};
        }
        // Other items are uploaded in the same pass, so the FID is kept for PriCS.dat alone.
        if (name == "VOV:UpPersonalized" && Field(name, body, "GroupName") == "PriCS.dat")
            fid = Field(name, body, "FID");
        return {Uploaded(name, Field(name, body, "GroupName"))};
    });
    EXPECT_NE(std::find(names.begin(), names.end(), "CTAJob_TFSUpLoadEx"), names.end());
    // The route is the folder, a bar, then the client's id, an underscore, the item name and a
    // further ".dat": 10086 and PriCS.dat give 10086_PriCS.dat.dat. The upload call names the same
    // route as its FID, which ties the call to the transferred file.
    EXPECT_EQ(route, "memtrans|10086_PriCS.dat.dat");
    EXPECT_EQ(fid, route);
    // The transferred file is the packed text, not the original. Passing c_str() ends the text at
    // its first zero byte.
    EXPECT_EQ(UnzipBase64(Read(localPath).c_str()), large);
    EXPECT_EQ(LocalAnswers(), (std::vector<std::string>{GbkText("Local:SelfStockDS 0 数据同步完成")}));
}

} // namespace
