#pragma once
// The status and settings sheets over a real data hub: a broker configuration naming two quote sites and two
// trade sites, each a loopback server of its own, the real local cache under a temporary home, and a recorder of
// what the sheets ask of the application delegate.

#include "client/protocol/HubFixture.h"
#include "peers/QuoteServer.h"
#include "peers/TradeServer.h"
#include "ui/kit/RecordingShowDelegate.h"
#include "ui/shell/SysWindowControllers.h"

#include <QDir>
#include <QPainter>
#include <QTest>

#include <memory>

class SheetFixture : public HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        for (auto* server : {&quoteA, &quoteB})
            ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        for (auto* server : {&tradeA, &tradeB})
            ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        writeConfiguration({QStringLiteral("127.0.0.1:%1").arg(quoteA.serverPort()),
                            QStringLiteral("127.0.0.1:%1").arg(quoteB.serverPort())},
                           {QStringLiteral("127.0.0.1:%1").arg(tradeA.serverPort()),
                            QStringLiteral("127.0.0.1:%1").arg(tradeB.serverPort())},
                           false);
        hub.InitHqInfo();
        ASSERT_TRUE(hub.clientinfos);
        ASSERT_EQ(hub.clientinfos->localhqsites.tradesites.size(), 2);
        // The configuration starts each list at a random site; the tests start at the first.
        hub.clientinfos->localhqsites.nlastindex = 0;
        hub.clientinfos->localjysites.nlastindex = 0;
        hub.clientinfos->caches->SaveLocalHqSite(&hub.clientinfos->localhqsites);
        hub.clientinfos->caches->SaveLocalJySite(&hub.clientinfos->localjysites);
        hub.refreshTime = 10;
        hub.njylockspan = 30;
        main = std::make_unique<KivWindow>(QRect(100, 100, 800, 500), true);
        main->show();
    }
    void TearDown() override
    {
        statController.reset();
        configController.reset();
        statWindow.reset();
        configWindow.reset();
        main.reset();
        HubFixture::TearDown();
    }

    EUSysStat& openStatus()
    {
        if (!statController) {
            statWindow = std::make_unique<KivWindow>(QRect(0, 0, 300, 150), false);
            statController = std::make_unique<SysStatWindowController>(statWindow.get(), &hub);
            statController->mainView()->setShowDelegate(&recorder);
        }
        statWindow->beginSheetOver(main.get());
        statController->mainView()->reloadData();
        return *statController->mainView();
    }

    EUSysConfig& openSettings()
    {
        if (!configController) {
            configWindow = std::make_unique<KivWindow>(QRect(0, 0, 500, 320), false);
            configController = std::make_unique<SysConfigWindowController>(configWindow.get(), &hub);
            configController->mainView()->setShowDelegate(&recorder);
        }
        configWindow->beginSheetOver(main.get());
        configController->mainView()->showInfo();
        return *configController->mainView();
    }

    // The main window with the sheet drawn where a sheet hangs: at the top, centred.
    void saveOverMain(KivWindow& sheet, const QString& name)
    {
        QImage picture = main->grab().toImage();
        const QImage drawn = sheet.grab().toImage();
        QPainter painter(&picture);
        painter.drawImage(QPoint((picture.width() - drawn.width()) / 2, 0), drawn);
        painter.end();
        const QString folder = QDir::current().filePath(QStringLiteral("screens"));
        QDir().mkpath(folder);
        picture.save(QDir(folder).filePath(name));
    }

    peers::QuoteServer quoteA, quoteB;
    peers::TradeServer tradeA, tradeB;
    RecordingShowDelegate recorder;
    std::unique_ptr<KivWindow> main, statWindow, configWindow;
    std::unique_ptr<SysStatWindowController> statController;
    std::unique_ptr<SysConfigWindowController> configController;
};
