// The trade panel against a trade server with faults on cue, as the user meets them: a server that drops the session
// while the user only looks (its heartbeat answered with the session-loss answer for minutes), a heartbeat answered
// late while an order is placed, an order whose answer takes its time, and a link closed under an order. Each checks
// what the user sees (alerts, the panel's strip, the order button) and when, against the click. Time-outs, the
// heartbeat and the relogins' back-off are shortened; the product's values keep their ratios.

#include "TradePanelRoad.h"
#include "support/NamedControl.h"
#include "support/Patience.h"
#include "client/trade_session/NSReconnObject.h"
#include "peers/TradeCancelPeer.h"
#include "ui/trade/ETradeBankView.h"
#include "ui/trade/ETradePasswordView.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "ui/trade/ETradeWTView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString kUnknownOutcome = QStringLiteral("委托结果未知,请查询当日委托");

class TradeRoadFaults : public TradePanelRoad {
protected:
    void SetUp() override
    {
        TradePanelRoad::SetUp();
        if (HasFatalFailure())
            return;
        // Every alert with the time it came, since the click (or since the fault began); each is closed at once.
        // The order's confirmation is confirmed.
        platform::setAlertHandler([this](const QString& text) {
            told.append({text, clock.isValid() ? clock.elapsed() : -1});
            return 1;
        });
        // The question whether the same order is to go again as a second order is counted and answered as the
        // test says: by its own button "再下一笔", or by its default.
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            if (!alert.message.contains(QStringLiteral("再下一笔")))
                return 1;
            ++secondOrderQuestions;
            return confirmSecondOrder ? -1 : 1;
        });
        ETradeComm::Timing timing;
        timing.watchdogTick = std::chrono::milliseconds(50);
        timing.reloginPause = std::chrono::milliseconds(10);
        timing.reloginBackoff = std::chrono::milliseconds(kBackoffMs);
        trade.setTiming(timing);
    }

    // The trade client has nothing queued or on the wire.
    bool settled() const
    {
        return trade.queuedRequests() == 0 && !trade.brecvingflag() && trade.answersToHandOver() == 0;
    }
    ETradeWTView* form() const { return panel->bodyView()->wtView(); }
    QPushButton* orderButton() const { return namedControl<QPushButton>(*form(), "doneButton"); }
    QLabel* title() const { return namedControl<QLabel>(*panel, "titleText"); }
    // Whether the order button's title is drawn in the buy side's red, as it is while no order waits; an order on
    // its way greys it.
    bool buttonInSideColour() const { return buttonDrawnIn(Qt::red); }
    // Whether the order button's title is drawn in the side's colour: red for buy, green for sell.
    bool buttonDrawnIn(Qt::GlobalColor side) const
    {
        const QImage image = orderButton()->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (side == Qt::red ? c.red() > 180 && c.green() < 90 && c.blue() < 90
                                    : c.green() > 100 && c.red() < 60 && c.blue() < 60)
                    return true;
            }
        return false;
    }

    // The buy form for 600000 with 100 shares, as the quote screen's "普通买入" opens it, its questions answered.
    void fillOrder(const QString& code = QStringLiteral("600000"), qint32 market = 1)
    {
        view->getTradeProcess(code, market, 6106, 0, 0, QString());
        ASSERT_EQ(panel->bodyView()->currFunc, 6101);
        auto* price = namedControl<QLineEdit>(*form(), "gppriceText");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !price->text().isEmpty() && settled(); }, support::kPatienceMs));
        namedControl<QLineEdit>(*form(), "gpnumText")->setText(QStringLiteral("100"));
    }
    // The day's orders (当日委托) opened as the cancel list on the peer's made-up orders.
    void openCancelList(peers::TradeCancelPeer& cancels, int count)
    {
        cancels.orders = peers::TradeCancelPeer::madeUpOrders(count);
        QTest::mouseClick(panel->button(ETradeMainView::kCancel), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dayOrders()->showDataArray.size() == count && settled(); },
                                    support::kPatienceMs));
    }
    // The reconnection's pause before its first try (the product's 0.5 s) is not what these tests are about.
    void reconnectAtOnce()
    {
        auto* reconnection = panel->findChild<NSReconnObject*>();
        ASSERT_TRUE(reconnection);
        reconnection->timing.firstAttemptMs = 0;
    }
    // Clicks the order button and starts the clock there.
    void clickOrder()
    {
        told.clear();
        clock.start();
        QTest::mouseClick(orderButton(), Qt::LeftButton);
    }
    QString toldText() const
    {
        QStringList texts;
        for (const auto& alert : told)
            texts << QStringLiteral("%1 @%2ms").arg(alert.first).arg(alert.second);
        return texts.join(QLatin1Char('|'));
    }
    int heartbeats() const { return tradeRequests(0); }
    // The day's orders (当日委托), with their cancels.
    ETradeWTCancelView* dayOrders() const { return panel->bodyView()->wtCancel(); }
    // Opens the function of the tree's row as the user does: a click on its folded group, then on it.
    void openFromTree(const QString& name)
    {
        QTreeWidget* tree = panel->funcList()->funcList();
        const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchContains | Qt::MatchRecursive);
        ASSERT_FALSE(found.isEmpty()) << name.toStdString();
        QTreeWidgetItem* item = found.first();
        if (item->parent() && !item->parent()->isExpanded()) {
            tree->scrollToItem(item->parent());
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item->parent()).center());
        }
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    }
    // The rows of the code the day's orders show.
    int dayOrdersOf(const QString& code) const
    {
        int n = 0;
        for (const QueryRow& row : dayOrders()->showDataArray)
            n += row.cells.contains(code);
        return n;
    }
    // The day's orders of the code the server holds for the account.
    int ordersHeldOf(const QString& code) const
    {
        int n = 0;
        for (const peers::TradeOrder& order : sessions.loggedIn()->orders)
            n += order.code == code;
        return n;
    }
    // The orders the user was told were placed.
    int confirmations() const
    {
        int n = 0;
        for (const auto& alert : told)
            n += alert.first.contains(QStringLiteral("合同号是"));
        return n;
    }
    // Where the first request of the function since the one at `since` stands among the server's requests; -1
    // when there is none.
    qsizetype firstRequestOf(qint32 funcId, qsizetype since) const
    {
        for (qsizetype i = since; i < tradeServer.requests().size(); ++i)
            if (tradeServer.requests()[i].funcId() == funcId)
                return i;
        return -1;
    }
    // The fast-order window as the application opens it for 600000, a buy of 100 shares, its price come.
    void openFastBuy(ETradeWTView& fast)
    {
        fast.setShowDelegate(&shell);
        fast.setOperProcessDelegate(view);
        fast.setM_bsdmmgnflag(true);
        fast.cleanscreen();
        fast.setTag(0);
        fast.gpcodeText()->setText(QStringLiteral("600000"));
        fast.DisableGpCode();
        fast.show();
        fast.onviewWillAppear();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fast.gppriceText()->text().isEmpty() && settled(); },
                                    support::kPatienceMs));
        namedControl<QLineEdit>(fast, "gpnumText")->setText(QStringLiteral("100"));
    }
    // Its order, the link reset half-way through the answer (the order carried out): told unknown, then the new
    // session is up and the day's orders the form asked are in.
    void clickFastOrderResetHalfWay(ETradeWTView& fast)
    {
        const int relogins = sessions.relogins();
        peers::TradeReplyPlan halfWay;
        halfWay.cutAfter = 120;
        tradeServer.setFunctionPlan(202, halfWay);
        told.clear();
        clock.start();
        QTest::mouseClick(namedControl<QPushButton>(fast, "doneButton"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs));
        EXPECT_EQ(told.first().first, kUnknownOutcome) << toldText().toStdString();
        tradeServer.setFunctionPlan(202, std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return sessions.relogins() == relogins + 1 && !trade.breloginflag && settled(); },
            support::kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dayOrders()->m_bbusy; }, support::kPatienceMs));
        QTest::qWait(300);
    }

    void printTold(const char* caseName, int carried) const
    {
        std::printf("[ info ] %s: %d order(s) carried out against %d confirmation(s); read: %s\n", caseName, carried,
                    confirmations(), toldText().toUtf8().constData());
    }

    // The same order as the one of unknown outcome, entered again and clicked: the number of orders it sent.
    int sameOrderAgain()
    {
        [&] { ASSERT_NO_FATAL_FAILURE(fillOrder()); }();
        const int orders = tradeRequests(202);
        const qsizetype before = told.size();
        const int questions = secondOrderQuestions;
        QTest::mouseClick(orderButton(), Qt::LeftButton);
        // Done when the order is declined as a second order, or when the user is told how it went.
        (void)QTest::qWaitFor([&] {
            return (told.size() > before || (secondOrderQuestions > questions && !confirmSecondOrder)) && settled();
        }, support::kPatienceMs);
        QTest::qWait(200);
        return tradeRequests(202) - orders;
    }

    // The server answers every request after delayMs, one at a time, against the shortened answer time.
    void slowServer(int delayMs)
    {
        trade.setNjobtimeout(kAnswerLimitSeconds);
        tradeServer.serveOneAtATime(true);
        peers::TradeReplyPlan slow;
        slow.delayMs = delayMs;
        tradeServer.setDefaultPlan(slow);
    }

    // The texts the user read, in turn.
    QStringList toldTexts() const
    {
        QStringList texts;
        for (const auto& alert : told)
            texts << alert.first;
        return texts;
    }
    // The server's answers to orders are kept, the last one in lastOrderAnswer, so that a test can have it written
    // again.
    void keepOrderAnswers()
    {
        const peers::TradeServer::Handler carryOut = tradeServer.handler(202);
        ASSERT_TRUE(carryOut);
        tradeServer.setHandler(202, [carryOut, last = lastOrderAnswer](const peers::TradeRequest& r) {
            *last = carryOut(r);
            return *last;
        });
    }
    // The order of 600000 refused for its price: what the user read of it.
    QString refusedOrder()
    {
        sessions.setPriceLimits(QStringLiteral("600000"), 0.01, 0.02);
        [&] { ASSERT_NO_FATAL_FAILURE(fillOrder()); }();
        clickOrder();
        [&] { ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty() && settled(); }, support::kPatienceMs)); }();
        sessions.setPriceLimits(QStringLiteral("600000"), 0, 1e9);
        return told.isEmpty() ? QString() : told.first().first;
    }
    // The next order's reply comes with the last order's answer written again ahead of it: in the same write, or
    // gapMs ahead.
    void copyAheadOfTheNextOrder(int gapMs, int delayMs = 0)
    {
        peers::TradeReplyPlan copy;
        copy.ahead = *lastOrderAnswer;
        copy.aheadGapMs = gapMs;
        copy.delayMs = delayMs;
        tradeServer.setFunctionPlan(202, copy);
    }
    std::shared_ptr<QString> lastOrderAnswer = std::make_shared<QString>();

    static constexpr int kBackoffMs = 1500;
    static constexpr qint32 kAnswerLimitSeconds = 2; // the product's 25
    QElapsedTimer clock;
    QList<QPair<QString, qint64>> told;
    int secondOrderQuestions = 0;
    bool confirmSecondOrder = false;
};

