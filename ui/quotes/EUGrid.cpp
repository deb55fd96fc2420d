#include "ui/quotes/EUGrid.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/records/NumberText.h"
#include "platform/AlertService.h"
#include "platform/KivFont.h"
#include "ui/kit/KivBundleImage.h"
#include "ui/kit/KivMenu.h"
#include "ui/kit/KivTableColumns.h"
#include "ui/kit/iTableColumnHeaderCell.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr char kFullDash[] = "－";

QString dash()
{
    return QString::fromUtf8(kFullDash);
}

std::optional<double> firstPrice(const QStringList& prices)
{
    if (prices.isEmpty())
        return std::nullopt;
    return prices.first().toDouble();
}

// Not traded and no bid: the change columns show a dash in grey.
bool untraded(const SinHqInfo& hq, float change)
{
    const std::optional<double> bid = firstPrice(hq.buyP);
    return change == 0 && hq.nowP < 0.001f && (!bid || *bid < 0.001);
}

QColor byReference(double value, float reference)
{
    const int side = priceAgainst(value, reference);
    return side > 0 ? QColor(Qt::red) : (side < 0 ? EUGrid::greenColor() : QColor(Qt::white));
}

// Share counts in units of 10,000 shares.
QString shareText(double v)
{
    if (v > 10000)
        return QString::asprintf("%.2f", v / 10000) + QStringLiteral("亿");
    if (v > 0.001)
        return QString::asprintf("%.0f", v) + QStringLiteral("万");
    return QStringLiteral("-");
}

QString marketValueText(double v)
{
    if (v > 1000000)
        return QString::asprintf("%.0f", v / 10000) + QStringLiteral("亿");
    if (v > 100000)
        return QString::asprintf("%.1f", v / 10000) + QStringLiteral("亿");
    if (v > 10000)
        return QString::asprintf("%.2f", v / 10000) + QStringLiteral("亿");
    if (v > 0.001)
        return QString::asprintf("%.0f", v) + QStringLiteral("万");
    return QStringLiteral("-");
}

QString tenThousands(double v, const char* smallFormat)
{
    if (v > 100000)
        return QString::asprintf("%.1f", v / 10000) + QStringLiteral("万");
    return QString::asprintf(smallFormat, v);
}

// The system font of 15 points, in the same units as the column widths so that the texts fit their columns.
QFont cellFont()
{
    return kivFontOfSize(15, false);
}

bool isStar(const SinHqInfo& hq)
{
    return EGetData::GetBreedTypeStr2(qint16(hq.setcode), hq.gpcode) == QLatin1String("KCB");
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// The columns of one table over the grid's page.
class EUGrid::Model : public QAbstractTableModel {
public:
    Model(EUGrid* grid, int first, int count) : QAbstractTableModel(grid), m_grid(grid), m_first(first), m_count(count)
    {
    }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_grid->rowCount(); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_count; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const int column = m_first + index.column();
        switch (role) {
        case Qt::DisplayRole:
            return m_grid->cellText(index.row(), column);
        case Qt::ForegroundRole:
            if (const std::optional<QColor> colour = m_grid->cellColor(index.row(), column))
                return *colour;
            return {};
        case Qt::TextAlignmentRole:
            return int(Qt::AlignCenter);
        case Qt::FontRole:
            return cellFont();
        default:
            return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_count)
            return {};
        return QString::fromUtf8(EUGrid::columns()[m_first + section].title);
    }
    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    int first() const { return m_first; }

private:
    EUGrid* m_grid;
    int m_first;
    int m_count;
};

// ---------------------------------------------------------------------------------------------------------------
EuTableView::EuTableView(EUGrid* grid, int tag, QWidget* parent)
    : QTableView(parent), m_grid(grid), m_header(new KivTableHeaderView(Qt::Horizontal, this)), m_tag(tag)
{
    setHorizontalHeader(m_header);
    m_header->setFixedHeight(EUGrid::kHeaderHeight);
    m_header->setSectionResizeMode(QHeaderView::Fixed);
    m_header->setSectionsMovable(false);
    m_header->setSectionsClickable(true);
    m_header->setHighlightSections(false);
    verticalHeader()->hide();
    kivKeepRowHeight(this, EUGrid::kRowPitch);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // The grid's own drawing (black, the selection bar) shows through the tables.
    setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    m_delegate = grid;
}

void EuTableView::scrollWheel(double deltaY)
{
    if (m_bbusy)
        return;
    m_bbusy = true;
    if (m_delegate) {
        if (deltaY > 0.5)
            m_delegate->OnMouseWheel(false);
        else if (deltaY < -0.5)
            m_delegate->OnMouseWheel(true);
    }
    m_bbusy = false;
}

void EuTableView::wheelEvent(QWheelEvent* event)
{
    // One notch of a wheel is 120 eighths of a degree.
    scrollWheel(event->angleDelta().y() / 120.0);
    event->accept();
}

void EuTableView::mousePressEvent(QMouseEvent* event)
{
    m_clickedRow = rowAt(event->position().toPoint().y());
    if (event->button() == Qt::LeftButton)
        m_grid->singleClick(m_tag, m_clickedRow);
    event->accept();
}

void EuTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_clickedRow = rowAt(event->position().toPoint().y());
    if (event->button() == Qt::LeftButton)
        m_grid->doubleClick(m_tag, m_clickedRow);
    event->accept();
}

