// The trade panel by the keyboard, under the main view, against the bundled trade site (the demo site run.sh
// serves) and the loopback quote server: every key goes to the window's focus widget, as a user types. Return in
// the order form's fields and on its send button sends the order and leaves the quote screen above as it was; Tab
// walks the form's rows; the cancel list takes the arrows and keeps Return and Delete to itself while a typed code
// still reaches the keyboard wizard, and after a cancel by the keys or the mouse its bar still counts its rows; the
// form shows the funds and the maximum for a Shenzhen and a Shanghai stock.
// Whatever held the keyboard and goes hands it on: trading left by "退出" (the strip's or the lock's) gives it to
// the quote screen, and a confirmation cancelled gives it back to the field the order was sent from, in the panel's
// form and in the fast-order window.

#include "TradePanelRoad.h"
#include "peers/DemoTradeSite.h"
#include "support/NamedControl.h"
#include "support/Patience.h"
#include "ui/quotes/EUGrid.h"
#include "ui/quotes/EUKey.h"
#include "ui/quotes/EUZst.h"
#include "ui/trade/ETradeBankView.h"
#include "ui/trade/ETradePasswordView.h"
#include "ui/trade/ETradeUserInfoView.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "ui/trade/ETradeWTView.h"
#include "ui/trade/LockScreen.h"
#include "ui/trade/myTableView2.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

class TradeKeys : public TradePanelRoad {
protected:
    void SetUp() override
    {
        TradePanelRoad::SetUp();
        if (!HasFatalFailure())
            makeWindowActive();
    }

    static QWidget* focus() { return QApplication::focusWidget(); }
    // One key pressed and let go where the focus is.
    static void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* f = focus();
        ASSERT_TRUE(f) << "nothing has the focus";
        QTest::keyClick(f, k, modifiers);
    }
    static void type(const QString& text)
    {
        for (const QChar c : text) {
            QWidget* f = focus();
            ASSERT_TRUE(f) << "nothing has the focus";
            QTest::keyClicks(f, QString(c));
        }
    }
    static QString focusName()
    {
        QWidget* f = focus();
        return f ? f->objectName() : QStringLiteral("(none)");
    }
    ETradeWTView* form() const { return panel->bodyView()->wtView(); }
    QLineEdit* field(const char* name) const { return namedControl<QLineEdit>(*form(), name); }

    // The quote list on the quote screen, with its rows.
    void showQuoteList()
    {
        view->getHQProcess(QString(), 1, 6004, -1, -1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->currView() == view->euGrid() && view->euGrid()->rowCount() > 0; },
                                    support::kPatienceMs));
    }
    // The buy form for the code, as the quote screen's "普通买入" opens it: the code preset, its data asked for.
    void openBuyFormFor(const QString& code, qint32 market)
    {
        view->getTradeProcess(code, market, 6106, 0, 0, QString());
        ASSERT_EQ(panel->bodyView()->currFunc, 6101);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !field("gppriceText")->text().isEmpty(); }, support::kPatienceMs))
            << "no price came for " << code.toStdString();
        // And the code's trade parameters, which an order of it waits for: the funds come after them.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !field("moneynumText")->text().isEmpty() && trade.queuedRequests() == 0 && !trade.brecvingflag();
            },
            support::kPatienceMs));
    }

    // The sample account's day's orders as the demo site holds them, with more open ones to cancel.
    void addOpenOrders()
    {
        peers::TradeAccount* account = demo.sessions->loggedInAccount();
        ASSERT_TRUE(account);
        for (const char* number : {"201", "202"}) {
            peers::TradeOrder order = account->orders.value(1); // the open sell of 600000
            order.number = QString::fromLatin1(number);
            account->orders.append(order);
        }
    }

    // Trading left by keys: Tab (Shift+Tab) on to the "退出" button, Space, and its question answered 确定. The
    // keyboard then goes to the quote list shown, where a code typed opens the keyboard wizard, Escape closes it and
    // F2 asks for the trade login.
    void leaveByKeysAndTypeOn(QPushButton* leave)
    {
        QPointer<QWidget> gone = panel;
        for (int presses = 0; presses < 40 && focus() != leave; ++presses)
            key(Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(focus(), leave) << focusName().toStdString();
        alerts.clear();
        key(Qt::Key_Space);
        ASSERT_EQ(alerts, QStringList{QStringLiteral("你确定要退出交易系统吗？")});
        ASSERT_FALSE(hub.tradeLoginFlag) << "trading not left";
        ASSERT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, support::kPatienceMs)) << "the panel stays";
        panel = nullptr;

        EXPECT_EQ(focus(), view->euGrid()) << "the keyboard is in " << focusName().toStdString();
        type(QStringLiteral("600"));
        EXPECT_TRUE(view->keyShowFlag) << "the code typed went to " << focusName().toStdString();
        EXPECT_EQ(view->euKey()->myTextField()->text(), QStringLiteral("600"));
        key(Qt::Key_Escape);
        EXPECT_FALSE(view->keyShowFlag);
        const int shown = shell.loginShows;
        key(Qt::Key_F2);
        EXPECT_EQ(shell.loginShows, shown + 1) << "F2 did not ask for the trade login";
    }

    // The order's confirmation answered 取消 (Escape on it): nothing goes, the keyboard is back in the field and a
    // digit typed corrects the quantity there; no wizard opens over the quote list behind.
    void expectBackInFieldAfterCancel(QLineEdit* expected, EUBase* screen)
    {
        EXPECT_EQ(focus(), expected) << "the keyboard is in " << focusName().toStdString();
        const QString before = expected->text();
        type(QStringLiteral("5"));
        EXPECT_NE(expected->text(), before) << "the digit did not reach the field";
        EXPECT_FALSE(view->keyShowFlag) << "the digit opened the keyboard wizard";
        EXPECT_EQ(view->currView(), screen);
    }

    // The fast-order window of a buy of the code over the quote screen, as the quote screen opens it (the code given
    // and locked), with its price, funds and maximum come.
    std::unique_ptr<ETradeWTView> openFastOrderWindow(const QString& code)
    {
        auto fast = std::make_unique<ETradeWTView>(QRect(0, 0, 258, 215), &hub, 0);
        fast->setShowDelegate(&shell);
        fast->setOperProcessDelegate(view);
        fast->setM_bsdmmgnflag(true);
        fast->cleanscreen();
        fast->setTag(0);
        fast->gpcodeText()->setText(code);
        fast->DisableGpCode();
        fast->show();
        fast->activateWindow();
        QApplication::setActiveWindow(fast.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(fast.get(), support::kPatienceMs));
        fast->onviewWillAppear();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !fast->gppriceText()->text().isEmpty() &&
                       !namedControl<QLineEdit>(*fast, "moneynumText")->text().isEmpty() &&
                       !namedControl<QLineEdit>(*fast, "maxbuysellLabel")->text().isEmpty() &&
                       trade.queuedRequests() == 0 && !trade.brecvingflag();
            },
            support::kPatienceMs));
        return fast;
    }

    // A left click on the stepper's upper (▲) or lower (▼) arrow, given to its window as the window system gives it.
    static void clickArrow(QWidget* stepper, bool up)
    {
        QWidget* window = stepper->window();
        ASSERT_TRUE(window->windowHandle());
        const QPoint at(stepper->width() / 2, up ? stepper->height() / 4 : stepper->height() * 3 / 4);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, stepper->mapTo(window, at));
    }

    // Replaces the loopback peers' answers with the bundled site's, on the same server.
    peers::DemoTradeSite demo{tradeServer, market, quotes};
};

