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
#include <QtEndian>

#include <algorithm>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

// Runs a whole login by QuoteLoginRoad inside the test process: the fixture writes a site list
// that names its own loopback server, and the login talks to that server. Tests first adjust the
// server or the time limits, then connect to finished, and only then call start, because the
// outcome arrives as a signal while qWaitFor runs the event loop. What the login left in the hub
// and the requests the server recorded are then compared with what the market should have
// supplied.
class QuoteLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        market.serveOn(server);
        // Port 0 lets the system pick a free port, so serverPort is known only after this call and
        // the XML has to be built later.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        // Both roots are set before the hub's Init calls, so a path worked out there lies in the
        // temporary directory.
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
        // The roots outlive the fixture and would leave later tests with paths into a directory
        // that QTemporaryDir removes.
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }

    QTemporaryDir dir;
    peers::SyntheticMarket market;
    peers::QuoteServer server;
    EComm quote;
    ETradeComm trade;
    // Declared last because it holds pointers to quote and trade: members are destroyed in reverse
    // order, so the hub goes first.
    EGetData hub{&quote, &trade};
};

TEST_F(QuoteLogin, BaseDataCodePagesAndVersion)
{
    QuoteLoginRoad road(hub);
    QStringList steps;
    // Empty until finished arrives, which keeps a login that is still running apart from one that
    // failed.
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
    EXPECT_EQ(EGetData::textUpToZero(hub.shStockArray.first().gpname), market.stocks(1).first().name);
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
    // Answers alerts in code, so the test needs nobody to close a message.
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

// A server whose counts do not add up: the base data announces the most codes 16 bits hold, and each code page
// announces its own count, carrying the first codes of the market whatever offset was asked for (or none).
struct OverAnnouncedCase {
    const char* name;
    // Written over the page's own count. With 20000, a market stands at 20000 of 32767 after one
    // page and at 40000 after two, which ends it; in a signed 16-bit number 40000 would read as
    // -25536 and paging would go on.
    quint16 pageCount;
    bool pagesCarryCodes;
    bool loginSucceeds;
    int pages;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the struct
// as raw bytes.
void PrintTo(const OverAnnouncedCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuoteLoginOverAnnounced : public QuoteLogin, public ::testing::WithParamInterface<OverAnnouncedCase> {};

TEST_P(QuoteLoginOverAnnounced, PagingEnds)
{
    const OverAnnouncedCase& c = GetParam();
    const auto setU16 = [](QByteArray& bytes, qsizetype at, quint16 value) {
        qToLittleEndian(value, bytes.data() + at);
    };
    server.setHandler(4200, [this, setU16](const peers::QuoteRequest&) {
        QByteArray body = market.hostBaseData();
        setU16(body, 79 - 16, 32767);
        setU16(body, 81 - 16, 32767);
        return body;
    });
    server.setHandler(4210, [this, &c, setU16](const peers::QuoteRequest& request) {
        QByteArray fromStart = request.body;
        // The offset is overwritten in a copy of the request, so codePage starts at the market's
        // first code whatever was asked.
        setU16(fromStart, 4, 0);
        // A page without codes is just the two count bytes, which still get the case's claim.
        QByteArray page = c.pagesCarryCodes ? market.codePage(fromStart) : QByteArray(2, '\0');
        setU16(page, 0, c.pageCount);
        return page;
    });
    const auto pages = [this] {
        return std::count_if(server.requests().cbegin(), server.requests().cend(),
                             [](const peers::QuoteRequest& request) { return request.funcId() == 4210; });
    };

    QuoteLoginRoad road(hub);
    std::optional<bool> outcome;
    QObject::connect(&road, &QuoteLoginRoad::finished, [&outcome](bool ok, const QString&) { outcome = ok; });
    road.start();
    // Also stops after 100 pages, so paging without end is reported by the next assertion with its
    // page count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value() || pages() > 100; }, 20000));
    ASSERT_TRUE(outcome.has_value()) << pages() << " pages asked for";
    EXPECT_EQ(*outcome, c.loginSucceeds);
    EXPECT_EQ(pages(), c.pages);
}

INSTANTIATE_TEST_SUITE_P(
    QuoteLogin, QuoteLoginOverAnnounced,
    ::testing::Values(
        // 20000 and 20000 pass the base data's count in a total wider than 16 bits: two pages per market.
        OverAnnouncedCase{"PagesWhoseCountsAddUpPast16Bits", 20000, true, true, 4},
        // The announced codes never come: the first empty page ends the login.
        OverAnnouncedCase{"PagesThatCarryNoCodes", 500, false, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });
