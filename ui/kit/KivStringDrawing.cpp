/*
 * Paints strings with a QPainter, wrapped or truncated inside a rectangle or on unwrapped lines
 * from a point, and returns a measured size. The public functions measure first, from the text,
 * font and iosversion alone, then hand the painting to drawInRect or drawAtPoint. Those two lay
 * the text out, draw it with the painter's state saved and restored, and pass what was drawn to
 * kivNoteDrawnText. The returned size therefore depends neither on the rectangle nor on any
 * truncation.
 */
#include "ui/kit/KivStringDrawing.h"

#include "ui/kit/KivDrawnText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <optional>

namespace {

// The defaults serve callers that pass no style: text wraps at words and follows its own
// direction.
struct ParagraphStyle {
    KivLineBreakMode lineBreakMode = KivLineBreakMode::WordWrapping;
    KivTextAlignment alignment = KivTextAlignment::Natural;
};

Qt::Alignment qtAlignment(KivTextAlignment alignment)
{
    switch (alignment) {
    case KivTextAlignment::Right:
        return Qt::AlignRight;
    case KivTextAlignment::Center:
        return Qt::AlignHCenter;
    case KivTextAlignment::Justified:
        return Qt::AlignJustify;
    case KivTextAlignment::Left:
        // Without AlignAbsolute Qt mirrors left to right for right-to-left text.
        return Qt::AlignLeft | Qt::AlignAbsolute;
    case KivTextAlignment::Natural:
        break;
    }
    // Leading follows the text's direction: left for left-to-right text, right for right-to-left.
    return Qt::AlignLeading;
}

bool truncates(KivLineBreakMode mode)
{
    return mode == KivLineBreakMode::TruncatingHead || mode == KivLineBreakMode::TruncatingTail ||
           mode == KivLineBreakMode::TruncatingMiddle;
}

QTextOption::WrapMode wrapMode(KivLineBreakMode mode)
{
    switch (mode) {
    case KivLineBreakMode::WordWrapping:
        // A word wider than the line is broken inside rather than left to run past the edge.
        return QTextOption::WrapAtWordBoundaryOrAnywhere;
    case KivLineBreakMode::CharWrapping:
        return QTextOption::WrapAnywhere;
    default:
        // Truncated lines have already been cut to the width, so they need no wrapping; in any
        // other mode that lands here a long line runs on and the clip cuts it.
        return QTextOption::NoWrap;
    }
}

// What the laid-out lines cover, from the point they are drawn at.
QRectF coveredBy(const QTextLayout& layout, const QPointF& at)
{
    // Starts null, which a union ignores. Lines of (0, 0, 40, 12) and (0, 12, 25, 12) drawn at
    // (10, 5) give (10, 5, 40, 24).
    QRectF covered;
    for (int i = 0; i < layout.lineCount(); ++i)
        covered |= layout.lineAt(i).naturalTextRect();
    return covered.translated(at);
}

// Wide enough for any line drawn unwrapped, and still inside the layout engine's fixed-point range.
constexpr double kUnwrappedWidth = 1.0e6;

// Draws inside the rectangle and clips there, so wrapped lines below its bottom edge are cut.
// Empty text draws nothing and is not noted.
void drawInRect(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                const std::optional<ParagraphStyle>& style, const QColor& color)
{
    if (text.isEmpty()) {
        return;
    }
    const ParagraphStyle paragraph = style.value_or(ParagraphStyle{});
    QString shown = text;
    if (truncates(paragraph.lineBreakMode)) {
        const Qt::TextElideMode elide = paragraph.lineBreakMode == KivLineBreakMode::TruncatingHead ? Qt::ElideLeft
                                        : paragraph.lineBreakMode == KivLineBreakMode::TruncatingMiddle
                                            ? Qt::ElideMiddle
                                            : Qt::ElideRight;
        const QFontMetricsF metrics(font);
        // elidedText treats its input as a single line, so each line is cut on its own: in a
        // rectangle 100 wide, a line of 140 is shortened while one of 60 stays whole.
        QStringList lines = kivPlainLines(text).split(QLatin1Char('\n'));
        for (QString& line : lines) {
            line = metrics.elidedText(line, elide, rect.width());
        }
        shown = lines.join(QLatin1Char('\n'));
    }
    QTextLayout layout(kivLayoutText(shown));
    QTextOption option(qtAlignment(paragraph.alignment));
    option.setWrapMode(wrapMode(paragraph.lineBreakMode));
    // The lines exist only after this call; both the drawing and coveredBy read them.
    kivLayOut(layout, font, rect.width(), option);

    painter.save();
    // Intersecting keeps a clip the caller has already set; replacing it would let text show
    // outside that area.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setPen(color);
    layout.draw(&painter, rect.topLeft());
    painter.restore();
    // Passes the text both as given and as shown after truncation. The covered area is taken from
    // the layout, not the clip, so it can reach beyond the rectangle.
    kivNoteDrawnText(painter, text, shown, rect, coveredBy(layout, rect.topLeft()));
}

// Draws from a point without wrapping or clipping, so the text may run as far as its length takes
// it.
void drawAtPoint(QPainter& painter, const QString& text, const QPointF& point, const QFont& font,
                 const QColor& color, const std::optional<QColor>& background)
{
    if (text.isEmpty()) {
        return;
    }
    QTextLayout layout(kivLayoutText(text));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    const QSizeF drawn = kivLayOut(layout, font, kUnwrappedWidth, option);
    painter.save();
    if (background) {
        // Filled before the text, which it would otherwise hide. The box has the size of this
        // layout, not the size the public function returns.
        painter.fillRect(QRectF(point, drawn), *background);
    }
    painter.setPen(color);
    layout.draw(&painter, point);
    painter.restore();
    // Drawn unclipped from a point: its box is what it covers.
    const QRectF covered = coveredBy(layout, point);
    kivNoteDrawnText(painter, text, text, covered, covered);
}

} // namespace