void EuTableView::contextMenuEvent(QContextMenuEvent* event)
{
    m_clickedRow = rowAt(event->pos().y());
    m_grid->noteMenuRow(m_clickedRow);
    // The other table's last right click no longer counts.
    if (EuTableView* other = m_grid->fixTableView == this ? m_grid->tableView : m_grid->fixTableView)
        other->setClickedRow(-1);
    if (m_grid->rowMenu)
        m_grid->rowMenu->popup(event->globalPos());
    event->accept();
}

// ---------------------------------------------------------------------------------------------------------------
const QList<EUGrid::Category>& EUGrid::categories()
{
    static const QList<Category> table = {
        {0, "上证A股", nullptr, 0, 0},       {1, "上证B股", nullptr, 0, 0},   {2, "深证A股", nullptr, 0, 0},
        {3, "深证B股", nullptr, 0, 0},       {4, "上证债券", nullptr, 0, 0},  {5, "深证债券", nullptr, 0, 0},
        {6, "沪深A股", "A股", 90, 50},       {7, "沪深B股", "B股", 350, 50},  {9, "沪深基金", nullptr, 0, 0},
        {10, "所有股票", nullptr, 0, 0},     {11, "所有指数", nullptr, 0, 0}, {12, "中小企业", "中小", 140, 50},
        {13, "沪深权证", nullptr, 0, 0},     {14, "创业板", "创业", 190, 50}, {8, "科创板", "科创", 240, 50},
        {11038, "科创板CDR", "科创CDR", 290, 60}, {100, "自选股", "自选", 400, 50},
    };
    return table;
}

const QList<EUGrid::Column>& EUGrid::columns()
{
    static const QList<Column> table = {
        {"序号", 50, "index", -1},       {"代码", 72, "code", 0},          {"名称", 100, "name", 1},
        {"涨幅", 72, "zhangfu", 14},     {"现价", 72, "nowprice", 6},      {"涨跌", 72, "zhangdie", 12},
        {"买入价", 72, "buyPrice", 7},   {"卖出价", 72, "sellPrice", 8},   {"昨收", 72, "closeprice", 2},
        {"总量", 92, "totlevol", 9},     {"量比", 72, "nowvol", 35},       {"换手", 72, "huanshou", 36},
        {"今开", 72, "openprice", 3},    {"最高", 72, "highprice", 4},     {"最低", 72, "lowprice", 5},
        {"总金额", 82, "amount", 10},    {"振幅", 72, "zhenfu", 15},       {"总股本", 92, "zgb", 37},
        {"流通股本", 92, "ltgb", 37},    {"总市值", 92, "zsz", 39},        {"市盈(动)", 92, "syl", 17},
        {"内盘", 72, "neipan", 18},      {"外盘", 72, "waipan", 19},       {"", 50, "reverse", -1},
    };
    return table;
}

EUGrid::EUGrid(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent), viewRect(frame)
{
    gridInfo.grid_domain = 6;
    gridInfo.coltype = 14;
    gridInfo.sorttype = 1;
    gridInfo.startxh = 0;
    gridInfo.wantnum = (frame.height() - 26) / kRowPitch;
    gridInfo.extype = 0;
    sortColumn = columnOfSortType(gridInfo.coltype);

    m_fixModel = new Model(this, 0, kFixedColumns);
    m_model = new Model(this, kFixedColumns, kColumns - kFixedColumns);
    fixTableView = new EuTableView(this, 1, this);
    tableView = new EuTableView(this, 2, this);
    fixTableView->setObjectName(QStringLiteral("fixTableView"));
    tableView->setObjectName(QStringLiteral("tableView"));
    for (EuTableView* table : {fixTableView, tableView}) {
        table->setModel(table == fixTableView ? static_cast<QAbstractItemModel*>(m_fixModel) : m_model);
        const int first = table == fixTableView ? 0 : kFixedColumns;
        for (int c = 0; c < table->model()->columnCount(); ++c)
            table->setColumnWidth(c, columns()[first + c].width);
        connect(table->header(), &QHeaderView::sectionClicked, this,
                [this, first](int section) { tableViewDidClickTableColumn(first + section); });
    }

    sortButton = new QComboBox(this);
    sortButton->setObjectName(QStringLiteral("sortButton"));
    // The strip's controls are clicked, never typed into: holding the focus, they took the grid's keys (Left and
    // Right moved the focus, Return pressed the button again, the box swallowed every key).
    sortButton->setFocusPolicy(Qt::NoFocus);
    for (const Category& category : categories())
        sortButton->addItem(QString::fromUtf8(category.title), category.domain);
    sortButton->setCurrentIndex(6);
    connect(sortButton, &QComboBox::activated, this,
            [this](int position) { domainMenu(sortButton->itemData(position).toInt()); });
    for (const Category& category : categories()) {
        if (!category.button)
            continue;
        auto* button = new QPushButton(QString::fromUtf8(category.button), this);
        button->setCheckable(true);
        button->setFlat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setObjectName(QStringLiteral("categoryButtons"));
        button->setProperty("tag", category.domain);
        button->setFont(kivFontOfSize(12, false));
        button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #202020; border: none; }"
                                             "QPushButton:checked { background: #6a0000; }"));
        connect(button, &QPushButton::clicked, this, [this, button] {
            domainMenu(button->property("tag").toInt());
            button->setChecked(true);
        });
        categoryButtons.append(button);
    }
    // The columns past the window's edge are reached as in other quote lists: Left and Right move them one at a
    // time, the bar in the free part of the bottom strip moves them with the mouse, and a ranking chosen from the
    // menu brings its column into sight. The scrolling table shows whole columns only, never one cut at the edge.
    columnBar = new QScrollBar(Qt::Horizontal, this);
    columnBar->setObjectName(QStringLiteral("columnBar"));
    columnBar->setFocusPolicy(Qt::NoFocus);
    columnBar->setStyleSheet(QStringLiteral("QScrollBar { background: #202020; height: 14px; }"
                                            "QScrollBar::handle:horizontal { background: #707070; min-width: 30px; }"
                                            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; }"
                                            "QScrollBar::add-page, QScrollBar::sub-page { background: #202020; }"));
    connect(columnBar, &QScrollBar::valueChanged, this,
            [this](int value) { showColumnsFrom(kFixedColumns + value); });
    placeTables(true);
    dealRightMenu();
}

