/*
 * Shows matching codes and names under a line of text and passes the chosen one to the main view's
 * delegate. Matches come from a local search or from a server answer; both paths refill the shared
 * m_keyData, have the model announce a reset and then select row 0, in that order. Keys and clicks
 * move selectIndex or open an entry. The table's own selection is off, so the chosen row shows
 * only as a band that the wizard paints beneath the transparent table.
 */
#include "ui/quotes/EUKey.h"

#include "client/protocol/EGetData.h"
#include "platform/KivFont.h"
#include "ui/kit/KivTableColumns.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QTableView>

// The two columns: code (left) and name (right), in red.
class EUKey::Results : public QAbstractTableModel {
public:
    explicit Results(const QList<ProcessInfo>& rows, QObject* parent) : QAbstractTableModel(parent), m_rows(rows) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The list can change before the view hears of the reset, so a row past the end yields an
        // empty value instead of an out-of-range read.
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const ProcessInfo& row = m_rows[index.row()];
        switch (role) {
        case Qt::DisplayRole:
            return index.column() == 0 ? row.showcode : row.gpname;
        case Qt::ForegroundRole:
            return QColor(Qt::red);
        case Qt::TextAlignmentRole:
            return int((index.column() == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        default:
            return {};
        }
    }
    // Called once m_keyData has already changed: the pair makes the view drop its old indexes and
    // ask for the row count and cells again.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    // A reference to the wizard's m_keyData, not a copy, so every change to that list must be
    // followed by reset().
    const QList<ProcessInfo>& m_rows;
};

EUKey::EUKey(const QRect& frame, EGetData* theData, QWidget* parent) : EUBase(frame, theData, parent)
{
    const int w = frame.width();
    const int h = frame.height();
    m_myTextField = new QLineEdit(this);
    m_myTextField->setObjectName(QStringLiteral("myTextField"));
    m_myTextField->setGeometry(0, 0, w, 20);
    // The main view writes the text. Keeping focus off this field and off the table stops them
    // from taking Return and the arrow keys for themselves.
    m_myTextField->setReadOnly(true);
    m_myTextField->setFocusPolicy(Qt::NoFocus);
    m_myTextField->setFont(kivFontOfSize(13, false));

    m_model = new Results(m_keyData, this);
    myTableView = new QTableView(this);
    myTableView->setObjectName(QStringLiteral("myTableView"));
    // The list starts below the 20-high text line: a wizard 200 high leaves 180, which is nine
    // whole rows.
    myTableView->setGeometry(0, 20, w, h - 20);
    myTableView->setModel(m_model);
    myTableView->horizontalHeader()->hide();
    myTableView->verticalHeader()->hide();
    // Rows of exactly their height, which the selection's place is counted in.
    kivKeepRowHeight(myTableView, kRowHeight);
    myTableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    myTableView->setColumnWidth(0, 70);
    myTableView->setColumnWidth(1, 100);
    myTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    myTableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    myTableView->setSelectionMode(QAbstractItemView::NoSelection);
    myTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    myTableView->setFocusPolicy(Qt::NoFocus);
    myTableView->setFrameShape(QFrame::NoFrame);
    myTableView->setFont(kivFontOfSize(12, false));
    // The wizard's own drawing, with the chosen row's band, shows through the list.
    myTableView->setStyleSheet(QStringLiteral("QTableView { background: transparent; gridline-color: #d3d3d3; }"));
    myTableView->viewport()->setAutoFillBackground(false);
    // A double click emits clicked first, so its row is already the selected one when doubleClick
    // opens it.
    connect(myTableView, &QTableView::clicked, this, [this](const QModelIndex& index) { singleClick(index.row()); });
    connect(myTableView, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { doubleClick(index.row()); });
}

void EUKey::setSelectIndex(qint32 index)
{
    selectIndex = index;
    // The index is stored unchecked, but only one with a row behind it is scrolled to. After a
    // search without matches it is 0 while the list is empty.
    if (index >= 0 && index < m_keyData.size())
        myTableView->scrollTo(m_model->index(index, 0));
    update();
}

// Call after refilling m_keyData and before setSelectIndex, whose scrollTo needs the view to know
// the new rows.
void EUKey::resultsChanged()
{
    m_model->reset();
    update();
}

void EUKey::OnReceiveData(qint32 funcId, qint32, const HqResultData& result)
{
    QVariantMap values;
    if (funcId != 4616 || result.resultStat <= 0 || !EGetData::getPYXGAns(result, values))
        return;
    // An answer without a STOCK list reads as an empty list, so it clears the earlier results.
    m_keyData.clear();
    for (const StockInfo& stock : values.value(QStringLiteral("STOCK")).value<QList<StockInfo>>())
        m_keyData.append(EGetData::stockSearchResult(stock));
    resultsChanged();
    setSelectIndex(0);
}

void EUKey::searchTheStock()
{
    const QString text = m_myTextField->text();
    if (text.isEmpty())
        return;
    // Cleared before the lookup, so that without a data hub the list ends empty rather than
    // showing matches for an earlier text.
    m_keyData.clear();
    if (eGetData)
        eGetData->getSearchResult(text, m_keyData);
    resultsChanged();
    setSelectIndex(0);
}

void EUKey::dealKeyBoardEvent(QKeyEvent* event)
{
    const qint32 count = qint32(m_keyData.size());
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (count == 0) {
            if (OperProcessDelegate* d = operProcessDelegate())
                d->closeKeyBoard();
        } else if (selectIndex >= 0 && selectIndex < count) {
            open(m_keyData[selectIndex]);
        }
        break;
    case Qt::Key_Down:
        // The selection wraps at both ends: with three rows, Down from 2 goes to 0 and Up from 0
        // goes to 2. With no rows, Down gives 0 and Up from 0 gives -1, which removes the band.
        setSelectIndex(selectIndex + 1 >= count ? 0 : selectIndex + 1);
        break;
    case Qt::Key_Up:
        setSelectIndex(selectIndex - 1 < 0 ? count - 1 : selectIndex - 1);
        break;
    default:
        break;
    }
}

