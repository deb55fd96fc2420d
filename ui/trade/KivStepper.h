#pragma once
// The platform's stepper: two small arrow buttons that move an integer value up or down by the increment. The
// order form reads only the direction of each change, so the value's range is wide enough never to stop a step.
// A click on an arrow leaves the keyboard where it was: the stepper never takes it, nor lets the view around it
// take it.

#include <QWidget>

class QToolButton;

class KivStepper : public QWidget {
    Q_OBJECT
public:
    explicit KivStepper(QWidget* parent = nullptr);
    ~KivStepper() override;

    qint32 value() const { return m_value; }
    void setValue(qint32 value) { m_value = value; }
    qint32 increment = 1;

    void stepUp();
    void stepDown();

signals:
    // The value has changed by a click.
    void changed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The keyboard moved within the stepper's window.
    void followKeyboard(QWidget* now);

    QToolButton* m_up;
    QToolButton* m_down;
    qint32 m_value = 0;
};
