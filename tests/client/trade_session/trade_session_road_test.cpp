// The trade login road end to end against the in-process loopback trade server: connect, key exchange, login,
// holder accounts; then a lost session rebuilt by the reconnection with a new key exchange and the stored token
// (the requests held meanwhile go out after it); a dead site the reconnection gives up on at once; a relogin
// another site refuses; and the heartbeat.

#include "client/trade/TradeReplies.h"

#include "client/protocol/BarVolumeScale.h"
#include "client/protocol/HubFixture.h"
#include "client/trade_session/NSReconnObject.h"
#include "client/wire/BodyCipherKey.h"
#include "client/wire/ProtoCipher.h"
#include "peers/DemoTradeSite.h"
#include "peers/HttpConnectProxy.h"
#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "peers/TradeSessionPeer.h"
#include "platform/AlertService.h"
#include "support/MarketMoment.h"
#include "support/Patience.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <map>

namespace {

// What the login view does on this road.
class LoginView : public AsyncReceiver, public SSLDelegate {
public:
    explicit LoginView(EGetData& hub) : m_hub(hub), exchange(&hub)
    {
        exchange.mydelegate = this;
        window = qint16(hub.g_TradeComm->areceiver()->SetWinobjs(this));
    }

    void StartLogin(bool ok) override
    {
        exchangeOk = ok;
        if (ok)
            m_hub.sendTradeQueryData(1, window, 0);
    }

    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override
    {
        answers.append({reqIndex, *parser});
        if (!parser->IsTimeOut())
            m_hub.SetSessionID(parser->sessionID);
        if (reqIndex == 1 && m_hub.getKHJYInfo(parser))
            m_hub.sendTradeQueryData(2, window, m_hub.inputSave.sessionID);
        if (reqIndex == 2 && m_hub.getGDCXInfo(parser)) {
            m_hub.initCHBThread();
            loggedIn = true;
        }
        return true;
    }

    EGetData& m_hub;
    KivT2EEEx exchange;
    qint16 window = 0;
    std::optional<bool> exchangeOk;
    bool loggedIn = false;
    QList<QPair<qint32, ParseRecv>> answers;
};

class TradeSessionRoad : public HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        protoCipherSetKey(bodyCipherDefaultKeyText().toUtf8().constData());
        peer.clock = [] { return support::tradingMorning(); };
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        peer.addAccount(peers::TradeSessionPeer::sampleAccount());
        writeConfiguration({}, {QStringLiteral("127.0.0.1:%1").arg(server.serverPort())}, false);
        hub.InitHqInfo();
        hub.InitClientInfo();
        ASSERT_TRUE(hub.clientinfos);
        hub.clientinfos->m_nQsbs = 22;
        hub.inputSave.accout = QStringLiteral("12345678");
        hub.inputSave.branchId = QStringLiteral("5");
        hub.inputSave.accoutType = 8;
        hub.EncryptJymm(QStringLiteral("135790"));
        hub.m_strmacinfo = QStringLiteral("5;machine");
        hub.applicationVersion = [] { return QStringLiteral("3.1.0"); };
        platform::setAlertHandler([this](const QString& text) {
            alerts.append(text);
            return 1;
        });
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            offers.append(alert.informativeText);
            return choice;
        });
        reconn.timing = {0, 0};
        reconn.showLoginWindow = [this] { loginWindow = true; };
        // Counts the reconnection's connects, so that a test can wait for an attempt to end.
        reconn.link.connect = [this, connect = reconn.link.connect] {
            ++reconnects;
            return connect();
        };
    }
    void TearDown() override
    {
        platform::setAlertHandler({});
        platform::setAlertChoiceHandler({});
        HubFixture::TearDown();
    }

    void logIn()
    {
        ASSERT_EQ(trade.connect(false, false, 0), 1);
        ASSERT_TRUE(QTest::qWaitFor([this] { return trade.m_bconokflag; }, support::kPatienceMs));
        view.exchange.StartSSLShake();
        ASSERT_TRUE(QTest::qWaitFor([this] { return view.loggedIn; }, support::kPatienceMs));
    }

    // Logs in, then request 1010 loses the session, is relogged and loses it again at once: the next relogin waits
    // for the pause given.
    void holdRequestOverAPause(std::chrono::milliseconds pause)
    {
        ETradeComm::Timing timing;
        timing.reloginPause = pause;
        trade.setTiming(timing);
        logIn();
        peer.loseSession();
        peer.dropSessionAtFirstRequest(true);
        query(6, 1010);
        ASSERT_TRUE(waitFor([this] { return answersTo(1010).size() == 2 && !reconn.IsReconning(); }));
        ASSERT_EQ(peer.relogins(), 1);
    }

    // Logs in against a server that keeps no session: the request loses it again after every relogin until they are
    // spent, and fails with the server's answer.
    void loseSessionForGood(qint16 request)
    {
        logIn();
        ETradeComm::Timing timing;
        timing.reloginPause = std::chrono::milliseconds(10);
        trade.setTiming(timing);
        peer.keepNoSession(true);
        query(6, request);
        ASSERT_TRUE(waitFor([this, request] {
            return !answersTo(request).isEmpty() && !answersTo(request).last().IsHeldForRelogin() &&
                   !reconn.IsReconning();
        }));
    }

    // Sends a query of the day's lists under its own request index.
    void query(qint16 queryIndex, qint16 request)
    {
        EXPECT_EQ(hub.sendTradeQueryData(queryIndex, request, view.window, hub.inputSave.sessionID, 1, 600, 1800000,
                                         QString()),
                  TradeSend::Sent);
    }
    QList<ParseRecv> answersTo(qint32 request) const
    {
        QList<ParseRecv> found;
        for (const auto& answer : view.answers)
            if (answer.first == request)
                found.append(answer.second);
        return found;
    }
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, support::kPatienceMs); }
    // A buy order of 100 shares of 600000 (request index 9, the order's).
    void order()
    {
        EXPECT_EQ(hub.sendTradeWTData(kOrder, view.window, hub.inputSave.sessionID, QStringLiteral("600000"),
                                      QStringLiteral("8.00"), 100, 0, false, 0),
                  TradeSend::Sent);
    }
    static constexpr qint16 kOrder = 9;
    // A site named "second" after the first in the site list, served by the given server and peer with the sample
    // account.
    bool addSecondSite(peers::TradeServer& other, peers::TradeSessionPeer& otherPeer)
    {
        otherPeer.clock = peer.clock;
        otherPeer.addAccount(peers::TradeSessionPeer::sampleAccount());
        if (!other.listen(QHostAddress::LocalHost, 0))
            return false;
        TradeSite second;
        second.sname = QStringLiteral("second");
        second.ip = QStringLiteral("127.0.0.1");
        second.nport = other.serverPort();
        hub.clientinfos->localjysites.tradesites.append(second);
        return true;
    }
    // Until the reconnection has made its n-th connect and ended.
    bool attemptsEnded(int n)
    {
        return waitFor([this, n] { return reconnects >= n && !reconn.IsReconning(); });
    }

    peers::TradeServer server;
    peers::TradeSessionPeer peer{server};
    NSReconnObject reconn{&hub};
    LoginView view{hub};
    QStringList alerts;
    QStringList offers;
    qint64 choice = 1; // the user's answer to the next-site question: 是
    bool loginWindow = false;
    int reconnects = 0;
};

TEST_F(TradeSessionRoad, LoginFillsTheModelAndALostSessionIsRebuilt)
{
    logIn();
    EXPECT_EQ(view.exchangeOk, true);
    EXPECT_EQ(peer.keyExchanges(), 1);
    EXPECT_EQ(peer.logins(), 1);
    ProtoCipher agreed;
    agreed.setKey(peer.sessionKey());
    EXPECT_EQ(processProtoCipher().derivedKey(), agreed.derivedKey());

    const ClientInfo& model = *hub.clientinfos;
    EXPECT_EQ(model.m_username, QStringLiteral("张三"));
    EXPECT_EQ(hub.inputSave.branchId, QStringLiteral("22"));
    EXPECT_EQ(model.m_realzjzh, (QStringList{QStringLiteral("12345678"), QStringLiteral("12345679")}));
    EXPECT_EQ(hub.clientinfos->GetZjzh(), QStringLiteral("12345678"));
    ASSERT_EQ(model.gdinfos.gddms.size(), 3);
    EXPECT_EQ(model.gdinfos.gddms[1]->gddm, QStringLiteral("A123456789"));
    EXPECT_EQ(model.gdinfos.gddms[2]->gddm, QStringLiteral("2012345678")) << "the B position's holder";
    EXPECT_EQ(model.gdinfos.gddms[2]->wttype, 2);
    EXPECT_EQ(hub.inputSave.gddm, QStringLiteral("0012345678"));
    EXPECT_TRUE(hub.tradeLoginFlag && trade.tradeLoginFlag);
    EXPECT_NE(hub.inputSave.sessionID, 0u);
    const QString firstToken = hub.GetReloginSessionString();
    EXPECT_EQ(firstToken, peer.token());
    EXPECT_TRUE(alerts.isEmpty());

    // The server forgets the session: the next request is answered "423 SESSION无效".
    peer.expireSession();
    hub.sendTradeQueryData(6, view.window, hub.inputSave.sessionID);
    const bool rebuilt =
        QTest::qWaitFor([this] { return peer.relogins() == 1 && !reconn.IsReconning(); }, support::kPatienceMs);
    ASSERT_TRUE(rebuilt);
    ASSERT_FALSE(view.answers.isEmpty());
    bool lost = false;
    for (const auto& answer : view.answers)
        lost = lost || (answer.first == 6 && answer.second.psErrorNum == QLatin1String("423"));
    EXPECT_TRUE(lost);

    EXPECT_EQ(peer.keyExchanges(), 2);
    const peers::TradeRequest* relogin = nullptr;
    for (const peers::TradeRequest& request : server.requests())
        if (request.fields.contains(QStringLiteral("F1248")))
            relogin = &request;
    ASSERT_TRUE(relogin);
    EXPECT_EQ(relogin->fields.value(QStringLiteral("F1248")), firstToken);
    EXPECT_EQ(relogin->fields.value(QStringLiteral("BranchID")), QStringLiteral("1"));
    EXPECT_EQ(relogin->fields.value(QStringLiteral("F125")), QStringLiteral("8"));
    EXPECT_EQ(relogin->objIndex(), reconn.windindex);
    EXPECT_EQ(hub.GetReloginSessionString(), peer.token());
    EXPECT_NE(peer.token(), firstToken);
    EXPECT_TRUE(hub.tradeLoginFlag);
    EXPECT_FALSE(trade.breloginflag);
    EXPECT_FALSE(trade.bneedreloginflag);
    agreed.setKey(peer.sessionKey());
    EXPECT_EQ(processProtoCipher().derivedKey(), agreed.derivedKey());
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("135790"));
}

