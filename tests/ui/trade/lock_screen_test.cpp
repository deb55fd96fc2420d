// The trade lock screen: wrong entries count down 4, 3, 2, 1 and the fifth ends trading; a right entry unlocks
// and resets the count, which survives hiding the panel; Return and keypad Enter act as "确定"; every press counts
// as trade activity; with no kept password nothing unlocks and the user has to log in again; and "退出". Both
// overlays take what the user types.

#include "TradeFrameFixture.h"
#include "support/NamedControl.h"
#include "support/UserTyping.h"

#include "ui/kit/FocusControls.h"
#include "ui/trade/DBPHZLockScreen.h"
#include "ui/trade/LockScreen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

class LockScreenTest : public TradeFrameFixture {
protected:
    void SetUp() override
    {
        TradeFrameFixture::SetUp();
        hub.tradeLoginFlag = true;
        hub.clientinfos->m_blocking = true;
        screen = std::make_unique<LockScreen>(QRect(0, 0, 1000, 285), &hub);
        screen->setTradeDelegate(&delegate);
        screen->focusDelayMs = 0;
        screen->show();
    }
    void enter(const QString& text)
    {
        on<QLineEdit>("passwordText")->setText(text);
        QTest::mouseClick(on<QPushButton>("doneButton"), Qt::LeftButton);
    }
    // A control of the screen, found by the name the screen gives it.
    template <class T>
    T* on(const char* name) const
    {
        return namedControl<T>(*screen, name);
    }
    static QString triesLeft(int n)
    {
        return QStringLiteral("密码输入错误,请重新输入(您还有%1次尝试机会)!").arg(n);
    }
    std::unique_ptr<LockScreen> screen;
};

TEST_F(LockScreenTest, EntriesCountDownAndTheFifthWrongOneEndsTrading)
{
    hub.EncryptJymm(QStringLiteral("135790"));
    const QString tooMany = QStringLiteral("您输入密码的错误次数超过5次,请重新登录!");
    struct Step {
        const char* typed;
        QString alert;      // "" for none
        const char* asked;  // what the main view is asked, "" for nothing
        qint32 count;       // wrong entries counted afterwards
    };
    const Step steps[] = {
        {"1", triesLeft(4), "", 1},
        {"", triesLeft(3), "", 2},
        {"135790", QString(), "unlock", 0},
        {"13579", triesLeft(4), "", 1},
        {"1357900", triesLeft(3), "", 2},
        {"x", triesLeft(2), "", 3},
        {"135790 ", triesLeft(1), "", 4},
        {"abc", tooMany, "close", 0},
        {"y", triesLeft(4), "", 1},
    };
    for (const Step& s : steps) {
        alerts.clear();
        delegate.calls.clear();
        hub.clientinfos->m_blocking = true;
        enter(QString::fromUtf8(s.typed));
        EXPECT_EQ(alerts, s.alert.isEmpty() ? QStringList() : QStringList{s.alert}) << s.typed;
        EXPECT_EQ(delegate.calls, s.asked[0] ? QStringList{QString::fromUtf8(s.asked)} : QStringList()) << s.typed;
        EXPECT_EQ(screen->nerrornum, s.count) << s.typed;
        EXPECT_TRUE(on<QLineEdit>("passwordText")->text().isEmpty()) << s.typed;
        EXPECT_EQ(hub.clientinfos->m_blocking, QString::fromUtf8(s.asked) != QStringLiteral("unlock")) << s.typed;
    }
}

TEST_F(LockScreenTest, CountSurvivesHidingAndKeysActAsConfirm)
{
    hub.EncryptJymm(QStringLiteral("135790"));
    enter(QStringLiteral("bad"));
    QTest::mouseClick(on<QPushButton>("cancelButton"), Qt::LeftButton);
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("min")});
    EXPECT_TRUE(hub.clientinfos->m_blocking) << "the panel comes back locked";
    screen->hide();
    screen->show();
    screen->onviewWillAppear();
    EXPECT_EQ(screen->nerrornum, 1);

    // Return and keypad Enter in the field, each a press of "确定" and each counted as trade activity.
    alerts.clear();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        hub.m_nlastopertime = 0;
        on<QLineEdit>("passwordText")->setText(QStringLiteral("wrong"));
        QTest::keyClick(on<QLineEdit>("passwordText"), key);
        EXPECT_GT(hub.m_nlastopertime, 0) << key;
    }
    EXPECT_EQ(alerts, (QStringList{triesLeft(3), triesLeft(2)}));
    hub.m_nlastopertime = 0;
    enter(QStringLiteral("135790"));
    EXPECT_GT(hub.m_nlastopertime, 0);
    EXPECT_EQ(screen->nerrornum, 0);

    // "退出" answered "取消" keeps the screen and the count; "确定" ends trading.
    enter(QStringLiteral("bad"));
    delegate.calls.clear();
    choiceAnswer = 0;
    QTest::mouseClick(on<QPushButton>("closeButton"), Qt::LeftButton);
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ(screen->nerrornum, 1);
    choiceAnswer = 1;
    QTest::mouseClick(on<QPushButton>("closeButton"), Qt::LeftButton);
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("close")});
    EXPECT_EQ(screen->nerrornum, 0);
}

