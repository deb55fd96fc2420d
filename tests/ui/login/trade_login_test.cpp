// The form's trade login: the input checks in their order with the focus each alert gives, the branch id from the
// branch map, and the whole road against the loopback trade and quote servers (key exchange, login, holders,
// saved accounts, then the quote login or the second mode's afterLogin), with the ways a login ends without
// success and the page messages that may complete one.

#include "LoginFixture.h"

#include "support/Patience.h"
#include "support/UserTyping.h"

#include "client/trade/TradeReplies.h"
#include "client/trade_session/NSReconnObject.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "peers/TradeServer.h"
#include "peers/TradeSessionPeer.h"
#include "support/MarketMoment.h"
#include "ui/kit/FocusControls.h"
#include "ui/login/CustomCellBackground.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <utility>

namespace {

class TradeShowDelegate : public RecordingShowDelegate {
public:
    int afterLogins = 0;
    void afterLogin() override { ++afterLogins; }
};

QByteArray branchMap(int must, int max, int head, const QByteArray& ranges)
{
    return "<BranchMap MAXACCOUNTLEN=\"" + QByteArray::number(max) + "\" MUSTACCOUNTLEN=\"" +
           QByteArray::number(must) + "\" HEADLEN=\"" + QByteArray::number(head) + "\"><yybs>" + ranges +
           "</yybs></BranchMap>";
}

QByteArray site(quint16 port, int hostType = 0)
{
    return "<ITEM Name=\"本机\" Address=\"127.0.0.1\" Port=\"" + QByteArray::number(port) +
           "\" Weight=\"1\" HostType=\"" + QByteArray::number(hostType) + "\"/>";
}

} // namespace

class TradeLoginTest : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        hub.m_strmacinfo = QStringLiteral("5;machine");
        hub.applicationVersion = [] { return QStringLiteral("3.1.0"); };
        trade.setAlertHandler([this](const QString& text) { alerts << text; });
    }
    void TearDown() override
    {
        login.reset();
        LoginFixture::TearDown();
    }
    // The form as the login window controller builds it: registered with the trade client too.
    EULogin& makeLogin(const FormConfig& config)
    {
        writeConfig(config);
        login = std::make_unique<EULogin>(QRect(0, 0, 500, 320), &hub);
        login->tradeindex = trade.areceiver()->SetWinobjs(login.get());
        login->drawFlag = false;
        login->setShowDelegate(&shows);
        login->bshowFlag = true;
        login->show();
        login->onViewWillAppear();
        return *login;
    }
    // Types the account, the password and the digits shown in the picture.
    void fill(const QString& account, const QString& password)
    {
        const LoginControls ui(*login);
        ui.account_Combobox->setEditText(account);
        ui.password_Text->setText(password);
        ui.yz_Text->setText(ui.m_yzmview->m_yzmstr());
    }
    // The focus step after the last alert (0.1 s later) gives the widget the focus.
    bool focusMovesTo(QWidget* widget)
    {
        return QTest::qWaitFor([&] { return login->firstResponder() == widget; }, support::kPatienceMs);
    }

    TradeShowDelegate shows;
    std::unique_ptr<EULogin> login;
};

