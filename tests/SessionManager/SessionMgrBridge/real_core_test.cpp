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

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// Counts the posts of the sinks that reach the handlers of the kinds below.
class PostCountingBridge : public SessionMgrBridge {
public:
    using SessionMgrBridge::SessionMgrBridge;
    void OnHQNotify(int nType) override { codes.push_back(nType); }
    void OnTPJYNotify(int nType) override { codes.push_back(nType); }
    void OnTPSerNotify(int nType) override { codes.push_back(nType); }
    std::vector<int> codes;
};

// An engine thread tells a session's failed connect and is held, by a hook of the session, inside the delivery
// before the session tells its sink, while the bridge ends that session the way the client does (a failed login
// ended, a trade logout, a quote session's switch) and deletes the sink. Let go, the thread calls no sink: the
// session let go of it when it was ended.
TEST(BridgeRealCore, ASessionEndedWhileAnEngineThreadDeliversItsEventLeavesNoCallIntoItsDeletedSink)
{
    App();
    UserRoot root;
    root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
    root.WriteHome("syscfg/rudiv.xml", "<RIZaduze><DEDIZ Enable=\"0\"/><Log On=\"0\"/><ClusterGroup>"
                                       "<Cluster ID=\"200\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"1\"/></Cluster>"
                                       "</ClusterGroup></RIZaduze>");
    struct Case {
        const char* name;
        int nType;
        void (SessionMgrBridge::*end)();
    };
    const Case cases[] = {
        {"the account login fails and ends", 6, &SessionMgrBridge::TPSerQuit},
        {"the trade logout", 5, &SessionMgrBridge::TPJYQuit},
        {"the quote session is switched", 0, &SessionMgrBridge::HQQuit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qhtest::g_script.recording = true;
        SessionMgr mgr;
        PostCountingBridge bridge(&mgr);
        ASSERT_TRUE(bridge.Init(QStringLiteral("1.00")));
        kiv::rudiv::IEngine* pEngine = mgr.AppCore()->GetSessionManager()->GetEngine();
        CRIZaduze& engine = *static_cast<kiv::rudiv::Engine*>(pEngine)->GetEngine();
        ASSERT_TRUE(qhtest::RegisterRig(pEngine, !engine.GetClientRTClass("CT_INET")));
        auto* pManager = static_cast<CKIVSSManager*>(mgr.AppCore()->GetSessionManager());
        std::atomic<int64_t> now{1'000'000};
        pManager->SetClock([&now] { return now.load(); });
        ASSERT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(c.nType), c.nType, "200"));

        // The hook goes last, so that it is the first one called.
        std::mutex lock;
        std::condition_variable changed;
        bool bHeld = false, bLetGo = false;
        qhtest::RecordingHook gate{"gate"};
        gate.onRecv = [&] {
            std::unique_lock<std::mutex> hold(lock);
            bHeld = true;
            changed.notify_all();
            changed.wait_for(hold, std::chrono::minutes(1), [&] { return bLetGo; });
        };
        mgr.FindSession(c.nType)->AddSessionEventHook(&gate);

        // The engine's side: each open is refused after the session's connect window, so that its failure is
        // told, on a thread of its own as the engine's dispatch does it, holding the session meanwhile.
        std::thread engineThread([&] {
            std::vector<kiv::rudiv::IJob*> jobs;
            {
                std::lock_guard<std::mutex> hold(qhtest::g_script.lock);
                jobs.swap(qhtest::g_script.executed);
                qhtest::g_script.recording = false; // what the failure sets off stays unanswered
            }
            for (kiv::rudiv::IJob* pJob : jobs) {
                const char* lpszClass = "";
                pJob->Get("ObjClsName", &lpszClass);
                kiv::rudiv::IClient* pEngineClient = nullptr;
                pJob->Get("Client", &pEngineClient);
                kiv::mobile::ISession* pSession = nullptr;
                if (lpszClass && std::string(lpszClass).rfind("CTAJob_Open", 0) == 0)
                    pSession = pManager->FindSession(pEngineClient);
                if (pSession) {
                    pSession->AddRef();
                    now += 31;
                    pJob->Set("ErrType", 1);
                    static_cast<CKIVSession*>(pSession)->JobQueueNotify(pJob);
                    pSession->Release();
                }
                pJob->Release();
            }
        });
        {
            std::unique_lock<std::mutex> hold(lock);
            EXPECT_TRUE(changed.wait_for(hold, std::chrono::minutes(1), [&] { return bHeld; }))
                << "the failure was told";
        }
        (bridge.*c.end)();
        EXPECT_EQ(mgr.FindSession(c.nType), nullptr);
        {
            std::lock_guard<std::mutex> hold(lock);
            bLetGo = true;
            changed.notify_all();
        }
        engineThread.join();
        QCoreApplication::processEvents();
        EXPECT_TRUE(bridge.codes.empty()) << "no post of the ended session";
    }
    QCoreApplication::processEvents();
}

