// The quote road end to end: the bridge over the real session core connects "HQSession" to the loopback Inet server
// over real sockets, commits the guest login on its connect event, and its detail and several-stock requests come
// back, as redirects answered by the loopback quote market, decoded into that market's numbers.
#include "QuoteRig.h"

#include "peers/transport/InetQuoteMarket.h"
#include "tests/SessionManager/SessionManager/EngineRig.h"
#include "tests/SessionManager/support/InetHome.h"

#include <QThread>

using namespace bridgetest;

namespace {

// Real sockets answer on engine threads: the main thread turns its loop between short sleeps, for at most a
// minute so that a broken link fails rather than hangs.
template <class Cond>
bool Await(Cond cond)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!cond() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return cond();
}

TEST(BridgeQuoteLoopback, DetailAndSeveralStocksComeBackWithTheMarketsNumbers)
{
    App();
    UserRoot root;
    root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
    std::filesystem::create_directories(root.Home() + "/Certificate");
    loopkit::tagINETSETTINGS settings = qhtest::SessionInetSettings();
    settings.strOEMName = "HQ"; // the quote sessions present themselves so
    loopkit::CInetServer server(root.Home() + "/Certificate/", settings);
    loopkit::CInetQuoteMarket market;
    ASSERT_TRUE(market.SetQuote(1, "600000", 10.5f, 4321));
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

        Caller detail;
        const QVariantMap req{{QStringLiteral("ZQSETCODE"), 1},
                              {QStringLiteral("ZQCODE"), QStringLiteral("600000")},
                              {QStringLiteral("HasHQinfo"), 1},
                              {QStringLiteral("HasExtinfo"), 1},
                              {QStringLiteral("Bspnum"), 5}};
        ASSERT_EQ(bridge.GetHQInfo(req, 0, 0, 0, detail.record), 1);
        ASSERT_TRUE(Await([&] { return !detail.events.empty(); }));
        ASSERT_EQ(detail.events.size(), 1u);
        EXPECT_EQ(detail.events[0].value(QStringLiteral("ERR_TYPE")).toInt(), 0);
        const QVariantMap result = detail.Data().toMap();
        EXPECT_EQ(result.value(QStringLiteral("Code")), QVariant(QStringLiteral("600000")));
        EXPECT_EQ(result.value(QStringLiteral("Setcode")).toInt(), 1);
        const QVariantMap hq = result.value(QStringLiteral("HQInfo")).toMap();
        EXPECT_FLOAT_EQ(hq.value(QStringLiteral("Now")).toFloat(), 10.5f);
        EXPECT_EQ(hq.value(QStringLiteral("Volume")).toInt(), 4321);
        EXPECT_EQ(hq.value(QStringLiteral("HQDate")).toInt(), 20240517);
        EXPECT_TRUE(result.contains(QStringLiteral("ExtInfo")));
        const QVariantList levels = result.value(QStringLiteral("BspInfo")).toList();
        ASSERT_EQ(levels.size(), 5);
        EXPECT_NEAR(levels[0].toMap().value(QStringLiteral("BuyP")).toFloat(), 10.49f, 1e-4);
        EXPECT_NEAR(levels[0].toMap().value(QStringLiteral("SellP")).toFloat(), 10.51f, 1e-4);
        EXPECT_EQ(market.Answered(4650), 1);

        Caller several;
        const QVariantMap comb{{QStringLiteral("Secu"),
                                QVariantList{QVariantMap{{QStringLiteral("ZQSETCODE"), 1}, {QStringLiteral("ZQCODE"), QStringLiteral("600000")}},
                                             QVariantMap{{QStringLiteral("ZQSETCODE"), 0}, {QStringLiteral("ZQCODE"), QStringLiteral("000001")}}}},
                               {QStringLiteral("WantCol"), QStringList{QStringLiteral("NOW")}}};
        ASSERT_EQ(bridge.GetCombHQ(comb, 0, 0, 0, several.record), 1);
        ASSERT_TRUE(Await([&] { return !several.events.empty(); }));
        const QVariantList rows = several.Data().toList();
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(rows[0].toList().last().toString(), QStringLiteral("NOW"));
        EXPECT_EQ(rows[1].toList()[1].toString(), QStringLiteral("600000"));
        EXPECT_FLOAT_EQ(rows[1].toList()[3].toFloat(), 10.5f);
        EXPECT_EQ(rows[2].toList()[1].toString(), QStringLiteral("000001"));
        loopkit::tagMARKETQUOTE first;
        ASSERT_TRUE(market.Find(0, "000001", first));
        EXPECT_FLOAT_EQ(rows[2].toList()[3].toFloat(), first.fNow);
        EXPECT_TRUE(bridge.JobCBs().empty());
        EXPECT_TRUE(mgr.DestroySession(0));
    }
    QCoreApplication::processEvents();
}

} // namespace
