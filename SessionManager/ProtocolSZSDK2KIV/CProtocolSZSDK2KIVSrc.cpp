/*
 * Steps in before requests for stocks that pass IsL2Eligible go to the quote server. OnSendBefore
 * either posts a request to a local source, whose reply returns through SetAnsData, or hands it to
 * Merge, where a cache for each stock decides to answer, hold or send it. OnRecvAfter passes the
 * server's answers through the same cache, and OnTime ends jobs that waited too long. The tables
 * are shared under m_svcLock, while answers are pushed outside it. A job kept for later carries
 * its own reference until it is answered or this object is destroyed.
 */
#include "SessionManager/ProtocolSZSDK2KIV/CProtocolSZSDK2KIVSrc.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/HQDataMaintain/HQRecords.h"
#include "SessionManager/ProtocolSZSDK2KIV/L2Translate.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

using kiv::mobile::IAppCore;
using kiv::mobile::IDataService;
using kiv::mobile::ILocalCfg;
using kiv::mobile::IMBClient;
using kiv::mobile::ISession;
using kiv::mobile::tagEventInfo;
using kiv::mobile::tagReflexClass;
using kiv::rudiv::IJob;
using namespace JsonApi;

namespace {

tagReflexClass g_l2Class = {"CProtocolSZSDK2KIVSrc", "ProtocolSZSDK2KIVSrc",
                            static_cast<int32_t>(sizeof(CProtocolSZSDK2KIVSrc)), 0,
                            &CProtocolSZSDK2KIVSrc::CreateReflexObject};

constexpr int kAnswerEvent = 16;

struct tagStock {
    std::string code;
    int setcode = 0;
};

// The stock a request names: its setcode and code at these offsets.
bool StockAt(const std::string& body, size_t nSetcodeAt, size_t nCodeAt, tagStock& stock)
{
    // Callers pass a setcode offset that lies before the code, so this one length test covers both
    // fields.
    if (body.size() < nCodeAt + 22)
        return false;
    int16_t setcode;
    std::memcpy(&setcode, body.data() + nSetcodeAt, 2);
    // One byte more than the field, so a code that fills all 22 bytes still ends in a zero.
    char code[23] = {};
    std::memcpy(code, body.data() + nCodeAt, 22);
    stock.setcode = setcode;
    stock.code = code;
    return true;
}

// A job data text whose "OperType" is a non-empty text: such requests are the server's.
bool HasOperType(const std::string& jobData)
{
    if (jobData.empty())
        return false;
    IXJsonRef json(JsonVariantFromBuffer(jobData.c_str(), 936, 936));
    IXJsonRef oper = json ? json.Member("OperType") : IXJsonRef();
    // An "OperType" of another JSON type, such as a number, counts as absent.
    if (!oper || JsonVariantGetType(oper.Get()) != JT_STRING)
        return false;
    const char* lpszText = JsonVariantGetStringValue(oper.Get(), true);
    return lpszText && *lpszText;
}

// One code under two setcodes must not share a cache: "600000" with setcode 1 gives "600000,1".
std::string StockKeyText(const std::string& code, int setcode)
{
    return code + "," + std::to_string(setcode);
}

} // namespace

CProtocolSZSDK2KIVSrc::CProtocolSZSDK2KIVSrc(IMBClient* pClient, IAppCore* pCore)
    : CHQServiceBase(pClient, pCore, "ProtocolSZSDK2KIVSrc")
{
    ILocalCfg* pCfg = pCore ? pCore->GetSystemCfg() : nullptr;
    // Without a core, a configuration or the value 1, neither hook nor timer is set up and
    // OnSendBefore lets every job through.
    m_bEnabled = pCfg && pCfg->GetItemAttribute("Public", "UserSZYL2", -1, false) == 1;
    if (m_bEnabled) {
        HookGlobal();
        AddTimer(1, this, 0);
    }
}

