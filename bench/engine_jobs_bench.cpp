// The engine's send path against a loopback family-11 server that echoes every request:
// - JobSync/ours: a minimal binary job per round trip on a synchronous queue; JobNotify/ours: the same job on a
//   queue with a notification function, the caller woken by it. Both against /epoll: a plain epoll
//   request-and-answer loop with the same frames on its own connection (the goal is within 2x).
// - Pack/<compress>/<cipher> and Unpack/<compress>/<cipher>: the peer's packing of a 16 KiB body (MB/s).

#include "bench/RatioReport.h"
#include "peers/transport/Family11Server.h"
#include "rudiv/src/TABinaryJob.h"
#include "rudiv/src/TAPeer.h"
#include "tests/rudiv/engine/LoaderKit.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <cstdlib>
#include <sys/epoll.h>
#include <unistd.h>

using loaderkit::CLoaderClient;

namespace {

// Measures request round trips through the engine and the peer's packing and unpacking, next to a
// bare epoll loop. Everything hangs on one Bench, built on the first call of B(): it starts the
// echo server, starts the engine with that server's port, maps a job name to CBenchJob and opens
// the client's connection. The job benchmarks then keep one job in flight at a time, either on the
// synchronous queue or on the one that wakes the caller through tagWAKE. The packing benchmarks
// use a separate peer of the same engine and send nothing.
constexpr unsigned short kEchoReqNo = 2100;
// Body size of the round trips on both sides; the packing benchmarks make their own larger body.
constexpr size_t kBody = 64;

// The smallest useful binary job: one request with the job's body, the echo collected by the base.
class CBenchJob : public CTABinaryJob
{
    DECLARE_RTCLASS(CBenchJob)
    void OnJobStart(bool) override
    {
        auto* pPeer = dynamic_cast<CTAPeer*>(m_pOwnerPeer);
        tagSKEPTRANSACTION* pTrans = loaderkit::Request(
            pPeer, kEchoReqNo, std::string(reinterpret_cast<const char*>(m_pBody), m_nBody));
        // Without a transaction there is nothing to send and no answer that could finish the job,
        // so it is ended here with an error.
        if (!pTrans) {
            SignalJobAbortOnAppError(TAJOB_ERR_NO_TRANSACTION, "no transaction");
            return;
        }
        SendTransactionByPeer(pTrans, pPeer);
    }
};
IMPLEMENT_RTCLASS(CBenchJob, CTABinaryJob)

struct tagWAKE
{
    std::mutex lock;
    std::condition_variable cv;
    // Notifications not yet consumed, guarded by lock. Being a count, it keeps a notification that
    // arrives before the caller starts to wait.
    int nPosted = 0;
};

// A private home folder for the engine's files.
struct TempHome
{
    TempHome()
    {
        dir = benchFolder("engine_bench");
    }
    std::string dir;
};

struct Bench
{
    loopkit::CFamily11Server server;
    TempHome home;
    loaderkit::tagLOADERENGINE engine;
    kiv::rudiv::IJobQueue* pNotified = nullptr;
    tagWAKE wake;
    std::string body = std::string(kBody, 'b');

