// The loopback trade server: qh_trade_server <address> <port>. It knows the sample account of TradeSessionPeer
// (key exchange, login, relogin and holder accounts) and answers its bank transfers.

#include "peers/ServerMain.h"
#include "peers/TradeBankPeer.h"
#include "peers/TradeServer.h"
#include "peers/TradeSessionPeer.h"

#include <memory>

int main(int argc, char** argv)
{
    std::unique_ptr<peers::TradeSessionPeer> sessions;
    std::unique_ptr<peers::TradeBankPeer> banks;
    return peers::runServer<peers::TradeServer>(argc, argv, "qh_trade_server", "trade server",
                                                [&sessions, &banks](peers::TradeServer& server) {
                                                    sessions = std::make_unique<peers::TradeSessionPeer>(server);
                                                    sessions->addAccount(peers::TradeSessionPeer::sampleAccount());
                                                    banks = std::make_unique<peers::TradeBankPeer>(server, *sessions);
                                                });
}