// A login whose every open fails (a server whose key is not among the home's roots): its session tries for its
// window, gives up and tells the caller, who starts the login again a second later as the client does. The new
// session goes on at the pace the login had reached: over two minutes the opens go out at 0, 0, 1, 3, 7, 15 and
// 31 s, then every 30 s, and each session's failure is told once.
TEST(BridgeRealCore, AFailingLoginStartedAgainByItsCallerGoesOnAtOnePace)
{
    App();
    UserRoot root;
    root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
    root.WriteHome("syscfg/rudiv.xml", "<RIZaduze><DEDIZ Enable=\"0\"/><Log On=\"0\"/><ClusterGroup>"
                                       "<Cluster ID=\"200\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"1\"/></Cluster>"
                                       "</ClusterGroup></RIZaduze>");
    qhtest::g_script.recording = true;
    {
        SessionMgr mgr;
        SessionMgrBridge bridge(&mgr);
        ASSERT_TRUE(bridge.Init(QStringLiteral("1.00")));
        kiv::rudiv::IEngine* pEngine = mgr.AppCore()->GetSessionManager()->GetEngine();
        CRIZaduze& engine = *static_cast<kiv::rudiv::Engine*>(pEngine)->GetEngine();
        ASSERT_TRUE(qhtest::RegisterRig(pEngine, !engine.GetClientRTClass("CT_INET")));
        auto* pManager = static_cast<CKIVSSManager*>(mgr.AppCore()->GetSessionManager());
        const int64_t t0 = 1'000'000;
        std::atomic<int64_t> now{t0};
        pManager->SetClock([&now] { return now.load(); });

        std::vector<int64_t> opens, told; // seconds after the first start
        int64_t tStartAgain = -1;
        auto cb = std::make_shared<SessionCallParam>();
        cb->Sel = [&](const QVariantMap& event, const QVariant&) {
            if (!event.contains(QStringLiteral("CON_ERR")))
                return;
            told.push_back(now - t0);
            tStartAgain = now + 1;
        };
        auto start = [&] {
            return bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), QStringLiteral("guest"), cb,
                                     QStringLiteral("200")) == 6;
        };
        // Hands a finished job to the session of its client, as the engine's dispatch does.
        auto complete = [&](kiv::rudiv::IJob* pJob) {
            kiv::rudiv::IClient* pEngineClient = nullptr;
            pJob->Get("Client", &pEngineClient);
            kiv::mobile::ISession* pSession = pManager->FindSession(pEngineClient);
            if (!pSession)
                return;
            pSession->AddRef();
            static_cast<CKIVSession*>(pSession)->JobQueueNotify(pJob);
            pSession->Release();
        };
        ASSERT_TRUE(start());
        std::vector<kiv::rudiv::IJob*> timers;
        for (; now - t0 <= 125; ++now) {
            if (tStartAgain >= 0 && now >= tStartAgain) {
                tStartAgain = -1;
                EXPECT_TRUE(start());
            }
            // The timers out fire every second (a session arms one again that is not due yet); every open is
            // refused.
            std::vector<kiv::rudiv::IJob*> firing;
            firing.swap(timers);
            for (kiv::rudiv::IJob* pTimer : firing) {
                complete(pTimer);
                pTimer->Release();
            }
            for (int nRound = 0; nRound < 100; ++nRound) {
                std::vector<kiv::rudiv::IJob*> jobs;
                {
                    std::lock_guard<std::mutex> hold(qhtest::g_script.lock);
                    jobs.swap(qhtest::g_script.executed);
                }
                if (jobs.empty())
                    break;
                for (kiv::rudiv::IJob* pJob : jobs) {
                    const char* lpszClass = "";
                    pJob->Get("ObjClsName", &lpszClass);
                    const std::string cls = lpszClass ? lpszClass : "";
                    if (cls == "CTAJob_Time") {
                        timers.push_back(pJob);
                        continue;
                    }
                    if (cls.rfind("CTAJob_Open", 0) == 0) {
                        kiv::rudiv::IClient* pEngineClient = nullptr;
                        pJob->Get("Client", &pEngineClient);
                        kiv::mobile::ISession* pSession = pManager->FindSession(pEngineClient);
                        if (pSession && std::string(pSession->GetSessionName()) == "TPSerSession")
                            opens.push_back(now - t0);
                        pJob->Set("ErrType", 1);
                        pJob->Set("ErrInfo", "the server's key is not among the roots");
                        complete(pJob);
                    }
                    pJob->Release();
                }
            }
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(opens, (std::vector<int64_t>{0, 0, 1, 3, 7, 15, 31, 61, 91, 121}));
        EXPECT_EQ(told, (std::vector<int64_t>{31, 121}));
        StopServing();
        for (kiv::rudiv::IJob* pTimer : timers)
            pTimer->Release();
        bridge.TPSerQuit();
    }
    QCoreApplication::processEvents();
}

} // namespace
