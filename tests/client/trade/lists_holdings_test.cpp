// Bank links, fund and wealth-product lists, and the holdings look-ups and raw funds summaries.

#include "TradeReplies.h"

#include "client/protocol/HubFixture.h"

namespace {

class ListsAndHoldings : public HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        hub.InitClientInfo();
        ASSERT_TRUE(hub.clientinfos);
        hub.clientinfos->m_zjzh = QStringLiteral("Z1");
    }
};

TEST_F(ListsAndHoldings, BankLinks)
{
    const QList<qint32> fields = {1101, 1102, 1103, 132, 121, 1120, 1121, 1123};
    hub.clientinfos->yhxxs.yhmxs = {Yhxxmx{}, Yhxxmx{}, Yhxxmx{}};
    ParseRecv two = replyOf(fieldTable(fields, {{"0102", "工商银行", "6222", "0", "Z1", "", "2", "1"},
                                                {"0105", "建设银行", "6227", "1", "Z1", "1", "0", "x"}}));
    EXPECT_TRUE(hub.getYHXXInfo(&two));
    const QList<Yhxxmx>& links = hub.clientinfos->yhxxs.yhmxs;
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0].yhmc, "工商银行");
    EXPECT_EQ(links[0].nzrmmflag, 0) << "an empty cell";
    EXPECT_EQ(links[0].nzcmmflag, 2);
    EXPECT_EQ(links[1].nbz, 1);
    EXPECT_EQ(links[1].nyemmflag, 0) << "not a number";

    ParseRecv empty = replyOf(fieldTable(fields, {}));
    EXPECT_TRUE(hub.getYHXXInfo(&empty));
    ParseRecv failed = replyOf(QStringLiteral("F|-1|x"));
    EXPECT_FALSE(hub.getYHXXInfo(&failed));
    EXPECT_FALSE(hub.getYHXXInfo(nullptr));
    EXPECT_EQ(hub.clientinfos->yhxxs.yhmxs.size(), 2);
}

TEST_F(ListsAndHoldings, ContactInformationRowsAndTheRawBufferLists)
{
    ParseRecv two = replyOf(fieldTable({122, 950, 128}, {{"张三", "13800000000", "上海"}, {"李四", "13900000000", "北京"}}));
    EXPECT_TRUE(hub.getLXCXInfo(&two));
    ASSERT_EQ(hub.lxfsArray.size(), 2);
    const QueryRow first = hub.lxfsArray[0].value<QueryRow>();
    ASSERT_GE(first.cells.size(), 3);
    EXPECT_EQ(first.cells.mid(0, 3), (QStringList{"张三", "13800000000", "上海"}));
    EXPECT_FALSE(hub.getLXCXInfo(nullptr));
    EXPECT_EQ(hub.lxfsArray.size(), 2) << "no answer leaves the rows";
    ParseRecv failed = replyOf(QStringLiteral("F|-1|x"));
    EXPECT_FALSE(hub.getLXCXInfo(&failed));
    EXPECT_TRUE(hub.lxfsArray.isEmpty()) << "a failed answer empties them";

    // The raw-buffer lists: nothing fills the trade client's raw buffer, so each answers false and keeps the list;
    // a buffer that begins with the success mark at the reply head answers true (and its records come through the
    // parser, which reads none).
    using Reader = bool (EGetData::*)(QVariantList&);
    const Reader readers[] = {&EGetData::getCDCXInfo,   &EGetData::getGFCXInfoHK, &EGetData::getDRWTInfoHK,
                              &EGetData::getWTCXInfoHK, &EGetData::getCJCXInfoHK, &EGetData::getGFBDInfoHK,
                              &EGetData::getZJLSInfoHK, &EGetData::getIPOLBInfoHK, &EGetData::getIPOPHInfoHK};
    for (Reader read : readers) {
        QVariantList list{QStringLiteral("kept")};
        trade.readData.clear();
        EXPECT_FALSE((hub.*read)(list));
        trade.readData = QByteArray("HTTP/1.1 200 OK\r\n\r\n1|refused");
        trade.httpFlag = 19;
        EXPECT_FALSE((hub.*read)(list));
        trade.readData = QByteArray("HTTP/1.1 200 OK\r\n\r\n0") + QByteArray(19, ' ') + "rows";
        EXPECT_TRUE((hub.*read)(list));
        trade.httpFlag = 4096; // a head past the buffer reads no mark
        EXPECT_FALSE((hub.*read)(list));
        EXPECT_EQ(list, QVariantList{QStringLiteral("kept")});
    }
    trade.readData.clear();
    trade.httpFlag = 0;
}

