// The cancel grid against the loopback trade server's cancellable orders: the query of each kind and mode, page
// counts and page buttons, batches of selected orders sent one by one over the orders confirmed (whatever the grid
// does meanwhile), the after-hours indexes, refused and timed-out cancels, and the fund, product and plan cancels
// with their confirmations.

#include "QueryViewFixture.h"

#include "client/trade_session/NSReconnObject.h"
#include "peers/TradeCancelPeer.h"
#include "ui/trade/ETradeWTCancelView.h"
#include "ui/trade/myTableView2.h"
#include "support/Patience.h"

#include <QItemSelectionModel>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

const QString kSummaryTip = QStringLiteral("\r\r温馨提示：如属于集合竞价时段或委托已成交，\r交易所将不允许撤单");
const QString kUnknown = QStringLiteral("撤单结果未知,已重新查询当日委托,请核对!");

// A record of an answer that never came, as the trade client makes it.
ParseRecv timedOut()
{
    ParseRecv r;
    r.bsucflag = false;
    r.btipflag = false;
    r.psErrorSign = QStringLiteral("T");
    r.psErrorNum = QStringLiteral("-100");
    return r;
}

class CancelView : public QueryViewFixture {
protected:
    void SetUp() override
    {
        QueryViewFixture::SetUp();
        platform::setAlertChoiceHandler([this](const platform::AlertChoice& alert) {
            choices.append(alert.message + QLatin1Char('|') + alert.informativeText);
            if (onChoice)
                onChoice();
            return alert.alternateButton.isEmpty() ? 1 : answer;
        });
        cancels.orders = peers::TradeCancelPeer::madeUpOrders(3);
    }
    void TearDown() override
    {
        cancelView.reset();
        platform::setAlertChoiceHandler({});
        QueryViewFixture::TearDown();
    }

    // The grid as the trade body shows it for a cancel function.
    ETradeWTCancelView& showCancel(qint32 functionTag = 7, qint32 cdType = 0, bool sameDay = false, qint32 kind = 0)
    {
        if (!cancelView) {
            cancelView = std::make_unique<ETradeWTCancelView>(&hub, QRect(0, 0, 900, 300), kind);
            cancelView->setOperProcessDelegate(&mainView);
            cancelView->show();
        }
        cancelView->tag = functionTag;
        cancelView->m_ncdType = cdType;
        cancelView->m_bdrwtcx = sameDay;
        cancelView->toolbarShowFlag = true;
        cancelView->setFrame(QRect(0, 0, 900, 300));
        cancelView->onviewDidAppear();
        settleCancel();
        return *cancelView;
    }
    void settleCancel()
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [this] { return !cancelView->m_bbusy && trade.queuedRequests() == 0; }, support::kPatienceMs));
        QTest::qWait(5);
    }
    // Request indexes and function numbers the server received from the grid, in order.
    QList<QPair<qint16, qint32>> sent() const
    {
        QList<QPair<qint16, qint32>> out;
        for (const peers::TradeRequest& r : server.requests())
            if (cancelView && r.objIndex() == cancelView->tradeindex)
                out.append({r.reqIndex(), r.funcId()});
        return out;
    }
    const peers::TradeRequest* lastOf(qint32 funcId) const
    {
        const peers::TradeRequest* found = nullptr;
        for (const peers::TradeRequest& r : server.requests())
            found = r.funcId() == funcId ? &r : found;
        return found;
    }
    QString choiceText() const { return choices.isEmpty() ? QString() : choices.last().section(QLatin1Char('|'), 1); }

    peers::TradeCancelPeer cancels{server, sessions};
    std::unique_ptr<ETradeWTCancelView> cancelView;
    QStringList choices;
    qint32 answer = 1;
    std::function<void()> onChoice;
};

TEST_F(CancelView, KindAndModeChooseTheQuery)
{
    struct Case {
        qint32 kind, cdType;
        bool sameDay, fundPlan, productPlan;
        qint32 query;
        QString title;
    };
    const Case cases[] = {{0, 0, false, false, false, 7, QStringLiteral("证券")},
                          {0, 1, false, false, false, 120, QStringLiteral("证券")},
                          {0, 2, false, false, false, 138, QStringLiteral("证券")},
                          {0, 3, false, false, false, 0, QStringLiteral("证券")},
                          {0, 2, true, false, false, 12, QStringLiteral("证券")},
                          {1, 0, false, false, false, 27, QStringLiteral("基金")},
                          {1, 0, true, false, false, 87, QStringLiteral("基金")},
                          {1, 0, true, true, false, 84, QStringLiteral("基金")},
                          {6, 0, false, false, false, 76, QStringLiteral("产品")},
                          {6, 0, false, false, true, 85, QStringLiteral("产品")},
                          {4, 0, false, false, false, 0, QString()}};
    for (const Case& c : cases) {
        ETradeWTCancelView v(&hub, QRect(0, 0, 400, 200), c.kind);
        v.m_ncdType = c.cdType;
        v.m_bdrwtcx = c.sameDay;
        v.m_bjjzndtcx = c.fundPlan;
        v.m_blczndtcx = c.productPlan;
        EXPECT_EQ(v.GetQueryindexFromTag(), c.query) << c.kind << " " << c.cdType;
        EXPECT_EQ(v.GetCdTitlestr(), c.title);
    }
}

