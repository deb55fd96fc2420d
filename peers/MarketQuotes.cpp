/*
 * Answers the quote requests of the made-up market from one in-memory list that holds a quote for
 * each security. The constructor fills the list once, and followSession copies prices, volumes and
 * book from the chart session at the market's clock, so quotes and charts agree. Replies that
 * carry live figures begin with step(), which refreshes the whole list and then recounts the
 * breadth; that order matters because the refresh overwrites the index volumes in which the
 * breadth is kept. A reply then picks its quotes by find() or category() and writes them in its
 * own binary layout. Volumes are held in shares and mostly sent in lots of 100.
 */
#include "peers/MarketQuotes.h"

#include "client/wire/QuoteBody.h"
#include "peers/MarketCharts.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "platform/TextCodec.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace peers {
namespace {

using quotebody::append;
using quotebody::appendFixed;
using quotebody::appendU16;

// The result is unsigned; callers that read a market number cast it to qint16, so 65535 on the
// wire becomes -1, which find() takes as any market.
quint16 u16(const QByteArray& request, qsizetype at)
{
    return quotebody::field<quint16>(request, at);
}

quint32 u32(const QByteArray& request, qsizetype at)
{
    return quotebody::field<quint32>(request, at);
}

// Halves round away from zero. With 2 decimals, 13.574 is scaled to 1357.4, rounded to 1357 and
// returned as 13.57.
float rounded(double price, qint32 decimals)
{
    const double scale = std::pow(10.0, decimals);
    return float(std::round(price * scale) / scale);
}

// The codes of a request's code list: groups of the market digit and six code characters.
QList<std::pair<qint16, QByteArray>> codeGroups(const QByteArray& text, int count)
{
    QList<std::pair<qint16, QByteArray>> groups;
    // Stops at the announced count or at the last whole group, whichever comes first: 20 bytes
    // with a count of 3 give two groups, as the third would need 21.
    for (int i = 0; i < count && 7 * i + 7 <= text.size(); ++i)
        groups.append({qint16(text.at(7 * i) - '0'), text.mid(7 * i + 1, 6)});
    return groups;
}

// Turnover in percent: traded shares over active shares. 2,000,000 shares traded of 100,000,000
// give 2.0. An index or a security without active shares gives 0, which also keeps the division
// from meeting a zero.
double exchangeOf(const MarketQuote& q)
{
    return q.index || q.activeCapital <= 0 ? 0.0 : double(q.volume) * 100.0 / q.activeCapital;
}

// Volumes stay in shares here although the replies send lots; the scale does not change the order.
// Columns 0 and 1 are text and are compared in category() instead. An unlisted column gives 0 for
// all quotes, so the stable sort leaves them in list order.
double sortValue(const MarketQuote& q, qint32 coltype)
{
    switch (coltype) {
    case 2: return q.close;
    case 3: return q.open;
    case 4: return q.high;
    case 5: return q.low;
    case 6: return q.now;
    case 7: return q.bidP[0];
    case 8: return q.askP[0];
    case 9: return double(q.volume);
    case 10: return q.amount;
    case 12: return q.zad();
    case 14: return q.zaf();
    // The day's range in percent of the previous close: high 10.5, low 9.8 and close 10 give 7.
    // Without a current price it is 0.
    case 15: return q.close > 0 && q.now > 0 ? (q.high - q.low) * 100.0 / q.close : 0.0;
    case 17: return q.pe;
    case 18: return double(q.inside);
    case 19: return double(q.outside);
    case 35: return q.liangbi;
    case 36: return exchangeOf(q);
    case 37: return q.totalCapital;
    case 39: return double(q.totalCapital) * q.now;
    default: return 0;
    }
}

// The groups come from market and code prefix and may overlap. A share with a 689 code passes the
// test for shA too, which excludes 688 alone, so it appears under 0, 6 and 10 as well as under
// 11038. Domains 12 and 14 are subsets of domain 2.
bool inCategory(const MarketQuote& q, qint32 domain)
{
    const bool shA = !q.index && q.setcode == 1 && q.code.startsWith('6') && !q.code.startsWith("688");
    const bool star = !q.index && q.setcode == 1 && q.code.startsWith("688");
    const bool szA = !q.index && q.setcode == 0 && (q.code.startsWith("00") || q.code.startsWith("30"));
    const bool shB = !q.index && q.setcode == 1 && q.code.startsWith("900");
    const bool szB = !q.index && q.setcode == 0 && q.code.startsWith("20");
    const bool shBond = q.setcode == 1 && q.code.startsWith("01");
    const bool szBond = q.setcode == 0 && q.code.startsWith("12");
    const bool fund = (q.setcode == 1 && q.code.startsWith("51")) || (q.setcode == 0 && q.code.startsWith("15"));
    const bool warrant = (q.setcode == 1 && q.code.startsWith("58")) || (q.setcode == 0 && q.code.startsWith("03"));
    const bool cdr = q.setcode == 1 && q.code.startsWith("689");
    switch (domain) {
    case 1: return shB;
    case 3: return szB;
    case 4: return shBond;
    case 5: return szBond;
    case 7: return shB || szB;
    case 9: return fund;
    case 13: return warrant;
    case 11038: return cdr;
    case 0: return shA;
    case 2: return szA;
    case 6: return shA || szA || star;
    case 8: return star;
    case 10: return shA || szA || star || shB || szB || cdr;
    case 11: return q.index;
    case 12: return szA && q.code.startsWith("002");
    case 14: return szA && q.code.startsWith("30");
    default: return false;
    }
}

// The 157-byte record of the 4603 and 4604 replies.
void appendListRecord(QByteArray& out, const MarketQuote& q)
{
    // The fields are read by position, so their order and widths must stay as they are: 16 bytes
    // of head, 20 of prices, 20 of totals, 80 of book, then 21 of the spare byte, capital, region,
    // industry and ratio.
    appendU16(out, q.setcode);
    appendFixed(out, q.code, 6);
    appendFixed(out, encodeGb18030(q.name), 8);
    for (float price : {q.close, q.open, q.high, q.low, q.now})
        append<float>(out, price);
    append<qint32>(out, qint32(q.volume / 100));
    append<float>(out, q.liangbi);
    append<float>(out, float(q.amount));
    // Both halves are cut to whole lots separately, so they can add up to one lot less than the
    // volume: 300 shares are 3 lots, but 150 and 150 give 1 and 1.
    append<qint32>(out, qint32(q.inside / 100));
    append<qint32>(out, qint32(q.outside / 100));
    for (float p : q.bidP)
        append<float>(out, p);
    for (qint32 v : q.bidV)
        append<qint32>(out, v);
    for (float p : q.askP)
        append<float>(out, p);
    for (qint32 v : q.askV)
        append<qint32>(out, v);
    // A one-byte field sent as zero; without it all the following fields would shift.
    out.append('\0');
    append<float>(out, q.totalCapital / 10000);
    append<float>(out, q.activeCapital / 10000);
    appendU16(out, q.region);
    appendU16(out, q.industry);
    append<float>(out, q.totalCapital * q.now / 10000);
    append<float>(out, q.pe);
}

} // namespace

