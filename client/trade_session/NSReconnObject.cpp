#include "client/trade_session/NSReconnObject.h"

#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/trade/ParseRecv.h"
#include "platform/AlertService.h"

#include <QPointer>
#include <QTimer>

#include <utility>

NSReconnObject::NSReconnObject(EGetData* hub, QObject* parent) : QObject(parent), eGetData(hub)
{
    ETradeComm* trade = eGetData ? eGetData->g_TradeComm : nullptr;
    if (trade) {
        windindex = trade->areceiver()->SetWinobjs(this);
        trade->loginwindindex = windindex;
        trade->setMyreconDelegate(this);
        link.connect = [this, trade] { return trade->connect(false, true, eGetData->nyybsHT); };
        link.relogin2 = [trade] { trade->relogin2(); };
        link.relogin3 = [trade] { trade->relogin3(); };
    }
    link.startExchange = [this] {
        if (m_t2ee)
            m_t2ee->StartSSLShake();
    };
    initT2ee();
}

NSReconnObject::~NSReconnObject()
{
    if (eGetData && eGetData->g_TradeComm && eGetData->g_TradeComm->myreconDelegate() == this)
        eGetData->g_TradeComm->setMyreconDelegate(nullptr);
}

void NSReconnObject::initT2ee()
{
    m_t2ee = std::make_unique<KivT2EEEx>(eGetData);
    m_t2ee->mydelegate = this;
    m_t2ee->m_breloginflag = true;
}

TradeSiteInfo* NSReconnObject::sites() const
{
    if (!eGetData || !eGetData->clientinfos)
        return nullptr;
    return eGetData->nyybsHT != 0 ? &eGetData->clientinfos->localxyjysites : &eGetData->clientinfos->localjysites;
}

qint32 NSReconnObject::siteCount() const
{
    const TradeSiteInfo* list = sites();
    return list ? qint32(list->tradesites.size()) : 0;
}

bool NSReconnObject::networkDown() const
{
    return !eGetData || eGetData->netStat == 0;
}

void NSReconnObject::later(int ms, void (NSReconnObject::*step)())
{
    QTimer::singleShot(ms, this, step);
}

bool NSReconnObject::AsyncReconnect()
{
    if (m_breconning)
        return true;
    if (networkDown())
        return false;
    // A reconnection that starts from a healthy session begins a new outage; one that starts after a give-up
    // (a request or the heartbeat trying again) belongs to the outage the user was already told of.
    if (!eGetData->g_TradeComm || !eGetData->g_TradeComm->bneedreloginflag) {
        m_outageTold = false;
        m_outageAnswer = OutageAnswer::NotAsked;
    }
    m_heldAnswer = m_outageAnswer;
    m_pendingTried = false;
    m_nfirstindex = -1;
    m_ncurindex = -1;
    m_bfirstflag = true;
    m_breconning = true;
    m_afterConnect = AfterConnect::Nothing;
    const TradeSiteInfo* list = sites();
    m_nsavedlast = list ? list->nlastindex : -1;
    later(timing.firstAttemptMs, &NSReconnObject::doasyncReconn);
    return true;
}

void NSReconnObject::stopReconn()
{
    m_afterConnect = AfterConnect::Nothing;
    // Ended without the site taking the password the change sent (refused for another reason, not answered, given
    // up): nothing showed it holds that one, and the kept one stays.
    if (std::exchange(m_pendingTried, false))
        eGetData->swapPendingJymm();
    // A reconnection that did not succeed leaves the last good site as it was.
    TradeSiteInfo* list = sites();
    if (m_breconning && list && list->nlastindex != m_nsavedlast)
        list->nlastindex = m_nsavedlast;
    m_breconning = false;
}

qint32 NSReconnObject::connectCurrent()
{
    TradeSiteInfo* list = sites();
    if (list && m_ncurindex >= 0 && m_ncurindex < list->tradesites.size())
        list->nlastindex = m_ncurindex;
    return link.connect ? link.connect() : -1;
}

