/*
 * Decides how quote jobs, pushes and view subscriptions are handled, with the text key
 * "code,market" as the common link. Keys are cut from raw request and answer bytes, so both sides
 * of an exchange can find the same record. WantsLocalAnswer decides whether the record should
 * serve a job, and LocalAnswer then fetches the data and may still fail. CViewSubscriptions keeps
 * two maps that mirror each other: Update changes both from the difference between a view's old
 * and new lists, and Rebuild derives the stock map from the view map.
 */
#include "SessionManager/HQDataMaintain/HQMaintainRules.h"

#include "SessionManager/HQDataMaintain/HQRecords.h"
#include "ix/IXJsonMix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace JsonApi;

namespace {

constexpr int kChinaOffset = 8 * 3600;
constexpr int kLocalTickLimit = 100; // tick requests of this many or more always go to the server

bool IsOne(const IXJsonRef& item)
{
    // A missing member counts as not set.
    return item.HasValue() && JsonVariantGetIntegerValue(item.Get()) == 1;
}

// The code and market of a request or answer at the given offsets.
bool KeyAt(const void* lpBody, int nLength, int nSetcodeAt, int nCodeAt, bool bSigned, std::string& key)
{
    // In each caller's layout the market lies just before the code, so this one check covers both
    // fields.
    if (!lpBody || nLength < nCodeAt + 22)
        return false;
    const auto* bytes = static_cast<const char*>(lpBody);
    int setcode;
    // The sign changes the key: bytes FF FF give -1 when signed and 65535 when unsigned.
    if (bSigned) {
        int16_t v;
        std::memcpy(&v, bytes + nSetcodeAt, 2);
        setcode = v;
    } else {
        uint16_t v;
        std::memcpy(&v, bytes + nSetcodeAt, 2);
        setcode = v;
    }
    // A code may fill all 22 bytes without a NUL, so the length is bounded by the field.
    std::string code(bytes + nCodeAt, strnlen(bytes + nCodeAt, 22));
    key = StockKey(code.c_str(), setcode);
    return true;
}

int SecondsOfDayChina(time_t t)
{
    struct tm utc;
    gmtime_r(&t, &utc);
    return utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec + kChinaOffset;
}

// Codes that would add fields to a subscription row are not taken.
bool IsPlainCode(const std::string& code)
{
    return !code.empty() && code.find_first_of("|\r\n,") == std::string::npos;
}

bool SplitKey(const std::string& key, std::string& code, int& setcode)
{
    // StockKey puts the market last, so the last comma is the separator even when the code itself
    // holds one.
    size_t comma = key.rfind(',');
    if (comma == std::string::npos)
        return false;
    code = key.substr(0, comma);
    setcode = std::atoi(key.c_str() + comma + 1);
    return true;
}

} // namespace

tagJobDataFlags ParseJobDataString(const char* lpszText)
{
    tagJobDataFlags flags;
    // Null, empty or non-object text gives flags that are all false.
    if (!lpszText || !*lpszText)
        return flags;
    IXJsonRef json(JsonVariantFromBuffer(lpszText, 936, 936));
    if (!json || JsonVariantGetType(json.Get()) != JT_OBJECT)
        return flags;
    flags.bObject = true;
    flags.bNoUpdate = IsOne(json.Member("NoUpdate"));
    flags.bSelfSend = IsOne(json.Member("SelfSend"));
    flags.bCacheFlag = IsOne(json.Member("CacheFlag"));
    IXJsonRef oper = json.Member("OperType");
    if (oper.HasValue()) {
        std::string type = JsonVariantGetStringValue(oper.Get(), true);
        for (const char* known : {"GetZST", "GetFXT", "GetTICK", "GetHQInfo", "GetCombHQ", "GetQueue"})
            flags.bOperTyped |= type == known;
    }
    return flags;
}

bool IsMaintainedFunc(int nFunc)
{
    return nFunc == HQ_FUNC_HQINFO || nFunc == HQ_FUNC_COMBHQ || nFunc == HQ_FUNC_ZST || nFunc == HQ_FUNC_FXT ||
           nFunc == HQ_FUNC_TICK || nFunc == HQ_FUNC_PUSHHQ;
}

bool IsStoredAnswerFunc(int nFunc)
{
    return IsMaintainedFunc(nFunc) || nFunc == HQ_FUNC_QUEUE;
}

std::string StockKey(const char* lpszCode, int nSetcode)
{
    char key[64];
    std::snprintf(key, sizeof(key), "%s,%d", lpszCode ? lpszCode : "", nSetcode);
    return key;
}

