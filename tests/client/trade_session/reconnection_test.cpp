// The trade reconnection against a scripted trade client and alert: which sites are tried in which order, when
// the user is asked, when it gives up, and what a relogin answer does.

#include "client/trade/TradeReplies.h"

#include "client/protocol/HubFixture.h"
#include "client/trade_session/NSReconnObject.h"
#include "platform/AlertService.h"
#include "support/Patience.h"

#include <QTest>
#include <QTimer>

namespace {

struct Script {
    const char* name;
    qint32 sites;
    // Index of the site the reconnection starts with.
    qint32 lastGood;
    QList<qint32> connectResults;   // per connect: 1 up, 0 started but refused, -1 not started (also once used up)
    QList<bool> exchangeOutcomes;   // per key exchange
    QList<QString> reloginAnswers;  // per relogin: a reply text, or "T" for the time-out record
    QList<qint64> alertAnswers;     // per alert: 1 yes, 0 no, -1 leave trading
    bool networkDropsAtFirstAlert = false;
    // Expected:
    std::vector<qint32> connects;   // site index of each connect
    std::vector<qint32> offered;    // site index each alert offers
    int relogin3 = 0;
    bool loginWindow = false;
    bool leftTrading = false;
    // Stays at the starting index unless a relogin succeeded; moving on to other sites alone must
    // not change it.
    qint32 lastGoodAfter = 0;
    QStringList told = {}; // plain alerts
};

const QString kUnreachable = QStringLiteral("连接交易服务器失败,请检查网络环境!");

class Reconnection : public HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        hub.InitClientInfo();
        ASSERT_TRUE(hub.clientinfos);
        // Answers the question whether to try the next site from the script and notes which site
        // was offered. Plain messages go to the other handler below.
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            EXPECT_EQ(alert.message, QStringLiteral("连接确认"));
            EXPECT_EQ(alert.defaultButton, QStringLiteral("是"));
            EXPECT_EQ(alert.alternateButton, QStringLiteral("否"));
            EXPECT_EQ(alert.otherButton, QStringLiteral("退出交易"));
            // The offered site is read from the character before the first bracket, the last one
            // of its name: "site2" gives 2. This works for one digit only, so a script can have at
            // most ten sites.
            const qsizetype open = alert.informativeText.indexOf(QLatin1Char('('));
            offered.push_back(alert.informativeText.mid(open - 1, 1).toInt());
            // The network goes away while the question is open, so even a yes must not lead to
            // another connect.
            if (script->networkDropsAtFirstAlert)
                hub.netStat = 0;
            // When the script has no more answers the user says no, which ends the run instead of
            // trying further sites.
            return alertAnswers.isEmpty() ? 0 : alertAnswers.takeFirst();
        });
        platform::setAlertHandler([this](const QString& text) {
            told.append(text);
            return 1;
        });
    }
    void TearDown() override
    {
        // Both handlers capture the fixture and have to go before it does.
        platform::setAlertChoiceHandler({});
        platform::setAlertHandler({});
        HubFixture::TearDown();
    }

    // Plays one script from start to end with the four links replaced, so no socket is opened and
    // the site addresses are never used. It adds to the recorded results without clearing them;
    // the caller does that between scripts.
    void run(const Script& s)
    {
        // Set before anything starts, because the choice handler reads it.
        script = &s;
        TradeSiteInfo& sites = hub.clientinfos->localjysites;
        sites.tradesites.clear();
        for (qint32 i = 0; i < s.sites; ++i) {
            TradeSite site;
            site.sname = QStringLiteral("site") + QString::number(i);
            site.ip = QStringLiteral("10.0.0.%1").arg(i + 1);
            site.nport = 7700 + i;
            sites.tradesites.append(site);
        }
        sites.nlastindex = s.lastGood;
        // Set again for each run, since an earlier script may have taken the network down.
        hub.netStat = 1;
        alertAnswers = s.alertAnswers;
        QList<qint32> connectResults = s.connectResults;
        QList<bool> exchanges = s.exchangeOutcomes;
        QList<QString> relogins = s.reloginAnswers;

        NSReconnObject reconn(&hub);
        reconn.timing = {0, 0};
        reconn.link.connect = [&] {
            // At this moment nlastindex names the site being tried, so the order of the sites can
            // be read from it.
            connects.push_back(sites.nlastindex);
            const qint32 result = connectResults.isEmpty() ? -1 : connectResults.takeFirst();
            // A started connect reports its outcome later, as the socket does.
            if (result >= 0)
                QTimer::singleShot(0, &reconn, [&reconn, result] { reconn.reconnLinkResult(result > 0); });
            return result;
        };
        reconn.link.startExchange = [&] {
            // An exchange beyond the end of the list counts as failed.
            const bool ok = !exchanges.isEmpty() && exchanges.takeFirst();
            QTimer::singleShot(0, &reconn, [&reconn, ok] { reconn.StartLogin(ok); });
        };
        reconn.link.relogin2 = [&] {
            // With no answer left the relogin times out, so a run that goes on longer than planned
            // still comes to an end.
            const QString text = relogins.isEmpty() ? QStringLiteral("T") : relogins.takeFirst();
            QTimer::singleShot(0, &reconn, [&reconn, text] {
                ParseRecv answer = text == QLatin1String("T") ? failureRecord("T", "-100") : replyOf(text);
                reconn.OnReceiveData(1, &answer);
            });
        };
        reconn.link.relogin3 = [&] {
            ++relogin3;
            reconn.stopreconnect();
        };
        reconn.showLoginWindow = [&] { loginWindow = true; };
        reconn.logoutTrade = [&] { leftTrading = true; };

        ASSERT_TRUE(reconn.AsyncReconnect());
        // Reports true because one is already running, and must not start another; a second run
        // would show as extra connects.
        EXPECT_TRUE(reconn.AsyncReconnect()) << "a second call while one runs";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !reconn.IsReconning(); }, support::kPatienceMs));
        QTest::qWait(20); // steps scheduled after the end (the login window) run
    }

    const Script* script = nullptr;
    QList<qint64> alertAnswers;
    std::vector<qint32> connects;
    std::vector<qint32> offered;
    int relogin3 = 0;
    bool loginWindow = false;
    bool leftTrading = false;
    QStringList told;
};

