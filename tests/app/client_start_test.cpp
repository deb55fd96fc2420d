// The built client comes up to its login window without the web engine: neither the engine's libraries nor the
// Qt Quick and QML ones under it are in the process until a page is shown, and the engine module it loads then
// lies beside it, where an installed client looks for it. Nor does it choose the key store (a keyring probe loads
// libraries and goes over the bus, and may ask to unlock the keyring) when nothing has a secret to keep.

#include "support/ClientAtLogin.h"
#include "support/Patience.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TEST(ClientStart, TheLoginWindowComesUpWithoutTheWebEngine)
{
    EXPECT_EQ(QFileInfo(QStringLiteral(QH_WEB_MODULE)).absolutePath(), QFileInfo(QStringLiteral(QH_CLIENT)).absolutePath());

    ClientAtLogin client(QStringLiteral(QH_CLIENT));
    ASSERT_NO_FATAL_FAILURE(client.start());

    QFile maps(QStringLiteral("/proc/%1/maps").arg(client.process.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Widgets")) << "the maps are read";
    const QByteArray module = QFileInfo(QStringLiteral(QH_WEB_MODULE)).fileName().toLatin1();
    for (const char* library :
         {"libQt6WebEngineCore", "libQt6WebEngineWidgets", "libQt6Quick", "libQt6Qml", module.constData()})
        EXPECT_FALSE(mapped.contains(library)) << library << " is loaded at the login window";
}

TEST(ClientStart, ALaunchAndItsQuitNeverAskTheKeyStore)
{
#if !defined(QH_HAVE_SECRET_SERVICE)
    GTEST_SKIP() << "built without the keyring: the file store serves from the start";
#endif
    const auto runToTheEnd = [](ClientAtLogin& client) {
        client.process.terminate(); // out by the quit path, as the user's 退出 goes
        EXPECT_TRUE(client.process.waitForFinished(support::kPatienceMs));
        client.out += client.process.readAllStandardOutput();
        EXPECT_TRUE(client.out.contains("quitting")) << client.out.constData();
    };
    const auto proxyRecordSaved = [](const ClientAtLogin& client) {
        QDirIterator files(client.home(), {QStringLiteral("httpproxyparam.arch")}, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        return files.hasNext();
    };

    // The first launch stores the records it makes, a new proxy record among them: it holds no password of the
    // user's, so the store is not even chosen (on a desktop that could ask to unlock the keyring).
    ClientAtLogin client(QStringLiteral(QH_CLIENT));
    ASSERT_NO_FATAL_FAILURE(client.start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return proxyRecordSaved(client); },
                                support::kPatienceMs)) << "the records are made";
    runToTheEnd(client);
    EXPECT_FALSE(client.out.contains("key store:")) << client.out.constData();

    // Again in the same home, with the records of the first launch in place: nothing either.
    client.out.clear();
    ASSERT_NO_FATAL_FAILURE(client.start());
    runToTheEnd(client);
    EXPECT_FALSE(client.out.contains("key store:")) << client.out.constData();
}

namespace {

// The client run to its end by the quit path.
void quit(ClientAtLogin& client)
{
    client.process.terminate();
    EXPECT_TRUE(client.process.waitForFinished(support::kPatienceMs));
    client.out += client.process.readAllStandardOutput();
}

// The running client says, within half a minute, that a later start asked it to come forward.
void askedToComeForward(ClientAtLogin& client)
{
    EXPECT_TRUE(QTest::qWaitFor([&] {
        client.out += client.process.readAllStandardOutput();
        return client.out.contains("another start asked this client to come forward");
    }, support::kPatienceMs)) << client.out.constData();
}

// A start that is to end by itself, run to its end: what it printed, and its exit code (-1 when it had not ended
// within a minute, which only a start that hangs takes).
struct Ended {
    int code = -1;
    QByteArray out;
};

// A start already started (or ended already), waited for to its end.
Ended runToItsEndStarted(QProcess& start)
{
    Ended ended;
    if (start.state() != QProcess::NotRunning && !start.waitForFinished(support::kPatienceMs)) {
        start.kill();
        start.waitForFinished(support::kPatienceMs);
        ended.out = start.readAllStandardOutput();
        return ended;
    }
    ended.code = start.exitStatus() == QProcess::NormalExit ? start.exitCode() : -1;
    ended.out = start.readAllStandardOutput();
    return ended;
}

Ended runToItsEnd(QProcess& start)
{
    start.start();
    return runToItsEndStarted(start);
}

Ended runToItsEnd(const QProcessEnvironment& environment)
{
    QProcess start;
    start.setProgram(QStringLiteral(QH_CLIENT));
    start.setProcessEnvironment(environment);
    return runToItsEnd(start);
}

// The environment of a later start that gives the first the client's own second to answer, for a first the test
// keeps stopped: one the test lets run is given the tests' patience (ClientAtLogin).
QProcessEnvironment answeredWithinASecond(QProcessEnvironment environment)
{
    environment.remove(QStringLiteral("QH_ANSWER_WITHIN_MS"));
    return environment;
}

// The regular files the client keeps in its home.
QStringList storedFiles(const QString& home)
{
    QStringList files;
    QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

// One client per set of folders: a second start on the same folders asks the first to come forward and ends without
// touching the user's files, so no two clients write their lists over each other's. A client on folders of its own
// runs beside them.
TEST(ClientStart, ASecondStartOnTheSameFoldersBringsTheFirstForward)
{
    ClientAtLogin first(QStringLiteral(QH_CLIENT));
    ASSERT_NO_FATAL_FAILURE(first.start());
    const QString vov = first.home() + QStringLiteral("/data/qinghe/mwpd_macosx/VOV.rtf");

    QProcess second;
    second.setProgram(QStringLiteral(QH_CLIENT));
    second.setProcessEnvironment(first.process.processEnvironment());
    second.start();
    ASSERT_TRUE(second.waitForFinished(support::kPatienceMs));
    const QByteArray said = second.readAllStandardOutput();
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(said.contains("running already")) << said.constData();
    EXPECT_TRUE(said.contains("come forward and did")) << said.constData();
    EXPECT_FALSE(said.contains("The login window is open")) << said.constData();
    askedToComeForward(first);
    EXPECT_EQ(first.process.state(), QProcess::Running);

    ClientAtLogin elsewhere(QStringLiteral(QH_CLIENT));
    ASSERT_NO_FATAL_FAILURE(elsewhere.start());
    EXPECT_FALSE(elsewhere.out.contains("running already"));
    quit(elsewhere);
    quit(first);

    // Once the first has ended, a start on its folders runs.
    first.out.clear();
    ASSERT_NO_FATAL_FAILURE(first.start());
    quit(first);
}

// A save killed between writing its side file and renaming it leaves the side file: the next start removes such
// files, and only them.
TEST(ClientStart, SideFilesOfAKilledSaveGoAtTheNextStart)
{
    ClientAtLogin client(QStringLiteral(QH_CLIENT));
    ASSERT_NO_FATAL_FAILURE(client.start());
    quit(client);
    const QString data = client.home() + QStringLiteral("/data/qinghe/mwpd_macosx/");
    const QString cache = client.home() + QStringLiteral("/cache/qinghe/");
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QDir().mkpath(cache + QStringLiteral("home/user")));
    const QStringList stale = {data + QStringLiteral("VOV.rtf.ef78cd~"), cache + QStringLiteral("home/user/vov.blk.0a1b2c~")};
    const QStringList kept = {data + QStringLiteral("notes.txt~"), data + QStringLiteral("VOV.rtf.EF78CD~")};
    for (const QString& path : stale + kept) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1600000");
    }
    client.out.clear();
    ASSERT_NO_FATAL_FAILURE(client.start());
    for (const QString& path : stale)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString() << client.out.constData();
    for (const QString& path : kept)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    quit(client);
}

// A pipe in place of every file the client keeps: the client comes up all the same (a file opened as such would
// wait for ever), says which it left alone, and leaves each where it was. The locks are the exception, below.
TEST(ClientStart, PipesInPlaceOfItsFilesDoNotHoldTheClient)
{
    ClientAtLogin client(QStringLiteral(QH_CLIENT));
    ASSERT_NO_FATAL_FAILURE(client.start());
    quit(client);
    QStringList files = storedFiles(client.home());
    files.removeIf([](const QString& path) { return path.endsWith(QStringLiteral("/qinghe.lock")); });
    ASSERT_FALSE(files.isEmpty());
    for (const QString& path : files) {
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
    }
    client.out.clear();
    ASSERT_NO_FATAL_FAILURE(client.start());
    EXPECT_TRUE(client.out.contains("不是普通文件")) << client.out.constData();
    quit(client);
    for (const QString& path : files) {
        struct stat st{};
        EXPECT_TRUE(lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode)) << path.toStdString();
    }
}

