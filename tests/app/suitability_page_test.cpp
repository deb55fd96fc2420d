// The shipped suitability page in the offscreen web engine, over the application's real session core and the
// loopback market process: its commands are answered through the bridge (the level kept and read back, the result
// saved under tmp/, uploaded to the market's file store and downloaded again), and the window ends on its close.

#include "CoreLaunchFixture.h"

#include "peers/market/MarketProcess.h"
#include "ui/shell/KivWebViewController.h"
#include "ui/shell/LoginSDXWindowController.h"
#include "support/Patience.h"

#include <QDirIterator>
#include <QTest>

namespace {

class OutcomeRecorder : public KivVCProtocol1 {
public:
    QStringList messages;
    void OnPushVC(const QVariantMap& message) override { messages << message.value("MSGTYPE").toString(); }
};

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SuitabilityPage : public CoreLaunchFixture {
protected:
    void SetUp() override
    {
        CoreLaunchFixture::SetUp();
        KivWebHost::setShared(delegate.get());
        store = folder.filePath(QStringLiteral("store/"));
        market = std::make_unique<peers::MarketProcess>(
            QFile::encodeName(home + QStringLiteral("Certificate/")).toStdString(), QFile::encodeName(store).toStdString());
        QString error;
        ASSERT_TRUE(market->start({0, 0}, error)) << error.toStdString();
    }
    void stopServers() override
    {
        KivWebHost::setShared(nullptr);
        market.reset();
    }

    QString store;
    std::unique_ptr<peers::MarketProcess> market;
};

TEST_F(SuitabilityPage, ThePagesStepsGoThroughTheBridgeAndTheWindowClosesAtTheirEnd)
{
    launch();
    unzip();
    pointEngineAt(market->inetPort());
    startCore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loginsOk == 1; }, support::kPatienceMs));

    LoginSDXWindowController controller(nullptr);
    OutcomeRecorder outcome;
    controller.setVcdelegate(&outcome);
    QStringList answers; // the call-back scripts the page got, for the failure message
    QObject::connect(controller.fxcpvc(), &KivWebViewController::scriptSent,
                     [&answers](const QString& script) { answers << script; });
    QSignalSpy loaded(controller.fxcpvc(), &KivWebViewController::pageLoaded);
    ASSERT_TRUE(loaded.wait(support::kPatienceMs));
    ASSERT_TRUE(loaded.first().first().toBool());
    controller.fxcpvc()->webView()->runJavaScript(QStringLiteral(
        "document.querySelectorAll('input[value=\"2\"]').forEach(function (e) { e.checked = true; });"
        "submitAssessment();"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcome.messages.isEmpty(); }, support::kPatienceMs))
        << answers.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(outcome.messages, QStringList{"kivSDXCheckOK"});
    EXPECT_FALSE(controller.mainWindow()->isVisible());

    EXPECT_EQ(delegate->CenterobjectForKey(QStringLiteral("SDXRiskLevel")).toString(), QStringLiteral("稳健型"));
    const QByteArray saved = contentOf(home + QStringLiteral("tmp/fxcp_result.html"));
    EXPECT_TRUE(saved.contains("风险承受能力：稳健型")) << saved.toStdString();
    // The file store holds the upload under the firm's folder; the download brought the same bytes back.
    QStringList uploaded;
    for (QDirIterator it(store, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        uploaded << it.next();
    ASSERT_EQ(uploaded.size(), 1) << uploaded.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(uploaded[0].contains(QStringLiteral("SDX"))) << uploaded[0].toStdString();
    EXPECT_EQ(contentOf(uploaded[0]), saved);
    EXPECT_EQ(contentOf(home + QStringLiteral("tmp/fxcp_check.html")), saved);
}

} // namespace
