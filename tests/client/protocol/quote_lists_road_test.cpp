// The quote-list functions end to end, over TCP, against the loopback quote server and its market's quotes:
// list pages, combined lists, the current quote, past minutes, pinyin search, and the synchronous version and
// code-chain requests through the quote client's blocking exchange.

#include "QuoteRoadHub.h"

#include "client/protocol/MarketServerThread.h"

#include <algorithm>

namespace {

class QuoteListsRoad : public QuoteRoadHub {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(market.listening());
        setUpHub(market.port());
    }

    // Sends the body on the asynchronous road and waits for its reply.
    HqResultData ask(const QByteArray& body)
    {
        deliveredFor(body);
        EXPECT_EQ(catcher.reply.resultStat, 1);
        EXPECT_EQ(catcher.function, qFromLittleEndian<quint16>(body.constData()));
        return catcher.reply;
    }

    // The reply the blocking exchange left behind.
    HqResultData kept() const
    {
        const QByteArray data = quote.readData();
        return HqResultData{qint32(data.size()), data.isEmpty() ? 0 : 1, data};
    }

    qsizetype categorySize(qint32 domain)
    {
        qsizetype size = 0;
        market.run([&] { size = market.quotes().category(domain, 0, 0).size(); });
        return size;
    }

    MarketServerThread market;
};

TEST_F(QuoteListsRoad, ListPagesAreSortedPagedAndMove)
{
    // Code order: the second page continues the first.
    QList<SinHqInfo> first, second;
    qint32 total = -1;
    hub.getCombHQAnsNew(first, total, ask(EGetData::getMultiCurrStockDataReqEx(6, 0, 0, 30, 2)));
    EXPECT_EQ(total, categorySize(6));
    ASSERT_EQ(first.size(), 30);
    hub.getCombHQAnsNew(second, total, ask(EGetData::getMultiCurrStockDataReqEx(6, 0, 30, 30, 2)));
    ASSERT_EQ(second.size(), 30);
    const QList<SinHqInfo> both = first + second;
    for (qsizetype i = 1; i < both.size(); ++i)
        EXPECT_LT(both[i - 1].gpcode, both[i].gpcode) << i;
    EXPECT_FALSE(both.first().gpname.isEmpty());
    EXPECT_EQ(both.first().dataPre, 2);

    // By change in per cent, highest first, and prices that move with the market's clock between two requests.
    const auto marketAt = [this](QTime time) {
        market.run([&] { market.market().clock = [time] { return QDateTime(QDate(2026, 12, 9), time); }; });
    };
    marketAt(QTime(10, 0));
    QList<SinHqInfo> byChange, again;
    hub.getCombHQAnsNew(byChange, total, ask(EGetData::getMultiCurrStockDataReqEx(10, 14, 0, 50, 1)));
    ASSERT_EQ(byChange.size(), 50);
    for (qsizetype i = 1; i < byChange.size(); ++i)
        EXPECT_GE(byChange[i - 1].zaf + 1e-3f, byChange[i].zaf) << i;
    hub.getCombHQAnsNew(again, total, ask(EGetData::getMultiCurrStockDataReqEx(10, 0, 0, 400, 2)));
    marketAt(QTime(10, 5));
    QList<SinHqInfo> later;
    hub.getCombHQAnsNew(later, total, ask(EGetData::getMultiCurrStockDataReqEx(10, 0, 0, 400, 2)));
    ASSERT_EQ(again.size(), later.size());
    int moved = 0;
    for (qsizetype i = 0; i < again.size(); ++i)
        moved += again[i].nowP != later[i].nowP ? 1 : 0;
    EXPECT_GT(moved, again.size() / 4);

    // An empty category still answers with its total.
    QList<SinHqInfo> none{SinHqInfo()};
    hub.getCombHQAnsNew(none, total, ask(EGetData::getMultiCurrStockDataReqEx(100, 0, 0, 20, 0)));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(total, 0);
}

TEST_F(QuoteListsRoad, OldListPageOverTheBlockingExchangeWithTheAuctionPrice)
{
    // 创业板 in code order: 300001 has not traded yet, its bid and ask are the auction's matched price.
    hub.getMultiCurrStockDataReq(14, 0, 0, 5, 2);
    QByteArray body;
    market.run([&] { body = market.server().requests().last().body; });
    EXPECT_EQ(body.toHex(), "fc110e00000000000500" "0200");
    QList<SinHqInfo> rows;
    qint32 total = -1;
    hub.getMultiCurrStockDataAsn(rows, total, kept());
    EXPECT_EQ(total, categorySize(14));
    ASSERT_EQ(rows.size(), 5);
    const SinHqInfo& waiting = rows.first();
    EXPECT_EQ(waiting.gpcode, "300001");
    EXPECT_EQ(waiting.nowP, 0.0f);
    ASSERT_EQ(waiting.buyP.size(), 5);
    const float matched = waiting.buyP.first().toFloat();
    EXPECT_EQ(waiting.buyP.first(), waiting.sellP.first());
    EXPECT_FLOAT_EQ(waiting.zad, matched - waiting.closeP);
    EXPECT_FLOAT_EQ(waiting.zaf, (matched - waiting.closeP) * 100 / waiting.closeP);
    EXPECT_EQ(waiting.zef, 0.0f);
    for (const SinHqInfo& row : rows.mid(1)) {
        EXPECT_GT(row.nowP, 0.0f);
        EXPECT_GT(row.exchange, 0.0f);
        EXPECT_NEAR(row.zaf, (row.nowP - row.closeP) * 100 / row.closeP, 1e-3);
    }
}

