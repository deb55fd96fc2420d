// Echo round trips through the completion ports against a plain epoll client loop, both talking to the same
// epoll echo server on 127.0.0.1: 1, 16 and 256 connections, 64-byte and 16 KiB messages; one iteration sends one
// message on every connection and waits for every echo. Then the cost of registering and binding sockets, with
// the resident memory per socket as a counter.

#include "clibmiscadv/sockadv.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the same echo traffic through two client loops and then measures what binding sockets to
// a port costs. A single EchoServer, started on first use, serves both clients from its own
// thread, so the server's share of the cost is alike for both. Each client keeps its connections
// in a vector of Channel and finds the right one by index: the completion port hands it back as
// the key, epoll as the event's data. Connections are set up before the timed loop and closed
// after it. The binding benchmark needs no server, as its sockets stay unconnected.
sockaddr_in Loopback(uint16_t nPort)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Echoes whatever arrives, on one thread, with level-triggered epoll.
class EchoServer {
public:
    EchoServer()
    {
        m_hListen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr = Loopback(0);
        bind(m_hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(m_hListen, 1024);
        socklen_t nLength = sizeof(addr);
        // Binding to port 0 lets the kernel choose a free port, which has to be read back here
        // before clients can connect.
        getsockname(m_hListen, reinterpret_cast<sockaddr*>(&addr), &nLength);
        m_nPort = ntohs(addr.sin_port);
        m_hEpoll = epoll_create1(0);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_hListen;
        epoll_ctl(m_hEpoll, EPOLL_CTL_ADD, m_hListen, &event);
        // The thread starts last because Run() reads the descriptors set above.
        m_thread = std::thread([this] { Run(); });
    }
    ~EchoServer()
    {
        // The flag must be set before the join, or Run() would not end; the descriptors are closed
        // after it because the thread uses them until then.
        m_bStop = true;
        m_thread.join();
        close(m_hEpoll);
        close(m_hListen);
    }
    uint16_t port() const { return m_nPort; }

private:
    void Run()
    {
        std::vector<char> buffer(1 << 16);
        epoll_event events[256];
        while (!m_bStop) {
            // The 50 ms limit lets an idle server notice m_bStop; without it the wait could last
            // forever and the destructor would hang in join().
            const int n = epoll_wait(m_hEpoll, events, 256, 50);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == m_hListen) {
                    // One accept per event is enough: level-triggered epoll reports the listener
                    // again while connections are pending. The same holds for the single recv()
                    // below when more than 64 KiB is waiting.
                    const int hSocket = accept4(m_hListen, nullptr, nullptr, SOCK_NONBLOCK);
                    if (hSocket < 0)
                        continue;
                    const int nOne = 1;
                    setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
                    epoll_event event{};
                    event.events = EPOLLIN;
                    event.data.fd = hSocket;
                    epoll_ctl(m_hEpoll, EPOLL_CTL_ADD, hSocket, &event);
                    continue;
                }
                const ssize_t nRead = recv(fd, buffer.data(), buffer.size(), 0);
                if (nRead <= 0) {
                    // Zero means the peer has closed. EAGAIN and EINTR leave the connection open
                    // for a later event. Closing the descriptor also takes it out of the epoll
                    // set.
                    if (nRead == 0 || (errno != EAGAIN && errno != EINTR))
                        close(fd);
                    continue;
                }
                for (ssize_t nDone = 0; nDone < nRead;) {
                    // A send may take part of the data, so it goes on from nDone. A full socket
                    // buffer is retried at once, which holds up the other connections until this
                    // echo is out.
                    const ssize_t nSent = send(fd, buffer.data() + nDone, size_t(nRead - nDone), MSG_NOSIGNAL);
                    if (nSent > 0)
                        nDone += nSent;
                    else if (errno != EAGAIN && errno != EINTR)
                        break;
                }
            }
        }
    }

    int m_hListen, m_hEpoll;
    uint16_t m_nPort;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

EchoServer& Server()
{
    static EchoServer server;
    return server;
}

