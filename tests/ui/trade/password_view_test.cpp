// The password view: its field limit, the check table of both password kinds with the focus after each alert,
// the type choice, and changes against the loopback trade server, after which the hub's lock check knows the new
// trade password only; every answer ends the busy state.

#include "QueryViewFixture.h"
#include "TradeLoginRoad.h"
#include "support/MarketMoment.h"
#include "support/NamedControl.h"
#include "support/Patience.h"
#include "support/UserTyping.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/trade_session/NSReconnObject.h"
#include "peers/TradeSecurityPeer.h"
#include "peers/TradeSessionPeer.h"
#include "platform/AlertService.h"
#include "platform/Bundle.h"
#include "platform/UserFolders.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/TradeDelegate.h"
#include "ui/trade/ETradePasswordView.h"
#include "ui/trade/LockScreen.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

class PasswordViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        platform::setAlertHandler([this](const QString& text) {
            alerts.append(text);
            return 1;
        });
        hub.clientinfos = std::make_shared<ClientInfo>();
        hub.EncryptJymm(QStringLiteral("135790"));
        view = std::make_unique<ETradePasswordView>(QRect(0, 0, 700, 285), &hub);
        view->show();
        view->onviewWillAppear();
    }
    void TearDown() override
    {
        view.reset();
        platform::setAlertHandler({});
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }
    // The view's controls by their names.
    CustomSecureTextField* field(const char* name) const { return namedControl<CustomSecureTextField>(*view, name); }
    QLabel* label(const char* name) const { return namedControl<QLabel>(*view, name); }
    QComboBox* typeChoice() const { return namedControl<QComboBox>(*view, "xgmmxlComboBox"); }
    QPushButton* doneButton() const { return namedControl<QPushButton>(*view, "doneButton"); }
    void type(const QString& oldText, const QString& newText, const QString& confirm)
    {
        field("oldPasswordText")->setText(oldText);
        field("newPasswordText")->setText(newText);
        field("newPasswordConfirmText")->setText(confirm);
    }
    void chooseType(int index)
    {
        typeChoice()->setCurrentIndex(index);
        view->comboBoxSelectionDidChange(index);
    }
    // The focus step after the last alert (0.1 s later) gives the widget the focus.
    bool focusMovesTo(QWidget* widget)
    {
        return QTest::qWaitFor([&] { return view->firstResponder() == widget; }, support::kPatienceMs);
    }

    QTemporaryDir dir;
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    std::unique_ptr<ETradePasswordView> view;
    QStringList alerts;
};

TEST_F(PasswordViewTest, FieldsTakeAtMostSixDigits)
{
    // Typed as a user types: a click into the first field, Tab on to the others.
    ASSERT_NO_FATAL_FAILURE(usertyping::activate(view.get()));
    using usertyping::Reach;
    ASSERT_NO_FATAL_FAILURE(usertyping::typeRows({
        {"current password by a click", field("oldPasswordText"), Reach::Click, QStringLiteral("12a34-5678"), {}, {},
         QStringLiteral("123456")},
        {"new password by Tab", field("newPasswordText"), Reach::Tab, QStringLiteral("2468"), {},
         QStringLiteral("02"), QStringLiteral("246802")},
        {"new password again by Tab", field("newPasswordConfirmText"), Reach::Tab, QStringLiteral("2468021"), {}, {},
         QStringLiteral("246802")},
    }));
    EXPECT_EQ(field("oldPasswordText")->echoMode(), QLineEdit::Password);
    // Switching the type empties the fields and relabels the rows.
    chooseType(1);
    EXPECT_TRUE(field("oldPasswordText")->text().isEmpty());
    EXPECT_EQ(typeChoice()->currentText(), QStringLiteral("资金密码"));
    EXPECT_EQ(label("oldPasswordLabel")->text(), QStringLiteral("当前资金密码:"));
    EXPECT_EQ(label("newPasswordLabel")->text(), QStringLiteral("新资金密码:"));
    EXPECT_EQ(label("newPasswordConfirmLabel")->text(), QStringLiteral("确认新资金密码:"));
    chooseType(0);
    EXPECT_EQ(label("oldPasswordLabel")->text(), QStringLiteral("当前交易密码:"));
    // The layout from the top: the hint, the type, three password rows, the button.
    EXPECT_EQ(label("showTipsLabel")->geometry(), QRect(30, 15, 500, 25));
    EXPECT_EQ(typeChoice()->geometry(), QRect(150, 55, 120, 25));
    EXPECT_EQ(field("newPasswordConfirmText")->geometry(), QRect(150, 160, 120, 25));
    EXPECT_EQ(doneButton()->geometry(), QRect(150, 210, 120, 25));
}

