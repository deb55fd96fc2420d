#pragma once
// The cancel grid of the trade panel: lists the orders that can still be cancelled (stock, fund or wealth-product
// orders, or investment plans) under the query bar, pages and sorts them like the query grid, and cancels the rows
// the user picks, one request at a time. A batch cancels exactly the orders it was confirmed for (a snapshot taken
// at confirmation), and header sorting and bar refreshes wait while it runs. Places are given with the origin at
// the bottom left. Main thread only.

#include "client/records/QueryRow.h"
#include "ui/kit/EUBase.h"
#include "ui/trade/ETradeFuncBarView.h"
#include "ui/trade/TradeGrid.h"

#include <QList>
#include <QString>
#include <QStringList>

class ParseRecv;
class QScrollArea;
class myTableView2;
class KivTableHeaderView;

class ETradeWTCancelView : public EUBase, public barViewDelegate, public TradeGridPaging {
    Q_OBJECT
public:
    // The after-hours function number of the function tree.
    static constexpr qint32 kAfterHoursTag = 138;

    // initWithData:theData:WithTag: — kind 0 stock, 1 fund, 6 wealth product; registers with the trade client's
    // registry. The hub outlives the view.
    ETradeWTCancelView(EGetData* theData, const QRect& frame, qint32 kind, QWidget* parent = nullptr);
    // initWithFrame: — the plain view without controls and without a data hub: no grid, no query bar, no replies.
    explicit ETradeWTCancelView(const QRect& frame, QWidget* parent = nullptr);
    ~ETradeWTCancelView() override;
    // The list of orders; none in the plain view.
    myTableView2* table() const { return myTableView; }

    qint32 WTtag = 0;
    qint32 tag = 0;
    qint32 m_ncdType = 0;
    bool m_bdrwtcx = false;
    bool m_bjjzndtcx = false;
    bool m_blczndtcx = false;
    bool toolbarShowFlag = false;

    QList<QueryRow> rawDataArray;
    QList<QueryRow> showDataArray;
    QString m_positionstr;
    qint16 pageIndex = 0;
    qint16 nmaxpage = 0;
    qint64 ntotalline = 0;
    qint32 npagemode = kFirstPage;
    bool m_bbusy = false;
    // The query on its way is the user's own (opened, paged or refreshed), not the refresh after a cancel: a refusal
    // during a reconnection is told to the user, the view's own stays quiet.
    bool m_userAsked = false;
    qint32 m_nsortcol = -1;
    qint32 m_nsorttype = 0;
    bool m_bclickcolflag = false;

    // Positions of fields in a row; -1 when the reply lacks the field.
    qint32 m_zqdmindex = 0, m_gpcodeindex = 0, m_wtbhindex = 0, m_scflagindex = 0, m_bsflagindex = 0,
           m_nzhlbindex = 0, m_ngddmindex = 0, m_nnameindex = 0, m_nywmcindex = 0;
    qint32 m_jjcodeindex = 0, m_jjgsdmindex = 0, m_jjzhdmindex = 0, m_wtdateindex = 0, m_wtnumindex = 0,
           m_wtvalueindex = 0;
    qint32 m_nkkzqbhindex = 0, m_njyjeindex = 0, m_noccurjeindex = 0, m_nmykkrqindex = 0, m_nlxindex = 0,
           m_nlshindex = 0, m_nwtrqindex = 0, m_ndqtjindex = 0, m_nksrqindex = 0, m_nzzrqindex = 0;

    // Cancel state: mode (0 none, 1 page, 2 selected, 3 page buys, 4 page sells, 5 several selected) and batch
    // counters.
    qint32 m_ncdflag = 0;
    // m_nfail counts the cancels the server refused, m_errinfo its reason.
    qint32 m_ntotal = 0, m_nsuc = 0, m_nfail = 0, m_ncurindex = 0, multiSelectCount = 0;
    QString m_errinfo;
    QStringList m_kkzqarr, m_kkweekarr, m_qmtjarr;

    QRect viewRect;

    // One stock order as a cancel request names it, taken from a row when the batch is confirmed.
    struct CancelOrder {
        QString code, number, market, accountType, holder, side;
    };
    // The orders of the batch in force, in sending order; the next one to send is at m_ntotal.
    const QList<CancelOrder>& batch() const { return m_batch; }

    using Column = TradeGridColumn;
    using Model = TradeGridModel<ETradeWTCancelView>;
    const QList<Column>& columns() const { return m_columns; }

