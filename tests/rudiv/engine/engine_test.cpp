/*
 * Drives CRIZaduze and its wrapper through their life: settings read from XML, clients and
 * identities drawn from pools, jobs run to a completion queue, timer and connect jobs, the stop,
 * key files, root certificates and the log. Small client and job classes are set into the engine's
 * tables, so jobs finish, wait or fail without a network. The tests on EngineRunTest share an
 * engine whose clock a test can set, so a deadline passes by storing a number. References are
 * counted by hand: a job taken or peeked from a queue carries one of its own, released apart from
 * the creator's.
 */
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TABinaryJob.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAJob.h"
#include "rudiv/src/TAJobOpen.h"
#include "skepsock/vizupeeropt.h"
#include "tests/rorezavo/TempDir.h"
#include "tests/rudiv/engine/FreshProcess.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using kiv::rudiv::CTAVizuJobQueue;
using kiv::rudiv::IJob;

namespace {

// An upper bound and not a delay: the waits built on it return as soon as the awaited thing
// happens, so a large value costs time only when a test fails.
constexpr unsigned kWaitMs = support::kPatienceMs;

// Waits until the condition holds (false when it never does within kWaitMs).
template <class Condition>
bool Eventually(Condition condition)
{
    // Polls every 5 ms, so a bound of 1000 would mean 200 rounds. Sleeps may overrun, which makes
    // the real limit somewhat longer. The condition can be called many times and must bear that.
    for (unsigned i = 0; i < kWaitMs / 5; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, since the condition may have become true during it.
    return condition();
}

// A client kind of the tests: its filter takes the jobs of type 99.
class CTestClient : public CTAClient
{
    // The identity class has to be set here, in the constructor, so that it is known when the
    // engine gives the new client its identity. The pool test counts CTAIdentityMC units because
    // of this choice.
    DECLARE_RTCLASS(CTestClient)
    CTestClient() { m_pIdentityClass = RTCLASS(CTAIdentityMC); }
    bool FilterCompletionJobEx(CTAOriginJob* pJob) override
    {
        // Returning true takes the job out of the normal path, so it reaches no completion queue.
        // Type 99 is odd, so a CTestJob of that type finishes at once and then comes here.
        if (pJob->GetJobType() != 99)
            return false;
        m_nFiltered.fetch_add(1);
        return true;
    }
    // Atomic because the test's thread polls it while one of the engine's threads may be counting.
    std::atomic<int> m_nFiltered{0};
};
IMPLEMENT_RTCLASS(CTestClient, CTAClient)

// A job that works without a connection and finishes as soon as it starts (odd types) or waits for a cancel or
// a time-out (even types); any other message finishes it with the message's number as its code.
class CTestJob : public CTAOriginJob
{
    // Without clearing m_bNeedConnection the job would end as not connected before OnJobStart, as
    // CTestConnectedJob does.
    DECLARE_RTCLASS(CTestJob)
    CTestJob() { m_bNeedConnection = false; }
    void OnJobStart(bool) override
    {
        // Set before the job can finish, so a test that sees it true knows that the job was
        // started by the engine and is no longer merely queued.
        m_bStarted.store(true);
        // Type 1 completes here with code 0. Type 0 returns without a result and stays under way
        // until a cancel, a time-out or some other message ends it.
        if (GetJobType() % 2 == 1)
            SignalJobSuccessCompleted("done");
    }
    void OnJobOtherMessage(DWORD dwMsgId, uint64_t, uint64_t) override
    {
        // Turning the message number into the error code lets a test tell from the finished job
        // which message reached it.
        SignalJobAbortOnAppError(static_cast<int>(dwMsgId), "message");
    }
    std::atomic<bool> m_bStarted{false};
};
IMPLEMENT_RTCLASS(CTestJob, CTAOriginJob)

// A connect job that connects nothing, so that its failure gives the client's "connecting" back and a message
// ends it with the message's number.
class CTestOpenJob : public CTAJob_Open
{
    // The empty start keeps the base class from trying to connect, so the job rests until the test
    // or the engine ends it.
    DECLARE_RTCLASS(CTestOpenJob)
    void OnJobStart(bool) override {}
    void OnJobOtherMessage(DWORD dwMsgId, uint64_t, uint64_t) override
    {
        SignalJobAbortOnAppError(static_cast<int>(dwMsgId), "message");
    }
};
IMPLEMENT_RTCLASS(CTestOpenJob, CTAJob_Open)

// A job that needs a connection it does not have.
class CTestConnectedJob : public CTAOriginJob
{
    // Overrides nothing, so the base class's need for a connection stands.
    DECLARE_RTCLASS(CTestConnectedJob)
};
IMPLEMENT_RTCLASS(CTestConnectedJob, CTAOriginJob)

// The engine on a clock the test moves.
class CClockedEngine : public CRIZaduze
{
public:
    CClockedEngine(const std::string& text, const std::string& home)
        : CRIZaduze(text.data(), static_cast<int>(text.size()), "RIZaduze", home.c_str(), home.c_str())
    {
    }
    // Zero means the real clock, which is what a test gets until it stores a time. From then on
    // time stands still between stores, for the engine's own threads too. While the base class is
    // being constructed a call would reach the base version, because m_tNow does not exist yet.
    uint64_t NowMilliseconds() const override
    {
        // Loaded once, so that the value tested and the value returned are the same even if the
        // test stores a new time in between.
        const uint64_t tFixed = m_tNow.load();
        return tFixed ? tFixed : CRIZaduze::NowMilliseconds();
    }
    std::atomic<uint64_t> m_tNow{0};
};

std::string Fixture(const std::string& name)
{
    std::ifstream in(std::string(RUDIV_TEST_DATA) + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the first occurrence alone. When the piece is not found the text comes back unchanged
// and nothing is reported, so the pieces passed in have to match the fixture to the letter.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The trading model is on unless switched off, hence Enable="0". The 8000 ms limit is the one the
// heartbeat test does its sums with.
constexpr char kNoModel[] = "<RIZaduze><DEDIZ Enable=\"0\"/><Balance TimeLimit=\"8000\"/></RIZaduze>";
// The loopback host is there to make the cluster complete; the job classes of these tests open no
// connection to it.
constexpr char kOneCluster[] = "<RIZaduze><ClusterGroup><Cluster ID=\"5\"><Host ID=\"1\" Addr=\"127.0.0.1\"/>"
                               "</Cluster></ClusterGroup></RIZaduze>";

int ErrCodeOf(kiv::IObject* pJob)
{
    // Starts at -1 so that a Get which writes nothing is not mistaken for 0, the code of success.
    int nCode = -1;
    pJob->Get("ErrCode", &nCode);
    return nCode;
}

struct EngineRunTest : ::testing::Test
{
    void SetUp() override
    {
        // Two texts for two passes: the constructor takes the startup settings from the first, and
        // ReadXMLConfig then brings the clusters from the second. Clients need both a cluster and
        // a class for their kind, so CreateClient comes last.
        m_pEngine = std::make_unique<CClockedEngine>(kNoModel, m_home.dir());
        m_pEngine->ReadXMLConfig(kOneCluster, static_cast<int>(strlen(kOneCluster)));
        ASSERT_TRUE(m_pEngine->SetClientKind("CT_INET", RTCLASS(CTestClient), nullptr));
        // The job names are rows the engine's table already has; a name without a row would be
        // refused. The three rows now give a job that needs no connection, a connect job that does
        // nothing and a job that fails for want of a connection.
        ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_Null", RTCLASS(CTestJob)));
        ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_Open", RTCLASS(CTestOpenJob)));
        ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_RAW", RTCLASS(CTestConnectedJob)));
        m_pClient = m_pEngine->CreateClient("CT_INET", 5);
        ASSERT_NE(m_pClient, nullptr);
    }
    void TearDown() override
    {
        // The client goes back to a pool of the engine, so it is released while the engine still
        // exists. A test that has already stopped the engine skips the second stop.
        if (m_pClient)
            m_pClient->Release();
        if (m_pEngine && m_pEngine->IsRunning())
            m_pEngine->ShutdownEx(0);
    }
    void Start()
    {
        char error[128] = {};
        // ASSERT_TRUE leaves this helper and not the test that called it; the engine's own error
        // text is put into the failure message.
        ASSERT_TRUE(m_pEngine->StartupEx(error, sizeof error)) << error;
    }
    template <class T>
    T* NewJob(const char* lpszClass, unsigned nType, CTAVizuJobQueue* pQueue = nullptr)
    {
        // The creator's reference passes to the caller, who releases it. T has to fit the class
        // set for that name in SetUp, such as CTestJob for "CTAJob_Null", otherwise the cast
        // yields null. Without a queue the job completes into the default one.
        CTAJob* pJob = m_pEngine->CreateJob(m_pClient, m_pEngine->GetJobRTClass(lpszClass), nType, 0, 0);
        if (pJob && pQueue)
            pJob->SetJobQueue(pQueue);
        return dynamic_cast<T*>(pJob);
    }
    static int ErrCode(IJob* pJob) { return ErrCodeOf(pJob); }
    IJob* Wait(CTAVizuJobQueue& queue)
    {
        // Gives null when nothing arrives within kWaitMs. A job it returns carries a reference
        // that the caller must release.
        unsigned nError = 0;
        return queue.GetCompletionJob(kWaitMs, nError);
    }

    // Declared before the engine and so destroyed after it: the folder is still there while the
    // engine shuts its files.
    TempDir m_home;
    std::unique_ptr<CClockedEngine> m_pEngine;
    CTAClient* m_pClient = nullptr;
};

void CountNotify(void* pCount)
{
    // pCount has to be the atomic counter handed to SetJobNotify and has to live as long as the
    // engine may notify, since the call can come from one of its threads.
    static_cast<std::atomic<int>*>(pCount)->fetch_add(1);
}

} // namespace

TEST(EngineConstructionTest, DefaultsWithoutConfigurationAndTheTradingModel)
{
    TempDir home;
    // A null text of length 0 is a valid way to build the engine and gives the same defaults the
    // startup reader writes for an unusable text: 2 threads, 15000 and 30.
    CRIZaduze engine(nullptr, 0, "RIZaduze", home.dir().c_str(), home.dir().c_str());
    EXPECT_EQ(engine.m_nRoutines, 2u);
    EXPECT_EQ(engine.m_nExecuteQueueLimit, 15000);
    EXPECT_EQ(engine.GetStartupSettings().dwKeepAliveSpan, 30u);
    EXPECT_EQ(engine.m_nHeartBeatSpan, 1u);
    EXPECT_TRUE(engine.m_bTimerOn);
    EXPECT_TRUE(engine.m_bOnePortPerRoutine);
    EXPECT_NE(engine.GetTcCliModel(), nullptr) << "the trading model is on by default";
    EXPECT_EQ(engine.m_PeerOpt.m_naProxyType[0], 0u);
    EXPECT_EQ(engine.m_PeerOpt.m_naProxyPort[1], 443);
    EXPECT_EQ(engine.GetFirstCluster(), nullptr);
    EXPECT_EQ(engine.CreateClient("CT_INET", 1), nullptr) << "no client kind is built in yet";
    EXPECT_EQ(engine.GetUsingTCPTunnelMode(0, 0), engine.m_eDefTunnelMode);
    // With the engine's default cleared the order of choice shows. A non-zero first argument wins,
    // so (3, 4) gives 3; otherwise a non-zero second does, so (0, 4) gives 4; with both zero and
    // no default the result is 2.
    engine.m_eDefTunnelMode = enumTCPTUNNELMODE(0);
    EXPECT_EQ(engine.GetUsingTCPTunnelMode(0, 0), enumTCPTUNNELMODE(2));
    EXPECT_EQ(engine.GetUsingTCPTunnelMode(0, 4), enumTCPTUNNELMODE(4));
    EXPECT_EQ(engine.GetUsingTCPTunnelMode(3, 4), enumTCPTUNNELMODE(3));
}

TEST(EngineConstructionTest, FixtureSettingsReachTheModelAndTheEngine)
{
    TempDir home;
    std::string text = Fixture("engine_full.xml");
    // The log is opened once per process, and this test shares its process with others, so the
    // fixture's log is switched off. The relative GUID folder is moved under the temporary one for
    // a similar reason: nothing is left in the working folder.
    text = Replace(text, "<Log On=\"1\"", "<Log On=\"0\"");
    text = Replace(text, "<GUID Path=\"guid/\"/>", "<GUID Path=\"" + home.path("guid") + "\"/>");
    // Made beforehand, so the engine finds the configured folder in place when it comes to store
    // the machine GUID.
    mkdir(home.path("guid").c_str(), 0700);
    CRIZaduze engine(text.data(), static_cast<int>(text.size()), "RIZaduze", home.dir().c_str(), home.dir().c_str());
    EXPECT_EQ(engine.GetTcCliModel(), nullptr) << "DEDIZ Enable=0";
    EXPECT_EQ(engine.m_nRoutines, 4u);
    EXPECT_EQ(engine.m_nExecuteQueueLimit, 20000);
    // Index 0 holds the settings of Proxy and index 1 those of KivProxy.
    const tagVIZUPEEROPT& opt = engine.m_PeerOpt;
    EXPECT_EQ(opt.m_bNoDelay, 0);
    EXPECT_EQ(opt.m_bReuseAddr, 1);
    EXPECT_EQ(opt.m_naProxyType[0], 2u);
    EXPECT_STREQ(opt.m_szProxyHost[0], "proxy.example.com");
    EXPECT_EQ(opt.m_naProxyPort[0], 80);
    EXPECT_TRUE(opt.m_baProxyAuth[0]);
    EXPECT_STREQ(opt.m_szProxyUser[0], "alice");
    EXPECT_EQ(opt.m_naProxyType[1], 1u);
    EXPECT_STREQ(opt.m_szProxyHost[1], "second.example.com");
    EXPECT_EQ(opt.m_naProxyPort[1], 443);

    // The constructor used the startup settings of this text; clusters, routes, channel hosts and
    // the machine GUID are checked only after this second pass.
    engine.ReadXMLConfig(text.data(), static_cast<int>(text.size()));
    CTACluster* pCluster = engine.SearchCluster(1);
    ASSERT_NE(pCluster, nullptr);
    EXPECT_EQ(pCluster->dwDefHost, 2u);
    EXPECT_TRUE(pCluster->bSSLBalance);
    EXPECT_EQ(pCluster->dwMathYYSWeight, 35u);
    ASSERT_EQ(pCluster->Hosts.size(), 2u) << "duplicate host and host without id skipped";
    EXPECT_EQ(engine.SearchHostInCluster(1, 7), nullptr) << "the duplicate cluster's host";
    EXPECT_EQ(engine.SearchHostInCluster(1, 2)->strAddr, "10.0.0.2");
    EXPECT_EQ(engine.GetFirstCluster(), pCluster);
    EXPECT_NE(engine.SearchCluster(3), nullptr);
    EXPECT_EQ(engine.GetChannelCheckConnect(), 5u);
    EXPECT_STREQ(engine.m_strRegistryKey, "Brisolen/Test-1");
    EXPECT_EQ(engine.RpcChannelHosts().size(), 2u);
    EXPECT_FALSE(GReadBIOSGet());
    uint32_t dwExpire = 0;
    // The routes are matched by pattern: "Trade.Buy" fits "Trade.*" and goes to R1 with 60, while
    // "Other" falls to the second route, R2 with 900. The expiry comes back through the reference
    // parameter, so it is checked after each call.
    EXPECT_STREQ(engine.GetRICallCluster("Trade.Buy", dwExpire), "R1");
    EXPECT_EQ(dwExpire, 60u);
    EXPECT_STREQ(engine.GetRICallCluster("Other", dwExpire), "R2");
    EXPECT_EQ(dwExpire, 900u);
    // 36 characters is the usual text form of a GUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(strlen(engine.MachineInfo().m_szMachineGuid), 36u);
    struct stat st{};
    EXPECT_EQ(stat(home.path("guid/system.uid").c_str(), &st), 0) << "the configured GUID folder";

    // A second engine on the same folder reads the same machine GUID back.
    CRIZaduze second(text.data(), static_cast<int>(text.size()), "RIZaduze", home.dir().c_str(), home.dir().c_str());
    // The GUID is stored in the folder and not made anew, which is what keeps a machine
    // recognisable from one run to the next.
    second.ReadXMLConfig(text.data(), static_cast<int>(text.size()));
    EXPECT_STREQ(second.MachineInfo().m_szMachineGuid, engine.MachineInfo().m_szMachineGuid);
    char info[1024];
    engine.GetMachineInfo(info, sizeof info, "1.2.3.4", "5.6.7.8", "", "", "", "proxy", "conn");
    EXPECT_NE(std::string(info).find(engine.MachineInfo().m_szMachineGuid), std::string::npos);

    // The reload replaces cluster 1; the old record is retired, not freed.
    const std::string reload = "<RIZaduze><ClusterGroup><Cluster ID=\"1\" Name=\"new\" SSLBalance=\"YES\">"
                               "<Host ID=\"9\" Addr=\"10.9.0.1\"/></Cluster></ClusterGroup>"
                               "<Proxy Type=\"4\" Server=\"socks\"/></RIZaduze>";
    // pCluster is used again after this call. That works because the reload keeps the old record
    // in memory and merely changes its id, so code still holding the pointer does not read freed
    // memory.
    engine.ReLoadConfig(reload.data(), static_cast<int>(reload.size()));
    CTACluster* pNew = engine.SearchCluster(1);
    ASSERT_NE(pNew, nullptr);
    EXPECT_NE(pNew, pCluster);
    EXPECT_EQ(pCluster->nID, kRetiredClusterId);
    EXPECT_EQ(pNew->strName, "new");
    EXPECT_FALSE(pNew->bSSLBalance) << "not read by the reload";
    EXPECT_EQ(pNew->dwMathYYSWeight, 20u);
    EXPECT_EQ(engine.SearchHostInCluster(1, 9)->strAddr, "10.9.0.1");
    // Cluster 3 is not named in the reload and stays as it was. It becomes the first because the
    // search passes over the retired record standing before it.
    EXPECT_EQ(engine.GetFirstCluster(), engine.SearchCluster(3)) << "the retired cluster is skipped";
    EXPECT_EQ(engine.m_PeerOpt.m_naProxyType[0], 4u);
    EXPECT_STREQ(engine.m_PeerOpt.m_szProxyHost[0], "socks");
    EXPECT_STREQ(engine.m_PeerOpt.m_szProxyUser[0], "") << "the reload's defaults";
    // The reload text has no second proxy, so this one falls back to type 0. A reload sets both
    // proxies as a whole and does not merge them with the earlier settings.
    EXPECT_EQ(engine.m_PeerOpt.m_naProxyType[1], 0u);

    const std::string broken = "<RIZaduze><ClusterGroup>";
    engine.ReLoadConfig(broken.data(), static_cast<int>(broken.size()));
    EXPECT_EQ(engine.SearchCluster(1), pNew) << "a text that does not parse changes nothing";
}

TEST(EngineConstructionTest, PushClassesAndJobTable)
{
    TempDir home;
    CRIZaduze engine(kNoModel, static_cast<int>(strlen(kNoModel)), "RIZaduze", home.dir().c_str(), "");
    // The row is known to nobody, so the look-up gives null and setting a class for it fails:
    // SetJobRTClass fills existing rows and adds none.
    EXPECT_EQ(engine.GetJobRTClass("CTAJob_Patch"), nullptr);
    EXPECT_FALSE(engine.SetJobRTClass("CTAJob_Patch", RTCLASS(CTestJob))) << "not a row of the table";
    EXPECT_FALSE(engine.SetJobRTClass("CTAJob_Null", RTCLASS(CTestClient))) << "not a job";
    // The row for the triple 11, 2, 200 exists from the start but has no class yet. Setting one
    // for "CTAJob_PushingX7ByRoute" is what makes the same look-up succeed below.
    EXPECT_EQ(engine.GetPushingJobClass(11, 2, 200), nullptr);
    ASSERT_TRUE(engine.SetJobRTClass("CTAJob_PushingX7ByRoute", RTCLASS(CTestJob)));
    EXPECT_EQ(engine.GetPushingJobClass(11, 2, 200), RTCLASS(CTestJob));
    EXPECT_EQ(engine.GetPushingJobClass(12, 2, 200), nullptr);
    // Refused although the class is the same one: a triple can be registered once. A null class is
    // refused as well, so a look-up that gives null means that no class is there.
    EXPECT_FALSE(engine.RegisterPushingJobClass(11, 2, 200, RTCLASS(CTestJob))) << "triple already there";
    EXPECT_FALSE(engine.RegisterPushingJobClass(11, 2, 300, nullptr));
    // 65535 in the first place matches any version, so 3, 2, 217 finds the class. The other two
    // numbers must still match, which is why 3, 1, 217 finds none.
    ASSERT_TRUE(engine.RegisterPushingJobClass(65535, 2, 217, RTCLASS(CTestOpenJob)));
    EXPECT_EQ(engine.GetPushingJobClass(3, 2, 217), RTCLASS(CTestOpenJob)) << "any version";
    EXPECT_EQ(engine.GetPushingJobClass(3, 1, 217), nullptr);
}

TEST_F(EngineRunTest, ClientsTakeTheFirstClusterShareIdentitiesAndReturnToTheirPools)
{
    EXPECT_EQ(m_pClient->m_dwClusterId, 5u);
    CTAClient* pOther = m_pEngine->CreateClient("CT_INET", 99);
    ASSERT_NE(pOther, nullptr);
    EXPECT_EQ(pOther->m_dwClusterId, 5u) << "no cluster 99: the first one";
    EXPECT_NE(pOther->m_dwClientNumber, m_pClient->m_dwClientNumber);
    EXPECT_TRUE(m_pClient->m_pIdentity->IsKindOfRT(RTCLASS(CTAIdentityMC)));
    EXPECT_EQ(m_pClient->m_dwJobTimeOut, 15000u);
    const char* lpszClass = nullptr;
    pOther->Get("ObjClsName", &lpszClass);
    EXPECT_STREQ(lpszClass, "CTestClient");

    // A client made from another one shares its identity instead of getting its own. That leaves
    // two identities for three clients: one for m_pClient, and one with a count of 2 for pOther
    // and pSibling.
    CTAClient* pSibling = m_pEngine->CreateClient(pOther);
    ASSERT_NE(pSibling, nullptr);
    EXPECT_EQ(pSibling->m_pIdentity, pOther->m_pIdentity);
    EXPECT_EQ(pOther->m_pIdentity->m_nRefCount, 2);
    IHeapList* pIdentities = m_pEngine->GetPool(RTCLASS(CTAIdentityMC));
    IHeapList* pClients = m_pEngine->GetPool(RTCLASS(CTestClient));
    ASSERT_NE(pIdentities, nullptr);
    EXPECT_EQ(pIdentities->GetUsingUnits(), 2u);
    EXPECT_EQ(pClients->GetUsingUnits(), 3u);
    // Each release returns a client to its pool, but the shared identity goes back only with the
    // second one: identities stay at 2 here and drop to 1 after pSibling, when one client is left
    // as well.
    pOther->Release();
    EXPECT_EQ(pIdentities->GetUsingUnits(), 2u) << "the sibling still holds it";
    pSibling->Release();
    EXPECT_EQ(pIdentities->GetUsingUnits(), 1u);
    EXPECT_EQ(pClients->GetUsingUnits(), 1u);

    EXPECT_EQ(m_pEngine->CreateClient("CT_RPC", 5), nullptr) << "kind without a class";
    TempDir empty;
    CRIZaduze bare(kNoModel, static_cast<int>(strlen(kNoModel)), "RIZaduze", empty.dir().c_str(), "");
    ASSERT_TRUE(bare.SetClientKind("CT_INET", RTCLASS(CTestClient), nullptr));
    EXPECT_EQ(bare.CreateClient("CT_INET", 1), nullptr) << "no cluster at all";
}

TEST_F(EngineRunTest, StartsAndStopsTwice)
{
    // The second round shows that a stopped engine can be started again and that the stop left
    // nothing behind to prevent it.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(m_pEngine->IsRunning());
        Start();
        EXPECT_TRUE(m_pEngine->IsRunning());
        EXPECT_EQ(m_pEngine->m_pCompletionQueue, &m_pEngine->DefaultQueue());
        // A second StartupEx on a running engine succeeds without opening more ports; the count
        // taken here is compared after it.
        const DWORD nPorts = m_pEngine->GetPortCount();
        Start();
        EXPECT_EQ(m_pEngine->GetPortCount(), nPorts) << "a second start while running changes nothing";
        m_pEngine->ShutdownEx(0);
        EXPECT_FALSE(m_pEngine->IsRunning());
        EXPECT_EQ(m_pEngine->m_pCompletionQueue, nullptr);
    }
}

TEST_F(EngineRunTest, FinishedJobsReachTheirQueues)
{
    Start();
    std::atomic<int> nNotified{0};
    // The second registration, with null data, must not take the place of the first: CountNotify
    // would then be called without a counter. The single count below comes from the first.
    m_pEngine->SetJobNotify(&CountNotify, &nNotified);
    m_pEngine->SetJobNotify(&CountNotify, nullptr);

    // No queue: the default queue, with one notification.
    CTestJob* pJob = NewJob<CTestJob>("CTAJob_Null", 1);
    ASSERT_NE(pJob, nullptr);
    // Type 1 finishes as soon as it starts, but on one of the engine's threads, so the result is
    // awaited through the queue and not read right after this call.
    pJob->Execute();
    IJob* pDone = Wait(m_pEngine->DefaultQueue());
    // ToIJob gives the interface pointer that the queue hands out; comparing through it keeps the
    // two addresses comparable under multiple inheritance.
    ASSERT_EQ(pDone, pJob->ToIJob());
    EXPECT_EQ(ErrCode(pDone), 0);
    // The notification may come after the job can already be taken from the queue, so the count is
    // polled for.
    EXPECT_TRUE(Eventually([&] { return nNotified.load() == 1; }));
    pDone->Release();
    pJob->Release();

    // A job that needs a connection fails with 10005 and is handed to its synchronous caller, not queued.
    CTAVizuJobQueue* pSync = m_pEngine->CreateJobQueue("Sync", nullptr, nullptr, false, true);
    CTestConnectedJob* pConnected = NewJob<CTestConnectedJob>("CTAJob_RAW", 0, pSync);
    ASSERT_NE(pConnected, nullptr);
    // On a synchronous queue Execute returns once the job has ended, so its code can be read on
    // the next line without a wait.
    pConnected->Execute();
    EXPECT_EQ(ErrCode(pConnected), TAJOB_ERR_NOT_CONNECTED);
    unsigned nError = 0;
    EXPECT_EQ(pSync->PeekCompletionJob(0, nError), nullptr);
    pConnected->Release();

    // The client's own filter takes a job: it reaches no queue.
    CTestJob* pFiltered = NewJob<CTestJob>("CTAJob_Null", 99);
    // The creator's reference is given up while the job may still be under way; the engine holds
    // its own until the filter has taken the job.
    pFiltered->Execute();
    pFiltered->Release();
    EXPECT_TRUE(Eventually([&] { return static_cast<CTestClient*>(m_pClient)->m_nFiltered.load() == 1; }));
    EXPECT_EQ(m_pEngine->DefaultQueue().PeekCompletionJob(0, nError), nullptr);
    pSync->Release();
}

TEST_F(EngineRunTest, SecondCallOnABusySynchronousQueueIsRefused)
{
    Start();
    CTAVizuJobQueue* pSync = m_pEngine->CreateJobQueue("Sync", nullptr, nullptr, false, true);
    CTestJob* pFirst = NewJob<CTestJob>("CTAJob_Null", 0, pSync);
    CTestJob* pSecond = NewJob<CTestJob>("CTAJob_Null", 0, pSync);
    ASSERT_TRUE(pFirst && pSecond);
    // Type 0 does not finish by itself, and Execute on a synchronous queue waits for the end, so
    // the first call needs a thread of its own.
    auto first = std::async(std::launch::async, [pFirst] { pFirst->Execute(); });
    // Waiting for the start makes sure that the first call holds the queue's one call slot before
    // the second one tries for it.
    ASSERT_TRUE(Eventually([&] { return pFirst->m_bStarted.load(); }));

    // Returns at once although the queue is synchronous. The refused job comes back through the
    // queue, since its caller had no slot to wait in, and the first job goes on undisturbed.
    pSecond->Execute();
    IJob* pRefused = Wait(*pSync);
    ASSERT_EQ(pRefused, pSecond->ToIJob());
    EXPECT_EQ(ErrCode(pRefused), TAJOB_ERR_NOT_ALLOWED);
    const char* lpszText = nullptr;
    pRefused->Get("ErrInfo", &lpszText);
    EXPECT_STREQ(lpszText, "\xB2\xBB\xD4\xCA\xD0\xED\xB8\xC3\xB2\xD9\xD7\xF7\xA1\xA3");
    unsigned nError = 0;
    IJob* pPeeked = pSync->PeekCompletionJob(0, nError);
    EXPECT_EQ(pPeeked, nullptr);
    pRefused->Release();

    // Ends the first job and so lets its blocked Execute return. get() waits for that thread,
    // which still uses pFirst, before the job is released.
    pFirst->Cancel();
    first.get();
    EXPECT_EQ(ErrCode(pFirst), TAJOB_ERR_CANCELLED);
    pFirst->Release();
    pSecond->Release();
    pSync->Release();
}

TEST_F(EngineRunTest, PeekLeavesTheJobInTheQueue)
{
    Start();
    CTAVizuJobQueue* pQueue = m_pEngine->CreateJobQueue("Async", nullptr, nullptr, false, false);
    CTestJob* pJob = NewJob<CTestJob>("CTAJob_Null", 1);
    pJob->SetJobQueue(pQueue);
    pJob->PostExecMessage(TAJOB_MSG_EXECUTE, 0, 0); // not through Execute: an asynchronous queue keeps no call slot
    unsigned nError = 0;
    IJob* pPeeked = nullptr;
    // The lambda keeps the last result in pPeeked, so the job found by the final poll can be used
    // after the wait.
    Eventually([&] { return (pPeeked = pQueue->PeekCompletionJob(0, nError)) != nullptr; });
    ASSERT_EQ(pPeeked, pJob->ToIJob());
    // Peeking adds a reference of its own. Three are given back in this test: this one, the one
    // that comes with taking the job, and the creator's.
    pPeeked->Release();
    // A wait of 0 is enough, as the peek has shown that the job is there. The same call on the now
    // empty queue gives null and sets the error to 17010.
    IJob* pTaken = pQueue->GetCompletionJob(0, nError);
    EXPECT_EQ(pTaken, pJob->ToIJob());
    pTaken->Release();
    EXPECT_EQ(pQueue->GetCompletionJob(0, nError), nullptr);
    EXPECT_EQ(nError, 17010u);
    pJob->Release();
    pQueue->Release();
}

TEST_F(EngineRunTest, FailedConnectGivesConnectingBack)
{
    Start();
    // Set by hand to stand for a connect under way, since CTestOpenJob does not connect. If the
    // failure left this state in place, the client would go on looking busy connecting.
    m_pClient->SetLinkState(TACLIENT_LINK_CONNECTING);
    CTestOpenJob* pOpen = NewJob<CTestOpenJob>("CTAJob_Open", 0);
    // The job is ended from the test's thread without having been executed; it still travels to
    // the default queue like a job that ran.
    pOpen->SignalJobAbortOnAppError(10010, "no host");
    IJob* pDone = Wait(m_pEngine->DefaultQueue());
    ASSERT_EQ(pDone, pOpen->ToIJob());
    EXPECT_EQ(m_pClient->GetLinkState(), TACLIENT_LINK_NONE);
    pDone->Release();
    pOpen->Release();
}

TEST_F(EngineRunTest, HeartbeatDeliversTimerJobsWhenDueAndEndsOverdueBalancing)
{
    Start();
    // The engine's own timer may beat as well, but with the clock fixed it sees the same second,
    // so it does not matter which beat does the work.
    m_pEngine->m_tNow.store(100000); // second 100
    CTestJob* pTimer = NewJob<CTestJob>("CTAJob_Null", 0);
    // Due times are in seconds of the engine's clock: 100000 ms is second 100, so this job is one
    // second early at the first beat and due when the clock reads 101000.
    ASSERT_TRUE(m_pEngine->AddTimeJob(pTimer, 101));
    CTestOpenJob* pOpen = NewJob<CTestOpenJob>("CTAJob_Open", 0);
    // The second argument is the second in which balancing began, from which the time limit is
    // counted.
    m_pEngine->AddOpenJob(pOpen, 100);

    m_pEngine->OnHeartBeatTimer();
    EXPECT_EQ(m_pEngine->GetTimeJobCount(), 1u) << "not before its time";
    m_pEngine->m_tNow.store(101000);
    m_pEngine->OnHeartBeatTimer();
    EXPECT_EQ(m_pEngine->GetTimeJobCount(), 0u);
    IJob* pDue = Wait(m_pEngine->DefaultQueue());
    // A timer job is delivered when due without having been started; it goes to its queue as it
    // is.
    EXPECT_EQ(pDue, pTimer->ToIJob());
    if (pDue)
        pDue->Release();

    // Time limit 8000 ms: balancing may last until second 109.
    m_pEngine->m_tNow.store(109000);
    m_pEngine->OnHeartBeatTimer();
    EXPECT_EQ(m_pEngine->GetOpenJobCount(), 1u);
    m_pEngine->m_tNow.store(110000);
    // Second 109 was still allowed and 110 is too late. The heartbeat drops the job from its list
    // and sends it TAJOB_MSG_BALANCE_DEADLINE, which CTestOpenJob turns into its error code,
    // checked below.
    m_pEngine->OnHeartBeatTimer();
    EXPECT_EQ(m_pEngine->GetOpenJobCount(), 0u);
    IJob* pDeadline = Wait(m_pEngine->DefaultQueue());
    ASSERT_EQ(pDeadline, pOpen->ToIJob());
    EXPECT_EQ(ErrCode(pDeadline), static_cast<int>(TAJOB_MSG_BALANCE_DEADLINE));
    pDeadline->Release();
    pOpen->Release();
    pTimer->Release();
}

TEST_F(EngineRunTest, QueuedJobExpiresAfterItsOwnTimeOut)
{
    Start();
    m_pEngine->m_tNow.store(1000000);
    CTestJob* pJob = NewJob<CTestJob>("CTAJob_Null", 0);
    // Set before Execute so that it is in force from the start. The clock later jumps by 2000 ms,
    // which exceeds both this limit and the second that has to pass between two checks.
    pJob->m_dwJobTimeOut = 500;
    pJob->Execute(); // never finishes by itself
    ASSERT_TRUE(Eventually([&] { return pJob->m_bStarted.load(); }));
    // The routine threads check their queues once more than a second has passed.
    m_pEngine->m_tNow.store(1002000);
    IJob* pDone = Wait(m_pEngine->DefaultQueue());
    ASSERT_EQ(pDone, pJob->ToIJob());
    EXPECT_EQ(ErrCode(pDone), TAJOB_ERR_TIMEOUT);
    pDone->Release();
    pJob->Release();
}

TEST_F(EngineRunTest, ShutdownPostsPendingTimerJobsAndCancelsConnectJobs)
{
    Start();
    CTestJob* pTimer = NewJob<CTestJob>("CTAJob_Null", 0);
    // A due time of INT64_MAX is not reached, so the job can leave the list only through the stop.
    m_pEngine->AddTimeJob(pTimer, INT64_MAX);
    CTestOpenJob* pOpen = NewJob<CTestOpenJob>("CTAJob_Open", 0);
    m_pEngine->AddOpenJob(pOpen, 0);
    // Removing has to give back the list's reference: the count of 1 at the end would be 2 if this
    // first entry left one behind.
    m_pEngine->RemoveOpenJob(pOpen);
    // Half of INT64_MAX is far in the future and leaves room for adding the time limit without
    // overflow.
    m_pEngine->AddOpenJob(pOpen, INT64_MAX / 2);
    m_pEngine->ShutdownEx(0);
    EXPECT_EQ(m_pEngine->GetTimeJobCount(), 0u);
    EXPECT_EQ(m_pEngine->GetOpenJobCount(), 0u);
    unsigned nError = 0;
    // No wait is needed: ShutdownEx has returned, so what it posts is in the queue. The order is
    // fixed too, the timer job first and the cancelled connect after it.
    IJob* pPosted = m_pEngine->DefaultQueue().GetCompletionJob(0, nError);
    EXPECT_EQ(pPosted, pTimer->ToIJob());
    if (pPosted)
        pPosted->Release();
    // The connect ends as cancelled and comes back like any finished job, before the engine's threads stop.
    IJob* pCancelled = m_pEngine->DefaultQueue().GetCompletionJob(0, nError);
    EXPECT_EQ(pCancelled, pOpen->ToIJob());
    if (pCancelled) {
        EXPECT_EQ(ErrCode(pCancelled), TAJOB_ERR_CANCELLED);
        pCancelled->Release();
    }
    EXPECT_EQ(pOpen->m_nRefs.load(), 1) << "only the creator's reference is left";
    pOpen->Release();
    pTimer->Release();
}

namespace {

// Holds the first thread that hands a job to the default queue until it is let go.
struct tagNOTIFYGATE
{
    // SetJobNotify takes a plain function and a data pointer, so this static function finds its
    // way back to the gate through pData.
    static void Notify(void* pData) { static_cast<tagNOTIFYGATE*>(pData)->Hold(); }
    void Hold()
    {
        std::unique_lock<std::mutex> hold(lock);
        // Only the first caller is held. The stop delivers jobs through the same notification, and
        // holding those as well would keep it from getting on.
        if (bEntered)
            return;
        bEntered = true;
        changed.notify_all();
        // Waiting gives up the lock, which lets WaitEntered and Open take it meanwhile. The time
        // limit frees the engine's thread even if the test fails to open the gate.
        changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), [this] { return bOpen; });
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> hold(lock);
        // The condition is checked before waiting, so an entry that happened earlier is not
        // missed. False means that no job was handed over in time.
        return changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), [this] { return bEntered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock);
        bOpen = true;
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    // Both flags are read and written under the lock alone, so they need not be atomic.
    bool bEntered = false;
    bool bOpen = false;
};

} // namespace

