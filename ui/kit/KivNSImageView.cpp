/*
 * Fades any widget through an opacity effect and lets an image label report clicks. The press
 * handler accepts the event so that the release comes to the same view, and the release queues the
 * stored action.
 */
#include "ui/kit/KivNSImageView.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>

void kivSetWidgetAlpha(QWidget* widget, float value)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    // An opacity effect already there is reused; an effect of another kind is replaced, since a
    // widget holds one effect and setGraphicsEffect deletes the previous one.
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(value);
}

KivNSImageView::KivNSImageView(QWidget* parent) : QLabel(parent) {}

void KivNSImageView::initWithTarget(QObject* target, KivTargetAction::Action action)
{
    m_action.target = target;
    m_action.action = std::move(action);
}

void KivNSImageView::setAlpha(float value)
{
    alpha = value;
    kivSetWidgetAlpha(this, value);
}

void KivNSImageView::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    // Taking the press is what brings the release here.
    if (userInteractionEnabled)
        event->accept();
}

void KivNSImageView::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (userInteractionEnabled)
        m_action.performLater(nullptr);
}
