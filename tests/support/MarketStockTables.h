#pragma once
// The synthetic market's codes in the hub's code tables (Shenzhen's, then Shanghai's), as the quote login loads
// them, for tests that open screens without that login; the counts of codes on the server stay the test's.

#include "client/protocol/EGetData.h"
#include "peers/SyntheticMarket.h"

inline void loadMarketStockTables(EGetData& hub, const peers::SyntheticMarket& market)
{
    for (qint16 setcode : {qint16(0), qint16(1)})
        for (const peers::MarketStock& s : market.stocks(setcode)) {
            StockInfo info;
            info.setcode = s.setcode;
            info.gpcode = QString::fromLatin1(s.code);
            info.gpname = s.name;
            info.gpspell = QString::fromLatin1(s.pinyin);
            (setcode == 0 ? hub.szStockArray : hub.shStockArray) << info;
        }
}
