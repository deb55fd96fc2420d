// The quote panel: its status texts, number forms, the quote fields of a stock that has not traded, the order book
// against short lists, the index table against a short index list, the orders of its context menu, and the move of
// the order book between the STAR board's and the other stocks' places.

#include "ui/quotes/DataHqComponent.h"

#include "MainViewRecorder.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/AlertService.h"
#include "support/NamedControl.h"
#include "ui/charts/ChartPaint.h"
#include "ui/kit/CustonTableView.h"

#include <QTableView>

#include <gtest/gtest.h>

namespace {

// A quote with only a code, a name, a market, two decimals and a previous close of 10. Last price,
// volumes and book lists stay unset, so each test adds just the values it is about.
SinHqInfo stock(const QString& code, qint32 market)
{
    SinHqInfo q;
    q.gpcode = code;
    q.gpname = QStringLiteral("测试") + code;
    q.setcode = market;
    q.dataPre = 2;
    q.closeP = 10;
    return q;
}

// Members are built in order of declaration: the hub takes the addresses of both protocol objects
// and the panel takes the hub's, so the order must stay. Destruction runs the other way, and the
// panel goes before the objects it points to.
class QuotePanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel.setOperProcessDelegate(&mainView);
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return 1;
        });
    }
    // The handler holds this fixture's address and is kept outside the fixture. It is taken out
    // here, before the members die, or a later alert would write into a destroyed list.
    void TearDown() override { platform::setAlertHandler({}); }

    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    MainViewRecorder mainView;
    DataHqComponent panel{QRect(790, 0, 210, 418), &hub};
    QStringList alerts;
};

} // namespace

TEST(QuotePanelTexts, StatusTexts)
{
    const QString three = QStringLiteral("   ");
    // The type is read by decimal digits: ten thousands for CDR, hundreds for profit (1 made, 2
    // not yet), units for voting rights (1 equal, 2 differing). 10101 therefore gives all three
    // parts. A missing part leaves its blanks standing, as in 2 and 10000, while 0 gives no text
    // at all.
    const std::pair<quint32, QString> cdr[] = {
        {10101, QStringLiteral("CDR") + three + QStringLiteral("已盈利") + three + QStringLiteral("投票权无差异")},
        {201, QStringLiteral("尚未盈利") + three + QStringLiteral("投票权无差异")},
        {2, three + QStringLiteral("投票权有差异")},
        {0, QString()},
        {10000, QStringLiteral("CDR") + three + three},
    };
    for (const auto& [type, text] : cdr)
        EXPECT_EQ(DataHqComponent::GetSpecCDRStr(type), text) << type;

    struct Phase {
        qint32 market, status;
        const char* text;
    };
    // The same status number reads differently by market: 8 is a suspension in market 1 but blank
    // in market 2, where 7 is the suspension. Statuses 0 and 14 stand for numbers without a text.
    const Phase phases[] = {{1, 8, "停牌/临时停牌"}, {0, 13, "盘中休市"}, {2, 8, ""},       {1, 0, ""},
                            {2, 7, "停牌"},          {33, 1, "未开盘"},  {-1, 3, "盘前竞价/美股盘前交易"}, {0, 14, ""}};
    for (const Phase& p : phases)
        EXPECT_EQ(DataHqComponent::getOpenStatus(p.market, p.status), QString::fromUtf8(p.text)) << p.market << p.status;

    SinHqInfo traded = stock(QStringLiteral("430001"), 2);
    // The copy differs only in its previous close. At 0 the last words of the transfer text turn
    // from 可协议转让 into 不可协议转让.
    SinHqInfo unpriced = traded;
    unpriced.closeP = 0;
    struct Spec {
        quint32 type, status;
        const SinHqInfo* info;
        const char* text;
    };
    // The blanks are part of the expected text. Status 1 adds nothing between two blanks, hence
    // the double one, and status 3 fills that gap with 新增交易. Status 7 ends in a blank because no
    // word on transfer follows it.
    const Spec specs[] = {
        {3, 0, &traded, "基础-协议转让"},
        {3, 5, &traded, "基础-协议转让 除息"},
        {12, 1, &traded, ""},
        {2, 1, &traded, "创新-做市转让 挂牌  可协议转让"},
        {5, 7, &traded, "创新-竞价转让 挂牌 停牌不可申报 "},
        {5, 1, &unpriced, "创新-竞价转让 挂牌  不可协议转让"},
        {5, 3, &unpriced, "创新-竞价转让 挂牌 新增交易 不可协议转让"},
    };
    for (const Spec& s : specs)
        EXPECT_EQ(DataHqComponent::GetSpecStr(s.type, s.status, *s.info), QString::fromUtf8(s.text)) << s.type;
    EXPECT_EQ(DataHqComponent::GetGDRDesByFlag(0x4000), QStringLiteral("含GDR"));
    EXPECT_TRUE(DataHqComponent::isHuShenStock(58));
    EXPECT_FALSE(DataHqComponent::isHuShenStock(2));
}

