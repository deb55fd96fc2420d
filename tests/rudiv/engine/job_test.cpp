/*
 * Checks a job through the engine's public interface: the values it is created with, its string
 * keys, and cancelling it before it starts. The fixture registers a client class and a job class
 * of its own, then creates the client from the engine and the job from the client. The tests act
 * through the IJob pointer and use Job() to look at fields of the concrete class. The engine runs
 * only in the test that starts it.
 */
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAJob.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Adds nothing to CTAClient but the identity class, chosen in the constructor so that it is in
// place as soon as the object exists.
class CJobTestClient : public CTAClient
{
    DECLARE_RTCLASS(CJobTestClient)
    CJobTestClient() { m_pIdentityClass = RTCLASS(CTAIdentityMC); }
};
IMPLEMENT_RTCLASS(CJobTestClient, CTAClient)

// Never finishes by itself.
class CIdleJob : public CTAOriginJob
{
    DECLARE_RTCLASS(CIdleJob)
    CIdleJob() { m_bNeedConnection = false; }
    // Records the start and completes nothing, so a completion that a test sees must come from
    // elsewhere, such as Cancel.
    void OnJobStart(bool) override { m_bStarted = true; }
    bool m_bStarted = false;
};
IMPLEMENT_RTCLASS(CIdleJob, CTAOriginJob)

constexpr char kConfig[] = "<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGroup><Cluster ID=\"1\"/></ClusterGroup></RIZaduze>";

struct JobTest : ::testing::Test
{
    void SetUp() override
    {
        // The length leaves out the literal's terminating zero.
        m_pIEngine = RuDiv_CreateInstanceEx(kConfig, sizeof kConfig - 1, m_home.dir().c_str(), "");
        ASSERT_NE(m_pIEngine, nullptr);
        m_pEngine = static_cast<kiv::rudiv::Engine*>(m_pIEngine)->GetEngine();
        // Both classes must be registered before the creations below ask for them by name.
        ASSERT_TRUE(m_pEngine->SetClientKind("CT_INET", RTCLASS(CJobTestClient), nullptr));
        ASSERT_TRUE(m_pEngine->SetJobRTClass("CTAJob_Null", RTCLASS(CIdleJob)));
        m_pClient = m_pIEngine->CreateClient("CT_INET", 1);
        ASSERT_NE(m_pClient, nullptr);
        // Must precede CreateJob, since the job takes over the client's time-out when it is
        // created.
        m_pClient->Set("JobTimeOut", 4321);
        // The three numbers come back as JobType, JobFlag and JobData. The last needs 37 bits, so
        // a cut to 32 would show.
        m_pJob = m_pIEngine->CreateJob(m_pClient, "CTAJob_Null", 5, 0x40, 0x1234567890ULL, nullptr);
        ASSERT_NE(m_pJob, nullptr);
    }
    void TearDown() override
    {
        m_pJob->Release();
        m_pClient->Release();
        // Not every test starts the engine, and only a running one is shut down. Job and client
        // are released before the engine they came from.
        if (m_pEngine->IsRunning())
            m_pIEngine->ShutdownEx(0);
        m_pIEngine->Release();
    }
    // Gives null if the engine made a job of another class than the registered one.
    CIdleJob* Job() { return dynamic_cast<CIdleJob*>(m_pJob); }

    TempDir m_home;
    kiv::rudiv::IEngine* m_pIEngine = nullptr;
    CRIZaduze* m_pEngine = nullptr;
    kiv::rudiv::IClient* m_pClient = nullptr;
    kiv::rudiv::IJob* m_pJob = nullptr;
};

} // namespace

