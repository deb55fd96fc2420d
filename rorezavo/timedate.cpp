/*
 * Reads the wall and monotonic clocks and converts between absolute times, packed decimal dates
 * and times, calendar fields and text. Day arithmetic on yyyymmdd values turns the date into a day
 * count, adds or subtracts there and turns it back, so the time zone plays no part in it. The
 * local text conversions go from time_t through LocalFields and back through FromLocalFields,
 * while the GMT pair uses gmtime_r and timegm instead. The build stamp functions parse the two
 * compiler texts into packed numbers and join them into one. The functions share no mutable state,
 * only constant tables, so no order of calls is needed.
 */
#include "rorezavo/timedate.h"

#include "rorezavo/fieldparse.h"
#include "rorezavo/safeformat.h"

#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Sunday comes first so that the index equals tm_wday. In the month table the index equals tm_mon,
// so a calendar month is the index plus 1. Both the writing and the reading functions depend on
// this order.
const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

// Days since 1970-01-01 of a proleptic Gregorian date; months and days outside their ranges count on linearly.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // The year is counted from March, so January and February belong to the year before. That puts
    // the leap day at the very end of a year, where it shifts no later month.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are moved down by 399 first to get the
    // floor. The year within the era then stays in 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // (153 * m + 2) / 5 gives the days before month m counted from March: 0, 31, 61, 92 and so on.
    // For 1970-01-01 m is 10, which gives day 306 of the year that began in March 1969.
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 146097 is the number of days in 400 years, and 719468 is the count from 0000-03-01 to
    // 1970-01-01. For 1970-01-01 the sum is 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// Splits the packed date without checking it. 20240230 gives the same count as 20240301, because
// the surplus day runs on into March.
int64_t DaysOfLongDate(int nDate)
{
    return DaysFromCivil(nDate / 10000, (nDate / 100) % 100, nDate % 100);
}

// The inverse of DaysFromCivil, packed as yyyymmdd. It always yields a real calendar date, so a
// round trip through both also normalises a day past the end of its month.
int LongDateOfDays(int64_t days)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // The three corrections take out the leap days before dividing by 365. Without them the last
    // day of a leap year would spill into the next one: day 146096 of an era must give year 399,
    // not 400.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    // Back from months counted from March: 0 to 9 are March to December, 10 and 11 are January and
    // February, which belong to the next calendar year.
    const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2);
    return static_cast<int>(year * 10000 + month * 100 + day);
}

struct tm LocalFields(time_t nTime)
{
    struct tm fields{};
    localtime_r(&nTime, &fields);
    return fields;
}

// mktime accepts fields outside their ranges and carries them over, so month 13 becomes January of
// the next year. It returns -1 when the time cannot be represented.
time_t FromLocalFields(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    struct tm fields{};
    fields.tm_year = nYear - 1900;
    fields.tm_mon = nMonth - 1;
    fields.tm_mday = nDay;
    fields.tm_hour = nHour;
    fields.tm_min = nMinute;
    fields.tm_sec = nSecond;
    // Zero declares the fields to be standard time. Noon on a summer date therefore means noon
    // standard time, even where clocks run an hour ahead then.
    fields.tm_isdst = 0;
    return mktime(&fields);
}

// Up to three fields split at the separator; false for more.
bool SplitThree(const char* lpszText, char chSeparator, long (&values)[3], bool bExactly)
{
    // Cleared first, so that fields absent from a shorter text read as 0 when bExactly is false.
    values[0] = values[1] = values[2] = 0;
    if (!lpszText)
        return false;
    // The splitter takes a non-const pointer, so it works on a copy, cut at MAX_PATH - 1
    // characters.
    std::string text(lpszText, strnlen(lpszText, MAX_PATH - 1));
    char* fields[3] = {};
    const int count = ParseStrFields(text.data(), chSeparator, false, fields, 3);
    if (count < 1 || (bExactly && count != 3))
        return false;
    for (int i = 0; i < count; ++i)
        values[i] = strtol(fields[i], nullptr, 10);
    return true;
}

std::string Mid(const std::string& text, size_t position, size_t count)
{
    // substr throws for a position beyond the end; the check turns short input into an empty
    // string, which strtol later reads as 0.
    return position < text.size() ? text.substr(position, count) : std::string();
}

