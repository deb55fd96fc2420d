// DMI, WR, CCI, BOLL, ASI and SAR. BOLL and SAR are drawn against prices, so their ranges take in the price
// pane's range.

#include "ui/charts/indicators/IndicatorSupport.h"

#include <cmath>

namespace zbi {

// Both directional lines are percentages of the averaged true range: zb_1 for rising highs, zb_2
// for falling lows. Their relative spread, averaged once, becomes zb_3, and averaged a second time
// zb_4.
void dmi(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    QList<zb_Unit>& r = chart.m_ZbData;
    const int n = barCount(chart);
    // Named references, not a structured binding: the lambdas below capture them.
    const PriceTexts prices = priceTexts(chart);
    const ZbSeries& closes = prices.closes;
    const ZbSeries& highs = prices.highs;
    const ZbSeries& lows = prices.lows;
    // Bar 0 measures against its own close: the shifts below all leave entry 0 at the close.
    ZbSeries before = previous(calc, closes);
    // A gap from the close before counts as range: with that close at 10, a high of 12 and a low
    // of 11, the result is 2, not the bar's own 1.
    ZbSeries trueRange = built(smallest({n, before.size()}), [&](int i) {
        const float high = bars.at(i).highp;
        const float low = bars.at(i).lowp;
        const float p = at(before, i);
        return std::max({std::fabs(high - p), high - low, std::fabs(p - low)});
    });
    // With 14 bars or fewer the ranges stay raw. The moves below follow the same limit, so that
    // the quotients never set a smoothed series against a raw one.
    if (n > 14)
        calc.EXPMEMA(trueRange, qint16(chart.m_ReadNum), 14);
    const ZbSeries trueRangeAverage = trueRange;
    // The true ranges are already built, so the buffer is free to hold the highs one bar back, and
    // after them the lows. Each move must be built before the next shift overwrites it.
    calc.REF(before, highs, 1);
    const ZbSeries highMove = built(smallest({n, before.size()}), [&](int i) { return at(highs, i) - at(before, i); });
    calc.REF(before, lows, 1);
    // Taken the other way round from the highs, so that a falling low gives a positive number.
    const ZbSeries lowMove = built(smallest({n, before.size()}), [&](int i) { return at(before, i) - at(lows, i); });
    const int moves = smallest({highMove.size(), lowMove.size()});
    // Only the larger move of a bar counts. A high up 3 with a low down 1 gives plus 3 and minus
    // 0; two equal moves give 0 on both sides.
    ZbSeries plus = built(moves, [&](int i) {
        const float hd = at(highMove, i);
        return (hd > 0 && hd > at(lowMove, i)) ? hd : 0.0f;
    });
    ZbSeries minus = built(moves, [&](int i) {
        const float ld = at(lowMove, i);
        return (ld > 0 && ld > at(highMove, i)) ? ld : 0.0f;
    });
    if (n > 14) {
        calc.EXPMEMA(plus, qint16(n), 14);
        calc.EXPMEMA(minus, qint16(n), 14);
    }
    const int count = smallest({r.size(), plus.size(), minus.size(), trueRangeAverage.size()});
    ZbSeries dx;
    for (int i = 0; i < count; ++i) {
        const float tr = at(trueRangeAverage, i);
        // An averaged move of 1.5 in an averaged range of 3 gives 50.
        r[i].zb_1 = quotient(at(plus, i) * 100, tr);
        r[i].zb_2 = quotient(at(minus, i) * 100, tr);
        // A bar without directional movement (or without a true range) adds 0 to the averages of DX: a missing
        // value would be averaged in as a number.
        const float spread = quotient(std::fabs(r.at(i).zb_2 - r.at(i).zb_1), r.at(i).zb_2 + r.at(i).zb_1);
        dx.append(zbText(missing(spread) ? 0.0f : spread * 100));
    }
    calc.EXPMEMA(dx, qint16(n), 6);
    // The copy is taken after the first averaging, so this line is smoothed twice. Copying earlier
    // would make it start from the raw values.
    ZbSeries adxr = dx;
    if (n > 6)
        calc.EXPMEMA(adxr, qint16(n), 6);
    for (int i = 0; i < smallest({count, dx.size()}); ++i) {
        r[i].zb_3 = at(dx, i);
        r[i].zb_4 = at(adxr, i);
    }
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2, &zb_Unit::zb_3, &zb_Unit::zb_4});
}

