#include "peers/transport/TradeServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

namespace loopkit {

namespace {

uint16_t Word(const std::string& bytes, size_t at)
{
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

void AppendWord(std::string& out, uint16_t value)
{
    out += char(value & 0xFF);
    out += char(value >> 8);
}

void AppendDword(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

} // namespace

std::string TradeAnswer(uint32_t dwTransId, uint16_t wReqNo, const std::string& body, uint8_t cFlags, int nRawLength)
{
    std::string frame(4, '\0');
    frame += char(cFlags);
    AppendDword(frame, dwTransId);
    frame += '\0';
    AppendWord(frame, wReqNo);
    AppendWord(frame, uint16_t(body.size()));
    AppendWord(frame, uint16_t(nRawLength < 0 ? body.size() : size_t(nRawLength)));
    return frame + body;
}

std::string TradeLoadBody(uint32_t nCur, uint32_t nMax, uint32_t nThird)
{
    std::string body;
    AppendDword(body, nCur);
    AppendDword(body, nMax);
    AppendDword(body, nThird);
    return body;
}

int CTradeServer::Push(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int nReached = 0;
    for (int hSocket : m_open)
        nReached += SendAll(hSocket, bytes) ? 1 : 0;
    return nReached;
}

std::vector<tagTRADEREQUEST> CTradeServer::Received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

bool CTradeServer::WaitReceived(size_t nCount, int nWaitMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(nWaitMs), [&] { return m_received.size() >= nCount; });
}

bool CTradeServer::WaitConnections(int nCount, int nWaitMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(nWaitMs), [&] { return int(m_open.size()) >= nCount; });
}

void CTradeServer::Serve(int hSocket)
{
    int nConnection;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        nConnection = m_nConnections++;
        m_open.push_back(hSocket);
    }
    m_cond.notify_all();
    for (;;) {
        std::string head, options, body;
        if (!RecvExact(hSocket, head, 12))
            break;
        tagTRADEREQUEST request;
        request.m_cHead = uint8_t(head[0]);
        request.m_dwTransId = uint32_t(uint8_t(head[1])) | uint32_t(uint8_t(head[2])) << 8 |
                              uint32_t(uint8_t(head[3])) << 16 | uint32_t(uint8_t(head[4])) << 24;
        request.m_wSent = Word(head, 6);
        request.m_wRaw = Word(head, 8);
        request.m_wReqNo = Word(head, 10);
        if (!RecvExact(hSocket, options, uint8_t(head[5])) || !RecvExact(hSocket, body, request.m_wSent))
            break;
        request.m_strOptions = options;
        request.m_strBody = body;
        request.m_nConnection = nConnection;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(request);
        }
        m_cond.notify_all();
        const std::vector<tagTRADEREPLY> replies = m_script ? m_script(request) : std::vector<tagTRADEREPLY>{};
        bool bClose = false;
        for (const tagTRADEREPLY& reply : replies) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!SendAll(hSocket, reply.m_strBytes))
                    bClose = true;
            }
            if (reply.m_bClose || bClose) {
                bClose = true;
                break;
            }
        }
        if (bClose)
            break;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.erase(std::remove(m_open.begin(), m_open.end(), hSocket), m_open.end());
    shutdown(hSocket, SHUT_RDWR);
}

std::string CQuoteAddressServer::Request()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_request;
}

void CQuoteAddressServer::Serve(int hSocket)
{
    std::string request;
    if (!RecvExact(hSocket, request, 26))
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_request = request;
    }
    std::string answer(12, '\0');
    AppendWord(answer, uint16_t(m_nClaimed < 0 ? m_text.size() : size_t(m_nClaimed)));
    AppendWord(answer, uint16_t(m_text.size()));
    SendAll(hSocket, answer + m_text);
}

} // namespace loopkit