// The heartbeat takes the timer list, posts the due jobs and puts the others back. A stop that posts the list
// while the heartbeat still holds those others must not leave them to go back to a list nobody empties: each holds
// its client and the client's connection, which would then outlive the pools they live in.
TEST_F(EngineRunTest, TimerJobsTheHeartbeatHoldsWhenTheStopPostsTheListReachTheirCallers)
{
    Start();
    m_pEngine->m_tNow.store(100000); // second 100
    tagNOTIFYGATE gate;
    // Set before the timer jobs are added, because the engine's own timer may deliver the due job
    // at any moment after that.
    m_pEngine->SetJobNotify(&tagNOTIFYGATE::Notify, &gate);
    CTestJob* pDue = NewJob<CTestJob>("CTAJob_Null", 0);
    CTestJob* pLater = NewJob<CTestJob>("CTAJob_Null", 0);
    // One job is due in the current second and the other is not due before INT64_MAX, so a beat
    // has to post the first and put the second back.
    ASSERT_TRUE(m_pEngine->AddTimeJob(pDue, 100));
    ASSERT_TRUE(m_pEngine->AddTimeJob(pLater, INT64_MAX));

    // The due job's hand-over holds the heartbeat (this one or the timer thread's) with the later job taken.
    std::thread heartbeat([&] { m_pEngine->OnHeartBeatTimer(); });
    ASSERT_TRUE(gate.WaitEntered());
    // Zero although one job is not due: the heartbeat has the whole list in hand while it is held
    // in the notification.
    EXPECT_EQ(m_pEngine->GetTimeJobCount(), 0u);
    // The stop runs on its own thread, since it may have to wait for the held heartbeat, and this
    // thread is needed to open the gate.
    std::thread stop([&] { m_pEngine->ShutdownEx(0); });
    // The stop refuses connects once it has posted the timer list and aborted the connects under way.
    CTestOpenJob* pProbe = NewJob<CTestOpenJob>("CTAJob_Open", 0);
    // Being refused a connect job is the sign, visible from outside, that the stop has already
    // emptied the timer list. Until then the probe is accepted and taken out again, so that it
    // does not stay in the list.
    const bool bStopPosted = Eventually([&] {
        if (!m_pEngine->AddOpenJob(pProbe, INT64_MAX / 2))
            return true;
        m_pEngine->RemoveOpenJob(pProbe);
        return false;
    });
    // Opened and joined before bStopPosted is checked: leaving the test earlier would destroy
    // threads that are still running, which ends the program.
    gate.Open();
    heartbeat.join();
    stop.join();
    ASSERT_TRUE(bStopPosted);

    EXPECT_EQ(m_pEngine->GetTimeJobCount(), 0u) << "no timer job is left in the list";
    std::vector<IJob*> posted;
    unsigned nError = 0;
    while (IJob* pJob = m_pEngine->DefaultQueue().GetCompletionJob(0, nError))
        posted.push_back(pJob);
    // Exactly one of each: 0 would mean a lost job and 2 that both the stop and the heartbeat had
    // posted it.
    EXPECT_EQ(std::count(posted.begin(), posted.end(), pDue->ToIJob()), 1);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), pLater->ToIJob()), 1) << "the held job reached its caller";
    for (IJob* pJob : posted)
        pJob->Release();
    // Until the next start no timer job is taken: nothing would post it.
    CTestJob* pLate = NewJob<CTestJob>("CTAJob_Null", 0);
    EXPECT_FALSE(m_pEngine->AddTimeJob(pLate, 0));
    EXPECT_EQ(pLate->m_nRefs.load(), 1) << "a refused job is not kept";
    pLate->Release();
    pProbe->Release();
    pLater->Release();
    pDue->Release();
}

