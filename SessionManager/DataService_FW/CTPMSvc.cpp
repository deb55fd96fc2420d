/*
 * Logs in a push connection with the help of a second, backstage connection, and passes the push
 * events on to a swap session. Commit creates all three but connects only the backstage link,
 * whose login reports event type 4 to the service. The service then connects the TPM session,
 * requests an SSO token over the backstage link, and sends it in a binary announce whose answer
 * completes the login. RunParam must be set before Commit, which reads the login values from it.
 * Sessions reach these objects through detachable sinks, and strings that change later are guarded
 * by m_lock.
 */
#include "SessionManager/DataService_FW/CTPMSvc.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/DataService_FW/SelfStockIx.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kiv::mobile;

namespace {

constexpr size_t kRequestSize = 512;
// Both the ACL.checkuser and the SSO:applysso answers are opened under this one structure name.
constexpr const char* kAnswerStruct = "ACL:checkuser";

std::string Arg(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

// Field n (from 0) of a ";"-separated text, at most 31 characters.
std::string MachineField(const char* lpszInfo, size_t nIndex)
{
    const std::string info = Arg(lpszInfo);
    size_t start = 0;
    for (size_t i = 0; i < nIndex; ++i) {
        start = info.find(';', start);
        if (start == std::string::npos)
            return "";
        ++start;
    }
    // For "a;b;c" and index 1, start has moved to 2 and the next ';' is at 3, which gives "b". For
    // the last field find returns npos, and the oversized length makes substr take the rest.
    return info.substr(start, info.find(';', start) - start).substr(0, 31);
}

// Copies the text, so the result stays usable after the job is released. A null job, or a value
// left null, gives an empty string.
std::string JobText(kiv::rudiv::IJob* pJob, const char* lpszKey)
{
    const char* lpszValue = nullptr;
    if (pJob)
        pJob->Get(lpszKey, &lpszValue);
    return Arg(lpszValue);
}

int JobInt(kiv::rudiv::IJob* pJob, const char* lpszKey)
{
    int nValue = 0;
    if (pJob)
        pJob->Get(lpszKey, &nValue);
    return nValue;
}

std::string JobBody(kiv::rudiv::IJob* pJob)
{
    const unsigned char* lpBody = nullptr;
    int nLength = 0;
    if (pJob)
        pJob->Get("Body", &lpBody, &nLength);
    // Built from pointer and length, not as a C string, because raw answers may contain zero bytes
    // and TPMAnnounceAns reads them by position.
    return lpBody && nLength > 0 ? std::string(reinterpret_cast<const char*>(lpBody), static_cast<size_t>(nLength))
                                 : std::string();
}

// The name of an answer: the request number of a redirect, the call name, or the raw command number.
std::string AnswerName(kiv::rudiv::IJob* pJob, bool bRaw)
{
    const std::string cls = JobText(pJob, "ObjClsName");
    if (cls == "CTAJob_Redirect")
        return std::to_string(JobInt(pJob, "ReqNo"));
    if (cls == "CTAJob_InetTQL")
        return JobText(pJob, "Name");
    // Command numbers count only for callers that ask for them. LoginStage needs "10200", while
    // OnTPLinkAns waits for a named call and passes false.
    if (bRaw && cls == "CTAJob_RAW")
        return std::to_string(JobInt(pJob, "CmdNo"));
    return "";
}

// Writes the lowest byte first: 0x0102 with size 4 at position 33 gives 02 01 00 00 in bytes 33 to
// 36. The string is not grown, so it must already reach nAt + nSize.
void PutLe(std::string& bytes, size_t nAt, uint64_t nValue, size_t nSize)
{
    for (size_t i = 0; i < nSize; ++i)
        bytes[nAt + i] = static_cast<char>((nValue >> (8 * i)) & 0xFF);
}

// Both callers set these options before they call Init on the session.
void SetSessionOptions(ISession* pSession, bool bBackstage, const std::string& clientVer)
{
    if (bBackstage) {
        pSession->SetOpt("OpenJobName", "CTAJob_OpenEx");
        pSession->SetOpt("LazyTimeOut", 10);
        pSession->SetOpt("UseJobCache", 1);
    } else {
        pSession->SetOpt("OpenJobName", "CTAJob_Open");
    }
    pSession->SetOpt("PushQueueTag", 1);
    pSession->SetOpt("ClientInfo", "androidPush", "gPhone", 44, clientVer.c_str(), 0, "", "", "", 0);
}

// Pops one event of the session and hands it to the link's login stage (jobs of type 2) or run stage (5 and 6),
// then releases its job.
template <typename Link>
void PopOne(ISession* pSession, Link& link)
{
    tagEventInfo event{};
    if (!pSession || !pSession->PopEvent(event))
        return;
    // JobInt gives 0 for a null job, so an event without a job reaches neither stage.
    const int nJobType = JobInt(event.pJob, "JobType");
    if (nJobType == 2)
        link.LoginStage(event);
    else if (nJobType == 5 || nJobType == 6)
        link.RunStage(event);
    // The job is released here whether or not a stage took the event, so a stage must not release
    // it and must copy what it wants to keep.
    if (event.pJob)
        event.pJob->Release();
}

} // namespace

// ---- sinks ----

CLinkSink* CLinkSink::Make(IMsgNotify* pTarget)
{
    // Sinks are added to this static list and not removed, so the pointer a session holds stays
    // valid after its target is gone. The cost is one small object for each link made.
    static std::mutex s_mutex;
    static std::vector<std::unique_ptr<CLinkSink>> s_sinks;
    std::lock_guard<std::mutex> hold(s_mutex);
    s_sinks.push_back(std::make_unique<CLinkSink>(pTarget));
    return s_sinks.back().get();
}

// The lock is held for the whole call into the target. Detach therefore waits for a running
// callback to finish, and no new one reaches the target afterwards.
void CLinkSink::Notify()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_pTarget)
        m_pTarget->Notify();
}