TEST_F(CancelView, AfterHoursListsSeveralAndSameDayOne)
{
    cancels.answerAfterHours();
    ETradeWTCancelView& v = showCancel(138, 2);
    ASSERT_FALSE(sent().isEmpty());
    EXPECT_EQ(sent().last(), qMakePair(qint16(138 + 1004), 1544));
    EXPECT_EQ(namedControl<QTableView>(v, "myTableView")->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(v.showDataArray.size(), 3);
    showCancel(12, 0, true);
    EXPECT_EQ(sent().last().first, 12 + 1004);
    EXPECT_EQ(namedControl<QTableView>(v, "myTableView")->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST_F(CancelView, FirstPagesCountTheirPagesAndPageButtonsSendOnlyWhereThereIsAPage)
{
    struct Case {
        qint32 rows;
        qint16 pages;
    };
    cancels.pageRows = 601; // this server sends more than a page when it has it
    for (const Case c : {Case{600, 1}, Case{601, 2}, Case{0, 0}}) {
        SCOPED_TRACE(c.rows);
        cancels.orders = peers::TradeCancelPeer::madeUpOrders(c.rows);
        ETradeWTCancelView& v = showCancel();
        EXPECT_EQ(v.nmaxpage, c.pages);
        EXPECT_EQ(v.ntotalline, c.rows);
        const qsizetype before = sent().size();
        for (const qint32 button : {3, 1, 4})
            v.buttonClick(button);
        if (c.pages < 2)
            v.buttonClick(2);
        settleCancel();
        EXPECT_EQ(sent().size(), before) << "no page to go to";
        EXPECT_EQ(v.pageIndex, 0);
    }
    cancels.orders = peers::TradeCancelPeer::madeUpOrders(601);
    ETradeWTCancelView& v = showCancel();
    cancels.pageRows = 600;
    v.buttonClick(2);
    EXPECT_TRUE(v.m_bbusy);
    v.buttonClick(2); // busy: nothing more
    v.buttonClick(3);
    settleCancel();
    EXPECT_EQ(sent().last().first, 7 + 1002);
    EXPECT_EQ(server.requests().last().fields.value(QStringLiteral("F1287")), QStringLiteral("601"));
    EXPECT_EQ(v.pageIndex, 1);
    EXPECT_EQ(v.showDataArray.size(), 1);
    EXPECT_EQ(namedControl<QLabel>(v, "pageInfoLabel")->text(), QStringLiteral("2/2页,共1条"));
    // The bar's refresh queries even while a page is on its way.
    v.buttonClick(3);
    v.getButtonClick(5);
    settleCancel();
    EXPECT_EQ(sent().last().first, 7 + 1004);
    EXPECT_EQ(v.pageIndex, 0);
}

// The list says "共0条" or its count, answered empty or not, also once the panel lays it out again after the answer
// (a resize of the window, the panel shown again): laid out, the bar hid its page text and left the list bare.
TEST_F(CancelView, TheCountStaysOnTheBarWhenTheListIsLaidOutAgain)
{
    struct Case {
        qint32 orders;
        const char* text;
    };
    const Case cases[] = {{0, "共0条"}, {3, "1/1页,共3条"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orders);
        cancels.orders = peers::TradeCancelPeer::madeUpOrders(c.orders);
        ETradeWTCancelView& v = showCancel();
        ASSERT_EQ(v.showDataArray.size(), c.orders);
        auto* pageInfo = namedControl<QLabel>(v, "pageInfoLabel");
        EXPECT_EQ(pageInfo->text().toStdString(), c.text);
        EXPECT_TRUE(pageInfo->isVisible());
        for (const int width : {700, 900}) {
            v.setFrame(QRect(0, 0, width, 300));
            EXPECT_EQ(pageInfo->text().toStdString(), c.text) << width;
            EXPECT_TRUE(pageInfo->isVisible()) << width;
        }
        if (c.orders == 0)
            v.grab().save(QStringLiteral("cancel_list_empty.png"));
    }
}

TEST_F(CancelView, FunctionSixLeavesTheBarsFiguresAlone)
{
    ETradeWTCancelView& v = showCancel(6);
    EXPECT_EQ(v.ntotalline, 3);
    const ETradeFuncBarView* bar = namedControl<ETradeFuncBarView>(v, "barView");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->ntotalline, 0);
    EXPECT_EQ(bar->nmaxpage, 0);
}

TEST_F(CancelView, AnAnswerOfAnotherPageModeIsDroppedAndEndsTheWait)
{
    ETradeWTCancelView& v = showCancel();
    v.startanimate();
    ParseRecv stale = madeAnswer(peers::TradeCancelPeer::columns(), {});
    v.OnReceiveData(7 + 1002, &stale);
    EXPECT_EQ(v.showDataArray.size(), 3) << "the rows stay";
    EXPECT_FALSE(v.m_bbusy);
}

TEST_F(CancelView, TwoSelectedOrdersAreCancelledOneByOneOverTheConfirmedOrders)
{
    ETradeWTCancelView& v = showCancel();
    ASSERT_EQ(v.showDataArray.size(), 3);
    v.selectRows({0, 2});
    QList<QList<qint32>> selectionAtRequest;
    QObject::connect(&server, &peers::TradeServer::requestReceived, &server, [&](const peers::TradeRequest& r) {
        if (r.funcId() != peers::TradeCancelPeer::kCancel)
            return;
        selectionAtRequest.append(v.selectedRows());
        // A re-sort by the code column, descending, tried while the batch runs.
        v.tableViewDidClickTableColumn(1);
    });
    v.getButtonClick(6);
    EXPECT_EQ(choices, QStringList{QStringLiteral("撤单确认|共有2笔委托需要撤单,请确认")});
    EXPECT_TRUE(v.m_bbusy);
    v.getButtonClick(5); // a bar refresh waits for the batch
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("撤单已提交!")});
    EXPECT_EQ(cancels.cancelsReceived(), (QStringList{QStringLiteral("5001"), QStringLiteral("5003")}));
    EXPECT_EQ(selectionAtRequest, (QList<QList<qint32>>{{0, 2}, {2}})) << "each row lets go as its answer comes";
    settleCancel();
    const QList<QPair<qint16, qint32>> all = sent();
    QList<QPair<qint16, qint32>> afterFirstPage = all.mid(1);
    EXPECT_EQ(afterFirstPage, (QList<QPair<qint16, qint32>>{{95, 200}, {95, 200}, {7 + 1004, 1100}}));
    EXPECT_EQ(v.showDataArray.size(), 1);
    EXPECT_EQ(v.m_nsorttype, 0) << "no sort was taken mid-batch";
    EXPECT_EQ(v.m_ncdflag, 0);
}

