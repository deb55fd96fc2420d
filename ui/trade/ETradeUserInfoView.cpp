// The query grid's life: construction, layout, appearance, first-page and page requests, the answers and the
// cached lists.

#include "ui/trade/ETradeUserInfoView.h"

#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/localCache.h"
#include "platform/AlertService.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/iTableColumnHeaderCell.h"
#include "ui/trade/myTableView2.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTimer>

qint32 ETradeUserInfoView::s_sortColumn = -1;

ETradeUserInfoView::ETradeUserInfoView(EGetData* theData, const QRect& frame, qint32 viewKind, QWidget* parent)
    : EUBase(frame, theData, parent), WTtag(viewKind), viewRect(frame)
{
    if (theData && theData->g_TradeComm)
        tradeindex = theData->g_TradeComm->areceiver()->SetWinobjs(this);
    gpcode.clear();

    barView = new ETradeFuncBarView(theData, QRect(), this);
    barView->m_barViewDelegate = this;

    m_model = buildTradeGrid(this, frame, QAbstractItemView::SingleSelection, false, scrollView, myTableView,
                             tableHeadView);

    initRightMenu();
    // Over the table's first row, below its header; only a list without its bar shows it. It takes the pointer, for
    // its tip.
    emptyReasonLabel = new QLabel(this);
    emptyReasonLabel->setTextFormat(Qt::PlainText); // the server's words, never markup
    emptyReasonLabel->hide();
    // Each control answers to the name the grid's users (the tour, tests) know it by.
    nameControls({
        {scrollView, "scrollView"},
        {myTableView, "myTableView"},
        {tableHeadView, "tableHeadView"},
        {barView, "barView"},
        {rightMenu, "rightMenu"},
        {emptyReasonLabel, "emptyReasonLabel"},
    });
}

ETradeUserInfoView::~ETradeUserInfoView()
{
    // The table outlives this part of the view while the widget tears down its children: it must not read rows.
    myTableView->setModel(nullptr);
}

quint64 ETradeUserInfoView::session() const
{
    return eGetData ? eGetData->inputSave.sessionID : 0;
}

qint32 ETradeUserInfoView::pagesOf(qint64 rows)
{
    return qint32(rows / kPageRows + (rows % kPageRows != 0 ? 1 : 0));
}

// ---- layout

void ETradeUserInfoView::setFrame(const QRect& frame)
{
    if (m_bdoubleclickflag &&
        (frame.width() == 0 || frame.height() == 0 || frame.size() == viewRect.size()))
        return;
    setGeometry(frame);
    viewRect = frame;
    dealBarView();
    resetToolbar();
}

void ETradeUserInfoView::dealBarView()
{
    const int w = viewRect.width(), h = viewRect.height();
    if (eGetData && (eGetData->tradeType == 2 || eGetData->tradeType == 3))
        toolbarShowFlag = false;
    if (toolbarShowFlag) {
        barView->setFrame(QRect(0, 0, w, 25)); // the top 25 points
        barView->show();
        ETradeFuncBarView::placeFromBottom(scrollView, QRect(0, 0, w, h - 25), h);
        myTableView->resize(w, h - 25);
    } else {
        barView->setFrame(QRect());
        barView->hide();
        const bool keep = m_bdoubleclickflag && (w == 0 || h == 0);
        if (!keep) {
            if (scrollView->size() == QSize(w, h))
                return;
            ETradeFuncBarView::placeFromBottom(scrollView, QRect(0, 0, w, h), h);
            myTableView->resize(w, h);
        }
    }
    barView->setShowType(GetQueryindexFromTag(tag));
}

