#pragma once
// The fast-order window's controller: one order-entry view in its fast-order mode, kept for every later fast
// order; the window's closing ends its modal session through the application delegate.

#include "ui/kit/KivWindow.h"
#include "ui/trade/ETradeWTView.h"

#include <QPointer>

class FastTradeWTWindowController : public KivWindowController {
    Q_OBJECT
public:
    // initWithMyWindow:eGetData:
    FastTradeWTWindowController(KivWindow* window, EGetData* hub, QObject* parent = nullptr);

    ETradeWTView* fastWTView() const { return m_fastWTView; }
    void windowWillClose() override;

private:
    QPointer<ETradeWTView> m_fastWTView;
};
