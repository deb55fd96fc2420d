/*
 * Keeps a live record per subscribed stock and sits between the application and the quote session
 * to feed it and answer from it. Outgoing quote requests pass OnSendBefore, which either answers
 * them from the record or notes them in m_jobs. Answers pass OnRecvAfter, which looks the job up
 * there and hands the body to StoreAnswer; pushes update the record and are copied to the views
 * that want the stock. Records, job tables, views and the current stock are shared between threads
 * under m_svrLock. A request must be noted before its answer arrives, or the answer is not stored.
 */
#include "SessionManager/HQDataMaintain/CHQDataMaintainSvr.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/HQDataMaintain/MarketTime.h"
#include "ix/IXJsonMix.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

constexpr int kPushEvent = 23;
constexpr int kAnswerEvent = 16;

tagReflexClass g_maintainClass = {"CHQDataMaintainSvr", "HQDataMaintainSvr",
                                  static_cast<int32_t>(sizeof(CHQDataMaintainSvr)), 0,
                                  &CHQDataMaintainSvr::CreateReflexObject};

const char* Text(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

// The dataset separates fields with '|' and rows with a line break, so a code holding one of these
// would shift the columns or split the row.
bool IsPlainCode(const std::string& code)
{
    return !code.empty() && code.find_first_of("|\r\n") == std::string::npos;
}

// Functions not listed share the HQINFO slot. Both callers therefore take HQ_FUNC_PUSHHQ out
// first; otherwise a push request would overwrite the noted snapshot request.
CMaintainData::emReqSlot SlotOf(int nFunc)
{
    switch (nFunc) {
    case HQ_FUNC_COMBHQ: return CMaintainData::REQ_COMBHQ;
    case HQ_FUNC_ZST: return CMaintainData::REQ_ZST;
    case HQ_FUNC_TICK: return CMaintainData::REQ_TICK;
    case HQ_FUNC_FXT: return CMaintainData::REQ_FXT;
    default: return CMaintainData::REQ_HQINFO;
    }
}

} // namespace

// Builds one text dataset from the views' rows: head, column line, then a line per usable code.
// Code 600000 in market 1 with nLX 0, being subscribed, gives "600000|1|0|0|1|1|"; an unsubscribe
// ends in 0 instead. With no usable row the result is empty, unless bEvenEmpty asks for the bare
// head and column line.
std::string ViewSubscribeDataset(const std::vector<tagSubscribeRow>& rows, bool bEvenEmpty)
{
    std::string text = SubscribeDatasetHead() + "1,CODE|2,SC|3,LX|4,PkgType|5,PushType|6,OperType|\r\n";
    bool bAny = false;
    for (const tagSubscribeRow& row : rows) {
        if (!IsPlainCode(row.strCode))
            continue;
        text += row.strCode + "|" + std::to_string(row.nSetcode) + "|" + std::to_string(row.nLX) + "|0|1|" +
                (row.bSubscribe ? "1" : "0") + "|\r\n";
        bAny = true;
    }
    return bAny || bEvenEmpty ? text : std::string();
}

CHQDataMaintainSvr::CHQDataMaintainSvr(IMBClient* pClient, IAppCore* pCore)
    : CHQServiceBase(pClient, pCore, "HQDataMaintainSvr")
{
    // The market table is read once per process: records of a running service read it while another service
    // (a client's own) is being built.
    static std::once_flag loaded;
    std::call_once(loaded, [pCore] { LoadTimeCfg(pCore ? pCore->GetHomePath() : ""); });
    if (ILocalCfg* pCfg = pCore ? pCore->GetSystemCfg() : nullptr) {
        // A missing item reads as -1, so the service is off unless the setting is exactly 1.
        m_bEnabled = pCfg->GetItemAttribute("Public", "UseHQDataMaintain", -1, false) == 1;
        m_nModeCfg = pCfg->GetItemAttribute("HQ", "HQMaintainMode", -1, false);
    }
    // Both clocks start equal, which means no offset until SyncTime has seen a first snapshot.
    m_tSyncLocal = m_tSyncServer = time(nullptr);
    // A switched-off service still exists and takes option calls, but without hooks it sees no
    // jobs or answers.
    if (m_bEnabled)
        HookGlobal();
}