    // The order matters: the server must be listening before its port goes into the configuration,
    // the engine must run before the job class is mapped and the queue made, and the connection
    // must be open before the first echo job.
    Bench() : server(loaderkit::LoaderScript({}))
    {
        server.Start();
        const std::string xml = "<RIZaduze><DEDIZ Enable=\"0\"/>" + loaderkit::ClusterXml({server.Port()}, false) +
                                "</RIZaduze>";
        if (!engine.Start(xml, home.dir))
            std::fprintf(stderr, "engine did not start\n");
        // From here on, CreateJob with this name yields a CBenchJob, which is what NewJob relies
        // on.
        engine.pEngine->SetJobRTClass("CTAJob_RAW", RTCLASS(CBenchJob));
        pNotified = engine.pIEngine->CreateJobQueue(
            "notified",
            [](void* p) {
                // The function captures nothing, so its state comes in through the pointer
                // registered with the queue. That wake object must live as long as the queue can
                // post.
                auto* pWake = static_cast<tagWAKE*>(p);
                // Counting under the lock closes the gap between the waiter's test and its sleep,
                // in which a wake-up could get lost.
                std::lock_guard<std::mutex> guard(pWake->lock);
                ++pWake->nPosted;
                pWake->cv.notify_one();
            },
            &wake, false, false);
        kiv::rudiv::IJob* pOpen = engine.pIEngine->CreateJob(engine.pClient, "CTAJob_Open", 0, 0, 0, engine.pQueue);
        pOpen->Execute();
        // Starts at -1, so that a Get that writes nothing counts as a failure, since 0 is the
        // success value.
        int nType = -1;
        pOpen->Get("ErrType", &nType);
        if (nType != 0)
            std::fprintf(stderr, "connect failed\n");
        pOpen->Release();
    }
    // The caller owns the returned job and must release it.
    kiv::rudiv::IJob* NewJob(kiv::rudiv::IJobQueue* pQueue)
    {
        kiv::rudiv::IJob* pJob = engine.pIEngine->CreateJob(engine.pClient, "CTAJob_RAW", 0, 0, 0, pQueue);
        pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
        return pJob;
    }
};

Bench& B()
{
    static Bench* b = new Bench; // the engine's threads may outlive main's return
    return *b;
}

void JobSyncOurs(benchmark::State& state)
{
    for (auto _ : state) {
        // Creating, filling and releasing the job are part of the measured round trip.
        kiv::rudiv::IJob* pJob = B().NewJob(B().engine.pQueue);
        pJob->Execute();
        int nType = -1;
        pJob->Get("ErrType", &nType);
        if (nType != 0)
            state.SkipWithError("job failed");
        pJob->Release();
    }
    state.SetItemsProcessed(state.iterations());
}

void JobNotifyOurs(benchmark::State& state)
{
    tagWAKE& wake = B().wake;
    for (auto _ : state) {
        kiv::rudiv::IJob* pJob = B().NewJob(B().pNotified);
        pJob->Execute();
        {
            // The lock is held only in this block, so the notification function is not kept
            // waiting while the queue is read.
            std::unique_lock<std::mutex> guard(wake.lock);
            // The predicate handles both a notification that came before the wait and a spurious
            // wake-up.
            wake.cv.wait(guard, [&] { return wake.nPosted > 0; });
            --wake.nPosted;
        }
        unsigned nError = 0;
        kiv::rudiv::IJob* pDone = B().pNotified->GetCompletionJob(0, nError);
        // With one job in flight, the queue can only hand back the job just executed.
        if (pDone != pJob)
            state.SkipWithError("another job came back");
        if (pDone)
            pDone->Release();
        // On a normal round pDone and pJob are the same object released twice: one reference came
        // from the queue, the other from CreateJob.
        pJob->Release();
    }
    state.SetItemsProcessed(state.iterations());
}

// The same frames on a plain socket: write the request, wait with epoll, read the answer's header and body.
void JobEpoll(benchmark::State& state)
{
    const int hSocket = loopkit::ConnectTo("127.0.0.1", B().server.Port());
    const int hPoll = epoll_create1(0);
    epoll_event event{};
    // Level-triggered, so bytes left over after a partial read are reported again by the next
    // epoll_wait.
    event.events = EPOLLIN;
    event.data.fd = hSocket;
    epoll_ctl(hPoll, EPOLL_CTL_ADD, hSocket, &event);
    loopkit::tagFRAME11 request;
    request.m_wReqNo = kEchoReqNo;
    request.m_cLevel = 100;
    request.m_strBody = B().body;
    std::vector<unsigned char> answer(65536);
    uint32_t dwId = 0;
    for (auto _ : state) {
        // Each request gets a new transaction id, and building its frame is timed along with the
        // round trip.
        request.m_dwTransId = ++dwId;
        const std::string frame = loopkit::Frame11(request);
        if (write(hSocket, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
            state.SkipWithError("write");
            break;
        }
        // The first goal is the 14-byte header; once that is in, the goal grows to the whole
        // frame.
        size_t nHave = 0, nWant = 14;
        while (nHave < nWant) {
            epoll_event ready{};
            if (epoll_wait(hPoll, &ready, 1, 10000) != 1) {
                state.SkipWithError("no answer");
                break;
            }
            const ssize_t n = read(hSocket, answer.data() + nHave, answer.size() - nHave);
            if (n <= 0) {
                state.SkipWithError("read");
                break;
            }
            nHave += static_cast<size_t>(n);
            // Bytes 6 and 7 are a little-endian length, and byte 5 adds a second one. With 0 in
            // byte 5 and 44 and 1 in the others, 44 | 256 is 300 and the frame takes 314 bytes.
            // The parentheses are needed because + binds tighter than |.
            if (nHave >= 14)
                nWant = 14 + answer[5] + (answer[6] | answer[7] << 8);
        }
    }
    state.SetItemsProcessed(state.iterations());
    close(hPoll);
    close(hSocket);
}

// Wall time is used because much of a round trip passes in other threads or in waiting, which the
// caller's CPU time would miss.
BENCHMARK(JobSyncOurs)->Name("JobSync/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(JobEpoll)->Name("JobSync/epoll")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(JobNotifyOurs)->Name("JobNotify/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(JobEpoll)->Name("JobNotify/epoll")->UseRealTime()->Unit(benchmark::kMicrosecond);

// Pack and unpack of a 16 KiB body with compression off or forced and cipher 0 (plain), 2 (Blowfish) or
// 3 (triple DES).
struct tagPACKCASE
{
    bool bCompress;
    unsigned char cCipher;
};

// Made once and keyed before its first use, so neither peer creation nor key setup recurs in each
// round.
CTAPeer* PackPeer()
{
    static CTAPeer* pPeer = [] {
        CTAPeer* p = B().engine.pEngine->CreatePeer(B().engine.Client());
        p->SetDes3Key("three-key-cipher", 3);
        return p;
    }();
    return pPeer;
}

// Builds a request around the body and, if bPack is set, packs it. The caller must discard the
// returned transaction; on failure it is discarded here and the result is null.
tagSKEPTRANSACTION* PackedRequest(const std::string& body, const tagPACKCASE& c, bool bPack)
{
    CTAPeer* pPeer = PackPeer();
    // Cipher 2 is chosen here through the fifth argument, while cipher 3 is set further down by
    // initialising the message again.
    tagSKEPTRANSACTION* pTrans = pPeer->DbgAllocTATransaction(0, kEchoReqNo, SPREADBUF_HUGE, 0,
                                                              c.cCipher == 2 ? 1 : 0, __FILE__, __LINE__);
    if (!pTrans)
        return nullptr;
    unsigned char* lpOptions = nullptr;
    unsigned char* lpBody = nullptr;
    unsigned int nOptions = 0, nRoom = 0;
    // The copy below writes straight into the message, so the room it reports must hold the whole
    // body.
    if (!pPeer->TransactionReqInfo(pTrans->m_pReqMsg, lpOptions, nOptions, lpBody, nRoom) || nRoom < body.size()) {
        pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
        return nullptr;
    }
    memcpy(lpBody, body.data(), body.size());
    // Copying alone does not tell the message how much of its room is used, so the length is
    // recorded before packing.
    pTrans->m_pReqMsg->m_dwPacker = static_cast<DWORD>(body.size());
    if (c.cCipher == 3)
        CTAFamily::TransactionInit(11, pTrans->m_pReqMsg, 11, 3, pTrans->m_dwTransId, 0, kEchoReqNo);
    // The assignment replaces all flags: 4 asks for compression, 0 leaves none set.
    pTrans->m_wFlags = c.bCompress ? 4 : 0;
    if (bPack && !pPeer->PackTransaction(pTrans, pTrans->m_pReqMsg)) {
        pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
        return nullptr;
    }
    return pTrans;
}

// The seed is fixed, so every case works on identical bytes.
std::string PackBody()
{
    // Quote-like lines with varying figures, about as compressible as the servers' answers.
    std::string body;
    uint32_t nSeed = 12345;
    while (body.size() < 16384) {
        // From the starting seed the first state is 3554416254, and the first line becomes
        // 602254|4438.15|16254.
        nSeed = nSeed * 1103515245u + 12345u;
        body += "60" + std::to_string(1000 + nSeed % 9000) + "|" + std::to_string((nSeed >> 8) % 5000) + "." +
                std::to_string((nSeed >> 4) % 100) + "|" + std::to_string(nSeed % 100000) + "\n";
    }
    // The loop stops at or past 16384 bytes, so the last line may be cut to reach the exact size.
    body.resize(16384);
    return body;
}

void Pack(benchmark::State& state, tagPACKCASE c)
{
    const std::string body = PackBody();
    for (auto _ : state) {
        // Packing overwrites the message, so each round builds a new one; allocation, copy and
        // discard are timed too.
        tagSKEPTRANSACTION* pTrans = PackedRequest(body, c, true);
        if (!pTrans) {
            state.SkipWithError("pack failed");
            break;
        }
        PackPeer()->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
    }
    // Counts the body before compression, which keeps the rates of compressed and plain cases
    // comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void Unpack(benchmark::State& state, tagPACKCASE c)
{
    const std::string body = PackBody();
    tagSKEPTRANSACTION* pTrans = PackedRequest(body, c, true);
    if (!pTrans) {
        state.SkipWithError("pack failed");
        return;
    }
    tagSKEPMSG* pMsg = pTrans->m_pReqMsg;
    // A snapshot of the packed message, taken before the first unpacking changes it.
    const std::vector<unsigned char> packed(pMsg->m_pBuf, pMsg->m_pBuf + pMsg->m_cbData);
    for (auto _ : state) {
        // Buffer and length are both put back, so each round unpacks the same packed message. The
        // copy is part of the measured time.
        memcpy(pMsg->m_pBuf, packed.data(), packed.size());
        pMsg->m_cbData = static_cast<DWORD>(packed.size());
        if (!PackPeer()->UnpackTransaction(pTrans, pMsg)) {
            state.SkipWithError("unpack failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    // Reached after a failed round as well, because the loop is left with break.
    PackPeer()->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
}

// The comma inside the braces splits the macro argument, but the macro is variadic and joins the
// pieces again.
BENCHMARK_CAPTURE(Pack, plain, tagPACKCASE{false, 0})->Name("Pack/none/plain");
BENCHMARK_CAPTURE(Pack, blowfish, tagPACKCASE{false, 2})->Name("Pack/none/blowfish");
BENCHMARK_CAPTURE(Pack, des3, tagPACKCASE{false, 3})->Name("Pack/none/des3");
BENCHMARK_CAPTURE(Pack, zplain, tagPACKCASE{true, 0})->Name("Pack/zlib/plain");
BENCHMARK_CAPTURE(Pack, zblowfish, tagPACKCASE{true, 2})->Name("Pack/zlib/blowfish");
BENCHMARK_CAPTURE(Pack, zdes3, tagPACKCASE{true, 3})->Name("Pack/zlib/des3");
BENCHMARK_CAPTURE(Unpack, plain, tagPACKCASE{false, 0})->Name("Unpack/none/plain");
BENCHMARK_CAPTURE(Unpack, blowfish, tagPACKCASE{false, 2})->Name("Unpack/none/blowfish");
BENCHMARK_CAPTURE(Unpack, des3, tagPACKCASE{false, 3})->Name("Unpack/none/des3");
BENCHMARK_CAPTURE(Unpack, zplain, tagPACKCASE{true, 0})->Name("Unpack/zlib/plain");
BENCHMARK_CAPTURE(Unpack, zblowfish, tagPACKCASE{true, 2})->Name("Unpack/zlib/blowfish");
BENCHMARK_CAPTURE(Unpack, zdes3, tagPACKCASE{true, 3})->Name("Unpack/zlib/des3");

} // namespace
