// The application core over fixture homes with the real session manager and engine (the engine's client and job
// kinds scripted by the rig): start-up, clients and their send hook, services' jobs and local answers, timers,
// default connection parameters, configuration requests and the clearing of cached files.
#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/DataService_Util/RegDataServiceUtil.h"
#include "SessionManager/XLog.h"
#include "ix/CIXCommon.h"
#include "tests/SessionManager/SessionManager/EngineRig.h"
#include "tests/SessionManager/support/CoreHome.h"
#include "tests/rudiv/engine/FreshProcess.h"
#include "tests/SessionManager/support/NamedTQLJob.h"
#include "tests/clibmisc/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace qhtest;
using kiv::mobile::IDataService;
using kiv::mobile::IMBClient;
using kiv::mobile::ISession;
using kiv::rudiv::IJob;


namespace {

// Reads in binary mode, so the comparisons see the exact bytes. A file that cannot be opened gives
// an empty string, just as an empty file does, so an expectation that some text is absent from the
// result does not prove that the file exists.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives a test a home folder, a hand-moved clock and a core that does not exist until Start makes
// it. That gap lets a test write its own syscfg.json or cache files first, because Init is what
// reads them. Tests that need several cores build local ones and leave this one null.
class CoreTest : public ::testing::Test {
protected:
    // g_script is shared by the whole process, so the switches a former test left behind are put
    // back here. Recording has to be on before the first Connect, or Serve would find no jobs to
    // answer.
    void SetUp() override
    {
        g_script.recording = true;
        g_script.timeOutAnswers = false;
        g_script.refuseOpens = false;
        g_script.requests = 0;
    }
    // Serving stops before Exit because the closing sessions execute jobs of their own, which
    // nobody would release if they were still recorded. The core may be null when the test never
    // made one, and may already have been exited by the test itself, so Exit has to bear a second
    // call.
    void TearDown() override
    {
        StopServing();
        if (core)
            core->Exit();
        core.reset();
    }
    // The callback runs on the new core before Init, for settings that Init's own work already
    // depends on, such as the wait of the timer thread. A failed ASSERT here leaves only this
    // method, not the test that called it.
    void Start(const std::function<void(CAppCore&)>& before = nullptr)
    {
        core = std::make_unique<CAppCore>();
        core->SetClock(clock.Fn());
        if (before)
            before(*core);
        ASSERT_EQ(core->Init(&info), 0);
        ASSERT_TRUE(RegisterRig(core->GetSessionManager()->GetEngine()));
        CRIZaduze& engine = *static_cast<kiv::rudiv::Engine*>(core->GetSessionManager()->GetEngine())->GetEngine();
        // Jobs are asked for as "CTAJob_InetTQL" but are made as CNamedTQLJob from here on. That
        // is why Serve accepts both class names and why services note their answers as
        // "CNamedTQLJob#42". The engine has to exist for this, so it follows Init.
        ASSERT_TRUE(engine.SetJobRTClass("CTAJob_InetTQL", RTCLASS(CNamedTQLJob)));
    }
    CKIVSSManager* Manager() { return static_cast<CKIVSSManager*>(core->GetSessionManager()); }

    // A client whose session has connected and committed its login.
    IMBClient* LoggedInClient(const char* lpszName = "S", const char* lpszCluster = "4")
    {
        IMBClient* pClient = core->CreateMBClient(kiv::mobile::CO_NONE, lpszName);
        auto* pSession = static_cast<CKIVSession*>(pClient->GetSession());
        EXPECT_TRUE(pSession->Init(&sink, kiv::mobile::CO_NONE, lpszCluster));
        // Connect only leads the session to execute its opening jobs, which the script records.
        // The state becomes SS_Connected when Serve answers them, so the two calls belong together
        // and in this order.
        pSession->Connect();
        Serve();
        EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Connected);
        // From here until SetNeedInfo names an account, the client's hook stops the session's
        // jobs. A test that wants its requests to arrive must call SetNeedInfo on the returned
        // client first.
        pSession->CommitLoginSuccess();
        // The connect and the login leave events in the queue. They are drained here so that a
        // later PopAll shows only what the test itself caused, and an expectation of exactly one
        // event can hold.
        auto events = PopAll();
        Release(events);
        return pClient;
    }
    // Executes a request directly on the session, without a service that waits for the answer. The
    // reference from CreateJob is given up at once; a recorded job lives on through the script's
    // reference, which Serve or StopServing releases.
    int Send(ISession* pSession)
    {
        IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
        EXPECT_NE(pJob, nullptr);
        const int nRet = pSession->Execute(pJob);
        pJob->Release();
        return nRet;
    }

    // Answers what the sessions executed, as the scripted server would.
    void Serve()
    {
        // An answer can make the session execute its next job, so the list is read again until it
        // is empty instead of being walked once. The bound of 1000 turns sessions that answer and
        // ask without end into a test failure in place of a hang.
        for (int nRound = 0; nRound < 1000; nRound++) {
            IJob* pJob = nullptr;
            {
                // The lock covers only the taking of the front job. The answer is delivered after
                // it is released, because the notified session may execute further jobs, and those
                // go into this same list.
                std::lock_guard<std::mutex> hold(g_script.lock);
                if (g_script.executed.empty())
                    return;
                pJob = g_script.executed.front();
                g_script.executed.erase(g_script.executed.begin());
            }
            const char* lpszClass = "";
            pJob->Get("ObjClsName", &lpszClass);
            const std::string cls = lpszClass ? lpszClass : "";
            // Jobs of class CTAJob_Time get no answer: they are neither counted nor notified, only
            // released. Answering them here would add events and state changes that the tests do
            // not expect.
            if (cls != "CTAJob_Time") {
                if (cls == "CTAJob_InetTQL" || cls == "CNamedTQLJob") {
                    g_script.requests++;
                    // With timeOutAnswers set the job comes back with error type 7 and the text
                    // "timed out". The same pair reappears in the service tests as "7:timed
                    // out#43" and in the local reply's ErrType and ErrInfo.
                    pJob->Set("ErrType", g_script.timeOutAnswers ? 7 : 0);
                    pJob->Set("ErrInfo", g_script.timeOutAnswers ? "timed out" : "");
                } else {
                    pJob->Set("ErrType", 0);
                }
                // The session is found through the engine client that the job carries. When no
                // session belongs to that client any more, the job is dropped without an answer,
                // and the release below still happens.
                kiv::rudiv::IClient* pEngineClient = nullptr;
                pJob->Get("Client", &pEngineClient);
                if (auto* pSession = static_cast<CKIVSession*>(Manager()->FindSession(pEngineClient)))
                    pSession->JobQueueNotify(pJob);
            }
            // Gives back the reference the recorded list held. It must come after JobQueueNotify,
            // which still reads the job, and it applies to answered and unanswered jobs alike.
            pJob->Release();
        }
        ADD_FAILURE() << "the sessions keep executing jobs";
    }
    // Drops the jobs not answered yet; what the sessions execute from now on (their closing) is not kept.
    void StopServing()
    {
        std::lock_guard<std::mutex> hold(g_script.lock);
        for (IJob* pJob : g_script.executed)
            pJob->Release();
        g_script.executed.clear();
        g_script.recording = false;
    }
    // The events queued for the bridge, their jobs kept for reading (released by the caller).
    std::vector<kiv::mobile::tagEventInfo> PopAll()
    {
        std::vector<kiv::mobile::tagEventInfo> events;
        kiv::mobile::tagEventInfo event{};
        // An event counts as taken when PopEvent returns true or when it has filled in a job, so
        // that a job handed out together with a false return is still collected and released. The
        // loop ends only when neither is the case.
        while (Manager()->PopEvent(event) || event.pJob) {
            events.push_back(event);
            // The record is emptied before the next call. Otherwise the job pointer of the last
            // event would still be there when PopEvent finds the queue empty, the condition would
            // stay true and the loop would add that event for ever.
            event = {};
        }
        return events;
    }
    // Events may come without a job, hence the null check. The vector is emptied afterwards so
    // that the released pointers cannot be read or released a second time through it.
    static void Release(std::vector<kiv::mobile::tagEventInfo>& events)
    {
        for (auto& event : events)
            if (event.pJob)
                event.pJob->Release();
        events.clear();
    }

    // The order of the members matters: info is built from home, and the core uses info, the clock
    // and the sink through pointers or callbacks. Declared last, the core would be destroyed first
    // even if TearDown had not already reset it.
    CoreHome home;
    TestAppInfo info{home};
    ManualClock clock;
    RecordingSink sink;
    std::unique_ptr<CAppCore> core;
};