// Must not be called from inside the target's own Notify: the mutex is not recursive, and the same
// thread would lock it twice. For the same reason the service must not be destroyed from one of
// its callbacks.
void CLinkSink::Detach()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_pTarget = nullptr;
}

// ---- the backstage link ----

CBackstageTP::CBackstageTP(CTPMSvc* pSvc, IAppCore* pCore)
    : m_pSvc(pSvc), m_pSink(CLinkSink::Make(this)), m_pCore(pCore)
{
}

CBackstageTP::~CBackstageTP()
{
    if (m_pClient)
        m_pClient->Release();
}

// Has to come before Init, which reads the cluster, and before the login, which reads the token
// and the OID.
void CBackstageTP::SetRunParam(const std::string& token, const std::string& oid, const std::string& cluster)
{
    CAutoLock hold(&m_lock);
    m_strCurToken = token;
    m_strOID = oid;
    m_strCluster = cluster;
}

// Returns a copy made under the lock, so LoginStage may replace the member while the caller still
// uses the old text.
std::string CBackstageTP::KIVID()
{
    CAutoLock hold(&m_lock);
    return m_strKIVID;
}

std::string CBackstageTP::ZH()
{
    CAutoLock hold(&m_lock);
    return m_strZH;
}

std::string CBackstageTP::OID()
{
    CAutoLock hold(&m_lock);
    return m_strOID;
}

ISession* CBackstageTP::Session()
{
    return m_pClient ? m_pClient->GetSession() : nullptr;
}

// Creates the client and prepares its session, but does not connect; Commit does that afterwards.
// Called again, it releases the earlier client and takes the new one.
bool CBackstageTP::Init()
{
    IMBClient* pClient = m_pCore ? m_pCore->CreateMBClient(static_cast<emConnOption>(64), "BackstageTP") : nullptr;
    if (!pClient)
        return false;
    // This reference is the one given back by the destructor or by a later Init.
    pClient->AddRef();
    if (m_pClient)
        m_pClient->Release();
    m_pClient = pClient;
    ISession* pSession = pClient->GetSession();
    if (!pSession)
        return false;
    std::string cluster;
    {
        // The cluster is copied out so that the lock is not held while the session is being
        // initialised.
        CAutoLock hold(&m_lock);
        cluster = m_strCluster;
    }
    SetSessionOptions(pSession, true, MachineField(m_pCore->GetAppInfo() ? m_pCore->GetAppInfo()->GetMachineInfo()
                                                                          : nullptr,
                                                   13));
    pSession->Init(m_pSink, static_cast<emConnOption>(64), cluster.c_str());
    return true;
}

