// DMA, OBV, ROC, MTM, CR, BRAR, VR, TRIX, EMV, PSY and DPO: built from text series and the series primitives.

#include "ui/charts/indicators/IndicatorSupport.h"

#include <cmath>

namespace zbi {

namespace {

// A line computed in floats (stored as computed) with its k-bar average of the texts.
template <typename F>
void lineWithAverage(ZbChart& chart, int count, F value, qint16 k)
{
    ZbSeries texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        const float v = value(i);
        // The texts go on even where the records end, so the average still gets all of its input.
        if (i < chart.m_ZbData.size())
            chart.m_ZbData[i].zb_1 = v;
        texts.append(zbText(v));
    }
    averageInto(chart, texts, k, &zb_Unit::zb_2);
}

} // namespace

// Draws the 10-bar average of the closes minus the 50-bar one, with a 10-bar average of that
// difference beside it.
void dma(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const int n = barCount(chart);
    ZbSeries shortAverage = barSeries(chart.m_AnalyseData, &Analyse_Unit::closep, n);
    // Copied before the first averaging, which works in place; a later copy would average an
    // average.
    ZbSeries longAverage = shortAverage;
    calc.SMA(shortAverage, qint16(n), 10);
    calc.SMA(longAverage, qint16(n), 50);
    const ZbSeries dif = built(smallest({n, shortAverage.size()}),
                               [&](int i) { return at(shortAverage, i) - at(longAverage, i); });
    fromSeries(chart, dif, &zb_Unit::zb_1);
    averageInto(chart, dif, 10, &zb_Unit::zb_2);
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2});
}

// Counts a bar's volume as positive when the close rises and negative when it falls, then totals
// the signed volumes.
void obv(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    const int n = barCount(chart);
    const ZbSeries closes = barSeries(bars, &Analyse_Unit::closep, n);
    // Bar 0 is compared with its own close, so it adds no volume.
    const ZbSeries before = previous(calc, closes);
    ZbSeries signedVolumes;
    for (int i = 0; i < smallest({n, closes.size()}); ++i) {
        const double d = at(closes, i) - at(before, i);
        const qint64 volume = bars.at(i).volumn;
        // Changes of up to 0.01 either way count as unchanged: from 10.00, a close of 10.05 adds
        // the volume, 10.005 adds 0 and 9.95 takes it off.
        signedVolumes.append(zbIntText(d > 0.01 ? volume : std::fabs(d) <= 0.01 ? 0 : -volume));
    }
    ZbSeries total = signedVolumes;
    calc.SUM(total, signedVolumes, 0);
    ZbSeries average = total;
    calc.SMA(average, qint16(n), 30);
    // Whole numbers: the decimals of the texts are dropped.
    QList<zb_Unit>& r = chart.m_ZbData;
    for (int i = 0; i < smallest({n, r.size(), total.size()}); ++i) {
        r[i].zb_1 = float(zbIntValue(total.at(i)));
        r[i].zb_2 = float(zbIntValue(average.at(i)));
    }
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2});
}

namespace {

// The close against the close 12 bars before (bars 0 to 11 against themselves).
template <typename F>
void twelveBarChange(ZbChart& chart, F change)
{
    const ZbSeries closes = barSeries(chart.m_AnalyseData, &Analyse_Unit::closep);
    ZbSeries earlier = closes;
    // The target starts as a copy of the closes, so it has an entry for each bar, including those
    // with no bar 12 places back.
    chart.myCalcZb.REF(earlier, closes, 12);
    lineWithAverage(chart, smallest({barCount(chart), closes.size()}),
                    [&](int i) { return change(at(closes, i), at(earlier, i)); }, 6);
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2});
}

} // namespace

void roc(ZbChart& chart)
{
    // A close of 11 against 10 gives 10 percent. The first 12 bars give 0, and an earlier close of
    // 0 gives a missing value.
    twelveBarChange(chart, [](float close, float earlier) { return quotient((close - earlier) * 100, earlier); });
}

void mtm(ZbChart& chart)
{
    // The plain difference in price: 11 against 10 gives 1, and the first 12 bars give 0.
    twelveBarChange(chart, [](float close, float earlier) { return close - earlier; });
}

