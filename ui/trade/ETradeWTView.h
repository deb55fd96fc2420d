#pragma once
// The order-entry view, as far as the fast-order window drives it: a stand-in until the trade views arrive. It
// keeps the form's state (direction, code, price, fast-order mode), lets the code field be locked, and asks the
// application delegate to close the fast-order window on Escape. It sends no order.

#include "ui/shell/EUBase.h"
#include "ui/shell/showBodyDelegate.h"

#include <QLineEdit>
#include <QStringList>

class QLabel;

class ETradeWTView : public EUBase {
    Q_OBJECT
public:
    // initWithData:theData:showType: registers with the quote and the trade client.
    ETradeWTView(const QRect& frame, EGetData* theData, qint32 showType, QWidget* parent = nullptr);

    void cleanscreen();
    void setTag(qint32 value);
    qint32 tag() const { return m_tag; }
    void DisableGpCode();
    void EnableGpCode();
    void onviewWillAppear();

    showBodyDelegate* showDelegate() const { return m_showDelegate.get(); }
    void setShowDelegate(showBodyDelegate* delegate) { m_showDelegate = delegate; }

    qint32 showType = 0;
    bool m_bsdmmgnflag = false;   // the fast-order form
    bool m_bprePriceflag = false; // a price was handed over in the price field
    QLineEdit* gpcodeText = nullptr;
    QLineEdit* gppriceText = nullptr;
    QStringList calls; // what the view was asked to do, in order

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    KivWeak<showBodyDelegate> m_showDelegate;
    QLabel* m_direction = nullptr;
    qint32 m_tag = -1;
};
