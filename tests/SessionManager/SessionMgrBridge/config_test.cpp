// Configuration access through the real application core in a temporary home: system keys, the engine
// configuration and its cluster addresses, "datacache.json", network status, OEM data and the home switch.
#include "BridgeRig.h"

#include "SessionManager/AppCore/CAppCore.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

// Cluster 200 has two usable hosts and a third without "Port". Cluster 0 with host 0 is there for
// the answer given when no session exists, and in cluster 300 the only host has no "Port".
// Everything is ASCII, so the tests can turn it into a QString with fromLatin1 and swap single
// host names.
const char* kEngineXml =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?><RIZaduze><DEDIZ Enable=\"0\"/><Log On=\"0\"/><ClusterGroup>"
    "<Cluster ID=\"200\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"7001\" Name=\"a\"/>"
    "<Host ID=\"2\" Addr=\"h2\" Port=\"7002\" Name=\"b\"/><Host ID=\"3\" Addr=\"h3\" Name=\"c\"/></Cluster>"
    "<Cluster ID=\"0\"><Host ID=\"0\" Addr=\"z\" Port=\"1\" Name=\"zero\"/></Cluster>"
    "<Cluster ID=\"300\"><Host ID=\"1\" Addr=\"x\" Name=\"no port\"/></Cluster>"
    "</ClusterGroup></RIZaduze>";

// The bridge keeps a plain pointer to the manager, and both work in the folders of the root. The
// members are therefore declared root, manager, bridge, so that the user is destroyed before what
// it uses even without TearDown.
struct BridgeConfig : ::testing::Test {
    void SetUp() override
    {
        App();
        root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user","Key1":"v1","Empty":""}})");
        // Both configuration files have to be in place before Init, which starts the core on this
        // home.
        root.WriteHome("syscfg/rudiv.xml", kEngineXml);
        for (const char* lpszFolder : {"log", "tmp", "user/user_guest"})
            std::filesystem::create_directories(root.Home() + "/" + lpszFolder);
        mgr = std::make_unique<SessionMgr>();
        bridge = std::make_unique<SessionMgrBridge>(mgr.get());
        // A fatal failure here makes gtest skip the test body, so no test runs against a core that
        // did not start.
        ASSERT_TRUE(bridge->Init(QStringLiteral("1.00")));
    }
    void TearDown() override
    {
        bridge.reset();
        mgr.reset();
    }
    UserRoot root;
    std::unique_ptr<SessionMgr> mgr;
    std::unique_ptr<SessionMgrBridge> bridge;
};

TEST_F(BridgeConfig, SystemKeysAnswerTheirTextOrNothing)
{
    EXPECT_EQ(bridge->GetSystemCfg(QStringLiteral("Public"), QStringLiteral("Key1")), QStringLiteral("v1"));
    // The key "Empty" is present with an empty text and still answers nothing, so a caller cannot
    // tell an empty key from a missing one.
    for (const auto& [section, key] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("Public"), QString()},
             {QString(), QStringLiteral("Key1")},
             {QStringLiteral("Public"), QStringLiteral("Missing")},
             {QStringLiteral("Public"), QStringLiteral("Empty")},
             {QStringLiteral("Other"), QStringLiteral("Key1")}})
        EXPECT_EQ(bridge->GetSystemCfg(section, key), std::nullopt) << section.toStdString() << key.toStdString();
}

TEST_F(BridgeConfig, TheEngineConfigurationGivesTheClustersAddresses)
{
    EXPECT_TRUE(bridge->GetRudivXML().contains(QStringLiteral("ClusterGroup")));
    // The cluster id is taken as a number here and as the text "300" below; both kinds of variant
    // find their cluster.
    const auto list = bridge->GetCfgAddr(QVariant(200));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2); // the host without "Port" is left out
    EXPECT_EQ(list->at(0).toMap(), (QVariantMap{{QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
                                               {QStringLiteral("port"), QStringLiteral("7001")}}));
    EXPECT_EQ(list->at(1).toMap().value(QStringLiteral("ip")), QStringLiteral("h2"));
    // A cluster whose hosts all lack "Port": an empty list, not nothing; an unknown cluster: nothing.
    const auto noPorts = bridge->GetCfgAddr(QVariant(QStringLiteral("300")));
    ASSERT_TRUE(noPorts);
    EXPECT_TRUE(noPorts->isEmpty());
    EXPECT_EQ(bridge->GetCfgAddr(QVariant(5)), std::nullopt);
    // Without a session: cluster 0, host 0.
    EXPECT_EQ(bridge->GetCurentConnectAddr(0),
              (QVariantMap{{QStringLiteral("ip"), QStringLiteral("z")}, {QStringLiteral("port"), QStringLiteral("1")},
                           {QStringLiteral("name"), QStringLiteral("zero")}, {QStringLiteral("id"), QStringLiteral("0")}}));

    // A new text is written at once, but the addresses come from the document read before.
    const QString replaced = QString::fromLatin1(kEngineXml).replace(QStringLiteral("h2"), QStringLiteral("h9"));
    // The GetCfgAddr calls above matter for this step: by now this bridge has its parsed document,
    // so h2 stays in its answers while the text it returns already says h9.
    bridge->SetRudivXML(replaced);
    EXPECT_TRUE(bridge->GetRudivXML().contains(QStringLiteral("h9")));
    EXPECT_EQ(bridge->GetCfgAddr(QVariant(200))->at(1).toMap().value(QStringLiteral("ip")), QStringLiteral("h2"));
    // Another bridge parses the written text.
    SessionMgrBridge fresh(mgr.get());
    // This bridge never had Init called, yet it answers, so the document is read on demand and not
    // only at Init.
    EXPECT_EQ(fresh.GetCfgAddr(QVariant(200))->at(1).toMap().value(QStringLiteral("ip")), QStringLiteral("h9"));
}