// Measures how far the close lies below the top of the window's range: 0 at the highest high, 100
// at the lowest low. zb_1 uses 10 bars and zb_2 uses 6.
void wr(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const int n = barCount(chart);
    // Named references, not a structured binding: the lambdas below capture them.
    const PriceTexts prices = priceTexts(chart);
    const ZbSeries& closes = prices.closes;
    const ZbSeries& highs = prices.highs;
    const ZbSeries& lows = prices.lows;
    // The extremes are written into copies, because both window lengths read the same untouched
    // highs and lows.
    ZbSeries high10 = highs, high6 = highs, low10 = lows, low6 = lows;
    calc.HHV(high10, highs, 10);
    calc.LLV(low10, lows, 10);
    calc.HHV(high6, highs, 6);
    calc.LLV(low6, lows, 6);
    QList<zb_Unit>& r = chart.m_ZbData;
    // With a window high of 20, a low of 10 and a close of 18, the result is 200 / 10 = 20. A
    // window without any range has a zero divisor and gives a missing value.
    const auto williams = [&](const ZbSeries& high, const ZbSeries& low, int i) {
        return quotient((at(high, i) - at(closes, i)) * 100, at(high, i) - at(low, i));
    };
    for (int i = 0; i < smallest({n, r.size()}); ++i) {
        r[i].zb_1 = williams(high10, low10, i);
        r[i].zb_2 = williams(high6, low6, i);
    }
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2});
}

// Sets the distance of each bar's typical price from its 14-bar average against the average
// deviation over the same window.
void cci(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    const int n = barCount(chart);
    const ZbSeries typical = built(n, [&](int i) {
        const Analyse_Unit& bar = bars.at(i);
        return ((bar.closep + bar.lowp) + bar.highp) / 3;
    });
    ZbSeries average = typical;
    calc.SMA(average, qint16(n), 14);
    ZbSeries deviation = typical;
    calc.AVEDEV(deviation, typical, 14);
    QList<zb_Unit>& r = chart.m_ZbData;
    for (int i = 0; i < smallest({n, r.size()}); ++i) {
        // A typical price of 11, an average of 10 and a deviation of 2 give 1 / 0.03, about 33.3.
        // A zero deviation would divide by zero, so such a bar is marked missing.
        const double scale = double(at(deviation, i)) * 0.015;
        r[i].zb_1 = scale == 0 ? kZbMissing : float(double(at(typical, i) - at(average, i)) / scale);
    }
    paneRange(chart, {&zb_Unit::zb_1});
}

// Fills the middle line and both bands for all bars first; only then is the visible part scanned
// for the pane's range, which may also rewrite the bands there.
void boll(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    QList<zb_Unit>& r = chart.m_ZbData;
    const int n = barCount(chart);
    const ZbSeries closes = barSeries(bars, &Analyse_Unit::closep);
    ZbSeries middle = closes;
    calc.SMA(middle, qint16(n), 20);
    ZbSeries deviation = closes;
    calc.STD(deviation, closes, 20);
    for (int i = 0; i < smallest({n, r.size(), middle.size(), deviation.size()}); ++i) {
        const float m = at(middle, i);
        const float s = at(deviation, i);
        r[i].zb_1 = m;
        // A middle of 10 with a deviation of 0.5 puts the bands at 11 and 9.
        r[i].zb_2 = m + 2 * s;
        r[i].zb_3 = m - 2 * s;
    }
    // The lines are stored by now; a window that starts past the records leaves the pane's old
    // range in place.
    if (r.isEmpty() || qint16(r.size()) < chart.m_LeftNum)
        return;
    // At least the price pane's range, widened by the bands of the visible bars; the visible lead-in (no full
    // window) shows the bar's own range as its bands.
    float high = chart.m_MaxPrice;
    float low = chart.m_MinPrice;
    if (chart.m_DrawNum >= 1) {
        // The window may reach past the data: from 100 with 60 bars to draw and 130 records, the
        // loop covers 100 to 129.
        const int end = smallest({qsizetype(chart.m_LeftNum) + chart.m_DrawNum, r.size()});
        for (int i = std::max(chart.m_LeftNum, 0); i < end; ++i) {
            zb_Unit& u = r[i];
            // A window of 20 closes is first full at bar 19. The stored bands are overwritten
            // here, not just the range, and only for bars that are in view.
            if (i <= 18 && i < bars.size()) {
                u.zb_2 = bars.at(i).highp;
                u.zb_3 = bars.at(i).lowp;
            }
            for (float v : {u.zb_1, u.zb_2, u.zb_3}) {
                if (!zbUsable(v))
                    continue;
                high = std::max(high, v);
                low = std::min(low, v);
            }
        }
    }
    chart.m_MaxZb = high;
    chart.m_MinZb = low;
}

