// The connect job and the host finder against loopback family-11 loader servers that all answer at once:
// - OpenParallel/4: a connect job racing 4 hosts (parallel mode) up to its selection; OpenParallel/25: a 25-host
//   cluster, which the job probes through the host finder before it connects the chosen host.
// - FindNearSite/<n>: the host finder's parallel probe of n hosts alone.

#include "bench/RatioReport.h"
#include "rudiv/src/TAHostFinder.h"
#include "tests/rudiv/engine/LoaderKit.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using loaderkit::CLoaderClient;

namespace {

struct ConnectBench
{
    std::vector<std::unique_ptr<loopkit::CFamily11Server>> servers;
    std::vector<uint16_t> ports;
    std::string home;
    loaderkit::tagLOADERENGINE engine;

    ConnectBench()
    {
        for (int i = 0; i < 25; ++i) {
            servers.push_back(std::make_unique<loopkit::CFamily11Server>(loaderkit::LoaderScript({10, 100})));
            servers.back()->Start();
            ports.push_back(servers.back()->Port());
        }
        home = benchFolder("engine_connect_bench");
        // Cluster 4: the first four servers; cluster 25: all of them.
        const std::string xml = "<RIZaduze><DEDIZ Enable=\"0\"/><Balance JustNet=\"0\" TimeLimit=\"8000\"/>"
                                "<ClusterGroup>" +
                                loaderkit::ClusterElement(4, {ports.begin(), ports.begin() + 4}, true) +
                                loaderkit::ClusterElement(25, ports, true) + "</ClusterGroup></RIZaduze>";
        if (!engine.Start(xml, home))
            std::fprintf(stderr, "engine did not start\n");
    }
    // Jobs of ended connections pile up in the default queue; they are dropped between rounds.
    void DrainDefault()
    {
        unsigned nError = 0;
        while (kiv::rudiv::IJob* pJob = engine.pEngine->DefaultQueue().GetCompletionJob(0, nError))
            pJob->Release();
    }
};

ConnectBench& B()
{
    static ConnectBench* b = new ConnectBench; // the engine's threads may outlive main's return
    return *b;
}

void OpenParallel(benchmark::State& state)
{
    const unsigned nCluster = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        kiv::rudiv::IClient* pClient = B().engine.pIEngine->CreateClient("CT_INET", nCluster);
        kiv::rudiv::IJob* pOpen = B().engine.pIEngine->CreateJob(pClient, "CTAJob_Open", 0, 0, 0, B().engine.pQueue);
        pOpen->Execute();
        int nType = -1;
        pOpen->Get("ErrType", &nType);
        pOpen->Release();
        if (nType != 0)
            state.SkipWithError("connect failed");
        state.PauseTiming();
        kiv::rudiv::IJob* pClose =
            B().engine.pIEngine->CreateJob(pClient, "CTAJob_CloseEx", 0, 0, 0, B().engine.pQueue);
        pClose->Execute();
        pClose->Release();
        pClient->Release();
        B().DrainDefault();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OpenParallel)->Arg(4)->Arg(25)->UseRealTime()->Unit(benchmark::kMillisecond);

void FindNearSite(benchmark::State& state)
{
    const size_t nSites = static_cast<size_t>(state.range(0));
    kiv::rudiv::IClient* pClient = B().engine.pIEngine->CreateClient("CT_INET", nSites == 4 ? 4 : 25);
    CTACluster* pCluster = B().engine.pEngine->SearchCluster(nSites == 4 ? 4 : 25);
    std::vector<size_t> hosts;
    for (size_t i = 0; i < nSites; ++i)
        hosts.push_back(i);
    for (auto _ : state) {
        auto* pFinder = new CTAHostFinder();
        pFinder->InitializeFinder(B().engine.pEngine, dynamic_cast<CTAClient*>(pClient), *pCluster, hosts);
        TClibStr trace;
        if (pFinder->FindNearSite(trace) < 0)
            state.SkipWithError("no site found");
        pFinder->Delete();
    }
    state.SetItemsProcessed(state.iterations());
    pClient->Release();
}
BENCHMARK(FindNearSite)->Arg(4)->Arg(25)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
