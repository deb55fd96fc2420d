// The K-line chart as a view: its layout for a size, the frames and grid of an empty chart, candles, averages and
// volume bars of a fixture, and the axis texts.

#include "ui/charts/ChartPaint.h"
#include "ui/charts/CrossView.h"
#include "ui/charts/DataFxtComponent.h"

#include "ChartProbe.h"
#include "KLineFixture.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"

#include <QFontMetricsF>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Day bars that rise, fall and stay level in turn, on a slow wave.
QList<Analyse_Unit> mixedBars(int count)
{
    QList<Analyse_Unit> bars;
    for (int i = 0; i < count; ++i) {
        Analyse_Unit b;
        b.date = 20260101 + i;
        const float c = 10 + 0.5f * std::sin(float(i) / 9);
        const float body = i % 3 == 0 ? 0.08f : i % 3 == 1 ? -0.08f : 0;
        b.openp = c - body / 2;
        b.closep = c + body / 2;
        b.highp = c + 0.12f;
        b.lowp = c - 0.12f;
        b.volumn = 100000 + 3000 * (i % 11);
        b.amount = float(b.volumn) * c;
        bars.append(b);
    }
    return bars;
}

struct Stage {
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    DataFxtComponent chart{QRect(0, 0, 700, 520), &hub, 20, 17, 30, 15, 15};
};

TEST(KLineLayout, PanesForTheSize)
{
    Stage s;
    const float u = s.chart.m_fPerUnitHeight;
    EXPECT_FLOAT_EQ(u, (520.f - 80 - 17) / 10);
    EXPECT_FLOAT_EQ(s.chart.drawWidth, 650);
    EXPECT_EQ(s.chart.kLineRect, QRectF(0, 520 - 6 * u - 40, 650, 6 * u));
    EXPECT_EQ(s.chart.volRect, QRectF(0, 17 + 2 * u + 20, 650, 2 * u + 20));
    EXPECT_EQ(s.chart.zbRect, QRectF(0, 17, 650, 2 * u + 20));
    EXPECT_EQ(s.chart.rightDetailRect, QRectF(510, s.chart.kLineRect.bottom() - 220, 140, 220));
    EXPECT_EQ(s.chart.fxtCross()->typeFlag, 2);
    EXPECT_EQ(s.chart.fxtCross()->midRect, s.chart.volRect);
    EXPECT_EQ(s.chart.axisArray.at(0).frame, QRectF(652, s.chart.kLineRect.bottom() - 10, 47, 20));
    EXPECT_EQ(s.chart.axisArray.at(8).frame, QRectF(652, s.chart.volRect.y() + 1, 40, 18));

    s.chart.setFrame(QRect(0, 0, 600, 400)); // laid out again
    EXPECT_FLOAT_EQ(s.chart.drawWidth, 550);
    EXPECT_FLOAT_EQ(s.chart.m_fPerUnitHeight, (400.f - 80 - 17) / 10);
    EXPECT_EQ(s.chart.fxtCross()->size(), QSize(600, 400));
}

TEST(KLineDrawing, EmptyChartShowsFramesAndGridOnly)
{
    Stage s;
    const QImage image = probe::render(s.chart);
    probe::save(image, QStringLiteral("kline_empty"));
    constexpr QRgb darkRed = qRgb(190, 0, 0);
    EXPECT_TRUE(probe::anyOf(image, QRectF(300, s.chart.kLineRect.y(), 2, 1), darkRed));
    EXPECT_TRUE(probe::anyOf(image, QRectF(300, s.chart.kLineRect.y() + s.chart.m_fPerUnitHeight, 10, 1), darkRed));
    EXPECT_TRUE(probe::anyOf(image, QRectF(699, 200, 1, 1), darkRed)); // the right edge
    // Nothing else, left of the pop-up buttons.
    EXPECT_FALSE(probe::anyIn(image, QRectF(0, 0, 540, 520),
                              [](QRgb p) { return (p & 0xffffff) != 0 && (p & 0xffffff) != (darkRed & 0xffffff); }));
}

