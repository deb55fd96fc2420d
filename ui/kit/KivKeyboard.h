#pragma once
// Where the keyboard goes back to. A modal alert, a lock screen or a form's busy state takes the keyboard from
// the control that held it (Qt moves it on when that control is hidden or disabled); once they end, the control
// gets it back as it was: a field keeps its text and caret. Main thread only.

#include <QPointer>
#include <QWidget>

class KivKeyboardReturn {
public:
    // Keeps the control that has the keyboard now (none while no window of the application is active).
    void remember();
    // Keeps the control of that window that has the keyboard, or has it again once the window is active again (an
    // alert over it holds the keyboard meanwhile).
    void rememberIn(const QWidget* window);
    QWidget* remembered() const { return m_control; }
    // Gives the keyboard back to the control kept, with its window made active, when it can still take it (it
    // exists, is shown and enabled); where it cannot, its shown window is still made active and its own focus
    // control has the keyboard. Forgets the control either way.
    void giveBack();

private:
    QPointer<QWidget> m_control;
};

// A view that goes (hidden, deleted, or a question over it cancelled) while it or a control in it holds its
// window's keyboard hands it on first, to the control the trader was in or to the view shown in its place: left to
// Qt, the keyboard moves to whichever control follows in the Tab chain, or stays with the view gone, where no key
// reaches anything until a click. Nothing moves where the keyboard is held outside the view, nor where `next`
// cannot take it (gone, hidden or disabled). True when it was handed on.
bool kivHandOnKeyboard(const QWidget* going, QWidget* next);

// The last field (a line or a box, not a button) of a view that held the keyboard: where a question about what the
// view sends, cancelled, gives the keyboard back, whether the trader sent by Return in the field or by the button
// reached from it. A child of the view, it stops following the keyboard before the view's controls go.
class KivLastField : public QObject {
public:
    explicit KivLastField(QWidget* view);
    QWidget* field() const { return m_field; }

private:
    QPointer<QWidget> m_field;
};