TEST_F(TradeKeys, ReturnInTheQuantityFieldSendsTheOrderAndLeavesTheQuoteListAsItWas)
{
    showQuoteList();
    openBuyFormFor(QStringLiteral("600000"), 1);
    EUBase* screen = view->currView();
    ASSERT_EQ(screen, view->euGrid());

    QTest::mouseClick(field("gpnumText"), Qt::LeftButton);
    ASSERT_EQ(focus(), field("gpnumText"));
    type(QStringLiteral("100"));
    const int ordersBefore = tradeRequests(202);
    alerts.clear();
    key(Qt::Key_Return);

    ASSERT_EQ(alerts.size(), 1) << "the confirmation";
    EXPECT_TRUE(alerts.first().contains(QStringLiteral("600000"))) << alerts.first().toStdString();
    EXPECT_EQ(focus(), namedControl<QPushButton>(*form(), "doneButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(202) == ordersBefore + 1; },
                                support::kPatienceMs)) << "the order";
    EXPECT_EQ(view->currView(), screen) << "the quote list opened a chart";
    EXPECT_EQ(view->currFunc, 6004);
    // The answer, and the focus step after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 2; }, support::kPatienceMs));
    QTest::qWait(300);

    // The keypad's Enter in the price field goes on to the quantity, and nothing above moves either.
    QTest::mouseClick(field("gppriceText"), Qt::LeftButton);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(focus(), field("gpnumText"));
    EXPECT_EQ(view->currView(), screen);
}

TEST_F(TradeKeys, ReturnOnTheFocusedSendButtonSendsTheOrderAndLeavesTheChartAsItWas)
{
    view->getHQProcess(QStringLiteral("600000"), 1, 6001, 1, -1);
    ASSERT_EQ(view->currView(), view->euZst());
    openBuyFormFor(QStringLiteral("600000"), 1);
    EUBase* screen = view->currView();
    const qint32 func = view->currFunc;

    QTest::mouseClick(field("gpnumText"), Qt::LeftButton);
    type(QStringLiteral("200"));
    key(Qt::Key_Tab);
    ASSERT_EQ(focusName(), QStringLiteral("doneButton"));
    const int ordersBefore = tradeRequests(202);
    alerts.clear();
    key(Qt::Key_Return);

    ASSERT_EQ(alerts.size(), 1) << "the confirmation";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tradeRequests(202) == ordersBefore + 1; },
                                support::kPatienceMs)) << "the order";
    const peers::TradeRequest* order = lastTrade(202);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->fields.value(QStringLiteral("F140")), QStringLiteral("600000"));
    EXPECT_EQ(order->fields.value(QStringLiteral("F144")), QStringLiteral("200"));
    EXPECT_EQ(view->currView(), screen) << "the chart flipped";
    EXPECT_EQ(view->currFunc, func);
}

