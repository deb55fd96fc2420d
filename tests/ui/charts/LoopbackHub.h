#pragma once
// A data hub connected to the loopback quote server's made-up market, whose clock stands where the test puts it.

#include "../../client/protocol/HubFixture.h"
#include "client/protocol/AsyncReceiver.h"
#include "peers/MarketCharts.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "support/Patience.h"

#include <QDateTime>
#include <QTest>
#include <QVariantMap>

class LoopbackHub : public HubFixture {
protected:
    // Keeps the combined answers (4617) that come back.
    class CombinedReceiver : public AsyncReceiver {
    public:
        void OnReceiveData(qint32 funcId, qint32, const HqResultData& result) override
        {
            if (funcId == 4617)
                replies.append(result);
        }
        QList<HqResultData> replies;
    };

    // Sends a combined request and answers what the hub parses of its reply for the period.
    QVariantMap combined(const QByteArray& body, qint32 reqIndex, qint32 period)
    {
        const qsizetype before = receiver.replies.size();
        EXPECT_TRUE(quote.AsyncSendData(body, qint32(body.size()), window, reqIndex));
        EXPECT_TRUE(QTest::qWaitFor([&] { return receiver.replies.size() > before; }, support::kPatienceMs));
        QVariantMap values;
        if (receiver.replies.size() > before)
            hub.getCombDataAns(receiver.replies.last(), values, period, QString());
        return values;
    }

    void serveAt(const QDateTime& now)
    {
        market.serveOn(server);
        charts.serveOn(server);
        market.clock = [now] { return now; };
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        writeConfiguration({QStringLiteral("127.0.0.1:%1").arg(server.serverPort())}, {}, false);
        hub.InitHqInfo();
        window = quote.areceiver()->SetWinobjs(&receiver);
    }

    peers::SyntheticMarket market;
    peers::MarketCharts charts{market};
    peers::QuoteServer server;
    CombinedReceiver receiver;
    qint32 window = 0;
};
