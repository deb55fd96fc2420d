// The main view's three layouts, its trade panel from login to closing, and pictures of its screens.

#include "MainViewFixture.h"

#include "ui/charts/DataFxtComponent.h"
#include "ui/kit/FocusControls.h"
#include "ui/quotes/EUBottom.h"
#include "ui/quotes/EUF10.h"
#include "ui/quotes/EUKey.h"
#include "ui/quotes/EUZst.h"
#include "ui/shell/EUMine.h"
#include "ui/shell/EUWebView.h"

#include <QKeyEvent>

using MainViewLayout = MainViewFixture;

TEST_F(MainViewLayout, ConstructionShowsOnlyTheBottomBar)
{
    EXPECT_EQ(view->currFunc, -1);
    EXPECT_EQ(view->currView(), nullptr);
    EXPECT_TRUE(view->euBottom()->isVisibleTo(view));
    for (QWidget* w : {static_cast<QWidget*>(view->euGrid()), static_cast<QWidget*>(view->euZst()),
                       static_cast<QWidget*>(view->euF10()), static_cast<QWidget*>(view->webView()),
                       static_cast<QWidget*>(view->euKey()), static_cast<QWidget*>(view->euMine()),
                       static_cast<QWidget*>(view->euFxt())})
        EXPECT_FALSE(w->isVisibleTo(view)) << w->metaObject()->className();
    // The mine panel keeps its construction frame: 285 high above the 20-point bar of the first 1024 x 680.
    EXPECT_EQ(view->euMine()->geometry(), QRect(0, 680 - 20 - 285, 1024, 285));
    EXPECT_TRUE(view->autoLockRunning());
    // Before any trade login nothing is created; only the bar is placed.
    view->tradeShowFlag = true;
    view->dealTradeViewShow();
    EXPECT_EQ(view->tradeView(), nullptr);
    EXPECT_EQ(view->euGrid()->geometry(), QRect(0, 0, 1000, 580));
}

TEST_F(MainViewLayout, GeometryOfTheThreeLayouts)
{
    // Widget geometry (origin top left) of a 1000 x 600 view.
    struct Case {
        const char* name;
        std::function<void()> enter;
        QRect screen, key, panel;
        bool panelShown;
    };
    const QRect bar(0, 580, 1000, 20);
    const Case cases[] = {
        {"hidden", [this] { view->minButtonClick(); }, {0, 0, 1000, 580}, {610, 360, 180, 220}, {0, 295, 1000, 285},
         false},
        {"normal", [this] { view->changeSizeButtonClick(1); }, {0, 0, 1000, 295}, {610, 75, 180, 220},
         {0, 295, 1000, 285}, true},
        {"enlarged", [this] { view->changeSizeButtonClick(0); }, {0, -20, 1000, 20}, {610, 75, 180, 220},
         {0, 0, 1000, 580}, true},
        {"normal again", [this] { view->changeSizeButtonClick(1); }, {0, 0, 1000, 295}, {610, 75, 180, 220},
         {0, 295, 1000, 285}, true},
        {"enlarged, then the window resized", [this] {
             view->changeSizeButtonClick(0);
             view->OnScreenSizeChange(1000, 600);
         }, {0, 0, 1000, 295}, {610, 75, 180, 220}, {0, 295, 1000, 285}, true},
    };
    tradeLogin();
    ASSERT_NE(view->tradeView(), nullptr);
    for (const Case& c : cases) {
        c.enter();
        for (QWidget* screen : {static_cast<QWidget*>(view->euGrid()), static_cast<QWidget*>(view->euZst()),
                                static_cast<QWidget*>(view->euF10()), static_cast<QWidget*>(view->webView())})
            EXPECT_EQ(screen->geometry(), c.screen) << c.name << " " << screen->metaObject()->className();
        EXPECT_EQ(view->euKey()->geometry(), c.key) << c.name;
        EXPECT_EQ(view->tradeView()->geometry(), c.panel) << c.name;
        EXPECT_EQ(view->tradeView()->isVisibleTo(view), c.panelShown) << c.name;
        EXPECT_EQ(view->euBottom()->geometry(), bar) << c.name;
    }
    // Without a trade login the size buttons change nothing.
    hub.tradeLoginFlag = false;
    view->minButtonClick();
    view->changeSizeButtonClick(0);
    EXPECT_EQ(view->euGrid()->geometry(), QRect(0, 0, 1000, 580));
}

