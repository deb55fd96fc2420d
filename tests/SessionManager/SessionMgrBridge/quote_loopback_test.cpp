// The quote road end to end: the bridge over the real session core connects "HQSession" to the loopback Inet server
// over real sockets, commits the guest login on its connect event, and its detail and several-stock requests come
// back, as redirects answered by the loopback quote market, decoded into that market's numbers.
#include "QuoteRig.h"

using namespace bridgetest;

namespace {

TEST(BridgeQuoteLoopback, DetailAndSeveralStocksComeBackWithTheMarketsNumbers)
{
    // The quote is set before anything is asked, since the detail answer further down must carry
    // exactly this price and volume. A failed connection ends the test here, before any request
    // could wait in vain for an answer.
    QuoteLoopback loop;
    ASSERT_TRUE(loop.market.SetQuote(1, "600000", 10.5f, 4321));
    ASSERT_TRUE(loop.connected);
    SessionMgrBridge& bridge = *loop.bridge;

    Caller detail;
    const QVariantMap req{{QStringLiteral("ZQSETCODE"), 1},
                          {QStringLiteral("ZQCODE"), QStringLiteral("600000")},
                          {QStringLiteral("HasHQinfo"), 1},
                          {QStringLiteral("HasExtinfo"), 1},
                          {QStringLiteral("Bspnum"), 5}};
    // The return value 1 tells only that the request was taken. The answer comes later through
    // detail.record, so the test has to wait for the first event and then checks that it stayed
    // the only one.
    ASSERT_EQ(bridge.GetHQInfo(req, 0, 0, 0, detail.record), 1);
    ASSERT_TRUE(WaitOnMain([&] { return !detail.events.empty(); }));
    ASSERT_EQ(detail.events.size(), 1u);
    EXPECT_EQ(detail.events[0].value(QStringLiteral("ERR_TYPE")).toInt(), 0);
    const QVariantMap result = detail.Data().toMap();
    EXPECT_EQ(result.value(QStringLiteral("Code")), QVariant(QStringLiteral("600000")));
    EXPECT_EQ(result.value(QStringLiteral("Setcode")).toInt(), 1);
    const QVariantMap hq = result.value(QStringLiteral("HQInfo")).toMap();
    EXPECT_FLOAT_EQ(hq.value(QStringLiteral("Now")).toFloat(), 10.5f);
    EXPECT_EQ(hq.value(QStringLiteral("Volume")).toInt(), 4321);
    // The test sets no date of its own; this one comes from the loopback market.
    EXPECT_EQ(hq.value(QStringLiteral("HQDate")).toInt(), 20240517);
    EXPECT_TRUE(result.contains(QStringLiteral("ExtInfo")));
    const QVariantList levels = result.value(QStringLiteral("BspInfo")).toList();
    ASSERT_EQ(levels.size(), 5);
    // The best levels lie 0.01 on either side of the 10.5 set above. They are compared with a
    // tolerance because such prices have no exact float form.
    EXPECT_NEAR(levels[0].toMap().value(QStringLiteral("BuyP")).toFloat(), 10.49f, 1e-4);
    EXPECT_NEAR(levels[0].toMap().value(QStringLiteral("SellP")).toFloat(), 10.51f, 1e-4);
    EXPECT_EQ(loop.market.Answered(4650), 1);

    Caller several;
    const QVariantList stocks{
        QVariantMap{{QStringLiteral("ZQSETCODE"), 1}, {QStringLiteral("ZQCODE"), QStringLiteral("600000")}},
        QVariantMap{{QStringLiteral("ZQSETCODE"), 0}, {QStringLiteral("ZQCODE"), QStringLiteral("000001")}}};
    const QVariantMap comb{{QStringLiteral("Secu"), stocks}, {QStringLiteral("WantCol"), QStringList{"NOW"}}};
    ASSERT_EQ(bridge.GetCombHQ(comb, 0, 0, 0, several.record), 1);
    ASSERT_TRUE(WaitOnMain([&] { return !several.events.empty(); }));
    const QVariantList rows = several.Data().toList();
    // One header row and one row per stock, in the order asked. Each row opens with market, code
    // and name, so the single wanted column "NOW" is the last header entry and sits at index 3.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toList().last().toString(), QStringLiteral("NOW"));
    EXPECT_EQ(rows[1].toList()[1].toString(), QStringLiteral("600000"));
    EXPECT_FLOAT_EQ(rows[1].toList()[3].toFloat(), 10.5f);
    EXPECT_EQ(rows[2].toList()[1].toString(), QStringLiteral("000001"));
    // No price was set for this stock, so the expected one is read from the market itself instead
    // of being written down here.
    loopkit::tagMARKETQUOTE first;
    ASSERT_TRUE(loop.market.Find(0, "000001", first));
    EXPECT_FLOAT_EQ(rows[2].toList()[3].toFloat(), first.fNow);
    // Both answers have reached their callers by now, so no entry may remain in the bridge's
    // JobCBs.
    EXPECT_TRUE(bridge.JobCBs().empty());
}

} // namespace
