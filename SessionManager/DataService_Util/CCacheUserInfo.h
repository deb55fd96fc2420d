#pragma once
// "CacheUserInfo": a global service that learns the country, region, city and network operator of the client's
// public address from two IP-location web services, keeps them in "datacache.json" under "Region" and answers them
// as options ("Country", "Region", "City", "ISP").
//
// Threads: logins arrive on the engine's threads, lookups on the core's timer thread (which holds its timer lock
// while calling OnTime); the state lock is never held while a timer is registered or removed, nor during a request.

#include "SessionManager/Base/DataServiceBase.h"

#include <functional>
#include <mutex>
#include <string>

class CCacheUserInfo : public CDataServiceBase, public kiv::mobile::IMBTimer {
public:
    CCacheUserInfo(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    ~CCacheUserInfo() override;

    // "Country", "Region", "City", "ISP" (char* buffer, int size): the value last loaded; every key answers 1.
    int32_t GetOptEx(const char* lpszKey, va_list args) override;
    // Loads the stored values; when they are older than half an hour, starts a lookup timer (2 s, timer thread).
    int32_t OnSessionLoginSuccess(kiv::mobile::ISession* pSession) override;
    // One lookup for the current timer; ticks of earlier timers are ignored.
    int32_t OnTime(uint32_t nTimerID) override;
    kiv::mobile::tagReflexClass* GetReflexClass() override;

    // Seconds since 1970 for tests (set before the first login).
    void SetClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);

    // "%04d-%02d-%02d %02d:%02d:%02d" in local time, and back (0 when malformed).
    static std::string FormatLocalTime(int64_t nSeconds);
    static int64_t ParseLocalTime(const char* lpszText);

    struct tagRegion {
        std::string country, region, city, isp;
    };
    // The region an answer of the first or the second IP-location service gives (UTF-8 JSON); false when the
    // answer is not usable.
    static bool ReadFirstAnswer(const std::string& answer, tagRegion& region);
    static bool ReadSecondAnswer(const std::string& answer, tagRegion& region);

private:
    struct tagLookupCfg {
        std::string firstHost, firstPath, firstName;
        std::string secondHost, secondPath, secondKey, secondName;
    };
    tagLookupCfg LookupCfg();
    void LoadCached(kiv::mobile::ILocalCfg* pCache);
    // The answer's converted text and the region it gives; false when it is not usable.
    bool AskFirst(const tagLookupCfg& cfg, const std::string& address, tagRegion& region, std::string& text);
    bool AskSecond(const tagLookupCfg& cfg, const std::string& address, tagRegion& region, std::string& text);
    int64_t Now() const;

    std::function<int64_t()> m_clock;
    std::mutex m_stateLock; // guards everything below
    std::string m_address;
    uint32_t m_nTimerID = 0;
    tagRegion m_cached;
    int64_t m_nUpdateTime = 0;
    kiv::mobile::ISession* m_pLoginSession = nullptr; // held
};

extern kiv::mobile::tagReflexClass g_cacheUserInfoClass;
