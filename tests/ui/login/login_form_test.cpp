// The login form offscreen: what it builds from the broker configuration and the saved choices, its combo boxes,
// focus and Return handling, alerts and their focus steps, enabling, the busy state, and its two modes as
// pictures.

#include "LoginFixture.h"

#include "support/Patience.h"
#include "support/UserTyping.h"

#include "ui/kit/FocusControls.h"
#include "ui/kit/customTextFieldFormatter.h"
#include "ui/login/CustomCellBackground.h"
#include "ui/login/LoginWindowController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

LoginInfo savedLogin(const QString& account, qint32 naqfs, qint32 type, bool remember = true)
{
    LoginInfo info;
    info.bsavezh = remember;
    info.m_rawzjzh = account;
    info.naqfs = naqfs;
    info.m_loginWtType = type;
    info.m_strzhlx = type == 9 ? QStringLiteral("客户号") : QStringLiteral("资金账号");
    return info;
}

} // namespace

using LoginForm = LoginFixture;

TEST_F(LoginForm, BuildsFromTheBrokerConfiguration)
{
    struct Case {
        const char* name;
        bool modes;
        bool branches;
        QString caption;
        bool branchBox;
        int accountTypeWidth;
        qint32 hostType; // the hub's branch host type afterwards; it starts at 5
    };
    const Case cases[] = {
        {"no login modes", false, true, QStringLiteral("账    号:"), false, 200, 5},
        {"login modes without branches", true, false, QStringLiteral("资金账号"), false, 200, 5},
        {"login modes and branches", true, true, QStringLiteral("资金账号"), true, 80, 0},
    };
    for (const Case& c : cases) {
        FormConfig config = standardFormConfig();
        if (!c.modes)
            config.loginModes.clear();
        if (!c.branches)
            config.branches.clear();
        writeConfig(config);
        hub.nyybsHT = 5;
        EULogin& login = makeForm();
        const LoginControls ui(login);
        EXPECT_EQ(ui.loginTypeLabel->text(), c.caption) << c.name;
        EXPECT_EQ(ui.yyb_Combobox != nullptr, c.branchBox) << c.name;
        EXPECT_EQ(ui.zhlx_Combobox->width(), c.accountTypeWidth) << c.name;
        EXPECT_EQ(ui.zhlx_Combobox->count(), c.modes ? 2 : 0) << c.name;
        EXPECT_EQ(login.m_ploginmode.has_value(), c.modes) << c.name;
        EXPECT_EQ(hub.nyybsHT, c.hostType) << c.name;
        if (c.branchBox) {
            EXPECT_EQ(ui.yyb_Combobox->currentText(), QStringLiteral("总部营业部"));
        }
        EXPECT_EQ(hub.clientinfos->m_nQsbs, 77) << c.name << ": the firm number";
    }
}

TEST_F(LoginForm, SavedChoices)
{
    struct Case {
        const char* name;
        std::optional<LoginInfo> saved;
        QString account;
        QString secureMode;
        bool pictureShown;
        bool focusOnPassword;
    };
    const Case cases[] = {
        {"nothing saved", std::nullopt, QString(), QStringLiteral("验证码"), true, false},
        {"remembered account and mode", savedLogin(QStringLiteral("10012345"), 1, 8), QStringLiteral("10012345"),
         QStringLiteral("认证口令"), false, true},
        // The saved mode no longer exists: the last listed mode, not the first.
        {"remembered mode gone", savedLogin(QStringLiteral("10012345"), 7, 8), QStringLiteral("10012345"),
         QStringLiteral("认证口令"), false, true},
        {"not remembered", savedLogin(QStringLiteral("10012345"), 1, 8, false), QString(), QStringLiteral("验证码"),
         true, false},
    };
    for (const Case& c : cases) {
        writeConfig(standardFormConfig());
        hub.clientinfos->logininfos = c.saved;
        EULogin& login = makeForm();
        const LoginControls ui(login);
        login.onViewWillAppear();
        EXPECT_EQ(ui.account_Combobox->currentText(), c.account) << c.name;
        EXPECT_EQ(ui.saveAccount->isChecked(), c.saved && c.saved->bsavezh) << c.name;
        EXPECT_EQ(ui.aqfs_Combobox->currentText(), c.secureMode) << c.name;
        EXPECT_EQ(ui.yz_Text->isVisible(), c.pictureShown) << c.name;
        EXPECT_EQ(ui.m_yzmview->isVisible(), c.pictureShown) << c.name;
        EXPECT_EQ(ui.authpass_Text->isVisible(), !c.pictureShown) << c.name;
        EXPECT_EQ(login.firstResponder(),
                  c.focusOnPassword ? static_cast<QWidget*>(ui.password_Text) : ui.account_Combobox)
            << c.name;
    }
}