// A client stopped by the test goes on again when the test ends, whatever failed.
struct GoesOnAtTheEnd {
    pid_t pid;
    ~GoesOnAtTheEnd() { ::kill(pid, SIGCONT); }
};

// A first client that takes no calls (stopped here, as a hung or still-starting one is): every later start ends by
// itself, more of them than the first's queue of calls holds, and says that the first could not be reached. Once
// the first goes on, a start brings it forward again.
TEST(ClientStart, ASecondStartWhileTheFirstIsStoppedEndsAndSaysSo)
{
    ClientAtLogin first(QStringLiteral(QH_CLIENT));
    ASSERT_NO_FATAL_FAILURE(first.start());
    const pid_t pid = pid_t(first.process.processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const GoesOnAtTheEnd resume{pid};
    for (int i = 1; i <= 10; ++i) {
        const Ended second = runToItsEnd(answeredWithinASecond(first.environment()));
        ASSERT_NE(second.code, -1) << "start " << i << " still waits on the stopped first: " << second.out.constData();
        EXPECT_EQ(second.code, 1) << i;
        EXPECT_TRUE(second.out.contains("could not be reached")) << i << second.out.constData();
        EXPECT_TRUE(second.out.contains("alert: 另一个客户端正在使用文件夹")) << i << second.out.constData();
        EXPECT_FALSE(second.out.contains("The login window is open")) << i;
    }
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const Ended again = runToItsEnd(first.environment());
    EXPECT_EQ(again.code, 0) << again.out.constData();
    EXPECT_TRUE(again.out.contains("it was asked to come forward and did")) << again.out.constData();
    quit(first);
}

// Many starts at once against a stopped first, more than its queue of calls holds: each ends by itself. When the
// first goes on a moment later every one is brought forward, those the full queue turned away too; when it stays
// stopped every one says that the first could not be reached, with its alert.
TEST(ClientStart, ManyStartsAtOnceAllEndAndSayWhatTheFirstDid)
{
    const struct {
        const char* what;
        bool goesOn; // half a second after the starts
        int code;
        std::vector<const char*> said;
    } cases[] = {
        {"the first goes on", true, 0, {"it was asked to come forward and did"}},
        {"the first stays stopped", false, 1, {"could not be reached", "alert: 另一个客户端正在使用文件夹"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientAtLogin first(QStringLiteral(QH_CLIENT));
        ASSERT_NO_FATAL_FAILURE(first.start());
        const pid_t pid = pid_t(first.process.processId());
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        const GoesOnAtTheEnd resume{pid};
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < 16; ++i) {
            starts.push_back(std::make_unique<QProcess>());
            starts.back()->setProgram(QStringLiteral(QH_CLIENT));
            starts.back()->setProcessEnvironment(c.goesOn ? first.environment()
                                                          : answeredWithinASecond(first.environment()));
            starts.back()->start();
        }
        if (c.goesOn) {
            QTest::qWait(500);
            ASSERT_EQ(::kill(pid, SIGCONT), 0);
        }
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const Ended start = runToItsEndStarted(*starts[i]);
            ASSERT_NE(start.code, -1) << "start " << i << " still waits: " << start.out.constData();
            EXPECT_EQ(start.code, c.code) << i << start.out.constData();
            for (const char* said : c.said)
                EXPECT_TRUE(start.out.contains(said)) << i << start.out.constData();
            EXPECT_FALSE(start.out.contains("The login window is open")) << i;
        }
        ::kill(pid, SIGCONT);
        if (c.goesOn)
            askedToComeForward(first);
        quit(first);
    }
}

// A second start on a screen while the first is stopped: it says on screen that it waits, and waits on by itself.
// When the first goes on, the box goes and the first is brought forward; when the first ends, the box goes and the
// second runs. Either way one client runs and no box is left.
TEST(ClientStart, ASecondStartOnAScreenWaitsForAStoppedFirstAndGoesOnByItself)
{
    const struct {
        const char* what;
        bool goesOn; // else the first is killed
    } cases[] = {{"the first goes on", true}, {"the first ends", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientAtLogin first(QStringLiteral(QH_CLIENT));
        ASSERT_NO_FATAL_FAILURE(first.start());
        const pid_t pid = pid_t(first.process.processId());
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        const GoesOnAtTheEnd resume{pid};

        QProcess second;
        second.setProgram(QStringLiteral(QH_CLIENT));
        // The box comes once the first has kept it waiting past the second a client is given.
        QProcessEnvironment environment = answeredWithinASecond(first.environment());
        // A platform with a screen a person could be looking at.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("vnc:port=0"));
        // That screen's plugin keeps its frame buffers to the end: a leak check, where the build has one, leaves
        // them out, and only them.
        const QString suppressions = first.home() + QStringLiteral("/screen-plugin.supp");
        {
            QFile file(suppressions);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("leak:libqvnc.so\n") > 0);
        }
        const QString leakOptions = environment.value(QStringLiteral("LSAN_OPTIONS"));
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
                           (leakOptions.isEmpty() ? QString() : leakOptions + QLatin1Char(':')) +
                               QStringLiteral("suppressions=") + suppressions);
        second.setProcessEnvironment(environment);
        second.start();
        QByteArray said;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            said += second.readAllStandardOutput();
            return said.contains("waiting box: ") || said.contains("alert: ") || second.state() == QProcess::NotRunning;
        }, support::kPatienceMs)) << said.constData();
        EXPECT_TRUE(said.contains("waiting box: 另一个客户端正在使用文件夹")) << said.constData();
        if (c.goesOn) {
            ASSERT_EQ(::kill(pid, SIGCONT), 0);
        } else {
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
            first.process.waitForFinished(support::kPatienceMs);
        }
        if (c.goesOn) {
            const Ended ended = runToItsEndStarted(second);
            said += ended.out;
            ASSERT_NE(ended.code, -1) << "the second still waits, or its box stays: " << said.constData();
            EXPECT_EQ(ended.code, 0) << said.constData();
            EXPECT_TRUE(said.contains("it was asked to come forward and did")) << said.constData();
            EXPECT_FALSE(said.contains("The login window is open")) << said.constData();
            askedToComeForward(first);
            EXPECT_EQ(first.process.state(), QProcess::Running);
        } else {
            // The second is the one client now: its window comes up.
            EXPECT_TRUE(QTest::qWaitFor([&] {
                said += second.readAllStandardOutput();
                return said.contains("The login window is open") || second.state() == QProcess::NotRunning;
            }, support::kPatienceMs)) << said.constData();
            EXPECT_EQ(second.state(), QProcess::Running) << said.constData();
        }
        EXPECT_TRUE(said.contains("waiting box: gone")) << said.constData();
        EXPECT_FALSE(said.contains("alert: ")) << said.constData();
        if (c.goesOn) {
            quit(first);
        } else {
            second.terminate();
            EXPECT_TRUE(second.waitForFinished(support::kPatienceMs));
        }
    }
}

