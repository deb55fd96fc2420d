// The K-line chart's model: the load, the window and its slots, the price and volume scales, merging older bars,
// the indicator switch and the highest and lowest price labels.

#include "KLineFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(KLineLoad, NewChartDefaults)
{
    const DataFxtComponent chart;
    EXPECT_EQ(chart.periodIndex, 4);
    EXPECT_EQ(chart.zbIndex, 0);
    EXPECT_EQ(chart.drawIndex, 2);
    EXPECT_EQ(chart.m_PerReadNum, 280);
    EXPECT_EQ(chart.m_ReadNum, 0);
    EXPECT_FALSE(chart.dataFlag);
    EXPECT_EQ(chart.fVolUnit, 0);
    EXPECT_EQ(chart.drawNumArray, (QStringList{"5", "15", "50", "60"}));
    EXPECT_EQ(chart.periodArray.at(4), QStringLiteral("日线"));
    EXPECT_EQ(chart.zbArray.size(), 21);
    EXPECT_EQ(chart.zbArray.at(17), QStringLiteral("DPO(区间震荡线)"));
}

TEST(KLineLoad, ThirtyBarsAreAllShown)
{
    RecordingChart chart;
    chart.crossOn = true;
    chart.showAnalyse(dayBars(30), snapshot(10, 5000, 70));
    EXPECT_TRUE(chart.dataFlag);
    EXPECT_EQ(chart.m_ReadNum, 30);
    EXPECT_EQ(chart.m_DrawNum, 30);
    EXPECT_EQ(chart.m_LeftNum, 0);
    EXPECT_EQ(chart.cursor, 29);
    EXPECT_FLOAT_EQ(chart.dPer, 600.0f / 30);
    EXPECT_EQ(chart.titleText, QStringLiteral("浦发银行(日线)"));
    EXPECT_EQ(chart.oriAmount, 5000);
    EXPECT_EQ(chart.oriVol, 70);
    EXPECT_EQ(chart.detailPeriod, 4);
    EXPECT_FALSE(chart.crossOn);
    EXPECT_EQ(chart.redraws, 1);
    EXPECT_FLOAT_EQ(chart.m_AnalyseData[29].maFive, (10.25f + 10.26f + 10.27f + 10.28f + 10.29f) / 5);
}

TEST(KLineLoad, TitlesByPeriod)
{
    const char* titles[] = {"股(5分钟)", "股(15分钟)", "股(30分钟)", "股(60分钟)", "股(日线)", "股(周线)", "股(月线)"};
    SinHqInfo q = snapshot(10);
    q.gpname = QStringLiteral("股");
    for (int period = 0; period < 7; ++period) {
        RecordingChart chart;
        chart.periodIndex = period;
        chart.showAnalyse(dayBars(3), q);
        EXPECT_EQ(chart.titleText, QString::fromUtf8(titles[period]));
    }
    RecordingChart other;
    other.periodIndex = 7;
    other.titleText = QStringLiteral("kept");
    other.showAnalyse(dayBars(3), q);
    EXPECT_EQ(other.titleText, QStringLiteral("kept"));
}

TEST(KLineLoad, WhileBarsAreHeldTheGivenOnesAreIgnored)
{
    RecordingChart chart;
    chart.showAnalyse(dayBars(20), snapshot(10));
    chart.isAllData = true;
    chart.showAnalyse(dayBars(5, 99), snapshot(11));
    EXPECT_EQ(chart.m_AnalyseData.size(), 20);
    EXPECT_EQ(chart.m_ReadNum, 20);
    EXPECT_FALSE(chart.isAllData);
    EXPECT_EQ(chart.currInfo->nowP, 11);
}

TEST(KLineWindow, SlotSizes)
{
    const struct {
        float drawWidth;
        int bars;
        float dPer, body, gap;
    } table[] = {
        {600, 8, 60 > 54 ? 54 : 60, 29.7f, 54 * 0.45f}, // 600 / 10 = 60: capped
        {400, 8, 40, 40 * 0.55f, 40 * 0.45f},             // few bars: a tenth of the width each
        {300, 3, 30, 30 * 0.55f, 30 * 0.45f},
        {1000, 3, 54, 29.7f, 54 * 0.45f},
        {75, 50, 1.5f, 0.5f, 1},                          // 1.5 x 0.55 < 1
        {600, 50, 12, 12 * 0.55f, 12 * 0.45f},
    };
    for (const auto& row : table) {
        RecordingChart chart;
        chart.drawWidth = row.drawWidth;
        chart.showAnalyse(dayBars(row.bars), snapshot(10));
        EXPECT_FLOAT_EQ(chart.dPer, row.dPer) << row.drawWidth << "/" << row.bars;
        EXPECT_FLOAT_EQ(chart.m_dWidth, row.body) << row.drawWidth << "/" << row.bars;
        EXPECT_FLOAT_EQ(chart.m_dDistance, row.gap) << row.drawWidth << "/" << row.bars;
    }
}

