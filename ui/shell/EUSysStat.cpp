/*
 * Shows a small fixed table of titles and values, each value read from the hub whenever the table
 * asks for its cell. The view is its own data source: the nested model keeps no values and passes
 * the table's questions on to objectValue(), titleArray and m_columns. The constructor makes the
 * model and sets it on the table before adding the columns, since addColumn() needs both. Nothing
 * here watches the hub, so a changed connection reaches the screen at the next repaint, or when
 * reloadData() resets the model.
 */
#include "ui/shell/EUSysStat.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/KivTableColumns.h"
#include "ui/kit/iTableColumnHeaderCell.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableView>

namespace {

const QString kProgramName = QStringLiteral("青禾远达Mac版");

// Puts the port in brackets behind the ip: "host" and 80 give "host(80)".
QString siteAddress(const TradeSite& site)
{
    return QStringLiteral("%1(%2)").arg(site.ip).arg(site.nport);
}

} // namespace

// Asks the view for every cell, so each paint shows the values of the moment.
class EUSysStat::Model : public QAbstractTableModel {
public:
    explicit Model(EUSysStat* view) : QAbstractTableModel(view), m_view(view) {}
    int rowCount(const QModelIndex& parent) const override
    {
        // Cells have no children, so a valid parent gets 0; only the invalid root index has rows
        // and columns.
        return parent.isValid() ? 0 : m_view->numberOfRowsInTableView();
    }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(m_view->m_columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        // value() gives an empty name for a column out of range, which objectValue() answers with
        // the empty text.
        const QString column = m_view->m_columns.value(index.column());
        if (role == Qt::DisplayRole)
            return m_view->objectValue(column, index.row());
        if (role == Qt::TextAlignmentRole && column == QLatin1String("name"))
            return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        if (role == Qt::TextAlignmentRole && column == QLatin1String("value"))
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Enabled alone, without the selectable or editable flag, so cells could not be picked or
        // changed even if the table's own settings were loosened.
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    EUSysStat* m_view;
};

EUSysStat::EUSysStat(const QRect& frame, EGetData* theData, QWidget* parent) : EUBase(frame, theData, parent)
{
    drawFlag = false;
    // The order matters: objectValue() goes by row number, 0 for the program, 1 and 2 for the
    // quote site, 3 and 4 for the trade site. A title inserted between them would shift the values
    // against their titles.
    titleArray = {QStringLiteral("程序名"), QStringLiteral("行情主站"), QStringLiteral("行情地址"),
                  QStringLiteral("交易主站"), QStringLiteral("交易地址")};

    myTableView = new QTableView(this);
    auto* header = new KivTableHeaderView(Qt::Horizontal, myTableView);
    myTableView->setHorizontalHeader(header);
    header->hide();
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setHighlightSections(false);
    myTableView->verticalHeader()->hide();
    kivKeepRowHeight(myTableView, heightOfRow());
    myTableView->setSelectionMode(QAbstractItemView::NoSelection);
    myTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    myTableView->setFocusPolicy(Qt::NoFocus);
    myTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    myTableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    myTableView->setFrameShape(QFrame::NoFrame);
    myTableView->setGridStyle(Qt::SolidLine);
    myTableView->setStyleSheet(QStringLiteral("QTableView { background: transparent; gridline-color: lightgray; }"));
    m_model = new Model(this);
    myTableView->setModel(m_model);
    addColumn(QStringLiteral("name"), QString(), 70);
    addColumn(QStringLiteral("value"), QString(), 220);

    cancelButton = new QPushButton(QStringLiteral("关 闭"), this);
    cancelButton->setFocusPolicy(Qt::NoFocus); // the keys stay with the view
    connect(cancelButton, &QPushButton::clicked, this, &EUSysStat::cancelButtonClick);
    nameControls({{myTableView, "myTableView"}, {cancelButton, "cancelButton"}});
    layOut();
}

EUSysStat::~EUSysStat() = default;

// Appends a column behind the last one. The list grows outside the model's own reset, so the
// second reset is what tells the table of the new count. The width must come after it, because the
// header has no section for the column before. On the second call the count becomes 2 and index 1
// gets its 220.
void EUSysStat::addColumn(const QString& identifier, const QString& title, qint32 width)
{
    Q_UNUSED(title); // the header row is not shown
    m_model->reset();
    m_columns.append(identifier);
    m_model->reset();
    myTableView->setColumnWidth(int(m_columns.size() - 1), width);
}

// Rows 1 and 3 show a site's name, 2 and 4 its address. Without a connection the name's row
// carries the message and the address row stays empty, so the message appears once. Connected but
// with no site returned, both stay empty. A null hub counts as not connected.
QString EUSysStat::objectValue(const QString& column, qint32 row) const
{
    if (row < 0 || row >= titleArray.size())
        return {};
    if (column == QLatin1String("name"))
        return titleArray[row];
    if (column != QLatin1String("value"))
        return {};
    if (row == 0)
        return kProgramName;
    EGetData* hub = eGetData;
    if (row == 1 || row == 2) {
        const bool connected = hub && hub->g_pEComm && hub->g_pEComm->connFlag();
        const std::optional<TradeSite> site = hub ? hub->GetHqLoginSite(true) : std::nullopt;
        if (!connected)
            return row == 1 ? QStringLiteral("未连接行情主站") : QString();
        return site ? (row == 1 ? site->sname : siteAddress(*site)) : QString();
    }
    // A non-zero nyybsHT turns rows 3 and 4 to the credit site, in the message as well as in the
    // site asked for.
    const bool credit = hub && hub->nyybsHT != 0;
    const bool connected = hub && hub->g_TradeComm && hub->g_TradeComm->m_bconokflag;
    if (!connected)
        return row == 3 ? (credit ? QStringLiteral("未连接信用主站") : QStringLiteral("未连接交易主站")) : QString();
    const std::optional<TradeSite> site = credit ? hub->GetXYJyLoginSite(true) : hub->GetJyLoginSite(true);
    return site ? (row == 3 ? site->sname : siteAddress(*site)) : QString();
}

void EUSysStat::reloadData()
{
    m_model->reset();
}

void EUSysStat::cancelButtonClick()
{
    if (showBodyDelegate* delegate = showDelegate())
        delegate->closeSysStat();
}

// Frames are laid out from the bottom left: the button at (W - 70, 0, 60, 30), the table above it.
void EUSysStat::layOut()
{
    const int w = width();
    const int h = height();
    // At 300 by 130 the button lies at (230, 100), 10 pixels short of the right edge, and the
    // table gets the upper 100 pixels. A view lower than 30 gives the table height 0, not a
    // negative one.
    cancelButton->setGeometry(w - 70, h - 30, 60, 30);
    myTableView->setGeometry(1, 0, w, qMax(0, h - 30));
}

void EUSysStat::resizeEvent(QResizeEvent* event)
{
    EUBase::resizeEvent(event);
    layOut();
}

void EUSysStat::showEvent(QShowEvent* event)
{
    EUBase::showEvent(event);
    setFocus(); // Return, Escape and Enter reach the view
}

void EUSysStat::keyReleaseEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Accepting the event keeps it from going on to the parent widget.
        event->accept();
        cancelButtonClick();
        break;
    default:
        EUBase::keyReleaseEvent(event);
        break;
    }
}