namespace {

// Whether the kernel's table of locks names the process as a lock's holder (it does not across pid namespaces).
bool locksNameHolder(pid_t pid)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1] == "FLOCK" && fields[4].toLongLong() == pid)
            return true;
    }
    return false;
}

} // namespace

// Two starts a moment apart: the first is held in its start-up, its locks taken and no calls taken yet, for longer
// than a running client is given to answer. The second waits for it rather than call it hung, and is brought forward
// once it is up. A first stopped there is hung: the second says so, with its alert.
TEST(ClientStart, ASecondStartWaitsForAFirstStillStarting)
{
    const struct {
        const char* what;
        bool stopped;
    } cases[] = {{"the first goes on", false}, {"the first is stopped", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientAtLogin first(QStringLiteral(QH_CLIENT));
        const QString hold = first.home() + QStringLiteral("/hold");
        {
            QFile file(hold);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        first.folders.insert(QStringLiteral("QH_START_HOLD"), hold);
        first.process.setProcessEnvironment(first.environment());
        first.process.start();
        ASSERT_TRUE(first.process.waitForStarted(support::kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            first.out += first.process.readAllStandardOutput();
            return first.out.contains("start held") || first.process.state() == QProcess::NotRunning;
        }, support::kPatienceMs)) << first.out.constData();
        ASSERT_EQ(first.process.state(), QProcess::Running) << first.out.constData();
        const pid_t pid = pid_t(first.process.processId());
        if (c.stopped && !locksNameHolder(pid))
            GTEST_SKIP() << "the table of locks does not name the first here: a start cannot tell it is stopped";
        const GoesOnAtTheEnd resume{pid};

        QProcess second;
        second.setProgram(QStringLiteral(QH_CLIENT));
        QProcessEnvironment environment =
            c.stopped ? answeredWithinASecond(first.environment()) : first.environment();
        environment.remove(QStringLiteral("QH_START_HOLD"));
        second.setProcessEnvironment(environment);
        second.start();
        QByteArray said;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            said += second.readAllStandardOutput();
            return said.contains("waiting for it") || second.state() == QProcess::NotRunning;
        }, support::kPatienceMs)) << said.constData();
        if (c.stopped) {
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        } else {
            // Still starting, past the time a running client has to answer.
            QTest::qWait(2000);
            ASSERT_TRUE(QFile::remove(hold));
        }
        const Ended ended = runToItsEndStarted(second);
        said += ended.out;
        ASSERT_NE(ended.code, -1) << "the second still waits: " << said.constData();
        if (c.stopped) {
            EXPECT_EQ(ended.code, 1) << said.constData();
            EXPECT_TRUE(said.contains("could not be reached")) << said.constData();
            EXPECT_TRUE(said.contains("alert: 另一个客户端正在使用文件夹")) << said.constData();
            EXPECT_TRUE(said.contains("没有响应")) << said.constData();
            ASSERT_EQ(::kill(pid, SIGCONT), 0);
            ASSERT_TRUE(QFile::remove(hold));
        } else {
            EXPECT_EQ(ended.code, 0) << said.constData();
            EXPECT_TRUE(said.contains("it was asked to come forward and did")) << said.constData();
            EXPECT_FALSE(said.contains("没有响应")) << said.constData();
            askedToComeForward(first);
        }
        EXPECT_FALSE(said.contains("The login window is open")) << said.constData();
        // The first comes up in either case.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            first.out += first.process.readAllStandardOutput();
            return first.out.contains("The login window is open") || first.process.state() == QProcess::NotRunning;
        }, support::kPatienceMs)) << first.out.constData();
        quit(first);
    }
}