// Change against the previous close. A security marked as in auction has no last price, so its
// first bid stands in; with neither price the change is 0 rather than minus the whole close.
float MarketQuote::zad() const
{
    const float price = now > 0 ? now : (auction ? bidP[0] : 0);
    return price > 0 ? price - close : 0;
}

// The change in percent of the previous close: from 10 to 10.5 is 5. A close of 0 gives 0 instead
// of a division by zero.
float MarketQuote::zaf() const
{
    return close > 0 ? zad() * 100 / close : 0;
}

// Quotes keep pointers to the market's stock objects, so the market must outlive this object and
// leave those objects in place. The order in which securities are added is also the order of
// unsorted pages and of pinyin matches, and it decides which random draw a security gets, so the
// same seed and market give the same ratios.
MarketQuotes::MarketQuotes(const SyntheticMarket& market, quint32 seed)
    : m_market(market), m_rng(seed), m_otherRng(seed + 1), m_indexRng(seed + 2)
{
    // The indices lead, the market's stocks follow, the other securities close the list.
    for (const MarketStock& index : market.beyond())
        if (index.index)
            add(index);
    for (qint16 setcode : {qint16(0), qint16(1)})
        for (const MarketStock& stock : market.stocks(setcode))
            add(stock);
    for (const MarketStock& other : market.beyond())
        if (!other.index)
            add(other);
    // This runs after all securities are added, since find() must be able to see an index's first
    // code and returns a pointer into the list, which a later append could invalidate.
    for (MarketQuote& q : m_quotes) {
        followSession(q);
        // An index listed again under a second code is the same index: its figures are its first code's.
        if (!q.stock->seriesCode.isEmpty())
            if (const MarketQuote* first = find(q.stock->seriesSetcode, q.stock->seriesCode))
                q.liangbi = first->liangbi;
    }
    // Needs the prices of all quotes in place, so it cannot move into the loop above.
    countBreadth();
    // The first STAR stock's shares and the first depositary receipt carry different voting rights.
    for (MarketQuote& q : m_quotes) {
        // Set once here; followSession does not touch the flag, so it survives each refresh.
        if (q.setcode == 1 && (q.code == "688001" || q.code == "689001"))
            q.zqflag = 0x2;
    }
}

