/*
 * Serves binary requests carried over HTTP and lets tests shape or disturb the replies. Bytes
 * gather in a buffer per socket until takeTradeRequest() can cut a whole request out; answer()
 * then picks a reply plan and a text, builds the bytes and leaves the writing to timers. Requests
 * can be served one at a time per socket, and replies held to the order of their requests by
 * numbered turns. All this state sits in maps keyed by the socket's address, so it must be erased
 * before the socket is deleted, or a later socket at that address would inherit it.
 */
#include "peers/TradeServer.h"

#include "client/wire/BodyCipherKey.h"
#include "platform/TextCodec.h"

#include <QLoggingCategory>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <utility>

#include <zlib.h>

namespace peers {
namespace {

// Off unless the logging rules turn it on. It names function numbers only: request texts carry passwords.
Q_LOGGING_CATEGORY(lcTradeServer, "qh.peers.trade", QtWarningMsg)

constexpr qsizetype kHead = 20;

QByteArray zlibCompress(const QByteArray& data)
{
    // compressBound() gives the largest size the result can have, so the buffer is big enough in
    // advance. compress() then overwrites size with the real length, to which the buffer is cut
    // below.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
                 uLong(data.size())) != Z_OK)
        return QByteArray();
    out.resize(qsizetype(size));
    return out;
}

// The value of a header line ("Content-Length:"), or nothing.
std::optional<qsizetype> headerNumber(const QByteArray& header, const QByteArray& name)
{
    // The name is matched with its case and includes the colon, so the value starts right behind
    // it.
    const qsizetype at = header.indexOf(name);
    if (at < 0)
        return std::nullopt;
    const qsizetype end = header.indexOf("\r\n", at);
    bool ok = false;
    const qsizetype value = header.mid(at + name.size(), end - at - name.size()).trimmed().toLongLong(&ok);
    // A negative length counts as absent, so that it cannot reach the size arithmetic in
    // takeTradeRequest().
    return ok && value >= 0 ? std::optional(value) : std::nullopt;
}

QByteArray padTo24(QByteArray bytes)
{
    // The outer remainder keeps a full block from growing: 48 bytes get (24 - 0) % 24 = 0 zeros,
    // while 25 bytes get 23 and become 48.
    bytes.append(QByteArray((24 - bytes.size() % 24) % 24, '\0'));
    return bytes;
}

} // namespace

// Gives -1 only when neither spelling is present. A value that is not a number gives 0, which
// still passes the readable test of takeTradeRequest().
qint32 TradeRequest::funcId() const
{
    for (const char* key : {"FuncID", "FUNCID"}) {
        const auto found = fields.constFind(QString::fromLatin1(key));
        if (found != fields.cend())
            return found->toInt();
    }
    return -1;
}

// Returns nothing and leaves the buffer as it is while the request is incomplete, so the caller
// can simply call again after the next read.
std::optional<TradeRequest> takeTradeRequest(QByteArray& buffer, const ProtoCipher& cipher)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    TradeRequest request;
    request.header = buffer.left(headerEnd + 4);
    const qsizetype lineEnd = request.header.indexOf("\r\n");
    request.requestLine = request.header.left(lineEnd);
    const QList<QByteArray> parts = request.requestLine.split(' ');
    request.path = parts.size() >= 2 ? parts.at(1) : QByteArray();
    // A request without a length header is taken to have no body and ends with its blank line.
    const qsizetype length = headerNumber(request.header, "Content-Length:").value_or(0);
    if (buffer.size() < request.header.size() + length)
        return std::nullopt;
    request.body = buffer.mid(request.header.size(), length);
    // Removes exactly one request. What follows is the start of the next one and must stay, since
    // a client may send several without waiting.
    buffer.remove(0, request.header.size() + length);

    if (request.body.size() >= kHead) {
        // The head has the same layout as in buildTradeReply(): the transkey in bytes 5 to 8 and
        // the session in bytes 9 to 16, both little-endian. It is read before any decryption
        // because only the part behind it is encrypted.
        request.transkey = qFromLittleEndian<quint32>(request.body.constData() + 5);
        request.sessionId = qFromLittleEndian<quint64>(request.body.constData() + 9);
        QByteArray text = request.body.mid(kHead);
        // The encrypted part comes in multiples of 24 bytes. Any other length is left undecrypted,
        // and the request is marked unreadable below.
        const bool whole = text.size() % 24 == 0;
        if (whole)
            cipher.decrypt(text);
        // The text ends at the first zero byte, which cuts off the padding that filled up the last
        // block.
        const qsizetype zero = text.indexOf('\0');
        QStringDecoder utf8(QStringDecoder::Utf8);
        request.text = utf8(zero < 0 ? text : text.left(zero));
        bool pairs = true;
        for (const QString& pair : request.text.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            // Only the first equals sign splits the pair, so a value may hold more of them and may
            // be empty. A pair without a key is not stored and makes the whole request unreadable.
            if (eq > 0)
                request.fields.insert(pair.left(eq), pair.mid(eq + 1));
            else
                pairs = false;
        }
        // An unreadable request is still returned with whatever could be parsed, so that it is
        // recorded and answer() can refuse it.
        request.readable = whole && !utf8.hasError() && pairs && request.funcId() >= 0;
    }
    return request;
}

