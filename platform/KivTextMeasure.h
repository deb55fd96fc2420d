#pragma once
// Text measuring with the client's fixed attribute set, for views and for code below them (the column widths of
// trade replies). Measuring lays the text out in a box 310 points wide and unbounded in height (lines wrap, line
// spacing includes the font's leading) and returns the unrounded size of what it covers; an empty text measures
// zero.
//
// The version argument is the running system's version as the callers pass it; the result does not depend on it.

#include <QFont>
#include <QSizeF>
#include <QString>

class QTextLayout;
class QTextOption;

// The width of the measuring box, whatever the rectangle a text is later drawn into.
inline constexpr double kKivMeasureWidth = 310.0;

QSizeF sizeWithMyFont(const QString& text, const QFont& font, float iosversion);
QSizeF sizeWithMyFont2(const QString& text, const QFont& font, float iosversion);

// The client's texts break their lines with "\r" (and "\r\n", one break), and each such break is a line break when
// shown; Qt's plain text would show a blank, or nothing. The text with each such break a "\n".
QString kivPlainLines(QString text);

// The text with its line breaks ("\n", and those of kivPlainLines) turned into the layout engine's own separator,
// the only one it breaks at.
QString kivLayoutText(QString text);

// Lays the layout's text out in lines of the given width, leading included, and returns the size the lines cover.
QSizeF kivLayOut(QTextLayout& layout, const QFont& font, double width, const QTextOption& option);
