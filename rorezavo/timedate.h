#pragma once
// Clocks, calendar arithmetic and time texts. Long dates are yyyymmdd, long times hhmmss; absolute times are
// seconds since 1970 (time_t) or 64-bit milliseconds since 1970 (systm). Calendar fields are local time unless a
// function says GMT; fields built here for the local conversion carry "no daylight saving time". Every function
// keeps its state on the stack and may be called from any thread.

#include "rorezavo/wintypes.h"

#include <cstdint>
#include <ctime>

struct bc_date {
    uint16_t year;
    uint8_t month;
    uint8_t day;
};

struct bc_time {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
};

int64_t systm(); // milliseconds since 1970 from the time of day
// Monotonic counts for measuring elapsed time; they wrap at 32 bits and never step with the wall clock.
DWORD GetMillSeconds();
DWORD GetMicroseconds();
void gettime(bc_time* lpTime);
void getdate(bc_date* lpDate);
int getltime();
int getldate();

struct tm get_localtime(const time_t* lpTime); // a zeroed record for null
struct tm get_gmttime(const time_t* lpTime);
int get_ydays(int nYear);
int get_mdays(int nYear, int nMonth); // 0 for a month outside 1 to 12
int get_nextdays(int nDate, int nDays);
int get_prevdays(int nDate, int nDays);
int get_spandays(int nDate, int nFrom); // nDate minus nFrom, in days
// 0 (Sunday) to 6; -1 for a year outside 1600 to 4000, a month outside 1 to 12 or a day outside 1 to 31.
int getweekday(int nDate);
int getweekday_tm(int nDate); // through the local calendar conversion at 12:00
int time2ldate(time_t nTime);
// From a lower bound (excluded) to an upper bound (included); a range with from above to crosses midnight.
bool IsLongTimeInRange(DWORD nTime, DWORD nFrom, DWORD nTo);
time_t MakeTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);
time_t MakeTime(int nDate, int nTime);

char* TimeToString(time_t nTime, char* lpszBuffer, int nSize);     // "yyyy-mm-dd hh:mm:ss"
char* TimeToDateString(time_t nTime, char* lpszBuffer, int nSize); // "yyyy-mm-dd"
char* TimeToTimeString(time_t nTime, char* lpszBuffer, int nSize); // "hh:mm:ss"
char* TimeToShortString(time_t nTime, char* lpszBuffer, int nSize);
time_t TimeFromString(const char* lpszText); // the form TimeToString writes; 0 otherwise
time_t TimeFromInetString(const char* lpszText); // "Sun, 06 Nov 1994 08:49:37 GMT", read as local time
char* LongDateToString(int nDate, char* lpszBuffer, int nSize);
int LongDateFromString(const char* lpszText);
char* LongTimeToString(int nTime, char* lpszBuffer, int nSize);
int LongTimeFromString(const char* lpszText);
char* SysTmToShortString(int64_t nTime, char* lpszBuffer, int nSize); // "hh:mm:ss.mmm"; empty for 0
char* SysTmToLongString(int64_t nTime, char* lpszBuffer, int nSize);  // "yyyy-mm-dd/hh:mm:ss.mmm"
// "Sun, 6 Nov 1994 08:49:37 GMT" and back; 0 when the text does not match.
char* GMTTime2String(time_t nTime, char* lpszBuffer, unsigned int nSize);
time_t GMTString2Time(const char* lpszText);

// The compiler's build date ("Nov 12 2019") and time ("14:30:05").
int BuildDate2Long(const char* lpszDate, int* lpResult);
int BuildTime2Long(const char* lpszTime, int* lpResult);
// yymmddhhmm: unsigned, since it passes the signed 32-bit range from 2022 on.
DWORD GetBuildNo(const char* lpszDate, const char* lpszTime);
char* GetBuildNoStr(const char* lpszDate, const char* lpszTime, char* lpszBuffer, unsigned int nSize);