TEST_F(MainViewLayout, TradePanelFromLoginToClosing)
{
    // Locking before a trade login does nothing.
    view->lockButtonClick();
    EXPECT_FALSE(hub.clientinfos->m_blocking);

    tradeLogin();
    ASSERT_EQ(panels.size(), 1);
    EXPECT_TRUE(panels[0]->attached);
    const qint32 firstIndex = panels[0]->tradeindex;
    EXPECT_GT(firstIndex, 0);
    // Toggling with the single-stock screen on show fetches the stock again without clearing the chart.
    view->getHQProcess(firstCode(1), 1, 6001, 1, -1);
    ASSERT_TRUE(settled());
    const qsizetype before = queued();
    view->getTradeProcess(QString(), -1, 6108, -1, -1, QString());
    EXPECT_FALSE(view->tradeView()->isVisibleTo(view));
    EXPECT_GT(queued(), before);
    EXPECT_EQ(view->euZst()->gpcode, firstCode(1)); // nothing cleared
    view->getTradeProcess(QString(), -1, 6108, -1, -1, QString());
    EXPECT_TRUE(view->tradeView()->isVisibleTo(view));

    // Locked while hidden, then closed: the lock screen goes first, then the logout.
    view->minButtonClick();
    view->lockButtonClick();
    EXPECT_TRUE(hub.clientinfos->m_blocking);
    panelLog.clear();
    view->closeButtonClick();
    EXPECT_EQ(panelLog, (QStringList{QStringLiteral("cleandata"), QStringLiteral("unlockscreen")}));
    EXPECT_FALSE(hub.tradeLoginFlag);
    EXPECT_TRUE(hub.bexitsysflag);
    EXPECT_EQ(view->tradeView(), nullptr);
    EXPECT_TRUE(shell.asked.contains(QStringLiteral("dealTradeMenu")));
    EXPECT_EQ(view->euGrid()->geometry().height(), 580);

    // The next login builds a fresh panel under a new index; closing it without the exit mark leaves the mark.
    tradeLogin();
    ASSERT_EQ(panels.size(), 2);
    EXPECT_GT(panels[1]->tradeindex, firstIndex);
    hub.bexitsysflag = false;
    view->closeButtonClick2();
    EXPECT_FALSE(hub.bexitsysflag);
    EXPECT_FALSE(hub.tradeLoginFlag);

    // The reconnection giving up closes trading and asks for a login.
    tradeLogin();
    shell.asked.clear();
    view->showSystemFunc(1);
    EXPECT_FALSE(hub.tradeLoginFlag);
    EXPECT_EQ(shell.asked, (QStringList{QStringLiteral("dealTradeMenu"), QStringLiteral("showLogin")}));
}

TEST_F(MainViewLayout, MinePanelFollowsItsFrameAndIgnoresItsTextArea)
{
    EUMine& mine = *view->euMine();
    EXPECT_TRUE(mine.textView()->isReadOnly());
    EXPECT_EQ(mine.textView()->font().pixelSize(), 15);
    EXPECT_EQ(mine.textView()->palette().color(QPalette::Text), QColor(192, 192, 0));
    EXPECT_EQ(mine.textView()->palette().color(QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(mine.textView()->focusDelegate(), &mine);
    mine.setFrame(QRect(30, 40, 500, 200));
    EXPECT_EQ(mine.textView()->geometry(), QRect(0, 0, 500, 200));
    EXPECT_EQ(mine.viewRect, QRectF(30, 40, 500, 200));
    EXPECT_EQ(mine.offset_X, 30);
    EXPECT_EQ(mine.offset_Y, 40);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(mine.textView(), &up);
    EXPECT_EQ(mine.textView()->toPlainText(), QString());
    EXPECT_EQ(mine.geometry(), QRect(30, 40, 500, 200));
}

TEST_F(MainViewLayout, PicturesOfEachScreen)
{
    const auto black = [](const QImage& image, const QRect& area) {
        int lit = 0;
        for (int y = area.top(); y <= area.bottom(); y += 3)
            for (int x = area.left(); x <= area.right(); x += 3)
                lit += image.pixelColor(x, y) != QColor(Qt::black);
        return lit == 0;
    };
    openGrid();
    QImage image = shot(QStringLiteral("main_grid.png"));
    EXPECT_FALSE(black(image, QRect(0, 0, 1000, 580))) << "the grid draws its rows";

    view->getHQProcess(firstCode(1), 1, 6001, 1, -1);
    ASSERT_TRUE(settled());
    image = shot(QStringLiteral("main_intraday.png"));
    EXPECT_FALSE(black(image, QRect(0, 0, 790, 580)));
    view->getHQProcess(QString(), -1, 6010, -1, -1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(view->euZst()->showFlag, 2);
    image = shot(QStringLiteral("main_kline.png"));
    EXPECT_FALSE(black(image, QRect(0, 0, 790, 580)));

    view->getHQProcess(QString(), -1, 6006, -1, -1);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(view->euF10()->isVisibleTo(view));
    image = shot(QStringLiteral("main_f10.png"));
    EXPECT_FALSE(black(image, QRect(0, 0, 1000, 580)));

    view->getHQProcess(QString(), 1, 6004, -1, -1);
    ASSERT_TRUE(settled());
    tradeLogin();
    image = shot(QStringLiteral("main_trade_normal.png"));
    EXPECT_FALSE(black(image, QRect(0, 0, 1000, 295)));
    view->changeSizeButtonClick(0);
    image = shot(QStringLiteral("main_trade_enlarged.png"));
    EXPECT_TRUE(view->tradeView()->geometry().contains(QPoint(500, 10)));
}
