#pragma once
// The web engine as the pages use it. The engine (a browser with Qt Quick and QML under it) lives in a module of
// its own that the client loads when it first shows a page (KivWebEngineLoader.h), so that starting the client
// and every screen without a page never load it. The pages' controllers talk to it only through these classes.
// Main thread only.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <optional>

class QWidget;

namespace kivweb {

// The home pages' scheme ("kivhome://webapp/<path>") and the two schemes pages navigate to for a command.
inline constexpr const char* kHomeScheme = "kivhome";
inline constexpr const char* kCommandScheme = "kiv-frame";
inline constexpr const char* kRefusedCommandScheme = "js-frame";

// The URL is a home page's.
inline bool isHomePage(const QUrl& url)
{
    return url.scheme() == QLatin1String(kHomeScheme) && url.host() == QLatin1String("webapp");
}

// The origin is the home pages' own ("kivhome://webapp"): content that came from the home folder.
inline bool isHomeOrigin(const QUrl& origin)
{
    return isHomePage(origin) && origin.path().isEmpty() && origin.port() == -1 && origin.userInfo().isEmpty();
}

// The scheme is one of the two command schemes.
inline bool isCommandScheme(const QString& scheme)
{
    return scheme == QLatin1String(kCommandScheme) || scheme == QLatin1String(kRefusedCommandScheme);
}

} // namespace kivweb

// What a page asks of its owner. The owner outlives the page's view (it deletes the view first).
class KivWebPageClient {
public:
    virtual ~KivWebPageClient() = default;
    // A navigation of a home page (of its main frame, or of a frame below it), with the address the page shows
    // now: true lets it go on. Pages shown by address go anywhere without asking.
    virtual bool acceptNavigation(const QUrl& url, bool typed, bool isMainFrame, const QUrl& shown) = 0;
    virtual void pageLoadStarted() {}
    virtual void pageLoadFinished(bool ok) = 0;
    virtual void pageTitleChanged(const QString&) {}
};

// One page in its view. It is the widget() it shows in: deleting either deletes both.
class KivWebPageView {
public:
    virtual ~KivWebPageView() = default;
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;
    virtual void back() = 0;
    virtual void forward() = 0;
    virtual void reload() = 0;
    virtual QUrl url() const = 0;
    virtual QString title() const = 0;
    virtual void runJavaScript(const QString& script) = 0;
};

// The user's own HTTP proxy, through which the pages' connections go when one is set: plain HTTP as requests in
// absolute form, everything else tunnelled (CONNECT).
struct KivWebUpstreamProxy {
    QString host;
    quint16 port = 0;
    QString user, password; // no credentials when the user is empty
};

// What the engine asks of the client for the pages.
class KivWebEngineHost {
public:
    virtual ~KivWebEngineHost() = default;
    // The bytes of the home folder's file that a URL of the home scheme names, read through the client's one open
    // of the pages' files; nothing when it may not be served.
    virtual std::optional<QByteArray> homePageFile(const QUrl& url) const = 0;
    // Whether a home page may send a request to the URL; the engine refuses the rest before anything is sent.
    virtual bool pageMayRequest(const QUrl& url) const = 0;
    // Whether a home page may open a connection to the host (an international name in its ASCII form, as the engine
    // sends it) and port (a tunnel: HTTPS, WebSockets, WebRTC's TURN).
    virtual bool pageMayConnect(const QString& host, int port) const = 0;
    // The user's HTTP proxy that every page's connections go through; nothing for direct connections.
    virtual std::optional<KivWebUpstreamProxy> upstreamProxy() const = 0;
    // A frame below a home page's main frame navigated to the command URL; the initiator is the origin of the
    // content that started the navigation (empty when none).
    virtual void frameCommand(const QUrl& url, const QUrl& initiator) = 0;
};

class KivWebEngine {
public:
    // Home pages: the home scheme, commands and their checks, nothing downloaded, no other site's frames or
    // scripts, no request to a host the client does not allow. Plain pages: shown by address, no home scheme, no commands, nothing downloaded.
    enum class Profile { Home, Plain };

    virtual ~KivWebEngine() = default;
    // Once, before the first page; the host outlives the engine.
    virtual void setHost(KivWebEngineHost* host) = 0;
    // A page view, a child of parent; the client hears of its loads and, for home pages, judges its navigations.
    virtual KivWebPageView* createPage(Profile profile, KivWebPageClient* client, QWidget* parent) = 0;
    // Forget the cookies, or the cached responses, of every page shown so far (both profiles).
    virtual void clearCookies() = 0;
    virtual void clearHttpCache() = 0;
};

#define KivWebEngine_iid "qinghe.KivWebEngine/3"
Q_DECLARE_INTERFACE(KivWebEngine, KivWebEngine_iid)