TEST_F(TradeSessionRoad, RequestsHeldWhenTheSessionIsLostGoOutAfterTheRelogin)
{
    logIn();
    // The server has let the session expire: every request is refused with 423 until a relogin.
    peer.loseSession();
    query(6, 1010);  // written, refused with 423
    query(10, 1014); // queued behind it, never written
    query(12, 1016);
    ASSERT_TRUE(waitFor([this] {
        return answersTo(1010).size() == 2 && answersTo(1014).size() == 1 && answersTo(1016).size() == 1;
    }));
    EXPECT_EQ(peer.relogins(), 1);
    EXPECT_FALSE(peer.sessionLost());

    const QList<ParseRecv> first = answersTo(1010);
    EXPECT_EQ(first[0].psErrorNum, QStringLiteral("423"));
    EXPECT_FALSE(first[0].btipflag);
    EXPECT_TRUE(first[1].bsucflag) << "the refused request went out again";
    EXPECT_TRUE(answersTo(1014)[0].bsucflag);
    EXPECT_TRUE(answersTo(1016)[0].bsucflag);
    for (const auto& answer : view.answers)
        EXPECT_FALSE(answer.second.IsTimeOut2()) << "no request of known fate is of unknown outcome";

    // On the wire: the refused query, the key exchange, the relogin, then the three queries in the queue's order
    // (the refused one kept its place at the head; the others in the order they were made).
    QList<qint32> after;
    bool relogged = false;
    for (const peers::TradeRequest& request : server.requests()) {
        relogged = relogged || request.fields.contains(QStringLiteral("F1248"));
        if (relogged && request.reqIndex() >= 1010)
            after.append(request.reqIndex());
    }
    EXPECT_EQ(after, (QList<qint32>{1010, 1014, 1016}));
    EXPECT_EQ(trade.queuedRequests(), 0);
    EXPECT_FALSE(trade.breloginflag);
    EXPECT_FALSE(trade.bneedreloginflag);
}

TEST_F(TradeSessionRoad, WithTheOnlySiteDownTheReconnectionGivesUpAtOnceAndTellsTheUser)
{
    logIn();
    const quint16 port = server.serverPort();
    ASSERT_GT(trade.njobtimeout, 10) << "the job limit is longer than the waits below";
    peers::TradeReplyPlan silent;
    silent.silent = true;
    server.planReplies({silent});
    query(6, 1010);  // on the wire when the site dies
    query(10, 1014); // behind it, never written
    ASSERT_TRUE(waitFor([this] { return server.requests().last().reqIndex() == 1010; }));
    server.stopListening();
    server.closeConnections();

    // The refused connect ends the attempt at once, well inside the job limit.
    ASSERT_TRUE(waitFor([this] { return trade.bneedreloginflag && !reconn.IsReconning(); }));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("连接交易服务器失败,请检查网络环境!")});
    ASSERT_EQ(answersTo(1010).size(), 1);
    EXPECT_TRUE(answersTo(1010)[0].IsTimeOut2()) << "written: its outcome is unknown";
    ASSERT_TRUE(waitFor([this] { return answersTo(1014).size() == 1; }));
    EXPECT_EQ(answersTo(1014)[0].psErrorSign, QStringLiteral("R"));
    EXPECT_EQ(answersTo(1014)[0].psErrorData, QStringLiteral("交易连接未能恢复,请稍候重试!"));
    EXPECT_FALSE(trade.breloginflag);
    EXPECT_FALSE(trade.brecvingflag());
    EXPECT_EQ(trade.queuedRequests(), 0);

    // The next request is refused as reconnecting, not as waiting for a login answer, and tries once more; the
    // user was told of this outage already.
    query(12, 1016);
    ASSERT_TRUE(waitFor([this] { return answersTo(1016).size() == 1; }));
    EXPECT_TRUE(answersTo(1016)[0].psErrorData.startsWith(QStringLiteral("正在断线重连,请稍候重试!")));
    ASSERT_TRUE(attemptsEnded(2));
    EXPECT_EQ(alerts.size(), 1);

    // The site is back: the next request's reconnection logs in again by token.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    query(12, 1018);
    ASSERT_TRUE(waitFor([this] { return peer.relogins() == 1 && !reconn.IsReconning(); }));
    EXPECT_FALSE(trade.bneedreloginflag);
    query(12, 1020);
    ASSERT_TRUE(waitFor([this] { return answersTo(1020).size() == 1; }));
    EXPECT_TRUE(answersTo(1020)[0].bsucflag);
    EXPECT_TRUE(offers.isEmpty()) << "one site: no next site to offer";
}

TEST_F(TradeSessionRoad, ARefusedReloginShowsTheServersText)
{
    // A second site that never saw this login: it refuses the token.
    peers::TradeServer other;
    peers::TradeSessionPeer otherPeer{other};
    ASSERT_TRUE(addSecondSite(other, otherPeer));
    logIn();

    server.stopListening();
    server.closeConnections();
    ASSERT_TRUE(waitFor([&] { return loginWindow; }));
    ASSERT_EQ(offers.size(), 1);
    EXPECT_TRUE(offers[0].contains(QStringLiteral("second"))) << "the next site was offered and taken";
    EXPECT_EQ(otherPeer.keyExchanges(), 1);
    EXPECT_EQ(otherPeer.relogins(), 0);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("交易断线重连后登录失败!\r重新登录失败,请重新登录")});
    EXPECT_FALSE(reconn.IsReconning());
}

TEST_F(TradeSessionRoad, HeartbeatGoesOutOnlyWhileLoggedIn)
{
    logIn();
    const auto heartbeats = [this] {
        qsizetype count = 0;
        for (const peers::TradeRequest& request : server.requests())
            count += request.funcId() == 0 ? 1 : 0;
        return count;
    };
    QTest::qWait(20);
    hub.m_nlastopertime = 5;
    hub.startSendCHB();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() == 1; }, support::kPatienceMs));
    EXPECT_EQ(server.requests().last().reqIndex(), 0);
    EXPECT_EQ(server.requests().last().sessionId, hub.inputSave.sessionID);
    EXPECT_EQ(hub.m_nlastopertime, 5) << "no activity of the user's";

    // The timer's ticks are the same call; while logged out they send nothing.
    hub.tradeLoginFlag = false;
    hub.startSendCHB();
    hub.wtCHBTimer->setInterval(1);
    QTest::qWait(50);
    EXPECT_EQ(heartbeats(), 1);
    hub.tradeLoginFlag = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() >= 2; },
                                support::kPatienceMs)) << "the timer ticks send again";
}

TEST_F(TradeSessionRoad, QueryAnswersBecomeRowsAndSummaries)
{
    logIn();
    // The answer to a first page of the query, sent now.
    const auto answerTo = [this](qint16 query) -> ParseRecv {
        const qint16 request = qint16(query + 1004);
        const qsizetype before = answersTo(request).size();
        EXPECT_EQ(hub.sendTradeQueryData(query, request, view.window, hub.inputSave.sessionID, 1, 600, 1800000,
                                         QString()),
                  TradeSend::Sent);
        EXPECT_TRUE(QTest::qWaitFor([&] { return answersTo(request).size() > before; }, support::kPatienceMs));
        const QList<ParseRecv> answers = answersTo(request);
        return answers.size() > before ? answers.last() : ParseRecv();
    };

    // Holdings, then funds: the raw summary the holdings make becomes the shown one.
    hub.clientinfos->strawzjgf = st_zjgfinfo{};
    ParseRecv positions = answerTo(6);
    ASSERT_TRUE(positions.bsucflag);
    QList<QueryRow> positionRows;
    qint32 count = 0;
    bool success = false;
    EXPECT_EQ(hub.getCXInfo(&positions, positionRows, 6, count, success), "P1");
    EXPECT_EQ(positionRows.size(), 3);
    EXPECT_EQ(positionRows[1].color, QColor(Qt::blue)) << "a loss";
    hub.GetGfcxInfo(&positions);
    EXPECT_EQ(EGetData::GetKmsl(&positions, "000001", "0012345678", "", hub.clientinfos->GetZjzh()), "900");
    EXPECT_EQ(EGetData::GetGfGddm(&positions, "600000"), "A123456789");

    ParseRecv funds = answerTo(10);
    QList<QueryRow> fundRows;
    hub.getCXInfo(&funds, fundRows, 10, count, success);
    ASSERT_EQ(fundRows.size(), 3);
    // Nothing waits: all of the balance is available, and the assets are the balance and the positions' values.
    EXPECT_EQ(fundRows[0].cells, (QStringList{"人民币", "100000.00", "100000.00", "28000.00", "128000.00", "200.00"}));
    EXPECT_EQ(fundRows[1].cells.at(0), "美元");
    EXPECT_EQ(fundRows[1].cells.at(1), "2000.000");
    EXPECT_EQ(fundRows[2].cells.at(3), "900.00") << "the Shenzhen B position counts in Hong Kong dollars";
    EXPECT_DOUBLE_EQ(hub.clientinfos->stzjgf.zzc[0], 128000) << "the balance with the market values";

    // The day's orders: side and market cells, coloured by side.
    ParseRecv orders = answerTo(12);
    QList<QueryRow> orderRows;
    hub.getCXInfo(&orders, orderRows, 12, count, success);
    ASSERT_EQ(orderRows.size(), 3);
    EXPECT_EQ(orderRows[0].cells.mid(0, 2), (QStringList{"101", "000001"}));
    EXPECT_EQ(orderRows[0].color, QColor(Qt::red));
    EXPECT_EQ(orderRows[1].color, QColor(Qt::blue));
    // Each order's status stands where the cancel view looks for it.
    EXPECT_EQ(orderRows[0].cells.value(13), QStringLiteral("已成"));
    EXPECT_EQ(orderRows[1].cells.value(13), QStringLiteral("已报"));
    EXPECT_EQ(orderRows[2].cells.value(13), QStringLiteral("已撤单"));
    // The day's deals: the cancellation record is left out.
    ParseRecv deals = answerTo(211);
    QList<QueryRow> dealRows;
    hub.getCXInfo(&deals, dealRows, 211, count, success);
    EXPECT_EQ(dealRows.size(), 1);

    // A cancel: the order reads cancelled among the day's orders, and its record joins the deals, where it is
    // left out as well.
    ASSERT_TRUE(peer.recordCancel(QStringLiteral("102")));
    EXPECT_FALSE(peer.recordCancel(QStringLiteral("102"))) << "cancelled once";
    orders = answerTo(12);
    orderRows.clear();
    hub.getCXInfo(&orders, orderRows, 12, count, success);
    ASSERT_EQ(orderRows.size(), 3);
    EXPECT_EQ(orderRows[1].cells.value(0), QStringLiteral("102"));
    EXPECT_EQ(orderRows[1].cells.value(13), QStringLiteral("已撤单"));
    for (const QueryRow& row : orderRows)
        EXPECT_FALSE(row.cells.contains(QStringLiteral("撤卖")));
    deals = answerTo(211);
    const qint32 dealsAnswered = deals.nrownum;
    dealRows.clear();
    hub.getCXInfo(&deals, dealRows, 211, count, success);
    EXPECT_EQ(dealsAnswered, 3);
    EXPECT_EQ(dealRows.size(), 1);
}

