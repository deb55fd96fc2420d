// The RPC client's remote calls against the loopback RPC server, and the X7 push parsers:
// - Invoke/ours/1frame and Invoke/ours/3frames: remote calls per second whose answers come in 1 or 3 fragments,
//   against Invoke/socket/1frame and Invoke/socket/3frames: the same request and answer frames exchanged over a
//   plain blocking socket with the same server (the ratio shows what the engine's call path costs).
// - PushParse/ours/route, PushParse/ours/chain: route pushes (user section rewriting a user, then a message) and
//   chain user-management pushes parsed per second, against PushParse/copy/route and PushParse/copy/chain: only
//   the copy of the push body every push job makes.

#include "bench/RatioReport.h"
#include "peers/transport/RpcServer.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-rpc/PushParseX7.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace loopkit::rpcwire;

// Holds the server, the engine with its one client and RPC user, and the two push bodies that the
// cases share. The constructor builds them in order of need: the started server's port goes into
// the engine's XML, and the ID of the created user goes into the route push.
struct Bench
{
    std::string home = benchFolder("rpc_bench");
    std::unique_ptr<loopkit::CRpcServer> pServer;
    kiv::rudiv::IEngine* pIEngine = nullptr;
    CRIZaduze* pEngine = nullptr;
    kiv::rudiv::IClient* pClient = nullptr;
    kiv::rudiv::IJobQueue* pSync = nullptr;
    uint32_t dwVUID = 0;
    std::string routePush, chainPush;

    Bench()
    {
        loopkit::tagRPCSETTINGS settings;
        // The server takes its key from the engine's own model settings, so both ends cipher with
        // the same one.
        settings.strBlowfishKey = GetTcModelSettings().strBlowfishKey;
        pServer = std::make_unique<loopkit::CRpcServer>(settings);
        pServer->Start();
        pServer->SetCallFrames("one", {loopkit::RpcAnswer(std::string(64, 'a'))});
        // Each fragment carries 64 bytes, so this answer brings 192 bytes where "one" brings 64:
        // the two cases differ in payload as well as in frame count.
        pServer->SetCallFrames("three", std::vector<loopkit::tagRPCFRAME>(3, loopkit::RpcAnswer(std::string(64, 'a'))));
        // Clients and jobs are created below from names such as CT_RPC, so the classes are
        // registered before the engine is made.
        RegisterAllRudivClasses();
        const std::string xml = "<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGroup><Cluster ID=\"1\"><Host ID=\"1\" "
                                "Addr=\"127.0.0.1\" Port=\"" +
                                std::to_string(pServer->Port()) + "\"/></Cluster></ClusterGroup></RIZaduze>";
        pIEngine = RuDiv_CreateInstanceEx(xml.data(), static_cast<unsigned>(xml.size()), home.c_str(), home.c_str());
        pEngine = static_cast<kiv::rudiv::Engine*>(pIEngine)->GetEngine();
        char szError[128] = {};
        if (!pIEngine->StartupEx(szError, sizeof szError))
            std::fprintf(stderr, "engine: %s\n", szError);
        pClient = pIEngine->CreateClient("CT_RPC", 1);
        // The same 0x12 is given to the RPC user, to the pushed user and to the first four digits
        // of szAP; change them together.
        pClient->Set("ServerID", 0x12u);
        auto* pUser = static_cast<CTARpcUserInfo*>(
            pIEngine->CreateRPCVUser("bench", "dev", "build", "10.0.0.1", "1.2.3.4", "001122334455", 120, "1.0", 0x12, 1));
        dwVUID = pUser->m_dwVUserID;
        // Files the user under 4321, the number that the chain push carries in its header.
        pUser->m_pEngine->RpcUsers().NewTransID(4321, pUser);
        pSync = pIEngine->CreateJobQueue("sync", nullptr, nullptr, false, true);
        if (Run("CTAJob_OpenRPCEx", [](kiv::rudiv::IJob*) {}) != 0)
            std::fprintf(stderr, "open failed\n");
        tagRPCUSER user;
        user.strUID = "pushed";
        user.dwServerID = 0x12;
        char szAP[16] = {};
        // Four hex digits of server ID, then eight of user ID: 0x12 and a user ID of 1 give
        // "001200000001". With the terminator that is 13 of the 16 bytes.
        snprintf(szAP, sizeof szAP, "%04X%08X", 0x12u, dwVUID);
        routePush = RouteHeader(103) + RouteRouting(szAP, Le(0, 1) + UserBytes(user, false), "desc", 1) +
                    Text("a pushed message");
        chainPush = ChainHeader(4321, 601) + ChainRouting(false, 0, "", "cmd", 0) + UserBytes(user, false);
    }
    // Runs one job of the named class to its end: setup fills in the arguments, Execute runs it,
    // and the error fields are read straight afterwards, which relies on the synchronous queue.
    // Returns ErrType, where 0 means success; it starts at -1, so a job that reports no type
    // counts as failed.
    template <typename Setup>
    int Run(const char* lpszClass, Setup setup)
    {
        kiv::rudiv::IJob* pJob = pIEngine->CreateJob(pClient, lpszClass, 0, 0, 0, pSync);
        setup(pJob);
        pJob->Execute();
        int nType = -1, nCode = 0;
        pJob->Get("ErrType", &nType);
        pJob->Get("ErrCode", &nCode);
        if (nType != 0)
            std::fprintf(stderr, "%s: %d %d\n", lpszClass, nType, nCode);
        // The error values were copied into locals, so the job can go before the return.
        pJob->Release();
        return nType;
    }
};