const QString kLateAnswerAbout = QStringLiteral("此前结果未知的委托已有应答:\r");
const QString kFoundInDayOrders = QStringLiteral("此前结果未知的委托已在当日委托中:\r合同号是");
const QString kNotInDayOrders = QStringLiteral("当日委托中没有此前结果未知的委托,可以重新下单");

// The server drops the session while the user only looks at the panel: every heartbeat is answered with the
// session-loss answer, for many back-offs. The user reads the server's words in the panel's strip, in the title's
// place, once and with no alert; once the server keeps sessions again the next heartbeat clears it.
TEST_F(TradeRoadFaults, ASessionLostOnTheHeartbeatIsToldInTheStripUntilItWorksAgain)
{
    // The user looks at the buy form, its questions answered.
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    const QString functionTitle = title()->text();
    ASSERT_EQ(functionTitle, QStringLiteral("买入"));
    int notices = 0;
    QObject::connect(&trade, &ETradeComm::sessionNotice, [&](const QString& text) { notices += !text.isEmpty(); });
    told.clear();
    sessions.setSessionLossText(QStringLiteral("SESSION无效,请重新登录"));
    sessions.keepNoSession(true);
    clock.start();
    hub.initCHBThread();
    hub.wtCHBTimer->setInterval(300);

    const QString notice = QStringLiteral("错误信息:423SESSION无效,请重新登录");
    ASSERT_TRUE(QTest::qWaitFor([&] { return title()->text() == notice; }, support::kPatienceMs))
        << "the strip reads \"" << title()->text().toStdString() << "\"; alerts: " << toldText().toStdString();
    const qint64 toldAt = clock.elapsed();
    EXPECT_EQ(title()->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(title()->isVisible());
    // For a person to look at: the strip with the notice.
    panel->grab(QRect(0, 0, panel->width(), 42)).save(QStringLiteral("trade_strip_session_notice.png"));
    // Minutes of it, in back-offs: the notice stands, is not told again, and nothing pops up.
    const int relogins = sessions.relogins();
    QTest::qWait(4 * kBackoffMs);
    EXPECT_EQ(title()->text(), notice);
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(told.isEmpty()) << toldText().toStdString();
    EXPECT_LE(sessions.relogins(), relogins + 5) << "relogins beyond one a back-off";
    EXPECT_GE(heartbeats(), 4) << "the heartbeat went on";

    // The server keeps sessions again: the heartbeat's next relogin holds, and its answer ends the notice.
    sessions.keepNoSession(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return title()->text() == functionTitle; }, support::kPatienceMs))
        << title()->text().toStdString();
    EXPECT_EQ(title()->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_TRUE(told.isEmpty()) << toldText().toStdString();
    std::printf("[ info ] heartbeat lost: told in the strip %.1f s after the first lost heartbeat, cleared %.1f s "
                "after the server kept sessions again\n",
                double(toldAt) / 1000.0, double(clock.elapsed() - toldAt - 4 * kBackoffMs) / 1000.0);
}

// The heartbeat is on the wire when the user places an order, and the server, which reads a link's next request
// only once it has answered the one before, answers it far later than the time an answer may take. The order is
// not written on the link that got no answer, which is judged the answer time after the click: the next session
// takes it, or, when its own time from that judgment runs out first, the user reads that it was not sent; either
// way within twice the answer time from the click. The user then checks the day's orders and
// places it again where they do not show it: the server carries out as many orders as the user was told were
// placed, also once it has read whatever the first link held.
TEST_F(TradeRoadFaults, AnOrderBehindALateHeartbeatIsCarriedOutOnlyAsTheUserIsTold)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    trade.setNjobtimeout(kAnswerLimitSeconds);
    tradeServer.serveOneAtATime(true);
    peers::TradeReplyPlan late;
    late.delayMs = 2500 * kAnswerLimitSeconds; // 40 s against 25
    tradeServer.setFunctionPlan(0, late);
    const int carried = sessions.ordersAccepted();
    const int earlier = ordersHeldOf(QStringLiteral("600000")); // what the user has placed before today
    const int beats = heartbeats();
    hub.startSendCHB();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() == beats + 1; }, support::kPatienceMs));
    tradeServer.setFunctionPlan(0, std::nullopt); // the first heartbeat only
    QTest::qWait(80);                              // a second after it
    ASSERT_TRUE(buttonInSideColour());
    clickOrder();
    QTest::qWait(300);
    EXPECT_FALSE(buttonInSideColour()) << "nothing shows the order waits";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs)) << toldText().toStdString();
    EXPECT_LE(told.first().second, 2 * kAnswerLimitSeconds * 1000 + 700) << toldText().toStdString();
    EXPECT_NE(told.first().first, kUnknownOutcome) << "written on the link that got no answer";

    // As the user does: the day's orders once the link is back; the order again where they do not show it; told its
    // outcome is unknown, the day's orders again first.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return trade.m_bconokflag && !trade.breloginflag && settled(); },
                                    support::kPatienceMs));
        ASSERT_NO_FATAL_FAILURE(openFromTree(QStringLiteral("当日委托")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dayOrders()->m_bbusy && settled(); }, support::kPatienceMs));
        if (dayOrdersOf(QStringLiteral("600000")) > earlier)
            break;
        ASSERT_NO_FATAL_FAILURE(fillOrder());
        const qsizetype before = told.size();
        QTest::mouseClick(orderButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() > before; }, support::kPatienceMs));
        if (told.last().first != kUnknownOutcome)
            break;
    }
    // Past the late answer: whatever the server read of the first link is carried out by now.
    QTest::qWait(int(std::max<qint64>(0, late.delayMs + 1000 - clock.elapsed())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
    const int done = sessions.ordersAccepted() - carried;
    EXPECT_EQ(done, confirmations()) << toldText().toStdString();
    EXPECT_EQ(confirmations(), 1) << toldText().toStdString();
    printTold("order behind a late heartbeat, checked and placed again", done);
}

// Every heartbeat is answered wrongly: at once under request index 77, which no request has, or 40 s late against
// the 25 an answer may take. An order clicked while a heartbeat waits for its answer waits behind it. Nobody waits
// on the heartbeat's answer, so its link is judged at the answer time from the click: the order goes out on a new
// link and is carried out within its own time from then, and so is a second order after the next heartbeat. The
// server carries out as many orders as the user was told were placed.
TEST_F(TradeRoadFaults, AnOrderBehindAHeartbeatAnsweredWronglyGoesOutOnANewLinkInItsTime)
{
    // The product's 25 s as 10, 40 s as 16. The order is clicked 4 s after the heartbeat: its link is judged the
    // answer time after the click, before the late answer comes, and the new link's connect, key exchange and
    // relogin (up to about 2 s on a loaded machine with the sanitizers) then have the order's own time.
    constexpr qint32 limitSeconds = 10;
    constexpr int clickAfterMs = 4000;
    peers::TradeReplyPlan otherIndex;
    otherIndex.transkey = 77;
    peers::TradeReplyPlan late;
    late.delayMs = 1600 * limitSeconds;
    const struct {
        const char* name;
        const peers::TradeReplyPlan* plan;
    } cases[] = {{"heartbeat answered under index 77", &otherIndex}, {"heartbeat answered 40 s late", &late}};
    trade.setNjobtimeout(limitSeconds);
    tradeServer.serveOneAtATime(true);
    ASSERT_NO_FATAL_FAILURE(reconnectAtOnce());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int carried = sessions.ordersAccepted();
        int confirmed = 0;
        for (int round = 0; round < 2; ++round) {
            ASSERT_NO_FATAL_FAILURE(fillOrder());
            tradeServer.setFunctionPlan(0, *c.plan);
            const int relogins = sessions.relogins();
            const int before = sessions.ordersAccepted();
            const int beats = heartbeats();
            hub.startSendCHB();
            ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() == beats + 1; }, support::kPatienceMs));
            QTest::qWait(clickAfterMs);
            clickOrder();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs))
                << toldText().toStdString();
            // A confirmation, not a late answer: written on the new link and answered in its time.
            EXPECT_TRUE(told.first().first.startsWith(QStringLiteral("委托已提交,合同号是")))
                << toldText().toStdString();
            EXPECT_GT(sessions.relogins(), relogins) << "not on a new link";
            confirmed += confirmations();
            printTold(c.name, sessions.ordersAccepted() - before);
            tradeServer.setFunctionPlan(0, std::nullopt);
            ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && !trade.breloginflag && trade.m_bconokflag; },
                                        support::kPatienceMs));
        }
        // Past the late heartbeat's answer on the link left: nothing more is carried out.
        QTest::qWait(late.delayMs / 4);
        EXPECT_EQ(sessions.ordersAccepted() - carried, confirmed) << toldText().toStdString();
        EXPECT_EQ(confirmed, 2);
    }
}

// Every answer takes 20 s against the 25 an answer may take, on a link that works. The user places an order and
// opens two lists behind it: what waited behind the slow server and was not sent, and what was answered after the
// user's time, is told as the slow server's doing, never as a lost link; the link is kept.
TEST_F(TradeRoadFaults, WhatASlowServerHeldIsToldAsTheServersSlownessNotALostLink)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    const int delayMs = 800 * kAnswerLimitSeconds;
    slowServer(delayMs);
    const int carried = sessions.ordersAccepted();
    const int relogins = sessions.relogins();
    clickOrder();
    for (const char* name : {"当日委托", "资金股份"})
        ASSERT_NO_FATAL_FAILURE(openFromTree(QString::fromUtf8(name)));
    const QString slowNotSent = QStringLiteral("查询未发送:\r交易服务器应答缓慢,请稍候重试!");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(told.begin(), told.end(), [&](const auto& alert) { return alert.first == slowNotSent; });
        },
        support::kPatienceMs))
        << toldText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && clock.elapsed() > 3 * delayMs; }, support::kPatienceMs))
        << toldText().toStdString();
    tradeServer.setDefaultPlan(peers::TradeReplyPlan{});
    EXPECT_EQ(sessions.relogins(), relogins) << "a working link was closed: " << toldText().toStdString();
    for (const auto& alert : told) {
        EXPECT_FALSE(alert.first.contains(QStringLiteral("交易连接未能恢复"))) << toldText().toStdString();
        EXPECT_FALSE(alert.first.contains(QStringLiteral("网络已断开"))) << toldText().toStdString();
    }
    EXPECT_EQ(confirmations(), 1) << toldText().toStdString();
    EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
    printTold("every answer 20 s, an order and two lists", sessions.ordersAccepted() - carried);
}

