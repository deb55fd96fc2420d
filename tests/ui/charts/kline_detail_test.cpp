// The K-line chart's cursor detail panel: its time, share-count and amount forms and the colours of its rows; the
// dormant drawing layer.

#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataFxtDetailComponent.h"
#include "ui/charts/DataFxtDrawView.h"

#include "ChartProbe.h"
#include "ui/kit/KivDrawnText.h"

#include <gtest/gtest.h>

namespace {

// The minute argument counts from midnight: 575 is 9 × 60 + 35, so it reads 09:35, with the hour
// padded to two digits.
TEST(KLineDetailPanel, TimeAndDateForms)
{
    EXPECT_EQ(DataFxtDetailComponent::getTimeFromMinute(575), "09:35");
    EXPECT_EQ(DataFxtDetailComponent::getTimeFromMinute(780), "13:00");
    // Type 1 writes year, month and day and type 0 drops the year; neither pads with zeros. 999998
    // and 0 are too short to be a yyyymmdd date and give a dash.
    const struct {
        qint32 date;
        qint32 type;
        const char* text;
    } dates[] = {{20240105, 1, "2024/1/5"}, {20240105, 0, "1/5"}, {20241231, 0, "12/31"}, {999998, 1, "-"}, {0, 0, "-"}};
    for (const auto& d : dates)
        EXPECT_EQ(DataFxtDetailComponent::getDateFromMinute(d.date, d.type), QString::fromLatin1(d.text)) << d.date;
}

TEST(KLineDetailPanel, VolumeAmountAndShareForms)
{
    // A negative volume reads as "0". Plain digits run up to 99999; from 100000 the number is
    // divided by 10^4 (万) and later by 10^8 (亿), with one decimal, so 123456789 becomes 1.2亿.
    const std::pair<double, const char*> volumes[] = {
        {0, "0"}, {-5, "0"}, {99999, "99999"}, {100000, "10.0万"}, {123456789, "1.2亿"}};
    for (const auto& [v, text] : volumes)
        EXPECT_EQ(DataFxtDetailComponent::volumeText(v), QString::fromUtf8(text)) << v;
    // Amounts use 万 even below one unit: 5000 is 0.50万. Decimals drop as the figure grows, from
    // two to one to none, and start again at two with the next unit, as in 1.50万亿 for 1.5e12.
    const std::pair<double, const char*> amounts[] = {
        {5000, "0.50万"},       {1500000, "150.0万"},  {1000000, "100.00万"}, {25000000, "2500万"},
        {123456789, "1.23亿"}, {1.5e10, "150.0亿"},   {2.5e11, "2500亿"},     {1.5e12, "1.50万亿"}};
    for (const auto& [a, text] : amounts)
        EXPECT_EQ(DataFxtDetailComponent::amountText(a), QString::fromUtf8(text)) << a;
    // The input is already in 万, so 50000 means 50000 × 10^4 shares, which is 5.00亿.
    const std::pair<double, const char*> shares[] = {
        {5000, "5000万"}, {50000, "5.00亿"}, {500000, "50.0亿"}, {5000000, "500亿"}, {1000000, "1000000万"}};
    for (const auto& [c, text] : shares)
        EXPECT_EQ(DataFxtDetailComponent::sharesText(c), QString::fromUtf8(text)) << c;
}

TEST(KLineDetailPanel, RowsOfAStockAndAnIndex)
{
    Analyse_Unit bar;
    bar.date = 20240105;
    bar.time = 575;
    // Against the reference close of 10.0 the open is level, the low is below and the close is
    // above, so one bar covers all three row colours.
    bar.openp = 10.0f;
    bar.highp = 10.6f;
    bar.lowp = 9.8f;
    bar.closep = 10.5f;
    bar.volumn = 1234500;
    bar.amount = 123456789.0f;
    Analyse_Unit reference;
    reference.closep = 10.0f;
    SinHqInfo stock;
    stock.dataPre = 2;
    // In 万, so 5 × 10^8 shares. The bar's 1234500 shares are 0.2469% of that, which gives the
    // 0.25% row.
    stock.ActiveCapital = 50000;

    DataFxtDetailComponent panel(QRect(0, 0, 140, 220));
    EXPECT_TRUE(panel.valueRows().isEmpty());
    panel.setCurrInfo(stock);
    panel.setShowType(0);
    panel.showDetail(bar, reference);
    QStringList texts;
    for (const auto& row : panel.valueRows())
        texts.append(row.text);
    // A stock's volume is shown in lots of 100, so 1234500 reads 12345. The change is 10.50 −
    // 10.00 = 0.50, or 5.00%; the range is 10.60 − 9.80 = 0.80, and its 8.00% is also taken of the
    // reference close, not of the low.
    EXPECT_EQ(texts, (QStringList{"1/5/09:35", "10.00", "10.60", "9.80", "10.50", "12345", "1.23亿", "0.50(5.00%)",
                                  "0.80(8.00%)", "0.25%", "5.00亿"}));
    const auto rows = panel.valueRows();
    EXPECT_EQ(rows.at(1).color, QColor(255, 255, 255)); // equal to the reference
    EXPECT_EQ(rows.at(3).color, QColor(0, 192, 0));
    EXPECT_EQ(rows.at(4).color, QColor(255, 0, 0));
    // The change row takes the same colour as the close.
    EXPECT_EQ(rows.at(7).color, rows.at(4).color);

    SinHqInfo index;
    index.zsflag = 1;
    index.dataPre = 2;
    panel.setCurrInfo(index);
    panel.setShowType(4);
    reference.closep = 0; // no reference close: no share of it
    panel.showDetail(bar, reference);
    texts.clear();
    for (const auto& row : panel.valueRows())
        texts.append(row.text);
    // An index's volume is not divided into lots: 1234500 reads 123.5万. The last two rows stay in
    // the list as empty texts, so row positions are the same for stocks and indexes. Show type 4
    // gives the full date without the time.
    EXPECT_EQ(texts, (QStringList{"2024/1/5", "10.00", "10.60", "9.80", "10.50", "123.5万", "1.23亿", "10.50(-)",
                                  "0.80(-)", "", ""}));

    const QImage image = probe::render(panel);
    probe::save(image, QStringLiteral("kline_detail_index"));
    EXPECT_EQ(image.pixel(70, 215), qRgb(49, 49, 49)); // the grey ground
    // The ground's red is 49, so a value above 150 can come from the lettering but not from the
    // ground.
    EXPECT_TRUE(probe::anyIn(image, QRectF(1, 200, 50, 20), [](QRgb p) { return qRed(p) > 150; })); // "时间"
}

// Every row is read whole in the chart's 140-point box: a month's fall of more than a tenth, a day's limit-down of a
// price in the hundreds, an index's large figures.
TEST(KLineDetailPanel, EveryRowIsDrawnWhole)
{
    // The change row grows longest here: 17.44 − 19.89 gives −2.45 (−12.32%), the limit-down day
    // −123.46 (−10.00%) and the index −1235.31 (−12.51%).
    const struct {
        const char* what;
        qint32 showType;
        bool index;
        float reference, open, high, low, close;
    } cases[] = {
        {"a month's two-digit fall", 6, false, 19.89f, 19.80f, 20.10f, 17.30f, 17.44f},
        {"a limit-down day of a price in the hundreds", 4, false, 1234.56f, 1200.00f, 1240.00f, 1111.10f, 1111.10f},
        {"an index's large fall", 6, true, 9876.54f, 9800.00f, 9900.00f, 8600.00f, 8641.23f},
    };
    for (const auto& c : cases) {
        Analyse_Unit bar;
        bar.date = 20261130;
        bar.openp = c.open;
        bar.highp = c.high;
        bar.lowp = c.low;
        bar.closep = c.close;
        bar.volumn = 123456789;
        bar.amount = 9.87654e10f;
        Analyse_Unit reference;
        reference.closep = c.reference;
        SinHqInfo q;
        q.dataPre = 2;
        q.zsflag = c.index;
        q.ActiveCapital = c.index ? 0 : 50000;
        DataFxtDetailComponent panel(QRect(0, 0, 140, 220));
        panel.setCurrInfo(q);
        panel.setShowType(c.showType);
        panel.showDetail(bar, reference);
        std::vector<KivDrawnText> drawn;
        setKivDrawnTextRecorder([&](const KivDrawnText& t) { drawn.push_back(t); });
        probe::render(panel);
        // The recorder holds a reference to drawn, which ends with this pass of the loop, so it is
        // taken out before the checks.
        setKivDrawnTextRecorder({});
        // Without a minimum count the loop below would pass on a panel that drew nothing.
        EXPECT_GE(drawn.size(), 20u) << c.what;
        for (const KivDrawnText& t : drawn) {
            EXPECT_EQ(t.shown.toStdString(), t.text.toStdString()) << c.what << ": cut short";
            EXPECT_LE(t.extent.right(), 140) << c.what << ": " << t.text.toStdString() << " beyond the box";
        }
    }
}

TEST(KLineDrawLayer, DormantWithTheChartsMappings)
{
    DataFxtComponent model;
    model.kLineRect = QRectF(0, 200, 600, 240);
    model.m_PricePerUnit = 40;
    model.m_MinPrice = 9;
    model.m_fPerUnitHeight = 30;
    model.m_MaxVol = 1000;
    model.m_MaxZb = 2;
    model.m_MinZb = -2;
    DataFxtDrawView layer(QRect(0, 0, 650, 500));
    // The layer has no scales of its own set here; it works from the model's, which is declared
    // first and so outlives it.
    layer.m_pparent = &model;
    // Price 10 lies (10 − 9) × 40 = 40 above the pane's bottom at 440. Volume 500 is half of 1000,
    // hence half of two 30-point units. Indicator value 1 is three quarters of the way from −2 to
    // 2, and 0.75 × 60 = 45; section 3 gives 0.
    const struct {
        float value;
        qint32 section;
        float y;
        bool indicator;
    } cases[] = {{10, 1, 440 - 40, false}, {500, 0, 30, false}, {1, 2, 45, true}, {1, 1, 45, true}, {1, 3, 0, true}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(c.indicator ? layer.getZBYPos(c.value, c.section) : layer.getYPos(c.value, c.section), c.y)
            << c.value << " " << c.section;
    QImage image(650, 500, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, which the check below could take for drawing.
    image.fill(Qt::black);
    layer.render(&image, QPoint(), QRegion(), QWidget::RenderFlags()); // its own drawing only
    EXPECT_FALSE(probe::anyDrawn(image, QRectF(0, 0, 650, 500))); // nothing sets dataFlag: it never draws
}

} // namespace
