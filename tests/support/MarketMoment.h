#pragma once
// The moment a test's loopback market and trade site stand at unless the test picks another: a Wednesday
// mid-morning of Beijing time, the exchange's, with every stock trading. What a test sees then follows neither the
// hour it runs at nor the machine's time zone.

#include "peers/ExchangeClock.h"

#include <functional>

namespace support {

inline QDateTime tradingMorning(const QTime& time = QTime(10, 30))
{
    return peers::exchangeTime(QDate(2026, 12, 16), time);
}

// The client's clock standing where the site's does: the site's date and time of day of Beijing time, read as the
// machine's own, as a client on a machine set to Beijing time reads it. The client's days (its today, a period's
// first and last) are then the site's whatever day the test runs on and whatever zone the machine is in.
inline std::function<QDateTime()> clientClockAt(std::function<QDateTime()> site)
{
    return [site = std::move(site)] {
        const QDateTime beijing = site().toOffsetFromUtc(peers::kExchangeUtcOffset);
        return QDateTime(beijing.date(), beijing.time());
    };
}

} // namespace support
