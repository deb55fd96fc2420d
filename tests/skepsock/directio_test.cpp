// The blocking connector against real loopback proxies: every proxy kind and both hops, the failures each step
// reports with its code and text, and the receive rules.

#include "clibmiscadv/sockadv.h"
#include "peers/transport/LoopProxies.h"
#include "skepsock/directio.h"
#include "skepsock/vizuerrors.h"
#include "skepsock/vizurecords.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// Texts named by their id, so that a test sees which step failed.
const char* IdText(DWORD nTextId)
{
    // The returned pointer outlives the call, so the buffer is static, and thread_local keeps
    // threads from overwriting each other's text. The next call on the same thread replaces the
    // text, so a caller has to copy it first. Sixteen bytes are enough: "T", at most ten digits of
    // a 32-bit id and the terminator.
    static thread_local char sz[16];
    std::snprintf(sz, sizeof(sz), "T%u", unsigned(nTextId));
    return sz;
}

// Each test gets a fresh fixture and so an echo server of its own, which is the destination behind
// whatever hops the test sets up.
class DirectIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetVizuTextSource(IdText);
        // A failed assertion here skips the test body, but TearDown still runs, so the text source
        // is put back in that case too.
        ASSERT_TRUE(m_echo.Start());
    }
    // The text source is set through a free function and is no part of the fixture, so without
    // this the next test in the process would still get its texts from IdText.
    void TearDown() override { SetVizuTextSource(nullptr); }

    // Code and text are filled in whether or not the connect worked; echoed stays empty after a
    // failed one.
    struct Outcome {
        bool bOk;
        DWORD nError;
        std::string text;
        std::string echoed; // what came back through the connection after a successful connect
    };

    // Connects to the echo server through the connector's hops and, when that works, round-trips a line.
    Outcome Connect(const CDirectIo& io, const char* lpszHost = "127.0.0.1", WORD nPort = 0)
    {
        DWORD nError = 1;
        int hSocket = SocketOpen(true, false, &nError);
        EXPECT_GE(hSocket, 0);
        Outcome out{};
        // The preset shows whether the connector wrote the text at all: if it left the area alone,
        // the tests of failures would compare against "junk".
        char szText[64] = "junk";
        // A port of 0 stands for the echo server's port. Tests that want a dead or silent
        // destination pass their own.
        out.bOk = io.DirectConnect(hSocket, lpszHost, nPort ? nPort : m_echo.Port(), out.nError, szText,
                                   sizeof(szText));
        out.text = szText;
        if (out.bOk) {
            EXPECT_EQ(CDirectIo::SendData(hSocket, "ping", 4, nError), 4);
            BYTE buffer[16];
            // The counts are: 0 bytes already held, 4 wanted, waits of 5 seconds. Asking for all 4
            // matters because a stream may hand over "ping" in pieces.
            const int n = CDirectIo::RecvData(hSocket, buffer, sizeof(buffer), 0, 4, 5, nError);
            // A failed receive gives -1, which would turn into a huge length as a size_t; the max
            // makes it an empty string, and the caller's comparison then fails cleanly.
            out.echoed.assign(reinterpret_cast<char*>(buffer), size_t(std::max(n, 0)));
        }
        SocketClose(hSocket);
        return out;
    }

    loopkit::CEchoServer m_echo;
};

} // namespace

