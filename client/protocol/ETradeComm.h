#pragma once
// The trade socket client: one TCP connection to a trade server (directly or through an HTTP proxy tunnel), each
// request an HTTP/1.1 POST, one on the wire at a time. Before a request is accepted it passes a gate that refuses it
// with a client-made error record when the network is down, the user is not logged in or has logged out, or the link
// must be rebuilt (which it then starts). Each complete reply becomes a ParseRecv delivered to the receiver registered
// under the window index the reply carries; an answer 423 whose text does not sort before "SESSION无效" means the server
// lost the session: the request stays queued for a retry (unless its requester was told its outcome is unknown: the
// loss is then its late answer) and the link is rebuilt, at most kMaxRelogins times in one
// outage (until an answer shows the server keeps the session again); once they are spent the session counts as lost,
// every held request is told so once, and only a request of the user's or, for the heartbeat, a back-off starts the
// next relogin. A queued request keeps its body and is framed when it is written, under the session and key in force
// then, so that what was held over a relogin goes out under the new session; that session is taken from the answers
// it pairs with its requests alone. Requests go out in the order they were
// made, and their answers are handed over in that order, from the event loop once the link's state is settled, one at a
// time: a receiver that waits on the user holds the ones behind it, never the link. A watchdog keeps two clocks for the
// request on the wire. The user's, from when it was asked (across relogins), decides when the requester is told its
// outcome is unknown; the link stays open, and an answer that comes later is still read and handed over, marked late.
// The link's, from when the request was written or the last byte came, whichever is later, decides when the link counts
// as dead (twice the answer time of silence): it is then closed and the next session takes what waits. A server that
// answers slowly keeps its session. The heartbeat, which carries nothing of the user's, keeps the link's limit while
// nothing waits behind it, and has its link judged at the answer time from when the first request behind it was
// asked once something does; a request of the user's behind it is judged from when the heartbeat left the link
// (answered, when it is written at once, or its link judged, when the new link may take it within that time); an
// answer that belongs to no request (none of its key on the wire, or a copy of an answer given before) is no sign of the
// server's life, and is handed over marked as no request's. Until the link is judged, a request told at its time
// is told what is known: no answer, the link being checked, unless the link carried an answer within the answer
// time (then the server is slow). A request still held when its time from the ask runs out is told it was not sent
// (from the event loop). Nothing is written without a link, nor before a reconnection's key exchange. A link that
// closes before it has carried a login's answer fails the request at once. A session lost on the heartbeat alone, which
// no view hears of, is told through sessionNotice.
//
// An answer carries no identity but its window and request index and, for an order or a transfer, the contract
// number or serial it gives; the order of the link is what pairs it with its request, and a request is told only what
// is known to be its own. A record of the index on the wire that says something new (no earlier answer of its index
// said it, and it gives no number given before) is that request's. One that may be a server's copy (it says what an
// earlier answer of its index said, or gives a number given before this login, whatever the day, holder or bank) is
// held, told to no one, and the link is asked at once: a barrier (the heartbeat, whose answer the server gives only
// after everything it had to say before) is written behind it. When the barrier's answer comes, what came between
// shows whose the held record is: nothing of its index, the request's own; one that says something new (once or
// more), the request's own, the held one a copy (dropped); only the same again, the request's own as well; else it
// cannot be told, and the request is told its outcome is unknown. The link closing, or the request's time running
// out, before the barrier answers leaves it unknown as any request without its answer. Nothing told is told anew,
// and nothing (the session, a view) takes a record before it is settled. A record that comes while no request of its
// index waits is no request's.
//
// Everything runs on the thread that owns the object (the main thread); reconnections always start from a
// zero-delay timer, never from inside a call-back.

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/CommRecords.h"
#include "client/trade/ParseRecv.h"
#include "client/wire/TradeReplyFramer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class AsyncSocket;
class TradeCommDelegate;
class TradeReconnectDelegate;

