/*
 * Feeds Qt table views from cells that are computed on demand. The model keeps only the column
 * identifiers and two callbacks, and asks the owner through them whenever a view wants a row count
 * or a cell. Nothing is cached, so what the callbacks use must outlive the model's use by a view.
 */
#include "ui/quotes/QuoteCellTable.h"

#include "platform/KivFont.h"
#include "ui/kit/KivTableColumns.h"

#include <QHeaderView>
#include <QTableView>

QuoteCellModel::QuoteCellModel(const QStringList& columns, RowCount rows, CellOf cell, QObject* parent)
    : QAbstractTableModel(parent), m_columns(columns), m_rows(std::move(rows)), m_cell(std::move(cell))
{
}

void QuoteCellModel::reloadData()
{
    beginResetModel();
    endResetModel();
}

int QuoteCellModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, which has no children in a flat table; a negative count from the
    // owner becomes 0.
    return parent.isValid() ? 0 : std::max(0, m_rows());
}

int QuoteCellModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant QuoteCellModel::data(const QModelIndex& index, int role) const
{
    // Only the column is checked against its list; the row reaches the callback as the view gave
    // it.
    if (!index.isValid() || index.column() >= m_columns.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // Each role calls the callback anew, so painting one cell builds it several times.
        return m_cell(index.row(), m_columns[index.column()]).text;
    case Qt::ForegroundRole:
        return m_cell(index.row(), m_columns[index.column()]).color;
    case Qt::TextAlignmentRole:
        return int(m_cell(index.row(), m_columns[index.column()]).alignment);
    case Qt::FontRole:
        return kivFontOfSize(m_cell(index.row(), m_columns[index.column()]).fontSize, false);
    default:
        return {};
    }
}

void setUpQuoteTable(QTableView* table, QuoteCellModel* model, const QList<int>& widths, int rowPitch,
                     const QColor& background)
{
    // The model comes first: without its columns the header has no sections for the widths below
    // to apply to.
    table->setModel(model);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    kivKeepRowHeight(table, rowPitch);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int i = 0; i < widths.size(); ++i)
        table->setColumnWidth(i, widths[i]);
    // The columns of the order book and the tick list are wider than their tables.
    kivFitLastColumn(table);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFocusPolicy(Qt::NoFocus);
    table->setFrameShape(QFrame::NoFrame);
    table->setWordWrap(false);
    // name() drops the alpha: a black of alpha 128 gives "#000000" and is drawn opaque; only alpha
    // 0 becomes transparent.
    const QString ground = background.alpha() == 0 ? QStringLiteral("transparent") : background.name();
    table->setStyleSheet(QStringLiteral("QTableView { background: %1; gridline-color: #d3d3d3; }").arg(ground));
    table->viewport()->setAutoFillBackground(background.alpha() != 0);
}
