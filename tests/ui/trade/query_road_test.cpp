// The query grid against the in-process loopback trade server: logged in with a real key exchange, then the
// day's orders, the positions with the funds bar, and a long answer paged through 600 rows at a time.

#include "QueryViewFixture.h"

#include "peers/TradeQueryPeer.h"
#include "peers/TradeSessionPeer.h"
#include "support/Patience.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>

namespace {

class QueryRoad : public QueryViewFixture {
protected:
    void SetUp() override
    {
        QueryViewFixture::SetUp();
        // The account's own tables.
        accountTables = std::make_unique<peers::TradeQueryPeer>(server, sessions);
    }
    void settle(ETradeUserInfoView&) { QueryViewFixture::settle(); }

    const peers::TradeRequest* lastOf(qint32 funcId) const
    {
        for (qsizetype i = server.requests().size() - 1; i >= 0; --i)
            if (server.requests()[i].funcId() == funcId)
                return &server.requests()[i];
        return nullptr;
    }

    void saveShot(QWidget& w, const QString& name)
    {
        const QString folder = QDir::current().filePath(QStringLiteral("screens"));
        QDir().mkpath(folder);
        EXPECT_TRUE(w.grab().save(QDir(folder).filePath(name)));
    }

    std::unique_ptr<peers::TradeQueryPeer> accountTables;
};

TEST_F(QueryRoad, DayOrdersFillTheGrid)
{
    ETradeUserInfoView& v = show(12);
    settle(v);
    const peers::TradeRequest* request = lastOf(peers::TradeQueryPeer::kDayOrders);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->reqIndex(), 12 + 1004);
    EXPECT_EQ(request->objIndex(), v.tradeindex);
    EXPECT_EQ(request->fields.value(QStringLiteral("F1287")), QStringLiteral("1"));
    EXPECT_EQ(request->fields.value(QStringLiteral("F1288")), QStringLiteral("600"));
    EXPECT_EQ(request->fields.value(QStringLiteral("F1289")), QStringLiteral("1800000"));
    ASSERT_EQ(v.showDataArray.size(), 3);
    EXPECT_EQ(v.objectValue(1, 0), QStringLiteral("000001"));
    EXPECT_EQ(v.m_zqdmindex, 1);
    EXPECT_EQ(namedControl<QLabel>(v, "pageInfoLabel")->text(), QStringLiteral("1/1页,共3条"));
    EXPECT_TRUE(alerts.isEmpty());
}

// The day's orders in the grid; then the server writes a page of them again (another day's order, under the grid's
// key) right behind the heartbeat's answer, while no query of the grid waits: the trade client pairs it with no
// request, and the grid keeps its three rows.
TEST_F(QueryRoad, APageNoQueryWaitedForLeavesTheRowsAsTheyWere)
{
    ETradeUserInfoView& v = show(12);
    settle(v);
    ASSERT_EQ(v.showDataArray.size(), 3);
    const peers::TradeRequest* asked = lastOf(peers::TradeQueryPeer::kDayOrders);
    ASSERT_TRUE(asked);
    peers::TradeReplyPlan heartbeat;
    heartbeat.trailing = peers::buildTradeReply(
        asked->transkey, server.sessionId(),
        peers::tradeTable({{140, QStringLiteral("证券代码")}, {141, QStringLiteral("证券名称")}},
                          {{QStringLiteral("600036"), QStringLiteral("招商银行")}}),
        peers::TradeReplyPlan{}, server.cipher());
    server.setFunctionPlan(0, heartbeat);
    const qsizetype requests = server.requests().size();
    hub.startSendCHB();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return server.requests().size() > requests && trade.queuedRequests() == 0 && !trade.brecvingflag() &&
                   trade.answersToHandOver() == 0;
        },
        support::kPatienceMs));
    server.setFunctionPlan(0, std::nullopt);
    EXPECT_EQ(v.showDataArray.size(), 3);
    EXPECT_EQ(v.objectValue(1, 0), QStringLiteral("000001"));
    EXPECT_EQ(namedControl<QLabel>(v, "pageInfoLabel")->text(), QStringLiteral("1/1页,共3条"));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('|').toStdString();
}

