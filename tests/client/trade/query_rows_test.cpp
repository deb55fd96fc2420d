// Query answers turned into grid rows by the hub: the special queries, the currency filter, the dropped rows, the
// funds summaries, and the one error alert at a time.

#include "TradeReplies.h"

#include "client/protocol/HubFixture.h"
#include "platform/AlertService.h"

#include <QFile>

namespace {

// A reply fixture of tests/client/trade/data/ (lines joined with "\r\n" as the server sends them).
ParseRecv fixture(const char* name)
{
    QFile file(QStringLiteral(QT_TESTCASE_SOURCEDIR "/data/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return replyOf(QString::fromUtf8(file.readAll()).replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
}

class QueryRows : public HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        hub.InitClientInfo();
        ASSERT_TRUE(hub.clientinfos);
        hub.clientinfos->m_zjzh = QStringLiteral("12345678");
        platform::setAlertHandler([this](const QString& text) {
            alerts.append(text);
            if (onAlert)
                onAlert();
            return 0; // closed without the button
        });
        ParseRecv::today() = [] { return QDate(2024, 1, 31); };
    }
    void TearDown() override
    {
        platform::setAlertHandler({});
        ParseRecv::today() = [] { return QDate::currentDate(); };
        HubFixture::TearDown();
    }

    QList<QueryRow> rowsOf(ParseRecv answer, qint32 queryIndex, QString* position = nullptr)
    {
        QList<QueryRow> rows;
        qint32 count = -1;
        bool success = false;
        const QString next = hub.getCXInfo(&answer, rows, queryIndex, count, success);
        EXPECT_TRUE(success);
        EXPECT_EQ(count, rows.size());
        if (position)
            *position = next;
        return rows;
    }

    static QList<QStringList> cellsOf(const QList<QueryRow>& rows)
    {
        QList<QStringList> cells;
        for (const QueryRow& row : rows)
            cells.append(row.cells);
        return cells;
    }

    QStringList alerts;
    std::function<void()> onAlert;
};

TEST_F(QueryRows, CurrencyFilterOfTheFundFlow)
{
    hub.saveDate.nzjlsBZ = 1;
    QList<QueryRow> rows = rowsOf(fixture("query_60_fund_flow.txt"), 60);
    ASSERT_EQ(rows.size(), 3) << "rows that do not pass are kept, blank";
    EXPECT_EQ(rows[0].cells, (QStringList{"", "", "", ""}));
    EXPECT_EQ(rows[1].cells, (QStringList{"20240131", "美元", "存入", "20.000"}));
    EXPECT_EQ(rows[2].cells, (QStringList{"", "", "", ""}));

    hub.saveDate.nzjlsBZ = 3;
    rows = rowsOf(fixture("query_60_fund_flow.txt"), 60);
    EXPECT_EQ(rows[0].cells.at(1), "人民币");
    EXPECT_EQ(rows[2].cells.at(1), "港币") << "the flow's rule: any other number is Hong Kong dollars";
}

TEST_F(QueryRows, TodaysTradesDropCancellationsAndNegativeNumbers)
{
    QList<QueryRow> rows = rowsOf(fixture("query_211_deals.txt"), 211);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].cells, (QStringList{"101", "000001", "平安银行", "12.00", "买入", "100", "0"}));
    EXPECT_EQ(rows[0].color, QColor(Qt::red));
    // An answer without the number column numbers no trade: no row is shown.
    EXPECT_TRUE(rowsOf(fixture("query_211_no_146.txt"), 211).isEmpty());
}

// A hidden column before the filtered one: the filters still judge a row by their own field's cell.
TEST_F(QueryRows, FiltersReadTheirOwnFieldBehindAHiddenColumn)
{
    hub.saveDate.nzjlsBZ = 1;
    const QList<QueryRow> flow = rowsOf(fixture("query_60_hidden_first.txt"), 60);
    ASSERT_EQ(flow.size(), 2);
    EXPECT_EQ(flow[0].cells, (QStringList{"", "", ""}));
    EXPECT_EQ(flow[1].cells, (QStringList{"20240131", "美元", "20.000"}));

    const QList<QueryRow> trades = rowsOf(fixture("query_211_hidden_first.txt"), 211);
    ASSERT_EQ(trades.size(), 1);
    EXPECT_EQ(trades[0].cells.value(0), QStringLiteral("101"));
}

