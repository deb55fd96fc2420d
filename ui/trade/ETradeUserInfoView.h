#pragma once
// The query grid of the trade panel: sends a paged trade query (600 rows a page), shows the rows under the query
// bar in a sortable table, pages through long answers, answers the holder, fund and wealth-product lists from the
// client model's cache, lays out the fixed columns of the credit queries (XYCXTitle), and leads from a row to the
// intraday screen or an order form through the main view. Its query number is tag, set by the trade body before
// each appearance; answers that belong to an earlier query are dropped. Places are given with the origin at the
// bottom left. Main thread only.

#include "client/records/QueryRow.h"
#include "client/records/TradeSessionRecords.h"
#include "ui/kit/CustonTableView.h"
#include "ui/kit/EUBase.h"
#include "ui/trade/ETradeFuncBarView.h"
#include "ui/trade/TradeGrid.h"

#include <QList>
#include <QString>
#include <QStringList>

class ParseRecv;
enum class TradeSend;
class QLabel;
class QMenu;
class QScrollArea;
class myTableView2;
class KivTableHeaderView;

class ETradeUserInfoView : public EUBase, public barViewDelegate, public TradeGridPaging {
    Q_OBJECT
public:

    // initWithData:theData:WithTag: — registers with the trade client's registry; the hub outlives the view.
    ETradeUserInfoView(EGetData* theData, const QRect& frame, qint32 viewKind, QWidget* parent = nullptr);
    ~ETradeUserInfoView() override;
    // The list of the query's rows.
    myTableView2* table() const { return myTableView; }

    qint32 WTtag = 0;
    qint32 tag = 0;
    qint16 pageIndex = 0;
    qint16 nmaxpage = 0;
    qint64 ntotalline = 0;
    bool m_bbusy = false;
    // The funds bar waits for the answer to the funds query its positions' first page sent; an answer that comes
    // after a newer query cleared the grid belongs to the old positions and would show 资产 without their value.
    bool m_fundsAwaited = false;
    // The query on its way is the user's own (opened, asked, paged or refreshed), not a refresh the panel made after
    // an order: a refusal during a reconnection is told to the user, the panel's own stays quiet.
    bool m_userAsked = false;
    qint32 m_zqdmindex = 0;
    qint32 npagemode = kFirstPage;
    QList<QueryRow> showDataArray;
    QList<QueryRow> rawDataArray;
    bool toolbarShowFlag = false;
    QRect viewRect;
    bool m_bdoubleclickflag = false;
    bool isGotoMCView = false;
    bool m_bclickcolflag = false;
    qint32 m_nsortcol = -1;
    qint32 m_nsorttype = 0;
    qint32 m_ngnid = -1;
    QString m_positionstr;

    using Column = TradeGridColumn;
    using Model = TradeGridModel<ETradeUserInfoView>;
    const QList<Column>& columns() const { return m_columns; }

    // ---- appearance and layout
    void onviewWillAppear();
    void onviewDidAppear();
    void setFrame(const QRect& frame);
    void dealBarView();
    void resetToolbar();
    void cleardsdata();

    // ---- requests
    void refreshpage();
    void refreshpage1();
    void refreshpage2();
    void refreshpageWithDate();
    void getButtonClick(qint32 tag) override;
    bool IsLscxFlag() override;
    void buttonClick(qint32 tag) override;
    bool IsLscx(qint32 queryNumber) const;
    qint32 GetQueryindexFromTag(qint32 number) const { return number; }
    void sendXGSGZDKS();

    // ---- answers
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override;

    // ---- cached lists
    bool QueryCache(qint32 number);
    bool showCache(qint32 number);
    void QueryGddm();
    void showGddm();

    // ---- columns and sorting
    void initGridFrame(const ParseRecv& parse);
    void addColumn(const QString& identifier, const QString& title, qint32 width, qint32 coltype, qint32 colindex);
    void removeAllColumns();
    void XYCXTitle();
    // The holder list of a new-share subscription is a choice of its own: view kind 2 showing query 143.
    bool IsYhCombo() const { return WTtag == 2 && tag == 143; }
    // Fixed layouts of the subscription quota: OtherTitle empties the columns and, for 100 in a credit session,
    // lays out quota, market, holder code and name; TitleIPOSGED adds market, holder code, holder name and quota.
    void OtherTitle(qint32 number);
    void TitleIPOSGED(qint32 number, const ParseRecv* parse);
    void tableViewDidClickTableColumn(qint32 section);
    void SortDataArray();
    void ResortData();
    // tableView:objectValueForTableColumn:row: — the cell of the row under the column, "" when there is none.
    QString objectValue(qint32 section, qint32 row) const;
    // The row's text colour: black in place of white.
    QColor rowColor(qint32 row) const;

    // ---- busy state
    void startanimate() { m_bbusy = true; }
    void stopanimate() { m_bbusy = false; }
    bool IsCanQueryOther() const { return !m_bbusy; }

    // ---- row actions
    void initRightMenu();
    void rightMenuAction(qint32 itemTag);
    void singleClick();
    void doubleClick();
    void OnDoubleClick2();
    // The selected row, or -1.
    qint32 selectedRow() const;
    void selectRow(qint32 row);

private:
    // The ordinary paged request of the query: 600 rows from pageIndex, with its page id.
    TradeSend sendPage(qint32 number, qint32 pageId, qint32 total, const QString& position);
    // The list's own query is on its way: an empty list says it waits for the answer.
    void awaitAnswer(TradeSend sent);
    // Why the list is empty (tradeGridEmptyReason), or "" for a list that lists; shown in the bar's page text, or
    // over the table where the bar is hidden, once the bar is laid out again.
    void setEmptyReason(const QString& reason) { m_emptyReason = reason; }
    // The empty reason an answer leaves (none where the list holds rows).
    void reasonFromAnswer(const ParseRecv& answer);
    void placeEmptyReason();
    // The positions' summary starts again for a new first page of the funds and positions.
    void restartFunds();
    // The page figures and the empty reason to the bar, which lays out its controls again in the frame it has.
    void passFigures();
    void handlePage(qint32 reqIndex, ParseRecv* parser);
    void handleCached(qint32 reqIndex, ParseRecv* parser);
    void handleFunds(ParseRecv* parser);
    void handleCredit(ParseRecv* parser);
    void reloadData();
    // The height that shows the header and every row on show whole.
    int contentHeight() const;
    quint64 session() const;
    // The locally made description of a cached or funds grid: visible fields titled as given, widened to the
    // titles.
    static ParseRecv localColumns(const QStringList& titles);
    static qint32 pagesOf(qint64 rows);
    bool barShown() const { return toolbarShowFlag; }

    // The grid's controls; each carries its member's name as its object name.
    QScrollArea* scrollView = nullptr;
    myTableView2* myTableView = nullptr;
    KivTableHeaderView* tableHeadView = nullptr;
    ETradeFuncBarView* barView = nullptr;
    QMenu* rightMenu = nullptr;
    // The list's empty reason where no bar shows it.
    QLabel* emptyReasonLabel = nullptr;
    QString m_emptyReason;

    Model* m_model = nullptr;
    QList<Column> m_columns;
    // The sort column of the last sort; -1 once the rows are cleared.
    static qint32 s_sortColumn;
};
