// The cancel grid's life: construction, layout, the order query with its paging, the columns read from the reply,
// sorting and clicks.

#include "ui/trade/ETradeWTCancelView.h"

#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/trade/ParseRecv.h"
#include "platform/AlertService.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/iTableColumnHeaderCell.h"
#include "ui/trade/QueryRowOrder.h"
#include "ui/trade/myTableView2.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollArea>
#include <QTimer>

#include <optional>
#include <utility>

qint32 ETradeWTCancelView::s_sortColumn = -1;

ETradeWTCancelView::ETradeWTCancelView(EGetData* theData, const QRect& frame, qint32 kind, QWidget* parent)
    : EUBase(frame, theData, parent), WTtag(kind), viewRect(frame)
{
    if (theData && theData->g_TradeComm)
        tradeindex = theData->g_TradeComm->areceiver()->SetWinobjs(this);
    windindex = 0;
    m_kkzqarr = {QStringLiteral("每月"), QStringLiteral("每季"), QStringLiteral("每天"), QStringLiteral("每周")};
    m_kkweekarr = {QStringLiteral("星期一"), QStringLiteral("星期二"), QStringLiteral("星期三"),
                   QStringLiteral("星期四"), QStringLiteral("星期五")};
    m_qmtjarr = {QStringLiteral("日期区间"), QStringLiteral("申请次数"), QStringLiteral("申请金额")};

    m_model = buildTradeGrid(this, frame, QAbstractItemView::ExtendedSelection, true, scrollView, myTableView,
                             tableHeadView);

    barView = new ETradeFuncBarView(theData, QRect(), this);
    barView->m_barViewDelegate = this;
    // Each control answers to the name the grid's users (the tour, tests) know it by.
    nameControls({
        {scrollView, "scrollView"},
        {myTableView, "myTableView"},
        {tableHeadView, "tableHeadView"},
        {barView, "barView"},
    });
}

ETradeWTCancelView::ETradeWTCancelView(const QRect& frame, QWidget* parent)
    : EUBase(frame, nullptr, parent), viewRect(frame)
{
}

ETradeWTCancelView::~ETradeWTCancelView()
{
    // The table outlives this part of the view while the widget tears down its children: it must not read rows.
    if (myTableView)
        myTableView->setModel(nullptr);
}

quint64 ETradeWTCancelView::session() const
{
    return eGetData ? eGetData->inputSave.sessionID : 0;
}

qint32 ETradeWTCancelView::firm() const
{
    return eGetData && eGetData->clientinfos ? eGetData->clientinfos->m_nQsbs : 0;
}

QString ETradeWTCancelView::cell(const QStringList& row, qint32 position) const
{
    return position >= 0 && position < row.size() ? row[position] : QString();
}

// ---- layout

void ETradeWTCancelView::setFrame(const QRect& frame)
{
    setGeometry(frame);
    viewRect = frame;
    dealBarView();
    // Laid out again, the bar shows the count or the reason it showed: its layout hides them first.
    resetToolbar();
}

void ETradeWTCancelView::dealBarView()
{
    const int w = viewRect.width(), h = viewRect.height();
    if (toolbarShowFlag) {
        barView->setFrame(QRect(0, 0, w, 25)); // the top 25 points
        barView->show();
        ETradeFuncBarView::placeFromBottom(scrollView, QRect(0, 0, w, h - 25), h);
    } else {
        barView->setFrame(QRect());
        barView->hide();
        ETradeFuncBarView::placeFromBottom(scrollView, QRect(0, 0, w, h), h);
    }
    barView->setShowType(GetQueryindexFromTag());
}

void ETradeWTCancelView::resetToolbar()
{
    if (tag == 6)
        return;
    barView->nmaxpage = nmaxpage;
    barView->ntotalline = qint32(ntotalline);
    barView->pageIndex = pageIndex;
    barView->resetbarView();
}

// ---- queries

qint32 ETradeWTCancelView::GetQueryindexFromTag() const
{
    switch (WTtag) {
    case 0:
        if (m_bdrwtcx)
            return 12;
        switch (m_ncdType) {
        case 0: return 7;
        case 1: return 120;
        case 2: return 138;
        default: return 0;
        }
    case 1: return m_bjjzndtcx ? 84 : (m_bdrwtcx ? 87 : 27);
    case 6: return m_blczndtcx ? 85 : 76;
    default: return 0;
    }
}

QString ETradeWTCancelView::GetCdTitlestr() const
{
    switch (WTtag) {
    case 0: return QStringLiteral("证券");
    case 1: return QStringLiteral("基金");
    case 6: return QStringLiteral("产品");
    default: return QString();
    }
}