TEST_F(QuotePanel, StatusLinesOfTheStarBoard)
{
    SinHqInfo q = stock(QStringLiteral("688001"), 1);
    q.ksszt = 3;
    q.dspectype = 10201;
    // This bit puts 含GDR directly before the CDR text, with no blank between them.
    q.zqflag = 0x4000;
    panel.showBase(q);
    ASSERT_EQ(panel.m_strgglb, QStringLiteral("KCB"));
    const QString cdr = QStringLiteral("含GDRCDR   尚未盈利   投票权无差异");
    EXPECT_EQ(panel.GetCDRInfo(), cdr);
    EXPECT_EQ(panel.GetJyZtInfo(), QStringLiteral("交易状态: 连续竞价"));
    EXPECT_EQ(panel.GetGgDesc(), QStringLiteral("交易状态: 连续竞价 ") + cdr);
    // With status 0 the trading state vanishes together with its label, so the joined line is the
    // CDR text alone, without a leading blank.
    q.ksszt = 0;
    panel.showBase(q);
    EXPECT_EQ(panel.GetJyZtInfo(), QString());
    EXPECT_EQ(panel.GetGgDesc(), cdr);
    // A NEEQ share describes its transfer.
    SinHqInfo neeq = stock(QStringLiteral("430001"), 2);
    neeq.dspectype = 3;
    neeq.dspecstatus = 5;
    panel.showBase(neeq);
    // Set after showBase, because showBase itself writes this field and would replace the value.
    panel.m_strgglb = QStringLiteral("SBGG");
    EXPECT_EQ(panel.GetGgDesc(), QStringLiteral("基础-协议转让 除息"));
    EXPECT_EQ(panel.GetCDRInfo(), QString());
}

TEST(QuotePanelTexts, ShareCountsAndSums)
{
    // Values count in units of 万 (10,000), so 500 is five million and 1000000 is 100亿. Decimals
    // shrink as the figure grows: 1.23亿, 25.0亿, 100亿.
    const std::pair<double, const char*> capital[] = {
        {500, "5.0百万"}, {5000, "5.0千万"}, {50, "50万"}, {1000000, "100亿"}, {250000, "25.0亿"}, {12345, "1.23亿"},
    };
    for (const auto& [value, text] : capital)
        EXPECT_EQ(DataHqComponent::shareCapitalText(value), QString::fromUtf8(text)) << value;
    // Unlike the capital above, the round limits 10000, 100000 and 1000000 keep the plain 万 form.
    // Only values strictly between or beyond them change to 亿: 1000000 stays as it is, 1000001
    // becomes 100亿.
    const std::pair<double, const char*> circulating[] = {
        {1000000, "1000000万"}, {100000, "100000万"}, {1000001, "100亿"}, {250000, "25.0亿"}, {12345, "1.23亿"}, {10000, "10000万"},
    };
    for (const auto& [value, text] : circulating)
        EXPECT_EQ(DataHqComponent::circulatingText(value), QString::fromUtf8(text)) << value;
    // The limit itself still belongs to the smaller unit, here and for amounts: 100000 is written
    // out and 100001 becomes 10.0万.
    EXPECT_EQ(DataHqComponent::volumeText(100000), QStringLiteral("100000"));
    EXPECT_EQ(DataHqComponent::volumeText(100001), QStringLiteral("10.0万"));
    EXPECT_EQ(DataHqComponent::amountText(100000000), QStringLiteral("10000万"));
    EXPECT_EQ(DataHqComponent::amountText(150000000), QStringLiteral("1.50亿"));
    EXPECT_EQ(DataHqComponent::bigNumberText(123456789), QStringLiteral("1.2346亿"));
    EXPECT_EQ(DataHqComponent::bigNumberText(12345), QStringLiteral("1.2345万"));
    EXPECT_EQ(DataHqComponent::bigNumberText(999), QStringLiteral("999"));
    // NaN fails every ordered comparison, so thresholds alone cannot place it. The expected result
    // is a blank, not a number with a unit.
    EXPECT_EQ(DataHqComponent::bigNumberText(std::numeric_limits<double>::quiet_NaN()), QString());
}

