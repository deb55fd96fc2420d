// The trade body: which views each trade request shows and how it sets them up (order entry beside the query
// grid, queries, bank functions, cancels, the password change), the ten-second order-entry refresh a refresh or
// another function cancels, and the bank-list check before a bank function: one query in flight, the waiting
// request replayed by the answer, a failure shown and the function still opened.

#include "TradeFrameFixture.h"
#include "support/NamedControl.h"
#include "support/Patience.h"

#include "client/records/localCache.h"
#include "client/trade/ParseRecv.h"
#include "ui/trade/ETradeBankView.h"
#include "ui/trade/ETradeBodyView.h"
#include "ui/trade/ETradePasswordView.h"
#include "ui/trade/ETradeUserInfoView.h"
#include "ui/trade/ETradeWTCancelView.h"

#include <QLabel>

#include <memory>
#include <vector>

namespace {

class BodyViewTest : public TradeFrameFixture {
protected:
    void SetUp() override
    {
        TradeFrameFixture::SetUp();
        body = std::make_unique<ETradeBodyView>(QRect(0, 0, 1000, 243), &hub);
        body->show();
    }
    void request(qint32 typeID, qint32 paraOne)
    {
        body->dealTradeProcess(QString(), -1, typeID, paraOne, -1, QString());
    }
    // The views on show with their left edge and width.
    QString shown() const
    {
        QStringList parts;
        const std::vector<std::pair<const char*, QWidget*>> views = {
            {"form", body->wtView()},   {"query", body->userInfo()},       {"cancel", body->wtCancel()},
            {"bank", body->bankView()}, {"password", body->passwordView()}};
        for (const auto& [name, view] : views)
            if (!view->isHidden())
                parts << QStringLiteral("%1 %2+%3").arg(name).arg(view->x()).arg(view->width());
        return parts.join(QLatin1Char(' '));
    }
    void banksKnown() { hub.clientinfos->yhxxs.bqueryyhflag = true; }
    std::unique_ptr<ETradeBodyView> body;
};

TEST_F(BodyViewTest, EachRequestShowsItsViews)
{
    struct Case {
        const char* name;
        qint32 tradeType;
        std::vector<std::pair<qint32, qint32>> requests;
        const char* shown;
        qint32 currFunc;
        qint32 queryTag; // -1: not checked
        qint32 formTag;  // -1: not checked
        bool refreshPending;
    };
    const Case cases[] = {
        {"buying", 0, {{6101, 0}}, "form 0+400 query 400+600", 6101, 6, 0, true},
        {"-1 keeps the form's function", 1, {{6101, 1}, {6101, -1}}, "form 0+400 query 400+600", 6101, 6, 1, true},
        {"selling securities to repay", 20, {{6101, 20}}, "form 0+400 query 400+600", 6101, 110, 20, true},
        {"margin buying", 2, {{6101, 2}}, "form 0+400 query 400+600", 6101, 6, 2, true},
        {"subscription", 24, {{6101, 24}}, "form 0+400 query 400+600", 6101, 123, 24, false},
        {"collateral transfer", 8, {{6101, 8}}, "form 0+400 query 400+600", 6101, 6, 8, false},
        {"cash repayment: no grid", 22, {{6101, 22}}, "form 0+400", 6101, -1, 22, false},
        {"a refresh cancels the pending one", 0, {{6101, 0}, {6105, -1}}, "form 0+400 query 400+600", 6101, 6, 0,
         false},
        {"position", 0, {{6101, 0}, {6102, 6}}, "query 0+1000", 6102, 6, -1, false},
        {"transfer", 0, {{6103, 14}}, "bank 0+1000", 6103, -1, -1, false},
        {"bank balance", 0, {{6103, 50}}, "bank 0+1000", 6103, -1, -1, false},
        {"fund transfer beside its history", 0, {{6103, 115}}, "query 400+600 bank 0+400", 6103, 116, -1, false},
        {"transfer history", 0, {{6103, 143}}, "query 0+1000", 6102, 143, -1, false},
        {"unlisted bank function", 0, {{6102, 6}, {6103, 16}}, "query 0+1000", 6103, 6, -1, false},
        {"cancel", 0, {{6104, 7}}, "cancel 0+1000", 6104, -1, -1, false},
        {"password", 0, {{6104, 7}, {6107, 1}}, "password 0+1000", 6107, -1, -1, false},
        {"6106 shows nothing new", 0, {{6104, 7}, {6106, 0}}, "cancel 0+1000", 6106, -1, -1, false},
    };
    for (const Case& c : cases) {
        SetUp();
        banksKnown();
        for (const auto& [typeID, paraOne] : c.requests) {
            hub.tradeType = c.tradeType;
            request(typeID, paraOne);
        }
        EXPECT_EQ(shown(), QString::fromUtf8(c.shown)) << c.name;
        EXPECT_EQ(body->currFunc, c.currFunc) << c.name;
        if (c.queryTag >= 0) {
            EXPECT_EQ(body->userInfo()->tag, c.queryTag) << c.name;
        }
        if (c.formTag >= 0) {
            EXPECT_EQ(body->wtView()->tag(), c.formTag) << c.name;
        }
        EXPECT_EQ(body->refreshPending(), c.refreshPending) << c.name;
    }
}

TEST_F(BodyViewTest, ViewSettingsPerFunction)
{
    banksKnown();
    request(6102, 6);
    EXPECT_TRUE(body->userInfo()->isGotoMCView);
    EXPECT_TRUE(body->userInfo()->toolbarShowFlag);
    EXPECT_EQ(body->userInfo()->m_ngnid, 6);
    request(6101, 1);
    EXPECT_FALSE(body->userInfo()->isGotoMCView);
    EXPECT_FALSE(body->userInfo()->toolbarShowFlag);
    EXPECT_TRUE(body->wtView()->property("m_bdoublequeryflag").toBool());

    struct CancelCase {
        qint32 paraOne;
        bool dayOrders;
        qint32 kind;
    };
    const CancelCase cancels[] = {{7, false, 0}, {120, false, 1}, {138, false, 2}, {12, true, 2}, {5, true, 2}};
    for (const CancelCase& c : cancels) {
        request(6104, c.paraOne);
        EXPECT_EQ(body->wtCancel()->tag, c.paraOne);
        EXPECT_EQ(body->wtCancel()->m_bdrwtcx, c.dayOrders) << c.paraOne;
        EXPECT_EQ(body->wtCancel()->m_ncdType, c.kind) << c.paraOne << ": 12 leaves the kind as it was";
    }
    request(6103, 14);
    EXPECT_EQ(body->bankView()->tag(), 10);
    request(6103, 50);
    EXPECT_EQ(body->bankView()->tag(), 13);
    request(6103, 115);
    EXPECT_EQ(body->bankView()->tag(), 14);
    EXPECT_EQ(body->userInfo()->m_ngnid, 115);

    // Resizing keeps the arrangement of the function on show.
    request(6101, 0);
    body->setGeometry(0, 0, 800, 200);
    EXPECT_EQ(shown(), QStringLiteral("form 0+400 query 400+400"));
    EXPECT_EQ(body->wtView()->height(), 200);
}

TEST_F(BodyViewTest, OrderEntryRefreshRunsOnlyWhileItIsOnShow)
{
    banksKnown();
    body->refreshIntervalMs = 50;
    request(6101, 0);
    ASSERT_TRUE(body->refreshPending());
    // The chain re-arms itself while order entry stays ...
    QTest::qWait(120);
    EXPECT_TRUE(body->refreshPending());
    // ... and any other request ends it.
    request(6104, 7);
    EXPECT_FALSE(body->refreshPending());
    QTest::qWait(120);
    EXPECT_FALSE(body->refreshPending());
}

TEST_F(BodyViewTest, BankFunctionsWaitForTheBankList)
{
    // Nothing known and nothing cached today: the first bank function asks and shows nothing new.
    request(6102, 6);
    request(6103, 14);
    EXPECT_TRUE(body->readYHXXFLag);
    EXPECT_EQ(body->bakFunc, 14);
    EXPECT_EQ(shown(), QStringLiteral("query 0+1000"));
    // A second bank request while the query is in flight is ignored.
    request(6103, 115);
    EXPECT_EQ(body->bakFunc, 14);

    // The answer fails on the link: the error is shown and the waiting function still opens.
    ParseRecv failure;
    failure.bsucflag = false;
    failure.psErrorSign = QStringLiteral("T");
    failure.psErrorNum = QStringLiteral("-100");
    failure.psErrorData = QStringLiteral("超时");
    alerts.clear();
    body->OnReceiveData(3, &failure);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("错误信息:-100,超时")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !body->readYHXXFLag; }, support::kPatienceMs));
    EXPECT_EQ(shown(), QStringLiteral("bank 0+1000"));
    EXPECT_EQ(body->bankView()->tag(), 10);
    EXPECT_FALSE(body->breadyhxxflag2);
    // The next bank function checks the list again.
    request(6103, 143);
    EXPECT_TRUE(body->readYHXXFLag);
    EXPECT_EQ(body->bakFunc, 143);
    // A refused answer, even one that asks for its message, is not told: the waiting function still opens.
    ParseRecv refused;
    refused.bsucflag = false;
    refused.btipflag = true;
    refused.psErrorSign = QStringLiteral("F");
    refused.psErrorNum = QStringLiteral("-61");
    refused.psErrorData = QStringLiteral("拒绝");
    alerts.clear();
    body->OnReceiveData(3, &refused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !body->readYHXXFLag; }, support::kPatienceMs));
    EXPECT_TRUE(alerts.isEmpty()) << qPrintable(alerts.join('|'));
    EXPECT_FALSE(hub.clientinfos->yhxxs.bqueryyhflag);
    EXPECT_EQ(shown(), QStringLiteral("query 0+1000"));

    // Today's cached list spares the query.
    body->readYHXXFLag = false;
    body->breadyhxxflag2 = false; // the replayed query grid is no bank function: the flag is still up
    Yhxxmx link;
    link.yhdm = QStringLiteral("0102");
    link.yhmc = QStringLiteral("工商银行");
    hub.clientinfos->yhxxs.yhmxs = {link};
    hub.clientinfos->caches = std::make_shared<localCache>(QStringLiteral("TEST"));
    hub.clientinfos->caches->initWithtoken(QStringLiteral("77_12345678"));
    hub.clientinfos->caches->SaveYhxx(&hub.clientinfos->yhxxs);
    hub.clientinfos->yhxxs.yhmxs.clear();
    request(6103, 50);
    EXPECT_FALSE(body->readYHXXFLag);
    EXPECT_TRUE(hub.clientinfos->yhxxs.bqueryyhflag);
    EXPECT_EQ(hub.clientinfos->yhxxs.yhmxs.size(), 1);
    EXPECT_EQ(shown(), QStringLiteral("bank 0+1000"));
    EXPECT_EQ(body->bankView()->tag(), 13);
}