QByteArray buildTradeReply(quint32 transkey, quint64 sessionId, const QString& text, const TradeReplyPlan& plan,
                           const ProtoCipher& cipher)
{
    const QByteArray plain = encodeGb18030(text);
    // Compression comes before padding and encryption, and the client has to undo them in the
    // opposite order.
    QByteArray payload = plan.compress ? zlibCompress(plain) : plain;
    if (plan.encrypt) {
        payload = padTo24(payload);
        cipher.encrypt(payload);
    }
    // The head stays plain, for the client needs its bytes 2 and 3 to know whether the rest is
    // compressed and encrypted.
    QByteArray head(kHead, '\0');
    head[1] = 1;
    head[2] = plan.compress ? 1 : 0;
    head[3] = plan.encrypt ? 1 : 0;
    qToLittleEndian<quint32>(transkey, head.data() + 5);
    qToLittleEndian<quint64>(sessionId, head.data() + 9);
    head[17] = '|';
    head[18] = '\r';
    head[19] = '\n';
    const QByteArray body = head + payload;

    QByteArray response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    // Three lengths are told apart: Content-Length covers head and payload, Raw-Length the text
    // before compression, and Compress-Length the payload without the head but with any padding.
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Raw-Length: " + QByteArray::number(plain.size()) + "\r\n";
    if (plan.compress)
        response += "Compress-Length: " + QByteArray::number(payload.size()) + "\r\n";
    response += "\r\n";
    return response + body;
}

TradeServer::TradeServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    // The default key is in force from the start; setCipherKey() replaces it for requests and
    // replies alike.
    m_cipher.setKey(bodyCipherDefaultKeyText().toUtf8());
    connect(m_server, &QTcpServer::newConnection, this, &TradeServer::onNewConnection);
}

TradeServer::~TradeServer() = default;

bool TradeServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 TradeServer::serverPort() const
{
    return m_server->serverPort();
}

QHostAddress TradeServer::serverAddress() const
{
    return m_server->serverAddress();
}

void TradeServer::setCipherKey(const QByteArray& keyText)
{
    m_cipher.setKey(keyText);
}

// One handler per number: a second call replaces the first, so the peer that installs last
// answers.
void TradeServer::setHandler(qint32 funcId, Handler handler)
{
    m_handlers[funcId] = std::move(handler);
}

// Returns a copy, or an empty function when there is none. A peer about to replace a handler can
// fetch the old one first and pass on the requests it does not answer itself.
TradeServer::Handler TradeServer::handler(qint32 funcId) const
{
    const auto found = m_handlers.find(funcId);
    return found == m_handlers.end() ? Handler() : found->second;
}

void TradeServer::setPathHandler(const QByteArray& path, Handler handler)
{
    m_pathHandlers[path] = std::move(handler);
}

