#include "ui/shell/MyWindowController.h"

#include "client/protocol/EGetData.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>

QRect kivMainScreenFrame()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

MyWindowController::MyWindowController(KivWindow* window, EGetData* hub, QObject* parent)
    : KivWindowController(window, hub, parent)
{
    initPara();
    // The keys and clicks go to the windows' controls, not to this window: they are seen on their way there.
    qApp->installEventFilter(this);
}

void MyWindowController::initPara()
{
    m_mainView = new EUMainView(QRect(0, 0, 1024, 680), mainGetdata());
    m_mainView->setControllerDelegate(this);
    if (KivWindow* w = window())
        w->setContentView(m_mainView);
}

QSizeF MyWindowController::windowSizeReport() const
{
    const KivWindow* w = window();
    if (!w)
        return {0, -20};
    const QRect frame = w->frame();
    return {float(frame.width()), float(frame.height() - 20)};
}

void MyWindowController::windowDidResize()
{
    // In full screen the view was told the screen's size; the window's own size is not its size.
    if (!fullScreenFlag)
        reportSize(windowSizeReport());
}

void MyWindowController::reportSize(const QSizeF& size)
{
    if (m_mainView)
        m_mainView->OnScreenSizeChange(float(size.width()), float(size.height()));
}

void MyWindowController::dealFullScreen()
{
    KivWindow* w = window();
    if (fullScreenFlag) {
        fullScreenFlag = false;
        if (w)
            w->showNormal();
        reportSize(windowSizeReport());
    } else {
        fullScreenFlag = true;
        if (w)
            w->showFullScreen();
        reportSize(kivMainScreenFrame().size());
    }
    if (m_mainView)
        m_mainView->setFocus(Qt::OtherFocusReason);
}

void MyWindowController::windowWillClose()
{
    EGetData* hub = mainGetdata();
    if (hub && hub->tradeLoginFlag && m_mainView)
        m_mainView->closeButtonClick();
    if (showBodyDelegate* d = showDelegate())
        d->closeApp();
}

void MyWindowController::mouseMoved(QMouseEvent*)
{
    if (EGetData* hub = mainGetdata())
        hub->jyhasoper();
}

bool MyWindowController::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        // Also in the client's other windows (the fast-order window, an alert): the user is at the client.
        if (watched->isWidgetType())
            if (EGetData* hub = mainGetdata())
                hub->jyhasoper();
        break;
    default:
        break;
    }
    return KivWindowController::eventFilter(watched, event);
}