TEST_F(TradeLoginTest, InputChecksInTheirOrder)
{
    enum Focus { Account, Password, Digits, AuthPass };
    struct Case {
        const char* name;
        QByteArray firm;
        QByteArray extra;     // branch map
        bool modes;           // login modes (and branches) configured
        int modeIndex;        // account type chosen: 0 type 8, 1 type 9, 2 type 1
        QString account;
        QString password;
        int digits;           // 0 the shown ones, 1 none, 2 wrong ones
        int secure;           // 0 picture check, 1 authentication password (left empty)
        QString alert;        // "" for a login that may go on
        Focus focus;
    };
    const QByteArray must10 = branchMap(10, 16, 0, "<ITEM ID=\"3\" Prefix=\"0-9;\"/>");
    const Case cases[] = {
        {"empty account", "77", {}, true, 0, {}, "1", 0, 0, QStringLiteral("请输入账号"), Account},
        {"firm 27, 10 characters", "27", {}, true, 0, "1234567890", "1", 0, 0, QStringLiteral("账号不能少于11位"),
         Account},
        {"firm 27, 11 characters", "27", {}, true, 0, "12345678901", "1", 0, 0, {}, Account},
        {"length 10, type 8, 9 characters", "77", must10, true, 0, "123456789", "1", 0, 0,
         QStringLiteral("必须输入10位账号!"), Account},
        {"length 10, type 9, 11 characters", "77", must10, true, 1, "12345678901", "1", 0, 0,
         QStringLiteral("必须输入10位账号!"), Account},
        {"length 10, no type chosen", "77", must10, false, 0, "123456789", "1", 0, 0,
         QStringLiteral("必须输入10位账号!"), Account},
        {"length 10, another type", "77", must10, true, 2, "123", "1", 0, 0, {}, Account},
        {"length 10, 10 characters", "77", must10, true, 0, "1234567890", "1", 0, 0, {}, Account},
        {"empty password", "77", {}, true, 0, "12345678", {}, 0, 0, QStringLiteral("请输入密码"), Password},
        {"no digits", "77", {}, true, 0, "12345678", "1", 1, 0, QStringLiteral("请输入验证码"), Digits},
        {"wrong digits", "77", {}, true, 0, "12345678", "1", 2, 0, QStringLiteral("验证码校验错误，请重新输入验证码"),
         Digits},
        {"no authentication password", "77", {}, true, 0, "12345678", "1", 0, 1, QStringLiteral("请输入认证口令"),
         AuthPass},
    };
    for (const Case& c : cases) {
        FormConfig config = standardFormConfig();
        config.qsid = c.firm;
        config.extra = c.extra;
        config.loginModes += "<ITEM AccountType=\"1\" HostType=\"0\" Prompt=\"上海A股\"/>";
        if (!c.modes)
            config.loginModes.clear();
        EULogin& form = makeLogin(config);
        const LoginControls ui(form);
        if (c.modes)
            form.comboBoxSelectionDidChange(EULogin::kTagAccountType, c.modeIndex);
        form.comboBoxSelectionDidChange(EULogin::kTagSecureMode, c.secure);
        fill(c.account, c.password);
        if (c.digits == 1)
            ui.yz_Text->clear();
        if (c.digits == 2)
            ui.yz_Text->setText(ui.m_yzmview->m_yzmstr() == QLatin1String("0000") ? "1111" : "0000");
        hub.inputSave.accout = QStringLiteral("untouched");
        hub.inputSave.kivbranchid = 42;
        alerts.clear();
        form.makeFirstResponder(nullptr);

        const bool ok = form.doLogin();
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(ok) << c.name;
            EXPECT_TRUE(alerts.isEmpty()) << c.name << ": " << alerts.join(' ').toStdString();
            EXPECT_EQ(hub.inputSave.accout, c.account) << c.name;
            continue;
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(alerts, QStringList{c.alert}) << c.name;
        EXPECT_EQ(hub.inputSave.accout, QStringLiteral("untouched")) << c.name << ": the record is not filled";
        EXPECT_EQ(hub.inputSave.kivbranchid, 42) << c.name;
        EXPECT_EQ(trade.queuedRequests(), 0) << c.name << ": nothing is sent";
        QWidget* const focus[] = {ui.account_Combobox, ui.password_Text, ui.yz_Text, ui.authpass_Text};
        EXPECT_TRUE(focusMovesTo(focus[c.focus])) << c.name;
        if (c.focus == Digits) {
            EXPECT_TRUE(ui.yz_Text->text().isEmpty()) << c.name << ": the digits are emptied";
        }
    }
}

TEST_F(TradeLoginTest, FillsTheLoginRecordAndStopsWithoutNetwork)
{
    EULogin& form = makeLogin(standardFormConfig());
    const LoginControls ui(form);
    form.comboBoxSelectionDidChange(EULogin::kTagAccountType, 1); // 客户号, type 9
    form.comboBoxSelectionDidChange(EULogin::kTagSecureMode, 1); // authentication password
    fill(QStringLiteral("12345678"), QStringLiteral("135790"));
    ui.authpass_Text->setText(QStringLiteral("778899"));
    hub.netStat = 0;

    EXPECT_FALSE(form.doLogin());
    EXPECT_EQ(alerts, QStringList{QStringLiteral("网络不可用,请检查网络!")});
    // The record is filled before the network is looked at.
    EXPECT_EQ(hub.inputSave.accout, QStringLiteral("12345678"));
    EXPECT_EQ(hub.inputSave.accoutType, 9);
    EXPECT_EQ(hub.inputSave.authtype, 1);
    EXPECT_EQ(hub.GetauthpassString(), QStringLiteral("778899"));
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("135790"));
    EXPECT_FALSE(hub.IsRightJymm(QStringLiteral("135790")));
    EXPECT_EQ(hub.inputSave.kivbranchid, 1); // the chosen branch "1"
    EXPECT_EQ(hub.inputSave.branchId, QStringLiteral("1"));
    EXPECT_EQ(hub.clientinfos->m_KivRealBranchID, 1);
    EXPECT_EQ(trade.queuedRequests(), 0);
}

