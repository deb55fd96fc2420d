// An answer's alert left open while the heartbeat goes on, against the bundled trade site with a short heartbeat:
// the order's "委托已提交", the cancel's "撤单已提交" and the transfer's answer, each a real modal alert the user
// closes only after one or two heartbeats. The heartbeats are answered while it is up, and once it is closed the
// positions and the day's orders come at once with their rows, with no reconnection.

#include "TradePanelRoad.h"
#include "peers/DemoTradeSite.h"
#include "support/NamedControl.h"
#include "support/Patience.h"
#include "ui/kit/AlertBox.h"
#include "ui/trade/ETradeBankView.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "ui/trade/ETradeWTView.h"
#include "ui/trade/myTableView2.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int kHeartbeatMs = 300;

class AnswerAlertRoad : public TradePanelRoad {
protected:
    void SetUp() override
    {
        TradePanelRoad::SetUp();
        if (HasFatalFailure())
            return;
        makeWindowActive();
        if (HasFatalFailure())
            return;
        // The answers' alerts are real modal alerts; the others (confirmations among them) are confirmed at once.
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return holds(text) ? holdOpen(text) : 1;
        });
        hub.initCHBThread();
        hub.wtCHBTimer->setInterval(kHeartbeatMs);
        exchangesBefore = demo.sessions->keyExchanges();
    }

    // The answers the user leaves open.
    static bool holds(const QString& text)
    {
        return text.contains(QStringLiteral("合同号是")) || text.contains(QStringLiteral("撤单已提交")) ||
               text.contains(QStringLiteral("流水号"));
    }
    int heartbeats() const
    {
        int n = 0;
        for (const peers::TradeRequest& r : tradeServer.requests())
            n += r.path == "/trade.dll" && r.reqIndex() == 0;
        return n;
    }
    // Shows the alert and leaves it up until the server has had heartbeatsHeld more heartbeats and the client has
    // read each answer (nothing in flight), then closes it by its button, as the user does. An alert kept past the
    // time that takes with some to spare is closed all the same, and the hold counts as failed.
    qint32 holdOpen(const QString& text)
    {
        held = text;
        heldAsAsked = false;
        const int seen = heartbeats();
        return showUntil(text, [&](int waited) {
            heldAsAsked = heartbeats() >= seen + heartbeatsHeld && !trade.brecvingflag();
            return heldAsAsked || waited > heartbeatsHeld * kHeartbeatMs + 8000;
        });
    }
    // Shows the alert and closes it by its button, as the user does, once done (asked every 50 ms with the time the
    // alert has been up) says so.
    qint32 showUntil(const QString& text, const std::function<bool(int waited)>& done)
    {
        QTimer user;
        int waited = 0;
        QObject::connect(&user, &QTimer::timeout, [&] {
            waited += 50;
            const bool close = done(waited);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !close)
                return;
            user.stop();
            QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
        });
        user.start(50);
        const qint32 answer = showKivAlert(text);
        closed = true;
        return answer;
    }
    // After the alert: the trade client is idle again (the view's own follow-up requests answered).
    bool settled() const
    {
        return trade.queuedRequests() == 0 && !trade.brecvingflag() && trade.answersToHandOver() == 0;
    }
    // Opens 当日委托 from the tree as the user does and answers whether it lists the order of that number.
    void dayOrdersList(const QString& number, bool& listed)
    {
        QTreeWidget* tree = panel->funcList()->funcList();
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItem* found : tree->findItems(QStringLiteral("当日委托"), Qt::MatchContains | Qt::MatchRecursive))
            if (!item && !found->text(0).contains(QStringLiteral("盘后")))
                item = found;
        ASSERT_TRUE(item);
        if (item->parent() && !item->parent()->isExpanded()) {
            tree->scrollToItem(item->parent());
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item->parent()).center());
        }
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
        ASSERT_EQ(panel->bodyView()->currFunc, 6104);
        ETradeWTCancelView* list = panel->bodyView()->wtCancel();
        listed = QTest::qWaitFor(
            [&] {
                for (const QueryRow& row : list->showDataArray)
                    if (row.cells.contains(number))
                        return true;
                return false;
            },
            support::kPatienceMs);
    }
    void expectNoReconnection(const char* name)
    {
        EXPECT_EQ(demo.sessions->relogins(), 0) << name;
        EXPECT_EQ(demo.sessions->keyExchanges(), exchangesBefore) << name;
        EXPECT_FALSE(alerts.join(QLatin1Char('|')).contains(QStringLiteral("重连"))) << name;
        EXPECT_EQ(trade.ntimeoutnum(), 0) << name;
    }
    ETradeWTView* form() const { return panel->bodyView()->wtView(); }

    peers::DemoTradeSite demo{tradeServer, market, quotes};
    int heartbeatsHeld = 1;
    QString held;
    bool heldAsAsked = false;
    bool closed = false;
    int exchangesBefore = 0;
};

