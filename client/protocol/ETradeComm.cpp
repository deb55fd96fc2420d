#include "client/protocol/ETradeComm.h"

#include "client/protocol/AddressChoice.h"
#include "client/protocol/AsyncSocket.h"
#include "client/protocol/CommDelegate.h"
#include "client/protocol/MachineInfo.h"
#include "client/protocol/ProxyTunnel.h"
#include "client/trade/ParseRecv.h"
#include "client/wire/ProtoCipher.h"
#include "platform/AlertService.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QtEndian>

#include <algorithm>
#include <utility>

namespace {

// Connection steps at debug level, off unless QT_LOGGING_RULES turns them on; link faults are warnings.
Q_LOGGING_CATEGORY(lcTrade, "qh.protocol.trade", QtInfoMsg)

const char kNetworkDown[] = "网络已断开,请检查网络环境!";
const char kLoggedOut[] = "已经退出了交易系统";
const char kNotLoggedIn[] = "您还没有登录交易系统,请登录后再操作!";
const char kWaitingLogin[] = "正在等待交易服务器登录应答,请稍候重试!\r\r状态码: %1\r%2秒后登录超时";
const char kReconnecting[] = "正在断线重连,请稍候重试!状态码: %1";
const char kTimedOut[] = "接收应答超时或网络已断开";
const char kSessionLost[] = "SESSION无效";
const char kNotSent[] = "交易连接未能恢复,请稍候重试!";
// Held, or answered late, behind a server that answers slowly on a link that has just carried an answer: nothing was
// lost.
const char kSlowNotSent[] = "交易服务器应答缓慢,请稍候重试!";
const char kSlowTimedOut[] = "交易服务器应答缓慢,接收应答超时";
// The same on a link silent for as long as an answer may take, which is not judged yet: the server may be slow, or
// the network gone without a word. Only the missing answer is known.
const char kNoAnswerNotSent[] = "交易服务器未应答,正在检查交易连接,请稍候重试!";
const char kNoAnswerTimedOut[] = "接收应答超时,正在检查交易连接";
const char kReconnected[] = "交易断线重连成功,请继续操作！";
// A session lost on the heartbeat, told as the first login tells the same answer.
const char kSessionNotice[] = "错误信息:%1%2";
const char kUnreachable[] = "连接交易服务器失败,请检查网络环境!";
const char kProxyFailed[] = "连接代理服务器失败,请检查代理服务器设置!";
const char kProxyAnswered[] = "\r代理服务器应答: %1";
// The most of a proxy's status line a refusal repeats.
constexpr qsizetype kProxyAnswerShown = 120;

// The trade head: the session id sits at bytes 9 to 16 of its 20 bytes.
constexpr qsizetype kTradeHeadSize = 20;
constexpr qsizetype kSessionAt = 9;

} // namespace

ETradeComm::ETradeComm(QObject* parent)
    : QObject(parent),
      m_clock([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
              .count();
      }),
      m_alert([](const QString& text) { platform::showAlert(text); })
{
    m_sendqueue.reserve(100);
    m_nlastrecvtime = m_clock();
    QObject::connect(&m_watchdog, &QTimer::timeout, this, &ETradeComm::processtimeout);
    m_watchdog.start(m_timing.watchdogTick);
}

ETradeComm::~ETradeComm()
{
    bexitflag = true;
    m_watchdog.stop();
    m_sendqueue.clear();
    if (m_socket)
        m_socket->dispose();
}

void ETradeComm::setTiming(const Timing& timing)
{
    m_timing = timing;
    m_watchdog.start(m_timing.watchdogTick);
}

bool ETradeComm::networkOk() const
{
    return m_dataDelegate == nullptr || m_dataDelegate->IsNetWorkOk();
}

bool ETradeComm::proxyInUse() const
{
    return m_dataDelegate != nullptr && m_dataDelegate->IsHttpProxyWork();
}

TradeRequestKind ETradeComm::kindOf(qint32 reqIndex)
{
    if (reqIndex == 0 || reqIndex == kTouchIndex || reqIndex == kShakeIndex)
        return TradeRequestKind::Link;
    return reqIndex == kLoginIndex ? TradeRequestKind::Login : TradeRequestKind::User;
}

bool ETradeComm::IsLoginIndex(qint32 reqIndex)
{
    return reqIndex == kLoginIndex || reqIndex == kTouchIndex || reqIndex == kShakeIndex;
}

QByteArray ETradeComm::frameRequest(const QByteArray& body, qint32 length, qint32 reqIndex)
{
    const qint32 n = std::clamp<qint32>(length, 0, qint32(body.size()));
    QByteArray packet;
    if (reqIndex == kTouchIndex)
        packet += "POST /Session.dll?CMD=ssltouch HTTP/1.1\r\n";
    else if (reqIndex == kShakeIndex)
        packet += "POST /Session.dll?CMD=sslshake HTTP/1.1\r\n";
    else
        packet += "POST /trade.dll HTTP/1.1\r\n";
    packet += "Host:test\r\n";
    packet += "Referer:500\r\n";
    // The header names are spelled as the servers have always received them.
    packet += "Accpet: */*\r\n";
    packet += "Accpet-Language: zh-cn\r\n";
    packet += "Accpet-Encoding: zip\r\n";
    packet += "User-Agent: NT 5.1\r\n";
    packet += "Connection:Keep-Alive\r\n";
    packet += "Content-Length:" + QByteArray::number(n) + "\r\n";
    packet += "\r\n";
    return packet + body.left(n);
}

qint32 ETradeComm::getHttpFlag(const QByteArray& text)
{
    const qsizetype end = text.indexOf("\r\n\r\n");
    return end < 0 ? 0 : qint32(end + 4);
}

QString ETradeComm::getMacAddress()
{
    // The same interface the machine texts name, written without separators as the trade servers take it.
    return QString::fromLatin1(MachineInfo::chosenHardwareAddress().address.toHex().toUpper());
}

const QString& ETradeComm::macAddress()
{
    if (!m_macsstr)
        m_macsstr = getMacAddress();
    return *m_macsstr;
}

// ---- error records and delivery

quint64 ETradeComm::deliver(qint32 objIndex, qint32 reqIndex, const ParseRecv& record, TradeRequestKind kind)
{
    // Handed over from the event loop, after the step that settled it has set the link's state: a receiver that
    // waits on the user (a modal alert) runs no write, read, watchdog or reconnection inside that step. A login's
    // answers and the link's own are never held behind it: the login window comes up over an open alert, and the
    // views wait for the link they rebuild.
    const bool link = kind == TradeRequestKind::Link || kind == TradeRequestKind::Login;
    m_deliveries.append({++m_lastDelivery, objIndex, reqIndex, record, {}, link});
    scheduleDeliveries();
    return m_lastDelivery;
}

void ETradeComm::deliverAlert(const QString& text)
{
    m_deliveries.append({++m_lastDelivery, 0, 0, ParseRecv{}, text, false});
    scheduleDeliveries();
}

void ETradeComm::scheduleDeliveries()
{
    if (std::exchange(m_deliveriesScheduled, true))
        return;
    QMetaObject::invokeMethod(this, &ETradeComm::handOver, Qt::QueuedConnection);
}

