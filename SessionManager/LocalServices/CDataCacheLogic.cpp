// The answer cache's decisions: which requests are cached and for how long, and what happens to a request before
// it is sent and to its answer when it comes back.

#include "SessionManager/LocalServices/CDataCache.h"

#include "SessionManager/Base/CoreLog.h"
#include "litejson/jsonapi.h"
#include "rorezavo/fieldparse.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr unsigned kCodePageGbk = 936;
// Counted in the unit of Now(), since IfFuncTimeOut compares it with a difference of two such
// times.
constexpr uint64_t kDefaultTimeOut = 2000;
constexpr int kMaxParked = 4;

// Works on its own copy, so the caller's name stays as it was: "a:b" comes back as "a.b". Lookups
// in the time-out table use this form, so a table entry matches only when it is written with dots.
std::string Dotted(std::string strName)
{
    for (char& ch : strName)
        if (ch == ':')
            ch = '.';
    return strName;
}

bool IsRedirect(const std::string& strClassName)
{
    return strClassName == "CTAJob_Redirect";
}

} // namespace

// Reads "name,timeout;name,timeout" into the table without clearing it first. With
// "4650,3000;Serv.*,0" the table gets 4650 at 3000 and "Serv.*" at 0. A name given twice keeps its
// last time-out. Text past 1023 bytes is dropped, and the first empty item ends the list, so
// nothing after ";;" is read.
void CDataCache::ParseNeedCache(const char* lpszText, std::unordered_map<std::string, uint64_t>& table)
{
    char szText[1024];
    snprintf(szText, sizeof szText, "%s", lpszText ? lpszText : "");
    for (int nItem = 1;; ++nItem) {
        char szItem[64];
        GetStr(szText, szItem, sizeof szItem, nItem, ';');
        if (!szItem[0])
            break;
        char szName[64];
        char szTimeOut[64];
        GetStr(szItem, szName, sizeof szName, 1, ',');
        GetStr(szItem, szTimeOut, sizeof szTimeOut, 2, ',');
        const long nTimeOut = atol(szTimeOut);
        table[szName] = nTimeOut > 0 ? static_cast<uint64_t>(nTimeOut) : 0; // 0 reads as the default at use
    }
}

// The name under which a request is looked up and stored. An empty result means that the request
// is not cached: OnSendBefore stops there. This holds for request 4680 and for classes other than
// the two tested here.
std::string CDataCache::GetFuncName(ICacheJob* pJob)
{
    const std::string strClassName = pJob->GetClassName();
    if (IsRedirect(strClassName)) {
        const int32_t nReqNo = pJob->GetReqNo();
        return nReqNo == 4680 ? std::string() : std::to_string(nReqNo);
    }
    if (strClassName == "CTAJob_InetTQL")
        return pJob->GetName();
    return {};
}

// Tries the exact name, then the part before the first dot with ".*": "Serv:Quote" is looked up as
// "Serv.Quote" and then as "Serv.*". A redirect request needs no entry at all. A name without a
// dot falls back to the entry ".*".
bool CDataCache::IfNeedCache(const std::string& strClassName, const std::string& strFuncName) const
{
    const std::string strDotted = Dotted(strFuncName);
    if (m_timeOuts.count(strDotted) || IsRedirect(strClassName))
        return true;
    const size_t dot = strDotted.find('.');
    const std::string strPattern = (dot == std::string::npos ? std::string() : strDotted.substr(0, dot)) + ".*";
    return m_timeOuts.count(strPattern) != 0;
}

// An exact entry wins over a pattern, and the default comes last. With 4650 at 5000 and
// "CTAJob_Redirect.*" at 3000, redirect request 4650 gets 5000 and redirect request 4651 gets
// 3000; without the pattern, 4651 would get 2000.
uint64_t CDataCache::FuncTimeOut(const std::string& strClassName, const std::string& strFuncName) const
{
    const std::string strDotted = Dotted(strFuncName);
    std::string strPattern = strDotted;
    if (IsRedirect(strClassName)) {
        strPattern = "CTAJob_Redirect.*";
    } else {
        // The search starts at the second character, so a leading dot does not count as the
        // separator.
        const size_t dot = strDotted.find('.', 1);
        if (dot != std::string::npos)
            strPattern = strDotted.substr(0, dot) + ".*";
    }
    auto found = m_timeOuts.find(strDotted);
    if (found == m_timeOuts.end())
        found = m_timeOuts.find(strPattern);
    const uint64_t nTimeOut = found == m_timeOuts.end() ? kDefaultTimeOut : found->second;
    // An exact entry of 0 gives the default of 2000 and does not fall through to the pattern's
    // value.
    return nTimeOut ? nTimeOut : kDefaultTimeOut;
}

