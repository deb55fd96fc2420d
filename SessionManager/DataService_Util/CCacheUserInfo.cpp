/*
 * Finds out where the client's public address lies and answers the result as options. A login
 * first loads the stored region and, if that is too old, notes the session's address and starts a
 * repeating timer. OnTime then asks the first service, falls back to the second, writes the answer
 * to the data cache, drops the timer and reloads the values from the cache. GetOptEx reads just
 * that in-memory copy, so it needs no file or network access. Login and timer code share the timer
 * id, the address and the region under m_stateLock.
 */
#include "SessionManager/DataService_Util/CCacheUserInfo.h"
#include "SessionManager/DataService_Util/UtilCfg.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/LocalServices/CHttpDownFile.h"
#include "SessionManager/Base/LocalText.h"
#include "rorezavo/textcodec.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

using namespace kiv::mobile;

// The second string must stay equal to the name the constructor passes to the base class and to
// the one CHQRightCtrl asks the core for.
kiv::mobile::tagReflexClass g_cacheUserInfoClass = {"CCacheUserInfo", "CacheUserInfo",
                                                    static_cast<int32_t>(sizeof(CCacheUserInfo)), 0,
                                                    &CCacheUserInfo::CreateReflexObject};

namespace {

// The limit itself still counts as fresh: an age of 1800 s starts no lookup, 1801 s does.
constexpr int64_t kFreshSeconds = 1800;
constexpr unsigned kLookupSeconds = 2;
constexpr int kCodePageUtf8 = 65001;

// The stored widths of the cached values (bytes with the terminator).
constexpr uint16_t kCountrySize = 8, kRegionSize = 24, kCitySize = 64, kIspSize = 64;

// An empty value counts as not set and yields the default, so a setting with a non-empty default
// can't be blanked by configuration. OnTime relies on this: a service's name is never empty and
// can double as its success mark.
std::string Setting(ILocalCfg* pSysCfg, const char* lpszKey, const char* lpszDefault)
{
    std::string value = CfgText(pSysCfg, "RegionLookup", lpszKey, 256);
    return value.empty() ? lpszDefault : value;
}

void RemoveAll(std::string& text, const std::string& part)
{
    // An empty part is found at every position and erases nothing, so the loop below would never
    // end.
    if (part.empty())
        return;
    // The search goes on at the place of the cut, so text that only comes together through a
    // removal is not looked at again.
    for (size_t nAt = text.find(part); nAt != std::string::npos; nAt = text.find(part, nAt))
        text.erase(nAt, part.size());
}

// Letters, digits, '-' and '_' stay; every other byte is written %XX.
std::string UrlText(const std::string& text)
{
    // Worst case is three output bytes for each input byte, plus the terminator: "a b" gets 10
    // bytes and needs 6 for "a%20b". A negative result of the encoder turns into an empty text.
    std::vector<char> out(text.size() * 3 + 1, '\0');
    return UrlEncode(text.c_str(), out.data(), static_cast<long>(out.size())) >= 0 ? out.data() : "";
}

// Takes the buffer and its size from the caller's arguments, in that order. A longer value is cut
// to fit and still terminated; a null buffer or a size of zero or less writes nothing.
void CopyOut(va_list args, const std::string& value)
{
    char* lpszOut = va_arg(args, char*);
    const int nSize = va_arg(args, int);
    if (lpszOut && nSize > 0)
        snprintf(lpszOut, static_cast<size_t>(nSize), "%s", value.c_str());
}

} // namespace

CCacheUserInfo::CCacheUserInfo(IMBClient* pClient, IAppCore* pCore) : CDataServiceBase(pClient, pCore, "CacheUserInfo")
{
    HookGlobal();
}

CCacheUserInfo::~CCacheUserInfo()
{
    Unhook(); // before any member goes: a session thread may be inside a handler
    ISession* pSession = nullptr;
    {
        // The pointer is taken out under the lock but released after it, so that whatever the
        // session does on its last release never runs with the state lock held.
        std::lock_guard<std::mutex> hold(m_stateLock);
        std::swap(pSession, m_pLoginSession);
    }
    if (pSession)
        pSession->Release();
}

