#include "ui/shell/KivPageProxy.h"

#include "ui/shell/KivHttpFramer.h"
#include "ui/shell/KivSocketState.h"
#include "ui/shell/KivWebEngine.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivweb {
namespace {

using Clock = std::chrono::steady_clock;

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
// After one side has ended, for the other to take what is still owed to it; begun again whenever a reader has taken
// some of what it was sent meanwhile (the system holds less of it for them), so a slow or paused reader gets it all.
// Writes do not count: the system takes them into its buffers whether or not anyone reads. A link whose readers
// take nothing for this long is cut off with a reset, which no reader takes for the end of what it was sent.
constexpr int kStallWaitMs = 5 * 60 * 1000;
// The environment may shorten that wait (a test that sees it pass); nothing lengthens it.
int stallWaitMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("QH_PAGE_PROXY_STALL_WAIT_MS", &ok);
    return ok && ms > 0 && ms < kStallWaitMs ? ms : kStallWaitMs;
}
// Connections held at once. The engine opens far fewer; past it one is cut off, so that a new page always gets a
// connection and a local process holding connections cannot take every descriptor. The one cut is the one a page
// uses last: first one that waits on its sender (for the rest of a request's head, for credentials, or for the rest
// of a request's body), the one that began waiting first (a sound client sends its request at once, and trickling
// bytes keeps no connection young); then one whose head has not begun, the one that came first (a page's newest
// goes last, and one whose head has come meanwhile is read and judged before it would be cut); then the one idle
// longest of the tunnels and ending links; then of the requests waiting on their host (bytes sent after a whole
// request go nowhere and keep nothing young); an answer under way goes last of all.
constexpr int kMaxLinks = 256;
// A connection that came this lately and has sent nothing is not cut for want of a head: a sound client sends its
// request at once, but on a busy machine seconds may pass before it runs. At the cap, while the link it would cut is
// one of those, a new connection waits to be taken (the system and the server hold a few) until one may go; a page's
// connection just opened is thus read before a process opening connections without end can cut it. The wait counts
// from when the connection came to the proxy's port, not from when it was taken: those that waited behind it have
// had theirs meanwhile and are cut one after another at once, so no connection waits more than this for those
// queued before it.
constexpr std::chrono::milliseconds kHeadGrace{5000};
// How often the cap looks again meanwhile.
constexpr int kCapLookMs = 50;
// Connections taken in one turn of the event loop at the cap, each for one cut off. The server takes the next
// connection as soon as one is taken, so a process that opens them as fast as they are cut would otherwise hold the
// loop (the client's own) for as long as it likes; the rest wait for the next turn, after the pages and the windows
// have had theirs.
constexpr int kCutsPerTurn = 16;
// Connections the system holds for the proxy until it takes them, past the few the server holds; no more than the
// system's own limit. Each waits there at no cost of a descriptor, with its while for a head counted from when it
// came: one the system turned away would retry only seconds later, and behind connections that came after it.
constexpr int kQueued = 4096;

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
    // moved runs whenever bytes went out to the engine (inside put too: it only notes the time); took after the
    // engine took bytes that had to wait, when more may be handed on.
    EngineSide(int fd, std::function<void()> moved, std::function<void()> took)
        : m_fd(fd), m_notifier(qintptr(fd), QSocketNotifier::Write), m_moved(std::move(moved)), m_took(std::move(took))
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
    // The engine has closed its socket: no one reads what it is sent.
    bool closed() const { return m_fd < 0 || m_failed || peerClosed(m_fd); }
    // How much of what went out the engine has taken; what went out when that cannot be told.
    qint64 taken() const
    {
        const qint64 untaken = untakenBytes(m_fd);
        return untaken >= 0 && untaken <= m_sent ? m_sent - untaken : m_sent;
    }
    void cutOff()
    {
        resetOnClose(m_fd);
        close();
    }

