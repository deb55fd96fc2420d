// The login window's quote login against the loopback quote server: pressing its button runs the login and
// ends in the main window, which opens the quote grid.

#include "AppFixture.h"

#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "support/LoginControls.h"
#include "support/MarketMoment.h"
#include "support/LoopbackQuoteSite.h"
#include "support/Patience.h"

#include "ui/login/EULogin.h"

#include <QPushButton>
#include <QTcpServer>
#include <QTest>

class QuoteLoginWindow : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        market.clock = [] { return support::tradingMorning(); };
        market.serveOn(server);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        configureQuoteSite(server.serverPort());
    }
    // The bundle's broker configuration with one quote site on this machine.
    void configureQuoteSite(quint16 port)
    {
        ASSERT_TRUE(writeLoopbackQuoteSiteBundle(folder.filePath(QStringLiteral("bundle")), port));
        platform::Bundle::setResourceRoot(folder.filePath(QStringLiteral("bundle")));
    }

    peers::SyntheticMarket market;
    peers::QuoteServer server;
};

TEST_F(QuoteLoginWindow, LoginButtonOpensTheMainWindow)
{
    launch();
    EULogin* login = delegate->loginView();
    const LoginControls ui(*login);
    EXPECT_EQ(ui.hqButton->text(), QStringLiteral("独立行情"));
    QStringList steps;
    QObject::connect(login, &EULogin::tipChanged, [&steps](const QString& s) { steps << s; });
    QTest::mouseClick(ui.hqButton, Qt::LeftButton);
    EXPECT_TRUE(login->m_bLoginFlag);
    // The button is disabled while the login runs: a second press starts nothing more.
    EXPECT_FALSE(ui.hqButton->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->kivwindow != nullptr; }, support::kPatienceMs));
    EXPECT_TRUE(delegate->kivwindow->isVisible());
    EXPECT_FALSE(delegate->loginWin->isVisible());
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(login->initHQFlag);
    EXPECT_FALSE(hub().shStockArray.isEmpty());
    EXPECT_FALSE(hub().szStockArray.isEmpty());
    EXPECT_EQ(steps.first(), QStringLiteral("正在获取服务器信息......"));
    EXPECT_EQ(steps.last(), QStringLiteral("正在检查版本信息......"));
    QList<quint16> functions;
    for (const peers::QuoteRequest& request : server.requests())
        functions << request.funcId();
    // The login's own requests; the main window's first screen may already have asked for its quotes after them.
    EXPECT_EQ(functions.mid(0, 4), (QList<quint16>{4200, 4210, 4210, 4622}));
    EXPECT_EQ(mainView()->currFunc, 6004);
}

TEST_F(QuoteLoginWindow, FailedLoginLeavesTheLoginWindowReady)
{
    QTcpServer unused;
    ASSERT_TRUE(unused.listen(QHostAddress::LocalHost, 0));
    const quint16 port = unused.serverPort();
    unused.close();
    configureQuoteSite(port); // nobody listens there
    launch();
    EULogin* login = delegate->loginView();
    const LoginControls ui(*login);
    login->initHQPara();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !login->m_bLoginFlag; }, support::kPatienceMs));
    EXPECT_EQ(delegate->kivwindow, nullptr);
    EXPECT_TRUE(delegate->loginWin->isVisible());
    // A refused connect is told as such, with the site; the quote servers' morning notice takes its place from 08:31
    // to 08:59.
    const QStringList failures{QStringLiteral("连接行情主站失败......本机(127.0.0.1:%1)").arg(port),
                               QStringLiteral("行情主站正在进行初始化,请稍后再连接!")};
    EXPECT_TRUE(failures.contains(login->tipText())) << login->tipText().toStdString();
    EXPECT_TRUE(ui.hqButton->isEnabled());
    EXPECT_TRUE(ui.tradeButtonnew->isChecked());
    EXPECT_FALSE(ui.hqButton->isChecked());
}
