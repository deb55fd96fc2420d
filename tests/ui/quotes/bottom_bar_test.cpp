// The bottom bar: double clicks by x open the four indices, single clicks do nothing, a click on the connection
// text reconnects only while no link is up, the connection texts and the countdown, and the index quotes from the
// loopback quote server drawn on the grey bar.

#include "ui/quotes/EUBottom.h"

#include "MainViewRecorder.h"
#include "support/LoopbackQuoteSite.h"
#include "support/MarketMoment.h"
#include "support/NamedControl.h"
#include "support/Patience.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "peers/MarketQuotes.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "platform/Bundle.h"
#include "platform/UserFolders.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The tests in this fixture start no server and make no connection: they call the bar directly and
// read what it asked for from the recorder.
class BottomBar : public ::testing::Test {
protected:
    void SetUp() override { bar.setOperProcessDelegate(&mainView); }

    // Declaration order matters: the hub takes the addresses of both connections, and the bar
    // takes the hub's. Members are destroyed in reverse, so the bar goes first, while the hub and
    // the recorder it points to still exist.
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    MainViewRecorder mainView;
    EUBottom bar{QRect(0, 0, 1200, 20), &hub};
};

} // namespace

TEST_F(BottomBar, DoubleClicksByX)
{
    // Each index owns 200 points, the left edge included: 199.9 still opens 999999 while 200 opens
    // 399001. From 800 on there is no index, and nullptr stands for an empty record.
    const std::pair<qreal, const char*> clicks[] = {
        {0, "hq 999999 1 6001 1 -1"},   {199.9, "hq 999999 1 6001 1 -1"}, {200, "hq 399001 0 6001 1 -1"},
        {399, "hq 399001 0 6001 1 -1"}, {400, "hq 399005 0 6001 1 -1"},   {650, "hq 399006 0 6001 1 -1"},
        {799.5, "hq 399006 0 6001 1 -1"}, {800, nullptr}, {900, nullptr},
    };
    for (const auto& [x, opened] : clicks) {
        // The recorder only appends, so it is emptied before each click; otherwise the double
        // click's entry would still be there when the single click is checked.
        mainView.opened.clear();
        bar.clickAt(x, 2);
        EXPECT_EQ(mainView.opened, opened ? QStringList{QString::fromLatin1(opened)} : QStringList()) << x;
        mainView.opened.clear();
        bar.clickAt(x, 1);
        EXPECT_TRUE(mainView.opened.isEmpty()) << x;
    }
    // Through the mouse, as the window system sends a double click: the second release opens the index.
    mainView.opened.clear();
    const QPointF at(250, 10);
    // sendEvent delivers before it returns, so the expectations can follow at once. A release
    // carries no pressed buttons, because the left one is already up by then.
    const auto send = [&](QEvent::Type type) {
        QMouseEvent event(type, at, at, at, Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&bar, &event);
    };
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    EXPECT_TRUE(mainView.opened.isEmpty());
    // In Qt the second press of a double click arrives as MouseButtonDblClick in place of a
    // MouseButtonPress. At x = 250 the point lies in the second column, hence 399001.
    send(QEvent::MouseButtonDblClick);
    send(QEvent::MouseButtonRelease);
    EXPECT_EQ(mainView.opened, QStringList{QStringLiteral("hq 399001 0 6001 1 -1")});
}

TEST_F(BottomBar, ConnectionTextsAndTheReconnectClick)
{
    bar.showTips();
    EXPECT_EQ(bar.tips(), QStringLiteral("未连接到行情主站"));
    EXPECT_FALSE(bar.connFlag);
    // The countdown keeps its text and blocks the reconnection.
    bar.showInitTips();
    EXPECT_EQ(bar.tips(), QStringLiteral("行情主站正在初始化，请耐心等待300秒......"));
    bar.setTheRepeatCount(42);
    bar.showRefreshTips();
    EXPECT_EQ(bar.tips(), QStringLiteral("行情主站正在初始化，请耐心等待42秒......"));
    // The same call gave the "not connected" text at the top of this test; during initialization
    // it must leave the countdown alone.
    bar.showTips();
    EXPECT_EQ(bar.tips(), QStringLiteral("行情主站正在初始化，请耐心等待42秒......"));
    // x = 900 is the spot that does reconnect further down, so here it is the countdown that
    // blocks the click, not the position.
    bar.clickAt(900, 1);
    EXPECT_EQ(mainView.reconnects, 0);
    bar.showAfterInitTips();
    EXPECT_FALSE(bar.initFlag);
    EXPECT_EQ(bar.tips(), QStringLiteral("正在尝试重新连接....."));
    // Over the text with the link down: reconnect; beside it, or with the link up: nothing.
    bar.clickAt(1100, 1);
    // 1100 and 800 lie on either side of the text, and 900 lies on it.
    bar.clickAt(800, 1);
    EXPECT_EQ(mainView.reconnects, 0);
    bar.clickAt(900, 1);
    EXPECT_EQ(mainView.reconnects, 1);
    EXPECT_EQ(quote.ntimeoutnum(), 1);
    // Six dots, against the five left by showAfterInitTips, show that the click itself wrote this
    // text.
    EXPECT_EQ(bar.tips(), QStringLiteral("正在尝试重新连接......"));
    bar.connFlag = true;
    bar.clickAt(900, 1);
    EXPECT_EQ(mainView.reconnects, 1);
    // Texts show as plain text.
    bar.setTips(QStringLiteral("<b>x</b>"));
    // A QLabel left at its default, Qt::AutoText, would take the tags for markup and show a bold
    // x.
    EXPECT_EQ(namedControl<QLabel>(bar, "tipField")->textFormat(), Qt::PlainText);
}