CHQDataMaintainSvr::~CHQDataMaintainSvr()
{
    Unhook(); // before any member goes: a session thread may be inside a handler
    std::map<std::string, SmartPtr<CMaintainData>> stocks;
    {
        CAutoLock hold(&m_svrLock);
        // The map is swapped out under the lock and the records are detached after it is released,
        // so DetachOwner does not run with m_svrLock held.
        stocks.swap(m_stocks);
        m_subscribeJobs.clear();
        m_jobs.clear();
    }
    // A record that outlives the service (held by a caller) must not reach it any more.
    for (auto& [key, record] : stocks)
        record->DetachOwner();
}

IDataService* CHQDataMaintainSvr::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CHQDataMaintainSvr(pClient, pCore);
}

tagReflexClass* CHQDataMaintainSvr::ReflexClass()
{
    return &g_maintainClass;
}

tagReflexClass* CHQDataMaintainSvr::GetReflexClass()
{
    return &g_maintainClass;
}

// Returns 0 when there is no core; UnRegisterTimer takes 0 as "no timer", so a record can hand
// back whatever it got here.
uint32_t CHQDataMaintainSvr::RegisterTimer(unsigned nSeconds, kiv::mobile::IMBTimer* pTimer)
{
    return m_pIAppCore ? m_pIAppCore->RegisterTimer(nSeconds, pTimer, 0) : 0;
}

void CHQDataMaintainSvr::UnRegisterTimer(uint32_t nTimerID)
{
    if (m_pIAppCore && nTimerID)
        m_pIAppCore->UnRegsterTimer(nTimerID);
}

// Having no bound session does not count as down: true needs a session that exists and reports
// itself disconnected.
bool CHQDataMaintainSvr::IsSessionDown()
{
    ISession* pSession = TakeSession();
    if (!pSession)
        return false;
    const bool bDown = !pSession->IsConnected();
    pSession->Release();
    return bDown;
}

// Wraps a request body in a redirect job and runs it on the bound session; true means Execute
// accepted it, not that an answer came. bSelfSend marks the job through its JobDataString, the
// same field OnSendBefore parses for its flags.
bool CHQDataMaintainSvr::SendRedirect(uint16_t nFunc, const void* lpBody, int nLength, int nTarget, bool bSelfSend)
{
    ISession* pSession = TakeSession();
    IJob* pJob = HQCreateRedirect(pSession, nFunc, lpBody, static_cast<size_t>(nLength), nTarget);
    // Past this check pSession is used without a test, so HQCreateRedirect must give no job for a
    // null session.
    if (!pJob) {
        if (pSession)
            pSession->Release();
        return false;
    }
    if (bSelfSend)
        pJob->Set("JobDataString", "{\"SelfSend\":\"1\"}");
    const bool bSent = pSession->Execute(pJob) == 0;
    pJob->Release();
    pSession->Release();
    return bSent;
}

// Sends a subscription dataset. With a key, the job is remembered so that OnRecvAfter can route
// its answer to that stock's record; a null key, as used for the views' datasets, leaves the
// answer unmatched to a record.
bool CHQDataMaintainSvr::SendSubscribe(const char* lpszKey, const char* lpszBody, int nLength)
{
    ISession* pSession = TakeSession();
    IJob* pJob = pSession ? pSession->CreateJob("CTAJob_InetTQL", 0, 5) : nullptr;
    if (!pJob) {
        if (pSession)
            pSession->Release();
        return false;
    }
    pJob->Set("Name", "ZiziVO.Subscribe");
    // The terminating zero travels with the dataset.
    std::string body(lpszBody, static_cast<size_t>(nLength));
    HQSetJobBody(pJob, body.c_str(), body.size() + 1);
    if (lpszKey) {
        // The entry is made before Execute because the answer may arrive on another thread before
        // Execute returns; a lookup would then miss it. The lock is let go before the call, and a
        // failed send takes the entry out again.
        CAutoLock hold(&m_svrLock);
        m_subscribeJobs[pJob] = lpszKey;
    }
    const bool bSent = pSession->Execute(pJob) == 0;
    if (!bSent && lpszKey) {
        CAutoLock hold(&m_svrLock);
        m_subscribeJobs.erase(pJob);
    }
    pJob->Release();
    pSession->Release();
    return bSent;
}

