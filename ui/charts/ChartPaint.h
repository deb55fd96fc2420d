#pragma once
// Painting helpers shared by the charts: their colours, and text drawn into a rectangle given in the charts'
// bottom-left coordinates the way the views' text drawing does it (from the rectangle's top, one line, cut at
// the tail, aligned as the attribute set says).

#include "client/records/ClientInfo.h"

#include <QColor>
#include <QRectF>
#include <QString>

class QFontMetricsF;
class QPainter;

namespace chart {

inline const QColor kDarkRed{190, 0, 0};
inline const QColor kGreen{0, 192, 0};
inline const QColor kRed{255, 0, 0};
inline const QColor kYellow{255, 255, 0};
inline const QColor kWhite{255, 255, 255};

// A text with its colour, as the detail boxes list their values.
struct TextRow {
    QString text;
    QColor color;
};

// Draws the text in the bottom-left rectangle of an area viewHeight high.
void drawText(QPainter& painter, const QString& text, const QRectF& rect, qreal viewHeight,
              const TextAttributes& attributes);

// "%.Nf" with N the decimal count clamped to 0..6.
QString fixed(double value, qint32 decimals);

// The decimals the charts and quote panels write a stock's prices with: two where its quote carries two
// (dataPre 2), else three.
inline qint32 shownDecimals(qint32 dataPre)
{
    return dataPre == 2 ? 2 : 3;
}

// The texts of an axis's labels at evenly spaced values, each followed by `suffix`: no two alike, with the
// decimals the spacing needs (at least `leastDecimals` where they fit), each whole within `width` in `metrics`'
// font, counted in 万 or 亿 where the plain number is too wide. A label at zero reads as zero, never "-0.0".
QStringList axisTexts(const QList<double>& values, qint32 leastDecimals, const QFontMetricsF& metrics, qreal width,
                      const QString& suffix = QString());

// A K-line bar's volume as every part of the chart shows it (the volume pane's scale and captions, the detail box):
// a stock's bars count shares and show lots of 100; an index's count the unit of its quote's total and show as
// they are, so that the day's bar reads as the quote panel's total.
inline double shownBarVolume(double volumn, bool index)
{
    return index ? volumn : volumn / 100;
}

} // namespace chart
