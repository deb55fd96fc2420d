/*
 * Runs the engine's connect job against scripted loopback servers and checks which host it picks,
 * in which mode, and with what error. A test hands Start a list of loads; Start turns them into
 * servers, writes their ports into the cluster XML and starts the engine on it. NewOpen then makes
 * a job for the engine's one client, and Run executes it, copies the outcome into a plain record
 * and releases it. The client outlives the job, so a second Run in the same test meets the link
 * state the first one left. The last fixture skips the job and drives the host finder directly
 * over a single server.
 */
#include "tests/rudiv/engine/LoaderKit.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TAHostFinder.h"
#include "rudiv/src/TAJobOpen.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using loaderkit::CLoaderClient;
using loaderkit::tagLOAD;
using loopkit::CFamily11Server;

namespace {

// The outcome is copied here because Run releases the job before it returns. The codes start at
// -1, which is no success value: a Get that writes nothing then shows up as a failed check on 0.
struct tagOPENRESULT
{
    int nErrType = -1;
    int nErrCode = -1;
    std::string strErrInfo;
    std::string strLoaderInfo;
    uint32_t dwHostId = 0;
    int32_t nLinkState = 0;
    bool bHasPeer = false;
    int nTaskMode = -1;
};

// An engine over loopback loader servers, one host each, and a client of the loader kind.
struct OpenJobTest : ::testing::Test
{
    void Start(const std::vector<tagLOAD>& loads, bool bBalance, const std::string& balance = "",
               const std::string& clusterExtra = "")
    {
        // The servers start before the XML is written, since their ports go into it. Host ids
        // follow the order of the loads and count from 1, so m_servers[0] is host 1.
        std::vector<uint16_t> ports;
        for (const tagLOAD& load : loads) {
            m_servers.push_back(std::make_unique<CFamily11Server>(loaderkit::LoaderScript(load)));
            ASSERT_TRUE(m_servers.back()->Start());
            ports.push_back(m_servers.back()->Port());
        }
        const std::string xml = "<RIZaduze><DEDIZ Enable=\"0\"/><Balance " + balance + "/>" +
                                loaderkit::ClusterXml(ports, bBalance, clusterExtra) + "</RIZaduze>";
        ASSERT_TRUE(m_engine.Start(xml, m_home.dir()));
    }
    void TearDown() override
    {
        // The engine stops first, so that its connections end while the servers they lead to still
        // exist. Clearing the list also lets a test start again within one body, as
        // BadAnswersFailTheProbe does.
        m_engine.Stop();
        m_servers.clear();
    }
    CTAClient* Client() { return dynamic_cast<CTAClient*>(m_engine.pClient); }
    kiv::rudiv::IJob* NewOpen()
    {
        // The caller holds the job and has to give it back: Run does so, and a test that never
        // runs its job calls Release itself.
        return m_engine.pIEngine->CreateJob(m_engine.pClient, "CTAJob_Open", 0, 0, 0, m_engine.pQueue);
    }
    // Runs the job synchronously and reads its outcome.
    tagOPENRESULT Run(kiv::rudiv::IJob* pJob)
    {
        pJob->Execute();
        tagOPENRESULT r;
        const char* lpszText = nullptr;
        pJob->Get("ErrType", &r.nErrType);
        pJob->Get("ErrCode", &r.nErrCode);
        pJob->Get("ErrInfo", &lpszText);
        r.strErrInfo = lpszText ? lpszText : "";
        pJob->Get("LoaderInfo", &lpszText);
        r.strLoaderInfo = lpszText ? lpszText : "";
        r.dwHostId = Client()->m_dwHostId;
        r.nLinkState = Client()->GetLinkState();
        // The query hands out a peer that has to be released again. Run keeps just the fact that
        // there was one.
        CVizuPeer* pPeer = Client()->QueryPeerOfClient(nullptr);
        r.bHasPeer = pPeer != nullptr;
        if (pPeer)
            pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
        // The mode is a member of the concrete job class, so it has to be read before the Release
        // below.
        r.nTaskMode = dynamic_cast<CTAJob_Open*>(pJob)->GetTaskMode();
        pJob->Release();
        return r;
    }

