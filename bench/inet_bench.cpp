// The Inet client's named calls and file transfer against the loopback Inet server:
// - NamedCall/ours/1frame and NamedCall/ours/10frames: named calls per second whose answers come in 1 or 10 frames,
//   one call in flight, against NamedCall/echo/1frame and NamedCall/echo/10frames: a blocking TCP echo over loopback
//   of the same sizes (the bytes the engine sent and received for one such call, the answer in as many writes as it
//   has frames). The ratio shows what the engine's call path costs over the plain round trip.
// - Upload/ours and Download/ours: a 64 MiB file through the windowed upload and the resumable download, against
//   Upload/socket and Download/socket: the same bytes copied over a plain loopback socket (MB/s; the ratio shows
//   what the transfer protocol costs).

#include "bench/RatioReport.h"
#include "peers/transport/InetServer.h"
#include "peers/transport/LoopServer.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kFileSize = size_t(64) << 20;

struct Bench
{
    std::string home = benchFolder("inet_bench");
    std::string files = benchFolder("inet_bench_files");
    std::unique_ptr<loopkit::CInetServer> pServer;
    kiv::rudiv::IEngine* pIEngine = nullptr;
    kiv::rudiv::IClient* pClient = nullptr;
    kiv::rudiv::IJobQueue* pSync = nullptr;

    Bench()
    {
        std::filesystem::create_directories(home + "roots");
        loopkit::tagINETSETTINGS settings;
        settings.strFixedBlowfishKey = GetTcModelSettings().strBlowfishKey;
        settings.dwDownloadBlock = 60000;
        settings.bKeepRequests = false; // nothing here reads them back
        pServer = std::make_unique<loopkit::CInetServer>(home + "roots/", settings, files);
        pServer->Start();
        std::vector<loopkit::tagINETFRAME> one{{std::string(64, 'a'), "", 0}};
        std::vector<loopkit::tagINETFRAME> ten(10, loopkit::tagINETFRAME{std::string(64, 'a'), "", 0});
        pServer->SetCallFrames("one", one);
        pServer->SetCallFrames("ten", ten);
        RegisterAllRudivClasses();
        const std::string xml = "<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGroup><Cluster ID=\"1\"><Host ID=\"1\" "
                                "Addr=\"127.0.0.1\" Port=\"" +
                                std::to_string(pServer->Port()) + "\"/></Cluster></ClusterGroup></RIZaduze>";
        pIEngine = RuDiv_CreateInstanceEx(xml.data(), static_cast<unsigned>(xml.size()), home.c_str(), home.c_str());
        char szError[128] = {};
        if (!pIEngine->StartupEx(szError, sizeof szError))
            std::fprintf(stderr, "engine: %s\n", szError);
        pClient = pIEngine->CreateClient("CT_INET", 1);
        pClient->Set("EncryptLv", 1);
        pSync = pIEngine->CreateJobQueue("sync", nullptr, nullptr, false, true);
        for (const char* lpszStep : {"CTAJob_Open", "CTAJob_InetTouch"}) {
            if (Run(lpszStep, [](kiv::rudiv::IJob*) {}) != 0)
                std::fprintf(stderr, "%s failed\n", lpszStep);
        }
    }
    template <typename Setup>
    int Run(const char* lpszClass, Setup setup)
    {
        kiv::rudiv::IJob* pJob = pIEngine->CreateJob(pClient, lpszClass, 0, 0, 0, pSync);
        // A 64 MiB transfer on a busy machine may take longer than the default ten seconds.
        pJob->Set("JobTimeOut", 600000u);
        setup(pJob);
        pJob->Execute();
        int nType = -1, nCode = 0;
        const char* lpszInfo = nullptr;
        pJob->Get("ErrType", &nType);
        pJob->Get("ErrCode", &nCode);
        pJob->Get("ErrInfo", &lpszInfo);
        if (nType != 0)
            std::fprintf(stderr, "%s: %d %d %s\n", lpszClass, nType, nCode, lpszInfo ? lpszInfo : "");
        pJob->Release();
        return nType;
    }
};

Bench& B()
{
    static Bench* b = new Bench; // the engine's threads may outlive main's return
    return *b;
}