void EUKey::singleClick(int row)
{
    if (row < 0)
        return;
    setSelectIndex(row);
    setFocus(Qt::MouseFocusReason);
}

void EUKey::doubleClick(int row)
{
    // The row is checked against the current results, which may have been replaced since the view
    // reported it.
    if (row >= 0 && row < m_keyData.size())
        open(m_keyData[row]);
}

void EUKey::open(const ProcessInfo& result)
{
    OperProcessDelegate* d = operProcessDelegate();
    if (!d)
        return;
    // A copy: opening closes the wizard, which empties the results.
    const ProcessInfo chosen = result;
    if (chosen.typeID > 6099)
        d->getTradeProcess(chosen.gpcode, chosen.setcode, chosen.typeID, chosen.paraOne, chosen.paraTwo, QString());
    else
        d->getHQProcess(chosen.gpcode, chosen.setcode, chosen.typeID, chosen.paraOne, chosen.paraTwo);
}

QRect EUKey::selectionBand() const
{
    if (selectIndex < 0)
        return {};
    // Behind the chosen row as the list shows it: rows of 20 below the 20-point top line.
    const int top = myTableView->y() + myTableView->rowViewportPosition(selectIndex);
    // For row 3 of an unscrolled list the band is at 20 + 60 = 80; with the list scrolled down by
    // two rows it is at 40. An index without a row has no position in the view, so its place is
    // computed: 20 for index 0 of an empty list.
    const int y = selectIndex < m_keyData.size() && top >= myTableView->y() ? top : myTableView->y() + selectIndex * kRowHeight;
    return {0, y, width(), kRowHeight};
}

void EUKey::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // White goes first and the band over it; the table is a child widget, so Qt paints its text
    // and grid on top of both.
    painter.fillRect(event->rect(), Qt::white);
    const QRect band = selectionBand();
    if (!band.isEmpty())
        painter.fillRect(QRect(0, band.y(), event->rect().width(), band.height()), QColor(Qt::blue));
}