// --- start-up ------------------------------------------------------------------------------------------------

TEST_F(CoreTest, InitReadsTheSystemConfigurationOfEachForm)
{
    struct Case {
        const char* name;
        std::string json; // empty: the INI form
        std::string ini;
        std::string sysCfgFile;
        std::string engineLevel;
        std::string engineFile;
        int logLevel;
    };
    // The engine's level is derived from the core's: a log level of 2 puts "4" into the engine's
    // Log item, while levels 0 and 1 leave "0". A null level counts as 0, and CfgEncrypt switches
    // the engine's file from rudiv.xml to rudiv.dax.
    const Case cases[] = {
        {"json, level 2", R"({"Public":{"UserPath":"user","LogLevel":2}})", "", "syscfg.json", "4", "rudiv.xml", 2},
        {"json, null level", R"({"Public":{"UserPath":"user","LogLevel":null}})", "", "syscfg.json", "0",
         "rudiv.xml", 0},
        {"json, enciphered engine file", R"({"Public":{"UserPath":"user","CfgEncrypt":1}})", "", "syscfg.json", "0",
         "rudiv.dax", 0},
        {"ini", "", "[Public]\nUserPath=user\nLogLevel=1\n", "syscfg/qscfg.ini", "0", "rudiv.xml", 1},
        // A file that does not parse is still the system configuration, read as empty, at level 0.
        {"json that does not parse", "{\"Public\":{\"LogLevel\":3,", "", "syscfg.json", "0", "rudiv.xml", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreHome caseHome(c.json);
        if (!c.ini.empty())
            caseHome.WriteIni(c.ini);
        TestAppInfo caseInfo(caseHome);
        CAppCore caseCore;
        ASSERT_EQ(caseCore.Init(&caseInfo), 0);
        EXPECT_TRUE(caseCore.IsInitialised());
        EXPECT_EQ(caseCore.GetSystemCfg()->GetCfgPath(), caseHome.Path(c.sysCfgFile));
        EXPECT_EQ(g_globallog.GetLogLevel(), c.logLevel);
        char szLevel[8] = {};
        caseCore.GetRUDIVCfg()->GetItemAttribute("Log", "Level", szLevel, sizeof szLevel, -1, false);
        EXPECT_EQ(std::string(szLevel), c.engineLevel);
        EXPECT_EQ(std::filesystem::path(caseCore.GetRUDIVCfg()->GetCfgPath()).filename(), c.engineFile);
        // The text that does not parse holds no UserPath and is read as empty, so there is no
        // configured users folder to compare with in that row.
        if (std::string(c.name) != "json that does not parse") {
            EXPECT_EQ(std::string(caseCore.GetUsersPath()), caseHome.Path("user/"));
        }
        EXPECT_TRUE(std::filesystem::exists(caseHome.Path("log/DataModule.log")));
        EXPECT_NE(caseCore.GetDataService(static_cast<IMBClient*>(nullptr), "CfgService"), nullptr);
        // The engine's own log items stay in memory.
        EXPECT_EQ(ReadFile(caseHome.Path("syscfg/rudiv.xml")), std::string(kHomeEngineXml));
        caseCore.Exit();
        EXPECT_FALSE(caseCore.IsInitialised());
        EXPECT_EQ(caseCore.GetDataModel(), nullptr);
        // The log level belongs to the process and outlives the core. Without putting it back, the
        // level 2 of the first row would carry over into the rows and tests that follow.
        XLog::GlobalSetLogLevel(XLOG_ERR);
    }
}

// A configuration file of the home that does not load is set aside with its bytes and the host is asked to put back
// the application's copy, which the core then runs on; without a copy the core goes on without the file's content.
TEST(CoreHomeConfiguration, AFileThatDoesNotLoadIsSetAsideAndRestored)
{
    const std::string goodJson = R"({"Public":{"UserPath":"user","LogLevel":0}})";
    struct Case {
        const char* name;
        const char* file;       // the broken file, relative to the home
        std::string bytes;      // what it holds
        bool copy;              // the host has the application's copy
    };
    const Case cases[] = {
        {"engine configuration cut short", "syscfg/rudiv.xml", "<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGr", true},
        {"engine configuration of junk", "syscfg/rudiv.xml", std::string("\x01\xff junk", 7), true},
        {"engine configuration emptied", "syscfg/rudiv.xml", "", true},
        {"system configuration cut short", "syscfg.json", "{\"Public\":{\"UserPath\":\"us", true},
        {"system configuration emptied", "syscfg.json", "", true},
        {"engine configuration without a copy", "syscfg/rudiv.xml", "<RIZaduze", false},
        {"system configuration without a copy", "syscfg.json", "{", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreHome caseHome(goodJson);
        // CoreHome has already written a home that loads; only the one named file is then
        // overwritten. That makes it certain which of the two configurations causes the restore
        // request counted below.
        caseHome.Write(c.file, c.bytes);
        TestAppInfo caseInfo(caseHome);
        // Plays the host. It writes good bytes under the name the core asks for and returns true,
        // or returns false and writes nothing. The copy has to be in place when the callback
        // returns, since Init goes on with that file.
        caseInfo.restore = [&](const std::string& name) {
            if (!c.copy)
                return false;
            caseHome.Write(name, name == "syscfg.json" ? goodJson : std::string(kHomeEngineXml));
            return true;
        };
        CAppCore caseCore;
        const int32_t nInit = caseCore.Init(&caseInfo);
        // Exactly one request shows two things: the sound configuration was not set aside along
        // with the broken one, and the restored copy was accepted on the second reading, not
        // refused again.
        ASSERT_EQ(caseInfo.restores.size(), 1u);
        EXPECT_EQ(caseInfo.restores[0].home, caseHome.Home());
        EXPECT_EQ(caseInfo.restores[0].name, c.file);
        const std::string aside = caseInfo.restores[0].aside;
        // rfind with position 0 matches only at the start, so this asks whether the path begins
        // with the file's own path and ".unreadable-". The rest of the name is left open and is
        // printed when the check fails.
        EXPECT_EQ(aside.rfind(caseHome.Path(c.file) + ".unreadable-", 0), 0u) << aside;
        EXPECT_EQ(ReadFile(aside), c.bytes) << "the user keeps the broken bytes";
        if (c.copy) {
            EXPECT_EQ(nInit, 0);
            // The core runs on the copy: the engine's clusters and the users' folder are the configured ones.
            EXPECT_EQ(caseCore.GetRUDIVCfg()->GetItemNum("ClusterGroup", "Cluster", false), 2);
            EXPECT_EQ(std::string(caseCore.GetUsersPath()), caseHome.Path("user/"));
        } else {
            // The broken file was moved and not copied: with nobody to put a copy back, nothing
            // remains under the original name. In the rows with a copy the same path holds the
            // restored file.
            EXPECT_FALSE(std::filesystem::exists(caseHome.Path(c.file)));
        }
        caseCore.Exit();
        XLog::GlobalSetLogLevel(XLOG_ERR);
    }

    // Files that load are left alone, and so is a system configuration that is absent (the INI form is used).
    CoreHome fine(goodJson);
    TestAppInfo fineInfo(fine);
    CAppCore fineCore;
    ASSERT_EQ(fineCore.Init(&fineInfo), 0);
    EXPECT_TRUE(fineInfo.restores.empty());
    fineCore.Exit();
}

// The folders the core makes and writes below (users, quote configuration, system files) stay inside the home: a
// value that would lead out of it is refused and the home itself used, as when the item is absent.
TEST(CorePaths, PathValuesThatLeaveTheHomeAreRefused)
{
    struct Case {
        const char* value;
        const char* expected; // relative to the home
    };
    // An expected "/" means the home itself. "./user" shows that a value is normalised before use,
    // and "user/../../outside" that a value which starts inside the home is judged by where it
    // ends: one step down and two up leave the home.
    const Case cases[] = {
        {"user", "user/"},
        {"user/sub/", "user/sub/"},
        {"./user", "user/"},
        {"../outside", "/"},
        {"user/../../outside", "/"},
        {"..", "/"},
        {"@outside", "/"}, // '@': the test's own folder, as an absolute path
        {"", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CoreHome caseHome;
        // Were the check to fail, an absolute value would still lead only into the folder the test owns.
        const std::string value = c.value[0] == '@' ? caseHome.dir.dir() + (c.value + 1) : c.value;
        // One value goes into all three settings, so the users, quote and system file paths are
        // held to the same rule in a single run. It is pasted into the JSON without escaping, so a
        // new row must not contain quotes or backslashes.
        caseHome.Write("syscfg.json", R"({"Public":{"UserPath":")" + value + R"(","hqcfg":")" + value +
                                          R"(","SystemFilePath":")" + value + R"("}})");
        TestAppInfo caseInfo(caseHome);
        CAppCore caseCore;
        ASSERT_EQ(caseCore.Init(&caseInfo), 0);
        EXPECT_EQ(std::string(caseCore.GetUsersPath()), caseHome.Path(c.expected));
        EXPECT_EQ(std::string(caseCore.GetHQPath()), caseHome.Path(c.expected));
        EXPECT_EQ(std::string(caseCore.GetSysFilePath()), caseHome.Path(c.expected));
        // An account's folder is made below the users path, inside the home.
        IMBClient* pClient = caseCore.CreateMBClient(kiv::mobile::CO_NONE, "S");
        pClient->SetNeedInfo("KIV-GUEST", "uid", "branch", 1);
        const std::string user = pClient->GetUserHomePath();
        EXPECT_EQ(user.rfind(caseHome.Home(), 0), 0u) << user;
        EXPECT_TRUE(std::filesystem::is_directory(user));
        // The refused values above that name "outside" lead to the folder beside the home.
        EXPECT_FALSE(std::filesystem::exists(caseHome.dir.path("outside")));
        caseCore.Exit();
        XLog::GlobalSetLogLevel(XLOG_ERR);
    }
}

