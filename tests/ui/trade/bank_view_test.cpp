// The bank panel on its own: the layout of each mode, the checks before a request, the confirmations, the
// amount in words, the keys, the busy state and the handling of each answer.

#include "BankViewFixture.h"
#include "support/Patience.h"
#include "support/UserTyping.h"
#include "client/trade/TradeReplies.h"

#include <functional>

namespace {

using Frames = QList<std::pair<QWidget*, QRect>>;

// The empty subclass only gives the suite its name; the state lives in BankViewFixture. GoogleTest
// builds a new fixture object for each test, but inside one test alerts and choices pile up across
// show() calls, so loops clear alerts per case where they compare them and other tests index
// choices by the order of the questions.
class BankView : public BankViewFixture {};

// Frames are measured from the bottom edge, so a larger y is higher up. In the 200 high panel the
// top row sits at y 160 with its upper edge at 185, each further row is 25 lower, and the buttons
// stand 30 below the last row. A missing row pulls up everything under it.
TEST_F(BankView, EachModeLaysItsRowsOutFromTheTop)
{
    struct Case {
        const char* name;
        qint32 mode;
        qint32 link; // the link chosen in the bank combo
        // Copied to m_bselbz; it decides whether modes such as 10 get a currency row.
        bool userCurrency;
        // Takes the panel as a parameter because the controls exist only once show() has built it.
        // Only the controls that matter to the case are listed, and QRect() is the expected frame
        // of a control that the mode leaves out.
        std::function<Frames(ETradeBankView&)> frames;
        // The control expected to hold the focus after the layout, normally the first one still to
        // be filled in; nullptr leaves the focus unchecked.
        std::function<QWidget*(ETradeBankView&)> focus;
    };
    const QList<Case> cases = {
        {"into securities, both passwords", 10, 0, false,
         [](ETradeBankView& v) {
             const BankControls u(v);
             // Five rows from 160 down to 60, then the button at 60 - 30 = 30. The button ends at
             // 330 + 70 = 400, flush with the right edge of the fields (100 + 300), and the amount
             // in words starts 10 further right on the amount's own row.
             return Frames{{u.zzfsComboBox, QRect(100, 160, 300, 25)}, {u.zzfsLabel, QRect(30, 160, 70, 25)},
                           {u.xzyhComboBox, QRect(100, 135, 300, 25)}, {u.zjmmText, QRect(100, 110, 300, 25)},
                           {u.yhmmText, QRect(100, 85, 300, 25)},      {u.zzjeText, QRect(100, 60, 300, 25)},
                           {u.zzjehzText, QRect(410, 60, 600, 25)},    {u.doneButton, QRect(330, 30, 70, 25)},
                           {u.xzbzComboBox, QRect()},                  {u.yhyeText, QRect()},
                           {u.zczhComboBox, QRect()},                  {u.doneButton1, QRect()},
                           {u.doneButton2, QRect()}};
         },
         [](ETradeBankView& v) { return ui(v).zjmmText; }},
        {"into securities, no password, currency chosen by the user", 10, 1, true,
         [](ETradeBankView& v) {
             const BankControls u(v);
             // Without the two password rows the currency takes the slot at 110 that the fund
             // password had in the case above, the amount follows at 85 and the button at 85 - 30
             // = 55. The focus goes straight to the amount, as there is no password to type.
             return Frames{{u.xzyhComboBox, QRect(100, 135, 300, 25)}, {u.zjmmText, QRect()},
                           {u.yhmmText, QRect()},
                           {u.xzbzComboBox, QRect(100, 110, 300, 25)}, {u.zzjeText, QRect(100, 85, 300, 25)},
                           {u.doneButton, QRect(330, 55, 70, 25)}};
         },
         [](ETradeBankView& v) { return ui(v).zzjeText; }},
        {"bank balance, no password", 13, 1, false,
         [](ETradeBankView& v) {
             const BankControls u(v);
             // A balance query has no direction row, so the bank moves up into the top slot at
             // 160. With no password wanted there is nothing to type, and the focus falls on the
             // button.
             return Frames{{u.zzfsComboBox, QRect()},  {u.xzyhComboBox, QRect(100, 160, 300, 25)},
                           {u.zjmmText, QRect()},      {u.yhyeText, QRect(100, 135, 300, 25)},
                           {u.zzjeText, QRect()},      {u.zzjehzText, QRect()},
                           {u.doneButton, QRect(330, 105, 70, 25)}};
         },
         [](ETradeBankView& v) { return ui(v).doneButton; }},
        {"fund accounts", 14, 0, false,
         [](ETradeBankView& v) {
             const BankControls u(v);
             // The source and destination accounts replace the direction and bank rows, and the
             // single action button gives way to two on one row. The currency row is expected
             // although userCurrency is false here.
             return Frames{{u.zczhComboBox, QRect(100, 160, 300, 25)}, {u.zrzhComboBox, QRect(100, 135, 300, 25)},
                           {u.xzbzComboBox, QRect(100, 110, 300, 25)}, {u.zzjeText, QRect(100, 85, 300, 25)},
                           {u.doneButton1, QRect(55, 55, 70, 25)},     {u.doneButton2, QRect(330, 55, 70, 25)},
                           {u.doneButton, QRect()},                    {u.xzyhComboBox, QRect()},
                           {u.zjmmText, QRect()},                      {u.zzfsComboBox, QRect()}};
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // show() reuses a panel that already exists, as the tests that call it twice on one
        // reference rely on. Dropping it first gives each case a new panel, so no currency flag,
        // bank choice or focus carries over from the case before.
        view.reset();
        ETradeBankView& v = show(c.mode, QRect(0, 0, 700, 200));
        // Setting the member moves nothing by itself. It has to come before choose(), since the
        // layout that follows the choice of a bank is what puts the currency row in place.
        v.m_bselbz = c.userCurrency;
        choose(ui(v).xzyhComboBox, c.link);
        for (const auto& [control, frame] : c.frames(v))
            EXPECT_EQ(v.frameFromBottom(control), frame) << control->metaObject()->className();
        // A std::function made from nullptr is empty and tests false; calling it would throw.
        if (c.focus) {
            // QWidget::focusWidget() gives the child that last asked for the focus within the
            // panel, so this holds without the window being active.
            EXPECT_EQ(v.focusWidget(), c.focus(v));
        }
    }
    // alerts is not cleared in the loop, so this one check covers all the cases together.
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(BankView, TitlesCombosAndModeChanges)
{
    // The password rules are 0 for none, 1 for the fund password, 2 for the bank password and 3
    // for both. This one is changed before show() and applies to transfers out; transfers in keep
    // their own rule, which is why the two directions can show different password rows for one
    // bank.
    hub.clientinfos->yhxxs.yhmxs[0].nzcmmflag = 2; // the first bank wants its own password out
    ETradeBankView& v = show(10);
    EXPECT_EQ(ui(v).doneButton->text(), QStringLiteral("转 账"));
    EXPECT_EQ(ui(v).zzfsComboBox->currentText(), QStringLiteral("银行转证券(转入)"));
    EXPECT_EQ(ui(v).xzyhComboBox->currentText(), QStringLiteral("0102  工商银行"));
    EXPECT_EQ(ui(v).xzyhComboBox->count(), 2);

    // The second direction turns the form into a transfer out, laid out by the transfer-out rule, texts emptied.
    ui(v).zzjeText->setText(QStringLiteral("12"));
    // Both fields are filled before the direction changes, so that finding them empty afterwards
    // proves that the change cleared them.
    ui(v).zjmmText->setText(QStringLiteral("secret"));
    choose(ui(v).zzfsComboBox, 1);
    // The panel's tag is its mode: picking the second direction moves it from 10 to 11 without
    // another show(). Rule 2 then hides the fund password and keeps the bank password.
    EXPECT_EQ(v.tag(), 11);
    EXPECT_TRUE(ui(v).zzjeText->text().isEmpty());
    EXPECT_TRUE(ui(v).zjmmText->text().isEmpty());
    EXPECT_TRUE(ui(v).zjmmText->isHidden());
    EXPECT_FALSE(ui(v).yhmmText->isHidden());

    // The same panel is shown again in another mode, so v stays valid and the captions have to be
    // set anew on each showing.
    show(13);
    EXPECT_EQ(ui(v).doneButton->text(), QStringLiteral("查 询"));
    show(14);
    EXPECT_EQ(ui(v).doneButton2->text(), QStringLiteral("转  账"));
    EXPECT_EQ(ui(v).doneButton1->text(), QStringLiteral("资金归集"));
    EXPECT_EQ(ui(v).zczhComboBox->currentText(), QStringLiteral("12345678"));
    // Money goes to another fund account than it comes from: the destination offers the other one alone.
    EXPECT_EQ(ui(v).zrzhComboBox->currentText(), QStringLiteral("12345679"));
    EXPECT_EQ(ui(v).zrzhComboBox->count(), 1);
    EXPECT_FALSE(ui(v).xzbzComboBox->isHidden()) << "the currency row shows in this mode whatever m_bselbz says";

    // A mode of none of the forms only hides the account rows and their buttons.
    show(99);
    EXPECT_TRUE(ui(v).zczhComboBox->isHidden());
    EXPECT_TRUE(ui(v).doneButton1->isHidden());

    EXPECT_EQ(v.GetBzIndex(QStringLiteral("港币")), 2);
    // An unknown or empty name gives 0 and not -1, so a caller cannot tell it from a match on
    // entry 0.
    EXPECT_EQ(v.GetBzIndex(QStringLiteral("欧元")), 0);
    EXPECT_EQ(v.GetZzfxIndex(QStringLiteral("证券转银行(转出)")), 1);
    EXPECT_EQ(v.GetZzfxIndex(QString()), 0);
}

TEST_F(BankView, NoLinkOnTheAccountIsToldAndNothingIsLaidOut)
{
    // The links have to be replaced before show(), which is when the panel looks for them and
    // raises the alert.
    setLinks({});
    ETradeBankView& v = show(10);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("未查到可用银行信息")});
    // pyhmx() gives the chosen link as an optional. With no link it is empty, so it has to be
    // tested before it is dereferenced.
    EXPECT_FALSE(v.pyhmx().has_value());
}

// Typed as a user types: a click into the fund password, Tab on to the bank password and the amount, keys and a
// paste to the window's focus widget. The amount in words follows what the amount field takes; letters and a
// second point are refused.
TEST_F(BankView, EveryFieldTakesWhatTheUserTypesAndTheAmountInWordsFollows)
{
    ETradeBankView& v = show(10);
    // Real key presses and Tab go to the focus widget of the active window, so the panel is
    // activated first. A fatal failure in a helper returns only from that helper; the wrapping
    // macro is what stops the test here.
    ASSERT_NO_FATAL_FAILURE(usertyping::activate(&v));
    using usertyping::Reach;
    // In the first row 8888 is typed and 88 pasted, which must add up to 888888. The order of the
    // rows matters: Tab leads from the fund password to the bank password and then to the amount,
    // so each row starts where the one before left the focus.
    ASSERT_NO_FATAL_FAILURE(usertyping::typeRows({
        {"fund password by a click", ui(v).zjmmText, Reach::Click, QStringLiteral("8888"), {}, QStringLiteral("88"),
         QStringLiteral("888888")},
        {"bank password by Tab", ui(v).yhmmText, Reach::Tab, QStringLiteral("666666"), {}, {}, QStringLiteral("666666")},
        {"amount by Tab", ui(v).zzjeText, Reach::Tab, QStringLiteral("100.05"), {}, {}, QStringLiteral("100.05")},
    }));
    // 100.05 has no tenths, and the gap between yuan and fen is read out as 零. In 12.34 below both
    // decimal places are filled, so no 零 appears.
    EXPECT_EQ(ui(v).zzjehzText->text(), QStringLiteral("(壹佰元零伍分)"));
    ASSERT_NO_FATAL_FAILURE(usertyping::typeRows({
        {"amount: letters and a second point", ui(v).zzjeText, Reach::Kept, QStringLiteral("1a2.3.4"), {}, {},
         QStringLiteral("12.34")},
    }));
    // From 1a2.3.4 the letter and the second point are dropped while the digits after them still
    // count, leaving 12.34.
    EXPECT_EQ(ui(v).zzjehzText->text(), QStringLiteral("(壹拾贰元叁角肆分)"));
    ui(v).zzjeText->clear();
    EXPECT_TRUE(ui(v).zzjehzText->text().isEmpty());
}

// Each case leaves one thing wrong and presses the button. The expected result is one alert, the
// focus on the field to correct and no confirmation; the case with nothing wrong must reach the
// confirmation instead.
TEST_F(BankView, ChecksStopASubmissionAndPointAtTheField)
{
    struct Case {
        const char* name;
        qint32 mode;
        // Password rule of the link: 0 none, 1 fund, 2 bank, 3 both. It is passed for all three
        // rule arguments of bankLink, so it holds whichever mode the case uses.
        qint32 rule;
        const char* fund;
        const char* bank;
        const char* amount;
        // Deselects the bank after the fields are filled, so that the missing bank is the only
        // reason to refuse.
        bool unknownBank;
        const char16_t* alert; // nullptr: no alert, the confirmation is asked for
        std::function<QWidget*(ETradeBankView&)> focus;
    };
    const QList<Case> cases = {
        {"no such bank", 10, 3, "1", "2", "5", true, u"没有对应的银行信息",
         [](ETradeBankView& v) { return ui(v).xzyhComboBox; }},
        {"bank password wanted", 10, 3, "1", "", "5", false, u"请输入银行密码",
         [](ETradeBankView& v) { return ui(v).yhmmText; }},
        {"fund password wanted", 10, 3, "", "2", "5", false, u"请输入资金密码",
         [](ETradeBankView& v) { return ui(v).zjmmText; }},
        {"fund password only", 10, 1, "", "", "5", false, u"请输入资金密码",
         [](ETradeBankView& v) { return ui(v).zjmmText; }},
        {"bank password only, out", 11, 2, "", "", "5", false, u"请输入银行密码",
         [](ETradeBankView& v) { return ui(v).yhmmText; }},
        {"bank password only, given", 11, 2, "", "2", "5", false, nullptr, nullptr},
        {"no amount", 10, 0, "", "", "", false, u"请输入转账金额", [](ETradeBankView& v) { return ui(v).zzjeText; }},
        {"zero", 10, 0, "", "", "0", false, u"请输入转账金额", [](ETradeBankView& v) { return ui(v).zzjeText; }},
        {"zero with decimals", 11, 0, "", "", "0.00", false, u"请输入转账金额",
         [](ETradeBankView& v) { return ui(v).zzjeText; }},
        {"balance needs the bank password", 13, 2, "", "", "", false, u"请输入银行密码",
         [](ETradeBankView& v) { return ui(v).yhmmText; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset();
        alerts.clear();
        choices.clear();
        // The links are set after the old panel is gone and before the new one is shown, so that
        // the panel is built from this case's rule.
        setLinks({bankLink(QStringLiteral("0102"), QStringLiteral("工商银行"), QStringLiteral("6222"),
                           QStringLiteral("12345678"), 0, c.rule, c.rule, c.rule)});
        ETradeBankView& v = show(c.mode);
        ui(v).zjmmText->setText(QString::fromLatin1(c.fund));
        ui(v).yhmmText->setText(QString::fromLatin1(c.bank));
        ui(v).zzjeText->setText(QString::fromLatin1(c.amount));
        if (c.unknownBank)
            ui(v).xzyhComboBox->setCurrentIndex(-1);
        ui(v).doneButton->click();
        settle();
        QTest::qWait(150); // the focus moves 0.1 s after "确定"
        if (c.alert) {
            // Comparing the whole list also proves that the checks stop at the first failure: a
            // second alert would make the lists differ.
            EXPECT_EQ(alerts, QStringList{QString::fromUtf16(c.alert)});
            EXPECT_TRUE(choices.isEmpty());
            EXPECT_EQ(v.focusWidget(), c.focus(v));
        } else {
            EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(choices.size(), 1);
        }
        // Holds on both paths. A failed check never starts the wait, and the confirmation is
        // answered with cancel here, so no request goes out and the panel stays free.
        EXPECT_TRUE(v.IsCanQueryOther());
    }
}

// The questions are compared word for word, since they are the user's last look before money
// moves. Each one is cancelled, so the test can go on to the next action on the same panel.
TEST_F(BankView, ConfirmationsNameWhatIsAboutToHappen)
{
    ETradeBankView& v = show(10);
    ui(v).zjmmText->setText(QStringLiteral("1"));
    ui(v).yhmmText->setText(QStringLiteral("2"));
    ui(v).zzjeText->setText(QStringLiteral("100"));
    ui(v).doneButton->click();
    settle();
    ASSERT_EQ(choices.size(), 1);
    EXPECT_EQ(choices[0].message, QStringLiteral("转账提示"));
    EXPECT_EQ(choices[0].defaultButton, QStringLiteral("确定"));
    EXPECT_EQ(choices[0].alternateButton, QStringLiteral("取消"));
    // The bank appears by name alone, without the 0102 that precedes it in the combo, and the
    // lines are separated by \r.
    EXPECT_EQ(choices[0].informativeText,
              QStringLiteral("请确认以下信息:\r\r操作类别:   银行转证券(转入)\r银       行:   工商银行\r转入金额:   100 元\r"));
    EXPECT_TRUE(v.IsCanQueryOther()) << "cancelled";

    // The multi-account form: the consolidation needs no amount; the transfer names both accounts.
    show(14);
    // Pressed before an amount is entered, so reaching the question shows that the consolidation
    // skips the amount check.
    ui(v).doneButton1->click();
    settle();
    ASSERT_EQ(choices.size(), 2);
    EXPECT_EQ(choices[1].message, QStringLiteral("资金归集提示"));
    EXPECT_EQ(choices[1].informativeText,
              QStringLiteral("请确认以下信息:\r\r您确定将所有资金账号上的资金归集到 12345678 吗？\r"));
    ui(v).zzjeText->setText(QStringLiteral("50"));
    ui(v).doneButton2->click();
    settle();
    ASSERT_EQ(choices.size(), 3);
    EXPECT_EQ(choices[2].message, QStringLiteral("转账提示"));
    EXPECT_EQ(choices[2].informativeText, QStringLiteral("您确定将 12345678 的资金50元转到 12345679 吗？\r"));

    // Transfers between accounts want an amount; a source account that is no link is refused.
    ui(v).zzjeText->clear();
    // The two refused presses run in a row and are checked together below: first a transfer with
    // the amount cleared, then a consolidation with no source account selected. The number of
    // questions has to stay at 3.
    ui(v).doneButton2->click();
    settle();
    ui(v).zczhComboBox->setCurrentIndex(-1);
    ui(v).doneButton1->click();
    settle();
    EXPECT_EQ(alerts, (QStringList{QStringLiteral("请输入转账金额"), QStringLiteral("没有对应的账号信息")}));
    EXPECT_EQ(choices.size(), 3);
}

// An account whose banks all link the same fund account has no other to move money to: the transfer between
// accounts offers no destination and says so rather than asking to move money to nowhere; the consolidation still
// asks.
TEST_F(BankView, OneFundAccountOnlyHasNoTransferBetweenAccounts)
{
    // Two different banks share fund account 12345678. The source combo lists the account once and
    // not once per bank, and the destination leaves out the source, which brings it down to no
    // entries.
    setLinks({bankLink(QStringLiteral("0102"), QStringLiteral("工商银行"), QStringLiteral("6222"),
                       QStringLiteral("12345678"), 0, 0, 0, 0),
              bankLink(QStringLiteral("0105"), QStringLiteral("建设银行"), QStringLiteral("6227"),
                       QStringLiteral("12345678"), 1, 0, 0, 0)});
    ETradeBankView& v = show(14);
    EXPECT_EQ(ui(v).zczhComboBox->count(), 1);
    EXPECT_EQ(ui(v).zrzhComboBox->count(), 0);
    // With an amount given, the refusal can only come from the missing destination.
    ui(v).zzjeText->setText(QStringLiteral("50"));
    ui(v).doneButton2->click();
    settle();
    EXPECT_EQ(alerts, QStringList{QStringLiteral("没有对应的账号信息")});
    EXPECT_TRUE(choices.isEmpty()) << choices.value(0).informativeText.toStdString();
    ui(v).doneButton1->click();
    settle();
    ASSERT_EQ(choices.size(), 1);
    EXPECT_EQ(choices[0].message, QStringLiteral("资金归集提示"));
}

// Return moves on through the fields still to be filled and runs the action from the last one. The
// keys are sent straight to each control, and the focus is checked after each step.
TEST_F(BankView, ReturnInTheAmountFieldRunsTheActionOfTheForm)
{
    // Modes 10, 11, 13: the action button, with its checks.
    ETradeBankView& v = show(10);
    ui(v).zjmmText->setText(QStringLiteral("1"));
    QTest::keyClick(ui(v).zjmmText, Qt::Key_Return);
    EXPECT_EQ(v.focusWidget(), ui(v).yhmmText) << "both passwords wanted";
    ui(v).yhmmText->setText(QStringLiteral("2"));
    // The keypad's Enter is a different key code from Return, so the field has to handle both.
    QTest::keyClick(ui(v).yhmmText, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(v.focusWidget(), ui(v).zzjeText);
    QTest::keyClick(ui(v).zzjeText, Qt::Key_Escape);
    EXPECT_TRUE(alerts.isEmpty() && choices.isEmpty()) << "Escape does nothing";
    QTest::keyClicks(ui(v).zzjeText, QStringLiteral("8"));
    QTest::keyClick(ui(v).zzjeText, Qt::Key_Return);
    settle();
    EXPECT_EQ(choices.size(), 1);
    // The question cancelled gives the keyboard back to the amount, where a digit corrects it.
    EXPECT_EQ(v.focusWidget(), ui(v).zzjeText);

    // Mode 14: the multi-account action asked for last (the transfer when none was), never without its checks.
    show(14);
    // The 8 typed in mode 10 is gone after the change of mode, so the transfer stops at its amount
    // check. No multi-account button has been pressed yet, which makes the transfer the default
    // action.
    QTest::keyClick(ui(v).zzjeText, Qt::Key_Return);
    settle();
    EXPECT_EQ(alerts, QStringList{QStringLiteral("请输入转账金额")});
    QTest::keyClicks(ui(v).zzjeText, QStringLiteral("20"));
    QTest::keyClick(ui(v).zzjeText, Qt::Key_Return);
    settle();
    // The first question was the one asked in mode 10; this transfer adds the second.
    ASSERT_EQ(choices.size(), 2);
    EXPECT_EQ(choices[1].informativeText, QStringLiteral("您确定将 12345678 的资金20元转到 12345679 吗？\r"));
    // Cancelling the question does not undo the choice of action: the press asks the third
    // question, and Return then asks the fourth, again for the consolidation, although an amount
    // of 20 stands in the field.
    ui(v).doneButton1->click();
    settle();
    QTest::keyClick(ui(v).zzjeText, Qt::Key_Return);
    settle();
    ASSERT_EQ(choices.size(), 4);
    EXPECT_EQ(choices[3].message, QStringLiteral("资金归集提示"));
}

// The fields are left empty on purpose. If an action ran its checks before looking at the busy
// state, it would raise an alert, so the empty alert list shows that the busy state is tested
// first.
TEST_F(BankView, BusyPanelIgnoresPresses)
{
    ETradeBankView& v = show(10);
    v.startanimate();
    for (QWidget* control : {static_cast<QWidget*>(ui(v).doneButton), static_cast<QWidget*>(ui(v).zjmmText),
                             static_cast<QWidget*>(ui(v).yhmmText), static_cast<QWidget*>(ui(v).zzjeText),
                             static_cast<QWidget*>(ui(v).zzfsComboBox), static_cast<QWidget*>(ui(v).xzyhComboBox)})
        EXPECT_FALSE(control->isEnabled());
    // The multi-account buttons are not disabled with the rest, and click() works on a hidden
    // button too. Their own handlers therefore have to refuse while the panel is busy.
    EXPECT_TRUE(ui(v).doneButton1->isEnabled());
    EXPECT_FALSE(v.IsCanQueryOther());
    v.doneButtonClick(); // the disabled button takes no click: its action is asked for directly
    ui(v).doneButton1->click();
    ui(v).doneButton2->click();
    settle();
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(choices.isEmpty());
    v.stopanimate();
    EXPECT_TRUE(ui(v).doneButton->isEnabled() && ui(v).zzjeText->isEnabled());
    EXPECT_TRUE(v.IsCanQueryOther());
}

TEST_F(BankView, LockAndClearingLeaveNoPasswordBehind)
{
    ETradeBankView& v = show(10);
    ui(v).zjmmText->setText(QStringLiteral("fund"));
    ui(v).yhmmText->setText(QStringLiteral("bank"));
    ui(v).zzjeText->setText(QStringLiteral("7"));
    // Locking wipes the two passwords but keeps the amount, which is no secret and saves the user
    // typing it again.
    v.OnTradeLock();
    EXPECT_TRUE(ui(v).zjmmText->text().isEmpty() && ui(v).yhmmText->text().isEmpty());
    EXPECT_EQ(ui(v).zzjeText->text(), QStringLiteral("7"));
    // The user picks the second bank; clearing forgets the choice.
    choose(ui(v).xzyhComboBox, 1);
    ASSERT_EQ(v.pyhmx()->yhdm, QStringLiteral("0105"));
    // The amount and the balance are filled right before the clearing, so that finding them empty
    // can only be its doing.
    ui(v).zzjeText->setText(QStringLiteral("7"));
    ui(v).yhyeText->setText(QStringLiteral("1.00"));
    v.cleardsdata();
    const BankControls u(v);
    EXPECT_TRUE(u.zzjeText->text().isEmpty() && u.yhyeText->text().isEmpty() && u.zzjehzText->text().isEmpty());
    // Clearing drops the chosen link as well as the texts. Code that runs between the clearing and
    // the next showing has to expect an empty pyhmx().
    EXPECT_FALSE(v.pyhmx().has_value());
    // The next showing chooses the first link again.
    show(11);
    ASSERT_TRUE(v.pyhmx().has_value());
    EXPECT_EQ(v.pyhmx()->yhdm, QStringLiteral("0102"));
    EXPECT_EQ(ui(v).xzyhComboBox->currentText(), QStringLiteral("0102  工商银行"));
}

// Each answer is fed straight to OnReceiveData, with no request sent. The request index selects
// the handling: 14 is a transfer, 16 a balance, 117 a consolidation, 118 a transfer between
// accounts, 97 and 126 the balance fetched by serial number.
TEST_F(BankView, AnswersAreShownAndAlwaysEmptyThePasswords)
{
    struct Case {
        const char* name;
        qint32 reqIndex;
        // Goes into m_nQsbs. With 28 the same successful transfer answer is worded differently
        // from the other firm's.
        qint32 firm;
        QString reply;                // a server text; empty for a link-failure record
        const char16_t* alert;        // nullptr: no alert
        const char16_t* balance;      // the balance text afterwards
        // True where the answer does not end the wait: the 126 result fills in the balance but
        // leaves the panel busy, and the indexes the panel does not handle leave its state alone.
        bool busyAfter;
    };
    // The doubled backslashes put the characters \r\n into the text literally, as the server text
    // carries them, not as control characters. The balance alert turns them into one \r; the
    // consolidation puts \n after every line, the last one included.
    const QString message = QStringLiteral("第一行\\r\\n第二行");
    const QList<Case> cases = {
        {"transfer, firm 28", 14, 28, fieldTable({1106, 149}, {{QStringLiteral("YH7"), QStringLiteral("ok")}}),
         u"银行流水号YH7,请在转账查询中查看转账结果", u"", false},
        {"transfer, another firm", 14, 22, fieldTable({1106, 149}, {{QStringLiteral("YH7"), QStringLiteral("ok")}}),
         u"转账请求已提交,请在转账查询中查看转账结果!流水号:YH7", u"", false},
        {"transfer without serial", 14, 22, fieldTable({1106, 149}, {{QString(), QStringLiteral("已受理")}}),
         u"已受理", u"", false},
        {"refused transfer", 14, 22, QStringLiteral("F|-505|银行余额不足"),
         u"转账请求失败,证券系统返回的原因:\r银行余额不足", u"", false},
        {"refused transfer without a text", 14, 22, QStringLiteral("F|-505|"), u"转账失败", u"", false},
        {"balance", 16, 22, fieldTable({1109, 149}, {{QStringLiteral("8000.00"), message}}), u"第一行\r第二行",
         u"8000.00", false},
        {"balance without message", 16, 22, fieldTable({1109, 149}, {{QStringLiteral("12.00"), QString()}}),
         nullptr, u"12.00", false},
        {"refused balance", 16, 22, QStringLiteral("F|-501|无此账号\\r\\n请核对"), u"无此账号\r请核对", u"", false},
        {"consolidation", 117, 22, fieldTable({149}, {{message}}), u"第一行\n第二行\n", u"", false},
        {"consolidation, one line", 117, 22, fieldTable({149}, {{QStringLiteral("完成")}}), u"完成\n", u"", false},
        {"refused consolidation", 117, 22, QStringLiteral("F|-1|不允许"),
         u"资金归集请求失败,证券系统返回的原因:\r不允许", u"", false},
        {"refused transfer between accounts", 118, 22, QStringLiteral("F|-1|不允许"),
         u"转账请求失败,证券系统返回的原因:\r不允许", u"", false},
        {"serial balance result", 126, 22, fieldTable({5549}, {{QStringLiteral("66.00")}}), nullptr, u"66.00", true},
        {"serial balance, last try pending", 97, 22, fieldTable({113, 1109}, {{QStringLiteral("1"), QString()}}),
         u"银行余额查询超时", u"", false},
        {"serial balance done", 97, 22, fieldTable({113, 1109}, {{QStringLiteral("0"), QStringLiteral("9.00")}}),
         nullptr, u"9.00", false},
        {"never asked for", 1121, 22, QStringLiteral("F|-1|x"), nullptr, u"", true},
        {"transfer records page", 1120, 22, fieldTable({1106}, {{QStringLiteral("YH1")}}), nullptr, u"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        // The panel is kept from case to case, so all that an answer might change is set by hand
        // below. Without clearing the balance, the 8000.00 of one case would still stand in the
        // next.
        ETradeBankView& v = show(10);
        ui(v).yhyeText->clear();
        hub.clientinfos->m_nQsbs = qint16(c.firm);
        ui(v).zjmmText->setText(QStringLiteral("fund"));
        ui(v).yhmmText->setText(QStringLiteral("bank"));
        ui(v).zzjeText->setText(QStringLiteral("5"));
        v.stryhlsh = QStringLiteral("L1");
        // No tries are left, so the pending answer of index 97 gives up at once with the time-out
        // alert instead of scheduling another query.
        v.nyhyecount = 0;
        v.startanimate();
        ParseRecv answer = replyOf(c.reply, 0x77);
        v.OnReceiveData(c.reqIndex, &answer);
        if (c.alert) {
            EXPECT_EQ(alerts, QStringList{QString::fromUtf16(c.alert)});
        } else {
            EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('|')).toStdString();
        }
        EXPECT_EQ(ui(v).yhyeText->text(), QString::fromUtf16(c.balance));
        // IsCanQueryOther() is true when the panel is free, hence the negation.
        EXPECT_EQ(!v.IsCanQueryOther(), c.busyAfter);
        const bool handled = c.reqIndex != 1121 && c.reqIndex != 1120;
        if (handled) {
            EXPECT_TRUE(ui(v).zjmmText->text().isEmpty());
            EXPECT_TRUE(ui(v).yhmmText->text().isEmpty());
        }
        // Some cases end with the panel still busy; this frees it for the next one.
        v.stopanimate();
    }
}

TEST_F(BankView, SerialBalancePollingAsksAgainThenGivesUp)
{
    ETradeBankView& v = show(13);
    v.stryhlsh = QStringLiteral("L9");
    // Unlike the table above, tries remain here, so the same pending answer raises no alert and
    // the panel stays busy until the repeated query has run.
    v.nyhyecount = 2;
    v.startanimate();
    ParseRecv pending = replyOf(fieldTable({113, 1109}, {{QStringLiteral("1"), QString()}}));
    v.OnReceiveData(97, &pending);
    EXPECT_FALSE(v.IsCanQueryOther()) << "still waiting for the bank";
    EXPECT_TRUE(alerts.isEmpty());
    // The query goes out again 2 s later; the trade client is not logged in, so it fails, and with no try left
    // the polling ends.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("银行余额查询超时")});
    EXPECT_TRUE(v.IsCanQueryOther());
    // The serial number and the counter are reset together with the busy state, so nothing of this
    // polling is left for the next balance query.
    EXPECT_TRUE(v.stryhlsh.isEmpty());
    EXPECT_EQ(v.nyhyecount, 0);
}

TEST_F(BankView, LinkFailureEndsTheWaitWithoutTouchingTheSession)
{
    ETradeBankView& v = show(13);
    v.startanimate();
    ParseRecv failure = failureRecord("T", "-100", QStringLiteral("等待应答超时"));
    // Without the tip flag, a balance that gets no answer ends quietly: the panel is freed and no
    // alert is raised.
    failure.btipflag = false;
    v.OnReceiveData(16, &failure);
    EXPECT_TRUE(v.IsCanQueryOther());
    EXPECT_TRUE(alerts.isEmpty()) << "a reply time-out is not shown";
    EXPECT_EQ(hub.inputSave.sessionID, 0u);
}

// The trade client's own records are told by whether the request went out: never written, not sent with the
// reason; written and not answered, of unknown outcome, the amount left as typed; held for a relogin, nothing yet,
// the panel waiting for the answer still to come.
TEST_F(BankView, ARequestIsToldByWhetherItWentOut)
{
    // The transfer rows cover four outcomes: sent but unanswered, not written, held for a relogin,
    // and refused for a lost session. The wording matters because a user told that a transfer
    // failed may send it twice; the text for an unknown outcome asks for a check of the records
    // first.
    struct Case {
        const char* name;
        qint32 reqIndex;
        const char* sign;
        const char* number;
        const char* text;
        // Neither flag decides alone. A request not written is reported even when tip is false, as
        // in the reconnection row. The 423 answer was written in both its rows: without tip the
        // panel goes on waiting, with tip the request is reported as not sent.
        bool tip, notWritten;
        QString alert; // empty: none
        bool busyAfter;
    };
    const QString unknown = QStringLiteral("转账结果未知,请查询资金流水和银行余额,核对后再转账");
    const Case cases[] = {
        {"transfer, no answer", 14, "T", "-100", "接收应答超时或网络已断开", true, false, unknown, false},
        {"transfer, its link closed", 14, "T", "-100", "与交易服务器的连接已断开", true, false, unknown, false},
        {"transfer, the network down", 14, "R", "-102", "网络已断开,请检查网络环境!", true, true,
         QStringLiteral("转账未发送:\r网络已断开,请检查网络环境!"), false},
        {"transfer, a reconnection under way", 14, "R", "-101", "正在断线重连", false, true,
         QStringLiteral("转账未发送:\r正在断线重连"), false},
        {"transfer, held for a relogin", 14, "F", "423", "SESSION无效", false, false, {}, true},
        {"transfer, the session lost for good", 14, "F", "423", "SESSION无效", true, false,
         QStringLiteral("转账未发送:\rSESSION无效"), false},
        {"consolidation, no answer", 117, "T", "-100", "接收应答超时或网络已断开", true, false,
         QStringLiteral("资金归集结果未知,请查询资金流水,核对后再归集"), false},
        {"consolidation, not logged in", 117, "R", "-103", "您还没有登录交易系统,请登录后再操作!", true, true,
         QStringLiteral("资金归集未发送:\r您还没有登录交易系统,请登录后再操作!"), false},
        {"between accounts, no answer", 118, "T", "-100", "接收应答超时或网络已断开", true, false, unknown, false},
        {"balance, held for a relogin", 16, "F", "423", "SESSION无效", false, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        ETradeBankView& v = show(10);
        ui(v).zjmmText->setText(QStringLiteral("fund"));
        ui(v).zzjeText->setText(QStringLiteral("5"));
        v.startanimate();
        ParseRecv record = failureRecord(c.sign, c.number, QString::fromUtf8(c.text));
        // The flags are set after the record is built, so the case's values replace whatever
        // failureRecord chose.
        record.btipflag = c.tip;
        record.notWritten = c.notWritten;
        v.OnReceiveData(c.reqIndex, &record);
        EXPECT_EQ(alerts, c.alert.isEmpty() ? QStringList{} : QStringList{c.alert});
        EXPECT_EQ(!v.IsCanQueryOther(), c.busyAfter);
        // Checked for every outcome: whatever became of the request, the user can see which amount
        // it was for.
        EXPECT_EQ(ui(v).zzjeText->text(), QStringLiteral("5")) << "the amount was cleared";
        v.stopanimate();
    }
}

// A late answer (to a request told unknown before) while the panel waits for the user's next request: a balance
// fills the balance and leaves the wait and the passwords typed for the next one alone.
TEST_F(BankView, ALateBalanceLeavesTheNextRequestsWaitAlone)
{
    ETradeBankView& v = show(10);
    ui(v).zjmmText->setText(QStringLiteral("fund"));
    ui(v).zzjeText->setText(QStringLiteral("5"));
    v.startanimate();
    ParseRecv late = replyOf(fieldTable({1109, 149}, {{QStringLiteral("8000.00"), QString()}}));
    // This flag is what sets the answer apart. The same kind of balance answer without it, in the
    // table of answers above, ends the wait and empties both passwords.
    late.lateAnswer = true;
    v.OnReceiveData(16, &late);
    EXPECT_FALSE(v.IsCanQueryOther()) << "the late balance ended the wait for the next request";
    EXPECT_EQ(ui(v).zjmmText->text(), QStringLiteral("fund"));
    EXPECT_EQ(ui(v).zzjeText->text(), QStringLiteral("5"));
    EXPECT_EQ(ui(v).yhyeText->text(), QStringLiteral("8000.00"));
    v.stopanimate();
}

// The pictures are meant to be looked at. The one check is that the mode 14 file exists, under
// screens/ relative to the working directory of the test run.
TEST_F(BankView, PanelsRenderedToPictures)
{
    ETradeBankView& v = show(10, QRect(0, 0, 760, 220));
    QTest::keyClicks(ui(v).zzjeText, QStringLiteral("12345.67"));
    saveShot(QStringLiteral("bank_view_mode10.png"));
    show(14, QRect(0, 0, 760, 220));
    QTest::keyClicks(ui(v).zzjeText, QStringLiteral("500"));
    saveShot(QStringLiteral("bank_view_mode14.png"));
    EXPECT_TRUE(QFile::exists(QStringLiteral("screens/bank_view_mode14.png")));
}

} // namespace
