// The main window against the loopback market and trade site on Qt's VNC platform, looked at and acted on as a
// person connected to it does: through the frame buffer a viewer reads and the pointer and key events it sends.
// A menu counts as drawn when the frame buffer shows, where the menu stands, the menu's own picture; a menu that
// is open but not drawn still takes clicks, so the state of the widgets alone cannot tell. Pictures of what the
// viewer saw go under the build folder's "screens/vnc".

#include "MainWindowFixture.h"
#include "support/Patience.h"
#include "support/RfbViewer.h"

#include "platform/AlertService.h"
#include "ui/kit/AlertBox.h"
#include "ui/login/CustomCellBackground.h"
#include "ui/login/EULogin.h"
#include "ui/quotes/EUKey.h"

#include "ui/charts/DataZstComponent.h"
#include "ui/quotes/EUGrid.h"
#include "ui/quotes/EUZst.h"
#include "ui/shell/EUMainView.h"
#include "ui/shell/FastTradeWTWindowController.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeWTView.h"
#include "ui/trade/LockScreen.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// The share of a widget's own picture (or of the part given, in its coordinates) that the frame buffer shows where
// the widget stands.
double shownShare(const QImage& frame, QWidget* widget, const QRect& part = QRect())
{
    const QRect piece = part.isNull() ? widget->rect() : part;
    const QImage own = widget->grab(piece).toImage().convertToFormat(QImage::Format_RGB32);
    const QRect where(widget->mapToGlobal(piece.topLeft()), own.size());
    if (own.isNull() || !frame.rect().contains(where))
        return 0;
    qsizetype same = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            same += (frame.pixel(where.x() + x, where.y() + y) & 0xffffff) == (own.pixel(x, y) & 0xffffff);
    return double(same) / (qsizetype(own.width()) * own.height());
}

class DrawnScreens : public LoopbackSitesFixture {
protected:
    void SetUp() override
    {
        LoopbackSitesFixture::SetUp();
        if (HasFatalFailure())
            return;
        pictures = QStringLiteral(QT_TESTCASE_BUILDDIR "/screens/vnc");
        QDir().mkpath(pictures);
        ASSERT_TRUE(viewer.connectTo(quint16(qEnvironmentVariableIntValue("QH_VNC_PORT"))));
    }
    void TearDown() override
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        LoopbackSitesFixture::TearDown();
    }

    QMenuBar* bar() const { return delegate->kivwindow->menuBar(); }
    QAction* topItem(const QString& title) const
    {
        for (QAction* action : bar()->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }
    static QAction* item(const QMenu* menu, const QString& titleStart)
    {
        for (QAction* action : menu->actions())
            if (action->text().startsWith(titleStart))
                return action;
        return nullptr;
    }
    QPoint onScreen(const QAction* top) const
    {
        return bar()->mapToGlobal(bar()->actionGeometry(const_cast<QAction*>(top)).center());
    }
    static QPoint onScreen(QMenu* menu, QAction* action)
    {
        return menu->mapToGlobal(menu->actionGeometry(action).center());
    }

    // Clicks a title of the menu bar as a person does; the menu that opens.
    QMenu* openFromBar(const QString& title)
    {
        QAction* top = topItem(title);
        if (!top)
            return nullptr;
        viewer.click(onScreen(top));
        (void)QTest::qWaitFor([&] { return QApplication::activePopupWidget() == top->menu(); }, support::kPatienceMs);
        return QApplication::activePopupWidget() == top->menu() ? top->menu() : nullptr;
    }
    // Whether the viewer sees the open menu or the window: its own picture where it stands, read back until it
    // shows or the wait ends. The last frame is kept under the name given.
    bool seen(QWidget* menu, const QString& picture)
    {
        double share = 0;
        (void)QTest::qWaitFor(
            [&] {
                if (!viewer.refresh())
                    return false;
                share = shownShare(viewer.frame(), menu);
                return share > 0.9;
            },
            support::kPatienceMs);
        viewer.frame().save(QStringLiteral("%1/%2.png").arg(pictures, picture));
        return share > 0.9;
    }
    // Text typed as the viewer types it, key by key.
    void typeText(const QString& text)
    {
        for (const QChar c : text)
            viewer.press(c.unicode());
    }
    void closeMenus()
    {
        viewer.press(RfbViewer::kEscape);
        (void)QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, support::kPatienceMs);
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    RfbViewer viewer;
    QString pictures;
};

} // namespace