TEST(KLineWindow, NewestBarsAndRefits)
{
    RecordingChart chart;
    chart.showAnalyse(dayBars(120), snapshot(10));
    EXPECT_EQ(chart.m_DrawNum, 50);
    EXPECT_EQ(chart.m_LeftNum, 70);
    EXPECT_EQ(chart.cursor, 119);
    // A window that runs past the end is shortened; its start stays.
    chart.m_LeftNum = 100;
    chart.calDataEx();
    EXPECT_EQ(chart.m_DrawNum, 20);
    EXPECT_EQ(chart.m_LeftNum, 100);
    // The zoom variant clamps only the count and uses a twentieth of the width below 20 bars.
    chart.m_DrawNum = 15;
    chart.calDataZoom();
    EXPECT_EQ(chart.cursor, 114);
    EXPECT_FLOAT_EQ(chart.dPer, 30);
    // An index outside the table changes nothing.
    chart.drawIndex = 4;
    chart.prepareData();
    EXPECT_EQ(chart.m_DrawNum, 15);
}

TEST(KLineScales, PricesAveragesAndExtremes)
{
    RecordingChart chart;
    QList<Analyse_Unit> bars = dayBars(30);
    bars[12].highp = 11;
    bars[14].highp = 11; // the first of equal extremes stays
    bars[20].lowp = 9;
    chart.showAnalyse(bars, snapshot(10));
    EXPECT_EQ(chart.m_MaxIndex, 12);
    EXPECT_EQ(chart.m_MinIndex, 20);
    EXPECT_FLOAT_EQ(chart.m_MaxPrice, 11 * 1.02f);
    EXPECT_FLOAT_EQ(chart.m_MinPrice, 9 * 0.98f);
    EXPECT_FLOAT_EQ(chart.m_PricePerUnit, 40 * 6 / (11 * 1.02f - 9 * 0.98f));

    // A 20-bar average above every high tops the scale; the placeholders of the first bars never count.
    chart.m_AnalyseData[25].maTwn = 12;
    chart.m_AnalyseData[3].maTwn = 50;
    chart.calIt();
    EXPECT_FLOAT_EQ(chart.m_MaxPrice, 12 * 1.02f);
}

TEST(KLineScales, VolumeUnits)
{
    const struct {
        qint32 volume;
        qint32 maxVol;
        float unit;
    } table[] = {{990098, 999999, 1000}, {990099, 1000000, 10000}, {9900, 9999, 10}, {500, 505, 10}};
    RecordingChart chart;
    // A maximum below 1000 keeps the unit the row before left.
    for (const auto& row : table) {
        chart.m_ReadNum = 0;
        chart.showAnalyse(dayBars(10, 10, row.volume), snapshot(10));
        EXPECT_EQ(chart.m_MaxVol, row.maxVol) << row.volume;
        EXPECT_EQ(chart.fVolUnit, row.unit) << row.volume;
    }
    chart.m_ReadNum = 0;
    chart.showAnalyse(dayBars(3, 10, 2140000000), snapshot(10)); // 1.01 x beyond 32 bits
    EXPECT_EQ(chart.m_MaxVol, 2147483647);
}

TEST(KLineScales, FlatZeroPricesAndNoBars)
{
    RecordingChart chart;
    QList<Analyse_Unit> bars(5);
    chart.showAnalyse(bars, snapshot(0));
    EXPECT_FLOAT_EQ(chart.m_MaxPrice, 0.02f);
    EXPECT_FLOAT_EQ(chart.m_MinPrice, -0.02f);
    EXPECT_TRUE(std::isfinite(chart.m_PricePerUnit));

    RecordingChart empty;
    empty.showAnalyse({}, snapshot(10));
    EXPECT_EQ(empty.m_MaxPrice, 0);
    EXPECT_EQ(empty.m_MinPrice, 0);
    EXPECT_EQ(empty.m_MaxVol, 0);
    EXPECT_EQ(empty.m_PricePerUnit, 0);
    EXPECT_TRUE(empty.m_maxpriceLabel.text.isEmpty());
}