void ETradeComm::handOver()
{
    m_deliveriesScheduled = false;
    if (m_handingOver) {
        // A receiver waits on the user: what comes meanwhile waits behind it, in order, except the answers of the
        // reconnection's own calls, which rebuild the link the views wait for.
        for (;;) {
            const auto it = std::find_if(m_deliveries.begin(), m_deliveries.end(),
                                         [](const Delivery& delivery) { return delivery.link; });
            if (it == m_deliveries.end())
                return;
            Delivery next = std::move(*it);
            m_deliveries.erase(it);
            handOne(next);
        }
    }
    m_handingOver = true;
    while (!m_deliveries.isEmpty()) {
        Delivery next = m_deliveries.takeFirst();
        handOne(next);
    }
    m_handingOver = false;
}

void ETradeComm::handOne(Delivery& next)
{
    if (!next.alert.isEmpty()) {
        m_alert(next.alert);
        return;
    }
    m_receiver.OnReceive(next.objIndex, next.reqIndex, &next.record);
}

bool ETradeComm::holdsFollowUp(TradeRequestKind kind) const
{
    // What the requester of an order of unknown outcome asks then is how it learns the outcome: refused, it would
    // leave the day's orders empty with nothing asking again once the link is back.
    return kind == TradeRequestKind::FollowUp && tradeLoginFlag && !bneedreloginflag && !m_blogout;
}

bool ETradeComm::linkWorking() const
{
    return m_socket && m_bconokflag && tradeLoginFlag && !breloginflag && !bneedreloginflag && !m_blogout;
}

bool ETradeComm::linkHeardLately() const
{
    return m_clock() - m_lastByteAt <= qint64(njobtimeout) * 1000;
}

void ETradeComm::refuse(qint32 objIndex, qint32 reqIndex, const char* sign, const char* number, const QString& text,
                        bool tip, std::optional<TradeRequestKind> kind)
{
    // Requests whose answer goes to no receiver get no record either.
    if (reqIndex == 0)
        return;
    ParseRecv record;
    record.bsucflag = false;
    record.psErrorSign = QString::fromLatin1(sign);
    record.psErrorNum = QString::fromLatin1(number);
    record.psErrorData = text;
    record.btipflag = tip;
    record.notWritten = true;
    record.nreqindex = reqIndex;
    deliver(objIndex, reqIndex, record, kind.value_or(kindOf(reqIndex)));
}

QString ETradeComm::statusText(qint32 reqIndex) const
{
    return QStringLiteral("%1_%2%3%4%5_%6_%7%8")
        .arg(int(m_bconokflag))
        .arg(int(breloginflag))
        .arg(int(m_brecvingflag))
        .arg(int(tradeLoginFlag))
        .arg(int(bneedreloginflag))
        .arg(reqIndex)
        .arg(m_ntimeoutnum)
        .arg(secondsSinceLastAnswer());
}

qint64 ETradeComm::limitSeconds(qint32 objIndex, qint32 reqIndex) const
{
    if (breloginflag && IsLoginIndex(reqIndex) && objIndex == loginwindindex)
        return kLoginTimeout;
    return njobtimeout;
}

void ETradeComm::resetTimeouts()
{
    if (m_ntimeoutnum > 0)
        m_ntimeoutnum = 0;
}

void ETradeComm::scheduleReconnect(std::chrono::milliseconds delay)
{
    const quint64 epoch = m_sessionEpoch;
    QTimer::singleShot(delay, this, [this, epoch] {
        // A login, relogin or logout since has settled what it was for: the session is back, or gone with the
        // login. Rebuilding it now would drop a request written meanwhile and relog for nothing.
        if (epoch != m_sessionEpoch || m_blogout || !tradeLoginFlag)
            return;
        reconnect();
    });
}

bool ETradeComm::mayReconnectWhileLost(qint32 reqIndex)
{
    if (!bneedreloginflag || m_outageRelogins < kMaxRelogins || reqIndex != 0)
        return true;
    // The relogins of this outage are spent: the heartbeat tries again only after the back-off.
    const qint64 now = m_clock();
    if (m_lastLostReconnect && now - *m_lastLostReconnect < qint64(m_timing.reloginBackoff.count()))
        return false;
    m_lastLostReconnect = now;
    return true;
}

void ETradeComm::sessionStarted(bool newLogin)
{
    ++m_sessionEpoch;
    bneedreloginflag = false;
    if (!newLogin)
        return;
    // Nothing of an earlier login's outage carries over into this one.
    if (m_reconDelegate)
        m_reconDelegate->stopreconnect();
    breloginflag = false;
    btipreloginflag = false;
    m_reconnectedToTell = false;
    m_outageRelogins = 0;
    m_lastLostReconnect.reset();
    m_givenNumbers.clear();
    m_prints.clear();
    m_printOrder.clear();
    endSessionNotice();
}

// ---- sending

bool ETradeComm::AsyncSendData(const QByteArray& body, qint32 length, qint32 objIndex, qint32 reqIndex)
{
    return AsyncSendData(body, length, objIndex, reqIndex, kindOf(reqIndex));
}

bool ETradeComm::AsyncSendData(const QByteArray& body, qint32 length, qint32 objIndex, qint32 reqIndex,
                               TradeRequestKind kind, bool query)
{
    if (!networkOk() || m_blogout) {
        refuse(objIndex, reqIndex, "R", "-102", QString::fromUtf8(m_blogout ? kLoggedOut : kNetworkDown),
               !breloginflag && !m_blogout, kind);
        return true;
    }
    if (!tradeLoginFlag && !IsLoginIndex(reqIndex)) {
        refuse(objIndex, reqIndex, "R", "-103", QString::fromUtf8(kNotLoggedIn), true, kind);
        return true;
    }

    bool stale = false;
    bool linkDown = false;
    bool reloginNeeded = false;
    if (!breloginflag) {
        stale = tradeLoginFlag && !bneedreloginflag &&
                (m_ntimeoutnum > 1 || secondsSinceLastAnswer() > kStaleSeconds);
        linkDown = tradeLoginFlag && !m_bconokflag;
        reloginNeeded = tradeLoginFlag && !IsLoginIndex(reqIndex) && bneedreloginflag;
    }
    if ((breloginflag || stale || linkDown || reloginNeeded) && reqIndex != kTouchIndex &&
        reqIndex != kShakeIndex) {
        if (stale) {
            resetTimeouts();
            m_nlastrecvtime = m_clock();
        }
        if (!reloginNeeded && holdsFollowUp(kind)) {
            // Held for the new session, as the requests already queued are; it says nothing of the link itself.
            if (!breloginflag)
                scheduleReconnect();
            m_sendqueue.append(queuedItem(body, length, objIndex, reqIndex, kind, query));
            return true;
        }
        const QString status = statusText(reqIndex);
        if ((stale || linkDown || reloginNeeded) && mayReconnectWhileLost(reqIndex)) {
            btipreloginflag = reqIndex != 0;
            scheduleReconnect();
        }
        QString text;
        if (m_brecvingflag) {
            const qint64 left =
                (m_sendtime + limitSeconds(m_nobjIndex, m_nreqIndex) * 1000 - m_clock()) / 1000;
            text = QString::fromUtf8(kWaitingLogin).arg(status).arg(left);
        } else {
            text = QString::fromUtf8(kReconnecting).arg(status);
        }
        // Told by the view only when it tells every failure: a refresh or follow-up query the client makes by itself
        // raises no alert of its own, and the reconnection tells how it ended.
        refuse(objIndex, reqIndex, "R", "-101", text, false, kind);
        return true;
    }

    const bool exchange = reqIndex == kTouchIndex || reqIndex == kShakeIndex;
    if (exchange && breloginflag && !m_brecvingflag && !m_sendqueue.isEmpty()) {
        // While the link is rebuilt the held requests (one a lost session left to be sent again) wait for the new
        // session; the key exchange that makes it goes first.
        m_sendqueue.prepend(queuedItem(body, length, objIndex, reqIndex, kind, query));
        if (!(proxyInUse() && !m_isHttpProxyConn))
            writeHead(m_sendqueue.first());
        return true;
    }
    const bool busy = m_brecvingflag || !m_sendqueue.isEmpty();
    if (busy && reqIndex == 0)
        return true;
    if (busy && exchange) {
        // Not sent behind another request; the key exchange is told so rather than left waiting for an answer.
        refuse(objIndex, reqIndex, "R", "-101", QString::fromUtf8(kReconnecting).arg(statusText(reqIndex)), false,
               kind);
        return true;
    }
    const ::AsyncSendData item = queuedItem(body, length, objIndex, reqIndex, kind, query);
    if (busy) {
        // Requests go out in the order they were made: a list asked after an order shows that order.
        m_sendqueue.append(item);
        return true;
    }
    m_sendqueue.append(item);
    if (!(proxyInUse() && !m_isHttpProxyConn))
        writeHead(m_sendqueue.first());
    return true;
}

