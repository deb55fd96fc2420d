// The whole quote login, over TCP, against the loopback quote server and its made-up market.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"
#include "ui/login/QuoteLoginRoad.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

class QuoteLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        market.serveOn(server);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        const QByteArray xml = "<eTrade><Classification><ITEM QsId=\"77\" QsJc=\"TEST\"><HQSite bfindbest=\"YES\">"
                               "<ITEM Name=\"本机\" Address=\"127.0.0.1\" Port=\"" +
                               QByteArray::number(server.serverPort()) +
                               "\"/></HQSite></ITEM></Classification></eTrade>";
        ASSERT_TRUE(platform::writeFileAtomically(dir.filePath(QStringLiteral("bundle/eTrade.xml")), xml));
        hub.netStat = 1;
        hub.InitHqInfo();
        hub.InitClientInfo();
    }
    void TearDown() override
    {
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }

    QTemporaryDir dir;
    peers::SyntheticMarket market;
    peers::QuoteServer server;
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
};

TEST_F(QuoteLogin, BaseDataCodePagesAndVersion)
{
    QuoteLoginRoad road(hub);
    QStringList steps;
    std::optional<bool> outcome;
    QObject::connect(&road, &QuoteLoginRoad::step, [&steps](const QString& text) { steps << text; });
    QObject::connect(&road, &QuoteLoginRoad::finished, [&outcome](bool ok, const QString&) { outcome = ok; });
    road.start();
    ASSERT_TRUE(QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 20000)) << steps.join('\n').toStdString();
    EXPECT_TRUE(*outcome) << steps.join('\n').toStdString();

    EXPECT_EQ(hub.szStockNum, market.stocks(0).size());
    EXPECT_EQ(hub.shStockNum, market.stocks(1).size());
    ASSERT_EQ(hub.szStockArray.size(), market.stocks(0).size());
    ASSERT_EQ(hub.shStockArray.size(), market.stocks(1).size());
    EXPECT_EQ(hub.shStockArray.first().gpcode, "600000");
    EXPECT_EQ(EGetData::trim(hub.shStockArray.first().gpname), market.stocks(1).first().name);
    EXPECT_EQ(hub.szStockArray.last().gpcode, QString::fromLatin1(market.stocks(0).last().code));
    EXPECT_EQ(hub.sysYMD, QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toInt());
    EXPECT_TRUE(hub.initStockChainFlag);
    EXPECT_EQ(road.version().value(QStringLiteral("MAJORVER")), "1");
    EXPECT_TRUE(QFileInfo::exists(hub.clientinfos->caches->gpdmlcachefile));

    // 4600 probe, 4200, both markets page by page (more than one page each), then 4622.
    QList<quint16> functions;
    for (const peers::QuoteRequest& request : server.requests())
        functions << request.funcId();
    EXPECT_EQ(functions.first(), 4600);
    EXPECT_EQ(functions.at(1), 4200);
    EXPECT_EQ(functions.count(4210), 2);
    EXPECT_EQ(functions.last(), 4622);
}

TEST_F(QuoteLogin, SilentServerFailsTheLogin)
{
    peers::ReplyPlan silent;
    silent.silent = true;
    server.setDefaultPlan(silent);
    EComm::Timing timing;
    timing.replyLimit = std::chrono::milliseconds(300);
    timing.watchdogTick = std::chrono::milliseconds(20);
    quote.setTiming(timing);
    quote.setAlertHandler([](const QString&) { return 1; });
    EGetData::SearchTiming search;
    search.ioTimeoutMs = 200;
    hub.searchTiming = search;

    QuoteLoginRoad road(hub);
    std::optional<bool> outcome;
    QObject::connect(&road, &QuoteLoginRoad::finished, [&outcome](bool ok, const QString&) { outcome = ok; });
    road.start();
    ASSERT_TRUE(QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 10000));
    EXPECT_FALSE(*outcome);
}
