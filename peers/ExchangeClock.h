#pragma once
// The exchange's clock. Its sessions are Beijing time (UTC+8 all year round) wherever the machine is and whatever
// its zone: the demo market and trade site read their moments from it, as a moment of that time, so that their
// hours are the exchange's on a machine set to any zone.

#include <QDateTime>
#include <QString>

#include <functional>

namespace peers {

// The offset of Beijing time from UTC; it keeps no summer time.
inline constexpr int kExchangeUtcOffset = 8 * 3600;

// The wall clock's moment, in Beijing time.
QDateTime exchangeNow();
// A date and time of day of Beijing time.
QDateTime exchangeTime(const QDate& date, const QTime& time);
// "yyyy-MM-dd HH:mm[:ss]" (or with a T between) read as Beijing time; invalid for any other text.
QDateTime parseExchangeTime(const QString& text);
// A clock that stands at that moment.
std::function<QDateTime()> fixedClock(const QDateTime& moment);

} // namespace peers