IDataService* CCacheUserInfo::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CCacheUserInfo(pClient, pCore);
}

tagReflexClass* CCacheUserInfo::GetReflexClass()
{
    return &g_cacheUserInfoClass;
}

int64_t CCacheUserInfo::Now() const
{
    return m_clock ? m_clock() : static_cast<int64_t>(time(nullptr));
}

std::string CCacheUserInfo::FormatLocalTime(int64_t nSeconds)
{
    const time_t when = static_cast<time_t>(nSeconds);
    struct tm local {};
    localtime_r(&when, &local);
    char szText[80] = {};
    // struct tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 0 print as
    // "2024-01".
    snprintf(szText, sizeof szText, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return szText;
}

int64_t CCacheUserInfo::ParseLocalTime(const char* lpszText)
{
    struct tm local {};
    int nConsumed = 0;
    // %n is not counted in the result, so six fields are still expected; it records where the scan
    // stopped, and anything left behind the seconds makes the text malformed. An empty text also
    // ends here with 0, which the login takes as long out of date.
    if (!lpszText ||
        sscanf(lpszText, "%4d-%2d-%2d %2d:%2d:%2d%n", &local.tm_year, &local.tm_mon, &local.tm_mday, &local.tm_hour,
               &local.tm_min, &local.tm_sec, &nConsumed) != 6 ||
        lpszText[nConsumed] != '\0')
        return 0;
    if (local.tm_year < 1970 || local.tm_mon < 1 || local.tm_mon > 12 || local.tm_mday < 1 || local.tm_mday > 31 ||
        local.tm_hour > 23 || local.tm_min > 59 || local.tm_sec > 60)
        return 0;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    // -1 lets mktime work out whether daylight saving applied at that time; the text doesn't carry
    // it. mktime also normalises days a month lacks, so 31 April becomes 1 May.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    return when < 0 ? 0 : static_cast<int64_t>(when);
}

// Hosts, paths, names and the second service's key are settings of the system configuration ("RegionLookup"): no
// host is built in, so a service without a configured host is not asked.
CCacheUserInfo::tagLookupCfg CCacheUserInfo::LookupCfg()
{
    ILocalCfg* pSysCfg = m_pIAppCore ? m_pIAppCore->GetSystemCfg() : nullptr;
    tagLookupCfg cfg;
    cfg.firstHost = Setting(pSysCfg, "FirstHost", "");
    cfg.firstPath = Setting(pSysCfg, "FirstPath", "/service/getIpInfo.php");
    cfg.firstName = Setting(pSysCfg, "FirstName", "taobao");
    cfg.secondHost = Setting(pSysCfg, "SecondHost", "");
    cfg.secondPath = Setting(pSysCfg, "SecondPath", "/location/ip");
    cfg.secondKey = Setting(pSysCfg, "SecondKey", "Xw7mQzRb2NkVsYe5JpLtHa9G");
    cfg.secondName = Setting(pSysCfg, "SecondName", "baidu");
    return cfg;
}

void CCacheUserInfo::LoadCached(ILocalCfg* pCache)
{
    // The cache is read before the lock is taken; under the lock the finished set is only moved
    // in, so GetOptEx never sees values of two different loads mixed.
    tagRegion loaded{CfgText(pCache, "Region", "country", kCountrySize), CfgText(pCache, "Region", "region", kRegionSize),
                     CfgText(pCache, "Region", "city", kCitySize), CfgText(pCache, "Region", "isp", kIspSize)};
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_cached = std::move(loaded);
}

int32_t CCacheUserInfo::GetOptEx(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    std::string value;
    {
        // The value is copied under the lock and written to the caller's buffer after it. A null
        // lpszName afterwards marks an unknown key; then the arguments stay unread and the buffer
        // untouched, though the result is 1 as well.
        std::lock_guard<std::mutex> hold(m_stateLock);
        if (strcmp(lpszName, "Country") == 0)
            value = m_cached.country;
        else if (strcmp(lpszName, "Region") == 0)
            value = m_cached.region;
        else if (strcmp(lpszName, "City") == 0)
            value = m_cached.city;
        else if (strcmp(lpszName, "ISP") == 0)
            value = m_cached.isp;
        else
            lpszName = nullptr;
    }
    if (!lpszName) {
        CORE_LOG(XLOG_WARN, "不支持Key-->%s(%s)", lpszKey ? lpszKey : "", GetServiceName());
        return 1;
    }
    CopyOut(args, value);
    return 1;
}

int32_t CCacheUserInfo::OnSessionLoginSuccess(ISession* pSession)
{
    ILocalCfg* pCache = CoreDataCache(m_pIAppCore);
    const int64_t nUpdateTime = ParseLocalTime(CfgText(pCache, "Region", "UpdateTime", 32).c_str());
    // Done before the age check, so the options answer the last known region at once, even while a
    // newer one is being looked up.
    LoadCached(pCache);
    {
        std::lock_guard<std::mutex> hold(m_stateLock);
        m_nUpdateTime = nUpdateTime;
    }
    // A missing or malformed time is 0 and therefore stale. A stored time ahead of the clock gives
    // a negative age and counts as fresh.
    if (Now() - nUpdateTime <= kFreshSeconds)
        return 0;
    // The session is asked outside the state lock, which its own calls into this service may need.
    const std::string address = pSession ? pSession->GetInternetIp().c_str() : "";
    // The new reference is taken before the old one is dropped below; when the same session logs
    // in again, its count can't fall to zero in between.
    if (pSession)
        pSession->AddRef();
    uint32_t nOldTimer = 0;
    ISession* pOldSession = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_stateLock);
        pOldSession = m_pLoginSession;
        m_pLoginSession = pSession;
        m_address = address;
        nOldTimer = m_nTimerID;
        // Zero matches no tick, so one already on its way from the earlier timer is ignored by
        // OnTime from here on.
        m_nTimerID = 0;
    }
    if (pOldSession)
        pOldSession->Release();
    // One lookup timer at a time: an earlier login's is removed before this one's is registered.
    if (nOldTimer)
        RemoveTimer(nOldTimer);
    // Registered without the state lock: the timer thread holds its own lock when it enters
    // OnTime, which then wants the state lock, so the opposite order here could deadlock. A tick
    // that comes before the id is stored below is ignored, and the next one does the work.
    const uint32_t nTimerID = AddTimer(kLookupSeconds, this, 0);
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_nTimerID = nTimerID;
    return 0;
}

