/*
 * Puts a single order-entry view into the given window and, when that window closes, asks the
 * delegate to end the session.
 */
#include "ui/shell/FastTradeWTWindowController.h"

#include <QLoggingCategory>
#include <QtGlobal>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.ui.shell.debug" on.
Q_LOGGING_CATEGORY(lcFastTrade, "qh.ui.shell", QtInfoMsg)
} // namespace

FastTradeWTWindowController::FastTradeWTWindowController(KivWindow* window, EGetData* hub, QObject* parent)
    : KivWindowController(window, hub, parent)
{
    m_fastWTView = new ETradeWTView(QRect(0, 0, 258, 215), hub, 0);
    m_fastWTView->setM_bsdmmgnflag(true);
    m_fastWTView->setGeometry(QRect());
    m_fastWTView->update();
    // Without a window the view is still made, and fastWTView() returns it.
    if (window)
        window->setContentView(m_fastWTView);
}

void FastTradeWTWindowController::windowWillClose()
{
    qCDebug(lcFastTrade, "windowWillClose");
    if (showBodyDelegate* d = showDelegate())
        d->closeFastWTSession();
}
