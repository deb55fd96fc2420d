// Client channels: what the configured hosts make of them, how a client is chosen, and a balancing channel of
// real RPC clients following their calls in flight.
#include "rudiv/src/TAChannel.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "tests/rudiv/applayer-rpc/RpcFixture.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace rpctest;

namespace {

// An RPC client whose readiness and load the test sets; it never connects.
class CLoadClient : public CTAClientRPC
{
    // The runtime class is what lets a test pass RTCLASS(CLoadClient) to tagCONFIGURED, so that
    // the channel builds these clients in place of the ordinary RPC ones.
    DECLARE_RTCLASS(CLoadClient)
    bool AutoStart() override { return true; }
    bool IsReady() override
    {
        // Counted whatever the answer is, so that the check-interval test can tell a channel that
        // asked from one that skipped the round.
        ++m_nAsked;
        return m_bReady;
    }
    int GetLoadFigure() override { return m_nLoad; }
    bool m_bReady = true;
    int m_nLoad = 0;
    int m_nAsked = 0;
};
IMPLEMENT_RTCLASS(CLoadClient, CTAClientRPC)

// An engine made from the configuration, with its channels built but not started.
struct tagCONFIGURED
{
    // Wraps the body in the root element and creates the engine from that text. With pRpcClass
    // given, the channels' RPC clients are of that class. Nothing is started here, so the tests
    // look at the channels as the configuration alone leaves them.
    explicit tagCONFIGURED(const std::string& body, const CRTClass* pRpcClass = nullptr)
    {
        RegisterAllRudivClasses();
        const std::string config = "<RIZaduze><DEDIZ Enable=\"0\"/>" + body + "</RIZaduze>";
        pIEngine = RuDiv_CreateInstanceEx(config.c_str(), unsigned(config.size()), home.dir().c_str(), "");
        pEngine = static_cast<kiv::rudiv::Engine*>(pIEngine)->GetEngine();
        // The replacement has to come before BuildChannels, because that call creates the clients;
        // a later one would find the channels already filled with clients of the ordinary class.
        if (pRpcClass)
            pEngine->SetClientKind("CT_RPC", pRpcClass, nullptr);
        pEngine->BuildChannels();
    }
    ~tagCONFIGURED() { pIEngine->Release(); }
    CTAChannel* Channel(const char* lpszName) { return pEngine->FindChannel(lpszName); }
    // The position of the client the engine hands out, -1 for none.
    int Query(const char* lpszName)
    {
        // QueryClient hands out a reference that belongs to the caller. The pointer is only
        // compared with the channel's own clients and is released before returning, so repeated
        // queries leave no references behind.
        kiv::rudiv::IClient* pClient = pIEngine->QueryClient(lpszName);
        // An unknown channel name also ends here, before Channel() is dereferenced below, which is
        // why Query("nowhere") gives -1 and does not touch a null channel.
        if (!pClient)
            return -1;
        const std::vector<CTAClient*>& clients = Channel(lpszName)->Clients();
        int nAt = -1;
        for (size_t i = 0; i < clients.size(); ++i)
            if (clients[i]->ToIClient() == pClient)
                nAt = int(i);
        pClient->Release();
        return nAt;
    }

    // The destructor body releases the engine before the members are destroyed, so the directory
    // outlives the engine that was given its path.
    TempDir home;
    kiv::rudiv::IEngine* pIEngine = nullptr;
    CRIZaduze* pEngine = nullptr;
};

// Cluster 1 has no host. Cluster 2 has host 7 with CN 3 and host 8 with CN 1, which makes 3 + 1 =
// 4 connection slots. The tests pick a cluster by ClusterID, or miss both to reach the fallback.
const char kTwoHosts[] = "<ClusterGroup><Cluster ID=\"1\"/><Cluster ID=\"2\"><Host ID=\"7\" Addr=\"127.0.0.1\" "
                         "Port=\"1\" CN=\"3\"/><Host ID=\"8\" Addr=\"127.0.0.1\" Port=\"2\" CN=\"1\"/></Cluster>"
                         "</ClusterGroup>";

// Gives null when the channel holds a client of another class, so a caller should check once that
// the class replacement took effect before using the result.
CLoadClient* LoadClient(CTAClient* pClient)
{
    return dynamic_cast<CLoadClient*>(pClient);
}

} // namespace