// Tells the application about a change in a record: the operation and the stock go as JSON, the
// text goes beside it. Null operation and code become empty strings, while lpszText is handed on
// as it is.
void CHQDataMaintainSvr::PostNotify(const char* lpszOperType, const char* lpszText, const char* lpszCode,
                                    int nSetcode)
{
    IXJsonRef json(JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    HQJsonPut(json, "OperType", JsonVariantNewString(Text(lpszOperType)));
    HQJsonPut(json, "Code", JsonVariantNewString(Text(lpszCode)));
    HQJsonPut(json, "SetCode", JsonVariantNewInteger(nSetcode));
    PostLocalAnswer(HQJsonText(json).c_str(), "HQDataNotify", "0", 0, lpszText, false);
}

// Returns a counted pointer rather than a bare one, so the record stays alive for the caller even
// if another thread removes it from the map meanwhile. An unknown key gives a null pointer.
SmartPtr<CMaintainData> CHQDataMaintainSvr::GetMaintainPrt(const std::string& key)
{
    CAutoLock hold(&m_svrLock);
    auto it = m_stocks.find(key);
    return it == m_stocks.end() ? SmartPtr<CMaintainData>() : it->second;
}

void CHQDataMaintainSvr::SetMaintainPrt(const std::string& key, const SmartPtr<CMaintainData>& record)
{
    CAutoLock hold(&m_svrLock);
    m_stocks[key] = record;
}

void CHQDataMaintainSvr::DelMaintainPrt(const std::string& key)
{
    SmartPtr<CMaintainData> gone;
    {
        CAutoLock hold(&m_svrLock);
        auto it = m_stocks.find(key);
        if (it == m_stocks.end())
            return;
        // This second reference keeps the record alive past the erase, so that it can be detached,
        // and perhaps destroyed, after the lock is released.
        gone = it->second;
        m_stocks.erase(it);
    }
    gone->DetachOwner(); // its timers stop; a caller still holding it keeps a quiet record
}

bool CHQDataMaintainSvr::IfCurUseMaintain(const std::string& key)
{
    return GetMaintainPrt(key).Get() != nullptr;
}

bool CHQDataMaintainSvr::IfGetSYZL2Data(IJob* pJob, int nSetcode, const char* lpszCode)
{
    if (!pJob || !lpszCode || HQJobInt(pJob, "Target") != 4 || nSetcode != 1)
        return false;
    if (lpszCode[0] != '6' && lpszCode[0] != '9')
        return false;
    // The unsigned cast folds two limits into one test: codes from 1000 to 989999 pass. "600000"
    // gives 599000 and passes; "999" gives -1, which wraps to a huge number and fails, as does
    // "990000" with 989000.
    return static_cast<unsigned>(atoi(lpszCode) - 1000) <= 988999u;
}

// --- options ---------------------------------------------------------------------------------------------------

int32_t CHQDataMaintainSvr::SetOptEx(const char* lpszKey, va_list args)
{
    const std::string key = Text(lpszKey);
    if (key != "SubscribeStock" && key != "UnSubscribeStock" && key != "MoreSubscribeStock")
        return CDataServiceBase::SetOptEx(lpszKey, args);
    if (!m_bEnabled)
        return 0;
    // A stock already held goes to its record's ZiziVOSubscribe, and the current stock stays as it
    // was. A new stock gets a record and becomes the current one, whose snapshots StoreAnswer
    // accepts; the pending flag lets the first of these set the clock.
    if (key == "SubscribeStock") {
        const std::string code = Text(va_arg(args, const char*));
        const int nSetcode = va_arg(args, int);
        const int nServerType = va_arg(args, int);
        m_nServerType = nServerType;
        const std::string stock = StockKey(code.c_str(), nSetcode);
        if (SmartPtr<CMaintainData> record = GetMaintainPrt(stock)) {
            record->ZiziVOSubscribe(nServerType, code.c_str(), nSetcode, false);
            return 0;
        }
        SmartPtr<CMaintainData> record(new CMaintainData(this, code.c_str(), nSetcode));
        CAutoLock hold(&m_svrLock);
        m_strCurCode = code.c_str();
        m_nCurSetcode = nSetcode;
        m_bTimeSyncPending = true;
        m_stocks[stock] = record;
        return 0;
    }
    if (key == "UnSubscribeStock") {
        const std::string code = Text(va_arg(args, const char*));
        const int nSetcode = va_arg(args, int);
        const std::string stock = StockKey(code.c_str(), nSetcode);
        SmartPtr<CMaintainData> record = GetMaintainPrt(stock);
        if (!record)
            return 0;
        // Unsubscribing comes before removal because DelMaintainPrt cuts the record off from this
        // service, which is its way to the session.
        record->ZiziVOSubscribe(0, code.c_str(), nSetcode, true);
        {
            CAutoLock hold(&m_svrLock);
            m_strCurCode = "";
            m_nCurSetcode = -1;
        }
        DelMaintainPrt(stock);
        return 0;
    }
    // "MoreSubscribeStock"
    const std::string view = Text(va_arg(args, const char*));
    const char* lpszJson = va_arg(args, const char*);
    std::vector<tagSubscribeRow> rows;
    {
        // The views are updated under the lock, but the rows are a local copy, so sending them
        // happens with the lock free.
        CAutoLock hold(&m_svrLock);
        if (!m_views.Update(view, lpszJson, rows))
            CORE_LOG(XLOG_WARN, "Json数据解析失败(%s)", Text(lpszJson));
    }
    return SendViewRows(rows, false);
}

// 0 when sent or nothing to send; 1 when no session is bound or no job could be made.
int CHQDataMaintainSvr::SendViewRows(const std::vector<tagSubscribeRow>& rows, bool bEvenEmpty)
{
    const std::string text = ViewSubscribeDataset(rows, bEvenEmpty);
    if (text.empty())
        return 0;
    return SendSubscribe(nullptr, text.data(), static_cast<int>(text.size())) ? 0 : 1;
}

int32_t CHQDataMaintainSvr::GetOptEx(const char* lpszKey, va_list args)
{
    const std::string key = Text(lpszKey);
    if (key == "IfSubscribeStock") {
        // The text is "code,market", for instance "600000,1". Each part is cut to 15 characters;
        // without a comma the whole text is the code and the market stays empty, giving the key
        // "600000,".
        const std::string text = Text(va_arg(args, const char*));
        const size_t comma = text.find(',');
        std::string code = text.substr(0, comma).substr(0, 15);
        std::string setcode = comma == std::string::npos ? std::string() : text.substr(comma + 1).substr(0, 15);
        return IfCurUseMaintain(code + "," + setcode) ? 0 : 1;
    }
    if (key == "SubsrcibeNum") {
        CAutoLock hold(&m_svrLock);
        return static_cast<int32_t>(m_stocks.size());
    }
    if (key == "GetCurSetCode") {
        CAutoLock hold(&m_svrLock);
        return m_nCurSetcode;
    }
    // The position in this array is the kind used below: index 4 selects the multi-stock request
    // layout, and the final switch depends on the same order.
    static const char* const kGetKeys[] = {"GetHQInfo", "GetZST", "GetTick", "GetFXT", "GetCombHQ"};
    int nKind = -1;
    for (int i = 0; i < 5; i++)
        if (key == kGetKeys[i])
            nKind = i;
    if (nKind < 0)
        return CDataServiceBase::GetOptEx(lpszKey, args);
    // No request length is passed, so the caller must supply enough bytes for the fixed offsets:
    // 48 for "GetCombHQ" (26 + 22), 26 for the others (4 + 22). *pnCapacity goes in as the
    // buffer's room and comes out as the getter's result.
    const unsigned char* lpReq = va_arg(args, const unsigned char*);
    char* lpBuffer = va_arg(args, char*);
    int* pnCapacity = va_arg(args, int*);
    if (!lpReq || !lpBuffer || !pnCapacity) {
        CORE_VERIFY(lpReq != NULL && lpBuffer != NULL && pnCapacity != NULL);
        return 0;
    }
    std::string stock;
    if (nKind == 4) {
        // Only a request of exactly one stock: its market at 24, its code at 26.
        int16_t nCount = 0;
        std::memcpy(&nCount, lpReq + 22, 2);
        if (nCount != 1)
            return 0;
        int16_t nSetcode = 0;
        std::memcpy(&nSetcode, lpReq + 24, 2);
        // One byte longer than the copied 22 and zeroed, so a code filling its whole field is
        // still terminated.
        char code[23] = {};
        std::memcpy(code, lpReq + 26, 22);
        stock = StockKey(code, nSetcode);
    } else {
        int16_t nSetcode = 0;
        std::memcpy(&nSetcode, lpReq + 2, 2);
        char code[23] = {};
        std::memcpy(code, lpReq + 4, 22);
        stock = StockKey(code, nSetcode);
    }
    SmartPtr<CMaintainData> record = GetMaintainPrt(stock);
    if (!record)
        return 0;
    switch (nKind) {
    case 0: *pnCapacity = record->GetHQInfo(lpReq, lpBuffer, *pnCapacity); break;
    case 1: *pnCapacity = record->GetZST(lpReq, lpBuffer, *pnCapacity); break;
    case 2: *pnCapacity = record->GetTick(lpReq, lpBuffer, *pnCapacity); break;
    case 3: *pnCapacity = record->GetLastFXT(lpReq, lpBuffer, *pnCapacity); break;
    default: *pnCapacity = record->GetCombHQ(lpReq, lpBuffer, *pnCapacity); break;
    }
    return 0;
}

// --- hooks -----------------------------------------------------------------------------------------------------

int32_t CHQDataMaintainSvr::OnSendBefore(ISession* pSession, tagEventInfo* pEvent)
{
    IJob* pJob = pEvent ? pEvent->pJob : nullptr;
    if (!pJob) {
        CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "%s %s", "pEvent->pIJob != NULL", "Must be True");
        return 0;
    }
    {
        CAutoLock hold(&m_svrLock);
        if (m_nCurSetcode > 1)
            return 0; // other markets' jobs pass untouched
    }
    const std::string cls = HQJobText(pJob, "ObjClsName");
    const int nFunc = cls == "CTAJob_Redirect" ? HQJobInt(pJob, "ReqNo") : 0;
    const std::string jobData = HQJobText(pJob, "JobDataString");
    const tagJobDataFlags flags = ParseJobDataString(jobData.c_str());
    if (flags.bNoUpdate || !IsMaintainedFunc(nFunc))
        return 0;
    const std::string body = HQJobBytes(pJob, "Body");
    std::string stock;
    StockKeyOfRequest(nFunc, body.data(), static_cast<int>(body.size()), stock);
    SmartPtr<CMaintainData> record = stock.empty() ? SmartPtr<CMaintainData>() : GetMaintainPrt(stock);
    // A job with an operation type is tried locally for any maintained function except the push
    // request. Without one, WantsLocalAnswer decides, and HQ_FUNC_FXT always goes out.
    const bool bLocal = nFunc != HQ_FUNC_PUSHHQ &&
        (flags.bOperTyped ||
         (nFunc != HQ_FUNC_FXT && WantsLocalAnswer(nFunc, flags, record.Get(), body.data(),
                                                   static_cast<int>(body.size()))));
    BindSession(pSession, true);
    // If the record is missing or cannot answer, the job goes out after all, but without passing
    // NoteJob, so it is not entered in m_jobs.
    if (bLocal)
        return LocalAnswerJob(pSession, pJob, nFunc, stock, jobData.c_str(), body.data(),
                              static_cast<int>(body.size()))
            ? 1
            : 0;
    NoteJob(pJob, nFunc, stock, body.data(), static_cast<int>(body.size()));
    return 0;
}

