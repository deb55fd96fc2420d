#pragma once
// A launched application delegate over a user folder of its own, with the outside world scripted: ending the
// application, the web browser, network reachability and the alerts.

#include "app/kivMacAppDelegate.h"
#include "platform/AlertService.h"
#include "platform/Bundle.h"
#include "platform/UserFolders.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::UserFolders::setRoot(folder.path());
        terminations = 0;
        opened.clear();
        alerts.clear();
        requests.clear();
        delegate = std::make_unique<kivMacAppDelegate>();
        delegate->terminate = [this] { ++terminations; };
        delegate->openUrl = [this](const QUrl& url) { opened << url; };
        delegate->reachabilityProbe = [this] { return reachability; };
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            alerts << alert.informativeText;
            return alertAnswer;
        });
    }
    void TearDown() override
    {
        delegate.reset();
        platform::setAlertChoiceHandler({});
        platform::Bundle::setResourceRoot(QString());
        platform::UserFolders::setRoot(QString());
    }
    void launch()
    {
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
    }
    // Launched, with the main window open (the quote login has ended).
    void launchToMainWindow()
    {
        launch();
        delegate->afterInit();
        followRequests();
    }
    EUMainView* mainView() const { return delegate->mainView(); }

    // One function request as the main view received it.
    struct ScreenRequest {
        bool trade = false;
        QString gpcode;
        qint32 setcode = 0;
        qint32 typeID = 0;
        qint32 pareOne = 0;
        qint32 paraTwo = 0;
        QString pareThree;
        bool operator==(const ScreenRequest&) const = default;
    };
    // From now on, the main view's function requests are kept in requests.
    void followRequests()
    {
        QObject::connect(mainView(), &EUMainView::processRequested, mainView(),
                         [this](bool trade, const QString& code, qint32 setcode, qint32 typeID, qint32 one,
                                qint32 two, const QString& three) {
                             requests << ScreenRequest{trade, code, setcode, typeID, one, two, three};
                         });
    }
    QList<ScreenRequest> requests;
    EGetData& hub() const { return *delegate->mainGetdata; }

    QTemporaryDir folder;
    std::unique_ptr<kivMacAppDelegate> delegate;
    int terminations = 0;
    QList<QUrl> opened;
    qint32 reachability = 1;
    QStringList alerts;
    qint32 alertAnswer = 0;
};
