// The TC trade sessions (2000 to 2999) over the HTTP-carried 5X protocol: the caller connects one, hears its
// connection on a record of its own, logs in and trades with 5X calls, commits the login, sets the branch and quits
// it. Every operation passes only for a code the bridge connected and has not quit.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "SessionManager/Base/Interfaces.h"
#include "rudiv/src/interface/RudivInterfaces.h"

namespace {

constexpr int kTCFirst = 2000;
constexpr int kTCEnd = 3000; // codes from 3000 name the numbered device sessions

QString Key(int nType)
{
    return QString::number(nType);
}

// "TCMultiJYSession%d" of the code.
std::string TCSessionName(int nType)
{
    return "TCMultiJYSession" + std::to_string(nType - kTCFirst);
}

} // namespace

int SessionMgrBridge::GetTCMultiSessionTyppe() const
{
    for (int nType = kTCFirst; nType < kTCEnd; ++nType) {
        if (!m_dictTCMultiConnectCB.count(Key(nType)))
            return nType;
    }
    return 0;
}

int64_t SessionMgrBridge::TCJYConnectSession(const SessionCallParamPtr& cb, const QString& clusterID)
{
    const int nType = GetTCMultiSessionTyppe();
    if (nType == 0)
        return 0;
    m_dictTCMultiConnectCB[Key(nType)] = cb;
    if (!m_pMgr->ConnectSession(this, &SessionMgrBridge::OnTCMultiJYNotify, nType, clusterID.toUtf8().constData())) {
        m_dictTCMultiConnectCB.erase(Key(nType)); // the code is free again
        return 0;
    }
    return nType;
}

bool SessionMgrBridge::TCJYCall5xHCheck(uint32_t nFuncID, const QString& data, int nType,
                                        const SessionCallParamPtr& cb)
{
    return m_dictTCMultiConnectCB.count(Key(nType)) && Call5xHCheck(nFuncID, data, nType, cb);
}

bool SessionMgrBridge::TCJYCall5xHJob(uint32_t nFuncID, const QString& data, int nType, const SessionCallParamPtr& cb)
{
    return m_dictTCMultiConnectCB.count(Key(nType)) && Call5xHJob(nFuncID, data, nType, cb);
}

void SessionMgrBridge::TCJYLoginSuccess(const QString& kivID, const QString& userID, const QString& branchID, int nQSID,
                                        int nType)
{
    if (!m_dictTCMultiConnectCB.count(Key(nType)))
        return;
    const QByteArray kiv = kivID.toUtf8(), user = userID.toUtf8(), branch = branchID.toUtf8();
    m_pMgr->CommitLoginSuccess(TCSessionName(nType).c_str(), kivID.isEmpty() ? nullptr : kiv.constData(),
                               user.constData(), branch.constData(), nQSID);
}

void SessionMgrBridge::TCJYSetBranchID(uint32_t nBranchID, int nType)
{
    if (!m_dictTCMultiConnectCB.count(Key(nType)))
        return;
    kiv::mobile::IAppCore* pCore = m_pMgr->AppCore();
    kiv::mobile::IMBClient* pClient = pCore ? pCore->FindIMBClientByName(TCSessionName(nType).c_str()) : nullptr;
    kiv::mobile::ISession* pSession = pClient ? pClient->GetSession() : nullptr;
    kiv::rudiv::IClient* pEngineClient = pSession ? pSession->GetClient() : nullptr;
    if (pEngineClient)
        pEngineClient->Set("BranchID", nBranchID);
}

void SessionMgrBridge::TCJYSessionQuit(int nType)
{
    if (!m_dictTCMultiConnectCB.erase(Key(nType)))
        return;
    m_pMgr->DestroySession(nType);
    DropJobCBs(nType);
}
