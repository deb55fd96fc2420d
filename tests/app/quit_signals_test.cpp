// SIGTERM and SIGINT end the application through its own quit: a real signal raised in the process reaches the
// delegate's quit on the main thread (trade logout where logged in, then the end), and the built client sent the
// signal leaves its event loop and ends normally, with its line on the console.

#include "AppFixture.h"

#include "app/QuitSignals.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using QuitBySignal = AppFixture;

TEST_F(QuitBySignal, ASignalGoesTheWayOfTheQuitItem)
{
    const struct {
        int signal;
        bool mainWindow;
        bool trading;
    } cases[] = {
        {SIGTERM, false, false}, {SIGINT, false, false}, {SIGTERM, true, false},
        {SIGTERM, true, true},   {SIGINT, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << " main window " << c.mainWindow << " trading "
                                        << c.trading);
        TearDown();
        SetUp();
        if (c.mainWindow)
            launchToMainWindow();
        else
            launch();
        hub().tradeLoginFlag = c.trading;
        QList<int> caught;
        QuitSignals quitSignals([&](int signal) {
            caught << signal;
            delegate->quitApplication();
        });
        ASSERT_TRUE(quitSignals.installed());
        ASSERT_EQ(std::raise(c.signal), 0);
        // Nothing runs inside the handler: the quit comes from the event loop.
        EXPECT_EQ(terminations, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminations > 0; }, 10000));
        EXPECT_EQ(caught, QList<int>{c.signal});
        EXPECT_EQ(terminations, 1);
        EXPECT_FALSE(hub().tradeLoginFlag);
        // The trade panel was closed with the exit mark only where there was trading to leave.
        EXPECT_EQ(hub().bexitsysflag, c.trading);
    }
}

TEST(QuitBySignalProcess, TheBuiltClientEndsNormallyOnEitherSignal)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        client.setProcessEnvironment(environment);
        client.setProgram(QStringLiteral(QH_CLIENT));
        client.start();
        ASSERT_TRUE(client.waitForStarted(30000));
        QByteArray out;
        // The login window is up once the client says so.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            out += client.readAllStandardOutput();
            return out.contains("The login window is open") || client.state() == QProcess::NotRunning;
        }, 120000)) << out.constData();
        ASSERT_EQ(client.state(), QProcess::Running) << out.constData();
        ASSERT_EQ(::kill(pid_t(client.processId()), signal), 0);
        ASSERT_TRUE(client.waitForFinished(60000));
        out += client.readAllStandardOutput();
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << "killed by the signal";
        EXPECT_EQ(client.exitCode(), 0) << out.constData() << client.readAllStandardError().constData();
        EXPECT_TRUE(out.contains("signal " + QByteArray::number(signal) + ": quitting")) << out.constData();
    }
}