TEST_F(QueryRows, SpecialQueries)
{
    // 27: today only.
    QList<QueryRow> rows = rowsOf(fixture("query_27_orders.txt"), 27);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].cells, (QStringList{"20240131", "000001", "0", ""})); // field 130 is not in this answer

    // 100: no seat for a credit account.
    EXPECT_EQ(rowsOf(fixture("query_100_quota.txt"), 100)[0].cells.size(), 3);
    hub.clientinfos->m_bxyjyflag = true;
    EXPECT_EQ(rowsOf(fixture("query_100_quota.txt"), 100)[0].cells, (QStringList{"000001", "5000"}));

    // 131: no rows; the quotas per market are kept.
    EXPECT_TRUE(rowsOf(fixture("query_131_quota.txt"), 131).isEmpty());
    EXPECT_EQ(hub.saveDate.xgsg_ed_sh, "12000");
    EXPECT_EQ(hub.saveDate.xgsg_ed_sz, "8000");

    // 2: holder rows built whole; an account of "0" shows the fund account in use.
    rows = rowsOf(fixture("query_2_holders.txt"), 2);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].cells.last(), "12345678");
    EXPECT_EQ(rows[1].cells.last(), "12345679");

    // Any other query: the currency named, the memo's "\s" (either case) a blank, the column widened.
    ParseRecv memo = fixture("query_12_memo.txt");
    const qint32 width = memo.sFieldColstr.at(1).maxwidth;
    QList<QueryRow> memoRows;
    qint32 count = 0;
    bool success = false;
    hub.getCXInfo(&memo, memoRows, 12, count, success);
    ASSERT_EQ(memoRows.size(), 1);
    EXPECT_EQ(memoRows[0].cells, (QStringList{"000001", "美元", "a b c", "0", "1"}));
    EXPECT_EQ(memoRows[0].color, QColor(Qt::blue));
    EXPECT_GE(memo.sFieldColstr.at(1).maxwidth, std::max(width, ParseRecv::cellWidth(QStringLiteral("美元"))));
}

TEST_F(QueryRows, FundsAnswerTurnsTheRawSummaryIntoTheShownOne)
{
    // As a positions answer leaves it: renminbi positions only, none in the other currencies.
    hub.clientinfos->strawzjgf = st_zjgfinfo{};
    hub.clientinfos->strawzjgf.zsz[0] = 5000;
    hub.clientinfos->strawzjgf.fdyk[0] = 120;
    QString position;
    const QList<QueryRow> rows = rowsOf(fixture("query_10_funds.txt"), 10, &position);
    EXPECT_EQ(position, "NEXT");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].cells, (QStringList{"人民币", "1000.00", "800.00", "5000.00", "6020.00", "120.00"}));
    EXPECT_EQ(rows[1].cells, (QStringList{"美元", "200.500", "100.250", "0.000", "202.500", "0.000"}));
    EXPECT_DOUBLE_EQ(hub.clientinfos->stzjgf.zzc[0], 6020);
    EXPECT_DOUBLE_EQ(hub.clientinfos->stzjgf.zzc[1], 202.5);
    EXPECT_DOUBLE_EQ(hub.clientinfos->strawzjgf.zzc[0], 0) << "the raw summary is left as it was";

    // The second form: the summary grid's columns widen to the cells.
    ParseRecv columns;
    for (const char* title : {"币种", "余额", "可用", "参考市值", "资产", "盈亏"}) {
        RecvField column;
        column.m_sFieldName = QString::fromUtf8(title);
        columns.sFieldColstr.append(column);
    }
    ParseRecv answer = fixture("query_10_funds.txt");
    QList<QueryRow> summaryRows;
    qint32 count = 0;
    bool success = false;
    EXPECT_EQ(hub.getCXInfo(&answer, &columns, summaryRows, 10, count, success), "NEXT");
    EXPECT_EQ(summaryRows.size(), 2);
    EXPECT_EQ(columns.sFieldColstr.at(4).maxwidth, ParseRecv::cellWidth(QStringLiteral("6020.00")));
    ParseRecv other = fixture("query_10_funds.txt");
    QList<QueryRow> none;
    EXPECT_EQ(hub.getCXInfo(&other, &columns, none, 6, count, success), "NEXT");
    EXPECT_TRUE(success);
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(QueryRows, FailuresShowOneAlertAtATime)
{
    ParseRecv failed = replyOf(QStringLiteral("F|-55|查询失败"));
    failed.btipflag = true;
    // A second failure delivered while the first alert is open opens no second one.
    onAlert = [&] {
        QList<QueryRow> rows;
        qint32 count = 0;
        bool success = true;
        ParseRecv again = failed;
        EXPECT_EQ(hub.getCXInfo(&again, rows, 12, count, success), QString());
        EXPECT_FALSE(success);
    };
    QList<QueryRow> rows;
    qint32 count = 7;
    bool success = true;
    EXPECT_EQ(hub.getCXInfo(&failed, rows, 12, count, success), QString());
    EXPECT_FALSE(success);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(alerts, QStringList{"错误信息:-55,查询失败"});
    // The alert closed (without its button): the next failure is not silenced.
    onAlert = nullptr;
    hub.getCXInfo(&failed, rows, 12, count, success);
    EXPECT_EQ(alerts.size(), 2);
    // An answer that does not ask for the alert, and no answer at all.
    failed.btipflag = false;
    hub.getCXInfo(&failed, rows, 12, count, success);
    EXPECT_EQ(hub.getCXInfo(nullptr, rows, 12, count, success), QString());
    EXPECT_EQ(alerts.size(), 2);
    EXPECT_TRUE(rows.isEmpty());
}

} // namespace
