#include "ui/shell/KivWebProfile.h"

#include "platform/FileIO.h"
#include "platform/UserFolders.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace kivweb {
namespace {

bool inside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The path with links resolved as far as it exists; the part that does not exist yet is appended as written.
QString resolvedPath(const QString& cleanPath)
{
    QString existing = cleanPath;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return cleanPath;
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    // A dangling link resolves to nothing: refuse by answering a path no folder contains.
    return canonical.isEmpty() ? QString() : canonical + rest;
}

FrameCommandSink& sinkSlot()
{
    static FrameCommandSink sink = nullptr;
    return sink;
}

} // namespace

QString homeFolder()
{
    return QDir::cleanPath(platform::UserFolders::cachesDirectory() + QStringLiteral("/home"));
}

QString webAppFolder()
{
    return homeFolder() + QStringLiteral("/webApp");
}

QString pageDataFolder()
{
    return homeFolder() + QStringLiteral("/tmp");
}

QUrl homePageUrl(const QString& page)
{
    return QUrl(QStringLiteral("%1://webapp/app/%2").arg(QLatin1String(kHomeScheme), page));
}

void setFrameCommandSink(FrameCommandSink sink)
{
    sinkSlot() = sink;
}

FrameCommandSink frameCommandSink()
{
    return sinkSlot();
}

std::optional<QString> homeFile(const QString& name, bool forWriting)
{
    const QString home = QDir::cleanPath(homeFolder());
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(u'\0')))
        return std::nullopt;
    const QString wanted = QDir::cleanPath(home + QLatin1Char('/') + name);
    if (!inside(wanted, home) || wanted == home)
        return std::nullopt;
    platform::makePrivateFolder(home);
    const QString root = QFileInfo(home).canonicalFilePath();
    const QString path = resolvedPath(wanted);
    if (root.isEmpty() || path.isEmpty() || !inside(path, root) || path == root)
        return std::nullopt;
    // The home also holds the core's configuration and the root keys it trusts: writes stay in the data folder.
    if (forWriting) {
        platform::makePrivateFolder(pageDataFolder());
        const QString data = QFileInfo(pageDataFolder()).canonicalFilePath();
        if (data.isEmpty() || !inside(path, data) || path == data)
            return std::nullopt;
    }
    return path;
}

std::optional<QString> homePagePath(const QUrl& url)
{
    const QString root = QFileInfo(webAppFolder()).canonicalFilePath();
    const QString wanted = QDir::cleanPath(webAppFolder() + QLatin1Char('/') + url.path(QUrl::FullyDecoded));
    const QString path = root.isEmpty() ? QString() : resolvedPath(wanted);
    if (url.host() != QLatin1String("webapp") || path.isEmpty() || !inside(path, root) || path == root)
        return std::nullopt;
    return path;
}

bool engineCanStart()
{
    if (geteuid() != 0)
        return true;
    return !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") ||
           qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox"));
}

} // namespace kivweb
