// The trade socket client against the loopback trade server.

#include "TradeFakes.h"

#include "client/protocol/ETradeComm.h"
#include "client/wire/BodyCipherKey.h"
#include "client/wire/ProtoCipher.h"
#include "peers/TradeServer.h"
#include "platform/AlertService.h"
#include "support/Patience.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, support::kPatienceMs);
}

peers::TradeReplyPlan delayed(int ms)
{
    peers::TradeReplyPlan plan;
    plan.delayMs = ms;
    return plan;
}

peers::TradeReplyPlan answering(const QString& text)
{
    peers::TradeReplyPlan plan;
    plan.text = text;
    return plan;
}

peers::TradeReplyPlan silent()
{
    peers::TradeReplyPlan plan;
    plan.silent = true;
    return plan;
}

peers::TradeReplyPlan chunked(QList<int> sizes)
{
    peers::TradeReplyPlan plan;
    plan.chunkSizes = std::move(sizes);
    return plan;
}

peers::TradeReplyPlan followedBy(const QByteArray& bytes)
{
    peers::TradeReplyPlan plan;
    plan.trailing = bytes;
    return plan;
}

peers::TradeReplyPlan wireBytes(const QByteArray& bytes)
{
    peers::TradeReplyPlan plan;
    plan.wireBytes = bytes;
    return plan;
}

class TradeClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Client and server share the default key until a key exchange changes it.
        protoCipherSetKey(bodyCipherDefaultKeyText().toUtf8().constData());
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        TradeSite site;
        site.ip = QStringLiteral("127.0.0.1");
        site.nport = server.serverPort();
        hub.site = site;
        comm.setMygetDataDelegate(&hub);
        comm.setMyreconDelegate(&reconnector);
        hub.heartbeatBody = tradeBody(0, 0, "FuncID=0&F110=0&");
        ETradeComm::Timing timing;
        timing.watchdogTick = 24h; // the tests run the watchdog themselves
        comm.setTiming(timing);
        comm.setClock([this] { return nowMs; });
        // The client's alerts go through the application's alert service unless the client is given a handler.
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return 1;
        });
        comm.setLastAnswerAgo(0);
        ASSERT_EQ(comm.areceiver()->SetWinobjs(&w1), 1);
        ASSERT_EQ(comm.areceiver()->SetWinobjs(&w2), 2);
    }

    void TearDown() override { platform::setAlertHandler({}); }

    void connectAndLogIn()
    {
        ASSERT_EQ(comm.connect(false, false, 0), 1);
        ASSERT_TRUE(waitFor([this] { return comm.m_bconokflag; }));
        comm.tradeLoginFlag = true;
    }

    void send(qint32 objIndex, qint32 reqIndex, const QByteArray& text = "FuncID=5&")
    {
        const QByteArray body = tradeBody(objIndex, reqIndex, text);
        comm.AsyncSendData(body, qint32(body.size()), objIndex, reqIndex);
    }

    peers::TradeServer server;
    FakeTradeHub hub;
    FakeReconnector reconnector;
    ETradeComm comm;
    RecordingTradeReceiver w1;
    RecordingTradeReceiver w2;
    QStringList alerts;
    qint64 nowMs = 1'000'000;
};

} // namespace

TEST(TradeFraming, PostLinesAndPaths)
{
    const QByteArray expectedHeaders = "Host:test\r\nReferer:500\r\nAccpet: */*\r\nAccpet-Language: zh-cn\r\n"
                                       "Accpet-Encoding: zip\r\nUser-Agent: NT 5.1\r\nConnection:Keep-Alive\r\n";
    EXPECT_EQ(ETradeComm::frameRequest("0123456789", 4, 5),
              "POST /trade.dll HTTP/1.1\r\n" + expectedHeaders + "Content-Length:4\r\n\r\n0123");
    EXPECT_TRUE(ETradeComm::frameRequest("", 0, 98).startsWith("POST /Session.dll?CMD=ssltouch HTTP/1.1\r\n"));
    EXPECT_TRUE(ETradeComm::frameRequest("", 0, 99).startsWith("POST /Session.dll?CMD=sslshake HTTP/1.1\r\n"));
    EXPECT_TRUE(ETradeComm::frameRequest("abc", 99, 1).endsWith("Content-Length:3\r\n\r\nabc"));
    EXPECT_EQ(ETradeComm::getHttpFlag("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), 25);
    EXPECT_EQ(ETradeComm::getHttpFlag("HTTP/1.1 200 OK\r\nA: b\r\n"), 0);
    EXPECT_TRUE(ETradeComm::IsLoginIndex(1) && ETradeComm::IsLoginIndex(98) && ETradeComm::IsLoginIndex(99));
    EXPECT_FALSE(ETradeComm::IsLoginIndex(0) || ETradeComm::IsLoginIndex(2));
    const QString mac = ETradeComm::getMacAddress();
    EXPECT_TRUE(mac.isEmpty() || QRegularExpression(QStringLiteral("^([0-9A-F]{2})+$")).match(mac).hasMatch());
    // Frames carry the machine's own address, found on first use, unless one was set before.
    ETradeComm found;
    EXPECT_EQ(found.macAddress(), mac);
    ETradeComm set;
    set.m_macsstr = QStringLiteral("0A1B2C3D4E5F");
    EXPECT_EQ(set.macAddress(), QStringLiteral("0A1B2C3D4E5F"));
}

TEST_F(TradeClient, RequestAndReplyRoundTrip)
{
    server.setHandler(5, [](const peers::TradeRequest& request) {
        return QStringLiteral("0\r\nF120|账号|0|\r\n%1|\r\n").arg(request.fields.value(QStringLiteral("F120")));
    });
    connectAndLogIn();
    send(2, 7, "FUNCTYPE=0&F120=10086&FuncID=5&");
    ASSERT_TRUE(waitFor([this] { return !w2.deliveries.isEmpty(); }));
    const TradeDelivery& d = w2.deliveries.first();
    EXPECT_EQ(d.reqIndex, 7);
    EXPECT_TRUE(d.record.bsucflag);
    EXPECT_EQ(d.record.getFieldData(0, 120), "10086");
    EXPECT_EQ(d.record.sessionID, 0x0102030405060708ULL);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().path, "/trade.dll");
    EXPECT_EQ(server.requests().first().objIndex(), 2);
    EXPECT_EQ(comm.queuedRequests(), 0);
    EXPECT_FALSE(comm.brecvingflag());
}

TEST_F(TradeClient, SendGate)
{
    // Not logged in: only login-index requests pass.
    const auto told = [this](qsizetype count) {
        return waitFor([this, count] { return w1.deliveries.size() == count; });
    };
    send(1, 5);
    ASSERT_TRUE(told(1));
    EXPECT_EQ(w1.deliveries[0].record.psErrorNum, "-103");
    EXPECT_EQ(w1.deliveries[0].record.psErrorData, "您还没有登录交易系统,请登录后再操作!");
    EXPECT_TRUE(w1.deliveries[0].record.btipflag);
    EXPECT_TRUE(w1.deliveries[0].record.IsTimeOut());

    // Network down.
    hub.networkOk = false;
    send(1, 5);
    ASSERT_TRUE(told(2));
    EXPECT_EQ(w1.deliveries.last().record.psErrorNum, "-102");
    EXPECT_EQ(w1.deliveries.last().record.psErrorData, "网络已断开,请检查网络环境!");
    EXPECT_TRUE(w1.deliveries.last().record.btipflag);
    hub.networkOk = true;

    // Request index 0 never gets a record.
    send(1, 0);
    QTest::qWait(20);
    EXPECT_EQ(w1.deliveries.size(), 2);

    // Logged in, link up, two time-outs behind it: stale.
    comm.tradeLoginFlag = true;
    comm.m_bconokflag = true;
    comm.setNtimeoutnum(2);
    send(1, 5);
    ASSERT_TRUE(told(3));
    EXPECT_EQ(w1.deliveries.last().record.psErrorSign, "R");
    EXPECT_EQ(w1.deliveries.last().record.psErrorNum, "-101");
    EXPECT_EQ(w1.deliveries.last().record.psErrorData, "正在断线重连,请稍候重试!状态码: 1_0010_5_00");
    EXPECT_FALSE(w1.deliveries.last().record.btipflag);
    EXPECT_EQ(comm.ntimeoutnum(), 0);
    EXPECT_TRUE(comm.btipreloginflag);
    ASSERT_TRUE(waitFor([this] { return reconnector.reconnects == 1; }));
    EXPECT_TRUE(comm.breloginflag);

    // While reconnecting: refused without the tip (a view that tells every failure tells it; a query the client
    // made by itself raises no alert, and the reconnection tells how it ended), and no second reconnection.
    send(1, 6);
    ASSERT_TRUE(told(4));
    EXPECT_EQ(w1.deliveries.last().record.psErrorNum, "-101");
    EXPECT_FALSE(w1.deliveries.last().record.btipflag);
    QTest::qWait(20);
    EXPECT_EQ(reconnector.reconnects, 1);

    // Link down, 30 seconds of silence.
    comm.breloginflag = false;
    comm.m_bconokflag = false;
    comm.setLastAnswerAgo(30);
    send(1, 12);
    ASSERT_TRUE(told(5));
    EXPECT_EQ(w1.deliveries.last().record.psErrorData, "正在断线重连,请稍候重试!状态码: 0_0010_12_030");
    ASSERT_TRUE(waitFor([this] { return reconnector.reconnects == 2; }));

    // After logout everything is refused.
    comm.logout();
    send(1, 1);
    ASSERT_TRUE(told(6));
    EXPECT_EQ(w1.deliveries.last().record.psErrorNum, "-102");
    EXPECT_EQ(w1.deliveries.last().record.psErrorData, "已经退出了交易系统");
    EXPECT_FALSE(w1.deliveries.last().record.btipflag);
}

TEST_F(TradeClient, KeyExchangeCallsPassWhileReconnectingButNotBehindAnotherRequest)
{
    connectAndLogIn();
    server.planReplies({delayed(200)});
    send(1, 5);
    send(1, 98, "");
    EXPECT_EQ(comm.queuedRequests(), 1); // not queued behind the request in flight, and the sender is told
    ASSERT_TRUE(waitFor([this] { return !w1.deliveries.isEmpty(); }));
    EXPECT_EQ(w1.deliveries[0].reqIndex, 98);
    EXPECT_EQ(w1.deliveries[0].record.psErrorNum, "-101");
    EXPECT_FALSE(w1.deliveries[0].record.btipflag);
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 2; }));

    comm.breloginflag = true;
    send(1, 98, "");
    ASSERT_TRUE(waitFor([this] { return server.requests().size() == 2; }));
    EXPECT_EQ(server.requests().last().path, "/Session.dll?CMD=ssltouch");
}