TEST_F(BodyViewTest, WelcomeTextsAndTheFirstUseNotice)
{
    const QString greeting = QStringLiteral("您好,欢迎使用汀兰证券青禾远达Mac版");
    struct Case {
        const char* lastLogin;
        QStringList texts;
    };
    const Case cases[] = {
        {"5,20261203,09:30:01,10.0.0.8\\r\\n\\r\\n上次登录成功",
         {greeting, QStringLiteral("您最近是使用网上交易方式登录"), QStringLiteral("登录时间:2026年12月3日09:30:01"),
          QStringLiteral("登录ip:10.0.0.8"), QStringLiteral("上次登录成功")}},
        {"m,19991231,x,::1\\r\\n\\r\\n", {greeting, QStringLiteral("您最近是使用银行委托方式登录"),
                                             QStringLiteral("登录时间:1999年12月31日x"), QStringLiteral("登录ip:::1"),
                                             QString()}},
        {"z,20260101,a,b\\r\\n\\r\\nc", {greeting, QStringLiteral("您最近是使用方式登录"),
                                           QStringLiteral("登录时间:2026年1月1日a"), QStringLiteral("登录ip:b"),
                                           QStringLiteral("c")}},
        // real line breaks are no separator; three fields are too few
        {"5,20261203,09:30:01,10.0.0.8\r\n\r\n上次", {greeting}},
        {"5,20261203,09:30:01\\r\\n\\r\\n上次", {greeting}},
        {"", {greeting}},
    };
    for (const Case& c : cases) {
        hub.clientinfos->dldzxy = QString::fromUtf8(c.lastLogin);
        EXPECT_EQ(body->welcomeTexts(), c.texts) << c.lastLogin;
    }
    body->configWelComeView(1000, 243);
    const QWidget* welcome = namedControl<QWidget>(*body, "WelComeView");
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->findChildren<QLabel*>().size(), 1);

    hub.saveDate.jysdxjc_login = QStringLiteral("适当性提示");
    body->popAlertInfo();
    EXPECT_TRUE(alerts.isEmpty());
    hub.saveDate.b_isFirstUsed = true;
    body->popAlertInfo();
    body->popAlertInfo();
    EXPECT_EQ(alerts, QStringList{QStringLiteral("适当性提示")});
}

} // namespace
