// The intraday chart and its detail box: scales, minute repair, the live update, drawing and the cursor.

#include "ui/charts/CrossView.h"
#include "ui/charts/DataDetailComponent.h"
#include "ui/charts/DataZstComponent.h"

#include "ChartProbe.h"
#include "LoopbackHub.h"
#include "MainViewRecorder.h"
#include "client/protocol/AsyncReceiver.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "ui/kit/KivDrawnText.h"
#include "ui/kit/KivNSImageView.h"

#include <QKeyEvent>
#include <QMap>
#include <QSet>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Hub {
    EComm quote;
    ETradeComm trade;
    EGetData data{&quote, &trade};
};

SinHqInfo stock(float close = 10, float high = 10.3f, float low = 9.9f)
{
    SinHqInfo q;
    q.setcode = 1;
    q.gpcode = QStringLiteral("600000");
    q.gpname = QStringLiteral("浦发银行");
    q.closeP = close;
    q.openP = close;
    q.maxP = high;
    q.minP = low;
    q.nowP = close;
    q.dataPre = 2;
    return q;
}

SinHqInfo index()
{
    SinHqInfo q = stock(3000, 3030, 2990);
    q.setcode = 1;
    q.gpcode = QStringLiteral("999999");
    q.gpname = QStringLiteral("上证指数");
    q.zsflag = 1;
    return q;
}

// n minutes from 09:30 waving between low and high, each with its volume.
QList<Minute_Unit> day(int n, float low, float high, qint32 volume = 1000)
{
    QList<Minute_Unit> minutes;
    for (int i = 0; i < n; ++i) {
        Minute_Unit m;
        m.minute = qint16(i < 120 ? 571 + i : 661 + i);
        const float t = float(i % 40) / 39;
        m.now = low + (high - low) * t;
        m.average = (low + high) / 2;
        m.nowvol = volume + (i % 7) * 100;
        minutes.append(m);
    }
    return minutes;
}

// The chart at the host's size over a black host view.
struct Stage {
    Hub hub;
    QWidget host;
    DataZstComponent* chart;
    MainViewRecorder mainView;
    explicit Stage(QSize size = QSize(720, 460))
    {
        probe::blackHost(host, size);
        chart = new DataZstComponent(QRect(QPoint(0, 0), size), &hub.data, 40, 15, 15, &host);
        chart->setOperProcessDelegate(&mainView);
    }
    QImage render() { return probe::render(host); }
    void key(Qt::Key k)
    {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        chart->dealKeyBoardEvent(&e);
    }
    void doubleClick(float x, float y = 200)
    {
        QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(x, y), chart->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(chart, &e);
    }
    void move(float x, float y = 100)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(x, y), chart->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(chart, &e);
    }
};

TEST(IntradayScale, RangeMirroredAboutThePreviousClose)
{
    struct Case {
        const char* name;
        SinHqInfo quote;
        QList<Minute_Unit> minutes;
        float top;
        float bottom;
    };
    SinHqInfo flat3 = stock(10, 10, 10);
    flat3.dataPre = 3;
    SinHqInfo flatIndex = index();
    flatIndex.maxP = flatIndex.minP = 3000;
    const Case cases[] = {
        {"high side farther", stock(10, 10.3f, 9.9f), day(60, 9.95f, 10.25f), 10.30f, 9.70f},
        {"flat, two decimals", stock(10, 10, 10), day(30, 10, 10), 10.02f, 9.98f},
        {"flat, three decimals", flat3, day(30, 10, 10), 10.002f, 9.998f},
        {"flat index", flatIndex, day(30, 3000, 3000), 3002.f, 2998.f},
        {"low not yet set", stock(10, 10.2f, 0), day(30, 10, 10.2f), 20.f, 0.f},
        {"no minutes", stock(10, 10.1f, 9.8f), {}, 10.2f, 9.8f},
    };
    for (const Case& c : cases) {
        Stage s;
        s.chart->currInfo = c.quote;
        s.chart->m_MinuteData = c.minutes;
        s.chart->calIt();
        EXPECT_NEAR(s.chart->m_dMaxPrice, c.top, 1e-4) << c.name;
        EXPECT_NEAR(s.chart->m_dMinPrice, c.bottom, 1e-4) << c.name;
    }
}