TEST_F(LoginForm, SavedBranchIsChosenBeforeShowing)
{
    writeConfig(standardFormConfig());
    LoginInfo saved = savedLogin(QStringLiteral("10012345"), 0, 8);
    saved.m_rawbranchid = QStringLiteral("2城东营业部");
    hub.clientinfos->logininfos = saved;
    EULogin& login = makeForm();
    const LoginControls ui(login);
    EXPECT_EQ(ui.yyb_Combobox->currentText(), QStringLiteral("总部营业部"));
    login.onViewWillAppear();
    EXPECT_EQ(ui.yyb_Combobox->currentText(), QStringLiteral("城东营业部"));
    EXPECT_EQ(login.nyybindex, 1);
    EXPECT_EQ(hub.nyybsHT, 1);
}

TEST_F(LoginForm, ChoosingAModeClearsItsFieldAndPutsTheCursorThere)
{
    writeConfig(standardFormConfig());
    EULogin& login = makeForm();
    const LoginControls ui(login);
    ui.yz_Text->setText(QStringLiteral("1234"));
    ui.authpass_Text->setText(QStringLiteral("999"));
    login.comboBoxSelectionDidChange(EULogin::kTagSecureMode, 1);
    EXPECT_TRUE(ui.authpass_Text->isVisible());
    EXPECT_FALSE(ui.yz_Text->isVisible());
    EXPECT_TRUE(ui.authpass_Text->text().isEmpty());
    EXPECT_EQ(login.firstResponder(), ui.authpass_Text);
    EXPECT_EQ(ui.password_Text->nextInFocusChain(), ui.authpass_Text);

    ui.yz_Text->setText(QStringLiteral("1234"));
    login.comboBoxSelectionDidChange(EULogin::kTagSecureMode, 0);
    EXPECT_TRUE(ui.yz_Text->isVisible());
    EXPECT_TRUE(ui.yz_Text->text().isEmpty());
    EXPECT_EQ(login.firstResponder(), ui.yz_Text);
    EXPECT_EQ(ui.authpass_Text->text(), QString()) << "the hidden field keeps its (empty) text";
}

TEST_F(LoginForm, SavedAccountFromTheListShowsItsNumberAndType)
{
    writeConfig(standardFormConfig());
    hub.clientinfos->multilogininfos.zhinfos = {savedLogin(QStringLiteral("10012345"), 0, 8),
                                                savedLogin(QStringLiteral("20099"), 1, 9)};
    EULogin& login = makeForm();
    const LoginControls ui(login);
    ASSERT_EQ(ui.account_Combobox->count(), 2);
    EXPECT_EQ(ui.account_Combobox->itemText(1), QStringLiteral("20099(客户号)"));
    ui.account_Combobox->setCurrentIndex(1);
    emit ui.account_Combobox->activated(1);
    EXPECT_EQ(ui.aqfs_Combobox->currentText(), QStringLiteral("认证口令")) << "the account's saved mode";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.account_Combobox->currentText() == QStringLiteral("20099"); },
                                support::kPatienceMs));
    EXPECT_EQ(ui.zhlx_Combobox->currentText(), QStringLiteral("客户号"));
    EXPECT_EQ(ui.loginTypeLabel->text(), QStringLiteral("客户号"));
}

