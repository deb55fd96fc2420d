/*
 * Fits a QTableView to a pixel layout by fixing its row height on the vertical header and keeping
 * its last column inside the viewport. The width which that column has at the call becomes its
 * upper limit, and an event filter on the viewport repeats the fit at each resize.
 */
#include "ui/kit/KivTableColumns.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>

void kivKeepRowHeight(QTableView* table, int height)
{
    QHeaderView* rows = table->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(height);
}

namespace {

class LastColumnFit : public QObject {
public:
    LastColumnFit(QTableView* table, int laidOut) : QObject(table), m_table(table), m_laidOut(laidOut)
    {
        table->viewport()->installEventFilter(this);
        apply();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && watched == m_table->viewport())
            apply();
        // The resize is only observed here; the viewport still has to handle it.
        return false;
    }

private:
    void apply()
    {
        const QAbstractItemModel* model = m_table->model();
        const int last = model ? model->columnCount() - 1 : -1;
        if (last < 0)
            return;
        int others = 0;
        for (int c = 0; c < last; ++c)
            others += m_table->isColumnHidden(c) ? 0 : m_table->columnWidth(c);
        // With 250 taken by the others and 80 laid out, a viewport of 300 gives 50, one of 400
        // gives 80, and one of 200 gives 1.
        m_table->setColumnWidth(last, std::clamp(m_table->viewport()->width() - others, 1, m_laidOut));
    }

    QTableView* m_table;
    int m_laidOut;
};

} // namespace

void kivFitLastColumn(QTableView* table)
{
    const QAbstractItemModel* model = table->model();
    if (!model || model->columnCount() == 0)
        return;
    // The table owns the filter as its child, so nothing else keeps or deletes it.
    new LastColumnFit(table, table->columnWidth(model->columnCount() - 1));
}
