/*
 * Checks how the quote client gets through an HTTP proxy, first as text handling and then over
 * local sockets. The plain tests build a CONNECT request and judge an answer without any network.
 * The fixture then puts a local proxy and quote server behind one client: a request makes the
 * client connect to the proxy, send CONNECT, wait for a 200 and then send the quote request
 * through the tunnel. Results come back through the recording receivers, alerts through the
 * application's alert service. Each wait runs the event loop.
 */
#include "CommFakes.h"

#include "client/protocol/EComm.h"
#include "client/protocol/ProxyTunnel.h"
#include "peers/HttpConnectProxy.h"
#include "peers/QuoteServer.h"
#include "platform/AlertService.h"
#include "support/Patience.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The flag after the port adds the Keep-Alive line. With an empty user name the password is
// dropped and no authorization header is written.
TEST(ProxyConnectRequest, CarriesCredentialsOnlyWithAUserName)
{
    EXPECT_EQ(proxyConnectRequest("10.0.0.5", 7709, true, QString(), QStringLiteral("ignored")),
              "CONNECT 10.0.0.5:7709 HTTP/1.1\r\nUser-Agent: Mozilla/4.0\r\nConnection: Keep-Alive\r\n\r\n");
    // The Basic value is the base64 form of alice:s3cret. The comparison is byte for byte, so the
    // missing space after the header's colon and the order of the lines are part of what is
    // checked.
    EXPECT_EQ(proxyConnectRequest("10.0.0.5", 443, false, QStringLiteral("alice"), QStringLiteral("s3cret")),
              "CONNECT 10.0.0.5:443 HTTP/1.1\r\nUser-Agent: Mozilla/4.0\r\n"
              "Proxy-Authorization:Basic YWxpY2U6czNjcmV0\r\n\r\n");
    // Non-ASCII names travel as UTF-8.
    EXPECT_TRUE(proxyConnectRequest("h", 1, false, QStringLiteral("张三"), QStringLiteral("密码"))
                    .contains("Proxy-Authorization:Basic " + QByteArray("张三:密码").toBase64() + "\r\n"));
}

TEST(ProxyAnswer, OpensOnlyOnACompleteHeaderWithStatus200)
{
    struct Case {
        const char* answer;
        ProxyAnswer expected;
    };
    // Without the closing blank line an answer with status 200 stays Incomplete, so reading has to
    // go on. The status counts as a whole word: 2000 is refused although it starts with 200, and
    // so is a 200 that stands in a Content-Length or behind another protocol name.
    const Case cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", ProxyAnswer::Open},
        {"HTTP/1.0 200\r\nProxy-agent: x\r\n\r\n", ProxyAnswer::Open},
        {"HTTP/1.1 200 Connection established\r\n", ProxyAnswer::Incomplete},
        {"HTTP/1.1 2", ProxyAnswer::Incomplete},
        {"", ProxyAnswer::Incomplete},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nDate: Tue, 11 Jun 2024 10:00:00 GMT\r\n"
         "Content-Length: 200\r\n\r\n",
         ProxyAnswer::Refused},
        {"HTTP/1.1 2000 Odd\r\n\r\n", ProxyAnswer::Refused},
        {"SSH-2.0 200\r\n\r\n", ProxyAnswer::Refused},
        {"HTTP/1.1 503 Service Unavailable\r\n\r\n", ProxyAnswer::Refused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkProxyAnswer(QByteArray(c.answer)).answer, c.expected) << c.answer;
    }
    // The header is 19 bytes including its blank line. The four bytes of "rest" are left out of
    // headerLength, which lets a caller tell tunnel data from the proxy's answer.
    const QByteArray open("HTTP/1.1 200 OK\r\n\r\nrest");
    EXPECT_EQ(checkProxyAnswer(open).headerLength, open.size() - 4);
    EXPECT_EQ(checkProxyAnswer(QByteArray(kMaxProxyAnswerHeader + 1, 'x')).answer, ProxyAnswer::Refused);
}

// The hub and the view are declared before the client, so they are destroyed after it and the
// delegates handed to it stay valid for its lifetime.
class QuoteClientThroughProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system choose a free port. The hub is given the chosen numbers
        // afterwards, so both listens must come first.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost, 0));
        hub.addSite(QStringLiteral("127.0.0.1"), server.serverPort());
        hub.proxyOn = true;
        hub.proxyAddress = QStringLiteral("127.0.0.1");
        hub.proxyPort = QString::number(proxy.serverPort());
        comm.setMygetDataDelegate(&hub);
        comm.setMenuDelegate(&view);
        EComm::Timing timing;
        timing.watchdogTick = 10ms;
        timing.replyLimit = 2s;
        timing.connTipsDelay = 1ms;
        comm.setTiming(timing);
        // The client's alerts go through the application's alert service unless the client is given a handler.
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return 1;
        });
        // Registration order gives the window numbers: w1 is window 1 and w2 is window 2, the
        // numbers passed as the third argument of AsyncSendData.
        comm.areceiver()->SetWinobjs(&w1);
        comm.areceiver()->SetWinobjs(&w2);
    }

    // The handler captures the fixture and is held outside it, so it has to be removed before the
    // fixture is destroyed.
    void TearDown() override { platform::setAlertHandler({}); }

    QByteArray request(quint16 funcId) { return QByteArray(reinterpret_cast<const char*>(&funcId), 2); }

    peers::QuoteServer server;
    peers::HttpConnectProxy proxy;
    FakeDataHub hub;
    FakeMainView view;
    EComm comm;
    RecordingReceiver w1;
    RecordingReceiver w2;
    QStringList alerts;
};

