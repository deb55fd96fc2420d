// Web requests against the loopback HTTP server: request lines, answers by length, chunks and close, redirects
// with their referer and bound, cookies along a redirect chain, the error results with their texts, and the text
// rule of WebGet and WebPost.

#include "peers/transport/HttpServer.h"
#include "plexsock/websocket.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using loopkit::CHttpServer;
using loopkit::tagHTTPREPLY;

// Takes the text between the first two blanks of the request line. For "GET /a HTTP/1.1" these are
// at 3 and 6, so two characters from position 4 give "/a". The head must start with a complete
// request line.
std::string PathOf(const std::string& head)
{
    const size_t nFirst = head.find(' ');
    const size_t nSecond = head.find(' ', nFirst + 1);
    return head.substr(nFirst + 1, nSecond - nFirst - 1);
}

// The length is passed explicitly because an answer is plain bytes: it may hold zeros and need not
// end in one.
std::string Text(const TArrayByte& answer)
{
    return std::string(reinterpret_cast<const char*>(answer.GetData()), size_t(answer.GetSize()));
}

// GBK texts the client puts into the answer.
const std::string kConnectFailed = "\xC1\xAC\xBD\xD3\xBA\xF3\xCC\xA8\xCA\xA7\xB0\xDC!";
const std::string kRecvFailed = "\xBD\xD3\xCA\xD5\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC!";
const std::string kNoHead = "\xBB\xF1\xC8\xA1\xCD\xB7\xB2\xBF\xD0\xC5\xCF\xA2\xCA\xA7\xB0\xDC!";
const std::string kChunkA = "\xB7\xD6\xBF\xE9\xCA\xFD\xBE\xDD\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3![A]";
const std::string kTooLarge = "\xD3\xA6\xB4\xF0\xCA\xFD\xBE\xDD\xB9\xFD\xB6\xE0!";
const std::string kEmpty = "\xBD\xD3\xCA\xD5\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5!";
const std::string kUnknown = "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3!";

class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_model.Startup()); }
    void TearDown() override { m_model.Clearup(); }

    std::string Url(const CHttpServer& server) const { return "http://127.0.0.1:" + std::to_string(server.Port()); }

    // The order of these three matters: the model keeps the manager's address and the web client
    // the model's, so each must be built before, and destroyed after, the one that uses it.
    CSysRSManager m_manager;
    CPlexSockModel m_model{&m_manager, 2};
    // The last number is the receive limit; the test of a late answer builds its own client with 1
    // in that place.
    CWebSocket m_web{&m_model, 5, 5, 10};
};

TEST_F(WebSocketTest, RequestLinesAndHostLine)
{
    CHttpServer server([](const std::string&, const std::string&) { return tagHTTPREPLY{loopkit::HttpAnswer(200, "x")}; });
    ASSERT_TRUE(server.Start());
    TArrayByte answer;
    ASSERT_EQ(m_web.WebSendAndRecv(nullptr, Url(server).c_str(), "/a", nullptr, nullptr, answer, true), 0);
    // Without a scheme the URL is http.
    const std::string bare = "127.0.0.1:" + std::to_string(server.Port());
    // Body data makes the request a POST, where a null pointer made it a GET; the Content-Length
    // of 3 checked below is the length of "k=v".
    ASSERT_EQ(m_web.WebSendAndRecv(nullptr, bare.c_str(), "/p", "/r", "k=v", answer, true), 0);
    // Through a proxy the request line names the whole target, and port 80 stays off the Host line.
    m_web.SetProxy(true, "127.0.0.1", server.Port());
    // The test server itself plays the proxy, so the host "h" needs no address: the client
    // connects to the proxy and only writes the name into the request.
    ASSERT_EQ(m_web.WebSendAndRecv(nullptr, "http://h:80", "/a", nullptr, nullptr, answer, true), 0);
    m_web.SetProxy(false, "127.0.0.1", 8080);

    // The heads are stored in the order of the requests, so the indexes 0 to 2 below match the
    // three calls above.
    const std::vector<std::string> heads = server.Heads();
    ASSERT_EQ(heads.size(), 3u);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(heads[0].rfind("GET /a HTTP/1.1\r\n" + host, 0), 0u) << heads[0];
    // One unbroken text fixes the order of the lines as well. Since it runs up to the blank line,
    // it also shows that no referer or cookie line follows when none was given.
    EXPECT_NE(heads[0].find("User-Agent: Mozilla/5.0 (Windows NT 5.1; rv:5.0) Gecko/20100101 Firefox/5.0\r\n"
                            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                            "Accept-Language: zh-cn,zh;q=0.5\r\nAccept-Charset: GB2312,utf-8;q=0.7,*;q=0.7\r\n"
                            "Keep-Alive: 115\r\nConnection: keep-alive\r\n\r\n"),
              std::string::npos)
        << heads[0];
    EXPECT_EQ(heads[1].rfind("POST /p HTTP/1.1\r\n" + host, 0), 0u) << heads[1];
    EXPECT_NE(heads[1].find("Content-Length: 3\r\nConnection: keep-alive\r\nRefer: /r\r\n\r\n"), std::string::npos);
    EXPECT_EQ(heads[2].rfind("GET HTTP://h:80/a HTTP/1.1\r\nHost: h\r\n", 0), 0u) << heads[2];
}

