#pragma once
// What the query and cancel grids share: their table's set-up, their columns, the table model over a grid's shown
// rows, the header-click sort cycle and the cell under a column.

#include "client/records/QueryRow.h"
#include "ui/kit/CustonTableView.h"
#include "ui/kit/iTableColumnHeaderCell.h"
#include "ui/trade/myTableView2.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QScrollArea>
#include <QTableView>
#include <QAbstractItemView>
#include <QColor>
#include <QList>
#include <QString>

class ParseRecv;
class myTableView2;

// The paging of the grids' trade queries: 600 rows a page, a first page asked with a total of 1800000 rows, and
// the page ids (query number plus these) of the first, next and previous page.
struct TradeGridPaging {
    static constexpr qint32 kPageRows = 600;
    static constexpr qint32 kFirstPageTotal = 1800000;
    static constexpr qint32 kFirstPage = 1004;
    static constexpr qint32 kNextPage = 1002;
    static constexpr qint32 kPreviousPage = 1001;
};

// One column of a grid: its record (identifier, type, index, sort mark), title and width.
struct TradeGridColumn {
    MyNSTableColumn column;
    QString title;
    qint32 width = 0;
};

// A grid's scroll view. Tab moving the keyboard into or out of its table leaves the view scrolled where it was: a
// scroll area brings the control that took the keyboard into view, and for a table wider than the view that
// scrolled it sideways, hiding the code and name columns at its left.
class TradeGridScrollView : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

// A grid's table with its 16-point header, 20-point rows, whole-row selection in that mode, fixed columns and no
// editing; the table is the caller's (parent it, e.g. as a scroll view's widget).
myTableView2* makeTradeGridTable(const QRect& frame, KivTableHeaderView*& header,
                                 QAbstractItemView::SelectionMode mode);

// A grid view's scroll view (scrollers always shown, no frame; the table follows its size when resizable), its
// table with header and model, and the header clicks, clicks and double clicks wired to the view's
// tableViewDidClickTableColumn, singleClick and doubleClick. The controls go to the view's own members through
// scrollView, table and header; returns the model, owned by the view.
template <class View>
typename View::Model* buildTradeGrid(View* view, const QRect& frame, QAbstractItemView::SelectionMode mode,
                                     bool resizable, QScrollArea*& scrollView, myTableView2*& table,
                                     KivTableHeaderView*& header);

// A header click on the column at section: the same sort column again cycles the direction 1 -> -1 -> 0 -> 1;
// another one takes over (direction 1 when there was none) and the old one's mark is cleared. The clicked
// column shows the direction.
void clickTradeGridColumn(QList<TradeGridColumn>& columns, qint32 section, qint32& sortColumn, qint32& sortType);

// The cell of the shown row under the column (the column's identifier is the cell's position); "" when there is
// none.
QString tradeGridCell(const QList<TradeGridColumn>& columns, const QList<QueryRow>& rows, qint32 section,
                      qint32 row);

// What a grid's list, left empty, reads in the place of its page count while its query waits for its answer.
QString tradeGridWaitingText();
// Why an answer left a grid's list empty: held over a relogin (still waiting), not sent and why, no answer in time,
// or refused with the server's reason. Empty for an answer that lists, which reads "共0条" when it lists nothing.
// A list shown beside figures another query answered names its own query (query) before the words of a failure.
QString tradeGridEmptyReason(const ParseRecv& answer, const QString& query = QString());

// The table model over a grid view that offers columns(), showDataArray, objectValue() and rowColor().
template <class View>
class TradeGridModel : public QAbstractTableModel {
public:
    explicit TradeGridModel(View* view) : QAbstractTableModel(view), m_view(view) {}

    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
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
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_view->columns().size())
            return m_view->columns()[section].title;
        return {};
    }

private:
    View* m_view;
};

template <class View>
typename View::Model* buildTradeGrid(View* view, const QRect& frame, QAbstractItemView::SelectionMode mode,
                                     bool resizable, QScrollArea*& scrollView, myTableView2*& table,
                                     KivTableHeaderView*& header)
{
    scrollView = new TradeGridScrollView(view);
    scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollView->setWidgetResizable(resizable);
    scrollView->setFrameShape(QFrame::NoFrame);
    table = makeTradeGridTable(frame, header, mode);
    auto* model = new typename View::Model(view);
    table->setModel(model);
    QObject::connect(header, &QHeaderView::sectionClicked, view,
                     [view](int section) { view->tableViewDidClickTableColumn(section); });
    QObject::connect(table, &QTableView::clicked, view, [view] { view->singleClick(); });
    QObject::connect(table, &QTableView::doubleClicked, view, [view] { view->doubleClick(); });
    scrollView->setWidget(table);
    return model;
}
