// The site weight: which of load, time, preferences and bonus dominate, on worked examples.

#include "skepsock/siteweight.h"

#include <gtest/gtest.h>

// Feeds a table of site factors and measured values to the weight calculation and compares exact
// integers, so rounding counts too. Each row starts from a freshly reset record, and no value
// carries over from the row before.
TEST(SiteWeight, WorkedExamples)
{
    struct Case {
        const char* name;
        DWORD factor;
        int32_t delay;
        DWORD detectMs;
        int32_t cur, max;
        DWORD weight;
    };
    // The factor packs preference A in bits 0-7, the bonus in bits 8-15 and preference B in bits
    // 16-23. With preference A at 20, 156 falls by a fifth to 124.8, expected as 124.
    const Case cases[] = {
        {"fast site", 0, 0, 120, 30, 100, 156},
        {"preference A 20", 20, 0, 120, 30, 100, 124},
        {"bonus 20, preference B 10", (10u << 16) | (20u << 8), 0, 120, 30, 100, 126},
        {"loaded above 90 %", 0, 0, 50, 95, 100, 320},
        {"80 ms stays fast", 0, 0, 80, 50, 100, 122},
        {"81 ms is slow", 0, 0, 81, 50, 100, 164},
        {"bonus 50 on 100 ms", 50u << 8, 0, 100, 0, 100, 45},
        {"bonus above the time", 200u << 8, 30, 70, 0, 100, 0},
        {"server delay counts as time", 0, 40, 40, 0, 100, 72},
        {"maximum 0 counts as 1", 0, 0, 0, 1, 0, 300},
        {"preferences capped at 100", 0xFFu | (0xFFu << 16), 0, 500, 50, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDirectIo::tagSITEADDR site{};
        site.m_dwFactor = c.factor;
        tagSITEFINDINFO info;
        ResetSiteFindInfo(info, nullptr, 0);
        info.m_nDelay = c.delay;
        info.m_nDetectMs = c.detectMs;
        info.m_nCurLoad = c.cur;
        info.m_nMaxLoad = c.max;
        EXPECT_EQ(CalcSiteWeight(site, info), c.weight);
    }
}