std::string TrimBlanks(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// nPerSecond must divide 1000000000 evenly for the units to be exact. With 1000, a clock of 3 s
// and 250000000 ns gives 3000 + 250 = 3250.
DWORD MonotonicUnits(int64_t nPerSecond)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t units = static_cast<uint64_t>(now.tv_sec) * static_cast<uint64_t>(nPerSecond) +
                           static_cast<uint64_t>(now.tv_nsec) / static_cast<uint64_t>(1000000000 / nPerSecond);
    // Only the low 32 bits are kept: milliseconds wrap after about 49.7 days, microseconds after
    // about 71.6 minutes. The unsigned difference of two readings stays right across one wrap.
    return static_cast<DWORD>(units);
}

} // namespace

int64_t systm()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

DWORD GetMillSeconds()
{
    return MonotonicUnits(1000);
}

DWORD GetMicroseconds()
{
    return MonotonicUnits(1000000);
}

void gettime(bc_time* lpTime)
{
    if (!lpTime)
        return;
    const struct tm fields = LocalFields(time(nullptr));
    lpTime->hour = static_cast<uint8_t>(fields.tm_hour);
    lpTime->minute = static_cast<uint8_t>(fields.tm_min);
    lpTime->second = static_cast<uint8_t>(fields.tm_sec);
}

void getdate(bc_date* lpDate)
{
    if (!lpDate)
        return;
    const struct tm fields = LocalFields(time(nullptr));
    lpDate->year = static_cast<uint16_t>(fields.tm_year + 1900);
    lpDate->month = static_cast<uint8_t>(fields.tm_mon + 1);
    lpDate->day = static_cast<uint8_t>(fields.tm_mday);
}

// Packs 14:05:09 as 140509. It reads the clock separately from getldate, so a pair of calls around
// midnight can give a date and a time from different days.
int getltime()
{
    const struct tm fields = LocalFields(time(nullptr));
    return fields.tm_hour * 10000 + fields.tm_min * 100 + fields.tm_sec;
}

int getldate()
{
    return time2ldate(time(nullptr));
}

struct tm get_localtime(const time_t* lpTime)
{
    struct tm fields{};
    if (lpTime)
        localtime_r(lpTime, &fields);
    return fields;
}

struct tm get_gmttime(const time_t* lpTime)
{
    struct tm fields{};
    if (lpTime)
        gmtime_r(lpTime, &fields);
    return fields;
}

int get_ydays(int nYear)
{
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0 ? 366 : 365;
}

int get_mdays(int nYear, int nMonth)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (nMonth < 1 || nMonth > 12)
        return 0;
    return nMonth == 2 && get_ydays(nYear) == 366 ? 29 : kDays[nMonth - 1];
}

// Passes month ends through the day count: 20240228 plus 2 gives 20240301. A negative nDays goes
// backwards. With 0 the date comes back untouched, not even normalised.
int get_nextdays(int nDate, int nDays)
{
    return nDays == 0 ? nDate : LongDateOfDays(DaysOfLongDate(nDate) + nDays);
}

int get_prevdays(int nDate, int nDays)
{
    return nDays == 0 ? nDate : LongDateOfDays(DaysOfLongDate(nDate) - static_cast<int64_t>(nDays));
}

int get_spandays(int nDate, int nFrom)
{
    return static_cast<int>(DaysOfLongDate(nDate) - DaysOfLongDate(nFrom));
}

int getweekday(int nDate)
{
    const int year = nDate / 10000;
    const int month = (nDate / 100) % 100;
    const int day = nDate % 100;
    // The lower year bound keeps the difference below from going negative, where % would give a
    // negative weekday. The day is not checked against its month, so 30 February counts as a day
    // in March.
    if (year < 1600 || year > 4000 || month < 1 || month > 12 || day < 1 || day > 31)
        return -1;
    // 1600-01-01 was a Saturday.
    return static_cast<int>((DaysFromCivil(year, month, day) - DaysFromCivil(1600, 1, 1) + 6) % 7);
}

