// The averages and the indicator formulas at their edges: lead-ins, short series, flat prices and zero volumes
// (no value rather than a division by zero), and the range of the indicator pane.

#include "ChartFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// What the price averages hold until their window is full, and what MACD's DIF and DEF hold at bar
// 0. It is small but not 0, so it differs from a field that was not written, which reads 0.
const float kPlaceholder = 0.00001f;

// Each bar lies step above the one before it in open, high, low and close, and the volume grows by
// 10. With the default step no close falls or repeats, which the tests below use to know the sign
// of a result or to empty the falling side of a ratio.
QList<Analyse_Unit> risingBars(int count, float start = 10, float step = 0.5f)
{
    QList<Analyse_Unit> bars;
    for (int i = 0; i < count; ++i) {
        const float c = start + step * float(i);
        bars.append(bar(c - 0.2f, c + 0.3f, c - 0.4f, c, 1000 + 10 * i));
    }
    return bars;
}

TEST(ZbPriceAverages, PlaceholdersBeforeAFullWindowThenMeans)
{
    // Four bars are one short of the shortest average, so maFive has no full window anywhere.
    QList<Analyse_Unit> bars = flatBars({1, 2, 3, 4});
    calMA(bars, 4);
    for (const Analyse_Unit& b : bars)
        EXPECT_EQ(b.maFive, kPlaceholder);

    bars.clear();
    for (int i = 1; i <= 20; ++i)
        bars.append(bar(float(i), float(i), float(i), float(i)));
    calMA(bars, 20);
    EXPECT_EQ(bars[3].maFive, kPlaceholder);
    // The first full windows: bars 0 to 4 give (1 + 2 + 3 + 4 + 5) / 5 = 3, bars 0 to 9 give 5.5
    // and bars 0 to 19 give 10.5. The bar before each of them still has the placeholder.
    EXPECT_FLOAT_EQ(bars[4].maFive, 3.0f);
    EXPECT_EQ(bars[8].maTen, kPlaceholder);
    EXPECT_FLOAT_EQ(bars[9].maTen, 5.5f);
    EXPECT_EQ(bars[18].maTwn, kPlaceholder);
    EXPECT_FLOAT_EQ(bars[19].maTwn, 10.5f);

    // Only the bars read are written.
    QList<Analyse_Unit> some = flatBars({1, 2, 3, 4, 5, 6});
    calMA(some, 5);
    EXPECT_FLOAT_EQ(some[4].maFive, 3.0f);
    // The sixth bar is past the count of 5 given to calMA and keeps its initial 0; it does not
    // even get the placeholder.
    EXPECT_EQ(some[5].maFive, 0.0f);
}

TEST(ZbVolumeAverages, FirstBarsTakeTheirOwnVolume)
{
    ChartFields chart;
    for (int i = 0; i < 12; ++i)
        chart.bars.append(bar(1, 1, 1, 1, 100 * (i + 1)));
    ZbChart view = chart.view();
    // The view gives calVol access to the chart's own lists: the records checked below are created
    // through it, one for each bar.
    calVol(view);
    ASSERT_EQ(chart.records.size(), 12);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(chart.records[i].vol_Five, float(100 * (i + 1)));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(chart.records[i].vol_Ten, float(100 * (i + 1)));
    // From the first full window on it is a mean: volumes 100 to 500 give 300, volumes 100 to 1000
    // give 550.
    EXPECT_EQ(chart.records[4].vol_Five, 300.0f);
    EXPECT_EQ(chart.records[9].vol_Ten, 550.0f);
}

TEST(ZbRecordList, RebuiltWhenShortOverwrittenWhenLongEnough)
{
    ChartFields chart;
    chart.bars = risingBars(5);
    // Two records for five bars are too few, so the list is built anew and the 42 put into record
    // 0 disappears.
    chart.records = QList<zb_Unit>(2);
    chart.records[0].zb_6 = 42;
    chart.run(0);
    EXPECT_EQ(chart.records.size(), 5);
    EXPECT_EQ(chart.records[0].zb_6, 0); // fresh records
    // Neither of the two indicators run here writes zb_6, so the mark shows whether the record
    // itself was replaced or kept.
    chart.records[0].zb_6 = 42;
    chart.run(1);
    EXPECT_EQ(chart.records[0].zb_6, 42); // kept and overwritten field by field
    EXPECT_NE(chart.records[0].macd_Short, 0); // the earlier indicator's fields stay
}

