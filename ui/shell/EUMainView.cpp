/*
 * Builds the screens hidden, lays them out above the bottom bar, and carries the trade panel from
 * creation to deletion. tradeLoginFlag and tradeShowFlag together decide whether the panel is
 * seen: dealTradeViewShow makes it once logged in, dealResizeViewShow works out its visibility,
 * and applyLayout shares out the height. Layouts compute bottom-up frames from viewRect and pass
 * them through flipped, so viewRect has to be current first. Closing cleans and unlocks the panel
 * before the logout and deletes it last.
 */
#include "ui/shell/EUMainView.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/kit/KivKeyboard.h"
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
#include <QThread>
#include <QTimer>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.ui.shell.debug" on.
Q_LOGGING_CATEGORY(lcMainView, "qh.ui.shell", QtInfoMsg)

// Deletes the object once every event loop opened deeper than level has ended. A trade answer's handler may be
// waiting on the user in an alert when a later answer, read inside that alert, closes the trade: deleted there, the
// handler would go on in a panel that is gone once the alert is closed.
void deleteOnceUnwound(QObject* object, int level)
{
    // For a panel made at level 1 and closed inside an alert at level 2, 2 <= 1 fails and the
    // check is put off; once the alert has returned, the level is 1 and deleteLater runs.
    if (QThread::currentThread()->loopLevel() <= level) {
        object->deleteLater();
        return;
    }
    // The object is also the timer's context, so if its parent destroys it first, the pending
    // check is dropped and never touches a dead pointer.
    QTimer::singleShot(50, object, [object, level] { deleteOnceUnwound(object, level); });
}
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

    m_euBottom = new EUBottom(flipped(QRectF(0, 0, W, kBottomHeight)), theData, this);
    m_euBottom->setOperProcessDelegate(this);
    m_euBottom->show();
    m_euBottom->getDpData();
    m_euBottom->showTips();

    const QRect screen = flipped(QRectF(0, kBottomHeight, W, H - kBottomHeight));
    m_euGrid = new EUGrid(screen, theData, this);
    m_euGrid->setOperProcessDelegate(this);
    m_euGrid->setOperVOVDelegate(this);

    m_euZst = new EUZst(screen, theData, this);
    m_euZst->setOperProcessDelegate(this);
    m_euZst->setOperVOVDelegate(this);
    m_euZst->hq()->setOperProcessDelegate(this);
    m_euZst->hq()->setOperVOVDelegate(this);
    m_euZst->zst()->setOperProcessDelegate(this);
    m_euZst->fxt()->setOperProcessDelegate(this);

    m_euFxt = new EUFxt(this);
    m_euFxt->setGeometry(screen);
    m_euFxt->setOperProcessDelegate(this);

    m_webView = new EUWebView(screen, theData, this);
    m_webView->setOperProcessDelegate(this);

    m_euF10 = new EUF10(screen, theData, this);
    m_euF10->setOperProcessDelegate(this);

    m_euKey = new EUKey(flipped(QRectF(W - kKeyWidth - kKeyRightMargin, kBottomHeight, kKeyWidth, kKeyHeight)),
                        theData, this);
    m_euKey->setOperProcessDelegate(this);

    const double bottomHeight = m_euBottom->height();
    m_euMine = new EUMine(flipped(QRectF(0, bottomHeight, W, kTradeHeight)), theData, this);
    m_euMine->setOperProcessDelegate(this);

    // Qt shows children along with their parent unless they were hidden explicitly; without this
    // the screens would appear stacked on each other.
    for (QWidget* view : {static_cast<QWidget*>(m_euGrid), static_cast<QWidget*>(m_euZst),
                          static_cast<QWidget*>(m_euFxt), static_cast<QWidget*>(m_webView),
                          static_cast<QWidget*>(m_euF10), static_cast<QWidget*>(m_euKey),
                          static_cast<QWidget*>(m_euMine)})
        view->hide();

    if (theData && theData->g_pEComm)
        theData->g_pEComm->setMenuDelegate(this);

    // Single shot: one arming gives one refresh, and the loop goes on only if it is armed again,
    // as quoteProcess does when bautorefreshhq is set.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &EUMainView::getTheRefreshData);
    // The lock check runs every second from one second after construction, for the life of the view.
    m_autoLockTimer.setInterval(1000);
    connect(&m_autoLockTimer, &QTimer::timeout, this, &EUMainView::OnAutoLockScreen);
    m_autoLockTimer.start();
}

