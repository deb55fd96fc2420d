#include "peers/transport/LoopServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace loopkit {

bool SendAll(int hSocket, const void* lpData, size_t cbData)
{
    const char* p = static_cast<const char*>(lpData);
    while (cbData > 0) {
        const ssize_t n = send(hSocket, p, cbData, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        cbData -= size_t(n);
    }
    return true;
}

bool SendAll(int hSocket, const std::string& data)
{
    return SendAll(hSocket, data.data(), data.size());
}

bool SendTrickle(int hSocket, const std::string& data)
{
    const int nOn = 1;
    setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    for (char c : data) {
        if (!SendAll(hSocket, &c, 1))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool RecvExact(int hSocket, std::string& data, size_t cbWanted)
{
    data.clear();
    char buffer[4096];
    while (data.size() < cbWanted) {
        const ssize_t n = recv(hSocket, buffer, std::min(sizeof(buffer), cbWanted - data.size()), 0);
        if (n <= 0)
            return false;
        data.append(buffer, size_t(n));
    }
    return true;
}

bool RecvUntil(int hSocket, std::string& data, const std::string& marker, size_t nLimit)
{
    data.clear();
    char c;
    while (data.size() < nLimit) {
        // One byte at a time: nothing after the marker is taken from the socket.
        if (recv(hSocket, &c, 1, 0) != 1)
            return false;
        data.push_back(c);
        if (data.size() >= marker.size() && data.compare(data.size() - marker.size(), marker.size(), marker) == 0)
            return true;
    }
    return false;
}

int ConnectTo(const std::string& host, uint16_t nPort)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* pList = nullptr;
    const std::string service = std::to_string(nPort);
    // Only loopback names and literals are ever asked for; no test reaches out.
    const std::string name = host == "localhost" ? "127.0.0.1" : host;
    if (getaddrinfo(name.c_str(), service.c_str(), &hints, &pList) != 0 || !pList)
        return -1;
    int hSocket = socket(pList->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (hSocket >= 0 && connect(hSocket, pList->ai_addr, pList->ai_addrlen) != 0) {
        close(hSocket);
        hSocket = -1;
    }
    freeaddrinfo(pList);
    return hSocket;
}

void RelayBoth(int hClient, int hServer)
{
    pollfd fds[2] = {{hClient, POLLIN, 0}, {hServer, POLLIN, 0}};
    char buffer[16384];
    for (;;) {
        if (poll(fds, 2, -1) < 0)
            break;
        bool bEnd = false;
        for (int i = 0; i < 2 && !bEnd; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
            bEnd = n <= 0 || !SendAll(fds[1 - i].fd, buffer, size_t(n));
        }
        if (bEnd)
            break;
    }
    shutdown(hClient, SHUT_RDWR);
    close(hServer);
}

CLoopServer::~CLoopServer()
{
    Stop();
}

bool CLoopServer::Start()
{
    m_hListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_nListenPort);
    socklen_t nLength = sizeof(addr);
    if (m_hListen >= 0 && m_nListenPort != 0) {
        const int nReuse = 1;
        setsockopt(m_hListen, SOL_SOCKET, SO_REUSEADDR, &nReuse, sizeof(nReuse));
    }
    // Accepted sockets inherit the size, and the window they offer is sized by it from the start.
    if (m_hListen >= 0 && m_nReceiveBuffer > 0)
        setsockopt(m_hListen, SOL_SOCKET, SO_RCVBUF, &m_nReceiveBuffer, sizeof(m_nReceiveBuffer));
    if (m_hListen < 0 || bind(m_hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_hListen, 128) != 0 || getsockname(m_hListen, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0) {
        if (m_hListen >= 0)
            close(m_hListen);
        m_hListen = -1;
        return false;
    }
    m_nPort = ntohs(addr.sin_port);
    m_bJoining = true;
    m_joinThread = std::thread([this] { JoinLoop(); });
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void CLoopServer::AcceptLoop()
{
    for (;;) {
        const int hSocket = accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (hSocket < 0) {
            if (m_bStopping.load() || errno == EBADF || errno == EINVAL || errno == ENOTSOCK)
                return;
            // Out of descriptors or memory for a moment: the server waits and accepts again, never ends.
            if (errno != EINTR && errno != ECONNABORTED)
                PauseUnlessStopping(10);
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping.load()) {
            close(hSocket);
            return;
        }
        ++m_nAccepted;
        const auto conn = m_threads.emplace(m_threads.end());
        try {
            // The thread ends under the lock held here, so it finds its place in the list filled.
            *conn = std::thread([this, hSocket, conn] {
                Serve(hSocket);
                std::lock_guard<std::mutex> guard(m_mutex);
                m_sockets.erase(std::find(m_sockets.begin(), m_sockets.end(), hSocket));
                close(hSocket);
                m_finished.push_back(conn);
                m_ended.notify_one();
            });
        } catch (const std::system_error&) {
            // No thread to serve it (at the system's limit of threads or mappings): this connection is closed,
            // the server goes on.
            m_threads.erase(conn);
            close(hSocket);
            continue;
        }
        m_sockets.push_back(hSocket);
    }
}

void CLoopServer::JoinLoop()
{
    // Each connection's thread is joined as it ends, not as the next connection comes: a server that runs for days
    // keeps only the stacks of the connections still open, also after a burst with none after it.
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_ended.wait(lock, [this] { return !m_finished.empty() || !m_bJoining; });
        if (!m_bJoining)
            return;
        std::list<std::thread> finished;
        for (const auto conn : m_finished)
            finished.splice(finished.end(), m_threads, conn);
        m_finished.clear();
        // Each has left the lock and is ending; joined outside it.
        lock.unlock();
        for (std::thread& thread : finished)
            thread.join();
        lock.lock();
    }
}

bool CLoopServer::PauseUnlessStopping(int nMilliseconds) const
{
    for (int nLeft = nMilliseconds; nLeft > 0 && !m_bStopping.load(); nLeft -= 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(nLeft < 5 ? nLeft : 5));
    return !m_bStopping.load();
}

void CLoopServer::Stop()
{
    if (m_hListen < 0 || m_bStopping.exchange(true))
        return;
    // Wakes the accept call; the descriptor is closed only once nothing waits on it.
    shutdown(m_hListen, SHUT_RDWR);
    m_acceptThread.join();
    close(m_hListen);
    // The join thread ends before the threads left are taken over here: it takes no more of them from the list.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bJoining = false;
    }
    m_ended.notify_one();
    m_joinThread.join();
    std::list<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int hSocket : m_sockets)
            shutdown(hSocket, SHUT_RDWR);
        threads.swap(m_threads);
        m_finished.clear();
    }
    for (std::thread& thread : threads)
        thread.join();
}

