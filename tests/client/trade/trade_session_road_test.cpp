// The trade login road end to end against the in-process loopback trade server: connect, key exchange, login,
// holder accounts; then a lost session rebuilt by the reconnection with a new key exchange and the stored token;
// and the heartbeat.

#include "TradeReplies.h"

#include "client/protocol/HubFixture.h"
#include "client/trade/NSReconnObject.h"
#include "client/wire/BodyCipherKey.h"
#include "client/wire/ProtoCipher.h"
#include "peers/TradeSessionPeer.h"
#include "platform/AlertService.h"

#include <QTest>

namespace {

// What the login view does on this road.
class LoginView : public AsyncReceiver, public SSLDelegate {
public:
    // Registers the view twice: as the delegate that hears how the key exchange ended, and as a
    // receiver on the trade client. The index the second registration returns goes out with each
    // request, which is how the answers find their way back to OnReceiveData.
    explicit LoginView(EGetData& hub) : m_hub(hub), exchange(&hub)
    {
        exchange.mydelegate = this;
        window = qint16(hub.g_TradeComm->areceiver()->SetWinobjs(this));
    }

    // Keeps the outcome for the test and, on success only, sends request 1. The session argument
    // is 0 because no session exists before the login.
    void StartLogin(bool ok) override
    {
        exchangeOk = ok;
        if (ok)
            m_hub.sendTradeQueryData(1, window, 0);
    }

    // Drives the login as a chain: the answer to 1 sends request 2, and the answer to 2 starts the
    // heartbeat and sets loggedIn. Answers to other requests are just recorded, which is what lets
    // the later tests look them up.
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override
    {
        answers.append({reqIndex, *parser});
        // A time-out record does not come from the server, so its session number must not replace
        // the one in use.
        if (!parser->IsTimeOut())
            m_hub.SetSessionID(parser->sessionID);
        if (reqIndex == 1 && m_hub.getKHJYInfo(parser))
            m_hub.sendTradeQueryData(2, window, m_hub.inputSave.sessionID);
        // loggedIn is set last, so whoever waits for it knows that both answers were accepted and
        // not merely received.
        if (reqIndex == 2 && m_hub.getGDCXInfo(parser)) {
            m_hub.initCHBThread();
            loggedIn = true;
        }
        return true;
    }

    EGetData& m_hub;
    KivT2EEEx exchange;
    qint16 window = 0;
    // Empty until the exchange reports, so a test can tell "not heard yet" from a reported
    // failure.
    std::optional<bool> exchangeOk;
    bool loggedIn = false;
    QList<QPair<qint32, ParseRecv>> answers;
};

class TradeSessionRoad : public HubFixture {
protected:
    // Prepares configuration, account and password, but connects nothing; a test does that through
    // logIn.
    void SetUp() override
    {
        HubFixture::SetUp();
        // The cipher belongs to the process and a key exchange changes its key, so each test
        // starts again from the default one.
        protoCipherSetKey(bodyCipherDefaultKeyText().toUtf8().constData());
        // Port 0 lets the system pick a free port. The configuration names that port, so it can be
        // written only after listen has succeeded.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        peer.addAccount(peers::TradeSessionPeer::sampleAccount());
        writeConfiguration({}, {QStringLiteral("127.0.0.1:%1").arg(server.serverPort())}, false);
        hub.InitHqInfo();
        hub.InitClientInfo();
        ASSERT_TRUE(hub.clientinfos);
        hub.clientinfos->m_nQsbs = 22;
        hub.inputSave.accout = QStringLiteral("12345678");
        // Differs from the 22 expected after the login, so the test can see that the login
        // replaced it.
        hub.inputSave.branchId = QStringLiteral("5");
        hub.inputSave.accoutType = 8;
        hub.EncryptJymm(QStringLiteral("135790"));
        hub.m_strmacinfo = QStringLiteral("5;machine");
        hub.applicationVersion = [] { return QStringLiteral("3.1.0"); };
        platform::setAlertHandler([this](const QString& text) {
            alerts.append(text);
            return 1;
        });
        // No waiting between the reconnection's steps, which keeps the rebuild well inside the
        // test's time limit.
        reconn.timing = {0, 0};
    }
    void TearDown() override
    {
        // The handler captures this fixture and would outlive it if it stayed set.
        platform::setAlertHandler({});
        HubFixture::TearDown();
    }

    // Connects, then waits for the connection flag before starting the exchange, and returns once
    // the view has taken in both login answers.
    void logIn()
    {
        ASSERT_EQ(trade.connect(false, false, 0), 1);
        ASSERT_TRUE(QTest::qWaitFor([this] { return trade.m_bconokflag; }, 5000));
        view.exchange.StartSSLShake();
        ASSERT_TRUE(QTest::qWaitFor([this] { return view.loggedIn; }, 10000));
    }

