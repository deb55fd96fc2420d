/*
 * Gives a data service its link to a client and session, its hooks and timers, and the tracking of
 * jobs it has sent. SendJob records a job with its request id and executes it on the session;
 * OnRecvAfter later matches the finished job, removes the record and passes the outcome to the
 * success or error handler. PostLocalAnswer makes an answer without a server and pushes it to the
 * client's session as an event. The lock guards the members, and references are taken under it so
 * that most calls to other objects can run outside it.
 */
#include "SessionManager/Base/DataServiceBase.h"

#include "SessionManager/Base/CoreLog.h"
#include "ix/CIXCommon.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace kiv::mobile;

namespace {

struct tagDefErr {
    int32_t nNumber;
    int32_t nCode;
    const char* lpszMsg;
};

// Looked up by position, not by nNumber, so each row must stay at the index its first column
// names; a row inserted in the middle would shift all later ones.
constexpr tagDefErr kDefErrTable[kDefErrRows] = {
    {0, 0, "成功"},
    {1, -1, "失败"},
    {2, -2, "等待完成"},
    {3, -3, "创建失败"},
    {4, -4, "空指针"},
    {5, -5, "无此错误信息"},
    {6, -6, "内存申请失败"},
    {7, -11, "请求超时!"},
    {8, -12, "错误的指针!"},
    {9, -1001, "Client对象创建失败"},
    {10, -1002, "实例创建失败"},
    {11, -1003, "启动失败"},
    {12, -1004, "创建JOB失败"},
    {13, -1005, "创建连接JOB失败"},
    {14, -1501, "事件状态查找失败"},
    {15, -1502, "返回值状态查找失败"},
    {16, -1503, "预运行状态错误"},
    {17, -1504, "互斥状态重入"},
    {18, -1505, "事件状态错误"},
    {19, -1506, "正在登陆,请稍后"},
    {20, -1507, "未初始化"},
    {21, -1701, "加载配置失败"},
    {22, -1702, "保存配置失败"},
};

// The magnitude without overflow for the most negative number.
int64_t Magnitude(int nNumber)
{
    return nNumber < 0 ? -static_cast<int64_t>(nNumber) : nNumber;
}

void CopyText(char* lpszOut, size_t nSize, const char* lpszText)
{
    snprintf(lpszOut, nSize, "%s", lpszText ? lpszText : "");
}

} // namespace

// Takes a row number of either sign, not a code: 7 and -7 both give row 7 and so -11. A magnitude
// of kDefErrRows or more comes back as itself, without a sign.
int32_t GetDefErrCode(int nNumber)
{
    const int64_t nMagnitude = Magnitude(nNumber);
    if (nMagnitude < kDefErrRows)
        return kDefErrTable[nMagnitude].nCode;
    return static_cast<int32_t>(nMagnitude); // INT_MIN's magnitude does not fit: it stays INT_MIN
}

const char* GetDefErrMsg(int nNumber)
{
    const int64_t nMagnitude = Magnitude(nNumber);
    // Numbers beyond the table get the text of row 5, which says that there is no such error
    // information.
    return kDefErrTable[nMagnitude < kDefErrRows ? nMagnitude : 5].lpszMsg;
}

CEventHookBase::CEventHookBase(IAppCore* pCore, const char* lpszName) : m_pHookCore(pCore)
{
    CopyText(m_szHookName, sizeof m_szHookName, lpszName);
}

// Holds separate references to the client and its session, but adds no hook; HookClient and
// HookGlobal do that. With a null client the service starts unbound until Bind or OnRecvAfter
// gives it one.
CDataServiceBase::CDataServiceBase(IMBClient* pClient, IAppCore* pCore, const char* lpszServiceName)
    : CEventHookBase(pCore, lpszServiceName), m_pIAppCore(pCore)
{
    CopyText(m_szServiceName, sizeof m_szServiceName, lpszServiceName);
    if (pClient) {
        pClient->AddRef();
        m_pIMBClient = pClient;
        m_pISession = pClient->GetSession();
        if (m_pISession)
            m_pISession->AddRef();
    }
}

