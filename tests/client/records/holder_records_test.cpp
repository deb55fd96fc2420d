// Main-account computation and look-ups of the holder-account records.

#include "client/records/HolderRecords.h"

#include <gtest/gtest.h>

#include <map>

namespace {

struct Entry {
    qint32 type;
    const char* code;
    bool credit = false;
};

// A non-null code means that the matching flag must be 1, a null one that it must be 0 and that
// there is no record. The count takes in credit accounts too, so A001 and A002 in one market give
// 2.
struct MarketExpectation {
    const char* mainCode; // nullptr: no main account
    qint16 count;
    const char* creditCode = nullptr;
};

struct CalcCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<Entry> entries;
    qint32 loginType;
    QString raw;
    qint16 gdcount;
    bool allB;
    std::map<qint32, MarketExpectation> markets; // by type; markets not listed have nothing
};

void PrintTo(const CalcCase& c, std::ostream* os) { *os << c.name; }

// Gives every entry its own record object in the order listed, which the first-entry rule and the
// identity look-up rely on. Nothing is computed here: main accounts and counts stay unset until
// CalcGdInfo is called.
GdInfo makeHolders(const std::vector<Entry>& entries)
{
    GdInfo info;
    for (const Entry& e : entries) {
        auto holder = std::make_shared<GdmxInfo>();
        holder->wttype = e.type;
        holder->gddm = QString::fromLatin1(e.code);
        holder->bxyjygd = e.credit;
        info.gddms.append(holder);
    }
    return info;
}

struct MarketView {
    qint16 flag;
    GdmxInfoRef main;
    qint16 count;
    qint16 creditFlag;
    GdmxInfoRef credit;
};

// The results are filled by position, so the five values of a row must keep the order of
// MarketView's fields: flags and counts share one type, and swapping two of them would still
// compile. Type 14 is reached through default, as an unknown type would be, so callers must pass
// one of the seven market types.
MarketView market(const GdInfo& g, qint32 type)
{
    switch (type) {
    case 0: return {g.m_SZA_MainFlag, g.m_SZA_MainGd, g.m_SZAGDNUM, g.m_SZA_MainxyFlag, g.m_SZA_MainxyGd};
    case 1: return {g.m_SHA_MainFlag, g.m_SHA_MainGd, g.m_SHAGDNUM, g.m_SHA_MainxyFlag, g.m_SHA_MainxyGd};
    case 2: return {g.m_SZB_MainFlag, g.m_SZB_MainGd, g.m_SZBGDNUM, g.m_SZB_MainxyFlag, g.m_SZB_MainxyGd};
    case 3: return {g.m_SHB_MainFlag, g.m_SHB_MainGd, g.m_SHBGDNUM, g.m_SHB_MainxyFlag, g.m_SHB_MainxyGd};
    case 12: return {g.m_SBA_MainFlag, g.m_SBA_MainGd, g.m_SBAGDNUM, g.m_SBA_MainxyFlag, g.m_SBA_MainxyGd};
    case 13: return {g.m_SBB_MainFlag, g.m_SBB_MainGd, g.m_SBBGDNUM, g.m_SBB_MainxyFlag, g.m_SBB_MainxyGd};
    default: return {g.m_SBG_MainFlag, g.m_SBG_MainGd, g.m_SBGGDNUM, g.m_SBG_MainxyFlag, g.m_SBG_MainxyGd};
    }
}

void expectComputed(const GdInfo& g, const CalcCase& c)
{
    EXPECT_EQ(g.m_gdcount, c.gdcount);
    EXPECT_EQ(g.m_bsfcguser, c.allB);
    for (qint32 type : {0, 1, 2, 3, 12, 13, 14}) {
        SCOPED_TRACE(type);
        const MarketView view = market(g, type);
        const auto found = c.markets.find(type);
        // A market the case does not list is checked as empty rather than skipped, so an entry
        // that lands in a wrong market fails the case.
        const MarketExpectation expected = found == c.markets.end() ? MarketExpectation{nullptr, 0} : found->second;
        EXPECT_EQ(view.count, expected.count);
        EXPECT_EQ(view.flag, expected.mainCode ? 1 : 0);
        // fromLatin1 of a null pointer gives a null string, equal to the one used for a missing
        // record, so one comparison covers markets with and without a main account.
        EXPECT_EQ(view.main ? view.main->gddm : QString(), QString::fromLatin1(expected.mainCode));
        EXPECT_EQ(view.creditFlag, expected.creditCode ? 1 : 0);
        EXPECT_EQ(view.credit ? view.credit->gddm : QString(), QString::fromLatin1(expected.creditCode));
    }
}

