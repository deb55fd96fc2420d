// The trade client model: defaults, fund account in use, cache token, automatic lock, colours and the rows
// built from cached lists.

#include "client/records/ClientInfo.h"
#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

// A freshly built model is checked before any setter or login data touches it, so a changed
// initial value in the class shows up here.
TEST(ClientInfo, Defaults)
{
    const ClientInfo info;
    // The flags are joined into one expectation, so a failure does not tell which of them changed.
    EXPECT_TRUE(info.m_DBPHZblocking && info.m_bKfsjjflag && info.m_bggflag && info.m_bqhflag && info.m_bgpflag &&
                info.m_blcflag);
    EXPECT_FALSE(info.m_blocking || info.m_bGetMaxBuy || info.m_bxyjyflag || info.m_bgtbs ||
                 info.m_bonlyinithqinfo);
    EXPECT_EQ(info.m_nQsbs, 0);
    EXPECT_EQ(info.m_nrealIndex, 0);
    EXPECT_EQ(info.m_straxinfo, "");
    // The comparison with "" above would also hold for a null string, so this line pins the
    // default to empty but not absent.
    EXPECT_FALSE(info.m_straxinfo.isNull());
    EXPECT_FALSE(info.logininfos);
    EXPECT_FALSE(info.caches);
    EXPECT_EQ(info.stzjgf, st_zjgfinfo{});
    // No clock is injected here, so the stamp comes from real time. The 5 second tolerance absorbs
    // a slow run.
    EXPECT_NEAR(double(info.m_nlastjyopertime), double(QDateTime::currentSecsSinceEpoch()), 5);
}

// GetZjzh falls back to m_zjzh only while m_realzjzh is empty. Once the list has entries,
// m_nrealIndex picks one and "123" is no longer returned.
TEST(ClientInfo, FundAccountInUse)
{
    ClientInfo info;
    EXPECT_EQ(info.GetZjzh(), "");
    EXPECT_FALSE(info.GetZjzh().isNull());
    info.m_zjzh = QStringLiteral("123");
    EXPECT_EQ(info.GetZjzh(), "123");
    info.m_realzjzh = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    // Index 5 lies outside the three entries, so the call returns the first one and also writes 0
    // back to m_nrealIndex. The getter therefore changes state.
    info.m_nrealIndex = 5;
    EXPECT_EQ(info.GetZjzh(), "A");
    EXPECT_EQ(info.m_nrealIndex, 0);
    info.m_nrealIndex = 2;
    EXPECT_EQ(info.GetZjzh(), "C");
    info.m_nrealIndex = -1;
    EXPECT_EQ(info.GetZjzh(), "A");
}

// The token is m_nQsbs followed directly by the fund account, so 7 and "123" give "7123", which
// then starts the cache file name.
TEST(ClientInfo, CacheTokenNamesThePerAccountFiles)
{
    QTemporaryDir home;
    // The root is set through a static call and outlasts this test, so the last line puts it back.
    // It must be set before initcache builds the paths.
    platform::UserFolders::setRoot(home.path());
    ClientInfo info;
    info.m_nQsbs = 7;
    info.m_zjzh = QStringLiteral("123");
    EXPECT_EQ(info.cacheToken(), "7123");
    info.initcache(); // no cache yet: nothing happens
    info.caches = std::make_shared<localCache>(QStringLiteral("KIV"));
    info.initcache();
    EXPECT_TRUE(info.caches->gddmcachefile.endsWith(QStringLiteral("/7123gddm.arch")));
    platform::UserFolders::setRoot(QString());
}

