#include "platform/UserFolders.h"

#include <QFile>
#include <QStandardPaths>

namespace platform {

namespace {

const QString kApplicationFolder = QStringLiteral("qinghe");

QString& overrideRoot()
{
    static QString root;
    return root;
}

// The generic locations are used, with our own folder name, so the paths do not depend on whether a
// QCoreApplication with a name exists yet.
QString folder(QStandardPaths::StandardLocation generic, const QString& testName)
{
    if (!overrideRoot().isEmpty())
        return overrideRoot() + QLatin1Char('/') + testName;
    return QStandardPaths::writableLocation(generic) + QLatin1Char('/') + kApplicationFolder;
}

} // namespace

QString UserFolders::applicationSupportDirectory()
{
    return folder(QStandardPaths::GenericDataLocation, QStringLiteral("ApplicationSupport"));
}

QString UserFolders::cachesDirectory()
{
    return folder(QStandardPaths::GenericCacheLocation, QStringLiteral("Caches"));
}

QString UserFolders::documentsDirectory()
{
    if (!overrideRoot().isEmpty())
        return overrideRoot() + QStringLiteral("/Documents");
    // Documents belong to the user, not to the application: no folder of our own.
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString UserFolders::inexactFolderName()
{
    if (!overrideRoot().isEmpty())
        return {};
    const auto inexact = [](const char* name) {
        const QByteArray value = qgetenv(name);
        if (QFile::encodeName(QFile::decodeName(value)) == value)
            return QString();
        QString shown = QString::fromLatin1(name) + QLatin1Char('=');
        for (const char byte : value) {
            if (uchar(byte) < 0x80)
                shown += QLatin1Char(byte);
            else
                shown += QString::asprintf("\\x%02X", unsigned(uchar(byte)));
        }
        return shown;
    };
    // Qt versions differ on a relative XDG variable (used as it is, or the home's folder instead): both are checked.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QByteArray value = qgetenv(name);
        for (const char* source : {name, "HOME"}) {
            if (source == name ? !value.isEmpty() : !value.startsWith('/')) {
                if (QString shown = inexact(source); !shown.isEmpty())
                    return shown;
            }
        }
    }
    return {};
}

void UserFolders::setRoot(const QString& root)
{
    overrideRoot() = root;
}

} // namespace platform
