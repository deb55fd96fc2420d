#pragma once
// An amount written in Chinese capital numerals, as financial documents write it, so that a user can check an
// amount before confirming it.

#include <QString>

// The amount formatted with format (a printf form for one double with a decimal point, such as "%.2f"), its
// integer digits read in groups of four with "万", "亿" and "兆", and with bflag set as money ("元", then "角",
// "分", "厘" for up to three fraction digits) or else as shares ("又零点…份"); the text is wrapped in "(…)".
// Money of nothing gives "". A negative or non-finite amount, one of more than 16 integer digits, or a format that
// is not one fixed-point conversion with a decimal point gives "" as well.
QString GetHanMoney(double amount, const QString& format, bool bflag);
