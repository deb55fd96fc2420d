// The query grid against the loopback trade server: first pages and page counts, the page buttons, answers of
// another query, the history date check, the credit layouts, header sorting, the cached holder accounts, the row
// actions as calls to the main view (over rows made up in place), and what every list of the query and cancel grids
// says while it is empty.

#include "QueryViewFixture.h"

#include "ui/trade/ETradeWTCancelView.h"
#include "support/Patience.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>

#include <functional>

namespace {

// Columns for a row of that many cells, the code (field 140) at the position given.
QList<QPair<qint32, QString>> columnsFor(const QStringList& row, qint32 codeAt)
{
    QList<QPair<qint32, QString>> columns;
    for (qsizetype i = 0; i < row.size(); ++i)
        columns.append({i == codeAt ? 140 : 900 + qint32(i), QStringLiteral("c%1").arg(i)});
    return columns;
}

const QList<QPair<qint32, QString>> kCodeColumns = {{140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")}};

class QueryView : public QueryViewFixture {
protected:
    // Delivers a first-page answer of n rows to the grid's current query.
    using QueryViewFixture::settle;
};

TEST_F(QueryView, FirstPagesCountTheirPages)
{
    struct Case {
        qint32 rows;
        qint16 pages;
        QString text;
    };
    const Case cases[] = {{0, 0, QStringLiteral("共0条")},
                          {1, 1, QStringLiteral("1/1页,共1条")},
                          {600, 1, QStringLiteral("1/1页,共600条")},
                          {601, 2, QStringLiteral("1/2页,共601条")}};
    queries.pageRows = 601; // this server sends more than a page when it has it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        queries.setRows(peers::TradeQueryPeer::kCancellable,
                        peers::TradeQueryPeer::madeUpRows(peers::TradeQueryPeer::kCancellable, c.rows));
        ETradeUserInfoView& v = show(7);
        ASSERT_FALSE(sentPages().isEmpty());
        EXPECT_EQ(sentPages().last(), 7 + 1004);
        EXPECT_EQ(v.nmaxpage, c.pages);
        EXPECT_EQ(v.ntotalline, c.rows);
        EXPECT_EQ(v.showDataArray.size(), c.rows);
        EXPECT_EQ(namedControl<QLabel>(v, "pageInfoLabel")->text(), c.text);
        if (c.rows > 0) {
            EXPECT_EQ(v.m_zqdmindex, 1);
            EXPECT_EQ(v.objectValue(1, 0), QStringLiteral("000001"));
        }
    }
}

TEST_F(QueryView, FailedFirstPageLeavesNothingAndEndsBusy)
{
    peers::TradeReplyPlan refusal;
    refusal.text = QStringLiteral("F|-7|<b>系统忙</b>");
    show(7);
    server.planReplies({refusal});
    view->getButtonClick(5);
    settle();
    EXPECT_EQ(view->nmaxpage, 0);
    EXPECT_EQ(view->ntotalline, 0);
    EXPECT_FALSE(view->m_bbusy);
    // A refusal is not a day without entries: the list reads the server's words, as they are.
    auto* pageInfo = namedControl<QLabel>(*view, "pageInfoLabel");
    EXPECT_EQ(pageInfo->text(), QStringLiteral("查询失败:<b>系统忙</b>"));
    EXPECT_EQ(pageInfo->textFormat(), Qt::PlainText);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("错误信息:-7,<b>系统忙</b>")});
}

// A refusal's words longer than the bar has room for, on two lines: they read on one line in the room the bar's
// other controls leave (the date range of a history list, the funds line of the funds-and-holdings list), cut short
// with their whole text on the label's tip, rather than run under the dates or over the funds figures.
TEST_F(QueryView, ALongRefusalReadsWithinTheRoomOfItsBar)
{
    const QString reason = QStringLiteral("当前时段不允许查询历史数据,请在交易日的十六点之后再试,"
                                          "如有疑问请联系您的客户经理或拨打客服热线\r\n第二行");
    for (const qint32 query : {57, 6, 211}) {
        SCOPED_TRACE(query);
        // The positions' failure beside the funds line names its query.
        const QString failed = QStringLiteral("%1查询失败:").arg(query == 6 ? QStringLiteral("持仓") : QString());
        const QString whole = failed + QString(reason).replace(QStringLiteral("\r\n"), " ");
        show(query);
        peers::TradeReplyPlan refusal;
        refusal.text = QStringLiteral("F|-102|") + reason;
        server.planReplies({refusal});
        view->getButtonClick(5);
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return !view->m_bbusy && trade.queuedRequests() == 0 && trade.answersToHandOver() == 0; },
            support::kPatienceMs));
        auto* label = namedControl<QLabel>(*view, "pageInfoLabel");
        ASSERT_TRUE(label->isVisible());
        const QString shown = label->text();
        EXPECT_TRUE(shown.startsWith(failed + QStringLiteral("当前时段不允许查询历史数据"))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QLatin1Char('\n')) || shown.contains(QLatin1Char('\r'))) << shown.toStdString();
        EXPECT_EQ(label->toolTip().toStdString(), whole.toStdString());
        const QRect place = label->geometry();
        EXPECT_GE(place.left(), 0);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), place.width()) << shown.toStdString();
        // What the bar's other controls draw, the text of its labels as far as it reaches, stays clear of it.
        for (const QWidget* other : label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == label || !other->isVisible())
                continue;
            QRect drawn = other->geometry();
            if (const auto* text = qobject_cast<const QLabel*>(other))
                drawn.setWidth(text->fontMetrics().horizontalAdvance(text->text()));
            EXPECT_FALSE(drawn.intersects(place))
                << other->objectName().toStdString() << " under the page text " << shown.toStdString();
        }
    }
}