// A first that shows an alert of its start (a settings file found cut short) and waits there for its user, its login
// window not up yet: the alert's own loop takes a later start's call, as the client's does once up, and the alert
// comes forward. The later start neither waits for the user to answer it nor says that the first does not respond.
TEST(ClientStart, ASecondStartBringsForwardAFirstShowingAnAlertOfItsStart)
{
    ClientAtLogin first(QStringLiteral(QH_CLIENT));
    ASSERT_NO_FATAL_FAILURE(first.start());
    quit(first);
    QDirIterator saved(first.home(), {QStringLiteral("hqparam.arch")}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(saved.hasNext()) << "the quote parameters are kept";
    {
        QFile cut(saved.next());
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    const QProcessEnvironment offscreen = first.environment();
    // A platform with a screen a person could be looking at: an alert there waits for its answer.
    first.folders.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("vnc:port=0"));
    first.process.setProcessEnvironment(first.environment());
    first.out.clear();
    first.process.start();
    ASSERT_TRUE(first.process.waitForStarted(support::kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        first.out += first.process.readAllStandardOutput();
        return first.out.contains("alert: 设置文件") || first.process.state() == QProcess::NotRunning;
    }, support::kPatienceMs)) << first.out.constData();
    ASSERT_EQ(first.process.state(), QProcess::Running) << first.out.constData();

    const Ended second = runToItsEnd(offscreen);
    ASSERT_NE(second.code, -1) << "the second still waits: " << second.out.constData();
    EXPECT_EQ(second.code, 0) << second.out.constData();
    EXPECT_TRUE(second.out.contains("it was asked to come forward and did")) << second.out.constData();
    EXPECT_FALSE(second.out.contains("没有响应")) << second.out.constData();
    askedToComeForward(first);
    EXPECT_FALSE(first.out.contains("The login window is open")) << "the alert is answered: " << first.out.constData();
}

