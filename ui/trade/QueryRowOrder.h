#pragma once
// The number-aware order of the query and cancel grids' columns. A cell reads as a number unless it is a word (a
// character other than digits, "." and "-", or a second "." or "-", among all but its last character) or a long
// run without a point (9 characters or more); the last character is never read, so "12a" is 12. Numbers with a
// point and a digit compare as single-precision values, the others as integers (".5" is 0).
//
// Comparing a number with a text pair by pair would not be a consistent order (2 < 10 < "1x-" < 2), and sorting
// with such a comparator is undefined. So a column is compared one way throughout: as texts when any of its cells
// reads as a text, else as numbers. Rows too short to have the column go last, in the order received.

#include "client/records/QueryRow.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QueryColumnOrder {
public:
    // The column's cells; an absent cell (a short row) is a null QString.
    explicit QueryColumnOrder(const QStringList& cells);

    // Ascending: -1 when cell a comes first, 1 when b does, 0 when they are equal.
    int compare(qsizetype a, qsizetype b) const;
    bool numeric() const { return m_numeric; }

    // The cell read as a number, or nothing when it reads as a text.
    static std::optional<double> numberOf(const QString& cell);

private:
    QStringList m_cells;
    QList<double> m_values;
    bool m_numeric = true;
};

// Sorts the rows by the cells at position column: sortType 1 descending, -1 ascending, anything else keeps the
// order. Rows that compare equal keep their received order.
QList<QueryRow> sortedQueryRows(const QList<QueryRow>& rows, qint32 column, qint32 sortType);