TEST_F(QueryRoad, PositionsBringTheFundsBar)
{
    ETradeUserInfoView& v = show(6);
    settle(v);
    const peers::TradeRequest* funds = lastOf(104);
    ASSERT_TRUE(funds) << "the funds follow the positions' first page";
    EXPECT_EQ(funds->reqIndex(), 10);
    ASSERT_EQ(v.showDataArray.size(), 3);
    const st_zjgfinfo& f = hub.clientinfos->stzjgf;
    qint32 shown = 0;
    for (int c = 0; c < 3; ++c)
        shown += f.zzc[c] > 0.00001 ? 1 : 0;
    EXPECT_GE(shown, 2);
    EXPECT_EQ(namedControl<ETradeFuncBarView>(v, "barView")->height(), 25 * shown);
    const QLabel* rmbInfo = namedControl<QLabel>(v, "rmbInfoLabel");
    EXPECT_FALSE(rmbInfo->isHidden());
    EXPECT_TRUE(rmbInfo->text().startsWith(QStringLiteral("人民币: 余额:100000.00"))) << rmbInfo->text().toStdString();
    v.resize(900, 300);
    saveShot(v, QStringLiteral("query_positions.png"));
}

TEST_F(QueryRoad, RefusedPositionsAndFundsStillBringTheFundsBar)
{
    // The last funds shown name all three currencies; a refused funds answer keeps them.
    for (int c = 0; c < 3; ++c)
        hub.clientinfos->stzjgf.zzc[c] = 1000;
    hub.clientinfos->fundsAnswered = true;
    server.setHandler(peers::TradeQueryPeer::kPositions,
                      [](const peers::TradeRequest&) { return QStringLiteral("F|-10|持仓查询失败"); });
    server.setHandler(104, [](const peers::TradeRequest&) { return QStringLiteral("F|-11|资金查询失败"); });
    ETradeUserInfoView& v = show(6);
    settle(v);
    const peers::TradeRequest* funds = lastOf(104);
    ASSERT_TRUE(funds) << "the funds follow a refused first page too";
    EXPECT_EQ(funds->reqIndex(), 10);
    EXPECT_TRUE(v.showDataArray.isEmpty());
    EXPECT_EQ(namedControl<ETradeFuncBarView>(v, "barView")->height(), 75) << "the bar is laid out again";
}

// The positions refused and the funds answered: the funds line shows what the funds answer gave and reads what no
// answer gave as "--", never the 0 of positions nobody counted; the bar names the query that failed. Positions
// answered with none are a market value of 0, which the line shows.
TEST_F(QueryRoad, TheFundsLineShowsOnlyWhatAnAnswerGave)
{
    using Columns = QList<QPair<qint32, QString>>;
    const Columns cash = {{132, QStringLiteral("币种")}, {300, QStringLiteral("余额")}, {301, QStringLiteral("可用")},
                          {302, QStringLiteral("可取")}, {161, QStringLiteral("冻结")}, {280, QStringLiteral("在途")}};
    const QStringList cashRow = {QStringLiteral("0"), QStringLiteral("100000.00"), QStringLiteral("90000.00"),
                                 QStringLiteral("90000.00"), QStringLiteral("0"), QStringLiteral("0")};
    struct Case {
        const char* name;
        bool positionsRefused;
        Columns more;      // the funds answer's columns beside the cash ones
        QStringList moreRow;
        const char* line;
        const char* bar;
    };
    const Case cases[] = {
        {"funds with their total", true, {{310, QStringLiteral("总资产")}}, {QStringLiteral("136210.00")},
         "人民币: 余额:100000.00  可用:90000.00  可取:90000.00  股票市值:--  资产:136210.00  盈亏:--",
         "持仓查询失败:系统忙"},
        {"funds without a total", true, {}, {},
         "人民币: 余额:100000.00  可用:90000.00  可取:90000.00  股票市值:--  资产:--  盈亏:--", "持仓查询失败:系统忙"},
        {"funds with an empty total", true, {{310, QStringLiteral("总资产")}}, {QString()},
         "人民币: 余额:100000.00  可用:90000.00  可取:90000.00  股票市值:--  资产:--  盈亏:--", "持仓查询失败:系统忙"},
        {"funds with their market value, profit and total", true,
         {{205, QStringLiteral("参考市值")}, {204, QStringLiteral("浮动盈亏")}, {310, QStringLiteral("总资产")}},
         {QStringLiteral("36210.00"), QStringLiteral("8410.00"), QStringLiteral("136210.00")},
         "人民币: 余额:100000.00  可用:90000.00  可取:90000.00  股票市值:36210.00  资产:136210.00  盈亏:8410.00",
         "持仓查询失败:系统忙"},
        {"funds with their market value only", true, {{205, QStringLiteral("参考市值")}}, {QStringLiteral("36210.00")},
         "人民币: 余额:100000.00  可用:90000.00  可取:90000.00  股票市值:36210.00  资产:136210.00  盈亏:--",
         "持仓查询失败:系统忙"},
        {"no positions held", false, {{310, QStringLiteral("总资产")}}, {QStringLiteral("100000.00")},
         "人民币: 余额:100000.00  可用:90000.00  可取:90000.00  股票市值:0.00  资产:100000.00  盈亏:0.00", "共0条"},
    };
    accountTables->setRows(peers::TradeQueryPeer::kPositions, {});
    bool shown = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peers::TradeReplyPlan refusal;
        refusal.text = QStringLiteral("F|-10|系统忙");
        server.setFunctionPlan(peers::TradeQueryPeer::kPositions,
                               c.positionsRefused ? std::optional(refusal) : std::nullopt);
        const QList<QStringList> rows = {cashRow + c.moreRow};
        const Columns columns = cash + c.more;
        server.setHandler(104, [columns, rows](const peers::TradeRequest&) { return peers::tradeTable(columns, rows); });
        if (!shown) {
            show(6);
            shown = true;
        } else {
            view->getButtonClick(5);
        }
        settle(*view);
        const QLabel* line = namedControl<QLabel>(*view, "rmbInfoLabel");
        EXPECT_EQ(line->text().toStdString(), c.line);
        EXPECT_TRUE(line->isVisible());
        const QLabel* bar = namedControl<QLabel>(*view, "pageInfoLabel");
        EXPECT_EQ(bar->text().toStdString(), c.bar);
        EXPECT_TRUE(bar->isVisible());
        if (c.positionsRefused && c.more == Columns{{310, QStringLiteral("总资产")}} && !c.moreRow.first().isEmpty()) {
            view->resize(900, 300);
            saveShot(*view, QStringLiteral("funds_line_positions_refused.png"));
        }
    }
}

