#pragma once
// A scripted HTTP/1.1 server: it reads each request (head through the blank line, then a Content-Length body)
// and sends what the script returns for it, whole or one byte at a time; the connection stays open for the next
// request unless the script asks to close. Helpers below write length-delimited, chunked, close-delimited and
// redirect answers with any extra head lines (Set-Cookie among them). Without a script every request gets an empty 200 answer.

#include "peers/transport/LoopServer.h"

#include <functional>
#include <string>
#include <vector>

namespace loopkit {

struct tagHTTPREPLY {
    std::string m_strBytes;
    bool m_bTrickle = false;
    bool m_bClose = false;
    int m_nDelayMs = 0; // pause before answering
};

// Answers: a status line with its reason, the extra head lines (without CRLF), then the body.
// With a Content-Length.
std::string HttpAnswer(int nStatus, const std::string& body, const std::vector<std::string>& lines = {});
// Chunked: one chunk per piece, then the final chunk.
std::string HttpChunked(int nStatus, const std::vector<std::string>& pieces,
                        const std::vector<std::string>& lines = {});
// Delimited by the close of the connection (send it with m_bClose).
std::string HttpUntilClose(int nStatus, const std::string& body, const std::vector<std::string>& lines = {});
// A redirect to the location (none when empty).
std::string HttpRedirect(int nStatus, const std::string& location, const std::vector<std::string>& lines = {});

class CHttpServer : public CLoopServer {
public:
    using Script = std::function<tagHTTPREPLY(const std::string& head, const std::string& body)>;
    explicit CHttpServer(Script script = Script()) : m_script(std::move(script)) {}
    ~CHttpServer() override { Stop(); }

    // The heads received so far, in order.
    std::vector<std::string> Heads();

protected:
    void Serve(int hSocket) override;

private:
    Script m_script;
    std::mutex m_headMutex;
    std::vector<std::string> m_heads;
};

} // namespace loopkit