TEST_F(TradeSessionRoad, AnOrderHeldOverASessionLossGoesOutUnderTheNewSessionAndKey)
{
    logIn();
    const quint64 lostSession = hub.inputSave.sessionID;
    ASSERT_EQ(lostSession, server.sessionId());
    // The session expires on the server; the key exchange of the reconnection answers late enough for an order
    // to be tried meanwhile.
    peer.loseSession();
    peers::TradeReplyPlan slowTouch;
    slowTouch.delayMs = 300;
    server.planReplies({peers::TradeReplyPlan{}, slowTouch});
    order(); // refused with 423, held, and written again once the session is rebuilt
    ASSERT_TRUE(waitFor([this] { return trade.breloginflag; }));
    order(); // while the session is rebuilt
    ASSERT_TRUE(waitFor([this] { return answersTo(kOrder).size() == 2; })) << "refused while the session is rebuilt";
    EXPECT_EQ(answersTo(kOrder)[0].psErrorNum, QStringLiteral("423"));
    EXPECT_EQ(answersTo(kOrder)[1].psErrorNum, QStringLiteral("-101"));
    EXPECT_TRUE(answersTo(kOrder)[1].psErrorData.startsWith(QStringLiteral("正在断线重连,请稍候重试!")));

    ASSERT_TRUE(waitFor([this] { return answersTo(kOrder).size() == 3; }));
    EXPECT_EQ(peer.relogins(), 1);
    const ParseRecv held = answersTo(kOrder)[2];
    EXPECT_TRUE(held.bsucflag) << held.psErrorData.toStdString();
    EXPECT_FALSE(held.getFieldData(0, 146).isEmpty()) << "the order has its contract number";
    EXPECT_EQ(peer.ordersAccepted(), 1);
    const quint64 newSession = server.sessionId();
    EXPECT_NE(newSession, lostSession);
    EXPECT_EQ(hub.inputSave.sessionID, newSession);

    // The next order and the heartbeat go out under the new session as well.
    order();
    ASSERT_TRUE(waitFor([this] { return answersTo(kOrder).size() == 4; }));
    EXPECT_TRUE(answersTo(kOrder)[3].bsucflag) << answersTo(kOrder)[3].psErrorData.toStdString();
    const qsizetype before = server.requests().size();
    hub.startSendCHB();
    ASSERT_TRUE(waitFor([&] { return server.requests().size() > before; }));
    EXPECT_EQ(server.requests().last().funcId(), 0);
    EXPECT_EQ(server.requests().last().sessionId, newSession);
    EXPECT_EQ(peer.ordersAccepted(), 2);
    EXPECT_EQ(hub.inputSave.sessionID, newSession);
    bool relogged = false;
    for (const peers::TradeRequest& request : server.requests()) {
        relogged = relogged || request.fields.contains(QStringLiteral("F1248"));
        if (relogged && request.path == "/trade.dll" && request.funcId() != 100) {
            EXPECT_TRUE(request.readable && request.sessionId == newSession) << request.funcId();
        }
    }
    EXPECT_EQ(peer.relogins(), 1) << "no second reconnection";
}

TEST_F(TradeSessionRoad, ARefusedConnectAtTheLoginIsToldAtOnce)
{
    const quint16 port = server.serverPort();
    server.stopListening();
    // A job limit far beyond the wait below: the answer cannot be the watchdog's.
    trade.njobtimeout = 600;
    ASSERT_EQ(trade.connect(false, false, 0), 1) << "the connect starts; the refusal comes after";
    view.exchange.StartSSLShake();
    ASSERT_TRUE(QTest::qWaitFor([this] { return view.exchangeOk.has_value(); }, support::kPatienceMs));
    EXPECT_FALSE(*view.exchangeOk);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("连接交易服务器失败,请检查网络环境!")});
    ASSERT_EQ(answersTo(98).size(), 0) << "the key exchange's answers go to its own driver";
    EXPECT_FALSE(trade.brecvingflag());
    EXPECT_EQ(trade.queuedRequests(), 0);
    EXPECT_FALSE(trade.breloginflag);

    // The site is back: the next try logs in over a fresh link.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    alerts.clear();
    view.exchangeOk.reset();
    logIn();
    EXPECT_EQ(peer.logins(), 1);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(TradeSessionRoad, WithTheOnlySiteDeadTheUserIsToldOncePerOutage)
{
    logIn();
    const quint16 port = server.serverPort();
    server.stopListening();
    server.closeConnections();
    ASSERT_TRUE(waitFor([this] { return trade.bneedreloginflag && reconnects == 1 && !reconn.IsReconning(); }));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("连接交易服务器失败,请检查网络环境!")});

    // Every heartbeat tries the site again; the user is not told again.
    for (int tick = 2; tick <= 4; ++tick) {
        hub.startSendCHB();
        ASSERT_TRUE(attemptsEnded(tick)) << tick;
    }
    EXPECT_EQ(alerts.size(), 1);
    // A request of the user's says it in its refusal's status text.
    query(12, 1016);
    ASSERT_TRUE(waitFor([this] { return answersTo(1016).size() == 1; }));
    EXPECT_TRUE(answersTo(1016)[0].psErrorData.startsWith(QStringLiteral("正在断线重连,请稍候重试!状态码: ")));
    ASSERT_TRUE(attemptsEnded(5));
    EXPECT_EQ(alerts.size(), 1);

    // The site comes back and the session is rebuilt; the next outage is a new one, and is told.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    query(12, 1018);
    ASSERT_TRUE(waitFor([this] { return peer.relogins() == 1 && !reconn.IsReconning(); }));
    EXPECT_FALSE(trade.bneedreloginflag);
    // Told once the next request is answered on it.
    query(12, 1020);
    ASSERT_TRUE(waitFor([this] { return answersTo(1020).size() == 1; }));
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts.last(), QStringLiteral("交易断线重连成功,请继续操作！")) << "told of the rebuilt session";
    alerts.clear();
    server.stopListening();
    server.closeConnections();
    ASSERT_TRUE(waitFor([this] { return trade.bneedreloginflag && !reconn.IsReconning() && !alerts.isEmpty(); }));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("连接交易服务器失败,请检查网络环境!")});
}

// The outcome of a key exchange, without the login that follows it.
class ExchangeOutcome : public SSLDelegate {
public:
    void StartLogin(bool ok) override { outcome = ok; }
    std::optional<bool> outcome;
};

TEST_F(TradeSessionRoad, AProxyThatFailsFailsTheLoginAtOnceAndTheNextTryWorks)
{
    // A port nothing listens on.
    quint16 closedPort = 0;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
        closedPort = gone.serverPort();
    }
    const QString failed = QStringLiteral("连接代理服务器失败,请检查代理服务器设置!");
    const struct {
        const char* name;
        std::function<void(peers::HttpConnectProxy&)> make;
        bool refuses; // the proxy's port refuses the connection
        QString shown;
    } cases[] = {
        {"refuses the connection", {}, true, failed},
        {"closes without an answer", [](peers::HttpConnectProxy& p) { p.setCloseUnanswered(true); }, false, failed},
        {"denies the tunnel",
         [](peers::HttpConnectProxy& p) { p.setAnswer("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false); },
         false, failed + QStringLiteral("\r代理服务器应答: HTTP/1.1 403 Forbidden")},
    };
    // A job limit far beyond the waits below: no answer can be the watchdog's.
    trade.njobtimeout = 600;
    ExchangeOutcome outcome;
    KivT2EEEx exchange(&hub);
    exchange.mydelegate = &outcome;
    qsizetype sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers::HttpConnectProxy failing;
        ASSERT_TRUE(failing.listen(QHostAddress::LocalHost, 0));
        if (c.make)
            c.make(failing);
        HttpProxyInfo proxy;
        proxy.beUsedFlag = true;
        proxy.httpProxyAddress = QStringLiteral("127.0.0.1");
        proxy.httpProxyPort = QString::number(c.refuses ? closedPort : failing.serverPort());
        hub.clientinfos->httpProxyInfo = proxy;
        alerts.clear();
        outcome.outcome.reset();
        ASSERT_EQ(trade.connect(false, false, 0), 1);
        exchange.StartSSLShake();
        ASSERT_TRUE(waitFor([&] { return outcome.outcome.has_value(); }));
        EXPECT_FALSE(*outcome.outcome);
        EXPECT_EQ(alerts, QStringList{c.shown}) << "told once, saying the proxy failed";
        EXPECT_EQ(trade.queuedRequests(), 0) << "nothing stale stays queued";
        EXPECT_FALSE(trade.brecvingflag());
        EXPECT_EQ(server.requests().size(), sent) << "nothing reached the site";

        // The next try, through a proxy that opens the tunnel, exchanges the keys.
        peers::HttpConnectProxy working;
        ASSERT_TRUE(working.listen(QHostAddress::LocalHost, 0));
        hub.clientinfos->httpProxyInfo->httpProxyPort = QString::number(working.serverPort());
        alerts.clear();
        outcome.outcome.reset();
        const int exchanges = peer.keyExchanges();
        ASSERT_EQ(trade.connect(false, false, 0), 1);
        exchange.StartSSLShake();
        ASSERT_TRUE(waitFor([&] { return outcome.outcome.has_value(); }));
        EXPECT_TRUE(*outcome.outcome);
        EXPECT_EQ(peer.keyExchanges(), exchanges + 1);
        EXPECT_TRUE(alerts.isEmpty());
        sent = server.requests().size();
    }
}

TEST_F(TradeSessionRoad, ALongerSessionLossTextRelogsAndResends)
{
    logIn();
    // A 423 is a lost session for every text that does not sort before "SESSION无效"; others are ordinary
    // refusals the view shows.
    const struct {
        const char* text;
        bool lost;
    } cases[] = {
        {"SESSION无效,请重新登录", true},
        {"SESSION无效", true},
        {"会话已失效", true},
        {"SESSION", false},
        {"Invalid session", false},
    };
    qint16 request = 1100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const int relogins = peer.relogins();
        peers::TradeReplyPlan lost;
        lost.text = QStringLiteral("F|423|") + QString::fromUtf8(c.text);
        server.planReplies({lost});
        query(6, ++request);
        ASSERT_TRUE(waitFor([&] { return !answersTo(request).isEmpty() && !reconn.IsReconning() &&
                                         trade.queuedRequests() == 0 && !trade.brecvingflag(); }));
        if (c.lost) {
            ASSERT_TRUE(waitFor([&] { return answersTo(request).size() == 2; }));
            EXPECT_TRUE(answersTo(request)[0].IsHeldForRelogin());
            EXPECT_TRUE(answersTo(request)[1].bsucflag) << "sent again after the relogin";
            EXPECT_EQ(peer.relogins(), relogins + 1);
        } else {
            ASSERT_EQ(answersTo(request).size(), 1);
            EXPECT_EQ(answersTo(request)[0].psErrorData, QString::fromUtf8(c.text));
            EXPECT_TRUE(answersTo(request)[0].btipflag);
            EXPECT_EQ(peer.relogins(), relogins);
        }
    }
}