TEST_F(CancelView, AfterHoursCancelsUseTheirOwnIndexesAndFunction)
{
    cancels.answerAfterHours();
    ETradeWTCancelView& v = showCancel(138, 2);
    v.selectRows({1});
    v.myWtCancel();
    settleCancel();
    v.selectRows({0, 1});
    v.myWtCancel();
    settleCancel();
    cancels.orders = peers::TradeCancelPeer::madeUpOrders(3);
    showCancel(138, 2);
    v.DoCancelSell(); // only the sells: 5002
    settleCancel();
    QList<QPair<qint16, qint32>> cancelsSent;
    for (const auto& s : sent())
        if (s.second == 1384)
            cancelsSent.append(s);
    EXPECT_EQ(cancelsSent, (QList<QPair<qint16, qint32>>{{140, 1384}, {141, 1384}, {141, 1384}, {139, 1384}}));
    EXPECT_EQ(cancels.cancelsReceived(),
              (QStringList{QStringLiteral("5002"), QStringLiteral("5001"), QStringLiteral("5003"), QStringLiteral("5002")}));
    const peers::TradeRequest* last = lastOf(1384);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->fields.value(QStringLiteral("F123")), QStringLiteral("A123456789"));
    EXPECT_EQ(last->fields.value(QStringLiteral("F130")), QStringLiteral("1"));
    EXPECT_EQ(last->fields.value(QStringLiteral("F100")), QStringLiteral("1"));
    EXPECT_EQ(last->fields.value(QStringLiteral("F125")), QString()) << "a hidden column is not the first one";
    EXPECT_EQ(last->fields.value(QStringLiteral("F140")), QStringLiteral("600002"));
}

TEST_F(CancelView, SingleCancelAnswersByFirm)
{
    struct Case {
        qint32 firm;
        bool refuse, filled;
        QString text;
    };
    const QString reason = QStringLiteral("委托已成交,不能撤单");
    const Case cases[] = {
        {0, false, false, QStringLiteral("撤单已提交!")},
        {16, false, false, QStringLiteral("您的申请已提交!")},
        {51, false, false, QStringLiteral("撤单已提交!") + kSummaryTip},
        {0, false, true, QStringLiteral("撤单失败!\r\r证券系统返回的原因:\r") + reason},
        {40, false, true, QStringLiteral("撤单失败!\r\r证券系统返回的原因:\r") + reason},
        {16, false, true, QStringLiteral("您的申请处理失败,原因是:\r") + reason},
        {51, false, true, QStringLiteral("撤单失败!\r\r证券系统返回的原因:\r") + reason + kSummaryTip},
        {0, true, false, QStringLiteral("撤单失败!\r\r证券系统返回的原因:\r不在撤单时间")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        cancels.orders = peers::TradeCancelPeer::madeUpOrders(2);
        if (c.refuse)
            cancels.refuse(QStringLiteral("5001"), QStringLiteral("不在撤单时间"));
        ETradeWTCancelView& v = showCancel();
        if (c.filled) // after the grid listed it
            cancels.orders[0].state = peers::CancellableOrder::State::Filled;
        hub.clientinfos->m_nQsbs = c.firm;
        alerts.clear();
        v.selectRows({0});
        v.myWtCancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
        settleCancel();
        EXPECT_EQ(alerts.first(), c.text);
        EXPECT_EQ(sent()[sent().size() - (c.filled || c.refuse ? 1 : 2)].first, 8);
        cancelView.reset();
    }
}

TEST_F(CancelView, ATimedOutCancelSaysItsOutcomeIsUnknownAndQueriesAgain)
{
    ETradeWTCancelView& v = showCancel();
    // The client gives up on the cancel before the server's answer is read; the late answer changes nothing.
    QObject::connect(&server, &peers::TradeServer::requestReceived, &server, [&](const peers::TradeRequest& r) {
        if (r.funcId() != peers::TradeCancelPeer::kCancel)
            return;
        EXPECT_TRUE(v.m_bbusy);
        ParseRecv lost = timedOut();
        v.OnReceiveData(8, &lost);
    });
    v.selectRows({0});
    v.myWtCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    settleCancel();
    EXPECT_EQ(alerts, QStringList{kUnknown});
    EXPECT_EQ(sent().last().first, 7 + 1004);
    EXPECT_EQ(v.showDataArray.size(), 2) << "the server had cancelled it";
}

// The cancel's answer comes 30 s late against the 25 it may take (1.2 s against 1), on the link that stays open:
// the user reads that its outcome is unknown, then its answer, as the cancel's, and the list asked again shows it.
TEST_F(CancelView, ACancelAnsweredLateShowsItsAnswerAsTheCancels)
{
    ETradeWTCancelView& v = showCancel();
    ETradeComm::Timing timing;
    timing.watchdogTick = std::chrono::milliseconds(50);
    trade.setTiming(timing);
    trade.setNjobtimeout(1);
    peers::TradeReplyPlan late;
    late.delayMs = 1200;
    server.setFunctionPlan(peers::TradeCancelPeer::kCancel, late);
    alerts.clear();
    v.selectRows({0});
    v.myWtCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= 2; },
                                support::kPatienceMs)) << alerts.join('|').toStdString();
    server.setFunctionPlan(peers::TradeCancelPeer::kCancel, std::nullopt);
    settleCancel();
    EXPECT_EQ(alerts, (QStringList{kUnknown, QStringLiteral("此前结果未知的撤单已有应答:\r撤单已提交!")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.showDataArray.size() == 2 && !v.m_bbusy; }, support::kPatienceMs))
        << "the list asked again does not show the cancel done";
}

