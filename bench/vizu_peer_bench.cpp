// Request/answer transactions per second through transport peers against the loopback frame server (outstanding
// limit 1 and unlimited, 1 and 64 peers), against a plain epoll request/answer loop with the same frames; the
// memory a connected peer costs; and the peer's Blowfish, 3DES and session cipher against libcrypto's.

#include "peers/transport/FrameServer.h"
#include "tests/skepsock/EngineManager.h"
#include "tests/skepsock/FramePeer.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

namespace {

constexpr int kPerPeer = 200; // transactions per peer and iteration
// The 64-byte body of each request, sent by the peers and by the plain loop alike.
const std::string kBody(64, 'b');

CSysRSManager& Manager()
{
    static CSysRSManager* pManager = [] {
        auto* p = new CSysRSManager;
        InitEngineManager(*p);
        return p;
    }();
    return *pManager;
}

// One loopback server, started on first use, answers the peers as well as the plain sockets, so
// both sides of the comparison talk to the same counterpart.
loopkit::CFrameServer& Server()
{
    static loopkit::CFrameServer* pServer = [] {
        auto* p = new loopkit::CFrameServer;
        p->Start();
        return p;
    }();
    return *pServer;
}

// Counts deliveries and wakes the benchmark when a round is done.
class Counter : public CVizuCaller {
public:
    // The reference calls do nothing because the counter lives on the benchmark's stack, which
    // waits for every delivery before it returns.
    void CallerAddRef() override {}
    void CallerRelease() override {}
    void OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans) override
    {
        pPeer->m_pModel->FreeMsgLink(pTrans->m_pAnsMsg);
        // fetch_add returns the count before this delivery, hence the + 1: with 200 wanted, the
        // delivery that finds 199 wakes the waiter. The addition is atomic, so exactly one
        // delivery reaches the target even with two routine threads.
        if (m_nDone.fetch_add(1) + 1 == m_nWanted.load())
            m_nDone.notify_all();
    }
    void Wait(int nWanted)
    {
        // wait(n) blocks only while the count still equals n, so a delivery between the load and
        // the wait isn't missed. The loop then checks the target again.
        for (int n = m_nDone.load(); n < nWanted; n = m_nDone.load())
            m_nDone.wait(n);
    }
    // Runs on over all iterations and isn't reset; the target grows with it.
    std::atomic<int> m_nDone{0};
    std::atomic<int> m_nWanted{0};
};

void RoundTripOurs(benchmark::State& state)
{
    const int nPeers = int(state.range(0));
    auto* pModel = new CVizuCliModel(&Manager(), 0);
    pModel->m_nRoutines = 2;
    // The second argument is the outstanding limit; 0 stands for unlimited.
    pModel->m_nOutstandingLimit = int(state.range(1));
    char szError[256];
    if (!pModel->Startup(szError, sizeof(szError))) {
        state.SkipWithError(szError);
        return;
    }
    std::vector<framepeer::FramePeer*> peers;
    framepeer::Recorder connector;
    for (int i = 0; i < nPeers; ++i) {
        auto* pPeer = new framepeer::FramePeer(pModel);
        pPeer->m_dwRoutingKey = DWORD(i);
        pPeer->Connect("s", "127.0.0.1", Server().Port(), 0, &connector);
        peers.push_back(pPeer);
    }
    // All connections are up before the loop starts, so connecting isn't timed.
    connector.WaitFor(size_t(nPeers));
    Counter counter;
    int nTotal = 0;
    for (auto _ : state) {
        // The target is cumulative: 64 peers add 12800 for each iteration, so the second round
        // waits for 25600.
        nTotal += nPeers * kPerPeer;
        // Must be set before the first Send. Answers arrive on other threads, and one that reached
        // the count while the old target stood would wake nobody.
        counter.m_nWanted = nTotal;
        // Each pass gives every peer one request, so the load is spread over the peers instead of
        // filling one after another.
        for (int k = 0; k < kPerPeer; ++k)
            for (framepeer::FramePeer* pPeer : peers)
                pPeer->Send(&counter, kBody);
        counter.Wait(nTotal);
    }
    state.SetItemsProcessed(int64_t(nTotal));
    for (framepeer::FramePeer* pPeer : peers) {
        pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, nullptr);
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    }
    // The model is released last, after the peers that were built on it.
    pModel->DbgReleaseCliModel(__FILE__, __LINE__);
}