TEST_F(TradeSessionRoad, AServerThatKeepsNoSessionGetsBoundedReloginsThenTheRequestFails)
{
    ASSERT_NO_FATAL_FAILURE(loseSessionForGood(1010));
    const QList<ParseRecv> answers = answersTo(1010);
    ASSERT_EQ(answers.size(), ETradeComm::kMaxRelogins + 1);
    for (qsizetype i = 0; i + 1 < answers.size(); ++i)
        EXPECT_TRUE(answers[i].IsHeldForRelogin()) << i;
    const ParseRecv& failed = answers.last();
    EXPECT_EQ(failed.psErrorNum, QStringLiteral("423"));
    EXPECT_EQ(failed.psErrorData, QStringLiteral("SESSION无效"));
    EXPECT_TRUE(failed.btipflag) << "the user reads it, once";
    EXPECT_EQ(peer.relogins(), ETradeComm::kMaxRelogins);
    EXPECT_EQ(trade.queuedRequests(), 0);
    EXPECT_FALSE(trade.breloginflag);

    // The link was not rebuilt again for it: the session counts as lost. Once the server keeps sessions, the
    // user's next request is refused as reconnecting and starts one relogin; the one after it goes out.
    EXPECT_TRUE(trade.bneedreloginflag);
    peer.keepNoSession(false);
    query(6, 1012);
    ASSERT_TRUE(waitFor([this] { return answersTo(1012).size() == 1; }));
    EXPECT_TRUE(answersTo(1012)[0].psErrorData.startsWith(QStringLiteral("正在断线重连,请稍候重试!")));
    ASSERT_TRUE(waitFor([this] { return peer.relogins() == ETradeComm::kMaxRelogins + 1 && !reconn.IsReconning(); }));
    query(6, 1014);
    ASSERT_TRUE(waitFor([this] { return answersTo(1014).size() == 1; }));
    EXPECT_TRUE(answersTo(1014)[0].bsucflag);
    EXPECT_EQ(peer.relogins(), ETradeComm::kMaxRelogins + 1);
    EXPECT_EQ(answersTo(1010).size(), answers.size());
}

TEST_F(TradeSessionRoad, AgainstAServerThatKeepsNoSessionTheReloginsStayWithinTheCapAndTheBackOff)
{
    // Minutes of heartbeats on a clock the test runs.
    qint64 now = 1'000'000'000;
    trade.setClock([&now] { return now; });
    ETradeComm::Timing timing;
    timing.reloginPause = std::chrono::milliseconds(10);
    trade.setTiming(timing);
    logIn();
    peer.keepNoSession(true);
    const QList<qint16> requests{1010, 1012, 1014, 1016, 1018};
    for (const qint16 request : requests)
        query(6, request);
    const auto finalAnswers = [this](qint16 request) {
        qsizetype n = 0;
        for (const ParseRecv& answer : answersTo(request))
            n += answer.IsHeldForRelogin() ? 0 : 1;
        return n;
    };
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(requests.begin(), requests.end(), [&](qint16 r) { return finalAnswers(r) > 0; }) &&
               !reconn.IsReconning() && !trade.breloginflag;
    }));
    // One outage: its relogins, not those of each request.
    EXPECT_EQ(peer.relogins(), ETradeComm::kMaxRelogins);
    EXPECT_EQ(peer.logins(), 1);
    EXPECT_TRUE(trade.bneedreloginflag) << "the session counts as lost";
    EXPECT_EQ(trade.queuedRequests(), 0);
    for (const qint16 request : requests) {
        SCOPED_TRACE(request);
        ASSERT_EQ(finalAnswers(request), 1) << "told once";
    }
    const ParseRecv failed = answersTo(requests.first()).last();
    EXPECT_EQ(failed.psErrorNum, QStringLiteral("423"));
    EXPECT_TRUE(failed.btipflag) << "the server's answer, shown";
    for (const qint16 request : requests.mid(1)) {
        const ParseRecv told = answersTo(request).last();
        EXPECT_EQ(told.psErrorData, QStringLiteral("交易连接未能恢复,请稍候重试!")) << request;
        EXPECT_FALSE(told.btipflag) << request;
    }

    // Five minutes of heartbeats: no more than one relogin a minute.
    for (int tick = 1; tick <= 10; ++tick) {
        SCOPED_TRACE(tick);
        now += 30'000;
        hub.startSendCHB();
        QTest::qWait(20);
        ASSERT_TRUE(waitFor([this] { return !reconn.IsReconning() && !trade.breloginflag && !trade.brecvingflag(); }));
    }
    EXPECT_GE(peer.relogins(), ETradeComm::kMaxRelogins + 2) << "the heartbeat does try again";
    EXPECT_LE(peer.relogins(), ETradeComm::kMaxRelogins + 5);
    EXPECT_EQ(peer.logins(), 1);
    for (const qint16 request : requests)
        EXPECT_EQ(finalAnswers(request), 1) << request;
}

TEST_F(TradeSessionRoad, AReconnectionThatSucceedsDuringAPauseLeavesTheWrittenRequestToItsAnswer)
{
    ASSERT_NO_FATAL_FAILURE(holdRequestOverAPause(std::chrono::milliseconds(400)));
    // Meanwhile the link drops and is rebuilt at once; the held request goes out and its answer comes after the
    // pause has ended.
    peer.dropSessionAtFirstRequest(false);
    peers::TradeReplyPlan slow;
    slow.delayMs = 1500;
    server.planReplies({peers::TradeReplyPlan{}, peers::TradeReplyPlan{}, peers::TradeReplyPlan{}, slow});
    server.closeConnections();
    ASSERT_TRUE(waitFor([this] { return answersTo(1010).size() == 3 && !reconn.IsReconning(); }));
    const ParseRecv answer = answersTo(1010).last();
    EXPECT_TRUE(answer.bsucflag) << answer.psErrorNum.toStdString() << answer.psErrorData.toStdString();
    for (const ParseRecv& told : answersTo(1010))
        EXPECT_FALSE(told.IsTimeOut2()) << "not dropped as of unknown outcome";
    EXPECT_EQ(peer.relogins(), 2) << "no relogin for the pause that outlived its cause";
    EXPECT_FALSE(trade.breloginflag);
}

TEST_F(TradeSessionRoad, APauseDoesNotOutliveAReconnectionThatGaveUp)
{
    ASSERT_NO_FATAL_FAILURE(holdRequestOverAPause(std::chrono::milliseconds(1000)));
    // Meanwhile the site goes: the dropped link's reconnection gives up and the held request is told.
    const quint16 port = server.serverPort();
    const int before = reconnects;
    server.stopListening();
    server.closeConnections();
    ASSERT_TRUE(waitFor([&] { return trade.bneedreloginflag && reconnects > before && !reconn.IsReconning(); }));
    ASSERT_TRUE(waitFor([this] { return answersTo(1010).size() == 3; }));
    const int gaveUp = reconnects;
    // The site is back; the session counts as lost, and only the user or the heartbeat's back-off relogs it.
    peer.dropSessionAtFirstRequest(false);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    EXPECT_FALSE(QTest::qWaitFor([&] { return reconnects > gaveUp; }, 2500)) << "the pause relogged after all";
    EXPECT_EQ(peer.relogins(), 1);
    EXPECT_TRUE(trade.bneedreloginflag);
    EXPECT_EQ(answersTo(1010).size(), 3);
}

TEST_F(TradeSessionRoad, ANewLoginStartsCleanAfterTheReconnectionGaveUp)
{
    logIn();
    const quint16 port = server.serverPort();
    server.stopListening();
    server.closeConnections();
    ASSERT_TRUE(waitFor([this] { return trade.bneedreloginflag && reconnects == 1 && !reconn.IsReconning(); }));

    // The site is back and the user logs in again, without a logout in between.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    view.loggedIn = false;
    logIn();
    EXPECT_FALSE(trade.bneedreloginflag);
    EXPECT_EQ(peer.logins(), 2);
    order();
    ASSERT_TRUE(waitFor([this] { return answersTo(kOrder).size() == 1; }));
    EXPECT_TRUE(answersTo(kOrder)[0].bsucflag) << answersTo(kOrder)[0].psErrorData.toStdString();
    EXPECT_EQ(peer.relogins(), 0);
}

// The user is told the reconnection succeeded once a request is answered on the new session, not when the relogin
// is accepted: against a server that keeps no session the relogin is accepted and the next request loses the session
// again, and nothing says it succeeded; once the server keeps sessions, it is said once, when the request after the
// relogin is answered.
TEST_F(TradeSessionRoad, TheReconnectionsSuccessIsToldWhenARequestIsAnsweredOnTheNewSession)
{
    ASSERT_NO_FATAL_FAILURE(loseSessionForGood(1010));
    ASSERT_TRUE(trade.bneedreloginflag);
    const QString success = QStringLiteral("交易断线重连成功,请继续操作！");
    const struct {
        const char* name;
        bool kept;
        qint16 ask;    // refused as reconnecting: the user's request that starts the relogin
        qint16 follow; // the user's next request, on the new session
    } cases[] = {{"the server still keeps no session", false, 1012, 1014},
                 {"the server keeps sessions again", true, 1016, 1018}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        peer.keepNoSession(!c.kept);
        const int relogins = peer.relogins();
        query(6, c.ask);
        ASSERT_TRUE(waitFor([&] { return peer.relogins() == relogins + 1 && !reconn.IsReconning(); }));
        EXPECT_FALSE(alerts.contains(success)) << "said before any request was answered on the new session";
        query(6, c.follow);
        ASSERT_TRUE(waitFor([&] {
            return !answersTo(c.follow).isEmpty() && !answersTo(c.follow).last().IsHeldForRelogin() &&
                   !reconn.IsReconning();
        }));
        EXPECT_EQ(answersTo(c.follow).last().bsucflag, c.kept) << answersTo(c.follow).last().psErrorData.toStdString();
        EXPECT_EQ(alerts.count(success), c.kept ? 1 : 0) << alerts.join(QLatin1Char('|')).toStdString();
    }
}

// The server closes the link at the key exchange: at the first login and at a relogin the user reads the same, that
// the link to the trade server was closed, once; the site was reached, so it is not told as unreachable.
TEST_F(TradeSessionRoad, ALinkClosedAtTheKeyExchangeIsToldAsClosedAtTheLoginAndAtARelogin)
{
    for (const bool relogin : {false, true}) {
        SCOPED_TRACE(relogin ? "a relogin" : "the first login");
        alerts.clear();
        if (relogin) {
            view.loggedIn = false;
            logIn();
            alerts.clear();
            peer.closeLinkAtKeyExchanges(1);
            peer.expireSession();
            query(6, 1010);
            ASSERT_TRUE(waitFor([this] { return trade.bneedreloginflag && !reconn.IsReconning(); }));
        } else {
            peer.closeLinkAtKeyExchanges(1);
            ASSERT_EQ(trade.connect(false, false, 0), 1);
            ASSERT_TRUE(QTest::qWaitFor([this] { return trade.m_bconokflag; }, support::kPatienceMs));
            view.exchangeOk.reset();
            view.exchange.StartSSLShake();
            ASSERT_TRUE(waitFor([this] { return view.exchangeOk.has_value(); }));
            EXPECT_FALSE(*view.exchangeOk);
        }
        QTest::qWait(800);
        EXPECT_EQ(alerts, QStringList{QStringLiteral("与交易服务器的连接已断开")});
        EXPECT_EQ(peer.relogins(), 0);
    }
}

