#pragma once
// A launched delegate whose session core starts for real: a private key store, the guest login's retries kept
// instead of timed (delays and the calls), the successful account-server logins counted, and the shipped home
// archive in the bundle. pointEngineAt puts a server's port in place of the shipped engine configuration's fixed
// one; servers end in stopServers, after the delegate and its core.

#include "AppFixture.h"

#include "app/SessionBridgeAdapter.h"
#include "platform/KeyStore.h"
#include "platform/NotificationCenter.h"
#include "support/Patience.h"

#include <QSignalSpy>

class CoreLaunchFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(keys.isValid());
        platform::setKeyStore(std::make_shared<platform::FileKeyStore>(keys.path()));
        kivMacAppDelegate::loginRetryDelay() = 1.0;
        delegate->homeVersion = QStringLiteral("1.0_2");
        delegate->scheduleLogin = [this](double seconds, std::function<void()> call) {
            delays << seconds;
            retries << std::move(call);
        };
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("MSG_TPSER_LOGIN_OK"), [this](const QString&, const QVariantMap&) { ++loginsOk; });
        home = platform::UserFolders::cachesDirectory() + QStringLiteral("/home/");
        bundle = folder.filePath(QStringLiteral("bundle"));
        ASSERT_TRUE(QDir().mkpath(bundle));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QH_HOME_ZIP), bundle + QStringLiteral("/home.zip")));
        platform::Bundle::setResourceRoot(bundle);
    }
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        // The core ends with the delegate, before the servers it talks to.
        delegate.reset();
        stopServers();
        platform::setKeyStore(nullptr);
        AppFixture::TearDown();
    }
    virtual void stopServers() {}

    // The delegate's unpack step, until it has run.
    void unzip()
    {
        QSignalSpy ready(delegate.get(), &kivMacAppDelegate::homeReady);
        delegate->OnUnZip();
        ASSERT_TRUE(ready.wait(support::kPatienceMs));
    }
    // The shipped engine configuration, unpacked, with this port for every cluster.
    void pointEngineAt(quint16 port)
    {
        QFile engine(home + QStringLiteral("syscfg/rudiv.xml"));
        ASSERT_TRUE(engine.open(QIODevice::ReadOnly));
        QByteArray xml = engine.readAll();
        engine.close();
        ASSERT_EQ(xml.count("Addr=\"127.0.0.1\" Port=\"7711\""), 3);
        ASSERT_TRUE(xml.contains("<Cluster ID=\"200\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"7711\"/></Cluster>"));
        xml.replace("Port=\"7711\"", "Port=\"" + QByteArray::number(port) + "\"");
        ASSERT_TRUE(engine.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(engine.write(xml), xml.size());
    }
    // The launch step with the adapter: the stamp matches by now, so only the core's start runs.
    void startCore()
    {
        delegate->makeSessionBridge = [] { return std::make_unique<SessionBridgeAdapter>(); };
        unzip();
        ASSERT_NE(delegate->sessionBridge(), nullptr);
    }

    QTemporaryDir keys;
    QString home;   // the core's home in Caches, ending in '/'
    QString bundle;
    QList<double> delays;
    QList<std::function<void()>> retries;
    int loginsOk = 0;
    int observer = 0;
};