// Until a funds answer came, no figure of the funds line is known: refused (with the positions refused or
// answered), it reads "--", never the 0.00 of a summary nobody filled, on one line. Once answered, a later refusal
// keeps the figures that answer gave.
TEST_F(QueryRoad, TheFundsLineReadsUnknownUntilAFundsAnswerCame)
{
    const std::string unknown = "人民币: 余额:--  可用:--  可取:--  股票市值:--  资产:--  盈亏:--";
    struct Case {
        const char* name;
        bool positionsRefused;
        bool fundsRefused;
        std::string line; // "" for the figures of the funds answer
    };
    const Case cases[] = {
        {"both refused, nothing answered before", true, true, unknown},
        {"the positions answered, the funds refused", false, true, unknown},
        {"both answered", false, false, ""},
        {"the funds refused after an answer", false, true, ""},
    };
    peers::TradeReplyPlan refusal;
    refusal.text = QStringLiteral("F|-10|系统忙");
    std::string answered;
    bool shown = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setFunctionPlan(peers::TradeQueryPeer::kPositions,
                               c.positionsRefused ? std::optional(refusal) : std::nullopt);
        server.setFunctionPlan(104, c.fundsRefused ? std::optional(refusal) : std::nullopt);
        if (!shown) {
            show(6);
            shown = true;
        } else {
            view->getButtonClick(5);
        }
        settle(*view);
        const QLabel* line = namedControl<QLabel>(*view, "rmbInfoLabel");
        EXPECT_TRUE(line->isVisible());
        if (!c.fundsRefused)
            answered = line->text().toStdString();
        if (c.line.empty()) {
            EXPECT_EQ(line->text().toStdString().rfind("人民币: 余额:100000.00", 0), 0u) << line->text().toStdString();
            EXPECT_EQ(line->text().toStdString(), answered);
        } else {
            EXPECT_EQ(line->text().toStdString(), c.line);
            EXPECT_EQ(namedControl<ETradeFuncBarView>(*view, "barView")->height(), 25);
        }
    }
}

