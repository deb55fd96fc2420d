#pragma once
// A scripted session whose event queue the test fills (from any thread): each queued event calls the session's
// sink as the real session does, and the queued jobs answer the items a test gives them. The core hands out clients
// over such sessions, finds a client by its session and answers the data services a test gives it, globally or per
// client.

#include "BridgeRig.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

namespace bridgetest {

// A finished job as a session queues it: class, job data and job type, and a success.
inline FakeJob* Job(const char* lpszClass, uint64_t nIndex, int nJobType = 5)
{
    return new FakeJob(lpszClass, nIndex, static_cast<uint32_t>(nJobType));
}
// The same, failed with this error type (code 10001, "failed"); an error type of 0 is a success.
inline FakeJob* Job(const char* lpszClass, uint64_t nIndex, int nJobType, int nErrType)
{
    FakeJob* pJob = Job(lpszClass, nIndex, nJobType);
    if (nErrType) {
        pJob->ints["ErrType"] = nErrType;
        pJob->ints["ErrCode"] = 10001;
        pJob->texts["ErrInfo"] = "failed";
    }
    return pJob;
}

class QueueSession final : public ScriptedSession {
public:
    using ScriptedSession::ScriptedSession;
    ~QueueSession()
    {
        for (auto& event : queue) {
            if (event.pJob)
                event.pJob->Release();
        }
    }
    bool PopEvent(kiv::mobile::tagEventInfo& event) override
    {
        std::lock_guard<std::mutex> hold(lock);
        if (queue.empty())
            return false;
        event = queue.front();
        queue.pop_front();
        return true;
    }
    void AbortLoginOperator() override { ++aborts; }
    // Queues the event (the queue takes the job's reference) and tells the sink, as an engine thread would.
    void Queue(int32_t nEvent, kiv::rudiv::IJob* pJob)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            queue.push_back(kiv::mobile::tagEventInfo{nEvent, this, pJob});
        }
        if (sink)
            sink->Notify();
    }
    std::mutex lock; // engine threads queue while the main thread takes
    std::deque<kiv::mobile::tagEventInfo> queue;
    int aborts = 0;
};

using QueueClient = RigClient<QueueSession>;

class QueueCore final : public qhtest::TestAppCore {
public:
    using TestAppCore::TestAppCore;
    int32_t Init(kiv::mobile::IAppInfo*) override { return 0; }
    kiv::mobile::ISessionManager* GetSessionManager() override { return nullptr; }
    kiv::mobile::IMBClient* CreateMBClient(kiv::mobile::emConnOption, const char* lpszName) override
    {
        auto& slot = clients[lpszName];
        if (!slot)
            slot = std::make_unique<QueueClient>(lpszName);
        return slot.get();
    }
    kiv::mobile::IMBClient* FindIMBClientByName(const char* lpszName) override
    {
        auto found = clients.find(lpszName);
        return found == clients.end() ? nullptr : found->second.get();
    }
    kiv::mobile::IMBClient* FindIMBClientBySession(kiv::mobile::ISession* pSession) override
    {
        for (auto& [name, client] : clients) {
            if (&client->session == pSession && findBySession)
                return client.get();
        }
        return nullptr;
    }
    void DestroyMBClient(const char* lpszName) override { clients.erase(lpszName); }
    kiv::mobile::IDataService* GetDataService(kiv::mobile::IMBClient* pClient, const char* lpszName) override
    {
        auto found = services.find(lpszName);
        return !pClient && found != services.end() ? found->second : nullptr;
    }
    std::map<std::string, kiv::mobile::IDataService*> services; // the global ones, the test's
    QueueSession* Session(const std::string& name)
    {
        auto found = clients.find(name);
        return found == clients.end() ? nullptr : &found->second->session;
    }
    std::map<std::string, std::unique_ptr<QueueClient>> clients;
    bool findBySession = true;
};

} // namespace bridgetest
