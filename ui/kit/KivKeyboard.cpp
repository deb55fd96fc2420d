#include "ui/kit/KivKeyboard.h"

#include <QApplication>

void KivKeyboardReturn::remember()
{
    m_control = QApplication::focusWidget();
}

void KivKeyboardReturn::giveBack()
{
    QWidget* control = m_control;
    m_control = nullptr;
    if (!control || !control->isVisible() || !control->isEnabled())
        return;
    QWidget* window = control->window();
    if (!window->isActiveWindow())
        window->activateWindow();
    // As a window made active again gives it: a field keeps its selection and caret rather than select its text
    // anew, as a field the program moves the keyboard into does.
    control->setFocus(Qt::ActiveWindowFocusReason);
}
