// A trader's day by the keyboard alone, in the main window of a desktop's size against the loopback market and
// trade site: every key goes to the widget that holds the keyboard (QApplication::focusWidget()), as the window
// system hands a user's keys over, and no click is made. The alerts are the client's own, answered by a key too.
// After each key the test looks where the keyboard is and what the screen shows: the login by keys (and again
// after an alert of a link the server closed), a stock found by its code, its chart and company information, a
// buy with the price typed over the one the form put there, the order in the day's orders, its cancel from the
// cancel list (its "撤单" reached by Tab and pressed by Space), the lock and the unlock, trading left and entered
// again. Tab stops only where the user sees a control, and a control that holds the keyboard shows it.

#include "MainWindowFixture.h"

#include "ui/kit/AlertBox.h"
#include "ui/kit/KivKeyboardAccess.h"
#include "ui/kit/KivUserTyping.h"
#include "ui/quotes/EUF10.h"
#include "ui/quotes/EUZst.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradeFuncListView.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "ui/trade/LockScreen.h"
#include "ui/trade/myTableView2.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>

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
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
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
        pressKey(Qt::Key_Return);
    }

    QWidget* keyboard() const { return QApplication::focusWidget(); }
    // Waits for the keyboard to be in the widget; says where it is otherwise.
    void expectKeyboardIn(const QWidget* w, const char* step)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return keyboard() == w; }, 5000))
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
        if (!QTest::qWaitFor([&] { return alerts.size() > before && !QApplication::activeModalWidget(); }, 10000))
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard() && keyboard()->window() == form->window(); }, 5000));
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
        if (KivFocusRing::wantsRing(w))
            EXPECT_EQ(ringedControl(), w) << step << ": " << describe(w).toStdString() << " shows no ring";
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

    QTimer answerer;
    QPointer<QMessageBox> answered;
};

TEST_F(KeyboardDay, ATradersDayByKeysAlone)
{
    launch();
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return mainView() && !mainView()->euGrid()->gridArray.isEmpty(); }, 60000))
        << form->tipText().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    ASSERT_TRUE(hub().tradeLoginFlag);
    EUMainView* view = mainView();

    // A stock found by its code, its chart, its company information and Escape back.
    type(QStringLiteral("600000"));
    EXPECT_TRUE(view->keyShowFlag) << "the wizard";
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->currFunc == 6001 && view->euZst()->gpcode == "600000"; }, 10000));
    expectKeyboardIn(view->euZst(), "the chart");
    key(Qt::Key_F10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->currFunc == 6006; }, 10000));
    expectKeyboardIn(view->euF10(), "the company information");
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->currFunc == 6001; }, 10000));
    expectKeyboardIn(view->euZst(), "the chart again");

    // F2 hides the trade panel the login showed, and shows it again: it takes the keyboard into its function tree.
    ASSERT_TRUE(panel() && panel()->isVisible());
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel()->isVisible(); }, 10000));
    expectKeyboardIn(view->euZst(), "the trade panel hidden by F2");
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->isVisible(); }, 10000));
    expectKeyboardIn(tree(), "the trade panel shown by F2");

    // "221" opens the buy form for the stock shown; once its price has come, the price field holds the keyboard
    // with its text selected, and the price typed replaces it.
    type(QStringLiteral("221"));
    key(Qt::Key_Return);
    ETradeWTView* orderForm = body()->wtView();
    QLineEdit* price = orderForm->gppriceText();
    ASSERT_TRUE(QTest::qWaitFor([&] { return body()->currFunc == 6101 && !price->text().isEmpty(); }, 10000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return account->orders.size() == ordersBefore + 1; }, 10000)) << "the order";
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cancels->m_bdrwtcx && rowOf(cancels, order.number) >= 0; }, 10000))
            << "the cancel list does not list the order";
        expectKeyboardIn(cancels->table(), "the cancel list opened by keys");
    };
    ASSERT_NO_FATAL_FAILURE(openCancelList());
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    expectKeyboardIn(tree(), "Shift+Tab from the cancel list");
    const auto current = [this] { return tree()->currentItem() ? tree()->currentItem()->text(0).trimmed() : QString(); };
    for (int presses = 0; presses < 12 && current() != QStringLiteral("当日委托"); ++presses)
        key(Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancels->m_bdrwtcx && rowOf(cancels, order.number) >= 0; }, 10000))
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf(*account, order.number) != QStringLiteral("已报"); }, 10000))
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isVisible(); }, 5000));
    expectKeyboardIn(namedControl<QLineEdit>(*screen, "passwordText"), "the lock screen");
    type(QStringLiteral("135790"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isVisible(); }, 5000)) << "not unlocked";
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub().tradeLoginFlag; }, 10000)) << "trading not left";
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard() && keyboard()->window() == window(); }, 5000))
        << "the keyboard left the main window: " << describe(keyboard()).toStdString();
    key(Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return login()->window()->isVisible(); }, 5000));
    ASSERT_NO_FATAL_FAILURE(logInByKeys(QStringLiteral("135790")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub().tradeLoginFlag && panel() && panel()->isVisible(); }, 60000))
        << login()->tipText().toStdString();
}

// The screen locks (the idle lock's timer) while an alert is up over the panel: the alert's answer leaves the
// keyboard in the lock screen's password, and the unlock gives it back to the panel's control that had it before
// the alert, not to whatever control follows the password.
TEST_F(KeyboardDay, TheUnlockAfterALockUnderAnAlert)
{
    answerer.stop();
    ASSERT_NO_FATAL_FAILURE(logIn());
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    panel()->takeKeyboard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard() && keyboard()->window() == window(); }, 5000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isVisible(); }, 5000)) << "not unlocked";
    expectKeyboardIn(had.data(), "after the unlock");
}

} // namespace
