#include "ui/shell/SysWindowControllers.h"

#include <QDebug>
#include <QLoggingCategory>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.ui.shell.debug" on.
Q_LOGGING_CATEGORY(lcSysWindows, "qh.ui.shell", QtInfoMsg)
} // namespace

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
    qCDebug(lcSysWindows) << "windowWillClose";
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
