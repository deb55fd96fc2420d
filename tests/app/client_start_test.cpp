// The built client comes up to its login window without the web engine: neither the engine's libraries nor the
// Qt Quick and QML ones under it are in the process until a page is shown, and the engine module it loads then
// lies beside it, where an installed client looks for it.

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