// Overwrites what the session determines and leaves the rest, such as capital, ratios and flags,
// as add() set it. The book is replaced whole, including the first volumes that hold an index's
// breadth, so countBreadth() has to follow.
void MarketQuotes::followSession(MarketQuote& q) const
{
    const MarketCharts::SessionQuote s = MarketCharts::sessionQuote(*q.stock, m_market.clock());
    q.close = s.previous;
    q.open = s.open;
    q.high = s.high;
    q.low = s.low;
    q.now = s.last;
    // Codes from 30 and 688 may move 20 percent a day, others 10. A close of 12.34 at 10 percent
    // gives limits of 13.57 and 11.11 after rounding to 2 decimals.
    const double limit = q.code.startsWith("30") || q.code.startsWith("688") ? 0.2 : 0.1;
    q.limitUp = rounded(q.close * (1 + limit), q.decimals);
    q.limitDown = rounded(q.close * (1 - limit), q.decimals);
    // The session counts lots. Widening before the multiplication matters: 30 million lots are 3
    // billion shares, more than 32 signed bits hold.
    q.volume = qint64(s.volume) * 100;
    q.amount = double(s.amount);
    q.inside = q.volume / 2;
    // Taken as the remainder so that inside and outside add up to the volume exactly.
    q.outside = q.volume - q.inside;
    q.nowVol = s.lastVolume;
    q.bidP = s.bidP;
    q.askP = s.askP;
    q.bidV = s.bidV;
    q.askV = s.askV;
}

void MarketQuotes::add(const MarketStock& stock)
{
    MarketQuote q;
    // Kept as a pointer because each refresh and the minute charts go back to the stock for its
    // price series.
    q.stock = &stock;
    q.other = stock.other;
    q.decimals = stock.decimals;
    std::mt19937& rng = rngFor(stock.index, stock.other);
    q.setcode = stock.setcode;
    q.code = stock.code;
    q.name = stock.name;
    q.pinyin = stock.pinyin;
    q.index = stock.index;
    q.auction = stock.untraded;
    // The figures a session does not give: the security's own, as the charts and company information give them.
    const MarketCharts::Profile profile = MarketCharts::profile(stock);
    q.totalCapital = profile.totalShares;
    q.activeCapital = profile.activeShares;
    // Fixed amounts per share, 0.05 of profit and 2.5 of assets: 100,000,000 shares give 5,000,000
    // and 250,000,000.
    q.netProfit = q.totalCapital * 0.05f;
    q.netAssets = q.totalCapital * 2.5f;
    q.pe = profile.pe;
    // Drawn even for an untraded stock, whose value is then cleared, so that the flag does not
    // shift the draws of the securities after it.
    q.liangbi = float(std::uniform_real_distribution<double>(0.5, 2.5)(rng));
    // A stock that has not traded has no volume to compare with its past days'.
    if (stock.untraded)
        q.liangbi = 0;
    q.region = profile.region;
    q.industry = profile.industry;
    m_quotes.append(q);
}