void ETradeWTCancelView::onviewWillAppear()
{
    pageIndex = 0;
    nmaxpage = 0;
    ntotalline = 0;
    m_positionstr.clear();
    initGridFrame(nullptr);
}

void ETradeWTCancelView::onviewDidAppear()
{
    m_userAsked = true;
    m_nsortcol = -1;
    m_nsorttype = 0;
    m_bclickcolflag = false;
    startanimate();
    dealBarView();
    m_positionstr.clear();
    QTimer::singleShot(0, this, [this] { refreshpage1(); });
}

void ETradeWTCancelView::startPageStep(void (ETradeWTCancelView::*step)())
{
    if (!IsCanQueryOther()) {
        m_followsUnknown = false;
        return;
    }
    startanimate();
    QTimer::singleShot(0, this, [this, step] { (this->*step)(); });
}

void ETradeWTCancelView::refreshpage()
{
    startPageStep(&ETradeWTCancelView::refreshpage1);
}

void ETradeWTCancelView::refreshQuietly()
{
    if (IsCanQueryOther())
        m_userAsked = false;
    refreshpage();
}

void ETradeWTCancelView::refreshFollowingUnknown()
{
    m_followsUnknown = true;
    refreshQuietly();
}

void ETradeWTCancelView::openedToFollowUnknown()
{
    m_userAsked = false;
    // The opening has queued its query already; whatever is asked after that is not this one.
    m_followsUnknown = true;
    QTimer::singleShot(0, this, [this] { m_followsUnknown = false; });
}

void ETradeWTCancelView::nextpage()
{
    startPageStep(&ETradeWTCancelView::nextpage1);
}

void ETradeWTCancelView::previouspage()
{
    startPageStep(&ETradeWTCancelView::previouspage1);
}

void ETradeWTCancelView::sendPage(qint32 pageId, qint32 total, const QString& position)
{
    if (!eGetData)
        return;
    const qint32 start = pageIndex * kPageRows + eGetData->GetStartIndex();
    std::optional<TradeRequestKind> kind;
    if (std::exchange(m_followsUnknown, false))
        kind = TradeRequestKind::FollowUp;
    const TradeSend sent = eGetData->sendTradeQueryData(qint16(GetQueryindexFromTag()), qint16(pageId),
                                                        qint16(tradeindex), session(), start, kPageRows, total,
                                                        position, kind);
    // A query that cannot be built (no query for this kind and mode) will never be answered.
    if (sent == TradeSend::NotBuilt) {
        stopanimate();
        return;
    }
    // An empty list whose query is on its way says so until its answer, rather than stand bare: on the wire, behind
    // another request or held for the link. (A refusal made at once has been told already.)
    if (sent == TradeSend::Sent && rawDataArray.isEmpty()) {
        barView->emptyReason = tradeGridWaitingText();
        resetToolbar();
    }
}

void ETradeWTCancelView::refreshpage1()
{
    const qint32 q = GetQueryindexFromTag();
    pageIndex = 0;
    if (q == 7 || q == 120 || q == 138)
        myTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    else if (q == 12)
        myTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    cleardsdata();
    npagemode = kFirstPage;
    sendPage(q + kFirstPage, kFirstPageTotal, QString());
}

void ETradeWTCancelView::nextpage1()
{
    if (pageIndex < 0 || pageIndex >= nmaxpage - 1) {
        pageIndex = qint16(std::max(nmaxpage - 1, 0));
        stopanimate();
        return;
    }
    ++pageIndex;
    npagemode = kNextPage;
    sendPage(GetQueryindexFromTag() + kNextPage, qint32(ntotalline), m_positionstr);
}

void ETradeWTCancelView::previouspage1()
{
    if (pageIndex <= 0 || nmaxpage < 2) {
        pageIndex = 0;
        stopanimate();
        return;
    }
    --pageIndex;
    npagemode = kPreviousPage;
    sendPage(GetQueryindexFromTag() + kPreviousPage, qint32(ntotalline), m_positionstr);
}

void ETradeWTCancelView::buttonClick(qint32 button)
{
    if (!IsCanQueryOther())
        return;
    m_userAsked = true;
    switch (button) {
    case 2: nextpage(); return;
    case 3: previouspage(); return;
    case 5: refreshpage(); return;
    default: return;
    }
}

void ETradeWTCancelView::getButtonClick(qint32 button)
{
    if (button == 6) {
        myWtCancel();
    } else if (button == 5) {
        // A fresh query in the middle of a batch would reorder the rows the batch deselects.
        if (!m_bcancelrunning)
            onviewDidAppear();
    }
}

