// The HTTP-carried trade sessions (3 and 4) and the TQ session (2): their callers log them in step by step with
// these calls and commit the login themselves; the bridge keeps no login state for them.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "SessionManager/Base/Interfaces.h"
#include "platform/TextCodec.h"
#include "rudiv/src/interface/RudivInterfaces.h"

namespace {

const char* TradeSessionName(int nType)
{
    return nType == 3 ? "JY5xHSession" : nType == 4 ? "XY5xHSession" : nullptr;
}

// The request as the server reads it: GBK up to its first zero byte; empty when GBK cannot hold it whole (the
// text conversion would keep the part before the character: a trade request is never sent cut short).
QByteArray GbkBody(const QString& data)
{
    QByteArray utf8 = data.toUtf8();
    utf8.truncate(qstrlen(utf8.constData()));
    const std::string gbk = encodeGbkFromUtf8(utf8).value_or(std::string());
    return QByteArray(gbk.c_str());
}

} // namespace

// A request that is empty, or that GBK cannot hold whole, is refused before it takes an index: a trade request is
// never sent cut short.
bool SessionMgrBridge::Call5xHCheck(uint32_t nFuncID, const QString& data, int nType, const SessionCallParamPtr& cb)
{
    const QByteArray body = GbkBody(data);
    if (body.isEmpty())
        return false;
    const auto execute = [&](uint32_t nIndex) { return m_pMgr->Call5xHttp(nFuncID, body, nIndex, nType, 2); };
    return JobCall(cb, execute, nType) != 0;
}

bool SessionMgrBridge::Call5xHJob(uint32_t nFuncID, const QString& data, int nType, const SessionCallParamPtr& cb)
{
    const QByteArray body = GbkBody(data);
    if (body.isEmpty())
        return false;
    const auto execute = [&](uint32_t nIndex) { return m_pMgr->Call5xHttp(nFuncID, body, nIndex, nType, 5); };
    return JobCall(cb, execute, nType) != 0;
}

bool SessionMgrBridge::Call5xhSSLShake(int nType, const SessionCallParamPtr& cb)
{
    const auto execute = [&](uint32_t nIndex) { return m_pMgr->CallBareJob("CTAJob_5xhSSLShake", nIndex, nType, 2); };
    return JobCall(cb, execute, nType) != 0;
}

bool SessionMgrBridge::Call5xhSSLTouch(int nType, const SessionCallParamPtr& cb)
{
    const auto execute = [&](uint32_t nIndex) { return m_pMgr->CallBareJob("CTAJob_5xhSSLTouch", nIndex, nType, 2); };
    return JobCall(cb, execute, nType) != 0;
}

void SessionMgrBridge::JYLoginSuccess(const QString& kivID, const QString& userID, const QString& branchID, int nQSID,
                                      int nType)
{
    const char* lpszClient = TradeSessionName(nType);
    if (!lpszClient)
        return;
    const QByteArray kiv = kivID.toUtf8(), user = userID.toUtf8(), branch = branchID.toUtf8();
    m_pMgr->CommitLoginSuccess(lpszClient, kivID.isNull() ? nullptr : kiv.constData(), user.constData(),
                               branch.constData(), nQSID);
}

void SessionMgrBridge::JYSetBranchID(uint32_t nBranchID, int nType)
{
    const char* lpszClient = TradeSessionName(nType);
    kiv::mobile::IAppCore* pCore = lpszClient ? m_pMgr->AppCore() : nullptr;
    kiv::mobile::IMBClient* pClient = pCore ? pCore->FindIMBClientByName(lpszClient) : nullptr;
    kiv::mobile::ISession* pSession = pClient ? pClient->GetSession() : nullptr;
    kiv::rudiv::IClient* pEngineClient = pSession ? pSession->GetClient() : nullptr;
    if (pEngineClient)
        pEngineClient->Set("BranchID", nBranchID);
}

void SessionMgrBridge::JYQuit(int nType)
{
    if (!TradeSessionName(nType))
        return;
    QuitSession(nType);
}

bool SessionMgrBridge::CallTQCheck(const QString& name, const QString& option, const SessionCallParamPtr& cb)
{
    return NamedCall(name, option.toUtf8(), 2, 2, cb) != 0;
}

void SessionMgrBridge::TQLoginSuccess(const QString& kivID, const QString& userID, const QString& branchID, int nQSID)
{
    const QByteArray kiv = kivID.toUtf8(), user = userID.toUtf8(), branch = branchID.toUtf8();
    m_pMgr->CommitLoginSuccess("TQSession", kivID.isNull() ? nullptr : kiv.constData(), user.constData(),
                               branch.constData(), nQSID);
}

void SessionMgrBridge::TQQuit()
{
    QuitSession(2);
}