// Scans the list in order and returns a pointer into it, or null when no code matches. The code
// must match in full, so callers strip padding first.
const MarketQuote* MarketQuotes::find(qint16 setcode, const QByteArray& code) const
{
    // Market -1 is any market, as the order form asks before it knows the code's market: a security that trades
    // wins over an index of the same code.
    const MarketQuote* index = nullptr;
    for (const MarketQuote& q : m_quotes) {
        if ((q.setcode == setcode || setcode == -1) && q.code == code) {
            // With a given market the first match wins, index or not; with -1 an index is passed
            // over while the search goes on.
            if (setcode != -1 || !q.index)
                return &q;
            // Remembers the first index met, the answer if no tradable security has the code.
            index = index ? index : &q;
        }
    }
    return index;
}

// Refreshes all quotes before counting, because the count compares their new prices and writes
// over the refreshed index books.
void MarketQuotes::step()
{
    for (MarketQuote& q : m_quotes)
        followSession(q);
    countBreadth();
}

// Counts rising and falling shares per market in one pass, then writes the totals into the indices
// in a second, since the indices stand before the shares in the list.
void MarketQuotes::countBreadth()
{
    MarketCharts::Breadth counts[2];
    for (const MarketQuote& q : std::as_const(m_quotes)) {
        // The range check guards the two-element array below.
        if (!MarketCharts::countsInBreadth(*q.stock) || q.setcode < 0 || q.setcode > 1)
            continue;
        // The comparison adds 1 or 0. A share without a price, or one level with its close, counts
        // on neither side.
        counts[q.setcode].rising += q.now > 0 && q.now > q.close;
        counts[q.setcode].falling += q.now > 0 && q.now < q.close;
    }
    for (MarketQuote& q : m_quotes) {
        // Not simply the quote's own market: an index listed again under a second code takes the
        // counts of its first code's market.
        const qint16 market = MarketCharts::breadthMarket(*q.stock);
        if (q.index && market >= 0 && market <= 1) {
            q.bidV[0] = counts[market].rising;
            q.askV[0] = counts[market].falling;
        }
    }
}

// Returns pointers into the quote list. Sort type 1 is descending and 2 ascending; other values
// keep the list order.
QList<const MarketQuote*> MarketQuotes::category(qint32 domain, qint32 coltype, qint32 sorttype) const
{
    QList<const MarketQuote*> list;
    for (const MarketQuote& q : m_quotes) {
        if (inCategory(q, domain))
            list.append(&q);
    }
    if (sorttype != 1 && sorttype != 2)
        return list;
    const bool descending = sorttype == 1;
    std::stable_sort(list.begin(), list.end(), [coltype, descending](const MarketQuote* a, const MarketQuote* b) {
        if (coltype == 0 || coltype == 1) {
            const QByteArray& x = coltype == 0 ? a->code : a->pinyin;
            const QByteArray& y = coltype == 0 ? b->code : b->pinyin;
            // Descending swaps the operands instead of reversing the result, so equal quotes keep
            // their list order in both directions.
            return descending ? y < x : x < y;
        }
        const double x = sortValue(*a, coltype);
        const double y = sortValue(*b, coltype);
        return descending ? y < x : x < y;
    });
    return list;
}

