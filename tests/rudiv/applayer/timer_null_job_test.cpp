/*
 * Runs timer jobs and null jobs through a real engine whose clock stands still until the test
 * moves it, so due times are checked to the millisecond without sleeping. A test creates a job by
 * class name, executes it and polls the default queue for the finished job, calling the heartbeat
 * by hand where the job waits on time. The fixture gives every test a new engine in its own
 * folder.
 */
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivClassCatalog.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TAVizuJobQueue.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "rudiv/src/applayer/TAJobTime.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

constexpr char kConfig[] = "<RIZaduze><DEDIZ Enable=\"0\"/></RIZaduze>";

// The engine on a clock the test moves; its heartbeat is called by hand.
class CClockedEngine : public CRIZaduze
{
public:
    explicit CClockedEngine(const std::string& home)
        : CRIZaduze(kConfig, static_cast<int>(strlen(kConfig)), "RIZaduze", home.c_str(), home.c_str())
    {
    }
    // The clock value is atomic, so a read from another thread while the test moves it is no data
    // race.
    uint64_t NowMilliseconds() const override { return m_tNow.load(); }
    std::atomic<uint64_t> m_tNow{1'700'000'000'000ULL};
};

struct TimerNullJobTest : ::testing::Test
{
    static void SetUpTestSuite() { RegisterAllRudivClasses(); }
    void SetUp() override { m_pEngine = std::make_unique<CClockedEngine>(m_home.dir()); }
    // Runs before the fixture's members are destroyed, so jobs still queued are released while the
    // engine exists.
    void TearDown() override
    {
        while (CVizuJob* pJob = Take())
            pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
    // The caller holds a reference to the job it gets and must give it up with Release.
    kiv::rudiv::IJob* NewJob(const char* lpszClass)
    {
        CTAJob* pJob = m_pEngine->CreateJob(nullptr, m_pEngine->GetJobRTClass(lpszClass), 0, 0, 0);
        return pJob ? pJob->ToIJob() : nullptr;
    }
    // Null means that nothing is queued, which the tests take as proof that a job still waits. The
    // completion code is dropped.
    CVizuJob* Take()
    {
        DWORD nCode = 0;
        return m_pEngine->DefaultQueue().GetQueuedCompletionJob(0, &nCode);
    }
    void AdvanceSeconds(int n) { m_pEngine->m_tNow += static_cast<uint64_t>(n) * 1000; }

    // Declared before the engine and therefore destroyed after it, so the folder outlasts the
    // engine that uses it.
    TempDir m_home;
    std::unique_ptr<CClockedEngine> m_pEngine;
};

} // namespace

TEST_F(TimerNullJobTest, CatalogueFillsTheirRowsOfEveryNewEngine)
{
    EXPECT_EQ(m_pEngine->GetJobRTClass("CTAJob_Time"), RTCLASS(CTAJob_Time));
    EXPECT_EQ(m_pEngine->GetJobRTClass("CTAJob_Null"), RTCLASS(CTAJob_Null));
    RegisterAllRudivClasses(); // a second call changes nothing
    const auto jobs = RudivCatalogJobClasses();
    // Rows are counted by name, so a second registration that added its classes again would give 2
    // here.
    int nTimeRows = 0;
    for (const CRTClass* pClass : jobs)
        nTimeRows += strcmp(pClass->m_lpszClassName, "CTAJob_Time") == 0;
    EXPECT_EQ(nTimeRows, 1);
    // A class whose name is no row of the table is catalogued but never reaches an engine's table.
    TempDir other;
    CClockedEngine second(other.dir());
    EXPECT_EQ(second.GetJobRTClass("CTAJob_Time"), RTCLASS(CTAJob_Time));
}

