#pragma once
// A loopback trade server: HTTP/1.1 POST on "/trade.dll" and the two session paths, a 20-byte head and an
// enciphered key=value body; it answers each request with an HTTP response whose body is the reply head and a
// GB 18030 reply text (plain, deflated and/or enciphered). Reply texts come from per-function handlers (by the
// request's "FuncID"), from per-path handlers for the session paths, or from canned texts; what each reply looks
// like can be planned: delayed, split, sent together with the next one, or not sent at all.

#include "client/wire/ProtoCipher.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace peers {

// One request as it arrived and as the server read it.
struct TradeRequest {
    QByteArray requestLine;  // "POST /trade.dll HTTP/1.1"
    QByteArray path;         // "/trade.dll", "/Session.dll?CMD=ssltouch", ...
    QByteArray header;       // everything through the blank line
    QByteArray body;         // Content-Length bytes
    quint32 transkey = 0;    // head bytes 5-8
    quint64 sessionId = 0;   // head bytes 9-16
    QString text;            // the deciphered key=value text, up to its zero fill
    QMap<QString, QString> fields; // the text's pairs
    // The text deciphered to key=value pairs with a function number: a text enciphered under another key does not.
    bool readable = false;

    qint16 reqIndex() const { return qint16(transkey & 0xffff); }
    qint16 objIndex() const { return qint16(transkey >> 16); }
    // The function number: "FuncID" or "FUNCID"; -1 when neither is there.
    qint32 funcId() const;
};

// How to send one reply.
struct TradeReplyPlan {
    bool silent = false;       // send nothing
    bool compress = false;     // deflate the text (zlib)
    bool encrypt = true;       // encipher the payload with the server's key
    int delayMs = 0;           // before the first byte
    QList<int> chunkSizes;     // leading chunk sizes; the rest follows in one more chunk
    int chunkGapMs = 20;
    std::optional<QString> text;  // instead of the handler's text
    std::optional<quint32> transkey; // instead of echoing the request's
    QByteArray trailing;       // sent right behind the reply, in the same write
    std::optional<QByteArray> wireBytes; // sent instead of the reply, as they are (to break the framing)
    bool closeAfter = false;
    bool twice = false;        // the same reply again right behind it, as by a server answering a request twice
    // A reply text sent under the request's key right ahead of its own reply, in the same write, as by a server
    // that writes an earlier answer again while the next request is on the wire.
    std::optional<QString> ahead;
    // With that text: the copy goes alone and the request's own reply that long after it (its chunk sizes are then
    // the copy's), as by a server that writes them apart.
    int aheadGapMs = 0;
    // With that text: the session the copy names (the one in force unless set), as a copy of an answer given under
    // an earlier session does.
    std::optional<quint64> aheadSession;
    // The same reply written again that long after it, as by a server that writes an answer again later.
    std::optional<int> againAfterMs;
    int cutAfter = -1;         // only that many bytes of the reply (after a copy ahead) go out, then the link closes
};

// Takes one complete HTTP request off the front of the buffer; nothing while it is incomplete.
std::optional<TradeRequest> takeTradeRequest(QByteArray& buffer, const ProtoCipher& cipher);

// The HTTP response bytes for a reply text.
QByteArray buildTradeReply(quint32 transkey, quint64 sessionId, const QString& text, const TradeReplyPlan& plan,
                           const ProtoCipher& cipher);

class TradeServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QString(const TradeRequest&)>;

    // The server starts with the trade-body cipher's default key.
    explicit TradeServer(QObject* parent = nullptr);
    ~TradeServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const;
    QHostAddress serverAddress() const;

    void setCipherKey(const QByteArray& keyText);
    // The key to take once the reply being answered has gone out with the current one (a handler agreeing a new
    // key calls this).
    void setCipherKeyAfterReply(const QByteArray& keyText) { m_nextKey = keyText; }
    // Closes the connection once the reply being answered has gone out (a handler calls this).
    void closeAfterReply() { m_closeAfterReply = true; }
    // Closes the connection instead of answering the request being answered (a handler calls this).
    void closeInsteadOfReply() { m_closeInstead = true; }
    const ProtoCipher& cipher() const { return m_cipher; }
    // The session id the replies carry.
    void setSessionId(quint64 sessionId) { m_sessionId = sessionId; }
    quint64 sessionId() const { return m_sessionId; }

    void setHandler(qint32 funcId, Handler handler);
    // The handler of the function now; empty when it has none (a peer that answers part of a function's requests
    // hands the rest to it).
    Handler handler(qint32 funcId) const;
    // Asked before the handlers: a text it answers replaces theirs (a planned text still goes first). Such a
    // refusal names the session the request named. A trade request whose text cannot be read is refused before it
    // with "请求包无法解析", the way a server answers a request enciphered under a key it does not hold.
    void setGate(std::function<std::optional<QString>(const TradeRequest&)> gate) { m_gate = std::move(gate); }
    void setPathHandler(const QByteArray& path, Handler handler);
    // Plans for the next replies, in order; after them every reply follows the default plan.
    void planReplies(const QList<TradeReplyPlan>& plans);
    void setDefaultPlan(const TradeReplyPlan& plan) { m_defaultPlan = plan; }
    // The plan of every reply to the function instead of the default one (the next planned replies still go
    // first); none to go back to the default.
    void setFunctionPlan(qint32 funcId, const std::optional<TradeReplyPlan>& plan);
    // The same for every reply to the path ("/Session.dll?CMD=sslshake"...), before the function plans.
    void setPathPlan(const QByteArray& path, const std::optional<TradeReplyPlan>& plan);
    // Replies on one link go out in the order of their requests, as an HTTP/1.1 server answers them: a reply
    // planned late holds the ones behind it. Off by default: each reply keeps its own delay.
    void answerInOrder(bool on) { m_inOrder = on; }
    // Each link's requests are carried out one at a time, as a server that reads the next request of a link only
    // once it has answered the one before: a request behind a late answer is carried out when that answer goes, also
    // after the client has closed the link. Off by default: each request is carried out as it arrives.
    void serveOneAtATime(bool on) { m_oneAtATime = on; }

    const QList<TradeRequest>& requests() const { return m_requests; }
    int connectionsAccepted() const { return m_accepted; }
    int connectionsOpen() const { return int(m_buffers.size()); }
    void closeConnections();
    // Stops listening: connects from now on are refused, as by a site that is down. listen() opens it again.
    void stopListening();

signals:
    void requestReceived(const peers::TradeRequest& request);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    // Carries the request out and plans its reply; the delay before the reply goes.
    int answer(QTcpSocket* socket, const TradeRequest& request);
    void serveWaiting(QTcpSocket* socket);
    // done, where given, runs once the last chunk is written (or the link is gone).
    void sendChunks(QPointer<QTcpSocket> socket, QByteArray bytes, QList<int> chunks, int gapMs, bool closeAfter,
                    std::function<void()> done = {});
    // While answers go out in order: the reply of that turn goes once every reply before it on the link has gone
    // whole, whichever timer fires first.
    void sendInTurn(QTcpSocket* socket, quint64 turn, std::function<void(std::function<void()>)> send);
    void forgetTurns(QTcpSocket* socket);

    QTcpServer* m_server;
    ProtoCipher m_cipher;
    quint64 m_sessionId = 0x0102030405060708ULL;
    std::map<qint32, Handler> m_handlers;
    std::map<QByteArray, Handler> m_pathHandlers;
    std::function<std::optional<QString>(const TradeRequest&)> m_gate;
    QList<TradeReplyPlan> m_plans;
    TradeReplyPlan m_defaultPlan;
    std::map<qint32, TradeReplyPlan> m_functionPlans;
    std::map<QByteArray, TradeReplyPlan> m_pathPlans;
    bool m_inOrder = false;
    bool m_oneAtATime = false;
    // Per link, while requests are carried out one at a time: those read and not carried out yet, whether one is
    // being answered, and the links closed by the client with requests still waiting.
    std::map<QTcpSocket*, QList<TradeRequest>> m_waiting;
    std::map<QTcpSocket*, bool> m_serving;
    QList<QTcpSocket*> m_closedWaiting;
    // Per link, when its last reply is due (ms of the steady clock), while answers go out in order.
    std::map<QTcpSocket*, qint64> m_lastDue;
    // Per link, while answers go out in order: the turns given and gone, and the replies due that wait their turn.
    std::map<QTcpSocket*, quint64> m_turnsGiven;
    std::map<QTcpSocket*, quint64> m_turnsGone;
    std::map<QTcpSocket*, std::map<quint64, std::function<void(std::function<void()>)>>> m_waitingTurns;
    bool m_closeInstead = false;
    QList<TradeRequest> m_requests;
    std::map<QTcpSocket*, QByteArray> m_buffers;
    int m_accepted = 0;
    std::optional<QByteArray> m_nextKey;
    bool m_closeAfterReply = false;
};

} // namespace peers
