#pragma once
// The sheet over the whole trade panel while trading is locked: the user unlocks with the trade password of the
// current login, checked against its kept hash; the fifth wrong entry in a row, or a login that kept no password,
// ends the trade session. The count of wrong entries lives as long as the panel, so hiding the locked panel does
// not reset it. Main thread only.

#include "ui/trade/TradeOverlay.h"

class LockScreen : public TradeOverlay {
    Q_OBJECT
public:
    LockScreen(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);

    static constexpr qint32 kMaxWrongEntries = 5;

    void onviewWillAppear();
    void doneButtonClick();
    void cancelButtonClick();
    void closeButtonClick();
    void getEnter(qint32 tag) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Text typed while the keyboard is on one of the lock's buttons is the password's: passed on, it would open the
    // keyboard wizard and show the password in its search box.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Each control carries its member's name as its object name.
    QLabel* tipsLabel = nullptr;
    QPushButton* doneButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* closeButton = nullptr;

    void layOut();
};
