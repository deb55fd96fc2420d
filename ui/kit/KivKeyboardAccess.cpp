#include "ui/kit/KivKeyboardAccess.h"

#include "ui/kit/EUBase.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>

namespace {

// What Tab stops at: a control that takes Tab, is shown and enabled, and of which some part can be seen. Qt's own
// chain also stops at controls sized to nothing or covered whole, at the screens' views and at the scroll areas
// round a screen's controls, none of which shows that it holds the keyboard.
bool isKeyView(const QWidget* window, QWidget* w)
{
    return w->window() == window && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisible() &&
           w->isEnabled() && !w->focusProxy() && !qobject_cast<EUBase*>(w) && !qobject_cast<QScrollArea*>(w) &&
           !w->visibleRegion().isEmpty();
}

// A control that shows the keyboard itself: the caret of a field the user types into.
bool showsCaret(const QWidget* w)
{
    if (const auto* field = qobject_cast<const QLineEdit*>(w))
        return !field->isReadOnly();
    if (const auto* box = qobject_cast<const QComboBox*>(w))
        return box->isEditable();
    if (const auto* text = qobject_cast<const QTextEdit*>(w))
        return !text->isReadOnly();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(w))
        return !text->isReadOnly();
    return qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

constexpr int kRingWidth = 3;

// The part of the widget its ancestors let be seen, in its own coordinates.
QRect unclippedRect(const QWidget* w)
{
    QRect shown = w->rect();
    for (const QWidget* a = w; !a->isWindow() && a->parentWidget() && !shown.isEmpty();) {
        a = a->parentWidget();
        shown &= QRect(w->mapFrom(a, QPoint(0, 0)), a->size());
    }
    return shown;
}

} // namespace

QWidget* kivNextKeyView(QWidget* window, bool next)
{
    if (!window)
        return nullptr;
    QWidget* start = window->focusWidget() ? window->focusWidget() : window;
    QWidget* w = start;
    // The chain is a loop through every widget of the window: once round at most.
    for (;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == start)
            return nullptr;
        if (isKeyView(window, w))
            return w;
    }
}

KivFocusRing::KivFocusRing(QWidget* window) : QWidget(window), m_window(window)
{
    setObjectName(QStringLiteral("keyboardRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

// A web page marks its own focused element; a ring laid over a page's content also covers what it draws, and a
// grab of the window then shows the page blank.
static bool insideWebPage(const QWidget* control)
{
    for (const QWidget* w = control; w; w = w->parentWidget())
        if (w->inherits("QWebEngineView"))
            return true;
    return false;
}

bool KivFocusRing::wantsRing(const QWidget* control)
{
    return control && !showsCaret(control) && !qobject_cast<const EUBase*>(control) &&
           !control->property("kivNoFocusRing").toBool() && !insideWebPage(control);
}

void KivFocusRing::follow(QWidget* now)
{
    if (m_control)
        m_control->removeEventFilter(this);
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    m_control = nullptr;
    if (!now || !m_window || now->window() != m_window || !now->parentWidget() || !wantsRing(now)) {
        hide();
        return;
    }
    m_control = now;
    if (parentWidget() != now->parentWidget())
        setParent(now->parentWidget());
    now->installEventFilter(this);
    // What the parent shows bounds the ring: a scroll view's viewport resized moves that bound.
    now->parentWidget()->installEventFilter(this);
    place();
}

void KivFocusRing::place()
{
    QWidget* parent = parentWidget();
    if (!m_control || !m_control->isVisible() || !parent) {
        hide();
        return;
    }
    // Round the part of the control that can be seen, and inside what its parent shows: a list that fills its
    // parent, or that scrolls inside a scroll view larger than the view, has its ring drawn over its own edge,
    // where a ring outside it would be cut away whole.
    const QRect seen = unclippedRect(parent);
    const QRect shown = m_control->geometry() & seen;
    const QRect ring = shown.adjusted(-kRingWidth, -kRingWidth, kRingWidth, kRingWidth) & seen;
    if (ring.isEmpty()) {
        hide();
        return;
    }
    setGeometry(ring);
    show();
    raise();
}

bool KivFocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && watched != m_control && event->type() == QEvent::Resize) {
        place();
    } else if (watched == m_control) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            place();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KivFocusRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = palette().color(QPalette::Active, QPalette::Highlight);
    color.setAlpha(200);
    painter.setBrush(Qt::NoBrush);
    // The highlight outside and a light line inside it: drawn over a list's selected row, which has the
    // highlight's colour, the ring still shows.
    const qreal outer = kRingWidth - 1;
    painter.setPen(QPen(color, outer));
    painter.drawRoundedRect(QRectF(rect()).adjusted(outer / 2, outer / 2, -outer / 2, -outer / 2), 4, 4);
    painter.setPen(QPen(QColor(255, 255, 255, 220), 1));
    const qreal inner = outer + 0.5;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inner, inner, -inner, -inner), 3, 3);
}
