#include "client/protocol/EComm.h"

#include "client/protocol/AddressChoice.h"
#include "client/protocol/AsyncSocket.h"
#include "client/protocol/CommDelegate.h"
#include "client/protocol/ProxyTunnel.h"
#include "client/protocol/QuoteMenuDelegate.h"
#include "client/wire/QuoteReplyFrame.h"
#include "platform/AlertService.h"

#include <QLoggingCategory>
#include <QtEndian>

namespace {

// Connection steps at debug level, off unless QT_LOGGING_RULES turns them on; link faults are warnings.
Q_LOGGING_CATEGORY(lcQuote, "qh.protocol.quote", QtInfoMsg)

// Server time inside 08:31 to 08:59: the quote server is initialising, so time-outs are expected.
constexpr qint32 kInitWindowStart = 511;
constexpr qint32 kInitWindowEnd = 539;

} // namespace

EComm::EComm(QObject* parent)
    : QObject(parent), m_sendtime(std::chrono::steady_clock::now()),
      m_alert([](const QString& text) { return platform::showAlert(text); }),
      m_localClock([] { return QTime::currentTime(); })
{
    m_sendqueue.reserve(100);
    connect(&m_watchdog, &QTimer::timeout, this, &EComm::onWatchdog);
    m_watchdog.start(m_timing.watchdogTick);
}

EComm::~EComm()
{
    m_watchdog.stop();
    if (m_socket) {
        m_socket->dispose();
    }
}

void EComm::setTiming(const Timing& timing)
{
    m_timing = timing;
    m_watchdog.start(m_timing.watchdogTick);
}

QByteArray EComm::requestHeader(quint8 info, qint32 objIndex, qint32 reqIndex, quint16 bodyLength)
{
    QByteArray header(kRequestHeaderLength, '\0');
    auto* p = reinterpret_cast<uchar*>(header.data());
    p[0] = info;
    qToLittleEndian(static_cast<quint16>(objIndex), p + 1);
    qToLittleEndian(static_cast<quint16>(reqIndex), p + 3);
    p[5] = 1;
    qToLittleEndian(bodyLength, p + 6);
    qToLittleEndian(bodyLength, p + 8);
    return header;
}

bool EComm::proxyInUse() const
{
    return m_dataDelegate != nullptr && m_dataDelegate->IsHttpProxyWork();
}

bool EComm::networkOk() const
{
    return m_dataDelegate == nullptr || m_dataDelegate->IsNetWorkOk();
}

bool EComm::AsyncSendData(const QByteArray& body, qint32 length, qint32 objIndex, qint32 reqIndex)
{
    if (length < 0 || length > body.size() || length > 0xFFFF) {
        qCWarning(lcQuote) << "request body of" << length << "bytes cannot be framed";
        return false;
    }
    const bool busy = m_brecvingflag || !m_sendqueue.isEmpty();
    ::AsyncSendData item(objIndex, reqIndex,
                         requestHeader(m_reqInfo, objIndex, reqIndex, static_cast<quint16>(length)) + body.left(length));

    if (proxyInUse()) {
        if (busy) {
            m_sendqueue.append(item);
            return !m_errorFlag;
        }
        m_errorFlag = false;
        if (!m_connFlag && connectToServer() == -2) {
            m_alert(QStringLiteral("请设置代理服务器地址!"));
            // Queued, this request would wait for a tunnel that never comes, and every later one behind it:
            // it fails now instead.
            m_errorFlag = true;
            QTimer::singleShot(0, this, [this, objIndex, reqIndex] { deliverFailure(objIndex, reqIndex); });
            return false;
        }
        m_nobjIndex = item.nobjIndex;
        m_nreqIndex = item.nreqIndex;
        m_sendqueue.append(item);
        if (m_isHttpProxyConn) {
            writeRequest(m_sendqueue.first());
        }
        // Otherwise the request waits for the tunnel.
        return !m_errorFlag;
    }

    if (busy) {
        m_sendqueue.append(item);
        return !m_errorFlag;
    }
    m_errorFlag = false;
    if (!m_connFlag && connectToServer() == -1) {
        m_errorFlag = true;
    }
    m_sendqueue.append(item);
    // Written even while connecting: the socket sends it once connected.
    writeRequest(m_sendqueue.first());
    return !m_errorFlag;
}

void EComm::writeRequest(::AsyncSendData& item)
{
    item.bsended = true;
    m_sendtime = std::chrono::steady_clock::now();
    m_brecvingflag = true;
    m_nobjIndex = item.nobjIndex;
    m_nreqIndex = item.nreqIndex;
    m_nfuncId = item.senddata.size() >= kRequestHeaderLength + 2
                    ? std::optional(qFromLittleEndian<qint16>(item.senddata.constData() + kRequestHeaderLength))
                    : std::nullopt;
    if (m_socket) {
        m_socket->write(item.senddata);
    }
}

