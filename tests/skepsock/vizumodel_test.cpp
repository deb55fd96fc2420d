// The transport model at run time: routine threads delivering user messages, transactions and jobs, the timer
// driven tick by tick with a clock of the test, completion queues, clients and clear-up.

#include "clibmisc/Watchdog.h"
#include "skepsock/EngineManager.h"
#include "skepsock/vizumodel.h"
#include "skepsock/vizupeer.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

int CountThreads()
{
    int nCount = 0;
    if (DIR* pDir = opendir("/proc/self/task")) {
        // Linux lists one entry per thread of the process here; names starting with a dot are the
        // directory links and are not counted.
        while (dirent* pEntry = readdir(pDir))
            nCount += pEntry->d_name[0] != '.';
        closedir(pDir);
    }
    return nCount;
}

// Counts what reaches it; the test waits for a number of deliveries.
struct Inbox {
    // Guards the three containers below, which several routine threads may fill at once.
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<uint64_t> values;
    // Runs parallel to values: index i in both describes the same delivery, so Add must append to
    // both under one lock.
    std::vector<bool> discarded;
    std::set<std::thread::id> threads;

    void Add(uint64_t nValue, bool bDiscarded)
    {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(nValue);
        discarded.push_back(bDiscarded);
        threads.insert(std::this_thread::get_id());
        cond.notify_all();
    }
    // Returns false if the count is not reached within the patience limit. More deliveries than
    // asked for also satisfy it, so a test that needs an exact number must check the size
    // afterwards.
    bool WaitFor(size_t nCount)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, support::kPatience, [&] { return values.size() >= nCount; });
    }
};

class TestModel : public CVizuCliModel {
public:
    using CVizuCliModel::CVizuCliModel;
    // Clear-up has to run here, while the overrides and m_tNow still exist: once this destructor
    // is done, virtual calls go to the base class. A test that already called Clearup runs it a
    // second time through this line.
    ~TestModel() override { Clearup(); }
    uint64_t NowMilliseconds() const override { return m_tNow.load(); }
    void OnHeartBeatTimer() override
    {
        ++m_nHeartBeats;
        CVizuCliModel::OnHeartBeatTimer();
    }
    void OnTransactionTimeoutTimer() override
    {
        ++m_nSweeps;
        CVizuCliModel::OnTransactionTimeoutTimer();
    }
    // The model's clock stands still until a test moves it, which makes time limits exact. It is
    // atomic so that the test can move it while other threads read it.
    std::atomic<uint64_t> m_tNow{1000000};
    // Plain integers are enough because the test that reads them calls TimerTick itself, on a
    // model that was not started.
    int m_nHeartBeats = 0;
    int m_nSweeps = 0;
};

// Folds each message into one number so that tests can compare plain lists: id 7 with parameters 5
// and 3 becomes 7005003. Both parameters must stay below 1000, or the fields run into each other.
// A transaction is recorded as its bare id.
class TestClient : public CVizuClient {
public:
    TestClient(CVizuCliModel* pModel, Inbox* pInbox, bool* pDeleted)
        : CVizuClient(pModel), m_pInbox(pInbox), m_pDeleted(pDeleted)
    {
    }
    // The flag belongs to the test and must outlive the client; it shows that the last reference
    // has gone.
    ~TestClient() override { *m_pDeleted = true; }
    void OnMessage(bool bDiscarded, DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2) override
    {
        m_pInbox->Add(uint64_t(dwMsgId) * 1000000 + nParam1 * 1000 + nParam2, bDiscarded);
    }
    void OnTransactionProcess(CVizuPeer*, tagSKEPTRANSACTION* pTrans) override
    {
        m_pInbox->Add(pTrans->m_dwTransId, false);
    }
    Inbox* m_pInbox;
    bool* m_pDeleted;
};

// The two timer overrides count and do not call the base, so a tick reaching this peer fails none
// of its transactions. ClosePeer notes the code and then closes as usual.
class TestPeer : public CVizuPeer {
public:
    using CVizuPeer::CVizuPeer;
    void OnHeartBeatTimer() override { ++m_nHeartBeats; }
    void OnTransactionTimeoutTimer(uint64_t) override { ++m_nSweeps; }
    void ClosePeer(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText) override
    {
        m_nCloseCode = nCode;
        CVizuPeer::ClosePeer(eKind, nCode, lpszText);
    }
    std::atomic<int> m_nHeartBeats{0}, m_nSweeps{0};
    DWORD m_nCloseCode = 0;
};

