/*
 * Checks a client through its keyed Set and Get calls and its own methods: identity, connection
 * details, remembered routes, filtered job chains and JSON options. The fixture creates an engine
 * with its own client and job classes and one client in cluster 4, but does not start it; the two
 * chain tests do so themselves, because they execute jobs. No server is involved: a peer filled in
 * by hand plays the connection, and jobs finish without one. The client's clock is a settable
 * value, so expiry is tested without waiting.
 */
#include "litejson/json.h"
#include "rorezavo/valuestr.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAJob.h"
#include "skepsock/vizupeer.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

using kiv::rudiv::CTAVizuJobQueue;
using kiv::rudiv::IJob;

namespace {

class CKindClient : public CTAClient
{
    DECLARE_RTCLASS(CKindClient)
    CKindClient() { m_pIdentityClass = RTCLASS(CTAIdentityRPC); }
    // Replaces the client's clock, so the age of a remembered route changes only when a test
    // stores a new time; it starts at 1000.
    time_t NowSeconds() const override { return m_tNow.load(); }
    std::atomic<time_t> m_tNow{1000};
};
IMPLEMENT_RTCLASS(CKindClient, CTAClient)

// Finishes at once with the code given as its type (0: success).
class CChainJob : public CTAOriginJob
{
    DECLARE_RTCLASS(CChainJob)
    CChainJob() { m_bNeedConnection = false; }
    void OnJobStart(bool) override
    {
        // The job type doubles as the outcome: type 0 succeeds, while type 10123 aborts with code
        // 10123 and the text "step failed".
        if (GetJobType() == 0)
            SignalJobSuccessCompleted("ok");
        else
            SignalJobAbortOnAppError(GetJobType(), "step failed");
    }
};
IMPLEMENT_RTCLASS(CChainJob, CTAOriginJob)

class CSecondJob : public CChainJob
{
    // Behaves like its base; it exists so that FilterChain can tell the second job from the first
    // by class name.
    DECLARE_RTCLASS(CSecondJob)
};
IMPLEMENT_RTCLASS(CSecondJob, CChainJob)

template <size_t N>
void CopyText(char (&field)[N], const char* lpszText)
{
    // N is deduced from the array, so a text that is too long is cut to N - 1 characters and still
    // terminated.
    snprintf(field, N, "%s", lpszText);
}

// The tests use each entry: cluster 6 is a valid change of binding and 99 is not, the relay's host
// appears in the composed machine text, and calls that match "quote.*" share the key R9 with an
// expiry of 60 seconds.
constexpr char kConfig[] = "<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGroup><Cluster ID=\"4\"/><Cluster ID=\"6\"/>"
                           "</ClusterGroup><KivProxy Type=\"1\" Server=\"relay.example\"/>"
                           "<JobOptionRIGroup><Route Call=\"quote.*\" Cluster=\"R9\" ExpireTime=\"60\"/>"
                           "</JobOptionRIGroup></RIZaduze>";

struct ClientTest : ::testing::Test
{
    void SetUp() override
    {
        m_pIEngine = RuDiv_CreateInstanceEx(kConfig, sizeof kConfig - 1, m_home.dir().c_str(), "");
        ASSERT_NE(m_pIEngine, nullptr);
        m_pEngine = static_cast<kiv::rudiv::Engine*>(m_pIEngine)->GetEngine();
        ASSERT_TRUE(m_pEngine->SetClientKind("CT_RPC", RTCLASS(CKindClient), nullptr));
        // The registered names differ from the class names: jobs are made and filtered as
        // "CTAJob_Null", but report "CChainJob" under "ObjClsName".
        ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_Null", RTCLASS(CChainJob)));
        ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_RAW", RTCLASS(CSecondJob)));
        m_pClient = static_cast<CKindClient*>(m_pEngine->CreateClient("CT_RPC", 4));
        ASSERT_NE(m_pClient, nullptr);
    }
    void TearDown() override
    {
        // The client lets go of the peer before the fixture's own reference is given up.
        if (m_pPeer) {
            m_pClient->BindPeer(nullptr, nullptr);
            m_pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
        }
        m_pClient->Release();
        // Only tests that called StartupEx have a running engine to shut down.
        if (m_pEngine->IsRunning())
            m_pIEngine->ShutdownEx(0);
        m_pIEngine->Release();
    }
    CVizuPeer* BindPeer()
    {
        // Filled in by hand without opening a socket. The fixture keeps its own reference in
        // m_pPeer, which TearDown releases.
        m_pPeer = new CVizuPeer(m_pEngine);
        CopyText(m_pPeer->m_szAddress, "10.0.0.9");
        CopyText(m_pPeer->m_szHost, "quote.example");
        m_pPeer->m_nPort = 7709;
        CopyText(m_pPeer->m_szConnection, "10.0.0.2:5000-10.0.0.9:7709");
        m_pPeer->m_LocalAddr = StringToIPv6("10.0.0.2");
        m_pPeer->m_ProxyReportedAddr = StringToIPv6("203.0.113.7");
        m_pClient->BindPeer(m_pPeer, nullptr);
        return m_pPeer;
    }
    std::string GetText(const char* lpszKey)
    {
        char buffer[256] = {};
        // Holds the buffer's room going in and the length of the text coming out, so the result
        // does not depend on a terminator.
        unsigned nLength = sizeof buffer;
        m_pClient->Get(lpszKey, buffer, &nLength);
        return std::string(buffer, nLength);
    }
    CChainJob* NewJob(const char* lpszClass, unsigned nType, CTAVizuJobQueue* pQueue)
    {
        CTAJob* pJob = m_pEngine->CreateJob(m_pClient, m_pEngine->GetJobRTClass(lpszClass), nType, 0, 0);
        // Without a queue the job reports to the engine's default queue, where the tests collect
        // it with GetCompletionJob.
        if (pJob && pQueue)
            pJob->SetJobQueue(pQueue);
        return dynamic_cast<CChainJob*>(pJob);
    }

