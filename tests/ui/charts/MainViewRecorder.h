/*
 * Gives a test an OperProcessDelegate to hand to code that opens functions: getHQProcess keeps its
 * typeID in call order and drops its other arguments. The remaining overrides answer 0 or no
 * stock, or do nothing.
 */
#pragma once
// A main view that records the functions the charts ask it to open and does nothing else.

#include "ui/kit/OperDelegates.h"

#include <QList>
#include <QObject>

class MainViewRecorder : public QObject, public OperProcessDelegate {
public:
    // Repeated requests are kept as separate entries and nothing here clears the list, so a later
    // step's check must allow for earlier ones.
    QList<qint32> functions;
    qint32 getHQCurrFunc() override { return 0; }
    qint32 getTradeCurrFunc() override { return 0; }
    void getHQProcess(QString, qint32, qint32 typeID, qint32, qint32) override { functions.append(typeID); }
    void getKeyBoardEvent(QKeyEvent*) override {}
    void getTradeProcess(QString, qint32, qint32, qint32, qint32, QString) override {}
    void getTheTitleName(const QString&) override {}
    void getTheGridType() override {}
    std::optional<StockInfo> getNextStockInfo(const QString&, qint32) override { return std::nullopt; }
    std::optional<StockInfo> getPreStockInfo(const QString&, qint32) override { return std::nullopt; }
    void closeKeyBoard() override {}
    void startReconnect() override {}
};
