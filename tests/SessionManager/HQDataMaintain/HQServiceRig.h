#pragma once
// A home for the quote services without a network: a core over a temporary folder (system configuration, cache
// folder) that records its global hooks and timers, an account client, and a session that keeps the jobs it is
// given and the events pushed into it. Jobs keep every item set on them (texts, integers, byte buffers).

#include "SessionManager/Base/Interfaces.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "tests/SessionManager/support/NullSession.h"
#include "tests/SessionManager/support/TestAppCore.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace hqtest {

using namespace kiv::mobile;

class RigJob final : public kiv::rudiv::IJob {
public:
    RigJob(std::string cls, uint64_t data) : className(std::move(cls)), jobData(data) {}
    void Execute() override {}
    void Cancel() override {}
    void _release() override
    {
        if (--refs == 0)
            delete this;
    }
    void _set(const char* lpszKey, va_list args) override
    {
        const std::string key = lpszKey;
        std::lock_guard<std::mutex> hold(lock);
        if (key == "AddRef") {
            ++refs;
        } else if (key == "Body" || key == "PushBody") {
            const char* data = va_arg(args, const char*);
            const unsigned length = va_arg(args, unsigned);
            bytes[key].assign(data ? data : "", data ? length : 0);
        } else if (IntKey(key)) {
            ints[key] = va_arg(args, int);
        } else {
            const char* text = va_arg(args, const char*);
            texts[key] = text ? text : "";
        }
    }
    void _get(const char* lpszKey, va_list args) override
    {
        const std::string key = lpszKey;
        std::lock_guard<std::mutex> hold(lock);
        if (key == "Body" || key == "PushBody") {
            auto it = bytes.find(key);
            *va_arg(args, const unsigned char**) =
                it == bytes.end() ? nullptr : reinterpret_cast<const unsigned char*>(it->second.data());
            *va_arg(args, int*) = it == bytes.end() ? 0 : static_cast<int>(it->second.size());
        } else if (key == "ObjClsName") {
            *va_arg(args, const char**) = className.c_str();
        } else if (key == "JobData") {
            *va_arg(args, unsigned long long*) = jobData;
        } else if (IntKey(key)) {
            *va_arg(args, int*) = ints[key];
        } else {
            *va_arg(args, const char**) = texts[key].c_str();
        }
    }
    static bool IntKey(const std::string& key)
    {
        return key == "ErrType" || key == "ErrCode" || key == "ReqNo" || key == "Target" || key == "PushType" ||
               key == "CmdNo";
    }
    std::string Body()
    {
        std::lock_guard<std::mutex> hold(lock);
        return bytes["Body"];
    }
    std::string Text(const std::string& key)
    {
        std::lock_guard<std::mutex> hold(lock);
        return texts[key];
    }
    int Int(const std::string& key)
    {
        std::lock_guard<std::mutex> hold(lock);
        return ints[key];
    }

    std::string className;
    uint64_t jobData;
    std::map<std::string, std::string> bytes;
    std::map<std::string, std::string> texts;
    std::map<std::string, int> ints;
    std::mutex lock;
    std::atomic<int> refs{1};

private:
    ~RigJob() = default;
};

struct RigEvent {
    int type;
    RigJob* job;
};

class RigSession : public qhtest::NullSession {
public:
    explicit RigSession(std::string sessionName = "HQSession") : name(std::move(sessionName)) {}
    ~RigSession() override
    {
        for (RigJob* job : sent)
            job->Release();
        for (RigEvent& event : events)
            event.job->Release();
    }
    int Execute(kiv::rudiv::IJob* pJob) override
    {
        auto* job = static_cast<RigJob*>(pJob);
        job->Set("AddRef");
        std::lock_guard<std::mutex> hold(lock);
        sent.push_back(job);
        return 0;
    }
    kiv::rudiv::IJob* CreateJob(const char* lpszClassName, uint64_t nData, uint32_t) override
    {
        return refuseJobs ? nullptr : new RigJob(lpszClassName, nData);
    }
    void PushEvent(kiv::mobile::tagEventInfo& event, bool) override
    {
        auto* job = static_cast<RigJob*>(event.pJob);
        job->Set("AddRef");
        std::lock_guard<std::mutex> hold(lock);
        events.push_back({event.nEventType, job});
    }
    int GetOpt(const char* lpszKey, ...) override
    {
        if (strcmp(lpszKey, "ServerNow") != 0)
            return 1;
        va_list args;
        va_start(args, lpszKey);
        char* lpszOut = va_arg(args, char*);
        va_end(args);
        snprintf(lpszOut, 32, "%s", serverNow.c_str());
        return 0;
    }
    const char* GetSessionName() override { return name.c_str(); }
    bool IsConnected() override { return true; }
    // Services take and give references from engine threads and the caller's at once.
    long AddRef() override { return ++atomicRefs; }
    bool Release() override { return --atomicRefs < 0; }

    std::vector<RigJob*> Sent()
    {
        std::lock_guard<std::mutex> hold(lock);
        return sent;
    }
    std::vector<RigEvent> Events()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }

    std::string name;
    std::atomic<long> atomicRefs{1};
    std::string serverNow = "0";
    bool refuseJobs = false;
    std::mutex lock;
    std::vector<RigJob*> sent;
    std::vector<RigEvent> events;
};

class RigClient : public qhtest::NullClient {
public:
    explicit RigClient(RigSession* pSession) : session(pSession) {}
    ISession* GetSession() override { return session; }
    long AddRef() override { return ++atomicRefs; }
    bool Release() override { return --atomicRefs < 0; }
    RigSession* session;
    std::atomic<long> atomicRefs{1};
};

class RigCore : public qhtest::TestAppCore {
public:
    explicit RigCore(const std::string& sysCfgJson) : TestAppCore(sysCfgJson) {}
    int32_t AddGlobalEventHook(IEventHook* pHook) override
    {
        std::lock_guard<std::mutex> hold(rigLock);
        hooks.insert(pHook);
        return 0;
    }
    int32_t RemoveGlobalEventHook(IEventHook* pHook) override
    {
        std::lock_guard<std::mutex> hold(rigLock);
        hooks.erase(pHook);
        return 0;
    }
    IMBClient* FindIMBClientBySession(ISession* pSession) override
    {
        return pSession == client.GetSession() ? &client : nullptr;
    }
    uint32_t RegisterTimer(unsigned, IMBTimer*, signed char) override { return ++timers; }
    size_t Hooks()
    {
        std::lock_guard<std::mutex> hold(rigLock);
        return hooks.size();
    }

    RigSession session;
    RigClient client{&session};
    std::mutex rigLock;
    std::set<IEventHook*> hooks;
    std::atomic<uint32_t> timers{0};
};

// A job as the session would hand it to the hooks.
inline RigJob* RedirectJob(int func, const std::string& body, const std::string& jobData = "", int target = 0)
{
    auto* job = new RigJob("CTAJob_Redirect", 0);
    job->Set("ReqNo", func);
    job->Set("Body", body.data(), static_cast<unsigned>(body.size()));
    job->Set("Target", target);
    if (!jobData.empty())
        job->Set("JobDataString", jobData.c_str());
    return job;
}

} // namespace hqtest
