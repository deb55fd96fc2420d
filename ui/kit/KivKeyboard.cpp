#include "ui/kit/KivKeyboard.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

void KivKeyboardReturn::remember()
{
    m_control = QApplication::focusWidget();
}

void KivKeyboardReturn::rememberIn(const QWidget* window)
{
    m_control = window ? window->window()->focusWidget() : nullptr;
}

void KivKeyboardReturn::giveBack()
{
    QWidget* control = m_control;
    m_control = nullptr;
    if (!control)
        return;
    // Its window is made active even where the control went meanwhile (a lock screen over it): the window's own
    // focus control then has the keyboard rather than no window at all.
    QWidget* window = control->window();
    if (window->isVisible() && !window->isActiveWindow())
        window->activateWindow();
    if (!control->isVisible() || !control->isEnabled())
        return;
    // As a window made active again gives it: a field keeps its selection and caret rather than select its text
    // anew, as a field the program moves the keyboard into does.
    control->setFocus(Qt::ActiveWindowFocusReason);
}

bool kivHandOnKeyboard(const QWidget* going, QWidget* next)
{
    if (!going || !next || !next->isVisible() || !next->isEnabled())
        return false;
    // The window's own focus control: an alert over it holds the application's keyboard meanwhile, and gives it
    // back there.
    const QWidget* held = going->window()->focusWidget();
    if (!held || (held != going && !going->isAncestorOf(held)))
        return false;
    // As the trader left it, the way a window made active again gives it: a field keeps its caret and selection.
    next->setFocus(Qt::ActiveWindowFocusReason);
    return true;
}

KivLastField::KivLastField(QWidget* view) : QObject(view)
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, [this, view](QWidget*, QWidget* now) {
            if (now && view->isAncestorOf(now) && (qobject_cast<QLineEdit*>(now) || qobject_cast<QComboBox*>(now)))
                m_field = now;
        });
}