// Writes a 68-byte head, then 4 bytes for each field chosen by the masks, lowest bit first. With
// first 0x11 and second 0 the record holds close and last price and is 76 bytes long.
QByteArray MarketQuotes::combRecord(const MarketQuote& q, quint32 first, quint32 second) const
{
    QByteArray out;
    appendU16(out, q.setcode);
    appendFixed(out, q.code, 22);
    appendFixed(out, encodeGb18030(q.name), 44);
    const QDateTime now = m_market.clock();
    const auto f = [&out](float value) { append<float>(out, value); };
    const auto i = [&out](qint32 value) { append<qint32>(out, value); };
    // All 32 bits have a case, and those without a figure write a zero, so the record's length
    // matches the mask the reply announces.
    for (int bit = 0; bit < 32; ++bit) {
        if (!(first & (1u << bit)))
            continue;
        switch (bit) {
        case 0: f(q.close); break;
        case 1: f(q.open); break;
        case 2: f(q.high); break;
        case 3: f(q.low); break;
        case 4: f(q.now); break;
        case 5: i(qint32(q.volume / 100)); break;
        case 6: f(q.liangbi); break;
        case 7: f(float(q.amount)); break;
        case 8: append<quint32>(out, quint32(q.inside / 100)); break;
        case 9: append<quint32>(out, quint32(q.outside / 100)); break;
        case 10: f(q.totalCapital / 10000); break;
        case 11: f(q.activeCapital / 10000); break;
        case 12: f(q.netProfit / 10000); break;
        case 13: f(q.netAssets / 10000); break;
        case 14: f(0); break;
        case 15: f(q.totalCapital * q.now / 10000); break;
        case 16: f(q.pe); break;
        case 17: f(q.bidP[0]); break;
        case 18: f(q.askP[0]); break;
        case 19: i(now.date().year() * 10000 + now.date().month() * 100 + now.date().day()); break;
        // Packed as decimal digits hhmmss without a leading zero: 09:31:05 becomes 93105.
        case 20: i(now.time().hour() * 10000 + now.time().minute() * 100 + now.time().second()); break;
        case 21: i(0); break;
        case 22: i(0); break;
        case 23: f(0); break;
        case 24: i(q.bidV[0]); break;
        case 25: i(q.askV[0]); break;
        case 26: i(q.nowVol); break;
        case 27: f(float(exchangeOf(q))); break;
        case 28: i(q.industry); break;
        case 29: f(0); break;
        case 30: i(q.zqflag); break;
        case 31: i(q.decimals); break;
        }
    }
    // The bits handled from here on, 0, 1, 2, 11, 12, 14 and 26, are exactly those of the constant
    // 0x04005807 with which the callers cut the second mask. A new field needs its bit in both
    // callers too.
    if (second & (1u << 0))
        f(q.limitUp);
    if (second & (1u << 1))
        f(q.limitDown);
    if (second & (1u << 2))
        i(0);
    for (int bit : {11, 12, 14}) {
        if (second & (1u << bit))
            i(0);
    }
    // The trading phase of a security at the market's time, which the STAR board's panel names; an index has none.
    if (second & (1u << 26)) {
        const bool star = q.setcode == 1 && (q.code.startsWith("688") || q.code.startsWith("689"));
        i(q.index ? 0 : MarketCharts::tradingPhase(now, star));
    }
    return out;
}

