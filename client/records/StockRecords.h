#pragma once
// A stock as the code tables hold it, and one result line of the keyboard wizard.

#include "platform/KeyedArchive.h"

#include <QString>

// One entry of a market's code table; archived inside the saved code lists.
struct StockInfo {
    qint32 setcode = 0; // market: 0 Shenzhen, 1 Shanghai
    QString gpcode;     // six-digit code
    QString gpname;
    QString gpspell;    // pinyin initials, up to four letters

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static StockInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// One result of the keyboard wizard: a command of its table, or a stock found by code or initials.
struct ProcessInfo {
    qint32 setcode = 0;
    qint32 typeID = 0;  // function id to open; above 6099 a trade function
    qint32 paraOne = 0; // -1 for a stock
    qint32 paraTwo = 0; // -1 for a stock
    QString gpcode;
    QString gpname;
    QString showcode;
};