// A data folder too deep for a socket's address beside its lock: a second start still reaches the first.
TEST(ClientStart, ASecondStartReachesAFirstOnADeepFolder)
{
    ClientAtLogin first(QStringLiteral(QH_CLIENT));
    const QString deep = first.home() + QLatin1Char('/') + QString(60, u'd') + QLatin1Char('/') + QString(60, u'e');
    ASSERT_GT(QFile::encodeName(deep + QStringLiteral("/qinghe/qinghe.sock")).size(), 108);
    first.folders.insert(QStringLiteral("XDG_DATA_HOME"), deep);
    ASSERT_NO_FATAL_FAILURE(first.start());
    const Ended second = runToItsEnd(first.environment());
    EXPECT_EQ(second.code, 0) << second.out.constData();
    EXPECT_TRUE(second.out.contains("it was asked to come forward and did")) << second.out.constData();
    askedToComeForward(first);
    quit(first);
}

// Something other than a lockable file at a lock's name, in either folder: the client does not run without the
// rule, nor hangs on it, nor moves it; it ends with an alert that names it and what it is.
TEST(ClientStart, AnythingButALockableFileAtTheLockIsRefusedByName)
{
    const struct {
        const char* what;
        const char* folder; // of the home
        const char* said;
        std::function<bool(const QByteArray&)> make;
        mode_t type; // what stays there (lstat)
    } cases[] = {
        {"a pipe", "data", "一个管道", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0600) == 0; }, S_IFIFO},
        {"a folder", "data", "一个文件夹", [](const QByteArray& p) { return ::mkdir(p.constData(), 0700) == 0; },
         S_IFDIR},
        {"a link loop", "data", "一个循环的链接",
         [](const QByteArray& p) { return ::symlink("qinghe.lock", p.constData()) == 0; }, S_IFLNK},
        {"a link to a device", "data", "一个指向设备的链接",
         [](const QByteArray& p) { return ::symlink("/dev/null", p.constData()) == 0; }, S_IFLNK},
        {"a link to nothing", "data", "一个指向不存在的文件的链接",
         [](const QByteArray& p) { return ::symlink("gone/qinghe.lock", p.constData()) == 0; }, S_IFLNK},
        {"a folder in the caches folder", "cache", "一个文件夹",
         [](const QByteArray& p) { return ::mkdir(p.constData(), 0700) == 0; }, S_IFDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientAtLogin client(QStringLiteral(QH_CLIENT));
        const QString folder = client.home() + QLatin1Char('/') + QLatin1String(c.folder) + QStringLiteral("/qinghe");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString lock = folder + QStringLiteral("/qinghe.lock");
        ASSERT_TRUE(c.make(QFile::encodeName(lock)));
        const Ended start = runToItsEnd(client.environment());
        EXPECT_EQ(start.code, 1) << start.out.constData();
        const QString said = QStringLiteral("alert: %1 是%2，不是可以加锁的文件").arg(lock, QString::fromUtf8(c.said));
        EXPECT_TRUE(start.out.contains(said.toUtf8())) << start.out.constData();
        EXPECT_FALSE(start.out.contains("The login window is open"));
        struct stat st{};
        EXPECT_TRUE(::lstat(QFile::encodeName(lock).constData(), &st) == 0 && (st.st_mode & S_IFMT) == c.type);
    }
}