TEST(IntradayScale, MinuteRepairAndVolumeScale)
{
    Stage s;
    QList<Minute_Unit> minutes = day(4, 10, 10, 1000);
    minutes[0].now = 0;      // missing price and average: the previous close
    minutes[1].average = 50; // far from the close: the previous minute's
    minutes[2].now = 0;      // missing price: the previous minute's
    minutes[3].nowvol = 15000;
    s.chart->showMinute(minutes, stock(10, 10.1f, 9.9f));
    const auto& m = s.chart->m_MinuteData;
    EXPECT_FLOAT_EQ(m[0].now, 10);
    EXPECT_FLOAT_EQ(m[0].average, 10);
    EXPECT_FLOAT_EQ(m[1].average, 10);
    EXPECT_FLOAT_EQ(m[2].now, m[1].now);
    EXPECT_EQ(s.chart->m_dMaxVol, 16500);
    EXPECT_EQ(s.chart->m_lVolStep, 3300);

    s.chart->showMinute(day(3, 3000, 3010, 250000), index()); // index volumes count in hundreds
    EXPECT_EQ(s.chart->m_dMaxVol, (250000 + 200) * 11 / 10 / 100);
    EXPECT_FLOAT_EQ(s.chart->getYFromValue(0, float(s.chart->m_dMaxVol) * 100), 17 + 5 * s.chart->perSecHeight);
}

TEST(IntradayLiveUpdate, DecisionTable)
{
    struct Case {
        int held;
        int hour;
        int minute;
        bool answer;
        int after;        // minutes held afterwards
        qint16 lastMinute; // `minute` of the last one afterwards
    };
    const Case cases[] = {
        {120, 11, 45, true, 120, 690},  // the lunch break works on slot 120
        {120, 13, 0, true, 121, 780},   // a new minute after the break
        {60, 10, 28, true, 60, 630},    // l = n - 1: nothing to do
        {60, 10, 31, false, 60, 630},   // l = n + 2: the host reloads
        {0, 10, 0, false, 0, 0},        // nothing held
    };
    for (const Case& c : cases) {
        Stage s;
        s.chart->showMinute(day(c.held, 9.9f, 10.1f, 1000), stock());
        SinHqInfo q = stock();
        q.nowP = 10.07f;
        q.volume = float(1000 * c.held + 555);
        q.amount = q.volume * 100 * 10.01f;
        const QList<Minute_Unit> before = s.chart->m_MinuteData;
        EXPECT_EQ(s.chart->refreshMinute(q, c.hour, c.minute), c.answer) << c.hour << ":" << c.minute;
        ASSERT_EQ(s.chart->m_MinuteData.size(), c.after) << c.hour << ":" << c.minute;
        if (c.after == 0)
            continue;
        EXPECT_EQ(s.chart->m_MinuteData.last().minute, c.lastMinute);
        if (c.answer && c.after != before.size()) {
            EXPECT_FLOAT_EQ(s.chart->m_MinuteData.last().now, 10.07f);
            EXPECT_NEAR(s.chart->m_MinuteData.last().average, 10.01f, 1e-4);
        }
    }
}