// Every reason a list shows reads whole: on one line, in full or cut with "…" and whole on its tip, and as high as
// its line; nothing lies over it, so its tip answers over all of it (the funds lines' boxes reach 200 points short
// of the bar, past their text; the reason beside a form took no pointer).
TEST_F(QueryView, EveryReasonReadsWholeOrOnTheTipOverAllOfIt)
{
    const QString reason = QStringLiteral("当前时段不允许查询历史数据,请在交易日的十六点之后再试,"
                                          "如有疑问请联系您的客户经理或拨打客服热线\r\n第二行查询");
    struct Case {
        const char* name;
        qint32 query;
        bool bar;
        int width;
        const char* label;
        const char* failed;
    };
    const Case cases[] = {
        {"beside the funds lines", 6, true, 900, "pageInfoLabel", "持仓查询失败:"},
        {"a history list's bar", 57, true, 900, "pageInfoLabel", "查询失败:"},
        {"the positions beside a form, room for it", 6, false, 1200, "emptyReasonLabel", "查询失败:"},
        {"the positions beside a form, too narrow", 6, false, 500, "emptyReasonLabel", "查询失败:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset();
        show(c.query, c.bar);
        view->setFrame(QRect(0, 0, c.width, 300));
        view->resize(c.width, 300);
        peers::TradeReplyPlan refusal;
        refusal.text = QStringLiteral("F|-102|") + reason;
        server.planReplies({refusal});
        view->getButtonClick(5);
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return !view->m_bbusy && trade.queuedRequests() == 0 && trade.answersToHandOver() == 0; },
            support::kPatienceMs));
        QApplication::processEvents();
        const auto* label = namedControl<QLabel>(*view, c.label);
        ASSERT_TRUE(label->isVisible());
        const QString whole = (QString::fromUtf8(c.failed) + reason).simplified();
        const QString shown = label->text();
        EXPECT_FALSE(shown.contains(QLatin1Char('\n')) || shown.contains(QLatin1Char('\r'))) << shown.toStdString();
        if (shown != whole) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << shown.toStdString();
            EXPECT_EQ(label->toolTip().toStdString(), whole.toStdString());
        }
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width()) << shown.toStdString();
        EXPECT_GE(label->height(), label->fontMetrics().height()) << "the line loses its top and bottom";
        for (int x = 0; x < label->width(); x += 4) {
            const QPoint at = label->mapTo(view.get(), QPoint(x, label->height() / 2));
            const QWidget* over = view->childAt(at);
            if (over != label) {
                ADD_FAILURE() << "at x " << x << " of " << label->width() << ": "
                              << (over ? over->objectName().toStdString() : std::string("nothing"));
                break;
            }
        }
        if (c.query == 6)
            view->grab().save(QStringLiteral("reason_%1.png").arg(c.bar ? QStringLiteral("over_the_funds_lines")
                                                                          : QStringLiteral("beside_a_form_%1").arg(c.width)));
    }
}

