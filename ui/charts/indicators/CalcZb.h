#pragma once
// Series primitives of the chart indicators. A series is a list of number texts, one per bar, oldest first; an
// entry is read as a 32-bit float and a result is written with "%f" (counts with "%d"), so every value that goes
// through a series carries six decimals. The missing value marks an entry without a value.
//
// The two-series primitives work on the first m_nDataNum entries; every primitive also stops at the end of the
// lists it is given. Main thread only, one computation at a time.

#include "client/records/ChartRecords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <span>

using ZbSeries = QStringList;

inline constexpr float kZbMissing = 7654321.0f;

// "%f" of the value widened to double, and "%d".
QString zbText(float value);
QString zbIntText(qint64 value);
// The number at the start of the text: 0 when there is none.
float zbValue(const QString& text);
// The integer part of the number at the start of the text (decimals dropped), saturated to 64 bits.
qint64 zbIntValue(const QString& text);
// A series of count entries, each the given text.
ZbSeries zbFilled(qsizetype count, const QString& text);

class CalcZb {
public:
    qint16 m_nDataNum = 0; // D: the length the two-series primitives work on
    void setM_nDataNum(qint16 value) { m_nDataNum = value; }

    // In place, over the first n entries.
    void SMA(ZbSeries& x, qint16 n, qint16 N) const;
    void EMA(ZbSeries& x, qint16 n, qint16 N) const;
    void EXPMEMA(ZbSeries& x, qint16 n, qint16 N) const;
    void QLMEMA(ZbSeries& x, qint16 n, qint16 N) const;

    // out receives, in is only read.
    void REF(ZbSeries& out, const ZbSeries& in, qint16 N) const;
    void SUM(ZbSeries& out, const ZbSeries& in, qint16 N) const;
    void HHV(ZbSeries& out, const ZbSeries& in, qint16 N) const;
    void LLV(ZbSeries& out, const ZbSeries& in, qint16 N) const;
    void AVEDEV(ZbSeries& out, const ZbSeries& in, qint16 N) const;
    void STD(ZbSeries& out, const ZbSeries& in, qint16 N) const;
    void COUNT(ZbSeries& out, const ZbSeries& in, qint16 N) const;
    void EXPMA(ZbSeries& out, const ZbSeries& in, qint16 N) const;
    // Dynamic average of x with the per-entry weight a; starts at the first entry where neither is missing.
    void Dma(ZbSeries& out, const ZbSeries& x, const ZbSeries& a) const;

    // Leading run of missing values among the first n entries.
    static qint16 GetMeanlessNum1(const ZbSeries& series, qint16 n);
    static qint16 GetMeanlessNum(std::span<const float> buffer, qint16 n);
    // The missing value into min(num, D) floats from index from (inside the buffer).
    void SET_NULL(std::span<float> buffer, qint16 from, qint16 num) const;
    // r[i] = a[i] - b[i] for the first n entries that all three buffers hold.
    static void SUB(std::span<const float> a, std::span<const float> b, qint16 n, std::span<float> r);
    // Lowest low and highest high of bars current-n+1 .. current (clipped to the bars); nothing when the window
    // starts past the last bar.
    static void LOW_HIGH(const QList<Analyse_Unit>& bars, qint16 current, qint16 n, float* theLow, float* theHigh);

private:
    enum class Extreme { Highest, Lowest };
    void extreme(ZbSeries& out, const ZbSeries& in, qint16 N, Extreme which) const;
    template <typename Deviation>
    void windowDeviation(ZbSeries& out, const ZbSeries& in, qint16 N, Deviation deviation) const;
    // D, bounded by the sizes of the series a primitive touches.
    int span(const ZbSeries& out, const ZbSeries& in) const;
};
