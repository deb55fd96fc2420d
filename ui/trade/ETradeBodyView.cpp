/*
 * Routes each trade function to the child view or pair of views that serves it. dealTradeProcess
 * is the centre: typeID picks the branch and becomes currFunc, which the resize, refresh and timer
 * code read later to know what is on show. Code 6105 alone leaves currFunc as it is and refreshes
 * the current function. A bank function may first have to wait for the bank list: its number is
 * kept in bakFunc, the query goes out, and OnReceiveData ends the wait through endBankQuery, whose
 * doyzzz sends the kept function through dealTradeProcess again.
 */
#include "ui/trade/ETradeBodyView.h"

#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/ClientInfo.h"
#include "client/records/localCache.h"
#include "platform/AlertService.h"
#include "ui/kit/ControlNames.h"
#include "ui/trade/ETradeBankView.h"
#include "ui/trade/ETradePasswordView.h"
#include "ui/trade/ETradeUserInfoView.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "ui/trade/myTableView2.h"

namespace {

// The same number goes out with sendTradeQueryData and is matched against reqIndex in
// OnReceiveData, so the two must stay equal.
constexpr qint16 kBankListQuery = 3;

} // namespace

ETradeBodyView::ETradeBodyView(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent)
{
    drawFlag = false;
    // The index from this registration is sent with the bank-list query, so it has to be taken
    // before any function is opened.
    if (theData && theData->g_TradeComm)
        tradeindex = theData->g_TradeComm->areceiver()->SetWinobjs(this);
    const int W = frame.width(), H = frame.height();
    // The order form takes a fixed 400 pixels on the left and the other views start in the rest;
    // place() gives each its real frame when a function opens.
    m_wtView = new ETradeWTView(QRect(0, 0, 400, H), theData, 1, this);
    // Through this delegate the form reaches OnWtSuccess and dayOrdersOpenedByTheForm.
    m_wtView->setBDelegates(this);
    m_userInfo = new ETradeUserInfoView(theData, QRect(400, 0, W - 400, H), 2, this);
    m_wtCancel = new ETradeWTCancelView(theData, QRect(400, 0, W - 400, H), 0, this);
    m_bankView = new ETradeBankView(QRect(400, 0, W - 400, H), theData, this);
    m_passwordView = new ETradePasswordView(QRect(400, 0, W - 400, H), theData, this);
    for (QWidget* view : {static_cast<QWidget*>(m_wtView), static_cast<QWidget*>(m_userInfo),
                          static_cast<QWidget*>(m_wtCancel), static_cast<QWidget*>(m_bankView),
                          static_cast<QWidget*>(m_passwordView)})
        view->hide();
    nameControls({
        {m_wtView, "wtView"},
        {m_userInfo, "userInfo"},
        {m_wtCancel, "wtCancel"},
        {m_bankView, "bankView"},
        {m_passwordView, "passwordView"},
    });

    // Single shot: getRefreshTradeData starts the next wait itself, so the refreshing ends by
    // simply not starting it again.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &ETradeBodyView::getRefreshTradeData);
}

ETradeBodyView::~ETradeBodyView() = default;

// Takes a rectangle whose y counts up from the bottom edge and turns it into Qt's top-down frame:
// in a body 600 high, y 100 with height 200 gives a top of 600 - 100 - 200 = 300. The comparisons
// find the typed member so that its own setFrame is called rather than a plain setGeometry. The
// view is also shown and raised, so callers must not pass one that should stay hidden.
void ETradeBodyView::place(QWidget* view, const QRect& fromBottom)
{
    const QRect frame(fromBottom.x(), height() - fromBottom.y() - fromBottom.height(), fromBottom.width(),
                      fromBottom.height());
    if (view == m_wtView)
        m_wtView->setFrame(frame);
    else if (view == m_userInfo)
        m_userInfo->setFrame(frame);
    else if (view == m_wtCancel)
        m_wtCancel->setFrame(frame);
    else if (view == m_bankView)
        m_bankView->setFrame(frame);
    else if (view == m_passwordView)
        m_passwordView->setFrame(frame);
    view->show();
    view->raise();
}

// Tests the view's own hidden flag, so a view placed in a body that is itself not visible still
// counts as shown, which isVisible would deny.
bool ETradeBodyView::isShown(const QWidget* view) const
{
    return view && !view->isHidden();
}

