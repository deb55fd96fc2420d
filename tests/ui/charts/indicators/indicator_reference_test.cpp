// The averages and all 21 indicators over a 60-bar day series with a suspended stretch and one-price limit days,
// against the values that data/indicator_reference.py computes from the formulas on its own (32-bit floats,
// six-decimal texts), compared bit for bit.

#include "ChartFixture.h"

#include <QFile>
#include <QHash>
#include <QString>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Columns are date, time, open, high, low, close and volume, after one header line.
QList<Analyse_Unit> readBars()
{
    QFile file(QStringLiteral(QH_CHARTS_TEST_DATA "/kline60.csv"));
    // EXPECT and not ASSERT, because ASSERT returns without a value and works only in void
    // functions. A file that does not open leaves the list empty, and the check for 60 bars then
    // stops the test.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QList<Analyse_Unit> bars;
    file.readLine();
    while (!file.atEnd()) {
        const QList<QByteArray> f = file.readLine().trimmed().split(',');
        // Skips a blank last line or a damaged row, so that the fields below can be indexed
        // freely.
        if (f.size() != 7)
            continue;
        Analyse_Unit b;
        b.date = f[0].toInt();
        b.time = f[1].toInt();
        // Read as the script reads them: the decimal as double, then narrowed.
        b.openp = float(f[2].toDouble());
        b.highp = float(f[3].toDouble());
        b.lowp = float(f[4].toDouble());
        b.closep = float(f[5].toDouble());
        b.volumn = f[6].toInt();
        bars.append(b);
    }
    return bars;
}

// "indicator,line,bar" -> value text.
QHash<QString, QByteArray> readExpected()
{
    QFile file(QStringLiteral(QH_CHARTS_TEST_DATA "/kline60_expected.csv"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QHash<QString, QByteArray> expected;
    // The first line is the header. A typical key afterwards is "0,macd_DIF,12"; if a key came
    // twice, the later row would replace the earlier one.
    file.readLine();
    while (!file.atEnd()) {
        const QList<QByteArray> f = file.readLine().trimmed().split(',');
        if (f.size() == 4)
            expected.insert(QString::fromLatin1(f[0] + ',' + f[1] + ',' + f[2]), f[3]);
    }
    return expected;
}

float expectedValue(const QHash<QString, QByteArray>& expected, const QString& key)
{
    // A key that is absent is reported by name. The value then reads as 0, so the comparison goes
    // on with the other bars.
    EXPECT_TRUE(expected.contains(key)) << key.toStdString();
    return float(expected.value(key).toDouble());
}

// Joins the line's name in the expected file to the record field that holds it, so one loop can
// compare different indicators.
struct Line {
    const char* name;
    float zb_Unit::*field;
};

// The name is made from the field itself, so the text and the pointer cannot drift apart.
#define ZB_LINE(f) Line{#f, &zb_Unit::f}

// The position in this list is the indicator's index. Each index below kZbCount needs its row
// here, in the order of the dispatch and of the names further down.
const QList<QList<Line>> kLines = {
    {ZB_LINE(macd_DIF), ZB_LINE(macd_DEF), ZB_LINE(macd_MACD)},
    {ZB_LINE(kdj_K), ZB_LINE(kdj_D), ZB_LINE(kdj_J)},
    {ZB_LINE(rsi_RSI1), ZB_LINE(rsi_RSI2), ZB_LINE(rsi_RSI3)},
    {ZB_LINE(bias_BIAS1), ZB_LINE(bias_BIAS2), ZB_LINE(bias_BIAS3)},
    {ZB_LINE(zb_1), ZB_LINE(zb_2)},                                 // DMA
    {ZB_LINE(zb_1), ZB_LINE(zb_2)},                                 // OBV
    {ZB_LINE(zb_1), ZB_LINE(zb_2)},                                 // ROC
    {ZB_LINE(zb_1), ZB_LINE(zb_2)},                                 // MTM
    {ZB_LINE(zb_1), ZB_LINE(zb_2), ZB_LINE(zb_3)},                  // CR
    {ZB_LINE(zb_1), ZB_LINE(zb_2), ZB_LINE(zb_3), ZB_LINE(zb_4)},   // DMI
    {ZB_LINE(zb_1), ZB_LINE(zb_2)},                                 // BRAR
    {ZB_LINE(zb_1), ZB_LINE(zb_2)},                                 // VR
    {ZB_LINE(zb_1), ZB_LINE(zb_2)},                                 // TRIX
    {ZB_LINE(zb_1), ZB_LINE(zb_2)},                                 // EMV
    {ZB_LINE(zb_1), ZB_LINE(zb_2)},                                 // WR
    {ZB_LINE(zb_1)},                                                // CCI
    {ZB_LINE(zb_1), ZB_LINE(zb_2)},                                 // PSY
    {ZB_LINE(zb_1), ZB_LINE(zb_2)},                                 // DPO
    {ZB_LINE(zb_1), ZB_LINE(zb_2), ZB_LINE(zb_3)},                  // BOLL
    {ZB_LINE(zb_1), ZB_LINE(zb_2)},                                 // ASI
    {ZB_LINE(zb_1)},                                                // SAR
};

// Both files are read once per suite and shared by its tests. The tests copy the bars before use,
// because calMA writes its averages into them.
class ZbReferenceSeries : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        bars = new QList<Analyse_Unit>(readBars());
        expected = new QHash<QString, QByteArray>(readExpected());
    }
    static void TearDownTestSuite()
    {
        delete bars;
        delete expected;
    }
    static QList<Analyse_Unit>* bars;
    static QHash<QString, QByteArray>* expected;
};

