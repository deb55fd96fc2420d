// The data hub's tables and small operations: intraday axis, command table, code-table stepping, the first quote
// replies, stock classes and price limits, quote-site rotation, cipher re-keying.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/wire/ProtoCipher.h"
#include "platform/TextCodec.h"
#include "platform/UserFolders.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Each test works on its own hub in its own temporary folder. Members are built in the order
// written and destroyed in reverse, so quote and trade must stand before hub, which takes their
// addresses.
class DataHub : public ::testing::Test {
protected:
    // GoogleTest calls this after the members are built, so the hub's constructor has already run
    // when the root moves to the temporary folder.
    void SetUp() override { platform::UserFolders::setRoot(home.path()); }
    // Takes the root back while the folder still exists: home removes it later, when the fixture
    // is destroyed, and the next test must not inherit the path.
    void TearDown() override { platform::UserFolders::setRoot(QString()); }

    // The name goes through UTF-8 because the tests use Chinese names. The spelling is a fixed
    // "X", since no test that uses this helper looks at it.
    StockInfo stock(qint32 setcode, const char* code, const char* name)
    {
        return StockInfo{setcode, QString::fromLatin1(code), QString::fromUtf8(name), QStringLiteral("X")};
    }

    QTemporaryDir home;
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
};

// A reply: the 16-byte header, then the fields written at their offsets from the start of the reply.
class Reply {
public:
    // The size counts the header too. All bytes start as zero, so a field that a test does not
    // write reads as 0, and a small size stands for a reply cut short.
    explicit Reply(qsizetype size) : m_bytes(size, '\0') {}
    // Callers name T themselves because it decides the width written: at<qint16>(79, 1500) fills
    // bytes 79 and 80, while a bare 1500 would be an int and run on into the field at 81. The
    // caller has to keep offset plus width within the size.
    template <typename T>
    Reply& at(qsizetype offset, T value)
    {
        qToLittleEndian<T>(value, m_bytes.data() + offset);
        return *this;
    }
    Reply& bytes(qsizetype offset, const QByteArray& data)
    {
        m_bytes.replace(offset, data.size(), data);
        return *this;
    }
    // The 1 is the result status; the decoders that report it hand it on as "RESULTSTAT".
    HqResultData result() const { return HqResultData{qint32(m_bytes.size()), 1, m_bytes}; }

private:
    QByteArray m_bytes;
};

} // namespace

TEST_F(DataHub, SetUpAndCommandTable)
{
    // Minutes since midnight, in pairs of session start and end: 570 is 9:30, 690 is 11:30, 780 is
    // 13:00 and 900 is 15:00. The repeated 900s make the remaining pairs empty sessions.
    EXPECT_EQ(hub.timeArray, (QStringList{"570", "690", "780", "900", "900", "900", "900", "900"}));
    EXPECT_FALSE(hub.tradeLoginFlag);
    EXPECT_TRUE(hub.m_bpcywflag);
    EXPECT_EQ(hub.m_stralpha.size(), 60);
    // The set drops repeated characters, so an equal size proves that the 60 are all different.
    EXPECT_EQ(QSet<QChar>(hub.m_stralpha.cbegin(), hub.m_stralpha.cend()).size(), 60);
    // No line of this test registers the hub: its constructor, given the two connections, makes
    // itself the delegate of both.
    EXPECT_EQ(quote.mygetDataDelegate(), &hub);
    EXPECT_EQ(trade.mygetDataDelegate(), &hub);

    const QList<WizardCommand>& table = hub.commandArray;
    ASSERT_EQ(table.size(), 73);
    EXPECT_EQ(table[0].value("sign"), "1");
    EXPECT_EQ(table[0].value("gpname"), "上证A股");
    EXPECT_EQ(table[0].value("setcode"), "-1");
    // Gives the first command with this sign, or an empty one. A missing sign then fails at the
    // comparison of its values instead of stopping the search.
    const auto find = [&table](const char* sign) {
        for (const WizardCommand& c : table)
            if (c.value("sign") == QLatin1String(sign))
                return c;
        return WizardCommand{};
    };
    EXPECT_EQ(find("613").value("paratwo"), "8");
    EXPECT_EQ(find("612").value("paratwo"), "14");
    EXPECT_EQ(find("300").value("gpcode"), "399300");
    EXPECT_EQ(find("300").value("setcode"), "0");
    // The trade and period commands carry a full-width minus: the wizard reads them as 0, the others as -1.
    EXPECT_EQ(find("21").value("paratwo").toInt(), 0);
    // An empty text also converts to 0, so the check above would pass for a missing command as
    // well; looking at the character itself rules that out.
    EXPECT_EQ(find("21").value("paratwo").at(0), QChar(0xFF0D));
    EXPECT_EQ(find("DAY").value("paraone"), "4");
    EXPECT_EQ(find("10").value("paratwo").toInt(), -1);
    EXPECT_EQ(find("SAR").value("paratwo"), "20");
    EXPECT_EQ(find("SAR").value("typeid"), "6002");
}