CProtocolSZSDK2KIVSrc::~CProtocolSZSDK2KIVSrc()
{
    // Off the hook and the timer first, waiting for a call under way: nothing reaches the tables any more.
    Unhook();
    // The tables are emptied under the lock and the references dropped after it, so no Release
    // runs while the lock is held. These jobs get no answer.
    std::map<uint64_t, tagContext> contexts;
    std::map<std::string, tagL2StockCache> stocks;
    {
        CAutoLock hold(&m_svcLock);
        contexts.swap(m_contexts);
        stocks.swap(m_stocks);
    }
    for (auto& [id, context] : contexts) {
        context.pJob->Release();
        context.pSession->Release();
    }
    // Jobs on the waiting lists hold a reference to the job only, unlike the contexts above, which
    // also hold their session.
    for (auto& [key, cache] : stocks)
        for (tagL2KindCache* kind : {&cache.hq, &cache.mask})
            for (tagL2HeldJob& held : kind->aWaiting)
                held.pJob->Release();
}

IDataService* CProtocolSZSDK2KIVSrc::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CProtocolSZSDK2KIVSrc(pClient, pCore);
}

tagReflexClass* CProtocolSZSDK2KIVSrc::ReflexClass()
{
    return &g_l2Class;
}

// The result is 0 for every key; "IFTransL2Data" differs only in logging no warning.
int CProtocolSZSDK2KIVSrc::GetOpt(const char* lpszKey, ...)
{
    if (!lpszKey || strcmp(lpszKey, "IFTransL2Data") != 0)
        CORE_LOG(XLOG_WARN, "不支持Key-->%s", lpszKey ? lpszKey : "");
    return 0;
}

int32_t CProtocolSZSDK2KIVSrc::SetOptEx(const char* lpszKey, va_list args)
{
    if (!lpszKey || strcmp(lpszKey, "SetAnsData") != 0)
        return CDataServiceBase::SetOptEx(lpszKey, args);
    // The caller must pass a const char* as the first variable argument, since va_arg cannot check
    // it.
    SetAnsData(va_arg(args, const char*));
    return 0;
}

// --- answering -------------------------------------------------------------------------------------------------

void CProtocolSZSDK2KIVSrc::Answer(ISession* pSession, IJob* pJob, const std::string* pBody, int nErrType,
                                   int nErrCode, const char* lpszErrInfo)
{
    // A null body leaves the job's body alone, and an error type of 0 leaves its error fields
    // alone.
    if (pBody)
        HQSetJobBody(pJob, pBody->data(), pBody->size());
    if (nErrType != 0) {
        pJob->Set("ErrType", nErrType);
        pJob->Set("ErrCode", nErrCode);
        pJob->Set("ErrInfo", lpszErrInfo ? lpszErrInfo : "");
    }
    // The event goes out last so that its receiver finds the job complete. Without a session the
    // job is filled in but nobody is told.
    if (pSession) {
        tagEventInfo event{kAnswerEvent, pSession, pJob};
        pSession->PushEvent(event, false);
    }
}

// Released jobs get the released body, or end with this error type (or the expiry error when there is no body).
void CProtocolSZSDK2KIVSrc::Release(tagL2Release& release, ISession* pSession, int nErrType)
{
    for (tagL2HeldJob& held : release.aJobs) {
        CORE_LOG(XLOG_INFO, "pushHQ回来后更新应答(Job=%p)", static_cast<void*>(held.pJob));
        // An error type wins over a body and also serves as the error code.
        if (nErrType != 0)
            Answer(pSession, held.pJob, nullptr, nErrType, nErrType, "");
        else if (release.strBody.empty())
            Answer(pSession, held.pJob, nullptr, L2_EXPIRED_ERRTYPE, L2_EXPIRED_ERRCODE,
                   GbkText("行情数据暂不可用").c_str());
        else
            Answer(pSession, held.pJob, &release.strBody, 0, 0, nullptr);
        // Gives back the reference taken when the job was put on hold.
        held.pJob->Release();
    }
    release.aJobs.clear();
}

// --- hooks -----------------------------------------------------------------------------------------------------

