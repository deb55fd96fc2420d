/*
 * Keeps exchange rates current by asking the quote server after a login. A login of the quote
 * session binds that session, and when the table grants a refresh, two requests go out, one per
 * currency code. Their answers come back through OnRecvAfter into the table, from which GetOpt
 * serves the Hong Kong dollar factor.
 */
#include "SessionManager/HQDataMaintain/CExchangeRateSvc.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/HQDataMaintain/HQRecords.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstring>

using kiv::mobile::IAppCore;
using kiv::mobile::IDataService;
using kiv::mobile::ILocalCfg;
using kiv::mobile::IMBClient;
using kiv::mobile::ISession;
using kiv::mobile::tagReflexClass;

namespace {

tagReflexClass g_rateClass = {"CExchangeRateSvc", "ExchangeRateSvc", static_cast<int32_t>(sizeof(CExchangeRateSvc)),
                              0, &CExchangeRateSvc::CreateReflexObject};

} // namespace

CExchangeRateSvc::CExchangeRateSvc(IMBClient* pClient, IAppCore* pCore)
    : CHQServiceBase(pClient, pCore, "ExchangeRateSvc")
{
    ILocalCfg* pCacheCfg =
        pCore ? pCore->GetMoreCfg("datacache.json", ILocalCfg::CfgType_Json, pCore->GetCachePath(), false) : nullptr;
    m_table = std::make_unique<CExchangeRateTable>(pCacheCfg, pCore ? pCore->GetSystemCfg() : nullptr);
    // Hooks come last: a handler may run as soon as they are set, and the handlers use m_table
    // without a null check.
    HookGlobal();
}

IDataService* CExchangeRateSvc::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CExchangeRateSvc(pClient, pCore);
}

tagReflexClass* CExchangeRateSvc::ReflexClass()
{
    return &g_rateClass;
}

int CExchangeRateSvc::GetOpt(const char* lpszKey, ...)
{
    if (lpszKey && strcmp(lpszKey, "GetHK2RMBRate") == 0) {
        va_list args;
        va_start(args, lpszKey);
        if (float* pfOut = va_arg(args, float*))
            *pfOut = m_table->GetHK2RMB();
        va_end(args);
        return 0;
    }
    CORE_LOG(XLOG_WARN, "不支持Key-->%s", lpszKey ? lpszKey : "");
    return 0;
}

int32_t CExchangeRateSvc::OnSessionLoginSuccess(ISession* pSession)
{
    if (!pSession || !m_pIAppCore)
        return 0;
    // A client's session carries the client's name.
    if (!CExchangeRateTable::IsQuoteSession(pSession->GetSessionName()))
        return 0;
    CORE_LOG(XLOG_INFO, "CExchangeRateSvc 行情登陆成功");
    BindSession(pSession, false);
    // One granted refresh covers both requests; asking once per code could let the first use up
    // the grant.
    if (m_table->TakeRefresh(Now())) {
        GetRateHQInfo(CExchangeRateTable::kUsdCode);
        GetRateHQInfo(CExchangeRateTable::kHkdCode);
    }
    return 0;
}

void CExchangeRateSvc::GetRateHQInfo(const char* lpszCode)
{
    const std::string req = CExchangeRateTable::BuildRateReq(lpszCode);
    ISession* pSession = TakeSession();
    // When no job can be made the request is dropped; the session reference is still given back
    // below.
    if (kiv::rudiv::IJob* pJob = HQCreateRedirect(pSession, HQ_FUNC_HQINFO, req.data(), req.size(), 1)) {
        SendJob(pJob, 0);
        pJob->Release();
    }
    if (pSession)
        pSession->Release();
}

void CExchangeRateSvc::OnRecvAfter(kiv::rudiv::IJob*, const char*, const char*, const char* lpBody, unsigned nLength,
                                   uint64_t)
{
    // The job is not passed on, so the table has just the body to tell the two currencies' answers
    // apart.
    if (lpBody)
        m_table->OnRateAnswer(lpBody, nLength);
}
