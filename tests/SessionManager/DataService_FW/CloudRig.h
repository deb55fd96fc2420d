#pragma once
// A home for the cloud service without a network: a core over a temporary user and cache folder, a bound account
// client whose session keeps the jobs it is given and tells a server time the test sets, a stand-in self-stock
// service that records what it is told, and a fixture with a clock under the test's control.

#include "SelfStockRig.h"

#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/DataService_FW/CCloudSvc.h"
#include "SessionManager/DataService_FW/CCloudSyncTask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

namespace cloudtest {

using namespace selfstocktest;
using namespace kiv::mobile;

// An attribute of an item's status record.
inline std::string StatusAttr(ILocalCfg* pCfg, const std::string& key, const char* name)
{
    // Starts out zeroed, so the result is an empty string when the call writes nothing into it.
    // Values are limited to what fits in 256 bytes.
    char value[256] = {};
    pCfg->GetItemAttribute(("PriChange/Status/" + key).c_str(), name, value, sizeof value, -1, false);
    return value;
}

inline void SetStatusAttr(ILocalCfg* pCfg, const std::string& key, const char* name, const std::string& value)
{
    // Must build the same path as StatusAttr, or a value a test plants here would not be read back
    // there. Key "a" gives "PriChange/Status/a".
    pCfg->SetItemAttribute(("PriChange/Status/" + key).c_str(), name, value.c_str(), -1, true);
}

// "SelfStockDS" as far as the cloud service drives it: option keys (with the group flag of "GroupName" and the
// name of "CreateGroup") and commits, one line each.
class RecordingSelfStock : public CDataServiceBase {
public:
    explicit RecordingSelfStock(IAppCore* pCore) : CDataServiceBase(nullptr, pCore, "SelfStockDS") {}
    int32_t SetOptEx(const char* lpszKey, va_list args) override
    {
        // Variadic arguments carry no types, so each branch must read what the caller passes for
        // that key, in the same order. A key without a branch is logged by its name alone and its
        // arguments are left unread.
        std::string line = lpszKey;
        if (line == "GroupName") {
            // The group name is read just to step over it to the flag behind it: name "x" with
            // flag 1 is logged as "GroupName 1".
            va_arg(args, const char*);
            line += " " + std::to_string(va_arg(args, int));
        } else if (line == "CreateGroup") {
            line += std::string(" ") + va_arg(args, const char*);
        } else if (line == "FroceUp" || line == "MergeDown" || line == "AutoSyncPriData") {
            line += " " + std::to_string(va_arg(args, int));
        }
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(line);
        return 0;
    }
    int32_t Commit(uint64_t, const char*, uint64_t) override
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back("Commit");
        return 0;
    }
    tagReflexClass* GetReflexClass() override { return nullptr; }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Hands over the lines and leaves the list empty, so each call shows just what came in
        // since the one before.
        return std::exchange(calls, {});
    }
    std::mutex lock;
    std::vector<std::string> calls;
};

// A session that also tells its server time.
class ClockSession : public RigSession {
public:
    int GetOpt(const char* lpszKey, ...) override
    {
        // Other keys are turned away with 1 before the argument list is opened, because the types
        // of their arguments are not known here.
        if (std::strcmp(lpszKey, "ServerNow") != 0)
            return 1;
        va_list args;
        va_start(args, lpszKey);
        // The caller passes a text buffer and then its size as an int; the time is written as
        // decimal text, cut to fit by snprintf.
        char* out = va_arg(args, char*);
        const int size = va_arg(args, int);
        va_end(args);
        std::snprintf(out, static_cast<size_t>(size), "%lld", static_cast<long long>(serverNow.load()));
        return 0;
    }
    std::atomic<int64_t> serverNow{1700000000};
};

// The session is declared before the client that points to it, so it is also destroyed after it.
class CloudCore : public qhtest::TestAppCore {
public:
    // homeDir belongs to the base class and is ready before info is built from it. The folder has
    // to exist before a test writes a user file into it.
    CloudCore() : info(homeDir + "user/") { std::filesystem::create_directories(info.userDir); }
    IAppInfo* GetAppInfo() override { return &info; }
    IDataService* GetDataService(IMBClient*, const char* lpszName) override
    {
        const std::string name = lpszName;
        // Without the flag the self-stock service is reported as absent, which is the default; a
        // test sets withSelfStock to have the calls recorded.
        if (name == "SelfStockDS")
            return withSelfStock ? &selfStock : nullptr;
        return name == "CloudSvc" ? cloud : nullptr;
    }
    int32_t IOCtrl(unsigned nCode, const void*, int32_t, void*, int32_t*) override
    {
        // Code 2 counts up from 1 (1, 2, 3, …), so two requests do not get the same number; other
        // codes answer 0.
        return nCode == 2 ? ++nextID : 0;
    }
    int32_t GetQSID() override { return qsid; }
    // Registering raises the count and unregistering lowers it, so a test can read from timers how
    // many are still running: two registered and one removed leaves 1.
    uint32_t RegisterTimer(unsigned, IMBTimer*, signed char) override { return ++timers; }
    void UnRegsterTimer(uint32_t) override { --timers; }

