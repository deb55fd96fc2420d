/*
 * Paints one text over a filled background and turns a mouse release into a delayed action. Text,
 * font and colour setters store their value and ask for a repaint, in which paintEvent gets the
 * position from textRect and draws there. A release starts a timer that ends in OnAction, which
 * hands over to KivTargetAction for one more turn of the event loop.
 */
#include "ui/kit/NSLabel.h"

#include "platform/KivTextMeasure.h"
#include "ui/kit/KivNSImageView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace {
constexpr float kTextVersion = 11.0f;
}

NSLabel::NSLabel(QWidget* parent) : QWidget(parent) {}

NSLabel::NSLabel(const QRect& frame, QWidget* parent) : NSLabel(parent)
{
    setGeometry(frame);
}

void NSLabel::setText(const QString& text)
{
    m_text = text;
    update();
}

// The call itself, not the font's value, is what lets paintEvent draw text: setting a default
// QFont counts too.
void NSLabel::setFont(const QFont& font)
{
    m_font = font;
    m_fontSet = true;
    update();
}

void NSLabel::setTextColor(const QColor& color)
{
    textColor1 = color;
    update();
}

void NSLabel::setBackgroundColor(const QColor& color)
{
    backgroundColor1 = color;
    update();
}

void NSLabel::setAlpha(float value)
{
    alpha = value;
    kivSetWidgetAlpha(this, value);
}

void NSLabel::setFrame(const QRect& frame)
{
    setGeometry(frame);
    update();
}

void NSLabel::initWithTarget(QObject* target, KivTargetAction::Action action)
{
    m_action.target = target;
    m_action.action = std::move(action);
}

// In a label 100 by 20, a text measured 40 by 14 gets y 3 and x 1 (left), 59 (right) or 30
// (centred). A text 120 wide still starts at 1 when aligned right, but at -10 when centred.
QRectF NSLabel::textRect(double width, double height) const
{
    // Measured with the set that drawInMyRect2 belongs to, so the rectangle matches what
    // paintEvent draws into it.
    const QSizeF size = sizeWithMyFont2(m_text, m_font, kTextVersion);
    float x = 0;
    if (alignment == 0)
        x = 1;
    else if (alignment == 1)
        x = static_cast<float>(std::max(width - size.width() - 1, 1.0));
    else
        x = static_cast<float>((width - size.width()) / 2);
    const float y = static_cast<float>((height - size.height()) / 2);
    return {x, y, size.width(), size.height()};
}

void NSLabel::paintEvent(QPaintEvent* event)
{
    // Every change asks for the whole label, so the dirty rectangle is the label's size.
    const QRect dirty = event->rect();
    QPainter painter(this);
    painter.setPen(QPen(backgroundColor1, 1, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter.fillRect(QRectF(0, 0, dirty.width(), dirty.height()), backgroundColor1);
    // A label whose font was never set draws its background only: its owner has not finished setting it up.
    if (m_text.isEmpty() || !textColor1.isValid() || !m_fontSet)
        return;
    const QRectF where = textRect(dirty.width(), dirty.height());
    drawInMyRect2(painter, m_text, where, m_font, static_cast<KivLineBreakMode>(lineBreakMode),
                  static_cast<KivTextAlignment>(alignment), kTextVersion, textColor1);
}

void NSLabel::mousePressEvent(QMouseEvent* event)
{
    // Taking the press is what brings the release here.
    if (userInteractionEnabled)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void NSLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!userInteractionEnabled) {
        // The base class ignores the event, which lets it pass on to the parent widget.
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // With the label as context, the timer's call is dropped if the label is destroyed first.
    QTimer::singleShot(kActionDelayMs, this, &NSLabel::OnAction);
}

void NSLabel::OnAction()
{
    // Checked again because interaction may have been switched off during the delay.
    if (userInteractionEnabled)
        m_action.performLater(this);
}