TEST_F(QuotePanel, AStockThatHasNotTraded)
{
    SinHqInfo q = stock(QStringLiteral("600000"), 1);
    q.topP = 11;
    q.lowP = 9;
    q.ActiveCapital = 0; // no circulating shares: no turnover
    q.J_zgb = 500;
    q.J_syl = 0;
    panel.showBase(q);
    const auto fields = panel.stockFields();
    // An assertion that stops the test, since the indexed reads further down would run past a
    // shorter list.
    ASSERT_EQ(fields.size(), 14);
    const auto valueOf = [&](const char* label) {
        for (const auto& f : fields)
            if (f.label == QString::fromUtf8(label))
                return f.value.text;
        // The question mark keeps a missing label from passing as a blank value in the loop below.
        return QStringLiteral("?");
    };
    for (const char* empty : {"现价", "今开", "最高", "最低", "总量", "总额", "涨跌", "涨幅"})
        EXPECT_EQ(valueOf(empty), QString()) << empty;
    EXPECT_EQ(valueOf("涨停"), QStringLiteral("11.00"));
    EXPECT_EQ(valueOf("跌停"), QStringLiteral("9.00"));
    // Turnover uses the full-width dash and PE the plain hyphen. They are different characters,
    // and the comparison tells them apart.
    EXPECT_EQ(valueOf("换手"), QStringLiteral("－"));
    EXPECT_EQ(valueOf("股本"), QStringLiteral("5.0百万"));
    EXPECT_EQ(valueOf("PE(动)"), QStringLiteral("-"));
    // A bid of the auction shows the change.
    q.buyP = {QStringLiteral("10.10")};
    // The last price is still unset, so the bid alone makes these two fields appear. Both follow
    // dataPre, now 3: 0.100 and 1.000%.
    q.zad = 0.1f;
    q.zaf = 1;
    q.dataPre = 3;
    panel.showBase(q);
    EXPECT_EQ(panel.stockFields()[2].value.text, QStringLiteral("0.100"));
    EXPECT_EQ(panel.stockFields()[4].value.text, QStringLiteral("1.000%"));
    EXPECT_EQ(panel.stockFields()[4].value.color, chart::kRed);
}

TEST_F(QuotePanel, OrderBookCellsFromShortLists)
{
    SinHqInfo q = stock(QStringLiteral("600000"), 1);
    q.nowP = 10;
    q.sellP = {QStringLiteral("10.01"), QStringLiteral("10.02")};
    q.sellV = {QStringLiteral("300")};
    q.buyP = {QStringLiteral("9.99")};
    q.buyV = {QStringLiteral("0"), QStringLiteral("5")};
    EXPECT_EQ(panel.bookCell(4, QStringLiteral("price")).text, QString()); // blank before a snapshot
    panel.showBase(q);
    struct Cell {
        qint32 row;
        const char* column;
        const char* text;
    };
    // Rows 0 to 4 are the asks from level five down to level one, rows 5 to 9 the bids from level
    // one on. Row 3 thus reads sellP[1], 10.02, but has no volume because sellV holds one entry. A
    // volume of 0 is blank too, and row 12 lies outside the book.
    const Cell cells[] = {
        {0, "name", ""}, // no titles given
        {4, "price", "10.01"}, {4, "vol", "300"}, {3, "price", "10.02"}, {3, "vol", ""}, {0, "price", ""},
        {5, "price", "9.99"},  {5, "vol", ""},    {6, "vol", "5"},       {9, "price", ""}, {12, "price", ""},
    };
    for (const Cell& c : cells)
        EXPECT_EQ(panel.bookCell(c.row, QString::fromLatin1(c.column)).text, QString::fromLatin1(c.text))
            << c.row << c.column;
    // Colours compare with the previous close of 10: 10.01 is red and 9.99 green.
    EXPECT_EQ(panel.bookCell(4, QStringLiteral("price")).color, chart::kRed);
    EXPECT_EQ(panel.bookCell(5, QStringLiteral("price")).color, chart::kGreen);
    EXPECT_EQ(panel.bookCell(0, QStringLiteral("price")).color, chart::kGreen); // a missing level counts as 0
}