// Turns the request job into its own answer: the body is replaced by the record's data and the
// same job is pushed back to the session as an answer event. The body is touched only once an
// answer exists, so after a false return the job can still be sent unchanged.
bool CHQDataMaintainSvr::LocalAnswerJob(ISession* pSession, IJob* pJob, int nFunc, const std::string& key,
                                        const char* lpszJobData, const void* lpBody, int nLength)
{
    SmartPtr<CMaintainData> record = key.empty() ? SmartPtr<CMaintainData>() : GetMaintainPrt(key);
    std::string answer;
    if (!record || !LocalAnswer(nFunc, record.Get(), lpBody, nLength, answer))
        return false;
    HQSetJobBody(pJob, answer.data(), answer.size());
    std::string code;
    {
        CAutoLock hold(&m_svrLock);
        code = m_strCurCode.c_str();
    }
    CORE_LOG(XLOG_INFO,
             nFunc == HQ_FUNC_COMBHQ ? "获取维护数据 CombHQ(Stock=%s;DataStr=%s,Func=%d)"
                                     : "获取维护数据(Stock=%s;DataStr=%s,Func=%d)",
             code.c_str(), lpszJobData, nFunc);
    tagEventInfo event{kAnswerEvent, pSession, pJob};
    pSession->PushEvent(event, false);
    return true;
}

