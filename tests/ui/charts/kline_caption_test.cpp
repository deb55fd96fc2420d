// The K-line chart's captions, price marks, pop-ups and the side of its detail panel.

#include "ui/charts/CrossView.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataFxtDetailComponent.h"

#include "ChartProbe.h"
#include "LoopbackHub.h"
#include "KLineFixture.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "support/NamedControl.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Members are built in this order and destroyed in reverse, and the order matters: hub takes
// pointers to quote and trade, and chart takes one to hub. The constructor loads 120 daily bars
// and a quote, so each test starts from a filled chart and then overwrites just the fields it is
// about.
struct Stage {
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    DataFxtComponent chart{QRect(0, 0, 700, 520), &hub, 20, 17, 30, 15, 15};
    Stage() { chart.showAnalyse(dayBars(120), snapshot(10)); }
};

TEST(KLineCaptions, AveragesAndVolumes)
{
    // At unit 10 the expected volume text is the volume over 100 with two decimals: 123456 gives
    // 1234.56 and 100 gives 1.00. Unit 0 leaves the bare prefix. A dataPre of 0 is expected to
    // give three decimals, just as 3 does.
    struct Case {
        qint32 dataPre;
        float unit;
        qint32 volume;
        const char* ma5;
        const char* vol;
    };
    const Case cases[] = {{2, 10, 123456, "MA5: 10.25", "VOL:1234.56"},
                          {3, 10, 123456, "MA5: 10.250", "VOL:1234.56"},
                          {0, 10, 100, "MA5: 10.250", "VOL:1.00"},
                          {2, 0, 123456, "MA5: 10.25", "VOL:"}};
    for (const Case& c : cases) {
        Stage s;
        s.chart.currInfo->dataPre = c.dataPre;
        // The cursor indexes m_AnalyseData directly, so bar 110 is both the one changed here and
        // the one captioned. The changes come after the load, so the expected texts don't depend
        // on the fixture's own averages or volumes.
        s.chart.cursor = 110;
        s.chart.m_AnalyseData[110].maFive = 10.25f;
        s.chart.m_AnalyseData[110].volumn = c.volume;
        s.chart.fVolUnit = c.unit;
        // A copy, since drawCaption may change the frame that the zero-unit case compares with.
        const QRectF volFrame = s.chart.vol1.frame;
        s.chart.drawCaption();
        EXPECT_EQ(s.chart.pMA5.text, QString::fromLatin1(c.ma5));
        EXPECT_EQ(s.chart.vol1.text, QString::fromLatin1(c.vol));
        // The averages follow each other without a gap; a bare volume caption keeps its frame.
        EXPECT_DOUBLE_EQ(s.chart.pMA10.frame.x(), s.chart.pMA5.frame.right());
        if (c.unit == 0) {
            EXPECT_EQ(s.chart.vol1.frame, volFrame);
        }
    }
}

TEST(KLineCaptions, IndicatorCaptionsAndWhatIsLeftOver)
{
    Stage s;
    s.chart.cursor = 110;
    // The order is to select the indicator, calculate its values, then write the captions from
    // them.
    s.chart.changeZb(0);
    s.chart.calZB();
    s.chart.drawCaption();
    EXPECT_TRUE(s.chart.zb1.text.startsWith("DIF:"));
    EXPECT_TRUE(s.chart.zb3.text.startsWith("MACD:"));
    EXPECT_TRUE(s.chart.zb4.text.isEmpty());
    EXPECT_DOUBLE_EQ(s.chart.zb4.frame.x(), s.chart.zb3.frame.right() + 5); // F: after the last used
    EXPECT_DOUBLE_EQ(s.chart.zb2.frame.x(), s.chart.zb1.frame.right() + 5);

    s.chart.zbClickAction(15); // CCI: one caption, the others emptied away
    s.chart.calZB();
    s.chart.drawCaption();
    EXPECT_TRUE(s.chart.zb1.text.startsWith("CCI:"));
    // Unlike zb4 above, which is empty but still placed after zb3, these must also have lost their
    // size. QRectF::isNull looks at width and height only, so their position is left open.
    for (const auto* left : {&s.chart.zb2, &s.chart.zb3, &s.chart.zb4}) {
        EXPECT_TRUE(left->text.isEmpty());
        EXPECT_TRUE(left->frame.isNull());
    }
    const QString cci = s.chart.zb1.text;
    // Set directly rather than through zbClickAction, so only drawCaption meets the bad index. The
    // pop-up's 21 items run from 0 to 20, which makes 21 the first value past the end.
    s.chart.zbIndex = 21; // outside the indicators: the captions stay
    s.chart.drawCaption();
    EXPECT_EQ(s.chart.zb1.text, cci);
}

