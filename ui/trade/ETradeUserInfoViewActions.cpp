// The query grid's row actions: the context menu of the positions, clicks to the intraday screen and
// double-clicks to an order form, all through the main view. Every cell read from a row is checked against the
// row's length: a short row does nothing.

#include "ui/trade/ETradeUserInfoView.h"

#include "client/protocol/EGetData.h"
#include "ui/kit/KivMenu.h"
#include "ui/trade/myTableView2.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QTimer>

namespace {

// Guards the cell reads by index below: a position equal to the row's size already fails, so an
// empty row holds nothing, and a negative position is refused as well.
bool holds(const QStringList& row, qint32 position)
{
    return position >= 0 && position < row.size();
}

} // namespace

// Needs myTableView to exist. It is meant to run once per view: a second call would connect the
// table again, and one right click would then run the handler twice.
void ETradeUserInfoView::initRightMenu()
{
    rightMenu = new KivMenu(QString(), this);
    auto item = [this](const QString& title, qint32 itemTag) {
        QAction* action = rightMenu->addAction(title);
        action->setData(itemTag);
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, [this, itemTag] { rightMenuAction(itemTag); });
    };
    item(QStringLiteral("买入"), 1405);
    item(QStringLiteral("卖出"), 1406);
    // Decided while the menu is built; a later change of m_bxyjyflag does not add or remove these
    // two entries.
    if (eGetData && eGetData->clientinfos && eGetData->clientinfos->m_bxyjyflag) {
        item(QStringLiteral("融资买入"), 1415);
        item(QStringLiteral("融券卖出"), 1416);
    }
    rightMenu->addSeparator();

    // The menu belongs to the cells of the positions only.
    myTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    // The query number is read at each right click, not at connection, because the same grid shows
    // different queries over time.
    connect(myTableView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (GetQueryindexFromTag(tag) != 6)
            return;
        const QModelIndex index = myTableView->indexAt(pos);
        if (!index.isValid())
            return;
        // The row must be selected before the menu opens, since rightMenuAction takes its row from
        // selectedRow() and knows nothing of the click's position.
        selectRow(index.row());
        rightMenu->popup(myTableView->viewport()->mapToGlobal(pos));
    });
}

