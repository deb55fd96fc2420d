#include "ui/shell/KivWebEngineProfiles.h"

#include "ui/shell/KivWebEngine.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace kivweb {
namespace {

constexpr qint64 kMaxPageFileSize = 16 * 1024 * 1024;

// Serves the files of webApp/ and nothing else; the client says which file a URL names.
class HomeSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    HomeSchemeHandler(KivWebEngineHost* host, QObject* parent) : QWebEngineUrlSchemeHandler(parent), m_host(host) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const std::optional<QString> path = m_host ? m_host->homePagePath(job->requestUrl()) : std::nullopt;
        if (!path) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        QFile file(*path);
        if (file.size() > kMaxPageFileSize || !file.open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(file.readAll());
        buffer->open(QIODevice::ReadOnly);
        const QByteArray mime = QMimeDatabase().mimeTypeForFile(*path, QMimeDatabase::MatchExtension).name().toUtf8();
        job->reply(mime, buffer);
    }

private:
    KivWebEngineHost* m_host;
};

// The command schemes load nothing: the main frame's commands are read by the navigation check and never
// fetched. A frame's command arrives here, where the origin that started it is known; it is handed on and the
// navigation aborted, so the frame stays as it was.
class CommandSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    CommandSchemeHandler(KivWebEngineHost* host, QObject* parent) : QWebEngineUrlSchemeHandler(parent), m_host(host) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        if (m_host)
            m_host->frameCommand(job->requestUrl(), job->initiator());
        job->fail(QWebEngineUrlRequestJob::RequestAborted);
    }

private:
    KivWebEngineHost* m_host;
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
// with its commands. What it may read of the home must not leave either: it sends nothing to a host the client
// does not allow (an image's or a fetch's address carries data as well as a form does).
class HomeFrameGuard : public QWebEngineUrlRequestInterceptor {
public:
    HomeFrameGuard(KivWebEngineHost* host, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), m_host(host) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!isHomePage(info.firstPartyUrl()))
            return;
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        if (!m_host || !m_host->pageMayRequest(url)) {
            info.block(true);
        } else if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame) {
            if (scheme != QLatin1String(kHomeScheme) && !isCommandScheme(scheme))
                info.block(true);
        } else if (isScriptResource(info.resourceType()) && scheme != QLatin1String(kHomeScheme)) {
            info.block(true);
        }
    }

private:
    KivWebEngineHost* m_host;
};

void refuseDownloads(QWebEngineProfile* profile)
{
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
}

const char* const kUserAgentSuffix = " KivIOS/1.00  KivMacOS/1.00";

// The three schemes, once, before the first profile.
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
    for (const char* name : {kCommandScheme, kRefusedCommandScheme}) {
        QWebEngineUrlScheme command(name);
        command.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(command);
    }
}

QWebEngineProfile*& homeSlot()
{
    static QWebEngineProfile* profile = nullptr;
    return profile;
}

QWebEngineProfile*& plainSlot()
{
    static QWebEngineProfile* profile = nullptr;
    return profile;
}

} // namespace

QList<QWebEngineProfile*> madeProfiles()
{
    QList<QWebEngineProfile*> profiles;
    for (QWebEngineProfile* profile : {homeSlot(), plainSlot()}) {
        if (profile)
            profiles.append(profile);
    }
    return profiles;
}

QWebEngineProfile* homeProfile(KivWebEngineHost* host)
{
    QWebEngineProfile*& profile = homeSlot();
    if (profile)
        return profile;
    registerSchemes();
    profile = new QWebEngineProfile(QCoreApplication::instance());
    profile->setHttpUserAgent(profile->httpUserAgent() + QLatin1String(kUserAgentSuffix));
    profile->installUrlSchemeHandler(kHomeScheme, new HomeSchemeHandler(host, profile));
    // Only "kiv-frame" commands are handed on; "js-frame" is refused.
    profile->installUrlSchemeHandler(kCommandScheme, new CommandSchemeHandler(host, profile));
    profile->installUrlSchemeHandler(kRefusedCommandScheme, new CommandSchemeHandler(nullptr, profile));
    profile->setUrlRequestInterceptor(new HomeFrameGuard(host, profile));
    refuseDownloads(profile);
    return profile;
}

QWebEngineProfile* plainProfile()
{
    QWebEngineProfile*& profile = plainSlot();
    if (profile)
        return profile;
    registerSchemes();
    profile = new QWebEngineProfile(QCoreApplication::instance());
    for (const char* name : {kCommandScheme, kRefusedCommandScheme})
        profile->installUrlSchemeHandler(name, new CommandSchemeHandler(nullptr, profile));
    refuseDownloads(profile);
    return profile;
}

} // namespace kivweb
