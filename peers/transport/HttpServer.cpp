#include "peers/transport/HttpServer.h"

#include <sys/socket.h>

#include <cstdlib>

namespace loopkit {

std::vector<std::string> CHttpServer::Heads()
{
    std::lock_guard<std::mutex> lock(m_headMutex);
    return m_heads;
}

void CHttpServer::Serve(int hSocket)
{
    for (;;) {
        std::string head, body;
        if (!RecvUntil(hSocket, head, "\r\n\r\n"))
            return;
        const size_t nField = head.find("Content-Length: ");
        const size_t nLength = nField == std::string::npos ? 0 : size_t(std::atol(head.c_str() + nField + 16));
        if (nLength > 0 && !RecvExact(hSocket, body, nLength))
            return;
        {
            std::lock_guard<std::mutex> lock(m_headMutex);
            m_heads.push_back(head);
        }
        const tagHTTPREPLY reply =
            m_script ? m_script(head, body) : tagHTTPREPLY{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
        if (!(reply.m_bTrickle ? SendTrickle(hSocket, reply.m_strBytes) : SendAll(hSocket, reply.m_strBytes)))
            return;
        if (reply.m_bClose) {
            shutdown(hSocket, SHUT_RDWR);
            return;
        }
    }
}

} // namespace loopkit