// Typed as a user types, with no remembered account: a click or Tab into each field, then keys, an input method's
// text and a paste to the window's focus widget. The account box takes digits and Latin letters, the picture
// check digits only; what breaks the rule is refused whole.
TEST_F(LoginForm, EveryFieldTakesWhatTheUserTypes)
{
    writeConfig(standardFormConfig());
    EULogin& login = makeForm();
    const LoginControls ui(login);
    ASSERT_NO_FATAL_FAILURE(usertyping::activate(&login));
    EXPECT_EQ(ui.password_Text->echoMode(), QLineEdit::Password);

    using usertyping::Reach;
    ASSERT_NO_FATAL_FAILURE(usertyping::typeRows({
        {"account by a click", ui.account_Combobox, Reach::Click, QStringLiteral("1234"), {}, {}, QStringLiteral("1234")},
        {"password by Tab", ui.password_Text, Reach::Tab, QStringLiteral("135790"), {}, {}, QStringLiteral("135790")},
        {"account by Shift+Tab", ui.account_Combobox, Reach::BackTab, QStringLiteral("5678"), {}, {},
         QStringLiteral("5678")},
        {"account: blanks and signs are refused", ui.account_Combobox, Reach::Kept, QStringLiteral("Ab1-2 3"), {}, {},
         QStringLiteral("Ab123")},
        {"account: input-method letters and a paste", ui.account_Combobox, Reach::Kept, QStringLiteral("1"),
         QStringLiteral("zh"), QStringLiteral("0099"), QStringLiteral("1zh0099")},
        {"account: Chinese and a paste with a blank are refused", ui.account_Combobox, Reach::Kept,
         QStringLiteral("12"), QStringLiteral("账号"), QStringLiteral("34 56"), QStringLiteral("12")},
        {"picture digits by a click", ui.yz_Text, Reach::Click, QStringLiteral("0a1.2"), {}, QStringLiteral("34"),
         QStringLiteral("01234")},
    }));
    EXPECT_EQ(ui.account_Combobox->count(), 0) << "nothing typed enters the list of remembered accounts";

    // The token mode chosen from the keyboard: its field comes up in the picture check's place and takes the keys.
    ASSERT_NO_FATAL_FAILURE(usertyping::reach(ui.aqfs_Combobox, Reach::BackTab));
    ASSERT_EQ(QApplication::focusWidget(), ui.aqfs_Combobox);
    ASSERT_TRUE(kivtyping::pressKey(Qt::Key_Down));
    EXPECT_EQ(ui.aqfs_Combobox->currentText(), QStringLiteral("认证口令"));
    ASSERT_TRUE(ui.authpass_Text->isVisible());
    ASSERT_NO_FATAL_FAILURE(usertyping::typeRows({
        {"token by Tab", ui.authpass_Text, Reach::Tab, QStringLiteral("A1b2"), {}, {}, QStringLiteral("A1b2")},
    }));
}

// A click on the account box: it takes the keyboard, the form says what to enter, and the box keeps what is typed.
TEST_F(LoginForm, AClickOnTheAccountBoxThenKeys)
{
    writeConfig(standardFormConfig());
    EULogin& login = makeForm();
    const LoginControls ui(login);
    ASSERT_NO_FATAL_FAILURE(usertyping::activate(&login));
    ASSERT_NO_FATAL_FAILURE(usertyping::clickOn(ui.account_Combobox));
    EXPECT_EQ(login.tipText(), QStringLiteral("请输入资金账号信息"));
    ASSERT_TRUE(kivtyping::typeText(QStringLiteral("1234")));
    EXPECT_EQ(ui.account_Combobox->currentText(), QStringLiteral("1234"));
    EXPECT_EQ(QApplication::focusWidget(), ui.account_Combobox);
}

TEST_F(LoginForm, FocusTellsWhatToEnter)
{
    writeConfig(standardFormConfig());
    EULogin& login = makeForm();
    const std::pair<qint32, QString> cases[] = {
        {EULogin::kTagAccount, QStringLiteral("请输入资金账号信息")},
        {EULogin::kTagPassword, QStringLiteral("请输入密码信息")},
        {EULogin::kTagPictureDigits, QStringLiteral("请输入图片中的4个数字")},
        {EULogin::kTagAuthPass, QStringLiteral("请输入动态令牌口令")},
        {EULogin::kTagSecureMode, QStringLiteral("请输入动态令牌口令")}, // any other tag leaves the line
    };
    for (const auto& [tag, text] : cases) {
        login.getFocus(tag);
        EXPECT_EQ(login.tipText(), text) << tag;
    }
}

TEST_F(LoginForm, ReturnMovesOnAndStartsTheLoginFromTheLastField)
{
    writeConfig(standardFormConfig());
    CountingLogin& login = makeForm();
    const LoginControls ui(login);
    QTest::keyClick(ui.account_Combobox, Qt::Key_Return);
    EXPECT_EQ(login.firstResponder(), ui.password_Text);
    QTest::keyClick(ui.password_Text, Qt::Key_Return);
    EXPECT_EQ(login.firstResponder(), ui.yz_Text);
    EXPECT_EQ(login.logins, 0);
    QTest::keyClick(ui.yz_Text, Qt::Key_Enter);
    EXPECT_EQ(login.firstResponder(), ui.password_Text);
    EXPECT_EQ(login.logins, 1);

    login.comboBoxSelectionDidChange(EULogin::kTagSecureMode, 1);
    QTest::keyClick(ui.password_Text, Qt::Key_Return);
    EXPECT_EQ(login.firstResponder(), ui.authpass_Text);
    QTest::keyClick(ui.authpass_Text, Qt::Key_Return);
    EXPECT_EQ(login.logins, 2);

    // While an alert of the form is up Return only focuses the form.
    login.alertFlag = true;
    QTest::keyClick(ui.authpass_Text, Qt::Key_Return);
    EXPECT_EQ(login.firstResponder(), &login);
    EXPECT_EQ(login.logins, 2);
}

