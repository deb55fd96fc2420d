#include "ui/shell/KivWebProfile.h"

#include "platform/FileIO.h"
#include "platform/UserFolders.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <unistd.h>

namespace kivweb {
namespace {

constexpr qint64 kMaxPageFileSize = 16 * 1024 * 1024;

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

// Serves the files of webApp/ and nothing else.
class HomeSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QUrl url = job->requestUrl();
        const QString root = QFileInfo(webAppFolder()).canonicalFilePath();
        const QString wanted = QDir::cleanPath(webAppFolder() + QLatin1Char('/') + url.path(QUrl::FullyDecoded));
        const QString path = root.isEmpty() ? QString() : resolvedPath(wanted);
        if (url.host() != QLatin1String("webapp") || path.isEmpty() || !inside(path, root) || path == root) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        QFile file(path);
        if (file.size() > kMaxPageFileSize || !file.open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(file.readAll());
        buffer->open(QIODevice::ReadOnly);
        const QByteArray mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
        job->reply(mime, buffer);
    }
};

FrameCommandSink& frameCommandSink()
{
    static FrameCommandSink sink = nullptr;
    return sink;
}

// The command schemes load nothing: the main frame's commands are read by the navigation check and never
// fetched. A frame's command arrives here, where the origin that started it is known; it is handed on and the
// navigation aborted, so the frame stays as it was.
class CommandSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    CommandSchemeHandler(bool home, QObject* parent) : QWebEngineUrlSchemeHandler(parent), m_home(home) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        if (m_home && frameCommandSink())
            frameCommandSink()(job->requestUrl(), job->initiator());
        job->fail(QWebEngineUrlRequestJob::RequestAborted);
    }

private:
    bool m_home;
};

bool isScriptResource(QWebEngineUrlRequestInfo::ResourceType type)
{
    switch (type) {
    case QWebEngineUrlRequestInfo::ResourceTypeScript:
    case QWebEngineUrlRequestInfo::ResourceTypeWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeSharedWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeServiceWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeObject:
    case QWebEngineUrlRequestInfo::ResourceTypePluginResource:
        return true;
    default:
        return false;
    }
}

// A home page keeps other sites out of its frames and loads no script from elsewhere: whatever runs in it runs
// with its commands.
class HomeFrameGuard : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!isHomePage(info.firstPartyUrl()))
            return;
        const QString scheme = info.requestUrl().scheme();
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame) {
            if (scheme != QLatin1String(kHomeScheme) && scheme != QLatin1String("kiv-frame") &&
                scheme != QLatin1String("js-frame"))
                info.block(true);
        } else if (isScriptResource(info.resourceType()) && scheme != QLatin1String(kHomeScheme)) {
            info.block(true);
        }
    }
};

void refuseDownloads(QWebEngineProfile* profile)
{
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
}

const char* const kUserAgentSuffix = " KivIOS/1.00  KivMacOS/1.00";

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

bool isHomePage(const QUrl& url)
{
    return url.scheme() == QLatin1String(kHomeScheme) && url.host() == QLatin1String("webapp");
}

bool isHomeOrigin(const QUrl& origin)
{
    return isHomePage(origin) && origin.path().isEmpty() && origin.port() == -1 && origin.userInfo().isEmpty();
}

void setFrameCommandSink(FrameCommandSink sink)
{
    frameCommandSink() = sink;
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

void registerSchemes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QWebEngineUrlScheme home(kHomeScheme);
    home.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    home.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(home);
    for (const char* name : {"kiv-frame", "js-frame"}) {
        QWebEngineUrlScheme command(name);
        command.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(command);
    }
}

bool engineCanStart()
{
    if (geteuid() != 0)
        return true;
    return !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") ||
           qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox"));
}

QWebEngineProfile* homeProfile()
{
    static QWebEngineProfile* profile = nullptr;
    if (profile)
        return profile;
    registerSchemes();
    profile = new QWebEngineProfile(QCoreApplication::instance());
    profile->setHttpUserAgent(profile->httpUserAgent() + QLatin1String(kUserAgentSuffix));
    profile->installUrlSchemeHandler(kHomeScheme, new HomeSchemeHandler(profile));
    for (const char* name : {"kiv-frame", "js-frame"})
        profile->installUrlSchemeHandler(name, new CommandSchemeHandler(qstrcmp(name, "kiv-frame") == 0, profile));
    profile->setUrlRequestInterceptor(new HomeFrameGuard(profile));
    refuseDownloads(profile);
    return profile;
}

QWebEngineProfile* plainProfile()
{
    static QWebEngineProfile* profile = nullptr;
    if (profile)
        return profile;
    registerSchemes();
    profile = new QWebEngineProfile(QCoreApplication::instance());
    for (const char* name : {"kiv-frame", "js-frame"})
        profile->installUrlSchemeHandler(name, new CommandSchemeHandler(false, profile));
    refuseDownloads(profile);
    return profile;
}

} // namespace kivweb