void TradeServer::setFunctionPlan(qint32 funcId, const std::optional<TradeReplyPlan>& plan)
{
    // Passing nothing removes the plan, and the function falls back to the default one.
    if (plan)
        m_functionPlans[funcId] = *plan;
    else
        m_functionPlans.erase(funcId);
}

void TradeServer::setPathPlan(const QByteArray& path, const std::optional<TradeReplyPlan>& plan)
{
    if (plan)
        m_pathPlans[path] = *plan;
    else
        m_pathPlans.erase(path);
}

void TradeServer::planReplies(const QList<TradeReplyPlan>& plans)
{
    // Replaces what is left of an earlier list. Each answered request, whatever its function,
    // takes one plan from the front.
    m_plans = plans;
}

void TradeServer::closeConnections()
{
    // A socket with nothing left to send disconnects at once, and its handler erases it from m_buffers.
    QList<QTcpSocket*> sockets;
    for (const auto& entry : m_buffers)
        sockets.append(entry.first);
    for (QTcpSocket* socket : sockets)
        socket->disconnectFromHost();
}

void TradeServer::stopListening()
{
    // Only new connections are refused from here on; those already open go on being served.
    m_server->close();
}

void TradeServer::onNewConnection()
{
    // One signal can stand for several waiting connections, so all of them are taken.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        ++m_accepted;
        // The bare lookup creates the empty buffer. The entry also marks the socket as open, since
        // closeConnections() finds its sockets by these keys.
        m_buffers[socket];
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.erase(socket);
            // With requests still queued or one being served, the socket object must live on, as
            // the timer in serveWaiting() holds its bare pointer. That function does the same
            // cleanup once the queue is empty.
            if (m_serving[socket] || !m_waiting[socket].isEmpty()) {
                // What the client wrote before it closed is still carried out; the socket goes after that.
                m_closedWaiting.append(socket);
                return;
            }
            m_waiting.erase(socket);
            m_serving.erase(socket);
            m_lastDue.erase(socket);
            forgetTurns(socket);
            socket->deleteLater();
        });
    }
}

void TradeServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may bring several requests, or only the rest of one. The loop ends when no whole
    // request is left, and a partial one stays in the buffer.
    while (std::optional<TradeRequest> request = takeTradeRequest(buffer, m_cipher)) {
        // Recorded before the signal goes out, so a slot already finds the request in the list.
        m_requests.append(*request);
        emit requestReceived(*request);
        if (m_oneAtATime)
            m_waiting[socket].append(*request);
        else
            answer(socket, *request);
    }
    if (m_oneAtATime)
        serveWaiting(socket);
}

void TradeServer::serveWaiting(QTcpSocket* socket)
{
    // A request is being served; its timer calls this again when the reply is due, so nothing
    // queued gets lost.
    if (m_serving[socket])
        return;
    QList<TradeRequest>& waiting = m_waiting[socket];
    if (waiting.isEmpty()) {
        // An empty queue on a socket whose client has closed means the last work is done, so its
        // state goes here, as it does in the disconnect handler for an idle socket.
        if (m_closedWaiting.removeAll(socket) > 0) {
            m_waiting.erase(socket);
            m_serving.erase(socket);
            m_lastDue.erase(socket);
            forgetTurns(socket);
            socket->deleteLater();
        }
        return;
    }
    const TradeRequest next = waiting.takeFirst();
    // Set before answer() runs, so that a nested call for this socket returns at once and does not
    // start a second request.
    m_serving[socket] = true;
    const int due = answer(socket, next);
    // Even a due time of 0 goes through the event loop, so a long queue does not nest calls. The
    // next handler runs only after this reply's delay has passed.
    QTimer::singleShot(due, this, [this, socket] {
        m_serving[socket] = false;
        serveWaiting(socket);
    });
}