// A quote answer for a stock that is off screen (the maintainer does not keep it, but keeps others) stands whatever
// its age, unless the stock is an index or a block index.
bool CDataCache::QuoteStaysFresh(const std::string& strClassName, const std::string& strFuncName,
                                 const tagCacheInfo& info)
{
    // The maintainer is looked up on first need and the pointer kept. While none is found, each
    // call asks the host again and the answer ages in the normal way.
    ICacheQuoteMaintainer* pMaintainer = m_pHQDataMaintainSvr.load();
    if (!pMaintainer && m_pHost) {
        pMaintainer = m_pHost->FindQuoteMaintainer();
        if (pMaintainer)
            m_pHQDataMaintainSvr = pMaintainer;
    }
    if (!pMaintainer)
        return false;
    // For a redirect request the function name is its number in decimal, so atol gets the number
    // back. A name that does not start with digits reads as 0 and is not in the list.
    static const long kQuoteFuncs[] = {4650, 4651, 4653, 4654, 4655, 4668, 4669, 4670};
    if (std::find(std::begin(kQuoteFuncs), std::end(kQuoteFuncs), atol(strFuncName.c_str())) == std::end(kQuoteFuncs))
        return false;
    if (!IsRedirect(strClassName) || !info.szCode[0])
        return false;
    char szCodeMarket[64];
    snprintf(szCodeMarket, sizeof szCodeMarket, "%s,%d", info.szCode, info.nMarket);
    if (pMaintainer->IfSubscribeStock(szCodeMarket) == 0 || pMaintainer->SubsrcibeNum() <= 0)
        return false;
    LogDebug("拦截非当前页面个股请求，判断是否直接使用缓存（MD=%s,Code=%s,SetCode=%d）", info.szKey, info.szCode,
             info.nMarket);
    // The index tests below are written for markets 0 and 1 alone, so stocks of other markets keep
    // the normal time-out.
    if (info.nMarket != 0 && info.nMarket != 1)
        return false;
    // The market decides how a code reads: 000001 is an index in market 1 but a plain stock in
    // market 0, where the index prefix is 399. A code such as 880001 counts as a block index in
    // either market, while one containing 888880 does not.
    const std::string strCode = info.szCode;
    const bool bBlockIndex = strCode.compare(0, 2, "88") == 0 && strCode.find("888880") == std::string::npos;
    const bool bIndex = (info.nMarket == 0 && strCode.compare(0, 3, "399") == 0) ||
                        (info.nMarket == 1 && (strCode.compare(0, 3, "999") == 0 || strCode.compare(0, 3, "000") == 0));
    LogDebug("指数逻辑判断状态（ZSCode=%d,bBKZS=%d）", bIndex ? 1 : 0, bBlockIndex ? 1 : 0);
    if (bIndex || bBlockIndex)
        return false;
    LogDebug("拦截非当前页面个股请求，确认直接使用缓存（MD=%s,Code=%s,SetCode=%d）", info.szKey, info.szCode,
             info.nMarket);
    return true;
}

// Expired means strictly older than the time-out: with 2000, an answer aged exactly 2000 is still
// used and one aged 2001 is not. The quote exception comes first because it overrides age
// altogether.
bool CDataCache::IfFuncTimeOut(const std::string& strClassName, const std::string& strFuncName,
                               const CCacheDataItem& item, const tagCacheInfo& info)
{
    if (QuoteStaysFresh(strClassName, strFuncName, info))
        return false;
    const uint64_t nTimeOut = FuncTimeOut(strClassName, strFuncName);
    if (Now() - item.m_nUpdateTime > static_cast<int64_t>(nTimeOut))
        return true;
    LogDebug("Func=%s 未超时,使用缓存数据（MD=%s,Code=%s,SetCode=%d）", Dotted(strFuncName).c_str(), info.szKey,
             info.szCode, info.nMarket);
    return false;
}

