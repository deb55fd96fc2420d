#include "app/tour/TourSteps.h"

#include "app/SessionBridgeAdapter.h"
#include "app/kivMacAppDelegate.h"
#include "app/tour/TourCore.h"
#include "platform/NotificationCenter.h"
#include "platform/UserFolders.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/login/CustomCellBackground.h"
#include "ui/login/EULogin.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/DataTickComponent.h"
#include "ui/quotes/EUF10.h"
#include "ui/quotes/EUGrid.h"
#include "ui/quotes/EUKey.h"
#include "ui/quotes/EUZst.h"
#include "ui/shell/EUMainView.h"
#include "ui/shell/EUSysStat.h"
#include "ui/shell/EUWebView.h"
#include "ui/shell/FocusControls.h"
#include "ui/shell/KivWebViewController.h"
#include "ui/shell/LoginSDXWindowController.h"
#include "ui/shell/NSLabel.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeMainView.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "ui/trade/ETradeWTView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace tour {

namespace {

// The demo account of the loopback trade site, from the settings ("tour/account", "tour/password"), with the
// loopback site's own as defaults. The password is typed into the form only, never printed.
QString demoSetting(const char* key, const char* loopbackValue)
{
    return QSettings().value(QLatin1String(key), QLatin1String(loopbackValue)).toString();
}

// A page of the tour's own for the web panel: its script computes the value the tour reads back.
const QByteArray kTourPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>tour</title></head>"
    "<body style=\"background:#fdf6e3;font:24px sans-serif\"><h1>青禾 web page</h1><p id=\"v\"></p>"
    "<script>var v = 6 * 7; document.getElementById('v').textContent = 'value ' + v;"
    "document.title = 'tour ' + v;</script></body></html>";

double riseOf(const SinHqInfo& row)
{
    return row.closeP > 0 && row.nowP > 0 ? (row.nowP - row.closeP) / row.closeP : 0.0;
}

void press(EUMainView* view, Qt::Key key, const QString& text = QString())
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    view->getKeyBoardEvent(&event);
}

// The stock the tour orders: one the loopback trade site holds for the demo account.
const QString kOrderCode = QStringLiteral("600000");
// 卖一 in the order form's quote table.
constexpr qint32 kAskRow = 4;

