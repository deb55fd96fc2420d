#pragma once
// The session manager over the real engine, whose open, close, request and push jobs are the engine's own job
// objects finishing at once on the engine's threads as a scripted server would answer: opens accepted or refused,
// answers good or timed out. Stands in for the loopback server until the engine's Inet client exists.

#include "SessionManager/SessionManager/CKIVSSManager.h"
#include "SessionManager/SessionManager/CKIVSession.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAJob.h"
#include "tests/SessionManager/support/TestAppCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qhtest {

// What the scripted server answers. Jobs the sessions execute are collected here instead of being sent; Serve
// answers them in order and hands each to its session as the manager does with the engine's completions.
struct Script {
    bool refuseOpens = false;
    bool timeOutAnswers = false;
    int serverNow = 0;
    unsigned hostId = 0;
    int opens = 0;
    int closes = 0;
    int requests = 0;
    int timers = 0;
    std::vector<kiv::rudiv::IJob*> timerJobs; // the timers executed and not fired yet, each with a reference
    std::function<void()> beforeOpenAnswer;             // runs before each open is answered (a clock step)
    // Answers an executed job at once, inside Execute, instead of collecting it (true: answered).
    std::function<bool(kiv::rudiv::IJob*)> answerAtOnce;
    std::vector<std::map<std::string, std::string>> openOptions; // the options set on each open answered
    std::vector<kiv::rudiv::IClient*> openClients;               // the client of each open answered
    std::map<std::string, std::string> lastRequestOptions;
    bool recording = true; // off while the manager shuts down: what it executes then is dropped
    std::mutex lock;
    std::vector<kiv::rudiv::IJob*> executed;
};
inline Script g_script;

class CRigClient : public CTAClient {
    DECLARE_RTCLASS(CRigClient)
    CRigClient() { m_pIdentityClass = RTCLASS(CTAIdentityMC); }
};

class CRigJob : public CTAOriginJob {
    DECLARE_RTCLASS(CRigJob)
public:
    CRigJob() { m_bNeedConnection = false; }
    void Execute() override
    {
        std::function<bool(kiv::rudiv::IJob*)> answerAtOnce;
        {
            std::lock_guard<std::mutex> hold(g_script.lock);
            answerAtOnce = g_script.answerAtOnce;
        }
        if (answerAtOnce && answerAtOnce(ToIJob()))
            return;
        std::lock_guard<std::mutex> hold(g_script.lock);
        if (!g_script.recording)
            return;
        Set("AddRef");
        g_script.executed.push_back(ToIJob());
    }
    // The push type comes from a push's frame on a real link; the rig sets it by hand.
    void _set(const char* lpszKey, va_list args) override
    {
        const std::string key = lpszKey ? lpszKey : "";
        if (key == "PushType") {
            m_nPushType = va_arg(args, int);
            return;
        }
        // The options the engine would read from the job, noted for the tests.
        if (key == "YYS" || key == "IPV4ToIPV6") {
            va_list copy;
            va_copy(copy, args);
            const char* lpszText = va_arg(copy, const char*);
            va_end(copy);
            m_seen[key] = lpszText ? lpszText : "";
        } else if (key == "UseBalance" || key == "HostID" || key == "BalanceTimeout" || key == "UseIPV6" ||
                   key == "JobTimeOut" || key == "Time") {
            va_list copy;
            va_copy(copy, args);
            m_seen[key] = std::to_string(va_arg(copy, int));
            va_end(copy);
        }
        CTAOriginJob::_set(lpszKey, args);
    }
    void _get(const char* lpszKey, va_list args) override
    {
        if (lpszKey && strcmp(lpszKey, "ServerNow") == 0)
            *va_arg(args, int*) = g_script.serverNow;
        else if (lpszKey && strcmp(lpszKey, "PushType") == 0)
            *va_arg(args, int*) = m_nPushType;
        else
            CTAOriginJob::_get(lpszKey, args);
    }
    int m_nPushType = 0;
    std::map<std::string, std::string> m_seen;
};