TEST_F(TradeLoginTest, BranchIdFromTheBranchMap)
{
    struct Case {
        const char* name;
        QByteArray firm;
        QByteArray branches; // the configured branches; the first is chosen
        QByteArray map;
        QString account;
        qint32 answer;       // SetVirtualYybID
        qint32 recorded;     // the login record's branch id after doLogin
        QString shown;       // the account box afterwards
    };
    const QByteArray threeRanges = "<ITEM ID=\"12\" Prefix=\"100-199;\"/><ITEM ID=\"13\" Prefix=\"200-299;\"/>"
                                   "<ITEM ID=\"5\" Prefix=\"10-20;300-310;\"/>";
    const QByteArray plain = "<ITEM ID=\"9\" Name=\"普通交易\" HostType=\"0\"/>";
    const QByteArray chosen = "<ITEM ID=\"7\" Name=\"城西营业部\" HostType=\"0\"/>";
    const Case cases[] = {
        {"firm 18, plain branch, 7 characters padded", "18", plain, branchMap(0, 8, 3, threeRanges), "1512345", 5, 5,
         "01512345"},
        {"firm 18, no branch, shorter than the longest", "18", {}, branchMap(0, 16, 3, threeRanges), "12345", 4, 4,
         "12345"},
        {"head 150 in 100-199", "77", {}, branchMap(0, 16, 3, threeRanges), "150123", 12, 12, "150123"},
        {"second range of a record", "77", {}, branchMap(0, 16, 3, threeRanges), "305999", 5, 5, "305999"},
        {"3 characters read as head 0", "77", {}, branchMap(0, 16, 3, threeRanges), "150", 0, 1, "150"},
        {"no range matches", "77", {}, branchMap(0, 16, 3, threeRanges), "999999", 0, 1, "999999"},
        {"a chosen branch wins", "77", chosen, branchMap(0, 16, 3, threeRanges), "150123", 7, 7, "150123"},
        {"no branch map: the chosen branch", "77", chosen, {}, "150123", 7, 7, "150123"},
        {"firm 22 keeps its branch", "22", {}, branchMap(0, 16, 3, threeRanges), "150123", 12, 42, "150123"},
    };
    for (const Case& c : cases) {
        FormConfig config = standardFormConfig();
        config.qsid = c.firm;
        config.branches = c.branches;
        config.extra = c.map;
        EULogin& form = makeLogin(config);
        const LoginControls ui(form);
        fill(c.account, QStringLiteral("1"));
        EXPECT_EQ(form.SetVirtualYybID(), c.answer) << c.name;
        ui.account_Combobox->setEditText(c.account);
        hub.inputSave.kivbranchid = 42;
        form.doLogin();
        EXPECT_EQ(hub.inputSave.kivbranchid, c.recorded) << c.name;
        EXPECT_EQ(ui.account_Combobox->currentText(), c.shown) << c.name;
        EXPECT_EQ(hub.inputSave.accout, c.shown) << c.name;
    }
}

TEST_F(TradeLoginTest, NoSiteOrNoConnectionLeavesTheFormUsable)
{
    // No trade site at all.
    EULogin& form = makeLogin(standardFormConfig());
    fill(QStringLiteral("12345678"), QStringLiteral("135790"));
    form.doneButtonClick();
    EXPECT_EQ(alerts, QStringList{QStringLiteral("没有可用的交易中心,请检查交易中心设置!")});
    EXPECT_TRUE(form.IsCanQueryOther());

    // A credit branch picks the credit list, whatever the account type says.
    alerts.clear();
    form.comboBoxSelectionDidChange(EULogin::kTagBranch, 1);
    fill(QStringLiteral("12345678"), QStringLiteral("135790"));
    form.doneButtonClick();
    EXPECT_EQ(hub.nyybsHT, 1);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("没有可用的信用交易中心,请检查交易中心设置!")});

    // One site that cannot be reached: the trade client says why, the form is usable again with a new picture.
    FormConfig config = standardFormConfig();
    config.extra = "<Site bfindbest=\"YES\">" + site(7708) + "</Site>";
    makeLogin(config);
    fill(QStringLiteral("12345678"), QStringLiteral("135790"));
    alerts.clear();
    // The network flag drops after the checks: the connection cannot start.
    QTimer::singleShot(0, &hub, [this] { hub.netStat = 0; });
    login->doneButtonClick();
    EXPECT_FALSE(login->IsCanQueryOther()) << "busy until the connection step";
    ASSERT_TRUE(QTest::qWaitFor([&] { return login->IsCanQueryOther(); }, support::kPatienceMs));
    const LoginControls ui(*login);
    EXPECT_TRUE(ui.doneButton->isEnabled());
    EXPECT_FALSE(login->m_bLoginFlag);
    EXPECT_TRUE(ui.yz_Text->text().isEmpty());
    EXPECT_EQ(alerts, QStringList{QStringLiteral("连接交易主站失败,请检查网络环境!")});
}