int TradeServer::answer(QTcpSocket* socket, const TradeRequest& request)
{
    qCInfo(lcTradeServer) << "request for function" << request.funcId();
    const auto functionPlan = m_functionPlans.find(request.funcId());
    const auto pathPlan = m_pathPlans.find(request.path);
    // The most specific wish wins: a plan queued for the next request, then one for the path, then
    // one for the function, then the default. It is a copy, so the changes made to it below touch
    // this reply only.
    TradeReplyPlan plan = !m_plans.isEmpty()                     ? m_plans.takeFirst()
                          : pathPlan != m_pathPlans.end()         ? pathPlan->second
                          : functionPlan != m_functionPlans.end() ? functionPlan->second
                                                                  : m_defaultPlan;
    // A silent plan is used up from the queue like any other. No handler runs, so the request
    // changes nothing on the server.
    if (plan.silent)
        return 0;
    QString text = QStringLiteral("0\r\n");
    // A text fixed by the plan passes over both checks. Otherwise an unreadable request on the
    // trading path is refused before the gate sees it.
    std::optional<QString> gated;
    if (!plan.text && request.path == "/trade.dll" && !request.readable)
        gated = QStringLiteral("F|-99|请求包无法解析");
    else if (!plan.text && m_gate)
        gated = m_gate(request);
    // Only one source gives the text: the plan, a refusal, the path's handler, the function's
    // handler, or else the default above. With either of the first two, the handler does not run.
    if (plan.text) {
        text = *plan.text;
    } else if (gated) {
        text = *gated;
    } else if (const auto path = m_pathHandlers.find(request.path); path != m_pathHandlers.end()) {
        text = path->second(request);
    } else if (const auto handler = m_handlers.find(request.funcId()); handler != m_handlers.end()) {
        text = handler->second(request);
    }
    // A refusal answers for the session the request named; everything else for the session in force (a login's
    // handler has just opened it).
    const quint64 session = gated && request.sessionId != 0 ? request.sessionId : m_sessionId;
    QByteArray bytes =
        plan.wireBytes ? *plan.wireBytes
                       : buildTradeReply(plan.transkey.value_or(request.transkey), session, text, plan, m_cipher) +
                             plan.trailing;
    if (plan.twice)
        bytes += bytes;
    // Sends only the first bytes of the reply and then closes, so the client sees the connection
    // end in mid-reply and does not wait for the rest. A cut at 0 sends nothing and closes; a
    // negative one means no cut.
    if (plan.cutAfter >= 0) {
        bytes.truncate(plan.cutAfter);
        plan.closeAfter = true;
    }
    // Put in front after the cut and the doubling, so the extra reply itself arrives whole and
    // once.
    if (plan.ahead && !plan.wireBytes) {
        const QByteArray copy = buildTradeReply(plan.transkey.value_or(request.transkey),
                                                plan.aheadSession.value_or(m_sessionId), *plan.ahead, plan, m_cipher);
        bytes.prepend(copy);
        // The copy's size as the only chunk makes sendChunks() write the copy, wait for the gap
        // and then write the real reply in one go. Any chunks the plan had are given up for this.
        if (plan.aheadGapMs > 0) {
            plan.chunkSizes = {int(copy.size())};
            plan.chunkGapMs = plan.aheadGapMs;
        }
    }
    // Changed only after the reply has been built: this reply still goes out under the old key,
    // and requests parsed from now on are read with the new one.
    if (m_nextKey) {
        setCipherKey(*m_nextKey);
        m_nextKey.reset();
    }
    // Works once. The handler has already run, so what it did stands although the client gets no
    // reply.
    if (std::exchange(m_closeInstead, false)) {
        // Later, as a reply's close is: closing now would drop the buffer the caller still reads from.
        QTimer::singleShot(0, this, [guarded = QPointer<QTcpSocket>(socket)] {
            if (guarded)
                guarded->disconnectFromHost();
        });
        return 0;
    }
    if (m_inOrder) {
        // The steady clock does not jump when the system time is set, so due times stay
        // comparable.
        const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        // A reply written in pieces is due once its last piece is.
        const int pieces = plan.chunkGapMs * int(plan.chunkSizes.size());
        qint64& lastDue = m_lastDue[socket];
        // No reply is due before the one ahead of it. If the first request at 1000 ms has a delay
        // of 300, it is due at 1300; a second at 1050 without a delay is then due at 1300 too and
        // waits 250.
        lastDue = std::max(lastDue, now + plan.delayMs + pieces);
        // The due time includes the pieces, so their time is taken off again to get the start. It
        // does not fall below the plan's own delay.
        plan.delayMs = int(lastDue - now) - pieces;
    }
    const bool closeAfter = plan.closeAfter || std::exchange(m_closeAfterReply, false);
    // Becomes null when the socket is deleted, so a timer that fires later finds that out instead
    // of using a dead pointer.
    QPointer<QTcpSocket> guarded(socket);
    if (m_inOrder) {
        // Due times alone do not settle the order: two replies may be due in the same millisecond,
        // and one in pieces may start before its predecessor has ended. The turn number does.
        const quint64 turn = ++m_turnsGiven[socket];
        QTimer::singleShot(plan.delayMs, this, [=, this] {
            if (!guarded)
                return;
            sendInTurn(guarded, turn, [=, this](std::function<void()> done) {
                sendChunks(guarded, bytes, plan.chunkSizes, plan.chunkGapMs, closeAfter, std::move(done));
            });
        });
    } else {
        QTimer::singleShot(plan.delayMs, this, [=, this] {
            sendChunks(guarded, bytes, plan.chunkSizes, plan.chunkGapMs, closeAfter);
        });
    }
    // The same bytes go out a second time, in one piece and counted from the first sending. With a
    // close planned there would be no connection left for them.
    if (plan.againAfterMs && !closeAfter)
        QTimer::singleShot(plan.delayMs + *plan.againAfterMs, this,
                           [=, this] { sendChunks(guarded, bytes, {}, plan.chunkGapMs, false); });
    // The caller, serveWaiting(), holds back the next request for this long.
    return plan.delayMs;
}

