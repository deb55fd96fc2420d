/*
 * Stands in for the application around a service under test and records what the service does to
 * it. Services reach TestAppCore through IAppCore, while the test steers it through SetNetwork,
 * defCon and cacheAvailable and reads the outcome from DefConCalls. RecordingHook and
 * RecordingSink do the same for session events and notifications. Each class guards its shared
 * records with one non-recursive mutex, so code that already holds a lock must not call a method
 * that takes it.
 */
#pragma once
// A core test home for the session manager and the services above it: an application core over real
// configuration files in a temporary folder (system configuration, "datacache.json"), a network status the test
// sets, and the default connection parameters it records; a recording event hook and notify sink.

#include "SessionManager/Base/CCfgJson.h"
#include "SessionManager/Base/Interfaces.h"
#include "rorezavo/TempDir.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qhtest {

using namespace kiv::mobile;

class TestAppCore : public IAppCore {
public:
    explicit TestAppCore(const std::string& sysCfgJson = "{}")
    {
        // The folder has to exist before a service writes under it, and syscfg.json has to be
        // written before CCfgJson is given its path. The system configuration lies in home itself,
        // outside the homeDir that the path getters report.
        std::filesystem::create_directories(homeDir);
        home.write("syscfg.json", sysCfgJson);
        sysCfg = std::make_unique<CCfgJson>(ILocalCfg::CfgType_Json, home.path("syscfg.json").c_str(), false, false);
    }

