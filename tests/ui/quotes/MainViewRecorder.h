#pragma once
// The main view as a quote screen sees it: the functions it was asked to open ("hq ..." or "trade ..."), the
// titles it was given, how often it was asked to close the keyboard wizard or to reconnect, and the neighbouring
// stocks it answers.

#include "ui/kit/OperDelegates.h"

#include <QObject>
#include <QStringList>

class MainViewRecorder : public QObject, public OperProcessDelegate {
public:
    QStringList opened;
    QStringList titles;
    int closes = 0;
    int reconnects = 0;
    std::optional<StockInfo> next;     // what getNextStockInfo answers
    std::optional<StockInfo> previous; // what getPreStockInfo answers

    qint32 getHQCurrFunc() override { return 0; }
    qint32 getTradeCurrFunc() override { return 0; }
    void getHQProcess(QString code, qint32 setcode, qint32 typeID, qint32 one, qint32 two) override
    {
        opened << QStringLiteral("hq %1 %2 %3 %4 %5").arg(code).arg(setcode).arg(typeID).arg(one).arg(two);
    }
    void getKeyBoardEvent(QKeyEvent*) override {}
    void getTradeProcess(QString code, qint32 setcode, qint32 typeID, qint32 one, qint32 two,
                         QString three) override
    {
        opened << QStringLiteral("trade %1 %2 %3 %4 %5 \"%6\"")
                      .arg(code)
                      .arg(setcode)
                      .arg(typeID)
                      .arg(one)
                      .arg(two)
                      .arg(three);
    }
    void getTheTitleName(const QString& name) override { titles << name; }
    void getTheGridType() override {}
    std::optional<StockInfo> getNextStockInfo(const QString&, qint32) override { return next; }
    std::optional<StockInfo> getPreStockInfo(const QString&, qint32) override { return previous; }
    void closeKeyBoard() override { ++closes; }
    void startReconnect() override { ++reconnects; }
};