EUMainView::~EUMainView()
{
    // The comm object was given this view as its menu delegate; clearing it keeps later menu calls
    // from reaching a destroyed view.
    if (eGetData && eGetData->g_pEComm)
        eGetData->g_pEComm->setMenuDelegate(nullptr);
}

// Turns the bottom-left origin into Qt's top-left one. In a view 800 high, a frame at y 20 with
// height 285 gets the top 800 - 20 - 285 = 495. toAlignedRect rounds outward, so a fractional
// frame grows to whole pixels.
QRect EUMainView::flipped(const QRectF& frame) const
{
    const double H = viewRect.height();
    return QRectF(frame.x(), H - frame.y() - frame.height(), frame.width(), frame.height()).toAlignedRect();
}

QList<EUBase*> EUMainView::screens() const
{
    return {m_euGrid, m_euZst, m_euF10, m_webView};
}

void EUMainView::setScreenFrame(EUBase* view, const QRectF& frame)
{
    const QRect geometry = flipped(frame);
    if (view == m_euGrid)
        m_euGrid->setFrame(geometry);
    else if (view == m_euZst)
        m_euZst->setFrame(geometry);
    else if (view == m_euF10)
        m_euF10->setFrame(geometry);
    else if (view == m_webView)
        m_webView->setFrame(geometry);
    else
        view->setGeometry(geometry);
}

// Screens start above what stands at the bottom: 20 for the bar alone, 20 + 285 = 305 with the
// panel. At height 800 that leaves them 780 or 495. The wizard starts from the same line and moves
// with it.
void EUMainView::applyLayout(bool tradeShown)
{
    const double W = viewRect.width();
    const double H = viewRect.height();
    const double bottom = tradeShown ? kBottomHeight + kTradeHeight : kBottomHeight;
    for (EUBase* view : screens())
        setScreenFrame(view, QRectF(0, bottom, W, H - bottom));
    m_euKey->setGeometry(flipped(QRectF(W - kKeyWidth - kKeyRightMargin, bottom, kKeyWidth, kKeyHeight)));
    if (m_tradeView)
        m_tradeView->setGeometry(flipped(QRectF(0, kBottomHeight, W, kTradeHeight)));
}

// Can be called repeatedly: the panel is made only when there is none and a trade login exists,
// otherwise just the layout is redone. After a login with tradeShowFlag false the panel exists but
// stays hidden.
void EUMainView::dealTradeViewShow()
{
    const bool loggedIn = eGetData && eGetData->tradeLoginFlag;
    if (!m_tradeView && loggedIn) {
        const double W = viewRect.width();
        m_tradeView = TradePanel::create(flipped(QRectF(0, m_euBottom->height(), W, kTradeHeight)), eGetData, this);
        // closeTrade hands this depth to deleteOnceUnwound, which uses it to tell when code
        // waiting inside the panel has returned.
        m_tradeViewLoopLevel = QThread::currentThread()->loopLevel();
        m_tradeView->hide();
        if (eGetData->g_TradeComm)
            m_tradeView->tradeindex = eGetData->g_TradeComm->areceiver()->SetWinobjs(m_tradeView);
        m_tradeView->attachMainView(this, this, this);
    }
    dealResizeViewShow();
    if (currFunc == 6001 || currFunc == 6002)
        m_euZst->getHqData(m_euZst->gpcode, m_euZst->setcode, false);
}

void EUMainView::dealResizeViewShow()
{
    const bool shown = eGetData && eGetData->tradeLoginFlag && tradeShowFlag && m_tradeView;
    if (m_tradeView) {
        // The panel going (隐藏, F2, 退出 from it or from its lock, the end of trading) hands the keyboard it holds
        // to the screen shown above it.
        if (!shown && m_tradeView->isVisible())
            kivHandOnKeyboard(m_tradeView, m_currView);
        m_tradeView->setVisible(shown);
        if (shown)
            m_tradeView->raise();
    }
    applyLayout(shown);
    m_euBottom->setGeometry(flipped(QRectF(0, 0, viewRect.width(), kBottomHeight)));
}

