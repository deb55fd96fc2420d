// The built client comes up to its login window without the web engine: neither the engine's libraries nor the
// Qt Quick and QML ones under it are in the process until a page is shown, and the engine module it loads then
// lies beside it, where an installed client looks for it.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

TEST(ClientStart, TheLoginWindowComesUpWithoutTheWebEngine)
{
    EXPECT_EQ(QFileInfo(QStringLiteral(QH_WEB_MODULE)).absolutePath(), QFileInfo(QStringLiteral(QH_CLIENT)).absolutePath());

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
    ASSERT_TRUE(QTest::qWaitFor([&] {
        out += client.readAllStandardOutput();
        return out.contains("The login window is open") || client.state() == QProcess::NotRunning;
    }, 120000)) << out.constData();
    ASSERT_EQ(client.state(), QProcess::Running) << out.constData();

    QFile maps(QStringLiteral("/proc/%1/maps").arg(client.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Widgets")) << "the maps are read";
    const QByteArray module = QFileInfo(QStringLiteral(QH_WEB_MODULE)).fileName().toLatin1();
    for (const char* library :
         {"libQt6WebEngineCore", "libQt6WebEngineWidgets", "libQt6Quick", "libQt6Qml", module.constData()})
        EXPECT_FALSE(mapped.contains(library)) << library << " is loaded at the login window";
    client.kill();
    client.waitForFinished(30000);
}
