/*
 * Checks how quote snapshot lengths are worked out, how a trading-hours file becomes the table
 * g_aMarketDefSvr, and how clock times turn into trading minutes. The table is global state:
 * records from the file start at index 1, while index 0 holds the default hours that a lookup
 * falls back on. Tests built on the fixture reload it first, and the file tests load their own.
 * Times are minutes since midnight, so 540 is 09:00.
 */
#include "SessionManager/HQDataMaintain/CMaintainData.h"
#include "SessionManager/HQDataMaintain/HQRecords.h"
#include "SessionManager/HQDataMaintain/MarketTime.h"
#include "MaintainFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

const std::string kData = QH_TEST_DATA_DIR;

// Writes each range as "start-end" plus a space, so expected strings end in a space too.
std::string Ranges(const tagMARKETDEF& def)
{
    std::string out;
    for (int i = 0; i < def.RangeNum; ++i)
        out += std::to_string(def.Ranges[2 * i]) + "-" + std::to_string(def.Ranges[2 * i + 1]) + " ";
    return out;
}

class MarketTime : public ::testing::Test {
protected:
    // Reloads for each test, because the table may still hold the records of a file another test
    // loaded. If the load fails, the assertion keeps the test body from running.
    void SetUp() override { ASSERT_EQ(LoadTimeCfgFile((kData + "/timecfg.ini").c_str()), 1); }
};

} // namespace

TEST(QuoteRecords, SnapshotLengthFollowsItsHead)
{
    // The length grows from a 96-byte head: 96 + 120 + 80 puts the levels at 296, and ten levels
    // of 20 bytes end at 496. The third case passes only 96 bytes and still expects 1116, so the
    // result may exceed the length given. A count of 200 read as signed is -56, and 296 - 56 * 20
    // is below zero.
    struct Case {
        unsigned char head[6];
        int length;
        int expected;
    } cases[] = {
        {{1, 1, 0, 0, 0, 10}, 496, 496}, // levels at 296..495
        {{1, 0, 0, 0, 0, 0}, 216, 216},
        {{1, 1, 1, 1, 1, 5}, 96, 96 + 120 + 80 + 720 + 100},
        {{1, 1, 0, 0, 0, 200}, 496, -1}, // a level count read as signed: negative
        {{1, 0, 0, 0, 0, 0}, 95, -1},    // no whole head
    };
    for (const Case& c : cases) {
        std::string bytes(static_cast<size_t>(std::max(c.length, 6)), '\0');
        std::memcpy(bytes.data(), c.head, 6);
        EXPECT_EQ(HQInfoAnsLength(reinterpret_cast<const unsigned char*>(bytes.data()), c.length), c.expected);
    }
}

TEST_F(MarketTime, LinesOfTheFile)
{
    const tagMARKETDEF& qz = g_aMarketDefSvr[1];
    EXPECT_STREQ(qz.Name, "QZ");
    EXPECT_STREQ(qz.CodePattern, ""); // "?" ends a pattern
    EXPECT_EQ(Ranges(qz), "540-615 810-900 "); // fields 5 and 6 are skipped
    // (615 - 540) + (900 - 810) = 165. The unary plus yields a temporary value, so the macro,
    // which takes references, does not bind to the field itself.
    EXPECT_EQ(+qz.TotalMinutes, 165);
    EXPECT_EQ(+qz.FirstOpen, 540);
    EXPECT_EQ(+qz.LastClose, 900);

    const tagMARKETDEF& qd = g_aMarketDefSvr[2]; // the empty field vanishes: 0900 is the pattern
    EXPECT_STREQ(qd.CodePattern, "0900");
    EXPECT_EQ(+qd.RangeNum, 0);

    EXPECT_STREQ(g_aMarketDefSvr[3].CodePattern, "688");
    EXPECT_STREQ(g_aMarketDefSvr[4].CodePattern, "60");
    EXPECT_EQ(Ranges(g_aMarketDefSvr[4]), "570-690 780-900 ");

    EXPECT_EQ(+g_aMarketDefSvr[7].RangeNum, 5); // five ranges at most, all stored
    EXPECT_EQ(+g_aMarketDefSvr[7].LastClose, 1200);
    EXPECT_EQ(+g_aMarketDefSvr[7].TotalMinutes, 300);

    // An end past midnight counts on from 1440: 1590 is 02:30 the next day. Ranges keep the file's
    // order, not the clock's.
    EXPECT_EQ(Ranges(g_aMarketDefSvr[8]), "1260-1590 540-615 ");
    EXPECT_STREQ(g_aMarketDefSvr[9].Name, ""); // "x" is shorter than six characters

    const tagMARKETDEF& def0 = g_aMarketDefSvr[0];
    EXPECT_EQ(Ranges(def0), "570-690 780-900 ");
    EXPECT_EQ(+def0.TotalMinutes, 240);
}

TEST_F(MarketTime, LookUpByAbbreviationAndPattern)
{
    EXPECT_STREQ(GetSCJcSvr(28), "QZ");
    EXPECT_STREQ(GetSCJcSvr(74), "US");
    EXPECT_STREQ(GetSCJcSvr(21), "NONE");
    EXPECT_STREQ(GetSCJcSvr(1), "NONE");
    EXPECT_STREQ(GetSCJcSvr(75), "NONE");
    EXPECT_STREQ(GetSCJcSvr(10), "FE");

    // Addresses are compared: a lookup returns a pointer into the table, not a copy.
    EXPECT_EQ(GetMarketDefSvr(1, "688001"), &g_aMarketDefSvr[3]);
    EXPECT_EQ(GetMarketDefSvr(1, "100688"), &g_aMarketDefSvr[3]); // contained anywhere
    EXPECT_EQ(GetMarketDefSvr(1, "600000"), &g_aMarketDefSvr[4]);
    EXPECT_EQ(GetMarketDefSvr(1, "000001"), &g_aMarketDefSvr[0]);
    EXPECT_EQ(GetMarketDefSvr(10, "USDCNY"), &g_aMarketDefSvr[7]); // the later of two names with "FE"
    EXPECT_EQ(GetMarketDefSvr(28, "IF2612"), &g_aMarketDefSvr[1]);
    EXPECT_EQ(GetMarketTimeSvr(28, "IF2612"), g_aMarketDefSvr[1].Ranges);
}