// The heartbeat is answered slowly (within its time) and the user opens the day's orders right after an order that
// waits behind it: the order goes out first, and the list the user reads shows it.
TEST_F(TradeRoadFaults, TheDayOrdersAskedAfterAnOrderAreAskedAfterItAndShowIt)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    trade.setNjobtimeout(kAnswerLimitSeconds);
    tradeServer.serveOneAtATime(true);
    peers::TradeReplyPlan slow;
    slow.delayMs = 400 * kAnswerLimitSeconds;
    tradeServer.setFunctionPlan(0, slow);
    const int carried = sessions.ordersAccepted();
    const int earlier = ordersHeldOf(QStringLiteral("600000"));
    const qsizetype since = tradeServer.requests().size();
    hub.startSendCHB();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() > 0 && firstRequestOf(0, since) >= 0; },
                                support::kPatienceMs));
    tradeServer.setFunctionPlan(0, std::nullopt);
    clickOrder();
    QTest::qWait(100);
    ASSERT_NO_FATAL_FAILURE(openFromTree(QStringLiteral("当日委托")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() == 1 && !dayOrders()->m_bbusy && settled(); },
                                support::kPatienceMs))
        << toldText().toStdString();
    const qsizetype order = firstRequestOf(202, since);
    const qsizetype orders = firstRequestOf(1102, since);
    ASSERT_GE(order, 0);
    ASSERT_GE(orders, 0);
    EXPECT_LT(order, orders) << "the list asked after the order went out before it";
    EXPECT_EQ(dayOrdersOf(QStringLiteral("600000")), earlier + 1) << "the list does not show the order";
    EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
    EXPECT_EQ(told.size(), 1) << toldText().toStdString();
    printTold("day orders asked behind an order", sessions.ordersAccepted() - carried);
}

// The user opens the day's orders, then the positions, while the link is rebuilt (the key exchange takes its
// time): each says that it was not sent and why, once, rather than showing an empty list.
TEST_F(TradeRoadFaults, AListOpenedDuringAReconnectionSaysItWasNotSent)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    peers::TradeReplyPlan slow;
    slow.delayMs = 3000;
    tradeServer.setPathPlan("/Session.dll?CMD=ssltouch", slow);
    sessions.expireSession();
    told.clear();
    clock.start();
    hub.startSendCHB();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trade.breloginflag; }, support::kPatienceMs));
    for (const char* name : {"当日委托", "资金股份"}) {
        const qsizetype before = told.size();
        ASSERT_NO_FATAL_FAILURE(openFromTree(QString::fromUtf8(name)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() > before; }, support::kPatienceMs)) << name;
        QTest::qWait(100);
        ASSERT_EQ(told.size(), before + 1) << name << ": " << toldText().toStdString();
        EXPECT_TRUE(told.last().first.startsWith(QStringLiteral("查询未发送:\r"))) << told.last().first.toStdString();
        EXPECT_TRUE(told.last().first.contains(QStringLiteral("请稍候重试"))) << told.last().first.toStdString();
        EXPECT_TRUE(trade.breloginflag) << name << ": asked after the reconnection";
    }
    tradeServer.setPathPlan("/Session.dll?CMD=ssltouch", std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !trade.breloginflag && settled(); }, support::kPatienceMs));
    QTest::qWait(300);
    EXPECT_EQ(told.size(), 2) << "the client's own requests said something: " << toldText().toStdString();
    printTold("lists opened during a reconnection", 0);
}

// The server answers a call of the key exchange twice at a relogin (the second answer to the shake cannot be read
// under the key it agreed): the relogin holds, nothing tells a failure, and the next order is placed.
TEST_F(TradeRoadFaults, AKeyExchangeAnsweredTwiceAtAReloginRaisesNoFailure)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    for (const char* path : {"/Session.dll?CMD=ssltouch", "/Session.dll?CMD=sslshake"}) {
        peers::TradeReplyPlan twice;
        twice.twice = true;
        tradeServer.setPathPlan(path, twice);
        const int relogins = sessions.relogins();
        const int carried = sessions.ordersAccepted();
        sessions.expireSession();
        told.clear();
        clock.start();
        hub.startSendCHB();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sessions.relogins() == relogins + 1 && !trade.breloginflag; },
                                    support::kPatienceMs))
            << path;
        QTest::qWait(500);
        tradeServer.setPathPlan(path, std::nullopt);
        EXPECT_TRUE(told.isEmpty()) << path << ": " << toldText().toStdString();
        EXPECT_FALSE(trade.bneedreloginflag) << path;
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
        ASSERT_NO_FATAL_FAILURE(fillOrder());
        clickOrder();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs)) << path;
        EXPECT_EQ(confirmations(), 1) << path << ": " << toldText().toStdString();
        EXPECT_EQ(sessions.ordersAccepted() - carried, 1) << path;
        printTold(path, sessions.ordersAccepted() - carried);
    }
}

// The relogin's answer is cut mid-body (the link closed) with an order held over it: the retry on a new link starts
// with the key exchange, and when the relogin is then refused, the user reads that the order was not sent.
TEST_F(TradeRoadFaults, AReloginCutMidBodyIsRetriedAfterAKeyExchangeAndTheHeldOrderIsTold)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    peers::TradeReplyPlan cut;
    cut.cutAfter = 160; // the header and part of the body
    // The order's answer is the session-loss answer; then the key exchange, then the relogin, cut.
    peers::TradeReplyPlan lost;
    lost.text = QStringLiteral("F|423|SESSION无效");
    tradeServer.planReplies({lost, peers::TradeReplyPlan{}, peers::TradeReplyPlan{}, cut});
    const int carried = sessions.ordersAccepted();
    const int relogins = sessions.relogins();
    const qsizetype since = tradeServer.requests().size();
    clickOrder();
    const auto requestsSince = [&] {
        QByteArrayList seen;
        for (qsizetype i = since; i < tradeServer.requests().size(); ++i) {
            const peers::TradeRequest& r = tradeServer.requests()[i];
            seen << (r.funcId() > 0 ? QByteArray::number(r.funcId()) : r.path);
        }
        return seen.join(' ').toStdString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() >= 2; }, support::kPatienceMs))
        << toldText().toStdString() << "; requests: " << requestsSince();
    QTest::qWait(300);
    // At the server: after the cut relogin, a key exchange on the new link before the relogin is sent again.
    QList<QByteArray> after;
    bool cutSeen = false;
    for (qsizetype i = since; i < tradeServer.requests().size(); ++i) {
        const peers::TradeRequest& r = tradeServer.requests()[i];
        if (cutSeen)
            after << (r.funcId() == 100 ? QByteArray("relogin") : r.path);
        cutSeen = cutSeen || r.funcId() == 100;
    }
    ASSERT_GE(after.size(), 3) << QByteArrayList(after).join(' ').toStdString();
    EXPECT_EQ(after.mid(0, 3), (QList<QByteArray>{"/Session.dll?CMD=ssltouch", "/Session.dll?CMD=sslshake", "relogin"}));
    EXPECT_EQ(sessions.relogins(), relogins + 1) << "the cut relogin was carried out, the retry refused";
    bool notSent = false;
    for (const auto& alert : told)
        notSent = notSent || alert.first.startsWith(QStringLiteral("委托未发送"));
    EXPECT_TRUE(notSent) << toldText().toStdString();
    EXPECT_EQ(sessions.ordersAccepted() - carried, confirmations());
    printTold("relogin cut mid-body with an order held", sessions.ordersAccepted() - carried);
}

// Every answer takes a fifth of the time an answer may take, and the order meets a lost session: the relogin that
// follows (connect, key exchange, relogin) takes longer than the order's time left. The user reads what became of
// the order within its time from the click, and the server carries out only what the user was told was placed.
TEST_F(TradeRoadFaults, AnOrderHeldOverASlowReloginIsToldWithinItsTimeFromTheClick)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    trade.setNjobtimeout(kAnswerLimitSeconds);
    peers::TradeReplyPlan slow;
    slow.delayMs = 300 * kAnswerLimitSeconds; // 5 s against 25, and a little more
    tradeServer.setDefaultPlan(slow);
    sessions.expireSession();
    const int carried = sessions.ordersAccepted();
    clickOrder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs)) << toldText().toStdString();
    EXPECT_LE(told.first().second, kAnswerLimitSeconds * 1000 + 700) << toldText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !trade.breloginflag && settled(); }, support::kPatienceMs));
    QTest::qWait(2 * slow.delayMs);
    tradeServer.setDefaultPlan(peers::TradeReplyPlan{});
    EXPECT_EQ(sessions.ordersAccepted() - carried, confirmations()) << toldText().toStdString();
    printTold("order held over a slow relogin", sessions.ordersAccepted() - carried);
}

// An order whose answer takes its time: the button shows it waits from the click until the answer, and only then;
// a second click meanwhile sends nothing, and the keyboard stays where the user left it.
TEST_F(TradeRoadFaults, TheOrderButtonShowsItsOrderWaitingUntilTheAnswer)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    peers::TradeReplyPlan slow;
    slow.delayMs = 1000;
    tradeServer.setFunctionPlan(202, slow);
    ASSERT_TRUE(buttonInSideColour());
    const int orders = tradeRequests(202);
    clickOrder();
    QTest::qWait(200);
    EXPECT_FALSE(buttonInSideColour()) << "nothing shows the order waits";
    EXPECT_TRUE(orderButton()->isEnabled()) << "the keyboard would leave a disabled button";
    QTest::mouseClick(orderButton(), Qt::LeftButton);
    EXPECT_TRUE(told.isEmpty()) << toldText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs));
    EXPECT_TRUE(told.first().first.contains(QStringLiteral("合同号是"))) << toldText().toStdString();
    EXPECT_GE(told.first().second, slow.delayMs);
    EXPECT_TRUE(buttonInSideColour());
    EXPECT_EQ(tradeRequests(202), orders + 1) << "the click while it waited sent an order";
}

// The user turns to the sell form while a buy order waits: the form's button still shows that an order waits, and a
// click on it sends nothing, until the buy order's answer; then it is the sell side's again.
TEST_F(TradeRoadFaults, TheOrderButtonShowsTheWaitAfterTheFormTurnsToSell)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    peers::TradeReplyPlan slow;
    slow.delayMs = 1500;
    tradeServer.setFunctionPlan(202, slow);
    const int orders = tradeRequests(202);
    clickOrder();
    QTest::qWait(200);
    ASSERT_FALSE(buttonInSideColour());
    QTest::mouseClick(panel->button(ETradeMainView::kSell), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return orderButton()->text() == QStringLiteral("卖出下单"); }, support::kPatienceMs));
    QTest::qWait(100);
    EXPECT_FALSE(buttonDrawnIn(Qt::green)) << "the sell form's button reads as ready while the buy order waits";
    QTest::mouseClick(orderButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs));
    EXPECT_TRUE(told.first().first.contains(QStringLiteral("合同号是"))) << toldText().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return buttonDrawnIn(Qt::green); },
                                support::kPatienceMs)) << "still drawn as waiting";
    EXPECT_EQ(tradeRequests(202), orders + 1);
}