    TempDir m_home;
    kiv::rudiv::IEngine* m_pIEngine = nullptr;
    CRIZaduze* m_pEngine = nullptr;
    CKindClient* m_pClient = nullptr;
    CVizuPeer* m_pPeer = nullptr;
};

int FilterPass(void* pCount, IJob*, IJob**)
{
    // The data pointer given with "JobFilterProc" must be an atomic int, since nothing here checks
    // its type.
    static_cast<std::atomic<int>*>(pCount)->fetch_add(1);
    return TACLIENT_FILTER_PASS;
}

// The chain of the tests: after the first job a second one runs; the second job's outcome ends the chain.
struct tagCHAIN
{
    kiv::rudiv::IEngine* pEngine;
    kiv::rudiv::IClient* pClient;
    unsigned nSecondType;
    // Atomic because the filter may run on an engine thread while the test thread reads the count.
    std::atomic<int> nCalls{0};
};

int FilterChain(void* pData, IJob* pJob, IJob** ppNext)
{
    auto* pChain = static_cast<tagCHAIN*>(pData);
    pChain->nCalls.fetch_add(1);
    const char* lpszClass = nullptr;
    pJob->Get("ObjClsName", &lpszClass);
    // The first job is recognised by its class name. Returning 0 together with a next job carries
    // the chain on.
    if (strcmp(lpszClass, "CChainJob") == 0) {
        *ppNext = pChain->pEngine->CreateJob(pChain->pClient, "CTAJob_RAW", pChain->nSecondType, 0, 0, nullptr);
        return 0;
    }
    int nCode = 0;
    pJob->Get("ErrCode", &nCode);
    // A result other than 0 ends the chain and becomes its outcome, so a failure such as 10123 is
    // returned as it is. Success cannot be returned as 0, which means carry on, and becomes 1.
    return nCode ? nCode : 1;
}

} // namespace