// Builds the rig on the first call and hands out the same one from then on.
Bench& B()
{
    static Bench* b = new Bench; // the engine's threads may outlive main's return
    return *b;
}

void Invoke(benchmark::State& state, const char* lpszName)
{
    const std::string body(32, 'q');
    for (auto _ : state) {
        if (B().Run("CTAJob_RPCInvoke", [&](kiv::rudiv::IJob* pJob) {
                // lpszName picks the answer: the server holds one fragment for "one" and three for
                // "three".
                pJob->Set("Body", unsigned(B().dwVUID), "CT_TQL", lpszName,
                          reinterpret_cast<const unsigned char*>(body.data()), unsigned(body.size()));
                pJob->Set("Composite", "Y");
            }) != 0) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The call's request frame (as the engine sent it last) written and its answer frames read over a socket of its
// own.
void SocketCall(benchmark::State& state, const char* lpszName, int nFrames)
{
    const std::string body(32, 'q');
    // This call makes the server record a request of the wanted name, so the last entry for 4565
    // below is the one to replay.
    B().Run("CTAJob_RPCInvoke", [&](kiv::rudiv::IJob* pJob) {
        pJob->Set("Body", unsigned(B().dwVUID), "CT_TQL", lpszName, reinterpret_cast<const unsigned char*>(body.data()),
                  unsigned(body.size()));
        pJob->Set("Composite", "Y");
    });
    // As the server read it: deciphered, so it goes plain here.
    loopkit::tagFRAME11 request = B().pServer->Requests(4565).back();
    request.m_cEncryption = 0;
    request.m_nRawLength = -1;
    // Built once ahead of the loop, so that only the exchange itself is timed.
    const std::string frame = loopkit::Frame11(request);
    const int hSocket = loopkit::ConnectTo("127.0.0.1", B().pServer->Port());
    for (auto _ : state) {
        loopkit::SendAll(hSocket, frame);
        // nFrames must match what SetCallFrames registered for the name: with too few, leftover
        // frames would be taken for the next round's answer; with too many, the read would wait
        // for bytes that never come.
        for (int i = 0; i < nFrames; ++i) {
            std::string head, rest;
            // The rest of a frame is byte 5 plus the little-endian 16-bit number in bytes 6 and 7.
            // With 2, 0x50 and 1 there, 2 + 80 + 256 = 338 bytes follow the 14 of the head. The
            // unsigned casts keep bytes from 0x80 up from counting as negative.
            if (!loopkit::RecvExact(hSocket, head, 14) ||
                !loopkit::RecvExact(hSocket, rest, size_t((unsigned char)head[5]) + (unsigned char)head[6] +
                                                       (size_t((unsigned char)head[7]) << 8))) {
                state.SkipWithError("socket");
                break;
            }
        }
    }
    close(hSocket);
    state.SetItemsProcessed(state.iterations());
}

// Times the whole life of a push job on the calling thread: creation, body, parsing, one field
// read and release. The job is parsed directly and never executed on a queue.
void Parse(benchmark::State& state, bool bChain)
{
    const std::string& push = bChain ? B().chainPush : B().routePush;
    CTAClient* pClient = dynamic_cast<CTAClient*>(B().pClient);
    pClient->m_pIdentity->SetClientType(120);
    // The class is looked up by name once, outside the loop, so the lookup does not count as
    // parsing.
    const CRTClass* pClass = B().pEngine->GetJobRTClass(bChain ? "CTAJob_PushingX7ByChain" : "CTAJob_PushingX7ByRoute");
    for (auto _ : state) {
        CTAJob* pJob = B().pEngine->CreateJob(pClient, pClass, 0, 0, 0);
        auto* pPush = static_cast<CTAJob_PushingX7*>(pJob);
        pPush->SetBody(reinterpret_cast<const unsigned char*>(push.data()), unsigned(push.size()));
        pPush->ParseJob();
        uint32_t dwType = 0;
        pPush->ToIJob()->Get("PushType", &dwType);
        benchmark::DoNotOptimize(dwType);
        pPush->ToIJob()->Release();
    }
    state.SetItemsProcessed(state.iterations());
}

// The floor for Parse: one allocation and one copy of the same bytes.
void Copy(benchmark::State& state, bool bChain)
{
    const std::string& push = bChain ? B().chainPush : B().routePush;
    for (auto _ : state) {
        std::vector<unsigned char> copy(push.begin(), push.end());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// A call mostly waits for the server, and the calling thread's CPU time would leave that out, so
// these cases go by the wall clock.
BENCHMARK_CAPTURE(Invoke, one, "one")->Name("Invoke/ours/1frame")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SocketCall, one, "one", 1)->Name("Invoke/socket/1frame")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Invoke, three, "three")->Name("Invoke/ours/3frames")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SocketCall, three, "three", 3)
    ->Name("Invoke/socket/3frames")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Parse, route, false)->Name("PushParse/ours/route");
BENCHMARK_CAPTURE(Copy, route, false)->Name("PushParse/copy/route");
BENCHMARK_CAPTURE(Parse, chain, true)->Name("PushParse/ours/chain");
BENCHMARK_CAPTURE(Copy, chain, true)->Name("PushParse/copy/chain");
