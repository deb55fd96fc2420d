// The web engine module as the pages load it: a page panel and a home page's controller whose module is missing or
// is no module of ours show, offscreen, why there is no page in its place, and nothing crashes; with the module
// back the same process shows pages again.

#include "WebFixture.h"
#include "support/NamedControl.h"

#include "ui/shell/EUWebView.h"
#include "ui/shell/KivWebEngineLoader.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>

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

} // namespace
