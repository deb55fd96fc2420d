#include "platform/PageFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "rorezavo/fileinside.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::optional<QByteArray> readFileInside(const QString& folder, const QString& relative, qint64 maxSize)
{
    const int fd = clibOpenInside(QFile::encodeName(folder).constData(), QFile::encodeName(relative).constData(),
                                  O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    if (file.size() > maxSize)
        return std::nullopt;
    QByteArray bytes = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maxSize)
        return std::nullopt;
    return bytes;
}

std::optional<QString> pageFileName(const QString& name, PageFileUse use)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(u'\0')))
        return std::nullopt;
    const QString plain = QDir::cleanPath(name);
    const qsizetype slash = plain.indexOf(QLatin1Char('/'));
    if (slash <= 0 || slash + 1 >= plain.size())
        return std::nullopt;
    const QString top = plain.left(slash);
    if (top == QLatin1String("tmp") || (use == PageFileUse::Read && top == QLatin1String("webApp")))
        return plain;
    return std::nullopt;
}

std::optional<QByteArray> readPageFile(const QString& home, const QString& name, qint64 maxSize)
{
    const std::optional<QString> plain = pageFileName(name, PageFileUse::Read);
    return plain ? readFileInside(home, *plain, maxSize) : std::nullopt;
}

bool writePageFile(const QString& home, const QString& name, const QByteArray& bytes, int* error)
{
    const std::optional<QString> plain = pageFileName(name, PageFileUse::Write);
    errno = EINVAL;
    const bool written = plain && clibReplaceFileInside(QFile::encodeName(home).constData(),
                                                        QFile::encodeName(*plain).constData(), bytes.constData(),
                                                        size_t(bytes.size()), true);
    if (error)
        *error = written ? 0 : (errno ? errno : EIO);
    return written;
}

} // namespace platform