    TempDir m_home;
    std::vector<std::unique_ptr<CFamily11Server>> m_servers;
    loaderkit::tagLOADERENGINE m_engine;
};

int Lines(const std::string& text)
{
    // Counts line ends, not lines: "a\r\nb" gives 1, and text without "\r\n" gives 0. The search
    // goes on 2 characters further, past the pair just found.
    int n = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++n;
    return n;
}

} // namespace

TEST(OpenWeightTest, LoadBandsAndPreferences)
{
    struct tagCASE
    {
        uint32_t dwFactor, dwNow, dwMax, dwTime, dwWeight;
    };
    // In these cases f is the load in percent and x is dwTime / 10, so 40 gives x = 4: 2 x 85 + 8
    // x 4 = 202, 3 x 95 + 7 x 4 = 313, 50 + 9 x 4 = 86. The 5 of 0 case is taken as 5 of 1, f =
    // 500, hence 1500. The low 16 bits of dwFactor hold preference A and the high 16 bits
    // preference B; 50 takes away half of 86, and 100 takes away all of it.
    const tagCASE cases[] = {
        {0, 85, 100, 40, 202},               // 81-90: 2f + 8x
        {0, 95, 100, 40, 313},               // 91 and more: 3f + 7x
        {0, 50, 100, 40, 86},                // below 81: f + 9x
        {0, 5, 0, 0, 1500},                  // a maximum of 0 counts as 1
        {50, 50, 100, 40, 43},               // preference A halves it
        {(50u << 16), 50, 100, 40, 43},      // preference B too
        {200 | (200u << 16), 50, 100, 40, 0}, // both capped at 100
    };
    for (const tagCASE& c : cases)
        EXPECT_EQ(TAOpenWeight(c.dwFactor, c.dwNow, c.dwMax, c.dwTime), c.dwWeight)
            << c.dwFactor << " " << c.dwNow << "/" << c.dwMax << " " << c.dwTime;
}

TEST(HostFinderTest, WantedAnswers)
{
    // The answer is not monotonic: 17 hosts want 8 answers, 18 want 6. From 18 on the cases are a
    // third rounded down, 56 / 3 = 18, and stay at 18 for 57 and 60, where a third would be 19 and
    // 20.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 3}, {6, 4}, {7, 4},
                                         {8, 4}, {12, 6}, {17, 8}, {18, 6}, {56, 18}, {57, 18}, {60, 18}};
    for (const auto& c : cases)
        EXPECT_EQ(CTAHostFinder::WantAckNum(c.first), c.second) << c.first;
}

TEST_F(OpenJobTest, CandidateAddressFollowsTheIPv6Choice)
{
    // The job is never executed here, so an engine without hosts is enough.
    Start({}, false);
    auto* pJob = dynamic_cast<CTAJob_Open*>(NewOpen());
    ASSERT_NE(pJob, nullptr);
    CTAHost host;
    host.strAddr = "192.168.1.2";
    host.strAddrIPV6 = "fe80::1";
    EXPECT_EQ(pJob->CandidateAddress(host), "192.168.1.2");
    host.bUseIPV6 = true;
    EXPECT_EQ(pJob->CandidateAddress(host), "fe80::1") << "the host's own IPv6 address without a prefix";
    // With a prefix set, the host's IPv4 address is mapped behind it and its own fe80::1 is passed
    // over: 192.168 becomes c0a8 and 1.2 becomes 0102. The prefix stays with the job for the
    // checks below.
    pJob->Set("IPV4ToIPV6", "64:ff9b::");
    EXPECT_EQ(pJob->CandidateAddress(host), "64:ff9b::c0a8:0102");
    // An explicit 0 differs from leaving the option unset: unset follows the host's flag, while 0
    // and 1 both override it.
    pJob->Set("UseIPV6", 0);
    EXPECT_EQ(pJob->CandidateAddress(host), "192.168.1.2") << "the job's choice overrides the host's";
    host.bUseIPV6 = false;
    pJob->Set("UseIPV6", 1);
    EXPECT_EQ(pJob->CandidateAddress(host), "64:ff9b::c0a8:0102");
    pJob->Release();
}

