#pragma once
// The panel that takes the body's place when the user opens collateral transfer before the ordinary account's
// holders are known: it asks for that account's fund account and password (both may stay empty), asks the trade
// server for its holder list (request 125), keeps the rows in the hub, then takes itself away and has the order
// form load them. The password is kept only until the request is built. Main thread only.

#include "ui/trade/TradeOverlay.h"

class CustonTextField;

class DBPHZLockScreen : public TradeOverlay {
    Q_OBJECT
public:
    // Registers with the hub's trade client: the answer comes back to the panel.
    DBPHZLockScreen(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);

    static constexpr qint16 kHolderQuery = 125;

    void onviewWillAppear();
    void doneButtonClick();
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override;
    void getEnter(qint32 tag) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Each control carries its member's name as its object name.
    CustonTextField* ptGDDMText = nullptr;
    QLabel* nameLabel1 = nullptr;
    QLabel* nameLabel2 = nullptr;
    QLabel* hintLabel = nullptr;
    QPushButton* doneButton = nullptr;

    void layOut();
};
