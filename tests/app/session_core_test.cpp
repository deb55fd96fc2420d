// The application's start with the real session core: the shipped home archive is unpacked, its engine
// configuration names the loopback Inet server (only the port is the test's), and the delegate's guest login
// reaches the server's account service over real sockets; a refused link is retried on the login's schedule, and a
// configuration file that no longer loads is restored from the home archive before that login, on the same start.

#include "CoreLaunchFixture.h"
#include "ZipWriter.h"

#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "support/ClientAtLogin.h"
#include "support/LoopbackQuoteSite.h"
#include "support/MarketMoment.h"
#include "support/Patience.h"
#include "ui/login/EULogin.h"

#include "peers/transport/CutRelay.h"
#include "peers/transport/InetServer.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "tests/SessionManager/support/AccountService.h"

#include "platform/AlertService.h"

#include <QDirIterator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include <csignal>
#include <sys/stat.h>

namespace {

class SessionCoreStart : public CoreLaunchFixture {
protected:
    void SetUp() override
    {
        CoreLaunchFixture::SetUp();
        // The shipped archive, unpacked as at launch but without a core yet.
        unzip();
        ASSERT_TRUE(QFile::exists(home + QStringLiteral("syscfg.json")));

        // The server's root key goes where the shipped configuration looks for roots.
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("Certificate")));
        loopkit::tagINETSETTINGS settings;
        settings.strOEMName = "KIV";
        settings.strFixedBlowfishKey = GetTcModelSettings().strBlowfishKey;
        server = std::make_unique<loopkit::CInetServer>(
            QFile::encodeName(home + QStringLiteral("Certificate/")).toStdString(), settings);
        ASSERT_TRUE(server->Ready() && server->Start());
        accounts = std::make_unique<qhtest::AccountService>(*server);
        relay = std::make_unique<loopkit::CCutRelay>(server->Port());
        ASSERT_TRUE(relay->Start());
        pointEngineAt(relay->Port());
    }
    void stopServers() override
    {
        relay.reset();
        server.reset();
    }

    std::unique_ptr<loopkit::CInetServer> server;
    std::unique_ptr<loopkit::CCutRelay> relay;
    std::unique_ptr<qhtest::AccountService> accounts;
};

TEST_F(SessionCoreStart, TheGuestLoginOfTheLaunchIsAnsweredByTheServersAccountService)
{
    startCore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loginsOk == 1; }, support::kPatienceMs));
    const std::vector<qhtest::AccountService::Fields> checks = accounts->Checks();
    ASSERT_EQ(checks.size(), 1u);
    const qhtest::AccountService::Fields expected = {
        {"InputZH", "guest"}, {"LoginType", "99"}, {"SSOMode", "2"}, {"CHANNEL", "2"}};
    EXPECT_EQ(checks[0], expected);
    // Answered: nothing is scheduled again.
    QTest::qWait(0);
    EXPECT_TRUE(delays.isEmpty());
}

// Every file and folder a start writes (the unpacked home with its stamp, the core's configuration, logs, keys and
// identity, the client's settings) is the user's alone, whatever the mask of new files would allow. The walk
// leaves out what the test itself put there: the bundle and its server's root key.
TEST_F(SessionCoreStart, EveryFileTheRunWritesIsTheUsersAlone)
{
    const mode_t oldMask = ::umask(022);
    QSet<QString> theTests{home + QStringLiteral("Certificate")};
    for (QDirIterator it(home + QStringLiteral("Certificate"), QDir::Files | QDir::Hidden); it.hasNext();)
        theTests << it.next();
    startCore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loginsOk == 1; }, support::kPatienceMs));
    delegate.reset(); // the core ends and writes what it keeps
    ::umask(oldMask);

    QStringList open;
    int walked = 0;
    for (QDirIterator it(folder.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        if (path.startsWith(bundle) || theTests.contains(path))
            continue;
        struct stat st{};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        ++walked;
        if ((st.st_mode & 077) != 0)
            open << QStringLiteral("%1 %2").arg(path.mid(folder.path().size())).arg(st.st_mode & 0777, 4, 8,
                                                                                      QLatin1Char('0'));
    }
    EXPECT_GT(walked, 20);
    EXPECT_TRUE(open.isEmpty()) << open.join(u'\n').toStdString();
}