// Requests waiting behind a slow answer go out, and are answered, in the order they were made: a list asked after
// an order never overtakes it.
TEST_F(TradeClient, RequestsWaitingBehindABusyLinkGoOutInTheOrderTheyWereMade)
{
    connectAndLogIn();
    server.planReplies({delayed(100)});
    send(1, 5);
    send(1, 6);
    send(1, 7);
    send(1, 8);
    const QList<AsyncSendData> queue = comm.queue();
    ASSERT_EQ(queue.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(queue[i].nreqIndex, 5 + i);
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 4; }));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(server.requests()[i].reqIndex(), 5 + i);
        EXPECT_EQ(w1.deliveries[i].reqIndex, 5 + i);
    }
}

TEST_F(TradeClient, SessionLossRequeuesTheRequestAndReconnects)
{
    connectAndLogIn();
    // A 423 whose text sorts before "SESSION无效" is an ordinary failed answer; the others mark the loss.
    server.planReplies({answering(QStringLiteral("F|423|Invalid session")),
                        answering(QStringLiteral("F|423|SESSION无效,请重新登录"))});
    send(2, 9);
    ASSERT_TRUE(waitFor([this] { return !w2.deliveries.isEmpty(); }));
    EXPECT_EQ(w2.deliveries.first().record.psErrorData, "Invalid session");
    EXPECT_EQ(comm.queuedRequests(), 0);
    w2.deliveries.clear();
    send(2, 9);
    ASSERT_TRUE(waitFor([this] { return !w2.deliveries.isEmpty(); }));
    const ParseRecv& lost = w2.deliveries.first().record;
    EXPECT_EQ(lost.psErrorSign, "F");
    EXPECT_EQ(lost.psErrorNum, "423");
    EXPECT_FALSE(lost.btipflag);
    ASSERT_EQ(comm.queuedRequests(), 1);
    EXPECT_FALSE(comm.queue().first().bsended); // written again once the link is rebuilt
    ASSERT_TRUE(waitFor([this] { return reconnector.reconnects == 1; }));

    // The rebuilt link sends the same request again.
    comm.breloginflag = false;
    comm.sendnextreq();
    ASSERT_TRUE(waitFor([this] { return w2.deliveries.size() == 2; }));
    EXPECT_TRUE(w2.deliveries.last().record.bsucflag);
    EXPECT_EQ(server.requests().size(), 3);
}

// The session-loss texts are told by their order as text (UTF-16 code units), not by their GBK bytes, which sort
// the Chinese characters another way: "过" follows "无" as text but comes before it in GBK, "中" the other way round.
TEST(TradeSessionLossText, TextsAreOrderedAsTextNotAsGbkBytes)
{
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("SESSION无效"), true},
        {QStringLiteral("SESSION无效,请重新登录"), true},
        {QStringLiteral("SESSION过期"), true},
        {QStringLiteral("SESSION中断"), false},
        {QStringLiteral("SESSION"), false},
        {QStringLiteral("Invalid session"), false},
        {QStringLiteral("会话无效"), true},
    };
    for (const auto& [text, lost] : cases)
        EXPECT_EQ(ETradeComm::isSessionLostText(text), lost) << text.toStdString();
}

TEST_F(TradeClient, SessionLossOfAnotherWordingRequeuesTheRequest)
{
    connectAndLogIn();
    server.planReplies({answering(QStringLiteral("F|423|SESSION过期"))});
    send(2, 9);
    ASSERT_TRUE(waitFor([this] { return !w2.deliveries.isEmpty(); }));
    EXPECT_EQ(w2.deliveries.first().record.psErrorData, "SESSION无效");
    EXPECT_EQ(comm.queuedRequests(), 1) << "kept for the relogin";
    ASSERT_TRUE(waitFor([this] { return reconnector.reconnects == 1; }));
}

TEST_F(TradeClient, SessionLossDuringTheFirstLoginIsNotRetried)
{
    ASSERT_EQ(comm.connect(false, false, 0), 1);
    ASSERT_TRUE(waitFor([this] { return comm.m_bconokflag; }));
    server.planReplies({answering(QStringLiteral("F|423|SESSION无效"))});
    send(1, 1);
    ASSERT_TRUE(waitFor([this] { return !w1.deliveries.isEmpty(); }));
    EXPECT_EQ(w1.deliveries.first().record.psErrorNum, "423");
    EXPECT_TRUE(w1.deliveries.first().record.btipflag);
    EXPECT_EQ(comm.queuedRequests(), 0);
}

TEST_F(TradeClient, WatchdogLimitsAndLateReplies)
{
    // A login request has six seconds; a late answer to it is delivered by its key and leaves a newer request alone.
    ASSERT_EQ(comm.connect(false, false, 0), 1);
    ASSERT_TRUE(waitFor([this] { return comm.m_bconokflag; }));
    server.planReplies({delayed(300)});
    send(1, 1);
    ASSERT_TRUE(waitFor([this] { return server.requests().size() == 1; }));
    nowMs += 5'000;
    comm.processtimeout();
    EXPECT_TRUE(comm.brecvingflag());
    nowMs += 2'000;
    comm.processtimeout();
    ASSERT_TRUE(waitFor([this] { return !w1.deliveries.isEmpty(); }));
    EXPECT_EQ(w1.deliveries.first().reqIndex, 1);
    EXPECT_EQ(w1.deliveries.first().record.psErrorSign, "T");
    EXPECT_EQ(w1.deliveries.first().record.psErrorNum, "-100");
    EXPECT_EQ(comm.ntimeoutnum(), 1);
    send(2, 98, "");
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 2; }));
    EXPECT_EQ(w1.deliveries.last().reqIndex, 1);
    EXPECT_TRUE(w1.deliveries.last().record.bsucflag);
    ASSERT_TRUE(waitFor([this] { return !w2.deliveries.isEmpty(); }));
    EXPECT_FALSE(comm.brecvingflag());

    // Logged in, a request has the job's time; past it, it is told its outcome is unknown.
    comm.tradeLoginFlag = true;
    comm.setNjobtimeout(25);
    server.planReplies({silent()});
    send(1, 5);
    ASSERT_TRUE(waitFor([this] { return server.requests().size() == 3; }));
    nowMs += 25'000; // within the job limit
    comm.processtimeout();
    EXPECT_TRUE(comm.brecvingflag());
    nowMs += 1'000; // past it
    comm.processtimeout();
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 3; }));
    EXPECT_EQ(w1.deliveries.last().reqIndex, 5);
    EXPECT_TRUE(w1.deliveries.last().record.IsTimeOut2());
}