// Cancels the server carried out and answered with what cannot be read (a text that is neither a table nor an error
// line), at once or after their time ran out. Each may have been done, as one whose answer never came: the user reads
// that its outcome is unknown, never a failure with the server's reason, and the list asked again shows what the
// server did. A late answer that cannot be read adds nothing to what the user was told.
TEST_F(CancelView, ACancelAnsweredWithWhatCannotBeReadIsOfUnknownOutcome)
{
    const peers::TradeServer::Handler carryOut = server.handler(peers::TradeCancelPeer::kCancel);
    server.setHandler(peers::TradeCancelPeer::kCancel, [carryOut](const peers::TradeRequest& r) {
        carryOut(r);
        return QStringLiteral("撤单成功");
    });
    struct Case {
        const char* name;
        QList<qint32> rows;
        int answerAfterMs; // against the 1 s an answer may take
    };
    const Case cases[] = {
        {"a single cancel", {0}, 0},
        {"a batch of two", {0, 1}, 0},
        {"a single cancel answered late", {0}, 1200},
    };
    ETradeComm::Timing timing;
    timing.watchdogTick = std::chrono::milliseconds(50);
    trade.setTiming(timing);
    trade.setNjobtimeout(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cancels.orders = peers::TradeCancelPeer::madeUpOrders(3);
        ETradeWTCancelView& v = showCancel();
        ASSERT_EQ(v.showDataArray.size(), 3);
        peers::TradeReplyPlan plan;
        plan.delayMs = c.answerAfterMs;
        server.setFunctionPlan(peers::TradeCancelPeer::kCancel, plan);
        const qsizetype cancelled = cancels.cancelsReceived().size();
        alerts.clear();
        v.selectRows(c.rows);
        v.myWtCancel();
        // The list asked again comes after every answer of the cancels, late ones included.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return v.showDataArray.size() == 3 - c.rows.size() && !v.m_bbusy && trade.queuedRequests() == 0; },
            support::kPatienceMs))
            << alerts.join('|').toStdString();
        server.setFunctionPlan(peers::TradeCancelPeer::kCancel, std::nullopt);
        EXPECT_EQ(cancels.cancelsReceived().size() - cancelled, c.rows.size());
        EXPECT_EQ(alerts, QStringList{kUnknown}) << alerts.join('|').toStdString();
        EXPECT_EQ(sent().last().first, 7 + 1004);
        cancelView.reset();
    }
}

// The day's orders refused before the wire (the network down, -102) or not answered in time (-100): the list
// says why it is empty instead of "共0条", a day without orders.
TEST_F(CancelView, ADayOrdersListLeftEmptyByARefusalOrATimeOutSaysWhy)
{
    ETradeWTCancelView& v = showCancel(12, 0, true);
    auto* pageInfo = namedControl<QLabel>(v, "pageInfoLabel");
    ETradeComm::Timing timing;
    timing.watchdogTick = std::chrono::milliseconds(50);
    trade.setTiming(timing);
    trade.setNjobtimeout(1);
    const qint32 network = hub.netStat;
    hub.netStat = 0;
    v.getButtonClick(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.m_bbusy; }, support::kPatienceMs));
    EXPECT_TRUE(v.showDataArray.isEmpty());
    EXPECT_EQ(pageInfo->text(), QStringLiteral("查询未发送:网络已断开,请检查网络环境!"));
    hub.netStat = network;

    peers::TradeReplyPlan silent;
    silent.silent = true;
    server.setFunctionPlan(peers::TradeQueryPeer::kDayOrders, silent);
    v.getButtonClick(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.m_bbusy; }, support::kPatienceMs));
    EXPECT_TRUE(v.showDataArray.isEmpty());
    EXPECT_TRUE(pageInfo->text().startsWith(QStringLiteral("查询无应答:"))) << pageInfo->text().toStdString();
    server.setFunctionPlan(peers::TradeQueryPeer::kDayOrders, std::nullopt);
}