void NSReconnObject::doasyncReconn()
{
    // A step scheduled before the reconnection was stopped (a logout, a new login) does nothing.
    if (!m_breconning)
        return;
    if (networkDown()) {
        if (link.relogin3)
            link.relogin3();
        return;
    }
    const qint32 count = siteCount();
    if (m_nfirstindex < 0 && m_ncurindex < 0) {
        const TradeSiteInfo* list = sites();
        const qint32 last = list ? list->nlastindex : -1;
        m_ncurindex = last >= 0 && last < count ? last : 0;
        m_nfirstindex = m_ncurindex;
    } else {
        m_ncurindex = m_ncurindex + 1 < count ? m_ncurindex + 1 : 0;
    }
    // Started only: the key exchange waits until the connection is up (set first: a connect may report back
    // before it returns).
    m_afterConnect = AfterConnect::Exchange;
    m_linkClosed = false;
    if (connectCurrent() < 0) {
        m_afterConnect = AfterConnect::Nothing;
        m_bfirstflag = false;
        doAfterReconnFailed();
    }
}

void NSReconnObject::reconnLinkResult(bool connected)
{
    const AfterConnect next = m_afterConnect;
    m_afterConnect = AfterConnect::Nothing;
    if (!m_breconning || next == AfterConnect::Nothing)
        return; // a link lost later fails the request on it, which brings its own answer
    if (!connected) {
        if (next == AfterConnect::Exchange)
            m_bfirstflag = false;
        m_linkClosed = false;
        doAfterReconnFailed();
        return;
    }
    if (link.startExchange)
        link.startExchange();
}

void NSReconnObject::StartLogin(bool ok)
{
    if (!m_breconning)
        return;
    if (ok) {
        if (link.relogin2)
            link.relogin2();
        return;
    }
    m_bfirstflag = false;
    m_linkClosed = m_t2ee && m_t2ee->linkClosed;
    // The exchange told its failure itself: giving up adds no second alert for it.
    if (m_t2ee && m_t2ee->failureTold)
        m_outageTold = true;
    doAfterReconnFailed();
}

void NSReconnObject::relogin2()
{
    if (!m_breconning)
        return;
    // A new link: a server that keeps its keys per link reads nothing on it before a key exchange of its own.
    m_afterConnect = AfterConnect::Exchange;
    if (connectCurrent() < 0) {
        m_afterConnect = AfterConnect::Nothing;
        m_linkClosed = false;
        doAfterReconnFailed();
    }
}

void NSReconnObject::giveUp(bool tell)
{
    if (tell && !m_outageTold) {
        m_outageTold = true;
        platform::showAlert(m_linkClosed ? ParseRecv::linkClosedText() : ETradeComm::unreachableText());
    }
    if (link.relogin3)
        link.relogin3();
}

void NSReconnObject::doAfterReconnFailed()
{
    if (!m_breconning)
        return;
    const qint32 count = siteCount();
    if (networkDown() || count <= 1) {
        giveUp(!networkDown());
        return;
    }
    const qint32 next = m_ncurindex + 1 < count ? m_ncurindex + 1 : 0;
    if (next == m_nfirstindex) {
        giveUp(true);
        return;
    }
    if (m_heldAnswer != OutageAnswer::NotAsked) {
        // Asked already in an earlier reconnection of this outage: the answer given then holds, without the
        // question coming back every heartbeat.
        handleResult(m_heldAnswer == OutageAnswer::NextSite ? 1 : 0);
        return;
    }
    const TradeSite& site = sites()->tradesites.at(next);
    platform::AlertChoice alert;
    alert.message = confirmMessage();
    alert.defaultButton = QStringLiteral("是");
    alert.alternateButton = QStringLiteral("否");
    alert.otherButton = QStringLiteral("退出交易");
    alert.informativeText = QStringLiteral("连接交易服务器失败,是否连接下一个交易服务器:%1(%2:%3)?")
                                .arg(site.sname, site.ip)
                                .arg(site.nport);
    const qint64 result = platform::showAlertChoice(alert);
    if (result == 1)
        m_outageAnswer = OutageAnswer::NextSite;
    else if (result == 0)
        m_outageAnswer = OutageAnswer::Stop;
    handleResult(result);
}

