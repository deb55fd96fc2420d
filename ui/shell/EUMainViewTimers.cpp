// The main view's clocks: the quote refresh loop, the code-table load with the host's initialisation countdown,
// and the auto-lock check; and its handling of its own quote replies.

#include "ui/shell/EUMainView.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/records/ClientInfo.h"
#include "client/records/localCache.h"
#include "ui/quotes/EUBottom.h"
#include "ui/quotes/EUGrid.h"
#include "ui/quotes/EUZst.h"

#include <QLoggingCategory>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.ui.shell.debug" on.
Q_LOGGING_CATEGORY(lcTimers, "qh.ui.shell", QtInfoMsg)
} // namespace

namespace {

constexpr qint32 kBaseDataFunc = 4200;
constexpr qint32 kCodePageFunc = 4210;
constexpr int kRefreshFirst = 8 * 60 + 30; // 08:30 host time
constexpr int kRefreshLast = 15 * 60 + 5;  // 15:05
constexpr int kGraceFirst = 8 * 60 + 31;   // no time-out back-off from 08:31 to 09:29
constexpr int kGraceLast = 9 * 60 + 29;

bool autoRefreshOn(const EGetData* hub)
{
    return hub && hub->clientinfos && hub->clientinfos->hqParams && hub->clientinfos->hqParams->bautorefreshhq;
}

} // namespace

void EUMainView::armRefresh()
{
    const float span = eGetData ? eGetData->refreshTime : 0;
    m_refreshTimer.start(int(std::max(0.0f, span) * 1000));
}

void EUMainView::cancelRefresh()
{
    m_refreshTimer.stop();
}

void EUMainView::sendQuote(const QByteArray& body)
{
    if (eGetData && eGetData->g_pEComm)
        eGetData->g_pEComm->AsyncSendData(body, qint32(body.size()), windindex, kReqIndex);
}

void EUMainView::requestBaseData()
{
    sendQuote(EGetData::getHostBaseDataReqEx());
    reloadFlag = true;
}

void EUMainView::requestCodePage(qint32 market, qint32 offset)
{
    sendQuote(EGetData::getAllStockChainReq(market, offset, kPageSize));
}

void EUMainView::getTheRefreshData()
{
    if (!eGetData)
        return;
    EComm* comm = eGetData->g_pEComm;
    if (eGetData->b_yesterday > 0) {
        cancelRefresh();
        armRefresh();
        return;
    }
    // The network comes before the auto-refresh choice: the bottom bar tells a lost network either way.
    if (eGetData->netStat == 0) {
        qCDebug(lcTimers, "NotReachable");
        m_euBottom->showTips();
        cancelRefresh();
        armRefresh();
        return;
    }
    if (!autoRefreshOn(eGetData)) {
        cancelRefresh();
        armRefresh();
        return;
    }
    if (reloadFlag) {
        m_euBottom->getDpData();
        if (currFunc == 6001 || currFunc == 6002) {
            m_euZst->setReloadFlag(true);
            m_euZst->getRefreshData();
        } else if (currFunc == 6004) {
            m_euGrid->getTheData(-1, -1);
        }
        reloadFlag = false;
        armRefresh();
        return;
    }
    // The host's date and time of day: the local clock moved by the host's offset, with full calendar carries.
    const QDateTime host = eGetData->serverNow();
    if (!host.isValid()) {
        requestBaseData();
        return;
    }
    const QDate date = host.date();
    if (date.year() * 10000 + date.month() * 100 + date.day() != eGetData->sysYMD) {
        // A new trading day, or the base data not known yet: its answer restarts the loop.
        requestBaseData();
        return;
    }
    const int t = host.time().hour() * 60 + host.time().minute();
    const bool grace = t >= kGraceFirst && t <= kGraceLast;
    if (!grace && comm && !comm->connFlag() && comm->ntimeoutnum() >= 2) {
        m_euBottom->showTips();
        cancelRefresh();
        armRefresh();
        return;
    }
    if (t >= kRefreshFirst && t <= kRefreshLast) {
        m_euBottom->getDpData();
        if (currFunc == 6001 || currFunc == 6002)
            m_euZst->getRefreshData();
        else if (currFunc == 6004)
            m_euGrid->refreshTheData();
        else
            m_euGrid->refreshTheData2();
    }
    armRefresh();
}

void EUMainView::OnReceiveData(qint32 funcId, qint32, const HqResultData& result)
{
    if (!eGetData)
        return;
    EComm* comm = eGetData->g_pEComm;
    if (result.resultStat < 1) {
        eGetData->initStockChainFlag = false;
        if (comm && comm->initFlag()) {
            comm->setInitFlag(false);
            m_euBottom->setTips(QStringLiteral("重连失败！"));
            getTheRefreshData();
        } else {
            cancelRefresh();
            armRefresh();
        }
    }
    // A failed base-data answer carries no date and no counts: read as one, it would empty the code tables and
    // the date until a later pass loaded them again. They stay as they are; the next pass asks again.
    if (funcId == kBaseDataFunc && result.resultStat >= 1)
        onBaseData(result);
    else if (funcId == kCodePageFunc)
        onCodePage(result);
}