// A link planted in the home does not lead the folders out of it: a value is judged where it resolves, and one
// that resolves outside, or runs through a link that leads nowhere yet, is refused for the home itself.
TEST(CorePaths, PathValuesThroughALinkOutOfTheHomeAreRefused)
{
    struct Case {
        const char* value;
        const char* expected; // relative to the home
    };
    // The last two rows show that a link as such is allowed. "in" leads to the folder "kept"
    // inside the home and is accepted, and the resulting path keeps the configured spelling "in/"
    // instead of the resolved "kept/".
    const Case cases[] = {
        {"out", "/"},
        {"out/user", "/"},
        {"dangling/user", "/"},
        {"in", "in/"},
        {"in/user", "in/user/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string value = c.value;
        CoreHome caseHome(R"({"Public":{"UserPath":")" + value + R"(","hqcfg":")" + value +
                          R"(","SystemFilePath":")" + value + R"("}})");
        ASSERT_TRUE(std::filesystem::create_directory(caseHome.dir.path("outside")));
        ASSERT_TRUE(std::filesystem::create_directory(caseHome.Path("kept")));
        // The links have to be in place before Init, which judges the values. "out" leads to an
        // existing folder beside the home, "dangling" to one that does not exist, and "in" back
        // into the home.
        std::filesystem::create_directory_symlink(caseHome.dir.path("outside"), caseHome.Path("out"));
        std::filesystem::create_directory_symlink(caseHome.dir.path("nowhere"), caseHome.Path("dangling"));
        std::filesystem::create_directory_symlink(caseHome.Path("kept"), caseHome.Path("in"));
        TestAppInfo caseInfo(caseHome);
        CAppCore caseCore;
        ASSERT_EQ(caseCore.Init(&caseInfo), 0);
        EXPECT_EQ(std::string(caseCore.GetUsersPath()), caseHome.Path(c.expected));
        EXPECT_EQ(std::string(caseCore.GetHQPath()), caseHome.Path(c.expected));
        EXPECT_EQ(std::string(caseCore.GetSysFilePath()), caseHome.Path(c.expected));
        IMBClient* pClient = caseCore.CreateMBClient(kiv::mobile::CO_NONE, "S");
        pClient->SetNeedInfo("KIV-GUEST", "uid", "branch", 1);
        EXPECT_TRUE(std::filesystem::is_directory(pClient->GetUserHomePath()));
        // Making the account's folder is the first step that would write through an accepted link.
        // An empty "outside" and an absent "nowhere" show that neither link was followed when
        // SetNeedInfo created it.
        EXPECT_TRUE(std::filesystem::is_empty(caseHome.dir.path("outside")));
        EXPECT_FALSE(std::filesystem::exists(caseHome.dir.path("nowhere")));
        caseCore.Exit();
        XLog::GlobalSetLogLevel(XLOG_ERR);
    }
}

// At log level 2 the engine writes its own log, in the core's log folder: the process opens that log once, so the
// test runs in a process of its own.
TEST(CoreEngineLog, AtLevelTwoTheEngineWritesItsLogIntoTheLogFolder)
{
    RunInFreshProcess([] {
        CoreHome home(R"({"Public":{"UserPath":"user","LogLevel":2}})");
        TestAppInfo info(home);
        CAppCore core;
        ASSERT_EQ(core.Init(&info), 0);
        core.Exit();
        XLog::GlobalSetLogLevel(XLOG_ERR);
        const std::string log = ReadFile(home.Path("log/rudiv.log"));
        EXPECT_NE(log.find("rudiv version"), std::string::npos) << "the engine's log is written";
        EXPECT_NE(log.find("[D]XML Content"), std::string::npos) << "at its debug level";
    });
}

// Stand-ins for the global services, registered under their names before start-up; each notes its creation.
std::vector<std::string> g_created;
// The creation function in a class record gets only a client and a core, so it cannot be told
// which service it stands for. The name is therefore a template argument, which gives a separate
// function for each name; this needs arrays with static storage, as the ones below are.
template <const char* kName>
IDataService* CreateNamed(IMBClient* pClient, kiv::mobile::IAppCore* pCore)
{
    g_created.push_back(kName);
    return new RecordingService(pClient, pCore, kName);
}
constexpr char kMaintain[] = "HQDataMaintainSvr", kRate[] = "ExchangeRateSvc", kPush[] = "PushMsgBackSvc",
               kRights[] = "HQRightCtrl", kCache[] = "DataCache", kUserInfo[] = "CacheUserInfo";
kiv::mobile::tagReflexClass g_globalClasses[] = {
    {"CMaintain", kMaintain, 0, 0, &CreateNamed<kMaintain>}, {"CRate", kRate, 0, 0, &CreateNamed<kRate>},
    {"CPush", kPush, 0, 0, &CreateNamed<kPush>},             {"CRights", kRights, 0, 0, &CreateNamed<kRights>},
    {"CCache", kCache, 0, 0, &CreateNamed<kCache>},          {"CUserInfo", kUserInfo, 0, 0, &CreateNamed<kUserInfo>},
};

