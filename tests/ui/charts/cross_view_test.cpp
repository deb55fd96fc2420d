/*
 * Checks the crosshair overlay by what it paints. A test sets the layout type, the strips or
 * panes, the position and the show flag on a fresh Stage, then renders the chart below the overlay
 * and probes the picture. As the chart is plain black, a pixel of another colour comes from the
 * overlay. Positions and probe areas count y from the bottom, and probes stand a few pixels to
 * either side of an expected line end, so small rounding does not matter.
 */
#include "ui/charts/CrossView.h"

#include "ChartProbe.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

constexpr QRgb kWhite = 0xffffffff;

// A black chart of 600 × 400 with the overlay over the whole of it.
struct Stage {
    QWidget chart;
    // A child of chart, which deletes it; grabbing the chart paints it too.
    CrossView* cross;
    Stage()
    {
        probe::blackHost(chart, QSize(600, 400));
        cross = new CrossView(QRectF(0, 0, 600, 400), 22, &chart);
    }
};

TEST(CrossView, CreatedHiddenWithTheFrameWidth)
{
    Stage s;
    EXPECT_FALSE(s.cross->showFlag);
    EXPECT_EQ(s.cross->typeFlag, 0);
    EXPECT_FLOAT_EQ(s.cross->viewWidth, 600);
    EXPECT_FLOAT_EQ(s.cross->perRowHeight, 22);
    // A new frame must renew viewWidth along with the widget's size, or the two would disagree.
    s.cross->setFrame(QRectF(0, 0, 500, 300));
    EXPECT_FLOAT_EQ(s.cross->viewWidth, 500);
    EXPECT_EQ(s.cross->size(), QSize(500, 300));
    EXPECT_TRUE(s.cross->testAttribute(Qt::WA_TransparentForMouseEvents)); // clicks reach the chart
}

TEST(CrossView, DrawsOnlyWhileShownInALayoutItKnows)
{
    struct Case {
        bool shown;
        qint32 type;
        bool drawn;
    };
    // Types 0 and 3 lie just outside the two known layouts, 1 and 2.
    const Case cases[] = {{false, 1, false}, {false, 2, false}, {true, 0, false},
                          {true, 3, false},  {true, 1, true},   {true, 2, true}};
    for (const Case& c : cases) {
        Stage s;
        s.cross->setTypeFlag(c.type);
        // Panes and a point inside them are set in every case, so a blank picture is down to the
        // flag or the type and not to missing geometry.
        s.cross->setTopRect(QRectF(0, 200, 550, 200));
        s.cross->setMidRect(QRectF(0, 100, 550, 100));
        s.cross->setBtmRect(QRectF(0, 0, 550, 100));
        s.cross->setXPos(300);
        s.cross->setYPos(250);
        s.cross->setShowFlag(c.shown);
        s.cross->refreshShow();
        const QImage image = probe::render(s.chart);
        EXPECT_EQ(probe::anyDrawn(image, QRectF(0, 0, 600, 400)), c.drawn) << c.shown << " " << c.type;
    }
}

TEST(CrossView, IntradayLayoutSpansBetweenTheTimeAndTitleStrips)
{
    Stage s;
    s.cross->setTypeFlag(1);
    // Puts the vertical line's upper end at 400 - 40 = 360, between the probes at 355 and 362.
    s.cross->setTitleHeight(40);
    s.cross->setXPos(200);
    s.cross->setYPos(150);
    s.cross->setShowFlag(true);
    const QImage image = probe::render(s.chart);
    probe::save(image, QStringLiteral("cross_intraday"));
    // Vertical line from y 17 up to 360, none in the time strip or the title strip.
    EXPECT_TRUE(probe::anyOf(image, QRectF(199, 20, 3, 1), kWhite));
    EXPECT_TRUE(probe::anyOf(image, QRectF(199, 355, 3, 1), kWhite));
    EXPECT_FALSE(probe::anyDrawn(image, QRectF(190, 0, 20, 15)));
    EXPECT_FALSE(probe::anyDrawn(image, QRectF(190, 362, 20, 38)));
    // Horizontal line from x 60 to 540 only.
    EXPECT_TRUE(probe::anyOf(image, QRectF(62, 149, 1, 3), kWhite));
    EXPECT_TRUE(probe::anyOf(image, QRectF(538, 149, 1, 3), kWhite));
    EXPECT_FALSE(probe::anyDrawn(image, QRectF(0, 140, 58, 20)));
    EXPECT_FALSE(probe::anyDrawn(image, QRectF(542, 140, 58, 20)));
}

TEST(CrossView, KLineLayoutLeavesTheLowerPanesCaptionRowsClear)
{
    Stage s;
    s.cross->setTypeFlag(2);
    s.cross->setTitleHeight(17);
    s.cross->setTopRect(QRectF(10, 200, 540, 190));
    s.cross->setMidRect(QRectF(10, 100, 540, 100));
    s.cross->setBtmRect(QRectF(10, 0, 540, 100));
    s.cross->setXPos(300);
    s.cross->setYPos(120);
    s.cross->setShowFlag(true);
    s.cross->refreshShow();
    const QImage image = probe::render(s.chart);
    probe::save(image, QStringLiteral("cross_kline"));
    // A 17-high caption row at the top of each lower pane stays clear: 83 to 100 and 183 to 200.
    // The top pane has no such gap, so the line runs on to its upper edge at 390. The horizontal
    // line at 120 touches none of these rows.
    const struct {
        float y;
        bool drawn;
    } column[] = {{5, true},    {80, true},   {88, false}, {95, false},  {105, true},
                  {180, true},  {188, false}, {196, false}, {205, true}, {385, true}, {395, false}};
    for (const auto& c : column)
        EXPECT_EQ(probe::anyLight(image, QRectF(299, c.y, 3, 1)), c.drawn) << "y " << c.y;
    // Horizontal line from the top pane's x over the width less 50: 10 to 560.
    EXPECT_TRUE(probe::anyLight(image, QRectF(12, 119, 1, 3)));
    // This point lies past the pane's own right edge, 10 + 540 = 550: the length comes from the
    // view's width, 600 - 50, and not from the pane.
    EXPECT_TRUE(probe::anyLight(image, QRectF(558, 119, 1, 3)));
    EXPECT_FALSE(probe::anyDrawn(image, QRectF(0, 110, 8, 20)));
    EXPECT_FALSE(probe::anyDrawn(image, QRectF(563, 110, 37, 20)));
}

TEST(CrossView, HidingKeepsThePosition)
{
    Stage s;
    s.cross->setTypeFlag(1);
    s.cross->setXPos(123);
    s.cross->setYPos(45);
    s.cross->setShowFlag(true);
    s.cross->setShowFlag(false);
    s.cross->refreshShow();
    EXPECT_FALSE(probe::anyDrawn(probe::render(s.chart), QRectF(0, 0, 600, 400)));
    EXPECT_FLOAT_EQ(s.cross->xPos, 123);
    EXPECT_FLOAT_EQ(s.cross->yPos, 45);
}

} // namespace
