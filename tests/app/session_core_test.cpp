// The application's start with the real session core: the shipped home archive is unpacked, its engine
// configuration names the loopback Inet server (only the port is the test's), and the delegate's guest login
// reaches the server's account service over real sockets; a refused link is retried on the login's schedule.

#include "AppFixture.h"

#include "app/SessionBridgeAdapter.h"
#include "peers/transport/CutRelay.h"
#include "peers/transport/InetServer.h"
#include "platform/KeyStore.h"
#include "platform/NotificationCenter.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "tests/SessionManager/support/AccountService.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const char* const kShippedPort = "Port=\"7711\"";

class SessionCoreStart : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(keys.isValid());
        platform::setKeyStore(std::make_shared<platform::FileKeyStore>(keys.path()));
        kivMacAppDelegate::loginRetryDelay() = 1.0;
        ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("bundle"))));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QH_HOME_ZIP), folder.filePath(QStringLiteral("bundle/home.zip"))));
        platform::Bundle::setResourceRoot(folder.filePath(QStringLiteral("bundle")));
        delegate->homeVersion = QStringLiteral("1.0_2");
        delegate->scheduleLogin = [this](double seconds, std::function<void()> call) {
            delays << seconds;
            retries << std::move(call);
        };
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("MSG_TPSER_LOGIN_OK"), [this](const QString&, const QVariantMap&) { ++loginsOk; });

        // The shipped archive, unpacked as at launch but without a core yet.
        unzip();
        const QString home = platform::UserFolders::cachesDirectory() + QStringLiteral("/home/");
        ASSERT_TRUE(QFile::exists(home + QStringLiteral("syscfg.json")));

        // The server's root key goes where the shipped configuration looks for roots.
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("Certificate")));
        loopkit::tagINETSETTINGS settings;
        settings.strOEMName = "KIV";
        settings.strFixedBlowfishKey = GetTcModelSettings().strBlowfishKey;
        server = std::make_unique<loopkit::CInetServer>(QFile::encodeName(home + QStringLiteral("Certificate/")).toStdString(),
                                                        settings);
        ASSERT_TRUE(server->Ready() && server->Start());
        accounts = std::make_unique<qhtest::AccountService>(*server);
        relay = std::make_unique<loopkit::CCutRelay>(server->Port());
        ASSERT_TRUE(relay->Start());

        // The shipped engine configuration with the relay's port in place of the fixed one.
        QFile engine(home + QStringLiteral("syscfg/rudiv.xml"));
        ASSERT_TRUE(engine.open(QIODevice::ReadOnly));
        QByteArray xml = engine.readAll();
        engine.close();
        ASSERT_TRUE(xml.contains("<Cluster ID=\"200\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"7711\"/></Cluster>"));
        xml.replace(kShippedPort, "Port=\"" + QByteArray::number(relay->Port()) + "\"");
        ASSERT_TRUE(engine.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(engine.write(xml), xml.size());
        engine.close();
    }
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        // The core ends with the delegate, before the servers it talks to.
        delegate.reset();
        relay.reset();
        server.reset();
        platform::setKeyStore(nullptr);
        AppFixture::TearDown();
    }
    void unzip()
    {
        QSignalSpy ready(delegate.get(), &kivMacAppDelegate::homeReady);
        delegate->OnUnZip();
        ASSERT_TRUE(ready.wait(10000));
    }
    // The launch step with the adapter: the stamp matches, so only the core's start runs.
    void startCore()
    {
        delegate->makeSessionBridge = [] { return std::make_unique<SessionBridgeAdapter>(); };
        unzip();
        ASSERT_NE(delegate->sessionBridge(), nullptr);
    }

    QTemporaryDir keys;
    std::unique_ptr<loopkit::CInetServer> server;
    std::unique_ptr<loopkit::CCutRelay> relay;
    std::unique_ptr<qhtest::AccountService> accounts;
    QList<double> delays;
    QList<std::function<void()>> retries;
    int loginsOk = 0;
    int observer = 0;
};

TEST_F(SessionCoreStart, TheGuestLoginOfTheLaunchIsAnsweredByTheServersAccountService)
{
    startCore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loginsOk == 1; }, 60000));
    const std::vector<qhtest::AccountService::Fields> checks = accounts->Checks();
    ASSERT_EQ(checks.size(), 1u);
    const qhtest::AccountService::Fields expected = {
        {"InputZH", "guest"}, {"LoginType", "99"}, {"SSOMode", "2"}, {"CHANNEL", "2"}};
    EXPECT_EQ(checks[0], expected);
    // Answered: nothing is scheduled again.
    QTest::qWait(0);
    EXPECT_TRUE(delays.isEmpty());
}

TEST_F(SessionCoreStart, ARefusedLinkIsRetriedOnTheScheduleUntilTheLoginIsAnswered)
{
    relay->Refuse(true);
    startCore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delays.size() == 1; }, 60000));
    EXPECT_EQ(delays, (QList<double>{1.0}));
    EXPECT_TRUE(accounts->Checks().empty());
    EXPECT_EQ(loginsOk, 0);

    relay->Refuse(false);
    retries.takeFirst()();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loginsOk == 1; }, 60000));
    EXPECT_EQ(accounts->Checks().size(), 1u);
    EXPECT_EQ(delays.size(), 1);
}

} // namespace