QByteArray MarketQuotes::listPage(const QByteArray& request)
{
    step();
    const qint32 domain = u16(request, 2);
    const qint32 coltype = u16(request, 15);
    const quint32 start = u32(request, 17);
    const qint32 wanted = u16(request, 21);
    const qint32 sorttype = u16(request, 23);
    const quint32 first = u32(request, 25);
    // Drops the bits combRecord() has no field for, so that the mask sent back describes the
    // records truthfully.
    const quint32 second = u32(request, 29) & 0x04005807u;
    const QList<const MarketQuote*> list = category(domain, coltype, sorttype);
    // A start past the end is pulled back to the size, which makes the page empty. With 12 quotes,
    // start 10 and 5 wanted, the page holds 2.
    const qsizetype from = std::min<qsizetype>(start, list.size());
    const qsizetype count = std::min<qsizetype>(wanted, list.size() - from);
    QByteArray out;
    append<quint32>(out, first);
    append<quint32>(out, second);
    out.append(QByteArray(12, '\0'));
    // The size of the whole category, not of the page, so that a client can tell how many pages
    // there are.
    append<qint32>(out, qint32(list.size()));
    appendU16(out, qint32(count));
    for (qsizetype k = 0; k < count; ++k)
        out += combRecord(*list.at(from + k), first, second);
    return out;
}

// Same selection and clamping as listPage(), but with 16-bit offsets, the count ahead of the total
// and fixed records instead of masked ones.
QByteArray MarketQuotes::oldListPage(const QByteArray& request)
{
    step();
    const QList<const MarketQuote*> list = category(u16(request, 2), u16(request, 4), u16(request, 10));
    const qsizetype from = std::min<qsizetype>(u16(request, 6), list.size());
    const qsizetype count = std::min<qsizetype>(u16(request, 8), list.size() - from);
    QByteArray out;
    appendU16(out, qint32(count));
    appendU16(out, qint32(list.size()));
    for (qsizetype k = 0; k < count; ++k)
        appendListRecord(out, *list.at(from + k));
    return out;
}

QByteArray MarketQuotes::combined(const QByteArray& request)
{
    step();
    const quint32 first = u32(request, 2);
    const quint32 second = u32(request, 6) & 0x04005807u;
    const int count = u16(request, 22);
    QList<const MarketQuote*> found;
    // Entries of 24 bytes follow a 24-byte head. The size check ends the loop at the last whole
    // entry, whatever count was announced: 60 bytes hold one.
    for (int k = 0; k < count && 24 + 24 * k + 24 <= request.size(); ++k) {
        const QByteArray entry = request.mid(24 + 24 * k, 24);
        const QByteArray code = entry.mid(2, 22);
        const qint16 setcode = qint16(u16(entry, 0));
        // The code field is padded with zero bytes, which have to go before the comparison.
        // Unknown securities are left out, so the reply can hold fewer records than were asked
        // for.
        if (const MarketQuote* q = find(setcode, code.left(code.indexOf('\0'))))
            found.append(q);
    }
    QByteArray out;
    append<quint32>(out, first);
    append<quint32>(out, second);
    out.append(QByteArray(12, '\0'));
    append<qint32>(out, qint32(found.size()));
    appendU16(out, qint32(found.size()));
    for (const MarketQuote* q : found)
        out += combRecord(*q, first, second);
    return out;
}

QByteArray MarketQuotes::combinedBook(const QByteArray& request)
{
    step();
    QByteArray records;
    int n = 0;
    // The records go to their own buffer because the count that precedes them is known only once
    // the lookups are done.
    for (const auto& [setcode, code] : codeGroups(request.mid(4), u16(request, 2))) {
        if (const MarketQuote* q = find(setcode, code)) {
            appendListRecord(records, *q);
            ++n;
        }
    }
    QByteArray out;
    appendU16(out, n);
    return out + records;
}

