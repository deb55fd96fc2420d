#include "peers/ExchangeClock.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

namespace peers {

QDateTime exchangeNow()
{
    return QDateTime::currentDateTimeUtc().toOffsetFromUtc(kExchangeUtcOffset);
}

QDateTime exchangeTime(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, QTimeZone(kExchangeUtcOffset));
}

QDateTime parseExchangeTime(const QString& text)
{
    // The date and the time are read apart: as one, they would be read in the machine's zone, where that time of
    // day may not exist.
    const QStringList parts = text.trimmed().split(QRegularExpression(QStringLiteral("[ T]")));
    if (parts.size() != 2)
        return {};
    const QDate date = QDate::fromString(parts.at(0), QStringLiteral("yyyy-MM-dd"));
    QTime time = QTime::fromString(parts.at(1), QStringLiteral("HH:mm:ss"));
    if (!time.isValid())
        time = QTime::fromString(parts.at(1), QStringLiteral("HH:mm"));
    return date.isValid() && time.isValid() ? exchangeTime(date, time) : QDateTime();
}

std::function<QDateTime()> fixedClock(const QDateTime& moment)
{
    return [moment] { return moment; };
}

} // namespace peers