TEST_F(DataHub, RefreshReachesTheDelegateOnlyWhenOneIsSet)
{
    struct Counter : RefreshDelegate {
        int refreshes = 0;
        void doAllRefresh() override { ++refreshes; }
    } counter;
    hub.refreshAllData(); // none set: nothing happens
    hub.refreshdelegate = &counter;
    hub.refreshAllData();
    EXPECT_EQ(counter.refreshes, 1);
    // The counter lives on this function's stack while the hub lives on in the fixture, so the
    // pointer has to be cleared before the test returns.
    hub.refreshdelegate = nullptr;
    EXPECT_EQ(hub.operationQueue.maxThreadCount(), 200);
    EXPECT_EQ(hub.xmlData, nullptr);
    EXPECT_TRUE(hub.contentArray.isEmpty());
}

TEST_F(DataHub, IntradayAxis)
{
    // Positions count from 1 across both sessions: 9:31 is 571 - 570 + 1 = 2, and 13:00 is 120 +
    // 780 - 780 + 1 = 121. Times outside a session are held to the nearest earlier position, or to
    // 1 before the opening. The closing minute shares the last position: 11:30 would be 121 by the
    // formula but stays at 120, and 15:00 stays at 240.
    const std::pair<std::pair<int, int>, int> positions[] = {
        {{8, 0}, 1},     {{9, 30}, 1},   {{9, 31}, 2},   {{11, 29}, 120}, {{11, 30}, 120},
        {{12, 0}, 120},  {{12, 59}, 120}, {{13, 0}, 121}, {{14, 59}, 240}, {{15, 0}, 240}, {{20, 0}, 240}};
    for (const auto& [time, expected] : positions)
        EXPECT_EQ(hub.getKivMinute(time.first, time.second), expected) << time.first << ":" << time.second;

    // Each pair is a bar index counted from 0 and a bar length in minutes; the result is the bar's
    // closing minute. Bar 22 of 5 minutes ends at 570 + 23 * 5 = 685. Bar 23 reaches 690, the end
    // of the morning, and is given as 780; bar 24 gives 695, plus the 90 minutes of the break,
    // 785. Bars past the close are held to 900.
    const std::pair<std::pair<int, int>, int> bars[] = {{{0, 5}, 575},   {{22, 5}, 685},  {{23, 5}, 780},
                                                        {{24, 5}, 785},  {{59, 1}, 630},  {{119, 1}, 780},
                                                        {{47, 5}, 900},  {{60, 5}, 900}};
    for (const auto& [bar, expected] : bars)
        EXPECT_EQ(hub.getMinuteFromFZ(bar.first, bar.second), expected) << bar.first << "x" << bar.second;

    // Both methods depend on the axis; with an empty one they answer 0 instead of reading session
    // limits.
    hub.timeArray.clear();
    EXPECT_EQ(hub.getKivMinute(10, 0), 0);
    EXPECT_EQ(hub.getMinuteFromFZ(3, 5), 0);
}

