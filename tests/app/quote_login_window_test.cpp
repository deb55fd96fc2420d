// The login window's quote login against the loopback quote server: pressing its button runs the login and
// ends in the main window, which opens the quote grid.

#include "AppFixture.h"

#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "platform/FileIO.h"

#include <QPushButton>
#include <QTcpServer>
#include <QTest>

class QuoteLoginWindow : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        market.serveOn(server);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        configureQuoteSite(server.serverPort());
    }
    // The bundle's broker configuration with one quote site on this machine.
    void configureQuoteSite(quint16 port)
    {
        const QByteArray xml = "<eTrade><Classification><ITEM QsId=\"77\" QsJc=\"TEST\" ClassificationName=\"测试证券\">"
                               "<HQSite bfindbest=\"YES\"><ITEM Name=\"本机\" Address=\"127.0.0.1\" Port=\"" +
                               QByteArray::number(port) +
                               "\"/></HQSite></ITEM></Classification></eTrade>";
        ASSERT_TRUE(platform::writeFileAtomically(folder.filePath(QStringLiteral("bundle/eTrade.xml")), xml));
        platform::Bundle::setResourceRoot(folder.filePath(QStringLiteral("bundle")));
    }

    peers::SyntheticMarket market;
    peers::QuoteServer server;
};

TEST_F(QuoteLoginWindow, LoginButtonOpensTheMainWindow)
{
    launch();
    auto* button = delegate->loginView()->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("行情登录"));
    QStringList steps;
    QObject::connect(delegate->loginView(), &EULogin::loginStep, [&steps](const QString& s) { steps << s; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(delegate->loginView()->quoteLoginRunning());
    // A second press while it runs starts nothing more.
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(delegate->kivwindow != nullptr, 30000);
    EXPECT_TRUE(delegate->kivwindow->isVisible());
    EXPECT_FALSE(delegate->loginWin->isVisible());
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(hub().shStockArray.isEmpty());
    EXPECT_FALSE(hub().szStockArray.isEmpty());
    EXPECT_FALSE(steps.isEmpty());
    ASSERT_EQ(mainView()->requests.size(), 1);
    EXPECT_EQ(mainView()->requests[0].typeID, 6004);
}

TEST_F(QuoteLoginWindow, FailedLoginLeavesTheLoginWindowReady)
{
    QTcpServer unused;
    ASSERT_TRUE(unused.listen(QHostAddress::LocalHost, 0));
    const quint16 port = unused.serverPort();
    unused.close();
    configureQuoteSite(port); // nobody listens there
    launch();
    hub().searchTiming = {500, 800, 500, 500};
    std::optional<bool> outcome;
    QObject::connect(delegate->loginView(), &EULogin::quoteLoginFinished,
                     [&outcome](bool ok, const QString&) { outcome = ok; });
    delegate->loginView()->startQuoteLogin();
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 60000);
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(delegate->kivwindow, nullptr);
    EXPECT_TRUE(delegate->loginWin->isVisible());
    EXPECT_FALSE(delegate->loginView()->quoteLoginRunning());
    EXPECT_TRUE(delegate->loginView()->tipText().startsWith(QStringLiteral("登录失败")));
    EXPECT_TRUE(delegate->loginView()->findChild<QPushButton*>()->isEnabled());
}