::AsyncSendData ETradeComm::queuedItem(const QByteArray& body, qint32 length, qint32 objIndex, qint32 reqIndex,
                                       TradeRequestKind kind, bool query)
{
    ::AsyncSendData item(objIndex, reqIndex, body.left(std::clamp<qint32>(length, 0, qint32(body.size()))));
    item.cipherKey = processProtoCipher().derivedKey();
    item.kind = kind;
    item.query = query;
    item.madeAt = m_clock();
    // What the client asks to follow a request of unknown outcome is no click the user waits on: it waits for the
    // link (also one judged dead and rebuilt meanwhile), and its time counts from when it is written. A request of
    // the user's behind the heartbeat starts its time when the heartbeat leaves the link.
    if (kind != TradeRequestKind::FollowUp && !(kind == TradeRequestKind::User && waitsOnLinkCall()))
        item.askedAt = item.madeAt;
    return item;
}

bool ETradeComm::waitsOnLinkCall() const
{
    if (m_brecvingflag && m_inFlightKind == TradeRequestKind::Link && !breloginflag)
        return true;
    return std::any_of(m_sendqueue.cbegin(), m_sendqueue.cend(), [](const ::AsyncSendData& item) {
        return item.kind == TradeRequestKind::User && !item.askedAt;
    });
}

void ETradeComm::startHeldClocks()
{
    const qint64 now = m_clock();
    for (::AsyncSendData& item : m_sendqueue)
        if (item.kind == TradeRequestKind::User && !item.askedAt)
            item.askedAt = now;
}

QByteArray ETradeComm::packetFor(const ::AsyncSendData& item, quint64* session) const
{
    // A request held over a relogin was made for the session and key of before: it goes out under the session
    // and key in force now, which the server knows. Requests made without a session (key exchange, login) keep
    // none.
    QByteArray body = item.senddata;
    *session = 0;
    if (body.size() < kTradeHeadSize)
        return frameRequest(body, qint32(body.size()), item.nreqIndex);
    *session = qFromLittleEndian<quint64>(body.constData() + kSessionAt);
    if (*session != 0 && sessionID != 0 && *session != sessionID) {
        *session = sessionID;
        qToLittleEndian<quint64>(sessionID, body.data() + kSessionAt);
    }
    const ProtoCipher& current = processProtoCipher();
    if (item.cipherKey != current.derivedKey()) {
        QByteArray text = body.mid(kTradeHeadSize);
        ProtoCipher made;
        made.setDerivedKey(item.cipherKey);
        if (made.decrypt(text) && current.encrypt(text))
            body = body.left(kTradeHeadSize) + text;
        text.fill('\0');
    }
    return frameRequest(body, qint32(body.size()), item.nreqIndex);
}

void ETradeComm::writeHead(::AsyncSendData& item)
{
    // Once logged in, written only on a link that is there, and while a link is rebuilt only its own calls: an
    // ordinary request before the key exchange would be refused. It stays queued for the link to come. (A login's
    // own calls without a link are failed by the watchdog.)
    if (tradeLoginFlag && (!m_socket || (breloginflag && !IsLoginIndex(item.nreqIndex)))) {
        if (!m_socket && !breloginflag && !bneedreloginflag && !m_blogout)
            scheduleReconnect();
        return;
    }
    if (m_dataDelegate)
        m_dataDelegate->beforeWrite(item);
    item.bsended = true;
    // The user's time for its answer counts from the ask, also while an answer ahead of it held the link or a
    // relogin held the request (behind the heartbeat, from when the heartbeat left the link); the link's counts
    // from now.
    const qint64 now = m_clock();
    if (item.kind == TradeRequestKind::User && !item.askedAt)
        item.askedAt = now;
    m_sendtime = now;
    m_inFlightAskedAt = item.askedAt ? std::min(*item.askedAt, now) : now;
    m_inFlightTold = false;
    m_inFlightKind = item.kind;
    m_brecvingflag = true;
    m_nobjIndex = item.nobjIndex;
    m_nreqIndex = item.nreqIndex;
    const QByteArray packet = packetFor(item, &m_writtenSession);
    if (m_socket)
        m_socket->write(packet);
}

bool ETradeComm::sendnextreq()
{
    if (!networkOk() || breloginflag)
        return true;
    if (proxyInUse() && !m_isHttpProxyConn)
        return true;
    if (tradeLoginFlag && !m_sendqueue.isEmpty() && bneedreloginflag) {
        btipreloginflag = false;
        scheduleReconnect();
        return true;
    }
    expireHeldRequests();
    if (!m_sendqueue.isEmpty() && !m_sendqueue.first().bsended)
        writeHead(m_sendqueue.first());
    return true;
}

// ---- connecting

void ETradeComm::dropSocket()
{
    if (m_socket) {
        m_socket->dispose();
        m_socket = nullptr;
    }
    // A new connection starts a fresh byte stream and, through a proxy, needs its own tunnel. Nothing written on this
    // one can be answered on the next: a record held for the barrier tells nothing.
    dropHeld();
    m_framer.clear();
    m_proxyAnswer.clear();
    m_isHttpProxyConn = false;
    m_tunnelFailed = false;
}

bool ETradeComm::startConnect(const QString& address, qint32 port)
{
    QList<ConnectTarget> targets;
    if (port > 0 && port <= 0xFFFF)
        targets = chooseConnectTargets(address, quint16(port), lookUpHost(address));
    auto* socket = new AsyncSocket(this);
    QObject::connect(socket, &AsyncSocket::didConnect, this, &ETradeComm::socketDidConnect);
    QObject::connect(socket, &AsyncSocket::didRead, this, &ETradeComm::socketDidRead);
    QObject::connect(socket, &AsyncSocket::didDisconnect, this, &ETradeComm::socketDidDisconnect);
    m_socket = socket;
    if (!socket->connectToTargets(targets, m_timing.connectTimeout)) {
        m_socket = nullptr;
        socket->dispose();
        return false;
    }
    return true;
}