// A held order whose time ran out is told so while the user reads it in a modal alert, whose loop runs the link's
// events: the link drops meanwhile, or a reconnection connects a new one. Nothing is written on the new link before
// its key exchange, nothing is marked written on no link, and the queue moves again once the relogin is done.
TEST_F(TradeClient, AnExpiredRequestsAlertDoesNotLetTheQueueWriteOrStall)
{
    for (const bool reconnects : {false, true}) {
        SCOPED_TRACE(reconnects ? "a reconnection connects while the alert is open" : "the link drops while the alert is open");
        connectAndLogIn();
        comm.setNjobtimeout(25);
        server.planReplies({delayed(300)});
        const qsizetype before = server.requests().size();
        send(1, 5);
        nowMs += 1'000;
        send(1, 9, "FuncID=202&");
        nowMs += 10'000;
        send(2, 5);
        nowMs += 15'500; // the order's time from its ask has run out while it waited; the list behind has time left
        qsizetype atDrop = -1;
        w1.onDelivery = [&](const TradeDelivery& d) {
            if (d.reqIndex != 9 || !d.record.IsNotSentForReconnection())
                return;
            // The alert: its loop runs while the link is lost and, for the second case, rebuilt.
            (void)QTest::qWaitFor([&] { return server.requests().size() >= before + 2; }, support::kPatienceMs);
            atDrop = server.requests().size();
            server.closeConnections();
            EXPECT_TRUE(waitFor([&] { return reconnector.reconnects > 0; }));
            if (reconnects) {
                ASSERT_EQ(comm.connect(false, false, 0), 1);
                EXPECT_TRUE(waitFor([&] { return comm.m_bconokflag; }));
            }
            QTest::qWait(100);
        };
        reconnector.reconnects = 0;
        ASSERT_TRUE(waitFor([&] { return atDrop >= 0; }));
        w1.onDelivery = nullptr;
        QTest::qWait(300);
        EXPECT_EQ(server.requests().size(), atDrop) << "a request went out after the link dropped, before a key exchange";

        // The relogin is done: the next request goes out and is answered.
        if (!reconnects) {
            ASSERT_EQ(comm.connect(false, false, 0), 1);
            ASSERT_TRUE(waitFor([this] { return comm.m_bconokflag; }));
        }
        comm.breloginflag = false;
        comm.sendnextreq();
        const qsizetype answered = w2.deliveries.size();
        send(2, 6);
        EXPECT_TRUE(waitFor([&] {
            return w2.deliveries.size() > answered && w2.deliveries.last().reqIndex == 6 &&
                   w2.deliveries.last().record.bsucflag;
        })) << "the queue stalled";
        ASSERT_TRUE(waitFor([this] { return comm.queuedRequests() == 0 && !comm.brecvingflag(); }));
        w1.deliveries.clear();
    }
}

// The server stays silent on the heartbeat for twice the answer time with two orders waiting behind it. Its link
// takes no further request: it is closed and the next session takes what waits. Nobody waited on the heartbeat: the
// orders' time starts when its link is judged, so the first is not told it was not sent the moment the link is
// rebuilt, and both go out on the new session.
TEST_F(TradeClient, ALinkWhoseRequestGotNoAnswerTakesNoFurtherRequest)
{
    connectAndLogIn();
    comm.setNjobtimeout(25);
    server.planReplies({silent()});
    send(0, 0);
    ASSERT_TRUE(waitFor([this] { return server.requests().size() == 1; }));
    nowMs += 26'000;
    send(1, 9, "FuncID=202&");
    nowMs += 19'000;
    send(2, 9, "FuncID=202&");
    ASSERT_EQ(comm.queuedRequests(), 3);

    nowMs += 5'500; // the link's silence has passed twice the answer time; the first order has half a second left
    comm.processtimeout();
    EXPECT_TRUE(waitFor([this] { return reconnector.reconnects == 1; }));
    EXPECT_TRUE(waitFor([this] { return server.connectionsOpen() == 0; })) << "the link stays open";
    EXPECT_EQ(server.requests().size(), 1) << "an order went out on the link that got no answer";
    EXPECT_TRUE(w1.deliveries.isEmpty());
    EXPECT_EQ(comm.queuedRequests(), 2);

    nowMs += 1'000; // 25.5 s from the first order's click, the link not back yet
    comm.processtimeout();
    QTest::qWait(20);
    EXPECT_TRUE(w1.deliveries.isEmpty()) << "told before the new link had its time";
    EXPECT_EQ(comm.queuedRequests(), 2);

    // The relogin is done: both orders go out on the new link, in their order, and are answered.
    ASSERT_EQ(comm.connect(false, false, 0), 1);
    ASSERT_TRUE(waitFor([this] { return comm.m_bconokflag; }));
    comm.breloginflag = false;
    comm.sendnextreq();
    ASSERT_TRUE(waitFor([this] { return !w1.deliveries.isEmpty() && !w2.deliveries.isEmpty(); }));
    EXPECT_TRUE(w1.deliveries[0].record.bsucflag);
    EXPECT_TRUE(w2.deliveries[0].record.bsucflag);
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[1].funcId(), 202);
    EXPECT_EQ(server.requests()[2].funcId(), 202);
    EXPECT_EQ(server.connectionsAccepted(), 2);
    EXPECT_EQ(w1.deliveries.size(), 1);
}

// A request gets no answer and an order is clicked behind it: the watchdog's step finds the request's link to be
// judged dead (the heartbeat 25 s after the click, an order silent for twice the answer time) and, behind an order,
// the order past its own time from the click. The order was held behind a link judged dead, not behind a slow server
// that works: once its time has run out without a new link, it is told the link did not come back. Behind the
// heartbeat, which nobody waits for, its time runs from the step that judged the link.
TEST_F(TradeClient, AnOrderWhoseTimeRunsOutAsTheLinkBeforeItIsJudgedIsToldTheLinkDidNotComeBack)
{
    // Times in ms from when the request on the wire was written: the order's click, the watchdog's step that judges
    // the link, and the step at which the order's time has run out.
    const struct {
        const char* name;
        qint32 objIndex, reqIndex;
        qint64 clickAt, stepAt, toldAt;
    } cases[] = {{"behind the heartbeat", 0, 0, 500, 25'600, 50'700},
                 {"behind an order told unknown", 2, 5, 25'500, 50'600, 50'600}};
    comm.setNjobtimeout(25);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w1.deliveries.clear();
        reconnector.reconnects = 0;
        const qsizetype before = server.requests().size();
        connectAndLogIn();
        server.planReplies({silent()});
        send(c.objIndex, c.reqIndex);
        ASSERT_TRUE(waitFor([&] { return server.requests().size() == before + 1; }));
        const qint64 written = nowMs;
        nowMs = written + c.clickAt;
        comm.processtimeout();
        send(1, 9, "FuncID=202&");
        nowMs = written + c.stepAt;
        comm.processtimeout();
        EXPECT_TRUE(waitFor([this] { return reconnector.reconnects == 1; })) << "the link was not judged";
        if (c.toldAt > c.stepAt) {
            QTest::qWait(20);
            EXPECT_TRUE(w1.deliveries.isEmpty()) << "told before the new link had its time";
            nowMs = written + c.toldAt - 200;
            comm.processtimeout();
            QTest::qWait(20);
            EXPECT_TRUE(w1.deliveries.isEmpty()) << "told before its time ran out";
            nowMs = written + c.toldAt;
            comm.processtimeout();
        }
        ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 1; }));
        EXPECT_TRUE(w1.deliveries[0].record.IsNotSentForReconnection());
        EXPECT_EQ(w1.deliveries[0].record.psErrorData.toStdString(), "交易连接未能恢复,请稍候重试!");
        EXPECT_EQ(server.requests().size(), before + 1) << "the order went out on the link that got no answer";
        // The next case on a link of its own.
        comm.breloginflag = false;
        comm.clearAllRequest();
    }
}

TEST_F(TradeClient, SplitRepliesAndTrailingBytes)
{
    connectAndLogIn();
    // A reply in pieces of 5, 11 and the rest is delivered once.
    server.planReplies({chunked({5, 11})});
    send(1, 5);
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(w1.deliveries.size(), 1);

    // A reply followed in the same write by another response: both are handled, in order.
    const QByteArray extra = peers::buildTradeReply(quint32(2) << 16 | 44, 7, QStringLiteral("I|0|extra"),
                                                    peers::TradeReplyPlan{}, server.cipher());
    server.planReplies({followedBy(extra)});
    send(1, 6);
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 2 && w2.deliveries.size() == 1; }));
    EXPECT_EQ(w2.deliveries.first().reqIndex, 44);
    EXPECT_EQ(w2.deliveries.first().record.psErrorData, "extra");
    EXPECT_FALSE(comm.brecvingflag());
}

TEST_F(TradeClient, AReplyThatCannotBeFramedFailsTheRequestAndDropsTheLink)
{
    // A length that would overflow the reply's end: the request fails at once (no watchdog runs here), the link
    // is dropped and rebuilt, and nothing is delivered twice.
    connectAndLogIn();
    server.planReplies({wireBytes("HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nbody")});
    send(1, 5);
    ASSERT_TRUE(waitFor([this] { return !w1.deliveries.isEmpty(); }));
    EXPECT_EQ(w1.deliveries.first().reqIndex, 5);
    EXPECT_EQ(w1.deliveries.first().record.psErrorSign, "T");
    EXPECT_EQ(w1.deliveries.first().record.psErrorNum, "-100");
    EXPECT_FALSE(comm.m_bconokflag);
    EXPECT_FALSE(comm.brecvingflag());
    EXPECT_EQ(comm.queuedRequests(), 0);
    ASSERT_TRUE(waitFor([this] { return reconnector.reconnects == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(w1.deliveries.size(), 1);

    // A body above the limit fails the same way, before any of it is buffered.
    ASSERT_EQ(comm.connect(false, false, 0), 1);
    ASSERT_TRUE(waitFor([this] { return comm.m_bconokflag; }));
    comm.breloginflag = false;
    TradeReplyLimits limits;
    limits.body = 64 * 1024;
    comm.setReplyLimits(limits);
    server.planReplies({wireBytes("HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n")});
    send(1, 6);
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 2; }));
    EXPECT_EQ(w1.deliveries.last().reqIndex, 6);
    EXPECT_EQ(w1.deliveries.last().record.psErrorNum, "-100");
    EXPECT_FALSE(comm.m_bconokflag);
}