void EUGrid::placeTables(bool constructed)
{
    const int w = viewRect.width();
    const int h = viewRect.height();
    // Top-left origin: the strip is the bottom 20 points, the headers the top 18.
    if (constructed)
        fixTableView->setGeometry(0, 0, kFixedWidth, h - kStripHeight);
    else
        fixTableView->setGeometry(2, 0, kFixedWidth, h - kStripHeight);
    tableView->setGeometry(kFixedWidth, 0, w - kFixedWidth - (constructed ? 0 : 2), h - kStripHeight);
    sortButton->setGeometry(0, h - kStripHeight, 90, kStripHeight);
    int i = 0;
    int buttonsEnd = 0;
    for (const Category& category : categories()) {
        if (!category.button)
            continue;
        categoryButtons[i++]->setGeometry(category.x, h - kStripHeight, category.width, kStripHeight);
        buttonsEnd = std::max(buttonsEnd, category.x + category.width);
    }
    const int barLeft = buttonsEnd + 10;
    columnBar->setGeometry(barLeft, h - kStripHeight + 3, std::max(0, w - barLeft - 4), kStripHeight - 6);
    placeColumns();
}

int EUGrid::lastFirstColumn() const
{
    const int room = tableView->width();
    int used = 0;
    int first = kColumns;
    while (first > kFixedColumns && used + columns()[first - 1].width <= room)
        used += columns()[--first].width;
    return std::min(first, kColumns - 1);
}

void EUGrid::placeColumns()
{
    m_firstColumn = std::clamp(m_firstColumn, int(kFixedColumns), lastFirstColumn());
    const int room = tableView->width();
    int used = 0;
    bool full = false;
    for (int c = kFixedColumns; c < kColumns; ++c) {
        const int width = columns()[c].width;
        // The first column shows even where it cannot show whole: a grid narrower than one column.
        const bool shown = c >= m_firstColumn && !full && (used + width <= room || c == m_firstColumn);
        if (c >= m_firstColumn && !shown)
            full = true;
        if (shown)
            used += width;
        tableView->setColumnHidden(c - kFixedColumns, !shown);
    }
    const int last = lastFirstColumn() - kFixedColumns;
    const QSignalBlocker quiet(columnBar);
    columnBar->setRange(0, last);
    columnBar->setPageStep(std::max(1, int(shownColumns().size())));
    columnBar->setValue(m_firstColumn - kFixedColumns);
    columnBar->setVisible(last > 0);
}

QList<int> EUGrid::shownColumns() const
{
    QList<int> shown;
    for (int c = kFixedColumns; c < kColumns; ++c)
        if (!tableView->isColumnHidden(c - kFixedColumns))
            shown << c;
    return shown;
}

void EUGrid::showColumnsFrom(int column)
{
    m_firstColumn = column;
    placeColumns();
}

void EUGrid::showSortColumn(qint32 coltype)
{
    int lo = -1, hi = -1;
    for (int c = kFixedColumns; c < kColumns; ++c) {
        if (columns()[c].sortType != coltype)
            continue;
        if (lo < 0)
            lo = c;
        hi = c;
    }
    if (lo < 0)
        return;
    if (lo < m_firstColumn) {
        showColumnsFrom(lo);
        return;
    }
    if (shownColumns().contains(hi))
        return;
    // The nearest first column that still shows them to the last one.
    int first = m_firstColumn;
    int span = 0;
    for (int c = first; c <= hi; ++c)
        span += columns()[c].width;
    while (first < lo && span > tableView->width())
        span -= columns()[first++].width;
    showColumnsFrom(first);
}

int EUGrid::rowCount() const
{
    return std::max(0, std::min(qint32(gridArray.size()), gridInfo.wantnum));
}

void EUGrid::reloadTables()
{
    m_fixModel->reset();
    m_model->reset();
}

// ---------------------------------------------------------------------------------------------------------------
// Data and paging.

EUGrid::PageKey EUGrid::pageKey() const
{
    PageKey key{gridInfo.grid_domain, gridInfo.coltype, gridInfo.sorttype, gridInfo.startxh, gridInfo.wantnum, {}};
    // The self-selected list edited (a stock deleted, the file written anew) is another page at the same place.
    if (gridInfo.grid_domain == kSelfSelected)
        if (OperVOVDelegate* vov = operVOVDelegate())
            key.entries = vov->getCurrStock2(gridInfo.startxh, gridInfo.wantnum);
    return key;
}