// The same frames over plain sockets: every connection keeps one request outstanding, one epoll loop serves all.
void RoundTripEpoll(benchmark::State& state)
{
    const int nPeers = int(state.range(0));
    // Built once and sent unchanged each time, so the loop measures socket and epoll work without
    // any framing.
    const std::string frame = loopkit::Frame(framepeer::Payload(1, 'R', kBody));
    std::vector<int> sockets;
    const int hEpoll = epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < nPeers; ++i) {
        const int h = loopkit::ConnectTo("127.0.0.1", Server().Port());
        const int nOn = 1; // as the peers do
        setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The event carries the connection's index and not its descriptor, so it leads directly to
        // the entries in sockets, left and got.
        ev.data.u32 = uint32_t(i);
        epoll_ctl(hEpoll, EPOLL_CTL_ADD, h, &ev);
        sockets.push_back(h);
    }
    // For each connection, left counts the requests still to be sent and got the received bytes
    // that don't yet make up a whole answer.
    std::vector<int> left(static_cast<size_t>(nPeers)), got(static_cast<size_t>(nPeers));
    int64_t nTotal = 0;
    char buffer[65536];
    for (auto _ : state) {
        int nOpen = nPeers;
        for (int i = 0; i < nPeers; ++i) {
            // One request goes out right away, which leaves 199 of the 200.
            left[size_t(i)] = kPerPeer - 1;
            got[size_t(i)] = 0;
            loopkit::SendAll(sockets[size_t(i)], frame);
        }
        epoll_event events[64];
        while (nOpen > 0) {
            // Epoll is level-triggered here, so bytes that one recv leaves behind are reported
            // again. An interrupted wait returns -1; the inner loop is then skipped and the wait
            // repeated.
            const int n = epoll_wait(hEpoll, events, 64, -1);
            for (int e = 0; e < n; ++e) {
                const size_t i = events[e].data.u32;
                const ssize_t r = recv(sockets[i], buffer, sizeof(buffer), 0);
                if (r <= 0) {
                    state.SkipWithError("the server closed");
                    return;
                }
                got[i] += int(r);
                // TCP may split answers or join them, so bytes are counted instead of reads. This
                // relies on an answer being as long as the request frame: one and a half frames
                // count as one answer, and the remaining half stays in got.
                while (got[i] >= int(frame.size())) {
                    got[i] -= int(frame.size());
                    // The value is tested before it is lowered. Starting from 199, the first 199
                    // answers each send another request; the 200th finds 0 and closes the
                    // connection's round.
                    if (left[i]-- > 0)
                        loopkit::SendAll(sockets[i], frame);
                    else
                        --nOpen;
                }
            }
        }
        nTotal += int64_t(nPeers) * kPerPeer;
    }
    state.SetItemsProcessed(nTotal);
    for (int h : sockets)
        close(h);
    close(hEpoll);
}

// Takes the number from the VmRSS line of Linux's process status. stol skips the blanks after the
// label and stops at the unit; without such a line the result is 0.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Not a speed: the resident memory a connected peer adds, as a counter.
void MemoryPerPeer(benchmark::State& state)
{
    constexpr int kPeers = 256;
    auto* pModel = new CVizuCliModel(&Manager(), 0);
    char szError[256];
    pModel->Startup(szError, sizeof(szError));
    // Measured after Startup, so the model's own start-up memory is not charged to the peers.
    const long nBefore = ResidentKiB();
    std::vector<framepeer::FramePeer*> peers;
    framepeer::Recorder connector;
    for (int i = 0; i < kPeers; ++i) {
        auto* pPeer = new framepeer::FramePeer(pModel);
        pPeer->Connect("s", "127.0.0.1", Server().Port(), 0, &connector);
        peers.push_back(pPeer);
    }
    connector.WaitFor(kPeers);
    // Read once every peer has connected, so the figure covers connected peers and not pending
    // ones.
    const long nAfter = ResidentKiB();
    // The loop does no work of its own; the result is the counter below. Growth of 5120 KiB over
    // the 256 peers would show as 20.
    for (auto _ : state)
        benchmark::DoNotOptimize(nAfter);
    state.counters["KiB_per_peer"] = double(nAfter - nBefore) / kPeers;
    for (framepeer::FramePeer* pPeer : peers) {
        pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, nullptr);
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    }
    pModel->DbgReleaseCliModel(__FILE__, __LINE__);
}

// 49152 bytes, a multiple of both 8 and 48, so the ciphers work on whole blocks and need no fill.
constexpr int kCipherBytes = 48 * 1024;

