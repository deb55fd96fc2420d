/*
 * Exercises the named job queues and the map that holds them: reference counts, notification,
 * synchronous calls, the default queue's filter and use from several threads. A job goes in
 * through PostQueuedCompletionJob and comes out of GetCompletionJob, unless BeginSyncCall claimed
 * it beforehand; then WaitSyncCall receives it and the queue stays empty. Each test builds its own
 * map and gives back its references by hand. A job that went through a queue costs two releases,
 * one taken by a synchronous call costs one.
 */
#include "rudiv/src/TAVizuJobQueue.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

using kiv::rudiv::CTAJobQueueMap;
using kiv::rudiv::CTAVizuJobQueue;

namespace {

// The tests tell jobs apart by address alone, so the constructor values don't matter. The caller
// owns the reference the job starts with.
CVizuJob* NewJob()
{
    return new CVizuJob(nullptr, 0, 0, 0);
}

// A queued job holds a reference of the queue besides its creator's.
void Release(CVizuJob* pJob, int nTimes = 1)
{
    for (int i = 0; i < nTimes; ++i)
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
}

// pCount must point to an atomic, because several posting threads can be in here at once, and it
// must outlive the last post.
void CountCall(void* pCount)
{
    static_cast<std::atomic<int>*>(pCount)->fetch_add(1);
}

// Exists only to have another address than CountCall: had it replaced CountCall, the count would
// stay at 0.
void OtherCall(void*)
{
}

} // namespace

TEST(JobQueueTest, NamedQueuesAreSharedByNameAndLeaveTheMapWithTheirLastReference)
{
    CTAJobQueueMap map;
    // Creating needs a name, whereas a lookup with a null name gives the default queue further
    // down.
    EXPECT_EQ(map.CreateJobQueue(nullptr, nullptr, nullptr, false, true), nullptr);
    CTAVizuJobQueue* pSync = map.CreateJobQueue("Sync", nullptr, nullptr, false, true);
    // The flags are the reverse of the first call's, so the checks below can tell whose flags the
    // queue has.
    CTAVizuJobQueue* pAgain = map.CreateJobQueue("Sync", nullptr, nullptr, true, false);
    ASSERT_EQ(pSync, pAgain);
    EXPECT_EQ(pSync->GetRefCount(), 2);
    EXPECT_TRUE(pSync->IsSync()) << "the first creation's flags stay";
    EXPECT_FALSE(pSync->DidMerge());

    // The count goes from 2 to 1 here, back to 2 with the successful lookup, and to 0 with the two
    // releases after it; only then is the name gone.
    pSync->Release();
    CTAVizuJobQueue* pFound = map.QueryJobQueue("Sync");
    ASSERT_EQ(pFound, pSync) << "one release keeps it in the map";
    pFound->Release();
    pSync->Release();
    EXPECT_EQ(map.QueryJobQueue("Sync"), nullptr);

    CTAVizuJobQueue* pDefault = map.QueryJobQueue(nullptr);
    ASSERT_EQ(pDefault, &map.DefaultQueue());
    EXPECT_EQ(pDefault->GetName(), "__Default_JQ__");
    EXPECT_EQ(pDefault->GetRefCount(), 1) << "the default queue is looked up without a reference";
    const char* lpszClass = nullptr;
    pDefault->Get("ObjClsName", &lpszClass);
    EXPECT_STREQ(lpszClass, "CTAVizuJobQueue");

    // A name taken out of the map no longer finds its queue, which lives on with its holders.
    CTAVizuJobQueue* pGone = map.CreateJobQueue("Gone", nullptr, nullptr, true, false);
    // This takes away the name but not the creator's reference, which still needs its own Release
    // below.
    map.RemoveJobQueu("Gone");
    EXPECT_EQ(map.QueryJobQueue("Gone"), nullptr);
    EXPECT_TRUE(pGone->DidMerge());
    pGone->Release();
}