// The handlers count without calling the base, so a job reported as stale can be pushed and
// completed again by the test.
class TestJob : public CVizuJob {
public:
    using CVizuJob::CVizuJob;
    void OnExecuteTimeout() override { ++m_nTimeouts; }
    void OnJobTerminate() override { ++m_nTerminated; }
    std::atomic<int> m_nTimeouts{0}, m_nTerminated{0};
};

// Chains of work that routine threads raise for their own port, alternating kinds so that more of it waits than a
// routine runs after one record: each message of a chain ends a job on the routine thread, and that job's completion
// posts the chain's next message; the last message completes a transaction of the client's peer.
class ChainClient : public TestClient {
public:
    // Links run from 0 to 39. The length must stay below 1000 because the link number is the
    // middle field of the recorded value.
    static constexpr uint64_t kLength = 40;

    class LinkJob : public CVizuJob {
    public:
        LinkJob(ChainClient* pClient, uint64_t nLink, uint64_t nChain)
            : CVizuJob(pClient->m_pModel, 1, VIZUJOB_SELFREF, 0), m_pClient(pClient), m_nLink(nLink), m_nChain(nChain)
        {
            // Takes over the client's routing key, so that the job and the messages of its chain
            // carry the same key when routines have separate ports.
            m_dwRoutingKey = pClient->m_dwRoutingKey.load();
        }
        void OnJobCompleted() override
        {
            ++m_pClient->m_nJobsCompleted;
            // Posting comes before the base call because that call drops the self-reference;
            // afterwards the job may be gone and its link and chain numbers unreadable.
            m_pClient->PostUserMessage(m_pClient->m_dwMsgId, m_nLink + 1, m_nChain);
            CVizuJob::OnJobCompleted(); // lets go of itself
        }
        ChainClient* m_pClient;
        uint64_t m_nLink, m_nChain;
    };

    ChainClient(CVizuCliModel* pModel, Inbox* pInbox, bool* pDeleted, CVizuPeer* pPeer, DWORD dwMsgId)
        : TestClient(pModel, pInbox, pDeleted), m_pModel(pModel), m_pPeer(pPeer), m_dwMsgId(dwMsgId)
    {
    }
    void OnMessage(bool bDiscarded, DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2) override
    {
        TestClient::OnMessage(bDiscarded, dwMsgId, nParam1, nParam2);
        // A discarded message ends its chain, so clear-up does not raise new work while it empties
        // what is pending.
        if (bDiscarded)
            return;
        // Links 0 to 38 each start a job and link 39 does not, since 39 + 1 is not below 40. That
        // makes 39 jobs per chain.
        if (nParam1 + 1 < kLength) {
            auto* pJob = new LinkJob(this, nParam1, nParam2);
            // After the signal the creator's reference can go at once: the self-reference keeps
            // the job alive until OnJobCompleted has run.
            pJob->SignalJobSuccessCompleted("%s", "");
            pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
            return;
        }
        tagSKEPTRANSACTION* pTrans =
            m_pModel->DbgAllocTransaction(m_pPeer->m_dwPeerId, SKEPTT_REQUEST, 0, __FILE__, __LINE__);
        // The id is stored before the transaction is handed over, since another thread may finish
        // with it straight after queueing. The chain number is the index, so it must be 0 or 1.
        m_transIds[nParam2] = pTrans->m_dwTransId;
        // Registers the transaction with its peer and this client first; the completed transaction
        // is then delivered to this client's OnTransactionProcess.
        m_pModel->OnTransactionInqueue(pTrans, m_pPeer, this);
        m_pPeer->QueueCompletedTransaction(pTrans);
    }
    CVizuCliModel* m_pModel;
    // A bare pointer without a reference of its own: the test keeps the peer alive until the model
    // has been cleared up.
    CVizuPeer* m_pPeer;
    DWORD m_dwMsgId;
    std::atomic<int> m_nJobsCompleted{0};
    std::atomic<DWORD> m_transIds[2] = {};
};

class VizuModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitEngineManager(m_manager));
        m_pModel = new TestModel(&m_manager, 0);
        m_pModel->m_nRoutines = 2;
        // Jobs without a self-reference are handed to this queue when they complete, and the test
        // collects them there.
        m_pModel->m_pCompletionQueue = &m_queue;
    }
    void TearDown() override { m_pModel->DbgReleaseCliModel(__FILE__, __LINE__); }
    void Start()
    {
        char szError[256] = {};
        ASSERT_TRUE(m_pModel->Startup(szError, sizeof(szError))) << szError;
    }

    Watchdog m_watchdog{120};
    // The manager and the queue are members, so they outlive TearDown, where the fixture's
    // reference to the model using them is released.
    CSysRSManager m_manager;
    CVizuJobQueue m_queue;
    TestModel* m_pModel = nullptr;
};

} // namespace

TEST_F(VizuModelTest, RoutineCountZeroStartsOneThread)
{
    for (DWORD nRoutines : {0u, 2u}) {
        TestModel model(&m_manager, 0);
        model.m_nRoutines = nRoutines;
        // Taken just before Startup, so the difference is what Startup adds. The fixture's own
        // model is not started here and contributes no threads.
        const int nBefore = CountThreads();
        char szError[64];
        ASSERT_TRUE(model.Startup(szError, sizeof(szError)));
        // The routine threads; they wait on the port's sockets themselves.
        EXPECT_EQ(CountThreads() - nBefore, int(nRoutines == 0 ? 1 : nRoutines));
        // Called explicitly so that the thread count can be checked while the model still exists;
        // being back at the earlier count shows that the routine threads have ended.
        model.Clearup();
        EXPECT_EQ(CountThreads(), nBefore);
    }
}

TEST_F(VizuModelTest, UserMessagesArriveOnRoutineThreadsOnceEach)
{
    // One port shared by the routines, and one port per routine with callers spread over them by routing key.
    for (bool bOnePortPerRoutine : {false, true}) {
        SCOPED_TRACE(bOnePortPerRoutine);
        TestModel model(&m_manager, 0);
        model.m_nRoutines = 2;
        model.m_bOnePortPerRoutine = bOnePortPerRoutine;
        char szError[64];
        ASSERT_TRUE(model.Startup(szError, sizeof(szError)));
        EXPECT_EQ(model.GetPortCount(), bOnePortPerRoutine ? 2u : 1u);
        Inbox inbox;
        bool bDeleted[2] = {false, false};
        TestClient* clients[2] = {new TestClient(&model, &inbox, &bDeleted[0]),
                                  new TestClient(&model, &inbox, &bDeleted[1])};
        clients[1]->m_dwRoutingKey = 1;
        const int nMessages = 200;
        // Messages alternate between the clients, 100 each. The index stays below 1000 as the
        // encoding requires: message 5 comes from the second client and is recorded as 7005003.
        for (int i = 0; i < nMessages; ++i)
            ASSERT_TRUE(clients[i % 2]->PostUserMessage(7, uint64_t(i), 3));
        ASSERT_TRUE(inbox.WaitFor(nMessages));
        // Two routines may interleave the messages, so arrival order is not checked. A count of
        // exactly 1 per value exposes both a lost and a repeated message.
        std::multiset<uint64_t> got(inbox.values.begin(), inbox.values.end());
        for (int i = 0; i < nMessages; ++i)
            EXPECT_EQ(got.count(7000000 + uint64_t(i) * 1000 + 3), 1u) << i;
        EXPECT_EQ(inbox.threads.count(std::this_thread::get_id()), 0u);
        model.Clearup();
        // Every message let go of its client: the test's reference is the last.
        for (int i = 0; i < 2; ++i) {
            clients[i]->DbgReleaseClientInstance(__FILE__, __LINE__);
            EXPECT_TRUE(bDeleted[i]);
        }
    }
}