// A funds answer without the balance (300), what is available (301) or what may be drawn (302): the line reads them
// "--", not 0.00, beside the positions' value the other answer gave, and the assets, which cannot be reckoned
// without the cash, "--" too.
TEST_F(QueryRoad, AFundsAnswerWithoutItsCashFiguresShowsThemUnknown)
{
    peers::TradeReplyPlan noCash;
    noCash.text = QStringLiteral("0|ok\r\nF132|币种|0|F161|冻结|0|F280|在途|0|F1286|定位串|0|\r\n0|0|0||\r\n");
    server.setFunctionPlan(104, noCash);
    ETradeUserInfoView& v = show(6);
    settle(v);
    ASSERT_TRUE(lastOf(104)) << "the funds follow the positions' first page";
    const QLabel* line = namedControl<QLabel>(v, "rmbInfoLabel");
    EXPECT_TRUE(line->isVisible());
    const QString text = line->text();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^人民币: 余额:--  可用:--  可取:--  股票市值:[0-9]+\\.[0-9]{2}  "
                                                  "资产:--  盈亏:-?[0-9]+\\.[0-9]{2}$"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("0.00  可用"))) << text.toStdString();
}

// The assets the client reckons (the balance, or what is available with what is frozen, with the funds in transit and
// the positions' value) read "--" in the funds line and the funds list as soon as a part they are reckoned from is
// not in the funds answer, unless the answer sends its own total (310); a part sent as 0 is a real 0. The figures of
// the line and of the list alike come from the answers of the loopback site: the positions (none held, a value of
// 0) and the funds answer of each case.
TEST_F(QueryRoad, AssetsReckonedFromAPartTheFundsAnswerLacksReadUnknown)
{
    using Columns = QList<QPair<qint32, QString>>;
    const QList<QPair<qint32, QString>> parts = {{300, QStringLiteral("100000.00")}, {301, QStringLiteral("90000.00")},
                                                 {302, QStringLiteral("80000.00")}, {161, QStringLiteral("750.00")},
                                                 {280, QStringLiteral("5.00")}};
    struct Case {
        const char* name;
        QList<qint32> missing;         // fields of parts the answer leaves out
        QMap<qint32, QString> changed; // cells of parts sent otherwise, and the total (310) where it sends one
        const char* figures;           // 余额, 可用, 可取 and 资产 as the line and the list show them
    };
    const Case cases[] = {
        {"every part", {}, {}, "100000.00 90000.00 80000.00 100005.00"},
        {"no balance", {300}, {}, "-- 90000.00 80000.00 90755.00"},
        {"no available", {301}, {}, "100000.00 -- 80000.00 100005.00"},
        {"nothing to draw", {302}, {}, "100000.00 90000.00 -- 100005.00"},
        // With the balance the frozen funds are in it, and not counted apart.
        {"nothing frozen named, the balance given", {161}, {}, "100000.00 90000.00 80000.00 100005.00"},
        {"nothing frozen named, no balance", {161, 300}, {}, "-- 90000.00 80000.00 --"},
        {"nothing frozen named, no balance, the answer's own total", {161, 300}, {{310, QStringLiteral("95000.00")}},
         "-- 90000.00 80000.00 95000.00"},
        {"nothing in transit named", {280}, {}, "100000.00 90000.00 80000.00 --"},
        {"nothing in transit named, the answer's own total", {280}, {{310, QStringLiteral("99999.00")}},
         "100000.00 90000.00 80000.00 99999.00"},
        {"nothing in transit named, no balance", {280, 300}, {}, "-- 90000.00 80000.00 --"},
        {"frozen and in transit sent as 0, no balance", {300},
         {{161, QStringLiteral("0")}, {280, QStringLiteral("0.00")}}, "-- 90000.00 80000.00 90000.00"},
        {"every part sent as 0", {},
         {{300, QStringLiteral("0")}, {301, QStringLiteral("0.00")}, {302, QStringLiteral("0")},
          {161, QStringLiteral("0")}, {280, QStringLiteral("0.00")}},
         "0.00 0.00 0.00 0.00"},
    };
    accountTables->setRows(peers::TradeQueryPeer::kPositions, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Columns columns = {{132, QStringLiteral("币种")}};
        QStringList row = {QStringLiteral("0")};
        for (const auto& [field, cell] : parts)
            if (!c.missing.contains(field)) {
                columns.append({field, QString::number(field)});
                row.append(c.changed.value(field, cell));
            }
        if (c.changed.contains(310)) {
            columns.append({310, QStringLiteral("总资产")});
            row.append(c.changed.value(310));
        }
        server.setHandler(104, [columns, row](const peers::TradeRequest&) {
            return peers::tradeTable(columns, {row});
        });
        const QStringList figures = QString::fromUtf8(c.figures).split(QLatin1Char(' '));

        show(6);
        const QLabel* line = namedControl<QLabel>(*view, "rmbInfoLabel");
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text().toStdString(),
                  QStringLiteral("人民币: 余额:%1  可用:%2  可取:%3  股票市值:0.00  资产:%4  盈亏:0.00")
                      .arg(figures[0], figures[1], figures[2], figures[3])
                      .toStdString());

        show(10);
        ASSERT_EQ(view->showDataArray.size(), 1);
        EXPECT_EQ(view->showDataArray.first().cells.join(QLatin1Char(' ')).toStdString(),
                  QStringList({QStringLiteral("人民币"), figures[0], figures[1], QStringLiteral("0.00"), figures[3],
                               QStringLiteral("0.00")})
                      .join(QLatin1Char(' '))
                      .toStdString());
    }
}