// Every menu of the menu bar, opened twice, and the trade menu after leaving trading: a menu was drawn the first time
// only, and after 退出交易 none was, while it still took keys and clicks.
TEST_F(DrawnScreens, EveryMenuIsDrawnEachTimeItOpens)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    for (QAction* top : bar()->actions()) {
        if (!top->menu())
            continue;
        for (int time = 1; time <= 2; ++time) {
            QMenu* menu = openFromBar(top->text());
            ASSERT_TRUE(menu) << top->text().toStdString();
            EXPECT_TRUE(seen(menu, QStringLiteral("menu %1 %2").arg(top->text()).arg(time)))
                << top->text().toStdString() << " is not drawn at its showing " << time;
            closeMenus();
        }
    }

    // 交易 > 退出交易, confirmed: the menu now holds the trade login, and the viewer sees it.
    alertAnswer = 1;
    QMenu* trade = openFromBar(QStringLiteral("交易"));
    ASSERT_TRUE(trade);
    QAction* leave = item(trade, QStringLiteral("退出交易"));
    ASSERT_TRUE(leave);
    viewer.click(onScreen(trade, leave));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub().tradeLoginFlag; }, support::kPatienceMs));
    trade = openFromBar(QStringLiteral("交易"));
    ASSERT_TRUE(trade);
    ASSERT_TRUE(item(trade, QStringLiteral("交易登录")));
    EXPECT_TRUE(seen(trade, QStringLiteral("trade menu after leaving trading")))
        << "the trade menu is not drawn after 退出交易";
    closeMenus();
}

// The intraday chart's right-click menu, opened from 功能 > 即时分析 as a person does, and again: drawn both times,
// and its 基本资料 where the viewer sees it opens the company information.
TEST_F(DrawnScreens, IntradayChartMenuIsDrawnAndItsItemsAreWhereTheyShow)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    QMenu* functions = openFromBar(QStringLiteral("功能"));
    ASSERT_TRUE(functions);
    QAction* intraday = item(functions, QStringLiteral("即时分析"));
    ASSERT_TRUE(intraday);
    viewer.click(onScreen(functions, intraday));
    EUZst* zst = mainView()->euZst();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mainView()->currFunc == 6001 && zst->showFlag == 1 && zst->isVisible(); },
                                support::kPatienceMs));
    QWidget* chart = zst->zst();
    const QPoint inChart = chart->mapToGlobal(chart->rect().center());
    QMenu* menu = nullptr;
    for (int time = 1; time <= 2; ++time) {
        viewer.click(inChart, Qt::RightButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
                                    support::kPatienceMs));
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        EXPECT_TRUE(seen(menu, QStringLiteral("intraday menu %1").arg(time)))
            << "the intraday chart's menu is not drawn at its showing " << time;
        if (time == 1)
            closeMenus();
    }
    QAction* company = item(menu, QStringLiteral("基本资料"));
    ASSERT_TRUE(company);
    viewer.click(onScreen(menu, company));
    EXPECT_TRUE(QTest::qWaitFor([&] { return mainView()->currFunc == 6006; }, support::kPatienceMs));
}