// A successful reply whose F1248 column carries the new token, NEWTOKEN.
const QString kReloginOk = QStringLiteral("0|ok\r\nF1248|t|0|\r\nNEWTOKEN|\r\n");

TEST_F(Reconnection, SitesAreTriedInTurnAndTheUserAsked)
{
    // In the first row site 1 fails, then 2 and 0 are offered in turn, wrapping round at the end;
    // with no untried site left the user is told and relogin3 runs. One site alone gives nothing
    // to offer. A failed key exchange moves straight on to the next site, whereas a time-out gets
    // a second try on the same one first.
    const QList<Script> scripts = {
        {"three sites, last good 1, none reachable", 3, 1, {}, {}, {}, {1, 1}, false,
         {1, 2, 0}, {2, 0}, 1, false, false, 1, {kUnreachable}},
        {"one site that cannot be reached", 1, 0, {}, {}, {}, {}, false, {0}, {}, 1, false, false, 0, {kUnreachable}},
        {"one site whose connect starts and is refused", 1, 0, {0}, {}, {}, {}, false, {0}, {}, 1, false, false, 0,
         {kUnreachable}},
        {"a refused connect offers the next site, which answers", 2, 0, {0, 1}, {true}, {kReloginOk}, {1}, false,
         {0, 1}, {1}, 0, false, false, 1},
        {"a time-out, one more try on the same site, then the next is offered", 2, 0, {1, 1}, {true}, {"T", "T"},
         {0}, false, {0, 0}, {1}, 1, false, false, 0},
        {"the same site refuses the second try", 2, 0, {1, 0}, {true}, {"T"}, {0}, false, {0, 0}, {1}, 1, false,
         false, 0},
        {"an F answer sends the user to the login window and shows the server's text", 2, 0, {1}, {true},
         {"F|-411|x"}, {}, false, {0}, {}, 0, true, false, 0, {QStringLiteral("交易断线重连后登录失败!\rx")}},
        {"the network drops while the user is asked", 3, 0, {}, {}, {}, {1}, true, {0}, {1}, 1, false, false, 0},
        {"a failed key exchange, then success on the next site", 3, 1, {1, 1}, {false, true}, {kReloginOk}, {1},
         false, {1, 2}, {2}, 0, false, false, 2},
        {"the user leaves trading", 2, 0, {}, {}, {}, {-1}, false, {0}, {1}, 0, false, true, 0},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        // The records belong to the fixture and would otherwise carry over from one script to the
        // next.
        connects.clear();
        offered.clear();
        relogin3 = 0;
        loginWindow = false;
        leftTrading = false;
        told.clear();
        run(s);
        EXPECT_EQ(connects, s.connects);
        EXPECT_EQ(offered, s.offered);
        EXPECT_EQ(relogin3, s.relogin3);
        EXPECT_EQ(loginWindow, s.loginWindow);
        EXPECT_EQ(leftTrading, s.leftTrading);
        EXPECT_EQ(hub.clientinfos->localjysites.nlastindex, s.lastGoodAfter);
        EXPECT_EQ(told, s.told);
    }
}

TEST_F(Reconnection, ASuccessfulSiteIsSavedAsTheLastGoodOne)
{
    // Site 1 does not even start and site 2 succeeds. The fields left out keep their defaults: no
    // window, no leaving, no messages expected.
    const Script s{"success on site 2", 3, 1, {-1, 1}, {true}, {kReloginOk}, {1}, false, {1, 2}, {2}, 0};
    // Set beforehand so that finding it false afterwards shows that the successful relogin cleared
    // it.
    trade.breloginflag = true;
    trade.btipreloginflag = false;
    run(s);
    EXPECT_EQ(hub.clientinfos->localjysites.nlastindex, 2);
    // Loaded into a fresh record, to show that the index reached the stored site list and not just
    // the one in memory.
    TradeSiteInfo saved;
    ASSERT_TRUE(hub.clientinfos->caches->loadLocalJySite(saved));
    EXPECT_EQ(saved.nlastindex, 2);
    EXPECT_EQ(hub.GetReloginSessionString(), QStringLiteral("NEWTOKEN"));
    EXPECT_FALSE(trade.breloginflag);
    EXPECT_TRUE(hub.tradeLoginFlag);
}