// A position the positions answer gives without its market value (205) or its profit (204), in no column or in a cell
// with no number ("", "－", "--"), leaves the sum it enters unknown: the funds line and the funds list read it "--",
// and the assets reckoned from it too unless the funds answer sends its own total; never the 0.00 of a row counted as
// none. A figure sent as 0 is a real 0, and positions answered with no row are none held.
TEST_F(QueryRoad, APositionWithoutItsValueOrProfitLeavesTheSumsUnknown)
{
    using Columns = QList<QPair<qint32, QString>>;
    const Columns positionColumns = peers::TradeQueryPeer::columnsOf(peers::TradeQueryPeer::kPositions);
    const Columns cash = {{132, QStringLiteral("币种")}, {300, QStringLiteral("余额")}, {301, QStringLiteral("可用")},
                          {302, QStringLiteral("可取")}, {161, QStringLiteral("冻结")}, {280, QStringLiteral("在途")}};
    const QStringList cashRow = {QStringLiteral("0"), QStringLiteral("100000.00"), QStringLiteral("90000.00"),
                                 QStringLiteral("80000.00"), QStringLiteral("0"), QStringLiteral("0")};
    struct Case {
        const char* name;
        QList<qint32> left;         // fields the positions answer leaves out
        QList<QStringList> figures; // per position: its market value (205) and profit (204)
        const char* total;          // the funds answer's own total (310), if it sends one
        const char* shown;          // 参考市值, 资产 and 盈亏 as the line and the list show them
    };
    const Case cases[] = {
        {"every position gives its figures", {}, {{"1000.00", "10.00"}, {"500.00", "-5.00"}}, nullptr,
         "1500.00 101500.00 5.00"},
        {"figures sent as 0", {}, {{"0", "0.00"}, {"500.00", "-5.00"}}, nullptr, "500.00 100500.00 -5.00"},
        {"a value left empty", {}, {{"", "10.00"}, {"500.00", "-5.00"}}, nullptr, "-- -- 5.00"},
        {"a value of －", {}, {{"1000.00", "10.00"}, {"－", "-5.00"}}, nullptr, "-- -- 5.00"},
        {"a value left empty, the funds answer's own total", {}, {{"", "10.00"}, {"500.00", "-5.00"}}, "101500.00",
         "-- 101500.00 5.00"},
        {"a profit of --", {}, {{"1000.00", "10.00"}, {"500.00", "--"}}, nullptr, "1500.00 101500.00 --"},
        {"no value column", {205}, {{"1000.00", "10.00"}, {"500.00", "-5.00"}}, nullptr, "-- -- 5.00"},
        {"no profit column", {204}, {{"1000.00", "10.00"}, {"500.00", "-5.00"}}, nullptr, "1500.00 101500.00 --"},
        {"none held", {}, {}, nullptr, "0.00 100000.00 0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Columns columns;
        QList<QStringList> rows;
        for (const auto& column : positionColumns)
            if (!c.left.contains(column.first))
                columns.append(column);
        for (qsizetype i = 0; i < c.figures.size(); ++i) {
            const QMap<qint32, QString> cells = {
                {140, QStringLiteral("60000%1").arg(i)}, {141, QStringLiteral("证券%1").arg(i)},
                {200, QStringLiteral("100")},            {201, QStringLiteral("100")},
                {205, c.figures[i][0]},                  {204, c.figures[i][1]},
                {123, QStringLiteral("A123456789")},     {125, QStringLiteral("0")},
                {1286, QStringLiteral("P%1").arg(i + 1)}};
            QStringList row;
            for (const auto& column : columns)
                row.append(cells.value(column.first));
            rows.append(row);
        }
        server.setHandler(peers::TradeQueryPeer::kPositions,
                          [columns, rows](const peers::TradeRequest&) { return peers::tradeTable(columns, rows); });
        Columns fundsColumns = cash;
        QStringList fundsRow = cashRow;
        if (c.total) {
            fundsColumns.append({310, QStringLiteral("总资产")});
            fundsRow.append(QString::fromUtf8(c.total));
        }
        server.setHandler(104, [fundsColumns, fundsRow](const peers::TradeRequest&) {
            return peers::tradeTable(fundsColumns, {fundsRow});
        });
        const QStringList shown = QString::fromUtf8(c.shown).split(QLatin1Char(' '));

        show(6);
        const QLabel* line = namedControl<QLabel>(*view, "rmbInfoLabel");
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text().toStdString(),
                  QStringLiteral("人民币: 余额:100000.00  可用:90000.00  可取:80000.00  股票市值:%1  资产:%2  盈亏:%3")
                      .arg(shown[0], shown[1], shown[2])
                      .toStdString());

        show(10);
        ASSERT_EQ(view->showDataArray.size(), 1);
        EXPECT_EQ(view->showDataArray.first().cells.join(QLatin1Char(' ')).toStdString(),
                  (QStringLiteral("人民币 100000.00 90000.00 ") + QString::fromUtf8(c.shown)).toStdString());
    }
}

