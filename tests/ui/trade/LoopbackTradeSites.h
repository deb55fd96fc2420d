#pragma once
// The loopback quote and trade servers over the synthetic market, the sample account on the trade server, and the
// trade login over them, for fixtures that mix them in beside the hub they log in.

#include "TradeLoginRoad.h"

#include "peers/MarketQuotes.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "peers/TradeSecurityPeer.h"
#include "peers/TradeSessionPeer.h"
#include "support/MarketMoment.h"

#include <QDir>

class LoopbackTradeSites {
protected:
    // Both sites stand at a trading morning; a fixture that wants another moment sets their clocks.
    LoopbackTradeSites()
    {
        market.clock = [] { return support::tradingMorning(); };
        sessions.clock = market.clock;
    }
    // Serves the market's quotes (a fixture serves more before this), listens on both servers, names them in the
    // bundle's broker configuration and logs the hub in over them.
    bool logInOverSites(const QDir& bundle, EGetData& hub, ETradeComm& trade, LoginRoad& login)
    {
        quotes.serveOn(quoteServer);
        if (!quoteServer.listen(QHostAddress::LocalHost, 0) || !tradeServer.listen(QHostAddress::LocalHost, 0))
            return false;
        sessions.addAccount(peers::TradeSessionPeer::sampleAccount());
        return writeLoopbackSitesConfig(bundle, tradeServer.serverPort(), quoteServer.serverPort()) &&
               logInOverLoopback(hub, trade, login);
    }
    int quoteRequests(quint16 funcId) const
    {
        int n = 0;
        for (const peers::QuoteRequest& r : quoteServer.requests())
            n += r.funcId() == funcId;
        return n;
    }
    int tradeRequests(qint32 funcId) const
    {
        int n = 0;
        for (const peers::TradeRequest& r : tradeServer.requests())
            n += r.funcId() == funcId;
        return n;
    }
    // The last request of the function as the server deciphered it; null while there is none.
    const peers::TradeRequest* lastTrade(qint32 funcId) const
    {
        for (qsizetype i = tradeServer.requests().size() - 1; i >= 0; --i)
            if (tradeServer.requests()[i].funcId() == funcId)
                return &tradeServer.requests()[i];
        return nullptr;
    }

    peers::SyntheticMarket market;
    peers::MarketQuotes quotes{market};
    peers::QuoteServer quoteServer;
    peers::TradeServer tradeServer;
    peers::TradeSessionPeer sessions{tradeServer};
    peers::TradeSecurityPeer securities{tradeServer, sessions};
};