qint32 ETradeComm::connect(bool showAlerts, bool lastFlag, qint32 hostType)
{
    dropSocket();
    if (!networkOk()) {
        if (showAlerts)
            m_alert(QStringLiteral("连接交易主站失败,请检查网络环境!"));
        return -1;
    }
    const std::optional<TradeSite> site =
        !m_dataDelegate ? std::nullopt
                        : (hostType != 0 ? m_dataDelegate->GetXYJyLoginSite(lastFlag)
                                         : m_dataDelegate->GetJyLoginSite(lastFlag));
    if (!site) {
        if (showAlerts)
            m_alert(QStringLiteral("没有可用的交易中心,请检查交易中心设置!"));
        return -1;
    }
    if (proxyInUse()) {
        qCDebug(lcTrade) << "http proxy";
        const QString address = m_dataDelegate->getHttpProxyAddress();
        if (address.isEmpty())
            return -1;
        return startConnect(address, m_dataDelegate->getHttpProxyPort().toInt()) ? 1 : -1;
    }
    if (startConnect(site->ip, site->nport)) {
        m_nlastrecvtime = m_clock();
        return 1;
    }
    if (showAlerts)
        m_alert(unreachableText());
    dropSocket();
    return -1;
}

void ETradeComm::socketDidConnect(const QString& host, quint16 port)
{
    qCDebug(lcTrade).noquote() << QStringLiteral("Host is %1 and port is %2").arg(host).arg(port);
    m_bconokflag = true;
    if (!proxyInUse())
        tellReconnection(true);
    if (proxyInUse() && !m_isHttpProxyConn) {
        // The tunnel always leads to the ordinary trade site in use.
        const std::optional<TradeSite> site = m_dataDelegate->GetJyLoginSite(true);
        if (!site) {
            tunnelRefused(QByteArray());
            return;
        }
        m_socket->write(proxyConnectRequest(site->ip, site->nport, false, m_dataDelegate->getHttpProxyUsername(),
                                            m_dataDelegate->getHttpProxyPassword()));
    }
}

void ETradeComm::socketDidDisconnect()
{
    qCDebug(lcTrade) << "onSocketDidDisconnect";
    const bool everConnected = m_bconokflag;
    // The proxy refused the connection or closed it before it answered the tunnel request.
    const bool tunnelNeverOpened = proxyInUse() && !m_isHttpProxyConn && !m_tunnelFailed;
    dropSocket();
    m_bconokflag = false;
    if (!bexitflag && tradeLoginFlag && !breloginflag) {
        btipreloginflag = false;
        scheduleReconnect();
    } else if (!bexitflag && !tradeLoginFlag && !breloginflag && !m_blogout && tunnelNeverOpened &&
               !m_sendqueue.isEmpty()) {
        proxyLinkFailed();
    } else if (!bexitflag && !tradeLoginFlag && !breloginflag && !m_blogout && m_brecvingflag) {
        // The login's own link: no answer can come on it any more. Told now, not when the reply limit has passed.
        failLoginLink(everConnected);
    } else if (breloginflag) {
        // The reconnection's own link: a refused connect, or a link lost during the key exchange or the relogin.
        // Waiting out the reply limit would tell nothing more; it is told as closed, as at the first login.
        if (m_brecvingflag)
            expireInFlight(true);
        tellReconnection(false);
    }
}

QString ETradeComm::unreachableText()
{
    return QString::fromUtf8(kUnreachable);
}

QString ETradeComm::proxyFailedText()
{
    return QString::fromUtf8(kProxyFailed);
}

bool ETradeComm::isSessionLostText(const QString& text)
{
    return ParseRecv::isSessionLostText(text);
}

void ETradeComm::failLoginLink(bool everConnected)
{
    m_brecvingflag = false;
    m_sendtime = m_clock();
    m_framer.clear();
    const qint16 objIndex = m_nobjIndex;
    const qint16 reqIndex = m_nreqIndex;
    const TradeRequestKind kind = m_inFlightKind;
    if (!m_sendqueue.isEmpty() && m_sendqueue.first().bsended)
        m_sendqueue.removeFirst();
    // A refused connect tells the site could not be reached; a link lost later leaves the outcome unknown, and is
    // told as lost.
    if (everConnected)
        deliverTimedOut(objIndex, reqIndex, true, false, kind);
    else
        refuse(objIndex, reqIndex, "R", "-102", unreachableText(), true, kind);
    // Requests behind it were made for this link too; they are told at once as well.
    failHeldRequests();
}

void ETradeComm::tellReconnection(bool connected)
{
    if (breloginflag && m_reconDelegate)
        m_reconDelegate->reconnLinkResult(connected);
}

void ETradeComm::tunnelRefused(const QByteArray& statusLine)
{
    m_tunnelFailed = true;
    // A login's requests wait for the tunnel with nothing written, so no watchdog would ever fail them: they are
    // told at once, and the login's own alert says so once, with the proxy's answer. Left queued, they would
    // refuse every later try.
    if (!failTunnelWaiters(statusLine)) {
        const qint16 objIndex = m_nobjIndex;
        const qint16 reqIndex = m_nreqIndex;
        m_alert(QStringLiteral("连接代理服务器失败!"));
        m_receiver.OnReceive(objIndex, reqIndex, 0, HqResultData{});
    }
    // The refused connection can carry nothing; the request in flight fails through the watchdog.
    if (m_socket)
        dropSocket();
    m_tunnelFailed = true;
    tellReconnection(false);
}

void ETradeComm::proxyLinkFailed()
{
    failTunnelWaiters(QByteArray());
}

bool ETradeComm::failTunnelWaiters(const QByteArray& statusLine)
{
    if (tradeLoginFlag || breloginflag || m_blogout || m_sendqueue.isEmpty())
        return false;
    QString text = QString::fromUtf8(kProxyFailed);
    if (!statusLine.isEmpty()) {
        // The proxy's own words, as text and cut short: it is outside input shown to the user.
        QString answer = QString::fromLatin1(statusLine.left(kProxyAnswerShown));
        for (QChar& c : answer)
            if (!c.isPrint())
                c = QLatin1Char(' ');
        text += QString::fromUtf8(kProxyAnswered).arg(answer.trimmed());
    }
    m_brecvingflag = false;
    refuseQueued("-102", text, true);
    return true;
}

// ---- receiving

void ETradeComm::socketDidRead(const QByteArray& bytes)
{
    if (m_blogout || m_tunnelFailed)
        return;
    const qint64 now = m_clock();
    // A reply's bytes show the server works on it; a reply that turns out to answer no request is taken back.
    if (m_framer.buffered() == 0)
        m_byteAtReplyStart = m_lastByteAt;
    m_lastByteAt = now;
    if (proxyInUse() && !m_isHttpProxyConn) {
        m_proxyAnswer += bytes;
        // The tunnel opens on a status line of 200 only, not on "200" anywhere in the answer.
        const ProxyAnswerCheck check = checkProxyAnswer(m_proxyAnswer);
        if (check.answer == ProxyAnswer::Open) {
            m_proxyAnswer.clear();
            m_isHttpProxyConn = true;
            tellReconnection(true);
            sendnextreq();
        } else if (check.answer == ProxyAnswer::Refused) {
            const qsizetype lineEnd = m_proxyAnswer.indexOf("\r\n");
            tunnelRefused(m_proxyAnswer.left(lineEnd < 0 ? std::min<qsizetype>(m_proxyAnswer.size(), kProxyAnswerShown)
                                                         : lineEnd));
        }
        return;
    }
    m_framer.append(bytes);
    assembleReplies();
    // Bytes of a reply still coming: the server is at work on something.
    if (m_framer.buffered() > 0)
        m_lastByteAt = now;
}