TEST_F(ClientTest, PropertiesReachTheClientAndItsIdentity)
{
    // The arguments go by position: device, build, client type, version, entry point, persistent
    // flag, encryption level, weak algorithm flag, PKI type, OEM name, login and password. The
    // checks below follow the numbers to their getters.
    m_pClient->Set("IdentityInfo", "device-name-too-long", "build", 12, "5.12", 7, 0, 3, 0, 2, "oem", "login", "pw");
    CTAIdentity* pIdentity = m_pClient->m_pIdentity;
    // Twenty characters are cut to 15.
    EXPECT_STREQ(pIdentity->GetDevice(), "device-name-too");
    EXPECT_EQ(pIdentity->GetClientType(), 12);
    EXPECT_EQ(pIdentity->GetClientVer(), VersionString2Dword("5.12"));
    EXPECT_NE(pIdentity->GetClientVer(), 0u);
    EXPECT_EQ(pIdentity->GetEntryPointID(), 7);
    EXPECT_EQ(pIdentity->GetPersistentFlag(), 0);
    EXPECT_EQ(pIdentity->GetEncryptLv(), 3);
    EXPECT_FALSE(pIdentity->GetWeakAlgoRirm());
    EXPECT_EQ(pIdentity->GetIdealPKIType(), 2);
    EXPECT_EQ(GetText("LoginID"), "login");
    char pass[48] = {};
    unsigned nPass = sizeof pass;
    m_pClient->Get("LoginPass", pass, &nPass);
    EXPECT_EQ(std::string(pass, nPass), "pw");
    const char* lpszOem = nullptr;
    m_pClient->Get("OEMName", &lpszOem);
    EXPECT_STREQ(lpszOem, "oem");

    m_pClient->Set("UID", std::string(100, 'u').c_str());
    // One hundred characters are cut to 63.
    EXPECT_EQ(GetText("UID"), std::string(63, 'u'));
    // "InputUID" writes the same value that "UID" reads, so clearing it here empties the text set
    // above.
    m_pClient->Set("InputUID", nullptr);
    EXPECT_EQ(GetText("UID"), "") << "null clears";
    // Both halves of the number are filled, so a value cut to 32 bits on the way would show.
    m_pClient->Set("ClientData", 0x1122334455667788ULL);
    unsigned long long nData = 0;
    m_pClient->Get("ClientData", &nData);
    EXPECT_EQ(nData, 0x1122334455667788ULL);
    m_pClient->Set("QSID", 77u, "firm");
    EXPECT_EQ(m_pClient->m_dwQSID, 77u);
    EXPECT_STREQ(m_pClient->m_szQSID, "firm");
    m_pClient->Set("ClusterID", 6u);
    m_pClient->Set("ClusterID", 99u);
    unsigned nCluster = 0;
    m_pClient->Get("ClusterID", &nCluster);
    EXPECT_EQ(nCluster, 6u) << "an unknown cluster leaves the binding";
    m_pClient->Set("JobTimeOut", 2500);
    EXPECT_EQ(m_pClient->m_dwJobTimeOut, 2500u);
    // An unknown key must simply be passed over.
    m_pClient->Set("NoSuchKey", 1);
    kiv::rudiv::IEngine* pWrapper = nullptr;
    m_pClient->Get("Engine", &pWrapper);
    EXPECT_EQ(pWrapper, m_pIEngine);

    // Once a text has been set, it is returned in place of the composed one that the next test
    // examines.
    m_pClient->Set("MachineInfo", "fixed;machine;text");
    char info[8] = {};
    m_pClient->Get("MachineInfo", info, static_cast<unsigned>(sizeof info));
    // Eight bytes hold seven characters and the terminator.
    EXPECT_STREQ(info, "fixed;m") << "cut to the buffer";
}

