#pragma once
// The charts lay themselves out with the origin at the bottom-left corner and y growing upwards; Qt paints from
// the top-left. Every conversion between the two goes through these helpers so that no drawing code repeats it.

#include <QLineF>
#include <QPointF>
#include <QRectF>

namespace chart {

// y measured upwards from the bottom of an area of that height, as Qt's downward y (and back).
inline qreal flipY(qreal y, qreal height) { return height - y; }
inline QPointF flip(QPointF p, qreal height) { return {p.x(), flipY(p.y(), height)}; }
inline QLineF flip(QLineF l, qreal height) { return {flip(l.p1(), height), flip(l.p2(), height)}; }
// A rectangle given by its bottom-left origin and size.
inline QRectF flip(const QRectF& r, qreal height)
{
    return {r.x(), height - r.y() - r.height(), r.width(), r.height()};
}

// Lines drawn without antialiasing fill the pixel row on the far side of their y. Flipped exactly, a border at
// y 0 would fall below the area; these put such lines on the pixel row that the bottom-left y names.
inline qreal flipPixelY(qreal y, qreal height) { return height - 1 - y; }
inline QLineF flipPixel(QLineF l, qreal height)
{
    return {l.x1(), flipPixelY(l.y1(), height), l.x2(), flipPixelY(l.y2(), height)};
}
inline QRectF flipPixel(const QRectF& r, qreal height)
{
    return {r.x(), height - 1 - r.y() - r.height(), r.width(), r.height()};
}

} // namespace chart
