// SIGTERM, SIGINT and SIGHUP (a closed terminal) end the application through its own quit: a real signal raised in
// the process reaches the delegate's quit on the main thread (trade logout where logged in, then the end), and the
// built client sent the signal leaves its event loop and ends normally, with its line on the console; a quit asked
// so ends whatever fails to be saved on the way. A client started with SIGHUP ignored (nohup) keeps it ignored.

#include "AppFixture.h"
#include "MainWindowFixture.h"

#include "app/QuitSignals.h"
#include "support/ClientAtLogin.h"
#include "support/FullDisk.h"
#include "support/Patience.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <unistd.h>

using QuitBySignal = AppFixture;

TEST_F(QuitBySignal, ASignalGoesTheWayOfTheQuitItem)
{
    const struct {
        int signal;
        bool mainWindow;
        bool trading;
    } cases[] = {
        {SIGTERM, false, false}, {SIGINT, false, false}, {SIGTERM, true, false},
        {SIGTERM, true, true},   {SIGINT, true, true},   {SIGHUP, true, true},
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminations > 0; }, support::kPatienceMs));
        EXPECT_EQ(caught, QList<int>{c.signal});
        EXPECT_EQ(terminations, 1);
        EXPECT_FALSE(hub().tradeLoginFlag);
        // The trade panel was closed with the exit mark only where there was trading to leave.
        EXPECT_EQ(hub().bexitsysflag, c.trading);
    }
}

// SIGHUP, the terminal closing, quits the process, unless it was ignored when the process started (nohup): then it
// stays ignored while the handlers are in place and after they go, and only the other signals quit.
TEST_F(QuitBySignal, ASigHupQuitsUnlessIgnoredAtTheStart)
{
    for (const bool ignoredAtStart : {false, true}) {
        SCOPED_TRACE(ignoredAtStart ? "ignored at the start" : "default at the start");
        TearDown();
        SetUp();
        launch();
        struct sigaction before {};
        struct sigaction atStart {};
        atStart.sa_handler = ignoredAtStart ? SIG_IGN : SIG_DFL;
        sigemptyset(&atStart.sa_mask);
        ASSERT_EQ(::sigaction(SIGHUP, &atStart, &before), 0);
        const auto hupHandler = [] {
            struct sigaction now {};
            ::sigaction(SIGHUP, nullptr, &now);
            return (now.sa_flags & SA_SIGINFO) ? nullptr : now.sa_handler;
        };
        {
            QList<int> caught;
            QuitSignals quitSignals([&](int signal) {
                caught << signal;
                delegate->quitApplication();
            });
            ASSERT_TRUE(quitSignals.installed());
            EXPECT_EQ(hupHandler() == SIG_IGN, ignoredAtStart);
            ASSERT_EQ(std::raise(SIGHUP), 0);
            // Where SIGHUP is ignored, SIGTERM ends the process; a SIGHUP caught all the same would be read first.
            if (ignoredAtStart) {
                ASSERT_EQ(std::raise(SIGTERM), 0);
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return terminations > 0; }, support::kPatienceMs));
            EXPECT_EQ(caught, QList<int>{ignoredAtStart ? SIGTERM : SIGHUP});
            EXPECT_FALSE(hub().tradeLoginFlag);
        }
        EXPECT_EQ(hupHandler(), atStart.sa_handler) << "not put back as it was";
        ::sigaction(SIGHUP, &before, nullptr);
    }
}

TEST(QuitBySignalProcess, TheBuiltClientEndsNormallyOnEitherSignal)
{
    const struct {
        int signal;
        bool hupIgnoredAtStart; // started under nohup: SIGHUP does not end it, SIGTERM sent after it does
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGHUP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << " HUP ignored at start " << c.hupIgnoredAtStart);
        ClientAtLogin client(QStringLiteral(QH_CLIENT));
        // Set either way: a test run itself started under nohup would pass its SIGHUP ignored on.
        const bool ignoreHup = c.hupIgnoredAtStart;
        client.process.setChildProcessModifier([ignoreHup] { ::signal(SIGHUP, ignoreHup ? SIG_IGN : SIG_DFL); });
        ASSERT_NO_FATAL_FAILURE(client.start());
        const pid_t pid = pid_t(client.process.processId());
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        ASSERT_TRUE(status.open(QIODevice::ReadOnly));
        QByteArray ignored;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigIgn:"))
                ignored = line.mid(7).trimmed();
        bool read = false;
        const qulonglong mask = ignored.toULongLong(&read, 16);
        ASSERT_TRUE(read) << ignored.constData();
        EXPECT_EQ((mask & (1ULL << (SIGHUP - 1))) != 0, c.hupIgnoredAtStart) << "SigIgn " << ignored.constData();
        ASSERT_EQ(::kill(pid, c.signal), 0);
        // A SIGHUP caught where it was ignored would be said, beside or instead of the SIGTERM's quit.
        if (c.hupIgnoredAtStart) {
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
        }
        ASSERT_TRUE(client.process.waitForFinished(support::kPatienceMs));
        client.out += client.process.readAllStandardOutput();
        EXPECT_EQ(client.process.exitStatus(), QProcess::NormalExit) << "killed by the signal";
        EXPECT_EQ(client.process.exitCode(), 0)
            << client.out.constData() << client.process.readAllStandardError().constData();
        const int quitBy = c.hupIgnoredAtStart ? SIGTERM : c.signal;
        EXPECT_TRUE(client.out.contains("signal " + QByteArray::number(quitBy) + ": quitting"))
            << client.out.constData();
        if (c.hupIgnoredAtStart) {
            EXPECT_FALSE(client.out.contains("signal 1: quitting")) << client.out.constData();
        }
    }
}

