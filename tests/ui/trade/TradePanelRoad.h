/*
 * Puts a real main window around the fixture's hub. SetUp fills a resource folder, logs the hub in
 * over the loopback sites, and only then builds window, controller and view and opens the panel
 * through the view. The view and panel pointers are borrowed, and TearDown takes the window side
 * down before the base clears the handlers.
 */
#pragma once
// The trade panel in the main window, logged in to the loopback trade server with the loopback quote server
// serving the market, its panel open.

#include "LoopbackTradeSites.h"
#include "TradeFrameFixture.h"
#include "ui/kit/RecordingShowDelegate.h"

#include "client/protocol/EComm.h"
#include "peers/MarketCharts.h"
#include "platform/AlertService.h"
#include "platform/Bundle.h"
#include "platform/UserFolders.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/KivWindow.h"
#include "ui/shell/EUMainView.h"
#include "ui/shell/MyWindowController.h"
#include "ui/trade/DBPHZLockScreen.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeFuncListView.h"
#include "ui/trade/ETradeMainView.h"
#include "ui/trade/ETradeUserInfoView.h"
#include "support/Patience.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

class TradePanelRoad : public TradeFrameFixture, protected LoopbackTradeSites {
protected:
    void SetUp() override
    {
        TradeFrameFixture::SetUp();
        const QString bundle = dir.filePath(QStringLiteral("bundle"));
        QDir().mkpath(bundle);
        // Replaces the root the base set with a folder of this test, which the login below is also
        // given.
        platform::Bundle::setResourceRoot(bundle);
        for (const char* file : {"scinfo2.ini", "tradeFuncInfo.plist", "titleBg.png", "sortDown.png", "sortUp.png"})
            QFile::copy(QStringLiteral(QH_RESOURCES "/") + QLatin1String(file),
                        bundle + QLatin1Char('/') + QLatin1String(file));

        charts.serveOn(quoteServer);
        market.serveOn(quoteServer);
        // A failure leaves this SetUp with view and panel still null, so a derived SetUp checks
        // HasFatalFailure before using them.
        ASSERT_TRUE(logInOverSites(QDir(bundle), hub, trade, login));
        hub.tradeLoginFlag = true;
        hub.jyhasoper();
        hub.refreshTime = 3600;
        hub.njylockspan = 60;

        // The factory is static and outlives the test, so TearDown sets an empty one.
        ETradeMainView::installFactory();
        window = std::make_unique<KivWindow>(QRect(0, 0, 1200, 760), true);
        controller = std::make_unique<MyWindowController>(window.get(), &hub);
        view = controller->mainView();
        view->setShowDelegate(&shell);
        window->show();
        view->OnScreenSizeChange(1200, 720);
        if (panelAtStart)
            openPanel();
    }
    // The cast gives null both for no trade view and for one of another type, and the assertion
    // catches either. It leaves only this method, not the caller.
    void openPanel()
    {
        view->tradeShowFlag = true;
        view->dealTradeViewShow();
        panel = qobject_cast<ETradeMainView*>(view->tradeView());
        ASSERT_TRUE(panel);
    }
    // The main window is the active one, taking the keys and clicks the user gives it.
    void makeWindowActive()
    {
        // Activation may arrive later through the event loop, hence the wait.
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), support::kPatienceMs));
    }
    void TearDown() override
    {
        // The controller was built on the window's raw pointer, so it goes first; view and panel
        // must not be used after this.
        controller.reset();
        window.reset();
        TradePanel::setFactory({});
        TradeFrameFixture::TearDown();
    }

    peers::MarketCharts charts{market};
    LoginRoad login{hub};
    RecordingShowDelegate shell;
    std::unique_ptr<KivWindow> window;
    std::unique_ptr<MyWindowController> controller;
    EUMainView* view = nullptr;
    // Set by openPanel alone, so it does not follow a panel the view closes later.
    ETradeMainView* panel = nullptr;
    bool panelAtStart = true; // set before SetUp to open the panel later
};

