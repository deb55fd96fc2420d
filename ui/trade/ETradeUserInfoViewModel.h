/*
 * Feeds the query grid's table straight from the view and keeps no rows or columns of its own.
 * Counts, titles, cell text and colours are read from the view whenever Qt asks. The view
 * therefore changes its lists first and calls reset afterwards, which makes the table read
 * everything again.
 */
#pragma once
// The query grid's table model: rows and columns as the view holds them.

#include "ui/trade/ETradeUserInfoView.h"

#include <QAbstractTableModel>

class ETradeUserInfoView::Model : public QAbstractTableModel {
public:
    explicit Model(ETradeUserInfoView* view) : QAbstractTableModel(view), m_view(view) {}

    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The table is flat, so a valid parent, meaning a cell, has no rows beneath it.
        return parent.isValid() ? 0 : int(m_view->showDataArray.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_view->columns().size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole)
            return m_view->objectValue(index.column(), index.row());
        if (role == Qt::ForegroundRole)
            return m_view->rowColor(index.row());
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Row headers get no text from here, and a section past the last column yields an empty
        // value.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_view->columns().size())
            return m_view->columns()[section].title;
        return {};
    }

private:
    ETradeUserInfoView* m_view;
};
