/*
 * Turns the bytes of each TCP connection into framed requests and answers them as a reply plan
 * says. Arriving bytes collect in the socket's entry of m_buffers; onReadyRead cuts whole requests
 * off its front, records and signals each, and passes it to answer. There a plan is taken, the
 * body chosen and the frame built, and send and sendChunks write it out, by timers where the plan
 * asks for delays or gaps. Timers outlive the call that starts them, so these last steps hold the
 * socket through a QPointer.
 */
#include "peers/QuoteServer.h"

#include "client/wire/QuoteBody.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <zlib.h>

namespace peers {
namespace {

// One info byte, two 16-bit indices, the marker byte and two 16-bit lengths: 1 + 2 + 2 + 1 + 2 +
// 2.
constexpr int kRequestHeader = 10;
using quotebody::kReplyHeader;

QByteArray zlibCompress(const QByteArray& data)
{
    // compress needs room for the worst case up front and writes the real length back into size,
    // which the resize below then uses.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
                 static_cast<uLong>(data.size())) != Z_OK) {
        return QByteArray();
    }
    out.resize(static_cast<qsizetype>(size));
    return out;
}

} // namespace

quint16 QuoteRequest::funcId() const
{
    // Little-endian: a body starting with the bytes 2C 12 is function 0x122C, 4652.
    return body.size() >= 2 ? qFromLittleEndian<quint16>(body.constData()) : 0;
}

// Leaves the buffer untouched until a whole frame is there, so the caller can simply try again
// when more bytes arrive. With a bodyLength of 12, nothing is taken before 22 bytes are in; bytes
// after those stay for the next call.
std::optional<QuoteRequest> takeQuoteRequest(QByteArray& buffer)
{
    if (buffer.size() < kRequestHeader) {
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const uchar*>(buffer.constData());
    QuoteRequest request;
    request.info = p[0];
    request.objIndex = qFromLittleEndian<qint16>(p + 1);
    request.reqIndex = qFromLittleEndian<qint16>(p + 3);
    request.marker = p[5];
    request.bodyLength = qFromLittleEndian<quint16>(p + 6);
    request.bodyLength2 = qFromLittleEndian<quint16>(p + 8);
    // bodyLength alone decides where the frame ends; bodyLength2 is only kept for whoever inspects
    // the request.
    const qsizetype total = kRequestHeader + request.bodyLength;
    if (buffer.size() < total) {
        return std::nullopt;
    }
    request.raw = buffer.left(total);
    request.body = buffer.mid(kRequestHeader, request.bodyLength);
    buffer.remove(0, total);
    return request;
}

QByteArray buildQuoteReply(const QuoteRequest& request, const QByteArray& body, const ReplyPlan& plan)
{
    QByteArray wire = plan.compress ? zlibCompress(body) : body;
    // Replaces the bytes after compression and leaves the compressed flag and the raw length as
    // they were, so that header and body can be made to disagree.
    if (plan.wireBody) {
        wire = *plan.wireBody;
    }
    QByteArray reply(kReplyHeader, '\0');
    auto* p = reinterpret_cast<uchar*>(reply.data());
    p[4] = plan.compress ? 0x10 : 0x00;
    qToLittleEndian(static_cast<quint16>(plan.asWindow.value_or(request.objIndex)), p + 5);
    qToLittleEndian(static_cast<quint16>(plan.asRequest.value_or(request.reqIndex)), p + 7);
    qToLittleEndian(plan.asFunction.value_or(request.funcId()), p + 10);
    qToLittleEndian(static_cast<quint16>(wire.size()), p + 12);
    // The length before compression; for a plain body it equals the wire length unless the plan
    // overrides one of them.
    qToLittleEndian(plan.rawLength.value_or(static_cast<quint16>(body.size())), p + 14);
    return reply + wire;
}

QByteArray buildJunkFrames(const QuoteRequest& request, int count)
{
    QByteArray junk;
    for (int i = 0; i < count; ++i) {
        // The copy moves both indices on by i + 1: for window 3 and request 7 the first junk frame
        // names 4 and 8, the second 5 and 9. The body's leading ffff becomes the function number.
        QuoteRequest other = request;
        other.objIndex = static_cast<qint16>(request.objIndex + 1 + i);
        other.reqIndex = static_cast<qint16>(request.reqIndex + 1 + i);
        other.body = QByteArray::fromHex("ffff") + QByteArray("junk");
        junk += buildQuoteReply(other, other.body, ReplyPlan{});
    }
    return junk;
}

ReplyPlan faultPlan(QuoteFault fault)
{
    ReplyPlan plan;
    switch (fault) {
    case QuoteFault::JunkFrame:
        plan.junkFrames = 1;
        break;
    case QuoteFault::OtherRequest:
        plan.asRequest = 0x7ABC;
        break;
    case QuoteFault::ResetMidReply:
        // Header plus two body bytes, 18 in all. The reset happens only when the reply is longer
        // than that; see send.
        plan.resetAfter = int(kReplyHeader) + 2;
        break;
    case QuoteFault::Unreadable:
        // Put in place of the handler's body before framing, so the header's lengths are true and
        // only the content is bad.
        plan.body = QByteArray("\xff\xff\xff\xff\x9c", 5);
        break;
    case QuoteFault::Uninflatable:
        plan.compress = true;
        plan.wireBody = QByteArray("this is no zlib stream");
        break;
    }
    return plan;
}

QuoteServer::QuoteServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &QuoteServer::onNewConnection);
}

QuoteServer::~QuoteServer() = default;

bool QuoteServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 QuoteServer::serverPort() const
{
    return m_server->serverPort();
}