TEST_F(QuotePanel, IndexTableAgainstAShortIndexList)
{
    SinHqInfo index = stock(QStringLiteral("999999"), 1);
    index.zsflag = 1;
    index.nowP = 3010;
    index.closeP = 3000;
    index.maxP = 3030;
    index.minP = 2990;
    index.volume = 123456789.0f;
    SinHqInfo first = index;
    // The two hub entries carry different data, so a row that read the wrong entry would show. The
    // second one has the amount but no bids.
    first.buyP = {QStringLiteral("100"), QStringLiteral("1"), QStringLiteral("20000")};
    SinHqInfo second = index;
    second.amount = 250000000;
    hub.codeinfo_data = {QVariant::fromValue(first), QVariant::fromValue(second)};
    panel.setZsTitleArray({QStringLiteral("A股成交")});
    panel.showBase(index);
    // The panel is not shown on screen, so isVisible would be false for both tables. isVisibleTo
    // asks whether the table would appear if the panel did.
    EXPECT_FALSE(namedControl<QTableView>(panel, "myTableView")->isVisibleTo(&panel));
    EXPECT_TRUE(namedControl<QTableView>(panel, "myTableViewforZS")->isVisibleTo(&panel));
    // Row 0 is the second entry's amount, rows 2 and 3 the first entry's buyP[2] and buyP[0]. From
    // row 4 on the index itself is read: the change is 3010 - 3000 = 10.00, the amplitude (3030 -
    // 2990) / 3000 = 1.33%.
    const std::pair<qint32, const char*> rows[] = {
        {0, "2.5000亿"}, {1, ""}, {2, "2.0000万"}, {3, "100"}, {4, "3010.00"}, {7, "10.00"}, {9, "1.33%"},
        {10, "1.2346亿"}, {13, "2990.00"},
    };
    for (const auto& [row, text] : rows)
        EXPECT_EQ(panel.indexCell(row, QStringLiteral("zsprice")).text, QString::fromUtf8(text)) << row;
    EXPECT_EQ(panel.indexCell(0, QStringLiteral("zsname")).text, QStringLiteral("A股成交"));
    EXPECT_EQ(panel.indexCell(1, QStringLiteral("zsname")).text, QString());
    // A Shenzhen index reads entries 3 to 5, which the short list lacks.
    index.setcode = 0;
    panel.showBase(index);
    for (qint32 row : {0, 1, 2, 3})
        EXPECT_EQ(panel.indexCell(row, QStringLiteral("zsprice")).text, QString()) << row;
    // No previous close: no amplitude.
    index.closeP = 0;
    // The previous close is the divisor of the amplitude, so 0 must give a dash instead of a
    // division.
    panel.showBase(index);
    EXPECT_EQ(panel.indexCell(9, QStringLiteral("zsprice")).text, QStringLiteral("-"));
}