// The fast-order window, opened from the quote list by "21" and Return, closed by Escape and opened again, three
// times: it was drawn the first time only, while the reopened window, unseen, took the quantity and Return raised an
// order's confirmation over the list. Each time the viewer sees it, over what the list showed there, before the
// digits typed next fill its quantity; once closed, it holds no key.
TEST_F(DrawnScreens, TheFastOrderWindowIsDrawnEachTimeItOpens)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    EUMainView* view = mainView();
    // F2 hides the panel; the quote list has the keyboard.
    viewer.press(RfbViewer::kF2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !panel()->isVisible() && QApplication::focusWidget() &&
                     view->euGrid()->isAncestorOf(QApplication::focusWidget()); },
        support::kPatienceMs))
        << "the keyboard is not in the quote list";
    for (int time = 1; time <= 3; ++time) {
        SCOPED_TRACE(time);
        ASSERT_TRUE(viewer.refresh());
        const QImage before = viewer.frame();
        typeText(QStringLiteral("21"));
        viewer.press(RfbViewer::kReturn);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->fastWTWin && delegate->fastWTWin->isVisible(); },
                                    support::kPatienceMs));
        KivWindow* fast = delegate->fastWTWin.get();
        ETradeWTView* form = delegate->fastWTWindowsController->fastWTView();
        auto* quantity = namedControl<QLineEdit>(*form, "gpnumText");
        // The stock's quote come, the quantity has the keyboard.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == quantity; }, support::kPatienceMs))
            << "the keyboard is in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        EXPECT_TRUE(seen(fast, QStringLiteral("fast order %1").arg(time)))
            << "the fast-order window is not drawn at its showing " << time;
        const QRect where(fast->mapToGlobal(QPoint(0, 0)), fast->size());
        EXPECT_TRUE(viewer.frame().copy(where) != before.copy(where)) << "the screen shows the list where the window is";
        typeText(QStringLiteral("100"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return quantity->text() == QStringLiteral("100"); }, support::kPatienceMs))
            << "the quantity reads " << quantity->text().toStdString();
        viewer.press(RfbViewer::kEscape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fast->isVisible(); },
                                    support::kPatienceMs)) << "Escape did not close the window";
        EXPECT_FALSE(view->fastWTShowFlag);
        QWidget* keys = QApplication::focusWidget();
        EXPECT_TRUE(!keys || keys->window() != fast) << "the closed window holds the keyboard";
        // The keyboard back in the list for the next opening.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QApplication::focusWidget() && view->euGrid()->isAncestorOf(QApplication::focusWidget()); },
            support::kPatienceMs))
            << "the keyboard is not back in the quote list";
    }
}

