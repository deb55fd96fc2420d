/*
 * Receivers sign up with an AsyncRecver through SetWinobjs and get back an index, and OnReceive
 * uses that index to find the receiver again. It has two forms: one carries a function number and
 * an HqResultData, the other a ParseRecv pointer. The registry tests share no state: each builds
 * its own registry and receivers that record what reaches them, so a test checks both who got a
 * reply and who did not. The last two tests need no registry and pin the values that
 * AsyncSendData, TagReqHeader and RecDataUnit hold once constructed.
 */
#include "CommFakes.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/CommRecords.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

HqResultData reply(QByteArray data)
{
    HqResultData r;
    r.resultStat = 1;
    // The length is taken before the move below, since a moved-from array no longer has a size to
    // rely on.
    r.receiveLen = static_cast<qint32>(data.size());
    r.resultData = std::move(data);
    return r;
}

class TradeReceiver : public AsyncReceiver {
public:
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override
    {
        seen.append({reqIndex, parser});
        // False is the opposite of what OnReceive must return, so the test can tell the two
        // answers apart.
        return false;
    }
    QList<std::pair<qint32, ParseRecv*>> seen;
};

TEST(AsyncRecver, IndicesCountFromOneAndEachRegistryHasItsOwn)
{
    AsyncRecver quotes;
    AsyncRecver trades;
    RecordingReceiver a;
    RecordingReceiver b;
    EXPECT_EQ(quotes.SetWinobjs(&a), 1);
    EXPECT_EQ(quotes.SetWinobjs(&b), 2);
    EXPECT_EQ(trades.SetWinobjs(&b), 1);

    // Index 2 means b only in quotes; in trades b has index 1.
    quotes.OnReceive(2, 4622, 7, reply("x"));
    ASSERT_EQ(b.deliveries.size(), 1);
    EXPECT_EQ(b.deliveries[0].funcId, 4622);
    EXPECT_EQ(b.deliveries[0].reqIndex, 7);
    EXPECT_EQ(b.deliveries[0].result.resultData, QByteArray("x"));
    EXPECT_TRUE(a.deliveries.isEmpty());
}

TEST(AsyncRecver, SameReceiverTwiceGetsTwoIndicesThatBothDeliver)
{
    AsyncRecver registry;
    RecordingReceiver r;
    const qint32 first = registry.SetWinobjs(&r);
    const qint32 second = registry.SetWinobjs(&r);
    EXPECT_NE(first, second);
    registry.OnReceive(first, 1, 0, reply("a"));
    registry.OnReceive(second, 2, 0, reply("b"));
    EXPECT_EQ(r.deliveries.size(), 2);
}

TEST(AsyncRecver, UnknownIndicesAndDestroyedReceiversAreDropped)
{
    AsyncRecver registry;
    RecordingReceiver kept;
    auto gone = std::make_unique<RecordingReceiver>();
    EXPECT_EQ(registry.SetWinobjs(&kept), 1);
    EXPECT_EQ(registry.SetWinobjs(gone.get()), 2);
    // No call tells the registry that the receiver is gone, yet index 2 must stop delivering from
    // here on.
    gone.reset();

    // 0 and -1 lie below the first index, 2 belonged to the destroyed receiver, and 3 and 32767
    // were not handed out. Index 1 is left out because kept would rightly get that reply.
    for (qint32 index : {0, -1, 2, 3, 32767}) {
        EXPECT_TRUE(registry.OnReceive(index, 1, 1, reply("r"))) << index;
        EXPECT_TRUE(registry.OnReceive(index, 1, nullptr)) << index;
    }
    EXPECT_TRUE(kept.deliveries.isEmpty());
    // Indices are never reused, even after a receiver is gone.
    RecordingReceiver later;
    EXPECT_EQ(registry.SetWinobjs(&later), 3);
}

TEST(AsyncRecver, TradeFormHasADefaultAndPassesTheRecordThrough)
{
    AsyncRecver registry;
    RecordingReceiver quoteOnly; // takes the default trade form
    TradeReceiver trader;
    registry.SetWinobjs(&quoteOnly);
    const qint32 index = registry.SetWinobjs(&trader);
    int marker = 0;
    auto* record = reinterpret_cast<ParseRecv*>(&marker); // only passed along, never looked into
    EXPECT_TRUE(registry.OnReceive(1, 5, record));
    EXPECT_TRUE(registry.OnReceive(index, 98, record)); // the registry's answer does not depend on the receiver's
    ASSERT_EQ(trader.seen.size(), 1);
    EXPECT_EQ(trader.seen[0].first, 98);
    EXPECT_EQ(trader.seen[0].second, record);
}

TEST(AsyncRecver, ReceiverMayRegisterFromInsideItsHandler)
{
    AsyncRecver registry;
    RecordingReceiver outer;
    RecordingReceiver inner;
    qint32 innerIndex = 0;
    outer.onDelivery = [&](const Delivery&) {
        innerIndex = registry.SetWinobjs(&inner);
        registry.OnReceive(innerIndex, 9, 9, reply("nested"));
    };
    // The argument is evaluated first, so outer holds index 1 before OnReceive starts and inner
    // gets 2 from within the handler.
    registry.OnReceive(registry.SetWinobjs(&outer), 1, 1, reply("first"));
    EXPECT_EQ(innerIndex, 2);
    EXPECT_EQ(inner.deliveries.size(), 1);
}

TEST(AsyncSendData, IndicesKeepTheirLow16BitsAsSigned)
{
    const QByteArray packet("abc");
    // 70000 - 65536 = 4464 fits a signed 16-bit value; 40000 is above 32767 and wraps to 40000 -
    // 65536 = -25536.
    const AsyncSendData item(70000, 40000, packet);
    EXPECT_EQ(item.nobjIndex, 4464);
    EXPECT_EQ(item.nreqIndex, -25536);
    EXPECT_FALSE(item.bsended);
    EXPECT_EQ(item.senddata, packet);
}

TEST(CommRecords, HeaderDefaultsAndADataUnitThatKeepsNothingGiven)
{
    const TagReqHeader header;
    EXPECT_EQ(header.info, 12);
    EXPECT_EQ(header.mainID, 1);
    EXPECT_EQ(header.assisID, 1);
    EXPECT_EQ(header.priority, 0);
    EXPECT_EQ(header.packetLen, 10);
    EXPECT_EQ(header.rawLen, 10);
    const RecDataUnit unit(QByteArray("ignored"));
    EXPECT_TRUE(unit.recData.isEmpty());
    EXPECT_EQ(unit.threadName, 0);
    EXPECT_EQ(unit.httpFlag, 0);
}

} // namespace
