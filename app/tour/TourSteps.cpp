/*
 * Drives the running application through logins, quotes, charts, a web page, the session core and
 * the settings windows, judging each step by the state left in the application's own objects.
 * steps() only assembles closures; they run afterwards in list order, and a check is asked again
 * until it holds. Later steps rely on what earlier ones stored in Tour, such as the chosen stock
 * and the road to the session core. An alert passed to Tour is answered with 1 at once, unless
 * pictureNextAlert() asked for a real box to be shown, pictured and confirmed.
 */
#include "app/tour/TourSteps.h"

#include "app/SessionBridgeAdapter.h"
#include "app/kivMacAppDelegate.h"
#include "app/tour/TourCore.h"
#include "platform/NotificationCenter.h"
#include "platform/UserFolders.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/kit/AlertBox.h"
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
#include "ui/shell/KivWebViewController.h"
#include "ui/shell/LoginSDXWindowController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace tour {

namespace {

// A page of the tour's own for the web panel: its script computes the value the tour reads back.
const QByteArray kTourPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>tour</title></head>"
    "<body style=\"background:#fdf6e3;font:24px sans-serif\"><h1>青禾 web page</h1><p id=\"v\"></p>"
    "<script>var v = 6 * 7; document.getElementById('v').textContent = 'value ' + v;"
    "document.title = 'tour ' + v;</script></body></html>";

// The page's background, which its picture must show.
const QColor kTourPageBackground(0xfd, 0xf6, 0xe3);

// The rise as a fraction of the previous close: close 10 and now 10.5 give 0.05, which the grid
// step prints as 5.00%.
double riseOf(const SinHqInfo& row)
{
    // A row without a price counts as unchanged. Without the test a zero close would divide by
    // zero, and a zero current price would read as a fall of 100%.
    return row.closeP > 0 && row.nowP > 0 ? (row.nowP - row.closeP) / row.closeP : 0.0;
}

// A share of the loopback market's main boards (Shanghai 60…, STAR 688…, Shenzhen 000…/001…, ChiNext 300…): the
// stocks it keeps a trading day for, with an order book and ticks. The grid also lists B shares, bonds, funds,
// warrants and depositary receipts, which it only quotes; one of them may lead the grid by rise.
bool chartedStock(const SinHqInfo& row)
{
    const QString& code = row.gpcode;
    // The same digits can mean different things in the two markets, so setcode decides first:
    // 000001 passes with setcode 0 and fails with setcode 1. The 688 prefix needs its own test
    // because it does not begin with 60.
    if (row.setcode == 1)
        return code.startsWith(QLatin1String("60")) || code.startsWith(QLatin1String("688"));
    return row.setcode == 0 && (code.startsWith(QLatin1String("000")) || code.startsWith(QLatin1String("001")) ||
                                code.startsWith(QLatin1String("300")));
}

// Hands the key straight to the view's handler instead of posting it, so the result does not
// depend on which window has the focus. The event lives on the stack and is gone once the handler
// returns.
void press(EUMainView* view, Qt::Key key, const QString& text = QString())
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    view->getKeyBoardEvent(&event);
}

// A file that cannot be opened reads as empty, the same as an empty file; a caller comparing two
// files must rule out the empty case itself.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The observer counts logins from construction on, so a login answered before the guest login step
// begins still counts. The Tour must therefore exist before the login is started.
Tour::Tour(QTextStream& out) : m_out(out)
{
    m_observer = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("MSG_TPSER_LOGIN_OK"), [this](const QString&, const QVariantMap&) { ++m_loginsOk; });
}

Tour::~Tour()
{
    // The observer's closure holds this; left registered, a later login would increment a counter
    // of a destroyed Tour.
    platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
}

// Builds the road on first use and keeps it. Null when the session bridge is not a
// SessionBridgeAdapter; nothing is remembered in that case, so the next call tries again.
CoreRoad* Tour::coreRoad()
{
    if (!m_road)
        if (auto* adapter = dynamic_cast<SessionBridgeAdapter*>(delegate->sessionBridge()))
            m_road = std::make_unique<CoreRoad>(adapter->core());
    return m_road.get();
}