bool EComm::sendnextreq()
{
    if (m_sendqueue.isEmpty()) {
        return true;
    }
    if (!m_connFlag) {
        connectToServer();
        return false;
    }
    ::AsyncSendData& head = m_sendqueue.first();
    if (head.bsended) {
        return true;
    }
    if (proxyInUse() && !m_isHttpProxyConn) {
        // Nothing but the tunnel request may reach the proxy before it has answered.
        return true;
    }
    writeRequest(head);
    return true;
}

void EComm::dropSocket()
{
    if (m_socket) {
        m_socket->dispose();
        m_socket = nullptr;
    }
    // A new connection starts a fresh byte stream and, through a proxy, needs its own tunnel.
    m_recvdata.clear();
    m_isHttpProxyConn = false;
    m_tunnelFailed = false;
}

qint32 EComm::connectToServer()
{
    if (m_bconnflag) {
        return -1;
    }
    dropSocket();
    m_bconnflag = true;
    m_connectingSite.reset();
    m_unreachableSite.reset();

    if (proxyInUse()) {
        qCDebug(lcQuote) << "http proxy";
        const QString address = m_dataDelegate->getHttpProxyAddress();
        if (address.isEmpty()) {
            m_bconnflag = false;
            return -2;
        }
        return startConnect(address, m_dataDelegate->getHttpProxyPort().toInt(), false) ? -3 : -1;
    }
    const std::optional<TradeSite> site = m_dataDelegate ? m_dataDelegate->GetHqLoginSite(true) : std::nullopt;
    if (!site) {
        // The connect flag stays up, so the watchdog fails the request at its next expiry.
        return -1;
    }
    m_connectingSite = site;
    if (startConnect(site->ip, site->nport, true))
        return 1;
    m_unreachableSite = site;
    return -1;
}

bool EComm::startConnect(const QString& address, qint32 port, bool logChoice)
{
    QList<ConnectTarget> targets;
    if (port > 0 && port <= 0xFFFF) {
        const HostLookup lookup = lookUpHost(address);
        const QString proper = properIPFromLookup(address, lookup);
        if (logChoice && !(proper.isEmpty() && isDottedIPv4Literal(address))) {
            qCDebug(lcQuote).noquote() << QStringLiteral("fast result is %1  ,%2 ").arg(address, proper);
        }
        targets = chooseConnectTargets(address, static_cast<quint16>(port), lookup);
    }
    auto* socket = new AsyncSocket(this);
    connect(socket, &AsyncSocket::didConnect, this, &EComm::socketDidConnect);
    connect(socket, &AsyncSocket::didRead, this, &EComm::socketDidRead);
    connect(socket, &AsyncSocket::didDisconnect, this, [this] {
        // A link that ends before it ever connected: the site could not be reached.
        if (m_bconnflag && m_connectingSite)
            m_unreachableSite = m_connectingSite;
        socketDidDisconnect();
    });
    // Known before connecting: a connect that fails at once reports back before connectToTargets returns.
    m_socket = socket;
    if (!socket->connectToTargets(targets, m_timing.connectTimeout)) {
        m_socket = nullptr;
        socket->dispose();
        m_connFlag = false;
        return false;
    }
    return true;
}

void EComm::clearAllRequest()
{
    m_sendqueue.clear();
    m_connFlag = false;
}

void EComm::closeServer()
{
    if (!m_socket) {
        return;
    }
    // The closed connection is handled at once, as its disconnect would be: later requests connect anew.
    dropSocket();
    socketDidDisconnect();
}

void EComm::socketDidConnect(const QString& host, quint16 port)
{
    qCDebug(lcQuote) << "didConnectToHost";
    qCDebug(lcQuote).noquote() << QStringLiteral("Host is %1 and port is %2").arg(host).arg(port);
    m_connFlag = true;
    m_bconnflag = false;
    m_bfirstConnflag = false;
    m_unreachableSite.reset();
    if (!proxyInUse()) {
        if (m_menuDelegate) {
            m_menuDelegate->showConnTips();
        }
        if (!m_brecvingflag) {
            sendnextreq();
        }
    } else if (!m_isHttpProxyConn) {
        sendTunnelRequest();
    }
}

void EComm::sendTunnelRequest()
{
    const std::optional<TradeSite> site = m_dataDelegate->GetHqLoginSite(true);
    if (!site) {
        tunnelRefused();
        return;
    }
    m_socket->write(proxyConnectRequest(site->ip, site->nport, true, m_dataDelegate->getHttpProxyUsername(),
                                        m_dataDelegate->getHttpProxyPassword()));
}

void EComm::socketDidRead(const QByteArray& bytes)
{
    if (m_tunnelFailed) {
        return;
    }
    m_recvdata += bytes;
    if (proxyInUse() && !m_isHttpProxyConn) {
        checkTunnelAnswer();
        return;
    }
    assembleReply();
}