// Compares how far the highs rise above the middle of the bar before with how far the lows fall
// below it, each summed over 26 bars, as a percentage. Two shifted averages go with it.
void cr(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    const int n = barCount(chart);
    const ZbSeries highs = barSeries(bars, &Analyse_Unit::highp);
    const ZbSeries lows = barSeries(bars, &Analyse_Unit::lowp);
    ZbSeries sums;
    for (const Analyse_Unit& bar : bars)
        sums.append(zbText(bar.highp + bar.lowp));
    ZbSeries shifted = previous(calc, sums);
    const int count = smallest({n, shifted.size()});
    // The sum of high and low is halved only after the shift: a bar before with 12 and 10 gives
    // 11. This bar's 13 and 10.5 then count 2 up and 0.5 down. The series must be built here,
    // since the shifted buffer is reused below.
    const ZbSeries middle = built(count, [&](int i) { return at(shifted, i) * 0.5f; });
    const ZbSeries up = built(count, [&](int i) { return positiveOrZero(at(highs, i) - at(middle, i)); });
    const ZbSeries down = built(count, [&](int i) { return positiveOrZero(at(middle, i) - at(lows, i)); });
    ZbSeries upSum = up;
    ZbSeries downSum = down;
    calc.SUM(upSum, up, 26);
    calc.SUM(downSum, down, 26);

    QList<zb_Unit>& r = chart.m_ZbData;
    ZbSeries strength;
    for (int i = 0; i < count; ++i) {
        const float value = quotient(at(upSum, i), at(downSum, i));
        // The missing mark is tested before scaling, so that it is passed on unchanged and not
        // multiplied by 100.
        const float cr = missing(value) ? kZbMissing : value * 100;
        if (i < r.size())
            r[i].zb_1 = cr;
        strength.append(zbText(cr));
    }
    // The averages are shifted forward; the bars before the shift have no average of CR and are marked missing.
    const auto shiftedAverage = [&](ZbSeries& averaged, qint16 window, qint16 shift, Line line) {
        calc.SMA(averaged, qint16(n), window);
        calc.REF(shifted, averaged, shift);
        // With a shift of 5, records 0 to 4 are marked missing and record 5 is the first to carry
        // a number.
        for (int i = 0; i < smallest({n, r.size(), shifted.size()}); ++i)
            r[i].*line = i < shift ? kZbMissing : at(shifted, i);
    };
    // Both calls below average this one series in place, so their order matters: the 20-bar line
    // is taken over the values already averaged over 10 bars.
    ZbSeries averaged = strength;
    shiftedAverage(averaged, 10, 5, &zb_Unit::zb_2);
    shiftedAverage(averaged, 20, 9, &zb_Unit::zb_3);
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2, &zb_Unit::zb_3});
}

// Draws two ratios of 26-bar sums: zb_1 measures the highs and lows against the close before, zb_2
// against the bar's own open.
void brar(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    const int n = barCount(chart);
    // Named references, not a structured binding: the lambdas below capture them.
    const PriceTexts prices = priceTexts(chart);
    const ZbSeries& closes = prices.closes;
    const ZbSeries& highs = prices.highs;
    const ZbSeries& lows = prices.lows;
    const ZbSeries opens = barSeries(bars, &Analyse_Unit::openp, n);
    const ZbSeries before = previous(calc, closes);
    const int count = smallest({n, closes.size()});
    // Sums of 30 above and 20 below give 150. A zero sum below leaves the record missing.
    const auto ratioInto = [&](const ZbSeries& above, const ZbSeries& below, Line line) {
        ZbSeries aboveSum = above;
        ZbSeries belowSum = below;
        calc.SUM(aboveSum, above, 26);
        calc.SUM(belowSum, below, 26);
        QList<zb_Unit>& r = chart.m_ZbData;
        for (int i = 0; i < smallest({count, r.size()}); ++i) {
            const float value = quotient(at(aboveSum, i), at(belowSum, i));
            r[i].*line = missing(value) ? kZbMissing : value * 100;
        }
    };
    // A bar that gaps away from the close before makes one of these differences negative; it
    // counts as 0 so that it does not lessen the sum.
    ratioInto(built(count, [&](int i) { return positiveOrZero(at(highs, i) - at(before, i)); }),
              built(count, [&](int i) { return positiveOrZero(at(before, i) - at(lows, i)); }), &zb_Unit::zb_1);
    // No cut at 0 here: while the open lies between low and high, neither difference can be
    // negative.
    ratioInto(built(count, [&](int i) { return at(highs, i) - at(opens, i); }),
              built(count, [&](int i) { return at(opens, i) - at(lows, i); }), &zb_Unit::zb_2);
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2});
}

// Splits the volume of 26 bars by whether the close rose, fell or held, and draws the rising side
// as a percentage of the falling one.
void vr(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    const ZbSeries closes = barSeries(bars, &Analyse_Unit::closep);
    ZbSeries volumes;
    for (const Analyse_Unit& bar : bars)
        volumes.append(zbIntText(bar.volumn));
    const ZbSeries before = previous(calc, closes);
    const int count = smallest({barCount(chart), closes.size()});
    // The 26-bar total of the volumes of the bars whose close passes the test against the close before.
    const auto volumeSum = [&](auto test) {
        const ZbSeries chosen = built(count, [&](int i) {
            // Bars that fail the test stay in the series as 0. Leaving them out would shift the
            // entries and let the window reach back over more than 26 bars.
            return test(at(closes, i), at(before, i)) ? float(zbIntValue(volumes.at(i))) : 0.0f;
        });
        ZbSeries sum = chosen;
        calc.SUM(sum, chosen, 26);
        return sum;
    };
    const ZbSeries up = volumeSum([](float c, float p) { return c > p; });
    const ZbSeries down = volumeSum([](float c, float p) { return p > c; });
    // The three tests share out the bars without overlap, and bar 0, equal to itself, falls here.
    // Sums of 600 up, 300 down and 100 unchanged give 1300 * 100 / 700, about 185.7.
    const ZbSeries same = volumeSum([](float c, float p) { return c == p; });
    // Volume on unchanged bars counts half to each side.
    lineWithAverage(chart, count,
                    [&](int i) { return quotient((2 * at(up, i) + at(same, i)) * 100, 2 * at(down, i) + at(same, i)); },
                    6);
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2});
}