    // ---- layout and queries
    void setFrame(const QRect& frame);
    void dealBarView();
    void resetToolbar();
    qint32 GetQueryindexFromTag() const;
    QString GetCdTitlestr() const;
    void onviewWillAppear();
    void onviewDidAppear();
    void refreshpage();
    // The refresh the view makes by itself after a cancel.
    void refreshQuietly();
    // The same after a cancel of unknown outcome: its query follows that cancel, so it waits for the link as the
    // cancel's outcome does.
    void refreshFollowingUnknown();
    // Opened by the order form for an order of unknown outcome: the query the opening asks follows that order.
    void openedToFollowUnknown();
    void nextpage();
    void previouspage();
    void refreshpage1();
    void nextpage1();
    void previouspage1();
    void buttonClick(qint32 tag) override;
    void getButtonClick(qint32 tag) override;
    bool IsLscxFlag() override { return false; }
    void cleardsdata();
    void cleanscreen();
    void changezndt() {}
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override;

    void startanimate() { m_bbusy = true; }
    void stopanimate() { m_bbusy = false; }
    bool IsCanQueryOther() const { return !m_bbusy; }
    // A confirmed cancel is being sent or answered.
    bool cancelRunning() const { return m_bcancelrunning; }

    // ---- grid
    void initGridFrame(const ParseRecv* parse);
    void addColumn(const QString& identifier, const QString& title, qint32 width, qint32 colindex);
    void tableViewDidClickTableColumn(qint32 section);
    void SortDataArray();
    void ResortData();
    QString objectValue(qint32 section, qint32 row) const;
    QColor rowColor(qint32 row) const;
    void singleClick();
    void doubleClick();
    QList<qint32> selectedRows() const;
    void selectRows(const QList<qint32>& rows);

    // ---- cancels
    void myWtCancel();
    void handleResult(qint32 answer);
    void DoWtCancel();
    void OnWtCancelAll();
    void DoCancelBuy();
    void DoCancelSell();
    qint32 GetBuyCount() const { return 0; }
    qint32 GetSellCount() const { return 0; }

    // ---- fund, product and plan cancels
    QString fundConfirmText(const QStringList& row) const;
    QString planConfirmText(const QStringList& row) const;
    // The plan's send day: "8号" monthly, a weekday weekly, else "".
    QString planSendDay(const QStringList& row) const;

private:
    quint64 session() const;
    qint32 firm() const;
    QString cell(const QStringList& row, qint32 position) const;
    void reloadData();
    void removeAllColumns();
    void handlePage(qint32 reqIndex, ParseRecv* parser);
    void sendPage(qint32 pageId, qint32 total, const QString& position);
    // When not busy: busy, then the step on a 0-second timer.
    void startPageStep(void (ETradeWTCancelView::*step)());
    // The cancel's request index for this view: the after-hours one for tag 138.
    qint32 cancelIndex(qint32 ordinary) const;
    CancelOrder orderOf(const QStringList& row) const;
    bool qualifies(const QStringList& row, qint32 mode) const;
    void sendCancel(qint32 ordinary, const CancelOrder& order);
    void startBatch(qint32 mode);
    void sendNextInBatch();
    void endBatch();
    void deselectOrder(const CancelOrder& order);
    void onSingleReply(qint32 reqIndex, ParseRecv* parser);
    // What a single cancel's answer is shown with; empty for an answer shown as nothing.
    QString singleAnswerText(qint32 reqIndex, const ParseRecv& answer) const;
    // The answer of a cancel told unknown, come once its time had run out.
    void onLateCancelAnswer(qint32 reqIndex, ParseRecv* parser);
    void onBatchReply(ParseRecv* parser);
    void finishCancel();
    bool isFundKind() const { return WTtag == 1 || WTtag == 6; }
    bool planMode() const { return (WTtag == 1 && m_bjjzndtcx) || (WTtag == 6 && m_blczndtcx); }
    void confirm(const QString& message, const QString& text);
    void DoFundCancel();
    // The plan cancel's name as its confirmation gives it ("操作类别"); its other texts name it so too.
    QString planOperationName() const;
    // What a plan cancel's answer is shown with; empty for an answer shown as nothing.
    QString planAnswerText(const ParseRecv& answer) const;
    void onPlanReply(ParseRecv* parser);

    // The grid's controls (none in the plain view); each carries its member's name as its object name.
    QScrollArea* scrollView = nullptr;
    myTableView2* myTableView = nullptr;
    KivTableHeaderView* tableHeadView = nullptr;
    ETradeFuncBarView* barView = nullptr;

    Model* m_model = nullptr;
    QList<Column> m_columns;
    QList<CancelOrder> m_batch;
    // The row of a single cancel (mode 2), taken when it was confirmed.
    QStringList m_singleRow;
    bool m_bsinglerow = false;
    bool m_bcancelrunning = false;
    // The page-wide batch met rows without the buy/sell column.
    bool m_bskipped = false;
    qint32 m_nunknown = 0; // cancels of the batch told unknown (written, no answer)
    qint32 m_nnotsent = 0; // cancels of the batch the trade client did not send, and why (the first one's reason)
    QString m_notSentReason;
    // The next query follows a request of unknown outcome.
    bool m_followsUnknown = false;
    static qint32 s_sortColumn;
};