// Adds up a swing value per bar, each worked out from the bar and the one before it, and draws the
// running total with its 6-bar average.
void asi(ZbChart& chart)
{
    const CalcZb& calc = chart.myCalcZb;
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    const int n = barCount(chart);
    // Bar 0 has no bar before it and contributes 0. This entry also gives the loop its first
    // previous total.
    ZbSeries total{zbText(0)};
    for (int i = 1; i < n && i < bars.size() && total.size() >= i; ++i) {
        const Analyse_Unit& bar = bars.at(i);
        const Analyse_Unit& prev = bars.at(i - 1);
        const float O = bar.openp, H = bar.highp, L = bar.lowp, C = bar.closep;
        const float Op = prev.openp, Lp = prev.lowp, Cp = prev.closep;
        const float AA = std::fabs(H - Cp);
        const float BB = std::fabs(L - Cp);
        const float CC = std::fabs(H - Lp);
        const float DD = std::fabs(Cp - Op);
        const float K = std::max(AA, BB);
        // The largest of the three distances decides how R is made up. Floats are compared within
        // a tolerance, and on a tie the first matching branch wins.
        const float G = std::max(K, CC);
        float R;
        if (std::fabs(double(G - AA)) < 0.000001)
            R = BB * 0.5f + AA + DD * 0.25f;
        else if (std::fabs(double(G - BB)) < 0.000001)
            R = AA * 0.5f + BB + DD * 0.25f;
        else
            R = CC + DD * 0.25f;
        float SI = 0;
        // R is 0 when the bar and the previous open and close all lie at one price. The swing then
        // stays 0 instead of dividing by zero.
        if (std::fabs(double(R)) >= 0.000001) {
            const float E = ((C - Cp) + (C - O) * 0.5f + Cp) - Op;
            // With previous open 10, low 10.5 and close 11, then open 10.5, high 12, low 10 and
            // close 11.5: K is 1, R is 1.5 + 0.25 = 1.75 and E is 2, so SI is 100 / 1.75 / 6,
            // about 9.52.
            SI = K * ((E * 50) / R) / 6;
        }
        total.append(zbText(at(total, i - 1) + SI));
    }
    ZbSeries average = total;
    calc.SMA(average, qint16(n), 6);
    QList<zb_Unit>& r = chart.m_ZbData;
    for (int i = 0; i < smallest({n, r.size(), total.size(), average.size()}); ++i) {
        r[i].zb_1 = at(total, i);
        r[i].zb_2 = at(average, i);
    }
    paneRange(chart, {&zb_Unit::zb_1, &zb_Unit::zb_2});
}