void EUGrid::dropRows()
{
    gridArray.clear();
    m_rowsOf.reset();
    m_reloading = false;
    reloadTables();
}

void EUGrid::getTheData(qint32 domain, qint32 coltype)
{
    if (domain >= 0) {
        gridInfo.grid_domain = domain;
        gridInfo.startxh = 0;
        totalNum = 0;
        selectIndex = 0;
    }
    if (coltype >= 0) {
        gridInfo.coltype = coltype;
        gridInfo.sorttype = coltype > 0 ? 1 : 0;
        gridInfo.startxh = 0;
        totalNum = 0;
        selectIndex = 0;
        // A ranking chosen from the menu sorts by a column the user must see (总市值 lies past the edge).
        showSortColumn(coltype);
        sortColumn = columnOfSortType(coltype);
    }
    // The mark follows every switch, not only a header click: a ranking from the menu marks its column, and a
    // page in code order or the self-selected list keeps no mark of the order before.
    showSortMark();
    // The strip's buttons follow the category at once: switched from the menu to a page that sends nothing (an
    // empty self-selected list) or whose answer is still to come, the button of the category before stayed lit.
    markCategoryButton(gridInfo.grid_domain);
    OperProcessDelegate* process = operProcessDelegate();
    if (process)
        process->getTheGridType();
    const QList<Category>& table = categories();
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (table[i].domain != gridInfo.grid_domain)
            continue;
        if (process)
            process->getTheTitleName(QString::fromUtf8(table[i].title));
        sortButton->setCurrentIndex(int(i));
        break;
    }
    dealRightMenu();
    // The page on show asked again (the refresh after a time-out, the list shown again) stays until its answer: a
    // blank list in between took the clicks of the user. Rows of another page, order, category or self-selected
    // list (read afresh by the request) would be taken for the new one's: they go at once, as they do when nothing
    // is asked.
    if (requestPage() && !gridArray.isEmpty() && m_rowsOf == pageKey())
        m_reloading = true;
    else
        dropRows();
}

void EUGrid::refreshTheData()
{
    requestPage();
}

bool EUGrid::requestPage()
{
    if (gridInfo.grid_domain == kSelfSelected) {
        OperVOVDelegate* vov = operVOVDelegate();
        if (!vov || vov->GetVovNum2() == 0)
            return false;
        // The page's entries one by one, each by its own length: the page's text cut in sevens would shift every
        // entry after one of another length (an option's 8-character code) into codes nobody listed. The entries of
        // the page are the first of getStockCode's page, in the order they make up that text.
        const QString codes = vov->getCurrStock2(gridInfo.startxh, gridInfo.wantnum);
        QStringList entries;
        for (qsizetype at = 0; at < codes.size();) {
            const QString entry = vov->getStockCode(gridInfo.startxh, gridInfo.wantnum, qint32(entries.size()));
            if (entry.isEmpty() || !QStringView(codes).sliced(at).startsWith(entry))
                break;
            entries << entry;
            at += entry.size();
        }
        if (entries.isEmpty())
            return false;
        send(EGetData::getCombHQReq(entries));
        return true;
    }
    send(EGetData::getMultiCurrStockDataReqEx(gridInfo.grid_domain, gridInfo.coltype, gridInfo.startxh,
                                              gridInfo.wantnum, gridInfo.sorttype));
    return true;
}

void EUGrid::refreshTheData2()
{
    send(EGetData::getMultiCurrStockDataReqEx(gridInfo.grid_domain, gridInfo.coltype, gridInfo.startxh, 1,
                                              gridInfo.sorttype));
}

void EUGrid::send(const QByteArray& body)
{
    if (eGetData && eGetData->g_pEComm)
        eGetData->g_pEComm->AsyncSendData(body, qint32(quint16(body.size())), windindex, kRequestIndex);
}

void EUGrid::OnReceiveData(qint32 funcId, qint32, const HqResultData& result)
{
    // A reload that failed leaves no page shown as if it were current; a failure of no reload changes nothing.
    if (result.resultStat <= 0) {
        if (m_reloading)
            dropRows();
        return;
    }
    if (!parentWidget())
        return;
    markCategoryButton(gridInfo.grid_domain);
    // A reply cut before its row count says nothing about the page: the page stays.
    constexpr qsizetype kCountEnd = 42;
    if ((funcId != 4651 && funcId != 4652) || result.resultData.size() < kCountEnd)
        return;
    QList<SinHqInfo> page;
    qint32 total = totalNum;
    if (eGetData)
        eGetData->getCombHQAnsNew(page, total, result);
    gridArray = page;
    m_rowsOf = pageKey();
    m_reloading = false;
    totalNum = total;
    const qint32 before = selectIndex;
    if (!gridArray.isEmpty()) {
        if (selectIndex < 0 || selectIndex >= gridArray.size())
            selectIndex = 0;
        gpcode = gridArray[selectIndex].gpcode;
        setcode = gridArray[selectIndex].setcode;
    } else {
        selectIndex = -1;
    }
    reloadTables();
    // A page takes the keyboard from a view that only hands keys on to the main view, or from none; a control the
    // user holds it in (the function tree, a trade grid, a field) keeps it: the refresh in session answers every
    // few seconds and took it from under the user's keys.
    // Nor while its window is not the active one: an alert just closed has left no control the keyboard for the
    // moment, and the window gives it back to the control that had it once it is active again.
    if (keyboardIsFree() && isActiveWindow())
        becomeFirstResponder();
    if (selectIndex != before)
        update();
}

