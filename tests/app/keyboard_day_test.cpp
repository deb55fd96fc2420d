// A trader's day by the keyboard alone, in the main window of a desktop's size against the loopback market and
// trade site: every key goes to the widget that holds the keyboard (QApplication::focusWidget()), as the window
// system hands a user's keys over, and no click is made. The alerts are the client's own, answered by a key too.
// After each key the test looks where the keyboard is and what the screen shows: the login by keys (and again
// after an alert of a link the server closed), a stock found by its code, its chart and company information, a
// buy with the price typed over the one the form put there, the order in the day's orders, its cancel from the
// cancel list (its "撤单" reached by Tab and pressed by Space), the lock and the unlock, trading left and entered
// again. Tab stops only where the user sees a control, and a control that holds the keyboard shows it. Then the
// keys against the lock (the 锁定 button's and the idle lock's), a code typed in the order form with the quote list
// on top, the list's row kept while the panel shows and hides, the idle lock kept away by typing, a wrong password
// typed over, the window's keys from each field of the order form, and the mark of every Tab stop in the picture.
// Then the keys act only on what the trader sees: "221" with the panel hidden shows it, text typed on the lock is
// its password's, a list given the keyboard selects its row, the bank view and the form's boxes pass on the
// window's keys, the tree's arrows walk past the order form, the idle lock empties the bank's passwords, and an
// answer come after F2 hid the panel (a password change's, a transfer's) gives no hidden field the keyboard.
// The market, the trade site and the client read one fixed moment.

#include "MainWindowFixture.h"

#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "ui/kit/FocusControls.h"

#include "ui/kit/AlertBox.h"
#include "ui/kit/KivKeyboardAccess.h"
#include "ui/kit/KivUserTyping.h"
#include "ui/quotes/EUF10.h"
#include "ui/quotes/EUKey.h"
#include "ui/quotes/EUZst.h"
#include "ui/trade/ETradeBankView.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeFuncListView.h"
#include "ui/trade/ETradePasswordView.h"
#include "ui/trade/ETradeUserInfoView.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "ui/trade/LockScreen.h"
#include "ui/trade/myTableView2.h"
#include "support/Patience.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

using kivtyping::pressKey;
using kivtyping::typeText;

QString describe(const QWidget* w)
{
    if (!w)
        return QStringLiteral("nothing");
    QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        name += QLatin1Char(' ') + button->text();
    return name;
}

class KeyboardDay : public MainWindowFixture {
protected:
    KeyboardDay() { pictureFolder = "keyboard"; }
    void SetUp() override
    {
        // One moment of a trading day for the market, the site and the client; the client's clock moves only when a
        // case moves it.
        market.clock = [this] { return moment; };
        charts.clock = market.clock;
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        site->sessions->clock = [this] { return moment; };
        // The client's own alerts, as the application shows them; each is answered by a key when it is up.
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return showKivAlert(text);
        });
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            alerts << alert.message + QLatin1Char(' ') + alert.informativeText;
            return showKivAlertChoice(alert);
        });
        QObject::connect(&answerer, &QTimer::timeout, &answerer, [this] { answerAlert(); });
        answerer.start(20);
    }
    void TearDown() override
    {
        answerer.stop();
        MainWindowFixture::TearDown();
    }

    // The alert up, answered by Return on the button that holds the keyboard (its default), once it has it.
    void answerAlert()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == answered || !box->isVisible())
            return;
        QWidget* key = QApplication::focusWidget();
        if (!key || key->window() != box)
            return;
        answered = box;
        pressKey(answerKey);
    }

    QWidget* keyboard() const { return QApplication::focusWidget(); }
    // Waits for the keyboard to be in the widget; says where it is otherwise.
    void expectKeyboardIn(const QWidget* w, const char* step)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return keyboard() == w; }, support::kPatienceMs))
            << step << ": the keyboard is in " << describe(keyboard()).toStdString() << ", not in "
            << describe(w).toStdString();
    }
    // Each key as a user presses it, where the keyboard is.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_TRUE(pressKey(k, modifiers)) << "no widget has the keyboard";
    }
    void type(const QString& text) { ASSERT_TRUE(typeText(text)) << "no widget has the keyboard"; }
    // Waits for the next alert to come and be answered; its text.
    QString nextAlert(qsizetype before)
    {
        if (!QTest::qWaitFor([&] { return alerts.size() > before && !QApplication::activeModalWidget(); },
                             support::kPatienceMs))
            return QString();
        return alerts.at(before);
    }

    KivWindow* window() const { return delegate->kivwindow.get(); }
    EULogin* login() const { return delegate->loginView(); }
    ETradeBodyView* body() const { return panel()->bodyView(); }
    QTreeWidget* tree() const { return panel()->funcList()->funcList(); }
    QPushButton* strip(const char* name) const { return namedControl<QPushButton>(*panel(), name); }
    // The ring round the control that holds the keyboard, where the window shows it.
    QWidget* ringedControl() const
    {
        const auto rings = window()->findChildren<KivFocusRing*>();
        for (KivFocusRing* ring : rings)
            if (ring->control())
                return ring->control();
        return nullptr;
    }

    // Logs in by keys in the login window up: the account (when the field is empty), the password, the picture's
    // digits and Return.
    void logInByKeys(const QString& password)
    {
        EULogin* form = login();
        auto* account = namedControl<QComboBox>(*form, "account_Combobox");
        auto* passwordText = namedControl<QLineEdit>(*form, "password_Text");
        auto* digits = namedControl<QLineEdit>(*form, "yz_Text");
        ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard() && keyboard()->window() == form->window(); },
                                    support::kPatienceMs));
        if (keyboard() == account) {
            type(QStringLiteral("12345678"));
            key(Qt::Key_Return);
        }
        expectKeyboardIn(passwordText, "the login's password");
        type(password);
        key(Qt::Key_Return);
        expectKeyboardIn(digits, "the login's picture digits");
        type(namedControl<CustomCellBackground>(*form, "m_yzmview")->m_yzmstr());
        key(Qt::Key_Return);
    }

    // The keyboard is in a control the user sees, which shows that it holds it: a field by its caret, anything
    // else by the ring round it.
    void expectShown(const char* step)
    {
        QWidget* w = keyboard();
        ASSERT_TRUE(w) << step << ": the keyboard is nowhere";
        EXPECT_TRUE(w->isVisible() && !w->visibleRegion().isEmpty()) << step << ": a stop that cannot be seen: "
                                                                     << describe(w).toStdString();
        if (KivFocusRing::wantsRing(w)) {
            EXPECT_EQ(ringedControl(), w) << step << ": " << describe(w).toStdString() << " shows no ring";
        }
    }
    static int rowOf(const ETradeWTCancelView* list, const QString& number)
    {
        for (int i = 0; i < list->showDataArray.size(); ++i)
            if (list->showDataArray.at(i).cells.contains(number))
                return i;
        return -1;
    }
    static QString statusOf(const peers::TradeAccount& account, const QString& number)
    {
        for (const peers::TradeOrder& order : account.orders)
            if (order.number == number)
                return order.status;
        return QString();
    }
    void picture(const QString& name) { window()->grab().save(pictures + QLatin1Char('/') + name + ".png"); }

    // The requests of the user's views that reached the site: the heartbeat (function 0) and the key exchanges
    // aside.
    int userRequests() const { return int(userRequestsSince(0).size()); }
    // Their function numbers from the nth on.
    QList<qint32> userRequestsSince(int from) const
    {
        QList<qint32> functions;
        for (const peers::TradeRequest& request : tradeServer.requests())
            if (request.funcId() > 0)
                functions << request.funcId();
        return functions.mid(from);
    }
    // The views' questions asked so far answered, and the questions their answers bring: the site hears no more.
    void settle()
    {
        const ETradeComm* trade = hub().g_TradeComm;
        for (int settled = -1; settled != userRequests();) {
            // Every question on the wire answered and handed over first, however long the machine takes for it.
            (void)QTest::qWaitFor([&] {
                return trade->queuedRequests() == 0 && !trade->brecvingflag() && trade->answersToHandOver() == 0;
            }, support::kPatienceMs);
            settled = userRequests();
            QTest::qWait(500);
        }
    }
    // Logged in, the main window active, its alerts answered by keys; the keyboard in the panel's function tree.
    void launchAtMoment()
    {
        launch();
        hub().now = [this] { return clientNow; };
    }
    void logInForKeys()
    {
        launchAtMoment();
        delegate->loginView()->initHQPara();
        ASSERT_TRUE(QTest::qWaitFor([&] { return mainView() && !mainView()->euGrid()->gridArray.isEmpty(); },
                                    support::kPatienceMs))
            << delegate->loginView()->tipText().toStdString();
        ASSERT_NO_FATAL_FAILURE(tradeLogIn());
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window(), support::kPatienceMs));
        panel()->takeKeyboard();
        expectKeyboardIn(tree(), "the panel after the login");
    }
    // Tab until the keyboard is in the control.
    void tabTo(QWidget* control, const char* step)
    {
        for (int presses = 0; presses < 80 && keyboard() != control; ++presses)
            key(Qt::Key_Tab);
        ASSERT_EQ(keyboard(), control) << step << ": " << describe(keyboard()).toStdString();
    }
    // "221" and Return: the buy form, its price come.
    void openBuyForm()
    {
        type(QStringLiteral("221"));
        key(Qt::Key_Return);
        QLineEdit* price = body()->wtView()->gppriceText();
        ASSERT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6101 && !price->text().isEmpty(); },
                                    support::kPatienceMs));
    }

    // The control that holds the keyboard shows it in the window's picture: its ring, where it wants one, drawn on
    // each of its four sides (the picture with the ring against the picture without it). A field shows its caret.
    void expectMarkSeen(const QString& step)
    {
        QWidget* w = keyboard();
        ASSERT_TRUE(w) << step.toStdString();
        if (!KivFocusRing::wantsRing(w))
            return;
        KivFocusRing* ring = nullptr;
        for (KivFocusRing* r : window()->findChildren<KivFocusRing*>())
            if (r->control() == w)
                ring = r;
        ASSERT_TRUE(ring) << step.toStdString() << ": " << describe(w).toStdString() << " has no ring";
        const QImage with = window()->grab().toImage();
        ring->hide();
        const QImage without = window()->grab().toImage();
        ring->show();
        const QRect at(ring->mapTo(window(), QPoint(0, 0)), ring->size());
        const auto changed = [&](const QRect& band) {
            int n = 0;
            for (int y = band.top(); y <= band.bottom(); ++y)
                for (int x = band.left(); x <= band.right(); ++x)
                    n += with.pixel(x, y) != without.pixel(x, y) ? 1 : 0;
            return n;
        };
        const QList<QPair<const char*, QRect>> sides = {
            {"top", QRect(at.left() + 6, at.top(), at.width() - 12, 3)},
            {"bottom", QRect(at.left() + 6, at.bottom() - 2, at.width() - 12, 3)},
            {"left", QRect(at.left(), at.top() + 6, 3, at.height() - 12)},
            {"right", QRect(at.right() - 2, at.top() + 6, 3, at.height() - 12)},
        };
        // At least one line of the band's three is the ring's on each side (over a list's selected row only its
        // light inner line differs from what lies under it).
        for (const auto& [side, band] : sides)
            EXPECT_GT(changed(band), band.width() * band.height() / 4)
                << step.toStdString() << ": " << describe(w).toStdString() << " shows no mark on its " << side
                << " side " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
    }

    // With the panel hidden, an answer come from the trade site leaves the keyboard in a control the trader sees:
    // the digits typed next open the keyboard wizard.
    void expectDigitsOpenTheWizard()
    {
        QTest::qWait(400); // past the answer's hand-over of the keyboard
        QWidget* shown = keyboard();
        EXPECT_TRUE(shown && shown->isVisible()) << "the keyboard is in " << describe(shown).toStdString();
        type(QStringLiteral("600"));
        EXPECT_TRUE(mainView()->keyShowFlag) << "the digits went to " << describe(keyboard()).toStdString();
    }

    QDateTime moment{QDate(2026, 12, 16), QTime(10, 30)};
    QDateTime clientNow = moment;
    QTimer answerer;
    QPointer<QMessageBox> answered;
    int answerKey = Qt::Key_Return; // the key that answers the alerts up
};