// Hides the five views and empties the rows of both grids, so a function opening next does not
// begin with the previous one's rows. The order form and the bank view keep their contents here;
// the branches that need them blank call cleanscreen.
void ETradeBodyView::clearAllView()
{
    for (QWidget* view : {static_cast<QWidget*>(m_wtView), static_cast<QWidget*>(m_userInfo),
                          static_cast<QWidget*>(m_wtCancel), static_cast<QWidget*>(m_bankView),
                          static_cast<QWidget*>(m_passwordView)})
        view->hide();
    m_userInfo->cleardsdata();
    m_wtCancel->cleardsdata();
}

// Empties the contents but leaves the views shown or hidden as they are, unlike clearAllView. The
// password view is not touched.
void ETradeBodyView::cleandata()
{
    m_wtView->cleanscreen();
    m_userInfo->cleardsdata();
    m_wtCancel->cleanscreen();
    m_bankView->cleardsdata();
}

// Opens the function typeID, with pareOne choosing the variant within it; gpcode and pareThree
// prefill the order form's code and price. The two unnamed parameters are not used. It is entered
// again from doyzzz after a bank-list wait, and calls itself for bank function 143.
void ETradeBodyView::dealTradeProcess(QString gpcode, qint32, qint32 typeID, qint32 pareOne, qint32,
                                      QString pareThree)
{
    // A quote refresh left waiting by order entry must not run on under another function; the 6101
    // branch starts the timer again where it applies.
    m_refreshTimer.stop();
    setFocus(Qt::OtherFocusReason);
    const int W = width(), H = height();

    // A refresh acts on currFunc and returns before currFunc is assigned, so the next refresh
    // still finds the real function.
    if (typeID == 6105) {
        switch (currFunc) {
        case 6101:
            m_wtView->refreshHqData();
            m_userInfo->m_ngnid = pareOne;
            m_userInfo->onviewDidAppear();
            break;
        case 6102:
            // The panel's 刷新: the user's own ask.
            if (m_userInfo->IsCanQueryOther())
                m_userInfo->m_userAsked = true;
            m_userInfo->refreshpage2();
            break;
        case 6103:
            // 13 is the tag the bank view gets for bank function 50; under its other tags a
            // refresh leaves it alone.
            if (m_bankView->tag() == 13)
                m_bankView->cleanscreen();
            break;
        case 6104:
            m_wtCancel->onviewDidAppear();
            break;
        default:
            break;
        }
        return;
    }

    currFunc = typeID;
    switch (typeID) {
    case 6101: {
        clearAllView();
        place(m_wtView, QRect(0, 0, 400, H));
        m_wtView->cleanscreen();
        // A negative pareOne keeps the form's earlier tag, and empty texts below leave the fields
        // as cleanscreen left them.
        if (pareOne >= 0)
            m_wtView->setTag(pareOne);
        if (!gpcode.isEmpty())
            m_wtView->gpcodeText()->setText(gpcode);
        if (!pareThree.isEmpty())
            m_wtView->gppriceText()->setText(pareThree);
        m_wtView->setM_bdoublequeryflag(true);
        m_wtView->setM_brefreshflag(false);
        m_wtView->onviewWillAppear();
        // Trade type 22 shows the form alone and fetches its data once through
        // getXJHKDataFromServer. Types 8 and 24 get the grid but no timer; the rest, and a missing
        // hub counted as 0, get both.
        const qint32 tradeType = eGetData ? eGetData->tradeType : 0;
        if (tradeType != 22) {
            m_userInfo->toolbarShowFlag = false;
            // The grid beside the form has its own tag for each form variant, for example 21 gives
            // 112, while m_ngnid below keeps the original pareOne. Unlisted values, negative ones
            // included, fall back to tag 6.
            switch (pareOne) {
            case 20: m_userInfo->tag = 110; break;
            case 21: m_userInfo->tag = 112; break;
            case 22: m_userInfo->tag = 113; break;
            case 23: m_userInfo->tag = 114; break;
            case 24: m_userInfo->tag = 123; break;
            default:
                m_userInfo->isGotoMCView = false;
                m_userInfo->tag = 6;
                break;
            }
            place(m_userInfo, QRect(400, 0, W - 400, H));
            m_userInfo->m_ngnid = pareOne;
            m_userInfo->onviewDidAppear();
        }
        if (tradeType == 22)
            getXJHKDataFromServer();
        else if (tradeType != 8 && tradeType != 24)
            m_refreshTimer.start(refreshIntervalMs);
        break;
    }
    case 6102:
        clearAllView();
        m_userInfo->tag = pareOne;
        // Tag 6 is also the grid's default beside the order form, where isGotoMCView is set to
        // false; here, over the full width, it is set to true.
        if (pareOne == 6)
            m_userInfo->isGotoMCView = true;
        m_userInfo->toolbarShowFlag = true;
        place(m_userInfo, QRect(0, 0, W, H));
        m_userInfo->m_ngnid = pareOne;
        m_userInfo->onviewDidAppear();
        listTakesKeyboard(m_userInfo->table());
        break;
    case 6103:
        if (pareOne == 50)
            m_bankView->cleanscreen();
        // One bank-list query at a time; the request that waits for it is replayed by its answer.
        if (readYHXXFLag)
            return;
        // breadyhxxflag2 is tested first, so a replay after a failed query opens the view instead
        // of asking again.
        if (!breadyhxxflag2 && IsNeedQueryYhInfo()) {
            // The wait is recorded before sending, so whatever ends it finds the function to
            // replay. Returning before clearAllView keeps the previous view on show meanwhile.
            readYHXXFLag = true;
            bakFunc = pareOne;
            const quint64 session = eGetData ? eGetData->inputSave.sessionID : 0;
            // A refused request comes back as a refusal record; one never built ends the wait at once.
            if (!eGetData || eGetData->sendTradeQueryData(kBankListQuery, qint16(tradeindex), session) ==
                                 TradeSend::NotBuilt)
                QTimer::singleShot(0, this, &ETradeBodyView::doasyncfail);
            return;
        }
        switch (pareOne) {
        case 14:
        case 50:
            clearAllView();
            // The bank view's tag differs from the function number: 14 becomes 10, 50 becomes 13,
            // and 115 below becomes 14.
            m_bankView->setTag(pareOne == 14 ? 10 : 13);
            place(m_bankView, QRect(0, 0, W, H));
            m_bankView->onviewWillAppear();
            break;
        case 115:
            clearAllView();
            m_bankView->setTag(14);
            place(m_bankView, QRect(0, 0, 400, H));
            m_bankView->onviewWillAppear();
            m_userInfo->tag = 116;
            m_userInfo->toolbarShowFlag = false;
            place(m_userInfo, QRect(400, 0, W - 400, H));
            m_userInfo->m_ngnid = 115;
            m_userInfo->onviewDidAppear();
            break;
        case 143:
            // Function 143 is shown by the query grid, so once the list is settled it moves on to
            // 6102, which also becomes currFunc.
            dealTradeProcess(QString(), -1, 6102, 143, -1, QString());
            break;
        default:
            break;
        }
        // The pass granted by endBankQuery serves one opening; the next one checks the list again.
        breadyhxxflag2 = false;
        break;
    case 6104:
        clearAllView();
        m_wtCancel->toolbarShowFlag = true;
        place(m_wtCancel, QRect(0, 0, W, H));
        m_wtCancel->tag = pareOne;
        // Functions 7, 120 and 138 give m_ncdType 0, 1 and 2. Function 12 only sets m_bdrwtcx, and
        // other values keep both fields from the last opening.
        if (pareOne == 7 || pareOne == 120 || pareOne == 138) {
            m_wtCancel->m_bdrwtcx = false;
            m_wtCancel->m_ncdType = pareOne == 7 ? 0 : pareOne == 120 ? 1 : 2;
        } else if (pareOne == 12) {
            m_wtCancel->m_bdrwtcx = true;
        }
        m_wtCancel->onviewDidAppear();
        listTakesKeyboard(m_wtCancel->table());
        break;
    case 6107:
        clearAllView();
        place(m_passwordView, QRect(0, 0, W, H));
        m_passwordView->onviewWillAppear();
        break;
    default:
        break;
    }
}

