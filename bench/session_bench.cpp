// Requests through a session over the engine's Inet client and the loopback Inet server:
// - Requests/ours/<hooks>: a named call executed through the session, answered by the server and popped from the
//   manager's event queue, with 0 or 6 global hooks on the way;
// - Requests/engine/<hooks>: the same call run on the session's engine client directly on a synchronous queue (the
//   hooks argument only pairs the cases).
// Each thread has a session of its own; 1 and 8 threads.

#include "bench/RatioReport.h"
#include "tests/SessionManager/support/InetHome.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qhtest;

constexpr int kThreads = 8;
constexpr int kHooks = 6;

// A hook that passes everything on.
class PassingHook : public kiv::mobile::IEventHook {
public:
    const char* GetHookName() override { return "pass"; }
    int32_t OnSessionLoginSuccess(kiv::mobile::ISession*) override { return 0; }
    int32_t OnSessionReserved() override { return 0; }
    int32_t OnSessionExitComplete(kiv::mobile::ISession*) override { return 0; }
    int32_t OnSendBefore(kiv::mobile::ISession*, kiv::mobile::tagEventInfo*) override { return 0; }
    int32_t OnRecvAfter(kiv::mobile::ISession*, kiv::mobile::tagEventInfo*) override { return 0; }
};

struct Bench {
    InetSessionRig rig;
    std::vector<CKIVSession*> sessions;
    std::vector<kiv::rudiv::IJobQueue*> queues;
    PassingHook hooks[kHooks];
    const std::string body = std::string(64, 'b');

    Bench()
    {
        if (!rig.inet.ready || rig.initResult != 0) {
            std::fprintf(stderr, "the server or the engine did not start\n");
            return;
        }
        for (int i = 0; i < kThreads; i++) {
            CKIVSession* pSession = rig.LoggedInSession(("S" + std::to_string(i)).c_str());
            if (!pSession) {
                std::fprintf(stderr, "session %d did not log in\n", i);
                return;
            }
            sessions.push_back(pSession);
            queues.push_back(rig.manager->GetEngine()->CreateJobQueue(("sync" + std::to_string(i)).c_str(), nullptr,
                                                                      nullptr, false, true));
        }
        rig.PopTypes();
    }
    ~Bench()
    {
        for (kiv::rudiv::IJobQueue* pQueue : queues)
            pQueue->Release();
    }
    bool Ready() const { return sessions.size() == size_t(kThreads); }
    void SetHooks(int nHooks)
    {
        for (PassingHook& hook : hooks)
            rig.manager->RemoveGlobalEventHook(&hook);
        for (int i = 0; i < nHooks; i++)
            rig.manager->AddGlobalEventHook(&hooks[i]);
    }
    void Fill(kiv::rudiv::IJob* pJob) const
    {
        pJob->Set("Name", "echo");
        pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
    }
    // One event popped from the manager's queue (any thread's: every thread waits for as many as it sent).
    bool PopOne()
    {
        for (;;) {
            kiv::mobile::tagEventInfo event{};
            rig.manager->PopEvent(event);
            if (event.pJob) {
                event.pJob->Release();
                return true;
            }
            if (event.nEventType != 0)
                return true;
            std::this_thread::yield();
        }
    }
};

Bench& Shared()
{
    static Bench* pBench = new Bench(); // lives to the process's end: the engine's threads outlast main's return
    return *pBench;
}

void ThroughSession(benchmark::State& state)
{
    Bench& bench = Shared();
    if (!bench.Ready()) {
        state.SkipWithError("no sessions");
        return;
    }
    if (state.thread_index() == 0)
        bench.SetHooks(static_cast<int>(state.range(0)));
    CKIVSession* pSession = bench.sessions[size_t(state.thread_index())];
    for (auto _ : state) {
        kiv::rudiv::IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
        bench.Fill(pJob);
        pSession->Execute(pJob);
        pJob->Release();
        bench.PopOne();
    }
    state.SetItemsProcessed(state.iterations());
}

void OnTheEngine(benchmark::State& state)
{
    Bench& bench = Shared();
    if (!bench.Ready()) {
        state.SkipWithError("no sessions");
        return;
    }
    const size_t nIndex = size_t(state.thread_index());
    kiv::rudiv::IEngine* pEngine = bench.rig.manager->GetEngine();
    kiv::rudiv::IClient* pClient = bench.sessions[nIndex]->GetClient();
    for (auto _ : state) {
        kiv::rudiv::IJob* pJob = pEngine->CreateJob(pClient, "CTAJob_InetTQL", 0, 0, 0, bench.queues[nIndex]);
        bench.Fill(pJob);
        pJob->Execute();
        pJob->Release();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ThroughSession)->Name("Requests/ours")->Arg(0)->Arg(kHooks)->Threads(1)->Threads(kThreads)->UseRealTime();
BENCHMARK(OnTheEngine)->Name("Requests/engine")->Arg(0)->Arg(kHooks)->Threads(1)->Threads(kThreads)->UseRealTime();

} // namespace
