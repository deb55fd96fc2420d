/*
 * Passes the application's calls on to the core's bridge, turning each plain answer function into
 * the call-back record the bridge takes. The bridge works on the manager through a raw pointer, so
 * the manager is made first and released last.
 */
#include "app/SessionCore.h"

#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

namespace {

SessionCallParamPtr CoreRecord(SessionCore::Answer answer)
{
    auto record = std::make_shared<SessionCallParam>();
    // An Answer takes the event alone, so the option is dropped here. It must not be empty:
    // calling an empty std::function throws.
    record->Sel = [answer = std::move(answer)](const QVariantMap& event, const QVariant&) { answer(event); };
    return record;
}

} // namespace

// Members are initialised in the order the header declares them, so m_mgr has to stay declared
// before m_bridge for m_mgr.get() to be usable here.
SessionCore::SessionCore()
    : m_mgr(std::make_unique<SessionMgr>()), m_bridge(std::make_unique<SessionMgrBridge>(m_mgr.get()))
{
}

// The bridge first: its tick and call-back records go before the core they reach.
SessionCore::~SessionCore()
{
    m_bridge.reset();
    m_mgr.reset();
}

void SessionCore::SetTlzqFxcpflag(bool flag)
{
    m_bridge->SetTlzqFxcpflag(flag ? 1 : 0);
}

bool SessionCore::Init(const QString& version)
{
    return m_bridge->Init(version);
}

qint64 SessionCore::TPSerLogin(const QString& function, const QString& option, Answer answer,
                               const QString& clusterId)
{
    return m_bridge->TPSerLogin(function, option, CoreRecord(std::move(answer)), clusterId);
}

qint64 SessionCore::DownLoadFile(const QString& localFile, const QString& remoteFile, int sessionType, Answer answer)
{
    return m_bridge->DownLoadFile(localFile, remoteFile, sessionType, CoreRecord(std::move(answer)));
}

qint64 SessionCore::UpLoadFile(const QString& localFile, const QString& remoteFile, qint64 cover, int sessionType,
                               Answer answer)
{
    return m_bridge->UpLoadFile(localFile, remoteFile, cover, sessionType, CoreRecord(std::move(answer)));
}
