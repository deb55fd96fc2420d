// A service's request through the real core, session and engine to the loopback Inet server and back: the engine's
// own Inet client carries it, the service's dispatcher receives the server's answer.
#include "SessionManager/AppCore/CAppCore.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "tests/SessionManager/SessionManager/EngineRig.h"
#include "tests/SessionManager/support/CoreHome.h"
#include "tests/rudiv/applayer/InetFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace qhtest;
using kiv::mobile::IDataService;

namespace {

struct CoreInetTest : inettest::InetFixture {
    void SetUp() override
    {
        loopkit::tagINETSETTINGS settings;
        settings.strOEMName = "KIV"; // the name the sessions present
        StartServer(settings);
        // The core's home is the fixture's, where the server keeps its root.
        const std::string home = m_home.dir();
        for (const char* lpszFolder : {"syscfg", "log", "tmp", "user/user_guest", "caches"})
            std::filesystem::create_directories(home + lpszFolder);
        m_home.write("syscfg.json", R"({"Public":{"UserPath":"user"}})");
        m_home.write("syscfg/rudiv.xml", inettest::EngineConfig(m_pServer->Port()));
        info = std::make_unique<TestAppInfo>(home, home + "caches/");
        RegisterAllRudivClasses();
        ASSERT_EQ(core.Init(info.get()), 0);
        // The sessions' connect is scripted; the requests go over the engine's own Inet client.
        CRIZaduze& engine = *static_cast<kiv::rudiv::Engine*>(core.GetSessionManager()->GetEngine())->GetEngine();
        ASSERT_TRUE(engine.SetJobRTClass("CTAJob_OpenEx", RTCLASS(CTAJob_OpenEx)));
        g_script.recording = true;
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> hold(g_script.lock);
            for (kiv::rudiv::IJob* pJob : g_script.executed)
                pJob->Release();
            g_script.executed.clear();
            g_script.recording = false;
        }
        if (m_pQueue)
            m_pQueue->Release();
        m_pQueue = nullptr;
        if (Client())
            Client()->BindPeer(nullptr, &Client()->m_propertyLock);
        core.Exit();
        // The engine and its client were the core's.
        m_pIClient = nullptr;
        m_pIEngine = nullptr;
        m_pEngine = nullptr;
        Close();
    }
    // Answers the scripted open.
    void ServeOpens()
    {
        std::vector<kiv::rudiv::IJob*> jobs;
        {
            std::lock_guard<std::mutex> hold(g_script.lock);
            jobs.swap(g_script.executed);
        }
        for (kiv::rudiv::IJob* pJob : jobs) {
            pJob->Set("ErrType", 0);
            kiv::rudiv::IClient* pEngineClient = nullptr;
            pJob->Get("Client", &pEngineClient);
            auto* pManager = static_cast<CKIVSSManager*>(core.GetSessionManager());
            if (auto* pSession = static_cast<CKIVSession*>(pManager->FindSession(pEngineClient)))
                pSession->JobQueueNotify(pJob);
            pJob->Release();
        }
    }

    std::unique_ptr<TestAppInfo> info;
    CAppCore core;
    RecordingSink sink;
};

// The client's own instance of a recording service, made by the data model as services are.
IDataService* CreateRecording(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore)
{
    auto* pService = new RecordingService(pClient, pCore);
    pService->HookClient();
    return pService;
}
kiv::mobile::tagReflexClass g_recordingClass = {"CRecording", "TestSvc", 0, 0, &CreateRecording};

TEST_F(CoreInetTest, AServiceRequestTravelsOverTheInetClientAndItsAnswerReachesTheService)
{
    kiv::mobile::IMBClient* pClient = core.CreateMBClient(kiv::mobile::CO_NONE, "S");
    auto* pSession = static_cast<CKIVSession*>(pClient->GetSession());
    ASSERT_TRUE(pSession->Init(&sink, kiv::mobile::CO_NONE, "1"));
    pSession->Connect();
    ServeOpens();
    ASSERT_EQ(pSession->GetState(), CKIVSession::SS_Connected);
    // The engine client of the session reaches the server and secures its link.
    m_pIEngine = core.GetSessionManager()->GetEngine();
    m_pEngine = static_cast<kiv::rudiv::Engine*>(m_pIEngine)->GetEngine();
    m_pIClient = pSession->GetClient();
    m_pQueue = m_pIEngine->CreateJobQueue("calls", nullptr, nullptr, false, true);
    ASSERT_NE(m_pQueue, nullptr);
    Connect();
    Secure();
    pSession->CommitLoginSuccess();
    pClient->SetNeedInfo("acct", "uid", "", 1);

    core.GetDataModel()->RegDataService(&g_recordingClass);
    auto* service = static_cast<RecordingService*>(pClient->GetDataService("TestSvc"));
    ASSERT_NE(service, nullptr);
    kiv::rudiv::IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
    ASSERT_NE(pJob, nullptr);
    const std::string body = "hello over inet";
    pJob->Set("Name", "echo");
    pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
    EXPECT_EQ(service->SendJob(pJob, 77), 0);
    pJob->Release();
    service->WaitFor(1);
    EXPECT_EQ(service->errors, std::vector<std::string>{});
    ASSERT_EQ(service->answers, std::vector<std::string>{"CTAJob_InetTQL#77"});
    EXPECT_EQ(service->bodies[0], body);
    EXPECT_EQ(service->PendingJobs(), 0u);
}

} // namespace