TEST_F(TradeKeys, TabWalksTheFormsRowsFromTheTopWithoutHiddenStops)
{
    showQuoteList();
    openBuyFormFor(QStringLiteral("600000"), 1);
    QTest::mouseClick(field("gpcodeText"), Qt::LeftButton);
    ASSERT_EQ(focusName(), QStringLiteral("gpcodeText"));
    const QStringList rows = {QStringLiteral("bjfsCombobox"), QStringLiteral("gppriceText"),
                              QStringLiteral("allnumButton"), QStringLiteral("gpnumText"),
                              QStringLiteral("doneButton")};
    QStringList walked;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        key(Qt::Key_Tab);
        QWidget* f = focus();
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->isVisible() && !f->geometry().isEmpty()) << "a stop that cannot be seen: "
                                                                 << f->metaObject()->className();
        walked << focusName();
    }
    EXPECT_EQ(walked, rows);
    // Back up the rows the same way, to the holder account at the top.
    QStringList back;
    for (int i = 0; i < 6; ++i) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        back << focusName();
    }
    EXPECT_EQ(back, (QStringList{QStringLiteral("gpnumText"), QStringLiteral("allnumButton"),
                                 QStringLiteral("gppriceText"), QStringLiteral("bjfsCombobox"),
                                 QStringLiteral("gpcodeText"), QStringLiteral("gddmCombobox")}));
}

TEST_F(TradeKeys, TheCancelListMovesByArrowsAndKeepsReturnAndDeleteToItself)
{
    addOpenOrders();
    view->getHQProcess(QStringLiteral("600000"), 1, 6001, 1, -1);
    EUBase* screen = view->currView();
    ASSERT_EQ(screen, view->euZst());
    QTest::mouseClick(panel->button(ETradeMainView::kCancel), Qt::LeftButton);
    ETradeWTCancelView* cancel = panel->bodyView()->wtCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->showDataArray.size() == 3; }, support::kPatienceMs));
    myTableView2* table = namedControl<myTableView2>(*cancel, "myTableView");
    ASSERT_TRUE(table);
    const auto selectedRows = [table] {
        QList<int> rows;
        for (const QModelIndex& index : table->selectionModel()->selectedRows())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    };

    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 0)).center());
    ASSERT_EQ(focus(), table) << "a click gives the list the keys";
    EXPECT_EQ(selectedRows(), QList<int>{0});
    key(Qt::Key_Down);
    EXPECT_EQ(selectedRows(), QList<int>{1});
    key(Qt::Key_Down);
    EXPECT_EQ(selectedRows(), QList<int>{2});
    key(Qt::Key_Up);
    EXPECT_EQ(selectedRows(), QList<int>{1});
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(), (QList<int>{1, 2}));
    key(Qt::Key_PageUp);
    EXPECT_EQ(selectedRows(), QList<int>{0});

    // Return and Delete cancel nothing (a double click or "撤单" does) and reach no screen above.
    alerts.clear();
    const int cancelsBefore = tradeRequests(peers::TradeCancelPeer::kCancel);
    for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Delete, Qt::Key_Backspace})
        key(k);
    QTest::qWait(100);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(tradeRequests(peers::TradeCancelPeer::kCancel), cancelsBefore);
    EXPECT_EQ(view->currView(), screen) << "the chart flipped";
    EXPECT_EQ(focus(), table);

    // A code typed in the list is the keyboard wizard's, as anywhere on the panel.
    EXPECT_FALSE(view->keyShowFlag);
    type(QStringLiteral("6"));
    EXPECT_TRUE(view->keyShowFlag);
    key(Qt::Key_Escape);
    EXPECT_FALSE(view->keyShowFlag);

    // The double click still asks to cancel the selected order.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 0)).center());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().contains(QStringLiteral("股票撤单"))) << alerts.first().toStdString();
}