// The socket is still blocking here, so connect() finishes before the caller switches it to
// nonblocking. TCP_NODELAY keeps small messages from being held back to be merged.
int ConnectPlain()
{
    const int hSocket = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = Loopback(Server().port());
    connect(hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    const int nOne = 1;
    setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
    return hSocket;
}

// The state of one connection. The addresses of send and receive identify which operation a
// completion belongs to, so they must stay fixed while operations are pending.
struct Channel {
    int hSocket = -1;
    std::string out, in;
    size_t nReceived = 0;
    tagOVERLAPPED send{}, receive{};
};

void EchoOurs(benchmark::State& state)
{
    const int nConnections = int(state.range(0));
    const size_t nSize = size_t(state.range(1));
    DWORD nError = 0;
    CIocpInst* pIocp = IOCPCreate(0, 1, 0, true, &nError);
    // Sized once and never grown: the port is given pointers into the elements, and a reallocation
    // would leave them dangling.
    std::vector<Channel> channels(static_cast<size_t>(nConnections));
    for (int i = 0; i < nConnections; ++i) {
        Channel& c = channels[size_t(i)];
        c.hSocket = SocketOpen(true, false, &nError);
        const sockaddr_in addr = Loopback(Server().port());
        SocketConnect(c.hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), &nError);
        const int nOne = 1;
        setsockopt(c.hSocket, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
        SocketSetNonblock(c.hSocket, true, &nError);
        // The index is the completion key, and is used below to look the channel up again.
        IOCPBind(c.hSocket, pIocp, uint64_t(i), 0, &nError);
        c.out.assign(nSize, 'e');
        c.in.resize(nSize);
    }
    for (auto _ : state) {
        for (Channel& c : channels) {
            c.nReceived = 0;
            tagWSABUF wsa{DWORD(nSize), c.out.data()};
            SocketSendEx(c.hSocket, &wsa, &c.send, &nError);
            tagWSABUF in{DWORD(nSize), c.in.data()};
            SocketRecvEx(c.hSocket, &in, &c.receive, &nError);
        }
        // Counts the channels whose echo is not yet complete. Finished sends do not lower it, as
        // the echo coming back is what ends a round trip.
        int nOpen = nConnections;
        while (nOpen > 0) {
            DWORD nBytes = 0;
            uint64_t nKey = 0;
            tagOVERLAPPED* pOverlapped = nullptr;
            // A failed call gives up when it brings no record or a record without bytes; a record
            // that carries bytes is still processed.
            if (!IOCPGetQueuedCompletionStatus(pIocp, &nBytes, &nKey, &pOverlapped, 10000, &nError) &&
                (!pOverlapped || nBytes == 0)) {
                state.SkipWithError("echo lost");
                break;
            }
            Channel& c = channels[nKey];
            if (pOverlapped == &c.send) {
                if (nBytes < nSize) { // the rest of a partial send
                    tagWSABUF wsa{DWORD(nSize - nBytes), c.out.data() + nBytes};
                    SocketSendEx(c.hSocket, &wsa, &c.send, &nError);
                }
                continue;
            }
            c.nReceived += nBytes;
            // The echo may come in pieces. With 16,384 bytes expected and 10,000 received, the
            // next receive asks for 6,384 at offset 10,000.
            if (c.nReceived < nSize) {
                tagWSABUF in{DWORD(nSize - c.nReceived), c.in.data() + c.nReceived};
                SocketRecvEx(c.hSocket, &in, &c.receive, &nError);
            } else {
                --nOpen;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * nConnections);
    // Each message is counted once, though its bytes travel both ways.
    state.SetBytesProcessed(int64_t(state.iterations()) * nConnections * int64_t(nSize));
    for (Channel& c : channels)
        SocketClose(c.hSocket);
    // The aborted or finished records of the closes are taken before the port goes.
    DWORD nBytes = 0;
    uint64_t nKey = 0;
    tagOVERLAPPED* pOverlapped = nullptr;
    // A false return with a record is an operation that ended in failure, so draining goes on
    // until there is neither success nor a record.
    while (IOCPGetQueuedCompletionStatus(pIocp, &nBytes, &nKey, &pOverlapped, 0, &nError) || pOverlapped) {
    }
    IOCPClose(pIocp);
}

void EchoEpoll(benchmark::State& state)
{
    const int nConnections = int(state.range(0));
    const size_t nSize = size_t(state.range(1));
    const int hEpoll = epoll_create1(0);
    std::vector<Channel> channels(static_cast<size_t>(nConnections));
    for (int i = 0; i < nConnections; ++i) {
        Channel& c = channels[size_t(i)];
        c.hSocket = ConnectPlain();
        int nOne = 1;
        ioctl(c.hSocket, FIONBIO, &nOne);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = uint32_t(i);
        epoll_ctl(hEpoll, EPOLL_CTL_ADD, c.hSocket, &event);
        c.out.assign(nSize, 'e');
        c.in.resize(nSize);
    }
    // Each socket is registered once, so one wait can report at most nConnections events.
    std::vector<epoll_event> events(static_cast<size_t>(nConnections));
    for (auto _ : state) {
        for (Channel& c : channels) {
            c.nReceived = 0;
            for (size_t nDone = 0; nDone < nSize;) {
                const ssize_t n = send(c.hSocket, c.out.data() + nDone, nSize - nDone, MSG_NOSIGNAL);
                if (n > 0)
                    nDone += size_t(n);
            }
        }
        int nOpen = nConnections;
        while (nOpen > 0) {
            const int n = epoll_wait(hEpoll, events.data(), nConnections, 10000);
            for (int i = 0; i < n; ++i) {
                Channel& c = channels[events[size_t(i)].data.u32];
                // Asking for just the missing bytes keeps the read inside c.in, which holds
                // exactly one message.
                const ssize_t nRead = recv(c.hSocket, c.in.data() + c.nReceived, nSize - c.nReceived, 0);
                if (nRead > 0) {
                    c.nReceived += size_t(nRead);
                    // The comparison counts as 1 when the echo is complete and 0 otherwise, so
                    // each channel is subtracted once per round.
                    nOpen -= c.nReceived == nSize;
                }
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * nConnections);
    state.SetBytesProcessed(int64_t(state.iterations()) * nConnections * int64_t(nSize));
    for (Channel& c : channels)
        close(c.hSocket);
    close(hEpoll);
}

// The second number in statm is the resident size in pages, so 2,500 pages of 4,096 bytes give
// 10,240,000. If the file cannot be opened or parsed, the result is 0.
long ResidentBytes()
{
    long nPages = 0, nResident = 0;
    if (FILE* p = fopen("/proc/self/statm", "r")) {
        if (fscanf(p, "%ld %ld", &nPages, &nResident) != 2)
            nResident = 0;
        fclose(p);
    }
    return nResident * sysconf(_SC_PAGESIZE);
}

// Closes the sockets and polls the port: a bound socket's descriptor is closed once the port has dropped the
// readiness it queued for it, which happens when the port is polled.
void CloseBound(std::vector<int>& sockets, CIocpInst* pIocp)
{
    for (int h : sockets)
        SocketClose(h);
    // Emptying the list lets the function be called again without closing a descriptor number
    // twice.
    sockets.clear();
    DWORD nBytes = 0, nError = 0;
    uint64_t nKey = 0;
    tagOVERLAPPED* pOverlapped = nullptr;
    // A failure other than a timeout does not end the loop; the timeout is the sign that nothing
    // is left to take. A null port skips the polling.
    while (pIocp && (IOCPGetQueuedCompletionStatus(pIocp, &nBytes, &nKey, &pOverlapped, 0, &nError) ||
                     nError != IOCP_ERR_TIMEOUT)) {
    }
}

// Registering and binding N unconnected sockets; the counter gives the resident memory per socket.
void RegisterAndBind(benchmark::State& state)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit is raised to the hard one, as 10,000 sockets can exceed the usual default. It
    // applies to the whole process and is not put back.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    const int nSockets = int(state.range(0));
    DWORD nError = 0;
    CIocpInst* pIocp = IOCPCreate(0, 1, 0, true, &nError);
    std::vector<int> sockets;
    double dPerSocket = 0;
    for (auto _ : state) {
        const long nBefore = ResidentBytes();
        bool bOpened = true;
        for (int i = 0; i < nSockets && bOpened; ++i) {
            const int hSocket = SocketOpen(true, false, &nError);
            bOpened = hSocket >= 0;
            if (bOpened) {
                IOCPBind(hSocket, pIocp, uint64_t(i), 0, &nError);
                sockets.push_back(hSocket);
            }
        }
        if (!bOpened) {
            // The timer stops with the error: no pause after it.
            state.SkipWithError("no more descriptors");
            break;
        }
        // The counter keeps the value of the last full round. Memory the process retains from an
        // earlier round is already in nBefore, so later rounds can show less per socket.
        dPerSocket = double(ResidentBytes() - nBefore) / nSockets;
        // Closing and draining are left out of the time, so the result covers opening and binding.
        state.PauseTiming();
        CloseBound(sockets, pIocp);
        state.ResumeTiming();
    }
    // Closes what a round cut short by an error left open; after a normal end the list is already
    // empty.
    CloseBound(sockets, pIocp);
    state.counters["rss_per_socket"] = dPerSocket;
    state.SetItemsProcessed(int64_t(state.iterations()) * nSockets);
    IOCPClose(pIocp);
}

} // namespace

// Six cases for each client: range(0) is the number of connections and range(1) the message size.
// Wall time is used because much of a round trip is spent waiting for the server's thread.
BENCHMARK(EchoOurs)->Name("echo/ours")->ArgsProduct({{1, 16, 256}, {64, 16384}})->UseRealTime();
BENCHMARK(EchoEpoll)->Name("echo/epoll")->ArgsProduct({{1, 16, 256}, {64, 16384}})->UseRealTime();
BENCHMARK(RegisterAndBind)->Name("bind/ours")->Arg(1000)->Arg(10000)->UseRealTime();
