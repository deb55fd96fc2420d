// MACD, KDJ, RSI and BIAS: recursions and windows over the closes computed straight into the records.

#include "ui/charts/indicators/IndicatorSupport.h"

#include <cmath>

namespace zbi {

// Follows the closes with a 12-bar and a 26-bar exponential average, in which the new close weighs
// 2/13 and 2/27; DIF is their difference, and DEF averages DIF the same way with weight 2/10. Each
// record builds on the one before, so both loops run upwards. Closes 10 and 23 give averages of 12
// and 10.963, hence a DIF of 1.037, a DEF of 0.207 and a macd_MACD of 1.659.
void macd(ZbChart& chart)
{
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    QList<zb_Unit>& r = chart.m_ZbData;
    const int n = barCount(chart);
    const int count = smallest({n, r.size(), bars.size()});
    for (int i = 0; i < count; ++i) {
        const float close = bars.at(i).closep;
        if (i == 0) {
            r[0].macd_Short = close;
            r[0].macd_Long = close;
            r[0].macd_DIF = 0.00001f;
            continue;
        }
        r[i].macd_Short = (r.at(i - 1).macd_Short * 11 + 2 * close) / 13;
        r[i].macd_Long = (r.at(i - 1).macd_Long * 25 + 2 * close) / 27;
        r[i].macd_DIF = r.at(i).macd_Short - r.at(i).macd_Long;
    }
    for (int i = 0; i < count; ++i) {
        r[i].macd_DEF = i == 0 ? 0.00001f : (r.at(i - 1).macd_DEF * 8 + 2 * r.at(i).macd_DIF) / 10;
        r[i].macd_MACD = (r.at(i).macd_DIF - r.at(i).macd_DEF) * 2;
    }
    // Any record at all is enough here; the seed is kept inside the list.
    if (r.isEmpty())
        return;
    const int seed = std::min<int>(std::max(chart.m_LeftNum - 1, 0), int(r.size()) - 1);
    const int end = chart.m_DrawNum >= 1 ? chart.m_LeftNum + chart.m_DrawNum : chart.m_LeftNum;
    rangeOver(chart, {&zb_Unit::macd_DIF, &zb_Unit::macd_DEF, &zb_Unit::macd_MACD}, seed, chart.m_LeftNum, end);
    // The pane is made symmetric around 0: lines between -0.3 and 0.2 give M 0.5 and a range of
    // -0.5 to 0.5.
    const float M = macdRangeLimit(std::max(std::fabs(chart.m_MaxZb), std::fabs(chart.m_MinZb)));
    chart.m_MaxZb = M;
    chart.m_MinZb = -M;
}

void kdj(ZbChart& chart)
{
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    QList<zb_Unit>& r = chart.m_ZbData;
    const int n = barCount(chart);
    const ZbSeries highs = barSeries(bars, &Analyse_Unit::highp, n);
    const ZbSeries lows = barSeries(bars, &Analyse_Unit::lowp, n);
    // Filled with the missing value so that entries HHV and LLV leave alone are recognised below;
    // with more than 9 bars read these are 0 to 7.
    ZbSeries h9 = zbFilled(highs.size(), zbText(kZbMissing));
    ZbSeries l9 = h9;
    chart.myCalcZb.HHV(h9, highs, 9);
    chart.myCalcZb.LLV(l9, lows, 9);

    const int count = smallest({n, r.size(), h9.size(), l9.size(), bars.size()});
    for (int i = 0; i < count; ++i) {
        const Analyse_Unit& bar = bars.at(i);
        const float H = zbValue(h9.at(i));
        const float L = zbValue(l9.at(i));
        float rsv;
        // A flat window gives the middle value 50 instead of dividing by almost 0. High 12, low 8
        // and close 11 give 75.
        if (H < kZbMissing && L < kZbMissing)
            rsv = std::fabs(double(H - L)) < 0.00001 ? 50.0f : (bar.closep - L) * 100 / (H - L);
        else // no full window yet: the bar's own range
            rsv = double(bar.highp - bar.lowp) > 0.0001 ? (bar.closep - bar.lowp) * 100 / (bar.highp - bar.lowp)
                                                        : 0.0f;
        r[i].kdj_RSV = rsv;
    }
    const int lines = smallest({n, r.size()});
    for (int i = 0; i < lines; ++i) {
        if (i == 0) {
            r[0].kdj_K = r.at(0).kdj_RSV;
            r[0].kdj_D = r.at(0).kdj_K;
        } else {
            // K and D each move a third of the way to their input. From K and D at 50, an RSV of
            // 80 gives K 60, D 53.33 and J 73.33; J can leave 0 .. 100.
            r[i].kdj_K = (2 * r.at(i - 1).kdj_K + r.at(i).kdj_RSV) / 3;
            r[i].kdj_D = (2 * r.at(i - 1).kdj_D + r.at(i).kdj_K) / 3;
        }
        r[i].kdj_J = 3 * r.at(i).kdj_K - 2 * r.at(i).kdj_D;
    }
    // The first 8 bars have no full window and stay out of the range.
    const qint16 records = qint16(r.size());
    // With m_LeftNum 0 and m_DrawNum 30 the seed is record 7 and the window records 8 to 36; with
    // fewer than 8 records the pane keeps its range.
    const int seed = std::max(chart.m_LeftNum - 1, 7);
    if (records < chart.m_LeftNum || records - 1 < seed)
        return;
    rangeOver(chart, {&zb_Unit::kdj_K, &zb_Unit::kdj_D, &zb_Unit::kdj_J}, seed, std::max(chart.m_LeftNum, 8),
              std::max(chart.m_LeftNum, 7) + chart.m_DrawNum);
}

namespace {

// A strength line: missing without any movement yet, 0 outside 0.01 .. 100.
float strength(float rise, float move)
{
    if (move == 0)
        return kZbMissing;
    const float q = rise * 100 / move;
    return (double(q) < 0.01 || q > 100) ? 0.0f : q;
}

} // namespace

// Compares the average rise with the average absolute move, both smoothed over 6, 12 and 24 bars
// by mixing the previous average with the new value. After a first rise of 2, a fall of 4 gives 10
// / 6 and 14 / 6, and so an RSI1 of 71.4.
void rsi(ZbChart& chart)
{
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    QList<zb_Unit>& r = chart.m_ZbData;
    const int n = barCount(chart);
    // Bar 0 has no earlier close. Its 0 is usable, so it enters the range when record 0 is the
    // seed.
    if (!r.isEmpty())
        r[0].rsi_RSI1 = r[0].rsi_RSI2 = r[0].rsi_RSI3 = 0;
    if (n >= 2) {
        const int count = smallest({n, r.size(), bars.size()});
        for (int i = 1; i < count; ++i) {
            const float d = bars.at(i).closep - bars.at(i - 1).closep;
            r[i].rsi_max = d > 0 ? d : 0.0f;
            r[i].rsi_abs = std::fabs(d);
        }
        for (int i = 1; i < count; ++i) {
            zb_Unit& u = r[i];
            if (i == 1) {
                u.rsi_max6 = u.rsi_max12 = u.rsi_max24 = u.rsi_max;
                u.rsi_abs6 = u.rsi_abs12 = u.rsi_abs24 = u.rsi_abs;
                u.rsi_RSI1 = u.rsi_RSI2 = u.rsi_RSI3 = strength(u.rsi_max, u.rsi_abs);
                continue;
            }
            const zb_Unit& p = r.at(i - 1);
            u.rsi_max6 = (p.rsi_max6 * 5 + u.rsi_max) / 6;
            u.rsi_abs6 = (p.rsi_abs6 * 5 + u.rsi_abs) / 6;
            u.rsi_RSI1 = strength(u.rsi_max6, u.rsi_abs6);
            u.rsi_max12 = (p.rsi_max12 * 11 + u.rsi_max) / 12;
            u.rsi_abs12 = (p.rsi_abs12 * 11 + u.rsi_abs) / 12;
            u.rsi_RSI2 = strength(u.rsi_max12, u.rsi_abs12);
            u.rsi_max24 = (p.rsi_max24 * 23 + u.rsi_max) / 24;
            u.rsi_abs24 = (p.rsi_abs24 * 23 + u.rsi_abs) / 24;
            u.rsi_RSI3 = strength(u.rsi_max24, u.rsi_abs24);
        }
    }
    paneRange(chart, {&zb_Unit::rsi_RSI1, &zb_Unit::rsi_RSI2, &zb_Unit::rsi_RSI3});
}

void bias(ZbChart& chart)
{
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    QList<zb_Unit>& r = chart.m_ZbData;
    const int count = smallest({barCount(chart), r.size(), bars.size()});
    // A close of 11 against an average of 10 gives 10, in percent; a zero average gives the
    // missing value.
    const auto deviation = [&bars](int i, float average) { return quotient((bars.at(i).closep - average) * 100, average); };
    for (int i = 0; i < count; ++i) {
        // Lead-in bars get 0, which counts in the pane's range, unlike the missing value.
        if (i < 5) {
            r[i].bias_Six = r[i].bias_BIAS1 = 0;
            continue;
        }
        float sum = 0;
        for (int j = i - 5; j <= i; ++j)
            sum += bars.at(j).closep;
        r[i].bias_Six = sum / 6;
        r[i].bias_BIAS1 = deviation(i, r.at(i).bias_Six);
    }
    for (int i = 0; i < count; ++i) {
        if (i < 11) {
            r[i].bias_Twe = r[i].bias_BIAS2 = 0;
            continue;
        }
        // Two 6-bar means 6 bars apart make the 12-bar mean, and the next loop pairs two of these
        // for 24 bars. Each of the two loops starts where its older half is already a full window:
        // at 11 it reads 5, at 23 it reads 11.
        r[i].bias_Twe = (r.at(i).bias_Six + r.at(i - 6).bias_Six) * 0.5f;
        r[i].bias_BIAS2 = deviation(i, r.at(i).bias_Twe);
    }
    for (int i = 0; i < count; ++i) {
        if (i < 23) {
            r[i].bias_Twf = r[i].bias_BIAS3 = 0;
            continue;
        }
        r[i].bias_Twf = (r.at(i).bias_Twe + r.at(i - 12).bias_Twe) * 0.5f;
        r[i].bias_BIAS3 = deviation(i, r.at(i).bias_Twf);
    }
    paneRange(chart, {&zb_Unit::bias_BIAS1, &zb_Unit::bias_BIAS2, &zb_Unit::bias_BIAS3});
}

} // namespace zbi