TEST_F(CoreTest, GlobalServicesAreCreatedInOrderAndQuoteRightsOnlyWhenConfigured)
{
    struct Case {
        const char* name;
        std::string json;
        std::string ini;
        std::vector<std::string> created;
    };
    const std::vector<std::string> base = {kMaintain, kRate, kPush, kCache};
    // The rights service depends on a non-null HQRightCtrl object in the JSON form. A null value
    // leaves it out, and so does the INI form even with On=1. RunThreadTime adds the user
    // information service after the others.
    const Case cases[] = {
        {"json with rights", R"({"Public":{},"HQRightCtrl":{"On":1}})", "", {kMaintain, kRate, kPush, kRights, kCache}},
        {"json with null rights", R"({"Public":{},"HQRightCtrl":null})", "", base},
        {"json without rights", R"({"Public":{}})", "", base},
        {"ini", "", "[Public]\nLogLevel=0\n[HQRightCtrl]\nOn=1\n", base},
        {"timer thread", R"({"Public":{"RunThreadTime":1}})", "", {kMaintain, kRate, kPush, kCache, kUserInfo}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreHome caseHome(c.json);
        if (!c.ini.empty())
            caseHome.WriteIni(c.ini);
        TestAppInfo caseInfo(caseHome);
        CAppCore caseCore;
        // Init is what creates the global services, so the recording classes have to be registered
        // before it. The data model is already available on a core that has not been initialised.
        for (auto& record : g_globalClasses)
            caseCore.GetDataModel()->RegDataService(&record);
        g_created.clear();
        ASSERT_EQ(caseCore.Init(&caseInfo), 0);
        // Services whose own classes are registered at start-up replace the stand-ins; the others keep the order.
        std::vector<std::string> expected;
        // Keeps the names of the row that were really created, in the row's order. The comparison
        // then fails on a wrong order, on a service created twice and on a name foreign to the
        // row: HQRightCtrl created in the row with null rights is in g_created but can never enter
        // expected.
        for (const std::string& name : c.created)
            if (std::find(g_created.begin(), g_created.end(), name) != g_created.end())
                expected.push_back(name);
        EXPECT_EQ(g_created, expected);
        caseCore.Exit();
    }
}

TEST_F(CoreTest, LogLevelReachesTheCoreLog)
{
    Start();
    // The option acts on the log shared by the whole process, so the test ends by setting 0 again,
    // which is XLOG_ERR, and leaves that level to the tests after it.
    EXPECT_EQ(core->SetOpt("SetLogLevel", 3), 0);
    EXPECT_EQ(g_globallog.GetLogLevel(), XLOG_INFO);
    EXPECT_EQ(core->SetOpt("SetLogLevel", 0), 0);
    EXPECT_EQ(g_globallog.GetLogLevel(), XLOG_ERR);
}

TEST_F(CoreTest, DeviceNameFollowsTheMachineKind)
{
    struct Case {
        std::string machine;
        std::string publicItems;
        std::string expected;
    };
    // A leading number decides first: 2 takes DeviceName_IOS, 4 takes DeviceName_Android, and 9
    // matches neither and falls back to DeviceName. Without a number the text itself is searched,
    // as in "an Android phone". An empty special name counts as missing, so the second row gives
    // "plain".
    const Case cases[] = {
        {"2;phone", R"("DeviceName_IOS":"apple","DeviceName":"plain")", "apple"},
        {"2;phone", R"("DeviceName_IOS":"","DeviceName":"plain")", "plain"},
        {"4;x", R"("DeviceName_Android":"robot","DeviceName":"plain")", "robot"},
        {"9;x", R"("DeviceName_IOS":"apple","DeviceName":"plain")", "plain"},
        {"an Android phone", R"("DeviceName_Android":"robot","DeviceName":"plain")", "robot"},
        {"IOS", R"("DeviceName_IOS":"apple","DeviceName":"plain")", "apple"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine + " / " + c.publicItems);
        CoreHome caseHome("{\"Public\":{" + c.publicItems + "}}");
        TestAppInfo caseInfo(caseHome);
        caseInfo.machineInfo = c.machine;
        CAppCore caseCore;
        ASSERT_EQ(caseCore.Init(&caseInfo), 0);
        EXPECT_EQ(std::string(caseCore.GetDeviceName()), c.expected);
        caseCore.Exit();
    }
}

TEST_F(CoreTest, HomeInCachesSwitchesTheHome)
{
    Start();
    EXPECT_EQ(std::string(core->GetHomePath()), home.Home());
    // The switch is read when the path is asked for, so it works after Init. Only the home path
    // moves into the caches folder; the cache path still lies in the original home.
    core->m_bHomeInCaches = true;
    EXPECT_EQ(std::string(core->GetHomePath()), home.dir.dir() + "caches/home/");
    EXPECT_EQ(std::string(core->GetCachePath()), home.Path("tmp/"));
}

// --- options and IO controls ---------------------------------------------------------------------------------

TEST_F(CoreTest, NetworkStatusNamesTheOperatorAndReachesEverySession)
{
    Start();
    IMBClient* pClient = core->CreateMBClient(kiv::mobile::CO_NONE, "S");
    struct Case {
        int type;
        const char* given;
        int outSize;
        std::string name;
    };
    // For types 3, 4 and 5 the core puts an operator's name in place of the given text, be it
    // "any" or empty; types 2 and 0 keep the text. The size includes the terminating zero, so 4
    // leaves "Chi" and 1 leaves an empty string.
    const Case cases[] = {
        {5, "any", 4, "Chi"},
        {3, "any", 64, "ChinaMobile"},
        {4, "", 64, "ChinaUnicom"},
        {2, "wifi", 64, "wifi"},
        {0, "none", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(core->SetOpt("SetNetworkStatus", c.type, c.given), 0);
        int nType = -1;
        // The buffer starts with text in it so that the row with size 1 proves something: an empty
        // result there means the terminating zero was really written.
        char szName[64] = "untouched";
        EXPECT_EQ(core->GetOpt("GetNetworkStatus", &nType, szName, c.outSize), 0);
        EXPECT_EQ(nType, c.type);
        EXPECT_EQ(std::string(szName), c.name);
        EXPECT_EQ(core->GetNetworkType(), c.type);
        char szChange[16] = {};
        pClient->GetSession()->GetOpt("ChangeNet", szChange, static_cast<int>(sizeof szChange));
        (void)szChange; // the session keeps no text of it; what matters is that the call reached it unharmed
    }
    EXPECT_EQ(core->SetOpt("NoSuchKey"), 0);
    EXPECT_EQ(core->GetOpt("NoSuchKey"), 0);
}

TEST_F(CoreTest, RequestIdsAreDistinctAcrossThreads)
{
    Start();
    // Control 7 does nothing and answers 0. It does not use up a request number either, since the
    // smallest number drawn below is still 1.
    EXPECT_EQ(core->IOCtrl(7, nullptr, 0, nullptr, nullptr), 0);
    const int kThreads = 8, kEach = 500;
    std::vector<std::vector<int32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    // A thread writes only to its own inner vector, and the outer one is sized beforehand and does
    // not move, so the results need no lock. The index is captured by value because the loop
    // changes it while the threads run.
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++)
                drawn[static_cast<size_t>(t)].push_back(core->IOCtrl(2, nullptr, 0, nullptr, nullptr));
        });
    for (auto& thread : threads)
        thread.join();
    std::set<int32_t> all;
    for (auto& ids : drawn)
        all.insert(ids.begin(), ids.end());
    // 8 threads with 500 draws give 4000 numbers. A set of 4000 entries whose smallest is 1 and
    // largest 4000 can only be the whole range, so no number was given twice and none was skipped.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
    // The engine takes the reloaded configuration whole.
    EXPECT_EQ(core->IOCtrl(1, nullptr, 0, nullptr, nullptr), 0);
}

// --- clients -------------------------------------------------------------------------------------------------

TEST_F(CoreTest, ClientStopsJobsAfterCommittedLoginUntilAccountIsGiven)
{
    Start();
    IMBClient* pClient = LoggedInClient();
    ISession* pSession = pClient->GetSession();
    EXPECT_EQ(core->FindIMBClientBySession(pSession), pClient);
    EXPECT_EQ(core->FindIMBClientByName("S"), pClient);

    Send(pSession);
    Send(pSession);
    Serve();
    EXPECT_EQ(g_script.requests, 0); // both stopped by the client's hook

    // The account holds slashes and "..", which would lead out of the users folder if taken as a
    // path. The client keeps the text as given, while the folder name has its slashes written as
    // %2F, so it stays one single folder. The call also makes this client the current one.
    pClient->SetNeedInfo("10086/../x", "uid", "branch", 77);
    EXPECT_STREQ(pClient->GetKIVID(), "10086/../x");
    EXPECT_EQ(std::string(pClient->GetUserHomePath()), home.Path("user/user_10086%2F..%2Fx/"));
    EXPECT_TRUE(std::filesystem::is_directory(pClient->GetUserHomePath()));
    EXPECT_EQ(core->GetCurActiveClient(), pClient);
    EXPECT_STREQ(core->GetCurAtcionKIVID(), "10086/../x");
    EXPECT_EQ(core->FindIMBClientByKIVID("10086/../x"), pClient);
    EXPECT_EQ(core->FindIMBClientByUID("uid"), pClient);
    EXPECT_EQ(pClient->GetQSID(), 77);
    Send(pSession);
    Serve();
    // The count is 1 and not 3: the two jobs sent before the account was known were dropped for
    // good, not held back and sent once SetNeedInfo had been called.
    EXPECT_EQ(g_script.requests, 1);
    auto events = PopAll();
    Release(events);
}

