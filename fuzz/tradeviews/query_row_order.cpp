// The query grids' number-aware order over cells a server sent: the input's lines are one column. Sorting must
// not fail, must keep every row, and the order must be a strict weak ordering (irreflexive, antisymmetric,
// transitive, with transitive equality) over every triple of the first cells.

#include "fuzz/FuzzInput.h"

#include "ui/trade/QueryRowOrder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const int direction = input.byte() % 2 == 0 ? 1 : -1;
    const std::string text = input.restText();
    QStringList cells = QString::fromUtf8(text.data(), qsizetype(text.size())).split(u'\n');
    if (cells.size() > 24)
        cells = cells.mid(0, 24);
    QList<QueryRow> rows;
    for (qsizetype i = 0; i < cells.size(); ++i)
        rows.append(QueryRow{i % 5 == 4 ? QStringList{QStringLiteral("short")} : QStringList{QString::number(i), cells[i]},
                             QColor()});
    const QList<QueryRow> sorted = sortedQueryRows(rows, 1, direction);
    FUZZ_CHECK(sorted.size() == rows.size());

    const QueryColumnOrder order(cells);
    const qsizetype n = cells.size();
    for (qsizetype a = 0; a < n; ++a) {
        FUZZ_CHECK(order.compare(a, a) == 0);
        for (qsizetype b = 0; b < n; ++b) {
            FUZZ_CHECK(order.compare(a, b) == -order.compare(b, a));
            for (qsizetype c = 0; c < n; ++c) {
                const int ab = order.compare(a, b), bc = order.compare(b, c), ac = order.compare(a, c);
                if (ab < 0 && bc < 0)
                    FUZZ_CHECK(ac < 0);
                if (ab == 0 && bc == 0)
                    FUZZ_CHECK(ac == 0);
            }
        }
    }
    return 0;
}