// The funds list opened before any positions answer built the positions' figures (none asked, or listed without the
// funds bar): their market value, profit and the assets reckoned with them read "--", or the funds answer's own
// figures (205, 204, 310) where it sends them, never the 0.00 of positions nobody counted; so too while the positions
// of the funds bar are still awaited. Positions answered with none held are a real 0.
TEST_F(QueryRoad, TheFundsListBeforeThePositionsShowsTheirValueUnknown)
{
    using Columns = QList<QPair<qint32, QString>>;
    const Columns cash = {{132, QStringLiteral("币种")}, {300, QStringLiteral("余额")}, {301, QStringLiteral("可用")},
                          {302, QStringLiteral("可取")}, {161, QStringLiteral("冻结")}, {280, QStringLiteral("在途")}};
    const QStringList cashRow = {QStringLiteral("0"), QStringLiteral("100000.00"), QStringLiteral("90000.00"),
                                 QStringLiteral("80000.00"), QStringLiteral("0"), QStringLiteral("0")};
    enum class Before { Nothing, PositionsWithoutBar, PositionsWithBar, PositionsAwaited };
    struct Case {
        const char* name;
        Before before;
        Columns more; // the funds answer's columns beside the cash ones
        QStringList moreRow;
        const char* row; // 币种 余额 可用 参考市值 资产 盈亏 as the list shows them
    };
    const Case cases[] = {
        {"nothing asked before", Before::Nothing, {}, {}, "人民币 100000.00 90000.00 -- -- --"},
        {"nothing asked before, the answer's own total", Before::Nothing, {{310, QStringLiteral("总资产")}},
         {QStringLiteral("136210.00")}, "人民币 100000.00 90000.00 -- 136210.00 --"},
        {"nothing asked before, the answer's market value and profit", Before::Nothing,
         {{205, QStringLiteral("参考市值")}, {204, QStringLiteral("浮动盈亏")}},
         {QStringLiteral("36210.00"), QStringLiteral("8410.00")}, "人民币 100000.00 90000.00 36210.00 136210.00 8410.00"},
        {"the positions listed without the funds bar", Before::PositionsWithoutBar, {}, {},
         "人民币 100000.00 90000.00 -- -- --"},
        {"no positions held", Before::PositionsWithBar, {}, {}, "人民币 100000.00 90000.00 0.00 100000.00 0.00"},
        {"the positions of the funds bar still awaited", Before::PositionsAwaited, {}, {},
         "人民币 100000.00 90000.00 -- -- --"},
    };
    accountTables->setRows(peers::TradeQueryPeer::kPositions, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QStringList> rows = {cashRow + c.moreRow};
        const Columns columns = cash + c.more;
        server.setHandler(104, [columns, rows](const peers::TradeRequest&) { return peers::tradeTable(columns, rows); });
        if (c.before == Before::PositionsAwaited) {
            // The positions asked with the funds bar and left unanswered while the funds list is opened.
            peers::TradeReplyPlan slow;
            slow.delayMs = 1500;
            server.setFunctionPlan(peers::TradeQueryPeer::kPositions, slow);
            const qsizetype asked = server.requests().size();
            view->tag = 6;
            view->toolbarShowFlag = true;
            view->onviewWillAppear();
            view->onviewDidAppear();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const peers::TradeRequest* last = lastOf(peers::TradeQueryPeer::kPositions);
                    return server.requests().size() > asked && last == &server.requests().last();
                },
                support::kPatienceMs));
        } else if (c.before != Before::Nothing) {
            show(6, c.before == Before::PositionsWithBar);
        }
        show(10);
        ASSERT_EQ(view->showDataArray.size(), 1);
        EXPECT_EQ(view->showDataArray.first().cells.join(QLatin1Char(' ')).toStdString(), c.row);
    }
}