TEST_F(CancelView, ACancelHeldOverARelogInShowsItsRealAnswer)
{
    NSReconnObject reconn(&hub);
    reconn.timing = {0, 0};
    const struct {
        const char* name;
        QList<qint32> rows;
        QStringList carriedOut;
    } cases[] = {
        {"one order", {0}, {QStringLiteral("5001")}},
        {"a batch of two", {0, 1}, {QStringLiteral("5001"), QStringLiteral("5002")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cancels.orders = peers::TradeCancelPeer::madeUpOrders(3);
        ETradeWTCancelView& v = showCancel();
        const int relogins = sessions.relogins();
        const qsizetype received = cancels.cancelsReceived().size();
        qsizetype sentBefore = 0;
        for (const peers::TradeRequest& r : server.requests())
            sentBefore += r.funcId() == peers::TradeCancelPeer::kCancel ? 1 : 0;
        alerts.clear();
        // The server has lost the session: the first cancel is answered 423, held over the relogin and written
        // again, and the server carries it out then.
        sessions.loseSession();
        v.selectRows(c.rows);
        v.myWtCancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
        settleCancel();
        EXPECT_EQ(sessions.relogins(), relogins + 1);
        EXPECT_EQ(alerts, QStringList{QStringLiteral("撤单已提交!")}) << "the real answer, not an unknown outcome";
        EXPECT_EQ(cancels.cancelsReceived().mid(received), c.carriedOut);
        qsizetype written = 0;
        for (const peers::TradeRequest& r : server.requests())
            written += r.funcId() == peers::TradeCancelPeer::kCancel ? 1 : 0;
        EXPECT_EQ(written - sentBefore, c.carriedOut.size() + 1) << "the first refused for the lost session";
        EXPECT_EQ(v.showDataArray.size(), 3 - c.rows.size()) << "queried again without the cancelled orders";
        cancelView.reset();
    }
}

TEST_F(CancelView, ABatchSummaryWordsItsFailures)
{
    ETradeWTCancelView& v = showCancel();
    cancels.refuse(QStringLiteral("5002"), QStringLiteral("已报待撤"));
    v.selectRows({0, 1, 2});
    v.myWtCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(alerts.last(), QStringLiteral("撤单已提交!\r\r证券系统返回的原因:\r已报待撤"));
    settleCancel();
    // Every request refused: a failure, whatever the reason left from before.
    alerts.clear();
    cancels.orders = peers::TradeCancelPeer::madeUpOrders(3);
    cancels.refuse(QStringLiteral("5001"), QStringLiteral("撤单过于频繁"));
    showCancel();
    v.selectRows({0, 1});
    v.myWtCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(alerts.last(), QStringLiteral("撤单失败!\r\r证券系统返回的原因:\r已报待撤"));
}

// A cancel of the batch the client could not send (the network went down under the batch) is told not sent, with the
// client's reason, which is not a reason the securities system returned: the summary keeps the server's reason as
// its own, and says no outcome is unknown.
TEST_F(CancelView, ABatchSummaryGivesTheServersReasonNotTheClientsRefusal)
{
    ETradeWTCancelView& v = showCancel();
    // No watchdog step: with the network down it would fail the second cancel before its answer is read.
    ETradeComm::Timing timing;
    timing.watchdogTick = std::chrono::hours(24);
    trade.setTiming(timing);
    cancels.refuse(QStringLiteral("5001"), QStringLiteral("已报待撤"));
    const qint32 network = hub.netStat;
    int cancelsSeen = 0;
    QObject::connect(&server, &peers::TradeServer::requestReceived, &server, [&](const peers::TradeRequest& r) {
        if (r.funcId() == peers::TradeCancelPeer::kCancel && ++cancelsSeen == 2)
            hub.netStat = 0; // the third cancel meets the network down
    });
    v.selectRows({0, 1, 2});
    v.myWtCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    hub.netStat = network;
    EXPECT_EQ(cancels.cancelsReceived(), (QStringList{QStringLiteral("5001"), QStringLiteral("5002")}));
    EXPECT_EQ(alerts.last(), QStringLiteral("撤单已提交!\r\r证券系统返回的原因:\r已报待撤\r\r"
                                            "1笔撤单未发送:\r网络已断开,请检查网络环境!"));
}

// Cancels the trade client refuses before the wire (the network down, the link being rebuilt) or holds for a session
// that does not come back: the user reads that they were not sent and why, never that their outcome is unknown, and
// the server receives none.
TEST_F(CancelView, ACancelThatNeverLeftIsToldNotSentWithItsReason)
{
    const qint32 network = hub.netStat;
    const struct {
        const char* name;
        QList<qint32> rows;
        std::function<void()> fault, mend;
        QString told;
    } cases[] = {
        {"one order, the network down", {0}, [&] { hub.netStat = 0; }, [&] { hub.netStat = network; },
         QStringLiteral("撤单未发送:\r网络已断开,请检查网络环境!")},
        {"a batch of two, the network down", {0, 1}, [&] { hub.netStat = 0; }, [&] { hub.netStat = network; },
         QStringLiteral("2笔撤单未发送:\r网络已断开,请检查网络环境!")},
        {"a batch of three, the link being rebuilt", {0, 1, 2}, [&] { trade.breloginflag = true; },
         [&] { trade.breloginflag = false; }, QStringLiteral("3笔撤单未发送:\r正在断线重连,请稍候重试!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ETradeWTCancelView& v = showCancel();
        const qsizetype received = cancels.cancelsReceived().size();
        alerts.clear();
        c.fault();
        v.selectRows(c.rows);
        v.myWtCancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty() && !v.cancelRunning(); }, support::kPatienceMs));
        c.mend();
        settleCancel();
        EXPECT_EQ(alerts, QStringList{c.told});
        EXPECT_EQ(cancels.cancelsReceived().size(), received);
        EXPECT_EQ(v.showDataArray.size(), 3);
        cancelView.reset();
    }
}

// The server refuses the cancels under a sign of its own choosing, "R" among them: a refusal the server wrote went on
// the wire, whatever its sign, and reads as the server's refusal, never as a cancel the client did not send. The
// same for the list the server refuses that way: a failed query, not one that never went out.
TEST_F(CancelView, AServersRefusalUnderAnySignIsNeverToldNotSent)
{
    const struct {
        const char* name;
        QString answer;
        QList<qint32> rows;
        QString told;
    } cases[] = {
        {"one order, sign R", QStringLiteral("R|-64|已报待撤"), {0},
         QStringLiteral("撤单失败!\r\r证券系统返回的原因:\r已报待撤")},
        {"a batch of two, sign R", QStringLiteral("R|-64|已报待撤"), {0, 1},
         QStringLiteral("撤单失败!\r\r证券系统返回的原因:\r已报待撤")},
        {"a batch of two, sign R number -101", QStringLiteral("R|-101|撤单过于频繁"), {0, 1},
         QStringLiteral("撤单失败!\r\r证券系统返回的原因:\r撤单过于频繁")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ETradeWTCancelView& v = showCancel();
        peers::TradeReplyPlan refused;
        refused.text = c.answer;
        server.setFunctionPlan(peers::TradeCancelPeer::kCancel, refused);
        const qsizetype sentBefore = server.requests().size();
        alerts.clear();
        v.selectRows(c.rows);
        v.myWtCancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty() && !v.cancelRunning(); }, support::kPatienceMs));
        server.setFunctionPlan(peers::TradeCancelPeer::kCancel, std::nullopt);
        settleCancel();
        EXPECT_EQ(alerts, QStringList{c.told});
        EXPECT_GE(server.requests().size(), sentBefore + c.rows.size()) << "not on the wire";
        cancelView.reset();
    }

    // The list refused under the sign R: the grid says the query failed, with the server's reason.
    peers::TradeReplyPlan refused;
    refused.text = QStringLiteral("R|-5|查询功能暂停使用");
    server.setFunctionPlan(peers::TradeCancelPeer::kDayOrders, refused);
    ETradeWTCancelView& v = showCancel();
    server.setFunctionPlan(peers::TradeCancelPeer::kDayOrders, std::nullopt);
    const auto* read = v.findChild<QLabel*>(QStringLiteral("pageInfoLabel"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text(), QStringLiteral("查询失败:查询功能暂停使用"));
}