void ETradeWTCancelView::cleardsdata()
{
    if (!rawDataArray.isEmpty()) {
        s_sortColumn = -1;
        rawDataArray.clear();
        showDataArray.clear();
        reloadData();
    }
    ntotalline = 0;
}

void ETradeWTCancelView::cleanscreen()
{
    m_bdrwtcx = false;
    m_bjjzndtcx = false;
    m_blczndtcx = false;
    cleardsdata();
}

void ETradeWTCancelView::reloadData()
{
    m_model->reset();
}

// ---- replies

bool ETradeWTCancelView::OnReceiveData(qint32 reqIndex, ParseRecv* parser)
{
    if (!parser)
        return true;
    // Paired by the trade client with no request waiting (a copy of an earlier answer): no cancel's outcome, and no
    // page of the list.
    if (parser->fate() == ParseRecv::Fate::NotThisRequest)
        return true;
    switch (reqIndex) {
    case 8: case 140: case 54: case 95: case 141: case 55: case 139: case 93:
        switch (parser->fate()) {
        case ParseRecv::Fate::HeldForRelogin:
            // A cancel held by the trade client over a relogin is written again after it: its own answer is still
            // to come and is what the user reads, not an unknown outcome.
        case ParseRecv::Fate::LateUnread:
            // A late answer that cannot be read tells nothing of the cancel told unknown: it stays unknown, and the
            // orders or plans asked again then show what became of it.
            return true;
        case ParseRecv::Fate::Late:
            onLateCancelAnswer(reqIndex, parser);
            return true;
        default:
            break;
        }
        break;
    default:
        break;
    }
    switch (reqIndex) {
    case 8: case 140: case 54:
        onSingleReply(reqIndex, parser);
        break;
    case 95: case 141: case 55: case 139:
        onBatchReply(parser);
        break;
    case 93:
        onPlanReply(parser);
        break;
    default:
        handlePage(reqIndex, parser);
        break;
    }
    return true;
}

void ETradeWTCancelView::handlePage(qint32 reqIndex, ParseRecv* parser)
{
    const qint32 q = GetQueryindexFromTag();
    if (!eGetData || reqIndex - npagemode != q) {
        // An answer of an earlier query or page mode: the request in force will not be answered by it, and no
        // reply of the current kind is on its way any more unless a cancel is running.
        if (!m_bcancelrunning)
            stopanimate();
        return;
    }
    qint32 rows = 0;
    bool ok = false;
    if (m_userAsked && parser->notSent() && !parser->IsHeldForRelogin()) {
        // Quiet for the view's own refreshes; the user who asked reads that nothing went out, and why, rather
        // than an empty list, once: the reader below does not tell it again.
        platform::showAlert(QStringLiteral("查询未发送:\r%1").arg(parser->psErrorData));
        parser->btipflag = false;
    }
    // The user's ask ends with its answer (one held for a relogin is still to come): what the view asks after it,
    // by itself, tells its refusal in the list only.
    if (!parser->IsHeldForRelogin())
        m_userAsked = false;
    if (npagemode == kNextPage || npagemode == kPreviousPage)
        cleardsdata();
    m_positionstr = eGetData->getCXInfo(parser, rawDataArray, q, rows, ok);
    if (npagemode == kFirstPage) {
        if (!ok) {
            ntotalline = 0;
            nmaxpage = 0;
        } else {
            ntotalline = rawDataArray.size();
            nmaxpage = qint16(rawDataArray.size() / kPageRows + (rawDataArray.size() % kPageRows != 0 ? 1 : 0));
        }
    }
    initGridFrame(parser);
    ntotalline = rawDataArray.size();
    // A list left empty because its query was refused, never went out or had no answer in time says so, also
    // when the client opened it by itself and no alert told anyone: a bare "共0条" would read as a day without
    // orders.
    barView->emptyReason = rawDataArray.isEmpty() ? tradeGridEmptyReason(*parser) : QString();
    resetToolbar();
    SortDataArray();
    reloadData();
    stopanimate();
}

// ---- grid

void ETradeWTCancelView::removeAllColumns()
{
    m_columns.clear();
    m_model->reset();
}

void ETradeWTCancelView::addColumn(const QString& identifier, const QString& title, qint32 width, qint32 colindex)
{
    Column c{MyNSTableColumn(identifier, tableHeadView, int(m_columns.size())), title, width};
    c.column.ncolindex = colindex;
    m_columns.append(c);
    m_model->reset();
    for (qsizetype i = 0; i < m_columns.size(); ++i)
        myTableView->setColumnWidth(int(i), m_columns[i].width);
}