TEST_F(QuoteClientThroughProxy, Status200OpensTheTunnelBeforeTheRequestGoesOut)
{
    hub.proxyUser = QStringLiteral("alice");
    hub.proxyPassword = QStringLiteral("s3cret");
    EXPECT_TRUE(comm.AsyncSendData(request(4622), 2, 1, 3));
    EXPECT_TRUE(comm.AsyncSendData(request(4200), 2, 2, 4));
    // Waiting for the second window is enough, because requests are served in order. One CONNECT
    // carries both of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w2.deliveries.size() == 1; }, support::kPatienceMs));
    ASSERT_EQ(proxy.requests().size(), 1);
    EXPECT_EQ(proxy.requests()[0], "CONNECT 127.0.0.1:" + QByteArray::number(server.serverPort()) +
                                       " HTTP/1.1\r\nUser-Agent: Mozilla/4.0\r\nConnection: Keep-Alive\r\n"
                                       "Proxy-Authorization:Basic YWxpY2U6czNjcmV0\r\n\r\n");
    ASSERT_EQ(w1.deliveries.size(), 1);
    EXPECT_EQ(w1.deliveries[0].funcId, 4622);
    EXPECT_EQ(w1.deliveries[0].result.resultStat, 1);
    EXPECT_EQ(w2.deliveries[0].funcId, 4200);
    EXPECT_TRUE(comm.isHttpProxyConn());
    EXPECT_TRUE(alerts.isEmpty());
    // Through a proxy the connection tip is not shown on connect.
    EXPECT_EQ(view.count("showConnTips"), 0);
}

TEST_F(QuoteClientThroughProxy, AStatusLineSplitAcrossReadsStillOpensTheTunnel)
{
    // The first 10 bytes are "HTTP/1.1 2", which breaks the status in the middle. The client must
    // keep that piece and judge it together with what follows.
    proxy.setAnswer("HTTP/1.1 200 Connection established\r\n\r\n", true, {10, 20});
    comm.AsyncSendData(request(4622), 2, 1, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w1.deliveries.size() == 1; }, support::kPatienceMs));
    EXPECT_EQ(w1.deliveries[0].result.resultStat, 1);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(QuoteClientThroughProxy, ARefusalAlertsFailsTheRequestAndTheNextRequestStartsOver)
{
    // "200" appears in the answer, but not as its status.
    proxy.setAnswer("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 200\r\n\r\n", false);
    comm.AsyncSendData(request(4622), 2, 1, 3);
    comm.AsyncSendData(request(4200), 2, 2, 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w1.deliveries.size() == 1; }, support::kPatienceMs));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("连接代理服务器失败!")});
    // A failure record carries the request index, here 3, in the place of the function and 0 as
    // its index. The request for window 2 is dropped from the queue without a record.
    EXPECT_EQ(w1.deliveries[0].funcId, 3);
    EXPECT_EQ(w1.deliveries[0].reqIndex, 0);
    EXPECT_EQ(w1.deliveries[0].result.resultStat, 0);
    EXPECT_FALSE(comm.isHttpProxyConn());
    EXPECT_EQ(comm.queuedRequests(), 0);
    EXPECT_TRUE(server.requests().isEmpty());

    proxy.setAnswer("HTTP/1.1 200 Connection established\r\n\r\n", true);
    comm.AsyncSendData(request(4200), 2, 2, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w2.deliveries.size() == 1; }, support::kPatienceMs));
    EXPECT_EQ(w2.deliveries[0].result.resultStat, 1);
    // One CONNECT was refused and one accepted: the refused connection is not used again.
    EXPECT_EQ(proxy.requests().size(), 2);
}

TEST_F(QuoteClientThroughProxy, AProxyWithoutAddressAlertsAndFailsTheRequest)
{
    hub.proxyAddress.clear();
    EXPECT_EQ(comm.connectToServer(), -2);
    // A false return does not mean silence: the window still gets its failure record later. The
    // two attempts together raise one alert.
    EXPECT_FALSE(comm.AsyncSendData(request(4622), 2, 1, 3));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("请设置代理服务器地址!")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return w1.deliveries.size() == 1; }, support::kPatienceMs));
    EXPECT_EQ(w1.deliveries[0].result.resultStat, 0);
    EXPECT_EQ(comm.queuedRequests(), 0);

    // Once the address is set, requests go through.
    hub.proxyAddress = QStringLiteral("127.0.0.1");
    comm.AsyncSendData(request(4200), 2, 2, 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w2.deliveries.size() == 1; }, support::kPatienceMs));
    EXPECT_EQ(w2.deliveries[0].result.resultStat, 1);
}

TEST_F(QuoteClientThroughProxy, ConnectToTheProxyAnswersMinus3)
{
    // -3 says that a connect to the proxy has been started, not that the tunnel is open.
    EXPECT_EQ(comm.connectToServer(), -3);
    EXPECT_EQ(comm.connectToServer(), -1); // already connecting
}

} // namespace