QByteArray MarketQuotes::combinedMask(const QByteArray& request)
{
    step();
    const quint32 flags = u32(request, 4);
    QByteArray records;
    int n = 0;
    for (const auto& [setcode, code] : codeGroups(request.mid(8), u16(request, 2))) {
        const MarketQuote* q = find(setcode, code);
        if (!q)
            continue;
        ++n;
        appendU16(records, q->setcode);
        appendFixed(records, q->code, 6);
        appendFixed(records, encodeGb18030(q->name), 8);
        const auto f = [&records](float value) { append<float>(records, value); };
        const auto i = [&records](qint32 value) { append<qint32>(records, value); };
        // This list sets the order on the wire, which is not plain bit order: 26 goes between 5
        // and 7. Bits not listed add no bytes.
        for (int bit : {0, 1, 2, 3, 4, 5, 26, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 31}) {
            if (!(flags & (1u << bit)))
                continue;
            switch (bit) {
            case 0: f(q->close); break;
            case 1: f(q->open); break;
            case 2: f(q->high); break;
            case 3: f(q->low); break;
            case 4: f(q->now); break;
            case 5: i(qint32(q->volume / 100)); break;
            case 26: i(q->nowVol); break;
            case 7: f(float(q->amount)); break;
            case 8: i(qint32(q->inside / 100)); break;
            case 9: i(qint32(q->outside / 100)); break;
            case 10: f(q->totalCapital / 10000); break;
            case 11: f(q->activeCapital / 10000); break;
            case 12: f(q->netProfit / 10000); break;
            case 13: f(q->netAssets / 10000); break;
            // One byte, unlike the 4 of the other fields. Flags 0x4011 thus give a 16-byte head
            // plus 4, 4 and 1, or 25 bytes.
            case 14: records.append('\0'); break;
            case 15: f(q->totalCapital * q->now / 10000); break;
            case 16: f(q->pe); break;
            case 31: i(q->decimals); break;
            }
        }
    }
    QByteArray out;
    appendU16(out, n);
    append<quint32>(out, flags);
    return out + records;
}

QByteArray MarketQuotes::currentQuote(const QByteArray& request)
{
    step();
    // These eight bytes lead the reply in either case; for an unknown code they are all of it.
    QByteArray out(8, '\0');
    const MarketQuote* q = find(qint16(u16(request, 2)), request.mid(4, 6));
    if (!q)
        return out;
    appendU16(out, q->setcode);
    appendFixed(out, q->code, 6);
    appendFixed(out, encodeGb18030(q->name), 8);
    for (float price : {q->close, q->open, q->high, q->low, q->now})
        append<float>(out, price);
    append<qint32>(out, qint32(q->volume / 100));
    append<qint32>(out, q->nowVol);
    append<float>(out, float(q->amount));
    // Whole lots sent as floats, unlike the integers of the list records; the integer division
    // comes first and drops a part lot.
    append<float>(out, float(q->inside / 100));
    append<float>(out, float(q->outside / 100));
    for (float p : q->bidP)
        append<float>(out, p);
    for (qint32 v : q->bidV)
        append<qint32>(out, v);
    for (float p : q->askP)
        append<float>(out, p);
    for (qint32 v : q->askV)
        append<qint32>(out, v);
    return out;
}

// Needs no step(), as the minutes come from the security's price series and not from the stored
// quote. The date arrives as one decimal number, split into year, month and day by dividing by
// 10000 and 100.
QByteArray MarketQuotes::pastMinutes(const QByteArray& request) const
{
    const qint16 setcode = qint16(u16(request, 2));
    const QByteArray code = request.mid(4, 6);
    const quint32 date = u32(request, 10);
    QByteArray out;
    append<quint32>(out, date);
    const MarketQuote* q = find(setcode, code);
    // The day's minutes from the security's price series, as its chart showed them that day.
    const QList<MarketCharts::Minute> minutes =
        q ? MarketCharts::dayMinutes(*q->stock, QDate(int(date / 10000), int(date / 100 % 100), int(date % 100)),
                                     m_market.clock())
          : QList<MarketCharts::Minute>();
    // An unknown code, a day without trading or a day after the session day leaves the list empty,
    // so the reply ends after the date and a count of 0.
    appendU16(out, qint32(minutes.size()));
    double amount = 0, volume = 0;
    // The average sent with a minute is weighted by volume over the day so far: 100 lots at 10.00
    // and then 300 at 10.20 give 4060 / 400 = 10.15. Positions 0 and 119 map to minutes 571 and
    // 690, 120 and 239 to 781 and 900.
    for (qsizetype m = 0; m < minutes.size(); ++m) {
        // 09:31 to 11:30, then 13:01 to 15:00, as minutes of the day.
        const qint16 minute = qint16(m < 120 ? 571 + m : 781 + (m - 120));
        const MarketCharts::Minute& one = minutes.at(m);
        volume += one.volume;
        amount += one.volume * double(one.price);
        appendU16(out, minute);
        append<float>(out, one.price);
        append<float>(out, float(amount / volume));
        append<qint32>(out, one.volume);
    }
    return out;
}