TEST_F(DataHub, CodeTableSteppingAndNames)
{
    // The third entry carries market 1 but stands in the market-0 table, to show that stepping
    // picks the table by its argument and does not look at the entry's own setcode.
    hub.szStockArray = {stock(0, "000001", "甲"), stock(0, "000002", "乙"), stock(1, "600009", "混入")};
    hub.shStockArray = {stock(1, "600000", "丙"), stock(1, "600001", "丁")};
    // The counts are separate from the lists and bound the stepping, so a test that fills the
    // lists has to set them too.
    hub.szStockNum = 3;
    hub.shStockNum = 2;

    EXPECT_EQ(hub.searchNextStockInfo(QStringLiteral("000002"), 0)->gpcode, "600009");
    EXPECT_EQ(hub.searchNextStockInfo(QStringLiteral("600001"), 1)->gpcode, "600000"); // wraps to the first
    EXPECT_EQ(hub.searchPreStockInfo(QStringLiteral("600000"), 1)->gpcode, "600001");  // wraps to the last
    EXPECT_FALSE(hub.searchNextStockInfo(QStringLiteral("600000"), 0)); // only in the other market's table
    EXPECT_FALSE(hub.searchNextStockInfo(QStringLiteral("000001"), 2));
    EXPECT_EQ(hub.searchStockName(QStringLiteral("600009"), 1), "混入"); // found in the market-0 list
    EXPECT_EQ(hub.searchStockName(QStringLiteral("999999"), 1), "");

    hub.szStockNum = 1; // counts beyond the server's number are not visited
    EXPECT_FALSE(hub.searchNextStockInfo(QStringLiteral("000002"), 0));
}

TEST_F(DataHub, TrimAndTheZeroCut)
{
    // trim reads the text's UTF-8 bytes as GB 18030: 7-bit text keeps its characters up to the zero.
    EXPECT_EQ(EGetData::trim(QString::fromUtf8("info/a.txt\0junk", 15)), "info/a.txt");
    // Without a zero byte the whole text is kept.
    EXPECT_EQ(EGetData::trim(QStringLiteral("abc")), "abc");
    EXPECT_EQ(EGetData::trim(QString()), "");
    // "浦" is E6 B5 A6 in UTF-8: E6 B5 is one GB 18030 character, and A6 alone is not one.
    EXPECT_EQ(EGetData::trim(QStringLiteral("浦")), "");
    // The six UTF-8 bytes E6 B5 A6 E5 8F 91 pair off into three two-byte characters, so nothing is
    // left over and a text comes back, though not the one put in. The "?" differs from the empty
    // text that trim gives for undecodable bytes, so the check cannot pass by both sides failing.
    EXPECT_EQ(EGetData::trim(QStringLiteral("浦发")), decodeGb18030(QStringLiteral("浦发").toUtf8()).value_or("?"));
    // Here the text is not decoded again, so Chinese characters survive and just the zeros go. The
    // 8 counts UTF-8 bytes: three for each character and two zeros.
    EXPECT_EQ(EGetData::textUpToZero(QString::fromUtf8("浦发\0\0", 8)), "浦发");
    EXPECT_EQ(EGetData::textUpToZero(QStringLiteral("abc")), "abc");
}

TEST_F(DataHub, HostBaseDataAndClockDifferences)
{
    hub.szStockArray = {stock(0, "000001", "甲")};
    // A leftover record position and a filled table, so that the checks below can show the reply
    // resetting both.
    hub.szStockRec = 5;
    // The clock is a replaceable function. The local time is set to three seconds before the
    // server's 00:00:01 on the next day, which makes every component of the date and time differ.
    hub.now = [] { return QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58)); };
    // The date stands at 21 as year, month and day in one number, the time at 25 as hours, minutes
    // and seconds in one number, so 1 means 00:00:01. The last field starts at 81 and takes two
    // bytes, hence the size of 83.
    hub.getHostBaseDataAnsEx(Reply(83)
                                 .at<qint32>(21, 20270101)
                                 .at<qint32>(25, 1)
                                 .at<qint8>(61, -1)
                                 .at<qint16>(79, 1500)
                                 .at<qint16>(81, 1800)
                                 .result());
    EXPECT_EQ(hub.sysYMD, 20270101);
    EXPECT_EQ(hub.b_yesterday, -1);
    EXPECT_EQ(hub.yearDiff, 1); // calendar years: 2027 - 2026
    // Each difference is server minus local, component by component: month 1 - 12 = -11, day 1 -
    // 31 = -30, hour 0 - 23 = -23, second 1 - 58 = -57. Their signs may disagree, so one of them
    // alone does not tell which clock is ahead.
    EXPECT_EQ(hub.monthDiff, -11);
    EXPECT_EQ(hub.dayDiff, -30);
    EXPECT_EQ(hub.hourDiff, -23);
    EXPECT_EQ(hub.minuteDiff, -59);
    EXPECT_EQ(hub.secondDiff, -57);
    EXPECT_EQ(hub.szStockNum, 1500);
    EXPECT_EQ(hub.shStockNum, 1800);
    EXPECT_EQ(hub.szStockRec, 0);
    EXPECT_TRUE(hub.szStockArray.isEmpty());

    // Per component, without carrying.
    hub.now = [] { return QDateTime(QDate(2026, 12, 12), QTime(9, 29, 58)); };
    // 93000 is 9:30:00, two seconds after the local time, yet the result is one minute and -58
    // seconds; just the sum, 60 - 58 = 2, is the true distance.
    hub.getHostBaseDataAnsEx(Reply(83).at<qint32>(21, 20261212).at<qint32>(25, 93000).result());
    EXPECT_EQ(hub.hourDiff, 0);
    EXPECT_EQ(hub.minuteDiff, 1);
    EXPECT_EQ(hub.secondDiff, -58);

    // A reply cut short reads its numbers as 0.
    hub.getHostBaseDataAnsEx(Reply(20).result());
    // Twenty bytes end before the date at 21. The date of the previous reply must give way to 0
    // and not stay in place.
    EXPECT_EQ(hub.sysYMD, 0);
    EXPECT_EQ(hub.szStockNum, 0);
}