TEST_F(ClientTest, ConnectionKeysNeedACurrentConnection)
{
    // The marks "untouched" and -1 show that Get leaves its outputs alone when there is no
    // connection.
    char address[32] = "untouched";
    unsigned nLength = sizeof address;
    int nPort = -1;
    m_pClient->Get("CurrentConnectInfo", address, &nLength, &nPort);
    EXPECT_STREQ(address, "untouched");
    EXPECT_EQ(nPort, -1);
    m_pClient->Set("InternetIp", "198.51.100.1");
    EXPECT_EQ(m_pClient->m_InternetAddr.m_cbAddr[15], 0) << "nothing without a connection";

    CVizuPeer* pPeer = BindPeer();
    memset(address, 0, sizeof address);
    m_pClient->Get("CurrentConnectInfo", address, &nLength, &nPort);
    EXPECT_EQ(std::string(address, nLength), "10.0.0.9");
    EXPECT_EQ(nPort, 7709);
    EXPECT_EQ(GetText("EthernetIp"), "10.0.0.2");
    EXPECT_EQ(GetText("InternetIp"), "203.0.113.7");
    // Type 3 with key index 1 gives "(SM2-1)", seven characters, and the size comes back without
    // the terminator.
    pPeer->m_ePKIType = 3;
    pPeer->m_nKeyIndex = 1;
    char desc[32] = {};
    int nSize = sizeof desc;
    m_pClient->Get("ServDesc", desc, &nSize);
    EXPECT_STREQ(desc, "(SM2-1)");
    EXPECT_EQ(nSize, 7);
    pPeer->m_ePKIType = 9;
    // Cleared first, so the text of the previous call cannot be mistaken for a new one.
    desc[0] = 0;
    m_pClient->Get("ServDesc", desc, &nSize);
    EXPECT_STREQ(desc, "") << "no text for an unknown type";

    // The composed text: local address first, internet address thirteenth, the relay's host and the connection.
    char info[1024] = {};
    m_pClient->Get("MachineInfo", info, static_cast<unsigned>(sizeof info));
    std::vector<std::string> fields;
    std::string text = info;
    // Cuts at each semicolon and keeps empty fields; the rest after the last semicolon is added
    // below, so 22 separators make 23 fields.
    for (size_t at; (at = text.find(';')) != std::string::npos; text.erase(0, at + 1))
        fields.push_back(text.substr(0, at));
    fields.push_back(text);
    ASSERT_EQ(fields.size(), 23u) << info;
    EXPECT_EQ(fields[0], "10.0.0.2");
    EXPECT_EQ(fields[12], "203.0.113.7");
    EXPECT_EQ(fields[21], "relay.example");
    EXPECT_EQ(fields[22], "10.0.0.2:5000-10.0.0.9:7709");
    m_pClient->Set("InternetIp", "198.51.100.1");
    m_pClient->Get("MachineInfo", info, static_cast<unsigned>(sizeof info));
    EXPECT_NE(std::string(info).find(";198.51.100.1;"), std::string::npos) << "a stored address comes first";
}

TEST_F(ClientTest, RoutingAnswersSlideWithUse)
{
    m_pClient->SetOptionRIRouterCluster("R1", "route-a");
    char buffer[32];
    // Each use restarts the 900 seconds. Stored at 1000, the route is used after gaps of 500, 900
    // and 899 seconds, so a gap of exactly 900 still counts as valid. Without the restart, 2400
    // would already be 1400 seconds after storing.
    for (time_t tUse : {1500, 2400, 3299}) {
        m_pClient->m_tNow.store(tUse);
        ASSERT_NE(m_pClient->GetOptionRIRouterCluster(buffer, sizeof buffer, "R1", 900), nullptr) << tUse;
        EXPECT_STREQ(buffer, "route-a");
    }
    // 4200 is 901 seconds after the last use at 3299, one more than allowed.
    m_pClient->m_tNow.store(4200);
    EXPECT_EQ(m_pClient->GetOptionRIRouterCluster(buffer, sizeof buffer, "R1", 900), nullptr) << "901 s unused";
    EXPECT_EQ(m_pClient->GetOptionRIRouterCluster(buffer, sizeof buffer, "R1", 900), nullptr) << "and removed";
    m_pClient->SetOptionRIRouterCluster("R2", "b");
    m_pClient->ClearOptionRIRouterCluster();
    EXPECT_EQ(m_pClient->GetOptionRIRouterCluster(buffer, sizeof buffer, "R2", 900), nullptr);
}

