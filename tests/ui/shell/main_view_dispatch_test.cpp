// The main view's function-id dispatch against the loopback market: quote screens and trade functions.

#include "MainViewFixture.h"
#include "support/NamedControl.h"

#include "ui/quotes/EUF10.h"
#include "ui/quotes/EUKey.h"
#include "ui/quotes/EUZst.h"
#include "ui/shell/EUWebView.h"

#include <QLineEdit>
#include <QUrlQuery>

using MainViewDispatch = MainViewFixture;

// Id 6007 lays a web page over the current screen and 6008 takes it away again. The grid
// underneath has to come back as it was, without being fetched anew.
TEST_F(MainViewDispatch, WebPageAndBackRestoreTheGridWithoutANewRequest)
{
    openGrid();
    ASSERT_TRUE(settled());
    // Counted once the grid's own requests have settled, so any later rise comes from the page or
    // the way back.
    const qsizetype sent = server.requests().size();
    // For 6007 the first argument carries the page's address instead of a stock code.
    view->getHQProcess(QStringLiteral("http://127.0.0.1/page.html"), -1, 6007, -1, -1);
    EXPECT_EQ(view->currFunc, 6007);
    EXPECT_TRUE(view->webView()->isVisibleTo(view));
    EXPECT_FALSE(view->euGrid()->isVisibleTo(view));
    EXPECT_EQ(view->webView()->address(), QStringLiteral("http://127.0.0.1/page.html"));
    EXPECT_EQ(view->currView(), view->euGrid()); // the screen to go back to
    EXPECT_EQ(shell.titles.last(), QString());
    view->getHQProcess(QString(), -1, 6008, -1, -1);
    EXPECT_EQ(view->currFunc, 6004);
    EXPECT_TRUE(view->euGrid()->isVisibleTo(view));
    EXPECT_FALSE(view->webView()->isVisibleTo(view));
    EXPECT_EQ(queued(), 0);
    // Gives the event loop time to deliver a request sent late; without the wait the count below
    // could match too early.
    QTest::qWait(50);
    EXPECT_EQ(server.requests().size(), sent);
    // 6010 on a web page takes the code and changes nothing.
    view->getHQProcess(QStringLiteral("http://127.0.0.1/page.html"), -1, 6007, -1, -1);
    view->getHQProcess(QString(), -1, 6010, -1, -1);
    EXPECT_EQ(view->currFunc, 6007);
    EXPECT_EQ(queued(), 0);
}

// Runs one sequence on one view: every row starts from the chart the row before it left, so rows
// cannot be reordered or removed alone. A showFlag of 1 is the intraday chart and 2 the K-line
// chart.
TEST_F(MainViewDispatch, SingleStockRequestsByParameter)
{
    const QString code = firstCode(1);
    struct Case {
        const char* name;
        QString code;
        qint32 typeID, one, two;
        bool request; // a request went to the quote server
        qint32 showFlag;
    };
    // The last two rows show the toggle: the redrawn K-line chart has showFlag 2, the first 6010
    // turns it to 1 and the second back to 2. The row that passes 1 as its last parameter changes
    // the chart without a request, because the stock is the same.
    const Case cases[] = {
        {"open the intraday chart", code, 6001, 1, -1, true, 1},
        {"same stock, fetch only when it differs", code, 6001, 2, 1, false, 2},
        {"same stock, fetch without clearing", code, 6001, 1, 2, true, 1},
        {"to the K-line chart with a period", QString(), 6002, 3, -1, true, 2},
        {"only the indicator: redrawn", QString(), 6002, -1, 4, false, 2},
        {"toggle to the intraday chart", QString(), 6010, -1, -1, true, 1},
        {"toggle to the K-line chart", QString(), 6010, -1, -1, true, 2},
    };
    for (const Case& c : cases) {
        // Earlier requests must be finished, or queued() below would count them for this row.
        ASSERT_TRUE(settled()) << c.name;
        // A row without a code passes -1 as the market too, which means the stock on show.
        view->getHQProcess(c.code, c.code.isEmpty() ? -1 : 1, c.typeID, c.one, c.two);
        EXPECT_EQ(queued() > 0, c.request) << c.name;
        // The K-line id 6002 also ends as 6001: both charts are one screen, told apart by
        // showFlag.
        EXPECT_EQ(view->currFunc, 6001) << c.name;
        EXPECT_EQ(view->euZst()->showFlag, c.showFlag) << c.name;
        EXPECT_EQ(view->euZst()->gpcode, code) << c.name;
    }
    EXPECT_EQ(view->gpcode, code);
    EXPECT_EQ(view->setcode, 1);
    // Company information of the stock on show, then the grid, then back to the chart by 6010.
    view->getHQProcess(QString(), -1, 6006, -1, -1);
    EXPECT_EQ(view->currFunc, 6006);
    EXPECT_EQ(view->euF10()->gpcode, code);
    // The screen left behind is noted here, and the 6010 below leads back to it. The chart was
    // left with showFlag 2 and returns with 1.
    EXPECT_EQ(hub.bakFunc, 6001);
    view->getHQProcess(QString(), -1, 6010, -1, -1);
    EXPECT_EQ(view->currFunc, 6001);
    EXPECT_EQ(view->euZst()->showFlag, 1);
    // Ids that name no screen change nothing.
    for (const qint32 id : {6003, 6005, 6011, 5999}) {
        view->getHQProcess(QString(), -1, id, -1, -1);
        EXPECT_EQ(view->currFunc, 6001) << id;
    }
}

