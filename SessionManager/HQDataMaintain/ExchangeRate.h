#pragma once
// The US and Hong Kong dollar rates against the renminbi and the Hong Kong dollar to renminbi factor, kept in the
// "ExchangeRate" section of the cache configuration so that the last known values survive a restart. The rates
// are read as quotes of two codes of market 10; the service sends the requests and hands the answers in.
// Thread-safe: the table has its own lock.

#include "SessionManager/Base/Interfaces.h"
#include "clibmisc/mt.h"

#include <ctime>
#include <string>

// trunc(usd / hkd x 10000 + 0.503) / 10000: single precision up to the truncation, the last division in double.
float CountRate(float fUsd, float fHkd);

class CExchangeRateTable {
public:
    static constexpr const char* kUsdCode = "111000";
    static constexpr const char* kHkdCode = "111010";
    static constexpr int kRefreshGap = 1800; // seconds between two rounds of rate requests

    // Rates from the cache configuration, then the system configuration's [Public], then 6.8 and 7.76; a factor
    // that is not there is computed and saved at once. Either configuration may be null.
    CExchangeRateTable(kiv::mobile::ILocalCfg* pCacheCfg, kiv::mobile::ILocalCfg* pSystemCfg);

    void CountRate(); // the factor from the two rates, saved
    // A login of the quote session asks for the rates when none were asked for yet or the last round is more
    // than kRefreshGap seconds old; true marks the round as asked now (and saves the time).
    bool TakeRefresh(time_t nNow);
    // A 4650 answer for one of the two codes; false when it changes nothing (too short, no snapshot, another
    // code). After two answers the factor is computed again.
    bool OnRateAnswer(const void* lpBody, unsigned nLength);

    float GetHK2RMB();
    float GetUsdRate();
    float GetHkdRate();
    time_t GetLastRefresh();

    // The 42-byte snapshot request of a rate code: market 10, the snapshot block only.
    static std::string BuildRateReq(const char* lpszCode);
    static bool IsQuoteSession(const char* lpszSessionName); // "HQSession", in any letter case

private:
    void Save(const char* lpszKey, float fValue);

    CLock m_lock;
    kiv::mobile::ILocalCfg* m_pCacheCfg;
    float m_fHK2RMB = 0;
    float m_fUsd = 0;
    float m_fHkd = 0;
    time_t m_tLastRefresh = 0;
    int m_nAnswers = 0;
};