// Prepares an outgoing request so that its answer can be stored later: the record keeps the
// request bytes, and m_jobs keeps the function under the job's pointer. Requests the record has no
// use for are left out, and their answers then pass without being stored.
void CHQDataMaintainSvr::NoteJob(IJob* pJob, int nFunc, const std::string& key, const void* lpBody, int nLength)
{
    std::string code;
    {
        CAutoLock hold(&m_svrLock);
        code = m_strCurCode.c_str();
    }
    CORE_LOG(XLOG_INFO, "设置维护请求初始数据(Stock=%s;Func=%d)", code.c_str(), nFunc);
    std::string body(static_cast<const char*>(lpBody), static_cast<size_t>(nLength));
    SmartPtr<CMaintainData> record = key.empty() ? SmartPtr<CMaintainData>() : GetMaintainPrt(key);
    bool bNote = true;
    switch (nFunc) {
    case HQ_FUNC_HQINFO: {
        mp_hqinfo_req req;
        // A snapshot request without quote data is widened to ask for both parts, since
        // StoreAnswer rejects a snapshot whose HasHQinfo is not 1. The changed body goes into the
        // job and is also the one noted in the record, so the two agree.
        if (ReadRecord(body.data(), nLength, 0, req) && req.HasHQinfo == 0) {
            body[offsetof(mp_hqinfo_req, HasHQinfo)] = 1;
            body[offsetof(mp_hqinfo_req, HasExtinfo)] = 1;
            HQSetJobBody(pJob, body.data(), body.size());
        }
        bNote = record.Get() != nullptr;
        break;
    }
    case HQ_FUNC_COMBHQ: bNote = !key.empty(); break;
    case HQ_FUNC_FXT: {
        mp_fxt_req req;
        bNote = ReadRecord(body.data(), nLength, 0, req) && req.LINETYPE == 4;
        break;
    }
    case HQ_FUNC_TICK: {
        mp_tick_req req;
        // Requests for 100 ticks or more are not noted; 99 still is.
        bNote = ReadRecord(body.data(), nLength, 0, req) && req.wantnum < 100;
        break;
    }
    default: break;
    }
    if (!bNote)
        return;
    // StoreAnswer needs this request to interpret the answer. Push requests are skipped, as their
    // answers are stored without one.
    if (record && nFunc != HQ_FUNC_PUSHHQ)
        record->SetReqInfo(SlotOf(nFunc), body.data(), static_cast<int>(body.size()));
    CAutoLock hold(&m_svrLock);
    m_jobs[pJob] = nFunc;
}