TEST_F(TradeSessionRoad, WithTwoDeadSitesTheUserIsAskedOncePerOutage)
{
    peers::TradeServer other;
    peers::TradeSessionPeer otherPeer{other};
    ASSERT_TRUE(addSecondSite(other, otherPeer));
    other.stopListening();
    logIn();
    const quint16 port = server.serverPort();

    // The user's answer holds for the outage: 是 tries both sites, 否 gives up on the first.
    for (const qint64 answer : {qint64(1), qint64(0)}) {
        SCOPED_TRACE(answer);
        choice = answer;
        const int connectsPerTry = answer == 1 ? 2 : 1;
        offers.clear();
        const int before = reconnects;
        server.stopListening();
        server.closeConnections();
        ASSERT_TRUE(attemptsEnded(before + connectsPerTry));
        ASSERT_TRUE(waitFor([this] { return trade.bneedreloginflag; }));
        ASSERT_EQ(offers.size(), 1);
        EXPECT_TRUE(offers[0].contains(QStringLiteral("second")));

        // Every heartbeat tries again, silently.
        for (int tick = 1; tick <= 3; ++tick) {
            hub.startSendCHB();
            ASSERT_TRUE(attemptsEnded(before + connectsPerTry * (tick + 1))) << tick;
        }
        EXPECT_EQ(offers.size(), 1);

        // The site is back and the session rebuilt: the next outage is a new one, and asks again.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
        const int relogins = peer.relogins();
        hub.startSendCHB();
        ASSERT_TRUE(waitFor([&] { return peer.relogins() == relogins + 1 && !reconn.IsReconning(); }));
        EXPECT_FALSE(trade.bneedreloginflag);
    }
}

// The loopback trade site the tour and run.sh use, logged in to as the login window does.
class DemoSiteRoad : public HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        protoCipherSetKey(bodyCipherDefaultKeyText().toUtf8().constData());
        market.clock = [this] { return now; };
        site = std::make_unique<peers::DemoTradeSite>(server, market, quotes);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        writeConfiguration(quoteSites, {QStringLiteral("127.0.0.1:%1").arg(server.serverPort())}, false);
        hub.InitHqInfo();
        hub.InitClientInfo();
        ASSERT_TRUE(hub.clientinfos);
        hub.clientinfos->m_nQsbs = 22;
        hub.inputSave.accout = QStringLiteral("12345678");
        hub.inputSave.accoutType = 8;
        hub.EncryptJymm(QStringLiteral("135790"));
        hub.m_strmacinfo = QStringLiteral("5;machine");
        hub.applicationVersion = [] { return QStringLiteral("3.1.0"); };
        ASSERT_EQ(trade.connect(false, false, 0), 1);
        ASSERT_TRUE(QTest::qWaitFor([this] { return trade.m_bconokflag; }, support::kPatienceMs));
        view.exchange.StartSSLShake();
        ASSERT_TRUE(QTest::qWaitFor([this] { return view.loggedIn; }, support::kPatienceMs));
    }
    // The answer to the first page of a list, asked now.
    ParseRecv list(qint16 query)
    {
        const qint16 request = qint16(2000 + query);
        const qsizetype before = view.answers.size();
        EXPECT_EQ(hub.sendTradeQueryData(query, request, view.window, hub.inputSave.sessionID, 1, 600, 1800000,
                                         QString()),
                  TradeSend::Sent);
        return answerAfter(before, request);
    }
    // The first answer to the request that came after the first `before` answers.
    ParseRecv answerAfter(qsizetype before, qint32 request)
    {
        const auto answer = [&]() -> const ParseRecv* {
            for (qsizetype i = before; i < view.answers.size(); ++i)
                if (view.answers[i].first == request)
                    return &view.answers[i].second;
            return nullptr;
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer() != nullptr; }, support::kPatienceMs));
        return answer() ? *answer() : ParseRecv();
    }
    static QStringList column(const ParseRecv& answer, qint32 fieldId)
    {
        QStringList cells;
        for (qint32 row = 0; row < answer.nrownum; ++row)
            cells << answer.getFieldData(row, fieldId);
        return cells;
    }

    // The market's clock: a Wednesday morning unless a test moves it on.
    QDateTime now{QDate(2026, 12, 9), QTime(10, 42, 7)};
    QStringList quoteSites; // none: the trade site alone
    peers::SyntheticMarket market;
    peers::MarketQuotes quotes{market};
    peers::TradeServer server;
    std::unique_ptr<peers::DemoTradeSite> site;
    LoginView view{hub};
};

TEST_F(DemoSiteRoad, TheDaysOrdersDealsAndCancelListReadOneBookWithDatesAndTimes)
{
    // An order of the user's joins the book.
    EXPECT_EQ(hub.sendTradeWTData(9, view.window, hub.inputSave.sessionID, QStringLiteral("600000"),
                                  QStringLiteral("8.00"), 100, 0, false, 0),
              TradeSend::Sent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.answers.isEmpty() && view.answers.last().first == 9; },
                                support::kPatienceMs));
    ASSERT_TRUE(view.answers.last().second.bsucflag) << view.answers.last().second.psErrorData.toStdString();

    const ParseRecv orders = list(12);
    const ParseRecv deals = list(211);
    const ParseRecv cancellable = list(7);
    ASSERT_TRUE(orders.bsucflag && deals.bsucflag && cancellable.bsucflag);
    ASSERT_GT(orders.nrownum, 0);
    ASSERT_GT(deals.nrownum, 0);

    // The cancel list holds exactly the day's orders that are still open.
    const QStringList numbers = column(orders, 146);
    const QStringList states = column(orders, 147);
    QStringList open;
    for (qsizetype i = 0; i < numbers.size(); ++i)
        if (states[i] == QStringLiteral("已报"))
            open << numbers[i];
    QStringList listed = column(cancellable, 146);
    open.sort();
    listed.sort();
    EXPECT_FALSE(open.isEmpty());
    EXPECT_EQ(listed, open);

    // Every deal is one of the day's orders; every row has its date and time.
    for (const QString& number : column(deals, 146))
        EXPECT_TRUE(numbers.contains(number)) << number.toStdString();
    for (const ParseRecv* answer : {&orders, &deals}) {
        for (const QString& date : column(*answer, 142))
            EXPECT_EQ(date, QStringLiteral("20261209"));
        for (const QString& time : column(*answer, 143))
            EXPECT_TRUE(QTime::fromString(time, QStringLiteral("HH:mm:ss")).isValid()) << time.toStdString();
    }
}

// The site's book as every query reads it: what the user sees of a security in one list agrees with every other.
struct BookView {
    struct Position {
        QString name;
        qint64 quantity = 0, available = 0;
    };
    struct Order {
        QString code, name, state, filled, filledAt;
    };
    struct Deal {
        QString code, name, side, price, quantity;
    };
    std::map<QString, Position> positions;
    QString balance, available; // renminbi
    std::map<QString, Order> orders;
    std::multimap<QString, Deal> deals;
    QStringList cancellable;
};

