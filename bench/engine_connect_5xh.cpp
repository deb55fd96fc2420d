// The HTTP-carried client against its loopback server:
// - Call5xh/ours: enciphered calls per second through the engine (a CT_5XH client after its balance, touch and
//   shake; one synchronous call job per iteration).
// - Call5xh/plain: the same POST, built once, written and its answer read on a plain blocking socket to the same
//   server, one at a time.

#include "bench/RatioReport.h"
#include "peers/transport/Http5xhServer.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "rudiv/src/applayer-5xh/TAClient5XH.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const std::string kBody = "ACCOUNT=1234567890&MARKET=1&CODE=600000&PRICE=10.00&VOLUME=100";

struct Http5xhBench
{
    loopkit::CHttp5xhServer server;
    kiv::rudiv::IEngine* pIEngine = nullptr;
    kiv::rudiv::IClient* pIClient = nullptr;
    kiv::rudiv::IJobQueue* pQueue = nullptr;
    bool bReady = false;

    Http5xhBench()
    {
        if (!server.Start())
            return;
        RegisterAllRudivClasses();
        // The client takes the server's key only when it is pinned or signed by a root: the bench pins it.
        tag5XHSETTINGS settings;
        settings.strServerKeyPin = server.PublicKeyBase64();
        Set5xhSettings(settings);
        const std::string home = benchFolder("engine_connect_5xh");
        const std::string config = "<RIZaduze><DEDIZ Enable=\"0\"/><LocalKey Path=\"QhBench/Rudiv5xh\"/>"
                                   "<ClusterGroup><Cluster ID=\"1\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"" +
                                   std::to_string(server.Port()) + "\"/></Cluster></ClusterGroup></RIZaduze>";
        pIEngine = RuDiv_CreateInstanceEx(config.c_str(), int(config.size()), home.c_str(), "");
        char szError[128] = {};
        if (!pIEngine || !pIEngine->StartupEx(szError, sizeof szError))
            return;
        pIClient = pIEngine->CreateClient("CT_5XH", 1);
        pQueue = pIEngine->CreateJobQueue("bench", nullptr, nullptr, false, true);
        bReady = pIClient && pQueue && Run("CTAJob_Open") && Run("CTAJob_5xhSSLTouch") && Run("CTAJob_5xhSSLShake");
    }
    bool Run(const char* lpszClass, const std::string* pBody = nullptr)
    {
        kiv::rudiv::IJob* pJob = pIEngine->CreateJob(pIClient, lpszClass, 0, 0, 0, pQueue);
        if (!pJob)
            return false;
        if (pBody) {
            pJob->Set("FuncType", 1);
            pJob->Set("FuncID", 2);
            pJob->Set("Body", reinterpret_cast<const unsigned char*>(pBody->data()), unsigned(pBody->size()));
        }
        pJob->Execute();
        int nErrType = -1;
        pJob->Get("ErrType", &nErrType);
        pJob->Release();
        return nErrType == 0;
    }
};

Http5xhBench& B()
{
    static Http5xhBench* b = new Http5xhBench; // the engine's threads may outlive main's return
    return *b;
}

void Call5xhOurs(benchmark::State& state)
{
    Http5xhBench& b = B();
    if (!b.bReady) {
        state.SkipWithError("the client did not get its session key");
        return;
    }
    for (auto _ : state) {
        if (!b.Run("CTAJob_5xHttp", &kBody)) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Reads one answer: the head through its blank line, then Content-Length bytes.
bool ReadAnswer(int hSocket, std::string& buffer)
{
    buffer.clear();
    char chunk[4096];
    size_t nHead = std::string::npos;
    size_t nTotal = 0;
    for (;;) {
        if (nHead == std::string::npos && (nHead = buffer.find("\r\n\r\n")) != std::string::npos) {
            const size_t nField = buffer.find("Content-Length: ");
            if (nField == std::string::npos || nField > nHead)
                return false;
            nTotal = nHead + 4 + size_t(std::strtoul(buffer.c_str() + nField + 16, nullptr, 10));
        }
        if (nHead != std::string::npos && buffer.size() >= nTotal)
            return true;
        const ssize_t n = recv(hSocket, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
}

void Call5xhPlain(benchmark::State& state)
{
    Http5xhBench& b = B();
    const int hSocket = loopkit::ConnectTo("127.0.0.1", b.server.Port());
    if (hSocket < 0) {
        state.SkipWithError("no connection");
        return;
    }
    // This connection never shakes: its calls go under the server's default key.
    const std::string payload = loopkit::Des3Encrypt24(b.server.DefaultKey(), "FUNCTYPE=1&FUNCID=2&BRANCHID=1&" + kBody);
    std::string inner(20, '\0');
    inner[1] = inner[3] = 1;
    inner[5] = 1;
    inner[17] = '|';
    const std::string request = "POST /Trade.dll? HTTP/1.1\r\nHOST:127.0.0.1:" + std::to_string(b.server.Port()) +
                                "\r\nConnection:Keep-Alive\r\nContent-Length:" +
                                std::to_string(inner.size() + payload.size()) + "\r\n\r\n" + inner + payload;
    std::string answer;
    for (auto _ : state) {
        if (!loopkit::SendAll(hSocket, request) || !ReadAnswer(hSocket, answer)) {
            state.SkipWithError("plain call failed");
            break;
        }
    }
    close(hSocket);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(Call5xhOurs)->Name("Call5xh/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Call5xhPlain)->Name("Call5xh/plain")->UseRealTime()->Unit(benchmark::kMicrosecond);
