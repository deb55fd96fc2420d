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

#include <algorithm>

#include <sys/socket.h>

namespace kivweb {
namespace {

// A request head (or the user's proxy's answer head) longer than this is refused: no browser sends one.
constexpr qsizetype kMaxHead = 64 * 1024;
// What one direction of a connection holds: read from one side and not yet taken by the other. Past it the proxy
// reads no more from that side, and the sender waits as it would on a slow peer of its own.
constexpr qint64 kBound = 256 * 1024;
// Until the head has arrived and until the far end is reached.
constexpr int kWaitMs = 30000;
// After a refusal, for the same request again with credentials. The engine sends it at once on this connection (it
// does not come back on a new one when this one is closed); what never has them (a home page, a WebRTC tunnel) would
// otherwise hold the connection, and the engine's few per proxy, for the whole wait above.
constexpr int kCredentialsWaitMs = 5000;
// After one side has ended, for the other to take what is still owed to it; restarted by every write it takes, so
// a slow or paused reader gets it all. One that takes nothing for this long is cut off with a reset, which no
// reader takes for the end of what it was sent.
constexpr int kStallWaitMs = 5 * 60 * 1000;
// Connections held at once. The engine opens far fewer; past it the one waiting longest for a request is closed (or
// the new one, when none waits), so that a local process holding connections cannot take every descriptor.
constexpr int kMaxLinks = 256;

const char* const kRefused = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Basic realm=\"qinghe\"\r\n"
                             "Content-Length: 0\r\n\r\n";
const char* const kRefusedAgain = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"qinghe\"\r\n"
                                  "Content-Length: 0\r\nConnection: close\r\n\r\n";
const char* const kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* const kBadGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* const kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

// "host:port" or "[v6 address]:port", the host in printable ASCII (an international name in its ASCII form, as the
// engine sends it); false for anything else.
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
    for (const char c : name) {
        if (c <= ' ' || c >= 127)
            return false;
    }
    host = QString::fromLatin1(name).toLower();
    return true;
}

// Ends a connection so that its reader sees it cut (a reset), not ended.
void cutOff(QTcpSocket* socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0) {
        const linger reset{1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    socket->abort();
}

// One direction of a link: bytes from one socket to the other, never more than kBound of them held (the source's
// own read buffer is bounded too, so it is read only as the sink takes what it was given).
class Pump {
public:
    Pump(QTcpSocket* from, QTcpSocket* to) : m_from(from), m_to(to) {}

    // Bytes read ahead of the pump, handed on first.
    QByteArray ahead;
    // How many bytes the sink may still be given (a request's body); -1 for no limit.
    qint64 left = -1;

    // Hands on what the sink has room for; false when the source sent more than it may.
    bool run()
    {
        if (m_to->state() != QAbstractSocket::ConnectedState)
            return true;
        if (!ahead.isEmpty()) {
            if (!take(ahead.size()))
                return false;
            m_to->write(ahead);
            ahead.clear();
        }
        while (m_to->bytesToWrite() < kBound) {
            const qint64 size = qMin(m_from->bytesAvailable(), kBound - m_to->bytesToWrite());
            if (size <= 0)
                break;
            if (!take(size))
                return false;
            m_to->write(m_from->read(size));
        }
        return true;
    }

    // Everything the source sent is handed on.
    bool drained() const { return ahead.isEmpty() && m_from->bytesAvailable() == 0; }

private:
    bool take(qint64 size)
    {
        if (left < 0)
            return true;
        if (size > left)
            return false;
        left -= size;
        return true;
    }

    QTcpSocket* m_from;
    QTcpSocket* m_to;
};

} // namespace

// One connection of the engine: its request head read and judged, then the far end reached (directly or through the
// user's proxy) and bytes relayed both ways by two pumps. A plain HTTP request is forwarded with its body only;
// anything the engine sends after it on the same connection (another request, perhaps to another host) ends the
// connection rather than going to this host. When one side ends, the other is given what is owed to it and then
// closed.
class PageProxy::Link : public QObject {
public:
    Link(PageProxy* proxy, QTcpSocket* client) : QObject(proxy), m_proxy(proxy), m_client(client)
    {
        proxy->m_links.append(this);
        client->setParent(this);
        client->setReadBufferSize(kBound);
        connect(client, &QTcpSocket::readyRead, this, &Link::onClientData);
        connect(client, &QTcpSocket::bytesWritten, this, &Link::onClientTook);
        connect(client, &QTcpSocket::disconnected, this, &Link::onClientGone);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Link::onTimeout);
        m_timer.start(kWaitMs);
    }
    ~Link() override { m_proxy->m_links.removeOne(this); }