void ETradeBodyView::dealTradeShow()
{
    const int W = width(), H = height();
    auto again = [this](QWidget* view, const QRect& fromBottom) {
        // place() shows what it moves, so without this test a resize would bring up a grid that
        // the function had left hidden.
        if (isShown(view))
            place(view, fromBottom);
    };
    const QRect whole(0, 0, W, H);
    switch (currFunc) {
    case 6101:
        again(m_wtView, QRect(0, 0, 400, H));
        again(m_userInfo, QRect(400, 0, W - 400, H));
        break;
    case 6102: again(m_userInfo, whole); break;
    case 6103: again(m_bankView, whole); break;
    case 6104: again(m_wtCancel, whole); break;
    case 6107: again(m_passwordView, whole); break;
    default: break;
    }
}

void ETradeBodyView::listTakesKeyboard(QWidget* table)
{
    // From the body, which took it for the request: the arrows move the list's rows rather than the screen above.
    if (table && table->isVisible())
        table->setFocus(Qt::OtherFocusReason);
}

void ETradeBodyView::dealViewSize()
{
    // The form keeps its height in step with the body even while another view is on show.
    if (!isShown(m_wtView))
        m_wtView->setFrame(QRect(0, 0, 400, height()));
}

void ETradeBodyView::resizeEvent(QResizeEvent* event)
{
    EUBase::resizeEvent(event);
    dealTradeShow();
    dealViewSize();
}

