/*
 * Builds the login view and ties it to its window and the trade client; closing the window goes
 * through the application delegate.
 */
#include "ui/login/LoginWindowController.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"

LoginWindowController::LoginWindowController(KivWindow* window, EGetData* hub, QObject* parent)
    : KivWindowController(window, hub, parent)
{
    QRect frame(QPoint(0, 0), window ? window->geometry().size() : QSize());
    frame.setHeight(320);
    m_mainView = new EULogin(frame, hub);
    m_mainView->drawFlag = false;
    // SetWinobjs returns the index the view sends with its own trade queries.
    if (hub && hub->g_TradeComm)
        m_mainView->tradeindex = hub->g_TradeComm->areceiver()->SetWinobjs(m_mainView);
    if (window) {
        window->setContentView(m_mainView);
        window->setMouseTracking(true);
    }
}

void LoginWindowController::windowWillClose()
{
    // Link-failure alerts of the view test this flag.
    if (m_mainView)
        m_mainView->bshowFlag = false;
    if (showBodyDelegate* d = showDelegate())
        d->closeSession();
}
