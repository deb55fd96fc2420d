/*
 * Takes each test through a whole login before its body starts, then lets it show a query and
 * check what the grid asked for. SetUp starts the server, writes its port into the configuration
 * and waits for the connection, then for the login. show() sets the query, runs the appearance
 * steps and waits in settle() until the grid is idle. The test can then read sentPages(),
 * mainView.calls and alerts.
 */
#pragma once
// The query grid over a real data hub logged in to the in-process loopback trade server (whose paged tables start
// empty), the hub's clock fixed, the alerts and the main view's screen and trade requests recorded; answers can
// also be made up in place.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/AlertService.h"
#include "platform/Bundle.h"
#include "platform/UserFolders.h"
#include "support/NamedControl.h"
#include "ui/trade/ETradeUserInfoView.h"

#include "TradeLoginRoad.h"
#include "peers/TradeQueryPeer.h"
#include "peers/TradeSessionPeer.h"
#include "support/MarketMoment.h"
#include "support/Patience.h"

#include <QDir>

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// What the grid asked of the main view.
struct MainViewCall {
    QString kind; // "hq" or "trade"
    QString code;
    qint32 setcode = 0, typeID = 0, one = 0, two = 0;
    // Compares every member, so a test can match a whole call, or a list of them, in one
    // expectation.
    bool operator==(const MainViewCall&) const = default;
};

// Lets gtest print a failed comparison in readable form, such as hq(600000,1,2,0,0).
inline std::ostream& operator<<(std::ostream& os, const MainViewCall& c)
{
    return os << c.kind.toStdString() << "(" << c.code.toStdString() << "," << c.setcode << "," << c.typeID << ","
              << c.one << "," << c.two << ")";
}

// Logs only getHQProcess and getTradeProcess, and drops the latter's last text argument. The other
// overrides do nothing or answer 0 or nullopt, so the grid is never given a next or previous
// stock.
class MainViewRecorder : public OperProcessDelegate {
public:
    QList<MainViewCall> calls;
    qint32 getHQCurrFunc() override { return 0; }
    qint32 getTradeCurrFunc() override { return 0; }
    void getHQProcess(QString code, qint32 setcode, qint32 typeID, qint32 one, qint32 two) override
    {
        calls.append({QStringLiteral("hq"), code, setcode, typeID, one, two});
    }
    void getKeyBoardEvent(QKeyEvent*) override {}
    void getTradeProcess(QString code, qint32 setcode, qint32 typeID, qint32 one, qint32 two,
                         QString) override
    {
        calls.append({QStringLiteral("trade"), code, setcode, typeID, one, two});
    }
    void getTheTitleName(const QString&) override {}
    void getTheGridType() override {}
    std::optional<StockInfo> getNextStockInfo(const QString&, qint32) override { return std::nullopt; }
    std::optional<StockInfo> getPreStockInfo(const QString&, qint32) override { return std::nullopt; }
    void closeKeyBoard() override {}
    void startReconnect() override {}
};

// A successful answer with visible columns of those field ids and those rows.
inline ParseRecv madeAnswer(const QList<QPair<qint32, QString>>& columns, const QList<QStringList>& rows)
{
    ParseRecv answer;
    answer.bsucflag = true;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        RecvField field;
        field.index = qint32(i);
        field.nvisibleindex = qint32(i);
        field.m_dwFieldId = columns[i].first;
        field.m_sFieldName = columns[i].second;
        field.maxwidth = 80;
        answer.sFieldColstr.append(field);
        // Leads from a field id, as decimal text, to its column: with ids 140 and 141, "141" gives
        // 1. If an id is repeated, the last column wins.
        answer.coldict.insert(QString::number(columns[i].first), i);
    }
    answer.sData = rows;
    answer.nrownum = qint16(rows.size());
    answer.sessionID = 0;
    return answer;
}

inline QList<QStringList> codeRows(qint32 count)
{
    QList<QStringList> rows;
    // Codes count from 1 and names from 0: a count of 2 gives 000001 with 证券0 and 000002 with 证券1.
    // A count of 0 gives no rows.
    for (qint32 i = 0; i < count; ++i)
        rows.append({QStringLiteral("%1").arg(i + 1, 6, 10, QLatin1Char('0')), QStringLiteral("证券%1").arg(i)});
    return rows;
}

class QueryViewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        hub.now = [] { return QDateTime(QDate(2026, 12, 12), QTime(10, 0)); };
        platform::setAlertHandler([this](const QString& text) {
            alerts.append(text);
            return 1;
        });
        sessions.clock = [] { return support::tradingMorning(); };
        // Port 0 lets the system pick a free port, so listening has to come before the
        // configuration that carries serverPort().
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        sessions.addAccount(peers::TradeSessionPeer::sampleAccount());
        for (const qint32 funcId : {peers::TradeQueryPeer::kPositions, peers::TradeQueryPeer::kDayOrders,
                                    peers::TradeQueryPeer::kDayDeals, peers::TradeQueryPeer::kHistoryOrders,
                                    peers::TradeQueryPeer::kHistoryDeals})
            queries.setRows(funcId, {});
        ASSERT_TRUE(writeLoopbackTradeConfig(QDir(dir.filePath(QStringLiteral("bundle"))), server.serverPort()));
        prepareLoopbackLogin(hub);
        ASSERT_TRUE(hub.clientinfos);
        ASSERT_EQ(trade.connect(false, false, 0), 1);
        // The handshake starts only once the connection is up, and banksLoaded ends the wait for
        // the login. qWaitFor keeps the event loop running meanwhile, so socket events are still
        // handled.
        ASSERT_TRUE(QTest::qWaitFor([this] { return trade.m_bconokflag; }, support::kPatienceMs));
        login.exchange.StartSSLShake();
        ASSERT_TRUE(QTest::qWaitFor([this] { return login.banksLoaded; }, support::kPatienceMs));
        // Drops whatever the login raised, so a test sees only the alerts of its own steps.
        alerts.clear();
    }
    void TearDown() override
    {
        view.reset();
        platform::setAlertHandler({});
        platform::UserFolders::setRoot(QString());
        platform::Bundle::setResourceRoot(QString());
    }

    // The grid as the trade body shows it: query number, frame, flags, then the two appearance steps.
    ETradeUserInfoView& show(qint32 query, bool bar = true, qint32 kind = 2)
    {
        // kind counts only on the first call, which builds the grid; later calls reuse that grid
        // and ignore the argument.
        if (!view) {
            view = std::make_unique<ETradeUserInfoView>(&hub, QRect(0, 0, 900, 300), kind);
            view->setOperProcessDelegate(&mainView);
            view->show();
        }
        view->tag = query;
        view->toolbarShowFlag = bar;
        view->setFrame(QRect(0, 0, 900, 300));
        view->onviewWillAppear();
        view->onviewDidAppear();
        settle();
        return *view;
    }

    // Waits until the grid's requests have been answered and the grid is no longer busy.
    void settle()
    {
        // A grid that is not busy may still have requests queued, so both conditions must hold. A
        // timeout is recorded as a failure but the test goes on. Call this only after show() has
        // built the grid.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !view->m_bbusy && trade.queuedRequests() == 0; },
                                    support::kPatienceMs));
        QTest::qWait(5);
    }

    // Page ids of the grid's requests as the server received them, in order.
    QList<qint16> sentPages() const
    {
        // The server's log covers the whole connection, so only requests whose objIndex matches
        // the grid's tradeindex are kept. Without a grid the list stays empty.
        QList<qint16> out;
        for (const peers::TradeRequest& r : server.requests())
            if (view && r.objIndex() == view->tradeindex)
                out.append(r.reqIndex());
        return out;
    }

    QTemporaryDir dir;
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    // Declared before view so that the delegate the grid was given outlives it. In the same way
    // server precedes the peers built on it, and hub precedes login.
    MainViewRecorder mainView;
    std::unique_ptr<ETradeUserInfoView> view;
    QStringList alerts;
    peers::TradeServer server;
    peers::TradeSessionPeer sessions{server};
    peers::TradeQueryPeer queries{server, sessions};
    LoginRoad login{hub};
};
