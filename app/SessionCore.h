#pragma once
// The session core of the process as the application holds it: the session object and the core's bridge. Ending
// it ends the bridge, then the core (sessions, engine threads). Apart from the client's session bridge interface:
// both name a call-back record, and this side sees only the core's. Main thread only; answers come on it.

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class SessionMgr;
class SessionMgrBridge;

class SessionCore {
public:
    using Answer = std::function<void(const QVariantMap& event)>;

    SessionCore();
    ~SessionCore();
    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    void SetTlzqFxcpflag(bool flag);
    bool Init(const QString& version);
    // What the core's bridge answers: 6 or 0 for the login, 1 or 0 for transfers.
    qint64 TPSerLogin(const QString& function, const QString& option, Answer answer, const QString& clusterId);
    qint64 DownLoadFile(const QString& localFile, const QString& remoteFile, int sessionType, Answer answer);
    qint64 UpLoadFile(const QString& localFile, const QString& remoteFile, qint64 cover, int sessionType,
                      Answer answer);

    SessionMgrBridge& bridge() { return *m_bridge; }
    SessionMgr& manager() { return *m_mgr; }

private:
    std::unique_ptr<SessionMgr> m_mgr;
    std::unique_ptr<SessionMgrBridge> m_bridge;
};
