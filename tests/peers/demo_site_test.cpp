// The loopback market agrees with itself: every security the demo trade site names carries the quote server's name
// for it, the trade site's quote of a security carries the price and book the quote server serves at the same
// clock, and the sample account's book of the day happened within the market's day at its prices.

#include "client/records/SinHqInfo.h"
#include "peers/DemoTradeSite.h"
#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/SyntheticMarket.h"
#include "support/Patience.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

    // The site's answer to a request of the function with the fields, as its server hands it on.
    QString call(qint32 funcId, QMap<QString, QString> fields) const
    {
        peers::TradeRequest request;
        request.path = "/trade.dll";
        fields.insert(QStringLiteral("FuncID"), QString::number(funcId));
        request.fields = fields;
        const peers::TradeServer::Handler handler = server.handler(funcId);
        return handler ? handler(request) : QString();
    }
    // The cell of the field in the row whose first cell is key, from a listing as the site writes it.
    static QString cell(const QString& listing, const QString& key, qint32 field)
    {
        const QStringList lines = listing.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        if (lines.size() < 2)
            return QStringLiteral("<no table>");
        const QStringList head = lines[1].split(QLatin1Char('|'));
        const qsizetype column = head.indexOf(QStringLiteral("F%1").arg(field)) / 3;
        for (qsizetype i = 2; i < lines.size(); ++i) {
            const QStringList cells = lines[i].split(QLatin1Char('|'));
            if (cells.value(0) == key)
                return cells.value(column);
        }
        return QStringLiteral("<no row>");
    }
    bool logIn() const
    {
        return call(100, {{QStringLiteral("F120"), QStringLiteral("12345678")},
                          {QStringLiteral("F134"), QStringLiteral("135790")}})
            .startsWith(QStringLiteral("0|"));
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

// The company information gives the shares the quote list gives, the industry the chart names and the earnings its
// price-earnings ratio gives; and a security's ticks stay within the day's range and end at its last price, an
// index's too.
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
        if (!q->index) {
            const QString f10 = charts.f10File(setcode, code);
            EXPECT_TRUE(f10.contains(QStringLiteral("│%1亿股│%2亿股│")
                                         .arg(double(q->totalCapital) / 1e8, 6, 'f', 2)
                                         .arg(double(q->activeCapital) / 1e8, 6, 'f', 2)))
                << f10.toStdString();
            // The industry the intraday chart titles the stock with (it names the industries 2 to 51), and the
            // earnings per share its PE(动) gives at the previous close.
            const QStringList industries = SinHqInfo::industryNames();
            ASSERT_GE(q->industry, 2);
            ASSERT_LE(q->industry, industries.size() - 1);
            EXPECT_TRUE(f10.contains(QStringLiteral("│行业　　│") + industries.at(q->industry - 1)))
                << f10.toStdString();
            static const QRegularExpression earnings(QStringLiteral("每股收益：(-?[0-9.]+)元"));
            const QRegularExpressionMatch eps = earnings.match(f10);
            ASSERT_TRUE(eps.hasMatch()) << f10.toStdString();
            ASSERT_GT(q->pe, 0.f);
            EXPECT_NEAR(eps.captured(1).toDouble() * double(q->pe), double(q->close), 0.005 * double(q->pe) + 1e-6)
                << "每股收益 " << eps.captured(1).toStdString() << ", PE(动) " << q->pe << ", 昨收 " << q->close;
        }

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

// The sample account's orders and deals were made within the session the market shows when the site starts, at
// prices the market then allowed: a filled buy at the best ask it met, an open sale above every price of the day,
// a cancelled sale above the bid it faced; a deal or a cancel follows its order. Before the open and at weekends
// the market shows the last whole session, and the book is that session's.
TEST_F(DemoSite, TheSampleBookHappenedWithinTheMarketsDayAtItsPrices)
{
    struct Case {
        QDateTime started;
        QDate day; // the market's day the book belongs to
    };
    const Case cases[] = {
        {QDateTime(QDate(2026, 12, 9), QTime(10, 42)), QDate(2026, 12, 9)},
        {QDateTime(QDate(2026, 12, 9), QTime(9, 30)), QDate(2026, 12, 9)},
        {QDateTime(QDate(2026, 12, 9), QTime(9, 36, 20)), QDate(2026, 12, 9)},
        {QDateTime(QDate(2026, 12, 9), QTime(14, 0)), QDate(2026, 12, 9)},
        {QDateTime(QDate(2026, 12, 9), QTime(1, 40)), QDate(2026, 12, 8)},
        {QDateTime(QDate(2026, 12, 12), QTime(11, 0)), QDate(2026, 12, 11)}, // a Saturday
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.started.toString(Qt::ISODate).toStdString());
        now = c.started;
        peers::TradeServer otherServer;
        const peers::DemoTradeSite started(otherServer, market, quotes);
        const peers::TradeAccount* account = started.sessions->account(QStringLiteral("12345678"));
        ASSERT_TRUE(account);
        const QDateTime marketNow = peers::MarketCharts::marketTime(now);
        ASSERT_EQ(marketNow.date(), c.day);
        const auto timeOf = [](const peers::TradeOrder& o) { return QTime::fromString(o.time, QStringLiteral("HH:mm:ss")); };
        const auto quoteAt = [&](const peers::TradeOrder& o) {
            return peers::MarketCharts::sessionQuote(*quotes.find(qint16(marketOf(o.code)), o.code.toLatin1())->stock,
                                                     QDateTime(c.day, timeOf(o)));
        };
        const peers::MarketCharts::SessionQuote dayNow =
            peers::MarketCharts::sessionQuote(*quotes.find(1, "600000")->stock, now);
        ASSERT_EQ(account->orders.size(), 3);
        for (const peers::TradeOrder& o : account->orders) {
            SCOPED_TRACE(o.number.toStdString());
            EXPECT_EQ(o.date, c.day.toString(QStringLiteral("yyyyMMdd")));
            ASSERT_TRUE(timeOf(o).isValid()) << o.time.toStdString();
            EXPECT_GE(timeOf(o), QTime(9, 30));
            EXPECT_LE(timeOf(o), marketNow.time());
            const peers::MarketCharts::SessionQuote then = quoteAt(o);
            const double price = o.price.toDouble();
            if (o.status == QStringLiteral("已成")) {
                EXPECT_EQ(o.side, QStringLiteral("0"));
                EXPECT_EQ(o.price, QString::number(double(then.askP[0]), 'f', 2));
            } else if (o.status == QStringLiteral("已报")) {
                // Above every price of the day so far, within the day's upper limit.
                EXPECT_GT(price, double(dayNow.high));
                EXPECT_LE(price, double(dayNow.previous) * 1.1 + 1e-6);
            } else {
                EXPECT_GT(price, double(then.bidP[0]));
            }
        }
        ASSERT_EQ(account->deals.size(), 2);
        for (const peers::TradeOrder& d : account->deals) {
            SCOPED_TRACE(d.number.toStdString());
            const auto order = std::find_if(account->orders.cbegin(), account->orders.cend(),
                                            [&d](const peers::TradeOrder& o) { return o.number == d.number; });
            ASSERT_NE(order, account->orders.cend());
            EXPECT_EQ(d.date, order->date);
            EXPECT_EQ(d.price, order->price);
            EXPECT_GE(timeOf(d), timeOf(*order));
            EXPECT_LE(timeOf(d), marketNow.time());
        }
    }
}