TEST_F(CancelView, RefusalsAndDeclinesSendNothing)
{
    ETradeWTCancelView& v = showCancel();
    const qsizetype before = sent().size();
    namedControl<QTableView>(v, "myTableView")->clearSelection();
    v.getButtonClick(6);
    ASSERT_EQ(choices.size(), 1);
    EXPECT_TRUE(choices.last().startsWith(
        QStringLiteral("撤单确认|请选择您要撤销的交易单,用Command或者Shift键可以选中多条一起撤销！")));

    answer = 0; // "取消"
    v.selectRows({0});
    v.myWtCancel();
    EXPECT_EQ(choiceText(), QStringLiteral("请确认以下信息:\r\r操作类别:   股票撤单\r买卖方向:   买入\r证券代码:   "
                                           "600001\r证券名称:   证券1\r合同编号:   5001\r"));
    v.selectRows({0, 1});
    v.myWtCancel();
    QTest::qWait(20);
    EXPECT_FALSE(v.m_bbusy);
    EXPECT_EQ(sent().size(), before);

    // A page of sells only has no buy to cancel.
    answer = 1;
    v.m_ncdflag = 0;
    v.rawDataArray.removeFirst();
    v.rawDataArray.removeLast();
    v.SortDataArray();
    v.DoCancelBuy();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(alerts.last(), QStringLiteral("未找到对应类型的委托单!"));
    EXPECT_FALSE(v.m_bbusy);
    EXPECT_EQ(sent().size(), before);
}

TEST_F(CancelView, ACancelledSameDayOrderIsRefusedAndAShortRowDoesNothingOnClick)
{
    ETradeWTCancelView& v = showCancel(12, 0, true);
    QList<QPair<qint32, QString>> columns;
    QStringList row;
    for (qint32 i = 0; i < 14; ++i) {
        columns.append({i == 1 ? 140 : 900 + i, QStringLiteral("c%1").arg(i)});
        row.append(i == 13 ? QStringLiteral("已撤单") : QStringLiteral("x%1").arg(i));
    }
    ParseRecv answer12 = madeAnswer(columns, {row, {QStringLiteral("1")}});
    v.OnReceiveData(12 + 1004, &answer12);
    ASSERT_EQ(v.showDataArray.size(), 2);
    v.selectRows({0});
    v.myWtCancel();
    EXPECT_EQ(alerts, QStringList{QStringLiteral("该记录不允许撤单!")});
    EXPECT_TRUE(choices.isEmpty());
    v.singleClick();
    EXPECT_EQ(mainView.calls, (QList<MainViewCall>{{QStringLiteral("hq"), QStringLiteral("x1"), -1, 6001, -1, 1}}));
    EXPECT_EQ(v.objectValue(0, 5), QString());
    // Without the code column a click opens nothing.
    ParseRecv noCode = madeAnswer({{146, QStringLiteral("委托编号")}}, {{QStringLiteral("1")}});
    v.OnReceiveData(12 + 1004, &noCode);
    v.selectRows({0});
    v.singleClick();
    EXPECT_EQ(mainView.calls.size(), 1);
}

// A fund or product grid with its rows made up in place (these kinds are never listed by the loopback server).
class FundCancelView : public CancelView {
protected:
    ETradeWTCancelView& showFund(qint32 kind, bool plan, const QList<QPair<qint32, QString>>& columns,
                                 const QList<QStringList>& rows)
    {
        cancelView = std::make_unique<ETradeWTCancelView>(&hub, QRect(0, 0, 900, 300), kind);
        (kind == 1 ? cancelView->m_bjjzndtcx : cancelView->m_blczndtcx) = plan;
        const qint32 q = cancelView->GetQueryindexFromTag();
        cancelView->npagemode = ETradeWTCancelView::kFirstPage;
        ParseRecv answer = madeAnswer(columns, rows);
        cancelView->OnReceiveData(q + 1004, &answer);
        cancelView->selectRows({0});
        return *cancelView;
    }
};

const QList<QPair<qint32, QString>> kPlanColumns = {
    {146, QStringLiteral("合同号")},   {402, QStringLiteral("基金代码")}, {403, QStringLiteral("基金名称")},
    {417, QStringLiteral("基金账号")}, {426, QStringLiteral("公司代码")}, {1228, QStringLiteral("周期")},
    {449, QStringLiteral("扣款日")},   {234, QStringLiteral("期满类型")}, {1227, QStringLiteral("期满值")},
    {126, QStringLiteral("开始日期")}, {127, QStringLiteral("结束日期")}, {405, QStringLiteral("金额")},
    {169, QStringLiteral("流水号")},   {142, QStringLiteral("委托日期")}};

QStringList planRow(const QString& period, const QString& day, const QString& type)
{
    return {QStringLiteral("P77"), QStringLiteral("110011"), QStringLiteral("成长基金"), QStringLiteral("F0001"),
            QStringLiteral("98"),  period, day, type, QStringLiteral("12"), QStringLiteral("20260105"),
            QStringLiteral("20271231"), QStringLiteral("500"), QStringLiteral("L9"), QStringLiteral("20260101")};
}

