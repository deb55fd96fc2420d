#pragma once
// The trade panel the main view places in the lower part of the main window after a trade login: the function
// tree on the left, a strip of top buttons, the body with the trade function views, and two overlays it swaps in
// and out (the lock screen over the whole panel, the collateral-transfer login over the body). It owns the trade
// connection's reconnection. It never talks to a server: each strip action is a trade request to the main view,
// which routes it back to the tree, to the panel's title and highlighting, and to the body. Frames given in
// comments have their origin at the lower left. Main thread only.

#include "ui/kit/KivKeyboard.h"
#include "ui/kit/KivWeak.h"
#include "ui/kit/TradeDelegate.h"
#include "ui/kit/TradePanel.h"

#include <QColor>
#include <QMap>

class DBPHZLockScreen;
class ETradeBodyView;
class ETradeFuncListView;
class LockScreen;
class NSReconnObject;
class QLabel;
class QPushButton;

class ETradeMainView : public TradePanel {
    Q_OBJECT
public:
    ETradeMainView(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~ETradeMainView() override;

    // Makes the main view build this panel after a trade login.
    static void installFactory();

    // Tags of the strip's left group.
    enum ButtonTag : qint32 {
        kBuy = 1, kSell = 2, kCancel = 3, kDeal = 4, kPosition = 5, kRefresh = 6, kTransfer = 7, kMarginBuy = 8,
        kMarginSell = 9
    };

    // The panel's parts: the function tree, the body, the lock screen and the collateral-transfer login.
    ETradeFuncListView* funcList() const { return m_funcList; }
    ETradeBodyView* bodyView() const { return m_bodyView; }
    LockScreen* lockscreen() const { return m_lockscreen; }
    DBPHZLockScreen* dbphzLockscreen() const { return m_DBPHZlockscreen; }
    qint32 currIndex = -1;
    // How long a refresh click waits before it asks.
    int refreshDelayMs = 1000;

    QPushButton* button(qint32 tag) const { return m_buttons.value(tag, nullptr); }
    // The colour a left-group button's title is drawn in.
    QColor titleColor(qint32 tag) const;
    bool creditMode() const;

    TradeDelegate* tradeDelegate() const { return m_tradeDelegate.get(); }
    void setTradeDelegate(TradeDelegate* delegate);

    void buttonClick(qint32 tag);
    void resetAllButton();
    void dealTitleAndButton(qint32 typeID, qint32 paraOne);
    void refreshButtonClick();
    void refreshDelayed();
    void lockButtonClick();
    void minButtonClick();
    void closeButtonClick();
    void handleResult(qint32 result);
    // No control calls it: the panel has no size button, only the title such a button would flip.
    void changeSizeButtonClick();
    QString changeSizeTitle = QStringLiteral("缩小");
    // Shows the collateral-transfer login when the client model asks for it; answers whether it did.
    bool showDBPHZPanel();
    // The lock screen is up: nothing under it is shown.
    bool locked() const;

    // TradePanel
    void attachMainView(TradeDelegate* trade, OperProcessDelegate* process, SystemMenuDelegate* system) override;
    void showlockscreen() override;
    void unlockscreen() override;
    void DBPHZshowlockscreen() override { showDBPHZPanel(); }
    void DBPHZunlockscreen() override;
    void getDBPHZ_GDDM() override;
    void cleandata() override;
    qint32 bodyCurrFunc() const override;
    qint32 wtViewTag() const override;
    void selectFunction(qint32 typeID, qint32 pareOne) override;
    // The lock screen's password while locked; else the order form's code where the form is shown, or the
    // function tree.
    void takeKeyboard() override;
    void keepKeyboardInCode() override;
    void dayOrdersFollowUnknown() override;
    void dealTradeProcess(const QString& gpcode, qint32 setcode, qint32 typeID, qint32 pareOne, qint32 paraTwo,
                          const QString& pareThree) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ETradeFuncListView* m_funcList = nullptr;
    ETradeBodyView* m_bodyView = nullptr;
    LockScreen* m_lockscreen = nullptr;
    DBPHZLockScreen* m_DBPHZlockscreen = nullptr;
    // Where the keyboard was when the screen locked: it goes back there with the unlock.
    KivKeyboardReturn m_keyboardAtLock;
    // The collateral-transfer login was up (or asked for) under the lock: the unlock shows it again.
    bool m_DBPHZAtLock = false;
    NSReconnObject* reconObject = nullptr;
    // The title strip's controls; each carries its member's name as its object name.
    QLabel* titleText = nullptr;
    QLabel* gdxmText = nullptr;
    QLabel* zjzhText = nullptr;
    QPushButton* lockButton = nullptr;
    QPushButton* closeButton = nullptr;
    QPushButton* minButton = nullptr;

    QPushButton* makeButton(qint32 tag, const QString& title, bool pushOnOff);
    void setButtonTitle(qint32 tag, const QString& title, const QColor& color);
    void layOut();
    void setTitle(const QString& title);
    // The title, or in its place the notice of a session the server lost on the heartbeat while it stands.
    void showTitle();
    void setSessionNotice(const QString& text);
    void sendRequest(qint32 typeID, qint32 paraOne);

    QString m_title;
    QString m_sessionNotice;
    QMap<qint32, QPushButton*> m_buttons;
    QMap<qint32, QColor> m_titleColors;
    KivWeak<TradeDelegate> m_tradeDelegate;
    KivWeak<SystemMenuDelegate> m_systemDelegate;
};