TEST_F(TradeLoginTest, CheckAndNoticeAnswersAndFirmAlerts)
{
    EULogin& form = makeLogin(standardFormConfig());
    const LoginControls ui(form);
    form.loginType = true;
    const auto attempt = [&form] {
        form.disableAllbutton();
        form.startanimate();
    };
    struct Case {
        const char* name;
        QString text; // the answer to request 101
        int afterLogins;
        QStringList alerts;
    };
    const Case cases[] = {
        {"status 0 completes the login", fieldTable({1223, 149}, {{"0", "ok"}}), 1, {}},
        {"status 3 stops it with the server's text", fieldTable({1223, 149}, {{"3", "请先完成风险测评"}}), 0,
         {QStringLiteral("请先完成风险测评")}},
        {"status 3 without a text", fieldTable({1223, 149}, {{"3", ""}}), 0, {}},
        {"a refusal", QStringLiteral("F|-5|失败"), 0, {QStringLiteral("错误信息:-5失败")}},
    };
    for (const Case& c : cases) {
        attempt();
        alerts.clear();
        shows.afterLogins = 0;
        ParseRecv answer = replyOf(c.text);
        form.OnReceiveData(EULogin::kCheckRequest, &answer);
        EXPECT_EQ(shows.afterLogins, c.afterLogins) << c.name;
        EXPECT_EQ(alerts, c.alerts) << c.name;
        EXPECT_FALSE(form.m_bbusy) << c.name;
        EXPECT_EQ(ui.doneButton->isEnabled(), c.afterLogins == 0) << c.name;
    }

    // The one-time notice: the text between a 9-character lead-in and a 16-character tail, escaped breaks removed.
    attempt();
    const QString notice = QStringLiteral("<p>lead:>第一行\\r\\n第二行提示内容<tail paddings/>");
    ParseRecv answer = replyOf(fieldTable({1223, 149}, {{"1", notice}}));
    form.OnReceiveData(EULogin::kNoticeRequest, &answer);
    EXPECT_EQ(hub.saveDate.jysdxjc_login, QStringLiteral("第一行第二行提示内容"));
    EXPECT_TRUE(hub.saveDate.b_isFirstUsed);
    hub.saveDate.jysdxjc_login.clear();
    ParseRecv shortNotice = replyOf(fieldTable({1223, 149}, {{"0", QString(30, QLatin1Char('x'))}}));
    form.OnReceiveData(EULogin::kNoticeRequest, &shortNotice);
    ParseRecv otherStatus = replyOf(fieldTable({1223, 149}, {{"2", notice}}));
    form.OnReceiveData(EULogin::kNoticeRequest, &otherStatus);
    EXPECT_TRUE(hub.saveDate.jysdxjc_login.isEmpty());

    // The firm's alerts end the attempt.
    for (const qint32 code : {1, 0, 5}) {
        attempt();
        alerts.clear();
        form.TLZQLogin(code);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(ui.doneButton->isEnabled());
        EXPECT_FALSE(form.m_bbusy);
        if (code == 1) {
            EXPECT_TRUE(alerts.first().contains(EULogin::riskAssessmentPage()));
            EXPECT_TRUE(alerts.first().endsWith(QStringLiteral("进行风险承受能力评估.")));
        }
        if (code == 5) {
            EXPECT_TRUE(alerts.first().isEmpty());
        }
    }
}

