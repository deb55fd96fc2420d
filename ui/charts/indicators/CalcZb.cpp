/*
 * Computes averages, running sums, window extremes, deviations and counts over series whose
 * entries are number texts. zbValue reads an entry and zbText writes a result with six decimals,
 * so a recursion over its own output, as in EXPMA, carries that rounding forward. The two-series
 * primitives take their length from m_nDataNum, which must be set before they are called, and work
 * inside the lists given. Entries they do not reach, such as those before the first value, keep
 * the caller's text, so out has to be sized and filled beforehand.
 */
#include "ui/charts/indicators/CalcZb.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The text of a number is short; anything longer than this is not a number worth reading in full.
constexpr qsizetype kMaxNumberText = 63;

// The Latin-1 bytes of the text's start, zero-terminated, for the C readers.
struct NumberBytes {
    char bytes[kMaxNumberText + 1];
    explicit NumberBytes(const QString& text)
    {
        const qsizetype n = std::min(text.size(), kMaxNumberText);
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = text.at(i).unicode();
            bytes[i] = c < 0x80 ? char(c) : '?';
        }
        bytes[n] = '\0';
    }
};

bool isMissing(float v)
{
    // The exact comparison holds after a trip through text, because 7654321 is below 2^24 and a
    // float stores it without rounding.
    return v == kZbMissing;
}

// The first count entries read once, for the primitives that read an entry many times.
std::vector<float> readAll(const ZbSeries& series, qsizetype count)
{
    std::vector<float> values;
    values.reserve(size_t(std::max<qsizetype>(0, count)));
    for (qsizetype i = 0; i < count; ++i)
        values.push_back(zbValue(series.at(i)));
    return values;
}

} // namespace

QString zbText(float value)
{
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, "%f", double(value));
    // snprintf returns the length the full text would need, or a negative number on failure; the
    // clamp keeps the read inside the buffer in both cases.
    return QString::fromLatin1(buffer, std::clamp(n, 0, int(sizeof buffer) - 1));
}

QString zbIntText(qint64 value)
{
    return QString::number(value);
}

float zbValue(const QString& text)
{
    // Read as double first, then narrowed: the platform reader does the same, and a six-decimal text lands on
    // the same float either way.
    const NumberBytes number(text);
    return float(std::strtod(number.bytes, nullptr));
}

qint64 zbIntValue(const QString& text)
{
    const NumberBytes number(text);
    return std::strtoll(number.bytes, nullptr, 10); // saturates at the 64-bit limits
}

ZbSeries zbFilled(qsizetype count, const QString& text)
{
    ZbSeries series;
    series.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        series.append(text);
    return series;
}

int CalcZb::span(const ZbSeries& out, const ZbSeries& in) const
{
    return int(std::min<qsizetype>({qsizetype(m_nDataNum), out.size(), in.size()}));
}

// ---- in place

void CalcZb::SMA(ZbSeries& x, qint16 n, qint16 N) const
{
    const int count = int(std::min<qsizetype>(n, x.size()));
    if (N <= 0 || count <= 0 || N > count)
        return;
    // Every window reads the entries as they were before any was replaced.
    const std::vector<float> values = readAll(x, count);
    const auto windowSum = [&values](int first, int last) {
        float sum = 0;
        for (int k = first; k <= last; ++k) {
            // Missing entries are left out of the sum while the divisor stays the window length:
            // missing, 4 and 8 with N 3 give 12 / 3 = 4.
            if (!isMissing(values[k]))
                sum += values[k];
        }
        return sum;
    };
    // Full windows divide by N; the lead-in below divides by the entries it has. With N 3, the
    // entries 1, 2, 3, 4 become 1, 1.5, 2, 3.
    for (int i = count - 1; i >= N - 1; --i)
        x[i] = zbText(windowSum(i - N + 1, i) / float(N));
    for (int i = N - 2; i >= 0; --i)
        x[i] = zbText(windowSum(0, i) / float(i + 1));
}

void CalcZb::EMA(ZbSeries& x, qint16 n, qint16 N) const
{
    const int count = int(std::min<qsizetype>(n, x.size()));
    if (N <= 0 || count < 2)
        return;
    // Ascending order matters: entry i - 1 already holds its average when entry i is read, and
    // entry 0 is the seed. With N 3, a 3 followed by 6 gives (3 * 2 + 6) / 3 = 4.
    for (int i = 1; i < count; ++i)
        x[i] = zbText((zbValue(x.at(i - 1)) * float(N - 1) + zbValue(x.at(i))) / float(N));
}

void CalcZb::EXPMEMA(ZbSeries& x, qint16 n, qint16 N) const
{
    if (N <= 0)
        return;
    // The simple average of the first N entries seeds the recursion at N - 1. With fewer than N
    // entries SMA returns early and the loop below does not run, so the series stays as it was.
    SMA(x, std::min(n, N), N);
    const int count = int(std::min<qsizetype>(n, x.size()));
    for (int i = N; i < count; ++i)
        x[i] = zbText((zbValue(x.at(i - 1)) * float(N - 1) + 2 * zbValue(x.at(i))) / float(N + 1));
}