TEST_F(DemoSiteRoad, OrdersThatDealMovePositionsFundsAndStatesTogetherAndOnesThatWaitAreCancelled)
{
    const auto read = [this] {
        BookView book;
        const ParseRecv positions = list(6);
        const ParseRecv funds = list(10);
        const ParseRecv orders = list(12);
        const ParseRecv deals = list(211);
        const ParseRecv cancellable = list(7);
        for (qint32 r = 0; r < positions.nrownum; ++r)
            book.positions[positions.getFieldData(r, 140)] = {positions.getFieldData(r, 141),
                                                              positions.getFieldData(r, 200).toLongLong(),
                                                              positions.getFieldData(r, 201).toLongLong()};
        for (qint32 r = 0; r < funds.nrownum; ++r)
            if (funds.getFieldData(r, 132) == QStringLiteral("0"))
                book.balance = funds.getFieldData(r, 300), book.available = funds.getFieldData(r, 301);
        for (qint32 r = 0; r < orders.nrownum; ++r)
            book.orders[orders.getFieldData(r, 146)] = {orders.getFieldData(r, 140), orders.getFieldData(r, 141),
                                                        orders.getFieldData(r, 147), orders.getFieldData(r, 152),
                                                        orders.getFieldData(r, 153)};
        for (qint32 r = 0; r < deals.nrownum; ++r)
            book.deals.insert({deals.getFieldData(r, 146),
                               {deals.getFieldData(r, 140), deals.getFieldData(r, 141), deals.getFieldData(r, 131),
                                deals.getFieldData(r, 145), deals.getFieldData(r, 144)}});
        book.cancellable = column(cancellable, 146);
        return book;
    };
    const auto marketName = [this](const QString& code) {
        const peers::MarketQuote* q = quotes.find(code.startsWith(QLatin1Char('6')) ? 1 : 0, code.toLatin1());
        return q ? q->name : QString();
    };
    const auto quoteOf = [this](const QString& code) {
        const peers::MarketQuote* q = quotes.find(code.startsWith(QLatin1Char('6')) ? 1 : 0, code.toLatin1());
        return peers::MarketCharts::sessionQuote(*q->stock, market.clock());
    };
    const auto price = [](double value) { return QString::number(value, 'f', 2); };
    // The order's answer: its number, or empty when it was refused.
    const auto place = [this](const QString& code, bool buy, const QString& at, qint32 quantity) {
        hub.inputSave.gddm = code.startsWith(QLatin1Char('6')) ? QStringLiteral("A123456789")
                                                               : QStringLiteral("0012345678");
        const qsizetype before = view.answers.size();
        EXPECT_EQ(hub.sendTradeWTData(9, view.window, hub.inputSave.sessionID, code, at, quantity, buy ? 0 : 1,
                                      false, 0),
                  TradeSend::Sent);
        const ParseRecv answer = answerAfter(before, 9);
        return answer.bsucflag ? answer.getFieldData(0, 146) : QString();
    };
    const auto cancel = [this](const QString& code, const QString& number) {
        const qsizetype before = view.answers.size();
        EXPECT_EQ(hub.sendTradeWTData(8, view.window, hub.inputSave.sessionID, code, number,
                                      code.startsWith(QLatin1Char('6')) ? QStringLiteral("1") : QStringLiteral("0"),
                                      QString(), QString(), QString()),
                  TradeSend::Sent);
        return answerAfter(before, 8).bsucflag;
    };
    // Every list names each security as the market does, every deal is an order's, and the cancel list is the open
    // orders.
    const auto agrees = [&](const BookView& book) {
        for (const auto& [code, p] : book.positions)
            EXPECT_EQ(p.name, marketName(code)) << code.toStdString();
        QStringList open;
        for (const auto& [number, o] : book.orders) {
            EXPECT_EQ(o.name, marketName(o.code)) << number.toStdString();
            if (o.state == QStringLiteral("已报"))
                open << number;
        }
        for (const auto& [number, d] : book.deals) {
            ASSERT_TRUE(book.orders.count(number)) << number.toStdString();
            EXPECT_EQ(d.name, marketName(d.code)) << number.toStdString();
        }
        QStringList listed = book.cancellable;
        open.sort();
        listed.sort();
        EXPECT_EQ(listed, open);
    };

    const BookView start = read();
    agrees(start);
    const auto money = [](const QString& text) { return text.toDouble(); };

    // A buy at the ask deals at once: the shares join the position (sellable from tomorrow), the balance and the
    // available funds pay for them, and the order reads filled at the deal's price.
    const peers::MarketCharts::SessionQuote pf = quoteOf(QStringLiteral("600000"));
    const QString bought = place(QStringLiteral("600000"), true, price(pf.askP[0]), 100);
    ASSERT_FALSE(bought.isEmpty());
    BookView book = read();
    agrees(book);
    EXPECT_EQ(book.orders[bought].state, QStringLiteral("已成"));
    EXPECT_EQ(book.orders[bought].filled, QStringLiteral("100"));
    EXPECT_EQ(book.orders[bought].filledAt, price(pf.askP[0]));
    ASSERT_EQ(book.deals.count(bought), 1u);
    EXPECT_EQ(book.deals.find(bought)->second.price, price(pf.askP[0]));
    EXPECT_EQ(book.positions[QStringLiteral("600000")].quantity,
              start.positions.at(QStringLiteral("600000")).quantity + 100);
    EXPECT_EQ(book.positions[QStringLiteral("600000")].available,
              start.positions.at(QStringLiteral("600000")).available);
    const double cost = double(pf.askP[0]) * 100;
    EXPECT_NEAR(money(book.balance), money(start.balance) - cost, 0.005);
    EXPECT_NEAR(money(book.available), money(start.available) - cost, 0.005);
    EXPECT_FALSE(book.cancellable.contains(bought));

    // A buy of a security the account does not hold opens a position under the market's name.
    const peers::MarketCharts::SessionQuote other = quoteOf(QStringLiteral("000002"));
    const QString opened = place(QStringLiteral("000002"), true, price(other.askP[0]), 200);
    ASSERT_FALSE(opened.isEmpty());
    book = read();
    agrees(book);
    ASSERT_TRUE(book.positions.count(QStringLiteral("000002")));
    EXPECT_EQ(book.positions[QStringLiteral("000002")].quantity, 200);
    EXPECT_EQ(book.orders[opened].state, QStringLiteral("已成"));

    // A sale at the bid deals: the shares leave the position, the takings join the funds.
    const peers::MarketCharts::SessionQuote pa = quoteOf(QStringLiteral("000001"));
    const BookView beforeSale = book;
    const QString sold = place(QStringLiteral("000001"), false, price(pa.bidP[0]), 300);
    ASSERT_FALSE(sold.isEmpty());
    book = read();
    agrees(book);
    EXPECT_EQ(book.orders[sold].state, QStringLiteral("已成"));
    EXPECT_EQ(book.positions[QStringLiteral("000001")].quantity,
              beforeSale.positions.at(QStringLiteral("000001")).quantity - 300);
    EXPECT_EQ(book.positions[QStringLiteral("000001")].available,
              beforeSale.positions.at(QStringLiteral("000001")).available - 300);
    EXPECT_NEAR(money(book.balance), money(beforeSale.balance) + double(pa.bidP[0]) * 300, 0.005);

    // A buy below the market and a sale above it wait: the buy holds its funds, the sale its shares, both are open
    // to a cancel, and neither made a deal.
    const BookView beforeWaiting = book;
    const QString waitingBuy = place(QStringLiteral("600000"), true, price(pf.bidP[4]), 100);
    const QString waitingSale = place(QStringLiteral("600000"), false, price(pf.askP[0] + 1), 500);
    ASSERT_FALSE(waitingBuy.isEmpty());
    ASSERT_FALSE(waitingSale.isEmpty());
    book = read();
    agrees(book);
    for (const QString& number : {waitingBuy, waitingSale}) {
        EXPECT_EQ(book.orders[number].state, QStringLiteral("已报")) << number.toStdString();
        EXPECT_EQ(book.orders[number].filled, QStringLiteral("0")) << number.toStdString();
        EXPECT_EQ(book.deals.count(number), 0u) << number.toStdString();
        EXPECT_TRUE(book.cancellable.contains(number)) << number.toStdString();
    }
    EXPECT_EQ(book.balance, beforeWaiting.balance);
    EXPECT_NEAR(money(book.available), money(beforeWaiting.available) - double(pf.bidP[4]) * 100, 0.005);
    EXPECT_EQ(book.positions[QStringLiteral("600000")].quantity,
              beforeWaiting.positions.at(QStringLiteral("600000")).quantity);
    EXPECT_EQ(book.positions[QStringLiteral("600000")].available,
              beforeWaiting.positions.at(QStringLiteral("600000")).available - 500);

    // Cancelled, they free what they held; a filled order cannot be cancelled.
    EXPECT_TRUE(cancel(QStringLiteral("600000"), waitingBuy));
    EXPECT_TRUE(cancel(QStringLiteral("600000"), waitingSale));
    EXPECT_FALSE(cancel(QStringLiteral("600000"), bought));
    book = read();
    agrees(book);
    for (const QString& number : {waitingBuy, waitingSale}) {
        EXPECT_EQ(book.orders[number].state, QStringLiteral("已撤单")) << number.toStdString();
        EXPECT_FALSE(book.cancellable.contains(number)) << number.toStdString();
    }
    EXPECT_EQ(book.orders[bought].state, QStringLiteral("已成"));
    EXPECT_EQ(book.balance, beforeWaiting.balance);
    EXPECT_EQ(book.available, beforeWaiting.available);
    EXPECT_EQ(book.positions[QStringLiteral("600000")].available,
              beforeWaiting.positions.at(QStringLiteral("600000")).available);

    // The history answers for the days it names: last week holds none of today's, a week up to today all of them,
    // its deals what traded (the day's deals also carry the cancel records).
    hub.saveDate.nStartDate = 20261201;
    hub.saveDate.nEndDate = 20261208;
    EXPECT_EQ(list(33).nrownum, 0);
    EXPECT_EQ(list(34).nrownum, 0);
    hub.saveDate.nEndDate = 20261209;
    EXPECT_EQ(list(33).nrownum, qint32(book.orders.size()));
    const auto traded = std::count_if(book.deals.cbegin(), book.deals.cend(), [](const auto& d) {
        return d.second.side == QStringLiteral("买入") || d.second.side == QStringLiteral("卖出");
    });
    EXPECT_LT(traded, qint64(book.deals.size()));
    EXPECT_EQ(list(34).nrownum, qint32(traded));
}

// A B share trades in its holder's currency, as the order form counts its funds and maximum: the Shenzhen B
// position's buy pays from the Hong Kong dollars, one that waits holds them (冻结 in their row) until its cancel, a
// sale's takings join them; the renminbi stay as they were.
TEST_F(DemoSiteRoad, BShareOrdersMoveTheFundsOfTheirCurrency)
{
    const QString code = QStringLiteral("200011");
    struct Funds {
        double balance = 0, available = 0, frozen = 0;
    };
    const auto funds = [this] {
        std::map<QString, Funds> byCurrency;
        const ParseRecv answer = list(10);
        for (qint32 r = 0; r < answer.nrownum; ++r)
            byCurrency[answer.getFieldData(r, 132)] = {answer.getFieldData(r, 300).toDouble(),
                                                       answer.getFieldData(r, 301).toDouble(),
                                                       answer.getFieldData(r, 161).toDouble()};
        return byCurrency;
    };
    const auto place = [&](bool buy, float at) {
        hub.inputSave.gddm = QStringLiteral("2012345678");
        const qsizetype before = view.answers.size();
        EXPECT_EQ(hub.sendTradeWTData(9, view.window, hub.inputSave.sessionID, code, QString::number(at, 'f', 2), 100,
                                      buy ? 0 : 1, false, 0),
                  TradeSend::Sent);
        const ParseRecv answer = answerAfter(before, 9);
        EXPECT_TRUE(answer.bsucflag) << (buy ? "buy at " : "sale at ") << at << ": "
                                     << answer.psErrorData.toStdString();
        return answer.bsucflag ? answer.getFieldData(0, 146) : QString();
    };
    const peers::MarketQuote* q = quotes.find(0, code.toLatin1());
    ASSERT_TRUE(q && q->stock);
    const peers::MarketCharts::SessionQuote book = peers::MarketCharts::sessionQuote(*q->stock, market.clock());
    const auto cost = [](float at) { return QString::number(at, 'f', 2).toDouble() * 100; };
    const std::map<QString, Funds> start = funds();
    ASSERT_TRUE(start.count(QStringLiteral("0")) && start.count(QStringLiteral("2")));
    const QString rmb = QStringLiteral("0"), hkd = QStringLiteral("2");

    // A buy at the ask deals: the Hong Kong dollars pay.
    ASSERT_FALSE(place(true, book.askP[0]).isEmpty());
    std::map<QString, Funds> now = funds();
    EXPECT_NEAR(now[hkd].balance, start.at(hkd).balance - cost(book.askP[0]), 0.005);
    EXPECT_NEAR(now[hkd].available, start.at(hkd).available - cost(book.askP[0]), 0.005);
    EXPECT_EQ(now[rmb].balance, start.at(rmb).balance);
    EXPECT_EQ(now[rmb].available, start.at(rmb).available);

    // A buy below the market waits and holds Hong Kong dollars, shown frozen among them; cancelled, it frees them.
    const std::map<QString, Funds> beforeWaiting = now;
    const QString waiting = place(true, book.bidP[4]);
    ASSERT_FALSE(waiting.isEmpty());
    now = funds();
    EXPECT_NEAR(now[hkd].available, beforeWaiting.at(hkd).available - cost(book.bidP[4]), 0.005);
    EXPECT_EQ(now[rmb].available, start.at(rmb).available);
    EXPECT_NEAR(now[hkd].frozen, beforeWaiting.at(hkd).frozen + cost(book.bidP[4]), 0.005);
    EXPECT_EQ(now[rmb].frozen, start.at(rmb).frozen);
    const qsizetype beforeCancel = view.answers.size();
    EXPECT_EQ(hub.sendTradeWTData(8, view.window, hub.inputSave.sessionID, code, waiting, QStringLiteral("0"),
                                  QString(), QString(), QString()),
              TradeSend::Sent);
    EXPECT_TRUE(answerAfter(beforeCancel, 8).bsucflag);
    now = funds();
    EXPECT_NEAR(now[hkd].available, beforeWaiting.at(hkd).available, 0.005);
    EXPECT_EQ(now[rmb].available, start.at(rmb).available);
    EXPECT_NEAR(now[hkd].frozen, beforeWaiting.at(hkd).frozen, 0.005);

    // A sale at the bid deals: its takings join the Hong Kong dollars.
    ASSERT_FALSE(place(false, book.bidP[0]).isEmpty());
    now = funds();
    EXPECT_NEAR(now[hkd].balance, beforeWaiting.at(hkd).balance + cost(book.bidP[0]), 0.005);
    EXPECT_NEAR(now[hkd].available, beforeWaiting.at(hkd).available + cost(book.bidP[0]), 0.005);
    EXPECT_EQ(now[rmb].balance, start.at(rmb).balance);
    EXPECT_EQ(now[rmb].available, start.at(rmb).available);
}

