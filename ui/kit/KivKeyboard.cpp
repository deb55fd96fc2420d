#include "ui/kit/KivKeyboard.h"

#include <QApplication>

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