TEST_F(TradeClient, ATimedOutRequestLeavesNoPartOfItsReplyBehind)
{
    // Half a reply arrives, then the request times out: the next request's reply must not be read as the rest of
    // the first one's body. (At a first login the link stays; logged in, a link that got no answer is closed.)
    ASSERT_EQ(comm.connect(false, false, 0), 1);
    ASSERT_TRUE(waitFor([this] { return comm.m_bconokflag; }));
    server.planReplies({wireBytes("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\npartial")});
    send(1, 1);
    ASSERT_TRUE(waitFor([this] { return server.requests().size() == 1; }));
    QTest::qWait(50);
    nowMs += 60'000;
    comm.processtimeout();
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 1; }));
    EXPECT_EQ(w1.deliveries.first().record.psErrorNum, "-100");

    send(2, 98, "");
    ASSERT_TRUE(waitFor([this] { return !w2.deliveries.isEmpty(); }));
    EXPECT_EQ(w2.deliveries.first().reqIndex, 98);
    EXPECT_TRUE(w2.deliveries.first().record.bsucflag);
}

TEST_F(TradeClient, HeartbeatAnswersGoToTheHubOnly)
{
    connectAndLogIn();
    send(0, 0);
    ASSERT_TRUE(waitFor([this] { return !hub.sessionsTaken.isEmpty(); }));
    EXPECT_EQ(hub.sessionsTaken.first(), 0x0102030405060708ULL);
    EXPECT_TRUE(w1.deliveries.isEmpty());
}

// The heartbeat alone on the link, its answer later than the answer time (30 s against 25) but within the link's own
// limit: nothing of the user's waits behind it, so the link is kept and the answer read. A server slower than the
// answer time keeps its session at every heartbeat.
TEST_F(TradeClient, AHeartbeatWithNothingBehindItKeepsTheLinksOwnLimit)
{
    connectAndLogIn();
    comm.setNjobtimeout(25);
    // The server takes 30 s over the heartbeat: the watchdog looks at the link before the answer is written.
    bool judged = false;
    const QMetaObject::Connection slow =
        QObject::connect(&server, &peers::TradeServer::requestReceived, [&](const peers::TradeRequest&) {
            nowMs += 30'000;
            comm.processtimeout();
            judged = true;
        });
    send(0, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return judged; }, support::kPatienceMs));
    QObject::disconnect(slow);
    ASSERT_TRUE(comm.brecvingflag()) << "the heartbeat's link was judged at the answer time";
    ASSERT_TRUE(QTest::qWaitFor([this] { return !hub.sessionsTaken.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(reconnector.reconnects, 0);
    EXPECT_EQ(server.connectionsAccepted(), 1);
    EXPECT_EQ(server.connectionsOpen(), 1);

    // Past the link's own limit of silence the link is judged dead all the same.
    server.planReplies({silent()});
    send(0, 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.requests().size() == 2; }, support::kPatienceMs));
    nowMs += 50'500;
    comm.processtimeout();
    EXPECT_TRUE(QTest::qWaitFor([this] { return reconnector.reconnects == 1; },
                                support::kPatienceMs)) << "the link was not judged";
}

// A request told at its time that no answer came reads what is known: on a link silent since it was written (a
// network gone without a word, or a server that does not answer), that the link is being checked, not that the
// server is slow; the same for one held behind it. Where the requests waited behind an answer that came 20 s late,
// the link has just shown that it works: the server is slow.
TEST_F(TradeClient, ARequestWithoutAnswerInTimeIsToldWhatIsKnownOfItsLink)
{
    const QString noAnswer = QStringLiteral("接收应答超时,正在检查交易连接");
    const QString noAnswerHeld = QStringLiteral("交易服务器未应答,正在检查交易连接,请稍候重试!");
    const struct {
        const char* name;
        bool answerAhead; // both wait behind a request answered 20 s after the three were asked
        QString told;     // the request on the wire
        QString heldTold; // the one held behind it
    } cases[] = {
        {"a link silent since the request was written", false, noAnswer, noAnswerHeld},
        {"behind an answer 20 s late", true, ETradeComm::slowServerTimedOutText(),
         ETradeComm::slowServerNotSentText()},
    };
    comm.setNjobtimeout(25);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w1.deliveries.clear();
        w2.deliveries.clear();
        reconnector.reconnects = 0;
        connectAndLogIn();
        const qsizetype before = server.requests().size();
        // The server takes 20 s over the request ahead.
        const QMetaObject::Connection slow =
            QObject::connect(&server, &peers::TradeServer::requestReceived, [&](const peers::TradeRequest& r) {
                if (r.reqIndex() == 7)
                    nowMs += 20'000;
            });
        if (c.answerAhead) {
            server.planReplies({delayed(0), silent()});
            send(2, 7);
        } else {
            server.planReplies({silent()});
        }
        send(1, 5);
        send(1, 6);
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == before + (c.answerAhead ? 2 : 1); },
                                    support::kPatienceMs));
        QObject::disconnect(slow);
        nowMs += c.answerAhead ? 5'500 : 25'500; // 25.5 s from the ask of both
        comm.processtimeout();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w1.deliveries.size() == 2; }, support::kPatienceMs));
        EXPECT_EQ(w1.deliveries[0].reqIndex, 5);
        EXPECT_TRUE(w1.deliveries[0].record.IsTimeOut2());
        EXPECT_EQ(w1.deliveries[0].record.psErrorData.toStdString(), c.told.toStdString());
        EXPECT_EQ(w1.deliveries[1].reqIndex, 6);
        EXPECT_TRUE(w1.deliveries[1].record.IsNotSentForReconnection());
        EXPECT_EQ(w1.deliveries[1].record.psErrorData.toStdString(), c.heldTold.toStdString());
        EXPECT_EQ(reconnector.reconnects, 0) << "the link was judged at the answer time";
        // The next case on a link of its own.
        nowMs += 60'000;
        comm.processtimeout();
        ASSERT_TRUE(QTest::qWaitFor([&] { return reconnector.reconnects == 1; }, support::kPatienceMs));
        comm.breloginflag = false;
        comm.clearAllRequest();
    }
}

TEST_F(TradeClient, AnAnswerForASessionLeftSinceGivesNoSessionBack)
{
    connectAndLogIn();
    server.setSessionId(7);
    struct Case {
        const char* name;
        qint32 objIndex;
        qint32 reqIndex;
    };
    for (const Case& c : {Case{"a view's request", 1, 5}, Case{"the heartbeat", 0, 0}}) {
        SCOPED_TRACE(c.name);
        comm.sessionID = 7;
        const qsizetype before = server.requests().size();
        server.planReplies({delayed(200)});
        const QByteArray body = tradeBody(c.objIndex, c.reqIndex, "FuncID=5&", 7);
        comm.AsyncSendData(body, qint32(body.size()), c.objIndex, c.reqIndex);
        ASSERT_TRUE(waitFor([&] { return server.requests().size() > before; }));
        // A relogin has made a new session while the answer for the old one is on its way.
        comm.sessionID = 9;
        ASSERT_TRUE(waitFor([this] { return !comm.brecvingflag(); }));
    }
    ASSERT_EQ(w1.deliveries.size(), 1);
    EXPECT_TRUE(w1.deliveries[0].record.bsucflag);
    EXPECT_EQ(w1.deliveries[0].record.sessionID, 0u) << "the view would take the dead session back";
    EXPECT_EQ(hub.sessionsTaken, QList<quint64>({0, 0}));

    // An answer for the session in force still brings its id.
    server.setSessionId(9);
    const QByteArray body = tradeBody(1, 6, "FuncID=5&", 9);
    comm.AsyncSendData(body, qint32(body.size()), 1, 6);
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 2; }));
    EXPECT_EQ(w1.deliveries[1].record.sessionID, 9u);
}

// A server's copy of an earlier answer that no request waits for (its key is not on the wire), written under a
// session from before: the client takes the session of the answer it paired, never the copy's, and the records still
// to come to the copy's receiver do not count it as the answer to a question of theirs.
TEST_F(TradeClient, ACopyPairedWithNoRequestGivesNoSessionAndAnswersNoQuestion)
{
    connectAndLogIn();
    server.setSessionId(9);
    const QByteArray copy =
        peers::buildTradeReply(quint32(1) << 16 | 7, 5, QStringLiteral("0|ok\r\nF201|x|0|\r\n12500|\r\n"),
                               peers::TradeReplyPlan{}, server.cipher());
    server.planReplies({followedBy(copy)});
    std::optional<ETradeComm::RecordsToCome> whileHandedOver;
    w1.onDelivery = [&](const TradeDelivery& d) {
        if (d.reqIndex == 5)
            whileHandedOver = comm.recordsToCome(1, 7);
    };
    send(1, 5);
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 2; }));
    EXPECT_TRUE(w1.deliveries[1].record.answersNoRequest);
    EXPECT_EQ(hub.sessionsTaken, QList<quint64>{9});
    ASSERT_TRUE(whileHandedOver);
    EXPECT_EQ(whileHandedOver->settled, 0) << "the copy counted as the answer to a question of 1:7";
    EXPECT_EQ(whileHandedOver->queued, 0);
}