TEST(RpcChannelConfigTest, EveryConnectionSlotOfEveryHostGetsAClientOnASingleHostCluster)
{
    tagCONFIGURED engine(std::string(kTwoHosts) +
                         "<RPCGroup><Host UniqueName=\"svc\" ClusterID=\"2\" ServerID=\"18\" Domain=\"Zone\" "
                         "FromExtern=\"0\" Partition=\"4\" MSFlag=\"2\" Username=\"op\" Password=\"pw\" "
                         "Device=\"dev\"/></RPCGroup>");
    CTAChannel* pChannel = engine.Channel("svc");
    ASSERT_NE(pChannel, nullptr);
    EXPECT_EQ(pChannel->GetKind(), CTAChannel::kKindRPC);
    const std::vector<CTAClient*>& clients = pChannel->Clients();
    ASSERT_EQ(clients.size(), 4u);
    // The channel makes one cluster per host, not per client: the three clients of host 7 share
    // the first and the single client of host 8 has the second.
    ASSERT_EQ(pChannel->Clusters().size(), 2u);
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(i);
        auto* pClient = dynamic_cast<CTAClientRPC*>(clients[i]);
        ASSERT_NE(pClient, nullptr);
        CTACluster* pCluster = pClient->GetCluster();
        // Clients lie in host order, so positions 0 to 2 belong to host 7 and position 3 to host
        // 8. The same split gives the expected host ID and CN below.
        EXPECT_EQ(pCluster, pChannel->Clusters()[i < 3 ? 0 : 1].get());
        ASSERT_EQ(pCluster->Hosts.size(), 1u);
        EXPECT_EQ(pCluster->Hosts[0].nID, i < 3 ? 7u : 8u);
        EXPECT_EQ(pCluster->Hosts[0].nCN, i < 3 ? 3u : 1u);
        EXPECT_NE(pCluster, engine.pEngine->SearchCluster(2)) << "the channel's own cluster";
        EXPECT_EQ(pClient->GetServerID(), 18u);
        EXPECT_EQ(pClient->GetDomain(), "Zone");
        EXPECT_EQ(pClient->GetFromExtern(), 0);
        EXPECT_EQ(pClient->GetPartition(), 4);
        EXPECT_EQ(pClient->GetMSFlag(), 2);
        EXPECT_EQ(pClient->m_pIdentity, clients[0]->m_pIdentity) << "one identity for the channel";
    }
    CTAIdentity* pIdentity = clients[0]->m_pIdentity;
    // The Host element has no ClientType, so 120 is what an RPC channel gives its identity by
    // itself. An INet channel without the attribute gives 40, as the INet cases below expect.
    EXPECT_EQ(pIdentity->GetClientType(), 120);
    EXPECT_STREQ(pIdentity->GetLoginID(), "op");
    EXPECT_STREQ(pIdentity->GetDevice(), "dev");
}

