// The loopback market agrees with itself: every security the demo trade site names carries the quote server's name
// for it, and the trade site's quote of a security carries the price and book the quote server serves at the same
// clock.

#include "peers/DemoTradeSite.h"
#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/SyntheticMarket.h"

#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

qint32 marketOf(const QString& code)
{
    return code.startsWith(QLatin1Char('6')) ? 1 : 0;
}

class DemoSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        market.clock = [this] { return now; };
        site = std::make_unique<peers::DemoTradeSite>(server, market, quotes);
    }

    QDateTime now = QDateTime(QDate(2026, 12, 9), QTime(10, 42));
    peers::SyntheticMarket market;
    peers::MarketQuotes quotes{market};
    peers::TradeServer server;
    std::unique_ptr<peers::DemoTradeSite> site;
};

TEST_F(DemoSite, EverySecurityHasOneNameOnBothServers)
{
    const peers::TradeAccount* account = site->sessions->account(QStringLiteral("12345678"));
    ASSERT_TRUE(account);
    struct Named {
        std::string where;
        QString code;
        QString name;
    };
    std::vector<Named> named;
    for (const peers::TradePosition& p : account->positions)
        named.push_back({"position", p.code, p.name});
    for (const peers::TradeOrder& o : account->orders)
        named.push_back({"day order", o.code, o.name});
    for (const peers::TradeOrder& o : account->deals)
        named.push_back({"deal", o.code, o.name});
    for (const QString& code : {QStringLiteral("600000"), QStringLiteral("000001")}) {
        const peers::TradeSecurity* s = site->securities->security(code);
        ASSERT_TRUE(s) << code.toStdString();
        named.push_back({"order form", s->code, s->name});
    }
    ASSERT_GE(named.size(), 8u);
    for (const Named& n : named) {
        SCOPED_TRACE(n.where + " " + n.code.toStdString());
        const peers::MarketQuote* q = quotes.find(qint16(marketOf(n.code)), n.code.toLatin1());
        ASSERT_TRUE(q) << "the quote server does not list it";
        EXPECT_EQ(n.name, q->name);
        EXPECT_FALSE(n.name.startsWith(QStringLiteral("证券"))) << n.name.toStdString();
    }
    // The security the tour orders, by the name both servers give it.
    EXPECT_EQ(quotes.find(1, "600000")->name, QStringLiteral("浦发银行"));
}

// A counter trades every listed stock: the order form asks the site for any code the quote screens show, in
// either market and on every board.
TEST_F(DemoSite, EveryStockOfTheMarketTradesOnTheSite)
{
    int stocks = 0;
    for (const peers::MarketQuote& q : quotes.quotes()) {
        if (!q.stock || q.index || q.other)
            continue;
        ++stocks;
        const peers::TradeSecurity* s = site->securities->security(QString::fromLatin1(q.code));
        ASSERT_TRUE(s) << q.code.constData();
        EXPECT_EQ(s->market, q.setcode) << q.code.constData();
        EXPECT_EQ(s->name, q.name) << q.code.constData();
    }
    EXPECT_EQ(stocks, market.stocks(0).size() + market.stocks(1).size());
    for (const char* code : {"000002", "300002", "600001", "688002"})
        EXPECT_TRUE(site->securities->security(QString::fromLatin1(code))) << code;
    // An index is no security to trade.
    EXPECT_FALSE(site->securities->security(QStringLiteral("399001")));
}