TEST(ZbDispatch, IndexOutsideTheTableAndEmptyBarsChangeNothing)
{
    // The valid indexes run from 0 to 20; these are the nearest ones outside on either side.
    for (int index : {-1, 21}) {
        ChartFields chart;
        chart.bars = risingBars(30);
        chart.run(index);
        // The range starts at -99 and 99, a maximum below the minimum. Finding both unchanged
        // means that no value was taken into the range.
        EXPECT_EQ(chart.maxZb, -99) << index;
        EXPECT_EQ(chart.minZb, 99) << index;
        for (const zb_Unit& r : chart.records)
            EXPECT_EQ(r.zb_1, 0) << index;
    }
    for (int index = 0; index < kZbCount; ++index) {
        ChartFields chart;
        chart.run(index);
        EXPECT_TRUE(chart.records.isEmpty()) << index;
        EXPECT_EQ(chart.maxZb, -99) << index;
        EXPECT_EQ(chart.minZb, 99) << index;
    }
}

TEST(ZbMacdRange, RoundedAndSymmetric)
{
    // The limit is the next step above the largest magnitude, so that the curve fits in a pane
    // from -limit to +limit. A magnitude of 0.5 moves on to 1 and 0.25 goes to 0.5, while 0.01
    // keeps 0.01.
    const struct {
        float largest;
        float limit;
    } table[] = {{0.7f, 1}, {3.0f, 4}, {0.3f, 0.5f}, {0.2f, 0.3f},  {0.06f, 0.1f},    {0.03f, 0.05f},
                 {0.01f, 0.01f}, {0.002f, 0.003f}, {0.0005f, 0.001f}, {0.5f, 1}, {0.25f, 0.5f}};
    for (const auto& row : table)
        EXPECT_EQ(macdRangeLimit(row.largest), row.limit) << row.largest;
}

TEST(ZbMacd, ConstantCloseGivesTheSmallestRange)
{
    ChartFields chart;
    // With one price throughout, the short and the long average are equal and DIF is 0 from bar 1
    // on. DEF starts at the placeholder of bar 0 and can only shrink from there.
    chart.bars = flatBars({7, 7, 7, 7, 7, 7, 7, 7});
    chart.run(0);
    EXPECT_EQ(chart.records[0].macd_DIF, kPlaceholder);
    EXPECT_EQ(chart.records[0].macd_DEF, kPlaceholder);
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(chart.records[i].macd_Short, 7.0f);
        EXPECT_EQ(chart.records[i].macd_DIF, 0.0f);
        EXPECT_LT(chart.records[i].macd_DEF, chart.records[i - 1].macd_DEF); // decays towards 0
    }
    // The largest magnitude left is the placeholder 0.00001, which falls to the smallest step of
    // the range, 0.001. The pane keeps a height even for a flat line.
    EXPECT_EQ(chart.maxZb, 0.001f);
    EXPECT_EQ(chart.minZb, -0.001f);
}

TEST(ZbKdj, OwnRangeBeforeNineBarsThenTheWindow)
{
    ChartFields chart;
    // Bar 8 is the first with a full window. It sees a high of 12 and a low of 5, from bars 0 and
    // 2 to 8, and closes at 5: (5 - 5) x 100 / (12 - 5) = 0.
    chart.bars = {bar(10, 12, 8, 11), bar(10, 10, 10, 10)};
    for (int i = 0; i < 7; ++i)
        chart.bars.append(bar(5, 5, 5, 5));
    chart.bars.append(bar(5, 5, 5, 5));
    chart.run(1);
    EXPECT_FLOAT_EQ(chart.records[0].kdj_RSV, 75.0f); // (11 - 8) x 100 / (12 - 8)
    EXPECT_EQ(chart.records[1].kdj_RSV, 0.0f);        // a one-price bar in the lead-in
    EXPECT_FLOAT_EQ(chart.records[8].kdj_RSV, 0.0f);  // close at the 9-bar low
    EXPECT_EQ(chart.records[0].kdj_K, chart.records[0].kdj_RSV);
    EXPECT_EQ(chart.records[0].kdj_J, chart.records[0].kdj_RSV);

    ChartFields flat;
    flat.bars = repeatedBars(10, bar(5, 5, 5, 5));
    flat.run(1);
    // High and low are equal over the whole window, so the quotient would be 0 / 0 and the middle
    // value 50 stands in. In the lead-in above, a bar with one price gives 0 instead.
    EXPECT_EQ(flat.records[8].kdj_RSV, 50.0f); // a flat 9-bar window
    EXPECT_EQ(flat.records[9].kdj_RSV, 50.0f);
}

