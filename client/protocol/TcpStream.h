#pragma once
// The network module's asynchronous stream over a Qt TCP socket: connect with a time-out (trying a fallback target
// on a fresh socket when the first cannot be reached), write at any time (bytes written while connecting go out
// once connected), and call-backs to the client: connected, data read, disconnected, the last exactly once for
// every started connect.

#include "client/protocol/NetworkModule.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QTcpSocket;

class TcpStream : public QObject, public NetStream {
    Q_OBJECT
public:
    TcpStream(NetStreamClient* client, QObject* parent);
    ~TcpStream() override;

    QObject* object() override { return this; }
    bool connectToTargets(const QList<ConnectTarget>& targets, std::chrono::milliseconds timeout) override;
    void write(const QByteArray& bytes) override;
    bool isConnected() const override { return m_connected; }
    ConnectTarget currentTarget() const override { return m_current; }
    void dispose() override;

private:
    void tryNextTarget();
    void onConnected();
    void onReadyRead();
    void onError();
    void onDisconnected();
    void onConnectTimeout();
    void finish(const QString& error);
    void dropSocket();

    NetStreamClient* m_client;
    QList<ConnectTarget> m_targets;
    ConnectTarget m_current;
    QPointer<QTcpSocket> m_socket;
    QTimer m_connectTimer;
    QByteArray m_pending; // written before the connection was up
    bool m_connected = false;
    bool m_finished = false;
    bool m_disposed = false;
};
