// The K-line chart's indicator pane: the lines, histogram, price bars, dots and dashed reference levels of the
// chosen indicator, on the pane's own range (or, for MACD, about its middle line). Bottom-left coordinates.

#include "ui/charts/DataFxtComponent.h"

#include "ui/charts/ChartCoords.h"
#include "ui/charts/ChartPaint.h"

#include <QPainter>

#include <cmath>
#include <functional>
#include <optional>

namespace {

const QColor kCyan{84, 255, 255};
const QColor kPurple{128, 0, 128};
const QColor kPaneGreen{0, 255, 0};

// Values that fail here must not reach getZBYPos(), which does not check its input.
bool drawable(float v)
{
    return std::isfinite(v) && v != kZbMissing;
}

using Field = float zb_Unit::*;

} // namespace

// Mode 2 returns the height above the pane's base with its sign turned, so callers subtract it:
// with a range of 20 to 80 and a unit of 40, the value 50 gives -40, which is 40 above the base.
// Mode 1 returns a positive height about a middle line one unit up, so callers add it. Its scale
// puts the maximum at two units when the range is even about zero. A range of zero gets fixed
// results in both modes, avoiding the division.
float DataFxtComponent::getZBYPos(float v, qint32 secNum) const
{
    const float u = m_fPerUnitHeight;
    const float R = m_MaxZb - m_MinZb;
    if (secNum == 2)
        return R == 0 ? -2 * u : -(2 * u * (v - m_MinZb) / R);
    if (secNum == 1) {
        if (R == 0)
            return v > 0 ? 3 * u : -u;
        const float r = 2 * u * v / R;
        return v > 0 ? u + r : u - std::fabs(r);
    }
    return 0;
}