TEST(KLineDrawing, CandlesAveragesAndVolumeOfAFixture)
{
    Stage s;
    SinHqInfo q = snapshot(10);
    s.chart.showAnalyse(mixedBars(120), q);
    ASSERT_EQ(s.chart.m_DrawNum, 50);
    ASSERT_EQ(s.chart.m_LeftNum, 70);
    const QImage image = probe::render(s.chart);
    probe::save(image, QStringLiteral("kline_fixture"));
    const auto xOf = [&](int i) { return float(s.chart.m_dWidth) * 0.5f + float(i) * s.chart.dPer; };
    int rising = -1, falling = -1;
    for (int i = 0; i < 50 && (rising < 0 || falling < 0); ++i) {
        const Analyse_Unit& b = s.chart.m_AnalyseData.at(70 + i);
        if (b.closep > b.openp && rising < 0)
            rising = i;
        if (b.closep < b.openp && falling < 0)
            falling = i;
    }
    ASSERT_GE(rising, 0);
    ASSERT_GE(falling, 0);
    // A rising candle's red outline at its left edge; a falling candle filled cyan at its centre.
    const Analyse_Unit& up = s.chart.m_AnalyseData.at(70 + rising);
    const float yMid = (s.chart.getYPos(up.openp, 1) + s.chart.getYPos(up.closep, 1)) / 2;
    const auto red = [](QRgb p) { return qRed(p) > 120 && qGreen(p) < 60 && qBlue(p) < 60; };
    EXPECT_TRUE(probe::anyIn(image, QRectF(xOf(rising) - s.chart.m_dWidth / 2 - 1, yMid - 1, 3, 3), red));
    EXPECT_FALSE(probe::anyIn(image, QRectF(xOf(rising) - 1, yMid - 1, 3, 3), red)); // hollow
    const Analyse_Unit& down = s.chart.m_AnalyseData.at(70 + falling);
    const float yDown = (s.chart.getYPos(down.openp, 1) + s.chart.getYPos(down.closep, 1)) / 2;
    EXPECT_TRUE(probe::anyOf(image, QRectF(xOf(falling) + 1, yDown, 1, 1), qRgb(84, 255, 255)));
    // The MA20 line (purple) runs across the window, which starts past bar 20; volume bars stand on their pane.
    EXPECT_TRUE(probe::anyIn(image, QRectF(0, s.chart.kLineRect.y(), 650, s.chart.kLineRect.height()),
                             [](QRgb p) { return qRed(p) > 90 && qBlue(p) > 90 && qGreen(p) < 40; }));
    EXPECT_TRUE(probe::anyOf(image, QRectF(xOf(falling), s.chart.volRect.y() + 1, 1, 1), qRgb(84, 255, 255)));
    // Price labels with two decimals; the title with the period.
    EXPECT_EQ(s.chart.axisArray.at(0).text, QString::number(s.chart.m_MaxPrice, 'f', 2));
    EXPECT_EQ(s.chart.titleText, QStringLiteral("浦发银行(日线)"));
    s.chart.periodIndex = 9;
    probe::render(s.chart);
    EXPECT_EQ(s.chart.titleText, QString());
}

// A label's number back in units ("241.5万" is 2,415,000).
double labelValue(const QString& text)
{
    if (text.endsWith(QStringLiteral("亿")))
        return text.chopped(1).toDouble() * 1e8;
    if (text.endsWith(QStringLiteral("万")))
        return text.chopped(1).toDouble() * 1e4;
    return text.toDouble();
}