TEST(ZbKdj, RangeLeavesTheFirstEightBarsOut)
{
    ChartFields chart;
    chart.bars = risingBars(60);
    chart.bars[0] = bar(1, 100, 1, 100); // an extreme J in the lead-in
    chart.run(1);
    // The window's first bar is 8, but the record to the left of it seeds the range, so the
    // expected maximum and minimum are gathered from record 7. Records 0 to 6, which feel the jump
    // of bar 0 most, stay out.
    float high = chart.records[7].kdj_K, low = high;
    for (int i = 7; i <= 56; ++i)
        for (float v : {chart.records[i].kdj_K, chart.records[i].kdj_D, chart.records[i].kdj_J}) {
            high = std::max(high, v);
            low = std::min(low, v);
        }
    EXPECT_EQ(chart.maxZb, high);
    EXPECT_EQ(chart.minZb, low);
}

TEST(ZbRsi, FirstBarsAndAPriceThatNeverMoved)
{
    // A single rise leaves no losses and gives 100, a single fall gives 0, and no move at all
    // would be 0 / 0, for which the missing mark is stored.
    const struct {
        std::initializer_list<float> closes;
        float atBar1;
    } table[] = {{{10, 11}, 100}, {{10, 9}, 0}, {{10, 10}, kZbMissing}};
    for (const auto& row : table) {
        ChartFields chart;
        chart.bars = flatBars(row.closes);
        chart.run(2);
        // Bar 0 has no earlier close to compare with and holds 0, not the missing mark.
        EXPECT_EQ(chart.records[0].rsi_RSI1, 0);
        for (float v : {chart.records[1].rsi_RSI1, chart.records[1].rsi_RSI2, chart.records[1].rsi_RSI3})
            EXPECT_EQ(v, row.atBar1);
    }
    // Flat from the start, then moves: no value until the first move, and the flat stretch stays out of the range.
    ChartFields chart;
    // Bars 1 and 2 repeat the close of bar 0 and get the missing mark; bar 3 brings the first
    // move.
    chart.bars = flatBars({10, 10, 10, 11, 10.5f});
    chart.run(2);
    EXPECT_EQ(chart.records[1].rsi_RSI1, kZbMissing);
    EXPECT_EQ(chart.records[2].rsi_RSI3, kZbMissing);
    EXPECT_NE(chart.records[4].rsi_RSI1, kZbMissing);
    // RSI lies between 0 and 100, so a missing mark of 7654321 taken into the range would break
    // this limit at once.
    EXPECT_LE(chart.maxZb, 100);
    EXPECT_GE(chart.minZb, 0);
}

TEST(ZbBias, LeadInsAreZeroAndAZeroAverageHasNoValue)
{
    ChartFields chart;
    // In a steadily rising series the close lies above its own average, so a 0 can only come from
    // the lead-in. The first values appear at bars 5, 11 and 23, when 6, 12 and 24 closes are
    // there.
    chart.bars = risingBars(30);
    chart.run(3);
    for (int i = 0; i < 30; ++i) {
        const zb_Unit& r = chart.records[i];
        EXPECT_EQ(r.bias_BIAS1 == 0, i <= 4) << i;
        EXPECT_EQ(r.bias_BIAS2 == 0, i <= 10) << i;
        EXPECT_EQ(r.bias_BIAS3 == 0, i <= 22) << i;
    }
    ChartFields zero;
    // The difference from the average is divided by the average, which is 0 here. Seven bars are
    // enough to fill the shortest window, so bar 5 is past the lead-in.
    zero.bars = flatBars({0, 0, 0, 0, 0, 0, 0});
    zero.run(3);
    EXPECT_EQ(zero.records[5].bias_BIAS1, kZbMissing);
}

