#pragma once
// The moment a test's loopback market and trade site stand at unless the test picks another: a Wednesday
// mid-morning of Beijing time, the exchange's, with every stock trading. What a test sees then follows neither the
// hour it runs at nor the machine's time zone.

#include "peers/ExchangeClock.h"

namespace support {

inline QDateTime tradingMorning(const QTime& time = QTime(10, 30))
{
    return peers::exchangeTime(QDate(2026, 12, 16), time);
}

} // namespace support
