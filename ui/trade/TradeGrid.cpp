/*
 * Builds the grids' table and answers what their views ask about it: the sort state after a header
 * click, the text of a cell, and the words for an empty list. No state is kept here; the columns,
 * rows, sort column and direction belong to the caller and are passed in each time. A click only
 * updates the marks and the two sort variables, so reordering the rows is left to the caller.
 */
#include "ui/trade/TradeGrid.h"

#include "client/trade/ParseRecv.h"

#include "ui/kit/KivTableColumns.h"
#include "ui/kit/iTableColumnHeaderCell.h"
#include "ui/trade/myTableView2.h"

#include <QHeaderView>

myTableView2* makeTradeGridTable(const QRect& frame, KivTableHeaderView*& header,
                                 QAbstractItemView::SelectionMode mode)
{
    auto* table = new myTableView2(QRect(0, 0, frame.width(), frame.height()));
    header = new KivTableHeaderView(Qt::Horizontal, table);
    table->setHorizontalHeader(header);
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    // sectionClicked, which buildTradeGrid connects to the view's sort handling, is emitted only
    // for clickable sections.
    header->setSectionsClickable(true);
    header->setFixedHeight(16);
    table->verticalHeader()->hide();
    kivKeepRowHeight(table, 20);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(mode);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFocusPolicy(Qt::StrongFocus); // a click or Tab gives it the keys that move the selection
    table->setTabKeyNavigation(false);       // and Tab goes on to the list's buttons rather than across its cells
    table->setGridStyle(Qt::SolidLine);
    // The table's own bars stay off because the scroll view that buildTradeGrid puts around it
    // shows its bars permanently.
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setStyleSheet(QStringLiteral("QTableView { background: transparent; gridline-color: lightgray; }"));
    return table;
}

void clickTradeGridColumn(QList<TradeGridColumn>& columns, qint32 section, qint32& sortColumn, qint32& sortType)
{
    if (section < 0 || section >= columns.size())
        return;
    const qint32 index = columns[section].column.ncolindex;
    if (index == sortColumn) {
        sortType = sortType == 1 ? -1 : (sortType == -1 ? 0 : 1);
    } else {
        // sortColumn holds a column's ncolindex but serves here as a position in the list, so the
        // two have to agree for the right mark to be cleared. The direction carries over: after -1
        // on the old column the new one starts at -1.
        if (sortColumn >= 0 && sortColumn < columns.size())
            columns[sortColumn].column.ShowSortInfo(0);
        sortColumn = index;
        if (sortType == 0)
            sortType = 1;
    }
    columns[section].column.ShowSortInfo(sortType);
}

QString tradeGridCell(const QList<TradeGridColumn>& columns, const QList<QueryRow>& rows, qint32 section,
                      qint32 row)
{
    if (section < 0 || section >= columns.size() || row < 0 || row >= rows.size())
        return QString();
    bool ok = false;
    // toInt gives 0 for an identifier that is not a number; without ok such a column would show
    // the cells of position 0.
    const qint32 k = columns[section].column.identifier.toInt(&ok);
    const QStringList& cells = rows[row].cells;
    return ok && k >= 0 && k < cells.size() ? cells[k] : QString();
}

QString tradeGridWaitingText()
{
    return QStringLiteral("正在等待交易服务器应答,请稍候...");
}

QString tradeGridEmptyReason(const ParseRecv& answer, const QString& query)
{
    // The order of the tests decides the wording: the first state that applies wins, and a refusal
    // is what remains when none does.
    if (answer.bsucflag)
        return QString();
    // Held for a relogin: its own answer is still to come.
    if (answer.IsHeldForRelogin())
        return tradeGridWaitingText();
    if (answer.IsTimeOut2())
        return query + QStringLiteral("查询无应答:%1").arg(answer.psErrorData);
    if (answer.notSent())
        return query + QStringLiteral("查询未发送:%1").arg(answer.psErrorData);
    return query + QStringLiteral("查询失败:%1").arg(answer.psErrorData);
}