int32_t CProtocolSZSDK2KIVSrc::OnSendBefore(ISession* pSession, tagEventInfo* pEvent)
{
    // Returning 1 means the job was taken over here; 0 lets it go on to the server.
    IJob* pJob = pEvent ? pEvent->pJob : nullptr;
    if (!pJob) {
        CORE_LOG(XLOG_ERR, "%s %s", "pEvent->pIJob != NULL", "Must be True");
        return 0;
    }
    if (!m_bEnabled || !pSession || HQJobText(pJob, "ObjClsName") != "CTAJob_Redirect")
        return 0;
    const int nFunc = HQJobInt(pJob, "ReqNo");
    const std::string body = HQJobBytes(pJob, "Body");
    if (nFunc == HQ_FUNC_HQINFO || nFunc == HQ_FUNC_COMBHQ)
        return Merge(pSession, pJob, nFunc, body);
    if (nFunc != HQ_FUNC_TICK && nFunc != HQ_FUNC_QUEUE && nFunc != HQ_FUNC_PUSHHQ)
        return 0;
    // Push requests skip this test, so an "OperType" does not send them to the server.
    if (nFunc != HQ_FUNC_PUSHHQ && HasOperType(HQJobText(pJob, "JobDataString")))
        return 0;
    return Reroute(pSession, pJob, nFunc, body);
}

int32_t CProtocolSZSDK2KIVSrc::Reroute(ISession* pSession, IJob* pJob, int nFunc, const std::string& body)
{
    tagStock stock;
    if (!StockAt(body, 2, 4, stock) || !IsL2Eligible(HQJobInt(pJob, "Target"), stock.setcode, stock.code.c_str()))
        return 0;
    // The job's address serves as its id in the local request and comes back in the answer. The
    // reference taken below keeps the job alive, so no other job can get the same address while
    // the entry exists.
    const uint64_t nJobID = reinterpret_cast<uintptr_t>(pJob);
    const std::string request = BuildL2LocalRequest(static_cast<uint16_t>(nFunc), nJobID, body);
    if (request.empty())
        return 0; // too short for its function: the server answers it
    // Both references and the table entry must exist before the request is posted, because
    // SetAnsData finds the job only through that entry. The stored time lets OnTime end the job if
    // no answer comes.
    pSession->AddRef();
    pJob->Set("AddRef");
    {
        CAutoLock hold(&m_svcLock);
        m_contexts[nJobID] = {pSession, pJob, body, Now()};
    }
    PostLocalAnswer(request.c_str(), "ProtocolSZSDK2KIVSrc", "0", 0, "", false);
    return 1;
}

void CProtocolSZSDK2KIVSrc::SetAnsData(const char* lpszText)
{
    // A text that cannot be parsed is dropped; the job it was meant for stays in the table until
    // OnTime ends it.
    tagL2AnsData ans;
    if (!ParseL2AnsData(lpszText, ans))
        return;
    CORE_LOG(XLOG_INFO, "获取上证云 MP_ZST_NREQ(nFuncID=%d;pIJob=%p)", ans.nFuncID,
             reinterpret_cast<void*>(static_cast<uintptr_t>(ans.nJobID)));
    tagContext context{};
    {
        CAutoLock hold(&m_svcLock);
        auto it = ans.bHasJobID ? m_contexts.find(ans.nJobID) : m_contexts.end();
        if (it == m_contexts.end())
            return; // unknown or already answered
        context = it->second;
        // Removing the entry under the lock lets only one of SetAnsData and OnTime answer the job,
        // and hands the entry's two references to this call.
        m_contexts.erase(it);
    }
    std::string record;
    IXJsonRef parsed;
    if (BuildL2Answer(ans.nFuncID, context.req, ans.data, record, parsed)) {
        Answer(context.pSession, context.pJob, &record, 0, 0, nullptr);
        // A push answer does more than end its own job: it renews the stock's cache and frees the
        // quote requests that waited for it.
        if (ans.nFuncID == HQ_FUNC_PUSHHQ) {
            tagStock stock;
            // The built record has its setcode at 0 and code at 2, while the requests carry them
            // two bytes later.
            StockAt(record, 0, 2, stock);
            tagL2Release hq, mask;
            {
                CAutoLock hold(&m_svcLock);
                tagL2StockCache& cache = m_stocks[StockKeyText(stock.code, stock.setcode)];
                cache.strCode = stock.code.c_str();
                cache.nSetcode = static_cast<int16_t>(stock.setcode);
                L2OnPushUpdate(cache, record, parsed, Now(), hq, mask);
            }
            // Sent after the lock is let go; each list has its own body, one for single-stock and
            // one for combined requests.
            Release(hq, context.pSession, 0);
            Release(mask, context.pSession, 0);
        }
    } else {
        char szText[96];
        snprintf(szText, sizeof szText, "%s(FuncID=%d)", GbkText("行情源应答不符").c_str(), ans.nFuncID);
        Answer(context.pSession, context.pJob, nullptr, L2_EXPIRED_ERRTYPE, L2_EXPIRED_ERRCODE, szText);
    }
    // Drops the references Reroute took, on both the good and the failed path.
    context.pJob->Release();
    context.pSession->Release();
}