TEST_F(DataHub, CodePagesAndVersion)
{
    // Builds one 30-byte record: market at 0, code at 2, name at 10 in 8 bytes of GB 18030,
    // spelling at 26 in 4 bytes. Each replacement is as long as what it replaces; otherwise the
    // record would change its length and shift the ones after it.
    auto record = [](qint16 setcode, const char* code, const QString& name, const char* pinyin) {
        QByteArray r(30, '\0');
        qToLittleEndian<qint16>(setcode, r.data());
        r.replace(2, 6, code);
        const QByteArray gb = encodeGb18030(name);
        r.replace(10, gb.size(), gb);
        r.replace(26, int(qstrlen(pinyin)), pinyin);
        return r;
    };
    QByteArray page(16, '\0');
    // The count, little-endian, announces four records although three whole ones follow.
    page += QByteArray("\x04\x00", 2);
    page += record(0, "000001", QStringLiteral("平安银行"), "PAYH");
    page += record(1, "600000", QStringLiteral("浦发"), "PF");
    page += record(-1, "000003", QStringLiteral("负数"), "FS");
    page += record(0, "000004", QStringLiteral("短缺"), "DQ").left(20); // cut short: not added
    const qint32 count = hub.getAllStockChainAsn(HqResultData{qint32(page.size()), 1, page});
    // The result is the count announced by the reply, not the number of entries added, which is
    // three here.
    EXPECT_EQ(count, 4);
    // Records of market 1 go to the Shanghai table; those of market 0, and the one with -1, go to
    // the Shenzhen table.
    ASSERT_EQ(hub.szStockArray.size(), 2);
    ASSERT_EQ(hub.shStockArray.size(), 1);
    EXPECT_EQ(hub.szStockArray[0].gpname, "平安银行");
    EXPECT_EQ(hub.szStockArray[0].gpspell, "PAYH");
    // The name field has 8 bytes and this name takes 4 of them, so four zeros remain. The 10 is
    // the UTF-8 length, 6 + 4. Callers that need the bare name have to cut it at the zero.
    EXPECT_EQ(hub.shStockArray[0].gpname, QString::fromUtf8("浦发\0\0\0\0", 10)); // zero padding kept
    EXPECT_EQ(hub.shStockArray[0].gpspell, QString::fromUtf8("PF\0\0", 4));
    EXPECT_EQ(hub.szStockArray[1].setcode, -1);

    QByteArray empty(16, '\0');
    empty += QByteArray("\xfe\xff", 2); // -2
    // A negative count is handed back as it came and adds nothing to the tables.
    EXPECT_EQ(hub.getAllStockChainAsn(HqResultData{18, 1, empty}), -2);
    EXPECT_EQ(hub.szStockArray.size(), 2);

    QMap<QString, QString> version;
    EGetData::getSoftVerAns(Reply(21).at<qint16>(16, 3).at<qint16>(18, 7).at<qint8>(20, 1).result(), version);
    EXPECT_EQ(version.value("RESULTSTAT"), "1");
    EXPECT_EQ(version.value("MAJORVER"), "3");
    EXPECT_EQ(version.value("MINORVER"), "7");
    EXPECT_EQ(version.value("QUITFLAG"), "1");
    version.clear();
    // At 17 bytes just one of the major version's two bytes is present; a half field reads as 0.
    // The map was cleared first so that the earlier "3" cannot hide a missing entry.
    EGetData::getSoftVerAns(Reply(17).result(), version);
    EXPECT_EQ(version.value("MAJORVER"), "0");
}