// Sorts incoming events: pushes, answers to subscriptions, and answers to noted requests. 1 keeps
// the event from the application, 0 lets it through.
int32_t CHQDataMaintainSvr::OnRecvAfter(ISession* pSession, tagEventInfo* pEvent)
{
    IJob* pJob = pEvent ? pEvent->pJob : nullptr;
    if (!pJob)
        return 0;
    const std::string jobData = HQJobText(pJob, "JobDataString");
    const int nErrType = HQJobInt(pJob, "ErrType");
    // The empty JobDataString tells a server's push from the copies OnPush makes, which carry a
    // ViewID there. Without this test the copies would be taken for new pushes and copied again.
    if (pEvent->nEventType == kPushEvent && jobData.empty()) {
        if (nErrType == 0)
            OnPush(pSession, pJob);
        return 1; // the application sees pushes only as the per-view copies
    }
    const std::string body = HQJobBytes(pJob, "Body");
    if (ParseJobDataString(jobData.c_str()).bCacheFlag)
        return 0;
    std::string subscribed;
    int nFunc = 0;
    bool bSubscribeJob = false;
    {
        CAutoLock hold(&m_svrLock);
        // Entries are erased on lookup, for failed answers too. The pointer is only a key: left
        // behind, it could match a later job created at the same address.
        if (auto it = m_subscribeJobs.find(pJob); it != m_subscribeJobs.end()) {
            subscribed = it->second;
            m_subscribeJobs.erase(it);
            bSubscribeJob = true;
        } else if (auto job = m_jobs.find(pJob); job != m_jobs.end()) {
            nFunc = job->second;
            m_jobs.erase(job);
        }
    }
    if (bSubscribeJob) {
        if (SmartPtr<CMaintainData> record = GetMaintainPrt(subscribed))
            record->ZiziVOSubscribeAns(nErrType, body.data(), static_cast<int>(body.size()));
        return 1;
    }
    if (nErrType != 0 || !IsStoredAnswerFunc(nFunc))
        return 0;
    std::string current;
    {
        CAutoLock hold(&m_svrLock);
        current = std::string(m_strCurCode.c_str()) + "," + std::to_string(m_nCurSetcode);
    }
    CORE_LOG(XLOG_INFO, "行情数据应答数据(ErrType=%d;Stock=%s,doMain=%d;Func=%d)", nErrType, jobData.c_str(),
             IfCurUseMaintain(current) ? 1 : 0, nFunc);
    if (body.empty())
        return 0;
    CORE_LOG(XLOG_INFO, "设置维护应答初始数据(ErrType=%d;Stock=%s;Func=%d)", nErrType, jobData.c_str(), nFunc);
    StoreAnswer(nFunc, body.data(), static_cast<int>(body.size()));
    // Answers to the push request stay inside the service; other stored answers also go on to the
    // application that asked.
    return nFunc == HQ_FUNC_PUSHHQ ? 1 : 0;
}