// "21" or "23" and Return on the quote list, then "100" as soon as the window has the keyboard: the digits fill the
// quantity, for a sale as for a buy, and stay there whatever the code's answers do after (a sale's opened in the
// price, and "100" replaced it); Return asks the confirmation with the price the window filled. The viewer sees the
// window hold its whole form: the quote method's box ends inside it, its arrow drawn (it ran 34 points past the
// window's edge, and nothing showed that other methods could be chosen there).
TEST_F(DrawnScreens, TheFastOrderWindowHoldsItsWholeFormAndTakesTheQuantity)
{
    // What will come is waited for as long as a busy machine may need; the wait ends as soon as it comes.
    constexpr int kPatience = 120000;
    ASSERT_NO_FATAL_FAILURE(logIn());
    EUMainView* view = mainView();
    const auto listHasKeys = [&] {
        return QApplication::focusWidget() && view->euGrid()->isAncestorOf(QApplication::focusWidget());
    };
    viewer.press(RfbViewer::kF2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible() && listHasKeys(); }, kPatience))
        << "the keyboard is not in the quote list";
    for (const char* opener : {"21", "23"}) {
        SCOPED_TRACE(opener);
        typeText(QString::fromLatin1(opener));
        viewer.press(RfbViewer::kReturn);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return delegate->fastWTWin && delegate->fastWTWin->isVisible(); }, kPatience));
        KivWindow* fast = delegate->fastWTWin.get();
        ETradeWTView* form = delegate->fastWTWindowsController->fastWTView();
        auto* quantity = namedControl<QLineEdit>(*form, "gpnumText");
        auto* price = namedControl<QLineEdit>(*form, "gppriceText");
        auto* funds = namedControl<QLineEdit>(*form, "moneynumText");
        auto* maximum = namedControl<QLineEdit>(*form, "maxbuysellLabel");
        auto* method = namedControl<QComboBox>(*form, "bjfsCombobox");
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == quantity; }, kPatience))
            << "the keyboard is in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
        typeText(QStringLiteral("100"));
        // Every answer of the code in: the price filled, the funds and the maximum shown; and the digits taken in (the
        // answers may all be in before the viewer's keys are). Digits gone astray never make the quantity's 100.
        EXPECT_TRUE(QTest::qWaitFor([&] { return quantity->text() == QStringLiteral("100"); }, kPatience))
            << "the quantity reads " << quantity->text().toStdString() << ", the price " << price->text().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !price->text().isEmpty() && !funds->text().isEmpty() && !maximum->text().isEmpty(); },
            kPatience));
        EXPECT_EQ(QApplication::focusWidget(), quantity);
        EXPECT_EQ(quantity->text(), QStringLiteral("100"));
        const QString filled = price->text();
        EXPECT_NE(filled, QStringLiteral("100"));

        const QRect box(method->mapTo(fast, QPoint(0, 0)), method->size());
        EXPECT_TRUE(fast->rect().contains(box)) << "the quote method's box stands at x " << box.left() << " to "
                                                << box.right() << " in a window " << fast->width() << " wide";
        EXPECT_TRUE(seen(fast, QStringLiteral("fast order %1 then 100").arg(QString::fromLatin1(opener))));
        const QRect arrowEnd(method->width() - 20, 0, 20, method->height());
        EXPECT_GT(shownShare(viewer.frame(), method, arrowEnd), 0.9) << "the viewer does not see the box's right end";

        const qsizetype before = alerts.size();
        viewer.press(RfbViewer::kReturn);
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() > before; }, kPatience)) << "no confirmation";
        EXPECT_TRUE(alerts.last().contains(QStringLiteral("委托价格:   %1\r委托数量:   100股").arg(filled)))
            << alerts.last().toStdString();
        // Cancelled; Escape closes the window and the list has the keyboard again.
        viewer.press(RfbViewer::kEscape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fast->isVisible(); }, kPatience)) << "Escape did not close the window";
        if (!QTest::qWaitFor(listHasKeys, 5000))
            viewer.click(view->euGrid()->mapToGlobal(view->euGrid()->rect().center()));
        ASSERT_TRUE(QTest::qWaitFor(listHasKeys, kPatience)) << "the keyboard is not back in the quote list";
    }
}

