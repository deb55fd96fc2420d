/*
 * Gives quote-service tests an in-memory core, client and session that record calls instead of
 * reaching a server. The core owns one session and one client bound to it, and returns that client
 * only when asked for that very session. Jobs executed and events pushed are stored with a
 * reference of their own, which the session's destructor gives back. The recorded lists and the
 * hook set sit behind mutexes, and tests read them through copies or counts taken under the lock.
 */
#pragma once
// A home for the quote services without a network: a core over a temporary folder (system configuration, cache
// folder) that records its global hooks and timers, an account client, and a session that keeps the jobs it is
// given and the events pushed into it.

#include "SessionManager/Base/Interfaces.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "tests/SessionManager/support/FakeJob.h"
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

using qhtest::FakeJob;

struct RigEvent {
    int type;
    FakeJob* job;
};

class RigSession : public qhtest::NullSession {
public:
    explicit RigSession(std::string sessionName = "HQSession") : name(std::move(sessionName)) {}
    ~RigSession() override
    {
        // Every entry holds the reference taken when it was recorded, so a job that was both
        // executed and pushed sits in both lists and is released once for each.
        for (FakeJob* job : sent)
            job->Release();
        for (RigEvent& event : events)
            event.job->Release();
    }
    int Execute(kiv::rudiv::IJob* pJob) override
    {
        // The cast relies on the job coming from CreateJob, which makes nothing but FakeJob. The
        // extra reference keeps the job readable after the caller releases its own.
        auto* job = static_cast<FakeJob*>(pJob);
        job->Set("AddRef");
        std::lock_guard<std::mutex> hold(lock);
        sent.push_back(job);
        return 0;
    }
    kiv::rudiv::IJob* CreateJob(const char* lpszClassName, uint64_t nData, uint32_t) override
    {
        return refuseJobs ? nullptr : new FakeJob(lpszClassName, nData);
    }
    void PushEvent(kiv::mobile::tagEventInfo& event, bool) override
    {
        auto* job = static_cast<FakeJob*>(event.pJob);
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
        // The caller's buffer must hold 32 bytes: longer text is cut to 31 characters and a
        // terminator.
        char* lpszOut = va_arg(args, char*);
        va_end(args);
        snprintf(lpszOut, 32, "%s", serverNow.c_str());
        return 0;
    }
    const char* GetSessionName() override { return name.c_str(); }
    bool IsConnected() override { return true; }
    // Services take and give references from engine threads and the caller's at once.
    long AddRef() override { return ++atomicRefs; }
    // The count starts at 1, so one plain Release brings it to 0 and returns false; only a release
    // beyond the references taken returns true. Nothing is deleted here, because the core holds
    // the session as a member.
    bool Release() override { return --atomicRefs < 0; }

    std::vector<FakeJob*> Sent()
    {
        // The copy stays stable while other threads send, but its pointers borrow the session's
        // references and are valid only as long as the session lives.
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
    std::vector<FakeJob*> sent;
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
        // A set counts a hook once however often it is added.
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
    // Ids run from 1 and the callback is dropped, so no timer fires by itself.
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
inline FakeJob* RedirectJob(int func, const std::string& body, const std::string& jobData = "", int target = 0)
{
    auto* job = new FakeJob("CTAJob_Redirect", 0);
    job->Set("ReqNo", func);
    job->Set("Body", body.data(), static_cast<unsigned>(body.size()));
    job->Set("Target", target);
    // Empty job data leaves the key unset instead of storing an empty value.
    if (!jobData.empty())
        job->Set("JobDataString", jobData.c_str());
    return job;
}

} // namespace hqtest