TEST_F(ClientTest, FilteredChainsPassThroughOrEndInTheirFirstJob)
{
    char error[128] = {};
    ASSERT_TRUE(m_pIEngine->StartupEx(error, sizeof error)) << error;
    unsigned nError = 0;

    // "JobFilter" twice leaves the class out again: the filter never sees the job.
    std::atomic<int> nPassCalls{0};
    m_pClient->Set("JobFilterProc", &FilterPass, &nPassCalls);
    m_pClient->Set("JobFilter", "CTAJob_Null");
    m_pClient->Set("JobFilter", "CTAJob_Null");
    CChainJob* pJob = NewJob("CTAJob_Null", 0, nullptr);
    pJob->Execute();
    // The job was given no queue, so its completion is collected from the default one.
    IJob* pDone = m_pEngine->DefaultQueue().GetCompletionJob(10000, nError);
    EXPECT_EQ(pDone, pJob->ToIJob());
    EXPECT_EQ(nPassCalls.load(), 0);
    // The completion queue hands out a reference of its own, released in addition to the one from
    // creating the job.
    if (pDone)
        pDone->Release();
    pJob->Release();

    // Result 21114: the job goes its ordinary way.
    m_pClient->Set("JobFilter", "CTAJob_Null");
    pJob = NewJob("CTAJob_Null", 0, nullptr);
    pJob->Execute();
    pDone = m_pEngine->DefaultQueue().GetCompletionJob(10000, nError);
    EXPECT_EQ(pDone, pJob->ToIJob());
    EXPECT_EQ(nPassCalls.load(), 1);
    if (pDone)
        pDone->Release();
    pJob->Release();
}

TEST_F(ClientTest, AChainEndsWithTheLastOutcomeOnItsFirstJob)
{
    char error[128] = {};
    ASSERT_TRUE(m_pIEngine->StartupEx(error, sizeof error)) << error;
    // The second job's type is 10123, so it fails with that code, while the first job has type 0
    // and succeeds by itself.
    tagCHAIN chain{m_pIEngine, m_pClient->ToIClient(), 10123};
    m_pClient->Set("JobFilterProc", &FilterChain, &chain);
    m_pClient->Set("JobFilter", "CTAJob_Null");
    // A synchronous queue, so the outcome can be read as soon as Execute returns.
    CTAVizuJobQueue* pSync = m_pEngine->CreateJobQueue("Sync", nullptr, nullptr, false, true);
    CChainJob* pFirst = NewJob("CTAJob_Null", 0, pSync);
    pFirst->Execute(); // returns once the chain has ended
    // The filter is asked once after each of the two jobs.
    EXPECT_EQ(chain.nCalls.load(), 2);
    int nCode = 0;
    // The first job's own result was 0; the code and text shown now are those of the second job.
    pFirst->Get("ErrCode", &nCode);
    EXPECT_EQ(nCode, 10123) << "the second job's failure";
    const char* lpszText = nullptr;
    pFirst->Get("ErrInfo", &lpszText);
    EXPECT_STREQ(lpszText, "step failed");
    pFirst->Release();
    pSync->Release();
}

