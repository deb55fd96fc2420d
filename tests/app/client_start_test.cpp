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