// The link closes under an order, before its answer or half-way through it. The user reads that its outcome is
// unknown, once; the day's orders the form asks and the list it opens for it wait for the new session instead of
// being refused, raise no refusal's alert, and tell the user whether the order stands there (its contract number
// and state) or not. Found, the same order entered again is not sent without the user confirming a second order.
TEST_F(TradeRoadFaults, AnOrderWhoseLinkClosesIsLookedForInTheDayOrdersOnceTheLinkIsBack)
{
    struct Case {
        const char* name;
        peers::TradeReplyPlan plan;
        bool carriedOut; // the server read the order before the link closed
    };
    peers::TradeReplyPlan halfWay;
    halfWay.cutAfter = 120; // the header and part of the body
    peers::TradeReplyPlan refused; // not carried out, and closed instead of its answer
    refused.text = QStringLiteral("F|-1|委托失败");
    refused.wireBytes = QByteArray();
    refused.closeAfter = true;
    const Case cases[] = {
        {"closed, the order not carried out", refused, false},
        {"reset half-way through the answer", halfWay, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fillOrder());
        const int carried = sessions.ordersAccepted();
        const int relogins = sessions.relogins();
        const int earlier = ordersHeldOf(QStringLiteral("600000"));
        secondOrderQuestions = 0;
        tradeServer.setFunctionPlan(202, c.plan);
        clickOrder();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs));
        EXPECT_EQ(told.first().first, kUnknownOutcome) << toldText().toStdString();
        tradeServer.setFunctionPlan(202, std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() >= 2; },
                                    support::kPatienceMs)) << toldText().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return sessions.relogins() == relogins + 1 && !trade.breloginflag && settled(); },
            support::kPatienceMs));
        QTest::qWait(300);
        ASSERT_EQ(told.size(), 2) << toldText().toStdString();
        EXPECT_TRUE(told[1].first.startsWith(c.carriedOut ? kFoundInDayOrders : kNotInDayOrders))
            << toldText().toStdString();
        for (const auto& alert : told)
            EXPECT_FALSE(alert.first.contains(QStringLiteral("状态码")) || alert.first.contains(QStringLiteral("-101")) ||
                         alert.first.contains(QStringLiteral("重连成功")))
                << alert.first.toStdString();
        EXPECT_EQ(sessions.ordersAccepted() - carried, c.carriedOut ? 1 : 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dayOrders()->m_bbusy; }, support::kPatienceMs));
        EXPECT_EQ(dayOrdersOf(QStringLiteral("600000")), earlier + (c.carriedOut ? 1 : 0))
            << "the list the form opened does not show the day's orders";
        std::printf("[ info ] %s: \"%s\" %.1f s after the click, then \"%s\" %.1f s\n", c.name,
                    told[0].first.toUtf8().constData(), double(told[0].second) / 1000.0,
                    told[1].first.toUtf8().constData(), double(told[1].second) / 1000.0);

        // The same order again: found, it goes only as a confirmed second order (declined here); not found, at once.
        const int sent = sameOrderAgain();
        EXPECT_EQ(secondOrderQuestions, c.carriedOut ? 1 : 0);
        EXPECT_EQ(sent, c.carriedOut ? 0 : 1) << toldText().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
        EXPECT_EQ(sessions.ordersAccepted() - carried, confirmations()) << toldText().toStdString();
        printTold(c.name, sessions.ordersAccepted() - carried);
    }
}

// The same from the fast-order window: its order is reset half-way through its answer (carried out). The form closes
// its window and opens the day's orders in the panel; that list follows the order as the panel form's does: it waits
// for the new session, raises no refusal's alert, and shows the order.
TEST_F(TradeRoadFaults, AFastOrderWhoseLinkClosesIsLookedForInTheDayOrdersItOpens)
{
    ETradeWTView fast(QRect(0, 0, 258, 215), &hub, 0);
    ASSERT_NO_FATAL_FAILURE(openFastBuy(fast));
    const int carried = sessions.ordersAccepted();
    const int earlier = ordersHeldOf(QStringLiteral("600000"));
    ASSERT_NO_FATAL_FAILURE(clickFastOrderResetHalfWay(fast));
    ASSERT_TRUE(dayOrders()->isVisible()) << "the form did not open the day's orders";
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const auto& a) { return a.first.startsWith(kFoundInDayOrders); }))
        << toldText().toStdString();
    for (const auto& alert : told)
        EXPECT_FALSE(alert.first.contains(QStringLiteral("状态码")) || alert.first.contains(QStringLiteral("查询未发送")))
            << alert.first.toStdString();
    EXPECT_EQ(dayOrdersOf(QStringLiteral("600000")), earlier + 1)
        << "the list the form opened does not show the day's orders: "
        << namedControl<QLabel>(*dayOrders(), "pageInfoLabel")->text().toStdString();
    EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
    printTold("fast order reset half-way", sessions.ordersAccepted() - carried);
}

// The same order again once the day's orders list the one of unknown outcome, sent by Return in its quantity: the
// question of a second order answered by its default (取消, as Escape does) sends nothing and gives the keyboard
// back to the quantity, where the digit typed next lands instead of opening the keyboard wizard behind.
TEST_F(TradeRoadFaults, TheSecondOrderQuestionDeclinedGivesTheKeysBackToTheQuantity)
{
    ASSERT_NO_FATAL_FAILURE(makeWindowActive());
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    const int relogins = sessions.relogins();
    peers::TradeReplyPlan halfWay;
    halfWay.cutAfter = 120;
    tradeServer.setFunctionPlan(202, halfWay);
    clickOrder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs));
    tradeServer.setFunctionPlan(202, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return told.size() >= 2 && sessions.relogins() == relogins + 1 && !trade.breloginflag && settled(); },
        support::kPatienceMs))
        << toldText().toStdString();
    ASSERT_TRUE(told[1].first.startsWith(kFoundInDayOrders)) << toldText().toStdString();

    ASSERT_NO_FATAL_FAILURE(fillOrder());
    auto* quantity = namedControl<QLineEdit>(*form(), "gpnumText");
    QTest::mouseClick(quantity, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), quantity);
    quantity->end(false);
    secondOrderQuestions = 0;
    const int orders = tradeRequests(202);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(secondOrderQuestions, 1);
    QWidget* keys = QApplication::focusWidget();
    EXPECT_EQ(keys, quantity) << "the keyboard is in " << (keys ? keys->objectName().toStdString() : "nothing");
    ASSERT_TRUE(keys);
    QTest::keyClicks(keys, QStringLiteral("5"));
    EXPECT_EQ(quantity->text(), QStringLiteral("1005"));
    EXPECT_FALSE(view->keyShowFlag) << "the digit opened the keyboard wizard";
    QTest::qWait(200);
    EXPECT_EQ(tradeRequests(202), orders) << "an order went";
}

// The same order again, sent by Return in its quantity, while the day's orders asked after the one of unknown outcome
// were refused: the user reads that its outcome is unknown, nothing goes, and once that box is closed the keyboard
// is back in the quantity, where the digit typed next lands instead of opening the keyboard wizard behind.
TEST_F(TradeRoadFaults, TheUnknownOutcomeToldAgainGivesTheKeysBackToTheQuantity)
{
    ASSERT_NO_FATAL_FAILURE(makeWindowActive());
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    const int relogins = sessions.relogins();
    peers::TradeReplyPlan halfWay;
    halfWay.cutAfter = 120;
    tradeServer.setFunctionPlan(202, halfWay);
    peers::TradeReplyPlan refused;
    refused.text = QStringLiteral("F|-102|查询功能暂停使用");
    tradeServer.setFunctionPlan(1102, refused);
    clickOrder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs));
    tradeServer.setFunctionPlan(202, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return told.size() >= 2 && sessions.relogins() == relogins + 1 && !trade.breloginflag && settled(); },
        support::kPatienceMs))
        << toldText().toStdString();
    ASSERT_TRUE(told[1].first.contains(QStringLiteral("查询功能暂停使用"))) << toldText().toStdString();

    ASSERT_NO_FATAL_FAILURE(fillOrder());
    auto* quantity = namedControl<QLineEdit>(*form(), "gpnumText");
    QTest::mouseClick(quantity, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), quantity);
    quantity->end(false);
    told.clear();
    const int orders = tradeRequests(202);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_FALSE(told.isEmpty());
    EXPECT_EQ(told.first().first, kUnknownOutcome) << toldText().toStdString();
    QWidget* keys = QApplication::focusWidget();
    EXPECT_EQ(keys, quantity) << "the keyboard is in " << (keys ? keys->objectName().toStdString() : "nothing");
    ASSERT_TRUE(keys);
    QTest::keyClicks(keys, QStringLiteral("5"));
    EXPECT_EQ(quantity->text(), QStringLiteral("1005"));
    EXPECT_FALSE(view->keyShowFlag) << "the digit opened the keyboard wizard";
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
    EXPECT_EQ(tradeRequests(202), orders) << "an order went";
    tradeServer.setFunctionPlan(1102, std::nullopt);
}

// A batch of two cancels from the cancel list, the link reset half-way through the first one's answer (the server
// carried it out). The second, a request of the user's made while the link is rebuilt, is not held for the new
// session: it does not go out unasked after the relogin. The user reads that the batch's outcome is unknown, once and
// with no refusal's status code, and the list asked again after it waits for the new session and shows what the
// server did.
TEST_F(TradeRoadFaults, ABatchCancelWhoseFirstLinkClosesTellsEachCancelAsTheServerTookIt)
{
    peers::TradeCancelPeer cancels{tradeServer, sessions};
    ASSERT_NO_FATAL_FAILURE(openCancelList(cancels, 3));
    const int relogins = sessions.relogins();
    peers::TradeReplyPlan halfWay;
    halfWay.cutAfter = 120;
    tradeServer.planReplies({halfWay}); // the first cancel's answer only
    dayOrders()->selectRows({0, 1});
    told.clear();
    clock.start();
    dayOrders()->myWtCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sessions.relogins() == relogins + 1 && !trade.breloginflag && settled() && !dayOrders()->m_bbusy; },
        support::kPatienceMs))
        << toldText().toStdString();
    QTest::qWait(300);
    const QStringList done = cancels.cancelsReceived();
    std::printf("[ info ] batch cancel, the first reset half-way: cancels at the server %s; rows left %d; read: %s\n",
                done.join(' ').toUtf8().constData(), int(dayOrders()->showDataArray.size()),
                toldText().toUtf8().constData());
    EXPECT_EQ(done, QStringList{QStringLiteral("5001")});
    EXPECT_EQ(dayOrders()->showDataArray.size(), 2) << "the list asked again does not show the cancel done";
    ASSERT_EQ(told.size(), 1) << toldText().toStdString();
    EXPECT_TRUE(told[0].first.contains(QStringLiteral("撤单结果未知"))) << toldText().toStdString();
    for (const auto& alert : told)
        EXPECT_FALSE(alert.first.contains(QStringLiteral("状态码"))) << alert.first.toStdString();
}