TEST_F(ListsAndHoldings, FundAndWealthProductLists)
{
    Tradeccf& config = hub.clientinfos->tradeccf;
    config.exceptlcgsdm = {QStringLiteral("97")};
    config.lcgsdm = {QStringLiteral("98")};
    ParseRecv companies = replyOf(fieldTable({426, 401}, {{"97", "甲"}, {"98", "乙"}, {"99", "丙"}}));
    EXPECT_TRUE(hub.getJjgsInfo(&companies));
    EXPECT_TRUE(hub.getLcgsInfo(&companies));
    QStringList funds, products;
    for (const JjgsInfo& c : hub.clientinfos->jjinfos.jjgsinfo)
        funds.append(c.jjgsdesc);
    for (const JjgsInfo& c : hub.clientinfos->lcinfos.jjgsinfo)
        products.append(c.jjgsdm);
    EXPECT_EQ(funds, (QStringList{"98 乙", "99 丙"}));
    EXPECT_EQ(products, QStringList{"98"});

    // Accounts: two of one company, the dictionary keeps the later one; wealth products read their own fields.
    ParseRecv accounts =
        replyOf(fieldTable({426, 401, 417, 122, 454, 393, 390}, {{"98", "乙", "J1", "张三", "ID", "L1", "P1"},
                                                                 {"98", "乙", "J2", "张三", "ID", "L1", "P2"}}));
    EXPECT_TRUE(hub.getJjZhInfo(&accounts));
    EXPECT_TRUE(hub.getLcZhInfo(&accounts));
    EXPECT_EQ(hub.clientinfos->jjinfos.jjzhinfo.size(), 2);
    EXPECT_EQ(hub.clientinfos->jjinfos.jjzhdict.value("98").jjzh, "J2");
    EXPECT_EQ(hub.clientinfos->lcinfos.jjzhdict.value("L1").jjzh, "P2");

    // Codes by status: 0 and 1 each in their list, 5 in neither; a second answer counts afresh.
    ParseRecv codes = replyOf(fieldTable({426, 402, 403, 425, 406, 422}, {{"98", "000001", "甲", "0", "1.25", "1e3"},
                                                                          {"98", "000002", "乙", "1", "", ""},
                                                                          {"98", "000003", "丙", "5", "x", ""}}));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(hub.getJjdmInfo(&codes));
        const JjInfo& info = hub.clientinfos->jjinfos;
        EXPECT_EQ(info.jjdminfo.size(), 3);
        EXPECT_EQ(info.jjsgdminfo.size(), 1);
        EXPECT_EQ(info.jjrgdminfo.size(), 1);
        EXPECT_EQ(info.njjnum, 3);
        EXPECT_EQ(info.nksgjjnum, 1);
        EXPECT_EQ(info.nkrgjjnum, 1);
        EXPECT_FLOAT_EQ(info.jjdmdict.value("000001").jjjz, 1.25f);
        EXPECT_DOUBLE_EQ(info.jjdmdict.value("000001").zgshfe, 1000);
    }

    // Without rows the lists are gone; failed answers change nothing.
    ParseRecv none = replyOf(fieldTable({426}, {}));
    EXPECT_TRUE(hub.getJjgsInfo(&none));
    EXPECT_TRUE(hub.getJjdmInfo(&none));
    EXPECT_TRUE(hub.clientinfos->jjinfos.jjgsinfo.isEmpty());
    EXPECT_TRUE(hub.clientinfos->jjinfos.jjdminfo.isEmpty());
    EXPECT_EQ(hub.clientinfos->jjinfos.njjnum, 0);
    ParseRecv failed = replyOf(QStringLiteral("F|-1|x"));
    EXPECT_FALSE(hub.getLcgsInfo(&failed));
    EXPECT_FALSE(hub.getLcZhInfo(nullptr));
    EXPECT_EQ(hub.clientinfos->lcinfos.jjgsinfo.size(), 1);
}

const QList<qint32> kHoldingFields = {140, 123, 121, 173, 201, 205, 204, 125, 213, 327, 630, 632};