void NamedCall(benchmark::State& state, const char* lpszName)
{
    for (auto _ : state) {
        if (B().Run("CTAJob_InetTQL", [&](kiv::rudiv::IJob* pJob) { pJob->Set("Name", lpszName); }) != 0) {
            state.SkipWithError("named call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Reads a request of the given size and answers with the given writes, for as long as the client sends.
class CEchoServer : public loopkit::CLoopServer {
public:
    CEchoServer(size_t cbRequest, std::vector<size_t> writes) : m_cbRequest(cbRequest), m_writes(std::move(writes))
    {
        Start();
    }
    ~CEchoServer() override { Stop(); }

protected:
    void Serve(int hSocket) override
    {
        const int nOn = 1;
        setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
        std::string request;
        std::string answer(*std::max_element(m_writes.begin(), m_writes.end()), 'e');
        while (loopkit::RecvExact(hSocket, request, m_cbRequest)) {
            for (size_t cbWrite : m_writes) {
                if (!loopkit::SendAll(hSocket, answer.data(), cbWrite))
                    return;
            }
        }
    }

private:
    size_t m_cbRequest;
    std::vector<size_t> m_writes;
};

int EngineBytes(const char* lpszKey)
{
    int nBytes = 0;
    B().pIEngine->Get(lpszKey, &nBytes);
    return nBytes;
}

// The same call's bytes each way over a blocking socket to a server that only reads and writes them.
void Echo(benchmark::State& state, const char* lpszName, int nFrames)
{
    const int nSentBefore = EngineBytes("BytesSend"), nReceivedBefore = EngineBytes("BytesRecv");
    if (B().Run("CTAJob_InetTQL", [&](kiv::rudiv::IJob* pJob) { pJob->Set("Name", lpszName); }) != 0) {
        state.SkipWithError("named call failed");
        return;
    }
    const size_t cbRequest = size_t(EngineBytes("BytesSend") - nSentBefore);
    const size_t cbAnswer = size_t(EngineBytes("BytesRecv") - nReceivedBefore);
    std::vector<size_t> writes(size_t(nFrames), cbAnswer / size_t(nFrames));
    writes.back() += cbAnswer % size_t(nFrames);
    CEchoServer server(cbRequest, writes);
    const int hSocket = loopkit::ConnectTo("127.0.0.1", server.Port());
    const int nOn = 1;
    setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
    const std::string request(cbRequest, 'r');
    std::string answer;
    for (auto _ : state) {
        if (!loopkit::SendAll(hSocket, request) || !loopkit::RecvExact(hSocket, answer, cbAnswer)) {
            state.SkipWithError("socket");
            break;
        }
    }
    close(hSocket);
    state.counters["request_bytes"] = double(cbRequest);
    state.counters["answer_bytes"] = double(cbAnswer);
    state.SetItemsProcessed(state.iterations());
}

void WriteFile(const std::string& path)
{
    std::string data(kFileSize, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char((i * 131) >> 3);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), std::streamsize(data.size()));
}

void Upload(benchmark::State& state)
{
    const std::string local = B().home + "up.bin";
    WriteFile(local);
    for (auto _ : state) {
        if (B().Run("CTAJob_TFSUpLoadEx", [&](kiv::rudiv::IJob* pJob) {
                pJob->Set("TFSParam", "up.bin", local.c_str(), 1);
            }) != 0) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void Download(benchmark::State& state)
{
    WriteFile(B().files + "down.bin");
    const std::string local = B().home + "down.bin";
    for (auto _ : state) {
        if (B().Run("CTAJob_TFSDownLoadEx", [&](kiv::rudiv::IJob* pJob) {
                pJob->Set("TFSParam", "down.bin", local.c_str());
            }) != 0) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

// The same bytes over a plain loopback socket pair, one side writing and the other reading.
void SocketCopy(benchmark::State& state)
{
    std::string data(kFileSize, 'x');
    for (auto _ : state) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            state.SkipWithError("socketpair");
            break;
        }
        std::thread reader([fd = fds[1]] {
            std::vector<char> buffer(65536);
            while (read(fd, buffer.data(), buffer.size()) > 0) {
            }
        });
        loopkit::SendAll(fds[0], data);
        close(fds[0]);
        reader.join();
        close(fds[1]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

} // namespace

BENCHMARK_CAPTURE(NamedCall, one, "one")->Name("NamedCall/ours/1frame")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Echo, one, "one", 1)->Name("NamedCall/echo/1frame")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(NamedCall, ten, "ten")->Name("NamedCall/ours/10frames")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Echo, ten, "ten", 10)->Name("NamedCall/echo/10frames")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Upload)->Name("Upload/ours")->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SocketCopy)->Name("Upload/socket")->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Download)->Name("Download/ours")->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SocketCopy)->Name("Download/socket")->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