// The link is reset half-way through an order's answer (the order carried out) and the site goes down with it, so
// the reconnection fails: the day's orders the form opened by itself are refused, and the list says why it is
// empty rather than a bare "共0条". Once the site is back, the user's 刷新 shows the order.
TEST_F(TradeRoadFaults, ADayOrdersListLeftEmptyByARefusalSaysWhyAndShowsTheOrdersOnceAskedAgain)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    const quint16 port = tradeServer.serverPort();
    const int earlier = ordersHeldOf(QStringLiteral("600000"));
    const int carried = sessions.ordersAccepted();
    peers::TradeReplyPlan halfWay;
    halfWay.cutAfter = 120;
    tradeServer.setFunctionPlan(202, halfWay);
    const QMetaObject::Connection down =
        QObject::connect(&tradeServer, &peers::TradeServer::requestReceived, [&](const peers::TradeRequest& r) {
            if (r.funcId() == 202)
                tradeServer.stopListening();
        });
    clickOrder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(told.first().first, kUnknownOutcome) << toldText().toStdString();
    QObject::disconnect(down);
    tradeServer.setFunctionPlan(202, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && !trade.breloginflag && !dayOrders()->m_bbusy; },
                                support::kPatienceMs));
    QTest::qWait(300);
    ASSERT_TRUE(dayOrders()->isVisible()) << "the form did not open the day's orders";
    auto* pageInfo = namedControl<QLabel>(*dayOrders(), "pageInfoLabel");
    auto* refresh = namedControl<QPushButton>(*dayOrders(), "refreshButton");
    EXPECT_TRUE(dayOrders()->showDataArray.isEmpty());
    EXPECT_EQ(pageInfo->text().toStdString(), QStringLiteral("查询未发送:交易连接未能恢复,请稍候重试!").toStdString())
        << toldText().toStdString();
    EXPECT_TRUE(pageInfo->isVisible());

    // The site is back. The first 刷新 starts the reconnection (and may be refused while it runs); the user asks
    // again once the link is back.
    ASSERT_TRUE(tradeServer.listen(QHostAddress::LocalHost, port));
    for (int ask = 0; ask < 2 && dayOrdersOf(QStringLiteral("600000")) != earlier + 1; ++ask) {
        QTest::mouseClick(refresh, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return settled() && !trade.breloginflag && !dayOrders()->m_bbusy; }, support::kPatienceMs));
        QTest::qWait(300);
    }
    EXPECT_EQ(dayOrdersOf(QStringLiteral("600000")), earlier + 1) << toldText().toStdString();
    EXPECT_TRUE(pageInfo->text().contains(QStringLiteral("共"))) << pageInfo->text().toStdString();
    EXPECT_FALSE(pageInfo->text().contains(QStringLiteral("查询未发送"))) << pageInfo->text().toStdString();
    EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
    printTold("order reset half-way, the site down", sessions.ordersAccepted() - carried);
}

// The order's answer comes later than the time the user waits (30 s against 25), on a link that works. The user
// reads that its outcome is unknown at its time from the click, then the late answer as that order's answer; the
// link is not closed under it (no relogin), the list the form opened shows the order, and the same order entered
// again goes only as a second order the user confirms.
TEST_F(TradeRoadFaults, AnOrderAnsweredLateIsReadShownAndNotSentAgainUnasked)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    trade.setNjobtimeout(kAnswerLimitSeconds);
    peers::TradeReplyPlan late;
    late.delayMs = 1200 * kAnswerLimitSeconds; // 30 s against 25
    tradeServer.setFunctionPlan(202, late);
    const int carried = sessions.ordersAccepted();
    const int relogins = sessions.relogins();
    const int earlier = ordersHeldOf(QStringLiteral("600000"));
    clickOrder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() == 1; }, support::kPatienceMs))
        << toldText().toStdString();
    tradeServer.setFunctionPlan(202, std::nullopt);
    ASSERT_GE(told.size(), 2) << toldText().toStdString();
    EXPECT_EQ(told[0].first, kUnknownOutcome) << toldText().toStdString();
    EXPECT_GE(told[0].second, kAnswerLimitSeconds * 1000);
    EXPECT_LE(told[0].second, kAnswerLimitSeconds * 1000 + 700);
    EXPECT_TRUE(told[1].first.startsWith(kLateAnswerAbout + QStringLiteral("委托已提交,合同号是")))
        << toldText().toStdString();
    EXPECT_GT(told[1].second, told[0].second) << "the late answer came before the user's time had run out";
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && !dayOrders()->m_bbusy; }, support::kPatienceMs));
    QTest::qWait(300);
    EXPECT_EQ(told.size(), 2) << toldText().toStdString();
    EXPECT_EQ(sessions.relogins(), relogins) << "the working link was closed";
    EXPECT_EQ(dayOrdersOf(QStringLiteral("600000")), earlier + 1) << "the list the form opened does not show it";

    secondOrderQuestions = 0;
    EXPECT_EQ(sameOrderAgain(), 0) << toldText().toStdString();
    EXPECT_EQ(secondOrderQuestions, 1);
    // Confirmed as a second order, it goes.
    confirmSecondOrder = true;
    EXPECT_EQ(sameOrderAgain(), 1) << toldText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() == 2 && settled(); },
                                support::kPatienceMs)) << toldText().toStdString();
    EXPECT_EQ(sessions.ordersAccepted() - carried, confirmations());
    printTold("order answered 30 s late", sessions.ordersAccepted() - carried);
}

// The server carries the order out and answers with what cannot be read (a text that is neither a table nor an
// error line): at once, or after the user was told its outcome is unknown. The order may stand at the exchange, as
// one whose answer never came: the user reads that its outcome is unknown, never a refusal with the server's reason,
// the day's orders are opened and show it, and the same order entered again goes only as a second order the user
// confirms. A late answer that cannot be read tells nothing and lifts nothing.
TEST_F(TradeRoadFaults, AnOrderAnsweredWithWhatCannotBeReadIsFollowedAsOneNotAnswered)
{
    const peers::TradeServer::Handler carryOut = tradeServer.handler(202);
    ASSERT_TRUE(carryOut);
    tradeServer.setHandler(202, [carryOut](const peers::TradeRequest& r) {
        carryOut(r);
        return QStringLiteral("委托成功");
    });
    const struct {
        const char* name;
        int delayMs;
    } cases[] = {
        {"answered at once", 0},
        {"answered after its time ran out", 1200 * kAnswerLimitSeconds}, // 30 s against 25
    };
    trade.setNjobtimeout(kAnswerLimitSeconds);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fillOrder());
        peers::TradeReplyPlan plan;
        plan.delayMs = c.delayMs;
        tradeServer.setFunctionPlan(202, plan);
        const int carried = sessions.ordersAccepted();
        const int relogins = sessions.relogins();
        const int earlier = ordersHeldOf(QStringLiteral("600000"));
        // The case before left the same order standing: this one goes as a second order.
        confirmSecondOrder = true;
        clickOrder();
        confirmSecondOrder = false;
        ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() >= 2; },
                                    support::kPatienceMs)) << toldText().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && !dayOrders()->m_bbusy; }, support::kPatienceMs));
        tradeServer.setFunctionPlan(202, std::nullopt);
        QTest::qWait(300);
        ASSERT_EQ(told.size(), 2) << toldText().toStdString();
        EXPECT_EQ(told[0].first, kUnknownOutcome);
        EXPECT_TRUE(told[1].first.startsWith(kFoundInDayOrders)) << toldText().toStdString();
        EXPECT_EQ(sessions.relogins(), relogins) << "the working link was closed";
        EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
        ASSERT_TRUE(dayOrders()->isVisible()) << "the form did not open the day's orders";
        EXPECT_EQ(dayOrdersOf(QStringLiteral("600000")), earlier + 1) << "the list the form opened does not show it";

        secondOrderQuestions = 0;
        EXPECT_EQ(sameOrderAgain(), 0) << toldText().toStdString();
        EXPECT_EQ(secondOrderQuestions, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
    }
    tradeServer.setHandler(202, carryOut);
}

// The order's answer does not come in its time, and the user, told its outcome is unknown, places another order
// (200 shares), which waits behind it. The server then answers the first with the session's loss. The loss is the
// first order's late answer, told as its answer: it is not written again (on the new session) nor told as not sent
// where the second order's answer is read; the second goes out on the new session and is told placed, once. Either
// way the relogin takes: slowly (the first order's time from the click has long run out while it waits) or at once.
TEST_F(TradeRoadFaults, ALateSessionLossIsTheEarlierOrdersAnswerAndTheNextOrderGetsItsOwn)
{
    const struct {
        const char* name;
        int reloginDelayMs;
    } cases[] = {
        {"the relogin slow", 1000},
        {"the relogin at once", 0},
    };
    constexpr qint32 limitSeconds = 3;
    trade.setNjobtimeout(limitSeconds);
    ASSERT_NO_FATAL_FAILURE(reconnectAtOnce());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fillOrder());
        peers::TradeReplyPlan lost;
        lost.delayMs = 1300 * limitSeconds;
        lost.text = QStringLiteral("F|423|SESSION无效");
        tradeServer.setFunctionPlan(202, lost);
        peers::TradeReplyPlan relogin;
        relogin.delayMs = c.reloginDelayMs;
        tradeServer.setFunctionPlan(100, relogin);
        const int carried = sessions.ordersAccepted();
        const int relogins = sessions.relogins();
        const int orders = tradeRequests(202);
        clickOrder();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(202) == orders + 1; }, support::kPatienceMs));
        tradeServer.setFunctionPlan(202, std::nullopt); // the first order's answer only
        ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs));
        ASSERT_EQ(told.first().first, kUnknownOutcome) << toldText().toStdString();
        // The next order, behind the first on the wire.
        namedControl<QLineEdit>(*form(), "gpnumText")->setText(QStringLiteral("200"));
        orderButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() >= 1 && settled() && !trade.breloginflag; },
                                    support::kPatienceMs))
            << toldText().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dayOrders()->m_bbusy; }, support::kPatienceMs));
        QTest::qWait(300);
        tradeServer.setFunctionPlan(100, std::nullopt);
        EXPECT_GT(sessions.relogins(), relogins);
        EXPECT_EQ(tradeRequests(202), orders + 2) << "an order went again unasked";
        EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
        EXPECT_EQ(confirmations(), 1) << toldText().toStdString();
        const auto toldAny = [&](const QString& text) {
            return std::any_of(told.cbegin(), told.cend(), [&](const auto& t) { return t.first.contains(text); });
        };
        EXPECT_FALSE(toldAny(QStringLiteral("交易连接未能恢复"))) << toldText().toStdString();
        EXPECT_TRUE(toldAny(kLateAnswerAbout + QStringLiteral("委托未发送:\rSESSION无效"))) << toldText().toStdString();
        const qsizetype late = std::find_if(told.cbegin(), told.cend(), [](const auto& t) {
                                   return t.first.startsWith(kLateAnswerAbout);
                               }) - told.cbegin();
        const qsizetype placed = std::find_if(told.cbegin(), told.cend(), [](const auto& t) {
                                     return t.first.startsWith(QStringLiteral("委托已提交,合同号是"));
                                 }) - told.cbegin();
        EXPECT_LT(late, placed) << "the earlier order's answer was read after the next one's";
        // Settled for the next case: the guard of the order told unknown is left to the day's orders.
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
        printTold(c.name, sessions.ordersAccepted() - carried);
    }
}

