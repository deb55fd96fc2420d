#pragma once
// The client's font choice and the one way a font size is set. Sizes are the layout's points, which are logical
// pixels (the frames the views lay out are in the same units), so they are set as pixel sizes: a Qt point is a
// third larger than a pixel at 96 dpi and the text would no longer fit the boxes laid out for it.

#include <QFont>
#include <QString>

// The bold system font of that size when bold is set, else the regular one. A size of 0 or less keeps the
// system font's own size.
QFont kivFontOfSize(double size, bool bold);

// The named family at that size, as kivFontOfSize.
QFont kivFontOfSize(const QString& family, double size, bool bold);

// Sets the font's size in layout points (pixels); a size of 0 or less leaves it unchanged.
void kivSetFontSize(QFont& font, double size);
