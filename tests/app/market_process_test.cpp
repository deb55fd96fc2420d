// The application against the loopback market process run as a child: the quote login over its quote port opens
// the main window, and the session core started from the shipped home archive logs in as guest over its Inet port,
// the process's root key checked on the way.

#include "AppFixture.h"

#include "app/SessionBridgeAdapter.h"
#include "platform/KeyStore.h"
#include "platform/NotificationCenter.h"
#include "support/LoopbackQuoteSite.h"
#include "ui/login/EULogin.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

class MarketProcessRun : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(keys.isValid());
        platform::setKeyStore(std::make_shared<platform::FileKeyStore>(keys.path()));
        kivMacAppDelegate::loginRetryDelay() = 1.0;
        delegate->scheduleLogin = [this](double seconds, std::function<void()>) { delays << seconds; };
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("MSG_TPSER_LOGIN_OK"), [this](const QString&, const QVariantMap&) { ++loginsOk; });
        home = platform::UserFolders::cachesDirectory() + QStringLiteral("/home/");

        // The market on free ports; its root key goes where the shipped configuration looks for roots.
        market.setProgram(QStringLiteral(QH_MARKET_SERVER));
        market.setArguments({QStringLiteral("0"), QStringLiteral("0"), home + QStringLiteral("Certificate"),
                             folder.filePath(QStringLiteral("store"))});
        market.start();
        ASSERT_TRUE(market.waitForStarted(30000));
        QString banner;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            banner += QString::fromUtf8(market.readAllStandardOutput());
            return banner.contains(QLatin1Char('\n')) || market.state() == QProcess::NotRunning;
        }, 30000));
        const QRegularExpressionMatch ports =
            QRegularExpression(QStringLiteral("quotes (\\d+), Inet (\\d+)")).match(banner);
        ASSERT_TRUE(ports.hasMatch()) << banner.toStdString();
        quotePort = ports.captured(1).toUShort();
        inetPort = ports.captured(2).toUShort();

        const QString bundle = folder.filePath(QStringLiteral("bundle"));
        ASSERT_TRUE(writeLoopbackQuoteSiteBundle(bundle, quotePort));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QH_HOME_ZIP), bundle + QStringLiteral("/home.zip")));
        platform::Bundle::setResourceRoot(bundle);
        delegate->homeVersion = QStringLiteral("1.0_2");
    }
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        delegate.reset();
        market.kill();
        market.waitForFinished(30000);
        platform::setKeyStore(nullptr);
        AppFixture::TearDown();
    }
    void unzip()
    {
        QSignalSpy ready(delegate.get(), &kivMacAppDelegate::homeReady);
        delegate->OnUnZip();
        ASSERT_TRUE(ready.wait(10000));
    }
    // The shipped engine configuration with the market's Inet port in place of the fixed one.
    void pointEngineAtMarket()
    {
        QFile engine(home + QStringLiteral("syscfg/rudiv.xml"));
        ASSERT_TRUE(engine.open(QIODevice::ReadOnly));
        QByteArray xml = engine.readAll();
        engine.close();
        ASSERT_EQ(xml.count("Port=\"7711\""), 3);
        xml.replace("Port=\"7711\"", "Port=\"" + QByteArray::number(inetPort) + "\"");
        ASSERT_TRUE(engine.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(engine.write(xml), xml.size());
    }

    QTemporaryDir keys;
    QProcess market;
    QString home;
    quint16 quotePort = 0;
    quint16 inetPort = 0;
    QList<double> delays;
    int loginsOk = 0;
    int observer = 0;
};

TEST_F(MarketProcessRun, BothRoadsOfTheClientReachTheOneMarketProcess)
{
    launch();
    unzip();
    pointEngineAtMarket();
    delegate->makeSessionBridge = [] { return std::make_unique<SessionBridgeAdapter>(); };
    unzip();
    ASSERT_NE(delegate->sessionBridge(), nullptr);

    delegate->loginView()->initHQPara(); // as 独立行情 does
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->kivwindow != nullptr; }, 60000))
        << delegate->loginView()->tipText().toStdString();
    EXPECT_EQ(mainView()->currFunc, 6004);
    EXPECT_FALSE(hub().shStockArray.isEmpty());

    ASSERT_TRUE(QTest::qWaitFor([&] { return loginsOk == 1; }, 60000));
    EXPECT_TRUE(delays.isEmpty());
    EXPECT_EQ(market.state(), QProcess::Running);
}

} // namespace