void ETradeComm::assembleReplies()
{
    // Several replies may arrive in one read: each complete one is handled in turn. Bytes of a reply not yet
    // complete stay for the next read; the next request goes out as soon as nothing is in flight.
    ReplyStep step = ReplyStep::Handled;
    while (!m_blogout && step == ReplyStep::Handled)
        step = takeReply();
    // After a session loss the next request waits for the rebuilt link; after a refused stream, for a new one.
    if (!m_blogout && step == ReplyStep::Incomplete && !m_brecvingflag)
        sendnextreq();
}

ETradeComm::ReplyStep ETradeComm::takeReply()
{
    TradeReplyFrame frame;
    switch (m_framer.next(frame)) {
    case TradeReplyFramer::Step::Incomplete:
        return ReplyStep::Incomplete;
    case TradeReplyFramer::Step::Refused:
        refuseStream(m_framer.refusal());
        return ReplyStep::Refused;
    case TradeReplyFramer::Step::Complete:
        break;
    }
    const QByteArray& body = frame.body;

    const quint32 key = ParseRecv::transkeyOf(body);
    const auto objIndex = qint16(key >> 16);
    const auto reqIndex = qint16(key & 0xffff);
    ParseRecv record;
    record.maxTextLength = m_framer.limits().text;
    record.parseFrame(frame);

    // The barrier's answer: everything the server had to say for the held request has come.
    if (m_held && key == kBarrierKey)
        return settleHeld();
    // Only a record of the request on the wire may answer it; a late answer to a request that timed out, or a copy,
    // comes while none of its key waits and leaves the newer request alone.
    const bool keyOnWire = m_brecvingflag && objIndex == m_nobjIndex && reqIndex == m_nreqIndex;
    if (keyOnWire && pairsWithCare(reqIndex)) {
        Heard heard{record, answerPrint(key, record)};
        if (m_held) {
            // Between the held record and the barrier's answer: the request's own answer, or a copy. Neither shows
            // the server's life before the barrier does.
            m_lastByteAt = m_byteAtReplyStart;
            if (m_between.size() < kBetweenKept + 1)
                m_between.append(std::move(heard));
            return ReplyStep::Handled;
        }
        if (mayBeCopy(reqIndex, heard.print, record)) {
            if (holdForBarrier(heard))
                return ReplyStep::Handled;
            // Nothing can ask the link: whose the record is cannot be told.
            ParseRecv unknown;
            unknown.generror();
            unknown.nreqindex = reqIndex;
            return takeAnswer(unknown, key, true);
        }
        remember(reqIndex, heard.print, record);
    }
    return takeAnswer(record, key, keyOnWire);
}

ETradeComm::ReplyStep ETradeComm::takeAnswer(ParseRecv& record, quint32 key, bool answersInFlight)
{
    const auto objIndex = qint16(key >> 16);
    const auto reqIndex = qint16(key & 0xffff);
    record.answersNoRequest = !answersInFlight;
    // Only an answer to a request shows that the server works: one that belongs to no request (a heartbeat
    // answered under another index) keeps no stalled link alive.
    if (answersInFlight) {
        resetTimeouts();
        m_nlastrecvtime = m_clock();
        m_lastByteAt = m_nlastrecvtime;
    } else {
        m_lastByteAt = m_byteAtReplyStart;
    }
    m_byteAtReplyStart = m_lastByteAt;
    // An answer that belongs to no request is handed over as an answer of the user's: it passes no waiting view.
    const TradeRequestKind kind = answersInFlight ? m_inFlightKind : TradeRequestKind::User;
    if (answersInFlight) {
        m_brecvingflag = false;
        record.lateAnswer = std::exchange(m_inFlightTold, false);
        // The heartbeat has left the link: what of the user's waited behind it goes out now, its time from now.
        if (kind == TradeRequestKind::Link)
            startHeldClocks();
    }
    // The answer to a request of a session the client has since left names that dead session: it must not become
    // the session of the requests that follow.
    if (answersInFlight && m_writtenSession != 0 && sessionID != 0 && m_writtenSession != sessionID)
        record.sessionID = 0;
    const bool headAnswered = answersInFlight && !m_sendqueue.isEmpty() && m_sendqueue.first().bsended &&
                              m_sendqueue.first().nobjIndex == objIndex &&
                              m_sendqueue.first().nreqIndex == reqIndex;

    const bool sessionLost =
        !record.bsucflag && record.psErrorNum == QLatin1String("423") && isSessionLostText(record.psErrorData);
    if (sessionLost) {
        m_framer.clear();
        std::chrono::milliseconds pause(0);
        bool toldLate = false;
        if (headAnswered) {
            ::AsyncSendData& head = m_sendqueue.first();
            if (reqIndex == kLoginIndex && !breloginflag) {
                m_sendqueue.removeFirst(); // a first login is not retried
            } else if (m_outageRelogins >= kMaxRelogins || !m_reconDelegate) {
                // Relogged kMaxRelogins times in this outage and lost again each time: the server keeps no session.
                // With nothing to relog it (at the first login, before the trade panel exists), the first loss
                // is final: the request's answer is the server's.
                m_sendqueue.removeFirst();
                sessionLostForGood(objIndex, reqIndex, record);
                return ReplyStep::Handled;
            } else {
                // Written again once the link is rebuilt; after a first relogin, only after a pause.
                if (m_outageRelogins > 0)
                    pause = m_timing.reloginPause;
                ++m_outageRelogins;
                if (record.lateAnswer) {
                    // Its requester was told its outcome is unknown and may act on that (the day's orders, the
                    // same request again): it is not written again unasked. The loss is its late answer; what
                    // waits behind it goes out on the new session.
                    m_sendqueue.removeFirst();
                    toldLate = true;
                } else {
                    head.bsended = false;
                }
            }
        }
        if (reqIndex != 0) {
            ParseRecv lost;
            lost.psErrorSign = QStringLiteral("F");
            lost.psErrorNum = QStringLiteral("423");
            lost.psErrorData = QString::fromUtf8(kSessionLost);
            lost.btipflag = (reqIndex == kLoginIndex && !breloginflag) || toldLate;
            lost.lateAnswer = toldLate;
            lost.answersNoRequest = record.answersNoRequest;
            lost.nreqindex = reqIndex;
            lost.sessionID = record.sessionID;
            deliver(breloginflag && reqIndex == kLoginIndex ? loginwindindex : objIndex, reqIndex, lost, kind);
        }
        scheduleReconnect(pause);
        return ReplyStep::SessionLost;
    }

    // The hub may have the request written again instead (rewritten), its answer then going to no one.
    if (headAnswered && m_dataDelegate && m_dataDelegate->askAgain(m_sendqueue.first(), record)) {
        m_sendqueue.first().bsended = false;
        return ReplyStep::Handled;
    }
    if (headAnswered)
        m_sendqueue.removeFirst();
    // An answer on the session shows the server keeps it: a later loss is a new outage.
    const bool sessionKept = answersInFlight && !IsLoginIndex(reqIndex);
    if (sessionKept) {
        m_outageRelogins = 0;
        endSessionNotice();
    }
    // The session the next requests go under is taken here alone, from the server's answers to this client's
    // requests once settled: a record paired with none (a copy of an answer from before a relogin) would bring back
    // a session the server has ended.
    if (answersInFlight && !record.IsTimeOut() && !record.outcomeUnknown() && m_dataDelegate)
        m_dataDelegate->SetCHBSessionID(record.sessionID);
    const bool tellReconnected = sessionKept && !breloginflag && std::exchange(m_reconnectedToTell, false);
    if (reqIndex == 0 && !tellReconnected)
        return ReplyStep::Handled;
    const qint32 receiver = reqIndex == kLoginIndex && breloginflag ? loginwindindex : objIndex;
    // Said before the answer that shows it, which the view may tell in turn.
    if (tellReconnected)
        deliverAlert(reconnectedText());
    // The heartbeat's answer goes to no receiver.
    if (reqIndex != 0)
        deliver(receiver, reqIndex, record, kind);
    return ReplyStep::Handled;
}