TEST_F(PasswordViewTest, ChecksInTheirOrder)
{
    enum Focus { Old, New, Confirm };
    struct Case {
        const char* name;
        int type; // 0 trade, 1 fund
        QString oldText, newText, confirm;
        QString alert;
        Focus focus;
        QString oldAfter, newAfter, confirmAfter;
    };
    const Case cases[] = {
        {"trade: no current", 0, "", "111111", "111111", QStringLiteral("请输入当前交易密码"), Old, "", "111111",
         "111111"},
        {"trade: wrong current", 0, "000000", "111111", "111111", QStringLiteral("当前交易密码输入错误,请重新输入!"), Old,
         "", "111111", "111111"},
        {"trade: no new", 0, "135790", "", "111111", QStringLiteral("请输入新交易密码"), New, "135790", "", "111111"},
        {"trade: no confirmation", 0, "135790", "111111", "", QStringLiteral("请确认新交易密码"), Confirm, "135790",
         "111111", ""},
        {"trade: confirmation differs", 0, "135790", "111111", "111112",
         QStringLiteral("两次输入的交易密码不一致，请重新输入!"), New, "135790", "", ""},
        {"trade: new equals current", 0, "135790", "135790", "135790", QStringLiteral("新密码与旧密码一致，请重新输入!"),
         Old, "135790", "", ""},
        {"fund: no current", 1, "", "111111", "111111", QStringLiteral("请输入当前资金密码"), Old, "", "111111",
         "111111"},
        {"fund: no new", 1, "000000", "", "111111", QStringLiteral("请输入新资金密码"), New, "000000", "", "111111"},
        {"fund: no confirmation", 1, "000000", "111111", "", QStringLiteral("请确认新资金密码"), Confirm, "000000",
         "111111", ""},
        {"fund: confirmation differs", 1, "000000", "111111", "222222",
         QStringLiteral("两次输入的资金密码不一致，请重新输入!"), New, "000000", "", ""},
    };
    for (const Case& c : cases) {
        chooseType(c.type);
        type(c.oldText, c.newText, c.confirm);
        alerts.clear();
        view->makeFirstResponder(nullptr);
        view->doneButtonClick();
        EXPECT_EQ(alerts, QStringList{c.alert}) << c.name;
        EXPECT_TRUE(view->IsCanQueryOther()) << c.name << ": nothing sent";
        QWidget* const focus[] = {field("oldPasswordText"), field("newPasswordText"), field("newPasswordConfirmText")};
        EXPECT_TRUE(focusMovesTo(focus[c.focus])) << c.name;
        EXPECT_EQ(field("oldPasswordText")->text(), c.oldAfter) << c.name;
        EXPECT_EQ(field("newPasswordText")->text(), c.newAfter) << c.name;
        EXPECT_EQ(field("newPasswordConfirmText")->text(), c.confirmAfter) << c.name;
    }
    EXPECT_EQ(trade.queuedRequests(), 0);
}

TEST_F(PasswordViewTest, EveryAnswerEndsTheBusyState)
{
    struct Case {
        const char* name;
        qint32 reqIndex;
        bool success;
        bool tip;
        QStringList alerts;
    };
    const Case cases[] = {
        {"fund password changed", 127, true, true, {QStringLiteral("资金密码已经更改,请记住新资金密码!")}},
        {"refused with a tip", 13, false, true, {QStringLiteral("错误信息:-9拒绝")}},
        {"refused without a tip", 13, false, false, {}},
        {"no answer", 127, false, true, {QStringLiteral("密码修改结果未知,新密码可能已经生效")}},
    };
    for (const Case& c : cases) {
        view->startanimate();
        ASSERT_FALSE(field("oldPasswordText")->isEnabled());
        ParseRecv answer;
        answer.bsucflag = c.success;
        answer.btipflag = c.tip;
        answer.psErrorSign = c.reqIndex == 127 && !c.success ? QStringLiteral("T") : QStringLiteral("F");
        answer.psErrorNum = c.reqIndex == 127 && !c.success ? QStringLiteral("-100") : QStringLiteral("-9");
        answer.psErrorData = QStringLiteral("拒绝");
        alerts.clear();
        view->OnReceiveData(c.reqIndex, &answer);
        EXPECT_EQ(alerts, c.alerts) << c.name;
        EXPECT_TRUE(view->IsCanQueryOther()) << c.name;
        EXPECT_TRUE(field("oldPasswordText")->isEnabled()) << c.name;
    }
    // Another request index is none of the view's.
    view->startanimate();
    ParseRecv other;
    view->OnReceiveData(6, &other);
    EXPECT_FALSE(view->IsCanQueryOther());
}

class PasswordViewRoad : public PasswordViewTest {
protected:
    void SetUp() override
    {
        PasswordViewTest::SetUp();
        peer.clock = [] { return support::tradingMorning(); };
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        peer.addAccount(peers::TradeSessionPeer::sampleAccount());
        ASSERT_TRUE(writeLoopbackTradeConfig(QDir(dir.filePath(QStringLiteral("bundle"))), server.serverPort()));
        prepareLoopbackLogin(hub);
        ASSERT_EQ(trade.connect(false, false, 0), 1);
        ASSERT_TRUE(QTest::qWaitFor([this] { return trade.m_bconokflag; }, support::kPatienceMs));
        session.exchange.StartSSLShake();
        ASSERT_TRUE(QTest::qWaitFor([this] { return session.banksLoaded; }, support::kPatienceMs));
    }