TEST_F(JobTest, CreationValuesAndKeys)
{
    int nType = 0, nFlag = 0;
    unsigned long long nData = 0;
    m_pJob->Get("JobType", &nType);
    m_pJob->Get("JobFlag", &nFlag);
    m_pJob->Get("JobData", &nData);
    EXPECT_EQ(nType, 5);
    EXPECT_EQ(nFlag, 0x40);
    EXPECT_EQ(nData, 0x1234567890ULL);
    EXPECT_EQ(Job()->m_dwJobTimeOut, 4321u) << "the client's time-out";
    kiv::rudiv::IClient* pClient = nullptr;
    kiv::rudiv::IEngine* pEngine = nullptr;
    m_pJob->Get("Client", &pClient);
    m_pJob->Get("Engine", &pEngine);
    EXPECT_EQ(pClient, m_pClient);
    EXPECT_EQ(pEngine, m_pIEngine);

    // Of the 2000 characters 1023 are kept, which with the terminating zero makes 1024 bytes.
    const std::string longText(2000, 'e');
    m_pJob->Set("ErrInfo", longText.c_str());
    const char* lpszInfo = nullptr;
    m_pJob->Get("ErrInfo", &lpszInfo);
    EXPECT_EQ(strlen(lpszInfo), 1023u);
    // Null empties the text; it does not leave the old one in place.
    m_pJob->Set("ErrInfo", nullptr);
    m_pJob->Get("ErrInfo", &lpszInfo);
    EXPECT_STREQ(lpszInfo, "");

    // A value with a capital Y in front switches on, whether "Y", "Yes" or "YES"; "yes", "N" and
    // null do not.
    struct
    {
        const char* lpszKey;
        const char* lpszValue;
        bool CIdleJob::*pField;
        bool bExpected;
    } const switches[] = {
        {"Compress", "yes", &CIdleJob::m_bCompress, false},  {"Compress", "Yes", &CIdleJob::m_bCompress, true},
        {"Composite", "Y", &CIdleJob::m_bComposite, true},   {"Oneway", "N", &CIdleJob::m_bOneway, false},
        {"NoEncrypt", "YES", &CIdleJob::m_bNoEncrypt, true}, {"NoEncrypt", nullptr, &CIdleJob::m_bNoEncrypt, false},
    };
    // The rows act on one job in order, so the null for NoEncrypt has to switch off what the row
    // before it switched on.
    for (const auto& row : switches) {
        m_pJob->Set(row.lpszKey, row.lpszValue);
        EXPECT_EQ(Job()->*row.pField, row.bExpected) << row.lpszKey << " " << (row.lpszValue ? row.lpszValue : "null");
    }

    const unsigned char body[] = {1, 2, 3, 0, 5};
    // The zero byte in the middle shows that the length counts, not a string's end.
    m_pJob->Set("Body", body, 5u);
    m_pJob->Set("Option", body, 0u);
    const unsigned char* lpData = nullptr;
    int nLength = -1;
    m_pJob->Get("Body", &lpData, &nLength);
    ASSERT_EQ(nLength, 5);
    EXPECT_NE(lpData, body) << "a copy";
    EXPECT_EQ(memcmp(lpData, body, 5), 0);
    m_pJob->Get("Option", &lpData, &nLength);
    EXPECT_EQ(nLength, 0) << "a zero length keeps what was there";

    const LONG nBefore = Job()->m_nRefs.load();
    m_pJob->Set("AddRef");
    EXPECT_EQ(Job()->m_nRefs.load(), nBefore + 1);
    // Balances the AddRef key; without it the release in TearDown would not be the last.
    m_pJob->Release();
    m_pJob->Set("JobDataString", "tag");
    const char* lpszTag = nullptr;
    m_pJob->Get("JobDataString", &lpszTag);
    EXPECT_STREQ(lpszTag, "tag");
}

TEST_F(JobTest, CancelBeforeTheStartEndsTheJobWithoutStartingIt)
{
    char error[128] = {};
    ASSERT_TRUE(m_pIEngine->StartupEx(error, sizeof error)) << error;
    // Cancelled before Execute was ever called, the job still has to arrive in the default queue,
    // which the null name selects.
    m_pJob->Cancel();
    unsigned nError = 0;
    kiv::rudiv::IJob* pDone = m_pIEngine->QueryJobQueue(nullptr)->GetCompletionJob(10000, nError);
    ASSERT_EQ(pDone, m_pJob);
    int nCode = 0;
    pDone->Get("ErrCode", &nCode);
    EXPECT_EQ(nCode, TAJOB_ERR_CANCELLED);
    m_pJob->Execute(); // after completion: nothing more happens
    // A second completion would turn up here. The late Execute must neither post one nor reach
    // OnJobStart.
    EXPECT_EQ(m_pIEngine->QueryJobQueue(nullptr)->GetCompletionJob(300, nError), nullptr);
    EXPECT_FALSE(Job()->m_bStarted);
    // pDone and m_pJob are one object; this returns the queue's reference, and TearDown returns
    // the fixture's.
    pDone->Release();
}