bool CCacheUserInfo::AskFirst(const tagLookupCfg& cfg, const std::string& address, tagRegion& region,
                              std::string& text)
{
    if (cfg.firstHost.empty())
        return false;
    TClibStr answer;
    const std::string path = cfg.firstPath + "?ip=" + UrlText(address);
    // A result of zero or less counts as no answer. The output text is filled only after the
    // answer has been read successfully, so on failure the caller's text stays as it was.
    if (WebGet(m_pIAppCore->GetRSManager(), ("http://" + cfg.firstHost).c_str(), path.c_str(), "", answer) <= 0)
        return false;
    if (!ReadFirstAnswer(std::string(answer.c_str(), static_cast<size_t>(answer.GetLength())), region))
        return false;
    text = answer.c_str();
    return true;
}

bool CCacheUserInfo::ReadFirstAnswer(const std::string& answer, tagRegion& region)
{
    CoreJsonRef doc = CoreJsonRef::Parse(answer, kCodePageUtf8);
    // An answer without its "data" object (an error answer) would wipe the stored region: it counts as none.
    CoreJsonRef data = doc.Member("data");
    if (data.Type() != JT_OBJECT)
        return false;
    region = {data.Member("country_id").String(), data.Member("region").String(), data.Member("city").String(),
              data.Member("isp").String()};
    return true;
}