TEST_F(TradeClient, AHeldRequestIsWrittenUnderTheSessionAndKeyInForce)
{
    connectAndLogIn();
    comm.sessionID = 7;
    server.planReplies({delayed(200)});
    send(1, 5); // on the wire
    const QByteArray held = tradeBody(2, 6, "FuncID=6&F140=600000&", 7);
    comm.AsyncSendData(held, qint32(held.size()), 2, 6);
    const QByteArray sessionless = tradeBody(2, 8, "FuncID=8&", 0);
    comm.AsyncSendData(sessionless, qint32(sessionless.size()), 2, 8);
    ASSERT_EQ(comm.queuedRequests(), 3);
    // Before the held requests go out, a relogin brings a new session and a new key.
    comm.sessionID = 11;
    protoCipherSetKey("the next session's key");
    server.setCipherKey("the next session's key");
    ASSERT_TRUE(waitFor([this] { return server.requests().size() == 3 && !comm.brecvingflag(); }));

    const auto requestOf = [this](qint16 reqIndex) {
        for (const peers::TradeRequest& request : server.requests())
            if (request.reqIndex() == reqIndex)
                return request;
        return peers::TradeRequest();
    };
    const peers::TradeRequest six = requestOf(6);
    EXPECT_TRUE(six.readable) << "enciphered under the key in force";
    EXPECT_EQ(six.fields.value(QStringLiteral("F140")), QStringLiteral("600000"));
    EXPECT_EQ(six.sessionId, 11u);
    const peers::TradeRequest eight = requestOf(8);
    EXPECT_TRUE(eight.readable);
    EXPECT_EQ(eight.sessionId, 0u) << "a request made without a session keeps none";
    EXPECT_EQ(eight.body.size(), sessionless.size());
}

TEST_F(TradeClient, ReconnectFailsTheWrittenRequestHoldsTheRestAndReloginAnswersTheReconnection)
{
    connectAndLogIn();
    comm.loginwindindex = 2;
    server.planReplies({silent()});
    send(1, 5);
    send(1, 6);
    ASSERT_TRUE(waitFor([this] { return server.requests().size() == 1; }));

    EXPECT_TRUE(comm.reconnect());
    // The written request may have been carried out: unknown outcome. The one behind it was never written and
    // is held for the new session.
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 1; }));
    EXPECT_EQ(w1.deliveries[0].reqIndex, 5);
    EXPECT_EQ(w1.deliveries[0].record.psErrorNum, "-100");
    EXPECT_FALSE(w1.deliveries[0].record.btipflag);
    EXPECT_EQ(comm.queuedRequests(), 1);
    EXPECT_TRUE(comm.breloginflag);

    hub.reloginBody = tradeBody(2, 1, "FuncID=100&");
    comm.relogin();
    ASSERT_TRUE(waitFor([this] { return !w2.deliveries.isEmpty(); }));
    EXPECT_EQ(w2.deliveries.first().reqIndex, 1);
    EXPECT_EQ(server.requests().last().funcId(), 100);

    // A relogin the hub could not write goes nowhere, and the reconnection hears it at once.
    hub.reloginBody.clear();
    EXPECT_FALSE(comm.relogin());
    ASSERT_TRUE(waitFor([this] { return w2.deliveries.size() == 2; }));
    EXPECT_EQ(w2.deliveries.last().record.psErrorNum, "-105");
    EXPECT_EQ(server.requests().size(), 2);

    // Trading locked: the reconnection gives up and the user must log in again.
    comm.breloginflag = false;
    hub.locked = true;
    EXPECT_FALSE(comm.reconnect());
    EXPECT_TRUE(comm.bneedreloginflag);
    EXPECT_EQ(reconnector.stops, 1);
    // Giving up tells the held request that it was not sent; it will not go out unasked later.
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 2; }));
    EXPECT_EQ(w1.deliveries[1].reqIndex, 6);
    EXPECT_EQ(w1.deliveries[1].record.psErrorSign, "R");
    EXPECT_EQ(w1.deliveries[1].record.psErrorData, "交易连接未能恢复,请稍候重试!");
    EXPECT_TRUE(w1.deliveries[1].record.IsTimeOut());
    EXPECT_FALSE(w1.deliveries[1].record.IsTimeOut2());
    EXPECT_EQ(comm.queuedRequests(), 0);
}

TEST_F(TradeClient, LogoutIgnoresLaterReplies)
{
    connectAndLogIn();
    server.planReplies({delayed(100)});
    send(1, 5);
    comm.logout();
    EXPECT_FALSE(comm.m_bconokflag);
    EXPECT_TRUE(waitFor([this] { return server.connectionsOpen() == 0; })) << "the link is closed";
    QTest::qWait(250);
    EXPECT_TRUE(w1.deliveries.isEmpty());
    EXPECT_EQ(comm.sessionID, 0u);
    EXPECT_FALSE(comm.tradeLoginFlag);
}

TEST_F(TradeClient, ConnectFailuresAlertWhenAsked)
{
    hub.networkOk = false;
    EXPECT_EQ(comm.connect(true, false, 0), -1);
    hub.networkOk = true;
    hub.site.reset();
    EXPECT_EQ(comm.connect(true, false, 0), -1);
    EXPECT_EQ(comm.connect(false, false, 1), -1);
    EXPECT_EQ(alerts, (QStringList{"连接交易主站失败,请检查网络环境!", "没有可用的交易中心,请检查交易中心设置!"}));
}

// A receiver that waits on the user in its handler, as one that opens a modal alert does, runs from the event loop
// once the link has settled the answer: the request queued behind it is already written, and what happens on the
// link meanwhile (a further answer, the link dropping, the watchdog telling the next request) is handed over only
// after the handler returned, in order, with nothing written twice or out of turn.
enum class Meanwhile { FurtherAnswer, LinkDrops, WatchdogFires };

class TradeClientWaitingReceiver : public TradeClient, public testing::WithParamInterface<Meanwhile> {};

TEST_P(TradeClientWaitingReceiver, RunsOutsideTheLinkAndHoldsNothingOnIt)
{
    const Meanwhile meanwhile = GetParam();
    const bool secondAnswered = meanwhile == Meanwhile::FurtherAnswer;
    connectAndLogIn();
    QStringList order;
    bool nextWrittenBeforeTheHandler = false;
    w1.onDelivery = [&](const TradeDelivery&) {
        order << "first in";
        const QList<::AsyncSendData> queue = comm.queue();
        nextWrittenBeforeTheHandler =
            comm.brecvingflag() && queue.size() == 1 && queue.first().nreqIndex == 6 && queue.first().bsended;
        if (meanwhile == Meanwhile::LinkDrops) {
            // Dropped once the server holds the next request, which now can have no answer.
            EXPECT_TRUE(QTest::qWaitFor([this] { return server.requests().size() == 2; }, support::kPatienceMs));
            server.closeConnections();
        } else if (meanwhile == Meanwhile::WatchdogFires) {
            nowMs += 26'000;
            comm.processtimeout();
        }
        QTest::qWait(400); // the user reads the alert
        order << "first out";
    };
    w2.onDelivery = [&](const TradeDelivery&) { order << "second"; };
    server.planReplies({answering(QStringLiteral("0\r\n")), secondAnswered ? delayed(150) : silent()});
    send(1, 5);
    send(2, 6);
    ASSERT_TRUE(waitFor([this] { return w2.deliveries.size() == 1; }));
    QTest::qWait(50);
    EXPECT_TRUE(nextWrittenBeforeTheHandler);
    EXPECT_EQ(order, (QStringList{"first in", "first out", "second"}));
    EXPECT_EQ(w2.deliveries.first().record.bsucflag, secondAnswered);
    EXPECT_EQ(w2.deliveries.first().record.IsTimeOut2(), !secondAnswered);
    QList<qint16> written;
    for (const peers::TradeRequest& request : server.requests())
        written << request.reqIndex();
    EXPECT_EQ(written, (QList<qint16>{5, 6}));
}

INSTANTIATE_TEST_SUITE_P(Meanwhile, TradeClientWaitingReceiver,
                         testing::Values(Meanwhile::FurtherAnswer, Meanwhile::LinkDrops, Meanwhile::WatchdogFires));