TEST_F(ClientTest, NamedCallsCarryTheirRouteAndLearnItFromAnswers)
{
    auto optionsFor = [this](const char* lpszCall) {
        CJson json;
        const bool bRouted = m_pClient->GetRIInfo(json, lpszCall);
        char text[256];
        // The empty name asks for the whole document, so the returned text shows both whether the
        // call is routed and which options it would carry.
        CTAClient::GetJsonRI(text, sizeof text, json, "");
        return std::string(bRouted ? "routed " : "not routed ") + text;
    };
    // The only configured route covers "quote.*", so this call gets no options at all.
    EXPECT_EQ(optionsFor("trade.order"), "not routed ");
    EXPECT_EQ(optionsFor("quote.list"), "routed {\"RIR\": \"1\"}") << "nothing cached: ask for a route";

    const std::string answer = "{\"RI\":\"router-7\",\"x\":1}";
    m_pClient->UpdateRIInfo("quote.list", reinterpret_cast<const unsigned char*>(answer.data()),
                            static_cast<unsigned>(answer.size()));
    // "quote.detail" never had an answer of its own, but it falls under the same route and so
    // finds what "quote.list" learned under R9.
    EXPECT_EQ(optionsFor("quote.detail"), "routed {\"RI\": \"router-7\"}") << "the route's cluster key is shared";

    const std::string nullRoute = "{\"RI\":null}";
    m_pClient->UpdateRIInfo("quote.list", reinterpret_cast<const unsigned char*>(nullRoute.data()),
                            static_cast<unsigned>(nullRoute.size()));
    EXPECT_EQ(optionsFor("quote.list"), "routed {\"RI\": \"router-7\"}") << "a null RI changes nothing";
    // One second more than the route's 60; the clock stood still during the lookups before, so the
    // last use was exactly 61 seconds ago.
    m_pClient->m_tNow.store(m_pClient->m_tNow.load() + 61);
    EXPECT_EQ(optionsFor("quote.list"), "routed {\"RIR\": \"1\"}") << "unused beyond the route's expiry";

    // Learned again first, so that the update without options has something to remove.
    m_pClient->UpdateRIInfo("quote.list", reinterpret_cast<const unsigned char*>(answer.data()),
                            static_cast<unsigned>(answer.size()));
    m_pClient->UpdateRIInfo("quote.list", nullptr, 0);
    EXPECT_EQ(optionsFor("quote.list"), "routed {\"RIR\": \"1\"}") << "no options forget the route";
    // Cut off after the colon, so it does not parse. Nothing is remembered at this point, and the
    // broken text must not add a route.
    const std::string broken = "{\"RI\":";
    m_pClient->UpdateRIInfo("quote.list", reinterpret_cast<const unsigned char*>(broken.data()),
                            static_cast<unsigned>(broken.size()));
    EXPECT_EQ(optionsFor("quote.list"), "routed {\"RIR\": \"1\"}");
}

TEST_F(ClientTest, JsonOptionsBySingleMemberOrWholeDocument)
{
    CJson json;
    EXPECT_TRUE(CTAClient::SetJsonRI(json, "RI", "r1"));
    // The value contains quote marks of its own, which must come back unchanged and not be taken
    // for JSON syntax.
    EXPECT_TRUE(CTAClient::SetJsonRI(json, "Extra", "\"quoted\""));
    char text[64];
    EXPECT_STREQ(CTAClient::GetJsonRI(text, sizeof text, json, "RI"), "r1");
    EXPECT_STREQ(CTAClient::GetJsonRI(text, sizeof text, json, "Extra"), "\"quoted\"");
    EXPECT_STREQ(CTAClient::GetJsonRI(text, sizeof text, json, "Missing"), "");
    // Eight bytes hold seven characters of the document and the terminator, even in the middle of
    // a member.
    EXPECT_STREQ(CTAClient::GetJsonRI(text, 8, json, ""), "{\"RI\": ") << "cut to the buffer";

    // With an empty name the text is parsed and becomes the whole document, so "RI" and "Extra"
    // are gone from the text printed below.
    EXPECT_TRUE(CTAClient::SetJsonRI(json, "", "{\"A\":\"1\",\"B\":[2]}"));
    EXPECT_STREQ(CTAClient::GetJsonRI(text, sizeof text, json, "A"), "1");
    EXPECT_STREQ(CTAClient::GetJsonRI(text, sizeof text, json, ""), "{\"A\": \"1\",\"B\": [2]}");
    EXPECT_FALSE(CTAClient::SetJsonRI(json, "", "{\"A\":")) << "not JSON";
}