TEST(IntradayLiveUpdate, CurrentMinuteVolumeIsTheDayLessTheMinutesBefore)
{
    Stage s;
    QList<Minute_Unit> minutes = day(30, 9.9f, 10.1f, 1000);
    for (Minute_Unit& m : minutes)
        m.nowvol = 100;
    s.chart->showMinute(minutes, stock());
    SinHqInfo q = stock();
    q.nowP = 10.05f;
    q.volume = 100 * 29 + 240;
    q.amount = 0;
    ASSERT_TRUE(s.chart->refreshMinute(q, 9, 59)); // slot 30, the last held
    EXPECT_EQ(s.chart->m_MinuteData.size(), 30);
    EXPECT_EQ(s.chart->m_MinuteData.last().nowvol, 240);
    EXPECT_FLOAT_EQ(s.chart->m_MinuteData.last().now, 10.05f);

    // An index: amount less a hundred times the volumes before, in hundreds; the average from J_zgb.
    s.chart->showMinute(minutes, index());
    SinHqInfo i = index();
    i.amount = 100.f * 100 * 30 + 50000;
    i.J_zgb = 2.f;
    i.sellP = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("1500")};
    ASSERT_TRUE(s.chart->refreshMinute(i, 10, 0)); // slot 31: new
    EXPECT_EQ(s.chart->m_MinuteData.size(), 31);
    EXPECT_EQ(s.chart->m_MinuteData.last().nowvol, 500);
    EXPECT_FLOAT_EQ(s.chart->m_MinuteData.last().average, 3000); // J_zgb times the third sell entry
    i.J_zgb = 0; // no average of its own: the previous minute's
    ASSERT_TRUE(s.chart->refreshMinute(i, 10, 0));
    EXPECT_FLOAT_EQ(s.chart->m_MinuteData.last().average, s.chart->m_MinuteData.at(29).average);
}

TEST(IntradayDrawing, FixtureDayOfAStockAndAnIndex)
{
    for (const bool isIndex : {false, true}) {
        Stage s;
        s.chart->hyTitleArray = {QStringLiteral("农业"), QStringLiteral("采掘"), QStringLiteral("银行")};
        SinHqInfo q = isIndex ? index() : stock();
        q.J_hy = 2;
        s.chart->showMinute(isIndex ? day(150, 2992, 3028, 300000) : day(150, 9.92f, 10.28f), q);
        const QImage image = s.render();
        probe::save(image, isIndex ? QStringLiteral("intraday_index") : QStringLiteral("intraday_stock"));
        const float psh = s.chart->perSecHeight;
        const float slot = s.chart->slotWidth();
        // The dark-red pane border, the white price line from the open to minute 0, a yellow volume bar at 60.
        EXPECT_TRUE(probe::anyOf(image, QRectF(300, 17 + 5 * psh - 1, 2, 3), qRgb(190, 0, 0)));
        const float y0 = s.chart->getYFromValue(1, s.chart->m_MinuteData.first().now);
        EXPECT_TRUE(probe::anyLight(image, QRectF(60 + slot / 2 - 1, y0 - 2, 3, 5)));
        const auto yellowish = [](QRgb p) { return qRed(p) >= 100 && qGreen(p) >= 100 && qBlue(p) < 60; };
        EXPECT_TRUE(probe::anyIn(image, QRectF(59, 18, 3, 3), yellowish));
        EXPECT_TRUE(probe::anyIn(image, QRectF(60 + 20 * slot - 1, 18, 3, 3), yellowish));
        EXPECT_FALSE(probe::anyIn(image, QRectF(60 + 160 * slot, 18, 100, 3), yellowish)); // after the last minute
        // Labels: the close at the left in the price-pane middle, the title at the top, industry only for a stock.
        EXPECT_TRUE(probe::anyDrawn(image, QRectF(0, 10 * psh, 58, 22)));
        EXPECT_TRUE(probe::anyDrawn(image, QRectF(62, 420, 76, 40)));
        EXPECT_EQ(probe::anyDrawn(image, QRectF(142, 425, 66, 30)), !isIndex);
        EXPECT_TRUE(probe::anyOf(image, QRectF(60, 0, 300, 16), qRgb(255, 0, 0))); // time marks
    }
}

