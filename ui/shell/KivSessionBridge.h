#pragma once
// What the client asks of the session bridge: the home-in-Caches switch, starting the session core, the guest
// login to the service session and file transfers with the firm's file server. The bridge itself lives with the
// session core; the application delegate creates it once the home archive is unpacked and the web pages reach it
// through the delegate. Main thread only; call-backs come on the main thread.

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// A call-back: Sel is called with the result dictionary and Param, unless CallBackObj is set and has gone. Its
// own name keeps it apart from the session core's record of the same role, which the application links too.
struct KivSessionCallParam {
    QPointer<QObject> CallBackObj;
    std::function<void(const QVariantMap& result, const QVariant& param)> Sel;
    QVariant Param;

    void call(const QVariantMap& result) const
    {
        if (Sel && (CallBackObj || !hadObject))
            Sel(result, Param);
    }
    void setCallBackObj(QObject* object)
    {
        CallBackObj = object;
        hadObject = object != nullptr;
    }

private:
    bool hadObject = false;
};

using SessionCallParam = KivSessionCallParam;

class KivSessionBridge {
public:
    virtual ~KivSessionBridge() = default;
    virtual void SetTlzqFxcpflag(bool flag) = 0;
    // True when the session core was initialised (the bridge then runs its one-second tick).
    virtual bool Init(const QString& version) = 0;
    // 6 when the login of the service session was started, 0 when the bridge already holds one (or refuses).
    virtual qint32 TPSerLogin(const QString& function, const QString& option, const SessionCallParam& callBack,
                              const QString& clusterId) = 0;
    // True when the transfer job was started; otherwise no call-back ever comes.
    virtual bool DownLoadFile(const QString& localFile, const QString& remoteFile, qint32 sessionType,
                              const SessionCallParam& callBack) = 0;
    virtual bool UpLoadFile(const QString& localFile, const QString& remoteFile, qint32 cover, qint32 sessionType,
                            const SessionCallParam& callBack) = 0;
};