// calZB() runs before the data and range are read. The local helpers then share one painter and
// one mapping, and the switch decides which fields are drawn and in what order; later strokes
// cover earlier ones.
void DataFxtComponent::drawZb(QPainter& painter)
{
    calZB();
    if (m_ZbData.isEmpty() || m_LeftNum < 0 || m_LeftNum >= m_ZbData.size() || zbIndex < 0 || zbIndex > 20)
        return;
    const qreal H = height();
    const float B = float(zbRect.y());
    const bool centred = zbIndex == 0;
    // The signs differ because getZBYPos() returns a positive height in mode 1 and a negative one
    // in mode 2.
    const auto Y = [&](float v) { return centred ? B + getZBYPos(v, 1) : B - getZBYPos(v, 2); };
    const auto x = [&](qint32 i) { return float(zbRect.x()) + barX(i); };
    // The window may reach past the data; drawing then stops at the last entry instead of being
    // dropped altogether as in drawVol().
    const auto exists = [&](qint32 i) { return m_LeftNum + i < m_ZbData.size(); };
    const auto pen = [&](const QColor& colour) {
        QPen p(colour);
        p.setWidthF(1);
        painter.setPen(p);
        painter.setBrush(Qt::NoBrush);
    };
    const auto segment = [&](QPointF a, QPointF b) { painter.drawLine(chart::flip(QLineF(a, b), H)); };
    // A line from position `from`; values the chart cannot place are left out and the line goes on past them.
    const auto line = [&](const QColor& colour, const std::function<float(const zb_Unit&)>& value, qint32 from = 0) {
        pen(colour);
        if (m_DrawNum < 2 || !exists(from))
            return;
        std::optional<QPointF> last;
        for (qint32 i = from; i < m_DrawNum && exists(i); ++i) {
            const float v = value(m_ZbData.at(m_LeftNum + i));
            if (!drawable(v))
                continue;
            const QPointF p(x(i), Y(v));
            if (last)
                segment(*last, p);
            last = p;
        }
    };
    // Turns a member pointer into the function line() expects. The pointer is captured by value,
    // since the returned lambda outlives this call.
    const auto field = [](Field f) { return [f](const zb_Unit& z) { return z.*f; }; };
    // Leaves a dashed pen set in the painter, which does not affect the curves, as line() sets its
    // own solid pen before drawing.
    const auto reference = [&](float level, bool when) {
        if (!when)
            return;
        QPen p(chart::kWhite);
        p.setWidthF(1);
        p.setDashPattern({2, 2});
        painter.setPen(p);
        segment(QPointF(zbRect.x(), Y(level)), QPointF(zbRect.x() + zbRect.width(), Y(level)));
    };
    const float hi = m_MaxZb;
    const float lo = m_MinZb;
    const QColor white = chart::kWhite, yellow = chart::kYellow;

    switch (zbIndex) {
    case 0: {
        line(white, field(&zb_Unit::macd_DIF));
        line(yellow, field(&zb_Unit::macd_DEF));
        for (qint32 i = 0; i < m_DrawNum && exists(i); ++i) {
            const float v = m_ZbData.at(m_LeftNum + i).macd_MACD;
            if (!drawable(v))
                continue;
            pen(v > 0 ? chart::kRed : kCyan);
            // The bar runs from the middle line to its value. With a unit of 40, a range of -2 to
            // 2 and a value of -1, it goes from 40 down to 20 above the base.
            segment(QPointF(x(i), B + m_fPerUnitHeight), QPointF(x(i), B + getZBYPos(v, 1)));
        }
        break;
    }
    case 1:
        line(white, field(&zb_Unit::kdj_K));
        line(yellow, field(&zb_Unit::kdj_D));
        line(kPurple, field(&zb_Unit::kdj_J));
        break;
    case 2: {
        // Finds the first place in the window where RSI1 is above zero, and starts the three lines
        // there. If there is none, or it lies beyond the places drawn, the pane stays without
        // lines.
        qint32 k = -1;
        for (qint32 i = 0; i < m_ReadNum && exists(i); ++i) {
            if (m_ZbData.at(m_LeftNum + i).rsi_RSI1 > 0) {
                k = i;
                break;
            }
        }
        if (k < 0 || k >= m_DrawNum)
            break;
        line(white, field(&zb_Unit::rsi_RSI1), k);
        // While RSI2 is not above zero its line follows RSI1, and the next one does the same for
        // RSI3, so the three set out together.
        line(yellow, [](const zb_Unit& z) { return z.rsi_RSI2 > 0 ? z.rsi_RSI2 : z.rsi_RSI1; }, k);
        line(kPurple, [](const zb_Unit& z) { return z.rsi_RSI3 > 0 ? z.rsi_RSI3 : z.rsi_RSI1; }, k);
        break;
    }
    case 3:
        line(white, field(&zb_Unit::bias_BIAS1));
        line(yellow, field(&zb_Unit::bias_BIAS2));
        line(kPurple, field(&zb_Unit::bias_BIAS3));
        break;
    case 6:
        line(white, field(&zb_Unit::zb_1));
        line(yellow, field(&zb_Unit::zb_2));
        // The three levels share one condition, so they appear together, once the range passes
        // both -7 and 7.
        for (const float level : {-6.5f, 0.f, 6.5f})
            reference(level, hi > 7 && lo < -7);
        break;
    case 8:
        line(white, field(&zb_Unit::zb_1));
        line(yellow, field(&zb_Unit::zb_2));
        line(kPurple, field(&zb_Unit::zb_3));
        break;
    case 9:
        line(white, field(&zb_Unit::zb_1));
        line(yellow, field(&zb_Unit::zb_2));
        line(kPurple, field(&zb_Unit::zb_3));
        line(kCyan, field(&zb_Unit::zb_4));
        break;
    case 15:
        // These levels are tested one by one and drawn before the curve, which therefore lies over
        // them.
        reference(0, hi > 0 && lo < 0);
        reference(100, hi > 100);
        reference(-100, lo < -100);
        line(white, field(&zb_Unit::zb_1));
        break;
    case 18:
        line(white, field(&zb_Unit::zb_1));
        line(yellow, field(&zb_Unit::zb_2));
        line(kPurple, field(&zb_Unit::zb_3));
        drawBARLine(painter);
        break;
    case 20: {
        // The price bars go first so that the dots stay visible on top of them.
        drawBARLine(painter);
        // Declared outside the loop on purpose of carrying over: a direction other than 0 or 1, or
        // a bar without an entry in positionArray, keeps the colour of the dot before it, and
        // white until a direction has been read.
        QColor colour = white;
        for (qint32 i = 0; i < m_DrawNum && exists(i); ++i) {
            if (i < 4)
                continue; // the first four positions of a window carry no dot
            const qint32 index = m_LeftNum + i;
            // positionArray is indexed like the data, not by place in the window, and may be
            // shorter than m_ZbData.
            if (index < positionArray.size()) {
                const qint16 direction = qint16(positionArray.at(index).toInt());
                colour = direction == 1 ? kPaneGreen : direction == 0 ? chart::kRed : colour;
            }
            const float v = m_ZbData.at(index).zb_1;
            if (!drawable(v))
                continue;
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            // The offset of 2 centres the four-pixel dot on its value.
            painter.drawEllipse(chart::flip(QRectF(x(i) - 2, Y(v) - 2, 4, 4), H));
        }
        break;
    }
    // Takes 4, 5, 7, 10 to 14, 16, 17 and 19, the remaining numbers the check at the top lets
    // through. Of these, 4, 5, 14 and 19 have no reference level.
    default: {
        // Two lines (white, yellow) with the reference levels of the indicator.
        if (zbIndex == 7)
            reference(100, hi > 110 && lo < 90);
        if (zbIndex >= 10 && zbIndex <= 12) {
            reference(400, hi > 450);
            reference(40, lo < 40);
        }
        if (zbIndex == 13 || zbIndex == 17)
            reference(0, hi > 0 && lo < 0);
        if (zbIndex == 16) {
            reference(75, hi > 75 && lo < 75);
            reference(25, hi > 25 && lo < 25);
        }
        line(white, field(&zb_Unit::zb_1));
        line(yellow, field(&zb_Unit::zb_2));
        break;
    }
    }
}