// The rig's jobs carry the engine's class names, which is what the sessions read back.
class CTAJob_OpenEx : public CRigJob {
    DECLARE_RTCLASS(CTAJob_OpenEx)
};
class CTAJob_Open : public CRigJob {
    DECLARE_RTCLASS(CTAJob_Open)
};
class CTAJob_CloseEx : public CRigJob {
    DECLARE_RTCLASS(CTAJob_CloseEx)
};
class CTAJob_InetTQL : public CRigJob {
    DECLARE_RTCLASS(CTAJob_InetTQL)
};
class CTAJob_Null : public CRigJob {
    DECLARE_RTCLASS(CTAJob_Null)
};
class CTAJob_Closed : public CRigJob {
    DECLARE_RTCLASS(CTAJob_Closed)
};
class CTAJob_PushingX7ByRoute : public CRigJob {
    DECLARE_RTCLASS(CTAJob_PushingX7ByRoute)
};
class CTAJob_Time : public CRigJob {
    DECLARE_RTCLASS(CTAJob_Time)
};

inline const char* kRigConfig = "<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGroup><Cluster ID=\"4\"/><Cluster ID=\"6\"/>"
                                "</ClusterGroup></RIZaduze>";

// Registers the rig's kinds on a started engine; false when the engine refuses them.
inline bool RegisterRig(kiv::rudiv::IEngine* pIEngine, bool bWithClient = true)
{
    CRIZaduze& engine = *static_cast<kiv::rudiv::Engine*>(pIEngine)->GetEngine();
    bool bOk = true;
    if (bWithClient)
        bOk = engine.SetClientKind("CT_INET", RTCLASS(CRigClient), nullptr) && bOk;
    bOk = engine.SetJobRTClass("CTAJob_OpenEx", RTCLASS(CTAJob_OpenEx)) && bOk;
    bOk = engine.SetJobRTClass("CTAJob_Open", RTCLASS(CTAJob_Open)) && bOk;
    bOk = engine.SetJobRTClass("CTAJob_CloseEx", RTCLASS(CTAJob_CloseEx)) && bOk;
    bOk = engine.SetJobRTClass("CTAJob_InetTQL", RTCLASS(CTAJob_InetTQL)) && bOk;
    bOk = engine.SetJobRTClass("CTAJob_Null", RTCLASS(CTAJob_Null)) && bOk;
    bOk = engine.SetJobRTClass("CTAJob_Closed", RTCLASS(CTAJob_Closed)) && bOk;
    bOk = engine.SetJobRTClass("CTAJob_PushingX7ByRoute", RTCLASS(CTAJob_PushingX7ByRoute)) && bOk;
    bOk = engine.SetJobRTClass("CTAJob_Time", RTCLASS(CTAJob_Time)) && bOk;
    return bOk;
}

