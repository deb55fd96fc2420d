/*
 * Shows one view at a time in a single shared top-level window that is created on first use and
 * reused after closing. show puts the view into the window's layout and releases the previous one;
 * RunFeModal then returns at once, while RunModal waits in a nested event loop. Closing the window
 * reaches windowWillClose through the event filter, which ends that loop and hands the view back
 * without a parent. Views are not deleted here, so a released one is left to its caller.
 */
#include "ui/charts/KivWindowController.h"

#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace chart {

KivWindowController& KivWindowController::sharedInstance()
{
    static KivWindowController* instance = new KivWindowController;
    return *instance;
}

QWidget* KivWindowController::myWindow()
{
    if (!m_window) {
        m_window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        m_window->resize(1024, 622);
        m_window->setWindowTitle(QString());
        auto* layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_window->installEventFilter(this);
    }
    return m_window;
}

void KivWindowController::SetWindowFrame(const QRect& frame)
{
    myWindow()->setGeometry(frame);
}

void KivWindowController::SetWindowTitle(const QString& title)
{
    myWindow()->setWindowTitle(title);
}

void KivWindowController::show(QWidget* view)
{
    QWidget* window = myWindow();
    if (m_content && m_content != view) {
        window->layout()->removeWidget(m_content);
        // Without a parent the old view no longer belongs to the window and is hidden by Qt.
        m_content->setParent(nullptr);
    }
    if (m_content != view) {
        m_content = view;
        window->layout()->addWidget(view);
    }
    view->show();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->geometry();
        // Only the position changes: a size given through SetWindowFrame survives, but its
        // position is replaced at each show.
        frame.moveCenter(screen->availableGeometry().center());
        window->setGeometry(frame);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void KivWindowController::RunFeModal(QWidget* view)
{
    show(view);
    m_bmodalflag = false;
}

void KivWindowController::RunModal(QWidget* view)
{
    show(view);
    m_bmodalflag = true;
    QEventLoop loop;
    m_loop = &loop;
    loop.exec();
}

void KivWindowController::CloseWindow()
{
    // Tests the member instead of calling myWindow, which would create a window just to close it.
    if (m_window)
        m_window->close();
}

bool KivWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close)
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void KivWindowController::windowWillClose()
{
    // quit only tells the loop to end, so the view below is already released when RunModal
    // returns.
    if (m_bmodalflag && m_loop)
        static_cast<QEventLoop*>(m_loop.data())->quit();
    if (m_content) {
        m_content->hide();
        m_window->layout()->removeWidget(m_content);
        m_content->setParent(nullptr);
        m_content = nullptr;
    }
    m_bmodalflag = false;
}

} // namespace chart