// A list the user opened and read, refreshed afterwards by the client itself (the panel after an order, the cancel
// list after a cancel) while the link is rebuilt: the refusal reads in the list and nothing pops up, the user having
// asked nothing. The user's own 刷新 refused so still gets its box.
TEST_F(QueryView, AListsOwnRefreshRefusedDuringAReconnectionSaysSoInTheListOnly)
{
    struct Case {
        const char* name;
        bool cancelGrid;
        qint32 query;
        bool bar;
        const char* failed;
    };
    const Case cases[] = {
        {"the positions beside a form", false, 6, false, "查询未发送:"},
        {"the funds and positions", false, 6, true, "持仓查询未发送:"},
        {"the day's deals", false, 211, true, "查询未发送:"},
        {"the cancel list", true, 7, true, "查询未发送:"},
    };
    std::unique_ptr<ETradeWTCancelView> cancelGrid;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset();
        cancelGrid.reset();
        QWidget* list = nullptr;
        std::function<bool()> busy;
        std::function<void()> ownRefresh, userRefresh;
        if (c.cancelGrid) {
            cancelGrid = std::make_unique<ETradeWTCancelView>(&hub, QRect(0, 0, 900, 300), 0);
            cancelGrid->show();
            cancelGrid->tag = c.query;
            cancelGrid->toolbarShowFlag = true;
            cancelGrid->setFrame(QRect(0, 0, 900, 300));
            cancelGrid->onviewDidAppear();
            list = cancelGrid.get();
            busy = [&] { return cancelGrid->m_bbusy; };
            ownRefresh = [&] { cancelGrid->refreshpage(); };
            userRefresh = [&] { cancelGrid->getButtonClick(5); };
        } else {
            show(c.query, c.bar);
            list = view.get();
            busy = [&] { return view->m_bbusy; };
            ownRefresh = [&] { view->refreshpage(); };
            userRefresh = [&] { view->getButtonClick(5); };
        }
        const auto settled = [&] {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !busy() && trade.queuedRequests() == 0 && trade.answersToHandOver() == 0; },
                support::kPatienceMs));
            QApplication::processEvents();
        };
        ASSERT_NO_FATAL_FAILURE(settled());
        alerts.clear();
        trade.breloginflag = true; // a reconnection is under way
        ownRefresh();
        ASSERT_NO_FATAL_FAILURE(settled());
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('|')).toStdString();
        const auto* label = list->findChild<QLabel*>(QLatin1String(c.bar ? "pageInfoLabel" : "emptyReasonLabel"));
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->isVisible());
        EXPECT_TRUE(label->text().startsWith(QString::fromUtf8(c.failed) + QStringLiteral("正在断线重连")))
            << label->text().toStdString();

        userRefresh();
        ASSERT_NO_FATAL_FAILURE(settled());
        trade.breloginflag = false;
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("查询未发送:\r正在断线重连"))) << alerts.first().toStdString();

        // The user's own 刷新 with the network down was not sent either, by the same rule, whatever the record's
        // sign: the user reads so, once, with the reason.
        alerts.clear();
        const qint32 network = hub.netStat;
        hub.netStat = 0;
        userRefresh();
        ASSERT_NO_FATAL_FAILURE(settled());
        hub.netStat = network;
        ASSERT_FALSE(alerts.isEmpty());
        EXPECT_EQ(alerts.first(), QStringLiteral("查询未发送:\r网络已断开,请检查网络环境!"));
        EXPECT_FALSE(alerts.contains(QStringLiteral("错误信息:-102,网络已断开,请检查网络环境!")))
            << alerts.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(QueryView, PageButtonsSendOnlyWhereThereIsAPage)
{
    queries.setRows(peers::TradeQueryPeer::kCancellable,
                    peers::TradeQueryPeer::madeUpRows(peers::TradeQueryPeer::kCancellable, 601));
    queries.pageRows = 601;
    ETradeUserInfoView& v = show(7);
    ASSERT_EQ(v.nmaxpage, 2);
    queries.pageRows = 600;
    const qsizetype before = sentPages().size();

    v.buttonClick(3); // previous on the first page
    v.buttonClick(1);
    v.buttonClick(4); // 首页 and 尾页 do nothing
    QTest::qWait(20);
    EXPECT_EQ(sentPages().size(), before);
    EXPECT_EQ(v.pageIndex, 0);

    v.buttonClick(2);
    EXPECT_TRUE(v.m_bbusy);
    v.buttonClick(2); // busy: nothing
    // A first-page answer arriving now belongs to no request in force.
    ParseRecv stale = madeAnswer(kCodeColumns, codeRows(3));
    v.OnReceiveData(7 + 1004, &stale);
    EXPECT_EQ(v.ntotalline, 601);
    settle();
    ASSERT_EQ(sentPages().size(), before + 1);
    EXPECT_EQ(sentPages().last(), 7 + 1002);
    EXPECT_EQ(server.requests().last().fields.value(QStringLiteral("F1287")), QStringLiteral("601"));
    EXPECT_EQ(server.requests().last().fields.value(QStringLiteral("F1289")), QStringLiteral("601"));
    EXPECT_EQ(v.pageIndex, 1);
    EXPECT_EQ(v.ntotalline, 1);
    EXPECT_EQ(v.nmaxpage, 2) << "the page count stays";
    EXPECT_EQ(namedControl<QLabel>(v, "pageInfoLabel")->text(), QStringLiteral("2/2页,共1条"));

    v.buttonClick(2); // next on the last page
    QTest::qWait(20);
    EXPECT_EQ(sentPages().size(), before + 1);
    EXPECT_EQ(v.pageIndex, 1);
    v.buttonClick(3);
    settle();
    EXPECT_EQ(sentPages().last(), 7 + 1001);
    EXPECT_EQ(v.pageIndex, 0);
    EXPECT_EQ(v.ntotalline, 600);
}

