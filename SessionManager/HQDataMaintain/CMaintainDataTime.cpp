// CMaintainData: market time on the owner's clock, and the volume rules.
#include "SessionManager/HQDataMaintain/CMaintainData.h"

#include "SessionManager/HQDataMaintain/MarketTime.h"
#include "rorezavo/timedate.h"

#include <cstring>

namespace {

constexpr int kChinaOffsetMinutes = 480; // UTC+8

// Sums the lengths of the first nPairs open/close pairs: 570-690 and 780-900 give 120 + 120 = 240.
// A pair whose two ends are equal adds nothing.
int RangeTotal(const short* pRanges, int nPairs)
{
    int total = 0;
    for (int i = 0; i < nPairs; ++i)
        total += pRanges[2 * i + 1] - pRanges[2 * i];
    return total;
}

bool IsStarCode(const char* lpszCode, int nSetcode)
{
    return nSetcode == 1 && lpszCode && (std::strncmp(lpszCode, "688", 3) == 0 || std::strncmp(lpszCode, "689", 3) == 0);
}

} // namespace

// Turns a minute m into a 1-based count of trading minutes over four open/close pairs. With
// 570-690 and 780-900, minute 570 gives 1, 600 gives 31, the whole break gives 120 and 780 gives
// 121. The tests run in time order, so each branch may assume that m has passed the earlier
// bounds.
int CMaintainData::System2Kiv(int m, const short* r)
{
    int o0 = r[0], c0 = r[1], o1 = r[2], c1 = r[3], o2 = r[4], c2 = r[5], o3 = r[6], c3 = r[7];
    if (m <= o0)
        return 1;
    if (m < c0)
        return m - o0 + 1;
    if (m < o1)
        return c0 - o0;
    if (m < c1)
        return m - o0 + 1 + c0 - o1;
    if (m < o2)
        return (c0 - o0) + (c1 - o1);
    if (m < c2)
        return m - o0 + 1 + (c0 - o1) + (c1 - o2);
    if (m < o3)
        return (c0 - o0) + (c1 - o1) + (c2 - o2);
    // The cap at c3 keeps the count from growing after the last close.
    return (c0 - o0) + (c1 - o1) + (c2 - o2) + (m + 1 < c3 ? m + 1 : c3) - o3;
}

bool CMaintainData::IsGeneralChinaQH(int nSetcode, bool bFlag)
{
    return nSetcode == 28 || nSetcode == 29 || nSetcode == 30 || nSetcode == 47 || (bFlag && nSetcode == 42);
}

int CMaintainData::GetKivMinute(const short* pRanges, long nTime)
{
    bool dateDiffers;
    {
        // The lock covers only the copy of the flag and is released before the calculation.
        CAutoLock lock(&m_DataLock);
        dateDiffers = m_bDateDiffers;
    }
    if (dateDiffers)
        return RangeTotal(pRanges, 4);
    time_t t = nTime ? nTime : ServerNow();
    struct tm utc = get_gmttime(&t);
    // 01:31 UTC is 91 + 480 = 571, the second minute of a session that opens at 570.
    return System2Kiv(utc.tm_hour * 60 + utc.tm_min + kChinaOffsetMinutes, pRanges);
}

int CMaintainData::GetNowKivMinute(const tagMARKETDEF* pDef)
{
    // Markets above 1 use m_bDateDiffers2 and the time rules of GetDSMinute; 0 and 1 go through
    // GetKivMinute, which tests m_bDateDiffers.
    if (m_nSetcode > 1) {
        bool dateDiffers;
        {
            CAutoLock lock(&m_DataLock);
            dateDiffers = m_bDateDiffers2;
        }
        return GetDSMinute(pDef, dateDiffers, 0);
    }
    short ranges[8] = {};
    TimeInf2Fz(pDef, ranges);
    return GetKivMinute(ranges, 0);
}

int CMaintainData::GetDSMinute(const tagMARKETDEF* pDef, bool bDateDiffers, long nTime)
{
    short ranges[8] = {};
    TimeInf2Fz(pDef, ranges);
    if (bDateDiffers)
        return RangeTotal(ranges, 3);
    int m;
    // A positive nTime is read as it stands, without the 480 minutes GetKivMinute adds; otherwise
    // the server's present time in local form is used.
    if (nTime > 0) {
        time_t t = nTime;
        struct tm utc = get_gmttime(&t);
        m = utc.tm_hour * 60 + utc.tm_min;
    } else {
        _SYSTEMTIME st{};
        GetDSCorrespondingTime(st);
        m = st.wHour * 60 + st.wMinute;
    }
    // For a session past midnight the early hours belong to the day before: with FirstOpen 1260
    // and LastClose 1590, 00:30 is 30 and becomes 1470.
    if (pDef->LastClose > 1440 && m < pDef->FirstOpen)
        m += 1440;
    return System2Kiv(m, ranges);
}

void CMaintainData::GetDSCorrespondingTime(_SYSTEMTIME& st)
{
    time_t t = ServerNow();
    struct tm local = get_localtime(&t);
    // Cleared first, so a field not set below stays 0.
    st = _SYSTEMTIME{};
    st.wYear = static_cast<uint16_t>(local.tm_year + 1900);
    st.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    st.wDay = static_cast<uint16_t>(local.tm_mday);
    st.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    st.wHour = static_cast<uint16_t>(local.tm_hour);
    st.wMinute = static_cast<uint16_t>(local.tm_min);
    st.wSecond = static_cast<uint16_t>(local.tm_sec);
}

int CMaintainData::GetHostMin()
{
    time_t t = ServerNow();
    struct tm utc = get_gmttime(&t);
    return utc.tm_hour * 60 + utc.tm_min + kChinaOffsetMinutes;
}

int CMaintainData::GetCorrespondingMin(bool)
{
    time_t t = Now();
    struct tm local = get_localtime(&t);
    return local.tm_hour * 60 + local.tm_min;
}

bool CMaintainData::IsToday(uint32_t nDate)
{
    time_t t = Now();
    struct tm local = get_localtime(&t);
    // Builds yyyymmdd, the form nDate must have: 5 March 2024 gives 20240305.
    uint32_t today = static_cast<uint32_t>((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
    return nDate == today;
}

bool CMaintainData::IsStar() const
{
    return IsStarCode(m_strCode.c_str(), m_nSetcode);
}

float CMaintainData::GetRealVolumeOfHQ(bool bFlag, const mp_hqinfo& hq, const char* lpszCode, int nSetcode)
{
    // RestVol counts hundredths of a volume unit and is used only from 1 to 99: Volume 12 with
    // RestVol 34 gives 12.34.
    bool rest = hq.RestVol >= 1 && hq.RestVol <= 99;
    // For these codes bFlag has no effect, and a PHVolume of 250 adds another 2.5.
    if (IsStarCode(lpszCode, nSetcode))
        return static_cast<float>(hq.Volume) + (rest ? hq.RestVol * 0.01f : 0.0f) + hq.PHVolume / 100;
    if (!bFlag && rest)
        return static_cast<float>(hq.Volume) + hq.RestVol * 0.01f;
    return static_cast<float>(hq.Volume);
}

uint32_t CMaintainData::GetRealVolumeOfHQDW(bool, const mp_hqinfo& hq, const char* lpszCode, int nSetcode)
{
    // The whole-number form drops RestVol and cuts the PHVolume part toward zero, so 250 adds 2;
    // FloatToInt32 makes a NaN add 0.
    if (IsStarCode(lpszCode, nSetcode))
        return hq.Volume + static_cast<uint32_t>(FloatToInt32(hq.PHVolume / 100));
    return hq.Volume;
}
