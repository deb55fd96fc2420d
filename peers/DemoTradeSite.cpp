#include "peers/DemoTradeSite.h"

#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/SyntheticMarket.h"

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
    // The book's orders and deals are of the market's day.
    const QString day = m_market.clock().date().toString(QStringLiteral("yyyyMMdd"));
    for (QList<TradeOrder>* list : {&account.orders, &account.deals})
        for (TradeOrder& o : *list) {
            o.name = nameOf(o.code, marketOfCode(o.code), o.name);
            o.date = day;
        }
    sessions = std::make_unique<TradeSessionPeer>(server);
    sessions->clock = [this] { return m_market.clock(); };
    // Every order carries the market's name of its security, held or not.
    sessions->securityName = [this](const QString& code) { return nameOf(code, marketOfCode(code), QString()); };
    // The market's book at the market's clock takes an order that reaches its best price on the other side.
    sessions->dealPrice = [this](const QString& code, bool buy, double price,
                                 bool atMarket) -> std::optional<double> {
        const MarketQuote* q = m_quotes.find(qint16(marketOfCode(code)), code.toLatin1());
        if (!q || !q->stock || q->index)
            return std::nullopt;
        const MarketCharts::SessionQuote now = MarketCharts::sessionQuote(*q->stock, m_market.clock());
        const double best = buy ? now.askP[0] : now.bidP[0];
        // The book's prices are single-precision cents: a tolerance for their rounding, well below a thousandth, so
        // that a limit a fraction of a cent short of the best price waits rather than deals beyond itself.
        constexpr double rounding = 0.0005;
        if (!(best > 0) || (!atMarket && (buy ? price < best - rounding : price > best + rounding)))
            return std::nullopt;
        return best;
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
    // The cancel list is the open orders of the same book the day's orders and deals come from.
    cancels = std::make_unique<TradeCancelPeer>(server, *sessions);
    cancels->follow(*sessions);
    banks = std::make_unique<TradeBankPeer>(server, *sessions);
}

QString DemoTradeSite::nameOf(const QString& code, qint32 market, const QString& otherwise) const
{
    const MarketQuote* q = m_quotes.find(qint16(market), code.toLatin1());
    return q && !q->index ? q->name : otherwise;
}

} // namespace peers
