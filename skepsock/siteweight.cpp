/*
 * Prepares a probe's record and reduces time, load and the site's factor word to one number.
 */
#include "skepsock/siteweight.h"

#include <algorithm>
#include <cstring>

void ResetSiteFindInfo(tagSITEFINDINFO& info, CSiteFinder* pFinder, int nSiteNo)
{
    std::memset(&info, 0, sizeof(info));
    info.m_pSiteFinder = pFinder;
    info.m_nSiteNo = nSiteNo;
    info.m_SocketInfo.m_hSocket = -1;
    // These markers must follow the memset, as 0 would pass for a reported load.
    info.m_nMaxLoad = -1;
    info.m_nCurLoad = -1;
    info.m_nDetectMs = 9999;
    info.m_nExtValue = 100;
    info.m_nWeight = 9999;
}

DWORD CalcSiteWeight(const CDirectIo::tagSITEADDR& site, const tagSITEFINDINFO& info)
{
    // Delay 20, detection 30, load 50 of 100 and factor 20 give e = 50, f = 50, raw 50 + 45 = 95,
    // and a weight of 80 * 95 / 100 = 76.
    const DWORD nA = std::min<DWORD>(site.m_dwFactor & 0xFF, 100);
    const DWORD nBonus = (site.m_dwFactor >> 8) & 0xFF;
    const DWORD nB = std::min<DWORD>((site.m_dwFactor >> 16) & 0xFF, 100);
    DWORD e = DWORD(info.m_nDelay) + info.m_nDetectMs;
    if (nBonus != 0)
        e = e > nBonus ? e - nBonus : 0;
    const DWORD nMax = info.m_nMaxLoad == 0 ? 1 : DWORD(info.m_nMaxLoad);
    const DWORD f = DWORD(info.m_nCurLoad) * 100 / nMax;
    const double x = e / 10.0;
    double dRaw;
    if (f > 90)
        dRaw = 3.0 * f + 7.0 * x;
    else if (e >= 81)
        dRaw = 2.0 * f + 8.0 * x;
    else
        dRaw = f + 9.0 * x;
    const DWORD nRaw = DWORD(dRaw);
    return ((100 - nB) * (((100 - nA) * nRaw) / 100)) / 100;
}
