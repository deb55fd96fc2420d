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
        reconn.timing = {0, 0};
    }
    void TearDown() override
    {
        platform::setAlertHandler({});
        HubFixture::TearDown();
    }

    void logIn()
    {
        ASSERT_EQ(trade.connect(false, false, 0), 1);
        ASSERT_TRUE(QTest::qWaitFor([this] { return trade.m_bconokflag; }, 5000));
        view.exchange.StartSSLShake();
        ASSERT_TRUE(QTest::qWaitFor([this] { return view.loggedIn; }, 10000));
    }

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
    ProtoCipher agreed;
    agreed.setKey(peer.sessionKey());
    EXPECT_EQ(processProtoCipher().derivedKey(), agreed.derivedKey());

    const ClientInfo& model = *hub.clientinfos;
    EXPECT_EQ(model.m_username, QStringLiteral("张三"));
    EXPECT_EQ(hub.inputSave.branchId, QStringLiteral("22"));
    EXPECT_EQ(model.m_realzjzh, QStringList{QStringLiteral("12345679")});
    ASSERT_EQ(model.gdinfos.gddms.size(), 2);
    EXPECT_EQ(model.gdinfos.gddms[1]->gddm, QStringLiteral("A123456789"));
    EXPECT_EQ(hub.inputSave.gddm, QStringLiteral("0012345678"));
    EXPECT_TRUE(hub.tradeLoginFlag && trade.tradeLoginFlag);
    EXPECT_NE(hub.inputSave.sessionID, 0u);
    const QString firstToken = hub.GetReloginSessionString();
    EXPECT_EQ(firstToken, peer.token());
    EXPECT_TRUE(alerts.isEmpty());

    // The server forgets the session: the next request is answered "423 SESSION无效".
    peer.expireSession();
    hub.sendTradeQueryData(6, view.window, hub.inputSave.sessionID);
    const bool rebuilt = QTest::qWaitFor([this] { return peer.relogins() == 1 && !reconn.IsReconning(); }, 10000);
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() == 1; }, 5000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() >= 2; }, 5000)) << "the timer ticks send again";
}

} // namespace
