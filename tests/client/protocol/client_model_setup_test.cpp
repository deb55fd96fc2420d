// Building the trade client model from the broker configuration and the local cache, and trade logout.

#include "HubFixture.h"

#include "platform/KeyStore.h"

#include <QFile>
#include <QFileInfo>

using ClientModelSetUp = HubFixture;

TEST_F(ClientModelSetUp, FirstRunTakesTheConfigurationAndSavesIt)
{
    writeConfiguration({"127.0.0.1:7001", "127.0.0.1:7002", "127.0.0.1:7003"}, {"127.0.0.1:7100", "127.0.0.1:7101"},
                       true, "<HqParams autocheckfast=\"YES\" hqrefreshspan=\"5\"/><StyleParams colorStyle=\"2\"/>");
    // Opening the key store may ask the desktop's keyring: a first run has nothing to keep there.
    bool keyStoreOpened = false;
    platform::setKeyStoreSetUp([&keyStoreOpened] { keyStoreOpened = true; });
    hub.InitHqInfo();
    EXPECT_FALSE(keyStoreOpened);
    platform::setKeyStoreSetUp(nullptr);
    ASSERT_TRUE(hub.clientinfos);
    const ClientInfo& model = *hub.clientinfos;
    EXPECT_TRUE(model.m_bonlyinithqinfo);
    EXPECT_EQ(model.m_nQsbs, 77);
    EXPECT_EQ(model.caches->m_qsjc, "TEST");
    ASSERT_EQ(model.localhqsites.tradesites.size(), 3);
    EXPECT_EQ(model.localhqsites.tradesites[2].nport, 7003);
    EXPECT_GE(model.localhqsites.nlastindex, 0);
    EXPECT_LT(model.localhqsites.nlastindex, 3);
    EXPECT_TRUE(model.localhqsites.bfindbest);
    EXPECT_EQ(model.localjysites.tradesites.size(), 2);
    EXPECT_EQ(model.hqParams->nhqrefreshspan, 5);
    EXPECT_EQ(model.styleParams->colorStyle, 2);
    EXPECT_TRUE(model.httpProxyInfo && !model.httpProxyInfo->beUsedFlag);
    EXPECT_TRUE(hub.logcachefile.endsWith(QStringLiteral("/RVKM/T0002/wtdata/log.txt")));

    // Written to the cache: site lists, the parameters the configuration gives, a new proxy record; not the
    // traffic counters.
    EXPECT_TRUE(QFileInfo::exists(model.caches->localhqsitecachefile));
    EXPECT_TRUE(QFileInfo::exists(model.caches->localjysitecachefile));
    EXPECT_TRUE(QFileInfo::exists(model.caches->localhqparamcachefile));
    EXPECT_TRUE(QFileInfo::exists(model.caches->styleparamcachefile));
    EXPECT_TRUE(QFileInfo::exists(model.caches->httpproxyinfoparamcachefile));
    EXPECT_FALSE(QFileInfo::exists(model.caches->locallltjcachefile));

    hub.InitClientInfo();
    EXPECT_FALSE(hub.clientinfos->m_bonlyinithqinfo);
    EXPECT_EQ(trade.njobtimeout, 17);
    ASSERT_TRUE(hub.clientinfos->logininfos);
    EXPECT_EQ(hub.clientinfos->logininfos->m_loginWtType, 8);

    // A second InitClientInfo on a complete model changes nothing.
    hub.clientinfos->localjysites.nlastindex = 1;
    hub.InitClientInfo();
    EXPECT_EQ(hub.clientinfos->localjysites.nlastindex, 1);
}

TEST_F(ClientModelSetUp, SecondRunKeepsSavedPositionsByTheirRules)
{
    writeConfiguration({"127.0.0.1:7001", "127.0.0.1:7002", "127.0.0.1:7003"},
                       {"127.0.0.1:7100", "127.0.0.1:7101", "127.0.0.1:7102"});
    hub.InitHqInfo();
    hub.InitClientInfo();
    ClientInfo& first = *hub.clientinfos;
    first.localhqsites.nlastindex = 4;
    first.caches->SaveLocalHqSite(&first.localhqsites);
    first.localjysites.nlastindex = 3;
    first.caches->SaveLocalJySite(&first.localjysites);
    LoginInfo login;
    login.m_rawzjzh = QStringLiteral("10086");
    first.caches->SaveLoginInfo(&login);

    hub.clientinfos.reset();
    hub.InitHqInfo();
    hub.InitClientInfo();
    ClientInfo& second = *hub.clientinfos;
    EXPECT_EQ(second.localhqsites.nlastindex, 4); // the quote list keeps any saved position
    EXPECT_EQ(second.localjysites.nlastindex, 3); // equal to the count: kept
    // The first quote-site request answers the first site and resets the position.
    const std::optional<TradeSite> site = hub.GetHqLoginSite(true);
    ASSERT_TRUE(site);
    EXPECT_EQ(site->nport, 7001);
    EXPECT_EQ(second.localhqsites.nlastindex, 0);
    // A saved single login record starts the remembered-account list.
    ASSERT_EQ(second.multilogininfos.zhinfos.size(), 1);
    EXPECT_EQ(second.multilogininfos.zhinfos[0].m_rawzjzh, "10086");

    // A saved list the user emptied stays empty on the next run: only a missing list is started again.
    second.multilogininfos.zhinfos.clear();
    second.caches->SaveMultiloginInfo(&second.multilogininfos);
    hub.clientinfos.reset();
    hub.InitHqInfo();
    hub.InitClientInfo();
    EXPECT_TRUE(hub.clientinfos->multilogininfos.zhinfos.isEmpty());
}

