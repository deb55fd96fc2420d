// The exchange's clock the demo market and trade site read: Beijing time whatever the machine's zone, and the
// moments a command line or a test names in it.

#include "client/wire/QuoteBody.h"
#include "peers/ExchangeClock.h"
#include "peers/SyntheticMarket.h"
#include "peers/TradeServer.h"
#include "peers/TradeSessionPeer.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// The machine's zone set to another for the life of the object.
class MachineZone {
public:
    explicit MachineZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~MachineZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// The wall clock read as Beijing time, from UTC.
QDateTime beijingFromUtc()
{
    const QDateTime utc = QDateTime::currentDateTimeUtc().addSecs(8 * 3600);
    return QDateTime(utc.date(), utc.time());
}

TEST(ExchangeClock, TheDemoServersKeepBeijingTimeInAnyZoneOfTheMachine)
{
    for (const char* zone : {"UTC", "Asia/Shanghai", "America/New_York", "Pacific/Auckland"}) {
        SCOPED_TRACE(zone);
        const MachineZone machine(zone);
        const peers::SyntheticMarket market;
        peers::TradeServer server;
        const peers::TradeSessionPeer site(server);
        for (const QDateTime& now : {market.clock(), site.clock()}) {
            EXPECT_EQ(now.offsetFromUtc(), 8 * 3600);
            const QDateTime wall(now.date(), now.time());
            EXPECT_LE(std::abs(wall.secsTo(beijingFromUtc())), 5) << now.toString(Qt::ISODate).toStdString();
        }
        // The base data announces the market's day and time of day in Beijing time.
        const QByteArray base = market.hostBaseData();
        const QDateTime beijing = beijingFromUtc();
        const qint32 day = quotebody::field<qint32>(base, 5);
        const qint32 time = quotebody::field<qint32>(base, 9);
        const QDateTime announced(QDate(day / 10000, day / 100 % 100, day % 100),
                                  QTime(time / 10000, time / 100 % 100, time % 100));
        EXPECT_LE(std::abs(announced.secsTo(beijing)), 5) << day << " " << time;
    }
}

TEST(ExchangeClock, ReadsTheMomentsACommandLineNames)
{
    const struct {
        const char* text;
        QDateTime moment; // invalid: refused
    } cases[] = {
        {"2026-12-16 10:30", peers::exchangeTime(QDate(2026, 12, 16), QTime(10, 30))},
        {"2026-12-16 10:30:15", peers::exchangeTime(QDate(2026, 12, 16), QTime(10, 30, 15))},
        {"2027-01-04T09:35", peers::exchangeTime(QDate(2027, 1, 4), QTime(9, 35))},
        {" 2026-12-19 00:00:00 ", peers::exchangeTime(QDate(2026, 12, 19), QTime(0, 0))},
        {"2026-12-16", {}},
        {"10:30", {}},
        {"2026-02-30 10:30", {}},
        {"2026-12-16 25:00", {}},
        {"2026-12-16 10:30 extra", {}},
        {"yesterday", {}},
        {"", {}},
    };
    // In a zone where 02:30 of that day does not exist, the moment is still Beijing's.
    const MachineZone machine("Europe/Berlin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QDateTime read = peers::parseExchangeTime(QString::fromLatin1(c.text));
        EXPECT_EQ(read.isValid(), c.moment.isValid());
        if (c.moment.isValid()) {
            EXPECT_EQ(read, c.moment);
            EXPECT_EQ(read.offsetFromUtc(), 8 * 3600);
        }
    }
    const QDateTime gap = peers::parseExchangeTime(QStringLiteral("2027-03-28 02:30"));
    ASSERT_TRUE(gap.isValid());
    EXPECT_EQ(gap.time(), QTime(2, 30));
    EXPECT_EQ(gap.toUTC(), QDateTime(QDate(2027, 3, 27), QTime(18, 30), Qt::UTC));
}

} // namespace
