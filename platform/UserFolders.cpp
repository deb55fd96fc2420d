#include "platform/UserFolders.h"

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

void UserFolders::setRoot(const QString& root)
{
    overrideRoot() = root;
}

} // namespace platform