// Setting initStockChainFlag by hand holds the view in the loading state, and both ways in, calls
// and keys, are tried against it.
TEST_F(MainViewDispatch, NothingChangesWhileTheCodeTableLoads)
{
    openGrid();
    namedControl<QLineEdit>(*view->euKey(), "myTextField")->setText(QString());
    hub.initStockChainFlag = true;
    // The same arguments open the intraday chart in the test above, so the flag alone keeps the
    // grid here.
    view->getHQProcess(firstCode(1), 1, 6001, 1, -1);
    EXPECT_EQ(view->currFunc, 6004);
    QTest::keyClick(view->euGrid(), Qt::Key_A);
    EXPECT_FALSE(view->keyShowFlag);
    QTest::keyClick(view->euGrid(), Qt::Key_F10);
    EXPECT_EQ(view->currFunc, 6004);
    // Trade functions stay available.
    hub.tradeLoginFlag = true;
    // The login flag is set directly, so the call passes the login check while the code table
    // still counts as loading.
    view->getTradeProcess(QString(), -1, 6108, -1, -1, QString());
    EXPECT_NE(view->tradeView(), nullptr);
}

TEST_F(MainViewDispatch, NewsPageCarriesTheCodeInItsQuery)
{
    // The ampersand in the code is deliberate: put into the address unescaped, it would split into
    // zqdm=600000 and a second parameter x=1.
    view->getHQProcess(QStringLiteral("600000&x=1"), 1, 6009, -1, -1);
    EXPECT_EQ(view->currFunc, 6009);
    const QUrl url(view->webView()->address());
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("zqdm"), QUrl::FullyDecoded), QStringLiteral("600000&x=1"));
    EXPECT_FALSE(QUrlQuery(url).hasQueryItem(QStringLiteral("x")));
    view->getHQProcess(QString(), -1, 6008, -1, -1);
    // No screen was open before the page, so going back ends at -1 rather than at the grid's 6004.
    EXPECT_EQ(view->currFunc, -1);
}