TEST_F(OpenJobTest, DirectModeConnectsTheDefaultHostOnly)
{
    Start({{10, 100}, {10, 100}}, false, "", " DefHost=\"2\"");
    const tagOPENRESULT r = Run(NewOpen());
    EXPECT_EQ(r.nErrType, 0) << r.strErrInfo;
    EXPECT_EQ(r.nTaskMode, CTAJob_Open::kDirect);
    EXPECT_EQ(r.dwHostId, 2u);
    EXPECT_EQ(r.nLinkState, TACLIENT_LINK_CONNECTED);
    EXPECT_TRUE(r.bHasPeer);
    // Host 1 must not even be contacted; checking the chosen id alone would not show that.
    EXPECT_EQ(m_servers[0]->Accepted(), 0);
    EXPECT_EQ(Lines(r.strLoaderInfo), 1);

    // The first job is released by now, but the client still has its connection, and that is what
    // turns the second job away.
    const tagOPENRESULT again = Run(NewOpen());
    EXPECT_EQ(again.nErrCode, TAJOB_ERR_CONNECTED) << "a connected client is not connected twice";
}

TEST_F(OpenJobTest, ParallelModeTakesTheLightestHost)
{
    // Host 1 at 95 %, host 2 at 50 %, host 3 with no capacity at all (the lightest load), host 4 at 88 %: the
    // load bands keep the order whatever the few milliseconds between the answers.
    Start({{95, 100}, {50, 100}, {0, 0}, {88, 100}}, true);
    const tagOPENRESULT r = Run(NewOpen());
    EXPECT_EQ(r.nErrType, 0) << r.strErrInfo;
    EXPECT_EQ(r.nTaskMode, CTAJob_Open::kParallel);
    // By the bands of TAOpenWeight, host 2 starts from 50, host 4 from 2 x 88 = 176 and host 1
    // from 3 x 95 = 285. Host 3 would weigh least, so it has to be ruled out for its missing
    // capacity and not by its weight.
    EXPECT_EQ(r.dwHostId, 2u);
    EXPECT_TRUE(r.bHasPeer);
    EXPECT_EQ(r.nLinkState, TACLIENT_LINK_CONNECTED);
    // The leading "\r\n" ties the match to the start of a line, so an id that merely ends in 2
    // cannot satisfy it. It also means that another line comes before host 2's.
    EXPECT_NE(r.strLoaderInfo.find("\r\n2|0|0|0|"), std::string::npos) << r.strLoaderInfo;
}

TEST_F(OpenJobTest, NoHostWithCapacityOrAnswerFails)
{
    // The first two hosts report a maximum of 0. The third has room, 1 of 100, and is unusable
    // through its last field alone.
    Start({{0, 0}, {5, 0}, {tagLOAD{1, 100, 0, true}}}, true, "TimeLimit=\"1000\"");
    const tagOPENRESULT r = Run(NewOpen());
    EXPECT_EQ(r.nErrType, 7);
    EXPECT_EQ(r.nErrCode, TAJOB_ERR_NO_SITE);
    EXPECT_EQ(r.nLinkState, TACLIENT_LINK_NONE) << "a failed connect gives the state back";
    EXPECT_FALSE(r.bHasPeer);
}

TEST_F(OpenJobTest, JustNetTakesTheFirstGoodAnswer)
{
    Start({{90, 100, 1500}, {10, 100, 0}}, true, "JustNet=\"1\"");
    const tagOPENRESULT r = Run(NewOpen());
    EXPECT_EQ(r.nErrType, 0) << r.strErrInfo;
    EXPECT_EQ(r.dwHostId, 2u);
    // Host 2 is lighter as well as quicker, so its id would come out of a full ranking too. The
    // single line is what shows that the job did not wait for host 1.
    EXPECT_EQ(Lines(r.strLoaderInfo), 1) << "decided at the first pass";
}