TEST_F(BridgeConfig, AnEngineTextWithoutClustersAnswersNoAddress)
{
    // The core keeps only a document it can read: a broken text leaves an empty engine element.
    bridge->SetRudivXML(QStringLiteral("<RIZaduze><ClusterGroup><Cluster ID=\"200\">"));
    // A bridge made after the write cannot answer from a document it parsed earlier, so what it
    // says reflects the broken text alone.
    SessionMgrBridge fresh(mgr.get());
    EXPECT_EQ(fresh.GetCfgAddr(QVariant(200)), std::nullopt);
    EXPECT_EQ(fresh.GetCurentConnectAddr(0), std::nullopt);
}

TEST_F(BridgeConfig, TheRudivSetOfTheCacheFileIsReadWhenItParses)
{
    // The cache path is joined to the file name without a separator, so it has to end with one.
    const std::string file = std::string(mgr->AppCore()->GetCachePath()) + "datacache.json";
    struct Case {
        const char* text; // nullptr: no file
        std::optional<QVariant> expected;
    };
    // The one readable set stands between failing cases. All cases use the same bridge, so a
    // remembered answer, whether a set or nothing, would fail a later case: the file is read anew
    // at each call, unlike the engine configuration.
    const std::vector<Case> cases = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"{\"RudivSet\":{\"200\":{\"Host\":\"1\"}}}",
         QVariant(QVariantMap{{QStringLiteral("200"), QVariantMap{{QStringLiteral("Host"), QStringLiteral("1")}}}})},
        {"{\"Other\":1}", std::nullopt},
        {"{\"RudivSet\":", std::nullopt},
        {"[1,2]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        // Removing first gives the nullptr case a missing file and keeps the previous case's text
        // from being read again. Removing a file that is not there is no error for
        // std::filesystem::remove.
        std::filesystem::remove(file);
        if (c.text) {
            FILE* f = fopen(file.c_str(), "wb");
            fputs(c.text, f);
            fclose(f);
        }
        EXPECT_EQ(bridge->GetRudivSetJson(), c.expected);
    }
}

TEST_F(BridgeConfig, NetworkStatusOemDataAndTheHomeSwitchReachTheCore)
{
    struct Case {
        int argument;
        int code;
        const char* name;
    };
    // The code is not always the argument: 2 comes back as 6, while 1 and 0 keep their value. The
    // last name is expected as "Unknow", without a final n.
    for (const Case& c : std::vector<Case>{{1, 1, "unknown"}, {2, 6, "ReachableViaWWAN"}, {0, 0, "Unknow"}}) {
        bridge->KIVSetNetworkStatus(c.argument);
        // The start value -1 is none of the expected codes, so a query that wrote nothing would
        // fail the comparison.
        int32_t nType = -1;
        char szName[64] = {};
        mgr->AppCore()->GetOpt("GetNetworkStatus", &nType, szName, static_cast<int>(sizeof szName));
        EXPECT_EQ(nType, c.code) << c.argument;
        EXPECT_STREQ(szName, c.name) << c.argument;
    }

    bridge->SetOEMData({{QStringLiteral("OEM_KEY_USE_OLD_UPDATE_FLAG"), 0}});
    EXPECT_EQ(mgr->m_nUseOldUpdate, 0);
    // Text is accepted as well as a number, and a value other than 0 is stored as 1, not as
    // itself: "2" gives 1.
    bridge->SetOEMData({{QStringLiteral("OEM_KEY_USE_OLD_UPDATE_FLAG"), QStringLiteral("2")}});
    EXPECT_EQ(mgr->m_nUseOldUpdate, 1);
    // The first map sets the flag to 0, as shown above, so the 1 expected after the loop can only
    // come from the empty map: a missing key means 1, not "leave unchanged".
    for (const QVariantMap& data : {QVariantMap{{QStringLiteral("OEM_KEY_USE_OLD_UPDATE_FLAG"), 0}}, QVariantMap{}})
        bridge->SetOEMData(data);
    EXPECT_EQ(mgr->m_nUseOldUpdate, 1);
    EXPECT_TRUE(bridge->OEMData().isEmpty());

    EXPECT_FALSE(mgr->OwnCore()->m_bHomeInCaches);
    bridge->SetTlzqFxcpflag(1);
    EXPECT_TRUE(mgr->OwnCore()->m_bHomeInCaches);
    bridge->SetTlzqFxcpflag(0);
    EXPECT_FALSE(mgr->OwnCore()->m_bHomeInCaches);

    bridge->SetSessionPolicy(QStringLiteral("200"), false, QStringLiteral("2"));
    char szHost[16] = {};
    // Starts as true, the opposite of the policy just set, so the false below must have been
    // written by the query.
    bool bBalance = true;
    ASSERT_TRUE(mgr->AppCore()->GetDefConParam("200", szHost, sizeof szHost, &bBalance));
    EXPECT_STREQ(szHost, "2");
    EXPECT_FALSE(bBalance);
}

} // namespace