void ETradeWTCancelView::initGridFrame(const ParseRecv* parse)
{
    removeAllColumns();
    if (!parse)
        return;
    qint32 k = 0;
    for (const RecvField& field : parse->sFieldColstr) {
        if (!field.m_bvisible)
            continue;
        addColumn(QString::number(k), field.m_sFieldName, field.maxwidth, k);
        ++k;
    }
    // A hidden field never reaches the row: it reads as absent, not as the first column.
    const auto at = [parse](qint32 field) {
        const auto found = parse->coldict.constFind(QString::number(field));
        return found != parse->coldict.cend() && *found >= 0 && *found < parse->sFieldColstr.size() &&
                       parse->sFieldColstr.at(*found).m_bvisible
                   ? parse->getKivIdIndex(field)
                   : -1;
    };
    m_zqdmindex = at(140);
    m_wtbhindex = at(146);
    if (WTtag == 0) {
        m_gpcodeindex = at(140);
        m_scflagindex = k;
        m_bsflagindex = k + 1;
        m_nzhlbindex = at(125);
        m_ngddmindex = at(123);
        m_nnameindex = at(141);
        m_nywmcindex = at(131);
        return;
    }
    if (!isFundKind())
        return;
    const bool fund = WTtag == 1;
    m_nnameindex = at(fund ? 403 : 392);
    m_jjcodeindex = at(fund ? 402 : 391);
    m_jjgsdmindex = at(fund ? 426 : 393);
    m_jjzhdmindex = at(fund ? 417 : 390);
    if (planMode()) {
        m_nkkzqbhindex = at(1228);
        m_njyjeindex = at(405);
        m_noccurjeindex = at(303);
        m_nmykkrqindex = at(449);
        m_nlxindex = at(234);
        m_nlshindex = at(169);
        m_nwtrqindex = at(142);
        m_ndqtjindex = at(1227);
        m_nksrqindex = at(126);
        m_nzzrqindex = at(127);
    } else {
        m_nywmcindex = at(306);
        m_wtdateindex = at(142);
        m_wtnumindex = at(414);
        m_wtvalueindex = at(405);
    }
}

void ETradeWTCancelView::tableViewDidClickTableColumn(qint32 section)
{
    // A re-sort in the middle of a batch would move the rows the batch is deselecting.
    if (m_bclickcolflag || m_bcancelrunning || section < 0 || section >= m_columns.size())
        return;
    m_bclickcolflag = true;
    clickTradeGridColumn(m_columns, section, m_nsortcol, m_nsorttype);
    QTimer::singleShot(21, this, [this] { ResortData(); });
}

void ETradeWTCancelView::ResortData()
{
    SortDataArray();
    reloadData();
    m_bclickcolflag = false;
}

void ETradeWTCancelView::SortDataArray()
{
    // Direction 0 keeps the order of the reply.
    if (m_nsorttype != 0)
        s_sortColumn = m_nsortcol;
    showDataArray = sortedQueryRows(rawDataArray, m_nsortcol, m_nsorttype);
}

QString ETradeWTCancelView::objectValue(qint32 section, qint32 row) const
{
    return tradeGridCell(m_columns, showDataArray, section, row);
}

QColor ETradeWTCancelView::rowColor(qint32 row) const
{
    if (row < 0 || row >= showDataArray.size() || !showDataArray[row].color.isValid())
        return Qt::black;
    return showDataArray[row].color;
}

QList<qint32> ETradeWTCancelView::selectedRows() const
{
    QList<qint32> rows;
    for (const QModelIndex& index : myTableView->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ETradeWTCancelView::selectRows(const QList<qint32>& rows)
{
    myTableView->clearSelection();
    for (const qint32 row : rows)
        if (row >= 0 && row < showDataArray.size())
            myTableView->selectionModel()->select(m_model->index(row, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void ETradeWTCancelView::singleClick()
{
    if (m_bclickcolflag) {
        m_bclickcolflag = false;
        return;
    }
    const QList<qint32> rows = selectedRows();
    if (rows.isEmpty() || rows.first() >= showDataArray.size() || !operProcessDelegate())
        return;
    const QStringList& cells = showDataArray[rows.first()].cells;
    if (m_zqdmindex >= 0 && m_zqdmindex < cells.size())
        operProcessDelegate()->getHQProcess(cells[m_zqdmindex], -1, 6001, -1, 1);
}

void ETradeWTCancelView::doubleClick()
{
    if (m_bclickcolflag) {
        m_bclickcolflag = false;
        return;
    }
    myWtCancel();
}