QByteArray MarketQuotes::pinyinSearch(const QByteArray& request) const
{
    const int wanted = u16(request, 2);
    QByteArray key = request.mid(4);
    // Cuts the key at its first zero byte; without one the whole rest of the request is the key.
    key.truncate(key.indexOf('\0') < 0 ? key.size() : key.indexOf('\0'));
    key = key.toUpper();
    QByteArray records;
    int n = 0;
    for (const MarketQuote& q : m_quotes) {
        // An empty key would be a prefix of every pinyin, so it ends the search with no matches.
        if (n >= wanted || key.isEmpty())
            break;
        if (!q.pinyin.startsWith(key))
            continue;
        // The market takes one byte here, not two as in the other records, which makes a record 19
        // bytes long.
        records.append(char(q.setcode));
        appendFixed(records, q.code, 6);
        appendFixed(records, encodeGb18030(q.name), 8);
        appendFixed(records, q.pinyin, 4);
        ++n;
    }
    QByteArray out;
    appendU16(out, n);
    return out + records;
}

QByteArray MarketQuotes::version(const QByteArray& request) const
{
    QByteArray out;
    appendU16(out, m_market.majorVersion);
    appendU16(out, m_market.minorVersion);
    appendU16(out, m_market.quitFlag);
    // Hands the request's own number back after the market's three.
    appendU16(out, u16(request, 2));
    return out;
}

// Sends a count and then one market number per security, without codes or names. Start and count
// are clamped to the list as in listPage().
QByteArray MarketQuotes::codeChain(const QByteArray& request) const
{
    const qint16 setcode = qint16(u16(request, 2));
    const QList<MarketStock>& stocks = m_market.codeList(setcode);
    const qsizetype from = std::min<qsizetype>(u16(request, 4), stocks.size());
    const qsizetype count = std::min<qsizetype>(u16(request, 6), stocks.size() - from);
    QByteArray out;
    appendU16(out, qint32(count));
    for (qsizetype k = 0; k < count; ++k)
        appendU16(out, stocks.at(from + k).setcode);
    return out;
}

// The handlers capture this object, so it must outlive the server's use of them. Several rewrite
// the shared quote list without a lock, so they must not run at the same time.
void MarketQuotes::serveOn(QuoteServer& server)
{
    server.setHandler(4652, [this](const QuoteRequest& r) { return listPage(r.body); });
    server.setHandler(4604, [this](const QuoteRequest& r) { return oldListPage(r.body); });
    server.setHandler(4651, [this](const QuoteRequest& r) { return combined(r.body); });
    server.setHandler(4603, [this](const QuoteRequest& r) { return combinedBook(r.body); });
    server.setHandler(4618, [this](const QuoteRequest& r) { return combinedMask(r.body); });
    server.setHandler(4605, [this](const QuoteRequest& r) { return currentQuote(r.body); });
    server.setHandler(4613, [this](const QuoteRequest& r) { return pastMinutes(r.body); });
    server.setHandler(4616, [this](const QuoteRequest& r) { return pinyinSearch(r.body); });
    server.setHandler(4608, [this](const QuoteRequest& r) { return version(r.body); });
    server.setHandler(4602, [this](const QuoteRequest& r) { return codeChain(r.body); });
}

} // namespace peers