    // Members are built in this order: peer needs server, while reconn and view need the hub,
    // which the base class has already built. They are destroyed in reverse, so server goes after
    // the objects declared below it.
    peers::TradeServer server;
    peers::TradeSessionPeer peer{server};
    NSReconnObject reconn{&hub};
    LoginView view{hub};
    QStringList alerts;
};

TEST_F(TradeSessionRoad, LoginFillsTheModelAndALostSessionIsRebuilt)
{
    logIn();
    EXPECT_EQ(view.exchangeOk, true);
    EXPECT_EQ(peer.keyExchanges(), 1);
    EXPECT_EQ(peer.logins(), 1);
    // A second cipher keyed with the server's session key must derive the same key as the process
    // cipher; that shows both ends agreed without comparing the raw keys.
    ProtoCipher agreed;
    agreed.setKey(peer.sessionKey());
    EXPECT_EQ(processProtoCipher().derivedKey(), agreed.derivedKey());

    const ClientInfo& model = *hub.clientinfos;
    EXPECT_EQ(model.m_username, QStringLiteral("张三"));
    EXPECT_EQ(hub.inputSave.branchId, QStringLiteral("22"));
    EXPECT_EQ(model.m_realzjzh, (QStringList{QStringLiteral("12345678"), QStringLiteral("12345679")}));
    EXPECT_EQ(hub.clientinfos->GetZjzh(), QStringLiteral("12345678"));
    ASSERT_EQ(model.gdinfos.gddms.size(), 2);
    EXPECT_EQ(model.gdinfos.gddms[1]->gddm, QStringLiteral("A123456789"));
    EXPECT_EQ(hub.inputSave.gddm, QStringLiteral("0012345678"));
    EXPECT_TRUE(hub.tradeLoginFlag && trade.tradeLoginFlag);
    EXPECT_NE(hub.inputSave.sessionID, 0u);
    // Kept now because the relogin replaces the stored token, and the checks below need the old
    // one.
    const QString firstToken = hub.GetReloginSessionString();
    EXPECT_EQ(firstToken, peer.token());
    EXPECT_TRUE(alerts.isEmpty());

    // The server forgets the session: the next request is answered "423 SESSION无效".
    peer.expireSession();
    hub.sendTradeQueryData(6, view.window, hub.inputSave.sessionID);
    // Both conditions are needed. IsReconning is also false before the rebuild begins, and the
    // server counts the relogin before the client has handled its answer.
    const bool rebuilt = QTest::qWaitFor([this] { return peer.relogins() == 1 && !reconn.IsReconning(); }, 10000);
    ASSERT_TRUE(rebuilt);
    ASSERT_FALSE(view.answers.isEmpty());
    // The view must still get the 423 answer to its own request 6, even though the loss also sets
    // off the reconnection.
    bool lost = false;
    for (const auto& answer : view.answers)
        lost = lost || (answer.first == 6 && answer.second.psErrorNum == QLatin1String("423"));
    EXPECT_TRUE(lost);

    EXPECT_EQ(peer.keyExchanges(), 2);
    // Only a request carrying the token field counts as the relogin; if several did, the last
    // would be checked.
    const peers::TradeRequest* relogin = nullptr;
    for (const peers::TradeRequest& request : server.requests())
        if (request.fields.contains(QStringLiteral("F1248")))
            relogin = &request;
    ASSERT_TRUE(relogin);
    EXPECT_EQ(relogin->fields.value(QStringLiteral("F1248")), firstToken);
    EXPECT_EQ(relogin->fields.value(QStringLiteral("BranchID")), QStringLiteral("1"));
    EXPECT_EQ(relogin->fields.value(QStringLiteral("F125")), QStringLiteral("8"));
    // The relogin names the reconnection's own window, so its answer goes there and not to the
    // login view.
    EXPECT_EQ(relogin->objIndex(), reconn.windindex);
    EXPECT_EQ(hub.GetReloginSessionString(), peer.token());
    // The rebuilt session brings a new token. Keeping the old one would leave the next
    // reconnection with a stale value.
    EXPECT_NE(peer.token(), firstToken);
    EXPECT_TRUE(hub.tradeLoginFlag);
    EXPECT_FALSE(trade.breloginflag);
    EXPECT_FALSE(trade.bneedreloginflag);
    // The rebuild made a new session key, so the comparison cipher has to be keyed again.
    agreed.setKey(peer.sessionKey());
    EXPECT_EQ(processProtoCipher().derivedKey(), agreed.derivedKey());
    // The password must still read back correctly after two exchanges have changed the process
    // key.
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("135790"));
}