// Against the loopback servers.
class TradeLoginRoad : public TradeLoginTest {
protected:
    void SetUp() override
    {
        TradeLoginTest::SetUp();
        market.clock = [] { return support::tradingMorning(); };
        peer.clock = market.clock;
        market.serveOn(quoteServer);
        ASSERT_TRUE(quoteServer.listen(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(tradeServer.listen(QHostAddress::LocalHost, 0));
        peer.addAccount(peers::TradeSessionPeer::sampleAccount());
        peers::TradeAccount futures = peers::TradeSessionPeer::sampleAccount();
        futures.account = QStringLiteral("22345678");
        futures.futures = true;
        peer.addAccount(futures);
        config = standardFormConfig();
        config.quoteSites = "<ITEM Name=\"本机\" Address=\"127.0.0.1\" Port=\"" +
                            QByteArray::number(quoteServer.serverPort()) + "\"/>";
        config.extra = "<Site bfindbest=\"NO\">" + site(tradeServer.serverPort()) + "</Site>";
    }
    // Starts a login with the sample password and the shown digits.
    void startLogin(const QString& account, const QString& password = QStringLiteral("135790"))
    {
        fill(account, password);
        login->doneButtonClick();
    }
    int requestsOf(qint32 funcId) const
    {
        int n = 0;
        for (const peers::TradeRequest& request : tradeServer.requests())
            n += request.funcId() == funcId;
        return n;
    }
    // Nothing of a trade login is left in the hub or the trade client.
    void expectLoggedOut(const char* name)
    {
        EXPECT_FALSE(hub.tradeLoginFlag) << name;
        EXPECT_FALSE(trade.tradeLoginFlag) << name;
        EXPECT_EQ(hub.inputSave.sessionID, 0u) << name;
        EXPECT_EQ(trade.sessionID, 0u) << name;
        EXPECT_TRUE(hub.GetJymmString().isEmpty()) << name;
        EXPECT_TRUE(hub.IsRightJymm(QStringLiteral("135790"))) << name << ": no kept password to match";
        EXPECT_TRUE(hub.GetReloginSessionString().isEmpty()) << name;
        EXPECT_FALSE(hub.wtCHBTimer) << name << ": no heartbeat";
    }

    peers::SyntheticMarket market;
    peers::QuoteServer quoteServer;
    peers::TradeServer tradeServer;
    peers::TradeSessionPeer peer{tradeServer};
    FormConfig config;
};

TEST_F(TradeLoginRoad, FirstModeGoesOnWithTheQuoteLogin)
{
    EULogin& form = makeLogin(config);
    const LoginControls ui(form);
    ui.saveAccount->setChecked(true);
    startLogin(QStringLiteral("12345678"));
    EXPECT_TRUE(form.m_bbusy);
    EXPECT_EQ(form.tipText(), QStringLiteral("正在验证用户信息......"));
    ASSERT_TRUE(form.grab().save(QDir::current().filePath(QStringLiteral("login_trade_busy.png"))));

    ASSERT_TRUE(QTest::qWaitFor([&] { return shows.afterInits == 1; }, support::kPatienceMs));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(' ').toStdString();
    EXPECT_EQ(peer.keyExchanges(), 1);
    EXPECT_EQ(peer.logins(), 1);
    EXPECT_EQ(requestsOf(1122), 1) << "no holders cached today: asked";
    EXPECT_TRUE(hub.tradeLoginFlag);
    EXPECT_TRUE(hub.wtCHBTimer) << "the heartbeat runs";
    EXPECT_TRUE(form.initHQFlag) << "the quote login followed";
    EXPECT_EQ(shows.afterLogins, 0);
    const ClientInfo& model = *hub.clientinfos;
    ASSERT_EQ(model.gdinfos.gddms.size(), 3);
    EXPECT_EQ(hub.inputSave.gddm, QStringLiteral("0012345678"));
    EXPECT_TRUE(ui.password_Text->text().isEmpty());
    ASSERT_TRUE(model.logininfos);
    EXPECT_TRUE(model.logininfos->bsavezh);
    EXPECT_EQ(model.logininfos->m_rawzjzh, QStringLiteral("12345678"));
    EXPECT_EQ(model.logininfos->m_loginWtType, 8);
    EXPECT_EQ(model.logininfos->m_rawbranchid, QStringLiteral("1总部营业部"));
    ASSERT_EQ(model.multilogininfos.zhinfos.size(), 1);
    EXPECT_EQ(model.caches->loadLoginInfo()->m_rawzjzh, QStringLiteral("12345678")) << "saved";
    MultizhLogininfo saved;
    ASSERT_TRUE(model.caches->loadMultiloginInfo(saved));
    EXPECT_EQ(saved.zhinfos.size(), 1);
}

TEST_F(TradeLoginRoad, SecondModeEndsInAfterLoginAndRemembersAccounts)
{
    EULogin& form = makeLogin(config);
    const LoginControls ui(form);
    form.loginType = true;
    ui.saveAccount->setChecked(true);
    startLogin(QStringLiteral("12345678"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows.afterLogins == 1; }, support::kPatienceMs));
    EXPECT_EQ(shows.afterInits, 0);
    EXPECT_TRUE(quoteServer.requests().isEmpty()) << "no quote login in the second mode";
    EXPECT_EQ(requestsOf(1122), 1);

    struct Step {
        const char* name;
        bool remember;
        int accountType; // index of the login mode
        int savedAfter;  // saved accounts afterwards
    };
    const Step steps[] = {
        {"same account and type: nothing added", true, 0, 1},
        {"same account, another type: a second entry", true, 1, 2},
        {"without 记住账号: all forgotten", false, 0, 0},
    };
    for (const Step& s : steps) {
        const int before = shows.afterLogins;
        form.enableAllButton(); // as showLogin does
        form.comboBoxSelectionDidChange(EULogin::kTagAccountType, s.accountType);
        ui.saveAccount->setChecked(s.remember);
        startLogin(QStringLiteral("12345678"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shows.afterLogins == before + 1; }, support::kPatienceMs));
        EXPECT_EQ(hub.clientinfos->multilogininfos.zhinfos.size(), s.savedAfter) << s.name;
        EXPECT_EQ(hub.clientinfos->logininfos->m_rawzjzh, s.remember ? QStringLiteral("12345678") : QString())
            << s.name;
    }
    EXPECT_EQ(requestsOf(1122), 1) << "today's holders come from the cache";
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(' ').toStdString();
}

TEST_F(TradeLoginRoad, WrongPasswordShowsTheServersError)
{
    EULogin& form = makeLogin(config);
    const LoginControls ui(form);
    startLogin(QStringLiteral("12345678"), QStringLiteral("000000"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("错误信息:-420交易密码错误")});
    EXPECT_TRUE(form.IsCanQueryOther());
    EXPECT_TRUE(ui.doneButton->isEnabled());
    EXPECT_FALSE(hub.tradeLoginFlag);
    EXPECT_TRUE(ui.yz_Text->text().isEmpty()) << "a new picture";
    EXPECT_TRUE(focusMovesTo(ui.password_Text));

    // A success arriving now belongs to no login: it is dropped.
    ParseRecv late;
    late.bsucflag = true;
    late.sessionID = 77;
    form.OnReceiveData(EULogin::kLoginRequest, &late);
    EXPECT_FALSE(hub.tradeLoginFlag);
    EXPECT_NE(hub.inputSave.sessionID, 77u);
}