TEST(KLineDrawing, VolumeHeightsAndUnits)
{
    Stage s;
    s.chart.m_MaxVol = 0;
    EXPECT_FLOAT_EQ(s.chart.getYPos(123, 0), 2 * s.chart.m_fPerUnitHeight);
    struct Case {
        qint32 maxVol; // shares; the labels count lots of 100
        float unitBefore;
        const char* unit;
        const char* top;
        float unitAfter;
    };
    const Case cases[] = {
        {5000000, 7, "X1", "50000", 7},         {50000000, 7, "X10", "50000", 10},
        {500000000, 7, "X100", "50000", 100},   {2000000000, 7, "X1000", "20000", 1000},
    };
    for (const Case& c : cases) {
        s.chart.m_MaxVol = c.maxVol;
        s.chart.fVolUnit = c.unitBefore;
        s.chart.drawAxis();
        EXPECT_EQ(s.chart.axisArray.at(8).text, QString::fromLatin1(c.unit)) << c.maxVol;
        EXPECT_EQ(s.chart.axisArray.at(6).text, QString::fromLatin1(c.top)) << c.maxVol;
        EXPECT_FLOAT_EQ(s.chart.fVolUnit, c.unitAfter) << c.maxVol;
    }
    // An index's bars count as they come, up to the 32 bits a bar holds (its minute bars' turnover in hundreds of
    // yuan passes 10^8 within the hour); a stock's last lot: each label whole in its box, no two alike, and its
    // value times the unit the pane's top and middle.
    const QFontMetricsF metrics(EGetData::getAttributes(13, Qt::red, 1).font);
    const struct {
        qint8 zs;
        qint32 maxVol;
    } scales[] = {{1, 136890158}, {1, 290340596}, {1, 999999999}, {1, 2147483647}, {0, 100}};
    for (const auto& c : scales) {
        SinHqInfo q;
        q.zsflag = c.zs;
        s.chart.currInfo = q;
        s.chart.m_MaxVol = c.maxVol;
        s.chart.drawAxis();
        const QString unit = s.chart.axisArray.at(8).text;
        ASSERT_TRUE(unit.startsWith(QLatin1Char('X'))) << unit.toStdString();
        const double f = chart::shownBarVolume(c.maxVol, c.zs);
        for (const int k : {6, 7}) {
            const QString& t = s.chart.axisArray.at(k).text;
            EXPECT_LE(metrics.horizontalAdvance(t), s.chart.axisArray.at(k).frame.width()) << t.toStdString();
            const double value = labelValue(t) * unit.mid(1).toDouble();
            EXPECT_NEAR(value, (k == 6 ? 1 : 0.5) * f, 0.02 * f) << c.maxVol << " " << t.toStdString() << " "
                                                                     << unit.toStdString();
        }
        EXPECT_NE(s.chart.axisArray.at(6).text, s.chart.axisArray.at(7).text) << c.maxVol;
    }
}

TEST(KLineDrawing, PriceAndIndicatorAxisTexts)
{
    Stage s;
    s.chart.m_MaxPrice = 12;
    s.chart.m_MinPrice = 6;
    s.chart.m_MaxZb = 3;
    s.chart.m_MinZb = -1;
    struct Case {
        qint8 zs;
        qint32 dataPre;
        qint32 zb;
        QStringList prices;
        QStringList indicator;
    };
    const Case cases[] = {
        {1, 2, 0, {"12", "11", "10", "9", "8", "7"}, {"3.0", "0.0", "-3.0"}},
        {0, 2, 1, {"12.00", "11.00", "10.00", "9.00", "8.00", "7.00"}, {"3.00", "1.00", "-1.00"}},
        {0, 3, 2, {"12.000", "11.000", "10.000", "9.000", "8.000", "7.000"}, {"3.000", "1.000", "-1.000"}},
    };
    for (const Case& c : cases) {
        SinHqInfo q;
        q.zsflag = c.zs;
        q.dataPre = c.dataPre;
        s.chart.currInfo = q;
        s.chart.zbIndex = c.zb;
        s.chart.drawAxis();
        QStringList prices, indicator;
        for (int k = 0; k < 6; ++k)
            prices.append(s.chart.axisArray.at(k).text);
        for (int k = 9; k < 12; ++k)
            indicator.append(s.chart.axisArray.at(k).text);
        EXPECT_EQ(prices, c.prices);
        EXPECT_EQ(indicator, c.indicator);
    }
    // OBV counts in 亿 where plain numbers are too wide; an indicator index past 20 leaves the texts.
    s.chart.zbIndex = 5;
    s.chart.m_MaxZb = 250000000;
    s.chart.m_MinZb = 2000000;
    s.chart.drawAxis();
    EXPECT_EQ(s.chart.axisArray.at(9).text, QStringLiteral("2.50亿"));
    EXPECT_EQ(s.chart.axisArray.at(11).text, QStringLiteral("0.02亿"));
    s.chart.zbIndex = 21;
    s.chart.drawAxis();
    EXPECT_EQ(s.chart.axisArray.at(9).text, QStringLiteral("2.50亿"));
}