void EUMainView::onBaseData(const HqResultData& result)
{
    eGetData->getHostBaseDataAnsEx(result);
    if (eGetData->szStockArray.size() == eGetData->szStockNum &&
        eGetData->shStockArray.size() == eGetData->shStockNum) {
        eGetData->initStockChainFlag = false;
        if (eGetData->g_pEComm && eGetData->g_pEComm->initFlag())
            eGetData->g_pEComm->setInitFlag(false);
        getTheRefreshData();
        return;
    }
    eGetData->initStockChainFlag = true;
    eGetData->szStockRec = 0;
    eGetData->shStockRec = 0;
    m_emptyPages = 0;
    cancelRefresh();
    m_euBottom->setTips(QStringLiteral("正在更新股票信息......"));
    eGetData->szStockArray.clear();
    eGetData->shStockArray.clear();
    requestCodePage(0, 0);
}

void EUMainView::onCodePage(const HqResultData& result)
{
    EGetData& hub = *eGetData;
    const bool shenzhen = hub.szStockRec < hub.szStockNum;
    if (!shenzhen && hub.shStockRec >= hub.shStockNum)
        return;
    const qint32 count = hub.getAllStockChainAsn(result);
    if (count <= 0) {
        // A page without codes is asked for again a few times; then the load ends rather than keep the quote
        // screens blocked.
        if (++m_emptyPages > kEmptyPageRetries) {
            hub.initStockChainFlag = false;
            m_euBottom->showTips();
            armRefresh();
            return;
        }
    } else {
        m_emptyPages = 0;
    }
    if (shenzhen) {
        hub.szStockRec = qint16(hub.szStockRec + count);
        if (hub.szStockRec < hub.szStockNum)
            requestCodePage(0, hub.szStockRec);
        else
            requestCodePage(1, hub.shStockRec);
        return;
    }
    hub.shStockRec = qint16(hub.shStockRec + count);
    if (hub.shStockRec < hub.shStockNum) {
        requestCodePage(1, hub.shStockRec);
        return;
    }
    endCodeLoad();
}

void EUMainView::endCodeLoad()
{
    EGetData& hub = *eGetData;
    hub.gpdmlInfo.szGPArray = hub.szStockArray;
    hub.gpdmlInfo.shGPArray = hub.shStockArray;
    if (hub.clientinfos && hub.clientinfos->caches)
        hub.clientinfos->caches->SaveGpdml(&hub.gpdmlInfo);
    hub.initStockChainFlag = false;
    if (hub.g_pEComm)
        hub.g_pEComm->setInitFlag(false);
    m_euBottom->setTips(QString());
    m_euBottom->showTips();
    getTheRefreshData();
}

void EUMainView::afterReconnRefresh()
{
    cancelRefresh();
    reloadFlag = true;
    getTheRefreshData();
}

void EUMainView::reloadAtNextRefresh()
{
    // The loop keeps its own pace: a server that fails at once is asked again one refresh span later.
    reloadFlag = true;
}

void EUMainView::showConnTips()
{
    m_euBottom->showTips();
}

void EUMainView::showInitConnTips()
{
    if (eGetData)
        eGetData->initStockChainFlag = true;
    cancelRefresh();
    m_euZst->clearScreenInInit();
    m_euBottom->showInitTips();
    initRefreshTimer = std::make_unique<QTimer>();
    initRefreshTimer->setInterval(1000);
    connect(initRefreshTimer.get(), &QTimer::timeout, this, &EUMainView::checkTheInitRefresh);
    initRefreshTimer->start();
}

void EUMainView::checkTheInitRefresh()
{
    m_euBottom->theRepeatCount -= 1;
    m_euBottom->showRefreshTips();
    if (m_euBottom->theRepeatCount > 0)
        return;
    m_euBottom->showAfterInitTips();
    if (initRefreshTimer) {
        initRefreshTimer->stop();
        initRefreshTimer.release()->deleteLater(); // this tick may come from inside the timer
    }
    reloadFlag = true;
    sendQuote(EGetData::getHostBaseDataReqEx());
}

void EUMainView::lockScreen()
{
    if (m_tradeView)
        m_tradeView->showlockscreen();
}

void EUMainView::OnAutoLockScreen()
{
    if (!eGetData || !eGetData->tradeLoginFlag || !eGetData->clientinfos || eGetData->clientinfos->m_blocking)
        return;
    const float elapsed = float(eGetData->now().toSecsSinceEpoch() - eGetData->m_nlastopertime);
    if (elapsed >= eGetData->njylockspan * 60) {
        eGetData->clientinfos->m_blocking = true;
        if (m_tradeView)
            m_tradeView->showlockscreen();
        closeFastOrderUnderLock();
    }
}