void NSReconnObject::handleResult(qint64 result)
{
    if (result == 1) {
        later(timing.laterStepMs, &NSReconnObject::doasyncReconn);
    } else if (result == 0) {
        if (link.relogin3)
            link.relogin3();
    } else {
        stopReconn();
        if (logoutTrade)
            logoutTrade();
    }
}

bool NSReconnObject::OnReceiveData(qint32 reqIndex, ParseRecv* parser)
{
    if (!parser || !eGetData)
        return true;
    // Paired by the trade client with no request waiting (a server's copy of an earlier answer): no relogin's.
    if (parser->fate() == ParseRecv::Fate::NotThisRequest || reqIndex != ETradeComm::kLoginIndex)
        return true;
    TradeSiteInfo* list = sites();
    if (parser->bsucflag && list && m_ncurindex >= 0 && m_ncurindex != m_nsavedlast) {
        list->nlastindex = m_ncurindex;
        m_nsavedlast = m_ncurindex;
        if (const auto& caches = eGetData->clientinfos->caches) {
            if (eGetData->nyybsHT != 0)
                caches->SaveLocalXYJySite(list);
            else
                caches->SaveLocalJySite(list);
        }
    }
    if (parser->IsTimeOut2()) {
        m_linkClosed = parser->IsLinkClosed();
        if (m_bfirstflag && !networkDown()) {
            m_bfirstflag = false;
            later(timing.laterStepMs, &NSReconnObject::relogin2);
        } else {
            m_bfirstflag = false;
            later(timing.laterStepMs, &NSReconnObject::doAfterReconnFailed);
        }
        return true;
    }
    m_bfirstflag = false;
    if (!parser->bsucflag && parser->psErrorSign == QLatin1String("F") &&
        parser->psErrorData.contains(QStringLiteral("密码"))) {
        // A trade password change whose outcome is unknown may have taken: once the site refuses the kept password,
        // the relogin is tried once more with the one that change sent; refused again, the kept one stays.
        if (!m_pendingTried && eGetData->swapPendingJymm()) {
            m_pendingTried = true;
            later(timing.laterStepMs, &NSReconnObject::relogin2);
            return true;
        }
        if (std::exchange(m_pendingTried, false))
            eGetData->swapPendingJymm();
    }
    if (!parser->bsucflag && parser->psErrorSign == QLatin1String("F")) {
        if (eGetData->g_TradeComm)
            eGetData->g_TradeComm->bneedreloginflag = false;
        // The session cannot be rebuilt; the user learns why before the login window comes.
        platform::showAlert(QStringLiteral("交易断线重连后登录失败!\r%1").arg(parser->psErrorData));
        // What was held for it never went out, and is told so.
        if (eGetData->g_TradeComm)
            eGetData->g_TradeComm->failHeldRequests();
        later(timing.laterStepMs, &NSReconnObject::autochangeuser);
        stopReconn();
        return true;
    }
    if (parser->bsucflag) {
        m_outageTold = false;
        m_outageAnswer = OutageAnswer::NotAsked;
        // The site took the password the relogin went with, the kept one or (tried after it) the one the change
        // sent, which is kept by now: the other one goes.
        m_pendingTried = false;
        eGetData->setPendingJymm(QString());
    }
    eGetData->getReloginInfo(parser);
    stopReconn();
    if (ETradeComm* trade = eGetData->g_TradeComm) {
        trade->breloginflag = false;
        // The requests held while the link was rebuilt go out now, under the new session.
        trade->sendnextreq();
    }
    return true;
}

void NSReconnObject::autochangeuser()
{
    if (showLoginWindow)
        showLoginWindow();
}