QHostAddress QuoteServer::serverAddress() const
{
    return m_server->serverAddress();
}

void QuoteServer::setHandler(quint16 funcId, Handler handler)
{
    m_handlers[funcId] = std::move(handler);
}

void QuoteServer::planReplies(const QList<ReplyPlan>& plans)
{
    m_plans += plans;
}

void QuoteServer::planRepliesFor(quint16 funcId, const QList<ReplyPlan>& plans)
{
    m_functionPlans[funcId] += plans;
}

// The first source that has a plan wins: the function's queue, its own default, the general queue,
// the general default. Queued plans are used up, defaults stay. A function with a default of its
// own therefore never takes from the general queue.
ReplyPlan QuoteServer::takePlan(quint16 funcId)
{
    if (auto it = m_functionPlans.find(funcId); it != m_functionPlans.end() && !it->second.isEmpty()) {
        return it->second.takeFirst();
    }
    if (auto it = m_functionDefaults.find(funcId); it != m_functionDefaults.end()) {
        return it->second;
    }
    return m_plans.isEmpty() ? m_defaultPlan : m_plans.takeFirst();
}

void QuoteServer::closeConnections()
{
    // A socket that closes at once reports it from inside disconnectFromHost, and that handler erases the
    // socket's entry: walk a copy.
    QList<QPointer<QTcpSocket>> sockets;
    for (const auto& [socket, buffer] : m_buffers) {
        sockets.append(socket);
    }
    for (const QPointer<QTcpSocket>& socket : sockets) {
        if (socket) {
            socket->disconnectFromHost();
        }
    }
}

void QuoteServer::onNewConnection()
{
    // One newConnection signal may stand for several waiting connections, so all of them are
    // taken.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        ++m_accepted;
        m_buffers[socket] = QByteArray();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.erase(socket);
            // The signal comes from the socket itself, which must not be deleted before its own
            // code has returned.
            socket->deleteLater();
        });
    }
}

void QuoteServer::onReadyRead(QTcpSocket* socket)
{
    m_buffers[socket] += socket->readAll();
    // An answer may close the connection, which erases the socket's buffer: look it up again for every request.
    for (auto it = m_buffers.find(socket); it != m_buffers.end(); it = m_buffers.find(socket)) {
        std::optional<QuoteRequest> request = takeQuoteRequest(it->second);
        if (!request) {
            break;
        }
        // Recorded before the signal, so a slot already finds the request in requests().
        m_requests.append(*request);
        emit requestReceived(*request);
        answer(socket, *request);
    }
}

void QuoteServer::answer(QTcpSocket* socket, const QuoteRequest& request)
{
    // A silent reply uses up its plan too, and its handler is not called.
    const ReplyPlan plan = takePlan(request.funcId());
    const QByteArray junk = buildJunkFrames(request, plan.junkFrames);
    if (plan.silent) {
        if (!junk.isEmpty()) {
            sendChunks(QPointer<QTcpSocket>(socket), junk, {}, 0, false, false);
        }
        return;
    }
    // Echoed when neither the plan nor a handler supplies a body.
    QByteArray body = request.body;
    if (plan.body) {
        body = *plan.body;
    } else if (auto it = m_handlers.find(request.funcId()); it != m_handlers.end()) {
        body = it->second(request);
    }
    const QByteArray own = buildQuoteReply(request, body, plan);
    const QByteArray reply = plan.junkBehind ? own + junk : junk + own;
    QPointer<QTcpSocket> target(socket);
    if (plan.delayMs > 0) {
        // Reply and plan are captured by value, as both locals are gone when the timer fires.
        // Requests behind this one are not held up, so their replies may go out first.
        QTimer::singleShot(plan.delayMs, this, [=, this] { send(target, reply, plan); });
    } else {
        send(target, reply, plan);
    }
}

void QuoteServer::send(QPointer<QTcpSocket> socket, QByteArray bytes, const ReplyPlan& plan)
{
    // The cut counts junk frames sent in front as well. A limit at or above the full size changes
    // nothing: the reply goes out whole, without a reset.
    const bool reset = plan.resetAfter && *plan.resetAfter < bytes.size();
    if (reset) {
        bytes.truncate(std::max(0, *plan.resetAfter));
    }
    sendChunks(socket, bytes, plan.chunkSizes, plan.chunkGapMs, plan.closeAfter, reset);
}

void QuoteServer::sendChunks(QPointer<QTcpSocket> socket, QByteArray bytes, QList<int> chunks, int gapMs,
                             bool closeAfter, bool reset)
{
    if (!socket) {
        return;
    }
    // Sizes 4 and 4 for an 18-byte reply give writes of 4, 4 and 10 bytes.
    const qsizetype size = chunks.isEmpty() ? bytes.size() : qMin<qsizetype>(chunks.takeFirst(), bytes.size());
    socket->write(bytes.left(size));
    // Hands the chunk to the system now; otherwise it could wait in Qt's buffer and leave together
    // with the next.
    socket->flush();
    bytes.remove(0, size);
    if (bytes.isEmpty()) {
        if (reset) {
            // The bytes written reach the client first; then a reset rather than an orderly close.
            QTimer::singleShot(gapMs, this, [socket] {
                if (!socket) {
                    return;
                }
                // Lingering switched on with a time of zero makes the close send a reset.
                const linger hard{1, 0};
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                socket->abort();
            });
        } else if (closeAfter) {
            // Qt first writes out what is still pending, so the reply is not cut short.
            socket->disconnectFromHost();
        }
        return;
    }
    QTimer::singleShot(gapMs, this, [=, this] { sendChunks(socket, bytes, chunks, gapMs, closeAfter, reset); });
}

} // namespace peers