class ETradeComm : public QObject {
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds watchdogTick{1000};
        std::chrono::milliseconds connectTimeout{6000};
        // The pause before a request that lost its session again right after a relogin is relogged once more.
        std::chrono::milliseconds reloginPause{2000};
        // While the session counts as lost, the least time between reconnections the heartbeat starts.
        std::chrono::milliseconds reloginBackoff{60000};
    };

    // Request indices with a meaning of their own.
    static constexpr qint32 kLoginIndex = 1;
    static constexpr qint32 kTouchIndex = 98; // key exchange, first call
    static constexpr qint32 kShakeIndex = 99; // key exchange, second call
    // The heartbeat's window and request index: the barrier's.
    static constexpr quint32 kBarrierKey = 0;
    // Seconds of silence after which the link counts as stale.
    static constexpr qint64 kStaleSeconds = 89;
    // A link whose server has been silent this many times the answer time since the request was written counts
    // as dead.
    static constexpr qint64 kLinkSilenceFactor = 2;
    // Seconds a login-index request may wait for its answer.
    static constexpr qint64 kLoginTimeout = 6;
    // Relogins one outage may cost: a server whose back ends do not share sessions answers with a lost session
    // again right after each relogin; after these the request fails with that answer and the session counts as
    // lost.
    static constexpr qint32 kMaxRelogins = 2;

    explicit ETradeComm(QObject* parent = nullptr);
    ~ETradeComm() override;

    // The data hub and the reconnection object; neither is owned.
    void setMygetDataDelegate(TradeCommDelegate* delegate) { m_dataDelegate = delegate; }
    TradeCommDelegate* mygetDataDelegate() const { return m_dataDelegate; }
    void setMyreconDelegate(TradeReconnectDelegate* delegate) { m_reconDelegate = delegate; }
    TradeReconnectDelegate* myreconDelegate() const { return m_reconDelegate; }

    AsyncRecver* areceiver() { return &m_receiver; }

    // Frames and queues the request (or refuses it with an error record to the receiver). Always true. The kind is
    // the one the request index stands for (kindOf), unless its maker says it.
    bool AsyncSendData(const QByteArray& body, qint32 length, qint32 objIndex, qint32 reqIndex);
    // query: the request is a query (AsyncSendData::query).
    bool AsyncSendData(const QByteArray& body, qint32 length, qint32 objIndex, qint32 reqIndex,
                       TradeRequestKind kind, bool query = false);
    // The kind a request index stands for: the heartbeat's and the key exchange's are the link's own calls, the
    // login index a login's; every other one a request of the user's.
    static TradeRequestKind kindOf(qint32 reqIndex);
    // Writes the queue head when it is not yet written. Always true.
    bool sendnextreq();
    // Connects to the trade site of the host type (0 ordinary, else credit). 1 started, -1 not.
    qint32 connect(bool showAlerts, bool lastFlag, qint32 hostType);
    // Starts rebuilding the link through the reconnection object; false when it could not and the user must
    // log in again.
    bool reconnect();
    // Sends the re-login request outside the queue; its answer goes to loginwindindex.
    bool relogin();
    void relogin2();
    // Gives up the reconnection: the user must log in again; the requests held for the session are told they
    // were not sent.
    void relogin3();
    // The relogin of a reconnection the user is to hear of was accepted: the user is told it succeeded once a
    // request on the new session is answered (a server that keeps no session loses it again at once).
    void tellReconnectedWhenAnswered() { m_reconnectedToTell = true; }
    bool reconnectedToTell() const { return m_reconnectedToTell; }
    // The text told then.
    static QString reconnectedText();
    // The texts a request held or answered late behind a slow server on a working link is told.
    static QString slowServerNotSentText();
    static QString slowServerTimedOutText();
    // Ends the trade login: everything is refused and incoming data ignored from now on; a reconnection under way
    // stops and none scheduled starts.
    void logout();
    // A login (newLogin) or a relogin was accepted: whatever an earlier session or outage left (the need to log in
    // again, a pause before a relogin, a reconnection scheduled) no longer holds; a new login also starts a new
    // outage count.
    void sessionStarted(bool newLogin);
    void clearAllRequest();
    // Every queued request gets the not-sent record and the queue is emptied: the session they were held for did
    // not come back.
    void failHeldRequests();
    static bool IsLoginIndex(qint32 reqIndex);
    // Position just after the blank line ending the HTTP header at the start of text; 0 when it has not ended.
    static qint32 getHttpFlag(const QByteArray& text);
    // The hardware address of the interface of the default route (else the first non-loopback Ethernet
    // interface) as upper-case hex digits without separators; "" when there is none.
    static QString getMacAddress();
    // The watchdog's body: fails the request in flight once its limit has passed or the network is down.
    void processtimeout();
    // The request "objIndex:reqIndex" got no answer in time, or (linkClosed) its link closed under it; linkSpent:
    // the client closed the link for it, and the next session is to take what waits.
    // The kind is the request's, as its maker said it.
    void onRecvTimeOut(const QString& text, bool linkClosed = false, bool linkSpent = false,
                       std::optional<TradeRequestKind> kind = std::nullopt);

    // The texts of the client's refusal when the trade site refused the connection or could not be reached.
    static QString unreachableText();
    // The text of the client's refusal when the HTTP proxy refused the connection, closed it or denied the tunnel;
    // a refusal that carries the proxy's answer starts with it.
    static QString proxyFailedText();
    // Whether an answer's error text counts as the server's loss of the session (error number 423).
    static bool isSessionLostText(const QString& text);
    // The field of an answer that carries what the server gives the request of that index alone (an order's
    // contract number, a transfer's serial); 0 where none does.
    static qint32 givenNumberField(qint32 reqIndex);

    // The HTTP POST for a body of a request index.
    static QByteArray frameRequest(const QByteArray& body, qint32 length, qint32 reqIndex);

    // ---- state others read and write
    bool tradeLoginFlag = false;
    qint32 loginwindindex = 0;
    quint64 sessionID = 0;
    bool breloginflag = false;
    qint32 njobtimeout = 25; // seconds
    bool bneedreloginflag = false;
    bool btipreloginflag = false;
    bool breconntipflag = false;
    bool m_blogout = false;
    bool m_bconokflag = false;
    bool bexitflag = false;
    bool bmustreconflag = false;
    qint32 httpFlag = 0;
    QByteArray readData; // a raw reply buffer; replies are handed to receivers instead, so nothing fills it
    qint32 chbhttpflag = 0;
    qint32 rawLen = 0;
    bool m_KeepAlive = false;
    // The hardware address trade frames carry: getMacAddress, asked of the system when first needed (which keeps
    // it off the way to the login window), unless set before.
    const QString& macAddress();
    std::optional<QString> m_macsstr;
    void setNjobtimeout(qint32 seconds) { njobtimeout = seconds; }

    bool brecvingflag() const { return m_brecvingflag; }
    qint32 ntimeoutnum() const { return m_ntimeoutnum; }
    void setNtimeoutnum(qint32 value) { m_ntimeoutnum = value; }
    bool isHttpProxyConn() const { return m_isHttpProxyConn; }
    qsizetype queuedRequests() const { return m_sendqueue.size(); }
    // Answers (and refusals) read and not yet handed to their receivers.
    qsizetype answersToHandOver() const { return m_deliveries.size(); }
    // Window and request index of the queued requests, head first, with their sent marks.
    QList<::AsyncSendData> queue() const { return m_sendqueue; }
    // The records still to come to the receiver under objIndex for its requests of reqIndex, in the order they
    // come: those settled and not yet handed over, then those of the requests queued or on the wire and not yet
    // told. A record of a request held for a relogin, an answer come after its request was told, or one paired with
    // no request, answers none of its own and is not counted.
    struct RecordsToCome {
        qsizetype settled = 0;
        qsizetype queued = 0;
    };
    RecordsToCome recordsToCome(qint32 objIndex, qint32 reqIndex) const;

    // ---- test and deployment hooks
    void setTiming(const Timing& timing);
    // The size limits of replies; the settings' by default.
    void setReplyLimits(const TradeReplyLimits& limits) { m_framer.setLimits(limits); }
    // Monotonic milliseconds; the default is the steady clock.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    void setAlertHandler(std::function<void(const QString&)> handler) { m_alert = std::move(handler); }
    // Seconds since the last answer (also reset by connects, logout and stale-link refusals).
    qint64 secondsSinceLastAnswer() const { return (m_clock() - m_nlastrecvtime) / 1000; }
    void setLastAnswerAgo(qint64 seconds) { m_nlastrecvtime = m_clock() - seconds * 1000; }

