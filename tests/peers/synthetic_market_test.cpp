// The loopback market's code list: the default market as the tests know it, and a market of any size asked for,
// served whole through the paged code list with the counts the base data announces.

#include "client/wire/QuoteBody.h"
#include "peers/SyntheticMarket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

namespace {

using peers::MarketStock;
using peers::SyntheticMarket;

// The codes of a market's board, read back through its paged code list as a client reads them.
QList<QByteArray> servedCodes(const SyntheticMarket& market, qint16 setcode)
{
    constexpr int kPage = 1000;
    QList<QByteArray> codes;
    for (int first = 0;; first += kPage) {
        QByteArray request;
        for (const int value : {0, int(setcode), first, kPage})
            quotebody::appendU16(request, value);
        const QByteArray body = market.codePage(request);
        const int count = quotebody::field<quint16>(body, 0);
        EXPECT_EQ(body.size(), 2 + count * 30);
        for (int i = 0; i < count; ++i) {
            const QByteArray record = body.mid(2 + i * 30, 30);
            EXPECT_EQ(quotebody::field<quint16>(record, 0), setcode);
            codes.append(record.mid(2, 6));
        }
        if (count < kPage)
            return codes;
    }
}

TEST(SyntheticMarket, TheDefaultMarketIsTheOneTheTestsKnow)
{
    const SyntheticMarket market;
    ASSERT_EQ(market.stocks(1).size(), 320);
    ASSERT_EQ(market.stocks(0).size(), 380);
    EXPECT_EQ(market.stocks(1).first().code, "600000");
    EXPECT_EQ(market.stocks(1).first().name, QStringLiteral("浦发银行"));
    EXPECT_EQ(market.stocks(1).at(259).code, "600259");
    EXPECT_EQ(market.stocks(1).at(260).code, "688001");
    EXPECT_EQ(market.stocks(0).first().code, "000001");
    EXPECT_EQ(market.stocks(0).first().name, QStringLiteral("平安银行"));
    EXPECT_EQ(market.stocks(0).at(240).code, "300001");
    EXPECT_EQ(market.stocks(0).last().code, "300140");
}

TEST(SyntheticMarket, ServesAsManyCodesAsAskedOnEveryBoardAndTheSameEachTime)
{
    struct Case {
        int asked;
        int served;
    };
    for (const Case c : {Case{700, 700}, Case{5323, 5323}, Case{1, 1}, Case{SyntheticMarket::kMaxCodes,
                                                                          SyntheticMarket::kMaxCodes},
                         Case{0, SyntheticMarket::kDefaultCodes}, Case{-5, SyntheticMarket::kDefaultCodes},
                         Case{SyntheticMarket::kMaxCodes + 1, SyntheticMarket::kDefaultCodes}}) {
        SCOPED_TRACE(c.asked);
        const SyntheticMarket market(c.asked);
        const SyntheticMarket again(c.asked);
        const QList<QByteArray> shanghai = servedCodes(market, 1);
        const QList<QByteArray> shenzhen = servedCodes(market, 0);
        EXPECT_EQ(market.stocks(0).size() + market.stocks(1).size(), c.served);
        // Each market's stocks, then its indices and other securities, as the quote lists and charts serve them
        // (those whose code a large market's stock took aside).
        for (const auto& [codes, setcode] : {std::pair{shanghai, qint16(1)}, std::pair{shenzhen, qint16(0)}}) {
            QList<QByteArray> listed;
            for (const MarketStock& stock : market.stocks(setcode))
                listed << stock.code;
            for (const MarketStock& security : market.beyond())
                if (security.setcode == setcode && !listed.contains(security.code))
                    listed << security.code;
            EXPECT_EQ(codes, listed);
        }
        EXPECT_TRUE(shenzhen.contains("002001") && shanghai.contains("689002") && shanghai.contains("999999"));

        // The base data announces the Shenzhen and Shanghai counts at reply offsets 79 and 81 (body 63 and 65).
        const QByteArray base = market.hostBaseData();
        EXPECT_EQ(quotebody::field<quint16>(base, 63), shenzhen.size());
        EXPECT_EQ(quotebody::field<quint16>(base, 65), shanghai.size());

        // Six digits, the stocks of the market's own boards, each code once in its market, and the same market from
        // a second start.
        for (const auto& [codes, prefixes, setcode] :
             {std::tuple{shanghai, QList<QByteArray>{"60", "688"}, qint16(1)},
              std::tuple{shenzhen, QList<QByteArray>{"00", "30"}, qint16(0)}}) {
            std::set<std::string> seen;
            for (qsizetype i = 0; i < codes.size(); ++i) {
                const QByteArray& code = codes.at(i);
                EXPECT_EQ(code.size(), 6);
                EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char d) { return d >= '0' && d <= '9'; }));
                if (i < market.stocks(setcode).size()) {
                    EXPECT_TRUE(std::any_of(prefixes.begin(), prefixes.end(),
                                            [&code](const QByteArray& p) { return code.startsWith(p); }))
                        << code.constData();
                }
                EXPECT_TRUE(seen.insert(code.toStdString()).second) << code.constData();
            }
        }
        EXPECT_EQ(servedCodes(again, 1), shanghai);
        EXPECT_EQ(servedCodes(again, 0), shenzhen);
        for (qint16 setcode : {qint16(0), qint16(1)})
            for (qsizetype i = 0; i < market.stocks(setcode).size(); ++i) {
                const MarketStock& one = market.stocks(setcode).at(i);
                const MarketStock& other = again.stocks(setcode).at(i);
                EXPECT_EQ(one.name, other.name);
                EXPECT_EQ(one.pinyin, other.pinyin);
                EXPECT_FALSE(one.name.isEmpty());
            }
    }
}

TEST(SyntheticMarket, ALargeMarketKeepsTheStocksTheDemoAccountHolds)
{
    const SyntheticMarket market(5323);
    EXPECT_EQ(market.stocks(1).first().name, QStringLiteral("浦发银行"));
    EXPECT_EQ(market.stocks(0).first().name, QStringLiteral("平安银行"));
    // Every board has codes, STAR and ChiNext among them.
    const auto has = [&market](qint16 setcode, const char* code) {
        const QList<MarketStock>& list = market.stocks(setcode);
        return std::any_of(list.begin(), list.end(), [code](const MarketStock& s) { return s.code == code; });
    };
    EXPECT_TRUE(has(1, "688001"));
    EXPECT_TRUE(has(0, "300001"));
    EXPECT_TRUE(has(0, "001000"));
}

// A name is the security's own: no two securities of a market share one, at the default size and the largest, so
// that the quote list, the order form and the trade lists never show one name for two codes.
TEST(SyntheticMarket, NoTwoSecuritiesShareAName)
{
    for (const int codes : {SyntheticMarket::kDefaultCodes, SyntheticMarket::kMaxCodes}) {
        const SyntheticMarket market(codes);
        std::set<std::string> names;
        qsizetype securities = 0;
        for (const QList<MarketStock>* list : {&market.stocks(0), &market.stocks(1), &market.beyond()})
            for (const MarketStock& stock : *list) {
                // An index may be listed under a second code of its own (上证指数 as 000001 and 999999).
                if (stock.index)
                    continue;
                ++securities;
                EXPECT_LE(stock.name.size(), 4) << stock.code.constData();
                EXPECT_TRUE(names.insert(stock.name.toStdString()).second)
                    << codes << ": " << stock.code.constData() << " " << stock.name.toStdString();
            }
        EXPECT_EQ(qsizetype(names.size()), securities) << codes;
    }
}

} // namespace