TEST(RpcChannelConfigTest, UnknownClustersFallBackToTheFirstAndNoClusterLeavesTheChannelEmpty)
{
    {
        // ClusterID 99 matches neither cluster, so the channel takes cluster 1, the first in the
        // configuration, and not the first one that has hosts.
        tagCONFIGURED engine(std::string(kTwoHosts) +
                             "<RPCGroup><Host UniqueName=\"svc\" ClusterID=\"99\"/></RPCGroup>");
        // The first cluster has no host: no slot, no client.
        ASSERT_NE(engine.Channel("svc"), nullptr);
        EXPECT_TRUE(engine.Channel("svc")->Clients().empty());
    }
    {
        tagCONFIGURED engine("<ClusterGroup><Cluster ID=\"3\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"1\"/>"
                             "</Cluster></ClusterGroup><RPCGroup><Host UniqueName=\"svc\" ClusterID=\"99\"/>"
                             "</RPCGroup>");
        // The fallback cluster is number 3, so "first" goes by position and not by ID. Its host
        // gives no CN and still yields one client, so a missing CN counts as one slot.
        ASSERT_EQ(engine.Channel("svc")->Clients().size(), 1u);
        EXPECT_EQ(dynamic_cast<CTAClientRPC*>(engine.Channel("svc")->Clients()[0])->GetDomain(), "Intranet");
    }
    {
        // Without a ClusterGroup there is nothing to fall back to. Both kinds of channel are still
        // created and can be found by name, but they hold no client, so a query gives none.
        tagCONFIGURED engine("<RPCGroup><Host UniqueName=\"svc\"/></RPCGroup><INetGroup><Host UniqueName=\"web\"/>"
                             "</INetGroup>");
        for (const char* lpszName : {"svc", "web"}) {
            ASSERT_NE(engine.Channel(lpszName), nullptr) << lpszName;
            EXPECT_TRUE(engine.Channel(lpszName)->Clients().empty());
            EXPECT_EQ(engine.Query(lpszName), -1);
        }
        EXPECT_EQ(engine.Query("nowhere"), -1);
    }
}

TEST(RpcChannelConfigTest, InetChannelHasOneClientWithDefaultsAndAccountOverrides)
{
    // The second case overrides all defaults. The third shows two finer rules: AID wins over
    // LoginID when both are given, and WeakAlgoRirm is compared with its case, so "yes" leaves the
    // flag off where "YES" sets it.
    struct tagCASE
    {
        const char* lpszAttributes;
        uint16_t wClientType;
        const char* lpszOEM;
        const char* lpszLoginID;
        bool bWeak;
    } const cases[] = {
        {"", 40, "kiv", "", false},
        {"ClientType=\"12\" OEMName=\"X\" LoginID=\"L\" WeakAlgoRirm=\"YES\"", 12, "X", "L", true},
        {"LoginID=\"L\" AID=\"A\" WeakAlgoRirm=\"yes\"", 40, "kiv", "A", false},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszAttributes);
        tagCONFIGURED engine(std::string(kTwoHosts) + "<INetGroup><Host UniqueName=\"web\" ClusterID=\"2\" " +
                             c.lpszAttributes + "/></INetGroup>");
        CTAChannel* pChannel = engine.Channel("web");
        ASSERT_NE(pChannel, nullptr);
        EXPECT_EQ(pChannel->GetKind(), CTAChannel::kKindINet);
        // The same cluster gives an RPC channel four clients. An INet channel makes one whatever
        // the hosts and their CN say, and that client uses the engine's own cluster object, not a
        // copy made for the channel.
        ASSERT_EQ(pChannel->Clients().size(), 1u);
        CTAClient* pClient = pChannel->Clients()[0];
        EXPECT_EQ(pClient->GetCluster(), engine.pEngine->SearchCluster(2));
        CTAIdentity* pIdentity = pClient->m_pIdentity;
        EXPECT_EQ(pIdentity->GetClientType(), c.wClientType);
        EXPECT_STREQ(pIdentity->GetOEMName(), c.lpszOEM);
        EXPECT_STREQ(pIdentity->GetLoginID(), c.lpszLoginID);
        EXPECT_EQ(pIdentity->GetWeakAlgoRirm(), c.bWeak);
        EXPECT_EQ(pIdentity->GetClientVer(), VersionString2Dword("1.1.009"));
    }
}