CDataServiceBase::~CDataServiceBase()
{
    Unhook();
    ISession* pSession = nullptr;
    IMBClient* pClient = nullptr;
    {
        CAutoLock hold(&m_lock);
        std::swap(pSession, m_pISession);
        std::swap(pClient, m_pIMBClient);
    }
    // Released outside the service's lock: the last reference to a client removes hooks under its session's lock,
    // which session threads hold while they reach the services.
    if (pSession)
        pSession->Release();
    if (pClient)
        pClient->Release();
}

// Takes the records out under the lock and undoes them outside it, so no foreign call runs with
// the lock held. A second call finds nothing left to do.
void CDataServiceBase::Unhook()
{
    std::unordered_map<ISession*, int> sessions;
    std::unordered_map<uint32_t, int> timers;
    bool bGlobal = false;
    {
        CAutoLock hold(&m_lock);
        sessions.swap(m_hookedSessions);
        timers.swap(m_timers);
        bGlobal = m_bGlobalHook;
        m_bGlobalHook = false;
    }
    for (auto& [nTimerID, unused] : timers)
        if (m_pIAppCore)
            m_pIAppCore->UnRegsterTimer(nTimerID);
    if (bGlobal && m_pIAppCore)
        m_pIAppCore->RemoveGlobalEventHook(this);
    for (auto& [pSession, unused] : sessions) {
        pSession->RemoveSessionEventHook(this);
        // Gives back the reference that HookClient left with the entry.
        pSession->Release();
    }
}

void CDataServiceBase::HookClient()
{
    ISession* pSession = TakeSession();
    if (!pSession)
        return;
    {
        CAutoLock hold(&m_lock);
        // The entry is made before the hook is added, so two calls for one session cannot both add
        // it. Bind leaves entries of earlier sessions in place; Unhook works through them all.
        if (!m_hookedSessions.emplace(pSession, 0).second) {
            pSession->Release(); // hooked already
            return;
        }
    }
    pSession->AddSessionEventHook(this); // the reference taken stays with the entry
}

void CDataServiceBase::HookGlobal()
{
    {
        CAutoLock hold(&m_lock);
        if (m_bGlobalHook)
            return;
        // Claimed under the lock, so of two simultaneous callers only one goes on to add the hook.
        m_bGlobalHook = true;
    }
    if (m_pIAppCore)
        m_pIAppCore->AddGlobalEventHook(this);
}

uint32_t CDataServiceBase::AddTimer(unsigned nSeconds, IMBTimer* pTimer, signed char bRunOnTick)
{
    if (!m_pIAppCore)
        return 0;
    const uint32_t nTimerID = m_pIAppCore->RegisterTimer(nSeconds, pTimer, bRunOnTick);
    CAutoLock hold(&m_lock);
    // Recorded so that Unhook can cancel timers which were not removed one by one.
    m_timers.emplace(nTimerID, 0);
    return nTimerID;
}

void CDataServiceBase::RemoveTimer(uint32_t nTimerID)
{
    {
        CAutoLock hold(&m_lock);
        m_timers.erase(nTimerID);
    }
    if (m_pIAppCore)
        m_pIAppCore->UnRegsterTimer(nTimerID);
}

// Takes the reference under the lock, so Bind or the destructor cannot release the client between
// reading the pointer and counting it. The caller releases the result, which may be null.
IMBClient* CDataServiceBase::TakeClient()
{
    CAutoLock hold(&m_lock);
    if (m_pIMBClient)
        m_pIMBClient->AddRef();
    return m_pIMBClient;
}

ISession* CDataServiceBase::TakeSession()
{
    CAutoLock hold(&m_lock);
    if (m_pISession)
        m_pISession->AddRef();
    return m_pISession;
}