qint32 ETradeComm::givenNumberField(qint32 reqIndex)
{
    switch (reqIndex) {
    case 9:   // an order
    case 111: // a credit account's collateral transfer
    case 114: // a cash repayment
    case 132: // a STAR-market order
        return 146; // its contract number
    case 14:         // a bank transfer
        return 1106; // its serial
    default:
        return 0;
    }
}

QString ETradeComm::givenNumber(qint32 reqIndex, const ParseRecv& record)
{
    const qint32 field = givenNumberField(reqIndex);
    return field == 0 || !record.bsucflag ? QString() : record.getFieldData(0, field);
}

QString ETradeComm::givenKey(qint32 reqIndex, const QString& number)
{
    // Whatever the day, holder or bank: a number given before may be a copy of that answer, and the barrier tells.
    return QString::number(givenNumberField(reqIndex)) + QLatin1Char('\n') + number;
}

// ---- what the link's order pairs

bool ETradeComm::pairsWithCare(qint32 reqIndex)
{
    return reqIndex != 0 && !IsLoginIndex(reqIndex);
}

QByteArray ETradeComm::answerPrint(quint32 key, const ParseRecv& record)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](QStringView text) {
        const QByteArray bytes = text.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    };
    // The session too: a copy from before a relogin names the session it was given under.
    add(QStringLiteral("%1 %2 %3 %4 %5").arg(int(record.bsucflag)).arg(int(record.cutShort)).arg(int(record.overCount))
            .arg(record.sFieldColstr.size()).arg(record.sessionID));
    add(record.psErrorSign);
    add(record.psErrorNum);
    add(record.psErrorData);
    for (const RecvField& column : record.sFieldColstr) {
        add(QString::number(column.m_dwFieldId));
        add(column.m_sFieldName);
    }
    for (const QStringList& row : record.sData) {
        add(QString::number(row.size()));
        for (const QString& cell : row)
            add(cell);
    }
    return QByteArray::number(key) + ':' + hash.result();
}

bool ETradeComm::mayBeCopy(qint32 reqIndex, const QByteArray& print, const ParseRecv& record) const
{
    if (m_prints.contains(print))
        return true;
    const QString number = givenNumber(reqIndex, record);
    return !number.isEmpty() && m_givenNumbers.contains(givenKey(reqIndex, number));
}

void ETradeComm::remember(qint32 reqIndex, const QByteArray& print, const ParseRecv& record)
{
    if (const QString number = givenNumber(reqIndex, record); !number.isEmpty())
        m_givenNumbers.insert(givenKey(reqIndex, number));
    if (m_prints.contains(print))
        return;
    m_prints.insert(print);
    m_printOrder.append(print);
    if (m_printOrder.size() > kPrintsKept)
        m_prints.remove(m_printOrder.takeFirst());
}

bool ETradeComm::holdForBarrier(const Heard& heard)
{
    QByteArray body;
    if (m_socket && m_dataDelegate)
        m_dataDelegate->genHeartbeatData(body);
    if (body.isEmpty())
        return false;
    m_held = heard;
    m_between.clear();
    // The held record shows nothing of the server's life; the barrier's answer will.
    m_lastByteAt = m_byteAtReplyStart;
    m_sendtime = m_clock();
    m_socket->write(frameRequest(body, qint32(body.size()), 0));
    return true;
}

void ETradeComm::dropHeld()
{
    m_held.reset();
    m_between.clear();
}

ETradeComm::ReplyStep ETradeComm::settleHeld()
{
    const Heard held = *std::exchange(m_held, std::nullopt);
    const QList<Heard> between = std::exchange(m_between, {});
    // The barrier's answer shows the server at work on this link; it is the heartbeat's, and goes nowhere else.
    resetTimeouts();
    m_nlastrecvtime = m_clock();
    m_lastByteAt = m_nlastrecvtime;
    m_byteAtReplyStart = m_lastByteAt;
    if (!m_brecvingflag)
        return ReplyStep::Handled;
    const quint32 key = quint32(quint16(m_nobjIndex)) << 16 | quint16(m_nreqIndex);
    // The server answers each request once, and a copy only repeats what was said before: a record between that
    // says something new is the request's own (also when it comes twice: a copy of it says the same); nothing between,
    // or only the held record again, leaves the held one the request's.
    QList<const Heard*> fresh;
    bool onlyTheSame = true;
    for (const Heard& heard : between) {
        const bool seen = std::any_of(fresh.cbegin(), fresh.cend(),
                                      [&heard](const Heard* other) { return other->print == heard.print; });
        if (!seen && !mayBeCopy(m_nreqIndex, heard.print, heard.record))
            fresh.append(&heard);
        onlyTheSame = onlyTheSame && heard.print == held.print;
    }
    ParseRecv own;
    if (fresh.size() == 1 && between.size() <= kBetweenKept) {
        own = fresh.first()->record;
        remember(m_nreqIndex, fresh.first()->print, own);
    } else if (fresh.isEmpty() && onlyTheSame) {
        own = held.record;
        remember(m_nreqIndex, held.print, own);
    } else {
        // Not to be told apart: its outcome is unknown.
        own.generror();
        own.nreqindex = m_nreqIndex;
    }
    return takeAnswer(own, key, true);
}

// ---- reconnection, re-login and logout

