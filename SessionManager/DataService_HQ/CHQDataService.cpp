/*
 * Turns a JSON quote request into a binary record, sends it as a redirect job and translates the
 * binary answer back to JSON. SetOptEx prepares the record, Commit copies and sends it, and
 * OnRecvAfter receives the answer through the client's hooks, so "RedirectData" has to precede
 * Commit. m_reqLock guards the record, its length, its function and the target between these
 * calls. The function number travels as the job's request id, while the commit's id comes back as
 * "JobData".
 */
#include "SessionManager/DataService_HQ/CHQDataService.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/ProtocolTrans/PriceLimit.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using kiv::mobile::IAppCore;
using kiv::mobile::IDataService;
using kiv::mobile::IMBClient;
using kiv::mobile::ISession;
using kiv::mobile::tagEventInfo;
using kiv::mobile::tagReflexClass;
using kiv::rudiv::IJob;
using namespace JsonApi;

namespace {

tagReflexClass g_hqDataClass = {"CHQDataService", "HQDataService", static_cast<int32_t>(sizeof(CHQDataService)), 0,
                                &CHQDataService::CreateReflexObject};

} // namespace

CHQDataService::CHQDataService(IMBClient* pClient, IAppCore* pCore) : CHQServiceBase(pClient, pCore, "HQDataService")
{
    if (pClient)
        HookClient(); // the answers of its own jobs come back through the client's hooks
}

IDataService* CHQDataService::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CHQDataService(pClient, pCore);
}

tagReflexClass* CHQDataService::ReflexClass()
{
    return &g_hqDataClass;
}

int32_t CHQDataService::SetOptEx(const char* lpszKey, va_list args)
{
    const std::string key = lpszKey ? lpszKey : "";
    if (key == "Target") {
        CAutoLock hold(&m_reqLock);
        m_nTarget = va_arg(args, int);
        return 0;
    }
    // No argument has been read at this point, so the base still finds args at the first one.
    if (key != "RedirectData")
        return CDataServiceBase::SetOptEx(lpszKey, args);
    const int nFunc = va_arg(args, int);
    const char* lpszJson = va_arg(args, const char*);
    CAutoLock hold(&m_reqLock);
    int nFuncOut = nFunc;
    // The record is written straight into m_request, so the lock is held throughout: a Commit on
    // another thread cannot copy a half-written one.
    const int nLength = PrepareRedirectRequest(nFunc, lpszJson, m_request, sizeof m_request, nFuncOut);
    m_nFunc = nFuncOut;
    // A failed preparation leaves nothing to commit.
    m_nReqLength = nLength < 0 ? 0 : nLength;
    return nLength < 0 ? -1 : 0;
}

int32_t CHQDataService::GetOptEx(const char* lpszKey, va_list args)
{
    const std::string key = lpszKey ? lpszKey : "";
    if (key == "Target") {
        int* pnOut = va_arg(args, int*);
        CAutoLock hold(&m_reqLock);
        if (pnOut)
            *pnOut = m_nTarget;
        return 0;
    }
    if (key == "CalcDZT") {
        // The arguments must be read in the caller's order and with their passed types; a short is
        // promoted to int in a variadic call, hence the int setcode narrowed later.
        const char* lpszCode = va_arg(args, const char*);
        const char* lpszName = va_arg(args, const char*);
        const char* lpszPrice = va_arg(args, const char*);
        const int nSetcode = va_arg(args, int);
        float* pfUp = va_arg(args, float*);
        float* pfDown = va_arg(args, float*);
        const int nXSFlag = va_arg(args, int);
        const float fPrice = static_cast<float>(atof(lpszPrice ? lpszPrice : ""));
        // The flag 1 asks for the upper limit and 0, below, for the lower. Either output may be
        // null and is then skipped; a null price text counts as 0.
        if (pfUp)
            *pfUp = CalcDZT(lpszCode, lpszName, fPrice, static_cast<short>(nSetcode), 1, nXSFlag);
        if (pfDown)
            *pfDown = CalcDZT(lpszCode, lpszName, fPrice, static_cast<short>(nSetcode), 0, nXSFlag);
        return 0;
    }
    // Unlike SetOptEx, an unknown key is not handed to the base.
    CORE_LOG(XLOG_WARN, "不支持Key-->%s", key.c_str());
    return 1;
}

int32_t CHQDataService::Commit(uint64_t nRequestID, const char*, uint64_t)
{
    std::string body;
    int nFunc = 0;
    int nTarget = 0;
    {
        // Copying under the lock lets the session and job work run without it, and a later
        // "RedirectData" cannot alter the record being sent. The prepared record is not cleared,
        // so another Commit sends it again under its own id.
        CAutoLock hold(&m_reqLock);
        body.assign(reinterpret_cast<const char*>(m_request), static_cast<size_t>(m_nReqLength));
        nFunc = m_nFunc;
        nTarget = m_nTarget;
    }
    // Nothing prepared (or its preparation failed): there is no request to send. The answer is 0 either way,
    // like a job that could not be made.
    if (body.empty())
        return 0;
    ISession* pSession = TakeSession();
    IJob* pJob = HQCreateRedirect(pSession, nFunc, body.data(), body.size(), nTarget, nRequestID);
    if (!pJob) {
        CORE_LOG(XLOG_ERR, "%s %s", "pIJob != NULL", "Must be True");
        if (pSession)
            pSession->Release();
        return 0;
    }
    // OnRecvAfter needs the function number to choose the translation, so it goes along here; the
    // commit's id was already given to the job above.
    SendJob(pJob, static_cast<uint64_t>(nFunc));
    pJob->Release();
    pSession->Release();
    return 0;
}

void CHQDataService::OnRecvAfter(IJob* pJob, const char* lpszClassName, const char*, const char* lpBody,
                                 unsigned nLength, uint64_t nRequestID)
{
    // Answers of other job classes are ignored; the null test must come before strcmp.
    if (!pJob || !lpszClassName || strcmp(lpszClassName, "CTAJob_Redirect") != 0)
        return;
    unsigned long long nJobData = 0;
    pJob->Get("JobData", &nJobData);
    IXJsonRef json(JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    CProtocolTrans trans;
    // nRequestID is the function number here, not the commit's id. A null body is passed with
    // length 0. When the translation fails, the caller still gets an answer, with -1 and a text
    // naming the function.
    if (trans.Struct2Json(static_cast<short>(nRequestID), lpBody, lpBody ? nLength : 0, CJsonItemRef{json.Get()}) !=
        0) {
        char szText[96];
        snprintf(szText, sizeof szText, "%s(FuncID=%d)", GbkText("该功能号翻译不存在").c_str(),
                 static_cast<int>(nRequestID));
        m_nJobData = nJobData;
        PostLocalAnswer("{}", "HQDataService", "0", -1, szText, true);
        return;
    }
    const std::string text = HQJsonText(json);
    // The extra byte is the terminating zero, so the receiver gets the JSON as a complete C
    // string.
    if (!PushLocalBytes(nJobData, "Local:HQDataService", text.c_str(), text.size() + 1, true))
        CORE_LOG(XLOG_ERR, "%s %s", "pIJobSend != NULL", "Must be True");
}