TEST_F(DemoSite, TheTradeQuoteCarriesTheQuoteServersPriceAndBook)
{
    const QTime times[] = {QTime(8, 0), QTime(9, 31), QTime(10, 42), QTime(13, 30), QTime(15, 30)};
    for (const QTime& t : times) {
        now = QDateTime(QDate(2026, 12, 9), t);
        quotes.step();
        for (const QString& code : {QStringLiteral("600000"), QStringLiteral("000001")}) {
            SCOPED_TRACE(t.toString().toStdString() + " " + code.toStdString());
            const peers::MarketQuote* q = quotes.find(qint16(marketOf(code)), code.toLatin1());
            ASSERT_TRUE(q);
            const peers::TradeSecurity s = site->securities->priced(*site->securities->security(code));
            const auto text = [](float price) { return QString::number(double(price), 'f', 2); };
            EXPECT_GT(q->now, 0.f);
            EXPECT_EQ(s.last, text(q->now));
            EXPECT_EQ(s.close, text(q->close));
            ASSERT_EQ(s.asks.size(), 5);
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(s.asks[i], text(q->askP[size_t(i)])) << i;
                EXPECT_EQ(s.bids[i], text(q->bidP[size_t(i)])) << i;
            }
            // The book lies around the price.
            EXPECT_LE(q->bidP[0], q->now);
            EXPECT_GT(q->askP[0], q->now);
        }
    }
}

// The company information gives the shares the quote list gives, and a security's ticks stay within the day's
// range and end at its last price, an index's too.
TEST_F(DemoSite, CompanyInformationTicksAndQuoteListAgree)
{
    peers::MarketCharts charts(market);
    charts.clock = [this] { return now; };
    quotes.step();
    for (const auto& [setcode, code] : {std::pair<qint16, QByteArray>{1, "600000"}, {0, "000002"}, {1, "000001"},
                                        {0, "399001"}}) {
        SCOPED_TRACE(code.toStdString());
        const peers::MarketQuote* q = quotes.find(setcode, code);
        ASSERT_TRUE(q);
        if (!q->index)
            EXPECT_TRUE(charts.f10File(setcode, code)
                            .contains(QStringLiteral("│%1亿股│%2亿股│")
                                          .arg(double(q->totalCapital) / 1e8, 6, 'f', 2)
                                          .arg(double(q->activeCapital) / 1e8, 6, 'f', 2)))
                << charts.f10File(setcode, code).toStdString();

        // The latest ticks only (section bit 0x08), as the tick list asks for them.
        QByteArray request(26, '\0');
        qToLittleEndian<qint16>(setcode, request.data() + 2);
        std::copy(code.cbegin(), code.cend(), request.begin() + 4);
        qToLittleEndian<quint32>(0x08, request.data() + 18);
        qToLittleEndian<qint16>(-1, request.data() + 22);
        qToLittleEndian<quint16>(50, request.data() + 24);
        const QByteArray body = charts.combinedData(request);
        const int count = qFromLittleEndian<quint16>(body.constData() + 4);
        ASSERT_EQ(count, 50);
        ASSERT_EQ(body.size(), 12 + count * 12);
        float last = 0;
        for (int i = 0; i < count; ++i) {
            last = qFromLittleEndian<float>(body.constData() + 12 + i * 12 + 2);
            EXPECT_LE(last, q->high) << i;
            EXPECT_GE(last, q->low) << i;
        }
        EXPECT_EQ(last, q->now);
    }
}

} // namespace

namespace {

// The command line of the trade server names its session modes: asked for help, and given a mode it does not know.
TEST(TradeServerProcess, ItsHelpAndUsageNameTheSessionModes)
{
    const struct {
        QStringList args;
        int exitCode;
        bool toStdout;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, true},
        {{QStringLiteral("--sessions"), QStringLiteral("keep-some"), QStringLiteral("127.0.0.1"), QStringLiteral("0")},
         2, false},
        {{QStringLiteral("127.0.0.1")}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QProcess process;
        process.start(QStringLiteral(QH_TRADE_SERVER_PATH), c.args);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), c.exitCode);
        const QString text = QString::fromUtf8(c.toStdout ? process.readAllStandardOutput()
                                                          : process.readAllStandardError());
        EXPECT_TRUE(text.contains(QStringLiteral("usage: qh_trade_server [--sessions "
                                                 "drop-first|keep-none|close-after-login] <address> <port>")))
            << text.toStdString();
        if (c.toStdout) {
            for (const char* mode : {"--sessions drop-first", "--sessions keep-none", "--sessions close-after-login"})
                EXPECT_TRUE(text.contains(QLatin1String(mode))) << mode;
        }
    }
}

} // namespace