// Arms one alert only. The picture and text of an earlier alert are dropped, so alertPictured()
// cannot succeed on an old one.
void Tour::pictureNextAlert()
{
    m_pictureArmed = true;
    m_alertPicture = QImage();
    m_alertText.clear();
}

// Every text is recorded, shown or not. Unarmed, the caller gets 1 without any box appearing, so
// the tour is not held up; armed, it gets whatever the real box returned.
qint32 Tour::alert(const QString& text)
{
    alerts << text;
    if (!m_pictureArmed)
        return 1;
    // Disarmed before the box is shown, so another alert raised while it is up is answered with 1
    // and starts no second timer.
    m_pictureArmed = false;
    // The timer has to be running before the box is shown, since nobody else will answer the box
    // while the call below waits for it.
    answerWhenUp();
    return showKivAlert(text, delegate ? delegate->kivwindow.get() : nullptr);
}

// The same one-shot rule as alert(), for a box with a choice of buttons; only the informative text
// is recorded in the list.
qint32 Tour::alertChoice(const platform::AlertChoice& choice)
{
    alerts << choice.informativeText;
    if (!m_pictureArmed)
        return 1;
    m_pictureArmed = false;
    answerWhenUp();
    return showKivAlertChoice(choice, delegate ? delegate->kivwindow.get() : nullptr);
}

// Looks every 20 ms for a visible modal message box, pictures it, reads its text and confirms it.
// It returns at once; the work happens in the timer's turns, which also run inside a modal box's
// own event loop.
void Tour::answerWhenUp()
{
    // The timer has no parent and deletes itself on both ways out: after answering a box, or when
    // none has come by the deadline.
    auto* turn = new QTimer();
    turn->setInterval(20);
    const QDeadlineTimer deadline(30000);
    QObject::connect(turn, &QTimer::timeout, turn, [this, turn, deadline] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            // The deadline matters only while there is no box: one found on a late turn is still
            // answered. With no box after 30 seconds the timer goes away, so it cannot confirm
            // some unrelated box much later.
            if (deadline.hasExpired())
                turn->deleteLater();
            return;
        }
        // Stopped before the click, so no further turn can fire for a box already dealt with.
        // Deletion is deferred because this closure belongs to the timer and is still running.
        turn->stop();
        turn->deleteLater();
        // The box over the window it belongs to, where the user sees it.
        const QImage boxPicture = box->grab().toImage();
        QWidget* window = delegate ? delegate->kivwindow.get() : nullptr;
        // The box is a window of its own and does not appear in the main window's grab, so it is
        // painted in afterwards. Before there is a main window, the box's picture stands alone.
        QImage picture = window ? window->grab().toImage() : boxPicture;
        if (window) {
            QPainter painter(&picture);
            painter.drawImage((picture.width() - boxPicture.width()) / 2, (picture.height() - boxPicture.height()) / 3,
                              boxPicture);
        }
        m_alertPicture = picture;
        // Both texts are joined and runs of white space and line breaks collapsed to single
        // spaces, so a search for a name or code is not defeated by the box's layout.
        m_alertText = (box->text() + QLatin1Char(' ') + box->informativeText()).simplified();
        // Picture and text are stored before the answer, because answering closes the box. A box
        // without a default button is accepted instead, so that it does not stay up and block the
        // run.
        if (QAbstractButton* confirm = box->defaultButton())
            confirm->click();
        else
            box->accept();
    });
    turn->start();
}

// Tells whether the armed alert was shown and its text contains the expected words. As in the
// steps' checks, the detail is set to the failure's reason before each test, so an early return
// leaves the right explanation behind.
bool Tour::alertPictured(const QString& expected, QString& detail) const
{
    detail = QStringLiteral("no confirmation was shown");
    if (m_alertPicture.isNull())
        return false;
    detail = QStringLiteral("the confirmation does not name %1: %2").arg(expected, m_alertText);
    if (!m_alertText.contains(expected))
        return false;
    detail = QStringLiteral("confirmation pictured before its answer: ") + m_alertText;
    return true;
}