// The answer that shows the link is back is told first ("交易断线重连成功"); while the user reads it, the request queued
// behind goes out and is answered, and that answer is handed over after the first one, in the order of the requests.
TEST_F(TradeClient, AnswersAreHandedOverInTheOrderOfTheirRequestsWhileTheUserReadsTheLinkIsBack)
{
    connectAndLogIn();
    QStringList seen;
    w1.onDelivery = [&](const TradeDelivery& d) { seen << QStringLiteral("w1:%1").arg(d.reqIndex); };
    w2.onDelivery = [&](const TradeDelivery& d) { seen << QStringLiteral("w2:%1").arg(d.reqIndex); };
    comm.setAlertHandler([&](const QString& text) {
        seen << text;
        // The user reads it a while.
        (void)QTest::qWaitFor([&] { return server.requests().size() == 2; }, support::kPatienceMs);
        QTest::qWait(200);
    });
    comm.tellReconnectedWhenAnswered();
    send(1, 5);
    send(2, 6);
    ASSERT_TRUE(waitFor([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (QStringList{ETradeComm::reconnectedText(), "w1:5", "w2:6"}));
    EXPECT_TRUE(waitFor([this] { return comm.queuedRequests() == 0 && !comm.brecvingflag(); }));
}

// While the user reads that the link is back, the request written behind loses its link: it is told (outcome
// unknown) after the answer before it, and a request held behind it that can no longer go out is told after that.
TEST_F(TradeClient, RequestsFailedWhileTheUserReadsTheLinkIsBackAreToldAfterTheAnswerBeforeThem)
{
    connectAndLogIn();
    QStringList seen;
    w1.onDelivery = [&](const TradeDelivery& d) { seen << QStringLiteral("w1:%1").arg(d.reqIndex); };
    w2.onDelivery = [&](const TradeDelivery& d) {
        seen << QStringLiteral("w2:%1%2").arg(d.reqIndex).arg(d.record.IsTimeOut2() ? "?" : "");
    };
    server.planReplies({peers::TradeReplyPlan{}, silent()});
    comm.setAlertHandler([&](const QString& text) {
        seen << text;
        (void)QTest::qWaitFor([&] { return server.requests().size() == 2; }, support::kPatienceMs);
        // The link goes under the request written meanwhile, and the session is not rebuilt.
        hub.locked = true;
        comm.reconnect();
    });
    comm.tellReconnectedWhenAnswered();
    send(1, 5);
    send(2, 6);
    send(2, 7);
    ASSERT_TRUE(waitFor([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (QStringList{ETradeComm::reconnectedText(), "w1:5", "w2:6?", "w2:7"}));
}

// While the user reads an order's answer, the trade is logged out (a relogin failed) and the user logs in again from
// the login window that comes up over the alert: the new login's key exchange and its login are answered and handed
// to the login window while the alert stays up, not held behind it.
TEST_F(TradeClient, ALoginStartedWhileAnAnswersAlertIsOpenIsAnsweredWhileItStays)
{
    connectAndLogIn();
    QStringList seen;
    bool alertUp = false;
    w2.onDelivery = [&](const TradeDelivery& d) {
        seen << QStringLiteral("w2:%1%2").arg(d.reqIndex).arg(alertUp ? " under the alert" : "");
    };
    w1.onDelivery = [&](const TradeDelivery& d) {
        seen << QStringLiteral("w1:%1").arg(d.reqIndex);
        alertUp = true;
        comm.logout();
        // The login window, over the alert: a new link, the key exchange's first call, then the login.
        comm.m_blogout = false;
        ASSERT_EQ(comm.connect(false, false, 0), 1);
        ASSERT_TRUE(waitFor([this] { return comm.m_bconokflag; }));
        send(2, ETradeComm::kTouchIndex);
        (void)QTest::qWaitFor([&] { return seen.size() == 2; }, support::kPatienceMs);
        send(2, ETradeComm::kLoginIndex);
        (void)QTest::qWaitFor([&] { return seen.size() == 3; }, support::kPatienceMs);
        alertUp = false;
    };
    send(1, 5);
    ASSERT_TRUE(waitFor([&] { return seen.size() == 3 && !alertUp; }));
    EXPECT_EQ(seen, (QStringList{"w1:5", "w2:98 under the alert", "w2:1 under the alert"}));
}

// An order's answer does not come and the user reads that its outcome is unknown. While that alert is open, another
// view's timed refresh asks a list, and the form asks the day's orders, saying it follows the order. The link then
// stays silent past twice the answer time. The refresh keeps the time counted from its own ask: it is told it was
// not sent and never goes out. The follow-up waits for the new link and goes out there.
TEST_F(TradeClient, WhileAnUnknownOutcomeIsToldOnlyWhatSaysItFollowsItWaitsForTheLink)
{
    connectAndLogIn();
    comm.setNjobtimeout(25);
    server.planReplies({silent()});
    send(1, 5);
    ASSERT_TRUE(waitFor([this] { return server.requests().size() == 1; }));
    bool alertUp = false;
    w1.onDelivery = [&](const TradeDelivery& d) {
        if (!d.record.IsTimeOut2())
            return;
        alertUp = true;
        send(2, 6, "FuncID=202&"); // the timed refresh, a request of the user's kind
        const QByteArray followUp = tradeBody(1, 9, "FuncID=202&");
        comm.AsyncSendData(followUp, qint32(followUp.size()), 1, 9, TradeRequestKind::FollowUp);
        nowMs += 26'000; // the refresh's time from its ask runs out; the link has been silent for 52 s
        comm.processtimeout();
        EXPECT_TRUE(QTest::qWaitFor([this] { return reconnector.reconnects == 1; }, support::kPatienceMs));
        alertUp = false;
    };
    nowMs += 26'000;
    comm.processtimeout();
    ASSERT_TRUE(waitFor([&] { return !w1.deliveries.isEmpty() && !alertUp && !w2.deliveries.isEmpty(); }));
    EXPECT_TRUE(w2.deliveries[0].record.IsNotSentForReconnection());
    EXPECT_FALSE(w2.deliveries[0].record.IsTimeOut2()) << "never written, so not of unknown outcome";

    // The relogin is done: the follow-up goes out on the new link and is answered; the refresh never went out.
    ASSERT_EQ(comm.connect(false, false, 0), 1);
    ASSERT_TRUE(waitFor([this] { return comm.m_bconokflag; }));
    comm.breloginflag = false;
    comm.sendnextreq();
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 2; }));
    EXPECT_EQ(w1.deliveries[1].reqIndex, 9);
    EXPECT_TRUE(w1.deliveries[1].record.bsucflag);
    QList<qint16> written;
    for (const peers::TradeRequest& request : server.requests())
        written << request.reqIndex();
    EXPECT_EQ(written, (QList<qint16>{5, 9}));
    EXPECT_EQ(w2.deliveries.size(), 1);
}

// A login's own query gets no answer while another view's alert is open: the login is told so under the alert, as
// it is told its answers, rather than waiting for the alert to be closed.
TEST_F(TradeClient, ALoginsQueryLeftUnansweredIsToldWhileAnotherViewsAlertStays)
{
    connectAndLogIn();
    comm.setNjobtimeout(25);
    server.planReplies({answering(QStringLiteral("0\r\n")), silent()});
    bool toldUnderTheAlert = false;
    w1.onDelivery = [&](const TradeDelivery&) {
        // The alert: the login goes on from the login window over it.
        const QByteArray holders = tradeBody(2, 2, "FuncID=1122&");
        comm.AsyncSendData(holders, qint32(holders.size()), 2, 2, TradeRequestKind::Login);
        EXPECT_TRUE(QTest::qWaitFor([this] { return server.requests().size() == 2; }, support::kPatienceMs));
        nowMs += 26'000;
        comm.processtimeout();
        toldUnderTheAlert = QTest::qWaitFor([this] { return !w2.deliveries.isEmpty(); }, support::kPatienceMs);
    };
    send(1, 5);
    ASSERT_TRUE(waitFor([this] { return !w1.deliveries.isEmpty(); }));
    ASSERT_TRUE(waitFor([this] { return !w2.deliveries.isEmpty(); }));
    EXPECT_TRUE(toldUnderTheAlert) << "held behind the alert";
    EXPECT_TRUE(w2.deliveries[0].record.IsTimeOut2());
}

// The login window's holder-accounts query is held behind another view's request whose link then stays silent past
// twice the answer time: the link is closed and rebuilt, and does not come back in the query's time from its ask.
// The login window is told then that it was not sent, as any request held that long is, rather than wait on a
// reconnection that may take minutes of back-off.
TEST_F(TradeClient, ALoginsQueryHeldBehindALinkThatDoesNotComeBackIsToldInItsTime)
{
    connectAndLogIn();
    comm.setNjobtimeout(25);
    server.planReplies({silent()});
    send(1, 5);
    ASSERT_TRUE(waitFor([this] { return server.requests().size() == 1; }));
    const QByteArray holders = tradeBody(2, 2, "FuncID=1122&");
    comm.AsyncSendData(holders, qint32(holders.size()), 2, 2, TradeRequestKind::Login);
    ASSERT_EQ(comm.queuedRequests(), 2);

    nowMs += 26'000; // the request on the wire is told its outcome is unknown
    comm.processtimeout();
    ASSERT_TRUE(waitFor([this] { return !w1.deliveries.isEmpty(); }));
    nowMs += 25'500; // the link has been silent for twice the answer time: judged dead, rebuilt
    comm.processtimeout();
    ASSERT_TRUE(waitFor([this] { return reconnector.reconnects == 1; }));
    nowMs += 1'000;
    comm.processtimeout();
    EXPECT_TRUE(waitFor([this] { return !w2.deliveries.isEmpty(); })) << "the login window waits on the link";
    if (!w2.deliveries.isEmpty()) {
        EXPECT_EQ(w2.deliveries[0].reqIndex, 2);
        EXPECT_TRUE(w2.deliveries[0].record.IsNotSentForReconnection());
    }
    EXPECT_EQ(server.requests().size(), 1);
}

// ---- what the link's order pairs

namespace {

// A success that gives the number in the field, as an order's or a transfer's answer does.
QString numbered(qint32 field, const QString& number)
{
    return QStringLiteral("0\r\nF%1|号|0|\r\n%2|\r\n").arg(field).arg(number);
}

QString refusal(const QString& text)
{
    return QStringLiteral("F|-51|%1").arg(text);
}

peers::TradeReplyPlan copyAhead(const QString& copy, int gapMs)
{
    peers::TradeReplyPlan plan;
    plan.ahead = copy;
    plan.aheadGapMs = gapMs;
    return plan;
}

} // namespace

// The barriers the server has read since the request numbered from.
qsizetype barriersSince(const peers::TradeServer& server, qsizetype from)
{
    qsizetype count = 0;
    for (qsizetype i = from; i < server.requests().size(); ++i)
        count += server.requests()[i].transkey == ETradeComm::kBarrierKey ? 1 : 0;
    return count;
}

// A number given before (the firm's numbers start again at its day's turn, at whatever hour, while the client stays
// logged in) may be a copy: the client asks the link, and with nothing else of its index come before the barrier's
// answer, it is the request's own, told then, and the link is free for the next request.
TEST_F(TradeClient, ANumberGivenBeforeIsTheRequestsOwnWhenNothingElseComesBeforeTheBarrier)
{
    server.answerInOrder(true);
    const struct {
        const char* name;
        qint32 reqIndex;
        qint32 field;
        QString number;
    } cases[] = {
        {"an order's contract number", 9, 146, QStringLiteral("100003")},
        {"a transfer's serial", 14, 1106, QStringLiteral("700001")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connectAndLogIn();
        w1.deliveries.clear();
        const QString answer = numbered(c.field, c.number);
        server.setHandler(7, [answer](const peers::TradeRequest&) { return answer; });
        const qsizetype first = server.requests().size();
        send(1, c.reqIndex, "FuncID=7&");
        ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 1 && !comm.brecvingflag(); }));
        const qsizetype before = server.requests().size();
        EXPECT_EQ(barriersSince(server, first), 0) << "a barrier behind an answer that cannot be a copy";
        // The next day's first order is given the same number (differently worded, the same "0" success).
        send(1, c.reqIndex, "FuncID=7&");
        ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 2; }));
        const ParseRecv& own = w1.deliveries[1].record;
        EXPECT_EQ(own.fate(), ParseRecv::Fate::Done);
        EXPECT_EQ(own.getFieldData(0, c.field), c.number);
        EXPECT_FALSE(comm.brecvingflag()) << "the request still waits for an answer";
        EXPECT_EQ(comm.queuedRequests(), 0);
        EXPECT_EQ(barriersSince(server, before), 1);
    }
}

