// The loopback trade server: qh_trade_server <address> <port>.

#include "peers/ServerMain.h"
#include "peers/TradeServer.h"

int main(int argc, char** argv)
{
    return peers::runServer<peers::TradeServer>(argc, argv, "qh_trade_server", "trade server");
}