// Passes no style, so the text wraps at words with natural alignment. Empty text is still
// measured, though nothing is drawn.
QSizeF drawInMyRect(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font, float iosversion,
                    const QColor& txtcolor)
{
    const QSizeF size = sizeWithMyFont(text, font, iosversion);
    drawInRect(painter, text, rect, font, std::nullopt, txtcolor);
    return size;
}

QSizeF drawInMyRect(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                    KivLineBreakMode lineBreakMode, float iosversion, const QColor& txtcolor)
{
    const QSizeF size = sizeWithMyFont(text, font, iosversion);
    drawInRect(painter, text, rect, font, ParagraphStyle{lineBreakMode, KivTextAlignment::Natural}, txtcolor);
    return size;
}

QSizeF drawInMyRect(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                    KivLineBreakMode lineBreakMode, KivTextAlignment alignment, float iosversion,
                    const QColor& txtcolor)
{
    const QSizeF size = sizeWithMyFont(text, font, iosversion);
    drawInRect(painter, text, rect, font, ParagraphStyle{lineBreakMode, alignment}, txtcolor);
    return size;
}

// Paints just as drawInMyRect does; only the returned size differs, as it comes from
// sizeWithMyFont2.
QSizeF drawInMyRect2(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                     float iosversion, const QColor& txtcolor)
{
    const QSizeF size = sizeWithMyFont2(text, font, iosversion);
    drawInRect(painter, text, rect, font, std::nullopt, txtcolor);
    return size;
}

QSizeF drawInMyRect2(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                     KivLineBreakMode lineBreakMode, float iosversion, const QColor& txtcolor)
{
    const QSizeF size = sizeWithMyFont2(text, font, iosversion);
    drawInRect(painter, text, rect, font, ParagraphStyle{lineBreakMode, KivTextAlignment::Natural}, txtcolor);
    return size;
}

QSizeF drawInMyRect2(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                     KivLineBreakMode lineBreakMode, KivTextAlignment alignment, float iosversion,
                     const QColor& txtcolor)
{
    const QSizeF size = sizeWithMyFont2(text, font, iosversion);
    drawInRect(painter, text, rect, font, ParagraphStyle{lineBreakMode, alignment}, txtcolor);
    return size;
}

// Passes no background, so what lies under the text stays visible around the letters.
QSizeF drawAtMyPoint(QPainter& painter, const QString& text, const QPointF& point, const QFont& font,
                     float iosversion, const QColor& txtcolor)
{
    const QSizeF size = sizeWithMyFont2(text, font, iosversion);
    drawAtPoint(painter, text, point, font, txtcolor, std::nullopt);
    return size;
}

// A colour given here always fills the optional, so the box is painted on every call with text; a
// fully transparent colour leaves no mark under normal composition.
QSizeF drawAtMyPoint2(QPainter& painter, const QString& text, const QPointF& point, const QFont& font,
                      float iosversion, const QColor& txtcolor, const QColor& backcolor)
{
    const QSizeF size = sizeWithMyFont2(text, font, iosversion);
    drawAtPoint(painter, text, point, font, txtcolor, backcolor);
    return size;
}