signals:
    // The server lost the session on the heartbeat and the relogins could not keep it: its answer as the user is
    // to read it, once per outage. An empty text when a request is answered on the session again, or the login
    // ends: the notice is over.
    void sessionNotice(const QString& text);

private:
    bool networkOk() const;
    bool proxyInUse() const;
    void refuse(qint32 objIndex, qint32 reqIndex, const char* sign, const char* number, const QString& text,
                bool tip, std::optional<TradeRequestKind> kind = std::nullopt);
    // Whether the link is up and carrying requests: one held behind the request on it waits for a slow server,
    // not for a link being rebuilt.
    bool linkWorking() const;
    // Whether the link has brought bytes of an answer within the answer time: a request waiting longer waits for a
    // slow server. Silent longer, the link is not known to work until it is judged.
    bool linkHeardLately() const;
    // Hands the record to the receiver from the event loop, after what was settled before it. The kind is the
    // request's: the answers of the link's own calls and of a login pass a receiver that waits on the user.
    // Returns the delivery's id.
    quint64 deliver(qint32 objIndex, qint32 reqIndex, const ParseRecv& record, TradeRequestKind kind);
    quint64 deliver(qint32 objIndex, qint32 reqIndex, const ParseRecv& record)
    {
        return deliver(objIndex, reqIndex, record, kindOf(reqIndex));
    }
    // An alert told in turn with the records.
    void deliverAlert(const QString& text);
    void scheduleDeliveries();
    void handOver();
    struct Delivery;
    void handOne(Delivery& next);
    // The held requests whose time from the ask has run out before they were written are told they were not sent.
    void expireHeldRequests();
    // The watchdog's look at the request on the wire: its requester told at its time, its link judged.
    void judgeInFlight();
    // Whether a request refused while the link is rebuilt is held for the new session instead: what its maker says
    // follows a request of unknown outcome.
    bool holdsFollowUp(TradeRequestKind kind) const;
    // Whether a request of the user's made now waits behind the link's own call: the heartbeat is on the wire, or
    // a request already waits behind it.
    bool waitsOnLinkCall() const;
    // The link's own call has left the link: the requests of the user's that waited behind it start their time.
    void startHeldClocks();
    // A queue item holding the body with the key it was enciphered under.
    ::AsyncSendData queuedItem(const QByteArray& body, qint32 length, qint32 objIndex, qint32 reqIndex,
                               TradeRequestKind kind, bool query = false);
    // The HTTP packet of a queued request under the session and key in force; *session is the one it carries.
    QByteArray packetFor(const ::AsyncSendData& item, quint64* session) const;
    void writeHead(::AsyncSendData& item);
    void dropSocket();
    bool startConnect(const QString& address, qint32 port);
    // Starts a reconnection after the delay, unless a login, relogin, logout or a given-up reconnection comes first.
    void scheduleReconnect(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Whether a request may start a reconnection while the session counts as lost: a request of the user's may,
    // the heartbeat only once the back-off since the last one has passed.
    bool mayReconnectWhileLost(qint32 reqIndex);
    // The relogins of this outage are spent: the request answered fails with the server's answer, the held ones
    // are told they were not sent, and the session counts as lost.
    void sessionLostForGood(qint32 objIndex, qint32 reqIndex, ParseRecv& record);
    // The notice of a session lost on the heartbeat is over.
    void endSessionNotice();
    qint64 limitSeconds(qint32 objIndex, qint32 reqIndex) const;
    QString statusText(qint32 reqIndex) const;
    void resetTimeouts();
    // The proxy refused the tunnel (with its status line) or the link to it failed before the tunnel opened
    // (without one).
    void tunnelRefused(const QByteArray& statusLine);
    void proxyLinkFailed();
    // The requests of a login that wait for the tunnel are told the proxy failed; nothing stays queued.
    bool failTunnelWaiters(const QByteArray& statusLine);
    // Tells a running reconnection whether the link it asked for is up.
    void tellReconnection(bool connected);
    // Every queued request is refused with the number and text, and the queue is emptied.
    void refuseQueued(const char* number, const QString& text, bool tip);
    // Fails the request in flight as the watchdog does when its limit has passed.
    void expireInFlight(bool linkClosed = false);
    // The link of a login closed with its request in flight: it fails at once, as unreachable when the link never
    // came up.
    void failLoginLink(bool everConnected);

    void socketDidConnect(const QString& host, quint16 port);
    void socketDidRead(const QByteArray& bytes);
    void socketDidDisconnect();
    void assembleReplies();
    enum class ReplyStep { Incomplete, Handled, SessionLost, Refused };
    // Handles the complete reply at the front of the receive buffer, if there is one.
    ReplyStep takeReply();
    // A stream that cannot be framed: the request in flight fails and the link is dropped.
    void refuseStream(const QString& reason);
    // The number the answer gives in the field of its request index; "" where it gives none.
    static QString givenNumber(qint32 reqIndex, const ParseRecv& record);
    // How a number given in the field is kept.
    static QString givenKey(qint32 reqIndex, const QString& number);

    // ---- what the link's order pairs
    // Records of these request indices are paired with care: the heartbeat's answers go nowhere, and a login's and
    // the key exchange's come on a link of their own.
    static bool pairsWithCare(qint32 reqIndex);
    // What an answer says, as bytes that tell two answers of one index apart; a copy has the same.
    static QByteArray answerPrint(quint32 key, const ParseRecv& record);
    // Whether the record may be a server's copy: an earlier answer of its index said the same, or it gives a number
    // given before.
    bool mayBeCopy(qint32 reqIndex, const QByteArray& print, const ParseRecv& record) const;
    // Keeps what the record says and the number it gives, which a later copy repeats.
    void remember(qint32 reqIndex, const QByteArray& print, const ParseRecv& record);
    // A record of the index on the wire, with what it says.
    struct Heard {
        ParseRecv record;
        QByteArray print;
    };
    // Holds the record of the request on the wire and writes the barrier behind it; false when no barrier can be
    // written (the request is then told its outcome is unknown).
    bool holdForBarrier(const Heard& heard);
    // The barrier answered: the held record, or the one that came between, or the unknown outcome, is the request's.
    ReplyStep settleHeld();
    // The held record and what came between are dropped: the request is told as one without its answer.
    void dropHeld();
    // Takes a record settled as the answer of the request on the wire (answersInFlight) or as no request's.
    ReplyStep takeAnswer(ParseRecv& record, quint32 key, bool answersInFlight);
    // The record of a request that got no answer: its limit passed, or its link closed (told as such).
    static ParseRecv noAnswerRecord(qint32 reqIndex, bool linkClosed);
    // That record for the request, unless it is one whose answer goes to no receiver; linkLive: its link stays
    // open and its answer may still come, as from a slow server.
    void deliverTimedOut(qint32 objIndex, qint32 reqIndex, bool linkClosed = false, bool linkLive = false,
                         std::optional<TradeRequestKind> kind = std::nullopt);

    AsyncRecver m_receiver;
    TradeCommDelegate* m_dataDelegate = nullptr;
    TradeReconnectDelegate* m_reconDelegate = nullptr;
    QPointer<AsyncSocket> m_socket;

    QList<::AsyncSendData> m_sendqueue;
    bool m_brecvingflag = false;
    bool m_isHttpProxyConn = false;
    bool m_tunnelFailed = false;
    qint64 m_sendtime = 0;      // ms, when the request in flight was written
    qint64 m_inFlightAskedAt = 0; // ms, when the request in flight was asked: the user's clock
    qint64 m_lastByteAt = 0;      // ms, when the link last brought a byte of an answer to a request
    qint64 m_byteAtReplyStart = 0; // m_lastByteAt before the first byte of the reply being assembled
    TradeRequestKind m_inFlightKind = TradeRequestKind::User; // the kind of the request in flight
    bool m_inFlightTold = false;  // the requester of the request in flight was told its outcome is unknown
    qint64 m_nlastrecvtime = 0; // ms, time of the last answer
    qint16 m_nobjIndex = 0;
    qint16 m_nreqIndex = 0;
    quint64 m_writtenSession = 0; // the session id the request in flight carried
    qint32 m_ntimeoutnum = 0;
    TradeReplyFramer m_framer;
    QByteArray m_proxyAnswer; // the proxy's answer to the tunnel request, while it is not whole

    Timing m_timing;
    // Raised by every login, relogin, logout and given-up reconnection: a reconnection scheduled under an older
    // value does not start.
    quint64 m_sessionEpoch = 0;
    // Relogins started for lost sessions since an answer last showed the server keeps the session.
    qint32 m_outageRelogins = 0;
    // When the heartbeat last started a reconnection while the session counted as lost (ms; none yet).
    std::optional<qint64> m_lastLostReconnect;
    // A reconnection's success waits to be told until a request on the new session is answered.
    bool m_reconnectedToTell = false;
    // The contract numbers and serials answers of this login gave (givenKey): an answer that carries one again may
    // be a copy of an earlier answer.
    QSet<QString> m_givenNumbers;
    // What the answers of this login said (answerPrint), the oldest first while at most kPrintsKept are kept.
    QSet<QByteArray> m_prints;
    QList<QByteArray> m_printOrder;
    static constexpr qsizetype kPrintsKept = 4096;
    // The record of the request on the wire held while the barrier is out, and the records of its index that came
    // after it (at most kBetweenKept; more cannot be told apart).
    std::optional<Heard> m_held;
    QList<Heard> m_between;
    static constexpr qsizetype kBetweenKept = 16;
    struct Delivery {
        quint64 id;
        qint32 objIndex;
        qint32 reqIndex;
        ParseRecv record;
        QString alert; // an alert instead of a record
        bool link;     // the answer to the link's own call or a login's, which passes a receiver that waits
    };
    // Records (and alerts) settled and not yet handed over, in the order they were settled.
    QList<Delivery> m_deliveries;
    bool m_deliveriesScheduled = false;
    quint64 m_lastDelivery = 0;
    bool m_handingOver = false;
    // The notice of a session lost on the heartbeat is up.
    bool m_sessionNoticeUp = false;
    QTimer m_watchdog;
    std::function<qint64()> m_clock;
    std::function<void(const QString&)> m_alert;
};
