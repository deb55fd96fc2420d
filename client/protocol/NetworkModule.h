#pragma once
// What the client asks of the network: connections, host look-ups and HTTP gets. They live in a module of their
// own (NetworkModuleLoader.h) that the client loads at its first real use of the network, so that starting the
// client and showing the login window go without Qt's network library and the libraries it brings.

#include "platform/IpAddress.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <chrono>
#include <memory>
#include <optional>

// The answer of a host look-up.
struct HostLookup {
    bool error = false;
    QList<platform::IpAddress> addresses;
};

// One connect target.
struct ConnectTarget {
    platform::IpAddress address;
    quint16 port = 0;
};

// What an asynchronous stream tells its owner, on the thread that made the stream.
class NetStreamClient {
public:
    virtual ~NetStreamClient() = default;
    virtual void streamConnected(const QString& host, quint16 port) = 0;
    virtual void streamRead(const QByteArray& bytes) = 0;
    virtual void streamDisconnected(const QString& error) = 0;
};

// The asynchronous TCP connection behind AsyncSocket (AsyncSocket.h tells its contract). It is a QObject of the
// thread that made it, deleted with its parent, or handed over with dispose(): no call-back follows, the pending
// writes still go out, and it deletes itself.
class NetStream {
public:
    virtual ~NetStream() = default;
    virtual QObject* object() = 0;
    virtual bool connectToTargets(const QList<ConnectTarget>& targets, std::chrono::milliseconds timeout) = 0;
    virtual void write(const QByteArray& bytes) = 0;
    virtual bool isConnected() const = 0;
    virtual ConnectTarget currentTarget() const = 0;
    virtual void dispose() = 0;
};

// A blocking TCP connection for one exchange on the calling thread; the waits take milliseconds as Qt's do.
class BlockingStream {
public:
    virtual ~BlockingStream() = default;
    virtual bool connectToHost(const QString& host, quint16 port, int timeoutMs) = 0;
    virtual qint64 write(const QByteArray& bytes) = 0;
    virtual qint64 bytesToWrite() const = 0;
    virtual bool waitForBytesWritten(int timeoutMs) = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual bool waitForReadyRead(int timeoutMs) = 0;
    virtual QByteArray read(qint64 maxSize) = 0;
    virtual void disconnectFromHost() = 0;
    virtual void abort() = 0;
    virtual QString errorString() const = 0;
};

class NetworkModule {
public:
    virtual ~NetworkModule() = default;
    // A stream, a child of parent, whose call-backs go to the client (which outlives it, or disposes of it first).
    virtual NetStream* createStream(NetStreamClient* client, QObject* parent) = 0;
    virtual std::unique_ptr<BlockingStream> createBlockingStream() = 0;
    // Looks a host name up through the system's resolver (blocking).
    virtual HostLookup lookUpHost(const QString& name) = 0;
    // The body of a successful GET; nothing on a failed request, an HTTP error status, a body past a few megabytes
    // (the pages fetched are small) or the time-out. The calling
    // thread runs a local event loop meanwhile; nothing is taken from or written to a cache. Called on the main
    // thread: only there does the fetch see Qt's HTTP thread, and end one that outlived the manager itself.
    virtual std::optional<QByteArray> httpGet(const QUrl& url, std::chrono::milliseconds timeout) = 0;
};

#define NetworkModule_iid "qinghe.NetworkModule/1"
Q_DECLARE_INTERFACE(NetworkModule, NetworkModule_iid)
