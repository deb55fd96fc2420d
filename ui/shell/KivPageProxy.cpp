#include "ui/shell/KivPageProxy.h"

#include "ui/shell/KivWebEngine.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace kivweb {
namespace {

// A request head (or the user's proxy's answer head) longer than this is refused: no browser sends one.
constexpr qsizetype kMaxHead = 64 * 1024;
// Until the head has arrived and until the far end is reached.
constexpr int kWaitMs = 30000;
// After a refusal, for the same request again with credentials. The engine sends it at once on this connection (it
// does not come back on a new one when this one is closed); what never has them (a home page, a WebRTC tunnel) would
// otherwise hold the connection, and the engine's few per proxy, for the whole wait above.
constexpr int kCredentialsWaitMs = 5000;

const char* const kRefused = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Basic realm=\"qinghe\"\r\n"
                             "Content-Length: 0\r\n\r\n";
const char* const kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* const kBadGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* const kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

// "host:port" or "[v6 address]:port"; false for anything else.
bool splitAuthority(const QByteArray& text, QString& host, int& port)
{
    const qsizetype colon = text.lastIndexOf(':');
    if (colon <= 0)
        return false;
    QByteArray name = text.left(colon);
    bool ok = false;
    port = text.mid(colon + 1).toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        return false;
    if (name.startsWith('[') && name.endsWith(']'))
        name = name.mid(1, name.size() - 2);
    if (name.isEmpty() || name.contains('[') || name.contains(']') || name.contains('/') || name.contains('@'))
        return false;
    host = QString::fromLatin1(name).toLower();
    return true;
}

} // namespace

// One connection of the engine: its request head read and judged, then the far end reached (directly or through the
// user's proxy) and bytes relayed both ways. A plain HTTP request is forwarded with its body only; anything the
// engine sends after it on the same connection (another request, perhaps to another host) ends the connection
// rather than going to this host.
class PageProxy::Link : public QObject {
public:
    Link(PageProxy* proxy, QTcpSocket* client) : QObject(proxy), m_proxy(proxy), m_client(client)
    {
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, &Link::onClientData);
        connect(client, &QTcpSocket::disconnected, this, &Link::onClientGone);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Ended, and the engine took no more of what was left for it within the wait.
            if (m_state == State::Done) {
                deleteLater();
                return;
            }
            // Nothing came after a refusal: closed without an answer to a request never made.
            if (m_state == State::Head && m_buffer.isEmpty() && m_refused)
                finish();
            else
                refuse(kBadGateway);
        });
        m_timer.start(kWaitMs);
    }