// Files an answer in the record of the stock named in the answer itself. It returns false when the
// stock has no record, no matching request was noted, or the data does not fit.
bool CHQDataMaintainSvr::StoreAnswer(int nFunc, const void* lpBody, int nLength)
{
    std::string stock;
    if (nFunc == HQ_FUNC_QUEUE || !StockKeyOfAnswer(nFunc, lpBody, nLength, stock))
        return false;
    SmartPtr<CMaintainData> record = GetMaintainPrt(stock);
    if (!record)
        return false;
    // Must precede the request lookup: NoteJob keeps no request for this function, so GetReqInfo
    // could not supply one of its own.
    if (nFunc == HQ_FUNC_PUSHHQ)
        return record->SetPushHQ(lpBody, nLength, HQ_FUNC_PUSHHQ);
    std::string req;
    if (!record->GetReqInfo(SlotOf(nFunc), req))
        return false;
    switch (nFunc) {
    case HQ_FUNC_HQINFO: {
        mp_hqinfo_ans_head head;
        mp_hqinfo hq;
        if (!ReadRecord(lpBody, nLength, 0, head) || head.Bspnum == 0 || head.HasHQinfo != 1 ||
            !ReadRecord(lpBody, nLength, HQINFO_ANS_HEAD, hq))
            return false;
        {
            CAutoLock hold(&m_svrLock);
            char code[23] = {};
            std::memcpy(code, head.baseinfo.code, sizeof head.baseinfo.code);
            if (m_strCurCode != code || m_nCurSetcode != head.baseinfo.setcode)
                return false; // only the current stock's snapshot is stored
        }
        // The exchange lets one snapshot per new subscription set the clock, even if two arrive
        // together. It stands after the current-stock check so that another stock's answer cannot
        // use up the flag.
        if (m_bTimeSyncPending.exchange(false))
            SyncTime(hq);
        return record->SetHQInfo(req.data(), static_cast<int>(req.size()), lpBody, nLength, HQ_FUNC_HQINFO);
    }
    case HQ_FUNC_COMBHQ:
        return record->SetCombHQ(req.data(), static_cast<int>(req.size()), lpBody, nLength);
    case HQ_FUNC_ZST: return record->SetZST(req.data(), static_cast<int>(req.size()), lpBody, nLength);
    case HQ_FUNC_FXT: return record->SetFXT(req.data(), static_cast<int>(req.size()), lpBody, nLength);
    case HQ_FUNC_TICK: return record->SetTick(req.data(), static_cast<int>(req.size()), lpBody, nLength);
    default: return false;
    }
}

// Works out how far the server's clock is from the local one, using the session's "ServerNow" and
// the snapshot's own date and time. When the session gives no time, the local time stands in, and
// ComputeTimeOffset still has the quote's time to work with.
void CHQDataMaintainSvr::SyncTime(const mp_hqinfo& hq)
{
    time_t nServer = 0;
    if (ISession* pSession = TakeSession()) {
        char szNow[32] = {};
        pSession->GetOpt("ServerNow", szNow);
        // GetOpt is not told the buffer's size, so the last byte is forced to zero before the text
        // is read as a number.
        szNow[sizeof szNow - 1] = 0;
        nServer = atol(szNow);
        pSession->Release();
    }
    const time_t nLocal = GetLocalTime();
    if (nServer == 0)
        nServer = nLocal;
    tagTimeSyncInfo info;
    const int nOffset = ComputeTimeOffset(nServer, nLocal, hq.HQDate, hq.HQTime, &info);
    CORE_LOG(XLOG_INFO, "StartTimeServer=%d,TimeLocal=%d,OffSet=%d,LTime=%d,HQTime=%d,HQDate=%d,STime=%d",
             static_cast<int>(nServer), static_cast<int>(nLocal), static_cast<int>(nServer - nLocal),
             info.nLocalSeconds, static_cast<int>(hq.HQTime), static_cast<int>(hq.HQDate), info.nServerSeconds);
    if (info.bQuoteTime)
        CORE_LOG(XLOG_INFO, "StartTimeServer=%d,TimeLocal=%d,OffSet=%d,LTime=%d,HQTime=%d,HQDate=%d,Gap=%d,STime=%d",
                 static_cast<int>(nLocal + nOffset), static_cast<int>(nLocal), nOffset, info.nLocalSeconds,
                 static_cast<int>(hq.HQTime), static_cast<int>(hq.HQDate), info.nServerSeconds - info.nQuoteSeconds,
                 info.nServerSeconds);
    m_nTimeOffset = nOffset;
    {
        // Both times change under one lock so that a reader holding it gets a matching pair: local
        // 1000 with offset 5 gives server 1005.
        CAutoLock hold(&m_svrLock);
        m_tSyncLocal = nLocal;
        m_tSyncServer = nLocal + nOffset;
    }
}