TEST(ZbDma, ShortSeries)
{
    ChartFields few;
    // Nine bars are one short of the 10-bar average.
    few.bars = risingBars(9);
    few.run(4);
    for (const zb_Unit& r : few.records)
        EXPECT_EQ(r.zb_1, 0); // neither average runs

    ChartFields some;
    // Twelve bars fill the 10-bar average but not the longer one, whose series still holds the
    // closes. At bar 3 the mean of 1 to 4 is 2.5, at bar 11 the mean of 3 to 12 is 7.5.
    some.bars = flatBars({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    some.run(4);
    // The 10-bar average (expanding at first) minus the close.
    EXPECT_FLOAT_EQ(some.records[0].zb_1, 0.0f);
    EXPECT_FLOAT_EQ(some.records[3].zb_1, 2.5f - 4);
    EXPECT_FLOAT_EQ(some.records[11].zb_1, 7.5f - 12);
}

TEST(ZbObv, ThresholdAndWholeNumbers)
{
    ChartFields chart;
    // The change of 0.005 to bar 1 is too small, so its 700 is left out. Bar 2 rises and adds
    // 12345, bar 3 falls and takes off 2000, bar 4 repeats the close and its 9 does not count.
    chart.bars = {bar(10, 10, 10, 10.00f, 500), bar(10, 10, 10, 10.005f, 700), bar(10, 10, 10, 10.50f, 12345),
                  bar(10, 10, 10, 10.00f, 2000), bar(10, 10, 10, 10.00f, 9)};
    chart.run(5);
    // 0 for bar 0 and for a change of no more than 0.01; then +12345, -2000, 0.
    const float expected[] = {0, 0, 12345, 10345, 10345};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(chart.records[i].zb_1, expected[i]) << i;
        EXPECT_EQ(chart.records[i].zb_2, expected[i]) << i; // fewer bars than the 30-bar average
    }
    // Averages are cut towards zero: -37037 / 2 = -18518.5 and 29 x -37037 / 30 = -35802.43.
    ChartFields falling;
    // Only bar 1 changes the price, so the running total stays at -37037 from there on and the
    // volumes of 5 are ignored. A total rounded down instead of cut would average to -18519 at bar
    // 1.
    falling.bars = {bar(10, 10, 10, 10, 0)};
    for (int i = 1; i < 30; ++i)
        falling.bars.append(bar(9, 9, 9, 9, i == 1 ? 37037 : 5));
    falling.run(5);
    EXPECT_EQ(falling.records[1].zb_1, -37037);
    EXPECT_EQ(falling.records[1].zb_2, -18518);
    EXPECT_EQ(falling.records[29].zb_2, -35802);
}

TEST(ZbRocAndMtm, ZeroBeforeTwelveBarsAndRocWithoutABase)
{
    // ROC and MTM both compare a close with the one 12 bars earlier, so one loop checks the
    // lead-in of both. Bar 12 is the first with a base: 16 against 10.
    for (int index : {6, 7}) {
        ChartFields chart;
        chart.bars = risingBars(20);
        chart.run(index);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(chart.records[i].zb_1, 0) << index << "/" << i;
        EXPECT_NE(chart.records[12].zb_1, 0);
    }
    ChartFields chart;
    // Bar 13 is measured against bar 1, whose close is 0. ROC divides by that close and stores the
    // missing mark.
    chart.bars = flatBars({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    chart.run(6);
    EXPECT_EQ(chart.records[13].zb_1, kZbMissing);
}

TEST(ZbCr, AveragesOnlyAfterTheirShift)
{
    ChartFields chart;
    // The averages are moved forward in time, so their first 5 and 9 records have nothing to show
    // and hold the missing mark, not 0. A 0 would be drawn as a value and would pull the range.
    chart.bars = risingBars(40);
    chart.run(8);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(chart.records[i].zb_2 == kZbMissing, i < 5) << i;
        EXPECT_EQ(chart.records[i].zb_3 == kZbMissing, i < 9) << i;
    }
    EXPECT_LT(chart.maxZb, kZbMissing); // the marks stay out of the range
    // Lows that never fall below the previous middle price: no value.
    ChartFields up;
    // The low of 20 is above the previous middle price of 10, and 30 above 20. The sum that CR
    // divides by is therefore 0.
    up.bars = {bar(10, 10, 10, 10), bar(20, 20, 20, 20), bar(30, 30, 30, 30)};
    up.run(8);
    EXPECT_EQ(up.records[1].zb_1, kZbMissing);
}

TEST(ZbBrar, FirstBarAgainstItselfAndFlatBars)
{
    ChartFields chart;
    // BR needs the previous close. The first bar has none and uses its own close of 11, while AR
    // uses its open of 10.
    chart.bars = {bar(10, 12, 9, 11)};
    chart.run(10);
    // BR: (12 - 11) / (11 - 9) x 100; AR: (12 - 10) / (10 - 9) x 100.
    EXPECT_FLOAT_EQ(chart.records[0].zb_1, 50.0f);
    EXPECT_FLOAT_EQ(chart.records[0].zb_2, 200.0f);
    ChartFields flat;
    flat.bars = repeatedBars(3, bar(5, 5, 5, 5));
    flat.run(10);
    EXPECT_EQ(flat.records[2].zb_1, kZbMissing);
    EXPECT_EQ(flat.records[2].zb_2, kZbMissing);
    EXPECT_EQ(flat.maxZb, -99); // nothing with a value: the range stays
}

TEST(ZbVr, FirstBarIsAHundredAndARisingRunHasNoValue)
{
    ChartFields chart;
    // VR divides by the volume of falling and level bars. Bar 0 has no earlier close and keeps
    // that divisor above 0 as long as it is in the 26-bar window, so bar 25 still has a value and
    // bar 26 is the first without one.
    chart.bars = risingBars(30);
    chart.run(11);
    EXPECT_EQ(chart.records[0].zb_1, 100);
    EXPECT_EQ(chart.records[26].zb_1, kZbMissing); // bars 1 to 26 all rose: no volume below or level
    EXPECT_NE(chart.records[25].zb_1, kZbMissing);
    EXPECT_LT(chart.maxZb, kZbMissing);
}

TEST(ZbTrix, FirstBarZero)
{
    ChartFields chart;
    // TRIX is the change of a smoothed line from one bar to the next, so bar 0 has none, and
    // rising closes make it positive.
    chart.bars = risingBars(15);
    chart.run(12);
    EXPECT_EQ(chart.records[0].zb_1, 0);
    EXPECT_GT(chart.records[5].zb_1, 0);
}

TEST(ZbEmv, ZeroVolumeAndFlatRangeGiveNoValueInTheLine)
{
    ChartFields chart;
    // Both the volume and the high-low range are 0, so a formula without a guard would divide by
    // zero and leave infinity or not-a-number in the record; isfinite rejects both.
    chart.bars = repeatedBars(20, bar(5, 5, 5, 5, 0));
    chart.run(13);
    for (const zb_Unit& r : chart.records) {
        EXPECT_TRUE(std::isfinite(r.zb_1));
        EXPECT_TRUE(std::isfinite(r.zb_2));
    }
}

TEST(ZbPsy, RisingBarsOutOfTwelve)
{
    ChartFields chart;
    // The divisor is 12 even when fewer bars exist. Bars 1 and 2 rose, so bar 3 has 2 / 12; bar 4
    // is the third rise.
    chart.bars = flatBars({10, 11, 12, 11.5f, 12.5f});
    chart.run(16);
    EXPECT_EQ(chart.records[0].zb_1, 0);
    EXPECT_FLOAT_EQ(chart.records[3].zb_1, 2.0f / 12 * 100);
    EXPECT_FLOAT_EQ(chart.records[4].zb_1, 25.0f); // 3 / 12 x 100
}

TEST(ZbDpo, LeadInAgainstTheExpandingAverage)
{
    ChartFields chart;
    // The closes are 2, 4, 6 and so on, so the mean of the first k closes is k + 1, which makes
    // the expected averages easy to check: 5 at bar 3 and 12 at bar 10.
    for (int i = 0; i < 25; ++i)
        chart.bars.append(bar(1, 1, 1, float(2 * i + 2)));
    chart.run(17);
    EXPECT_FLOAT_EQ(chart.records[0].zb_1, 0.0f);
    EXPECT_FLOAT_EQ(chart.records[3].zb_1, 8 - 5.0f);    // mean of 2..8
    EXPECT_FLOAT_EQ(chart.records[10].zb_1, 22 - 12.0f); // mean of 2..22
    // From bar 11 on the average is taken from 11 bars back. Bar 0 averages only itself, so the
    // result jumps from 10 at bar 10 to 22.
    EXPECT_FLOAT_EQ(chart.records[11].zb_1, 24 - 2.0f);  // the average of bar 0, 11 bars back

    ChartFields few; // fewer bars than the 20-bar average: the close against itself
    few.bars = flatBars({2, 4, 6});
    few.run(17);
    EXPECT_EQ(few.records[2].zb_1, 0);
}

TEST(ZbDmi, ShortSeriesAndFlatBars)
{
    ChartFields chart;
    // Bar 0 has no predecessor and is measured against its own close. The upward move of 1 is
    // smaller than the downward move of 2, so it is dropped and the rising side is 0.
    chart.bars = {bar(10, 12, 9, 11), bar(11, 13, 10, 12)};
    chart.run(9);
    // Bar 0: TR = 12 - 9; HD = 12 - 11 and LD = 11 - 9, so only the fall counts.
    EXPECT_EQ(chart.records[0].zb_1, 0);
    EXPECT_FLOAT_EQ(chart.records[0].zb_2, 2 * 100 / 3.0f);
    // With fewer than 6 bars ADX and ADXR are DX itself: |MDI - PDI| / (MDI + PDI) x 100 = 100.
    EXPECT_FLOAT_EQ(chart.records[0].zb_3, 100.0f);
    EXPECT_FLOAT_EQ(chart.records[0].zb_4, 100.0f);

    ChartFields flat;
    // The true range adds up to 0, so the directional lines have no value. ADX averages over
    // several bars, and a missing mark of 7654321 in that sum would spoil the bars after it; 0
    // goes in instead.
    flat.bars = repeatedBars(10, bar(5, 5, 5, 5));
    flat.run(9);
    for (const zb_Unit& r : flat.records) {
        EXPECT_EQ(r.zb_1, kZbMissing);
        EXPECT_EQ(r.zb_3, 0); // no directional movement adds 0 to ADX
    }
}

TEST(ZbWr, OwnRangeInTheLeadInAndFlatWindows)
{
    ChartFields chart;
    // In the lead-in each bar uses its own high and low only. For bar 1 that gives 400 / 5 = 80; a
    // window over both bars would have the low 8 and give 400 / 6 = 66.7.
    chart.bars = {bar(10, 12, 8, 11), bar(10, 14, 9, 10)};
    chart.run(14);
    EXPECT_FLOAT_EQ(chart.records[0].zb_1, 25.0f); // (12 - 11) x 100 / (12 - 8)
    EXPECT_FLOAT_EQ(chart.records[1].zb_2, 80.0f); // (14 - 10) x 100 / (14 - 9)
    ChartFields flat;
    flat.bars = repeatedBars(12, bar(5, 5, 5, 5));
    flat.run(14);
    EXPECT_EQ(flat.records[11].zb_1, kZbMissing);
    // Every record in the window is without a value, so there is nothing to widen the range with.
    EXPECT_EQ(flat.maxZb, -99);
}

TEST(ZbCci, LeadInAndEqualTypicalPrices)
{
    ChartFields chart;
    chart.bars = risingBars(20);
    chart.run(15);
    // Bar 1: the 14-bar average is still expanding and the deviation holds the typical price itself.
    const auto typical = [&](int i) {
        const Analyse_Unit& b = chart.bars[i];
        return zbValue(zbText(((b.closep + b.lowp) + b.highp) / 3));
    };
    const float mean = (typical(0) + typical(1)) / 2;
    // The lead-in has no mean deviation yet. The typical price stands in its place as the divisor,
    // which keeps the numbers small.
    EXPECT_NEAR(chart.records[1].zb_1, (typical(1) - mean) / (typical(1) * 0.015), 1e-3);
    EXPECT_NE(chart.records[19].zb_1, kZbMissing);
    ChartFields flat;
    flat.bars = repeatedBars(20, bar(5, 5, 5, 5));
    flat.run(15);
    // With a full window of equal prices the mean deviation is 0 and the missing mark is stored.
    // In the lead-in the divisor is 5 x 0.015 and the difference 0, so the result is 0, and these
    // zeros alone make up the range.
    EXPECT_EQ(flat.records[19].zb_1, kZbMissing);
    EXPECT_EQ(flat.records[5].zb_1, 0); // the lead-in divides by the typical price itself
    EXPECT_EQ(flat.maxZb, 0);
    EXPECT_EQ(flat.minZb, 0);
}

TEST(ZbBoll, LeadInBandsAndRange)
{
    ChartFields chart;
    chart.bars = risingBars(30);
    // The visible window is bars 10 to 29. Record 12 is thus a visible lead-in bar and record 5
    // one to its left, and the two get their bands by different rules.
    chart.leftNum = 10;
    chart.drawNum = 20;
    chart.maxPrice = 100;
    chart.minPrice = 1;
    chart.run(18);
    EXPECT_EQ(chart.records[12].zb_2, chart.bars[12].highp); // visible lead-in: the bar's own range
    EXPECT_EQ(chart.records[12].zb_3, chart.bars[12].lowp);
    const float middle = chart.records[5].zb_1; // not visible: M + 2 x close
    EXPECT_FLOAT_EQ(chart.records[5].zb_2, middle + 2 * chart.bars[5].closep);
    EXPECT_EQ(chart.maxZb, 100); // bands inside the price range
    EXPECT_EQ(chart.minZb, 1);
    // The closes rise to 24.5, so with the highest price lowered to 11 the bands reach beyond the
    // price range and the maximum has to follow them.
    chart.maxPrice = 11;
    chart.run(18);
    EXPECT_GT(chart.maxZb, 11);
}

TEST(ZbAsi, OneBarAndUnchangedPrices)
{
    ChartFields one;
    one.bars = {bar(10, 11, 9, 10)};
    one.run(19);
    EXPECT_EQ(one.records[0].zb_1, 0);
    EXPECT_EQ(one.records[0].zb_2, 0);
    ChartFields flat;
    // Bar 1 falls from 11 to 5 and puts a value other than 0 into the running sum. Bar 2 repeats
    // bar 1 exactly and adds nothing, so the sum stays as it was.
    flat.bars = {bar(10, 12, 9, 11), bar(5, 5, 5, 5), bar(5, 5, 5, 5)};
    flat.run(19);
    EXPECT_NE(flat.records[1].zb_1, 0);
    EXPECT_EQ(flat.records[2].zb_1, flat.records[1].zb_1); // AA = BB = CC = DD = 0: SI = 0
}

TEST(ZbSar, FewBarsAndTheStartOfTheStops)
{
    ChartFields three;
    three.bars = risingBars(3);
    // A leftover from an earlier run. It has to be cleared even when there are too few bars to
    // calculate, or the old directions would stay beside the new bars.
    three.positions = {QStringLiteral("stale")};
    three.run(20);
    EXPECT_TRUE(three.positions.isEmpty());
    EXPECT_EQ(three.maxZb, -99);

    ChartFields four;
    // Four bars only fill the starting stretch: all the records get the high of bar 3, the
    // directions are "0", and the range is the price range of 1 to 50.
    four.bars = risingBars(4);
    four.maxPrice = 50;
    four.minPrice = 1;
    four.run(20);
    EXPECT_EQ(four.positions, QStringList(4, QStringLiteral("0")));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(four.records[i].zb_1, four.bars[3].highp);
    EXPECT_EQ(four.maxZb, 50);
    EXPECT_EQ(four.minZb, 1);

    // Bar 4 starts from the lowest low of bars 0 to 3 and new highs raise the factor by 0.02 up to 0.2.
    ChartFields run;
    run.bars = risingBars(30);
    run.run(20);
    // The lows rise, so bar 0 has the lowest of the first four.
    float stop = run.bars[0].lowp;
    float ep = run.bars[0].highp;
    float af = 0.02f;
    for (int i = 4; i < 30; ++i) {
        ep = run.bars[i].highp;
        // Each bar makes a new high, so the factor is raised before the stop is moved: 0.04 at bar
        // 4, 0.06 at bar 5, and 0.2 from about bar 12. The sum is done in double and then
        // narrowed, since adding in float could end on a neighbouring value.
        af = float(std::min(double(af) + 0.02, 0.2));
        // The earlier stop passes through its six-decimal text before it is used. The new stop may
        // not lie above the lows of this bar and the one before it.
        stop = std::min(std::stof(zbText(stop).toStdString()) + af * (ep - std::stof(zbText(stop).toStdString())),
                        std::min(run.bars[i].lowp, run.bars[i - 1].lowp));
        EXPECT_FLOAT_EQ(run.records[i].zb_1, stop) << i;
        EXPECT_EQ(run.positions[i], QStringLiteral("0"));
    }
    EXPECT_EQ(af, 0.2f);
}

TEST(ZbSar, TurnsWhenThePriceCrossesTheStop)
{
    ChartFields chart;
    chart.bars = risingBars(8);
    chart.bars.append(bar(5, 5.2f, 4, 4.1f)); // a fall through the stop
    chart.bars.append(bar(4, 4.1f, 3.5f, 3.6f));
    chart.run(20);
    // "0" stands beside the bars of the rise and "1" beside those after the fall. The low of 4 at
    // bar 8 is far below the stop, and bar 9 goes on falling, so the direction holds.
    EXPECT_EQ(chart.positions.mid(7), (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("1")}));
    // The turn puts the stop at the highest high of the two bars.
    EXPECT_EQ(chart.records[8].zb_1, std::max(chart.bars[8].highp, chart.bars[7].highp));
}

TEST(ZbPaneRange, KeepsItsValuesWhenTheRecordsEndBeforeTheWindow)
{
    ChartFields chart;
    chart.bars = risingBars(20);
    // The window begins at bar 25 but there are 20 records, so neither the window nor the record
    // left of it exists.
    chart.leftNum = 25;
    chart.run(2);
    EXPECT_EQ(chart.maxZb, -99);
    EXPECT_EQ(chart.minZb, 99);
    // The record left of the window seeds the range.
    ChartFields seeded;
    seeded.bars = risingBars(20);
    // The window is bars 10 to 14, and with the seeding record 9 the expected range covers 9 to
    // 14.
    seeded.leftNum = 10;
    seeded.drawNum = 5;
    seeded.run(6);
    float high = seeded.records[9].zb_1, low = high;
    for (int i = 9; i < 15; ++i)
        for (float v : {seeded.records[i].zb_1, seeded.records[i].zb_2}) {
            high = std::max(high, v);
            low = std::min(low, v);
        }
    EXPECT_EQ(seeded.maxZb, high);
    EXPECT_EQ(seeded.minZb, low);
}

} // namespace

