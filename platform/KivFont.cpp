/*
 * Builds system or named fonts, both sized through kivSetFontSize.
 */
#include "platform/KivFont.h"

#include <QFontDatabase>

#include <algorithm>
#include <cmath>

void kivSetFontSize(QFont& font, double size)
{
    // Rounds to whole pixels, 12.5 to 13; 0.3 would round to 0, which setPixelSize rejects, hence
    // the floor of 1.
    if (size > 0)
        font.setPixelSize(std::max(1, int(std::lround(size))));
}

QFont kivFontOfSize(double size, bool bold)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    kivSetFontSize(font, size);
    font.setBold(bold);
    return font;
}

QFont kivFontOfSize(const QString& family, double size, bool bold)
{
    QFont font(family);
    kivSetFontSize(font, size);
    font.setBold(bold);
    return font;
}
