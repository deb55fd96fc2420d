// Older bars merged in front of the held ones, and the newest bar kept current from the live quote snapshots.

#include "ui/charts/DataFxtComponent.h"

#include "client/protocol/EGetData.h"

#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.ui.charts.debug" on.
Q_LOGGING_CATEGORY(lcKLine, "qh.ui.charts", QtInfoMsg)
} // namespace

namespace {

// A volume worked out in 64 bits (snapshot totals may pass 32 bits), cut towards zero into the bar's field.
qint32 volumeField(double volume)
{
    if (!std::isfinite(volume))
        return 0;
    const double cut = std::trunc(volume);
    return qint32(std::clamp(cut, double(std::numeric_limits<qint32>::min()),
                             double(std::numeric_limits<qint32>::max())));
}

struct MinutePeriod {
    qint32 length;   // minutes per bar
    qint32 firstBar; // the time of the day's first bar
};

constexpr MinutePeriod kMinutePeriods[] = {{5, 575}, {15, 585}, {30, 600}, {60, 630}};

// Gaps between the trading sessions, as (end of a session, start of the next), from the hub's boundaries.
QList<std::pair<qint32, qint32>> sessionBreaks(const EGetData& hub)
{
    QList<std::pair<qint32, qint32>> breaks;
    for (qsizetype k = 1; k + 1 < hub.timeArray.size(); k += 2) {
        const qint32 end = hub.timeArray.at(k).toInt();
        const qint32 next = hub.timeArray.at(k + 1).toInt();
        if (next > end)
            breaks.append({end, next});
    }
    return breaks;
}

} // namespace

void DataFxtComponent::updateKLine(const QList<Analyse_Unit>& bars)
{
    if (!bars.isEmpty())
        m_AnalyseData = bars + m_AnalyseData;
    m_ZbData.clear();
    m_ReadNum += qint32(bars.size());
    m_LeftNum = std::max(0, m_ReadNum - m_DrawNum); // the newest bars again
    calDataEx();
    calMA();
    calZB();
    calIt();
    dataFlag = true;
    moreFxtFlag = false;
    if (crossShown() && !m_AnalyseData.isEmpty()) {
        // The same bar as before, now further from the start.
        cursor = std::min<qint64>(qint64(cursor) + bars.size(), m_AnalyseData.size() - 1);
        moveCross(QPointF((cursor - m_LeftNum) * dPer + m_dWidth * 0.5f, priceY(m_AnalyseData.at(cursor).closep)));
    }
}

bool DataFxtComponent::refreshAnalyse(const SinHqInfo& snapshot, qint32 nowDate, qint32 nowHour, qint32 nowMinute)
{
    if (moreFxtFlag || fqFlag == 2 || m_AnalyseData.isEmpty())
        return true;
    if (periodIndex >= 0 && periodIndex <= 3)
        refreshMinuteBar(snapshot, nowDate, nowHour, nowMinute);
    else if (periodIndex == 4)
        refreshDayBar(snapshot, nowDate);
    else if (periodIndex == 5 || periodIndex == 6)
        refreshLongBar(snapshot, nowDate);
    calDataEx();
    calMA();
    calIt();
    dataFlag = true;
    DisplayIt();
    return true;
}