// The fast-order window reopened after every way it goes: closed by the window system (its title bar's close, which
// leaves the main view's flag up), by the lock come while it is open and gone again, each opened by "21" (buy) and
// "23" (sell). Each time the viewer sees it over what the list showed there and the keyboard is in it; a buy's
// quantity typed next fills it. The login window, shown again for the trade login after the quote login closed it,
// is seen too.
TEST_F(DrawnScreens, TheFastOrderWindowIsDrawnWhicheverWayItWent)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    delegate->loginView()->initHQPara();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mainView() && !mainView()->euGrid()->gridArray.isEmpty(); },
                                support::kPatienceMs));
    delegate->menuClickTag(7100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->loginWin && delegate->loginWin->isVisible(); },
                                support::kPatienceMs));
    EXPECT_TRUE(seen(delegate->loginWin.get(), QStringLiteral("login again")))
        << "the login window shown again for the trade login is not drawn";
    delegate->loginWin->close();
    ASSERT_NO_FATAL_FAILURE(tradeLogIn());
    EUMainView* view = mainView();
    const auto listHasKeys = [&] {
        return QApplication::focusWidget() && view->euGrid()->isAncestorOf(QApplication::focusWidget());
    };
    // The window system's close, as its title bar's button sends it: to the platform window, after this turn.
    const auto closeByWindowSystem = [](KivWindow* fast) {
        QTimer::singleShot(0, fast, [window = QPointer<QWindow>(fast->windowHandle())] {
            if (window)
                window->close();
        });
    };
    struct Case {
        const char* how;
        const char* opener;
        std::function<void(KivWindow*)> close;
    };
    const QList<Case> cases = {
        {"buy, closed by Escape", "21", [&](KivWindow*) { viewer.press(RfbViewer::kEscape); }},
        {"sell, closed by the window system", "23", closeByWindowSystem},
        {"buy, closed by the window system", "21", closeByWindowSystem},
        {"sell, gone with the lock", "23", [&](KivWindow*) { view->lockButtonClick(); }},
        {"buy, after the lock", "21", [&](KivWindow*) { viewer.press(RfbViewer::kEscape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // The panel hidden, the quote list has the keyboard.
        if (panel()->isVisible())
            viewer.press(RfbViewer::kF2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible() && listHasKeys(); }, support::kPatienceMs))
            << "the keyboard is not in the quote list";
        ASSERT_TRUE(viewer.refresh());
        const QImage before = viewer.frame();
        typeText(QString::fromLatin1(c.opener));
        viewer.press(RfbViewer::kReturn);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->fastWTWin && delegate->fastWTWin->isVisible(); },
                                    support::kPatienceMs));
        KivWindow* fast = delegate->fastWTWin.get();
        auto* quantity = namedControl<QLineEdit>(*delegate->fastWTWindowsController->fastWTView(), "gpnumText");
        // The stock's quote come, a field of the form has the keyboard.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == fast; },
            support::kPatienceMs))
            << "the keyboard is not in the window";
        EXPECT_TRUE(seen(fast, QStringLiteral("fast order %1").arg(QString::fromLatin1(c.how))));
        const QRect where(fast->mapToGlobal(QPoint(0, 0)), fast->size());
        EXPECT_TRUE(viewer.frame().copy(where) != before.copy(where));
        // A buy's quantity takes what is typed (a sale's is bounded by what is held).
        if (QByteArray(c.opener) == "21") {
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == quantity; }, support::kPatienceMs));
            typeText(QStringLiteral("100"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return quantity->text() == QStringLiteral("100"); },
                                        support::kPatienceMs))
                << "the quantity reads " << quantity->text().toStdString();
        }
        c.close(fast);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fast->isVisible(); }, support::kPatienceMs)) << "not closed";
        if (panel()->lockscreen()->isVisible() || hub().clientinfos->m_blocking) {
            // Unlocked by the password typed on the lock, the panel shown for it.
            if (!panel()->isVisible())
                viewer.press(RfbViewer::kF2);
            ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->lockscreen()->isVisible(); }, support::kPatienceMs));
            typeText(QStringLiteral("135790"));
            viewer.press(RfbViewer::kReturn);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->lockscreen()->isVisible(); },
                                        support::kPatienceMs)) << "not unlocked";
        }
        if (!listHasKeys())
            viewer.click(view->euGrid()->mapToGlobal(view->euGrid()->rect().center()));
    }
}

