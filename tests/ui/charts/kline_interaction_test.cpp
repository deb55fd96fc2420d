// The K-line chart's keys, mouse and menu actions.

#include "ui/charts/CrossView.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataFxtDetailComponent.h"

#include "KLineFixture.h"
#include "MainViewRecorder.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/AlertService.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>

#include <gtest/gtest.h>

namespace {

// Takes the chart's callbacks in both roles, as its data delegate and as its operation delegate.
// The counters tell a request to reload with new parameters from a request for older bars.
class Screen : public DataFXTDelegate, public MainViewRecorder {
public:
    int paraChanges = 0;
    int moreWanted = 0;
    void changeFXTPara() override { ++paraChanges; }
    void getMoreFXTData() override { ++moreWanted; }
};

// Member order matters: the hub points at quote and trade, and the chart at the hub and the
// screen. Being declared last, the chart is built after them and destroyed before them.
struct Stage {
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    Screen screen;
    DataFxtComponent chart{QRect(0, 0, 700, 520), &hub, 20, 17, 30, 15, 15};
    // With the default 200 bars the window shows the last 50, so m_LeftNum is 150 and the last bar
    // is 199. Passing 0 skips showAnalyse and leaves the chart without data.
    explicit Stage(int bars = 200)
    {
        chart.myDelegate = &screen;
        chart.setOperProcessDelegate(&screen);
        if (bars > 0)
            chart.showAnalyse(dayBars(bars), snapshot(10));
    }
    void key(Qt::Key k)
    {
        // The event goes straight to the chart's key handler, so the test depends on neither focus
        // nor a visible window.
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        chart.dealKeyBoardEvent(&e);
    }
    void doubleClick(float x, float y = 200)
    {
        // Sends the double-click event alone, without the press that comes before it in real use.
        // Tests that depend on that press send it themselves.
        QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(x, y), chart.mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&chart, &e);
    }
};

TEST(KLineKeys, PeriodsScrollAndZoom)
{
    struct Case {
        const char* name;
        Qt::Key key;
        qint32 period;
        qint32 left;
        qint32 draw;
        bool crossShown;
        qint32 cursor;
        // afterwards
        qint32 periodAfter;
        qint32 leftAfter;
        qint32 drawAfter;
        int paraChanges;
        int moreWanted;
    };
    // Periods wrap at both ends, 6 to 0 and 0 to 6. Zooming keeps the right edge: Down turns 100 +
    // 50 into 80 + 70. Up removes 20 bars but stops at 20 shown, so 30 bars lose just 10 and the
    // left edge moves to 110. Older bars are requested when the left edge arrives at 30, not at
    // 80. Left scrolls the window when the cursor is on its first bar.
    const Case cases[] = {
        {"F8 on monthly", Qt::Key_F8, 6, 150, 50, false, 0, 0, 150, 50, 1, 0},
        {"] on daily", Qt::Key_BracketRight, 4, 150, 50, false, 0, 5, 150, 50, 1, 0},
        {"[ on 5-minute", Qt::Key_BracketLeft, 0, 150, 50, false, 0, 6, 150, 50, 1, 0},
        {"down at 100", Qt::Key_Down, 4, 100, 50, false, 0, 4, 80, 70, 0, 0},
        {"down at 50", Qt::Key_Down, 4, 50, 50, false, 0, 4, 30, 70, 0, 1},
        {"up on 30 bars", Qt::Key_Up, 4, 100, 30, false, 0, 4, 110, 20, 0, 0},
        {"up on 50 bars", Qt::Key_Up, 4, 100, 50, false, 0, 4, 120, 30, 0, 0},
        {"left at the window start", Qt::Key_Left, 4, 31, 50, true, 31, 4, 30, 50, 0, 1},
        {"left inside the window", Qt::Key_Left, 4, 100, 50, true, 120, 4, 100, 50, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh stage for each case keeps the counters and the window from carrying over.
        Stage s;
        // showAnalyse has already set up a window in the constructor, so these assignments have to
        // come after it.
        s.chart.periodIndex = c.period;
        s.chart.m_LeftNum = c.left;
        s.chart.m_DrawNum = c.draw;
        s.chart.cursor = c.cursor;
        // The Left cases need the crosshair shown beforehand, because an arrow pressed while it is
        // hidden shows it instead of moving it.
        s.chart.fxtCross()->setShowFlag(c.crossShown);
        s.key(c.key);
        EXPECT_EQ(s.chart.periodIndex, c.periodAfter) << c.name;
        EXPECT_EQ(s.chart.m_LeftNum, c.leftAfter) << c.name;
        EXPECT_EQ(s.chart.m_DrawNum, c.drawAfter) << c.name;
        EXPECT_EQ(s.screen.paraChanges, c.paraChanges) << c.name;
        EXPECT_EQ(s.screen.moreWanted, c.moreWanted) << c.name;
        if (c.paraChanges) {
            // A period change sets the count of read bars back to zero along with the request for
            // new data.
            EXPECT_EQ(s.chart.m_ReadNum, 0) << c.name;
        }
    }
}

TEST(KLineKeys, ArrowsShowAndMoveTheCrosshair)
{
    Stage s;
    s.key(Qt::Key_Right); // hidden: shown on the last bar of the window
    EXPECT_TRUE(s.chart.fxtCross()->showFlag);
    EXPECT_EQ(s.chart.cursor, 199);
    // Bar 199 is slot 49 of a window that starts at 150; the half candle width puts the line on
    // the candle's centre.
    EXPECT_FLOAT_EQ(s.chart.fxtCross()->xPos, 49 * s.chart.dPer + s.chart.m_dWidth * 0.5f);
    // The vertical position follows the bar's close on the price scale, section 1.
    EXPECT_FLOAT_EQ(s.chart.fxtCross()->yPos, s.chart.getYPos(s.chart.m_AnalyseData.at(199).closep, 1));
    EXPECT_TRUE(s.chart.detailView()->isVisibleTo(&s.chart));
    s.key(Qt::Key_Right); // on the last bar: stays
    EXPECT_EQ(s.chart.cursor, 199);
    s.key(Qt::Key_Left);
    EXPECT_EQ(s.chart.cursor, 198);
    EXPECT_FLOAT_EQ(s.chart.fxtCross()->xPos, 48 * s.chart.dPer + s.chart.m_dWidth * 0.5f);

    Stage empty(0); // no bars: the arrows do nothing
    for (Qt::Key k : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down})
        empty.key(k);
    EXPECT_FALSE(empty.chart.fxtCross()->showFlag);
    EXPECT_EQ(empty.screen.moreWanted, 0);
}