TEST_F(KeyboardDay, ATradersDayByKeysAlone)
{
    launchAtMoment();
    EULogin* form = login();
    auto* passwordText = namedControl<QLineEdit>(*form, "password_Text");

    // The login by keys; the server closes the link after its answer, and the alert that says so gives the keyboard
    // back to the password field, where the next try is typed.
    site->sessions->closeLinkAfterLogin(true);
    qsizetype before = alerts.size();
    ASSERT_NO_FATAL_FAILURE(logInByKeys(QStringLiteral("135790")));
    EXPECT_EQ(nextAlert(before).toStdString(), "与交易服务器的连接已断开");
    expectKeyboardIn(passwordText, "after the closed link's alert");
    site->sessions->closeLinkAfterLogin(false);
    ASSERT_NO_FATAL_FAILURE(logInByKeys(QStringLiteral("135790")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mainView() && !mainView()->euGrid()->gridArray.isEmpty(); },
                                support::kPatienceMs))
        << form->tipText().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(), support::kPatienceMs));
    ASSERT_TRUE(hub().tradeLoginFlag);
    EUMainView* view = mainView();

    // A stock found by its code, its chart, its company information and Escape back.
    type(QStringLiteral("600000"));
    EXPECT_TRUE(view->keyShowFlag) << "the wizard";
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->currFunc == 6001 && view->euZst()->gpcode == "600000"; },
                                support::kPatienceMs));
    expectKeyboardIn(view->euZst(), "the chart");
    key(Qt::Key_F10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->currFunc == 6006; }, support::kPatienceMs));
    expectKeyboardIn(view->euF10(), "the company information");
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->currFunc == 6001; }, support::kPatienceMs));
    expectKeyboardIn(view->euZst(), "the chart again");

    // F2 hides the trade panel the login showed, and shows it again: it takes the keyboard into its function tree.
    ASSERT_TRUE(panel() && panel()->isVisible());
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); }, support::kPatienceMs));
    expectKeyboardIn(view->euZst(), "the trade panel hidden by F2");
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->isVisible(); }, support::kPatienceMs));
    expectKeyboardIn(tree(), "the trade panel shown by F2");

    // "221" opens the buy form for the stock shown; once its price has come, the price field holds the keyboard
    // with its text selected, and the price typed replaces it.
    type(QStringLiteral("221"));
    key(Qt::Key_Return);
    ETradeWTView* orderForm = body()->wtView();
    QLineEdit* price = orderForm->gppriceText();
    ASSERT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6101 && !price->text().isEmpty(); },
                                support::kPatienceMs));
    EXPECT_EQ(orderForm->gpcodeText()->text(), QStringLiteral("600000"));
    expectKeyboardIn(price, "the price come with the quote");
    EXPECT_EQ(price->selectedText(), price->text()) << "the form's price is not selected for the typing";
    const double offered = price->text().toDouble();
    ASSERT_GT(offered, 1.0);
    // Below the book, so that the order waits to be cancelled.
    const QString typedPrice = QString::number(offered - 0.37, 'f', 2);
    type(typedPrice);
    EXPECT_EQ(price->text(), typedPrice) << "the typed price";
    picture(QStringLiteral("price"));
    // A letter the field refuses is not lost silently over a selection: the selection stays for the next key.
    price->selectAll();
    type(QStringLiteral("x"));
    EXPECT_EQ(price->text(), typedPrice);
    EXPECT_EQ(price->selectedText(), typedPrice) << "the refused key dropped the selection";
    type(typedPrice);
    EXPECT_EQ(price->text(), typedPrice);
    key(Qt::Key_Return);
    expectKeyboardIn(namedControl<QLineEdit>(*orderForm, "gpnumText"), "the quantity");
    type(QStringLiteral("100"));
    peers::TradeAccount* account = site->sessions->loggedInAccount();
    ASSERT_TRUE(account);
    const qsizetype ordersBefore = account->orders.size();
    before = alerts.size();
    key(Qt::Key_Return);
    // The question, then the order's answer, each answered by Return; the keyboard comes back to the form.
    EXPECT_TRUE(nextAlert(before).contains(QStringLiteral("600000"))) << alerts.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return account->orders.size() == ordersBefore + 1; },
                                support::kPatienceMs)) << "the order";
    const peers::TradeOrder order = account->orders.last();
    EXPECT_EQ(order.code, QStringLiteral("600000"));
    EXPECT_EQ(order.price.toDouble(), typedPrice.toDouble());
    EXPECT_EQ(order.quantity.toInt(), 100);
    EXPECT_FALSE(nextAlert(before + 1).isEmpty()) << "the order's answer";
    expectKeyboardIn(orderForm->gpcodeText(), "after the order's answer");

    // Back from the form to the function tree, every stop on the way showing that it holds the keyboard. "22" typed
    // there opens the cancel list, which takes the keyboard; Shift+Tab goes back to the tree, whose arrows walk on
    // to the day's orders, which list the order; "22" again opens the cancel list.
    for (int presses = 0; presses < 8 && keyboard() != tree(); ++presses) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        expectShown("back to the function tree");
    }
    expectKeyboardIn(tree(), "Shift+Tab from the form");
    ETradeWTCancelView* cancels = body()->wtCancel();
    const auto openCancelList = [&] {
        type(QStringLiteral("22"));
        key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cancels->m_bdrwtcx && rowOf(cancels, order.number) >= 0; },
                                    support::kPatienceMs))
            << "the cancel list does not list the order";
        expectKeyboardIn(cancels->table(), "the cancel list opened by keys");
    };
    ASSERT_NO_FATAL_FAILURE(openCancelList());
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    expectKeyboardIn(tree(), "Shift+Tab from the cancel list");
    const auto current = [this] { return tree()->currentItem() ? tree()->currentItem()->text(0).trimmed() : QString(); };
    for (int presses = 0; presses < 12 && current() != QStringLiteral("当日委托"); ++presses)
        key(Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancels->m_bdrwtcx && rowOf(cancels, order.number) >= 0; },
                                support::kPatienceMs))
        << "the day's orders do not list the order";
    expectKeyboardIn(tree(), "the day's orders opened from the tree");
    ASSERT_NO_FATAL_FAILURE(openCancelList());

    // The arrows move to the order, Tab reaches "撤单" and Space presses it.
    myTableView2* list = cancels->table();
    const int row = rowOf(cancels, order.number);
    key(Qt::Key_Down);
    for (int presses = 0; presses < 40 && list->currentIndex().row() != row; ++presses)
        key(list->currentIndex().row() < row ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(list->currentIndex().row(), row);
    QPushButton* chedan = namedControl<QPushButton>(*cancels, "chedanButton");
    for (int presses = 0; presses < 4 && keyboard() != chedan; ++presses) {
        key(Qt::Key_Tab);
        expectShown("on to 撤单");
    }
    expectKeyboardIn(chedan, "Tab from the cancel list");
    picture(QStringLiteral("cancel"));
    before = alerts.size();
    key(Qt::Key_Space);
    EXPECT_TRUE(nextAlert(before).contains(order.number)) << alerts.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf(*account, order.number) != QStringLiteral("已报"); },
                                support::kPatienceMs))
        << "the order was not cancelled";
    EXPECT_FALSE(nextAlert(before + 1).isEmpty()) << "the cancel's answer";
    expectKeyboardIn(chedan, "after the cancel's alerts");

    // Tab on to "锁定" over the strip, every stop seen; Space locks, the password and Return unlock, and the keyboard
    // is where it was when the screen locked.
    QPushButton* lock = strip("lockButton");
    for (int presses = 0; presses < 16 && keyboard() != lock; ++presses) {
        key(Qt::Key_Tab);
        expectShown("on to 锁定");
    }
    ASSERT_EQ(keyboard(), lock) << describe(keyboard()).toStdString();
    key(Qt::Key_Space);
    LockScreen* screen = panel()->lockscreen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isVisible(); }, support::kPatienceMs));
    expectKeyboardIn(namedControl<QLineEdit>(*screen, "passwordText"), "the lock screen");
    type(QStringLiteral("135790"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isVisible(); }, support::kPatienceMs)) << "not unlocked";
    expectKeyboardIn(lock, "after the unlock");

    // Trading left by "退出" (Shift+Tab back to it) and its question answered; F2 brings the login, and the keys log
    // in again.
    QPushButton* leave = strip("closeButton");
    for (int presses = 0; presses < 4 && keyboard() != leave; ++presses)
        key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(keyboard(), leave) << describe(keyboard()).toStdString();
    before = alerts.size();
    key(Qt::Key_Space);
    EXPECT_TRUE(nextAlert(before).contains(QStringLiteral("你确定要退出交易系统吗？")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub().tradeLoginFlag; }, support::kPatienceMs)) << "trading not left";
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard() && keyboard()->window() == window(); }, support::kPatienceMs))
        << "the keyboard left the main window: " << describe(keyboard()).toStdString();
    // The keyboard is the chart's, shown in the panel's place: a code typed opens the wizard, Escape closes it.
    expectKeyboardIn(view->euZst(), "trading left");
    type(QStringLiteral("600"));
    EXPECT_TRUE(view->keyShowFlag) << "the code typed after 退出 went to " << describe(keyboard()).toStdString();
    key(Qt::Key_Escape);
    EXPECT_FALSE(view->keyShowFlag);
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return login()->window()->isVisible(); }, support::kPatienceMs));
    ASSERT_NO_FATAL_FAILURE(logInByKeys(QStringLiteral("135790")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub().tradeLoginFlag && panel() && panel()->isVisible(); },
                                support::kPatienceMs))
        << login()->tipText().toStdString();
    // Logged in again, the keys go on in the main window (made active by the window system once the login window
    // goes, which this platform has not): "221" opens the new panel's buy form, and an order sent by Return in its
    // quantity and cancelled at 交易确认 leaves the keyboard in that quantity.
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(), support::kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard() && keyboard()->window() == window(); }, support::kPatienceMs))
        << "the keyboard is in " << describe(keyboard()).toStdString();
    expectShown("logged in again");
    ASSERT_NO_FATAL_FAILURE(openBuyForm());
    ETradeWTView* again = body()->wtView();
    auto* quantity = namedControl<QLineEdit>(*again, "gpnumText");
    tabTo(quantity, "on to the quantity of the new panel's form");
    type(QStringLiteral("100"));
    settle();
    peers::TradeAccount* relogged = site->sessions->loggedInAccount();
    ASSERT_TRUE(relogged);
    const qsizetype orders = relogged->orders.size();
    answerKey = Qt::Key_Escape;
    before = alerts.size();
    key(Qt::Key_Return);
    EXPECT_TRUE(nextAlert(before).startsWith(QStringLiteral("交易确认"))) << alerts.join(QLatin1Char('|')).toStdString();
    answerKey = Qt::Key_Return;
    expectKeyboardIn(quantity, "after Escape on the confirmation, logged in again");
    type(QStringLiteral("5"));
    EXPECT_EQ(quantity->text(), QStringLiteral("1005"));
    EXPECT_FALSE(view->keyShowFlag) << "the digit opened the keyboard wizard";
    settle();
    EXPECT_EQ(relogged->orders.size(), orders) << "an order went";
}

