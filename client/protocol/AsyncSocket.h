#pragma once
// The asynchronous TCP connection the socket clients use: connect with a time-out (trying a fallback target on a
// fresh socket when the first cannot be reached), write at any time (bytes written while connecting go out once
// connected), and call-backs on the owner's thread: connected, data read, disconnected. didDisconnect comes
// exactly once for every started connect, whether it failed, timed out or was closed later (or the network module
// could not be loaded: the connect then fails, naming why).
//
// The call-backs come from the event loop, in the order the stream told them, never from inside the socket's own
// notification: a handler that waits on the user (a modal alert) does not keep the socket from being read, and
// what arrives meanwhile comes to the owner inside that wait.
//
// An owner that is done with a socket calls dispose(): no call-back follows, pending writes still go out, and
// the object deletes itself.

#include "client/protocol/AddressChoice.h"
#include "client/protocol/NetworkModule.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <chrono>
#include <functional>

class AsyncSocket : public QObject, private NetStreamClient {
    Q_OBJECT
public:
    explicit AsyncSocket(QObject* parent = nullptr);
    ~AsyncSocket() override;

    // Starts connecting. False (and nothing started) when there is no target.
    bool connectToTargets(const QList<ConnectTarget>& targets, std::chrono::milliseconds timeout);
    void write(const QByteArray& bytes);
    bool isConnected() const;
    // The target now being tried or connected.
    ConnectTarget currentTarget() const;
    // Closes after the pending writes, silently, and deletes the object.
    void dispose();

signals:
    void didConnect(const QString& host, quint16 port);
    void didRead(const QByteArray& bytes);
    void didDisconnect(const QString& error);

private:
    void streamConnected(const QString& host, quint16 port) override;
    void streamRead(const QByteArray& bytes) override;
    void streamDisconnected(const QString& error) override;
    // Runs the call-back from the event loop, unless the socket is disposed of by then.
    void later(std::function<void()> callBack);

    // The connection, a child made by the network module at the first connect.
    NetStream* m_stream = nullptr;
    ConnectTarget m_current; // the first target, when there was no module to try it
    QByteArray m_early;      // written before the first connect
    bool m_failed = false;
    bool m_disposed = false;
};