TEST(RpcChannelConfigTest, ClientsAreChosenRoundRobinOrLeastLoaded)
{
    const char kThree[] = "<ClusterGroup><Cluster ID=\"1\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"1\" CN=\"3\"/>"
                          "</Cluster></ClusterGroup>";
    // Round robin steps on before it chooses, so the first choice is client 1. In the second case
    // the position goes 1, 2, 0, 1; client 1 is not ready, so both times the position reaches it
    // the choice falls to client 0, which gives 0, 2, 0, 0. Least loaded compares only ready
    // clients: with loads 5, 0, 3 and client 1 not ready it takes client 2.
    struct tagCASE
    {
        const char* lpszName;
        const char* lpszMode;
        std::vector<bool> ready;
        std::vector<int> loads;
        std::vector<int> chosen; // successive choices
    } const cases[] = {
        {"round robin", "0", {true, true, true}, {0, 0, 0}, {1, 2, 0, 1}},
        {"round robin past a client that is not ready", "0", {true, false, true}, {0, 0, 0}, {0, 2, 0, 0}},
        {"mode 7 is round robin", "7", {true, true, true}, {9, 9, 9}, {1, 2, 0}},
        {"least loaded takes a client without load at once", "1", {true, true, true}, {5, 0, 3}, {1, 1}},
        {"least loaded keeps the first of equal loads", "1", {true, true, true}, {5, 3, 3}, {1}},
        {"least loaded skips clients that are not ready", "1", {true, false, true}, {5, 0, 3}, {2}},
        {"nothing ready", "1", {false, false, false}, {0, 0, 0}, {-1}},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        // A new engine for each case starts the round-robin position afresh; with a shared one the
        // expected choices would depend on the cases before.
        tagCONFIGURED engine(std::string(kThree) + "<RPCGroup><Host UniqueName=\"svc\" BalanceMode=\"" + c.lpszMode +
                                 "\"/></RPCGroup>",
                             RTCLASS(CLoadClient));
        const std::vector<CTAClient*>& clients = engine.Channel("svc")->Clients();
        ASSERT_EQ(clients.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_NE(LoadClient(clients[i]), nullptr);
            // Readiness and load are set before the first query, since the clients start out ready
            // and without load, and a query made earlier would already move the round-robin
            // position.
            LoadClient(clients[i])->m_bReady = c.ready[i];
            LoadClient(clients[i])->m_nLoad = c.loads[i];
        }
        for (size_t i = 0; i < c.chosen.size(); ++i)
            EXPECT_EQ(engine.Query("svc"), c.chosen[i]) << "choice " << i;
    }
}

TEST(RpcChannelConfigTest, ClientsAreAskedWhetherTheyAreReadyOncePerCheckInterval)
{
    // No BalanceMode is given, and CN 2 makes two clients. Both must be asked in the same round,
    // which is why the loop below checks the count on each of them.
    tagCONFIGURED engine("<ClusterGroup><Cluster ID=\"1\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"1\" CN=\"2\"/>"
                         "</Cluster></ClusterGroup><RPCGroup><Host UniqueName=\"svc\"/></RPCGroup>",
                         RTCLASS(CLoadClient));
    CTAChannel* pChannel = engine.Channel("svc");
    ASSERT_EQ(pChannel->Clients().size(), 2u);
    // A first check long after the channel was made runs; the later ones count from it.
    const int64_t tFirst = int64_t(engine.pEngine->NowMilliseconds() / 1000) + 1000;
    pChannel->CheckClient(tFirst, 10);
    // The first check brings the count to 1. With an interval of 10, the calls at 5 and 9 do
    // nothing, 10 asks again, 15 and 19 are too close to 10, and 20 asks a third time. The long
    // gap up to 100 brings one more round, not eight.
    struct tagSTEP
    {
        int64_t nAfter;
        int nAsked; // per client, in total
    } const steps[] = {{5, 1}, {9, 1}, {10, 2}, {15, 2}, {19, 2}, {20, 3}, {100, 4}};
    for (const tagSTEP& step : steps) {
        pChannel->CheckClient(tFirst + step.nAfter, 10);
        for (CTAClient* pClient : pChannel->Clients())
            EXPECT_EQ(LoadClient(pClient)->m_nAsked, step.nAsked) << "after " << step.nAfter << " s";
    }
}

using RpcBalancingTest = RpcFixture;