bool StockKeyOfRequest(int nFunc, const void* lpBody, int nLength, std::string& key)
{
    if (nFunc == HQ_FUNC_COMBHQ) {
        mp_combhq_req_head head;
        // A key names one stock, so a combined request for several has none. The first stock
        // follows the 24-byte head: market at 24, code at 26.
        if (!ReadRecord(lpBody, nLength, 0, head) || head.num != 1)
            return false;
        return KeyAt(lpBody, nLength, 24, 26, false, key);
    }
    return KeyAt(lpBody, nLength, 2, 4, false, key);
}

bool StockKeyOfAnswer(int nFunc, const void* lpBody, int nLength, std::string& key)
{
    if (nFunc == HQ_FUNC_HQINFO)
        return KeyAt(lpBody, nLength, 8, 10, false, key);
    if (nFunc == HQ_FUNC_COMBHQ)
        return KeyAt(lpBody, nLength, 26, 28, true, key);
    return KeyAt(lpBody, nLength, 0, 2, true, key);
}

bool WantsLocalAnswer(int nFunc, const tagJobDataFlags& flags, CMaintainData* pRecord, const void* lpBody,
                      int nLength)
{
    // Tested before the record, so such a job is claimed even when pRecord is null; LocalAnswer
    // then returns false.
    if (flags.bOperTyped)
        return true;
    // A record's own refresh must reach the server; answered locally, it would only get back what
    // the record already holds.
    if (flags.bSelfSend || !pRecord)
        return false;
    switch (nFunc) {
    case HQ_FUNC_HQINFO: return pRecord->IsHQHeld();
    case HQ_FUNC_COMBHQ: return pRecord->IsCombHeld();
    case HQ_FUNC_ZST: return pRecord->IsZSTHeld();
    case HQ_FUNC_TICK: {
        mp_tick_req req;
        // A wantnum of 99 can be served from the record, 100 goes to the server.
        return ReadRecord(lpBody, nLength, 0, req) && req.wantnum < kLocalTickLimit && pRecord->IsTickHeld();
    }
    // 4654 and 4680 end here, so they count as local only through an operation type.
    default: return false;
    }
}

bool LocalAnswer(int nFunc, CMaintainData* pRecord, const void* lpBody, int nLength, std::string& answer)
{
    if (!pRecord)
        return false;
    switch (nFunc) {
    case HQ_FUNC_HQINFO: return pRecord->GetHQInfo(lpBody, answer) > 0;
    case HQ_FUNC_COMBHQ: return pRecord->GetCombHQ(lpBody, answer) > 0;
    case HQ_FUNC_ZST: return pRecord->GetZST(lpBody, answer) > 0;
    case HQ_FUNC_TICK: return pRecord->GetTick(lpBody, nLength, answer) > 0;
    case HQ_FUNC_FXT: {
        mp_fxt_req req;
        return ReadRecord(lpBody, nLength, 0, req) && req.LINETYPE == 4 && pRecord->GetLastFXT(lpBody, answer) > 0;
    }
    default: return false;
    }
}

bool SplitPushBody(const void* lpBody, int nLength, const char*& lpRecord, int& nRecordLength)
{
    uint16_t n;
    // A prefix of 99 needs a body of at least 101 bytes; bytes beyond the record are ignored. On
    // failure the outputs are not set.
    if (!ReadRecord(lpBody, nLength, 0, n) || n == 0 || nLength - 2 < n)
        return false;
    // Points into lpBody without copying, so the record is usable only as long as that buffer.
    lpRecord = static_cast<const char*>(lpBody) + 2;
    nRecordLength = n;
    return true;
}

int ComputeTimeOffset(time_t nServerTime, time_t nLocalTime, uint32_t nHQDate, uint32_t nHQTime,
                      tagTimeSyncInfo* pInfo)
{
    int offset = static_cast<int>(nServerTime - nLocalTime);
    int s = SecondsOfDayChina(nServerTime);
    int t = SecondsOfDayChina(nLocalTime);
    // nHQTime is hhmmss: 93015 becomes 9 * 3600 + 30 * 60 + 15 = 34215.
    int q = static_cast<int>(nHQTime / 10000 * 3600 + nHQTime / 100 % 100 * 60 + nHQTime % 100);
    // Shifted before the split, so that the date is the UTC+8 day: 17:00 UTC already belongs to
    // the next one.
    time_t china = nServerTime + kChinaOffset;
    struct tm day;
    gmtime_r(&china, &day);
    uint32_t serverDate = static_cast<uint32_t>((day.tm_year + 1900) * 10000 + (day.tm_mon + 1) * 100 + day.tm_mday);
    const bool bQuoteTime = s - q <= 59 && serverDate == nHQDate;
    // With the server at 09:30:40, the local clock at 09:30:00 and a quote of 09:30:15 on the same
    // day, the lag is 25 seconds and the offset becomes 15 instead of 40.
    if (bQuoteTime)
        offset = q - t;
    if (pInfo)
        *pInfo = {s, t, q, bQuoteTime};
    return offset;
}