// Returns 1 when the cache has taken the request over, by answering it, parking it or sending a
// copy in its place, and 0 when the job itself is to be sent.
int32_t CDataCache::OnSendBefore(ICacheSession* pSession, ICacheJob* pJob)
{
    if (!pJob) {
        CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "%s %s", "pEvent->pIJob != NULL", "Must be True");
        return 0;
    }
    if (!m_bUserNewCache || !pSession)
        return 0;
    {
        // A refresh copy is entered in this table before it is executed. Without this test it
        // would find its own key in flight and be parked behind itself. The lock is let go before
        // ComplexCacheLogic, which takes it again in short stretches.
        CAutoLock hold(&m_batchLock);
        if (m_mapJob2CInfo.count(pJob))
            return 0; // a job the cache itself set on its way
    }
    const std::string strFuncName = GetFuncName(pJob);
    if (strFuncName.empty() || !IfNeedCache(pJob->GetClassName(), strFuncName))
        return 0;
    return ComplexCacheLogic(pSession, pJob, strFuncName);
}

// Takes the cheapest way that fits, in this order: a fresh stored answer, parking behind an equal
// request in flight, a stale answer with a refresh behind it on a weak network, and last the plain
// send. The order matters, because CacheProDefaultReq marks the key as in flight and may be
// reached only when a send is likely to follow.
int32_t CDataCache::ComplexCacheLogic(ICacheSession* pSession, ICacheJob* pJob, const std::string& strFuncName)
{
    const std::string strClassName = pJob->GetClassName();
    const std::string body = pJob->GetBody();
    tagCacheInfo info = {};
    snprintf(info.szFuncName, sizeof info.szFuncName, "%s", strFuncName.c_str());
    info.nSendTime = Now();
    info.nBatchID = MakeCurBatchID();
    GetKey(info, strClassName, IsRedirect(strClassName) ? pJob->GetTarget() : 0, pSession->GetAccountID(), body);
    OpenBatch(info.nBatchID);

    CCacheDataItem item(this);
    item.QueryData(info.szKey, strFuncName.c_str(), m_queryByKey);
    item.m_request = body;
    const bool bConnected = pSession->IsConnected();

    // Offline, a stored answer is given whatever its age. An empty stored answer is never given,
    // even when its time has not run out.
    if ((!IfFuncTimeOut(strClassName, strFuncName, item, info) || !bConnected) && !item.m_answer.empty()) {
        LogDebug("缓存未超时,直接应答缓存数据(ReqNo=%s;REQMD5=%s)", strFuncName.c_str(), info.szKey);
        AnswerFromCache(pSession, pJob, item.m_answer);
        CountBatch(info.nBatchID, &tagBatchInfo::CacheTimeInRetNum);
        if (!bConnected)
            NotifyWarnMsg();
        return 1;
    }
    // Nothing parks behind a request sent while the link is down: its answer would never be tracked.
    if (bConnected && CacheProDefaultReq(pJob, info) == 1) {
        // The parked job gets its answer later from CacheProDefaultAns, so it must not be sent as
        // well.
        CountBatch(info.nBatchID, &tagBatchInfo::MergeReqNum);
        return 1;
    }
    // Only a key that the query did not find is inserted. A known key keeps its record, whose
    // answer and time OnRecvAfter renews.
    if (!item.m_bFound)
        item.InsterData(info, strFuncName.c_str(), body, m_insertRequest);

    ICacheJob* pCopy = nullptr;
    if ((m_nWeakNetwork.load() == 1 || !bConnected) && !item.m_answer.empty()) {
        if (bConnected) {
            // The copy is made before AnswerFromCache, which overwrites the job's body with the
            // answer and hands the job to the session.
            pCopy = CopyJob(pSession, strFuncName, strClassName, pJob, body);
            LogDebug("弱网络模式下,且是链接状态,则先应该缓存数据(Key=%s,Func=%s,JobRefresh=%d)", info.szKey,
                     strFuncName.c_str(), pCopy ? 1 : 0);
        }
        AnswerFromCache(pSession, pJob, item.m_answer);
        CountBatch(info.nBatchID, &tagBatchInfo::CacheDirectRetNum);
        if (!pCopy) {
            // No refresh goes out, so nothing may stay parked behind this request.
            CAutoLock hold(&m_batchLock);
            // CacheProDefaultReq has marked this key as in flight. If the entry stayed with no
            // request on its way, later equal requests would park behind it and wait for an answer
            // that does not come.
            const auto merge = m_merges.find(info.szKey);
            if (merge != m_merges.end() && merge->second->waiting.empty())
                m_merges.erase(merge);
            return 1;
        }
    }
    {
        CAutoLock hold(&m_batchLock);
        const auto batch = m_batches.find(info.nBatchID);
        if (batch != m_batches.end()) {
            ++batch->second->SendNum;
            LogBatch("页面帧情况记录", info, *batch->second);
        }
        if (bConnected) {
            tagCacheInfo tracked = info;
            tracked.bRefresh = pCopy != nullptr;
            // The table holds the job until its answer, so no other job can arrive at its address meanwhile.
            ICacheJob* pTracked = pCopy ? pCopy : pJob;
            // The reference is taken only for a new entry, because OnRecvAfter gives back exactly
            // one for each entry it removes.
            if (m_mapJob2CInfo.emplace(pTracked, tracked).second)
                pTracked->AddRef();
            LogDebug("m_mapJob2CInfo.SetAt------ JobP=%llu",
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pCopy ? pCopy : pJob)));
        }
    }
    if (pCopy) {
        LogDebug("发送后台数据刷新(Key=%s,ReqNo=%s)", info.szKey, strFuncName.c_str());
        // Runs after the copy is in the table, so that OnSendBefore lets it pass and its answer is
        // recognised, and outside the lock. The Release that follows drops CopyJob's reference;
        // the table's own keeps the copy alive.
        pSession->Execute(pCopy);
        pCopy->Release();
        return 1;
    }
    return 0;
}