// 转账提示 closed by Escape, the transfer asked by Return in its amount: nothing goes, the keyboard is back in the
// amount, and the digit typed next corrects it rather than open the keyboard wizard over the chart.
TEST_F(KeyboardDay, EscapeOnTheTransfersQuestionLeavesTheKeysInTheAmount)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    ETradeBankView* bank = body()->bankView();
    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("银证转账")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bank->isVisible() && namedControl<QComboBox>(*bank, "xzyhComboBox")->count() > 0; },
        support::kPatienceMs));
    settle();
    auto* amount = namedControl<QLineEdit>(*bank, "zzjeText");
    ASSERT_NO_FATAL_FAILURE(tabTo(namedControl<QLineEdit>(*bank, "zjmmText"), "on to 资金密码"));
    type(QStringLiteral("246800"));
    key(Qt::Key_Return);
    expectKeyboardIn(amount, "Return in 资金密码");
    type(QStringLiteral("100"));
    const int sent = userRequests();
    answerKey = Qt::Key_Escape;
    const qsizetype before = alerts.size();
    key(Qt::Key_Return);
    EXPECT_TRUE(nextAlert(before).startsWith(QStringLiteral("转账提示"))) << alerts.join(QLatin1Char('|')).toStdString();
    answerKey = Qt::Key_Return;
    expectKeyboardIn(amount, "after Escape on the transfer's question");
    type(QStringLiteral("5"));
    EXPECT_EQ(amount->text(), QStringLiteral("1005"));
    EXPECT_FALSE(view->keyShowFlag) << "the digit opened the keyboard wizard";
    settle();
    EXPECT_EQ(userRequestsSince(sent).count(900), 0) << "a transfer went";
    picture(QStringLiteral("transfer question escaped"));
}

