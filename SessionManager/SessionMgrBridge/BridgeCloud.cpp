// Cloud synchronisation commands: each binds the cloud service to the account-server client first, because its
// requests go out through that session; outcomes come back later as the service's notices.
#include "SessionManager/SessionMgrBridge/BridgeJson.h"
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "platform/TextCodec.h"

#include <cstring>

namespace {

// A formula or a task text goes whole or not at all: the bridge's text conversion keeps what converted before a
// character GBK cannot hold, which would upload a formula cut short or a task whose JSON breaks off mid-string.
std::string WholeGbk(const QByteArray& utf8)
{
    return encodeGbkFromUtf8(QByteArrayView(utf8.constData(), qsizetype(std::strlen(utf8.constData()))))
        .value_or(std::string());
}

kiv::mobile::IDataService* CloudService(SessionMgr& mgr)
{
    kiv::mobile::IAppCore* pCore = mgr.AppCore();
    return pCore ? pCore->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), "CloudSvc") : nullptr;
}

// The service bound to "TPSerSession"; null when either is missing (nothing is then asked of it).
kiv::mobile::IDataService* BoundCloud(SessionMgr& mgr)
{
    kiv::mobile::IDataService* pCloud = CloudService(mgr);
    kiv::mobile::IMBClient* pClient = pCloud ? mgr.AppCore()->FindIMBClientByName("TPSerSession") : nullptr;
    if (!pClient)
        return nullptr;
    pCloud->SetOpt("SetCurClient", pClient);
    return pCloud;
}

void CloudStep(SessionMgr& mgr, bool bUp, int64_t nSyncType, int nForce)
{
    kiv::mobile::IDataService* pCloud = BoundCloud(mgr);
    if (!pCloud)
        return;
    if (bUp) {
        pCloud->SetOpt("UpAllData", 1, 1);
        return;
    }
    switch (static_cast<int32_t>(static_cast<uint32_t>(nSyncType))) {
    case 0: pCloud->SetOpt("DownAllData", 0, 1, "0,"); break;
    case 1: pCloud->SetOpt("DownAllData", 1, nForce, "2,3,"); break;
    default: pCloud->SetOpt("DownAllData", 1, nForce, ""); break;
    }
}

} // namespace

void SessionMgrBridge::AddCloudUserGS(const QString& formula)
{
    const std::string text = WholeGbk(formula.toUtf8());
    if (text.empty() || !CloudService(*m_pMgr))
        return;
    if (kiv::mobile::IDataService* pCloud = BoundCloud(*m_pMgr))
        pCloud->SetOpt("SetDataInfoMB", text.c_str());
}

void SessionMgrBridge::DelCloudUserGS(const QString& name)
{
    if (name.isEmpty())
        return;
    const std::optional<QByteArray> json =
        bridgejson::Text(QVariantMap{{QStringLiteral("Title"), name}, {QStringLiteral("DataType"), QStringLiteral("0")}});
    if (!json)
        return;
    // The task text is one line.
    QByteArray line = *json;
    line.replace('\n', QByteArray());
    const std::string text = WholeGbk(line);
    if (text.empty() || !CloudService(*m_pMgr))
        return;
    if (kiv::mobile::IDataService* pCloud = BoundCloud(*m_pMgr))
        pCloud->SetOpt("AddSyncTask", text.c_str(), 3);
}

void SessionMgrBridge::UpDownAllCloud(bool bUp, int64_t nSyncType)
{
    CloudStep(*m_pMgr, bUp, nSyncType, 1);
}

void SessionMgrBridge::UpDownAllCloudMerge(bool bUp, int64_t nSyncType, bool bMerge)
{
    CloudStep(*m_pMgr, bUp, nSyncType, bMerge ? 1 : 0);
}

void SessionMgrBridge::UpDownAllCloudFlag(bool bUp, int64_t nSyncType, int32_t nFlag)
{
    CloudStep(*m_pMgr, bUp, nSyncType, nFlag);
}

void SessionMgrBridge::DownCloudVOV(bool bForce)
{
    CloudStep(*m_pMgr, false, 1, bForce ? 1 : 0);
}
