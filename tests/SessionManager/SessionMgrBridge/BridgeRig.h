#pragma once
// A scripted core for the bridge's tables: an application core over a temporary home whose clients carry sessions
// that record every option, initialisation, connect and job, and refuse ordinary jobs (type 5) until a login commit
// as the real session does. Also the test application object and a user-folder root of the test's own.

#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"
#include "platform/UserFolders.h"
#include "rorezavo/TempDir.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "tests/SessionManager/support/FakeJob.h"
#include "tests/SessionManager/support/NullSession.h"
#include "tests/SessionManager/support/TestAppCore.h"
#include "support/Patience.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bridgetest {

// The one application object of the test process (posts to the main thread need one).
inline QCoreApplication* App()
{
    static int argc = 1;
    static char name[] = "sessionmgrbridge_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                 : new QCoreApplication(argc, argv);
    return app;
}

// Runs the main thread's queued posts until the condition holds or a bound of turns passes.
template <class Cond>
bool RunUntil(Cond cond, int nTurns = 500)
{
    for (int i = 0; i < nTurns && !cond(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!cond())
            QTimer::singleShot(0, [] {});
    }
    return cond();
}

// Runs the main loop between short sleeps until the condition holds, for effects that engine threads bring over
// real sockets; at most a minute, so that a broken link fails instead of hanging.
template <class Cond>
bool WaitOnMain(Cond cond)
{
    const auto deadline = std::chrono::steady_clock::now() + support::kPatience;
    while (!cond() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// Documents, Caches and application support under one temporary root; the home is "<support>/home".
struct UserRoot {
    UserRoot()
    {
        platform::UserFolders::setRoot(QString::fromStdString(dir.dir()));
        std::filesystem::create_directories(Home() + "/syscfg");
    }
    ~UserRoot() { platform::UserFolders::setRoot(QString()); }
    std::string Support() const { return platform::UserFolders::applicationSupportDirectory().toStdString(); }
    std::string Home() const { return Support() + "/home"; }
    void WriteHome(const std::string& relative, const std::string& text)
    {
        const std::filesystem::path path = Home() + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    TempDir dir;
};

using qhtest::FakeJob;

// Every option as "key=value[,value...]" in the order set; Init and Connect as entries too.
class ScriptedSession : public qhtest::NullSession {
public:
    explicit ScriptedSession(std::string name) : m_name(std::move(name)) {}
    ~ScriptedSession() { ClearJobs(); }
    int SetOpt(const char* lpszKey, ...) override
    {
        va_list args;
        va_start(args, lpszKey);
        const std::string key = lpszKey;
        std::string line = key + "=";
        auto text = [&] { return std::string(va_arg(args, const char*)); };
        auto number = [&] { return std::to_string(va_arg(args, int)); };
        if (key == "OpenJobName" || key == "ClassName" || key == "ClusterID") {
            line += text();
        } else if (key == "ClientInfo") {
            // One argument at a time: the order of the reads is the order of the values.
            const char kinds[] = "ssisisssi";
            for (size_t i = 0; i + 1 < sizeof kinds; ++i) {
                line += i ? "," : "";
                line += kinds[i] == 's' ? text() : number();
            }
        } else {
            line += number();
        }
        va_end(args);
        log.push_back(line);
        return 0;
    }
    bool Init(kiv::mobile::IMsgNotify* pNotify, kiv::mobile::emConnOption nConn, const char* lpszCluster) override
    {
        sink = pNotify;
        log.push_back("Init=" + std::to_string(static_cast<int>(nConn)) + "," + lpszCluster);
        return true;
    }
    void Connect() override
    {
        log.push_back("Connect");
        ++connects;
    }
    void Exit(bool bRemove) override
    {
        if (journal)
            journal->push_back("exit " + m_name + (bRemove ? " 1" : " 0"));
    }
    void CommitLoginSuccess() override { committed = true; }
    kiv::rudiv::IJob* CreateJob(const char* lpszClass, uint64_t nJobData, uint32_t nType) override
    {
        return knownClass ? new FakeJob(lpszClass, nJobData, nType) : nullptr;
    }
    // Keeps the job; ordinary jobs (type 5) are refused until a login commit.
    int Execute(kiv::rudiv::IJob* pJob) override
    {
        auto* pKept = static_cast<FakeJob*>(pJob);
        if (pKept->Int("JobType") != 2 && !committed)
            return 1;
        pKept->AddRef();
        jobs.push_back(pKept);
        return 0;
    }
    bool IsConnected() override { return connected; }
    const char* GetSessionName() override { return m_name.c_str(); }
    TClibStr GetInternetIp() override { return TClibStr(internetIp.c_str()); }
    void ClearJobs()
    {
        for (FakeJob* pJob : jobs)
            pJob->Release();
        jobs.clear();
    }
    FakeJob* Last() const { return jobs.empty() ? nullptr : jobs.back(); }

    std::vector<std::string> log;
    std::vector<std::string>* journal = nullptr; // the core's
    std::vector<FakeJob*> jobs;
    kiv::mobile::IMsgNotify* sink = nullptr;
    bool committed = false;
    bool connected = true;
    bool knownClass = true;
    int connects = 0;
    std::string internetIp;

private:
    std::string m_name;
};

// A client over a scripted session of the given kind, without it while withSession is false: its name, the identity
// it was given ("KIVID|UID|branch|QSID") and the data services the test gives it.
template <class Session>
class RigClient : public qhtest::NullClient {
public:
    explicit RigClient(const std::string& name) : session(name), m_name(name) {}
    kiv::mobile::ISession* GetSession() override { return withSession ? &session : nullptr; }
    const char* GetClientName() override { return m_name.c_str(); }
    void SetNeedInfo(const char* lpszKIVID, const char* lpszUID, const char* lpszBranch, int nQSID) override
    {
        needInfo = std::string(lpszKIVID) + "|" + lpszUID + "|" + lpszBranch + "|" + std::to_string(nQSID);
    }
    kiv::mobile::IDataService* GetDataService(const char* lpszName) override
    {
        auto found = services.find(lpszName);
        return found == services.end() ? nullptr : found->second;
    }
    Session session;
    bool withSession = true;
    std::string needInfo;
    std::map<std::string, kiv::mobile::IDataService*> services; // the test's

private:
    std::string m_name;
};
using ScriptedClient = RigClient<ScriptedSession>;

// The core: clients by name with their connection option; a journal of creations and destructions.
class ScriptedCore : public qhtest::TestAppCore {
public:
    using TestAppCore::TestAppCore;
    int32_t Init(kiv::mobile::IAppInfo*) override
    {
        ++inits;
        return failInits-- > 0 ? 10 : 0;
    }
    kiv::mobile::ISessionManager* GetSessionManager() override { return nullptr; }
    kiv::mobile::IMBClient* CreateMBClient(kiv::mobile::emConnOption nConn, const char* lpszName) override
    {
        journal.push_back(std::string("create ") + lpszName + " " + std::to_string(static_cast<int>(nConn)));
        if (refuseClients)
            return nullptr;
        auto& slot = clients[lpszName];
        if (!slot) {
            slot = std::make_unique<ScriptedClient>(lpszName);
            slot->withSession = clientsWithSession;
            slot->session.journal = &journal;
        }
        return slot.get();
    }
    kiv::mobile::IMBClient* FindIMBClientByName(const char* lpszName) override
    {
        auto found = clients.find(lpszName);
        return found == clients.end() ? nullptr : found->second.get();
    }
    void DestroyMBClient(const char* lpszName) override
    {
        journal.push_back(std::string("destroy ") + lpszName);
        clients.erase(lpszName);
    }
    void OnTimer() override { ++ticks; }
    ScriptedSession* Session(const std::string& name)
    {
        auto found = clients.find(name);
        return found == clients.end() ? nullptr : &found->second->session;
    }

    std::map<std::string, std::unique_ptr<ScriptedClient>> clients;
    std::vector<std::string> journal;
    int inits = 0;
    int failInits = 0;
    int ticks = 0;
    bool refuseClients = false;
    bool clientsWithSession = true;
};

} // namespace bridgetest
