// The local cache in a temporary home with an injected clock.

#include "client/records/localCache.h"
#include "platform/AlertService.h"
#include "platform/FileIO.h"
#include "platform/KeyStore.h"
#include "platform/UserFolders.h"

#include "support/FullDisk.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>

#include <functional>

// Runs the record cache against real files in a temporary home and with a clock the tests set, so
// that saving, loading, ageing and damage can be checked without the user's own data. SetUp points
// the platform folders at that home, builds a cache for one firm and gives it the account token; a
// test then saves a record, changes the record, the clock or the bytes on disk, and loads again.
// The clock decides whether a dated record still counts. The folder root and the alert handler are
// process-wide, so TearDown resets both.
class LocalCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Comes before the cache is built and given its token, since the file paths lie under this
        // root.
        platform::UserFolders::setRoot(home.path());
        cache = std::make_unique<localCache>(QStringLiteral("KIV"));
        cache->now = [this] { return clock; };
        cache->initWithtoken(QStringLiteral("7123"));
    }
    void TearDown() override
    {
        // The handler set by collectAlerts captures this fixture, so it has to go before the
        // fixture does; a later alert would otherwise write to a destroyed list.
        platform::setAlertHandler({});
        platform::UserFolders::setRoot(QString());
    }
    // The alerts from here on are kept in alerts rather than shown.
    void collectAlerts()
    {
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return 1;
        });
    }

    QString firmFolder() const
    {
        return home.path() + QStringLiteral("/ApplicationSupport/mwpd_macosx/Library/Caches/rorudur/KIV");
    }

    static GdInfo holders(std::initializer_list<const char*> codes)
    {
        GdInfo info;
        for (const char* code : codes) {
            auto holder = std::make_shared<GdmxInfo>();
            holder->gddm = QString::fromLatin1(code);
            info.gddms.append(holder);
        }
        return info;
    }

    QTemporaryDir home;
    // One minute before midnight: a step of two minutes, to 00:01, already falls on another day,
    // which tells a rule about dates from one about elapsed hours.
    QDateTime clock{QDate(2026, 12, 11), QTime(23, 59)};
    // Declared after home and clock, so it is destroyed before them, while the folder and the
    // clock it uses still exist.
    std::unique_ptr<localCache> cache;
    QStringList alerts;
};