// Both overlays typed into as a user types: the lock screen's password by a click, then Return to the window's focus
// widget unlocks; the collateral-transfer login's account by a click and its password by Tab.
TEST_F(LockScreenTest, TheOverlaysTakeWhatTheUserTypes)
{
    hub.EncryptJymm(QStringLiteral("135790"));
    ASSERT_NO_FATAL_FAILURE(usertyping::activate(screen.get()));
    using usertyping::Reach;
    ASSERT_NO_FATAL_FAILURE(usertyping::typeRows({
        {"lock screen password", on<QLineEdit>("passwordText"), Reach::Click, QStringLiteral("1357"), {},
         QStringLiteral("90"), QStringLiteral("135790")},
    }));
    ASSERT_TRUE(kivtyping::pressKey(Qt::Key_Return));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(' ').toStdString();
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("unlock")});
    screen->hide();

    DBPHZLockScreen login(QRect(0, 0, 1000, 285), &hub);
    ASSERT_NO_FATAL_FAILURE(usertyping::activate(&login));
    ASSERT_NO_FATAL_FAILURE(usertyping::typeRows({
        {"ordinary account", namedControl<QLineEdit>(login, "ptGDDMText"), Reach::Click, QStringLiteral("87654321"),
         {}, {}, QStringLiteral("87654321")},
        {"ordinary password", namedControl<QLineEdit>(login, "passwordText"), Reach::Tab, QStringLiteral("135790"),
         {}, {}, QStringLiteral("135790")},
    }));
}

// After a password change of unknown outcome the site may hold the password that change sent: the user who typed
// it unlocks with it as with the kept one; anything else still counts as wrong.
TEST_F(LockScreenTest, AfterAChangeOfUnknownOutcomeEitherPasswordUnlocks)
{
    hub.EncryptJymm(QStringLiteral("135790"));
    hub.setPendingJymm(QStringLiteral("112233"));
    for (const QString& typed : {QStringLiteral("112233"), QStringLiteral("135790")}) {
        alerts.clear();
        delegate.calls.clear();
        hub.clientinfos->m_blocking = true;
        enter(typed);
        EXPECT_EQ(alerts, QStringList()) << typed.toStdString();
        EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("unlock")}) << typed.toStdString();
        EXPECT_FALSE(hub.clientinfos->m_blocking) << typed.toStdString();
    }
    hub.clientinfos->m_blocking = true;
    enter(QStringLiteral("11223"));
    EXPECT_EQ(alerts, QStringList{triesLeft(4)});
    EXPECT_TRUE(hub.clientinfos->m_blocking);
}

TEST_F(LockScreenTest, WithoutAKeptPasswordNothingUnlocks)
{
    ASSERT_EQ(hub.m_jymmhash, 0u);
    enter(QString());
    EXPECT_EQ(alerts, QStringList{QStringLiteral("交易密码未保存,请重新登录!")});
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("close")}) << "asks for a new login";
    EXPECT_TRUE(hub.clientinfos->m_blocking);
}

TEST_F(LockScreenTest, LayoutFollowsTheFrame)
{
    screen->setGeometry(0, 0, 800, 300);
    // From the lower left: the notice at 0.6 of the height, the field 30 below, the buttons 40 below that.
    EXPECT_EQ(on<QLabel>("tipsLabel")->geometry(), QRect(0, 300 - 180 - 30, 800, 30));
    EXPECT_EQ(on<QLineEdit>("passwordText")->geometry(), QRect(300, 300 - 150 - 30, 200, 30));
    EXPECT_EQ(on<QPushButton>("doneButton")->geometry(), QRect(300, 300 - 110 - 30, 60, 30));
    EXPECT_EQ(on<QPushButton>("cancelButton")->geometry().x(), 370);
    EXPECT_EQ(on<QPushButton>("closeButton")->geometry().x(), 440);
    EXPECT_EQ(on<QLabel>("tipsLabel")->text(), QStringLiteral("交易界面已锁定，请输入交易密码解锁。"));
}

} // namespace