// One peer holds the keys for all three ciphers. The model is declared first because the peer's
// initializer uses it.
CVizuPeer& CipherPeer()
{
    static CVizuCliModel* pModel = new CVizuCliModel(&Manager(), 0);
    static CVizuPeer* pPeer = [] {
        auto* p = new CVizuPeer(pModel);
        p->SetBlowfishKey("bench-blowfish-key");
        p->SetDes3Key("bench 3des phrase", 3);
        // The session key takes several steps in a fixed order: options, then the client's key
        // pair, then the 16 key bytes encrypted in their own buffer, and last the exchange with
        // the length that came back. The buffer has 512 bytes because the encrypted form may be
        // longer than 16.
        p->SetPKIOptions(PKITYPE_ECC1, 0, 9, 3, false, false, 1, nullptr);
        p->GenClientPKIKey();
        BYTE key[512] = "0123456789abcdef";
        const int n = p->PKIEncryptClient(key, 16, sizeof(key));
        p->ExchangeSessionKey(key, n);
        return p;
    }();
    return *pPeer;
}

void OracleCipher(benchmark::State& state, const char* lpszName, int nKeyLength)
{
    // Static, so the providers are loaded once per process however many ciphers are measured.
    static OSSL_PROVIDER* pLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* pDefault = OSSL_PROVIDER_load(nullptr, "default");
    (void)pLegacy, (void)pDefault;
    EVP_CIPHER* pCipher = EVP_CIPHER_fetch(nullptr, lpszName, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<BYTE> key(size_t(nKeyLength), 0x42), data(kCipherBytes, 7), out(kCipherBytes + 64);
    // The cipher comes first and the key second, so the key length is set before the key bytes are
    // read. This is done ahead of the loop, so key setup isn't timed.
    EVP_CipherInit_ex(ctx, pCipher, nullptr, nullptr, nullptr, 1);
    EVP_CIPHER_CTX_set_key_length(ctx, nKeyLength);
    EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nullptr, 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int n = 0;
        // Every call encrypts the same whole blocks. ECB carries nothing over from one block to
        // the next, so all iterations do equal work.
        EVP_CipherUpdate(ctx, out.data(), &n, data.data(), kCipherBytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kCipherBytes);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(pCipher);
}

void BlowfishOurs(benchmark::State& state)
{
    // The buffer is encrypted in place, so each iteration works on the output of the one before.
    std::vector<BYTE> data(kCipherBytes, 7);
    for (auto _ : state)
        CipherPeer().BlowfishEncrypt(data.data(), kCipherBytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * kCipherBytes);
}

void Des3Ours(benchmark::State& state)
{
    std::vector<BYTE> data(kCipherBytes, 7);
    for (auto _ : state)
        CipherPeer().Des3Encrypt(data.data(), kCipherBytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * kCipherBytes);
}

void SessionOurs(benchmark::State& state)
{
    // 256 bytes more than the data, and the full size is passed as the capacity, so the session
    // cipher has room to lengthen the data.
    std::vector<BYTE> data(kCipherBytes + 256, 7);
    for (auto _ : state) {
        // A negative result means refusal; the run is then marked as failed instead of reporting a
        // speed.
        if (CipherPeer().SessionEncrypt(data.data(), kCipherBytes, int(data.size())) < 0) {
            state.SkipWithError("session cipher refused");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kCipherBytes);
}

} // namespace

// The pairs are peers and outstanding limit. Wall-clock time is used because the answers are
// handled on other threads.
BENCHMARK(RoundTripOurs)->Name("RoundTrip/ours")->Args({1, 1})->Args({1, 0})->Args({64, 1})->Args({64, 0})
    ->UseRealTime();
// The plain loop reads the first argument alone and keeps one request outstanding for each
// connection under either limit.
BENCHMARK(RoundTripEpoll)->Name("RoundTrip/epoll")->Args({1, 1})->Args({1, 0})->Args({64, 1})->Args({64, 0})
    ->UseRealTime();
// A single iteration is enough, since the memory is measured before the loop.
BENCHMARK(MemoryPerPeer)->Name("MemoryPerPeer/ours")->Iterations(1);
BENCHMARK(BlowfishOurs)->Name("Blowfish/ours");
// The last argument is the key length in bytes: 18 matches the length of the Blowfish key text set
// in CipherPeer, and the 16 further down matches its session key.
BENCHMARK_CAPTURE(OracleCipher, bf, "BF-ECB", 18)->Name("Blowfish/libcrypto");
BENCHMARK(Des3Ours)->Name("3DES/ours");
BENCHMARK_CAPTURE(OracleCipher, des3, "DES-EDE3-ECB", 24)->Name("3DES/libcrypto");
BENCHMARK(SessionOurs)->Name("SessionCipher/ours");
BENCHMARK_CAPTURE(OracleCipher, session, "BF-ECB", 16)->Name("SessionCipher/libcrypto");