// The server writes an earlier answer again ahead of the next request's own answer, together or apart. The copy
// says what an earlier answer said: it is held, the barrier written, and the request is told only what the link's
// order shows is its own: its own answer (the copy dropped), or, where the one between may itself be a copy, that
// its outcome is unknown. Nothing is told twice, and nothing as no request's.
struct CopyCase {
    const char* name;
    qint32 reqIndex;
    QStringList earlier; // answers of the requests before
    QString copy;
    QString own;
    int gapMs; // 0: the copy and the own answer in one write
    // What the next request reads: its record's fate and text (a number, or the refusal's words).
    ParseRecv::Fate fate;
    QString text;
    // The server writes the request's own answer twice, as a server answering a request twice does.
    bool ownTwice = false;
};

void PrintTo(const CopyCase& c, std::ostream* os)
{
    *os << c.name;
}

class TradeClientCopies : public TradeClient, public testing::WithParamInterface<CopyCase> {};

TEST_P(TradeClientCopies, TheRequestIsToldOnlyItsOwnAnswer)
{
    const CopyCase& c = GetParam();
    // As an HTTP/1.1 server answers: in the order of the requests.
    server.answerInOrder(true);
    connectAndLogIn();
    QStringList answers = c.earlier;
    answers << c.own;
    server.setHandler(7, [&answers](const peers::TradeRequest&) { return answers.takeFirst(); });
    for (qsizetype i = 0; i < c.earlier.size(); ++i) {
        send(1, c.reqIndex, "FuncID=7&");
        ASSERT_TRUE(waitFor([&] { return w1.deliveries.size() == i + 1 && !comm.brecvingflag(); }));
    }
    const qsizetype before = w1.deliveries.size();
    const qsizetype written = server.requests().size();
    peers::TradeReplyPlan plan = copyAhead(c.copy, c.gapMs);
    plan.twice = c.ownTwice;
    server.planReplies({plan});
    send(1, c.reqIndex, "FuncID=7&");
    const auto seen = [&] {
        QStringList texts;
        for (const TradeDelivery& d : w1.deliveries.mid(before))
            texts << QStringLiteral("%1 %2 %3%4").arg(int(d.record.fate())).arg(d.record.psErrorData,
                                                                                d.record.getFieldData(0, 146),
                                                                                d.record.getFieldData(0, 1106));
        return texts.join(QLatin1Char('|')).toStdString();
    };
    if (c.gapMs > 0) {
        // Between the copy and its own answer the request is told nothing.
        ASSERT_TRUE(waitFor([&] { return barriersSince(server, written) == 1; })) << seen();
        QTest::qWait(c.gapMs / 3);
        EXPECT_EQ(w1.deliveries.size(), before) << seen();
    }
    ASSERT_TRUE(waitFor([&] {
        return w1.deliveries.size() > before && comm.answersToHandOver() == 0 && !comm.brecvingflag();
    })) << seen();
    // An answer of another index comes after: nothing more is told.
    server.setHandler(8, [](const peers::TradeRequest&) { return QStringLiteral("0\r\n"); });
    send(2, 3, "FuncID=8&");
    ASSERT_TRUE(waitFor([&] { return !w2.deliveries.isEmpty() && comm.answersToHandOver() == 0; }));
    ASSERT_EQ(w1.deliveries.size(), before + 1) << seen();
    const ParseRecv& record = w1.deliveries.last().record;
    EXPECT_EQ(record.fate(), c.fate) << seen();
    const QString text =
        record.bsucflag ? record.getFieldData(0, ETradeComm::givenNumberField(c.reqIndex)) : record.psErrorData;
    if (!c.text.isEmpty())
        EXPECT_EQ(text, c.text);
    EXPECT_EQ(barriersSince(server, written), 1);
}

namespace {

const QString kShort = QStringLiteral("可用资金不足");
const QString kOther = QStringLiteral("委托价格超出涨跌停限制");
const QString kNew = QStringLiteral("证券代码错误");
using F = ParseRecv::Fate;

} // namespace

INSTANTIATE_TEST_SUITE_P(
    ACopyAheadOfTheNextAnswer, TradeClientCopies,
    testing::Values(
        CopyCase{"a refusal copied, its own a success, written together", 9, {refusal(kShort)}, refusal(kShort),
                 numbered(146, QStringLiteral("1002")), 0, F::Done, QStringLiteral("1002")},
        CopyCase{"a refusal copied, its own a success, written apart", 9, {refusal(kShort)}, refusal(kShort),
                 numbered(146, QStringLiteral("1002")), 2000, F::Done, QStringLiteral("1002")},
        CopyCase{"a transfer's refusal copied, its own a success, written apart", 14, {refusal(kShort)},
                 refusal(kShort), numbered(1106, QStringLiteral("YH000002")), 2000, F::Done,
                 QStringLiteral("YH000002")},
        CopyCase{"a refusal copied, its own another refusal, written apart", 9, {refusal(kShort)}, refusal(kShort),
                 refusal(kNew), 300, F::Refused, kNew},
        CopyCase{"a refusal copied, its own the same words, written apart", 9, {refusal(kShort)}, refusal(kShort),
                 refusal(kShort), 300, F::Refused, kShort},
        CopyCase{"a refusal copied, its own what an earlier answer said, written together", 9,
                 {refusal(kShort), refusal(kOther)}, refusal(kShort), refusal(kOther), 0, F::Unknown, {}},
        CopyCase{"a refusal copied, its own what an earlier answer said, written apart", 9,
                 {refusal(kShort), refusal(kOther)}, refusal(kShort), refusal(kOther), 300, F::Unknown, {}},
        CopyCase{"a Shanghai order's answer copied for a Shenzhen order, written together", 9,
                 {numbered(146, QStringLiteral("1001"))}, numbered(146, QStringLiteral("1001")),
                 numbered(146, QStringLiteral("1002")), 0, F::Done, QStringLiteral("1002")},
        CopyCase{"a Shanghai order's answer copied for a Shenzhen order, written apart", 9,
                 {numbered(146, QStringLiteral("1001"))}, numbered(146, QStringLiteral("1001")),
                 numbered(146, QStringLiteral("1002")), 300, F::Done, QStringLiteral("1002")},
        CopyCase{"a refusal copied, its own a success written twice, together", 9, {refusal(kShort)},
                 refusal(kShort), numbered(146, QStringLiteral("1002")), 0, F::Done, QStringLiteral("1002"), true},
        CopyCase{"a transfer's refusal copied, its own a success written twice, apart", 14, {refusal(kShort)},
                 refusal(kShort), numbered(1106, QStringLiteral("YH000002")), 300, F::Done,
                 QStringLiteral("YH000002"), true}),
    [](const testing::TestParamInfo<CopyCase>& info) {
        return QString::fromLatin1(info.param.name)
            .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"))
            .toStdString();
    });