bool CCacheUserInfo::AskSecond(const tagLookupCfg& cfg, const std::string& address, tagRegion& region,
                               std::string& text)
{
    if (cfg.secondHost.empty())
        return false;
    TClibStr answer;
    const std::string path = cfg.secondPath + "?ak=" + UrlText(cfg.secondKey) + "&ip=" + UrlText(address);
    if (WebGet(m_pIAppCore->GetRSManager(), ("http://" + cfg.secondHost).c_str(), path.c_str(), "", answer) <= 0)
        return false;
    if (!ReadSecondAnswer(std::string(answer.c_str(), static_cast<size_t>(answer.GetLength())), region))
        return false;
    text = answer.c_str();
    return true;
}

bool CCacheUserInfo::ReadSecondAnswer(const std::string& answer, tagRegion& region)
{
    CoreJsonRef doc = CoreJsonRef::Parse(answer, kCodePageUtf8);
    // Only a status of 2 is refused here; other objects are read on, whatever their status. The
    // region is left untouched when the answer is refused.
    if (doc.Type() != JT_OBJECT || doc.Member("status").Int() == 2)
        return false;
    std::string country = doc.Member("address").String();
    // The country is the part of "address" before the first '|': "CN|a|b" has it at 2 and gives
    // "CN". Without a '|' find returns npos, and the minimum keeps at most 31 bytes.
    country = country.substr(0, std::min(country.find('|'), size_t{31}));
    CoreJsonRef detail = doc.Member("content").Member("address_detail");
    std::string province = detail.Member("province").String();
    std::string city = detail.Member("city").String();
    // Drops the words for province and city, so "浙江省" is kept as "浙江". The search texts go through
    // GbkText because they are compared byte by byte with the parsed strings.
    RemoveAll(province, GbkText("省"));
    RemoveAll(city, GbkText("市"));
    // No operator is read from this answer, so a lookup answered by the second service stores an
    // empty "isp" over an earlier one.
    region = {country, province, city, ""};
    return true;
}

int32_t CCacheUserInfo::OnTime(uint32_t nTimerID)
{
    std::string address;
    {
        std::lock_guard<std::mutex> hold(m_stateLock);
        if (nTimerID == 0 || nTimerID != m_nTimerID)
            return 0;
        address = m_address;
    }
    const tagLookupCfg cfg = LookupCfg();
    tagRegion region;
    std::string text;
    std::string org;
    // Each request has its own try block, so an exception from the first service is logged and the
    // second is still asked.
    try {
        if (AskFirst(cfg, address, region, text))
            org = cfg.firstName;
    } catch (...) {
        CORE_LOG(XLOG_ERR, "获取位置信息异常!");
    }
    try {
        if (org.empty() && AskSecond(cfg, address, region, text))
            org = cfg.secondName;
    } catch (...) {
        CORE_LOG(XLOG_ERR, "获取位置信息异常!");
    }
    if (org.empty())
        return 0; // tried again on the next tick
    ILocalCfg* pCache = CoreDataCache(m_pIAppCore);
    const int64_t nNow = Now();
    if (pCache) {
        // These writes don't flush; the single FlushCfg after them saves the values together with
        // their time.
        pCache->SetItemAttribute("Region", "country", region.country.c_str(), -1, false);
        pCache->SetItemAttribute("Region", "region", region.region.c_str(), -1, false);
        pCache->SetItemAttribute("Region", "city", region.city.c_str(), -1, false);
        pCache->SetItemAttribute("Region", "isp", region.isp.c_str(), -1, false);
        pCache->SetItemAttribute("Region", "org", org.c_str(), -1, false);
        pCache->SetItemAttribute("Region", "UpdateTime", FormatLocalTime(nNow).c_str(), -1, false);
        pCache->FlushCfg(true);
    }
    {
        std::lock_guard<std::mutex> hold(m_stateLock);
        // A login may have put in a new timer while the request ran. Its id must survive, so only
        // this timer's own id is cleared.
        if (m_nTimerID == nTimerID)
            m_nTimerID = 0;
    }
    RemoveTimer(nTimerID);
    CORE_LOG(XLOG_INFO, "通过IP更新位置信息(%s)", text.c_str());
    // Reads the values back instead of keeping the answer's, so the options obey the same width
    // limits as after a login.
    LoadCached(pCache);
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_nUpdateTime = nNow;
    return 0;
}