TEST_F(RpcBalancingTest, ABalancingChannelFollowsTheCallsInFlight)
{
    // A channel of two real clients on the loopback server's one host, started with the engine.
    m_strHostExtra = " CN=\"2\"";
    // The two connections come from the CN attribute set above, so it must be in place before the
    // engine is started from its configuration.
    Start(loopkit::tagRPCSETTINGS(),
          "<Host UniqueName=\"svc\" ClusterID=\"1\" BalanceMode=\"1\" ServerID=\"5\"/>");
    CTAChannel* pChannel = m_pEngine->FindChannel("svc");
    ASSERT_NE(pChannel, nullptr);
    const std::vector<CTAClient*>& clients = pChannel->Clients();
    ASSERT_EQ(clients.size(), 2u);
    // Both clients must be ready before the first choice. Selection passes over a client that is
    // not, so the channel could otherwise pick by readiness and the test would say nothing about
    // load.
    ASSERT_TRUE(WaitFor([&] { return clients[0]->IsReady() && clients[1]->IsReady(); }));
    std::mutex gateLock;
    std::condition_variable gateCv;
    bool bOpen = false;
    // The script holds back its answers until the gate opens, which keeps the calls in flight for
    // as long as the test needs. It captures the gate by reference, so the gate has to outlive the
    // calls.
    m_pServer->SetCall("slow", [&](const loopkit::rpcwire::tagRPCCALL& call, uint32_t) {
        std::unique_lock<std::mutex> lock(gateLock);
        gateCv.wait(lock, [&] { return bOpen; });
        return std::vector<loopkit::tagRPCFRAME>{loopkit::RpcAnswer(call.strBody)};
    });
    CTARpcUserInfo* pUser = NewUser();

    kiv::rudiv::IClient* pFirst = m_pIEngine->QueryClient("svc");
    ASSERT_EQ(pFirst, clients[0]->ToIClient()) << "both idle: the first";
    std::vector<kiv::rudiv::IJob*> jobs;
    for (int i = 0; i < 2; ++i) {
        // Both calls go straight to the client chosen first, not through a new query, so that the
        // whole load lands on it. The job references gathered here are the test's own and are
        // released at the end.
        kiv::rudiv::IJob* pJob = m_pIEngine->CreateJob(pFirst, "CTAJob_RPCInvoke", 0, 0, 0, nullptr);
        ASSERT_NE(pJob, nullptr);
        pJob->Set("Body", unsigned(pUser->m_dwVUserID), "CT_IX", "slow", reinterpret_cast<const unsigned char*>("s"),
                  1u);
        pJob->Execute();
        jobs.push_back(pJob);
    }
    pFirst->Release();
    // The figure is waited for, as the test does not rely on Execute having counted the call by
    // the time it returns. At 2 against 0 the next query has a clear least loaded client.
    ASSERT_TRUE(WaitFor([&] { return clients[0]->GetLoadFigure() == 2; }));
    kiv::rudiv::IClient* pChosen = m_pIEngine->QueryClient("svc");
    EXPECT_EQ(pChosen, clients[1]->ToIClient()) << "the first is busy";
    pChosen->Release();
    {
        // The flag changes under the lock, so a script thread cannot test it, find it closed and
        // then miss the notification. A call that reaches the script later sees the open gate and
        // does not wait.
        std::lock_guard<std::mutex> lock(gateLock);
        bOpen = true;
    }
    gateCv.notify_all();
    // Taking both completions first makes the load check exact: the calls have ended by then, so
    // the figure must be back at 0 without further waiting.
    for (int i = 0; i < 2; ++i) {
        kiv::rudiv::IJob* pDone = TakeDefault("CTAJob_RPCInvoke");
        ASSERT_NE(pDone, nullptr);
        pDone->Release();
    }
    EXPECT_EQ(clients[0]->GetLoadFigure(), 0);
    // Both clients stand at 0 again, so the first in order wins, as it did before the calls.
    pChosen = m_pIEngine->QueryClient("svc");
    EXPECT_EQ(pChosen, clients[0]->ToIClient()) << "idle again: chosen at once";
    pChosen->Release();
    for (kiv::rudiv::IJob* pJob : jobs)
        pJob->Release();
}
