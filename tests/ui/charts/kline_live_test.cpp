// The newest bar kept current from the live quote snapshots: minute bars along the trading sessions of the data
// hub, day bars and week or month bars by their increments.

#include "KLineFixture.h"

#include "client/protocol/EGetData.h"

#include <gtest/gtest.h>

namespace {

constexpr qint32 kToday = 20261211;

Analyse_Unit minuteBar(qint32 date, qint32 time, float price, float amount, qint32 volume)
{
    Analyse_Unit b;
    b.date = date;
    b.time = time;
    b.openp = b.highp = b.lowp = b.closep = price;
    b.amount = amount;
    b.volumn = volume;
    return b;
}

class KLineMinuteBars : public ::testing::Test {
protected:
    void SetUp() override
    {
        chart.eGetData = &hub;
        chart.periodIndex = 0; // 5 minutes
    }
    // Yesterday's last bars, then today's bars ending at the given times.
    void load(const QList<qint32>& todayTimes)
    {
        QList<Analyse_Unit> bars;
        for (qint32 t : {890, 895, 900})
            bars.append(minuteBar(kToday - 1, t, 9, 900, 100));
        for (qint32 t : todayTimes)
            bars.append(minuteBar(kToday, t, 10, 1000, 200));
        chart.showAnalyse(bars, snapshot(10));
    }
    const Analyse_Unit& newest() const { return chart.m_AnalyseData.last(); }