    std::atomic<uint32_t> timers{0};
    RigAppInfo info;
    ClockSession session;
    RigClient client{&session, homeDir + "user/"};
    IDataService* cloud = nullptr;
    RecordingSelfStock selfStock{this};
    bool withSelfStock = false;
    std::atomic<int32_t> nextID{0};
    int32_t qsid = 0;
};

class CloudService : public ::testing::Test {
protected:
    void SetUp() override
    {
        svc = std::make_unique<CCloudSvc>(nullptr, &core);
        core.cloud = svc.get();
        // The lambda reads the member on each call, so a new value stored in clock counts from the
        // service's next look at the time. It is installed before the client is bound, so that
        // step already runs on test time.
        svc->SetClock([this] { return clock.load(); });
        // The cast matters because the pointer goes through a variadic call, where nothing
        // converts a RigClient pointer to the interface type.
        svc->SetOpt("SetCurClient", static_cast<IMBClient*>(&core.client));
        svc->SetOpt("AnonyClient", 0);
    }
    void TearDown() override { svc.reset(); }

    std::string UserFile(const std::string& name) { return core.info.userDir + name; }
    void WriteUserFile(const std::string& name, const std::string& bytes)
    {
        std::ofstream(UserFile(name), std::ios::binary) << bytes;
    }
    ILocalCfg* Cfg() { return svc->StatusCfg(); }
    std::string Attr(const std::string& key, const char* name) { return StatusAttr(Cfg(), key, name); }
    void SetAttr(const std::string& key, const char* name, const std::string& value)
    {
        SetStatusAttr(Cfg(), key, name, value);
    }
    FakeJob* Next()
    {
        // Looks without taking: the same job comes back until Answer moves the session on. Null
        // means that nothing is waiting, so check before using the result.
        auto pending = core.session.Pending();
        return pending.empty() ? nullptr : pending.front();
    }
    std::map<std::string, std::string> Fields(FakeJob* job) { return RequestFields(job->Text("Name"), job->Body()); }
    void Answer(FakeJob* job, const std::string& body, int errType = 0, const std::string& errInfo = "")
    {
        // The session counts answers and does not match them to jobs, so answer the oldest job
        // first, the one Next returns. Otherwise Next would skip a job that is still open. A reply
        // the service does not take fails the test.
        EXPECT_EQ(AnswerKeptJob(*svc, core.session, job, body, errType, errInfo), 1);
    }
    // The local notices posted so far: "<name>|<content type>|<code>|<text>".
    std::vector<std::string> Notices()
    {
        std::vector<std::string> out;
        // Nothing is removed, so later calls repeat the earlier notices and append the new ones. A
        // job whose body cannot be read, or has no first row, is listed by its name alone.
        for (FakeJob* job : core.session.pushed) {
            const std::string body = job->Body();
            std::vector<unsigned char> bytes(body.begin(), body.end());
            CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
            const std::string name = job->Text("Name");
            std::string line = name;
            if (ds.CreateStructToNodeRead(name.c_str(), bytes.data(), static_cast<unsigned>(bytes.size())) &&
                ds.MoveToLine(1)) {
                char type[256] = {};
                ds.GetItemValueFromKey("ContentType", type, sizeof type);
                char text[256] = {};
                ds.GetErrmsg(text, sizeof text);
                line += std::string("|") + type + "|" + std::to_string(ds.GetReturnNo()) + "|" + text;
            }
            out.push_back(line);
        }
        return out;
    }
    std::string UploadAnswer(const std::string& dataID, const std::string& verson, const std::string& version)
    {
        // "Verson" and "Version" are two separate fields of the one row, so a test can give them
        // different values.
        return AnswerBody("SHARE:clouddata", 0, "",
                          {{{"DataID", dataID}, {"Verson", verson}, {"Version", version}}});
    }

    CloudCore core;
    std::unique_ptr<CCloudSvc> svc;
    // Starts at the same second as the session's serverNow, so there is no gap between the two at
    // first. Adding 60 to just one of them puts the service a minute off the server.
    std::atomic<int64_t> clock{1700000000};
};


} // namespace cloudtest
