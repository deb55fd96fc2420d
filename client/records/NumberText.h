#pragma once
// Leading-number conversions of configuration texts: leading white space skipped, an optional sign, then digits
// up to the first character that is not one. A text that does not begin with a number gives 0.

#include <QStringView>

// Values beyond the 32-bit range give the largest or smallest 32-bit value.
qint32 leadingInt32(QStringView text);
double leadingDouble(QStringView text);
