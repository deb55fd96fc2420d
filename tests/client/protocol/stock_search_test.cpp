// The keyboard wizard's search: commands, then codes or pinyin initials of both markets, in that order, at most
// 100 results a call; and the initials rule with its letter swaps.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"

#include <gtest/gtest.h>

namespace {

TEST(InitialsRule, MatchesDirectlyOrWithOneSwap)
{
    const struct {
        const char* key;
        const char* spell;
        qint32 expected;
    } cases[] = {
        {"ZGPA", "ZGPA", 1},  {"ZGPA", "ZGPAX", 1}, {"ZGPA", "AZGPA", 1}, // begins with, contains
        {"zgpa", "ZGPA", 1},  {"GP", "ZGPA", 1},    {"gp", "ZGPA", -1},   // case: only the beginning ignores it
        {"XL", "HLA", 1},     {"XL", "HNA", -1},                          // one swap, never two
        {"HL", "XLA", 1},     {"LN", "NNB", 1},     {"NY", "LYC", 1},
        {"CZ", "ZZD", 1},     {"ZC", "CCE", 1},     {"XL", "hla", 1},
        {"xl", "HLA", -1},                                                 // swaps take upper-case letters only
        {"ZGPAB", "ZGPA", -1}, {"XLAB", "HLA", -1},                        // longer than the initials
        {"AB", "", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EGetData::CustomCompareString(QString::fromLatin1(c.key), QString::fromLatin1(c.spell)), c.expected)
            << c.key << " / " << c.spell;
    }
}

class StockSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        hub.commandArray = {
            command("60", "60", "沪深A股", "6004"),
            command("61", "61", "上证B股", "6004"),
            command("600", "600", "上证A股", "x1"), // a type that is not a number gives 0
            command("ZGPAX", "ZGPAX", "命令", "6100"),
        };
        hub.commandArray[1].remove(QStringLiteral("gpname")); // a missing text gives "(null)"
        hub.szStockArray = {stock(0, "000600", "ZGPA"), stock(0, "300601", "HLA"), stock(0, "000001", "HNA")};
        hub.szStockNum = 3;
        hub.shStockArray = {stock(1, "600000", "AZGPA"), stock(1, "601600", "ZGPAX"), stock(1, "000600", "XYZ")};
        hub.shStockNum = 3;
    }

    static WizardCommand command(const char* sign, const char* code, const char* name, const char* type)
    {
        return WizardCommand{{QStringLiteral("sign"), QString::fromUtf8(sign)},
                             {QStringLiteral("showcode"), QString::fromUtf8(code)},
                             {QStringLiteral("gpcode"), QString::fromUtf8(code)},
                             {QStringLiteral("gpname"), QString::fromUtf8(name)},
                             {QStringLiteral("setcode"), QStringLiteral("1")},
                             {QStringLiteral("typeid"), QString::fromUtf8(type)},
                             {QStringLiteral("paraone"), QStringLiteral("6")},
                             {QStringLiteral("paratwo"), QStringLiteral("14")}};
    }
    static StockInfo stock(qint32 setcode, const char* code, const char* spell)
    {
        return StockInfo{setcode, QString::fromLatin1(code), QStringLiteral("名") + QString::fromLatin1(code),
                         QString::fromLatin1(spell)};
    }

    QStringList search(const QString& key) const
    {
        QList<ProcessInfo> results;
        hub.getSearchResult(key, results);
        QStringList codes;
        for (const ProcessInfo& info : results)
            codes << QString::number(info.setcode) + QLatin1Char(':') + info.gpcode;
        return codes;
    }

    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
};

TEST_F(StockSearch, CommandsThenMarketZeroThenMarketOne)
{
    const struct {
        const char* key;
        QStringList expected;
    } cases[] = {
        // Commands whose sign begins with the key, then codes that begin with or contain it, market 0 first.
        {"60", {"1:60", "1:600", "0:000600", "0:300601", "1:600000", "1:601600", "1:000600"}},
        {"0006", {"0:000600", "1:000600"}},
        {"ZGPA", {"1:ZGPAX", "0:000600", "1:600000", "1:601600"}},
        {"XL", {"0:300601"}},                     // HLA by the X/H swap; HNA would need two swaps
        {"zgpa", {"1:ZGPAX"}},                    // lower case: commands only
        {"", {"1:60", "1:61", "1:600", "1:ZGPAX"}}, // every command, no stock
        {"名", {}},
        {"#", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(search(QString::fromUtf8(c.key)), c.expected) << c.key;
}

TEST_F(StockSearch, ResultRecords)
{
    QList<ProcessInfo> results;
    hub.getSearchResult(QStringLiteral("6"), results);
    ASSERT_GE(results.size(), 4);
    EXPECT_EQ(results[0].typeID, 6004);
    EXPECT_EQ(results[0].paraOne, 6);
    EXPECT_EQ(results[0].paraTwo, 14);
    EXPECT_EQ(results[0].setcode, 1);
    EXPECT_EQ(results[0].gpname, QStringLiteral("沪深A股"));
    EXPECT_EQ(results[1].gpname, "(null)");
    EXPECT_EQ(results[2].typeID, 0);
    const ProcessInfo& found = results[3];
    EXPECT_EQ(found.gpcode, "000600");
    EXPECT_EQ(found.showcode, "000600");
    EXPECT_EQ(found.gpname, QStringLiteral("名000600"));
    EXPECT_EQ(found.setcode, 0);
    EXPECT_EQ(found.typeID, 6001);
    EXPECT_EQ(found.paraOne, -1);
    EXPECT_EQ(found.paraTwo, -1);
}

TEST_F(StockSearch, CountsBoundTheTablesAndOneHundredEndsTheSearch)
{
    // A count of 0 skips a table that holds records; a count beyond the list stops at its end.
    hub.szStockNum = 0;
    hub.shStockNum = 40;
    EXPECT_EQ(search(QStringLiteral("0006")), QStringList{"1:000600"});
    hub.shStockNum = 1;
    EXPECT_EQ(search(QStringLiteral("60")), QStringList({"1:60", "1:600", "1:600000"}));

    // 100 results a call, counted over all three sources; what the list held before does not count.
    hub.szStockArray.clear();
    for (int i = 0; i < 150; ++i)
        hub.szStockArray.append(stock(0, QByteArray::number(600000 + i).constData(), "A"));
    hub.szStockNum = 150;
    QList<ProcessInfo> results{ProcessInfo()};
    hub.getSearchResult(QStringLiteral("60"), results);
    ASSERT_EQ(results.size(), 101);
    EXPECT_EQ(results[1].gpcode, "60");
    EXPECT_EQ(results[3].gpcode, "600000");
    EXPECT_EQ(results.last().gpcode, "600097");
}

TEST_F(StockSearch, EmptyTablesFindNothing)
{
    hub.commandArray.clear();
    hub.szStockArray.clear();
    hub.shStockArray.clear();
    EXPECT_TRUE(search(QStringLiteral("60")).isEmpty());
    EXPECT_TRUE(search(QStringLiteral("ZGPA")).isEmpty());
    EXPECT_TRUE(search(QString()).isEmpty());
}

} // namespace