// The screen locks (the idle lock's timer) while an alert is up over the panel: the alert's answer leaves the
// keyboard in the lock screen's password, and the unlock gives it back to the panel's control that had it before
// the alert, not to whatever control follows the password.
TEST_F(KeyboardDay, TheUnlockAfterALockUnderAnAlert)
{
    answerer.stop();
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(), support::kPatienceMs));
    panel()->takeKeyboard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard() && keyboard()->window() == window(); }, support::kPatienceMs));
    const QPointer<QWidget> had = keyboard();
    bool locked = false;
    QTimer lockUnder;
    QObject::connect(&lockUnder, &QTimer::timeout, &lockUnder, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !keyboard() || keyboard()->window() != box)
            return;
        lockUnder.stop();
        mainView()->lockButtonClick();
        locked = true;
        pressKey(Qt::Key_Return);
    });
    lockUnder.start(20);
    showKivAlert(QStringLiteral("委托已提交"));
    ASSERT_TRUE(locked);
    LockScreen* screen = panel()->lockscreen();
    ASSERT_TRUE(screen->isVisible());
    expectKeyboardIn(namedControl<QLineEdit>(*screen, "passwordText"), "the lock screen after the alert");
    type(QStringLiteral("135790"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isVisible(); }, support::kPatienceMs)) << "not unlocked";
    expectKeyboardIn(had.data(), "after the unlock");
}

} // namespace

namespace {

// While locked nothing under the lock screen takes a key or a click, and no request goes out: Tab goes round the
// window without a stop under it (Space pressed at any that is), clicks where the strip's buttons show land on the
// lock, a trade function typed from the quote screen brings the lock's password the keyboard, and the site hears
// nothing. Locked by 锁定 with the buy form up, then by the idle lock with the cancel list up.
TEST_F(KeyboardDay, NothingPassesTheLock)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    ASSERT_NO_FATAL_FAILURE(openBuyForm());
    settle();
    QList<QPoint> strip;
    for (QPushButton* button : panel()->findChildren<QPushButton*>())
        if (button->parentWidget() == panel() && button->isVisible())
            strip << button->mapTo(window(), button->rect().center());
    ASSERT_GE(strip.size(), 10);
    LockScreen* screen = panel()->lockscreen();
    auto* password = namedControl<QLineEdit>(*screen, "passwordText");

    const auto expectLockHolds = [&](const char* how) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isVisible(); }, support::kPatienceMs)) << how;
        expectKeyboardIn(password, how);
        const int asked = userRequests();
        for (int presses = 0; presses < 200; ++presses) {
            key(Qt::Key_Tab);
            QWidget* at = keyboard();
            if (at && panel()->isAncestorOf(at) && !screen->isAncestorOf(at)) {
                ADD_FAILURE() << how << ": Tab reached " << describe(at).toStdString() << " under the lock";
                key(Qt::Key_Space);
            }
            if (at == password)
                break;
        }
        EXPECT_EQ(keyboard(), password) << how << ": Tab did not come round to the password";
        picture(QStringLiteral("lock-tab"));
        for (const QPoint& spot : strip) {
            QWidget* under = window()->childAt(spot);
            ASSERT_TRUE(under);
            EXPECT_TRUE(screen == under || screen->isAncestorOf(under)) << how << ": a click lands on " << describe(under).toStdString();
            QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(window(), spot));
        }
        // F2 hides the locked panel and gives the quote screen the keys; "221" typed there shows the panel with
        // its lock, and the password takes the keyboard.
        key(Qt::Key_F2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); },
                                    support::kPatienceMs)) << how << ": F2 from the lock";
        type(QStringLiteral("221"));
        key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->isVisible(); }, support::kPatienceMs)) << how;
        EXPECT_TRUE(screen->isVisible()) << how;
        expectKeyboardIn(password, "221 typed while locked");
        QTest::qWait(300);
        EXPECT_EQ(userRequests(), asked) << how << ": requests went out while locked: "
                                         << ::testing::PrintToString(userRequestsSince(asked));
        password->clear();
        type(QStringLiteral("135790"));
        key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isVisible(); },
                                    support::kPatienceMs)) << how << ": not unlocked";
    };

    tabTo(namedControl<QPushButton>(*panel(), "lockButton"), "on to 锁定");
    key(Qt::Key_Space);
    ASSERT_NO_FATAL_FAILURE(expectLockHolds("锁定"));

    // The idle lock, with the keyboard in the cancel list under it.
    ETradeWTCancelView* cancels = body()->wtCancel();
    tabTo(tree(), "back to the tree");
    type(QStringLiteral("22"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6104 && !cancels->m_bdrwtcx; }, support::kPatienceMs));
    tabTo(cancels->table(), "on to the cancel list");
    settle();
    clientNow = clientNow.addSecs(qint64(hub().njylockspan * 60) + 1);
    ASSERT_NO_FATAL_FAILURE(expectLockHolds("the idle lock"));
    EXPECT_TRUE(view->tradeShowFlag);
}

// The idle lock comes while a question of the panel is up: 确定 pressed after it sends nothing, neither the order
// nor the cancel, and the unlock finds the form as it was typed.
TEST_F(KeyboardDay, AQuestionAnsweredUnderTheLockSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    LockScreen* screen = panel()->lockscreen();
    auto* password = namedControl<QLineEdit>(*screen, "passwordText");
    peers::TradeAccount* account = site->sessions->loggedInAccount();
    ASSERT_TRUE(account);
    // The next key gives a question; the idle lock comes while it is up, and the question is answered 确定.
    const auto answerUnderTheLock = [&](int press, const char* what) {
        answerer.stop();
        bool asked = false;
        QTimer lockUnder;
        QObject::connect(&lockUnder, &QTimer::timeout, &lockUnder, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !keyboard() || keyboard()->window() != box)
                return;
            lockUnder.stop();
            asked = true;
            clientNow = clientNow.addSecs(qint64(hub().njylockspan * 60) + 1);
            if (QTest::qWaitFor([&] { return hub().clientinfos->m_blocking; }, 5000))
                pressKey(Qt::Key_Return);
            else
                box->reject();
        });
        lockUnder.start(20);
        const int sent = userRequests();
        key(press);
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked && !QApplication::activeModalWidget(); },
                                    support::kPatienceMs)) << what;
        answerer.start(20);
        ASSERT_TRUE(hub().clientinfos->m_blocking) << what;
        QTest::qWait(500);
        EXPECT_EQ(userRequests(), sent) << what << ": sent under the lock: "
                                        << ::testing::PrintToString(userRequestsSince(sent));
        expectKeyboardIn(password, what);
    };
    const auto unlock = [&] {
        type(QStringLiteral("135790"));
        key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isVisible(); }, support::kPatienceMs)) << "not unlocked";
    };

    // The order's question.
    ASSERT_NO_FATAL_FAILURE(openBuyForm());
    ETradeWTView* form = body()->wtView();
    auto* quantity = namedControl<QLineEdit>(*form, "gpnumText");
    // Below the book, so that the order waits to be cancelled.
    tabTo(form->gppriceText(), "on to the price");
    form->gppriceText()->selectAll();
    type(QString::number(form->gppriceText()->text().toDouble() - 0.37, 'f', 2));
    tabTo(quantity, "on to the quantity");
    type(QStringLiteral("100"));
    settle();
    const QString code = form->gpcodeText()->text(), price = form->gppriceText()->text();
    const qsizetype orders = account->orders.size();
    ASSERT_NO_FATAL_FAILURE(answerUnderTheLock(Qt::Key_Return, "the order's question"));
    EXPECT_EQ(account->orders.size(), orders) << "an order placed under the lock";
    ASSERT_NO_FATAL_FAILURE(unlock());
    EXPECT_EQ(form->gpcodeText()->text(), code);
    EXPECT_EQ(form->gppriceText()->text(), price);
    EXPECT_EQ(quantity->text(), QStringLiteral("100"));

    // The order placed after the unlock, and the cancel's question for it.
    tabTo(quantity, "back to the quantity");
    const qsizetype before = alerts.size();
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return account->orders.size() == orders + 1; },
                                support::kPatienceMs)) << "the order";
    EXPECT_FALSE(nextAlert(before + 1).isEmpty()) << "the order's answer";
    expectKeyboardIn(form->gpcodeText(), "after the order's answer");
    const QString number = account->orders.last().number;
    tabTo(tree(), "back to the tree");
    ETradeWTCancelView* cancels = body()->wtCancel();
    type(QStringLiteral("22"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cancels->m_bdrwtcx && rowOf(cancels, number) >= 0; },
                                support::kPatienceMs));
    expectKeyboardIn(cancels->table(), "the cancel list");
    const int row = rowOf(cancels, number);
    key(Qt::Key_Down);
    for (int presses = 0; presses < 40 && cancels->table()->currentIndex().row() != row; ++presses)
        key(cancels->table()->currentIndex().row() < row ? Qt::Key_Down : Qt::Key_Up);
    tabTo(namedControl<QPushButton>(*cancels, "chedanButton"), "on to 撤单");
    settle();
    ASSERT_NO_FATAL_FAILURE(answerUnderTheLock(Qt::Key_Space, "the cancel's question"));
    EXPECT_EQ(statusOf(*account, number), QStringLiteral("已报")) << "cancelled under the lock";
}