TEST_F(OpenJobTest, ConnectOnlyRanksAndKeepsNoConnection)
{
    Start({{10, 100, 0}, {20, 100, 400}}, true);
    kiv::rudiv::IJob* pJob = NewOpen();
    // Options have to be set before Run, which executes the job and releases it.
    pJob->Set("ConnectOnly", 1);
    const tagOPENRESULT r = Run(pJob);
    EXPECT_EQ(r.nErrType, 0) << r.strErrInfo;
    EXPECT_FALSE(r.bHasPeer);
    EXPECT_NE(r.nLinkState, TACLIENT_LINK_CONNECTED);
    // Host 2 answers later, so the first pass lists host 1 alone and the next one both: 1 + 2 = 3
    // lines.
    ASSERT_EQ(Lines(r.strLoaderInfo), 3) << r.strLoaderInfo;
    EXPECT_EQ(r.strLoaderInfo.rfind("1|", 0), 0u) << "the first host's line from the first pass";
}

TEST_F(OpenJobTest, DeadlineForcesTheDecision)
{
    // Three hosts, need 3, a limit of 8 s: two answer, the third never does, and the engine's deadline decides.
    Start({{90, 100}, {10, 100}, {5, 100, 60000}}, true);
    kiv::rudiv::IJob* pJob = NewOpen();
    pJob->Set("BalanceTimeout", 1);
    const tagOPENRESULT r = Run(pJob);
    EXPECT_EQ(r.nErrType, 0) << r.strErrInfo;
    // Host 3 has the lightest load, 5 of 100, so picking host 2 shows that a host without an
    // answer is left out.
    EXPECT_EQ(r.dwHostId, 2u);
}

TEST_F(OpenJobTest, BigClusterUsesTheHostFinder)
{
    std::vector<tagLOAD> loads(25, tagLOAD{60, 100});
    loads[17] = tagLOAD{5, 100};
    Start(loads, true);
    const tagOPENRESULT r = Run(NewOpen());
    EXPECT_EQ(r.nErrType, 0) << r.strErrInfo;
    EXPECT_EQ(r.nTaskMode, CTAJob_Open::kFinder);
    EXPECT_TRUE(r.bHasPeer);
    // The light load at index 17 belongs to host 18, yet any host passes: the finder wants fewer
    // answers than there are hosts, so it may settle without that one.
    EXPECT_NE(r.dwHostId, 0u);
}

TEST_F(OpenJobTest, EmptyClusterAndBusyClientFail)
{
    Start({}, true);
    tagOPENRESULT r = Run(NewOpen());
    EXPECT_EQ(r.nErrCode, TAJOB_ERR_NO_HOST);
    // The state is set by hand to stand for another connect, so the job must refuse before it
    // looks at the cluster, which is still empty.
    Client()->SetLinkState(TACLIENT_LINK_CONNECTING);
    r = Run(NewOpen());
    EXPECT_EQ(r.nErrCode, TAJOB_ERR_CONNECTED) << "another connect is under way";
}

// The host finder alone over one scripted site: what reaches the client kind, and what fails the probe.
struct HostFinderProbeTest : OpenJobTest
{
    int Probe(CFamily11Server::Script script, std::string* pInfo = nullptr)
    {
        // This server goes in before Start, which adds none for an empty list, so front() below is
        // the scripted one. That holds as long as m_servers was empty on entry.
        m_servers.push_back(std::make_unique<CFamily11Server>(std::move(script)));
        // EXPECT and not ASSERT, as ASSERT returns without a value and cannot be used in a
        // function that returns int.
        EXPECT_TRUE(m_servers.back()->Start());
        Start({}, false);
        tagRUDIVCLUSTER record;
        record.Hosts.resize(1);
        record.Hosts[0].strAddr = "127.0.0.1";
        record.Hosts[0].wPort = m_servers.front()->Port();
        CTACluster cluster(record);
        auto* pFinder = new CTAHostFinder();
        pFinder->m_nSearchTimeout = 3;
        pFinder->m_nConnectTimeout = 3;
        pFinder->m_nRecvWait = 3;
        pFinder->InitializeFinder(m_engine.pEngine, Client(), cluster, {0});
        TClibStr trace;
        const int nIndex = pFinder->FindNearSite(trace);
        // The cluster has one host, so index 0 is the sole success. Otherwise the code recorded
        // for that host is returned.
        const int nCode = nIndex == 0 ? 0 : pFinder->m_aFindInfos[0].m_nErrCode;
        if (pInfo)
            *pInfo = pFinder->m_aFindInfos[0].m_szErrInfo;
        // The error text has to be copied out before this, as the finder's records go with it.
        pFinder->Delete();
        return nCode;
    }
};