// A cancel made as the user makes it, by the keys (a row chosen by the arrows, Tab on to the bar's "撤单", Space) or
// by the mouse (a double click on the row), each confirmed: the list is asked again, and the bar above it counts
// what the list then holds, as it did when it was opened.
TEST_F(TradeKeys, TheCancelListsBarKeepsItsCountAfterACancel)
{
    addOpenOrders();
    // One more, so that a row is left after the three cancels.
    peers::TradeOrder more = demo.sessions->loggedInAccount()->orders.value(1);
    more.number = QStringLiteral("203");
    demo.sessions->loggedInAccount()->orders.append(more);
    QTest::mouseClick(panel->button(ETradeMainView::kCancel), Qt::LeftButton);
    ETradeWTCancelView* cancel = panel->bodyView()->wtCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->showDataArray.size() == 4 && !cancel->m_bbusy; },
                                support::kPatienceMs));
    myTableView2* table = namedControl<myTableView2>(*cancel, "myTableView");
    auto* count = namedControl<QLabel>(*cancel, "pageInfoLabel");
    auto* cancelButton = namedControl<QPushButton>(*cancel, "chedanButton");
    ASSERT_TRUE(table && count && cancelButton);
    const auto shows = [count](qsizetype rows) {
        return count->isVisible() && count->text() == QStringLiteral("1/1页,共%1条").arg(rows);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(4); }, support::kPatienceMs)) << count->text().toStdString();

    enum Way { DoubleClick, ButtonClicked, Keys };
    for (const Way way : {DoubleClick, ButtonClicked, Keys}) {
        const bool byKeys = way == Keys;
        SCOPED_TRACE(way == Keys ? "by the keys" : way == DoubleClick ? "by a double click" : "by a click on 撤单");
        const qsizetype before = cancel->showDataArray.size();
        const int cancelsBefore = tradeRequests(peers::TradeCancelPeer::kCancel);
        alerts.clear();
        if (byKeys) {
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(1, 0)).center());
            ASSERT_EQ(focus(), table);
            key(Qt::Key_Up);
            ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
            for (int presses = 0; presses < 40 && focus() != cancelButton; ++presses)
                key(Qt::Key_Tab);
            ASSERT_EQ(focus(), cancelButton) << focusName().toStdString();
            key(Qt::Key_Space);
        } else if (way == DoubleClick) {
            // As a user's double click comes: a press and a release, then the second press.
            const QPoint row = table->visualRect(table->model()->index(0, 0)).center();
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row);
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row);
        } else {
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(0, 0)).center());
            QTest::mouseClick(cancelButton, Qt::LeftButton);
        }
        ASSERT_FALSE(alerts.isEmpty()) << "no confirmation";
        EXPECT_TRUE(alerts.first().contains(QStringLiteral("股票撤单"))) << alerts.first().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return tradeRequests(peers::TradeCancelPeer::kCancel) == cancelsBefore + 1 &&
                       cancel->showDataArray.size() == before - 1 && !cancel->m_bbusy &&
                       trade.queuedRequests() == 0 && !trade.brecvingflag();
            },
            support::kPatienceMs))
            << alerts.join(QLatin1Char('|')).toStdString();
        const QString told = alerts.join(QLatin1Char('|'));
        EXPECT_TRUE(told.contains(QStringLiteral("撤单已提交"))) << told.toStdString();
        // What the bar shows once the refreshed list is in.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shows(before - 1); }, support::kPatienceMs))
            << "the bar reads \"" << count->text().toStdString() << "\", shown " << count->isVisible();
        // And the bar as drawn carries the text there: dark points in the label's place.
        const QImage bar = namedControl<QWidget>(*cancel, "barView")->grab().toImage();
        const QRect place = QRect(count->pos(), count->size()).intersected(bar.rect());
        int ink = 0;
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = place.left(); x <= place.right(); ++x)
                ink += qGray(bar.pixel(x, y)) < 100;
        EXPECT_GT(ink, 10) << "the count is not drawn";
    }
}

// The query lists share the bar: the day's deals asked again by its "刷新", reached by Tab and pressed by Space, are
// counted on the bar as before.
TEST_F(TradeKeys, TheQueryListsBarKeepsItsCountAfterARefreshByTheKeys)
{
    QTest::mouseClick(panel->button(ETradeMainView::kDeal), Qt::LeftButton);
    ETradeUserInfoView* list = panel->bodyView()->userInfo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->showDataArray.isEmpty() && !list->m_bbusy; },
                                support::kPatienceMs));
    const qsizetype deals = list->showDataArray.size();
    auto* count = namedControl<QLabel>(*list, "pageInfoLabel");
    auto* refresh = namedControl<QPushButton>(*list, "refreshButton");
    ASSERT_TRUE(count && refresh);
    const QString counted = QStringLiteral("1/1页,共%1条").arg(deals);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count->isVisible() && count->text() == counted; }, support::kPatienceMs))
        << count->text().toStdString();

    const int asked = tradeRequests(1108);
    QTest::mouseClick(namedControl<QWidget>(*list, "myTableView"), Qt::LeftButton);
    for (int presses = 0; presses < 40 && focus() != refresh; ++presses)
        key(Qt::Key_Tab);
    ASSERT_EQ(focus(), refresh) << focusName().toStdString();
    key(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return tradeRequests(1108) > asked && list->showDataArray.size() == deals && !list->m_bbusy &&
                   trade.queuedRequests() == 0 && !trade.brecvingflag();
        },
        support::kPatienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return count->isVisible() && count->text() == counted; }, support::kPatienceMs))
        << "the bar reads \"" << count->text().toStdString() << "\", shown " << count->isVisible();
}