// 交易确认 closed by Escape, the order sent by Return in its quantity: nothing goes, the keyboard is back in the
// quantity, and the digit typed next corrects it rather than open the keyboard wizard over the quote list.
TEST_F(KeyboardDay, EscapeOnTheConfirmationLeavesTheKeysInTheQuantity)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    ASSERT_NO_FATAL_FAILURE(openBuyForm());
    ETradeWTView* form = body()->wtView();
    auto* quantity = namedControl<QLineEdit>(*form, "gpnumText");
    tabTo(quantity, "on to the quantity");
    type(QStringLiteral("100"));
    settle();
    peers::TradeAccount* account = site->sessions->loggedInAccount();
    ASSERT_TRUE(account);
    const qsizetype orders = account->orders.size();
    const int screen = view->currFunc;
    answerKey = Qt::Key_Escape;
    const qsizetype before = alerts.size();
    key(Qt::Key_Return);
    EXPECT_TRUE(nextAlert(before).startsWith(QStringLiteral("交易确认"))) << alerts.join(QLatin1Char('|')).toStdString();
    answerKey = Qt::Key_Return;
    expectKeyboardIn(quantity, "after Escape on the confirmation");
    type(QStringLiteral("5"));
    EXPECT_EQ(quantity->text(), QStringLiteral("1005"));
    EXPECT_FALSE(view->keyShowFlag) << "the digit opened the keyboard wizard";
    EXPECT_EQ(view->currFunc, screen);
    settle();
    EXPECT_EQ(account->orders.size(), orders) << "an order went";
    picture(QStringLiteral("confirmation escaped"));
}

// The lock comes while a refusal of the order form is up: its answer, and the form's quote come late, leave the
// keyboard in the lock's password, not in the hidden field the refusal or the quote points at.
TEST_F(KeyboardDay, ARefusalAnsweredUnderTheLockKeepsTheKeyboardInTheLock)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    ASSERT_NO_FATAL_FAILURE(openBuyForm());
    ETradeWTView* form = body()->wtView();
    auto* quantity = namedControl<QLineEdit>(*form, "gpnumText");
    tabTo(quantity, "on to the quantity");
    quantity->clear();
    settle();
    answerer.stop();
    bool asked = false;
    QTimer lockUnder;
    QObject::connect(&lockUnder, &QTimer::timeout, &lockUnder, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !keyboard() || keyboard()->window() != box)
            return;
        lockUnder.stop();
        asked = true;
        mainView()->lockButtonClick();
        pressKey(Qt::Key_Return);
    });
    lockUnder.start(20);
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked && !QApplication::activeModalWidget(); }, support::kPatienceMs));
    answerer.start(20);
    LockScreen* screen = panel()->lockscreen();
    ASSERT_TRUE(screen->isVisible());
    auto* password = namedControl<QLineEdit>(*screen, "passwordText");
    QTest::qWait(500);
    EXPECT_EQ(keyboard(), password) << describe(keyboard()).toStdString();
    form->answerTakesKeyboard();
    EXPECT_EQ(keyboard(), password) << "a quote come late: " << describe(keyboard()).toStdString();
}

// "221" with the quote list on top fills in the list's stock and keeps the keyboard in the code, selected, also
// once the code's quote has come: the code typed next replaces it. Its quote brings the keyboard to the price, and
// the chart the form then opens for it leaves the keyboard there: the price typed, Return, the quantity, Return,
// the order goes out as typed.
TEST_F(KeyboardDay, ACodeTypedWithTheListOnTop)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    ASSERT_EQ(view->currFunc, 6004);
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); }, support::kPatienceMs));
    expectKeyboardIn(view->euGrid(), "the list");
    for (int i = 0; i < 3; ++i)
        key(Qt::Key_Down);
    const QString listed = view->euGrid()->gpcode;
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->isVisible(); }, support::kPatienceMs));
    ASSERT_NO_FATAL_FAILURE(openBuyForm());
    ETradeWTView* form = body()->wtView();
    CustonTextField* code = form->gpcodeText();
    QLineEdit* price = form->gppriceText();
    EXPECT_EQ(code->text(), listed);
    QTest::qWait(300);
    expectKeyboardIn(code, "the form opened from the list");
    EXPECT_EQ(code->selectedText(), code->text()) << "the code is not selected for the typing";

    // Another stock of the list, typed.
    QString typed;
    for (const SinHqInfo& row : view->euGrid()->gridArray)
        if (row.gpcode != listed && row.gpcode.size() == 6 && !EGetData::testZS(row.gpcode, row.setcode))
            typed = row.gpcode;
    ASSERT_FALSE(typed.isEmpty());
    type(typed);
    EXPECT_EQ(code->text(), typed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard() == price && !price->text().isEmpty(); }, support::kPatienceMs))
        << describe(keyboard()).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->currFunc == 6001 && view->euZst()->gpcode == typed; },
                                support::kPatienceMs))
        << "the form's chart";
    QTest::qWait(300);
    expectKeyboardIn(price, "the price after the chart came");
    EXPECT_EQ(price->selectedText(), price->text());
    const QString typedPrice = QString::number(price->text().toDouble() - 0.05, 'f', 2);
    type(typedPrice);
    EXPECT_EQ(price->text(), typedPrice);
    picture(QStringLiteral("price-after-code"));
    key(Qt::Key_Return);
    expectKeyboardIn(namedControl<QLineEdit>(*form, "gpnumText"), "the quantity");
    type(QStringLiteral("100"));
    peers::TradeAccount* account = site->sessions->loggedInAccount();
    ASSERT_TRUE(account);
    const qsizetype ordersBefore = account->orders.size();
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return account->orders.size() == ordersBefore + 1; },
                                support::kPatienceMs)) << "the order";
    EXPECT_EQ(account->orders.last().code, typed);
    EXPECT_EQ(account->orders.last().price.toDouble(), typedPrice.toDouble());
    EXPECT_EQ(account->orders.last().quantity.toInt(), 100);
}

// The panel shown and hidden by F2, by "20" and by 隐藏 leaves the quote list on the row the user was on, and "221"
// then buys that row's stock.
TEST_F(KeyboardDay, ThePanelKeepsTheListRow)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    EUGrid* grid = view->euGrid();
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); }, support::kPatienceMs));
    expectKeyboardIn(grid, "the list");
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->gridArray.size() > 12; },
                                support::kPatienceMs)) << grid->gridArray.size();
    for (int i = 0; i < 12; ++i)
        key(Qt::Key_Down);
    ASSERT_EQ(grid->selectIndex, 12);
    const QString onRow = grid->gpcode;
    const auto expectRowKept = [&](const char* how, bool shown) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->isVisible() == shown; }, support::kPatienceMs)) << how;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !grid->gridArray.isEmpty(); }, support::kPatienceMs)) << how;
        QTest::qWait(200);
        EXPECT_EQ(grid->gpcode, onRow) << how;
        EXPECT_EQ(grid->selectIndex, 12) << how;
    };
    key(Qt::Key_F2);
    ASSERT_NO_FATAL_FAILURE(expectRowKept("F2 shows", true));
    key(Qt::Key_F2);
    ASSERT_NO_FATAL_FAILURE(expectRowKept("F2 hides", false));
    type(QStringLiteral("20"));
    key(Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(expectRowKept("20 shows", true));
    tabTo(namedControl<QPushButton>(*panel(), "minButton"), "on to 隐藏");
    key(Qt::Key_Space);
    ASSERT_NO_FATAL_FAILURE(expectRowKept("隐藏", false));
    key(Qt::Key_F2);
    ASSERT_NO_FATAL_FAILURE(expectRowKept("F2 shows again", true));
    ASSERT_NO_FATAL_FAILURE(openBuyForm());
    EXPECT_EQ(body()->wtView()->gpcodeText()->text(), onRow);
}