TEST(ClientInfo, AutomaticLockAfterTheSpan)
{
    ClientInfo info;
    qint64 now = 1'000'000;
    // The clock reads the local variable by reference, so the test moves time just by changing it.
    // The variable must outlive every call on info.
    info.clock = [&now] { return now; };
    info.jyhasoper();
    info.jyParams = JyParamInfo{5};

    // The parameter 5 is in minutes, giving a span of 300 seconds. Exactly 300 elapsed seconds do
    // not lock yet, but 301 do.
    now += 300;
    EXPECT_FALSE(info.IsJyAutoLock());
    now += 1;
    EXPECT_TRUE(info.IsJyAutoLock());
    // IsJyAutoLock is more than a query: it sets m_blocking when the span has passed.
    EXPECT_TRUE(info.m_blocking);

    // Locked: operations no longer move the time.
    now += 100;
    info.jyhasoper();
    EXPECT_EQ(info.m_nlastjyopertime, 1'000'000);
    info.m_blocking = false;
    // The stamp is still 1,000,000 and the time 1,000,401, so 401 seconds exceed the span and the
    // check locks again.
    EXPECT_TRUE(info.IsJyAutoLock()); // unlocking does not move the time either

    // Without trade parameters the span is 0: any elapsed second locks.
    ClientInfo bare;
    qint64 later = 10;
    bare.clock = [&later] { return later; };
    bare.jyhasoper();
    // Zero elapsed seconds do not exceed a span of 0, so the check in the same second as the
    // operation stays open.
    EXPECT_FALSE(bare.IsJyAutoLock());
    later = 11;
    EXPECT_TRUE(bare.IsJyAutoLock());
}

TEST(ClientInfo, Colours)
{
    EXPECT_EQ(ClientInfo::GetUIColorFromfdyk(0), QColor(Qt::black));
    EXPECT_EQ(ClientInfo::GetUIColorFromfdyk(-0.01f), QColor(Qt::blue));
    EXPECT_EQ(ClientInfo::GetUIColorFromfdyk(0.01f), QColor(Qt::red));
    // NaN is neither below nor above zero, so it ends up with the colour of 0.
    EXPECT_EQ(ClientInfo::GetUIColorFromfdyk(std::numeric_limits<float>::quiet_NaN()), QColor(Qt::black));
    EXPECT_EQ(ClientInfo::GetUIColorFromJjbs(0), QColor(Qt::white));
    EXPECT_EQ(ClientInfo::GetUIColorFromJjbs(2), QColor(Qt::white));
    EXPECT_EQ(ClientInfo::GetUIColorFromJjbs(1), QColor(Qt::red));
    const TextAttributes attributes = ClientInfo::getAttributes(QStringLiteral("Arial"), 20.0, Qt::white, 2);
    EXPECT_EQ(attributes.font.pixelSize(), 20);
    EXPECT_EQ(attributes.alignment, Qt::AlignHCenter);
    EXPECT_EQ(attributes.elideMode, Qt::ElideRight);
}

namespace {

GdmxInfoRef holder(qint32 type, const char* code, const char* zjzh)
{
    auto h = std::make_shared<GdmxInfo>();
    h->wttype = type;
    h->gddm = QString::fromLatin1(code);
    h->gdmc = QStringLiteral("张三");
    h->zjzh = QString::fromLatin1(zjzh);
    return h;
}

} // namespace

// Of the three holders, type 15 yields no row, so the page has two rows while rownum still reports
// three cached entries. Callers must not take rownum as the number of rows appended.
TEST(ClientInfoRows, HolderRowsSkipTypesWithoutMarketName)
{
    ClientInfo info;
    info.m_zjzh = QStringLiteral("8888");
    info.gdinfos.gddms = {holder(0, "0001", "0"), holder(15, "F001", "1"), holder(1, "A001", "")};
    info.gdinfos.CalcGdInfo(8, QString());

    QList<RecvField> columns(4);
    // This width is set far beyond what the cell text needs, so any overwrite instead of a maximum
    // would show.
    columns[3].maxwidth = 100000;
    QList<QueryRow> rows;
    qint32 rownum = -1;
    bool sucflag = false;
    EXPECT_EQ(info.GetGdCacheInfo(rows, &columns, 1, 600, rownum, sucflag), "");
    EXPECT_EQ(rownum, 3);
    EXPECT_TRUE(sucflag);
    ASSERT_EQ(rows.size(), 2);
    // The first holder was given the fund account "0", yet its row shows 8888, the account in use,
    // just as the empty one does.
    EXPECT_EQ(rows[0].cells, (QStringList{"0001(主)", "张三", "深Ａ股东", "8888"}));
    EXPECT_EQ(rows[1].cells[3], "8888"); // an empty fund account shows the one in use
    EXPECT_EQ(rows[0].color, QColor(Qt::black));
    EXPECT_GT(columns[0].maxwidth, 0);
    EXPECT_GT(columns[1].maxwidth, 0);
    EXPECT_EQ(columns[3].maxwidth, 100000); // widths only grow

    // A page past the end appends nothing but still reports the size.
    rows.clear();
    info.GetGdCacheInfo(rows, nullptr, 4, 600, rownum, sucflag);
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(rownum, 3);
    EXPECT_TRUE(sucflag);
    // Only as many rows as asked for.
    info.GetGdCacheInfo(rows, nullptr, 1, 1, rownum, sucflag);
    EXPECT_EQ(rows.size(), 1);
}