TEST_F(SessionCoreStart, ARefusedLinkIsRetriedOnTheScheduleUntilTheLoginIsAnswered)
{
    relay->Refuse(true);
    startCore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delays.size() == 1; }, support::kPatienceMs));
    EXPECT_EQ(delays, (QList<double>{1.0}));
    EXPECT_TRUE(accounts->Checks().empty());
    EXPECT_EQ(loginsOk, 0);

    relay->Refuse(false);
    retries.takeFirst()();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loginsOk == 1; }, support::kPatienceMs));
    EXPECT_EQ(accounts->Checks().size(), 1u);
    EXPECT_EQ(delays.size(), 1);
}

// The home archive of the bundle made anew from the home as unpacked and pointed at the test's server, so that its
// copies are what a restore puts back; the version stays, so nothing is unpacked again at the start.
class BrokenConfiguration : public SessionCoreStart {
protected:
    void SetUp() override
    {
        SessionCoreStart::SetUp();
        std::vector<ZipEntry> entries;
        for (const char* name : {"syscfg.json", "syscfg/rudiv.xml"}) {
            entries.push_back({std::string("home/") + name, read(name).toStdString()});
            shipped[name] = read(name);
        }
        writeZip(bundle + QStringLiteral("/home.zip"), entries);
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return 1;
        });
    }
    void TearDown() override
    {
        platform::setAlertHandler({});
        SessionCoreStart::TearDown();
    }
    QByteArray read(const QString& name) const
    {
        QFile file(home + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    QStringList asides(const QString& name) const
    {
        const QFileInfo info(home + name);
        return QDir(info.path()).entryList({info.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
    }
    // Breaks the files, starts the core and waits for the guest login's answer.
    void startWithBroken(const std::map<QString, QByteArray>& broken)
    {
        for (const auto& [name, bytes] : broken) {
            QFile file(home + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(bytes), bytes.size());
        }
        startCore();
        ASSERT_TRUE(QTest::qWaitFor([&] { return loginsOk == 1; },
                                    support::kPatienceMs)) << "the guest login of this start";
        EXPECT_EQ(accounts->Checks().size(), 1u);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
        QTest::qWait(0);
        ASSERT_EQ(alerts.size(), 1) << "one alert for the start: " << alerts.join(QLatin1Char('|')).toStdString();
        for (const auto& [name, bytes] : broken) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_EQ(read(name), shipped[name]) << "restored from the home archive";
            const QStringList aside = asides(name);
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(read(QFileInfo(name).path() + QLatin1Char('/') + aside[0]), bytes) << "kept for the user";
            EXPECT_TRUE(alerts[0].contains(name)) << alerts[0].toStdString();
        }
    }

    std::map<QString, QByteArray> shipped;
    QStringList alerts;
};

TEST_F(BrokenConfiguration, ABrokenEngineConfigurationIsRestoredAndTheGuestLoginAnswered)
{
    startWithBroken({{QStringLiteral("syscfg/rudiv.xml"), "<RIZaduze><DEDIZ Enable=\"0\"/><Cluster"}});
}

TEST_F(BrokenConfiguration, ABrokenSystemConfigurationIsRestoredAndTheUserFoldersStay)
{
    startWithBroken({{QStringLiteral("syscfg.json"), "{\"Public\":{\"UserPath\":\"us"}});
    // The per-user folders stay under the configured users' folder.
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("user_KIV-GUEST")));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("user_guest")));
}

TEST_F(BrokenConfiguration, BothBrokenAreRestoredWithOneAlert)
{
    startWithBroken({{QStringLiteral("syscfg/rudiv.xml"), ""}, {QStringLiteral("syscfg.json"), "\x01\x02"}});
}

} // namespace