TEST(KLineMerge, OlderBarsJoinInFrontAndTheCrosshairKeepsItsBar)
{
    RecordingChart chart;
    chart.showAnalyse(dayBars(300, 10), snapshot(10));
    chart.crossOn = true;
    chart.cursor = 10;
    chart.moreFxtFlag = true;
    chart.updateKLine(dayBars(280, 20));
    EXPECT_EQ(chart.m_ReadNum, 580);
    EXPECT_EQ(chart.m_AnalyseData.size(), 580);
    EXPECT_EQ(chart.m_AnalyseData[0].closep, 20);     // the older bars first
    EXPECT_EQ(chart.m_AnalyseData[280].closep, 10);
    EXPECT_EQ(chart.m_LeftNum, 530);
    EXPECT_EQ(chart.m_DrawNum, 50);
    EXPECT_EQ(chart.cursor, 290);
    EXPECT_FALSE(chart.moreFxtFlag);
    EXPECT_EQ(chart.m_ZbData.size(), 580); // the indicator is computed again
    ASSERT_EQ(chart.moves.size(), 1);
    EXPECT_FLOAT_EQ(chart.moves[0].x(), (290 - 530) * chart.dPer + chart.m_dWidth * 0.5f);
    EXPECT_FLOAT_EQ(chart.moves[0].y(), chart.priceY(chart.m_AnalyseData[290].closep));
}

TEST(KLineMerge, AfterAZoomOutTheWindowCoversEveryBar)
{
    RecordingChart chart;
    chart.showAnalyse(dayBars(20), snapshot(10));
    chart.m_DrawNum = 60;
    chart.updateKLine(dayBars(5));
    EXPECT_EQ(chart.m_LeftNum, 0);
    EXPECT_EQ(chart.m_DrawNum, 25);
    EXPECT_TRUE(chart.moves.isEmpty()); // no crosshair shown
    // Nothing older: the window and the bars stay.
    chart.updateKLine({});
    EXPECT_EQ(chart.m_ReadNum, 25);
}

TEST(KLineIndicator, SwitchOnlyToAnotherValidIndex)
{
    RecordingChart chart;
    chart.showAnalyse(dayBars(30), snapshot(10));
    const int before = chart.redraws;
    for (int index : {21, -1, 0})
        chart.changeZb(index);
    EXPECT_EQ(chart.zbIndex, 0);
    EXPECT_EQ(chart.redraws, before);
    chart.changeZb(20);
    EXPECT_EQ(chart.zbIndex, 20);
    EXPECT_EQ(chart.redraws, before + 1);
    chart.calZB();
    EXPECT_EQ(chart.positionArray.size(), 30);
    chart.calVol();
    EXPECT_EQ(chart.m_ZbData[0].vol_Five, 1000);
}

TEST(KLineLabels, HighestAndLowestPrices)
{
    RecordingChart chart;
    QList<Analyse_Unit> bars = dayBars(60);
    bars[5].highp = 11.5f; // left of the window: not the window's highest
    bars[59].highp = 11.256f;
    bars[12].lowp = 8.1f;
    SinHqInfo q = snapshot(10);
    q.dataPre = 3;
    chart.showAnalyse(bars, q);
    EXPECT_EQ(chart.m_MaxIndex, 59);
    EXPECT_EQ(chart.m_maxpriceLabel.text, QStringLiteral("11.256"));
    // At the right edge the label is held inside the pane.
    EXPECT_FLOAT_EQ(chart.m_maxpriceLabel.frame.x(), 600 - 80 - 1);
    EXPECT_FLOAT_EQ(chart.m_maxpriceLabel.frame.width(), 80);
    EXPECT_FLOAT_EQ(chart.m_maxpriceLabel.frame.height(), 17);
    // The highest price sits at the top of the scale's 2 % margin: below the pane's top edge less the date row.
    EXPECT_FLOAT_EQ(chart.m_maxpriceLabel.frame.y(),
                    std::min(chart.priceY(11.256f) + 6, 200.0f + 240 - 17 - 2));
    // The lowest price of the window near its left edge: held one point inside.
    chart.m_AnalyseData[10].lowp = 8.0f;
    chart.m_LeftNum = 10;
    chart.calIt();
    chart.DisplayIt();
    EXPECT_EQ(chart.m_MinIndex, 10);
    EXPECT_EQ(chart.m_minpriceLabel.text, QStringLiteral("8.000"));
    EXPECT_FLOAT_EQ(chart.m_minpriceLabel.frame.x(), 1);
    EXPECT_FLOAT_EQ(chart.m_minpriceLabel.frame.y(), std::max(chart.priceY(8.0f) - 6 - 17, 202.0f));
    chart.clearMaxMinPrice();
    EXPECT_TRUE(chart.m_maxpriceLabel.text.isEmpty());
    EXPECT_TRUE(chart.m_minpriceLabel.text.isEmpty());
}

} // namespace
