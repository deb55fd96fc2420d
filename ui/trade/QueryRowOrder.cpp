/*
 * Reorders a grid's rows by one column. sortedQueryRows takes the column's cells out of the rows,
 * a null string standing for a row too short to have one. QueryColumnOrder reads them through
 * numberOf and settles whether the whole column compares as numbers or as texts; a stable sort of
 * row positions then asks compare, and the rows are copied out in that order. Null and empty cells
 * have to stay distinct throughout, since only the null ones are forced last.
 */
#include "ui/trade/QueryRowOrder.h"

#include <algorithm>
#include <numeric>

namespace {

// The leading decimal number of the text: optional blanks and sign, digits, and with fraction a "." and digits;
// 0 when there is none.
double leadingNumber(const QString& text, bool fraction)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    double value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        value = value * 10 + (text[i++].unicode() - u'0');
    if (fraction && i < text.size() && text[i] == u'.') {
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, scale /= 10)
            value += (text[i].unicode() - u'0') * scale;
    }
    if (negative)
        value = -value;
    // Points as single precision, as the grids always compared them; integers stay exact (8 digits at most).
    return fraction ? double(float(value)) : value;
}

} // namespace

std::optional<double> QueryColumnOrder::numberOf(const QString& cell)
{
    // A minus may stand anywhere, but reading ends at it: "12-5" passes the loop and gives 12. An
    // empty cell passes as well and counts as 0.
    bool dot = false, minus = false, digit = false;
    for (qsizetype i = 0; i + 1 < cell.size(); ++i) {
        const QChar c = cell[i];
        if (c == u'.') {
            if (dot)
                return std::nullopt;
            dot = true;
        } else if (c == u'-') {
            if (minus)
                return std::nullopt;
            minus = true;
        } else if (c >= u'0' && c <= u'9') {
            digit = true;
        } else {
            return std::nullopt;
        }
    }
    // Only a point before the last character sets dot, so "1234567.8" is still a number here while
    // "12345678." is a text.
    if (cell.size() >= 9 && !dot)
        return std::nullopt;
    return leadingNumber(cell, dot && digit);
}

QueryColumnOrder::QueryColumnOrder(const QStringList& cells) : m_cells(cells)
{
    m_values.reserve(cells.size());
    for (const QString& cell : cells) {
        // An absent cell gets a placeholder 0 so that one short row does not turn a column of
        // numbers into texts; compare tests for null before it reads the values.
        const std::optional<double> value = cell.isNull() ? std::optional<double>(0) : numberOf(cell);
        if (!value)
            m_numeric = false;
        m_values.append(value.value_or(0));
    }
}

int QueryColumnOrder::compare(qsizetype a, qsizetype b) const
{
    const bool absentA = m_cells[a].isNull(), absentB = m_cells[b].isNull();
    if (absentA || absentB)
        return absentA == absentB ? 0 : (absentA ? 1 : -1);
    if (m_numeric) {
        const double x = m_values[a], y = m_values[b];
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    // Texts compare character by character, so in a column with one word in it "10" comes before
    // "9".
    const int c = m_cells[a].compare(m_cells[b]);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QList<QueryRow> sortedQueryRows(const QList<QueryRow>& rows, qint32 column, qint32 sortType)
{
    if (column < 0 || (sortType != 1 && sortType != -1))
        return rows;
    QStringList cells;
    cells.reserve(rows.size());
    for (const QueryRow& row : rows)
        cells.append(column < row.cells.size() ? row.cells[column] : QString());
    // A present cell is never null, so that an empty cell is not taken for a short row.
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (column < rows[i].cells.size() && cells[i].isNull())
            cells[i] = QStringLiteral("");
    const QueryColumnOrder order(cells);
    QList<qsizetype> positions(rows.size());
    std::iota(positions.begin(), positions.end(), qsizetype(0));
    // The sort moves positions because compare takes indexes into the column: "5", "12", "7" with
    // sortType 1 gives 1, 2, 0.
    std::stable_sort(positions.begin(), positions.end(), [&](qsizetype a, qsizetype b) {
        const bool absentA = cells[a].isNull(), absentB = cells[b].isNull();
        // compare alone would not do: it ranks an absent cell after a present one, and the
        // reversed test for sortType 1 would bring short rows to the front.
        if (absentA || absentB)
            return !absentA && absentB; // short rows last in either direction
        const int c = order.compare(a, b);
        return sortType == 1 ? c > 0 : c < 0;
    });
    QList<QueryRow> sorted;
    sorted.reserve(rows.size());
    for (const qsizetype p : positions)
        sorted.append(rows[p]);
    return sorted;
}