TEST_F(TradeLoginRoad, AnAbandonedLoginLeavesNoTradeSession)
{
    struct Case {
        const char* name;
        QString account;
        bool holdersUnanswered;
        QString alert;
        bool choicesStored; // the login got past the account-kind test
    };
    const Case cases[] = {
        {"not an ordinary stock account", QStringLiteral("22345678"), false, QStringLiteral("本系统只支持普通股票交易!"),
         false},
        {"holder query timed out", QStringLiteral("12345678"), true, QStringLiteral("获取股东代码超时!"), true},
    };
    trade.setTiming({std::chrono::milliseconds(50), std::chrono::milliseconds(6000)});
    trade.setNjobtimeout(1);
    bool silenceHolders = false;
    QObject::connect(&tradeServer, &peers::TradeServer::requestReceived, &tradeServer,
                     [&](const peers::TradeRequest& request) {
                         if (silenceHolders && request.funcId() == 1122) {
                             peers::TradeReplyPlan plan;
                             plan.silent = true;
                             tradeServer.planReplies({plan});
                         }
                     });
    for (const Case& c : cases) {
        EULogin& form = makeLogin(config);
        const LoginControls ui(form);
        ui.saveAccount->setChecked(true);
        silenceHolders = c.holdersUnanswered;
        alerts.clear();
        startLogin(c.account);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
        EXPECT_EQ(alerts, QStringList{c.alert}) << c.name;
        expectLoggedOut(c.name);
        // No logout request exists: the server sees the login end as its link closing.
        EXPECT_TRUE(QTest::qWaitFor([this] { return tradeServer.connectionsOpen() == 0; },
                                    support::kPatienceMs)) << c.name;
        EXPECT_TRUE(form.IsCanQueryOther()) << c.name;
        EXPECT_TRUE(ui.doneButton->isEnabled()) << c.name;
        EXPECT_EQ(shows.afterInits, 0) << c.name;
        EXPECT_EQ(hub.clientinfos->localjysites.nlastindex, 0) << c.name;
        EXPECT_EQ(hub.clientinfos->caches->loadLoginInfo().has_value(), c.choicesStored) << c.name;
    }
}

// The login window comes up over an answer's alert that the user leaves open (a view waits on the user inside its
// delivery) and the user logs in there: every answer of the login, the holder accounts' that completes it among
// them, reaches the login window while the alert stays up. None waits for the alert to be closed.
TEST_F(TradeLoginRoad, ALoginStartedWhileAnAnswersAlertIsOpenCompletesUnderIt)
{
    EULogin& form = makeLogin(config);
    form.loginType = true;
    struct WaitingView : AsyncReceiver {
        std::function<void()> onAnswer;
        bool OnReceiveData(qint32, ParseRecv*) override
        {
            if (onAnswer)
                std::exchange(onAnswer, nullptr)();
            return true;
        }
    } waiting;
    const qint16 window = qint16(trade.areceiver()->SetWinobjs(&waiting));
    bool underTheAlert = false;
    bool alertUp = false;
    qsizetype heldBehind = 0; // answers waiting for the alert when it closes
    waiting.onAnswer = [&] {
        alertUp = true;
        startLogin(QStringLiteral("12345678"));
        underTheAlert = QTest::qWaitFor([&] { return shows.afterLogins == 1; }, support::kPatienceMs);
        heldBehind = trade.answersToHandOver();
        alertUp = false;
    };
    // The view's answer: its request refused, as one is before a login.
    const QByteArray body(20, '\0');
    trade.AsyncSendData(body, qint32(body.size()), window, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !waiting.onAnswer && !alertUp; }, support::kPatienceMs));
    EXPECT_EQ(peer.logins(), 1);
    EXPECT_EQ(requestsOf(1122), 1) << "no holders cached today: asked";
    EXPECT_TRUE(underTheAlert) << "the login completed only once the alert was closed, " << heldBehind
                               << " answer(s) held behind it";
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows.afterLogins == 1; }, support::kPatienceMs));
}

TEST_F(TradeLoginRoad, PageMessagesCompleteOnlyAnAcceptedLoginFromTheFormsPage)
{
    QObject ownPage, strangePage;
    // The holder query stays unanswered: the login waits between its accepted answer and its end.
    QObject::connect(&tradeServer, &peers::TradeServer::requestReceived, &tradeServer,
                     [&](const peers::TradeRequest& request) {
                         if (request.funcId() == 1122) {
                             peers::TradeReplyPlan plan;
                             plan.silent = true;
                             tradeServer.planReplies({plan});
                         }
                     });
    const QVariantMap ok{{QStringLiteral("MSGTYPE"), QStringLiteral("kivSDXCheckOK")}};
    EULogin& form = makeLogin(config);
    const LoginControls ui(form);
    form.loginType = true;
    form.setLoginPage(&ownPage);

    // No login runs.
    form.OnPushVC(ok, &ownPage);
    EXPECT_EQ(shows.afterLogins, 0);
    EXPECT_FALSE(hub.tradeLoginFlag);
    EXPECT_TRUE(ui.doneButton->isEnabled());

    startLogin(QStringLiteral("12345678"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsOf(1122) == 1; }, support::kPatienceMs));
    form.OnPushVC(ok, &strangePage);
    form.OnPushVC(ok, nullptr);
    form.OnPushVC({{QStringLiteral("MSGTYPE"), QStringLiteral("kivSDXCheckErr")}}, &strangePage);
    EXPECT_EQ(shows.afterLogins, 0) << "another page has no say";
    EXPECT_EQ(shows.closeLogins, 0);
    form.OnPushVC(ok, &ownPage);
    EXPECT_EQ(shows.afterLogins, 1);
    EXPECT_TRUE(hub.tradeLoginFlag);
    form.OnPushVC(ok, &ownPage);
    EXPECT_EQ(shows.afterLogins, 1) << "once per login";
    form.OnPushVC({{QStringLiteral("MSGTYPE"), QStringLiteral("kivSDXCheckErr")}}, &ownPage);
    EXPECT_EQ(shows.closeLogins, 1);
}