void ETradeUserInfoView::resetToolbar()
{
    placeEmptyReason();
    const int w = viewRect.width(), h = viewRect.height();
    const qint32 rows = qint32(showDataArray.size());
    // The table grows with its rows inside the scroll view; it is never smaller than its content.
    auto sizeTable = [&](int width, int height) {
        myTableView->resize(std::max(width, 1), std::max(height, contentHeight()));
    };
    int barHeight = 25;
    if (GetQueryindexFromTag(tag) == 6) {
        if (!toolbarShowFlag) {
            sizeTable(w, h - 25 + 22 * rows - 220);
            return;
        }
        qint32 k = 0;
        if (eGetData && eGetData->clientinfos)
            for (int c = 0; c < 3; ++c)
                if (ETradeFuncBarView::fundLineShown(eGetData->clientinfos->stzjgf, c))
                    ++k;
        barHeight = k > 0 ? 25 * k : 25;
        const qint32 e = showDataArray.isEmpty() ? 0 : qint32(showDataArray.first().cells.size());
        barView->setFrame(QRect(0, 0, w, barHeight));
        ETradeFuncBarView::placeFromBottom(scrollView, QRect(0, 0, w, h - barHeight), h);
        sizeTable(w + 30 * e, h - barHeight + 22 * rows - 220);
    } else {
        // A hidden bar leaves its band to the grid: kept free, the band showed as a black strip above the headers
        // of the lists beside the order form and the bank transfers.
        const int top = toolbarShowFlag ? 25 : 0;
        if (toolbarShowFlag)
            barView->setFrame(QRect(0, 0, w, 25));
        ETradeFuncBarView::placeFromBottom(scrollView, QRect(0, 0, w, h - top), h);
        sizeTable(w + 400, h - top);
    }
    passFigures();
}

void ETradeUserInfoView::passFigures()
{
    placeEmptyReason();
    barView->nmaxpage = nmaxpage;
    barView->ntotalline = qint32(ntotalline);
    barView->pageIndex = pageIndex;
    barView->resetbarView();
}

void ETradeUserInfoView::reasonFromAnswer(const ParseRecv& answer)
{
    // The positions' failure stands beside the funds line their funds answer fills: it says which query failed.
    const bool besideFunds = GetQueryindexFromTag(tag) == 6 && toolbarShowFlag;
    QString reason = rawDataArray.isEmpty()
                         ? tradeGridEmptyReason(answer, besideFunds ? QStringLiteral("持仓") : QString())
                         : QString();
    // Without a bar to count its rows, a list answered empty says so where its rows would be.
    if (rawDataArray.isEmpty() && reason.isEmpty() && !toolbarShowFlag)
        reason = ETradeFuncBarView::pageText(0, 0, 0);
    setEmptyReason(reason);
}

void ETradeUserInfoView::placeEmptyReason()
{
    const QString reason = rawDataArray.isEmpty() ? m_emptyReason : QString();
    barView->emptyReason = toolbarShowFlag ? reason : QString();
    // A list beside a form has no bar: it says why it is empty in its own first row's place.
    if (toolbarShowFlag || reason.isEmpty()) {
        emptyReasonLabel->hide();
        return;
    }
    // The server's words may run long and over several lines: one line, cut with "…" where the list is too
    // narrow, the whole on the tip.
    const QString whole = reason.simplified();
    const QRect table = scrollView->geometry();
    const int room = std::max(table.width() - 8, 0);
    const QFontMetrics metrics = emptyReasonLabel->fontMetrics();
    const bool cut = metrics.horizontalAdvance(whole) > room;
    const QString shown = cut ? metrics.elidedText(whole, Qt::ElideRight, room) : whole;
    emptyReasonLabel->setText(shown);
    emptyReasonLabel->setToolTip(cut ? whole : QString());
    // As wide as its words, so the rest of the empty table still takes the clicks.
    emptyReasonLabel->setGeometry(table.x() + 4, table.y() + tableHeadView->height() + 2,
                                  std::min(room, metrics.horizontalAdvance(shown) + 2),
                                  std::max(20, metrics.height()));
    emptyReasonLabel->raise();
    emptyReasonLabel->show();
}

// ---- appearance

void ETradeUserInfoView::onviewWillAppear()
{
    pageIndex = 0;
    nmaxpage = 0;
    ntotalline = 0;
    m_positionstr.clear();
    m_nsortcol = -1;
}

void ETradeUserInfoView::onviewDidAppear()
{
    if (m_bdoubleclickflag) {
        m_bdoubleclickflag = false;
        return;
    }
    m_nsortcol = -1;
    m_nsorttype = 0;
    m_bclickcolflag = false;
    m_userAsked = true;
    startanimate();
    m_positionstr.clear();
    dealBarView();
    if (!showCache(GetQueryindexFromTag(tag)))
        QTimer::singleShot(0, this, [this] { refreshpage1(); });
}