    // Waiting for a request (none yet, or after a refusal): closing it loses nothing under way.
    bool waiting() const { return m_state == State::Head; }

private:
    enum class State { Head, Reaching, ProxyAnswer, Relaying, Done };

    void onTimeout()
    {
        switch (m_state) {
        case State::Head:
            // Nothing came after a refusal: closed without an answer to a request never made.
            if (m_buffer.isEmpty() && m_refused)
                finish();
            else
                refuse(kBadGateway);
            break;
        case State::Reaching:
        case State::ProxyAnswer:
            refuse(kBadGateway);
            break;
        case State::Relaying:
        case State::Done:
            // One side took nothing of what it is owed for the whole wait.
            cutOff(m_client);
            if (m_far)
                cutOff(m_far);
            deleteLater();
            break;
        }
    }

    void onClientData()
    {
        if (m_state == State::Head) {
            m_buffer += m_client->readAll();
            readHead();
        } else if (m_toFar) {
            pumpToFar();
        }
        // While the far end is being reached, what the engine sends waits in the socket's bounded buffer.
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
        if (end > kMaxHead) {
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
            // The host in its ASCII form, the one form it is compared and reached in.
            m_host = url.host(QUrl::EncodeUnicode).toLower();
            m_port = url.port(80);
            allowed = plain || (host && host->pageMayRequest(url));
            const qsizetype path = target.indexOf('/', authority + 3);
            m_path = path < 0 ? QByteArray("/") : target.mid(path);
            m_method = method;
            m_version = request[2];
            m_kept = kept;
            // A body of unknown length is relayed whole; one of a known length ends what this connection sends.
            m_bodyLeft = chunked ? -1 : length;
        }
        if (!allowed) {
            // Refused before: what asks again without what would let it go on is not answered again.
            if (m_refused) {
                refuse(kRefusedAgain);
                return;
            }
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
            m_kept.clear();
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
        m_far->setReadBufferSize(kBound);
        connect(m_far, &QTcpSocket::connected, this, &Link::onFarConnected);
        connect(m_far, &QTcpSocket::readyRead, this, &Link::onFarData);
        connect(m_far, &QTcpSocket::bytesWritten, this, &Link::onFarTook);
        connect(m_far, &QTcpSocket::disconnected, this, &Link::onFarGone);
        connect(m_far, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_state == State::Reaching || m_state == State::ProxyAnswer)
                refuse(kBadGateway);
            else if (m_far->state() == QAbstractSocket::UnconnectedState)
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

    QByteArray proxyCredentials() const
    {
        if (!m_upstream || m_upstream->user.isEmpty())
            return QByteArray();
        return "Proxy-Authorization: Basic " +
               (m_upstream->user + QLatin1Char(':') + m_upstream->password).toUtf8().toBase64() + "\r\n";
    }

    void onFarConnected()
    {
        if (m_tunnel && m_upstream) {
            m_far->write("CONNECT " + authority() + " HTTP/1.1\r\nHost: " + authority() + "\r\n" +
                         proxyCredentials() + "\r\n");
            m_state = State::ProxyAnswer;
            return;
        }
        relay(QByteArray());
    }

    void onFarData()
    {
        if (m_state == State::ProxyAnswer) {
            m_answer += m_far->readAll();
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
        if (m_checkAnswer) {
            checkAnswer();
            return;
        }
        if (m_toClient)
            pumpToClient();
    }

    // The user's proxy's answer to a forwarded request: its asking for credentials is for the user's settings, not
    // for the engine, which would take it for this proxy's and send the request again and again.
    void checkAnswer()
    {
        // The engine may have gone meanwhile: then nothing is answered, and the far end is let go all the same.
        const auto fail = [this] {
            m_checkAnswer = false;
            if (m_state == State::Done)
                finish();
            else
                refuse(kBadGateway);
        };
        m_answer += m_far->readAll();
        const qsizetype end = m_answer.indexOf("\r\n");
        if (end < 0) {
            if (m_answer.size() > kMaxHead || m_farEnded)
                fail();
            return;
        }
        const QList<QByteArray> status = m_answer.left(end).split(' ');
        if (status.size() < 2 || !status[0].startsWith("HTTP/1.") || status[1] == "407") {
            fail();
            return;
        }
        m_checkAnswer = false;
        m_toClient.emplace(m_far, m_client);
        m_toClient->ahead = m_answer;
        m_answer.clear();
        pumpToClient();
    }

    // The far end is reached: the engine's tunnel opens, or its request goes on (to the user's proxy in the absolute
    // form proxies expect for plain HTTP); then bytes go both ways.
    void relay(const QByteArray& fromFar)
    {
        m_timer.stop();
        m_state = State::Relaying;
        m_toFar.emplace(m_client, m_far);
        // Through the user's proxy, a forwarded request's answer is handed on once its status is known.
        m_checkAnswer = !m_tunnel && m_upstream;
        if (!m_checkAnswer)
            m_toClient.emplace(m_far, m_client);
        if (m_tunnel) {
            m_client->write(kEstablished);
        } else {
            QByteArray request = m_method + ' ' + (m_upstream ? "http://" + authority() + m_path : m_path) + ' ' +
                                 m_version + "\r\n";
            for (const QByteArray& line : m_kept)
                request += line + "\r\n";
            request += proxyCredentials() + "Connection: close\r\n\r\n";
            m_far->write(request);
            m_toFar->left = m_bodyLeft;
        }
        m_toFar->ahead = m_buffer;
        m_buffer.clear();
        if (m_toClient) {
            m_toClient->ahead = fromFar;
            pumpToClient();
        }
        pumpToFar();
    }

    void onClientTook()
    {
        if (m_state == State::Done)
            m_timer.start(kStallWaitMs);
        if (m_toClient)
            pumpToClient();
    }

    void onFarTook()
    {
        if (m_state == State::Done)
            m_timer.start(kStallWaitMs);
        if (m_toFar)
            pumpToFar();
    }

    void pumpToClient()
    {
        m_toClient->run();
        if (m_farEnded && m_toClient->drained())
            closeAfterWriting(m_client);
    }

    void pumpToFar()
    {
        if (!m_toFar->run()) {
            // More than the request's body: the next request, which is not this host's to hear.
            finish();
            return;
        }
        if (m_clientEnded && m_toFar->drained())
            closeAfterWriting(m_far);
    }

    // The side is closed once it has taken what it is owed; the link ends with it.
    void closeAfterWriting(QTcpSocket* socket)
    {
        draining();
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->disconnectFromHost();
        endWhenClosed();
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
        m_clientEnded = true;
        if (!m_toFar) {
            finish();
            return;
        }
        // What the engine sent before it went still reaches the far end.
        draining();
        pumpToFar();
        endWhenClosed();
    }

    void onFarGone()
    {
        if (m_farEnded)
            return;
        m_farEnded = true;
        if (m_checkAnswer) {
            checkAnswer();
            if (m_checkAnswer || !m_toClient)
                return;
        }
        if (!m_toClient) {
            endWhenClosed();
            return;
        }
        // What the far end sent before it went still reaches the engine.
        draining();
        pumpToClient();
        endWhenClosed();
    }

    // One side has ended: the other is given what it is owed, with a wait restarted by what it takes.
    void draining()
    {
        if (m_state != State::Done) {
            m_state = State::Done;
            m_timer.start(kStallWaitMs);
        }
    }

    // Ends the link (and its connection to the far end); the engine's side is closed once it has taken what is
    // still written to it (an answer, the far end's last bytes).
    void finish()
    {
        m_farEnded = true;
        m_toClient.reset();
        m_toFar.reset();
        if (m_far) {
            m_far->disconnect(this);
            m_far->abort();
        }
        draining();
        if (m_client->state() == QAbstractSocket::ConnectedState)
            m_client->disconnectFromHost();
        endWhenClosed();
    }

    void endWhenClosed()
    {
        const bool clientClosed = m_client->state() == QAbstractSocket::UnconnectedState;
        const bool farClosed = !m_far || m_far->state() == QAbstractSocket::UnconnectedState;
        if (clientClosed && farClosed)
            deleteLater();
    }

    PageProxy* m_proxy;
    QTcpSocket* m_client;
    QTcpSocket* m_far = nullptr;
    QTimer m_timer;
    State m_state = State::Head;
    QByteArray m_buffer, m_answer;
    // The plain HTTP request, forwarded once the far end is reached.
    QByteArray m_method, m_path, m_version;
    QList<QByteArray> m_kept;
    QString m_host;
    int m_port = 0;
    bool m_tunnel = false;
    bool m_refused = false;
    bool m_clientEnded = false, m_farEnded = false;
    bool m_checkAnswer = false;
    qint64 m_bodyLeft = 0;
    qint64 m_skip = 0; // bytes of a refused request's body still to come
    std::optional<KivWebUpstreamProxy> m_upstream;
    std::optional<Pump> m_toFar, m_toClient;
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

PageProxy::~PageProxy()
{
    // Before the list they take themselves out of goes.
    const QList<Link*> links = m_links;
    qDeleteAll(links);
}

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
    while (QTcpSocket* client = m_server->nextPendingConnection()) {
        if (m_links.size() >= kMaxLinks) {
            const auto waiting = std::find_if(m_links.cbegin(), m_links.cend(), [](Link* l) { return l->waiting(); });
            if (waiting == m_links.cend()) {
                delete client;
                continue;
            }
            delete *waiting;
        }
        new Link(this, client);
    }
}

} // namespace kivweb
