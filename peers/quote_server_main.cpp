// The loopback quote server with its made-up market: qh_quote_server <address> <port>.

#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/QuoteServer.h"
#include "peers/ServerMain.h"
#include "peers/SyntheticMarket.h"

namespace {

// The server the command line runs: the quote server answering from the made-up market.
class MarketQuoteServer : public peers::QuoteServer {
public:
    MarketQuoteServer()
    {
        m_market.serveOn(*this);
        m_quotes.serveOn(*this);
        m_charts.serveOn(*this);
    }

private:
    peers::SyntheticMarket m_market;
    peers::MarketQuotes m_quotes{m_market};
    peers::MarketCharts m_charts{m_market};
};

} // namespace

int main(int argc, char** argv)
{
    return peers::runServer<MarketQuoteServer>(argc, argv, "qh_quote_server", "quote server");
}