void CalcZb::QLMEMA(ZbSeries&, qint16, qint16) const {}

// ---- two series

void CalcZb::REF(ZbSeries& out, const ZbSeries& in, qint16 N) const
{
    const int D = m_nDataNum;
    if (N < 0 || N >= D)
        return;
    // The first N entries of out keep their text; zbi::previous relies on this to let bar 0 keep
    // its own. out must be a different list from in, as the ascending copy would otherwise read
    // entries it has just replaced.
    for (int i = 0; i < D - N && i < in.size() && i + N < out.size(); ++i)
        out[i + N] = in.at(i);
}

void CalcZb::SUM(ZbSeries& out, const ZbSeries& in, qint16 N) const
{
    const int D = m_nDataNum;
    const int limit = span(out, in);
    const int s = GetMeanlessNum1(in, m_nDataNum);
    if (s >= D)
        return;
    // An N outside 1 .. D - 1 makes the window the whole history, a running total from s. With N
    // 2, the entries 1, 2, 3 give 1, 3, 5.
    const int M = (N > 0 && N < D) ? N : D;
    float total = 0;
    for (int j = s; j < s + M && j < limit; ++j) {
        total += zbValue(in.at(j));
        out[j] = zbText(total);
    }
    for (int j = s + M; j < limit; ++j) {
        total = total + (zbValue(in.at(j)) - zbValue(in.at(j - M)));
        out[j] = zbText(total);
    }
}

void CalcZb::extreme(ZbSeries& out, const ZbSeries& in, qint16 N, Extreme which) const
{
    const int D = m_nDataNum;
    const int limit = span(out, in);
    const int s = GetMeanlessNum1(in, m_nDataNum);
    const int P = N > 0 ? N : D;
    if (s >= limit)
        return;
    // Ties move to the later entry.
    const std::vector<float> values = readAll(in, limit);
    const auto better = [&values, which](int candidate, int best) {
        const float c = values[candidate];
        const float b = values[best];
        return which == Extreme::Highest ? c >= b : c <= b;
    };
    int b = s;
    // The window covers everything since s here, so the best entry cannot drop out and needs no
    // rescan. Entry s itself keeps what out held.
    if (P == D) {
        for (int i = s + 1; i < limit; ++i) {
            if (better(i, b))
                b = i;
            out[i] = in.at(b);
        }
        return;
    }
    if (P > D)
        return;
    for (int i = s + 1; i <= s + P - 2 && i < limit; ++i) {
        if (better(i, b))
            b = i;
    }
    for (int i = (P < 3 ? s + 1 : s + P - 1); i < limit; ++i) {
        // While the best index is inside the window, a comparison with the new entry is enough.
        // Once it falls out, the window is searched again: with P 3, i 5 and b 2, entries 3 to 5
        // are scanned.
        if (i - b < P) {
            if (better(i, b))
                b = i;
        } else {
            b = i - P + 1;
            for (int k = b + 1; k <= i; ++k) {
                if (better(k, b))
                    b = k;
            }
        }
        out[i] = in.at(b);
    }
}

void CalcZb::HHV(ZbSeries& out, const ZbSeries& in, qint16 N) const
{
    extreme(out, in, N, Extreme::Highest);
}

void CalcZb::LLV(ZbSeries& out, const ZbSeries& in, qint16 N) const
{
    extreme(out, in, N, Extreme::Lowest);
}

// The mean of the last N entries moves by one division per entry; deviation(values, mean) gives the result
// written at the window's last index.
template <typename Deviation>
void CalcZb::windowDeviation(ZbSeries& out, const ZbSeries& in, qint16 N, Deviation deviation) const
{
    const int D = m_nDataNum;
    const int limit = span(out, in);
    const int s = GetMeanlessNum1(in, m_nDataNum);
    // Without one full window nothing is written. The check also keeps last - N + 1 at 0 or above
    // in result, since last starts at s + N - 1.
    if (N <= 0 || s + N > D || s + N > limit)
        return;
    const std::vector<float> values = readAll(in, limit);
    const float fN = float(N);
    float mean = 0;
    for (int k = s; k < s + N; ++k)
        mean += values[k] / fN;
    const auto result = [&](int last) {
        out[last] = zbText(deviation(std::span<const float>(values).subspan(size_t(last - N + 1), size_t(N)), mean, fN));
    };
    result(s + N - 1);
    for (int i = s + N; i < limit; ++i) {
        // result reads mean by reference, so the mean must move first. With N 3 and values 1, 2,
        // 3, 6 it goes from 2 to 2 + (6 - 1) / 3 = 3.667.
        mean = mean + (values[i] - values[i - N]) / fN;
        result(i);
    }
}

void CalcZb::AVEDEV(ZbSeries& out, const ZbSeries& in, qint16 N) const
{
    windowDeviation(out, in, N, [](std::span<const float> values, float mean, float fN) {
        float sum = 0;
        for (float v : values)
            sum += std::fabs(v - mean);
        return sum / fN;
    });
}