TEST_F(TradeSessionRoad, HeartbeatGoesOutOnlyWhileLoggedIn)
{
    logIn();
    // Counts over the server's whole request list since the start of the test, so the numbers
    // expected below are totals and not increases.
    const auto heartbeats = [this] {
        qsizetype count = 0;
        for (const peers::TradeRequest& request : server.requests())
            count += request.funcId() == 0 ? 1 : 0;
        return count;
    };
    QTest::qWait(20);
    // A marker value: an ordinary request noted as user activity would change it, a heartbeat must
    // not.
    hub.m_nlastopertime = 5;
    hub.startSendCHB();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() == 1; }, 5000));
    EXPECT_EQ(server.requests().last().reqIndex(), 0);
    EXPECT_EQ(server.requests().last().sessionId, hub.inputSave.sessionID);
    EXPECT_EQ(hub.m_nlastopertime, 5) << "no activity of the user's";

    // The timer's ticks are the same call; while logged out they send nothing.
    hub.tradeLoginFlag = false;
    hub.startSendCHB();
    // At one millisecond the timer gets many chances to fire within the 50 ms wait, so an
    // unchanged count shows that the ticks were held back.
    hub.wtCHBTimer->setInterval(1);
    QTest::qWait(50);
    EXPECT_EQ(heartbeats(), 1);
    hub.tradeLoginFlag = true;
    // At least two, not exactly two: the fast timer may send several before the condition is
    // looked at again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() >= 2; }, 5000)) << "the timer ticks send again";
}

TEST_F(TradeSessionRoad, QueryAnswersBecomeRowsAndSummaries)
{
    logIn();
    // Sends one query and returns a copy of its answer. The request index is the query plus 1004,
    // for example 1010 for query 6 and 1215 for 211, which keeps it apart from the login's 1 and
    // 2. If nothing arrives in time, the wait fails the test and an empty record is returned.
    const auto answerTo = [this](qint16 query) -> ParseRecv {
        const qint16 request = qint16(query + 1004);
        EXPECT_EQ(hub.sendTradeQueryData(query, request, view.window, hub.inputSave.sessionID, 1, 600, 1800000,
                                         QString()),
                  TradeSend::Sent);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& answer : view.answers)
                    if (answer.first == request)
                        return true;
                return false;
            },
            5000));
        for (const auto& answer : view.answers)
            if (answer.first == request)
                return answer.second;
        return ParseRecv();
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
    EXPECT_EQ(EGetData::GetKmsl(&positions, "000001", "0012345678", "", hub.clientinfos->GetZjzh()), "800");
    EXPECT_EQ(EGetData::GetGfGddm(&positions, "600000"), "A123456789");

    ParseRecv funds = answerTo(10);
    QList<QueryRow> fundRows;
    hub.getCXInfo(&funds, fundRows, 10, count, success);
    ASSERT_EQ(fundRows.size(), 3);
    // The figures hang together: 80000 plus 28000 gives 108000, the same total that is expected in
    // zzc[0] below.
    EXPECT_EQ(fundRows[0].cells, (QStringList{"人民币", "100000.00", "80000.00", "28000.00", "108000.00", "200.00"}));
    EXPECT_EQ(fundRows[1].cells.at(0), "美元");
    EXPECT_EQ(fundRows[1].cells.at(1), "2000.000");
    EXPECT_EQ(fundRows[2].cells.at(3), "900.00") << "the Shenzhen B position counts in Hong Kong dollars";
    EXPECT_DOUBLE_EQ(hub.clientinfos->stzjgf.zzc[0], 108000);

    // The day's orders: side and market cells, coloured by side.
    ParseRecv orders = answerTo(12);
    QList<QueryRow> orderRows;
    hub.getCXInfo(&orders, orderRows, 12, count, success);
    ASSERT_EQ(orderRows.size(), 2);
    EXPECT_EQ(orderRows[0].cells.mid(0, 2), (QStringList{"101", "000001"}));
    EXPECT_EQ(orderRows[0].color, QColor(Qt::red));
    EXPECT_EQ(orderRows[1].color, QColor(Qt::blue));
    // The day's deals: the cancellation record is left out.
    ParseRecv deals = answerTo(211);
    QList<QueryRow> dealRows;
    hub.getCXInfo(&deals, dealRows, 211, count, success);
    EXPECT_EQ(dealRows.size(), 1);
}

} // namespace