// Return typed as a user types it, key-down and key-up to whatever has the keyboard then: the account box acts on
// the key-down and moves the keyboard to the password field, which then gets the key-up of that same Return. One
// Return is one step, whichever field reports it; a Return held over a digit's release still counts.
TEST_F(LoginForm, OneTypedReturnMovesOneField)
{
    writeConfig(standardFormConfig());
    CountingLogin& login = makeForm();
    const LoginControls ui(login);
    ASSERT_NO_FATAL_FAILURE(usertyping::activate(&login));
    ASSERT_NO_FATAL_FAILURE(usertyping::clickOn(ui.account_Combobox));
    ASSERT_TRUE(kivtyping::typeText(QStringLiteral("1234")));
    ASSERT_TRUE(kivtyping::pressKey(Qt::Key_Return));
    EXPECT_EQ(QApplication::focusWidget(), ui.password_Text) << "the password is not skipped";
    EXPECT_EQ(ui.account_Combobox->currentText(), QStringLiteral("1234"));

    ASSERT_TRUE(kivtyping::typeText(QStringLiteral("13579")));
    // 0 and Return rolled over: Return goes down before 0 comes up.
    QWidget* field = QApplication::focusWidget();
    QKeyEvent zeroDown(QEvent::KeyPress, Qt::Key_0, Qt::NoModifier, QStringLiteral("0"));
    QCoreApplication::sendEvent(field, &zeroDown);
    QKeyEvent returnDown(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(field, &returnDown);
    QKeyEvent zeroUp(QEvent::KeyRelease, Qt::Key_0, Qt::NoModifier, QStringLiteral("0"));
    QCoreApplication::sendEvent(QApplication::focusWidget(), &zeroUp);
    QKeyEvent returnUp(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(QApplication::focusWidget(), &returnUp);
    EXPECT_EQ(ui.password_Text->text(), QStringLiteral("135790"));
    EXPECT_EQ(QApplication::focusWidget(), ui.yz_Text);
    EXPECT_EQ(login.logins, 0);

    ASSERT_TRUE(kivtyping::typeText(QStringLiteral("0123")));
    ASSERT_TRUE(kivtyping::pressKey(Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_EQ(login.logins, 1);
    EXPECT_EQ(QApplication::focusWidget(), ui.password_Text);
}

TEST_F(LoginForm, AlertsAndTheirFocusSteps)
{
    writeConfig(standardFormConfig());
    CountingLogin& login = makeForm();
    const LoginControls ui(login);
    login.comboBoxSelectionDidChange(EULogin::kTagSecureMode, 0);
    struct Case {
        qint32 tag;
        QWidget* focus; // none: the focus stays where it was
    };
    const Case cases[] = {
        {0, ui.account_Combobox}, {1, ui.account_Combobox}, {2, ui.password_Text},
        {3, ui.yz_Text},          {4, ui.yz_Text},          {5, ui.authpass_Text},
        {6, ui.yz_Text},          {7, nullptr},             {8, ui.password_Text},
        {9, nullptr},             {12, nullptr},
    };
    for (const Case& c : cases) {
        login.dealErrorFocus(QStringLiteral("2"));
        login.dealErrorFocus(QString::number(c.tag));
        EXPECT_EQ(login.firstResponder(), c.focus ? c.focus : ui.password_Text) << c.tag;
    }
    EXPECT_EQ(delegate.closeLogins, 0);
    EXPECT_EQ(delegate.afterInits, 0);

    // Through an alert: the flag is up while it runs, the focus step follows once the button was pressed.
    bool flagDuringAlert = false;
    platform::setAlertHandler([&](const QString& text) {
        alerts << text;
        flagDuringAlert = login.alertFlag;
        return alertAnswer;
    });
    login.dealErrorFocus(QStringLiteral("3"));
    login.showFormAlert(QStringLiteral("请输入密码"), 2);
    EXPECT_TRUE(flagDuringAlert);
    EXPECT_FALSE(login.alertFlag);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("请输入密码")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.firstResponder() == ui.password_Text; }, support::kPatienceMs));

    alertAnswer = 0; // closed without the button: no focus step
    login.showFormAlert(QStringLiteral("请输入账号"), 0);
    QTest::qWait(250);
    EXPECT_EQ(login.firstResponder(), ui.password_Text);
    EXPECT_FALSE(login.alertFlag);

    alertAnswer = 1;
    login.showFormAlert(QStringLiteral("您的版本需要更新,请到券商官网下载新版本,谢谢!"), 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.closeLogins == 1; }, support::kPatienceMs));
    login.showFormAlert(QStringLiteral("检测到新版本,请到券商官网下载新版本,谢谢!"), 11);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.afterInits == 1; }, support::kPatienceMs));
    EXPECT_TRUE(login.initHQFlag);
}