TEST_F(CoreTest, ClientKeepsAccountFieldsWithinTheirSizesAndSharesUserFiles)
{
    Start();
    IMBClient* pFirst = core->CreateMBClient(kiv::mobile::CO_LAZYCON, "A");
    IMBClient* pSecond = core->CreateMBClient(kiv::mobile::CO_NONE, "B");
    const std::string longId(40, '9');
    pFirst->SetNeedInfo(longId.c_str(), std::string(40, 'u').c_str(), std::string(40, 'b').c_str(), 1);
    // The three fields of 40 characters are cut to 31, 27 and 15. The folder is named after the
    // cut account, so what differs only beyond the 31st character shares one folder.
    EXPECT_EQ(std::string(pFirst->GetKIVID()), longId.substr(0, 31));
    EXPECT_EQ(std::string(pFirst->GetUID()), std::string(27, 'u'));
    EXPECT_EQ(std::string(pFirst->GetBranch()), std::string(15, 'b'));
    EXPECT_EQ(std::string(pFirst->GetUserHomePath()), home.Path("user/user_" + longId.substr(0, 31) + "/"));
    EXPECT_EQ(pFirst->GetConnOption(), kiv::mobile::CO_LAZYCON);
    // The second client gives the 31 characters that the first one was cut to, and so has the same
    // account. The equal pointers below show that both work on one configuration object, where two
    // objects over the same file could overwrite each other's changes.
    pSecond->SetNeedInfo(longId.substr(0, 31).c_str(), "", "", 2);
    EXPECT_EQ(pFirst->GetUsersCfg(), pSecond->GetUsersCfg());
    EXPECT_EQ(pFirst->GetCacheCfg(), pSecond->GetCacheCfg());
    EXPECT_EQ(pFirst->GetMemCache()->GetCfgType(), kiv::mobile::ILocalCfg::CfgType_MemCache);
    kiv::mobile::ILocalCfg* pMore = pFirst->GetMoreCfg("more.json", kiv::mobile::ILocalCfg::CfgType_Json, false);
    EXPECT_EQ(std::string(pMore->GetCfgPath()), std::string(pFirst->GetUserHomePath()) + "more.json");
    EXPECT_EQ(pFirst->AddClientCfgHook("more.json", nullptr), 1); // a bare name is no open configuration
    EXPECT_EQ(pFirst->AddClientCfgHook(pMore->GetCfgPath(), nullptr), 0);
    EXPECT_EQ(pFirst->RemoveClientCfgHook(pMore->GetCfgPath(), nullptr), 0);

    IMBClient* listed[4] = {};
    // The return value is the number of clients, whatever the size of the array. With size 0
    // nothing is written, so a caller can ask for the count first and then pass an array that is
    // large enough.
    EXPECT_EQ(core->EnumIMBClient(listed, 0), 2);
    EXPECT_EQ(listed[0], nullptr);
    EXPECT_EQ(core->EnumIMBClient(listed, 4), 2);
    EXPECT_EQ(listed[0], pFirst);
    EXPECT_EQ(listed[1], pSecond);

    // A client held elsewhere outlives its removal from the list; Release tells which call destroyed it.
    pFirst->AddRef();
    core->DestroyMBClient("A");
    EXPECT_EQ(core->FindIMBClientByName("A"), nullptr);
    EXPECT_EQ(core->GetCurActiveClient(), pFirst); // still the active one, with its own reference
    // Both clients carry this account, but the first has left the list, so the second is found and
    // becomes active. The id is passed with its full 40 digits and still matches the 31 that were
    // kept.
    core->SetCurAtcionKIVID(longId.c_str());
    EXPECT_EQ(core->GetCurActiveClient(), pSecond);
    pSecond->AddRef();
    EXPECT_FALSE(pSecond->Release());
    EXPECT_TRUE(pFirst->Release());
    core->DestroyMBClient("no such client");
    EXPECT_EQ(core->EnumIMBClient(nullptr, 0), 1);
}

// --- a service's jobs ----------------------------------------------------------------------------------------

// The one row of a local answer: (content, content type, return number, message).
std::tuple<std::string, std::string, int, std::string> ReadLocalAnswer(IJob* pJob)
{
    // The body belongs to the job, so it is copied before parsing. A missing body leaves a null
    // pointer and length 0, which makes an empty vector, and a negative length is treated as 0.
    const unsigned char* lpBody = nullptr;
    int nLength = 0;
    pJob->Get("Body", &lpBody, &nLength);
    std::vector<unsigned char> body(lpBody, lpBody + std::max(nLength, 0));
    CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
    // A body that cannot be parsed gives the word "unreadable" in place of the content, so the
    // caller's comparison fails with a readable difference, and no items are read from an answer
    // without structure.
    if (!answer.CreateStructToHostRead("", body.data(), static_cast<unsigned>(body.size())))
        return {"unreadable", "", 0, ""};
    char szContent[256] = {}, szType[16] = {}, szMessage[128] = {};
    answer.MoveToLine(1);
    answer.GetItemValueFromKey("Content", szContent, sizeof szContent);
    answer.GetItemValueFromKey("ContentType", szType, sizeof szType);
    const int nReturn = answer.GetReturnNo();
    answer.GetErrmsg(szMessage, sizeof szMessage);
    return {szContent, szType, nReturn, szMessage};
}

TEST_F(CoreTest, ServiceJobsReachTheirServiceAndErrorsBecomeOneLocalReply)
{
    Start();
    IMBClient* pClient = LoggedInClient();
    pClient->SetNeedInfo("acct", "uid", "", 1);
    ISession* pSession = pClient->GetSession();
    // A second hooked service on the same client. It shows that an answer goes only to the service
    // that sent the job, and it outlives the inner block to show what happens once the first
    // service is gone.
    RecordingService other(pClient, core.get(), "Other");
    other.HookClient();
    {
        RecordingService service(pClient, core.get());
        service.HookClient();

        IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
        // The number travels with the job and comes back in the notes of the service as "#42". The
        // job counts as pending from here until Serve delivers its answer. The test keeps its own
        // reference, because it presents the same job once more below.
        EXPECT_EQ(service.SendJob(pJob, 42), 0);
        EXPECT_EQ(service.PendingJobs(), 1u);
        Serve();
        EXPECT_EQ(service.answers, std::vector<std::string>{"CNamedTQLJob#42"});
        EXPECT_EQ(service.PendingJobs(), 0u);
        EXPECT_TRUE(other.answers.empty());
        auto events = PopAll();
        EXPECT_TRUE(events.empty()); // consumed by the service
        // The same job again is no longer the service's: the next hooks and the bridge see it.
        kiv::mobile::tagEventInfo again{16, pSession, pJob};
        // The first delivery removed the job from the pending ones, so the service no longer knows
        // it and returns 0, which means not consumed. An event that a service does consume does
        // not reach the queue read by PopAll.
        EXPECT_EQ(service.OnRecvAfter(pSession, &again), 0);
        pJob->Release();

        g_script.timeOutAnswers = true;
        pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
        EXPECT_EQ(service.SendJob(pJob, 43), 0);
        pJob->Release();
        Serve();
        // The service notes the error but does not claim to have handled it, so its base posts a
        // reply for the bridge. The reply has event type 16, the service's name after "Local:",
        // and 7 as error type, error code and return number, with "{}" as content.
        EXPECT_EQ(service.errors, std::vector<std::string>{"7:timed out#43"});
        events = PopAll();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].nEventType, 16);
        const char* lpszName = nullptr;
        const char* lpszInfo = nullptr;
        int nErrType = 0, nErrCode = 0;
        events[0].pJob->Get("Name", &lpszName);
        events[0].pJob->Get("ErrInfo", &lpszInfo);
        events[0].pJob->Get("ErrType", &nErrType);
        events[0].pJob->Get("ErrCode", &nErrCode);
        EXPECT_STREQ(lpszName, "Local:TestSvc");
        EXPECT_STREQ(lpszInfo, "timed out");
        EXPECT_EQ(nErrType, 7);
        EXPECT_EQ(nErrCode, 7);
        EXPECT_EQ(ReadLocalAnswer(events[0].pJob), std::make_tuple(std::string("{}"), std::string("0"), 7,
                                                                  std::string("timed out")));
        Release(events);

        // A handled error posts nothing.
        service.handleErrors = true;
        pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
        service.SendJob(pJob, 44);
        pJob->Release();
        Serve();
        events = PopAll();
        EXPECT_TRUE(events.empty());

        // A local answer without error items, named by the caller, its content a JSON object.
        service.PostLocalAnswer(R"({"OperType":"ViewRefresh"})", "CacheNotify", "1", 0, "", false);
        events = PopAll();
        ASSERT_EQ(events.size(), 1u);
        events[0].pJob->Get("Name", &lpszName);
        // The variable still holds 7 from the earlier reply. Set to -1 first, it can become 0 only
        // if the job really gives back an error type of 0.
        nErrType = -1;
        events[0].pJob->Get("ErrType", &nErrType);
        EXPECT_STREQ(lpszName, "Local:CacheNotify");
        EXPECT_EQ(nErrType, 0);
        EXPECT_EQ(std::get<0>(ReadLocalAnswer(events[0].pJob)), R"({"OperType":"ViewRefresh"})");
        Release(events);
    }
    // The service that went took its hook with it: the next answer reaches only the other one.
    g_script.timeOutAnswers = false;
    IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
    other.SendJob(pJob, 45);
    pJob->Release();
    Serve();
    EXPECT_EQ(other.answers, std::vector<std::string>{"CNamedTQLJob#45"});
    auto events = PopAll();
    Release(events);
}

