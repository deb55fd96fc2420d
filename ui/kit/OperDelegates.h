#pragma once
// What the screens ask of the main view: screen requests and key routing (OperProcessDelegate) and the
// self-selected stock list (OperVOVDelegate). Main thread only.

#include "client/records/StockRecords.h"

#include <QString>

#include <optional>

class QKeyEvent;

class OperProcessDelegate {
public:
    virtual ~OperProcessDelegate() = default;
    virtual qint32 getHQCurrFunc() = 0;
    virtual qint32 getTradeCurrFunc() = 0;
    // The two screen switches take their texts by value: a caller may hand a text out of rows (a grid's, the
    // wizard's) that the switch it asks for replaces.
    // A quote screen (6001 to 6010); an empty code means the stock of the screen on show.
    virtual void getHQProcess(QString gpcode, qint32 setcode, qint32 typeID, qint32 pareOne, qint32 paraTwo) = 0;
    // A key that the view on show did not handle.
    virtual void getKeyBoardEvent(QKeyEvent* event) = 0;
    // A trade function (6100 and above).
    virtual void getTradeProcess(QString gpcode, qint32 setcode, qint32 typeID, qint32 pareOne, qint32 paraTwo,
                                 QString pareThree) = 0;
    // A trade function the user chose outside the trade panel (a screen's menu): its screen shows, the panel with it.
    virtual void chooseTradeProcess(QString gpcode, qint32 setcode, qint32 typeID, qint32 pareOne, qint32 paraTwo,
                                    QString pareThree)
    {
        getTradeProcess(gpcode, setcode, typeID, pareOne, paraTwo, pareThree);
    }
    // The day's orders (当日委托): the list a fast order's answer, or an order of unknown outcome, leads to.
    void openDayOrders() { getTradeProcess(QString(), -1, 6104, 12, 1, QString()); }
    // The day's orders, opened for an order of unknown outcome: their query follows that order.
    virtual void openDayOrdersFollowingUnknown() { openDayOrders(); }
    virtual void getTheTitleName(const QString& name) = 0;
    virtual void getTheGridType() = 0;
    virtual std::optional<StockInfo> getNextStockInfo(const QString& gpcode, qint32 setcode) = 0;
    virtual std::optional<StockInfo> getPreStockInfo(const QString& gpcode, qint32 setcode) = 0;
    virtual void closeKeyBoard() = 0;
    virtual void startReconnect() = 0;
};

class OperVOVDelegate {
public:
    virtual ~OperVOVDelegate() = default;
    virtual bool addStock(const QString& gpcode, qint32 setcode) = 0;
    virtual bool stockIsIn(const QString& gpcode, qint32 setcode) = 0;
    virtual bool deleteStock(const QString& gpcode, qint32 setcode) = 0;
    virtual QString getCurrStock() = 0;
    virtual QString getCurrStock2(qint32 first, qint32 num) = 0;
    virtual qint32 GetVovNum() = 0;
    virtual qint32 GetVovNum2() = 0;
    virtual void refreshVovData() = 0;
    virtual QString getStockCode(qint32 first, qint32 num, qint32 index) = 0;
    // Why the last add or delete could not be saved, as the user reads it; empty when it was saved or when
    // nothing was to be saved (the stock was listed already, or not listed).
    virtual QString vovSaveFailure() = 0;
};
