#pragma once
// A data hub connected to the loopback quote server's made-up market, whose clock stands where the test puts it.

#include "../../client/protocol/HubFixture.h"
#include "peers/MarketCharts.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"

#include <QDateTime>

class LoopbackHub : public HubFixture {
protected:
    void serveAt(const QDateTime& now)
    {
        market.serveOn(server);
        charts.serveOn(server);
        charts.clock = [now] { return now; };
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        writeConfiguration({QStringLiteral("127.0.0.1:%1").arg(server.serverPort())}, {}, false);
        hub.InitHqInfo();
    }

    peers::SyntheticMarket market;
    peers::MarketCharts charts{market};
    peers::QuoteServer server;
};