int32_t CProtocolSZSDK2KIVSrc::Merge(ISession* pSession, IJob* pJob, int nFunc, std::string body)
{
    const bool bMask = nFunc == HQ_FUNC_COMBHQ;
    tagStock stock;
    if (bMask) {
        int16_t nCount = 0;
        // The count occupies bytes 22 and 23 and the first stock starts at 24. Its code ends at
        // byte 48, which StockAt checks.
        if (body.size() < 24)
            return 0;
        std::memcpy(&nCount, body.data() + 22, 2);
        if (nCount != 1 || !StockAt(body, 24, 26, stock))
            return 0; // several stocks are never merged
    } else if (!StockAt(body, 2, 4, stock) || body.size() < sizeof(mp_hqinfo_req)) {
        // The whole structure must be present because the fields below are written by their
        // offsets.
        return 0;
    }
    if (!IsL2Eligible(HQJobInt(pJob, "Target"), stock.setcode, stock.code.c_str()))
        return 0;
    // Asks for the same parts whatever the caller chose, so the stock's cache sees single-stock
    // requests in one form. The body is a private copy and must be written back to the job.
    if (!bMask) {
        body[offsetof(mp_hqinfo_req, HasHQinfo)] = 1;
        body[offsetof(mp_hqinfo_req, HasExtinfo)] = 1;
        body[offsetof(mp_hqinfo_req, HasCwinfo)] = 1;
        body[offsetof(mp_hqinfo_req, Bspnum)] = 10;
        HQSetJobBody(pJob, body.data(), body.size());
    }
    tagL2Decision decision;
    {
        CAutoLock hold(&m_svcLock);
        const std::string key = StockKeyText(stock.code, stock.setcode);
        // Must be looked up before the next line, which creates the entry.
        const bool bNew = m_stocks.find(key) == m_stocks.end();
        tagL2StockCache& cache = m_stocks[key];
        if (bNew) {
            cache.strCode = stock.code.c_str();
            cache.nSetcode = static_cast<int16_t>(stock.setcode);
        }
        decision = L2DecideRequest(cache, bMask, pJob, Now(), bNew);
        // Taken while the lock is held: once it is free, another thread may release the list and
        // with it the job.
        if (decision.route == emL2Route::Hold)
            pJob->Set("AddRef"); // the waiting list's reference
        // OnRecvAfter recognises the job by these entries. The request is kept because the job's
        // body holds the answer by then.
        if (decision.route == emL2Route::Send) {
            m_reqNos[pJob] = nFunc;
            m_reqs[pJob] = body;
        }
    }
    if (decision.route == emL2Route::Answer) {
        CORE_LOG(XLOG_INFO, "数据为最新有效数据,直接应答");
        Answer(pSession, pJob, &decision.strAnswer, 0, 0, nullptr);
        return 1;
    }
    // A push may accompany both a held and a sent request. It starts outside the lock, since it
    // runs through the session.
    if (decision.bTriggerPush) {
        CORE_LOG(XLOG_INFO, "触发发送PushHQ");
        SendPushHQ(pSession, stock.code.c_str(), stock.setcode);
    }
    return decision.route == emL2Route::Hold ? 1 : 0;
}

void CProtocolSZSDK2KIVSrc::SendPushHQ(ISession* pSession, const char* lpszCode, int nSetcode)
{
    mp_hqpush_req req{};
    req.function = HQ_FUNC_PUSHHQ;
    req.setcode = static_cast<uint16_t>(nSetcode);
    // The structure starts zeroed and one byte is left out of the copy, so a long code is cut but
    // still ends in a zero.
    std::strncpy(req.code, lpszCode ? lpszCode : "", sizeof req.code - 1);
    req.bspnum = 10;
    // If no job can be made, no push goes out and held requests are left to OnTime. The reference
    // from creation is dropped once the session has the job.
    if (IJob* pJob = HQCreateRedirect(pSession, HQ_FUNC_PUSHHQ, &req, sizeof req, 4)) {
        pSession->Execute(pJob);
        pJob->Release();
    }
}