TEST_F(FundCancelView, PlanConfirmationsNameTheSendDayAndTheExpiry)
{
    struct Case {
        QString period, day, type;
        bool newStyle;
        QString text;
    };
    const QString head = QStringLiteral("请确认以下信息:\r\r操作类别: 撤销智能定投\r合同号: P77\r基金代码: 110011\r基金名称: "
                                        "成长基金\r基金账号: F0001\r扣款周期: ");
    const QString tail = QStringLiteral("\r\r\r\r\r\r\r\r");
    const Case cases[] = {
        {QStringLiteral("0"), QStringLiteral("8"), QStringLiteral("1"), false,
         head + QStringLiteral("每月\r周期发送日: 8号\r每期投资金额: 500元\r期满条件: 申请次数\r到期次数: 12次\r") + tail},
        {QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("0"), false,
         head + QStringLiteral("每周\r周期发送日: 星期二\r每期投资金额: 500元\r期满条件: 日期区间\r开始日期: 2026年01月05日\r"
                               "结束日期: 2027年12月31日\r") + tail},
        {QStringLiteral("3"), QStringLiteral("6"), QStringLiteral("7"), false,
         head + QStringLiteral("每周\r周期发送日: \r每期投资金额: 500元\r期满条件: \r") + tail},
        {QStringLiteral("0"), QStringLiteral("8"), QStringLiteral("1"), true,
         QStringLiteral("请确认以下信息:\r\r操作类别: 新版定时定额撤销\r合  同  号: P77\r基金代码: 110011\r基金名称: 成长基金\r"
                        "基金账号: F0001\r扣款周期: 每月\r周期发送日: 8号\r\r\r\r\r\r")},
    };
    answer = 0;
    for (const Case& c : cases) {
        hub.clientinfos->tradeccf.m_bjjzndtex = c.newStyle;
        ETradeWTCancelView& v = showFund(1, true, kPlanColumns, {planRow(c.period, c.day, c.type)});
        v.myWtCancel();
        EXPECT_EQ(choiceText(), c.text);
    }
}

TEST_F(FundCancelView, APlanCancelSendsItsExpiryValueUnchangedAndTellsTheOutcome)
{
    hub.clientinfos->tradeccf.m_bjjzndtex = false;
    hub.clientinfos->m_nQsbs = 76;
    ETradeWTCancelView& v = showFund(1, true, kPlanColumns, {planRow(QStringLiteral("0"), QStringLiteral("8"), QStringLiteral("1"))});
    peers::TradeReplyPlan noNumber;
    noNumber.text = QStringLiteral("0|ok\r\nF146|合同号|0|\r\n");
    server.planReplies({noNumber});
    v.myWtCancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    ASSERT_TRUE(lastOf(2132));
    const peers::TradeRequest& r = *lastOf(2132);
    EXPECT_EQ(r.reqIndex(), 93);
    EXPECT_EQ(r.fields.value(QStringLiteral("F1227")), QStringLiteral("12"));
    EXPECT_EQ(r.fields.value(QStringLiteral("F146")), QStringLiteral("P77"));
    EXPECT_EQ(r.fields.value(QStringLiteral("F1228")), QStringLiteral("0"));
    EXPECT_EQ(r.fields.value(QStringLiteral("F405")), QStringLiteral("500"));
    EXPECT_EQ(r.fields.value(QStringLiteral("F169")), QStringLiteral("L9"));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("撤销定时定额已提交")});
    settleCancel();
    EXPECT_EQ(sent().last().first, 84 + 1004) << "the plans are queried again";
}

