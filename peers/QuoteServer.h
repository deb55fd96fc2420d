#pragma once
// A loopback quote server: reads requests in the quote framing (10-byte header, body) and answers each with the
// 16-byte reply header and a plain or zlib body. What each reply looks like can be planned: compressed, split
// into chunks, delayed, damaged, or not sent at all. Bodies come from per-function handlers; a function without
// a handler gets its request body echoed back.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace peers {

// One request as it arrived.
struct QuoteRequest {
    quint8 info = 0;
    qint16 objIndex = 0;
    qint16 reqIndex = 0;
    quint8 marker = 0; // the constant 1
    quint16 bodyLength = 0;
    quint16 bodyLength2 = 0;
    QByteArray body;
    QByteArray raw; // header and body exactly as received

    quint16 funcId() const; // the body's leading 16-bit function number, 0 when the body is shorter
};

// How to send one reply.
struct ReplyPlan {
    bool silent = false;            // send nothing
    bool compress = false;          // zlib body, info bit 0x10
    QList<int> chunkSizes;          // leading chunk sizes; the rest follows in one more chunk
    int chunkGapMs = 20;            // between chunks
    int delayMs = 0;                // before the first byte
    std::optional<QByteArray> body; // instead of the handler's body
    std::optional<QByteArray> wireBody;   // sent as the body bytes as they are (to damage a reply)
    std::optional<quint16> rawLength;     // instead of the real inflated length
    // The reply names another request: window index, request index or function instead of the request's.
    std::optional<qint16> asWindow;
    std::optional<qint16> asRequest;
    std::optional<quint16> asFunction;
    bool closeAfter = false;        // close the connection once the reply is out
    // Whole frames that answer no request asked (another window and request index, an unknown function), sent
    // in the same write before the reply, behind it with junkBehind, or alone when silent.
    int junkFrames = 0;
    bool junkBehind = false;
    // Only this many bytes of what would be sent go out, then the connection is reset (a link lost mid-reply).
    std::optional<int> resetAfter;
};

// The faults a quote server can show a client, as plans.
enum class QuoteFault {
    JunkFrame,     // a frame for another window and request before the reply
    OtherRequest,  // the reply names another request index
    ResetMidReply, // the reply's header and part of its body, then a reset
    Unreadable,    // a whole frame whose body is a few bytes of garbage
    Uninflatable,  // a frame marked compressed whose body is no zlib stream
};
ReplyPlan faultPlan(QuoteFault fault);

// Takes one complete request off the front of the buffer.
std::optional<QuoteRequest> takeQuoteRequest(QByteArray& buffer);

// The reply bytes for a request and a body.
QByteArray buildQuoteReply(const QuoteRequest& request, const QByteArray& body, const ReplyPlan& plan);
// Count whole frames that answer none of the request's indices.
QByteArray buildJunkFrames(const QuoteRequest& request, int count);

class QuoteServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QByteArray(const QuoteRequest&)>;

    explicit QuoteServer(QObject* parent = nullptr);
    ~QuoteServer() override;

    // Port 0 takes any free port.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const;
    QHostAddress serverAddress() const;

    void setHandler(quint16 funcId, Handler handler);
    // Plans for the next replies, used in order; after them every reply follows the default plan.
    void planReplies(const QList<ReplyPlan>& plans);
    // Plans for the next replies of one function, used in order before the general ones; then, when set, that
    // function's own default plan (every reply of it), else the general plans.
    void planRepliesFor(quint16 funcId, const QList<ReplyPlan>& plans);
    void setFunctionPlan(quint16 funcId, const ReplyPlan& plan) { m_functionDefaults[funcId] = plan; }
    void clearFunctionPlan(quint16 funcId) { m_functionDefaults.erase(funcId); }
    void setDefaultPlan(const ReplyPlan& plan) { m_defaultPlan = plan; }

    const QList<QuoteRequest>& requests() const { return m_requests; }
    int connectionsAccepted() const { return m_accepted; }
    // Closes every open connection.
    void closeConnections();

signals:
    void requestReceived(const peers::QuoteRequest& request);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QuoteRequest& request);
    ReplyPlan takePlan(quint16 funcId);
    void send(QPointer<QTcpSocket> socket, QByteArray bytes, const ReplyPlan& plan);
    void sendChunks(QPointer<QTcpSocket> socket, QByteArray bytes, QList<int> chunks, int gapMs, bool closeAfter,
                    bool reset);

    QTcpServer* m_server;
    std::map<quint16, Handler> m_handlers;
    QList<ReplyPlan> m_plans;
    std::map<quint16, QList<ReplyPlan>> m_functionPlans;
    std::map<quint16, ReplyPlan> m_functionDefaults;
    ReplyPlan m_defaultPlan;
    QList<QuoteRequest> m_requests;
    std::map<QTcpSocket*, QByteArray> m_buffers;
    int m_accepted = 0;
};

} // namespace peers
