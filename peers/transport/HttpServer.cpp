/*
 * Builds HTTP/1.1 answers that mark the end of a body by length, by chunks or by closing, and runs
 * the loop that reads a request, keeps its head, asks the script and sends the reply. The builders
 * share StatusHead, which leaves out the blank line so that each can add its own framing line
 * first.
 */
#include "peers/transport/HttpServer.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

namespace loopkit {

namespace {

std::string StatusHead(int nStatus, const std::vector<std::string>& lines)
{
    // A status not listed here gets the reason "Status".
    const char* lpszReason = nStatus == 200   ? "OK"
                             : nStatus == 301 ? "Moved Permanently"
                             : nStatus == 302 ? "Found"
                             : nStatus == 404 ? "Not Found"
                                              : "Status";
    std::string head = "HTTP/1.1 " + std::to_string(nStatus) + " " + lpszReason + "\r\n";
    for (const std::string& line : lines)
        head += line + "\r\n";
    return head;
}

} // namespace

std::string HttpAnswer(int nStatus, const std::string& body, const std::vector<std::string>& lines)
{
    return StatusHead(nStatus, lines) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string HttpChunked(int nStatus, const std::vector<std::string>& pieces, const std::vector<std::string>& lines)
{
    std::string answer = StatusHead(nStatus, lines) + "Transfer-Encoding: chunked\r\n\r\n";
    char szSize[16];
    for (const std::string& piece : pieces) {
        // Chunk sizes are hexadecimal: 26 bytes give "1a". Pieces must not be empty, as a size of
        // 0 marks the end of the body.
        snprintf(szSize, sizeof(szSize), "%zx", piece.size());
        answer += std::string(szSize) + "\r\n" + piece + "\r\n";
    }
    return answer + "0\r\n\r\n";
}

std::string HttpUntilClose(int nStatus, const std::string& body, const std::vector<std::string>& lines)
{
    return StatusHead(nStatus, lines) + "\r\n" + body;
}

std::string HttpRedirect(int nStatus, const std::string& location, const std::vector<std::string>& lines)
{
    std::vector<std::string> all = lines;
    // An empty location makes a redirect without a Location line.
    if (!location.empty())
        all.push_back("Location: " + location);
    return HttpAnswer(nStatus, std::string(), all);
}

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
        // Only this spelling with one blank is found; otherwise the request counts as having no
        // body.
        const size_t nField = head.find("Content-Length: ");
        const size_t nLength = nField == std::string::npos ? 0 : size_t(std::atol(head.c_str() + nField + 16));
        if (nLength > 0 && !RecvExact(hSocket, body, nLength))
            return;
        {
            // The lock is released before the script runs, so the script may call Heads, which
            // already includes this request.
            std::lock_guard<std::mutex> lock(m_headMutex);
            m_heads.push_back(head);
        }
        const tagHTTPREPLY reply =
            m_script ? m_script(head, body) : tagHTTPREPLY{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
        if (reply.m_nDelayMs > 0 && !PauseUnlessStopping(reply.m_nDelayMs))
            return;
        if (!(reply.m_bTrickle ? SendTrickle(hSocket, reply.m_strBytes) : SendAll(hSocket, reply.m_strBytes)))
            return;
        if (reply.m_bClose) {
            shutdown(hSocket, SHUT_RDWR);
            return;
        }
    }
}

} // namespace loopkit