// The same with cancels: a cancel's answer does not come in its time, and the user, told its outcome is unknown,
// cancels another order, which waits behind it; the server then answers the first with the session's loss. That is
// the first cancel's late answer: it does not go again, and the second goes on the new session and is told done.
TEST_F(TradeRoadFaults, ALateSessionLossIsTheEarlierCancelsAnswerAndTheNextCancelGetsItsOwn)
{
    peers::TradeCancelPeer cancels{tradeServer, sessions};
    ASSERT_NO_FATAL_FAILURE(openCancelList(cancels, 3));
    ASSERT_NO_FATAL_FAILURE(reconnectAtOnce());
    constexpr qint32 limitSeconds = 3;
    trade.setNjobtimeout(limitSeconds);
    peers::TradeReplyPlan lost;
    lost.delayMs = 1300 * limitSeconds;
    lost.text = QStringLiteral("F|423|SESSION无效");
    tradeServer.setFunctionPlan(peers::TradeCancelPeer::kCancel, lost);
    const int relogins = sessions.relogins();
    const int sent = tradeRequests(peers::TradeCancelPeer::kCancel);
    dayOrders()->selectRows({0});
    told.clear();
    clock.start();
    dayOrders()->myWtCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(peers::TradeCancelPeer::kCancel) == sent + 1; },
                                support::kPatienceMs));
    tradeServer.setFunctionPlan(peers::TradeCancelPeer::kCancel, std::nullopt); // the first cancel's answer only
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty() && !dayOrders()->m_bbusy; }, support::kPatienceMs));
    ASSERT_TRUE(told.first().first.startsWith(QStringLiteral("撤单结果未知"))) << toldText().toStdString();
    // The next cancel, of another order, behind the first on the wire.
    ASSERT_EQ(dayOrders()->showDataArray.size(), 3);
    dayOrders()->selectRows({1});
    dayOrders()->myWtCancel();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(told.cbegin(), told.cend(),
                               [](const auto& t) { return t.first.startsWith(QStringLiteral("撤单已提交!")); }) &&
                   settled() && !trade.breloginflag && !dayOrders()->m_bbusy;
        },
        support::kPatienceMs))
        << toldText().toStdString();
    QTest::qWait(300);
    EXPECT_GT(sessions.relogins(), relogins);
    EXPECT_EQ(tradeRequests(peers::TradeCancelPeer::kCancel), sent + 2) << "a cancel went again unasked";
    EXPECT_EQ(cancels.cancelsReceived().size(), 1);
    const auto toldAny = [&](const QString& text) {
        return std::any_of(told.cbegin(), told.cend(), [&](const auto& t) { return t.first.contains(text); });
    };
    EXPECT_FALSE(toldAny(QStringLiteral("交易连接未能恢复"))) << toldText().toStdString();
    EXPECT_TRUE(toldAny(QStringLiteral("此前结果未知的撤单已有应答:\r撤单未发送:\rSESSION无效"))) << toldText().toStdString();
}

// The server writes an order's answer again: right behind it, or ahead of the next order's answer while that one is
// on the wire. A copy carries the contract number the first order was given: it is no order's answer. The user reads
// each order's own number once, and the next order is not told the earlier number.
TEST_F(TradeRoadFaults, ACopyOfAnEarlierOrdersAnswerSettlesNoOrder)
{
    const peers::TradeServer::Handler carryOut = tradeServer.handler(202);
    ASSERT_TRUE(carryOut);
    auto lastAnswer = std::make_shared<QString>();
    tradeServer.setHandler(202, [carryOut, lastAnswer](const peers::TradeRequest& r) {
        *lastAnswer = carryOut(r);
        return *lastAnswer;
    });
    const struct {
        const char* name;
        bool aheadOfTheNext;
    } cases[] = {
        {"written again right after it", false},
        {"written again ahead of the next order's answer", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fillOrder());
        if (!c.aheadOfTheNext) {
            peers::TradeReplyPlan again;
            again.againAfterMs = 200;
            tradeServer.setFunctionPlan(202, again);
        }
        const int carried = sessions.ordersAccepted();
        clickOrder();
        ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() == 1 && settled(); },
                                    support::kPatienceMs)) << toldText().toStdString();
        const QString first = told.first().first;
        tradeServer.setFunctionPlan(202, std::nullopt);
        if (c.aheadOfTheNext) {
            peers::TradeReplyPlan copy;
            copy.ahead = *lastAnswer;
            tradeServer.setFunctionPlan(202, copy);
        }
        // The next order: 200 shares.
        ASSERT_NO_FATAL_FAILURE(fillOrder());
        namedControl<QLineEdit>(*form(), "gpnumText")->setText(QStringLiteral("200"));
        const qsizetype before = told.size();
        QTest::mouseClick(orderButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() == 2 && settled(); },
                                    support::kPatienceMs)) << toldText().toStdString();
        tradeServer.setFunctionPlan(202, std::nullopt);
        QTest::qWait(400);
        EXPECT_EQ(sessions.ordersAccepted() - carried, 2);
        ASSERT_EQ(told.size(), before + 1) << toldText().toStdString();
        const QString second = told.last().first;
        EXPECT_TRUE(second.startsWith(QStringLiteral("委托已提交,合同号是"))) << second.toStdString();
        EXPECT_NE(second, first) << "the next order was told the earlier one's number";
        EXPECT_TRUE(form()->IsCanQueryOther());
    }
}

// Some firms count contract numbers per market: an order for Shenzhen given the number an order for Shanghai was
// given before is its own answer, not a copy of that one. Under the same holder the same number is a copy.
TEST_F(TradeRoadFaults, AContractNumberGivenAgainUnderAnotherHolderIsThatOrdersOwn)
{
    const peers::TradeServer::Handler carryOut = tradeServer.handler(202);
    ASSERT_TRUE(carryOut);
    auto firstAnswer = std::make_shared<QString>();
    tradeServer.setHandler(202, [carryOut, firstAnswer](const peers::TradeRequest& r) {
        const QString answer = carryOut(r);
        if (firstAnswer->isEmpty())
            *firstAnswer = answer;
        return *firstAnswer;
    });
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    const int carried = sessions.ordersAccepted();
    const int relogins = sessions.relogins();
    clickOrder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() == 1 && settled(); },
                                support::kPatienceMs)) << toldText().toStdString();
    const QString first = told.first().first;
    ASSERT_TRUE(first.startsWith(QStringLiteral("委托已提交,合同号是"))) << first.toStdString();
    ASSERT_NO_FATAL_FAILURE(fillOrder(QStringLiteral("000001"), 0));
    QTest::mouseClick(orderButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() == 2 && settled(); },
                                support::kPatienceMs)) << toldText().toStdString();
    EXPECT_EQ(told.last().first, first) << toldText().toStdString();
    EXPECT_EQ(sessions.ordersAccepted() - carried, 2);
    EXPECT_EQ(sessions.relogins(), relogins);
}

// Every answer takes 7.5 s against the 25 an answer may take (0.6 s against 2), and the user places an order,
// then opens three lists behind it: a request that waited behind others is on the wire when its time from the ask
// runs out. The server is slow but works: the link is not closed under it (no relogin), its late answer is read,
// and the order is told placed.
TEST_F(TradeRoadFaults, ASlowServerKeepsItsSessionWhenARequestWaitedBehindOthers)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    const int delayMs = 300 * kAnswerLimitSeconds;
    slowServer(delayMs);
    const int carried = sessions.ordersAccepted();
    const int relogins = sessions.relogins();
    const qsizetype since = tradeServer.requests().size();
    clickOrder();
    for (const char* name : {"当日委托", "资金股份", "当日成交"})
        ASSERT_NO_FATAL_FAILURE(openFromTree(QString::fromUtf8(name)));
    // Every request of theirs asked, answered or told: four answer times and a little.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && clock.elapsed() > 5 * delayMs; }, support::kPatienceMs))
        << toldText().toStdString();
    tradeServer.setDefaultPlan(peers::TradeReplyPlan{});
    EXPECT_EQ(sessions.relogins(), relogins) << "a working link was closed: " << toldText().toStdString();
    EXPECT_EQ(confirmations(), 1) << toldText().toStdString();
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(told.first().first.startsWith(QStringLiteral("委托已提交,合同号是"))) << toldText().toStdString();
    EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
    QByteArrayList asked;
    for (qsizetype i = since; i < tradeServer.requests().size(); ++i)
        asked << QByteArray::number(tradeServer.requests()[i].funcId());
    std::printf("[ info ] slow server: requests %s\n", asked.join(' ').constData());
    printTold("every answer 7.5 s, an order and three lists", sessions.ordersAccepted() - carried);
}

// The order's answer comes later still: 45 s, before the link is judged dead (twice the 25 s of silence), and 55 s,
// after it. Either way the order is followed until the user reads its outcome: its late answer, or what the day's
// orders asked once the link is back show; the list the form opened shows the order, and the server carried out
// no more orders than the user was told stand there.
TEST_F(TradeRoadFaults, AnOrderAnsweredLaterStillIsFollowedToItsOutcome)
{
    // The product's 25 s as 5 here: the 45-s answer comes 5 s (the product's) before the link is judged dead, and
    // a busy machine's late timers and reads must not take that up.
    constexpr qint32 limitSeconds = 5;
    const struct {
        const char* name;
        int delayMs;
        const QString* outcome;
    } cases[] = {
        {"answer 45 s late", 1800 * limitSeconds, &kLateAnswerAbout},
        {"answer 55 s late, the link judged dead first", 2200 * limitSeconds, &kFoundInDayOrders},
    };
    trade.setNjobtimeout(limitSeconds);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fillOrder());
        peers::TradeReplyPlan late;
        late.delayMs = c.delayMs;
        tradeServer.setFunctionPlan(202, late);
        const int carried = sessions.ordersAccepted();
        const int earlier = ordersHeldOf(QStringLiteral("600000"));
        // The case before left the same order standing: this one goes as a second order.
        confirmSecondOrder = true;
        clickOrder();
        confirmSecondOrder = false;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs));
        tradeServer.setFunctionPlan(202, std::nullopt);
        // The list the form opened waits behind the order's answer: it says so rather than stand bare.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return told.size() == 1 && dayOrders() && dayOrders()->isVisible() &&
                       namedControl<QLabel>(*dayOrders(), "pageInfoLabel")->text() ==
                           QStringLiteral("正在等待交易服务器应答,请稍候...");
            },
            support::kPatienceMs))
            << toldText().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() >= 2; }, support::kPatienceMs))
            << toldText().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && !trade.breloginflag && !dayOrders()->m_bbusy; },
                                    support::kPatienceMs));
        QTest::qWait(300);
        EXPECT_EQ(told[0].first, kUnknownOutcome) << toldText().toStdString();
        EXPECT_TRUE(told[1].first.startsWith(*c.outcome)) << toldText().toStdString();
        EXPECT_EQ(dayOrdersOf(QStringLiteral("600000")), earlier + 1) << "the list the form opened does not show it";
        EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
        printTold(c.name, sessions.ordersAccepted() - carried);
        secondOrderQuestions = 0;
        EXPECT_EQ(sameOrderAgain(), 0) << toldText().toStdString();
        EXPECT_EQ(secondOrderQuestions, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
    }
}

