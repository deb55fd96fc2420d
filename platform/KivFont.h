#pragma once
// The client's font choice: the system font at a size, regular or bold.

#include <QFont>

// The bold system font of that point size when bold is set, else the regular one. Nothing else enters the
// choice; the size is used unchanged.
QFont kivFontOfSize(double pointSize, bool bold);