void CBackstageTP::Notify()
{
    PopOne(Session(), *this);
}

// Answers that arrive after the login belong to the service, which picks out the one for
// SSO:applysso.
void CBackstageTP::RunStage(tagEventInfo& event)
{
    m_pSvc->OnTPLinkAns(event);
}

// Runs the backstage login in two steps: events 18 and 19 send the check request, and event 16
// brings its answer. Other events are ignored.
void CBackstageTP::LoginStage(tagEventInfo& event)
{
    ISession* pSession = event.pSession ? event.pSession : Session();
    if (event.nEventType == 18 || event.nEventType == 19) {
        CSelfStockRequest request("ACL.checkuser", kRequestSize);
        {
            CAutoLock hold(&m_lock);
            request.Set("LoginType", "2");
            request.Set("Token", m_strCurToken);
            request.SetLong("SSOMode", 2);
            request.Set("OID", m_strOID);
        }
        std::string body = request.Finish();
        if (!body.empty())
            body.pop_back(); // the dataset's used length, without its terminating zero
        kiv::rudiv::IJob* pJob = pSession ? pSession->CreateJob("CTAJob_InetTQL", 0, 2) : nullptr;
        if (pJob) {
            pJob->Set("Name", "ACL.checkuser");
            pJob->Set("Body", body.data(), static_cast<unsigned>(body.size()));
            pSession->Execute(pJob);
            pJob->Release();
        }
        return;
    }
    if (event.nEventType != 16 || JobText(event.pJob, "Name") != "ACL.checkuser")
        return;
    const int nErrType = JobInt(event.pJob, "ErrType");
    if (nErrType != 0) {
        if (ISession* pOwn = Session())
            pOwn->AbortLoginOperator();
        CoreLogLine(XLOG_ERR, nErrType, __LINE__, __FILE__, "后台服务TP链接登陆失败(%s)",
                    JobText(event.pJob, "ErrInfo").c_str());
        return;
    }
    const std::string body = JobBody(event.pJob);
    CSelfStockAnswer answer;
    const bool bOpen = answer.Open(kAnswerStruct, body.data(), static_cast<unsigned>(body.size()));
    // An answer that cannot be opened counts as -1, so it takes the same path as a refusal by the
    // server: log, abort the login, stop.
    const int nReturn = bOpen ? answer.ReturnNo() : -1;
    if (nReturn != 0) {
        CoreLogLine(XLOG_ERR, nReturn, __LINE__, __FILE__, "后台服务TP链接校验失败(%s)",
                    bOpen ? answer.ErrMsg().substr(0, 63).c_str() : "");
        if (ISession* pOwn = Session())
            pOwn->AbortLoginOperator();
        return;
    }
    answer.Row(1);
    const std::string kivid = answer.Text("KIVID", 128);
    const std::string zh = answer.Text("ZH", 32);
    {
        // Stored before the service is told, since TPMAnnounceAns later fetches both values from
        // here for the TPM client.
        CAutoLock hold(&m_lock);
        m_strKIVID = kivid;
        m_strZH = zh;
    }
    IMBClient* pClient = m_pCore ? m_pCore->FindIMBClientBySession(pSession) : nullptr;
    if (pClient)
        pClient->SetNeedInfo(kivid.c_str(), zh.c_str(), "999", 0);
    if (pSession)
        pSession->CommitLoginSuccess();
    // The same event is reused as the signal that this link is ready. OnTPLinkAns acts on type 4
    // before it looks at the job, so the old job inside does no harm. The login is committed
    // first, because the service may send its token request over this link at once.
    event.nEventType = 4;
    m_pSvc->OnTPLinkAns(event);
}

// ---- the service ----

tagReflexClass CTPMSvc::ReflexClassCTPMSvc = {"CTPMSvc", "TPMSvc", static_cast<int32_t>(sizeof(CTPMSvc)), 0,
                                              &CTPMSvc::CreateReflexObject};

IDataService* CTPMSvc::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CTPMSvc(pClient, pCore);
}

