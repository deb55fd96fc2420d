#include "platform/PageFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace platform {
namespace {

bool strictlyInside(const QString& path, const QString& folder)
{
    return path.startsWith(folder + QLatin1Char('/')) && path.size() > folder.size() + 1;
}

// The folder of the home the pages own, resolved; nothing when it is missing or a link that leads elsewhere (it
// would hand the pages whatever it points at).
std::optional<QString> ownedFolder(const QString& root, const QString& name)
{
    const QString expected = root + QLatin1Char('/') + name;
    const QString resolved = QFileInfo(expected).canonicalFilePath();
    if (resolved != expected)
        return std::nullopt;
    return resolved;
}

} // namespace

QString resolvedPath(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QChar(u'\0')))
        return QString();
    // Name by name, as the system walks it: a link is followed before a ".." after it applies, so "a/link/.."
    // is the folder that holds the link's target, not "a". What is resolved so far holds no link, so ".." on it is
    // plain text.
    QString resolved;
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            resolved.truncate(qMax<qsizetype>(resolved.lastIndexOf(QLatin1Char('/')), 0));
            continue;
        }
        resolved += QLatin1Char('/') + name;
        const QFileInfo info(resolved);
        if (info.isSymLink()) {
            resolved = info.canonicalFilePath();
            // A dangling link resolves to nothing.
            if (resolved.isEmpty())
                return QString();
            if (resolved == QLatin1String("/"))
                resolved.clear();
        }
    }
    return resolved.isEmpty() ? QStringLiteral("/") : resolved;
}

std::optional<QString> resolvedInside(const QString& path, const QString& folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString resolved = resolvedPath(path);
    if (root.isEmpty() || resolved.isEmpty() || !strictlyInside(resolved, root))
        return std::nullopt;
    return resolved;
}

static std::optional<QString> pageFileByName(const QString& home, const QString& path, PageFileUse use)
{
    const QString root = QFileInfo(home).canonicalFilePath();
    const QString resolved = resolvedPath(path);
    if (root.isEmpty() || resolved.isEmpty())
        return std::nullopt;
    const std::optional<QString> data = ownedFolder(root, QStringLiteral("tmp"));
    if (data && strictlyInside(resolved, *data))
        return resolved;
    if (use == PageFileUse::Write)
        return std::nullopt;
    const std::optional<QString> pages = ownedFolder(root, QStringLiteral("webApp"));
    if (pages && strictlyInside(resolved, *pages))
        return resolved;
    return std::nullopt;
}

std::optional<QString> pageFile(const QString& home, const QString& path, PageFileUse use)
{
    std::optional<QString> resolved = pageFileByName(home, path, use);
    // A second name of a file is not told from its first by the path: a hard link planted in the pages' folders
    // to the core's configuration or keys would read them. A file with more than one name is not read.
    struct stat st{};
    if (resolved && use == PageFileUse::Read && ::stat(QFile::encodeName(*resolved).constData(), &st) == 0 &&
        !S_ISDIR(st.st_mode) && st.st_nlink > 1)
        return std::nullopt;
    return resolved;
}

} // namespace platform