TEST_F(DataHub, RequestBodies)
{
    EXPECT_EQ(EGetData::getSoftVerReq(), QByteArray("\x0e\x12\x04\x00\x04\x00\x04\x00", 8));
    // Four little-endian 16-bit numbers: 0x1072 is 4210, then the market, then 500 twice, which is
    // 0x01F4 and so travels as f4 01.
    EXPECT_EQ(EGetData::getAllStockChainReq(1, 500, 500), QByteArray("\x72\x10\x01\x00\xf4\x01\xf4\x01", 8));
    const QByteArray base = EGetData::getHostBaseDataReqEx();
    ASSERT_EQ(base.size(), 22);
    EXPECT_EQ(qFromLittleEndian<quint16>(base.constData()), 4200);
    EXPECT_EQ(base.at(2), 8);
    EXPECT_EQ(qFromLittleEndian<quint32>(base.constData() + 14), 4000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(base.constData() + 18), 4000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(EGetData::getHostBaseDataReq().constData()), 4600);
}

TEST_F(DataHub, StockClasses)
{
    // Market, code, expected class. The market comes first in the decision: 120001 is class 4 in
    // market 0 but 13 in market 1. A market other than these two gives 0 whatever the code.
    const std::tuple<qint16, const char*, qint16> rows[] = {
        {0, "000001", 0},  {0, "030001", 1},  {0, "080001", 1},  {0, "090001", 9},  {0, "100001", 2},
        {0, "110001", 3},  {0, "120001", 4},  {0, "130001", 5},  {0, "160001", 19}, {0, "170001", 6},
        {0, "150001", 9},  {0, "200001", 7},  {0, "399001", 9},  {0, "300001", 8},  {0, "400001", 20},
        {0, "900001", 9},  {1, "000016", 18}, {1, "000300", 12}, {1, "120001", 13}, {1, "110001", 14},
        {1, "200001", 15}, {1, "580001", 11}, {1, "510001", 16}, {1, "600000", 10}, {1, "704001", 12},
        {1, "750001", 12}, {1, "700001", 18}, {1, "900001", 17}, {1, "999999", 18}, {1, "300001", 18},
        {2, "600000", 0},
    };
    for (const auto& [market, code, type] : rows)
        EXPECT_EQ(EGetData::GetStockType(market, QString::fromLatin1(code)), type) << market << " " << code;
}