// Plain pointers that start empty: the files are read when the suite starts, not during static
// initialisation, where a failed EXPECT would belong to no test.
QList<Analyse_Unit>* ZbReferenceSeries::bars = nullptr;
QHash<QString, QByteArray>* ZbReferenceSeries::expected = nullptr;

// Floats equal to the last bit (the texts carry nine significant digits, enough to tell floats apart).
void expectSameFloat(float ours, float theirs, const QString& what)
{
    // Comparing the bytes is stricter than ==: 0 and -0 count as different, and a not-a-number
    // equals itself if its bits agree.
    EXPECT_EQ(std::memcmp(&ours, &theirs, sizeof ours), 0)
        << what.toStdString() << ": " << ours << " against " << theirs;
}

// Does not call GetParam, so it can run once as a plain test on the parameterised fixture.
TEST_F(ZbReferenceSeries, PriceAndVolumeAverages)
{
    ASSERT_EQ(bars->size(), 60);
    ChartFields chart;
    chart.bars = *bars;
    calMA(chart.bars, 60);
    ZbChart view = chart.view();
    calVol(view);
    for (int i = 0; i < 60; ++i) {
        // Gives keys such as "AVG,maFive,4", under which the expected file lists the averages.
        const auto key = [i](const char* line) { return QStringLiteral("AVG,%1,%2").arg(QLatin1String(line)).arg(i); };
        expectSameFloat(chart.bars[i].maFive, expectedValue(*expected, key("maFive")), key("maFive"));
        expectSameFloat(chart.bars[i].maTen, expectedValue(*expected, key("maTen")), key("maTen"));
        expectSameFloat(chart.bars[i].maTwn, expectedValue(*expected, key("maTwn")), key("maTwn"));
        expectSameFloat(chart.records[i].vol_Five, expectedValue(*expected, key("vol_Five")), key("vol_Five"));
        expectSameFloat(chart.records[i].vol_Ten, expectedValue(*expected, key("vol_Ten")), key("vol_Ten"));
    }
}

TEST_P(ZbReferenceSeries, LinesRangeAndDirections)
{
    const int index = GetParam();
    ChartFields chart;
    chart.bars = *bars;
    // Bars 5 to 54 are visible and the prices run from 8 to 12. The expected ranges hold for these
    // settings only, so changing them needs new reference values.
    chart.leftNum = 5;
    chart.drawNum = 50;
    chart.maxPrice = 12.0f;
    chart.minPrice = 8.0f;
    chart.run(index);
    ASSERT_EQ(chart.records.size(), 60);
    // All 60 records are compared, also those outside the visible window.
    for (int i = 0; i < 60; ++i) {
        for (const Line& line : kLines.at(index)) {
            const QString key = QStringLiteral("%1,%2,%3").arg(index).arg(QLatin1String(line.name)).arg(i);
            expectSameFloat(chart.records[i].*line.field, expectedValue(*expected, key), key);
        }
    }
    // A bar number of -1 marks a value that belongs to the whole run and not to one bar.
    expectSameFloat(chart.maxZb, expectedValue(*expected, QStringLiteral("%1,max,-1").arg(index)), "max");
    expectSameFloat(chart.minZb, expectedValue(*expected, QStringLiteral("%1,min,-1").arg(index)), "min");
    // Only SAR has directions. They are compared as one text with the entries of all bars joined
    // in order.
    if (index == 20) {
        EXPECT_EQ(chart.positions.join(QString()).toStdString(), expected->value(QStringLiteral("20,position,-1")).toStdString());
    }
}

// The order has to match the indexes in kLines, or a failure would be reported under the wrong
// indicator. The names appear in test names, where gtest accepts only letters, digits and
// underscores.
std::string indicatorName(const ::testing::TestParamInfo<int>& info)
{
    static const char* names[] = {"MACD", "KDJ", "RSI", "BIAS", "DMA", "OBV",  "ROC", "MTM", "CR",  "DMI", "BRAR",
                                  "VR",   "TRIX", "EMV", "WR",  "CCI", "PSY", "DPO", "BOLL", "ASI", "SAR"};
    return names[info.param];
}

// Range leaves its end out, so the parameters run from 0 to kZbCount - 1.
INSTANTIATE_TEST_SUITE_P(AllIndicators, ZbReferenceSeries, ::testing::Range(0, kZbCount), indicatorName);

} // namespace