// Flag 1 gives the normal height, 0 the enlarged one; other values are ignored, as is a call
// without a login or a panel.
void EUMainView::ChangeTradeViewSizeShow(qint32 flag)
{
    if (!eGetData || !eGetData->tradeLoginFlag || !m_tradeView || (flag != 0 && flag != 1))
        return;
    m_tradeView->show();
    m_tradeView->raise();
    if (flag == 1) {
        applyLayout(true);
        return;
    }
    const double W = viewRect.width();
    const double H = viewRect.height();
    // The screens are not hidden but parked outside the view: bottom-up y H with height 20 flips
    // to the top H - H - 20 = -20, just above the upper edge. applyLayout brings them back without
    // a new show.
    for (EUBase* view : screens())
        setScreenFrame(view, QRectF(0, H, W, kBottomHeight));
    m_euKey->setGeometry(
        flipped(QRectF(W - kKeyWidth - kKeyRightMargin, kBottomHeight + kTradeHeight, kKeyWidth, kKeyHeight)));
    m_tradeView->setGeometry(flipped(QRectF(0, m_euBottom->height(), W, H - kBottomHeight)));
    m_euBottom->setGeometry(flipped(QRectF(0, 0, W, kBottomHeight)));
}

// Leaves the wizard, bottom bar and trade panel alone, and m_currView too, which is how function
// 6008 finds the screen to return to after a web page.
void EUMainView::clearAllView()
{
    for (QWidget* view : {static_cast<QWidget*>(m_euGrid), static_cast<QWidget*>(m_euZst),
                          static_cast<QWidget*>(m_euFxt), static_cast<QWidget*>(m_euF10),
                          static_cast<QWidget*>(m_webView), static_cast<QWidget*>(m_euMine)})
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
    if (m_currView)
        m_currView->setFocus(Qt::OtherFocusReason);
}

void EUMainView::toggleTradePanel()
{
    tradeShowFlag = !tradeShowFlag;
    dealTradeViewShow();
    // Shown by keys, the panel takes them; hidden, they go back to the screen above, as with "隐藏".
    if (tradeShowFlag && m_tradeView && m_tradeView->isVisible())
        m_tradeView->takeKeyboard();
    else
        focusCurrView();
}

// Returning early when the flag is already set leaves an enlarged panel as it is; going through
// dealTradeViewShow would put it back to the normal height.
void EUMainView::showTradePanel()
{
    if (tradeShowFlag)
        return;
    tradeShowFlag = true;
    dealTradeViewShow();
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

// Closes trading without touching bexitsysflag, whereas closeButtonClick has it set before the
// logout.
void EUMainView::closeButtonClick2()
{
    closeTrade(false);
}

void EUMainView::closeTrade(bool exitMark)
{
    if (m_tradeView)
        m_tradeView->cleandata();
    // The lock screen goes before the logout that forgets the password it checks.
    if (eGetData && eGetData->clientinfos && eGetData->clientinfos->m_blocking)
        unlockButtonClick();
    if (eGetData && exitMark)
        eGetData->bexitsysflag = true;
    if (eGetData)
        eGetData->logoutTrade();
    // Runs while m_tradeView still points at the panel, so that with the login flag gone
    // dealResizeViewShow can hand its keyboard on and give its height back to the screens.
    dealTradeViewShow();
    if (showBodyDelegate* d = showDelegate())
        d->dealTradeMenu();
    if (m_tradeView) {
        // The next trade login builds a fresh panel with a registry index of its own.
        m_tradeView->hide();
        deleteOnceUnwound(m_tradeView, m_tradeViewLoopLevel);
        // Cleared at once, though the object may live on for a while: the other methods then see
        // no panel, and the next login builds a new one.
        m_tradeView = nullptr;
    }
}

void EUMainView::lockButtonClick()
{
    if (!eGetData || !eGetData->tradeLoginFlag || !eGetData->clientinfos)
        return;
    // Set even when no panel exists; closeTrade reads it to decide whether to unlock before
    // logging out.
    eGetData->clientinfos->m_blocking = true;
    if (m_tradeView)
        m_tradeView->showlockscreen();
    closeFastOrderUnderLock();
}

void EUMainView::closeFastOrderUnderLock()
{
    // The fast-order window is trading too: it goes with the lock, and opens again only after the unlock.
    if (fastWTShowFlag)
        if (showBodyDelegate* d = showDelegate())
            d->closeFastWT();
}

void EUMainView::unlockButtonClick()
{
    if (m_tradeView)
        m_tradeView->unlockscreen();
}

void EUMainView::tradeDBPHZunlockscreen()
{
    if (m_tradeView)
        m_tradeView->DBPHZunlockscreen();
}

void EUMainView::tradeDBPHZinputGDDM()
{
    if (m_tradeView)
        m_tradeView->getDBPHZ_GDDM();
}