TEST_F(QuotePanel, ContextMenuOrders)
{
    // Before any snapshot the orders name no stock (the main view takes the one on show), market 0 and no price.
    hub.tradeLoginFlag = true;
    for (const qint32 tag : {0, 1, 2, 3, 4})
        panel.rightMenu(tag);
    // The double blank after "trade" is the empty code between two separators. Tags 0 and 1 share
    // 6100, tags 2 and 3 share 6101, and the next number tells each pair apart. Tag 4 carries
    // market -1.
    EXPECT_EQ(mainView.opened,
              QStringList({QStringLiteral("trade  0 6100 0 -1 \"\""), QStringLiteral("trade  0 6100 1 -1 \"\""),
                           QStringLiteral("trade  0 6101 0 -1 \"\""), QStringLiteral("trade  0 6101 1 -1 \"\""),
                           QStringLiteral("trade  -1 6104 7 -1 \"\"")}));
    mainView.opened.clear();
    hub.tradeLoginFlag = false;

    SinHqInfo q = stock(QStringLiteral("600000"), 1);
    q.sellP = {QStringLiteral("10.01"), QStringLiteral("10.02"), QStringLiteral("10.03"), QStringLiteral("10.04"),
               QStringLiteral("10.05")};
    q.buyP = {QStringLiteral("9.99"), QStringLiteral("0.01")};
    panel.showBase(q);
    panel.rightMenu(0);
    // The whole list is compared, which also proves that the five logged-in calls above raised no
    // alert.
    EXPECT_EQ(alerts, QStringList{QStringLiteral("交易系统尚未登录!不能使用此功能")});
    EXPECT_TRUE(mainView.opened.isEmpty());
    hub.tradeLoginFlag = true;
    struct Order {
        qint32 row, tag;
        const char* opened;
    };
    // The order takes its price from the selected book row: row 0 is the fifth ask, 10.05, and row
    // 4 the first, 10.01. Row 6 holds a bid of 0.01, yet the order goes out without a price, as it
    // does with no row selected (-1). Tag 4 ignores both stock and row.
    const Order orders[] = {
        {0, 0, "trade 600000 1 6100 0 -1 \"10.05\""}, {5, 1, "trade 600000 1 6100 1 -1 \"9.99\""},
        {4, 2, "trade 600000 1 6101 0 -1 \"10.01\""}, {6, 3, "trade 600000 1 6101 1 -1 \"\""},
        {-1, 0, "trade 600000 1 6100 0 -1 \"\""},     {3, 4, "trade  -1 6104 7 -1 \"\""},
    };
    for (const Order& o : orders) {
        mainView.opened.clear();
        panel.selectIndex = o.row;
        panel.rightMenu(o.tag);
        EXPECT_EQ(mainView.opened, QStringList{QString::fromLatin1(o.opened)}) << o.row << " " << o.tag;
    }
    mainView.opened.clear();
    // The login flag is still set here, so it is the unknown tag that opens nothing, not the login
    // check.
    panel.rightMenu(7);
    EXPECT_TRUE(mainView.opened.isEmpty());
}

TEST_F(QuotePanel, TheOrderBookMovesWithTheKindOfStock)
{
    // The gap below the book in a panel 418 high. QRect::bottom() is top + height - 1, hence the
    // extra 1: a bottom of 270 leaves 418 - 270 - 1 = 147.
    const auto bookBottom = [&] { return 418 - namedControl<QTableView>(panel, "myTableView")->geometry().bottom() - 1; };
    panel.showBase(stock(QStringLiteral("600000"), 1));
    panel.setFrame(QRect(790, 0, 210, 418));
    EXPECT_EQ(bookBottom(), 147);
    EXPECT_EQ(namedControl<QTableView>(panel, "myTableView")->geometry().top(), 40);
    // showBase alone leaves the book where it is; ResetInfo2 moves it with the kind.
    panel.showBase(stock(QStringLiteral("688001"), 1));
    EXPECT_EQ(bookBottom(), 147);
    // showBase has already marked the panel as STAR. This call takes it back to an ordinary stock,
    // so that the next one is a real change of kind.
    panel.ResetInfo2(stock(QStringLiteral("600000"), 1));
    panel.ResetInfo2(stock(QStringLiteral("688001"), 1));
    EXPECT_EQ(bookBottom(), 189);
    panel.ResetInfo2(stock(QStringLiteral("600000"), 1));
    EXPECT_EQ(bookBottom(), 147);
    // A STAR code without a market is taken for the STAR board by ResetInfo only.
    panel.ResetInfo(stock(QStringLiteral("689001"), -1));
    EXPECT_EQ(panel.m_strgglb, QStringLiteral("KCB"));
    // The same stock through showBase loses the mark that ResetInfo had just set, so the two calls
    // are not interchangeable when the market is unknown.
    panel.showBase(stock(QStringLiteral("689001"), -1));
    EXPECT_NE(panel.m_strgglb, QStringLiteral("KCB"));
}
