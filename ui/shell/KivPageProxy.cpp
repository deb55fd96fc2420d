#include "ui/shell/KivPageProxy.h"

#include "ui/shell/KivWebEngine.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivweb {
namespace {

// A request head (or the user's proxy's answer head) longer than this is refused: no browser sends one.
constexpr qsizetype kMaxHead = 64 * 1024;
// What the proxy itself holds of one direction of a connection: up to this much read from the sender and not yet
// handed on (the sending socket's read buffer), and up to this much handed on and not yet taken by the receiver (what
// is queued for its socket), 512 KiB in all; the system's socket buffers hold more on either side. Past it the proxy
// reads no more from the sender, which waits as it would on a slow peer of its own.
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
// Connections held at once. The engine opens far fewer; past it the one idle longest is cut off, whatever it is
// doing (a tunnel held open by a local process or a long-lived socket), so that a new page always gets a connection
// and a local process holding connections cannot take every descriptor.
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

// Sets the connection on the descriptor to end with a reset when it is closed, which no reader takes for the end of
// what it was sent.
void resetOnClose(qintptr fd)
{
    if (fd >= 0) {
        const linger reset{1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
}

// Ends a connection so that its reader sees it cut (a reset), not ended.
void cutOff(QTcpSocket* socket)
{
    resetOnClose(socket->socketDescriptor());
    socket->abort();
}

// Where a pump hands its bytes.
class Sink {
public:
    virtual ~Sink() = default;
    // Takes bytes still.
    virtual bool open() const = 0;
    // Handed on and not yet taken.
    virtual qint64 queued() const = 0;
    virtual void put(const QByteArray& bytes) = 0;
};

class SocketSink final : public Sink {
public:
    explicit SocketSink(QTcpSocket* socket) : m_socket(socket) {}
    bool open() const override { return m_socket->state() == QAbstractSocket::ConnectedState; }
    qint64 queued() const override { return m_socket->bytesToWrite(); }
    void put(const QByteArray& bytes) override { m_socket->write(bytes); }

private:
    QTcpSocket* m_socket;
};

// What the engine is sent, written on a descriptor of the proxy's own for its connection rather than through Qt's
// socket: Qt takes the engine's end of what it sends (a half-close, after which it still waits for its answer) for
// the end of the whole connection, closes its descriptor and drops what it had not written yet.
class EngineSide final : public Sink {
public:
    // took runs whenever the engine has taken bytes that had to wait.
    EngineSide(int fd, std::function<void()> took)
        : m_fd(fd), m_notifier(qintptr(fd), QSocketNotifier::Write), m_took(std::move(took))
    {
        m_notifier.setEnabled(false);
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] {
            flush();
            m_took();
        });
    }
    ~EngineSide() override { close(); }
    EngineSide(const EngineSide&) = delete;
    EngineSide& operator=(const EngineSide&) = delete;

    bool open() const override { return m_fd >= 0 && !m_failed && !m_ending; }
    qint64 queued() const override { return m_pending.size(); }
    void put(const QByteArray& bytes) override
    {
        if (!open())
            return;
        m_pending += bytes;
        flush();
    }
    // Ends what the engine is sent once it has taken all that is queued.
    void endAfterWriting()
    {
        m_ending = true;
        flush();
    }
    // Nothing more goes to the engine: all it was sent is taken and the end told, or it is gone.
    bool ended() const { return m_fd < 0 || m_failed || m_shut; }
    // The engine is gone: what it is sent goes nowhere.
    bool failed() const { return m_failed; }
    void cutOff()
    {
        resetOnClose(m_fd);
        close();
    }

private:
    void flush()
    {
        while (m_fd >= 0 && !m_pending.isEmpty() && !m_failed) {
            const ssize_t sent =
                ::send(m_fd, m_pending.constData(), size_t(m_pending.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (sent <= 0) {
                m_failed = true;
                m_pending.clear();
                break;
            }
            m_pending.remove(0, qsizetype(sent));
        }
        if (m_fd >= 0 && m_ending && m_pending.isEmpty() && !m_failed && !m_shut) {
            // The end, whatever other descriptor of the connection is still open.
            ::shutdown(m_fd, SHUT_WR);
            m_shut = true;
        }
        m_notifier.setEnabled(m_fd >= 0 && !m_pending.isEmpty() && !m_failed);
    }
    void close()
    {
        m_notifier.setEnabled(false);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd;
    QSocketNotifier m_notifier;
    std::function<void()> m_took;
    QByteArray m_pending;
    bool m_ending = false, m_shut = false, m_failed = false;
};

// One direction of a link: bytes from one socket to a sink, never more than kBound of them held (the source's own
// read buffer is bounded too, so it is read only as the sink takes what it was given).
class Pump {
public:
    Pump(QTcpSocket* from, Sink& to) : m_from(from), m_to(to) {}

    // Bytes read ahead of the pump, handed on first.
    QByteArray ahead;
    // How many bytes the sink may still be given (a body); -1 for no limit. What the source sends past it
    // (a next request) is never handed on.
    qint64 left = -1;

    // Hands on what the sink has room for.
    void run()
    {
        if (!m_to.open())
            return;
        if (!ahead.isEmpty()) {
            const qint64 size = take(ahead.size());
            m_to.put(ahead.left(size));
            ahead = left == 0 ? QByteArray() : ahead.mid(size);
        }
        while (left != 0 && m_to.queued() < kBound) {
            const qint64 size = take(qMin(m_from->bytesAvailable(), kBound - m_to.queued()));
            if (size <= 0)
                break;
            m_to.put(m_from->read(size));
        }
    }

    // Everything the sink is owed is handed on: the whole body, or all the source sent.
    bool drained() const { return left == 0 || (ahead.isEmpty() && m_from->bytesAvailable() == 0); }

private:
    qint64 take(qint64 size)
    {
        if (left >= 0) {
            size = qMin(size, left);
            left -= size;
        }
        return size;
    }

    QTcpSocket* m_from;
    Sink& m_to;
};

} // namespace

// One connection of the engine: its request head read and judged, then the far end reached (directly or through the
// user's proxy) and bytes relayed both ways by two pumps. A plain HTTP request is forwarded with its body only;
// anything the engine sends after it on the same connection (another request, perhaps to another host) goes to no
// host, and the connection ends once the answer is given. When one side ends what it sends, the other is handed what
// it is owed and told the end; the far end's answer still reaches an engine that ended its sending first.
class PageProxy::Link : public QObject {
public:
    Link(PageProxy* proxy, QTcpSocket* client, int engineFd)
        : QObject(proxy), m_proxy(proxy), m_client(client), m_engine(engineFd, [this] { onEngineTook(); })
    {
        proxy->m_links.append(this);
        client->setParent(this);
        client->setReadBufferSize(kBound);
        connect(client, &QTcpSocket::readyRead, this, &Link::onClientData);
        connect(client, &QTcpSocket::disconnected, this, &Link::onClientEnded);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Link::onTimeout);
        m_timer.start(kWaitMs);
        m_idle.start();
    }
    ~Link() override { m_proxy->m_links.removeOne(this); }

    // How long nothing has moved on it, either way.
    qint64 idleMs() const { return m_idle.elapsed(); }

    // Cuts both sides off at once; the link goes with the next turn of the loop (or when deleted).
    void cut()
    {
        m_state = State::Finished;
        m_timer.stop();
        m_toClient.reset();
        m_toFar.reset();
        m_client->disconnect(this);
        m_engine.cutOff();
        cutOff(m_client);
        if (m_far) {
            m_far->disconnect(this);
            cutOff(m_far);
        }
        deleteLater();
    }

private:
    enum class State {
        Head,        // waiting for a request: none yet, or the next one after a refusal
        Reaching,    // the far end (or the user's proxy) is being reached
        ProxyAnswer, // the user's proxy is asked to open the tunnel
        Relaying,    // bytes go both ways
        Draining,    // one side has ended what it sends: the other is handed what it is owed, then told the end
        Finished,    // nothing more is relayed: the engine gets what is queued for it and the end; then the link goes
    };

    void touch() { m_idle.start(); }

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
            break;
        case State::Draining:
        case State::Finished:
            // One side took nothing of what it is owed for the whole wait.
            cut();
            break;
        }
    }

