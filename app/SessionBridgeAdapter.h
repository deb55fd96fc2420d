#pragma once
// The client's session bridge over the process's session core (SessionCore): owned by the application delegate,
// so that quitting ends the core before the application object goes. Answers come on the main thread and go to
// the client's call-backs, unless their target has gone.

#include "app/SessionCore.h"
#include "ui/shell/KivSessionBridge.h"

class SessionBridgeAdapter final : public KivSessionBridge {
public:
    void SetTlzqFxcpflag(bool flag) override { m_core.SetTlzqFxcpflag(flag); }
    bool Init(const QString& version) override { return m_core.Init(version); }
    qint32 TPSerLogin(const QString& function, const QString& option, const SessionCallParam& callBack,
                      const QString& clusterId) override;
    bool DownLoadFile(const QString& localFile, const QString& remoteFile, qint32 sessionType,
                      const SessionCallParam& callBack) override;
    bool UpLoadFile(const QString& localFile, const QString& remoteFile, qint32 cover, qint32 sessionType,
                    const SessionCallParam& callBack) override;

    SessionCore& core() { return m_core; }

private:
    SessionCore m_core;
};