// Every key and click the user gives the window is activity for the idle lock: typing for longer than its time does
// not lock; once the user stops, it locks.
TEST_F(KeyboardDay, TypingKeepsTheIdleLockAway)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    hub().njylockspan = 1;
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); }, support::kPatienceMs));
    expectKeyboardIn(view->euGrid(), "the list");
    for (int step = 0; step < 8; ++step) {
        clientNow = clientNow.addSecs(20);
        if (step % 2 == 0) {
            key(step % 4 == 0 ? Qt::Key_Down : Qt::Key_Up);
        } else {
            QWidget* row = view->euGrid()->findChildren<QTableView*>().value(0);
            ASSERT_TRUE(row);
            QTest::mouseClick(row->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport")), Qt::LeftButton, {},
                              QPoint(20, 30));
        }
        view->OnAutoLockScreen();
        ASSERT_FALSE(hub().clientinfos->m_blocking) << "locked " << (step + 1) * 20 << " s into the typing";
    }
    clientNow = clientNow.addSecs(61);
    EXPECT_TRUE(QTest::qWaitFor([&] { return hub().clientinfos->m_blocking; },
                                support::kPatienceMs)) << "no lock once idle";
}

// Typing in the fast-order window keeps the idle lock away as typing in the main window does; once the user stops,
// the lock comes and takes the fast-order window away with the rest of trading.
TEST_F(KeyboardDay, TheIdleLockAndTheFastOrderWindow)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    hub().njylockspan = 1;
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); }, support::kPatienceMs));
    expectKeyboardIn(view->euGrid(), "the list");
    type(QStringLiteral("21"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->fastWTWin && delegate->fastWTWin->isVisible(); },
                                support::kPatienceMs));
    KivWindow* fast = delegate->fastWTWin.get();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard() && keyboard()->window() == fast; }, support::kPatienceMs));
    for (int step = 0; step < 6; ++step) {
        clientNow = clientNow.addSecs(20);
        key(Qt::Key_Tab);
        view->OnAutoLockScreen();
        ASSERT_FALSE(hub().clientinfos->m_blocking) << "locked " << (step + 1) * 20 << " s into the typing";
    }
    clientNow = clientNow.addSecs(61);
    EXPECT_TRUE(QTest::qWaitFor([&] { return hub().clientinfos->m_blocking; },
                                support::kPatienceMs)) << "no lock once idle";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fast->isVisible(); },
                                support::kPatienceMs)) << "the fast-order window outlives the lock";
    EXPECT_FALSE(view->fastWTShowFlag);
}

// A wrong password's refusal gives the password field the keyboard with the wrong password selected: the right one
// typed replaces it, and the login goes through.
TEST_F(KeyboardDay, AWrongPasswordTypedOver)
{
    launchAtMoment();
    auto* passwordText = namedControl<QLineEdit>(*login(), "password_Text");
    const qsizetype before = alerts.size();
    ASSERT_NO_FATAL_FAILURE(logInByKeys(QStringLiteral("246802")));
    EXPECT_EQ(nextAlert(before).toStdString(), "错误信息:-420交易密码错误");
    expectKeyboardIn(passwordText, "after the refusal");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !passwordText->selectedText().isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(passwordText->selectedText(), passwordText->text()) << "the wrong password is not selected";
    ASSERT_NO_FATAL_FAILURE(logInByKeys(QStringLiteral("135790")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return hub().tradeLoginFlag; },
                                support::kPatienceMs)) << login()->tipText().toStdString();
}

// From each field of the order form the window's keys reach the window: F10 opens the company information,
// Escape goes back, F2 hides the panel and shows it again; F3, F5 and F6 from the code.
TEST_F(KeyboardDay, TheWindowsKeysFromEveryOrderFormField)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    ASSERT_NO_FATAL_FAILURE(openBuyForm());
    ETradeWTView* form = body()->wtView();
    for (const char* name : {"gddmCombobox", "gpcodeText", "bjfsCombobox", "gppriceText", "gpnumText"}) {
        QWidget* field = namedControl<QWidget>(*form, name);
        ASSERT_NO_FATAL_FAILURE(tabTo(field, name));
        const qint32 before = view->currFunc;
        key(Qt::Key_F10);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->currFunc == 6006; }, support::kPatienceMs)) << name << ": F10";
        ASSERT_NO_FATAL_FAILURE(tabTo(field, name));
        key(Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->currFunc == before; },
                                    support::kPatienceMs)) << name << ": Escape";
        ASSERT_NO_FATAL_FAILURE(tabTo(field, name));
        key(Qt::Key_F2);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); }, support::kPatienceMs)) << name << ": F2";
        key(Qt::Key_F2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->isVisible(); },
                                    support::kPatienceMs)) << name << ": F2 again";
        expectKeyboardIn(form->gpcodeText(), "the panel shown by F2 with the form up");
    }
    key(Qt::Key_F3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->currFunc == 6001 && view->euZst()->gpcode == "999999"; },
                                support::kPatienceMs));
    ASSERT_NO_FATAL_FAILURE(tabTo(form->gpcodeText(), "the code"));
    const qint32 charts = view->euZst()->showFlag;
    key(Qt::Key_F5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->euZst()->showFlag != charts; }, support::kPatienceMs)) << "F5";
    ASSERT_NO_FATAL_FAILURE(tabTo(form->gpcodeText(), "the code"));
    key(Qt::Key_F6);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->currFunc == 6004 && view->euGrid()->gridInfo.grid_domain == 100; },
                                support::kPatienceMs))
        << "F6";
}

// Every Tab stop of the panel shows that it holds the keyboard, in the window's picture: the function tree, the
// buy form's controls and its positions list, the cancel list and its buttons, 资金股份 and 资金流水. Tab out of a
// list wider than its view leaves it scrolled where it was.
TEST_F(KeyboardDay, EveryTabStopShowsItsMark)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    int pictured = 0;
    const auto walk = [&](const QString& screen, QScrollArea* wide) {
        QWidget* first = keyboard();
        for (int presses = 0; presses < 30; ++presses) {
            expectMarkSeen(screen);
            if (KivFocusRing::wantsRing(keyboard()) && qobject_cast<QAbstractItemView*>(keyboard()))
                picture(QStringLiteral("mark-%1").arg(++pictured));
            key(Qt::Key_Tab);
            if (wide) {
                EXPECT_EQ(wide->horizontalScrollBar()->value(), 0) << screen.toStdString() << ": scrolled sideways";
            }
            if (keyboard() == first || !panel()->isAncestorOf(keyboard()))
                break;
        }
    };
    walk(QStringLiteral("the tree"), nullptr);
    panel()->takeKeyboard();
    ASSERT_NO_FATAL_FAILURE(openBuyForm());
    walk(QStringLiteral("the buy form"), namedControl<QScrollArea>(*body()->userInfo(), "scrollView"));
    tabTo(tree(), "back to the tree");
    ETradeWTCancelView* cancels = body()->wtCancel();
    type(QStringLiteral("22"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6104 && !cancels->m_bdrwtcx; }, support::kPatienceMs));
    walk(QStringLiteral("the cancel list"), nullptr);
    for (const QString& entry : {QStringLiteral("资金股份"), QStringLiteral("资金流水")}) {
        ASSERT_NO_FATAL_FAILURE(openTradeEntry(entry));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !body()->userInfo()->showDataArray.isEmpty(); },
                                    support::kPatienceMs)) << entry.toStdString();
        tabTo(body()->userInfo()->table(), qPrintable(entry));
        walk(entry, namedControl<QScrollArea>(*body()->userInfo(), "scrollView"));
    }
}

} // namespace

