#include "peers/MarketCharts.h"

#include "client/protocol/BarVolumeScale.h"
#include "client/protocol/EGetData.h"
#include "client/records/SinHqInfo.h"
#include "client/wire/QuoteBody.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "platform/TextCodec.h"

#include <QTimeZone>

#include <cmath>
#include <vector>

namespace peers {
namespace {

using quotebody::append;
using quotebody::appendFixed;
using quotebody::appendU16;
using quotebody::field;

constexpr int kSessionMinutes = 240;
constexpr int kMaxBars = 1000;  // keeps a reply under the 65,535-byte body limit
constexpr int kMaxTicks = 1000;

// Section bits of the combined answer.
constexpr quint32 kQuote = 0x01, kMinutes = 0x02, kBars = 0x04, kTicks = 0x08, kFinance = 0x20, kCapital = 0x40;

// The bytes of a fixed text slot up to its first zero byte.
QByteArray slotText(const QByteArray& request, qsizetype at, qsizetype width)
{
    const QByteArray slot = request.mid(at, width);
    const qsizetype zero = slot.indexOf('\0');
    return zero < 0 ? slot : slot.left(zero);
}

float cents(double price)
{
    return float(std::round(price * 100) / 100);
}

// A small integer hash, so that figures look random and stay the same from one request to the next.
quint32 mix(quint32 a, quint32 b)
{
    quint32 h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Minute of the day of a session slot: 09:30-11:29 and 13:00-14:59.
int minuteOfSlot(int slot)
{
    return slot < 120 ? 570 + slot : 780 + slot - 120;
}

// Figures of one security: one price series, minute by minute, from which its quote, its minutes, its ticks and
// the bars of every period are all taken. Day t counts trading days back from the session day (0 the session day
// itself).
class StockSeries {
public:
    StockSeries(const MarketStock& stock, const QDate& sessionDay) : m_sessionDay(sessionDay), m_index(stock.index)
    {
        // An index listed under a second code follows the series of its first.
        const qint16 setcode = stock.seriesCode.isEmpty() ? stock.setcode : stock.seriesSetcode;
        const QByteArray& code = stock.seriesCode.isEmpty() ? stock.code : stock.seriesCode;
        quint32 h = quint32(setcode) + 1;
        for (char c : code)
            h = mix(h, quint32(uchar(c)));
        m_seed = h;
        // An index stands in thousands of points, below 10,000 (the quote grid's columns hold four places).
        m_base = stock.index ? 1000.0 + double(h % 6000) : 4.0 + double(h % 4600) / 100.0;
        for (const QByteArray& part : stock.turnoverParts) {
            MarketStock index;
            index.setcode = setcode;
            index.code = part;
            index.index = true;
            m_parts.emplace_back(index, sessionDay);
        }
    }

    double close(int t) const
    {
        const double phase = double(m_seed % 628) / 100.0;
        return m_base * (1.0 + 0.25 * std::sin(double(t) / 17.0 + phase) + 0.08 * std::sin(double(t) / 5.3 + 2 * phase));
    }
    // Price at the end of a session slot of day t: from the previous close towards the day's close, with a wave
    // that fades out by the last slot, so that the day's last trade is its close (and the next day's previous
    // close).
    double minutePrice(int t, int slot) const
    {
        if (slot >= kSessionMinutes - 1)
            return close(t);
        const double from = close(t + 1);
        const double to = close(t);
        const double fade = double(kSessionMinutes - 1 - slot) / (kSessionMinutes - 1);
        const double wave = 0.004 * fade * std::sin(double(slot) / 7.0 + double(m_seed % 97) + t);
        return from + (to - from) * double(slot + 1) / kSessionMinutes + from * wave;
    }
    // The lots of a minute; an index made of others trades what they trade.
    qint32 minuteVolume(int t, int slot) const
    {
        if (!m_parts.empty()) {
            qint32 lots = 0;
            for (const StockSeries& part : m_parts)
                lots += part.minuteVolume(t, slot);
            return lots;
        }
        return qint32(200 + mix(m_seed, quint32(t * 1000 + slot)) % 800);
    }
    // The money of a minute: its lots at its price, or what the indices it is made of trade.
    double minuteAmount(int t, int slot) const
    {
        if (m_parts.empty())
            return double(minuteVolume(t, slot)) * 100 * double(cents(minutePrice(t, slot)));
        double amount = 0;
        for (const StockSeries& part : m_parts)
            amount += part.minuteAmount(t, slot);
        return amount;
    }
    // The volume of the session day's two trades in a slot (the first, then the second): a stock's add up to the
    // slot's lots. An index's tick counts hundreds of lots (the tick list reads it times 100, in the lots its day's
    // total counts): the two add up to the slot's whole hundreds, so that its ticks never outweigh its day.
    qint32 tickVolume(int slot, int second) const
    {
        const qint32 lots = m_index ? minuteVolume(0, slot) / 100 : minuteVolume(0, slot);
        if (lots < 2)
            return second ? lots : 0;
        const qint32 first = qint32(1 + mix(m_seed, quint32(slot)) % quint32(lots - 1));
        return second ? lots - first : first;
    }

    // Day t as its first `minutes` minutes add up: open (the first minute's price), high, low, close (the last
    // minute's), lots and money.
    struct Day {
        float open = 0, high = 0, low = 0, close = 0;
        qint64 volume = 0;
        double amount = 0;
    };
    Day day(int t, int minutes) const
    {
        Day d;
        for (int k = 0; k < minutes; ++k) {
            const float price = cents(minutePrice(t, k));
            if (k == 0)
                d.open = d.high = d.low = price;
            d.high = std::max(d.high, price);
            d.low = std::min(d.low, price);
            d.close = price;
            d.volume += minuteVolume(t, k);
            d.amount += minuteAmount(t, k);
        }
        return d;
    }

    // Trading day t back (weekends skipped).
    QDate dayDate(int t) const
    {
        QDate d = m_sessionDay;
        while (t > 0) {
            d = d.addDays(-1);
            if (d.dayOfWeek() <= 5)
                --t;
        }
        return d;
    }
    quint32 seed() const { return m_seed; }

private:
    QDate m_sessionDay;
    bool m_index = false;
    quint32 m_seed = 0;
    double m_base = 10;
    std::vector<StockSeries> m_parts;
};

qint32 ymd(const QDate& d)
{
    return d.year() * 10000 + d.month() * 100 + d.day();
}

struct Bar {
    qint32 date = 0;
    qint32 time = 0;
    float open = 0, high = 0, low = 0, close = 0, amount = 0;
    qint32 volume = 0;
};

void appendBar(QByteArray& out, const Bar& bar)
{
    append<qint32>(out, bar.date);
    append<qint32>(out, bar.time);
    append<float>(out, bar.open);
    append<float>(out, bar.high);
    append<float>(out, bar.low);
    append<float>(out, bar.close);
    append<float>(out, bar.amount);
    append<qint32>(out, bar.volume);
}

// The volume a bar carries for its lots: a stock's bars count shares, an index's the lots its quote's total counts;
// the longer periods go out divided by the scale the client multiplies them back by.
qint32 barVolume(qint64 lots, bool index, qint32 scale)
{
    return qint32((index ? lots : lots * 100) / std::max(scale, 1));
}

// A bar over the days from `first` back to `last` (t values, first >= last), each day as its minutes add up (the
// session day's so far): the sums and extremes of its daily bars. Its volume goes out divided by `scale`.
Bar spanBar(const StockSeries& s, bool index, int first, int last, int minutesToday, const QDate& date, qint32 scale)
{
    Bar bar;
    bar.date = ymd(date);
    qint64 volume = 0;
    double amount = 0;
    for (int t = first; t >= last; --t) {
        const StockSeries::Day d = s.day(t, t == 0 ? minutesToday : kSessionMinutes);
        if (t == first) {
            bar.open = d.open;
            bar.high = d.high;
            bar.low = d.low;
        }
        bar.high = std::max(bar.high, d.high);
        bar.low = std::min(bar.low, d.low);
        bar.close = d.close;
        volume += d.volume;
        amount += d.amount;
    }
    bar.amount = float(amount);
    bar.volume = barVolume(volume, index, scale);
    return bar;
}

} // namespace

MarketCharts::MarketCharts(const SyntheticMarket& market)
    : clock([&market] { return market.clock(); }), m_market(market)
{
}

namespace {

// The session a time shows: its day and the minutes of it that have passed. At weekends and before the open the
// last whole session is shown.
std::pair<QDate, int> sessionAt(const QDateTime& now)
{
    QDate day = now.date();
    int minutes = MarketCharts::minutesSoFar(now.time());
    if (minutes == 0 || day.dayOfWeek() > 5) {
        do
            day = day.addDays(-1);
        while (day.dayOfWeek() > 5);
        minutes = kSessionMinutes;
    }
    return {day, minutes};
}

// The session a time shows for a security: the market's, with none of its minutes traded for a stock that waits
// for its first trade.
std::pair<QDate, int> sessionOf(const MarketStock& stock, const QDateTime& now)
{
    const auto [day, minutes] = sessionAt(now);
    return {day, stock.untraded ? 0 : minutes};
}

} // namespace

MarketCharts::SessionQuote MarketCharts::sessionQuote(const MarketStock& stock, const QDateTime& now)
{
    const auto [day, minutes] = sessionOf(stock, now);
    const StockSeries s(stock, day);
    SessionQuote q;
    q.previous = cents(s.close(1));
    const StockSeries::Day today = s.day(0, minutes);
    q.open = today.open;
    q.high = today.high;
    q.low = today.low;
    q.last = today.close;
    q.volume = qint32(today.volume);
    q.amount = float(today.amount);
    // The last trade's lots, as the tick list ends with them.
    q.lastVolume = minutes ? s.tickVolume(minutes - 1, 1) : 0;
    // An index has no order book.
    for (int i = 0; i < 5 && q.last > 0 && !stock.index; ++i) {
        q.bidP[size_t(i)] = cents(q.last - 0.01 * i);
        q.askP[size_t(i)] = cents(q.last + 0.01 * (i + 1));
        q.bidV[size_t(i)] = qint32(10 + mix(s.seed(), quint32(i)) % 300);
        q.askV[size_t(i)] = qint32(10 + mix(s.seed(), quint32(i + 5)) % 300);
    }
    // Before its first trade only the opening auction's matched price stands, on both sides.
    if (stock.untraded) {
        q.bidP[0] = q.askP[0] = q.previous;
        q.bidV[0] = q.askV[0] = 1200;
    }
    return q;
}

QList<MarketCharts::Minute> MarketCharts::dayMinutes(const MarketStock& stock, const QDate& date,
                                                    const QDateTime& now)
{
    // Some twenty years of trading days back at most.
    constexpr int kMaxDaysBack = 5000;
    const auto [day, minutes] = sessionOf(stock, now);
    const StockSeries s(stock, day);
    QList<Minute> list;
    if (!date.isValid() || date > day || date.dayOfWeek() > 5)
        return list;
    int t = 0;
    for (QDate d = day; d > date; d = d.addDays(-1)) {
        if (d.addDays(-1).dayOfWeek() <= 5 && ++t > kMaxDaysBack)
            return list;
    }
    const int count = t == 0 ? minutes : kSessionMinutes;
    for (int k = 0; k < count; ++k)
        list.append({cents(s.minutePrice(t, k)), s.minuteVolume(t, k)});
    return list;
}

QDateTime MarketCharts::marketTime(const QDateTime& now)
{
    const QDate day = sessionAt(now).first;
    return day == now.date() ? now : QDateTime(day, QTime(15, 0), now.timeZone());
}

MarketCharts::Profile MarketCharts::profile(const MarketStock& stock)
{
    const quint32 seed = StockSeries(stock, QDate()).seed();
    Profile p;
    p.region = qint16(1 + seed % 31);
    // One the intraday chart names (it titles a stock with the industries 2 to 51).
    p.industry = qint16(2 + seed % 50);
    // An index has no shares and no earnings.
    if (stock.index)
        return p;
    p.totalShares = float(100 + seed % 900) * 1e6f;
    p.activeShares = p.totalShares * 0.8f;
    p.pe = 8 + float(seed % 400) / 10;
    return p;
}

bool MarketCharts::countsInBreadth(const MarketStock& stock)
{
    const QByteArray& c = stock.code;
    if (stock.index)
        return false;
    return stock.setcode == 1 ? c.startsWith('6') || c.startsWith("900")
                              : c.startsWith("00") || c.startsWith("30") || c.startsWith("20");
}

qint16 MarketCharts::breadthMarket(const MarketStock& index)
{
    return index.seriesCode.isEmpty() ? index.setcode : index.seriesSetcode;
}

MarketCharts::Breadth MarketCharts::breadth(const SyntheticMarket& market, qint16 setcode, const QDateTime& now)
{
    Breadth b;
    for (const MarketStock& stock : market.codeList(setcode)) {
        if (!countsInBreadth(stock))
            continue;
        const SessionQuote q = sessionQuote(stock, now);
        b.rising += q.last > 0 && q.last > q.previous;
        b.falling += q.last > 0 && q.last < q.previous;
    }
    return b;
}

const MarketStock* MarketCharts::find(qint16 setcode, const QByteArray& code) const
{
    return m_market.find(setcode, code);
}

int MarketCharts::minutesSoFar(const QTime& time)
{
    const int m = time.hour() * 60 + time.minute();
    if (m < 570)
        return 0;
    if (m < 690)
        return m - 570 + 1;
    if (m < 780)
        return 120;
    if (m < 900)
        return 120 + m - 780 + 1;
    return kSessionMinutes;
}

bool MarketCharts::continuousTrading(const QDateTime& now)
{
    const QTime t = now.time();
    return now.date().dayOfWeek() <= 5 &&
           ((t >= QTime(9, 30) && t < QTime(11, 30)) || (t >= QTime(13, 0) && t < QTime(15, 0)));
}

qint32 MarketCharts::tradingPhase(const QDateTime& now, bool star)
{
    const QTime t = now.time();
    if (now.date().dayOfWeek() > 5)
        return 5;
    if (t < QTime(9, 15))
        return 1;
    if (t < QTime(9, 30))
        return 2;
    if (t >= QTime(11, 30) && t < QTime(13, 0))
        return 13;
    if (t < QTime(14, 57))
        return 3;
    if (t < QTime(15, 0))
        return 4;
    return star && t >= QTime(15, 5) && t < QTime(15, 30) ? 7 : 5;
}

QByteArray MarketCharts::combinedData(const QByteArray& request) const
{
    const qint16 setcode = field<qint16>(request, 2);
    const MarketStock* stock = find(setcode, request.mid(4, 6));
    const quint32 wanted = field<quint32>(request, 18);
    QByteArray out;
    if (!stock) {
        append<qint32>(out, 0);
        return out;
    }
    const quint16 period = field<quint16>(request, 10);
    const int startxh = field<quint16>(request, 14);
    const int recNum = std::min<int>(field<quint16>(request, 16), kMaxBars);
    const qint16 tickStart = field<qint16>(request, 22);
    const int tickWanted = std::min<int>(field<quint16>(request, 24), kMaxTicks);

    const QDateTime now = clock();
    const auto [sessionDay, minutes] = sessionOf(*stock, now);
    const StockSeries s(*stock, sessionDay);

    const quint32 flags = wanted & (kQuote | kMinutes | kBars | kTicks | kFinance | kCapital);
    append<qint32>(out, qint32(flags));

    if (flags & kQuote) {
        SessionQuote q = sessionQuote(*stock, now);
        if (stock->index) {
            const Breadth b = breadth(m_market, breadthMarket(*stock), now);
            q.bidV[0] = b.rising;
            q.askV[0] = b.falling;
        }
        out.append(QByteArray(8, '\0'));
        appendU16(out, stock->setcode);
        appendFixed(out, stock->code, 6);
        appendFixed(out, encodeGb18030(stock->name), 8);
        for (float v : {q.previous, q.open, q.high, q.low, q.last})
            append<float>(out, v);
        append<qint32>(out, q.volume);
        append<qint32>(out, q.lastVolume);
        append<float>(out, q.amount);
        append<float>(out, float(q.volume / 2));
        append<float>(out, float(q.volume - q.volume / 2));
        for (float p : q.bidP)
            append<float>(out, p);
        for (qint32 v : q.bidV)
            append<qint32>(out, v);
        for (float p : q.askP)
            append<float>(out, p);
        for (qint32 v : q.askV)
            append<qint32>(out, v);
        out.append(char(0));
        const float previous = q.previous;
        const Profile p = profile(*stock);
        append<float>(out, p.totalShares / 10000);  // J_zgb, in ten thousands
        append<float>(out, p.activeShares / 10000); // ActiveCapital
        appendU16(out, p.region);                   // J_addr
        appendU16(out, p.industry);                 // J_hy
        append<float>(out, p.totalShares * previous); // J_zsz
        append<float>(out, p.pe);                   // J_syl
    }

    if (flags & kMinutes) {
        appendU16(out, minutes);
        double money = 0;
        qint64 lots = 0;
        for (int k = 0; k < minutes; ++k) {
            const float price = cents(s.minutePrice(0, k));
            const qint32 vol = s.minuteVolume(0, k);
            money += double(price) * vol;
            lots += vol;
            appendU16(out, minuteOfSlot(k));
            append<float>(out, price);
            append<float>(out, float(money / double(lots)));
            // An index's minute counts its turnover in hundreds of yuan, as the snapshot's amount does over the
            // day (the chart's live minute is the amount less 100 times the minutes held, over 100); a stock's
            // counts its lots.
            append<qint32>(out, stock->index ? qint32(std::lround(s.minuteAmount(0, k) / 100)) : vol);
        }
    }

    if (flags & kBars) {
        QList<Bar> bars; // newest first
        const int latest = minutes > 0 ? 0 : 1;
        static const std::pair<int, int> minuteSpans[] = {{0, 5}, {1, 15}, {2, 30}, {3, 60}, {7, 1}, {8, 1}};
        int span = 0;
        for (const auto& [p, m] : minuteSpans)
            if (p == period)
                span = m;
        if (span > 0) {
            const int perDay = kSessionMinutes / span;
            const int today = minutes > 0 ? (minutes + span - 1) / span : 0;
            for (int j = startxh; j < startxh + recNum; ++j) {
                const int t = j < today ? 0 : 1 + (j - today) / perDay;
                const int index = j < today ? today - 1 - j : perDay - 1 - (j - today) % perDay;
                Bar bar;
                bar.date = ymd(s.dayDate(t));
                const int first = index * span;
                const int lastSlot = std::min(first + span, t == 0 ? minutes : kSessionMinutes) - 1;
                bar.time = minuteOfSlot(first + span - 1) + 1;
                // A bar opens where the minute before it ended; the day's first at the day's opening price.
                bar.open = cents(s.minutePrice(t, std::max(first - 1, 0)));
                bar.close = cents(s.minutePrice(t, lastSlot));
                bar.high = std::max(bar.open, bar.close);
                bar.low = std::min(bar.open, bar.close);
                double amount = 0;
                qint64 lots = 0;
                for (int k = first; k <= lastSlot; ++k) {
                    const float p = cents(s.minutePrice(t, k));
                    bar.high = std::max(bar.high, p);
                    bar.low = std::min(bar.low, p);
                    lots += s.minuteVolume(t, k);
                    amount += s.minuteAmount(t, k);
                }
                bar.amount = float(amount);
                // An index's minute bars count their turnover in hundreds of yuan, as its minutes do (and as the
                // client's chart carries the newest bar on from the quote); a stock's count shares.
                bar.volume = stock->index ? qint32(std::llround(amount / 100)) : barVolume(lots, false, 1);
                bars.append(bar);
            }
        } else if (period == 5 || period == 6 || period == 10 || period == 11) {
            // Calendar periods end on their last weekday; the current one ends with the session day.
            const auto previousWeekday = [](QDate d) {
                do
                    d = d.addDays(-1);
                while (d.dayOfWeek() > 5);
                return d;
            };
            // Their volumes go out in the hundreds or ten thousands the client multiplies them back by.
            const qint32 scale = barVolumeScale(
                period, EGetData::GetBreedTypeStr2(stock->setcode, QString::fromLatin1(stock->code)));
            int t = latest;
            QDate d = s.dayDate(latest);
            for (int j = 0; j < startxh + recNum && d.year() > 1990; ++j) {
                const QDate end = d;
                QDate start;
                if (period == 5)
                    start = end.addDays(1 - end.dayOfWeek());
                else if (period == 6)
                    start = QDate(end.year(), end.month(), 1);
                else if (period == 10)
                    start = QDate(end.year(), ((end.month() - 1) / 3) * 3 + 1, 1);
                else
                    start = QDate(end.year(), 1, 1);
                const int last = t;
                for (QDate prev = previousWeekday(d); prev >= start; prev = previousWeekday(d)) {
                    d = prev;
                    ++t;
                }
                if (j >= startxh)
                    bars.append(spanBar(s, stock->index, t, last, minutes, end, scale));
                d = previousWeekday(d);
                ++t;
            }
        } else {
            for (int j = startxh; j < startxh + recNum; ++j)
                bars.append(spanBar(s, stock->index, latest + j, latest + j, minutes, s.dayDate(latest + j), 1));
        }
        appendU16(out, qint32(bars.size()));
        appendU16(out, startxh);
        for (auto it = bars.crbegin(); it != bars.crend(); ++it)
            appendBar(out, *it);
    }

    if (flags & kTicks) {
        // Two trades a minute; a negative start asks for the latest ones. A tick's time is its minute of the day,
        // as the tick list reads it (14:59 is 899).
        const int total = minutes * 2;
        const int first = tickStart < 0 ? std::max(0, total - tickWanted) : std::min<int>(tickStart, total);
        const int count = std::min(tickWanted, total - first);
        appendU16(out, count);
        out.append(QByteArray(6, '\0'));
        for (int i = first; i < first + count; ++i) {
            const int slot = i / 2;
            // The minute's first trade at the price the minute before ended on, its second at the minute's own:
            // every trade within the day's high and low, the last at the last price; the two share the minute's lots.
            appendU16(out, minuteOfSlot(slot));
            append<float>(out, cents(s.minutePrice(0, i % 2 || slot == 0 ? slot : slot - 1)));
            append<qint32>(out, s.tickVolume(slot, i % 2));
            appendU16(out, i % 2);
        }
    }

    if (flags & kFinance) {
        const Profile p = profile(*stock);
        const float previous = cents(s.close(1));
        append<float>(out, p.activeShares / 10000);               // ActiveCapital
        for (float v : {previous, previous * 1.03f, previous * 0.97f, previous * 1.05f, previous * 0.95f})
            append<float>(out, cents(v));                         // cdp, nh, nl, ah, al
        appendU16(out, 0);                                    // dkflag
        for (float v : {previous, previous * 0.9f, 0.0f})
            append<float>(out, cents(v));                         // tbp, stoplost, leave
        appendU16(out, p.region);                             // J_addr
        appendU16(out, p.industry);                           // J_hy
        for (const QDate& d : {s.dayDate(40), QDate(1990 + int(s.seed() % 30), 6, 1)}) {
            append<qint32>(out, ymd(d));                           // J_gxrq, J_start: 8 bytes each
            append<qint32>(out, 0);
        }
        append<float>(out, p.totalShares / 10000);                // J_zgb
        for (int i = 0; i < 6; ++i)
            append<float>(out, float(1 + (s.seed() >> i) % 50) / 10); // J_zjhhy ... J_mgsy2
        for (int i = 0; i < 21; ++i)
            append<float>(out, float(1000 + mix(s.seed(), quint32(100 + i)) % 90000)); // thousands
        append<float>(out, previous / 3);                          // J_tzmgjz
        append<float>(out, 2);                                     // J_HalfYearFlag
    }

    if (flags & kCapital) {
        appendU16(out, 2);
        for (int i = 0; i < 2; ++i) {
            append<qint32>(out, ymd(s.dayDate(60 + 240 * i)));
            out.append(char(1));
            append<float>(out, 0.5f + float(i));
            append<float>(out, 0);
            append<float>(out, 1);
            append<float>(out, 0);
        }
    }
    return out;
}

namespace {

const char* const kSectionTitles[] = {"公司概况", "股本结构", "财务摘要"};

// The sections of a stock's company information. Its industry is the one the intraday chart titles it with, its
// earnings per share those its price-earnings ratio (the quote's PE(动)) gives at the previous close, its net assets
// per share those of its finance figures.
QString f10Section(int which, const MarketStock& stock, float previous)
{
    const QString code = QString::fromLatin1(stock.code);
    const MarketCharts::Profile p = MarketCharts::profile(stock);
    switch (which) {
    case 0: {
        // The content cell is eight Han characters wide: the name padded with ideographic blanks.
        const QStringList industries = SinHqInfo::industryNames();
        const QString industry = stock.index || p.industry < 1 || p.industry > industries.size()
                                     ? QStringLiteral("－")
                                     : industries.at(p.industry - 1);
        return QStringLiteral("【公司概况】\n公司名称：%1股份有限公司\n证券代码：%2\n"
                              "┌────┬────────┐\n│项目　　│内容　　　　　　│\n├────┼────────┤\n"
                              "│行业　　│%3│\n└────┴────────┘\n")
            .arg(stock.name, code, industry.leftJustified(8, QChar(0x3000)));
    }
    case 1: {
        // In hundred millions, as the quote grid's figures. Laid out as such texts are, in columns: a Han
        // character or a rule takes two, a digit or a blank one; each cell is ten columns wide.
        return QStringLiteral("【股本结构】\n┌─────┬─────┐\n│总股本　　│流通股　　│\n├─────┼─────┤\n"
                              "│%1亿股│%2亿股│\n└─────┴─────┘\n")
            .arg(double(p.totalShares) / 1e8, 6, 'f', 2)
            .arg(double(p.activeShares) / 1e8, 6, 'f', 2);
    }
    default: {
        if (!(p.pe > 0) || !(previous > 0))
            return QStringLiteral("【财务摘要】\n每股收益：－\n每股净资产：－\n");
        return QStringLiteral("【财务摘要】\n每股收益：%1元\n每股净资产：%2元\n")
            .arg(double(previous) / double(p.pe), 0, 'f', 2)
            .arg(double(previous) / 3, 0, 'f', 2);
    }
    }
}

} // namespace

QString MarketCharts::f10File(qint16 setcode, const QByteArray& code) const
{
    const MarketStock* stock = find(setcode, code);
    if (!stock)
        return QString();
    const float previous = sessionQuote(*stock, clock()).previous;
    QString file;
    for (int i = 0; i < int(std::size(kSectionTitles)); ++i)
        file += f10Section(i, *stock, previous);
    return file;
}

QByteArray MarketCharts::f10Sections(const QByteArray& request) const
{
    const qint16 setcode = field<qint16>(request, 2);
    const MarketStock* stock = find(setcode, request.mid(4, 6));
    QByteArray out;
    if (!stock) {
        appendU16(out, 0);
        return out;
    }
    appendU16(out, int(std::size(kSectionTitles)));
    const float previous = sessionQuote(*stock, clock()).previous;
    const QByteArray path = "f10/" + stock->code + ".txt";
    qint32 offset = 0;
    for (int i = 0; i < int(std::size(kSectionTitles)); ++i) {
        const qint32 length = qint32(encodeGb18030(f10Section(i, *stock, previous)).size());
        appendFixed(out, encodeGb18030(QString::fromUtf8(kSectionTitles[i])), 64);
        appendFixed(out, path, 80);
        append<qint32>(out, offset);
        append<qint32>(out, length);
        offset += length;
    }
    return out;
}

QByteArray MarketCharts::f10Text(const QByteArray& request) const
{
    const qint16 setcode = field<qint16>(request, 2);
    const QByteArray code = request.mid(4, 6);
    const QByteArray path = slotText(request, 12, 80);
    const qint32 offset = field<qint32>(request, 92);
    const qint32 length = field<qint32>(request, 96);
    QByteArray text;
    if (find(setcode, code) && path == "f10/" + code + ".txt" && offset >= 0 && length > 0) {
        const QByteArray file = encodeGb18030(f10File(setcode, code));
        text = file.mid(offset, std::min<qint32>(length, 32767));
    }
    QByteArray out(10, '\0'); // reply offsets 16-25
    appendU16(out, qint32(text.size()));
    return out + text;
}

namespace {

constexpr int kTitlesPerStock = 6;

QString newsText(const MarketStock& stock, int n)
{
    return QStringLiteral("%1（%2）第%3号公告：公司经营正常，无应披露而未披露的重大事项。")
        .arg(stock.name, QString::fromLatin1(stock.code))
        .arg(n + 1);
}

} // namespace

QByteArray MarketCharts::infoTitles(const QByteArray& request) const
{
    const quint32 start = field<quint32>(request, 3);
    const int wanted = field<quint16>(request, 7);
    const qint16 setcode = field<qint16>(request, 9);
    const MarketStock* stock = find(setcode, slotText(request, 11, 11));
    const int total = stock ? kTitlesPerStock : 0;
    const int first = int(std::min<quint32>(start, quint32(total)));
    const int count = std::min(wanted, total - first);
    QByteArray out;
    append<qint32>(out, total);
    append<qint32>(out, 0);
    appendU16(out, count);
    const QDate today = clock().date();
    for (int i = first; i < first + count; ++i) {
        append<qint32>(out, 1000 + i);
        append<qint32>(out, ymd(today.addDays(-i * 3)));
        append<qint32>(out, 93000 + i * 100);
        appendFixed(out, encodeGb18030(stock->name + QStringLiteral("：第%1号公告").arg(i + 1)), 121);
        append<qint32>(out, 1);
        out.append(char(1));
        out.append(char(0));
        appendFixed(out, encodeGb18030(QStringLiteral("交易所公告")), 31);
        out.append(char(0));
        appendFixed(out, "info/" + stock->code + "/" + QByteArray::number(i + 1) + ".txt", 201);
    }
    return out;
}

QByteArray MarketCharts::infoText(const QByteArray& request) const
{
    // "info/<code>/<n>.txt"
    const QList<QByteArray> parts = slotText(request, 14, 100).split('/');
    QByteArray text;
    if (parts.size() == 3 && parts[0] == "info" && parts[2].endsWith(".txt")) {
        // The path names no market: the one the code's first digit suggests, else the other.
        const qint16 guess = parts[1].startsWith('6') ? 1 : 0;
        const MarketStock* stock = find(guess, parts[1]);
        if (!stock)
            stock = find(qint16(1 - guess), parts[1]);
        bool ok = false;
        const int n = parts[2].chopped(4).toInt(&ok);
        if (stock && ok && n >= 1 && n <= kTitlesPerStock)
            text = encodeGb18030(newsText(*stock, n - 1));
    }
    QByteArray out;
    append<qint32>(out, 0);
    append<qint32>(out, qint32(text.size()));
    return out + text;
}

QByteArray MarketCharts::afterHoursTicks(const QByteArray& request) const
{
    const qint16 setcode = field<qint16>(request, 2);
    const QByteArray code = slotText(request, 4, 22);
    QByteArray out;
    appendU16(out, setcode);
    appendFixed(out, code, 22);
    out.append(QByteArray(12, '\0'));
    const MarketStock* stock = find(setcode, code);
    const bool star = code.startsWith("688") || code.startsWith("689");
    // The fixed-price session runs from 15:05 to 15:30; at weekends the last weekday's is shown, complete.
    const QDateTime now = clock();
    QDate sessionDay = now.date();
    int secondOfDay = now.time().msecsSinceStartOfDay() / 1000;
    while (sessionDay.dayOfWeek() > 5) {
        sessionDay = sessionDay.addDays(-1);
        secondOfDay = 24 * 3600 - 1;
    }
    QList<qint32> times;
    if (stock && star) {
        for (int t = 15 * 3600 + 5 * 60 + 10; t <= std::min(secondOfDay, 15 * 3600 + 30 * 60); t += 30)
            times.append(t);
    }
    appendU16(out, qint32(times.size()));
    if (times.isEmpty())
        return out;
    const StockSeries s(*stock, sessionDay);
    const float price = cents(s.close(0));
    for (qsizetype i = 0; i < times.size(); ++i) {
        append<qint32>(out, times.at(i));
        append<float>(out, price);
        append<qint32>(out, 1 + s.minuteVolume(0, int(i)) % 30);
        append<qint32>(out, 0);
        appendU16(out, i % 2 ? 1 : 0);
    }
    return out;
}

void MarketCharts::serveOn(QuoteServer& server) const
{
    server.setHandler(4643, [this](const QuoteRequest& request) { return afterHoursTicks(request.body); });
    server.setHandler(4617, [this](const QuoteRequest& request) { return combinedData(request.body); });
    server.setHandler(4211, [this](const QuoteRequest& request) { return f10Sections(request.body); });
    server.setHandler(4212, [this](const QuoteRequest& request) { return f10Text(request.body); });
    server.setHandler(4630, [this](const QuoteRequest& request) { return infoTitles(request.body); });
    server.setHandler(4631, [this](const QuoteRequest& request) { return infoText(request.body); });
}

} // namespace peers
