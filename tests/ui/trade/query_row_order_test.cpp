// The number-aware order of the trade grids: the readings of single cells, pairs in both directions, and a
// strict weak ordering over every pair and triple of mixed fixture columns.

#include "ui/trade/QueryRowOrder.h"

#include <gtest/gtest.h>

namespace {

// Each row holds a constant "x" in cell 0 and the tested text in cell 1, so the sorting tests
// below sort on column 1.
QList<QueryRow> rowsOf(const QStringList& cells)
{
    QList<QueryRow> rows;
    for (const QString& c : cells)
        rows.append(QueryRow{{QStringLiteral("x"), c}, Qt::white});
    return rows;
}

// A row without a cell at c yields the "<short>" marker, so it stays visible in comparisons and
// the list keeps one entry per row.
QStringList column(const QList<QueryRow>& rows, qint32 c)
{
    QStringList out;
    for (const QueryRow& r : rows)
        out.append(r.cells.value(c, QStringLiteral("<short>")));
    return out;
}

TEST(QueryRowOrder, CellsReadAsNumbersOrTexts)
{
    struct Case {
        const char* cell;
        std::optional<double> number;
    };
    // An empty optional marks a cell that reads as text. The empty cell and "－" read as 0 instead,
    // so neither turns a column into text.
    const Case cases[] = {
        {"9.5", 9.5},         {"10.25", 10.25},  {"-3", -3},          {"2", 2},
        {"12a", 12},          {".5", 0},         {".7", 0},           {"99999999", 99999999},
        {"123456789", {}},    {"1,000", {}},     {"1.2.3", {}},       {"--5", {}},
        {"abc", {}},          {"", 0},           {"－", 0},           {"-1.5", -1.5},
        {"12345678.9", 12345679.0}, // single precision
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        // The comparison is exact, so the rounding shows: floats between 8388608 and 16777216 are
        // 1 apart, which takes 12345678.9 to 12345679.
        EXPECT_EQ(QueryColumnOrder::numberOf(QString::fromUtf8(c.cell)), c.number);
    }
}

TEST(QueryRowOrder, AscendingAndDescendingKeepTheExamples)
{
    struct Case {
        QStringList cells;
        QStringList ascending;
    };
    const Case cases[] = {
        {{"10.25", "9.5"}, {"9.5", "10.25"}},
        {{"2", "-3"}, {"-3", "2"}},
        {{"99999999", "123456789"}, {"123456789", "99999999"}}, // a long run compares as text
        {{"13", "12a", "11"}, {"11", "12a", "13"}},
        {{".7", ".5"}, {".7", ".5"}}, // equal: received order
        {{"2", "1,000", "10"}, {"1,000", "10", "2"}}, // a text in the column: all as texts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cells.join(u' ').toStdString());
        // Sort type -1 is ascending and 1 is descending.
        EXPECT_EQ(column(sortedQueryRows(rowsOf(c.cells), 1, -1), 1), c.ascending);
        // Reversing the ascending list is valid only when no cells tie, hence the exception for
        // ".7" and ".5", which both read as 0.
        QStringList descending(c.ascending.rbegin(), c.ascending.rend());
        if (c.cells == QStringList{".7", ".5"})
            descending = c.ascending; // equal rows keep their order either way
        EXPECT_EQ(column(sortedQueryRows(rowsOf(c.cells), 1, 1), 1), descending);
    }
}

TEST(QueryRowOrder, ShortRowsGoLastAndUnsortedKeepsOrder)
{
    QList<QueryRow> rows = rowsOf({"5", "3"});
    // The short row starts in the middle, so it can reach the end only by being moved there, in
    // both directions.
    rows.insert(1, QueryRow{{QStringLiteral("only")}, Qt::white});
    for (const qint32 type : {1, -1}) {
        const QList<QueryRow> sorted = sortedQueryRows(rows, 1, type);
        EXPECT_EQ(sorted.last().cells, QStringList{QStringLiteral("only")});
    }
    // Sort type 0 and column -1 both mean no sorting.
    EXPECT_EQ(column(sortedQueryRows(rows, 1, 0), 0), column(rows, 0));
    EXPECT_EQ(column(sortedQueryRows(rows, -1, 1), 0), column(rows, 0));
}

TEST(QueryRowOrder, EveryFixtureColumnIsAStrictWeakOrdering)
{
    const QList<QStringList> columns = {
        {"9.5", "10.25", "-3", "2", "12a", ".5", ".7", "0", "99999999", "-0.5", "", "－"},
        {"123456789", "99999999", "1,000", "abc", "10", "2", "1x-", "9.5", "", "－", "ABC"},
        {"1.5", "2", "1.50", "-1", "3.25", "3.250", "7"},
    };
    for (const QStringList& cells : columns) {
        SCOPED_TRACE(cells.join(u' ').toStdString());
        // The order is built from the whole column and compare takes positions in it, because one
        // text cell changes how the others compare. Choosing per pair would allow a cycle: 2 < 10
        // as numbers, then "10" < "123456789" and "123456789" < "2" as texts.
        const QueryColumnOrder order(cells);
        const qsizetype n = cells.size();
        auto less = [&](qsizetype a, qsizetype b) { return order.compare(a, b) < 0; };
        for (qsizetype a = 0; a < n; ++a) {
            EXPECT_FALSE(less(a, a));
            for (qsizetype b = 0; b < n; ++b) {
                // Swapping the arguments must exactly negate the result, so ties must give 0.
                EXPECT_EQ(order.compare(a, b), -order.compare(b, a));
                for (qsizetype c = 0; c < n; ++c) {
                    if (less(a, b) && less(b, c)) {
                        EXPECT_TRUE(less(a, c)) << a << b << c;
                    }
                    // Ties must carry over too: if a ties with b and b with c, then a ties with c.
                    // Standard sorting algorithms require this of their comparator.
                    const bool eqAB = !less(a, b) && !less(b, a), eqBC = !less(b, c) && !less(c, b);
                    if (eqAB && eqBC) {
                        EXPECT_TRUE(!less(a, c) && !less(c, a)) << a << b << c;
                    }
                }
            }
        }
    }
}

} // namespace