private:
    enum class State { Head, Reaching, ProxyAnswer, Relaying, Done };

    void onClientData()
    {
        const QByteArray bytes = m_client->readAll();
        switch (m_state) {
        case State::Head:
            m_buffer += bytes;
            readHead();
            break;
        case State::Reaching:
        case State::ProxyAnswer:
            m_buffer += bytes;
            if (m_buffer.size() > kMaxHead)
                refuse(kBadRequest);
            break;
        case State::Relaying:
            toFarEnd(bytes);
            break;
        case State::Done:
            break;
        }
    }

    void readHead()
    {
        // What is left of a refused request's body is its own, not the start of the next request.
        const qsizetype skipped = qsizetype(qMin<qint64>(m_skip, m_buffer.size()));
        m_buffer.remove(0, skipped);
        m_skip -= skipped;
        if (m_skip > 0)
            return;
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > kMaxHead)
                refuse(kBadRequest);
            return;
        }
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray& line : lines)
            line = line.trimmed();
        const QList<QByteArray> request = lines.value(0).split(' ');
        if (request.size() != 3 || !request[2].startsWith("HTTP/1.")) {
            refuse(kBadRequest);
            return;
        }
        bool plain = false;
        QList<QByteArray> kept;
        qint64 length = 0;
        bool chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                refuse(kBadRequest);
                return;
            }
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "proxy-authorization") {
                plain = plain || value == m_proxy->m_plainCredentials;
                continue;
            }
            if (name == "proxy-connection" || name == "connection" || name == "keep-alive")
                continue;
            if (name == "content-length") {
                bool ok = false;
                length = value.toLongLong(&ok);
                if (!ok || length < 0) {
                    refuse(kBadRequest);
                    return;
                }
            }
            if (name == "transfer-encoding")
                chunked = true;
            kept.append(line);
        }
        const QByteArray method = request[0];
        const QByteArray target = request[1];
        KivWebEngineHost* host = m_proxy->m_host;
        bool allowed = false;
        if (method == "CONNECT") {
            m_tunnel = true;
            if (!splitAuthority(target, m_host, m_port)) {
                refuse(kBadRequest);
                return;
            }
            allowed = plain || (host && host->pageMayConnect(m_host, m_port));
        } else {
            // Only plain HTTP comes as a whole address; everything else is tunnelled.
            const QUrl url(QString::fromLatin1(target), QUrl::StrictMode);
            const qsizetype authority = target.indexOf("://");
            if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() || authority < 0) {
                refuse(kBadRequest);
                return;
            }
            m_host = url.host().toLower();
            m_port = url.port(80);
            allowed = plain || (host && host->pageMayRequest(url));
            const qsizetype path = target.indexOf('/', authority + 3);
            m_request = method + ' ' + (path < 0 ? QByteArray("/") : target.mid(path)) + ' ' + request[2] + "\r\n";
            for (const QByteArray& line : kept)
                m_request += line + "\r\n";
            m_request += "Connection: close\r\n\r\n";
            // A body of unknown length is relayed whole; one of a known length ends what this connection sends.
            m_bodyLeft = chunked ? -1 : length;
        }
        if (!allowed) {
            // A body whose end is not known cannot be told from the next request: nothing more is read.
            if (!m_tunnel && chunked) {
                refuse(kRefused);
                return;
            }
            // Asked for the credentials that would let it go on; the next request on this connection, read from
            // where this one's body ends, is judged anew.
            m_skip = m_tunnel ? 0 : length;
            m_client->write(kRefused);
            m_refused = true;
            m_timer.start(kCredentialsWaitMs);
            m_tunnel = false;
            m_request.clear();
            if (!m_buffer.isEmpty())
                QTimer::singleShot(0, this, [this] { if (m_state == State::Head) readHead(); });
            return;
        }
        m_timer.start(kWaitMs);
        reach();
    }

    void reach()
    {
        m_state = State::Reaching;
        KivWebEngineHost* host = m_proxy->m_host;
        m_upstream = host ? host->upstreamProxy() : std::nullopt;
        m_far = new QTcpSocket(this);
        // The relay is the proxy: the far end is reached as decided here, never through Qt's own proxy settings.
        m_far->setProxy(QNetworkProxy::NoProxy);
        connect(m_far, &QTcpSocket::connected, this, &Link::onFarConnected);
        connect(m_far, &QTcpSocket::readyRead, this, &Link::onFarData);
        connect(m_far, &QTcpSocket::disconnected, this, &Link::onFarGone);
        connect(m_far, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_state == State::Reaching || m_state == State::ProxyAnswer)
                refuse(kBadGateway);
            else
                onFarGone();
        });
        if (m_upstream)
            m_far->connectToHost(m_upstream->host, m_upstream->port);
        else
            m_far->connectToHost(m_host, quint16(m_port));
    }

    QByteArray authority() const
    {
        const QByteArray name = m_host.toLatin1();
        return (m_host.contains(QLatin1Char(':')) ? '[' + name + ']' : name) + ':' + QByteArray::number(m_port);
    }

    void onFarConnected()
    {
        if (!m_upstream) {
            relay(QByteArray());
            return;
        }
        QByteArray connectRequest = "CONNECT " + authority() + " HTTP/1.1\r\nHost: " + authority() + "\r\n";
        if (!m_upstream->user.isEmpty())
            connectRequest += "Proxy-Authorization: Basic " +
                              (m_upstream->user + QLatin1Char(':') + m_upstream->password).toUtf8().toBase64() + "\r\n";
        m_far->write(connectRequest + "\r\n");
        m_state = State::ProxyAnswer;
    }

    void onFarData()
    {
        QByteArray bytes = m_far->readAll();
        if (m_state == State::ProxyAnswer) {
            m_answer += bytes;
            const qsizetype end = m_answer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_answer.size() > kMaxHead)
                    refuse(kBadGateway);
                return;
            }
            // The tunnel is open only when the status line says 200.
            const QList<QByteArray> status = m_answer.left(m_answer.indexOf("\r\n")).split(' ');
            if (status.size() < 2 || !status[0].startsWith("HTTP/1.") || status[1] != "200") {
                refuse(kBadGateway);
                return;
            }
            const QByteArray rest = m_answer.mid(end + 4);
            m_answer.clear();
            relay(rest);
            return;
        }
        if (m_state == State::Relaying)
            m_client->write(bytes);
    }

    // The far end is reached: the engine's tunnel opens, or its request goes on; then bytes go both ways.
    void relay(const QByteArray& fromFar)
    {
        m_timer.stop();
        m_state = State::Relaying;
        if (m_tunnel)
            m_client->write(kEstablished);
        else
            m_far->write(m_request);
        if (!fromFar.isEmpty())
            m_client->write(fromFar);
        const QByteArray waiting = m_buffer;
        m_buffer.clear();
        toFarEnd(waiting);
    }

    void toFarEnd(const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return;
        if (m_tunnel || m_bodyLeft < 0) {
            m_far->write(bytes);
            return;
        }
        if (bytes.size() > m_bodyLeft) {
            // More than the request's body: the next request, which is not this host's to hear.
            finish();
            return;
        }
        m_bodyLeft -= bytes.size();
        m_far->write(bytes);
    }

    void refuse(const char* answer)
    {
        if (m_state == State::Done)
            return;
        m_client->write(answer);
        finish();
    }

    void onClientGone()
    {
        if (m_far && m_state == State::Relaying)
            m_far->disconnectFromHost();
        finish();
    }

    void onFarGone()
    {
        if (m_state == State::Relaying) {
            const QByteArray rest = m_far->readAll();
            if (!rest.isEmpty())
                m_client->write(rest);
        }
        finish();
    }

    void finish()
    {
        if (m_state == State::Done)
            return;
        m_state = State::Done;
        if (m_far)
            m_far->disconnectFromHost();
        // What is still to be written to the engine (an answer, the far end's last bytes) goes first: the link ends
        // once the engine's side is closed, or after the wait when the engine takes no more.
        connect(m_client, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        m_timer.start(kWaitMs);
        m_client->disconnectFromHost();
        if (m_client->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    }

    PageProxy* m_proxy;
    QTcpSocket* m_client;
    QTcpSocket* m_far = nullptr;
    QTimer m_timer;
    State m_state = State::Head;
    QByteArray m_buffer, m_answer, m_request;
    QString m_host;
    int m_port = 0;
    bool m_tunnel = false;
    bool m_refused = false;
    qint64 m_bodyLeft = 0;
    qint64 m_skip = 0; // bytes of a refused request's body still to come
    std::optional<KivWebUpstreamProxy> m_upstream;
};

PageProxy::PageProxy(KivWebEngineHost* host, QObject* parent)
    : QObject(parent), m_host(host), m_server(new QTcpServer(this))
{
    // Only the plain pages' profile is given this; a home page can neither read nor guess it.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    m_password = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
    m_plainCredentials = "Basic " + (plainUser() + QLatin1Char(':') + m_password).toUtf8().toBase64();
    m_server->setProxy(QNetworkProxy::NoProxy);
    connect(m_server, &QTcpServer::newConnection, this, &PageProxy::onNewConnection);
}

PageProxy::~PageProxy() = default;

bool PageProxy::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 PageProxy::port() const
{
    return m_server->serverPort();
}

void PageProxy::onNewConnection()
{
    while (QTcpSocket* client = m_server->nextPendingConnection())
        new Link(this, client);
}

} // namespace kivweb