void ETradeUserInfoView::cleardsdata()
{
    if (m_bdoubleclickflag)
        return;
    if (!rawDataArray.isEmpty()) {
        s_sortColumn = -1;
        rawDataArray.clear();
        showDataArray.clear();
        reloadData();
    }
    ntotalline = 0;
}

void ETradeUserInfoView::reloadData()
{
    m_model->reset();
    // The table grows with its rows inside the scroll view each time it is reloaded: a height
    // set before the rows came (resetToolbar runs before they are sorted in) must not hide them under the header.
    if (myTableView->height() < contentHeight())
        myTableView->resize(myTableView->width(), contentHeight());
}

int ETradeUserInfoView::contentHeight() const
{
    return tableHeadView->height() + int(showDataArray.size()) * 20 + 2 * myTableView->frameWidth();
}

// ---- requests

TradeSend ETradeUserInfoView::sendPage(qint32 number, qint32 pageId, qint32 total, const QString& position)
{
    if (!eGetData)
        return TradeSend::NotBuilt;
    const qint32 start = pageIndex * kPageRows + eGetData->GetStartIndex();
    return eGetData->sendTradeQueryData(qint16(number), qint16(pageId), qint16(tradeindex), session(), start,
                                        kPageRows, total, position);
}

void ETradeUserInfoView::awaitAnswer(TradeSend sent)
{
    // A refusal made at once has been told already; a list that shows rows keeps them until the answer.
    if (sent != TradeSend::Sent || !rawDataArray.isEmpty())
        return;
    setEmptyReason(tradeGridWaitingText());
    resetToolbar();
}

void ETradeUserInfoView::refreshpage()
{
    if (m_bbusy)
        return;
    startanimate();
    QTimer::singleShot(0, this, [this] { refreshpage1(); });
}

void ETradeUserInfoView::refreshpage1()
{
    const qint32 n = GetQueryindexFromTag(tag);
    pageIndex = 0;
    if (QueryCache(n)) {
        stopanimate();
        return;
    }
    npagemode = kFirstPage;
    cleardsdata();
    m_fundsAwaited = false;
    if (n == 211) {
        awaitAnswer(sendPage(n, n + kFirstPage, kFirstPageTotal, QString()));
        return;
    }
    if (n == 6 && toolbarShowFlag)
        restartFunds();
    const qint32 type = eGetData ? eGetData->tradeType : 0;
    if (type >= 2 && type <= 19) {
        startanimate();
        XYCXTitle();
        return;
    }
    awaitAnswer(sendPage(n, n + kFirstPage, kFirstPageTotal, QString()));
}

void ETradeUserInfoView::restartFunds()
{
    if (!eGetData || !eGetData->clientinfos)
        return;
    ClientInfo& info = *eGetData->clientinfos;
    info.strawzjgf = st_zjgfinfo{};
    // Until the positions answer, their value is unknown to a funds list opened meanwhile.
    info.strawzjgf.forgetPositions();
    // Asked for the first time, the funds line has no figure yet: it must not read zeros while it waits.
    if (!info.fundsAnswered)
        info.stzjgf.forgetFunds();
}

void ETradeUserInfoView::refreshpage2()
{
    if (m_bbusy)
        return;
    startanimate();
    pageIndex = 0;
    const qint32 n = GetQueryindexFromTag(tag);
    if (QueryCache(n)) {
        stopanimate();
        return;
    }
    cleardsdata();
    m_fundsAwaited = false;
    npagemode = kFirstPage;
    if (n == 6 && toolbarShowFlag)
        restartFunds();
    awaitAnswer(sendPage(n, n + kFirstPage, kFirstPageTotal, QString()));
}

bool ETradeUserInfoView::IsLscx(qint32 n) const
{
    static const QList<qint32> kind2 = {57, 58, 60, 61, 108, 120, 122, 124, 136, 137, 142, 143};
    static const QList<qint32> kind3 = {18, 90, 92};
    static const QList<qint32> kind4 = {34, 35, 36, 37, 38};
    static const QList<qint32> kind7 = {74, 75};
    switch (WTtag) {
    case 2: return kind2.contains(n);
    case 3: return kind3.contains(n);
    case 4: return kind4.contains(n);
    case 7: return kind7.contains(n);
    default: return false;
    }
}