// The axes as the user reads them: each percentage on the right is the change of the price on the left at its
// height against the previous close, with its sign; below the close it is a fall.
TEST(IntradayDrawing, PercentagesBesideThePricesCarryTheirSign)
{
    const struct {
        const char* what;
        float close, high, low;
    } cases[] = {
        {"a rising day", 10.0f, 10.3f, 9.9f},
        {"a falling day", 7.73f, 7.75f, 7.21f},
    };
    for (const auto& c : cases) {
        Stage s;
        s.chart->showMinute(day(150, c.low, c.high), stock(c.close, c.high, c.low));
        std::vector<KivDrawnText> drawn;
        setKivDrawnTextRecorder([&](const KivDrawnText& t) { drawn.push_back(t); });
        s.render();
        setKivDrawnTextRecorder({});
        const qreal W = s.chart->width();
        QMap<int, QString> prices, percents; // by the label's top
        for (const KivDrawnText& t : drawn) {
            if (!t.text.contains(QLatin1Char('.')))
                continue; // the volume labels, the title
            if (t.box.left() == 0 && t.box.width() == 58)
                prices[qRound(t.box.top())] = t.shown;
            else if (qFuzzyCompare(t.box.left(), W - 55) && t.text.endsWith(QLatin1Char('%')))
                percents[qRound(t.box.top())] = t.shown;
        }
        ASSERT_EQ(prices.size(), 10) << c.what;
        ASSERT_EQ(percents.keys(), prices.keys()) << c.what;
        int below = 0;
        for (auto it = prices.cbegin(); it != prices.cend(); ++it) {
            const double change = (it.value().toDouble() - double(c.close)) * 100 / double(c.close);
            const QString percent = percents.value(it.key());
            below += percent.startsWith(QLatin1Char('-'));
            EXPECT_NEAR(QStringView(percent).chopped(1).toDouble(), change, 0.06)
                << c.what << ": " << it.value().toStdString() << " beside " << percent.toStdString();
        }
        EXPECT_EQ(below, 4) << c.what;
    }
}

// A narrow day (6.22 to 6.25 about a close of 6.23): the price labels and their percentages are each drawn whole
// and no two alike, with the decimals the range needs.
TEST(IntradayDrawing, NarrowRangeLabelsAreWholeAndDistinct)
{
    Stage s;
    s.chart->showMinute(day(150, 6.22f, 6.25f), stock(6.23f, 6.25f, 6.22f));
    std::vector<KivDrawnText> drawn;
    setKivDrawnTextRecorder([&](const KivDrawnText& t) { drawn.push_back(t); });
    s.render();
    setKivDrawnTextRecorder({});
    const qreal W = s.chart->width();
    QMap<int, QString> prices, percents; // by the label's top
    for (const KivDrawnText& t : drawn) {
        if (!t.text.contains(QLatin1Char('.')))
            continue;
        EXPECT_EQ(t.shown, t.text) << "cut short";
        if (t.box.left() == 0 && t.box.width() == 58)
            prices[qRound(t.box.top())] = t.text;
        else if (qFuzzyCompare(t.box.left(), W - 55) && t.text.endsWith(QLatin1Char('%')))
            percents[qRound(t.box.top())] = t.text;
    }
    for (const QMap<int, QString>* labels : {&prices, &percents}) {
        ASSERT_EQ(labels->size(), 10);
        const QStringList texts = labels->values();
        EXPECT_EQ(QSet<QString>(texts.cbegin(), texts.cend()).size(), 10) << texts.join(' ').toStdString();
    }
    // The previous close among them, as it is.
    EXPECT_TRUE(prices.values().contains(QStringLiteral("6.230")) || prices.values().contains(QStringLiteral("6.23")))
        << prices.values().join(' ').toStdString();
}