void CDataCache::AnswerFromCache(ICacheSession* pSession, ICacheJob* pJob, const std::string& answer)
{
    pJob->SetBody(answer);
    SetJobDataString(pJob);
    pSession->PushAnswer(pJob);
}

// Returns 1 when the job is parked and 3 when it has to go out itself. Of six equal requests in a
// row, the first is sent, the next four park and the sixth is sent too, because kMaxParked is
// reached. The first answer to come back serves those parked.
int32_t CDataCache::CacheProDefaultReq(ICacheJob* pJob, const tagCacheInfo& info)
{
    CAutoLock hold(&m_batchLock);
    std::shared_ptr<tagMergeReqInfo>& pMerge = m_merges[info.szKey];
    if (!pMerge)
        pMerge = std::make_shared<tagMergeReqInfo>();
    if (!pMerge->bInFlight) {
        pMerge->bInFlight = true;
        return 3;
    }
    if (static_cast<int>(pMerge->waiting.size()) >= kMaxParked)
        return 3;
    // This reference keeps the job alive while it is parked; CacheProDefaultAns releases it after
    // the answer is pushed.
    pJob->AddRef();
    pMerge->waiting.push_back(pJob);
    LogDebug("合并请求信息 BatchID=%d Key=%s FuncName=%s,JobP=%llu", info.nBatchID, info.szKey, info.szFuncName,
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pJob)));
    return 1;
}

// Rebuilds the request from the saved body and the function name. The caller owns the reference
// returned. Null means that no refresh can be sent, and the caller then gives the stored answer
// alone.
ICacheJob* CDataCache::CopyJob(ICacheSession* pSession, const std::string& strFuncName,
                               const std::string& strClassName, ICacheJob* pJob, const std::string& body)
{
    if (!pSession)
        return nullptr;
    ICacheJob* pCopy = pSession->CreateJob(strClassName, pJob->GetJobData(), 5);
    if (!pCopy)
        return nullptr;
    if (IsRedirect(strClassName)) {
        pCopy->SetTarget(pJob->GetTarget());
        pCopy->SetReqNo(static_cast<int32_t>(atol(strFuncName.c_str())));
    } else {
        pCopy->SetName(strFuncName);
    }
    pCopy->SetBody(body);
    pCopy->SetJobDataString("{\"AnsType\":\"CacheReq\"}");
    return pCopy;
}

// Answers given from stored data carry "CacheFlag":1 in their job text, so the quote maintainer ignores them.
void CDataCache::SetJobDataString(ICacheJob* pJob)
{
    std::string strText;
    if (pJob->GetJobDataString(strText) && !strText.empty()) {
        __JSONVARIANT* hRoot = JsonApi::JsonVariantFromBuffer(strText.c_str(), kCodePageGbk, kCodePageGbk);
        if (hRoot && JsonApi::JsonVariantGetType(hRoot) == JT_OBJECT) {
            __JSONVARIANT* hFlag = JsonApi::JsonVariantNewInteger(1);
            JsonApi::JsonVariantChildSetByName(hRoot, "CacheFlag", hFlag);
            JsonApi::JsonVariantRelease(hFlag);
            TClibStr strOut;
            const bool bWritten = JsonParserApi::JsonToString(hRoot, true, strOut);
            JsonApi::JsonVariantRelease(hRoot);
            if (bWritten) {
                pJob->SetJobDataString(static_cast<const char*>(strOut));
                return;
            }
        } else if (hRoot) {
            JsonApi::JsonVariantRelease(hRoot);
        }
    }
    // Reached when the job text is missing, empty, not a JSON object or cannot be written back; it
    // is then replaced whole. A text {"a":1} keeps its member and gains the flag, while [1]
    // becomes just {"CacheFlag":1}.
    pJob->SetJobDataString("{\"CacheFlag\":1}");
}

