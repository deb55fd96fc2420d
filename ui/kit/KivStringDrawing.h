#pragma once
// Text drawing with the client's fixed attribute sets (measuring is in platform/KivTextMeasure.h). Every drawing
// operation returns the size the measuring operation of its set gives for the same text and font, not the
// rectangle's size nor the drawn extent.
//
// The version argument is the running system's version as the callers pass it; the result does not depend on it.

#include "platform/KivTextMeasure.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>

class QPainter;

// Line-break modes, with the values callers pass.
enum class KivLineBreakMode : std::uint64_t {
    WordWrapping = 0,
    CharWrapping = 1,
    Clipping = 2,
    TruncatingHead = 3,
    TruncatingTail = 4,
    TruncatingMiddle = 5,
};

// Text alignments, with the values callers pass.
enum class KivTextAlignment : std::int64_t {
    Left = 0,
    Right = 1,
    Center = 2,
    Justified = 3,
    Natural = 4,
};

// First set: measures with sizeWithMyFont.
QSizeF drawInMyRect(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font, float iosversion,
                    const QColor& txtcolor);
QSizeF drawInMyRect(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                    KivLineBreakMode lineBreakMode, float iosversion, const QColor& txtcolor);
QSizeF drawInMyRect(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                    KivLineBreakMode lineBreakMode, KivTextAlignment alignment, float iosversion,
                    const QColor& txtcolor);

// Second set: measures with sizeWithMyFont2.
QSizeF drawInMyRect2(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                     float iosversion, const QColor& txtcolor);
QSizeF drawInMyRect2(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                     KivLineBreakMode lineBreakMode, float iosversion, const QColor& txtcolor);
QSizeF drawInMyRect2(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                     KivLineBreakMode lineBreakMode, KivTextAlignment alignment, float iosversion,
                     const QColor& txtcolor);

// Draws the text unwrapped with its top-left corner at the point.
QSizeF drawAtMyPoint(QPainter& painter, const QString& text, const QPointF& point, const QFont& font,
                     float iosversion, const QColor& txtcolor);
// As drawAtMyPoint, with the background colour behind the drawn lines.
QSizeF drawAtMyPoint2(QPainter& painter, const QString& text, const QPointF& point, const QFont& font,
                      float iosversion, const QColor& txtcolor, const QColor& backcolor);