CTPMSvc::CTPMSvc(IMBClient* pClient, IAppCore* pCore)
    : CDataServiceBase(pClient, pCore, "TPMSvc"), m_pTPMSink(CLinkSink::Make(this)), m_backstage(this, pCore)
{
    m_pCacheCfg =
        pCore ? pCore->GetMoreCfg("datacache.json", ILocalCfg::CfgType_Json, pCore->GetCachePath(), false) : nullptr;
    CORE_VERIFY(m_pCacheCfg != NULL);
    if (m_pCacheCfg) {
        char szToken[32] = {};
        m_pCacheCfg->GetItemAttribute("TPM", "DeviceToken", szToken, sizeof szToken, -1, false);
        // The token is kept as decimal text. With none stored, the member keeps its initial value.
        if (*szToken)
            m_nDeviceToken = std::strtoull(szToken, nullptr, 10);
    }
    ILocalCfg* pSys = pCore ? pCore->GetSystemCfg() : nullptr;
    if (pSys) {
        m_dwVendorId = static_cast<uint32_t>(pSys->GetItemAttributeEx("Public", "VendorId", 0, -1, false));
        m_dwAppId = static_cast<uint32_t>(pSys->GetItemAttributeEx("Public", "AppId", 0, -1, false));
    }
    IAppInfo* pInfo = pCore ? pCore->GetAppInfo() : nullptr;
    const char* lpszMachine = pInfo ? pInfo->GetMachineInfo() : nullptr;
    // Fields are counted from 0, so these are the seventh and the fourteenth. MachineField cuts
    // them at 31 characters, which keeps the machine ID within its 32 bytes in the announce.
    m_strMACHINEID = MachineField(lpszMachine, 6);
    m_strClientVer = MachineField(lpszMachine, 13);
}

CTPMSvc::~CTPMSvc()
{
    // Both sinks are detached first, so that no callback can enter the object while its clients
    // are being released.
    m_pTPMSink->Detach();
    m_backstage.Detach();
    // The exchange empties each slot as it reads it, so a client's reference is given back once.
    for (auto* pSlot : {&m_pMBClientTPM, &m_pSwapClient})
        if (IMBClient* pClient = pSlot->exchange(nullptr))
            pClient->Release();
}

ISession* CTPMSvc::TPMSession()
{
    IMBClient* pClient = m_pMBClientTPM.load();
    return pClient ? pClient->GetSession() : nullptr;
}

int32_t CTPMSvc::SetOptEx(const char* lpszKey, va_list args)
{
    const std::string key = Arg(lpszKey);
    if (key == "RunParam") {
        // The argument is read only once the key is known; for other keys the list reaches the
        // base class untouched. Parsing happens before the lock is taken, to keep the locked part
        // short.
        auto parsed = std::make_unique<CoreJsonRef>(CoreJsonRef::Parse(va_arg(args, const char*)));
        CAutoLock hold(&m_lock);
        m_runParam = std::move(parsed);
        return 0;
    }
    if (key == "OID") {
        const std::string oid = Arg(va_arg(args, const char*));
        CAutoLock hold(&m_lock);
        m_strOID = oid;
        return 0;
    }
    return CDataServiceBase::SetOptEx(lpszKey, args);
}

// Returns 0 even when no session is handed out and then leaves the output as it was, so a caller
// should set its pointer to null first. Both links must exist before the swap session is given.
int32_t CTPMSvc::GetOptEx(const char* lpszKey, va_list args)
{
    if (Arg(lpszKey) == "GetPushSession") {
        ISession** ppOut = va_arg(args, ISession**);
        IMBClient* pSwap = m_pSwapClient.load();
        if (ppOut && pSwap && m_pMBClientTPM.load())
            *ppOut = pSwap->GetSession();
    }
    return 0;
}