    // Every change is answered 1.5 s after it came, well inside the time a link may stay silent, and the first
    // change's answer time runs out as soon as it is on the server (5.5 s of the 5 an answer may take). The user
    // changes the password to 112233, told unknown, and tries 445566 at once, which is sent while the first one's
    // answer is still to come.
    void changeTwiceTheFirstAnsweredLate()
    {
        auto shift = std::make_shared<qint64>(0);
        QElapsedTimer clock;
        clock.start();
        trade.setClock([shift, clock] { return clock.elapsed() + *shift; });
        trade.setTiming({std::chrono::milliseconds(20), std::chrono::milliseconds(6000)});
        trade.setNjobtimeout(5);
        peers::TradeReplyPlan late;
        late.delayMs = 1500;
        server.setFunctionPlan(106, late);
        QObject::connect(&server, &peers::TradeServer::requestReceived, &server,
                         [shift](const peers::TradeRequest& r) {
                             if (r.funcId() == 106 && *shift == 0)
                                 *shift = 5500;
                         });
        type(QStringLiteral("135790"), QStringLiteral("112233"), QStringLiteral("112233"));
        alerts.clear();
        view->makeFirstResponder(nullptr);
        view->doneButtonClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); },
                                    support::kPatienceMs)) << "the change ended without a word";
        ASSERT_EQ(alerts, QStringList{QStringLiteral("密码修改结果未知,新密码可能已经生效")});
        ASSERT_TRUE(view->IsCanQueryOther());
        ASSERT_TRUE(focusMovesTo(field("oldPasswordText")));

        type(QStringLiteral("135790"), QStringLiteral("445566"), QStringLiteral("445566"));
        view->doneButtonClick();
        ASSERT_FALSE(view->IsCanQueryOther()) << "the next change was not sent";
    }

    peers::TradeServer server;
    peers::TradeSessionPeer peer{server};
    LoginRoad session{hub};
};

TEST_F(PasswordViewRoad, ANewTradePasswordReplacesTheKeptOne)
{
    type(QStringLiteral("135790"), QStringLiteral("112233"), QStringLiteral("112233"));
    view->getEnter(ETradePasswordView::kTagConfirm); // Return in the confirmation field sends as the button does
    EXPECT_FALSE(view->IsCanQueryOther());
    EXPECT_FALSE(field("newPasswordText")->isEnabled());
    const QString shot = QDir::current().filePath(QStringLiteral("password_view_busy.png"));
    ASSERT_TRUE(view->grab().save(shot));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.passwordChanges() == 1; }, support::kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("交易密码已经更改,请记住新交易密码!")});
    EXPECT_TRUE(view->IsCanQueryOther());
    EXPECT_TRUE(field("oldPasswordText")->text().isEmpty());
    EXPECT_EQ(peer.loggedIn()->password, QStringLiteral("112233"));
    // The lock check now accepts the new password and no longer the old one.
    EXPECT_FALSE(hub.IsRightJymm(QStringLiteral("112233")));
    EXPECT_TRUE(hub.IsRightJymm(QStringLiteral("135790")));
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("112233"));
    const peers::TradeRequest& sent = server.requests().last();
    EXPECT_EQ(sent.funcId(), 106);
    EXPECT_EQ(sent.reqIndex(), ETradePasswordView::kTradePasswordRequest);
    EXPECT_EQ(sent.objIndex(), view->tradeindex);
    EXPECT_EQ(sent.fields.value(QStringLiteral("F136")), QStringLiteral("112233"));
    EXPECT_TRUE(focusMovesTo(field("oldPasswordText")));

    // A fund password the server refuses: its error, the fields kept, the trade password unchanged.
    chooseType(1);
    type(QStringLiteral("999999"), QStringLiteral("123123"), QStringLiteral("123123"));
    alerts.clear();
    view->doneButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("错误信息:-421资金密码错误")});
    EXPECT_TRUE(view->IsCanQueryOther());
    EXPECT_EQ(field("newPasswordText")->text(), QStringLiteral("123123"));
    EXPECT_EQ(server.requests().last().funcId(), 108);
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("112233"));
    EXPECT_TRUE(focusMovesTo(field("oldPasswordText")));
}

// A change asked while the link to the trade server is being rebuilt is not sent, and the user reads so with the
// reason; the kept trade password is unchanged.
TEST_F(PasswordViewRoad, AChangeAskedDuringAReconnectionIsToldItWasNotSent)
{
    type(QStringLiteral("135790"), QStringLiteral("112233"), QStringLiteral("112233"));
    const qsizetype requests = server.requests().size();
    trade.breloginflag = true; // a reconnection is under way
    alerts.clear();
    view->doneButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); },
                                support::kPatienceMs)) << "the change ended without a word";
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("密码修改未发送:\r正在断线重连,请稍候重试!")))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_TRUE(view->IsCanQueryOther());
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(peer.passwordChanges(), 0);
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("135790"));
}

// The answer to a change told unknown comes late, while the user's next change waits behind it: the user reads it
// as the earlier change's answer, the client keeps the password that change set (not what the fields hold by then),
// and the next change's own answer ends its wait.
TEST_F(PasswordViewRoad, ALateAnswerIsTheEarlierChangesAndKeepsItsPassword)
{
    changeTwiceTheFirstAnsweredLate();
    if (HasFatalFailure())
        return;

    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2; }, support::kPatienceMs))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(alerts.at(1), QStringLiteral("此前结果未知的密码修改已有应答:\r交易密码已经更改,请记住新交易密码!"));
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("112233"));
    EXPECT_FALSE(view->IsCanQueryOther()) << "the late answer ended the wait for the next change";

    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 3; }, support::kPatienceMs))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(alerts.at(2), QStringLiteral("错误信息:-420交易密码错误"));
    EXPECT_TRUE(view->IsCanQueryOther());
    EXPECT_EQ(peer.loggedIn()->password, QStringLiteral("112233"));
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("112233")) << "the client keeps a password the server does not hold";
    EXPECT_EQ(alerts.size(), 3) << alerts.join(QLatin1Char('|')).toStdString();
}