TEST_F(TradeLoginRoad, TheShippedDemoAccountLogsIn)
{
    // The shipped broker configuration, pointed at the loopback servers of this test.
    QFile shipped(QStringLiteral(QH_RESOURCES "/eTrade.xml"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    QByteArray xml = shipped.readAll();
    xml.replace("Port=\"7708\"", "Port=\"" + QByteArray::number(tradeServer.serverPort()) + "\"");
    xml.replace("Port=\"7709\"", "Port=\"" + QByteArray::number(quoteServer.serverPort()) + "\"");
    platform::UserFolders::setRoot(dir.filePath(QStringLiteral("demo-home")));
    ASSERT_TRUE(platform::writeFileAtomically(dir.filePath(QStringLiteral("bundle/eTrade.xml")), xml));
    hub.clientinfos.reset();
    hub.InitHqInfo();
    hub.InitClientInfo();
    login = std::make_unique<EULogin>(QRect(0, 0, 500, 320), &hub);
    login->tradeindex = trade.areceiver()->SetWinobjs(login.get());
    login->setShowDelegate(&shows);
    login->bshowFlag = true;
    login->show();
    login->onViewWillAppear();

    // A new user, with no account remembered: clicks into the account box and types the account of the README,
    // Tabs on to the password, clicks into the picture check and types its digits, then clicks 登 录.
    const LoginControls ui(*login);
    ASSERT_EQ(ui.account_Combobox->count(), 0);
    ASSERT_NO_FATAL_FAILURE(usertyping::activate(login.get()));
    using usertyping::Reach;
    ASSERT_NO_FATAL_FAILURE(usertyping::typeRows({
        {"account", ui.account_Combobox, Reach::Click, QStringLiteral("12345678"), {}, {}, QStringLiteral("12345678")},
        {"password", ui.password_Text, Reach::Tab, QStringLiteral("135790"), {}, {}, QStringLiteral("135790")},
        {"picture digits", ui.yz_Text, Reach::Click, ui.m_yzmview->m_yzmstr(), {}, {}, ui.m_yzmview->m_yzmstr()},
    }));
    ASSERT_NO_FATAL_FAILURE(usertyping::clickOn(ui.doneButton));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows.afterInits == 1; }, support::kPatienceMs));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(' ').toStdString();
    EXPECT_TRUE(hub.tradeLoginFlag);
    EXPECT_EQ(hub.clientinfos->m_username, QStringLiteral("张三"));
}

namespace {

// A view that sends an order and keeps its answers.
class OrderWindow : public AsyncReceiver {
public:
    bool OnReceiveData(qint32, ParseRecv* parser) override
    {
        answers.append(*parser);
        return true;
    }
    QList<ParseRecv> answers;
};

} // namespace

TEST_F(TradeLoginRoad, ASessionTheServerDropsAtOnceFailsTheLoginInItsWordsAndTheNextLoginTrades)
{
    // The trade panel's reconnection object, as in the application.
    NSReconnObject reconn(&hub);
    reconn.timing = {0, 0};
    ETradeComm::Timing timing;
    timing.reloginPause = std::chrono::milliseconds(10);
    trade.setTiming(timing);
    peer.setSessionLossText(QStringLiteral("SESSION无效,请重新登录"));
    peer.dropSessionAtFirstRequest(true);
    EULogin& form = makeLogin(config);
    const LoginControls ui(form);
    // The account, the password and the shown digits, then 登 录, as the other logins of this road.
    const auto logIn = [&] { startLogin(QStringLiteral("12345678")); };

    logIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("错误信息:423SESSION无效,请重新登录")}) << "the server's words";
    EXPECT_EQ(peer.logins(), 1);
    EXPECT_EQ(peer.relogins(), ETradeComm::kMaxRelogins) << "the holders were held over the outage's relogins";
    expectLoggedOut("dropped at once");
    EXPECT_TRUE(ui.doneButton->isEnabled());
    EXPECT_EQ(shows.afterInits, 0);

    // The server keeps its sessions again: the next login logs in, and trades.
    peer.dropSessionAtFirstRequest(false);
    alerts.clear();
    logIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows.afterInits == 1; }, support::kPatienceMs));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(' ').toStdString();
    EXPECT_EQ(peer.logins(), 2);
    EXPECT_FALSE(trade.bneedreloginflag);
    OrderWindow orders;
    const qint16 window = qint16(trade.areceiver()->SetWinobjs(&orders));
    EXPECT_EQ(hub.sendTradeWTData(9, window, hub.inputSave.sessionID, QStringLiteral("600000"),
                                  QStringLiteral("8.00"), 100, 0, false, 0),
              TradeSend::Sent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !orders.answers.isEmpty(); }, support::kPatienceMs));
    EXPECT_TRUE(orders.answers.first().bsucflag) << orders.answers.first().psErrorData.toStdString();
    EXPECT_EQ(peer.ordersAccepted(), 1);
    EXPECT_EQ(peer.relogins(), ETradeComm::kMaxRelogins) << "no relogin after the clean login";
}

