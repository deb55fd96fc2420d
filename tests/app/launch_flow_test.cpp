// The launch and window flow of the application delegate with the stand-in screens: the login window, the main
// window opened once, the ways the application ends, the fast-order window, sheets, reachability, the quote
// parameters, the protocol center, the title rule and the key routing; and a picture of the main window.

#include "AppFixture.h"
#include "support/LoginControls.h"
#include "support/NamedControl.h"

#include "ui/kit/FocusControls.h"
#include "ui/quotes/EUBottom.h"
#include "ui/quotes/EUGrid.h"
#include "ui/quotes/EUKey.h"
#include "ui/trade/ETradeMainView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QWindow>

namespace {

const QString kBrand = QStringLiteral("青禾远达Mac版");

} // namespace

using LaunchFlow = AppFixture;

TEST_F(LaunchFlow, LaunchShowsTheBrandedLoginWindowAlone)
{
    launch();
    const QRect screen = kivMainScreenFrame();
    ASSERT_TRUE(delegate->loginWin);
    EXPECT_TRUE(delegate->loginWin->isVisible());
    EXPECT_EQ(delegate->loginWin->windowTitle(), kBrand);
    EXPECT_EQ(delegate->loginWin->geometry(),
              QRect(screen.width() / 2 - 250, screen.height() / 2 - 160, 500, 320));
    EXPECT_FALSE(delegate->loginWin->inModalSession());
    EULogin* login = delegate->loginView();
    ASSERT_NE(login, nullptr);
    const LoginControls ui(*login);
    EXPECT_TRUE(login->bshowFlag);
    EXPECT_FALSE(login->loginType);
    EXPECT_FALSE(login->drawFlag);
    EXPECT_EQ(login->height(), 320);
    EXPECT_GT(login->tradeindex, 0);
    // Brought up to date before showing: the mode buttons are there and the account box has the focus.
    EXPECT_FALSE(ui.hqButton->geometry().isEmpty());
    EXPECT_FALSE(ui.tradeButtonnew->geometry().isEmpty());
    EXPECT_EQ(login->firstResponder(), static_cast<QWidget*>(ui.account_Combobox));
    // No other window is built before the login window is up: the status and settings sheets wait for first use.
    QList<KivWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<KivWindow*>(widget))
            windows << window;
    EXPECT_EQ(windows, QList<KivWindow*>{delegate->loginWin.get()});
    EXPECT_FALSE(delegate->sysStatWindow()->isVisible());
    EXPECT_EQ(delegate->sysStatWindow()->size(), QSize(300, 150));
    EXPECT_FALSE(delegate->sysConfigWindow()->isVisible());
    EXPECT_EQ(delegate->sysConfigWindow()->size(), QSize(500, 320));
    EXPECT_EQ(delegate->kivwindow, nullptr);
    EXPECT_EQ(delegate->mainView(), nullptr);
    EXPECT_EQ(delegate->fastWTWindowsController, nullptr);
    // The trade function tree waits for the main menu, its first reader.
    EXPECT_FALSE(delegate->serviceInfoRead);
    EXPECT_TRUE(delegate->serviceInfoArray.isEmpty());
    EXPECT_TRUE(delegate->controllerProtocalCenter.isEmpty());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

TEST_F(LaunchFlow, TheMainMenuReadsTheServiceEntries)
{
    launch();
    hub().clientinfos->m_nQsbs = 22; // the firm whose menu bar carries the service menu
    delegate->afterInit();
    // The shipped trade function tree: four service entries, one of them a separator, all in the menu.
    ASSERT_TRUE(delegate->serviceInfoRead);
    ASSERT_EQ(delegate->serviceInfoArray.size(), 4);
    const QList<QAction*> menus = delegate->kivwindow->menuBar()->actions();
    ASSERT_GE(menus.size(), 6);
    QMenu* service = menus[5]->menu();
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(service->actions().size(), 4);
    EXPECT_TRUE(service->actions()[2]->isSeparator());
    EXPECT_EQ(service->actions()[3]->text(), QStringLiteral("客户服务"));
}