// The heartbeat gets no answer, and 1.2 s after it the user cancels three orders at once, against an answer time of
// 4 s; the new link's relogin is answered 1.5 s late. Nobody waits on the heartbeat: the first cancel waits for its
// link to be judged and then for the relogin, and goes on the new link, the others behind it. Whatever a busy
// machine makes of the times, each cancel goes once, on the new link, or the user reads that it was not sent and
// why; none was written on the link that got no answer, so the user reads no unknown outcome. Counted at the server.
TEST_F(TradeRoadFaults, ABatchCancelBehindAFailingHeartbeatGoesOnTheNewLinkOrIsToldNotSent)
{
    peers::TradeCancelPeer cancels{tradeServer, sessions};
    ASSERT_NO_FATAL_FAILURE(openCancelList(cancels, 3));
    ASSERT_NO_FATAL_FAILURE(reconnectAtOnce());
    constexpr qint32 limitSeconds = 4;
    trade.setNjobtimeout(limitSeconds);
    peers::TradeReplyPlan silent;
    silent.silent = true;
    peers::TradeReplyPlan slowLogin;
    slowLogin.delayMs = 1500;
    tradeServer.setFunctionPlan(100, slowLogin); // the relogin's
    tradeServer.setFunctionPlan(0, silent);
    const int relogins = sessions.relogins();
    const int beats = heartbeats();
    hub.startSendCHB();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() == beats + 1; }, support::kPatienceMs));
    tradeServer.setFunctionPlan(0, std::nullopt); // that heartbeat only
    QTest::qWait(1200);
    dayOrders()->selectRows({0, 1, 2});
    told.clear();
    clock.start();
    dayOrders()->myWtCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs)) << toldText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !trade.breloginflag && settled() && !dayOrders()->m_bbusy; },
                                support::kPatienceMs))
        << toldText().toStdString();
    tradeServer.setFunctionPlan(100, std::nullopt);
    QTest::qWait(300);
    QStringList done = cancels.cancelsReceived();
    std::printf("[ info ] batch cancel behind a failing heartbeat, relogin 1.5 s: cancels at the server %s; rows "
                "left %d; read: %s\n",
                done.join(' ').toUtf8().constData(), int(dayOrders()->showDataArray.size()),
                toldText().toUtf8().constData());
    EXPECT_GT(sessions.relogins(), relogins) << "the link that got no answer was kept";
    ASSERT_EQ(told.size(), 1) << toldText().toStdString();
    const QString& summary = told[0].first;
    EXPECT_FALSE(summary.contains(QStringLiteral("撤单结果未知"))) << summary.toStdString();
    EXPECT_FALSE(summary.contains(QStringLiteral("状态码"))) << summary.toStdString();
    EXPECT_EQ(done.removeDuplicates(), 0) << "a cancel went twice";
    const QRegularExpressionMatch notSent =
        QRegularExpression(QStringLiteral("(\\d)笔撤单未发送:\r")).match(summary);
    const int toldNotSent = notSent.hasMatch() ? notSent.captured(1).toInt() : 0;
    EXPECT_EQ(int(done.size()) + toldNotSent, 3) << summary.toStdString();
    EXPECT_EQ(summary.startsWith(QStringLiteral("撤单已提交!")), !done.isEmpty()) << summary.toStdString();
    EXPECT_EQ(dayOrders()->showDataArray.size(), 3 - done.size()) << "the list asked again does not show them";
}

// The server answers every heartbeat 1.25 times the answer time late (the product's 31 s against 25), and the user
// places an order three quarters of the answer time after a heartbeat went: it waits behind it and is judged from
// when it is written, once the heartbeat's answer has come. The slow server keeps its session (no relogin), and the
// order, answered in its time, is placed once and told placed.
TEST_F(TradeRoadFaults, AnOrderBehindTheHeartbeatOfASlowServerLeavesItsSession)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    trade.setNjobtimeout(kAnswerLimitSeconds);
    tradeServer.serveOneAtATime(true);
    peers::TradeReplyPlan slow;
    slow.delayMs = 1250 * kAnswerLimitSeconds;
    tradeServer.setFunctionPlan(0, slow);
    const int carried = sessions.ordersAccepted();
    const int relogins = sessions.relogins();
    const int beats = heartbeats();
    hub.startSendCHB();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() == beats + 1; }, support::kPatienceMs));
    QTest::qWait(750 * kAnswerLimitSeconds);
    clickOrder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, support::kPatienceMs))
        << toldText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && !trade.breloginflag; }, support::kPatienceMs));
    tradeServer.setFunctionPlan(0, std::nullopt);
    EXPECT_EQ(sessions.relogins(), relogins) << "the slow server lost its session: " << toldText().toStdString();
    EXPECT_TRUE(told.first().first.startsWith(QStringLiteral("委托已提交,合同号是"))) << toldText().toStdString();
    EXPECT_EQ(told.size(), 1) << toldText().toStdString();
    EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
    printTold("order behind a heartbeat answered 1.25 answer times late", sessions.ordersAccepted() - carried);
}


// The same with the day's orders already open in the panel when the fast-order window's order is reset half-way
// through its answer, the panel on show or hidden: the list, asked again by the form, still follows the order.
TEST_F(TradeRoadFaults, AFastOrderWhoseLinkClosesIsLookedForInTheDayOrdersAlreadyOpen)
{
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "the panel hidden" : "the list on show");
        view->chooseTradeProcess(QString(), -1, 6104, 12, 1, QString());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return dayOrders()->isVisible() && !dayOrders()->m_bbusy && settled(); },
                            support::kPatienceMs));
        if (hidden) {
            view->getTradeProcess(QString(), -1, 6108, 0, 0, QString());
            ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, support::kPatienceMs));
        }
        ETradeWTView fast(QRect(0, 0, 258, 215), &hub, 0);
        ASSERT_NO_FATAL_FAILURE(openFastBuy(fast));
        // Another order than the one of the case before, which stands for the account and would ask for a second.
        if (hidden)
            namedControl<QLineEdit>(fast, "gpnumText")->setText(QStringLiteral("200"));
        const int carried = sessions.ordersAccepted();
        const int earlier = ordersHeldOf(QStringLiteral("600000"));
        ASSERT_NO_FATAL_FAILURE(clickFastOrderResetHalfWay(fast));
        EXPECT_EQ(dayOrders()->isVisible(), !hidden);
        for (const auto& alert : told)
            EXPECT_FALSE(alert.first.contains(QStringLiteral("状态码")) ||
                         alert.first.contains(QStringLiteral("查询未发送")))
                << alert.first.toStdString();
        EXPECT_EQ(dayOrdersOf(QStringLiteral("600000")), earlier + 1)
            << "the open list does not show the day's orders: "
            << namedControl<QLabel>(*dayOrders(), "pageInfoLabel")->text().toStdString();
        EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
        if (hidden)
            view->getTradeProcess(QString(), -1, 6108, 0, 0, QString());
    }
}

// The server ends the session; the heartbeat meets the loss and the client logs in again, under a new session. Then a
// copy of an answer from before that relogin, naming the old session, comes for a view that has no request waiting
// (right behind the next heartbeat's answer): the next request goes under the new session, and the server has no
// cause to end it. Each receiver of trade answers in turn.
TEST_F(TradeRoadFaults, ACopyFromBeforeAReloginBringsTheOldSessionBackNowhere)
{
    ASSERT_NO_FATAL_FAILURE(reconnectAtOnce());
    auto* reconnection = panel->findChild<NSReconnObject*>();
    ASSERT_TRUE(reconnection);
    ETradeBodyView* body = panel->bodyView();
    struct Receiver {
        const char* name;
        qint32 window;
        qint16 reqIndex;
    };
    const Receiver receivers[] = {
        {"the order form's maximum", body->wtView()->tradeindex, 5},
        {"the query grid's funds", body->userInfo()->tradeindex, 10},
        {"a cancel", body->wtCancel()->tradeindex, 8},
        {"a bank balance", body->bankView()->tradeindex, 16},
        {"another answer of the password view", body->passwordView()->tradeindex, 3},
        {"another answer of the trade body", body->tradeindex, 4},
        {"another answer of the reconnection", reconnection->windindex, 2},
        {"another answer of the key exchange", login.exchange.windindex, 3},
    };
    for (const Receiver& r : receivers) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, support::kPatienceMs));
        const quint64 old = tradeServer.sessionId();
        const int relogins = sessions.relogins();
        sessions.loseSession();
        hub.startSendCHB();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sessions.relogins() == relogins + 1 && settled(); },
                                    support::kPatienceMs));
        const quint64 renewed = tradeServer.sessionId();
        ASSERT_NE(renewed, old);

        peers::TradeReplyPlan copyBehind;
        copyBehind.trailing = peers::buildTradeReply(quint32(r.window) << 16 | quint16(r.reqIndex), old,
                                                     QStringLiteral("0|ok\r\nF149|信息|0|\r\n已受理|\r\n"),
                                                     peers::TradeReplyPlan{}, tradeServer.cipher());
        tradeServer.setFunctionPlan(0, copyBehind);
        const int beats = heartbeats();
        hub.startSendCHB();
        ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() > beats && settled(); }, support::kPatienceMs));
        tradeServer.setFunctionPlan(0, std::nullopt);
        const qsizetype since = tradeServer.requests().size();
        hub.startSendCHB();
        ASSERT_TRUE(QTest::qWaitFor([&] { return firstRequestOf(0, since) >= 0 && settled(); }, support::kPatienceMs));
        EXPECT_EQ(tradeServer.requests()[firstRequestOf(0, since)].sessionId, renewed)
            << "the old session " << old << " came back";
        EXPECT_EQ(sessions.relogins(), relogins + 1);
    }
}

