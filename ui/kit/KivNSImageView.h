#pragma once
// An image view that can act as a button: with interaction enabled, a mouse-up (after the view's own handling)
// sends the action to the target on the next turn of the event loop, with no argument.

#include "ui/kit/KivTargetAction.h"

#include <QLabel>

class KivNSImageView : public QLabel {
    Q_OBJECT
public:
    explicit KivNSImageView(QWidget* parent = nullptr);

    void initWithTarget(QObject* target, KivTargetAction::Action action);
    void setAlpha(float value);
    qint64 tag() const { return ntag; }
    void setTag(qint64 value) { ntag = value; }

    bool userInteractionEnabled = false;
    float alpha = 1.0f;
    KivTargetAction m_action;
    qint64 ntag = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The opacity of a widget, 0 to 1, kept in an effect of its own.
void kivSetWidgetAlpha(QWidget* widget, float value);