TEST_F(WebSocketTest, AnswerShapesAndTheirErrors)
{
    // The body alone is 16 MiB, and the head comes on top. It is built once here and captured by
    // reference, so it must outlive the server declared after it.
    const std::string huge = loopkit::HttpAnswer(200, std::string(16777216, 'h'));
    // The path picks the shape of the answer, so a single server covers the whole table below.
    CHttpServer server([&huge](const std::string& head, const std::string&) {
        const std::string path = PathOf(head);
        if (path == "/wiki")
            return tagHTTPREPLY{loopkit::HttpChunked(200, {"Wi", "ki"})};
        if (path == "/trickle")
            return tagHTTPREPLY{loopkit::HttpChunked(200, {"slow", " bytes"}), true};
        if (path == "/close")
            return tagHTTPREPLY{loopkit::HttpUntilClose(200, "to the end"), false, true};
        if (path == "/missing")
            return tagHTTPREPLY{loopkit::HttpAnswer(404, "gone")};
        if (path == "/badchunk")
            return tagHTTPREPLY{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWikiXX", false, true};
        if (path == "/nohead")
            return tagHTTPREPLY{"HTTP/1.1 200 OK\r\nContent-", false, true};
        if (path == "/silent")
            return tagHTTPREPLY{loopkit::HttpAnswer(200, "late"), false, false, 3000};
        if (path == "/huge")
            return tagHTTPREPLY{huge};
        return tagHTTPREPLY{loopkit::HttpAnswer(200, "")};
    });
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* path;
        int nResult;
        std::string answer;
    };
    // A status that is no success becomes -(11000 + status), so 404 gives -11404, and the body the
    // server sent is still delivered. For the reader's own errors the answer holds the client's
    // message instead of the bytes received so far.
    const Case cases[] = {
        {"/wiki", 0, "Wiki"},
        {"/trickle", 0, "slow bytes"},
        {"/close", 0, "to the end"},
        {"/missing", -11404, "gone"},
        {"/badchunk", WEB_ERR_CHUNK, kChunkA},
        {"/nohead", WEB_ERR_NOHEAD, kNoHead},
        {"/huge", WEB_ERR_TOOLARGE, kTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TArrayByte answer;
        EXPECT_EQ(m_web.WebSendAndRecv(nullptr, Url(server).c_str(), c.path, nullptr, nullptr, answer, true), c.nResult);
        EXPECT_EQ(Text(answer), c.answer);
    }

    // An answer later than the receive time-out.
    CWebSocket impatient(&m_model, 5, 5, 1);
    TArrayByte late;
    EXPECT_EQ(impatient.WebSendAndRecv(nullptr, Url(server).c_str(), "/silent", nullptr, nullptr, late, true),
              PLEX_ERR_TIMEOUT);
    EXPECT_EQ(Text(late), kRecvFailed);

    uint16_t nClosed = 0;
    {
        // Reserves a port and gives it up again at the end of the block, so that the connect below
        // finds no listener.
        CHttpServer gone;
        ASSERT_TRUE(gone.Start());
        nClosed = gone.Port();
    }
    TArrayByte answer;
    const std::string url = "http://127.0.0.1:" + std::to_string(nClosed);
    // Only the sign is checked, because the code is whatever the failed connect gave; the message
    // is the same for each.
    EXPECT_LT(m_web.WebSendAndRecv(nullptr, url.c_str(), "/", nullptr, nullptr, answer, true), 0);
    EXPECT_EQ(Text(answer), kConnectFailed);
}

TEST_F(WebSocketTest, HttpsIsRefusedBeforeAnyConnection)
{
    CHttpServer server;
    ASSERT_TRUE(server.Start());
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port());
    TArrayByte answer;
    // The scheme is refused without a message in the answer. WebGet, which must hand its caller
    // some text, fills in the general one for unknown errors.
    EXPECT_EQ(m_web.WebSendAndRecv(nullptr, url.c_str(), "/", nullptr, nullptr, answer, true), WEB_ERR_SCHEME);
    EXPECT_EQ(answer.GetSize(), 0);
    TClibStr strText;
    EXPECT_EQ(m_web.WebGet(nullptr, url.c_str(), "/", nullptr, strText), WEB_ERR_SCHEME);
    EXPECT_EQ(std::string(strText.c_str()), kUnknown);
    // The server was listening on exactly this port, so a count of 0 shows that the refusal came
    // before any connect.
    EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(WebSocketTest, RedirectsCarryTheRefererAndAreBounded)
{
    CHttpServer server([](const std::string& head, const std::string&) {
        const std::string path = PathOf(head);
        if (path == "/a")
            return tagHTTPREPLY{loopkit::HttpRedirect(302, "/b")};
        if (path == "/b")
            return tagHTTPREPLY{loopkit::HttpAnswer(200, "B")};
        if (path == "/nowhere")
            return tagHTTPREPLY{loopkit::HttpRedirect(301, "")};
        // Each path not handled above is sent back to itself, so /loop never ends unless the
        // client stops it.
        return tagHTTPREPLY{loopkit::HttpRedirect(302, path)}; // a loop onto itself
    });
    ASSERT_TRUE(server.Start());
    TArrayByte answer;
    ASSERT_EQ(m_web.WebSendAndRecv(nullptr, Url(server).c_str(), "/a", nullptr, nullptr, answer, true), 0);
    EXPECT_EQ(Text(answer), "B");
    std::vector<std::string> heads = server.Heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[1].rfind("GET /b HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(heads[1].find("Refer: /a\r\n"), std::string::npos);

    // With the last argument false the redirect is not followed; its status comes back by the same
    // rule as other failures, 302 as -11302.
    EXPECT_EQ(m_web.WebSendAndRecv(nullptr, Url(server).c_str(), "/a", nullptr, nullptr, answer, false), -11302);
    EXPECT_EQ(m_web.WebSendAndRecv(nullptr, Url(server).c_str(), "/nowhere", nullptr, nullptr, answer, true),
              WEB_ERR_NOLOCATION);
    // The server keeps the heads of the earlier calls too, so only the difference belongs to the
    // loop.
    const size_t nBefore = server.Heads().size();
    EXPECT_EQ(m_web.WebSendAndRecv(nullptr, Url(server).c_str(), "/loop", nullptr, nullptr, answer, true), WEB_ERR_REDIRECTS);
    // The first request is no redirect itself: the client follows WEB_MAX_REDIRECTS of them and
    // gives up at the next, which makes one request more than the limit.
    EXPECT_EQ(server.Heads().size() - nBefore, size_t(WEB_MAX_REDIRECTS + 1));
}

TEST_F(WebSocketTest, CookiesTravelAlongARedirectChainToTheirOwnHostOnly)
{
    CHttpServer target([](const std::string&, const std::string&) { return tagHTTPREPLY{loopkit::HttpAnswer(200, "T")}; });
    ASSERT_TRUE(target.Start());
    // Both servers run on the same machine, but the name localhost differs from 127.0.0.1. Cookies
    // are matched by the host as written, so this is a foreign host to them.
    const std::string elsewhere = "http://localhost:" + std::to_string(target.Port()) + "/x";
    CHttpServer origin([&](const std::string& head, const std::string&) {
        const std::string path = PathOf(head);
        if (path == "/login")
            return tagHTTPREPLY{loopkit::HttpRedirect(
                302, "/home",
                {"Set-Cookie: id=7; path=/; HttpOnly", "Set-Cookie: t=1; expires=Thu, 01 Jan 2026 10:00:00 GMT; path=/",
                 "Set-Cookie: code=ab==; Secure; SameSite=Lax", "Set-Cookie: planted=1; Domain=example.com"})};
        if (path == "/home")
            return tagHTTPREPLY{loopkit::HttpRedirect(302, elsewhere)};
        return tagHTTPREPLY{loopkit::HttpAnswer(404, "")};
    });
    ASSERT_TRUE(origin.Start());
    CWebSession session;
    TClibStr strText;
    // One call makes three requests: /login sets the cookies and leads to /home, which leads to
    // the other server, whose "T" is the text returned.
    ASSERT_EQ(m_web.WebGet(&session, Url(origin).c_str(), "/login", nullptr, strText), 0);
    EXPECT_EQ(std::string(strText.c_str()), "T");

    const std::vector<std::string> heads = origin.Heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].find("Cookie:"), std::string::npos);
    // The cookies of the first answer must already be stored when the redirect is followed, in the
    // order they came and without their attributes. "planted" is missing because its domain isn't
    // the host that sent it.
    EXPECT_NE(heads[1].find("\r\nCookie: id=7; t=1; code=ab==;\r\n"), std::string::npos) << heads[1];
    const std::vector<std::string> away = target.Heads();
    ASSERT_EQ(away.size(), 1u);
    // The session still holds three cookies at this point; none may leave for the other host.
    EXPECT_EQ(away[0].find("Cookie:"), std::string::npos) << away[0];
    EXPECT_EQ(std::string(session.GetCookie("127.0.0.1", "id").c_str()), "7");
    EXPECT_EQ(std::string(session.GetCookie("127.0.0.1", "planted").c_str()), "");
}