TEST(KLineMouse, DoubleClicks)
{
    Stage s;
    // The panes are 650 points wide in a chart of 700, so x = 670 falls in the axis column. There
    // a double click calls a main-view function and leaves the crosshair alone.
    s.doubleClick(670); // the price-axis column
    EXPECT_EQ(s.screen.functions, QList<qint32>{6010});
    EXPECT_FALSE(s.chart.fxtCross()->showFlag);
    s.doubleClick(100); // shows the crosshair on the bar under the pointer
    EXPECT_TRUE(s.chart.fxtCross()->showFlag);
    // The bar is the window's first index plus the whole number of slots left of the pointer.
    EXPECT_EQ(s.chart.cursor, 150 + qint32(100 / s.chart.dPer));
    EXPECT_TRUE(s.chart.detailView()->isVisibleTo(&s.chart));
    s.doubleClick(100); // and hides it
    EXPECT_FALSE(s.chart.fxtCross()->showFlag);
    EXPECT_FALSE(s.chart.detailView()->isVisibleTo(&s.chart));

    Stage empty(0);
    empty.doubleClick(100);
    EXPECT_FALSE(empty.chart.fxtCross()->showFlag);
}

TEST(KLineMouse, MovesWithTheCrosshairShown)
{
    Stage s;
    const auto move = [&](float x, float y = 200) {
        QMouseEvent e(QEvent::MouseMove, QPointF(x, y), s.chart.mapToGlobal(QPointF(x, y)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&s.chart, &e);
    };
    const auto press = [&](float x, float y = 200) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(x, y), s.chart.mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&s.chart, &e);
    };
    // Remembered so that the move with the crosshair hidden can be shown to leave the cursor where
    // it was.
    const qint32 before = s.chart.cursor;
    move(300); // hidden: the pointer moves nothing
    EXPECT_EQ(s.chart.cursor, before);
    EXPECT_FALSE(s.chart.fxtCross()->showFlag);
    press(100); // a double click starts with a press, which forgets the move
    s.doubleClick(100);
    ASSERT_TRUE(s.chart.fxtCross()->showFlag);
    const float dPer = s.chart.dPer;
    // The last position inside the panes, 649 for a draw width of 650. A pointer at 690 is held
    // there.
    const float last = s.chart.drawWidth - 1;
    struct Case {
        float x;
        float xPos;  // the crosshair follows the pointer, held inside the panes
        qint32 cursor;
    };
    // The extra point or two past 10 and 49 slots keeps the division clear of a slot boundary,
    // where float rounding could give the bar before. The cursor is capped at 199, the last bar,
    // however far right the pointer goes.
    const Case cases[] = {
        {0, 0, 150},
        {10 * dPer + 1, 10 * dPer + 1, 160},
        {49 * dPer + 2, 49 * dPer + 2, 199},
        {690, last, std::min(150 + qint32(last / dPer), 199)},
        {-20, -20, 150},
    };
    for (const Case& c : cases) {
        move(c.x);
        EXPECT_EQ(s.chart.cursor, c.cursor) << c.x;
        EXPECT_FLOAT_EQ(s.chart.fxtCross()->xPos, c.xPos) << c.x;
        EXPECT_FLOAT_EQ(s.chart.fxtCross()->yPos, s.chart.getYPos(s.chart.m_AnalyseData.at(c.cursor).closep, 1)) << c.x;
        EXPECT_TRUE(s.chart.fxtCross()->showFlag);
    }
    // While older bars are on their way the crosshair stays.
    s.chart.moreFxtFlag = true;
    // The cursor stands at 150 after the last case, so a move that was obeyed would show as a bar
    // about five further on.
    move(5 * dPer);
    EXPECT_EQ(s.chart.cursor, 150);
    s.chart.moreFxtFlag = false;
    // After a move a double click keeps the crosshair and only redraws it.
    s.doubleClick(5 * dPer);
    EXPECT_TRUE(s.chart.fxtCross()->showFlag);
}

