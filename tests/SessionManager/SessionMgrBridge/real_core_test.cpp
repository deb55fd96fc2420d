// The bridge over the real session core in a temporary home: one tick however often Init runs, and a session whose
// open is answered reports through its sink to the handler on the main thread, which finds the connect event in
// the session's queue.
#include "BridgeRig.h"

#include "tests/SessionManager/SessionManager/EngineRig.h"
#include "tests/SessionManager/support/InetHome.h"
#include "util/KivUtil.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <QThread>

using namespace bridgetest;

namespace {

class EventBridge : public SessionMgrBridge {
public:
    using SessionMgrBridge::SessionMgrBridge;
    void OnTPSerNotify(int nType) override
    {
        codes.push_back(nType);
        onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
        kiv::mobile::tagEventInfo event{};
        while (Mgr().PopEvent(nType, event)) {
            events.push_back(event.nEventType);
            if (event.pJob)
                event.pJob->Release();
        }
    }
    std::vector<int> codes;
    std::vector<int> events;
    bool onMain = true;
};

// Answers the opens that the sessions executed, as a server that accepts them.
void ServeOpens(SessionMgr& mgr)
{
    std::vector<kiv::rudiv::IJob*> jobs;
    {
        std::lock_guard<std::mutex> hold(qhtest::g_script.lock);
        jobs.swap(qhtest::g_script.executed);
    }
    auto* pManager = static_cast<CKIVSSManager*>(mgr.AppCore()->GetSessionManager());
    for (kiv::rudiv::IJob* pJob : jobs) {
        pJob->Set("ErrType", 0);
        kiv::rudiv::IClient* pEngineClient = nullptr;
        pJob->Get("Client", &pEngineClient);
        if (auto* pSession = static_cast<CKIVSession*>(pManager->FindSession(pEngineClient)))
            pSession->JobQueueNotify(pJob);
        pJob->Release();
    }
}

void StopServing()
{
    std::lock_guard<std::mutex> hold(qhtest::g_script.lock);
    for (kiv::rudiv::IJob* pJob : qhtest::g_script.executed)
        pJob->Release();
    qhtest::g_script.executed.clear();
    qhtest::g_script.recording = false;
}

TEST(BridgeRealCore, InitStartsOneTickAndAConnectedSessionReportsThroughItsSink)
{
    App();
    UserRoot root;
    root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
    root.WriteHome("syscfg/rudiv.xml", "<RIZaduze><DEDIZ Enable=\"0\"/><Log On=\"0\"/><ClusterGroup>"
                                       "<Cluster ID=\"200\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"1\"/></Cluster>"
                                       "</ClusterGroup></RIZaduze>");
    qhtest::g_script.recording = true;
    qhtest::g_script.refuseOpens = false;
    {
        SessionMgr mgr;
        EventBridge bridge(&mgr);
        EXPECT_FALSE(bridge.TickRunning());
        ASSERT_TRUE(bridge.Init(QStringLiteral("1.00")));
        ASSERT_TRUE(bridge.Init(QStringLiteral("1.00")));
        EXPECT_TRUE(bridge.TickRunning());
        EXPECT_EQ(bridge.findChildren<QTimer*>().size(), 1);
        EXPECT_EQ(mgr.Version(), "1.00");

        // The opens are scripted; the engine client stays the one the engine has for the kind, if any.
        kiv::rudiv::IEngine* pEngine = mgr.AppCore()->GetSessionManager()->GetEngine();
        CRIZaduze& engine = *static_cast<kiv::rudiv::Engine*>(pEngine)->GetEngine();
        ASSERT_TRUE(qhtest::RegisterRig(pEngine, !engine.GetClientRTClass("CT_INET")));
        ASSERT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(6), 6, "200"));
        EXPECT_TRUE(RunUntil([&] {
            ServeOpens(mgr);
            return !bridge.events.empty();
        }));
        ASSERT_FALSE(bridge.codes.empty());
        for (int nCode : bridge.codes)
            EXPECT_EQ(nCode, 6);
        EXPECT_TRUE(bridge.onMain);
        ASSERT_FALSE(bridge.events.empty());
        EXPECT_EQ(bridge.events.front(), 18);
        StopServing();
        EXPECT_TRUE(mgr.DestroySession(6));
        EXPECT_EQ(mgr.AppCore()->FindIMBClientByName("TPSerSession"), nullptr);
    }
    QCoreApplication::processEvents(); // posts of the ended session find no bridge
}

TEST(BridgeRealCore, ClearingTheCachesReachesTheSessionCore)
{
    App();
    UserRoot root;
    root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
    {
        SessionMgr mgr;
        SessionMgrBridge bridge(&mgr);
        ASSERT_TRUE(bridge.Init(QStringLiteral("1.00")));
        kiv::mobile::IDataService* pCache =
            mgr.AppCore()->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), "DataCache");
        ASSERT_NE(pCache, nullptr);
        auto cached = [&] {
            char szData[32] = {};
            pCache->GetOpt("GetKeyDataCache", "page", "t", szData, static_cast<int>(sizeof szData));
            return std::string(szData);
        };
        pCache->SetOpt("SetKeyDataCache", "page", "t", "kept");
        ASSERT_EQ(cached(), "kept");
        root.WriteHome("tmp/page.txt", "x");
        KivUtil::deleteCache();
        EXPECT_EQ(cached(), "") << "the core's answer cache is emptied";
        EXPECT_FALSE(std::filesystem::exists(root.Home() + "/tmp/page.txt"));
    }
    KivUtil::SetCacheClearer(KivUtil::CacheClearer::SessionCore, nullptr);
}

// Type 6 opens over real sockets: the engine's Inet client connects, touches and shakes keys with the loopback
// server named as cluster "200"; the sink's post reaches the handler on the main thread with the connect event.
TEST(BridgeRealCore, TypeSixOnClusterTwoHundredConnectsToTheLoopbackServer)
{
    App();
    UserRoot root;
    root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
    std::filesystem::create_directories(root.Home() + "/Certificate");
    loopkit::CInetServer server(root.Home() + "/Certificate/", qhtest::SessionInetSettings());
    ASSERT_TRUE(server.Ready() && server.Start());
    root.WriteHome("syscfg/rudiv.xml", qhtest::InetEngineXml({server.Port()}, "200"));
    qhtest::g_script.recording = false;
    {
        SessionMgr mgr;
        EventBridge bridge(&mgr);
        ASSERT_TRUE(bridge.Init(QStringLiteral("1.00")));
        ASSERT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(6), 6, "200"));
        // Real sockets answer on engine threads: the main thread sleeps between turns, for at most a minute so
        // that a broken link fails rather than hangs.
        const auto deadline = std::chrono::steady_clock::now() + support::kPatience;
        while (bridge.events.empty() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        ASSERT_FALSE(bridge.codes.empty());
        for (int nCode : bridge.codes)
            EXPECT_EQ(nCode, 6);
        EXPECT_TRUE(bridge.onMain);
        ASSERT_FALSE(bridge.events.empty());
        EXPECT_EQ(bridge.events.front(), 18);
        EXPECT_EQ(server.Requests(9901).size(), 1u) << "the open touched the loopback server once";
        EXPECT_TRUE(mgr.DestroySession(6));
    }
    QCoreApplication::processEvents();
}

} // namespace