TEST(EngineRelationModuleTest, RemovedVirtualUserIsAnnouncedAndUsersComeFromThePool)
{
    TempDir home;
    const std::string text = std::string("<RIZaduze><DEDIZ Enable=\"0\"/><RPCGroup RelationModule=\"") +
                             RUDIV_RELATION_MODULE + "\"/></RIZaduze>";
    CRIZaduze engine(text.data(), static_cast<int>(text.size()), "RIZaduze", home.dir().c_str(), "");
    engine.ReadXMLConfig(text.data(), static_cast<int>(text.size()));
    ASSERT_TRUE(engine.HasRelationModule());

    // The same fields serve for all the users made here, so the users differ by the id the engine
    // gives them and not by their data.
    tagRPCUSERFIELDS fields{"user", "dev", "build", "10.0.0.1", "1.2.3.4", "001122334455", 7, "1.2", 3, 4};
    kiv::IObject* pFirst = engine.CreateRpcUser(fields);
    kiv::IObject* pSecond = engine.CreateRpcUser(fields);
    ASSERT_TRUE(pFirst && pSecond);
    const char* lpszClass = nullptr;
    pFirst->Get("ObjClsName", &lpszClass);
    EXPECT_STREQ(lpszClass, "CTARpcUserInfo");
    IHeapList* pPool = engine.GetPool(RTCLASS(CTARpcUserInfo));
    ASSERT_NE(pPool, nullptr);
    EXPECT_EQ(pPool->GetUsingUnits(), 2u);
    // Ids count up from 1, so this is pFirst. Both of its references go, the creator's included,
    // which is why pFirst is not released below and must not be used again.
    engine.RpcUsers().RemoveRpcUser(1);
    EXPECT_EQ(pPool->GetUsingUnits(), 1u) << "registry's and creator's references dropped";
    kiv::IObject* pThird = engine.CreateRpcUser(fields);
    // The third user gets 3 although 1 is free again: an id is not given out a second time here.
    EXPECT_EQ(static_cast<CTARpcUserInfo*>(pThird)->m_dwVUserID, 3u);

    // RTLD_NOLOAD gives a handle only if the module is already loaded, so this is the engine's
    // copy with the events it recorded. The handle adds a reference to the library, which dlclose
    // gives back.
    void* hModule = dlopen(RUDIV_RELATION_MODULE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(hModule, nullptr);
    auto recorded = reinterpret_cast<const char* (*)()>(dlsym(hModule, "RecordedEvents"));
    ASSERT_NE(recorded, nullptr);
    const std::string events = recorded();
    // "CreateUser;" has 11 characters, so this compares the end of the record. The min keeps the
    // start position in range when the record is shorter than that.
    EXPECT_EQ(events.substr(events.size() - std::min<size_t>(events.size(), 11)), "CreateUser;") << events;
    dlclose(hModule);
    pSecond->Release();
    pThird->Release();
    // The pool is still read after the clean-up, so ClearupEx has to leave it in place; no user
    // may be left in it.
    engine.ClearupEx();
    EXPECT_EQ(pPool->GetUsingUnits(), 0u);
}

TEST(EngineClusterKeyTest, EveryClusterGetsAPrivateKeyFileOnce)
{
    TempDir home;
    const std::string text = "<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGroup><Cluster ID=\"1\"/><Cluster ID=\"2\"/>"
                             "</ClusterGroup></RIZaduze>";
    CRIZaduze engine(text.data(), static_cast<int>(text.size()), "RIZaduze", home.dir().c_str(), "");
    engine.ReadXMLConfig(text.data(), static_cast<int>(text.size()));
    // Puts an empty file where the key of cluster 2 belongs, as a write that broke off would leave
    // it. Cluster 1 has no file at all.
    home.write("2", "");
    engine.PrepareClusterPKIKeys(0, 2, false);
    struct stat first{}, second{};
    ASSERT_EQ(stat(home.path("1").c_str(), &first), 0);
    ASSERT_EQ(stat(home.path("2").c_str(), &second), 0);
    EXPECT_GT(first.st_size, 0) << "made";
    EXPECT_EQ(second.st_size, first.st_size) << "an empty key file is replaced";
    // The mask strips the file type bits from st_mode; 0600 lets the owner alone read and write
    // the key.
    EXPECT_EQ(first.st_mode & 0777, 0600u);
    EXPECT_NE(stat(home.path("ClusterPKIKey").c_str(), &second), 0) << "the temporary file is gone";

    std::ifstream before(home.path("1"), std::ios::binary);
    // The extra parentheses keep the compiler from reading this line as the declaration of a
    // function.
    const std::string key((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    // The same call again, still without force: the bytes must stay the same, since a new key
    // would have the same size and pass a check by size.
    engine.PrepareClusterPKIKeys(0, 2, false);
    std::ifstream after(home.path("1"), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), key)
        << "kept unless forced";
}

namespace {

// Named as the engine's named-call job, whose options and bodies are text.
class CTAJob_InetTQL : public CTestJob
{
    DECLARE_RTCLASS(CTAJob_InetTQL)
};
IMPLEMENT_RTCLASS(CTAJob_InetTQL, CTestJob)

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// The engine switches the process's log on, which a process does once: the test runs in a fresh process.
TEST(EngineLogTest, ConfigurationIsLoggedMaskedAndFinishedJobsByClassAndLengthOnly)
{
    RunInFreshProcess([] {
        TempDir home;
        // Level 4 lets the detailed lines through, so that what is absent from the log is absent
        // through masking and not through the threshold. The text holds two secrets, the proxy's
        // password and the host's LoginPass.
        const std::string text = "<RIZaduze><DEDIZ Enable=\"0\"/><Log On=\"1\" Level=\"4\" Path=\"engine.log\"/>"
                                 "<Proxy Password=\"hunter2\"/><RPCGroup><Host UniqueName=\"r\" LoginPass=\"pw1\"/>"
                                 "</RPCGroup><JobOptionRIGroup><Route Call=\"*\" Cluster=\"R\"/></JobOptionRIGroup>"
                                 "</RIZaduze>";
        kiv::rudiv::IEngine* pIEngine = RuDiv_CreateInstanceEx(text.data(), static_cast<unsigned>(text.size()),
                                                               home.dir().c_str(), home.dir().c_str());
        ASSERT_NE(pIEngine, nullptr);
        // The tests reach the engine behind the interface through the wrapper. The reference is
        // good until pIEngine is released below.
        CRIZaduze& engine = *static_cast<kiv::rudiv::Engine*>(pIEngine)->GetEngine();
        ASSERT_TRUE(engine.SetJobRTClass("CTAJob_Null", RTCLASS(CTestJob)));
        ASSERT_TRUE(engine.SetJobRTClass("CTAJob_InetTQL", RTCLASS(CTAJob_InetTQL)));
        // A finished job's answer may hold an account, a token or a key: neither as text nor in hexadecimal.
        const std::string answer = "KIV-GUEST|0101|57|OID-1|TOKEN-1|";
        // One class logs text bodies and the other does not; the two runs show that neither writes
        // the answer. It is 32 characters long, which is the length the log lines name.
        for (const char* lpszClass : {"CTAJob_Null", "CTAJob_InetTQL"}) {
            CTAJob* pJob = engine.CreateJob(nullptr, engine.GetJobRTClass(lpszClass), 0, 0, 0);
            ASSERT_NE(pJob, nullptr);
            pJob->SetBody(reinterpret_cast<const unsigned char*>(answer.data()), static_cast<unsigned>(answer.size()));
            // The engine is not started: posting straight into the default queue is enough to get
            // the finished job's line written.
            engine.DefaultQueue().PostQueuedCompletionJob(pJob->ToCVizuJob());
            pJob->Release();
        }
        // A request about to be sent: a login's body holds the password, so only its size is written.
        CTABinaryJob* pRequest = static_cast<CTABinaryJob*>(
            engine.CreateJob(nullptr, engine.GetJobRTClass("CTAJob_RAW"), 0, 0, 0));
        ASSERT_NE(pRequest, nullptr);
        // 11 is the length of the text without its closing zero, and the number the log line below
        // has to show.
        pRequest->SetBody(reinterpret_cast<const unsigned char*>("pass=s3cr3t"), 11);
        pRequest->LogRequestData();
        pRequest->Release();
        // Every client kind's identity tells of its making and its end.
        for (const CRTClass* pClass :
             {RTCLASS(CTAIdentity5X), RTCLASS(CTAIdentity5XH), RTCLASS(CTAIdentityMC), RTCLASS(CTAIdentityRPC)}) {
            // Made and ended through the class's own function pointers, so no client and no
            // running engine are needed to get the two log lines.
            CRTObject* pIdentity = pClass->m_pfnNewObject();
            ASSERT_NE(pIdentity, nullptr);
            pClass->m_pfnDelObject(pIdentity);
        }
        // So does a virtual user's record, made from the engine's pool and dropped with its last reference.
        kiv::IObject* pUser =
            pIEngine->CreateRPCVUser("u", "d", "b", "10.0.0.1", "10.0.0.2", "001122334455", 1, "1.0", 2, 3);
        ASSERT_NE(pUser, nullptr);
        // Drops the record's references, the one behind pUser among them, so there is no release
        // of pUser here.
        pIEngine->RemoveRpcUser(1);
        pIEngine->Release(); // the jobs still queued go with the engine

        // Read after the engine is gone, because the line of its destructor is among those looked
        // for.
        const std::string log = ReadFile(home.path("engine.log"));
        EXPECT_NE(log.find("Job CTAJob_RAW, Data len=11\n"), std::string::npos);
        EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(log.find("7333637233"), std::string::npos) << "nor in hexadecimal";
        // The "()" after the name keeps "CTAIdentity5X" from being found in the line of
        // "CTAIdentity5XH".
        for (const char* lpszClass :
             {"CTAIdentity5X", "CTAIdentity5XH", "CTAIdentityMC", "CTAIdentityRPC", "CTARpcUserInfo"}) {
            // Lines of their own: the making's line is not the end's.
            EXPECT_NE(log.find("]" + std::string(lpszClass) + "()\n"), std::string::npos) << lpszClass;
            EXPECT_NE(log.find("]~" + std::string(lpszClass) + "()\n"), std::string::npos) << lpszClass;
        }
        EXPECT_NE(log.find("rudiv version v1.1.0.10c"), std::string::npos);
        for (const char* lpszLine : {"SetLocalKeyPath, Brisolen/RUDiv-10100010", "support PRC Channel",
                                     "XML Content.0x", "~CRIZaduze()",
                                     "support TQL Option Route", "Password=\"***\"", "LoginPass=\"***\"",
                                     "Job CTestJob, Data len=32\n", "Job CTAJob_InetTQL, Data len=32\n"})
            EXPECT_NE(log.find(lpszLine), std::string::npos) << lpszLine;
        // The search runs on a lower-case copy, so a name or a hexadecimal dump is found whichever
        // case it was written in. tolower is given an unsigned char because a negative value is
        // not allowed there.
        std::string lower = log;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        for (const char* lpszPiece : {"kiv-guest", "token-1", "oid-1", "4b49562d4755455354", "544f4b454e2d31"})
            EXPECT_EQ(lower.find(lpszPiece), std::string::npos) << lpszPiece;
        EXPECT_EQ(log.find("hunter2"), std::string::npos);
        EXPECT_EQ(log.find("pw1"), std::string::npos);
    });
}

TEST(EngineRootCertTest, RootsComeFromFoldersUnderTheHomeFolderOnlyWhenListed)
{
    TempDir outer;
    // The home folder lies inside the temporary one, so "../" leads out of the home folder but
    // stays in a place that the test owns and can put a file into.
    const std::string home = outer.path("home/");
    mkdir(home.c_str(), 0700);
    mkdir((home + "certs").c_str(), 0700);
    outer.write("home/certs/alpha.pfx", std::string(64, 'k'));
    outer.write("outside.pfx", std::string(64, 'k'));
    const std::string listed = "<RIZaduze><DEDIZ Enable=\"0\"/><CertRoot><Root Path=\"certs\" Name=\"beta.pfx\"/>"
                               "<Root Path=\"../\"/></CertRoot></RIZaduze>";
    CRIZaduze engine(listed.data(), static_cast<int>(listed.size()), "RIZaduze", home.c_str(), "");
    engine.ReadXMLConfig(listed.data(), static_cast<int>(listed.size()));
    // alpha is not named in the text: it is found because the folder "certs" is listed, and it is
    // asked for without its ".pfx". The missing beta.pfx does not keep the rest of its folder from
    // being read.
    EXPECT_NE(engine.FindRootCertByName("alpha"), nullptr);
    EXPECT_EQ(engine.FindRootCertByName("outside"), nullptr) << "a folder that leaves the home folder is refused";
    EXPECT_EQ(engine.FindRootCertByName("beta"), nullptr) << "a missing file is skipped";

    // A CertRoot without any Root lists no folder, so alpha stays unknown although its file is
    // still in place under the same home folder.
    const std::string empty = "<RIZaduze><DEDIZ Enable=\"0\"/><CertRoot/></RIZaduze>";
    CRIZaduze none(empty.data(), static_cast<int>(empty.size()), "RIZaduze", home.c_str(), "");
    none.ReadXMLConfig(empty.data(), static_cast<int>(empty.size()));
    EXPECT_EQ(none.FindRootCertByName("alpha"), nullptr);
}

namespace {

int GetInt(kiv::rudiv::IEngine* pEngine, const char* lpszKey)
{
    // Starts at -1, a value that none of the keys asked for here is expected to give, so an
    // unanswered key is noticed.
    int nValue = -1;
    pEngine->Get(lpszKey, &nValue);
    return nValue;
}

} // namespace

TEST(EngineInterfaceTest, KeysQueuesJobsAndUsersThroughTheWrapper)
{
    TempDir home;
    const std::string text = std::string("<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGroup><Cluster ID=\"1\"/>"
                                         "</ClusterGroup><RPCGroup RelationModule=\"") +
                             RUDIV_RELATION_MODULE + "\"/></RIZaduze>";
    kiv::rudiv::IEngine* pIEngine =
        RuDiv_CreateInstanceEx(text.data(), static_cast<unsigned>(text.size()), home.dir().c_str(), "");
    ASSERT_NE(pIEngine, nullptr);
    CRIZaduze& engine = *static_cast<kiv::rudiv::Engine*>(pIEngine)->GetEngine();
    EXPECT_EQ(engine.GetWrapper(), pIEngine);
    EXPECT_EQ(GetInt(pIEngine, "Version"), 10100010);
    EXPECT_EQ(GetInt(pIEngine, "Status"), 0);
    const char* lpszClass = nullptr;
    pIEngine->Get("ObjClsName", &lpszClass);
    EXPECT_STREQ(lpszClass, "CRIZaduze");
    // A key the engine does not know leaves the caller's variable as it was and reports nothing,
    // so callers have to give their variables a value first.
    int nUntouched = 7;
    pIEngine->Get("NoSuchKey", &nUntouched);
    EXPECT_EQ(nUntouched, 7);
    const tagROOTCERT* pCert = nullptr;
    int nCertValue = 5;
    const BYTE* lpKey = nullptr;
    // When no certificate has that name, the outputs checked below stay as set: the pointer null
    // and the number 5.
    pIEngine->Get("CertByName", "nobody", &pCert, &nCertValue, &lpKey);
    EXPECT_EQ(pCert, nullptr);
    EXPECT_EQ(nCertValue, 5);

    // The values after the key are taken by position, here type, host, port, authorisation, user,
    // password, domain, remote DNS and exclusion list. The shorter "ProXY" has no place for the
    // domain, so a value too many or too few would shift those after it.
    pIEngine->Set("ProXYEx", 4, "proxy.host", 1080, 1, "user", "secret", "domain", 0, "*.local");
    EXPECT_EQ(engine.m_PeerOpt.m_naProxyType[0], 4u);
    EXPECT_STREQ(engine.m_PeerOpt.m_szProxyHost[0], "proxy.host");
    EXPECT_EQ(engine.m_PeerOpt.m_naProxyPort[0], 1080);
    EXPECT_STREQ(engine.m_PeerOpt.m_szProxyDomain, "domain");
    EXPECT_FALSE(engine.m_PeerOpt.m_bRemoteDNS);
    EXPECT_STREQ(engine.m_PeerOpt.m_szExclusion, "*.local");
    pIEngine->Set("ProXY", 1, "web", 8080, 0, "", "", 1, "");
    EXPECT_STREQ(engine.m_PeerOpt.m_szProxyHost[0], "web");
    EXPECT_STREQ(engine.m_PeerOpt.m_szProxyDomain, "domain") << "the short form keeps the domain";
    pIEngine->Set("KIVProXY", 5, "relay", 9000);
    EXPECT_EQ(engine.m_PeerOpt.m_naProxyType[1], 5u);
    EXPECT_EQ(engine.m_PeerOpt.m_naProxyPort[1], 9000);
    const std::string reload = "<RIZaduze><ClusterGroup><Cluster ID=\"1\" Name=\"again\"/></ClusterGroup></RIZaduze>";
    // This key goes the way of the reload: cluster 1 is replaced by a new record, which the search
    // finds under the same id.
    pIEngine->Set("ConfigXml", reload.c_str(), static_cast<unsigned>(reload.size()));
    ASSERT_NE(engine.SearchCluster(1), nullptr);
    EXPECT_EQ(engine.SearchCluster(1)->strName, "again");

    // Registered on the engine itself, because the test classes are not known to the wrapper; jobs
    // made through the wrapper then use them.
    ASSERT_TRUE(engine.SetClientKind("CT_INET", RTCLASS(CTestClient), nullptr));
    ASSERT_TRUE(engine.SetJobRTClass("CTAJob_Null", RTCLASS(CTestJob)));
    char error[128] = {};
    ASSERT_TRUE(pIEngine->StartupEx(error, sizeof error)) << error;
    EXPECT_EQ(GetInt(pIEngine, "Status"), 1);
    EXPECT_EQ(GetInt(pIEngine, "ReqBufSize"), 65536);
    EXPECT_EQ(GetInt(pIEngine, "AnsBufSize"), 65536);
    std::atomic<int> nNotified{0};
    pIEngine->Set("JobNotify", &CountNotify, &nNotified);

    EXPECT_EQ(pIEngine->QueryJobQueue(nullptr), static_cast<kiv::rudiv::IJobQueue*>(&engine.DefaultQueue()));
    EXPECT_EQ(pIEngine->QueryJobQueue("none"), nullptr);
    kiv::rudiv::IJobQueue* pSync = pIEngine->CreateJobQueue("Sync", nullptr, nullptr, false, true);
    kiv::rudiv::IClient* pClient = pIEngine->CreateClient("CT_INET", 1);
    ASSERT_NE(pClient, nullptr);
    // The wrapper insists on a client, whereas the engine's own CreateJob takes null for one, as
    // the log test does.
    EXPECT_EQ(pIEngine->CreateJob(nullptr, "CTAJob_Null", 1, 0, 0, pSync), nullptr);
    EXPECT_EQ(pIEngine->CreateJob(pClient, "CTAJob_Patch", 1, 0, 0, pSync), nullptr);
    IJob* pJob = pIEngine->CreateJob(pClient, "CTAJob_Null", 1, 0, 0, pSync);
    ASSERT_NE(pJob, nullptr);
    pJob->Execute();
    EXPECT_EQ(ErrCodeOf(pJob), 0) << "finished before Execute returned";
    pJob->Release();
    IJob* pAsync = pIEngine->CreateJob(pClient, "CTAJob_Null", 1, 0, 0, nullptr);
    pAsync->Execute();
    unsigned nError = 0;
    IJob* pDone = pIEngine->QueryJobQueue(nullptr)->GetCompletionJob(kWaitMs, nError);
    // Same pointer as pAsync but with a reference of its own, so both are released below.
    EXPECT_EQ(pDone, pAsync);
    // The notification follows the hand-over into the queue.
    EXPECT_TRUE(Eventually([&] { return nNotified.load() == 1; }));
    if (pDone)
        pDone->Release();
    // The synchronous job before it gave no notification, as the count of 1 shows: its caller
    // learned of the end by Execute returning.
    pAsync->Release();

    kiv::IObject* pUser =
        pIEngine->CreateRPCVUser("u", "d", "b", "10.0.0.1", "10.0.0.2", "001122334455", 1, "1.0", 2, 3);
    ASSERT_NE(pUser, nullptr);
    EXPECT_EQ(GetInt(pIEngine, "UserCount"), 1);
    // Takes the user out of the registry and drops the creator's reference too, so pUser is not
    // released afterwards.
    pIEngine->RemoveRpcUser(1);
    EXPECT_EQ(GetInt(pIEngine, "UserCount"), 0);

    pIEngine->ShutdownEx(0);
    EXPECT_EQ(GetInt(pIEngine, "Status"), 0);
    void* hModule = dlopen(RUDIV_RELATION_MODULE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(hModule, nullptr);
    auto recorded = reinterpret_cast<const char* (*)()>(dlsym(hModule, "RecordedEvents"));
    const std::string events = recorded();
    // The stop announces itself to the module, and the record shows it right after the user's
    // event. The module must still be loaded then, which the handle taken above confirms.
    EXPECT_NE(events.find("CreateUser;ShutDown;"), std::string::npos) << events;
    dlclose(hModule);
    // Client and queue are released before ClearupEx, while the engine they belong to is intact;
    // the wrapper's own reference goes last and ends the engine.
    pClient->Release();
    pSync->Release();
    pIEngine->ClearupEx();
    pIEngine->Release();
}