size_t CDataServiceBase::PendingJobs()
{
    CAutoLock hold(&m_lock);
    return m_jobs.size();
}

int CDataServiceBase::SetOpt(const char* lpszKey, ...)
{
    va_list args;
    va_start(args, lpszKey);
    const int nRet = LoggedOption(true, lpszKey, args);
    va_end(args);
    return nRet;
}

int CDataServiceBase::GetOpt(const char* lpszKey, ...)
{
    va_list args;
    va_start(args, lpszKey);
    const int nRet = LoggedOption(false, lpszKey, args);
    va_end(args);
    return nRet;
}

// Passes the argument list on unread, because only the handler of a key knows which types follow
// it.
int32_t CDataServiceBase::LoggedOption(bool bSet, const char* lpszKey, va_list args)
{
    if (bSet)
        CORE_LOG(XLOG_INFO, "服务[%s]设置[Key=%s]", m_szServiceName, lpszKey ? lpszKey : "");
    else
        CORE_LOG(XLOG_INFO, "服务[%s]获取[Key=%s]", m_szServiceName, lpszKey ? lpszKey : "");
    return bSet ? SetOptEx(lpszKey, args) : GetOptEx(lpszKey, args);
}

int32_t CDataServiceBase::NewRequestID()
{
    CAutoLock hold(&m_lock);
    return m_pIAppCore ? m_pIAppCore->IOCtrl(2, nullptr, 0, nullptr, nullptr) : 0;
}

int32_t CDataServiceBase::GetOptEx(const char* lpszKey, va_list)
{
    CORE_LOG(XLOG_WARN, "不支持Key-->%s(%s)", lpszKey ? lpszKey : "", m_szServiceName);
    return 1;
}

int32_t CDataServiceBase::SetOptEx(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "SetCurClient") == 0) {
        // The argument must have been passed as exactly an IMBClient*: variable arguments get no
        // conversion from a derived class, and a plain 0 is an int.
        Bind(va_arg(args, IMBClient*));
        return 0;
    }
    if (strcmp(lpszName, "SetAnsFormat") == 0)
        return 0;
    CORE_LOG(XLOG_WARN, "不支持Key-->%s(%s)", lpszName, m_szServiceName);
    return 1;
}

// A new client brings its session and the service's hook on it; null only drops the client.
void CDataServiceBase::Bind(IMBClient* pClient)
{
    IMBClient* pOldClient = nullptr;
    ISession* pOldSession = nullptr;
    {
        CAutoLock hold(&m_lock);
        // Binding the same client again changes nothing and takes no further reference.
        if (pClient == m_pIMBClient)
            return;
        pOldClient = m_pIMBClient;
        m_pIMBClient = pClient;
        if (pClient) {
            pClient->AddRef();
            ISession* pSession = pClient->GetSession();
            if (pSession)
                pSession->AddRef();
            pOldSession = m_pISession;
            m_pISession = pSession;
        }
    }
    // Called after the lock is left, since HookClient goes on to call the session. The old
    // references are released outside it for the same reason as in the destructor.
    if (pClient)
        HookClient();
    if (pOldSession)
        pOldSession->Release();
    if (pOldClient)
        pOldClient->Release();
}

int CDataServiceBase::SendJob(kiv::rudiv::IJob* pJob, uint64_t nRequestID)
{
    if (!pJob)
        return 1;
    ISession* pSession = nullptr;
    {
        CAutoLock hold(&m_lock);
        // Recorded before Execute, because the job may finish on another thread before that call
        // returns, and OnRecvAfter ignores jobs it does not find here.
        m_jobs[pJob] = nRequestID;
        pSession = m_pISession;
        // Keeps the session alive through Execute, which runs outside the lock while Bind may
        // replace the member.
        if (pSession)
            pSession->AddRef();
    }
    if (!pSession) {
        CORE_VERIFY(m_pISession!=NULL);
        CAutoLock hold(&m_lock);
        // Nothing was sent, so the record is withdrawn and PendingJobs does not count it.
        m_jobs.erase(pJob);
        return 1;
    }
    const int nRet = pSession->Execute(pJob);
    pSession->Release();
    return nRet;
}

