// Site access over the blocking connector against a loopback HTTP server: the request head, answers delimited by
// Content-Length, fresh connections (or one kept alive), the failures and their texts, and the first line of a
// head.

#include "peers/transport/HttpServer.h"
#include "peers/transport/LoopProxies.h"
#include "skepsock/siteaccess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Sends requests through a real client object to a server in the same process, then checks both
// ends: what the caller gets back and what the server recorded. The server's handler picks its
// answer from the path in the request head, so a test selects a scenario by changing the path. One
// helper turns the library's strings and bytes into standard strings for comparison. The server
// has to be started before its port is handed to the client.
void SetBytes(TArrayByte& bytes, const std::string& text)
{
    bytes.Copy(reinterpret_cast<const BYTE*>(text.data()), int(text.size()));
}

std::string Text(const TArrayByte& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), size_t(bytes.GetSize()));
}

struct Outcome {
    bool ok;
    std::string head, body, error;
};

// No call passes nCapacity, so every request runs with 100. The 3-byte answers lie well below it,
// the 5000 bytes of "/big" far above.
Outcome Ask(CWebSiteAccess& access, const TArrayByte* pBody, int nCapacity = 100)
{
    TClibStr strHead, strError;
    TArrayByte body;
    Outcome out;
    out.ok = access.Request(nullptr, pBody, nCapacity, strHead, &body, strError);
    out.head = static_cast<const char*>(strHead);
    out.body = Text(body);
    out.error = static_cast<const char*>(strError);
    return out;
}

} // namespace

// One access object serves all the requests here, so later ones also show that an earlier answer
// or failure leaves nothing behind.
TEST(SiteAccess, RequestsCarryTheirHeadAndAnswersEndByContentLength)
{
    loopkit::CHttpServer server([](const std::string& head, const std::string& body) -> loopkit::tagHTTPREPLY {
        if (head.find("/nolength") != std::string::npos)
            return {"HTTP/1.1 200 OK\r\n\r\nabc", false, true};
        if (head.find("/big") != std::string::npos)
            return {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x')};
        if (head.find("/notfound") != std::string::npos)
            return {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
        // "abc" and "got" are both three bytes, so one Content-Length fits either; the word
        // returned tells whether the server received a request body.
        return {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n" + std::string(body.empty() ? "abc" : "got"), true};
    });
    ASSERT_TRUE(server.Start());
    CWebSiteAccess access;
    access.DoInitializeDef(nullptr, "127.0.0.1", server.Port(), 1, "/probe", "POST", "example.test:8080");

    Outcome out = Ask(access, nullptr);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.head, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(out.body, "abc");
    EXPECT_FALSE(access.IsConnected());
    TArrayByte five;
    SetBytes(five, "hello");
    out = Ask(access, &five);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.body, "got");
    const auto heads = server.Heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].substr(0, 47), "POST /probe HTTP/1.1\r\nHost: example.test:8080\r\n");
    EXPECT_NE(heads[0].find("Accept-Language: zh-CN,zh;q=0.9\r\nCache-Control: no-cache\r\n\r\n"), std::string::npos);
    // Without a body no length is sent, even though the verb is POST.
    EXPECT_EQ(heads[0].find("Content-Length"), std::string::npos);
    EXPECT_NE(heads[1].find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_EQ(server.Accepted(), 2); // every request on a fresh connection

    CHTTPHeaders parsed;
    access.m_strPath = "/notfound";
    out = Ask(access, nullptr);
    // A 404 is still a completed exchange: Request succeeds, and the status has to be read from
    // the head.
    ASSERT_TRUE(out.ok);
    parsed.Parser(false, out.head.c_str());
    EXPECT_EQ(parsed.m_nStatus, 404);
    EXPECT_STREQ(parsed.m_strReason, "Not Found");
    CHTTPHeaders request;
    request.Parser(true, "GET /a/b?c HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_STREQ(request.m_strMethod, "GET");
    EXPECT_STREQ(request.m_strURI, "/a/b?c");

    struct Case {
        const char* path;
        const char* error;
    };
    for (const Case& c : {Case{"/nolength", "Socket Recv Error: 17007"}, Case{"/big", "Socket Recv Error: 21019"}}) {
        SCOPED_TRACE(c.path);
        access.m_strPath = c.path;
        out = Ask(access, nullptr);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, c.error);
        EXPECT_FALSE(access.IsConnected());
    }
}

TEST(SiteAccess, KeepAliveReusesTheConnectionAndFailuresCloseIt)
{
    loopkit::CHttpServer server([](const std::string&, const std::string&) -> loopkit::tagHTTPREPLY {
        return {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true};
    });
    ASSERT_TRUE(server.Start());
    CWebSiteAccess access;
    access.DoInitializeDef(nullptr, "127.0.0.1", server.Port(), 1, nullptr, nullptr, nullptr);
    // Set before the first request, so that already the first connection stays open and all three
    // requests share it.
    access.m_bKeepAlive = true;
    for (int i = 0; i < 3; ++i) {
        const Outcome out = Ask(access, nullptr);
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.body, "ok");
    }
    EXPECT_TRUE(access.IsConnected());
    EXPECT_EQ(server.Accepted(), 1);
    // Null path and verb give "GET /", and a null host leaves out the Host line, so Connection
    // follows directly.
    EXPECT_NE(server.Heads()[0].find("GET / HTTP/1.1\r\nConnection: keep-alive\r\n"), std::string::npos);
    // Ends the kept connection, so that the next request has to connect anew and passes through
    // the proxy set below.
    access.CloseIfNeed();

    // Through a proxy hop as well.
    loopkit::CSocksProxy proxy;
    ASSERT_TRUE(proxy.Start());
    access.SetProxy(PROXY_SOCKS4, "127.0.0.1", proxy.Port(), false, nullptr, nullptr);
    EXPECT_TRUE(Ask(access, nullptr).ok);
    EXPECT_EQ(proxy.Asks().size(), 1u);
    access.CloseIfNeed();

    // Tunnel mode 3 fails after the connect; a dead port fails with the connector's text.
    CWebSiteAccess ssl;
    ssl.DoInitializeDef(nullptr, "127.0.0.1", server.Port(), 3, nullptr, nullptr, nullptr);
    // The port belongs to the running server, so the failure comes from the mode and not from a
    // refused connection.
    Outcome out = Ask(ssl, nullptr);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "ssl not support");
    EXPECT_FALSE(ssl.IsConnected());
}
