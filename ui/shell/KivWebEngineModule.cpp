// The web engine module: the pages' views over Qt WebEngine, loaded by the client when it first shows a page. It
// links Qt alone; what it needs of the client comes through KivWebEngine.h.

#include "ui/shell/KivWebEngine.h"
#include "ui/shell/KivWebEngineProfiles.h"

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
        if (profile == Profile::Home)
            view->setPage(new HomePage(kivweb::homeProfile(m_host), client, view));
        else
            view->setPage(new QWebEnginePage(kivweb::plainProfile(), view));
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
