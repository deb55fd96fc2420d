// Choosing the site to connect to, and the fastest-site searches against loopback listeners.

#include "HubFixture.h"

#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "support/MarketMoment.h"
#include "support/Patience.h"

#include <QTcpServer>
#include <QTest>

namespace {

// Counts the ends instead of setting a flag, so that a search reported twice shows up as 2.
class SearchWatcher : public asynclogindelegate {
public:
    void DoAfterFindHqBest() override { ++quoteEnds; }
    void DoAfterFindBest() override { ++tradeEnds; }
    int quoteEnds = 0;
    int tradeEnds = 0;
};

// Every site has the same loopback address, so the port alone tells them apart. In LoginSiteRules
// the ports are mere labels to recognise the chosen site by.
TradeSite site(quint16 port)
{
    TradeSite s;
    s.ip = QStringLiteral("127.0.0.1");
    s.nport = port;
    return s;
}

class SiteChoice : public HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        hub.clientinfos = std::make_shared<ClientInfo>();
        hub.clientinfos->caches = std::make_shared<localCache>(QStringLiteral("KIV"));
        hub.myjyasyncdelegate = &watcher;
        EGetData::SearchTiming timing;
        timing.collectorWaitMs = 3000;
        timing.ioTimeoutMs = 2000;
        timing.connectTimeoutMs = 2000;
        hub.searchTiming = timing;
    }
    SearchWatcher watcher;
};

} // namespace

TEST_F(SiteChoice, LoginSiteRules)
{
    TradeSiteInfo& hq = hub.clientinfos->localhqsites;
    EXPECT_FALSE(hub.GetHqLoginSite(true));

    // With a single site, neither bfindbest nor an index of 5 matters: the site is returned and
    // the index is put back to 0.
    hq.tradesites = {site(1)};
    hq.bfindbest = true;
    hq.nlastindex = 5;
    EXPECT_EQ(hub.GetHqLoginSite(false)->nport, 1); // one site: always that one
    EXPECT_EQ(hq.nlastindex, 0);

    hq.tradesites = {site(1), site(2), site(3)};
    hq.nlastindex = 2;
    EXPECT_FALSE(hub.GetHqLoginSite(false)); // waits for a search
    // The index counts from 0, so 2 is the third site, port 3.
    EXPECT_EQ(hub.GetHqLoginSite(true)->nport, 3);
    // 7 is beyond the three sites, so the first one is taken and the corrected index is written
    // back.
    hq.nlastindex = 7;
    EXPECT_EQ(hub.GetHqLoginSite(true)->nport, 1);
    EXPECT_EQ(hq.nlastindex, 0);

    // 2 is the last index, so the next site wraps round to index 0, port 1, and changing to the
    // next site stores that 0.
    hq.nlastindex = 2;
    EXPECT_EQ(hub.getNextHqLoginSite()->nport, 1);
    hub.dealChangeNextHqSite();
    EXPECT_EQ(hq.nlastindex, 0);

    hub.clientinfos->localxyjysites.tradesites = {site(9)};
    hub.clientinfos->localjysites.tradesites = {site(8)};
    EXPECT_EQ(hub.GetLoginSite(false)->nport, 8);
    // Trade logins choose between two lists, and a value of 1 here switches from localjysites to
    // localxyjysites.
    hub.nyybsHT = 1;
    EXPECT_EQ(hub.GetLoginSite(false)->nport, 9);
}

TEST_F(SiteChoice, FastestQuoteSiteWins)
{
    peers::SyntheticMarket market;
    market.clock = [] { return support::tradingMorning(); };
    peers::QuoteServer slow;
    peers::QuoteServer fast;
    // A connection to it succeeds, so only the missing answer can rule it out.
    QTcpServer silent; // accepts, never answers
    for (peers::QuoteServer* server : {&slow, &fast}) {
        market.serveOn(*server);
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
    }
    peers::ReplyPlan delayed;
    delayed.delayMs = 400;
    slow.setDefaultPlan(delayed);
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));

    TradeSiteInfo& hq = hub.clientinfos->localhqsites;
    // The fast server is last and the index starts at 0, so the expected 2 cannot be a leftover or
    // simply the first site in the list.
    hq.tradesites = {site(slow.serverPort()), site(silent.serverPort()), site(fast.serverPort())};
    hq.nlastindex = 0;
    EXPECT_TRUE(hub.FindFastedHqSite());
    EXPECT_TRUE(hub.FindFastedHqSite()); // a second start while one runs does nothing
    // Waiting this way keeps the event loop running, which the servers in this same thread need in
    // order to answer.
    ASSERT_TRUE(QTest::qWaitFor([this] { return watcher.quoteEnds == 1; }, support::kPatienceMs));
    EXPECT_EQ(hq.nlastindex, 2);
    EXPECT_FALSE(hub.bfindbesthq);
    EXPECT_GE(hq.tradesites[2].ntime, 0.0);
    EXPECT_TRUE(hq.tradesites[2].bfindbest);
    EXPECT_LT(hq.tradesites[2].stime, hq.tradesites[0].stime);
    EXPECT_EQ(fast.requests().first().funcId(), 4600);
    // The choice was saved.
    TradeSiteInfo saved;
    // Loaded into a fresh record, so the index checked next comes from the cache and not from the
    // list in memory.
    ASSERT_TRUE(hub.clientinfos->caches->loadLocalHqSite(saved));
    EXPECT_EQ(saved.nlastindex, 2);
    // Leaves time for a late second end, which the ignored second start must not cause.
    QTest::qWait(50);
    EXPECT_EQ(watcher.quoteEnds, 1);
}

TEST_F(SiteChoice, TradeSearchMeasuresConnectsOfTheListInUse)
{
    QTcpServer reachable;
    ASSERT_TRUE(reachable.listen(QHostAddress::LocalHost, 0));
    QTcpServer alsoReachable;
    ASSERT_TRUE(alsoReachable.listen(QHostAddress::LocalHost, 0));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // Read before closing, as a closed server reports port 0. The other two servers still hold
    // their ports, so this one differs from both.
    const quint16 closedPort = closed.serverPort();
    closed.close(); // nothing listens there any more

    hub.clientinfos->localjysites.tradesites = {site(1), site(2)};
    hub.clientinfos->localjysites.nlastindex = 1;
    hub.clientinfos->localxyjysites.tradesites = {site(closedPort), site(reachable.serverPort()),
                                                  site(alsoReachable.serverPort())};
    hub.nyybsHT = 1;
    hub.FindFastedJySite();
    ASSERT_TRUE(QTest::qWaitFor([this] { return watcher.tradeEnds == 1; }, support::kPatienceMs));
    // The collector stops with one probe still out, so either reachable site may win, never the closed one.
    EXPECT_NE(hub.clientinfos->localxyjysites.nlastindex, 0);
    // A negative time marks a site without a measured connect; -1.0 is also what the untouched
    // ordinary list still holds below.
    EXPECT_LT(hub.clientinfos->localxyjysites.tradesites[0].ntime, 0.0);
    EXPECT_EQ(hub.clientinfos->localjysites.nlastindex, 1); // the ordinary list is left alone
    EXPECT_EQ(hub.clientinfos->localjysites.tradesites[0].ntime, -1.0);
}