// An order meets the book on its own terms: a limit that falls short of the best price by a fraction of a cent
// waits, only a plain buy or sale deals (a collateral transfer at no price sells nothing), and a limit order without
// a price it could deal at is refused.
TEST_F(DemoSiteRoad, AnOrderDealsOnlyWithinItsOwnPriceAndKind)
{
    const auto quoteOf = [this](const QString& code) {
        const peers::MarketQuote* q = quotes.find(code.startsWith(QLatin1Char('6')) ? 1 : 0, code.toLatin1());
        return peers::MarketCharts::sessionQuote(*q->stock, market.clock());
    };
    const peers::MarketCharts::SessionQuote pf = quoteOf(QStringLiteral("600000"));
    const auto at = [](double value, int places) { return QString::number(value, 'f', places); };
    struct Case {
        const char* what;
        qint32 flag;
        QString price;
        // The order's state in the day's orders, or the refusal's text.
        QString outcome;
    };
    const QString dealt = QStringLiteral("已成"), waits = QStringLiteral("已报"),
                  badPrice = QStringLiteral("委托价格错误");
    const Case cases[] = {
        {"a buy at the ask", 0, at(pf.askP[0], 2), dealt},
        {"a sale at the bid", 1, at(pf.bidP[0], 2), dealt},
        {"a buy short of the ask by 0.004", 0, at(pf.askP[0] - 0.004, 3), waits},
        {"a sale beyond the bid by 0.004", 1, at(pf.bidP[0] + 0.004, 3), waits},
        {"a collateral transfer", 74, QStringLiteral("0.00"), waits},
        {"a buy at no price", 0, QStringLiteral("0"), badPrice},
        {"a buy at a price below nothing", 0, QStringLiteral("-5"), badPrice},
        {"a sale at no price", 1, QStringLiteral("0.00"), badPrice},
        {"a buy at a price that is no number", 0, QStringLiteral("abc"), badPrice},
        {"a buy at nan", 0, QStringLiteral("nan"), badPrice},
        {"a sale at inf", 1, QStringLiteral("inf"), badPrice},
    };
    hub.inputSave.gddm = QStringLiteral("A123456789");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto funds = [this] {
            const ParseRecv f = list(10);
            for (qint32 r = 0; r < f.nrownum; ++r)
                if (f.getFieldData(r, 132) == QStringLiteral("0"))
                    return f.getFieldData(r, 300);
            return QString();
        };
        const QString balance = funds();
        const qsizetype before = view.answers.size();
        ASSERT_EQ(hub.sendTradeWTData(9, view.window, hub.inputSave.sessionID, QStringLiteral("600000"), c.price,
                                      100, c.flag, false, 0),
                  TradeSend::Sent);
        const ParseRecv answer = answerAfter(before, 9);
        if (!answer.bsucflag) {
            EXPECT_EQ(answer.psErrorData, c.outcome);
            continue;
        }
        const QString number = answer.getFieldData(0, 146);
        const ParseRecv orders = list(12);
        QString state;
        for (qint32 r = 0; r < orders.nrownum; ++r)
            if (orders.getFieldData(r, 146) == number)
                state = orders.getFieldData(r, 147);
        EXPECT_EQ(state, c.outcome);
        // What waits has not touched the balance.
        if (c.outcome == waits) {
            EXPECT_EQ(funds(), balance);
        }
    }
}

// The STAR market's orders share the after-hours cancel's function: a plain STAR buy is an order of the day, not an
// after-hours one; the after-hours cancel list holds only the after-hours orders, and the after-hours cancel takes
// only those (once), while the ordinary cancel takes any open order.
TEST_F(DemoSiteRoad, TheAfterHoursCancelTakesOnlyTheAfterHoursOrders)
{
    hub.inputSave.gddm = QStringLiteral("A123456789");
    const auto place = [this](qint32 flag, const QString& feature) {
        const qsizetype before = view.answers.size();
        EXPECT_EQ(hub.sendTradeWTData(132, view.window, hub.inputSave.sessionID, QStringLiteral("688009"),
                                      QStringLiteral("1.00"), 200, flag, false, 10, feature),
                  TradeSend::Sent);
        const ParseRecv answer = answerAfter(before, 132);
        EXPECT_TRUE(answer.bsucflag) << answer.psErrorData.toStdString();
        return answer.getFieldData(0, 146);
    };
    const auto cancel = [this](qint16 request, const QString& code, const QString& number) {
        const qsizetype before = view.answers.size();
        EXPECT_EQ(hub.sendTradeWTData(request, view.window, hub.inputSave.sessionID, code, number,
                                      QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("A123456789"),
                                      QStringLiteral("0")),
                  TradeSend::Sent);
        const ParseRecv answer = answerAfter(before, request);
        return answer.bsucflag ? QStringLiteral("cancelled") : answer.psErrorData;
    };
    const QString plain = place(0, QStringLiteral("Stock.Buy"));
    const QString afterHours = place(102, QStringLiteral("Stock.Kcb_phdjmr"));
    ASSERT_FALSE(plain.isEmpty() || afterHours.isEmpty());
    EXPECT_EQ(column(list(138), 146), QStringList{afterHours});
    EXPECT_TRUE(column(list(7), 146).contains(plain));

    EXPECT_EQ(cancel(140, QStringLiteral("688009"), plain), QStringLiteral("委托不存在"));
    EXPECT_EQ(cancel(140, QStringLiteral("600000"), QStringLiteral("102")), QStringLiteral("委托不存在"));
    EXPECT_EQ(cancel(140, QStringLiteral("688009"), afterHours), QStringLiteral("cancelled"));
    EXPECT_EQ(cancel(140, QStringLiteral("688009"), afterHours), QStringLiteral("委托已撤销"));
    EXPECT_TRUE(column(list(138), 146).isEmpty());
    EXPECT_EQ(column(list(7), 146), (QStringList{QStringLiteral("102"), plain}));
    EXPECT_EQ(cancel(8, QStringLiteral("688009"), plain), QStringLiteral("cancelled"));
}

// The loopback market and trade site as one simulated day: the quote server (quotes, minutes, bars) and the trade
// site run by one market clock, which the test moves on by steps; everything is read as the client decodes it.
class MarketDayRoad : public DemoSiteRoad {
protected:
    class QuoteReplies : public AsyncReceiver {
    public:
        void OnReceiveData(qint32, qint32 reqIndex, const HqResultData& result) override
        {
            replies.append({reqIndex, result});
        }
        QList<QPair<qint32, HqResultData>> replies;
    };

    void SetUp() override
    {
        market.serveOn(quoteServer);
        quotes.serveOn(quoteServer);
        charts.serveOn(quoteServer);
        ASSERT_TRUE(quoteServer.listen(QHostAddress::LocalHost, 0));
        quoteSites = {QStringLiteral("127.0.0.1:%1").arg(quoteServer.serverPort())};
        DemoSiteRoad::SetUp();
        quoteWindow = quote.areceiver()->SetWinobjs(&quoteReplies);
    }