// The same, but the late answer of the change told unknown cannot be read (the server carried it out and wrote a
// text that is neither a table nor an error line): it tells nothing of that change, which stays as the user was
// told, and the client keeps the password it holds; the next change keeps waiting for its own answer.
TEST_F(PasswordViewRoad, ALateAnswerThatCannotBeReadTellsNothingAndLeavesTheNextChangeWaiting)
{
    // Only the first change's answer is garbled.
    const peers::TradeServer::Handler carryOut = server.handler(106);
    auto answered = std::make_shared<int>(0);
    server.setHandler(106, [carryOut, answered](const peers::TradeRequest& r) {
        const QString answer = carryOut(r);
        return (*answered)++ == 0 ? QStringLiteral("密码已修改") : answer;
    });
    changeTwiceTheFirstAnsweredLate();
    if (HasFatalFailure())
        return;

    // The server holds 112233 by now: it refuses the next change's current password.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2; }, support::kPatienceMs))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(alerts.at(1), QStringLiteral("错误信息:-420交易密码错误"));
    EXPECT_TRUE(view->IsCanQueryOther());
    EXPECT_EQ(peer.passwordChanges(), 1);
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("135790"));
    EXPECT_EQ(alerts.size(), 2) << alerts.join(QLatin1Char('|')).toStdString();
}

// A server that writes the answer to a change again: right behind it, or a while after it, when the user has typed
// the next change. No change waits for the copy: it is no change's answer. The user reads the change once, the next
// change's fields stay, and the kept password and the lock check stay as the change set them.
TEST_F(PasswordViewRoad, AnAnswerWrittenAgainIsNoChangesAnswer)
{
    const struct {
        const char* name;
        bool twice;
        int againAfterMs;
    } cases[] = {
        {"right behind it", true, 0},
        {"a while after it", false, 600},
    };
    QString current = QStringLiteral("135790");
    QString next = QStringLiteral("112233");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers::TradeReplyPlan again;
        again.twice = c.twice;
        if (c.againAfterMs > 0)
            again.againAfterMs = c.againAfterMs;
        server.setFunctionPlan(106, again);
        const int changes = peer.passwordChanges();
        type(current, next, next);
        alerts.clear();
        view->doneButtonClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty() && view->IsCanQueryOther(); },
                                    support::kPatienceMs));
        server.setFunctionPlan(106, std::nullopt);
        // The done change's own step empties the fields 0.1 s after its alert.
        QTest::qWait(200);
        ASSERT_TRUE(field("oldPasswordText")->text().isEmpty());
        // The next change, typed before the copy comes.
        type(next, QStringLiteral("445566"), QStringLiteral("445566"));
        QTest::qWait(c.againAfterMs + 600);
        EXPECT_EQ(alerts, QStringList{QStringLiteral("交易密码已经更改,请记住新交易密码!")});
        EXPECT_EQ(field("oldPasswordText")->text(), next) << "a copy emptied the next change's fields";
        EXPECT_EQ(field("newPasswordText")->text(), QStringLiteral("445566"));
        EXPECT_EQ(peer.passwordChanges(), changes + 1);
        EXPECT_EQ(hub.GetJymmString(), next);
        // The lock check accepts the new password, and neither the old one nor none.
        EXPECT_FALSE(hub.IsRightJymm(next));
        EXPECT_TRUE(hub.IsRightJymm(current));
        EXPECT_TRUE(hub.IsRightJymm(QString()));
        current = next;
        next = QStringLiteral("224466");
    }
}

// What became of a change is what the user reads, by the rule transfers and orders follow: one written whose answer
// never came, whose link closed under it, or whose answer cannot be read, may have changed the password (the server carried it out here); one the
// client never wrote is told not sent with its reason; only the server's refusal is an error. Every one ends the
// wait.
class PasswordViewOutcomes;

struct ChangeOutcome {
    const char* name;
    void (*before)(PasswordViewOutcomes&);
    QString alert;
    bool carriedOut;
};

// Named in the test's report by the case's name.
inline void PrintTo(const ChangeOutcome& c, std::ostream* os)
{
    *os << c.name;
}

class PasswordViewOutcomes : public PasswordViewRoad, public ::testing::WithParamInterface<ChangeOutcome> {
public:
    void SetUp() override
    {
        PasswordViewRoad::SetUp();
        trade.setClock([this] { return clock.elapsed() + clockShift; });
    }
    void silenceTheAnswer()
    {
        // Carried out, its answer held back far longer than the test runs.
        peers::TradeReplyPlan late;
        late.delayMs = 600000;
        server.setFunctionPlan(106, late);
        trade.setTiming({std::chrono::milliseconds(20), std::chrono::milliseconds(6000)});
        // The answer's time runs out as soon as the change is on the server.
        QObject::connect(&server, &peers::TradeServer::requestReceived, &server,
                         [this](const peers::TradeRequest& r) {
                             if (r.funcId() == 106)
                                 clockShift = 3600 * 1000;
                         });
    }
    void closeTheLinkUnderIt()
    {
        peers::TradeReplyPlan lost;
        lost.cutAfter = 0;
        server.setFunctionPlan(106, lost);
    }
    // Carried out, and answered with a text that is neither a table nor an error line.
    void garbleTheAnswer()
    {
        const peers::TradeServer::Handler carryOut = server.handler(106);
        server.setHandler(106, [carryOut](const peers::TradeRequest& r) {
            carryOut(r);
            return QStringLiteral("密码已修改");
        });
    }
    void takeTheNetworkDown() { hub.netStat = 0; }
    void typeAWrongPassword() { current = QStringLiteral("000000"); }

    QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    qint64 clockShift = 0;
    QString current = QStringLiteral("135790");
};

TEST_P(PasswordViewOutcomes, TheUserReadsWhatBecameOfTheChange)
{
    const ChangeOutcome& c = GetParam();
    c.before(*this);
    // The kept password is the one the user types: the server is to judge it.
    hub.EncryptJymm(current);
    type(current, QStringLiteral("112233"), QStringLiteral("112233"));
    alerts.clear();
    view->doneButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); },
                                support::kPatienceMs)) << "the change ended without a word";
    EXPECT_EQ(alerts, QStringList{c.alert});
    EXPECT_TRUE(view->IsCanQueryOther());
    EXPECT_EQ(peer.passwordChanges(), c.carriedOut ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PasswordViewOutcomes,
    ::testing::Values(
        ChangeOutcome{"answer never came", [](PasswordViewOutcomes& f) { f.silenceTheAnswer(); },
                      QStringLiteral("密码修改结果未知,新密码可能已经生效"), true},
        ChangeOutcome{"link closed under it", [](PasswordViewOutcomes& f) { f.closeTheLinkUnderIt(); },
                      QStringLiteral("密码修改结果未知,新密码可能已经生效"), true},
        ChangeOutcome{"answered with what cannot be read", [](PasswordViewOutcomes& f) { f.garbleTheAnswer(); },
                      QStringLiteral("密码修改结果未知,新密码可能已经生效"), true},
        ChangeOutcome{"never written, the network down", [](PasswordViewOutcomes& f) { f.takeTheNetworkDown(); },
                      QStringLiteral("密码修改未发送:\r网络已断开,请检查网络环境!"), false},
        ChangeOutcome{"refused by the server", [](PasswordViewOutcomes& f) { f.typeAWrongPassword(); },
                      QStringLiteral("错误信息:-420交易密码错误"), false}),
    [](const ::testing::TestParamInfo<ChangeOutcome>& info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(','));
        return name.toStdString();
    });

// A change whose outcome is unknown, which the site carried out: the relogin after it goes first with the kept
// password, which a site that checks it refuses, then with the one the change sent, which it takes; the client keeps
// that one, and the queries after it are answered. The user reads nothing beyond the unknown outcome. (The query
// that brought the relogin, made with the password the site refused, is asked again with the one it took.)
class PasswordViewRelogin : public PasswordViewOutcomes {};

TEST_P(PasswordViewRelogin, TheReloginTakesThePasswordTheSiteHoldsAndQueriesAreAnswered)
{
    NSReconnObject reconnection(&hub);
    reconnection.timing.firstAttemptMs = 0;
    peer.checkPasswordEverywhere(true);
    GetParam().before(*this);
    type(QStringLiteral("135790"), QStringLiteral("112233"), QStringLiteral("112233"));
    alerts.clear();
    view->doneButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); },
                                support::kPatienceMs)) << "the change ended without a word";
    ASSERT_EQ(alerts, QStringList{GetParam().alert});
    ASSERT_EQ(peer.loggedIn()->password, QStringLiteral("112233"));

    // The site lost the session meanwhile: the next query brings the relogin.
    peer.loseSession();
    const int relogins = peer.relogins();
    session.banksLoaded = false;
    hub.sendTradeQueryData(3, session.window, hub.inputSave.sessionID);
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.relogins() == relogins + 1; }, support::kPatienceMs))
        << alerts.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !trade.breloginflag && trade.queuedRequests() == 0; },
                                support::kPatienceMs));
    hub.sendTradeQueryData(3, session.window, hub.inputSave.sessionID);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.banksLoaded; }, support::kPatienceMs))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(peer.relogins(), relogins + 1);
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("112233"));
    EXPECT_FALSE(hub.hasPendingJymm());
    EXPECT_EQ(alerts.size(), 1) << alerts.join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    UnknownChanges, PasswordViewRelogin,
    ::testing::Values(
        ChangeOutcome{"link closed under it", [](PasswordViewOutcomes& f) { f.closeTheLinkUnderIt(); },
                      QStringLiteral("密码修改结果未知,新密码可能已经生效"), true},
        ChangeOutcome{"answered with what cannot be read", [](PasswordViewOutcomes& f) { f.garbleTheAnswer(); },
                      QStringLiteral("密码修改结果未知,新密码可能已经生效"), true}),
    [](const ::testing::TestParamInfo<ChangeOutcome>& info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

// A change whose answer cannot be read on a link that stays up, at a site that holds every request to its trade
// password: the site carried the change out or not, and the client shows the holdings either way and keeps the
// password the site holds, the other one gone. 持仓 refused for the kept password is asked again with the one the
// change sent; taken with the kept one, it shows the change was not carried out.
class PasswordViewLiveLink : public PasswordViewRoad {
protected:
    void SetUp() override
    {
        PasswordViewRoad::SetUp();
        peer.checkPasswordEverywhere(true);
        carryOut = server.handler(106);
    }
    void TearDown() override
    {
        positions.reset();
        PasswordViewRoad::TearDown();
    }
    // The user changes 135790 to 112233 and reads that its outcome is unknown.
    void changeWithAnUnreadableAnswer(bool carriedOut)
    {
        server.setHandler(106, [this, carriedOut](const peers::TradeRequest& r) {
            if (carriedOut)
                carryOut(r);
            return QStringLiteral("密码已修改");
        });
        type(QStringLiteral("135790"), QStringLiteral("112233"), QStringLiteral("112233"));
        alerts.clear();
        QTest::mouseClick(doneButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); },
                                    support::kPatienceMs)) << "the change ended without a word";
        ASSERT_EQ(alerts, QStringList{QStringLiteral("密码修改结果未知,新密码可能已经生效")});
        ASSERT_EQ(peer.loggedIn()->password, carriedOut ? QStringLiteral("112233") : QStringLiteral("135790"));
        ASSERT_TRUE(focusMovesTo(field("oldPasswordText")));
        server.setHandler(106, carryOut);
        alerts.clear();
    }
    // 持仓 opened as the trade body shows it, until its queries are answered.
    ETradeUserInfoView& showPositions()
    {
        positions = std::make_unique<ETradeUserInfoView>(&hub, QRect(0, 0, 900, 300), 2);
        positions->setOperProcessDelegate(&mainView);
        positions->show();
        positions->tag = 6;
        positions->toolbarShowFlag = true;
        positions->setFrame(QRect(0, 0, 900, 300));
        positions->onviewWillAppear();
        positions->onviewDidAppear();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !positions->m_bbusy && trade.queuedRequests() == 0; },
                                    support::kPatienceMs));
        return *positions;
    }
    // The trade passwords the site got with its requests of the function, in order.
    QStringList passwordsSentTo(qint32 funcId, qsizetype from) const
    {
        QStringList out;
        for (qsizetype i = from; i < server.requests().size(); ++i)
            if (server.requests()[i].funcId() == funcId)
                out.append(server.requests()[i].fields.value(QStringLiteral("F134")));
        return out;
    }

    peers::TradeServer::Handler carryOut; // the site's own change
    peers::TradeQueryPeer tables{server, peer};
    peers::TradeSecurityPeer securities{server, peer};
    MainViewRecorder mainView;
    std::unique_ptr<ETradeUserInfoView> positions;
};

