#include "peers/HttpConnectProxy.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace peers {

// One client connection and, once the tunnel is open, its connection to the requested host.
struct HttpConnectProxy::Link : QObject {
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    QByteArray buffer;
    QByteArray target;
    bool answered = false;
};

HttpConnectProxy::HttpConnectProxy(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HttpConnectProxy::onNewConnection);
}

HttpConnectProxy::~HttpConnectProxy() = default;

bool HttpConnectProxy::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 HttpConnectProxy::serverPort() const
{
    return m_server->serverPort();
}

void HttpConnectProxy::setAnswer(const QByteArray& answer, bool relay, const QList<int>& chunkSizes, int chunkGapMs)
{
    m_answer = answer;
    m_relay = relay;
    m_chunkSizes = chunkSizes;
    m_chunkGapMs = chunkGapMs;
}

void HttpConnectProxy::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto* link = new Link;
        link->setParent(this);
        link->client = socket;
        socket->setParent(link);
        connect(socket, &QTcpSocket::readyRead, link, [this, link] { onClientData(link); });
        connect(socket, &QTcpSocket::disconnected, link, [link] {
            if (link->upstream) {
                link->upstream->disconnectFromHost();
            }
            link->deleteLater();
        });
    }
}

void HttpConnectProxy::onClientData(Link* link)
{
    const QByteArray bytes = link->client->readAll();
    if (link->answered) {
        if (link->upstream) {
            link->upstream->write(bytes);
        }
        return;
    }
    link->buffer += bytes;
    const qsizetype end = link->buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    const QByteArray header = link->buffer.left(end + 4);
    link->buffer.remove(0, end + 4);
    m_requests.append(header);
    emit requestReceived(header);
    const QList<QByteArray> words = header.left(header.indexOf("\r\n")).split(' ');
    link->target = words.size() >= 2 ? words.at(1) : QByteArray();
    link->answered = true;
    if (m_silent) {
        return;
    }
    if (m_closeUnanswered) {
        link->client->disconnectFromHost();
        return;
    }
    sendAnswer(link, m_answer, m_chunkSizes);
}

void HttpConnectProxy::sendAnswer(Link* link, QByteArray rest, QList<int> chunks)
{
    if (!link->client) {
        return;
    }
    const qsizetype size = chunks.isEmpty() ? rest.size() : qMin<qsizetype>(chunks.takeFirst(), rest.size());
    link->client->write(rest.left(size));
    link->client->flush();
    rest.remove(0, size);
    if (!rest.isEmpty()) {
        QTimer::singleShot(m_chunkGapMs, link, [=, this] { sendAnswer(link, rest, chunks); });
        return;
    }
    if (m_relay) {
        openTunnel(link);
    }
}

void HttpConnectProxy::openTunnel(Link* link)
{
    const qsizetype colon = link->target.lastIndexOf(':');
    if (colon < 0) {
        link->client->disconnectFromHost();
        return;
    }
    auto* upstream = new QTcpSocket(link);
    link->upstream = upstream;
    connect(upstream, &QTcpSocket::readyRead, link, [link] {
        if (link->client) {
            link->client->write(link->upstream->readAll());
        }
    });
    connect(upstream, &QTcpSocket::disconnected, link, [link] {
        if (link->client) {
            link->client->disconnectFromHost();
        }
    });
    connect(upstream, &QTcpSocket::connected, link, [link] {
        if (!link->buffer.isEmpty()) {
            link->upstream->write(link->buffer);
            link->buffer.clear();
        }
    });
    upstream->connectToHost(QString::fromUtf8(link->target.left(colon)), link->target.mid(colon + 1).toUShort());
}

} // namespace peers