TEST_F(VizuModelTest, ClearupDeliversPendingMessagesAsDiscarded)
{
    Start();
    // With the routine threads stopped, posting still succeeds but nobody delivers, which leaves
    // both messages pending for Clearup.
    ASSERT_TRUE(m_pModel->Shutdown(0));
    Inbox inbox;
    bool bDeleted = false;
    auto* pClient = new TestClient(m_pModel, &inbox, &bDeleted);
    ASSERT_TRUE(pClient->PostUserMessage(1, 2, 3));
    ASSERT_TRUE(pClient->PostUserMessage(4, 5, 6));
    EXPECT_TRUE(inbox.values.empty());
    m_pModel->Clearup();
    // Clear-up hands them over in posting order: id 1 with 2 and 3 gives 1002003, id 4 with 5 and
    // 6 gives 4005006.
    ASSERT_EQ(inbox.values, (std::vector<uint64_t>{1002003, 4005006}));
    EXPECT_EQ(inbox.discarded, (std::vector<bool>{true, true}));
    pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    EXPECT_TRUE(bDeleted);
}

TEST_F(VizuModelTest, AJobKeepsItsFirstOutcomeAndReachesTheQueueOnce)
{
    Start();
    auto* pJob = new TestJob(m_pModel, 1, 0, 0);
    // The first signal fixes type 3, code 44 and the formatted text; the two later signals must
    // change none of them.
    pJob->SignalJobAbort(3, 44, "first %d", 1);
    pJob->SignalJobSuccessCompleted("second");
    pJob->SignalJobAbortOnAppError(9, "third");
    // Preset to 1 so that the 0 checked below must have been written by the queue.
    DWORD nCode = 1;
    CVizuJob* pDone = m_queue.GetQueuedCompletionJob(30000, &nCode);
    ASSERT_EQ(pDone, pJob);
    EXPECT_EQ(nCode, 0u);
    EXPECT_EQ(pDone->m_nErrType, 3);
    EXPECT_EQ(pDone->m_nErrCode, 44);
    EXPECT_STREQ(pDone->m_szErrInfo, "first 1");
    EXPECT_TRUE(pDone->m_bCompleted.load());
    pDone->DbgReleaseJobInstance(__FILE__, __LINE__); // the queue's
    // A wait of 0 returns at once; the empty queue shows that the later signals did not queue the
    // job again.
    EXPECT_EQ(m_queue.GetQueuedCompletionJob(0, &nCode), nullptr);
    EXPECT_EQ(nCode, VIZU_ERR_WAITTIMEOUT);
    m_pModel->Shutdown(0); // the routine thread has let go of it
    EXPECT_EQ(pJob->DbgReleaseJobInstance(__FILE__, __LINE__), 0);
}

TEST_F(VizuModelTest, JobFlagsDecideSynchronyAndSelfReference)
{
    Start();
    // Asked for both flags, the constructor keeps VIZUJOB_SYNC and drops VIZUJOB_SELFREF, so the
    // test's reference is the single one.
    auto* pSync = new TestJob(m_pModel, 1, VIZUJOB_SELFREF | VIZUJOB_SYNC, 0);
    EXPECT_EQ(pSync->m_dwFlags.load(), VIZUJOB_SYNC);
    EXPECT_EQ(pSync->m_nRefs.load(), 1);
    // The first argument names the flags to clear, the second those to set; clearing and setting
    // the same flag leaves it on.
    pSync->ModifyJobFlag(VIZUJOB_SYNC, VIZUJOB_SYNC);
    EXPECT_EQ(pSync->m_dwFlags.load(), VIZUJOB_SYNC);
    pSync->SignalJobSuccessCompleted(5, "done");
    EXPECT_TRUE(pSync->WaitForCompletion(30000));
    DWORD nCode = 0;
    CVizuJob* pDone = m_queue.GetQueuedCompletionJob(30000, &nCode);
    ASSERT_EQ(pDone, pSync);
    pDone->DbgReleaseJobInstance(__FILE__, __LINE__);

    auto* pSelf = new TestJob(m_pModel, 1, VIZUJOB_SELFREF | 0x100, 0);
    // One reference is the creator's and one the job's own. The extra bit 0x100 has to survive the
    // flag changes below.
    EXPECT_EQ(pSelf->m_nRefs.load(), 2);
    pSelf->ModifyJobFlag(VIZUJOB_SELFREF, 0);
    EXPECT_EQ(pSelf->m_nRefs.load(), 1);
    // Clearing a flag that is already off must not drop another reference, or the test's own would
    // be lost.
    pSelf->ModifyJobFlag(VIZUJOB_SELFREF, 0);
    EXPECT_EQ(pSelf->m_nRefs.load(), 1);
    EXPECT_EQ(pSelf->m_dwFlags.load(), 0x100u);
    // Setting both on an asynchronous job brings back the self-reference and its count, but not
    // VIZUJOB_SYNC: the result is 0x101.
    pSelf->ModifyJobFlag(0, VIZUJOB_SELFREF | VIZUJOB_SYNC);
    EXPECT_EQ(pSelf->m_nRefs.load(), 2);
    EXPECT_EQ(pSelf->m_dwFlags.load(), 0x101u);
    // A self-referencing job completes without the queue and lets go of itself.
    pSelf->SignalJobSuccessCompleted("self");
    EXPECT_EQ(m_queue.GetQueuedCompletionJob(300, &nCode), nullptr);
    m_pModel->Clearup(); // whatever was still signalled is completed here
    EXPECT_TRUE(pSelf->m_bCompleted.load());
    EXPECT_EQ(pSelf->DbgReleaseJobInstance(__FILE__, __LINE__), 0);
    EXPECT_EQ(pSync->DbgReleaseJobInstance(__FILE__, __LINE__), 0);
}