void EUGrid::showNextPage()
{
    qint32& s = gridInfo.startxh;
    const qint32 k = gridInfo.wantnum;
    if (gridInfo.grid_domain == kSelfSelected) {
        OperVOVDelegate* vov = operVOVDelegate();
        const qint32 n = vov ? vov->GetVovNum() : 0;
        s += k;
        if (s >= n)
            s = 0;
        if (selectIndex + s >= n)
            selectIndex = 0;
        if (vov)
            vov->refreshVovData();
        return;
    }
    s = s + k < totalNum ? s + k : 0;
    getTheData(-1, -1);
}

void EUGrid::showPrePage()
{
    qint32& s = gridInfo.startxh;
    const qint32 k = gridInfo.wantnum;
    const qint32 t = totalNum;
    if (s - k >= 0) {
        s -= k;
    } else if (s > 0) {
        s = 0;
    } else if (gridInfo.grid_domain == kSelfSelected || k >= t || k <= 0) {
        return;
    } else {
        s = t - (t % k);
        if (s == t)
            s = t - k;
    }
    if (gridInfo.grid_domain == kSelfSelected) {
        if (OperVOVDelegate* vov = operVOVDelegate())
            vov->refreshVovData();
        return;
    }
    getTheData(-1, -1);
}

void EUGrid::tableViewDidClickTableColumn(int column)
{
    becomeFirstResponder();
    if (gridInfo.grid_domain == kSelfSelected || column < 0 || column >= kColumns)
        return;
    const qint32 type = columns()[column].sortType;
    if (type >= 0) {
        if (type != gridInfo.coltype) {
            gridInfo.sorttype = 0;
            gridInfo.startxh = 0;
        }
        gridInfo.coltype = type;
    }
    gridInfo.sorttype = gridInfo.sorttype == 1 ? 2 : 1;
    dealTheColSort(column);
    getTheData(-1, -1);
}

void EUGrid::dealTheColSort(int column)
{
    sortColumn = column;
    showSortMark();
}

void EUGrid::showSortMark()
{
    const auto headerOf = [this](int c) {
        return c < kFixedColumns ? std::pair{fixTableView->header(), c} : std::pair{tableView->header(), c - kFixedColumns};
    };
    if (lastColumn) {
        const auto [header, section] = headerOf(*lastColumn);
        header->setIndicatorImage(section, QImage());
        lastColumn.reset();
    }
    QImage image;
    if (gridInfo.sorttype == 1)
        image = kivBundleImage(QStringLiteral("sortUp"));
    else if (gridInfo.sorttype == 2)
        image = kivBundleImage(QStringLiteral("sortDown"));
    if (!sortColumn || image.isNull() || gridInfo.grid_domain == kSelfSelected)
        return;
    const auto [header, section] = headerOf(*sortColumn);
    header->setIndicatorImage(section, image);
    lastColumn = sortColumn;
}

std::optional<int> EUGrid::columnOfSortType(qint32 coltype)
{
    for (int c = 0; c < kColumns; ++c)
        if (columns()[c].sortType == coltype)
            return c;
    return std::nullopt;
}

void EUGrid::setFrame(const QRect& frame)
{
    // The selection stays on its stock: the panel shown or hidden (F2, 20, 隐藏) resizes the list, and a trade
    // function asked next is for the stock the user was on.
    setGeometry(frame);
    viewRect = frame;
    placeTables(false);
    const qint32 n = (frame.height() - kHeaderHeight - kStripHeight) / kRowPitch;
    if (n != gridInfo.wantnum) {
        // A page now too short for the selected row starts further down the list, the row its last.
        if (n > 0 && selectIndex >= n) {
            gridInfo.startxh += selectIndex - (n - 1);
            selectIndex = n - 1;
        }
        gridInfo.wantnum = n;
        getTheData(-1, -1);
    }
}

bool EUGrid::isInGridArray(const QString& code, qint32 market) const
{
    return std::any_of(gridArray.begin(), gridArray.end(),
                       [&](const SinHqInfo& hq) { return hq.gpcode == code && hq.setcode == market; });
}

std::optional<SinHqInfo> EUGrid::nextInGridArray(const QString& code, qint32 market) const
{
    for (qsizetype i = 0; i < gridArray.size(); ++i) {
        if (gridArray[i].gpcode == code && gridArray[i].setcode == market)
            return gridArray[(i + 1) % gridArray.size()];
    }
    return std::nullopt;
}