// What each position of the sample account may sell is its quantity less what the day's book holds back: the shares
// bought today, which sell from tomorrow, and those its waiting sales hold.
TEST_F(DemoSite, EachPositionMaySellWhatTheDaysBookLeavesIt)
{
    const peers::TradeAccount* account = site->sessions->account(QStringLiteral("12345678"));
    ASSERT_TRUE(account);
    for (const peers::TradePosition& p : account->positions) {
        SCOPED_TRACE(p.code.toStdString());
        qint64 held = 0;
        for (const peers::TradeOrder& o : account->orders) {
            const bool boughtToday = o.side == QStringLiteral("0") && o.status == QStringLiteral("已成");
            const bool waitingSale = o.side == QStringLiteral("1") && o.status == QStringLiteral("已报");
            if (o.code == p.code && (boughtToday || waitingSale))
                held += o.quantity.toLongLong();
        }
        EXPECT_EQ(p.available.toLongLong(), p.quantity.toLongLong() - held) << "of " << p.quantity.toStdString();
    }
}

// A market order goes with a placeholder in its price field (the form sends "1.000"): the site lists it at the price
// it dealt at, and while it waits (before the open) at 0, the market's; never at the placeholder. A STAR-market
// order's price is its protection and a limit order's its own: those are listed as sent.
TEST_F(DemoSite, AMarketOrderIsListedAtItsDealNotAtThePlaceholderItWasSentWith)
{
    struct Case {
        const char* name;
        QTime at;
        qint32 funcId;
        QString flag, price;
        bool dealt;
        QString listed; // "" for the price it dealt at
    };
    const Case cases[] = {
        {"a market buy while the market trades", QTime(10, 42), 202, "67", "1.000", true, QString()},
        {"a market buy before the open", QTime(8, 0), 202, "67", "1.000", false, QStringLiteral("0.00")},
        {"a market sale before the open", QTime(8, 0), 202, "68", "1.000", false, QStringLiteral("0.00")},
        {"a STAR-market order at the market's price, with its protection", QTime(8, 0), 1384, "67", "60.00", false,
         QStringLiteral("60.00")},
        {"a limit buy that waits", QTime(10, 42), 202, "0", "1.000", false, QStringLiteral("1.000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now = QDateTime(QDate(2026, 12, 9), c.at);
        quotes.step();
        const QString login = call(100, {{QStringLiteral("F120"), QStringLiteral("12345678")},
                                         {QStringLiteral("F134"), QStringLiteral("135790")}});
        ASSERT_TRUE(login.startsWith(QStringLiteral("0|"))) << login.toStdString();
        const bool sale = c.flag == QLatin1String("68");
        const QString code = c.funcId == 1384 ? QStringLiteral("688001") : sale ? QStringLiteral("000001")
                                                                                : QStringLiteral("600000");
        const QString answer = call(c.funcId, {{QStringLiteral("F140"), code},
                                               {QStringLiteral("F130"), c.flag},
                                               {QStringLiteral("F145"), c.price},
                                               {QStringLiteral("F144"), QStringLiteral("100")},
                                               {QStringLiteral("F123"), sale ? QStringLiteral("0012345678")
                                                                             : QStringLiteral("A123456789")},
                                               {QStringLiteral("F362"), QStringLiteral("MAC.Stock.Buy")}});
        ASSERT_TRUE(answer.startsWith(QStringLiteral("0|"))) << answer.toStdString();
        const QString number = answer.split(QStringLiteral("\r\n")).value(2).section(QLatin1Char('|'), 0, 0);
        const QString dayOrders = call(1102, {});
        const QString status = cell(dayOrders, number, 147);
        ASSERT_EQ(status, c.dealt ? QStringLiteral("已成") : QStringLiteral("已报")) << dayOrders.toStdString();
        const QString dealtAt = cell(dayOrders, number, 153);
        if (c.dealt) {
            EXPECT_GT(dealtAt.toDouble(), 1.5) << "a deal at the market's price";
        }
        const QString listed = c.listed.isEmpty() ? dealtAt : c.listed;
        EXPECT_EQ(cell(dayOrders, number, 145), listed) << "the day's orders";
        if (!c.dealt) {
            EXPECT_EQ(cell(call(peers::TradeCancelPeer::kDayOrders, {{QStringLiteral("F1287"), QStringLiteral("1")}}),
                           number, 145),
                      listed)
                << "the orders to cancel";
            // Cancelled, it is listed with its cancel's record among the day's deals: at the same price.
            const QString cancelled = call(peers::TradeCancelPeer::kCancel,
                                           {{QStringLiteral("F146"), number}, {QStringLiteral("F140"), code}});
            ASSERT_TRUE(cancelled.startsWith(QStringLiteral("0|"))) << cancelled.toStdString();
            EXPECT_EQ(cell(call(peers::TradeQueryPeer::kDayDeals, {}), number, 145), listed) << "the day's deals";
        }
    }
}

// The order form asks the maximum of a buy at the market's price (any method but the limit, in either market) with
// the placeholder "1.000" in its price, or on the STAR market with its protection: the site reckons it at the price
// the order would deal at, so that the maximum it gives is an order it takes, and a lot more one it refuses for the
// funds. Before the open the order waits, and the book as it stands (the form's 卖一) reckons it. A sale at the
// market's price may sell what the position has free.
TEST_F(DemoSite, TheMaximumOfAMarketOrderIsReckonedAtThePriceItDealsAt)
{
    struct Case {
        const char* name;
        QTime at;
        QString code, holder, method, flag, price;
        qint32 funcId; // of the order
    };
    const QString shenzhen = QStringLiteral("0012345678"), shanghai = QStringLiteral("A123456789");
    const QString buy = QStringLiteral("67"), placeholder = QStringLiteral("1.000");
    const QTime trading(10, 42), beforeOpen(8, 0);
    const Case cases[] = {
        {"Shenzhen 对方最优价格", trading, QStringLiteral("000001"), shenzhen, "1", buy, placeholder, 202},
        {"Shenzhen 本方最优价格", trading, QStringLiteral("000001"), shenzhen, "2", buy, placeholder, 202},
        {"Shenzhen 即时成交剩余撤销", trading, QStringLiteral("000001"), shenzhen, "3", buy, placeholder, 202},
        {"Shenzhen 五档即成剩撤", trading, QStringLiteral("000001"), shenzhen, "4", buy, placeholder, 202},
        {"Shenzhen 全额成交或撤销", trading, QStringLiteral("000001"), shenzhen, "5", buy, placeholder, 202},
        {"Shanghai 五档即成剩撤", trading, QStringLiteral("600004"), shanghai, "4", buy, placeholder, 202},
        {"Shanghai 五档即成转限价", trading, QStringLiteral("600004"), shanghai, "6", buy, placeholder, 202},
        {"STAR 对方最优价格 with its protection", trading, QStringLiteral("688001"), shanghai, "1", buy,
         QStringLiteral("30.00"), 1384},
        {"STAR 五档即成转限价 with its protection", trading, QStringLiteral("688001"), shanghai, "6", buy,
         QStringLiteral("30.00"), 1384},
        {"Shenzhen 对方最优价格 before the open", beforeOpen, QStringLiteral("000001"), shenzhen, "1", buy,
         placeholder, 202},
        {"Shanghai 五档即成剩撤 before the open", beforeOpen, QStringLiteral("600004"), shanghai, "4", buy,
         placeholder, 202},
        {"a sale at the market's price", trading, QStringLiteral("600000"), shanghai, "4", QStringLiteral("68"),
         placeholder, 202},
        {"a STAR after-hours sale", trading, QStringLiteral("600000"), shanghai, "10", QStringLiteral("103"),
         QStringLiteral("8.00"), 1384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now = QDateTime(QDate(2026, 12, 9), c.at);
        quotes.step();
        site = std::make_unique<peers::DemoTradeSite>(server, market, quotes); // the sample account afresh
        ASSERT_TRUE(logIn());
        const QString answer = call(110, {{QStringLiteral("F140"), c.code},
                                          {QStringLiteral("F130"), c.flag},
                                          {QStringLiteral("F123"), c.holder},
                                          {QStringLiteral("F110"), QStringLiteral("32")},
                                          {QStringLiteral("F949"), c.price},
                                          {QStringLiteral("F301"), QStringLiteral("100000.000")},
                                          {QStringLiteral("F166"), c.method}});
        const qint64 most = cell(answer, c.code, 201).toLongLong();
        const peers::TradeAccount* account = site->sessions->loggedIn();
        ASSERT_TRUE(account);
        if (c.flag != buy) {
            EXPECT_EQ(most, 1800) << "what the position has free: " << answer.toStdString();
            continue;
        }
        const double available = account->funds.value(0).available.toDouble();
        ASSERT_EQ(available, 100000.0);
        // The price the form shows as 卖一, which the site deals a buy at while the market trades.
        const peers::TradeSecurity shown = site->securities->priced(*site->securities->security(c.code));
        const double ask = shown.asks.value(0).toDouble();
        ASSERT_GT(ask, 1.5);
        EXPECT_EQ(most, qint64(available / ask / 100) * 100) << answer.toStdString();
        ASSERT_GT(most, 0);

        const auto order = [&](qint64 quantity) {
            return call(c.funcId, {{QStringLiteral("F140"), c.code},
                                   {QStringLiteral("F130"), c.flag},
                                   {QStringLiteral("F145"), c.price},
                                   {QStringLiteral("F144"), QString::number(quantity)},
                                   {QStringLiteral("F123"), c.holder},
                                   {QStringLiteral("F166"), c.method}});
        };
        if (c.at == beforeOpen)
            continue; // the order waits, and what it will deal at is the open's
        // A lot more than the maximum is more than the funds pay for; the maximum itself deals.
        EXPECT_EQ(order(most + 100), QStringLiteral("F|-51|可用资金不足"));
        const QString taken = order(most);
        ASSERT_TRUE(taken.startsWith(QStringLiteral("0|"))) << taken.toStdString();
        const QString number = taken.split(QStringLiteral("\r\n")).value(2).section(QLatin1Char('|'), 0, 0);
        EXPECT_EQ(cell(call(1102, {}), number, 147), QStringLiteral("已成"));
        EXPECT_GE(site->sessions->loggedIn()->funds.value(0).available.toDouble(), 0.0);
    }
}

// A buy at the market's price for its maximum is taken in every phase of the day, whether it deals at once or waits
// for the market (before the open, in the opening auction, over the midday break, after the close), with the
// placeholder or the STAR market's protection in its price; and it holds what it is reckoned at, so the funds left
// buy no further lot: the next maximum is 0 and another lot is refused for the funds.
TEST_F(DemoSite, AMarketBuyOfItsMaximumIsTakenInEveryPhaseAndLeavesNoMaximumBehind)
{
    const QString shenzhen = QStringLiteral("0012345678"), shanghai = QStringLiteral("A123456789");
    struct Security {
        const char* name;
        QString code, holder, price;
        qint32 funcId;
    };
    const Security kinds[] = {
        {"Shenzhen with the placeholder", QStringLiteral("000001"), shenzhen, QStringLiteral("1.000"), 202},
        {"Shanghai with the placeholder", QStringLiteral("600004"), shanghai, QStringLiteral("1.000"), 202},
        {"STAR with a protection above the book", QStringLiteral("688001"), shanghai, QStringLiteral("900.00"), 1384},
    };
    const struct {
        const char* name;
        QTime at;
    } phases[] = {{"before the open", QTime(8, 0)},  {"in the opening auction", QTime(9, 20)},
                  {"trading", QTime(10, 42)},         {"over the midday break", QTime(12, 0)},
                  {"after the close", QTime(15, 40)}};
    for (const auto& phase : phases) {
        for (const Security& k : kinds) {
            SCOPED_TRACE(std::string(k.name) + " " + phase.name);
            now = QDateTime(QDate(2026, 12, 9), phase.at);
            quotes.step();
            site = std::make_unique<peers::DemoTradeSite>(server, market, quotes);
            ASSERT_TRUE(logIn());
            const auto maximum = [&] {
                const QString answer = call(110, {{QStringLiteral("F140"), k.code},
                                                  {QStringLiteral("F130"), QStringLiteral("67")},
                                                  {QStringLiteral("F123"), k.holder},
                                                  {QStringLiteral("F110"), QStringLiteral("32")},
                                                  {QStringLiteral("F949"), k.price},
                                                  {QStringLiteral("F166"), QStringLiteral("1")}});
                return cell(answer, k.code, 201).toLongLong();
            };
            const auto order = [&](qint64 quantity) {
                return call(k.funcId, {{QStringLiteral("F140"), k.code},
                                       {QStringLiteral("F130"), QStringLiteral("67")},
                                       {QStringLiteral("F145"), k.price},
                                       {QStringLiteral("F144"), QString::number(quantity)},
                                       {QStringLiteral("F123"), k.holder},
                                       {QStringLiteral("F166"), QStringLiteral("1")}});
            };
            const auto available = [&] { return site->sessions->loggedIn()->funds.value(0).available.toDouble(); };
            const double before = available();
            const qint64 most = maximum();
            ASSERT_GT(most, 0);
            const QString taken = order(most);
            EXPECT_TRUE(taken.startsWith(QStringLiteral("0|"))) << most << ": " << taken.toStdString();
            EXPECT_EQ(maximum(), 0);
            EXPECT_EQ(order(100).toStdString(), "F|-51|可用资金不足");
            EXPECT_GE(available(), 0.0);
            // One that waits gives back, cancelled, what it held.
            const QString number = taken.split(QStringLiteral("\r\n")).value(2).section(QLatin1Char('|'), 0, 0);
            if (cell(call(1102, {}), number, 147) == QString::fromUtf8(peers::TradeSessionPeer::kOpen)) {
                ASSERT_TRUE(site->sessions->recordCancel(number));
                EXPECT_DOUBLE_EQ(available(), before);
            }
        }
    }
}

// Where two codes name one index (上证指数 as 000001 and 999999, 沪深300 in both markets) they show one series;
// any two indices of different series carry different names, so the wizard lists one 上证指数 series for SZZS.
TEST_F(DemoSite, AnIndexOfTwoCodesShowsOneSeries)
{
    QList<const peers::MarketStock*> indices;
    for (const peers::MarketStock& s : market.beyond())
        if (s.index)
            indices.append(&s);
    int pairs = 0;
    for (const QDateTime& t : {QDateTime(QDate(2026, 12, 9), QTime(9, 45)), QDateTime(QDate(2026, 12, 9), QTime(14, 59)),
                               QDateTime(QDate(2026, 12, 10), QTime(8, 0))}) {
        for (const peers::MarketStock* a : indices)
            for (const peers::MarketStock* b : indices) {
                if (a == b)
                    continue;
                const peers::MarketCharts::SessionQuote x = peers::MarketCharts::sessionQuote(*a, t);
                const peers::MarketCharts::SessionQuote y = peers::MarketCharts::sessionQuote(*b, t);
                const bool sameSeries = x.previous == y.previous && x.last == y.last && x.high == y.high;
                EXPECT_EQ(a->name == b->name, sameSeries) << a->code.constData() << " " << b->code.constData();
                pairs += a->name == b->name ? 1 : 0;
            }
    }
    EXPECT_GT(pairs, 0);
    // The wizard's search by pinyin initials: every 上证指数 it lists is at one price.
    now = QDateTime(QDate(2026, 12, 9), QTime(10, 30));
    quotes.step();
    QByteArray request(4, '\0');
    qToLittleEndian<quint16>(50, request.data() + 2); // the most it may list
    request.append("SZZS");
    const QByteArray found = quotes.pinyinSearch(request);
    const int count = qFromLittleEndian<quint16>(found.constData());
    QList<float> prices;
    for (int i = 0; i < count; ++i) {
        const QByteArray record = found.mid(2 + i * 19, 19);
        const peers::MarketQuote* q = quotes.find(qint16(record.at(0)), record.mid(1, 6));
        ASSERT_TRUE(q);
        if (q->index)
            prices.append(q->now);
    }
    ASSERT_GE(prices.size(), 2);
    EXPECT_EQ(std::count(prices.cbegin(), prices.cend(), prices.first()), prices.size());

    // Its counts of rising and falling shares (the first bid's and ask's volumes) are one pair under both codes,
    // in the quote lists and in the chart's quote alike.
    peers::MarketCharts charts(market);
    charts.clock = [this] { return now; };
    const auto counts = [&](const peers::MarketStock& s) {
        const peers::MarketQuote* q = quotes.find(s.setcode, s.code);
        QByteArray request(26, '\0');
        qToLittleEndian<qint16>(s.setcode, request.data() + 2);
        std::copy(s.code.cbegin(), s.code.cend(), request.begin() + 4);
        qToLittleEndian<quint32>(0x01, request.data() + 18);
        const QByteArray body = charts.combinedData(request);
        const auto at = [&](int offset) { return qFromLittleEndian<qint32>(body.constData() + offset); };
        EXPECT_EQ(std::pair(q->bidV[0], q->askV[0]), std::pair(at(88), at(128))) << s.code.constData();
        return std::pair(q->bidV[0], q->askV[0]);
    };
    for (const peers::MarketStock* a : indices)
        for (const peers::MarketStock* b : indices)
            if (a != b && a->name == b->name) {
                EXPECT_EQ(counts(*a), counts(*b)) << a->code.constData() << " " << b->code.constData();
            }
}

} // namespace

namespace {

// The command line of the trade server names its session modes and its clock: asked for help, and given a mode or
// a moment it does not know.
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
        {{QStringLiteral("--clock"), QStringLiteral("half past ten"), QStringLiteral("127.0.0.1"), QStringLiteral("0")},
         2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QProcess process;
        process.start(QStringLiteral(QH_TRADE_SERVER_PATH), c.args);
        ASSERT_TRUE(process.waitForFinished(support::kPatienceMs));
        EXPECT_EQ(process.exitCode(), c.exitCode);
        const QString text = QString::fromUtf8(c.toStdout ? process.readAllStandardOutput()
                                                          : process.readAllStandardError());
        EXPECT_TRUE(text.contains(QStringLiteral("usage: qh_trade_server [--sessions "
                                                 "drop-first|keep-none|close-after-login] [--clock \"yyyy-MM-dd "
                                                 "HH:mm[:ss]\"] [--late-password-change <seconds>] <address> <port>")))
            << text.toStdString();
        if (c.toStdout) {
            for (const char* mode :
                 {"--sessions drop-first", "--sessions keep-none", "--sessions close-after-login", "--clock",
                  "--late-password-change"})
                EXPECT_TRUE(text.contains(QLatin1String(mode))) << mode;
        }
    }
}

// Both servers explain their options when asked, the same way: the usage line and each option, on the standard
// output, status 0.
TEST(ServerProcesses, BothExplainTheirOptionsWhenAsked)
{
    const struct {
        const char* program;
        const char* usage;
        std::vector<const char*> options;
    } cases[] = {
        {QH_TRADE_SERVER_PATH,
         "usage: qh_trade_server [--sessions drop-first|keep-none|close-after-login] [--clock \"yyyy-MM-dd "
         "HH:mm[:ss]\"] [--late-password-change <seconds>] <address> <port>\n",
         {"--sessions drop-first", "--clock \"2026-12-16 10:30\"", "--late-password-change 90", "--help"}},
        {QH_MARKET_SERVER_PATH,
         "usage: qh_market_server [--codes N] [--clock \"yyyy-MM-dd HH:mm[:ss]\"] <quote port> <Inet port> <root key "
         "folder> [file folder]\n",
         {"--codes N", "--clock \"2026-12-16 10:30\"", "--help"}},
    };
    for (const auto& c : cases) {
        for (const char* ask : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(c.program) + " " + ask);
            QProcess process;
            process.start(QString::fromUtf8(c.program), {QString::fromUtf8(ask)});
            ASSERT_TRUE(process.waitForFinished(support::kPatienceMs));
            EXPECT_EQ(process.exitCode(), 0);
            const QString text = QString::fromUtf8(process.readAllStandardOutput());
            EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.usage))) << text.toStdString();
            for (const char* option : c.options)
                EXPECT_TRUE(text.contains(QLatin1String("\n  ") + QString::fromUtf8(option))) << option;
        }
    }
}

} // namespace