class CalcGdInfoTest : public ::testing::TestWithParam<CalcCase> {};

} // namespace

TEST_P(CalcGdInfoTest, ComputesMainAccountsAndCounts)
{
    const CalcCase& c = GetParam();
    GdInfo holders = makeHolders(c.entries);
    holders.savedate = QDateTime::currentDateTime();
    holders.CalcGdInfo(c.loginType, c.raw);
    expectComputed(holders, c);

    // A second run (the login window recomputes after a cache restore) gives the same result.
    holders.CalcGdInfo(c.loginType, c.raw);
    expectComputed(holders, c);
}

// The raw account need not equal the code: 12345 occurs inside 0123456 but not in 0000111, so the
// second entry of type 0 wins. With login type 8 the first entry wins even though the raw account
// equals the second code. Credit mains are picked apart from ordinary ones, and one record may be
// both, as 0000111 is. Types 2, 3, 3 make an all-B user; with one entry of type 21 among them they
// do not. Types 4, 15 and -1 raise the total to 4 while just type 12 shows in a market.
INSTANTIATE_TEST_SUITE_P(
    HolderRecords, CalcGdInfoTest,
    ::testing::Values(
        CalcCase{"RawAccountPicksTheSecondShenzhenEntry",
                 {{0, "0000111"}, {0, "0123456"}, {1, "A001"}, {1, "A002", true}, {2, "B001"}},
                 0, QStringLiteral("12345"), 5, false,
                 {{0, {"0123456", 2}}, {1, {"A001", 2, "A002"}}, {2, {"B001", 1}}}},
        CalcCase{"EmptyRawAccountFallsBackToTheFirstEntry",
                 {{0, "0000111"}, {0, "0123456"}}, 0, QStringLiteral(""), 2, false, {{0, {"0000111", 2}}}},
        CalcCase{"UnmatchedRawAccountFallsBackToTheFirstEntry",
                 {{0, "0000111"}, {0, "0123456"}}, 0, QStringLiteral("999"), 2, false, {{0, {"0000111", 2}}}},
        CalcCase{"OtherLoginTypeTakesFirstEntries",
                 {{0, "0000111", true}, {0, "0123456", true}, {13, "S1"}, {14, "S2"}}, 8, QStringLiteral("0123456"),
                 4, false, {{0, {"0000111", 2, "0000111"}}, {13, {"S1", 1}}, {14, {"S2", 1}}}},
        CalcCase{"OnlyBSharesIsAnAllBUser",
                 {{2, "B1"}, {3, "C1"}, {3, "C2"}}, 8, QString(), 3, true, {{2, {"B1", 1}}, {3, {"C1", 2}}}},
        CalcCase{"ForeignTypeAmongBSharesIsNotAllB",
                 {{2, "B1"}, {21, "F1"}, {3, "C1"}}, 8, QString(), 3, false, {{2, {"B1", 1}}, {3, {"C1", 1}}}},
        CalcCase{"TypesOutsideTheMarketsAreCountedOnlyInTotal",
                 {{4, "X"}, {15, "Y"}, {-1, "Z"}, {12, "S"}}, 12, QString(), 4, false, {{12, {"S", 1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HolderRecords, EmptyListResetsEverything)
{
    GdInfo holders = makeHolders({{0, "0001"}});
    holders.savedate = QDateTime::currentDateTime();
    holders.CalcGdInfo(8, QString());
    // Proves that there is a main account to lose; without it the zeros below could also come from
    // a record that was not computed.
    ASSERT_EQ(holders.m_SZA_MainFlag, 1);

    holders.gddms.clear();
    holders.CalcGdInfo(8, QString());
    EXPECT_EQ(holders.m_gdcount, 0);
    EXPECT_EQ(holders.m_SZA_MainFlag, 0);
    EXPECT_EQ(holders.m_SZAGDNUM, 0);
    EXPECT_FALSE(holders.m_SZA_MainGd);
    EXPECT_FALSE(holders.savedate.isValid());
}

// Group 1 takes types 1 and 3, and group 0 takes types 0, 2 and 21, so the groups hold H1, H2 and
// S1, S2, F1. An index counts within the group, not the whole list: S2 is third in the list but
// has index 1 in group 0. Past the end the look-up gives null.
TEST(HolderRecords, LookUpsByGroupCodeAndIdentity)
{
    GdInfo holders = makeHolders({{0, "S1"}, {1, "H1"}, {2, "S2"}, {3, "H2"}, {21, "F1"}});
    holders.CalcGdInfo(8, QString());

    EXPECT_EQ(holders.GetGdCountBySc(1), 2);
    EXPECT_EQ(holders.GetGdCountBySc(0), 3);
    EXPECT_EQ(holders.GetGdCountBySc(2), 0);
    EXPECT_EQ(holders.GetGdMxByScIndex(1, 1)->gddm, "H2");
    EXPECT_EQ(holders.GetGdMxByScIndex(0, 2)->gddm, "F1");
    EXPECT_FALSE(holders.GetGdMxByScIndex(1, 2));

    EXPECT_EQ(holders.GetGdIndexBySc(0, holders.gddms[2]), 1);
    const auto lookalike = std::make_shared<GdmxInfo>(*holders.gddms[2]);
    EXPECT_EQ(holders.GetGdIndexBySc(0, lookalike), -1); // equal content, other record
    EXPECT_EQ(holders.GetGdIndexBySc(0, nullptr), -1);

    EXPECT_EQ(holders.GetZhlbFromGddm(QStringLiteral("H2")), 3);
    // An unknown code answers 0, which is also a valid type, so the caller cannot tell it from an
    // account of type 0.
    EXPECT_EQ(holders.GetZhlbFromGddm(QStringLiteral("none")), 0);
    EXPECT_TRUE(holders.IsMainGd(QStringLiteral("S1")));
    EXPECT_FALSE(holders.IsMainGd(QStringLiteral("F1"))); // type 21 has no main account
    EXPECT_FALSE(holders.IsMainGd(QString()));
    EXPECT_EQ(holders.GetMainGdStr(QStringLiteral("H1")), "(主)");
    EXPECT_EQ(holders.GetMainGdStr(QStringLiteral("H9")), "");
}

TEST(HolderRecords, TypeNameTables)
{
    struct Row {
        qint32 type;
        const char* market;
        const char* category;
        const char* holder;
    };
    const Row rows[] = {
        {0, "深A", "深Ａ股东", "深A股东"},       {13, "三板B", "股转美元", "三板港币"},
        {14, "三板港", "股转港币", "三板美元"},  {15, "", "开放式基金", ""},
        {26, "中金所", "", "中金所"},            {41, "深港通", "深港通", "深港通"},
        {5, "", "", ""},
    };
    for (const Row& row : rows) {
        GdmxInfo holder;
        holder.wttype = row.type;
        holder.gddm = QStringLiteral("0001");
        EXPECT_EQ(holder.GetWtTypeStr(), QString::fromUtf8(row.market)) << row.type;
        EXPECT_EQ(holder.GetWtTypeStrGDLB(), QString::fromUtf8(row.category)) << row.type;
        EXPECT_EQ(GdmxInfo::GetWtTypeStr2(row.type), QString::fromUtf8(row.holder)) << row.type;
    }
    GdmxInfo holder;
    holder.wttype = 1;
    holder.gddm = QStringLiteral("A123");
    EXPECT_EQ(holder.GetGdDescribe(), "沪A A123");
}