void TradeServer::sendChunks(QPointer<QTcpSocket> socket, QByteArray bytes, QList<int> chunks, int gapMs,
                             bool closeAfter, std::function<void()> done)
{
    if (!socket)
        return;
    // The last step: no sizes are left, or the rest fits into the next one. Sizes 20 and 30 split
    // 100 bytes into 20, 30 and a final 50.
    if (chunks.isEmpty() || bytes.size() <= chunks.first()) {
        socket->write(bytes);
        if (closeAfter)
            socket->disconnectFromHost();
        // Reports the end only after the last piece is written. This is what lets the next turn
        // start in sendInTurn().
        if (done)
            done();
        return;
    }
    const int size = chunks.takeFirst();
    socket->write(bytes.left(size));
    // Pushes the piece out now; otherwise it could leave together with the next one and the split
    // would not show.
    socket->flush();
    QTimer::singleShot(gapMs, this, [=, this] {
        if (socket)
            sendChunks(socket, bytes.mid(size), chunks, gapMs, closeAfter, done);
    });
}

// Must run wherever a socket is given up, before its deletion: turn numbers left behind would make
// a new socket at the same address wait for turns that do not come.
void TradeServer::forgetTurns(QTcpSocket* socket)
{
    m_turnsGiven.erase(socket);
    m_turnsGone.erase(socket);
    m_waitingTurns.erase(socket);
}

void TradeServer::sendInTurn(QTcpSocket* socket, quint64 turn, std::function<void(std::function<void()>)> send)
{
    auto& waiting = m_waitingTurns[socket];
    // The count of finished turns starts at 0, so turn 1 goes at once. If turn 2 comes up while
    // turn 1 is still writing pieces, 0 + 1 is not 2 and it is parked under its number.
    if (m_turnsGone[socket] + 1 != turn) {
        waiting[turn] = std::move(send);
        return;
    }
    QPointer<QTcpSocket> guarded(socket);
    send([this, guarded, socket, turn] {
        // After the socket is gone its maps have been cleared, and the lookups below would create
        // the entries again.
        if (!guarded)
            return;
        m_turnsGone[socket] = turn;
        auto& parked = m_waitingTurns[socket];
        const auto next = parked.find(turn + 1);
        if (next == parked.end())
            return;
        // Moved out and erased before the call, because the next send may finish at once and come
        // back to this same map.
        std::function<void(std::function<void()>)> nextSend = std::move(next->second);
        parked.erase(next);
        sendInTurn(socket, turn + 1, std::move(nextSend));
    });
}

} // namespace peers