TEST_F(QueryView, AnAnswerOfAnotherQueryIsDropped)
{
    queries.setRows(peers::TradeQueryPeer::kPositions,
                    peers::TradeQueryPeer::madeUpRows(peers::TradeQueryPeer::kPositions, 5));
    queries.setRows(peers::TradeQueryPeer::kCancellable,
                    peers::TradeQueryPeer::madeUpRows(peers::TradeQueryPeer::kCancellable, 2));
    ETradeUserInfoView& v = show(12);
    // The user moves on from the positions before their answer comes.
    peers::TradeReplyPlan late;
    late.delayMs = 200;
    server.planReplies({late});
    v.tag = 6;
    v.toolbarShowFlag = false;
    v.onviewDidAppear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentPages().contains(6 + 1004); }, support::kPatienceMs));
    v.tag = 7;
    v.onviewDidAppear();
    settle();
    EXPECT_EQ(sentPages().mid(sentPages().size() - 2), (QList<qint16>{6 + 1004, 7 + 1004}));
    ASSERT_EQ(v.showDataArray.size(), 2);
    EXPECT_EQ(v.objectValue(0, 0), QStringLiteral("1000"));
}

TEST_F(QueryView, HistoryDatesAreCheckedBeforeSending)
{
    struct Case {
        qint32 query;
        qint32 start, end;
        QString alert; // "" when the query goes out
    };
    const Case cases[] = {
        {58, 20250105, 20260104, QString()},
        {58, 20250105, 20260105, QStringLiteral("查询间隔不能大于365天")},
        {60, 20240301, 20260101, QStringLiteral("查询间隔不能大于365天")},
        {136, 20251231, 20260101, QString()},
        {57, 20230101, 20260101, QString()}, // no span limit for 57
        {57, 20260102, 20260101, QStringLiteral("时间设置错误")},
        {58, 20261210, 20261209, QStringLiteral("时间设置错误")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        SCOPED_TRACE(c.start);
        ETradeUserInfoView& v = show(c.query);
        alerts.clear();
        hub.saveDate.nStartDate = c.start;
        hub.saveDate.nEndDate = c.end;
        const qsizetype before = sentPages().size();
        v.getButtonClick(5);
        settle();
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty());
            ASSERT_EQ(sentPages().size(), before + 1);
            EXPECT_EQ(sentPages().last(), c.query + 1004);
        } else {
            EXPECT_EQ(alerts, QStringList{c.alert});
            EXPECT_EQ(sentPages().size(), before);
            EXPECT_FALSE(v.m_bbusy);
        }
    }
}

TEST_F(QueryView, CreditLayoutsByTradeType)
{
    struct Case {
        qint32 tradeType;
        qint16 pageId; // 0: nothing sent
        QStringList titles;
        QList<qint32> widths;
    };
    const Case cases[] = {
        {2, 1110, {"证券代码", "证券名称", "交易所名称"}, {100, 100, 150}},
        {9, 1106, {"信用资产信息", "数值", "--", "融资信息", "数值", "--", "融券信息", "数值"},
         {130, 130, 70, 130, 130, 70, 130, 130}},
        {11, 1125, {"序号", "信用上限", "融资保证金比例", "融券保证金比例", "担保比例"}, {100, 100, 100, 100, 150}},
        {5, 0, {}, {}},
        {6, 0, {}, {}},
        {7, 0, {}, {}},
        {16, 0, {}, {}},
        {19, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tradeType);
        hub.tradeType = c.tradeType;
        const qsizetype before = sentPages().size();
        ETradeUserInfoView& v = show(100, false);
        QStringList titles;
        QList<qint32> widths;
        for (const ETradeUserInfoView::Column& col : v.columns()) {
            titles.append(col.title);
            widths.append(col.width);
        }
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(widths, c.widths);
        if (c.pageId == 0) {
            EXPECT_EQ(sentPages().size(), before);
            EXPECT_FALSE(v.m_bbusy) << "nothing went out, so nothing keeps the grid busy";
            continue;
        }
        ASSERT_EQ(sentPages().size(), before + 1);
        EXPECT_EQ(sentPages().last(), c.pageId);
        // The answer fills the rows by position under the fixed columns; nothing further is asked.
        ParseRecv answer = madeAnswer({{1, QStringLiteral("a")}, {2, QStringLiteral("b")}}, {{"x1", "y1"}});
        v.OnReceiveData(c.pageId, &answer);
        EXPECT_EQ(sentPages().size(), before + 1);
        EXPECT_EQ(v.showDataArray.size(), 1);
        EXPECT_EQ(v.objectValue(1, 0), QStringLiteral("y1"));
        EXPECT_EQ(v.objectValue(2, 0), QString());
        EXPECT_EQ(v.columns().size(), c.titles.size());
        EXPECT_FALSE(v.m_bbusy);
    }
}

TEST_F(QueryView, SubscriptionListAsksForTheQuotas)
{
    hub.tradeType = 24;
    server.setHandler(1340, [](const peers::TradeRequest&) {
        return peers::tradeTable({{1, QStringLiteral("额度")}, {2, QStringLiteral("名称")}, {3, QStringLiteral("市场")}},
                                 {{"5000", "深圳", "0"}, {"8000", "上海", "1"}});
    });
    ETradeUserInfoView& v = show(123, false);
    EXPECT_EQ(sentPages(), (QList<qint16>{123 + 1004, 1135}));
    EXPECT_EQ(hub.saveDate.xgsg_ed_sz, QStringLiteral("5000"));
    EXPECT_EQ(hub.saveDate.xgsg_ed_sh, QStringLiteral("8000"));
    EXPECT_FALSE(v.m_bbusy);
}