void _DifferenceSet(const std::map<std::string, int>& a, const std::map<std::string, int>& b,
                    std::vector<std::string>& out)
{
    // Only keys are compared: a stock in both maps with different values is in neither difference.
    for (const auto& [key, value] : a)
        if (!b.count(key))
            out.push_back(key);
}

void CountDifferenceSet(const std::map<std::string, int>& a, const std::map<std::string, int>& b,
                        std::vector<std::string>& aOnly, std::vector<std::string>& bOnly)
{
    _DifferenceSet(a, b, aOnly);
    _DifferenceSet(b, a, bOnly);
}

bool CViewSubscriptions::Update(const std::string& strView, const char* lpszJson, std::vector<tagSubscribeRow>& rows)
{
    IXJsonRef json(lpszJson ? JsonVariantFromBuffer(lpszJson, 936, 936) : nullptr);
    if (!json || JsonVariantGetType(json.Get()) != JT_ARRAY)
        return false;
    // The new list is built completely before any member changes. Entries without a usable code
    // are skipped, and for a repeated stock the last LX counts.
    std::map<std::string, int> fresh;
    for (int i = 0; i < json.Count(); ++i) {
        IXJsonRef item = json.At(i);
        IXJsonRef code = item.Member("CODE");
        if (!code.HasValue())
            continue;
        std::string text = JsonVariantGetStringValue(code.Get(), true);
        if (!IsPlainCode(text))
            continue;
        fresh[StockKey(text.c_str(), JsonVariantGetIntegerValue(item.Member("SC").Get()))] =
            JsonVariantGetIntegerValue(item.Member("LX").Get());
    }
    // A copy, because the rows for dropped stocks still need the old LX after the view's list is
    // replaced.
    std::map<std::string, int> old = m_views[strView];
    std::vector<std::string> gone, added;
    CountDifferenceSet(old, fresh, gone, added);
    m_views[strView] = fresh;
    for (const std::string& key : added) {
        std::set<std::string>& views = m_stockViews[key];
        // Only the first watcher causes a row. If views A and B both add 600000,1, only A's update
        // subscribes; if A then drops it nothing is sent, and B's later drop unsubscribes.
        bool first = views.empty();
        views.insert(strView);
        std::string code;
        int setcode;
        if (first && SplitKey(key, code, setcode))
            rows.push_back({code, setcode, fresh[key], true});
    }
    for (const std::string& key : gone) {
        std::set<std::string>& views = m_stockViews[key];
        views.erase(strView);
        if (!views.empty())
            continue; // another view still watches it
        // Ends the life of the set behind views, so that reference must not be used below.
        m_stockViews.erase(key);
        std::string code;
        int setcode;
        if (SplitKey(key, code, setcode))
            rows.push_back({code, setcode, old[key], false});
    }
    return true;
}

std::vector<tagSubscribeRow> CViewSubscriptions::Rebuild()
{
    std::vector<tagSubscribeRow> rows;
    // m_views is the source here. A stock in several views gets one row, with the LX of the first
    // view in name order.
    m_stockViews.clear();
    for (const auto& [view, stocks] : m_views)
        for (const auto& [key, lx] : stocks) {
            std::set<std::string>& views = m_stockViews[key];
            bool first = views.empty();
            views.insert(view);
            std::string code;
            int setcode;
            if (first && SplitKey(key, code, setcode))
                rows.push_back({code, setcode, lx, true});
        }
    return rows;
}

std::vector<std::string> CViewSubscriptions::ViewsOf(const std::string& strStockKey) const
{
    // Uses find so that asking about an unwatched stock adds no entry; the returned list is a copy
    // and outlives later updates.
    auto it = m_stockViews.find(strStockKey);
    if (it == m_stockViews.end())
        return {};
    return std::vector<std::string>(it->second.begin(), it->second.end());
}