    void onClientData()
    {
        touch();
        switch (m_state) {
        case State::Head:
            m_buffer += m_client->readAll();
            readHead();
            break;
        case State::Reaching:
        case State::ProxyAnswer:
            // Waits in the socket's bounded buffer until the far end is reached.
            break;
        case State::Relaying:
        case State::Draining:
            if (m_toFar) {
                pumpToFar();
                break;
            }
            [[fallthrough]];
        case State::Finished:
            // Nowhere to go any more: read only so that the engine's end is seen.
            m_client->readAll();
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
            m_engine.put(kRefused);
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
        m_farSink.emplace(m_far);
        // The relay is the proxy: the far end is reached as decided here, never through Qt's own proxy settings.
        m_far->setProxy(QNetworkProxy::NoProxy);
        m_far->setReadBufferSize(kBound);
        connect(m_far, &QTcpSocket::connected, this, &Link::onFarConnected);
        connect(m_far, &QTcpSocket::readyRead, this, &Link::onFarData);
        connect(m_far, &QTcpSocket::bytesWritten, this, &Link::onFarTook);
        connect(m_far, &QTcpSocket::disconnected, this, &Link::onFarEnded);
        connect(m_far, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_state == State::Reaching || m_state == State::ProxyAnswer)
                refuse(kBadGateway);
            else if (m_far->state() == QAbstractSocket::UnconnectedState)
                onFarEnded();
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
        touch();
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

    // The answer to a forwarded request, read head first. The user's proxy's asking for credentials is for the
    // user's settings, not for the engine, which would take it for this proxy's and send the request again and
    // again. The engine is told the connection closes after the answer (this proxy forwards one request per
    // connection): it would otherwise send its next request on it and wait for an answer that never comes while
    // the far end keeps its own connection open. The answer ends where its length says, or with the far end.
    void checkAnswer()
    {
        const auto fail = [this] {
            m_checkAnswer = false;
            refuse(kBadGateway);
        };
        m_answer += m_far->readAll();
        for (;;) {
            qsizetype next = 0;
            const qsizetype end = headEnd(m_answer, next);
            if (end < 0 || end > kMaxHead) {
                if (m_answer.size() > kMaxHead || m_farEnded)
                    fail();
                return;
            }
            const QList<QByteArray> lines = fieldsOf(m_answer.left(end));
            const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
            bool numeric = false;
            const int code = status.value(1).toInt(&numeric);
            if (status.size() < 2 || !status[0].startsWith("HTTP/1.") || !numeric || code < 100 || code > 999 ||
                (m_upstream && code == 407)) {
                fail();
                return;
            }
            // An interim answer goes on as it is; the final one follows it.
            if (code < 200 && code != 101) {
                m_engine.put(m_answer.left(next));
                m_answer.remove(0, next);
                continue;
            }
            const std::optional<QByteArray> head = closingHead(lines);
            const std::optional<qint64> length = code == 101 ? std::optional<qint64>(-1) : bodyLength(lines, code);
            if (!head || !length) {
                fail();
                return;
            }
            m_checkAnswer = false;
            m_engine.put(code == 101 ? m_answer.left(next) : *head);
            m_toClient.emplace(m_far, m_engine);
            m_toClient->left = *length;
            m_toClient->ahead = m_answer.mid(next);
            m_answer.clear();
            pumpToClient();
            return;
        }
    }

    // Where the head ends (before its blank line), and where what follows it begins; -1 while it is not whole. Its
    // lines may end in a line feed alone, as the engine reads them.
    static qsizetype headEnd(const QByteArray& bytes, qsizetype& next)
    {
        for (qsizetype at = bytes.indexOf('\n'); at >= 0; at = bytes.indexOf('\n', at + 1)) {
            if (bytes.mid(at + 1, 1) == "\n") {
                next = at + 2;
                return at;
            }
            if (bytes.mid(at + 1, 2) == "\r\n") {
                next = at + 3;
                return at;
            }
        }
        return -1;
    }

    // The head's status line, then its fields one a line without their line ends: a folded line is joined to the
    // field before it by a space, as the engine reads it and as a proxy passes it on; one before any field is
    // dropped.
    static QList<QByteArray> fieldsOf(const QByteArray& head)
    {
        QList<QByteArray> lines;
        for (QByteArray line : head.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (!lines.isEmpty() && (line.startsWith(' ') || line.startsWith('\t'))) {
                if (lines.size() > 1)
                    lines.last() += ' ' + line.trimmed();
                continue;
            }
            lines.append(line);
        }
        return lines;
    }

    // The answer's head with the far end's words on keeping the connection replaced by its closing.
    static std::optional<QByteArray> closingHead(const QList<QByteArray>& lines)
    {
        QByteArray head = lines.value(0).trimmed() + "\r\n";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray name = lines[i].left(lines[i].indexOf(':')).trimmed().toLower();
            if (name != "connection" && name != "proxy-connection" && name != "keep-alive")
                head += lines[i] + "\r\n";
        }
        return head + "Connection: close\r\n\r\n";
    }

    // How many bytes of body follow the head: none for an answer to HEAD and for 1xx, 204 and 304; the length it
    // names; -1 (up to the far end's end) for a chunked or unnamed one; nothing for lengths that disagree.
    std::optional<qint64> bodyLength(const QList<QByteArray>& lines, int code) const
    {
        if (m_method == "HEAD" || code < 200 || code == 204 || code == 304)
            return 0;
        std::optional<qint64> length;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            if (name == "transfer-encoding")
                return -1;
            if (colon <= 0 || name != "content-length")
                continue;
            // Digits only, as the engine reads a length: a sign or a list is no length it would take.
            const QByteArray text = lines[i].mid(colon + 1).trimmed();
            bool ok = !text.isEmpty() &&
                      std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
            const qint64 value = ok ? text.toLongLong(&ok) : -1;
            if (!ok || (length && *length != value))
                return std::nullopt;
            length = value;
        }
        return length.value_or(-1);
    }

