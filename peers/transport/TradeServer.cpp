/*
 * Runs a scripted trading server: each connection's loop reads a request, logs it, asks the script
 * for replies and sends them, until a read or send fails or a reply asks to close. CTradeSite
 * supplies its own Answer as that script, choosing a body by request number and framing it with
 * TradeAnswer. One mutex covers the log, the open sockets and the sends, so pushes and replies do
 * not mix; a second covers the site's page and answer counts. CQuoteAddressServer stands apart and
 * answers one request per connection.
 */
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

// The flags sit at offset 4, the transaction id at 5, the request number at 10, the body length at
// 12 and the raw length at 14. Both lengths are 16-bit, so the body must not exceed 65535 bytes.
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
    // Counts every request logged since construction, not new ones, so it returns at once when
    // enough are already there.
    return m_cond.wait_for(lock, std::chrono::milliseconds(nWaitMs), [&] { return m_received.size() >= nCount; });
}

bool CTradeServer::WaitConnections(int nCount, int nWaitMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(nWaitMs), [&] { return int(m_open.size()) >= nCount; });
}

bool CTradeServer::WaitOpenAtMost(int nCount, int nWaitMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // True at once while nothing has connected yet, so wait for the connections first.
    return m_cond.wait_for(lock, std::chrono::milliseconds(nWaitMs), [&] { return int(m_open.size()) <= nCount; });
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
        // The request is already logged, so WaitReceived may return before its answer is sent. No
        // lock is held here, which lets a script call Push or Received, as both take m_mutex.
        const std::vector<tagTRADEREPLY> replies = m_script ? m_script(request) : std::vector<tagTRADEREPLY>{};
        bool bClose = false;
        for (const tagTRADEREPLY& reply : replies) {
            {
                // Locked per reply: a push may go out between two replies but not inside one.
                // Replies after a closing one or a failed send are dropped.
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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.erase(std::remove(m_open.begin(), m_open.end(), hSocket), m_open.end());
        shutdown(hSocket, SHUT_RDWR);
    }
    m_cond.notify_all();
}

uint16_t TradeCallFunction(const tagTRADEREQUEST& request)
{
    const std::string& o = request.m_strOptions;
    // Each group has its own id offset and least option length; shorter options give 0. For 3013,
    // the bytes 0x39 0x30 at offset 3 give 0x3039, or 12345.
    switch (request.m_wReqNo) {
    case 3006:
    case 3017:
    case 3020:
        return o.size() >= 32 ? Word(o, 7) : 0;
    case 3013:
    case 3019:
        return o.size() >= 28 ? Word(o, 3) : 0;
    case 4000:
    case 3018:
    case 3021:
        return o.size() >= 27 ? Word(o, 2) : 0;
    default:
        return 0;
    }
}

CTradeSite::CTradeSite(tagTRADESITE site)
    : CTradeServer([this](const tagTRADEREQUEST& request) { return Answer(request); }), m_site(std::move(site))
{
}

void CTradeSite::ResetPages()
{
    std::lock_guard<std::mutex> lock(m_pageMutex);
    m_pages.clear();
    m_answers.clear();
}

std::string CTradeSite::DictChunk(const tagTRADEREQUEST& request) const
{
    const std::string& b = request.m_strBody;
    // The type is at offset 4, the client's digest at 5 and the starting offset at 25. A short
    // request or an unknown type gets 28 zero bytes, the size of an answer with an empty chunk.
    if (b.size() < 29 || uint8_t(b[4]) > 2)
        return std::string(28, '\0');
    const size_t nType = uint8_t(b[4]);
    const std::string& dict = m_site.m_astrDict[nType];
    const std::string& md5 = m_site.m_astrDictMd5[nType];
    const uint32_t nFrom = uint32_t(uint8_t(b[25])) | uint32_t(uint8_t(b[26])) << 8 |
                           uint32_t(uint8_t(b[27])) << 16 | uint32_t(uint8_t(b[28])) << 24;
    std::string body = md5;
    body.resize(16, '\0');
    AppendDword(body, uint32_t(dict.size()));
    AppendDword(body, nFrom);
    // The client that holds this dictionary already gets an empty chunk.
    const bool bCurrent = dict.empty() || (md5.size() == 16 && b.compare(5, 16, md5) == 0);
    // With chunks of 4000, a 10000-byte dictionary goes out as 4000, 4000 and 2000 bytes. The
    // offset test also keeps substr from throwing past the end.
    const std::string chunk = bCurrent || nFrom >= dict.size() ? std::string() : dict.substr(nFrom, m_site.m_nChunk);
    AppendDword(body, uint32_t(chunk.size()));
    return body + chunk;
}

std::string CTradeSite::CallAnswer(const tagTRADEREQUEST& request)
{
    const uint16_t wFunc = TradeCallFunction(request);
    int nPage;
    {
        std::lock_guard<std::mutex> lock(m_pageMutex);
        // Counted from 0 per connection and function. The lock ends before m_call runs, so the
        // callback may call ResetPages.
        nPage = m_pages[{request.m_nConnection, wFunc}]++;
    }
    const tagTRADECALLANSWER answer = m_site.m_call ? m_site.m_call(wFunc, nPage, request) : tagTRADECALLANSWER{};
    std::string body;
    if (request.m_wReqNo >= 3019 && request.m_wReqNo <= 3021) {
        body += char(m_site.m_dwToken ? 1 : 0);
        // The prefix's own length: 2 bytes, or 6 with the token.
        body += char(m_site.m_dwToken ? 6 : 2);
        if (m_site.m_dwToken)
            AppendDword(body, m_site.m_dwToken);
    }
    const bool bLogin = request.m_wReqNo == 3006 || request.m_wReqNo == 3017 || request.m_wReqNo == 3020;
    const bool bSimple = request.m_wReqNo == 3013 || request.m_wReqNo == 3019;
    if (bLogin || bSimple)
        AppendDword(body, 0);
    if (bLogin)
        AppendDword(body, m_site.m_dwStartup);
    // A 3020 answer with a token and the text "ok" takes 24 bytes: prefix 6, zero word 4, start-up
    // time 4, code 4, length 4, text 2.
    AppendDword(body, uint32_t(answer.m_nCode));
    AppendDword(body, uint32_t(answer.m_strText.size()));
    return body + answer.m_strText;
}

std::vector<tagTRADEREPLY> CTradeSite::Answer(const tagTRADEREQUEST& sent)
{
    tagTRADEREQUEST request = sent;
    // Changes only this copy, which the callbacks below receive; the log keeps the body as sent.
    if (m_site.m_decipher)
        request.m_strBody = m_site.m_decipher(sent);
    std::string body;
    switch (request.m_wReqNo) {
    case 3000:
    case 3010:
        body = m_site.m_strLoad;
        break;
    case 3002:
        body = m_site.m_strServerInfo;
        break;
    case 3005:
        body = m_site.m_prepare ? m_site.m_prepare(request) : std::string(522, '\0');
        break;
    case 3016:
        body = m_site.m_strScout;
        break;
    case 3015:
        body = m_site.m_strXGuard;
        break;
    case 3007:
        body = m_site.m_strLoginInfo;
        break;
    case 3014:
        body = DictChunk(request);
        break;
    case 3001:
        body = m_site.m_strAlive;
        break;
    case 3008:
        body = m_site.m_strCallboard;
        break;
    case 3009:
        body = m_site.m_strUrgent;
        break;
    default:
        // A call whose function id is 0 counts as no call. Without m_strOther such a request gets
        // no reply and the connection stays open.
        if (TradeCallFunction(request))
            body = CallAnswer(request);
        else if (!m_site.m_strOther.empty())
            body = m_site.m_strOther;
        else
            return {};
        break;
    }
    if (m_site.m_edit) {
        int nIndex;
        {
            std::lock_guard<std::mutex> lock(m_pageMutex);
            // Counted per request number over all connections, unlike the pages, and only while
            // m_edit is set.
            nIndex = m_answers[request.m_wReqNo]++;
        }
        body = m_site.m_edit(request, nIndex, std::move(body));
    }
    return {tagTRADEREPLY{TradeAnswer(request.m_dwTransId, request.m_wReqNo, body), false}};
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
    // The claim can differ from the real length: 9 bytes of text with a claim of 200 put 200 at
    // offset 12 and 9 at offset 14, and 9 bytes follow.
    AppendWord(answer, uint16_t(m_nClaimed < 0 ? m_text.size() : size_t(m_nClaimed)));
    AppendWord(answer, uint16_t(m_text.size()));
    SendAll(hSocket, answer + m_text);
}

} // namespace loopkit