// The result is used as an index into showDataArray, so the table's model must list its rows in
// that array's order.
qint32 ETradeUserInfoView::selectedRow() const
{
    const QModelIndexList rows = myTableView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// The old selection is cleared first, so a row out of range, such as -1, leaves nothing selected.
void ETradeUserInfoView::selectRow(qint32 row)
{
    myTableView->clearSelection();
    if (row >= 0 && row < showDataArray.size())
        myTableView->selectRow(row);
}

void ETradeUserInfoView::rightMenuAction(qint32 itemTag)
{
    // The position is stored in the member, so later clicks on this grid also read the code from
    // cell 1.
    if (eGetData && eGetData->tradeType == 3)
        m_zqdmindex = 1;
    qint32 side = 0;
    switch (itemTag) {
    case 1405: side = 0; break;
    case 1406: side = 1; break;
    case 1415: side = 2; break;
    case 1416: side = 3; break;
    default: return;
    }
    const qint32 row = selectedRow();
    if (row < 0 || row >= showDataArray.size() || !operProcessDelegate())
        return;
    const QStringList& cells = showDataArray[row].cells;
    if (holds(cells, m_zqdmindex))
        operProcessDelegate()->getTradeProcess(cells[m_zqdmindex], -1, 6101, side, -1, QString());
}

void ETradeUserInfoView::singleClick()
{
    // The flag swallows one click: this call clears it and returns, and the next one goes on to
    // the row.
    if (m_bclickcolflag) {
        m_bclickcolflag = false;
        return;
    }
    const qint32 n = GetQueryindexFromTag(tag);
    const qint32 type = eGetData ? eGetData->tradeType : 0;
    if (n == 60 || n == 61 || n == 2)
        return;
    if (type == 9 || type == 10 || type == 11 || type == 12 || type == 13 || type == 124)
        return;
    const qint32 row = selectedRow();
    if (row < 0 || row >= showDataArray.size() || !operProcessDelegate())
        return;
    const QStringList& cells = showDataArray[row].cells;
    if (!holds(cells, m_zqdmindex))
        return;
    // Types 14 and 3 read cell 1, type 2 reads cell 0 and others m_zqdmindex. Both positions must
    // exist: with type 14 and m_zqdmindex 4, a row of three cells does nothing although it has
    // cell 1.
    const qint32 element = (type == 14 || type == 3) ? 1 : (type == 2 ? 0 : m_zqdmindex);
    if (!holds(cells, element))
        return;
    operProcessDelegate()->getHQProcess(cells[element], -1, 6001, -1, 1);
}

// The work runs from the event loop 21 ms later, so tag, type and selection are those of that
// moment. With this as context, the call is dropped if the view is destroyed first.
void ETradeUserInfoView::doubleClick()
{
    QTimer::singleShot(21, this, [this] { OnDoubleClick2(); });
}

void ETradeUserInfoView::OnDoubleClick2()
{
    if (m_bclickcolflag) {
        m_bclickcolflag = false;
        return;
    }
    if (!eGetData)
        return;
    const qint32 type = eGetData->tradeType;
    // Query 6 passes with any type; other queries pass only with the five types named here. Type
    // 8, for example, gets through only on query 6.
    if (GetQueryindexFromTag(tag) != 6 && type != 14 && type != 20 && type != 21 && type != 23 && type != 24)
        return;
    const qint32 row = selectedRow();
    if (row < 0 || row >= showDataArray.size())
        return;
    const QStringList cells = showDataArray[row].cells;
    const bool repayment = type == 20 || type == 21 || type == 23 || type == 24;

    // This way hands over no code, yet it still needs a selected row because of the check above.
    // Type 14 takes it too; the four repayment types go on to the table below.
    if (isGotoMCView && !repayment) {
        m_bdoubleclickflag = true;
        eGetData->saveDate.arrayData.clear();
        eGetData->tradeType = 1;
        if (operProcessDelegate())
            operProcessDelegate()->getTradeProcess(QString(), -1, 6101, 1, 1, QString());
        return;
    }

    // The defaults stand where a case does not replace them. Type 21 sends cell 2 with 21 and 112,
    // while type 24 keeps the cell at m_zqdmindex and sends 24 and 123.
    qint32 element = m_zqdmindex, first = m_ngnid, second = -1;
    switch (type) {
    case 3: element = 0, first = 3; break;
    case 2: element = 0, first = 2; break;
    case 14: element = 1, first = 0; break;
    case 21: element = 2, first = 21, second = 112; break;
    case 20: element = 2, first = 20, second = 110; break;
    case 23: element = 2, first = 23, second = 114; break;
    case 8: element = 0, first = 8; break;
    case 24: first = 24, second = 123; break;
    default: break;
    }
    // A row without its code (or without the code position) hands nothing over.
    if (!holds(cells, m_zqdmindex) || !holds(cells, element))
        return;
    // Set only after the row has passed its checks, so a refused row leaves the flag and the saved
    // data untouched.
    m_bdoubleclickflag = true;
    eGetData->saveDate.arrayData.clear();
    if (type == 8) {
        eGetData->saveDate.arrayDataDBPHZ = cells;
        // Cell 7 is the highest one read here, hence at least eight cells.
        if (cells.size() >= 8) {
            eGetData->saveDate.DBPHZ_ptgddm = cells[5];
            eGetData->saveDate.DBPHZ_zhlb = cells[7];
        }
    } else if (type == 24) {
        eGetData->saveDate.arrayData = cells;
    } else if (type == 1 || type == 28) {
        const bool credit = eGetData->clientinfos && eGetData->clientinfos->m_bxyjyflag;
        // value() yields the empty string for a short row: one of 17 cells gives its cell 16 in an
        // ordinary session and "" in a credit one.
        eGetData->saveDate.xwdm = cells.value(credit ? 17 : 16, QStringLiteral(""));
    }
    // Comes last, so whatever the main view runs in this call already finds saveDate filled from
    // this row.
    if (operProcessDelegate())
        operProcessDelegate()->getTradeProcess(cells[element], -1, 6101, first, second, QString());
}