// A plan cancel is told as the stock cancels are: one that never left is not sent, with the client's reason; only
// the server's own answer is a refusal, in the plan's refusal words; one written and not answered in time is of
// unknown outcome and the plans are asked again, and its answer, come late on the link that stays open, is shown
// as the plan cancel's.
TEST_F(FundCancelView, APlanCancelTellsNotSentUnknownRefusedAndLateApart)
{
    hub.clientinfos->tradeccf.m_bjjzndtex = false;
    hub.clientinfos->m_nQsbs = 76;
    const qint32 network = hub.netStat;
    ETradeComm::Timing timing;
    timing.watchdogTick = std::chrono::milliseconds(50);
    trade.setTiming(timing);
    trade.setNjobtimeout(1);
    // The client's clock moves only when the test moves it: a late answer is late because the test let the answer's
    // time run out, not because the machine happened to be quick, and no silence of the link is judged meanwhile.
    // Shared with the client, which outlives this test.
    const auto clockMs = std::make_shared<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
    trade.setClock([clockMs] { return *clockMs; });
    peers::TradeReplyPlan refused;
    refused.text = QStringLiteral("F|-9|超过撤单时间");
    peers::TradeReplyPlan late;
    late.delayMs = 3000; // the answer's time is made to run out meanwhile
    late.text = QStringLiteral("0|ok\r\nF146|合同号|0|\r\n");
    // A text that is neither a table nor an error line: the plan may have been cancelled, as with no answer.
    peers::TradeReplyPlan unreadable;
    unreadable.text = QStringLiteral("撤销成功");
    peers::TradeReplyPlan unreadableLate = unreadable;
    unreadableLate.delayMs = late.delayMs;
    const QString unknown = QStringLiteral("撤销定时定额结果未知,已重新查询,请核对!");
    const struct {
        const char* name;
        std::function<void()> fault;
        std::optional<peers::TradeReplyPlan> plan;
        bool written, queriedAgain;
        QStringList told;
    } cases[] = {
        {"the network down", [&] { hub.netStat = 0; }, std::nullopt, false, false,
         {QStringLiteral("撤销定时定额未发送:\r网络已断开,请检查网络环境!")}},
        {"refused by the server", [] {}, refused, true, false,
         {QStringLiteral("错误种类:F 错误代码:-9 错误信息:超过撤单时间")}},
        {"answered late", [] {}, late, true, true,
         {unknown, QStringLiteral("此前结果未知的撤销定时定额已有应答:\r撤销定时定额已提交")}},
        {"answered with what cannot be read", [] {}, unreadable, true, true, {unknown}},
        {"answered late with what cannot be read", [] {}, unreadableLate, true, true, {unknown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ETradeWTCancelView& v =
            showFund(1, true, kPlanColumns, {planRow(QStringLiteral("0"), QStringLiteral("8"), QStringLiteral("1"))});
        const qsizetype requests = server.requests().size();
        server.setFunctionPlan(2132, c.plan);
        alerts.clear();
        c.fault();
        v.myWtCancel();
        if (c.plan && c.plan->delayMs > 0) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const QList<peers::TradeRequest> since = server.requests().mid(requests);
                    return std::any_of(since.begin(), since.end(),
                                       [](const peers::TradeRequest& r) { return r.funcId() == 2132; });
                },
                support::kPatienceMs));
            *clockMs += 1001; // past the 1 s the answer may take
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() >= c.told.size() && !v.cancelRunning(); },
                                    support::kPatienceMs))
            << alerts.join('|').toStdString();
        hub.netStat = network;
        settleCancel();
        bool written = false, queriedAgain = false;
        const auto look = [&] {
            written = queriedAgain = false;
            for (const peers::TradeRequest& r : server.requests().mid(requests)) {
                written = written || r.funcId() == 2132;
                queriedAgain = queriedAgain || (written && r.reqIndex() == 84 + 1004);
            }
        };
        // The plans asked again are answered after the cancel's own answer, a late one included: once they are
        // shown, whatever the cancel's answer adds has been told.
        if (c.queriedAgain)
            EXPECT_TRUE(QTest::qWaitFor([&] { return look(), queriedAgain && !v.m_bbusy && !trade.queuedRequests(); },
                                        support::kPatienceMs));
        settleCancel();
        server.setFunctionPlan(2132, std::nullopt);
        EXPECT_EQ(alerts, c.told);
        look();
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(queriedAgain, c.queriedAgain) << "the plans asked again after the cancel";
        cancelView.reset();
    }
}

TEST_F(FundCancelView, AFundOrderCancelSendsTheRowAndFirm40SaysItFailed)
{
    hub.clientinfos->m_nQsbs = 40;
    const QList<QPair<qint32, QString>> columns = {
        {146, QStringLiteral("合同号")},   {402, QStringLiteral("基金代码")}, {403, QStringLiteral("基金名称")},
        {417, QStringLiteral("基金账号")}, {426, QStringLiteral("公司代码")}, {306, QStringLiteral("业务")},
        {142, QStringLiteral("日期")},     {414, QStringLiteral("份额")},     {405, QStringLiteral("金额")}};
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    peers::TradeReplyPlan refusal;
    refusal.text = QStringLiteral("F|-9|超过撤单时间");
    server.planReplies({refusal});
    ETradeWTCancelView& v = showFund(1, false, columns,
                                     {{QStringLiteral("W5"), QStringLiteral("110011"), QStringLiteral("成长基金"),
                                       QStringLiteral("F0001"), QStringLiteral("98"), QStringLiteral("申购"),
                                       today, QStringLiteral("0"), QStringLiteral("1000")}});
    v.myWtCancel();
    EXPECT_EQ(choiceText(), QStringLiteral("请确认以下信息:\r\r操作类别: 基金撤单\r买卖方向: 申购\r基金代码: 110011\r"
                                           "基金名称: 成长基金\r合同编号: W5\r"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, support::kPatienceMs));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("基金撤单请求处理失败!\r\r证券系统返回的原因是:\r超过撤单时间")});
    const peers::TradeRequest* r = lastOf(2102);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reqIndex(), 54);
    for (const auto& [key, value] : {std::pair{"F146", "W5"}, {"F404", "0"}, {"F405", "1000"}})
        EXPECT_EQ(r->fields.value(QString::fromLatin1(key)), QString::fromUtf8(value)) << key;
    EXPECT_EQ(r->fields.value(QStringLiteral("F142")), today);
    EXPECT_FALSE(v.m_bbusy);
}

TEST_F(CancelView, ScreenShowsTheDaysOrders)
{
    cancels.orders = peers::TradeCancelPeer::madeUpOrders(8);
    ETradeWTCancelView& v = showCancel();
    v.selectRows({1, 3});
    QTest::qWait(20);
    QDir().mkpath(QStringLiteral("screens"));
    const QImage image = v.grab().toImage();
    ASSERT_TRUE(image.save(QStringLiteral("screens/cancel_view.png")));
    EXPECT_EQ(v.objectValue(1, 7), QStringLiteral("600008"));
    EXPECT_EQ(v.columns().first().title, QStringLiteral("委托编号"));
    // The text colour follows the side: buys and sells differ.
    EXPECT_NE(v.rowColor(0), v.rowColor(1));
}

} // namespace

TEST(CancelViewPlain, ThePlainViewHasNoControlsAndTheBaseSettings)
{
    auto view = std::make_unique<ETradeWTCancelView>(QRect(0, 0, 300, 200));
    EXPECT_EQ(view->findChild<QTableView*>(), nullptr);
    EXPECT_EQ(view->findChild<ETradeFuncBarView*>(), nullptr);
    EXPECT_EQ(view->tag, 0);
    EXPECT_EQ(view->m_nsortcol, -1);
    EXPECT_EQ(view->m_nsorttype, 0);
    EXPECT_FALSE(view->m_bclickcolflag);
    EXPECT_EQ(view->eGetData, nullptr);
    view.reset(); // and it goes without a table to let go of
}