// Every axis label at large and small values of each kind of pane is whole in its box, no two of a pane alike,
// each within half a step of its value, and never "-0": OBV in the millions either side of zero and beyond, MACD
// near zero, KDJ, narrow and wide price ranges of a stock and an index.
TEST(KLineDrawing, AxisLabelsAreWholeAndDistinctAtEveryScale)
{
    Stage s;
    const QFontMetricsF metrics(EGetData::getAttributes(13, Qt::red, 1).font);
    const struct {
        const char* what;
        qint32 zb;
        float maxZb, minZb;
        float maxPrice, minPrice;
        qint8 zs;
    } cases[] = {
        {"OBV in the tens of millions, below zero", 5, 55830000, -1290000, 12, 6, 0},
        {"OBV in the millions", 5, 2410000, 1200000, 6.25f, 6.22f, 0},
        {"OBV in the billions", 5, 2.4e9f, -3.1e8f, 1200, 600, 0},
        {"a small MACD", 0, 0.03f, -0.03f, 6.25f, 6.22f, 0},
        {"a tiny MACD", 0, 0.004f, -0.004f, 10.02f, 10.0f, 0},
        {"a large MACD", 0, 123456, -123456, 3012.5f, 3009, 1},
        {"KDJ", 1, 100, 0, 3300, 2800, 1},
        {"a wide index range", 2, 95, 5, 9800, 1200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SinHqInfo q;
        q.zsflag = c.zs;
        q.dataPre = 2;
        s.chart.currInfo = q;
        s.chart.zbIndex = c.zb;
        s.chart.m_MaxZb = c.maxZb;
        s.chart.m_MinZb = c.minZb;
        s.chart.m_MaxPrice = c.maxPrice;
        s.chart.m_MinPrice = c.minPrice;
        s.chart.drawAxis();
        const auto check = [&](int first, int count, const auto& valueAt, double step) {
            QStringList texts;
            for (int k = first; k < first + count; ++k) {
                const QString& t = s.chart.axisArray.at(k).text;
                texts << t;
                EXPECT_LE(metrics.horizontalAdvance(t), s.chart.axisArray.at(k).frame.width()) << t.toStdString();
                EXPECT_FALSE(t.startsWith(QStringLiteral("-0")) && labelValue(t) == 0) << t.toStdString();
                EXPECT_NEAR(labelValue(t), valueAt(k - first), step / 2 + 1e-9) << t.toStdString();
            }
            EXPECT_EQ(QSet<QString>(texts.cbegin(), texts.cend()).size(), count) << texts.join(' ').toStdString();
        };
        const double priceStep = (double(c.maxPrice) - double(c.minPrice)) / 6;
        check(0, 6, [&](int k) { return double(c.maxPrice) - k * priceStep; }, priceStep);
        if (c.zb == 0)
            check(9, 3, [&](int j) { return double(1 - j) * double(c.maxZb); }, double(c.maxZb));
        else
            check(9, 3, [&](int j) { return double(c.maxZb) - j * 0.5 * (double(c.maxZb) - double(c.minZb)); },
                  0.5 * (double(c.maxZb) - double(c.minZb)));
    }
}

TEST(KLineIndicatorPane, ScalesOfThePane)
{
    Stage s;
    const float u = s.chart.m_fPerUnitHeight;
    s.chart.m_MaxZb = 4;
    s.chart.m_MinZb = -4;
    const struct {
        float value;
        qint32 section;
        float result;
    } cases[] = {{-4, 2, 0}, {4, 2, -2 * u}, {0, 2, -u}, {0, 1, u}, {4, 1, 2 * u}, {-4, 1, 0}, {1, 3, 0}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(s.chart.getZBYPos(c.value, c.section), c.result) << c.value << " " << c.section;
    s.chart.m_MaxZb = s.chart.m_MinZb = 2; // an empty range: the top, or above and below the middle line
    EXPECT_FLOAT_EQ(s.chart.getZBYPos(5, 2), -2 * u);
    EXPECT_FLOAT_EQ(s.chart.getZBYPos(5, 1), 3 * u);
    EXPECT_FLOAT_EQ(s.chart.getZBYPos(-5, 1), -u);
}

TEST(KLineIndicatorPane, EveryIndicatorOfTheFixture)
{
    for (qint32 zb = 0; zb <= 20; ++zb) {
        Stage s;
        s.chart.showAnalyse(mixedBars(120), snapshot(10));
        s.chart.changeZb(zb);
        const QImage image = probe::render(s.chart);
        probe::save(image, QStringLiteral("kline_indicator_%1").arg(zb, 2, 10, QLatin1Char('0')));
        const QRectF values(0, s.chart.zbRect.y() + 1, 649, 2 * s.chart.m_fPerUnitHeight - 2);
        // Every indicator draws something of its own over the dark-red grid.
        EXPECT_TRUE(probe::anyIn(image, values, [](QRgb p) { return qGreen(p) > 100 || qBlue(p) > 100; })) << zb;
        const auto xOf = [&](int i) { return s.chart.m_dWidth * 0.5f + float(i) * s.chart.dPer; };
        const float B = float(s.chart.zbRect.y());
        if (zb == 0) {
            // A MACD bar stands red above the middle line, cyan below it.
            for (int i = 0; i < s.chart.m_DrawNum; ++i) {
                const float v = s.chart.m_ZbData.at(s.chart.m_LeftNum + i).macd_MACD;
                const float top = B + s.chart.getZBYPos(v, 1);
                const float mid = B + s.chart.m_fPerUnitHeight;
                if (std::fabs(top - mid) < 4)
                    continue;
                const QRgb want = v > 0 ? qRgb(255, 0, 0) : qRgb(84, 255, 255);
                EXPECT_TRUE(probe::anyIn(image, QRectF(xOf(i) - 1, (top + mid) / 2, 3, 1),
                                         [want](QRgb p) {
                                             return std::abs(qRed(p) - qRed(want)) < 90 &&
                                                    std::abs(qGreen(p) - qGreen(want)) < 90;
                                         }))
                    << "MACD bar " << i << " value " << v;
            }
        }
        if (zb == 20) {
            // No dot in the first four positions; dots from the fifth on.
            const auto dot = [&](int i) {
                const float y = B - s.chart.getZBYPos(s.chart.m_ZbData.at(s.chart.m_LeftNum + i).zb_1, 2);
                // The whole centre of a dot is coloured; the price bars' one-point lines cover no such block.
                return !probe::anyIn(image, QRectF(xOf(i) - 1, y - 1, 2, 2), [](QRgb p) {
                    return !((qRed(p) > 150 && qGreen(p) < 80) || (qGreen(p) > 150 && qRed(p) < 80 && qBlue(p) < 80));
                });
            };
            for (int i = 0; i < 4; ++i)
                EXPECT_FALSE(dot(i)) << "SAR position " << i;
            int later = 0;
            for (int i = 4; i < s.chart.m_DrawNum; ++i)
                later += dot(i) ? 1 : 0;
            EXPECT_GT(later, 0);
        }
    }
}

} // namespace