// A manager on a clock the test moves, with a session "S" on the rig.
class ManagerRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_script.refuseOpens = false;
        g_script.timeOutAnswers = false;
        g_script.serverNow = 0;
        g_script.recording = true;
        g_script.beforeOpenAnswer = nullptr;
        g_script.answerAtOnce = nullptr;
        g_script.openOptions.clear();
        g_script.openClients.clear();
        g_script.lastRequestOptions.clear();
        g_script.opens = g_script.closes = g_script.requests = g_script.timers = 0;
        g_script.timerJobs.clear();
        manager = std::make_unique<CKIVSSManager>(&core);
        manager->SetClock([this] { return now.load(); });
        ASSERT_EQ(manager->Init(kRigConfig), 0);
        ASSERT_TRUE(RegisterRig(manager->GetEngine(), withClient));
    }
    void TearDown() override
    {
        StopServing();
        manager->Exit();
        // Events left in the global queue after Exit are the manager's to release; nothing else holds jobs.
        manager.reset();
    }

    CKIVSession* NewSession(const char* lpszName = "S", int nConnOption = 0, const char* lpszCluster = "4",
                            std::function<void(CKIVSession*)> before = nullptr)
    {
        auto* pSession = static_cast<CKIVSession*>(manager->CreateSession(lpszName));
        if (before)
            before(pSession);
        EXPECT_TRUE(pSession->Init(&sink, static_cast<kiv::mobile::emConnOption>(nConnOption), lpszCluster));
        return pSession;
    }

    // Drops the jobs not answered yet and leaves unanswered whatever is executed from now on.
    void StopServing()
    {
        std::lock_guard<std::mutex> hold(g_script.lock);
        for (kiv::rudiv::IJob* pJob : g_script.executed)
            pJob->Release();
        g_script.executed.clear();
        for (kiv::rudiv::IJob* pJob : g_script.timerJobs)
            pJob->Release();
        g_script.timerJobs.clear();
        g_script.recording = false;
    }

    // The jobs answered, then the condition.
    bool WaitFor(const std::function<bool()>& condition)
    {
        Serve();
        return condition();
    }

    // Answers every job the sessions have executed, as the scripted server would, until none is left.
    void Serve()
    {
        for (int nRound = 0; nRound < 1000; nRound++) {
            kiv::rudiv::IJob* pJob = nullptr;
            {
                std::lock_guard<std::mutex> hold(g_script.lock);
                if (g_script.executed.empty())
                    return;
                pJob = g_script.executed.front();
                g_script.executed.erase(g_script.executed.begin());
            }
            Answer(pJob);
            pJob->Release();
        }
        ADD_FAILURE() << "the sessions keep executing jobs";
    }
    void Answer(kiv::rudiv::IJob* pJob)
    {
        const char* lpszClass = "";
        pJob->Get("ObjClsName", &lpszClass);
        const std::string cls = lpszClass ? lpszClass : "";
        if (cls == "CTAJob_Time") {
            g_script.timers++;
            pJob->Set("AddRef");
            std::lock_guard<std::mutex> hold(g_script.lock);
            g_script.timerJobs.push_back(pJob); // the timer is driven by the test: FireTimers
            return;
        }
        auto* pRig = dynamic_cast<CRigJob*>(pJob);
        if (cls == "CTAJob_OpenEx" || cls == "CTAJob_Open") {
            if (g_script.beforeOpenAnswer)
                g_script.beforeOpenAnswer();
            g_script.opens++;
            g_script.openOptions.push_back(pRig ? pRig->m_seen : std::map<std::string, std::string>{});
            kiv::rudiv::IClient* pClient = nullptr;
            pJob->Get("Client", &pClient);
            g_script.openClients.push_back(pClient);
            pJob->Set("ErrType", g_script.refuseOpens ? 1 : 0);
            pJob->Set("ErrInfo", g_script.refuseOpens ? "refused" : "");
        } else if (cls == "CTAJob_CloseEx") {
            g_script.closes++;
        } else if (cls == "CTAJob_InetTQL") {
            g_script.requests++;
            g_script.lastRequestOptions = pRig ? pRig->m_seen : std::map<std::string, std::string>{};
            pJob->Set("ErrType", g_script.timeOutAnswers ? 7 : 0);
            pJob->Set("ErrCode", g_script.timeOutAnswers ? 10001 : 0);
        }
        Complete(pJob);
    }
    // Completes every timer the sessions started and the test has not fired yet, whatever their time (the test's
    // clock decides what is due), then answers what they executed.
    void FireTimers()
    {
        Serve();
        std::vector<kiv::rudiv::IJob*> timers;
        {
            std::lock_guard<std::mutex> hold(g_script.lock);
            timers.swap(g_script.timerJobs);
        }
        for (kiv::rudiv::IJob* pTimer : timers) {
            Complete(pTimer);
            pTimer->Release();
        }
        Serve();
    }
    // Hands a finished job to the session of its client, as the manager's dispatch does.
    void Complete(kiv::rudiv::IJob* pJob)
    {
        kiv::rudiv::IClient* pClient = nullptr;
        pJob->Get("Client", &pClient);
        auto* pSession = static_cast<CKIVSession*>(manager->FindSession(pClient));
        if (pSession)
            pSession->JobQueueNotify(pJob);
    }

    // Pops the global queue into (type, error info) records, releasing the jobs.
    std::vector<std::pair<int, std::string>> PopAll()
    {
        std::vector<std::pair<int, std::string>> events;
        while (true) {
            kiv::mobile::tagEventInfo event{};
            manager->PopEvent(event);
            if (event.nEventType == 0 && !event.pJob)
                break; // the queue was empty
            const char* lpszInfo = "";
            if (event.pJob) {
                event.pJob->Get("ErrInfo", &lpszInfo);
                events.emplace_back(event.nEventType, lpszInfo ? lpszInfo : "");
                event.pJob->Release();
            } else {
                events.emplace_back(event.nEventType, "");
            }
        }
        return events;
    }
    std::vector<int> Types()
    {
        std::vector<int> types;
        for (auto& [type, info] : PopAll())
            types.push_back(type);
        return types;
    }

    TestAppCore core;
    RecordingSink sink;
    RecordingHook hook{"hook"}, first{"first"}, second{"second"}; // outlive the sessions' exit in TearDown
    std::unique_ptr<CKIVSSManager> manager;
    std::atomic<int64_t> now{1'000'000};
    bool withClient = true;
};

} // namespace qhtest