TEST_F(VizuModelTest, ATerminatedQueueAnswers17000WithJobsStillQueued)
{
    Start();
    auto* pJob = new TestJob(m_pModel, 1, 0, 0);
    // Posted directly, without a signal; the queue holds a reference of its own from here on.
    m_queue.PostQueuedCompletionJob(pJob);
    m_queue.TerminateCompletionQueue();
    // The first round asks for the longest wait and the second for none. Both must return at once
    // with the termination code, although a job is still queued.
    for (int i = 0; i < 2; ++i) {
        DWORD nCode = 0;
        EXPECT_EQ(m_queue.GetQueuedCompletionJob(i == 0 ? 0xFFFFFFFF : 0, &nCode), nullptr);
        EXPECT_EQ(nCode, VIZU_ERR_TERMINATED);
    }
    m_queue.PostQueuedCompletionJob(pJob); // ignored
    // Drops the queue's reference to the job that was never fetched. The release below returns 0
    // only if this happened and the ignored post took no reference.
    m_queue.DeleteQueuedCompletionJobs();
    EXPECT_EQ(pJob->DbgReleaseJobInstance(__FILE__, __LINE__), 0);
}

TEST_F(VizuModelTest, TheTimerCountsHeartbeatsAndSweepsByTicks)
{
    struct Case {
        DWORD nSpan;
        int nTicks;
        // Sweeps fall on ticks 1, 11, 21 and so on: 25 ticks give 3, 201 give 21 and 10 give 1. A
        // heartbeat span counts in units of ten ticks, so span 10 fires on ticks 1, 101 and 201,
        // and span 1 once in ten ticks. Span 0 fires on each tick.
        int nHeartBeats;
        int nSweeps;
    } cases[] = {{0, 25, 25, 3}, {10, 201, 3, 21}, {1, 10, 1, 1}};
    for (const Case& test : cases) {
        TestModel model(&m_manager, 0);
        model.m_nHeartBeatSpan = test.nSpan;
        for (int i = 0; i < test.nTicks; ++i)
            model.TimerTick();
        EXPECT_EQ(model.m_nHeartBeats, test.nHeartBeats) << test.nSpan;
        EXPECT_EQ(model.m_nSweeps, test.nSweeps) << test.nSpan;
    }
}