void EComm::checkTunnelAnswer()
{
    const ProxyAnswerCheck check = checkProxyAnswer(m_recvdata);
    switch (check.answer) {
    case ProxyAnswer::Incomplete:
        return;
    case ProxyAnswer::Open:
        m_recvdata.clear();
        m_isHttpProxyConn = true;
        sendnextreq();
        return;
    case ProxyAnswer::Refused:
        tunnelRefused();
        return;
    }
}

void EComm::tunnelRefused()
{
    m_tunnelFailed = true;
    const qint16 objIndex = m_nobjIndex;
    const qint16 reqIndex = m_nreqIndex;
    m_alert(QStringLiteral("连接代理服务器失败!"));
    deliverFailure(objIndex, reqIndex);
    // The refused connection is of no further use; left open, it would hold every later request in the queue.
    clearAllRequest();
    if (m_socket) {
        dropSocket();
    }
}

void EComm::deliverFailure(qint32 objIndex, qint32 reqIndex, qint32 status)
{
    HqResultData failure;
    failure.resultStat = status;
    m_receiver.OnReceive(objIndex, reqIndex, 0, failure);
}

bool EComm::answersInFlight(const QByteArray& header) const
{
    if (!m_brecvingflag)
        return false;
    const std::optional<QuoteReplyHeader> h = readQuoteReplyHeader(header);
    return h && h->objIndex == m_nobjIndex && h->reqIndex == m_nreqIndex &&
           (!m_nfuncId || h->funcId == *m_nfuncId);
}

void EComm::loseLink(const char* why)
{
    qCWarning(lcQuote) << "quote link dropped:" << why;
    // As a link the server closed: the request in flight fails at once, the rest are dropped.
    if (m_socket) {
        dropSocket();
    }
    socketDidDisconnect();
}

void EComm::assembleReply()
{
    // One request is on the wire at a time, so the only bytes a server may send are the reply to it. A frame for
    // another request, bytes while nothing was asked, or bytes behind the reply are not a quote server speaking:
    // taking them would settle the request in flight with someone else's answer.
    if (!m_brecvingflag) {
        loseLink("bytes while no request was in flight");
        return;
    }
    if (m_recvdata.size() >= kReplyHeaderLength && !answersInFlight(m_recvdata)) {
        loseLink("a reply that answers another request");
        return;
    }
    const std::optional<QuoteReplyFrame> frame = readQuoteReply(m_recvdata, kReplyTextLimit);
    if (!frame) {
        return;
    }
    m_ansInfo = frame->info;
    const qint16 objIndex = frame->objIndex;
    const qint16 reqIndex = frame->reqIndex;
    const qint16 funcId = frame->funcId;

    // A body that does not inflate, or that the data hub cannot read, is no answer: the request fails at once.
    const bool usable =
        frame->data && (m_dataDelegate == nullptr || m_dataDelegate->IsReplyReadable(funcId, *frame->data));
    HqResultData result;
    if (usable) {
        m_readData = *frame->data;
        result.resultStat = 1;
        result.receiveLen = static_cast<qint32>(m_readData.size());
        result.resultData = m_readData;
        if (m_ntimeoutnum > 0) {
            m_ntimeoutnum = 0;
        }
    } else {
        qCWarning(lcQuote) << "reply body of function" << funcId
                           << (frame->data ? "cannot be read" : "could not be inflated");
        m_readData.clear();
        result.resultStat = kReplyUnusable;
    }
    m_brecvingflag = false;
    if (!m_sendqueue.isEmpty() && m_sendqueue.first().bsended) {
        m_sendqueue.removeFirst();
    }
    const bool surplus = m_recvdata.size() > frame->length;
    // Cleared before the receiver runs: whatever arrives while it runs belongs to the next reply.
    m_recvdata.clear();
    if (!usable) {
        // Followed up before the receiver runs, so that what the receiver asks for next is not cleared with the
        // rest of the queue.
        if (surplus && m_socket) {
            dropSocket();
        }
        afterFailedAtOnce();
        m_receiver.OnReceive(objIndex, funcId, reqIndex, result);
        // Under the no-network alert the queue is kept and goes on.
        if (!m_brecvingflag) {
            sendnextreq();
        }
        return;
    }
    if (surplus) {
        // The reply itself answers the request and is delivered; the link that also carried junk is not used again.
        loseLink("bytes behind the reply");
    }
    m_receiver.OnReceive(objIndex, funcId, reqIndex, result);
    if (!surplus) {
        sendnextreq();
    }
}