int getweekday_tm(int nDate)
{
    struct tm fields{};
    fields.tm_year = nDate / 10000 - 1900;
    fields.tm_mon = (nDate / 100) % 100 - 1;
    fields.tm_mday = nDate % 100;
    // Noon keeps the date clear of midnight, so an hour's daylight saving shift inside mktime
    // cannot move it to the neighbouring day and change tm_wday.
    fields.tm_hour = 12;
    fields.tm_isdst = 0;
    mktime(&fields);
    return fields.tm_wday;
}

int time2ldate(time_t nTime)
{
    const struct tm fields = LocalFields(nTime);
    return (fields.tm_year + 1900) * 10000 + (fields.tm_mon + 1) * 100 + fields.tm_mday;
}

bool IsLongTimeInRange(DWORD nTime, DWORD nFrom, DWORD nTo)
{
    // Equal bounds give an empty range, since no time is both above and at most the same value.
    if (nFrom <= nTo)
        return nFrom < nTime && nTime <= nTo;
    // For 220000 to 60000, the times 230000 and 60000 are inside, while 220000 and 120000 are
    // outside.
    return nTime > nFrom || nTime <= nTo;
}

time_t MakeTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    return FromLocalFields(nYear, nMonth, nDay, nHour, nMinute, nSecond);
}

time_t MakeTime(int nDate, int nTime)
{
    return FromLocalFields(nDate / 10000, (nDate / 100) % 100, nDate % 100, nTime / 10000, (nTime / 100) % 100,
                           nTime % 100);
}