private:
    void flush()
    {
        bool moved = false;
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
            m_sent += sent;
            moved = true;
        }
        if (m_fd >= 0 && m_ending && m_pending.isEmpty() && !m_failed && !m_shut) {
            // The end, whatever other descriptor of the connection is still open.
            ::shutdown(m_fd, SHUT_WR);
            m_shut = true;
        }
        m_notifier.setEnabled(m_fd >= 0 && !m_pending.isEmpty() && !m_failed);
        if (moved)
            m_moved();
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
    std::function<void()> m_moved, m_took;
    QByteArray m_pending;
    qint64 m_sent = 0;
    bool m_ending = false, m_shut = false, m_failed = false;
};

// One direction of a link: bytes from one socket to a sink, never more than kBound of them held (the source's own
// read buffer is bounded too, so it is read only as the sink takes what it was given). With a framer it hands on
// one message: each head as the link writes it, then the body as it came, and nothing after it.
class Pump {
public:
    // What the sink is given for a head the framer read (a final or an interim one); nothing refuses the message.
    using HeadWriter = std::function<std::optional<QByteArray>(const HttpFramer&, HttpFramer::Event)>;

    Pump(QTcpSocket* from, Sink& to, HttpFramer* framer = nullptr, HeadWriter writer = {})
        : m_from(from), m_to(to), m_framer(framer), m_writer(std::move(writer))
    {
    }

    // Bytes read ahead of the pump, handed on first.
    QByteArray ahead;

    // Hands on what the sink has room for.
    void run()
    {
        if (!m_to.open())
            return;
        while (!m_over && m_to.queued() < kBound) {
            QByteArray bytes;
            if (!ahead.isEmpty()) {
                bytes = std::exchange(ahead, QByteArray());
            } else {
                const qint64 size = qMin(m_from->bytesAvailable(), kBound - m_to.queued());
                if (size <= 0)
                    break;
                bytes = m_from->read(size);
            }
            hand(bytes);
        }
    }

    // The message is handed on whole, or refused: nothing more is.
    bool over() const { return m_over; }
    bool failed() const { return m_failed; }
    // The message's final head has been handed on.
    bool headGiven() const { return m_headGiven; }
    // Everything the sink is owed is handed on: the whole message, or all the source sent.
    bool drained() const { return m_over || (ahead.isEmpty() && m_from->bytesAvailable() == 0); }

private:
    void hand(const QByteArray& bytes)
    {
        if (!m_framer) {
            m_to.put(bytes);
            return;
        }
        qsizetype at = 0;
        while (at < bytes.size() && !m_over) {
            const HttpFramer::Step step =
                m_framer->read(std::string_view(bytes.constData() + at, size_t(bytes.size() - at)));
            switch (step.event) {
            case HttpFramer::Event::Head:
            case HttpFramer::Event::Interim:
                if (const std::optional<QByteArray> head = m_writer(*m_framer, step.event)) {
                    m_to.put(*head);
                    m_headGiven = step.event == HttpFramer::Event::Head;
                } else {
                    m_failed = true;
                }
                break;
            case HttpFramer::Event::Body:
                m_to.put(step.used == size_t(bytes.size()) ? bytes : bytes.mid(at, qsizetype(step.used)));
                break;
            case HttpFramer::Event::Failed:
                m_failed = true;
                break;
            case HttpFramer::Event::More:
            case HttpFramer::Event::End:
                break;
            }
            at += qsizetype(step.used);
            m_over = m_failed || m_framer->done();
        }
    }

    QTcpSocket* m_from;
    Sink& m_to;
    HttpFramer* m_framer;
    HeadWriter m_writer;
    bool m_over = false, m_failed = false, m_headGiven = false;
};

} // namespace

