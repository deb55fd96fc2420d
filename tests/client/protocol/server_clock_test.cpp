// The quote server's clock as the screens read it: one signed offset from the local clock, taken from the login
// reply's date and time with calendar arithmetic, so that the server's date and minute stay right across
// midnight, month and year ends and the lunch break; and the saturating conversion of server numbers.

#include "HubFixture.h"

#include "platform/SaturatedCast.h"

#include <QtEndian>

#include <cmath>
#include <limits>

namespace {

// A 4200 reply carrying the server's date and time where the parser reads them.
HqResultData loginReply(qint32 ymd, qint32 hhmmss)
{
    QByteArray reply(100, '\0');
    qToLittleEndian<qint32>(ymd, reply.data() + 21);
    qToLittleEndian<qint32>(hhmmss, reply.data() + 25);
    return {qint32(reply.size()), 1, reply};
}

class ServerClock : public HubFixture {};

TEST_F(ServerClock, OffsetAndServerTimeAcrossDayEndsAndTheLunchBreak)
{
    struct Case {
        const char* local;  // the local clock at the login reply
        qint32 ymd, hhmmss; // the server's clock in the reply
        qint64 offset;
        const char* later;  // the local clock some time after
        const char* server; // the server's date and time then
    };
    const Case cases[] = {
        // The server a little ahead, across midnight at the year's end.
        {"2026-12-31T23:59:30", 20270101, 10, 40, "2026-12-31T23:59:50", "2027-01-01T00:00:30"},
        // The server behind, across the end of February.
        {"2026-03-01T00:00:20", 20260228, 235950, -30, "2026-03-01T00:00:25", "2026-02-28T23:59:55"},
        // Around the lunch break: the minute moves past 11:30 with the seconds.
        {"2026-06-15T11:29:50", 20260615, 113010, 20, "2026-06-15T11:29:45", "2026-06-15T11:30:05"},
        {"2026-06-15T13:00:10", 20260615, 125950, -20, "2026-06-15T13:00:15", "2026-06-15T12:59:55"},
        // A server a whole day ahead (a local clock that was never set).
        {"2026-01-31T09:00:00", 20260201, 90000, 86400, "2026-01-31T10:00:00", "2026-02-01T10:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        QDateTime local = QDateTime::fromString(QString::fromLatin1(c.local), Qt::ISODate);
        hub.now = [&local] { return local; };
        hub.getHostBaseDataAnsEx(loginReply(c.ymd, c.hhmmss));
        EXPECT_EQ(hub.serverClockOffset, c.offset);
        local = QDateTime::fromString(QString::fromLatin1(c.later), Qt::ISODate);
        EXPECT_EQ(hub.serverNow(), QDateTime::fromString(QString::fromLatin1(c.server), Qt::ISODate));
        // The quote probe's reply sets the same offset.
        local = QDateTime::fromString(QString::fromLatin1(c.local), Qt::ISODate);
        hub.serverClockOffset = 0;
        hub.getHostBaseDataAns(loginReply(c.ymd, c.hhmmss));
        EXPECT_EQ(hub.serverClockOffset, c.offset);
    }
}

TEST_F(ServerClock, ADateOrTimeThatNamesNoMomentGivesNoOffset)
{
    const QDateTime local = QDateTime::fromString(QStringLiteral("2026-06-15T10:00:00"), Qt::ISODate);
    for (const auto& [ymd, hhmmss] : {std::pair{0, 100000}, {20261340, 100000}, {20260615, 256100}, {-1, -1}})
        EXPECT_EQ(EGetData::clockOffset(local, ymd, hhmmss), 0) << ymd << " " << hhmmss;
}

TEST(ServerNumbers, SaturatingConversion)
{
    constexpr qint32 kMax = std::numeric_limits<qint32>::max();
    constexpr qint32 kMin = std::numeric_limits<qint32>::min();
    const std::pair<double, qint32> cases[] = {
        {12.9, 12}, {-12.9, -12}, {std::nan(""), 0}, {1e12, kMax}, {-1e12, kMin},
        {std::numeric_limits<double>::infinity(), kMax}, {-std::numeric_limits<double>::infinity(), kMin},
        {2147483647.0, kMax},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(saturatedCast<qint32>(value), expected) << value;
    EXPECT_EQ(saturatedCast<qint64>(1e30), std::numeric_limits<qint64>::max());
    EXPECT_EQ(saturatedCast<qint16>(40000), 32767);
}

} // namespace