TEST_F(TradeKeys, TheFormShowsFundsAndMaximumForAShenzhenAndAShanghaiStock)
{
    const struct {
        const char* code;
        qint32 market;
        const char* holder;
    } cases[] = {{"000002", 0, "0012345678"}, {"600000", 1, "A123456789"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const QString code = QString::fromLatin1(c.code);
        openBuyFormFor(code, c.market);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !field("moneynumText")->text().isEmpty() && !field("maxbuysellLabel")->text().isEmpty(); },
            support::kPatienceMs))
            << "funds \"" << field("moneynumText")->text().toStdString() << "\" maximum \""
            << field("maxbuysellLabel")->text().toStdString() << "\"";
        // What the account has now (100,000 before the first order here filled).
        double available = 0;
        for (const peers::TradeFunds& f : demo.sessions->loggedIn()->funds)
            if (f.currency == 0)
                available = f.available.toDouble();
        ASSERT_GT(available, 0);
        EXPECT_EQ(field("moneynumText")->text().toDouble(), available);
        const double price = field("gppriceText")->text().toDouble();
        ASSERT_GT(price, 0);
        EXPECT_EQ(field("maxbuysellLabel")->text().toLongLong(), qint64(available / price / 100) * 100);
        EXPECT_TRUE(namedControl<QComboBox>(*form(), "gddmCombobox")->currentText().contains(QLatin1String(c.holder)))
            << namedControl<QComboBox>(*form(), "gddmCombobox")->currentText().toStdString();

        // The order within the maximum is confirmed without the warning that it may fail.
        QTest::mouseClick(field("gpnumText"), Qt::LeftButton);
        type(QStringLiteral("100"));
        alerts.clear();
        key(Qt::Key_Return);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_FALSE(alerts.first().contains(QStringLiteral("交易可能不会成功"))) << alerts.first().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 2; }, support::kPatienceMs)) << "the order's answer";
        QTest::qWait(300);
    }
}

// 全部 at the market's price, as a user buys with all the funds: the method chosen by the keys in its box, 全部
// pressed, the order sent by Return and confirmed. The site
// takes it whether the market deals now or the order waits for it (over the midday break), and the maximum the form
// asked, asked again, is no further lot.
TEST_F(TradeKeys, AllTheFundsAtTheMarketsPriceAreAnOrderTheSiteTakes)
{
    const struct {
        const char* name;
        QTime at;
        const char* code;
        qint32 market;
        QString method;
    } cases[] = {
        {"Shenzhen while trading", QTime(10, 30), "000001", 0, QStringLiteral("对方最优价格")},
        {"Shenzhen over the midday break", QTime(12, 0), "000001", 0, QStringLiteral("对方最优价格")},
        {"Shanghai over the midday break", QTime(12, 0), "600004", 1, QStringLiteral("五档即成剩撤")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        market.clock = [at = c.at] { return support::tradingMorning(at); };
        quotes.step();
        // The funds of the sample account afresh, whatever the case before bought.
        for (peers::TradeFunds& f : demo.sessions->loggedInAccount()->funds)
            if (f.currency == 0)
                f.available = f.balance = QStringLiteral("100000.00");
        const QString code = QString::fromLatin1(c.code);
        openBuyFormFor(code, c.market);
        auto* method = namedControl<QComboBox>(*form(), "bjfsCombobox");
        ASSERT_TRUE(method);
        const int maximaBefore = tradeRequests(110);
        QTest::mouseClick(field("gpcodeText"), Qt::LeftButton);
        for (int presses = 0; presses < 8 && focus() != method; ++presses)
            key(Qt::Key_Tab);
        ASSERT_EQ(focus(), method) << focusName().toStdString();
        for (int presses = 0; presses < 8 && method->currentText() != c.method; ++presses)
            key(Qt::Key_Down);
        ASSERT_EQ(method->currentText(), c.method);
        // The maximum asked again for the method, and in.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const peers::TradeRequest* asked = lastTrade(110);
                return tradeRequests(110) > maximaBefore && asked &&
                       asked->fields.value(QStringLiteral("F130")) == QStringLiteral("67") &&
                       trade.queuedRequests() == 0 && !trade.brecvingflag() &&
                       !field("maxbuysellLabel")->text().isEmpty();
            },
            support::kPatienceMs));
        QTest::qWait(200);
        const qint64 most = field("maxbuysellLabel")->text().toLongLong();
        ASSERT_GT(most, 0);
        QTest::mouseClick(namedControl<QPushButton>(*form(), "allnumButton"), Qt::LeftButton);
        ASSERT_EQ(field("gpnumText")->text().toLongLong(), most);
        QTest::mouseClick(field("gpnumText"), Qt::LeftButton);
        const int accepted = demo.sessions->ordersAccepted();
        alerts.clear();
        key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2; },
                                    support::kPatienceMs)) << alerts.join('|').toStdString();
        EXPECT_FALSE(alerts.last().contains(QStringLiteral("可用资金不足"))) << alerts.last().toStdString();
        EXPECT_EQ(demo.sessions->ordersAccepted(), accepted + 1) << alerts.last().toStdString();
        // Whatever the funds now hold, another lot is more than they pay for.
        const peers::TradeRequest asked = *lastTrade(110);
        const QString again = tradeServer.handler(110)(asked);
        const QStringList rows = again.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        EXPECT_EQ(rows.size() > 2 ? rows[2].section(QLatin1Char('|'), 1, 1) : QString(), QStringLiteral("0"))
            << again.toStdString();
        QTest::qWait(300);
    }
}

TEST_F(TradeKeys, LeavingTradingByTheStripsExitGivesTheKeysToTheQuoteList)
{
    showQuoteList();
    panel->takeKeyboard();
    ASSERT_NO_FATAL_FAILURE(leaveByKeysAndTypeOn(namedControl<QPushButton>(*panel, "closeButton")));
}