namespace {

// "221" typed with the trade panel hidden shows the panel with its form, and the keys typed next go into the form
// the trader sees; a form hidden again by F2 takes no key, also when it asks for one (a quote come late). No order
// goes out without its confirmation.
TEST_F(KeyboardDay, TheOrderFormChosenWithThePanelHiddenShowsIt)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    peers::TradeAccount* account = site->sessions->loggedInAccount();
    ASSERT_TRUE(account);
    const qsizetype orders = account->orders.size();
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); }, support::kPatienceMs));
    expectKeyboardIn(view->euGrid(), "the list");
    type(QStringLiteral("221"));
    key(Qt::Key_Return);
    ETradeWTView* form = body()->wtView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6101; }, support::kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->isVisible() && form->isVisible(); }, support::kPatienceMs))
        << "the form is filled behind the hidden panel";
    QTest::qWait(300);
    expectKeyboardIn(form->gpcodeText(), "221 with the panel hidden");
    expectShown("221 with the panel hidden");
    picture(QStringLiteral("221-panel-hidden"));
    // Another stock of the list; the list may be between two of its pages on a busy machine.
    QString typed;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const SinHqInfo& row : view->euGrid()->gridArray)
            if (row.gpcode != form->gpcodeText()->text() && row.gpcode.size() == 6 &&
                !EGetData::testZS(row.gpcode, row.setcode))
                typed = row.gpcode;
        return !typed.isEmpty();
    }, support::kPatienceMs)) << view->euGrid()->gridArray.size() << " rows in the list";
    type(typed);
    EXPECT_EQ(form->gpcodeText()->text(), typed);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return keyboard() == form->gppriceText() && !form->gppriceText()->text().isEmpty(); },
        support::kPatienceMs))
        << describe(keyboard()).toStdString();

    // Hidden by F2, the form asks for the keyboard: it stays with the screen the trader sees.
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); }, support::kPatienceMs));
    QWidget* shown = keyboard();
    ASSERT_TRUE(shown && shown->isVisible()) << describe(shown).toStdString();
    for (QWidget* field : {static_cast<QWidget*>(form->gppriceText()), static_cast<QWidget*>(form->gpcodeText())}) {
        form->makeFirstResponder(field);
        EXPECT_EQ(keyboard(), shown) << "a hidden field took the keyboard: " << describe(keyboard()).toStdString();
    }
    QTest::qWait(300);
    EXPECT_EQ(account->orders.size(), orders) << "an order nobody confirmed";
}

// A click anywhere on the lock screen leaves the keyboard with its password, and text typed on the lock (after the
// click, or with the keyboard on one of its buttons) goes into the password: the keyboard wizard stays closed.
TEST_F(KeyboardDay, DigitsTypedOnTheLockAreThePasswords)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    LockScreen* screen = panel()->lockscreen();
    auto* password = namedControl<QLineEdit>(*screen, "passwordText");
    view->lockButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isVisible(); }, support::kPatienceMs));
    expectKeyboardIn(password, "the lock");

    struct Case {
        const char* how;
        std::function<void()> act;
    };
    const QList<Case> cases = {
        {"a click on the background", [&] { QTest::mouseClick(screen, Qt::LeftButton, {}, QPoint(20, 20)); }},
        {"a click on the tip", [&] {
             auto* tip = namedControl<QLabel>(*screen, "tipsLabel");
             QTest::mouseClick(tip, Qt::LeftButton, {}, tip->rect().center());
         }},
        {"Tab on to 取消", [&] { tabTo(namedControl<QPushButton>(*screen, "cancelButton"), "on to 取消"); }},
    };
    for (const Case& c : cases) {
        password->clear();
        c.act();
        QTest::qWait(100);
        type(QStringLiteral("135790"));
        EXPECT_FALSE(view->keyShowFlag) << c.how << ": the wizard opened over the lock";
        EXPECT_TRUE(view->euKey()->myTextField()->text().isEmpty())
            << c.how << ": the wizard holds " << view->euKey()->myTextField()->text().toStdString();
        EXPECT_EQ(password->text(), QStringLiteral("135790")) << c.how;
        EXPECT_EQ(keyboard(), password) << c.how << ": " << describe(keyboard()).toStdString();
        if (QString(c.how).startsWith(QStringLiteral("a click on the background")))
            picture(QStringLiteral("lock-click-digits"));
        if (view->keyShowFlag)
            view->dismissKeyboard();
    }
    key(Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->isVisible(); }, support::kPatienceMs)) << "not unlocked";
}

// The password given the keyboard back in the middle of an entry keeps what was typed: "13", then a click on the
// lock or a button that takes the keyboard, then "5790" make "135790", and Return unlocks. It came back with "13"
// selected, and the next digit replaced it.
TEST_F(KeyboardDay, TheLocksPasswordKeepsWhatWasTypedWhenItTakesTheKeyboardBack)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    LockScreen* screen = panel()->lockscreen();
    auto* password = namedControl<QLineEdit>(*screen, "passwordText");
    struct Case {
        const char* how;
        std::function<void()> act;
    };
    const auto click = [&](QWidget* w, QPoint at) { QTest::mouseClick(w, Qt::LeftButton, {}, at); };
    const QList<Case> cases = {
        {"a click on the background", [&] { click(screen, QPoint(20, 20)); }},
        {"a click on the tip", [&] {
             auto* tip = namedControl<QLabel>(*screen, "tipsLabel");
             click(tip, tip->rect().center());
         }},
        {"Tab on to 确定", [&] { tabTo(namedControl<QPushButton>(*screen, "doneButton"), "on to 确定"); }},
        {"Tab on to 取消", [&] { tabTo(namedControl<QPushButton>(*screen, "cancelButton"), "on to 取消"); }},
        {"Tab on to 退出", [&] { tabTo(namedControl<QPushButton>(*screen, "closeButton"), "on to 退出"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        view->lockButtonClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isVisible(); }, support::kPatienceMs));
        expectKeyboardIn(password, "the lock");
        type(QStringLiteral("13"));
        ASSERT_EQ(password->text().toStdString(), "13");
        c.act();
        QTest::qWait(100);
        type(QStringLiteral("5790"));
        EXPECT_EQ(keyboard(), password) << describe(keyboard()).toStdString();
        EXPECT_EQ(password->text().toStdString(), "135790");
        if (QString(c.how) == QStringLiteral("a click on the background"))
            picture(QStringLiteral("lock-13-click-5790"));
        key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isVisible(); }, support::kPatienceMs)) << "not unlocked";
    }
    EXPECT_TRUE(hub().tradeLoginFlag);
}

// A list given the keyboard shows its current row selected: with one order open (the account's own), Tab into the
// cancel list and Down leave it selected, and 撤单 cancels it; Tab into the day's orders selects their first row.
TEST_F(KeyboardDay, AListGivenTheKeyboardSelectsItsRow)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    peers::TradeAccount* account = site->sessions->loggedInAccount();
    ASSERT_TRUE(account);
    QStringList open;
    for (const peers::TradeOrder& order : account->orders)
        if (order.status == QStringLiteral("已报"))
            open << order.number;
    ASSERT_EQ(open.size(), 1) << "the account has not one open order";
    const QString number = open.first();
    ETradeWTCancelView* cancels = body()->wtCancel();
    myTableView2* list = cancels->table();
    type(QStringLiteral("22"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cancels->m_bdrwtcx && rowOf(cancels, number) >= 0; },
                                support::kPatienceMs));
    ASSERT_EQ(cancels->showDataArray.size(), 1) << "more than the one order open";
    settle();
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    expectKeyboardIn(tree(), "Shift+Tab from the cancel list");
    key(Qt::Key_Tab);
    expectKeyboardIn(list, "Tab into the cancel list");
    EXPECT_EQ(cancels->selectedRows(), QList<qint32>{0}) << "Tab into the list";
    key(Qt::Key_Down);
    EXPECT_EQ(cancels->selectedRows(), QList<qint32>{0}) << "Down in the list";
    picture(QStringLiteral("cancel-tab-down"));
    tabTo(namedControl<QPushButton>(*cancels, "chedanButton"), "on to 撤单");
    const qsizetype before = alerts.size();
    key(Qt::Key_Space);
    EXPECT_TRUE(nextAlert(before).contains(number)) << alerts.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf(*account, number) != QStringLiteral("已报"); },
                                support::kPatienceMs))
        << "the order was not cancelled";
    EXPECT_FALSE(nextAlert(before + 1).isEmpty()) << "the cancel's answer";

    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("当日委托")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancels->m_bdrwtcx && rowOf(cancels, number) >= 0; },
                                support::kPatienceMs));
    settle();
    tabTo(list, "Tab into the day's orders");
    EXPECT_EQ(cancels->selectedRows(), QList<qint32>{0}) << "Tab into the day's orders";
}

