#pragma once
// What the main view needs of the trade panel it places above the bottom bar after a trade login: the trade window
// frame implements it. The main view creates the panel through a factory the trade frame installs; until one is
// installed it shows a plain panel that keeps the requests it was handed. Main thread only.

#include "ui/kit/EUBase.h"

#include <QString>

#include <functional>

class TradeDelegate;

// The trade side's calls back into the main view: 1 closes trading and asks for a new login (the reconnection gave
// up), 2 closes trading.
class SystemMenuDelegate {
public:
    virtual ~SystemMenuDelegate() = default;
    virtual void showSystemFunc(qint32 flag) = 0;
};

class TradePanel : public EUBase {
    Q_OBJECT
public:
    using EUBase::EUBase;

    // The panel's buttons and lock screens report to tradeDelegate; its function tree, body and the body's order,
    // cancel and query views send their screen requests to process; its reconnection reports to system.
    virtual void attachMainView(TradeDelegate* trade, OperProcessDelegate* process, SystemMenuDelegate* system) = 0;

    virtual void showlockscreen() = 0; // shows the lock screen while the client model's m_blocking is set
    virtual void unlockscreen() = 0;
    virtual void DBPHZshowlockscreen() = 0; // the collateral-transfer login, while m_DBPHZblocking is set
    virtual void DBPHZunlockscreen() = 0;
    virtual void getDBPHZ_GDDM() = 0; // the body fills in the collateral holder code
    virtual void cleandata() = 0;     // the body clears its screens

    // The body's function on show, and the tag of its order view (-1 for none).
    virtual qint32 bodyCurrFunc() const = 0;
    virtual qint32 wtViewTag() const = 0;
    // The panel shown by keys takes them: the plain panel itself.
    virtual void takeKeyboard() { setFocus(Qt::OtherFocusReason); }
    // The order form just opened with a stock taken from where the quote list's selection stood: its code keeps
    // the keyboard for a code typed next.
    virtual void keepKeyboardInCode() {}
    // The day's orders just opened for an order of unknown outcome: the query their opening asked follows that order
    // and waits for the link as its outcome does.
    virtual void dayOrdersFollowUnknown() {}
    // Selects a function in the function tree and sets the panel's title and buttons for it.
    virtual void selectFunction(qint32 typeID, qint32 pareOne) = 0;
    // Hands a trade request to the body.
    virtual void dealTradeProcess(const QString& gpcode, qint32 setcode, qint32 typeID, qint32 pareOne,
                                  qint32 paraTwo, const QString& pareThree) = 0;

    using Factory = std::function<TradePanel*(const QRect& frame, EGetData* theData, QWidget* parent)>;
    // The trade frame installs its factory at start-up; an empty factory brings back the plain panel.
    static void setFactory(Factory factory);
    static TradePanel* create(const QRect& frame, EGetData* theData, QWidget* parent);
};
