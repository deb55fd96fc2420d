/*
 * Runs one indicator at a time over the chart's bars and holds the steps the formulas share. calZB
 * sets the series length, makes sure the record list is long enough and then calls the formula its
 * table holds for the index. A formula such as rsi fills its lines in m_ZbData and then has
 * paneRange, and through it rangeOver, set the pane's range. Data passes through the references in
 * ZbChart, so results land in the chart's own lists. calMA and calVol stand apart from that path
 * and fill the price and volume averages.
 */
#include "ui/charts/indicators/IndicatorFormulas.h"

#include "ui/charts/indicators/IndicatorSupport.h"

#include <cmath>

namespace zbi {

int barCount(const ZbChart& chart)
{
    return qint16(std::min<qsizetype>(chart.m_ReadNum, chart.m_AnalyseData.size()));
}

ZbSeries barSeries(const QList<Analyse_Unit>& bars, BarField field, qsizetype count)
{
    const qsizetype n = count < 0 ? bars.size() : std::min(count, bars.size());
    ZbSeries series;
    series.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        series.append(zbText(bars.at(i).*field));
    return series;
}

PriceTexts priceTexts(const ZbChart& chart)
{
    const int n = barCount(chart);
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    return {barSeries(bars, &Analyse_Unit::closep, n), barSeries(bars, &Analyse_Unit::highp, n),
            barSeries(bars, &Analyse_Unit::lowp, n)};
}

void ensureRecords(ZbChart& chart)
{
    if (chart.m_ZbData.size() >= chart.m_ReadNum)
        return;
    // Clearing first gives fresh records throughout; resize alone would keep the old values in the
    // entries already there.
    chart.m_ZbData.clear();
    chart.m_ZbData.resize(chart.m_ReadNum);
}

float quotient(float num, float den)
{
    if (den == 0 || missing(num) || missing(den))
        return kZbMissing;
    return num / den;
}

void rangeOver(ZbChart& chart, std::initializer_list<Line> lines, int seed, int first, int end)
{
    const QList<zb_Unit>& records = chart.m_ZbData;
    bool have = false;
    float high = 0;
    float low = 0;
    const auto take = [&](const zb_Unit& record) {
        for (Line line : lines) {
            const float v = record.*line;
            if (!zbUsable(v))
                continue;
            // The first usable value sets both ends, so a range wholly above or below 0 is not
            // stretched to reach 0.
            if (!have || v > high)
                high = v;
            if (!have || v < low)
                low = v;
            have = true;
        }
    };
    if (seed >= 0 && seed < records.size())
        take(records.at(seed));
    for (int i = std::max(first, 0); i < end && i < records.size(); ++i)
        take(records.at(i));
    if (!have)
        return;
    chart.m_MaxZb = high;
    chart.m_MinZb = low;
}

void paneRange(ZbChart& chart, std::initializer_list<Line> lines)
{
    const qint16 records = qint16(chart.m_ZbData.size());
    if (chart.m_ZbData.isEmpty() || records < chart.m_LeftNum)
        return;
    // With m_LeftNum 20 and m_DrawNum 30 the seed is record 19 and the window records 20 to 49;
    // with nothing drawn the seed alone sets the range.
    const int end = chart.m_DrawNum >= 1 ? chart.m_LeftNum + chart.m_DrawNum : chart.m_LeftNum;
    rangeOver(chart, lines, std::max(chart.m_LeftNum - 1, 0), chart.m_LeftNum, end);
}

} // namespace zbi

bool zbUsable(float value)
{
    return std::isfinite(value) && value != kZbMissing;
}

float macdRangeLimit(float M)
{
    // Rounds up to the next whole number, also from an exact one: 2 gives 3. The smaller bands end
    // at 0.001, so that a flat line at 0 still leaves the pane some height.
    if (M >= 0.5f)
        return float(std::floor(double(M)) + 1);
    if (M >= 0.25f)
        return 0.5f;
    const double m = M;
    if (m >= 0.1)
        return 0.3f;
    if (m >= 0.05)
        return 0.1f;
    if (m >= 0.025)
        return 0.05f;
    if (m >= 0.0025)
        return M; // this band keeps its value
    if (m >= 0.001)
        return 0.003f;
    return 0.001f;
}

