#include "ui/kit/KivWindow.h"

#include "ui/kit/KivKeyboardAccess.h"
#include "ui/kit/showBodyDelegate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QWindow>

KivWindow::KivWindow(const QRect& contentRect, bool resizable, QWidget* parent) : QMainWindow(parent)
{
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
    if (resizable)
        flags |= Qt::WindowMinMaxButtonsHint;
    setWindowFlags(flags);
    setGeometry(contentRect);
    if (!resizable)
        setFixedSize(contentRect.size());
    // Mouse movement over the window reaches it also where no child tracks the mouse.
    setMouseTracking(true);
    // The ring lives among the siblings of the control it marks and goes with them: a new one follows on.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!m_focusRing && now && now->window() == this)
            m_focusRing = new KivFocusRing(this);
        if (m_focusRing)
            m_focusRing->follow(now);
    });
}

KivWindow::~KivWindow()
{
    // The focus moves while the children go, after this part of the window is gone.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

bool KivWindow::focusNextPrevChild(bool next)
{
    if (QWidget* stop = kivNextKeyView(this, next))
        stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void KivWindow::setContentView(QWidget* view)
{
    setCentralWidget(view);
    if (view)
        view->setMouseTracking(true);
}

void KivWindow::makeKeyAndOrderFront()
{
    show();
    raise();
    activateWindow();
}

void KivWindow::setVisible(bool visible)
{
    if (visible && !isVisible())
        dropStaleSurface();
    QMainWindow::setVisible(visible);
}

void KivWindow::dropStaleSurface()
{
    // A close tears down the platform window but leaves the widget its drawing buffer, which the frame-buffer
    // platforms (the VNC one among them) tie to the platform window it was made for: the window shown again would
    // take the keyboard while nothing of it reaches the screen. Both are made afresh together.
    if (QWindow* own = windowHandle(); own && !own->handle())
        destroy();
}

void KivWindow::releaseSurface()
{
    if (isVisible() || !windowHandle())
        return;
    destroy();
}

void KivWindow::beginModalSession()
{
    m_modal = true;
    // Modality takes effect when the window is shown.
    if (isVisible())
        hide();
    setWindowModality(Qt::ApplicationModal);
    makeKeyAndOrderFront();
}

void KivWindow::endModalSession()
{
    m_modal = false;
    // The modality ends with a hide: a window made non-modal while shown would go on blocking the rest of the
    // application once hidden. A window that stays up is shown again; one ending its session in its own close stays
    // hidden, since a showing inside the close is torn down by the rest of the close.
    const bool shown = isVisible();
    if (shown)
        hide();
    setWindowModality(Qt::NonModal);
    if (shown && !m_closing)
        show();
}

void KivWindow::beginSheetOver(KivWindow* parent)
{
    if (!parent)
        return;
    m_sheetParent = parent;
    if (isVisible())
        hide();
    dropStaleSurface();
    winId(); // the platform window, to hang it on its parent
    if (QWindow* own = windowHandle())
        own->setTransientParent(parent->windowHandle());
    setWindowModality(Qt::WindowModal);
    makeKeyAndOrderFront();
}

void KivWindow::endSheet()
{
    m_sheetParent = nullptr;
    if (isVisible())
        hide();
    if (QWindow* own = windowHandle())
        own->setTransientParent(nullptr);
    setWindowModality(Qt::NonModal);
}

void KivWindow::closeEvent(QCloseEvent* event)
{
    m_closing = true;
    if (KivWindowDelegate* d = delegate())
        d->windowWillClose();
    m_closing = false;
    event->accept();
}

void KivWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (KivWindowDelegate* d = delegate())
        d->windowDidResize();
}

void KivWindow::mouseMoveEvent(QMouseEvent* event)
{
    QMainWindow::mouseMoveEvent(event);
    if (KivWindowDelegate* d = delegate())
        d->mouseMoved(event);
}

KivWindowController::KivWindowController(KivWindow* window, EGetData* hub, QObject* parent)
    : QObject(parent), m_window(window), m_hub(hub)
{
    if (window)
        window->setDelegate(this);
}