TEST_F(ListsAndHoldings, AvailableQuantityAndHolderLookUps)
{
    ParseRecv holdings =
        replyOf(fieldTable(kHoldingFields, {{"000001", "G1", "－", "", "－", "", "", "", "", "", "", ""},
                                            {"000001", "G1", "Z1", "S1", "500", "", "", "", "", "", "", ""},
                                            {"000001", "G2", "Z1", "S1", "0", "", "", "", "", "", "", ""},
                                            {"000001", "G3", "Z1", "S1", "300", "", "", "", "", "", "", ""},
                                            {"600000", "G4", "Z2", "S9", "800", "", "", "", "", "", "", ""}}));
    struct Case {
        const char* code;
        const char* holder;
        const char* seat;
        const char* account;
        const char* quantity;
    };
    const QList<Case> cases = {
        {"000001", "G1", "", "", "0"}, // the first row of code and holder decides, though it says "－"
        {"000001", "G3", "", "", "300"}, {"600000", "G4", "S9", "Z2", "800"},
        {"600000", "G4", "S1", "", "0"}, // another seat
        {"600000", "G4", "", "Z1", "0"}, // another fund account
        {"600000", "G4", "", "", "800"}, {"000002", "G1", "", "", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EGetData::GetKmsl(&holdings, c.code, c.holder, c.seat, c.account), c.quantity)
            << c.code << " " << c.holder;
    EXPECT_EQ(EGetData::GetKmsl(nullptr, "000001", "G1", "", ""), "0");
    EXPECT_EQ(EGetData::GetGfGddm(&holdings, "000001"), "G1");
    ParseRecv later =
        replyOf(fieldTable(kHoldingFields, {{"000001", "G2", "", "", "0", "", "", "", "", "", "", ""},
                                            {"000001", "G3", "", "", "300", "", "", "", "", "", "", ""}}));
    EXPECT_EQ(EGetData::GetGfGddm(&later, "000001"), "G3");
    EXPECT_EQ(EGetData::GetGfGddm(&later, "999999"), "");
    EXPECT_EQ(EGetData::GetBzStr(5), "人民币");
}

TEST_F(ListsAndHoldings, HoldingsMakeTheRawSummary)
{
    auto holder = std::make_shared<GdmxInfo>();
    holder->gddm = QStringLiteral("B1");
    holder->wttype = 3; // a Shanghai B account: US dollars
    hub.clientinfos->gdinfos.gddms = {holder};
    //                                 code       holder acct  seat qty  value    profit category 213
    ParseRecv first =
        replyOf(fieldTable(kHoldingFields, {{"000001", "G1", "Z1", "", "1", "1000", "10", "0", "0", "", "", ""},
                                            {"200001", "G2", "", "", "1", "300", "5", "14", "0", "", "", ""},
                                            {"900901", "B1", "－", "", "1", "40", "1", "", "0", "", "", ""},
                                            {"000002", "G1", "Z1", "", "1", "200", "2", "0", "10", "", "", ""},
                                            {"000003", "G1", "Z9", "", "1", "7777", "7", "0", "0", "", "", ""}}));
    hub.GetGfcxInfo(&first);
    st_zjgfinfo s = hub.clientinfos->strawzjgf;
    EXPECT_DOUBLE_EQ(s.zsz[0], 1200) << "another fund account's position is left out";
    EXPECT_DOUBLE_EQ(s.zzc[0], 800) << "the position marked 10 is taken off";
    EXPECT_DOUBLE_EQ(s.zsz[2], 300) << "category 14 counts as Hong Kong dollars";
    EXPECT_DOUBLE_EQ(s.zsz[1], 40) << "no category: the holder's";
    EXPECT_DOUBLE_EQ(s.fdyk[0], 12);

    // A second answer without a refresh: the total reflects the second only, value and profit add up.
    ParseRecv second =
        replyOf(fieldTable(kHoldingFields, {{"000001", "G1", "Z1", "", "1", "500", "1", "0", "0", "", "", ""}}));
    hub.GetGfcxInfo(&second);
    s = hub.clientinfos->strawzjgf;
    EXPECT_DOUBLE_EQ(s.zzc[0], 500);
    EXPECT_DOUBLE_EQ(s.lastzsz[0], 500);
    EXPECT_DOUBLE_EQ(s.zsz[0], 1700);
    EXPECT_DOUBLE_EQ(s.fdyk[0], 13);
    EXPECT_DOUBLE_EQ(s.zzc[2], 0);

    // Firm 53: its own profit field and amounts in and out of the total.
    hub.clientinfos->strawzjgf = st_zjgfinfo{};
    hub.clientinfos->m_nQsbs = 53;
    ParseRecv firm =
        replyOf(fieldTable(kHoldingFields, {{"000001", "G1", "Z1", "", "1", "500", "1", "0", "0", "9", "100", "30"}}));
    hub.GetGfcxInfo(&firm);
    EXPECT_DOUBLE_EQ(hub.clientinfos->strawzjgf.fdyk[0], 9);
    EXPECT_DOUBLE_EQ(hub.clientinfos->strawzjgf.zzc[0], 430);

    // Fund and wealth-product holdings: currency 0 only, everything else zero.
    ParseRecv products =
        replyOf(fieldTable({121, 205, 204}, {{"Z1", "100", "3"}, {"", "50", "-1"}, {"Z2", "999", "9"}}));
    hub.clientinfos->strawzjgfjj.ye[1] = 5;
    hub.GetFecxInfo2(&products);
    hub.GetLcFecxInfo2(&products);
    st_zjgfinfo funds;
    funds.jjzzc[0] = funds.jjzsz[0] = 150;
    funds.jjfdyk[0] = 2;
    EXPECT_EQ(hub.clientinfos->strawzjgfjj, funds);
    EXPECT_DOUBLE_EQ(hub.clientinfos->strawzjgflc.lczzc[0], 150);
    // Failed answers change nothing.
    ParseRecv failed = replyOf(QStringLiteral("F|-1|x"));
    hub.GetGfcxInfo(&failed);
    hub.GetFecxInfo2(nullptr);
    EXPECT_EQ(hub.clientinfos->strawzjgfjj, funds);
}

// A figure the sums show: "--" where no answer gave it.
std::string shown(double figure)
{
    return st_zjgfinfo::known(figure) ? QString::number(figure, 'f', 2).toStdString() : "--";
}

// A holdings row without its market value or profit (no such column, or a cell with no number in it) leaves the sum
// it enters unknown, and the total built from it; a cell sent as 0 is a real 0. So for the positions (the firm 53
// reads its profit from its own field) and for the fund and wealth-product holdings.
TEST_F(ListsAndHoldings, AHoldingsRowWithoutItsFigureLeavesItsSumUnknown)
{
    struct Case {
        const char* name;
        qint32 firm;
        QList<qint32> left;       // fields the answer leaves out
        QList<QStringList> cells; // per row: the value (205), the profit (204) and the firm's profit (327)
        const char* figures;      // the market value, the profit and the total of currency 0
    };
    const Case cases[] = {
        {"every row gives its figures", 0, {}, {{"1000", "10", ""}, {"500", "-5", ""}}, "1500.00 5.00 1500.00"},
        {"figures sent as 0", 0, {}, {{"0", "0.00", ""}, {"500", "-5", ""}}, "500.00 -5.00 500.00"},
        {"a value left empty", 0, {}, {{"", "10", ""}, {"500", "-5", ""}}, "-- 5.00 --"},
        {"a value of －", 0, {}, {{"1000", "10", ""}, {"－", "-5", ""}}, "-- 5.00 --"},
        {"a value of --", 0, {}, {{"--", "10", ""}, {"500", "-5", ""}}, "-- 5.00 --"},
        {"a profit left empty", 0, {}, {{"1000", "", ""}, {"500", "-5", ""}}, "1500.00 -- 1500.00"},
        {"a profit of --", 0, {}, {{"1000", "10", ""}, {"500", "--", ""}}, "1500.00 -- 1500.00"},
        {"no value column", 0, {205}, {{"1000", "10", ""}}, "-- 10.00 --"},
        {"no profit column", 0, {204}, {{"1000", "10", ""}}, "1000.00 -- 1000.00"},
        {"the firm's own profit", 53, {}, {{"1000", "", "7"}}, "1000.00 7.00 1000.00"},
        {"the firm's own profit left empty", 53, {}, {{"1000", "10", ""}}, "1000.00 -- 1000.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<qint32> fields;
        for (const qint32 field : kHoldingFields)
            if (!c.left.contains(field))
                fields.append(field);
        QList<QStringList> rows;
        for (const QStringList& figures : c.cells) {
            const QMap<qint32, QString> row = {{140, "000001"}, {123, "G1"},        {121, "Z1"},
                                               {201, "1"},      {205, figures[0]}, {204, figures[1]},
                                               {125, "0"},      {213, "0"},        {327, figures[2]}};
            QStringList cells;
            for (const qint32 field : fields)
                cells.append(row.value(field));
            rows.append(cells);
        }
        hub.clientinfos->strawzjgf = st_zjgfinfo{};
        hub.clientinfos->m_nQsbs = c.firm;
        ParseRecv holdings = replyOf(fieldTable(fields, rows));
        hub.GetGfcxInfo(&holdings);
        const st_zjgfinfo& s = hub.clientinfos->strawzjgf;
        EXPECT_EQ(shown(s.zsz[0]) + " " + shown(s.fdyk[0]) + " " + shown(s.zzc[0]), c.figures);
    }

    struct ProductCase {
        const char* name;
        QList<QStringList> cells; // per row: the value (205) and the profit (204)
        const char* figures;      // the market value, the profit and the total of currency 0
    };
    const ProductCase products[] = {
        {"every row gives its figures", {{"100", "3"}, {"50", "-1"}}, "150.00 2.00 150.00"},
        {"figures sent as 0", {{"0", "0.00"}, {"50", "-1"}}, "50.00 -1.00 50.00"},
        {"a value left empty", {{"", "3"}, {"50", "-1"}}, "-- 2.00 --"},
        {"a profit of －", {{"100", "－"}, {"50", "-1"}}, "150.00 -- 150.00"},
    };
    for (const ProductCase& c : products) {
        SCOPED_TRACE(c.name);
        QList<QStringList> rows;
        for (const QStringList& figures : c.cells)
            rows.append({QStringLiteral("Z1"), figures[0], figures[1]});
        ParseRecv holdings = replyOf(fieldTable({121, 205, 204}, rows));
        hub.GetFecxInfo2(&holdings);
        hub.GetLcFecxInfo2(&holdings);
        const st_zjgfinfo& funds = hub.clientinfos->strawzjgfjj;
        EXPECT_EQ(shown(funds.jjzsz[0]) + " " + shown(funds.jjfdyk[0]) + " " + shown(funds.jjzzc[0]), c.figures);
        const st_zjgfinfo& wealth = hub.clientinfos->strawzjgflc;
        EXPECT_EQ(shown(wealth.lczsz[0]) + " " + shown(wealth.lcfdyk[0]) + " " + shown(wealth.lczzc[0]), c.figures);
    }
}

// The funds lists of the fund and wealth-product accounts (kinds 69 and 81): until a holdings answer gave their
// market value, profit and total, those read "--", or the funds answer's own total where it sends one, never 0.00.
TEST_F(ListsAndHoldings, ProductFundsListsShowOnlyTheFiguresAnAnswerGave)
{
    struct Case {
        const char* name;
        bool holdingsAnswered;
        bool total; // the funds answer sends its own total (310)
        const char* row;
    };
    const Case cases[] = {
        {"no holdings answer", false, false, "人民币 1000.00 900.00 -- -- --"},
        {"no holdings answer, the answer's own total", false, true, "人民币 1000.00 900.00 -- 1600.00 --"},
        {"the holdings answered", true, false, "人民币 1000.00 900.00 500.00 1500.00 3.00"},
    };
    for (const qint32 kind : {69, 81}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(kind) + " " + c.name);
            // As the login leaves them.
            const ClientInfo fresh;
            hub.clientinfos->strawzjgfjj = fresh.strawzjgfjj;
            hub.clientinfos->strawzjgflc = fresh.strawzjgflc;
            if (c.holdingsAnswered) {
                ParseRecv holdings = replyOf(fieldTable({121, 205, 204}, {{"Z1", "500.00", "3.00"}}));
                (kind == 69 ? hub.GetFecxInfo2(&holdings) : hub.GetLcFecxInfo2(&holdings));
            }
            QList<qint32> fields = {132, 300, 301, 161, 280};
            QStringList cells = {"0", "1000.00", "900.00", "0", "0"};
            if (c.total) {
                fields.append(310);
                cells.append(QStringLiteral("1600.00"));
            }
            ParseRecv funds = replyOf(fieldTable(fields, {cells}));
            QList<QueryRow> rows;
            qint32 count = 0;
            bool success = false;
            hub.getCXInfo(&funds, rows, kind, count, success);
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows.first().cells.join(QLatin1Char(' ')).toStdString(), c.row);
        }
    }
}

} // namespace
