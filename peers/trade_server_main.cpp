// The loopback trade server: qh_trade_server <address> <port>. It knows the sample account of TradeSessionPeer
// (key exchange, login, relogin and holder accounts) and answers its paged queries, the order form's questions about
// the two securities it holds, cancels of a few open orders and of the orders it accepts, and its bank transfers.

#include "peers/ServerMain.h"
#include "peers/TradeBankPeer.h"
#include "peers/TradeCancelPeer.h"
#include "peers/TradeQueryPeer.h"
#include "peers/TradeSecurityPeer.h"
#include "peers/TradeServer.h"
#include "peers/TradeSessionPeer.h"

#include <memory>

namespace {

peers::TradeSecurity security(const QString& code, const QString& name, qint32 market, const QString& last,
                              const QString& close)
{
    peers::TradeSecurity s;
    s.code = code;
    s.name = name;
    s.market = market;
    s.last = last;
    s.close = close;
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<peers::TradeSessionPeer> sessions;
    std::unique_ptr<peers::TradeQueryPeer> queries;
    std::unique_ptr<peers::TradeSecurityPeer> securities;
    std::unique_ptr<peers::TradeCancelPeer> cancels;
    std::unique_ptr<peers::TradeBankPeer> banks;
    return peers::runServer<peers::TradeServer>(
        argc, argv, "qh_trade_server", "trade server", [&](peers::TradeServer& server) {
            sessions = std::make_unique<peers::TradeSessionPeer>(server);
            sessions->addAccount(peers::TradeSessionPeer::sampleAccount());
            // Order matters: each replaces the handlers of the ones before it for the functions it answers.
            queries = std::make_unique<peers::TradeQueryPeer>(server, *sessions);
            securities = std::make_unique<peers::TradeSecurityPeer>(server, *sessions);
            securities->addSecurity(security(QStringLiteral("000001"), QStringLiteral("平安银行"), 0,
                                             QStringLiteral("10.25"), QStringLiteral("10.20")));
            securities->addSecurity(security(QStringLiteral("600000"), QStringLiteral("浦发银行"), 1,
                                             QStringLiteral("7.85"), QStringLiteral("7.80")));
            cancels = std::make_unique<peers::TradeCancelPeer>(server, *sessions);
            cancels->orders = peers::TradeCancelPeer::madeUpOrders(3);
            cancels->follow(*sessions);
            banks = std::make_unique<peers::TradeBankPeer>(server, *sessions);
        });
}