// The client's output read by another program of the same terminal (`qinghe | tee run.log`): Ctrl-C or the terminal
// closing ends that reader too, so the quit's own lines go to a pipe nobody reads any more. They are lost; the quit
// is not: the client still ends normally, its quit done.
TEST(QuitBySignalProcess, TheBuiltClientQuitsWhenWhatReadItsOutputEndedWithIt)
{
    for (const int signal : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(testing::Message() << "signal " << signal);
        ClientAtLogin client(QStringLiteral(QH_CLIENT));
        int output[2];
        ASSERT_EQ(::pipe2(output, O_CLOEXEC | O_NONBLOCK), 0);
        const int writeEnd = output[1];
        client.process.setChildProcessModifier([writeEnd] {
            ::signal(SIGHUP, SIG_DFL);
            ::dup2(writeEnd, STDOUT_FILENO);
        });
        client.process.setProcessEnvironment(client.environment());
        client.process.start();
        ASSERT_TRUE(client.process.waitForStarted(support::kPatienceMs));
        ::close(writeEnd);
        const bool up = QTest::qWaitFor([&] {
            char bytes[4096];
            for (ssize_t got; (got = ::read(output[0], bytes, sizeof bytes)) > 0;)
                client.out.append(bytes, got);
            return client.out.contains("The login window is open") || client.process.state() == QProcess::NotRunning;
        }, support::kPatienceMs);
        // The reader ends first, as the signal's other receiver does.
        ::close(output[0]);
        ASSERT_TRUE(up) << client.out.constData();
        ASSERT_EQ(client.process.state(), QProcess::Running) << client.out.constData();
        ASSERT_EQ(::kill(pid_t(client.process.processId()), signal), 0);
        ASSERT_TRUE(client.process.waitForFinished(support::kPatienceMs));
        EXPECT_EQ(client.process.exitStatus(), QProcess::NormalExit)
            << "killed by a signal: " << client.process.readAllStandardError().constData();
        EXPECT_EQ(client.process.exitCode(), 0) << client.process.readAllStandardError().constData();
    }
}

namespace {

// What the process writes to its log (Qt's messages), kept while the object lives.
class LogKept {
public:
    LogKept()
    {
        s_kept = this;
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& where, const QString& text) {
            {
                std::lock_guard<std::mutex> lock(s_kept->m_mutex);
                s_kept->m_lines << text;
            }
            if (s_kept->m_previous)
                s_kept->m_previous(type, where, text);
        });
    }
    ~LogKept()
    {
        qInstallMessageHandler(m_previous);
        s_kept = nullptr;
    }
    LogKept(const LogKept&) = delete;
    LogKept& operator=(const LogKept&) = delete;
    QString text()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.join(QLatin1Char('\n'));
    }

private:
    static inline LogKept* s_kept = nullptr;
    QtMessageHandler m_previous = nullptr;
    std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace

// A quit asked by the system after a trade login, on a home that has turned read-only: the logout's settings cannot
// be written, and the quit ends all the same, with what was not saved in the log and no box that would wait for a
// user who may be gone; what was saved before stays as it was.
using QuitBySystem = LoopbackSitesFixture;

TEST_F(QuitBySystem, OnAReadOnlyHomeTheQuitEndsWithoutABoxAndLogsWhatWasNotSaved)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    const QString home = platform::UserFolders::applicationSupportDirectory();
    // A setting the logout has to write: its file is gone, and the logout writes it anew.
    QString style;
    for (QDirIterator it(home, {QStringLiteral("styleparam.arch")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        style = it.next();
    ASSERT_FALSE(style.isEmpty());
    ASSERT_TRUE(QFile::remove(style));
    QMap<QString, QByteArray> saved;
    // The settings and the list saved so far (logs aside, which go on being written).
    for (QDirIterator it(home, {QStringLiteral("*.arch"), QStringLiteral("*.rtf")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        if (std::optional<QByteArray> bytes = platform::readWholeFile(path))
            saved.insert(path, *bytes);
    }
    ASSERT_FALSE(saved.isEmpty());
    ReadOnlyFolder readOnly(QFile::encodeName(folder.path()).toStdString());
    if (!readOnly.readOnly())
        GTEST_SKIP() << "no folder can be made read-only here";
    alerts.clear();
    platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
        alerts << alert.message + QLatin1Char(' ') + alert.informativeText;
        return 1;
    });
    LogKept log;
    QuitSignals quitSignals([&](int) { delegate->quitAskedBySystem(); });
    ASSERT_TRUE(quitSignals.installed());
    ASSERT_EQ(std::raise(SIGTERM), 0);
    // The application ends (a generous bound: only a box that waits would take long), and no box was shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminations > 0; }, support::kPatienceMs));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(hub().tradeLoginFlag);
    EXPECT_TRUE(log.text().contains(platform::saveFailureText(QStringLiteral("本地设置"), EROFS)))
        << log.text().toStdString();
    for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        EXPECT_EQ(platform::readWholeFile(it.key()), it.value()) << it.key().toStdString();
}
