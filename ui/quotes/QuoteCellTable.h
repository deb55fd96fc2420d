#pragma once
// The cell tables of the single-stock screen's right column (quote panel, index table, tick list): the owner gives
// the row count and, per cell, the text with its colour, alignment and font size, and reloads the whole table when
// its data changes. Cell texts are shown as plain text. Main thread only.

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QTableView;

struct QuoteCell {
    QString text;
    QColor color = Qt::white;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    double fontSize = 13;
};

class QuoteCellModel : public QAbstractTableModel {
public:
    using RowCount = std::function<int()>;
    // Row and column identifier.
    using CellOf = std::function<QuoteCell(int, const QString&)>;

    QuoteCellModel(const QStringList& columns, RowCount rows, CellOf cell, QObject* parent);

    const QStringList& columns() const { return m_columns; }
    // The cell the owner gives for that row and column identifier.
    QuoteCell cell(int row, const QString& column) const { return m_cell(row, column); }
    void reloadData();

    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QStringList m_columns;
    RowCount m_rows;
    CellOf m_cell;
};

// Sets the table up as a read-only list: no headers, no selection, no scroll bars, no focus, fixed rows of the
// height with the pitch between their tops, fixed columns of the widths, a light grey grid and the background.
void setUpQuoteTable(QTableView* table, QuoteCellModel* model, const QList<int>& widths, int rowPitch,
                     const QColor& background);