// A funds answer that lists no row for a currency the positions hold (the Shenzhen B shares, in Hong Kong dollars):
// its cash is no answer's figure, and neither is its total; they read "--" beside the positions' value, not 0.00.
TEST_F(QueryRoad, ACurrencyTheFundsAnswerListsNoRowForShowsNoCash)
{
    peers::TradeReplyPlan onlyRenminbi;
    onlyRenminbi.text = QStringLiteral("0|ok\r\nF132|币种|0|F300|余额|0|F301|可用|0|F302|可取|0|\r\n"
                                       "0|100000.00|90000.00|80000.00|\r\n");
    server.setFunctionPlan(104, onlyRenminbi);
    ETradeUserInfoView& v = show(6);
    settle(v);
    ASSERT_TRUE(lastOf(104)) << "the funds follow the positions' first page";
    const QLabel* renminbi = namedControl<QLabel>(v, "rmbInfoLabel");
    EXPECT_TRUE(renminbi->text().startsWith(QStringLiteral("人民币: 余额:100000.00  可用:90000.00  可取:80000.00  ")))
        << renminbi->text().toStdString();
    const QLabel* hongKong = namedControl<QLabel>(v, "gbInfoLabel");
    EXPECT_TRUE(hongKong->isVisible()) << "the currency the positions hold is not shown";
    const QString text = hongKong->text();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^港  币 : 余额:--  可用:--  可取:--  股票市值:[0-9]+\\.[0-9]{2}  "
                                                  "资产:--  盈亏:-?[0-9]+\\.[0-9]{2}$"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
}

// While the first positions and funds of the login are awaited, the funds line shows no figure: "--", not zeros;
// once answered, the figures the answers gave.
TEST_F(QueryRoad, TheFundsLineAwaitingItsFirstAnswerShowsNoFigure)
{
    peers::TradeReplyPlan slow;
    slow.delayMs = 1500;
    server.setFunctionPlan(peers::TradeQueryPeer::kPositions, slow);
    // Shown as show() does it, without waiting for the answers.
    view = std::make_unique<ETradeUserInfoView>(&hub, QRect(0, 0, 900, 300), 2);
    view->setOperProcessDelegate(&mainView);
    view->show();
    view->tag = 6;
    view->toolbarShowFlag = true;
    view->setFrame(QRect(0, 0, 900, 300));
    view->onviewWillAppear();
    view->onviewDidAppear();
    ASSERT_TRUE(QTest::qWaitFor([this] { return lastOf(peers::TradeQueryPeer::kPositions) != nullptr; },
                                support::kPatienceMs));
    QApplication::processEvents();
    const QLabel* line = namedControl<QLabel>(*view, "rmbInfoLabel");
    ASSERT_TRUE(view->m_bbusy);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text().toStdString(), "人民币: 余额:--  可用:--  可取:--  股票市值:--  资产:--  盈亏:--");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->m_bbusy && trade.queuedRequests() == 0; },
                                support::kPatienceMs));
    EXPECT_EQ(line->text().toStdString().rfind("人民币: 余额:100000.00", 0), 0u) << line->text().toStdString();
}