char* TimeToString(time_t nTime, char* lpszBuffer, int nSize)
{
    const struct tm f = LocalFields(nTime);
    clibSafeSnprintf(lpszBuffer, nSize, "%04d-%02d-%02d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                     f.tm_hour, f.tm_min, f.tm_sec);
    return lpszBuffer;
}

char* TimeToDateString(time_t nTime, char* lpszBuffer, int nSize)
{
    const struct tm f = LocalFields(nTime);
    clibSafeSnprintf(lpszBuffer, nSize, "%04d-%02d-%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
    return lpszBuffer;
}

char* TimeToTimeString(time_t nTime, char* lpszBuffer, int nSize)
{
    const struct tm f = LocalFields(nTime);
    clibSafeSnprintf(lpszBuffer, nSize, "%02d:%02d:%02d", f.tm_hour, f.tm_min, f.tm_sec);
    return lpszBuffer;
}

char* TimeToShortString(time_t nTime, char* lpszBuffer, int nSize)
{
    return TimeToTimeString(nTime, lpszBuffer, nSize);
}

// A result of 0 stands for failure but is also the epoch itself, so the two cannot be told apart.
time_t TimeFromString(const char* lpszText)
{
    if (!lpszText)
        return 0;
    std::string text(lpszText, strnlen(lpszText, MAX_PATH - 1));
    char* parts[2] = {};
    if (ParseStrFields(text.data(), ' ', false, parts, 2) != 2)
        return 0;
    long date[3];
    long clock[3];
    if (!SplitThree(parts[0], '-', date, true) || !SplitThree(parts[1], ':', clock, true))
        return 0;
    return FromLocalFields(static_cast<int>(date[0]), static_cast<int>(date[1]), static_cast<int>(date[2]),
                           static_cast<int>(clock[0]), static_cast<int>(clock[1]), static_cast<int>(clock[2]));
}

// Reads fixed columns after the comma: a two-digit day at 0, the month name at 3, the rest from 6.
// The zone word at the end is ignored.
time_t TimeFromInetString(const char* lpszText)
{
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;
    long minute = 0;
    long second = 0;
    const char* comma = lpszText ? strchr(lpszText, ',') : nullptr;
    if (comma) {
        const std::string rest = TrimBlanks(comma + 1);
        day = strtol(Mid(rest, 0, 2).c_str(), nullptr, 10);
        std::string name = Mid(rest, 3, 3);
        // An unrecognised month name leaves January.
        month = 1;
        for (int i = 0; i < 12; ++i) {
            if (strcasecmp(name.c_str(), kMonths[i]) == 0) {
                month = i + 1;
                break;
            }
        }
        const std::string after = TrimBlanks(Mid(rest, 6, std::string::npos));
        const size_t blank = after.find_first_of(" \t");
        if (blank == std::string::npos) {
            year = 2000;
        } else {
            year = strtol(after.substr(0, blank).c_str(), nullptr, 10);
            // The copy keeps the blank before the clock, hence the offsets 1, 4 and 7 for hour,
            // minute and second in " 08:49:37".
            const std::string clock = after.substr(blank);
            hour = strtol(Mid(clock, 1, 2).c_str(), nullptr, 10);
            minute = strtol(Mid(clock, 4, 2).c_str(), nullptr, 10);
            second = strtol(Mid(clock, 7, 2).c_str(), nullptr, 10);
        }
    }
    return FromLocalFields(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                           static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second));
}

char* LongDateToString(int nDate, char* lpszBuffer, int nSize)
{
    clibSafeSnprintf(lpszBuffer, nSize, "%04d-%02d-%02d", nDate / 10000, (nDate / 100) % 100, nDate % 100);
    return lpszBuffer;
}

// Fields may be missing and count as 0: "2019-11" gives 20191100. The values are not checked
// against the calendar.
int LongDateFromString(const char* lpszText)
{
    long values[3];
    if (!SplitThree(lpszText, '-', values, false))
        return 0;
    return static_cast<int>(values[0] * 10000 + values[1] * 100 + values[2]);
}

char* LongTimeToString(int nTime, char* lpszBuffer, int nSize)
{
    clibSafeSnprintf(lpszBuffer, nSize, "%02d:%02d:%02d", nTime / 10000, (nTime / 100) % 100, nTime % 100);
    return lpszBuffer;
}

int LongTimeFromString(const char* lpszText)
{
    long values[3];
    if (!SplitThree(lpszText, ':', values, false))
        return 0;
    return static_cast<int>(values[0] * 10000 + values[1] * 100 + values[2]);
}

char* SysTmToShortString(int64_t nTime, char* lpszBuffer, int nSize)
{
    // Zero is treated as "no time" and gives an empty text here, whereas SysTmToLongString writes
    // the epoch.
    if (nTime == 0) {
        clibSafeSnprintf(lpszBuffer, nSize, "%s", "");
        return lpszBuffer;
    }
    // Rounds down for negative times too, which keeps the milliseconds in 0 to 999. For -1 the
    // seconds are -1 and the remainder is -1 + 1000 = 999; plain division would leave -1.
    const int64_t seconds = nTime >= 0 ? nTime / 1000 : -((-nTime + 999) / 1000);
    const struct tm f = LocalFields(static_cast<time_t>(seconds));
    clibSafeSnprintf(lpszBuffer, nSize, "%02d:%02d:%02d.%03d", f.tm_hour, f.tm_min, f.tm_sec,
                     static_cast<int>(nTime - seconds * 1000));
    return lpszBuffer;
}

char* SysTmToLongString(int64_t nTime, char* lpszBuffer, int nSize)
{
    const int64_t seconds = nTime >= 0 ? nTime / 1000 : -((-nTime + 999) / 1000);
    const struct tm f = LocalFields(static_cast<time_t>(seconds));
    clibSafeSnprintf(lpszBuffer, nSize, "%04d-%02d-%02d/%02d:%02d:%02d.%03d", f.tm_year + 1900, f.tm_mon + 1,
                     f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, static_cast<int>(nTime - seconds * 1000));
    return lpszBuffer;
}

// The names come from the fixed tables rather than strftime, so the locale cannot change the text.
char* GMTTime2String(time_t nTime, char* lpszBuffer, unsigned int nSize)
{
    struct tm f{};
    gmtime_r(&nTime, &f);
    clibSafeSnprintf(lpszBuffer, static_cast<int>(std::min<unsigned int>(nSize, INT_MAX)),
                     "%s, %d %s %d %02d:%02d:%02d GMT", kWeekdays[f.tm_wday % 7], f.tm_mday, kMonths[f.tm_mon % 12],
                     f.tm_year + 1900, f.tm_hour, f.tm_min, f.tm_sec);
    return lpszBuffer;
}

time_t GMTString2Time(const char* lpszText)
{
    const char* cursor = lpszText;
    int weekday = 0;
    int day = 0;
    int month = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The fields must be read in the order of the text, and || stops at the first one that fails.
    // The weekday has to parse but does not affect the result.
    if (!GetSubLong(cursor, ',', weekday, kWeekdays, 7) || !GetSubLong(cursor, ' ', day, nullptr, 0) ||
        !GetSubLong(cursor, ' ', month, kMonths, 12) || !GetSubLong(cursor, ' ', year, nullptr, 0) ||
        !GetSubLong(cursor, ':', hour, nullptr, 0) || !GetSubLong(cursor, ':', minute, nullptr, 0) ||
        !GetSubLong(cursor, ' ', second, nullptr, 0))
        return 0;
    struct tm fields{};
    fields.tm_year = year - 1900;
    // Stored without the minus 1 that FromLocalFields applies, because the month has to be the
    // zero-based index into kMonths.
    fields.tm_mon = month;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // timegm takes the fields as UTC, so the local time zone has no effect, unlike mktime.
    return timegm(&fields);
}

// "Nov 12 2019" gives 20191112. A null text or one without a space gives 0. The result is returned
// and, when lpResult is not null, stored there as well.
int BuildDate2Long(const char* lpszDate, int* lpResult)
{
    int result = 0;
    const std::string text = lpszDate ? std::string(lpszDate, strnlen(lpszDate, MAX_PATH - 1)) : std::string();
    const size_t first = text.find(' ');
    if (first != std::string::npos) {
        // 13 marks a name that matches no month, so it stays visible in the packed result instead
        // of passing for a real month.
        int month = 13;
        for (int i = 0; i < 12; ++i) {
            if (strcasecmp(text.substr(0, first).c_str(), kMonths[i]) == 0) {
                month = i + 1;
                break;
            }
        }
        // The compiler pads a one-digit day with a second space, as in "Nov  5 2019", so the whole
        // run is skipped before the end of the day is searched.
        size_t dayStart = first;
        while (dayStart < text.size() && text[dayStart] == ' ')
            ++dayStart;
        const size_t second = text.find(' ', dayStart);
        if (second == std::string::npos) {
            result = month * 100;
        } else {
            const long day = strtol(text.substr(dayStart, second - dayStart).c_str(), nullptr, 10);
            const long year = strtol(text.c_str() + second + 1, nullptr, 10);
            result = static_cast<int>(year * 10000 + month * 100 + day);
        }
    }
    if (lpResult)
        *lpResult = result;
    return result;
}

// "14:30:05" gives 143005, and "14:30" gives 143000 because missing seconds count as 0. Without a
// colon the result is 0.
int BuildTime2Long(const char* lpszTime, int* lpResult)
{
    int result = 0;
    const char* first = lpszTime ? strchr(lpszTime, ':') : nullptr;
    if (first) {
        const long hour = strtol(lpszTime, nullptr, 10);
        const char* minuteText = first + 1;
        while (IsBlank(*minuteText))
            ++minuteText;
        const long minute = strtol(minuteText, nullptr, 10);
        const char* second = strchr(first + 1, ':');
        const long seconds = second ? strtol(second + 1, nullptr, 10) : 0;
        result = static_cast<int>(hour * 10000 + minute * 100 + seconds);
    }
    if (lpResult)
        *lpResult = result;
    return result;
}

DWORD GetBuildNo(const char* lpszDate, const char* lpszTime)
{
    // Held in 64 bits because the product below passes the signed 32-bit range: 220101 * 10000 is
    // 2201010000.
    const int64_t date = BuildDate2Long(lpszDate, nullptr);
    const int64_t clock = BuildTime2Long(lpszTime, nullptr);
    // Drops the century and the seconds: 20191112 and 143005 give 191112 * 10000 + 1430 =
    // 1911121430. Two builds within the same minute share a number.
    return static_cast<DWORD>((date % 1000000) * 10000 + clock / 100);
}

char* GetBuildNoStr(const char* lpszDate, const char* lpszTime, char* lpszBuffer, unsigned int nSize)
{
    clibSafeSnprintf(lpszBuffer, static_cast<int>(std::min<unsigned int>(nSize, INT_MAX)), "%u",
                     GetBuildNo(lpszDate, lpszTime));
    return lpszBuffer;
}