TEST_F(VizuModelTest, SweepsReachConnectedPeersOnlyWhenTimeoutsAreOn)
{
    Start();
    auto* pPeer = new TestPeer(m_pModel);
    pPeer->m_eState = SKEPPS_CONNECTED;
    tagSKEPTRANSACTION* pTrans = m_pModel->DbgAllocTransaction(pPeer->m_dwPeerId, SKEPTT_REQUEST, 0, __FILE__, __LINE__);
    // The queued transaction ties the peer to the model without a client, and the model's ticks
    // then reach it.
    m_pModel->OnTransactionInqueue(pTrans, pPeer, nullptr);
    // Ten ticks contain exactly one sweep point, so each of the three rounds could add at most one
    // sweep to the peer's count.
    for (int i = 0; i < 10; ++i)
        m_pModel->TimerTick();
    EXPECT_EQ(pPeer->m_nSweeps.load(), 0);
    EXPECT_EQ(pPeer->m_nHeartBeats.load(), 1);
    m_pModel->m_bTransactionTimeoutsOn = true;
    for (int i = 0; i < 10; ++i)
        m_pModel->TimerTick();
    EXPECT_EQ(pPeer->m_nSweeps.load(), 1);
    pPeer->m_eState = SKEPPS_BROKEN;
    for (int i = 0; i < 10; ++i)
        m_pModel->TimerTick();
    EXPECT_EQ(pPeer->m_nSweeps.load(), 1);
    // The transaction must leave the model before the peer's release below can return 0.
    m_pModel->OnTransactionDequeue(pTrans);
    EXPECT_EQ(pPeer->DbgReleasePeerInstance(__FILE__, __LINE__), 0);
}

TEST_F(VizuModelTest, StaleJobsLeaveTheExecuteQueue)
{
    Start();
    auto* pJob = new TestJob(m_pModel, 1, 0, 0);
    EXPECT_TRUE(m_pModel->PushIntoExecuteQueue(pJob));
    // A job that is already in the execute queue is refused, so it cannot be listed twice.
    EXPECT_FALSE(m_pModel->PushIntoExecuteQueue(pJob));
    m_pModel->TimerTick(); // the first tick only starts the check clock
    m_pModel->m_tNow += 15000; // a check point: 15,000 ms is not more than the limit
    m_pModel->TimerTick();
    EXPECT_EQ(pJob->m_nTimeouts.load(), 0);
    m_pModel->m_tNow += 1; // too soon for the next check point
    m_pModel->TimerTick();
    EXPECT_EQ(pJob->m_nTimeouts.load(), 0);
    // The clock is now 16,001 ms past the push and 1,001 ms past the last check point, so a check
    // takes place and finds the job over the 15,000 ms limit.
    m_pModel->m_tNow += 1000;
    m_pModel->TimerTick();
    EXPECT_EQ(pJob->m_nTimeouts.load(), 1);
    // The time-out also removed the job from the queue, which is why the next push is accepted
    // again.
    EXPECT_FALSE(pJob->m_bInExecQueue);
    EXPECT_TRUE(m_pModel->PushIntoExecuteQueue(pJob));
    // A signalled job leaves the execute queue for the completion path.
    pJob->SignalJobSuccessCompleted("ok");
    DWORD nCode = 0;
    CVizuJob* pDone = m_queue.GetQueuedCompletionJob(30000, &nCode);
    ASSERT_EQ(pDone, pJob);
    EXPECT_FALSE(pJob->m_bInExecQueue);
    pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
    m_pModel->Shutdown(0);
    EXPECT_EQ(pJob->DbgReleaseJobInstance(__FILE__, __LINE__), 0);
}

TEST_F(VizuModelTest, TransactionsOfAPeerAreDeliveredInOrderAndLetGo)
{
    Start();
    Inbox inbox;
    bool bDeleted = false;
    auto* pClient = new TestClient(m_pModel, &inbox, &bDeleted);
    auto* pPeer = new TestPeer(m_pModel);
    std::vector<uint64_t> ids;
    for (int i = 0; i < 50; ++i) {
        tagSKEPTRANSACTION* pTrans =
            m_pModel->DbgAllocTransaction(pPeer->m_dwPeerId, SKEPTT_REQUEST, 0, __FILE__, __LINE__);
        ASSERT_NE(pTrans, nullptr);
        ids.push_back(pTrans->m_dwTransId);
        m_pModel->OnTransactionInqueue(pTrans, pPeer, pClient);
        // Completed by hand: the peer has no connection in this test, so what is exercised is the
        // delivery path alone.
        pPeer->QueueCompletedTransaction(pTrans);
    }
    ASSERT_TRUE(inbox.WaitFor(ids.size()));
    m_pModel->Clearup(); // signals still in the port hold the peer
    // Two routines serve the port, yet the transactions of one peer must arrive exactly in the
    // order they were queued.
    EXPECT_EQ(inbox.values, ids);
    EXPECT_EQ(pPeer->m_nQueuedTransactions, 0);
    EXPECT_EQ(pPeer->DbgReleasePeerInstance(__FILE__, __LINE__), 0);
    pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    EXPECT_TRUE(bDeleted);
}

