// The built client comes up to its login window without the web engine: neither the engine's libraries nor the
// Qt Quick and QML ones under it are in the process until a page is shown, and the engine module it loads then
// lies beside it, where an installed client looks for it. Nor does it choose the key store (a keyring probe loads
// libraries and goes over the bus, and may ask to unlock the keyring) when nothing has a secret to keep.

#include "support/ClientAtLogin.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
        EXPECT_TRUE(client.process.waitForFinished(30000));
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return proxyRecordSaved(client); }, 30000)) << "the records are made";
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
    EXPECT_TRUE(client.process.waitForFinished(30000));
    client.out += client.process.readAllStandardOutput();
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
    ASSERT_TRUE(second.waitForFinished(60000));
    const QByteArray said = second.readAllStandardOutput();
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(said.contains("running already")) << said.constData();
    EXPECT_FALSE(said.contains("The login window is open")) << said.constData();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        first.out += first.process.readAllStandardOutput();
        return first.out.contains("come forward");
    }, 30000)) << first.out.constData();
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
// wait for ever), says which it left alone, and leaves each where it was.
TEST(ClientStart, PipesInPlaceOfItsFilesDoNotHoldTheClient)
{
    ClientAtLogin client(QStringLiteral(QH_CLIENT));
    ASSERT_NO_FATAL_FAILURE(client.start());
    quit(client);
    const QStringList files = storedFiles(client.home());
    ASSERT_FALSE(files.isEmpty());
    for (const QString& path : files) {
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
    }
    client.out.clear();
    ASSERT_NO_FATAL_FAILURE(client.start());
    EXPECT_TRUE(client.out.contains("qinghe.lock")) << client.out.constData();
    quit(client);
    for (const QString& path : files) {
        struct stat st{};
        EXPECT_TRUE(lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode)) << path.toStdString();
    }
}