    int SetOpt(const char*, ...) override { return 0; }
    int GetOpt(const char* lpszKey, ...) override
    {
        // Only the network status is answered; another key, or null, gives 1 and leaves the
        // outputs alone.
        if (!lpszKey || strcmp(lpszKey, "GetNetworkStatus") != 0)
            return 1;
        va_list args;
        va_start(args, lpszKey);
        // The caller must pass exactly an int32_t*, a char* and an int, in this order. All three
        // are read even when a pointer is null, because each va_arg steps to the next argument.
        int32_t* pnType = va_arg(args, int32_t*);
        char* lpszName = va_arg(args, char*);
        const int nSize = va_arg(args, int);
        va_end(args);
        std::lock_guard<std::mutex> hold(lock);
        if (pnType)
            *pnType = netType;
        // The name is cut to fit and stays terminated: "wifi" into 4 bytes becomes "wif".
        if (lpszName && nSize > 0)
            snprintf(lpszName, static_cast<size_t>(nSize), "%s", netName.c_str());
        return 0;
    }
    int32_t Init(IAppInfo*) override { return 0; }
    void Exit() override {}
    const char* GetHomePath() override { return homeDir.c_str(); }
    const char* GetUsersPath() override { return homeDir.c_str(); }
    const char* GetHQPath() override { return homeDir.c_str(); }
    const char* GetSysFilePath() override { return homeDir.c_str(); }
    const char* GetCachePath() override { return homeDir.c_str(); }
    const char* GetResPath() override { return homeDir.c_str(); }
    const char* GetLogPath() override { return homeDir.c_str(); }
    IAppInfo* GetAppInfo() override { return nullptr; }
    ILocalCfg* GetSystemCfg() override { return sysCfg.get(); }
    ILocalCfg* GetRUDIVCfg() override { return nullptr; }
    ILocalCfg* GetGlobalMemCache() override { return nullptr; }
    // Opens a configuration once per path and answers the same object afterwards. The type and
    // read-only flag of the first call therefore hold for that path, whatever later calls ask for.
    // The map keeps ownership, and as FreeCfg does nothing, the pointers stay good until the core
    // is destroyed.
    ILocalCfg* GetMoreCfg(const char* lpszName, ILocalCfg::emCfgType nType, const char* lpszFolder, bool bReadOnly) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // Checked before the map, so a path opened earlier also answers null while the cache is
        // off; pointers already handed out still work.
        if (!cacheAvailable)
            return nullptr;
        // Folder and name are joined with no separator, so the folder must end in '/', as homeDir
        // does.
        const std::string path = std::string(lpszFolder ? lpszFolder : "") + (lpszName ? lpszName : "");
        auto& slot = cfgs[path];
        if (!slot)
            slot = std::make_unique<CCfgJson>(nType, path.c_str(), false, bReadOnly);
        return slot.get();
    }
    void FreeCfg(const char*, const char*) override {}
    const char* GetAppTitle() override { return ""; }
    const char* GetAppName() override { return ""; }
    const char* GetDeviceName() override { return ""; }
    int32_t GetQSID() override { return 0; }
    int32_t AddGlobalEventHook(IEventHook*) override { return 0; }
    int32_t RemoveGlobalEventHook(IEventHook*) override { return 0; }
    int32_t AddClientEventHook(IEventHook*, IMBClient*) override { return 0; }
    int32_t RemoveClientEventHook(IEventHook*, IMBClient*) override { return 0; }
    int32_t AddGlobalCfgHook(ICfgHook*) override { return 0; }
    int32_t RemoveGlobalCfgHook(ICfgHook*) override { return 0; }
    IDataService* GetDataService(IMBClient*, const char*) override { return nullptr; }
    IDataService* GetDataService(ISession*, const char*) override { return nullptr; }
    IMBClient* CreateMBClient(emConnOption, const char*) override { return nullptr; }
    void DestroyMBClient(const char*) override {}
    IMBClient* FindIMBClientByUID(const char*) override { return nullptr; }
    IMBClient* FindIMBClientByKIVID(const char*) override { return nullptr; }
    IMBClient* FindIMBClientBySession(ISession*) override { return nullptr; }
    IMBClient* FindIMBClientByName(const char*) override { return nullptr; }
    int32_t EnumIMBClient(IMBClient**, int32_t) override { return 0; }
    void SetCurAtcionKIVID(const char*) override {}
    const char* GetCurAtcionKIVID() override { return ""; }
    IMBClient* GetCurActiveClient() override { return nullptr; }
    uint32_t RegisterTimer(unsigned, IMBTimer*, signed char) override { return 0; }
    void UnRegsterTimer(uint32_t) override {}
    ISessionManager* GetSessionManager() override { return nullptr; }
    IDataModel* GetDataModel() override { return nullptr; }
    // Changes the type alone; the name from the last SetNetwork stays.
    void SetNetworkStatus(NetworkStatus nStatus) override
    {
        std::lock_guard<std::mutex> hold(lock);
        netType = nStatus;
    }
    NetworkStatus GetNetworkType() override
    {
        std::lock_guard<std::mutex> hold(lock);
        return static_cast<NetworkStatus>(netType);
    }
    int32_t IOCtrl(unsigned, const void*, int32_t, void*, int32_t*) override { return 0; }
    void OnTimer() override {}
    int32_t DataServiceOper(IMBClient*, const char*, const void*, int32_t, void*, int32_t*, uint64_t, bool) override
    {
        return 0;
    }
    // Records the call as "cluster|host|balance" and does not touch defCon, so GetDefConParam
    // won't answer with it. The balance is written as a number: "A", "h" and 1 give "A|h|1", and
    // two nulls with 0 give "||0".
    void SetDefConParam(const char* lpszCluster, const char* lpszHost, signed char bBalance) override
    {
        std::lock_guard<std::mutex> hold(lock);
        defConCalls.push_back(std::string(lpszCluster ? lpszCluster : "") + "|" + (lpszHost ? lpszHost : "") + "|" +
                              std::to_string(bBalance));
    }
    // Answers from what the test put in defCon. An unknown cluster gives false with the outputs
    // untouched, while a known one writes both outputs, so they must not be null and nHostSize
    // must be above zero.
    bool GetDefConParam(const char* lpszCluster, char* lpszHost, int32_t nHostSize, bool* pbBalance) override
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = defCon.find(lpszCluster ? lpszCluster : "");
        if (found == defCon.end())
            return false;
        snprintf(lpszHost, static_cast<size_t>(nHostSize), "%s", found->second.first.c_str());
        *pbBalance = found->second.second;
        return true;
    }
    void ClearCache() override {}
    ISysRSManager* GetRSManager() override { return nullptr; }

    void SetNetwork(int32_t nType, const std::string& name)
    {
        std::lock_guard<std::mutex> hold(lock);
        netType = nType;
        netName = name;
    }
    // Returns a copy, so the test can look through it while services go on adding calls.
    std::vector<std::string> DefConCalls()
    {
        std::lock_guard<std::mutex> hold(lock);
        return defConCalls;
    }

    // Must stay the first of these members: homeDir is initialised from it, and members are
    // destroyed in reverse order, so the configurations go before the folder object.
    TempDir home;
    // A folder inside the test's own: whatever a service lets escape its home lands where only the test writes.
    std::string homeDir = home.path("home") + "/";
    std::unique_ptr<CCfgJson> sysCfg;
    std::mutex lock;
    std::map<std::string, std::unique_ptr<CCfgJson>> cfgs;
    // Read under the lock; a test that flips it while services are running must hold the lock too.
    bool cacheAvailable = true;
    int32_t netType = 1;
    std::string netName;
    // Filled by the test directly.
    std::map<std::string, std::pair<std::string, bool>> defCon; // cluster → (host, balance)
    std::vector<std::string> defConCalls;
};

