#include "ui/shell/EUMainView.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/EUBottom.h"
#include "ui/quotes/EUF10.h"
#include "ui/quotes/EUGrid.h"
#include "ui/quotes/EUKey.h"
#include "ui/quotes/EUZst.h"
#include "ui/quotes/StockArray.h"
#include "ui/shell/EUMine.h"
#include "ui/shell/EUWebView.h"

#include <QLoggingCategory>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.ui.shell.debug" on.
Q_LOGGING_CATEGORY(lcMainView, "qh.ui.shell", QtInfoMsg)
} // namespace

EUMainView::EUMainView(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent), viewRect(frame)
{
    const double W = frame.width();
    const double H = frame.height();
    // Keys typed into the view itself take the same road as those of its screens.
    setOperProcessDelegate(this);

    stockArray = std::make_unique<StockArray>();
    stockArray->readData();

    euBottom = new EUBottom(flipped(QRectF(0, 0, W, kBottomHeight)), theData, this);
    euBottom->setOperProcessDelegate(this);
    euBottom->show();
    euBottom->getDpData();
    euBottom->showTips();

    const QRect screen = flipped(QRectF(0, kBottomHeight, W, H - kBottomHeight));
    euGrid = new EUGrid(screen, theData, this);
    euGrid->setOperProcessDelegate(this);
    euGrid->setOperVOVDelegate(this);

    euZst = new EUZst(screen, theData, this);
    euZst->setOperProcessDelegate(this);
    euZst->setOperVOVDelegate(this);
    euZst->hq->setOperProcessDelegate(this);
    euZst->hq->setOperVOVDelegate(this);
    euZst->zst->setOperProcessDelegate(this);
    euZst->fxt->setOperProcessDelegate(this);

    euFxt = new EUFxt(this);
    euFxt->setGeometry(screen);
    euFxt->setOperProcessDelegate(this);

    webView = new EUWebView(screen, theData, this);
    webView->setOperProcessDelegate(this);

    euF10 = new EUF10(screen, theData, this);
    euF10->setOperProcessDelegate(this);

    euKey = new EUKey(flipped(QRectF(W - kKeyWidth - kKeyRightMargin, kBottomHeight, kKeyWidth, kKeyHeight)),
                      theData, this);
    euKey->setOperProcessDelegate(this);

    const double bottomHeight = euBottom->height();
    euMine = new EUMine(flipped(QRectF(0, bottomHeight, W, kTradeHeight)), theData, this);
    euMine->setOperProcessDelegate(this);

    for (QWidget* view : {static_cast<QWidget*>(euGrid), static_cast<QWidget*>(euZst),
                          static_cast<QWidget*>(euFxt), static_cast<QWidget*>(webView),
                          static_cast<QWidget*>(euF10), static_cast<QWidget*>(euKey),
                          static_cast<QWidget*>(euMine)})
        view->hide();

    if (theData && theData->g_pEComm)
        theData->g_pEComm->setMenuDelegate(this);

    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &EUMainView::getTheRefreshData);
    // The lock check runs every second from one second after construction, for the life of the view.
    m_autoLockTimer.setInterval(1000);
    connect(&m_autoLockTimer, &QTimer::timeout, this, &EUMainView::OnAutoLockScreen);
    m_autoLockTimer.start();
}

EUMainView::~EUMainView()
{
    if (eGetData && eGetData->g_pEComm)
        eGetData->g_pEComm->setMenuDelegate(nullptr);
}

QRect EUMainView::flipped(const QRectF& frame) const
{
    const double H = viewRect.height();
    return QRectF(frame.x(), H - frame.y() - frame.height(), frame.width(), frame.height()).toAlignedRect();
}

QList<EUBase*> EUMainView::screens() const
{
    return {euGrid, euZst, euF10, webView};
}

void EUMainView::setScreenFrame(EUBase* view, const QRectF& frame)
{
    const QRect geometry = flipped(frame);
    if (view == euGrid)
        euGrid->setFrame(geometry);
    else if (view == euZst)
        euZst->setFrame(geometry);
    else if (view == euF10)
        euF10->setFrame(geometry);
    else if (view == webView)
        webView->setFrame(geometry);
    else
        view->setGeometry(geometry);
}

void EUMainView::applyLayout(bool tradeShown)
{
    const double W = viewRect.width();
    const double H = viewRect.height();
    const double bottom = tradeShown ? kBottomHeight + kTradeHeight : kBottomHeight;
    for (EUBase* view : screens())
        setScreenFrame(view, QRectF(0, bottom, W, H - bottom));
    euKey->setGeometry(flipped(QRectF(W - kKeyWidth - kKeyRightMargin, bottom, kKeyWidth, kKeyHeight)));
    if (tradeView)
        tradeView->setGeometry(flipped(QRectF(0, kBottomHeight, W, kTradeHeight)));
}