TEST_F(MainViewDispatch, TradeFunctions)
{
    // Before a trade login.
    EXPECT_EQ(view->getTradeCurrFunc(), 0);
    // Without a login a query is refused with an alert, while 6108 below asks the delegate for the
    // login window instead.
    view->getTradeProcess(QString(), -1, 6102, 6, -1, QString());
    EXPECT_EQ(alerts, QStringList{QStringLiteral("交易系统尚未登录!不能使用此功能")});
    view->getTradeProcess(QString(), -1, 6108, -1, -1, QString());
    EXPECT_EQ(shell.asked, QStringList{QStringLiteral("showLogin")});

    tradeLogin();
    alerts.clear();
    shell.asked.clear();
    struct Case {
        const char* name;
        QString code;
        qint32 setcode, typeID, one;
        QString three;
        QStringList panel;
        QStringList asked;
        QStringList alerts;
        bool collateralLocked = false; // the collateral-transfer login panel is up
    };
    const QString stock = firstCode(1);
    // An index and a stock differ in how far an order gets: for 399001 the order page is selected
    // and then an alert comes with no body call, while the stock gets both the select and the body
    // call.
    const Case cases[] = {
        {"fast order of an index", QStringLiteral("999999"), 1, 6100, 0, QString(), {}, {},
         {QStringLiteral("该品种不能进行此操作")}},
        {"fast order", stock, 1, 6100, 1, QStringLiteral("10.50"), {},
         {QStringLiteral("showFastWT %1 1 10.50").arg(stock)}, {}},
        {"order for an index", QStringLiteral("399001"), 0, 6106, 0, QString(),
         {QStringLiteral("select 6101 0")}, {}, {QStringLiteral("该品种不能进行此操作")}},
        {"order for a stock", stock, 1, 6106, 3, QString(),
         {QStringLiteral("select 6101 3"), QStringLiteral("body %1 1 6101 1 -1 \"\"").arg(stock)}, {}, {}},
        {"order of the kind on show, none yet", QString(), -1, 6101, -1, QString(),
         {QStringLiteral("select 6101 1"), QStringLiteral("body  -1 6101 -1 -1 \"\"")}, {}, {}},
        {"collateral transfer", QString(), -1, 6101, 8, QString(),
         {QStringLiteral("select 6101 8"), QStringLiteral("body  -1 6101 8 -1 \"\""),
          QStringLiteral("DBPHZshowlockscreen")}, {}, {}},
        {"a query", QString(), -1, 6102, 6, QString(),
         {QStringLiteral("select 6102 6"), QStringLiteral("body  -1 6102 6 -1 \"\""),
          QStringLiteral("DBPHZunlockscreen")}, {}, {}, true},
    };
    for (const Case& c : cases) {
        panelLog.clear();
        shell.asked.clear();
        alerts.clear();
        // Set for each row, so the lock does not carry over from the collateral row. The query row
        // sets it to true and must therefore log the unlock call.
        hub.clientinfos->m_DBPHZblocking = c.collateralLocked;
        view->getTradeProcess(c.code, c.setcode, c.typeID, c.one, -1, c.three);
        // Whole lists are compared, so an extra call or a changed order fails as well.
        EXPECT_EQ(panelLog, c.panel) << c.name;
        EXPECT_EQ(shell.asked, c.asked) << c.name;
        EXPECT_EQ(alerts, c.alerts) << c.name;
    }
    // Set by the fast order near the top of the table and still true after the rows that followed.
    EXPECT_TRUE(view->fastWTShowFlag);
    EXPECT_EQ(view->getTradeCurrFunc(), 6102);
    // 6108 twice returns to the layout it started from.
    const QRect grid = view->euGrid()->geometry();
    view->getTradeProcess(QString(), -1, 6108, -1, -1, QString());
    // Proves that the first 6108 moved the grid; otherwise the comparison after the second would
    // also hold if neither did anything.
    EXPECT_NE(view->euGrid()->geometry(), grid);
    view->getTradeProcess(QString(), -1, 6108, -1, -1, QString());
    EXPECT_EQ(view->euGrid()->geometry(), grid);
}

// Neighbours come from the grid's page while the stock is on it, and from the hub's code table
// otherwise.
TEST_F(MainViewDispatch, NeighbourStocksFollowTheGridThenTheCodeTable)
{
    openGrid();
    const SinHqInfo first = view->euGrid()->gridArray.first();
    const SinHqInfo second = view->euGrid()->gridArray.at(1);
    const std::optional<StockInfo> next = view->getNextStockInfo(first.gpcode, first.setcode);
    // Stops the test here, since reading an empty optional on the next line would be undefined.
    ASSERT_TRUE(next);
    EXPECT_EQ(next->gpcode, second.gpcode);
    const std::optional<StockInfo> previous = view->getPreStockInfo(second.gpcode, second.setcode);
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->gpcode, first.gpcode);
    // A stock outside the page: the code table answers.
    const QString last = QString::fromLatin1(market.stocks(0).last().code);
    // The last stock of a market may have no successor, so the expected result is taken from the
    // hub instead of being fixed.
    EXPECT_EQ(view->getNextStockInfo(last, 0).has_value(), hub.searchNextStockInfo(last, 0).has_value());
}