namespace {

using ArchiveMissing = CoreLaunchFixture;

// An application built without its home archive: nothing is unpacked and the core, without configuration, reaches
// no server; the client half still logs in for quotes and opens the main window.
TEST_F(ArchiveMissing, TheClientHalfStillWorks)
{
    ASSERT_TRUE(QFile::remove(bundle + QStringLiteral("/home.zip")));
    peers::SyntheticMarket market;
    market.clock = [] { return support::tradingMorning(); };
    peers::QuoteServer quotes;
    market.serveOn(quotes);
    ASSERT_TRUE(quotes.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(writeLoopbackQuoteSiteBundle(bundle, quotes.serverPort()));
    launch();
    startCore();
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("syscfg/version.plist")));
    delegate->loginView()->initHQPara(); // as 独立行情 does
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->kivwindow != nullptr; }, support::kPatienceMs))
        << delegate->loginView()->tipText().toStdString();
    EXPECT_EQ(mainView()->currFunc, 6004);
    EXPECT_EQ(loginsOk, 0);
}

} // namespace

namespace {

// The built client on a home without the root key of the Inet server its configuration names (the home's
// "Certificate/" folder gone): behind the login window the session core's login fails its key check at every try.
// Started and quit several times, at different moments of those tries, it ends normally every time.
TEST(SessionCoreProcess, WithoutTheServersRootKeyTheClientStartsAndQuitsCleanlyEveryTime)
{
    QTemporaryDir roots; // the server's root key goes here, never into the client's home
    ASSERT_TRUE(roots.isValid());
    loopkit::tagINETSETTINGS settings;
    settings.strOEMName = "KIV";
    settings.strFixedBlowfishKey = GetTcModelSettings().strBlowfishKey;
    loopkit::CInetServer server(QFile::encodeName(roots.path() + QLatin1Char('/')).toStdString(), settings);
    ASSERT_TRUE(server.Ready() && server.Start());

    // A first start unpacks the home; its engine configuration is then pointed at the server, the roots taken away.
    ClientAtLogin first(QStringLiteral(QH_CLIENT));
    ASSERT_NO_FATAL_FAILURE(first.start());
    const QString home = first.home() + QStringLiteral("/cache/qinghe/home/");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(home + QStringLiteral("syscfg/version.plist")); },
                                support::kPatienceMs));
    first.process.terminate();
    ASSERT_TRUE(first.process.waitForFinished(support::kPatienceMs));
    QFile engine(home + QStringLiteral("syscfg/rudiv.xml"));
    ASSERT_TRUE(engine.open(QIODevice::ReadOnly));
    QByteArray xml = engine.readAll();
    engine.close();
    ASSERT_EQ(xml.count("Addr=\"127.0.0.1\" Port=\"7711\""), 3);
    xml.replace("Port=\"7711\"", "Port=\"" + QByteArray::number(server.Port()) + "\"");
    ASSERT_TRUE(engine.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(engine.write(xml), xml.size());
    engine.close();
    ASSERT_TRUE(QDir(home + QStringLiteral("Certificate")).removeRecursively());

    for (int nRun = 0; nRun < 6; ++nRun) {
        SCOPED_TRACE(nRun);
        ClientAtLogin client(QStringLiteral(QH_CLIENT));
        for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            client.folders[QString::fromLatin1(name)] = first.environment().value(QString::fromLatin1(name));
        const size_t nBefore = server.Requests(9901).size();
        ASSERT_NO_FATAL_FAILURE(client.start());
        // Quit after its first try, after the one at once, or after the first that waited its turn.
        const size_t nTries = 1 + static_cast<size_t>(nRun % 3);
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests(9901).size() >= nBefore + nTries; },
                                    support::kPatienceMs));
        client.process.terminate(); // out by the quit path, as the user's 退出 goes
        ASSERT_TRUE(client.process.waitForFinished(support::kPatienceMs));
        client.out += client.process.readAllStandardOutput();
        EXPECT_EQ(client.process.exitStatus(), QProcess::NormalExit) << "ended by a signal";
        EXPECT_EQ(client.process.exitCode(), 0)
            << client.out.constData() << client.process.readAllStandardError().constData();
        EXPECT_TRUE(client.out.contains("signal " + QByteArray::number(SIGTERM) + ": quitting")) << client.out.constData();
    }
    EXPECT_TRUE(server.Requests(9902).empty()) << "no handshake without the key";
}

} // namespace