// Handles a server push in two steps: the stock's record is updated first, then each interested
// view gets a job of its own. A view can thus receive pushes for a stock that has no record.
void CHQDataMaintainSvr::OnPush(ISession* pSession, IJob* pJob)
{
    std::string pushBody = HQJobBytes(pJob, "PushBody");
    if (pushBody.empty())
        pushBody = HQJobBytes(pJob, "Body");
    const int nKind = HQJobInt(pJob, "PushType");
    const char* lpRecord = nullptr;
    int nRecord = 0;
    // The split record is used for the key and the stored data; the views' copies carry the whole
    // push body.
    if (!SplitPushBody(pushBody.data(), static_cast<int>(pushBody.size()), lpRecord, nRecord))
        return;
    if (nKind != HQ_PUSH_QUOTE && nKind != HQ_PUSH_QUEUE)
        return;
    std::string stock;
    if (!StockKeyOfAnswer(0, lpRecord, nRecord, stock))
        return;
    if (SmartPtr<CMaintainData> record = GetMaintainPrt(stock)) {
        if (nKind == HQ_PUSH_QUEUE)
            record->SetQueue(lpRecord, nRecord);
        else
            record->SetPushHQ(lpRecord, nRecord, HQ_PUSH_QUOTE);
    }
    std::vector<std::string> views;
    {
        // The view names are copied out so that creating jobs and pushing events happens without
        // the lock.
        CAutoLock hold(&m_svrLock);
        views = m_views.ViewsOf(stock);
    }
    const std::string cls = HQJobText(pJob, "ObjClsName");
    unsigned long long nJobData = 0;
    pJob->Get("JobData", &nJobData);
    for (const std::string& view : views) {
        if (view.empty())
            break;
        IJob* pCopy = pSession->CreateJob(cls.c_str(), nJobData, 5);
        // When the session cannot make a job, the remaining views are given up for this push as
        // well.
        if (!pCopy)
            break;
        HQSetJobBody(pCopy, pushBody.data(), pushBody.size());
        pCopy->Set("PushType", nKind);
        // The ViewID tells the application which view the copy is for and makes OnRecvAfter let it
        // pass.
        IXJsonRef json(JsonVariantNew(nullptr, nullptr, JT_OBJECT));
        HQJsonPut(json, "ViewID", JsonVariantNewString(view.c_str()));
        pCopy->Set("JobDataString", HQJsonText(json).c_str());
        tagEventInfo event{kPushEvent, pSession, pCopy};
        pSession->PushEvent(event, false);
        // Gives up this function's own reference once the event has been handed over.
        pCopy->Release();
    }
}

int32_t CHQDataMaintainSvr::OnSessionLoginSuccess(ISession* pSession)
{
    {
        // The session pointer is guarded by the base's m_lock, not m_svrLock. Logins of sessions
        // other than the bound one are ignored.
        CAutoLock hold(&m_lock);
        if (!pSession || pSession != m_pISession)
            return 0;
    }
    std::vector<tagSubscribeRow> rows;
    bool bViews = false;
    {
        CAutoLock hold(&m_svrLock);
        // After a new login the records' flags are reset and the views' rows are rebuilt in the
        // same locked step, so no subscription change can slip in between; the dataset is sent
        // after the lock is released.
        for (auto& [key, record] : m_stocks)
            record->ReSetFlag();
        rows = m_views.Rebuild();
        bViews = m_views.HasViews(); // their dataset goes out even when it holds no row
    }
    if (bViews)
        SendViewRows(rows, true);
    return 0;
}