// The copy is held and the barrier written; the request's own answer is cut and the link closes before the barrier
// answers. The request is told once that its link closed (its outcome unknown), never the copy.
TEST_F(TradeClient, ALinkThatClosesBeforeTheBarrierAnswersLeavesTheOutcomeUnknown)
{
    server.answerInOrder(true);
    connectAndLogIn();
    QStringList answers{refusal(kShort), numbered(146, QStringLiteral("1002"))};
    server.setHandler(7, [&answers](const peers::TradeRequest&) { return answers.takeFirst(); });
    send(1, 9, "FuncID=7&");
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 1 && !comm.brecvingflag(); }));
    const qsizetype written = server.requests().size();
    peers::TradeReplyPlan cut = copyAhead(refusal(kShort), 300);
    cut.cutAfter = 100;
    server.planReplies({cut});
    send(1, 9, "FuncID=7&");
    ASSERT_TRUE(waitFor([this] { return reconnector.reconnects == 1 && w1.deliveries.size() >= 2; }));
    QTest::qWait(100);
    ASSERT_EQ(w1.deliveries.size(), 2);
    const ParseRecv& told = w1.deliveries[1].record;
    EXPECT_EQ(told.fate(), ParseRecv::Fate::Unknown);
    EXPECT_TRUE(told.IsLinkClosed());
    EXPECT_EQ(barriersSince(server, written), 1);
}

// A copy of an answer given under a session the server has since ended comes ahead of the query's own answer under
// the session in force: the client takes the session of the query's own answer alone.
TEST_F(TradeClient, ACopyNamingAnEndedSessionBringsItNotBack)
{
    server.answerInOrder(true);
    connectAndLogIn();
    const QString rows = QStringLiteral("0\r\nF201|可买|0|\r\n12500|\r\n");
    server.setHandler(7, [rows](const peers::TradeRequest&) { return rows; });
    server.setSessionId(5);
    comm.sessionID = 5;
    send(1, 5, "FuncID=7&");
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 1 && !comm.brecvingflag(); }));
    // A relogin made session 9.
    server.setSessionId(9);
    comm.sessionID = 9;
    hub.sessionsTaken.clear();
    peers::TradeReplyPlan copy = copyAhead(rows, 300);
    copy.aheadSession = 5;
    server.planReplies({copy});
    send(1, 5, "FuncID=7&");
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 2 && !comm.brecvingflag(); }));
    QTest::qWait(100);
    ASSERT_EQ(w1.deliveries.size(), 2);
    EXPECT_EQ(w1.deliveries[1].record.sessionID, 9u);
    EXPECT_FALSE(hub.sessionsTaken.contains(5)) << "sessions taken: " << hub.sessionsTaken.size();
}

// An order told unknown gets a server's copy of an earlier refusal as its late answer, and then its own answer, a
// success with a number never given. The copy is held while the barrier asks the link (the order stays as it was
// told, unknown); its own answer, come before the barrier's, is told as its late answer, and nothing else.
TEST_F(TradeClient, ACopyOfARefusalAsTheLateAnswerSettlesNothingAndTheOwnAnswerIsTold)
{
    server.answerInOrder(true);
    connectAndLogIn();
    comm.setNjobtimeout(25);
    QStringList answers{refusal(kShort), numbered(146, QStringLiteral("1002"))};
    server.setHandler(7, [&answers](const peers::TradeRequest&) { return answers.takeFirst(); });
    send(1, 9, "FuncID=7&");
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 1 && !comm.brecvingflag(); }));
    peers::TradeReplyPlan late = copyAhead(refusal(kShort), 300);
    late.delayMs = 300;
    server.planReplies({late});
    send(1, 9, "FuncID=7&");
    ASSERT_TRUE(waitFor([this] { return server.requests().size() == 2; }));
    nowMs += 26'000;
    comm.processtimeout();
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() >= 2; }));
    EXPECT_EQ(w1.deliveries[1].record.fate(), ParseRecv::Fate::Unknown);
    ASSERT_TRUE(waitFor([this] { return !comm.brecvingflag() && comm.answersToHandOver() == 0; }));
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() >= 3; }));
    QTest::qWait(100);
    ASSERT_EQ(w1.deliveries.size(), 3);
    const ParseRecv& own = w1.deliveries[2].record;
    EXPECT_EQ(own.fate(), ParseRecv::Fate::Late);
    EXPECT_TRUE(own.bsucflag);
    EXPECT_EQ(own.getFieldData(0, 146), QStringLiteral("1002"));
}

// While a copy is held and the barrier is out, the user asks a query of another window and the heartbeat's timer
// ticks: nothing goes on the wire before the barrier's answer (the heartbeat's tick is no second barrier), the order
// is told its own answer, and the query, written after, its own.
TEST_F(TradeClient, WhileARecordIsHeldNothingIsWrittenBeforeTheBarrierAnswers)
{
    server.answerInOrder(true);
    connectAndLogIn();
    QStringList answers{refusal(kShort), numbered(146, QStringLiteral("1002"))};
    server.setHandler(7, [&answers](const peers::TradeRequest&) { return answers.takeFirst(); });
    server.setHandler(8, [](const peers::TradeRequest&) { return QStringLiteral("0\r\nF201|可买|0|\r\n300|\r\n"); });
    send(1, 9, "FuncID=7&");
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 1 && !comm.brecvingflag(); }));
    const qsizetype written = server.requests().size();
    server.planReplies({copyAhead(refusal(kShort), 1000)});
    send(1, 9, "FuncID=7&");
    ASSERT_TRUE(waitFor([&] { return barriersSince(server, written) == 1; }));
    send(0, 0, "FuncID=0&F110=0&");
    send(2, 3, "FuncID=8&");
    ASSERT_TRUE(waitFor([&] {
        return w1.deliveries.size() == 2 && w2.deliveries.size() == 1 && !comm.brecvingflag() &&
               comm.answersToHandOver() == 0;
    }));
    QTest::qWait(200);
    QList<quint32> keys;
    for (qsizetype i = written; i < server.requests().size(); ++i)
        keys << server.requests()[i].transkey;
    EXPECT_EQ(keys, (QList<quint32>{1u << 16 | 9, ETradeComm::kBarrierKey, 2u << 16 | 3}));
    EXPECT_EQ(w1.deliveries.size(), 2);
    EXPECT_EQ(w1.deliveries[1].record.getFieldData(0, 146), QStringLiteral("1002"));
    EXPECT_EQ(w2.deliveries[0].record.getFieldData(0, 201), QStringLiteral("300"));
}

// The user logs out while a copy is held and the barrier is out, a query waiting behind: nothing is told after the
// logout, and nothing is left waiting.
TEST_F(TradeClient, ALogoutWhileARecordIsHeldTellsNothingAfterIt)
{
    server.answerInOrder(true);
    connectAndLogIn();
    QStringList answers{refusal(kShort), numbered(146, QStringLiteral("1002"))};
    server.setHandler(7, [&answers](const peers::TradeRequest&) { return answers.takeFirst(); });
    send(1, 9, "FuncID=7&");
    ASSERT_TRUE(waitFor([this] { return w1.deliveries.size() == 1 && !comm.brecvingflag(); }));
    const qsizetype written = server.requests().size();
    server.planReplies({copyAhead(refusal(kShort), 1000)});
    send(1, 9, "FuncID=7&");
    send(1, 5, "FuncID=8&");
    ASSERT_TRUE(waitFor([&] { return barriersSince(server, written) == 1; }));
    comm.logout();
    EXPECT_TRUE(waitFor([this] { return server.connectionsOpen() == 0; })) << "the link is closed";
    QTest::qWait(250);
    EXPECT_EQ(w1.deliveries.size(), 1);
    EXPECT_EQ(comm.answersToHandOver(), 0);
    EXPECT_EQ(comm.queuedRequests(), 0);
    EXPECT_FALSE(comm.brecvingflag());
}