// The bank view hands on the window's function keys: F2 hides and shows the panel. Keys typed in the form stay in
// it: "21" typed on its 转账 button opens no wizard, and Return is that button's own press (the transfer asks for
// its password; nothing goes out).
TEST_F(KeyboardDay, TheBankViewPassesTheWindowsFunctionKeysAndKeepsTypedKeys)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    ETradeBankView* bank = body()->bankView();
    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("银证转账")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bank->isVisible() && namedControl<QComboBox>(*bank, "xzyhComboBox")->count() > 0; },
        support::kPatienceMs));
    settle();
    auto* transfer = namedControl<QPushButton>(*bank, "doneButton");
    tabTo(transfer, "on to 转账");
    key(Qt::Key_F2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); },
                                support::kPatienceMs)) << "F2 from the bank view";
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->isVisible(); }, support::kPatienceMs));
    tabTo(transfer, "back on to 转账");
    const int sent = userRequests();
    const qsizetype before = alerts.size();
    type(QStringLiteral("21"));
    EXPECT_FALSE(mainView()->keyShowFlag) << "the digits opened the wizard";
    key(Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return alerts.size() > before; }, support::kPatienceMs));
    EXPECT_EQ(alerts.mid(before), QStringList{QStringLiteral("请输入资金密码")});
    EXPECT_FALSE(delegate->fastWTWin && delegate->fastWTWin->isVisible()) << "a fast-order window came up";
    for (qint32 function : userRequestsSince(sent))
        EXPECT_NE(function, 900) << "a transfer went out";
}

// The window's keys as the VNC platform sends them (a function key with a NUL text) pass from the order form's
// 股东代码 and 报价方式 boxes as from its fields.
TEST_F(KeyboardDay, FunctionKeysWithATextPassFromTheFormsBoxes)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    ASSERT_NO_FATAL_FAILURE(openBuyForm());
    ETradeWTView* form = body()->wtView();
    const QString nul(QChar(0));
    for (const char* name : {"gddmCombobox", "bjfsCombobox"}) {
        QWidget* box = namedControl<QWidget>(*form, name);
        ASSERT_NO_FATAL_FAILURE(tabTo(box, name));
        const qint32 before = view->currFunc;
        ASSERT_TRUE(pressKey(Qt::Key_F10, Qt::NoModifier, nul));
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->currFunc == 6006; }, support::kPatienceMs)) << name << ": F10";
        key(Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->currFunc == before; },
                                    support::kPatienceMs)) << name << ": Escape";
        ASSERT_NO_FATAL_FAILURE(tabTo(box, name));
        ASSERT_TRUE(pressKey(Qt::Key_F2, Qt::NoModifier, nul));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); }, support::kPatienceMs)) << name << ": F2";
        if (!panel()->isVisible())
            key(Qt::Key_F2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->isVisible(); },
                                    support::kPatienceMs)) << name << ": F2 again";
    }
}

// The arrows walk down the trade function tree past 买入 and 卖出: each screen opens and the keyboard stays in the
// tree, so the walk goes on to 撤单.
TEST_F(KeyboardDay, TheArrowWalkGoesPastTheOrderForm)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    const auto current = [this] { return tree()->currentItem() ? tree()->currentItem()->text(0).trimmed() : QString(); };
    key(Qt::Key_Home);
    expectKeyboardIn(tree(), "Home in the tree");
    QStringList walked = {current()};
    for (int presses = 0; presses < 12 && current() != QStringLiteral("撤单"); ++presses) {
        key(Qt::Key_Down);
        walked << current();
        QTest::qWait(200);
        expectKeyboardIn(tree(), qPrintable(QStringLiteral("Down to ") + current()));
    }
    EXPECT_TRUE(walked.contains(QStringLiteral("买入"))) << walked.join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(current(), QStringLiteral("撤单")) << walked.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6104; },
                                support::kPatienceMs)) << "the cancel list did not open";
}

// Both locks empty every password field under them: the idle lock over the bank view with 资金密码 filled.
TEST_F(KeyboardDay, TheIdleLockEmptiesTheBankPasswords)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    EUMainView* view = mainView();
    ETradeBankView* bank = body()->bankView();
    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("银证转账")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bank->isVisible() && namedControl<QComboBox>(*bank, "xzyhComboBox")->count() > 0; },
        support::kPatienceMs));
    auto* fundPassword = namedControl<QLineEdit>(*bank, "zjmmText");
    ASSERT_FALSE(fundPassword->isHidden());
    tabTo(fundPassword, "on to 资金密码");
    type(QStringLiteral("246800"));
    ASSERT_EQ(fundPassword->text(), QStringLiteral("246800"));
    settle();
    clientNow = clientNow.addSecs(qint64(hub().njylockspan * 60) + 1);
    view->OnAutoLockScreen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->lockscreen()->isVisible(); }, support::kPatienceMs));
    EXPECT_TRUE(fundPassword->text().isEmpty()) << "资金密码 kept under the idle lock";
}

// The answer to a password change that comes after F2 hid the panel leaves the keyboard on the screen the trader
// sees: the digits typed next open the keyboard wizard and go into no hidden password field.
TEST_F(KeyboardDay, APasswordAnswerBehindTheHiddenPanelTakesNoKeys)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    ETradePasswordView* change = body()->passwordView();
    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("修改密码")));
    auto* old = namedControl<QLineEdit>(*change, "oldPasswordText");
    ASSERT_TRUE(QTest::qWaitFor([&] { return change->isVisible(); }, support::kPatienceMs));
    settle();
    ASSERT_NO_FATAL_FAILURE(tabTo(old, "on to the current password"));
    type(QStringLiteral("135790"));
    key(Qt::Key_Return);
    type(QStringLiteral("246802"));
    key(Qt::Key_Return);
    type(QStringLiteral("246802"));
    const qsizetype before = alerts.size();
    key(Qt::Key_Return); // the change goes out; its answer comes after F2
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); }, support::kPatienceMs));
    EXPECT_FALSE(nextAlert(before).isEmpty()) << "no answer";
    ASSERT_NO_FATAL_FAILURE(expectDigitsOpenTheWizard());
    for (QLineEdit* field : change->findChildren<QLineEdit*>())
        EXPECT_TRUE(field->text().isEmpty()) << field->objectName().toStdString() << " holds typed digits";
}

// The answer to a transfer confirmed just before F2 hid the panel leaves the keyboard on the screen the trader sees:
// the digits typed next open the keyboard wizard, and the hidden bank box keeps its bank.
TEST_F(KeyboardDay, ATransferAnswerBehindTheHiddenPanelTakesNoKeys)
{
    ASSERT_NO_FATAL_FAILURE(logInForKeys());
    ETradeBankView* bank = body()->bankView();
    ASSERT_NO_FATAL_FAILURE(openTradeEntry(QStringLiteral("银证转账")));
    auto* banks = namedControl<QComboBox>(*bank, "xzyhComboBox");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bank->isVisible() && banks->count() > 0; }, support::kPatienceMs));
    settle();
    for (const auto& [name, text] : {std::pair{"zjmmText", "246800"}, std::pair{"zzjeText", "1000"}}) {
        ASSERT_NO_FATAL_FAILURE(tabTo(namedControl<QLineEdit>(*bank, name), name));
        type(QString::fromLatin1(text));
    }
    const int chosenBank = banks->currentIndex();
    // The trader confirms the transfer and presses F2 at once, before its answer comes.
    auto* transfer = namedControl<QPushButton>(*bank, "doneButton");
    platform::setAlertChoiceHandler([this, transfer](const platform::AlertChoice& alert) {
        alerts << alert.message + QLatin1Char(' ') + alert.informativeText;
        const qint64 answer = showKivAlertChoice(alert);
        // F2 to the 转账 button, which holds the keyboard again once the question has gone.
        QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
        QCoreApplication::sendEvent(transfer, &f2);
        return answer;
    });
    const qsizetype before = alerts.size();
    ASSERT_NO_FATAL_FAILURE(tabTo(transfer, "on to 转账"));
    const int sent = userRequests();
    key(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return alerts.size() > before + 1 && alerts.last().contains(QStringLiteral("流水号")) &&
               !QApplication::activeModalWidget();
    }, support::kPatienceMs)) << alerts.mid(before).join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(panel()->isVisible()) << "F2 after the confirmation";
    ASSERT_NO_FATAL_FAILURE(expectDigitsOpenTheWizard());
    EXPECT_EQ(banks->currentIndex(), chosenBank) << "the digits chose another bank";
    EXPECT_EQ(userRequestsSince(sent).count(900), 1) << "the one transfer confirmed";
}

} // namespace