std::optional<SinHqInfo> EUGrid::preInGridArray(const QString& code, qint32 market) const
{
    for (qsizetype i = 0; i < gridArray.size(); ++i) {
        if (gridArray[i].gpcode == code && gridArray[i].setcode == market)
            return gridArray[i == 0 ? gridArray.size() - 1 : i - 1];
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------------
// Cells.

bool EUGrid::usable(const SinHqInfo& hq)
{
    return !hq.gpcode.isEmpty() && hq.gpcode != QLatin1String("(null)") && hq.gpcode.toInt() > 0;
}

QString EUGrid::nameWithMarks(const SinHqInfo& hq, bool star)
{
    const QString& name = hq.gpname;
    if (hq.zqflag & 0x800) {
        if (name.startsWith(QLatin1Char('N')))
            return star ? name + QStringLiteral(" K") : name;
        return name + (star ? QStringLiteral(" K N") : QStringLiteral(" N"));
    }
    if (hq.zqflag & 0x2)
        return name + (star ? QStringLiteral(" K R") : QStringLiteral(" R"));
    return star ? name + QStringLiteral(" K") : name;
}

QString EUGrid::recordText(const SinHqInfo& hq, int column, bool star)
{
    const bool index = hq.zsflag != 0;
    const auto price = [&hq](double v) { return formatPrice(v, hq.dataPre); };
    const auto bookPrice = [&](const QStringList& list) {
        const std::optional<double> first = firstPrice(list);
        if (!first || index)
            return QStringLiteral("-");
        return *first > 0.001 ? price(*first) : dash();
    };
    switch (column) {
    case 1: return hq.gpcode;
    case 2: return nameWithMarks(hq, star);
    case 3: return untraded(hq, hq.zaf) ? dash() : QString::asprintf("%.2f%%", double(hq.zaf));
    case 4:
        if (hq.nowP > 0.00001f)
            return price(hq.nowP);
        return hq.closeP > 0.00001f ? price(hq.closeP) : dash();
    case 5: return untraded(hq, hq.zad) ? dash() : price(hq.zad);
    case 6: return bookPrice(hq.buyP);
    case 7: return bookPrice(hq.sellP);
    case 8: return price(hq.closeP);
    case 9: return tenThousands(hq.volume, "%.0f");
    case 10: return index || hq.liangbi < 0.01f ? dash() : QString::asprintf("%.1f", double(hq.liangbi));
    case 11:
        return index || !(hq.ActiveCapital > 0) ? dash() : QString::asprintf("%.2f", double(hq.exchange)) + '%';
    case 12: return hq.nowP > 0.001f ? price(hq.openP) : dash();
    case 13: return hq.nowP > 0.001f ? price(hq.maxP) : dash();
    case 14: return hq.nowP > 0.001f ? price(hq.minP) : dash();
    case 15:
        if (hq.amount > 100000000)
            return QString::asprintf("%.2f", hq.amount / 100000000.0) + QStringLiteral("亿");
        return QString::asprintf("%.1f", hq.amount / 10000.0) + QStringLiteral("万");
    case 16: return hq.nowP > 0.001f ? QString::asprintf("%.2f", double(hq.zef)) + '%' : dash();
    case 17: return shareText(hq.J_zgb);
    case 18: return shareText(hq.ActiveCapital);
    case 19: return marketValueText(hq.J_zsz);
    case 20:
        if (index)
            return dash();
        return hq.J_syl > 0 ? QString::asprintf("%.1f", double(hq.J_syl)) : QStringLiteral("-");
    case 21: return index ? QStringLiteral("-") : tenThousands(hq.inside, "%.0f");
    case 22: return index ? QStringLiteral("-") : tenThousands(hq.outside, "%.0f");
    default: return {};
    }
}

QColor EUGrid::recordColor(const SinHqInfo& hq, int column, bool selfSelected)
{
    const bool index = hq.zsflag != 0;
    const auto book = [&](const QStringList& list) {
        const std::optional<double> first = firstPrice(list);
        if (!first || index || *first <= 0.001)
            return greyColor();
        return byReference(*first, hq.closeP);
    };
    const auto traded = [&hq](double v) { return hq.nowP > 0.001f ? byReference(v, hq.closeP) : greyColor(); };
    switch (column) {
    case 2: return selfSelected ? selfSelectedColor() : QColor(Qt::white);
    case 3:
        if (untraded(hq, hq.zaf))
            return greyColor();
        return hq.zaf > 0.001f ? QColor(Qt::red) : hq.zaf < 0 ? greenColor() : QColor(Qt::white);
    case 5:
        if (untraded(hq, hq.zaf))
            return greyColor();
        return hq.zaf > 0 ? QColor(Qt::red) : hq.zaf < 0 ? greenColor() : QColor(Qt::white);
    case 4: return traded(hq.nowP);
    case 6: return book(hq.buyP);
    case 7: return book(hq.sellP);
    case 9:
    case 15: return volumeColor();
    case 10: return hq.liangbi < 1 ? greenColor() : QColor(Qt::red);
    case 11: return index || !(hq.ActiveCapital > 0) ? greyColor() : QColor(Qt::white);
    case 12: return traded(hq.openP);
    case 13: return traded(hq.maxP);
    case 14: return traded(hq.minP);
    case 16: return hq.nowP > 0.001f ? QColor(Qt::white) : greyColor();
    case 20: return index ? greyColor() : QColor(Qt::white);
    case 21: return greenColor();
    case 22: return QColor(Qt::red);
    default: return Qt::white;
    }
}

QString EUGrid::vovEntry(int row) const
{
    OperVOVDelegate* vov = operVOVDelegate();
    return vov ? vov->getStockCode(gridInfo.startxh, gridInfo.wantnum, row).mid(1) : QString();
}

QString EUGrid::cellText(int row, int column) const
{
    if (row < 0 || row >= gridArray.size() || column < 0 || column >= kColumns)
        return {};
    if (column == 0)
        return QString::number(gridInfo.startxh + row + 1);
    const SinHqInfo& hq = gridArray[row];
    if (!usable(hq)) {
        if (column == 1)
            return vovEntry(row);
        return dash();
    }
    return recordText(hq, column, isStar(hq));
}

std::optional<QColor> EUGrid::cellColor(int row, int column) const
{
    if (row < 0 || row >= gridArray.size() || column < 0 || column > 22)
        return std::nullopt;
    const SinHqInfo& hq = gridArray[row];
    bool selfSelected = false;
    if (column == 2) {
        if (OperVOVDelegate* vov = operVOVDelegate())
            selfSelected = vov->stockIsIn(hq.gpcode, hq.setcode);
    }
    return recordColor(hq, column, selfSelected);
}

// ---------------------------------------------------------------------------------------------------------------
// Drawing and input.

QRect EUGrid::selectionBar() const
{
    if (selectIndex < 0 || selectIndex >= std::min(qint32(gridArray.size()), gridInfo.wantnum))
        return {};
    // Behind the row: the header's 18 points, then 27 a row.
    return {2, kHeaderHeight + selectIndex * kRowPitch, viewRect.width() - 4, kRowPitch};
}

void EUGrid::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::red, 1.1));
    painter.drawRect(QRectF(0, 0, viewRect.width(), viewRect.height()));
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect bar = selectionBar();
    if (!bar.isEmpty())
        painter.fillRect(bar, Qt::blue);
}

