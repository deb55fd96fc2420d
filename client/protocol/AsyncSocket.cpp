#include "client/protocol/AsyncSocket.h"

#include "client/protocol/NetworkModuleLoader.h"

#include <QTimer>

#include <utility>

AsyncSocket::AsyncSocket(QObject* parent) : QObject(parent) {}

AsyncSocket::~AsyncSocket()
{
    // The stream goes with it (a child), telling nothing more.
    if (m_stream)
        delete m_stream->object();
}

bool AsyncSocket::connectToTargets(const QList<ConnectTarget>& targets, std::chrono::milliseconds timeout)
{
    if (m_stream)
        return m_stream->connectToTargets(targets, timeout);
    if (targets.isEmpty() || m_failed)
        return false;
    if (NetworkModule* module = networkModule()) {
        m_stream = module->createStream(this, this);
        const bool started = m_stream->connectToTargets(targets, timeout);
        // What was written before goes out once connected, as what is written while connecting does.
        if (!m_early.isEmpty())
            m_stream->write(std::exchange(m_early, QByteArray()));
        return started;
    }
    // Without the module the connect fails the way an unreachable target does: one disconnect, from the event loop,
    // naming why.
    m_failed = true;
    m_early.clear();
    m_current = targets.first();
    const QString error = QStringLiteral("the network module could not be loaded: %1").arg(networkModuleError());
    QTimer::singleShot(0, this, [this, error] {
        if (!m_disposed)
            emit didDisconnect(error);
    });
    return true;
}

void AsyncSocket::write(const QByteArray& bytes)
{
    if (m_stream)
        m_stream->write(bytes);
    else if (!m_failed)
        m_early += bytes;
}

bool AsyncSocket::isConnected() const
{
    return m_stream && m_stream->isConnected();
}

ConnectTarget AsyncSocket::currentTarget() const
{
    return m_stream ? m_stream->currentTarget() : m_current;
}

void AsyncSocket::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(this, nullptr, nullptr, nullptr);
    // The stream sees its pending writes out on its own, owned as this socket was.
    if (m_stream) {
        m_stream->object()->setParent(parent());
        std::exchange(m_stream, nullptr)->dispose();
    }
    deleteLater();
}

void AsyncSocket::later(std::function<void()> callBack)
{
    // Queued, so that the socket's notification returns at once: Qt does not tell a socket's new bytes again while
    // the handler of the last ones runs, so a handler that opened a modal alert would leave every later answer
    // unread until it closed. Queued calls on one object keep their order, and a modal loop runs them too.
    QMetaObject::invokeMethod(
        this,
        [this, callBack = std::move(callBack)] {
            if (!m_disposed)
                callBack();
        },
        Qt::QueuedConnection);
}

void AsyncSocket::streamConnected(const QString& host, quint16 port)
{
    later([this, host, port] { emit didConnect(host, port); });
}

void AsyncSocket::streamRead(const QByteArray& bytes)
{
    later([this, bytes] { emit didRead(bytes); });
}

void AsyncSocket::streamDisconnected(const QString& error)
{
    later([this, error] { emit didDisconnect(error); });
}