void CEchoServer::Serve(int hSocket)
{
    if (!m_greeting.empty() && !SendAll(hSocket, m_greeting))
        return;
    char buffer[16384];
    for (;;) {
        const ssize_t n = recv(hSocket, buffer, sizeof(buffer), 0);
        if (n <= 0 || !SendAll(hSocket, buffer, size_t(n)))
            return;
    }
}

CFullBacklogListener::~CFullBacklogListener()
{
    for (int hSocket : m_fillers)
        close(hSocket);
    if (m_hListen >= 0)
        close(m_hListen);
}

bool CFullBacklogListener::Start()
{
    m_hListen = socket(AF_INET, SOCK_STREAM, 0);
    if (m_hListen < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(addr);
    if (bind(m_hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(m_hListen, 0) != 0 ||
        getsockname(m_hListen, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0)
        return false;
    m_nPort = ntohs(addr.sin_port);
    // Connections complete while the queue has room; the first that stays unanswered shows it is full (the
    // listener drops further handshakes instead of refusing them).
    for (int i = 0; i < 64; ++i) {
        const int hSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (hSocket < 0)
            return false;
        if (connect(hSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            m_fillers.push_back(hSocket);
            continue;
        }
        if (errno != EINPROGRESS) {
            close(hSocket);
            return false;
        }
        pollfd pfd{hSocket, POLLOUT, 0};
        const int nReady = poll(&pfd, 1, 200);
        int nError = 0;
        socklen_t nErrorLength = sizeof(nError);
        getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nError, &nErrorLength);
        if (nReady == 0) {
            close(hSocket);
            return true;
        }
        if (nError != 0) {
            close(hSocket);
            return false;
        }
        m_fillers.push_back(hSocket);
    }
    return false;
}

} // namespace loopkit