namespace {

// Bars as a damaged reply could bring them: not-a-number and infinite prices, negative and extreme volumes.
TEST(ZbDispatch, DamagedBarsNeverWidenTheRangeWithoutBound)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QList<Analyse_Unit> bars = risingBars(40);
    bars[3] = bar(nan, nan, nan, nan, -5);
    // An infinite high with a low of minus infinity makes differences infinite and quotients of
    // them not-a-number. The volume is the largest qint32, so adding to it in 32 bits would
    // overflow.
    bars[7] = bar(1, inf, -inf, 2, std::numeric_limits<qint32>::max());
    // Each price fits in a float, but high minus low is 6e38 and does not. The volume is the
    // smallest qint32, whose negative has no 32-bit value.
    bars[11] = bar(3e38f, 3e38f, -3e38f, 3e38f, std::numeric_limits<qint32>::min());
    bars[20] = bar(0, 0, 0, 0, 0);
    for (int index = 0; index < kZbCount; ++index) {
        ChartFields chart;
        chart.bars = bars;
        chart.leftNum = 0;
        chart.drawNum = 40;
        chart.maxPrice = 30;
        chart.minPrice = 1;
        chart.run(index);
        EXPECT_EQ(chart.records.size(), 40) << index;
        // Comparisons with not-a-number are false, so one such value that seeded the range would
        // stay there; the missing mark would stretch the pane to millions.
        EXPECT_FALSE(std::isnan(chart.maxZb)) << index;
        EXPECT_FALSE(std::isnan(chart.minZb)) << index;
        EXPECT_NE(chart.maxZb, kZbMissing) << index;
        ZbChart view = chart.view();
        calVol(view);
    }
    // The result is not compared: the damaged prices only have to pass through the averages to the
    // end.
    calMA(bars, 40);
}

} // namespace