TEST_F(DataHub, DailyPriceLimits)
{
    struct Row {
        const char* name;
        const char* code;
        qint16 market;
        float close;
        qint32 decimals;
        float up;
        float down;
    };
    // Limits are the previous close plus and minus a percentage, rounded to the given decimals: 5
    // % of 3.33 gives 3.4965 and 3.1635, so 3.50 and 3.16. A pair of zeros means no limit, as for
    // names beginning with N and for some classes. An unknown market still gets 10 %.
    const Row rows[] = {
        {"浦发银行", "600000", 1, 10.00f, 2, 11.00f, 9.00f},
        {"*ST平安", "000001", 0, 3.33f, 2, 3.50f, 3.16f},
        {"三板股", "400001", 0, 10.00f, 2, 10.50f, 9.50f},
        {"某ETF", "510001", 1, 10.00f, 2, 11.00f, 9.00f},
        {"某基金", "580001", 1, 10.00f, 2, 0, 0},
        {"指数", "000300", 1, 10.00f, 2, 0, 0},
        {"上证指数", "000016", 1, 10.00f, 2, 11.00f, 9.00f},
        {"债券", "120001", 0, 100.0f, 2, 0, 0},
        {"股票", "002001", 0, 10.00f, 2, 11.00f, 9.00f},
        {"回购", "080001", 0, 10.00f, 2, 0, 0},
        {"深成指", "399001", 0, 10.00f, 2, 11.00f, 9.00f},
        {"基金", "160001", 0, 10.00f, 2, 11.00f, 9.00f},
        {"股票", "600000", 1, 1.234f, 3, 1.357f, 1.111f},
        {"N新股", "600000", 1, 10.00f, 2, 0, 0},
        {"股票", "600000", 5, 10.00f, 2, 11.00f, 9.00f},
        // The growth-enterprise and science-and-technology boards move 20 % a day, ST or not.
        {"创业股", "300001", 0, 10.00f, 2, 12.00f, 8.00f},
        {"创业股", "301001", 0, 10.00f, 2, 12.00f, 8.00f},
        {"科创股", "688001", 1, 10.00f, 2, 12.00f, 8.00f},
        {"ST科创", "689001", 1, 10.00f, 2, 12.00f, 8.00f},
        {"N科创", "688001", 1, 10.00f, 2, 0, 0},
    };
    for (const Row& r : rows) {
        const QString name = QString::fromUtf8(r.name);
        const QString code = QString::fromLatin1(r.code);
        EXPECT_FLOAT_EQ(hub.GetTPPrice(name, code, r.market, r.close, true, r.decimals), r.up) << r.name << r.code;
        EXPECT_FLOAT_EQ(hub.GetTPPrice(name, code, r.market, r.close, false, r.decimals), r.down)
            << r.name << r.code;
    }
}

TEST_F(DataHub, ConnectionErrorsRotateTheQuoteSite)
{
    hub.clientinfos = std::make_shared<ClientInfo>();
    hub.clientinfos->caches = std::make_shared<localCache>(QStringLiteral("KIV"));
    // The rotation needs just the number of sites, so they can stay empty.
    const auto sites = [](int n) {
        QList<TradeSite> list(n);
        return list;
    };
    struct Case {
        int sites;
        qint32 last;
        qint32 netStat;
        qint32 expected;
    };
    // The step depends on the network state: 1 moves on by one site, 2 by two. From 0 of 4 in
    // state 2 the next is 2; from 0 of 2 the step runs past the end and returns to 0. Without
    // sites the index stays 0.
    for (const Case& c : {Case{3, 2, 1, 0}, Case{4, 0, 2, 2}, Case{2, 0, 2, 0}, Case{3, 0, 1, 1}, Case{0, 0, 1, 0}}) {
        hub.clientinfos->localhqsites.tradesites = sites(c.sites);
        hub.clientinfos->localhqsites.nlastindex = c.last;
        hub.netStat = c.netStat;
        // Counter and flag carry over from case to case and have to be reset, or the next case
        // would rotate too early.
        hub.hostTransferCount = 0;
        hub.showAlertFlag = false;
        hub.dealHqTimeout(); // the first time-out only raises the alert flag
        EXPECT_TRUE(hub.showAlertFlag);
        hub.dealConnError();
        hub.dealConnError();
        EXPECT_EQ(hub.clientinfos->localhqsites.nlastindex, c.last) << "rotated too early";
        // The third connection error in a row moves to the next site and sets the count back to 0,
        // so the new site gets three tries as well.
        hub.dealConnError();
        EXPECT_EQ(hub.clientinfos->localhqsites.nlastindex, c.expected) << c.sites << " sites from " << c.last;
        EXPECT_EQ(hub.hostTransferCount, 0);
    }
    // The flag is still raised from the last case above: result 0 leaves it, result 1 lowers it.
    hub.handleResult(0);
    EXPECT_TRUE(hub.showAlertFlag);
    hub.handleResult(1);
    EXPECT_FALSE(hub.showAlertFlag);
}

