// The built client comes up to its login window without the web engine: neither the engine's libraries nor the
// Qt Quick and QML ones under it are in the process until a page is shown, and the engine module it loads then
// lies beside it, where an installed client looks for it. Nor does it ask the key store before that window on a
// launch after its first (its first stores the records it makes).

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

TEST(ClientStart, TheKeyStoreIsChosenOnceTheLoginWindowIsUp)
{
#if !defined(QH_HAVE_SECRET_SERVICE)
    GTEST_SKIP() << "built without the keyring: the file store serves from the start";
#endif
    ClientAtLogin client(QStringLiteral(QH_CLIENT));
    ASSERT_NO_FATAL_FAILURE(client.start());
    client.process.kill();
    ASSERT_TRUE(client.process.waitForFinished(30000));

    // Again in the same home, with the records of the first launch in place.
    client.out.clear();
    ASSERT_NO_FATAL_FAILURE(client.start());
    const qsizetype window = client.out.indexOf("The login window is open");
    EXPECT_FALSE(client.out.left(window).contains("key store:")) << client.out.constData();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        client.out += client.process.readAllStandardOutput();
        return client.out.indexOf("key store:", window) >= 0;
    }, 30000)) << client.out.constData();
}