// Takes the connections that come: each is given, before anything of it is read, a descriptor of its own for what
// the engine is sent, a read buffer as bounded as a link's, and the time it came. A connection may wait to be taken (at the cap), and
// meanwhile Qt reads it: it would otherwise read all its sender sends, and take an end of sending (after which the
// engine still waits for its answer) for the end of the whole connection, closing the only descriptor.
class PageProxy::Listener final : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    ~Listener() override
    {
        for (const Came& came : std::as_const(m_came))
            ::close(came.engineFd);
    }

    // What the listener keeps of a connection until it is taken.
    struct Came {
        int engineFd = -1; // for what its engine is sent, which the taker closes
        Clock::time_point at; // when it came to the port
    };

    // The next connection waiting, and what was kept of it; null when none waits.
    QTcpSocket* next(Came& came)
    {
        QTcpSocket* socket = nextPendingConnection();
        came = socket ? m_came.take(socket) : Came{};
        return socket;
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        // The system counts from when the connection was made, however long it waited to be accepted and whatever
        // it sent meanwhile; where it cannot tell, from now.
        const std::int64_t age = msSinceMade(int(handle));
        const Clock::time_point at = Clock::now() - std::chrono::milliseconds(age > 0 ? age : 0);
        // What the engine is sent goes out on a descriptor of the link's own; without one there is no link.
        const int engineFd = ::fcntl(int(handle), F_DUPFD_CLOEXEC, 0);
        auto* socket = new QTcpSocket(this);
        socket->setReadBufferSize(kBound);
        if (engineFd < 0 || !socket->setSocketDescriptor(handle)) {
            delete socket;
            ::close(int(handle));
            if (engineFd >= 0)
                ::close(engineFd);
            return;
        }
        m_came.insert(socket, Came{engineFd, at});
        addPendingConnection(socket);
    }

private:
    QHash<QTcpSocket*, Came> m_came;
};