// Draws the percentage change per bar of a close that has been smoothed three times.
void trix(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const int n = barCount(chart);
    ZbSeries triple = barSeries(chart.m_AnalyseData, &Analyse_Unit::closep);
    // Each pass works in place on the result of the one before, so the series is as long as before
    // but three times smoothed.
    for (int pass = 0; pass < 3; ++pass)
        calc.EMA(triple, qint16(n), 12);
    const ZbSeries before = previous(calc, triple);
    lineWithAverage(chart, smallest({n, triple.size()}), [&](int i) {
        // A smoothed value going from 10 to 10.1 gives 1 after scaling. Bar 0 is measured against
        // itself and gives 0.
        const float ratio = quotient(at(triple, i) - at(before, i), at(before, i));
        return missing(ratio) ? kZbMissing : ratio * 100;
    }, 9);
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2});
}

// Multiplies the relative move of a bar's middle by its relative volume and its relative range,
// then averages the product over 14 bars.
void emv(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    const int n = barCount(chart);
    ZbSeries volumes, sums, ranges;
    for (int i = 0; i < n; ++i) {
        const Analyse_Unit& bar = bars.at(i);
        volumes.append(zbText(float(bar.volumn)));
        sums.append(zbText(bar.highp + bar.lowp));
        ranges.append(zbText(bar.highp - bar.lowp));
    }
    ZbSeries average = volumes;
    calc.SMA(average, qint16(n), 14);
    // The 14-bar average volume over the bar's own volume.
    const ZbSeries relative =
        built(n, [&](int i) { return quotient(at(average, i), float(zbIntValue(volumes.at(i)))); });
    const ZbSeries before = previous(calc, sums);
    // The sums need no halving, since the 2 cancels out in the quotient: from 20 to 25 gives 500 /
    // 25 = 20, measured against the newer sum.
    const ZbSeries middle = built(n, [&](int i) { return quotient((at(sums, i) - at(before, i)) * 100, at(sums, i)); });
    // The volume average is used up in the relative volumes above, so the buffer now takes the
    // average of the ranges. Moving this up would spoil those volumes.
    average = ranges;
    calc.SMA(average, qint16(n), 14);
    ZbSeries movement = built(n, [&](int i) {
        const float mid = at(middle, i);
        const float rel = at(relative, i);
        // A middle move of 20, a relative volume of 0.5, a range of 2 and an average range of 4
        // give 20 * 0.5 * 2 / 4 = 5. The marks are tested first so that none enters the product as
        // a number.
        return (missing(mid) || missing(rel)) ? kZbMissing : quotient(mid * rel * at(ranges, i), at(average, i));
    });
    // Averaged in place before it is stored, so zb_2 is an average of the averaged line.
    calc.SMA(movement, qint16(n), 14);
    fromSeries(chart, movement, &zb_Unit::zb_1);
    averageInto(chart, movement, 9, &zb_Unit::zb_2);
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2});
}

// Draws the share of rising closes among 12 bars; a rise must exceed 0.0001 to count, and bar 0,
// compared with itself, never does.
void psy(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const ZbSeries closes = barSeries(chart.m_AnalyseData, &Analyse_Unit::closep);
    const ZbSeries before = previous(calc, closes);
    const int count = smallest({barCount(chart), closes.size()});
    const ZbSeries rising =
        built(count, [&](int i) { return double(at(closes, i) - at(before, i)) > 0.0001 ? 1.0f : 0.0f; });
    ZbSeries risingCount = rising;
    calc.COUNT(risingCount, rising, 12);
    // Nine rising bars give 75. The divisor stays 12 for the first bars too.
    lineWithAverage(chart, count, [&](int i) { return at(risingCount, i) / 12 * 100; }, 6);
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2});
}

// Draws the close minus the 20-bar average as it stood 11 bars earlier, with a 6-bar average of
// that difference.
void dpo(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const int n = barCount(chart);
    const ZbSeries closes = barSeries(chart.m_AnalyseData, &Analyse_Unit::closep);
    ZbSeries average = closes;
    calc.SMA(average, qint16(n), 20);
    ZbSeries earlier = average;
    // A close of 12 against an earlier average of 11.4 gives 0.6. The target starts as a copy, so
    // that each bar has an entry to be measured against.
    calc.REF(earlier, average, 11);
    const ZbSeries oscillator =
        built(smallest({n, closes.size()}), [&](int i) { return at(closes, i) - at(earlier, i); });
    fromSeries(chart, oscillator, &zb_Unit::zb_1);
    averageInto(chart, oscillator, 6, &zb_Unit::zb_2);
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2});
}

} // namespace zbi