TEST(KLineLayout, ShowStylesAndDistances)
{
    Stage s;
    // The layout's sums and the style's differ in the last bits of a float.
    const auto near = [](const QRectF& a, const QRectF& b) {
        return std::abs(a.x() - b.x()) < 1e-3 && std::abs(a.y() - b.y()) < 1e-3 &&
               std::abs(a.width() - b.width()) < 1e-3 && std::abs(a.height() - b.height()) < 1e-3;
    };
    // Copied before the first setShowStyle, which rewrites the chart's own rectangles.
    const QRectF k = s.chart.kLineRect, v = s.chart.volRect, z = s.chart.zbRect;
    s.chart.setShowStyle(0); // the layout's own panes
    EXPECT_EQ(s.chart.m_nShowStyle, 0);
    EXPECT_TRUE(near(s.chart.kLineRect, k));
    EXPECT_TRUE(near(s.chart.volRect, v));
    EXPECT_TRUE(near(s.chart.zbRect, z));
    EXPECT_TRUE(near(s.chart.InfoRect, QRectF(0, 520 - 1 - 20, 700 - 60, 20)));
    s.chart.setShowStyle(1); // against the right edge
    // With a draw width of 650 this is 50. The panes become 648 wide, so they end at 698, two
    // points short of the chart's right edge.
    const float x = 700 - s.chart.drawWidth;
    EXPECT_TRUE(near(s.chart.kLineRect, QRectF(x, k.y(), s.chart.drawWidth - 2, k.height())));
    EXPECT_TRUE(near(s.chart.zbRect, QRectF(x, z.y(), s.chart.drawWidth - 2, z.height())));
    // The crosshair keeps its own copies of the pane rectangles, and these must follow a change of
    // style.
    EXPECT_EQ(s.chart.fxtCross()->topRect, s.chart.kLineRect);
    EXPECT_EQ(s.chart.fxtCross()->btmRect, s.chart.zbRect);
    // The number is stored, but the volume pane still has the x and width that style 1 gave it.
    s.chart.setShowStyle(7); // other styles keep the panes
    EXPECT_EQ(s.chart.m_nShowStyle, 7);
    EXPECT_TRUE(near(s.chart.volRect, QRectF(x, v.y(), s.chart.drawWidth - 2, v.height())));
    EXPECT_FLOAT_EQ(DataFxtComponent::distanceBetweenTwoPoints({1, 2}, {4, 6}), 5);
    EXPECT_FLOAT_EQ(DataFxtComponent::distanceBetweenTwoPoints({4, 6}, {4, 6}), 0);
}

TEST(KLineMenus, PeriodIndicatorAndAdjustment)
{
    Stage s;
    QStringList alerts;
    // Collects the messages in place of showing them, so the test can count them and does not wait
    // for an answer.
    platform::setAlertHandler([&](const QString& text) {
        alerts.append(text);
        return 0;
    });
    s.chart.periodClickAction(4); // also when unchanged
    EXPECT_EQ(s.screen.paraChanges, 1);
    EXPECT_EQ(s.chart.m_ReadNum, 0);
    // Changing the indicator asks for no new data: the count of parameter changes is still 1 until
    // the adjustment below makes it 2.
    s.chart.zbClickAction(15);
    EXPECT_EQ(s.chart.zbIndex, 15);
    s.chart.fqClickAction(1);
    EXPECT_EQ(s.screen.paraChanges, 2);
    EXPECT_TRUE(alerts.isEmpty());
    // Adjustment 2 brings up a notice as well as the reload, while adjustment 1 reloaded silently.
    s.chart.fqClickAction(2);
    EXPECT_EQ(s.chart.fqFlag, 2);
    EXPECT_EQ(s.screen.paraChanges, 3);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("注意：当前操作将进行后复权")));
    // Choosing the current adjustment again does nothing, unlike choosing the current period,
    // which reloads.
    s.chart.fqClickAction(2); // unchanged: nothing
    EXPECT_EQ(s.screen.paraChanges, 3);
    EXPECT_EQ(alerts.size(), 1);
    // The handler refers to the local alerts list and is process-wide, so it is cleared before the
    // list goes away.
    platform::setAlertHandler({});
}

} // namespace