// One connection of the engine: its request head read and judged, then the far end reached (directly or through the
// user's proxy) and bytes relayed both ways by two pumps. A plain HTTP request is forwarded with its body only, as
// the framer reads where it ends; anything the engine sends after it on the same connection (another request,
// perhaps to another host) goes to no host, and the connection ends once the answer is given, where the framer
// reads its end. When one side ends what it sends, the other is handed what it is owed and told the end; the far
// end's answer still reaches an engine that ended its sending first, but not one that closed its socket.
class PageProxy::Link : public QObject {
public:
    Link(PageProxy* proxy, QTcpSocket* client, const Listener::Came& came)
        : QObject(proxy), m_proxy(proxy), m_client(client),
          m_engine(came.engineFd, [this] { onEngineMoved(); }, [this] { onEngineTook(); }), m_stallMs(stallWaitMs()),
          m_came(came.at)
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
        m_headSince = ++proxy->m_headWaits;
        // What came while it waited to be taken was read with no one told.
        QMetaObject::invokeMethod(this, &Link::onClientTaken, Qt::QueuedConnection);
    }
    ~Link() override { m_proxy->m_links.removeOne(this); }

    // How long nothing has moved on it, either way.
    qint64 idleMs() const { return m_idle.elapsed(); }

    // Whether the cap cuts this link before the other one.
    bool cutBefore(const Link& other) const
    {
        const Keep mine = keep(), theirs = other.keep();
        if (mine != theirs)
            return mine < theirs;
        if (mine == Keep::Least || mine == Keep::Unbegun)
            return m_headSince < other.m_headSince;
        return idleMs() > other.idleMs();
    }

    // Reads what its sender has sent and the proxy has not read yet, where that may make the link dearer: a page's
    // head already sent is judged before its connection is taken for one that sent nothing. An end that came with
    // it is heard with it.
    void catchUp()
    {
        if (m_state != State::Head)
            return;
        if (m_client->bytesAvailable() > 0) {
            onClientTaken();
            return;
        }
        int unread = 0;
        if (::ioctl(int(m_client->socketDescriptor()), FIONREAD, &unread) == 0 && unread > 0)
            m_client->waitForReadyRead(0);
    }

    // Whether it waits for a request's head, which catchUp() may read.
    bool waitsForHead() const { return m_state == State::Head; }
    // Whether no byte of a head has come since it came, and that so lately that its sender may still be about to send
    // one. A connection kept after an answer gets no such wait: the engine asks again on a new one when it is gone.
    // Counted from when it came, not from what it sent last, before it was taken or after: empty lines begin no
    // head, and one sent now and then would otherwise keep the cap from ever taking another connection, or give
    // each batch taken from the system's queue a while of its own.
    bool mayStillBegin() const
    {
        return !m_judged && keep() == Keep::Unbegun && Clock::now() - m_came < kHeadGrace;
    }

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

    // How dear the link is to the pages, least first.
    enum class Keep {
        Least,    // waits on its sender: a head begun, credentials after a refusal, or a body still coming
        Unbegun,  // no byte of a request's head yet
        Some,     // a tunnel, or the end of a link
        Waiting,  // a request waiting on its host: being reached, or sent whole and not yet answered
        Most,     // an answer under way, to be read to its end
    };
    Keep keep() const
    {
        switch (m_state) {
        case State::Head:
            return !m_refused && m_request.headBytes().empty() ? Keep::Unbegun : Keep::Least;
        case State::Reaching:
        case State::ProxyAnswer:
            // A request with a body is read no further until its host is reached: it waits on its sender still.
            return m_tunnel || m_request.done() ? Keep::Waiting : Keep::Least;
        case State::Relaying:
        case State::Draining:
            if (m_tunnel)
                return Keep::Some;
            if (m_answerBegun)
                return Keep::Most;
            // A body still coming is waited on by the proxy, not by the host: one trickled a byte at a time would
            // otherwise keep its link dear.
            if (!m_request.done())
                return m_clientEnded ? Keep::Some : Keep::Least;
            return Keep::Waiting;
        case State::Finished:
            // What is left of an answer for its reader.
            return m_answerBegun && !m_engine.ended() ? Keep::Most : Keep::Some;
        }
        return Keep::Some;
    }

    void onTimeout()
    {
        switch (m_state) {
        case State::Head:
            // Nothing came after a refusal: closed without an answer to a request never made.
            if (m_refused && !m_skipping && m_request.headBytes().empty())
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
            // Readers that took nothing of what they are owed for the whole wait are cut off.
            if (taken() != m_takenAtWait)
                startStallWait();
            else
                cut();
            break;
        }
    }

    // A connection the server held before it was taken has read what came meanwhile, with no one told, and may
    // have ended then: an end of sending after a whole request still waits for its answer (owed on the descriptor
    // the listener kept for it); a close or a reset waits for nothing. Its end is heard whether or not its head has
    // been read and judged already (catchUp() may have done so).
    void onClientTaken()
    {
        if (m_state == State::Head && m_client->bytesAvailable() > 0)
            onClientData();
        if (m_client->state() != QAbstractSocket::ConnectedState)
            onClientEnded();
    }

    void onClientData()
    {
        // Only bytes of the request (or of a tunnel) move the link: what follows a whole request goes nowhere.
        if (m_tunnel || !m_request.done())
            touch();
        switch (m_state) {
        case State::Head:
            readHead(m_client->readAll());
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

    // The request's head, read as it comes; what is left of a refused request's body is its own, not the start of
    // the next request.
    void readHead(const QByteArray& bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size() && m_state == State::Head) {
            const HttpFramer::Step step =
                m_request.read(std::string_view(bytes.constData() + at, size_t(bytes.size() - at)));
            at += qsizetype(step.used);
            if (step.event == HttpFramer::Event::Failed) {
                refuse(kBadRequest);
                return;
            }
            if (m_skipping) {
                if (m_request.done()) {
                    m_skipping = false;
                    m_request.restart();
                }
                continue;
            }
            if (step.event == HttpFramer::Event::Head)
                judge(bytes.mid(at));
        }
    }

    void judge(const QByteArray& rest)
    {
        m_judged = true;
        const HttpHead& head = m_request.head();
        // The fields the request's Connection names are for this hop alone and go no further, nor does an upgrade
        // (this proxy makes none). The fields that frame the body stay whatever it names: the body goes on as they
        // framed it here, and a far host that did not have them would read it as something else. Nor does the host
        // it names go: every hop needs it.
        QSet<QByteArray> hopOnly{"connection", "proxy-connection", "keep-alive", "upgrade"};
        const bool tunnel = QByteArray::fromStdString(head.method) == "CONNECT";
        // A forwarded request names the host it was judged by: the one of its address, never another it carries.
        if (!tunnel)
            hopOnly.insert("host");
        for (const HttpField& field : head.fields) {
            if (QByteArray::fromStdString(field.name).toLower() != "connection")
                continue;
            for (const QByteArray& option : QByteArray::fromStdString(field.value).split(',')) {
                const QByteArray name = option.trimmed().toLower();
                if (name != "content-length" && name != "transfer-encoding" && name != "host")
                    hopOnly.insert(name);
            }
        }
        bool plain = false;
        QList<QByteArray> kept;
        for (const HttpField& field : head.fields) {
            const QByteArray name = QByteArray::fromStdString(field.name).toLower();
            const QByteArray value = QByteArray::fromStdString(field.value);
            if (name == "proxy-authorization") {
                plain = plain || value == m_proxy->m_plainCredentials;
                continue;
            }
            if (hopOnly.contains(name))
                continue;
            kept.append(QByteArray::fromStdString(field.name) + ": " + value);
        }
        const QByteArray method = QByteArray::fromStdString(head.method);
        const QByteArray target = QByteArray::fromStdString(head.target);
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
            // The authority ends where the path or the query begins; a query without a path asks for the root. A
            // fragment is for the one who asks, never asked of a host.
            const qsizetype fragment = target.indexOf('#', authority + 3);
            const QByteArray asked = fragment < 0 ? target : target.left(fragment);
            qsizetype path = authority + 3;
            while (path < asked.size() && asked[path] != '/' && asked[path] != '?')
                ++path;
            m_path = path < asked.size() && asked[path] == '/' ? asked.mid(path) : '/' + asked.mid(path);
            m_method = method;
            m_version = QByteArray::fromStdString(head.version);
            const QByteArray name = m_host.toLatin1();
            m_kept = QList<QByteArray>{"Host: " + (m_host.contains(QLatin1Char(':')) ? '[' + name + ']' : name) +
                                       (url.port() < 0 ? QByteArray() : ':' + QByteArray::number(m_port))} +
                     kept;
        }
        if (!allowed) {
            // Refused before: what asks again without what would let it go on is not answered again.
            if (m_refused) {
                refuse(kRefusedAgain);
                return;
            }
            // A body whose end is not known before it is read cannot be told from the next request: nothing more
            // is read.
            if (!m_tunnel && m_request.framing() == HttpFramer::Framing::Chunked) {
                refuse(kRefused);
                return;
            }
            // Asked for the credentials that would let it go on; the next request on this connection, read from
            // where this one's body ends, is judged anew.
            m_engine.put(kRefused);
            m_refused = true;
            m_headSince = ++m_proxy->m_headWaits;
            m_timer.start(kCredentialsWaitMs);
            m_tunnel = false;
            m_kept.clear();
            m_skipping = !m_request.done();
            if (!m_skipping)
                m_request.restart();
            return;
        }
        m_buffer = rest;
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
            m_answer.answerTo("CONNECT");
            return;
        }
        relay(QByteArray());
    }

    void onFarData()
    {
        touch();
        if (m_state == State::ProxyAnswer) {
            readProxyAnswer(m_far->readAll());
            return;
        }
        if (m_toClient)
            pumpToClient();
    }

    // The user's proxy's answer to opening the tunnel: open only when its status says 200.
    void readProxyAnswer(const QByteArray& bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const HttpFramer::Step step =
                m_answer.read(std::string_view(bytes.constData() + at, size_t(bytes.size() - at)));
            at += qsizetype(step.used);
            if (step.event == HttpFramer::Event::Failed ||
                (step.event == HttpFramer::Event::Head && m_answer.head().status != 200)) {
                refuse(kBadGateway);
                return;
            }
            if (step.event == HttpFramer::Event::Head) {
                relay(bytes.mid(at));
                return;
            }
        }
    }

    // The answer to a forwarded request is handed on head first. The user's proxy's asking for credentials is for
    // the user's settings, not for the engine, which would take it for this proxy's and send the request again and
    // again. The engine is told the connection closes after the answer (this proxy forwards one request per
    // connection): it would otherwise send its next request on it and wait for an answer that never comes while the
    // far end keeps its own connection open. An interim answer goes on as it came.
    std::optional<QByteArray> answerHead(const HttpFramer& framer, HttpFramer::Event event) const
    {
        if (event == HttpFramer::Event::Interim)
            return QByteArray::fromStdString(framer.headBytes());
        const HttpHead& head = framer.head();
        if (m_upstream && head.status == 407)
            return std::nullopt;
        // A switch of protocols no request through here asked for (an upgrade stays here): the far host's answer is
        // not one the engine may take, and it is told the far host failed.
        if (head.status == 101)
            return std::nullopt;
        // A transfer coding outranks a length, which the engine is not given to read otherwise.
        const bool coded = head.has("transfer-encoding");
        QByteArray text = QByteArray::fromStdString(head.version) + ' ' + QByteArray::number(head.status) +
                          (head.reason.empty() ? QByteArray() : ' ' + QByteArray::fromStdString(head.reason)) +
                          "\r\n";
        for (const HttpField& field : head.fields) {
            const QByteArray name = QByteArray::fromStdString(field.name).toLower();
            if (name != "connection" && name != "proxy-connection" && name != "keep-alive" &&
                !(coded && name == "content-length"))
                text += QByteArray::fromStdString(field.name) + ": " + QByteArray::fromStdString(field.value) + "\r\n";
        }
        return text + "Connection: close\r\n\r\n";
    }

    // The far end is reached: the engine's tunnel opens, or its request goes on (to the user's proxy in the absolute
    // form proxies expect for plain HTTP); then bytes go both ways.
    void relay(const QByteArray& fromFar)
    {
        m_timer.stop();
        m_state = State::Relaying;
        if (m_tunnel) {
            m_toFar.emplace(m_client, *m_farSink);
            m_toClient.emplace(m_far, m_engine);
            m_engine.put(kEstablished);
        } else {
            QByteArray request = m_method + ' ' + (m_upstream ? "http://" + authority() + m_path : m_path) + ' ' +
                                 m_version + "\r\n";
            for (const QByteArray& line : m_kept)
                request += line + "\r\n";
            request += proxyCredentials() + "Connection: close\r\n\r\n";
            m_far->write(request);
            m_toFar.emplace(m_client, *m_farSink, &m_request);
            m_answer = HttpFramer(HttpFramer::Role::Answer);
            m_answer.answerTo(m_method.toStdString());
            m_toClient.emplace(m_far, m_engine, &m_answer,
                               [this](const HttpFramer& f, HttpFramer::Event e) { return answerHead(f, e); });
        }
        m_toFar->ahead = std::exchange(m_buffer, QByteArray());
        m_toClient->ahead = fromFar;
        pumpToClient();
        if (m_toFar)
            pumpToFar();
    }

    void onEngineMoved() { touch(); }

    void onEngineTook()
    {
        if (m_toClient)
            pumpToClient();
        else
            settle();
    }

    void onFarTook(qint64 written)
    {
        touch();
        m_farWritten += written;
        if (m_toFar)
            pumpToFar();
    }

    // What the engine and the far end have taken of what went out to them.
    qint64 taken() const
    {
        qint64 far = m_farWritten;
        if (m_far) {
            const qint64 untaken = untakenBytes(int(m_far->socketDescriptor()));
            if (untaken >= 0 && untaken <= far)
                far -= untaken;
        }
        return m_engine.taken() + far;
    }

    // The wait for readers that take nothing, from now: a reader that takes what it is owed keeps its link, however
    // long that takes.
    void startStallWait()
    {
        m_takenAtWait = taken();
        m_timer.start(m_stallMs);
    }

    void pumpToClient()
    {
        if (!m_toClient)
            return;
        m_toClient->run();
        m_answerBegun = m_answerBegun || (!m_tunnel && m_toClient->headGiven());
        if (m_toClient->failed()) {
            // A head no engine should read is refused; a body that breaks off mid-way is cut off, so that it is not
            // taken for whole.
            if (m_toClient->headGiven())
                cut();
            else
                refuse(kBadGateway);
            return;
        }
        settle();
    }

    void pumpToFar()
    {
        m_toFar->run();
        if (m_toFar->failed()) {
            // A body no server would read to its end.
            cut();
            return;
        }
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
        // Told once: by the socket, or by what was read before it was taken.
        if (m_endHeard)
            return;
        m_endHeard = true;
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
            // goes on, and what it sent before its end still reaches the far end. One that closed its socket waits
            // for nothing.
            m_clientEnded = true;
            m_clientClosed = m_engine.closed();
            if (!m_clientClosed) {
                // A socket closed in order sends its end a moment before the system lets go of it, and one closed
                // after its end sends nothing more: asked again shortly and then each second while the link lasts,
                // a close is told then rather than by the wait after the end.
                QTimer::singleShot(100, this, &Link::askEngineClosed);
            }
            if (m_toFar)
                pumpToFar();
            else
                settle();
            return;
        }
    }

    void askEngineClosed()
    {
        if (m_clientClosed || m_state == State::Finished)
            return;
        if (!m_engine.closed()) {
            QTimer::singleShot(1000, this, &Link::askEngineClosed);
            return;
        }
        m_clientClosed = true;
        if (m_toFar)
            pumpToFar();
        else
            settle();
    }

    void onFarEnded()
    {
        if (m_farEnded)
            return;
        m_farEnded = true;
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
            if (m_farEnded || m_clientClosed)
                finish();
            return;
        }
        // The far end ended and the engine is handed all of it, the engine is handed the whole answer to its request,
        // or the engine is gone: nothing more is relayed. A far end that ended before an answer's head was whole
        // gave none.
        const bool answered = m_toClient && m_toClient->over();
        if ((m_farEnded && (!m_toClient || m_toClient->drained())) || answered || m_engine.failed()) {
            if (!m_tunnel && !answered && m_toClient && !m_toClient->headGiven())
                refuse(kBadGateway);
            else if (!m_tunnel && !answered && m_answerBegun && m_answer.framing() != HttpFramer::Framing::UntilClose)
                cut(); // an answer whose far end went before it was whole: the engine is told it broke off
            else
                finish();
            return;
        }
        // The engine ended what it sends, all of which has reached the far end: a tunnel's far end is told, and
        // its answer still comes; a forwarded request's far end ends by itself once it has answered. An engine that
        // closed its socket is owed nothing more.
        if (m_clientEnded && m_toFar && m_toFar->drained() && m_far->bytesToWrite() == 0 && !m_farTold) {
            m_farTold = true;
            if (m_tunnel)
                ::shutdown(int(m_far->socketDescriptor()), SHUT_WR);
        }
        if (m_clientClosed && (!m_toFar || (m_toFar->drained() && m_far->bytesToWrite() == 0))) {
            finish();
            return;
        }
        if ((m_clientEnded || m_farEnded) && m_state == State::Relaying) {
            m_state = State::Draining;
            startStallWait();
        }
    }

    // Nothing more is relayed: the far end is let go, and the engine is given what is queued for it, then the end.
    void finish()
    {
        if (m_state == State::Finished)
            return;
        m_state = State::Finished;
        m_toClient.reset();
        m_toFar.reset();
        if (m_far) {
            m_far->disconnect(this);
            m_far->abort();
        }
        startStallWait();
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
    const int m_stallMs;
    quint64 m_headSince = 0; // when it began waiting for a request's head, in the proxy's count of such waits
    qint64 m_takenAtWait = 0;
    qint64 m_farWritten = 0; // handed to the far end's socket
    QTcpSocket* m_far = nullptr;
    std::optional<SocketSink> m_farSink;
    QTimer m_timer;
    QElapsedTimer m_idle;
    const Clock::time_point m_came; // when it came to the proxy's port
    State m_state = State::Head;
    // Where the request, and the answer, end.
    HttpFramer m_request{HttpFramer::Role::Request}, m_answer{HttpFramer::Role::Answer};
    // What came after the request's head, before the far end was reached.
    QByteArray m_buffer;
    // The plain HTTP request, forwarded once the far end is reached.
    QByteArray m_method, m_path, m_version;
    QList<QByteArray> m_kept;
    QString m_host;
    int m_port = 0;
    bool m_tunnel = false;
    bool m_refused = false;
    bool m_judged = false; // a request's head has come
    bool m_skipping = false; // a refused request's body
    bool m_clientEnded = false, m_clientClosed = false, m_farEnded = false;
    bool m_endHeard = false; // of the engine's side
    bool m_farTold = false; // of the engine's end
    bool m_going = false;
    bool m_answerBegun = false; // a forwarded request's answer has its head handed on
    std::optional<KivWebUpstreamProxy> m_upstream;
    std::optional<Pump> m_toFar, m_toClient;
};

