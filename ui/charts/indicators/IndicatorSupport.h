#pragma once
// What the indicator formulas share: series built from the bars, the record list, the pane's range and the
// guarded division. Internal to the indicator library.

#include "ui/charts/indicators/IndicatorFormulas.h"

#include <algorithm>
#include <initializer_list>

namespace zbi {

using Line = float zb_Unit::*;
using BarField = float Analyse_Unit::*;

// n of the formulas: min(m_ReadNum, bars), as a 16-bit count.
int barCount(const ZbChart& chart);
// "%f" of one field of the first count bars (of every bar with count -1).
ZbSeries barSeries(const QList<Analyse_Unit>& bars, BarField field, qsizetype count = -1);
// Closes, highs and lows of the first n bars, as texts.
struct PriceTexts {
    ZbSeries closes;
    ZbSeries highs;
    ZbSeries lows;
};
PriceTexts priceTexts(const ZbChart& chart);
// The smallest of the sizes given, as an int.
inline int smallest(std::initializer_list<qsizetype> sizes)
{
    return int(std::max<qsizetype>(0, std::min(sizes)));
}
// One record per bar read: a shorter list is rebuilt with fresh records, a long enough one is overwritten.
void ensureRecords(ZbChart& chart);
// num / den, or the missing value when den is 0 or either side is missing.
float quotient(float num, float den);
inline bool missing(float v)
{
    return v == kZbMissing;
}

// The range over the given lines: seeded from record seed, then widened by records first .. end-1 (both clipped
// to the list). Values that zbUsable refuses are passed over; with none usable the range stays as it was.
void rangeOver(ZbChart& chart, std::initializer_list<Line> lines, int seed, int first, int end);
// The common rule: runs when there is a record and the list reaches m_LeftNum; seeds from the record left of the
// window, so that the segment entering it fits.
void paneRange(ZbChart& chart, std::initializer_list<Line> lines);

// For the first count entries: the text of f(i), appended to a new series.
template <typename F>
ZbSeries built(int count, F f)
{
    ZbSeries series;
    series.reserve(count);
    for (int i = 0; i < count; ++i)
        series.append(zbText(f(i)));
    return series;
}

// The previous entry of the series; bar 0 keeps its own.
inline ZbSeries previous(const CalcZb& calc, const ZbSeries& series)
{
    ZbSeries shifted = series;
    calc.REF(shifted, series, 1);
    return shifted;
}

inline float at(const ZbSeries& series, int i)
{
    return zbValue(series.at(i));
}

inline float positiveOrZero(float v)
{
    return v > 0 ? v : 0.0f;
}

// The formulas, by family.
void macd(ZbChart& chart);
void kdj(ZbChart& chart);
void rsi(ZbChart& chart);
void bias(ZbChart& chart);
void dma(ZbChart& chart);
void obv(ZbChart& chart);
void roc(ZbChart& chart);
void mtm(ZbChart& chart);
void cr(ZbChart& chart);
void brar(ZbChart& chart);
void vr(ZbChart& chart);
void trix(ZbChart& chart);
void emv(ZbChart& chart);
void psy(ZbChart& chart);
void dpo(ZbChart& chart);
void dmi(ZbChart& chart);
void wr(ZbChart& chart);
void cci(ZbChart& chart);
void boll(ZbChart& chart);
void asi(ZbChart& chart);
void sar(ZbChart& chart);

} // namespace zbi

namespace zbi {

// line[i] = entry i of the series, read back, for the first n records.
void fromSeries(ZbChart& chart, const ZbSeries& series, Line line);
// The k-bar simple average of a copy of the series into line.
void averageInto(ZbChart& chart, const ZbSeries& series, qint16 k, Line line);

} // namespace zbi