TEST_F(LaunchFlow, ClosingTheLoginWindowQuitsOnlyBeforeTheMainWindow)
{
    struct Case {
        bool mainWindowFirst;
        int terminations;
    };
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        TearDown();
        SetUp();
        launch();
        if (c.mainWindowFirst)
            delegate->afterInit(); // closes the login window itself: no quitting there either
        EXPECT_EQ(terminations, 0);
        if (c.mainWindowFirst) {
            delegate->showLogin();
            EXPECT_TRUE(delegate->loginWin->isVisible());
            EXPECT_EQ(delegate->modalSession, delegate->loginWin.get());
            EXPECT_TRUE(delegate->loginWin->inModalSession());
        }
        delegate->loginWin->close();
        EXPECT_FALSE(delegate->loginWin->isVisible());
        EXPECT_FALSE(delegate->loginView()->bshowFlag);
        EXPECT_EQ(delegate->modalSession, nullptr);
        EXPECT_FALSE(delegate->loginWin->inModalSession());
        EXPECT_EQ(terminations, c.terminations) << c.mainWindowFirst;
    }
}

TEST_F(LaunchFlow, QuoteLoginOpensTheMainWindowOnce)
{
    launch();
    delegate->afterInit();
    KivWindow* window = delegate->kivwindow.get();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowTitle().startsWith(kBrand)); // then the grid's page, once it has one
    EXPECT_EQ(window->geometry().size(), kivMainScreenFrame().size());
    EXPECT_FALSE(delegate->loginWin->isVisible());
    // Closed behind the main window, the login window holds no window-system surface.
    EXPECT_EQ(delegate->loginWin->windowHandle(), nullptr);
    EXPECT_TRUE(delegate->loginView()->loginType);
    EXPECT_EQ(mainView()->showDelegate(), delegate.get());
    // The quote grid, and no trade panel before a trade login.
    EXPECT_EQ(mainView()->currFunc, 6004);
    EXPECT_EQ(mainView()->currView(), mainView()->euGrid());
    EXPECT_TRUE(mainView()->euGrid()->isVisible());
    EXPECT_FALSE(mainView()->tradeShowFlag);
    EXPECT_EQ(mainView()->tradeView(), nullptr);
    followRequests();
    const int menus = int(window->menuBar()->actions().size());
    EXPECT_EQ(menus, 5); // the application's own menu, then 功能, 报价, 分析, 交易

    // A second quote login changes nothing.
    delegate->dealTitleName(QStringLiteral("上证A股"));
    delegate->afterInit();
    EXPECT_EQ(delegate->kivwindow.get(), window);
    EXPECT_EQ(window->windowTitle(), kBrand + QStringLiteral(" 上证A股"));
    EXPECT_EQ(window->menuBar()->actions().size(), menus);
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_EQ(terminations, 0);
}

TEST_F(LaunchFlow, MainWindowAfterATradeLoginShowsThePanelAndAQuery)
{
    launch();
    hub().tradeLoginFlag = true;
    delegate->afterInit();
    EXPECT_TRUE(mainView()->tradeShowFlag);
    ASSERT_NE(mainView()->tradeView(), nullptr);
    EXPECT_TRUE(mainView()->tradeView()->isVisible());
    EXPECT_EQ(mainView()->currFunc, 6004);
    EXPECT_EQ(mainView()->getTradeCurrFunc(), 6102);
}

TEST_F(LaunchFlow, TradeLoginFromTheMainWindow)
{
    launchToMainWindow();
    delegate->showLogin();
    // Shown again, the login window has its surface and buffer back at its size.
    ASSERT_TRUE(delegate->loginWin->isVisible());
    ASSERT_NE(delegate->loginWin->windowHandle(), nullptr);
    ASSERT_NE(delegate->loginWin->backingStore(), nullptr);
    EXPECT_EQ(delegate->loginWin->windowHandle()->geometry(), delegate->loginWin->geometry());
    // The form in its second mode: enabled, without the mode buttons.
    EULogin* login = delegate->loginView();
    const LoginControls ui(*login);
    EXPECT_TRUE(login->loginType);
    EXPECT_FALSE(login->m_bLoginFlag);
    EXPECT_TRUE(ui.doneButton->isEnabled());
    EXPECT_TRUE(ui.hqButton->geometry().isEmpty());
    EXPECT_TRUE(ui.tradeButtonnew->geometry().isEmpty());
    hub().tradeLoginFlag = true;
    delegate->afterLogin();
    EXPECT_FALSE(delegate->loginWin->isVisible());
    EXPECT_EQ(delegate->modalSession, nullptr);
    EXPECT_EQ(terminations, 0);
    ASSERT_NE(mainView()->tradeView(), nullptr);
    EXPECT_TRUE(mainView()->tradeView()->isVisible());
    EXPECT_EQ(mainView()->getTradeCurrFunc(), 6102);
}