void CalcZb::STD(ZbSeries& out, const ZbSeries& in, qint16 N) const
{
    windowDeviation(out, in, N, [](std::span<const float> values, float mean, float fN) {
        float sum = 0;
        for (float v : values)
            sum += (v - mean) * (v - mean);
        return std::sqrt(sum / fN);
    });
}

void CalcZb::COUNT(ZbSeries& out, const ZbSeries& in, qint16 N) const
{
    const int D = m_nDataNum;
    const int limit = span(out, in);
    const int s = GetMeanlessNum1(in, m_nDataNum);
    const int P = N > 0 ? N : D;
    if (P <= 0 || s >= D)
        return;
    qint16 c = 0;
    for (int j = s; j < s + P && j < limit; ++j) {
        if (double(zbValue(in.at(j))) > 0.000001)
            ++c;
        out[j] = zbIntText(c);
    }
    for (int j = s + P; j < limit; ++j) {
        // Taken off only above 0.0001: the two thresholds differ, so a tiny flag counts in but never out.
        if (c > 0 && double(zbValue(in.at(j - P))) > 0.0001)
            --c;
        if (double(zbValue(in.at(j))) > 0.000001)
            ++c;
        out[j] = zbIntText(c);
    }
}

void CalcZb::EXPMA(ZbSeries& out, const ZbSeries& in, qint16 N) const
{
    const int D = m_nDataNum;
    const int limit = span(out, in);
    const int s = GetMeanlessNum1(in, m_nDataNum);
    if (N < 0 || s + N > D || s >= limit)
        return;
    out[s] = in.at(s);
    // The previous result is read back from out, so the order must be ascending. With N 5, a
    // previous 10 and a new 16 give (10 * 4 + 2 * 16) / 6 = 12.
    for (int i = s + 1; i < limit; ++i)
        out[i] = zbText((zbValue(out.at(i - 1)) * float(N - 1) + 2 * zbValue(in.at(i))) / float(N + 1));
}

void CalcZb::Dma(ZbSeries& out, const ZbSeries& x, const ZbSeries& a) const
{
    const int limit = std::min(span(out, x), int(a.size()));
    const auto missing = [](float v) { return std::fabs(double(v) - double(kZbMissing)) <= 0.00001; };
    int k = 0;
    while (k < limit && (missing(zbValue(x.at(k))) || missing(zbValue(a.at(k)))))
        ++k;
    if (k >= limit)
        return;
    // The first entry with a value starts the average at itself.
    out[k] = x.at(k);
    for (int i = k + 1; i < limit; ++i) {
        // A weight of 1.00001 or more, which includes a missing one, takes the entry of x
        // unchanged. With weight 0.25, a value of 8 after 4 gives 2 + 3 = 5.
        const float weight = zbValue(a.at(i));
        const float value = zbValue(x.at(i));
        out[i] = double(weight) < 1.00001 ? zbText(weight * value + (1 - weight) * zbValue(out.at(i - 1)))
                                          : x.at(i);
    }
}

// ---- counting, buffers and bars

qint16 CalcZb::GetMeanlessNum1(const ZbSeries& series, qint16 n)
{
    qint16 count = 0;
    while (count < n && count < series.size() && isMissing(zbValue(series.at(count))))
        ++count;
    return count;
}

qint16 CalcZb::GetMeanlessNum(std::span<const float> buffer, qint16 n)
{
    qint16 count = 0;
    while (count < n && size_t(count) < buffer.size() && isMissing(buffer[count]))
        ++count;
    return count;
}

void CalcZb::SET_NULL(std::span<float> buffer, qint16 from, qint16 num) const
{
    const int k = std::min(num, m_nDataNum);
    if (k <= 0 || from < 0)
        return;
    for (size_t i = size_t(from); i < size_t(from) + size_t(k) && i < buffer.size(); ++i)
        buffer[i] = kZbMissing;
}

void CalcZb::SUB(std::span<const float> a, std::span<const float> b, qint16 n, std::span<float> r)
{
    // n is raised to 0 before the cast, because a negative value would become a huge unsigned
    // bound.
    for (size_t i = 0; i < size_t(std::max<qint16>(n, 0)) && i < a.size() && i < b.size() && i < r.size(); ++i)
        r[i] = a[i] - b[i];
}

void CalcZb::LOW_HIGH(const QList<Analyse_Unit>& bars, qint16 current, qint16 n, float* theLow, float* theHigh)
{
    // For current 10 and n 9 the window is bars 2 to 10. On the early return below the two outputs
    // are not written, so the caller presets them.
    const int start = std::max(0, current - n + 1);
    if (start >= bars.size() || !theLow || !theHigh)
        return;
    float high = bars.at(start).highp;
    float low = bars.at(start).lowp;
    const int last = std::min<qsizetype>(current, bars.size() - 1);
    for (int i = start + 1; i <= last; ++i) {
        high = std::max(high, bars.at(i).highp);
        low = std::min(low, bars.at(i).lowp);
    }
    *theLow = low;
    *theHigh = high;
}
