// The web engine module as the pages load it: a page panel and a home page's controller whose module is missing or
// is no module of ours show, offscreen, why there is no page in its place, and nothing crashes; with the module
// back the same process shows pages again.

#include "WebFixture.h"
#include "support/NamedControl.h"
#include "support/Patience.h"

#include "ui/shell/EUWebView.h"
#include "ui/shell/KivWebEngine.h"
#include "ui/shell/KivWebEngineLoader.h"
#include "util/KivUtil.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <memory>
#include <thread>

namespace {

class WebModule : public WebFixture {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        shipped = kivweb::engineModuleFiles();
    }
    void TearDown() override
    {
        kivweb::setEngineModuleFiles(shipped);
        WebFixture::TearDown();
    }

    // Pixels of the panel below its toolbar that are not its white background.
    static int inkBelowToolbar(QWidget& widget)
    {
        const QImage image = widget.grab().toImage();
        int ink = 0;
        for (int y = 24; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += image.pixel(x, y) != qRgb(255, 255, 255);
        return ink;
    }

    QStringList shipped;
};

TEST_F(WebModule, AMissingOrForeignModuleShowsWhyInThePagesPlace)
{
    const QString garbage = dir.filePath(QStringLiteral("garbage.so"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a shared object\n");
    }
    const struct {
        const char* name;
        QString file;
    } cases[] = {
        {"missing", dir.filePath(QStringLiteral("absent/qinghe-web.so"))},
        {"not a library", garbage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kivweb::setEngineModuleFiles({c.file});

        const QString address = QStringLiteral("http://127.0.0.1/news.html");
        EUWebView panel(QRect(0, 0, 600, 400), nullptr);
        panel.showWeb(address);
        panel.show();
        EXPECT_EQ(panel.webView1(), nullptr);
        EXPECT_EQ(kivweb::engine(), nullptr);
        EXPECT_TRUE(kivweb::engineError().contains(c.file)) << kivweb::engineError().toStdString();
        EXPECT_EQ(panel.placeholderText(), kivweb::engineMissingText() + QLatin1Char('\n') + address);
        EXPECT_GT(inkBelowToolbar(panel), 0) << "the reason is drawn in the page's place";
        // The toolbar still works without a page.
        namedControl<QPushButton>(panel, "refreshButton")->click();
        namedControl<QPushButton>(panel, "backButton")->click();

        KivWebViewController controller(nullptr, QStringLiteral("bridge.html"));
        QWidget* view = controller.view();
        ASSERT_EQ(view, &controller);
        EXPECT_EQ(controller.webView(), nullptr);
        auto* missing = view->findChild<QLabel*>(QStringLiteral("engineMissing"));
        ASSERT_NE(missing, nullptr);
        EXPECT_EQ(missing->text(), kivweb::engineMissingText());
        view->resize(750, 600);
        view->show();
        EXPECT_TRUE(missing->isVisible());
        // The page's commands still get their answers where they need no page.
        const QList<QStringList> got = run(controller, webCall(QStringLiteral("kivWebGetCacheData"),
                                                               R"({"WebCacheKey":"none"})"));
        ASSERT_EQ(got.size(), 1);
    }

    // The module back: the next page loads.
    kivweb::setEngineModuleFiles(shipped);
    EUWebView panel(QRect(0, 0, 600, 400), nullptr);
    panel.showWeb(QStringLiteral("data:text/html,<p>back</p>"));
    panel.show();
    ASSERT_NE(panel.webView1(), nullptr) << kivweb::engineError().toStdString();
    EXPECT_EQ(panel.placeholderText(), QString());
    EXPECT_TRUE(kivweb::engineError().isEmpty());
}

// A page's loads as the engine reports them.
struct LoadCount : KivWebPageClient {
    bool acceptNavigation(const QUrl&, bool, bool, const QUrl&) override { return true; }
    void pageLoadFinished(bool) override { ++finished; }
    int finished = 0;
};

template <class Cond>
bool waitFor(Cond cond)
{
    const auto deadline = std::chrono::steady_clock::now() + support::kPatience;
    while (!cond() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

TEST_F(WebModule, ClearingTheCachesForgetsThePagesCookies)
{
    // A site that sets a cookie and notes whether each request brought one back.
    QTcpServer site;
    ASSERT_TRUE(site.listen(QHostAddress::LocalHost));
    std::vector<bool> brought;
    QObject::connect(&site, &QTcpServer::newConnection, &site, [&] {
        while (QTcpSocket* socket = site.nextPendingConnection()) {
            auto request = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&brought, socket, request] {
                request->append(socket->readAll());
                if (!request->contains("\r\n\r\n"))
                    return;
                if (request->startsWith("GET /page")) {
                    brought.push_back(request->contains("\r\nCookie: k=v"));
                    // Set by the first page alone: what a later request brings is what the engine kept.
                    const QByteArray cookie = request->startsWith("GET /page1 ") ? "Set-Cookie: k=v; Path=/\r\n" : "";
                    socket->write("HTTP/1.1 200 OK\r\n" + cookie + "Content-Type: text/html\r\n"
                                  "Cache-Control: no-store\r\nContent-Length: 8\r\nConnection: close\r\n\r\n<p>x</p>");
                } else {
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                }
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    KivWebEngine* engine = kivweb::engine();
    ASSERT_NE(engine, nullptr) << kivweb::engineError().toStdString();
    LoadCount client;
    QWidget parent;
    KivWebPageView* page = engine->createPage(KivWebEngine::Profile::Plain, &client, &parent);
    const QString base = QStringLiteral("http://127.0.0.1:%1/page").arg(site.serverPort());
    // One request reaching the site; a load the engine ends without one (while it clears) is made again.
    auto load = [&](int n) {
        const size_t before = brought.size();
        for (int attempt = 0; attempt < 5 && brought.size() == before; ++attempt) {
            const int loads = client.finished;
            page->load(QUrl(base + QString::number(n)));
            // The request reaching the site is what counts: just after the caches are cleared the engine may not
            // report the load's end.
            waitFor([&] { return client.finished > loads || brought.size() > before; });
        }
        return brought.size() == before + 1;
    };
    ASSERT_TRUE(load(1));
    ASSERT_TRUE(load(2));
    ASSERT_EQ(brought, (std::vector<bool>{false, true})) << "the page keeps its cookie";
    KivUtil::deleteCache();
    // The engine forgets its cookies on a thread of its own: a request made at once may still leave with it on a busy
    // machine. A request without it comes within a few loads; an engine that never forgot would bring it every time.
    for (int n = 3; n < 8 && brought.back(); ++n)
        ASSERT_TRUE(load(n));
    EXPECT_EQ(brought.back(), false) << "the cookie is forgotten";
}

} // namespace