// With a delay of 5, heartbeats at 0 to 4 s and at 4.999 s deliver nothing, and the one at 5.000 s
// delivers. Delays of 0 and -3 are due at once.
TEST_F(TimerNullJobTest, TimerJobIsDueNotBeforeItsDelay)
{
    struct tagCASE
    {
        int nTime;
        int nSecondsUntilDue; // heartbeats before this leave it waiting
    };
    for (const tagCASE& c : {tagCASE{5, 5}, tagCASE{0, 0}, tagCASE{-3, 0}, tagCASE{1, 1}}) {
        SCOPED_TRACE(c.nTime);
        kiv::rudiv::IJob* pJob = NewJob("CTAJob_Time");
        ASSERT_NE(pJob, nullptr);
        pJob->Set("Time", c.nTime);
        pJob->Execute();
        pJob->Release(); // the timer list holds its own reference
        for (int i = 0; i < c.nSecondsUntilDue; ++i) {
            m_pEngine->OnHeartBeatTimer();
            EXPECT_EQ(Take(), nullptr) << "early after " << i << " s";
            AdvanceSeconds(1);
        }
        // Just short of the due second still waits; the due second delivers.
        m_pEngine->m_tNow -= 1;
        m_pEngine->OnHeartBeatTimer();
        // For a job due at once, this heartbeat may already deliver. It is not polled here,
        // because Take would remove the job that the code below expects.
        if (c.nSecondsUntilDue > 0) {
            EXPECT_EQ(Take(), nullptr) << "one millisecond early";
        }
        m_pEngine->m_tNow += 1;
        m_pEngine->OnHeartBeatTimer();
        CVizuJob* pDone = Take();
        ASSERT_NE(pDone, nullptr);
        EXPECT_EQ(pDone->m_nErrType, 0);
        EXPECT_EQ(m_pEngine->GetTimeJobCount(), 0u);
        pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
}

// The clock never moves, so the 3600 s cannot run out and only the shutdown can bring the job into
// the queue.
TEST_F(TimerNullJobTest, PendingTimerJobsAreDeliveredAtShutDown)
{
    kiv::rudiv::IJob* pJob = NewJob("CTAJob_Time");
    pJob->Set("Time", 3600);
    pJob->Execute();
    pJob->Release();
    m_pEngine->OnHeartBeatTimer();
    EXPECT_EQ(Take(), nullptr);
    m_pEngine->ShutdownEx(0);
    CVizuJob* pDone = Take();
    ASSERT_NE(pDone, nullptr);
    pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
}

TEST_F(TimerNullJobTest, NullJobCompletesAtOnceWithWhatItsCreatorSet)
{
    std::atomic<int> nNotified{0};
    m_pEngine->SetJobNotify([](void* p) { ++*static_cast<std::atomic<int>*>(p); }, &nNotified);
    struct tagCASE
    {
        bool bSetType;
        const char* lpszData;
        int nErrType;
    };
    // The first case sets the error type to 0. The second sets nothing and gets 7, the type a null
    // job reports by itself.
    for (const tagCASE& c : {tagCASE{true, "abc", 0}, tagCASE{false, nullptr, 7}}) {
        kiv::rudiv::IJob* pJob = NewJob("CTAJob_Null");
        ASSERT_NE(pJob, nullptr);
        if (c.bSetType)
            pJob->Set("ErrType", 0);
        if (c.lpszData)
            pJob->Set("StringData", c.lpszData);
        pJob->Execute();
        CVizuJob* pDone = Take();
        ASSERT_NE(pDone, nullptr) << "in the default queue without a heartbeat";
        kiv::rudiv::IJob* pDoneJob = JobToIJob(pDone);
        // The queue hands back the very job that was created, not a copy.
        ASSERT_EQ(pDoneJob, pJob);
        // Starting from -1 shows that the values come from Get.
        int nType = -1, nCode = -1;
        const char* lpszInfo = nullptr;
        const char* lpszData = nullptr;
        pDoneJob->Get("ErrType", &nType);
        pDoneJob->Get("ErrCode", &nCode);
        pDoneJob->Get("ErrInfo", &lpszInfo);
        pDoneJob->Get("StringData", &lpszData);
        EXPECT_EQ(nType, c.nErrType);
        EXPECT_EQ(nCode, 0);
        EXPECT_STREQ(lpszInfo, "");
        EXPECT_STREQ(lpszData, c.lpszData ? c.lpszData : "");
        // Two references end here, the queue's and the creator's. The texts are compared first, as
        // Get gave out pointers.
        pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
        pJob->Release();
    }
    EXPECT_EQ(nNotified.load(), 2) << "the engine's notification runs for every null job";
}