TEST(KLineCaptions, NoBarsEmptiesTheCaptionsButNotTheTitle)
{
    Stage s;
    probe::render(s.chart);
    EXPECT_EQ(s.chart.nameField.text, QStringLiteral("浦发银行(日线)"));
    // Without text here, the emptiness checks below would pass without proving that drawCaption
    // cleared anything.
    ASSERT_FALSE(s.chart.pMA5.text.isEmpty());
    // Only the count is zeroed; the 120 bars stay in m_AnalyseData. The captions must therefore
    // empty on the count alone.
    s.chart.m_ReadNum = 0;
    s.chart.drawCaption();
    for (const auto* c : {&s.chart.pMA5, &s.chart.pMA10, &s.chart.pMA20, &s.chart.vol1, &s.chart.vol2,
                          &s.chart.vol3, &s.chart.zb1, &s.chart.zb2, &s.chart.zb3, &s.chart.zb4})
        EXPECT_TRUE(c->text.isEmpty());
    EXPECT_TRUE(s.chart.m_maxpriceLabel.text.isEmpty());
    EXPECT_EQ(s.chart.nameField.text, QStringLiteral("浦发银行(日线)"));
}

TEST(KLineCaptions, DetailPanelAwayFromTheCrosshair)
{
    Stage s;
    s.chart.fxtCross()->setShowFlag(true);
    // drawCaption both places the panel and fills its data, so the later calls that ignore the
    // returned rectangle still matter: they refresh analyseInfoEx for the new cursor.
    const auto frameFor = [&](qint32 cursor) {
        s.chart.cursor = cursor;
        s.chart.drawCaption();
        return QRectF(s.chart.detailView()->geometry());
    };
    const QRectF left = frameFor(s.chart.m_LeftNum + s.chart.m_DrawNum - 1); // right half: on the left
    EXPECT_EQ(left.x(), s.chart.leftDetailRect.x());
    const QRectF right = frameFor(s.chart.m_LeftNum); // left half: on the right
    EXPECT_EQ(right.x(), s.chart.rightDetailRect.x());
    // The first bar compares with the snapshot's previous close.
    s.chart.currInfo->closeP = 7.5f;
    frameFor(0);
    ASSERT_TRUE(s.chart.detailView()->analyseInfoEx);
    EXPECT_FLOAT_EQ(s.chart.detailView()->analyseInfoEx->closep, 7.5f);
    // With a bar before it, the comparison is that bar's close: cursor 5 takes bar 4's, and the
    // 7.5 no longer counts.
    frameFor(5);
    EXPECT_FLOAT_EQ(s.chart.detailView()->analyseInfoEx->closep, s.chart.m_AnalyseData.at(4).closep);
}

TEST(KLinePopUps, ItemsAndActions)
{
    Stage s;
    // The boxes are looked up by name, so renaming a control makes the lookup fail at the
    // assertion below instead of at a null pointer.
    QComboBox* const zbButton = namedControl<QComboBox>(s.chart, "zbButton");
    QComboBox* const zqButton = namedControl<QComboBox>(s.chart, "zqButton");
    const QComboBox* const fqButton = namedControl<QComboBox>(s.chart, "fqButton");
    ASSERT_TRUE(zbButton && zqButton && fqButton);
    ASSERT_EQ(zbButton->count(), 21);
    EXPECT_EQ(zbButton->itemText(20), "SAR");
    ASSERT_EQ(zqButton->count(), 7);
    EXPECT_EQ(zqButton->itemText(0), QStringLiteral("5分钟线"));
    EXPECT_EQ(zqButton->currentIndex(), 4); // the daily period selected at the start
    ASSERT_EQ(fqButton->count(), 3);
    EXPECT_EQ(fqButton->itemText(1), QStringLiteral("前复权"));
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the signal is
    // sent by hand. It reaches the chart's handler without moving the box's own selection; the
    // item's position is what must arrive in zbIndex or periodIndex.
    emit zbButton->activated(9);
    EXPECT_EQ(s.chart.zbIndex, 9);
    emit zqButton->activated(5);
    EXPECT_EQ(s.chart.periodIndex, 5);
}