TEST_F(ClientModelSetUp, WithoutConfigurationTheCacheFolderIsKIV)
{
    hub.InitClientInfo();
    ASSERT_TRUE(hub.clientinfos);
    EXPECT_EQ(hub.clientinfos->caches->m_qsjc, "KIV");
    EXPECT_EQ(hub.clientinfos->m_nQsbs, 0);
    EXPECT_TRUE(hub.clientinfos->localhqsites.tradesites.isEmpty());
    EXPECT_EQ(trade.njobtimeout, 25);
}

TEST_F(ClientModelSetUp, LogoutRebuildsTheModelAndEndingTradingItsQuoteHalf)
{
    writeConfiguration({"127.0.0.1:7001"}, {"127.0.0.1:7100"});
    hub.InitHqInfo();
    hub.InitClientInfo();
    // The market-structure table the quote login loaded: the quote screens price by it after every logout.
    ScStrucInfo shanghai;
    shanghai.setcode = 1;
    shanghai.zqdm = QStringLiteral("60");
    shanghai.nxsflag = 2;
    hub.clientinfos->scinfos.m_scinfos = {shanghai};
    hub.clientinfos->scinfos.m_bHasSCStruc = true;
    const auto decimals = [this] {
        const std::optional<ScStrucInfo> entry =
            hub.clientinfos ? hub.clientinfos->GetScStructInfo(QStringLiteral("600000"), 1) : std::nullopt;
        return entry ? entry->nxsflag : -1;
    };
    // What the trade login put into the model; a rebuilt model starts without it.
    hub.clientinfos->m_zjzh = QStringLiteral("10086");
    hub.clientinfos->m_username = QStringLiteral("张三");
    hub.clientinfos->m_blocking = true;
    hub.tradeLoginFlag = true;
    trade.tradeLoginFlag = true;
    hub.inputSave.accout = QStringLiteral("10086");
    hub.inputSave.setjyPassword("secret", 6);
    hub.setPendingJymm(QStringLiteral("112233")); // sent by a change of unknown outcome
    hub.inputSave.sessionID = 9;
    hub.lxfsArray = {1, 2};

    hub.logoutTrade();
    EXPECT_FALSE(hub.tradeLoginFlag);
    EXPECT_FALSE(trade.tradeLoginFlag);
    EXPECT_TRUE(trade.m_blogout);
    ASSERT_TRUE(hub.clientinfos);
    EXPECT_EQ(hub.clientinfos->m_zjzh, "");
    EXPECT_EQ(hub.clientinfos->m_username, "");
    EXPECT_FALSE(hub.clientinfos->m_blocking);
    EXPECT_FALSE(hub.clientinfos->m_bonlyinithqinfo);
    EXPECT_EQ(hub.clientinfos->localjysites.tradesites.size(), 1); // from the configuration again
    EXPECT_EQ(hub.inputSave.accout, "");
    EXPECT_FALSE(hub.inputSave.password);
    EXPECT_FALSE(hub.hasPendingJymm());
    EXPECT_EQ(hub.inputSave.sessionID, 0u);
    EXPECT_TRUE(hub.lxfsArray.isEmpty());
    EXPECT_EQ(decimals(), 2);

    // Trading ended: the quote half of the model, with its table, and nothing of the trade half.
    hub.bexitsysflag = true;
    hub.clientinfos->m_zjzh = QStringLiteral("10086");
    hub.logoutTrade();
    ASSERT_TRUE(hub.clientinfos);
    EXPECT_TRUE(hub.clientinfos->m_bonlyinithqinfo);
    EXPECT_EQ(hub.clientinfos->m_zjzh, "");
    EXPECT_EQ(hub.clientinfos->localhqsites.tradesites.size(), 1);
    EXPECT_EQ(decimals(), 2);
}

TEST_F(ClientModelSetUp, ANewProxyRecordLeavesAStoredPasswordAlone)
{
    writeConfiguration({"127.0.0.1:7001"}, {"127.0.0.1:7100"});
    hub.InitHqInfo();
    localCache& cache = *hub.clientinfos->caches;
    HttpProxyInfo proxy;
    proxy.httpProxyAddress = QStringLiteral("127.0.0.1");
    proxy.httpProxyPassword = QStringLiteral("pw");
    cache.SaveHttpProxyInfo(&proxy);
    const QString key = cache.proxyPasswordKey();
    ASSERT_EQ(platform::keyStore().readPassword(key), QStringLiteral("pw"));

    // The record's file is lost: the next run makes a new record, which is no answer of the user's.
    ASSERT_TRUE(QFile::remove(cache.httpproxyinfoparamcachefile));
    hub.clientinfos.reset();
    hub.InitHqInfo();
    EXPECT_TRUE(QFileInfo::exists(hub.clientinfos->caches->httpproxyinfoparamcachefile));
    EXPECT_EQ(platform::keyStore().readPassword(key), QStringLiteral("pw"));
}