void typeInto(QWidget* field, QChar c)
{
    QKeyEvent down(QEvent::KeyPress, Qt::Key(c.unicode()), Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(field, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key(c.unicode()), Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(field, &up);
}

ETradeBodyView* tradeBody(EUMainView* view)
{
    auto* panel = qobject_cast<ETradeMainView*>(view->tradeView.data());
    return panel ? panel->bodyView : nullptr;
}

ETradeWTView* orderForm(EUMainView* view)
{
    ETradeBodyView* body = tradeBody(view);
    return body ? body->wtView : nullptr;
}

ETradeWTCancelView* cancelView(EUMainView* view)
{
    ETradeBodyView* body = tradeBody(view);
    return body && !body->wtCancel->isHidden() ? body->wtCancel : nullptr;
}

// The row of the list that names the order number (and the side's name, when given), or -1.
qsizetype rowWith(const ETradeWTCancelView* list, const QString& number, const QString& side = QString())
{
    if (number.isEmpty())
        return -1;
    for (qsizetype i = 0; i < list->showDataArray.size(); ++i) {
        const QStringList& cells = list->showDataArray[i].cells;
        if (cells.contains(number) && (side.isEmpty() || cells.contains(side)))
            return i;
    }
    return -1;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Tour::Tour(QTextStream& out) : m_out(out)
{
    m_observer = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("MSG_TPSER_LOGIN_OK"), [this](const QString&, const QVariantMap&) { ++m_loginsOk; });
}

Tour::~Tour()
{
    platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
}

CoreRoad* Tour::coreRoad()
{
    if (!m_road)
        if (auto* adapter = dynamic_cast<SessionBridgeAdapter*>(delegate->sessionBridge()))
            m_road = std::make_unique<CoreRoad>(adapter->core());
    return m_road.get();
}

void Tour::closeWindows()
{
    m_sdx.reset();
}

std::vector<Step> Tour::steps()
{
    auto mainWindow = [this]() -> QWidget* { return delegate->kivwindow.get(); };
    auto view = [this] { return delegate->mainView(); };
    std::vector<Step> all;

    all.push_back({QStringLiteral("login window"), {},
                   [this](QString& detail) {
                       EULogin* login = delegate->loginView();
                       detail = QStringLiteral("the login window is not shown");
                       if (!login || !delegate->loginWin->isVisible())
                           return false;
                       detail = delegate->loginWin->windowTitle();
                       return true;
                   },
                   [this]() -> QWidget* { return delegate->loginWin.get(); }, 30000});

    all.push_back({QStringLiteral("quote login"), [this] { delegate->loginView()->initHQPara(); },
                   [this, view](QString& detail) {
                       detail = QStringLiteral("no main window: ") + delegate->loginView()->tipText();
                       if (!delegate->kivwindow || !view())
                           return false;
                       detail = QStringLiteral("no rows in the grid");
                       if (view()->currFunc != 6004 || view()->euGrid->gridArray.isEmpty())
                           return false;
                       detail = QStringLiteral("main window with %1 rows").arg(view()->euGrid->gridArray.size());
                       return true;
                   },
                   [this]() -> QWidget* {
                       return delegate->kivwindow ? static_cast<QWidget*>(delegate->kivwindow.get())
                                                  : delegate->loginWin.get();
                   },
                   120000,
                   // The login has ended without the main window: the form's controls are enabled again.
                   [this] { return !delegate->kivwindow && !delegate->loginView()->m_bLoginFlag; }});

    all.push_back({QStringLiteral("grid by rise"), [this] { delegate->menuClickTag(7061); },
                   [view](QString& detail) {
                       const EUGrid* grid = view()->euGrid;
                       detail = QStringLiteral("the grid is not sorted by rise");
                       if (grid->gridInfo.coltype != 14 || grid->gridArray.size() < 2)
                           return false;
                       for (qsizetype i = 1; i < grid->gridArray.size(); ++i)
                           if (riseOf(grid->gridArray[i]) > riseOf(grid->gridArray[i - 1]) + 1e-6)
                               return false;
                       const SinHqInfo& top = grid->gridArray.first();
                       detail = QStringLiteral("%1 rows, first %2 %3 %4%")
                                    .arg(grid->gridArray.size())
                                    .arg(top.gpcode, top.gpname)
                                    .arg(riseOf(top) * 100, 0, 'f', 2);
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("single stock"),
                   [this, view] {
                       const SinHqInfo& top = view()->euGrid->gridArray.first();
                       m_code = top.gpcode;
                       m_setcode = top.setcode;
                       view()->getHQProcess(m_code, m_setcode, 6001, 1, -1);
                   },
                   [this, view](QString& detail) {
                       const EUZst* zst = view()->euZst;
                       detail = QStringLiteral("no order book or ticks for ") + m_code;
                       if (view()->currFunc != 6001 || !zst->hq->currInfo || zst->hq->currInfo->gpcode != m_code)
                           return false;
                       const SinHqInfo& info = *zst->hq->currInfo;
                       if (info.buyP.size() < 5 || info.sellP.size() < 5 || zst->tick->m_tickData.isEmpty())
                           return false;
                       for (int i = 0; i < 5; ++i)
                           if (info.buyP[i].isEmpty() || info.sellP[i].isEmpty())
                               return false;
                       detail = QStringLiteral("%1 %2: five levels, bid %3 ask %4, %5 ticks")
                                    .arg(m_code, info.gpname, info.buyP[0], info.sellP[0])
                                    .arg(zst->tick->m_tickData.size());
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("intraday chart"), [this] { delegate->menuClickTag(7001); },
                   [view](QString& detail) {
                       const EUZst* zst = view()->euZst;
                       detail = QStringLiteral("no minutes drawn");
                       if (zst->showFlag != 1 || !zst->zst->dataFlag || zst->zst->m_MinuteData.isEmpty())
                           return false;
                       detail = QStringLiteral("%1 minute slots").arg(zst->zst->m_MinuteData.size());
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("kline chart"), [this] { delegate->menuClickTag(7002); },
                   [this, view](QString& detail) {
                       const DataFxtComponent* fxt = view()->euZst->fxt;
                       detail = QStringLiteral("no bars drawn");
                       if (view()->euZst->showFlag != 2 || !fxt->dataFlag || fxt->m_AnalyseData.isEmpty() ||
                           fxt->m_DrawNum <= 0)
                           return false;
                       m_drawNumBefore = fxt->m_DrawNum;
                       detail = QStringLiteral("%1 bars held, %2 drawn")
                                    .arg(fxt->m_AnalyseData.size())
                                    .arg(fxt->m_DrawNum);
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("kline indicator zoomed"),
                   [view] {
                       view()->euZst->fxt->changeZb(1);
                       press(view(), Qt::Key_Up);
                   },
                   [this, view](QString& detail) {
                       const DataFxtComponent* fxt = view()->euZst->fxt;
                       detail = QStringLiteral("indicator or zoom not applied");
                       if (fxt->zbIndex != 1 || fxt->m_DrawNum == m_drawNumBefore ||
                           fxt->m_ZbData.size() != fxt->m_AnalyseData.size())
                           return false;
                       detail = QStringLiteral("indicator %1, %2 bars drawn (were %3)")
                                    .arg(fxt->zbArray.value(fxt->zbIndex))
                                    .arg(fxt->m_DrawNum)
                                    .arg(m_drawNumBefore);
                       return true;
                   },
                   mainWindow, 30000});

    all.push_back({QStringLiteral("company information"), [this] { delegate->menuClickTag(7003); },
                   [view](QString& detail) {
                       const EUF10* f10 = view()->euF10;
                       detail = QStringLiteral("no company text");
                       if (view()->currFunc != 6006 || f10->textValue.trimmed().isEmpty())
                           return false;
                       detail = QStringLiteral("%1 sections, text: %2")
                                    .arg(f10->titleValue.size())
                                    .arg(f10->textValue.simplified().left(24));
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("keyboard wizard"),
                   [view] {
                       for (const char c : {'6', '0', '0'})
                           press(view(), Qt::Key(c), QString(QLatin1Char(c)));
                   },
                   [view](QString& detail) {
                       const EUKey* key = view()->euKey;
                       detail = QStringLiteral("no candidates");
                       if (!view()->keyShowFlag || key->m_keyData.isEmpty())
                           return false;
                       detail = QStringLiteral("\"%1\": %2 candidates, first %3")
                                    .arg(key->myTextField->text())
                                    .arg(key->m_keyData.size())
                                    .arg(key->m_keyData.first().showcode);
                       return true;
                   },
                   mainWindow, 30000});

    all.push_back({QStringLiteral("web page"),
                   [this, view] {
                       peakBeforeWebKiB = peakMemoryKiB();
                       const QString page =
                           platform::UserFolders::cachesDirectory() + QStringLiteral("/home/tmp/tour.html");
                       QDir().mkpath(QFileInfo(page).path());
                       QFile file(page);
                       if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                           file.write(kTourPage);
                       file.close();
                       view()->getHQProcess(QUrl::fromLocalFile(QFileInfo(page).absoluteFilePath()).toString(), -1,
                                            6007, -1, -1);
                   },
                   [view](QString& detail) {
                       QWebEngineView* web = view()->webView->webView1();
                       detail = QStringLiteral("the page did not run");
                       if (view()->currFunc != 6007 || !web || web->title() != QLatin1String("tour 42"))
                           return false;
                       detail = QStringLiteral("page by address ran: ") + web->title();
                       return true;
                   },
                   mainWindow, 120000});

    all.push_back({QStringLiteral("guest login"), {},
                   [this](QString& detail) {
                       detail = QStringLiteral("the session core's guest login was not answered");
                       if (m_loginsOk < 1 || !coreRoad())
                           return false;
                       const QString identity = m_road->guestIdentity();
                       detail = QStringLiteral("the guest login left no identity");
                       if (identity.isEmpty())
                           return false;
                       detail = QStringLiteral("the account service answered the guest login as ") + identity;
                       return true;
                   },
                   mainWindow, 120000,
                   // Two attempts have failed (the retry delay has grown twice): the account service is not there.
                   [this] { return m_loginsOk == 0 && kivMacAppDelegate::loginRetryDelay() > 11.5; }});

    all.push_back({QStringLiteral("quote session"),
                   [this, view] {
                       if (!coreRoad())
                           return;
                       m_road->connectQuoteSession();
                       // The stock's screen again: its own refreshes are the quote answers the core's road follows.
                       view()->getHQProcess(m_code, m_setcode, 6001, 1, -1);
                   },
                   [this, view](QString& detail) {
                       detail = QStringLiteral("no session core");
                       if (!m_road)
                           return false;
                       detail = QStringLiteral("the quote session did not connect: ") + m_road->connectError;
                       if (!m_road->connected) {
                           if (m_road->connectAnswered)
                               m_road->connectQuoteSession();
                           return false;
                       }
                       if (!m_quoteAsked) {
                           m_quoteAsked = m_road->askQuote(m_code, m_setcode);
                           detail = QStringLiteral("GetHQInfo was refused");
                           return false;
                       }
                       detail = QStringLiteral("GetHQInfo of %1 unanswered").arg(m_code);
                       if (!m_road->quoteAnswered)
                           return false;
                       const auto& shown = view()->euZst->hq->currInfo;
                       const float shownNow = shown ? shown->nowP : 0;
                       const float shownClose = shown ? shown->closeP : 0;
                       const qint64 shownVolume = shown ? qint64(shown->volume) : 0;
                       detail = QStringLiteral("HQSession %1/%2/%3 against the grid's %4/%5/%6")
                                    .arg(m_road->now).arg(m_road->close).arg(m_road->volume)
                                    .arg(shownNow).arg(shownClose).arg(shownVolume);
                       if (m_road->quoteError != 0 || !shown || shown->gpcode != m_code ||
                           qAbs(m_road->now - shownNow) > 1e-4f || qAbs(m_road->close - shownClose) > 1e-4f ||
                           m_road->volume != shownVolume) {
                           // A quote answer came between: the market moved, ask again.
                           m_quoteAsked = m_road->askQuote(m_code, m_setcode);
                           return false;
                       }
                       detail = QStringLiteral("connected; %1 now %2 close %3 volume %4 on both roads")
                                    .arg(m_code).arg(m_road->now).arg(m_road->close).arg(m_road->volume);
                       return true;
                   },
                   mainWindow, 120000});

    all.push_back({QStringLiteral("self-selected group"),
                   [this] {
                       if (m_road)
                           m_groupStocks = m_road->groupWithStock(QStringLiteral("巡游"), m_code, m_setcode);
                   },
                   [this](QString& detail) {
                       detail = QStringLiteral("the group does not hold %1: %2").arg(m_code, m_groupStocks);
                       if (!m_groupStocks.contains(m_code))
                           return false;
                       detail = QStringLiteral("group 巡游 holds ") + m_groupStocks;
                       return true;
                   },
                   mainWindow, 30000});

    all.push_back({QStringLiteral("trade login"),
                   [this] {
                       delegate->menuClickTag(7100);
                       EULogin* login = delegate->loginView();
                       login->account_Combobox->setEditText(demoSetting("tour/account", "12345678"));
                       login->password_Text->setText(demoSetting("tour/password", "135790"));
                       login->yz_Text->setText(login->m_yzmview->m_yzmstr());
                       login->doneButton->click();
                   },
                   [this, view](QString& detail) {
                       detail = QStringLiteral("not logged in to trade: ") + delegate->loginView()->tipText();
                       if (!delegate->mainGetdata->tradeLoginFlag || !view()->tradeView ||
                           !view()->tradeView->isVisible())
                           return false;
                       detail = QStringLiteral("trade panel open for the demo account");
                       return true;
                   },
                   [this]() -> QWidget* {
                       return delegate->mainGetdata->tradeLoginFlag ? static_cast<QWidget*>(delegate->kivwindow.get())
                                                                    : delegate->loginWin.get();
                   },
                   120000});

    all.push_back({QStringLiteral("order form"),
                   [this, view] {
                       auto* panel = qobject_cast<ETradeMainView*>(view()->tradeView.data());
                       if (!panel)
                           return;
                       panel->button(ETradeMainView::kBuy)->click();
                       ETradeWTView* form = panel->bodyView->wtView;
                       form->gpcodeText->setFocus();
                       for (const QChar c : kOrderCode)
                           typeInto(form->gpcodeText, c);
                   },
                   [view](QString& detail) {
                       const ETradeWTView* form = orderForm(view());
                       detail = QStringLiteral("the order form has no quote or holder for ") + kOrderCode;
                       if (!form || form->pkShowArray.size() != 10 ||
                           form->tableObjectValue(QStringLiteral("price"), kAskRow).isEmpty() || !form->m_gdmx)
                           return false;
                       detail = QStringLiteral("buy %1 %2, ask %3")
                                    .arg(kOrderCode, form->gpnameLabel->text(),
                                         form->tableObjectValue(QStringLiteral("price"), kAskRow));
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("order answered"),
                   [this, view] {
                       ETradeWTView* form = orderForm(view());
                       if (!form)
                           return;
                       m_alertsBefore = alerts.size();
                       form->singleClick(kAskRow);
                       form->gpnumText->setText(QStringLiteral("100"));
                       form->doneButton->click();
                   },
                   [this](QString& detail) {
                       detail = QStringLiteral("no answer to the order");
                       if (alerts.size() > m_alertsBefore + 1)
                           detail += QStringLiteral(": ") + alerts.last().simplified();
                       for (qsizetype i = m_alertsBefore; i < alerts.size(); ++i) {
                           const qsizetype at = alerts[i].indexOf(QStringLiteral("合同号是"));
                           if (at < 0)
                               continue;
                           m_orderNumber = alerts[i].mid(at + 4).trimmed();
                           const bool confirmed = i > m_alertsBefore &&
                                                  alerts[m_alertsBefore].contains(QStringLiteral("100"));
                           detail = QStringLiteral("confirmed (%1), answered: %2")
                                        .arg(confirmed ? QStringLiteral("100 shares") : QStringLiteral("unseen"),
                                             alerts[i]);
                           return confirmed && !m_orderNumber.isEmpty();
                       }
                       return false;
                   },
                   mainWindow, 60000,
                   // The confirmation was followed by another message and no order number: the answer will not come.
                   [this] {
                       if (alerts.size() < m_alertsBefore + 2)
                           return false;
                       for (qsizetype i = m_alertsBefore; i < alerts.size(); ++i)
                           if (alerts[i].contains(QStringLiteral("合同号是")))
                               return false;
                       return true;
                   }});

    all.push_back({QStringLiteral("day orders"),
                   [view] { view()->getTradeProcess(QString(), -1, 6104, 12, 1, QString()); },
                   [this, view](QString& detail) {
                       detail = QStringLiteral("the day's orders do not show %1").arg(m_orderNumber);
                       const ETradeWTCancelView* list = cancelView(view());
                       if (!list || rowWith(list, m_orderNumber) < 0)
                           return false;
                       detail = QStringLiteral("%1 rows, order %2: %3")
                                    .arg(list->showDataArray.size())
                                    .arg(m_orderNumber)
                                    .arg(list->showDataArray[rowWith(list, m_orderNumber)].cells.join(QLatin1Char(' ')));
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("cancel list"),
                   [view] { view()->getTradeProcess(QString(), -1, 6104, 7, 1, QString()); },
                   [this, view](QString& detail) {
                       detail = QStringLiteral("order %1 is not among the open orders").arg(m_orderNumber);
                       const ETradeWTCancelView* list = cancelView(view());
                       if (!list || list->m_bdrwtcx || rowWith(list, m_orderNumber) < 0)
                           return false;
                       m_cancelRow = qint32(rowWith(list, m_orderNumber));
                       detail = QStringLiteral("%1 open orders, order %2: %3")
                                    .arg(list->showDataArray.size())
                                    .arg(m_orderNumber)
                                    .arg(list->showDataArray[m_cancelRow].cells.join(QLatin1Char(' ')));
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("cancelled"),
                   [this, view] {
                       ETradeWTCancelView* list = cancelView(view());
                       if (!list)
                           return;
                       m_alertsBefore = alerts.size();
                       list->selectRows({m_cancelRow});
                       list->myWtCancel();
                   },
                   [this, view](QString& detail) {
                       const ETradeWTCancelView* list = cancelView(view());
                       detail = QStringLiteral("order %1 still open").arg(m_orderNumber);
                       // The confirmation, then the answer; the list read again without the order.
                       if (!list || alerts.size() < m_alertsBefore + 2 || rowWith(list, m_orderNumber) >= 0)
                           return false;
                       detail = QStringLiteral("order %1 cancelled, %2 open left; %3")
                                    .arg(m_orderNumber)
                                    .arg(list->showDataArray.size())
                                    .arg(alerts.mid(m_alertsBefore).join(QStringLiteral(" / ")).simplified());
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("day orders after the cancel"),
                   [view] { view()->getTradeProcess(QString(), -1, 6104, 12, 1, QString()); },
                   [this, view](QString& detail) {
                       static const QString kCancelBuy = QStringLiteral("撤买");
                       detail = QStringLiteral("the day's orders do not show %1 cancelled").arg(m_orderNumber);
                       const ETradeWTCancelView* list = cancelView(view());
                       if (!list || rowWith(list, m_orderNumber, kCancelBuy) < 0)
                           return false;
                       detail = QStringLiteral("%1 rows, order %2: %3")
                                    .arg(list->showDataArray.size())
                                    .arg(m_orderNumber)
                                    .arg(list->showDataArray[rowWith(list, m_orderNumber, kCancelBuy)].cells.join(
                                        QLatin1Char(' ')));
                       return true;
                   },
                   mainWindow, 60000});

    // The suitability window: opened by the tour alone, its page's commands answered through the session bridge.
    all.push_back({QStringLiteral("suitability window"),
                   [this] {
                       m_sdx = std::make_unique<LoginSDXWindowController>(delegate->mainGetdata.get());
                       m_sdx->setVcdelegate(&m_outcome);
                       QObject::connect(m_sdx->fxcpvc()->webView(), &QWebEngineView::loadFinished,
                                        m_sdx->fxcpvc()->webView(), [this](bool ok) { m_pageLoaded = ok ? 1 : -1; });
                   },
                   [this](QString& detail) {
                       detail = QStringLiteral("the suitability page did not load");
                       if (m_pageLoaded != 1 || !m_sdx->mainWindow()->isVisible())
                           return false;
                       detail = QStringLiteral("page ") + m_sdx->fxcpvc()->webView()->url().fileName();
                       return true;
                   },
                   [this]() -> QWidget* { return m_sdx ? m_sdx->mainWindow() : nullptr; }, 120000,
                   [this] { return m_pageLoaded == -1; }});

    all.push_back({QStringLiteral("suitability answered"),
                   [this] {
                       // The customer's answers, then the page's own submit.
                       m_sdx->fxcpvc()->webView()->page()->runJavaScript(QStringLiteral(
                           "document.querySelectorAll('input[value=\"2\"]').forEach(function (e) { e.checked = true; });"
                           "submitAssessment();"));
                   },
                   [this](QString& detail) {
                       detail = QStringLiteral("the page's commands did not end in kivSDXCheckOK");
                       if (!m_outcome.messages.contains(QStringLiteral("kivSDXCheckOK")) ||
                           m_sdx->mainWindow()->isVisible())
                           return false;
                       // The saved result and the copy the download brought back from the file store.
                       const QString tmp = platform::UserFolders::cachesDirectory() + QStringLiteral("/home/tmp/");
                       const QByteArray saved = contentOf(tmp + QStringLiteral("fxcp_result.html"));
                       detail = QStringLiteral("the result did not come back from the file store");
                       if (saved.isEmpty() || contentOf(tmp + QStringLiteral("fxcp_check.html")) != saved)
                           return false;
                       detail = QStringLiteral("level %1 kept, result saved, uploaded and downloaded; window closed on %2")
                                    .arg(delegate->CenterobjectForKey(QStringLiteral("SDXRiskLevel")).toString(),
                                         m_outcome.messages.join(QLatin1Char(',')));
                       return true;
                   },
                   mainWindow, 120000});

    all.push_back({QStringLiteral("status window"), [this] { delegate->sysPara(); },
                   [this](QString& detail) {
                       EUSysStat* stat = delegate->sysStatWindowsController->mainView();
                       detail = QStringLiteral("the status window is not shown");
                       if (!delegate->sysStatWin->isVisible() || stat->numberOfRowsInTableView() == 0)
                           return false;
                       QStringList rows;
                       for (qint32 i = 0; i < stat->numberOfRowsInTableView(); ++i)
                           rows << stat->objectValue(QStringLiteral("name"), i) + QLatin1Char('=') +
                                       stat->objectValue(QStringLiteral("value"), i);
                       detail = rows.join(QStringLiteral("; "));
                       return true;
                   },
                   [this]() -> QWidget* { return delegate->sysStatWin.get(); }, 30000});

    all.push_back({QStringLiteral("settings sheet"),
                   [this] {
                       delegate->closeSysStat();
                       delegate->sysConfig();
                   },
                   [this](QString& detail) {
                       detail = QStringLiteral("the settings sheet is not shown");
                       if (!delegate->sysConfigWin->isVisible())
                           return false;
                       detail = QStringLiteral("settings sheet over the main window");
                       return true;
                   },
                   [this]() -> QWidget* { return delegate->sysConfigWin.get(); }, 30000});

    return all;
}

} // namespace tour
