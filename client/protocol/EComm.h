#pragma once
// The quote socket client: one TCP connection to a quote server (directly or through an HTTP proxy tunnel),
// a queue of requests with one on the wire at a time, reply assembly, and delivery of every reply (or failure)
// through its registry to the receiver that asked. A watchdog on the main thread fails a request that gets no
// reply within the reply limit, or at once while the network is down; repeated time-outs refresh the screen,
// warn about a missing network, move to the next quote site, or show the quote server's morning notice.
//
// Request on the wire (little-endian): info byte (0), window index (2), request index (2), the constant 1,
// body length twice (2 + 2), then the body: its 16-bit function number and fields.
// Reply: 4 bytes not examined, info byte (0x10 = zlib body), window index, request index (2 + 2), 1 byte not
// examined, function number (2), body length on the wire (2), body length after inflation (2), body. Lengths are
// unsigned: bodies up to 65,535 bytes. A reply must name the request in flight (window, request, function);
// anything else the server sends drops the link, which is then handled as one the server closed.
//
// A request fails in one of three ways: no reply in time (status 0, found by the watchdog), a lost link (status
// kLinkDropped, at once) or a reply that cannot be used (status kReplyUnusable, at once). The last two are followed
// up as a time-out is, except that the screen is reloaded at the main view's next refresh rather than at once:
// a server that fails at once would otherwise be asked again and again without pause.
//
// Everything runs on the thread that owns the object (the main thread); receivers are called there.

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/AsyncSocket.h"
#include "client/protocol/CommRecords.h"
#include "client/records/BrokerConfig.h"
#include "client/wire/QuoteBody.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTime>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class QuoteCommDelegate;
class QuoteMenuDelegate;

class EComm : public QObject {
    Q_OBJECT
public:
    // The client's time limits.
    struct Timing {
        std::chrono::milliseconds watchdogTick{1000};
        std::chrono::milliseconds replyLimit{8000}; // a reply later than this fails the request
        std::chrono::milliseconds connectTimeout{6000};
        std::chrono::milliseconds connTipsDelay{3000}; // from a lost connection to the connection tip
    };

    // Bits of the info byte.
    static constexpr quint8 theCompressed = 0x10;
    static constexpr quint8 theEncrypted = 0x20;
    static constexpr quint8 isMobile = 0x40;
    static constexpr quint8 theReserved = 0x80;

    static constexpr int kRequestHeaderLength = 10;
    static constexpr int kReplyHeaderLength = int(quotebody::kReplyHeader);
    // The most an inflated reply body may hold. The announced raw length is only a hint (some servers state it
    // loosely); a body of at most 65,535 bytes that claims to hold more than this is not a quote reply.
    static constexpr std::size_t kReplyTextLimit = 1 << 20;
    // The status of a reply that came but cannot be used (its body does not inflate): a failure that is no
    // time-out (those have status 0).
    static constexpr qint32 kReplyUnusable = -1;
    // The status of a request whose link was lost (closed, reset, refused, or dropped for bytes no quote server
    // sends) before its reply was complete. It comes in the time-out form: request index first, then 0.
    static constexpr qint32 kLinkDropped = -2;

    explicit EComm(QObject* parent = nullptr);
    ~EComm() override;

    // The data hub; not owned. Without one, the network counts as up, no proxy is used and there is no site.
    void setMygetDataDelegate(QuoteCommDelegate* delegate) { m_dataDelegate = delegate; }
    QuoteCommDelegate* mygetDataDelegate() const { return m_dataDelegate; }
    // The main view; not owned; may be none.
    void setMenuDelegate(QuoteMenuDelegate* delegate) { m_menuDelegate = delegate; }
    QuoteMenuDelegate* menuDelegate() const { return m_menuDelegate; }

    AsyncRecver* areceiver() { return &m_receiver; }

    // Queues the request (the first length bytes of body) for the receiver's window index and sends it when
    // nothing else is pending. False when the connect it needed could not be started (the request then fails
    // through the watchdog), and when the body cannot be framed (negative length, longer than the body or than
    // 65,535 bytes; nothing is queued then).
    bool AsyncSendData(const QByteArray& body, qint32 length, qint32 objIndex, qint32 reqIndex);
    // sendIt:length: — the blocking exchange of the data hub's synchronous requests. It blocks the calling thread:
    // connects to the quote site in use on a connection of its own (never through the proxy), sends the first
    // length bytes of body with window index 1 and request index 1, and waits for the whole reply, within the
    // connect limit and the reply limit. The reply (header and inflated body) becomes readData; a failure empties
    // readData, so that a parser of the synchronous reply never reads the reply of another request.
    // resultStat: 1 a reply; -1 no site, no network, no connection, a body that cannot be framed, or the send
    // failed; -2 no complete reply within the limit; 0 a body that could not be inflated.
    HqResultData sendIt(const QByteArray& body, qint32 length);
    // Sends the queue head when it is not yet sent; false when it had to start a connect instead.
    bool sendnextreq();
    // 1 connect to the quote site started; -3 connect to the HTTP proxy started; -1 a connect is already in
    // progress, there is no quote site, or the connect could not be started; -2 a proxy is set without address.
    qint32 connectToServer();
    // Empties the queue and marks the client as not connected: the next request connects anew.
    void clearAllRequest();
    // Closes the connection after pending writes.
    void closeServer();
    // A request timed out ("window:request" of the request that was in flight).
    void onRecvTimeOut(const QString& text);
    // The no-network alert was answered (1: confirmed).
    void handleResult(qint32 result);
    // An alert of the connection was answered: 0 lets alerts show again and has the menu refresh; 1 moves to the
    // next quote site first. Other results change nothing.
    void handleResultEx(qint32 result);
    // Sends the first length bytes of data, as they are, on a connection of its own to the quote site in use and
    // waits until they are written: the count written, or -1 (no site, no network, no connection, a length
    // outside the data, or a failed write). Nothing is read back.
    qint32 sendData(const QByteArray& data, qint32 length);
    // A reply handed over directly; nothing needs doing with it.
    void dealTheData() {}
    // A delegate of the owner's choosing; the client itself never calls it. Not owned.
    void setMyDelegate(QObject* delegate) { m_myDelegate = delegate; }
    QObject* myDelegate() const { return m_myDelegate; }