bool ETradeUserInfoView::IsLscxFlag()
{
    return IsLscx(GetQueryindexFromTag(tag));
}

void ETradeUserInfoView::getButtonClick(qint32 button)
{
    if (button != 5)
        return;
    if (!m_bbusy)
        m_userAsked = true;
    if (IsLscxFlag())
        refreshpageWithDate();
    else
        refreshpage2();
}

void ETradeUserInfoView::refreshpageWithDate()
{
    if (!eGetData)
        return;
    const qint32 n = GetQueryindexFromTag(tag);
    const qint32 start = eGetData->saveDate.nStartDate, end = eGetData->saveDate.nEndDate;
    if (n == 58 || n == 60 || n == 136) {
        const qint32 years = end / 10000 - start / 10000;
        if (years > 1 || (years == 1 && end % 10000 >= start % 10000)) {
            platform::showAlert(QStringLiteral("查询间隔不能大于365天"));
            return;
        }
    }
    if (start > end) {
        platform::showAlert(QStringLiteral("时间设置错误"));
        return;
    }
    refreshpage2();
}

void ETradeUserInfoView::buttonClick(qint32 button)
{
    if (m_bbusy)
        return;
    m_userAsked = true;
    const qint32 n = GetQueryindexFromTag(tag);
    switch (button) {
    case 2:
        if (pageIndex < 0 || pageIndex >= nmaxpage - 1) {
            pageIndex = qint16(std::max(nmaxpage - 1, 0));
            return;
        }
        ++pageIndex;
        if (showCache(n))
            return;
        npagemode = kNextPage;
        startanimate();
        sendPage(n, n + kNextPage, qint32(ntotalline), m_positionstr);
        return;
    case 3:
        if (pageIndex <= 0 || nmaxpage < 2) {
            pageIndex = 0;
            return;
        }
        --pageIndex;
        if (showCache(n))
            return;
        npagemode = kPreviousPage;
        startanimate();
        sendPage(n, n + kPreviousPage, qint32(ntotalline), m_positionstr);
        return;
    case 5:
        refreshpage();
        return;
    default:
        return;
    }
}

void ETradeUserInfoView::sendXGSGZDKS()
{
    sendPage(131, 1135, kFirstPageTotal, QString());
}

// ---- answers

bool ETradeUserInfoView::OnReceiveData(qint32 reqIndex, ParseRecv* parser)
{
    if (!parser)
        return true;
    // Paired by the trade client with no query waiting (a server's copy of an earlier answer): its rows are no
    // page's the panel asked for.
    if (parser->fate() == ParseRecv::Fate::NotThisRequest)
        return true;
    switch (reqIndex) {
    case 2: case 19: case 20: case 21: case 70: case 71: case 72:
        handleCached(reqIndex, parser);
        break;
    case 10:
        handleFunds(parser);
        break;
    case 1106: case 1107: case 1108: case 1109: case 1110: case 1111: case 1112: case 1113: case 1115: case 1125:
        handleCredit(parser);
        break;
    case 1135: {
        qint32 rows = 0;
        bool ok = false;
        if (eGetData)
            eGetData->getCXInfo(parser, rawDataArray, 131, rows, ok);
        ntotalline = rawDataArray.size();
        SortDataArray();
        break;
    }
    default:
        handlePage(reqIndex, parser);
        break;
    }
    return true;
}

