/*
 * Draws a white vertical and horizontal line at a stored position, in one of two layouts picked by
 * typeFlag. The setters only store values, so a change shows once refreshShow or setFrame
 * schedules a repaint. paintEvent works in bottom-left coordinates and turns each line over by the
 * widget's height.
 */
#include "ui/charts/CrossView.h"

#include "ui/charts/ChartCoords.h"

#include <QPainter>
#include <QPen>

CrossView::CrossView(const QRectF& frame, float perRowHeight_, QWidget* parent)
    : QWidget(parent), perRowHeight(perRowHeight_), viewWidth(float(frame.width()))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(frame.toRect());
}

void CrossView::setFrame(const QRectF& frame)
{
    // The geometry is rounded to whole pixels, while viewWidth keeps the frame's own width for
    // layout 2's horizontal line.
    setGeometry(frame.toRect());
    viewWidth = float(frame.width());
    update();
}

void CrossView::refreshShow() { update(); }

void CrossView::paintEvent(QPaintEvent*)
{
    if (!showFlag || (typeFlag != 1 && typeFlag != 2))
        return;
    const qreal w = width();
    const qreal h = height();
    QPainter painter(this);
    QPen pen(Qt::white);
    auto line = [&](qreal x1, qreal y1, qreal x2, qreal y2) {
        painter.drawLine(chart::flipPixel(QLineF(x1, y1, x2, y2), h));
    };
    if (typeFlag == 1) {
        pen.setWidthF(1);
        painter.setPen(pen);
        line(xPos, 17, xPos, h - titleHeight);
        line(60, yPos, w - 60, yPos);
        return;
    }
    pen.setWidthF(0.8);
    painter.setPen(pen);
    // The two lower panes keep their caption rows clear of the vertical line.
    line(xPos, topRect.y(), xPos, topRect.y() + topRect.height());
    line(xPos, midRect.y(), xPos, midRect.y() + midRect.height() - titleHeight);
    line(xPos, btmRect.y(), xPos, btmRect.y() + btmRect.height() - titleHeight);
    line(topRect.x(), yPos, topRect.x() + viewWidth - 50, yPos);
}
