#pragma once
// The asynchronous TCP connection the socket clients use: connect with a time-out (trying a fallback target on a
// fresh socket when the first cannot be reached), write at any time (bytes written while connecting go out once
// connected), and call-backs on the owner's thread: connected, data read, disconnected. didDisconnect comes
// exactly once for every started connect, whether it failed, timed out or was closed later.
//
// An owner that is done with a socket calls dispose(): no call-back follows, pending writes still go out, and
// the object deletes itself.

#include "client/protocol/AddressChoice.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QTcpSocket;

class AsyncSocket : public QObject {
    Q_OBJECT
public:
    explicit AsyncSocket(QObject* parent = nullptr);
    ~AsyncSocket() override;

    // Starts connecting. False (and nothing started) when there is no target.
    bool connectToTargets(const QList<ConnectTarget>& targets, std::chrono::milliseconds timeout);
    void write(const QByteArray& bytes);
    bool isConnected() const { return m_connected; }
    // The target now being tried or connected.
    ConnectTarget currentTarget() const { return m_current; }
    // Closes after the pending writes, silently, and deletes the object.
    void dispose();

signals:
    void didConnect(const QString& host, quint16 port);
    void didRead(const QByteArray& bytes);
    void didDisconnect(const QString& error);

private:
    void tryNextTarget();
    void onConnected();
    void onReadyRead();
    void onError();
    void onDisconnected();
    void onConnectTimeout();
    void finish(const QString& error);
    void dropSocket();

    QList<ConnectTarget> m_targets;
    ConnectTarget m_current;
    QPointer<QTcpSocket> m_socket;
    QTimer m_connectTimer;
    QByteArray m_pending; // written before the connection was up
    bool m_connected = false;
    bool m_finished = false;
    bool m_disposed = false;
};
