/*
 * Feeds configuration texts to the three readers (startup settings, full pass, reload) and checks
 * the plain structs they fill, then covers password masking, loading the relation module and
 * switching the log on. A text goes in as pointer and int length, and the returned bool says
 * whether it could be used. One fixture, engine_full.xml, serves all three readers, so their
 * different treatment of the same elements can be compared. The reload works on the cluster list
 * an earlier full pass left behind, so its test runs the two in that order.
 */
#include "rudiv/src/EngineConfig.h"
#include "rudiv/src/RudivLog.h"

#include "rorezavo/TempDir.h"
#include "tests/rudiv/engine/FreshProcess.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The file is not checked for being open: a missing fixture gives an empty text, which then shows
// up as a reader returning false. The name is appended to RUDIV_TEST_DATA as it stands, so that
// macro has to end in a separator.
std::string Fixture(const std::string& name)
{
    std::ifstream in(std::string(RUDIV_TEST_DATA) + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ReadStartup(const std::string& text, tagRUDIVSTARTUP& startup)
{
    return ReadStartupConfig(text.data(), static_cast<int>(text.size()), startup);
}

// Keeps list order and repeats. The reload test relies on both, because retired records share one
// id and their positions tell which record was replaced.
std::vector<uint32_t> Ids(const std::vector<tagRUDIVCLUSTER>& clusters)
{
    std::vector<uint32_t> ids;
    for (const tagRUDIVCLUSTER& cluster : clusters)
        ids.push_back(cluster.nID);
    return ids;
}

} // namespace

TEST(EngineConfigTest, StartupTextsWithoutTheRootOrThatDoNotParseGiveDefaults)
{
    // Four ways to have no usable root: an empty text, a well-formed text under another root, the
    // right root cut off inside an element, and bytes without any markup. In the second and third,
    // ThreadNum 9 can be seen in the text and still must not reach the struct.
    for (const std::string& text : {std::string(), std::string("<Other><CoreThread ThreadNum=\"9\"/></Other>"),
                                    std::string("<RIZaduze><CoreThread ThreadNum=\"9\""), std::string("\xff\xfe")}) {
        tagRUDIVSTARTUP startup;
        // A mark for the failing path: had the reader returned false without touching the struct,
        // 77 would still be here. The 2 expected below shows that a failed read still writes the
        // defaults.
        startup.nThreadNum = 77;
        EXPECT_FALSE(ReadStartup(text, startup)) << text;
        EXPECT_EQ(startup.nThreadNum, 2u);
        EXPECT_EQ(startup.dwJobTimeout, 15000u);
        EXPECT_EQ(startup.dwKeepAliveSpan, 30u);
        EXPECT_EQ(startup.dwBalanceTimeLimit, 8000u);
        EXPECT_TRUE(startup.bDedizEnable);
        EXPECT_EQ(startup.KivProxy.wPort, 443);
        EXPECT_EQ(startup.dwAckSegmentSize, 4294967295u);
    }
}

TEST(EngineConfigTest, StartupSettingsFromTheFixtureWithBadNumbersKeepingDefaults)
{
    tagRUDIVSTARTUP startup;
    // ASSERT rather than EXPECT, since after a failed read the struct holds defaults and each
    // check below would only repeat the same failure.
    ASSERT_TRUE(ReadStartup(Fixture("engine_full.xml"), startup));
    EXPECT_EQ(startup.nThreadNum, 4u);
    EXPECT_EQ(startup.dwJobTimeout, 20000u);
    // A bad number costs just its own field. This one, nMinUnit and the proxy's port fall back to
    // their defaults, while the proxy's type, server and password are still taken from the same
    // text.
    EXPECT_EQ(startup.nMaxPeer, -1) << "out of range";
    EXPECT_EQ(startup.nMinUnit, 16u) << "not a number";
    EXPECT_FALSE(startup.bNodelay);
    EXPECT_TRUE(startup.bReuseAddr);
    EXPECT_EQ(startup.Proxy.nType, 2u);
    EXPECT_EQ(startup.Proxy.strServer, "proxy.example.com");
    EXPECT_EQ(startup.Proxy.wPort, 80) << "port out of range";
    EXPECT_TRUE(startup.Proxy.bAuthorization);
    EXPECT_EQ(startup.Proxy.strPassword, "hunter2");
    EXPECT_EQ(startup.KivProxy.strServer, "second.example.com");
    EXPECT_EQ(startup.KivProxy.wPort, 443);
    EXPECT_EQ(startup.dwKeepAliveSpan, 45u);
    EXPECT_EQ(startup.dwBalanceTimeLimit, 6000u);
    EXPECT_FALSE(startup.bDedizEnable) << "no trading model";
    EXPECT_EQ(startup.strDedizUorg, "org");
    EXPECT_EQ(startup.nDedizLocaleCodePage, 936u);
}

TEST(EngineConfigTest, FullPassReadsListsAndTheFirstOfDuplicateClustersWins)
{
    const std::string text = Fixture("engine_full.xml");
    tagRUDIVCONFIG config;
    ASSERT_TRUE(ReadEngineConfig(text.data(), static_cast<int>(text.size()), config));

    // The text holds cluster 1 twice, and the second one is dropped whole instead of being merged
    // into the first. The reload test below reads the same text and ends up with the other one,
    // named "duplicate cluster".
    ASSERT_EQ(Ids(config.Clusters), (std::vector<uint32_t>{1, 3}));
    const tagRUDIVCLUSTER& first = config.Clusters[0];
    EXPECT_EQ(first.strName, "\xD6\xF7\xD5\xBE") << "kept in the code page of the text";
    EXPECT_EQ(first.dwDefHost, 2u);
    EXPECT_TRUE(first.bBalance);
    EXPECT_TRUE(first.bSSLBalance);
    EXPECT_TRUE(first.bOnlyMathYYS);
    EXPECT_EQ(first.dwMathYYSWeight, 35u);
    // Stops the test on a wrong count, because the lines below index Hosts[0] and Hosts[1] without
    // a further check.
    ASSERT_EQ(first.Hosts.size(), 2u) << "a duplicate host id and a host without id are skipped";
    EXPECT_EQ(first.Hosts[0].strAddr, "10.0.0.1");
    EXPECT_EQ(first.Hosts[0].wPort, 7708);
    EXPECT_EQ(first.Hosts[0].nCN, 1u);
    EXPECT_EQ(first.Hosts[0].nPKIType, 5u);
    EXPECT_EQ(first.Hosts[1].dwWeightFactor, 3u);
    EXPECT_EQ(first.Hosts[1].nPKIType, 2u);
    EXPECT_TRUE(first.Hosts[1].bUseIPV6);
    // 20 is the weight a cluster has when none is read for it: the reload, which does not take
    // this attribute, leaves the same number.
    EXPECT_EQ(config.Clusters[1].dwMathYYSWeight, 20u);
    EXPECT_EQ(config.Clusters[1].dwDefHost, 4294967295u);

    EXPECT_TRUE(config.bLogOn);
    EXPECT_EQ(config.nLogLevel, 2);
    EXPECT_EQ(config.nLogMaxSize, 4096);
    EXPECT_TRUE(config.bLogPathGiven);
    EXPECT_EQ(config.strLogPath, "engine.log");
    EXPECT_FALSE(config.bCertRootGiven) << "\"CertRoot\" without \"Root\" adds nothing, not even built-in roots";
    EXPECT_TRUE(config.Roots.empty());
    EXPECT_EQ(config.strLocalKeyPath, "Brisolen/Test-1");
    EXPECT_EQ(config.dwChannelCheckConnect, 5u);
    EXPECT_EQ(config.strRelationModule, "");
    ASSERT_EQ(config.RpcHosts.size(), 2u);
    // at() throws when the attribute is missing, which gtest reports as a failure of this test, so
    // no separate look-up check is needed.
    EXPECT_EQ(config.RpcHosts[0].at("Addr"), "10.1.0.1");
    EXPECT_EQ(config.RpcHosts[1].at("UniqueName"), "rpc2");
    ASSERT_EQ(config.INetHosts.size(), 1u);
    EXPECT_TRUE(config.bGuidPathGiven);
    EXPECT_EQ(config.strGuidPath, "guid/");
    ASSERT_EQ(config.Routes.size(), 2u) << "a route without a cluster is skipped";
    EXPECT_EQ(config.Routes[0].strCall, "Trade.*");
    EXPECT_EQ(config.Routes[0].dwExpireTime, 60u);
    EXPECT_EQ(config.Routes[1].strCluster, "R2");
    EXPECT_EQ(config.Routes[1].dwExpireTime, 900u);
    EXPECT_FALSE(config.bReadBIOS);
}

// The XML reader finds attributes in any case; the channel hosts' attributes are found the same way (the hosts
// of one file in different spellings once aborted the program).
TEST(EngineConfigTest, ChannelHostAttributesAreFoundInAnySpelling)
{
    // A null addr means that the first host's "Addr" is not checked for that case.
    struct Case {
        const char* hosts;
        std::vector<std::string> names; // of the channel hosts kept, in order
        const char* addr;               // "Addr" of the first, as the channel reads it
    };
    // The second case shows that spelling does not make hosts different: both are named "r", so
    // the later one is dropped as a duplicate. In the fourth, one element carries the same
    // attribute in two spellings and the first wins, giving "r" and not "s", "y" and not "z".
    const Case cases[] = {
        {R"(<Host uniqueName="r"/><Host UniqueName="t"/>)", {"r", "t"}, nullptr},
        {R"(<Host UniqueName="r"/><Host uniquename="r"/>)", {"r"}, nullptr},
        {R"(<Host UNIQUENAME="r" addr="x"/><Host UniqueName="t"/>)", {"r", "t"}, "x"},
        {R"(<Host UniqueName="r" uniqueName="s" ADDR="y" Addr="z"/>)", {"r"}, "y"},
        {R"(<Host uniqueName=""/><Host Uniquename="t"/>)", {"t"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts);
        // Both groups go through the same cases; the first letter of the group's name later picks
        // the list to look at, RpcHosts for "RPCGroup" and INetHosts for the other.
        for (const char* group : {"RPCGroup", "INetGroup"}) {
            const std::string text = std::string("<RIZaduze><") + group + ">" + c.hosts + "</" + group + "></RIZaduze>";
            tagRUDIVCONFIG config;
            ASSERT_TRUE(ReadEngineConfig(text.data(), static_cast<int>(text.size()), config));
            const std::vector<RudivAttributes>& hosts = group[0] == 'R' ? config.RpcHosts : config.INetHosts;
            std::vector<std::string> names;
            for (const RudivAttributes& host : hosts) {
                // Looked up under one fixed spelling whatever the text used, as the channel code
                // does. A miss has to stop here, since the iterator is dereferenced next.
                const auto name = host.find("UniqueName");
                ASSERT_NE(name, host.end());
                names.push_back(name->second);
            }
            EXPECT_EQ(names, c.names);
            // The names check above does not stop the test, so the host list may still be empty
            // here; at(0) then throws instead of reading past the end.
            if (c.addr) {
                const auto addr = hosts.at(0).find("Addr");
                ASSERT_NE(addr, hosts.at(0).end());
                EXPECT_EQ(addr->second, c.addr);
            }
        }
    }
}

TEST(EngineConfigTest, FullPassKeepsEverythingForATextThatDoesNotParseAndDefaultsTheRest)
{
    tagRUDIVCONFIG config;
    // Marks the struct before a failing read. Unlike the startup reader, which writes defaults on
    // failure, the full pass leaves the struct as it was, so a caller's earlier values survive.
    config.strLocalKeyPath = "kept";
    const std::string broken = "<RIZaduze><Log On=\"1\"";
    EXPECT_FALSE(ReadEngineConfig(broken.data(), static_cast<int>(broken.size()), config));
    EXPECT_EQ(config.strLocalKeyPath, "kept");
    // The Log element already says On="1" before the text breaks off, so this shows that nothing
    // is applied piecemeal.
    EXPECT_FALSE(config.bLogOn);

    // The first Root has a name but no path and is skipped, which leaves one entry. One usable
    // Root is enough for bCertRootGiven, which stayed false for the fixture.
    const std::string minimal = "<RIZaduze><CertRoot><Root Name=\"no-path.cer\"/><Root Path=\"roots\"/></CertRoot>"
                                "</RIZaduze>";
    tagRUDIVCONFIG defaults;
    ASSERT_TRUE(ReadEngineConfig(minimal.data(), static_cast<int>(minimal.size()), defaults));
    EXPECT_EQ(defaults.strLocalKeyPath, "Brisolen/RUDiv-10100010");
    EXPECT_EQ(defaults.dwChannelCheckConnect, 10u);
    EXPECT_FALSE(defaults.bGuidPathGiven);
    EXPECT_TRUE(defaults.bReadBIOS);
    EXPECT_FALSE(defaults.bLogPathGiven);
    EXPECT_TRUE(defaults.bCertRootGiven);
    ASSERT_EQ(defaults.Roots.size(), 1u);
    EXPECT_EQ(defaults.Roots[0].strPath, "roots");
}

TEST(EngineConfigTest, ReloadRetiresReplacedClustersAndReadsOnlyItsOwnAttributes)
{
    const std::string text = Fixture("engine_full.xml");
    tagRUDIVCONFIG config;
    ASSERT_TRUE(ReadEngineConfig(text.data(), static_cast<int>(text.size()), config));
    // proxy gets a mark so that the check below proves it was overwritten; kivProxy starts from
    // its own defaults.
    tagRUDIVPROXY proxy, kivProxy;
    proxy.strServer = "old";
    ASSERT_TRUE(ReadReloadConfig(text.data(), static_cast<int>(text.size()), config.Clusters, proxy, kivProxy));
    // Each element replaces what is there, so the second cluster 1 replaces the first one read by the reload.
    EXPECT_EQ(Ids(config.Clusters), (std::vector<uint32_t>{kRetiredClusterId, kRetiredClusterId, kRetiredClusterId, 1, 3}));
    // How the order comes about: the full pass left [1, 3]. The reload's first cluster 1 retires
    // the old one and is appended, the second retires that one in turn, and cluster 3 retires the
    // old 3. The list ends as three retired records, then 1 and 3, so index 3 is the last cluster
    // 1 read.
    const tagRUDIVCLUSTER& reloaded = config.Clusters[3];
    EXPECT_EQ(reloaded.strName, "duplicate cluster");
    EXPECT_FALSE(reloaded.bSSLBalance);
    EXPECT_FALSE(reloaded.bOnlyMathYYS);
    EXPECT_EQ(reloaded.dwMathYYSWeight, 20u);
    EXPECT_EQ(proxy.strServer, "proxy.example.com");
    EXPECT_EQ(kivProxy.strServer, "second.example.com");

    // A reload that fails must retire nothing, or the engine would be left without clusters. The
    // list keeps the five records of the reload before.
    const std::string broken = "<RIZaduze";
    EXPECT_FALSE(ReadReloadConfig(broken.data(), static_cast<int>(broken.size()), config.Clusters, proxy, kivProxy));
    EXPECT_EQ(config.Clusters.size(), 5u);
}

TEST(EngineConfigTest, LoggedTextHasNoPasswordValues)
{
    struct Case
    {
        std::string text;
        std::string masked;
    };
    // What the cases pin down: the value ends at the quote that opened it, so 'a"b' is masked
    // whole and comes out in double quotes. Spaces around the equals sign stay. An attribute that
    // merely contains "Password" in a longer name is kept, and an empty value is masked like any
    // other.
    const std::vector<Case> cases = {
        {R"(<Proxy Password="hunter2" Username="alice"/>)", R"(<Proxy Password="***" Username="alice"/>)"},
        {R"(<Host LoginPass='a"b' pswd = "x y"/>)", R"(<Host LoginPass="***" pswd = "***"/>)"},
        {R"(<Host OldPasswordHint="keep"/>)", R"(<Host OldPasswordHint="keep"/>)"},
        {R"(<Host Password=""/>)", R"(<Host Password="***"/>)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskConfigSecrets(c.text), c.masked);
}

TEST(EngineConfigTest, RelationModuleOnlyFromAnAbsolutePathAndWithItsEntry)
{
    tagRELATIONMODULE module = LoadRelationModule(RUDIV_RELATION_MODULE);
    ASSERT_NE(module.hModule, nullptr);
    ASSERT_NE(module.pfnClientNotify, nullptr);
    // Calls through the loaded pointer; the module's own record, read below, proves that the call
    // arrived there. The record has to be read before the unload, after which neither function
    // pointer may be used.
    module.pfnClientNotify(nullptr, 0, "CreateUser", nullptr);
    auto recorded = reinterpret_cast<const char* (*)()>(dlsym(module.hModule, "RecordedEvents"));
    ASSERT_NE(recorded, nullptr);
    EXPECT_STREQ(recorded(), "CreateUser;");
    UnloadRelationModule(module);
    EXPECT_EQ(module.hModule, nullptr);

    // Cuts the path down to the bare file name, so "/a/b/module.so" becomes "module.so". dlopen
    // would search the library folders for such a name, and the loader is expected to turn it down
    // for not being absolute.
    const std::string name = std::string(RUDIV_RELATION_MODULE).substr(std::string(RUDIV_RELATION_MODULE).rfind('/') + 1);
    for (const std::string& path : {std::string(RUDIV_RELATION_MODULE_NOENTRY), name, std::string("/nonexistent/module.so"),
                                    std::string()}) {
        tagRELATIONMODULE none = LoadRelationModule(path);
        EXPECT_EQ(none.hModule, nullptr) << path;
        EXPECT_EQ(none.pfnClientNotify, nullptr) << path;
    }
}

// The process log (opened once per process, so in a fresh one): the configured name lands in the log folder.
TEST(EngineLogConfigTest, ConfiguredPathIsJoinedToTheLogFolder)
{
    RunInFreshProcess([] {
        TempDir dir;
        tagRUDIVCONFIG config;
        // A default config has the log off, and the false returned here must not use up the
        // process's one chance to open it, since the same process opens it a few lines later.
        EXPECT_FALSE(ApplyLogConfig(config, dir.dir().c_str())) << "off unless switched on";
        config.bLogOn = true;
        config.nLogLevel = 1;
        config.bLogPathGiven = true;
        config.strLogPath = "engine.log";
        ASSERT_TRUE(ApplyLogConfig(config, dir.dir().c_str()));
        // With nLogLevel 1 the warning is dropped and the error passes. The file is read while the
        // log is still open, so a line has to be in the file by the time Log returns.
        Log(LOG_LV_WARNING, "below the threshold");
        Log(LOG_LV_ERROR, "shown");
        const std::string text = dir.read("engine.log");
        EXPECT_NE(text.find("rudiv version"), std::string::npos);
        EXPECT_EQ(text.find("below the threshold"), std::string::npos);
        EXPECT_NE(text.find(" [E]shown\n"), std::string::npos);
    });
}