TEST_F(LaunchFlow, ClosingTheMainWindowLogsOutOfTradingAndEnds)
{
    for (const bool trading : {false, true}) {
        TearDown();
        SetUp();
        launchToMainWindow();
        hub().tradeLoginFlag = trading;
        delegate->kivwindow->close();
        EXPECT_EQ(hub().bexitsysflag, trading); // the trade panel was closed with the exit mark
        EXPECT_FALSE(hub().tradeLoginFlag);
        EXPECT_EQ(terminations, 1) << trading;
    }
}

TEST_F(LaunchFlow, SizeReportsFullScreenAndMouseMoves)
{
    launchToMainWindow();
    MyWindowController* controller = delegate->myWindowsController.get();
    KivWindow* window = delegate->kivwindow.get();
    // A frame of 1280 x 800, whatever the borders the window system adds to the content.
    const QSize borders = window->frame().size() - window->geometry().size();
    window->resize(QSize(1280, 800) - borders);
    ASSERT_EQ(window->frame().size(), QSize(1280, 800));
    EXPECT_EQ(mainView()->viewRect.size(), QSizeF(1280, 780));

    controller->dealFullScreen();
    EXPECT_TRUE(controller->getFullScreenFlag());
    const QRect screen = kivMainScreenFrame();
    EXPECT_EQ(mainView()->viewRect.size(), QSizeF(screen.width(), screen.height()));
    controller->dealFullScreen();
    EXPECT_FALSE(controller->getFullScreenFlag());
    QCoreApplication::processEvents();
    EXPECT_EQ(mainView()->viewRect.size(), QSizeF(window->frame().width(), window->frame().height() - 20));

    // Mouse movement counts as trade activity only while logged in to trade.
    hub().m_nlastopertime = 5;
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(50, 50), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    EXPECT_EQ(hub().m_nlastopertime, 5);
    hub().tradeLoginFlag = true;
    QCoreApplication::sendEvent(window, &move);
    EXPECT_GT(hub().m_nlastopertime, 5);
}

