#pragma once
// A home for the real application core in tests: a temporary folder laid out as the host lays it out (home with
// its system and engine configurations, "log/", "tmp/", a user folder), an application-information provider over
// it whose messages 100 and 101 queue for a stand-in main thread, a clock the test moves, and a data service that
// records what its dispatcher hands it.

#include "SessionManager/Base/DataServiceBase.h"
#include "rorezavo/TempDir.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qhtest {

// An engine configuration with two clusters, the first with hosts "7" and "123456".
inline const char* kHomeEngineXml =
    "<RIZaduze><DEDIZ Enable=\"0\"/><Log On=\"0\"/><ClusterGroup>"
    "<Cluster ID=\"4\"><Host ID=\"7\"/><Host ID=\"123456\"/></Cluster><Cluster ID=\"6\"><Host ID=\"1\"/></Cluster>"
    "</ClusterGroup></RIZaduze>";

// Folders of one test home; the system configuration is JSON (syscfg.json) or INI (syscfg/qscfg.ini).
class CoreHome {
public:
    explicit CoreHome(const std::string& sysCfgJson = "{\"Public\":{\"UserPath\":\"user\"}}")
    {
        Write("syscfg/rudiv.xml", kHomeEngineXml);
        if (!sysCfgJson.empty())
            Write("syscfg.json", sysCfgJson);
        for (const char* lpszFolder : {"home/log", "home/tmp", "home/user/user_guest", "caches/home"})
            std::filesystem::create_directories(dir.path(lpszFolder));
    }
    void WriteIni(const std::string& ini) { Write("syscfg/qscfg.ini", ini); }
    // A file of the home, its folders made.
    void Write(const std::string& relative, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(dir.path("home/" + relative)).parent_path());
        dir.write("home/" + relative, text);
    }
    std::string Home() const { return dir.dir() + "home/"; }
    std::string Path(const std::string& relative) const { return Home() + relative; }

    TempDir dir;
};

// The provider: folders of a CoreHome, a machine-information text, and messages 100 and 101 queued for the test's
// stand-in main thread (other codes are dropped).
class TestAppInfo : public kiv::mobile::IAppInfo {
public:
    explicit TestAppInfo(const CoreHome& home) : m_home(home.Home()), m_caches(home.dir.dir() + "caches/home/") {}
    // A home laid out elsewhere (folders ending with '/').
    TestAppInfo(std::string homeDir, std::string cachesDir) : m_home(std::move(homeDir)), m_caches(std::move(cachesDir))
    {
    }

    const char* GetHomeDir() override { return m_home.c_str(); }
    const char* GetCachesHomeDir() override { return m_caches.c_str(); }
    const char* GetSysCfgDir() override { return Keep(m_home + "syscfg/"); }
    const char* GetLogDir() override { return Keep(m_home + "log/"); }
    const char* GetResDir() override { return m_home.c_str(); }
    const char* GetTmpDir() override { return Keep(m_home + "tmp/"); }
    const char* GetUserDir() override { return Keep(m_home + "user/user_guest/"); }
    const char* GetDownDir() override { return GetTmpDir(); }
    const char* GetEngineCfgText() override { return Keep(engineText); }
    int32_t QueryIntValue1() override { return 0; }
    int32_t QueryIntValue2() override { return 0; }
    const char* GetMachineInfo() override { return Keep(machineInfo); }
    int32_t PostAppMsg(int32_t nCode, const char* lpszText, int32_t, int64_t, int64_t) override
    {
        if (nCode != 100 && nCode != 101)
            return 0;
        std::lock_guard<std::mutex> hold(m_lock);
        m_messages.emplace_back(nCode, lpszText ? lpszText : "");
        return 0;
    }
    // A configuration file of the home that did not load: noted, and put back by restore when one is set.
    bool RestoreHomeFile(const char* lpszHome, const char* lpszName, const char* lpszAside) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            restores.push_back({lpszHome ? lpszHome : "", lpszName ? lpszName : "", lpszAside ? lpszAside : ""});
        }
        return restore && restore(lpszName ? lpszName : "");
    }
    struct Restore {
        std::string home, name, aside;
    };
    std::vector<Restore> restores;
    std::function<bool(const std::string& name)> restore;

    // What the main thread would receive, oldest first.
    std::vector<std::pair<int, std::string>> TakeMessages()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<std::pair<int, std::string>> out(m_messages.begin(), m_messages.end());
        m_messages.clear();
        return out;
    }

    std::string machineInfo = "1;iPhone";
    std::string engineText; // empty: the core reads syscfg/rudiv.xml

private:
    // The provider's texts live at least as long as the provider.
    const char* Keep(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_kept.push_back(text);
        return m_kept.back().c_str();
    }

    std::string m_home;
    std::string m_caches;
    std::mutex m_lock;
    std::deque<std::string> m_kept;
    std::deque<std::pair<int, std::string>> m_messages;
};

// Seconds that only move when the test moves them.
struct ManualClock {
    std::atomic<int64_t> now{1'000'000};
    std::function<int64_t()> Fn()
    {
        return [this] { return now.load(); };
    }
};

// A data service whose answers and errors are recorded; OnRecvError answers handleErrors.
class RecordingService : public CDataServiceBase {
public:
    RecordingService(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore, const char* lpszName = "TestSvc")
        : CDataServiceBase(pClient, pCore, lpszName)
    {
    }
    using CDataServiceBase::HookClient;
    using CDataServiceBase::HookGlobal;
    using CDataServiceBase::OnRecvAfter;
    using CDataServiceBase::PostLocalAnswer;
    using CDataServiceBase::SendJob;

    void OnRecvAfter(kiv::rudiv::IJob*, const char* lpszClass, const char*, const char* lpBody, unsigned nLength,
                     uint64_t nRequestID) override
    {
        std::lock_guard<std::mutex> hold(lock);
        answers.push_back(std::string(lpszClass ? lpszClass : "") + "#" + std::to_string(nRequestID));
        bodies.emplace_back(lpBody ? lpBody : "", lpBody ? nLength : 0);
        changed.notify_all();
    }
    // Waits until the service has had this many answers and errors together.
    void WaitFor(size_t nCount)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return answers.size() + errors.size() >= nCount; });
    }
    bool OnRecvError(kiv::rudiv::IJob*, const char*, const char*, int nErrType, const char* lpszText,
                     uint64_t nRequestID) override
    {
        std::lock_guard<std::mutex> hold(lock);
        errors.push_back(std::to_string(nErrType) + ":" + (lpszText ? lpszText : "") + "#" +
                         std::to_string(nRequestID));
        changed.notify_all();
        return handleErrors;
    }
    kiv::mobile::tagReflexClass* GetReflexClass() override { return nullptr; }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> answers;
    std::vector<std::string> bodies;
    std::vector<std::string> errors;
    bool handleErrors = false;
};

} // namespace qhtest