// The client stays logged in while the firm's day turns over, at whatever hour of Beijing time its firm turns it, and
// its contract numbers start again: the next order is given the number an order of the day before was given. That may
// be a copy, so the client asks the link; nothing else comes before the barrier's answer, so it is that order's own:
// the user reads it a round trip later, never that its outcome is unknown, and the link goes on.
TEST_F(TradeRoadFaults, ANewDaysContractNumberIsThatDaysOrdersOwn)
{
    const QTime turns[] = {QTime(0, 0), QTime(8, 0), QTime(17, 0)};
    auto moment = std::make_shared<QDateTime>();
    sessions.clock = [moment] { return *moment; };
    hub.now = [moment] { return *moment; };
    sessions.countNumbersPerDay(true);
    // Time enough for a loaded machine: told before it runs out, the order was told its own answer, not unknown.
    trade.setNjobtimeout(5 * kAnswerLimitSeconds);
    const int relogins = sessions.relogins();
    for (int i = 0; i < 3; ++i) {
        const QTime turn = turns[i];
        SCOPED_TRACE(turn.toString().toStdString());
        sessions.setDayTurn(turn);
        // Half a minute before the turn, a week apart for each case: the first order of the firm's day.
        *moment = support::tradingMorning(turn.addSecs(-30)).addDays(7 * i);
        hub.jyhasoper();
        ASSERT_NO_FATAL_FAILURE(fillOrder());
        clickOrder();
        ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() == 1 && settled(); }, support::kPatienceMs))
            << toldText().toStdString();
        const QString yesterdays = told.first().first;
        ASSERT_EQ(yesterdays, QStringLiteral("委托已提交,合同号是1001"));
        *moment = moment->addSecs(60);
        hub.jyhasoper();
        ASSERT_NO_FATAL_FAILURE(fillOrder());
        namedControl<QLineEdit>(*form(), "gpnumText")->setText(QStringLiteral("200"));
        const int barriers = heartbeats();
        clickOrder();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty() && settled(); }, support::kPatienceMs)) << toldText().toStdString();
        EXPECT_EQ(toldTexts(), QStringList{yesterdays}) << toldText().toStdString();
        EXPECT_EQ(sessions.numbersGivenOn(sessions.numberDay()), 1);
        EXPECT_EQ(heartbeats() - barriers, 1);
    }
    EXPECT_EQ(sessions.relogins(), relogins);
}

// Order A is refused; the server writes that refusal again ahead of the answer of order B while B waits, and B is
// placed. The copy is held until the link's order shows it is no answer of B's: the user reads B's own answer only.
// Written 2 s apart, the user presses the order button again meanwhile: B still waits, so nothing more goes out.
TEST_F(TradeRoadFaults, ACopyOfAnOrdersRefusalLeavesTheNextOrderItsOwnAnswer)
{
    ASSERT_NO_FATAL_FAILURE(keepOrderAnswers());
    // As an HTTP/1.1 server answers: what the form asks after an answer is answered after what came before it.
    tradeServer.answerInOrder(true);
    const struct {
        const char* name;
        int gapMs;
    } cases[] = {{"written together", 0}, {"written 2 s apart, pressed again meanwhile", 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString refused = refusedOrder();
        ASSERT_TRUE(refused.startsWith(QStringLiteral("委托失败,证券系统返回的原因:"))) << refused.toStdString();
        copyAheadOfTheNextOrder(c.gapMs);
        ASSERT_NO_FATAL_FAILURE(fillOrder());
        const int carried = sessions.ordersAccepted();
        const int barriers = heartbeats();
        clickOrder();
        if (c.gapMs > 0) {
            // The copy is in: told as B's answer, or held while the barrier asks the link.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty() || heartbeats() > barriers; }, support::kPatienceMs));
            QTest::mouseClick(orderButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() >= 1 && settled(); }, support::kPatienceMs))
            << toldText().toStdString();
        tradeServer.setFunctionPlan(202, std::nullopt);
        QTest::qWait(300);
        EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
        const QString own = QStringLiteral("委托已提交,合同号是%1").arg(1000 + carried + 1);
        EXPECT_EQ(toldTexts(), QStringList{own}) << toldText().toStdString();
    }
}

// The same copy 2 s ahead, and B's own answer is cut with the link closed before the barrier answers: the user reads
// that B's outcome is unknown (never the copied refusal), and the same order entered again goes only as a second order
// the user confirms.
TEST_F(TradeRoadFaults, ACopyOfAnOrdersRefusalThenTheLinkLostLeavesTheNextOrderUnknownAndGuarded)
{
    ASSERT_NO_FATAL_FAILURE(keepOrderAnswers());
    ASSERT_NO_FATAL_FAILURE(reconnectAtOnce());
    tradeServer.answerInOrder(true);
    const QString refused = refusedOrder();
    ASSERT_TRUE(refused.startsWith(QStringLiteral("委托失败,证券系统返回的原因:"))) << refused.toStdString();
    peers::TradeReplyPlan cut;
    cut.ahead = *lastOrderAnswer;
    cut.aheadGapMs = 2000;
    cut.cutAfter = 120;
    tradeServer.setFunctionPlan(202, cut);
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    const int carried = sessions.ordersAccepted();
    const int relogins = sessions.relogins();
    clickOrder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 10000));
    tradeServer.setFunctionPlan(202, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sessions.relogins() > relogins && !trade.breloginflag && settled() && !dayOrders()->m_bbusy; },
        10000));
    QTest::qWait(300);
    EXPECT_EQ(sessions.ordersAccepted() - carried, 1);
    EXPECT_EQ(toldTexts().value(0), kUnknownOutcome) << toldText().toStdString();
    EXPECT_FALSE(toldTexts().contains(refused)) << toldText().toStdString();
    secondOrderQuestions = 0;
    EXPECT_EQ(sameOrderAgain(), 0) << toldText().toStdString();
    EXPECT_EQ(secondOrderQuestions, 1);
}

// An order is told unknown; its late answer is the server's copy of an earlier order's refusal, and its own answer,
// a number never given, comes after. The copy lifts no guard; the user reads the order's own answer as its late
// answer, and the same order entered again goes only as a second order the user confirms.
TEST_F(TradeRoadFaults, ACopyOfARefusalAsTheLateAnswerLiftsNoGuardAndTheOrdersOwnIsTold)
{
    ASSERT_NO_FATAL_FAILURE(keepOrderAnswers());
    tradeServer.answerInOrder(true);
    const QString refused = refusedOrder();
    ASSERT_TRUE(refused.startsWith(QStringLiteral("委托失败,证券系统返回的原因:"))) << refused.toStdString();
    trade.setNjobtimeout(kAnswerLimitSeconds);
    copyAheadOfTheNextOrder(400, 1200 * kAnswerLimitSeconds);
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    const int carried = sessions.ordersAccepted();
    clickOrder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() == 1; }, support::kPatienceMs))
        << toldText().toStdString();
    tradeServer.setFunctionPlan(202, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && !dayOrders()->m_bbusy; }, support::kPatienceMs));
    QTest::qWait(300);
    ASSERT_EQ(sessions.ordersAccepted() - carried, 1);
    const QString own = QStringLiteral("委托已提交,合同号是%1").arg(1000 + sessions.ordersAccepted());
    EXPECT_EQ(toldTexts(), (QStringList{kUnknownOutcome, kLateAnswerAbout + own})) << toldText().toStdString();
    secondOrderQuestions = 0;
    EXPECT_EQ(sameOrderAgain(), 0) << toldText().toStdString();
    EXPECT_EQ(secondOrderQuestions, 1);
}

// A Shanghai order's answer is written again while a Shenzhen order waits. Some firms count numbers per market, so
// its number could be the Shenzhen order's own; the Shenzhen order's own answer, which comes before the barrier's,
// shows it is not: the user reads the Shenzhen order's own number only, never the Shanghai order's number twice.
TEST_F(TradeRoadFaults, AShanghaiOrdersAnswerCopiedWhileAShenzhenOrderWaitsLeavesItItsOwnNumber)
{
    ASSERT_NO_FATAL_FAILURE(keepOrderAnswers());
    // As an HTTP/1.1 server answers: what the form asks after an answer is answered after what came before it.
    tradeServer.answerInOrder(true);
    const struct {
        const char* name;
        int gapMs;
    } cases[] = {{"written together", 0}, {"written apart", 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fillOrder());
        clickOrder();
        ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() == 1 && settled(); }, support::kPatienceMs))
            << toldText().toStdString();
        const QString shanghai = told.first().first;
        copyAheadOfTheNextOrder(c.gapMs);
        ASSERT_NO_FATAL_FAILURE(fillOrder(QStringLiteral("000001"), 0));
        const int carried = sessions.ordersAccepted();
        clickOrder();
        ASSERT_TRUE(QTest::qWaitFor([&] { return confirmations() >= 1 && settled(); }, support::kPatienceMs))
            << toldText().toStdString();
        tradeServer.setFunctionPlan(202, std::nullopt);
        QTest::qWait(300);
        ASSERT_EQ(sessions.ordersAccepted() - carried, 1);
        const QString own = QStringLiteral("委托已提交,合同号是%1").arg(1000 + sessions.ordersAccepted());
        EXPECT_EQ(toldTexts(), QStringList{own}) << toldText().toStdString();
        EXPECT_NE(own, shanghai);
    }
}

// A cancel is done; the server writes its answer again ahead of the answer of the next cancel, which the server
// refuses. The user reads the next cancel's own refusal only, written together or apart, never that it was done.
TEST_F(TradeRoadFaults, ACopyOfACancelsAnswerLeavesTheNextCancelItsOwnRefusal)
{
    peers::TradeCancelPeer cancels{tradeServer, sessions};
    tradeServer.answerInOrder(true);
    const peers::TradeServer::Handler carryOut = tradeServer.handler(peers::TradeCancelPeer::kCancel);
    ASSERT_TRUE(carryOut);
    auto lastAnswer = std::make_shared<QString>();
    tradeServer.setHandler(peers::TradeCancelPeer::kCancel, [carryOut, lastAnswer](const peers::TradeRequest& r) {
        *lastAnswer = carryOut(r);
        return *lastAnswer;
    });
    const struct {
        const char* name;
        int gapMs;
        QString reason;
    } cases[] = {{"written together", 0, QStringLiteral("委托正在撮合,暂不能撤单")},
                 {"written apart", 300, QStringLiteral("撤单时间已过")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openCancelList(cancels, 3));
        cancels.refuse(QStringLiteral("5002"), c.reason);
        dayOrders()->selectRows({0});
        told.clear();
        dayOrders()->myWtCancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty() && settled() && !dayOrders()->m_bbusy; },
                                    support::kPatienceMs));
        ASSERT_EQ(toldTexts(), QStringList{QStringLiteral("撤单已提交!")});
        ASSERT_EQ(cancels.cancelsReceived().last(), QStringLiteral("5001"));
        // The next cancel: the order 5002, now at the top of the list.
        ASSERT_TRUE(dayOrders()->showDataArray.first().cells.contains(QStringLiteral("5002")));
        peers::TradeReplyPlan copy;
        copy.ahead = *lastAnswer;
        copy.aheadGapMs = c.gapMs;
        tradeServer.setFunctionPlan(peers::TradeCancelPeer::kCancel, copy);
        dayOrders()->selectRows({0});
        told.clear();
        dayOrders()->myWtCancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty() && settled() && !dayOrders()->m_bbusy; },
                                    support::kPatienceMs));
        tradeServer.setFunctionPlan(peers::TradeCancelPeer::kCancel, std::nullopt);
        QTest::qWait(400);
        ASSERT_EQ(cancels.cancelsReceived().last(), QStringLiteral("5002"));
        const QString refused = QStringLiteral("撤单失败!\r\r证券系统返回的原因:\r%1").arg(c.reason);
        EXPECT_EQ(toldTexts(), QStringList{refused}) << toldText().toStdString();
    }
}

} // namespace
