// Replies the screens cannot read, end to end over TCP against the loopback market: the market's own answers to
// the combined answer, the list page and the F10 requests are delivered, while a framed reply whose body the data
// hub cannot read fails its request as a body that does not inflate does; and the data hub's reading of the
// bodies, case by case.

#include "QuoteRoadHub.h"

#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "support/MarketMoment.h"

namespace {

QByteArray le16(qint16 value)
{
    QByteArray out(2, '\0');
    qToLittleEndian(value, out.data());
    return out;
}

// Takes an unsigned value because its callers pass section flags and plain numbers; the counts
// that may be negative go through le16.
QByteArray le32(quint32 value)
{
    QByteArray out(4, '\0');
    qToLittleEndian(value, out.data());
    return out;
}

} // namespace

// Runs a synthetic market behind a real TCP server on the loopback address and connects the hub to
// it, so a request travels the whole way out and back.
class ReplyReadability : public QuoteRoadHub {
protected:
    void SetUp() override
    {
        market.clock = [] { return support::tradingMorning(); };
        quotes.serveOn(server);
        charts.serveOn(server);
        market.serveOn(server);
        // Port 0 lets the system pick a free port. It is known only once listen has succeeded, so
        // the hub is set up after this line.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        setUpHub(server.serverPort());
        EComm::Timing timing;
        timing.replyLimit = std::chrono::seconds(60); // a failure here is never the watchdog's
        quote.setTiming(timing);
    }

    // Sends one request and returns the reply the catcher holds afterwards. The request's first
    // two bytes are its function number, low byte first, and the reply must come back under the
    // same number; body therefore needs at least two bytes.
    HqResultData ask(const QByteArray& body)
    {
        deliveredFor(body);
        EXPECT_EQ(catcher.function, qFromLittleEndian<quint16>(body.constData()));
        return catcher.reply;
    }

    // Declared ahead of quotes and charts, which are constructed from it. Members are destroyed in
    // reverse order, so the server goes first and the market last.
    peers::SyntheticMarket market;
    peers::MarketQuotes quotes{market};
    peers::MarketCharts charts{market};
    peers::QuoteServer server;
};

TEST_F(ReplyReadability, TheMarketsAnswersAreDeliveredAndGarbageFailsAtOnce)
{
    const peers::MarketStock& stock = market.stocks(1).first();
    const QString code = QString::fromLatin1(stock.code);
    const QString path = QStringLiteral("f10/") + code + QStringLiteral(".txt");
    struct Case {
        const char* name;
        QByteArray request;
    };
    // The third argument of the first two requests differs in its bits: 0x0B is 1 + 2 + 8 and 0x04
    // is 4 alone. In the flags of a 4617 body, 1 announces the quote and 4 the bars.
    const Case cases[] = {
        {"the combined answer with its quote", EGetData::getCombDataReqEx(code, 1, 0x0B, 0, 1, 0, 60, -1, 10, 0, 0)},
        {"the combined answer with bars only", EGetData::getCombDataReqEx(code, 1, 0x04, 4, 1, 0, 60, -1, 10, 0, 0)},
        {"a list page", EGetData::getMultiCurrStockDataReqEx(6, 14, 0, 20, 1)},
        {"the F10 sections", EGetData::getF10CFGReq_ALL(code, 1)},
        {"an F10 text", EGetData::getF10TxtReqEx(code, 1, 0, path, 0, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const quint16 function = qFromLittleEndian<quint16>(c.request.constData());
        EXPECT_EQ(ask(c.request).resultStat, 1);
        EXPECT_TRUE(hub.IsReplyReadable(qint16(function), quote.readData()));
        EXPECT_EQ(quote.ntimeoutnum(), 0);

        // The plan holds a single faulty reply, so it spoils the next answer only and the third
        // request succeeds without any reset.
        server.planRepliesFor(function, {peers::faultPlan(peers::QuoteFault::Unreadable)});
        const HqResultData failed = ask(c.request);
        EXPECT_EQ(failed.resultStat, EComm::kReplyUnusable);
        EXPECT_TRUE(failed.resultData.isEmpty());
        // The failure counts once, and the good answer that follows must bring the count back to
        // 0, which is also where the next case starts.
        EXPECT_EQ(quote.ntimeoutnum(), 1);

        // Asked again, on a fresh link, it is answered.
        EXPECT_EQ(ask(c.request).resultStat, 1);
        EXPECT_EQ(quote.ntimeoutnum(), 0);
    }
}

TEST_F(ReplyReadability, BodiesByFunction)
{
    // Stands in front of each body in the loop below; the sizes in the table leave these 16 bytes
    // out.
    const QByteArray head(16, '\0');
    // 72 bytes, the smallest row that 4652 accepts here; the case cut by one byte holds 71 and
    // fails.
    const QByteArray record(2 + 22 + 44 + 4, 'r'); // market, code, name and one field
    struct Case {
        const char* name;
        qint16 funcId;
        QByteArray body;
        bool readable;
    };
    // Most cases come in pairs one step either side of a limit. The row count of 4652 follows 4 +
    // 4 + 16 = 24 bytes, so a body needs 26 to hold it and the cut one has 25. A positive count
    // needs one whole row, not all of them: two announced with one present still reads. A section
    // of 4211 takes 152 bytes, so 151 fail. The length in 4212 ends at byte 12. The 83 of 4200
    // includes the 16 bytes of head, which leaves 67 for the body; 66 are too few.
    const Case cases[] = {
        {"4617 without its flags", 4617, QByteArray(3, '\0'), false},
        {"4617 announcing no section", 4617, le32(0), true},
        {"4617 announcing a quote it does not hold", 4617, le32(1) + QByteArray(20, 'q'), false},
        {"4617 with the quote's code and name", 4617, le32(1) + QByteArray(24, 'q'), true},
        {"4617 announcing bars only", 4617, le32(4) + le16(0) + le16(0), true},
        {"4652 cut before its count", 4652, le32(1) + le32(0) + QByteArray(17, '\0'), false},
        {"4652 with no rows", 4652, le32(1) + le32(0) + QByteArray(16, '\0') + le16(0), true},
        {"4652 with a negative count", 4652, le32(1) + le32(0) + QByteArray(16, '\0') + le16(-3), false},
        {"4652 announcing rows without one whole", 4652,
         le32(1) + le32(0) + QByteArray(16, '\0') + le16(2) + record.left(record.size() - 1), false},
        {"4652 with one row of two announced", 4652, le32(1) + le32(0) + QByteArray(16, '\0') + le16(2) + record,
         true},
        {"4651 as 4652", 4651, le32(1) + le32(0) + QByteArray(16, '\0') + le16(-1), false},
        {"4211 without its count", 4211, QByteArray(1, '\0'), false},
        {"4211 with no sections", 4211, le16(0), true},
        {"4211 announcing a section it does not hold", 4211, le16(1) + QByteArray(151, 's'), false},
        {"4211 with one whole section", 4211, le16(1) + QByteArray(152, 's'), true},
        {"4212 without its length", 4212, QByteArray(11, '\0'), false},
        {"4212 with a negative length", 4212, QByteArray(10, '\0') + le16(-1), false},
        {"4212 with an empty text", 4212, QByteArray(10, '\0') + le16(0), true},
        {"4200 cut before its code counts", 4200, QByteArray(83 - 16 - 1, '\0'), false},
        {"4200 through its code counts", 4200, QByteArray(83 - 16, '\0'), true},
        {"another function's empty body", 4622, QByteArray(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hub.IsReplyReadable(c.funcId, head + c.body), c.readable) << c.name;
}
