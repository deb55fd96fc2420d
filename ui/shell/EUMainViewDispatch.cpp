// The main view's function-id dispatch: quote screens 6001 to 6010 and trade functions 6100 and above.

#include "ui/shell/EUMainView.h"

#include "client/protocol/EGetData.h"
#include "client/records/ClientInfo.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/quotes/EUF10.h"
#include "ui/quotes/EUGrid.h"
#include "ui/quotes/EUKey.h"
#include "ui/quotes/EUZst.h"
#include "platform/AlertService.h"
#include "ui/shell/EUWebView.h"

#include <QApplication>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

QString EUMainView::newsPageAddress(const QString& code)
{
    QUrl url(QSettings().value(QStringLiteral("newsPageAddress"),
                               QStringLiteral("https://127.0.0.1:8978/public/news/index.html"))
                 .toString());
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("zqdm"));
    query.addQueryItem(QStringLiteral("zqdm"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

void EUMainView::showScreen(EUBase* view, qint32 func)
{
    clearAllView();
    view->show();
    if (keyShowFlag)
        m_euKey->raise();
    currFunc = func;
    m_currView = view;
    view->setFocus(Qt::OtherFocusReason);
}

void EUMainView::takeCode(const QString& code, qint32 market)
{
    if (code.isEmpty()) {
        if (m_currView) {
            gpcode = m_currView->gpcode;
            setcode = m_currView->setcode;
        }
    } else {
        gpcode = code;
        setcode = market;
    }
}

void EUMainView::openStock(const QString& code, qint32 market, qint32 pareOne, qint32 paraTwo)
{
    if (currFunc == 6001) {
        if (code.isEmpty()) {
            gpcode = m_euZst->gpcode;
            setcode = m_euZst->setcode;
        } else {
            takeCode(code, market);
        }
    } else {
        // The trade panel's chart of its stock (paraTwo 1: the order form's first book, a list's row) shows without
        // taking the keyboard from the panel, where the user goes on typing the order or walking the list.
        const bool panelKeeps =
            paraTwo == 1 && m_tradeView && m_tradeView->isAncestorOf(QApplication::focusWidget());
        clearAllView();
        m_euZst->show();
        takeCode(code, market);
        currFunc = 6001;
        m_currView = m_euZst;
        if (!panelKeeps)
            m_euZst->setFocus(Qt::OtherFocusReason);
    }
    if (pareOne == 1 || pareOne == 2)
        m_euZst->setSwitchInfo(pareOne);
    const QString fetchCode = code.isEmpty() ? gpcode : code;
    const qint32 fetchMarket = code.isEmpty() ? setcode : market;
    if (paraTwo == 1) {
        if (m_euZst->gpcode != code)
            m_euZst->getHqData(fetchCode, fetchMarket, true);
    } else {
        m_euZst->getHqData(fetchCode, fetchMarket, paraTwo != 2);
    }
}

void EUMainView::openWebPage(qint32 func)
{
    if (currFunc == func)
        return;
    clearAllView();
    m_webView->show();
    bakFunc = currFunc;
    currFunc = func;
    m_webView->setFocus(Qt::OtherFocusReason);
}

void EUMainView::getHQProcess(QString code, qint32 market, qint32 typeID, qint32 pareOne, qint32 paraTwo)
{
    emit processRequested(false, code, market, typeID, pareOne, paraTwo, QString());
    quoteProcess(code, market, typeID, pareOne, paraTwo);
}

void EUMainView::quoteProcess(const QString& code, qint32 market, qint32 typeID, qint32 pareOne, qint32 paraTwo)
{
    if (eGetData && eGetData->initStockChainFlag)
        return; // the code table is loading
    if (keyShowFlag)
        dismissKeyboard();
    if (eGetData)
        eGetData->bakFunc = qint16(currFunc);
    cancelRefresh();

    switch (typeID) {
    case 6001:
        openStock(code, market, pareOne, paraTwo);
        break;
    case 6002:
        m_euZst->setFxtInfo(pareOne, paraTwo);
        takeCode(code, market);
        if (currFunc == 6001 && m_euZst->showFlag == 2 && pareOne < 0) {
            m_euZst->fxt()->update(); // only the indicator changed
            break;
        }
        quoteProcess(gpcode, setcode, 6001, 2, 2);
        break;
    case 6004:
        // A list asked for takes the keyboard as any screen shown does, the grid already up too: its page's answer
        // leaves it where it is, so as not to take it from the user with every refresh.
        if (currFunc != 6004)
            showScreen(m_euGrid, 6004);
        else
            m_euGrid->setFocus(Qt::OtherFocusReason);
        m_euGrid->getTheData(pareOne, paraTwo);
        break;
    case 6006:
        if (currFunc != 6006) {
            clearAllView();
            m_euF10->show();
            currFunc = 6006;
            if (code.isEmpty())
                takeCode(code, market);
            m_currView = m_euF10;
            m_euF10->setFocus(Qt::OtherFocusReason);
        }
        if (!code.isEmpty())
            m_euF10->getF10Data(code, market, true);
        else
            m_euF10->getF10Data(gpcode, setcode, true);
        break;
    case 6007:
        openWebPage(6007);
        getTheTitleName(QString());
        m_webView->showWeb(code);
        break;
    case 6008:
        clearAllView();
        if (m_currView) {
            m_currView->show();
            m_currView->setFocus(Qt::OtherFocusReason);
        }
        currFunc = bakFunc;
        break;
    case 6009:
        openWebPage(6009);
        m_webView->showWeb(newsPageAddress(code));
        break;
    case 6010:
        takeCode(code, market);
        if (currFunc == 6001 && m_euZst->showFlag == 1)
            quoteProcess(gpcode, setcode, 6001, 2, -1);
        else if (currFunc == 6001 && m_euZst->showFlag == 2)
            quoteProcess(gpcode, setcode, 6001, 1, -1);
        else if (currFunc == 6004 || currFunc == 6006)
            quoteProcess(gpcode, setcode, 6001, 1, -1);
        break;
    default:
        break;
    }

    if (eGetData && eGetData->clientinfos && eGetData->clientinfos->hqParams &&
        eGetData->clientinfos->hqParams->bautorefreshhq)
        armRefresh();
}

void EUMainView::getTradeProcess(QString code, qint32 market, qint32 typeID, qint32 pareOne, qint32 paraTwo,
                                 QString pareThree)
{
    openTradeProcess(false, std::move(code), market, typeID, pareOne, paraTwo, std::move(pareThree));
}

void EUMainView::chooseTradeProcess(QString code, qint32 market, qint32 typeID, qint32 pareOne, qint32 paraTwo,
                                    QString pareThree)
{
    openTradeProcess(true, std::move(code), market, typeID, pareOne, paraTwo, std::move(pareThree));
}

void EUMainView::openDayOrdersFollowingUnknown()
{
    openDayOrders();
    // Told here, not by the form: the fast-order window's form has no panel body of its own to tell.
    if (m_tradeView)
        m_tradeView->dayOrdersFollowUnknown();
}

void EUMainView::openTradeProcess(bool chosen, QString code, qint32 market, qint32 typeID, qint32 pareOne,
                                  qint32 paraTwo, QString pareThree)
{
    emit processRequested(true, code, market, typeID, pareOne, paraTwo, pareThree);
    // A function the trader chose (in the keyboard wizard or a screen's menu) shows its screen: opened behind a
    // hidden panel, nothing would change on screen and its form would take the keys typed next.
    const bool chosenByUser = chosen || keyShowFlag;
    if (keyShowFlag)
        dismissKeyboard();
    const bool loggedIn = eGetData && eGetData->tradeLoginFlag;
    if (typeID == 6108) {
        if (loggedIn) {
            toggleTradePanel();
        } else if (showBodyDelegate* d = showDelegate()) {
            d->showLogin();
        }
        return;
    }
    if (!loggedIn) {
        platform::showAlert(QStringLiteral("交易系统尚未登录!不能使用此功能"));
        return;
    }
    // While trading is locked no trade function opens, from the keyboard wizard, a menu or a screen: the panel
    // shows its lock, whose password takes the keyboard.
    if (eGetData->IsJyLocking()) {
        showTradePanel();
        if (m_tradeView) {
            m_tradeView->showlockscreen();
            if (m_tradeView->isVisible())
                m_tradeView->takeKeyboard();
        }
        return;
    }
    if (typeID == 6106) {
        showTradePanel();
        if (m_tradeView)
            m_tradeView->selectFunction(6101, pareOne);
        // With the quote list on top the stock is only where its selection stood: the form keeps the keyboard in
        // the code for a code typed next. On a stock's own screen the order is for that stock.
        const bool fromList = code.isEmpty() && currFunc == 6004;
        if (code.isEmpty())
            takeCode(code, market);
        const QString stock = code.isEmpty() ? gpcode : code;
        const qint32 stockMarket = code.isEmpty() ? setcode : market;
        if (EGetData::testZS(stock, stockMarket)) {
            platform::showAlert(QStringLiteral("该品种不能进行此操作"));
        } else if (m_tradeView) {
            m_tradeView->dealTradeProcess(stock, stockMarket, 6101, pareOne % 2, paraTwo, pareThree);
            if (fromList)
                m_tradeView->keepKeyboardInCode();
        }
        return;
    }
    if (typeID == 6100) {
        fastWTShowFlag = true;
        if (code.isEmpty())
            takeCode(code, market);
        const QString stock = code.isEmpty() ? gpcode : code;
        const qint32 stockMarket = code.isEmpty() ? setcode : market;
        if (EGetData::testZS(stock, stockMarket))
            platform::showAlert(QStringLiteral("该品种不能进行此操作"));
        else if (showBodyDelegate* d = showDelegate())
            d->showFastWT(stock, pareOne, pareThree);
        return;
    }
    if (!m_tradeView)
        return;
    if (chosenByUser)
        showTradePanel();
    if (typeID == 6101 && pareOne == -1) {
        const qint32 tag = m_tradeView->wtViewTag();
        m_tradeView->selectFunction(6101, tag == -1 ? 1 : tag);
    } else {
        m_tradeView->selectFunction(typeID, pareOne);
    }
    m_tradeView->dealTradeProcess(code, market, typeID, pareOne, paraTwo, pareThree);
    if (pareOne == 8)
        m_tradeView->DBPHZshowlockscreen();
    else if (eGetData->clientinfos && eGetData->clientinfos->m_DBPHZblocking)
        m_tradeView->DBPHZunlockscreen();
}

qint32 EUMainView::getTradeCurrFunc()
{
    return m_tradeView ? m_tradeView->bodyCurrFunc() : 0;
}

void EUMainView::getTheTitleName(const QString& name)
{
    if (showBodyDelegate* d = showDelegate())
        d->dealTitleName(name);
}

void EUMainView::getTheGridType()
{
    if (showBodyDelegate* d = showDelegate())
        d->dealSortSelect(m_euGrid->gridInfo.grid_domain, m_euGrid->gridInfo.coltype);
}

std::optional<StockInfo> EUMainView::neighbourStock(const QString& code, qint32 market, bool next) const
{
    // The grid's own list first, so that paging follows the rows on show.
    if (m_euGrid->isInGridArray(code, market)) {
        const std::optional<SinHqInfo> row =
            next ? m_euGrid->nextInGridArray(code, market) : m_euGrid->preInGridArray(code, market);
        if (row) {
            StockInfo info;
            info.gpcode = row->gpcode;
            info.setcode = row->setcode;
            return info;
        }
    }
    if (!eGetData)
        return std::nullopt;
    return next ? eGetData->searchNextStockInfo(code, market) : eGetData->searchPreStockInfo(code, market);
}

std::optional<StockInfo> EUMainView::getNextStockInfo(const QString& code, qint32 market)
{
    return neighbourStock(code, market, true);
}

std::optional<StockInfo> EUMainView::getPreStockInfo(const QString& code, qint32 market)
{
    return neighbourStock(code, market, false);
}

void EUMainView::startReconnect()
{
    reloadFlag = true;
    getTheRefreshData();
}

void EUMainView::showSystemFunc(qint32 flag)
{
    if (flag != 1 && flag != 2)
        return;
    closeButtonClick();
    if (flag == 1)
        if (showBodyDelegate* d = showDelegate())
            d->showLogin();
}