TEST(JobQueueTest, NotificationIsSetOnceAndCalledForEveryQueuedJob)
{
    CTAJobQueueMap map;
    CTAVizuJobQueue* pQueue = map.CreateJobQueue("Notified", nullptr, nullptr, false, false);
    std::atomic<int> nCalls{0};
    // A null callback must not use up the single chance to set one. The next line does, and the
    // third call is then ignored.
    pQueue->Set("JobNotify", static_cast<kiv::rudiv::JobNotifyFn>(nullptr), nullptr);
    pQueue->Set("JobNotify", &CountCall, static_cast<void*>(&nCalls));
    pQueue->Set("JobNotify", &OtherCall, nullptr);
    pQueue->Set("Unknown", 1);

    CVizuJob* pJob = NewJob();
    pQueue->PostQueuedCompletionJob(pJob);
    // A null job is neither queued nor notified: the count stays at 1 and the second take below
    // finds nothing.
    pQueue->PostQueuedCompletionJob(nullptr);
    EXPECT_EQ(nCalls.load(), 1);
    DWORD dwCode = 0;
    EXPECT_EQ(pQueue->GetCompletionJob(0, &dwCode), pJob);
    EXPECT_EQ(pQueue->GetCompletionJob(0, &dwCode), nullptr);
    EXPECT_EQ(dwCode, VIZU_ERR_WAITTIMEOUT);
    Release(pJob, 2);

    // Both an empty and a terminated queue return null; the code alone tells a caller whether to
    // try again or to stop.
    pQueue->TerminateCompletionQueue();
    EXPECT_EQ(pQueue->GetCompletionJob(0, &dwCode), nullptr);
    EXPECT_EQ(dwCode, VIZU_ERR_TERMINATED);
    pQueue->Release();
}

TEST(JobQueueTest, SynchronousCallTakesItsJobAndRefusesASecondCall)
{
    CTAJobQueueMap map;
    CTAVizuJobQueue* pSync = map.CreateJobQueue("Sync", nullptr, nullptr, false, true);
    CVizuJob* pJob = NewJob();
    CVizuJob* pSecond = NewJob();
    // The claim has to come before the post. It marks pJob as the awaited job, and without it the
    // post would queue the job like any other.
    ASSERT_EQ(pSync->BeginSyncCall(pJob), CTAVizuJobQueue::SyncCall::Claimed);
    EXPECT_EQ(pSync->BeginSyncCall(pSecond), CTAVizuJobQueue::SyncCall::Busy) << "a call is pending";

    // The post may run before or after WaitSyncCall begins; both orders have to work, since the
    // slot is claimed already.
    std::thread transport([pSync, pJob] { pSync->PostQueuedCompletionJob(pJob); });
    pSync->WaitSyncCall(pJob);
    transport.join();
    EXPECT_EQ(pSync->GetCompletionJob(0), nullptr) << "the waiting call owns the job; it is not queued";

    // With the slot free again, a job that is not the pending one is queued as usual.
    EXPECT_EQ(pSync->BeginSyncCall(pSecond), CTAVizuJobQueue::SyncCall::Claimed);
    // pSecond is the pending job at this point, so pOther goes to the queue although a call is
    // open.
    CVizuJob* pOther = NewJob();
    pSync->PostQueuedCompletionJob(pOther);
    EXPECT_EQ(pSync->GetCompletionJob(0), pOther);
    // The completion arrives before anyone waits, so the queue has to remember it or the next line
    // would not return.
    pSync->PostQueuedCompletionJob(pSecond);
    pSync->WaitSyncCall(pSecond);

    Release(pJob);
    Release(pSecond);
    Release(pOther, 2);
    pSync->Release();
}

