#pragma once
// The loopback trade site that run.sh and the tour run: the sample account with its queries, every stock of the
// market (the B shares in their currencies) for the order form, one book behind the day's orders, deals, positions,
// funds and cancel lists, the after-hours ones too (an order that reaches the market's best price on the other side
// deals at once, any other waits to be cancelled), and the bank transfers, which move the account's funds. Every security it names carries the made-up market's name, and
// the order form's quote carries the market's price and book, so that the quote and the trade servers agree about
// each security.

#include "peers/TradeBankPeer.h"
#include "peers/TradeCancelPeer.h"
#include "peers/TradeQueryPeer.h"
#include "peers/TradeSecurityPeer.h"
#include "peers/TradeServer.h"
#include "peers/TradeSessionPeer.h"

#include <memory>

namespace peers {

class MarketQuotes;
class SyntheticMarket;

class DemoTradeSite {
public:
    // Installs the site's handlers on the server; the server, the market and its quotes outlive this.
    DemoTradeSite(TradeServer& server, const SyntheticMarket& market, const MarketQuotes& quotes);

    // The market's name of a code, or the text given when the market does not list it.
    QString nameOf(const QString& code, qint32 market, const QString& otherwise) const;

    std::unique_ptr<TradeSessionPeer> sessions;
    std::unique_ptr<TradeQueryPeer> queries;
    std::unique_ptr<TradeSecurityPeer> securities;
    std::unique_ptr<TradeCancelPeer> cancels;
    std::unique_ptr<TradeBankPeer> banks;

private:
    // Places the sample account's book of the day on the market's day: each order at a time of the session that
    // has passed, at a price the market then allowed (a filled one at the best price it met, an open one beyond
    // the day's prices), its deal or cancel a moment later.
    void placeBook(TradeAccount& account) const;

    const SyntheticMarket& m_market;
    const MarketQuotes& m_quotes;
};

} // namespace peers
