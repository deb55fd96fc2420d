/*
 * Reads frames with a two-byte length, keeps their payloads for Received and sends back the
 * script's replies or an echo. SendReplies returns false when the connection has to end, and Serve
 * then leaves its loop. With an early answer set, the replies go out between the first payload
 * bytes and the rest.
 */
#include "peers/transport/FrameServer.h"

#include <sys/socket.h>

namespace loopkit {

std::string Frame(const std::string& payload)
{
    // A payload of 300 bytes (0x012C) gets the length bytes 01 2C.
    std::string frame{char(payload.size() >> 8), char(payload.size() & 0xFF)};
    return frame + payload;
}

bool SendReplies(int hSocket, const std::vector<tagFRAMEREPLY>& replies, const std::function<bool(int)>& pause)
{
    for (const tagFRAMEREPLY& reply : replies) {
        if (reply.m_nDelayMs > 0 && !pause(reply.m_nDelayMs))
            return false;
        if (!(reply.m_bSplit ? SendTrickle(hSocket, reply.m_strBytes) : SendAll(hSocket, reply.m_strBytes)))
            return false;
        if (reply.m_bClose) {
            shutdown(hSocket, SHUT_RDWR);
            return false;
        }
    }
    return true;
}

std::vector<std::string> CFrameServer::Received()
{
    std::lock_guard<std::mutex> lock(m_receivedMutex);
    return m_received;
}

void CFrameServer::Serve(int hSocket)
{
    for (int nIndex = 0;; ++nIndex) {
        std::string head, payload;
        if (!RecvExact(hSocket, head, 2))
            return;
        const size_t cbPayload = size_t((unsigned char)head[0]) << 8 | (unsigned char)head[1];
        // With 4 early bytes a payload of 10 is read as 4 and then 6; one of 4 or fewer is read
        // whole.
        const size_t cbFirst = m_nEarlyBytes > 0 && m_nEarlyBytes < cbPayload ? m_nEarlyBytes : cbPayload;
        if (!RecvExact(hSocket, payload, cbFirst))
            return;
        if (cbFirst == cbPayload) {
            std::lock_guard<std::mutex> lock(m_receivedMutex);
            m_received.push_back(payload);
        }
        const std::vector<tagFRAMEREPLY> replies =
            m_script ? m_script(payload, nIndex) : std::vector<tagFRAMEREPLY>{{Frame(payload)}};
        if (!SendReplies(hSocket, replies, [this](int nMs) { return PauseUnlessStopping(nMs); }))
            return;
        if (cbFirst < cbPayload) {
            std::string rest;
            if (!RecvExact(hSocket, rest, cbPayload - cbFirst))
                return;
            std::lock_guard<std::mutex> lock(m_receivedMutex);
            // An early-answered payload is recorded only here, once complete, so not when its
            // replies ended the connection.
            m_received.push_back(payload + rest);
        }
    }
}

} // namespace loopkit
