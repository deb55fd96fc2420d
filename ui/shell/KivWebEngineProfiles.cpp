#include "ui/shell/KivWebEngineProfiles.h"

#include "ui/shell/KivWebEngine.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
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

constexpr qint64 kMaxPageFileSize = 16 * 1024 * 1024;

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

// What the engine is started with (it reads its switches once, when the first profile is made). Pages hold the
// user's account data and home pages run trade queries; what they reach goes through the request guard, but
// WebRTC's peer connections would reach any host past it, with STUN and TURN requests carrying what the page
// chose. The engine sends WebRTC no UDP of its own and no connection but through a proxy.
void setEngineSwitches()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

// Takes the peer connection's constructor out of a document's window, and out of every frame's window as soon as
// the frame is put in (a new frame's first, empty document gets no injected script, and its window is the page's
// to use at once): on any insertion (which the mutation event tells synchronously, whatever the call) and after
// each document.write, whose parser inserts without that event; the frames' own write calls are patched too.
const char* const kNoPeerConnections = R"JS((function () {
  var names = ['RTCPeerConnection', 'webkitRTCPeerConnection'];
  function strip(w) {
    try {
      if (!w || w.__kivNoPeers) return;
      for (var i = 0; i < names.length; ++i) delete w[names[i]];
      Object.defineProperty(w, '__kivNoPeers', {value: true});
      ['write', 'writeln'].forEach(function (name) {
        var original = w.Document.prototype[name];
        w.Document.prototype[name] = function () {
          var result = original.apply(this, arguments);
          stripFrames(this);
          return result;
        };
      });
      w.addEventListener('DOMNodeInserted', function (e) { stripFrames(e.target); }, true);
    } catch (e) {}
  }
  function stripFrames(root) {
    try {
      var all = [root];
      if (root && root.querySelectorAll)
        all = all.concat(Array.prototype.slice.call(root.querySelectorAll('iframe, frame, object, embed')));
      for (var i = 0; i < all.length; ++i)
        if (all[i] && all[i].contentWindow) { strip(all[i].contentWindow); stripFrames(all[i].contentDocument); }
    } catch (e) {}
  }
  strip(window);
})();)JS";

// Neither profile looks up or connects to hosts a page merely names, nor gives pages peer connections: with no
// UDP, WebRTC would still reach a TURN server over TCP, so documents go without the constructor.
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
void registerSchemes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    setEngineSwitches();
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
    keepToRequests(profile);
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
    keepToRequests(profile);
    refuseDownloads(profile);
    return profile;
}

} // namespace kivweb