// Returns 0 at once when the TPM client already exists. Otherwise it builds the swap session, the
// TPM session and the backstage link in that order, and returns 1 if one of the clients cannot be
// made.
int32_t CTPMSvc::Commit(uint64_t nID, const char*, uint64_t)
{
    if (m_pMBClientTPM.load())
        return 0;
    if (nID == 0 || !m_pIAppCore)
        return 1;
    IMBClient* pSwap = m_pIAppCore->CreateMBClient(static_cast<emConnOption>(8), "PushSwapLink");
    if (!pSwap)
        return 1;
    pSwap->AddRef();
    // An earlier attempt may have stopped after this point, so a swap client left from it is
    // released here.
    if (IMBClient* pOld = m_pSwapClient.exchange(pSwap))
        pOld->Release();
    // The ID is really a pointer to the caller's IMsgNotify, which is why zero is refused above.
    // It is passed without a CLinkSink between, so the caller must keep that object alive while
    // the session can notify it.
    if (ISession* pSwapSession = pSwap->GetSession())
        pSwapSession->Init(reinterpret_cast<IMsgNotify*>(static_cast<uintptr_t>(nID)), static_cast<emConnOption>(8),
                           "10000");

    IMBClient* pTPM = m_pIAppCore->CreateMBClient(static_cast<emConnOption>(16), "TPMLink");
    CORE_VERIFY(pTPM != NULL);
    if (!pTPM)
        return 1;
    pTPM->AddRef();
    ISession* pSession = pTPM->GetSession();
    if (pSession) {
        SetSessionOptions(pSession, false, m_strClientVer);
        // Prepared but not connected: the connection waits for the backstage login, which has to
        // be able to fetch the SSO token.
        pSession->Init(m_pTPMSink, static_cast<emConnOption>(16), "10000");
    }
    {
        // The lock keeps SetOptEx from replacing m_runParam during the reads. SetRunParam takes
        // the backstage lock inside it, so code that holds the backstage lock must not ask for
        // this one.
        CAutoLock hold(&m_lock);
        m_backstage.SetRunParam(m_runParam->Member("Token").String(), m_runParam->Member("OID").String(),
                                m_runParam->Member("ClustreID").String());
    }
    // Published before the backstage link connects, because its login ends in OnTPLinkAns, which
    // looks for the TPM session here.
    m_pMBClientTPM = pTPM;
    if (!m_backstage.Init()) {
        CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "后台服务TP链接创建失败");
        return 1;
    }
    if (ISession* pBackstage = m_backstage.Session())
        pBackstage->Connect();
    return 0;
}

void CTPMSvc::Notify()
{
    PopOne(TPMSession(), *this);
}

void CTPMSvc::OnTPLinkAns(tagEventInfo& event)
{
    // The backstage link is ready. An unconnected TPM session is connected and its own login leads
    // to the token request; a connected one in state 2 goes straight to that request, and in other
    // states nothing is done.
    if (event.nEventType == 4) {
        ISession* pSession = TPMSession();
        if (!pSession)
            return;
        if (!pSession->IsConnected())
            pSession->Connect();
        else if (pSession->GetState() == 2)
            ApplyTPMSSO();
        return;
    }
    if (event.nEventType == 16 && AnswerName(event.pJob, false) == "SSO:applysso") {
        const std::string body = JobBody(event.pJob);
        ApplyTPMSSOAns(body.data(), static_cast<unsigned>(body.size()), JobInt(event.pJob, "ErrType"));
    }
}

// Steps of the TPM login: events 18 and 19 send a touch job, its answer triggers the token
// request, and the answer to command 10200 ends the login. The token itself does not arrive here
// but over the backstage link, through OnTPLinkAns.
void CTPMSvc::LoginStage(tagEventInfo& event)
{
    const int nErrType = JobInt(event.pJob, "ErrType");
    if (nErrType != 0) {
        CoreLogLine(XLOG_ERR, nErrType, __LINE__, __FILE__, "%s", JobText(event.pJob, "ErrInfo").c_str());
        return;
    }
    ISession* pSession = event.pSession ? event.pSession : TPMSession();
    if (event.nEventType == 18 || event.nEventType == 19) {
        kiv::rudiv::IJob* pJob = pSession ? pSession->CreateJob("CTAJob_InetTouch", 0, 2) : nullptr;
        if (pJob) {
            pSession->Execute(pJob);
            pJob->Release();
        }
        return;
    }
    if (event.nEventType != 16)
        return;
    const std::string cls = JobText(event.pJob, "ObjClsName");
    if (cls == "CTAJob_InetTouch")
        ApplyTPMSSO();
    else if (cls == "CTAJob_RAW" && AnswerName(event.pJob, true) == "10200")
        TPMAnnounceAns(JobBody(event.pJob));
}

