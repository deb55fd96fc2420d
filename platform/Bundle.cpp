/*
 * Locates resource files under one root folder, chosen afresh at each look-up so that a changed
 * override applies at once, and lists candidate paths for loadable modules.
 */
#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

namespace {

QString& overrideRoot()
{
    static QString root;
    return root;
}

} // namespace

QString Bundle::resourceRoot()
{
    if (!overrideRoot().isEmpty())
        return overrideRoot();
    // applicationDirPath needs an application object, so without one the look-up goes straight to
    // the source folder.
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/resources");
        if (QFileInfo(beside).isDir())
            return beside;
    }
    return QStringLiteral(QH_SOURCE_RESOURCES_DIR);
}

void Bundle::setResourceRoot(const QString& root)
{
    overrideRoot() = root;
}

QString Bundle::pathForResource(const QString& name, const QString& type)
{
    if (name.isEmpty())
        return {};
    const QString fileName = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    const QDir root(resourceRoot());
    // cleanPath folds ".." away in the text: "../x" under /app/resources becomes /app/x and fails
    // the prefix test.
    const QString path = QDir::cleanPath(root.absoluteFilePath(fileName));
    const QString rootPath = QDir::cleanPath(root.absolutePath());
    // The added slash keeps a sibling such as /app/resources2 from matching.
    if (!path.startsWith(rootPath + QLatin1Char('/')))
        return {};
    return QFileInfo(path).isFile() ? path : QString();
}

QStringList Bundle::moduleFiles(const QString& fileName, const QString& builtFile)
{
    QStringList files;
    if (QCoreApplication::instance())
        files << QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName;
    // Both paths coincide when running from the build folder.
    if (!files.contains(builtFile))
        files << builtFile;
    return files;
}

} // namespace platform