PageProxy::PageProxy(KivWebEngineHost* host, QObject* parent)
    : QObject(parent), m_host(host), m_server(new Listener(this)), m_capLook(new QTimer(this))
{
    // Only the plain pages' profile is given this; a home page can neither read nor guess it.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    m_password = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
    m_plainCredentials = "Basic " + (plainUser() + QLatin1Char(':') + m_password).toUtf8().toBase64();
    m_server->setProxy(QNetworkProxy::NoProxy);
    connect(m_server, &QTcpServer::newConnection, this, &PageProxy::onNewConnection);
    m_capLook->setSingleShot(true);
    connect(m_capLook, &QTimer::timeout, this, [this] {
        m_cutsThisTurn = 0;
        onNewConnection();
    });
}

PageProxy::~PageProxy()
{
    // Before the list they take themselves out of goes.
    const QList<Link*> links = m_links;
    qDeleteAll(links);
}

bool PageProxy::listen()
{
    m_server->setListenBacklogSize(kQueued);
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 PageProxy::port() const
{
    return m_server->serverPort();
}

void PageProxy::onNewConnection()
{
    while (m_server->hasPendingConnections()) {
        if (m_links.size() >= kMaxLinks) {
            const auto cutFirst = [this] {
                return *std::min_element(m_links.cbegin(), m_links.cend(),
                                         [](Link* a, Link* b) { return a->cutBefore(*b); });
            };
            // Heads that came before this connection are read first, once each, so that a page's request already
            // sent is not cut for not having been read yet.
            QSet<Link*> caughtUp;
            Link* first = cutFirst();
            while (first->waitsForHead() && !caughtUp.contains(first)) {
                caughtUp.insert(first);
                first->catchUp();
                first = cutFirst();
            }
            if (first->mayStillBegin()) {
                m_capLook->start(kCapLookMs);
                return;
            }
            if (m_cutsThisTurn == kCutsPerTurn) {
                m_capLook->start(0);
                return;
            }
            if (m_cutsThisTurn++ == 0 && !m_capLook->isActive())
                m_capLook->start(0);
            first->cut();
            delete first;
        }
        Listener::Came came;
        QTcpSocket* client = m_server->next(came);
        new Link(this, client, came);
    }
}

} // namespace kivweb

// What the pages' proxy has asked of the system to tell the closes of its connections so far (KivSocketState.h), for
// the tests, which reach the proxy only through this module as the client loads it.
extern "C" Q_DECL_EXPORT void qinghe_page_proxy_look_ups(std::uint64_t* asked, std::uint64_t* requests,
                                                         std::uint64_t* described)
{
    const kivweb::SocketLookUps counts = kivweb::socketLookUps();
    *asked = counts.asked;
    *requests = counts.requests;
    *described = counts.described;
}