void EComm::socketDidDisconnect()
{
    qCDebug(lcQuote) << "onSocketDidDisconnect";
    // The request the link carried, or was being opened (or tunnelled) for, fails now: its reply cannot come on a
    // link that is gone, and waiting for the watchdog only delays what the receiver does about it.
    const bool waiting = m_brecvingflag || (!m_sendqueue.isEmpty() && (m_bconnflag || proxyInUse()));
    const bool head = !m_brecvingflag && !m_sendqueue.isEmpty();
    const qint32 objIndex = head ? m_sendqueue.first().nobjIndex : m_nobjIndex;
    const qint32 reqIndex = head ? m_sendqueue.first().nreqIndex : m_nreqIndex;
    m_connFlag = false;
    m_bconnflag = false;
    if (m_socket) {
        dropSocket();
    }
    m_isHttpProxyConn = false;
    m_recvdata.clear();
    m_brecvingflag = false;
    m_sendqueue.clear();
    if (m_menuDelegate) {
        QTimer::singleShot(m_timing.connTipsDelay, this, [this] {
            if (m_menuDelegate) {
                m_menuDelegate->showConnTips();
            }
        });
    }
    if (waiting) {
        afterFailedAtOnce();
        deliverFailure(objIndex, reqIndex, kLinkDropped);
    }
}

void EComm::onWatchdog()
{
    if (!(m_brecvingflag || m_bconnflag)) {
        return;
    }
    const auto elapsed = std::chrono::steady_clock::now() - m_sendtime;
    if (elapsed <= m_timing.replyLimit && networkOk()) {
        return;
    }
    if (!m_bconnflag && !m_sendqueue.isEmpty()) {
        m_sendqueue.removeFirst();
    }
    const QString text = QStringLiteral("%1:%2").arg(m_nobjIndex).arg(m_nreqIndex);
    m_brecvingflag = false;
    m_recvdata.clear();
    m_bconnflag = false;
    m_sendtime = std::chrono::steady_clock::now();
    onRecvTimeOut(text);
}

qint32 EComm::serverMinuteOfDay() const
{
    const QStringList parts = m_localClock().toString(QStringLiteral("HH-mm-ss")).split(QLatin1Char('-'));
    if (parts.size() != 3) {
        return 0;
    }
    qint32 minutes = parts.at(1).toInt() + m_dataDelegate->getMinuteDiff();
    if (parts.at(2).toInt() + m_dataDelegate->getSecondDiff() > 59) {
        minutes += 1;
    }
    qint32 hours = parts.at(0).toInt() + m_dataDelegate->getHourDiff();
    if (minutes > 59) {
        hours += 1;
        minutes -= 60;
    }
    return hours * 60 + minutes;
}

void EComm::onRecvTimeOut(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (!text.isEmpty() && colon >= 0) {
        deliverFailure(text.left(colon).toInt(), text.mid(colon + 1).toInt());
    }
    if (!m_balertflag) {
        clearAllRequest();
        followUpFailure(false);
    }
    if (!m_brecvingflag) {
        sendnextreq();
    }
}

void EComm::afterFailedAtOnce()
{
    if (m_balertflag) {
        return;
    }
    clearAllRequest();
    followUpFailure(true);
    if (m_menuDelegate) {
        m_menuDelegate->showConnTips();
    }
}

void EComm::followUpFailure(bool atOnce)
{
    const auto refresh = [this, atOnce] {
        if (m_menuDelegate) {
            atOnce ? m_menuDelegate->reloadAtNextRefresh() : m_menuDelegate->afterReconnRefresh();
        }
    };
    m_ntimeoutnum += 1;
    if (m_ntimeoutnum == 1) {
        refresh();
    } else if (m_ntimeoutnum >= 2 && m_dataDelegate != nullptr) {
        const qint32 serverMinute = serverMinuteOfDay();
        if (!networkOk()) {
            m_balertflag = true;
            handleResult(m_alert(QStringLiteral("未检测到可用网络,请检查网络设置")));
        } else if (serverMinute < kInitWindowStart || serverMinute > kInitWindowEnd) {
            if (m_dataDelegate->getNextHqLoginSite() && !proxyInUse()) {
                m_dataDelegate->dealChangeNextHqSite();
                refresh();
            }
        } else if (!m_initFlag) {
            m_initFlag = true;
            if (m_menuDelegate) {
                m_menuDelegate->showInitConnTips();
            }
        }
    }
}

void EComm::handleResult(qint32 result)
{
    if (result == 1) {
        m_balertflag = false;
        if (m_menuDelegate) {
            m_menuDelegate->afterReconnRefresh();
        }
    }
}

void EComm::handleResultEx(qint32 result)
{
    if (result != 0 && result != 1) {
        return;
    }
    if (result == 1 && m_dataDelegate) {
        m_dataDelegate->dealChangeNextHqSite();
    }
    m_balertflag = false;
    if (m_menuDelegate) {
        m_menuDelegate->afterReconnRefresh();
    }
}
