// The tour's trading steps with the demo account of the loopback trade site: the trade login, the positions, an
// order at the fifth bid with its confirmation pictured before it is answered, the day's orders, the cancel of that
// order with its confirmation, a bank transfer with its confirmation, the lock screen and its unlocking, and a trade
// password change and its change back.

#include "app/kivMacAppDelegate.h"
#include "app/tour/TourSteps.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/ClientInfo.h"
#include "ui/login/CustomCellBackground.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/login/EULogin.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/EUZst.h"
#include "ui/shell/EUMainView.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/KivUserTyping.h"
#include "ui/kit/NSLabel.h"
#include "ui/trade/ETradeBankView.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeFuncListView.h"
#include "ui/trade/ETradeMainView.h"
#include "ui/trade/ETradePasswordView.h"
#include "ui/trade/ETradeUserInfoView.h"
#include "ui/trade/TradeGrid.h"
#include "ui/trade/myTableView2.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "ui/trade/ETradeWTView.h"
#include "ui/trade/LockScreen.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

namespace tour {

namespace {

// The demo account of the loopback trade site, from the settings ("tour/account", "tour/password"), with the
// loopback site's own as defaults. The password is typed into the form only, never printed.
QString demoSetting(const char* key, const char* loopbackValue)
{
    return QSettings().value(QLatin1String(key), QLatin1String(loopbackValue)).toString();
}

// The stock the tour orders: one the loopback trade site holds for the demo account.
const QString kOrderCode = QStringLiteral("600000");
// 卖一 and 买五 in the order form's quote table. A buy at the fifth bid is below the market: it waits in the book
// for the tour to cancel it, where one at the ask would deal at once.
constexpr qint32 kAskRow = 4;
constexpr qint32 kLowBidRow = 9;

ETradeBodyView* tradeBody(EUMainView* view)
{
    auto* panel = qobject_cast<ETradeMainView*>(view->tradeView());
    return panel ? panel->bodyView() : nullptr;
}

ETradeWTView* orderForm(EUMainView* view)
{
    ETradeBodyView* body = tradeBody(view);
    return body ? body->wtView() : nullptr;
}

// A control of a view, found by its name.
template <class T>
T* control(const QWidget* view, const char* name)
{
    return view ? view->findChild<T*>(QLatin1String(name)) : nullptr;
}

// The holder the order form's holder combo shows.
QString shownHolder(const QWidget* form)
{
    const auto* combo = control<QComboBox>(form, "gddmCombobox");
    if (!combo)
        return QString();
    return combo->currentIndex() >= 0 ? combo->currentText() : combo->placeholderText();
}

ETradeWTCancelView* cancelView(EUMainView* view)
{
    ETradeBodyView* body = tradeBody(view);
    return body && !body->wtCancel()->isHidden() ? body->wtCancel() : nullptr;
}

// The list has the answer to the query and the window shows it: no answer awaited, and every row it holds drawn
// whole (rows, in the window's coordinates). An empty answer shows no rows.
bool listShown(const ETradeWTCancelView* list, const QWidget* window, qint32 query, QList<QRect>& rows,
               QString& detail)
{
    rows.clear();
    detail = QStringLiteral("the list does not show the answer to query %1").arg(query);
    if (!list || list->GetQueryindexFromTag() != query || list->m_bbusy)
        return false;
    if (list->showDataArray.isEmpty())
        return true;
    rows = rowsOnScreen(control<myTableView2>(list, "myTableView"), window, detail);
    return rows.size() == list->showDataArray.size();
}

// The row of the list whose order-number column (field 146) holds the number, or -1.
qsizetype rowWith(const ETradeWTCancelView* list, const QString& number)
{
    if (number.isEmpty() || list->m_wtbhindex < 0)
        return -1;
    for (qsizetype i = 0; i < list->showDataArray.size(); ++i)
        if (list->showDataArray[i].cells.value(list->m_wtbhindex) == number)
            return i;
    return -1;
}

// The current password and the new one twice, into the password form.
void typePasswords(ETradePasswordView* form, const QString& from, const QString& to)
{
    control<QLineEdit>(form, "oldPasswordText")->setText(from);
    control<QLineEdit>(form, "newPasswordText")->setText(to);
    control<QLineEdit>(form, "newPasswordConfirmText")->setText(to);
}

// The day's orders give an order's state at position 13 of its row; a cancelled order reads so there.
constexpr qsizetype kOrderStateAt = 13;
const QString kCancelledState = QStringLiteral("已撤单");

// The amount the tour moves from the bank, and the trade password it changes to.
const QString kTransferAmount = QStringLiteral("1000.00");
const QString kNewPassword = QStringLiteral("246802");
const QString kPasswordFunction = QStringLiteral("修改密码");

} // namespace

void Tour::typeTradeLogin(const QString& password, bool again)
{
    const EULogin* login = delegate->loginView();
    // As a user does, on what the form shows: without a remembered account the keyboard is in the account box; with
    // one (记住账号 at an earlier login) the box shows it and the keyboard is in the password field. Then the
    // password, Tab on to the picture check, its digits, and 登 录. Once more after a refusal: a click into the
    // password field, and the password and the digits typed over what the fields hold.
    delegate->loginWin->activateWindow();
    auto* account = control<QComboBox>(login, "account_Combobox");
    auto* passwordField = control<QLineEdit>(login, "password_Text");
    if (again && passwordField)
        passwordField->setFocus(Qt::MouseFocusReason);
    const auto inForm = [account, passwordField] {
        const QWidget* focus = QApplication::focusWidget();
        return focus && (focus == account || focus == passwordField);
    };
    if (!account || !passwordField || !waitUntil(inForm, 5000)) {
        const QWidget* focus = QApplication::focusWidget();
        m_loginGaveUp = QStringLiteral("the keyboard reached neither the account box nor the password field within 5 "
                                       "s; it is in %1")
                            .arg(focus ? QString::fromLatin1(focus->metaObject()->className()) + QLatin1Char(' ') +
                                             focus->objectName()
                                       : QStringLiteral("no widget"));
        return;
    }
    const auto tabTo = [](QWidget* field, bool back) {
        for (int presses = 0; presses < 8 && QApplication::focusWidget() != field; ++presses)
            kivtyping::pressKey(back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    };
    const auto typeOver = [](const QString& text) {
        kivtyping::pressKey(Qt::Key_A, Qt::ControlModifier);
        kivtyping::typeText(text);
    };
    const QString demoAccount = demoSetting("tour/account", "12345678");
    // Another account remembered: back to the box, and the demo account typed over it.
    if (QApplication::focusWidget() == passwordField && account->currentText() != demoAccount)
        tabTo(account, true);
    if (!again)
        m_loginWay = QStringLiteral("the remembered account kept");
    if (QApplication::focusWidget() == account) {
        typeOver(demoAccount);
        tabTo(passwordField, false);
        if (!again)
            m_loginWay = QStringLiteral("the account typed");
    }
    typeOver(password);
    tabTo(control<QLineEdit>(login, "yz_Text"), false);
    typeOver(control<CustomCellBackground>(login, "m_yzmview")->m_yzmstr());
    control<QPushButton>(login, "doneButton")->click();
}

bool Tour::loginRefused(qsizetype alertsBefore) const
{
    // An alert told why, and the form no longer runs the login.
    return alerts.size() > alertsBefore && !delegate->loginView()->m_bLoginFlag &&
           !delegate->mainGetdata->tradeLoginFlag;
}

ETradePasswordView* Tour::openPasswordForm()
{
    EUMainView* view = delegate->mainView();
    auto* panel = qobject_cast<ETradeMainView*>(view->tradeView());
    ETradeBodyView* body = tradeBody(view);
    if (!panel || !body)
        return nullptr;
    const auto shown = [body] { return body->currFunc == 6107 && !body->passwordView()->isHidden(); };
    // From the function tree, as the user opens it.
    if (!shown())
        panel->funcList()->openRow(qint32(panel->funcList()->shownRows().indexOf(
            QRegularExpression(QStringLiteral("^\\s*%1$").arg(kPasswordFunction)))));
    return shown() ? body->passwordView() : nullptr;
}

void Tour::sendPasswordChange(ETradePasswordView* form, const QString& from, const QString& to)
{
    // A change whose outcome is still awaited holds the form.
    waitUntil([form] { return form->IsCanQueryOther(); }, 30000);
    typePasswords(form, from, to);
    control<QPushButton>(form, "doneButton")->click();
}

QString Tour::passwordChangeAnswer(qsizetype alertsBefore) const
{
    // The answer of an earlier change that comes late is not this one's, nor the word that the link was rebuilt.
    for (qsizetype i = alertsBefore; i < alerts.size(); ++i)
        if (!alerts[i].startsWith(QStringLiteral("此前结果未知的密码修改已有应答")) &&
            alerts[i] != ETradeComm::reconnectedText())
            return alerts[i];
    return QString();
}

bool Tour::passwordChanged(const QString& answer, QString& detail) const
{
    if (!answer.contains(QStringLiteral("已经更改")))
        return false;
    // The form keeps no password once answered.
    ETradeBodyView* body = tradeBody(delegate->mainView());
    const auto* typed = control<QLineEdit>(body ? body->passwordView() : nullptr, "newPasswordText");
    if (typed && typed->text().isEmpty())
        return true;
    detail = QStringLiteral("the password fields were not emptied");
    return false;
}

bool Tour::changeRefused(const QString& answer)
{
    return !answer.isEmpty() && !answer.contains(QStringLiteral("已经更改"));
}

void Tour::addTradeSteps(std::vector<Step>& all)
{
    auto mainWindow = [this]() -> QWidget* { return delegate->kivwindow.get(); };
    auto view = [this] { return delegate->mainView(); };

    all.push_back({QStringLiteral("trade login"),
                   [this] {
                       m_loginGaveUp.clear();
                       m_alertsBefore = alerts.size();
                       delegate->menuClickTag(7100);
                       typeTradeLogin(demoSetting("tour/password", "135790"), false);
                   },
                   [this, view](QString& detail) {
                       if (!m_loginGaveUp.isEmpty()) {
                           detail = m_loginGaveUp;
                           return false;
                       }
                       // Why not, as the user was told: the login's alerts (a refusal), else the form's status line;
                       // and then the refusal of the tour's own password, when that was tried.
                       const auto told = [this](qsizetype from, qsizetype to) {
                           const QStringList said = alerts.mid(from, to - from);
                           return said.isEmpty() ? delegate->loginView()->tipText()
                                                 : said.join(QStringLiteral(" / ")).simplified();
                       };
                       detail = QStringLiteral("not logged in to trade: ") +
                                told(m_alertsBefore, m_ownPasswordTried ? m_alertsAtOwnTry : alerts.size());
                       if (m_ownPasswordTried)
                           detail += QStringLiteral("; with the tour's own password: ") +
                                     told(m_alertsAtOwnTry, alerts.size());
                       if (!delegate->mainGetdata->tradeLoginFlag || !view()->tradeView() ||
                           !view()->tradeView()->isVisible()) {
                           // Refused with the demo password: a tour ended between its change and its change back
                           // may have left the site holding the tour's own. That is tried once, and then put back.
                           if (!m_ownPasswordTried && loginRefused(m_alertsBefore)) {
                               m_ownPasswordTried = true;
                               m_alertsAtOwnTry = alerts.size();
                               typeTradeLogin(kNewPassword, true);
                           }
                           return false;
                       }
                       detail = QStringLiteral("trade panel open for the demo account, ") + m_loginWay;
                       if (!m_ownPasswordTried)
                           return true;
                       if (!m_demoPutBackSent) {
                           ETradePasswordView* form = openPasswordForm();
                           detail = QStringLiteral("logged in with the tour's own password, which the site still "
                                                   "held; the password form is not shown");
                           if (!form)
                               return false;
                           m_demoPutBackSent = true;
                           m_passwordChangeSent = true;
                           m_alertsAtPutBack = alerts.size();
                           sendPasswordChange(form, kNewPassword, demoSetting("tour/password", "135790"));
                       }
                       const QString answer = passwordChangeAnswer(m_alertsAtPutBack);
                       detail = QStringLiteral("logged in with the tour's own password, which the site still held; ") +
                                (answer.isEmpty() ? QStringLiteral("the demo password not yet back")
                                                  : QStringLiteral("putting the demo password back refused: ") +
                                                        answer.simplified());
                       if (!passwordChanged(answer, detail))
                           return false;
                       m_passwordChangeSent = false;
                       detail = QStringLiteral("trade panel open for the demo account, %1; the site held the tour's "
                                               "own password: logged in with it and the demo password put back, %2")
                                    .arg(m_loginWay, answer.simplified());
                       return true;
                   },
                   [this]() -> QWidget* {
                       return delegate->mainGetdata->tradeLoginFlag ? static_cast<QWidget*>(delegate->kivwindow.get())
                                                                    : delegate->loginWin.get();
                   },
                   120000,
                   // Nothing was typed, the login was refused also with the tour's own password (an alert told why
                   // and the form no longer runs it), or the demo password could not be put back: no login is
                   // coming.
                   [this] {
                       if (!m_loginGaveUp.isEmpty())
                           return true;
                       if (m_demoPutBackSent)
                           return changeRefused(passwordChangeAnswer(m_alertsAtPutBack));
                       return m_ownPasswordTried && loginRefused(m_alertsAtOwnTry);
                   }});

    // The positions as the user sees them: every row drawn in the table, which has grown to hold them, and the
    // funds bar filled with the funds answer that follows the positions.
    Step positions{QStringLiteral("positions"),
                   [view] {
                       if (auto* panel = qobject_cast<ETradeMainView*>(view()->tradeView()))
                           panel->button(ETradeMainView::kPosition)->click();
                   },
                   [this, view](QString& detail) {
                       ETradeBodyView* body = tradeBody(view());
                       detail = QStringLiteral("the positions are not shown");
                       if (!body || body->currFunc != 6102 || body->userInfo()->isHidden())
                           return false;
                       const ETradeUserInfoView* grid = body->userInfo();
                       detail = QStringLiteral("the positions or their funds are still awaited");
                       if (grid->m_bbusy || !view()->eGetData->clientinfos)
                           return false;
                       const double assets = view()->eGetData->clientinfos->stzjgf.zzc[0];
                       const auto* funds = control<QLabel>(grid, "rmbInfoLabel");
                       detail = QStringLiteral("the funds bar does not show the assets: ") +
                                (funds ? funds->text() : QString());
                       if (!(assets > 0) || !funds ||
                           !funds->text().contains(QStringLiteral("资产:") + QString::number(assets, 'f', 2)) ||
                           partOnScreen(funds, delegate->kivwindow.get()).isEmpty())
                           return false;
                       const QList<QRect> rows = rowsOnScreen(control<myTableView2>(grid, "myTableView"),
                                                              delegate->kivwindow.get(), detail);
                       if (rows.size() != grid->showDataArray.size())
                           return false;
                       for (const QueryRow& row : grid->showDataArray)
                           if (row.cells.contains(kOrderCode)) {
                               detail = QStringLiteral("%1 positions, %2; %3")
                                            .arg(grid->showDataArray.size())
                                            .arg(row.cells.join(QLatin1Char(' ')), funds->text().simplified());
                               return true;
                           }
                       detail = QStringLiteral("the positions do not show ") + kOrderCode;
                       return false;
                   },
                   mainWindow, 60000};
    positions.shows = [this, view](const QImage& picture, QString& detail) {
        ETradeBodyView* body = tradeBody(view());
        QWidget* window = delegate->kivwindow.get();
        detail = QStringLiteral("the positions are not shown");
        if (!body)
            return false;
        const QList<QRect> rows =
            rowsOnScreen(control<myTableView2>(body->userInfo(), "myTableView"), window, detail);
        if (!rowsInked(picture, rows, detail))
            return false;
        detail = QStringLiteral("the funds bar is blank in the picture");
        return inked(picture, partOnScreen(control<QLabel>(body->userInfo(), "rmbInfoLabel"), window));
    };
    all.push_back(positions);

    all.push_back({QStringLiteral("order form"),
                   [this, view] {
                       auto* panel = qobject_cast<ETradeMainView*>(view()->tradeView());
                       if (!panel)
                           return;
                       panel->button(ETradeMainView::kBuy)->click();
                       ETradeWTView* form = panel->bodyView()->wtView();
                       delegate->kivwindow->activateWindow();
                       form->gpcodeText()->setFocus();
                       QWidget* code = form->gpcodeText();
                       if (waitUntil([code] { return QApplication::focusWidget() == code; }, 5000))
                           kivtyping::typeText(kOrderCode);
                   },
                   [view](QString& detail) {
                       const ETradeWTView* form = orderForm(view());
                       detail = QStringLiteral("the order form has no quote or holder for ") + kOrderCode;
                       if (!form || form->tableObjectValue(QStringLiteral("price"), kAskRow).isEmpty() ||
                           form->tableObjectValue(QStringLiteral("price"), kLowBidRow).isEmpty() ||
                           shownHolder(form).isEmpty())
                           return false;
                       // Its funds come once the code's trade parameters have: an order waits for those.
                       detail = QStringLiteral("the order form has no funds for ") + kOrderCode;
                       if (control<QLineEdit>(form, "moneynumText")->text().isEmpty())
                           return false;
                       // The code typed into the form also leads the stock screen above it to that stock: its
                       // chart is drawn again, not left as an empty frame.
                       const EUZst* zst = view()->euZst();
                       detail = QStringLiteral("the stock screen above the form does not show ") + kOrderCode;
                       if (!zst->hq()->currInfo || zst->hq()->currInfo->gpcode != kOrderCode ||
                           (zst->showFlag == 1 && (!zst->zst()->dataFlag || zst->zst()->m_MinuteData.isEmpty())))
                           return false;
                       detail = QStringLiteral("buy %1 %2, ask %3")
                                    .arg(kOrderCode, control<NSLabel>(form, "gpnameLabel")->text(),
                                         form->tableObjectValue(QStringLiteral("price"), kAskRow));
                       return true;
                   },
                   mainWindow, 60000});

    // The order at the fifth bid, its confirmation pictured while it is up, then the answer.
    all.push_back(Step::ofPicture(
        QStringLiteral("order confirmation"),
        [this, view] {
            ETradeWTView* form = orderForm(view());
            if (!form)
                return;
            m_alertsBefore = alerts.size();
            form->singleClick(kLowBidRow);
            control<QLineEdit>(form, "gpnumText")->setText(QStringLiteral("100"));
            pictureNextAlert();
            // The confirmation runs its own loop: the click comes from the tour's.
            QTimer::singleShot(0, control<QPushButton>(form, "doneButton"), &QPushButton::click);
        },
        [this](QString& detail) { return alertPictured(QStringLiteral("100"), detail); },
        [this] { return m_alertPicture; }));

    all.push_back({QStringLiteral("order answered"), {},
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

    // The list's rows as the picture must show them: each drawn.
    const auto listPicture = [this, view](qint32 query) {
        return [this, view, query](const QImage& picture, QString& detail) {
            QList<QRect> rows;
            if (!listShown(cancelView(view()), delegate->kivwindow.get(), query, rows, detail))
                return false;
            return rows.isEmpty() || rowsInked(picture, rows, detail);
        };
    };

    // The day's orders with the tour's order in them, its state read where the day's orders give it: cancelled,
    // or any other state.
    const auto dayOrders = [this, view, mainWindow, listPicture](const QString& name, bool cancelled) {
        Step step{name, [view] { view()->getTradeProcess(QString(), -1, 6104, 12, 1, QString()); },
                  [this, view, cancelled](QString& detail) {
                      const ETradeWTCancelView* list = cancelView(view());
                      QList<QRect> rows;
                      if (!listShown(list, delegate->kivwindow.get(), 12, rows, detail))
                          return false;
                      detail = QStringLiteral("the day's orders do not show %1").arg(m_orderNumber);
                      const qsizetype at = rowWith(list, m_orderNumber);
                      if (at < 0)
                          return false;
                      const QStringList& cells = list->showDataArray[at].cells;
                      const QString state = cells.value(kOrderStateAt);
                      detail = QStringLiteral("order %1 reads \"%2\" at position %3 of %4 values, not %5: %6")
                                   .arg(m_orderNumber, state)
                                   .arg(kOrderStateAt)
                                   .arg(cells.size())
                                   .arg(cancelled ? kCancelledState : QStringLiteral("an open state"))
                                   .arg(cells.join(QLatin1Char(' ')));
                      if (cancelled ? state != kCancelledState : (state.isEmpty() || state == kCancelledState))
                          return false;
                      detail = QStringLiteral("%1 rows, order %2 reads %3: %4")
                                   .arg(list->showDataArray.size())
                                   .arg(m_orderNumber, state, cells.join(QLatin1Char(' ')));
                      return true;
                  },
                  mainWindow, 60000};
        step.shows = listPicture(12);
        return step;
    };
    all.push_back(dayOrders(QStringLiteral("day orders"), false));

    Step cancelList{QStringLiteral("cancel list"),
                    [view] { view()->getTradeProcess(QString(), -1, 6104, 7, 1, QString()); },
                    [this, view](QString& detail) {
                        const ETradeWTCancelView* list = cancelView(view());
                        QList<QRect> rows;
                        if (!listShown(list, delegate->kivwindow.get(), 7, rows, detail))
                            return false;
                        detail = QStringLiteral("order %1 is not among the open orders").arg(m_orderNumber);
                        const qsizetype row = rowWith(list, m_orderNumber);
                        if (row < 0)
                            return false;
                        detail = QStringLiteral("%1 open orders, order %2: %3")
                                     .arg(list->showDataArray.size())
                                     .arg(m_orderNumber)
                                     .arg(list->showDataArray[row].cells.join(QLatin1Char(' ')));
                        return true;
                    },
                    mainWindow, 60000};
    cancelList.shows = listPicture(7);
    all.push_back(cancelList);

    all.push_back(Step::ofPicture(
        QStringLiteral("cancel confirmation"),
        [this, view] {
            ETradeWTCancelView* list = cancelView(view());
            // The list may have been read again since the step before: the order is looked up where it is now, and
            // no other is cancelled in its place.
            const qsizetype row = list ? rowWith(list, m_orderNumber) : -1;
            if (row < 0)
                return;
            m_alertsBefore = alerts.size();
            list->selectRows({qint32(row)});
            pictureNextAlert();
            QTimer::singleShot(0, list, [list] { list->myWtCancel(); });
        },
        [this](QString& detail) { return alertPictured(m_orderNumber, detail); },
        [this] { return m_alertPicture; }));

    Step cancelled{QStringLiteral("cancelled"), {},
                   [this, view](QString& detail) {
                       const ETradeWTCancelView* list = cancelView(view());
                       detail = QStringLiteral("order %1 still open").arg(m_orderNumber);
                       // The confirmation, then the answer; the list read again without the order.
                       QList<QRect> rows;
                       if (alerts.size() < m_alertsBefore + 2 ||
                           !listShown(list, delegate->kivwindow.get(), 7, rows, detail))
                           return false;
                       detail = QStringLiteral("order %1 still open").arg(m_orderNumber);
                       if (rowWith(list, m_orderNumber) >= 0)
                           return false;
                       detail = QStringLiteral("order %1 cancelled, %2 open left; %3")
                                    .arg(m_orderNumber)
                                    .arg(list->showDataArray.size())
                                    .arg(alerts.mid(m_alertsBefore).join(QStringLiteral(" / ")).simplified());
                       return true;
                   },
                   mainWindow, 60000};
    cancelled.shows = listPicture(7);
    all.push_back(cancelled);

    all.push_back(dayOrders(QStringLiteral("day orders after the cancel"), true));

    all.push_back({QStringLiteral("bank transfer"),
                   [view] {
                       if (auto* panel = qobject_cast<ETradeMainView*>(view()->tradeView()))
                           panel->button(ETradeMainView::kTransfer)->click();
                   },
                   [view](QString& detail) {
                       ETradeBodyView* body = tradeBody(view());
                       detail = QStringLiteral("the bank transfer form has no banks");
                       if (!body || body->currFunc != 6103 || body->bankView()->isHidden() ||
                           body->bankView()->tag() != ETradeBankView::kBankToSecurities ||
                           control<QComboBox>(body->bankView(), "xzyhComboBox")->count() == 0)
                           return false;
                       QStringList banks;
                       const auto* bankChoice = control<QComboBox>(body->bankView(), "xzyhComboBox");
                       for (int i = 0; i < bankChoice->count(); ++i)
                           banks << bankChoice->itemText(i);
                       detail = QStringLiteral("bank to securities, banks: ") + banks.join(QStringLiteral(", "));
                       return true;
                   },
                   mainWindow, 60000});

    all.push_back(Step::ofPicture(
        QStringLiteral("bank transfer confirmation"),
        [this, view] {
            ETradeBodyView* body = tradeBody(view());
            if (!body)
                return;
            ETradeBankView* bank = body->bankView();
            m_alertsBefore = alerts.size();
            // The demo site's passwords for its bank links; only the fields the link asks for are shown.
            auto* fundPassword = control<QLineEdit>(bank, "zjmmText");
            auto* bankPassword = control<QLineEdit>(bank, "yhmmText");
            if (!fundPassword->isHidden())
                fundPassword->setText(QStringLiteral("246800"));
            if (!bankPassword->isHidden())
                bankPassword->setText(QStringLiteral("666666"));
            control<QLineEdit>(bank, "zzjeText")->setText(kTransferAmount);
            pictureNextAlert();
            QTimer::singleShot(0, control<QPushButton>(bank, "doneButton"), &QPushButton::click);
        },
        [this](QString& detail) { return alertPictured(kTransferAmount, detail); },
        [this] { return m_alertPicture; }));

    all.push_back({QStringLiteral("bank transfer answered"), {},
                   [this](QString& detail) {
                       detail = QStringLiteral("no answer to the transfer");
                       for (qsizetype i = m_alertsBefore + 1; i < alerts.size(); ++i)
                           if (alerts[i].contains(QStringLiteral("流水号"))) {
                               detail = QStringLiteral("answered: ") + alerts[i].simplified();
                               return true;
                           }
                       return false;
                   },
                   mainWindow, 60000});

    all.push_back({QStringLiteral("lock screen"), [this] { delegate->menuClickTag(7103); },
                   [view](QString& detail) {
                       auto* panel = qobject_cast<ETradeMainView*>(view()->tradeView());
                       detail = QStringLiteral("the trade panel is not locked");
                       if (!panel || !panel->lockscreen() || !panel->lockscreen()->isVisible() ||
                           !view()->eGetData->clientinfos || !view()->eGetData->clientinfos->m_blocking)
                           return false;
                       detail = control<QLabel>(panel->lockscreen(), "tipsLabel")->text();
                       return true;
                   },
                   mainWindow, 30000});

    all.push_back({QStringLiteral("unlocked"),
                   [view] {
                       auto* panel = qobject_cast<ETradeMainView*>(view()->tradeView());
                       if (!panel || !panel->lockscreen())
                           return;
                       control<QLineEdit>(panel->lockscreen(), "passwordText")
                           ->setText(demoSetting("tour/password", "135790"));
                       control<QPushButton>(panel->lockscreen(), "doneButton")->click();
                   },
                   [view](QString& detail) {
                       auto* panel = qobject_cast<ETradeMainView*>(view()->tradeView());
                       detail = QStringLiteral("the trade panel stayed locked");
                       if (!panel || (panel->lockscreen() && panel->lockscreen()->isVisible()) ||
                           !view()->eGetData->clientinfos || view()->eGetData->clientinfos->m_blocking)
                           return false;
                       detail = QStringLiteral("unlocked with the trade password");
                       return true;
                   },
                   mainWindow, 30000});

    all.push_back({QStringLiteral("password change"),
                   [this, view] {
                       openPasswordForm();
                       if (ETradeBodyView* body = tradeBody(view()))
                           typePasswords(body->passwordView(), demoSetting("tour/password", "135790"), kNewPassword);
                   },
                   [view](QString& detail) {
                       ETradeBodyView* body = tradeBody(view());
                       detail = QStringLiteral("the password form is not shown");
                       if (!body || body->currFunc != 6107 || body->passwordView()->isHidden() ||
                           control<QLineEdit>(body->passwordView(), "newPasswordConfirmText")->text().isEmpty())
                           return false;
                       // The tree highlights the function shown, not the one shown before it.
                       auto* panel = qobject_cast<ETradeMainView*>(view()->tradeView());
                       const Node* selected = panel->funcList()->nodeAtRow(panel->funcList()->selectedRow());
                       detail = QStringLiteral("the function tree does not highlight ") + kPasswordFunction;
                       if (!selected || selected->name != kPasswordFunction)
                           return false;
                       detail = QStringLiteral("changing the %1, three fields typed, %2 highlighted")
                                    .arg(control<QComboBox>(body->passwordView(), "xgmmxlComboBox")->currentText(),
                                         selected->name);
                       return true;
                   },
                   mainWindow, 30000});

    all.push_back({QStringLiteral("password changed"),
                   [this, view] {
                       m_alertsBefore = alerts.size();
                       if (ETradeBodyView* body = tradeBody(view())) {
                           m_passwordChangeSent = true;
                           control<QPushButton>(body->passwordView(), "doneButton")->click();
                       }
                   },
                   [this, view](QString& detail) {
                       detail = QStringLiteral("no answer to the password change");
                       for (qsizetype i = m_alertsBefore; i < alerts.size(); ++i)
                           if (alerts[i].contains(QStringLiteral("已经更改"))) {
                               ETradeBodyView* body = tradeBody(view());
                               // The form keeps no password once answered.
                               detail = QStringLiteral("the password fields were not emptied");
                               const auto* typed = control<QLineEdit>(body ? body->passwordView() : nullptr,
                                                                      "newPasswordText");
                               if (!typed || !typed->text().isEmpty())
                                   return false;
                               detail = QStringLiteral("answered: ") + alerts[i].simplified();
                               return true;
                           }
                       return false;
                   },
                   mainWindow, 60000});

    // The site is left as the tour found it: the demo password back, so that the next run (or the user) logs in with
    // it. Also when the change's own step failed after sending it, as far as the form still answers: the form takes
    // the tour's new password as the current one also while the change's outcome is unknown, and the site judges
    // it.
    Step changeBack(
        QStringLiteral("password changed back"),
        [this, view] {
            ETradeBodyView* body = tradeBody(view());
            if (!body)
                return;
            m_alertsBefore = alerts.size();
            sendPasswordChange(body->passwordView(), kNewPassword, demoSetting("tour/password", "135790"));
        },
        [this](QString& detail) {
            const QString answer = passwordChangeAnswer(m_alertsBefore);
            detail = answer.isEmpty() ? QStringLiteral("no answer to the change back")
                                      : QStringLiteral("refused: ") + answer.simplified();
            if (!passwordChanged(answer, detail))
                return false;
            m_passwordChangeSent = false;
            detail = QStringLiteral("the demo password back; answered: ") + answer.simplified();
            return true;
        },
        mainWindow, 60000, [this] { return changeRefused(passwordChangeAnswer(m_alertsBefore)); });
    changeBack.putsBack = [this] { return m_passwordChangeSent; };
    all.push_back(changeBack);
}

} // namespace tour
