// The site search over 16, 128 and 512 loopback sites (time to a decision); plex-socket sends and receives
// against plain blocking sockets from and to the same streaming server; and web GETs per second against a plain
// blocking-socket GET of the same page.

#include "peers/transport/LoopServer.h"
#include "plexsock/websocket.h"
#include "skepsock/sitefinder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Listens on n ports of 127.0.0.1 and answers every request on one epoll thread: the head is read through its
// blank line, the answer (with Content-Length) is sent and the connection closed.
class CPortsServer {
public:
    // Opens all the ports before the thread starts, so Ports() is complete when the constructor
    // returns and Run never sees the maps while they are being filled.
    CPortsServer(int nPorts, std::string answer) : m_answer(std::move(answer))
    {
        m_hEpoll = epoll_create1(0);
        for (int i = 0; i < nPorts; ++i) {
            const int hListen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t nLength = sizeof(addr);
            // The port in addr is still zero, so the system picks a free one; getsockname then
            // reads back which.
            bind(hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            listen(hListen, 1024);
            getsockname(hListen, reinterpret_cast<sockaddr*>(&addr), &nLength);
            m_ports.push_back(ntohs(addr.sin_port));
            m_listening[hListen] = true;
            epoll_event ev{EPOLLIN, {}};
            ev.data.fd = hListen;
            epoll_ctl(m_hEpoll, EPOLL_CTL_ADD, hListen, &ev);
        }
        m_thread = std::thread([this] { Run(); });
    }
    // The thread is joined before any socket is closed, because Run works on the same descriptors
    // and maps without a lock. What is left in m_heads are connections that never got as far as an
    // answer.
    ~CPortsServer()
    {
        m_bStop.store(true);
        m_thread.join();
        for (const auto& [hSocket, bListen] : m_listening)
            close(hSocket);
        for (const auto& [hSocket, head] : m_heads)
            close(hSocket);
        close(m_hEpoll);
    }
    const std::vector<uint16_t>& Ports() const { return m_ports; }

private:
    void Run()
    {
        epoll_event events[64];
        while (!m_bStop.load()) {
            // The 50 ms limit lets the loop notice m_bStop when no traffic arrives. On an error n
            // is -1 and the inner loop is skipped.
            const int n = epoll_wait(m_hEpoll, events, 64, 50);
            for (int i = 0; i < n; ++i) {
                const int hSocket = events[i].data.fd;
                if (m_listening.count(hSocket)) {
                    // Takes all waiting connections; the listening socket does not block, so
                    // accept4 returns -1 once none is left.
                    for (int hConn; (hConn = accept4(hSocket, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                        m_heads[hConn].clear();
                        epoll_event ev{EPOLLIN, {}};
                        ev.data.fd = hConn;
                        epoll_ctl(m_hEpoll, EPOLL_CTL_ADD, hConn, &ev);
                    }
                    continue;
                }
                char buffer[4096];
                // One read per event is enough: epoll is level-triggered here and reports the
                // socket again while data remains. The blank line may be split over two reads, so
                // it is searched for in the collected head, not in the buffer.
                const ssize_t nGot = recv(hSocket, buffer, sizeof(buffer), 0);
                std::string& head = m_heads[hSocket];
                if (nGot > 0)
                    head.append(buffer, size_t(nGot));
                // A closed or failed connection (nGot of 0 or less) is dropped without an answer.
                if (nGot <= 0 || head.find("\r\n\r\n") != std::string::npos) {
                    if (nGot > 0)
                        loopkit::SendAll(hSocket, m_answer);
                    epoll_ctl(m_hEpoll, EPOLL_CTL_DEL, hSocket, nullptr);
                    // head refers into this map, so the entry may go only after its last use. It
                    // is erased before the close, since the system can give the same number to a
                    // later connection.
                    m_heads.erase(hSocket);
                    close(hSocket);
                }
            }
        }
    }

    std::string m_answer;
    int m_hEpoll = -1;
    std::vector<uint16_t> m_ports;
    std::map<int, bool> m_listening;
    std::map<int, std::string> m_heads;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// The length announced is that of the body alone: "0,10,100" gives Content-Length: 8. WebGetPlain
// depends on this header to know when to stop reading.
std::string LoadAnswer(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Waits for every site's answer and reads "delay,load,maximum" from its body.
class BenchFinder : public CWebSiteFinder {
public:
    explicit BenchFinder(int nWanted) : m_nWanted(nWanted) {}

protected:
    // Requires finders to be created with new, as FindNearSite does.
    void DeleteSelf() override { delete this; }
    int GetWantAckNum() override { return m_nWanted; }
    bool DoDetectSiteFactorByAns(const BYTE* lpAnswer, DWORD nLength, tagFINDINFO* pInfo) override
    {
        // The answer comes with a length, so it is copied into a string to give sscanf a
        // terminated text.
        const std::string text(reinterpret_cast<const char*>(lpAnswer), nLength);
        const size_t nBody = text.find("\r\n\r\n");
        // Parsing starts 4 characters on, after the blank line. "0,10,100" sets delay 0, load 10
        // and maximum 100; fewer than three numbers, or no blank line, rejects the answer.
        return nBody != std::string::npos && std::sscanf(text.c_str() + nBody + 4, "%d,%d,%d", &pInfo->m_nDelay,
                                                         &pInfo->m_nCurLoad, &pInfo->m_nMaxLoad) == 3;
    }

private:
    int m_nWanted;
};

// The servers stay up for the whole run, while each iteration makes a new finder, so creating it
// and adding its sites is part of the time measured.
void FindNearSite(benchmark::State& state)
{
    const int nSites = int(state.range(0));
    CPortsServer sites(nSites, LoadAnswer("0,10,100"));
    for (auto _ : state) {
        auto* pFinder = new BenchFinder(nSites);
        for (uint16_t nPort : sites.Ports())
            pFinder->AddSites("127.0.0.1", nPort, 0, 1);
        TClibStr strTrace;
        if (pFinder->FindNearSite(strTrace) < 0)
            state.SkipWithError("no site chosen");
        pFinder->Delete();
    }
}

CSysRSManager& Manager()
{
    static CSysRSManager manager;
    return manager;
}

// Created and started once, on first use, then shared by the plex and web cases. It is never
// deleted, and it holds a pointer to Manager().
CPlexSockModel& Model()
{
    static CPlexSockModel* pModel = [] {
        auto* p = new CPlexSockModel(&Manager(), 2);
        p->Startup();
        return p;
    }();
    return *pModel;
}

constexpr int kBlock = 65536;
constexpr int kBlocks = 64; // per iteration: 4 MiB

// Reads and drops everything; or sends blocks without end until the client goes.
class CStreamServer : public loopkit::CLoopServer {
public:
    explicit CStreamServer(bool bSource) : m_bSource(bSource) {}
    // Stops here and not only in the base class: Serve is virtual and reads m_bSource, so it must
    // have ended before this part of the object is gone.
    ~CStreamServer() override { Stop(); }

protected:
    void Serve(int hSocket) override
    {
        std::vector<char> buffer(kBlock, 's');
        for (;;) {
            // MSG_NOSIGNAL turns a send to a departed client into an error return; otherwise
            // SIGPIPE would end the whole process.
            const ssize_t n = m_bSource ? send(hSocket, buffer.data(), buffer.size(), MSG_NOSIGNAL)
                                        : recv(hSocket, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
        }
    }

private:
    bool m_bSource;
};

// Sends (or receives) 4 MiB per iteration in 64 KiB calls, through a plex socket or a plain one.
void Stream(benchmark::State& state, bool bOurs, bool bSend)
{
    // The server takes the opposite role: it is the source when the client receives.
    CStreamServer server(!bSend);
    server.Start();
    std::vector<char> block(kBlock, 'p');
    CPlexSock sock(&Model(), false, nullptr);
    int hPlain = -1;
    // The two calls report failure differently: PlexConnect by a nonzero value, ConnectTo by a
    // negative one. hPlain is set only in the plain case and otherwise stays -1, which the close
    // at the end checks.
    if (bOurs ? sock.PlexConnect("127.0.0.1", server.Port()) != 0
              : (hPlain = loopkit::ConnectTo("127.0.0.1", server.Port())) < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    std::string in;
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; ++i) {
            bool bDone;
            // Only a full 64 KiB block counts as done; a short transfer ends the case with an
            // error.
            if (bOurs)
                bDone = (bSend ? sock.PlexSend(block.data(), kBlock) : sock.PlexRecv(block.data(), kBlock, kBlock)) ==
                        kBlock;
            else
                bDone = bSend ? loopkit::SendAll(hPlain, block.data(), block.size())
                              : loopkit::RecvExact(hPlain, in, kBlock);
            if (!bDone) {
                state.SkipWithError("transfer failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlock * kBlocks);
    if (hPlain >= 0)
        close(hPlain);
}

const std::string kPage(2048, 'w');

// CPortsServer closes each connection after its answer, so every request needs a new one, here as
// in the plain case.
void WebGetOurs(benchmark::State& state)
{
    CPortsServer server(1, LoadAnswer(kPage));
    CWebSocket web(&Model(), 5, 5, 5);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Ports()[0]);
    TClibStr strText;
    for (auto _ : state) {
        if (web.WebGet(nullptr, url.c_str(), "/page", nullptr, strText) != 0) {
            state.SkipWithError("request failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void WebGetPlain(benchmark::State& state)
{
    CPortsServer server(1, LoadAnswer(kPage));
    // The closing blank line is needed, as the server answers only once it has seen it.
    const std::string request = "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (auto _ : state) {
        const int hSocket = loopkit::ConnectTo("127.0.0.1", server.Ports()[0]);
        if (hSocket < 0 || !loopkit::SendAll(hSocket, request)) {
            state.SkipWithError("request failed");
            return;
        }
        // Reads as a plain client would: in large pieces, until the head and its announced body are in.
        std::string answer;
        char buffer[16384];
        // npos stands for "length not known yet" and keeps the loop reading. Once the head is in,
        // the total is head, blank line and body: for the 2,048-byte page 37 + 4 + 2048 = 2089.
        // The 16 skips the text "Content-Length: ".
        size_t nTotal = std::string::npos;
        while (answer.size() < nTotal) {
            const ssize_t n = recv(hSocket, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            answer.append(buffer, size_t(n));
            const size_t nHead = answer.find("\r\n\r\n");
            if (nTotal == std::string::npos && nHead != std::string::npos)
                nTotal = nHead + 4 + size_t(std::atol(answer.c_str() + answer.find("Content-Length: ") + 16));
        }
        close(hSocket);
        // Also catches a connection that ended before the head was complete, since nTotal is then
        // still npos.
        if (answer.size() != nTotal) {
            state.SkipWithError("short answer");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

BENCHMARK(FindNearSite)->Name("FindNearSite/ours")->Arg(16)->Arg(128)->Arg(512)->UseRealTime()->Unit(
    benchmark::kMillisecond);
// The two flags are bOurs and bSend, so each plex case is followed by its plain counterpart in the
// same direction.
BENCHMARK_CAPTURE(Stream, send_ours, true, true)->Name("PlexSend/ours")->UseRealTime();
BENCHMARK_CAPTURE(Stream, send_plain, false, true)->Name("PlexSend/plain")->UseRealTime();
BENCHMARK_CAPTURE(Stream, recv_ours, true, false)->Name("PlexRecv/ours")->UseRealTime();
BENCHMARK_CAPTURE(Stream, recv_plain, false, false)->Name("PlexRecv/plain")->UseRealTime();
BENCHMARK(WebGetOurs)->Name("WebGet/ours")->UseRealTime();
BENCHMARK(WebGetPlain)->Name("WebGet/plain")->UseRealTime();