void EUGrid::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void EUGrid::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void EUGrid::OnMouseWheel(bool up)
{
    if (up)
        showPrePage();
    else
        showNextPage();
}

void EUGrid::selectRow(int row)
{
    selectIndex = row;
    if (row >= 0 && row < gridArray.size()) {
        gpcode = gridArray[row].gpcode;
        setcode = gridArray[row].setcode;
    }
    update();
}

void EUGrid::noteMenuRow(int row)
{
    m_menuStock.reset();
    if (row >= 0 && row < gridArray.size())
        m_menuStock = std::pair{gridArray[row].gpcode, gridArray[row].setcode};
}

void EUGrid::openSelected(qint32 typeID)
{
    if (!rowInPage(selectIndex))
        return;
    if (OperProcessDelegate* d = operProcessDelegate())
        d->getHQProcess(gridArray[selectIndex].gpcode, gridArray[selectIndex].setcode, typeID, -1, -1);
}

void EUGrid::dealKeyBoardEvent(QKeyEvent* event)
{
    const int last = rowCount() - 1;
    const bool self = gridInfo.grid_domain == kSelfSelected;
    const bool command = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Z: addZixuan(); break;
    case Qt::Key_BracketRight:
    case Qt::Key_PageDown: showNextPage(); break;
    case Qt::Key_BracketLeft:
    case Qt::Key_PageUp: showPrePage(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F5: openSelected(6001); break;
    case Qt::Key_F10: openSelected(6006); break;
    case Qt::Key_Left: showColumnsFrom(m_firstColumn - 1); break;
    case Qt::Key_Right: showColumnsFrom(m_firstColumn + 1); break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (self)
            delZixuan();
        break;
    case Qt::Key_Down:
        if (last < 0)
            break;
        if (command) {
            showNextPage();
        } else {
            qint32 next = selectIndex + 1;
            if (self && next >= gridInfo.wantnum)
                next = 0;
            selectRow(next > last ? 0 : next);
        }
        break;
    case Qt::Key_Up:
        if (last < 0)
            break;
        if (command) {
            showPrePage();
        } else {
            qint32 next = selectIndex - 1;
            if (next < 0)
                next = self ? std::min(gridInfo.wantnum - 1, last) : last;
            selectRow(next);
        }
        break;
    default: break;
    }
}

void EUGrid::becomeFirstResponder()
{
    QWidget* focus = QApplication::focusWidget();
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus))
        return;
    setFocus(Qt::OtherFocusReason);
}

void EUGrid::singleClick(int tag, int row)
{
    Q_UNUSED(tag);
    if (row < 0)
        return;
    if (gridInfo.grid_domain == kSelfSelected && row >= gridArray.size())
        return;
    selectIndex = row;
    update();
    becomeFirstResponder();
    if (row < gridArray.size()) {
        gpcode = gridArray[row].gpcode;
        setcode = gridArray[row].setcode;
    }
}

void EUGrid::doubleClick(int tag, int row)
{
    Q_UNUSED(tag);
    if (!rowInPage(row))
        return;
    if (OperProcessDelegate* d = operProcessDelegate())
        d->getHQProcess(gridArray[row].gpcode, gridArray[row].setcode, 6001, -1, -1);
}

void EUGrid::dealRightMenu()
{
    if (!rowMenu) {
        rowMenu = new KivMenu(this);
        rowMenu->setObjectName(QStringLiteral("rowMenu"));
    }
    rowMenu->clear();
    const auto item = [this](const QString& title, int tag) {
        QAction* action = rowMenu->addAction(title);
        connect(action, &QAction::triggered, this, [this, tag] { rightMenu(tag); });
    };
    item(QStringLiteral("打开\t\tF5"), 1);
    item(QStringLiteral("基本资料       F10"), 2);
    rowMenu->addSeparator();
    item(QStringLiteral("上一页\t\tctrl+["), 3);
    item(QStringLiteral("下一页\t\tctrl+]"), 4);
    rowMenu->addSeparator();
    if (gridInfo.grid_domain == kSelfSelected)
        item(QStringLiteral("删除自选\tDel"), 6);
    else
        item(QStringLiteral("加入自选\tCtrl+Z"), 5);
}