TEST_F(QueryView, CurrencyColumnIsTenWider)
{
    ETradeUserInfoView& v = show(7);
    ParseRecv answer = madeAnswer({{132, QStringLiteral("币种")}, {300, QStringLiteral("余额")}}, {{"0", "1.00"}});
    v.OnReceiveData(7 + 1004, &answer);
    ASSERT_EQ(v.columns().size(), 2);
    EXPECT_EQ(v.columns()[0].width, 90);
    EXPECT_EQ(v.columns()[1].width, 80);
}

TEST_F(QueryView, HeaderClicksSortDescendingAscendingThenReceived)
{
    ETradeUserInfoView& v = show(7);
    ParseRecv answer = madeAnswer({{140, QStringLiteral("证券代码")}, {145, QStringLiteral("价格")}},
                                  {{"XA", "9.5"}, {"XB", "10.25"}, {"XC", "-3"}});
    v.OnReceiveData(7 + 1004, &answer);
    auto order = [&] {
        QString s;
        for (const QueryRow& r : v.showDataArray)
            s += r.cells[0].right(1);
        return s;
    };
    // The resort runs from a short timer: wait for it by its effect, so a loaded machine cannot outrun it.
    const auto resorted = [&] { return QTest::qWaitFor([&] { return !v.m_bclickcolflag; }, support::kPatienceMs); };
    const QStringList expected = {"BAC", "CAB", "ABC"};
    for (const QString& e : expected) {
        v.tableViewDidClickTableColumn(1);
        v.tableViewDidClickTableColumn(1); // ignored while the first click is handled
        ASSERT_TRUE(resorted());
        EXPECT_EQ(order(), e);
    }
    // Another column keeps the direction in force (received order stays received).
    v.tableViewDidClickTableColumn(1);
    ASSERT_TRUE(resorted());
    v.tableViewDidClickTableColumn(0);
    ASSERT_TRUE(resorted());
    EXPECT_EQ(v.m_nsortcol, 0);
    EXPECT_EQ(v.m_nsorttype, 1);
    EXPECT_EQ(order(), QStringLiteral("CBA"));
    // The sort stays in force for the next answer.
    ParseRecv again = madeAnswer({{140, QStringLiteral("证券代码")}}, {{"XE"}, {"XF"}});
    v.refreshpage2();
    v.OnReceiveData(7 + 1004, &again);
    EXPECT_EQ(order(), QStringLiteral("FE"));
    settle();
}

TEST_F(QueryView, HolderAccountsComeFromTheCache)
{
    ETradeUserInfoView& v = show(2);
    EXPECT_TRUE(sentPages().isEmpty()) << "shown from the cache the login filled";
    ASSERT_EQ(v.showDataArray.size(), 3);
    EXPECT_TRUE(v.objectValue(0, 0).startsWith(QStringLiteral("0012345678")));
    QStringList holders;
    for (qint32 row = 0; row < 3; ++row)
        holders << v.objectValue(0, row).left(10);
    EXPECT_TRUE(holders.contains(QStringLiteral("2012345678"))) << holders.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(v.columns().size(), 4);
    EXPECT_EQ(v.nmaxpage, 1);

    // The refresh asks the server; with trade type 8 the answer is kept but not shown.
    hub.tradeType = 8;
    v.showDataArray.clear();
    v.getButtonClick(5);
    settle();
    EXPECT_EQ(sentPages(), QList<qint16>{2});
    EXPECT_TRUE(v.showDataArray.isEmpty());
    EXPECT_EQ(hub.clientinfos->gdinfos.gddms.size(), 3);
}