void calMA(QList<Analyse_Unit>& bars, qint32 readNum)
{
    const int k = int(std::min<qsizetype>(std::max(readNum, 0), bars.size()));
    const float placeholder = 0.00001f;
    for (int i = 0; i < k; ++i) {
        Analyse_Unit& bar = bars[i];
        if (i < 4) {
            bar.maFive = placeholder;
            continue;
        }
        float sum = 0;
        for (int j = i - 4; j <= i; ++j)
            sum += bars.at(j).closep;
        bar.maFive = sum / 5;
    }
    // Two adjacent 5-bar means make the 10-bar mean: at i 9 they cover bars 5 to 9 and 0 to 4. The
    // passes must run in this order, and no placeholder enters the mean, as i - 5 is at least 4.
    for (int i = 0; i < k; ++i)
        bars[i].maTen = i < 9 ? placeholder : (bars.at(i).maFive + bars.at(i - 5).maFive) * 0.5f;
    for (int i = 0; i < k; ++i)
        bars[i].maTwn = i < 19 ? placeholder : (bars.at(i).maTen + bars.at(i - 10).maTen) * 0.5f;
}

void calVol(ZbChart& chart)
{
    zbi::ensureRecords(chart);
    const QList<Analyse_Unit>& bars = chart.m_AnalyseData;
    QList<zb_Unit>& records = chart.m_ZbData;
    const int count = zbi::smallest({records.size(), bars.size(), chart.m_ReadNum});
    for (int i = 0; i < count; ++i) {
        if (i < 4) {
            records[i].vol_Five = float(bars.at(i).volumn);
            continue;
        }
        float sum = 0;
        for (int j = i - 4; j <= i; ++j)
            sum += float(bars.at(j).volumn);
        records[i].vol_Five = sum / 5;
    }
    for (int i = 0; i < count; ++i)
        records[i].vol_Ten =
            i < 9 ? float(bars.at(i).volumn) : (records.at(i).vol_Five + records.at(i - 5).vol_Five) * 0.5f;
}

void calZB(ZbChart& chart, qint32 zbIndex)
{
    chart.myCalcZb.setM_nDataNum(qint16(chart.m_ReadNum));
    zbi::ensureRecords(chart);
    using Formula = void (*)(ZbChart&);
    // The position in the table is the indicator's index, so reordering entries changes which
    // formula an index runs.
    static constexpr Formula formulas[kZbCount] = {
        zbi::macd, zbi::kdj, zbi::rsi,  zbi::bias, zbi::dma, zbi::obv, zbi::roc,
        zbi::mtm,  zbi::cr,  zbi::dmi,  zbi::brar, zbi::vr,  zbi::trix, zbi::emv,
        zbi::wr,   zbi::cci, zbi::psy,  zbi::dpo,  zbi::boll, zbi::asi, zbi::sar};
    if (zbIndex < 0 || zbIndex >= kZbCount)
        return;
    formulas[zbIndex](chart);
}

namespace zbi {

void fromSeries(ZbChart& chart, const ZbSeries& series, Line line)
{
    const int count = smallest({barCount(chart), chart.m_ZbData.size(), series.size()});
    for (int i = 0; i < count; ++i)
        chart.m_ZbData[i].*line = zbValue(series.at(i));
}

void averageInto(ZbChart& chart, const ZbSeries& series, qint16 k, Line line)
{
    // SMA works in place, hence the copy. With fewer bars than k it returns early, and the line
    // receives the series itself.
    ZbSeries average = series;
    chart.myCalcZb.SMA(average, qint16(barCount(chart)), k);
    fromSeries(chart, average, line);
}

} // namespace zbi
