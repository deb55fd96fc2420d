#include "ui/shell/SysWindowControllers.h"

#include <QDebug>

SysStatWindowController::SysStatWindowController(KivWindow* window, EGetData* hub, QObject* parent)
    : KivWindowController(window, hub, parent)
{
    initPara();
}

void SysStatWindowController::initPara()
{
    // The content area of the window; the title bar is not part of it here.
    KivWindow* w = window();
    m_mainView = new EUSysStat(QRect(QPoint(), w ? w->size() : QSize()), mainGetdata());
    if (w)
        w->setContentView(m_mainView);
}

void SysStatWindowController::windowWillClose()
{
    qDebug() << "windowWillClose";
}

SysConfigWindowController::SysConfigWindowController(KivWindow* window, EGetData* hub, QObject* parent)
    : KivWindowController(window, hub, parent)
{
    initPara();
}

void SysConfigWindowController::initPara()
{
    m_mainView = new EUSysConfig(mainGetdata());
    if (KivWindow* w = window())
        w->setContentView(m_mainView);
}