TEST(ClientInfoRows, FundCodeRowsFormatFiguresAndColourByKind)
{
    ClientInfo info;
    JjdmInfo code;
    code.jjdm = QStringLiteral("000001");
    code.jjmc = QStringLiteral("成长");
    code.jjgsdm = QStringLiteral("98");
    // As a float this is slightly above 1.2345, so three decimals give "1.235".
    code.jjjz = 1.2345f;
    code.jjjyzt = QStringLiteral("正常");
    code.grzdsgje = 1000;
    code.frzdsgje = 0.5f;
    code.zdcyfe = 10;
    // This figure is shown with two decimals, giving "12345.68", while the other amounts keep
    // three.
    code.zgshfe = 12345.678;
    code.njjbs = 1;
    // The second, default-built entry shows how absent text is displayed: its first cell reads
    // "(null)".
    info.lcinfos.jjdminfo = {code, JjdmInfo{}};

    QList<QueryRow> rows;
    qint32 rownum = 0;
    bool sucflag = false;
    // The start position counts from 1, so 2 skips the first entry and leaves one row. rownum
    // still reports both entries.
    info.GetLcdmCacheInfo(rows, nullptr, 2, 600, rownum, sucflag);
    ASSERT_EQ(rows.size(), 1); // from the second entry on
    EXPECT_EQ(rownum, 2);
    EXPECT_EQ(rows[0].cells[0], "(null)");

    rows.clear();
    info.GetLcdmCacheInfo(rows, nullptr, 1, 1, rownum, sucflag);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].cells, (QStringList{"000001", "成长", "98", "1.235", "正常", "1000.000", "0.500", "10.000",
                                          "12345.68"}));
    // The red comes from njjbs being 1, the same value that GetUIColorFromJjbs maps to red.
    EXPECT_EQ(rows[0].color, QColor(Qt::red));

    rows.clear();
    info.GetJjdmCacheInfo(rows, nullptr, 1, 600, rownum, sucflag); // the fund list is another list
    EXPECT_TRUE(rows.isEmpty());
    // rownum held 2 from the previous call, so 0 proves that it is written even when the list is
    // empty.
    EXPECT_EQ(rownum, 0);
}

TEST(ClientInfoRows, FundAccountAndCompanyRows)
{
    ClientInfo info;
    info.jjinfos.jjzhinfo = {JjZhInfo{QStringLiteral("98"), QStringLiteral("公司"), QStringLiteral("J1"),
                                      QStringLiteral("李四"), QStringLiteral("ID")}};
    info.jjinfos.jjgsinfo = {JjgsInfo{2, QStringLiteral("98"), QStringLiteral("公司"), {}}};
    QList<QueryRow> rows;
    qint32 rownum = 0;
    bool sucflag = false;
    // Both calls append to the same list, so the account row comes first and the company row
    // second.
    info.GetJjzhCacheInfo(rows, nullptr, 1, 600, rownum, sucflag);
    info.GetJjgsCacheInfo(rows, nullptr, 1, 600, rownum, sucflag);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].cells.size(), 5);
    EXPECT_EQ(rows[0].color, QColor(Qt::white));
    // The leading 2 of the company entry does not appear in the row, which holds only code and
    // name.
    EXPECT_EQ(rows[1].cells, (QStringList{"98", "公司"}));
    EXPECT_EQ(rows[1].color, QColor(Qt::white));
}
