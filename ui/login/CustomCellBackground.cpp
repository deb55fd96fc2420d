#include "ui/login/CustomCellBackground.h"

#include "platform/KivFont.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>
#include <ctime>

namespace {
// Shared by every picture: a generation asks for a redraw, and a redraw may ask for a generation.
bool g_generating = false;
} // namespace

CustomCellBackground::CustomCellBackground(QWidget* parent) : QWidget(parent) {}

void CustomCellBackground::setM_yzmstr(const QString& digits)
{
    m_digits = digits;
    update();
}

void CustomCellBackground::GenYzm()
{
    if (g_generating)
        return;
    g_generating = true;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    QString digits;
    for (int i = 0; i < 4; ++i)
        digits += QString::number(std::rand() % 10);
    m_digits = digits;
    update();
    g_generating = false;
}

bool CustomCellBackground::IsValidYzm(const QString& text) const
{
    return bshowyzm && !text.isNull() && !m_digits.isEmpty() && text == m_digits;
}

void CustomCellBackground::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (rect().contains(event->position().toPoint()))
        GenYzm();
}

void CustomCellBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF r = rect();
    // White at the bottom edge to light cyan at the top.
    QLinearGradient fill(r.center().x(), r.bottom(), r.center().x(), r.top());
    fill.setColorAt(0, Qt::white);
    fill.setColorAt(1, QColor(128, 230, 230));
    painter.fillRect(r, fill);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(QRectF(r.x() + 0.5, r.y() + 1.5, r.width() - 1, r.height() - 2));
    painter.setPen(QPen(QColor(208, 208, 208), 1, Qt::SolidLine, Qt::SquareCap));
    painter.drawLine(QPointF(r.x() + 0.5, r.y() + 0.5), QPointF(r.right() - 0.5, r.y() + 0.5));

    if (m_digits.isEmpty()) {
        // Nothing this pass: the generation asks for the redraw that shows the digits.
        GenYzm();
        return;
    }
    painter.setFont(kivFontOfSize(16, false));
    painter.setPen(Qt::black);
    // The digit boxes are 10 wide, 15 apart from x 15, their text's top 18 points below the middle line's box.
    const qreal top = r.height() - (r.height() / 2 - 18 + r.height());
    for (int i = 0; i < m_digits.size() && i < 4; ++i) {
        const QRectF box(15 + 15 * i, top, 10, r.height());
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_digits.mid(i, 1));
    }
}