TEST_F(TradeKeys, LeavingTradingByTheLocksExitGivesTheKeysToTheQuoteList)
{
    showQuoteList();
    panel->takeKeyboard();
    view->lockButtonClick();
    LockScreen* lock = panel->lockscreen();
    ASSERT_TRUE(lock->isVisible());
    ASSERT_EQ(focus(), namedControl<QLineEdit>(*lock, "passwordText"));
    ASSERT_NO_FATAL_FAILURE(leaveByKeysAndTypeOn(namedControl<QPushButton>(*lock, "closeButton")));
}

// 交易确认 answered 取消, however the order was sent: by Return in the quantity, by Space on 买入下单 reached by Tab
// from it, by a click on 买入下单 with the keyboard in the price.
TEST_F(TradeKeys, ACancelledConfirmationGivesTheKeysBackToTheFieldTheOrderWasSentFrom)
{
    showQuoteList();
    openBuyFormFor(QStringLiteral("600000"), 1);
    EUBase* screen = view->currView();
    struct Case {
        const char* name;
        const char* from; // the field the trader was in
        std::function<void()> send;
    };
    const Case cases[] = {
        {"Return in the quantity", "gpnumText", [&] { key(Qt::Key_Return); }},
        {"Tab on to 买入下单 and Space", "gpnumText",
         [&] {
             key(Qt::Key_Tab);
             ASSERT_EQ(focusName(), QStringLiteral("doneButton"));
             key(Qt::Key_Space);
         }},
        {"a click on 买入下单", "gppriceText",
         [&] { QTest::mouseClick(namedControl<QPushButton>(*form(), "doneButton"), Qt::LeftButton); }},
    };
    choiceAnswer = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One decimal in the price, for a digit typed after it to land there.
        field("gppriceText")->setText(QStringLiteral("10.5"));
        field("gpnumText")->setText(QStringLiteral("100"));
        QTest::mouseClick(field(c.from), Qt::LeftButton);
        field(c.from)->end(false);
        ASSERT_EQ(focus(), field(c.from));
        const int ordersBefore = tradeRequests(202);
        alerts.clear();
        c.send();
        ASSERT_EQ(alerts.size(), 1) << "the confirmation";
        EXPECT_TRUE(alerts.first().contains(QStringLiteral("600000"))) << alerts.first().toStdString();
        expectBackInFieldAfterCancel(field(c.from), screen);
        QTest::qWait(200);
        EXPECT_EQ(tradeRequests(202), ordersBefore) << "an order went";
    }
}

// The same in the fast-order window, a window of its own over the quote list: Return in its quantity, 交易确认
// answered 取消, and the digit typed next is the quantity's.
TEST_F(TradeKeys, ACancelledConfirmationInTheFastOrderWindowKeepsTheKeysInIt)
{
    showQuoteList();
    EUBase* screen = view->currView();
    std::unique_ptr<ETradeWTView> fast;
    ASSERT_NO_FATAL_FAILURE(fast = openFastOrderWindow(QStringLiteral("600000")));
    auto* quantity = namedControl<QLineEdit>(*fast, "gpnumText");
    QTest::mouseClick(quantity, Qt::LeftButton);
    ASSERT_EQ(focus(), quantity);
    type(QStringLiteral("100"));
    choiceAnswer = 0;
    const int ordersBefore = tradeRequests(202);
    alerts.clear();
    key(Qt::Key_Return);
    ASSERT_EQ(alerts.size(), 1) << "the confirmation";
    EXPECT_TRUE(alerts.first().contains(QStringLiteral("600000"))) << alerts.first().toStdString();
    expectBackInFieldAfterCancel(quantity, screen);
    EXPECT_EQ(quantity->text(), QStringLiteral("1005"));
    QTest::qWait(200);
    EXPECT_EQ(tradeRequests(202), ordersBefore) << "an order went";
}


// A click on the ▲ or ▼ of the price or of the quantity while the keyboard is in 买入数量, in the panel's form and in
// the fast-order window: the price or the quantity steps, and the keyboard stays in the quantity, where the digit
// typed next lands; it opens no keyboard wizard over the quote list.
TEST_F(TradeKeys, AClickOnAnArrowLeavesTheKeysWhereTheyWere)
{
    showQuoteList();
    openBuyFormFor(QStringLiteral("600000"), 1);
    std::unique_ptr<ETradeWTView> fast;
    ASSERT_NO_FATAL_FAILURE(fast = openFastOrderWindow(QStringLiteral("600000")));
    struct Arrow {
        const char* name;
        const char* stepper;
        bool up;
        double priceStep;  // how the price moves
        QString quantity;  // the quantity then, from 200
    };
    const Arrow arrows[] = {
        {"price ▲", "priceStepper", true, 0.01, QStringLiteral("200")},
        {"price ▼", "priceStepper", false, -0.01, QStringLiteral("200")},
        {"quantity ▲", "numStepper", true, 0, QStringLiteral("300")},
        {"quantity ▼", "numStepper", false, 0, QStringLiteral("100")},
    };
    for (ETradeWTView* form : {form(), fast.get()}) {
        SCOPED_TRACE(form == fast.get() ? "the fast-order window" : "the panel's form");
        form->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form->window(), support::kPatienceMs));
        for (const Arrow& a : arrows) {
            SCOPED_TRACE(a.name);
            auto* quantity = namedControl<QLineEdit>(*form, "gpnumText");
            quantity->setText(QStringLiteral("200"));
            QTest::mouseClick(quantity, Qt::LeftButton);
            quantity->end(false);
            ASSERT_EQ(focus(), quantity);
            const double price = form->gppriceText()->text().toDouble();
            ASSERT_NO_FATAL_FAILURE(clickArrow(namedControl<QWidget>(*form, a.stepper), a.up));
            EXPECT_NEAR(form->gppriceText()->text().toDouble(), price + a.priceStep, 0.0001)
                << form->gppriceText()->text().toStdString();
            EXPECT_EQ(quantity->text().toStdString(), a.quantity.toStdString());
            EXPECT_EQ(focusName().toStdString(), "gpnumText") << "the keyboard left the quantity";
            type(QStringLiteral("5"));
            EXPECT_EQ(quantity->text().toStdString(), (a.quantity + QStringLiteral("5")).toStdString())
                << "the digit did not reach the quantity";
            EXPECT_FALSE(view->keyShowFlag) << "the digit opened the keyboard wizard";
            if (view->keyShowFlag)
                key(Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([&] { return trade.queuedRequests() == 0 && !trade.brecvingflag(); },
                                        support::kPatienceMs));
        }
    }
}

