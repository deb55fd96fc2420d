#pragma once
// Plain blocking sockets on 127.0.0.1 for the tests of the completion ports: the far side of every connection is
// an ordinary socket, so that what the ports deliver is checked against the kernel alone.

#include "clibmiscadv/epolliocp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace loopback {

inline sockaddr_in Address(uint16_t nPort)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

inline uint16_t PortOf(int hSocket)
{
    sockaddr_in addr{};
    socklen_t nLength = sizeof(addr);
    getsockname(hSocket, reinterpret_cast<sockaddr*>(&addr), &nLength);
    return ntohs(addr.sin_port);
}

// A plain listener on an ephemeral port; closed with the object.
class Listener {
public:
    Listener()
    {
        m_hSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = Address(0);
        bind(m_hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        listen(m_hSocket, 256);
        m_nPort = PortOf(m_hSocket);
    }
    ~Listener() { close(m_hSocket); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    uint16_t port() const { return m_nPort; }
    int Accept() const { return accept4(m_hSocket, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int m_hSocket;
    uint16_t m_nPort;
};

// A blocking client socket connected to the port, or -1.
inline int Connect(uint16_t nPort)
{
    const int hSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Address(nPort);
    if (connect(hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(hSocket);
        return -1;
    }
    return hSocket;
}

inline bool SendAll(int hSocket, const std::string& data)
{
    size_t nDone = 0;
    while (nDone < data.size()) {
        const ssize_t n = send(hSocket, data.data() + nDone, data.size() - nDone, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        nDone += size_t(n);
    }
    return true;
}

inline std::string RecvExactly(int hSocket, size_t nLength)
{
    std::string data(nLength, '\0');
    size_t nDone = 0;
    while (nDone < nLength) {
        const ssize_t n = recv(hSocket, data.data() + nDone, nLength - nDone, 0);
        if (n <= 0)
            break;
        nDone += size_t(n);
    }
    data.resize(nDone);
    return data;
}

// One completion as it came out of the port.
struct Completion {
    BOOL bResult = FALSE;
    DWORD nBytes = 0;
    uint64_t nKey = 0;
    tagOVERLAPPED* pOverlapped = nullptr;
    DWORD nError = 0;
};

inline Completion Take(CIocpInst* pIocp, DWORD nMilliseconds = 10000)
{
    Completion c;
    c.bResult = IOCPGetQueuedCompletionStatus(pIocp, &c.nBytes, &c.nKey, &c.pOverlapped, nMilliseconds, &c.nError);
    return c;
}

} // namespace loopback
