// The trading job against loopback trading sites:
// - TcFindBestSite/<n>: a find-best-site job over n sites connected all at once, each answering its load query
//   (time to a decision).
// - TcServerInfoRoundTrip: a login job over one site up to its server-information answer (round trips per second).

#include "bench/RatioReport.h"
#include "peers/transport/TradeServer.h"
#include "rorezavo/clibdebug.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcJob.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using loopkit::CTradeServer;
using loopkit::TradeAnswer;
using loopkit::tagTRADEREPLY;
using loopkit::tagTRADEREQUEST;

// One model with a growing set of site groups. The servers are kept here because the model knows
// them only by address and port, and they must go on answering while jobs run.
struct Bench {
    std::unique_ptr<CTcCliModel> model;
    std::string serverInfo; // enciphered with the model's key over its first 40 bytes
    std::vector<std::unique_ptr<CTradeServer>> servers;
    DWORD nextGroup = 1;

    Bench()
    {
        model = std::make_unique<CTcCliModel>(benchFolder("tc_job_bench").c_str(), nullptr, "Org", "Uid", 0, 14, 1);
        char szError[256] = {};
        if (!model->InitInstance(szError, sizeof(szError)))
            std::fprintf(stderr, "model: %s\n", szError);
        model->m_bServerKeySignRequired = 0;
        model->m_bFindBestSite = 0;
        // All zero but for byte 17, then the first 40 bytes are enciphered in place; 40 is five of
        // Blowfish's 8-byte blocks. The last four bytes stay plain. The peer is made only to do
        // this and is released straight after.
        std::string body(44, '\0');
        body[17] = 1;
        CTcPeer* pKeyed = model->CreatePeer(0, false);
        pKeyed->BlowfishEncrypt(reinterpret_cast<BYTE*>(body.data()), 40);
        pKeyed->DbgReleasePeerInstance(__FILE__, __LINE__);
        serverInfo = body;
    }
    // A group of n answering sites.
    DWORD Group(int nSites)
    {
        const DWORD dwGrp = nextGroup++;
        model->AddSiteGroup(dwGrp, "bench", true);
        // A local copy, so each server's handler owns its own text and does not reach back into
        // this object.
        const std::string info = serverInfo;
        for (int i = 0; i < nSites; ++i) {
            // Request 3002 gets the server information and every other request the same load
            // figures. The request's transaction id is returned in the answer.
            servers.push_back(std::make_unique<CTradeServer>([info](const tagTRADEREQUEST& r) {
                if (r.m_wReqNo == 3002)
                    return std::vector<tagTRADEREPLY>{{TradeAnswer(r.m_dwTransId, 3002, info), false}};
                return std::vector<tagTRADEREPLY>{
                    {TradeAnswer(r.m_dwTransId, r.m_wReqNo, loopkit::TradeLoadBody(10, 100, 0)), false}};
            }));
            // The server has to be listening before its port can be given to the model.
            servers.back()->Start();
            model->AddSite(dwGrp, DWORD(i + 1), "site", "127.0.0.1", servers.back()->Port(), 0, 0,
                           enumTCPTUNNELMODE(0));
        }
        return dwGrp;
    }
};

Bench& B()
{
    static Bench* b = new Bench;
    return *b;
}

// Runs one job at a time on a client made for this run and destroyed after it. The state is set
// back to unconnected before each job, so none starts from what the last one left.
void RunJobs(benchmark::State& state, DWORD dwGrp, bool bLogin)
{
    CTcClient* pClient = B().model->CreateClient(0);
    pClient->SetGrpID(dwGrp);
    for (auto _ : state) {
        pClient->SetClientState(TCSTATE_NOCONNECTION);
        CTcJob* pJob = bLogin ? pClient->TraderLogin(nullptr, 0, 0) : pClient->FindBestSite(0, 0);
        pJob->WaitForCompletion(30000);
        // Only a find-best-site job has to succeed. These sites answer a login's later requests
        // with load figures, so a login's error is not treated as a failure.
        if (!bLogin && pJob->m_nErrType != 0)
            state.SkipWithError(pJob->m_szErrInfo);
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
    state.SetItemsProcessed(state.iterations());
    B().model->DestroyClient(pClient);
}

void TcFindBestSite(benchmark::State& state)
{
    // Static, so repeated runs reuse the groups instead of starting more servers. The first entry
    // starts all 72, whichever size is being measured.
    static DWORD groups[2] = {B().Group(8), B().Group(64)};
    RunJobs(state, groups[state.range(0) == 8 ? 0 : 1], false);
}
BENCHMARK(TcFindBestSite)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

void TcServerInfoRoundTrip(benchmark::State& state)
{
    // A group with a single site, also built once and before the timed loop.
    static DWORD dwGrp = B().Group(1);
    RunJobs(state, dwGrp, true);
}
BENCHMARK(TcServerInfoRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