TEST_F(AnswerAlertRoad, AnOrdersAnswerLeftOpenAcrossHeartbeatsLeavesTheQueriesAnsweredAtOnce)
{
    for (const int beats : {1, 2}) {
        SCOPED_TRACE(beats);
        heartbeatsHeld = beats;
        closed = false;
        // The buy form for 600000, as the quote screen's "普通买入" opens it, then 100 shares sent by its button.
        view->getTradeProcess(QStringLiteral("600000"), 1, 6106, 0, 0, QString());
        ASSERT_EQ(panel->bodyView()->currFunc, 6101);
        auto* price = namedControl<QLineEdit>(*form(), "gppriceText");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !price->text().isEmpty() && settled(); }, support::kPatienceMs));
        auto* quantity = namedControl<QLineEdit>(*form(), "gpnumText");
        QTest::mouseClick(quantity, Qt::LeftButton);
        quantity->setText(QStringLiteral("100"));
        QTest::mouseClick(namedControl<QPushButton>(*form(), "doneButton"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, support::kPatienceMs)) << "no answer to the order";
        EXPECT_TRUE(heldAsAsked) << "the heartbeats were not answered while \"" << held.toStdString() << "\" was up";
        const qsizetype at = held.indexOf(QStringLiteral("合同号是"));
        ASSERT_GE(at, 0) << held.toStdString();
        const QString number = held.mid(at + 4).trimmed();

        // The positions beside the form, asked for after the alert, come at once.
        const int positionQueries = tradeRequests(1114);
        QTest::mouseClick(panel->button(ETradeMainView::kBuy), Qt::LeftButton);
        ETradeUserInfoView* positions = panel->bodyView()->userInfo();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return tradeRequests(1114) > positionQueries && settled() && !positions->showDataArray.isEmpty(); },
            support::kPatienceMs))
            << "the positions";
        bool listed = false;
        ASSERT_NO_FATAL_FAILURE(dayOrdersList(number, listed));
        EXPECT_TRUE(listed) << "the day's orders do not list order " << number.toStdString();
        expectNoReconnection("after the order");
    }
}

TEST_F(AnswerAlertRoad, ACancelsAndATransfersAnswerLeftOpenLeaveTheQueriesAnsweredAtOnce)
{
    heartbeatsHeld = 2;
    // The open sell 102 of the sample account, cancelled from the cancel list by a double click.
    QTest::mouseClick(panel->button(ETradeMainView::kCancel), Qt::LeftButton);
    ETradeWTCancelView* cancel = panel->bodyView()->wtCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cancel->showDataArray.isEmpty() && settled(); }, support::kPatienceMs));
    auto* table = namedControl<myTableView2>(*cancel, "myTableView");
    ASSERT_TRUE(table);
    const int cancelsBefore = tradeRequests(peers::TradeCancelPeer::kCancel);
    const QPoint row = table->visualRect(table->model()->index(0, 0)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, support::kPatienceMs))
        << "no answer to the cancel: " << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(tradeRequests(peers::TradeCancelPeer::kCancel), cancelsBefore + 1);
    EXPECT_TRUE(heldAsAsked) << "the heartbeats were not answered while \"" << held.toStdString() << "\" was up";
    bool listed = false;
    ASSERT_NO_FATAL_FAILURE(dayOrdersList(QStringLiteral("102"), listed));
    EXPECT_TRUE(listed) << "the day's orders";
    expectNoReconnection("after the cancel");

    // A transfer from the bank, with the demo site's passwords for its bank links.
    closed = false;
    QTest::mouseClick(panel->button(ETradeMainView::kTransfer), Qt::LeftButton);
    ETradeBankView* bank = panel->bodyView()->bankView();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return bank->isVisible() && namedControl<QComboBox>(*bank, "xzyhComboBox")->count() > 0 && settled();
        },
        support::kPatienceMs));
    for (const auto& [name, text] : {std::pair{"zjmmText", "246800"}, std::pair{"yhmmText", "666666"},
                                     std::pair{"zzjeText", "1000"}}) {
        auto* field = namedControl<QLineEdit>(*bank, name);
        if (!field->isHidden())
            field->setText(QString::fromLatin1(text));
    }
    auto* done = namedControl<QPushButton>(*bank, "doneButton");
    QTest::mouseClick(done, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, support::kPatienceMs))
        << "no answer to the transfer: " << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(heldAsAsked) << "the heartbeats were not answered while \"" << held.toStdString() << "\" was up";
    ASSERT_NO_FATAL_FAILURE(dayOrdersList(QStringLiteral("101"), listed));
    EXPECT_TRUE(listed) << "the day's orders";
    expectNoReconnection("after the transfer");
}

} // namespace

namespace {

// The order's "委托已提交" left open while the server loses the session and refuses the relogin (its token is no
// longer known, as after a login elsewhere): the heartbeat's answer read under the alert rebuilds the link, the
// relogin fails, and the trade panel closes for the login window while the alert is still up. The order's answer
// ends on its form once the alert is closed, and the closed panel goes only then.
TEST_F(AnswerAlertRoad, ThePanelClosedUnderAnOrdersAnswerLeavesTheAnswerToEndQuietly)
{
    QPointer<ETradeMainView> shown(panel);
    platform::setAlertHandler([this](const QString& text) {
        alerts << text;
        if (!text.contains(QStringLiteral("合同号是")))
            return 1;
        // Under the alert the session is lost on the server and the relogin's token is stale.
        sessions.expireSession();
        hub.inputSave.reloginsession = QStringLiteral("stale");
        // Up until the trade has closed under it (or long past the time that takes).
        return showUntil(text, [&](int waited) { return !(view->tradeView() && waited < 20000); });
    });
    view->getTradeProcess(QStringLiteral("600000"), 1, 6106, 0, 0, QString());
    ASSERT_EQ(panel->bodyView()->currFunc, 6101);
    auto* price = namedControl<QLineEdit>(*form(), "gppriceText");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !price->text().isEmpty() && settled(); }, support::kPatienceMs));
    namedControl<QLineEdit>(*form(), "gpnumText")->setText(QStringLiteral("100"));
    QTest::mouseClick(namedControl<QPushButton>(*form(), "doneButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; },
                                support::kPatienceMs)) << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(view->tradeView()) << "the trade was not closed under the alert";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown; }, support::kPatienceMs)) << "the closed panel is never deleted";
    EXPECT_TRUE(alerts.join(QLatin1Char('|')).contains(QStringLiteral("交易断线重连后登录失败")))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(trade.tradeLoginFlag);
}

} // namespace