TEST_F(LaunchFlow, KeysReachTheMainViewFromItsScreens)
{
    launchToMainWindow();
    delegate->showFastWT(QStringLiteral("600000"), 0, QString());
    ETradeWTView* order = delegate->fastWTWindowsController->fastWTView();
    // A digit opens the keyboard wizard; Return typed in the order window stays in its form (an order is typed
    // there), while Return at the main view closes the wizard; F10 opens the company information; Delete with the
    // wizard closed goes on to that screen.
    QTest::keyClick(mainView(), Qt::Key_6);
    EXPECT_TRUE(mainView()->keyShowFlag);
    EXPECT_EQ(namedControl<QLineEdit>(*mainView()->euKey(), "myTextField")->text(), QStringLiteral("6"));
    QTest::keyClick(order, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(mainView()->keyShowFlag);
    QTest::keyClick(mainView(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(mainView()->keyShowFlag);
    mainView()->getHQProcess(QString(), 1, 6004, -1, -1);
    QTest::keyClick(mainView()->euGrid(), Qt::Key_F10);
    EXPECT_EQ(mainView()->currFunc, 6006);
    QTest::keyClick(mainView(), Qt::Key_Backspace);
    EXPECT_EQ(mainView()->currFunc, 6006);
    // Escape in the fast-order window closes it.
    mainView()->fastWTShowFlag = true;
    QTest::keyClick(order, Qt::Key_Escape);
    EXPECT_FALSE(delegate->fastWTWin->isVisible());
    EXPECT_FALSE(mainView()->fastWTShowFlag);
}

TEST_F(LaunchFlow, FastOrderWindowIsMadeOnceAndReused)
{
    launchToMainWindow();
    delegate->showFastWT(QStringLiteral("600000"), 0, QStringLiteral("10.50"));
    KivWindow* window = delegate->fastWTWin.get();
    ETradeWTView* view = delegate->fastWTWindowsController->fastWTView();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->geometry(), QRect(300, 300, 236, 220));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("闪电买入"));
    EXPECT_TRUE(view->property("m_bsdmmgnflag").toBool());
    EXPECT_EQ(view->operProcessDelegate(), mainView());
    EXPECT_EQ(view->tag(), 0);
    EXPECT_EQ(view->gpcodeText()->text(), QStringLiteral("600000"));
    EXPECT_TRUE(view->gpcodeText()->isReadOnly());
    const auto* send = view->findChild<QPushButton*>(QStringLiteral("doneButton"));
    ASSERT_TRUE(send);
    EXPECT_EQ(send->text(), QStringLiteral("买入下单")) << "the form appeared as a buy";
    // The appearance queried the preset code: that one query kept the preset price and spent the flag.
    EXPECT_FALSE(view->property("m_bprePriceflag").toBool());
    EXPECT_EQ(view->gppriceText()->text(), QStringLiteral("10.50"));
    EXPECT_EQ(delegate->modalFastWTSession, window);
    EXPECT_TRUE(window->inModalSession());

    // Again while open: the same window and session; an empty code stays editable.
    delegate->showFastWT(QString(), 1, QString());
    EXPECT_EQ(delegate->fastWTWin.get(), window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("闪电卖出"));
    EXPECT_EQ(view->gpcodeText()->text(), QString());
    EXPECT_FALSE(view->gpcodeText()->isReadOnly());
    EXPECT_FALSE(view->property("m_bprePriceflag").toBool());
    EXPECT_EQ(send->text(), QStringLiteral("卖出下单")) << "and appeared again as a sell";
    EXPECT_EQ(delegate->modalFastWTSession, window);

    mainView()->fastWTShowFlag = true;
    delegate->closeFastWT();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(delegate->modalFastWTSession, nullptr);
    EXPECT_FALSE(window->inModalSession());
    EXPECT_FALSE(mainView()->fastWTShowFlag);

    // After closing: the same controller and view, a new session, and the form appears once more.
    delegate->showFastWT(QStringLiteral("000001"), 0, QString());
    EXPECT_EQ(delegate->fastWTWindowsController->fastWTView(), view);
    EXPECT_EQ(delegate->modalFastWTSession, window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(send->text(), QStringLiteral("买入下单"));
}

TEST_F(LaunchFlow, SheetsOverTheLoginOrTheMainWindow)
{
    launch();
    delegate->onTeleSet();
    EXPECT_TRUE(delegate->sysConfigWindow()->isVisible());
    EXPECT_TRUE(delegate->sysConfigWindow()->isSheet());
    EXPECT_EQ(delegate->sysConfigWindow()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(namedControl<QLineEdit>(*delegate->sysConfigController()->mainView(), "lockspanText")->text(),
              QString::number(int(hub().njylockspan))) << "the sheet was filled";
    delegate->closeSysConfig();
    EXPECT_FALSE(delegate->sysConfigWindow()->isVisible());
    EXPECT_FALSE(delegate->sysConfigWindow()->isSheet());

    delegate->sysPara(); // no main window yet: over the login window
    EXPECT_TRUE(delegate->sysStatWindow()->isVisible());
    const QTableView* statusRows =
        namedControl<QTableView>(*delegate->sysStatController()->mainView(), "myTableView");
    EXPECT_EQ(statusRows->model()->index(1, 1).data().toString(), QStringLiteral("未连接行情主站"));
    delegate->closeSysStat();
    EXPECT_FALSE(delegate->sysStatWindow()->isVisible());

    delegate->afterInit();
    delegate->sysConfig();
    EXPECT_EQ(delegate->sysConfigWindow()->windowHandle()->transientParent(), delegate->kivwindow->windowHandle());
    delegate->closeSysConfig();
    EXPECT_FALSE(delegate->sysConfigWindow()->isVisible());
    // Ending a sheet that is not shown changes nothing.
    delegate->closeSysStat();
    EXPECT_FALSE(delegate->sysStatWindow()->isVisible());
}

TEST_F(LaunchFlow, ReachabilityDrivesTheNetworkFlag)
{
    reachability = 0;
    launch();
    EXPECT_EQ(delegate->nowStatus, 0);
    EXPECT_FALSE(hub().IsNetWorkOk());
    for (const qint32 status : {1, 2, 0}) {
        reachability = status;
        delegate->hostReach->pollNow();
        EXPECT_EQ(delegate->nowStatus, status);
        EXPECT_EQ(hub().netStat, status);
        EXPECT_EQ(hub().IsNetWorkOk(), status != 0);
    }
}

TEST_F(LaunchFlow, QuoteParametersWithALockSpanOfAtLeastAMinute)
{
    launch();
    ASSERT_TRUE(hub().clientinfos);
    struct Case {
        qint32 cached;
        float span;
        bool fastest;
    };
    for (const Case c : {Case{0, 1.0f, true}, Case{5, 5.0f, false}, Case{1, 1.0f, true}}) {
        HqParamInfo params;
        params.njylockspan = c.cached;
        params.bautocheckfast = c.fastest;
        params.nhqrefreshspan = 7;
        params.nsortrefreshspan = 9;
        hub().clientinfos->hqParams = params;
        hub().clientinfos->hqParams->njylockspan = c.cached; // below a minute as an old cache may hold it
        delegate->applyQuoteParameters();
        EXPECT_FLOAT_EQ(hub().njylockspan, c.span) << c.cached;
        EXPECT_FLOAT_EQ(hub().refreshTime, 7);
        EXPECT_FLOAT_EQ(hub().sortRefreshTime, 9);
        EXPECT_EQ(hub().clientinfos->localhqsites.bfindbest, c.fastest);
        EXPECT_EQ(hub().clientinfos->localjysites.bfindbest, c.fastest);
    }
}

TEST_F(LaunchFlow, ProtocolCenter)
{
    launch();
    delegate->CenterSetObject(QStringLiteral("v1"), QStringLiteral("k"));
    EXPECT_EQ(delegate->CenterobjectForKey(QStringLiteral("k")).toString(), QStringLiteral("v1"));
    delegate->CenterSetObject(QVariant(), QStringLiteral("k"));          // no value: unchanged
    delegate->CenterSetObject(QStringLiteral("v2"), QString());          // no key: unchanged
    EXPECT_EQ(delegate->CenterobjectForKey(QStringLiteral("k")).toString(), QStringLiteral("v1"));
    EXPECT_EQ(delegate->controllerProtocalCenter.size(), 1);
    EXPECT_FALSE(delegate->CenterobjectForKey(QString()).isValid());
    delegate->CenterRemoveObjectForKey(QString());
    EXPECT_EQ(delegate->controllerProtocalCenter.size(), 1);
    delegate->CenterRemoveObjectForKey(QStringLiteral("k"));
    EXPECT_FALSE(delegate->CenterobjectForKey(QStringLiteral("k")).isValid());
}

TEST_F(LaunchFlow, TitleRuleNeedsTheMainWindow)
{
    launch();
    delegate->dealTitleName(QStringLiteral("上证A股")); // nothing to title yet
    delegate->closeFastWT();                             // no fast-order window, no main view: nothing
    EXPECT_EQ(delegate->loginWin->windowTitle(), kBrand);
    delegate->afterInit();
    mainView()->getTheTitleName(QStringLiteral("上证A股"));
    EXPECT_EQ(delegate->kivwindow->windowTitle(), QStringLiteral("青禾远达Mac版 上证A股"));
}

TEST_F(LaunchFlow, MainWindowPicture)
{
    launchToMainWindow();
    hub().tradeLoginFlag = true;
    mainView()->tradeShowFlag = true;
    mainView()->dealTradeViewShow();
    KivWindow* window = delegate->kivwindow.get();
    window->setGeometry(0, 0, 1024, 700);
    QCoreApplication::processEvents();
    const QImage picture = window->grab().toImage();
    ASSERT_TRUE(picture.save(QStringLiteral("main_window.png")));
    // The grid above the trade panel, the panel above the bottom bar, each where the picture shows it.
    // Laid out for the size the window controller reported.
    const int W = int(mainView()->viewRect.width());
    const int H = int(mainView()->viewRect.height());
    EXPECT_EQ(mainView()->euGrid()->geometry(), QRect(0, 0, W, H - 305));
    ASSERT_NE(mainView()->tradeView(), nullptr);
    EXPECT_EQ(mainView()->tradeView()->geometry(), QRect(0, H - 305, W, 285));
    EXPECT_EQ(mainView()->euBottom()->geometry(), QRect(0, H - 20, W, 20));
    const QPoint origin = mainView()->mapTo(window, QPoint(0, 0));
    // The trade frame the application installs: its line between the function tree and the body.
    EXPECT_TRUE(qobject_cast<ETradeMainView*>(mainView()->tradeView()));
    EXPECT_EQ(picture.pixelColor(origin + QPoint(201, H - 305 + 150)), QColor(Qt::lightGray));
    EXPECT_TRUE(mainView()->euGrid()->isVisible());
    // The menu bar above the view carries the menus' titles.
    QStringList titles;
    for (QAction* top : window->menuBar()->actions())
        titles << top->text();
    EXPECT_EQ(titles, (QStringList{kBrand, QStringLiteral("功能"), QStringLiteral("报价"), QStringLiteral("分析"),
                                   QStringLiteral("交易")}));
}
