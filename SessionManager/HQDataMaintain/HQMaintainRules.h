#pragma once
// What the quote maintainer service decides about jobs, answers, pushes and view subscriptions, written as
// functions of their inputs so that the service only wires them to its sessions: which stock a request or answer
// names, whether a job is answered from a maintained record and with what, the 16-bit length prefix of pushes,
// the server-time offset, and the views' subscriptions.

#include "SessionManager/HQDataMaintain/CMaintainData.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

// The members of a job's "JobDataString" that the maintainer reads.
struct tagJobDataFlags {
    bool bObject = false;    // the text is a JSON object
    bool bNoUpdate = false;  // "NoUpdate" 1: the maintainer leaves the job alone
    bool bOperTyped = false; // "OperType" one of the Get operations: answered locally
    bool bSelfSend = false;  // "SelfSend" 1: a record's own refresh
    bool bCacheFlag = false; // "CacheFlag" 1: an answer the answer cache gave
};
tagJobDataFlags ParseJobDataString(const char* lpszText);

bool IsMaintainedFunc(int nFunc);    // 4650, 4651, 4653, 4654, 4655, 4680
bool IsStoredAnswerFunc(int nFunc);  // those and 4671

std::string StockKey(const char* lpszCode, int nSetcode); // "%s,%d"
// The stock a request names (4651: only a request of exactly one stock); false when the body does not hold it.
bool StockKeyOfRequest(int nFunc, const void* lpBody, int nLength, std::string& key);
// The stock an answer or push record names (4650 at 8/10, 4651 at 26/28, the others at 0/2).
bool StockKeyOfAnswer(int nFunc, const void* lpBody, int nLength, std::string& key);

// Whether a job of a maintained function is answered from the record without reaching the server: an
// operation-typed job always, a record's own job never, otherwise when the record holds the kind (ticks only
// for fewer than 100).
bool WantsLocalAnswer(int nFunc, const tagJobDataFlags& flags, CMaintainData* pRecord, const void* lpBody,
                      int nLength);
// The local answer: the stored answer of the kind (4655 cut to the request's wantnum; 4654 only for line type 4).
// False when the record does not hold it.
bool LocalAnswer(int nFunc, CMaintainData* pRecord, const void* lpBody, int nLength, std::string& answer);

// A push body: a 16-bit length n, then the n-byte record. False for a body shorter than 2 + n or n = 0.
bool SplitPushBody(const void* lpBody, int nLength, const char*& lpRecord, int& nRecordLength);

// What the offset was made from: seconds of the day (UTC+8) of the server time, of the local time and of the
// quote time, and whether the quote time was taken (within 59 seconds of the server time, same day).
struct tagTimeSyncInfo {
    int nServerSeconds = 0;
    int nLocalSeconds = 0;
    int nQuoteSeconds = 0;
    bool bQuoteTime = false;
};
// The offset between server and local time from the first snapshot after a subscription: server minus local,
// or, when the quote is of the server's day and at most 59 seconds behind the server's clock, the quote time
// minus the local time (seconds of the day in UTC+8).
int ComputeTimeOffset(time_t nServerTime, time_t nLocalTime, uint32_t nHQDate, uint32_t nHQTime,
                      tagTimeSyncInfo* pInfo = nullptr);

// One row of a "ZiziVO.Subscribe" dataset.
struct tagSubscribeRow {
    std::string strCode;
    int nSetcode;
    int nLX;
    bool bSubscribe; // "OperType" 1, else 0
};

// The stocks each view watches and the views that watch each stock. Not locked: the service's lock guards it.
class CViewSubscriptions {
public:
    // The view's stocks become those of the JSON array of {"CODE", "SC", "LX"}. Rows: a subscription for a stock
    // that no view watched, an unsubscription for a stock that no view watches any more (a stock still watched by
    // another view keeps its pushes). False, and nothing changed, for text that is no JSON array.
    bool Update(const std::string& strView, const char* lpszJson, std::vector<tagSubscribeRow>& rows);
    // After a login: the stock-view table built again, one subscription row per watched stock.
    std::vector<tagSubscribeRow> Rebuild();
    std::vector<std::string> ViewsOf(const std::string& strStockKey) const;
    bool HasViews() const { return !m_views.empty(); }

private:
    std::map<std::string, std::map<std::string, int>> m_views;  // view -> stock key -> LX
    std::map<std::string, std::set<std::string>> m_stockViews;  // stock key -> views
};

// Keys of A that B lacks, appended to the list; both directions at once.
void _DifferenceSet(const std::map<std::string, int>& a, const std::map<std::string, int>& b,
                    std::vector<std::string>& out);
void CountDifferenceSet(const std::map<std::string, int>& a, const std::map<std::string, int>& b,
                        std::vector<std::string>& aOnly, std::vector<std::string>& bOnly);