// A day without minutes: with no previous close, the grid alone; for a stock that has not traded yet, the time,
// price and percentage labels stand about its previous close (the close white among them, whole), with neither
// lines nor volume labels.
TEST(IntradayDrawing, NoMinutesDrawLabelsAboutThePreviousCloseOnly)
{
    SinHqInfo untraded = stock(10, 0, 0);
    untraded.openP = untraded.nowP = 0;
    SinHqInfo noClose = untraded;
    noClose.closeP = 0;
    const struct {
        const char* what;
        SinHqInfo quote;
        bool labelled;
    } cases[] = {{"no previous close", noClose, false}, {"not traded yet", untraded, true}};
    for (const auto& c : cases) {
        Stage s;
        s.chart->showMinute({}, c.quote);
        std::vector<KivDrawnText> drawn;
        setKivDrawnTextRecorder([&](const KivDrawnText& t) { drawn.push_back(t); });
        const QImage image = s.render();
        setKivDrawnTextRecorder({});
        EXPECT_TRUE(probe::anyOf(image, QRectF(300, 17 + 5 * s.chart->perSecHeight - 1, 2, 3), qRgb(190, 0, 0)))
            << c.what;
        QStringList prices, percents, others;
        for (const KivDrawnText& t : drawn) {
            EXPECT_EQ(t.shown, t.text) << c.what << ": cut short";
            if (t.box.left() == 0 && t.box.width() == 58)
                prices << t.text;
            else if (t.text.endsWith(QLatin1Char('%')))
                percents << t.text;
            else
                others << t.text;
        }
        if (!c.labelled) {
            EXPECT_TRUE(drawn.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(prices.size(), 10) << prices.join(' ').toStdString();
        EXPECT_TRUE(prices.contains(QStringLiteral("10.00")) || prices.contains(QStringLiteral("10.000")))
            << prices.join(' ').toStdString();
        for (const QString& price : prices) // about the close, as a day that stood at it all along
            EXPECT_NEAR(price.toDouble(), 10.0, 0.05) << prices.join(' ').toStdString();
        EXPECT_EQ(percents.size(), 10) << percents.join(' ').toStdString();
        EXPECT_TRUE(percents.contains(QStringLiteral("0.00%"))) << percents.join(' ').toStdString();
        EXPECT_TRUE(others.contains(QStringLiteral("9:30"))) << others.join(' ').toStdString();
        EXPECT_TRUE(others.contains(QStringLiteral("浦发银行"))) << others.join(' ').toStdString();
        // No price line and no volume bars: nothing white or yellow inside the panes but the labels' columns.
        EXPECT_FALSE(probe::anyIn(image, QRectF(62, 18, 600, 400),
                                  [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 200; }))
            << "a line drawn";
    }
}

TEST(IntradayCursor, KeysWrapAndShow)
{
    struct Case {
        bool shown;
        int from;
        Qt::Key key;
        int to;
    };
    const Case cases[] = {{false, 7, Qt::Key_Right, 0}, {false, 7, Qt::Key_Left, 49},
                          {true, 49, Qt::Key_Right, 0}, {true, 0, Qt::Key_Left, 49},
                          {true, 10, Qt::Key_Right, 11}, {true, 10, Qt::Key_Left, 9}};
    for (const Case& c : cases) {
        Stage s;
        s.chart->showMinute(day(50, 9.9f, 10.1f), stock());
        s.chart->cursor = c.from;
        s.chart->zstCross()->setShowFlag(c.shown);
        s.key(c.key);
        EXPECT_EQ(s.chart->cursor, c.to);
        EXPECT_TRUE(s.chart->zstCross()->showFlag);
        EXPECT_FLOAT_EQ(s.chart->zstCross()->xPos, 60 + s.chart->slotWidth() * float(c.to));
        EXPECT_FLOAT_EQ(s.chart->zstCross()->yPos, s.chart->getYFromValue(1, s.chart->m_MinuteData.at(c.to).now));
        EXPECT_TRUE(s.chart->detailShowFlag);
        ASSERT_TRUE(s.chart->detailComponent()->minuteInfo);
        EXPECT_EQ(s.chart->detailComponent()->minuteInfo->minute, s.chart->m_MinuteData.at(c.to).minute);
    }
    Stage empty; // no cursor without minutes
    for (Qt::Key k : {Qt::Key_Right, Qt::Key_Left})
        empty.key(k);
    EXPECT_FALSE(empty.chart->zstCross()->showFlag);
    EXPECT_FALSE(empty.chart->detailShowFlag);
}

TEST(IntradayCursor, DoubleClicksAndMoves)
{
    Stage s;
    s.chart->showMinute(day(100, 9.9f, 10.1f), stock());
    s.doubleClick(700); // the right margin asks for 6010 and leaves the cursor alone
    EXPECT_EQ(s.mainView.functions, QList<qint32>{6010});
    EXPECT_FALSE(s.chart->zstCross()->showFlag);

    s.doubleClick(240); // shows the cursor on the minute under x
    EXPECT_TRUE(s.chart->zstCross()->showFlag);
    EXPECT_EQ(s.chart->cursor, int((240 - 60) * 240 / 600.0));
    EXPECT_TRUE(s.chart->detailComponent()->isVisibleTo(&s.host));
    s.move(690); // past the last minute held: the last one
    EXPECT_EQ(s.chart->cursor, 99);
    EXPECT_FLOAT_EQ(s.chart->zstCross()->xPos, 660);
    const QImage image = s.render();
    probe::save(image, QStringLiteral("intraday_cursor"));
    EXPECT_TRUE(probe::anyLight(image, QRectF(659, 100, 3, 3))); // the crosshair's vertical line
    EXPECT_TRUE(probe::anyDrawn(image, QRectF(1, 460 - 280, 58, 270))); // the detail box in the top-left

    s.doubleClick(240); // hides it again
    EXPECT_FALSE(s.chart->zstCross()->showFlag);
    EXPECT_FALSE(s.chart->detailComponent()->isVisibleTo(&s.host));
    s.move(300); // moves do nothing while hidden
    EXPECT_EQ(s.chart->cursor, 99);

    Stage empty; // no cursor without minutes
    empty.doubleClick(240);
    EXPECT_FALSE(empty.chart->zstCross()->showFlag);
}

TEST(IntradayAfterHours, ButtonShowsForAStarStockAfterTheClose)
{
    struct Case {
        const char* code;
        qint32 phase;
        float alpha;
    };
    const Case cases[] = {{"688001", 5, 1}, {"688001", 11, 1}, {"688001", 2, 0}, {"600000", 5, 0}};
    for (const Case& c : cases) {
        Stage s;
        SinHqInfo q = stock();
        q.gpcode = QString::fromLatin1(c.code);
        q.ksszt = c.phase;
        s.chart->showMinute(day(10, 9.9f, 10.1f), q);
        EXPECT_FLOAT_EQ(s.chart->kcbphView()->alpha, c.alpha) << c.code << " " << c.phase;
        EXPECT_EQ(s.chart->kcbphView()->tag(), 1912);
        EXPECT_EQ(s.chart->m_kcbflag, QByteArray(c.code).startsWith("688"));
    }
}

TEST(IntradayDetailBox, TimesAndValues)
{
    const std::pair<int, const char*> times[] = {{779, "12:59"}, {541, "09:01"}, {600, "10:00"}, {570, "09:30"},
                                                 {780, "13:00"}};
    for (const auto& [minute, text] : times)
        EXPECT_EQ(DataDetailComponent::getTimeFromMinute(minute), QString::fromLatin1(text));

    struct Case {
        float now;
        float average;
        qint32 nowvol;
        bool index;
        qint32 dataPre;
        float close;
        QStringList texts;
    };
    const Case cases[] = {
        {4.00f, 3.9f, 250, false, 2, 3.8f, {"13:00", "4.00", "3.90", "0.20", "5.26%", "250", "10.0万"}},
        {4.00f, 4.1f, 20, false, 3, 4.0f, {"13:00", "4.000", "4.100", "0.000", "0.000%", "20", "8000.0"}},
        {4.00f, 4.0f, 20, false, 0, 0.0f, {"13:00", "4.000", "4.000", "4.000", "-", "20", "8000.0"}},
        {3000.f, 3001.f, 123456, true, 2, 3010.f, {"13:00", "3000.00", "3001.00", "-10.00", "-0.33%", "1234万"}},
    };
    for (const Case& c : cases) {
        DataDetailComponent box(QRect(0, 0, 60, 280));
        Minute_Unit m;
        m.minute = 780;
        m.now = c.now;
        m.average = c.average;
        m.nowvol = c.nowvol;
        box.showDetail(m, c.index, c.dataPre, c.close);
        QStringList texts;
        for (const auto& row : box.valueRows())
            texts.append(row.text);
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(IntradayDetailBox, ColoursAndBorder)
{
    DataDetailComponent box(QRect(0, 0, 60, 280));
    Minute_Unit m;
    m.minute = 600;
    m.now = 10.5f;
    m.average = 9.5f;
    box.showDetail(m, false, 2, 10);
    auto rows = box.valueRows();
    EXPECT_EQ(rows.at(1).color, QColor(255, 0, 0));   // price above the close
    EXPECT_EQ(rows.at(2).color, QColor(0, 192, 0));   // average below it
    EXPECT_EQ(rows.at(3).color, rows.at(1).color);    // the changes follow the price
    EXPECT_EQ(rows.at(4).color, rows.at(1).color);
    m.now = 10;
    box.showDetail(m, false, 2, 10);
    EXPECT_EQ(box.valueRows().at(1).color, QColor(255, 255, 255));

    const QImage stockBox = probe::render(box);
    EXPECT_TRUE(probe::anyOf(stockBox, QRectF(20, 0, 10, 1), qRgb(255, 0, 0))); // border along the bottom
    box.showDetail(m, true, 2, 10);
    const QImage indexBox = probe::render(box);
    probe::save(indexBox, QStringLiteral("intraday_detail_index"));
    EXPECT_FALSE(probe::anyDrawn(indexBox, QRectF(2, 0, 56, 38)));             // the seventh row left out
    EXPECT_TRUE(probe::anyOf(indexBox, QRectF(20, 39, 10, 2), qRgb(255, 0, 0))); // its border 40 up
}

// The day as the hub parses it from the loopback quote server's combined answer, at 10:00 on a Wednesday.
class IntradayOverTcp : public LoopbackHub {
protected:
    void SetUp() override
    {
        LoopbackHub::SetUp();
        serveAt(QDateTime(QDate(2026, 12, 9), QTime(10, 0)));
    }
};

TEST_F(IntradayOverTcp, DayFromTheCombinedAnswer)
{
    const QVariantMap values =
        combined(EGetData::getCombDataReqEx(QStringLiteral("600000"), 1, 11, 4, 1, 0, 0, -1, 10, 0, 0), 401, 4);
    const SinHqInfo quoteInfo = values.value("GGHQ").value<SinHqInfo>();
    const auto minutes = values.value("ZST").value<QList<Minute_Unit>>();
    ASSERT_EQ(minutes.size(), 31);

    QWidget host;
    probe::blackHost(host, QSize(720, 460));
    auto* chart = new DataZstComponent(QRect(0, 0, 720, 460), &hub, 40, 15, 15, &host);
    chart->showMinute(minutes, quoteInfo);
    ASSERT_EQ(chart->m_MinuteData.size(), 31);
    // The scale holds every minute and is symmetric about the previous close.
    for (const Minute_Unit& m : chart->m_MinuteData) {
        EXPECT_LE(m.now, chart->m_dMaxPrice);
        EXPECT_GE(m.now, chart->m_dMinPrice);
    }
    EXPECT_NEAR(chart->m_dMaxPrice + chart->m_dMinPrice, 2 * quoteInfo.closeP, 1e-3);
    // The next minute's quote appends slot 32 ending at 10:02.
    SinHqInfo next = quoteInfo;
    next.volume += 500;
    EXPECT_TRUE(chart->refreshMinute(next, 10, 1));
    ASSERT_EQ(chart->m_MinuteData.size(), 32);
    EXPECT_EQ(chart->m_MinuteData.last().minute, 601);

    const QImage image = probe::render(host);
    probe::save(image, QStringLiteral("intraday_loopback"));
    const float x = 60 + 20 * chart->slotWidth();
    const float y = chart->getYFromValue(1, chart->m_MinuteData.at(20).now);
    EXPECT_TRUE(probe::anyLight(image, QRectF(x - 2, y - 2, 5, 5)));
    EXPECT_TRUE(probe::anyDrawn(image, QRectF(62, 425, 76, 30))); // the stock's name
}

} // namespace