TEST_F(QuoteListsRoad, CombinedListsByMaskByBookAndByFlags)
{
    // 4651: two stocks and an index, within their limits, with a one-level book.
    QList<SinHqInfo> rows;
    qint32 total = 0;
    hub.getCombHQAnsNew(rows, total, ask(EGetData::getCombHQReq(QStringLiteral("160000000000011000001"), 3)));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(total, 3);
    EXPECT_EQ(rows[0].gpcode, "600000");
    EXPECT_EQ(rows[1].gpcode, "000001");
    EXPECT_EQ(rows[1].setcode, 0);
    EXPECT_EQ(rows[2].gpname, QStringLiteral("上证指数"));
    EXPECT_EQ(rows[2].zsflag, 1);
    EXPECT_EQ(rows[0].zsflag, 0);
    for (const SinHqInfo& row : rows) {
        EXPECT_GE(row.nowP, row.lowP);
        EXPECT_LE(row.nowP, row.topP);
        EXPECT_EQ(row.buyP.size(), 1);
        EXPECT_EQ(row.buyV.size(), 1);
        EXPECT_EQ(row.dataPre, 2);
        EXPECT_EQ(row.buyP.first(), QString::asprintf("%.2f", double(row.buyP.first().toFloat())));
    }
    QList<SinHqInfo> one;
    hub.getCombHQAnsNew(one, total, ask(EGetData::getCombHQReq3(QStringLiteral("600000"), 1, 1)));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.first().gpcode, "600000");

    // 4603: the bottom bar's indices with their five-level books.
    QList<SinHqInfo> bar;
    hub.getCombHQAns(bar, ask(EGetData::getCombHQReq2(QStringLiteral("100000103990010399006"), 3)));
    ASSERT_EQ(bar.size(), 3);
    EXPECT_EQ(bar[1].gpname, QStringLiteral("深证成指"));
    for (const SinHqInfo& row : bar) {
        EXPECT_EQ(row.zsflag, 1);
        EXPECT_EQ(row.exchange, 0.0f);
        EXPECT_EQ(row.buyP.size(), 5);
        EXPECT_EQ(row.sellV.size(), 5);
    }

    // 4618: prices, volume, tradable capital, the one-byte field and the decimals.
    const qint32 flags = 0x1F | (1 << 5) | (1 << 11) | (1 << 14) | (1 << 15) | (1 << 31);
    QList<SinHqInfo> masked{SinHqInfo()};
    hub.getCombHQMaskAns(masked, ask(EGetData::getCombHQMaskReq(QStringLiteral("16000010000002"), flags, 2)));
    ASSERT_EQ(masked.size(), 3); // appended to what was there
    EXPECT_EQ(masked[1].gpcode, "600001");
    EXPECT_EQ(masked[2].gpcode, "000002");
    for (const SinHqInfo& row : masked.mid(1)) {
        EXPECT_GT(row.J_zsz, 0.0f);
        EXPECT_GT(row.exchange, 0.0f);
        EXPECT_EQ(row.dataPre, 2);
        EXPECT_NEAR(row.zaf, (row.nowP - row.closeP) * 100 / row.closeP, 1e-3);
    }
}

TEST_F(QuoteListsRoad, CurrentQuoteAndPastMinutes)
{
    hub.getCurrStockReq(QStringLiteral("000001"), 1);
    hub.getCurrStockAsn();
    EXPECT_EQ(hub.currHpAns.gpcode, "000001");
    EXPECT_EQ(hub.currHpAns.setcode, 1);
    EXPECT_EQ(hub.currHpAns.zsflag, 1);
    EXPECT_GT(hub.currHpAns.closeP, 0.0f);
    EXPECT_EQ(hub.currHpAns.sellP.size(), 5);

    quint32 head = 0;
    QList<Minute_Unit> minutes;
    hub.getHisMinuteDataAsn(head, minutes, ask(EGetData::getHisMinuteDataReq(QStringLiteral("000001"), 1, 20240105)));
    EXPECT_EQ(qFromLittleEndian(head), 20240105u);
    ASSERT_EQ(minutes.size(), 240);
    EXPECT_EQ(minutes.first().minute, 571);
    for (const Minute_Unit& unit : minutes)
        EXPECT_NEAR(unit.zaf, (unit.now - hub.currHpAns.closeP) * 100 / hub.currHpAns.closeP, 1e-3);

    // The same day for a stock: volumes as sent, not in hundreds.
    hub.getCurrStockReq(QStringLiteral("600000"), 1);
    hub.getCurrStockAsn();
    EXPECT_EQ(hub.currHpAns.zsflag, 0);
    QList<Minute_Unit> stockMinutes;
    hub.getHisMinuteDataAsn(head, stockMinutes,
                            ask(EGetData::getHisMinuteDataReq(QStringLiteral("600000"), 1, 20240105)));
    ASSERT_EQ(stockMinutes.size(), 240);
    EXPECT_GE(stockMinutes.first().nowvol, 100);
}

