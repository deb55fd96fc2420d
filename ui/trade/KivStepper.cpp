#include "ui/trade/KivStepper.h"

#include <QToolButton>

#include <limits>

namespace {
// Far from the ends of the type, so that no run of clicks ever reaches them.
constexpr qint32 kLimit = std::numeric_limits<qint32>::max() / 2;
} // namespace

KivStepper::KivStepper(QWidget* parent) : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this))
{
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {m_up, m_down}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_up, &QToolButton::clicked, this, &KivStepper::stepUp);
    connect(m_down, &QToolButton::clicked, this, &KivStepper::stepDown);
}

void KivStepper::stepUp()
{
    m_value = m_value < kLimit ? m_value + increment : -kLimit;
    emit changed();
}

void KivStepper::stepDown()
{
    m_value = m_value > -kLimit ? m_value - increment : kLimit;
    emit changed();
}

void KivStepper::resizeEvent(QResizeEvent*)
{
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}
