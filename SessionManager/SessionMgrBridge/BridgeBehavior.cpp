// Usage statistics: what the user did and each login, announced to the application first, then recorded for the
// account of the account-server session (or, without its login, of the device session).
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "SessionManager/Base/Interfaces.h"
#include "platform/NotificationCenter.h"
#include "util/BridgeText.h"

namespace {

// Both entry points drop a call with a null text, post a notification that carries the texts
// unconverted, then look for a session client and the statistics service and stop quietly when
// either is missing. The client is found by name: TPSerSession while m_dictTPSerLoginCB holds a
// login, else TPSer2Session. The service takes each record as two option calls in a fixed order:
// SetCurClient names the client, then the record itself follows.
kiv::mobile::IMBClient* StatisticsClient(SessionMgr& mgr, bool bAccountLogin)
{
    kiv::mobile::IAppCore* pCore = mgr.AppCore();
    return pCore ? pCore->FindIMBClientByName(bAccountLogin ? "TPSerSession" : "TPSer2Session") : nullptr;
}

// The cast gives the null the client pointer type, so the service is asked for without a client;
// the client is named later through SetCurClient.
kiv::mobile::IDataService* StatisticsService(SessionMgr& mgr)
{
    kiv::mobile::IAppCore* pCore = mgr.AppCore();
    return pCore ? pCore->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), "BehaviorAnalysisSvc")
                 : nullptr;
}

// The temporary UTF-8 array lives until the conversion returns, so its pointer is valid for the
// whole call; the result owns its bytes.
std::string Gbk(const QString& text)
{
    return strUtf8ToGBK(text.toUtf8().constData());
}

} // namespace

void SessionMgrBridge::SetBehaviorAnalysisData(const QString& pageID, const QString& pageName, const QString& funcID,
                                               const QString& funcName, const QString& oper, const QString& param,
                                               const QString& otherParam)
{
    // Null and empty differ here: an empty text passes, while a single null one stops both the
    // notification and the record.
    if (pageID.isNull() || pageName.isNull() || funcID.isNull() || funcName.isNull() || oper.isNull() ||
        param.isNull() || otherParam.isNull())
        return;
    // Posted before the client is looked up, so the application hears of the operation even when
    // nothing can be recorded.
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("MSG_BEHAVIOR_ANALYSIS"),
                                                       {{QStringLiteral("PageID"), pageID},
                                                        {QStringLiteral("PageName"), pageName},
                                                        {QStringLiteral("FuncID"), funcID},
                                                        {QStringLiteral("FuncName"), funcName},
                                                        {QStringLiteral("Oper"), oper},
                                                        {QStringLiteral("Param"), param},
                                                        {QStringLiteral("OtherParam"), otherParam}});
    kiv::mobile::IMBClient* pClient = StatisticsClient(*m_pMgr, m_dictTPSerLoginCB.has_value());
    // Without a client the service is not asked for at all, so one null test below covers both.
    kiv::mobile::IDataService* pService = pClient ? StatisticsService(*m_pMgr) : nullptr;
    if (!pService)
        return;
    // The operation goes as it is (UTF-8); the statistics keep it so.
    const std::string page = Gbk(pageID), name = Gbk(pageName), func = Gbk(funcID), funcText = Gbk(funcName),
                      operation = oper.toUtf8().toStdString(), parameter = Gbk(param), other = Gbk(otherParam);
    // Must come before ClientOperInfo, which carries no client of its own.
    pService->SetOpt("SetCurClient", pClient);
    // The last value marks rows of the page-count statistics, which these are not.
    pService->SetOpt("ClientOperInfo", page.c_str(), name.c_str(), func.c_str(), funcText.c_str(), operation.c_str(),
                     parameter.c_str(), 0, 0, other.c_str(), 0);
}

void SessionMgrBridge::SetBehaviorLogininfo(const QString& funcID, const QString& funcName, const QString& param)
{
    if (funcID.isNull() || funcName.isNull() || param.isNull())
        return;
    // As with operations, the notification does not depend on a client or a service being there.
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("MSG_BEHAVIOR_LOGIN"),
        {{QStringLiteral("FuncID"), funcID}, {QStringLiteral("FuncName"), funcName}, {QStringLiteral("Param"), param}});
    kiv::mobile::IMBClient* pClient = StatisticsClient(*m_pMgr, m_dictTPSerLoginCB.has_value());
    kiv::mobile::IDataService* pService = pClient ? StatisticsService(*m_pMgr) : nullptr;
    if (!pService)
        return;
    // Named strings keep the bytes alive while SetOpt reads the bare pointers taken from them.
    const std::string func = Gbk(funcID), name = Gbk(funcName), parameter = Gbk(param);
    pService->SetOpt("SetCurClient", pClient);
    pService->SetOpt("ClientLoginInfo", func.c_str(), name.c_str(), parameter.c_str());
}