bool ETradeComm::reconnect()
{
    if (breloginflag)
        return true;
    breloginflag = true;
    if (m_brecvingflag) {
        m_brecvingflag = false;
        dropHeld();
        m_sendtime = m_clock();
        const bool told = std::exchange(m_inFlightTold, false);
        // The request on the wire may have been carried out: its outcome is unknown (and told once). The requests
        // behind it were never written; they stay and go out once the session is back (or are told they were not
        // sent).
        if (!m_sendqueue.isEmpty() && m_sendqueue.first().bsended) {
            const ::AsyncSendData written = m_sendqueue.takeFirst();
            if (written.nreqIndex != 0 && !told) {
                // The link is down when it closed under the request, which is told as such, not as a time-out.
                ParseRecv dropped = noAnswerRecord(written.nreqIndex, !m_bconokflag);
                dropped.btipflag = false;
                deliver(written.nobjIndex, written.nreqIndex, dropped, written.kind);
            }
        }
    }
    m_framer.clear();
    // The requests held over the reconnection keep their time from the ask: one whose time runs out before the new
    // session takes it is told it was not sent. One that waited behind the heartbeat has its time from now: the
    // relogin may take it, and the new link then carries it.
    startHeldClocks();
    if (m_dataDelegate && m_dataDelegate->IsJyLocking()) {
        if (bmustreconflag) {
            bmustreconflag = false;
        } else {
            relogin3();
            return false;
        }
    }
    if (!m_reconDelegate || !m_reconDelegate->AsyncReconnect()) {
        relogin3();
        return false;
    }
    return true;
}

void ETradeComm::sessionLostForGood(qint32 objIndex, qint32 reqIndex, ParseRecv& record)
{
    // Marked first: a view told below that sends again meets the lost session at the gate.
    bneedreloginflag = true;
    m_reconnectedToTell = false;
    m_lastLostReconnect = m_clock();
    // No view asked for the heartbeat, so none would tell its answer: the user reads it where the trade panel
    // shows it, once, until the session works again.
    if (reqIndex == 0 && !m_sessionNoticeUp) {
        m_sessionNoticeUp = true;
        emit sessionNotice(QString::fromUtf8(kSessionNotice).arg(record.psErrorNum, record.psErrorData));
    }
    // The server's own answer, shown once; the requests behind it were never written.
    record.btipflag = true;
    if (reqIndex != 0)
        deliver(objIndex, reqIndex, record);
    failHeldRequests();
}

void ETradeComm::endSessionNotice()
{
    if (!std::exchange(m_sessionNoticeUp, false))
        return;
    emit sessionNotice(QString());
}

QString ETradeComm::reconnectedText()
{
    return QString::fromUtf8(kReconnected);
}

QString ETradeComm::slowServerNotSentText()
{
    return QString::fromUtf8(kSlowNotSent);
}

QString ETradeComm::slowServerTimedOutText()
{
    return QString::fromUtf8(kSlowTimedOut);
}

void ETradeComm::relogin3()
{
    // Given up, the session counts as lost: a pause scheduled before does not relog it behind the user's back.
    ++m_sessionEpoch;
    m_reconnectedToTell = false;
    if (m_reconDelegate)
        m_reconDelegate->stopreconnect();
    bneedreloginflag = true;
    breloginflag = false;
    failHeldRequests();
}

void ETradeComm::failHeldRequests()
{
    // Held for a session that did not come back: none of them was written (a request refused for a lost session
    // counts as not written), so each is told it was not sent. Left queued, they would go out unasked whenever a
    // later reconnection succeeds.
    refuseQueued("-101", QString::fromUtf8(kNotSent), false);
}

void ETradeComm::refuseQueued(const char* number, const QString& text, bool tip)
{
    const QList<::AsyncSendData> held = m_sendqueue;
    m_sendqueue.clear();
    // In turn: an answer still waiting to be handed over came for a request made before these.
    for (const ::AsyncSendData& item : held)
        refuse(item.nobjIndex, item.nreqIndex, "R", number, text, tip, item.kind);
}

void ETradeComm::relogin2()
{
    if (tradeLoginFlag)
        relogin();
    else
        relogin3();
}

bool ETradeComm::relogin()
{
    QByteArray body;
    if (m_dataDelegate)
        m_dataDelegate->genReloginData(body);
    if (body.isEmpty()) {
        // The hub could not write the relogin (a kept value would have changed its pairs): nothing goes out, and
        // the reconnection hears it at once instead of waiting for a time-out.
        refuse(loginwindindex, kLoginIndex, "R", "-105", QStringLiteral("重新登录请求无法生成,请重新登录"), false);
        return false;
    }
    const QByteArray packet = frameRequest(body, qint32(body.size()), kLoginIndex);
    m_sendtime = m_clock();
    m_inFlightAskedAt = m_sendtime;
    m_inFlightTold = false;
    m_inFlightKind = TradeRequestKind::Login;
    m_brecvingflag = true;
    m_nobjIndex = qint16(loginwindindex);
    m_nreqIndex = kLoginIndex;
    m_writtenSession = 0;
    if (m_socket)
        m_socket->write(packet);
    return true;
}

void ETradeComm::logout()
{
    // The protocol has no logout request: closing the link is how the server learns that this login has ended.
    dropSocket();
    // No reconnection of this login goes on or starts later.
    ++m_sessionEpoch;
    if (m_reconDelegate)
        m_reconDelegate->stopreconnect();
    m_outageRelogins = 0;
    m_lastLostReconnect.reset();
    m_reconnectedToTell = false;
    endSessionNotice();
    m_bconokflag = false;
    m_blogout = true;
    tradeLoginFlag = false;
    sessionID = 0;
    breloginflag = false;
    m_brecvingflag = false;
    bneedreloginflag = false;
    btipreloginflag = false;
    m_sendqueue.clear();
    m_deliveries.clear();
    m_framer.clear();
    m_givenNumbers.clear();
    m_prints.clear();
    m_printOrder.clear();
    m_ntimeoutnum = 0;
    m_nlastrecvtime = m_clock();
}

ETradeComm::RecordsToCome ETradeComm::recordsToCome(qint32 objIndex, qint32 reqIndex) const
{
    RecordsToCome toCome;
    for (const Delivery& d : m_deliveries)
        if (d.alert.isEmpty() && d.objIndex == objIndex && d.reqIndex == reqIndex && !d.record.IsHeldForRelogin() &&
            !d.record.lateAnswer && !d.record.answersNoRequest)
            ++toCome.settled;
    for (qsizetype i = 0; i < m_sendqueue.size(); ++i) {
        const ::AsyncSendData& item = m_sendqueue[i];
        // The request on the wire whose requester was told already: its answer, if it comes, comes late.
        if (i == 0 && item.bsended && m_inFlightTold)
            continue;
        if (item.nobjIndex == objIndex && item.nreqIndex == reqIndex)
            ++toCome.queued;
    }
    return toCome;
}

void ETradeComm::clearAllRequest()
{
    m_sendqueue.clear();
}

ParseRecv ETradeComm::noAnswerRecord(qint32 reqIndex, bool linkClosed)
{
    ParseRecv record;
    record.psErrorSign = QStringLiteral("T");
    record.psErrorNum = QStringLiteral("-100");
    record.psErrorData = linkClosed ? ParseRecv::linkClosedText() : QString::fromUtf8(kTimedOut);
    record.nreqindex = reqIndex;
    return record;
}

void ETradeComm::deliverTimedOut(qint32 objIndex, qint32 reqIndex, bool linkClosed, bool linkLive,
                                 std::optional<TradeRequestKind> kind)
{
    if (reqIndex == 0)
        return;
    ParseRecv record = noAnswerRecord(reqIndex, linkClosed);
    if (linkLive)
        record.psErrorData = QString::fromUtf8(linkHeardLately() ? kSlowTimedOut : kNoAnswerTimedOut);
    deliver(reqIndex == kLoginIndex && breloginflag ? loginwindindex : objIndex, reqIndex, record,
            kind.value_or(kindOf(reqIndex)));
}