TEST_F(DataHub, SmallUtilities)
{
    EXPECT_EQ(EGetData::GetBzDesc(QStringLiteral("人民币")), "元");
    EXPECT_EQ(EGetData::GetBzDesc(QStringLiteral("港币")), "港元");
    // A currency without an entry comes back unchanged.
    EXPECT_EQ(EGetData::GetBzDesc(QStringLiteral("欧元")), "欧元");

    // Has to be asked before the client information is set, as the answer without it is 1.
    EXPECT_EQ(hub.GetStartIndex(), 1);
    hub.clientinfos = std::make_shared<ClientInfo>();
    hub.clientinfos->m_nQsbs = 50;
    EXPECT_EQ(hub.GetStartIndex(), 0);

    auto holder = std::make_shared<GdmxInfo>();
    holder->wttype = 1;
    holder->gddm = QStringLiteral("A001");
    hub.clientinfos->gdinfos.gddms = {holder};
    hub.setInputSaveInfo();
    EXPECT_EQ(hub.inputSave.accoutType, 1);
    EXPECT_EQ(hub.inputSave.gddm, "A001");

    // 5 is a marker far below any real time stamp, so the later check can simply ask for a larger
    // value.
    hub.m_nlastopertime = 5;
    hub.jyhasoper();
    EXPECT_EQ(hub.m_nlastopertime, 5); // not logged in
    hub.tradeLoginFlag = true;
    hub.jyhasoper();
    EXPECT_GT(hub.m_nlastopertime, 5);

    hub.SetSessionID(0);
    EXPECT_EQ(hub.inputSave.sessionID, 0u);
    // The number goes to the saved input and also to the trade connection, which needs the same
    // session.
    hub.SetSessionID(77);
    EXPECT_EQ(hub.inputSave.sessionID, 77u);
    EXPECT_EQ(trade.sessionID, 77u);
}


TEST_F(DataHub, TrafficCountersCopiedInAndStoredBack)
{
    // Nothing calls the two: reading copies the four counters of the traffic record into the hub, counting changes
    // only the hub's, and saving copies them back and stores the record in the local cache.
    hub.readDataLLTJ(); // no client information: nothing to copy
    hub.saveDataLLTJ();
    hub.clientinfos = std::make_shared<ClientInfo>();
    hub.clientinfos->caches = std::make_shared<localCache>(QStringLiteral("KIV"));
    // A value that reading must leave alone when there is no record.
    hub.dataRec = 9;
    hub.readDataLLTJ(); // no traffic record: the hub keeps its counters
    EXPECT_FLOAT_EQ(hub.dataRec, 9);
    hub.saveDataLLTJ();
    EXPECT_FALSE(hub.clientinfos->caches->loadDataLltjInfo()) << "nothing to store";

    // Four different values, so that a mixed-up pair of counters would show.
    DataLitj counters;
    counters.Wifircvlen = 100;
    counters.Wifisndlen = 200;
    counters.g3rcvlen = 300;
    counters.g3sndlen = 400;
    hub.clientinfos->dataLltjs = counters;
    hub.readDataLLTJ();
    EXPECT_FLOAT_EQ(hub.dataRec, 100);
    EXPECT_FLOAT_EQ(hub.dataSend, 200);
    EXPECT_FLOAT_EQ(hub.dataRec_3G, 300);
    EXPECT_FLOAT_EQ(hub.dataSend_3G, 400);

    // The network state chooses the counter: state 1 adds to dataRec, 100 + 50 = 150, and state 2
    // to dataRec_3G, 300 + 7 = 307.
    hub.netStat = 1;
    hub.countReceived(50);
    hub.netStat = 2;
    hub.countReceived(7);
    hub.dataSend = 250;
    EXPECT_FLOAT_EQ(hub.clientinfos->dataLltjs->Wifircvlen, 100) << "process values until saved";

    hub.saveDataLLTJ();
    const DataLitj& record = *hub.clientinfos->dataLltjs;
    EXPECT_FLOAT_EQ(record.Wifircvlen, 150);
    EXPECT_FLOAT_EQ(record.Wifisndlen, 250);
    EXPECT_FLOAT_EQ(record.g3rcvlen, 307);
    EXPECT_FLOAT_EQ(record.g3sndlen, 400);
    // Loaded again from the cache, which shows that saving reached the store and not just the
    // record in memory.
    const std::optional<DataLitj> stored = hub.clientinfos->caches->loadDataLltjInfo();
    ASSERT_TRUE(stored);
    EXPECT_FLOAT_EQ(stored->Wifircvlen, 150);
    EXPECT_FLOAT_EQ(stored->Wifisndlen, 250);
    EXPECT_FLOAT_EQ(stored->g3rcvlen, 307);
    EXPECT_FLOAT_EQ(stored->g3sndlen, 400);
}