// Answers 1 for a finished job that this service sent and 0 for everything else, including events
// without a job.
int32_t CDataServiceBase::OnRecvAfter(ISession* pSession, tagEventInfo* pEvent)
{
    bool bUnbound = false;
    {
        CAutoLock hold(&m_lock);
        bUnbound = m_pIMBClient == nullptr;
    }
    if (bUnbound && pSession && m_pIAppCore) {
        // A global service learns its client from the first finished job it sees; its session stays.
        IMBClient* pClient = m_pIAppCore->FindIMBClientBySession(pSession);
        CAutoLock hold(&m_lock);
        // Checked again because the lookup ran outside the lock and another thread may have bound
        // a client meanwhile.
        if (pClient && !m_pIMBClient) {
            pClient->AddRef();
            m_pIMBClient = pClient;
        }
    }
    if (!pEvent || !pEvent->pJob)
        return 0;
    kiv::rudiv::IJob* pJob = pEvent->pJob;
    uint64_t nRequestID = 0;
    {
        CAutoLock hold(&m_lock);
        auto found = m_jobs.find(pJob);
        if (found == m_jobs.end())
            return 0;
        nRequestID = found->second;
        // Removed before the handlers run, so one sending is delivered once.
        m_jobs.erase(found);
    }
    const char* lpszErrInfo = nullptr;
    const char* lpszClass = nullptr;
    const char* lpszName = nullptr;
    int nErrType = 0;
    const unsigned char* lpBody = nullptr;
    int nBodyLength = 0;
    pJob->Get("ErrInfo", &lpszErrInfo);
    pJob->Get("ObjClsName", &lpszClass);
    pJob->Get("ErrType", &nErrType);
    // Only this class of job is asked for a name; for others the handlers get a null one.
    if (lpszClass && strcmp(lpszClass, "CTAJob_InetTQL") == 0)
        pJob->Get("Name", &lpszName);
    pJob->Get("Body", &lpBody, &nBodyLength);
    // A negative length must not reach the unsigned cast below, where -1 would become 4294967295.
    if (nBodyLength < 0 || !lpBody)
        nBodyLength = 0;
    if (nErrType == 0) {
        OnRecvAfter(pJob, lpszClass, lpszName, reinterpret_cast<const char*>(lpBody),
                    static_cast<unsigned>(nBodyLength), nRequestID);
        return 1;
    }
    CoreLogLine(XLOG_WARN, nErrType, __LINE__, __FILE__, "Func=%s;ErrorInfo=%s", lpszName ? lpszName : "",
                lpszErrInfo ? lpszErrInfo : "");
    // False from OnRecvError means that the error is still unanswered, so the client gets an empty
    // object carrying the code and text. With no name given, the answer is named after the
    // service.
    if (!OnRecvError(pJob, lpszClass, lpszName, nErrType, lpszErrInfo, nRequestID))
        PostLocalAnswer("{}", nullptr, "0", nErrType, lpszErrInfo, true);
    return 1;
}

