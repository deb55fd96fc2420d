// The loopback trade server: qh_trade_server <address> <port>. It runs the demo trade site: the sample account of
// TradeSessionPeer (key exchange, login, relogin and holder accounts), its paged queries, the order form's questions
// about the two securities it holds, cancels of a few open orders and of the orders it accepts, and its bank
// transfers, with the names and prices of the made-up market that the quote server serves.

#include "peers/DemoTradeSite.h"
#include "peers/MarketQuotes.h"
#include "peers/ServerMain.h"
#include "peers/SyntheticMarket.h"

#include <memory>

int main(int argc, char** argv)
{
    const peers::SyntheticMarket market;
    const peers::MarketQuotes quotes(market);
    std::unique_ptr<peers::DemoTradeSite> site;
    return peers::runServer<peers::TradeServer>(
        argc, argv, "qh_trade_server", "trade server", [&](peers::TradeServer& server) {
            site = std::make_unique<peers::DemoTradeSite>(server, market, quotes);
        });
}