// A funds answer that is a time-out or a broken link tells its error when it asks to, ends the busy state and
// leaves the funds bar as it was laid out: the summary it would be laid out from was not answered.
TEST_F(QueryRoad, FundsLostOnTheLinkLeaveTheBarAsItWas)
{
    ETradeUserInfoView& v = show(6);
    settle(v);
    const int height = namedControl<ETradeFuncBarView>(v, "barView")->height();
    ASSERT_GT(height, 0);
    // Laid out again, the bar would now show one currency only.
    for (int c = 0; c < 3; ++c)
        hub.clientinfos->stzjgf.zzc[c] = c == 0 ? 1000 : 0;
    ASSERT_NE(height, 25);
    struct Case {
        const char* name;
        const char* sign;
        const char* number;
        bool tip;
        QStringList alerts;
    };
    const Case cases[] = {
        {"time-out that asks to be told", "T", "-100", true, {QStringLiteral("错误信息:-100,连接超时")}},
        {"broken link that asks to be told", "R", "-101", true, {QStringLiteral("错误信息:-101,连接超时")}},
        {"broken link told already", "R", "-102", false, {}},
    };
    for (const Case& c : cases) {
        ParseRecv lost;
        lost.bsucflag = false;
        lost.btipflag = c.tip;
        lost.psErrorSign = QString::fromLatin1(c.sign);
        lost.psErrorNum = QString::fromLatin1(c.number);
        lost.psErrorData = QStringLiteral("连接超时");
        ASSERT_TRUE(lost.IsTimeOut()) << c.name;
        // As the positions' first page leaves the grid: busy, its funds asked for.
        v.startanimate();
        v.m_fundsAwaited = true;
        alerts.clear();
        v.OnReceiveData(10, &lost);
        EXPECT_EQ(alerts, c.alerts) << c.name;
        EXPECT_FALSE(v.m_bbusy) << c.name;
        EXPECT_EQ(namedControl<ETradeFuncBarView>(v, "barView")->height(), height) << c.name;
    }
}

// The funds answer of positions a newer query has cleared (the positions asked again at once) is not the grid's:
// it neither ends the busy state nor lays the bar out over an empty grid; the newer positions bring their own.
TEST_F(QueryRoad, TheFundsOfClearedPositionsAreNotShown)
{
    ETradeUserInfoView& v = show(6);
    settle(v);
    ASSERT_EQ(v.showDataArray.size(), 3);
    const qsizetype fundsAsked = std::count_if(server.requests().cbegin(), server.requests().cend(),
                                               [](const peers::TradeRequest& r) { return r.funcId() == 104; });
    v.startanimate();
    v.refreshpage1();
    ASSERT_TRUE(v.showDataArray.isEmpty());
    ParseRecv late;
    late.bsucflag = false;
    late.btipflag = true;
    late.psErrorSign = QStringLiteral("T");
    late.psErrorNum = QStringLiteral("-100");
    late.psErrorData = QStringLiteral("连接超时");
    v.OnReceiveData(10, &late);
    EXPECT_TRUE(v.m_bbusy);
    EXPECT_TRUE(alerts.isEmpty());
    settle(v);
    EXPECT_FALSE(v.m_bbusy);
    EXPECT_EQ(v.showDataArray.size(), 3);
    EXPECT_EQ(std::count_if(server.requests().cbegin(), server.requests().cend(),
                            [](const peers::TradeRequest& r) { return r.funcId() == 104; }),
              fundsAsked + 1);
    EXPECT_TRUE(namedControl<QLabel>(v, "rmbInfoLabel")->text().startsWith(QStringLiteral("人民币: 余额:100000.00")));
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(QueryRoad, LongAnswersComeInPagesOf600)
{
    accountTables->setRows(peers::TradeQueryPeer::kCancellable,
                    peers::TradeQueryPeer::madeUpRows(peers::TradeQueryPeer::kCancellable, 1300));
    accountTables->pageRows = 1300; // this server sends the whole answer on the first page
    ETradeUserInfoView& v = show(7);
    settle(v);
    EXPECT_EQ(v.nmaxpage, 3);
    accountTables->pageRows = 600;
    v.buttonClick(2);
    settle(v);
    const peers::TradeRequest* request = lastOf(peers::TradeQueryPeer::kCancellable);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->reqIndex(), 7 + 1002);
    EXPECT_EQ(request->fields.value(QStringLiteral("F1287")), QStringLiteral("601"));
    EXPECT_EQ(request->fields.value(QStringLiteral("F1289")), QStringLiteral("1300"));
    ASSERT_EQ(v.rawDataArray.size(), 600);
    EXPECT_EQ(v.rawDataArray.first().cells.value(0), QStringLiteral("1600"));
    EXPECT_EQ(namedControl<QLabel>(v, "pageInfoLabel")->text(), QStringLiteral("2/3页,共600条"));
}

} // namespace
