/*
 * Accepts proxy clients and gives each connection its own Link, which carries the socket pair, the
 * waiting bytes and the requested target until the client disconnects. Client bytes gather until a
 * whole header is in; the request is then recorded and, unless the proxy is set to stay silent or
 * hang up, acted on, perhaps after a delay. A CONNECT gets the planned answer and perhaps a
 * tunnel, while any other method is rewritten and sent on. The settings belong to the proxy, so
 * one change affects all its connections.
 */
#include "peers/HttpConnectProxy.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace peers {

// One client connection and, once the tunnel is open, its connection to the requested host.
struct HttpConnectProxy::Link : QObject {
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    // Serves twice: first it gathers the request header, then it holds what must wait for the
    // upstream connection.
    QByteArray buffer;
    QByteArray target;
    // Set once the header is complete, before any answer goes out; from then on client bytes are
    // relayed or held and never parsed as a header.
    bool answered = false;
};

HttpConnectProxy::HttpConnectProxy(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HttpConnectProxy::onNewConnection);
}

HttpConnectProxy::~HttpConnectProxy() = default;

bool HttpConnectProxy::listen(const QHostAddress& address, quint16 port)
{
    // Port 0 lets the system pick a free port, which serverPort() then reports.
    return m_server->listen(address, port);
}

quint16 HttpConnectProxy::serverPort() const
{
    return m_server->serverPort();
}

void HttpConnectProxy::setAnswer(const QByteArray& answer, bool relay, const QList<int>& chunkSizes, int chunkGapMs)
{
    // Leaving out the chunk arguments resets them. An answer already being sent keeps its own text
    // and chunk sizes, but reads the relay flag and gap as they stand at each step.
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
        // The link owns both sockets, so deleting it on disconnect frees them and drops its
        // pending timers.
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
        // Until the host is reached, what the client sends waits.
        if (link->upstream && link->upstream->state() == QAbstractSocket::ConnectedState) {
            link->upstream->write(bytes);
        } else {
            link->buffer += bytes;
        }
        return;
    }
    link->buffer += bytes;
    const qsizetype end = link->buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    const QByteArray header = link->buffer.left(end + 4);
    // Bytes that came after the blank line stay in the buffer and go to the host once it is
    // reached.
    link->buffer.remove(0, end + 4);
    m_requests.append(header);
    emit requestReceived(header);
    const QList<QByteArray> words = header.left(header.indexOf("\r\n")).split(' ');
    link->target = words.size() >= 2 ? words.at(1) : QByteArray();
    link->answered = true;
    // Checked first, so silence wins when both settings are on; the request has been recorded
    // either way.
    if (m_silent) {
        return;
    }
    if (m_closeUnanswered) {
        link->client->disconnectFromHost();
        return;
    }
    if (m_delayMs > 0) {
        QTimer::singleShot(m_delayMs, link, [this, link, header] { act(link, header); });
    } else {
        act(link, header);
    }
}

void HttpConnectProxy::act(Link* link, const QByteArray& header)
{
    if (!link->client) {
        return;
    }
    const QByteArray method = header.left(header.indexOf(' '));
    if (method != "CONNECT") {
        // Plain HTTP: the request goes on in origin form, without what was the proxy's.
        const QUrl url(QString::fromLatin1(link->target));
        const qsizetype authority = link->target.indexOf("://");
        if (!url.isValid() || url.host().isEmpty() || authority < 0) {
            link->client->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            link->client->disconnectFromHost();
            return;
        }
        const qsizetype path = link->target.indexOf('/', authority + 3);
        QList<QByteArray> lines = header.trimmed().split('\n');
        QByteArray request = method + ' ' + (path < 0 ? QByteArray("/") : link->target.mid(path)) + ' ' +
                             lines.value(0).trimmed().split(' ').value(2) + "\r\n";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            if (!line.toLower().startsWith("proxy-")) {
                request += line + "\r\n";
            }
        }
        // Goes in front because the buffer may already hold the start of the request's body.
        link->buffer.prepend(request + "\r\n");
        openTunnel(link, url.host(QUrl::EncodeUnicode).toLatin1(), quint16(url.port(80)));
        return;
    }
    // The last colon is taken, so those inside an IPv6 address don't count: "[::1]:443" gives 443.
    const qsizetype colon = link->target.lastIndexOf(':');
    const quint16 port = colon < 0 ? 0 : link->target.mid(colon + 1).toUShort();
    if (colon < 0 || (!m_connectPorts.isEmpty() && !m_connectPorts.contains(port))) {
        link->client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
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
    // Sizes are used up in order and the remainder goes out whole: sizes 5 and 10 split a 39-byte
    // answer into 5, 10 and 24.
    const qsizetype size = chunks.isEmpty() ? rest.size() : qMin<qsizetype>(chunks.takeFirst(), rest.size());
    link->client->write(rest.left(size));
    // Pushes the chunk out now, so that it doesn't wait to be joined with the next.
    link->client->flush();
    rest.remove(0, size);
    if (!rest.isEmpty()) {
        QTimer::singleShot(m_chunkGapMs, link, [=, this] { sendAnswer(link, rest, chunks); });
        return;
    }
    // Reached only after the last chunk, so no byte from the host can land inside the answer.
    if (m_relay) {
        const qsizetype colon = link->target.lastIndexOf(':');
        openTunnel(link, link->target.left(colon), link->target.mid(colon + 1).toUShort());
    }
}

void HttpConnectProxy::openTunnel(Link* link, const QByteArray& host, quint16 port)
{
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
    if (m_everyHostLoopback) {
        // The requested name is ignored here, but its port is kept.
        upstream->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    } else {
        upstream->connectToHost(QString::fromUtf8(host), port);
    }
}

} // namespace peers