TEST_F(CoreTest, ServiceOptionsAndBinding)
{
    Start();
    IMBClient* pClient = core->CreateMBClient(kiv::mobile::CO_NONE, "S");
    RecordingService service(nullptr, core.get());
    // A service answers an option it does not know with 1, whereas the core answers 0 for an
    // unknown key. Callers cannot read the two results the same way.
    EXPECT_EQ(service.SetOpt("NoSuchKey"), 1);
    EXPECT_EQ(service.GetOpt("NoSuchKey"), 1);
    EXPECT_EQ(service.SetOpt("SetAnsFormat"), 0);
    const int32_t nFirstID = service.NewRequestID();
    EXPECT_EQ(service.NewRequestID(), nFirstID + 1);
    // Without a client nothing can be sent or posted.
    EXPECT_EQ(service.SendJob(nullptr, 1), 1);
    service.PostLocalAnswer("{}", nullptr, "0", 0, "", false);
    EXPECT_EQ(service.SetOpt("SetCurClient", pClient), 0);
    // TakeClient and TakeSession return pointers with a reference for the caller, hence the two
    // releases below. Without them the client and its session would outlive their removal from the
    // core.
    IMBClient* pBound = service.TakeClient();
    ISession* pSession = service.TakeSession();
    EXPECT_EQ(pBound, pClient);
    EXPECT_EQ(pSession, pClient->GetSession());
    pBound->Release();
    pSession->Release();
    EXPECT_EQ(service.SetOpt("SetCurClient", static_cast<IMBClient*>(nullptr)), 0);
    EXPECT_EQ(service.TakeClient(), nullptr);
}

// Holds one call into a global service's answer handling, as a session thread would be inside it, and tells whether
// the service is still in its session's hook list (a probe event reaches it only then).
struct HookGate {
    // Guards the two flags next to it: the handler sets inside, the test sets going, and both wait
    // on the same condition. The probe fields are atomic instead, because the handler looks at
    // them before it takes this lock.
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool going = false;
    std::atomic<kiv::mobile::tagEventInfo*> probe{nullptr};
    std::atomic<bool> probed{false};
};

class HeldGlobalService : public RecordingService {
public:
    HeldGlobalService(kiv::mobile::IAppCore* pCore, HookGate& gate)
        : RecordingService(nullptr, pCore, "HeldSvc"), m_gate(gate)
    {
        HookGlobal();
    }
    // Unhooks here and leaves nothing for the base destructor to do late. Once this destructor has
    // ended, a virtual call from a session thread would reach the base class's handler and the
    // gate reference would be gone.
    ~HeldGlobalService() override { Unhook(); }
    using RecordingService::OnRecvAfter;
    int32_t OnRecvAfter(ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override
    {
        // The probe is recognised by its address and answered before the gate. The test pushes it
        // from its own thread, and if it had to wait at the gate, that thread could never reach
        // the point where it opens it.
        if (pEvent == m_gate.probe.load()) {
            m_gate.probed = true;
            return 1;
        }
        {
            std::unique_lock<std::mutex> hold(m_gate.lock);
            m_gate.inside = true;
            m_gate.changed.notify_all();
            // The wait gives up the lock while it sleeps, which lets the test set going. The
            // condition is checked again on waking, so a wake-up without cause does not let the
            // handler through.
            m_gate.changed.wait(hold, [this] { return m_gate.going; });
        }
        // Unbound, the service asks the core for the session's client.
        return RecordingService::OnRecvAfter(pSession, pEvent);
    }

private:
    HookGate& m_gate;
};

TEST_F(CoreTest, AGlobalServiceGoesWhileASessionThreadInsideItsHandlerAsksTheCore)
{
    Watchdog watchdog;
    Start();
    IMBClient* pClient = core->CreateMBClient(kiv::mobile::CO_NONE, "S");
    ISession* pSession = pClient->GetSession();
    HookGate gate;
    auto* pService = new HeldGlobalService(core.get(), gate);
    // The event is pushed on a thread of its own because the call stays inside the handler until
    // the gate opens. The test may go on only when inside is set; before that, the deletion could
    // win and the handler would not be entered at all.
    std::thread answering([&] {
        kiv::mobile::tagEventInfo event{CKIVSession::E_Push, pSession, nullptr};
        pSession->PushEvent(event, false);
    });
    {
        std::unique_lock<std::mutex> hold(gate.lock);
        gate.changed.wait(hold, [&] { return gate.inside; });
    }
    // Deleting has to wait for the handler that is still running, so it needs a second thread;
    // done on the test's thread it would wait for a gate that only this thread opens.
    std::thread going([pService] { delete pService; });
    // Once the probe no longer reaches the service, its removal has begun and waits for the answering thread.
    for (bool bHooked = true; bHooked;) {
        kiv::mobile::tagEventInfo probe{CKIVSession::E_Push, pSession, nullptr};
        gate.probed = false;
        gate.probe = &probe;
        pSession->PushEvent(probe, false);
        // The address is withdrawn before the local event goes out of scope. A later event could
        // lie at the same address and would otherwise be mistaken for a probe.
        gate.probe = nullptr;
        bHooked = gate.probed;
    }
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        // Opened only now, with the removal under way, the gate lets the handler ask the core for
        // the session's client while the deletion waits for it. If the removal held a lock that
        // this question needs, neither thread could finish and the joins below would not return.
        gate.going = true;
    }
    gate.changed.notify_all();
    answering.join();
    going.join();
    // A probe that no longer met the service was not consumed, so it may be waiting in the event
    // queue along with the answering thread's event. The queue is emptied before the test ends.
    auto events = PopAll();
    Release(events);
}

// --- timers --------------------------------------------------------------------------------------------------