// The viewer's keys where the client's own alerts are up and answered by the viewer too. Logged in, "221" opens the
// buy form, Return goes from the price to the quantity, "100" and Return bring 交易确认; Escape closes it, and the
// "5" typed next is the quantity's, not the keyboard wizard's over the quote list. Then Tab on to the strip's "退出",
// Space, and Return on its question: trading is left, and the code typed next opens the wizard, F2 the trade login.
TEST_F(DrawnScreens, TheViewersKeysAfterEscapeOnTheConfirmationAndAfterLeavingTrading)
{
    constexpr int kPatience = 120000;
    platform::setAlertHandler([this](const QString& text) {
        alerts << text;
        return showKivAlert(text);
    });
    platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
        alerts << alert.informativeText;
        return showKivAlertChoice(alert);
    });
    ASSERT_NO_FATAL_FAILURE(logIn());
    EUMainView* view = mainView();
    const auto keys = [] { return QApplication::focusWidget(); };
    const auto named = [&] { return keys() ? keys()->objectName().toStdString() : std::string("nothing"); };
    // An alert up (it runs its own event loop, under the key that brought it) is looked at and answered by the
    // viewer's key once it has the keyboard.
    QTimer answerer;
    QPointer<QMessageBox> answered;
    quint32 answerKey = RfbViewer::kReturn;
    QString answerPicture;
    QObject::connect(&answerer, &QTimer::timeout, &answerer, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == answered || !box->isVisible() || !keys() || keys()->window() != box)
            return;
        answered = box;
        if (!answerPicture.isEmpty())
            EXPECT_TRUE(seen(box, answerPicture));
        viewer.press(answerKey);
    });
    answerer.start(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys() && keys()->window() == delegate->kivwindow.get(); }, kPatience));

    typeText(QStringLiteral("221"));
    viewer.press(RfbViewer::kReturn);
    ETradeWTView* form = panel()->bodyView()->wtView();
    auto* price = namedControl<QLineEdit>(*form, "gppriceText");
    auto* quantity = namedControl<QLineEdit>(*form, "gpnumText");
    // The code typed over the one the form put there (selected), Return on to the price, come with the quote.
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys() == form->gpcodeText(); }, kPatience)) << named();
    typeText(QStringLiteral("600000"));
    viewer.press(RfbViewer::kReturn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !price->text().isEmpty() && (keys() == price || keys() == quantity); },
                                kPatience))
        << named();
    if (keys() == price)
        viewer.press(RfbViewer::kReturn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys() == quantity; }, kPatience)) << named();
    typeText(QStringLiteral("100"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return quantity->text() == QStringLiteral("100"); }, kPatience));
    const qsizetype orders = site->sessions->loggedInAccount()->orders.size();
    answerKey = RfbViewer::kEscape;
    answerPicture = QStringLiteral("confirmation up");
    qsizetype before = alerts.size();
    viewer.press(RfbViewer::kReturn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() > before && !QApplication::activeModalWidget(); },
                                kPatience))
        << "no confirmation";
    EXPECT_TRUE(alerts.last().contains(QStringLiteral("600000"))) << alerts.last().toStdString();
    QTest::qWait(300);
    typeText(QStringLiteral("5"));
    (void)QTest::qWaitFor([&] { return quantity->text() == QStringLiteral("1005") || view->keyShowFlag; },
                          support::kPatienceMs);
    QTest::qWait(300);
    EXPECT_TRUE(seen(delegate->kivwindow.get(), QStringLiteral("confirmation escaped then 5")));
    EXPECT_EQ(quantity->text(), QStringLiteral("1005")) << "the keyboard is in " << named();
    EXPECT_FALSE(view->keyShowFlag) << "the digit opened the keyboard wizard";
    EXPECT_EQ(site->sessions->loggedInAccount()->orders.size(), orders) << "an order went";
    if (view->keyShowFlag)
        viewer.press(RfbViewer::kEscape);

    QPushButton* leave = namedControl<QPushButton>(*panel(), "closeButton");
    for (int presses = 0; presses < 60 && keys() != leave; ++presses)
        viewer.press(0xff09); // Tab
    ASSERT_EQ(keys(), leave) << named();
    answerKey = RfbViewer::kReturn;
    answerPicture = QStringLiteral("leave trading asked");
    before = alerts.size();
    viewer.press(RfbViewer::kSpace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() > before && !QApplication::activeModalWidget(); },
                                kPatience))
        << "no question";
    EXPECT_TRUE(alerts.last().contains(QStringLiteral("你确定要退出交易系统吗？"))) << alerts.last().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub().tradeLoginFlag && !QApplication::activeModalWidget(); }, kPatience));
    QTest::qWait(300);
    typeText(QStringLiteral("600"));
    (void)QTest::qWaitFor([&] { return view->euKey()->myTextField()->text() == QStringLiteral("600"); },
                          support::kPatienceMs);
    QTest::qWait(300);
    EXPECT_TRUE(seen(delegate->kivwindow.get(), QStringLiteral("left trading then 600")));
    EXPECT_TRUE(view->keyShowFlag) << "the code typed went to " << named();
    EXPECT_EQ(view->euKey()->myTextField()->text(), QStringLiteral("600"));
    viewer.press(RfbViewer::kEscape);
    viewer.press(RfbViewer::kF2);
    const bool loginShown =
        QTest::qWaitFor([&] { return delegate->loginView()->window()->isVisible(); }, support::kPatienceMs);
    EXPECT_TRUE(seen(loginShown ? delegate->loginView()->window() : delegate->kivwindow.get(),
                     QStringLiteral("left trading then F2")));
    ASSERT_TRUE(loginShown) << "F2 did not bring the trade login";

    // Logged in again by the viewer's keys (the password, Return, the picture's digits, Return): the keys go on in
    // the main window, "221" opens the new panel's buy form with the keyboard in it.
    EULogin* login = delegate->loginView();
    auto* password = namedControl<QLineEdit>(*login, "password_Text");
    auto* digits = namedControl<QLineEdit>(*login, "yz_Text");
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys() == password; }, kPatience)) << named();
    typeText(QStringLiteral("135790"));
    viewer.press(RfbViewer::kReturn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys() == digits; }, kPatience)) << named();
    typeText(namedControl<CustomCellBackground>(*login, "m_yzmview")->m_yzmstr());
    viewer.press(RfbViewer::kReturn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub().tradeLoginFlag && panel() && panel()->isVisible(); }, kPatience))
        << login->tipText().toStdString();
    const bool keysBack =
        QTest::qWaitFor([&] { return keys() && keys()->window() == delegate->kivwindow.get(); }, support::kPatienceMs);
    EXPECT_TRUE(seen(delegate->kivwindow.get(), QStringLiteral("logged in again by keys")));
    ASSERT_TRUE(keysBack) << "the keyboard is in " << named();
    typeText(QStringLiteral("221"));
    viewer.press(RfbViewer::kReturn);
    ETradeWTView* again = panel()->bodyView()->wtView();
    // Leaving trading left the stock's own screen on top, so the order is for that stock: the keyboard goes into the
    // code and, once the stock's answers have come, on to its price.
    auto* againPrice = namedControl<QLineEdit>(*again, "gppriceText");
    EXPECT_TRUE(QTest::qWaitFor([&] { return keys() == againPrice && !againPrice->text().isEmpty(); }, kPatience))
        << named();
    EXPECT_EQ(again->gpcodeText()->text(), QStringLiteral("600000"));
    EXPECT_TRUE(seen(delegate->kivwindow.get(), QStringLiteral("logged in again by keys then 221")));
}