TEST(BottomBarTexts, IndexQuote)
{
    SinHqInfo q;
    q.closeP = 3000;
    // The nearest float to 12.345 is about 12.3450003, just above the half, so two decimals give
    // 12.35.
    q.zad = 12.345f;
    q.zaf = 0.41f;
    EXPECT_EQ(EUBottom::indexText(q), QStringLiteral("3000.00   12.35   0.41%")); // not traded: the close
    q.nowP = 3012.5f;
    EXPECT_EQ(EUBottom::indexText(q), QStringLiteral("3012.50   12.35   0.41%"));
    q.nowP = q.closeP = 0;
    EXPECT_EQ(EUBottom::indexText(q), QStringLiteral("0.00   12.35   0.41%"));
}

TEST(BottomBarLive, IndexQuotesFromTheQuoteServer)
{
    QTemporaryDir dir;
    peers::SyntheticMarket market;
    market.clock = [] { return support::tradingMorning(); };
    peers::MarketQuotes quotes{market};
    peers::QuoteServer server;
    quotes.serveOn(server);
    // Port 0 lets the system pick a free port, so the server must be listening before serverPort()
    // is written into the bundle.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
    platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
    ASSERT_TRUE(writeLoopbackQuoteSiteBundle(dir.filePath(QStringLiteral("bundle")), server.serverPort()));
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    hub.netStat = 1;
    hub.InitHqInfo();
    {
        EUBottom bar(QRect(0, 0, 1200, 20), &hub);
        bar.getDpData();
        // The reply arrives through the event loop, which qWaitFor keeps running until the bar
        // sets dataFlag or the time is up.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar.dataFlag; }, support::kPatienceMs));
        // Fatal on a mismatch, since the loop below indexes eight entries.
        ASSERT_EQ(hub.codeinfo_data.size(), 8);
        // The four indices that double clicks open are entries 0, 3, 6 and 7 of this list.
        const QStringList codes{QStringLiteral("999999"), QStringLiteral("999998"), QStringLiteral("999997"),
                                QStringLiteral("399001"), QStringLiteral("399002"), QStringLiteral("399003"),
                                QStringLiteral("399005"), QStringLiteral("399006")};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(hub.codeinfo_data[i].value<SinHqInfo>().gpcode, codes[i]);
        // The reply made by hand below repeats this index and function number, so it matches the
        // bar's latest request and only its content marks it as failed.
        ASSERT_EQ(server.requests().last().reqIndex, 1);
        ASSERT_EQ(server.requests().last().funcId(), 4603);
        // A failed reply leaves the values.
        bar.OnReceiveData(4603, 1, HqResultData{0, 0, {}});
        EXPECT_EQ(hub.codeinfo_data.size(), 8);

        bar.showTips();
        EXPECT_TRUE(bar.connFlag);
        EXPECT_EQ(bar.tips(), QStringLiteral("行情主站_本机"));
        const QImage image = bar.grab().toImage();
        const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/screens");
        // QImage::save creates no folders, so the path has to exist first. The picture is kept for
        // viewing and compared with nothing.
        QDir().mkpath(folder);
        image.save(folder + QStringLiteral("/bottom_bar.png"));
        // Grey ground, and the first index's value drawn in its colour right of its label.
        EXPECT_EQ(image.pixelColor(190, 2), QColor(210, 210, 210));
        const SinHqInfo first = hub.codeinfo_data[0].value<SinHqInfo>();
        // Red above the close, green below it, black when equal: 3012.5 against a close of 3000
        // would be red.
        const QColor expected = first.nowP > first.closeP ? QColor(255, 0, 0)
                                : first.nowP < first.closeP ? QColor(0, 192, 0) : QColor(0, 0, 0);
        bool found = false;
        // One pixel of exactly this colour is enough, as smoothed glyph edges blend with the grey.
        // The search stops short of x = 200, where the second index begins.
        for (int x = 30; x < 200 && !found; ++x)
            for (int y = 0; y < image.height() && !found; ++y)
                found = image.pixelColor(x, y) == expected;
        EXPECT_TRUE(found);
    }
    // The roots are static and would outlast this test, while the temporary directory they point
    // into is removed with dir.
    platform::UserFolders::setRoot(QString());
    platform::Bundle::setResourceRoot(QString());
}