void DataFxtComponent::refreshMinuteBar(const SinHqInfo& q, qint32 nowDate, qint32 nowHour, qint32 nowMinute)
{
    const MinutePeriod period = kMinutePeriods[periodIndex];
    const qint32 first = getTodayCursor(nowDate, period.firstBar);
    if (first < 0 || !eGetData)
        return;
    const EGetData& hub = *eGetData;
    const qint32 n = hub.getKivMinute(nowHour, nowMinute);
    // The end of the current minute along the sessions. The hub already maps the last minute of a session to the
    // start of the next; that minute still belongs to the bar that ends the session, so it ends one minute after
    // the minute before it.
    qint32 minuteEnd = hub.getMinuteFromFZ(n - 1, 1);
    const qint32 previousEnd = hub.getMinuteFromFZ(n - 2, 1);
    if (n >= 2 && minuteEnd > previousEnd + 1)
        minuteEnd = previousEnd + 1;

    const qsizetype last = m_AnalyseData.size() - 1;
    const bool index = q.zsflag;
    Analyse_Unit& newest = m_AnalyseData[last];
    if (minuteEnd > newest.time) {
        // Today's amount and volume so far, less what the bars of today already hold.
        double amount = 0;
        qint64 volume = 0;
        for (qsizetype i = first; i <= last; ++i) {
            amount += m_AnalyseData.at(i).amount;
            volume += m_AnalyseData.at(i).volumn;
        }
        Analyse_Unit bar;
        bar.date = nowDate;
        bar.time = newest.time + period.length;
        for (const auto& [end, next] : sessionBreaks(hub)) {
            if (newest.time == end)
                bar.time = next + period.length; // the first bar after a break
        }
        // A price of 0.01 or less is no trade yet: the bar opens at the last close instead.
        const float price = q.nowP > 0.01f ? q.nowP : newest.closep;
        bar.openp = bar.highp = bar.lowp = bar.closep = price;
        bar.amount = float(double(q.amount) - amount);
        bar.volumn = index ? volumeField(double(bar.amount) / 100) : volumeField(double(q.volume) * 100 - double(volume));
        m_AnalyseData.append(bar);
        ++m_ReadNum;
        m_LeftNum = std::max(0, m_ReadNum - m_DrawNum);
        cursor = m_LeftNum + m_DrawNum - 1;
        return;
    }
    if (q.nowP > 0.01f) {
        newest.highp = std::max(newest.highp, q.nowP);
        newest.lowp = std::min(newest.lowp, q.nowP);
        newest.closep = q.nowP;
    }
    double amount = 0;
    qint64 volume = 0;
    for (qsizetype i = first; i < last; ++i) {
        amount += m_AnalyseData.at(i).amount;
        volume += m_AnalyseData.at(i).volumn;
    }
    newest.amount = float(double(q.amount) - amount);
    newest.volumn = index ? volumeField(double(newest.amount) / 100) : volumeField(double(q.volume) * 100 - double(volume));
}

void DataFxtComponent::refreshDayBar(const SinHqInfo& q, qint32 nowDate)
{
    Analyse_Unit& newest = m_AnalyseData.last();
    if (newest.date != nowDate)
        return;
    if (q.maxP > 0.01f)
        newest.highp = q.maxP;
    if (q.minP > 0.01f)
        newest.lowp = q.minP;
    if (q.nowP > 0.01f)
        newest.closep = q.nowP;
    newest.amount = q.amount;
    newest.volumn = volumeField(q.zsflag ? double(q.volume) : double(q.volume) * 100);
}

void DataFxtComponent::refreshLongBar(const SinHqInfo& q, qint32 nowDate)
{
    // What the day added since the last look, whatever the date, so that no increase is added twice.
    const float amountDiff = q.amount - oriAmount;
    const float volDiff = q.volume - oriVol;
    oriAmount = q.amount;
    oriVol = q.volume;
    qCDebug(lcKLine).noquote() << QString::asprintf("amountDiff is %f and volDiff id %f", double(amountDiff), double(volDiff));
    Analyse_Unit& newest = m_AnalyseData.last();
    if (newest.date != nowDate)
        return;
    if (q.maxP > 0.01f && q.maxP > newest.highp)
        newest.highp = q.maxP;
    if (q.minP > 0.01f && q.minP < newest.lowp)
        newest.lowp = q.minP;
    if (q.nowP > 0.01f)
        newest.closep = q.nowP;
    newest.amount = newest.amount + amountDiff;
    newest.volumn = volumeField(double(newest.volumn) + (q.zsflag ? double(volDiff) : double(volDiff) * 100));
}