// The fast-order window by the viewer's keys alone, its alerts up and answered by the viewer: "21" and Return on the
// quote list, "100" and Return bring 交易确认; Escape closes it and the window stays with the keyboard in its
// quantity, where "5" lands. Backspace, Return and Return again place the order; its answer answered, the window
// goes, and the code typed next opens the keyboard wizard.
TEST_F(DrawnScreens, TheFastOrderWindowByKeysAfterEscapeOnItsConfirmationAndAfterItsOrder)
{
    constexpr int kPatience = 120000;
    platform::setAlertHandler([this](const QString& text) {
        alerts << text;
        return showKivAlert(text);
    });
    platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
        alerts << alert.informativeText;
        return showKivAlertChoice(alert);
    });
    ASSERT_NO_FATAL_FAILURE(logIn());
    EUMainView* view = mainView();
    const auto keys = [] { return QApplication::focusWidget(); };
    // The window is modal itself: a box is the modal widget over it.
    const auto boxUp = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; };
    const auto named = [&] {
        return keys() ? keys()->objectName().toStdString() + " of " + keys()->window()->windowTitle().toStdString()
                      : std::string("nothing");
    };
    QTimer answerer;
    QPointer<QMessageBox> answered;
    quint32 answerKey = RfbViewer::kReturn;
    QObject::connect(&answerer, &QTimer::timeout, &answerer, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == answered || !box->isVisible() || !keys() || keys()->window() != box)
            return;
        answered = box;
        EXPECT_TRUE(seen(box, QStringLiteral("fast order box %1").arg(alerts.size())));
        viewer.press(answerKey);
    });
    answerer.start(50);
    viewer.press(RfbViewer::kF2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !panel()->isVisible() && keys() && view->euGrid()->isAncestorOf(keys()); }, kPatience))
        << named();

    typeText(QStringLiteral("21"));
    viewer.press(RfbViewer::kReturn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->fastWTWin && delegate->fastWTWin->isVisible(); }, kPatience));
    KivWindow* fast = delegate->fastWTWin.get();
    ETradeWTView* form = delegate->fastWTWindowsController->fastWTView();
    auto* quantity = namedControl<QLineEdit>(*form, "gpnumText");
    auto* price = namedControl<QLineEdit>(*form, "gppriceText");
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys() == quantity; }, kPatience)) << named();
    typeText(QStringLiteral("100"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return quantity->text() == QStringLiteral("100") && !price->text().isEmpty() &&
                   !namedControl<QLineEdit>(*form, "maxbuysellLabel")->text().isEmpty();
        },
        kPatience))
        << quantity->text().toStdString();
    const qsizetype orders = site->sessions->loggedInAccount()->orders.size();

    answerKey = RfbViewer::kEscape;
    qsizetype before = alerts.size();
    viewer.press(RfbViewer::kReturn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() > before && !boxUp(); },
                                kPatience))
        << "no confirmation";
    EXPECT_TRUE(alerts.last().contains(QStringLiteral("委托数量:   100股"))) << alerts.last().toStdString();
    QTest::qWait(300);
    typeText(QStringLiteral("5"));
    (void)QTest::qWaitFor([&] { return quantity->text() == QStringLiteral("1005") || view->keyShowFlag; },
                          support::kPatienceMs);
    EXPECT_TRUE(seen(fast, QStringLiteral("fast order confirmation escaped then 5")));
    EXPECT_TRUE(fast->isVisible()) << "the window went with its confirmation";
    EXPECT_EQ(quantity->text(), QStringLiteral("1005")) << "the keyboard is in " << named();
    EXPECT_FALSE(view->keyShowFlag) << "the digit opened the keyboard wizard";
    EXPECT_EQ(site->sessions->loggedInAccount()->orders.size(), orders) << "an order went";
    ASSERT_EQ(keys(), quantity) << named();

    viewer.press(0xff08); // BackSpace
    ASSERT_TRUE(QTest::qWaitFor([&] { return quantity->text() == QStringLiteral("100"); }, kPatience));
    answerKey = RfbViewer::kReturn;
    before = alerts.size();
    viewer.press(RfbViewer::kReturn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return site->sessions->loggedInAccount()->orders.size() > orders; }, kPatience))
        << "the order did not go: " << alerts.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return alerts.size() >= before + 2 && !boxUp() && !fast->isVisible(); },
        kPatience))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(alerts.last().contains(QStringLiteral("合同号是"))) << alerts.last().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return keys() && keys()->window() == delegate->kivwindow.get(); },
                                support::kPatienceMs))
        << "the keyboard is in " << named();
    QTest::qWait(300);
    typeText(QStringLiteral("600"));
    (void)QTest::qWaitFor([&] { return view->euKey()->myTextField()->text() == QStringLiteral("600"); },
                          support::kPatienceMs);
    EXPECT_TRUE(seen(delegate->kivwindow.get(), QStringLiteral("fast order placed then 600")));
    EXPECT_TRUE(view->keyShowFlag) << "the code typed went to " << named();
    EXPECT_EQ(view->euKey()->myTextField()->text(), QStringLiteral("600"));
    viewer.press(RfbViewer::kEscape);
}