// A point of the form's own background (no control, label or panel of it there), on the row of its send button
// and left of it, as a user clicks beside the button.
QPoint formBackground(const QWidget& form, const QWidget& send)
{
    const int y = send.geometry().center().y();
    for (int x = send.geometry().left() - 6; x > 2; x -= 4)
        if (!form.childAt(QPoint(x, y)))
            return {x, y};
    for (int y2 = 2; y2 < form.height(); y2 += 4)
        for (int x = 2; x < form.width(); x += 4)
            if (!form.childAt(QPoint(x, y2)))
                return {x, y2};
    return {-1, -1};
}

// A click on a trade form's background while the keyboard is in one of its fields, then the keys a user goes on
// with: the digit lands in the field, Shift+Tab walks to the form's row before it, Space and Return act there. None
// reaches the main window: no keyboard wizard opens, the trade screen does not lock (so no password is tried under
// it), and nothing goes that was not typed: no 交易确认 for an order, no transfer, no password change. The panel's
// order form and the fast-order window, the bank transfer form and the password change form.
TEST_F(TradeKeys, AClickOnTheFormsBackgroundLeavesTheKeysInTheForm)
{
    showQuoteList();
    std::unique_ptr<ETradeWTView> fast;
    struct Form {
        EUBase* form = nullptr;
        const char* field = nullptr;
        QString typed;      // what the field holds before the click
        QList<qint32> sent; // what the form sends when it acts
    };
    const auto byTree = [&](const QString& name) {
        panel->funcList()->openRow(
            qint32(panel->funcList()->shownRows().indexOf(QRegularExpression(QStringLiteral("^\\s*%1$").arg(name)))));
    };
    const auto settledQueries = [&] { return trade.queuedRequests() == 0 && !trade.brecvingflag(); };
    struct Case {
        const char* name;
        std::function<Form()> open;
    };
    const Case cases[] = {
        {"the panel's order form",
         [&] {
             openBuyFormFor(QStringLiteral("600000"), 1);
             return Form{form(), "gpnumText", QStringLiteral("200"), {202}};
         }},
        {"the fast-order window",
         [&] {
             fast = openFastOrderWindow(QStringLiteral("600000"));
             return Form{fast.get(), "gpnumText", QStringLiteral("200"), {202}};
         }},
        {"the bank transfer form",
         [&] {
             QTest::mouseClick(panel->button(ETradeMainView::kTransfer), Qt::LeftButton);
             ETradeBankView* bank = panel->bodyView()->bankView();
             EXPECT_TRUE(QTest::qWaitFor(
                 [&] {
                     return bank->isVisible() && namedControl<QComboBox>(*bank, "xzyhComboBox")->count() > 0 &&
                            settledQueries();
                 },
                 60000));
             return Form{bank, "zzjeText", QStringLiteral("100"), {900, 132, 134}};
         }},
        {"the password change form",
         [&] {
             byTree(QStringLiteral("修改密码"));
             ETradePasswordView* change = panel->bodyView()->passwordView();
             EXPECT_TRUE(QTest::qWaitFor([&] { return change->isVisible() && settledQueries(); }, 60000));
             return Form{change, "newPasswordText", QStringLiteral("24"), {106, 108}};
         }},
    };
    choiceAnswer = 0; // a confirmation that came up anyway is cancelled
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form f;
        ASSERT_NO_FATAL_FAILURE(f = c.open());
        ASSERT_TRUE(f.form);
        f.form->window()->activateWindow();
        QApplication::setActiveWindow(f.form->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.form->window()));
        auto* typedInto = namedControl<QLineEdit>(*f.form, f.field);
        auto* done = namedControl<QPushButton>(*f.form, "doneButton");
        ASSERT_TRUE(typedInto && done);
        typedInto->setText(f.typed);
        QTest::mouseClick(typedInto, Qt::LeftButton);
        typedInto->end(false);
        ASSERT_EQ(focus(), typedInto);
        const QPoint background = formBackground(*f.form, *done);
        ASSERT_TRUE(f.form->rect().contains(background)) << "no background in the form";
        const auto sentSoFar = [&] {
            int n = 0;
            for (qint32 id : f.sent)
                n += tradeRequests(id);
            return n;
        };
        const int sent = sentSoFar();
        alerts.clear();

        QTest::mouseClick(f.form, Qt::LeftButton, Qt::NoModifier, background);
        EXPECT_EQ(focusName().toStdString(), f.field) << "the click took the keyboard from the field";
        type(QStringLiteral("5"));
        EXPECT_EQ(typedInto->text(), f.typed + QLatin1Char('5')) << "the digit did not reach the field";
        EXPECT_FALSE(view->keyShowFlag) << "the digit opened the keyboard wizard";
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_TRUE(f.form->isAncestorOf(focus())) << "Shift+Tab went to " << focusName().toStdString();
        key(Qt::Key_Space);
        key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor(settledQueries, 60000));
        EXPECT_FALSE(view->keyShowFlag) << "a key opened the keyboard wizard";
        if (view->keyShowFlag)
            key(Qt::Key_Escape);
        EXPECT_FALSE(hub.clientinfos->m_blocking) << "the trade screen locked";
        EXPECT_FALSE(panel->lockscreen()->isVisible());
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
        EXPECT_EQ(sentSoFar(), sent) << "the form sent what was not asked for";
        if (hub.clientinfos->m_blocking)
            break; // the panel's forms are hidden under the lock from here on
        if (f.form == form()) {
            // The panel's order form as the trader sees it after the keys.
            ASSERT_TRUE(QDir().mkpath(QStringLiteral("shots")));
            EXPECT_TRUE(form()->grab().save(QStringLiteral("shots/order_form_after_background_click.png")));
        } else if (f.form == fast.get()) {
            EXPECT_TRUE(fast->grab().save(QStringLiteral("shots/fast_order_after_background_click.png")));
            makeWindowActive();
        }
    }
}