TEST(KLineCaptions, ScreenshotWithCursor)
{
    Stage s;
    s.chart.changeZb(9);
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    s.chart.dealKeyBoardEvent(&left); // shows the crosshair on the last bar, the panel on the left
    const QImage image = probe::render(s.chart);
    probe::save(image, QStringLiteral("kline_cursor"));
    EXPECT_TRUE(s.chart.detailView()->isVisibleTo(&s.chart));
    EXPECT_EQ(namedControl<QComboBox>(s.chart, "zbButton")->currentText(), "DMI");
    // The panel's rectangle counts y upwards from the chart's bottom edge while the image counts
    // downwards, so height less bottom() is the panel's top row. With a height of 520 and a
    // bottom() of 500, that is row 20, and the pixel read is at row 235.
    EXPECT_EQ(image.pixel(int(s.chart.leftDetailRect.x()) + 70, int(image.height() - s.chart.leftDetailRect.bottom()) + 215),
              qRgb(49, 49, 49));
}

// The chart fed from the loopback quote server's combined answer at 10:00 on a Wednesday, with a stand-in for the
// screen that asks for the bars again when the period or adjustment changes.
class KLineOverTcp : public LoopbackHub, public DataFXTDelegate {
protected:
    void SetUp() override
    {
        LoopbackHub::SetUp();
        serveAt(QDateTime(QDate(2026, 12, 9), QTime(10, 0)));
        chart = std::make_unique<DataFxtComponent>(QRect(0, 0, 700, 520), &hub, 20, 17, 30, 15, 15);
        // The fixture is the chart's delegate, so a change of period or adjustment comes back to
        // changeFXTPara below.
        chart->myDelegate = this;
    }
    // The screen's load: 120 bars of the period with the quote.
    void changeFXTPara() override
    {
        // Read from the chart, which must therefore have stored the new period before it calls its
        // delegate.
        const qint32 period = chart->periodIndex;
        // The expected answer number follows the period: 401 for daily bars (4), 501 for weekly
        // ones (5).
        const QVariantMap values = combined(
            EGetData::getCombDataReq(QStringLiteral("600000"), 1, 0x01 | 0x04, period, 1, 0, 120, -1, 0),
            period * 100 + 1, period);
        chart->showAnalyse(values.value("FXT").value<QList<Analyse_Unit>>(), values.value("GGHQ").value<SinHqInfo>());
        ++loads;
    }
    void getMoreFXTData() override {}

    // Counts completed loads, the test's own first call included, so the first change made through
    // the chart brings it to 2.
    int loads = 0;
    // Declared in the derived class, so it is destroyed before the LoopbackHub base whose hub it
    // points to.
    std::unique_ptr<DataFxtComponent> chart;
};

TEST_F(KLineOverTcp, LoadChangePeriodAndAdjustment)
{
    changeFXTPara();
    ASSERT_EQ(chart->m_AnalyseData.size(), 120);
    EXPECT_EQ(chart->m_AnalyseData.last().date, 20261209);
    QImage image = probe::render(*chart);
    probe::save(image, QStringLiteral("kline_loopback_daily"));
    EXPECT_TRUE(chart->nameField.text.endsWith(QStringLiteral("(日线)")));
    EXPECT_TRUE(chart->pMA5.text.startsWith(QStringLiteral("MA5: ")));

    QKeyEvent next(QEvent::KeyPress, Qt::Key_BracketRight, Qt::NoModifier); // to weekly bars
    chart->dealKeyBoardEvent(&next);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(chart->periodIndex, 5);
    // Only the presence of weekly bars is required, not the 120 asked for.
    ASSERT_FALSE(chart->m_AnalyseData.isEmpty());
    image = probe::render(*chart);
    EXPECT_TRUE(chart->nameField.text.endsWith(QStringLiteral("(周线)")));

    chart->fqClickAction(1); // forward adjustment: loaded again
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(chart->fqFlag, 1);
    image = probe::render(*chart);
    probe::save(image, QStringLiteral("kline_loopback_weekly"));
    // Looks for strong red with little green across the height of the K-line pane; blue is not
    // tested.
    EXPECT_TRUE(probe::anyIn(image, QRectF(0, chart->kLineRect.y(), 640, chart->kLineRect.height()),
                             [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 60; })); // candles drawn
}

} // namespace
