#include "ui/charts/ChartPaint.h"

#include "client/records/NumberText.h"
#include "ui/charts/ChartCoords.h"
#include "ui/kit/KivDrawnText.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace chart {

void drawText(QPainter& painter, const QString& text, const QRectF& rect, qreal viewHeight,
              const TextAttributes& attributes)
{
    const QRectF box = flip(rect, viewHeight);
    painter.save();
    painter.setFont(attributes.font);
    painter.setPen(attributes.color);
    const QFontMetricsF metrics(attributes.font);
    const QString shown = metrics.elidedText(text, attributes.elideMode, std::max<qreal>(0, box.width()));
    const int flags = int(attributes.alignment | Qt::AlignTop) | Qt::TextSingleLine;
    QRectF drawn;
    painter.drawText(box, flags, shown, &drawn);
    painter.restore();
    kivNoteDrawnText(painter, text, shown, box, drawn);
}

QString fixed(double value, qint32 decimals)
{
    return formatPrice(value, decimals);
}

} // namespace chart