// Returns 1 only for the answer to a refresh copy, whose original request has already been
// answered from stored data; other answers give 0.
int32_t CDataCache::OnRecvAfter(ICacheSession* pSession, ICacheJob* pJob)
{
    if (!pJob) {
        CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "%s %s", "pEvent->pIJob != NULL", "Must be True");
        return 0;
    }
    if (!m_bUserNewCache)
        return 0;
    const std::string strClassName = pJob->GetClassName();
    if (strClassName != "CTAJob_InetTQL" && !IsRedirect(strClassName))
        return 0;
    std::string strErrInfo;
    int32_t nErrCode = 0;
    int32_t nErrType = 0;
    pJob->GetError(strErrInfo, nErrCode, nErrType);
    // A failed request counts as having no body, so its bytes cannot replace a good stored answer.
    const std::string body = nErrCode == 0 && nErrType == 0 ? pJob->GetBody() : std::string();

    tagCacheInfo info;
    std::shared_ptr<tagBatchInfo> pBatch;
    {
        CAutoLock hold(&m_batchLock);
        const auto tracked = m_mapJob2CInfo.find(pJob);
        if (tracked == m_mapJob2CInfo.end())
            return 0;
        // The entry is taken out under the lock, so one answer is handled once. The table's
        // reference to the job passes to this call, which releases it at the end.
        info = tracked->second;
        m_mapJob2CInfo.erase(tracked);
        const auto batch = m_batches.find(info.nBatchID);
        if (batch != m_batches.end())
            pBatch = batch->second;
    }
    CCacheDataItem item(this);
    item.QueryData(info.szKey, info.szFuncName, m_queryByKey);
    // Must come before UpdateData, since it puts the new body into the item that is then written.
    CacheProDefaultAns(pSession, pJob, item, info, body);
    // An error or an empty answer keeps the stored bytes but renews their time.
    item.UpdateData(m_updateAnswer);
    if (pBatch)
        OnAnswerReceived(pBatch, info);
    pJob->Release(); // the job table's reference
    return info.bRefresh ? 1 : 0;
}

void CDataCache::CacheProDefaultAns(ICacheSession* pSession, ICacheJob* pJob, CCacheDataItem& item,
                                    const tagCacheInfo& info, const std::string& body)
{
    if (!body.empty()) {
        item.m_answer = body;
        item.m_nFullUpdateTime = Now();
    }
    std::vector<ICacheJob*> waiting;
    {
        // The list is taken over under the lock and answered after it is released. Erasing the
        // entry lets the next equal request go out as a first one.
        CAutoLock hold(&m_batchLock);
        const auto merge = m_merges.find(info.szKey);
        if (merge != m_merges.end()) {
            merge->second->bInFlight = false;
            waiting.swap(merge->second->waiting);
            m_merges.erase(merge);
        }
    }
    std::string strErrInfo;
    int32_t nErrCode = 0;
    int32_t nErrType = 0;
    pJob->GetError(strErrInfo, nErrCode, nErrType);
    // Parked jobs share the outcome of the request they waited for: its error, or the item's
    // answer. When the answer came back empty without an error, that is the answer stored earlier.
    for (ICacheJob* pWaiting : waiting) {
        if (nErrType != 0 || nErrCode != 0)
            pWaiting->SetError(strErrInfo, nErrCode, nErrType);
        else
            pWaiting->SetBody(item.m_answer);
        // Without a session nothing is pushed, but the parking reference is still released below.
        if (pSession)
            pSession->PushAnswer(pWaiting);
        LogDebug("合并请求信息应答 BatchID=%d Key=%s FuncName=%s,JobP=%llu", info.nBatchID, info.szKey,
                 info.szFuncName, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pWaiting)));
        pWaiting->Release();
    }
    // Comes after the parked jobs have been served, so nothing done to the item here reaches them.
    if (!body.empty())
        SplitMaskHQ(item, body, info);
}
