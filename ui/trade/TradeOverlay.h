#pragma once
// What the trade panel's two overlays share: the grey sheet with its light line along the bottom, labels and a
// password field in their style, the trade delegate they report to, and the handling of their alerts' answers
// (a non-zero tag puts the focus back into the password field shortly after, tag 0 leaves trading). Frames given
// in comments have their origin at the lower left. Main thread only.

#include "ui/kit/ControlDelegates.h"
#include "ui/kit/EUBase.h"
#include "ui/kit/KivWeak.h"
#include "ui/kit/TradeDelegate.h"

#include <QString>

class CustomSecureTextField;
class QLabel;
class QPushButton;

// The logout question of the panel and its lock screen: 1 when the user answered "确定".
qint32 askLeaveTrading();

class TradeOverlay : public EUBase, public getFocusDelegate {
    Q_OBJECT
public:
    // Registers with the hub's trade client when trade replies come to the overlay.
    TradeOverlay(const QRect& frame, EGetData* theData, bool receivesReplies, QWidget* parent = nullptr);

    qint32 nerrornum = 0;

    TradeDelegate* tradeDelegate() const { return m_tradeDelegate.get(); }
    void setTradeDelegate(TradeDelegate* delegate) { m_tradeDelegate = delegate; }

    // Only result 1 (the first button) counts.
    void handleResult(qint32 result, qint32 tag);
    void dealErrorFocus(const QString& tag);
    // How long the focus waits after an alert closes.
    int focusDelayMs = 100;

    void getFocus(qint32) override {}
    void getEsc(qint32) override {}
    void getKeyUp(QKeyEvent*) override {}
    void SetPassFocus() {}
    void unlock() {}
    void quitjy() {}
    void onCancel() {}

protected:
    // The overlay's password field, named "passwordText" (makePasswordField).
    CustomSecureTextField* passwordText = nullptr;

    void paintEvent(QPaintEvent* event) override;
    QLabel* makeLabel(const QString& text, const QColor& color);
    CustomSecureTextField* makePasswordField();
    QPushButton* makeButton(const QString& title);
    // Places a child given from the lower left of the overlay.
    void place(QWidget* child, const QRect& fromBottom);

private:
    KivWeak<TradeDelegate> m_tradeDelegate;
};