TEST_F(PasswordViewLiveLink, PositionsAreShownWithThePasswordTheSiteHolds)
{
    const struct {
        const char* name;
        bool carriedOut;
        QStringList positionsWith; // the passwords the positions' queries went with
        QString kept, other;
        QString sign = QStringLiteral("F"); // of the site's refusal for the password
    } cases[] = {
        {"carried out", true, {QStringLiteral("135790"), QStringLiteral("112233")}, QStringLiteral("112233"),
         QStringLiteral("135790")},
        {"carried out, the refusal signed \"E\"", true, {QStringLiteral("135790"), QStringLiteral("112233")},
         QStringLiteral("112233"), QStringLiteral("135790"), QStringLiteral("E")},
        {"not carried out", false, {QStringLiteral("135790")}, QStringLiteral("135790"), QStringLiteral("112233")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.signPasswordRefusals(c.sign);
        peer.loggedInAccount()->password = QStringLiteral("135790");
        hub.EncryptJymm(QStringLiteral("135790"));
        changeWithAnUnreadableAnswer(c.carriedOut);
        if (HasFatalFailure())
            return;
        const qsizetype from = server.requests().size();
        ETradeUserInfoView& v = showPositions();
        EXPECT_EQ(alerts, QStringList());
        EXPECT_EQ(v.showDataArray.size(), 3) << "the holdings";
        EXPECT_EQ(passwordsSentTo(peers::TradeQueryPeer::kPositions, from), c.positionsWith);
        EXPECT_EQ(passwordsSentTo(104, from), QStringList{c.kept}) << "the funds after them";
        EXPECT_EQ(peer.relogins(), 0);
        EXPECT_EQ(hub.GetJymmString(), c.kept);
        EXPECT_FALSE(hub.hasPendingJymm());
        // The lock check takes the kept password only.
        EXPECT_FALSE(hub.IsRightJymm(c.kept));
        EXPECT_TRUE(hub.IsRightJymm(c.other));
        EXPECT_FALSE(hub.IsPendingJymm(c.other));
        positions.reset();
    }
}

// While a change's outcome is unknown, a request the site refuses for the trade password tries the other password
// once: a query is asked again with it, and refused again it is told, the two passwords as they were; an order is
// told its refusal and not sent again, and the next request goes with the other password, which the site takes. The
// heartbeat's answer, which no one asked for, shows nothing.
TEST_F(PasswordViewLiveLink, ARequestRefusedForThePasswordTriesTheOtherOnce)
{
    struct Recorder : AsyncReceiver {
        bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override
        {
            answers.append(QStringLiteral("%1 %2").arg(reqIndex).arg(parser->bsucflag ? QStringLiteral("ok")
                                                                                        : parser->psErrorData));
            return true;
        }
        QStringList answers;
    } requester;
    const qint16 window = qint16(trade.areceiver()->SetWinobjs(&requester));
    const QString kept = QStringLiteral("135790");
    const QString sent = QStringLiteral("112233");
    const QString refused = QStringLiteral("交易密码错误");
    const struct {
        const char* name;
        QString siteHolds;
        std::function<void()> ask;
        qint32 funcId;
        QStringList askedWith; // what the request went with, in order
        QStringList answers;
        QString keptAfter, pendingAfter; // "": none pending
    } cases[] = {
        {"the heartbeat", sent, [&] { hub.sendTradeQueryData(0, window, hub.inputSave.sessionID); }, 0, {kept}, {},
         kept, sent},
        {"a query, the site holding neither", QStringLiteral("999999"),
         [&] { hub.sendTradeQueryData(6, window, hub.inputSave.sessionID); }, 1114, {kept, sent},
         {QStringLiteral("6 ") + refused}, kept, sent},
        {"the order form's maximum, the site holding the password the change sent", sent,
         [&] {
             hub.sendTradeWTData(5, window, hub.inputSave.sessionID, QStringLiteral("600000"), QStringLiteral("8.00"),
                                 0, 0, 100000.0f);
         },
         110, {kept, sent}, {QStringLiteral("5 ok")}, sent, QString()},
        {"an order, the site holding the password the change sent", sent,
         [&] {
             hub.sendTradeWTData(9, window, hub.inputSave.sessionID, QStringLiteral("600000"), QStringLiteral("8.00"),
                                 100, 1, false, 0);
         },
         202, {kept}, {QStringLiteral("9 ") + refused}, sent, kept},
    };
    peers::TradeSecurity listed;
    listed.code = QStringLiteral("600000");
    listed.name = QStringLiteral("浦发银行");
    securities.addSecurity(listed);
    // Whatever sign the site gives its refusal for the password ("F|-2|...", "E|-2|...").
    for (const QString& sign : {QStringLiteral("F"), QStringLiteral("E")}) {
        peer.signPasswordRefusals(sign);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", signed " + sign.toStdString());
            hub.EncryptJymm(kept);
            hub.setPendingJymm(sent);
            peer.loggedInAccount()->password = c.siteHolds;
            requester.answers.clear();
            const qsizetype from = server.requests().size();
            c.ask();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return passwordsSentTo(c.funcId, from).size() == c.askedWith.size() &&
                           trade.queuedRequests() == 0;
                },
                support::kPatienceMs));
            ASSERT_TRUE(QTest::qWaitFor([&] { return requester.answers.size() == c.answers.size(); }, support::kPatienceMs));
            QTest::qWait(100); // nothing more comes
            EXPECT_EQ(passwordsSentTo(c.funcId, from), c.askedWith);
            EXPECT_EQ(requester.answers, c.answers);
            EXPECT_EQ(hub.GetJymmString(), c.keptAfter);
            EXPECT_EQ(hub.hasPendingJymm(), !c.pendingAfter.isEmpty());
            EXPECT_EQ(hub.IsPendingJymm(c.pendingAfter), !c.pendingAfter.isEmpty());
            EXPECT_EQ(alerts, QStringList());
        }
    }
    // After the order, the next request goes with the password the change sent, which the site takes: the other one
    // goes.
    requester.answers.clear();
    const qsizetype from = server.requests().size();
    hub.sendTradeQueryData(6, window, hub.inputSave.sessionID);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requester.answers.size() == 1; }, support::kPatienceMs));
    EXPECT_EQ(requester.answers, QStringList{QStringLiteral("6 ok")});
    EXPECT_EQ(passwordsSentTo(1114, from), QStringList{sent});
    EXPECT_EQ(hub.GetJymmString(), sent);
    EXPECT_FALSE(hub.hasPendingJymm());
}

