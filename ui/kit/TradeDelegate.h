#pragma once
// What the trade panel, its lock screens and the main menu ask of the main view. Main thread only.

#include <QtGlobal>

class TradeDelegate {
public:
    virtual ~TradeDelegate() = default;
    virtual void minButtonClick() = 0;
    virtual void closeButtonClick() = 0; // closes the trade panel and logs out of trading
    virtual void lockButtonClick() = 0;
    virtual void unlockButtonClick() = 0;
    virtual void changeSizeButtonClick(qint32 flag) = 0;
    virtual void tradeDBPHZunlockscreen() = 0;
    virtual void tradeDBPHZinputGDDM() = 0;
};