TEST_F(DirectIoTest, ConnectsStraightAndThroughEveryProxyKind)
{
    // With no hop set the connector goes straight to the server. This is the baseline: if it
    // fails, the proxies are not to blame.
    CDirectIo plain;
    Outcome out = Connect(plain);
    EXPECT_TRUE(out.bOk);
    EXPECT_EQ(out.nError, DIRECTIO_ERR_NONE);
    EXPECT_EQ(out.echoed, "ping");

    // The last two fields are the expectation, checked against what the proxy recorded and not
    // against what the connector reports. Address type 1 is an IPv4 address and 3 a name, as
    // SOCKS5 numbers them.
    struct Case {
        const char* name;
        DWORD nType;
        bool bAuth;
        bool bRemoteDns;
        const char* lpszHost; // the destination as the caller names it
        int nAddrType;        // what the proxy saw
        std::string seenHost;
    };
    const Case cases[] = {
        {"socks4", PROXY_SOCKS4, false, false, "localhost", 1, "127.0.0.1"},
        {"socks4 user id", PROXY_SOCKS4, true, false, "127.0.0.1", 1, "127.0.0.1"},
        {"socks4a sends the name", PROXY_SOCKS4A, false, false, "localhost", 3, "localhost"},
        {"socks5 literal", PROXY_SOCKS5, false, true, "127.0.0.1", 1, "127.0.0.1"},
        {"socks5 remote name", PROXY_SOCKS5, false, true, "localhost", 3, "localhost"},
        {"socks5 local name", PROXY_SOCKS5, false, false, "localhost", 1, "127.0.0.1"},
        {"socks5 password", PROXY_SOCKS5, true, true, "127.0.0.1", 1, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loopkit::CSocksProxy proxy;
        // The proxy demands a password in the SOCKS5 case alone. For SOCKS4 the user is a mere id
        // in the request, which is compared further down.
        if (c.nType == PROXY_SOCKS5 && c.bAuth) {
            proxy.m_strUser = "alice";
            proxy.m_strPassword = "s3cret";
        }
        proxy.m_bTrickle = true;
        ASSERT_TRUE(proxy.Start());
        CDirectIo io;
        // Name and password are handed over in every case, so the cases with bAuth false also show
        // that the flag, not the presence of a name, decides what is sent.
        io.SetProxy(c.nType, "127.0.0.1", proxy.Port(), c.bAuth, "alice", "s3cret");
        io.SetProxyDns(c.bRemoteDns);
        out = Connect(io, c.lpszHost);
        EXPECT_TRUE(out.bOk) << out.nError << " " << out.text;
        EXPECT_EQ(out.echoed, "ping");
        const auto asks = proxy.Asks();
        // This has to be an ASSERT, since the lines below index the first entry.
        ASSERT_EQ(asks.size(), 1u);
        EXPECT_EQ(asks[0].m_nAddrType, c.nAddrType);
        EXPECT_EQ(asks[0].m_strHost, c.seenHost);
        EXPECT_EQ(asks[0].m_nPort, m_echo.Port());
        // SOCKS4 kinds carry a user id, SOCKS5 a list of offered methods: 0 for no authentication,
        // and 2 for a password in addition when credentials are set. The list needs its explicit
        // length of 2, because a plain C string would end at the leading zero byte.
        if (c.nType != PROXY_SOCKS5)
            EXPECT_EQ(asks[0].m_strUserId, c.bAuth ? "alice" : "");
        else
            EXPECT_EQ(asks[0].m_strMethods, c.bAuth ? std::string("\0\2", 2) : std::string(1, '\0'));
    }

    loopkit::CHttpProxy http;
    http.m_strCredential = "alice:s3cret";
    http.m_bTrickle = true;
    ASSERT_TRUE(http.Start());
    CDirectIo viaHttp;
    viaHttp.SetProxy(PROXY_HTTP, "127.0.0.1", http.Port(), true, "alice", "s3cret");
    viaHttp.SetProxyDomain("CORP"); // the blocking connector never sends the realm lines
    out = Connect(viaHttp);
    EXPECT_TRUE(out.bOk) << out.text;
    EXPECT_EQ(out.echoed, "ping");
    EXPECT_EQ(http.Asks().at(0).m_strHead.find("WWW-Authenticate"), std::string::npos);

    // The relay kinds go into the second slot through SetKivProxy while the first stays unset, so
    // the relay is the first hop reached.
    for (DWORD nType : {PROXY_RELAY_CONNECT, PROXY_RELAY_PROXYTO}) {
        loopkit::CRelayProxy relay;
        ASSERT_TRUE(relay.Start());
        CDirectIo viaRelay;
        viaRelay.SetKivProxy(nType, "127.0.0.1", relay.Port());
        out = Connect(viaRelay);
        EXPECT_TRUE(out.bOk) << out.text;
        EXPECT_EQ(out.echoed, "ping");
        // Both verbs have seven letters, so eight characters take in the verb and the space after
        // it.
        EXPECT_EQ(relay.Asks().at(0).m_strHead.substr(0, 8), nType == PROXY_RELAY_CONNECT ? "CONNECT " : "PROXYTO ");
    }
}

// The port each proxy was asked for proves the order: the SetProxy hop is asked for the
// SetKivProxy hop, and that one for the final destination.
TEST_F(DirectIoTest, TwoHopsAskEachForItsSuccessorAndTheRelayGetsNoCredentials)
{
    loopkit::CHttpProxy http;
    loopkit::CSocksProxy socks;
    ASSERT_TRUE(http.Start() && socks.Start());
    CDirectIo io;
    io.SetProxy(PROXY_HTTP, "127.0.0.1", http.Port(), false, "", "");
    io.SetKivProxy(PROXY_SOCKS5, "127.0.0.1", socks.Port());
    Outcome out = Connect(io);
    ASSERT_TRUE(out.bOk) << out.text;
    EXPECT_EQ(out.echoed, "ping");
    EXPECT_EQ(http.Asks().at(0).m_nPort, socks.Port());
    EXPECT_EQ(socks.Asks().at(0).m_nPort, m_echo.Port());

    loopkit::CSocksProxy first;
    first.m_strUser = "alice";
    first.m_strPassword = "pw";
    loopkit::CRelayProxy relay;
    ASSERT_TRUE(first.Start() && relay.Start());
    CDirectIo chain;
    chain.SetProxy(PROXY_SOCKS5, "127.0.0.1", first.Port(), true, "alice", "pw");
    chain.SetKivProxy(PROXY_RELAY_CONNECT, "127.0.0.1", relay.Port());
    out = Connect(chain);
    ASSERT_TRUE(out.bOk) << out.text;
    // The search also finds "Proxy-Authorization", so the credentials set for the first hop must
    // not turn up in the relay's request under either header name.
    EXPECT_EQ(relay.Asks().at(0).m_strHead.find("Authorization"), std::string::npos);
    EXPECT_EQ(first.Asks().at(0).m_nPort, relay.Port());
}

TEST_F(DirectIoTest, EveryFailedStepReportsItsCodeAndText)
{
    // The factory builds a new proxy for each case, so one case's script and recorded requests
    // cannot leak into another.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<loopkit::CProxyBase>()> make;
        DWORD nType;
        bool bAuth;
        const char* lpszHost;
        DWORD nError;
        const char* text;
    };
    // Turns a script that adjusts a proxy into a factory for one. The script is captured by value
    // because the factory runs later, in the loop, when the temporary passed here is gone.
    auto socks = [](std::function<void(loopkit::CSocksProxy&)> script) {
        return [script] {
            auto p = std::make_unique<loopkit::CSocksProxy>();
            script(*p);
            return std::unique_ptr<loopkit::CProxyBase>(std::move(p));
        };
    };
    auto http = [](std::function<void(loopkit::CHttpProxy&)> script) {
        return [script] {
            auto p = std::make_unique<loopkit::CHttpProxy>();
            script(*p);
            return std::unique_ptr<loopkit::CProxyBase>(std::move(p));
        };
    };
    // The text tells which protocol failed and the code tells why: the SOCKS5 rows share T20098
    // but give five different codes. A code can also recur under another text, as
    // DIRECTIO_ERR_UNSUPPORTED does for the unknown kind 7 (T20094) and for an IPv6 bound address
    // (T20098). An HTTP answer of "200 OK" counts as refused, so the status number alone is not
    // enough.
    const Case cases[] = {
        {"unsupported kind", socks([](auto&) {}), 7, false, "127.0.0.1", DIRECTIO_ERR_UNSUPPORTED, "T20094"},
        {"socks4 rejected", socks([](auto& p) { p.m_nSocks4Status = 91; }), PROXY_SOCKS4, false, "127.0.0.1",
         DIRECTIO_ERR_REFUSED, "T20096"},
        {"socks4 no address", socks([](auto&) {}), PROXY_SOCKS4, false, "0.0.0.0", DIRECTIO_ERR_NOADDRESS,
         "T20096"},
        {"socks4a rejected", socks([](auto& p) { p.m_nSocks4Status = 92; }), PROXY_SOCKS4A, false, "localhost",
         DIRECTIO_ERR_REFUSED, "T20097"},
        {"socks5 wants a password", socks([](auto& p) { p.m_nForceMethod = 2; }), PROXY_SOCKS5, false,
         "127.0.0.1", DIRECTIO_ERR_AUTHMISSING, "T20098"},
        {"socks5 no method", socks([](auto& p) { p.m_nForceMethod = 0xFF; }), PROXY_SOCKS5, true, "127.0.0.1",
         DIRECTIO_ERR_NOMETHOD, "T20098"},
        {"socks5 wrong password",
         socks([](auto& p) {
             // The name matches what the loop sends and the password does not ("other" against
             // "pw"), so the refusal comes from the password step.
             p.m_strUser = "alice";
             p.m_strPassword = "other";
         }),
         PROXY_SOCKS5, true, "127.0.0.1", DIRECTIO_ERR_AUTHREFUSED, "T20098"},
        {"socks5 refused", socks([](auto& p) { p.m_nSocks5Status = 5; }), PROXY_SOCKS5, false, "127.0.0.1",
         DIRECTIO_ERR_REFUSED, "T20098"},
        {"socks5 bound to v6", socks([](auto& p) { p.m_bReplyIPv6 = true; }), PROXY_SOCKS5, false, "127.0.0.1",
         DIRECTIO_ERR_UNSUPPORTED, "T20098"},
        {"http 200 ok", http([](auto& p) { p.m_strStatusLine = "HTTP/1.0 200 OK"; }), PROXY_HTTP, false,
         "127.0.0.1", DIRECTIO_ERR_REFUSED, "T20095"},
        {"http credentials refused", http([](auto& p) { p.m_strCredential = "alice:x"; }), PROXY_HTTP, true,
         "127.0.0.1", DIRECTIO_ERR_REFUSED, "T20095"},
        {"http head too long", http([](auto& p) { p.m_strExtraLines = "X: " + std::string(5000, 'a') + "\r\n"; }),
         PROXY_HTTP, false, "127.0.0.1", DIRECTIO_ERR_BUILD, "T20095"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<loopkit::CProxyBase> proxy = c.make();
        ASSERT_TRUE(proxy->Start());
        CDirectIo io;
        io.SetProxy(c.nType, "127.0.0.1", proxy->Port(), c.bAuth, "alice", "pw");
        const Outcome out = Connect(io, c.lpszHost);
        EXPECT_FALSE(out.bOk);
        EXPECT_EQ(out.nError, c.nError);
        EXPECT_EQ(out.text, c.text);
    }

    // The relay stands outside the table because the loop sets its hop with SetProxy, while a
    // relay is set with SetKivProxy.
    loopkit::CRelayProxy relay;
    relay.m_strAnswer = "HTTP/1.1 502 Bad gateway\r\n\r\n";
    ASSERT_TRUE(relay.Start());
    CDirectIo viaRelay;
    viaRelay.SetKivProxy(PROXY_RELAY_PROXYTO, "127.0.0.1", relay.Port());
    Outcome out = Connect(viaRelay);
    EXPECT_EQ(out.nError, DIRECTIO_ERR_REFUSED);
    EXPECT_EQ(out.text, "T20099");
}

TEST_F(DirectIoTest, ConnectFailuresNameTheFirstHop)
{
    // A port where nothing listens any more.
    uint16_t nClosed = 0;
    {
        loopkit::CEchoServer gone;
        ASSERT_TRUE(gone.Start());
        nClosed = gone.Port();
    }
    // The text depends on which slot holds the first hop: T20091 for a direct connect, T20093 for
    // the SetProxy slot, T20092 for the SetKivProxy slot.
    struct Case {
        DWORD nHop0, nHop1;
        const char* text;
    };
    for (const Case& c : {Case{PROXY_NONE, PROXY_NONE, "T20091"}, Case{PROXY_SOCKS5, PROXY_NONE, "T20093"},
                          Case{PROXY_NONE, PROXY_RELAY_CONNECT, "T20092"}}) {
        CDirectIo io;
        // Both slots get a host and port even when their kind is PROXY_NONE; the kind alone
        // decides whether a slot counts as a hop.
        io.SetProxy(c.nHop0, "127.0.0.1", nClosed, false, nullptr, nullptr);
        io.SetKivProxy(c.nHop1, "127.0.0.1", nClosed);
        const Outcome out = Connect(io, "127.0.0.1", nClosed);
        EXPECT_FALSE(out.bOk);
        EXPECT_NE(out.nError, DIRECTIO_ERR_NONE);
        EXPECT_EQ(out.text, c.text);
    }

    CDirectIo io;
    // With an invalid handle the call fails but sets the error to 0, replacing the 5 put there. A
    // null text area of size 0 is accepted, and an area of one byte receives just the terminator.
    int hNone = -1;
    DWORD nError = 5;
    EXPECT_FALSE(io.DirectConnect(hNone, "127.0.0.1", 1, nError, nullptr, 0));
    EXPECT_EQ(nError, 0u);
    char szOne[1] = {'x'};
    EXPECT_FALSE(io.DirectConnect(hNone, "127.0.0.1", 1, nError, szOne, 1));
    EXPECT_EQ(szOne[0], '\0');
}

TEST_F(DirectIoTest, ConnectGivesUpOnAHostThatNeverAnswers)
{
    // The listener's queue is full, so its handshakes go unanswered, as with an unreachable host.
    loopkit::CFullBacklogListener full;
    ASSERT_TRUE(full.Start());
    CDirectIo io;
    // The test has to sit through this limit in full, so it is set low.
    io.m_nConnectTimeout = 1;
    const Outcome out = Connect(io, "127.0.0.1", full.Port());
    EXPECT_FALSE(out.bOk);
    EXPECT_NE(out.nError, DIRECTIO_ERR_NONE);
    EXPECT_EQ(out.text, "T20091");
}

// The steps build on each other. "xyz" stays queued through the first call, the second takes it
// and returns 5 + 3 = 8, the total held and not the count just read. The socket is then empty,
// which the timeout step needs.
TEST_F(DirectIoTest, ReceiveRules)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    BYTE buffer[64] = "hello";
    DWORD nError = 0;
    // Already held: no wait, nothing read.
    ASSERT_EQ(write(fds[1], "xyz", 3), 3);
    EXPECT_EQ(CDirectIo::RecvData(fds[0], buffer, sizeof(buffer), 5, 5, 1, nError), 5);
    // Wanted 0: back after the first receive, behind the bytes held.
    EXPECT_EQ(CDirectIo::RecvData(fds[0], buffer, sizeof(buffer), 5, 0, 1, nError), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "helloxyz");
    // Counts beyond the capacity are clamped to it.
    EXPECT_EQ(CDirectIo::RecvData(fds[0], buffer, 4, 9, 9, 1, nError), 4);
    // Nothing comes within one wait.
    EXPECT_EQ(CDirectIo::RecvData(fds[0], buffer, sizeof(buffer), 0, 1, 1, nError), -1);
    EXPECT_EQ(nError, DIRECTIO_ERR_TIMEOUT);
    // The other side closed.
    close(fds[1]);
    EXPECT_EQ(CDirectIo::RecvData(fds[0], buffer, sizeof(buffer), 0, 1, 1, nError), -1);
    EXPECT_EQ(nError, SKEP_ERR_PEERCLOSED);

    // The other side is already closed here, which gave SKEP_ERR_PEERCLOSED just before. Getting
    // DIRECTIO_ERR_ABORTED instead shows that the flag takes precedence over the state of the
    // socket.
    const CDirectIo::tagSOCKETINFO aborted{fds[0], true};
    EXPECT_EQ(CDirectIo::RecvData(&aborted, buffer, sizeof(buffer), 0, 1, 1, nError), -1);
    EXPECT_EQ(nError, DIRECTIO_ERR_ABORTED);
    EXPECT_EQ(CDirectIo::SendData(&aborted, "a", 1, nError), -1);
    // Sending zero bytes returns 0 and not an error, even though the peer has gone.
    const CDirectIo::tagSOCKETINFO open{fds[0], false};
    EXPECT_EQ(CDirectIo::SendData(&open, "a", 0, nError), 0);
    close(fds[0]);

    // Dropping 2 of 5 bytes moves the rest to the front and returns how many remain, 3. Dropping 9
    // of 3 gives 0, not a negative count.
    BYTE data[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(CDirectIo::RemoveResponse(data, 5, 2), 3);
    EXPECT_EQ(data[0], 3);
    EXPECT_EQ(CDirectIo::RemoveResponse(data, 3, 9), 0);
}

TEST_F(DirectIoTest, ATrickleThatNeverCompletesEndsAtTheOverallLimit)
{
    // One byte every two seconds: each wait sees something, but the wanted count is never reached.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::atomic<bool> bStop{false};
    std::thread trickler([&] {
        // Due times are counted from one start, so the delays of single sleeps do not add up.
        auto next = std::chrono::steady_clock::now();
        while (!bStop.load()) {
            if (write(fds[1], "t", 1) != 1)
                return;
            // Two seconds by the clock: on a loaded machine a count of short sleeps runs long, past the 3 s wait.
            next += std::chrono::seconds(2);
            // The short slices let the thread notice bStop soon, so the join below does not wait
            // out the two seconds.
            while (!bStop.load() && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    BYTE buffer[64] = {};
    DWORD nError = 0;
    // Each gap of 2 s is shorter than the 3 s wait, so no single wait runs out, and 50 bytes would
    // take about 98 s. The overall limit ends the call with 0, where a wait that saw nothing gives
    // -1; the error is the same, and the bytes received are still in the buffer.
    EXPECT_EQ(CDirectIo::RecvData(fds[0], buffer, sizeof(buffer), 0, 50, 3, nError), 0);
    EXPECT_EQ(nError, DIRECTIO_ERR_TIMEOUT);
    EXPECT_EQ(buffer[0], 't');
    // The thread has to be stopped and joined before its descriptor is closed, or it could write
    // to a closed or reused one. Destroying a thread that was not joined would also end the
    // process.
    bStop.store(true);
    trickler.join();
    close(fds[0]);
    close(fds[1]);
}
