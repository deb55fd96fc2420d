// The trade panel against a trade server with faults on cue, as the user meets them: a server that drops the session
// while the user only looks (its heartbeat answered with the session-loss answer for minutes), a heartbeat answered
// late while an order is placed, an order whose answer takes its time, and a link closed under an order. Each checks
// what the user sees (alerts, the panel's strip, the order button) and when, against the click. Time-outs, the
// heartbeat and the relogins' back-off are shortened; the product's values keep their ratios.

#include "TradePanelRoad.h"
#include "support/NamedControl.h"
#include "ui/trade/ETradeWTView.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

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
        platform::setAlertChoiceHandler([](const platform::AlertChoice&) { return 1; });
        ETradeComm::Timing timing;
        timing.watchdogTick = std::chrono::milliseconds(50);
        timing.reloginPause = std::chrono::milliseconds(10);
        timing.reloginBackoff = std::chrono::milliseconds(kBackoffMs);
        trade.setTiming(timing);
    }

    // The trade client has nothing queued or on the wire.
    bool settled() const { return trade.queuedRequests() == 0 && !trade.brecvingflag(); }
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
    void fillOrder()
    {
        view->getTradeProcess(QStringLiteral("600000"), 1, 6106, 0, 0, QString());
        ASSERT_EQ(panel->bodyView()->currFunc, 6101);
        auto* price = namedControl<QLineEdit>(*form(), "gppriceText");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !price->text().isEmpty() && settled(); }, 10000));
        namedControl<QLineEdit>(*form(), "gpnumText")->setText(QStringLiteral("100"));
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

    static constexpr int kBackoffMs = 1500;
    static constexpr qint32 kAnswerLimitSeconds = 2; // the product's 25
    QElapsedTimer clock;
    QList<QPair<QString, qint64>> told;
};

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return title()->text() == notice; }, 10000))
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return title()->text() == functionTitle; }, 3 * kBackoffMs))
        << title()->text().toStdString();
    EXPECT_EQ(title()->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_TRUE(told.isEmpty()) << toldText().toStdString();
    std::printf("[ info ] heartbeat lost: told in the strip %.1f s after the first lost heartbeat, cleared %.1f s "
                "after the server kept sessions again\n",
                double(toldAt) / 1000.0, double(clock.elapsed() - toldAt - 4 * kBackoffMs) / 1000.0);
}

// The heartbeat is on the wire when the user places an order, and the server answers it far later than the time an
// answer may take, holding the order's answer behind it as a server answers one link in order. The order is told
// within its time from the click, as of unknown outcome with what to check; until then its button shows it waits.
TEST_F(TradeRoadFaults, AnOrderHeldBehindALateHeartbeatIsToldWithinItsTimeFromTheClick)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    trade.setNjobtimeout(kAnswerLimitSeconds);
    tradeServer.answerInOrder(true);
    peers::TradeReplyPlan late;
    late.delayMs = 2500 * kAnswerLimitSeconds; // 40 s against 25
    tradeServer.setFunctionPlan(0, late);
    const int beats = heartbeats();
    hub.startSendCHB();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats() == beats + 1; }, 5000));

    ASSERT_TRUE(buttonInSideColour());
    clickOrder();
    QTest::qWait(300);
    EXPECT_FALSE(buttonInSideColour()) << "nothing shows the order waits";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 3 * late.delayMs)) << toldText().toStdString();
    const auto first = told.first();
    EXPECT_EQ(first.first, kUnknownOutcome) << toldText().toStdString();
    // Its time and one watchdog tick, with room for a loaded host; the heartbeat's answer is not due before
    // two and a half times it.
    EXPECT_LE(first.second, kAnswerLimitSeconds * 1000 + 700) << toldText().toStdString();
    EXPECT_TRUE(buttonInSideColour()) << "the button still shows an order waiting after it was told";
    std::printf("[ info ] order behind a late heartbeat: \"%s\" %.1f s after the click\n",
                first.first.toUtf8().constData(), double(first.second) / 1000.0);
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 10000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return orderButton()->text() == QStringLiteral("卖出下单"); }, 2000));
    QTest::qWait(100);
    EXPECT_FALSE(buttonDrawnIn(Qt::green)) << "the sell form's button reads as ready while the buy order waits";
    QTest::mouseClick(orderButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 10000));
    EXPECT_TRUE(told.first().first.contains(QStringLiteral("合同号是"))) << toldText().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return buttonDrawnIn(Qt::green); }, 2000)) << "still drawn as waiting";
    EXPECT_EQ(tradeRequests(202), orders + 1);
}

// The server closes the link instead of answering an order: the user reads that its outcome is unknown, once; the
// day's orders the form opens for it are asked during the reconnection, and their refusal raises no alert of its
// own. The reconnection ends quietly.
TEST_F(TradeRoadFaults, ALinkClosedUnderAnOrderIsToldOnceWithoutARefusalsAlertBehindIt)
{
    ASSERT_NO_FATAL_FAILURE(fillOrder());
    peers::TradeReplyPlan cut;
    cut.wireBytes = QByteArray();
    cut.closeAfter = true;
    tradeServer.setFunctionPlan(202, cut);
    clickOrder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 10000));
    EXPECT_EQ(told.first().first, kUnknownOutcome) << toldText().toStdString();
    tradeServer.setFunctionPlan(202, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessions.relogins() == 1 && !trade.breloginflag && settled(); }, 10000));
    QTest::qWait(500);
    EXPECT_EQ(told.size(), 1) << toldText().toStdString();
    for (const auto& alert : told)
        EXPECT_FALSE(alert.first.contains(QStringLiteral("状态码")) || alert.first.contains(QStringLiteral("-101")))
            << alert.first.toStdString();
    std::printf("[ info ] link closed under an order: \"%s\" %.1f s after the click\n",
                told.first().first.toUtf8().constData(), double(told.first().second) / 1000.0);
}

} // namespace