// After a trade password change of unknown outcome the relogin the site refuses for the kept password is tried once
// more with the one the change sent. Unless the site takes that one, the kept password stays the kept one: a retry
// refused for another reason, or never answered, shows nothing of which one the site holds. A relogin the site takes
// with the kept password shows that it holds that one: the one the change sent goes.
TEST_F(Reconnection, ThePasswordTheChangeSentIsKeptOnlyWhenTheSiteTakesIt)
{
    // A refusal with -420 is about the password and earns the one retry; the -411 used below is a
    // refusal for another reason.
    const QString refused = QStringLiteral("F|-420|交易密码错误");
    const QStringList both = {QStringLiteral("111111"), QStringLiteral("222222")};
    struct Case {
        const char* name;
        QList<QString> answers;
        QStringList sentWith;
        QString kept;
        // Whether the password the change sent is still remembered afterwards. It goes once a
        // relogin has succeeded, whichever of the two was used.
        bool pendingLeft;
    };
    const QList<Case> cases = {
        {"the site takes the one the change sent", {refused, kReloginOk}, both, QStringLiteral("222222"), false},
        {"the site takes the kept one", {kReloginOk}, {QStringLiteral("111111")}, QStringLiteral("111111"), false},
        {"refused for the password again", {refused, refused}, both, QStringLiteral("111111"), true},
        {"the retry refused for another reason", {refused, QStringLiteral("F|-411|重新登录失败,请重新登录")}, both,
         QStringLiteral("111111"), true},
        {"the retry not answered", {refused, QStringLiteral("T")}, both, QStringLiteral("111111"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both passwords are set anew, as an earlier case may have swapped the kept one or dropped
        // the other.
        hub.EncryptJymm(QStringLiteral("111111"));
        hub.setPendingJymm(QStringLiteral("222222"));
        QStringList sentWith;
        TradeSiteInfo& sites = hub.clientinfos->localjysites;
        // A single site leaves nothing to offer. That matters here: the fixture's choice handler
        // reads script, which is null in this test.
        sites.tradesites = {TradeSite{}};
        sites.nlastindex = 0;
        hub.netStat = 1;
        QList<QString> answers = c.answers;
        NSReconnObject reconn(&hub);
        reconn.timing = {0, 0};
        reconn.link.connect = [&] {
            QTimer::singleShot(0, &reconn, [&reconn] { reconn.reconnLinkResult(true); });
            return 1;
        };
        reconn.link.startExchange = [&] { QTimer::singleShot(0, &reconn, [&reconn] { reconn.StartLogin(true); }); };
        reconn.link.relogin2 = [&] {
            // Notes the password in force at the moment of each relogin, which shows both the
            // order and the number of tries.
            sentWith.append(hub.GetJymmString());
            const QString text = answers.isEmpty() ? QStringLiteral("T") : answers.takeFirst();
            QTimer::singleShot(0, &reconn, [&reconn, text] {
                ParseRecv answer = text == QLatin1String("T") ? failureRecord("T", "-100") : replyOf(text);
                reconn.OnReceiveData(1, &answer);
            });
        };
        reconn.link.relogin3 = [&] { reconn.stopreconnect(); };
        reconn.showLoginWindow = [] {};
        ASSERT_TRUE(reconn.AsyncReconnect());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !reconn.IsReconning(); }, support::kPatienceMs));
        EXPECT_EQ(sentWith, c.sentWith);
        EXPECT_EQ(hub.GetJymmString(), c.kept);
        EXPECT_FALSE(hub.IsRightJymm(c.kept));
        // Asked in two ways: whether a password is pending at all, and whether it is the one the
        // change sent.
        EXPECT_EQ(hub.hasPendingJymm(), c.pendingLeft);
        EXPECT_EQ(hub.IsPendingJymm(QStringLiteral("222222")), c.pendingLeft);
    }
}

TEST_F(Reconnection, NothingStartsWhileTheNetworkIsDown)
{
    NSReconnObject reconn(&hub);
    // Construction alone links the object to the trade client, as the window for login answers and
    // as its delegate, before any reconnect is asked for.
    EXPECT_EQ(trade.loginwindindex, reconn.windindex);
    EXPECT_EQ(trade.myreconDelegate(), &reconn);
    hub.netStat = 0;
    // Refused at once: the call returns false and leaves no run behind that would have to be
    // stopped.
    EXPECT_FALSE(reconn.AsyncReconnect());
    EXPECT_FALSE(reconn.IsReconning());
}

} // namespace