TEST_F(VizuModelTest, WorkRaisedOnARoutineThreadRunsInOrderAndCompletes)
{
    // A port's only routine runs what it raises for its own port itself, up to a bound per record, and posts the
    // rest; with two routines on one port all of it goes through the port.
    struct Case {
        DWORD nRoutines;
        bool bOnePortPerRoutine;
    };
    for (const Case& c : {Case{2, false}, Case{2, true}, Case{1, false}}) {
        SCOPED_TRACE(testing::Message() << c.nRoutines << " routines, one port each: " << c.bOnePortPerRoutine);
        Inbox inbox; // outlives the model, whose clear-up may still deliver
        bool bDeleted[2] = {false, false};
        TestModel model(&m_manager, 0);
        model.m_nRoutines = c.nRoutines;
        model.m_bOnePortPerRoutine = c.bOnePortPerRoutine;
        char szError[64];
        ASSERT_TRUE(model.Startup(szError, sizeof(szError)));
        ChainClient* clients[2];
        for (DWORD i = 0; i < 2; ++i) {
            auto* pPeer = new TestPeer(&model);
            pPeer->m_dwRoutingKey = i;
            // The message id tells the clients apart in the recorded values: 7 for the first, 8
            // for the second.
            clients[i] = new ChainClient(&model, &inbox, &bDeleted[i], pPeer, 7 + i);
            clients[i]->m_dwRoutingKey = i;
        }
        // Two chains per client; each message carries (client, link, chain).
        for (uint64_t nChain = 0; nChain < 2; ++nChain)
            for (ChainClient* pClient : clients)
                ASSERT_TRUE(pClient->PostUserMessage(pClient->m_dwMsgId, 0, nChain));
        // Four chains of 40 links plus one transaction each make 164 deliveries.
        ASSERT_TRUE(inbox.WaitFor(4 * ChainClient::kLength + 4)); // every link and the four transactions
        model.Clearup();
        std::lock_guard<std::mutex> lock(inbox.mutex);
        EXPECT_EQ(inbox.values.size(), 4 * ChainClient::kLength + 4);
        EXPECT_EQ(inbox.threads.count(std::this_thread::get_id()), 0u);
        // Holds the link expected next for each client and chain. Chains may interleave with each
        // other, but within one chain the links must count up from 0 without a gap or repeat.
        uint64_t next[2][2] = {};
        std::multiset<uint64_t> transactions;
        for (size_t i = 0; i < inbox.values.size(); ++i) {
            EXPECT_FALSE(inbox.discarded[i]);
            const uint64_t nValue = inbox.values[i];
            // Messages start at 7000000, so a smaller value is taken for a transaction id; this
            // relies on the ids staying below that.
            if (nValue < 7000000) {
                transactions.insert(nValue);
                continue;
            }
            // Undoes the encoding: 8005001 gives client 8 - 7 = 1, link 8005 % 1000 = 5 and chain
            // 1.
            const uint64_t nClient = nValue / 1000000 - 7, nLink = nValue / 1000 % 1000, nChain = nValue % 1000;
            ASSERT_LT(nClient, 2u);
            ASSERT_LT(nChain, 2u);
            EXPECT_EQ(nLink, next[nClient][nChain]++) << nClient << "/" << nChain;
        }
        for (DWORD i = 0; i < 2; ++i) {
            // Two chains of 39 jobs each make 78, as the last link of a chain completes a
            // transaction instead.
            EXPECT_EQ(clients[i]->m_nJobsCompleted.load(), int(2 * (ChainClient::kLength - 1)));
            for (int nChain = 0; nChain < 2; ++nChain) {
                EXPECT_EQ(next[i][nChain], ChainClient::kLength);
                EXPECT_EQ(transactions.count(clients[i]->m_transIds[nChain].load()), 1u);
            }
        }
        for (ChainClient* pClient : clients) {
            EXPECT_EQ(pClient->m_pPeer->DbgReleasePeerInstance(__FILE__, __LINE__), 0);
            pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
        }
        EXPECT_TRUE(bDeleted[0] && bDeleted[1]);
    }
}

