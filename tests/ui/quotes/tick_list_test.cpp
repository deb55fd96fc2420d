// The tick list: how many rows fit, the cell texts and colours of stocks and indices, index volumes in their
// "万" and "亿" forms, and the blank rows while nothing is shown.

#include "ui/quotes/DataTickComponent.h"

#include "support/NamedControl.h"
#include "ui/charts/ChartPaint.h"

#include <QTableView>

#include <gtest/gtest.h>

// Between 182 and 202 the twenty extra pixels add exactly one row, 7 to 8, while 60, 40 and 0 all
// give 1: the count never drops below one row, even for an empty frame. The size passed to the
// constructor is the same each time, so the result must come from setFrame().
TEST(TickList, RowsThatFitTheHeight)
{
    const std::pair<int, qint32> heights[] = {{100, 2}, {60, 1}, {40, 1}, {0, 1}, {182, 7}, {202, 8}};
    for (const auto& [height, rows] : heights) {
        DataTickComponent list(QRect(0, 0, 210, 100), nullptr);
        list.setFrame(QRect(0, 0, 210, height));
        EXPECT_EQ(list.showNum, rows) << height;
    }
}

TEST(TickList, IndexVolumes)
{
    // The input is multiplied by 100 before a form is chosen, and both limits are exclusive: 100
    // becomes 10000 and stays plain, 101 becomes 10100 and turns into 1万. The 万 form cuts off
    // decimals (999999 gives 9999万, not 10000万), whereas the 亿 form rounds to one decimal.
    const std::pair<qint32, const char*> volumes[] = {
        {1234, "12万"},       {10, "1000"},       {2000000, "2.0亿"},     {1000000, "100000000"}, {100, "10000"},
        {101, "1万"},         {999999, "9999万"}, {1000001, "1.0亿"},     {0, "0"},
        // Beyond 32 bits once multiplied: still right.
        {2147483647, "2147.5亿"}, {-5, "-500"},
    };
    for (const auto& [vol, text] : volumes)
        EXPECT_EQ(DataTickComponent::indexVolumeText(vol), QString::fromUtf8(text)) << vol;
}

TEST(TickList, CellsOfStocksAndIndices)
{
    DataTickComponent list(QRect(0, 0, 210, 200), nullptr);
    // Each tick holds the minute of the day, price, volume and side: 570 is 9 * 60 + 30, hence
    // 09:30, and 781 is 13:01. The prices sit at, above and below the close of 10 set next, one
    // for each colour.
    const QList<TickInfo> ticks{{570, 10.0f, 120, 0}, {781, 10.5f, 3, 1}, {905, 9.5f, 7, 2}};
    list.setClosep(10);
    list.setDataPre(3);
    // Before anything is shown, and while blanked, the rows stay and say nothing.
    list.m_tickData = ticks;
    // The model is fetched once and read again at the end, so the table has to keep the same model
    // through showTable() and reloadData().
    const QAbstractItemModel* rows = namedControl<QTableView>(list, "myTableView")->model();
    EXPECT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(list.cell(0, QStringLiteral("time")).text, QString());
    list.showTable(ticks);
    struct Cell {
        qint32 row;
        const char* column;
        const char* text;
        QColor color;
    };
    // Row 3 lies one past the last tick and must give an empty white cell rather than read out of
    // range. Side 2 is neither B nor S and also stays blank.
    const Cell stockCells[] = {
        {0, "time", "09:30", chart::kWhite},  {1, "time", "13:01", chart::kWhite},
        {0, "price", "10.000", chart::kWhite}, {1, "price", "10.500", chart::kRed}, {2, "price", "9.500", chart::kGreen},
        {0, "vol", "120", chart::kYellow},     {0, "flag", "B", chart::kRed},       {1, "flag", "S", chart::kGreen},
        {2, "flag", "", chart::kWhite},        {3, "time", "", chart::kWhite},
    };
    for (const Cell& c : stockCells) {
        const QuoteCell cell = list.cell(c.row, QString::fromLatin1(c.column));
        EXPECT_EQ(cell.text, QString::fromUtf8(c.text)) << c.row << c.column;
        EXPECT_EQ(cell.color, c.color) << c.row << c.column;
    }
    EXPECT_EQ(list.cell(0, QStringLiteral("vol")).alignment, Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(list.cell(0, QStringLiteral("price")).alignment, Qt::AlignHCenter | Qt::AlignVCenter);
    list.setDataPre(2);
    EXPECT_EQ(list.cell(1, QStringLiteral("price")).text, QStringLiteral("10.50"));
    // An index: volumes in its forms, no mark.
    list.setZsFlag(true);
    // The same volume of 120 now goes through the index form: 120 * 100 is 12000, cut to 1万.
    EXPECT_EQ(list.cell(0, QStringLiteral("vol")).text, QStringLiteral("1万"));
    EXPECT_EQ(list.cell(0, QStringLiteral("flag")).text, QString());
    list.setShowFlag(false);
    list.reloadData();
    EXPECT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(rows->index(0, 1).data().toString(), QString());
}

TEST(TickList, ADoubleTapAsksForTheWholeDayAndEitherTapCountsAgain)
{
    struct Recorder : TickDelegate {
        int asked = 0;
        void showFullTick() override { ++asked; }
    } recorder;
    DataTickComponent list(QRect(0, 0, 210, 200), nullptr);
    // A count other than zero is set first, so that the zero afterwards proves a reset.
    list.tapCount = 2;
    list.doubleTap(); // none set: only the count goes back
    EXPECT_EQ(list.tapCount, 0);
    // The list keeps a plain pointer, so the recorder is declared before it and outlives it.
    list.myDelegate = &recorder;
    list.tapCount = 1;
    list.doubleTap();
    EXPECT_EQ(recorder.asked, 1);
    EXPECT_EQ(list.tapCount, 0);
    list.tapCount = 3;
    list.singleTap();
    EXPECT_EQ(list.tapCount, 0);
    EXPECT_EQ(recorder.asked, 1);
}