// Draws the prices as open-high-low-close bars on the indicator's own range, through the same mode
// 2 mapping as the curves, so both can be compared in one pane. The method relies on the range
// drawZb() has just had calculated.
void DataFxtComponent::drawBARLine(QPainter& painter) const
{
    if (m_DrawNum <= 0)
        return;
    const qreal H = height();
    const float B = float(zbRect.y());
    const float h = m_dWidth * 0.5f;
    for (qint32 i = 0; i < m_DrawNum; ++i) {
        const qint32 index = m_LeftNum + i;
        // Places run upwards, so once one is past the data the rest would be too.
        if (index < 0 || index >= m_AnalyseData.size())
            return;
        const Analyse_Unit& bar = m_AnalyseData.at(index);
        if (!drawable(bar.openp) || !drawable(bar.highp) || !drawable(bar.lowp) || !drawable(bar.closep))
            continue;
        const float xi = float(zbRect.x()) + barX(i);
        const auto Y = [&](float v) { return B - getZBYPos(v, 2); };
        QPen p(bar.closep > bar.openp ? chart::kRed : bar.openp > bar.closep ? kCyan : chart::kWhite);
        p.setWidthF(1);
        painter.setPen(p);
        // The closing price is a tick to the right of the stem and the opening price one to the
        // left, each half a bar wide.
        painter.drawLine(chart::flip(QLineF(xi, Y(bar.closep), xi + h, Y(bar.closep)), H));
        painter.drawLine(chart::flip(QLineF(xi, Y(bar.highp), xi, Y(bar.lowp)), H));
        painter.drawLine(chart::flip(QLineF(xi, Y(bar.openp), xi - h, Y(bar.openp)), H));
    }
}
