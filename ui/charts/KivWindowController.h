#pragma once
// The shared window in which a view (the after-hours chart) is shown on its own: created once and reused. Closing
// the window takes the view out of it again (the view is not deleted). It lives in the charts' namespace because
// the shell's base of window controllers has the same name. Main thread only.

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

namespace chart {

class KivWindowController : public QObject {
    Q_OBJECT
public:
    static KivWindowController& sharedInstance();

    bool m_bmodalflag = false;
    QWidget* myWindow();

    void SetWindowFrame(const QRect& frame);
    void SetWindowTitle(const QString& title);
    // Shows the view as the window's content, in front, centred on the screen; returns at once.
    void RunFeModal(QWidget* view);
    // As RunFeModal, then runs a modal loop until the window closes.
    void RunModal(QWidget* view);
    void CloseWindow();
    // The view the window shows, if any.
    QWidget* contentView() const { return m_content; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KivWindowController() = default;
    void show(QWidget* view);
    void windowWillClose();
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_content;
    QPointer<QObject> m_loop;
};

} // namespace chart
