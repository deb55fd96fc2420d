#include "platform/KivTextMeasure.h"

#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <utility>

namespace {

QSizeF measure(const QString& text, const QFont& font)
{
    if (text.isEmpty())
        return {0, 0};
    QTextLayout layout(kivLayoutText(text));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QSizeF size = kivLayOut(layout, font, kKivMeasureWidth, option);
    return {std::min(size.width(), kKivMeasureWidth), size.height()};
}

} // namespace

QString kivPlainLines(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString kivLayoutText(QString text)
{
    text = kivPlainLines(std::move(text));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

QSizeF kivLayOut(QTextLayout& layout, const QFont& font, double width, const QTextOption& option)
{
    layout.setFont(font);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    double covered = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        covered = std::max(covered, line.naturalTextWidth());
    }
    layout.endLayout();
    return {covered, height};
}

// Older systems measure with a call that takes no drawing context, newer ones with one; box, options and
// attributes are the same, so is the result, and one measurement serves both.
QSizeF sizeWithMyFont(const QString& text, const QFont& font, float /*iosversion*/)
{
    return measure(text, font);
}

QSizeF sizeWithMyFont2(const QString& text, const QFont& font, float /*iosversion*/)
{
    return measure(text, font);
}
