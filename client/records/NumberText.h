#pragma once
// Leading-number conversions of configuration texts: leading white space skipped, an optional sign, then digits
// up to the first character that is not one. A text that does not begin with a number gives 0.

#include <QString>
#include <QStringView>

// Values beyond the 32-bit range give the largest or smallest 32-bit value.
qint32 leadingInt32(QStringView text);
double leadingDouble(QStringView text);

// The value of the decimal digits a text begins with, no blanks or sign before them (field ids, codes); 0 when
// it begins with none. A value above the cap gives the cap, so that no run of digits can overflow.
qint64 leadingDigitsValue(QStringView text, qint64 cap);

// The number as QString::asprintf's "%.*f" writes it, byte for byte, without going through a format string:
// price columns format thousands of numbers a reply.
QString fixedText(double value, int decimals);

// The decimals a price is written with: a count from outside (a server's, the market table's) held to 0..6, where a
// float's seven significant digits are spent, so that no count can ask for thousands of digits.
int priceDecimals(qint64 decimals);

// A price with the decimals the screen's rule gives, written as "%.*f" writes it (the count held as above).
QString formatPrice(double value, qint64 decimals);

// Where a price stands against a reference (the previous close) for the quote colours: 1 above, -1 below, 0 level.
// Compared as the 32-bit floats the quotes carry, so that a price read back from its text counts as level with
// the close it equals.
int priceAgainst(double price, float reference);