// Follows the price bar by bar with a stop that lies on one side of it and changes sides when a
// bar breaks through. Each step depends on the stop, extreme, factor and direction left by the one
// before, so the bars must be taken in order.
void sar(ZbChart& chart)
{
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    QList<zb_Unit>& r = chart.m_ZbData;
    QStringList& position = chart.positionArray;
    // Cleared before the length check, so that too short a series leaves no directions from an
    // earlier run.
    position.clear();
    const int n = barCount(chart);
    if (n <= 3)
        return;
    float low = 0, high = 0;
    CalcZb::LOW_HIGH(bars, 3, 4, &low, &high);
    ZbSeries stops = barSeries(bars, &Analyse_Unit::closep);
    stops[3] = zbText(low); // a rising start: the first stop is the lowest low
    // EP holds the highest high while rising and the lowest low while falling. AF is the share of
    // the distance to it that the stop covers per bar.
    float EP = bars.at(0).highp;
    float AF = 0.02f;
    int direction = 0; // 0 rising (stop below the prices), 1 falling
    // The lead-in bars get one direction entry each, which keeps the list in step with the
    // records: entry i belongs to bar i.
    for (int i = 0; i < 4 && i < r.size(); ++i) {
        r[i].zb_1 = high;
        position.append(QStringLiteral("0"));
    }
    for (int i = 4; i < n && i < bars.size() && i < r.size() && stops.size() > i; ++i) {
        const float H = bars.at(i).highp, L = bars.at(i).lowp;
        const float Hp = bars.at(i - 1).highp, Lp = bars.at(i - 1).lowp;
        const float s = at(stops, i - 1);
        float stop;
        if (direction == 0) {
            if (double(L - s) < -0.00001) {
                // The stop jumps above the prices: with EP 20, a low of 15 and highs of 19 and
                // 19.5, it is max(19.5, 20 - 0.1) = 19.9. EP is replaced last because this line
                // still needs the old extreme.
                stop = std::max(std::max(H, Hp), EP + 0.02f * (L - EP));
                direction = 1;
                AF = 0.02f;
                EP = L;
            } else {
                if (double(H - EP) > 0.00001) {
                    EP = H;
                    AF = float(std::min(double(AF) + 0.02, 0.2));
                }
                // From a stop of 10, a new high of 13 that lifts AF to 0.04 gives 10.12. The last
                // two lows cap it, so a rising stop never enters their range.
                stop = std::min(s + AF * (EP - s), std::min(L, Lp));
            }
        } else {
            if (double(H - s) > 0.00001) {
                stop = std::min(std::min(L, Lp), s + 0.02f * (H - EP));
                direction = 0;
                AF = 0.02f;
                EP = H;
            } else {
                // Mirror of the rising case: only a new low speeds the stop up, and AF ends at
                // 0.2. From 20, with EP 14 and AF 0.04, the stop falls to 19.76, unless one of the
                // last two highs is above that.
                if (double(L - EP) < -0.00001) {
                    EP = L;
                    AF = std::min(AF + 0.02f, 0.2f);
                }
                stop = std::max(s + AF * (EP - s), std::max(H, Hp));
            }
        }
        // The next bar reads its previous stop from here.
        stops[i] = zbText(stop);
        position.append(QString::number(direction));
        r[i].zb_1 = stop;
    }
    // The price pane's range, widened by the stops of the seed record and of the visible bars.
    const qint16 records = qint16(r.size());
    if (records < chart.m_LeftNum || records < 1)
        return;
    // The record just left of the window, kept inside the list; a window starting at 0 uses record
    // 0.
    const int seed = std::min(std::max(chart.m_LeftNum - 1, 0), int(r.size()) - 1);
    float top = chart.m_MaxZb;
    float bottom = chart.m_MinZb;
    if (zbUsable(r.at(seed).zb_1))
        top = bottom = r.at(seed).zb_1;
    if (chart.m_DrawNum >= 1) {
        const int end = smallest({qsizetype(chart.m_LeftNum) + chart.m_DrawNum, r.size()});
        for (int i = std::max(chart.m_LeftNum, 0); i < end; ++i) {
            float v = r.at(i).zb_1;
            if (!zbUsable(v))
                v = top; // passed over: only the price range applies
            // The largest of the range so far, this stop and the highest price: 10, 11 and 12 give
            // 12. The price range enters only here, so with no bars to draw the seed stands alone.
            top = std::max(top, v) > chart.m_MaxPrice ? std::max(top, v) : chart.m_MaxPrice;
            bottom = std::min(bottom, v) < chart.m_MinPrice ? std::min(bottom, v) : chart.m_MinPrice;
        }
    }
    chart.m_MaxZb = top;
    chart.m_MinZb = bottom;
}

} // namespace zbi
