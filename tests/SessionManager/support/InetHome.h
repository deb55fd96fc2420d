#pragma once
// A core test home whose engine reaches the loopback Inet server: the server runs on 127.0.0.1 (ephemeral port)
// with its root key in the home's "Certificate/", and "syscfg/rudiv.xml" names it as the one host of cluster "4".
// InetSessionRig adds a session manager over that home (a TestAppCore serving its folders) and brings sessions up
// through the engine's own Inet client: open, touch and key handshake over real sockets, then the login commit.
//
// Services over the real application core use InetHome alone (TestAppInfo over its `home`): CAppCore reads the
// same files; call RegisterAllRudivClasses() before the core starts, so that its engine has the Inet client.

#include "SessionManager/SessionManager/CKIVSSManager.h"
#include "SessionManager/SessionManager/CKIVSession.h"
#include "peers/transport/CutRelay.h"
#include "peers/transport/InetServer.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "tests/SessionManager/support/CoreHome.h"
#include "tests/SessionManager/support/TestAppCore.h"
#include "support/Patience.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qhtest {

// The server's settings as the sessions' identities need them: the sessions present "KIV", and connections start
// under the model's Blowfish key.
inline loopkit::tagINETSETTINGS SessionInetSettings()
{
    loopkit::tagINETSETTINGS settings;
    settings.strOEMName = "KIV";
    settings.strFixedBlowfishKey = GetTcModelSettings().strBlowfishKey;
    return settings;
}

// An engine configuration whose cluster holds one host per port, ids 1, 2, …, all on 127.0.0.1; the root keys
// are read from "Certificate/" of the engine's home.
inline std::string InetEngineXml(const std::vector<uint16_t>& ports, const std::string& cluster = "4")
{
    std::string xml = "<RIZaduze><DEDIZ Enable=\"0\"/><Log On=\"0\"/><CertRoot><Root Path=\"Certificate\"/></CertRoot>"
                      "<ClusterGroup><Cluster ID=\"" + cluster + "\">";
    for (size_t i = 0; i < ports.size(); i++)
        xml += "<Host ID=\"" + std::to_string(i + 1) + "\" Addr=\"127.0.0.1\" Port=\"" + std::to_string(ports[i]) +
               "\"/>";
    return xml + "</Cluster></ClusterGroup></RIZaduze>";
}

// The home and its running server, reached through a relay: the relay cuts every link on cue (the server closes
// the connection, a new one goes through) and, stopped, refuses every open. With a file folder (relative to the
// home, ending in '/') the server's file service keeps its files there.
class InetHome {
public:
    explicit InetHome(const loopkit::tagINETSETTINGS& settings = SessionInetSettings(),
                      const std::string& sysCfgJson = "{\"Public\":{\"UserPath\":\"user\"}}",
                      const std::string& fileFolder = std::string())
        : home(sysCfgJson)
    {
        std::filesystem::create_directories(home.Path("Certificate"));
        if (!fileFolder.empty())
            std::filesystem::create_directories(home.Path(fileFolder));
        server = std::make_unique<loopkit::CInetServer>(home.Path("Certificate/"), settings,
                                                        fileFolder.empty() ? std::string() : home.Path(fileFolder));
        ready = server->Ready() && server->Start();
        relay = std::make_unique<loopkit::CCutRelay>(server->Port());
        ready = relay->Start() && ready;
        home.Write("syscfg/rudiv.xml", EngineXml());
    }
    std::string EngineXml() const { return InetEngineXml({relay->Port()}); }

    CoreHome home;
    std::unique_ptr<loopkit::CInetServer> server;
    std::unique_ptr<loopkit::CCutRelay> relay;
    bool ready = false; // both listen
};

// Wakes waiters whenever a session of the rig notifies.
class SessionWaiter : public kiv::mobile::IMsgNotify {
public:
    void Notify() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_nCount;
        m_changed.notify_all();
    }
    // Waits until the condition holds, re-checking on every notification and now and then (a state can change
    // without one); false only when it never does within a minute, so that a broken link fails instead of hanging.
    bool Until(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + support::kPatience;
        std::unique_lock<std::mutex> hold(m_lock);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            m_changed.wait_for(hold, std::chrono::milliseconds(5));
        }
        return true;
    }
    // Notifications so far; also read inside an Until condition.
    int Count() const { return m_nCount.load(); }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::atomic<int> m_nCount{0};
};

// A session manager over an InetHome; without the root key the home's "Certificate/" folder is gone before the
// engine starts, so that every handshake fails its key check.
class InetSessionRig {
public:
    explicit InetSessionRig(const loopkit::tagINETSETTINGS& settings = SessionInetSettings(), bool bRootKey = true)
        : inet(settings)
    {
        if (!bRootKey)
            std::filesystem::remove_all(inet.home.Path("Certificate"));
        core.homeDir = inet.home.Home();
        RegisterAllRudivClasses();
        manager = std::make_unique<CKIVSSManager>(&core);
        initResult = manager->Init(inet.EngineXml().c_str());
    }
    ~InetSessionRig()
    {
        manager->Exit();
        manager.reset();
    }
    InetSessionRig(const InetSessionRig&) = delete;
    InetSessionRig& operator=(const InetSessionRig&) = delete;

    // A session of the cluster, initialised (null when it refused its options); `before` sets its options first.
    CKIVSession* NewSession(const char* lpszName = "S", const std::function<void(CKIVSession*)>& before = {})
    {
        auto* pSession = static_cast<CKIVSession*>(manager->CreateSession(lpszName));
        if (before)
            before(pSession);
        return pSession->Init(&waiter, kiv::mobile::CO_NONE, "4") ? pSession : nullptr;
    }
    // Connects the session over the server and commits its login once the connect event is out, as a client
    // commits on that event: on return it is connected and logged in.
    bool LogIn(CKIVSession* pSession)
    {
        const int nEvents = waiter.Count();
        pSession->Connect();
        if (!waiter.Until([&] {
                return pSession->GetState() == CKIVSession::SS_Connected && waiter.Count() > nEvents;
            }))
            return false;
        pSession->CommitLoginSuccess();
        return true;
    }
    CKIVSession* LoggedInSession(const char* lpszName = "S", const std::function<void(CKIVSession*)>& before = {})
    {
        CKIVSession* pSession = NewSession(lpszName, before);
        return pSession && LogIn(pSession) ? pSession : nullptr;
    }
    // Event type and "JobType" (-1 without a job) of each event in the manager's queue, oldest first, jobs
    // released.
    std::vector<std::pair<int, int>> PopEvents()
    {
        std::vector<std::pair<int, int>> events;
        for (;;) {
            kiv::mobile::tagEventInfo event{};
            manager->PopEvent(event);
            if (event.nEventType == 0 && !event.pJob)
                return events; // the queue was empty
            int nJobType = -1;
            if (event.pJob) {
                event.pJob->Get("JobType", &nJobType);
                event.pJob->Release();
            }
            events.emplace_back(event.nEventType, nJobType);
        }
    }
    std::vector<int> PopTypes()
    {
        std::vector<int> types;
        for (const auto& event : PopEvents())
            types.push_back(event.first);
        return types;
    }

    InetHome inet;
    TestAppCore core;
    SessionWaiter waiter;
    std::unique_ptr<CKIVSSManager> manager;
    int32_t initResult = -1; // the manager's Init; 0 when the engine started
};

} // namespace qhtest
