/*
 * Checks the date and time helpers against std::chrono, against fixed values and against each
 * other. Dates travel as integers like 20191112 and times like 143005, and the helpers turn these,
 * time_t values and texts into one another. Calendar arithmetic and GMT texts run as plain tests;
 * local texts use the LocalZone fixture, which sets TZ for the test and restores it afterwards.
 * Several parsers answer 0 for text they cannot read.
 */
#include "rorezavo/timedate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace chr = std::chrono;

namespace {

// Packs a chrono day into the integer form of the helpers: 2019 * 10000 + 11 * 100 + 12 is
// 20191112. The inner casts are needed because chrono months and days convert only to unsigned,
// and only explicitly.
int LongDate(chr::sys_days day)
{
    const chr::year_month_day ymd(day);
    return static_cast<int>(ymd.year()) * 10000 + static_cast<int>(static_cast<unsigned>(ymd.month())) * 100 +
           static_cast<int>(static_cast<unsigned>(ymd.day()));
}

// Local conversions here build their fields without daylight saving time, so the texts are checked in a zone that
// has none.
class LocalZone : public ::testing::Test {
protected:
    // Sets a zone eight hours east of Greenwich; POSIX counts the offset westwards, hence the
    // minus. tzset makes the C library take up the new value.
    void SetUp() override
    {
        const char* zone = getenv("TZ");
        // An unset TZ differs from an empty one, so the flag is kept beside the text. The text is
        // copied because setenv may invalidate the pointer from getenv.
        m_hadZone = zone != nullptr;
        m_zone = zone ? zone : "";
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    // Puts TZ back as SetUp found it, so that later tests in the same process are not run in this
    // zone.
    void TearDown() override
    {
        if (m_hadZone)
            setenv("TZ", m_zone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_zone;
};

} // namespace

TEST(TimeDate, CalendarArithmeticAgreesWithChrono)
{
    const chr::sys_days first = chr::year_month_day(chr::year(1600), chr::January, chr::day(1));
    const chr::sys_days last = chr::year_month_day(chr::year(4000), chr::December, chr::day(31));
    // Small steps cross month and year ends; 1461 is four years with one leap day, 146097 a full
    // 400-year Gregorian cycle. Some results fall before 1600, where the arithmetic must still
    // hold.
    const int steps[] = {1, -1, 2, 29, -59, 365, -366, 1461, 146097, -100000};
    int checked = 0;
    // Every day of 1896 to 2104 (the century years and leap days around them), and every 13th day of the rest.
    const chr::sys_days denseFrom = chr::year_month_day(chr::year(1896), chr::January, chr::day(1));
    const chr::sys_days denseTo = chr::year_month_day(chr::year(2104), chr::December, chr::day(31));
    for (chr::sys_days day = first; day <= last;
         day += (day >= denseFrom && day <= denseTo) ? chr::days(1) : chr::days(13)) {
        const int date = LongDate(day);
        for (int step : steps) {
            ASSERT_EQ(get_nextdays(date, step), LongDate(day + chr::days(step))) << date << " + " << step;
            ASSERT_EQ(get_prevdays(date, step), LongDate(day - chr::days(step))) << date << " - " << step;
        }
        // The span is first minus second, so dates before 2000 give negative counts.
        ASSERT_EQ(get_spandays(date, 20000101), (day - chr::sys_days(chr::year(2000) / 1 / 1)).count()) << date;
        ASSERT_EQ(getweekday(date), static_cast<int>(chr::weekday(day).c_encoding())) << date;
        ++checked;
    }
    // About 76,000 dense days and 61,000 sampled ones are expected; a range shrunk by mistake
    // would show here.
    EXPECT_GT(checked, 100000);

    for (int year = 1600; year <= 2400; ++year) {
        ASSERT_EQ(get_ydays(year), chr::year(year).is_leap() ? 366 : 365) << year;
        for (unsigned month = 1; month <= 12; ++month) {
            const chr::year_month_day_last end{chr::year(year), chr::month_day_last{chr::month(month)}};
            ASSERT_EQ(get_mdays(year, static_cast<int>(month)), static_cast<int>(static_cast<unsigned>(end.day())));
        }
    }
}

TEST(TimeDate, CalendarEdges)
{
    EXPECT_EQ(get_nextdays(20200228, 1), 20200229);
    EXPECT_EQ(get_nextdays(20200228, 2), 20200301);
    EXPECT_EQ(get_nextdays(20191231, 1), 20200101);
    EXPECT_EQ(get_nextdays(20210301, -1), 20210228);
    EXPECT_EQ(get_nextdays(20210301, 0), 20210301);
    // 2000 is divisible by 400 and has a February 29; 1900 is divisible by 100 but not by 400 and
    // has none.
    EXPECT_EQ(get_prevdays(20000301, 1), 20000229);
    EXPECT_EQ(get_prevdays(19000301, 1), 19000228);
    EXPECT_EQ(get_spandays(20200301, 20200228), 2);
    EXPECT_EQ(get_spandays(20200228, 20200301), -2);
    EXPECT_EQ(get_ydays(2000), 366);
    EXPECT_EQ(get_ydays(1900), 365);
    EXPECT_EQ(get_ydays(2024), 366);
    EXPECT_EQ(get_mdays(2021, 13), 0);

    EXPECT_EQ(getweekday(20191112), 2);
    // 1600-01-01 is a Saturday and the first day accepted. The day before it, month 13 with day 0,
    // and a date after the year 4000 give -1.
    EXPECT_EQ(getweekday(16000101), 6);
    EXPECT_EQ(getweekday(15991231), -1);
    EXPECT_EQ(getweekday(20191300), -1);
    EXPECT_EQ(getweekday(40010101), -1);
    EXPECT_EQ(getweekday_tm(20191112), 2);

    // The start is excluded and the end included. When from is later than to, the range runs over
    // midnight: 230000 to 20000 holds 10000, one in the morning, but not 120000.
    const struct {
        DWORD time;
        DWORD from;
        DWORD to;
        bool in;
    } ranges[] = {
        {93000, 93000, 113000, false}, {113000, 93000, 113000, true}, {100000, 93000, 113000, true},
        {10000, 230000, 20000, true},  {230000, 230000, 20000, false}, {120000, 230000, 20000, false},
    };
    for (const auto& r : ranges)
        EXPECT_EQ(IsLongTimeInRange(r.time, r.from, r.to), r.in) << r.time << " in " << r.from << ".." << r.to;
}

TEST_F(LocalZone, LocalTextsRoundTrip)
{
    const time_t t = MakeTime(2019, 11, 12, 14, 30, 5);
    EXPECT_EQ(MakeTime(20191112, 143005), t);
    char buffer[64];
    EXPECT_STREQ(TimeToString(t, buffer, sizeof buffer), "2019-11-12 14:30:05");
    EXPECT_STREQ(TimeToDateString(t, buffer, sizeof buffer), "2019-11-12");
    EXPECT_STREQ(TimeToTimeString(t, buffer, sizeof buffer), "14:30:05");
    EXPECT_STREQ(TimeToShortString(t, buffer, sizeof buffer), "14:30:05");
    EXPECT_EQ(TimeFromString("2019-11-12 14:30:05"), t);
    EXPECT_EQ(TimeFromString(" 2019 - 11 - 12   "), 0);
    EXPECT_EQ(TimeFromString("2019-11-12  14:30:05"), 0); // two blanks make three fields
    EXPECT_EQ(TimeFromString("2019-11 14:30:05"), 0);
    EXPECT_EQ(TimeFromString(nullptr), 0);
    EXPECT_EQ(time2ldate(t), 20191112);
    const struct tm fields = get_localtime(&t);
    EXPECT_EQ(fields.tm_hour, 14);

    // Neither the weekday nor the zone counts: 6 June 1994 was a Monday, and the clock fields are
    // taken as local time despite GMT.
    EXPECT_EQ(TimeFromInetString("Sun, 06 Jun 1994 08:49:37 GMT"), MakeTime(1994, 6, 6, 8, 49, 37));
    // An unknown month becomes January; in the next check a missing year becomes 2000 and a
    // missing time midnight.
    EXPECT_EQ(TimeFromInetString("Sun, 06 Xyz 1994 08:49:37 GMT"), MakeTime(1994, 1, 6, 8, 49, 37));
    EXPECT_EQ(TimeFromInetString("Sun, 6"), MakeTime(2000, 1, 6, 0, 0, 0));

    EXPECT_STREQ(LongDateToString(20191112, buffer, sizeof buffer), "2019-11-12");
    EXPECT_EQ(LongDateFromString("2019-11-12"), 20191112);
    // A missing day leaves zeros in its place, while a fourth field makes the whole result 0.
    EXPECT_EQ(LongDateFromString("2019-11"), 20191100);
    EXPECT_EQ(LongDateFromString("1-2-3-4"), 0);
    EXPECT_STREQ(LongTimeToString(93005, buffer, sizeof buffer), "09:30:05");
    EXPECT_EQ(LongTimeFromString("9:30:05"), 93005);
    EXPECT_EQ(LongTimeFromString("1:2:3:4"), 0);

    EXPECT_STREQ(SysTmToShortString(0, buffer, sizeof buffer), "");
    const int64_t ms = static_cast<int64_t>(t) * 1000 + 5;
    EXPECT_STREQ(SysTmToShortString(ms, buffer, sizeof buffer), "14:30:05.005");
    EXPECT_STREQ(SysTmToLongString(ms + 120, buffer, sizeof buffer), "2019-11-12/14:30:05.125");
}

TEST(TimeDate, GmtTexts)
{
    char buffer[64];
    EXPECT_STREQ(GMTTime2String(784111777, buffer, sizeof buffer), "Sun, 6 Nov 1994 08:49:37 GMT");
    // Among the samples are the epoch, February 29 of 2000, the largest signed 32-bit value and
    // 2100-01-01, which lies beyond it.
    const time_t samples[] = {0, 784111777, 951782400, 1700000000, 2147483647, 4102444800};
    for (time_t t : samples) {
        GMTTime2String(t, buffer, sizeof buffer);
        EXPECT_EQ(GMTString2Time(buffer), t) << buffer;
    }
    // Names compare without case, but an unknown weekday name makes the result 0.
    EXPECT_EQ(GMTString2Time("sun, 6 nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(GMTString2Time("Sun, 6 Nov 1994 08:49:37"), 0); // the seconds need a blank after them
    EXPECT_EQ(GMTString2Time("Xyz, 6 Nov 1994 08:49:37 GMT"), 0);
    EXPECT_EQ(GMTString2Time(nullptr), 0);
}

TEST(TimeDate, BuildDateAndTime)
{
    // The texts have the form of __DATE__, which pads a one-digit day with a blank. An unknown
    // month counts as 13, so "Xyz 1 2000" gives 20001301; without a year, "Nov 12" gives 1100, the
    // month with year and day zero.
    const struct {
        const char* text;
        int date;
    } dates[] = {
        {"Nov 12 2019", 20191112}, {"Nov  5 2019", 20191105}, {"nov 5 2019", 20191105},
        {"Xyz 1 2000", 20001301},  {"Nov 12", 1100},          {"Nov", 0},
    };
    for (const auto& d : dates) {
        // Starts at -1 so that a call that does not write it is noticed, even where 0 is expected.
        int out = -1;
        EXPECT_EQ(BuildDate2Long(d.text, &out), d.date) << d.text;
        EXPECT_EQ(out, d.date) << d.text;
    }
    EXPECT_EQ(BuildTime2Long("14:30:05", nullptr), 143005);
    // A blank after the colon is allowed, and missing seconds count as 0; without a colon the
    // result is 0.
    EXPECT_EQ(BuildTime2Long("14: 30", nullptr), 143000);
    EXPECT_EQ(BuildTime2Long("1430", nullptr), 0);

    // Two digits each of year, month, day, hour and minute; the seconds are dropped.
    EXPECT_EQ(GetBuildNo("Nov 12 2019", "14:30:05"), 1911121430u);
    EXPECT_EQ(GetBuildNo("Nov  5 2019", "14:30:05"), 1911051430u);
    EXPECT_EQ(GetBuildNo("Dec 31 2023", "23:59:59"), 2312312359u); // beyond the signed 32-bit range
    char buffer[16];
    EXPECT_STREQ(GetBuildNoStr("Dec 31 2023", "23:59:59", buffer, sizeof buffer), "2312312359");
}

TEST(TimeDate, Clocks)
{
    // time() drops the milliseconds, so now may be up to 999 ms later without any delay; the bound
    // of 2000 leaves another second.
    const int64_t before = static_cast<int64_t>(time(nullptr)) * 1000;
    const int64_t now = systm();
    EXPECT_GE(now, before);
    EXPECT_LT(now, before + 2000);
    const DWORD first = GetMillSeconds();
    const DWORD second = GetMillSeconds();
    EXPECT_LE(second - first, 1000u); // monotonic: never steps back (the difference would wrap)
    bc_date date{};
    getdate(&date);
    EXPECT_GE(date.year, 2020);
    bc_time clock{};
    gettime(&clock);
    EXPECT_LT(clock.hour, 24);
    EXPECT_GT(getldate(), 20200101);
}
