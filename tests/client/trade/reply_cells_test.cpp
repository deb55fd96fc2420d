// The cells and colours of the query grids and the funds summary that funds rows carry.

#include "TradeReplies.h"

#include <gtest/gtest.h>

namespace {

const QColor kRed(Qt::red), kBlue(Qt::blue), kBlack(Qt::black), kWhite(Qt::white);

TEST(ReplyCells, ColourAndCurrencyRules)
{
    const QList<QPair<QString, QColor>> sides = {
        {"A", kBlue}, {"V", kRed}, {"0", kRed}, {"1", kBlue}, {"2", kBlack}, {"3", kBlue}, {"6", kRed},
        {"8", kBlack}, {"9", kBlack}, {"-1", kBlack}, {"", kRed}, {"x", kRed}};
    for (const auto& [flag, colour] : sides)
        EXPECT_EQ(ParseRecv::GetUIColorFromMmbz(flag), colour) << flag.toStdString();
    EXPECT_EQ(ParseRecv::GetUIColorFromfdyk(0.5f), kRed);
    EXPECT_EQ(ParseRecv::GetUIColorFromfdyk(-0.5f), kBlue);
    EXPECT_EQ(ParseRecv::GetUIColorFromfdyk(0), kBlack);
    EXPECT_EQ(ParseRecv::GetUIColorFromJjbs(1), kRed);
    EXPECT_EQ(ParseRecv::GetUIColorFromJjbs(0), kBlack);
    EXPECT_EQ(ParseRecv::GetUIColorFromBZ(0), kRed);
    EXPECT_EQ(ParseRecv::GetUIColorFromBZ(1), kBlue);
    EXPECT_EQ(ParseRecv::GetUIColorFromBZ(2), kBlack);
    EXPECT_EQ(ParseRecv::GetUIColorFromDisplayColor(7), kRed);

    const QList<std::tuple<qint32, QString, QString>> currencies = {
        {0, "人民币", "人民币"}, {1, "美元", "美元"}, {2, "港币", "港币"}, {5, "人民币", "港币"}, {-1, "人民币", "港币"}};
    for (const auto& [number, name, fundName] : currencies) {
        EXPECT_EQ(ParseRecv::GetBzStr(number), name) << number;
        EXPECT_EQ(ParseRecv::fundCurrencyName(number), fundName) << number;
    }
}

TEST(ReplyCells, CellsAndColourByQueryKind)
{
    const ParseRecv reply = replyOf(QStringLiteral(
        "0|ok\r\nF100|m|0|F130|s|0|F204|p|0|F400|b|0|F411|j|0|F132|c|0|F300|y|0|F301|k|0|F205|z|0|F310|t|0|"
        "F265|a|0|F1165|b|0|F1231|d|0|F5528|q|0|\r\n1|1|-3.5|V|1|1|10|8|5|20|0|-2|||\r\n"));
    struct Case {
        qint32 kind;
        QStringList cells;
        QColor colour;
    };
    const QList<Case> cases = {
        {6, {}, kBlue},
        {7, {"1", "1"}, kBlue},
        {10, {"美元", "10", "8", "5", "20", "-3.5"}, kBlue},
        {18, {}, kRed},
        {19, {}, kRed},
        {27, {"V"}, kRed},
        {57, {}, kBlue},
        {60, {}, kBlue}, // field 265 is 0, so field 1165 (-2) decides
        {100, {}, kRed},
        {143, {}, kBlue},
        {211, {"1"}, kBlue},
        {999, {}, kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QueryRow row;
        reply.getItemData(row, 0, c.kind);
        EXPECT_EQ(row.cells, c.cells);
        EXPECT_EQ(row.color, c.colour);
    }
    // Kind 28 builds its cells only (a missing cell reads empty) and leaves the colour alone.
    QueryRow contact;
    reply.getItemData(contact, 0, 28);
    EXPECT_EQ(contact.cells.size(), 21);
    EXPECT_FALSE(contact.color.isValid());
}

TEST(ReplyCells, OnlyTodaysOrdersForKind27)
{
    ParseRecv::today() = [] { return QDate(2024, 1, 31); };
    const ParseRecv reply =
        replyOf(QStringLiteral("0|ok\r\nF142|d|0|F130|s|0|\r\n20240131|1|\r\n20240130|0|\r\n"));
    QueryRow todays;
    bool shown = false;
    reply.getItemData1(todays, 0, 27, shown);
    EXPECT_TRUE(shown);
    EXPECT_EQ(todays.cells, QStringList{"1"});
    EXPECT_EQ(todays.color, kBlue);
    QueryRow yesterdays;
    reply.getItemData1(yesterdays, 1, 27, shown);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(yesterdays.cells.isEmpty());
    QueryRow other;
    reply.getItemData1(other, 1, 12, shown);
    EXPECT_TRUE(shown);
    EXPECT_EQ(other.color, kWhite);
    ParseRecv::today() = [] { return QDate::currentDate(); };
}

const QString kFundsHeader =
    QStringLiteral("0|ok\r\nF132|c|0|F300|y|0|F301|k|0|F302|q|0|F161|f|0|F280|t|0|F310|s|0|\r\n");

QStringList fundsRow(const ParseRecv& reply, qint32 row, qint32 kind, ZjgfInfoClass* summary, qint32 firm = 0)
{
    ParseRecv copy = reply;
    copy.m_nqsid = firm;
    QueryRow cells;
    copy.getItemData2(cells, row, kind, nullptr, summary);
    return cells.cells;
}

TEST(ReplyCells, FundsRowsCarryTheSummary)
{
    // Kind 10 in US dollars: three decimals; the total is the balance + market value + in transit.
    {
        ZjgfInfoClass summary;
        st_zjgfinfo start;
        start.zsz[1] = 100;
        start.fdyk[1] = -7;
        summary.setStzjgf(start);
        const ParseRecv reply = replyOf(kFundsHeader + QStringLiteral("1|500|400|300|10|20|999|\r\n"));
        EXPECT_EQ(fundsRow(reply, 0, 10, &summary),
                  (QStringList{"美元", "500.000", "400.000", "100.000", "620.000", "-7.000"}));
        EXPECT_DOUBLE_EQ(summary.stzjgf().zzc[1], 620);
        EXPECT_DOUBLE_EQ(summary.stzjgf().kqzj[1], 300);
        EXPECT_DOUBLE_EQ(summary.stzjgf().djzj[1], 10);
        EXPECT_DOUBLE_EQ(summary.stzjgf().gtzzc[1], 999);
        // Firm 53 leaves the funds in transit out of the total.
        EXPECT_EQ(fundsRow(reply, 0, 10, &summary, 53).at(4), "600.000");
    }
    // Kind 69 with field 310 "－": the computed total is shown.
    {
        ZjgfInfoClass summary;
        const ParseRecv reply = replyOf(kFundsHeader + QStringLiteral("0|500|400|300|10|20|－|\r\n"));
        EXPECT_EQ(fundsRow(reply, 0, 69, &summary).at(4), "520.00");
        const ParseRecv sent = replyOf(kFundsHeader + QStringLiteral("0|500|400|300|10|20|777.7|\r\n"));
        EXPECT_EQ(fundsRow(sent, 0, 69, &summary).at(4), "777.7");
    }
    // Two kind-81 rows of one currency without a balance: the total sums both rows' available, frozen and in-transit
    // funds.
    {
        ZjgfInfoClass summary;
        const ParseRecv reply =
            replyOf(kFundsHeader + QStringLiteral("2||100|0|10|1|0|\r\n2||200|0|20|2|0|\r\n"));
        fundsRow(reply, 0, 81, &summary);
        fundsRow(reply, 1, 81, &summary);
        EXPECT_DOUBLE_EQ(summary.stzjgf().lczzc[2], 333);
    }
    // A currency the summary has no slot for: the row is shown, its amounts are counted nowhere.
    {
        ZjgfInfoClass summary;
        const ParseRecv reply = replyOf(kFundsHeader + QStringLiteral("7|500|400|300|10|20|0|\r\n"));
        EXPECT_EQ(fundsRow(reply, 0, 10, &summary),
                  (QStringList{"港币", "500.00", "400.00", "0.00", "520.00", "0.00"}));
        EXPECT_EQ(summary.stzjgf(), st_zjgfinfo{});
    }
}

// The cash frozen for a waiting buy is still the user's: where the answer gives the balance, the total is the
// balance with the market value, before the buy and while it waits alike; without a balance (an empty or "－" cell,
// or no such column) the available and the frozen funds stand for it.
TEST(ReplyCells, FundsTotalCountsTheCashAWaitingBuyFreezes)
{
    const QString noBalance = QStringLiteral("0|ok\r\nF132|c|0|F301|k|0|F161|f|0|F280|t|0|\r\n");
    struct Case {
        const char* what;
        QString answer;
        double total;
    };
    const Case cases[] = {
        {"balance, nothing frozen", kFundsHeader + QStringLiteral("0|80000|80000|80000|0|0||\r\n"), 108000},
        {"balance, a buy waits", kFundsHeader + QStringLiteral("0|80000|79250|79250|0|0||\r\n"), 108000},
        {"balance, the buy's cash named frozen", kFundsHeader + QStringLiteral("0|80000|79250|79250|750|0||\r\n"),
         108000},
        {"balance with funds in transit", kFundsHeader + QStringLiteral("0|80000|79250|79250|750|5||\r\n"), 108005},
        {"empty balance", kFundsHeader + QStringLiteral("0||79250|79250|750|5||\r\n"), 108005},
        {"balance \"－\"", kFundsHeader + QStringLiteral("0|－|79250|79250|750|0||\r\n"), 108000},
        // A balance that is no number is none: the total is not the market value alone.
        {"balance \"--\"", kFundsHeader + QStringLiteral("0|--|79250|79250|750|0||\r\n"), 108000},
        {"balance \"abc\"", kFundsHeader + QStringLiteral("0|abc|79250|79250|750|0||\r\n"), 108000},
        {"no balance column", noBalance + QStringLiteral("0|79250|750|0|\r\n"), 108000},
        {"no balance column, nothing named frozen", noBalance + QStringLiteral("0|79250|0|0|\r\n"), 107250},
    };
    for (const Case& c : cases) {
        ZjgfInfoClass summary;
        st_zjgfinfo start;
        start.zsz[0] = 28000;
        summary.setStzjgf(start);
        const QStringList cells = fundsRow(replyOf(c.answer), 0, 10, &summary);
        EXPECT_DOUBLE_EQ(summary.stzjgf().zzc[0], c.total) << c.what;
        EXPECT_EQ(cells.value(4), QString::number(c.total, 'f', 2)) << c.what;
    }
}

// A funds answer without the balance (300), what is available (301) or what may be drawn (302), or with a cell of
// no number there: the figure reads "--" in the row and stays unknown in the summary, never 0.00. The total counts
// the cash it has (the balance, else what is available); with neither it cannot be reckoned and reads "--", unless
// the answer sends its own total (310).
TEST(ReplyCells, AFundsFigureTheAnswerDoesNotGiveIsUnknown)
{
    const auto header = [](const QList<qint32>& fields) {
        QString text = QStringLiteral("0|ok\r\n");
        for (const qint32 field : fields)
            text += QStringLiteral("F%1|t|0|").arg(field);
        return text + QStringLiteral("\r\n");
    };
    struct Case {
        const char* what;
        QString answer;
        QStringList cells; // currency, balance, available, market value, total, profit
        const char* withdrawable;
    };
    const Case cases[] = {
        {"none of the three", header({132, 161, 280}) + QStringLiteral("0|0|0|\r\n"),
         {"人民币", "--", "--", "28000.00", "--", "0.00"}, "--"},
        {"no balance", header({132, 301, 302, 161, 280}) + QStringLiteral("0|79250|79000|0|0|\r\n"),
         {"人民币", "--", "79250.00", "28000.00", "107250.00", "0.00"}, "79000.00"},
        {"no available", header({132, 300, 302, 280}) + QStringLiteral("0|80000|79000|0|\r\n"),
         {"人民币", "80000.00", "--", "28000.00", "108000.00", "0.00"}, "79000.00"},
        {"nothing to draw", header({132, 300, 301, 280}) + QStringLiteral("0|80000|79250|0|\r\n"),
         {"人民币", "80000.00", "79250.00", "28000.00", "108000.00", "0.00"}, "--"},
        {"cells of no number", header({132, 300, 301, 302}) + QStringLiteral("0|--||－|\r\n"),
         {"人民币", "--", "--", "28000.00", "--", "0.00"}, "--"},
        {"no cash, the answer's own total", header({132, 310}) + QStringLiteral("0|99999.00|\r\n"),
         {"人民币", "--", "--", "28000.00", "99999.00", "0.00"}, "--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZjgfInfoClass summary;
        st_zjgfinfo start;
        start.zsz[0] = 28000;
        start.fdyk[0] = 0;
        summary.setStzjgf(start);
        EXPECT_EQ(fundsRow(replyOf(c.answer), 0, 10, &summary), c.cells);
        const st_zjgfinfo shown = summary.stzjgf();
        const auto text = [](double v) {
            return st_zjgfinfo::known(v) ? QString::number(v, 'f', 2) : st_zjgfinfo::unknownText();
        };
        EXPECT_EQ(text(shown.ye[0]), c.cells.at(1));
        EXPECT_EQ(text(shown.keyong[0]), c.cells.at(2));
        EXPECT_EQ(text(shown.kqzj[0]), QString::fromLatin1(c.withdrawable));
        EXPECT_EQ(text(shown.zzc[0]), c.cells.at(4));
    }
}

TEST(ReplyCells, HolderRowsNameTheMainAccountAndTheFundAccount)
{
    ClientInfo client;
    client.m_zjzh = QStringLiteral("Z1");
    auto holder = std::make_shared<GdmxInfo>();
    holder->gddm = QStringLiteral("A1");
    holder->wttype = 1;
    client.gdinfos.gddms = {holder};
    client.gdinfos.CalcGdInfo(8, QString());
    const ParseRecv reply = replyOf(QStringLiteral(
        "0|ok\r\nF123|g|0|F124|n|0|F125|t|0|F121|z|0|\r\nA1|张三|1|0|\r\nB2|张三|0|Z9|\r\n"));
    QueryRow first;
    reply.getItemData2(first, 0, 2, &client, nullptr);
    EXPECT_EQ(first.cells, (QStringList{"A1" + client.gdinfos.GetMainGdStr("A1"), "张三",
                                        GdmxInfo::GetWtTypeStr2(1), "Z1"}));
    EXPECT_EQ(first.color, kWhite);
    QueryRow second;
    reply.getItemData2(second, 1, 2, &client, nullptr);
    EXPECT_EQ(second.cells.last(), "Z9");
}

} // namespace