TEST_F(LoginForm, EnablingBusyStateAndCancel)
{
    writeConfig(standardFormConfig());
    CountingLogin& login = makeForm();
    const LoginControls ui(login);
    const QList<QWidget*> controls{ui.zhlx_Combobox,  ui.yyb_Combobox,   ui.account_Combobox,
                                   ui.aqfs_Combobox,  ui.password_Text,  ui.yz_Text,
                                   ui.doneButton,     ui.cancelButton,   ui.hqButton,
                                   ui.tradeButtonnew, ui.authpass_Text,  ui.saveAccount};
    login.disableAllbutton();
    EXPECT_TRUE(login.m_bLoginFlag);
    for (QWidget* w : controls)
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    EXPECT_TRUE(ui.txSetButton->isEnabled());
    login.enableAllButton();
    EXPECT_FALSE(login.m_bLoginFlag);
    for (QWidget* w : controls)
        EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();

    login.startanimate();
    EXPECT_FALSE(login.IsCanQueryOther());
    EXPECT_EQ(login.tipText(), QStringLiteral("正在验证用户信息......"));
    QTest::mouseClick(ui.cancelButton, Qt::LeftButton);
    EXPECT_EQ(delegate.closeLogins, 0) << "nothing while a request is in progress";
    login.stopanimate();
    EXPECT_TRUE(login.tipText().isEmpty());
    QTest::mouseClick(ui.cancelButton, Qt::LeftButton);
    EXPECT_EQ(delegate.closeLogins, 1);
    QTest::mouseClick(ui.txSetButton, Qt::LeftButton);
    EXPECT_EQ(delegate.teleSets, 1);
}

TEST_F(LoginForm, BothModesAsPictures)
{
    writeConfig(standardFormConfig());
    // The form in its window, as the application shows it.
    KivWindow window(QRect(0, 0, 500, 320), false);
    LoginWindowController controller(&window, &hub);
    controller.setShowDelegate(&delegate);
    EULogin& login = *controller.mainView();
    const LoginControls ui(login);
    login.setShowDelegate(&delegate);
    window.setWindowTitle(QStringLiteral("青禾远达Mac版"));
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, support::kPatienceMs));
    login.onViewWillAppear();
    const QPoint origin = login.mapTo(&window, QPoint(0, 0));
    const auto picture = [&window](const QString& name) {
        const QImage image = window.grab().toImage();
        image.save(QDir::current().filePath(name));
        return image;
    };

    // The layout of the standard window: the logo strip on top, the box below it, the status line at the bottom.
    EXPECT_EQ(ui.logoView->geometry(), QRect(0, 0, 500, 40));
    EXPECT_EQ(ui.tradeBox->geometry(), QRect(10, 45, 480, 255));
    EXPECT_EQ(ui.showTips->geometry(), QRect(0, 300, 500, 20));
    EXPECT_EQ(ui.tradeButtonnew->geometry(), QRect(120, 30, 80, 30));
    EXPECT_EQ(ui.hqButton->geometry(), QRect(280, 30, 80, 30));
    EXPECT_EQ(ui.cancelButton->geometry(), QRect(267, 220, 80, 30));
    EXPECT_EQ(ui.m_yzmview->geometry(), QRect(355, 190, 80, 26));
    EXPECT_TRUE(ui.tradeButtonnew->isChecked());
    EXPECT_FALSE(ui.hqButton->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.tipText() == QStringLiteral("请输入资金账号信息"); },
                                support::kPatienceMs)); // the account box has the focus

    const QImage first = picture(QStringLiteral("login_first_mode.png"));
    // What the picture shows: the logo's blue in the strip, ink of the labels and of the mode buttons' titles.
    const QColor logo = first.pixelColor(origin + QPoint(2, 2));
    EXPECT_GT(logo.blue(), logo.red() + 40);
    const auto inkIn = [](const QImage& image, const QRect& area) {
        int dark = 0;
        for (int x = area.left(); x <= area.right(); ++x)
            for (int y = area.top(); y <= area.bottom(); ++y)
                dark += qGray(image.pixel(x, y)) < 110;
        return dark;
    };
    const auto blank = [&inkIn](const QImage& image, const QRect& area) { return inkIn(image, area) == 0; };
    const QRect labels = QRect(30, 60, 120, 150).translated(ui.tradeBox->pos() + origin);
    const QRect modeTitles = QRect(ui.hqButton->geometry().center() - QPoint(25, 8), QSize(50, 16))
                                 .translated(ui.tradeBox->pos() + origin);
    EXPECT_GT(inkIn(first, labels), 50);
    EXPECT_GT(inkIn(first, modeTitles), 10);
    EXPECT_FALSE(blank(first, QRect(origin + QPoint(0, 300), QSize(500, 20)))) << "the status line";

    // The second mode: the mode buttons have no frame, show nothing and take no click.
    login.loginType = true;
    login.onViewWillAppear();
    EXPECT_TRUE(ui.hqButton->geometry().isEmpty());
    EXPECT_TRUE(ui.tradeButtonnew->geometry().isEmpty());
    const QImage second = picture(QStringLiteral("login_second_mode.png"));
    EXPECT_TRUE(blank(second, modeTitles));
    EXPECT_GT(inkIn(second, labels), 50);
    QTest::mouseClick(ui.tradeBox, Qt::LeftButton, {}, QPoint(320, 45));
    EXPECT_FALSE(login.m_bLoginFlag) << "no quote login started";
}

