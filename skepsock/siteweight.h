#pragma once
// The state and result of one site probe, and the weight a search ranks the answering sites by (lowest wins).

#include "skepsock/directio.h"

#include <cstdint>

class CSiteFinder;

struct tagSITEFINDINFO {
    CSiteFinder* m_pSiteFinder;
    int m_nSiteNo;
    uint64_t m_nThreadId;
    void* m_hThread; // set until the probe thread has been joined
    CDirectIo::tagSOCKETINFO m_SocketInfo;
    int64_t m_tmBegin, m_tmConnected, m_tmDetected;
    bool m_bFound;
    char m_szErrInfo[260];
    int32_t m_nErrCode;
    bool m_bRefused;
    bool m_bClosed;
    int32_t m_nDelay;   // -1: unusable
    int32_t m_nMaxLoad; // -1: not reported
    int32_t m_nCurLoad; // -1: not reported
    DWORD m_nDetectMs;
    int32_t m_nExtValue;
    DWORD m_nWeight;
};

// The start values of a probe of the site.
void ResetSiteFindInfo(tagSITEFINDINFO& info, CSiteFinder* pFinder, int nSiteNo);

// Load above 90 %: mostly load; 81 ms or more: a mix; faster: mostly time. The factor word's preferences lower the
// weight by a percentage and its bonus takes milliseconds off the time. Unsigned 32-bit arithmetic throughout.
DWORD CalcSiteWeight(const CDirectIo::tagSITEADDR& site, const tagSITEFINDINFO& info);