// The relogin after a change of unknown outcome, which the site did not carry out, is taken with the kept password:
// the password the change sent is no longer taken as the current one, neither by the lock screen nor by the change
// form, and the kept one is.
TEST_F(PasswordViewLiveLink, AReloginTakenWithTheKeptPasswordLeavesItTheOnlyOne)
{
    NSReconnObject reconnection(&hub);
    reconnection.timing.firstAttemptMs = 0;
    changeWithAnUnreadableAnswer(false);
    if (HasFatalFailure())
        return;

    // The site lost the session meanwhile: the next query brings the relogin.
    peer.loseSession();
    const int relogins = peer.relogins();
    const qsizetype from = server.requests().size();
    session.banksLoaded = false;
    hub.sendTradeQueryData(3, session.window, hub.inputSave.sessionID);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.banksLoaded; }, support::kPatienceMs))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(peer.relogins(), relogins + 1);
    EXPECT_EQ(passwordsSentTo(100, from), QStringList{QStringLiteral("135790")}) << "the relogin";
    EXPECT_EQ(alerts, QStringList());

    class Recorder : public TradeDelegate {
    public:
        QStringList calls;
        void minButtonClick() override {}
        void closeButtonClick() override { calls << QStringLiteral("close"); }
        void lockButtonClick() override {}
        void unlockButtonClick() override { calls << QStringLiteral("unlock"); }
        void changeSizeButtonClick(qint32) override {}
        void tradeDBPHZunlockscreen() override {}
        void tradeDBPHZinputGDDM() override {}
    } delegate;
    LockScreen lock(QRect(0, 0, 1000, 285), &hub);
    lock.setTradeDelegate(&delegate);
    lock.focusDelayMs = 0;
    lock.show();
    const std::pair<QString, bool> entries[] = {{QStringLiteral("112233"), false}, {QStringLiteral("135790"), true}};
    for (const auto& [typed, unlocks] : entries) {
        alerts.clear();
        delegate.calls.clear();
        hub.clientinfos->m_blocking = true;
        namedControl<QLineEdit>(lock, "passwordText")->setText(typed);
        QTest::mouseClick(namedControl<QPushButton>(lock, "doneButton"), Qt::LeftButton);
        EXPECT_EQ(delegate.calls, unlocks ? QStringList{QStringLiteral("unlock")} : QStringList())
            << typed.toStdString();
        EXPECT_EQ(alerts, unlocks ? QStringList()
                                  : QStringList{QStringLiteral("密码输入错误,请重新输入(您还有4次尝试机会)!")})
            << typed.toStdString();
        EXPECT_EQ(hub.clientinfos->m_blocking, !unlocks) << typed.toStdString();
    }
    lock.hide();

    // The change form: the password the change sent is not the current one; the kept one is, and the site takes it.
    const int changes = peer.passwordChanges();
    type(QStringLiteral("112233"), QStringLiteral("246802"), QStringLiteral("246802"));
    alerts.clear();
    QTest::mouseClick(doneButton(), Qt::LeftButton);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("当前交易密码输入错误,请重新输入!")});
    EXPECT_TRUE(view->IsCanQueryOther()) << "nothing sent";
    type(QStringLiteral("135790"), QStringLiteral("246802"), QStringLiteral("246802"));
    alerts.clear();
    QTest::mouseClick(doneButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("交易密码已经更改,请记住新交易密码!")});
    EXPECT_EQ(peer.passwordChanges(), changes + 1);
    EXPECT_EQ(peer.loggedIn()->password, QStringLiteral("246802"));
}