// Records what passes it; answers 1 from OnSendBefore / OnRecvAfter when told to.
class RecordingHook : public IEventHook {
public:
    explicit RecordingHook(std::string hookName = "hook") : name(std::move(hookName)) {}
    const char* GetHookName() override { return name.c_str(); }
    int32_t OnSessionLoginSuccess(ISession*) override { return Note("login"); }
    int32_t OnSessionReserved() override { return 0; }
    int32_t OnSessionExitComplete(ISession*) override { return Note("exit"); }
    int32_t OnSendBefore(ISession*, tagEventInfo* pEvent) override
    {
        // An entry reads like "hook:send 3": the hook's name, the direction and the event type.
        // The name tells several hooks apart.
        Note("send " + std::to_string(pEvent->nEventType));
        return stopSend ? 1 : 0;
    }
    int32_t OnRecvAfter(ISession*, tagEventInfo* pEvent) override
    {
        Note("recv " + std::to_string(pEvent->nEventType));
        // Runs after Note has let go of the lock, so the callback may call Calls(), and it finds
        // this event already recorded.
        if (onRecv)
            onRecv();
        return stopRecv ? 1 : 0;
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }

    std::string name;
    // The two stop flags and onRecv are read without the lock, so set them before events start to
    // flow.
    bool stopSend = false;
    bool stopRecv = false;
    std::function<void()> onRecv;
    std::mutex lock;
    std::vector<std::string> calls;

private:
    // Always answers 0, so that the login and exit callbacks can return it as their own result.
    int32_t Note(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(name + ":" + call);
        return 0;
    }
};

// Counts notifications and lets a test wait for a condition that the delivering threads make true.
class RecordingSink : public IMsgNotify {
public:
    void Notify() override
    {
        std::lock_guard<std::mutex> hold(lock);
        ++count;
        changed.notify_all();
    }
    // Wakes waiters without counting, for a condition that changed somewhere else. Make the change
    // first, then call this: taking the lock keeps the wake-up from falling between a waiter's
    // check and its sleep, where it would be lost.
    void Poke()
    {
        std::lock_guard<std::mutex> hold(lock);
        changed.notify_all();
    }
    int Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return count;
    }

    // A test waits on changed with this mutex; its condition must read count itself, as Count()
    // would lock a second time.
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

} // namespace qhtest
