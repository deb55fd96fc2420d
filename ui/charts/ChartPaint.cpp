/*
 * Draws single-line chart text and makes the labels of a chart axis. drawText turns a bottom-left
 * rectangle into Qt's coordinates, shortens the text to its width and reports both the full and
 * the shown text. axisTexts tries plain numbers, then 万, then 亿, each with fewer and fewer
 * decimals, and returns the first set in which every label fits.
 */
#include "ui/charts/ChartPaint.h"

#include "client/records/NumberText.h"
#include "ui/charts/ChartCoords.h"
#include "ui/kit/KivDrawnText.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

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

namespace {

// The decimals at which two values `step` apart never read alike (a change of one in the last place).
qint32 decimalsFor(double step)
{
    // Written as a negation so that NaN is caught along with zero and negative steps.
    if (!(step > 0) || !std::isfinite(step))
        return 0;
    // A step of 0.25 gives 0.602, rounded up to 1 decimal. The 1e-9 keeps rounding noise in log10
    // from turning 0.01 into 3 decimals.
    return std::clamp(qint32(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
}

} // namespace

QStringList axisTexts(const QList<double>& values, qint32 leastDecimals, const QFontMetricsF& metrics, qreal width,
                      const QString& suffix)
{
    double step = 0;
    double biggest = 0;
    for (qsizetype i = 0; i < values.size(); ++i) {
        biggest = std::max(biggest, std::abs(values.at(i)));
        const double d = i ? std::abs(values.at(i) - values.at(i - 1)) : 0;
        if (d > 0 && (step == 0 || d < step))
            step = d;
    }
    struct Unit {
        double size;
        const char* name;
    };
    const Unit units[] = {{1, ""}, {1e4, "万"}, {1e8, "亿"}};
    QStringList texts;
    for (const Unit& unit : units) {
        if (unit.size > 1 && biggest < unit.size)
            break;
        // The next unit is 10000 times bigger, so below that no other will be tried: 50000 ends at
        // 万.
        const bool last = unit.size == 1e8 || biggest < unit.size * 1e4;
        const qint32 needed = decimalsFor(step / unit.size);
        // Plain numbers keep the decimals asked for where they fit; counted ones show two more than they need.
        const qint32 most = std::min(6, unit.size == 1 ? std::max(needed, leastDecimals) : needed + 2);
        // Where nothing fits whole, the biggest unit gives up decimals, and with them the difference.
        for (qint32 n = most; n >= (last ? 0 : needed); --n) {
            texts.clear();
            bool fits = true;
            for (const double v : values) {
                QString t = fixed(v / unit.size, n);
                // Tested on the rounded text, so a tiny negative value loses its sign and a zero
                // carries no unit.
                const bool zero = t.toDouble() == 0;
                if (zero && t.startsWith(QLatin1Char('-')))
                    t.remove(0, 1);
                t += (zero ? QString() : QString::fromUtf8(unit.name)) + suffix;
                fits = fits && metrics.horizontalAdvance(t) <= width;
                texts.append(t);
            }
            if (fits)
                return texts;
        }
    }
    // Nothing fitted: this is the last try, with 0 decimals.
    return texts;
}

} // namespace chart