// Destroys the suitability window's controller. The suitability steps read m_sdx in their starts
// and checks without a null test, so call this only when those steps are over.
void Tour::closeWindows()
{
    m_sdx.reset();
}

// The closures hold this and read the application's objects when they run, not when the list is
// built. The Tour must therefore outlive the returned steps, and windows that do not exist yet,
// such as the main window before login, may be named here.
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
                       // The main window and its view come into being with the login, so both are
                       // tested before the grid is read. Until then the detail carries the login
                       // form's own message.
                       if (!delegate->kivwindow || !view())
                           return false;
                       detail = QStringLiteral("no rows in the grid");
                       if (view()->currFunc != 6004 || view()->euGrid()->gridArray.isEmpty())
                           return false;
                       detail = QStringLiteral("main window with %1 rows").arg(view()->euGrid()->gridArray.size());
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
                       const EUGrid* grid = view()->euGrid();
                       detail = QStringLiteral("the grid is not sorted by rise");
                       // At least two rows are required, because a single row would pass the order
                       // test below without showing any sorting.
                       if (grid->gridInfo.coltype != 14 || grid->gridArray.size() < 2)
                           return false;
                       // Each row may exceed the one above it by at most 1e-6, which absorbs
                       // rounding: 0.0500004 below 0.05 passes, 0.0501 below 0.05 does not.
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

    // The highest riser among the stocks the market trades (the first row, if none is), opened; false while the
    // grid holds no rows (a refresh of the list under way): the step asks again on its next turn.
    const auto openTopStock = [this, view] {
        // Called from the step's start and from every turn of its check, so it must open the stock
        // once only. A filled m_code marks that as done and also keeps the same stock for later
        // steps, even if the grid is reordered meanwhile.
        if (!m_code.isEmpty())
            return true;
        const QList<SinHqInfo>& rows = view()->euGrid()->gridArray;
        if (rows.isEmpty())
            return false;
        // The grid was sorted by rise in the step before, so the first match is also the highest
        // riser. With a 900… row at 10% above a 600… row at 8%, the second is taken.
        const auto charted = std::find_if(rows.begin(), rows.end(), chartedStock);
        const SinHqInfo& top = charted != rows.end() ? *charted : rows.front();
        m_code = top.gpcode;
        m_setcode = top.setcode;
        view()->getHQProcess(m_code, m_setcode, 6001, 1, -1);
        return true;
    };
    all.push_back({QStringLiteral("single stock"), [openTopStock] { openTopStock(); },
                   [this, view, openTopStock](QString& detail) {
                       detail = QStringLiteral("the grid holds no rows to open a stock from");
                       if (!openTopStock())
                           return false;
                       const EUZst* zst = view()->euZst();
                       detail = QStringLiteral("no order book or ticks for ") + m_code;
                       // The code is compared because the screen could still hold another stock's
                       // data when it is first asked.
                       if (view()->currFunc != 6001 || !zst->hq()->currInfo || zst->hq()->currInfo->gpcode != m_code)
                           return false;
                       const SinHqInfo& info = *zst->hq()->currInfo;
                       // The list sizes are tested before indexes 0 to 4 are read. Five entries
                       // are not enough by themselves: the loop below also wants each of the ten
                       // prices filled in.
                       if (info.buyP.size() < 5 || info.sellP.size() < 5 || zst->tick()->m_tickData.isEmpty())
                           return false;
                       for (int i = 0; i < 5; ++i)
                           if (info.buyP[i].isEmpty() || info.sellP[i].isEmpty())
                               return false;
                       detail = QStringLiteral("%1 %2: five levels, bid %3 ask %4, %5 ticks")
                                    .arg(m_code, info.gpname, info.buyP[0], info.sellP[0])
                                    .arg(zst->tick()->m_tickData.size());
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("intraday chart"), [this] { delegate->menuClickTag(7001); },
                   [view](QString& detail) {
                       const EUZst* zst = view()->euZst();
                       detail = QStringLiteral("no minutes drawn");
                       // The flag on the view shows that the chart was switched to; the
                       // component's own flag and its data show that an answer arrived for it.
                       if (zst->showFlag != 1 || !zst->zst()->dataFlag || zst->zst()->m_MinuteData.isEmpty())
                           return false;
                       detail = QStringLiteral("%1 minute slots").arg(zst->zst()->m_MinuteData.size());
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("kline chart"), [this] { delegate->menuClickTag(7002); },
                   [this, view](QString& detail) {
                       const DataFxtComponent* fxt = view()->euZst()->fxt();
                       detail = QStringLiteral("no bars drawn");
                       if (view()->euZst()->showFlag != 2 || !fxt->dataFlag || fxt->m_AnalyseData.isEmpty() ||
                           fxt->m_DrawNum <= 0)
                           return false;
                       // Kept as the yardstick for the next step, which recognises the zoom by a
                       // changed number of drawn bars.
                       m_drawNumBefore = fxt->m_DrawNum;
                       detail = QStringLiteral("%1 bars held, %2 drawn")
                                    .arg(fxt->m_AnalyseData.size())
                                    .arg(fxt->m_DrawNum);
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("kline indicator zoomed"),
                   [view] {
                       // Two changes are made together, the indicator by a direct call and the
                       // zoom by the Up key, and the check passes only when both have taken
                       // effect.
                       view()->euZst()->fxt()->changeZb(1);
                       press(view(), Qt::Key_Up);
                   },
                   [this, view](QString& detail) {
                       const DataFxtComponent* fxt = view()->euZst()->fxt();
                       detail = QStringLiteral("indicator or zoom not applied");
                       // Any change in the number drawn counts as a zoom, in or out: 60 before and
                       // 60 now keeps waiting, 40 passes. The indicator must also have one value
                       // for each bar held, so a partly computed one is not accepted.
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
                       const EUF10* f10 = view()->euF10();
                       detail = QStringLiteral("no company text");
                       if (view()->currFunc != 6006 || f10->textValue.trimmed().isEmpty())
                           return false;
                       // White space is collapsed and only the first 24 characters are kept, so
                       // the step still prints as one short line.
                       detail = QStringLiteral("%1 sections, text: %2")
                                    .arg(f10->titleValue.size())
                                    .arg(f10->textValue.simplified().left(24));
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("keyboard wizard"),
                   [view] {
                       // Qt's key codes for digits equal their character codes, so '6' converts
                       // directly to Qt::Key_6. The text is passed as well, for a handler that
                       // reads the typed character rather than the key.
                       for (const char c : {'6', '0', '0'})
                           press(view(), Qt::Key(c), QString(QLatin1Char(c)));
                   },
                   [view](QString& detail) {
                       const EUKey* key = view()->euKey();
                       detail = QStringLiteral("no candidates");
                       if (!view()->keyShowFlag || key->m_keyData.isEmpty())
                           return false;
                       detail = QStringLiteral("\"%1\": %2 candidates, first %3")
                                    .arg(key->myTextField()->text())
                                    .arg(key->m_keyData.size())
                                    .arg(key->m_keyData.first().showcode);
                       return true;
                   },
                   mainWindow, 30000});

    Step webPage{QStringLiteral("web page"),
                   [this, view] {
                       // Peak memory never falls, so the figure before this page is opened has to
                       // be read now; it cannot be recovered later.
                       peakBeforeWebKiB = peakMemoryKiB();
                       const QString page =
                           platform::UserFolders::cachesDirectory() + QStringLiteral("/home/tmp/tour.html");
                       QDir().mkpath(QFileInfo(page).path());
                       QFile file(page);
                       if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                           file.write(kTourPage);
                       // Closing writes out what is still buffered; the view is sent to the page
                       // only after that, so it cannot load a half-written file.
                       file.close();
                       view()->getHQProcess(QUrl::fromLocalFile(QFileInfo(page).absoluteFilePath()).toString(), -1,
                                            6007, -1, -1);
                   },
                   [view](QString& detail) {
                       KivWebPageView* web = view()->webView()->webView1();
                       detail = QStringLiteral("the page did not run");
                       // The page's markup sets the title to plain \"tour\"; only its script,
                       // adding 6 * 7, makes it \"tour 42\". The title thus proves that the script
                       // ran, not merely that the file was loaded.
                       if (view()->currFunc != 6007 || !web || web->title() != QLatin1String("tour 42"))
                           return false;
                       detail = QStringLiteral("page by address ran: ") + web->title();
                       return true;
                   },
                   mainWindow, 120000};
    // The picture is of the page itself: its background and its dark heading in the web view's area, not the
    // toolbar over a blank view.
    webPage.shows = [this, view](const QImage& picture, QString& detail) {
        KivWebPageView* page = view()->webView()->webView1();
        QWidget* window = delegate->kivwindow.get();
        detail = QStringLiteral("no web view");
        if (!page || !window)
            return false;
        // The picture is of the whole main window, so the web view's rectangle is converted to
        // that window's coordinates before the page is looked for in it.
        const QWidget* web = page->widget();
        return pagePainted(picture, QRect(web->mapTo(window, QPoint(0, 0)), web->size()), kTourPageBackground,
                           detail);
    };
    // The step is copied into the list here, so shows has to be set before this line; a later
    // change to webPage would not reach the run.
    all.push_back(webPage);

    all.push_back({QStringLiteral("guest login"), {},
                   [this](QString& detail) {
                       detail = QStringLiteral("the session core's guest login was not answered");
                       // The road is built only once a login was counted. After this test m_road
                       // is set, which the lines below rely on.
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
                       // Without a session core nothing is started, and the check reports the
                       // absent road.
                       if (!coreRoad())
                           return;
                       m_road->connectQuoteSession();
                       // The stock's screen again: its own refreshes are the quote answers the core's road follows.
                       view()->getHQProcess(m_code, m_setcode, 6001, 1, -1);
                   },
                   [this, view](QString& detail) {
                       // Each turn of this check moves one stage forward: connect, ask for the
                       // quote, wait for the answer, compare it with the screen. The detail names
                       // the stage reached, which is what a timeout then reports.
                       detail = QStringLiteral("no session core");
                       if (!m_road)
                           return false;
                       detail = QStringLiteral("the quote session did not connect: ") + m_road->connectError;
                       if (!m_road->connected) {
                           // A new attempt is made only after the last one was answered, so two
                           // connection attempts do not overlap.
                           if (m_road->connectAnswered)
                               m_road->connectQuoteSession();
                           return false;
                       }
                       // The question is put once, and a refused one is repeated on the next turn
                       // because the flag stays false. This turn ends unfulfilled even when the
                       // question was accepted; the answer is looked at from the next turn on.
                       if (!m_quoteAsked) {
                           m_quoteAsked = m_road->askQuote(m_code, m_setcode);
                           detail = QStringLiteral("GetHQInfo was refused");
                           return false;
                       }
                       detail = QStringLiteral("GetHQInfo of %1 unanswered").arg(m_code);
                       if (!m_road->quoteAnswered)
                           return false;
                       // The screen may hold no stock at this moment; zeros then fill the detail,
                       // and the null test below keeps them from counting as a match.
                       const auto& shown = view()->euZst()->hq()->currInfo;
                       const float shownNow = shown ? shown->nowP : 0;
                       const float shownClose = shown ? shown->closeP : 0;
                       const qint64 shownVolume = shown ? qint64(shown->volume) : 0;
                       detail = QStringLiteral("HQSession %1/%2/%3 against the grid's %4/%5/%6")
                                    .arg(m_road->now).arg(m_road->close).arg(m_road->volume)
                                    .arg(shownNow).arg(shownClose).arg(shownVolume);
                       // Prices may differ by up to 1e-4, enough for float rounding but not for a
                       // price step: 10.52 against 10.53 fails. The volumes are compared as whole
                       // numbers and must be equal.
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
                       // The group is filled once, here; the check only looks at the returned text
                       // and changes nothing, however often it is asked.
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

    // The steps run in list order, so the place of this call sets when trading happens: after the
    // quote and group steps, before the suitability window.
    addTradeSteps(all);

    // The suitability window: opened by the tour alone, its page's commands answered through the session bridge.
    all.push_back({QStringLiteral("suitability window"),
                   [this] {
                       m_sdx = std::make_unique<LoginSDXWindowController>(delegate->mainGetdata.get());
                       // The controller is given a pointer to m_outcome, whose messages the next
                       // step reads; m_outcome must stay alive as long as the controller may use
                       // it.
                       m_sdx->setVcdelegate(&m_outcome);
                       // The result is kept as 1 for loaded and -1 for failed, so the check can go
                       // on waiting while neither has come and the step can stop at once on a
                       // failure. The connection ends with the page's controller.
                       QObject::connect(m_sdx->fxcpvc(), &KivWebViewController::pageLoaded, m_sdx->fxcpvc(),
                                        [this](bool ok) { m_pageLoaded = ok ? 1 : -1; });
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
                       m_sdx->fxcpvc()->webView()->runJavaScript(QStringLiteral(
                           "document.querySelectorAll('input[value=\"2\"]').forEach(function (e) { e.checked = true; });"
                           "submitAssessment();"));
                   },
                   [this](QString& detail) {
                       detail = QStringLiteral("the page's commands did not end in kivSDXCheckOK");
                       // The message alone is not enough: the window must have closed too. The
                       // step's picture is therefore taken of the main window.
                       if (!m_outcome.messages.contains(QStringLiteral("kivSDXCheckOK")) ||
                           m_sdx->mainWindow()->isVisible())
                           return false;
                       // The saved result and the copy the download brought back from the file store.
                       const QString tmp = platform::UserFolders::cachesDirectory() + QStringLiteral("/home/tmp/");
                       const QByteArray saved = contentOf(tmp + QStringLiteral("fxcp_result.html"));
                       detail = QStringLiteral("the result did not come back from the file store");
                       // Two files that cannot be read both come back empty and would compare
                       // equal, so the saved result must hold something before a match means
                       // anything.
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
                       EUSysStat* stat = delegate->sysStatController()->mainView();
                       detail = QStringLiteral("the status window is not shown");
                       // A visible window with no rows is not accepted, as its picture would show
                       // an empty table.
                       if (!delegate->sysStatWindow()->isVisible() || stat->numberOfRowsInTableView() == 0)
                           return false;
                       QStringList rows;
                       // Rows become name=value pairs joined by semicolons, so the whole table
                       // fits the step's single line.
                       for (qint32 i = 0; i < stat->numberOfRowsInTableView(); ++i)
                           rows << stat->objectValue(QStringLiteral("name"), i) + QLatin1Char('=') +
                                       stat->objectValue(QStringLiteral("value"), i);
                       detail = rows.join(QStringLiteral("; "));
                       return true;
                   },
                   [this]() -> QWidget* { return delegate->sysStatWindow(); }, 30000});

    all.push_back({QStringLiteral("settings sheet"),
                   [this] {
                       // The status window is closed here and not at the end of its own step,
                       // because that step's picture is taken after its check has held.
                       delegate->closeSysStat();
                       delegate->sysConfig();
                   },
                   [this](QString& detail) {
                       detail = QStringLiteral("the settings sheet is not shown");
                       if (!delegate->sysConfigWindow()->isVisible())
                           return false;
                       detail = QStringLiteral("settings sheet over the main window");
                       return true;
                   },
                   [this]() -> QWidget* { return delegate->sysConfigWindow(); }, 30000});

    return all;
}

} // namespace tour