    EGetData hub{nullptr, nullptr};
    RecordingChart chart;
};

TEST_F(KLineMinuteBars, ACurrentMinuteInsideTheNewestBarUpdatesIt)
{
    load({575});
    // 9:33: the minute ends at 9:34, inside the bar that ends at 9:35.
    chart.refreshAnalyse(snapshot(10.5f, 5000, 30), kToday, 9, 33);
    ASSERT_EQ(chart.m_AnalyseData.size(), 4);
    EXPECT_EQ(newest().time, 575);
    EXPECT_EQ(newest().highp, 10.5f);
    EXPECT_EQ(newest().lowp, 10);
    EXPECT_EQ(newest().closep, 10.5f);
    EXPECT_EQ(newest().amount, 5000); // nothing of today before it
    EXPECT_EQ(newest().volumn, 3000); // lots to shares
    EXPECT_EQ(chart.redraws, 2);
}

TEST_F(KLineMinuteBars, TheFirstMinuteOfTheNextBarAppendsOne)
{
    load({575});
    // 9:35: the minute ends at 9:36, past the newest bar.
    chart.refreshAnalyse(snapshot(10.2f, 5000, 30), kToday, 9, 35);
    ASSERT_EQ(chart.m_AnalyseData.size(), 5);
    EXPECT_EQ(chart.m_ReadNum, 5);
    EXPECT_EQ(newest().date, kToday);
    EXPECT_EQ(newest().time, 580);
    for (float p : {newest().openp, newest().highp, newest().lowp, newest().closep})
        EXPECT_EQ(p, 10.2f);
    EXPECT_EQ(newest().amount, 4000);  // less what the 9:35 bar holds
    EXPECT_EQ(newest().volumn, 2800);
    EXPECT_EQ(chart.cursor, chart.m_LeftNum + chart.m_DrawNum - 1);
    EXPECT_EQ(chart.m_DrawNum, 4); // the window was all four bars and keeps its size
    EXPECT_EQ(chart.m_LeftNum, 1);
}

TEST_F(KLineMinuteBars, AnIndexCountsItsVolumeFromTheAmount)
{
    load({575, 580});
    SinHqInfo q = snapshot(3000, 90000, 1);
    q.zsflag = 1;
    chart.refreshAnalyse(q, kToday, 9, 38);
    EXPECT_EQ(newest().amount, 89000);
    EXPECT_EQ(newest().volumn, 890);
}

TEST_F(KLineMinuteBars, NoTradeYetAndNoBarOfToday)
{
    load({575});
    chart.refreshAnalyse(snapshot(0, 0, 0), kToday, 9, 33);
    EXPECT_EQ(newest().closep, 10); // a price of 0.01 or less is not written
    EXPECT_EQ(newest().lowp, 10);
    chart.refreshAnalyse(snapshot(0, 0, 0), kToday, 9, 41);
    EXPECT_EQ(newest().time, 580);
    EXPECT_EQ(newest().closep, 10); // a new bar opens at the last close, not at 0

    RecordingChart other;
    other.eGetData = &hub;
    other.periodIndex = 0;
    other.showAnalyse({minuteBar(kToday - 1, 575, 9, 900, 100)}, snapshot(9));
    other.refreshAnalyse(snapshot(10, 1000, 10), kToday, 9, 50);
    EXPECT_EQ(other.m_AnalyseData.size(), 1);
    EXPECT_EQ(other.m_AnalyseData[0].closep, 9);
    EXPECT_EQ(other.redraws, 2); // still computed again and redrawn
}

TEST_F(KLineMinuteBars, AcrossTheMiddayBreak)
{
    QList<qint32> morning;
    for (qint32 t = 575; t <= 690; t += 5)
        morning.append(t);
    load(morning);
    const qsizetype held = chart.m_AnalyseData.size();
    // 11:29 is the last minute of the morning: it still belongs to the bar that ends at 11:30.
    chart.refreshAnalyse(snapshot(10.3f, 30000, 200), kToday, 11, 29);
    EXPECT_EQ(chart.m_AnalyseData.size(), held);
    EXPECT_EQ(newest().closep, 10.3f);
    // During the break nothing new either.
    chart.refreshAnalyse(snapshot(10.3f, 30000, 200), kToday, 12, 10);
    EXPECT_EQ(chart.m_AnalyseData.size(), held);
    // 13:00 opens the first afternoon bar, which ends at 13:05.
    chart.refreshAnalyse(snapshot(10.4f, 31000, 210), kToday, 13, 0);
    ASSERT_EQ(chart.m_AnalyseData.size(), held + 1);
    EXPECT_EQ(newest().time, 785);
}

TEST_F(KLineMinuteBars, SixtyMinuteBarsAfterTheBreak)
{
    chart.periodIndex = 3;
    load({630, 690});
    chart.refreshAnalyse(snapshot(10.4f, 31000, 210), kToday, 13, 0);
    EXPECT_EQ(newest().time, 840);
    const qsizetype held = chart.m_AnalyseData.size();
    chart.refreshAnalyse(snapshot(10.4f, 31000, 210), kToday, 13, 59);
    EXPECT_EQ(chart.m_AnalyseData.size(), held);
}

TEST(KLineLiveUpdate, DayBarOfTodayTakesTheSnapshot)
{
    RecordingChart chart;
    QList<Analyse_Unit> bars = dayBars(5);
    bars.last().date = kToday;
    chart.showAnalyse(bars, snapshot(10));
    SinHqInfo q = snapshot(10.8f, 123456, 4000);
    q.maxP = 11;
    q.minP = 0; // no low yet: not written
    chart.refreshAnalyse(q, kToday, 10, 0);
    const Analyse_Unit& b = chart.m_AnalyseData.last();
    EXPECT_EQ(b.highp, 11);
    EXPECT_FLOAT_EQ(b.lowp, bars.last().lowp);
    EXPECT_EQ(b.closep, 10.8f);
    EXPECT_EQ(b.amount, 123456);
    EXPECT_EQ(b.volumn, 400000);
    // An index's volume is taken as it comes; volumes beyond 32 bits are held to the field.
    q.zsflag = 1;
    chart.refreshAnalyse(q, kToday, 10, 1);
    EXPECT_EQ(chart.m_AnalyseData.last().volumn, 4000);
    q.zsflag = 0;
    q.volume = 3e7f;
    chart.refreshAnalyse(q, kToday, 10, 2);
    EXPECT_EQ(chart.m_AnalyseData.last().volumn, 2147483647);
}

TEST(KLineLiveUpdate, DayBarOfAnotherDayIsLeftButRedrawn)
{
    RecordingChart chart;
    const QList<Analyse_Unit> bars = dayBars(5);
    chart.showAnalyse(bars, snapshot(10));
    EXPECT_TRUE(chart.refreshAnalyse(snapshot(12, 1, 1), kToday, 10, 0));
    EXPECT_EQ(chart.m_AnalyseData.last().closep, bars.last().closep);
    EXPECT_EQ(chart.redraws, 2);
}

TEST(KLineLiveUpdate, WeeklyIncreasesAreAddedOnce)
{
    for (int period : {5, 6}) {
        RecordingChart chart;
        chart.periodIndex = period;
        QList<Analyse_Unit> bars = dayBars(5);
        bars.last().date = kToday;
        bars.last().amount = 10000;
        bars.last().volumn = 2000;
        chart.showAnalyse(bars, snapshot(10, 1000, 10));
        SinHqInfo q = snapshot(10.5f, 1500, 15);
        q.maxP = 10.05f; // below the bar's high: kept
        chart.refreshAnalyse(q, kToday, 10, 0);
        chart.refreshAnalyse(q, kToday, 10, 1);
        const Analyse_Unit& b = chart.m_AnalyseData.last();
        EXPECT_EQ(b.amount, 10500) << period;
        EXPECT_EQ(b.volumn, 2500) << period;
        EXPECT_EQ(b.closep, 10.5f) << period;
        EXPECT_FLOAT_EQ(b.highp, bars.last().highp) << period;
        EXPECT_EQ(chart.oriAmount, 1500) << period;
    }
}

TEST(KLineLiveUpdate, NothingWhileFetchingInBackwardAdjustmentOrWithoutBars)
{
    const auto frozen = [](RecordingChart& chart) {
        QList<Analyse_Unit> bars = dayBars(5);
        bars.last().date = kToday;
        chart.showAnalyse(bars, snapshot(10));
        const int redraws = chart.redraws;
        EXPECT_TRUE(chart.refreshAnalyse(snapshot(15, 1, 1), kToday, 10, 0));
        EXPECT_EQ(chart.redraws, redraws);
        EXPECT_FLOAT_EQ(chart.m_AnalyseData.last().closep, bars.last().closep);
    };
    RecordingChart fetching;
    fetching.moreFxtFlag = true;
    frozen(fetching);
    RecordingChart backward;
    backward.fqFlag = 2;
    frozen(backward);
    RecordingChart empty;
    EXPECT_TRUE(empty.refreshAnalyse(snapshot(15, 1, 1), kToday, 10, 0));
    EXPECT_EQ(empty.redraws, 0);
}

} // namespace
