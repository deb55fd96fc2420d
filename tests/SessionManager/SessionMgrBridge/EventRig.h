#pragma once
// A scripted session whose event queue the test fills (from any thread): each queued event calls the session's
// sink as the real session does, and the jobs answer the items a test gives them. The core hands out clients over such sessions,
// finds a client by its session and answers the data services a test gives it, globally or per client.

#include "BridgeRig.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

namespace bridgetest {

// A job answering the items it was given; an item it was not given leaves the caller's value alone.
class EventJob final : public kiv::rudiv::IJob {
public:
    void Execute() override {}
    void Cancel() override {}
    void _release() override
    {
        if (--refs == 0)
            delete this;
        else
            ++releases;
    }
    void _set(const char*, va_list) override {}
    void _get(const char* lpszKey, va_list args) override
    {
        const std::string key = lpszKey;
        if (key == "JobData") {
            *va_arg(args, unsigned long long*) = jobData;
        } else if (auto number = ints.find(key); number != ints.end()) {
            *va_arg(args, int*) = number->second;
        } else if (key == "Body" || key == "PushTQL") {
            auto found = bodies.find(key);
            if (found == bodies.end())
                return;
            *va_arg(args, const unsigned char**) = found->second.pointer
                                                        ? reinterpret_cast<const unsigned char*>(found->second.bytes.data())
                                                        : nullptr;
            *va_arg(args, unsigned*) = found->second.length;
        } else if (key == "TFSServerPath") {
            char* lpszBuffer = va_arg(args, char*);
            unsigned* pnLength = va_arg(args, unsigned*);
            const unsigned nCopy = std::min<unsigned>(*pnLength, static_cast<unsigned>(serverPath.size()));
            memcpy(lpszBuffer, serverPath.data(), nCopy);
            *pnLength = nCopy;
        } else if (auto text = texts.find(key); text != texts.end()) {
            *va_arg(args, const char**) = text->second.c_str();
        }
    }
    struct Body {
        std::string bytes;
        unsigned length = 0;
        bool pointer = true;
    };
    void SetBody(const char* lpszKey, const std::string& bytes)
    {
        bodies[lpszKey] = Body{bytes, static_cast<unsigned>(bytes.size()), true};
    }

    uint64_t jobData = 0;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> texts;
    std::map<std::string, Body> bodies;
    std::string serverPath;
    int refs = 1;
    int releases = 0; // releases that left a reference

private:
    ~EventJob() = default;
};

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

class QueueClient final : public qhtest::NullClient {
public:
    kiv::mobile::IDataService* GetDataService(const char* lpszName) override
    {
        auto found = services.find(lpszName);
        return found == services.end() ? nullptr : found->second;
    }
    std::map<std::string, kiv::mobile::IDataService*> services; // the test's
    explicit QueueClient(const std::string& name) : session(name), m_name(name) {}
    kiv::mobile::ISession* GetSession() override { return &session; }
    const char* GetClientName() override { return m_name.c_str(); }
    void SetNeedInfo(const char* lpszKIVID, const char* lpszUID, const char* lpszBranch, int nQSID) override
    {
        needInfo = std::string(lpszKIVID) + "|" + lpszUID + "|" + lpszBranch + "|" + std::to_string(nQSID);
    }
    QueueSession session;
    std::string needInfo;

private:
    std::string m_name;
};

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
