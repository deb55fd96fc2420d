/*
 * Connects to the first target that accepts, holds writes until then, and passes arriving bytes
 * and one final end to the client. The socket's signals drive it: an error before the connection
 * moves on to the next target, while later errors, a close and a time-out meet in finish(), which
 * takes effect once. A stream is not reused after that. dispose() silences the client and lets
 * written bytes drain before the object deletes itself.
 */
#include "client/protocol/TcpStream.h"

#include <QTcpSocket>

namespace {
// How long a disposed socket may take to hand over its pending writes before it is cut.
constexpr int kDisposeGraceMs = 6000;
} // namespace

TcpStream::TcpStream(NetStreamClient* client, QObject* parent) : QObject(parent), m_client(client)
{
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &TcpStream::onConnectTimeout);
}

TcpStream::~TcpStream()
{
    if (m_socket) {
        // Cut off first, or the signals from abort() would call back into an object being
        // destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

bool TcpStream::connectToTargets(const QList<ConnectTarget>& targets, std::chrono::milliseconds timeout)
{
    // One use per stream: a second call is refused while a socket exists and after the end.
    if (targets.isEmpty() || m_socket || m_finished) {
        return false;
    }
    m_targets = targets;
    m_connectTimer.setInterval(timeout);
    tryNextTarget();
    return true;
}

void TcpStream::tryNextTarget()
{
    dropSocket();
    // Callers make sure a target is left. Starting the timer again below gives each target the
    // full time-out.
    m_current = m_targets.takeFirst();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &TcpStream::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &TcpStream::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TcpStream::onError);
    connect(m_socket, &QTcpSocket::disconnected, this, &TcpStream::onDisconnected);
    m_connectTimer.start();
    m_socket->connectToHost(m_current.address.toString(), m_current.port);
}

void TcpStream::dropSocket()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        // Deleted later because this may run inside a slot called by this very socket, as when
        // onError() moves to the next target.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

void TcpStream::write(const QByteArray& bytes)
{
    if (m_finished) {
        return;
    }
    if (m_connected && m_socket) {
        m_socket->write(bytes);
    } else {
        // Kept across a change of target, since nothing has been sent yet.
        m_pending += bytes;
    }
}

void TcpStream::onConnected()
{
    m_connectTimer.stop();
    m_connected = true;
    if (!m_pending.isEmpty()) {
        // Sent before the client hears of the connection, so queued bytes go ahead of anything it
        // writes from that call.
        m_socket->write(m_pending);
        m_pending.clear();
    }
    // A disposed stream tells its former owner nothing.
    if (!m_disposed) {
        m_client->streamConnected(m_current.address.toString(), m_current.port);
    }
}

void TcpStream::onReadyRead()
{
    if (!m_socket) {
        return;
    }
    const QByteArray bytes = m_socket->readAll();
    if (!bytes.isEmpty() && !m_disposed) {
        m_client->streamRead(bytes);
    }
}

void TcpStream::onError()
{
    if (!m_socket || m_finished) {
        return;
    }
    if (!m_connected) {
        // The first target cannot be reached: the fallback gets a fresh socket.
        if (!m_targets.isEmpty()) {
            tryNextTarget();
            return;
        }
        finish(m_socket->errorString());
        return;
    }
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        // Bytes that arrived with the close are still read; disconnected() follows.
        return;
    }
    finish(m_socket->errorString());
}

void TcpStream::onDisconnected()
{
    // The rest must be read now: finish() drops the socket and its buffer with it.
    if (m_socket && m_socket->bytesAvailable() > 0) {
        onReadyRead();
    }
    finish(QString());
}

void TcpStream::onConnectTimeout()
{
    if (!m_connected) {
        finish(QStringLiteral("connect timed out"));
    }
}

void TcpStream::finish(const QString& error)
{
    if (m_finished) {
        return;
    }
    // Set before anything else so that a nested call returns at once. The client is told last,
    // when the stream is already closed, and may dispose of it from there. An empty error means
    // the connection simply closed.
    m_finished = true;
    m_connected = false;
    m_connectTimer.stop();
    dropSocket();
    if (!m_disposed) {
        m_client->streamDisconnected(error);
    }
}

void TcpStream::dispose()
{
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    m_connectTimer.stop();
    // Nothing can drain without a live connection, so writes still queued are given up.
    if (!m_socket || !m_connected || m_finished) {
        deleteLater();
        return;
    }
    // Let the written bytes go out, then go.
    QTcpSocket* socket = m_socket;
    // From here finish() is no longer reached; whichever comes first of the close, an error or the
    // grace period deletes the stream, and the destructor cuts the socket.
    socket->disconnect(this);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, this, &QObject::deleteLater);
    QTimer::singleShot(kDisposeGraceMs, this, &QObject::deleteLater);
    socket->disconnectFromHost();
    // A socket that is already closed may send no further signal, and would otherwise wait out the
    // grace period.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
    }
}