void ETradeUserInfoView::handlePage(qint32 reqIndex, ParseRecv* parser)
{
    const qint32 n = GetQueryindexFromTag(tag);
    if (!eGetData || reqIndex - npagemode != n)
        return; // an answer to an earlier query
    const qint32 d = reqIndex - n;
    qint32 rows = 0;
    bool ok = false;
    if (m_userAsked && parser->notSent() && !parser->IsHeldForRelogin()) {
        // Quiet for the panel's own refreshes; the user who asked reads that nothing went out, and why, rather
        // than an empty list, once: the reader below does not tell it again.
        platform::showAlert(QStringLiteral("查询未发送:\r%1").arg(parser->psErrorData));
        parser->btipflag = false;
    }
    // The user's ask ends with its answer (one held for a relogin is still to come): what the panel asks after it,
    // by itself, tells its refusal in the list only.
    if (!parser->IsHeldForRelogin())
        m_userAsked = false;
    if (d == kNextPage || d == kPreviousPage) {
        cleardsdata();
        m_positionstr = eGetData->getCXInfo(parser, rawDataArray, n, rows, ok);
        ntotalline = rawDataArray.size();
        SortDataArray();
        initGridFrame(*parser);
        reasonFromAnswer(*parser);
        reloadData();
        resetToolbar();
        stopanimate();
        return;
    }
    if (d != kFirstPage)
        return;
    const bool fundsBar = n == 6 && toolbarShowFlag;
    // A first page replaces what the grid holds: when the query was asked twice before its first answer (the
    // form opened twice in a row), the later answer must not add its rows, or its funds, to the earlier one's.
    rawDataArray.clear();
    if (fundsBar && eGetData->clientinfos)
        eGetData->clientinfos->strawzjgf = st_zjgfinfo{};
    ParseRecv funds;
    if (fundsBar) {
        eGetData->GetGfcxInfo(parser);
        // Refused or unanswered, the positions' value is not known: the funds line must not read it as 0.
        if (!parser->bsucflag && eGetData->clientinfos)
            eGetData->clientinfos->strawzjgf.forgetPositions();
    }
    if (n == 10) {
        funds = localColumns({QStringLiteral("币种"), QStringLiteral("余额"), QStringLiteral("可用"),
                              QStringLiteral("参考市值"), QStringLiteral("资产"), QStringLiteral("盈亏")});
        m_positionstr = eGetData->getCXInfo(parser, &funds, rawDataArray, 10, rows, ok);
    } else {
        m_positionstr = eGetData->getCXInfo(parser, rawDataArray, n, rows, ok);
    }
    if (ok) {
        ntotalline = rawDataArray.size();
        nmaxpage = qint16(pagesOf(ntotalline));
    } else {
        ntotalline = 0;
        nmaxpage = 0;
    }
    initGridFrame(n == 10 ? funds : *parser);
    // A list left empty because its query was refused, never went out or had no answer in time says so, also when
    // the panel asked it by itself and no alert told anyone: a bare "共0条" would read as a day without deals.
    reasonFromAnswer(*parser);
    if (fundsBar) {
        SortDataArray();
        // The funds bar follows the positions' first page, answered or not; the grid stays busy until its answer.
        m_fundsAwaited = true;
        eGetData->sendTradeQueryData(10, 10, qint16(tradeindex), session(), 1, kPageRows, kFirstPageTotal,
                                     QString());
        return;
    }
    resetToolbar();
    SortDataArray();
    reloadData();
    stopanimate();
}

void ETradeUserInfoView::handleFunds(ParseRecv* parser)
{
    if (!m_fundsAwaited)
        return; // asked for positions a newer query has cleared: the newer one's funds will come
    m_fundsAwaited = false;
    // Left unanswered while no funds answer ever came, the summary's figures are unknown, not its zeros.
    const auto forgetUnanswered = [this] {
        if (eGetData && eGetData->clientinfos && !eGetData->clientinfos->fundsAnswered)
            eGetData->clientinfos->stzjgf.forgetFunds();
    };
    if (parser->IsTimeOut()) {
        // Asked by the panel after the positions: one the client never wrote is told with theirs, in their box or
        // their list, not in a box of its own.
        if (parser->btipflag && !parser->notSent())
            platform::showAlert(QStringLiteral("错误信息:%1,%2").arg(parser->psErrorNum, parser->psErrorData));
        forgetUnanswered();
        // The bar keeps the layout of the summary last answered; its page text tells what the positions' answer
        // left, not the wait it showed while both were awaited.
        passFigures();
        stopanimate();
        return;
    }
    qint32 rows = 0;
    bool ok = false;
    QList<QueryRow> summary;
    summary.reserve(3);
    // A refused answer is told once, by the reader; the bar is laid out again either way.
    if (eGetData)
        eGetData->getCXInfo(parser, summary, 10, rows, ok);
    forgetUnanswered();
    resetToolbar();
    stopanimate();
    reloadData();
}

