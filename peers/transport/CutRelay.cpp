/*
 * Relays each accepted connection to the target port and keeps its client socket in a locked set,
 * so CutAll can end links while Serve is still relaying them.
 */
#include "peers/transport/CutRelay.h"

#include <sys/socket.h>
#include <unistd.h>

namespace loopkit {

CCutRelay::~CCutRelay()
{
    Stop();
}

void CCutRelay::CutAll()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The sockets are only shut down; Serve takes each one out of the set after RelayBoth returns.
    for (int hSocket : m_links)
        shutdown(hSocket, SHUT_RDWR);
}

void CCutRelay::Serve(int hSocket)
{
    if (m_bRefuse)
        return;
    const int hServer = ConnectTo("127.0.0.1", m_nTargetPort);
    if (hServer < 0)
        return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_links.insert(hSocket);
    }
    RelayBoth(hSocket, hServer);
    std::lock_guard<std::mutex> hold(m_lock);
    m_links.erase(hSocket);
}

} // namespace loopkit