int32_t CProtocolSZSDK2KIVSrc::OnRecvAfter(ISession* pSession, tagEventInfo* pEvent)
{
    IJob* pJob = pEvent ? pEvent->pJob : nullptr;
    if (!pJob) {
        CORE_LOG(XLOG_ERR, "%s %s", "pEvent->pIJob != NULL", "Must be True");
        return 0;
    }
    int nFunc = 0;
    std::string req;
    {
        CAutoLock hold(&m_svcLock);
        auto it = m_reqNos.find(pJob);
        // Jobs that Merge did not note pass through unchanged.
        if (it == m_reqNos.end())
            return 0;
        nFunc = it->second;
        // Both entries go at once. They hold no reference, so a later job at the same address
        // could otherwise be taken for this one.
        m_reqNos.erase(it);
        req = m_reqs[pJob];
        m_reqs.erase(pJob);
    }
    if (req.empty() || HQJobText(pJob, "ObjClsName") != "CTAJob_Redirect")
        return 0;
    const bool bMask = nFunc == HQ_FUNC_COMBHQ;
    const int nErrType = HQJobInt(pJob, "ErrType");
    // A failed answer reaches the cache logic as an empty body.
    const std::string body = nErrType == 0 ? HQJobBytes(pJob, "Body") : std::string();
    tagStock stock;
    if (bMask ? !StockAt(req, 24, 26, stock) : !StockAt(req, 2, 4, stock))
        return 0;
    std::string answer;
    tagL2Release release;
    {
        CAutoLock hold(&m_svcLock);
        auto it = m_stocks.find(StockKeyText(stock.code, stock.setcode));
        if (it == m_stocks.end())
            return 0;
        // True means the job now waits in the cache, so its answer is kept back from the client by
        // returning 1.
        if (L2OnServerAnswer(it->second, bMask, pJob, body, Now(), answer, release)) {
            pJob->Set("AddRef"); // held for the pending push
            return 1;
        }
    }
    // The job's own body is replaced only when the cache logic gave one; otherwise the server's
    // body stands.
    if (nErrType == 0 && !answer.empty())
        HQSetJobBody(pJob, answer.data(), answer.size());
    // Jobs released along with this one end with the same error type if the server failed.
    Release(release, pSession, nErrType);
    return 0;
}

int32_t CProtocolSZSDK2KIVSrc::OnTime(uint32_t)
{
    const time_t now = Now();
    std::vector<tagL2HeldJob> expired;
    std::vector<tagContext> stale;
    {
        // Expired entries are only collected under the lock and answered after it, as in the other
        // paths.
        CAutoLock hold(&m_svcLock);
        for (auto& [key, cache] : m_stocks) {
            std::vector<tagL2HeldJob> jobs = L2ExpireHeld(cache, now);
            expired.insert(expired.end(), jobs.begin(), jobs.end());
        }
        for (auto it = m_contexts.begin(); it != m_contexts.end();) {
            // A wait of exactly L2_HOLD_LIMIT already counts as too long.
            if (now - it->second.tHeld >= L2_HOLD_LIMIT) {
                stale.push_back(it->second);
                it = m_contexts.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!expired.empty()) {
        ISession* pSession = TakeSession(); // held jobs wait on the quote client's session
        // The empty body with error type 0 makes Release end these jobs with the expiry error.
        // Without a session no event is pushed, but their references are still dropped.
        tagL2Release release{expired, std::string()};
        Release(release, pSession, 0);
        if (pSession)
            pSession->Release();
    }
    // These jobs came through Reroute, so each is answered on the session stored with it.
    for (tagContext& context : stale) {
        Answer(context.pSession, context.pJob, nullptr, L2_EXPIRED_ERRTYPE, L2_EXPIRED_ERRCODE,
               GbkText("行情数据暂不可用").c_str());
        context.pJob->Release();
        context.pSession->Release();
    }
    return 0;
}
