// Session control of the fixed kinds: connect with a waiting call-back, disconnect, wake, ask and move the cluster,
// tell the account server about the application's background state, close, and commit the quote session's login.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "client/ix/IXCommon.h"

namespace {

// The cluster each fixed kind connects to unless told otherwise; nothing for other codes.
const char* DefaultCluster(int nType)
{
    switch (nType) {
    case 0: return "100";
    case 2: return "101";
    case 3: return "102";
    case 4: return "103";
    case 5: return "202";
    case 8: return "203";
    case 9: return "500";
    default: return nullptr;
    }
}

// "NsSvc:ChangeUserState" with "State" "0" (background) or "1" (foreground).
QString UserStateRequest(const char* lpszState)
{
    IXCommon dataset;
    if (!dataset.WriteInit(QStringLiteral("NsSvc:ChangeUserState"), 2048))
        return QString();
    dataset.SetItemValue(QStringLiteral("State"), QString::fromLatin1(lpszState), false);
    return SessionMgrBridge::RequestText(dataset);
}

} // namespace

bool SessionMgrBridge::ConnectSession(int nType, const SessionCallParamPtr& cb)
{
    const char* lpszCluster = DefaultCluster(nType);
    return ConnectSession(nType, cb, lpszCluster ? QString::fromLatin1(lpszCluster) : QString());
}

bool SessionMgrBridge::ConnectSession(int nType, const SessionCallParamPtr& cb, const QString& clusterID)
{
    const QString key = QString::number(nType);
    if (m_dictConnectCB.count(key))
        return true; // the first record stays
    m_dictConnectCB[key] = cb;
    // A kind these connects do not open answers NO but keeps its record, which that kind's own login and quit
    // methods use and remove.
    if (!DefaultCluster(nType))
        return false;
    const QByteArray cluster = clusterID.toUtf8();
    if (m_pMgr->ConnectSession(this, HandlerOf(nType), nType, cluster.constData()))
        return true;
    // Not started: a later connect tries again instead of answering YES for a session that is not there.
    m_dictConnectCB.erase(key);
    return false;
}

void SessionMgrBridge::DisConnectSession(int nType)
{
    m_pMgr->DisConnectSession(nType);
}

void SessionMgrBridge::ActivationSession(int nType)
{
    m_pMgr->ActivationSession(nType);
}

int64_t SessionMgrBridge::GetCurentConnectID(int nType)
{
    return m_pMgr->GetCurentConnectID(nType);
}

int64_t SessionMgrBridge::GetGroupID(int nType)
{
    return m_pMgr->GetGroupID(nType);
}

bool SessionMgrBridge::SetGroupID(int nType, int64_t nClusterID)
{
    return m_pMgr->SetGroupID(nType, static_cast<int32_t>(static_cast<uint32_t>(nClusterID)));
}

void SessionMgrBridge::EnterBackground()
{
    m_bEnterBackground = true;
    auto cb = std::make_shared<SessionCallParam>();
    cb->Sel = [this](const QVariantMap& event, const QVariant& param) { OnEnterBackgroundRecieve(event, param); };
    CallTQL(QStringLiteral("NsSvc:ChangeUserState"), UserStateRequest("0"), 6, cb);
}

void SessionMgrBridge::EnterForeground()
{
    m_bEnterBackground = false;
    auto cb = std::make_shared<SessionCallParam>();
    cb->Sel = [this](const QVariantMap& event, const QVariant& param) { OnEnterForegroundRecieve(event, param); };
    CallTQL(QStringLiteral("NsSvc:ChangeUserState"), UserStateRequest("1"), 6, cb);
}

void SessionMgrBridge::HQQuit()
{
    QuitSession(0);
}

void SessionMgrBridge::HQ2Quit()
{
    QuitSession(0);
}

void SessionMgrBridge::CTPQuit()
{
    QuitSession(8);
}

void SessionMgrBridge::ZXQuit()
{
    QuitSession(9);
}

void SessionMgrBridge::HQSetNeedInfo(const QString& kivid, const QString& uid, const QString& branch, uint64_t nQSID)
{
    if (!kivid.isEmpty())
        m_pMgr->AppInfo().SetUserName("guest");
    m_pMgr->CommitLoginSuccess("HQSession", kivid.toUtf8().constData(), uid.toUtf8().constData(),
                               branch.toUtf8().constData(), static_cast<int32_t>(static_cast<uint32_t>(nQSID)));
}

void SessionMgrBridge::SetEnableHQSessionPushData(bool bEnable)
{
    m_pMgr->m_nEnableHQPushData = bEnable ? 1 : 0;
}

void SessionMgrBridge::CheckLevel2ConnectStat()
{
    kiv::mobile::IAppCore* pCore = m_pMgr->AppCore();
    kiv::mobile::IMBClient* pClient = pCore ? pCore->FindIMBClientByName("HQSession") : nullptr;
    kiv::mobile::IDataService* pTest = pClient ? pClient->GetDataService("TPConTestSvc") : nullptr;
    if (pTest)
        pTest->Commit(0, "", 0);
}
