#pragma once
// Full keyboard access in the client's windows: Tab and Shift+Tab move the keyboard only to controls the user can
// see (never to one with no size, nor to a screen's own view, which shows no mark of it), and the control that
// holds it shows a ring round it, unless it shows that itself (a field its caret). Main thread only.

#include <QPointer>
#include <QWidget>

// The next (or previous) control after the one with the keyboard in the window's Tab chain that the keyboard may
// stop at; null when there is none.
QWidget* kivNextKeyView(QWidget* window, bool next);

// The ring round the control of its window that holds the keyboard. It lives among that control's siblings, so
// that whatever covers the control covers the ring too; it takes no click and no key. A control that shows no
// ring on purpose carries the property "kivNoFocusRing".
class KivFocusRing : public QWidget {
    Q_OBJECT
public:
    explicit KivFocusRing(QWidget* window);

    // Goes round the control that now holds the keyboard, or hides when it is not one of the window's or shows the
    // keyboard itself.
    void follow(QWidget* now);
    // The control the ring is round now; null while it is hidden.
    QWidget* control() const { return isVisible() ? m_control.data() : nullptr; }
    static bool wantsRing(const QWidget* control);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_control;
};