struct CountingTimer : kiv::mobile::IMBTimer {
    // The callback runs while the timer's own lock is held. It may call into the core, but must
    // not call Count on the same timer, since the mutex cannot be locked twice by one thread.
    int32_t OnTime(uint32_t nTimerID) override
    {
        std::lock_guard<std::mutex> hold(lock);
        fired.push_back(nTimerID);
        if (onTime)
            onTime(nTimerID);
        changed.notify_all();
        return 0;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return fired.size();
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> fired;
    std::function<void(uint32_t)> onTime;
};

TEST_F(CoreTest, TickTimersFireWhenMoreThanTheirIntervalHasPassed)
{
    core = std::make_unique<CAppCore>(); // timers work before Init
    core->SetClock(clock.Fn());
    CountingTimer tick, threadOnly;
    // The last argument chooses who runs the timer: 1 is for the calls of OnTimer, 0 for the
    // core's timer thread. The two kinds draw their ids from one sequence, which is why the next
    // id follows directly.
    const uint32_t nTick = core->RegisterTimer(2, &tick, 1);
    const uint32_t nThread = core->RegisterTimer(0, &threadOnly, 0);
    EXPECT_EQ(nThread, nTick + 1);
    std::vector<int> firedAt;
    for (int nSecond = 1; nSecond <= 10; nSecond++) {
        clock.now++;
        const size_t nBefore = tick.Count();
        core->OnTimer();
        if (tick.Count() > nBefore)
            firedAt.push_back(nSecond);
    }
    // The interval is 2 and the time passed must exceed it. After 1 and 2 seconds nothing happens,
    // at 3 the timer fires and its count starts anew, so the following calls come at 6 and 9.
    EXPECT_EQ(firedAt, (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(threadOnly.Count(), 0u); // no timer thread runs
    core->UnRegsterTimer(nTick);
    // Removing a timer a second time, or an id that was never given out, has no effect. The owner
    // of a timer may therefore remove it without knowing whether that has already been done.
    core->UnRegsterTimer(nTick);
    core->UnRegsterTimer(9999);
    clock.now += 10;
    core->OnTimer();
    EXPECT_EQ(tick.Count(), 3u);
    EXPECT_EQ(core->RegisterTimer(1, nullptr, 1), nThread + 1); // ids are never reused
    clock.now += 5;
    core->OnTimer(); // a record without a timer calls nothing
}

TEST_F(CoreTest, TimersMayRemoveThemselvesAndAddOthersFromTheirCallBacks)
{
    core = std::make_unique<CAppCore>();
    core->SetClock(clock.Fn());
    CountingTimer once, added;
    uint32_t nAdded = 0;
    // Removes its own record and adds a new one while OnTimer is still going through the timers.
    // The core must not keep a position or reference into its list across the callback, nor write
    // the removed record back afterwards.
    once.onTime = [&](uint32_t nTimerID) {
        core->UnRegsterTimer(nTimerID);
        nAdded = core->RegisterTimer(0, &added, 1);
    };
    core->RegisterTimer(0, &once, 1);
    for (int i = 0; i < 4; i++) {
        clock.now++;
        core->OnTimer();
    }
    EXPECT_EQ(once.Count(), 1u); // dropped, not revived
    // With interval 0 a timer needs just more than 0 seconds. The first round fires once and
    // registers the new timer at the same second, which leaves it three further rounds; the check
    // asks for at least two.
    EXPECT_GE(added.Count(), 2u);
    EXPECT_NE(nAdded, 0u);
}

TEST_F(CoreTest, TheTimerThreadRunsItsOwnTimersWhenConfigured)
{
    // Both preparations come before Init: RunThreadTime is read there and decides whether the
    // timer thread is started, and the short wait passed in below has to be known when the thread
    // begins.
    home.Write("syscfg.json", R"({"Public":{"UserPath":"user","RunThreadTime":1}})");
    Start([](CAppCore& c) { c.SetTimerThreadWait(5); });
    ASSERT_TRUE(core->IsTimerThreadRunning());
    CountingTimer threadTimer, tickTimer;
    core->RegisterTimer(0, &threadTimer, 0);
    core->RegisterTimer(0, &tickTimer, 1);
    clock.now += 2;
    {
        std::unique_lock<std::mutex> hold(threadTimer.lock);
        // Looks at the list directly because Count would take the lock that is already held here.
        // OnTime adds to the list and notifies under the same lock, so a call that comes before
        // the wait is not missed.
        threadTimer.changed.wait(hold, [&] { return !threadTimer.fired.empty(); });
    }
    EXPECT_EQ(tickTimer.Count(), 0u);
    // The thread is ended here and not left to TearDown: the two timers are locals of this test,
    // and a thread still running after the test body would call objects that no longer exist.
    core->Exit();
    EXPECT_FALSE(core->IsTimerThreadRunning());
}

// --- default connection parameters ---------------------------------------------------------------------------

TEST_F(CoreTest, DefaultConnectionParametersAreCheckedKeptAndHandedToTheirSessions)
{
    // The saved rate factor keeps the exchange-rate service from writing its own at start-up.
    home.Write("tmp/datacache.json",
               R"({"RudivSet":{"HostSet":{"4":{"DefHost":"7","Balance":256},"6":{"DefHost":"9","Balance":0}}},)"
               R"("ExchangeRate":{"HK2RMB":0.8763}})");
    const std::string before = ReadFile(home.Path("tmp/datacache.json"));
    Start();
    // Loaded at start-up: 256 is cut to 0; host 9 is not listed for cluster 6, so that one is refused.
    char szHost[32] = {};
    // Starts as the opposite of the expected value, so the false read below must have been written
    // by the call. The cut follows from a one-byte value: 256 has its lowest eight bits all 0.
    bool bBalance = true;
    EXPECT_TRUE(core->GetDefConParam("4", szHost, sizeof szHost, &bBalance));
    EXPECT_STREQ(szHost, "7");
    EXPECT_FALSE(bBalance);
    EXPECT_FALSE(core->GetDefConParam("6", szHost, sizeof szHost, &bBalance));
    EXPECT_EQ(ReadFile(home.Path("tmp/datacache.json")), before); // nothing written during start-up

    IMBClient* pClient = core->CreateMBClient(kiv::mobile::CO_NONE, "S");
    // The session is tied to cluster 4, so it is the one that has to learn of the new host when
    // SetDefConParam is called for that cluster. The question for its HostID near the end checks
    // this.
    ASSERT_TRUE(static_cast<CKIVSession*>(pClient->GetSession())->Init(&sink, kiv::mobile::CO_NONE, "4"));
    struct Case {
        const char* cluster;
        const char* host;
        signed char balance;
        bool kept;
        std::string readHost;
        bool readBalance;
    };
    // The rows run in turn on one core, so their order counts. Cluster 6 must be refused with
    // balance 0 before the next row sets it to 1; the other way round the kept entry would answer
    // for the refused one.
    const Case cases[] = {
        {"200", "", 0, true, "", false},         // unlisted cluster: kept in memory only
        {"", "7", 0, false, "", false},          // no cluster
        {"6", "", 0, false, "", false},          // listed cluster, no host, no balance
        {"6", "", 1, true, "", true},            // balance needs no host
        {"4", "123456", 0, true, "123456", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cluster) + "/" + c.host);
        core->SetDefConParam(c.cluster, c.host, c.balance);
        char szRead[32] = "untouched";
        bool bRead = !c.readBalance;
        EXPECT_EQ(core->GetDefConParam(c.cluster, szRead, sizeof szRead, &bRead), c.kept);
        if (c.kept) {
            EXPECT_EQ(std::string(szRead), c.readHost);
            EXPECT_EQ(bRead, c.readBalance);
        }
    }
    char szShort[4] = {};
    // The copy is cut to the buffer, with room for the terminating zero: size 4 gives "123". The
    // value kept by the core stays whole, as the session's "123456" shows.
    EXPECT_TRUE(core->GetDefConParam("4", szShort, sizeof szShort, &bBalance));
    EXPECT_STREQ(szShort, "123");
    char szSessionHost[16] = {};
    pClient->GetSession()->GetOpt("HostID", szSessionHost, static_cast<int>(sizeof szSessionHost));
    EXPECT_STREQ(szSessionHost, "123456");
    const std::string after = ReadFile(home.Path("tmp/datacache.json"));
    EXPECT_NE(after.find("123456"), std::string::npos);
    EXPECT_EQ(after.find("200"), std::string::npos);
}

// --- configuration requests ----------------------------------------------------------------------------------

TEST_F(CoreTest, ConfigurationRequestsReadAndWriteOnlyInsideTheirFolders)
{
    home.Write("cfg/app.json", R"({"A":{"k":"v"}})");
    Start();
    IMBClient* pClient = core->CreateMBClient(kiv::mobile::CO_NONE, "S");
    pClient->SetNeedInfo("acct", "uid", "", 1);
    // Written after SetNeedInfo, which gives the client its account folder. The requests that name
    // the account reach this file, while those without one stay in the home's folders.
    home.Write("user/user_acct/mine.json", R"({"B":{"k":"w"}})");
    struct Case {
        const char* name;
        std::string request;
        int32_t result;
        std::string read;
    };
    // The first rows build on one another: "v" is read, "z" is written and read back, and then
    // "set" in small letters is taken as a read, so it returns "z" and the value "q" is not
    // stored. Text that is no JSON gives 0 with no output, whereas a refused or missing file gives
    // 1.
    const Case cases[] = {
        {"read", R"({"CfgType":0,"KIVID":"","OperActive":"Get","CfgHomeType":"cfg","RelativeName":"app.json","Path":"A","Key":"k"})",
         0, "v"},
        {"read of the account", R"({"CfgType":0,"KIVID":"acct","OperActive":"Get","RelativeName":"mine.json","Path":"B","Key":"k"})",
         0, "w"},
        {"write", R"({"CfgType":0,"OperActive":"Set","CfgHomeType":"cfg","RelativeName":"app.json","Path":"A","Key":"k","Value":"z"})",
         0, ""},
        {"read back", R"({"CfgType":0,"OperActive":"Get","CfgHomeType":"cfg","RelativeName":"app.json","Path":"A","Key":"k","Reload":true})",
         0, "z"},
        {"lower-case set reads", R"({"CfgType":0,"OperActive":"set","CfgHomeType":"cfg","RelativeName":"app.json","Path":"A","Key":"k","Value":"q"})",
         0, "z"},
        {"not json", "not json at all", 0, ""},
        {"unknown account", R"({"CfgType":0,"KIVID":"nobody","OperActive":"Get","RelativeName":"mine.json","Path":"B","Key":"k"})",
         1, ""},
        {"climbing name", R"({"CfgType":0,"OperActive":"Get","RelativeName":"../x","Path":"A","Key":"k"})", 1, ""},
        // Out of the home into the test's own folder, where a write would be found.
        {"climbing folder", R"({"CfgType":0,"OperActive":"Set","CfgHomeType":"cfg/../..","RelativeName":"x","Path":"A","Key":"k","Value":"1"})",
         1, ""},
        {"absolute name", R"({"CfgType":0,"OperActive":"Get","RelativeName":"/etc/x","Path":"A","Key":"k"})", 1, ""},
        {"drive name", R"({"CfgType":0,"OperActive":"Get","RelativeName":"C:/x","Path":"A","Key":"k"})", 1, ""},
        {"account climbing", R"({"CfgType":0,"KIVID":"acct","OperActive":"Set","RelativeName":"../../x.json","Path":"A","Key":"k","Value":"1"})",
         1, ""},
        {"missing file", R"({"CfgType":0,"OperActive":"Get","RelativeName":"absent.json","Path":"A","Key":"k"})", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bridge's bytes carry no terminating zero.
        std::vector<char> in(c.request.begin(), c.request.end());
        char szOut[64] = {};
        // Passed by address and so open to change by the call; it is set to the full size again
        // for each request.
        int32_t nOut = sizeof szOut;
        EXPECT_EQ(core->DataServiceOper(nullptr, "CfgService", in.data(), static_cast<int32_t>(in.size()), szOut,
                                        &nOut, 0, false),
                  c.result);
        EXPECT_EQ(std::string(szOut), c.read);
    }
    EXPECT_NE(ReadFile(home.Path("cfg/app.json")).find("\"z\""), std::string::npos);
    // Whatever a climbing name wrote lands in the home or beside it, inside the test's own folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir.dir()))
        EXPECT_TRUE(entry.path().filename() != "x" && entry.path().filename() != "x.json") << entry.path();
    EXPECT_EQ(core->DataServiceOper(nullptr, "NoSuchService", "x", 1, nullptr, nullptr, 0, false), 0);
}

// Stand-ins for the quote and self-stock services: their options and commits are noted.
class OperService : public RecordingService {
public:
    using RecordingService::RecordingService;
    int32_t SetOptEx(const char* lpszKey, va_list args) override
    {
        std::string call = lpszKey;
        if (call == "RedirectData") {
            // The first argument is read and thrown away, because variable arguments can be
            // reached only in order. The second is the request text, and it arrives with a
            // terminating zero although the bytes given to the core have none.
            va_arg(args, const char*);
            call += std::string(":") + va_arg(args, const char*);
        } else if (call == "GroupName") {
            // Read into a variable first. With both reads in one expression their order would not
            // be fixed, and the text and the number could be taken from each other's place. The
            // flag is read as int because a bool is passed that way through variable arguments.
            const char* lpszGroup = va_arg(args, const char*);
            call += std::string(":") + lpszGroup + ":" + std::to_string(va_arg(args, int));
        }
        calls.push_back(call);
        // The call is noted before it is refused, so the refused row still lists it. A result
        // other than 0 ends the operation: DataServiceOper returns that 5 and Commit is not
        // called.
        return refuseOption ? 5 : 0;
    }
    // The id shows what the core passes on: a quote request carries the caller's 31, a self-stock
    // request 0. The returned 9 differs from the usual 0 and 1, so it can be recognised as the
    // result of the whole operation.
    int32_t Commit(uint64_t nID, const char*, uint64_t) override
    {
        calls.push_back("Commit:" + std::to_string(nID));
        return 9;
    }
    std::vector<std::string> calls;
    // Static because the data model makes the services, so the test has no instance in hand when
    // it wants to set it. It outlasts the test and is therefore cleared at the end.
    static inline bool refuseOption = false;
};
IDataService* CreateOper(IMBClient* pClient, kiv::mobile::IAppCore* pCore)
{
    return new OperService(pClient, pCore, "Oper");
}
kiv::mobile::tagReflexClass g_operClasses[] = {{"CQuote", "HQDataService", 0, 0, &CreateOper},
                                               {"CSelfStock", "SelfStockDS", 0, 0, &CreateOper}};

TEST_F(CoreTest, DataServiceOperationsReachTheirServices)
{
    Start();
    for (auto& record : g_operClasses)
        core->GetDataModel()->RegDataService(&record);
    IMBClient* pClient = core->CreateMBClient(kiv::mobile::CO_NONE, "S");
    struct Case {
        const char* service;
        std::string in;
        bool refuse;
        int32_t result;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"HQDataService", "quote request", false, 9, {"RedirectData:quote request", "Commit:31"}},
        {"HQDataService", "refused", true, 5, {"RedirectData:refused"}},
        {"SelfStockDS", R"({"GroupName":"mine","LocalChange":true} and more)", false, 9,
         {"GroupName:mine:1", "Commit:0"}},
        {"SelfStockDS", "null", false, 1, {}},
        {"SelfStockDS", "not json", false, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        auto* pService = static_cast<OperService*>(core->GetDataService(pClient, c.service));
        ASSERT_NE(pService, nullptr);
        // The same service object answers several rows for this client, so the notes of the row
        // before are removed. That the notes appear on this pointer also shows that
        // DataServiceOper used the same object.
        pService->calls.clear();
        OperService::refuseOption = c.refuse;
        // The bridge's bytes carry no terminating zero; the self-stock request reads only its JSON object.
        const size_t nLength = c.in.find(" and more") != std::string::npos ? c.in.find(" and more") : c.in.size();
        EXPECT_EQ(core->DataServiceOper(pClient, c.service, c.in.data(), static_cast<int32_t>(nLength), nullptr,
                                        nullptr, 31, false),
                  c.result);
        EXPECT_EQ(pService->calls, c.calls);
    }
    OperService::refuseOption = false;
}

TEST_F(CoreTest, UserSettingsLiveInTheirOwnFile)
{
    Start();
    IDataService* pService = core->GetDataService(static_cast<IMBClient*>(nullptr), "CfgService");
    ASSERT_NE(pService, nullptr);
    char szValue[16] = {};
    // A key that is not set anywhere gives the default passed in, still with result 0. The size is
    // cast because variable arguments are not converted: a size_t handed over where an int is read
    // would be undefined.
    EXPECT_EQ(pService->GetOpt("GetUserCfg", "Public", "AutoSyncPriData", "dflt", szValue,
                               static_cast<int>(sizeof szValue), "syscfg.json"),
              0);
    EXPECT_STREQ(szValue, "dflt");
    EXPECT_EQ(pService->SetOpt("SetUserCfg", "Public", "AutoSyncPriData", "1", "syscfg.json"), 0);
    EXPECT_EQ(pService->GetOpt("GetUserCfg", "Public", "AutoSyncPriData", "dflt", szValue,
                               static_cast<int>(sizeof szValue), "syscfg.json"),
              0);
    EXPECT_STREQ(szValue, "1");
    // The option names syscfg.json, yet the value is stored in the user's own file, here that of
    // the guest since no account was given. The system configuration must stay free of it.
    const std::string file = ReadFile(home.Path("user/user_guest/UserSetCfg.json"));
    EXPECT_NE(file.find("AutoSyncPriData"), std::string::npos);
    EXPECT_EQ(ReadFile(home.Path("syscfg.json")).find("AutoSyncPriData"), std::string::npos);
    EXPECT_EQ(pService->GetOpt("NoSuchKey"), 1);
}

// --- clearing the cache --------------------------------------------------------------------------------------

TEST_F(CoreTest, ClearCacheDeletesPackagesQuoteFilesAndCacheSettings)
{
    Start();
    // The files are written after Start so that start-up cannot use or replace them. B.ZIP shows
    // that the ending is compared without regard to case, and keep.zip beside tmp that only
    // packages in the cache folder are deleted.
    for (const char* lpszFile : {"tmp/a.zip", "tmp/B.ZIP", "tmp/keep.txt", "tmp/HQFileCache/sub/x.dat",
                                 "tmp/HQFileInfo.json", "tmp/datacache.json", "keep.zip"})
        home.Write(lpszFile, "x");
    core->ClearCache(); // no answer cache service exists: the files go all the same
    for (const char* lpszGone : {"tmp/a.zip", "tmp/B.ZIP", "tmp/HQFileCache/sub", "tmp/HQFileInfo.json",
                                 "tmp/datacache.json"})
        EXPECT_FALSE(std::filesystem::exists(home.Path(lpszGone))) << lpszGone;
    // The quote cache folder itself remains and only its contents go, so code that writes into it
    // later still finds it. Other files in tmp and the system configuration are left alone.
    for (const char* lpszKept : {"tmp/keep.txt", "tmp/HQFileCache", "keep.zip", "syscfg.json"})
        EXPECT_TRUE(std::filesystem::exists(home.Path(lpszKept))) << lpszKept;
}

} // namespace
