// The built client comes up to its login window without the web engine: neither the engine's libraries nor the
// Qt Quick and QML ones under it are in the process until a page is shown, and the engine module it loads then
// lies beside it, where an installed client looks for it. Nor does it choose the key store (a keyring probe loads
// libraries and goes over the bus) before something uses it.

#include "support/ClientAtLogin.h"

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

TEST(ClientStart, TheKeyStoreIsChosenAtItsFirstUseOnly)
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

    // The first launch stores the records it makes, the proxy password among them: that first use chooses the
    // store, once.
    ClientAtLogin client(QStringLiteral(QH_CLIENT));
    ASSERT_NO_FATAL_FAILURE(client.start());
    EXPECT_TRUE(QTest::qWaitFor([&] {
        client.out += client.process.readAllStandardOutput();
        return client.out.contains("key store:");
    }, 30000)) << client.out.constData();
    runToTheEnd(client);
    EXPECT_EQ(client.out.count("key store:"), 1) << client.out.constData();

    // Again in the same home, with the records of the first launch in place: nothing up to the login window and
    // out again uses the store, so the keyring is never asked.
    client.out.clear();
    ASSERT_NO_FATAL_FAILURE(client.start());
    runToTheEnd(client);
    EXPECT_FALSE(client.out.contains("key store:")) << client.out.constData();
}