// ---- forwards to the order form

void ETradeBodyView::getRefreshTradeData()
{
    // Outside order entry the chain ends here. Otherwise the next wait starts after the refresh
    // and reads refreshIntervalMs afresh, so a changed interval applies from then on.
    if (currFunc != 6101)
        return;
    m_wtView->refreshHqData();
    m_refreshTimer.start(refreshIntervalMs);
}

void ETradeBodyView::getXJHKDataFromServer()
{
    if (currFunc == 6101)
        m_wtView->getXJHKData();
}

void ETradeBodyView::getDBPHZ_GDDM()
{
    m_wtView->getDBPHZGDDMData();
}

void ETradeBodyView::dayOrdersOpenedByTheForm()
{
    m_wtCancel->openedToFollowUnknown();
}

void ETradeBodyView::OnWtSuccess()
{
    // The panel's own refresh: a refusal of it says nothing.
    if (m_userInfo->IsCanQueryOther())
        m_userInfo->m_userAsked = false;
    m_userInfo->refreshpage();
}

// ---- the bank list

bool ETradeBodyView::IsNeedQueryYhInfo()
{
    // With no client model there is nowhere to look for a list, so it counts as needed.
    if (!eGetData || !eGetData->clientinfos)
        return true;
    ClientInfo& info = *eGetData->clientinfos;
    if (info.yhxxs.bqueryyhflag)
        return false;
    // A list found in the cache sets bqueryyhflag, so later bank functions are answered by the
    // model without reading the cache again.
    if (info.caches && info.caches->loadYhxx(info.yhxxs)) {
        info.yhxxs.bqueryyhflag = true;
        return false;
    }
    return true;
}

// Ends the wait for the bank list on success, refusal or timeout. The follow-up is posted with a
// zero timer, so the views change from the event loop after this handler has returned. Only a list
// that was read sets bqueryyhflag; after a failure it stays unset.
bool ETradeBodyView::OnReceiveData(qint32 reqIndex, ParseRecv* parser)
{
    if (!parser)
        return true;
    // Paired by the trade client with no query waiting (a server's copy of an earlier answer): not the bank list
    // asked for.
    if (parser->fate() == ParseRecv::Fate::NotThisRequest)
        return true;
    // Only while a bank-list query is in flight: the trade client still hands over the late answer of a query its
    // watchdog already failed, and replaying the waiting bank function then would switch the panel to a view the
    // user has since left. The next bank function asks again.
    if (reqIndex != kBankListQuery || !readYHXXFLag)
        return true;
    if (parser->IsTimeOut()) {
        // Only a broken link is told; the bank function still opens after it and the next one checks the list
        // again. A refused answer goes the same way without a word.
        platform::showAlert(QStringLiteral("错误信息:%1,%2").arg(parser->psErrorNum, parser->psErrorData));
        QTimer::singleShot(0, this, &ETradeBodyView::doasyncfail);
        return true;
    }
    if (eGetData && eGetData->getYHXXInfo(parser) && eGetData->clientinfos) {
        ClientInfo& info = *eGetData->clientinfos;
        if (info.caches)
            info.caches->SaveYhxx(&info.yhxxs);
        info.yhxxs.bqueryyhflag = true;
        QTimer::singleShot(0, this, &ETradeBodyView::doasyncsuc);
    } else {
        QTimer::singleShot(0, this, &ETradeBodyView::doasyncfail);
    }
    return true;
}

// Both flags must change before the replay: with readYHXXFLag still set dealTradeProcess would
// return at once, and without breadyhxxflag2 a failed query would be sent again, over and over.
void ETradeBodyView::endBankQuery()
{
    breadyhxxflag2 = true;
    readYHXXFLag = false;
    doyzzz();
}

void ETradeBodyView::doasyncsuc()
{
    endBankQuery();
}

void ETradeBodyView::doasyncfail()
{
    endBankQuery();
}

// Sends the waiting function on its way again; a bakFunc outside the listed ones does nothing.
void ETradeBodyView::doyzzz()
{
    switch (bakFunc) {
    case 14:
    case 50:
    case 115:
        dealTradeProcess(QString(), -1, 6103, bakFunc, -1, QString());
        break;
    // Goes straight to the query grid that shows 143, without passing through the bank branch.
    case 143:
        dealTradeProcess(QString(), -1, 6102, 143, -1, QString());
        break;
    default:
        break;
    }
}
