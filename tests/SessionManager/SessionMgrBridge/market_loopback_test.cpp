// Market data end to end: the bridge over the real session core connects "HQSession" to the loopback Inet server,
// and a symbol search (raw command 10003), a minute line (4653) and bars (4654) come back from its made-up market,
// decoded into that market's codes, names and numbers.
#include "QuoteRig.h"

#include "peers/transport/InetQuoteMarket.h"
#include "tests/SessionManager/SessionManager/EngineRig.h"
#include "tests/SessionManager/support/InetHome.h"
#include "support/Patience.h"

#include <QThread>

using namespace bridgetest;

namespace {

// Answers come on engine threads: the main loop turns until the effect shows, for at most a minute so that a
// broken link fails instead of hanging.
template <class Cond>
bool Await(Cond cond)
{
    const auto deadline = std::chrono::steady_clock::now() + support::kPatience;
    while (!cond() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return cond();
}

TEST(BridgeMarketLoopback, SymbolsMinutesAndBarsComeBackFromTheMarket)
{
    App();
    UserRoot root;
    root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
    std::filesystem::create_directories(root.Home() + "/Certificate");
    loopkit::tagINETSETTINGS settings = qhtest::SessionInetSettings();
    settings.strOEMName = "HQ";
    // The market outlives the server, whose connections answer from it until they are joined.
    loopkit::CInetQuoteMarket market;
    loopkit::CInetServer server(root.Home() + "/Certificate/", settings);
    ASSERT_TRUE(market.SetQuote(1, "600000", 10.5f, 4321, 3));
    market.ServeOn(server);
    ASSERT_TRUE(server.Ready() && server.Start());
    root.WriteHome("syscfg/rudiv.xml", qhtest::InetEngineXml({server.Port()}, "200"));
    qhtest::g_script.recording = false;
    {
        SessionMgr mgr;
        SessionMgrBridge bridge(&mgr);
        ASSERT_TRUE(bridge.Init(QStringLiteral("1.00")));
        std::vector<QVariant> connects;
        auto waiting = std::make_shared<SessionCallParam>();
        waiting->ConnectSel = [&](const QVariant& value) { connects.push_back(value); };
        ASSERT_TRUE(bridge.ConnectSession(0, waiting, QStringLiteral("200")));
        ASSERT_TRUE(Await([&] { return !connects.empty(); }));
        EXPECT_FALSE(connects[0].isValid()) << connects[0].toString().toStdString();

        // Codes beginning with "60000": the first three of Shanghai's range, in code order.
        Caller symbols;
        const QVariantMap search{{QStringLiteral("Code"), QStringLiteral("60000")}, {QStringLiteral("WantCount"), 3}};
        ASSERT_EQ(bridge.GetSymbol(search, 0, 0, 0, symbols.record), 1);
        ASSERT_TRUE(Await([&] { return !symbols.events.empty(); }));
        EXPECT_EQ(symbols.events[0].value(QStringLiteral("ERR_TYPE")).toInt(), 0);
        const QVariantList found = symbols.Data().toList();
        ASSERT_EQ(found.size(), 3);
        loopkit::tagMARKETQUOTE quote;
        ASSERT_TRUE(market.Find(1, "600001", quote));
        const QVariantMap second = found[1].toMap();
        EXPECT_EQ(second.value(QStringLiteral("ZQCODE")).toString(), QStringLiteral("600001"));
        EXPECT_EQ(second.value(QStringLiteral("ZQNAME")).toString(), QString::fromStdString(quote.strName));
        EXPECT_EQ(second.value(QStringLiteral("ZQSETCODE")), QVariant(1));
        EXPECT_EQ(second.value(QStringLiteral("TARGET")), QVariant(0));
        EXPECT_EQ(market.Answered(10003), 1);

        Caller minutes;
        const QVariantMap stock{{QStringLiteral("ZQSETCODE"), 1}, {QStringLiteral("ZQCODE"), QStringLiteral("600000")}};
        ASSERT_EQ(bridge.GetZSTInfo(stock, 0, 0, 0, minutes.record), 1);
        ASSERT_TRUE(Await([&] { return !minutes.events.empty(); }));
        QVariantMap result = minutes.Data().toMap();
        EXPECT_EQ(result.value(QStringLiteral("code")).toString(), QStringLiteral("600000"));
        EXPECT_EQ(result.value(QStringLiteral("ldate")).toInt(), 20240517);
        ASSERT_TRUE(market.Find(1, "600000", quote));
        EXPECT_FLOAT_EQ(result.value(QStringLiteral("fClose")).toFloat(), quote.fClose);
        EXPECT_EQ(result.value(QStringLiteral("num")).toInt(), 3);
        QVariantList list = result.value(QStringLiteral("list")).toList();
        ASSERT_EQ(list.size(), 3);
        EXPECT_EQ(list[2].toMap().value(QStringLiteral("M")).toInt(), 3);
        EXPECT_FLOAT_EQ(list[2].toMap().value(QStringLiteral("N")).toFloat(), 10.5f);

        Caller bars;
        QVariantMap barReq = stock;
        barReq.insert(QStringLiteral("LINETYPE"), 4);
        barReq.insert(QStringLiteral("WANTNUM"), 5);
        ASSERT_EQ(bridge.GetFXTInfo(barReq, 0, 0, 0, bars.record), 1);
        ASSERT_TRUE(Await([&] { return !bars.events.empty(); }));
        result = bars.Data().toMap();
        EXPECT_EQ(result.value(QStringLiteral("linetype")).toInt(), 4);
        EXPECT_EQ(result.value(QStringLiteral("num")).toInt(), 5);
        list = result.value(QStringLiteral("list")).toList();
        ASSERT_EQ(list.size(), 5);
        EXPECT_EQ(list[4].toMap().value(QStringLiteral("ymd")).toInt(), 20240517);
        EXPECT_FLOAT_EQ(list[4].toMap().value(QStringLiteral("close")).toFloat(), 10.5f);
        EXPECT_EQ(list[4].toMap().value(QStringLiteral("volume")).toInt(), 4321);
        EXPECT_EQ(market.Answered(4653), 1);
        EXPECT_EQ(market.Answered(4654), 1);
        EXPECT_TRUE(bridge.JobCBs().empty());
        EXPECT_TRUE(mgr.DestroySession(0));
    }
    QCoreApplication::processEvents();
}

} // namespace