// While a change's outcome is unknown, requests made at once wait in line with the kept password. Once the site has
// refused it on the first of them, those still waiting go out with the other one: an order the user gave right
// after the order form's maximum is not refused for a password the client already knows the site holds no more, and
// it goes out once. Whatever the site took is the only password left.
TEST_F(PasswordViewLiveLink, RequestsWaitingInLineGoWithThePasswordTheSiteHolds)
{
    struct Recorder : AsyncReceiver {
        bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override
        {
            answers.append(QStringLiteral("%1 %2").arg(reqIndex).arg(parser->bsucflag ? QStringLiteral("ok")
                                                                                        : parser->psErrorData));
            return true;
        }
        QStringList answers;
    } requester;
    const qint16 window = qint16(trade.areceiver()->SetWinobjs(&requester));
    const QString kept = QStringLiteral("135790");
    const QString sent = QStringLiteral("112233");
    peers::TradeSecurity listed;
    listed.code = QStringLiteral("600000");
    listed.name = QStringLiteral("浦发银行");
    securities.addSecurity(listed);
    const auto maximum = [&] {
        hub.sendTradeWTData(5, window, hub.inputSave.sessionID, QStringLiteral("600000"), QStringLiteral("8.00"), 0, 0,
                            100000.0f);
    };
    const auto order = [&] {
        hub.sendTradeWTData(9, window, hub.inputSave.sessionID, QStringLiteral("600000"), QStringLiteral("8.00"), 100,
                            1, false, 0);
    };
    const auto positions = [&] { hub.sendTradeQueryData(6, window, hub.inputSave.sessionID); };
    const struct {
        const char* name;
        std::function<void()> first, second;
        qint32 firstFunc, secondFunc;
        QStringList firstWith;  // what the first's function got (both requests', when they are of the same one)
        QStringList secondWith; // what the second's got, when another function
        QStringList answers;
    } cases[] = {
        {"the maximum, then an order", maximum, order, 110, 202, {kept, sent}, {sent},
         {QStringLiteral("5 ok"), QStringLiteral("9 ok")}},
        {"an order, then the positions", order, positions, 202, 1114, {kept}, {sent},
         {QStringLiteral("9 交易密码错误"), QStringLiteral("6 ok")}},
        {"the positions twice", positions, positions, 1114, 1114, {kept, sent, sent}, {},
         {QStringLiteral("6 ok"), QStringLiteral("6 ok")}},
    };
    // Whatever sign the site gives its refusal for the password ("F|-2|...", "E|-2|...").
    for (const QString& sign : {QStringLiteral("F"), QStringLiteral("E")}) {
        peer.signPasswordRefusals(sign);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", signed " + sign.toStdString());
            hub.EncryptJymm(kept);
            hub.setPendingJymm(sent);
            peer.loggedInAccount()->password = sent;
            requester.answers.clear();
            const qsizetype from = server.requests().size();
            c.first();
            c.second();
            ASSERT_TRUE(QTest::qWaitFor([&] { return requester.answers.size() == c.answers.size(); }, support::kPatienceMs))
                << requester.answers.join(QLatin1Char('|')).toStdString();
            ASSERT_TRUE(QTest::qWaitFor([&] { return trade.queuedRequests() == 0; }, support::kPatienceMs));
            EXPECT_EQ(requester.answers, c.answers);
            EXPECT_EQ(passwordsSentTo(c.firstFunc, from), c.firstWith);
            if (c.firstFunc != c.secondFunc)
                EXPECT_EQ(passwordsSentTo(c.secondFunc, from), c.secondWith);
            EXPECT_EQ(hub.GetJymmString(), sent);
            EXPECT_FALSE(hub.hasPendingJymm());
            EXPECT_EQ(alerts, QStringList());
        }
    }
}