    // The far end is reached: the engine's tunnel opens, or its request goes on (to the user's proxy in the absolute
    // form proxies expect for plain HTTP); then bytes go both ways.
    void relay(const QByteArray& fromFar)
    {
        m_timer.stop();
        m_state = State::Relaying;
        m_toFar.emplace(m_client, *m_farSink);
        // A forwarded request's answer is handed on once its head is read.
        m_checkAnswer = !m_tunnel;
        if (!m_checkAnswer)
            m_toClient.emplace(m_far, m_engine);
        if (m_tunnel) {
            m_engine.put(kEstablished);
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
        if (m_toFar)
            pumpToFar();
    }

    void onEngineTook()
    {
        touch();
        if (m_state == State::Draining || m_state == State::Finished)
            m_timer.start(kStallWaitMs);
        if (m_toClient)
            pumpToClient();
        else
            settle();
    }

    void onFarTook()
    {
        touch();
        if (m_state == State::Draining)
            m_timer.start(kStallWaitMs);
        if (m_toFar)
            pumpToFar();
    }

    void pumpToClient()
    {
        m_toClient->run();
        settle();
    }

    void pumpToFar()
    {
        m_toFar->run();
        settle();
    }

    // Answers the engine and ends the link.
    void refuse(const char* answer)
    {
        if (m_state == State::Finished)
            return;
        m_engine.put(answer);
        finish();
    }

    void onClientEnded()
    {
        switch (m_state) {
        case State::Head:
            // No request under way: nothing is owed to it.
            finish();
            return;
        case State::Finished:
            settle();
            return;
        case State::Reaching:
        case State::ProxyAnswer:
        case State::Relaying:
        case State::Draining:
            // The engine has ended what it sends and may still wait for the answer to what it asked: its request
            // goes on, and what it sent before its end still reaches the far end.
            m_clientEnded = true;
            if (m_toFar)
                pumpToFar();
            else
                settle();
            return;
        }
    }

    void onFarEnded()
    {
        if (m_farEnded)
            return;
        m_farEnded = true;
        if (m_checkAnswer) {
            checkAnswer();
            if (m_checkAnswer)
                return;
        }
        // Nothing more can reach the far end.
        m_toFar.reset();
        if (m_toClient)
            pumpToClient(); // what the far end sent before it went still reaches the engine
        else
            settle();
    }

    // After every change on a link under way: each side's end is passed on to the other once it has been handed all
    // it is owed, and the link goes when both have ended.
    void settle()
    {
        if (m_state == State::Finished) {
            endWhenDone();
            return;
        }
        if (m_state == State::Head || m_state == State::Reaching || m_state == State::ProxyAnswer) {
            if (m_farEnded)
                finish();
            return;
        }
        // The far end ended and the engine is handed all of it, the engine is handed the whole answer to its request,
        // or the engine is gone: nothing more is relayed.
        if ((m_farEnded && (!m_toClient || m_toClient->drained())) || (m_toClient && m_toClient->left == 0) ||
            m_engine.failed()) {
            finish();
            return;
        }
        // The engine ended what it sends, all of which has reached the far end: a tunnel's far end is told, and
        // its answer still comes; a forwarded request's far end ends by itself once it has answered.
        if (m_clientEnded && m_toFar && m_toFar->drained() && m_far->bytesToWrite() == 0 && !m_farTold) {
            m_farTold = true;
            if (m_tunnel)
                ::shutdown(int(m_far->socketDescriptor()), SHUT_WR);
        }
        if ((m_clientEnded || m_farEnded) && m_state == State::Relaying) {
            m_state = State::Draining;
            m_timer.start(kStallWaitMs);
        }
    }

    // Nothing more is relayed: the far end is let go, and the engine is given what is queued for it, then the end.
    void finish()
    {
        if (m_state == State::Finished)
            return;
        m_state = State::Finished;
        m_timer.start(kStallWaitMs);
        m_checkAnswer = false;
        m_toClient.reset();
        m_toFar.reset();
        if (m_far) {
            m_far->disconnect(this);
            m_far->abort();
        }
        m_engine.endAfterWriting();
        m_client->readAll();
        endWhenDone();
    }

    // The link goes once the engine has taken everything and its end, and has closed its side.
    void endWhenDone()
    {
        if (m_engine.ended() && m_client->state() == QAbstractSocket::UnconnectedState && !m_going) {
            m_going = true;
            deleteLater();
        }
    }

    PageProxy* m_proxy;
    QTcpSocket* m_client;
    EngineSide m_engine;
    QTcpSocket* m_far = nullptr;
    std::optional<SocketSink> m_farSink;
    QTimer m_timer;
    QElapsedTimer m_idle;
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
    bool m_farTold = false; // of the engine's end
    bool m_checkAnswer = false;
    bool m_going = false;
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
            Link* idlest = *std::max_element(m_links.cbegin(), m_links.cend(),
                                             [](Link* a, Link* b) { return a->idleMs() < b->idleMs(); });
            idlest->cut();
            delete idlest;
        }
        // What the engine is sent goes out on a descriptor of the link's own; without one there is no link.
        const int engineFd = ::fcntl(int(client->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        if (engineFd < 0) {
            delete client;
            continue;
        }
        new Link(this, client, engineFd);
    }
}

} // namespace kivweb