class QueryRowActions : public QueryView {
protected:
    ETradeUserInfoView& positions(const QList<QStringList>& rows, qint32 tradeType = 0)
    {
        hub.tradeType = tradeType;
        ETradeUserInfoView& v = show(6);
        ParseRecv answer = madeAnswer({{140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")},
                                       {123, QStringLiteral("股东代码")}},
                                      rows);
        v.startanimate();
        v.OnReceiveData(6 + 1004, &answer);
        settle();
        mainView.calls.clear();
        return v;
    }
};

TEST_F(QueryRowActions, DoubleClicksHandRowsToTheOrderForms)
{
    QStringList longRow;
    for (int i = 0; i < 18; ++i)
        longRow.append(QStringLiteral("c%1").arg(i));
    struct Case {
        qint32 query;
        qint32 tradeType;
        bool gotoSell;
        QStringList row;
        QList<MainViewCall> calls;
        QString seat;
    };
    const Case cases[] = {
        {6, 0, true, {"000001", "平安银行", "0012"}, {{"trade", "", -1, 6101, 1, 1}}, QString()},
        {6, 1, false, longRow, {{"trade", "c0", -1, 6101, 7, -1}}, QStringLiteral("c16")},
        {6, 2, false, {"600000", "浦发银行", "A1"}, {{"trade", "600000", -1, 6101, 2, -1}}, QString()},
        {6, 3, false, {"600000", "浦发银行", "A1"}, {{"trade", "600000", -1, 6101, 3, -1}}, QString()},
        {110, 14, false, {"上海", "600000", "浦发银行"}, {{"trade", "600000", -1, 6101, 0, -1}}, QString()},
        {110, 21, true, {"a", "b", "600000"}, {{"trade", "600000", -1, 6101, 21, 112}}, QString()},
        {110, 20, false, {"a", "b", "600001"}, {{"trade", "600001", -1, 6101, 20, 110}}, QString()},
        {110, 23, false, {"a", "b", "600002"}, {{"trade", "600002", -1, 6101, 23, 114}}, QString()},
        {110, 21, false, {"a", "b"}, {}, QString()}, // too short for its code
        {110, 7, false, {"a", "b", "c"}, {}, QString()}, // not a list that hands over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tradeType);
        hub.tradeType = c.tradeType;
        hub.saveDate.xwdm.clear();
        if (view)
            view->m_bdoubleclickflag = false; // a fresh grid for every case
        ETradeUserInfoView& v = show(c.query);
        v.m_ngnid = 7;
        v.isGotoMCView = c.gotoSell;
        ParseRecv answer = madeAnswer(columnsFor(c.row, 0), {c.row});
        v.startanimate(); // as while its own request is out: the funds of the positions end it
        v.OnReceiveData(c.query + 1004, &answer);
        settle();
        mainView.calls.clear();
        v.m_bdoubleclickflag = false;
        v.selectRow(0);
        v.doubleClick();
        // The action runs from a short timer: wait for it by its effect, so a loaded machine cannot outrun it.
        if (c.calls.isEmpty())
            QTest::qWait(60);
        else
            EXPECT_TRUE(QTest::qWaitFor([&] { return !mainView.calls.isEmpty(); }, support::kPatienceMs));
        EXPECT_EQ(mainView.calls, c.calls);
        EXPECT_EQ(v.m_bdoubleclickflag, !c.calls.isEmpty());
        EXPECT_EQ(hub.saveDate.xwdm, c.seat);
    }
}

TEST_F(QueryRowActions, DoubleClickWithoutSelectionDoesNothing)
{
    ETradeUserInfoView& v = positions({{"000001", "平安银行", "0012"}}, 0);
    v.isGotoMCView = true;
    v.doubleClick();
    QTest::qWait(40);
    EXPECT_TRUE(mainView.calls.isEmpty());
    EXPECT_FALSE(v.m_bdoubleclickflag);
    // The rows survive the switch to the sell form and its re-appearance.
    v.selectRow(0);
    v.doubleClick();
    QTest::qWait(40);
    EXPECT_TRUE(v.m_bdoubleclickflag);
    v.setFrame(QRect(0, 0, 900, 300));
    v.cleardsdata();
    v.onviewDidAppear();
    EXPECT_EQ(v.showDataArray.size(), 1);
    EXPECT_FALSE(v.m_bdoubleclickflag);
}

TEST_F(QueryRowActions, ClicksOpenTheIntradayScreen)
{
    struct Case {
        qint32 query;
        qint32 tradeType;
        QList<MainViewCall> calls;
    };
    const Case cases[] = {
        {58, 0, {{"hq", "000001", -1, 6001, -1, 1}}},
        {60, 0, {}},
        {2, 0, {}},
        {7, 9, {}},
        {7, 124, {}},
        {7, 14, {{"hq", "平安银行", -1, 6001, -1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        hub.tradeType = c.tradeType == 14 ? 0 : c.tradeType;
        ETradeUserInfoView& v = show(c.query);
        ParseRecv answer = madeAnswer(kCodeColumns, {{"000001", "平安银行"}});
        v.OnReceiveData(c.query + 1004, &answer);
        hub.tradeType = c.tradeType;
        mainView.calls.clear();
        v.selectRow(0);
        v.singleClick();
        EXPECT_EQ(mainView.calls, c.calls);
    }
}

TEST_F(QueryRowActions, HeaderClickIsNoRowClick)
{
    ETradeUserInfoView& v = positions({{"000001", "平安银行", "0012"}});
    v.selectRow(0);
    v.m_bclickcolflag = true;
    v.singleClick();
    EXPECT_TRUE(mainView.calls.isEmpty());
    EXPECT_FALSE(v.m_bclickcolflag);
}

TEST_F(QueryRowActions, ContextMenuOpensOrderFunctions)
{
    for (const bool credit : {false, true}) {
        SCOPED_TRACE(credit);
        view.reset();
        hub.clientinfos->m_bxyjyflag = credit;
        ETradeUserInfoView& v = positions({{"000001", "平安银行", "0012"}});
        QStringList titles;
        for (QAction* a : namedControl<QMenu>(v, "rightMenu")->actions())
            if (!a->isSeparator())
                titles.append(a->text());
        const QStringList expectedTitles =
            credit ? QStringList{"买入", "卖出", "融资买入", "融券卖出"} : QStringList{"买入", "卖出"};
        EXPECT_EQ(titles, expectedTitles);
        v.selectRow(0);
        for (const qint32 item : {1405, 1406, 1415, 1416, 999})
            v.rightMenuAction(item);
        const QList<MainViewCall> expected = {{"trade", "000001", -1, 6101, 0, -1},
                                              {"trade", "000001", -1, 6101, 1, -1},
                                              {"trade", "000001", -1, 6101, 2, -1},
                                              {"trade", "000001", -1, 6101, 3, -1}};
        EXPECT_EQ(mainView.calls, expected);
    }
}

} // namespace

TEST_F(QueryView, SubscriptionQuotaLayoutsAndTheHolderChoice)
{
    ETradeUserInfoView& grid = show(143, false);
    EXPECT_TRUE(grid.IsYhCombo());
    grid.tag = 6;
    EXPECT_FALSE(grid.IsYhCombo());
    ETradeUserInfoView other(&hub, QRect(0, 0, 900, 300), 1);
    other.tag = 143;
    EXPECT_FALSE(other.IsYhCombo()) << "only the body's kind of grid";

    const auto titles = [&grid] {
        QStringList list;
        for (const ETradeUserInfoView::Column& c : grid.columns())
            list << QStringLiteral("%1/%2/%3/%4")
                        .arg(c.title)
                        .arg(c.width)
                        .arg(c.column.ncoltype)
                        .arg(c.column.ncolindex);
        return list;
    };
    grid.TitleIPOSGED(0, nullptr);
    EXPECT_EQ(titles(), (QStringList{"市场/120/0/0", "股东代码/120/0/1", "股东姓名/120/0/2", "可申购额度(股)/120/1/3"}));

    hub.clientinfos->m_bxyjyflag = false;
    grid.OtherTitle(100);
    EXPECT_TRUE(titles().isEmpty()) << "no credit session: the columns only go";
    hub.clientinfos->m_bxyjyflag = true;
    grid.OtherTitle(101);
    EXPECT_TRUE(titles().isEmpty());
    grid.OtherTitle(100);
    EXPECT_EQ(titles(), (QStringList{"可申购额度(股)/100/0/0", "市场/100/0/1", "股东代码/100/0/2", "股东姓名/150/0/3"}));
    hub.clientinfos->m_bxyjyflag = false;
}

namespace {

// A list of the query grid or of the cancel grid, as the trade body opens it: its query number, whether its bar is
// shown, and the server function that answers it.
struct TradeList {
    const char* name;
    bool cancelGrid;
    qint32 query;
    bool bar;
    qint32 funcId;
    // The query's name before a failure's words: the positions beside the funds line that their funds answer fills.
    const char* named = "";
};

std::ostream& operator<<(std::ostream& os, const TradeList& list)
{
    return os << list.name;
}

} // namespace

// Every list says why it is empty, on its bar in the place of its page count, or (a list beside a form, without a
// bar) in its first row's place: "共0条" only for a list the server answered empty; the refusal's words with the
// server's reason; not sent, and why; waiting, also while its own query is the one on the wire; no answer in time.
class EmptyListReasons : public QueryViewFixture, public ::testing::WithParamInterface<TradeList> {
protected:
    void TearDown() override
    {
        cancelGrid.reset();
        QueryViewFixture::TearDown();
    }
    QWidget& open()
    {
        const TradeList& list = GetParam();
        if (list.cancelGrid) {
            cancelGrid = std::make_unique<ETradeWTCancelView>(&hub, QRect(0, 0, 900, 300), 0);
            cancelGrid->setOperProcessDelegate(&mainView);
            cancelGrid->show();
            cancelGrid->tag = list.query;
            cancelGrid->m_bdrwtcx = list.query == 12;
            cancelGrid->m_ncdType = list.query == 138 ? 2 : 0;
            cancelGrid->toolbarShowFlag = true;
            cancelGrid->setFrame(QRect(0, 0, 900, 300));
            cancelGrid->onviewDidAppear();
            return *cancelGrid;
        }
        view = std::make_unique<ETradeUserInfoView>(&hub, QRect(0, 0, 900, 300), 2);
        view->setOperProcessDelegate(&mainView);
        view->show();
        view->tag = list.query;
        view->toolbarShowFlag = list.bar;
        view->setFrame(QRect(0, 0, 900, 300));
        view->onviewWillAppear();
        view->onviewDidAppear();
        return *view;
    }
    QWidget& list() const { return cancelGrid ? static_cast<QWidget&>(*cancelGrid) : *view; }
    bool busy() const { return cancelGrid ? cancelGrid->m_bbusy : view->m_bbusy; }
    qsizetype rows() const { return cancelGrid ? cancelGrid->showDataArray.size() : view->showDataArray.size(); }
    void refresh()
    {
        if (cancelGrid)
            cancelGrid->getButtonClick(5);
        else
            view->getButtonClick(5);
    }
    // Waits until the list's queries are answered and nothing is left to hand over.
    void settleList()
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return !busy() && trade.queuedRequests() == 0 && trade.answersToHandOver() == 0; },
            support::kPatienceMs));
        QApplication::processEvents();
    }
    // What the user reads of the list's count or emptiness.
    std::string read() const
    {
        const char* name = GetParam().bar ? "pageInfoLabel" : "emptyReasonLabel";
        const auto* label = list().findChild<QLabel*>(QLatin1String(name));
        return label && label->isVisible() ? label->text().toStdString() : std::string();
    }
    void save(const char* picture) const { list().grab().save(QString::fromLatin1(picture)); }

    std::unique_ptr<ETradeWTCancelView> cancelGrid;
};