void CTPMSvc::RunStage(tagEventInfo& event)
{
    // Only these two event types are passed on to the swap session; without such a session they
    // are dropped.
    if (event.nEventType != 23 && event.nEventType != 17)
        return;
    IMBClient* pSwap = m_pSwapClient.load();
    ISession* pSwapSession = pSwap ? pSwap->GetSession() : nullptr;
    if (pSwapSession)
        pSwapSession->PushEvent(event, false);
}

// The job type matters for the answer, since PopOne sorts by it: 2 leads to the login stage, 5 to
// the run stage. A null session drops the call without a log line.
void CTPMSvc::SendCall(ISession* pSession, const char* lpszName, const std::string& body, uint32_t nJobType)
{
    kiv::rudiv::IJob* pJob = pSession ? pSession->CreateJob("CTAJob_InetTQL", 0, nJobType) : nullptr;
    if (!pJob)
        return;
    pJob->Set("Name", lpszName);
    pJob->Set("Body", body.data(), static_cast<unsigned>(body.size()));
    pSession->Execute(pJob);
    pJob->Release();
}

void CTPMSvc::ApplyTPMSSO()
{
    CSelfStockRequest request("SSO:applysso", kRequestSize);
    request.Set("LoginType", "10");
    request.Set("MachineID", m_strMACHINEID);
    request.SetLong("VendorID", static_cast<int>(m_dwVendorId));
    request.SetLong("AppID", static_cast<int>(m_dwAppId));
    std::string body = request.Finish();
    // Drops the terminating zero, as in the backstage login request.
    if (!body.empty())
        body.pop_back();
    // Type 5 brings the answer to the backstage run stage and from there to OnTPLinkAns. With type
    // 2 it would end in the backstage login stage, which ignores this name.
    SendCall(m_backstage.Session(), "SSO:applysso", body, 5);
}

void CTPMSvc::ApplyTPMSSOAns(const char* lpBody, unsigned nLength, int nErrType)
{
    ISession* pSession = TPMSession();
    if (nErrType != 0) {
        CoreLogLine(XLOG_ERR, nErrType, __LINE__, __FILE__, "申请SSO失败!!");
        // The login given up here is that of the TPM session, which cannot go on without a token.
        // The backstage link stays logged in.
        if (pSession)
            pSession->AbortLoginOperator();
        return;
    }
    CSelfStockAnswer answer;
    const bool bOpen = answer.Open(kAnswerStruct, lpBody, nLength);
    const int nReturn = bOpen ? answer.ReturnNo() : -1;
    if (nReturn != 0) {
        CoreLogLine(XLOG_ERR, nReturn, __LINE__, __FILE__, "申请SSO失败(%s)",
                    bOpen ? answer.ErrMsg().substr(0, 63).c_str() : "");
        if (pSession)
            pSession->AbortLoginOperator();
        return;
    }
    answer.Row(1);
    const std::string token = answer.Text("Token", 128);
    {
        // Must be stored before TPMAnnounce, because AnnounceBody reads the member.
        CAutoLock hold(&m_lock);
        m_strSSOToken = token;
    }
    TPMAnnounce();
}

// Fixed layout: machine ID in bytes 0 to 31, vendor in 33 to 36, application in 37 to 40, device
// token in 41 to 48, SSO token in 49 to 112. Byte 32 and unused text bytes stay zero from the
// initial fill. kAnnounceSize must be at least 113.
std::string CTPMSvc::AnnounceBody()
{
    std::string body(kAnnounceSize, '\0');
    std::memcpy(&body[0], m_strMACHINEID.data(), std::min<size_t>(m_strMACHINEID.size(), 32));
    PutLe(body, 33, m_dwVendorId, 4);
    PutLe(body, 37, m_dwAppId, 4);
    PutLe(body, 41, m_nDeviceToken.load(), 8);
    // Needed only for the SSO token, which a later answer can replace; the machine ID and the two
    // numbers are set in the constructor.
    CAutoLock hold(&m_lock);
    std::memcpy(&body[49], m_strSSOToken.data(), std::min<size_t>(m_strSSOToken.size(), 64));
    return body;
}

