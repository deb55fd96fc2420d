// The web engine module: the pages' views over Qt WebEngine, loaded by the client when it first shows a page. It
// links Qt alone; what it needs of the client comes through KivWebEngine.h.

#include "ui/shell/KivWebEngine.h"
#include "ui/shell/KivPageProxy.h"
#include "ui/shell/KivWebEngineProfiles.h"

#include <QAuthenticator>

#include <QLoggingCategory>
#include <QObject>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.ui.web.debug" on.
Q_LOGGING_CATEGORY(lcWebEngine, "qh.ui.web", QtInfoMsg)

// A home page: every navigation goes through the client's check, alerts only to the log.
class HomePage : public QWebEnginePage {
public:
    HomePage(QWebEngineProfile* profile, KivWebPageClient* client, QObject* parent)
        : QWebEnginePage(profile, parent), m_client(client)
    {
        // The pages' proxy asks for credentials a home page never has: the request fails at once (left unanswered,
        // the view would hold it for a dialog of its own).
        connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
                [](const QUrl&, QAuthenticator* authenticator, const QString&) { *authenticator = QAuthenticator(); });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        return !m_client || m_client->acceptNavigation(url, type == NavigationTypeTyped, isMainFrame, this->url());
    }
    void javaScriptAlert(const QUrl&, const QString& msg) override
    {
        qCDebug(lcWebEngine, "message '%s'", qPrintable(msg));
    }

private:
    KivWebPageClient* m_client;
};

class PageView : public QWebEngineView, public KivWebPageView {
public:
    using QWebEngineView::QWebEngineView;
    QWidget* widget() override { return this; }
    void load(const QUrl& url) override { QWebEngineView::load(url); }
    void back() override { QWebEngineView::back(); }
    void forward() override { QWebEngineView::forward(); }
    void reload() override { QWebEngineView::reload(); }
    QUrl url() const override { return QWebEngineView::url(); }
    QString title() const override { return QWebEngineView::title(); }
    void runJavaScript(const QString& script) override { page()->runJavaScript(script); }
};

} // namespace

class KivWebEngineModule : public QObject, public KivWebEngine {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KivWebEngine_iid)
    Q_INTERFACES(KivWebEngine)

public:
    void setHost(KivWebEngineHost* host) override { m_host = host; }

    KivWebPageView* createPage(Profile profile, KivWebPageClient* client, QWidget* parent) override
    {
        auto* view = new PageView(parent);
        if (profile == Profile::Home) {
            // A home page never answers the pages' proxy: its connections stay with the hosts the client allows.
            view->setPage(new HomePage(kivweb::homeProfile(m_host), client, view));
        } else {
            auto* page = new QWebEnginePage(kivweb::plainProfile(m_host), view);
            // Pages shown by address go anywhere: they prove it to the pages' proxy with what only their profile
            // is given (its first load is asked, and the profile then sends it with every later connection).
            connect(page, &QWebEnginePage::proxyAuthenticationRequired, page,
                    [](const QUrl&, QAuthenticator* authenticator, const QString&) {
                        if (const kivweb::PageProxy* proxy = kivweb::pageProxy()) {
                            authenticator->setUser(kivweb::PageProxy::plainUser());
                            authenticator->setPassword(proxy->plainPassword());
                        }
                    });
            view->setPage(page);
        }
        if (client) {
            connect(view, &QWebEngineView::loadStarted, view, [client] { client->pageLoadStarted(); });
            connect(view, &QWebEngineView::loadFinished, view, [client](bool ok) { client->pageLoadFinished(ok); });
            connect(view, &QWebEngineView::titleChanged, view,
                    [client](const QString& title) { client->pageTitleChanged(title); });
        }
        return view;
    }

    void clearCookies() override
    {
        for (QWebEngineProfile* profile : kivweb::madeProfiles())
            profile->cookieStore()->deleteAllCookies();
    }

    void clearHttpCache() override
    {
        for (QWebEngineProfile* profile : kivweb::madeProfiles())
            profile->clearHttpCache();
    }

private:
    KivWebEngineHost* m_host = nullptr;
};

#include "KivWebEngineModule.moc"