    HqResultData ask(const QByteArray& body)
    {
        const qint32 reqIndex = ++lastIndex;
        EXPECT_TRUE(quote.AsyncSendData(body, qint32(body.size()), quoteWindow, reqIndex));
        const auto reply = [&]() -> const HqResultData* {
            for (const auto& [index, result] : quoteReplies.replies)
                if (index == reqIndex)
                    return &result;
            return nullptr;
        };
        // Waits on the event loop itself rather than in steps of a fixed sleep: the day's walk asks for hundreds of
        // answers. The timer wakes the wait now and then, so that an answer that never comes ends it.
        QTimer wake;
        wake.start(20);
        QElapsedTimer waited;
        waited.start();
        while (!reply() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        EXPECT_TRUE(reply());
        return reply() ? *reply() : HqResultData{};
    }
    // The combined answer (4617) for the security, decoded as the single-stock screen decodes it.
    QVariantMap combined(const QString& code, qint16 setcode, qint32 flags, qint32 period, qint32 bars)
    {
        QVariantMap values;
        hub.getCombDataAns(ask(EGetData::getCombDataReq(code, setcode, flags, period, 1, 0, bars, -1, 0)), values,
                           period, QString());
        return values;
    }

    peers::MarketCharts charts{market};
    peers::QuoteServer quoteServer;
    QuoteReplies quoteReplies;
    qint32 quoteWindow = 0;
    qint32 lastIndex = 0;
};

// At every step of the day, for a stock of every board, a B share and the indices: the quote panel, the quote
// list's snapshot, the intraday chart's last minute and the last K-line bar of every period agree (the day's bar is
// the panel's day, the longer periods sum the days, the bar before the day's closed at the panel's previous close);
// an index has no shares; the positions are worth their quantity at the panel's price, with a profit against an
// unmoving cost; the funds hold what the waiting buys hold, and the funds summary adds the positions' values; and
// the orders placed along the way are stamped with the market's time.
TEST_F(MarketDayRoad, TheQuoteChartsPositionsAndFundsAgreeOverTheDay)
{
    struct Security {
        const char* code;
        qint16 setcode;
        bool index;
    };
    const Security securities[] = {{"600000", 1, false}, {"688001", 1, false}, {"000001", 0, false},
                                   {"300002", 0, false}, {"200011", 0, false}, {"000001", 1, true},
                                   {"999999", 1, true},  {"399001", 0, true}};
    const QDateTime steps[] = {
        QDateTime(QDate(2026, 12, 9), QTime(10, 42, 7)), QDateTime(QDate(2026, 12, 9), QTime(12, 10)),
        QDateTime(QDate(2026, 12, 9), QTime(14, 59)),    QDateTime(QDate(2026, 12, 9), QTime(17, 30)),
        QDateTime(QDate(2026, 12, 10), QTime(1, 40)),    QDateTime(QDate(2026, 12, 10), QTime(9, 30)),
        QDateTime(QDate(2026, 12, 10), QTime(13, 30)),   QDateTime(QDate(2026, 12, 12), QTime(12, 0)),
    };
    const auto ymd = [](const QDate& d) { return d.year() * 10000 + d.month() * 100 + d.day(); };
    // The first day of the calendar period a day belongs to.
    const auto periodStart = [](qint32 period, const QDate& d) {
        switch (period) {
        case 5: return d.addDays(1 - d.dayOfWeek());
        case 6: return QDate(d.year(), d.month(), 1);
        case 10: return QDate(d.year(), (d.month() - 1) / 3 * 3 + 1, 1);
        default: return QDate(d.year(), 1, 1);
        }
    };
    const auto money = [](const QString& text) { return text.toDouble(); };
    std::map<QString, double> costs; // of each position, by code, from the first step
    double held = 0;                 // what the waiting buys placed below hold
    for (const QDateTime& step : steps) {
        now = step;
        const QDateTime marketNow = peers::MarketCharts::marketTime(now);
        const qint32 day = ymd(marketNow.date());
        SCOPED_TRACE(now.toString(Qt::ISODate).toStdString());
        std::map<QString, float> prices; // the panel's last price, by the market digit and the code
        for (const Security& sec : securities) {
            const QString code = QString::fromLatin1(sec.code);
            SCOPED_TRACE(code.toStdString() + (sec.index ? " index" : ""));
            // The panel with the intraday chart's minutes and the daily bars back past the year's start.
            const QVariantMap panel = combined(code, sec.setcode, 0x01 | 0x02 | 0x04, 4, 260);
            const SinHqInfo q = panel.value("GGHQ").value<SinHqInfo>();
            const auto minutes = panel.value("ZST").value<QList<Minute_Unit>>();
            ASSERT_EQ(q.gpcode, code);
            ASSERT_GT(q.nowP, 0.f);
            ASSERT_FALSE(minutes.isEmpty());
            prices[QString::number(sec.setcode) + code] = q.nowP;
            EXPECT_EQ(minutes.last().now, q.nowP) << "the intraday chart's last minute is the last trade";
            // The tick list's last trades: the last at the last price and of the panel's last trade's size, the
            // trades of a minute adding up to the minute's lots.
            QVariantMap tickAnswer;
            hub.getCombDataAns(ask(EGetData::getCombDataReq(code, sec.setcode, 0x08, 4, 1, 0, 0, -1, 4)), tickAnswer, 4,
                               QString());
            const auto ticks = tickAnswer.value("TICK").value<QList<TickInfo>>();
            ASSERT_EQ(ticks.size(), std::min<qsizetype>(4, 2 * minutes.size()));
            EXPECT_EQ(ticks.last().nowPrice, q.nowP);
            EXPECT_EQ(ticks.last().nowVol, q.nowVol) << "现手 is the last trade's";
            if (!sec.index) {
                EXPECT_EQ(ticks.at(ticks.size() - 2).nowVol + ticks.last().nowVol, minutes.last().nowvol)
                    << "the last minute's trades add up to its lots";
            }
            EXPECT_EQ(sec.index, q.J_zgb == 0.f && q.ActiveCapital == 0.f) << "an index has no shares";

            // The quote list's snapshot of the same moment.
            QList<SinHqInfo> listed;
            qint32 total = 0;
            hub.getCombHQAnsNew(listed, total, ask(EGetData::getCombHQReq3(code, sec.setcode, 1)));
            ASSERT_EQ(listed.size(), 1);
            for (const auto& [name, listedValue, panelValue] :
                 {std::tuple{"close", listed[0].closeP, q.closeP}, std::tuple{"open", listed[0].openP, q.openP},
                  std::tuple{"high", listed[0].maxP, q.maxP}, std::tuple{"low", listed[0].minP, q.minP},
                  std::tuple{"now", listed[0].nowP, q.nowP}, std::tuple{"volume", listed[0].volume, q.volume}})
                EXPECT_EQ(listedValue, panelValue) << name;
            EXPECT_EQ(sec.index, listed[0].J_zgb == 0.f) << "the list shows no shares for an index";

            // The day's bar is the panel's day; the one before closed at the panel's previous close.
            const auto days = panel.value("FXT").value<QList<Analyse_Unit>>();
            ASSERT_EQ(days.size(), 260);
            const Analyse_Unit& today = days.last();
            EXPECT_EQ(today.date, day);
            EXPECT_EQ(today.openp, q.openP);
            EXPECT_EQ(today.highp, q.maxP);
            EXPECT_EQ(today.lowp, q.minP);
            EXPECT_EQ(today.closep, q.nowP);
            // A stock's bars count shares (the panel's lots of 100), an index's the lots of its quote.
            EXPECT_EQ(double(today.volumn), double(q.volume) * (sec.index ? 1 : 100));
            EXPECT_EQ(days.at(days.size() - 2).closep, q.closeP);

            // The longer periods sum the days of their span.
            const qint32 scale =
                barVolumeScale(5, EGetData::GetBreedTypeStr2(sec.setcode, code)); // the unit their volumes go in
            for (const qint32 period : {5, 6, 10, 11}) {
                SCOPED_TRACE(period);
                const auto bars = combined(code, sec.setcode, 0x01 | 0x04, period, 1).value("FXT").value<QList<Analyse_Unit>>();
                ASSERT_EQ(bars.size(), 1);
                const qint32 from = ymd(periodStart(period, marketNow.date()));
                ASSERT_LT(days.first().date, from) << "the days hold the whole period";
                float high = 0, low = 1e9f, open = 0;
                double volume = 0;
                for (const Analyse_Unit& d : days) {
                    if (d.date < from)
                        continue;
                    open = open == 0 ? d.openp : open;
                    high = std::max(high, d.highp);
                    low = std::min(low, d.lowp);
                    volume += d.volumn;
                }
                EXPECT_EQ(bars.last().date, day);
                EXPECT_EQ(bars.last().openp, open);
                EXPECT_EQ(bars.last().highp, high);
                EXPECT_EQ(bars.last().lowp, low);
                EXPECT_EQ(bars.last().closep, q.nowP);
                // A year of a stock's shares passes the 32 bits a bar holds: the client's multiplication wraps, as
                // it always has (its menu offers no period past the month).
                const double held = double(qint32(quint32(quint64(qint64(volume)))));
                EXPECT_LE(std::abs(double(bars.last().volumn) - held), double(scale)) << "sent in units of " << scale;
            }
            // The bars within the day end at the last trade, within the day's range; the last minute's bar is the
            // last minute.
            for (const qint32 period : {0, 3, 7}) {
                SCOPED_TRACE(period);
                const auto bars = combined(code, sec.setcode, 0x01 | 0x04, period, 1).value("FXT").value<QList<Analyse_Unit>>();
                ASSERT_EQ(bars.size(), 1);
                EXPECT_EQ(bars.last().date, day);
                EXPECT_EQ(bars.last().closep, q.nowP);
                EXPECT_LE(bars.last().highp, q.maxP);
                EXPECT_GE(bars.last().lowp, q.minP);
                // The last minute's bar is the last minute: shares of its lots, or an index's turnover in
                // hundreds of yuan as its minute counts it.
                if (period == 7) {
                    EXPECT_EQ(bars.last().volumn, minutes.last().nowvol * (sec.index ? 1 : 100));
                }
            }
        }

        EXPECT_EQ(prices.at(QStringLiteral("1000001")), prices.at(QStringLiteral("1999999")))
            << "上证指数 is one index under both its codes";

        // A buy below the market waits, holds its funds and is stamped with the moment it was placed.
        const float bid = prices.at(QStringLiteral("1600000"));
        const QString price = QString::number(double(bid) - 0.5, 'f', 2);
        hub.inputSave.gddm = QStringLiteral("A123456789");
        const qsizetype before = view.answers.size();
        ASSERT_EQ(hub.sendTradeWTData(9, view.window, hub.inputSave.sessionID, QStringLiteral("600000"), price, 100, 0,
                                      false, 0),
                  TradeSend::Sent);
        const ParseRecv placed = answerAfter(before, 9);
        ASSERT_TRUE(placed.bsucflag) << placed.psErrorData.toStdString();
        held += price.toDouble() * 100;
        const ParseRecv orders = list(12);
        bool stamped = false;
        for (qint32 r = 0; r < orders.nrownum; ++r) {
            if (orders.getFieldData(r, 146) != placed.getFieldData(0, 146))
                continue;
            stamped = true;
            EXPECT_EQ(orders.getFieldData(r, 147), QStringLiteral("已报"));
            EXPECT_EQ(orders.getFieldData(r, 142), now.toString(QStringLiteral("yyyyMMdd")));
            EXPECT_EQ(orders.getFieldData(r, 143), now.toString(QStringLiteral("HH:mm:ss")));
        }
        EXPECT_TRUE(stamped);

        // The positions at the panel's prices, their profit against what they cost.
        hub.clientinfos->strawzjgf = st_zjgfinfo{};
        const ParseRecv positions = list(6);
        ASSERT_TRUE(positions.bsucflag);
        ASSERT_EQ(positions.nrownum, 3);
        std::map<qint32, double> values; // by currency
        for (qint32 r = 0; r < positions.nrownum; ++r) {
            const QString code = positions.getFieldData(r, 140);
            SCOPED_TRACE(code.toStdString());
            const QString key = (code.startsWith(QLatin1Char('6')) ? QStringLiteral("1") : QStringLiteral("0")) + code;
            ASSERT_TRUE(prices.count(key));
            const double value = money(positions.getFieldData(r, 205));
            const double profit = money(positions.getFieldData(r, 204));
            EXPECT_NEAR(value, double(prices.at(key)) * positions.getFieldData(r, 200).toDouble(), 0.005);
            if (!costs.count(code))
                costs[code] = value - profit;
            EXPECT_NEAR(value - profit, costs.at(code), 0.015) << "the cost does not move with the price";
            values[ClientInfo::GetBzFromZhlb(positions.getFieldData(r, 125).toInt())] += value;
        }
        hub.GetGfcxInfo(&positions);

        // The funds: the balance is what is available and what the waiting buys hold; the assets add the positions'
        // values; the summary the client shows adds the same.
        ParseRecv funds = list(10);
        ASSERT_EQ(funds.nrownum, 3);
        QList<QueryRow> summary;
        qint32 rows = 0;
        bool ok = false;
        hub.getCXInfo(&funds, summary, 10, rows, ok);
        ASSERT_EQ(summary.size(), 3);
        for (qint32 r = 0; r < funds.nrownum; ++r) {
            const qint32 currency = funds.getFieldData(r, 132).toInt();
            SCOPED_TRACE(currency);
            const double balance = money(funds.getFieldData(r, 300));
            const double frozen = money(funds.getFieldData(r, 161));
            EXPECT_NEAR(frozen, currency == 0 ? held : 0.0, 0.005);
            EXPECT_NEAR(balance, money(funds.getFieldData(r, 301)) + frozen, 0.005);
            EXPECT_NEAR(money(funds.getFieldData(r, 310)), balance + values[currency], 0.005);
            // 币种, 余额, 可用, 市值, 资产, 盈亏
            EXPECT_NEAR(summary[r].cells.value(3).toDouble(), values[currency], 0.005);
            EXPECT_NEAR(summary[r].cells.value(4).toDouble(), balance + values[currency], 0.005);
        }
    }
}

} // namespace
