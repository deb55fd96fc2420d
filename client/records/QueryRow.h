#pragma once
// One row of a trade query table as the query views show it: the cell texts and the row's text colour.

#include <QColor>
#include <QStringList>

struct QueryRow {
    QStringList cells;
    QColor color;
};