TEST_P(EmptyListReasons, TheListSaysWhyItIsEmpty)
{
    const TradeList& c = GetParam();
    ETradeComm::Timing timing;
    timing.watchdogTick = std::chrono::milliseconds(50);
    trade.setTiming(timing);
    queries.setRows(c.funcId, {});

    // Answered empty.
    open();
    ASSERT_NO_FATAL_FAILURE(settleList());
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(read(), "共0条");

    // Refused by the server, with its reason.
    peers::TradeReplyPlan refusal;
    refusal.text = QStringLiteral("F|-102|查询功能暂停使用");
    server.setFunctionPlan(c.funcId, refusal);
    refresh();
    ASSERT_NO_FATAL_FAILURE(settleList());
    EXPECT_EQ(read(), std::string(c.named) + "查询失败:查询功能暂停使用");
    if (c.query == 211)
        save("trade_list_day_deals_refused.png");
    server.setFunctionPlan(c.funcId, std::nullopt);

    // Not sent: the network is down.
    const qint32 network = hub.netStat;
    hub.netStat = 0;
    refresh();
    ASSERT_NO_FATAL_FAILURE(settleList());
    EXPECT_EQ(read(), std::string(c.named) + "查询未发送:网络已断开,请检查网络环境!");
    hub.netStat = network;

    // Answered empty again: the refusal's words go.
    refresh();
    ASSERT_NO_FATAL_FAILURE(settleList());
    EXPECT_EQ(read(), "共0条");

    // Waiting on its own query, the only one on the wire, for as long as the server is silent.
    trade.setNjobtimeout(3600);
    peers::TradeReplyPlan silent;
    silent.silent = true;
    server.setFunctionPlan(c.funcId, silent);
    const qsizetype asked = server.requests().size();
    refresh();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.requests().size() > asked && trade.brecvingflag() && trade.queuedRequests() == 1; },
        support::kPatienceMs));
    QApplication::processEvents();
    EXPECT_EQ(read(), "正在等待交易服务器应答,请稍候...");
    if (c.query == 12)
        save("trade_list_day_orders_waiting.png");

    // No answer in time.
    trade.setNjobtimeout(1);
    ASSERT_NO_FATAL_FAILURE(settleList());
    EXPECT_EQ(read().rfind(std::string(c.named) + "查询无应答:", 0), 0u) << read();
    EXPECT_EQ(rows(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    BothGrids, EmptyListReasons,
    ::testing::Values(TradeList{"FundsAndHoldings", false, 6, true, peers::TradeQueryPeer::kPositions, "持仓"},
                      TradeList{"DayDeals", false, 211, true, peers::TradeQueryPeer::kDayDeals},
                      TradeList{"HistoryOrders", false, 57, true, peers::TradeQueryPeer::kHistoryOrders},
                      TradeList{"HistoryDeals", false, 58, true, peers::TradeQueryPeer::kHistoryDeals},
                      TradeList{"DealSummary", false, 59, true, peers::TradeQueryPeer::kDealSummary},
                      TradeList{"FundFlow", false, 60, true, peers::TradeQueryPeer::kFundFlow},
                      TradeList{"Settlements", false, 142, true, peers::TradeQueryPeer::kSettlements},
                      TradeList{"ShareNumbers", false, 61, true, peers::TradeQueryPeer::kShareNumbers},
                      TradeList{"AllotmentsToPay", false, 122, true, peers::TradeQueryPeer::kAllotmentsToPay},
                      TradeList{"AfterHoursDayOrders", false, 135, true, peers::TradeQueryPeer::kAfterHoursOrders},
                      TradeList{"AfterHoursDayDeals", false, 134, true, peers::TradeQueryPeer::kAfterHoursDeals},
                      TradeList{"AfterHoursHistoryOrders", false, 137, true,
                                peers::TradeQueryPeer::kAfterHoursHistoryOrders},
                      TradeList{"AfterHoursHistoryDeals", false, 136, true,
                                peers::TradeQueryPeer::kAfterHoursHistoryDeals},
                      TradeList{"HoldingsBesideTheOrderForm", false, 6, false, peers::TradeQueryPeer::kPositions},
                      TradeList{"DayOrders", true, 12, true, peers::TradeQueryPeer::kDayOrders},
                      TradeList{"CancellableOrders", true, 7, true, peers::TradeQueryPeer::kCancellable},
                      TradeList{"AfterHoursCancellable", true, 138, true, peers::TradeQueryPeer::kAfterHoursOrders}),
    [](const ::testing::TestParamInfo<TradeList>& info) { return std::string(info.param.name); });