void EUGrid::rightMenu(int tag)
{
    int row = tableView->clickedRow();
    if (row < 0)
        row = fixTableView->clickedRow();
    // The page refreshed while the menu was up may hold the stock right-clicked at another row, sorted by a
    // moving column, or no more: the menu acts on that stock where it is now, and on no other. Paging needs no row.
    const std::optional<std::pair<QString, qint32>> stock = std::exchange(m_menuStock, std::nullopt);
    if (stock && tag != 3 && tag != 4) {
        const auto isIt = [&stock](const SinHqInfo& hq) {
            return hq.gpcode == stock->first && hq.setcode == stock->second;
        };
        if (row >= gridArray.size() || !isIt(gridArray[row]))
            row = qint32(std::find_if(gridArray.cbegin(), gridArray.cend(), isIt) - gridArray.cbegin());
        if (row >= gridArray.size())
            row = -1;
    }
    if (row < 0)
        return;
    // The row right-clicked becomes the current stock too, as a click makes it: 基本资料 opens the grid's current
    // stock, which would otherwise still be the one selected before.
    selectRow(row);
    switch (tag) {
    case 1: openSelected(6001); break;
    case 2:
        if (OperProcessDelegate* d = operProcessDelegate())
            d->getHQProcess(gpcode, setcode, 6006, -1, -1);
        break;
    case 3: showPrePage(); break;
    case 4: showNextPage(); break;
    case 5: addZixuan(); break;
    case 6: delZixuan(); break;
    default: break;
    }
}

void EUGrid::domainMenu(qint32 tag)
{
    markCategoryButton(tag);
    if (OperProcessDelegate* d = operProcessDelegate())
        d->getHQProcess(QString(), 1, 6004, tag, tag == kSelfSelected ? 0 : -1);
}

void EUGrid::clearAllButton()
{
    for (QAbstractButton* button : categoryButtons)
        button->setChecked(false);
}

void EUGrid::markCategoryButton(qint32 domain)
{
    clearAllButton();
    for (QAbstractButton* button : categoryButtons) {
        if (button->property("tag").toInt() == domain)
            button->setChecked(true);
    }
}

void EUGrid::addZixuan()
{
    OperVOVDelegate* vov = operVOVDelegate();
    if (!vov || !rowInPage(selectIndex))
        return;
    const SinHqInfo& hq = gridArray[selectIndex];
    const QString name = hq.gpname;
    const QString code = hq.gpcode;
    if (vov->addStock(code, hq.setcode)) {
        platform::showAlert(QStringLiteral("%1(%2)已成功加入自选股").arg(name, code));
        reloadTables();
    } else if (const QString failure = vov->vovSaveFailure(); !failure.isEmpty()) {
        platform::showAlert(failure);
    } else if (vov->stockIsIn(code, hq.setcode)) {
        platform::showAlert(QStringLiteral("%1(%2)已存在自选股中").arg(name, code));
    } else {
        // Not listed and not added: the list could not be saved. Saying it is listed already would be untrue.
        platform::showAlert(QStringLiteral("%1(%2)加入自选股失败").arg(name, code));
    }
}

void EUGrid::delZixuan()
{
    if (!rowInPage(selectIndex))
        return;
    const SinHqInfo& hq = gridArray[selectIndex];
    const QString question = usable(hq) ? QStringLiteral("是否删除自选股%1(%2)").arg(hq.gpname, hq.gpcode)
                                        : QStringLiteral("是否删除自选股%1").arg(vovEntry(selectIndex));
    handleResult(platform::showAlertChoice(
        {question, QStringLiteral("确定"), QStringLiteral("取消"), QString(), QString()}));
}

void EUGrid::handleResult(qint32 result)
{
    OperVOVDelegate* vov = operVOVDelegate();
    if (result != 1 || !vov || !rowInPage(selectIndex))
        return;
    const SinHqInfo& hq = gridArray[selectIndex];
    QString text;
    bool deleted = false;
    if (usable(hq)) {
        const QString name = hq.gpname;
        const QString code = hq.gpcode;
        deleted = vov->deleteStock(code, hq.setcode);
        // A stock that was not deleted is not "already listed": the failure says it was not deleted.
        text = deleted ? QStringLiteral("自选股%1(%2)已成功删除").arg(name, code)
                       : QStringLiteral("自选股%1(%2)删除失败").arg(name, code);
    } else {
        const QString entry = vov->getStockCode(gridInfo.startxh, gridInfo.wantnum, selectIndex);
        const QString code = entry.mid(1);
        deleted = !entry.isEmpty() && vov->deleteStock(code, entry.left(1).toInt());
        text = deleted ? QStringLiteral("自选股%1已成功删除").arg(code) : QStringLiteral("自选股%1删除失败").arg(code);
    }
    // A deletion that could not be saved says why.
    const QString failure = deleted ? QString() : vov->vovSaveFailure();
    platform::showAlert(failure.isEmpty() ? text : failure);
    if (deleted)
        getTheData(-1, -1);
}