    // The last complete reply, header and body as delivered.
    QByteArray getAnsData() const { return m_readData; }
    QByteArray readData() const { return m_readData; }
    // Replaces the kept reply that the data hub's synchronous parsers read (for a reply that came another way).
    void setReadData(const QByteArray& data) { m_readData = data; }

    bool errorFlag() const { return m_errorFlag; }
    bool connFlag() const { return m_connFlag; }
    bool bconnflag() const { return m_bconnflag; }
    bool initFlag() const { return m_initFlag; }
    void setInitFlag(bool value) { m_initFlag = value; }
    qint32 ntimeoutnum() const { return m_ntimeoutnum; }
    void setNtimeoutnum(qint32 value) { m_ntimeoutnum = value; }
    quint8 ansInfo() const { return m_ansInfo; }
    AsyncSocket* asyncSocket() const { return m_socket; }
    bool isHttpProxyConn() const { return m_isHttpProxyConn; }
    qsizetype queuedRequests() const { return m_sendqueue.size(); }
    // The quote site the last connect could not reach (refused, unreachable, no answer within the connect limit,
    // or an address that gives nothing to connect to); none once a connect succeeds, and while a proxy is used.
    // A request that failed for it got status kLinkDropped (or AsyncSendData answered false).
    const std::optional<TradeSite>& unreachableSite() const { return m_unreachableSite; }

    // Test and deployment hooks.
    void setTiming(const Timing& timing);
    Timing timing() const { return m_timing; }
    // Shows a modal alert and answers 1 when it was confirmed; the default is the client's alert box.
    void setAlertHandler(std::function<qint32(const QString&)> handler) { m_alert = std::move(handler); }
    // The local time of day; the default is the clock.
    void setLocalClock(std::function<QTime()> clock) { m_localClock = std::move(clock); }

    // The request header for a body of that length.
    static QByteArray requestHeader(quint8 info, qint32 objIndex, qint32 reqIndex, quint16 bodyLength);

private:
    bool proxyInUse() const;
    bool networkOk() const;
    bool startConnect(const QString& address, qint32 port, bool logChoice);
    void dropSocket();
    void writeRequest(::AsyncSendData& item);
    void sendTunnelRequest();
    void tunnelRefused();
    void checkTunnelAnswer();
    void assembleReply();
    // The whole reply header names the request in flight: its window and request index and its function.
    bool answersInFlight(const QByteArray& header) const;
    // Bytes no quote server may send: the link is dropped and handled as one the server closed.
    void loseLink(const char* why);
    void deliverFailure(qint32 objIndex, qint32 reqIndex, qint32 status = 0);
    // What follows a request that failed at once (a lost link, an unusable reply): counted as a time-out is, the
    // link state shown, and the screen reloaded at the next refresh.
    void afterFailedAtOnce();
    // The time-out count and what it leads to: a reload, the network alert, the next site or the morning notice.
    void followUpFailure(bool atOnce);
    qint32 serverMinuteOfDay() const;
    void onWatchdog();

    void socketDidConnect(const QString& host, quint16 port);
    void socketDidRead(const QByteArray& bytes);
    void socketDidDisconnect();

    AsyncRecver m_receiver;
    QuoteCommDelegate* m_dataDelegate = nullptr;
    QuoteMenuDelegate* m_menuDelegate = nullptr;
    QPointer<AsyncSocket> m_socket;
    QPointer<QObject> m_myDelegate;

    QList<::AsyncSendData> m_sendqueue;
    bool m_brecvingflag = false; // a request has been written and its reply is awaited
    bool m_connFlag = false;
    bool m_initFlag = false;
    bool m_bconnflag = false; // a connect has been started and has not completed
    bool m_bfirstConnflag = true;
    bool m_balertflag = false; // the no-network alert is up: time-outs only fail their request
    bool m_errorFlag = true;
    bool m_isHttpProxyConn = false;
    bool m_tunnelFailed = false;

    std::chrono::steady_clock::time_point m_sendtime;
    qint16 m_nobjIndex = 0;
    qint16 m_nreqIndex = 0;
    std::optional<qint16> m_nfuncId; // function of the request in flight; none for a body without one
    std::optional<TradeSite> m_connectingSite; // the quote site of the connect in progress
    std::optional<TradeSite> m_unreachableSite;
    qint32 m_ntimeoutnum = 0;
    quint8 m_reqInfo = 0;
    quint8 m_ansInfo = 0;
    QByteArray m_recvdata;
    QByteArray m_readData;

    Timing m_timing;
    QTimer m_watchdog;
    std::function<qint32(const QString&)> m_alert;
    std::function<QTime()> m_localClock;
};