// Two data folders and one caches folder, where the session core keeps its lists and its home: the second start
// finds the caches folder held, brings the first forward and ends, and sweeps nothing of the first's.
TEST(ClientStart, TwoDataFoldersOnOneCachesFolderRunOneClient)
{
    ClientAtLogin first(QStringLiteral(QH_CLIENT));
    const QString shared = first.home() + QStringLiteral("/shared-cache");
    first.folders.insert(QStringLiteral("XDG_CACHE_HOME"), shared);
    ASSERT_NO_FATAL_FAILURE(first.start());
    // A save of the first's, under way.
    const QString side = shared + QStringLiteral("/qinghe/home/user/vov.blk.0a1b2c~");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(side).path()));
    {
        QFile file(side);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1600000");
    }

    ClientAtLogin other(QStringLiteral(QH_CLIENT));
    other.folders.insert(QStringLiteral("XDG_CACHE_HOME"), shared);
    const Ended second = runToItsEnd(other.environment());
    EXPECT_EQ(second.code, 0) << second.out.constData();
    const QString said = QStringLiteral("running already on these folders (%1/qinghe)").arg(shared);
    EXPECT_TRUE(second.out.contains(said.toUtf8())) << second.out.constData();
    EXPECT_TRUE(QFile::exists(side)) << "the first's side file was swept by the second start";
    askedToComeForward(first);
    quit(first);
}

