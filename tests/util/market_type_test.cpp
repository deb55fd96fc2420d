/*
 * Runs tables of market numbers (setcode) and code texts through the lookups that name, classify
 * and abbreviate them. Each table is walked by a loop that prints the failing row. Several answers
 * are asked of both the free functions, which take the market first, and the KivUtil versions,
 * which take a QString code first and the market second. The names of markets other than 0 and 1
 * depend on state that InitTypeMap fills and that outlasts a test, so the test of their absence
 * must run before anything else fills it.
 */
#include "util/MarketType.h"

#include "util/KivUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Serves two tables: name holds the Chinese type name in one and the breed code in the other.
struct NameCase {
    int setcode;
    const char* code;
    const char* name;
};

} // namespace

TEST(MarketType, TypeNamesOfTheTwoExchanges)
{
    // The market decides as much as the code does: 000002 is an A share in market 0, and 700001
    // gets the "other" name of whichever market it is asked in. Unmatched text differs too: "abc"
    // in market 1 counts as an index, while an empty code in market 0 falls to "other".
    const std::vector<NameCase> cases = {
        {1, "000001", "上海指数"}, {1, "999999", "上海指数"}, {1, "600000", "上海A股"},  {1, "900901", "上海B股"},
        {1, "510050", "上海基金"}, {1, "580001", "上海权证"}, {1, "880301", "板块指数"}, {1, "010107", "上海债券"},
        {1, "204001", "上海债券"}, {1, "700001", "上海其它"}, {1, "abc", "上海指数"},
        {0, "399001", "深圳指数"}, {0, "300750", "创业板"},   {0, "002594", "中小板"},   {0, "000002", "深圳A股"},
        {0, "200002", "深圳B股"},  {0, "159915", "深圳基金"}, {0, "430047", "股转系统"}, {0, "031001", "深圳权证"},
        {0, "123001", "深圳债券"}, {0, "700001", "深圳其它"}, {0, "", "深圳其它"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetKeyGuyTypeStr(c.setcode, c.code), std::string(c.name)) << c.setcode << " " << c.code;
    EXPECT_EQ(GetLeft("600000", 3), "600");
    // Text shorter than the count comes back whole, and a null pointer gives empty text.
    EXPECT_EQ(GetLeft("60", 3), "60");
    EXPECT_EQ(GetLeft(nullptr, 3), "");
}

TEST(MarketType, TypeNamesOfOtherMarketsNeedTheMap)
{
    // These two checks hold only while the map is still empty, so they stay ahead of InitTypeMap.
    EXPECT_EQ(GetKeyGuyTypeStr(27, "HSI"), std::nullopt);
    EXPECT_FALSE(KivUtil::GetMarketDes(QStringLiteral("HSI"), 27));
    InitTypeMap();
    InitTypeMap(); // again: the same entries
    EXPECT_EQ(GetKeyGuyTypeStr(27, "HSI"), std::string("香港指数"));
    EXPECT_EQ(GetKeyGuyTypeStr(76, "x"), std::string("齐鲁商品"));
    // A market without an entry gives nullopt, but -1 gives a present, empty string. GetMarketDes
    // answers nullopt for -1 instead.
    EXPECT_EQ(GetKeyGuyTypeStr(2, "x"), std::nullopt);
    EXPECT_EQ(GetKeyGuyTypeStr(77, "x"), std::nullopt);
    EXPECT_EQ(GetKeyGuyTypeStr(-1, "x"), std::string());
    EXPECT_EQ(KivUtil::GetMarketDes(QStringLiteral("00700"), 31), QStringLiteral("香港主板"));
    // An empty code has no description, even though market 31 has a name.
    EXPECT_EQ(KivUtil::GetMarketDes(QString(), 31), std::nullopt);
    EXPECT_EQ(KivUtil::GetMarketDes(QStringLiteral("x"), -1), std::nullopt);
    // This number is 4294967297, which cut to 32 bits would be 1 and would name 600000 as a
    // Shanghai A share. The market must be range-checked before it is narrowed.
    EXPECT_EQ(KivUtil::GetMarketDes(QStringLiteral("600000"), 1 + (int64_t{1} << 32)), std::nullopt);
}

TEST(MarketType, IndexAndShareAnswers)
{
    struct Case {
        int setcode;
        const char* code;
        // abzs is true just for indexes of markets 0 and 1, while zs also covers index markets
        // such as 27 and 12. So HSI has zs without abzs.
        bool abzs, zs, ag, bg;
    };
    const std::vector<Case> cases = {
        {1, "000001", true, true, false, false},  {1, "880301", true, true, false, false},
        {1, "600000", false, false, true, false}, {1, "900901", false, false, false, true},
        {0, "399001", true, true, false, false},  {0, "300750", false, false, true, false},
        {0, "002594", false, false, true, false}, {0, "200002", false, false, false, true},
        {27, "HSI", false, true, false, false},   {12, "x", false, true, false, false},
        {2, "x", false, false, false, false},     {-1, "000001", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setcode << " " << c.code);
        EXPECT_EQ(IsABzs(c.setcode, c.code), c.abzs);
        EXPECT_EQ(IsZs(c.setcode, c.code), c.zs);
        EXPECT_EQ(IsSHZSAg(c.setcode, c.code), c.ag);
        EXPECT_EQ(IsSHZSBg(c.setcode, c.code), c.bg);
        const QString code = QString::fromLatin1(c.code);
        EXPECT_EQ(KivUtil::IsABzs(code, c.setcode), c.abzs);
        EXPECT_EQ(KivUtil::IsZs(code, c.setcode), c.zs);
        EXPECT_EQ(KivUtil::IsSHZSAg(code, c.setcode), c.ag);
        EXPECT_EQ(KivUtil::IsSHZSBg(code, c.setcode), c.bg);
    }
}

TEST(MarketType, BreedCodes)
{
    // In market 1 the third and fourth digits matter: 8802 and 8805 give BKZS, 8803 and 8804 give
    // HYBKZS, and 881001 drops through to ABGG. Markets 37, 44 and -1 also look at the code, so
    // 899050 in 44 is SBZS but 430047 is SBGG.
    const std::vector<NameCase> cases = {
        {0, "159915", "JYSJJ"}, {0, "399001", "JYSZS"}, {0, "131810", "ZQHG"},     {0, "000001", "ABGG"},
        {1, "510050", "JYSJJ"}, {1, "580001", "ABGG"},  {1, "880201", "BKZS"},     {1, "880501", "BKZS"},
        {1, "880301", "HYBKZS"}, {1, "880401", "HYBKZS"}, {1, "880350", "HYBKZS"},  {1, "204001", "ZQHG"},
        {1, "000001", "JYSZS"}, {1, "688001", "KCB"},   {1, "689009", "KCB"},      {1, "600000", "ABGG"},
        {1, "881001", "ABGG"},  {4, "x", "QQGG"},       {9, "x", "QQGG"},          {10, "x", "FEGG"},
        {12, "x", "FOREZS"},    {13, "x", "OTHERQH"},   {76, "x", "OTHERQH"},      {-2, "x", "HKGG"},
        {71, "x", "HKGG"},      {27, "x", "HKZS"},      {28, "SRL9", "QHZS"},      {47, "IF2401", "MAINQH"},
        {32, "x", "HKQZ"},      {33, "x", "FUND"},      {34, "x", "BFUND"},        {37, "899001", "SBZS"},
        {37, "HSI", "SIMPLE"},  {38, "x", "HGZB"},      {41, "x", "SIMPLEMG"},     {42, "x", "QHZS"},
        {44, "899050", "SBZS"}, {44, "430047", "SBGG"}, {46, "x", "SIMPLEQH"},     {56, "x", "SMFUND"},
        {57, "x", "QSFUND"},    {58, "x", "QSBFUND"},   {62, "x", "SIMPLE"},       {70, "x", "BKZS"},
        {74, "x", "MGGG"},      {-1, "00700", "HKGG"},  {-1, "600000", "ABGG"},    {2, "x", "NONE"},
        {77, "x", "NONE"},      {-3, "x", "NONE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetBreedTypeStr(static_cast<int16_t>(c.setcode), c.code), c.name) << c.setcode << " " << c.code;
}

TEST(MarketType, ClassesAndAbbreviations)
{
    // Class 0 is the answer for a market without a class, tried here at 2, 77, -1 and the int16_t
    // maximum 32767.
    const std::vector<std::pair<int, int64_t>> classes = {
        {0, 1},   {1, 1},   {2, 0},   {4, 12},  {10, 4},  {12, 5},  {13, 3},  {22, 2},  {27, 5}, {33, 8},
        {34, 9},  {37, 11}, {38, 10}, {44, 1},  {58, 9},  {70, 5},  {71, 2},  {74, 13}, {76, 3}, {77, 0},
        {-1, 0},  {32767, 0},
    };
    for (const auto& [setcode, type] : classes)
        EXPECT_EQ(GetBigSCType(static_cast<int16_t>(setcode)), type) << setcode;

    // NONE is not kept for unknown markets: 0 and 1 answer it too.
    const std::vector<std::pair<int, const char*>> abbreviations = {
        {0, "NONE"}, {1, "NONE"}, {21, "NONE"}, {77, "NONE"}, {-1, "NONE"}, {4, "OZ"}, {20, "NB"},
        {22, "KB"},  {27, "FH"},  {34, "FB"},   {44, "SB"},   {50, "BH"},   {58, "TC"}, {62, "ZZ"}, {76, "QL"},
    };
    for (const auto& [setcode, text] : abbreviations)
        EXPECT_EQ(GetSCJc(static_cast<int16_t>(setcode)), text) << setcode;
}

TEST(MarketType, AOrBStockCodes)
{
    // The code must suit its market: 600000 passes in market 1 but not in 2 or -1, and the
    // five-digit 60000 fails even in 1.
    const std::vector<std::tuple<const char*, int64_t, bool>> cases = {
        {"580001", 1, true},  {"500001", 1, false}, {"600000", 1, true},  {"880301", 1, false},
        {"204001", 1, false}, {"000001", 1, false}, {"999999", 1, false}, {"60000", 1, false},
        {"000002", 0, true},  {"159915", 0, false}, {"399001", 0, false}, {"131810", 0, false},
        {"200002", 0, true},  {"00700", 0, false},  {"600000", 2, false}, {"600000", -1, false},
    };
    for (const auto& [code, setcode, yes] : cases)
        EXPECT_EQ(KivUtil::IsABGG(QString::fromLatin1(code), setcode), yes) << code << " " << setcode;
    for (int64_t setcode : {26, 27, 31, 32, 48, 49, 71})
        EXPECT_TRUE(KivUtil::IsGgSetCode(setcode)) << setcode;
    // 28 and 72 lie just past the accepted 27 and 71, so a loosened range would show here.
    for (int64_t setcode : {0, 1, 22, 28, 72})
        EXPECT_FALSE(KivUtil::IsGgSetCode(setcode)) << setcode;
}