TEST_F(VizuModelTest, ClientsKeepOnePeerAndTheBinderMapCountsThem)
{
    Start();
    Inbox inbox;
    bool bDeleted = false;
    auto* pClient = new TestClient(m_pModel, &inbox, &bDeleted);
    pClient->m_dwRoutingKey = 5;
    auto* pA = new TestPeer(m_pModel);
    auto* pB = new TestPeer(m_pModel);
    // Binding makes the client the peer's owner, passes on its routing key and counts the client
    // once in the binder map.
    pClient->SetPeerOfClient(pA, nullptr);
    EXPECT_EQ(m_pModel->GetBinderRef(pClient), 1);
    EXPECT_EQ(pA->m_pOwner, pClient);
    EXPECT_EQ(pA->m_dwRoutingKey.load(), 5u);
    // Rebinding releases the old peer's owner and leaves the count at 1: the map counts the
    // binding, not the calls.
    pClient->SetPeerOfClient(pB, nullptr);
    EXPECT_EQ(m_pModel->GetBinderRef(pClient), 1);
    EXPECT_EQ(pA->m_pOwner, nullptr);
    EXPECT_EQ(pB->m_pOwner, pClient);
    // The query returns the peer with a reference for the caller, which has to be released, or the
    // final release of pB would not return 0.
    CVizuPeer* pBound = pClient->QueryPeerOfClient(nullptr);
    EXPECT_EQ(pBound, pB);
    pBound->DbgReleasePeerInstance(__FILE__, __LINE__);
    // Clear-up unbinds what is still bound.
    m_pModel->Clearup();
    EXPECT_EQ(m_pModel->GetBinderRef(pClient), 0);
    EXPECT_EQ(pB->m_pOwner, nullptr);
    EXPECT_EQ(pA->DbgReleasePeerInstance(__FILE__, __LINE__), 0);
    EXPECT_EQ(pB->DbgReleasePeerInstance(__FILE__, __LINE__), 0);
    pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    EXPECT_TRUE(bDeleted);
}

TEST_F(VizuModelTest, APeerBoundUnderTheClientsLockIsReadSafelyUnderTheModelLock)
{
    // The engine binds under a lock of its client while push and job creation read on routine threads under
    // the model lock: every read sees a whole binding and holds the peer it got alive.
    Start();
    Inbox inbox;
    bool bDeleted = false;
    auto* pClient = new TestClient(m_pModel, &inbox, &bDeleted);
    auto* pA = new TestPeer(m_pModel);
    auto* pB = new TestPeer(m_pModel);
    CLock clientLock;
    std::atomic<bool> bDone{false};
    std::thread binder([&] {
        CVizuPeer* order[] = {pA, pB, nullptr};
        // Cycles through pA, pB and unbound. The last index is 2999, and 2999 % 3 = 2 selects
        // nullptr, so the number of rounds must stay a multiple of three for the checks after the
        // join.
        for (int i = 0; i < 3000; ++i)
            pClient->SetPeerOfClient(order[i % 3], &clientLock);
        bDone = true;
    });
    int nBad = 0;
    while (!bDone) {
        // Reads with no client lock while the other thread rebinds. The returned reference keeps
        // the peer alive even if it is unbound immediately afterwards, and each round gives it
        // back.
        CVizuPeer* pSeen = pClient->QueryPeerOfClient(nullptr);
        if (pSeen && pSeen != pA && pSeen != pB)
            ++nBad;
        if (pSeen)
            pSeen->DbgReleasePeerInstance(__FILE__, __LINE__);
    }
    // Joined before the checks, so no rebinding can still be running when the counts are read.
    binder.join();
    EXPECT_EQ(nBad, 0);
    // 3000 rebindings end unbound: nothing is left counted on the peers or in the binder map.
    EXPECT_EQ(pClient->QueryPeerOfClient(nullptr), nullptr);
    EXPECT_EQ(m_pModel->GetBinderRef(pClient), 0);
    EXPECT_EQ(pA->DbgReleasePeerInstance(__FILE__, __LINE__), 0);
    EXPECT_EQ(pB->DbgReleasePeerInstance(__FILE__, __LINE__), 0);
    m_pModel->Clearup();
    pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
    EXPECT_TRUE(bDeleted);
}