// A data folder named in GBK, not UTF-8: the client refuses it with an alert that names it byte for byte, rather
// than make and use another folder beside it.
TEST(ClientStart, AFolderNameThatIsNotUtf8IsRefusedByName)
{
    ClientAtLogin client(QStringLiteral(QH_CLIENT));
    const QByteArray home = QFile::encodeName(client.home());
    const QByteArray gbk = home + "/\xCA\xFD\xBE\xDD"; // 数据
    ASSERT_EQ(::mkdir(gbk.constData(), 0700), 0);
    QProcess start;
    start.setProgram(QStringLiteral("/bin/sh"));
    // The variable is made by the shell: a QProcess environment holds text, and these bytes are none.
    start.setArguments({QStringLiteral("-c"),
                        QStringLiteral("XDG_DATA_HOME=\"$1/$(printf '\\312\\375\\276\\335')\" exec \"$0\""),
                        QStringLiteral(QH_CLIENT), client.home()});
    start.setProcessEnvironment(client.environment());
    const Ended ended = runToItsEnd(start);
    EXPECT_EQ(ended.code, 1) << ended.out.constData();
    const QString said = QStringLiteral("alert: 文件夹名 XDG_DATA_HOME=%1/\\xCA\\xFD\\xBE\\xDD 不是 UTF-8").arg(client.home());
    EXPECT_TRUE(ended.out.contains(said.toUtf8())) << ended.out.constData();
    // Nothing was made under a name with replacement characters, nor in the user's folder. The names are read as
    // bytes: as text, the user's folder would read as the other.
    const auto namesIn = [](const QByteArray& path) {
        QList<QByteArray> names;
        if (DIR* folder = ::opendir(path.constData())) {
            while (const dirent* entry = ::readdir(folder))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names << QByteArray(entry->d_name);
            ::closedir(folder);
        }
        return names;
    };
    for (const QByteArray& name : namesIn(home))
        EXPECT_FALSE(name.contains("\xEF\xBF\xBD")) << name.constData();
    EXPECT_TRUE(namesIn(gbk).isEmpty());
}