void CTPMSvc::TPMAnnounce()
{
    ISession* pSession = TPMSession();
    kiv::rudiv::IJob* pJob = pSession ? pSession->CreateJob("CTAJob_RAW", 0, 2) : nullptr;
    if (!pJob)
        return;
    const std::string body = AnnounceBody();
    pJob->Set("CmdNo", 10200);
    pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
    pSession->Execute(pJob);
    pJob->Release();
}

void CTPMSvc::TPMAnnounceAns(const std::string& body)
{
    ISession* pSession = TPMSession();
    // A short answer carries no token to keep: the login stops here.
    if (body.size() < kAnnounceAnswerMin) {
        CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "TPM链接登陆应答过短(%d)", static_cast<int>(body.size()));
        if (pSession)
            pSession->AbortLoginOperator();
        return;
    }
    uint64_t nToken = 0;
    // The lowest byte comes first: 02 01 followed by six zeros gives 258. The cast to unsigned
    // char comes before the widening, as a byte of 0x80 or more in a signed char would otherwise
    // set all the higher bits.
    for (size_t i = 0; i < 8; ++i)
        nToken |= static_cast<uint64_t>(static_cast<unsigned char>(body[i])) << (8 * i);
    char szToken[32] = {};
    std::snprintf(szToken, sizeof szToken, "%" PRIu64, nToken);
    if (m_pCacheCfg) {
        m_pCacheCfg->SetItemAttribute("TPM", "DeviceToken", szToken, -1, true);
        char szBack[32] = {};
        // Read back so that the member equals what the cache returns, and so what the next start
        // will load.
        m_pCacheCfg->GetItemAttribute("TPM", "DeviceToken", szBack, sizeof szBack, -1, false);
        m_nDeviceToken = std::strtoull(szBack, nullptr, 10);
    } else {
        m_nDeviceToken = nToken;
    }
    // Comes after the token is stored, because UpDateDeviceInfo reports m_nDeviceToken.
    if (body[73] == 1)
        UpDateDeviceInfo();
    if (IMBClient* pClient = m_pMBClientTPM.load())
        pClient->SetNeedInfo(m_backstage.KIVID().c_str(), m_backstage.ZH().c_str(), "999", 0);
    if (pSession)
        pSession->CommitLoginSuccess();
    CORE_LOG(XLOG_INFO, "TPM链接登陆成功!");
}

// Sends an array with one object, such as [{"KIVID":"k","OID":"o","PTYPE":2,"PTOKEN":"258"}]. The
// user values come from the backstage link, over which the call also goes.
void CTPMSvc::UpDateDeviceInfo()
{
    char szToken[32] = {};
    std::snprintf(szToken, sizeof szToken, "%" PRIu64, m_nDeviceToken.load());
    const std::string kivid = m_backstage.KIVID();
    const std::string oid = m_backstage.OID();
    CoreJsonRef entry(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    auto text = [&](const char* lpszName, const std::string& value) {
        CoreJsonRef node(JsonApi::JsonVariantNewStringN(value.data(), static_cast<int>(value.size())));
        JsonApi::JsonVariantChildSetByName(entry.get(), lpszName, node.get());
    };
    text("KIVID", kivid);
    text("OID", oid);
    CoreJsonRef type(JsonApi::JsonVariantNewInteger(2));
    JsonApi::JsonVariantChildSetByName(entry.get(), "PTYPE", type.get());
    // Sent as text, since a 64-bit number above 2^53 would lose digits in a JSON reader that uses
    // doubles.
    text("PTOKEN", szToken);
    CoreJsonRef list(JsonApi::JsonVariantNew(nullptr, nullptr, JT_ARRAY));
    JsonApi::JsonVariantChildAdd(list.get(), entry.get());
    // This body is plain JSON text, so no terminating zero is cut off. Its type 2 answer reaches
    // the backstage login stage, which passes over names other than ACL.checkuser.
    SendCall(m_backstage.Session(), "PUL:update_device_info", JsonCompactText(list.get()), 2);
}
