// SIGTERM and SIGINT end the application through its own quit: a real signal raised in the process reaches the
// delegate's quit on the main thread (trade logout where logged in, then the end), and the built client sent the
// signal leaves its event loop and ends normally, with its line on the console.

#include "AppFixture.h"

#include "app/QuitSignals.h"
#include "support/ClientAtLogin.h"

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
        ClientAtLogin client(QStringLiteral(QH_CLIENT));
        ASSERT_NO_FATAL_FAILURE(client.start());
        ASSERT_EQ(::kill(pid_t(client.process.processId()), signal), 0);
        ASSERT_TRUE(client.process.waitForFinished(60000));
        client.out += client.process.readAllStandardOutput();
        EXPECT_EQ(client.process.exitStatus(), QProcess::NormalExit) << "killed by the signal";
        EXPECT_EQ(client.process.exitCode(), 0)
            << client.out.constData() << client.process.readAllStandardError().constData();
        EXPECT_TRUE(client.out.contains("signal " + QByteArray::number(signal) + ": quitting"))
            << client.out.constData();
    }
}