TEST_F(WebSocketTest, TextRuleAndPostBodyEndsAtItsZeroByte)
{
    // The handler writes body while serving a request and the test reads it from its own thread.
    // Both objects are declared before the server, so they outlive it.
    std::mutex mutex;
    std::string body;
    CHttpServer server([&](const std::string& head, const std::string& received) {
        std::lock_guard<std::mutex> lock(mutex);
        body = received;
        return tagHTTPREPLY{loopkit::HttpAnswer(200, PathOf(head) == "/empty" ? "" : "done")};
    });
    ASSERT_TRUE(server.Start());
    TClibStr strText;
    // The array has four bytes, but it is passed as a plain character pointer, so its length is
    // found by the first zero: only "a" is posted.
    const char posted[] = "a\0b";
    EXPECT_EQ(m_web.WebPost(nullptr, Url(server).c_str(), "/p", nullptr, posted, strText), 0);
    EXPECT_EQ(std::string(strText.c_str()), "done");
    {
        // The block releases the lock before the next request. The handler takes the same mutex,
        // so holding it across WebGet would keep the server from answering.
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(body, "a");
    }
    // For the text calls a successful status with an empty body is an error of its own, and the
    // message replaces the "done" left in strText by the call before.
    EXPECT_EQ(m_web.WebGet(nullptr, Url(server).c_str(), "/empty", nullptr, strText), WEB_ERR_EMPTY);
    EXPECT_EQ(std::string(strText.c_str()), kEmpty);
}

} // namespace