namespace {

// The IX answer of one row (content, content type) with its return code and text; empty when it cannot be made.
std::vector<unsigned char> LocalAnswerBody(const char* lpszName, const char* lpszContent,
                                           const char* lpszContentType, int nCode, const char* lpszText)
{
    unsigned char reqBuffer[256] = {};
    // This request is not sent; it exists to supply the package options from which the answer is
    // created.
    CIXCommon request(nullptr, static_cast<CWtCache*>(nullptr));
    bool bOk = request.CreateStructToNodeWrite(lpszName, reqBuffer, sizeof reqBuffer) &&
               request.ModifyPkgOpt(IXPKGOPT_FIELDNAMES, 0) && request.InitBuffer() && request.AddField("Req") &&
               request.AddItemValue("") && request.AddEOL();
    if (!request.SetEOR())
        request.ReportIXError("%s", "IXReq.SetEOR()");
    // Declared before the answer that works on it, so it is destroyed after it.
    std::vector<unsigned char> structure(1024);
    CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
    // The values are added in the order of the fields, content first and then its type; a new
    // field needs its value at the same position.
    bOk = answer.CreateStructToHostWrite(lpszName, structure.data(), static_cast<unsigned>(structure.size()),
                                         request.GetPkgOpt(), false) &&
          answer.ModifyToDo(IXTODO_AUTOBUFFER, 0) && answer.ModifyPkgOpt(0, IXPKGOPT_FIELDINFOS) &&
          answer.InitBuffer() && answer.AddField("Content") && answer.AddField("ContentType") &&
          answer.AddItemValue(lpszContent) && answer.AddItemValue(lpszContentType) &&
          answer.AddEOL() && answer.SetReturn(nCode, lpszText ? lpszText : "", 1);
    (void)bOk;
    if (!answer.GetBuffer())
        return {};
    // Copied out, because the answer and its storage end with this function.
    return {answer.GetBuffer(), answer.GetBuffer() + answer.GetUsedBufferLenNoNil()};
}

} // namespace

// Wraps the content in a job created on the service's own session, then pushes it to the client's
// session, so the client receives it as an event. The job is not entered in m_jobs and does not
// count as pending.
void CDataServiceBase::PostLocalAnswer(const char* lpszContentJson, const char* lpszName,
                                       const char* lpszContentType, int nCode, const char* lpszText, bool bSetError)
{
    ISession* pSession = TakeSession();
    IMBClient* pClient = TakeClient();
    kiv::rudiv::IJob* pIJobSend = pSession
        ? pSession->CreateJob("CTAJob_InetTQL", m_nJobData.load(), static_cast<uint32_t>(pSession->GetState()))
        : nullptr;
    if (!pIJobSend) {
        // Nothing can carry the answer: it is dropped, and the log says so.
        CORE_VERIFY(pIJobSend != NULL);
        if (pClient)
            pClient->Release();
        if (pSession)
            pSession->Release();
        return;
    }
    // Cut to 31 characters.
    char szAnswerName[32];
    // The prefix takes 6 of the 31 characters, which leaves 25 for the name. The cut text names
    // both the job and the body.
    const std::string answerName = std::string("Local:") + (lpszName ? lpszName : m_szServiceName);
    CopyText(szAnswerName, sizeof szAnswerName, answerName.c_str());
    pIJobSend->Set("Name", szAnswerName);
    // Without this flag the code and text still travel in the body, but the job itself is not
    // marked as failed.
    if (bSetError) {
        pIJobSend->Set("ErrInfo", lpszText ? lpszText : "");
        pIJobSend->Set("ErrType", nCode);
        pIJobSend->Set("ErrCode", nCode);
    }
    const std::vector<unsigned char> body =
        LocalAnswerBody(szAnswerName, lpszContentJson ? lpszContentJson : "", lpszContentType ? lpszContentType : "",
                        nCode, lpszText);
    pIJobSend->Set("Body", body.data(), static_cast<unsigned>(body.size()));
    if (pClient) {
        ISession* pClientSession = pClient->GetSession();
        if (pClientSession) {
            tagEventInfo event{16, pClientSession, pIJobSend};
            pClientSession->PushEvent(event, false);
        }
    } else {
        // Without a client there is no session to push to, so the finished job is only released.
        CORE_LOG(XLOG_ERR, "m_pIMBClient 为空");
    }
    pIJobSend->Release();
    if (pClient)
        pClient->Release();
    // Needs no null check: the job could only be created with a session.
    pSession->Release();
}