TEST(MarketTimeFile, MissingFileKeepsTheTable)
{
    // Loaded first so that the failed load below has a table to keep.
    ASSERT_EQ(LoadTimeCfgFile((kData + "/timecfg.ini").c_str()), 1);
    EXPECT_EQ(LoadTimeCfgFile((kData + "/no-such.ini").c_str()), -1);
    EXPECT_STREQ(g_aMarketDefSvr[1].Name, "QZ");
    EXPECT_EQ(LoadTimeCfg("/nonexistent/"), -1);
}

TEST(MarketTimeFile, OverlongLinesAndTooManyRecords)
{
    std::string path = ::testing::TempDir() + "/timecfg_bad.ini";
    {
        // The inner scope closes the stream, so the whole file is on disk before it is loaded.
        std::ofstream out(path);
        out << "LONG,," << std::string(2000, '1') << ",0900,1000\n"; // one record, its tail no line of its own
        out << "ODD,ab,9999,1,0961,1000\n";                         // times that are no times end the ranges
        for (int i = 0; i < 200; ++i)
            out << "M" << i << ",,0900,1000\n";
    }
    ASSERT_EQ(LoadTimeCfgFile(path.c_str()), 1);
    EXPECT_STREQ(g_aMarketDefSvr[1].Name, "LONG");
    EXPECT_STREQ(g_aMarketDefSvr[2].Name, "ODD");
    EXPECT_EQ(+g_aMarketDefSvr[2].RangeNum, 0);
    EXPECT_STREQ(g_aMarketDefSvr[3].Name, "M0");
    // M0 sits at index 3, so M146 is at 149. The file runs on to M199, yet the load still returns
    // 1 and the default record stays intact.
    EXPECT_STREQ(g_aMarketDefSvr[149].Name, "M146");
    EXPECT_EQ(+g_aMarketDefSvr[0].TotalMinutes, 240);
    std::remove(path.c_str());
}

TEST(TradingMinutes, System2KivOnTheDefaultDay)
{
    // Minutes count from 1 and stop at each range's end: 571 gives 571 - 570 + 1 = 2, while 690
    // stays at 120, as does the midday break. The afternoon goes on from there, so 780 gives 121.
    // Zero pairs add nothing.
    short ranges[8] = {570, 690, 780, 900, 0, 0, 0, 0};
    struct {
        int minute;
        int expected;
    } cases[] = {{540, 1}, {570, 1}, {571, 2}, {689, 120}, {690, 120}, {720, 120}, {779, 120},
                 {780, 121}, {781, 122}, {899, 240}, {900, 240}, {960, 240}};
    for (auto c : cases)
        EXPECT_EQ(+CMaintainData::System2Kiv(c.minute, ranges), c.expected) << c.minute;
}

TEST(TradingMinutes, DomesticFutures)
{
    for (int code : {28, 29, 30, 47})
        EXPECT_TRUE(CMaintainData::IsGeneralChinaQH(code, false));
    // Code 42 counts only when the flag is set; the flag does not let code 1 in.
    EXPECT_FALSE(CMaintainData::IsGeneralChinaQH(42, false));
    EXPECT_TRUE(CMaintainData::IsGeneralChinaQH(42, true));
    EXPECT_FALSE(CMaintainData::IsGeneralChinaQH(1, true));
}

TEST_F(MarketTime, MinutesOnTheOwnersClock)
{
    hqtest::UseChinaTime();
    hqtest::FakeOwner owner;
    owner.modeCfg = -1;
    owner.now = hqtest::Clock(20261214, 130100);
    hqtest::Record a(owner, "600000", 1);
    // 13:01 is minute 781, so 120 morning minutes + (781 - 780) + 1 = 122.
    EXPECT_EQ(a->GetNowKivMinute(GetMarketDefSvr(1, "600000")), 122);
    EXPECT_EQ(a->GetHostMin(), 13 * 60 + 1);
    owner.offset = 3600; // the server is an hour ahead
    EXPECT_EQ(a->GetHostMin(), 14 * 60 + 1);
    EXPECT_EQ(a->GetCorrespondingMin(false), 13 * 60 + 1); // local, not adjusted

    // A night session: at 01:00 the minute 60 counts as 1500.
    owner.offset = 0;
    // 01:00:00 is written without its leading zero, which would make the literal octal.
    owner.now = hqtest::Clock(20261215, 10000);
    hqtest::Record night(owner, "RB2605", 30);
    const tagMARKETDEF* def = &g_aMarketDefSvr[8];
    ASSERT_EQ(+def->LastClose, 615);
    // Changed on a copy, so the shared table keeps its values. The loaded LastClose is 615, the
    // end of the last range listed; the night session needs 1590.
    tagMARKETDEF copy = *def;
    copy.LastClose = 1590;
    copy.FirstOpen = 1260;
    EXPECT_EQ(night->GetDSMinute(&copy, false, 0), 1500 - 1260 + 1);
    // With true the result is the full length of both ranges, 1590 - 1260 and 615 - 540, whatever
    // the clock says.
    EXPECT_EQ(night->GetDSMinute(&copy, true, 0), 330 + 75);
}
