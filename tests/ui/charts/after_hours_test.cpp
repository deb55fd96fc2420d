// The after-hours chart of the STAR board: its request, its reply, the minute counting, the scale and the polling
// against the loopback quote server.

#include "ui/charts/KivKcbPhZst.h"
#include "ui/charts/KivWindowController.h"

#include "ChartProbe.h"
#include "LoopbackHub.h"
#include "client/wire/QuoteBody.h"
#include "support/Patience.h"

#include <QLayout>
#include <QTest>

namespace {

using quotebody::append;

// Seconds since midnight: at(15, 5, 10) is 54000 + 300 + 10 = 54310.
constexpr qint64 at(int hour, int minute, int second) { return hour * 3600 + minute * 60 + second; }

// All ticks share one price and one volume. With the default volume of 1, a minute's volume equals
// the number of ticks counted in it.
QList<TickInfo2> ticks(std::initializer_list<qint64> seconds, quint32 volume = 1)
{
    QList<TickInfo2> out;
    for (qint64 s : seconds) {
        TickInfo2 t;
        t.second = s;
        t.nowPrice = 42.5f;
        t.nowVol = volume;
        out.append(t);
    }
    return out;
}

// A 4643 reply: the 16-byte header, market, code, reserve, count and the records.
QByteArray reply(qint16 setcode, const QByteArray& code, qint16 count, const QList<TickInfo2>& records)
{
    // The fixed part is 16 + 2 + 22 + 12 + 2 = 54 bytes, which is why a reply cut to 53 bytes
    // serves as the short one below.
    QByteArray r(16, '\0');
    append<qint16>(r, setcode);
    r.append(code.leftJustified(22, '\0', true));
    r.append(QByteArray(12, '\0'));
    // The count is written as given and not taken from the records, so a test can announce 500 or
    // -3 with two records behind it.
    append<qint16>(r, count);
    for (const TickInfo2& t : records) {
        // Each record takes 4 + 4 + 4 + 4 + 2 = 18 bytes; the last two fields stay 0.
        append<qint32>(r, qint32(t.second));
        append<float>(r, t.nowPrice);
        append<quint32>(r, t.nowVol);
        append<qint32>(r, 0);
        append<qint16>(r, 0);
    }
    return r;
}

TEST(AfterHoursRequest, FortyByteBodyWithTheCodeCut)
{
    // The six digits and 16 zero bytes fill the 22-byte code field; with the other fields that
    // makes 2 + 2 + 22 + 2 + 12 = 40 bytes.
    QByteArray golden = QByteArray::fromHex("2312" "0100") + QByteArray("688001") + QByteArray(16, '\0') +
                        QByteArray::fromHex("e803") + QByteArray(12, '\0');
    EXPECT_EQ(KivKcbPhZst::requestBody(1, QStringLiteral("688001")), golden);
    const QByteArray longBody = KivKcbPhZst::requestBody(1, QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY"));
    ASSERT_EQ(longBody.size(), 40);
    // Of 25 letters only 21 are kept, so the field still ends in a zero byte and the fields behind
    // it keep their offsets.
    EXPECT_EQ(longBody.mid(4, 22), QByteArray("ABCDEFGHIJKLMNOPQRSTU") + '\0');
    EXPECT_EQ(longBody.mid(26, 2), QByteArray::fromHex("e803"));
}

TEST(AfterHoursCounting, MinutesFromTheTicks)
{
    struct Case {
        const char* name;
        QList<TickInfo2> ticks;
        QList<int> minutes; // minutes with volume
        // One past the last minute counted, or 1 when none was.
        qint32 lastMinute;
        qint32 counted;
        // The rows fit the distance from minute 4 to lastMinute in steps of three, rounded up and
        // at least 1: 11 gives 7 / 3, so 3; 31 gives 27 / 3 = 9.
        qint32 sections;
        // Left empty where the labels are not checked.
        QStringList labels;
    };
    // One tick on each full minute from 15:05 to 15:29, 25 in all; minute 5 has no second tick, so
    // none moves to minute 4.
    QList<TickInfo2> toHalfPast;
    for (int m = 5; m <= 29; ++m)
        toHalfPast += ticks({at(15, m, 0)});
    // A tick's minute is its place within the hour. When two ticks fall in minute 5, the first
    // goes to minute 4, while a lone one stays in 5. A tick past minute 30 stops the counting, so
    // 15:12 after 15:31 is not counted. Negative times wrap: -3300 s becomes 300 s, minute 5,
    // while -10 s becomes 3590 s, minute 59, which stops the counting before 15:08 is reached.
    const Case cases[] = {
        {"first tick of minute 5 before another", ticks({at(15, 5, 10), at(15, 5, 40), at(15, 6, 0)}), {4, 5, 6}, 7, 3,
         1, {"15:04"}},
        {"a single tick", ticks({at(15, 5, 30)}), {5}, 6, 1, 1, {"15:04"}},
        {"up to 15:29", toHalfPast, {}, 30, 25, 9,
         {"15:04", "15:07", "15:10", "15:13", "15:16", "15:19", "15:22", "15:25", "15:28"}},
        {"minute 30 is counted", ticks({at(15, 10, 0), at(15, 30, 20)}), {10, 30}, 31, 2, 9, {}},
        {"15:31 ends the counting", ticks({at(15, 10, 0), at(15, 31, 0), at(15, 12, 0)}), {10}, 11, 1, 3, {}},
        {"a negative time stays within the hour", ticks({-10, at(15, 8, 0)}), {}, 1, 0, 1, {"15:04"}},
        {"a negative time of minute 5", ticks({-3300}), {5}, 6, 1, 1, {}},
        {"no ticks", {}, {}, 1, 0, 1, {"15:04"}},
    };
    for (const Case& c : cases) {
        KivKcbPhZst chart(QRect(0, 0, 550, 330), nullptr);
        chart.ShowPhzst(c.ticks);
        EXPECT_EQ(chart.m_nlastminute, c.lastMinute) << c.name;
        EXPECT_EQ(chart.m_ntickcount, c.counted) << c.name;
        EXPECT_EQ(chart.sections(), c.sections) << c.name;
        if (!c.labels.isEmpty()) {
            EXPECT_EQ(chart.timeLabels(), c.labels) << c.name;
        }
        for (int m : c.minutes) {
            // Minute 30 is not looked up in m_nphvol; its row is checked through lastMinute 31 and
            // the two counted ticks.
            if (m < 30) {
                EXPECT_EQ(chart.m_nphvol.at(size_t(m)), 1) << c.name << " minute " << m;
            }
        }
        // Ticks left out of the counting are still kept: the 15:31 row counts one and holds three.
        EXPECT_EQ(chart.m_phzstarr.size(), c.ticks.size()) << c.name;
    }
}

TEST(AfterHoursCounting, ScaleTops)
{
    // A volume already on a step keeps it, as 10 and 100 do, while the next one up moves on: 11
    // gives 20.
    const std::pair<qint64, qint64> tops[] = {{0, 0}, {3, 5}, {7, 10}, {10, 10}, {11, 20}, {95, 100}, {100, 100}};
    for (const auto& [largest, top] : tops)
        EXPECT_EQ(KivKcbPhZst::scaleTop(largest), top) << largest;
    KivKcbPhZst chart(QRect(0, 0, 550, 330), nullptr);
    // Minute 30 gets 7 + 8 = 15, which scales to 20. Were it left out, the largest would be the 7
    // of minute 10 and the top only 10.
    chart.ShowPhzst(ticks({at(15, 10, 0), at(15, 30, 20)}, 7) + ticks({at(15, 30, 40)}, 8));
    EXPECT_EQ(chart.m_nmaxvol, 20); // minute 30's 15 counts toward the top
}

TEST(AfterHoursReply, OnlyTheStocksWellFormedReplies)
{
    KivKcbPhZst chart(QRect(0, 0, 550, 330), nullptr);
    chart.m_setcode = 1;
    chart.m_zqdm = QStringLiteral("688001");
    const QList<TickInfo2> two = ticks({at(15, 6, 0), at(15, 7, 0)}, 3);
    // Hands the bytes straight to the chart's receiver method, so no hub or server is needed and
    // each field of the result can be set wrong on its own.
    const auto deliver = [&](qint32 func, qint32 stat, const QByteArray& bytes) {
        HqResultData r;
        r.resultStat = stat;
        r.resultData = bytes;
        r.receiveLen = qint32(bytes.size());
        chart.OnReceiveData(func, 0, r);
    };
    deliver(4643, 1, reply(1, "688001", 2, two));
    EXPECT_EQ(chart.m_ntickcount, 2);
    // Ignored: another function, a failed status, a short reply, another market, another code.
    const QByteArray ignored[] = {reply(0, "688001", 1, ticks({at(15, 8, 0)})),
                                  reply(1, "688002", 1, ticks({at(15, 8, 0)})),
                                  reply(1, "688001", 1, {}).left(53)};
    for (const QByteArray& r : ignored)
        deliver(4643, 1, r);
    deliver(4617, 1, reply(1, "688001", 1, ticks({at(15, 8, 0)})));
    deliver(4643, 0, reply(1, "688001", 1, ticks({at(15, 8, 0)})));
    // The count and last minute are still those of the ticks at 15:06 and 15:07. A 15:08 reply let
    // through would have left 1 and 9.
    EXPECT_EQ(chart.m_ntickcount, 2);
    EXPECT_EQ(chart.m_nlastminute, 8);
    // A count beyond the records present reads only those present; a count of 0 or below clears the chart.
    EXPECT_EQ(KivKcbPhZst::parseTicks(reply(1, "688001", 500, two)).size(), 2);
    // Without its last byte the second record has 17 of 18 bytes and is dropped whole.
    EXPECT_EQ(KivKcbPhZst::parseTicks(reply(1, "688001", 2, two).chopped(1)).size(), 1);
    deliver(4643, 1, reply(1, "688001", -3, two));
    EXPECT_EQ(chart.m_ntickcount, 0);
    EXPECT_EQ(chart.m_nlastminute, 1);
    EXPECT_EQ(chart.m_nmaxvol, 0);
}

// Polling against the loopback quote server, whose clock stands at 15:20 on a Wednesday.
class AfterHoursOverTcp : public LoopbackHub {
protected:
    void SetUp() override
    {
        LoopbackHub::SetUp();
        // The clock stands still, so the made-up market's answer does not grow while the test
        // waits.
        serveAt(QDateTime(QDate(2026, 12, 9), QTime(15, 20)));
    }
    qsizetype afterHoursRequests() const
    {
        // Counts over the server's whole request log, so the 1, 2 and 3 expected below are running
        // totals.
        return std::count_if(server.requests().begin(), server.requests().end(),
                             [](const peers::QuoteRequest& r) { return r.funcId() == 4643; });
    }
};

TEST_F(AfterHoursOverTcp, PollsEveryFiveSecondsWhileShownAndStopsWhenClosed)
{
    KivKcbPhZst chart(QRect(0, 0, 200, 200), &hub);
    chart.m_zqdm = QStringLiteral("688001");
    chart.m_setcode = 1;
    chart.setAlphaValue(1);
    chart.viewWilAppear();
    ASSERT_TRUE(chart.m_timer);
    EXPECT_EQ(chart.m_timer->interval(), 5000);
    EXPECT_TRUE(chart.m_timer->isActive());
    // The first request leaves at once; its answer holds a tick every 30 s from 15:05:10 to 15:19:40.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart.m_ntickcount > 0; }, support::kPatienceMs));
    // From 15:05:10 to 15:19:40 is 870 s, or 29 steps of 30 s, hence 30 ticks; the last falls in
    // minute 19, so the last minute is 20.
    EXPECT_EQ(chart.m_ntickcount, 30);
    EXPECT_EQ(chart.m_nlastminute, 20);
    EXPECT_GT(chart.m_flastprice, 0.f);
    EXPECT_EQ(afterHoursRequests(), 1);

    // A tick of the timer asks again; with the alpha at 0 the next one stops it instead.
    QMetaObject::invokeMethod(chart.m_timer.data(), "timeout");
    ASSERT_TRUE(QTest::qWaitFor([&] { return afterHoursRequests() == 2; }, support::kPatienceMs));
    chart.setAlphaValue(0);
    // Raising the signal by hand saves the 5 s wait, and the slot has run by the time the call
    // returns, so the timer can be checked at once.
    QMetaObject::invokeMethod(chart.m_timer.data(), "timeout");
    EXPECT_FALSE(chart.m_timer);

    // Shown in the shared window, then closed: the polling stops with it.
    chart.setAlphaValue(1);
    chart::KivWindowController& window = chart::KivWindowController::sharedInstance();
    window.SetWindowTitle(QStringLiteral("科创一  688001    盘后交易图"));
    window.SetWindowFrame(QRect(0, 0, 550, 330));
    // The timer was dropped above, so the view has to appear again to get a new one; this sends
    // the third request.
    chart.viewWilAppear();
    window.RunFeModal(&chart);
    window.RunFeModal(&chart); // shown again: still the one content view
    EXPECT_EQ(window.contentView(), &chart);
    EXPECT_EQ(window.myWindow()->layout()->count(), 1);
    EXPECT_EQ(window.myWindow()->windowTitle(), QStringLiteral("科创一  688001    盘后交易图"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return afterHoursRequests() == 3 && chart.m_ntickcount == 30; },
                                support::kPatienceMs));
    const QImage image = probe::render(chart);
    probe::save(image, QStringLiteral("after_hours"));
    // Yellow bars rise from the plot's bottom edge; the plot is framed in dark red.
    const qreal B = chart.height() - 25;
    // B is measured from the top and the probe from the bottom, so the area starts at 25 + 2 = 27
    // whatever the height. Asking for green as well as red keeps the red frame from passing as a
    // bar.
    EXPECT_TRUE(probe::anyIn(image, QRectF(50, chart.height() - B + 2, chart.width() - 60, 20),
                             [](QRgb p) { return qRed(p) > 100 && qGreen(p) > 100 && qBlue(p) < 60; }));
    // The window is shared and outlives this test's chart, so it must let go of the chart before
    // the chart is destroyed.
    window.CloseWindow();
    EXPECT_EQ(window.contentView(), nullptr);
    EXPECT_FALSE(chart.m_timer);
}

} // namespace
