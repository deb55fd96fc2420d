// The 5X client's trading path and the genuineness work it does per request:
// - Za50Program: the scout program of the loopback site run by the engine's evaluator (programs per second).
// - Za50Token/ours: a whole per-request token (program and SM3); /openssl: OpenSSL's SM3 over the same bytes.
// - Za50FunctionCall/ours: a function call through the engine (CTAJob_ZA50_FuncCall on a CT_5X client);
//   /model: the same call through the trading model's own transport. Both against one loopback trading site.

#include "RatioReport.h"
#include "TradeBenchSite.h"

#include "peers/transport/TradeGuard.h"
#include "peers/transport/TradeServer.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TAJob.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "rudiv/src/applayer-5x/TAClient5X.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcJob.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "rudiv/src/applayer-5x/guard/ClientGuard.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using loopkit::CTradeSite;
using loopkit::tagTRADECALLANSWER;
using loopkit::tagTRADEREQUEST;
using loopkit::tagTRADESITE;

// Sixteen fields separated by semicolons. The guard and the client object both use this one text,
// so the two sides work from the same machine data.
constexpr char kMachineInfo[] = "a;FIELD-TWO;c;d;e;f;g;h;00:1A:2B;j;k;GUID-12;m;n;o;12AB-34CD";

using namespace tradebench;

// The client the programs' functions read.
class CInfoObject : public kiv::IObject
{
public:
    void _release() override {}
    void _set(const char*, va_list) override {}
    // The name asked for is ignored and every request gets the same text. The caller must pass a
    // char* and then an unsigned size, in that order, because va_arg reads them without any check;
    // snprintf cuts the text to that size and terminates it.
    void _get(const char*, va_list args) override
    {
        char* lpBuffer = va_arg(args, char*);
        const unsigned nSize = va_arg(args, unsigned);
        std::snprintf(lpBuffer, nSize, "%s", kMachineInfo);
    }
};

// Records every feed, so that the reference hashes the same bytes.
class CRecordingRunner : public CRunnerNone
{
public:
    // The numbers 7 and 9 are the ones Za50Program gives its runner. Keep them equal, so that both
    // run the program under the same conditions.
    CRecordingRunner(kiv::IObject* pClient) : CRunnerNone(pClient, 7, 9) {}
    void Feed(const void* lpData, unsigned int cbData) override
    {
        // The bytes are copied, so they can be hashed after the run has ended, and each feed stays
        // a separate entry, so the reference makes the same sequence of updates.
        m_feeds.emplace_back(static_cast<const char*>(lpData), cbData);
    }
    std::vector<std::string> m_feeds;
};

constexpr char kFormula[] =
    "V0=F0(1,2); V1=F1(3,4); V2=F2(5,6); V3=F3(7,8); V4=F4(9,10); V5=F5(11,12); V6:F6(13,14)+1;";

// Members are initialised in the order of declaration: scout is taken from guard, so guard has to
// stand before it. The guard and the program are both made from kFormula and must stay that way,
// because Za50Token_ours looks for the program at the end of the scout data.
struct Guard {
    loopkit::CTradeGuard guard{kMachineInfo, kFormula};
    std::string scout = guard.ScoutData();
    std::string program = loopkit::GuardProgram(kFormula);
    CGuardEvaluator evaluator;
    CInfoObject client;
};

Guard& G()
{
    // Held through a pointer that is not deleted, so no destructor runs at exit and addresses
    // taken from it hold for the whole run.
    static Guard* g = new Guard;
    return *g;
}