TEST_F(LocalCacheTest, FolderLayoutAndPrivateModes)
{
    EXPECT_EQ(cache->logincachefile, firmFolder() + "/T0002/wtdata/login.arch");
    EXPECT_EQ(cache->localhqparamcachefile, firmFolder() + "/T0002/hqdata/hqparam.arch");
    EXPECT_EQ(cache->localzxlinkcachefile, firmFolder() + "/T0002/zxdata/zxlinks.arch");
    EXPECT_EQ(cache->gddmcachefile, firmFolder() + "/T0002/wtdata/7123gddm.arch");
    EXPECT_EQ(cache->localjyparamcachefile, firmFolder() + "/T0002/wtdata/7123jyparam.arch");
    for (const char* sub : {"", "/T0002", "/T0002/wtdata", "/T0002/hqdata", "/T0002/zxdata", "/T0002/wtcache",
                            "/T0002/hqcache", "/T0002/zxcache"}) {
        const QFileInfo folder(firmFolder() + QLatin1String(sub));
        EXPECT_TRUE(folder.isDir()) << sub;
        // One set bit of the three makes the masked value non-zero, so a folder open to the group
        // or to others in one of these ways alone also fails.
        EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0) << sub;
    }
    LoginInfo login;
    cache->SaveLoginInfo(&login);
    EXPECT_EQ(QFileInfo(cache->logincachefile).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST_F(LocalCacheTest, AccountTextCannotChooseAnotherFolder)
{
    // The token becomes part of a file name, with each dot and slash written as a percent code: ..
    // turns into %2E%2E and / into %2F. The ending gddm.arch is added afterwards and keeps its
    // dot. An unescaped slash would split the name and put the file in another folder.
    cache->initWithtoken(QStringLiteral("7../../x/y"));
    EXPECT_EQ(QFileInfo(cache->gddmcachefile).absolutePath(), firmFolder() + "/T0002/wtdata");
    EXPECT_EQ(QFileInfo(cache->gddmcachefile).fileName(), "7%2E%2E%2F%2E%2E%2Fx%2Fygddm.arch");
}

TEST_F(LocalCacheTest, DatedRecordsLoadOnlyOnTheDayTheyWereSaved)
{
    GdInfo saved = holders({"0001", "0002"});
    cache->SaveGddm(&saved);
    EXPECT_FALSE(saved.savedate.isValid()); // unstamped again after the write

    GdInfo live = holders({"9999"});
    clock = QDateTime(QDate(2026, 12, 12), QTime(0, 1));
    EXPECT_FALSE(cache->loadGddm(live));
    ASSERT_EQ(live.gddms.size(), 1); // untouched
    EXPECT_EQ(live.gddms[0]->gddm, "9999");

    // Saving again stamps the record with the new day, 12 December, so the same contents now load,
    // and they replace the 9999 entry instead of joining it.
    cache->SaveGddm(&saved);
    ASSERT_TRUE(cache->loadGddm(live));
    ASSERT_EQ(live.gddms.size(), 2);
    EXPECT_EQ(live.gddms[1]->gddm, "0002");
    EXPECT_NE(live.gddms[0], saved.gddms[0]); // copies, not the saved objects
}

TEST_F(LocalCacheTest, FundsAreRebuiltWithIndexesAndCounters)
{
    JjInfo funds;
    // State 0 goes to the jjsgdminfo list, state 1 to jjrgdminfo, and state 2 raises just the
    // total, so codes 100, 101 and 102 give a total of 3 and a count of 1 for each list. The
    // counters and dictionaries are not filled here; the cache has to derive them from the lists.
    for (int state : {0, 1, 2}) {
        JjdmInfo code;
        code.jjdm = QString::number(100 + state);
        code.njjjyzt = state;
        funds.jjdminfo.append(code);
    }
    funds.jjzhinfo = {JjZhInfo{QStringLiteral("98"), {}, QStringLiteral("A1"), {}, {}},
                      JjZhInfo{QStringLiteral("98"), {}, QStringLiteral("A2"), {}, {}}};
    funds.jjgsinfo = {JjgsInfo{1, QStringLiteral("98"), QStringLiteral("公司"), {}}};
    cache->SaveJjxx(&funds);

    JjInfo live;
    ASSERT_TRUE(cache->loadJjxx(live));
    EXPECT_EQ(live.njjnum, 3);
    EXPECT_EQ(live.nksgjjnum, 1);
    EXPECT_EQ(live.nkrgjjnum, 1);
    EXPECT_EQ(live.jjsgdminfo[0].jjdm, "100");
    EXPECT_EQ(live.jjrgdminfo[0].jjdm, "101");
    EXPECT_TRUE(live.GetJjdmInfo(QStringLiteral("102")));
    EXPECT_EQ(live.jjzhdict.value(QStringLiteral("98")).jjzh, "A2"); // the later account of a company
    EXPECT_EQ(live.jjgsinfo.size(), 1);
    EXPECT_FALSE(cache->loadLcxx(live)); // the wealth-product file is another file
}

TEST_F(LocalCacheTest, SitesLoadIntoTheLiveRecord)
{
    TradeSiteInfo saved;
    saved.bfindbest = true;
    saved.nlastindex = 2;
    cache->SaveLocalJySite(&saved);

    TradeSiteInfo live;
    // The saved record has no sites, so this one must be gone after the load: a load replaces the
    // list and does not merge.
    live.tradesites = {TradeSite{}};
    ASSERT_TRUE(cache->loadLocalJySite(live));
    EXPECT_TRUE(live.bfindbest);
    EXPECT_EQ(live.nlastindex, 2);
    EXPECT_TRUE(live.tradesites.isEmpty());
    EXPECT_FALSE(cache->loadLocalHqSite(live));
}

TEST_F(LocalCacheTest, TableOfTodayWithoutEntriesLoadsButHasNoTable)
{
    ScInfo saved;
    cache->SaveScInfo(&saved);
    ScInfo live;
    // Starts out true so that the load is seen to write false. The load itself answers true,
    // because the file is of today; whether there is a table follows from the entries.
    live.m_bHasSCStruc = true;
    ASSERT_TRUE(cache->loadScInfo(live));
    EXPECT_FALSE(live.m_bHasSCStruc);

    saved.m_scinfos = {ScStrucInfo{}};
    cache->SaveScInfo(&saved);
    ASSERT_TRUE(cache->loadScInfo(live));
    EXPECT_TRUE(live.m_bHasSCStruc);
}

TEST_F(LocalCacheTest, SingleRecordsAndTheirQuirks)
{
    EXPECT_FALSE(cache->loadLoginInfo());
    LoginInfo login;
    login.m_rawzjzh = QStringLiteral("10086");
    cache->SaveLoginInfo(&login);
    ASSERT_TRUE(cache->loadLoginInfo());
    EXPECT_EQ(cache->loadLoginInfo()->m_rawzjzh, "10086");
    EXPECT_EQ(cache->loadLoginInfo()->m_rawbranchid, "(null)"); // the copy formats absent texts

    DataLitj traffic;
    cache->SaveDataLltjInfo(&traffic);
    EXPECT_EQ(traffic.savedate, clock); // the traffic record keeps its stamp

    HqParamInfo hq;
    hq.njylockspan = 0;
    cache->SaveHqParamInfo(&hq);
    EXPECT_EQ(cache->loadHqParamInfo()->njylockspan, 1);

    HttpProxyInfo proxy;
    proxy.httpProxyAddress = QStringLiteral("127.0.0.1");
    proxy.httpProxyPassword = QStringLiteral("pw");
    proxy.httpProxyPort = QStringLiteral("(null)");
    cache->SaveHttpProxyInfo(&proxy);
    EXPECT_EQ(proxy.httpProxyPort, ""); // saving tidies the record it was given
    EXPECT_EQ(proxy.httpProxyPassword, "pw");
    EXPECT_EQ(cache->loadHttpProxyInfo()->httpProxyAddress, "127.0.0.1");
    // The password is kept in the key store, never in the archive, and loading fills it in again.
    EXPECT_EQ(cache->loadHttpProxyInfo()->httpProxyPassword, "pw");
    // Looks through the raw bytes of the whole file, so a field name containing pw would also make
    // this fail.
    EXPECT_FALSE(platform::readWholeFile(cache->httpproxyinfoparamcachefile)->contains("pw"));
    EXPECT_EQ(platform::keyStore().readPassword(cache->proxyPasswordKey()), QStringLiteral("pw"));
    // Saving an empty password removes the key store entry, so that readPassword answers nothing
    // instead of the old value.
    proxy.httpProxyPassword.clear();
    cache->SaveHttpProxyInfo(&proxy);
    EXPECT_EQ(cache->loadHttpProxyInfo()->httpProxyPassword, "");
    EXPECT_FALSE(platform::keyStore().readPassword(cache->proxyPasswordKey()));

    cache->SaveLoginInfo(nullptr); // an absent record writes nothing
    EXPECT_TRUE(cache->loadLoginInfo());

    GpdmlInfo codes;
    // An empty code table is written but does not load, unlike the empty ScInfo table, which loads
    // and reports that it has no entries.
    cache->SaveGpdml(&codes);
    EXPECT_TRUE(QFileInfo::exists(cache->gpdmlcachefile));
    EXPECT_FALSE(cache->loadGpdml(codes));
}

// The answer tells whether the file could be read, not whether it held a record. Bytes that are no
// archive therefore give true and leave the nines in place, and a missing file gives false.
TEST_F(LocalCacheTest, VersionParamLoadsYesForAnyReadableFile)
{
    VersionParam live{9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(cache->loadVersionParam(live));
    ASSERT_TRUE(platform::writeFileAtomically(cache->versionparamcachefile, "not an archive"));
    EXPECT_TRUE(cache->loadVersionParam(live));
    EXPECT_EQ(live.versionID, 9);

    const VersionParam saved{1, 2, 3, 4, 5, 6, 7};
    cache->SaveVersionParam(&saved);
    EXPECT_TRUE(cache->loadVersionParam(live));
    EXPECT_EQ(live.blzdtwo, 7);
}

TEST_F(LocalCacheTest, CorruptOrEmptyFilesLoadNothing)
{
    ASSERT_TRUE(platform::writeFileAtomically(cache->multilogincachefile, QByteArray()));
    MultizhLogininfo logins;
    EXPECT_FALSE(cache->loadMultiloginInfo(logins));
    // The first load moved the empty file aside, so this writes a new one at the same path.
    ASSERT_TRUE(platform::writeFileAtomically(cache->multilogincachefile, "\xa1\x01"));
    EXPECT_FALSE(cache->loadMultiloginInfo(logins));
}

// Success means that nothing is left at the path, so a file that was not there counts as deleted;
// an empty path is the failure.
TEST_F(LocalCacheTest, DeletingLoginFiles)
{
    EXPECT_TRUE(cache->DeleteLoginInfo()); // nothing to delete
    LoginInfo login;
    cache->SaveLoginInfo(&login);
    EXPECT_TRUE(cache->DeleteLoginInfo());
    EXPECT_FALSE(QFileInfo::exists(cache->logincachefile));

    cache->multilogincachefile.clear();
    EXPECT_FALSE(cache->DeleteMultiloginInfo()); // no path
}

// Without initWithtoken the per-account path stays empty. Saving then leaves nothing to load, and
// loading answers false, so the token must be set before per-account records are used.
TEST_F(LocalCacheTest, PerAccountFilesNeedAToken)
{
    localCache fresh(QStringLiteral("KIV"));
    GdInfo info = holders({"1"});
    fresh.SaveGddm(&info);
    EXPECT_FALSE(fresh.loadGddm(info));
    EXPECT_TRUE(fresh.gddmcachefile.isEmpty());
}

// A save that would write what the file already holds leaves the file alone (same inode); any change, and a dated
// record on a later day, replaces it. Each case saves once, changes what it says, saves again.
TEST_F(LocalCacheTest, FilesThatWouldNotChangeAreNotRewritten)
{
    // A rewrite is seen by its new inode, which works as long as saving puts a new file in place
    // of the old one; writing into the existing file would go unnoticed. A missing file gives 0.
    const auto inode = [](const QString& path) {
        struct stat st{};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const auto codes = [](int count, const char* name) {
        GpdmlInfo info;
        for (int i = 0; i < count; ++i)
            info.szGPArray.append(StockInfo{0, QString::number(i).rightJustified(6, u'0'),
                                            QString::fromUtf8(name) + QString::number(i), QStringLiteral("GP")});
        return info;
    };
    struct Case {
        const char* what;
        std::function<QString()> save;  // saves and answers the file's path
        std::function<void()> change;  // between the two saves
        bool rewritten;
    };
    LoginInfo login;
    GpdmlInfo table = codes(300, "股票");
    // The cases run in this order and share login, table and clock, so what one changes is the
    // starting point of the next. The second case, for instance, starts with the file the first
    // left, and its first save changes nothing.
    const Case cases[] = {
        {"the same record", [&] { cache->SaveLoginInfo(&login); return cache->logincachefile; }, [] {}, false},
        {"a changed field", [&] { cache->SaveLoginInfo(&login); return cache->logincachefile; },
         [&] { login.m_rawzjzh = QStringLiteral("1234"); }, true},
        {"a dated record the same day, an hour later",
         [&] { cache->SaveGpdml(&table); return cache->gpdmlcachefile; }, [&] { clock = clock.addSecs(-3600); },
         false},
        {"a dated record with one code more",
         [&] { cache->SaveGpdml(&table); return cache->gpdmlcachefile; },
         [&] { table.shGPArray.append(StockInfo{1, QStringLiteral("600000"), QStringLiteral("浦发银行"), {}}); },
         true},
        {"a dated record the next day", [&] { cache->SaveGpdml(&table); return cache->gpdmlcachefile; },
         [&] { clock = clock.addDays(1); }, true},
    };
    for (const Case& c : cases) {
        const QString path = c.save();
        const ino_t before = inode(path);
        ASSERT_NE(before, ino_t(0)) << c.what;
        c.change();
        EXPECT_EQ(c.save(), path);
        EXPECT_EQ(inode(path) != before, c.rewritten) << c.what;
        EXPECT_FALSE(table.savedate.isValid()) << c.what; // the caller's record never keeps the stamp
    }
    // What was kept on the same day still loads as that day's archive.
    ScInfo scinfo;
    cache->SaveScInfo(&scinfo);
    // The clock stands at 22:59 here, after the hour taken off and the day added above, so a
    // minute more stays on the same day; from 23:59 it would cross midnight and the second save
    // would write the file anew.
    clock = clock.addSecs(60);
    cache->SaveScInfo(&scinfo);
    ScInfo loaded;
    EXPECT_TRUE(cache->loadScInfo(loaded));
}

namespace {

// The files set aside beside a path, with their bytes.
QList<QByteArray> setAside(const QString& path)
{
    const QFileInfo info(path);
    // A file that cannot be read is listed as a question mark instead of being left out, so the
    // size of the result still gives the number of files set aside.
    QList<QByteArray> kept;
    for (const QString& name : QDir(info.path()).entryList({info.fileName() + QStringLiteral(".unreadable-*")}))
        kept << platform::readWholeFile(info.path() + QLatin1Char('/') + name).value_or(QByteArray("?"));
    return kept;
}

} // namespace

// A record file that does not read back is kept for the user before anything falls back to defaults or replaces
// it: at a load and at a save alike.
TEST_F(LocalCacheTest, UnreadableFilesAreSetAsideBeforeTheDefaults)
{
    // The literal is split because a hex escape takes in as many hex digits as follow: the C of
    // ClientLoginInfo would otherwise become part of \x6f.
    const QByteArray garbled("\xbf\x6f" "ClientLoginInfo\x01\x02 garbled");
    ASSERT_TRUE(platform::writeFileAtomically(cache->logincachefile, garbled));
    EXPECT_FALSE(cache->loadLoginInfo());
    EXPECT_FALSE(QFileInfo::exists(cache->logincachefile));
    EXPECT_EQ(setAside(cache->logincachefile), QList<QByteArray>{garbled});

    // Saved over before anything loaded it: set aside first, then replaced.
    ASSERT_TRUE(platform::writeFileAtomically(cache->styleparamcachefile, "cut"));
    StyleParams style;
    cache->SaveStyleParam(&style);
    EXPECT_EQ(setAside(cache->styleparamcachefile), QList<QByteArray>{"cut"});
    EXPECT_TRUE(cache->loadStyleParam());

    // A sound file and a missing one are left alone.
    LoginInfo login;
    cache->SaveLoginInfo(&login);
    EXPECT_TRUE(cache->loadLoginInfo());
    EXPECT_EQ(setAside(cache->logincachefile).size(), 1);
    EXPECT_FALSE(cache->loadHqParamInfo());
    EXPECT_TRUE(setAside(cache->localhqparamcachefile).isEmpty());
}

// A kept setting of the user's that cannot be read whole (the proxy record cut or emptied, its password in the key
// store emptied or cut) is set aside and told once, by an alert that names the file and what was lost; the next load
// finds nothing and says nothing.
TEST_F(LocalCacheTest, ASettingNotReadWholeIsToldOnceWithWhatWasLost)
{
    collectAlerts();
    // Built over the folder the cache's key store writes to, to learn the password file's path so
    // that the test can damage it.
    const platform::FileKeyStore store(home.path() + QStringLiteral("/ApplicationSupport/KeyStore"));
    const QString passwordFile = store.pathOf(cache->proxyPasswordKey());
    const struct {
        const char* what;
        QString file;
        std::function<QByteArray(const QByteArray&)> damage;
        const char* lost;
    } cases[] = {
        {"the record emptied", cache->httpproxyinfoparamcachefile, [](const QByteArray&) { return QByteArray(); },
         "代理服务器的地址、端口和用户名已丢失"},
        {"the record cut", cache->httpproxyinfoparamcachefile, [](const QByteArray& b) { return b.left(b.size() / 2); },
         "代理服务器的地址、端口和用户名已丢失"},
        {"the password emptied", passwordFile, [](const QByteArray&) { return QByteArray(); }, "代理服务器密码"},
        {"the password cut to a byte", passwordFile, [](const QByteArray& b) { return b.left(1); }, "代理服务器密码"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alerts.clear();
        HttpProxyInfo proxy;
        proxy.httpProxyAddress = QStringLiteral("10.1.2.3");
        proxy.httpProxyPort = QStringLiteral("3128");
        proxy.httpProxyUsername = QStringLiteral("zhang");
        proxy.httpProxyPassword = QStringLiteral("proxy-secret");
        // Writes record and password back after the damage of the case before, so the cases do not
        // depend on one another.
        cache->SaveHttpProxyInfo(&proxy);
        ASSERT_EQ(cache->loadHttpProxyInfo()->httpProxyPassword, QStringLiteral("proxy-secret"));
        const QByteArray whole = platform::readWholeFile(c.file).value_or(QByteArray());
        ASSERT_FALSE(whole.isEmpty());
        ASSERT_TRUE(platform::writeFileAtomically(c.file, c.damage(whole)));

        const std::optional<HttpProxyInfo> loaded = cache->loadHttpProxyInfo();
        EXPECT_TRUE(!loaded || loaded->httpProxyPassword.isEmpty()) << "nothing cut is read as the setting";
        ASSERT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
        EXPECT_TRUE(alerts[0].contains(c.file)) << alerts[0].toStdString();
        EXPECT_TRUE(alerts[0].contains(QString::fromUtf8(c.lost))) << alerts[0].toStdString();
        cache->loadHttpProxyInfo();
        EXPECT_EQ(alerts.size(), 1) << "told once";
    }
}

// The remembered account, the saved accounts, the quote sites and the grid's columns, each cut or emptied: set aside
// and told once, by an alert that names the file and what was lost, rather than a field simply found empty.
TEST_F(LocalCacheTest, EveryKeptSettingNotReadWholeSaysWhatWasLost)
{
    collectAlerts();
    LoginInfo login;
    login.m_rawzjzh = QStringLiteral("12345678");
    MultizhLogininfo logins;
    logins.zhinfos = {login, login};
    TradeSiteInfo sites;
    TradeSite site;
    site.sname = QStringLiteral("行情主站");
    site.ip = QStringLiteral("127.0.0.1");
    sites.tradesites = {site};
    gridCellInfoForCache cells;
    GridCellInfo cell;
    cell.cellName = QStringLiteral("涨幅");
    cell.cellWidth = 80;
    cells.gridCellInfoArray = {cell};
    const struct {
        const char* what;
        QString file;
        std::function<void()> save;
        std::function<bool()> load;
        const char* lost;
    } records[] = {
        {"login.arch", cache->logincachefile, [&] { cache->SaveLoginInfo(&login); },
         [&] { return cache->loadLoginInfo().has_value(); }, "记住的登录账号"},
        {"multilogin.arch", cache->multilogincachefile, [&] { cache->SaveMultiloginInfo(&logins); },
         [&] {
             // A fresh target at each call, so that what an earlier load left behind cannot pass
             // for data from the file.
             MultizhLogininfo into;
             return cache->loadMultiloginInfo(into);
         },
         "保存的多个登录账号"},
        {"localhqsite.arch", cache->localhqsitecachefile, [&] { cache->SaveLocalHqSite(&sites); },
         [&] {
             TradeSiteInfo into;
             return cache->loadLocalHqSite(into);
         },
         "行情站点列表"},
        {"gridcellparam.arch", cache->gridcellparamcachefile, [&] { cache->SaveGridCellInfo(&cells); },
         [&] {
             gridCellInfoForCache into;
             return cache->loadGridcCellInfo(into);
         },
         "栏目设置"},
    };
    const struct {
        const char* how;
        std::function<QByteArray(const QByteArray&)> damage;
    } damages[] = {
        {"emptied", [](const QByteArray&) { return QByteArray(); }},
        {"cut", [](const QByteArray& b) { return b.left(b.size() / 2); }},
    };
    for (const auto& r : records) {
        for (const auto& d : damages) {
            SCOPED_TRACE(std::string(r.what) + " " + d.how);
            alerts.clear();
            // The record is the same as in the round before, but its file was set aside there, so
            // this save has to write it again instead of skipping it as unchanged.
            r.save();
            ASSERT_TRUE(r.load());
            const QByteArray whole = platform::readWholeFile(r.file).value_or(QByteArray());
            ASSERT_FALSE(whole.isEmpty());
            ASSERT_TRUE(platform::writeFileAtomically(r.file, d.damage(whole)));

            EXPECT_FALSE(r.load());
            ASSERT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
            EXPECT_TRUE(alerts[0].contains(r.file)) << alerts[0].toStdString();
            EXPECT_TRUE(alerts[0].contains(QString::fromUtf8(r.lost))) << alerts[0].toStdString();
            // Tests for membership, not equality, because the second round for a record finds the
            // bytes set aside in the first as well.
            EXPECT_TRUE(setAside(r.file).contains(d.damage(whole))) << "the damaged bytes are kept";
            EXPECT_FALSE(r.load());
            EXPECT_EQ(alerts.size(), 1) << "told once";
        }
    }
}

// A save that fails keeps the old file and stays pending (the next save writes it), and the user reads why once,
// not at every record; after a save that succeeds a new failure is told again.
TEST_F(LocalCacheTest, FailedSavesReachTheUserOnceAndStayPending)
{
    collectAlerts();
    LoginInfo login;
    cache->SaveLoginInfo(&login);
    const QByteArray before = platform::readWholeFile(cache->logincachefile).value_or(QByteArray());
    const QString savedAccount = cache->loadLoginInfo()->m_rawzjzh;
    login.m_rawzjzh = QStringLiteral("12345678");
    // A second record of another kind, so that two failing saves in a row can be seen to give one
    // alert.
    HqParamInfo params;
    {
        // The limit holds while disk is in scope, so the block has to end before the saves that
        // should succeed. Writing past a file size limit fails with EFBIG, the code the expected
        // alert text is built from.
        FullDisk disk(0);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        cache->SaveLoginInfo(&login);
        cache->SaveHqParamInfo(&params);
    }
    EXPECT_EQ(alerts, QStringList{platform::saveFailureText(QStringLiteral("本地设置"), EFBIG)});
    EXPECT_EQ(platform::readWholeFile(cache->logincachefile), before);
    EXPECT_EQ(cache->loadLoginInfo()->m_rawzjzh, savedAccount);

    // login has not changed since the failed save, so the cache must not count that attempt as
    // written, or it would skip this one. Success also lets the next failure be told again, which
    // gives the second alert at the end.
    cache->SaveLoginInfo(&login); // room again: the pending change is written
    EXPECT_EQ(cache->loadLoginInfo()->m_rawzjzh, QStringLiteral("12345678"));
    login.m_rawzjzh = QStringLiteral("87654321");
    {
        FullDisk disk(0);
        cache->SaveLoginInfo(&login);
    }
    EXPECT_EQ(alerts.size(), 2);
}