void ETradeComm::refuseStream(const QString& reason)
{
    qCWarning(lcTrade) << "trade reply refused:" << reason;
    // Closed before the request on it is told: what its requester asks then goes out on a new link.
    dropSocket();
    m_bconokflag = false;
    if (m_brecvingflag) {
        // The request on the wire can no longer be answered on this link.
        m_brecvingflag = false;
        if (!m_sendqueue.isEmpty() && m_sendqueue.first().bsended)
            m_sendqueue.removeFirst();
        if (!std::exchange(m_inFlightTold, false))
            deliverTimedOut(m_nobjIndex, m_nreqIndex, false, false, m_inFlightKind);
    }
    if (!bexitflag && tradeLoginFlag && !breloginflag) {
        btipreloginflag = false;
        scheduleReconnect();
    }
}

// ---- watchdog

void ETradeComm::processtimeout()
{
    if (bexitflag)
        return;
    // The request on the wire first: a held request whose time runs out in the step that judges the link dead is
    // told that the link did not come back, not that the server is slow.
    judgeInFlight();
    expireHeldRequests();
}

void ETradeComm::judgeInFlight()
{
    if (!m_brecvingflag)
        return;
    if (!networkOk()) {
        expireInFlight();
        return;
    }
    const qint64 now = m_clock();
    // A login's and a reconnection's own calls have one clock: nothing else waits on their link.
    if (!tradeLoginFlag || breloginflag || IsLoginIndex(m_nreqIndex)) {
        const qint64 limit = (m_nreqIndex == kLoginIndex ? kLoginTimeout : njobtimeout) * 1000;
        if (now - m_inFlightAskedAt > limit)
            expireInFlight();
        return;
    }
    const qint64 limit = qint64(njobtimeout) * 1000;
    if (m_inFlightKind == TradeRequestKind::Link) {
        // The heartbeat carries nothing of the user's and nobody waits on its answer: its link keeps its own limit,
        // so that a server slower than the answer time keeps its session. With a request behind it, the link is
        // judged at the answer time from when the first of them was asked too (not from when the heartbeat was
        // written): a server that answers the heartbeat within the time the user may wait keeps its session, and a
        // silent link is given up for a new one that then carries the request.
        std::optional<qint64> firstAsked;
        for (const ::AsyncSendData& item : m_sendqueue)
            if (!item.bsended && item.kind != TradeRequestKind::Link)
                firstAsked = std::min(firstAsked.value_or(item.madeAt), item.madeAt);
        if (now - std::max(m_sendtime, m_lastByteAt) > kLinkSilenceFactor * limit ||
            (firstAsked && now - std::max(m_sendtime, *firstAsked) > limit))
            expireInFlight();
        return;
    }
    if (!m_inFlightTold && now - m_inFlightAskedAt > limit) {
        // The user has waited the time an answer may take: told now that its outcome is unknown. The link stays
        // open, so an answer that comes late is still read and shown. Answers that come while the requester tells
        // it wait behind it.
        m_inFlightTold = true;
        deliverTimedOut(m_nobjIndex, m_nreqIndex, false, true, m_inFlightKind);
    }
    // The link is judged by the server's own silence since the request was written, not by the queue's wait, and
    // only once an answer is late by as much again as it may take: a slow server keeps its session, and a late
    // answer is still read.
    if (m_clock() - std::max(m_sendtime, m_lastByteAt) > kLinkSilenceFactor * limit)
        expireInFlight();
}

void ETradeComm::expireInFlight(bool linkClosed)
{
    if (!breloginflag && !m_sendqueue.isEmpty())
        m_sendqueue.removeFirst();
    // A requester told already that the outcome is unknown is not told again.
    const QString text = std::exchange(m_inFlightTold, false)
                             ? QString()
                             : QStringLiteral("%1:%2").arg(m_nobjIndex).arg(m_nreqIndex);
    m_brecvingflag = false;
    m_sendtime = m_clock();
    // Whatever arrived of its answer would otherwise run into the next reply.
    m_framer.clear();
    const bool spent = tradeLoginFlag && !breloginflag && !m_blogout && m_socket;
    // A record held for the barrier is no answer now: its answer, if it comes, comes while none of its key waits.
    dropHeld();
    if (spent) {
        // The server may still read and carry out what was written on this link: nothing more is written on it.
        // It is closed before the request is told, so that whatever the user asks after that (the day's orders
        // for an order of unknown outcome) goes out on the next session; what waits behind it goes out there too.
        dropSocket();
        m_bconokflag = false;
    }
    const TradeRequestKind kind = m_inFlightKind;
    if (kind == TradeRequestKind::Link)
        startHeldClocks();
    QTimer::singleShot(0, this,
                       [this, text, linkClosed, spent, kind] { onRecvTimeOut(text, linkClosed, spent, kind); });
}

void ETradeComm::expireHeldRequests()
{
    // At a first login its own requests follow one another; a request waits in the queue only while logged in.
    if (!tradeLoginFlag || m_blogout)
        return;
    const qint64 now = m_clock();
    QList<::AsyncSendData> expired;
    for (qsizetype i = 0; i < m_sendqueue.size();) {
        const ::AsyncSendData& item = m_sendqueue.at(i);
        // The login and the key exchange keep the login's clock; any other request, a login's own query among
        // them, is told once its time from the ask has run out.
        if (!item.bsended && item.askedAt && !IsLoginIndex(item.nreqIndex) &&
            now - *item.askedAt > qint64(njobtimeout) * 1000)
            expired.append(m_sendqueue.takeAt(i));
        else
            ++i;
    }
    // Never written (or refused for a lost session and held since): nothing of it stands at the server, and it
    // will not go out now that its requester has been told. Held behind a request on a link that works, it waited
    // for a slow server, not for a link.
    const QString text = QString::fromUtf8(!linkWorking() || !m_brecvingflag ? kNotSent
                                           : linkHeardLately()               ? kSlowNotSent
                                                                             : kNoAnswerNotSent);
    for (const ::AsyncSendData& item : expired)
        refuse(item.nobjIndex, item.nreqIndex, "R", "-101", text, false, item.kind);
}

void ETradeComm::onRecvTimeOut(const QString& text, bool linkClosed, bool linkSpent,
                               std::optional<TradeRequestKind> kind)
{
    m_ntimeoutnum += 1;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const qint32 objIndex = text.left(colon).toInt();
        const qint32 reqIndex = text.mid(colon + 1).toInt();
        deliverTimedOut(objIndex, reqIndex, linkClosed, false, kind);
    }
    // Key-exchange calls are not retried.
    if (!m_sendqueue.isEmpty() &&
        (m_sendqueue.first().nreqIndex == kTouchIndex || m_sendqueue.first().nreqIndex == kShakeIndex))
        m_sendqueue.removeFirst();
    if (breloginflag || m_brecvingflag || m_blogout)
        return;
    if (linkSpent) {
        // The link of the request that got no answer is closed: the next session takes what waits (unless the
        // session already counts as lost, when a request of the user's starts the next relogin).
        if (tradeLoginFlag && !bneedreloginflag && !m_socket) {
            btipreloginflag = false;
            scheduleReconnect();
        }
        return;
    }
    sendnextreq();
}
