#include "peers/DemoTradeSite.h"

#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/SyntheticMarket.h"

#include <algorithm>
#include <cmath>

namespace peers {
namespace {

// The market of a code as the trade site counts it: Shanghai codes start with 5, 6 or 9.
qint32 marketOfCode(const QString& code)
{
    return code.startsWith(QLatin1Char('6')) || code.startsWith(QLatin1Char('5')) || code.startsWith(QLatin1Char('9'))
               ? 1
               : 0;
}

// The currency a security of the market trades in: Shanghai's B shares in US dollars, Shenzhen's in Hong Kong
// dollars, everything else in renminbi; -1 for the market's other securities, which the site does not trade.
qint32 currencyOf(const MarketQuote& q)
{
    if (q.setcode == 1 && q.code.startsWith("900"))
        return 1;
    if (q.setcode == 0 && q.code.startsWith("20"))
        return 2;
    return q.other ? -1 : 0;
}

QString priceText(float price)
{
    return price > 0 ? QString::number(double(price), 'f', 2) : QString();
}

} // namespace

DemoTradeSite::DemoTradeSite(TradeServer& server, const SyntheticMarket& market, const MarketQuotes& quotes)
    : m_market(market), m_quotes(quotes)
{
    TradeAccount account = TradeSessionPeer::sampleAccount();
    for (TradePosition& p : account.positions)
        p.name = nameOf(p.code, marketOfCode(p.code), p.name);
    for (QList<TradeOrder>* list : {&account.orders, &account.deals})
        for (TradeOrder& o : *list)
            o.name = nameOf(o.code, marketOfCode(o.code), o.name);
    placeBook(account);
    sessions = std::make_unique<TradeSessionPeer>(server);
    // The trade password is checked on every request that carries it, as a firm's site does: after a change, the
    // password it replaced is refused.
    sessions->checkPasswordEverywhere(true);
    // Orders, deals, cancels and transfers are stamped with the moment they are made, Beijing time and its date, as
    // a firm's system stamps them: at night or at a weekend too, not at the close of the last session. An order
    // that waits for the next open deals then, and its deal is stamped then.
    sessions->clock = [this] { return m_market.clock(); };
    // The positions are worth their quantity at the market's last price now.
    sessions->marketPrice = [this](const QString& code) -> std::optional<double> {
        const MarketQuote* q = m_quotes.find(qint16(marketOfCode(code)), code.toLatin1());
        if (!q || !q->stock || q->index)
            return std::nullopt;
        const float last = MarketCharts::sessionQuote(*q->stock, m_market.clock()).last;
        return last > 0 ? std::optional<double>(last) : std::nullopt;
    };
    // Every order carries the market's name of its security, held or not.
    sessions->securityName = [this](const QString& code) { return nameOf(code, marketOfCode(code), QString()); };
    // The market's book at the market's clock takes an order that reaches its best price on the other side.
    sessions->dealPrice = [this](const QString& code, bool buy, double price,
                                 bool atMarket) -> std::optional<double> {
        const MarketQuote* q = m_quotes.find(qint16(marketOfCode(code)), code.toLatin1());
        if (!q || !q->stock || q->index)
            return std::nullopt;
        // Outside continuous trading (before the open, over the midday break, after the close, at weekends) the
        // exchange matches nothing: the order waits for the next session.
        const QDateTime moment = m_market.clock();
        if (!MarketCharts::continuousTrading(moment))
            return std::nullopt;
        const MarketCharts::SessionQuote now = MarketCharts::sessionQuote(*q->stock, moment);
        // Before its first trade the book holds only the auction's matched price: an order waits.
        if (!(now.last > 0))
            return std::nullopt;
        const double best = buy ? now.askP[0] : now.bidP[0];
        // The book's prices are single-precision cents: a tolerance for their rounding, well below a thousandth, so
        // that a limit a fraction of a cent short of the best price waits rather than deals beyond itself.
        constexpr double rounding = 0.0005;
        if (!(best > 0) || (!atMarket && (buy ? price < best - rounding : price > best + rounding)))
            return std::nullopt;
        return best;
    };
    // What the book asks as it stands, dealing or not: a buy at the market's price that waits holds it, as the
    // order form's 卖一 shows it (before the open the last session's; for a stock not yet traded the auction's price).
    sessions->bookAsk = [this](const QString& code) -> std::optional<double> {
        const MarketQuote* q = m_quotes.find(qint16(marketOfCode(code)), code.toLatin1());
        if (!q || !q->stock || q->index)
            return std::nullopt;
        const MarketCharts::SessionQuote now = MarketCharts::sessionQuote(*q->stock, m_market.clock());
        const double asked = now.askP[0] > 0 ? now.askP[0] : now.last;
        return asked > 0 ? std::optional<double>(asked) : std::nullopt;
    };
    sessions->addAccount(account);
    // Order matters: each replaces the handlers of the ones before it for the functions it answers.
    queries = std::make_unique<TradeQueryPeer>(server, *sessions);
    securities = std::make_unique<TradeSecurityPeer>(server, *sessions);
    // Every stock the market lists trades here, as at a counter, under the market and name the quote server gives
    // it: a code the site did not know was refused, and the order form then had no funds and no maximum for it. The
    // B shares too (the sample account holds one), in their own currency.
    for (const MarketQuote& q : m_quotes.quotes()) {
        const qint32 currency = currencyOf(q);
        if (!q.stock || q.index || currency < 0) // indices and the other securities are quoted, not traded
            continue;
        TradeSecurity s;
        s.code = QString::fromLatin1(q.code);
        s.market = q.setcode;
        s.currency = currency;
        s.name = q.name;
        s.decimals = q.decimals;
        securities->addSecurity(s);
    }
    // The order form's quote from the trade site: the market's price and book at the market's clock.
    securities->priced = [this](const TradeSecurity& security) {
        TradeSecurity s = security;
        const MarketQuote* q = m_quotes.find(qint16(s.market), s.code.toLatin1());
        if (!q || !q->stock)
            return s;
        const MarketCharts::SessionQuote now = MarketCharts::sessionQuote(*q->stock, m_market.clock());
        s.last = priceText(now.last);
        s.close = priceText(now.previous);
        s.bids.clear(), s.bidVolumes.clear(), s.asks.clear(), s.askVolumes.clear();
        for (size_t i = 0; i < now.bidP.size(); ++i) {
            s.bids << priceText(now.bidP[i]);
            s.bidVolumes << QString::number(now.bidV[i]);
            s.asks << priceText(now.askP[i]);
            s.askVolumes << QString::number(now.askV[i]);
        }
        return s;
    };
    // The cancel list is the open orders of the same book the day's orders and deals come from; the after-hours
    // cancel list its open after-hours orders, cancelled by the after-hours cancel.
    cancels = std::make_unique<TradeCancelPeer>(server, *sessions);
    cancels->follow(*sessions);
    cancels->answerAfterHours();
    banks = std::make_unique<TradeBankPeer>(server, *sessions);
}

void DemoTradeSite::placeBook(TradeAccount& account) const
{
    const QDateTime now = MarketCharts::marketTime(m_market.clock());
    // The session's seconds passed: the book was made in the morning's first half hour, or, on a session younger
    // than that, within the part of it that has passed.
    const QTime open(9, 30);
    const int passed = now.time() < open           ? 0
                       : now.time() < QTime(11, 30) ? open.secsTo(now.time())
                                                   : 7200;
    constexpr int kBookSpan = 1800;
    const auto timeOf = [&](const QString& seeded) {
        const int at = open.secsTo(QTime::fromString(seeded, QStringLiteral("HH:mm:ss")));
        const int scaled = passed >= kBookSpan ? at : int(qint64(std::clamp(at, 0, kBookSpan)) * passed / kBookSpan);
        return open.addSecs(scaled);
    };
    const auto quoteAt = [&](const QString& code, const QTime& time) {
        const MarketQuote* q = m_quotes.find(qint16(marketOfCode(code)), code.toLatin1());
        return q && q->stock ? MarketCharts::sessionQuote(*q->stock, QDateTime(now.date(), time))
                             : MarketCharts::SessionQuote();
    };
    const QString day = now.date().toString(QStringLiteral("yyyyMMdd"));
    const QString filled = QString::fromUtf8(TradeSessionPeer::kFilled);
    const QString cancelled = QString::fromUtf8(TradeSessionPeer::kCancelled);
    for (TradeOrder& o : account.orders) {
        const QTime placed = timeOf(o.time);
        const MarketCharts::SessionQuote q = quoteAt(o.code, placed);
        const bool buy = o.side == QStringLiteral("0");
        o.date = day;
        o.time = placed.toString(QStringLiteral("HH:mm:ss"));
        if (!(q.last > 0))
            continue;
        // A filled order met the best price on the other side when it was placed; one still open asks the day's
        // upper limit, which the day's prices never reach; a cancelled one asked a little beyond the market.
        const double limitUp = std::floor(double(q.previous) * 1.1 * 100 + 1e-6) / 100;
        const double limitDown = std::ceil(double(q.previous) * 0.9 * 100 - 1e-6) / 100;
        double price = buy ? q.askP[0] : q.bidP[0];
        if (o.status != filled && o.status != cancelled)
            price = buy ? limitDown : limitUp;
        else if (o.status == cancelled)
            price = buy ? std::max(limitDown, double(q.bidP[0]) * 0.99) : std::min(limitUp, double(q.askP[0]) * 1.01);
        o.price = QString::number(price, 'f', 2);
    }
    // A deal or a cancel's record follows its order by moments, at the order's price; like the orders, never later
    // than the market's time.
    for (TradeOrder& d : account.deals) {
        for (const TradeOrder& o : std::as_const(account.orders))
            if (o.number == d.number)
                d.price = o.price;
        d.date = day;
        d.time = timeOf(d.time).toString(QStringLiteral("HH:mm:ss"));
    }
}

QString DemoTradeSite::nameOf(const QString& code, qint32 market, const QString& otherwise) const
{
    const MarketQuote* q = m_quotes.find(qint16(market), code.toLatin1());
    return q && !q->index ? q->name : otherwise;
}

} // namespace peers
