// The loopback trade server: qh_trade_server <address> <port>. It knows the sample account of TradeSessionPeer
// (key exchange, login, relogin and holder accounts).

#include "peers/ServerMain.h"
#include "peers/TradeServer.h"
#include "peers/TradeSessionPeer.h"

#include <memory>

int main(int argc, char** argv)
{
    std::unique_ptr<peers::TradeSessionPeer> sessions;
    return peers::runServer<peers::TradeServer>(argc, argv, "qh_trade_server", "trade server",
                                                [&sessions](peers::TradeServer& server) {
                                                    sessions = std::make_unique<peers::TradeSessionPeer>(server);
                                                    sessions->addAccount(peers::TradeSessionPeer::sampleAccount());
                                                });
}