// The status line under the box reads whole: the box's bottom edge struck through its text ("请输入图片中的4个数字",
// "请输入密码信息"), the box ending 10 points above the form's bottom and the line the bottom 20. In the window as the
// application shows it, each field clicked: the line's rectangle is clear of the box's, it is as tall as its text,
// and no row of its picture is the box's edge.
TEST_F(LoginForm, TheStatusLineReadsWholeUnderTheBox)
{
    writeConfig(standardFormConfig());
    KivWindow window(QRect(0, 0, 500, 320), false);
    LoginWindowController controller(&window, &hub);
    controller.setShowDelegate(&delegate);
    EULogin& login = *controller.mainView();
    const LoginControls ui(login);
    login.setShowDelegate(&delegate);
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, support::kPatienceMs));
    login.onViewWillAppear();

    const QRect box(ui.tradeBox->mapTo(&window, QPoint(0, 0)), ui.tradeBox->size());
    const QRect line(ui.showTips->mapTo(&window, QPoint(0, 0)), ui.showTips->size());
    EXPECT_FALSE(line.intersects(box)) << "the box " << box.y() << "-" << box.bottom() << " crosses the status line "
                                       << line.y() << "-" << line.bottom();
    EXPECT_GE(line.height(), QFontMetrics(ui.showTips->font()).height()) << "the status line cuts its text";

    const std::pair<QLineEdit*, QString> fields[] = {
        {ui.yz_Text, QStringLiteral("请输入图片中的4个数字")},
        {ui.password_Text, QStringLiteral("请输入密码信息")},
    };
    for (const auto& [field, text] : fields) {
        const QString tip = text;
        SCOPED_TRACE(tip.toStdString());
        QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return login.tipText() == tip; },
                                    support::kPatienceMs)) << login.tipText().toStdString();
        const QImage picture = window.grab().toImage();
        picture.save(QDir::current().filePath(QStringLiteral("login_status_line_%1.png").arg(field->objectName())));
        // The colour of the box's bottom edge, which the picture draws along the box's last row.
        const QRgb edge = picture.pixel(box.center().x(), box.bottom());
        int textInk = 0;
        for (int y = line.top(); y <= line.bottom(); ++y) {
            int along = 0;
            for (int x = box.left() + 4; x <= box.right() - 4; ++x) {
                along += picture.pixel(x, y) == edge;
                textInk += qGray(picture.pixel(x, y)) < 110;
            }
            EXPECT_LT(along, (box.width() - 8) / 2) << "the box's edge runs along the status line's row " << y;
        }
        EXPECT_GT(textInk, 20) << "the status line shows no text";
    }
}
