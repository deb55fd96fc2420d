// The loopback quote server: qh_quote_server <address> <port>.

#include "peers/QuoteServer.h"
#include "peers/ServerMain.h"

int main(int argc, char** argv)
{
    return peers::runServer<peers::QuoteServer>(argc, argv, "qh_quote_server", "quote server");
}
