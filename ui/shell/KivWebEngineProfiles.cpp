#include "ui/shell/KivWebEngineProfiles.h"

#include "ui/shell/KivPageProxy.h"
#include "ui/shell/KivWebEngine.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QMimeDatabase>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace kivweb {
namespace {

// Serves the files of webApp/ and nothing else; the client says which file a URL names.
class HomeSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    HomeSchemeHandler(KivWebEngineHost* host, QObject* parent) : QWebEngineUrlSchemeHandler(parent), m_host(host) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        // Home files go to home pages and to the loads the client starts itself (they have no initiator), never to
        // a page of another origin that names one in a tag: it would read them, or run them as its own script.
        const QUrl initiator = job->initiator();
        if (!initiator.isEmpty() && !isHomeOrigin(initiator)) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const std::optional<QByteArray> bytes = m_host ? m_host->homePageFile(job->requestUrl()) : std::nullopt;
        if (!bytes) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(*bytes);
        buffer->open(QIODevice::ReadOnly);
        const QByteArray mime =
            QMimeDatabase().mimeTypeForFile(job->requestUrl().path(), QMimeDatabase::MatchExtension).name().toUtf8();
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

PageProxy*& proxySlot()
{
    static PageProxy* proxy = nullptr;
    return proxy;
}

// Whether a switch of the engine's command line decides where connections go; the client sets those itself.
bool decidesConnections(const QByteArray& token)
{
    for (const char* name : {"--proxy", "--no-proxy", "--force-webrtc-ip-handling-policy", "--winhttp-proxy"}) {
        if (token.startsWith(name))
            return true;
    }
    return false;
}

// What the engine is started with (it reads its switches once, when the first profile is made). Pages hold the
// user's account data and home pages run trade queries: where their connections go is decided by the client's own
// proxy, for every kind the engine has. The engine sends everything there, loopback addresses included (it would
// go straight to those), and WebRTC only through it (no UDP, whose datagrams no HTTP proxy carries). Switches of
// the same kind given from outside are dropped. When the proxy cannot listen, the engine is pointed at a port
// nothing answers on: pages then reach nothing rather than everything.
void setEngineSwitches(KivWebEngineHost* host)
{
    auto* proxy = new PageProxy(host, QCoreApplication::instance());
    quint16 port = 1;
    if (proxy->listen())
        port = proxy->port();
    else
        qWarning("the pages' proxy cannot listen on the loopback address; pages reach nothing");
    proxySlot() = proxy;
    QList<QByteArray> tokens;
    for (const QByteArray& token : qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ')) {
        if (!token.isEmpty() && !decidesConnections(token))
            tokens.append(token);
    }
    tokens << "--proxy-server=http://127.0.0.1:" + QByteArray::number(port) << "--proxy-bypass-list=<-loopback>"
           << "--force-webrtc-ip-handling-policy=disable_non_proxied_udp";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", tokens.join(' '));
}

// Takes the peer connection's constructor out of each document's window as it is made. Only a first line: a frame's
// first, empty document gets no injected script and keeps it, and what decides where WebRTC connects is the pages'
// proxy (setEngineSwitches). Watching every insertion to strip such frames hung pages that put a frame in a shadow
// root, and missed others all the same.
const char* const kNoPeerConnections = R"JS((function () {
  try { delete window.RTCPeerConnection; delete window.webkitRTCPeerConnection; } catch (e) {}
})();)JS";

// Neither profile looks up or connects to hosts a page merely names; documents go without the peer connection's
// constructor, a first line before the pages' proxy.
void keepToRequests(QWebEngineProfile* profile)
{
    profile->settings()->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    profile->settings()->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    QWebEngineScript noPeers;
    noPeers.setName(QStringLiteral("kiv-no-peer-connections"));
    noPeers.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noPeers.setWorldId(QWebEngineScript::MainWorld);
    noPeers.setRunsOnSubFrames(true);
    noPeers.setSourceCode(QLatin1String(kNoPeerConnections));
    profile->scripts()->insert(noPeers);
}

// The engine's switches and the three schemes, once, before the first profile.
void registerSchemes(KivWebEngineHost* host)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    setEngineSwitches(host);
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

const PageProxy* pageProxy()
{
    return proxySlot();
}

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
    registerSchemes(host);
    profile = new QWebEngineProfile(QCoreApplication::instance());
    profile->setHttpUserAgent(profile->httpUserAgent() + QLatin1String(kUserAgentSuffix));
    profile->installUrlSchemeHandler(kHomeScheme, new HomeSchemeHandler(host, profile));
    // Only "kiv-frame" commands are handed on; "js-frame" is refused.
    profile->installUrlSchemeHandler(kCommandScheme, new CommandSchemeHandler(host, profile));
    profile->installUrlSchemeHandler(kRefusedCommandScheme, new CommandSchemeHandler(nullptr, profile));
    profile->setUrlRequestInterceptor(new HomeFrameGuard(host, profile));
    keepToRequests(profile);
    refuseDownloads(profile);
    return profile;
}

QWebEngineProfile* plainProfile(KivWebEngineHost* host)
{
    QWebEngineProfile*& profile = plainSlot();
    if (profile)
        return profile;
    registerSchemes(host);
    profile = new QWebEngineProfile(QCoreApplication::instance());
    for (const char* name : {kCommandScheme, kRefusedCommandScheme})
        profile->installUrlSchemeHandler(name, new CommandSchemeHandler(nullptr, profile));
    keepToRequests(profile);
    refuseDownloads(profile);
    return profile;
}

} // namespace kivweb