void EUMainView::dealTradeViewShow()
{
    const bool loggedIn = eGetData && eGetData->tradeLoginFlag;
    if (!tradeView && loggedIn) {
        const double W = viewRect.width();
        tradeView = TradePanel::create(flipped(QRectF(0, euBottom->height(), W, kTradeHeight)), eGetData, this);
        tradeView->hide();
        if (eGetData->g_TradeComm)
            tradeView->tradeindex = eGetData->g_TradeComm->areceiver()->SetWinobjs(tradeView);
        tradeView->attachMainView(this, this, this);
    }
    dealResizeViewShow();
    if (currFunc == 6001 || currFunc == 6002)
        euZst->getHqData(euZst->gpcode, euZst->setcode, false);
}

void EUMainView::dealResizeViewShow()
{
    const bool shown = eGetData && eGetData->tradeLoginFlag && tradeShowFlag && tradeView;
    if (tradeView) {
        tradeView->setVisible(shown);
        if (shown)
            tradeView->raise();
    }
    applyLayout(shown);
    euBottom->setGeometry(flipped(QRectF(0, 0, viewRect.width(), kBottomHeight)));
}

void EUMainView::ChangeTradeViewSizeShow(qint32 flag)
{
    if (!eGetData || !eGetData->tradeLoginFlag || !tradeView || (flag != 0 && flag != 1))
        return;
    tradeView->show();
    tradeView->raise();
    if (flag == 1) {
        applyLayout(true);
        return;
    }
    const double W = viewRect.width();
    const double H = viewRect.height();
    for (EUBase* view : screens())
        setScreenFrame(view, QRectF(0, H, W, kBottomHeight));
    euKey->setGeometry(
        flipped(QRectF(W - kKeyWidth - kKeyRightMargin, kBottomHeight + kTradeHeight, kKeyWidth, kKeyHeight)));
    tradeView->setGeometry(flipped(QRectF(0, euBottom->height(), W, H - kBottomHeight)));
    euBottom->setGeometry(flipped(QRectF(0, 0, W, kBottomHeight)));
}

void EUMainView::clearAllView()
{
    for (QWidget* view : {static_cast<QWidget*>(euGrid), static_cast<QWidget*>(euZst),
                          static_cast<QWidget*>(euFxt), static_cast<QWidget*>(euF10),
                          static_cast<QWidget*>(webView), static_cast<QWidget*>(euMine)})
        view->hide();
}

void EUMainView::OnScreenSizeChange(float width, float height)
{
    EUBase::OnScreenSizeChange(width, height);
    qCDebug(lcMainView, "OnScreenSizeChange  and height is %f", double(height));
    viewRect = QRectF(0, 0, width, height);
    dealResizeViewShow();
}

void EUMainView::focusCurrView()
{
    if (currView)
        currView->setFocus(Qt::OtherFocusReason);
}

void EUMainView::minButtonClick()
{
    tradeShowFlag = false;
    focusCurrView();
    dealTradeViewShow();
}

void EUMainView::changeSizeButtonClick(qint32 flag)
{
    tradeShowFlag = true;
    focusCurrView();
    ChangeTradeViewSizeShow(flag);
}

void EUMainView::closeButtonClick()
{
    closeTrade(true);
}

void EUMainView::closeButtonClick2()
{
    closeTrade(false);
}

void EUMainView::closeTrade(bool exitMark)
{
    if (tradeView)
        tradeView->cleandata();
    // The lock screen goes before the logout that forgets the password it checks.
    if (eGetData && eGetData->clientinfos && eGetData->clientinfos->m_blocking)
        unlockButtonClick();
    if (eGetData && exitMark)
        eGetData->bexitsysflag = true;
    if (eGetData)
        eGetData->logoutTrade();
    dealTradeViewShow();
    if (showBodyDelegate* d = showDelegate())
        d->dealTradeMenu();
    if (tradeView) {
        // The next trade login builds a fresh panel with a registry index of its own.
        tradeView->hide();
        tradeView->deleteLater();
        tradeView = nullptr;
    }
}

void EUMainView::lockButtonClick()
{
    if (!eGetData || !eGetData->tradeLoginFlag || !eGetData->clientinfos)
        return;
    eGetData->clientinfos->m_blocking = true;
    if (tradeView)
        tradeView->showlockscreen();
}

void EUMainView::unlockButtonClick()
{
    if (tradeView)
        tradeView->unlockscreen();
}

void EUMainView::tradeDBPHZunlockscreen()
{
    if (tradeView)
        tradeView->DBPHZunlockscreen();
}

void EUMainView::tradeDBPHZinputGDDM()
{
    if (tradeView)
        tradeView->getDBPHZ_GDDM();
}
