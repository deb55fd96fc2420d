/*
 * Holds two dollar rates and the factor derived from them, and writes changes through to the cache
 * configuration. The constructor settles both rates before it derives a missing factor. Later a
 * caller asks TakeRefresh whether a round is due, sends the requests from BuildRateReq and passes
 * each answer to OnRateAnswer, which derives the factor again after every second accepted one.
 * After construction the rates, factor, refresh time and answer count are used under m_lock.
 */
#include "SessionManager/HQDataMaintain/ExchangeRate.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/HQDataMaintain/HQRecords.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

constexpr float kMinRate = 0.0001f;
constexpr const char* kSection = "ExchangeRate";

} // namespace

float CountRate(float fUsd, float fHkd)
{
    // Adding 0.503 before the cut rounds to four decimals: 6.8 / 7.76 gives about 8762.89, then
    // 8763.39, cut to 8763, so 0.8763.
    float scaled = fUsd / fHkd * 10000.0f + 0.503f;
    return static_cast<float>(static_cast<double>(FloatToInt64(scaled)) / 10000.0);
}

CExchangeRateTable::CExchangeRateTable(kiv::mobile::ILocalCfg* pCacheCfg, kiv::mobile::ILocalCfg* pSystemCfg)
    : m_pCacheCfg(pCacheCfg)
{
    CORE_VERIFY(m_pCacheCfg != NULL);
    if (m_pCacheCfg) {
        m_tLastRefresh = static_cast<time_t>(FloatToInt64(m_pCacheCfg->GetItemAttributeFloat(kSection, "LastRefresh", -1, false)));
        m_fUsd = m_pCacheCfg->GetItemAttributeFloat(kSection, "USD_RATE", -1, false);
        m_fHkd = m_pCacheCfg->GetItemAttributeFloat(kSection, "HKD_RATE", -1, false);
        m_fHK2RMB = m_pCacheCfg->GetItemAttributeFloat(kSection, "HK2RMB", -1, false);
    }
    // Written as a negated >= so that a NaN from the configuration also counts as absent.
    if (!(m_fUsd >= kMinRate) && pSystemCfg)
        m_fUsd = pSystemCfg->GetItemAttributeFloat("Public", "USD_RATE", -1, false);
    if (!(m_fUsd >= kMinRate))
        m_fUsd = 6.8f;
    if (!(m_fHkd >= kMinRate) && pSystemCfg)
        m_fHkd = pSystemCfg->GetItemAttributeFloat("Public", "HKD_RATE", -1, false);
    if (!(m_fHkd >= kMinRate))
        m_fHkd = 7.76f;
    if (!(m_fHK2RMB >= kMinRate))
        CountRate();
}

void CExchangeRateTable::Save(const char* lpszKey, float fValue)
{
    if (m_pCacheCfg)
        m_pCacheCfg->SetItemAttribute(kSection, lpszKey, fValue, -1, true);
}

void CExchangeRateTable::CountRate()
{
    // OnRateAnswer calls this with m_lock already held, so the lock must let its owning thread
    // enter again.
    CAutoLock lock(&m_lock);
    m_fHK2RMB = ::CountRate(m_fUsd, m_fHkd);
    Save("HK2RMB", m_fHK2RMB);
}

bool CExchangeRateTable::TakeRefresh(time_t nNow)
{
    // Test and mark share one lock, so two simultaneous logins cannot both start a round. A gap of
    // exactly 1800 seconds is still too short; 1801 passes.
    CAutoLock lock(&m_lock);
    if (m_tLastRefresh != 0 && nNow - m_tLastRefresh <= kRefreshGap)
        return false;
    m_tLastRefresh = nNow;
    Save("LastRefresh", static_cast<float>(nNow));
    return true;
}

bool CExchangeRateTable::OnRateAnswer(const void* lpBody, unsigned nLength)
{
    const auto* body = static_cast<const unsigned char*>(lpBody);
    mp_hqinfo hq;
    mp_baseinfo base;
    // The rate lies in the snapshot block: the answer must reach past it.
    if (!body || nLength < HQINFO_ANS_HEAD + offsetof(mp_hqinfo, Lead) || body[0] != 1 ||
        !ReadRecord(body, static_cast<int>(nLength), offsetof(mp_hqinfo_ans_head, baseinfo), base))
        return false;
    std::memset(&hq, 0, sizeof(hq));
    // Only the fields before Lead are copied, so 96 + 32 = 128 bytes are enough; the rest of hq
    // stays zero.
    std::memcpy(&hq, body + HQINFO_ANS_HEAD, offsetof(mp_hqinfo, Lead));
    char code[sizeof(base.code) + 1];
    FieldText(base.code, code);
    bool usd = std::strcmp(code, kUsdCode) == 0;
    if (!usd && std::strcmp(code, kHkdCode) != 0)
        return false;
    // Without a current price the previous close serves as the rate.
    float rate = hq.Now >= kMinRate ? hq.Now : hq.Close;
    CAutoLock lock(&m_lock);
    float& slot = usd ? m_fUsd : m_fHkd;
    if (rate >= kMinRate && std::isfinite(rate)) // an infinite rate would make every converted amount infinite
        slot = rate;
    // An unusable rate leaves the slot at its former value, yet the answer still counts toward the
    // two.
    Save(usd ? "USD_RATE" : "HKD_RATE", slot);
    if (++m_nAnswers >= 2) {
        CountRate();
        m_nAnswers = 0;
    }
    return true;
}

float CExchangeRateTable::GetHK2RMB()
{
    CAutoLock lock(&m_lock);
    return m_fHK2RMB;
}

float CExchangeRateTable::GetUsdRate()
{
    CAutoLock lock(&m_lock);
    return m_fUsd;
}

float CExchangeRateTable::GetHkdRate()
{
    CAutoLock lock(&m_lock);
    return m_fHkd;
}

time_t CExchangeRateTable::GetLastRefresh()
{
    CAutoLock lock(&m_lock);
    return m_tLastRefresh;
}

std::string CExchangeRateTable::BuildRateReq(const char* lpszCode)
{
    mp_hqinfo_req req{};
    req.function = HQ_FUNC_HQINFO;
    req.ZQSETCODE = 10;
    // The copy stops one byte short of the zeroed field, so a long code is cut to 21 characters
    // and stays NUL-terminated.
    std::strncpy(req.ZQCODE, lpszCode ? lpszCode : "", sizeof(req.ZQCODE) - 1);
    req.HasHQinfo = 1;
    return std::string(reinterpret_cast<const char*>(&req), sizeof(req));
}

bool CExchangeRateTable::IsQuoteSession(const char* lpszSessionName)
{
    return lpszSessionName && strcasecmp(lpszSessionName, "HQSession") == 0;
}