TEST(JobQueueTest, StoppedCallsReturnAtOnceUntilTheEngineStartsAgain)
{
    using SyncCall = CTAVizuJobQueue::SyncCall;
    CTAJobQueueMap map;
    CTAVizuJobQueue* pSync = map.CreateJobQueue("Sync", nullptr, nullptr, false, true);
    CVizuJob* pJob = NewJob();
    ASSERT_EQ(pSync->BeginSyncCall(pJob), SyncCall::Claimed);
    std::promise<bool> handed;
    std::future<bool> result = handed.get_future();
    std::thread waiter([&] { handed.set_value(pSync->WaitSyncCall(pJob)); });
    // The waiter may not have entered WaitSyncCall yet; the stop has to end the call in either
    // case.
    map.StopSyncCalls(true);
    const bool bWoken = result.wait_for(support::kPatience) == std::future_status::ready;
    if (!bWoken)
        pSync->PostQueuedCompletionJob(pJob); // frees the waiter, so that the test can end
    // The join comes before the assertion, because returning from the test with a joinable thread
    // would end the whole program.
    waiter.join();
    ASSERT_TRUE(bWoken) << "the waiting call stayed after the stop";
    EXPECT_FALSE(result.get()) << "it returned for the stop, not with a completion";

    CVizuJob* pLate = NewJob();
    // A refused call claims nothing, so the same job can be claimed once the stop is lifted.
    EXPECT_EQ(pSync->BeginSyncCall(pLate), SyncCall::Stopped);
    // The stop also holds for queues created after it, not just for those in the map at the time.
    CTAVizuJobQueue* pMadeStopped = map.CreateJobQueue("Later", nullptr, nullptr, false, true);
    EXPECT_EQ(pMadeStopped->BeginSyncCall(pLate), SyncCall::Stopped);

    map.StopSyncCalls(false);
    ASSERT_EQ(pSync->BeginSyncCall(pLate), SyncCall::Claimed);
    pSync->PostQueuedCompletionJob(pLate);
    EXPECT_TRUE(pSync->WaitSyncCall(pLate));
    Release(pJob);
    Release(pLate);
    pMadeStopped->Release();
    pSync->Release();
}

namespace {

// Context for the filter. pDefault must be set before the first post, as RouteToDefault uses it
// unchecked.
struct FilterEngine
{
    CTAVizuJobQueue* pDefault = nullptr;
    int nFiltered = 0;
};

// Has to use the variant without the filter: a plain post would hand the job straight back to this
// function, without end.
void RouteToDefault(void* pEngine, CVizuJob* pJob)
{
    auto* pSelf = static_cast<FilterEngine*>(pEngine);
    ++pSelf->nFiltered;
    pSelf->pDefault->PostQueuedCompletionJobNoFilter(pJob);
}

} // namespace

TEST(JobQueueTest, DefaultQueueHandsEveryJobToItsFilter)
{
    CTAJobQueueMap map;
    FilterEngine engine;
    engine.pDefault = &map.DefaultQueue();
    map.DefaultQueue().SetFilter(&RouteToDefault, &engine);
    CVizuJob* pJob = NewJob();
    map.DefaultQueue().PostQueuedCompletionJob(pJob);
    EXPECT_EQ(engine.nFiltered, 1);
    EXPECT_EQ(map.DefaultQueue().GetCompletionJob(0), pJob);
    Release(pJob, 2);
}

TEST(JobQueueTest, ThreadsPostTakeCreateAndReleaseTogether)
{
    CTAJobQueueMap map;
    CTAVizuJobQueue* pQueue = map.CreateJobQueue("Busy", nullptr, nullptr, false, false);
    std::atomic<int> nNotified{0};
    pQueue->Set("JobNotify", &CountCall, static_cast<void*>(&nNotified));
    constexpr int kPosters = 4;
    constexpr int kJobs = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kPosters; ++t)
        threads.emplace_back([pQueue] {
            for (int i = 0; i < kJobs; ++i) {
                CVizuJob* pJob = NewJob();
                // After the post the taker may drop the queue's reference at any moment; the
                // poster's own keeps the job alive until the next line.
                pQueue->PostQueuedCompletionJob(pJob);
                Release(pJob);
            }
        });
    // Others create and drop a queue of one name while it comes and goes.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&map] {
            for (int i = 0; i < 300; ++i) {
                // Both threads use one name, so a round may create the queue or join the other
                // thread's, and its last release may race with a new creation.
                CTAVizuJobQueue* pShort = map.CreateJobQueue("Short", nullptr, nullptr, false, false);
                if (CTAVizuJobQueue* pFound = map.QueryJobQueue("Short"))
                    pFound->Release();
                pShort->Release();
            }
        });
    int nTaken = 0;
    while (nTaken < kPosters * kJobs) {
        CVizuJob* pJob = pQueue->GetCompletionJob(0xFFFFFFFF);
        ASSERT_NE(pJob, nullptr);
        Release(pJob);
        ++nTaken;
    }
    // All posts must have returned before the count is read: 4 posters with 200 jobs each make 800
    // notifications.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(nNotified.load(), kPosters * kJobs);
    EXPECT_EQ(map.QueryJobQueue("Short"), nullptr);
    pQueue->Release();
}