void ETradeUserInfoView::handleCredit(ParseRecv* parser)
{
    qint32 rows = 0;
    bool ok = false;
    if (eGetData)
        eGetData->getCXInfo(parser, rawDataArray, GetQueryindexFromTag(tag), rows, ok);
    ntotalline = rawDataArray.size();
    SortDataArray();
    reasonFromAnswer(*parser);
    resetToolbar();
    reloadData();
    stopanimate();
}

// ---- cached lists

bool ETradeUserInfoView::QueryCache(qint32 number)
{
    if (!eGetData)
        return false;
    switch (number) {
    case 2:
        QueryGddm();
        return true;
    case 19: case 20: case 21: case 70: case 71: case 72:
        eGetData->sendTradeQueryData(qint16(number), qint16(number), qint16(tradeindex), session(), 1, 10000, 10000,
                                     QString());
        return true;
    default:
        return false;
    }
}

void ETradeUserInfoView::QueryGddm()
{
    if (eGetData)
        eGetData->sendTradeQueryData(2, qint16(tradeindex), session());
}

bool ETradeUserInfoView::showCache(qint32 number)
{
    switch (number) {
    case 2:
        showGddm();
        return true;
    case 19: case 20: case 21: case 70: case 71: case 72:
        return true; // the fund and wealth-product lists are kept, not shown
    default:
        return false;
    }
}

void ETradeUserInfoView::handleCached(qint32 reqIndex, ParseRecv* parser)
{
    ClientInfo* client = eGetData ? eGetData->clientinfos.get() : nullptr;
    if (!client) {
        stopanimate();
        return;
    }
    const std::shared_ptr<localCache> cache = client->caches;
    switch (reqIndex) {
    case 2:
        if (eGetData->getGDCXInfo(parser) && cache)
            cache->SaveGddm(&client->gdinfos);
        if (eGetData->tradeType != 8) {
            showGddm();
            // Shown from the cache; with none kept, a failed answer says why the list is empty.
            reasonFromAnswer(*parser);
            resetToolbar();
        }
        break;
    case 19: case 20: case 21: {
        const bool ok = reqIndex == 19 ? eGetData->getJjgsInfo(parser)
                        : reqIndex == 20 ? eGetData->getJjZhInfo(parser) : eGetData->getJjdmInfo(parser);
        if (ok && cache)
            cache->SaveJjxx(&client->jjinfos);
        break;
    }
    default: {
        const bool ok = reqIndex == 70 ? eGetData->getLcgsInfo(parser)
                        : reqIndex == 71 ? eGetData->getLcZhInfo(parser) : eGetData->getLcdmInfo(parser);
        if (ok && cache)
            cache->SaveLcxx(&client->lcinfos);
        break;
    }
    }
    stopanimate();
}

ParseRecv ETradeUserInfoView::localColumns(const QStringList& titles)
{
    ParseRecv parse;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        RecvField field;
        field.m_sFieldName = titles[i];
        field.m_bvisible = true;
        field.m_cFieldType = 0;
        field.m_dwFieldId = 0;
        field.nvisibleindex = qint32(i);
        field.index = qint32(i);
        field.maxwidth = std::max(field.maxwidth, ParseRecv::cellWidth(titles[i]));
        parse.sFieldColstr.append(field);
    }
    return parse;
}

void ETradeUserInfoView::showGddm()
{
    cleardsdata();
    ParseRecv columns = localColumns({QStringLiteral("股东代码"), QStringLiteral("股东姓名"),
                                      QStringLiteral("市场类别"), QStringLiteral("资金账号")});
    qint32 rows = 0;
    bool ok = false;
    if (eGetData && eGetData->clientinfos)
        m_positionstr = eGetData->clientinfos->GetGdCacheInfo(rawDataArray, &columns.sFieldColstr,
                                                              pageIndex * kPageRows + 1, kPageRows, rows, ok);
    ntotalline = rows;
    SortDataArray();
    nmaxpage = qint16(pagesOf(ntotalline));
    initGridFrame(columns);
    setEmptyReason(QString());
    reloadData();
    resetToolbar();
    stopanimate();
}