// The keyboard in a field of the form, then taken to the quote list, then a click on the form's background: the
// keyboard goes back to that field and a digit lands there, also in the fast-order window after the trader was in
// the main window. A field hidden in between is not given it: the form keeps the keyboard and a digit typed goes
// nowhere, not to the hidden field nor to the main window. Tab from there walks into the form's rows.
TEST_F(TradeKeys, AClickOnTheFormsBackgroundGivesTheKeysBackToTheFieldThatHadThem)
{
    showQuoteList();
    openBuyFormFor(QStringLiteral("600000"), 1);
    std::unique_ptr<ETradeWTView> fast;
    ASSERT_NO_FATAL_FAILURE(fast = openFastOrderWindow(QStringLiteral("600000")));
    for (ETradeWTView* f : {form(), fast.get()}) {
        SCOPED_TRACE(f == fast.get() ? "the fast-order window" : "the panel's form");
        f->window()->activateWindow();
        QApplication::setActiveWindow(f->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(f->window()));
        auto* quantity = namedControl<QLineEdit>(*f, "gpnumText");
        const QPoint background = formBackground(*f, *namedControl<QPushButton>(*f, "doneButton"));
        quantity->setText(QStringLiteral("300"));
        QTest::mouseClick(quantity, Qt::LeftButton);
        quantity->end(false);
        ASSERT_EQ(focus(), quantity);
        // To the quote list and back by a click on the form's background.
        makeWindowActive();
        QTest::mouseClick(view->euGrid(), Qt::LeftButton, {}, QPoint(50, 50));
        ASSERT_FALSE(f->isAncestorOf(focus()));
        f->window()->activateWindow();
        QApplication::setActiveWindow(f->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(f->window()));
        QTest::mouseClick(f, Qt::LeftButton, Qt::NoModifier, background);
        EXPECT_EQ(focus(), quantity) << "the keyboard is in " << focusName().toStdString();
        type(QStringLiteral("5"));
        EXPECT_EQ(quantity->text().toStdString(), "3005");
        EXPECT_FALSE(view->keyShowFlag) << "the digit opened the keyboard wizard";

        // The field hidden after the keyboard left it.
        QTest::mouseClick(view->euGrid(), Qt::LeftButton, {}, QPoint(50, 50));
        quantity->hide();
        QTest::mouseClick(f, Qt::LeftButton, Qt::NoModifier, background);
        EXPECT_NE(focus(), quantity) << "the keyboard went to a hidden field";
        EXPECT_TRUE(focus() == f || f->isAncestorOf(focus())) << "the keyboard is in " << focusName().toStdString();
        type(QStringLiteral("5"));
        EXPECT_EQ(quantity->text().toStdString(), "3005");
        EXPECT_FALSE(view->keyShowFlag) << "the digit opened the keyboard wizard";
        if (view->keyShowFlag)
            key(Qt::Key_Escape);
        quantity->show();
        key(Qt::Key_Tab);
        EXPECT_TRUE(f->isAncestorOf(focus())) << "Tab went to " << focusName().toStdString();
    }
}

} // namespace
