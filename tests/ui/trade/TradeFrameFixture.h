/*
 * Stands in for the main view with recorders that turn delegate calls into strings, and gives each
 * test a hub over its own quote and trade clients. The folder roots and alert handlers are
 * process-wide, so SetUp points them at this fixture and TearDown clears them before its members
 * go. A derived SetUp calls this one first and then replaces what it needs.
 */
#pragma once
// The trade panel's pieces offscreen with the hub they read, the alerts scripted, and the main view's two roles
// (where trade and quote requests go, and what the panel's buttons and overlays ask of it) recorded.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/ClientInfo.h"
#include "platform/AlertService.h"
#include "platform/Bundle.h"
#include "platform/UserFolders.h"
#include "ui/kit/OperDelegates.h"
#include "ui/kit/TradeDelegate.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// Where the panel sends its requests: "trade <typeID> <paraOne> <paraTwo>" and "hq <address> <typeID> <paraOne>".
class ProcessRecorder : public OperProcessDelegate {
public:
    QStringList calls;
    qint32 getHQCurrFunc() override { return 0; }
    qint32 getTradeCurrFunc() override { return 0; }
    // The code, typeID and pareOne are kept, the second and last arguments dropped: ("600000", 1,
    // 5, 2, 0) is recorded as "hq 600000 5 2".
    void getHQProcess(QString gpcode, qint32, qint32 typeID, qint32 pareOne, qint32) override
    {
        calls << QStringLiteral("hq %1 %2 %3").arg(gpcode, QString::number(typeID), QString::number(pareOne));
    }
    void getKeyBoardEvent(QKeyEvent*) override {}
    // The stock code is not recorded: ("600000", 1, 6106, 0, 0, "") leaves "trade 6106 0 0", so
    // calls alone cannot tell two stocks apart.
    void getTradeProcess(QString, qint32, qint32 typeID, qint32 pareOne, qint32 paraTwo,
                         QString) override
    {
        calls << QStringLiteral("trade %1 %2 %3").arg(typeID).arg(pareOne).arg(paraTwo);
    }
    void getTheTitleName(const QString&) override {}
    void getTheGridType() override {}
    std::optional<StockInfo> getNextStockInfo(const QString&, qint32) override { return std::nullopt; }
    std::optional<StockInfo> getPreStockInfo(const QString&, qint32) override { return std::nullopt; }
    void closeKeyBoard() override {}
    void startReconnect() override {}
};

// What the panel and its overlays ask of the main view.
class TradeRecorder : public TradeDelegate {
public:
    QStringList calls;
    void minButtonClick() override { calls << QStringLiteral("min"); }
    void closeButtonClick() override { calls << QStringLiteral("close"); }
    void lockButtonClick() override { calls << QStringLiteral("lock"); }
    void unlockButtonClick() override { calls << QStringLiteral("unlock"); }
    void changeSizeButtonClick(qint32 flag) override { calls << QStringLiteral("size %1").arg(flag); }
    void tradeDBPHZunlockscreen() override { calls << QStringLiteral("DBPHZunlock"); }
    void tradeDBPHZinputGDDM() override { calls << QStringLiteral("DBPHZinput"); }
};

class TradeFrameFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(QStringLiteral(QH_TRADE_TEST_DATA));
        // Answers at once without opening a modal box, so the code that raised the alert goes on
        // within the same call.
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return 1;
        });
        // Only the informative text is kept. choiceAnswer is read when the alert comes, so a test
        // may change it after SetUp.
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            alerts << alert.informativeText;
            return choiceAnswer;
        });
        hub.clientinfos = std::make_shared<ClientInfo>();
    }
    void TearDown() override
    {
        // Both handlers captured this, and a later alert would call into a destroyed fixture if
        // they stayed.
        platform::setAlertHandler({});
        platform::setAlertChoiceHandler({});
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }

    QTemporaryDir dir;
    EComm quote;
    ETradeComm trade;
    // Takes the addresses of quote and trade, so it is declared after them and destroyed before
    // them.
    EGetData hub{&quote, &trade};
    ProcessRecorder process;
    TradeRecorder delegate;
    QStringList alerts;
    qint32 choiceAnswer = 1;
};