loopkit::CFamily11Server::Script OneAnswer(std::function<loopkit::tagFRAME11(const loopkit::tagFRAME11&)> make)
{
    // The function is captured by value, because the server keeps the script after OneAnswer has
    // returned.
    return [make](const loopkit::tagFRAME11& request, int) {
        return std::vector<loopkit::tagFRAMEREPLY>{{loopkit::Frame11(make(request))}};
    };
}

TEST_F(HostFinderProbeTest, CompressedAnswerReachesTheKindInflated)
{
    const std::string plain = loaderkit::LoaderBody(10, 100) + std::string(200, 'x');
    // compressBound gives the largest size the packed data can take; compress then writes the real
    // size back into nPacked, and the string is cut to it.
    uLongf nPacked = compressBound(plain.size());
    std::string packed(nPacked, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &nPacked, reinterpret_cast<const Bytef*>(plain.data()),
             plain.size());
    packed.resize(nPacked);
    EXPECT_EQ(Probe(OneAnswer([&](const loopkit::tagFRAME11& request) {
                  loopkit::tagFRAME11 answer = loopkit::Answer11(request, packed);
                  answer.m_cCompression = 3;
                  // The raw length is the size after inflating, not the size sent.
                  answer.m_nRawLength = static_cast<int>(plain.size());
                  return answer;
              })),
              0);
}

TEST_F(HostFinderProbeTest, BadAnswersFailTheProbe)
{
    struct tagCASE
    {
        const char* lpszName;
        std::function<loopkit::tagFRAME11(const loopkit::tagFRAME11&)> make;
        int nCode;
    };
    // Four answers are refused with 21019 before the client kind judges the body. The last one is
    // a well-formed frame whose three bytes the kind itself rejects, with 21000.
    const tagCASE cases[] = {
        {"encrypted", [](const loopkit::tagFRAME11& r) {
             loopkit::tagFRAME11 a = loopkit::Answer11(r, loaderkit::LoaderBody(1, 100));
             a.m_cEncryption = 1;
             return a;
         }, 21019},
        {"compressed other than zlib", [](const loopkit::tagFRAME11& r) {
             loopkit::tagFRAME11 a = loopkit::Answer11(r, loaderkit::LoaderBody(1, 100));
             a.m_cCompression = 1;
             return a;
         }, 21019},
        {"frame beyond the buffer", [](const loopkit::tagFRAME11& r) {
             return loopkit::Answer11(r, std::string(20000, 'x'));
         }, 21019},
        {"raw length beyond the buffer", [](const loopkit::tagFRAME11& r) {
             loopkit::tagFRAME11 a = loopkit::Answer11(r, loaderkit::LoaderBody(1, 100));
             a.m_cCompression = 3;
             a.m_nRawLength = 60000;
             return a;
         }, 21019},
        {"too short for the kind", [](const loopkit::tagFRAME11& r) { return loopkit::Answer11(r, "abc"); }, 21000},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        std::string info;
        EXPECT_EQ(Probe(OneAnswer(c.make), &info), c.nCode);
        // Empties m_servers, so that the next case's server is again the front one that Probe
        // connects to.
        TearDown();
    }
}