// A server that drops the session at its first request, keeps none, or closes the link right after its login
// answer: at the first login of the run (no trade panel yet, so nothing can relog the session), at the next one, and
// at one made beside the trade panel's reconnection object, the user reads one alert, whole: the server's words
// where it gave words, and a closed link as closed, never as a time-out.
TEST_F(TradeLoginRoad, EveryLoginOnAServerThatLosesItsSessionOrLinkSaysWhatHappenedOnce)
{
    const QString lost = QStringLiteral("错误信息:423SESSION无效,请重新登录");
    const struct {
        const char* mode;
        std::function<void(bool)> set;
        QString text;
    } cases[] = {
        {"drop-first", [&](bool on) { peer.dropSessionAtFirstRequest(on); }, lost},
        {"keep-none", [&](bool on) { peer.keepNoSession(on); }, lost},
        {"close-after-login", [&](bool on) { peer.closeLinkAfterLogin(on); }, QStringLiteral("与交易服务器的连接已断开")},
    };
    ETradeComm::Timing timing;
    timing.reloginPause = std::chrono::milliseconds(10);
    trade.setTiming(timing);
    peer.setSessionLossText(QStringLiteral("SESSION无效,请重新登录"));
    EULogin& form = makeLogin(config);
    const LoginControls ui(form);
    for (const auto& c : cases) {
        c.set(true);
        std::unique_ptr<NSReconnObject> reconn;
        for (const char* when : {"first login", "next login", "beside the trade panel"}) {
            const std::string name = std::string(c.mode) + ", " + when;
            if (std::string_view(when) == "beside the trade panel") {
                reconn = std::make_unique<NSReconnObject>(&hub);
                reconn->timing = {0, 0};
            }
            alerts.clear();
            startLogin(QStringLiteral("12345678"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty() && ui.doneButton->isEnabled(); },
                                        support::kPatienceMs))
                << name;
            // Whatever else the failure would still say comes within this.
            QTest::qWait(500);
            EXPECT_EQ(alerts.join(QLatin1Char('|')).toStdString(), c.text.toStdString()) << name;
            expectLoggedOut(name.c_str());
            EXPECT_FALSE(trade.breloginflag) << name << ": no reconnection goes on";
            EXPECT_EQ(shows.afterInits, 0) << name;
        }
        c.set(false);
    }
}

// A server that closes the link at the key exchange, before any answer: the user reads that the link was closed,
// once, not that something timed out.
TEST_F(TradeLoginRoad, ALinkClosedAtTheKeyExchangeIsToldAsClosed)
{
    peers::TradeReplyPlan closing;
    closing.wireBytes = QByteArray();
    closing.closeAfter = true;
    tradeServer.planReplies({closing});
    EULogin& form = makeLogin(config);
    const LoginControls ui(form);
    alerts.clear();
    startLogin(QStringLiteral("12345678"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty() && ui.doneButton->isEnabled(); }, support::kPatienceMs));
    QTest::qWait(500); // whatever else the failure would still say comes within this
    EXPECT_EQ(alerts.join(QLatin1Char('|')).toStdString(), "与交易服务器的连接已断开");
    EXPECT_FALSE(hub.tradeLoginFlag);
    EXPECT_EQ(peer.logins(), 0) << "no login was sent over the closed link";
}

// A server that answers a call of the key exchange twice: the second answer belongs to a step already answered (the
// second answer to the shake cannot even be read under the key it agreed). The login goes on with the exchange the
// first answers made, and the user reads no failure.
TEST_F(TradeLoginRoad, AKeyExchangeAnsweredTwiceLogsInWithoutAFailure)
{
    EULogin& form = makeLogin(config);
    const LoginControls ui(form);
    for (const char* path : {"/Session.dll?CMD=ssltouch", "/Session.dll?CMD=sslshake"}) {
        peers::TradeReplyPlan twice;
        twice.twice = true;
        tradeServer.setPathPlan(path, twice);
        alerts.clear();
        const int inits = shows.afterInits;
        const int logins = peer.logins();
        form.enableAllButton();
        startLogin(QStringLiteral("12345678"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shows.afterInits == inits + 1 || !alerts.isEmpty(); },
                                    support::kPatienceMs))
            << path;
        QTest::qWait(300); // whatever else would still be said comes within this
        EXPECT_EQ(shows.afterInits, inits + 1) << path;
        EXPECT_TRUE(alerts.isEmpty()) << path << ": " << alerts.join('|').toStdString();
        EXPECT_EQ(peer.logins(), logins + 1) << path;
        EXPECT_TRUE(hub.tradeLoginFlag) << path;
        tradeServer.setPathPlan(path, std::nullopt);
    }
}
