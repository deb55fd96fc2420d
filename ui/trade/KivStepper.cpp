#include "ui/trade/KivStepper.h"

#include <QApplication>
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
    // Qt gives the keyboard, on a press, to the first widget up from the one pressed that takes it by a click (the
    // form view around the stepper would, and its keys go to the main window), unless it meets on its way one whose
    // focus proxy holds the keyboard already. The stepper, which takes none itself, keeps the window's keyboard as
    // its proxy, so that a press on an arrow stops there and the keyboard stays.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { followKeyboard(now); });
}

KivStepper::~KivStepper()
{
    // Qt takes the keyboard away from a widget deleted while it (through its proxy) holds it.
    setFocusProxy(nullptr);
}

void KivStepper::followKeyboard(QWidget* now)
{
    // Not a widget around the stepper or in it, for which Qt would also move the stepper in the Tab chain. The
    // stepper's own focus policy stays as it is: set, it would pass to the proxy.
    if (!now || now == this || now->window() != window() || now->isAncestorOf(this) || isAncestorOf(now))
        return;
    setFocusProxy(now);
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