TEST_F(QuoteListsRoad, PinyinSearch)
{
    QVariantMap found;
    EXPECT_TRUE(EGetData::getPYXGAns(ask(EGetData::getPYXGReq(QStringLiteral("DF"))), found));
    const QList<StockInfo> stocks = found.value(QStringLiteral("STOCK")).value<QList<StockInfo>>();
    ASSERT_FALSE(stocks.isEmpty());
    EXPECT_EQ(found.value(QStringLiteral("NUM")).toString(), QString::number(stocks.size()));
    EXPECT_EQ(found.value(QStringLiteral("RESULTSTAT")).toString(), "1");
    // Each found stock by the market's name for its code.
    for (const StockInfo& stock : stocks) {
        EXPECT_TRUE(stock.gpspell.startsWith(QLatin1String("DF"))) << stock.gpspell.toStdString();
        QString name;
        market.run([&] {
            const peers::MarketQuote* q = market.quotes().find(qint16(stock.setcode), stock.gpcode.toLatin1());
            name = q ? q->name : QString();
        });
        EXPECT_EQ(stock.gpname, name) << stock.gpcode.toStdString();
    }

    QVariantMap none;
    EXPECT_FALSE(EGetData::getPYXGAns(ask(EGetData::getPYXGReq(QStringLiteral("QQQ"))), none));
    EXPECT_EQ(none.keys(), QStringList{QStringLiteral("NUM")});
}

TEST_F(QuoteListsRoad, VersionAndCodeChainOverTheBlockingExchange)
{
    hub.getSCVersionReq(0, 1, 0);
    const QByteArray version = quote.readData();
    ASSERT_EQ(version.size(), 24);
    EXPECT_EQ(qFromLittleEndian<qint16>(version.constData() + 10), 4608);
    EXPECT_EQ(qFromLittleEndian<qint16>(version.constData() + 16), 1);
    hub.getSCVersionAsn();

    hub.getStockChainReq(1, 0, 50, 0);
    EXPECT_EQ(hub.getStockChainAsn(), 50);
    // The chain's last page holds what is left of Shenzhen's codes: its stocks, then its other securities.
    qsizetype shenzhen = 0;
    market.run([&] { shenzhen = market.market().codeList(0).size(); });
    ASSERT_GT(shenzhen, 370);
    hub.getStockChainReq(0, 370, 50, 0);
    EXPECT_EQ(hub.getStockChainAsn(), std::min<qsizetype>(shenzhen - 370, 50));

    QList<peers::QuoteRequest> requests;
    market.run([&] { requests = market.server().requests(); });
    ASSERT_EQ(requests.size(), 3);
    for (const peers::QuoteRequest& request : requests) {
        EXPECT_EQ(request.objIndex, 1);
        EXPECT_EQ(request.reqIndex, 1);
    }
    EXPECT_EQ(requests.first().body.toHex(), "0012000001000000");
    EXPECT_EQ(requests.last().body.toHex(), "fa1100007201320000");

    // The test request: the function number alone, over the same exchange.
    EComm::Timing timing = quote.timing();
    timing.replyLimit = std::chrono::milliseconds(500);
    quote.setTiming(timing);
    hub.getTest();
    market.run([&] { requests = market.server().requests(); });
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests.last().body.toHex(), "f911");
}

TEST_F(QuoteListsRoad, AFailedBlockingExchangeLeavesNoStaleReply)
{
    hub.getStockChainReq(1, 0, 50, 0);
    ASSERT_EQ(hub.getStockChainAsn(), 50);

    // A server that stays silent: the exchange gives up at the reply limit and keeps no reply.
    peers::ReplyPlan silent;
    silent.silent = true;
    market.run([&] { market.server().planReplies({silent}); });
    EComm::Timing timing = quote.timing();
    timing.replyLimit = std::chrono::milliseconds(200);
    quote.setTiming(timing);
    EXPECT_EQ(quote.sendIt(QByteArray("\xfa\x11", 2), 2).resultStat, -2);
    EXPECT_TRUE(quote.readData().isEmpty());
    EXPECT_EQ(hub.getStockChainAsn(), 0);

    // No quote site at all.
    hub.clientinfos->localhqsites.tradesites.clear();
    hub.getStockChainReq(1, 0, 50, 0);
    EXPECT_EQ(hub.getStockChainAsn(), 0);
    EXPECT_EQ(quote.sendIt(QByteArray("\xfa\x11", 2), 2).resultStat, -1);
    // A body that cannot be framed.
    EXPECT_EQ(quote.sendIt(QByteArray(4, '\0'), 5).resultStat, -1);
}

} // namespace