void Za50Program(benchmark::State& state)
{
    Guard& g = G();
    for (auto _ : state) {
        // A new runner for each iteration keeps what one run collected out of the next.
        CRunnerNone runner(&g.client, 7, 9);
        if (!g.evaluator.Run(reinterpret_cast<const uint8_t*>(g.program.data()), g.program.size(), &runner))
            state.SkipWithError("the program did not run");
        benchmark::DoNotOptimize(runner.Collected().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Za50Program)->Unit(benchmark::kMicrosecond);

void Za50Token_ours(benchmark::State& state)
{
    Guard& g = G();
    tagSCOUTINPUT in;
    in.lpData = reinterpret_cast<const uint8_t*>(g.scout.data());
    in.cbData = g.scout.size();
    // The scout data ends with the program.
    in.nCodeOffset = g.scout.size() - g.program.size();
    // Offset and size together mark the tail of the scout data: with 1,000 bytes of scout data and
    // a program of 300, the code starts at 700. A program longer than the scout data would make
    // the unsigned subtraction wrap.
    in.cbCode = g.program.size();
    in.pClient = &g.client;
    uint8_t token[32];
    uint32_t nCounter = 0;
    for (auto _ : state) {
        // The counter is raised before the call, so the first token is built with 1 and each later
        // one with a new number. 32 bytes is the length of an SM3 digest, and any other result
        // counts as a failure.
        if (BuildClientToken(g.evaluator, in, 0, ++nCounter, token, sizeof token) != 32)
            state.SkipWithError("no token");
        benchmark::DoNotOptimize(token);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Za50Token_ours)->Name("Za50Token/ours")->Unit(benchmark::kMicrosecond);

// The program runs once, before the loop, and only the hashing of the recorded feeds is timed. The
// gap to Za50Token/ours therefore includes running the program, not just the difference between
// two SM3 implementations.
void Za50Token_openssl(benchmark::State& state)
{
    Guard& g = G();
    CRecordingRunner recorder(&g.client);
    g.evaluator.Run(reinterpret_cast<const uint8_t*>(g.program.data()), g.program.size(), &recorder);
    // Fetched once ahead of the loop, so that looking up the algorithm is not part of the timing.
    EVP_MD* sm3 = EVP_MD_fetch(nullptr, "SM3", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    for (auto _ : state) {
        // Initialising again resets the context, which lets one context serve all iterations.
        EVP_DigestInit_ex(ctx, sm3, nullptr);
        for (const std::string& feed : recorder.m_feeds)
            EVP_DigestUpdate(ctx, feed.data(), feed.size());
        EVP_DigestFinal_ex(ctx, digest, &nDigest);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(sm3);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Za50Token_openssl)->Name("Za50Token/openssl")->Unit(benchmark::kMicrosecond);

// One loopback trading site; a trading-model client and an engine with a CT_5X client, both logged in to it.
struct Calls {
    std::unique_ptr<CTcCliModel> model;
    std::unique_ptr<CTradeSite> site;
    CTcClient* client = nullptr;
    kiv::rudiv::IEngine* pIEngine = nullptr;
    CRIZaduze* pEngine = nullptr;
    kiv::rudiv::IClient* pIClient = nullptr;
    std::string home = benchFolder("qh-za50-bench"); // with its trailing '/'

    // The order matters: the model is initialised before it creates the peer that PlainSite takes,
    // the site is started before its port is handed out, and the model's client has finished
    // logging in before the engine starts against the same site. Failures are printed and the
    // construction goes on, so look at stderr first when a call benchmark reports an error.
    Calls()
    {
        RegisterAllRudivClasses();
        model = std::make_unique<CTcCliModel>(home.c_str(), nullptr, "Org", "Uid", 0, 14, 1);
        char szError[256] = {};
        if (!model->InitInstance(szError, sizeof(szError)))
            std::fprintf(stderr, "model: %s\n", szError);
        model->m_bServerKeySignRequired = 0;
        model->m_bFindBestSite = 0;
        model->m_bInitQueryOn = 0;
        CTcPeer* pKeyed = model->CreatePeer(0, false);
        const std::string login = PackDict({{100, {120, 134, 125, 123, 138, 1248, 1214, 1303, 1216, 1206, 1203}},
                                            {101, {1212, 120, 122, 125, 1248, 110}}});
        const std::string funcs = PackDict({{112, kCallFields}, {113, {1250}}, {200, kCallFields}, {201, {7, 8}}});
        tagTRADESITE s = PlainSite(pKeyed, login, funcs);
        // The 20 in the head line is the number of rows appended below, so the two have to be
        // changed together. Row 3 becomes "row3|3|".
        std::string rows = "0||20|||\r\n";
        for (int r = 0; r < 20; ++r)
            rows += "row" + std::to_string(r) + "|" + std::to_string(r) + "|\r\n";
        // The rows are captured by value because the handler goes into the site and is used after
        // this constructor has returned. Functions 100 and 112 get one row each; any other number,
        // including the 200 that both benchmarks call, gets the 20 rows.
        s.m_call = [rows](uint16_t wFunc, int, const tagTRADEREQUEST&) -> tagTRADECALLANSWER {
            if (wFunc == 100)
                return {0, "0||1|||\r\n12|10086|Bench|1|S|F|\r\n"};
            if (wFunc == 112)
                return {0, "0||1|||\r\nCK|\r\n"};
            return {0, rows};
        };
        pKeyed->DbgReleasePeerInstance(__FILE__, __LINE__);
        site = std::make_unique<CTradeSite>(s);
        site->Start();
        model->AddSiteGroup(1, "bench", false);
        model->AddSite(1, 1, "site", "127.0.0.1", site->Port(), 0, 0, enumTCPTUNNELMODE(0));
        client = model->CreateClient(0);
        client->SetGrpID(1);
        client->SetClientAccount(8, "10086", "jy", "tx");
        CTcJob* pJob = client->TraderLogin(nullptr, 0, 0);
        // The login is waited for, up to 30 seconds, and its error fields are read before the job
        // is released, since the pointer must not be used after that.
        pJob->WaitForCompletion(30000);
        if (pJob->m_nErrType != 0)
            std::fprintf(stderr, "model login: %d %s\n", pJob->m_nErrCode, pJob->m_szErrInfo);
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        StartEngine();
    }

    // Needs the site to be running, because its port goes into the configuration. The engine
    // thereby reaches the same site as the model, which is what makes the two call benchmarks
    // comparable.
    void StartEngine()
    {
        const std::string config = "<RIZaduze><DEDIZ Enable=\"1\" HomePath=\"" + home + "\" WorkPath=\"" + home +
                                   "\"/><ClusterGroup><Cluster ID=\"1\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"" +
                                   std::to_string(site->Port()) + "\"/></Cluster></ClusterGroup></RIZaduze>";
        pIEngine = RuDiv_CreateInstanceEx(config.c_str(), unsigned(config.size()), home.c_str(), "");
        pEngine = static_cast<kiv::rudiv::Engine*>(pIEngine)->GetEngine();
        // Set between creating the engine and StartupEx, so the engine's model starts with them.
        pEngine->GetTcCliModel()->m_bServerKeySignRequired = 0;
        pEngine->GetTcCliModel()->m_bInitQueryOn = 0;
        char szError[128] = {};
        if (!pIEngine->StartupEx(szError, sizeof szError))
            std::fprintf(stderr, "engine: %s\n", szError);
        pIClient = pIEngine->CreateClient("CT_5X", 1);
        // The open job is given a queue of its own, whereas Run passes none and collects from the
        // engine's default queue.
        kiv::rudiv::IJobQueue* pQueue = pIEngine->CreateJobQueue("bench-open", nullptr, nullptr, false, true);
        kiv::rudiv::IJob* pOpen = pIEngine->CreateJob(pIClient, "CTAJob_Open", 0, 0, 0, pQueue);
        pOpen->Execute();
        pOpen->Release();
        pQueue->Release();
        // The account has to be set before the login below and is the same one the model's client
        // uses.
        if (auto* pClient = dynamic_cast<CTAClient5X*>(pIClient))
            pClient->GetTcClient()->SetClientAccount(8, "10086", "jy", "tx");
        if (Run("CTAJob_ZA50_Login", 0) != 0)
            std::fprintf(stderr, "engine login failed\n");
    }

    // A trading job by class name; its error kind when it has come back.
    int Run(const char* lpszClass, int nFunc)
    {
        kiv::rudiv::IJob* pJob = pIEngine->CreateJob(pIClient, lpszClass, 0, 0, 0, nullptr);
        if (!pJob)
            return -1;
        // The login passes 0 and so leaves both parameters unset.
        if (nFunc) {
            pJob->Set("FuncType", 1);
            pJob->Set("FuncID", nFunc);
        }
        pJob->Execute();
        int nErrType = -1;
        // A completion fetched here may belong to another job; it is released and the loop goes
        // on. The 30 seconds apply to each fetch, and when one brings nothing the result stays -1.
        for (;;) {
            DWORD nCode = 0;
            CVizuJob* pDone = pEngine->DefaultQueue().GetQueuedCompletionJob(30000, &nCode);
            if (!pDone)
                break;
            // Compared before the release, after which pDone must not be used. The error kind is
            // then read through pJob, which this method holds until its own Release at the end.
            const bool bMine = JobToIJob(pDone) == pJob;
            pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
            if (bMine) {
                pJob->Get("ErrType", &nErrType);
                break;
            }
        }
        pJob->Release();
        return nErrType;
    }
};

Calls& C()
{
    // The first caller pays for both logins, ahead of its timed loop. Like the guard, the object
    // is not deleted, so nothing is torn down at exit.
    static Calls* c = new Calls;
    return *c;
}

void Za50FunctionCall_ours(benchmark::State& state)
{
    Calls& c = C();
    for (auto _ : state)
        if (c.Run("CTAJob_ZA50_FuncCall", 200) != 0)
            state.SkipWithError("the call failed");
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is used because the calling thread mostly waits for the site, and its own CPU
// time would leave that waiting out.
BENCHMARK(Za50FunctionCall_ours)->Name("Za50FunctionCall/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);

void Za50FunctionCall_model(benchmark::State& state)
{
    Calls& c = C();
    // The empty parameter set is shared by all requests, so filling one in is not part of the
    // measured time.
    CTcParameterSet params;
    for (auto _ : state) {
        CTcJob* pJob = c.client->SendRequest(1, 1, 200, VIZUJOB_SYNC, &params, 0, TCJOBF_NORECONNECT);
        pJob->WaitForCompletion(30000);
        if (pJob->m_nErrType != 0)
            state.SkipWithError(pJob->m_szErrInfo);
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Za50FunctionCall_model)->Name("Za50FunctionCall/model")->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
