// Best hosts: records per cluster and network kept in "datacache.json", and the answers of GetBestHost.
#include "EngineRig.h"

using namespace qhtest;

namespace {

class BestHostTest : public ManagerRig {
protected:
    int32_t Ask(uint32_t nCluster, uint32_t& nHost, bool bRecentFirst = false)
    {
        return manager->GetBestHost(nCluster, nHost, bRecentFirst);
    }
    // A second manager over the same home reads the file afresh.
    std::vector<tagBestHost> Reloaded()
    {
        core.cfgs.clear();
        CKIVSSManager other(&core);
        EXPECT_EQ(other.Init(kRigConfig), 0);
        std::vector<tagBestHost> records = other.GetBestHostRecords();
        other.Exit();
        return records;
    }
};

TEST_F(BestHostTest, AnswersByNetworkAgeAndRecency)
{
    const int64_t t0 = now;
    core.SetNetwork(2, "wifiA");
    manager->SetBestHost(4, 11);
    now = t0 + 10;
    core.SetNetwork(2, "wifiB");
    manager->SetBestHost(4, 22);
    now = t0 + 20;
    core.SetNetwork(3, "");
    manager->SetBestHost(4, 33);
    core.SetNetwork(2, "wifiA");
    manager->SetBestHost(6, 66);

    struct Case {
        int32_t type;
        const char* name;
        int64_t at;
        uint32_t cluster;
        bool recentFirst;
        int32_t result;
        uint32_t host;
    };
    const Case cases[] = {
        {2, "wifiA", t0 + 1799, 4, false, 1, 11},
        {2, "wifiA", t0 + 1800, 4, false, 2, 11},
        {2, "wifiA", t0 + 1799, 4, true, 5, 33}, // the latest that is not the fresh match
        {2, "wifiA", t0 + 1800, 4, true, 5, 33},
        {2, "wifiC", t0 + 30, 4, false, 3, 22},  // the latest of the same type
        {5, "mobile", t0 + 30, 4, false, 4, 33}, // the latest of another type
        {2, "wifiA", t0 + 30, 9, false, 0, 1234},
        {2, "wifiA", t0 + 30, 6, true, 1, 66}, // the only record is the fresh match: never the latest
    };
    for (const Case& c : cases) {
        core.SetNetwork(c.type, c.name);
        now = c.at;
        uint32_t nHost = 1234;
        EXPECT_EQ(Ask(c.cluster, nHost, c.recentFirst), c.result) << c.name << " " << c.at - t0 << " " << c.cluster;
        EXPECT_EQ(nHost, c.host) << c.name << " " << c.at - t0;
    }
}

TEST_F(BestHostTest, RecordsAreUpdatedInPlaceAndSurviveInTheFile)
{
    core.SetNetwork(2, "wifiA");
    manager->SetBestHost(4, 11);
    core.SetNetwork(0, ""); // type 0 is stored as 0 and named "Default"
    manager->SetBestHost(4, 40);
    now += 100;
    core.SetNetwork(2, "wifiA");
    manager->SetBestHost(4, 12);
    ASSERT_EQ(manager->GetBestHostRecords().size(), 2u);

    const std::vector<tagBestHost> records = Reloaded();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ClusterID, 4u);
    EXPECT_EQ(records[0].NetStatus, 2u);
    EXPECT_STREQ(records[0].NetName, "wifiA");
    EXPECT_EQ(records[0].HostID, 12u);
    EXPECT_EQ(records[0].FindTime, now.load());
    EXPECT_EQ(records[1].NetStatus, 0u);
    EXPECT_STREQ(records[1].NetName, "Default");

    // Looked up as type 1, the type-0 record counts only as another network's.
    core.SetNetwork(0, "");
    uint32_t nHost = 0;
    EXPECT_EQ(Ask(4, nHost), 4);
}

TEST_F(BestHostTest, DamagedRecordsLoadAsFarAsTheyGo)
{
    const std::string longName(80, 'n');
    core.home.write("home/datacache.json", "{\"BestHost\":[[4,2,\"wifiA\",\"x\",990000],[\"six\",2],[7,3,\"" + longName +
                                          "\",5,999999],[4,2,\"wifiA\",88,999999]]}");
    core.cfgs.clear();
    CKIVSSManager other(&core);
    other.SetClock([this] { return now.load(); });
    ASSERT_EQ(other.Init(kRigConfig), 0);
    const std::vector<tagBestHost> records = other.GetBestHostRecords();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].HostID, 0u) << "a text where a number belongs reads as 0";
    EXPECT_EQ(records[1].ClusterID, 0u);
    EXPECT_EQ(records[1].HostID, 0u) << "missing keys read as 0";
    EXPECT_EQ(strlen(records[2].NetName), 63u);
    // Without recent-first the walk stops at the first same-network record (stale here).
    core.SetNetwork(2, "wifiA");
    uint32_t nHost = 0;
    EXPECT_EQ(other.GetBestHost(4, nHost, false), 2);
    EXPECT_EQ(nHost, 0u);
    EXPECT_EQ(other.GetBestHost(4, nHost, true), 5);
    other.Exit();

    core.home.write("home/datacache.json", "{\"Other\":1}");
    EXPECT_TRUE(Reloaded().empty()) << "no \"BestHost\" item";
}

TEST_F(BestHostTest, WithoutTheCacheFileRecordsLiveInMemory)
{
    core.cacheAvailable = false;
    core.SetNetwork(2, "wifiA");
    manager->SetBestHost(4, 11);
    uint32_t nHost = 0;
    EXPECT_EQ(Ask(4, nHost), 1);
    EXPECT_EQ(nHost, 11u);
    core.cacheAvailable = true;
    EXPECT_TRUE(Reloaded().empty());
}

} // namespace
